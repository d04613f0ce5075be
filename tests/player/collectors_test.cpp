// Loudness measurement for ReplayGain and resampling to the console's true rate.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "player/loudness.h"
#include "player/resampler.h"

// Both pieces belong to the executable, not to a library; they are small enough to build here.
#include "player/loudness.cpp"   // NOLINT
#include "player/resampler.cpp"  // NOLINT

namespace {

// A stereo sine with the same signal on both sides, `dbfs` being its peak level.
std::vector<float> sine(double hz, double rate, double dbfs, double seconds) {
  const double amplitude = std::pow(10.0, dbfs / 20.0);
  size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<float> out(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    float v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    out[2 * i] = out[2 * i + 1] = v;
  }
  return out;
}

double measure(const std::vector<float>& samples, player::loudness_meter& meter) {
  meter.add(samples.data(), samples.size() / 2);
  return meter.integrated_lufs();
}

// Frequency from the count of rising zero crossings, skipping the filter's start.
double frequency(const std::vector<float>& samples, double rate) {
  size_t first = 0, last = 0, crossings = 0;
  for (size_t i = 2 * 4096; i + 2 < samples.size() - 2 * 4096; i += 2) {
    if (samples[i] < 0 && samples[i + 2] >= 0) {
      if (crossings == 0) first = i / 2;
      last = i / 2;
      ++crossings;
    }
  }
  return (crossings - 1) * rate / double(last - first);
}

TEST(Loudness, SineLevelsReadAsTheirLoudness) {
  // A full-scale 1 kHz sine in one channel reads -3.01 LUFS, so the same sine in both channels
  // reads its peak level in dBFS; the ReplayGain gain brings it to -18 LUFS.
  struct Case {
    double dbfs;
  } cases[] = {{-6.0}, {-20.0}, {-30.0}};
  for (const auto& c : cases) {
    player::loudness_meter meter;
    double lufs = measure(sine(1000, 44100, c.dbfs, 10), meter);
    EXPECT_NEAR(lufs, c.dbfs, 0.1) << c.dbfs;
    EXPECT_NEAR(player::replaygain_gain(lufs), -18.0 - c.dbfs, 0.1) << c.dbfs;
    EXPECT_NEAR(meter.true_peak(), std::pow(10.0, c.dbfs / 20.0), 0.005) << c.dbfs;
  }
}

TEST(Loudness, AlbumIsTheEnergyMeanOfItsTracks) {
  player::loudness_meter loud, quiet;
  measure(sine(1000, 44100, -20, 10), loud);
  measure(sine(1000, 44100, -26, 10), quiet);
  double expected = 10 * std::log10((std::pow(10.0, -2.0) + std::pow(10.0, -2.6)) / 2);
  EXPECT_NEAR(player::loudness_meter::album_lufs({&loud, &quiet}), expected, 0.1);
}

TEST(Loudness, SilenceHasNoLoudnessAndNoGain) {
  player::loudness_meter meter;
  std::vector<float> silence(44100 * 2 * 3, 0.0f);
  double lufs = measure(silence, meter);
  EXPECT_TRUE(std::isinf(lufs) && lufs < 0);
  EXPECT_EQ(player::replaygain_gain(lufs), 0.0);
  EXPECT_EQ(meter.true_peak(), 0.0);
}

TEST(Resampler, ConsoleRateToneKeepsItsPitchAndLength) {
  // 1024 Hz made at the console's 44032 frames per second reads 1025.6 Hz when played as 44100;
  // resampled from the console's rate it is 1024 Hz again, and the frame count scales.
  auto tone = sine(1024, player::console_frame_rate, -6, 4);
  size_t in_frames = tone.size() / 2;
  for (double out_rate : {44100.0, 48000.0, 96000.0}) {
    player::resampler r(player::console_frame_rate, out_rate);
    std::vector<float> out;
    for (size_t at = 0; at < in_frames; at += 1000) {  // odd block size on purpose
      size_t n = std::min<size_t>(1000, in_frames - at);
      r.process(tone.data() + 2 * at, n, out);
    }
    r.flush(out);
    double expected_frames = in_frames * out_rate / player::console_frame_rate;
    EXPECT_NEAR(double(out.size() / 2), expected_frames, 2.0) << out_rate;
    EXPECT_NEAR(frequency(out, out_rate), 1024.0, 0.05) << out_rate;
  }
}

TEST(Resampler, RefusesNonsenseRates) {
  EXPECT_THROW(player::resampler(0, 44100), std::invalid_argument);
  EXPECT_THROW(player::resampler(44100, -1), std::invalid_argument);
  EXPECT_THROW(player::resampler(std::nan(""), 44100), std::invalid_argument);
}

}  // namespace
