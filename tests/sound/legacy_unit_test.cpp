// The legacy channels on their own: duty, envelopes, lengths, sweep, wave banks and volumes,
// the noise register and the master enable, rendered through a real stereo buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sound/legacy_sound.h"
#include "sound/multi_buffer.h"
#include "tests/support/sound_capture.h"

namespace sound_test {
namespace {

constexpr int32_t FRAME = 167772;
constexpr double LEGACY_UNIT = 656.0;  // output of one amplitude unit at full master volume
enum { TONE1 = Legacy_Sound_Unit::TONE1, TONE2, WAVE, NOISE };

// A unit wired to a stereo buffer, master on at full volume, the routed channels on both sides
// (by default tone 1 alone: a routed wave channel with its DAC off rests at -7).
struct Legacy_Rig {
  Stereo_Buffer buffer;
  Legacy_Sound_Unit unit;
  int32_t time = 0;
  std::vector<int16_t> out;  // interleaved stereo made so far

  explicit Legacy_Rig(uint8_t routing = 0x11) {
    EXPECT_EQ(buffer.set_sample_rate(44100, 250), nullptr);
    buffer.set_clock_rate(16777216);
    const Blip_Channel c = buffer.channel(0);
    for (int i = 0; i < 4; i++) unit.connect_channel(i, c.centre, c.left, c.right);
    unit.set_master_gain(1.0);
    unit.reset_unit();
    buffer.clear();
    write(0x26, 0x80);
    write(0x24, 0x77);
    write(0x25, routing);
  }
  void write(int reg, uint8_t value) { unit.legacy_write(time, reg, value); }
  void write16(int reg, uint16_t value) {
    write(reg, uint8_t(value));
    write(reg + 1, uint8_t(value >> 8));
  }
  // Runs on by `cycles`, ending frames on the way.
  void run(int64_t cycles) {
    while (cycles > 0) {
      const int32_t step = int32_t(std::min<int64_t>(cycles, FRAME - time));
      time += step;
      cycles -= step;
      if (time == FRAME) {
        unit.finish_frame(FRAME);
        buffer.end_frame(FRAME);
        int16_t block[1470];
        while (buffer.samples_available() > 0) {
          const int n = buffer.read_samples(block, 1470);
          out.insert(out.end(), block, block + n);
        }
        time = 0;
      }
    }
    unit.run_to(time);
  }
  // Runs to an absolute time counted from the rig's start.
  int64_t elapsed = 0;
  void runTo(int64_t at) {
    run(at - elapsed);
    elapsed = at;
  }
  Legacy_Sound_Unit::Channel_View view(int channel) const { return unit.view(channel); }
};

// The largest change between neighbouring left samples: small for silence or a decay.
int largestStep(const std::vector<int16_t>& out, size_t from = 1, size_t to = SIZE_MAX) {
  int largest = 0;
  for (size_t i = std::max<size_t>(from, 1); i < std::min(to, out.size() / 2); i++)
    largest = std::max(largest, std::abs(out[2 * i] - out[2 * (i - 1)]));
  return largest;
}

// Tone 1 with the duty code: the share of time the wave sits above its mean. The console's
// duty is the older handheld's upside down, so code 0 is high 7/8 of the time.
TEST(LegacyTone, DutyCodesGiveTheConsolesDutyCycles) {
  const struct {
    int code;
    double high;
  } cases[] = {{0, 7 / 8.0}, {1, 6 / 8.0}, {2, 4 / 8.0}, {3, 2 / 8.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Legacy_Rig rig;
    rig.write(0x11, uint8_t(c.code << 6));
    rig.write(0x12, 0xF0);
    rig.write16(0x13, 0x8000 + 1792);  // 512 Hz
    rig.run(FRAME * 50);
    const auto stats = testing_support::measure(rig.out, 0, 4410);
    size_t above = 0, n = 0;
    for (size_t i = 4410; i < rig.out.size() / 2; i++, n++) above += rig.out[2 * i] > stats.mean;
    EXPECT_NEAR(double(above) / double(n), c.high, 0.03);
    EXPECT_NEAR(stats.hertz, 512 * testing_support::PLAYED_RATE / 44032, 1.0);
  }
}

// At f >= 2042 the tone is above hearing: the channel holds the wave's average level.
TEST(LegacyTone, ToneAboveHearingIsItsAverageLevel) {
  for (int f : {2042, 2047}) {
    SCOPED_TRACE(f);
    Legacy_Rig rig;
    rig.write(0x11, 0x00);  // duty code 0: duty 7
    rig.write(0x12, 0xF0);  // volume 15
    rig.write16(0x13, uint16_t(0x8000 + f));
    rig.run(FRAME);
    // -(15 / 2) + 15 * 7 / 8 = -7 + 13 = 6 units, decaying slowly through the bass filter.
    EXPECT_NEAR(rig.out[2 * 20], 6 * LEGACY_UNIT, 6 * LEGACY_UNIT * 0.06);
    EXPECT_LT(largestStep(rig.out, 21), 20);  // no wave, only the slow decay
  }
}

// Register 2 written while the channel runs moves its volume.
TEST(LegacyTone, EnvelopeWritesMoveTheVolume) {
  const struct {
    uint8_t before, after;  // envelope low nibbles: bit 3 direction (1 up), bits 0-2 period
    int volume, expected;
  } cases[] = {
      {0x0, 0x8, 5, 10},  // direction changed, old down, old period 0: 16 - (v + 1)
      {0x1, 0x9, 5, 9},   // direction changed, old down, old period 1: 16 - (v + 2)
      {0x8, 0x0, 5, 11},  // direction changed, old up: 16 - v
      {0x8, 0x8, 5, 6},   // up with period 0 before: + 1
      {0x8, 0x9, 5, 7},   // + 1, and the new period clocks the envelope once: + 1
      {0xA, 0xA, 5, 5},   // up with a period: unchanged
      {0x8, 0x8, 15, 0},  // wraps within four bits
      {0x0, 0x8, 0, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.before) << " -> " << int(c.after) << " at " << c.volume);
    Legacy_Rig rig;
    rig.write(0x12, uint8_t((c.volume << 4) | c.before | (c.volume == 0 ? 0x08 : 0)));
    if (c.volume == 0) rig.write(0x12, uint8_t(0x00 | c.before));  // DAC stays on through bit 3
    rig.write16(0x13, 0x8000 + 1024);
    ASSERT_EQ(rig.view(TONE1).volume, c.volume);
    rig.write(0x12, uint8_t(0xF0 | c.after));
    EXPECT_EQ(rig.view(TONE1).volume, c.expected);
  }
}

// Lengths are clocked by every other sequencer step (every 65536 cycles, the first at the
// start); enabling the length while the next step clocks none takes one off at once.
TEST(LegacyFrameSequencer, LengthCountersStopTheChannel) {
  const struct {
    int channel;
    int64_t triggerAt;
    uint8_t length;  // register 1
    int64_t stopsAt;
  } cases[] = {
      {TONE1, 0, 63, 0},           // length 1: the first step
      {TONE1, 0, 62, 65536},       // length 2
      {TONE2, 100, 62, 65536},     // odd phase: one off at the trigger
      {NOISE, 32868, 62, 131072},  // even phase again
      {TONE1, 0, 0, 63 * 65536},   // length 64
      {WAVE, 0, 254, 65536},       // wave length 256 - 254 = 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << " length " << int(c.length)
                                    << " at " << c.triggerAt);
    Legacy_Rig rig;
    rig.runTo(c.triggerAt);
    const int base = 0x10 + 5 * c.channel;
    if (c.channel == WAVE) rig.write(base, 0x80);
    rig.write(base + 1, c.length);
    if (c.channel != WAVE) rig.write(base + 2, 0xF0);
    rig.write(base + 4, 0xC0);  // trigger with length enable
    if (c.stopsAt > c.triggerAt) {
      rig.runTo(c.stopsAt - 1);
      EXPECT_TRUE(rig.unit.channel_active(c.channel));
    }
    rig.runTo(c.stopsAt + 1);
    EXPECT_FALSE(rig.unit.channel_active(c.channel));
  }
}

// Sweep with period 1: computed at the steps of phase 2 and 6 (65536, 196608, ...), and once
// without storing at the trigger.
TEST(LegacyFrameSequencer, SweepMovesOrStopsTone1) {
  const struct {
    uint8_t sweep;  // register 0x10
    int frequency;
    int64_t at;
    bool active;
    int expected;  // frequency register then
  } cases[] = {
      {0x12, 1024, 65537, true, 1280},   // up by f/4
      {0x12, 1024, 196609, true, 1600},  // and again
      {0x19, 1024, 65537, true, 512},    // down by f/2
      {0x11, 1024, 65537, false, 1536},  // stored, then the check overflows
      {0x11, 1400, 1, false, 1400},      // the trigger's check overflows at once
      {0x10, 1024, 65537, false, 1024},  // shift 0 adds all of f: overflow, nothing stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "sweep " << int(c.sweep) << " f " << c.frequency << " at " << c.at);
    Legacy_Rig rig;
    rig.write(0x10, c.sweep);
    rig.write(0x12, 0xF0);
    rig.write16(0x13, uint16_t(0x8000 + c.frequency));
    rig.runTo(c.at);
    EXPECT_EQ(rig.unit.channel_active(TONE1), c.active);
    EXPECT_EQ(rig.view(TONE1).frequency, c.expected);
  }
  // Clearing the negate bit after a negated computation stops the channel.
  Legacy_Rig rig;
  rig.write(0x10, 0x19);
  rig.write(0x12, 0xF0);
  rig.write16(0x13, 0x8000 + 1024);
  rig.runTo(65537);
  ASSERT_TRUE(rig.unit.channel_active(TONE1));
  rig.write(0x10, 0x11);
  EXPECT_FALSE(rig.unit.channel_active(TONE1));
}

// The wave channel on a square of 16 samples 15 and 16 samples 0 in bank 0, at every volume
// code: codes 4-7 play at 75 % (15 * 16 * 3 / 64 = 11).
TEST(LegacyWave, VolumeCodes) {
  const int swing[8] = {0, 15, 7, 3, 11, 11, 11, 11};
  for (int code = 0; code < 8; code++) {
    SCOPED_TRACE(code);
    Legacy_Rig rig(0x44);
    rig.write(0x1A, 0x40);  // bank 1 plays, so the CPU reaches bank 0
    for (int i = 0; i < 16; i++) rig.write(0x30 + i, i < 8 ? 0xFF : 0x00);
    rig.write(0x1A, 0x80);
    rig.write(0x1C, uint8_t(code << 5));
    rig.write16(0x1D, 0x8000 + 1792);  // 256 Hz
    rig.run(FRAME * 30);
    const auto stats = testing_support::measure(rig.out, 0, 4410);
    EXPECT_NEAR(stats.rms, swing[code] / 2.0 * LEGACY_UNIT,
                30 + swing[code] / 2.0 * LEGACY_UNIT * 0.05);
  }
}

// Bank 0 all 15, bank 1 all 0. One bank plays a constant; two banks play 32 samples of each,
// a square at half the single-bank wave rate, starting with bank 1 when it is selected.
TEST(LegacyWave, TwoBankPlay) {
  const struct {
    uint8_t control;  // register 0x1A
    bool tone;
    bool startsHigh;
  } cases[] = {{0x80, false, true}, {0xC0, false, false}, {0xA0, true, true}, {0xE0, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.control));
    Legacy_Rig rig(0x44);
    rig.write(0x1A, 0x40);
    for (int i = 0; i < 16; i++) rig.write(0x30 + i, 0xFF);  // bank 0
    rig.write(0x1A, 0x00);
    for (int i = 0; i < 16; i++) rig.write(0x30 + i, 0x00);  // bank 1
    rig.write(0x1A, c.control);
    rig.write(0x1C, 0x20);
    rig.write16(0x1D, 0x8000 + 1792);  // 2048 cycles per sample: 64 samples are 128 Hz
    rig.run(FRAME * 30);
    // The first half period (172 frames at 128 Hz) against the second.
    double first = 0, second = 0;
    for (int i = 10; i < 160; i++) first += rig.out[2 * i];
    for (int i = 182; i < 332; i++) second += rig.out[2 * i];
    const auto stats = testing_support::measure(rig.out, 0, 4410);
    if (c.tone) {
      EXPECT_NEAR(stats.hertz, 128 * testing_support::PLAYED_RATE / 44032, 0.5);
      EXPECT_NEAR(stats.rms, 15 / 2.0 * LEGACY_UNIT, 15 / 2.0 * LEGACY_UNIT * 0.05);
      EXPECT_EQ(first > second, c.startsHigh);
    } else {
      EXPECT_LT(stats.rms, 200);
      EXPECT_EQ(first > 0, c.startsHigh);  // 15 - 7 above rest, or 0 - 7 below
    }
  }
}

