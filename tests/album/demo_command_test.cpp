// rivelant demo end to end: with no sound device (or --render) it renders the album to FLAC
// and lists each track's title, length and file; a missing album is a clear error.
#include <gtest/gtest.h>

#include <array>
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

TEST(DemoCommand, RendersTheAlbumToFlacAndListsIt) {
  const fs::path album = ALBUM_DIR;
  if (!fs::exists(album / "songs.txt")) GTEST_SKIP() << "the album was not built";
  // An album of its shortest track keeps the run short: the library and one .minigsf.
  TempDir dir;
  fs::create_directories(dir / "album");
  fs::copy_file(album / "rivelant.gsflib", dir / "album/rivelant.gsflib");
  fs::copy_file(album / "05-homeward-in-three.minigsf", dir / "album/05-homeward-in-three.minigsf");
  std::ofstream(dir / "album/songs.txt") << "05-homeward-in-three.minigsf\n";

  const Result r = run(rivelant + " demo --render --album '" + (dir / "album").string() +
                       "' -o '" + (dir / "out").string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path flac = dir / "out/05-homeward-in-three.flac";
  EXPECT_NE(r.output.find("rendering to FLAC in " + (dir / "out").string()), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Homeward in Three"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("1:20  " + flac.string()), std::string::npos) << r.output;
  ASSERT_TRUE(fs::exists(flac));
  std::ifstream file(flac, std::ios::binary);
  char magic[4] = {};
  file.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "fLaC");
  // 80 s of 16-bit stereo compress to well over a megabyte.
  EXPECT_GT(fs::file_size(flac), 1'000'000u);
}

TEST(DemoCommand, MissingAlbumIsAnError) {
  TempDir dir;
  const Result r = run(rivelant + " demo --render --album '" + (dir / "none").string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("no demo album in"), std::string::npos) << r.output;
}

}  // namespace
