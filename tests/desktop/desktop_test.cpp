// The desktop player's logic without a display: the playlist and its M3U files, the playback
// engine's transport and gapless hand-over on made-up tracks, mute and solo, and the MPRIS
// properties and rules.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "desktop/channel_toggles.h"
#include "desktop/mpris_model.h"
#include "desktop/playback_engine.h"
#include "desktop/playlist.h"
#include "tests/support/psf_builder.h"
#include "tests/support/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace desktop;
using testing_support::TempDir;

// Track fields by file name; a name starting with "broken" cannot be read.
track_info read_by_name(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  if (name.rfind("broken", 0) == 0) throw std::runtime_error("Not a GSF file");
  static const std::map<std::string, track_info> known = {
      {"b.minigsf", {"Bee", "Game", "Artist", 2, 61.5}},
      {"a.minigsf", {"Ay", "Game", "Artist", 10, 30}},
      {"c.minigsf", {"Sea", "Game", "", LONG_MAX, 0}},
      {"d.minigsf", {"Dee", "Game", "", 2, 12}},
  };
  auto it = known.find(name);
  return it == known.end() ? track_info{} : it->second;
}

playlist make_list() {
  return playlist(read_by_name,
                  [](const std::string& p) { return fs::path(p).extension() == ".minigsf"; });
}

std::vector<std::string> names(const playlist& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries()) out.push_back(fs::path(e.path).filename().string());
  return out;
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(Playlist, FolderTracksByNumberThenNameAndFilesWhereInserted) {
  TempDir dir;
  fs::create_directory(dir / "album");
  for (const char* n :
       {"a.minigsf", "b.minigsf", "c.minigsf", "d.minigsf", "broken.minigsf", "cover.png"}) {
    touch(dir / "album" / n);
  }
  fs::create_directory(dir / "album" / "sub.minigsf");
  playlist l = make_list();
  EXPECT_EQ(l.add({(dir / "album").string()}), 5u);
  // 2 (b, d by name), 10 (a), then the unnumbered by name; the png and the folder are left out.
  EXPECT_EQ(names(l), (std::vector<std::string>{"b.minigsf", "d.minigsf", "a.minigsf",
                                                "broken.minigsf", "c.minigsf"}));
  EXPECT_EQ(l[3].error, "Not a GSF file");
  EXPECT_EQ(l[0].info.title, "Bee");
  // A file named by itself is taken whatever its name, before the row given.
  l.add({(dir / "album/cover.png").string()}, 1);
  EXPECT_EQ(names(l)[1], "cover.png");
  // Ids stay unique through removal and new additions.
  const uint64_t first = l[0].id;
  l.remove({0});
  l.add({(dir / "album/b.minigsf").string()});
  EXPECT_NE(l[l.size() - 1].id, first);
}

TEST(Playlist, RemoveMoveAndClear) {
  TempDir dir;
  playlist l = make_list();
  std::vector<std::string> files;
  for (const char* n : {"a.minigsf", "b.minigsf", "c.minigsf", "d.minigsf"}) {
    touch(dir / n);
    files.push_back((dir / n).string());
  }
  l.add(files);
  l.move(0, 3);
  EXPECT_EQ(names(l),
            (std::vector<std::string>{"b.minigsf", "c.minigsf", "d.minigsf", "a.minigsf"}));
  l.move(3, 1);
  EXPECT_EQ(names(l),
            (std::vector<std::string>{"b.minigsf", "a.minigsf", "c.minigsf", "d.minigsf"}));
  l.move(1, 7);  // out of range: nothing
  l.remove({3, 0, 3, 9});
  EXPECT_EQ(names(l), (std::vector<std::string>{"a.minigsf", "c.minigsf"}));
  ASSERT_TRUE(l.row_of(l[1].id));
  EXPECT_EQ(*l.row_of(l[1].id), 1u);
  l.clear();
  EXPECT_EQ(l.size(), 0u);
}

