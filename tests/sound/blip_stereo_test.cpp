// Stereo buffer: frames and sample counts, the read paths, the clamp, and removal between reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sound/blip_buffer.h"
#include "sound/multi_buffer.h"

namespace {

constexpr int32_t kFrame = 167772;
constexpr double kPcmVolume = 0.66 / 256;

std::unique_ptr<Stereo_Buffer> makeStereo(int32_t bass_hz = 16) {
  auto s = std::make_unique<Stereo_Buffer>();
  EXPECT_EQ(s->set_sample_rate(44100, 250), nullptr);
  s->set_clock_rate(16777216);
  s->set_bass_frequency(bass_hz);
  s->clear();
  return s;
}

struct Pcm_Synth : Band_Synth<16> {
  explicit Pcm_Synth(int32_t cutoff = 22050) {
    set_equaliser(Treble_Eq{0.0, 0, 44100, cutoff});
    set_volume(kPcmVolume);
  }
};

// Reads everything available, max values at a time, appending to out.
void drain(Stereo_Buffer& s, std::vector<int16_t>& out, int max = 1470) {
  std::vector<int16_t> block(size_t(max) + 1);
  while (s.samples_available() > 0) {
    const int n = s.read_samples(block.data(), max);
    ASSERT_EQ(n % 2, 0);
    ASSERT_GT(n, 0);
    out.insert(out.end(), block.begin(), block.begin() + n);
  }
}

void step(const Band_Synth<16>& synth, Blip_Buffer* b, int32_t at, int32_t delta) {
  b->mark_modified();
  synth.step(at, delta, b);
}

TEST(StereoBuffer, SetUp) {
  auto s = makeStereo();
  EXPECT_EQ(s->sample_rate(), 44100);
  EXPECT_EQ(s->length(), 250);
  EXPECT_EQ(s->samples_per_frame(), 2);
  const Blip_Channel ch = s->channel(0);
  EXPECT_EQ(ch.centre, s->centre());
  EXPECT_EQ(ch.left, s->left());
  EXPECT_EQ(ch.right, s->right());
  for (Blip_Buffer* b : {s->left(), s->right(), s->centre()}) {
    EXPECT_EQ(b->size(), 11070);
    EXPECT_EQ(b->factor(), 172u);
    EXPECT_EQ(b->bass_shift(), 9);
  }
}

TEST(StereoBuffer, FramesOfSilenceStillYieldSamples) {
  auto s = makeStereo();
  int total = 0;
  std::vector<int16_t> out;
  for (int f = 0; f < 100; f++) {
    s->end_frame(kFrame);
    out.clear();
    drain(*s, out);
    const int frames = int(out.size() / 2);
    EXPECT_TRUE(frames == 440 || frames == 441) << frames;
    total += frames;
    for (int16_t v : out) ASSERT_EQ(v, 0);
  }
  s->end_frame(16777216 - 100 * kFrame);
  out.clear();
  drain(*s, out);
  EXPECT_EQ(total + int(out.size() / 2), 44032);  // per emulated second
}

TEST(StereoBuffer, StepOf100ReadsAs16800) {
  Pcm_Synth synth;
  ASSERT_EQ(synth.delta_factor(), 84);
  ASSERT_EQ(synth.kernel_unit(), 32768);

  // Without the bass filter the level settles exactly and stays.
  auto flat = makeStereo(0);
  step(synth, flat->centre(), 0, 100);
  flat->end_frame(kFrame);
  std::vector<int16_t> out;
  drain(*flat, out);
  for (size_t i = 2 * 17; i < out.size(); i++) ASSERT_EQ(out[i], 16800) << i;

  // With it, the level is reached within the kernel and then decays towards 0.
  auto s = makeStereo();
  step(synth, s->centre(), 0, 100);
  out.clear();
  for (int f = 0; f < 30; f++) {
    s->end_frame(kFrame);
    drain(*s, out);
  }
  int16_t peak = 0;
  for (int i = 0; i < 17; i++) peak = std::max(peak, out[2 * i]);
  EXPECT_GE(peak, 16800);
  EXPECT_LT(peak, 16800 * 115 / 100);
  EXPECT_LT(out[2 * 1000], out[2 * 100]);
  EXPECT_LT(out[2 * 100], out[2 * 20]);
  EXPECT_LE(std::abs(out[out.size() - 2]), 1);
}

TEST(StereoBuffer, Clamp) {
  const struct {
    int32_t centre, left;
    int16_t out_left, out_right;
  } cases[] = {
      {0x1FFFFFFF, 0, 32767, 32767},
      {0x20000000, 0, 32767, 32767},
      {-0x20000000, 0, -32768, -32768},
      {-0x20000001, 0, -32768, -32768},
      {0x4000, 0, 1, 1},
      {-1, 0, -1, -1},
      {0x10000000, 0x10000000, 32767, 16384},  // the side and the centre sum past the range
      {0x7FFFFFFF, 0x7FFFFFFF, 32767, 32767},  // saturates, never wraps
      {INT32_MIN, INT32_MIN, -32768, -32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.centre << " + " << c.left);
    auto s = makeStereo();
    s->centre()->samples()[0] = c.centre;
    s->centre()->mark_modified();
    if (c.left) {
      s->left()->samples()[0] = c.left;
      s->left()->mark_modified();
    }
    s->end_frame(kFrame);
    int16_t out[8];
    ASSERT_EQ(s->read_samples(out, 8), 8);
    EXPECT_EQ(out[0], 0);  // outputs lag the differences by one position
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], c.out_left);
    EXPECT_EQ(out[3], c.out_right);
  }
}

