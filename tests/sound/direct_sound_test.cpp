// The sound registers and the Direct Sound FIFOs on a whole machine that loops in place.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "console/console.h"
#include "gba/bus.h"
#include "gba/io.h"
#include "sound/sound.h"
#include "sound/sound_state.h"
#include "tests/support/machine.h"
#include "tests/support/sound_capture.h"

namespace sound_test {
namespace {

using testing_support::Machine;

// A booted machine with the master enable on (the start-up's register reset leaves it off).
Machine soundMachine() {
  Machine gba = testing_support::bootLooping();
  if (gba) writeIoRegister(gba.get(), 0x084, 0x0080);
  return gba;
}

Direct_Sound_Channel& channel(const Machine& gba, int i) { return gba->sound->directSound[i]; }

// The net amplitude a buffer has been stepped by, in units of delta factor * kernel unit.
int64_t netSteps(Blip_Buffer* buffer) {
  const int32_t* s = buffer->samples();
  return std::accumulate(s, s + buffer->size() + Blip_Buffer::extra, int64_t(0));
}

// Pretends the frame has reached `cycles`.
void setNow(GBASystem* gba, int32_t cycles) { gba->soundCountdown = SOUND_FRAME_CYCLES - cycles; }

TEST(SoundRegisters, RestartTurnsTheMasterOn) {
  Machine gba = testing_support::bootLooping();
  ASSERT_TRUE(gba);
  EXPECT_EQ(gba->ioRegs[0x84], 0x00);  // the start-up's register reset ends with it off
  ASSERT_TRUE(audio_restart(gba.get()));
  EXPECT_EQ(gba->ioRegs[0x84], 0x80);
  EXPECT_EQ(read8(gba.get(), 0x04000084), 0x80);
}

TEST(SoundRegisters, ControlWriteEnablesRoutesAndResets) {
  Machine gba = soundMachine();
  ASSERT_TRUE(gba);
  writeIoRegister(gba.get(), 0x0A0, 0x1234);
  ASSERT_EQ(fifo_count(gba.get(), 0), 2);
  writeIoRegister(gba.get(), 0x082, 0x0B0F);
  EXPECT_EQ(loadLE16(gba->ioRegs + 0x82), 0x030F);
  const Direct_Sound_Channel& a = channel(gba, 0);
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.timer, 0);
  EXPECT_EQ(a.shift, 0);
  EXPECT_EQ(a.output, gba->sound->stereo->centre());
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.writeIndex, 0);
  EXPECT_FALSE(channel(gba, 1).enabled);
}

// The volume bit of each channel: clear halves the sample (arithmetic shift).
TEST(SoundRegisters, SampleAmplitudes) {
  const struct {
    int fifo;
    uint16_t control;
    uint8_t sample;
    int amplitude;
  } cases[] = {
      {0, 0x0302, 0x7F, 63},   {0, 0x0302, 0x80, -64}, {0, 0x0306, 0x7F, 127},
      {0, 0x0306, 0x80, -128}, {1, 0x7002, 0x7F, 63},  {1, 0x700A, 0x80, -128},
      {0, 0x0306, 0xFF, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fifo << " " << c.control << " " << int(c.sample));
    Machine gba = soundMachine();
    ASSERT_TRUE(gba);
    writeIoRegister(gba.get(), 0x082, c.control);
    fifo_push(gba.get(), c.fifo, uint16_t(c.sample | (c.sample << 8)));
    fifo_timer_tick(gba.get(), c.fifo);  // channel B runs on timer 1 here
    EXPECT_EQ(channel(gba, c.fifo).lastAmplitude, c.amplitude);
  }
}

TEST(SoundRegisters, RoutingChangesStepTheOldBufferBackToZero) {
  Machine gba = soundMachine();
  ASSERT_TRUE(gba);
  Stereo_Buffer* stereo = gba->sound->stereo;
  writeIoRegister(gba.get(), 0x082, 0x0306);  // A both sides, 100 %
  fifo_push(gba.get(), 0, 0x6464);
  setNow(gba.get(), 1000);
  fifo_timer_tick(gba.get(), 0);
  const int64_t unit = int64_t(gba->sound->pcmSynth[0].delta_factor()) * 32768;
  EXPECT_EQ(netSteps(stereo->centre()), 100 * unit);
  setNow(gba.get(), 2000);
  writeIoRegister(gba.get(), 0x082, 0x0206);  // left only
  EXPECT_EQ(channel(gba, 0).output, stereo->left());
  EXPECT_EQ(netSteps(stereo->centre()), 0);
  EXPECT_EQ(netSteps(stereo->left()), 100 * unit);  // the current sample is output again

  // The master enable takes part in the routing.
  writeIoRegister(gba.get(), 0x084, 0x0000);
  EXPECT_EQ(channel(gba, 0).output, nullptr);
  EXPECT_EQ(netSteps(stereo->left()), 0);
  writeIoRegister(gba.get(), 0x084, 0x0080);
  EXPECT_EQ(channel(gba, 0).output, stereo->left());
}

