// rivelant demo end to end: with no sound device (or --render) it renders the album to FLAC
// and lists each track's title, length and file; a missing album is a clear error.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/psf_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct Result {
  int status;
  std::string output;
};

Result run(const std::string& command) {
  Result r{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  std::array<char, 512> buffer;
  while (fgets(buffer.data(), int(buffer.size()), pipe)) r.output += buffer.data();
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

const std::string rivelant = std::string(RIVELANT_BIN_DIR) + "/rivelant";

// An album of the demo's shortest track in `to` keeps a run short: the library and one
// .minigsf.
void shortest_track_album(const fs::path& album, const fs::path& to) {
  fs::create_directories(to);
  fs::copy_file(album / "rivelant.gsflib", to / "rivelant.gsflib");
  fs::copy_file(album / "05-homeward-in-three.minigsf", to / "05-homeward-in-three.minigsf");
  std::ofstream(to / "songs.txt") << "05-homeward-in-three.minigsf\n";
}

TEST(DemoCommand, RendersTheAlbumToFlacAndListsIt) {
  const fs::path album = ALBUM_DIR;
  if (!fs::exists(album / "songs.txt")) GTEST_SKIP() << "the album was not built";
  TempDir dir;
  shortest_track_album(album, dir / "album");

  const Result r = run(rivelant + " demo --render --album '" + (dir / "album").string() +
                       "' -o '" + (dir / "out").string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path flac = dir / "out/05-homeward-in-three.flac";
  EXPECT_NE(r.output.find("rendering to FLAC in " + (dir / "out").string()), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Homeward in Three"), std::string::npos) << r.output;
  ASSERT_TRUE(fs::exists(flac));
  // The stream information block (first after "fLaC") gives rate, channels and length: the
  // track's length and fade from its tags, to within the decoder's last block.
  double seconds = 0;
  std::ifstream tags(album / "05-homeward-in-three.tags");
  for (std::string line; std::getline(tags, line);) {
    if (line.rfind("length=", 0) == 0 || line.rfind("fade=", 0) == 0) {
      const std::string t = line.substr(line.find('=') + 1);
      const auto colon = t.find(':');
      seconds += colon == std::string::npos
                     ? std::stod(t)
                     : 60 * std::stod(t.substr(0, colon)) + std::stod(t.substr(colon + 1));
    }
  }
  ASSERT_GT(seconds, 60);
  const long whole = std::lround(seconds);
  const std::string clock = std::to_string(whole / 60) + ":" + (whole % 60 < 10 ? "0" : "") +
                            std::to_string(whole % 60);
  EXPECT_NE(r.output.find(clock + "  " + flac.string()), std::string::npos) << r.output;
  std::ifstream file(flac, std::ios::binary);
  unsigned char head[42] = {};
  file.read(reinterpret_cast<char*>(head), sizeof head);
  ASSERT_EQ(std::string(reinterpret_cast<char*>(head), 4), "fLaC");
  const unsigned char* info = head + 8;
  const uint32_t rate = uint32_t(info[10]) << 12 | uint32_t(info[11]) << 4 | info[12] >> 4;
  const int channels = ((info[12] >> 1) & 7) + 1;
  const uint64_t frames = uint64_t(info[13] & 15) << 32 | uint64_t(info[14]) << 24 |
                          uint64_t(info[15]) << 16 | uint64_t(info[16]) << 8 | info[17];
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(channels, 2);
  // Length + fade to the frame (each rounded to a frame on its own).
  EXPECT_NEAR(double(frames), seconds * 44100, 1.0);
}

TEST(DemoCommand, AnAlbumThatCannotBeWrittenToRendersIntoTheCacheFolder) {
  const fs::path album = ALBUM_DIR;
  if (!fs::exists(album / "songs.txt")) GTEST_SKIP() << "the album was not built";
  // A file where ALBUM/flac would go stands for an installed album in a system folder (tests
  // run as root, for whom a read-only folder is no obstacle).
  TempDir dir;
  shortest_track_album(album, dir / "album");
  std::ofstream(dir / "album/flac") << "not a folder\n";

  const Result r = run("XDG_CACHE_HOME='" + (dir / "cache").string() + "' " + rivelant +
                       " demo --render --album '" + (dir / "album").string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(dir / "cache/rivelant/demo/05-homeward-in-three.flac")) << r.output;
}

TEST(DemoCommand, MissingAlbumIsAnError) {
  TempDir dir;
  const Result r = run(rivelant + " demo --render --album '" + (dir / "none").string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("no demo album in"), std::string::npos) << r.output;
}

}  // namespace
