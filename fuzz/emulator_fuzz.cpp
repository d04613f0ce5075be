// Fuzz target: the emulator on random programs. The input bytes are a cartridge program with its
// entry at 0x08000000, or a work-RAM program at 0x02000000 when the first byte is odd; bits 1
// and 2 of that byte pick the two sound options. The machine boots as a decode start boots it,
// then runs a fixed number of slices.
// Inputs that begin with "SND" are a script for the sound part instead: the fourth byte picks
// the sound options, then every 4 bytes are one operation (sound register writes of each width,
// FIFO pushes, timers with the fastest reloads, DMA floods into the FIFOs, wave RAM, the
// channel mask, runs of a few cycles) on a machine that loops in place; see run_sound_script.
// It pokes the sound part's FIFO clock directly, so it is one of the emulator's own tests and
// may use its private headers.
// Contracts: no crash, no sanitizer report, no leak, every slice returns (libFuzzer's -timeout
// catches a hang), no allocation while a slice runs, and the sound sink only ever gets whole
// stereo frames.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "emu/machine.h"
#include "gba/bus.h"
#include "gba/system.h"
#include "gsf/gsf_image.h"
#include "sound/sound.h"

namespace {

constexpr int kSlices = 8;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

class checking_sink : public GBASoundOut {
 public:
  void write(const void* data, size_t bytes) override {
    check(bytes % 4 == 0, "the sink gets whole 16-bit stereo frames");
    check(bytes <= 1470 * 2, "the sink gets at most 1470 values per call");
    // Read every byte handed over so a short buffer shows up.
    const auto* p = static_cast<const uint8_t*>(data);
    uint8_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum = uint8_t(sum + p[i]);
    last_sum = sum;
  }
  volatile uint8_t last_sum = 0;
};

// Allocations counted while a slice runs (the sanitizer's allocator calls the hook).
bool running = false;
size_t allocations_while_running = 0;

void on_malloc(const volatile void*, size_t) {
  if (running) ++allocations_while_running;
}
void on_free(const volatile void*) {}


constexpr uint32_t IO = 0x04000000;
// Emulated time a script may spend, beyond its slices; keeps one input well under a second.
constexpr int32_t kScriptCycles = 4 * CYCLES_PER_SLICE;

// One operation per 4 bytes: kind (low 3 bits of b0), a = b1, v = b2 | b3 << 8.
void run_sound_script(GBASystem* gba, const uint8_t* ops, size_t size) {
  int32_t budget = kScriptCycles;
  for (size_t at = 0; at + 4 <= size; at += 4) {
    const uint8_t kind = ops[at] & 7;
    const uint8_t a = ops[at + 1];
    const uint16_t v = uint16_t(ops[at + 2] | (ops[at + 3] << 8));
    const uint32_t reg = IO + 0x60 + a % 0x50;  // 0x60-0xAF: every sound register and the FIFOs
    switch (kind) {
      case 0:
        write8(gba, reg, uint8_t(v));
        break;
      case 1:
        write16(gba, reg & ~1u, v);
        break;
      case 2:  // FIFO pushes, many at once
        for (int i = 0; i <= (a >> 3); ++i)
          write32(gba, IO + 0xA0 + (a & 4), v | uint32_t(v) << 16);
        break;
      case 3: {  // a timer, mostly at the fastest reload
        const uint32_t reload = (ops[at] & 0x80) ? v : 0xFFFF;
        write32(gba, IO + 0x100 + 4 * (a & 3), reload | uint32_t(0x80 | ((a >> 2) & 0x47)) << 16);
        break;
      }
      case 4: {  // DMA into a FIFO: 1 and 2 in FIFO mode, or 3 at once with a long count
        static const uint32_t sources[4] = {0x08000000, 0x02000000, 0x03000000, IO + 0xA0};
        const int ch = (a & 3) == 3 ? 3 : 1 + (a & 1);
        const uint32_t base = IO + 0xB0 + 12 * uint32_t(ch);
        write32(gba, base, sources[(a >> 2) & 3] + (v & 0xFC));
        write32(gba, base + 4, IO + 0xA0 + ((a >> 4) & 4));
        const uint16_t control = ch == 3 ? 0x8440 | ((a >> 5) & 3) << 7 : 0xB640;
        write32(gba, base + 8, (v & 0x0FFF) | uint32_t(control) << 16);
        break;
      }
      case 5: {  // let time pass
        const int32_t cycles = std::min<int32_t>(budget, 1 + v * 4);
        if (cycles > 0) runCycles(gba, cycles);
        budget -= cycles;
        break;
      }
      case 6:  // wave RAM, through either bank
        write8(gba, IO + 0x70, uint8_t(a & 0xE0));
        write16(gba, IO + 0x90 + (a & 0x0E), v);
        break;
      default:
        if (a & 0x80)
          audio_set_channel_mask(gba, v);
        else
          for (int i = 0; i <= (a & 15); ++i) fifo_timer_tick(gba, a >> 6 & 1);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

int sound_script_input(const uint8_t* data, size_t size) {
  checking_sink sink;
  const uint8_t loop[4] = {0xFE, 0xFF, 0xFF, 0xEA};  // b .
  GBASystem* gba =
      createMachine(loop, 4, 0x08000000, {(data[3] & 1) != 0, ((data[3] >> 1) & 1) != 0, &sink});
  check(gba != nullptr, "a looping program boots");
  allocations_while_running = 0;
  running = true;
  run_sound_script(gba, data + 4, size - 4);
  for (int i = 0; i < 2; ++i) runSlice(gba);
  running = false;
  check(allocations_while_running == 0, "no allocation while the sound part runs");
  check(fifo_count(gba, 0) >= 0 && fifo_count(gba, 1) >= 0, "FIFO counts stay meaningful");
  deleteSystem(gba);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x10000) return -1;  // keep the corpus to small programs
  if (size >= 4 && data[0] == 'S' && data[1] == 'N' && data[2] == 'D')
    return sound_script_input(data, size);
  const uint32_t entry = (data[0] & 1) ? 0x02000000 : 0x08000000;
  const bool interpolation = (data[0] >> 1) & 1;
  const bool declick = (data[0] >> 2) & 1;

  // The GSF program area: entry, load address and size, then the bytes.
  auto* program = static_cast<uint8_t*>(std::malloc(12 + size));
  check(program != nullptr, "room for the program");
  storeLE32(program, entry);
  storeLE32(program + 4, entry);
  storeLE32(program + 8, uint32_t(size));
  for (size_t i = 0; i < size; ++i) program[12 + i] = data[i];

  gsf_rom_image image;
  const int added = gsf_rom_image_add(&image, program, 12 + size, nullptr, 0);
  std::free(program);
  check(added == 0, "a small program is accepted");

  checking_sink sink;
  GBASystem* gba = createMachine(image.bytes, image.capacity, image.entry,
                                 {interpolation, declick, &sink});
  check(gba != nullptr, "a small program boots");
  allocations_while_running = 0;
  running = true;
  for (int i = 0; i < kSlices; ++i) runSlice(gba);
  running = false;
  check(allocations_while_running == 0, "no allocation while a slice runs");
  deleteSystem(gba);
  return 0;
}
