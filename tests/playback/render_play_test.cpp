// End to end: rivelant render and play on packed sound programs, read back with libsndfile;
// exact frame counts, tags per format, parallel renders, failures, interrupts and the disk
// audio driver.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/input_gsf.h"
#include "host/settings.h"
#include "sdk/foobar2000.h"
#include "tests/support/machine.h"
#include "tests/support/psf_builder.h"
#include "tests/support/shell.h"

namespace {

using testing_support::quote;
using testing_support::slurp;
using Result = testing_support::CommandResult;

namespace fs = std::filesystem;
using testing_support::PsfFile;
using testing_support::TempDir;
using Tags = std::vector<std::pair<std::string, std::string>>;

// A frame count of minus one means the file could not be opened, which keeps a missing file apart
// from an empty one.
struct Audio {
  int64_t frames = -1;
  int rate = 0;
  int channels = 0;
  std::vector<short> samples;  // interleaved
  std::map<int, std::string> strings;
};

// Does not report an error itself. Callers notice a bad file by the frame count, which then
// matches no expected value.
Audio read_audio(const fs::path& path) {
  Audio a;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return a;
  a.frames = info.frames;
  a.rate = info.samplerate;
  a.channels = info.channels;
  // A tag that is absent gets no entry in the map, so looking it up later gives an empty string
  // and fails the comparison with the expected text.
  for (int id : {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM, SF_STR_DATE, SF_STR_COMMENT,
                 SF_STR_TRACKNUMBER}) {
    if (const char* s = sf_get_string(f, id)) a.strings[id] = s;
  }
  a.samples.resize(size_t(info.frames) * size_t(info.channels));
  // This call counts in frames, not in single samples, which is why the buffer was sized by frames
  // times channels.
  sf_readf_short(f, a.samples.data(), info.frames);
  sf_close(f);
  return a;
}

// The frames the decoder hands a host for this file, decoded here in the test's own process
// with the given settings: what render and play must reproduce exactly.
std::vector<short> decode_in_process(const std::string& path, int stop_on_silence,
                                     unsigned flags = input_flag_no_looping) {
  // A global setting shared by the whole test process. It is set before the decoder is opened and
  // put back to the default at the end, so that one call does not affect the next.
  cfg_stop_on_silence = stop_on_silence;
  input_gsf decoder;
  abort_callback_dummy abort;
  decoder.open(file_ptr(), path.c_str(), input_open_decode, abort);
  decoder.decode_initialize(flags, abort);
  std::vector<short> out;
  audio_chunk chunk;
  while (decoder.decode_run(chunk, abort)) {
    // Counts two values for each frame, since the decoder's output is taken as stereo here.
    for (size_t i = 0; i < 2 * chunk.get_sample_count(); ++i) {
      // Undoes the scaling of 16-bit samples to floats, for example -0.5 back to -16384. Rounding
      // rather than cutting off keeps tiny float errors from shifting a value by one.
      out.push_back(short(std::lround(chunk.get_data()[i] * 32768.0f)));
    }
  }
  cfg_stop_on_silence = settings_defaults::stop_on_silence;
  return out;
}

// What a host keeps of the decoder's output: the decoder hands out whole blocks, the host
// stops at the exact end.
std::vector<short> first_frames(std::vector<short> samples, size_t frames) {
  samples.resize(std::min(samples.size(), 2 * frames));
  return samples;
}

class RenderPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::programsAvailable()) GTEST_SKIP() << "test programs not built";
  }

  TempDir dir;
  // Inside the temporary folder, so runs do not see the settings of the user who runs the tests.
  // It is initialized from dir and must stay declared after it.
  fs::path config = dir / "config";

  Result run(const std::vector<std::string>& args, const std::string& env = "",
             const std::string& prefix = "") {
    return testing_support::runRivelant(dir.path(), args, env, prefix);
  }

  // A built sound program packed with our own tags.
  std::string pack(const std::string& program, const std::string& name, Tags tags) {
    // Tags are supplied by the test, so one built program can serve as tracks of any length and
    // title. The returned path is also the name by which messages refer to the track.
    PsfFile f;
    f.program = testing_support::gsfProgram(0x08000000, 0x08000000,
                                            testing_support::readProgram(program));
    f.tags = std::move(tags);
    return testing_support::writePsf(dir / name, f).string();
  }

  // Looks at one folder without its subfolders, for names that contain .partial. A folder that
  // does not exist throws, so a wrong path does not pass as a clean result.
  std::vector<std::string> leftovers(const fs::path& where) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(where)) {
      if (e.path().filename().string().find(".partial") != std::string::npos) {
        out.push_back(e.path().string());
      }
    }
    return out;
  }
};