// Renders one frame with the steps given per buffer (0 centre, 1 left, 2 right).
std::vector<int16_t> render(const std::vector<std::array<int32_t, 3>>& steps) {
  Pcm_Synth synth;
  auto s = makeStereo();
  Blip_Buffer* bufs[] = {s->centre(), s->left(), s->right()};
  for (const auto& st : steps) step(synth, bufs[st[0]], st[1], st[2]);
  s->end_frame(kFrame);
  std::vector<int16_t> out;
  drain(*s, out);
  return out;
}

TEST(StereoBuffer, MonoAndStereoPaths) {
  const auto centre = render({{0, 1000, 60}, {0, 50000, -90}});
  for (size_t i = 0; i < centre.size(); i += 2) ASSERT_EQ(centre[i], centre[i + 1]) << i;

  // A side buffer that sounds switches to the stereo mix; the other side still hears the centre.
  const struct {
    int side;
    size_t sounding, quiet;  // interleaved index of the side that hears the step, and the other
  } sides[] = {{1, 0, 1}, {2, 1, 0}};
  for (const auto& c : sides) {
    SCOPED_TRACE(c.side);
    const auto both = render({{0, 1000, 60}, {0, 50000, -90}, {c.side, 20000, 40}});
    ASSERT_EQ(both.size(), centre.size());
    bool differs = false;
    for (size_t i = 0; i < both.size(); i += 2) {
      ASSERT_EQ(both[i + c.quiet], centre[i]) << i;
      differs |= both[i + c.sounding] != centre[i];
    }
    EXPECT_TRUE(differs);
  }
}

TEST(StereoBuffer, ReadingInPiecesAndAcrossFramesMatchesOneRead) {
  // Steps near the frame edge leave kernel tails in the next frame; the left buffer is silent in
  // the first frame and removed without moving memory.
  Pcm_Synth synth;
  auto whole = makeStereo();
  step(synth, whole->centre(), 100, 80);
  step(synth, whole->right(), kFrame - 20, -50);
  step(synth, whole->left(), kFrame + 3000, 30);
  step(synth, whole->centre(), kFrame + 90000, -80);
  whole->end_frame(2 * kFrame);
  std::vector<int16_t> expected;
  drain(*whole, expected);

  for (int max : {1470, 2, 7, 882}) {
    SCOPED_TRACE(max);
    auto s = makeStereo();
    step(synth, s->centre(), 100, 80);
    step(synth, s->right(), kFrame - 20, -50);
    s->end_frame(kFrame);
    std::vector<int16_t> got;
    drain(*s, got, max);
    step(synth, s->left(), 3000, 30);
    step(synth, s->centre(), 90000, -80);
    s->end_frame(kFrame);
    drain(*s, got, max);
    EXPECT_EQ(got, expected);
  }
}

TEST(StereoBuffer, LowerCutOffsRiseMoreSlowly) {
  int previous = 0;
  for (int32_t cutoff : {22050, 12288, 6144}) {
    SCOPED_TRACE(cutoff);
    Pcm_Synth synth(cutoff);
    auto s = makeStereo(0);
    step(synth, s->centre(), 0, 100);
    s->end_frame(kFrame);
    std::vector<int16_t> out;
    drain(*s, out);
    int first = -1, last = -1;  // 10 % and 90 % of the level
    for (int i = 0; i < 40; i++) {
      if (first < 0 && out[2 * i] > 1680) first = i;
      if (last < 0 && out[2 * i] > 15120) last = i;
    }
    ASSERT_GE(first, 0);
    ASSERT_GE(last, first);
    EXPECT_GT(last - first + 1, previous);
    previous = last - first + 1;
  }
}

}  // namespace
