// Seeking through snapshots gives exactly the samples of a straight decode: test programs and
// the demo album's tracks, many random seek sequences (back, forward, repeated, to the start,
// past the end, next to a snapshot), in both playback modes, with and without the
// opening-silence skip, with a channel mask, interpolation on and off. And a track played for
// ten hours keeps its snapshots within their memory budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/input_gsf.h"
#include "host/settings.h"
#include "sdk/decoder_options.h"
#include "sdk/foobar2000.h"
#include "tests/support/album.h"
#include "tests/support/machine.h"
#include "tests/support/psf_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct Options {
  const char* name;
  bool skip_silence;
  bool interpolation;
  std::optional<uint32_t> mask;
};

void apply(const Options& o, int stop_on_silence) {
  cfg_loop_forever = 0;
  cfg_skip_opening_silence = o.skip_silence;
  cfg_interpolation = o.interpolation;
  cfg_stop_on_silence = stop_on_silence;
  // The shortest look-ahead: every seek in that mode refills it.
  cfg_silence_seconds = 1;
  cfg_declick = settings_defaults::declick;
}

void reset_settings() {
  cfg_loop_forever = settings_defaults::loop_forever;
  cfg_skip_opening_silence = settings_defaults::skip_opening_silence;
  cfg_interpolation = settings_defaults::interpolation;
  cfg_stop_on_silence = settings_defaults::stop_on_silence;
  cfg_silence_seconds = settings_defaults::silence_seconds;
  cfg_declick = settings_defaults::declick;
}

void open(input_gsf& d, const std::string& path, const Options& o) {
  abort_callback_dummy abort;
  d.open(file_ptr(), path.c_str(), input_open_decode, abort);
  if (o.mask) d.set_channel_mask(*o.mask);
  d.decode_initialize(input_flag_no_looping, abort);
}

// Appends the next block's samples; false at the end.
bool read_block(input_gsf& d, std::vector<int16_t>& out) {
  abort_callback_dummy abort;
  audio_chunk chunk;
  if (!d.decode_run(chunk, abort)) return false;
  for (size_t i = 0; i < 2 * chunk.get_sample_count(); ++i)
    out.push_back(int16_t(std::lround(chunk.get_data()[i] * 32768.0f)));
  return true;
}

// The track's first `frames` frames, decoded straight through.
std::vector<int16_t> straight(const std::string& path, const Options& o, size_t frames) {
  apply(o, 0);
  input_gsf d;
  open(d, path, o);
  std::vector<int16_t> out;
  while (out.size() < 2 * frames && read_block(d, out)) {
  }
  return out;
}

