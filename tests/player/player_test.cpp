// End to end: the rivelant executable loading the decoder module, on packed files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/psf_builder.h"
#include "tests/support/shell.h"

namespace {

using testing_support::quote;
using testing_support::slurp;
namespace fs = std::filesystem;
using Result = testing_support::CommandResult;

using nlohmann::json;
using testing_support::PsfFile;
using testing_support::TempDir;
using Tags = std::vector<std::pair<std::string, std::string>>;

// Runs the built executable through the shell on small files written into a temporary directory,
// and checks exit status, standard output and standard error. A test packs its inputs, runs a
// command on them, and compares the captured text or the parsed JSON with what the tags and
// settings should give. Google Test builds a new fixture for each test, but runs within one test
// share the configuration directory, so settings written or converted by one run are seen by the
// next. The captured output is shared in the same way: each run overwrites the files of the one
// before.
class Player : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay declared after dir, which its initialiser uses. It only names a path; a test that
  // wants stored settings creates the directory itself.
  std::filesystem::path config = dir / "config";

  // Runs rivelant with a private configuration directory; `env` is prefixed to the command.
  Result run(const std::vector<std::string>& args, const std::string& env = "") {
    // The two variables are removed first, so that the caller's own environment cannot change a
    // result. `env` comes after the removal and can set them again for one run. It goes into the
    // command unquoted, so a caller has to quote any value that needs it.
    std::string cmd = "env -u RIVELANT_MODULE -u RIVELANT_CODE_PAGE XDG_CONFIG_HOME=" +
                      quote(config.string()) + " " + env + " " +
                      quote(std::string(RIVELANT_BIN_DIR) + "/rivelant");
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " >" + quote((dir / "stdout").string()) + " 2>" + quote((dir / "stderr").string());
    Result r;
    int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code. Anything but a normal exit becomes -1,
    // which no test expects, so a crash cannot pass for an ordinary failure with status 1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "stdout");
    r.err = slurp(dir / "stderr");
    return r;
  }

  // Tags are a list of pairs rather than a map, so they are handed to the writer in the order
  // given; the album test relies on that. The version byte decides whether the module accepts the
  // file: with 0x01 it answers "Not a GSF file". The returned path serves both as an argument and
  // as the text expected in the output.
  std::string pack(const std::string& name, Tags tags, uint8_t version = 0x22) {
    PsfFile f;
    f.version = version;
    f.program = testing_support::gsfProgram(0x08000000, 0x08000000, {0xFE, 0xFF, 0xFF, 0xEA});
    f.tags = std::move(tags);
    return testing_support::writePsf(dir / name, f).string();
  }

