// End to end: rivelant detect and tag --auto-length on programs whose loop is known from
// their frame counts (tests/programs/loop_*.c) and on the demo album, whose song compiler
// writes each song's loop beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "psf/psf.h"
#include "tests/support/machine.h"
#include "tests/support/psf_builder.h"
#include "tests/support/shell.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PsfFile;
using testing_support::quote;
using testing_support::slurp;
using testing_support::TempDir;

// A video frame in track seconds: 280896 cycles of the 16.78 MHz clock, at the 44032 frames
// a second the console makes, handed out as 44100 a second.
constexpr double frame_seconds = 280896.0 / 16777216.0 * 44032.0 / 44100.0;

// The loop length may be off by 5 ms or 0.05 %, whichever is larger; the start may lie up to
// 0.25 s after the truth.
double length_tolerance(double length) { return std::max(0.005, 0.0005 * length); }

class Detect : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::programsAvailable()) GTEST_SKIP() << "test programs not built";
  }

  using Result = testing_support::CommandResult;
  Result run(const std::vector<std::string>& args, const std::string& env = "") {
    return testing_support::runRivelant(dir.path(), args, env);
  }

  // A copy of a built test program, so that tagging it changes nothing in the build.
  std::string program(const std::string& name,
                      std::vector<std::pair<std::string, std::string>> tags = {}) {
    PsfFile f;
    f.program =
        testing_support::gsfProgram(0x08000000, 0x08000000, testing_support::readProgram(name));
    f.tags = std::move(tags);
    return testing_support::writePsf(dir / (name + ".gsf"), f).string();
  }

  std::string tag_value(const std::string& path, const std::string& name) {
    const std::string text = slurp(path);
    const size_t at = text.find("\n" + name + "=");
    const size_t tag = text.find("[TAG]");
    size_t from = at != std::string::npos ? at + 1 : std::string::npos;
    if (tag != std::string::npos && text.compare(tag + 5, name.size() + 1, name + "=") == 0) {
      from = tag + 5;
    }
    if (from == std::string::npos) return "";
    const size_t value = from + name.size() + 1;
    return text.substr(value, text.find('\n', value) - value);
  }

  TempDir dir;
};

TEST_F(Detect, ProgramsOfKnownLoopsEndsAndNoRepeat) {
  struct Case {
    const char* name;
    const char* ending;
    double start;         // loop: its start, end: the end (seconds)
    double length;        // loop: one pass
    double length_slack;  // beyond the target, for tone channels whose clocks run on freely
  } cases[] = {
      // Four notes after an intro.
      {"loop_notes", "loop", 60 * frame_seconds, 96 * frame_seconds, 0},
      // A A B: the smallest lag that holds across a whole pass is A A B, not A.
      {"loop_aab", "loop", 30 * frame_seconds, 360 * frame_seconds, 0.0002},
      // The intro's echo rings on into the first pass, so that it differs from the later ones.
      {"loop_tail", "loop", 80 * frame_seconds, 180 * frame_seconds, 0},
      // About a second.
      {"loop_short", "loop", 0, 60 * frame_seconds, 0.004},
      // Several minutes (3:20.6), each part of a pass unlike the others.
      {"loop_long", "loop", 120 * frame_seconds, 12000 * frame_seconds, 0},
      // Four notes, then the sound goes off: the end is where the output settles within the
      // silence test's +-8 (the output's filter takes a few ms after the switch-off).
      {"loop_jingle", "end", 120 * frame_seconds, 0, 0},
      // Nothing but zeros: an end at 0.
      {"loop_silent", "end", 0, 0, 0},
      // Notes from a long-period random generator: no repeat within the limit.
      {"loop_random", "none", 0, 0, 0},
  };
  std::vector<std::string> args = {"detect", "--json", "--max-time", "12:00"};
  for (const Case& c : cases) args.push_back(program(c.name));
  const Result r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json all = nlohmann::json::parse(r.out);
  ASSERT_EQ(all.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const nlohmann::json& t = all[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t["path"], args[4 + i]);
    ASSERT_EQ(t["ending"], c.ending) << t.dump();
    EXPECT_GE(t["confidence"].get<double>(), 0.0);
    EXPECT_LE(t["confidence"].get<double>(), 1.0);
    if (std::string(c.ending) == "loop") {
      const double start = t["loop_start"], length = t["loop_length"];
      EXPECT_LE(start, c.start + 0.25);
      EXPECT_GE(start, c.start - 0.1);
      EXPECT_NEAR(length, c.length, length_tolerance(c.length) + c.length_slack);
      EXPECT_TRUE(t["end"].is_null());
      EXPECT_NEAR(t["suggested_length"].get<double>(), start + 2 * length, 0.002);
      EXPECT_EQ(t["suggested_fade"], 10);
      EXPECT_GE(t["confidence"].get<double>(), 0.5);
    } else if (std::string(c.ending) == "end") {
      EXPECT_GE(t["end"].get<double>(), c.start);
      EXPECT_LE(t["end"].get<double>(), c.start + 0.1);
      EXPECT_TRUE(t["loop_start"].is_null() && t["loop_length"].is_null());
      EXPECT_EQ(t["suggested_length"], t["end"]);
      EXPECT_EQ(t["suggested_fade"], 0);
    } else {
      EXPECT_TRUE(t["loop_start"].is_null() && t["end"].is_null());
      EXPECT_TRUE(t["suggested_length"].is_null() && t["suggested_fade"].is_null());
    }
  }
}