// Seeks at random through the first `window` frames and compares what follows every seek
// with the straight decode. Counts the restores made from snapshots into `restores`.
void seek_and_compare(const std::string& path, const Options& o, int stop_on_silence, unsigned seed,
                      const std::vector<int16_t>& reference, uint64_t window, size_t& restores) {
  apply(o, stop_on_silence);
  input_gsf d;
  open(d, path, o);
  abort_callback_dummy abort;
  std::mt19937 rng(seed);
  const uint64_t end_frames = uint64_t(d.get_length_ms() + d.get_fade_ms()) * 44100 / 1000;
  uint64_t at = 0, last = 0;
  for (int step = 0; step < 10; ++step) {
    // Frames to compare from here, up to 1.5 s, within the reference.
    const uint64_t want = std::min<uint64_t>(std::uniform_int_distribution<uint64_t>(1, 66150)(rng),
                                             reference.size() / 2 - at);
    std::vector<int16_t> got;
    while (got.size() < 2 * want && read_block(d, got)) {
    }
    if (stop_on_silence) {
      // The silence stop ends the track at the first block boundary whose next second is
      // quiet, as far as the reference can tell.
      const uint64_t window = 44100, frames = reference.size() / 2;
      auto quiet = [&](uint64_t from) {
        for (uint64_t i = 2 * from; i < 2 * (from + window); ++i)
          if (std::abs(reference[i]) > 8) return false;
        return true;
      };
      for (uint64_t k = 0; k * 1024 < want && at + k * 1024 + window <= frames; ++k) {
        if (quiet(at + k * 1024)) {
          ASSERT_EQ(got.size(), 2 * k * 1024) << "seek " << step << " to frame " << at;
          break;
        }
      }
    }
    if (got.size() < 2 * want) {
      // Only the silence stop ends the track this early.
      ASSERT_EQ(stop_on_silence, 1) << "seek " << step << " to frame " << at;
    }
    for (uint64_t i = 0; i < std::min<uint64_t>(2 * want, got.size()); ++i) {
      ASSERT_EQ(got[i], reference[2 * at + i])
          << "seek " << step << " to frame " << at << ", frame " << at + i / 2;
    }
    // The next target.
    const std::vector<uint64_t> snapshots = d.snapshots().frames();
    uint64_t target = 0;
    switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
      case 0:  // back
        target = std::uniform_int_distribution<uint64_t>(0, at)(rng);
        break;
      case 1:  // forward
      case 2:
        target = std::uniform_int_distribution<uint64_t>(at, window)(rng);
        break;
      case 3:  // the same again
        target = last;
        break;
      case 4:  // the start
        target = 0;
        break;
      case 5: {  // next to a snapshot, or on one
        const uint64_t s =
            snapshots[std::uniform_int_distribution<size_t>(0, snapshots.size() - 1)(rng)];
        target = std::min(window, s + std::uniform_int_distribution<uint64_t>(0, 2)(rng));
        target = target > 0 ? target - 1 : 0;
        break;
      }
      case 6: {  // past the end: nothing plays, and the seek after it is exact again
        d.decode_seek(double(end_frames + 44100) / 44100, abort);
        std::vector<int16_t> none;
        EXPECT_FALSE(read_block(d, none));
        target = std::uniform_int_distribution<uint64_t>(0, window)(rng);
        break;
      }
    }
    d.decode_seek(double(target) / 44100, abort);
    at = last = target;
    restores = d.snapshots().restores();
  }
}

std::string pack_program(const TempDir& dir, const std::string& program) {
  std::ifstream in(fs::path(GBA_PROGRAMS_DIR) / (program + ".bin"), std::ios::binary);
  std::vector<uint8_t> bin((std::istreambuf_iterator<char>(in)), {});
  testing_support::PsfFile f;
  f.program = testing_support::gsfProgram(0x08000000, 0x08000000, bin);
  f.tags = {{"length", "10:00"}};
  return testing_support::writePsf(dir / (program + ".gsf"), f).string();
}

const std::vector<Options> all_options = {
    {"defaults", true, false, std::nullopt},
    {"no_silence_skip", false, false, std::nullopt},
    {"interpolation", true, true, std::nullopt},
    {"masked", true, false, decoder_channel_direct_a | decoder_channel_tone1},
};

// Every seed in both modes; the reference is decoded once.
void check(const std::string& path, const Options& o, int seeds, uint64_t window_frames) {
  const std::vector<int16_t> reference = straight(path, o, window_frames + 66150);
  ASSERT_GE(reference.size(), 2 * (window_frames + 66150));
  for (int mode = 0; mode < 2; ++mode) {
    size_t restores = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", seed " + std::to_string(seed));
      size_t made = 0;
      seek_and_compare(path, o, mode, unsigned(seed * 7919 + mode), reference, window_frames, made);
      if (::testing::Test::HasFatalFailure()) return;
      restores += made;
    }
    EXPECT_GT(restores, 0u) << "no seek went through a snapshot";
  }
}

// A track (test program or album song) with one set of options.
struct Case {
  std::string track;  // program name, or "album:N"
  size_t option;
  friend void PrintTo(const Case& c, std::ostream* os) {
    *os << c.track << " " << all_options[c.option].name;
  }
};

