// End to end: rivelant tag --replaygain on the demo album and on a tone program, checked
// against a loudness measurement of our own written here from the standard's formulas
// (K-weighting, 400 ms blocks every 100 ms, absolute and relative gates); repeated writes,
// failed writes and files that cannot be decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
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

namespace fs = std::filesystem;
using testing_support::PsfFile;
using testing_support::TempDir;

// Mean-square energy of each gating block of a stereo stream, K-weighted, summed over both
// channels. Biquad coefficients for any rate from the filters' analog prototypes.
class block_meter {
 public:
  explicit block_meter(double rate) : rate_(rate) {
    {  // high shelf, +4 dB above about 1.5 kHz
      const double f0 = 1681.974450955533, g = 3.999843853973347, q = 0.7071752369554196;
      const double k = std::tan(std::numbers::pi * f0 / rate);
      const double vh = std::pow(10.0, g / 20.0), vb = std::pow(vh, 0.4996667741545416);
      const double a0 = 1.0 + k / q + k * k;
      shelf_ = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                (1.0 - k / q + k * k) / a0};
    }
    {  // high pass at about 38 Hz
      const double f0 = 38.13547087602444, q = 0.5003270373238773;
      const double k = std::tan(std::numbers::pi * f0 / rate);
      const double a0 = 1.0 + k / q + k * k;
      high_pass_ = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    step_ = size_t(std::llround(rate * 0.1));
  }

  void add(const std::vector<int16_t>& stereo) {
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
      double sum = 0;
      for (int c = 0; c < 2; ++c) {
        double x = stereo[i + c] / 32768.0;
        double y = run(shelf_, state_[c][0], x);
        y = run(high_pass_, state_[c][1], y);
        sum += y * y;
      }
      quarter_ += sum;
      if (++in_quarter_ == step_) {
        quarters_.push_back(quarter_);
        quarter_ = 0;
        in_quarter_ = 0;
        if (quarters_.size() >= 4) {
          const size_t n = quarters_.size();
          blocks_.push_back((quarters_[n - 1] + quarters_[n - 2] + quarters_[n - 3] +
                             quarters_[n - 4]) / double(4 * step_));
        }
      }
    }
  }
  const std::vector<double>& blocks() const { return blocks_; }

  static double loudness(double energy) { return -0.691 + 10.0 * std::log10(energy); }
  // Gated loudness of the blocks of one or several streams taken together.
  static double integrated(const std::vector<const block_meter*>& meters) {
    double sum = 0;
    size_t n = 0;
    for (auto* m : meters) {
      for (double b : m->blocks()) {
        if (loudness(b) > -70.0) sum += b, ++n;
      }
    }
    if (n == 0) return -HUGE_VAL;
    const double relative = loudness(sum / double(n)) - 10.0;
    sum = 0;
    n = 0;
    for (auto* m : meters) {
      for (double b : m->blocks()) {
        if (loudness(b) > -70.0 && loudness(b) > relative) sum += b, ++n;
      }
    }
    return n ? loudness(sum / double(n)) : -HUGE_VAL;
  }

 private:
  struct biquad {
    double b0, b1, b2, a1, a2;
  };
  static double run(const biquad& f, double* z, double x) {
    const double y = f.b0 * x + z[0];
    z[0] = f.b1 * x - f.a1 * y + z[1];
    z[1] = f.b2 * x - f.a2 * y;
    return y;
  }
  double rate_;
  biquad shelf_{}, high_pass_{};
  double state_[2][2][2] = {};
  size_t step_ = 0;
  size_t in_quarter_ = 0;
  double quarter_ = 0;
  std::vector<double> quarters_;
  std::vector<double> blocks_;
};

// The frames a host gets for the file with the first-start settings, decoded in this process.
std::vector<int16_t> decode(const std::string& path) {
  input_gsf decoder;
  abort_callback_dummy abort;
  decoder.open(file_ptr(), path.c_str(), input_open_decode, abort);
  decoder.decode_initialize(input_flag_no_looping, abort);
  std::vector<int16_t> out;
  audio_chunk chunk;
  while (decoder.decode_run(chunk, abort)) {
    for (size_t i = 0; i < 2 * chunk.get_sample_count(); ++i) {
      out.push_back(int16_t(std::lround(chunk.get_data()[i] * 32768.0f)));
    }
  }
  return out;
}

replaygain_info read_replaygain(const std::string& path) {
  input_gsf reader;
  abort_callback_dummy abort;
  reader.open(file_ptr(), path.c_str(), input_open_info_read, abort);
  file_info info;
  reader.get_info(info, abort);
  return info.get_replaygain();
}

int sample_peak(const std::vector<int16_t>& s) {
  int peak = 0;
  for (int16_t v : s) peak = std::max(peak, std::abs(int(v)));
  return peak;
}

class ReplayGainScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::programsAvailable()) GTEST_SKIP() << "test programs not built";
  }

  struct Result {
    int status = -1;
    std::string out, err;
  };
  // rivelant with a private configuration; `prefix` runs before it in the same shell.
  Result run(const std::vector<std::string>& args, const std::string& prefix = "") {
    std::string cmd = prefix + " exec env -u RIVELANT_MODULE XDG_CONFIG_HOME=" +
                      quote((dir / "config").string()) + " " +
                      quote(std::string(RIVELANT_BIN_DIR) + "/rivelant");
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " </dev/null >" + quote((dir / "stdout").string()) + " 2>" +
           quote((dir / "stderr").string());
    Result r;
    int raw = std::system(("bash -c " + quote(cmd)).c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "stdout");
    r.err = slurp(dir / "stderr");
    return r;
  }

  std::string tone(const std::string& name, const std::string& length,
                   const std::string& comment = "") {
    PsfFile f;
    f.program = testing_support::readProgram("snd_dma_b");
    f.program = testing_support::gsfProgram(0x08000000, 0x08000000, f.program);
    f.tags = {{"title", name}, {"length", length}, {"fade", "0"}};
    if (!comment.empty()) f.tags.emplace_back("comment", comment);
    fs::create_directories(dir / "tones");
    return testing_support::writePsf(dir / "tones" / (name + ".gsf"), f).string();
  }

  TempDir dir;
};