  json info_json(const std::vector<std::string>& files, int expected_status,
                 const std::string& env = "") {
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    Result r = run(args, env);
    // EXPECT rather than ASSERT, because ASSERT macros only work in functions that return void.
    EXPECT_EQ(r.status, expected_status) << r.err;
    try {
      return json::parse(r.out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not JSON: " << r.out;
      // With an empty array the test goes on after the failure: indexing the returned value with
      // [0] adds a null element, so later comparisons fail instead of reading out of bounds.
      return json::array();
    }
  }
};

TEST_F(Player, InfoJsonReportsLengthTagsAndTechnicalFields) {
  std::vector<std::string> files = {
      pack("timed.gsf", {{"length", "1:00"}, {"fade", "5"}, {"title", "T"}}),
      pack("untimed.gsf", {{"title", "U"}}),
      pack("fade-only.gsf", {{"fade", "5"}}),
      pack("tags.minigsf", {{"game", "G"}, {"album", "A"}, {"year", "1999"}, {"ARTIST", "A; B"},
                            {"_lib", "missing.gsflib"}, {"length", "2:00"}}),
      pack("cp1252.gsf", {{"title", "Caf\xE9"}}),
      pack("utf8.gsf", {{"title", "Caf\xC3\xA9"}, {"utf8", "1"}}),
  };
  json all = info_json(files, 0);
  // Stops here on a wrong count, since the checks below index by position in `files`.
  ASSERT_EQ(all.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(all[i]["path"], files[i]);

  // Length and fade apart, as tagged; the duration is what the track plays for.
  EXPECT_EQ(all[0]["length_seconds"], 60.0);
  EXPECT_EQ(all[0]["length"], "1:00");
  EXPECT_EQ(all[0]["fade_seconds"], 5.0);
  EXPECT_EQ(all[0]["fade"], "5");
  EXPECT_EQ(all[0]["times_from"], "tags");
  EXPECT_EQ(all[0]["duration_seconds"], 65.0);
  // The technical fields carry the same times as strings in milliseconds: 1:00 is 60 * 1000 =
  // 60000, and a fade of 5 is 5000.
  EXPECT_EQ(all[0]["info"]["gsf_length"], "60000");
  EXPECT_EQ(all[0]["info"]["gsf_fade"], "5000");
  EXPECT_EQ(all[0]["info"]["samplerate"], "44100");
  EXPECT_EQ(all[0]["info"]["channels"], "2");
  EXPECT_EQ(all[0]["meta"]["title"], json::array({"T"}));
  // Without a length tag (a fade tag alone counts for nothing) the settings' defaults.
  for (int i : {1, 2}) {
    EXPECT_EQ(all[i]["length_seconds"], 170.0);
    // The second of these files has a fade tag of 5, so 10 here shows that the tag was passed
    // over. The duration is then 170 + 10 = 180.
    EXPECT_EQ(all[i]["fade_seconds"], 10.0);
    EXPECT_EQ(all[i]["times_from"], "settings");
    EXPECT_EQ(all[i]["duration_seconds"], 180.0);
  }

  const json& tags = all[3];
  // Both game and album end up under album, in the order of the tags. A year becomes date, a value
  // is split at "; ", and the case of a tag name is kept.
  EXPECT_EQ(tags["meta"]["album"], json::array({"G", "A"}));
  EXPECT_EQ(tags["meta"]["date"], json::array({"1999"}));
  EXPECT_FALSE(tags["meta"].contains("year"));
  EXPECT_EQ(tags["meta"]["ARTIST"], json::array({"A", "B"}));
  // The library named here was never written, and the run still ended with status 0: info does not
  // need it to report the tags.
  EXPECT_EQ(tags["info"]["_lib"], "missing.gsflib");
  EXPECT_EQ(tags["length_seconds"], 120.0);
  // A length tag without a fade tag means no fade at all; the default of 10 s applies only when
  // the length is missing too.
  EXPECT_EQ(tags["fade_seconds"], 0.0);

  // The same title from two encodings: the single byte E9 read as Windows-1252, and C3 A9 read as
  // UTF-8 because of the utf8 tag. A bare E9 passed through would not even parse, as JSON has to
  // be valid UTF-8.
  EXPECT_EQ(all[4]["meta"]["title"], json::array({"Café"}));
  EXPECT_EQ(all[5]["meta"]["title"], json::array({"Café"}));
}

TEST_F(Player, InfoGivesGainsAndPeaksToTheDigitsOfTheirTags) {
  std::string file = pack("rg.gsf", {{"length", "1"},
                                     {"replaygain_track_gain", "-6.53 dB"},
                                     {"replaygain_track_peak", "0.980000"},
                                     {"replaygain_album_gain", "+1.10 dB"},
                                     {"replaygain_album_peak", "0.123457"}});
  const json gains = info_json({file}, 0)[0]["replaygain"];
  // Compares the printed text, not the numbers, to catch stray digits: -6.53 widened from float to
  // double would print as -6.5300002 and more. The keys come out sorted because the JSON library
  // keeps objects in key order.
  EXPECT_EQ(gains.dump(), "{\"album_gain\":1.1,\"album_peak\":0.123457,\"track_gain\":-6.53,"
                          "\"track_peak\":0.98}");
}

TEST_F(Player, FailuresGiveTheComponentsMessageAndStatusOne) {
  std::string good = pack("good.gsf", {{"length", "1"}});
  std::string psx = pack("other.gsf", {{"title", "x"}}, 0x01);
  testing_support::writeBytes(dir / "junk.gsf", {'n', 'o', 't', ' ', 'p', 's', 'f'});
  // One failing file makes the status 1 but does not stop the others; every file keeps its place
  // in the array.
  json all = info_json({good, psx, (dir / "junk.gsf").string()}, 1);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["length_seconds"], 1.0);
  // Comparing the whole object shows that a failed entry holds the path and the error and nothing
  // else.
  EXPECT_EQ(all[1], json({{"path", psx}, {"error", "Not a GSF file"}}));
  EXPECT_EQ(all[2]["error"], "Not a GSF file");

  Result text = run({"info", good, psx});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find(good), std::string::npos);
  EXPECT_EQ(text.out.find(psx), std::string::npos);
  EXPECT_NE(text.err.find(psx + ": Not a GSF file"), std::string::npos) << text.err;
}

