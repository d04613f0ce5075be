// Programs that play known tones on every channel: pitch, level and routing of what comes out.
// The console makes 44032 frames per emulated second that are played as 44100, so a tone of
// f Hz on the console is heard at f * 44100 / 44032.
#include <gtest/gtest.h>

#include <cmath>

#include "gba/system.h"
#include "tests/support/machine.h"
#include "tests/support/sound_capture.h"

namespace sound_test {
namespace {

using testing_support::Capture;
using testing_support::measure;

constexpr double PLAYED = testing_support::PLAYED_RATE / testing_support::CONSOLE_FRAMES_PER_SECOND;
// One unit of legacy amplitude at full master volume reads as 656; one unit of Direct Sound
// sample as 168.
constexpr double LEGACY_UNIT = 656.0;
constexpr double PCM_UNIT = 168.0;

#define REQUIRE_PROGRAMS() \
  if (!testing_support::programsAvailable()) GTEST_SKIP() << "no ARM toolchain"

// The program's script entry for the I/O offset gets this value.
void patchScript(std::vector<uint8_t>& program, uint16_t offset, uint16_t value) {
  ASSERT_GE(program.size(), 8u + 32 * 4);
  ASSERT_EQ(loadLE32(program.data() + 4), 0x53435249u) << "script marker";
  for (size_t at = 8; at < 8 + 32 * 4; at += 4) {
    const uint32_t entry = loadLE32(program.data() + at);
    if (entry == 0) break;
    if ((entry & 0xFFFF) == offset) {
      storeLE32(program.data() + at, (uint32_t(value) << 16) | offset);
      return;
    }
  }
  FAIL() << "no script entry for " << offset;
}

struct Tone_Case {
  const char* name;
  const char* program;
  uint16_t offset, value;  // script patch (offset 0: none)
  double consoleHz;
  double leftRms, rightRms;  // around the mean; 0 for a silent side
};

// Square waves of swing s have an RMS of s/2 (50 % duty) or s*sqrt(d*(1-d)); sines of
// amplitude a one of a/sqrt(2).
const Tone_Case toneCases[] = {
    {"tone1_both", "snd_tone1", 0, 0, 131072.0 / 298, 15 / 2.0 * LEGACY_UNIT,
     15 / 2.0 * LEGACY_UNIT},
    {"tone1_legacy_50", "snd_tone1", 0x82, 0x0001, 131072.0 / 298, 15 / 4.0 * LEGACY_UNIT,
     15 / 4.0 * LEGACY_UNIT},
    {"tone1_master_3", "snd_tone1", 0x80, 0xFF33, 131072.0 / 298, 15 / 4.0 * LEGACY_UNIT,
     15 / 4.0 * LEGACY_UNIT},
    {"tone2_left", "snd_tone2", 0, 0, 131072.0 / 149, 12 * std::sqrt(0.25 * 0.75) * LEGACY_UNIT, 0},
    {"wave_right", "snd_wave", 0, 0, 65536.0 / 256, 0, 15 / 2.0 * LEGACY_UNIT},
    {"wave_half", "snd_wave", 0x72, 0x4000, 65536.0 / 256, 0, 7 / 2.0 * LEGACY_UNIT},
    {"dma_a_both", "snd_dma_a", 0, 0, 512, 100 * PCM_UNIT / M_SQRT2, 100 * PCM_UNIT / M_SQRT2},
    {"dma_a_left_50", "snd_dma_a", 0x82, 0x0A02, 512, 50 * PCM_UNIT / M_SQRT2, 0},
    {"dma_a_right", "snd_dma_a", 0x82, 0x0906, 512, 0, 100 * PCM_UNIT / M_SQRT2},
    {"dma_b_both", "snd_dma_b", 0, 0, 1024, 100 * PCM_UNIT / M_SQRT2, 100 * PCM_UNIT / M_SQRT2},
    {"dma_b_right_50", "snd_dma_b", 0x82, 0xD002, 1024, 0, 50 * PCM_UNIT / M_SQRT2},
    {"dma_b_left", "snd_dma_b", 0x82, 0xE00A, 1024, 100 * PCM_UNIT / M_SQRT2, 0},
    {"cpu_fed_fifo_right", "snd_fifo_irq", 0, 0, 512, 0, 100 * PCM_UNIT / M_SQRT2},
};

void PrintTo(const Tone_Case& c, std::ostream* os) { *os << c.name; }

class ProgramTones : public testing::TestWithParam<Tone_Case> {};

TEST_P(ProgramTones, PitchLevelAndSides) {
  REQUIRE_PROGRAMS();
  const Tone_Case& c = GetParam();
  std::vector<uint8_t> program = testing_support::readProgram(c.program);
  ASSERT_FALSE(program.empty());
  if (c.offset != 0) patchScript(program, c.offset, c.value);
  const Capture capture = testing_support::renderBytes(program, {.seconds = 1.0});
  ASSERT_TRUE(capture.ok);
  const size_t settled = 2205;  // past the start-up and the filter's first swing
  const double expected[2] = {c.leftRms, c.rightRms};
  for (int side = 0; side < 2; side++) {
    const auto stats = measure(capture.samples, side, settled);
    SCOPED_TRACE(side == 0 ? "left" : "right");
    if (expected[side] == 0) {
      EXPECT_LT(stats.peak, 64);
      continue;
    }
    EXPECT_NEAR(stats.rms, expected[side], expected[side] * 0.05);
    EXPECT_NEAR(stats.hertz, c.consoleHz * PLAYED, c.consoleHz * PLAYED * 0.002);
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, ProgramTones, testing::ValuesIn(toneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The noise in 7-bit mode repeats every 127 LFSR clocks; its level is that of a square of
// swing 15.
TEST(ProgramNoise, SevenBitPatternRepeatsEvery127Clocks) {
  REQUIRE_PROGRAMS();
  const Capture capture = testing_support::renderProgram("snd_noise", {.seconds = 1.0});
  ASSERT_TRUE(capture.ok);
  const auto stats = measure(capture.samples, 0, 2205);
  EXPECT_NEAR(stats.rms, 15 / 2.0 * LEGACY_UNIT, 15 / 2.0 * LEGACY_UNIT * 0.1);
  auto correlation = [&](size_t lag) {
    double sum = 0, norm = 0;
    for (size_t i = 2205; i + lag < capture.frames(); i++) {
      const double a = capture.samples[2 * i] - stats.mean;
      const double b = capture.samples[2 * (i + lag)] - stats.mean;
      sum += a * b;
      norm += a * a;
    }
    return sum / norm;
  };
  const size_t period =
      size_t(std::lround(127 * testing_support::CONSOLE_FRAMES_PER_SECOND / 4096));
  EXPECT_GT(correlation(period), 0.9);
  EXPECT_LT(std::fabs(correlation(period / 2)), 0.3);
  EXPECT_LT(std::fabs(correlation(period + 50)), 0.3);
}

}  // namespace
}  // namespace sound_test
