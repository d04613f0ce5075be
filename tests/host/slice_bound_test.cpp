// Bounded work per call on the real console: programs that stop the CPU, halt with no interrupt
// to wake them, flood the CPU with timer interrupts or keep DMA busy on every line. Whatever
// they do, each slice ends within its emulated time and no decode_run, decode_initialize or
// decode_seek call runs more than the loop's fixed number of slices.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emu/machine.h"
#include "host/input_gsf.h"
#include "host/settings.h"
#include "sdk/foobar2000.h"
#include "tests/support/psf_builder.h"

namespace {

using testing_support::TempDir;

// The loop's bound on slices per decode_run call, and one slice of emulated time.
constexpr long kSlicesPerCall = 32768;
constexpr uint64_t kSliceCycles = MACHINE_SLICE_CYCLES;

class counted_gsf : public input_gsf {
 public:
  long slices = 0;
  uint64_t longest_slice = 0;

 protected:
  void emulate_slice() override {
    ++slices;
    const uint64_t before = machineCycles(machine());
    input_gsf::emulate_slice();
    longest_slice = std::max(longest_slice, machineCycles(machine()) - before);
  }
};

std::vector<uint8_t> words(const std::vector<uint32_t>& list) {
  std::vector<uint8_t> out;
  for (uint32_t w : list)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

struct program {
  const char* name;
  std::vector<uint32_t> code;  // ARM, at 0x08000000
};

const program kPrograms[] = {
    {"stop", {0xEF030000, 0xEAFFFFFE}},  // swi Stop; b .
    {"halt, nothing to wake it",
     {0xE3A00301,    // mov r0, #0x04000000
      0xE3A01000,    // mov r1, #0
      0xE2802C02,    // add r2, r0, #0x200
      0xE5821008,    // str r1, [r2, #8]   IME = 0
      0xEF020000,    // swi Halt
      0xEAFFFFFD}},  // b to the swi
    {"timer 0 interrupt on every cycle",
     {0xE3A00301,    // mov r0, #0x04000000
      0xE28F102C,    // add r1, pc, #0x2C  -> the handler
      0xE3A02403,    // mov r2, #0x03000000
      0xE2822C7F,    // add r2, r2, #0x7F00
      0xE58210FC,    // str r1, [r2, #0xFC]  0x03007FFC = handler
      0xE2802C02,    // add r2, r0, #0x200
      0xE3A01008,    // mov r1, #8
      0xE1C210B0,    // strh r1, [r2]        IE = timer 0
      0xE3A01001,    // mov r1, #1
      0xE5821008,    // str r1, [r2, #8]     IME = 1
      0xE3E01000,    // mvn r1, #0           reload 0xFFFF...
      0xE3C1183F,    // bic r1, r1, #0x3F0000  ...control 0xC0: on, interrupt
      0xE5801100,    // str r1, [r0, #0x100]
      0xEAFFFFFE,    // b .
      // handler: acknowledge timer 0 and return
      0xE3A00301,    // mov r0, #0x04000000
      0xE2800C02,    // add r0, r0, #0x200
      0xE3A01008,    // mov r1, #8
      0xE1C010B2,    // strh r1, [r0, #2]    IF = timer 0
      0xE12FFF1E}},  // bx lr
    {"DMA on every line, repeating, and an immediate one",
     {0xE3A00301,    // mov r0, #0x04000000
      0xE28000B0,    // add r0, r0, #0xB0    DMA0SAD
      0xE3A01302,    // mov r1, #0x08000000
      0xE5801000,    // str r1, [r0]
      0xE3A01402,    // mov r1, #0x02000000
      0xE5801004,    // str r1, [r0, #4]
      0xE3A01000,    // mov r1, #0          count 0 = the most units
      0xE38114A6,    // orr r1, r1, #0xA6000000  on, HBlank, 32-bit, repeat
      0xE5801008,    // str r1, [r0, #8]
      0xE5801014,    // str r1, [r0, #0x14] DMA1 the same (from DMA1SAD 0)
      0xE3A01000,    // mov r1, #0
      0xE3811484,    // orr r1, r1, #0x84000000  DMA3: on, immediate, 32-bit
      0xE580102C,    // str r1, [r0, #0x2C]
      0xEAFFFFFE}},  // b .
};

class SliceBound : public ::testing::Test {
 protected:
  void TearDown() override {
    cfg_skip_opening_silence = settings_defaults::skip_opening_silence;
    cfg_stop_on_silence = settings_defaults::stop_on_silence;
    cfg_silence_seconds = settings_defaults::silence_seconds;
  }
};

TEST_F(SliceBound, NoProgramMakesACallRunUnboundedSlices) {
  TempDir dir;
  abort_callback_dummy abort;
  cfg_silence_seconds = 1;  // the shortest look-ahead keeps the flood programs quick
  for (const program& p : kPrograms) {
    testing_support::PsfFile f;
    f.program = testing_support::gsfProgram(0x08000000, 0x08000000, words(p.code));
    f.tags = {{"length", "0:20"}};
    const std::string path = testing_support::writePsf(dir / "p.gsf", f).string();
    for (int silence : {0, 1}) {
      // The DMA flood is slow to emulate; its look-ahead adds nothing the others do not show.
      if (silence && &p == &kPrograms[std::size(kPrograms) - 1]) continue;
      cfg_skip_opening_silence = silence;
      cfg_stop_on_silence = silence;
      counted_gsf d;
      d.open(file_ptr(), path.c_str(), input_open_decode, abort);
      d.decode_initialize(input_flag_no_looping, abort);
      EXPECT_LE(d.slices, kSlicesPerCall) << p.name << " start";
      audio_chunk chunk;
      for (int call = 0; call < 6; ++call) {
        const long before = d.slices;
        const bool more = d.decode_run(chunk, abort);
        EXPECT_LE(d.slices - before, kSlicesPerCall) << p.name << " call " << call;
        if (!more) break;
      }
      const long before = d.slices;
      d.decode_seek(1.0, abort);
      // A rebuilt start (its opening silence of up to 1 s) and 1 s, or the silent ends: 68
      // slices a second.
      EXPECT_LE(d.slices - before, (1 + 1) * 68 + 2 * 64) << p.name << " seek";
      // A slice runs over its budget by at most what it started last: one instruction, or one
      // whole DMA transfer (0x10000 units of at most 8 cycles), which the hardware does not
      // break up either.
      EXPECT_LE(d.longest_slice, kSliceCycles + 0x10000 * 8) << p.name;
      EXPECT_GT(d.slices, 0) << p.name;
    }
  }
}

}  // namespace
