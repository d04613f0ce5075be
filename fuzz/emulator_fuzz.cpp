// Fuzz target: the emulator on random programs. The input bytes are a cartridge program with its
// entry at 0x08000000, or a work-RAM program at 0x02000000 when the first byte is odd; bits 1
// and 2 of that byte pick the two sound options. The machine boots as a decode start boots it,
// then runs a fixed number of slices.
// Contracts: no crash, no sanitizer report, no leak, every slice returns (libFuzzer's -timeout
// catches a hang), no allocation while a slice runs, and the sound sink only ever gets whole
// stereo frames.
#include <sanitizer/allocator_interface.h>

#include <cstdio>
#include <cstdlib>

#include "gba/system.h"
#include "gsf/gsf_boot.h"
#include "gsf/gsf_image.h"
#include "sound/sound_out.h"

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

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x10000) return -1;  // keep the corpus to small programs
  const uint32_t entry = (data[0] & 1) ? 0x02000000 : 0x08000000;
  const int interpolation = (data[0] >> 1) & 1;
  const int declick = (data[0] >> 2) & 1;

  // The GSF program area: entry, load address and size, then the bytes.
  auto* program = static_cast<uint8_t*>(std::malloc(12 + size));
  check(program != nullptr, "room for the program");
  put_le32(program, entry);
  put_le32(program + 4, entry);
  put_le32(program + 8, uint32_t(size));
  for (size_t i = 0; i < size; ++i) program[12 + i] = data[i];

  gsf_rom_image image;
  const int added = gsf_rom_image_add(&image, program, 12 + size, nullptr, 0);
  std::free(program);
  check(added == 0, "a small program is accepted");

  checking_sink sink;
  GBASystem* gba = gsf_boot_system(image, interpolation, declick, &sink);
  check(gba != nullptr, "a small program boots");
  allocations_while_running = 0;
  running = true;
  for (int i = 0; i < kSlices; ++i) runSlice(gba);
  running = false;
  check(allocations_while_running == 0, "no allocation while a slice runs");
  deleteSystem(gba);
  return 0;
}