// After a trigger the 15-bit register 0x7FFF shifts down for 14 clocks without feedback; the
// 15th finds bits 0 and 1 different and leaves 0x4000. With shift 14 or 15 it never moves.
// With divisor code 0 and shift 0 the first clock falls 64 cycles after the trigger, then one
// every 32.
TEST(LegacyNoise, RegisterAfterTrigger) {
  const struct {
    uint8_t control;  // register 0x22
    int64_t at;
    uint32_t lfsr;
  } cases[] = {{0x00, 63, 0x7FFF},  {0x00, 65, 0x3FFF},        {0x00, 481, 0x0001},
               {0x00, 513, 0x4000}, {0xE0, 5 * FRAME, 0x7FFF}, {0xF0, 5 * FRAME, 0x7FFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.control) << " at " << c.at);
    Legacy_Rig rig;
    rig.write(0x21, 0xF0);
    rig.write(0x22, c.control);
    rig.write(0x23, 0x80);
    rig.runTo(c.at);
    EXPECT_EQ(rig.view(NOISE).lfsr, c.lfsr);
  }
}

TEST(LegacyMasterEnable, OffAndOnClearsRegistersAndRouting) {
  Legacy_Rig rig;
  rig.write(0x12, 0xF0);
  rig.write16(0x13, 0x8000 + 1792);
  rig.run(FRAME);
  ASSERT_TRUE(rig.view(TONE1).hasOutput);

  rig.write(0x26, 0x00);
  rig.write(0x12, 0xF0);  // dropped while the master is off
  EXPECT_EQ(rig.unit.register_value(0x12), 0);
  rig.write(0x35, 0xA5);  // wave RAM still reachable: bank 1, since bank 0 is selected
  EXPECT_EQ(rig.unit.wave_ram()[16 + 5], 0xA5);

  rig.write(0x26, 0x80);
  for (int reg = 0x10; reg < 0x26; reg++) EXPECT_EQ(rig.unit.register_value(reg), 0) << reg;
  rig.write(0x12, 0xF0);
  rig.write16(0x13, 0x8000 + 1792);
  EXPECT_TRUE(rig.unit.channel_active(TONE1));
  EXPECT_FALSE(rig.view(TONE1).hasOutput);  // until routed again
  rig.out.clear();
  rig.run(FRAME * 5);
  // Past the steps back to silence at the master switch, only the decay of what played before.
  EXPECT_LT(largestStep(rig.out, 24), 20);
  rig.write(0x25, 0x11);
  EXPECT_TRUE(rig.view(TONE1).hasOutput);
  rig.out.clear();
  rig.run(FRAME * 5);
  EXPECT_GT(testing_support::measure(rig.out, 0).rms, 3000);
}

