// Stereo buffer: frames and sample counts, the read paths, the clamp, removal between reads, and
// what the synths' equalisers do to a tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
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

TEST(StereoBuffer, MonoReadFollowsTheAccumulatorIntoSilence) {
  // Frames of silence after a step, and a small step that never reaches an output unit: each read
  // matches the accumulator's recurrence over the buffer's samples, outputs and accumulator both,
  // through the decaying tail and once it has settled.
  Pcm_Synth synth;
  auto s = makeStereo();
  Blip_Buffer* c = s->centre();
  const int shift = c->bass_shift();
  std::vector<int16_t> block(1470);
  for (int f = 0; f < 40; f++) {
    SCOPED_TRACE(f);
    if (f == 0) step(synth, c, 5000, 60);
    if (f == 1) step(synth, c, 5000, -60);
    if (f == 25) c->set_reader_accum(0x3FFF);            // below an output unit, still decaying
    if (f == 30) c->set_reader_accum((1 << shift) - 1);  // settled but not zero
    if (f == 35) c->set_reader_accum(-1);                // one below: still decays
    s->end_frame(kFrame);
    const int pairs = c->finished_samples();
    const std::vector<int32_t> samples(c->samples(), c->samples() + pairs);
    int32_t ac = c->reader_accum();
    const int n = s->read_samples(block.data(), int(block.size()));
    ASSERT_EQ(n, 2 * pairs);
    for (int i = 0; i < pairs; i++) {
      const int16_t expected = int16_t(std::clamp<int64_t>(ac >> 14, -32768, 32767));
      ASSERT_EQ(block[size_t(2 * i)], expected) << i;
      ASSERT_EQ(block[size_t(2 * i + 1)], expected) << i;
      ac += samples[size_t(i)] - (ac >> shift);
    }
    EXPECT_EQ(c->reader_accum(), ac);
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

TEST(StereoBuffer, TailsBehindTheFrameEndAreHeardInTheNextFrame) {
  // A side buffer whose only content lies behind its finished samples must still count as
  // sounding, or the tail would be skipped and left in place.
  auto s = makeStereo();
  s->end_frame(kFrame);
  const int32_t finished = s->left()->finished_samples();
  s->left()->samples()[finished + 5] = 100 << 14;
  s->left()->mark_modified();
  s->end_frame(0);
  std::vector<int16_t> first, second;
  drain(*s, first);
  s->end_frame(kFrame);
  drain(*s, second);
  for (int16_t v : first) ASSERT_EQ(v, 0);
  EXPECT_EQ(second[2 * 5], 0);
  EXPECT_EQ(second[2 * 6], 100);  // the left side, one position late
  EXPECT_EQ(second[2 * 6 + 1], 0);
}

// Level of the fundamental of a square wave of amplitude 50 at hz, rendered through one synth.
double squareLevel(const Treble_Eq& eq, double hz) {
  Band_Synth<16> synth;
  synth.set_equaliser(eq);
  synth.set_volume(kPcmVolume);
  auto s = makeStereo();
  std::vector<int16_t> out;
  const double half_period = 16777216.0 / hz / 2;
  double t = 0;
  int sign = 1;
  for (int64_t frame_start = 0; frame_start < 12 * kFrame; frame_start += kFrame) {
    for (; t < double(frame_start + kFrame); t += half_period, sign = -sign)
      step(synth, s->centre(), int32_t(t - double(frame_start)), sign * 100);
    s->end_frame(kFrame);
    drain(*s, out);
  }
  // One bin of a DFT over the settled part, at the console's true output rate.
  const double w = 2 * 3.14159265358979 * hz / 44032.0;
  double re = 0, im = 0;
  const size_t first = 1000, frames = out.size() / 2;
  for (size_t i = first; i < frames; i++) {
    re += out[2 * i] * std::cos(w * double(i));
    im += out[2 * i] * std::sin(w * double(i));
  }
  return 2 * std::sqrt(re * re + im * im) / double(frames - first);
}

TEST(BandSynth, EqualisersShapeTheTreble) {
  const struct {
    const char* name;
    Treble_Eq eq;
    double hz;
    double low, high;  // bounds of the level relative to 500 Hz
  } cases[] = {
      {"PCM synth 0", {0.0, 0, 44100, 22050}, 16000, 0.97, 1.03},
      {"PCM synth 1", {0.0, 0, 44100, 12288}, 5000, 0.97, 1.03},
      {"PCM synth 1", {0.0, 0, 44100, 12288}, 16000, 0.0, 0.1},
      {"PCM synth 2", {0.0, 0, 44100, 6144}, 2000, 0.95, 1.03},
      {"PCM synth 2", {0.0, 0, 44100, 6144}, 8000, 0.0, 0.3},
      {"PCM synth 2", {0.0, 0, 44100, 6144}, 12000, 0.0, 0.01},
      // The default equaliser leans towards -8 dB in the treble.
      {"default", {}, 2000, 0.9, 1.0},
      {"default", {}, 16000, 0.355, 0.56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " at " << c.hz << " Hz");
    const double ratio = squareLevel(c.eq, c.hz) / squareLevel(c.eq, 500);
    EXPECT_GE(ratio, c.low);
    EXPECT_LE(ratio, c.high);
  }
}

}  // namespace
