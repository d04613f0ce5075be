// End to end: what rivelant's commands say and do at their edges: the version, errors in
// plain words that name the cause, once; render's spans, encodings and standard output.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "tests/support/machine.h"
#include "tests/support/psf_builder.h"
#include "tests/support/shell.h"

namespace {

namespace fs = std::filesystem;
using testing_support::quote;
using testing_support::slurp;
using Result = testing_support::CommandResult;
using Tags = std::vector<std::pair<std::string, std::string>>;

// Drives the built commands through a shell and checks exit status, error text and the sound they
// write. Every test has its own temporary folder, where pack() wraps a test program and its tags
// into a track, run() starts the program and returns status, output and errors, and read_sound()
// decodes rendered files for exact comparison. For play, SDL's disk driver takes the place of an
// audio device and writes the frames to a file. Tests that need a pipe or a terminal build their
// own shell command and must set the configuration folder themselves.
struct Sound {
  // Stays -1 when the file cannot be opened, which sets that apart from a file with no frames.
  int64_t frames = -1;
  int rate = 0;
  int format = 0;
  // Interleaved stereo, two values a frame.
  std::vector<float> samples;
};

Sound read_sound(const fs::path& path) {
  Sound s;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return s;
  s.rate = info.samplerate;
  s.format = info.format;
  // Room for 4096 stereo frames. The library counts in frames and writes one float per channel, so
  // files read here must have no more than two channels.
  float block[2 * 4096];
  sf_count_t n;
  while ((n = sf_readf_float(f, block, 4096)) > 0)
    s.samples.insert(s.samples.end(), block, block + 2 * n);
  // Counted from what was decoded, not taken from the header, which matters for files written
  // through a pipe without final sizes.
  s.frames = int64_t(s.samples.size() / 2);
  sf_close(f);
  return s;
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::programsAvailable()) GTEST_SKIP() << "test programs not built";
  }

  Result run(const std::vector<std::string>& args, const std::string& env = "",
             const std::string& prefix = "") {
    return testing_support::runRivelant(dir.path(), args, env, prefix);
  }

  // Returns the full path of the new track. The name may contain a folder, as in "set/two.gsf",
  // but the test has to create that folder first.
  std::string pack(const std::string& program, const std::string& name, Tags tags) {
    testing_support::PsfFile f;
    f.program =
        testing_support::gsfProgram(0x08000000, 0x08000000, testing_support::readProgram(program));
    f.tags = std::move(tags);
    return testing_support::writePsf(dir / name, f).string();
  }

  // Without a delay the driver writes as fast as it is fed, so a track of three seconds need not
  // take three. InterruptsExitWith130 leaves the delay setting out because it wants real time.
  std::string disk_driver() const {
    return "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + quote((dir / "device.raw").string()) +
           " SDL_DISKAUDIODELAY=0";
  }

  testing_support::TempDir dir;
};

