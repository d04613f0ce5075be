// The player's configuration file: loading, and saving that keeps records of other modules.
#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
