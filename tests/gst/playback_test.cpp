// gsfdec's sound against rivelant render's on the same tracks: whole tracks, seeks forward and
// backward, a stream without a file, decodebin with gst-launch-1.0, and the discoverer.
#include <dlfcn.h>
#include <fcntl.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "tests/gst/gst_harness.h"
#include "tests/support/psf_builder.h"

namespace {

using gst_testing::quoted;
using gst_testing::run;
using testing_support::TempDir;

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}


// The samples of a 16-bit stereo 44100 Hz WAV file.
std::vector<int16_t> wav_samples(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  std::vector<int16_t> samples;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
    ADD_FAILURE() << path << " is not a WAV file";
    return samples;
  }
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = loadLE32(&bytes[at + 4]);
    const uint8_t* body = &bytes[at + 8];
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
      EXPECT_EQ(body[0] | body[1] << 8, 1) << "PCM";
      EXPECT_EQ(body[2] | body[3] << 8, 2) << "channels";
      EXPECT_EQ(loadLE32(body + 4), 44100u) << "rate";
      EXPECT_EQ(body[14] | body[15] << 8, 16) << "bits";
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      samples.resize(n);
      if (n) std::memcpy(samples.data(), body, n * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << path << " has no data chunk";
  return samples;
}

// What `rivelant render` writes for the track, from `start` seconds on.
std::vector<int16_t> rendered(const std::filesystem::path& track, const TempDir& dir,
                              double start = 0) {
  const auto out = dir / ("render-" + std::to_string(start) + ".wav");
  std::string command = quoted(std::filesystem::path(RIVELANT_BIN_DIR) / "rivelant") +
                        " render --force -o " + quoted(out) + " " + quoted(track);
  if (start > 0) command += " --start " + std::to_string(start);
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char line[512];
  while (pipe && std::fgets(line, sizeof line, pipe)) output += line;
  const int status = pipe ? pclose(pipe) : -1;
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return wav_samples(out);
}

// The same PSF file with its tag block replaced.
void retag(const std::filesystem::path& from, const std::filesystem::path& to,
           const std::string& tags) {
  std::vector<uint8_t> bytes = read_file(from);
  ASSERT_GE(bytes.size(), 16u);
  const size_t end = 16 + size_t(loadLE32(&bytes[4])) + size_t(loadLE32(&bytes[8]));
  ASSERT_LE(end, bytes.size());
  bytes.resize(end);
  const std::string block = "[TAG]" + tags;
  bytes.insert(bytes.end(), block.begin(), block.end());
  testing_support::writeBytes(to, bytes);
}

// The first song of the demo album, cut to 12 s with a 2 s fade, beside its library: a real
// sound driver mixing samples, reached through a _lib chain.
std::filesystem::path album_track(const TempDir& dir) {
  std::filesystem::path song;
  for (const auto& entry : std::filesystem::directory_iterator(ALBUM_DIR)) {
    if (entry.path().extension() == ".minigsf" && (song.empty() || entry.path() < song))
      song = entry.path();
  }
  EXPECT_FALSE(song.empty()) << "no album track in " << ALBUM_DIR;
  std::filesystem::copy_file(std::filesystem::path(ALBUM_DIR) / "rivelant.gsflib",
                             dir / "rivelant.gsflib");
  const auto track = dir / "song.minigsf";
  retag(song, track,
        "_lib=rivelant.gsflib\ntitle=Lantern Road\nartist=Rivelant\nlength=0:12\nfade=2\n");
  return track;
}

// A Direct Sound test program packed on its own: 3 s and a 1 s fade.
std::filesystem::path dma_track(const TempDir& dir) {
  testing_support::PsfFile f;
  f.program = testing_support::gsfProgram(
      0x08000000, 0x08000000, read_file(std::filesystem::path(GBA_PROGRAMS_DIR) / "snd_dma_a.bin"));
  f.tags = {{"length", "0:03"}, {"fade", "1"}};
  return testing_support::writePsf(dir / "dma.gsf", f);
}

// In a sanitized build the plugin needs the address sanitizer's runtime loaded first, which
// a plain gst-launch-1.0 does not do: preload the one this test runs with. Leaks of the
// tools themselves are not this test's business.
std::string sanitizer_preload() {
#if defined(__SANITIZE_ADDRESS__)
  Dl_info runtime{};
  void* symbol = dlsym(RTLD_DEFAULT, "__asan_init");
  if (symbol && dladdr(symbol, &runtime) && runtime.dli_fname)
    return "LD_PRELOAD=" + quoted(runtime.dli_fname) + " ASAN_OPTIONS=detect_leaks=0 ";
#endif
  return "";
}