TEST_F(CommandLine, VersionIsPrintedAndExitsZero) {
  for (const char* flag : {"--version", "-V"}) {
    Result r = run({flag});
    EXPECT_EQ(r.status, 0) << flag << r.err;
    // rfind with position 0 can only match at the start, so this is a test for a prefix; the same
    // form is used for the error lines below.
    EXPECT_EQ(r.out.rfind("rivelant ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

TEST_F(CommandLine, ErrorsNameTheirCauseOnceAndStartWithTheProgramName) {
  const std::string tone = pack("snd_tone1", "tone.gsf", {{"length", "3"}});
  // Names a library that is never written, so commands that run the program fail while those that
  // only read tags can warn and go on.
  const std::string orphan = pack("snd_tone1", "orphan.minigsf", {{"_lib", "gone.gsflib"}});
  const std::string silent = pack("dev_busy_loop", "silent.gsf", {{"length", "0:30"}});
  testing_support::writeBytes(dir / "text.gsf", {'h', 'e', 'l', 'l', 'o', '\n'});
  const std::string text = (dir / "text.gsf").string();
  // One text for render, play, inspect, info and tag, so that the commands cannot drift apart in
  // how they word it.
  const std::string missing_library =
      orphan + ": missing library gone.gsflib (looked in " + dir.path().string() + ")";
  // Several failing cases name this file; the check after the loop makes sure that none of them
  // left it behind.
  const std::string out = (dir / "out.wav").string();
  fs::create_directory(dir / "empty");
  const std::string empty = (dir / "empty").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;  // the error, which must appear exactly once
  } cases[] = {
      {{"render", "-j", "0", tone}, 1, "rivelant: --jobs: a whole number from 1 to 1024, not 0"},
      {{"inspect", "-s", "4000", tone},
       1,
       "rivelant: --seconds: a number from 0 to 3600 seconds, not 4000"},
      {{"render", "--format", "aiff", tone},
       1,
       "rivelant: --format: one of wav, flac, ogg, opus, mp3, not aiff"},
      {{"render", "--start", "soon", tone},
       1,
       "rivelant: --start: not a time (like 1:30, 0:01.5 or 90): soon"},
      {{"tag", tone, "--length"}, 1, "rivelant: --length: needs a value"},
      {{"render"}, 1, "rivelant: missing files"},
      // Render always stops at the length: endless play is play's alone.
      {{"render", "--loop-forever", tone}, 1, "rivelant: unexpected argument: --loop-forever"},
      {{"render", "-o", "-", tone, tone},
       1,
       "rivelant: -o - writes one track to standard output: give one file, without --stems"},
      {{"render", tone, "-o", (dir / "x.flac").string(), "--format", "wav"},
       1,
       "rivelant: -o " + (dir / "x.flac").string() +
           " names a .flac file, but --format asks for wav"},
      {{"render", tone, silent, "-o", out},
       1,
       "rivelant: -o " + out + " names a file, but 2 tracks are given: name a folder"},
      {{"render", tone, "--stems", "-o", (dir / "x.flac").string()},
       1,
       "rivelant: -o " + (dir / "x.flac").string() +
           " names a file, but --stems writes several files: name a folder"},
      {{"render", tone, "--format", "opus", "--rate", "44100"},
       1,
       "rivelant: --rate 44100: Opus takes 8000, 12000, 16000, 24000 or 48000 Hz"},
      {{"render", tone, "-o", out, "--quality", "5"},
       1,
       "rivelant: --quality is for ogg, opus and mp3; wav is lossless"},
      {{"render", tone, "--format", "flac", "--bits", "float"},
       1,
       "rivelant: --bits float: FLAC holds 16 or 24 bits"},
      {{"render", tone, "-o", out, "--to", "1", "--duration", "1"},
       1,
       "rivelant: --to and --duration both say where to stop: give one"},
      {{"render", tone, "-o", out, "--start", "0:05"},
       1,
       "rivelant: " + tone + ": --start 0:05 is past the end of the track (0:03)"},
      {{"play", tone, "--start", "0:05"},
       1,
       "rivelant: " + tone + ": --start 0:05 is past the end of the track (0:03)"},
      {{"render", silent, "-o", out}, 1, "rivelant: " + silent + ": silent from the start"},
      {{"render", orphan, "-o", out}, 1, "rivelant: " + missing_library},
      {{"play", orphan}, 1, "rivelant: " + missing_library},
      {{"inspect", orphan}, 1, "rivelant: " + missing_library},
      // A folder without tracks is refused by each command alike.
      {{"info", empty}, 1, "rivelant: no GSF tracks to show"},
      {{"info", "--json", empty}, 1, "rivelant: no GSF tracks to show"},
      {{"render", empty}, 1, "rivelant: no GSF tracks to render"},
      // The tags and what the decoder says of them can be read without the library.
      {{"info", orphan}, 0, "rivelant: warning: " + missing_library},
      {{"tag", orphan, "--length", "1"}, 0, "rivelant: warning: " + missing_library},
  };
  for (const auto& c : cases) {
    // The disk driver is set for every command. Only play needs it, and then the errors do not
    // depend on the machine having a sound card.
    Result r = run(c.args, disk_driver());
    std::string cmd;
    for (const auto& a : c.args) cmd += " " + a;
    EXPECT_EQ(r.status, c.status) << cmd << "\n" << r.err;
    EXPECT_EQ(count(r.err, c.line), 1u) << cmd << "\n" << r.err;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      // Progress of a track that starts is the only other text.
      if (line.rfind("rendering ", 0) == 0 || line.rfind("[1/1] ", 0) == 0) continue;
      // Each remaining line must carry the program's name, which would expose messages printed
      // directly by a library.
      EXPECT_EQ(line.rfind("rivelant: ", 0), 0u) << cmd << ": " << line;
    }
  }
  EXPECT_FALSE(fs::exists(out));

  // A path that is not there, or a text file named as a track, reads the same everywhere.
  const std::string absent_gsf = (dir / "absent.gsf").string();
  const std::string absent_txt = (dir / "absent.txt").string();
  const std::vector<std::vector<std::string>> commands = {
      {"info"}, {"render"}, {"inspect"}, {"tag", "--length", "1"}, {"play"}};
  for (const auto& command : commands) {
    for (const auto& [path, why] :
         {std::pair{absent_gsf, "not found"}, std::pair{absent_txt, "not found"},
          std::pair{text, "Not a GSF file"}}) {
      // A fresh copy for each path, since the path goes on the end and must not pile up in the
      // command list.
      std::vector<std::string> args = command;
      args.push_back(path);
      Result r = run(args, disk_driver());
      EXPECT_EQ(r.status, 1) << command[0] << " " << path;
      // The line break is part of the search, so nothing may follow the reason.
      EXPECT_EQ(count(r.err, "rivelant: " + path + ": " + why + "\n"), 1u) << command[0] << "\n"
                                                                           << r.err;
    }
  }
}

TEST_F(CommandLine, NoAudioDeviceIsOneLine) {
  const std::string tone = pack("snd_tone1", "tone.gsf", {{"length", "1"}});
  // The disk driver cannot open its file: SDL's own note about that driver stays off stderr.
  Result r = run({"play", tone}, "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
                                     quote((dir / "no" / "such" / "folder").string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("rivelant: no audio device: ", 0), 0u) << r.err;
  // One line break in all: the prefix check above shows that the line is the program's own, and
  // this one that nothing comes after it.
  EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
}

TEST_F(CommandLine, FailedRenderLeavesNoFolderItMade) {
  const fs::path made = dir / "new";
  // Neither track exists, so both fail. The slash at the end marks the target as a folder, and it
  // lies two levels deep, so cleaning up only the inner one would not do.
  Result r = run({"render", (dir / "a.gsf").string(), (dir / "b.gsf").string(), "-o",
                  (made / "deeper").string() + "/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(made)) << r.err;
  // Several tracks: each error, then the summary, every line the program's.
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line.rfind("rivelant: ", 0), 0u) << line;
  EXPECT_NE(r.err.find("rivelant: rendered 0 of 2 tracks; 2 failed:"), std::string::npos);
  // A folder that was there stays.
  fs::create_directory(made);
  r = run({"render", (dir / "a.gsf").string(), "-o", made.string() + "/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_directory(made));
}

TEST_F(CommandLine, InfoTakesFoldersAndLibraries) {
  pack("snd_tone1", "one.gsf", {{"length", "1"}, {"title", "One"}});
  pack("snd_tone1", "album.gsflib", {{"title", "Shared"}});
  fs::create_directory(dir / "set");
  pack("snd_tone1", "set/two.gsf", {{"length", "2"}, {"tracknumber", "2"}});
  // Its track number is 1, so it has to be listed before two.gsf, whose number is 2.
  pack("snd_tone1", "set/three.gsf", {{"length", "3"}, {"tracknumber", "1"}});
  Result r = run({"info", (dir / "set").string(), (dir / "album.gsflib").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t three = r.out.find((dir / "set/three.gsf").string());
  const size_t two = r.out.find((dir / "set/two.gsf").string());
  // The path and the label are searched as one string, which ties the label to this file and not
  // to another entry.
  const size_t library = r.out.find((dir / "album.gsflib").string() + "\n  library:");
  EXPECT_LT(three, two) << r.out;  // track-number order
  EXPECT_LT(two, library) << r.out;
  EXPECT_NE(r.out.find("title = Shared"), std::string::npos) << r.out;
}

TEST_F(CommandLine, RenderWritesOneTrackToStandardOutput) {
  const std::string tone = pack("snd_tone1", "tone.gsf", {{"length", "1"}, {"title", "T"}});
  Result r = run({"render", tone, "-o", (dir / "file.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string file = slurp(dir / "file.wav");
  // The file version is the reference for length and samples of both piped formats below.
  const Sound reference = read_sound(dir / "file.wav");

  // The command is put together by hand because it needs a real pipe, which cannot be rewound.
  const std::string rivelant = quote(std::string(RIVELANT_BIN_DIR) + "/rivelant");
  for (const char* format : {"wav", "flac"}) {
    // Through a pipe, as into sox: the sizes cannot be written afterwards.
    const fs::path piped = dir / (std::string("piped.") + format);
    const std::string cmd = "XDG_CONFIG_HOME=" + quote((dir / "config").string()) + " " + rivelant +
                            " render -o - --format " + format + " " + quote(tone) + " 2>" +
                            quote((dir / "err").string()) + " | cat >" + quote(piped.string());
    // Without pipefail the status would be that of cat, and a failed render would go unnoticed.
    ASSERT_EQ(std::system(("bash -o pipefail -c " + quote(cmd)).c_str()), 0) << slurp(dir / "err");
    // Standard output carries the sound, so the closing message has to go to standard error.
    EXPECT_NE(slurp(dir / "err").find("wrote standard output"), std::string::npos);
    const Sound s = read_sound(piped);
    EXPECT_EQ(s.frames, reference.frames) << format;
    EXPECT_TRUE(s.samples == reference.samples) << format;
  }
  // WAV: the streaming sizes, then the same bytes as the file's.
  const std::string wav = slurp(dir / "piped.wav");
  // The header takes 44 bytes: the RIFF size at 4, the data chunk's name at 36 and its size at 40.
  // The length is checked before those places are read.
  ASSERT_GE(wav.size(), 44u);
  // The total is unknown when the header goes out, and a pipe offers no way back to fill it in, so
  // both sizes hold the largest 32-bit value.
  EXPECT_EQ(loadLE32(reinterpret_cast<const uint8_t*>(wav.data()) + 4), 0xFFFFFFFFu);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(loadLE32(reinterpret_cast<const uint8_t*>(wav.data()) + 40), 0xFFFFFFFFu);
  // The tails are compared because the headers differ. One second is 44100 * 4 = 176400 bytes, so
  // 1000 bytes lie well inside the samples.
  EXPECT_EQ(file.substr(file.size() - 1000), wav.substr(wav.size() - 1000));
  // FLAC: the encoder's header rewrite at the end adds nothing to the stream.
  ASSERT_EQ(run({"render", tone, "-o", (dir / "file.flac").string()}).status, 0);
  const std::string flac = slurp(dir / "file.flac"), piped_flac = slurp(dir / "piped.flac");
  // A header sent a second time at the end would make the piped stream longer than the file.
  ASSERT_EQ(piped_flac.size(), flac.size());
  EXPECT_EQ(flac.substr(flac.size() - 1000), piped_flac.substr(piped_flac.size() - 1000));

  // Into a plain file the header is complete; other formats are refused.
  r = run({"render", tone, "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // run() leaves the program's standard output in this file. A plain file can be rewound, so its
  // header gets the real sizes.
  EXPECT_EQ(read_sound(dir / "stdout").frames, reference.frames);
  r = run({"render", tone, "-o", "-", "--format", "ogg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("rivelant: -o - writes WAV or FLAC, not ogg"), std::string::npos) << r.err;
}

TEST_F(CommandLine, SpansTakePsfTimesAndSeconds) {
  const std::string tone = pack("snd_tone1", "tone.gsf", {{"length", "3"}});
  // Expected lengths at 44100 Hz: from 1 s to 2 s is 44100 frames, 1.5 s is 66150, and 1.25 s,
  // written with a decimal comma, is 55125.
  struct Case {
    std::vector<std::string> span;
    int64_t frames;
  } cases[] = {
      {{"--start", "1", "--to", "0:02"}, 44'100},
      {{"--start", "0:00.5", "--duration", "1.5"}, 66'150},
      {{"--duration", "0:01,25"}, 55'125},
  };
  for (const auto& c : cases) {
    // All cases write the same file, so from the second one on --force is needed to replace it.
    std::vector<std::string> args = {"render", tone, "-o", (dir / "span.wav").string(), "--force"};
    args.insert(args.end(), c.span.begin(), c.span.end());
    Result r = run(args);
    ASSERT_EQ(r.status, 0) << c.span[1] << r.err;
    EXPECT_EQ(read_sound(dir / "span.wav").frames, c.frames) << c.span[1];
  }
  // The same frames as from the whole track.
  ASSERT_EQ(run({"render", tone, "-o", (dir / "whole.wav").string()}).status, 0);
  const Sound whole = read_sound(dir / "whole.wav");
  ASSERT_EQ(run({"render", tone, "-o", (dir / "part.wav").string(), "--to", "1"}).status, 0);
  const Sound part = read_sound(dir / "part.wav");
  ASSERT_EQ(part.frames, 44'100);
  // The part ends at 1 s, so it must equal the first 44100 frames of the three-second render,
  // sample for sample.
  EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.end(), whole.samples.begin()));
}

TEST_F(CommandLine, PlayStartsTheFirstTrackWhereRenderDoes) {
  const std::string tone = pack("snd_tone1", "tone.gsf", {{"length", "3"}});
  ASSERT_EQ(run({"render", tone, "--start", "0:01.5", "-o", (dir / "ref.wav").string()}).status, 0);
  const Sound ref = read_sound(dir / "ref.wav");
  ASSERT_GT(ref.frames, 0);
  Result r = run({"play", tone, "--start", "0:01.5"}, disk_driver());
  ASSERT_EQ(r.status, 0) << r.err;
  // The device's float frames, the same values as the file's 16-bit ones; what the driver
  // writes after the end is silence of its own, and so may be a buffer it writes before the
  // device is unpaused (on a busy machine): both are compared from their first sound on.
  const std::string raw = slurp(dir / "device.raw");
  // Whole floats only; a few odd bytes at the end of the file are dropped. The copy below avoids
  // reading floats through a char pointer of unknown alignment.
  std::vector<float> played(raw.size() / sizeof(float));
  std::memcpy(played.data(), raw.data(), played.size() * sizeof(float));
  auto first_sound = [](const std::vector<float>& v) {
    // Gives the index of the first nonzero sample, or the size of the vector when all is silent;
    // the reference is checked for that case below.
    return size_t(std::find_if(v.begin(), v.end(), [](float x) { return x != 0.0f; }) - v.begin());
  };
  const size_t ref_lead = first_sound(ref.samples);
  const size_t lead = first_sound(played);
  ASSERT_LT(ref_lead, ref.samples.size());
  // The device file may be longer because of trailing silence but never shorter. Without this
  // check std::equal could read past the end of the played samples.
  ASSERT_GE(played.size() - lead, ref.samples.size() - ref_lead);
  EXPECT_TRUE(std::equal(ref.samples.begin() + long(ref_lead), ref.samples.end(),
                         played.begin() + long(lead)));
}

TEST_F(CommandLine, VolumeKeysShowInTheStatusLine) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  // Half an hour, so that the track cannot end before the keys have been handled.
  const std::string track = pack("snd_tone1", "long.gsf", {{"length", "30:00"}});
  // On a terminal (script's), keys in order: up at full level stays, four down, one up; then q.
  const std::string play =
      "XDG_CONFIG_HOME=" + quote((dir / "config").string()) + " " + disk_driver() + " " +
      quote(std::string(RIVELANT_BIN_DIR) + "/rivelant") + " play " + quote(track);
  // "0" and "+" turn up, "9" turns down, in steps of 10 percent: 100 stays 100, four steps down
  // give 60 and one up 70. The time limit ends a player that misses the q.
  const std::string cmd = "printf '09999+q' | timeout 60 script -qec " + quote(play) +
                          " /dev/null >" + quote((dir / "terminal").string());
  ASSERT_EQ(std::system(("bash -c " + quote(cmd)).c_str()), 0) << slurp(dir / "terminal");
  const std::string screen = slurp(dir / "terminal");
  // The status line is drawn again and again, so only its last occurrence shows the final volume.
  const size_t last = screen.rfind("  vol ");
  ASSERT_NE(last, std::string::npos) << screen;
  EXPECT_EQ(screen.substr(last, 9), "  vol 70%") << screen;
}

TEST_F(CommandLine, EncodingOptionsReachTheFile) {
  const std::string tone =
      pack("snd_tone1", "tone.gsf", {{"length", "1"}, {"replaygain_track_gain", "+2.00 dB"}});
  // Renders the same track under another name and reads it back. The extension chooses the format,
  // unless the extra options say more.
  auto render = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = {"render", tone, "-o", (dir / name).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = run(args);
    EXPECT_EQ(r.status, 0) << name << r.err;
    return read_sound(dir / name);
  };
  const Sound plain = render("plain.wav", {});
  const Sound pcm24 = render("24.wav", {"--bits", "24"});
  const Sound flac24 = render("24.flac", {"--bits", "24"});
  const Sound floats = render("float.wav", {"--bits", "float"});
  // libsndfile keeps container and sample type in one number, so this checks both at once.
  EXPECT_EQ(pcm24.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  EXPECT_EQ(flac24.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  EXPECT_EQ(floats.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // 16-bit values kept exactly in every depth.
  EXPECT_TRUE(pcm24.samples == plain.samples);
  EXPECT_TRUE(flac24.samples == plain.samples);
  EXPECT_TRUE(floats.samples == plain.samples);

  // -6.0206 dB halves the level.
  const Sound half = render("half.wav", {"--gain", "-6.0206"});
  // Lengths first, as the loop uses one index for both.
  ASSERT_EQ(half.samples.size(), plain.samples.size());
  float worst = 0;
  for (size_t i = 0; i < plain.samples.size(); ++i) {
    worst = std::max(worst, std::abs(half.samples[i] - plain.samples[i] / 2));
  }
  // 10^(-6.0206 / 20) is 0.5. Half of an odd 16-bit value falls between two steps, so one step of
  // 1 / 32768 is allowed for rounding.
  EXPECT_LE(worst, 1.0f / 32768);

  // Lower quality, smaller file.
  render("low.ogg", {"--quality", "0"});
  render("high.ogg", {"--quality", "10"});
  // The quality value is not stored where it could be read back, so its effect on the size stands
  // for it.
  EXPECT_LT(fs::file_size(dir / "low.ogg"), fs::file_size(dir / "high.ogg"));

  // Opus at one of its own rates, with its R128 gain and no padding after the comments.
  const Sound opus = render("tone.opus", {"--rate", "24000"});
  EXPECT_EQ(opus.rate, 24000);
  const std::string bytes = slurp(dir / "tone.opus");
  const size_t tags = bytes.find("OpusTags");
  ASSERT_NE(tags, std::string::npos);
  auto u32 = [&](size_t at) {
    return loadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
  };
  // After the 8 letters of "OpusTags" come the vendor text, the number of comments and the
  // comments. Each text follows its own 32-bit little-endian length.
  size_t at = tags + 8;
  // The length is read at the old position, then the step passes both the 4 length bytes and the
  // text. The loop below moves on in the same way.
  at += 4 + u32(at);  // vendor
  const uint32_t comments = u32(at);
  at += 4;
  bool r128 = false;
  for (uint32_t i = 0; i < comments; ++i) {
    const std::string comment = bytes.substr(at + 4, u32(at));
    // The track's +2 dB is relative to ReplayGain's level, 5 dB above the one R128 uses. That
    // leaves -3 dB, stored in steps of 1/256 dB: -768.
    r128 = r128 || comment == "R128_TRACK_GAIN=-768";  // (2 - 5) dB * 256
    // Opus has a gain tag of its own, so the ReplayGain tag must not be copied beside it.
    EXPECT_EQ(comment.find("REPLAYGAIN"), std::string::npos) << comment;
    at += 4 + u32(at);
  }
  EXPECT_TRUE(r128);
  // The comment header has a page of its own: the next page starts right after it.
  EXPECT_EQ(bytes.substr(at, 4), "OggS");
}

TEST_F(CommandLine, InterruptsExitWith130) {
  const std::string long_track = pack("snd_tone1", "long.gsf", {{"length", "30:00"}});
  // The disk driver at its real-time pace: half an hour of play outlasts the second.
  Result r = run({"play", long_track},
                 "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + quote((dir / "raw").string()),
                 "timeout --preserve-status -s INT 1");
  // --preserve-status makes timeout pass on the program's own status instead of 124. 130 is 128 +
  // 2, the number of SIGINT.
  EXPECT_EQ(r.status, 130) << r.err;
  // The loudness scan of the same track: stopped before anything is written.
  const std::string before = slurp(long_track);
  r = run({"tag", "--replaygain", long_track}, "", "timeout --preserve-status -s INT 1");
  EXPECT_EQ(r.status, 130) << r.err;
  // The gain tags belong in the track itself, so a scan that is stopped must leave every byte of
  // it as it was.
  EXPECT_EQ(slurp(long_track), before);
  for (const auto& e : fs::directory_iterator(dir.path())) {
    // No half-written file may stay beside the track either.
    EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << e.path();
  }
}

}  // namespace
