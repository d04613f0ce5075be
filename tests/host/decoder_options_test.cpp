// The decoder's own options: a channel mask (what each channel contributes, that every mask
// keeps the full mix's timing, live changes) and the rate at which track time counts frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/input_gsf.h"
#include "host/settings.h"
#include "sdk/foobar2000.h"
#include "tests/support/psf_builder.h"
#include "tests/support/sound_capture.h"

namespace {

using testing_support::PsfFile;
using testing_support::TempDir;

class DecoderOptions : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    cfg_loop_forever = settings_defaults::loop_forever;
    cfg_default_length = settings_defaults::default_length;
    cfg_default_fade = settings_defaults::default_fade;
    cfg_skip_opening_silence = settings_defaults::skip_opening_silence;
    cfg_stop_on_silence = settings_defaults::stop_on_silence;
    cfg_silence_seconds = settings_defaults::silence_seconds;
  }

  // Up to `frames` frames of interleaved 16-bit stereo.
  static std::vector<int16_t> play(input_gsf& d, size_t frames, abort_callback& abort) {
    std::vector<int16_t> out;
    audio_chunk chunk;
    while (out.size() < 2 * frames && d.decode_run(chunk, abort)) {
      const float* data = chunk.get_data();
      for (size_t i = 0; i < 2 * chunk.get_sample_count(); ++i) {
        out.push_back(int16_t(std::lround(data[i] * 32768.0f)));
      }
    }
    out.resize(std::min(out.size(), 2 * frames));
    return out;
  }

  // The six-channel program through the decoder with `mask` (none: the decoder's default).
  std::vector<int16_t> six(int mask, size_t frames) {
    std::string path = std::string(GBA_PROGRAMS_DIR) + "/snd_six.gsf";
    input_gsf d;
    d.open(file_ptr(), path.c_str(), input_open_decode, abort);
    if (mask >= 0) d.set_channel_mask(uint32_t(mask));
    d.decode_initialize(input_flag_no_looping, abort);
    return play(d, frames, abort);
  }

  abort_callback_dummy abort;
};

size_t first_sound(const std::vector<int16_t>& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == 0) ++i;
  return i / 2;
}

TEST_F(DecoderOptions, EachChannelAloneAndTheirSumIsTheMix) {
  const size_t frames = 44100;
  const std::vector<int16_t> mix = six(-1, frames);
  ASSERT_EQ(mix.size(), 2 * frames);
  EXPECT_EQ(six(decoder_channels_all, frames), mix);  // the mask with every channel changes nothing
  EXPECT_TRUE(six(0, frames) == std::vector<int16_t>(2 * frames, 0));

  struct Case {
    const char* name;
    uint32_t mask;
    int side;      // side that carries it alone (0 left, 1 right), -1 both
    double hertz;  // pitch as played at 44100 Hz (the console's rate is 44032); 0: noise
  } cases[] = {
      {"tone1", decoder_channel_tone1, -1, 439.8},  {"tone2", decoder_channel_tone2, 0, 879.7},
      {"wave", decoder_channel_wave, 1, 256.0},     {"noise", decoder_channel_noise, -1, 0},
      {"dsa", decoder_channel_direct_a, -1, 512.0}, {"dsb", decoder_channel_direct_b, 1, 1024.0},
  };
  std::vector<int32_t> sum(mix.size(), 0);
  for (const auto& c : cases) {
    const std::vector<int16_t> stem = six(int(c.mask), frames);
    ASSERT_EQ(stem.size(), mix.size()) << c.name;
    for (size_t i = 0; i < stem.size(); ++i) sum[i] += stem[i];
    for (int side = 0; side < 2; ++side) {
      auto stats = testing_support::measure(stem, side, 22050);
      if (c.side >= 0 && side != c.side) {
        EXPECT_EQ(stats.peak, 0) << c.name << " side " << side;
      } else {
        EXPECT_GT(stats.rms, 300) << c.name << " side " << side;
        if (c.hertz > 0) {
          EXPECT_NEAR(stats.hertz, c.hertz * 44100 / 44032, 2.0) << c.name;
        }
      }
    }
  }
  int worst = 0;
  for (size_t i = 0; i < mix.size(); ++i) worst = std::max(worst, std::abs(sum[i] - mix[i]));
  EXPECT_LE(worst, 4);
}