TEST_F(Detect, LinesAndErrorsPerTrack) {
  const std::string notes = program("loop_notes");
  const std::string jingle = program("loop_jingle");
  // A track whose library is missing: its error, named with its path; the others go on.
  PsfFile orphan;
  orphan.tags = {{"_lib", "missing.gsflib"}};
  const std::string lonely = testing_support::writePsf(dir / "lonely.minigsf", orphan).string();
  Result r = run({"detect", notes, lonely, jingle});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("rivelant: " + lonely + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(notes + "  loops: starts 0:00.9"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", one pass 0:01.6"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", fade 10\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(jingle + "  ends at 0:02.0"), std::string::npos) << r.out;

  // A limit below what a loop needs: no repeat found, and the line says within what.
  r = run({"detect", "--max-time", "0:03", notes});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, notes + "  no repeat in 0:03.000\n");
  for (const char* bad : {"soon", "0", "1:00:01"}) {
    r = run({"detect", "--max-time", bad, notes});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("--max-time"), std::string::npos) << r.err;
  }
}

TEST_F(Detect, AutoLengthWritesLoopStartPlusPassesAndFade) {
  const std::string notes = program("loop_notes");
  const std::string jingle = program("loop_jingle");
  const std::string silent = program("loop_silent");
  const std::string tagged = program("loop_short", {{"length", "1:00"}, {"fade", "5"}});
  const std::string notes_before = slurp(notes), tagged_before = slurp(tagged);

  // A dry run writes nothing.
  Result r = run({"tag", "--auto-length", "--dry-run", notes, tagged});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(notes + "  would write length 0:04."), std::string::npos) << r.out;
  EXPECT_EQ(slurp(notes), notes_before);
  EXPECT_EQ(slurp(tagged), tagged_before);

  // Three passes and a fade of 4.5 s; the tagged track is left alone with --missing-only.
  r = run({"tag", "--auto-length", "--loops", "3", "--fade", "4.5", "--missing-only", notes, jingle,
           tagged});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(slurp(tagged), tagged_before);
  const double start = 60 * frame_seconds, pass = 96 * frame_seconds;
  const double length = psf_parse_time(tag_value(notes, "length").c_str()) / 1000.0;
  EXPECT_NEAR(length, start + 3 * pass, 0.1 + 3 * 0.005) << slurp(notes);
  EXPECT_EQ(psf_parse_time(tag_value(notes, "fade").c_str()), 4500u) << slurp(notes);
  // A track that ends: its end, and no fade.
  const double end = psf_parse_time(tag_value(jingle, "length").c_str()) / 1000.0;
  EXPECT_NEAR(end, 120 * frame_seconds + 0.05, 0.05) << slurp(jingle);
  EXPECT_EQ(tag_value(jingle, "fade"), "");

  // A silent track ends at 0: no length of 0 is written (exit 1), and the file stays.
  const std::string silent_before = slurp(silent);
  r = run({"tag", "--auto-length", silent});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no length of 0"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(silent), silent_before);

  // The options of --auto-length go with it only.
  r = run({"tag", "--loops", "3", "--length", "1:00", notes});
  EXPECT_EQ(r.status, 1);
}