// A write in the same cycle as the one before it still runs the channels up to its time: the
// level a trigger gave tone 1 goes out under the gain of that moment, exactly as when the
// second write comes a cycle later, whatever the master gain does next.
TEST(LegacyTone, SameCycleWritesRunTheChannelsBeforeAGainChange) {
  std::vector<int16_t> outs[2];
  for (int later = 0; later < 2; later++) {
    Legacy_Rig rig;
    rig.run(1000);
    rig.write(0x11, 0x00);  // duty code 0: duty 7
    rig.write(0x12, 0xF0);  // volume 15
    rig.write16(0x13, uint16_t(0x8000 + 2047));  // above hearing: a steady level of 6 units
    rig.run(later);
    rig.write(0x25, 0x11);  // routing as it is
    rig.unit.set_master_gain(0.5);
    rig.run(FRAME);
    outs[later] = rig.out;
  }
  ASSERT_EQ(outs[0].size(), outs[1].size());
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_NEAR(outs[0][2 * 40], 6 * LEGACY_UNIT, 6 * LEGACY_UNIT * 0.06);
}

TEST(LegacyReset, Bank1HoldsTheInitialPattern) {
  Legacy_Sound_Unit unit;
  unit.reset_unit();
  for (int i = 0; i < 16; i++) EXPECT_EQ(unit.wave_ram()[16 + i], i % 2 ? 0xFF : 0x00) << i;
  for (int i = 0; i < 4; i++) EXPECT_FALSE(unit.channel_active(i));
  EXPECT_EQ(unit.view(WAVE).lengthLeft, 256);
  EXPECT_EQ(unit.view(TONE1).lengthLeft, 64);
}

}  // namespace
}  // namespace sound_test