TEST_F(Player, InfoTextShowsLengthFadeRateChannelsAndFields) {
  std::string timed = pack("t.gsf", {{"length", "1:00"}, {"fade", "5"}, {"artist", "A; B"},
                                     {"_lib", "lib.gsflib"}, {"_foo", "1"}});
  std::string untimed = pack("u.gsf", {{"title", "U"}});
  Result r = run({"info", timed, untimed});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected_start = timed +
                                     "\n"
                                     "  length: 1:00 (60 s)\n"
                                     "  fade: 5 (5 s)\n"
                                     "  duration: 1:05 (65 s)\n"
                                     "  sample rate: 44100 Hz\n"
                                     "  channels: 2\n"
                                     "  metadata:\n"
                                     "    artist = A\n"
                                     "    artist = B\n"
                                     "  technical:\n"
                                     "    gsf_length = 60000\n"
                                     "    gsf_fade = 5000\n"
                                     "    _lib = lib.gsflib\n";
  // Only the start is compared, exactly and in order, because the second file's block follows.
  // That block is looked for separately, with the blank line that divides the two.
  EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start) << r.out;
  EXPECT_NE(r.out.find("\n\n" + untimed +
                       "\n  length: 2:50 (170 s), the default\n  fade: 10 (10 s), the default\n"
                       "  duration: 3:00 (180 s)\n"),
            std::string::npos)
      << r.out;
  // The unknown tag gives a message on standard error only; the status above is still 0.
  EXPECT_NE(r.err.find("Unsupported tag found: _foo, required to play file."), std::string::npos);
}

// Appends one record of the binary settings file: the GUID, the data size as four bytes with the
// lowest first, then the data. Three bytes of data give the size 03 00 00 00. The GUID's length is
// not checked, so callers must pass exactly 16 bytes.
void put_record(std::vector<uint8_t>& out, std::vector<uint8_t> guid, std::vector<uint8_t> data) {
  out.insert(out.end(), guid.begin(), guid.end());
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
}