#ifdef ALBUM_DIR
TEST_F(ReplayGainScan, DemoAlbumMatchesAnIndependentMeasurement) {
  // The album's two shortest tracks; all five with RIVELANT_LONG_TESTS.
  const fs::path album = dir / "album";
  fs::create_directories(album);
  std::vector<std::string> tracks;
  for (const auto& e : fs::directory_iterator(ALBUM_DIR)) {
    const std::string name = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    if (ext != ".minigsf" && ext != ".gsflib") continue;
#ifndef RIVELANT_LONG_TESTS
    if (ext == ".minigsf" && name.rfind("04-", 0) != 0 && name.rfind("05-", 0) != 0) continue;
#endif
    fs::copy_file(e.path(), album / e.path().filename());
    if (ext == ".minigsf") tracks.push_back((album / e.path().filename()).string());
  }
  std::sort(tracks.begin(), tracks.end());
  ASSERT_GE(tracks.size(), 2u);

  Result r = run({"tag", "--replaygain", "--album", "-j", "8", album.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("LUFS"), std::string::npos) << r.out;

  // Decoded here, side by side.
  std::vector<std::future<std::vector<int16_t>>> decoded;
  for (const std::string& t : tracks) decoded.push_back(std::async(std::launch::async, decode, t));
  std::vector<block_meter> meters;
  meters.reserve(tracks.size());
  float album_gain = 0;
  int album_peak = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const std::string& t = tracks[i];
    const std::vector<int16_t> samples = decoded[i].get();
    meters.emplace_back(44100);
    meters.back().add(samples);
    const double lufs = block_meter::integrated({&meters.back()});
    const replaygain_info rg = read_replaygain(t);
    ASSERT_TRUE(rg.is_track_gain_present() && rg.is_album_gain_present()) << t;
    EXPECT_NEAR(rg.track_gain, -18.0 - lufs, 0.1) << t;
    // The true peak lies at or a little above the largest sample.
    const double peak = sample_peak(samples) / 32768.0;
    EXPECT_GE(rg.track_peak, peak - 1e-4) << t;
    EXPECT_LE(rg.track_peak, peak * 1.2) << t;
    album_peak = std::max(album_peak, sample_peak(samples));
    if (t == tracks.front()) album_gain = rg.album_gain;
    EXPECT_EQ(rg.album_gain, album_gain) << t;
    EXPECT_GE(rg.album_peak, rg.track_peak) << t;
  }
  std::vector<const block_meter*> all;
  for (const auto& m : meters) all.push_back(&m);
  EXPECT_NEAR(album_gain, -18.0 - block_meter::integrated(all), 0.1);
  EXPECT_LE(album_peak, 32767);
}
#endif

TEST_F(ReplayGainScan, ToneOfKnownLevelAndRepeatedScans) {
  const std::string path = tone("tone", "4");
  Result r = run({"tag", "--replaygain", path});
  ASSERT_EQ(r.status, 0) << r.err;
  // A second scan writes the same values: the file stays byte for byte the same.
  const std::string once = slurp(path);
  r = run({"tag", "--replaygain", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path), once);

  const std::vector<int16_t> samples = decode(path);
  // A sine on both sides reads as its mean square summed over the two sides (the weighting
  // is close to 0 dB at 1 kHz, and the standard's -0.691 offsets it).
  double ms = 0;
  const size_t from = samples.size() / 4;
  for (size_t i = from; i < samples.size(); ++i) ms += std::pow(samples[i] / 32768.0, 2);
  ms /= double(samples.size() - from) / 2;
  const double expected = 10.0 * std::log10(ms);
  block_meter meter(44100);
  meter.add(samples);
  EXPECT_NEAR(block_meter::integrated({&meter}), expected, 0.1);
  const replaygain_info rg = read_replaygain(path);
  EXPECT_NEAR(rg.track_gain, -18.0 - expected, 0.1);
  EXPECT_FALSE(rg.is_album_gain_present());
}

TEST_F(ReplayGainScan, FailuresAreReportedAndLeaveFilesAsTheyWere) {
  // Files larger than the size limit below.
  const std::string a = tone("a", "2", std::string(1500, 'a'));
  const std::string b = tone("b", "2", std::string(1500, 'b'));
  const std::string a_before = slurp(a), b_before = slurp(b);

  // Every write fails (no file may grow past 1 KiB, which the rewrite's new file must): nothing
  // changes.
  Result r = run({"tag", "--replaygain", a, b}, "trap '' XFSZ; ulimit -f 1;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(a), a_before);
  EXPECT_EQ(slurp(b), b_before);

  // A track that cannot be decoded is reported; the others still get their values.
  const fs::path broken = dir / "tones" / "broken.gsf";
  std::ofstream(broken, std::ios::binary) << "PSF\x22 this is no program";
  const std::string broken_before = slurp(broken);
  r = run({"tag", "--replaygain", "--album", (dir / "tones").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("broken.gsf"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(broken), broken_before);
  for (const std::string& t : {a, b}) {
    replaygain_info rg = read_replaygain(t);
    EXPECT_TRUE(rg.is_track_gain_present()) << t;
    EXPECT_TRUE(rg.is_album_gain_present()) << t;
  }
}

}  // namespace