TEST(Playlist, M3uWrittenAndReadBack) {
  TempDir dir;
  fs::create_directory(dir / "my music");
  touch(dir / "my music/b.minigsf");
  touch(dir / "my music/c.minigsf");
  playlist l = make_list();
  l.add({(dir / "my music/b.minigsf").string(), (dir / "my music/c.minigsf").string(),
         (dir / "broken.minigsf").string()});
  const std::string file = (dir / "state/rivelant/list.m3u").string();
  l.save_m3u(file);
  std::string text = testing_support::slurp(file);
  EXPECT_EQ(
      text.rfind(
          "#EXTM3U\n#EXTINF:62,Artist - Bee\n" + (dir / "my music/b.minigsf").string() + "\n", 0),
      0u)
      << text;
  EXPECT_NE(text.find("#EXTINF:-1,Sea\n"), std::string::npos) << text;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "state/rivelant"), fs::directory_iterator()),
            1)
      << "no temporary file is left";

  playlist back = make_list();
  back.load_m3u(file);
  EXPECT_EQ(names(back), names(l));
  EXPECT_EQ(back[2].error, "Not a GSF file");
  EXPECT_THROW(back.load_m3u((dir / "none.m3u").string()), std::runtime_error);
  EXPECT_THROW(l.save_m3u((dir / "my music/b.minigsf/x.m3u").string()), std::runtime_error);
}

TEST(Playlist, M3uPathsCommentsAndUris) {
  const std::string text =
      "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:10,x\r\nrel/a.gsf\r\n\r\n   \n/abs/b.gsf  \n"
      "file:///music/my%20song.minigsf\nfile://localhost/music/c.gsf\n../up.gsf\n";
  EXPECT_EQ(parse_m3u(text, "/lists"),
            (std::vector<std::string>{"/lists/rel/a.gsf", "/abs/b.gsf", "/music/my song.minigsf",
                                      "/music/c.gsf", "/up.gsf"}));
}

