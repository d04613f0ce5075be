// The loop detector on made-up music whose loop is exact to the frame: notes of random pitch
// and length as sine bursts, an intro, a loop, and the cases where nothing repeats.
#include "player/loop_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

// The detector belongs to the executable, not to a library; it is small enough to build here.
// (Its state holds a type of the file's own unnamed namespace, which GCC notes once the file
// is included into another.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#include "player/loop_detector.cpp"  // NOLINT
#pragma GCC diagnostic pop

namespace {

// Interleaved stereo: `count` notes from `seed`, each a decaying sine of its own pitch and
// length (0.1 to 0.4 s), panned a little.
std::vector<float> notes(uint32_t seed, int count) {
  std::vector<float> out;
  for (int n = 0; n < count; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const double hz = 110.0 * std::pow(2.0, double(seed >> 24 & 31) / 12);
    const size_t frames = size_t(4410 + (seed >> 8 & 0xFFFF) % 13230);
    const float pan = float(seed >> 4 & 15) / 30.0f;
    for (size_t i = 0; i < frames; ++i) {
      const float v = float(0.3 * std::exp(-3.0 * double(i) / 44100) *
                            std::sin(2 * std::numbers::pi * hz * double(i) / 44100));
      out.push_back(v * (0.5f + pan));
      out.push_back(v * (1.0f - pan));
    }
  }
  return out;
}

std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

player::loop_result detect(const std::vector<float>& intro, const std::vector<float>& pass,
                           double seconds) {
  player::loop_detector d(int64_t(seconds * 44100));
  std::vector<float> all = intro;
  while (all.size() < size_t(seconds * 44100 * 2)) all.insert(all.end(), pass.begin(), pass.end());
  all.resize(size_t(seconds * 44100) * 2);
  for (size_t at = 0; at < all.size() / 2; at += 1000) {
    if (d.add(all.data() + 2 * at, std::min<size_t>(1000, all.size() / 2 - at))) break;
  }
  return d.result(false);
}

TEST(LoopDetector, FindsExactLoopsToTheFrame) {
  struct Case {
    uint32_t seed;
    int intro_notes, pass_notes;
  } cases[] = {{1, 0, 6}, {2, 5, 12}, {3, 9, 40}, {4, 1, 100}};
  for (const Case& c : cases) {
    const std::vector<float> intro = notes(c.seed * 7, c.intro_notes);
    const std::vector<float> pass = notes(c.seed, c.pass_notes);
    const int64_t start = int64_t(intro.size() / 2), length = int64_t(pass.size() / 2);
    const player::loop_result r = detect(intro, pass, double(start + 3 * length) / 44100 + 35);
    SCOPED_TRACE(c.seed);
    ASSERT_EQ(r.ending, player::track_ending::loop);
    EXPECT_EQ(r.loop_length, length);
    EXPECT_LE(r.loop_start, start + 11025);
    EXPECT_GE(r.loop_start, start - 4410);
    EXPECT_GT(r.confidence, 0.99);
    // No more than the start, three passes and the confirmation's margin were needed.
    EXPECT_LE(r.analysed, start + length + std::max<int64_t>(2 * length, 30 * 44100) + 5 * 44100);
    EXPECT_EQ(player::suggested_length_ms(r, 2),
              std::llround(double(r.loop_start + 2 * length) * 1000 / 44100));
  }
}

TEST(LoopDetector, APartPlayedTwiceIsNotTheLoop) {
  const std::vector<float> a = notes(11, 10), b = notes(12, 10);
  const player::loop_result r = detect(notes(13, 3), a + a + b, 120);
  ASSERT_EQ(r.ending, player::track_ending::loop);
  EXPECT_EQ(r.loop_length, int64_t((2 * a.size() + b.size()) / 2));
}

TEST(LoopDetector, EndsSilenceAndNoRepeat) {
  // Silence from the start: an end at 0.
  player::loop_detector silent(60 * 44100);
  std::vector<float> zeros(2 * 44100 * 31, 0.0f);
  EXPECT_TRUE(silent.add(zeros.data(), zeros.size() / 2));
  EXPECT_EQ(silent.result(false).ending, player::track_ending::end);
  EXPECT_EQ(silent.result(false).end, 0);

  // Notes, then values within +-8 for 30 s: the end is the first quiet frame.
  player::loop_detector jingle(120 * 44100);
  std::vector<float> music = notes(21, 8);
  const int64_t sound = int64_t(music.size() / 2);
  std::vector<float> quiet(2 * 44100 * 31, 8.0f / 32768);
  EXPECT_FALSE(jingle.add(music.data(), music.size() / 2));
  EXPECT_TRUE(jingle.add(quiet.data(), quiet.size() / 2));
  EXPECT_EQ(jingle.result(false).ending, player::track_ending::end);
  EXPECT_EQ(jingle.result(false).end, sound);

  // Notes that never come back, up to the limit: no repeat; a stream that stops: an end.
  const std::vector<float> endless = notes(31, 700);
  player::loop_detector none(int64_t(endless.size() / 2));
  EXPECT_FALSE(none.add(endless.data(), endless.size() / 2));
  EXPECT_EQ(none.result(false).ending, player::track_ending::none);
  EXPECT_EQ(none.result(true).ending, player::track_ending::end);
}

}  // namespace