TEST(SoundFifo, CountsAfterOneTick) {
  const struct {
    int bytes;  // in the FIFO before the tick
    bool dma;   // DMA 1 armed in FIFO mode
    int count;  // after the tick
  } cases[] = {
      {16, false, 15},  // a request, but nothing answers
      {0, false, 31},   // silence refill, one byte of it played
      {16, true, 31},   // DMA brings 16 bytes
      {18, true, 17},   // above the request level: no DMA
      {0, true, 15},    // DMA first, so no silence is needed
      {40, false, 39},  // the count is not capped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, dma " << c.dma);
    Machine gba = soundMachine();
    ASSERT_TRUE(gba);
    writeIoRegister(gba.get(), 0x082, 0x0B06);
    for (int i = 0; i < c.bytes; i += 2) fifo_push(gba.get(), 0, 0x0101);
    if (c.dma) {
      write32(gba.get(), 0x040000BC, 0x02000000);
      write32(gba.get(), 0x040000C0, 0x040000A0);
      write32(gba.get(), 0x040000C4, 0xB6400001);
    }
    fifo_timer_tick(gba.get(), 0);
    EXPECT_EQ(fifo_count(gba.get(), 0), c.count);
    fifo_timer_tick(gba.get(), 1);  // the other timer does not clock channel A
    EXPECT_EQ(fifo_count(gba.get(), 0), c.count);
  }
}

TEST(SoundFifo, OverwriteAndSilenceRefill) {
  Machine gba = soundMachine();
  ASSERT_TRUE(gba);
  writeIoRegister(gba.get(), 0x082, 0x0B06);
  // 40 bytes 0..39 through 32-bit writes: the first 8 are overwritten by 32..39.
  for (uint32_t i = 0; i < 40; i += 4)
    write32(gba.get(), 0x040000A0, i | (i + 1) << 8 | (i + 2) << 16 | (i + 3) << 24);
  const Direct_Sound_Channel& a = channel(gba, 0);
  EXPECT_EQ(a.count, 40);
  for (int i = 0; i < 32; i++) EXPECT_EQ(a.fifo[i], i < 8 ? i + 32 : i) << i;

  // A FIFO that runs dry plays silence, not its stale bytes.
  writeIoRegister(gba.get(), 0x082, 0x0B06);
  fifo_push(gba.get(), 0, 0x5050);
  fifo_timer_tick(gba.get(), 0);
  fifo_timer_tick(gba.get(), 0);
  EXPECT_EQ(a.lastAmplitude, 0x50);
  fifo_timer_tick(gba.get(), 0);
  EXPECT_EQ(a.count, 31);
  EXPECT_EQ(a.currentSample, 0);
  EXPECT_EQ(a.lastAmplitude, 0);
  for (int i = 0; i < 32; i++) EXPECT_EQ(a.fifo[i], 0) << i;
}

TEST(SoundFifo, ByteWritesPushTheirHalfword) {
  Machine gba = soundMachine();
  ASSERT_TRUE(gba);
  writeIoRegister(gba.get(), 0x082, 0x0B06);
  write8(gba.get(), 0x040000A5, 0x11);  // FIFO B, high byte: the halfword goes in
  EXPECT_EQ(fifo_count(gba.get(), 1), 2);
  EXPECT_EQ(fifo_count(gba.get(), 0), 0);
}

// The silence refill writes its zeros through the FIFO registers: a byte written afterwards
// goes in with a stored 0 beside it, not with the byte of the last write.
TEST(SoundFifo, SilenceRefillIsStoredInTheFifoRegisters) {
  for (int fifo = 0; fifo < 2; fifo++) {
    SCOPED_TRACE(fifo);
    Machine gba = soundMachine();
    ASSERT_TRUE(gba);
    writeIoRegister(gba.get(), 0x082, fifo == 0 ? 0x0B06 : 0xB006);
    const uint32_t base = 0x040000A0 + 4 * uint32_t(fifo);
    write16(gba.get(), base + 2, 0x3344);
    write16(gba.get(), base, 0x1122);
    const Direct_Sound_Channel& ch = channel(gba, fifo);
    for (int i = 0; i < 5; i++) fifo_timer_tick(gba.get(), 0);  // 4 bytes, then dry
    ASSERT_EQ(ch.count, 31);
    for (uint32_t b = 0; b < 4; b++) EXPECT_EQ(gba->ioRegs[(base & 0x3FF) + b], 0) << b;
    const int at = ch.writeIndex;
    write8(gba.get(), base + 3, 0x55);
    EXPECT_EQ(ch.fifo[at], 0);
    EXPECT_EQ(ch.fifo[(at + 1) & 31], 0x55);
  }
}