TEST_F(Player, StoredSettingsAreHandedToTheModule) {
  // Spelled out as the bytes that stand in the file, so a change to the identity of either setting
  // makes this test fail.
  const std::vector<uint8_t> default_length = {0x89, 0x22, 0x2e, 0x49, 0x4e, 0x28, 0x71, 0x45,
                                               0xb1, 0x3c, 0x71, 0x74, 0xf1, 0x18, 0xb8, 0x40};
  const std::vector<uint8_t> default_fade = {0x14, 0x31, 0x57, 0x0e, 0x5e, 0xa3, 0xa6, 0x45,
                                             0x88, 0xaf, 0x9d, 0x71, 0x54, 0x51, 0x0f, 0x36};
  std::string file = pack("u.gsf", {{"title", "U"}});
  const fs::path folder = config / "rivelant";
  fs::create_directories(folder);

  // The earlier binary file: 60000 ms + 2000 ms (0x60EA = 60000, 0x07D0 = 2000), plus a
  // record nobody knows. It is read once and becomes the text file.
  std::vector<uint8_t> records;
  put_record(records, std::vector<uint8_t>(16, 0xAB), {1, 2, 3});
  put_record(records, default_length, {0x60, 0xEA, 0, 0});
  put_record(records, default_fade, {0xD0, 0x07, 0, 0});
  testing_support::writeBytes(folder / "tolvane.cfg", records);
  json stored = info_json({file}, 0)[0];
  EXPECT_EQ(stored["length_seconds"], 60.0);
  EXPECT_EQ(stored["fade_seconds"], 2.0);
  EXPECT_FALSE(fs::exists(folder / "tolvane.cfg"));
  EXPECT_EQ(slurp(folder / "tolvane.cfg.old"), std::string(records.begin(), records.end()));
  const std::string text = slurp(folder / "settings.conf");
  EXPECT_NE(text.find("\ndefault_length=1:00\ndefault_fade=2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nrecord.abababababababababababababababab=010203\n"), std::string::npos)
      << text;
  // The binary file has been moved away by now, so this value can only come from the text file.
  EXPECT_EQ(info_json({file}, 0)[0]["length_seconds"], 60.0);

  // By hand: blanks and comments are fine; a line that cannot be taken is named and leaves
  // that setting at its default.
  testing_support::writeBytes(folder / "settings.conf", [] {
    const std::string t =
        "# mine\n  default_fade = 3.5 \n\ndefault_length=soon\nvolume=3\nsilence_seconds=301\n";
    return std::vector<uint8_t>(t.begin(), t.end());
  }());
  // Calls run directly because the warnings on standard error are needed along with the JSON.
  Result r = run({"info", "--json", file});
  ASSERT_EQ(r.status, 0) << r.err;
  stored = json::parse(r.out)[0];
  EXPECT_EQ(stored["length_seconds"], 170.0);
  EXPECT_EQ(stored["fade_seconds"], 3.5);
  const std::string where = "rivelant: warning: " + (folder / "settings.conf").string() + ":";
  EXPECT_NE(r.err.find(where + "4: default_length: not a play time ([[h:]m:]s[.fff]): \"soon\""),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(where + "5: no setting named \"volume\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(where + "6: silence_seconds: not a whole number of seconds from 1 to 300"),
            std::string::npos)
      << r.err;

  // In the binary file, a value of the wrong size keeps the default; so does a record cut
  // short.
  fs::remove(folder / "settings.conf");
  // With the text file removed, the binary file is read again.
  records.clear();
  put_record(records, default_length, {0x60, 0xEA, 0});
  put_record(records, default_fade, {0xD0, 0x07, 0, 0, 0});
  put_record(records, default_length, {0x60, 0xEA, 0, 0});
  // Takes the last data byte of the third record, whose size field still says 4 while 3 bytes
  // follow.
  records.pop_back();
  testing_support::writeBytes(folder / "tolvane.cfg", records);
  // The defaults, 170 + 10. Had the cut record been taken, the length would be 60 and the sum 70.
  EXPECT_EQ(info_json({file}, 0)[0]["duration_seconds"], 180.0);
}

TEST_F(Player, ModuleLocationAndCodePageCanBeOverridden) {
  std::string file = pack("c.gsf", {{"title", "\xC1\xC2"}});
  // Windows-1252 by default, another code page by option or environment.
  EXPECT_EQ(info_json({file}, 0)[0]["meta"]["title"][0], "ÁÂ");
  // The expected letters are Cyrillic (U+0421 and U+0422), though they look like Latin C and T;
  // typing them in Latin would break the comparison.
  EXPECT_EQ(info_json({file}, 0, "RIVELANT_CODE_PAGE=ISO-8859-5")[0]["meta"]["title"][0], "СТ");
  Result cp = run({"--code-page", "ISO-8859-5", "info", "--json", file});
  EXPECT_EQ(json::parse(cp.out)[0]["meta"]["title"][0], "СТ");
  Result bad_cp = run({"--code-page", "NO-SUCH-PAGE", "info", file});
  EXPECT_EQ(bad_cp.status, 1);
  EXPECT_NE(bad_cp.err.find("unknown code page"), std::string::npos);

  Result missing = run({"--module", (dir / "none.so").string(), "info", file});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot load module"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");

  // A library that loads but has no entry point is not a component module.
  Result no_entry =
      run({"--module", std::string(RIVELANT_BIN_DIR) + "/tolvane_gtk.so", "info", file});
  EXPECT_EQ(no_entry.status, 1);
  EXPECT_NE(no_entry.err.find("is not a component module"), std::string::npos) << no_entry.err;
  EXPECT_EQ(no_entry.out, "");

  // A copy under another name loads, and its installation check complains.
  std::filesystem::copy_file(std::string(RIVELANT_BIN_DIR) + "/tolvane.so", dir / "renamed.so");
  std::string env = "RIVELANT_MODULE=" + quote((dir / "renamed.so").string());
  Result renamed = run({"info", file}, env);
  EXPECT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_NE(renamed.err.find("not installed under its expected name"), std::string::npos);
  // The option wins over the environment.
  Result both = run({"--module", (dir / "none.so").string(), "info", file}, env);
  // The environment still names a copy that loads, so status 1 shows that the option's path was
  // the one tried.
  EXPECT_EQ(both.status, 1);

  // Without overrides nothing is printed, so the complaint above came from the changed file name.
  EXPECT_EQ(run({"info", file}).err, "");
}