TEST(Playlist, SavedUnderTheStateFolder) {
  const char* old_state = std::getenv("XDG_STATE_HOME");
  const char* old_home = std::getenv("HOME");
  std::string keep_state = old_state ? old_state : "", keep_home = old_home ? old_home : "";
  setenv("XDG_STATE_HOME", "/st", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(saved_playlist_path(), "/st/rivelant/playlist.m3u");
  setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(saved_playlist_path(), "/home/u/.local/state/rivelant/playlist.m3u");
  if (old_state)
    setenv("XDG_STATE_HOME", keep_state.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
  if (old_home)
    setenv("HOME", keep_home.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(ChannelToggles, MuteAndSolo) {
  channel_toggles t;
  t.click(2, false);
  EXPECT_EQ(t.heard(), 0x3Bu);
  t.click(2, false);
  EXPECT_EQ(t.heard(), 0x3Fu);
  t.click(0, false);  // tone1 off, then dsa solo, then solo again: tone1 stays off
  t.click(4, true);
  EXPECT_EQ(t.heard(), 0x10u);
  t.click(5, true);  // another solo while one is on: that one alone; back goes to before both
  EXPECT_EQ(t.heard(), 0x20u);
  t.click(5, true);
  EXPECT_EQ(t.heard(), 0x10u);
  t.click(4, true);
  EXPECT_EQ(t.heard(), 0x3Fu) << "a solo over a solo of the same channel brings all back";
  t.click(0, false);
  t.click(1, true);
  t.click(1, true);
  EXPECT_EQ(t.heard(), 0x3Eu);
  t.click(1, false);  // a plain click on a solo channel mutes it: nothing heard
  t.click(3, true);
  t.click(3, false);
  EXPECT_EQ(t.heard(), 0u);
  t.click(9, true);
  EXPECT_EQ(t.heard(), 0u);
}

// Made-up tracks: left is the track's tag, right the frame's index in the track. Block k plays
// channel k % 6 alone, at a tenth of the tag.
struct fake_tracks : track_opener {
  struct recipe {
    float tag;
    size_t blocks;  // SIZE_MAX: endless
    bool broken = false;
  };
  std::map<std::string, recipe> recipes;
  std::mutex lock;
  std::vector<std::string> log;  // "open X", "prime X"
  uint32_t last_mask = 0;
  static constexpr size_t block = 50;

  struct track : decoded_track {
    fake_tracks& owner;
    std::string path;
    recipe s;
    size_t frame = 0;
    std::vector<float> data;
    std::array<float, 6> level{};
    track(fake_tracks& o, std::string p, recipe sp) : owner(o), path(std::move(p)), s(sp) {}
    bool next(const float*& samples, size_t& frames) override {
      if (s.blocks != SIZE_MAX && frame >= s.blocks * block) return false;
      data.resize(2 * block);
      for (size_t i = 0; i < block; ++i) {
        data[2 * i] = s.tag;
        data[2 * i + 1] = float(frame + i);
      }
      level = {};
      level[(frame / block) % 6] = s.tag / 10;
      frame += block;
      samples = data.data();
      frames = block;
      return true;
    }
    void seek(double seconds) override { frame = size_t(seconds * 100); }
    void prime() override {
      std::lock_guard<std::mutex> hold(owner.lock);
      owner.log.push_back("prime " + path);
    }
    void set_channel_mask(uint32_t mask) override {
      std::lock_guard<std::mutex> hold(owner.lock);
      owner.last_mask = mask;
    }
    const float* levels() const override { return level.data(); }
  };

  std::unique_ptr<decoded_track> open(const std::string& path, uint32_t) override {
    std::lock_guard<std::mutex> hold(lock);
    log.push_back("open " + path);
    const recipe& s = recipes.at(path);
    if (s.broken) throw std::runtime_error("Not a GSF file");
    return std::make_unique<track>(*this, path, s);
  }
};

// An output of 100 frames a second that the test plays by hand.
struct hand_output : sound_output {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<float> stream;  // every frame written, cleared ones dropped
  uint64_t played = 0;
  bool interrupted = false, paused = false;
  static constexpr size_t capacity = 120;

  void write(const float* s, size_t frames) override {
    std::unique_lock<std::mutex> hold(lock);
    while (frames > 0) {
      changed.wait(hold, [&] { return interrupted || stream.size() / 2 - played < capacity; });
      if (interrupted) return;
      stream.insert(stream.end(), s, s + 2);
      s += 2;
      --frames;
      changed.notify_all();
    }
  }
  void finish() override {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return interrupted || played >= stream.size() / 2; });
  }
  void clear() override {
    std::lock_guard<std::mutex> hold(lock);
    stream.resize(2 * played);
  }
  void pause(bool p) override {
    std::lock_guard<std::mutex> hold(lock);
    paused = p;
  }
  void interrupt() override {
    std::lock_guard<std::mutex> hold(lock);
    interrupted = true;
    changed.notify_all();
  }
  void resume() override {
    std::lock_guard<std::mutex> hold(lock);
    interrupted = false;
  }
  uint64_t played_frames() override {
    std::lock_guard<std::mutex> hold(lock);
    return played;
  }
  uint64_t written_frames() override {
    std::lock_guard<std::mutex> hold(lock);
    return stream.size() / 2;
  }
  unsigned rate() const override { return 100; }

  // Whether the next frame to play is the one given.
  bool next_is(float tag, float frame) {
    std::lock_guard<std::mutex> hold(lock);
    return played < stream.size() / 2 && stream[2 * played] == tag &&
           stream[2 * played + 1] == frame;
  }

  // Plays n frames as they come; the frames played.
  std::vector<std::pair<float, float>> play(size_t n) {
    std::unique_lock<std::mutex> hold(lock);
    std::vector<std::pair<float, float>> out;
    while (out.size() < n) {
      if (!changed.wait_for(hold, std::chrono::seconds(30),
                            [&] { return stream.size() / 2 > played; })) {
        ADD_FAILURE() << "the engine wrote " << out.size() << " of " << n << " frames";
        break;
      }
      for (; out.size() < n && played < stream.size() / 2; ++played) {
        out.emplace_back(stream[2 * played], stream[2 * played + 1]);
      }
      changed.notify_all();
    }
    out.resize(n);
    return out;
  }
};

// Waits for a condition that the engine's thread brings about; false after 30 s.
template <class F>
bool eventually(F f) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct EngineTest : ::testing::Test {
  fake_tracks tracks;
  hand_output out;
  std::vector<std::pair<uint64_t, std::string>> order;
  void add(uint64_t id, fake_tracks::recipe s) {
    std::string path = "t" + std::to_string(id);
    tracks.recipes[path] = s;
    order.emplace_back(id, path);
  }
};

TEST_F(EngineTest, TracksFollowWithoutAGapAndABrokenOneIsSkipped) {
  add(1, {1, 3});
  add(2, {2, 0, true});
  add(3, {3, 2});
  playback_engine engine(tracks, out);
  engine.set_order(order);
  engine.play(1);
  auto frames = out.play(250);
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool first = i < 150;
    ASSERT_EQ(frames[i].first, first ? 1.0f : 3.0f) << "frame " << i;
    ASSERT_EQ(frames[i].second, float(first ? i : i - 150)) << "frame " << i;
  }
  // The next track was opened and primed while the first one played.
  ASSERT_TRUE(eventually([&] { return engine.state() == playback_state::stopped; }));
  std::vector<std::string> expected = {"open t1", "open t2", "open t3", "prime t3"};
  EXPECT_EQ(tracks.log, expected);
  auto events = engine.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].what, playback_event::failed);
  EXPECT_EQ(events[0].id, 2u);
  EXPECT_EQ(events[0].message, "Not a GSF file");
  EXPECT_EQ(events[1].what, playback_event::finished);
  EXPECT_FALSE(engine.position());
}

