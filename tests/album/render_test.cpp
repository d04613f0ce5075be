// The demo album through the decoder, as the player renders it: each track is non-silent,
// uses both stereo sides, has no runs of clipped samples, and ends by its tags' length and
// fade. A full render of every track takes minutes, so make test renders the shortest track
// from start to end and the opening 15 seconds of the others; set RIVELANT_ALBUM_FULL=1 (or
// build with RIVELANT_LONG_TESTS) to render every track to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/input_gsf.h"
#include "host/settings.h"
#include "sdk/foobar2000.h"
#include "tests/support/album.h"

namespace {

struct Rendered {
  std::vector<float> samples;  // interleaved stereo
  double length_seconds = 0;   // length + fade from the tags
  double fade_seconds = 0;
  size_t frames() const { return samples.size() / 2; }
};

std::vector<std::string> albumTracks() { return testing_support::albumTracks(ALBUM_DIR); }

bool renderEverything() {
#ifdef RIVELANT_LONG_TESTS
  return true;
#else
  const char* full = std::getenv("RIVELANT_ALBUM_FULL");
  return full && std::string(full) == "1";
#endif
}

Rendered render(const std::string& path, double max_seconds) {
  abort_callback_dummy abort;
  input_gsf decoder;
  decoder.open(file_ptr(), path.c_str(), input_open_decode, abort);
  file_info info;
  decoder.get_info(info, abort);
  Rendered out;
  out.length_seconds = info.get_length();
  const char* fade = info.info_get("gsf_fade");
  out.fade_seconds = fade ? std::atof(fade) / 1000 : 0;
  decoder.decode_initialize(input_flag_no_looping, abort);
  audio_chunk chunk;
  const size_t limit = size_t(max_seconds * 44100) * 2;
  while (out.samples.size() < limit && decoder.decode_run(chunk, abort)) {
    const float* data = chunk.get_data();
    out.samples.insert(out.samples.end(), data, data + 2 * chunk.get_sample_count());
  }
  return out;
}

double rms(const std::vector<float>& s, int side, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; i++) sum += double(s[2 * i + side]) * s[2 * i + side];
  return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// Checks what every rendered stretch must show; `to` is the frame where the fade begins
// (or the end of the stretch).
void checkSound(const Rendered& r, size_t to, const std::string& name) {
  SCOPED_TRACE(name);
  constexpr size_t window = 44100 * 5;
  // Non-silent: every five seconds carry sound (the quietest tracks sit near -30 dBFS).
  for (size_t at = 0; at + window <= to; at += window) {
    EXPECT_GT(rms(r.samples, 0, at, at + window) + rms(r.samples, 1, at, at + window), 0.005)
        << "quiet at " << at / 44100 << " s";
  }
  // Both sides carry sound, and they differ: the mix is stereo, not one channel twice.
  EXPECT_GT(rms(r.samples, 0, 0, to), 0.02);
  EXPECT_GT(rms(r.samples, 1, 0, to), 0.02);
  double difference = 0;
  for (size_t i = 0; i < to; i++) difference += std::abs(r.samples[2 * i] - r.samples[2 * i + 1]);
  EXPECT_GT(difference / double(to), 0.002);
  // No runs of clipped samples: three or more full-scale values in a row on one side.
  int longestRun = 0;
  for (int side = 0; side < 2; side++) {
    int run = 0;
    for (size_t i = 0; i < r.frames(); i++) {
      run = std::abs(r.samples[2 * i + side]) >= 0.9999f ? run + 1 : 0;
      longestRun = std::max(longestRun, run);
    }
  }
  EXPECT_LT(longestRun, 3);
}

class AlbumRender : public ::testing::Test {
 protected:
  void SetUp() override {
    tracks = albumTracks();
    if (tracks.empty()) GTEST_SKIP() << "the album was not built (no ARM toolchain)";
    cfg_stop_on_silence = 1;  // as installed: a track that falls silent would end early
  }
  std::vector<std::string> tracks;
};

TEST_F(AlbumRender, TracksRenderToTheirLengthAndFade) {
  // The shortest track always; every track when asked.
  std::vector<std::pair<std::string, Rendered>> full;
  size_t shortest = 0;
  std::vector<double> lengths;
  for (const std::string& path : tracks) {
    abort_callback_dummy abort;
    input_gsf decoder;
    decoder.open(file_ptr(), path.c_str(), input_open_decode, abort);
    file_info info;
    decoder.get_info(info, abort);
    lengths.push_back(info.get_length());
    if (lengths.back() < lengths[shortest]) shortest = lengths.size() - 1;
  }
  for (size_t i = 0; i < tracks.size(); i++) {
    if (i != shortest && !renderEverything()) continue;
    const Rendered r = render(tracks[i], 600);
    const std::string name = tracks[i].substr(tracks[i].rfind('/') + 1);
    SCOPED_TRACE(name);
    std::printf("%s: rendered %.2f s of %.2f s\n", name.c_str(), double(r.frames()) / 44100,
                r.length_seconds);
    // The decoder hands out whole blocks: the end lies within one block past length + fade.
    EXPECT_GE(double(r.frames()), r.length_seconds * 44100 - 1);
    EXPECT_LE(double(r.frames()), r.length_seconds * 44100 + 2048);
    const size_t fadeStart = size_t((r.length_seconds - r.fade_seconds) * 44100);
    checkSound(r, fadeStart, name);
    // The fade: the last half second is far quieter than the seconds before the fade.
    const size_t end = r.frames();
    const double before = rms(r.samples, 0, fadeStart - 441000 / 4, fadeStart) +
                          rms(r.samples, 1, fadeStart - 441000 / 4, fadeStart);
    const double last = rms(r.samples, 0, end - 22050, end) + rms(r.samples, 1, end - 22050, end);
    EXPECT_LT(last, before * 0.1);
  }
}

TEST_F(AlbumRender, EveryTrackOpensWithSoundOnBothSides) {
  if (renderEverything()) GTEST_SKIP() << "covered by the full renders";
  for (const std::string& path : tracks) {
    const Rendered r = render(path, 15);
    ASSERT_GE(r.frames(), size_t(15 * 44100)) << path;
    checkSound(r, r.frames(), path.substr(path.rfind('/') + 1));
  }
}

}  // namespace
