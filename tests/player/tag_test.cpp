// End to end: rivelant tag and rivelant config on packed files, read back with rivelant info.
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
using Result = testing_support::CommandResult;

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::PsfFile;
using testing_support::TempDir;
using Tags = std::vector<std::pair<std::string, std::string>>;

// Each test packs small files into its own temporary directory, runs the real program on them
// through the shell, and reads the outcome back from the exit status, the captured output and the
// file bytes. Changed tags are checked by a second process, info --json, so what counts is what
// reached the disk. The runs of one test share its files and its settings directory, so later
// steps build on what earlier ones wrote and their order matters. GoogleTest builds a fresh
// fixture for each test, so nothing carries over between tests.
class Tagging : public ::testing::Test {
 protected:
  TempDir dir;

  // Runs the program to its end and collects status, stdout and stderr. `env` goes into the
  // command unquoted, so it can hold several NAME=value words, while each of `args` is quoted and
  // arrives as one argument, even an empty one.
  Result run(const std::vector<std::string>& args, const std::string& env = "") {
    // The caller's own variables would change the results: XDG_CONFIG_HOME keeps settings inside
    // the test's directory, and without the two display variables a command that needs a window
    // must refuse.
    std::string cmd = "env -u RIVELANT_MODULE -u RIVELANT_CODE_PAGE -u DISPLAY -u WAYLAND_DISPLAY "
                      "XDG_CONFIG_HOME=" + quote((dir / "config").string()) + " " + env + " " +
                      quote(std::string(RIVELANT_BIN_DIR) + "/rivelant");
    for (const auto& a : args) cmd += " " + quote(a);
    // The same two files take the output of each run, so a Result has to hold their text before
    // the next run overwrites them.
    cmd += " >" + quote((dir / "stdout").string()) + " 2>" + quote((dir / "stderr").string());
    Result r;
    int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code; -1 stands for a process that did not
    // exit normally, and so matches no status a test expects.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "stdout");
    r.err = slurp(dir / "stderr");
    return r;
  }

  // Writes a packed file of that name and returns its path. The version byte is a parameter so
  // that a test can make a well-formed file of another kind.
  std::string pack(const std::string& name, Tags tags, uint8_t version = 0x22) {
    PsfFile f;
    f.version = version;
    f.program = testing_support::gsfProgram(0x08000000, 0x08000000, {0xFE, 0xFF, 0xFF, 0xEA});
    f.tags = std::move(tags);
    return testing_support::writePsf(dir / name, f).string();
  }

  // gsf_length and gsf_fade of each file as "length/fade", "-" where absent.
  std::vector<std::string> times(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    Result r = run(args);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failed run with no output, json::parse throws and ends
    // the test.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    for (const auto& t : json::parse(r.out)) {
      auto field = [&](const char* n) {
        return t["info"].contains(n) ? t["info"][n].get<std::string>() : std::string("-");
      };
      // One entry per file, in the order info lists them, which the tests expect to be the
      // argument order.
      out.push_back(field("gsf_length") + "/" + field("gsf_fade"));
    }
    return out;
  }
};

using V = std::vector<std::string>;

// Stereo 16-bit frames in a WAV file: its data chunk's size / 4.
int64_t wav_frames(const fs::path& path) {
  const std::string bytes = slurp(path);
  // The first 12 bytes are the RIFF id, its size and the WAVE id; chunks follow, each with an
  // 8-byte header of id and size. The bound keeps the header reads inside the file.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    auto u32 = [&](size_t i) {
      // The casts through uint8_t matter where char is signed: a byte such as 0xF0 would otherwise
      // extend its sign over the higher bytes.
      return uint32_t(uint8_t(bytes[i])) | uint32_t(uint8_t(bytes[i + 1])) << 8 |
             uint32_t(uint8_t(bytes[i + 2])) << 16 | uint32_t(uint8_t(bytes[i + 3])) << 24;
    };
    if (bytes.compare(at, 4, "data") == 0) return u32(at + 4) / 4;
    at += 8 + u32(at + 4);
  }
  // No data chunk: -1 lies below any frame count a test expects, so the lower bound fails.
  return -1;
}

