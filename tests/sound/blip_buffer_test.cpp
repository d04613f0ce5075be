// Synthesis buffers and synths: sizes and rates, the bass filter, kernels and volumes, errors.
#include "sound/blip_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sound/multi_buffer.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kClock = 16777216;
constexpr double kPcmVolume = 0.66 / 256;
constexpr double kLegacyFullVolume = 1.0 * 0.6 / 4 / 15 / 8 * 8;

TEST(BlipBuffer, SizesAndRates) {
  const struct {
    int32_t rate, ms;
    int32_t size, length;
  } cases[] = {
      {44100, 250, 11070, 250},
      {44100, 0, 65453, 1483},     // length 0 asks for the largest buffer
      {44100, 2000, 65453, 1483},  // too long for 16.16 positions: the largest buffer
      {8000, 100, 808, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.ms << " ms");
    Blip_Buffer b;
    ASSERT_EQ(b.set_sample_rate(c.rate, c.ms), nullptr);
    EXPECT_EQ(b.size(), c.size);
    EXPECT_EQ(b.length(), c.length);
    EXPECT_EQ(b.sample_rate(), c.rate);
  }

  Blip_Buffer b;
  ASSERT_EQ(b.set_sample_rate(kRate, 0), nullptr);
  b.set_clock_rate(kClock);
  EXPECT_EQ(b.factor(), 172u);
  b.end_frame(kClock);  // one emulated second
  EXPECT_EQ(b.finished_samples(), 44032);

  // A clock rate set first is applied when the rate arrives.
  Blip_Buffer late;
  late.set_clock_rate(kClock);
  ASSERT_EQ(late.set_sample_rate(kRate, 250), nullptr);
  EXPECT_EQ(late.factor(), 172u);
}

TEST(BlipBuffer, BassShift) {
  const struct {
    int32_t hz, shift;
  } cases[] = {
      {16, 9},              // x = 23
      {0, 31},              // almost no high-pass
      {-3, 31},   {1, 13},  // x = 1
      {5000, 1},            // x = 7430
      {20000, 0},           // the shift stops at 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    Blip_Buffer b;
    ASSERT_EQ(b.set_sample_rate(kRate, 250), nullptr);
    b.set_bass_frequency(c.hz);
    EXPECT_EQ(b.bass_shift(), c.shift);
  }
  // The default frequency, 16 Hz, is applied by the rate.
  Blip_Buffer b;
  ASSERT_EQ(b.set_sample_rate(kRate, 250), nullptr);
  EXPECT_EQ(b.bass_shift(), 9);
}

void* failingReallocate(void*, size_t) { return nullptr; }

TEST(BlipBuffer, ErrorTexts) {
  Silent_Blip_Buffer silent;
  EXPECT_STREQ(silent.set_sample_rate(kRate, 250), "Internal (tried to resize Silent_Blip_Buffer)");
  EXPECT_EQ(silent.size(), 1);
  EXPECT_EQ(silent.sample_rate(), 0);

  Blip_Buffer b;
  EXPECT_STREQ(b.set_sample_rate(0, 250), "Invalid sample rate");
  EXPECT_EQ(b.size(), 0);

  Blip_Buffer::reallocate = failingReallocate;
  Blip_Buffer starved;
  const char* err = starved.set_sample_rate(kRate, 250);
  Stereo_Buffer stereo;
  const char* stereo_err = stereo.set_sample_rate(kRate, 250);
  Blip_Buffer::reallocate = std::realloc;

  EXPECT_STREQ(err, "Out of memory");
  EXPECT_EQ(starved.size(), 0);
  EXPECT_EQ(starved.samples(), nullptr);
  EXPECT_STREQ(stereo_err, "Out of memory");
  // Without sample memory nothing is written or read.
  Band_Synth<16> synth;
  synth.set_volume(kPcmVolume);
  stereo.set_clock_rate(kClock);
  synth.step(0, 100, stereo.centre());
  stereo.centre()->mark_modified();
  stereo.end_frame(167772);
  int16_t out[16];
  EXPECT_EQ(stereo.samples_available(), 0);
  EXPECT_EQ(stereo.read_samples(out, 16), 0);
}

