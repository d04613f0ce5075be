// The player's configuration file: loading, and saving that keeps records of other modules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>

#include "player/config_store.h"
#include "tests/support/psf_builder.h"

namespace {

std::vector<uint8_t> record(uint8_t guid_byte, std::vector<uint8_t> data) {
  std::vector<uint8_t> out(16, guid_byte);
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ConfigStore, LocationFollowsXdgConfigHome) {
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  std::string keep = saved_xdg ? saved_xdg : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(player::config_store::default_path(), "/cfg/rivelant/tolvane.cfg");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(player::config_store::default_path(), "/home/u/.config/rivelant/tolvane.cfg");
  if (saved_xdg) {
    setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(ConfigStore, SaveReplacesKnownRecordsAndKeepsOthers) {
  testing_support::TempDir dir;
  player::config_store store(dir / "sub" / "tolvane.cfg");
  EXPECT_TRUE(store.load().empty());
  store.save(join({record(1, {1, 0, 0, 0}), record(2, {2, 0, 0, 0})}));
  EXPECT_EQ(store.load(), join({record(1, {1, 0, 0, 0}), record(2, {2, 0, 0, 0})}));
  // Record 3 belongs to nobody loaded now; a cut record at the end is dropped.
  auto stored = join({record(1, {1, 0, 0, 0}), record(3, {3, 3}), record(4, {4, 4, 4})});
  stored.pop_back();
  testing_support::writeBytes(store.path(), stored);
  store.save(record(1, {9, 0, 0, 0}));
  EXPECT_EQ(store.load(), join({record(1, {9, 0, 0, 0}), record(3, {3, 3})}));
}

// A store that cannot be written says so, and leaves what stood in its place alone. A
// directory at the path once made the reading of the old records throw a stream error instead.
TEST(ConfigStore, SaveFailuresThrowAndLeaveNoTemporaryFile) {
  testing_support::TempDir dir;
  testing_support::writeBytes(dir / "file", {1, 2, 3});
  std::filesystem::create_directories(dir / "taken" / "tolvane.cfg");
  const struct {
    const char* name;
    std::filesystem::path path;
    const char* message;
  } cases[] = {
      {"no configuration directory", {}, "no configuration directory"},
      {"parent is a file", dir / "file" / "tolvane.cfg", "cannot write"},
      {"a directory stands at the path", dir / "taken" / "tolvane.cfg", "cannot write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    player::config_store store(c.path);
    try {
      store.save(record(1, {1, 0, 0, 0}));
      ADD_FAILURE() << "saved";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "tolvane.cfg"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "taken" / "tolvane.cfg"));
  // No temporary file left beside it.
  const auto entries = std::distance(std::filesystem::directory_iterator(dir / "taken"), {});
  EXPECT_EQ(entries, 1);
}

}  // namespace