// The three files start out differently: no times at all, a length without a fade, and a minigsf
// whose library does not exist in the directory, so tagging and info must manage without loading
// it.
TEST_F(Tagging, SetsChangesAndRemovesLengthAndFade) {
  V files = {pack("a.gsf", {{"title", "A"}}), pack("b.gsf", {{"length", "2:00"}}),
             pack("c.minigsf", {{"_lib", "c.gsflib"}})};
  Result r = run({"tag", files[0], files[1], files[2], "--length", "3:00", "--fade", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[3/3] " + files[2] + ": written"), std::string::npos) << r.err;
  EXPECT_EQ(times(files), (V{"180000/5000", "180000/5000", "180000/5000"}));

  // Zero removes a tag instead of storing 0, hence the "-" afterwards. An option left out keeps
  // its tag: 1:02.5 becomes 62500 ms while the 5000 ms fade stays.
  ASSERT_EQ(run({"tag", files[0], "--fade", "0"}).status, 0);
  ASSERT_EQ(run({"tag", files[1], files[2], "--length", "1:02.5"}).status, 0);
  EXPECT_EQ(times(files), (V{"180000/-", "62500/5000", "62500/5000"}));
  // A fade is written only together with a length.
  ASSERT_EQ(run({"tag", files[1], "--length", "0"}).status, 0);
  EXPECT_EQ(times(files), (V{"180000/-", "-/-", "62500/5000"}));
  // A fade asked for where no length stays is refused with the reason, and the others are
  // still written.
  const std::string untouched = slurp(files[1]);
  // files[1] has just lost its length, so both rows end without one, but for different reasons,
  // and the message must name the right one.
  const struct {
    V args;
    const char* says;
  } refused[] = {
      {{"--fade", "3"}, "the track has none (give --length too)"},
      {{"--length", "0", "--fade", "3"}, "--length 0 removes it"},
  };
  for (const auto& c : refused) {
    V args = {"tag", files[1]};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = run(args);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(files[1] + ": nothing written: a fade is kept only together with a "
                                    "length, and " + c.says),
              std::string::npos)
        << r.err;
    // The newline tells a success line from the refusal, which also contains the word "written"
    // but goes on with a colon.
    EXPECT_EQ(r.err.find("written\n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(files[1]), untouched);
  }
  // One refused file makes the exit status 1 although the other is written.
  r = run({"tag", files[1], files[2], "--fade", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(files[2] + ": written"), std::string::npos) << r.err;
  EXPECT_EQ(times(files), (V{"180000/-", "-/-", "62500/3000"}));
  // Back to 5 s, the fade that the last check below expects.
  ASSERT_EQ(run({"tag", files[2], "--fade", "5"}).status, 0);

  // The rest of the tags stay, and info shows the new play length.
  Result info = run({"info", "--json", files[0], files[2]});
  json all = json::parse(info.out);
  EXPECT_EQ(all[0]["meta"]["title"], json::array({"A"}));
  EXPECT_EQ(all[0]["length_seconds"], 180.0);
  EXPECT_EQ(all[1]["info"]["_lib"], "c.gsflib");
  EXPECT_EQ(all[1]["length_seconds"], 62.5);
  EXPECT_EQ(all[1]["fade_seconds"], 5.0);
}

// The tags are rewritten between renders of one file, so each render must follow the newest length
// and fade, not the 5 s it was packed with.
TEST_F(Tagging, RenderPlaysForTheWrittenLength) {
  std::string file = pack("a.gsf", {{"length", "5"}});
  struct Case {
    V options;
    int64_t seconds_times_10;  // length + fade
  } cases[] = {{{"--length", "2", "--fade", "1"}, 30}, {{"--length", "1.5", "--fade", "0"}, 15}};
  for (const auto& c : cases) {
    V args = {"tag", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(run(args).status, 0);
    auto out = dir / "out.wav";
    // With both silence features off, only the tags decide how long the output is. --force is
    // needed because the second case writes over the first one's file.
    Result r = run({"render", file, "--silence-stop", "off", "--no-silence-skip", "--force", "-o",
                    out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The last block may run over by less than a slice of the console (882 frames).
    int64_t expected = c.seconds_times_10 * 4410;
    // Tenths of a second keep the sum whole: 2 s + 1 s is 30, times 4410 gives 132300 frames at
    // 44100 Hz. One frame less is allowed for rounding.
    EXPECT_GE(wav_frames(out), expected - 1) << c.seconds_times_10;
    EXPECT_LT(wav_frames(out), expected + 882) << c.seconds_times_10;
  }
}

TEST_F(Tagging, EachBadFileGetsItsErrorAndTheOthersAreWritten) {
  std::string good = pack("good.gsf", {});
  std::string readonly = pack("ro.gsf", {{"length", "1"}});
  fs::permissions(readonly, fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory(dir / "folder.gsf");
  testing_support::writeBytes(dir / "junk.gsf", {'n', 'o', 't', ' ', 'p', 's', 'f'});
  std::string other = pack("v21.gsf", {{"length", "1"}}, 0x21);
  testing_support::writeBytes(dir / "song.mp3", {1, 2, 3});
  // The files whose bytes must survive; the directory is left out, having no bytes to compare.
  V bad = {readonly, (dir / "junk.gsf").string(), other, (dir / "song.mp3").string()};
  std::vector<std::string> before;
  for (const auto& f : bad) before.push_back(slurp(f));

  // The good file comes last, so it is written only if none of the failures before it stops the
  // run.
  Result r = run({"tag", readonly, (dir / "folder.gsf").string(), (dir / "junk.gsf").string(),
                  other, (dir / "song.mp3").string(), good, "--length", "1:00"});
  EXPECT_EQ(r.status, 1);
  for (const char* line :
       {"folder.gsf: is a directory", "junk.gsf: Not a GSF file", "v21.gsf: Not a GSF file",
        "song.mp3: Not a GSF file", "good.gsf: written"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_TRUE(r.err.find("ro.gsf: Read-only file") != std::string::npos ||
              r.err.find("ro.gsf: Access denied") != std::string::npos)
      << r.err;
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(slurp(bad[i]), before[i]) << bad[i];
  EXPECT_EQ(times({good}), V{"60000/-"});
}

TEST_F(Tagging, NonsenseIsRefusedBeforeAnyFileIsTouched) {
  std::string file = pack("a.gsf", {{"length", "1"}});
  const std::string before = slurp(file);
  // The file itself is valid, so only the options can cause the refusal. 99999:99 is well formed
  // but comes to 6,000,039,000 ms, more than a signed 32-bit count of milliseconds holds.
  struct Case {
    V args;
    const char* message;
  } cases[] = {
      {{"--length", "abc"}, "rivelant: --length: not a play time: \"abc\""},
      {{"--length", "-1"}, "rivelant: --length: not a play time: \"-1\""},
      {{"--fade", "99999:99"}, "rivelant: --fade: not a play time: \"99999:99\""},
      {{"--length", ""}, "rivelant: --length: not a play time: \"\""},
      {{}, "nothing to set: give --length, --fade or --dialog"},
      {{"--dialog", "--length", "1"}, "leave out --length and --fade"},
      {{"--dialog"}, "rivelant: tag --dialog needs a display"},
  };
  for (const auto& c : cases) {
    V args = {"tag", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(slurp(file), before) << c.message;
  }
  Result prefs = run({"prefs"});
  EXPECT_EQ(prefs.status, 1);
  EXPECT_NE(prefs.err.find("rivelant: prefs needs a display"), std::string::npos) << prefs.err;
}

TEST_F(Tagging, ConfigListsShowsAndChangesTheSettings) {
  // No settings file exists yet in the test's directory, so this lists the defaults.
  Result list = run({"config"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "loop_forever=0\ndefault_length=2:50\ndefault_fade=10\nskip_opening_silence=1\n"
            "stop_on_silence=1\nsilence_seconds=5\ninterpolation=1\ndeclick=1\n");
  // The rows build on each other through the stored settings: "kept 3:00" in the second is the
  // value set by the first, and the file checked at the end holds the last accepted value of each
  // setting. Adding or moving a row can change both.
  struct Case {
    const char* assignment;
    int status;
    const char* shown;  // `config NAME` afterwards
    const char* message;
  } cases[] = {
      {"default_length=3:00", 0, "3:00", ""},
      {"default_length=abc", 1, "3:00",
       "rivelant: config: default_length: not a play time ([[h:]m:]s[.fff]): \"abc\" (kept 3:00)"},
      {"default_fade=99999:99", 1, "10", "(kept 10)"},
      {"default_fade=1.5", 0, "1.5", ""},
      {"silence_seconds=0", 1, "5",
       "rivelant: config: silence_seconds: not a whole number of seconds from 1 to 300: \"0\" "
       "(kept 5)"},
      {"silence_seconds=301", 1, "5", "from 1 to 300: \"301\" (kept 5)"},
      {"silence_seconds=300", 0, "300", ""},
      {"silence_seconds=12", 0, "12", ""},
      {"loop_forever=2", 1, "0",
       "rivelant: config: loop_forever: not a switch (1 or 0, on or off, yes or no, true or "
       "false): \"2\" (kept 0)"},
      {"loop_forever=On", 1, "0", "not a switch"},
      {"declick=off", 0, "0", ""},
      {"volume=3", 1, nullptr, "rivelant: config: no setting named \"volume\""},
  };
  for (const auto& c : cases) {
    Result r = run({"config", c.assignment});
    EXPECT_EQ(r.status, c.status) << c.assignment << ": " << r.err;
    // An empty message is found in any text, so for accepted rows this checks nothing; the status
    // and the value read back do.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (!c.shown) continue;
    std::string name = std::string(c.assignment).substr(0, std::string(c.assignment).find('='));
    // A new process reads the value, so it must have been stored; a refused assignment has to show
    // the old one.
    EXPECT_EQ(run({"config", name}).out, std::string(c.shown) + "\n") << c.assignment;
  }
  // Stored as text a person can read and edit.
  const std::string text = slurp(dir / "config" / "rivelant" / "settings.conf");
  // The leading newline requires loop_forever to start a line that is not the file's first. The
  // values are stored in one form: "off" was given for declick, 0 is written.
  EXPECT_NE(text.find("\nloop_forever=0\ndefault_length=3:00\ndefault_fade=1.5\n"
                      "skip_opening_silence=1\nstop_on_silence=1\nsilence_seconds=12\n"
                      "interpolation=1\ndeclick=0\n"),
            std::string::npos)
      << text;
  // The decoder plays by the stored settings: a file without a length gets the new default.
  std::string file = pack("untimed.gsf", {});
  Result info = run({"info", "--json", file});
  EXPECT_EQ(json::parse(info.out)[0]["length_seconds"], 180.0);
  EXPECT_EQ(json::parse(info.out)[0]["fade_seconds"], 1.5);
}

}  // namespace