TEST_F(EngineTest, HandOverFollowsThePlaylistAsItIsWhenATrackEnds) {
  add(1, {1, 4});  // longer than the output holds: still being decoded when the order changes
  add(2, {2, 2});
  add(3, {3, 2});
  playback_engine engine(tracks, out);
  engine.set_order(order);
  engine.play(1);
  out.play(10);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(tracks.lock);
    return tracks.log.size() == 3;  // open t1, open t2, prime t2
  }));
  // Track 2 moved away from after track 1 after it was opened ahead: track 3 follows.
  engine.set_order({order[0], order[2], order[1]});
  auto frames = out.play(390);
  EXPECT_EQ(frames[189].first, 1.0f);
  EXPECT_EQ(frames[190].first, 3.0f);
  EXPECT_EQ(frames[289].first, 3.0f);
  EXPECT_EQ(frames[290].first, 2.0f);
}

TEST_F(EngineTest, LevelsAreThoseOfTheBlockBeingHeard) {
  add(1, {1, SIZE_MAX});
  playback_engine engine(tracks, out);
  engine.set_order(order);
  engine.play(1);
  // Halfway into blocks 0, 1, 2 and 7: the output holds more than two blocks ahead.
  size_t played = 0;
  for (size_t k : {0, 1, 2, 7}) {
    out.play(k * fake_tracks::block + fake_tracks::block / 2 - played);
    played = k * fake_tracks::block + fake_tracks::block / 2;
    std::array<float, 6> expected{};
    expected[k % 6] = 0.1f;
    EXPECT_EQ(engine.levels(), expected) << "block " << k;
  }
  engine.stop();
  EXPECT_TRUE(eventually([&] { return engine.levels() == std::array<float, 6>{}; }));
}

TEST_F(EngineTest, TransportCommands) {
  add(1, {1, SIZE_MAX});
  add(2, {2, SIZE_MAX});
  playback_engine engine(tracks, out);
  engine.set_order(order);
  EXPECT_EQ(engine.state(), playback_state::stopped);
  engine.play(1);
  out.play(100);
  ASSERT_TRUE(eventually([&] { return engine.position() && engine.position()->second == 1.0; }));
  EXPECT_EQ(engine.state(), playback_state::playing);

  engine.pause();
  EXPECT_EQ(engine.state(), playback_state::paused);
  EXPECT_TRUE(out.paused);
  engine.resume();
  EXPECT_FALSE(out.paused);

  // Seeking: the frames heard next are from there.
  // Seeking: the frames heard next are from there; until then the position is where it goes.
  engine.seek(7.5);
  EXPECT_EQ(engine.position()->second, 7.5);
  EXPECT_TRUE(eventually([&] { return out.next_is(1, 750); }));

  engine.next();
  ASSERT_TRUE(eventually([&] { return out.next_is(2, 0); }));
  EXPECT_EQ(engine.position()->first, 2u);
  out.play(400);
  // Later than 3 s into a track: back to its start; early: the track before.
  engine.previous();
  ASSERT_TRUE(eventually([&] { return engine.position()->second == 0.0; }));
  EXPECT_EQ(engine.position()->first, 2u);
  engine.previous();
  ASSERT_TRUE(eventually([&] { return engine.position()->first == 1; }));

  engine.set_channel_mask(0x05);
  out.play(200);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(tracks.lock);
    return tracks.last_mask == 0x05;
  }));

  // Next on the last track: stopped. Play starts again wherever asked.
  engine.next();
  ASSERT_TRUE(eventually([&] { return engine.position()->first == 2; }));
  engine.next();
  ASSERT_TRUE(eventually([&] { return engine.state() == playback_state::stopped; }));
  EXPECT_FALSE(engine.position());
  engine.play(2, 4.0);
  ASSERT_TRUE(eventually([&] { return out.next_is(2, 400); }));
  EXPECT_EQ(engine.position()->first, 2u);
  engine.stop();
  ASSERT_TRUE(eventually([&] { return engine.state() == playback_state::stopped; }));
}