TEST_F(DecoderOptions, AMaskedTrackKeepsTheFullMixsTiming) {
  // The noise starts just under a second in: alone, that much opening silence would be
  // skipped. With every channel masked, a one-second silence window would end the track.
  cfg_silence_seconds = 1;
  const size_t frames = 3 * 44100;
  const std::vector<int16_t> noise = six(decoder_channel_noise, frames);
  ASSERT_EQ(noise.size(), 2 * frames);
  EXPECT_GT(first_sound(noise), size_t(0.8 * 44100));
  EXPECT_LT(first_sound(noise), size_t(1.1 * 44100));
  EXPECT_EQ(first_sound(six(-1, frames)), 0u);
  EXPECT_TRUE(six(0, frames) == std::vector<int16_t>(2 * frames, 0));
}

TEST_F(DecoderOptions, ChangesTakeEffectFromTheNextBlock) {
  // Without the silence look-ahead, which would hand out what was rendered before.
  cfg_stop_on_silence = 0;
  std::string path = std::string(GBA_PROGRAMS_DIR) + "/snd_six.gsf";
  input_gsf d;
  d.open(file_ptr(), path.c_str(), input_open_decode, abort);
  d.set_channel_mask(0);
  d.decode_initialize(input_flag_no_looping, abort);
  std::vector<int16_t> quiet = play(d, 4410, abort);
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t v) { return v == 0; }));
  d.set_channel_mask(decoder_channel_direct_b);
  std::vector<int16_t> dsb = play(d, 22050, abort);
  auto right = testing_support::measure(dsb, 1, 4410);
  EXPECT_GT(right.rms, 300);
  EXPECT_NEAR(right.hertz, 1024.0 * 44100 / 44032, 2.0);
  EXPECT_EQ(testing_support::measure(dsb, 0, 4410).peak, 0);
}

// A console that hands out a constant level: only the frame counts matter here.
class level_gsf : public input_gsf {
 protected:
  void emulate_slice() override {
    std::vector<int16_t> out(2 * 656, 1000);
    sound_sink().write(out.data(), out.size() * sizeof(int16_t));
  }
};

TEST_F(DecoderOptions, TrackRateCountsLengthFadeAndSeeksInItsFrames) {
  cfg_stop_on_silence = 0;
  TempDir dir;
  PsfFile f;
  f.program = testing_support::gsfProgram(0x08000000, 0x08000000, {0xFE, 0xFF, 0xFF, 0xEA});
  f.tags = {{"length", "2"}, {"fade", "2"}};
  const std::string path = testing_support::writePsf(dir / "t.gsf", f).string();
  for (int32_t rate : {44100, 44032, 48000}) {
    level_gsf d;
    d.open(file_ptr(), path.c_str(), input_open_decode, abort);
    d.set_track_rate(rate);
    d.decode_initialize(input_flag_no_looping, abort);
    std::vector<int16_t> out = play(d, 100 * 44100, abort);
    // Full level for two track seconds, half way down one second into the fade, silent from
    // four seconds on (the last block may run past it, with zeros).
    ASSERT_GE(out.size(), 2u * 4 * rate) << rate;
    EXPECT_LT(out.size(), 2u * (4 * rate + 1024)) << rate;
    EXPECT_EQ(out[2 * (2 * rate)], 1000) << rate;
    EXPECT_EQ(out[2 * (3 * rate)], 500) << rate;
    EXPECT_EQ(out[2 * (4 * rate - 1)], 0) << rate;
    // A seek to 3 s lands half way through the fade.
    d.decode_seek(3.0, abort);
    std::vector<int16_t> after = play(d, 1, abort);
    ASSERT_EQ(after.size(), 2u) << rate;
    EXPECT_EQ(after[0], 500) << rate;
  }
}

}  // namespace
