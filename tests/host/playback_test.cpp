// The playback loop: opening-silence skip, silence look-ahead, length and fade, seeking, the
// bounds on a console that hands over no sound, and the ring and rounding it is built on.
// Most cases feed chosen samples through the loop in place of the console's sound, so the
// frame numbers can be exact; the console's own programs run in the player's tests.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "emu/machine.h"
#include "host/input_gsf.h"
#include "host/mul_div.h"
#include "host/settings.h"
#include "sdk/foobar2000.h"
#include "tests/support/psf_builder.h"

namespace {

using testing_support::PsfFile;
using testing_support::TempDir;
using Tags = std::vector<std::pair<std::string, std::string>>;

struct Frame {
  int16_t left, right;
};
// The sound of a scripted track at frame t of its console's time.
using Script = std::function<Frame(uint64_t t)>;

// A decoder whose console "plays" a script: each slice hands over `frames_per_slice` frames.
// The script's clock lives in the machine's internal RAM (which the scripted console never runs a
// program on), so a rebuilt console starts again at 0.
class scripted_gsf : public input_gsf {
 public:
  Script script;
  uint32_t frames_per_slice = 656;
  long slices = 0;

 protected:
  void emulate_slice() override {
    ++slices;
    constexpr uint32_t kClock = 0x03001000;
    uint64_t clock =
        machineRead32(machine(), kClock) | uint64_t(machineRead32(machine(), kClock + 4)) << 32;
    std::vector<int16_t> out;
    for (uint32_t i = 0; i < frames_per_slice; ++i) {
      Frame f = script(clock++);
      out.push_back(f.left);
      out.push_back(f.right);
    }
    machineWrite32(machine(), kClock, uint32_t(clock));
    machineWrite32(machine(), kClock + 4, uint32_t(clock >> 32));
    if (!out.empty()) sound_sink().write(out.data(), out.size() * sizeof(int16_t));
  }
};

// Frame t carries its own time, so a block tells where in the track it came from.
Frame timed(uint64_t t) { return {int16_t(1000 + t % 20000), int16_t(1000 + t / 20000)}; }
uint64_t time_of(Frame f) { return uint64_t(f.right - 1000) * 20000 + uint64_t(f.left - 1000); }

Frame level(int16_t v) { return {v, v}; }

// Every setting back to its first-start value around each test.
class Playback : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
  static void reset_settings() {
    cfg_loop_forever = settings_defaults::loop_forever;
    cfg_default_length = settings_defaults::default_length;
    cfg_default_fade = settings_defaults::default_fade;
    cfg_skip_opening_silence = settings_defaults::skip_opening_silence;
    cfg_stop_on_silence = settings_defaults::stop_on_silence;
    cfg_silence_seconds = settings_defaults::silence_seconds;
    cfg_interpolation = settings_defaults::interpolation;
    cfg_declick = settings_defaults::declick;
  }

  std::string pack(const Tags& tags, const std::string& name = "t.gsf") {
    PsfFile f;
    f.program = testing_support::gsfProgram(0x08000000, 0x08000000, {0xFE, 0xFF, 0xFF, 0xEA});
    f.tags = tags;
    return testing_support::writePsf(dir / name, f).string();
  }

  void open(scripted_gsf& d, const Tags& tags, Script script) {
    d.script = std::move(script);
    d.open(file_ptr(), pack(tags).c_str(), input_open_decode, abort);
  }

  // Decodes until the end or `max_frames`; returns every frame handed out.
  std::vector<Frame> play(input_gsf& d, size_t max_frames = 20'000'000) {
    std::vector<Frame> out;
    audio_chunk chunk;
    while (out.size() < max_frames && d.decode_run(chunk, abort)) {
      EXPECT_EQ(chunk.get_srate(), 44100u);
      EXPECT_EQ(chunk.get_channels(), 2u);
      EXPECT_EQ(chunk.get_channel_config(), 3u);
      last_block = chunk.get_sample_count();
      host_position += double(chunk.get_sample_count()) / 44100;
      const float* data = chunk.get_data();
      for (size_t i = 0; i < chunk.get_sample_count(); ++i) {
        out.push_back({int16_t(std::lround(data[2 * i] * 32768.0f)),
                       int16_t(std::lround(data[2 * i + 1] * 32768.0f))});
      }
    }
    return out;
  }

  TempDir dir;
  abort_callback_dummy abort;
  size_t last_block = 0;
  double host_position = 0.0;  // summed as a host sums the blocks' durations
};