TEST_F(RenderPlay, FrameCountsFollowLengthFadeAndSilenceStop) {
  std::string tone = pack("snd_tone1", "tone.gsf", {{"length", "2"}, {"fade", "1"}});
  // Length + fade to the frame, though the decoder's last 1024-frame block runs past it.
  Result r = run({"render", tone, "-o", (dir / "look.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Audio look = read_audio(dir / "look.wav");
  EXPECT_EQ(look.frames, 132'300);
  EXPECT_EQ(look.samples, first_frames(decode_in_process(tone, 1), 132'300));

  // Starting a second in: the fade still ends at 3 s of the track.
  r = run({"render", tone, "--start", "1", "-o", (dir / "later.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_audio(dir / "later.wav").frames, 88'200);

  // Without the look-ahead the blocks are slices: the same frames, cut at the same place.
  r = run({"render", tone, "--silence-stop", "off", "-o", (dir / "direct.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Audio direct = read_audio(dir / "direct.wav");
  std::vector<short> expected = decode_in_process(tone, 0);
  ASSERT_GE(expected.size(), 2u * 132'300);
  EXPECT_EQ(direct.frames, 132'300);
  EXPECT_EQ(direct.samples, first_frames(expected, 132'300));
  // The fade: full level two seconds in, silent at the end.
  EXPECT_NE(direct.samples[2 * 88'000], 0);
  EXPECT_EQ(direct.samples.back(), 0);

  // An untagged track with the run's default length (and no fade); nothing is stored.
  std::string untagged = pack("snd_tone1", "untagged.gsf", {{"title", "U"}});
  r = run({"render", untagged, "--default-length", "1", "--default-fade", "0", "-o",
           (dir / "one.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_audio(dir / "one.wav").frames, 44'100);
  EXPECT_FALSE(fs::exists(config / "rivelant" / "settings.conf"));

  // Without a length the track has no end: refused rather than rendered for ever.
  r = run({"render", untagged, "--default-length", "0", "-o", (dir / "none.wav").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no length"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "none.wav"));
}

TEST_F(RenderPlay, EveryFormatReadsBackWithItsTags) {
  std::string tone = pack("snd_tone1", "tagged.gsf",
                          {{"length", "2"}, {"fade", "1"}, {"title", "Title"}, {"artist", "Artist"},
                           {"game", "Game"}, {"year", "2004"}, {"comment", "Comment"},
                           {"track", "7"}, {"replaygain_track_gain", "-3.50 dB"}, {"utf8", "1"}});
  struct Case {
    const char* format;
    int rate;
    int64_t frames;  // exact, or 0 for "about"
  } cases[] = {{"wav", 44100, 132'300}, {"flac", 44100, 132'300}, {"ogg", 44100, 0},
               {"opus", 48000, 0},      {"mp3", 44100, 0}};
  for (const auto& c : cases) {
    fs::path out = dir / c.format;
    Result r = run({"render", tone, "--format", c.format, "-o", out.string() + "/"});
    ASSERT_EQ(r.status, 0) << c.format << ": " << r.err;
    fs::path file = out / (std::string("tagged.") + c.format);
    Audio a = read_audio(file);
    ASSERT_GT(a.frames, 0) << c.format;
    EXPECT_EQ(a.rate, c.rate) << c.format;
    EXPECT_EQ(a.channels, 2) << c.format;
    const double expected = 132'300.0 * c.rate / 44100;
    if (c.frames) {
      EXPECT_EQ(a.frames, c.frames) << c.format;
    } else {
      EXPECT_NEAR(double(a.frames), expected, expected * 0.02) << c.format;
    }
    EXPECT_EQ(a.strings[SF_STR_TITLE], "Title") << c.format;
    EXPECT_EQ(a.strings[SF_STR_ARTIST], "Artist") << c.format;
    EXPECT_EQ(a.strings[SF_STR_ALBUM], "Game") << c.format;
    EXPECT_EQ(a.strings[SF_STR_DATE], "2004") << c.format;
    EXPECT_EQ(a.strings[SF_STR_COMMENT], "Comment") << c.format;
    EXPECT_EQ(a.strings[SF_STR_TRACKNUMBER], "7") << c.format;
    EXPECT_TRUE(leftovers(out).empty()) << c.format;
  }
  // libsndfile has no names for ReplayGain: the values sit in the formats' own comments.
  for (const char* format : {"flac", "ogg"}) {
    std::string bytes = slurp(dir / format / (std::string("tagged.") + format));
    EXPECT_NE(bytes.find("REPLAYGAIN_TRACK_GAIN=-3.50 dB"), std::string::npos) << format;
  }
  // Opus has its own: Q7.8 dB towards -23 LUFS, 5 dB below ReplayGain's reference.
  std::string opus = slurp(dir / "opus" / "tagged.opus");
  EXPECT_NE(opus.find("R128_TRACK_GAIN=-2176"), std::string::npos);
  EXPECT_EQ(opus.find("REPLAYGAIN_"), std::string::npos);
  std::string mp3 = slurp(dir / "mp3" / "tagged.mp3");
  EXPECT_NE(mp3.find(std::string("TXXX") ), std::string::npos);
  EXPECT_NE(mp3.find(std::string("REPLAYGAIN_TRACK_GAIN\0-3.50 dB", 30)), std::string::npos);
}

TEST_F(RenderPlay, ParallelRendersAreByteIdenticalToOneAtATime) {
  std::vector<std::string> files;
  int n = 0;
  for (const char* program : {"snd_tone1", "snd_dma_a", "snd_tone2", "snd_wave", "snd_noise",
                              "snd_dma_b"}) {
    // Lengths run 1, 2, 3, 1, 2, 3 seconds, so with four jobs the tracks finish in another order
    // than they were started.
    files.push_back(pack(program, std::string(program) + ".gsf",
                         {{"length", std::to_string(1 + n % 3)}, {"fade", "1"}}));
    ++n;
  }
  for (const char* format : {"wav", "flac"}) {
    for (const char* jobs : {"1", "4"}) {
      std::vector<std::string> args = {"render", "-j", jobs, "--format", format, "-o",
                                       (dir / (std::string(format) + jobs)).string()};
      args.insert(args.end(), files.begin(), files.end());
      Result r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("rendered 6 tracks"), std::string::npos) << r.err;
    }
    for (const std::string& f : files) {
      fs::path name = fs::path(f).filename().replace_extension(format);
      std::string one = slurp(dir / (std::string(format) + "1") / name);
      // Without this check two missing or empty files would count as identical.
      EXPECT_GT(one.size(), 1000u) << name;
      // Compared inside EXPECT_TRUE, so a difference does not print whole audio files into the
      // test log.
      EXPECT_TRUE(one == slurp(dir / (std::string(format) + "4") / name)) << name;
    }
  }
}

TEST_F(RenderPlay, BrokenTracksFailAloneAndExistingFilesNeedForce) {
  std::string good1 = pack("snd_tone1", "good1.gsf", {{"length", "1"}});
  std::string good2 = pack("snd_tone2", "good2.gsf", {{"length", "1"}});
  std::string mini = pack("snd_tone1", "lonely.minigsf", {{"_lib", "missing.gsflib"}});
  testing_support::writeBytes(dir / "junk.gsf", {'n', 'o', 't', ' ', 'p', 's', 'f'});
  fs::path out = dir / "out";
  Result r = run({"render", good1, mini, (dir / "junk.gsf").string(), good2, "-o", out.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find(mini + ": missing library missing.gsflib (looked in " + dir.path().string() + ")"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find((dir / "junk.gsf").string() + ": Not a GSF file"), std::string::npos);
  EXPECT_NE(r.err.find("rendered 2 of 4 tracks; 2 failed"), std::string::npos) << r.err;
  EXPECT_GT(read_audio(out / "good1.wav").frames, 0);
  EXPECT_GT(read_audio(out / "good2.wav").frames, 0);
  EXPECT_FALSE(fs::exists(out / "lonely.wav"));
  EXPECT_TRUE(leftovers(out).empty());

  // An existing output stays as it is without --force, and is replaced with it.
  testing_support::writeBytes(out / "good1.wav", {'o', 'l', 'd'});
  r = run({"render", good1, "-o", out.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exists (use --force"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(out / "good1.wav"), "old");
  r = run({"render", good1, "-o", out.string(), "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Never over an input, and never two tracks into one file.
  const std::string before = slurp(good1);
  r = run({"render", good1, "-o", good1, "--format", "wav", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is one of the inputs"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(good1), before);
  std::string twin = pack("snd_tone2", "good1.minigsf", {{"length", "1"}});
  r = run({"render", good1, twin, "-o", out.string(), "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("as " + good1 + " is"), std::string::npos) << r.err;
  EXPECT_GT(read_audio(out / "good1.wav").frames, 0);
  EXPECT_TRUE(leftovers(out).empty());
}

TEST_F(RenderPlay, NoOutputReplacesAFileAnInputReads) {
  // A set: the shared library holds the program, the track only names it.
  const std::string lib = pack("snd_tone1", "set.gsflib", {});
  PsfFile mini;
  mini.program = testing_support::gsfProgram(0x08000000, 0x08000000, {});
  mini.tags = {{"_lib", "set.gsflib"}, {"length", "1"}};
  const std::string track = testing_support::writePsf(dir / "a.minigsf", mini).string();
  fs::create_symlink("set.gsflib", dir / "lib-link.wav");
  fs::create_hard_link(lib, dir / "lib-hard.wav");
  fs::create_symlink("a.minigsf", dir / "track-link.wav");
  const std::string lib_bytes = slurp(lib), track_bytes = slurp(track);
  const struct {
    std::string output, says;
  } cases[] = {
      {lib, "is a library that " + track + " reads"},
      {(dir / "." / "set.gsflib").string(), "is a library that"},
      {(dir / "lib-link.wav").string(), "is a library that"},
      {(dir / "lib-hard.wav").string(), "is a library that"},
      {(dir / "track-link.wav").string(), "is one of the inputs"},
  };
  for (const auto& c : cases) {
    Result r = run({"render", track, "-o", c.output, "--format", "wav", "--force"});
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.output << ": " << r.err;
    EXPECT_EQ(slurp(lib), lib_bytes) << c.output;
    EXPECT_EQ(slurp(track), track_bytes) << c.output;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "lib-link.wav"));
  // Elsewhere the set renders as usual.
  Result r = run({"render", track, "-o", (dir / "a.wav").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(read_audio(dir / "a.wav").frames, 0);
}

TEST_F(RenderPlay, InterruptedRenderLeavesNoFile) {
  // The interrupt is sent once the render has said it started (its output is open by then);
  // five hours of sound take far longer to render than the signal takes to arrive, so it always
  // lands mid-render, however fast the machine.
  std::string long_track = pack("snd_tone1", "long.gsf", {{"length", "5:00:00"}});
  const std::string err = (dir / "stderr").string();
  std::string cmd = "env -u RIVELANT_MODULE XDG_CONFIG_HOME=" + quote(config.string()) + " " +
                    quote(std::string(RIVELANT_BIN_DIR) + "/rivelant") + " render " +
                    quote(long_track) + " -o " + quote((dir / "long.wav").string()) +
                    " </dev/null >/dev/null 2>" + quote(err) + " & pid=$!; " +
                    "while kill -0 $pid 2>/dev/null && ! grep -q '^rendering ' " + quote(err) +
                    "; do sleep 0.01; done; kill -INT $pid; wait $pid";
  int raw = std::system(("bash -c " + quote(cmd)).c_str());
  const std::string stderr_text = slurp(err);
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 130) << stderr_text;
  EXPECT_NE(stderr_text.find("interrupted"), std::string::npos) << stderr_text;
  EXPECT_FALSE(fs::exists(dir / "long.wav"));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(RenderPlay, PlayOnTheDiskDriverIsGaplessAndExact) {
  std::string a = pack("snd_tone1", "a.gsf", {{"length", "1"}, {"title", "A"}});
  std::string b = pack("snd_dma_a", "b.gsf", {{"length", "1"}, {"fade", "1"}, {"title", "B"}});
  fs::path raw = dir / "device.raw";
  Result r = run({"play", a, b},
                 "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + quote(raw.string()) +
                     " SDL_DISKAUDIODELAY=0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.err.find("playing " + a + ": A"), r.err.find("playing " + b + ": B")) << r.err;

  // Playback uses the host's playback flags (no "no looping"): the same frames here.
  // Each track ends on its exact frame, the next one following at once.
  std::vector<short> expected = first_frames(decode_in_process(a, 1, 0), 44'100);
  std::vector<short> second = first_frames(decode_in_process(b, 1, 0), 88'200);
  expected.insert(expected.end(), second.begin(), second.end());
  std::string bytes = slurp(raw);
  std::vector<float> played(bytes.size() / sizeof(float));
  std::memcpy(played.data(), bytes.data(), played.size() * sizeof(float));
  // SDL's thread may write a buffer of silence before the device is unpaused; the track itself
  // starts with sound (the opening silence is skipped).
  ASSERT_NE(expected[0], 0);
  size_t lead = 0;
  while (lead < played.size() && played[lead] == 0.0f) ++lead;
  EXPECT_LE(lead, 2u * 4096);
  played.erase(played.begin(), played.begin() + long(lead));
  ASSERT_GE(played.size(), expected.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (std::lround(played[i] * 32768.0f) != expected[i]) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
  for (size_t i = expected.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0.0f) << i;
}

TEST_F(RenderPlay, PlayTakesDirectoriesInTrackOrderAndQuitsOnQ) {
  fs::create_directories(dir / "album");
  PsfFile f;
  f.program = testing_support::gsfProgram(0x08000000, 0x08000000,
                                          testing_support::readProgram("snd_tone1"));
  // Track 2 has the file name that sorts first, so play order by name and play order by track
  // number give opposite results.
  f.tags = {{"length", "0.5"}, {"track", "2"}, {"title", "Second"}};
  testing_support::writePsf(dir / "album" / "a.gsf", f);
  f.tags = {{"length", "0.5"}, {"track", "1"}, {"title", "First"}};
  testing_support::writePsf(dir / "album" / "b.minigsf", f);
  // A file of another kind in the folder, which must be passed over without a message.
  testing_support::writeBytes(dir / "album" / "notes.txt", {'x'});
  const std::string disk = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
                           quote((dir / "d.raw").string()) + " SDL_DISKAUDIODELAY=0";
  Result r = run({"play", (dir / "album").string()}, disk);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t first = r.err.find(": First"), second = r.err.find(": Second");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_LT(first, second) << r.err;
  EXPECT_EQ(r.err.find("notes.txt"), std::string::npos);

  // Endless play ends only by the q key.
  std::string endless = pack("snd_tone1", "endless.gsf", {{"length", "1"}});
  // The key is sent after a second, when playback should be running. If it has no effect, timeout
  // ends the program after 20 seconds with a nonzero status and the test fails instead of hanging.
  const std::string keys = "(sleep 1; printf q) | timeout 20";
  // The later SDL_DISKAUDIODELAY=20 replaces the 0 contained in disk, as env applies assignments
  // from left to right. It keeps the device from running flat out while the track repeats.
  std::string cmd = keys + " env XDG_CONFIG_HOME=" + quote(config.string()) + " " + disk +
                    " SDL_DISKAUDIODELAY=20 " + quote(std::string(RIVELANT_BIN_DIR) + "/rivelant") +
                    " play --loop-forever --silence-stop off " + quote(endless) + " 2>/dev/null";
  int raw = std::system(("bash -c " + quote(cmd)).c_str());
  // The status of a pipeline is that of its last command, so this is the result of the player and
  // not of the part that sends the key.
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
}

// The key is the terminal's three-byte sequence for the right arrow. The input ends right after
// it, and playback has to go on to the end of the track regardless.
TEST_F(RenderPlay, RightArrowSeeksTenSecondsAhead) {
  std::string track = pack("snd_tone1", "long.gsf", {{"length", "20"}});
  fs::path raw = dir / "seek.raw";
  // The key waits in the pipe from the start; the device takes 1024 frames every 3 ms.
  std::string cmd = "printf '\\033[C' | env XDG_CONFIG_HOME=" + quote(config.string()) +
                    " SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + quote(raw.string()) +
                    " SDL_DISKAUDIODELAY=3 timeout 60 " +
                    quote(std::string(RIVELANT_BIN_DIR) + "/rivelant") + " play " + quote(track) +
                    " 2>/dev/null";
  int status = std::system(("bash -c " + quote(cmd)).c_str());
  // timeout would give a nonzero status after 60 seconds, so a zero also shows that the player
  // ended by itself.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string bytes = slurp(raw);
  std::vector<float> played(bytes.size() / sizeof(float));
  std::memcpy(played.data(), bytes.data(), played.size() * sizeof(float));
  // Zeros at the end are the device's padding and are left out of the measured time.
  size_t last = played.size();
  while (last > 0 && played[last - 1] == 0.0f) --last;
  // 20 s less the 10 skipped, give or take what was queued or heard when the key was read.
  const double seconds = double(last) / 2 / 44100;
  // Without the seek about 20 s would be heard. The range around 10 s also rules out a seek that
  // was applied twice, which would leave almost nothing.
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, 11.5);
}

TEST_F(RenderPlay, PlayWithoutAnAudioDeviceSaysSo) {
  std::string a = pack("snd_tone1", "a.gsf", {{"length", "1"}});
  // A driver name that SDL does not know makes opening the audio fail on any machine, whether it
  // has a sound device or not.
  Result r = run({"play", a}, "SDL_AUDIODRIVER=no-such-driver");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no audio device"), std::string::npos) << r.err;
}

}  // namespace