// Files made by the project's packer, as the demo material is.
TEST_F(Player, InfoOnPackerOutput) {
  const std::string mkgsf = std::string(RIVELANT_BIN_DIR) + "/mkgsf";
  if (!std::filesystem::exists(mkgsf)) GTEST_SKIP() << "packer not built";
  testing_support::writeBytes(dir / "prog.bin", {0xFE, 0xFF, 0xFF, 0xEA});
  // Packs prog.bin with the given options and returns the output path. A failed run is recorded
  // with EXPECT, since ASSERT cannot be used in a lambda that returns a value.
  auto pack_with = [&](const std::string& out, const std::vector<std::string>& args) {
    std::string cmd = quote(mkgsf) + " -o " + quote((dir / out).string());
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " " + quote((dir / "prog.bin").string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return (dir / out).string();
  };
  std::string mini = pack_with(
      "song.minigsf", {"--entry", "0x08000000", "--load", "0x08000000", "--tag", "game=G",
                       "--tag", "album=A", "--tag", "year=2004", "--tag", "ARTIST=A; B", "--tag",
                       "length=1:00", "--tag", "fade=5", "--lib", "missing.gsflib"});
  std::string psx = pack_with("psx.gsf", {"--entry", "0x08000000", "--load", "0x08000000",
                                          "--version", "1", "--tag", "title=x"});
  // Status 1 comes from the second file, packed as version 1; the first is still reported in full.
  json all = info_json({mini, psx}, 1);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["length_seconds"], 60.0);
  EXPECT_EQ(all[0]["fade_seconds"], 5.0);
  EXPECT_EQ(all[0]["meta"]["album"], json::array({"G", "A"}));
  EXPECT_EQ(all[0]["meta"]["date"], json::array({"2004"}));
  EXPECT_EQ(all[0]["meta"]["ARTIST"], json::array({"A", "B"}));
  EXPECT_EQ(all[0]["info"]["gsf_length"], "60000");
  EXPECT_EQ(all[0]["info"]["gsf_fade"], "5000");
  EXPECT_EQ(all[0]["info"]["_lib"], "missing.gsflib");
  EXPECT_EQ(all[1]["error"], "Not a GSF file");
}

TEST_F(Player, CommandLineErrors) {
  EXPECT_EQ(run({}).status, 1);
  EXPECT_EQ(run({"info"}).status, 1);
  // In the second case the option and its value must be consumed before the command is looked at,
  // or "--code-page" would be named as the unknown command.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"nonsense"}, {"--code-page", "UTF-8", "nonsense", "x.gsf"}}) {
    Result unknown = run(args);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("unknown command: nonsense"), std::string::npos) << unknown.err;
  }
  Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("info"), std::string::npos);
  Result unsupported = run({"info", "--json", (dir / "x.mp3").string()});
  EXPECT_EQ(unsupported.status, 1);
  // The file does not exist, and that is what gets reported, not its extension. The JSON is still
  // complete although the run fails.
  EXPECT_EQ(json::parse(unsupported.out)[0]["error"], "not found");
}

TEST_F(Player, OutputThatCannotBeWrittenIsAFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string good = pack("good.gsf", {{"length", "1"}});
  // Text, JSON and help output are each tried, as every one of them has to notice the failure.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", good},
                                              std::vector<std::string>{"info", "--json", good},
                                              std::vector<std::string>{"--help"}}) {
    // Builds its own command because run sends standard output to a file. Opening /dev/full
    // succeeds and writing to it fails for lack of space; output this short may sit in a buffer
    // until it is flushed, so the error may not show before then.
    std::string cmd = "env XDG_CONFIG_HOME=" + quote(config.string()) + " " +
                      quote(std::string(RIVELANT_BIN_DIR) + "/rivelant");
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " >/dev/full 2>" + quote((dir / "stderr").string());
    int raw = std::system(cmd.c_str());
    // The exit code on the next line means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(raw)) << cmd;
    EXPECT_EQ(WEXITSTATUS(raw), 1) << cmd;
    EXPECT_NE(slurp(dir / "stderr").find("error writing output"), std::string::npos) << cmd;
  }
}

}  // namespace