TEST_F(Detect, RenderAndPlayLoopsSetTheLengthForOneRun) {
  const std::string notes = program("loop_notes", {{"length", "0:30"}, {"fade", "1"}});
  const std::string jingle = program("loop_jingle", {{"length", "0:01"}, {"fade", "0"}});
  const std::string notes_before = slurp(notes);
  // Loop start + 3 passes, then the run's fade (--default-fade here): a fifth of a second.
  Result r = run({"render", "--loops", "3", "--default-fade", "0.2", "--silence-stop", "off", "-o",
                  (dir / "out").string(), notes, jingle});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(notes + ": loops from 0:00.9"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(jingle + ": no loop, it ends at 0:02.0"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(notes), notes_before);  // nothing written into the track
  // A WAV's frames: its data chunk's size over four bytes a frame.
  auto wav_frames = [](const fs::path& p) {
    const std::string w = slurp(p);
    const size_t data = w.find("data");
    if (data == std::string::npos) return 0.0;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= uint32_t(uint8_t(w[data + 4 + size_t(i)])) << (8 * i);
    return size / 4.0;
  };
  const double expected = (60 + 3 * 96) * frame_seconds + 0.2;
  // Within what the start (0.1 s early to 0.25 s late) and three passes (5 ms each) may be off.
  const double rendered = wav_frames(dir / "out" / "loop_notes.wav") / 44100;
  EXPECT_GE(rendered, expected - 0.115);
  EXPECT_LE(rendered, expected + 0.265);
  // The jingle keeps its own length of a second.
  EXPECT_NEAR(wav_frames(dir / "out" / "loop_jingle.wav") / 44100, 1.0, 0.01);

  // play the same on the disk driver: the track is announced with its new length.
  const fs::path raw = dir / "device.raw";
  r = run({"play", "--loops", "3", "--default-fade", "0.2", notes},
          "SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE=" + quote(raw.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("playing " + notes + ":  (" + (rendered < 6 ? "0:05" : "0:06") + ")"),
            std::string::npos)
      << r.err;
}

#ifdef ALBUM_DIR
TEST_F(Detect, DemoAlbumLoopsMatchTheSongCompiler) {
  // The shortest track; every track with RIVELANT_LONG_TESTS or RIVELANT_ALBUM_FULL.
  const fs::path album = ALBUM_DIR;
  std::vector<std::string> tracks;
  const bool all = std::getenv("RIVELANT_ALBUM_FULL") != nullptr;
  for (const auto& e : fs::directory_iterator(album)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".minigsf") continue;
#ifndef RIVELANT_LONG_TESTS
    if (!all && name.rfind("05-", 0) != 0) continue;
#endif
    tracks.push_back(e.path().string());
  }
  std::sort(tracks.begin(), tracks.end());
  ASSERT_FALSE(tracks.empty());
  std::vector<std::string> args = {"detect", "--json"};
  args.insert(args.end(), tracks.begin(), tracks.end());
  const Result r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json found = nlohmann::json::parse(r.out);
  ASSERT_EQ(found.size(), tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE(tracks[i]);
    fs::path truth_file = tracks[i];
    truth_file.replace_extension(".loop");
    std::ifstream truth(truth_file);
    double start = -1, length = -1;
    for (std::string line; std::getline(truth, line);) {
      if (line.rfind("loop_start=", 0) == 0) start = std::atof(line.c_str() + 11);
      if (line.rfind("loop_length=", 0) == 0) length = std::atof(line.c_str() + 12);
    }
    ASSERT_GT(length, 0) << truth_file;
    ASSERT_EQ(found[i]["ending"], "loop") << found[i].dump();
    EXPECT_LE(found[i]["loop_start"].get<double>(), start + 0.25);
    EXPECT_NEAR(found[i]["loop_length"].get<double>(), length, length_tolerance(length));
  }
}
#endif

}  // namespace
