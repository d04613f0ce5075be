// End to end: render with --exact-rate and --rate (pitch, tempo and exact length at the output
// rate), --mute and --solo, and --stems on the program that sounds all six channels.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/machine.h"
#include "tests/support/psf_builder.h"
#include "tests/support/shell.h"

namespace {

using testing_support::quote;
using testing_support::slurp;

namespace fs = std::filesystem;
using testing_support::PsfFile;
using testing_support::TempDir;

struct Audio {
  int64_t frames = -1;
  int rate = 0;
  std::vector<short> samples;  // interleaved stereo
};

Audio read_audio(const fs::path& path) {
  Audio a;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return a;
  a.frames = info.frames;
  a.rate = info.samplerate;
  a.samples.resize(size_t(info.frames) * 2);
  sf_readf_short(f, a.samples.data(), info.frames);
  sf_close(f);
  return a;
}

// Pitch of one side from its rising zero crossings, between frames `from` and `to`.
double pitch(const Audio& a, int side, size_t from, size_t to) {
  double first = -1, last = -1;
  size_t crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    short p = a.samples[2 * (i - 1) + side], q = a.samples[2 * i + side];
    if (p < 0 && q >= 0) {
      double at = double(i - 1) + double(-p) / double(q - p);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * a.rate / (last - first) : 0;
}

double rms(const Audio& a, int side, size_t from = 0, size_t to = SIZE_MAX) {
  double sum = 0;
  size_t n = 0;
  to = std::min(to, size_t(a.frames));
  for (size_t i = from; i < to; ++i, ++n) sum += std::pow(a.samples[2 * i + side], 2);
  return n ? std::sqrt(sum / double(n)) : 0;
}

class RenderCollect : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::programsAvailable()) GTEST_SKIP() << "test programs not built";
  }

  struct Result {
    int status = -1;
    std::string out, err;
  };
  Result run(const std::vector<std::string>& args, const std::string& env = "") {
    std::string cmd = "env -u RIVELANT_MODULE XDG_CONFIG_HOME=" + quote((dir / "config").string()) +
                      " " + env + " " + quote(std::string(RIVELANT_BIN_DIR) + "/rivelant");
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " </dev/null >" + quote((dir / "stdout").string()) + " 2>" +
           quote((dir / "stderr").string());
    Result r;
    int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "stdout");
    r.err = slurp(dir / "stderr");
    return r;
  }

  std::string pack(const std::string& program, const std::string& name, const std::string& length,
                   const std::string& fade) {
    PsfFile f;
    f.program = testing_support::gsfProgram(0x08000000, 0x08000000,
                                            testing_support::readProgram(program));
    f.tags = {{"title", name}, {"length", length}, {"fade", fade}};
    return testing_support::writePsf(dir / (name + ".gsf"), f).string();
  }

  TempDir dir;
};