TEST(SampleRing, WritesAndReadsWrapAndAFullRingRefuses) {
  sample_ring ring;
  ring.resize(6);
  const int16_t a[] = {1, 2, 3, 4};
  ASSERT_TRUE(ring.write(a, 4));
  EXPECT_FALSE(ring.write(a, 3));  // all or nothing
  int16_t out[8] = {};
  EXPECT_EQ(ring.read(out, 3), 3u);
  EXPECT_EQ((std::vector<int16_t>(out, out + 3)), (std::vector<int16_t>{1, 2, 3}));
  const int16_t b[] = {5, 6, 7, 8, 9};
  ASSERT_TRUE(ring.write(b, 5));  // wraps at the end of the storage
  EXPECT_EQ(ring.used, 6u);
  EXPECT_EQ(ring.read(out, 8), 6u);
  EXPECT_EQ((std::vector<int16_t>(out, out + 6)), (std::vector<int16_t>{4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(ring.used, 0u);
  // A larger size keeps the old elements at the front, new ones are 0, and it is empty.
  ring.resize(8);
  EXPECT_EQ(ring.storage, (std::vector<int16_t>{7, 8, 9, 4, 5, 6, 0, 0}));
  EXPECT_EQ(ring.used + ring.read_pos + ring.write_pos, 0u);
}

TEST(SampleRing, QuietMeansWithinEightEverywhereInTheStorage) {
  struct Case {
    int16_t value;
    size_t at;
    bool quiet;
  } cases[] = {{8, 0, true},    {-8, 999, true},   {9, 0, false},    {-9, 500, false},
               {9, 999, false}, {32767, 63, false}, {-32768, 64, false}, {0, 1, true}};
  for (const auto& c : cases) {
    sample_ring ring;
    ring.resize(1000);
    ring.storage.assign(1000, -8);
    ring.storage[c.at] = c.value;
    // Elements not held count too: the test is of the whole storage.
    EXPECT_EQ(ring.all_quiet(), c.quiet) << c.value << " at " << c.at;
    EXPECT_EQ(ring.storage[0], c.at == 0 ? c.value : -8);  // the stop marker is put back
  }
}

TEST(MulDiv, RoundsHalvesAwayFromZeroAndSaturates) {
  struct Case {
    int32_t a, b, c, result;
  } cases[] = {
      {60000, 44100, 1000, 2646000}, {1, 1, 2, 1},       {-1, 1, 2, -1},
      {3, 1, 2, 2},                  {5, 1, 4, 1},       {1000, 220500, 441000, 500},
      {-1000, 1, 3, -333},           {7, -1, 2, -4},     {1, 1, 0, -1},
      {2147483647, 44100, 1000, 2147483647}, {-2147483647, 44100, 1000, -2147483647 - 1},
      {2646000, 1000, 44100, 60000}, {3086978, 1000, 44100, 70000}, {3086977, 1000, 44100, 69999},
  };
  for (const auto& c : cases) EXPECT_EQ(mul_div(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
}

TEST_F(Playback, OpeningSilenceSkipsExactZerosOnly) {
  cfg_stop_on_silence = 0;
  struct Case {
    const char* what;
    int skip_setting;
    Script script;
    uint64_t first_time;  // console frame of the first frame handed out
  } cases[] = {
      {"2 s of zeros, then sound", 1, [](uint64_t t) { return t < 88200 ? level(0) : timed(t); },
       88200},
      {"a lone 1 on the right is sound", 1,
       [](uint64_t t) { return t < 1000 ? level(0) : t == 1000 ? Frame{0, 1} : timed(t); }, 1000},
      {"skipping off", 0, [](uint64_t t) { return t < 88200 ? level(0) : timed(t); }, 0},
  };
  for (auto& c : cases) {
    cfg_skip_opening_silence = c.skip_setting;
    scripted_gsf d;
    open(d, {{"length", "10"}}, c.script);
    d.decode_initialize(0, abort);
    std::vector<Frame> out = play(d, 100000);
    ASSERT_GT(out.size(), 88200u) << c.what;
    if (c.first_time == 1000) {
      EXPECT_EQ(out[0].left, 0) << c.what;
      EXPECT_EQ(out[0].right, 1) << c.what;
      EXPECT_EQ(time_of(out[1]), 1001u) << c.what;
    } else if (c.first_time == 0) {
      EXPECT_EQ(out[0].left, 0) << c.what;
      EXPECT_EQ(time_of(out[88200]), 88200u) << c.what;
    } else {
      EXPECT_EQ(time_of(out[0]), c.first_time) << c.what;
    }
  }
}

TEST_F(Playback, SilentOpeningOfTheWholeWindowEndsTheTrack) {
  for (int lookahead : {0, 1}) {
    cfg_stop_on_silence = lookahead;
    scripted_gsf d;
    // Silent for exactly the 5-second window, then sound.
    open(d, {{"length", "1:00"}}, [](uint64_t t) { return t < 220500 ? level(0) : level(500); });
    d.decode_initialize(0, abort);
    audio_chunk chunk;
    EXPECT_FALSE(d.decode_run(chunk, abort)) << lookahead;
    EXPECT_FALSE(d.decode_run(chunk, abort)) << lookahead;
  }
  // One frame less of silence plays.
  scripted_gsf d;
  open(d, {{"length", "1:00"}}, [](uint64_t t) { return t < 220499 ? level(0) : level(500); });
  d.decode_initialize(0, abort);
  audio_chunk chunk;
  EXPECT_TRUE(d.decode_run(chunk, abort));
}

TEST_F(Playback, LookaheadEndsWithinABlockOfTheLastSound) {
  // Sound until 60 s, then a tail within (or just outside) the quiet band.
  for (int16_t tail : {8, 9}) {
    scripted_gsf d;
    open(d, {{"length", "1:10"}}, [tail](uint64_t t) {
      if (t < 2'646'000) return level(t % 2 ? 3000 : -3000);
      return level(t % 2 ? tail : int16_t(-tail));
    });
    d.decode_initialize(0, abort);
    std::vector<Frame> out = play(d);
    if (tail == 8) {
      // The first block boundary at or after 60 s; the 5 quiet seconds behind it never play.
      EXPECT_EQ(out.size(), 2'646'016u);
    } else {
      // Not quiet: the track runs to its length (70 s, the first block at or past it).
      EXPECT_EQ(out.size(), 3'087'360u);
    }
    EXPECT_EQ(last_block, 1024u);
    audio_chunk chunk;
    EXPECT_FALSE(d.decode_run(chunk, abort));
  }
}

// Hosts cut the last block at the frame the decoder names as the end.
TEST_F(Playback, TheEndIsNamedToTheFrame) {
  struct Case {
    const char* what;
    int stop_on_silence;
    uint64_t sound_until;  // frames of sound, then quiet (within +-8)
    int64_t length_frames, end_frame;
  } cases[] = {
      {"silence ends it, look-ahead", 1, 1'000'003, 44100 * 71, 1'000'003},
      {"length and fade end it, look-ahead", 1, ~0ull, 44100 * 71, 44100 * 71},
      {"length and fade end it, direct", 0, ~0ull, 44100 * 71, 44100 * 71},
      {"quiet from the start", 1, 0, 44100 * 71, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cfg_stop_on_silence = c.stop_on_silence;
    cfg_skip_opening_silence = 0;
    scripted_gsf d;
    const uint64_t until = c.sound_until;
    open(d, {{"length", "1:10"}, {"fade", "1"}},
         [until](uint64_t t) { return level(t < until ? int16_t(t % 2 ? 3000 : -3000) : 8); });
    d.decode_initialize(input_flag_no_looping, abort);
    int64_t length_frames = 0, end = 0;
    d.get_end(length_frames, end);
    EXPECT_EQ(length_frames, c.length_frames);
    EXPECT_EQ(end, -1);
    std::vector<Frame> out = play(d);
    // Whole blocks, past the end or, counted in whole milliseconds, up to half of one short.
    EXPECT_GE(int64_t(out.size()), c.end_frame - 23);
    d.get_end(length_frames, end);
    EXPECT_EQ(end, c.end_frame);
  }
  // Endless play has no length end; after a seek the frames count from the seek.
  cfg_stop_on_silence = 0;
  cfg_loop_forever = 1;
  scripted_gsf d;
  open(d, {{"length", "1:10"}, {"fade", "1"}}, timed);
  d.decode_initialize(0, abort);
  int64_t length_frames = 0, end = 0;
  d.get_end(length_frames, end);
  EXPECT_EQ(length_frames, -1);
  d.decode_initialize(input_flag_no_looping, abort);
  d.decode_seek(30.5, abort);
  d.get_end(length_frames, end);
  EXPECT_EQ(length_frames, 44100 * 41 - 22050);
}

TEST_F(Playback, LinearFadeOverTheLastTenSeconds) {
  cfg_stop_on_silence = 0;
  scripted_gsf d;
  open(d, {{"length", "1:00"}, {"fade", "10"}}, [](uint64_t) { return Frame{1000, -1000}; });
  d.decode_initialize(input_flag_no_looping, abort);
  std::vector<Frame> out = play(d);
  ASSERT_GT(out.size(), 3'087'000u);
  EXPECT_EQ(out[2'646'000].left, 1000);  // full level up to the fade's start
  EXPECT_EQ(out[2'646'001].left, 1000);  // 1000 * 440999 / 441000 rounds back up
  EXPECT_EQ(out[2'756'250].left, 750);
  EXPECT_EQ(out[2'866'500].left, 500);
  EXPECT_EQ(out[2'866'500].right, -500);
  EXPECT_EQ(out[3'086'999].left, 0);  // 1000 / 441000 rounds to 0
  EXPECT_EQ(out[3'087'000].left, 0);
  EXPECT_EQ(out.back().left, 0);
  // The end: the first block after which the frames handed out reach 70 s (rounded).
  EXPECT_GE(out.size(), 3'086'978u);
  EXPECT_LT(out.size() - last_block, 3'086'978u);
}

TEST_F(Playback, LengthEndlessPlayAndZeroLength) {
  cfg_stop_on_silence = 0;
  struct Case {
    const char* what;
    int loop_forever;
    unsigned flags;
    int default_length;
    Tags tags;
    bool ends;
  } cases[] = {
      {"length and fade", 0, 0, 170000, {{"length", "1"}, {"fade", "1"}}, true},
      {"endless play", 1, 0, 170000, {{"length", "1"}, {"fade", "1"}}, false},
      {"endless play, host says no looping", 1, input_flag_no_looping, 170000,
       {{"length", "1"}, {"fade", "1"}}, true},
      {"default length 0, no length tag", 0, input_flag_no_looping, 0, {{"title", "x"}}, false},
  };
  for (const auto& c : cases) {
    cfg_loop_forever = c.loop_forever;
    cfg_default_length = c.default_length;
    scripted_gsf d;
    open(d, c.tags, [](uint64_t) { return level(1000); });
    d.decode_initialize(c.flags, abort);
    std::vector<Frame> out = play(d, 5 * 44100);
    if (c.ends) {
      EXPECT_LT(out.size(), 2u * 44100 + 1024) << c.what;
      EXPECT_EQ(out.back().left, 0) << c.what;
    } else {
      EXPECT_GE(out.size(), 5u * 44100) << c.what;
      EXPECT_EQ(out.back().left, 1000) << c.what;  // no fade either
    }
  }
}

TEST_F(Playback, SeeksForwardRenderAndBackwardRebuild) {
  cfg_stop_on_silence = 0;
  scripted_gsf d;
  open(d, {{"length", "1:00"}, {"fade", "10"}}, timed);
  d.decode_initialize(input_flag_no_looping, abort);
  play(d, 44100);
  long before = d.slices;
  // Forward: renders and discards up to the new time.
  d.decode_seek(30.0, abort);
  EXPECT_GE(d.slices - before, long((30.0 - 1.0) * 44100 / 656) - 1);
  std::vector<Frame> out = play(d, 1);
  EXPECT_EQ(time_of(out[0]), 30u * 44100);
  // Backward: a new console runs from its start up to the new time.
  d.decode_seek(10.0, abort);
  out = play(d, 10);
  EXPECT_EQ(time_of(out[0]), 10u * 44100);
  EXPECT_EQ(time_of(out[9]), 10u * 44100 + 9);
  // Past the end: nothing more.
  d.decode_seek(75.0, abort);
  EXPECT_TRUE(play(d).empty());
  d.decode_seek(0.0, abort);
  EXPECT_EQ(time_of(play(d, 1)[0]), 0u);
}

TEST_F(Playback, FadeAfterASeekStartsAtTheSameTrackTime) {
  cfg_stop_on_silence = 0;
  for (double seek : {30.0, 65.0}) {
    scripted_gsf d;
    open(d, {{"length", "1:00"}, {"fade", "10"}}, [](uint64_t) { return level(1000); });
    d.decode_initialize(input_flag_no_looping, abort);
    d.decode_seek(seek, abort);
    std::vector<Frame> out = play(d);
    const size_t half = size_t((65.0 - seek) * 44100);  // 65 s is half way through the fade
    ASSERT_GT(out.size(), half) << seek;
    EXPECT_EQ(out[half].left, 500) << seek;
    if (seek < 60) {
      EXPECT_EQ(out[half - 220'500].left, 1000) << seek;
    }
    EXPECT_EQ(out.back().left, 0) << seek;
  }
}

TEST_F(Playback, SeekToTheCurrentPositionDependsOnTheLookahead) {
  for (int lookahead : {0, 1}) {
    cfg_stop_on_silence = lookahead;
    scripted_gsf d;
    open(d, {{"length", "1:00"}}, timed);
    d.decode_initialize(0, abort);
    host_position = 0.0;
    std::vector<Frame> out = play(d, 10 * 1024);
    const long before = d.slices;
    d.decode_seek(host_position, abort);
    // Direct: nothing is rendered. Look-ahead: the ring's content counts as played, so the
    // same time lies behind the position and the console restarts and renders up to it.
    if (lookahead) {
      EXPECT_GT(d.slices, before);
    } else {
      EXPECT_EQ(d.slices, before);
    }
    std::vector<Frame> next = play(d, 1);
    EXPECT_EQ(time_of(next[0]), out.size()) << lookahead;
  }
}

TEST_F(Playback, StoredSilenceWindowBelowOneSecondIsClampedToOne) {
  for (int seconds : {0, -5}) {
    cfg_silence_seconds = seconds;
    {
      // A 1.5 s silent opening is longer than the window: the track ends.
      scripted_gsf d;
      open(d, {{"length", "1:00"}}, [](uint64_t t) { return t < 66150 ? level(0) : level(900); });
      d.decode_initialize(0, abort);
      audio_chunk chunk;
      EXPECT_FALSE(d.decode_run(chunk, abort)) << seconds;
    }
    // Sound for 2 s, then zeros: ends at the first block at or after 2 s.
    scripted_gsf d;
    open(d, {{"length", "1:00"}}, [](uint64_t t) { return t < 88200 ? level(900) : level(0); });
    d.decode_initialize(0, abort);
    EXPECT_EQ(play(d).size(), 88'064u + 1024) << seconds;
  }
}

TEST_F(Playback, AConsoleWithoutSoundCannotHangTheHost) {
  for (int lookahead : {0, 1}) {
    cfg_stop_on_silence = lookahead;
    for (uint32_t per_slice : {0u, 1u}) {
      scripted_gsf d;
      d.frames_per_slice = per_slice;
      open(d, {{"length", "1:00"}}, [](uint64_t) { return level(700); });
      d.decode_initialize(0, abort);
      EXPECT_LE(d.slices, 64) << lookahead << per_slice;
      audio_chunk chunk;
      long before = d.slices;
      // Each call runs a bounded number of slices, whatever they hand over.
      while (d.decode_run(chunk, abort) && d.slices < 200'000) {
        EXPECT_LE(d.slices - before, 32768) << lookahead << per_slice;
        before = d.slices;
      }
      EXPECT_LE(d.slices - before, 32768) << lookahead << per_slice;
      before = d.slices;
      d.decode_seek(1.0, abort);
      if (per_slice == 0) {
        EXPECT_LE(d.slices - before, 64);
      }
    }
  }
}

TEST_F(Playback, AbortStopsDecodingAndAMissingLibraryIsInvalid) {
  abort_callback_impl stop;
  stop.abort();
  scripted_gsf d;
  open(d, {{"length", "1:00"}}, timed);
  EXPECT_THROW(d.decode_initialize(0, stop), exception_aborted);
  audio_chunk chunk;
  // What an aborted start left behind still hands out real blocks, never empty ones.
  ASSERT_TRUE(d.decode_run(chunk, abort));
  EXPECT_EQ(chunk.get_sample_count(), 1024u);
  d.decode_initialize(0, abort);
  EXPECT_THROW(d.decode_run(chunk, stop), exception_aborted);
  EXPECT_THROW(d.decode_seek(20.0, stop), exception_aborted);

  // The track opens, but playback cannot start, now or at a second attempt.
  input_gsf mini;
  std::string path = pack({{"_lib", "missing.gsflib"}, {"title", "T"}}, "t.minigsf");
  mini.open(file_ptr(), path.c_str(), input_open_decode, abort);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      mini.decode_initialize(0, abort);
      ADD_FAILURE();
    } catch (const exception_io_data& e) {
      EXPECT_STREQ(e.what(), "Invalid GSF");
    }
  }
}

}  // namespace