TEST(Mpris, PropertiesFromPlaybackAndPlaylist) {
  TempDir dir;
  playlist l = make_list();
  touch(dir / "b.minigsf");
  touch(dir / "my c.minigsf");
  l.add({(dir / "b.minigsf").string(), (dir / "my c.minigsf").string()});
  mpris_properties none =
      mpris_properties_for(playback_state::stopped, l, std::nullopt, false, 1.0);
  EXPECT_EQ(none.playback_status, "Stopped");
  EXPECT_EQ(none.track_id, "/org/mpris/MediaPlayer2/TrackList/NoTrack");
  EXPECT_TRUE(none.can_play);
  EXPECT_FALSE(none.can_pause);

  mpris_properties p = mpris_properties_for(playback_state::playing, l, l[0].id, false, 0.5);
  EXPECT_EQ(p.playback_status, "Playing");
  EXPECT_EQ(p.track_id, mpris_track_path(l[0].id));
  EXPECT_EQ(p.title, "Bee");
  EXPECT_EQ(p.album, "Game");
  EXPECT_EQ(p.artist, "Artist");
  EXPECT_EQ(p.track_number, 2);
  EXPECT_EQ(p.length_us, 61500000);
  EXPECT_EQ(p.url, "file://" + (dir / "b.minigsf").string());
  EXPECT_TRUE(p.can_go_next);
  EXPECT_FALSE(p.can_go_previous);
  EXPECT_TRUE(p.can_seek);

  // An unknown title is the file's name; endless play has no length.
  mpris_properties q = mpris_properties_for(playback_state::paused, l, l[1].id, true, 0.5);
  EXPECT_EQ(q.playback_status, "Paused");
  EXPECT_EQ(q.title, "my c");
  EXPECT_EQ(q.url, "file://" + (dir / "my%20c.minigsf").string());
  EXPECT_EQ(q.length_us, 0);
  EXPECT_EQ(q.track_number, 0);
  EXPECT_EQ(mpris_changed(p, q),
            (std::vector<std::string>{"PlaybackStatus", "Metadata", "CanGoNext", "CanGoPrevious"}));
  EXPECT_TRUE(mpris_changed(q, q).empty());
  mpris_properties louder = q;
  louder.volume = 1;
  EXPECT_EQ(mpris_changed(q, louder), std::vector<std::string>{"Volume"});
}

TEST(Mpris, TrackPathsSeekAndSetPosition) {
  EXPECT_EQ(mpris_track_from_path(mpris_track_path(42)), 42u);
  for (const char* bad : {"/org/rivelant/track/", "/org/rivelant/track/4x", "/other/4",
                          "/org/rivelant/track/99999999999999999999999"}) {
    EXPECT_FALSE(mpris_track_from_path(bad)) << bad;
  }
  struct seek_case {
    double position;
    int64_t offset_us;
    double length;
    std::optional<double> target;
  } seeks[] = {
      {10, 5'000'000, 60, 15.0},           // forward
      {10, -20'000'000, 60, 0.0},          // before the start: the start
      {10, 50'000'000, 60, std::nullopt},  // to the end or past it: the next track
      {10, 500'000'000, 0, 510.0},         // a track without end
  };
  for (const auto& c : seeks) {
    EXPECT_EQ(mpris_seek_target(c.position, c.offset_us, c.length), c.target) << c.offset_us;
  }
  const std::string path = mpris_track_path(7);
  EXPECT_EQ(mpris_set_position(7, path, 2'500'000, 60), 2.5);
  EXPECT_EQ(mpris_set_position(7, path, 60'000'000, 60), 60.0);
  EXPECT_FALSE(mpris_set_position(7, path, 61'000'000, 60));
  EXPECT_FALSE(mpris_set_position(7, path, -1, 60));
  EXPECT_FALSE(mpris_set_position(8, path, 1'000'000, 60)) << "another track: ignored";
}

}  // namespace