class GsfDecPlayback : public ::testing::Test {
 protected:
  void SetUp() override { gst_testing::init(); }
  TempDir dir;
};

TEST_F(GsfDecPlayback, AppsinkGetsWhatRenderWrites) {
  for (const auto& track : {album_track(dir), dma_track(dir)}) {
    auto out = run("filesrc location=" + quoted(track) + " ! gsfdec ! appsink name=out");
    EXPECT_TRUE(out.error.empty()) << track << ": " << out.error;
    EXPECT_TRUE(out.eos) << track;
    EXPECT_EQ(out.caps,
              "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, "
              "rate=(int)44100, channels=(int)2")
        << track;
    EXPECT_EQ(out.first_pts, 0u) << track;
    const auto expected = rendered(track, dir);
    EXPECT_GT(expected.size(), 2u * 44100 * 3) << track;
    EXPECT_EQ(out.samples.size(), expected.size()) << track;
    EXPECT_TRUE(out.samples == expected) << track;
  }
}

TEST_F(GsfDecPlayback, ASilentTrackEndsWhereTheDecoderSaysSo) {
  // Nothing but digital silence from the start: the opening skip finds no sound at all.
  testing_support::PsfFile f;
  f.program = testing_support::gsfProgram(
      0x08000000, 0x08000000,
      read_file(std::filesystem::path(GBA_PROGRAMS_DIR) / "dev_busy_loop.bin"));
  f.tags = {{"length", "0:30"}};
  const auto track = testing_support::writePsf(dir / "silent.gsf", f);
  auto out = run("filesrc location=" + quoted(track) + " ! gsfdec ! appsink name=out");
  EXPECT_TRUE(out.error.empty()) << out.error;
  EXPECT_TRUE(out.eos);
  EXPECT_TRUE(out.samples.empty()) << out.samples.size();
  // render refuses such a track rather than write an empty file.
  const auto wav = dir / "silent.wav";
  const std::string render = quoted(std::filesystem::path(RIVELANT_BIN_DIR) / "rivelant") +
                             " render -o " + quoted(wav) + " " + quoted(track) + " 2>/dev/null";
  EXPECT_NE(std::system(render.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST_F(GsfDecPlayback, SeeksForwardAndBackMatchRenderFromThatTime) {
  const auto track = album_track(dir);
  struct Case {
    std::vector<GstClockTime> seeks;  // while paused
    std::vector<std::pair<size_t, GstClockTime>> playing;
    double start;
  } cases[] = {
      {{10 * GST_SECOND}, {}, 10.0},
      // Back from 10 s: the decoder starts over and renders forward to 2 s.
      {{10 * GST_SECOND, 2 * GST_SECOND}, {}, 2.0},
      // In the middle of decoding: forward, back, forward again.
      {{}, {{20000, 6 * GST_SECOND}, {30000, 1 * GST_SECOND}, {5000, 9 * GST_SECOND}}, 9.0},
      // Each seek before anything of the last one arrived: they cut the decoder's work short.
      {{},
       {{0, 8 * GST_SECOND}, {0, 3 * GST_SECOND}, {0, 11 * GST_SECOND}, {0, 5 * GST_SECOND}},
       5.0},
  };
  for (const auto& c : cases) {
    gst_testing::RunOptions options;
    options.seeks = c.seeks;
    options.seeks_while_playing = c.playing;
    auto out = run("filesrc location=" + quoted(track) + " ! gsfdec ! appsink name=out", options);
    EXPECT_TRUE(out.error.empty()) << out.error;
    EXPECT_EQ(out.first_pts, GstClockTime(c.start * GST_SECOND));
    const auto expected = rendered(track, dir, c.start);
    EXPECT_GT(expected.size(), 0u);
    EXPECT_EQ(out.samples.size(), expected.size()) << c.start;
    EXPECT_TRUE(out.samples == expected) << c.start;
  }
}

TEST_F(GsfDecPlayback, SeekWithAStopPositionEndsThere) {
  const auto track = album_track(dir);
  gst_testing::RunOptions options;
  options.seeks = {2 * GST_SECOND};
  options.stop = 5 * GST_SECOND + 500 * GST_MSECOND;
  auto out =
      run("filesrc location=" + quoted(track) + " ! gsfdec name=dec ! appsink name=out", options);
  EXPECT_TRUE(out.error.empty()) << out.error;
  // Prerolled after the seek: the decoder has handed out a few blocks from 2 s on.
  EXPECT_GT(out.position, gint64(2 * GST_SECOND));
  EXPECT_LT(out.position, gint64(3 * GST_SECOND));
  EXPECT_TRUE(out.eos);
  auto expected = rendered(track, dir, 2.0);
  ASSERT_GT(expected.size(), 2u * 154350);
  expected.resize(2 * 154350);  // 3.5 s
  EXPECT_TRUE(out.samples == expected) << out.samples.size();
}

TEST_F(GsfDecPlayback, DecodersSideBySideDoNotDisturbEachOther) {
  // Two decoders of one track in one pipeline, on their own threads: the module's shared list
  // of open files holds both under the same path.
  const auto track = album_track(dir);
  auto out = run("filesrc location=" + quoted(track) + " ! gsfdec ! appsink name=out " +
                 "filesrc location=" + quoted(track) + " ! gsfdec ! fakesink sync=false");
  EXPECT_TRUE(out.error.empty()) << out.error;
  EXPECT_TRUE(out.samples == rendered(track, dir));
}

TEST_F(GsfDecPlayback, StreamWithoutAFilePlaysWhenItNeedsNoLibrary) {
  const auto track = dma_track(dir);
  int fd = open(track.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto out = run("fdsrc fd=" + std::to_string(fd) + " ! gsfdec ! appsink name=out");
  close(fd);
  EXPECT_TRUE(out.error.empty()) << out.error;
  const auto expected = rendered(track, dir);
  EXPECT_GT(expected.size(), 0u);
  EXPECT_TRUE(out.samples == expected);
}

TEST_F(GsfDecPlayback, GstLaunchThroughDecodebinWritesTheTrack) {
  const auto track = album_track(dir);
  const auto wav = dir / "out.wav";
  // The plain command line with GST_PLUGIN_PATH pointing at the build, and a registry of its
  // own so that the other tests' registry keeps its plugin directory.
  const std::string command =
      "env -u GST_PLUGIN_PATH_1_0 " + sanitizer_preload() +
      "GST_REGISTRY=" + quoted(dir / "registry.bin") +
      " GST_PLUGIN_PATH=" + std::string(RIVELANT_BIN_DIR) +
      " gst-launch-1.0 -q filesrc location=" + quoted(track) +
      " ! decodebin ! audioconvert ! wavenc ! filesink location=" + quoted(wav) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(wav_samples(wav) == rendered(track, dir));
}

TEST_F(GsfDecPlayback, DiscovererReportsLengthPlusFadeAndTags) {
  const auto track = album_track(dir);
  GError* error = nullptr;
  GstDiscoverer* discoverer = gst_discoverer_new(30 * GST_SECOND, &error);
  ASSERT_NE(discoverer, nullptr) << (error ? error->message : "");
  gchar* uri = gst_filename_to_uri(track.c_str(), nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
  g_free(uri);
  ASSERT_NE(info, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK)
      << (error ? error->message : "");
  EXPECT_EQ(gst_discoverer_info_get_duration(info), 14 * GST_SECOND);
  EXPECT_TRUE(gst_discoverer_info_get_seekable(info));
  const GstTagList* tags = gst_discoverer_info_get_tags(info);
  gchar* title = nullptr;
  ASSERT_TRUE(tags && gst_tag_list_get_string(tags, GST_TAG_TITLE, &title));
  EXPECT_STREQ(title, "Lantern Road");
  g_free(title);
  GList* audio = gst_discoverer_info_get_audio_streams(info);
  ASSERT_EQ(g_list_length(audio), 1u);
  auto* stream = GST_DISCOVERER_AUDIO_INFO(audio->data);
  EXPECT_EQ(gst_discoverer_audio_info_get_sample_rate(stream), 44100u);
  EXPECT_EQ(gst_discoverer_audio_info_get_channels(stream), 2u);
  gst_discoverer_stream_info_list_free(audio);
  gst_discoverer_info_unref(info);
  g_object_unref(discoverer);
  if (error) g_error_free(error);
}

}  // namespace