class SeekSnapshots : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!testing_support::programsAvailable()) GTEST_SKIP() << "test programs not built";
    reset_settings();
  }
  void TearDown() override { reset_settings(); }
  TempDir dir;
};

TEST_P(SeekSnapshots, EverySeekGivesTheSamplesOfAStraightDecode) {
  const Case& c = GetParam();
  std::string path;
  if (c.track.rfind("album:", 0) == 0) {
#ifdef ALBUM_DIR
    const std::vector<std::string> tracks = testing_support::albumTracks(ALBUM_DIR);
    const size_t n = std::stoul(c.track.substr(6));
    ASSERT_LT(n, tracks.size());
    path = tracks[n];
#else
    GTEST_SKIP() << "the demo album is not built";
#endif
  } else {
    path = pack_program(dir, c.track);
  }
  // Album tracks run the real driver, several times the work of a test program.
  const bool album = c.track.rfind("album:", 0) == 0;
  check(path, all_options[c.option], album ? 2 : 3, 15 * 44100);
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const char* t : {"snd_six", "snd_dma_a", "snd_fifo_irq", "album:0"})
    for (size_t o = 0; o < all_options.size(); ++o) out.push_back({t, o});
  for (const char* t : {"album:1", "album:2", "album:3", "album:4"}) out.push_back({t, 0});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Tracks, SeekSnapshots, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.track;
                           std::replace(name.begin(), name.end(), ':', '_');
                           return name + "_" + all_options[info.param.option].name;
                         });

// Aborts on the n-th check.
class abort_after : public abort_callback {
 public:
  explicit abort_after(int n) : left_(n) {}
  bool is_aborting() const override { return --left_ < 0; }

 private:
  mutable int left_;
};

// A seek cut short by an abort, back or forward, leaves the decoder where the next seek is
// exact again.
TEST(SeekSnapshotAbort, TheSeekAfterAnInterruptedOneIsExact) {
  if (!testing_support::programsAvailable()) GTEST_SKIP() << "test programs not built";
  TempDir dir;
  const std::string path = pack_program(dir, "snd_six");
  const Options o = all_options[0];
  const std::vector<int16_t> reference = straight(path, o, 20 * 44100);
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    apply(o, mode);
    input_gsf d;
    open(d, path, o);
    abort_callback_dummy never;
    d.decode_seek(12.0, never);  // snapshots up to 12 s
    struct Step {
      double cut, then;  // the interrupted seek's target, the next one's
    } steps[] = {{3.0, 7.0}, {16.0, 17.0}, {1.0, 1.5}};
    for (const Step& step : steps) {
      abort_after cut(20);
      EXPECT_THROW(d.decode_seek(step.cut, cut), exception_aborted) << step.cut;
      d.decode_seek(step.then, never);
      std::vector<int16_t> got;
      while (got.size() < 2 * 44100 && read_block(d, got)) {
      }
      ASSERT_GE(got.size(), 2u * 44100);
      const size_t at = size_t(step.then * 44100);
      for (size_t i = 0; i < 2 * 44100; ++i)
        ASSERT_EQ(got[i], reference[2 * at + i]) << step.cut << " then " << step.then;
    }
  }
  reset_settings();
}