TEST(SoundInterpolation, SynthBySampleSpacing) {
  const struct {
    uint32_t cycles;
    int synth;
  } cases[] = {{0, 0},    {512, 0},  {1023, 0},   {1024, 1},      {1535, 1},
               {1536, 2}, {2048, 2}, {167772, 2}, {0xFFFFFFFF, 2}};
  for (const auto& c : cases) EXPECT_EQ(pcm_synth_for_spacing(c.cycles), c.synth) << c.cycles;
}

// One frame of a square of amplitude 64 clocked every `spacing` cycles, with or without the
// interpolation option.
std::vector<int16_t> clockedSquare(int32_t spacing, int interpolation) {
  testing_support::recording_sink sink;
  Machine gba = soundMachine();
  if (!gba) return {};
  gba->soundInterpolation = interpolation;
  gba->soundOut = &sink;
  writeIoRegister(gba.get(), 0x082, 0x0B06);
  int n = 0;
  for (int32_t t = 0; t < SOUND_FRAME_CYCLES; t += spacing, n++) {
    setNow(gba.get(), t);
    const uint16_t v = (n / 4) % 2 ? 0xC0C0 : 0x4040;
    if (fifo_count(gba.get(), 0) < 2) fifo_push(gba.get(), 0, v);
    fifo_timer_tick(gba.get(), 0);
  }
  audio_frame_end(gba.get());
  return sink.samples;
}

double highFrequencyEnergy(const std::vector<int16_t>& s) {
  double e = 0;
  for (size_t i = 2; i < s.size() / 2; i++) e += std::pow(s[2 * i] - s[2 * (i - 1)], 2);
  return e;
}

TEST(SoundInterpolation, SlowSamplesAreSmoothedFastOnesAreNot) {
  EXPECT_EQ(clockedSquare(512, 1), clockedSquare(512, 0));
  const auto smooth = clockedSquare(2048, 1), sharp = clockedSquare(2048, 0);
  ASSERT_EQ(smooth.size(), sharp.size());
  EXPECT_LT(highFrequencyEnergy(smooth), highFrequencyEnergy(sharp) * 0.7);
}

// The status bits of 0x84 follow the channels only at sound register writes; unmapped
// offsets store nothing but still refresh them.
TEST(SoundRegisters, StatusBitsRefreshOnEveryWrite) {
  Machine gba = soundMachine();
  ASSERT_TRUE(gba);
  writeIoRegister(gba.get(), 0x080, 0x1177);
  writeIoRegister(gba.get(), 0x062, 0xF03F);  // length 1
  writeIoRegister(gba.get(), 0x064, 0xC400);  // trigger with length enable
  EXPECT_EQ(gba->ioRegs[0x84], 0x81);
  runCycles(gba.get(), 70000);  // past the first length clock
  EXPECT_EQ(gba->ioRegs[0x84], 0x81);
  const uint8_t before = gba->ioRegs[0x61];
  write8(gba.get(), 0x04000061, 0x5A);
  EXPECT_EQ(gba->ioRegs[0x61], before);
  EXPECT_EQ(gba->ioRegs[0x84], 0x80);
}

// The channel enable mask mutes channels from the next sample on.
TEST(SoundChannelMask, MutedChannelsLeaveTheBuffers) {
  Machine gba = soundMachine();
  ASSERT_TRUE(gba);
  writeIoRegister(gba.get(), 0x082, 0xBB06);  // A both, B both
  audio_set_channel_mask(gba.get(), SOUND_ALL_CHANNELS & ~SOUND_DIRECT_B);
  EXPECT_NE(channel(gba, 0).output, nullptr);
  EXPECT_EQ(channel(gba, 1).output, nullptr);
  audio_set_channel_mask(gba.get(), SOUND_ALL_CHANNELS);
  EXPECT_NE(channel(gba, 1).output, nullptr);
}

}  // namespace
}  // namespace sound_test
