// The end of each sound frame: how many frames it yields, and how they reach the sink.
#include <gtest/gtest.h>

#include "console/console.h"
#include "gba/system.h"
#include "sound/blip_buffer.h"
#include "sound/sound.h"
#include "tests/support/machine.h"
#include "tests/support/sound_capture.h"

namespace sound_test {
namespace {

// A machine that loops in place, with a recording sink.
struct Silent_Machine {
  testing_support::recording_sink sink;
  testing_support::Machine gba = testing_support::bootLooping();
  Silent_Machine() { gba->soundOut = &sink; }
};

TEST(OutputPath, EverySoundFrameYields440Or441Frames) {
  Silent_Machine m;
  ASSERT_TRUE(m.gba);
  // Frame k ends at k * 167772 cycles, or at k * 167772 * 172 / 65536 output frames.
  uint64_t before = 0;
  for (int k = 1; k <= 200; k++) {
    m.sink.samples.clear();
    audio_frame_end(m.gba.get());
    const uint64_t total = uint64_t(k) * 167772 * 172 / 65536;
    EXPECT_EQ(m.sink.samples.size() / 2, total - before) << "frame " << k;
    EXPECT_TRUE(total - before == 440 || total - before == 441);
    before = total;
  }
}

TEST(OutputPath, OneEmulatedSecondYields44032FramesInWholeWrites) {
  // A tone and a Direct Sound channel playing, so the writes carry sound.
  for (const char* program : {"snd_tone1", "snd_dma_a"}) {
    if (!testing_support::programsAvailable()) GTEST_SKIP() << "no ARM toolchain";
    SCOPED_TRACE(program);
    testing_support::recording_sink sink;
    testing_support::Machine gba = testing_support::bootProgram(program);
    ASSERT_TRUE(gba);
    gba->soundOut = &sink;
    runCycles(gba.get(), 16777216);
    const uint64_t frames = sink.samples.size() / 2;
    // The frames made so far cover the finished sound frames of the emulated second.
    const uint64_t soundFrames = gba->totalCycles / 167772;
    EXPECT_EQ(frames, soundFrames * 167772 * 172 / 65536);
    EXPECT_NEAR(double(frames), 44032.0, 441.0);
    EXPECT_EQ(soundFrames, 100u);
    for (size_t bytes : sink.write_sizes) {
      EXPECT_EQ(bytes % 4, 0u);
      EXPECT_LE(bytes, 1470u * 2);
      EXPECT_GT(bytes, 0u);
    }
  }
}

// 167,772 cycles * 100 is 16,777,200: one emulated second is a hundred frames plus 16 cycles,
// and the hundredth frame ends within it. Counted over many seconds, the rate is 44032.
TEST(OutputPath, FramesPerEmulatedSecondOverTenSeconds) {
  Silent_Machine m;
  ASSERT_TRUE(m.gba);
  const uint64_t cycles = 10ull * 16777216;
  uint64_t ends = 0;
  for (uint64_t t = 167772; t <= cycles; t += 167772, ends++) audio_frame_end(m.gba.get());
  const double perSecond = double(m.sink.samples.size() / 2) / (double(ends) * 167772 / 16777216);
  EXPECT_NEAR(perSecond, 44032.0, 1.0);
}

TEST(OutputPath, NoSinkStillDrainsTheBuffer) {
  testing_support::Machine gba = testing_support::bootLooping();
  ASSERT_TRUE(gba);
  ASSERT_EQ(gba->soundOut, nullptr);
  // Far more frames than the buffer holds: each frame must leave it empty.
  for (int k = 0; k < 100; k++) audio_frame_end(gba.get());
  testing_support::recording_sink sink;
  gba->soundOut = &sink;
  audio_frame_end(gba.get());
  EXPECT_GE(sink.samples.size() / 2, 440u);
  EXPECT_LE(sink.samples.size() / 2, 441u);
}

// Without memory for the sound buffers the machine is not built at all, rather than run with
// a buffer that has no samples.
TEST(OutputPath, NoBufferMemoryNoMachine) {
  auto* const saved = Blip_Buffer::reallocate;
  Blip_Buffer::reallocate = [](void*, size_t) -> void* { return nullptr; };
  const uint8_t loop[4] = {0xFE, 0xFF, 0xFF, 0xEA};
  GBASystem* gba = createMachine(loop, 4, 0x08000000);
  Blip_Buffer::reallocate = saved;
  EXPECT_EQ(gba, nullptr);
  destroyMachine(gba);
  testing_support::Machine ok = testing_support::bootLooping();
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace sound_test