// Channels changed while playing: the consoles' past carries both masks, so no snapshot of
// that build serves a later seek, back (which rebuilds and gives what a decoder with the new
// channels gives) or forward.
TEST(SeekSnapshotMask, AChannelChangeWhilePlayingRetiresTheSnapshots) {
  if (!testing_support::programsAvailable()) GTEST_SKIP() << "test programs not built";
  TempDir dir;
  const std::string path = pack_program(dir, "snd_six");
  const Options before{"tone1", true, false, decoder_channel_tone1};
  const Options after{"wave", true, false, decoder_channel_wave};
  apply(before, 0);
  input_gsf d;
  open(d, path, before);
  std::vector<int16_t> got;
  while (got.size() < 2 * 5 * 44100 && read_block(d, got)) {
  }
  d.set_channel_mask(*after.mask);
  while (got.size() < 2 * 8 * 44100 && read_block(d, got)) {
  }
  abort_callback_dummy abort;
  const size_t restores = d.snapshots().restores();
  d.decode_seek(2.0, abort);
  EXPECT_EQ(d.snapshots().restores(), restores);
  got.clear();
  while (got.size() < 2 * 44100 && read_block(d, got)) {
  }
  const std::vector<int16_t> reference = straight(path, after, 3 * 44100);
  ASSERT_GE(got.size(), 2u * 44100);
  for (size_t i = 0; i < 2 * 44100; ++i) ASSERT_EQ(got[i], reference[2 * 2 * 44100 + i]) << i;
  // Back through a snapshot of the new build, a change, then forward past the snapshots
  // taken before it: rendered on, none of them restored.
  d.decode_seek(12.0, abort);
  d.decode_seek(4.0, abort);
  const size_t back = d.snapshots().restores();
  EXPECT_EQ(back, restores + 1);
  d.set_channel_mask(*before.mask);
  got.clear();
  ASSERT_TRUE(read_block(d, got));
  d.decode_seek(10.0, abort);
  EXPECT_EQ(d.snapshots().restores(), back);
  reset_settings();
}

// A console that makes two seconds of sound per slice: one slice of the program's own, then
// silence, so that hours of track time pass in moments while the machine still changes.
class fast_time_gsf : public input_gsf {
 protected:
  void emulate_slice() override {
    input_gsf::emulate_slice();
    const uint32_t made = sound_sink().filled_bytes / 4;
    if (made < frames) sound_sink().write(silence.data(), (frames - made) * 4);
  }

 private:
  static constexpr uint32_t frames = 2 * 44100;
  std::vector<int16_t> silence = std::vector<int16_t>(2 * frames, 0);
};

// Ten hours of endless play on a program that sleeps between interrupts: the snapshots stay
// within their budget, thinned to even spacing, and a seek back still returns through them.
TEST(SeekSnapshotMemory, TenHoursOfPlayKeepTheSnapshotsWithinTheirBudget) {
  if (!testing_support::programsAvailable()) GTEST_SKIP() << "test programs not built";
  reset_settings();
  cfg_loop_forever = 1;
  cfg_stop_on_silence = 0;
  cfg_skip_opening_silence = 0;  // the program is silent: nothing to skip to
  TempDir dir;
  const std::string path = pack_program(dir, "dev_halt_loop");
  fast_time_gsf d;
  abort_callback_dummy abort;
  d.open(file_ptr(), path.c_str(), input_open_decode, abort);
  d.decode_initialize(0, abort);
  const snapshot_store& store = d.snapshots();
  size_t most = 0;
  for (int minutes = 10; minutes <= 600; minutes += 10) {
    d.decode_seek(minutes * 60.0, abort);
    most = std::max(most, store.bytes());
    ASSERT_LE(store.bytes(), store.budget()) << minutes << " minutes";
  }
  EXPECT_GT(most, store.budget() / 2) << "the budget was never reached: nothing was thinned";
  // Evenly spread over the ten hours: no gap wider than two intervals, the last one recent.
  const std::vector<uint64_t> frames = store.frames();
  ASSERT_GT(frames.size(), 16u);
  const uint64_t end = uint64_t(36000) * 44100;
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_LE(frames[i] - frames[i - 1], 2 * store.interval()) << i;
  EXPECT_LE(end - frames.back(), 2 * store.interval());
  // Back by half an hour: from a snapshot, not from the start.
  const size_t restores = store.restores();
  d.decode_seek(9.5 * 3600, abort);
  EXPECT_EQ(store.restores(), restores + 1);
  reset_settings();
}

}  // namespace