TEST_F(RenderCollect, ExactRateKeepsTheConsolesPitchAndTheTrackTime) {
  // Direct Sound B: a 1024 Hz sine as the console plays it, 3 s plus a 1 s fade.
  const std::string track = pack("snd_dma_b", "tone", "3", "1");
  struct Case {
    std::vector<std::string> options;
    int rate;
    double hertz;
  } cases[] = {
      {{}, 44100, 1024.0 * 44100 / 44032},  // as the decoder hands it out: 1025.6 Hz
      {{"--exact-rate"}, 44100, 1024.0},
      {{"--exact-rate", "--rate", "48000"}, 48000, 1024.0},
      {{"--exact-rate", "--rate", "96000"}, 96000, 1024.0},
      {{"--rate", "48000"}, 48000, 1024.0 * 44100 / 44032},  // other rate, the decoder's tempo
  };
  for (const auto& c : cases) {
    const fs::path out = dir / "out.wav";
    std::vector<std::string> args = {"render", "--force", "-o", out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(track);
    Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Audio a = read_audio(out);
    ASSERT_EQ(a.rate, c.rate);
    EXPECT_NEAR(pitch(a, 1, size_t(0.5 * c.rate), size_t(2.5 * c.rate)), c.hertz, 0.05)
        << r.err;
    if (c.options.empty()) continue;  // the decoder's own length rule, tested with render
    // Four track seconds, to the frame.
    EXPECT_EQ(a.frames, 4 * c.rate) << c.rate;
    // The fade ends with the track: half way through it the level is half.
    const double full = rms(a, 1, size_t(1.0 * c.rate), size_t(2.0 * c.rate));
    EXPECT_NEAR(rms(a, 1, size_t(3.45 * c.rate), size_t(3.55 * c.rate)) / full, 0.5, 0.02);
    EXPECT_EQ(a.samples[2 * (a.frames - 1) + 1], 0) << c.rate;
  }
}

TEST_F(RenderCollect, MuteSoloAndStemsOfTheSixChannels) {
  const std::string track = pack("snd_six", "six", "2", "0");
  const fs::path mix_path = dir / "mix.wav";
  ASSERT_EQ(run({"render", "-o", mix_path.string(), track}).status, 0);
  const Audio mix = read_audio(mix_path);
  ASSERT_GT(mix.frames, 80000);

  // Stems: all six sound, each is what --solo gives, and together they are the mix.
  const fs::path stems = dir / "stems";
  Result r = run({"render", "--stems", "-o", stems.string(), track});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<int32_t> sum(mix.samples.size(), 0);
  const char* names[] = {"tone1", "tone2", "wave", "noise", "dsa", "dsb"};
  for (const char* name : names) {
    const Audio stem = read_audio(stems / (std::string("six.") + name + ".flac"));
    ASSERT_EQ(stem.frames, mix.frames) << name;
    for (size_t i = 0; i < stem.samples.size(); ++i) sum[i] += stem.samples[i];
    const fs::path solo = dir / (std::string("solo-") + name + ".wav");
    ASSERT_EQ(run({"render", "--solo", name, "-o", solo.string(), track}).status, 0) << name;
    EXPECT_EQ(read_audio(solo).samples, stem.samples) << name;
  }
  int worst = 0;
  for (size_t i = 0; i < sum.size(); ++i) worst = std::max(worst, std::abs(sum[i] - mix.samples[i]));
  EXPECT_LE(worst, 4);

  // Only the left side carries tone 2 and only the right the wave: muting everything else on
  // one side silences it. Muting a channel is the mix less that channel's stem.
  const Audio tone2 = read_audio(stems / "six.tone2.flac");
  EXPECT_GT(rms(tone2, 0), 300);
  EXPECT_EQ(rms(tone2, 1), 0);
  const fs::path muted = dir / "muted.wav";
  ASSERT_EQ(run({"render", "--mute", "tone1,DSA", "-o", muted.string(), track}).status, 0);
  const Audio m = read_audio(muted);
  const Audio tone1 = read_audio(stems / "six.tone1.flac");
  const Audio dsa = read_audio(stems / "six.dsa.flac");
  ASSERT_EQ(m.frames, mix.frames);
  worst = 0;
  for (size_t i = 0; i < m.samples.size(); ++i) {
    worst = std::max(worst, std::abs(mix.samples[i] - tone1.samples[i] - dsa.samples[i] -
                                     m.samples[i]));
  }
  EXPECT_LE(worst, 3);

  // A stem of a channel that never sounds is not written.
  const std::string dsb_only = pack("snd_dma_b", "dsb", "1", "0");
  r = run({"render", "--stems", "-o", stems.string(), dsb_only});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(stems / "dsb.dsb.flac"));
  EXPECT_FALSE(fs::exists(stems / "dsb.dsa.flac"));
  EXPECT_FALSE(fs::exists(stems / "dsb.tone1.flac"));

  // Bad lists are refused with the names that would do.
  r = run({"render", "--solo", "tone3", "-o", (dir / "x.wav").string(), track});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unknown channel \"tone3\""), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

// What play sent to SDL's disk driver, without the silence SDL may write before the start.
Audio play_on_disk(const std::string& raw_path, int rate) {
  std::string bytes = slurp(raw_path);
  std::vector<float> played(bytes.size() / sizeof(float));
  std::memcpy(played.data(), bytes.data(), played.size() * sizeof(float));
  size_t lead = 0;
  while (lead < played.size() && played[lead] == 0.0f) ++lead;
  lead &= ~size_t(1);
  Audio a;
  a.rate = rate;
  for (size_t i = lead; i < played.size(); ++i) {
    a.samples.push_back(short(std::lround(played[i] * 32768.0f)));
  }
  a.frames = int64_t(a.samples.size() / 2);
  return a;
}

TEST_F(RenderCollect, PlayAtTheExactRateWithSoloAndReplayGain) {
  const std::string six = pack("snd_six", "six", "2", "0");
  const std::string disk = "SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE=";
  const fs::path raw = dir / "device.raw";
  Result r = run({"play", "--exact-rate", "--rate", "48000", "--solo", "dsb", six},
                 disk + quote(raw.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  Audio a = play_on_disk(raw.string(), 48000);
  ASSERT_GE(a.frames, 2 * 48000);
  EXPECT_NEAR(pitch(a, 1, 4800, 90000), 1024.0, 0.05);
  EXPECT_EQ(rms(a, 0), 0);

  // --replaygain track plays the tone at its track gain.
  const std::string tone = pack("snd_dma_b", "tone", "2", "0");
  ASSERT_EQ(run({"tag", "--replaygain", tone}).status, 0);
  ASSERT_EQ(run({"play", tone}, disk + quote(raw.string())).status, 0);
  const double plain = rms(play_on_disk(raw.string(), 44100), 1, 4410, 80000);
  ASSERT_EQ(run({"play", "--replaygain", "track", tone}, disk + quote(raw.string())).status, 0);
  const double gained = rms(play_on_disk(raw.string(), 44100), 1, 4410, 80000);
  r = run({"info", "--json", tone});
  const std::string key = "\"track_gain\": ";
  const size_t at = r.out.find(key);
  ASSERT_NE(at, std::string::npos) << r.out;
  const double db = std::atof(r.out.c_str() + at + key.size());
  EXPECT_NEAR(20 * std::log10(gained / plain), db, 0.05) << r.out;
}

}  // namespace