TEST(BandSynth, VolumesAndDeltaFactors) {
  const Treble_Eq pcm{0.0, 0, kRate, 22050};
  Band_Synth<16> s16[3];
  Band_Synth<12> s12;
  Band_Synth<8> s8[2];
  const struct {
    const char* name;
    Band_Synth_Base* synth;
    const Treble_Eq* eq;  // null: the default equaliser
    double volume;
    int32_t delta, unit;
  } cases[] = {
      {"PCM synth", &s16[0], &pcm, kPcmVolume, 84, 32768},
      {"tone synth", &s12, nullptr, kLegacyFullVolume, 328, 32768},
      {"common synth", &s8[0], nullptr, kLegacyFullVolume, 328, 32768},
      {"quiet legacy", &s8[1], nullptr, kLegacyFullVolume / 32, 10, 32768},
      // Below a factor of 2 the scale moves into the kernel.
      {"tiny volume", &s16[1], nullptr, 1.5 / 32768, 3, 16384},
      {"silent", &s16[2], nullptr, 0.0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.eq) c.synth->set_equaliser(*c.eq);
    c.synth->set_volume(c.volume);
    EXPECT_EQ(c.synth->delta_factor(), c.delta);
    EXPECT_EQ(c.synth->kernel_unit(), c.unit);
  }

  // A new equaliser keeps the loudness already set.
  Band_Synth<16> s;
  s.set_volume(kPcmVolume);
  s.set_equaliser(pcm);
  EXPECT_EQ(s.delta_factor(), 84);
  EXPECT_EQ(s.volume_unit(), kPcmVolume);
}

// Whatever the phase, a step's kernel adds exactly amplitude x delta factor x kernel unit.
template <int W>
void expectExactSteps(const char* name, const Treble_Eq* eq, double volume) {
  SCOPED_TRACE(name);
  Band_Synth<W> synth;
  if (eq) synth.set_equaliser(*eq);
  synth.set_volume(volume);
  const int64_t unit = int64_t(synth.delta_factor()) * synth.kernel_unit();
  ASSERT_NE(unit, 0);
  Blip_Buffer b;
  ASSERT_EQ(b.set_sample_rate(kRate, 250), nullptr);
  for (int phase = 0; phase < 64; phase++) {
    b.clear();
    const uint32_t at = (100u << 16) + (uint32_t(phase) << 10);
    synth.step_resampled(at, -7, &b);
    int64_t sum = 0;
    int touched_first = -1, touched_last = -1;
    for (int i = 0; i < b.size() + Blip_Buffer::extra; i++) {
      if (b.samples()[i] == 0) continue;
      sum += b.samples()[i];
      if (touched_first < 0) touched_first = i;
      touched_last = i;
    }
    EXPECT_EQ(sum, -7 * unit) << "phase " << phase;
    EXPECT_GE(touched_first, 100 + 8 - W / 2) << "phase " << phase;
    EXPECT_LE(touched_last, 100 + 8 + W / 2 - 1) << "phase " << phase;
  }
}

TEST(BandSynth, EveryPhaseSettlesAtItsAmplitude) {
  const Treble_Eq pcm0{0.0, 0, kRate, 22050}, pcm1{0.0, 0, kRate, 12288}, pcm2{0.0, 0, kRate, 6144};
  expectExactSteps<16>("PCM synth 0", &pcm0, kPcmVolume);
  expectExactSteps<16>("PCM synth 1", &pcm1, kPcmVolume);
  expectExactSteps<16>("PCM synth 2", &pcm2, kPcmVolume);
  expectExactSteps<12>("tone synth", nullptr, kLegacyFullVolume);
  expectExactSteps<8>("common synth", nullptr, kLegacyFullVolume);
  expectExactSteps<16>("rescaled kernel", nullptr, 1.5 / 32768);
}

TEST(BlipBuffer, StepsOffTheBufferAreDropped) {
  Band_Synth<16> synth;
  synth.set_volume(kPcmVolume);
  Blip_Buffer b;
  ASSERT_EQ(b.set_sample_rate(kRate, 250), nullptr);
  b.set_clock_rate(kClock);
  synth.step(-1, 100, &b);          // wraps to a huge position
  synth.step(0x7FFFFFFF, 100, &b);  // far beyond the buffer
  synth.step_resampled(uint32_t(b.size()) << 16, 100, &b);
  for (int i = 0; i < b.size() + Blip_Buffer::extra; i++) ASSERT_EQ(b.samples()[i], 0) << i;

  // An undrained buffer stops at its end rather than running past its memory.
  for (int i = 0; i < 40; i++) b.end_frame(167772);
  EXPECT_EQ(b.finished_samples(), b.size());
}

}  // namespace
