// The player's configuration file: loading, and saving that keeps records of other modules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>

#include "host/settings_guids.h"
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
  EXPECT_EQ(player::config_store::default_path(), "/cfg/rivelant/settings.conf");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(player::config_store::default_path(), "/home/u/.config/rivelant/settings.conf");
  EXPECT_EQ(player::config_store::legacy_path(), "/home/u/.config/rivelant/tolvane.cfg");
  if (saved_xdg) {
    setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(ConfigStore, SaveReplacesKnownRecordsAndKeepsOthers) {
  testing_support::TempDir dir;
  player::config_store store(dir / "sub" / "settings.conf");
  EXPECT_TRUE(store.load().empty());
  store.save(join({record(1, {1, 0, 0, 0}), record(2, {2, 0, 0, 0})}));
  EXPECT_EQ(store.load(), join({record(1, {1, 0, 0, 0}), record(2, {2, 0, 0, 0})}));
  // Records 2 and 3 belong to nobody loaded now, and stay.
  store.save(join({record(1, {1, 0, 0, 0}), record(3, {3, 3})}));
  store.save(record(1, {9, 0, 0, 0}));
  EXPECT_EQ(store.load(),
            join({record(1, {9, 0, 0, 0}), record(3, {3, 3}), record(2, {2, 0, 0, 0})}));
}

std::vector<uint8_t> setting(const GUID& guid, int32_t value) {
  std::vector<uint8_t> out(16);
  guid_to_bytes(guid, out.data());
  for (int i = 0; i < 4; ++i) out.push_back(i == 0 ? 4 : 0);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(uint32_t(value) >> (8 * i)));
  return out;
}

// The settings by name and value; what is none of them, or a value a setting never takes,
// as raw bytes, so that every record comes back exactly.
TEST(ConfigStore, TextNamesTheSettingsAndKeepsEveryRecord) {
  const auto records =
      join({record(7, {1, 2}), setting(settings_guids::declick, 0),
            setting(settings_guids::default_length, 250000), setting(settings_guids::silence_seconds, 900),
            setting(settings_guids::default_fade, 7500), setting(settings_guids::loop_forever, 1)});
  const std::string text = player::config_store::to_text(records);
  EXPECT_NE(text.find("\nloop_forever=1\ndefault_length=4:10\ndefault_fade=7.5\ndeclick=0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nrecord.07070707070707070707070707070707=0102\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("=84030000\n"), std::string::npos) << text;  // 900 s, kept as it is
  std::vector<std::string> problems;
  const auto back = player::config_store::from_text(text, &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(player::config_store::to_text(back), text);
  EXPECT_EQ(back.size(), records.size());

  // Hand-written values: the words of a switch, times in any spelling, blanks around.
  problems.clear();
  EXPECT_EQ(player::config_store::from_text(" stop_on_silence = off\n#x\ndefault_fade=1:02.5\n"
                                            "silence_seconds=300",
                                            &problems),
            join({setting(settings_guids::stop_on_silence, 0),
                  setting(settings_guids::default_fade, 62500),
                  setting(settings_guids::silence_seconds, 300)}));
  EXPECT_TRUE(problems.empty());
  const struct {
    const char* line;
    const char* problem;
  } bad[] = {
      {"declick=2", "1: declick: not a switch"},
      {"silence_seconds=0", "1: silence_seconds: not a whole number of seconds from 1 to 300"},
      {"silence_seconds=+5", "from 1 to 300"},
      {"default_length=-1", "1: default_length: not a play time"},
      {"length", "1: not NAME=VALUE"},
      {"record.01=00", "1: a record is 32 hexadecimal digits"},
  };
  for (const auto& c : bad) {
    problems.clear();
    EXPECT_TRUE(player::config_store::from_text(c.line, &problems).empty()) << c.line;
    ASSERT_EQ(problems.size(), 1u) << c.line;
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
  }
}

// The earlier binary file is read once: it becomes the text file and is put aside.
TEST(ConfigStore, TheBinaryFileIsTakenOverOnce) {
  testing_support::TempDir dir;
  const auto records = join({setting(settings_guids::default_length, 60000), record(3, {3, 3})});
  auto cut = records;
  cut.push_back(9);  // a record cut short at the end is dropped
  testing_support::writeBytes(dir / "tolvane.cfg", cut);
  player::config_store store(dir / "settings.conf", dir / "tolvane.cfg");
  EXPECT_EQ(store.load(), records);
  EXPECT_FALSE(std::filesystem::exists(dir / "tolvane.cfg"));
  EXPECT_TRUE(std::filesystem::exists(dir / "tolvane.cfg.old"));
  EXPECT_EQ(player::config_store(dir / "settings.conf").load(), records);
  // A binary file that turns up again is not read over the text file.
  testing_support::writeBytes(dir / "tolvane.cfg", setting(settings_guids::default_length, 1000));
  EXPECT_EQ(store.load(), records);
}

// A store that cannot be written says so, and leaves what stood in its place alone. A
// directory at the path once made the reading of the old records throw a stream error instead.
TEST(ConfigStore, SaveFailuresThrowAndLeaveNoTemporaryFile) {
  testing_support::TempDir dir;
  testing_support::writeBytes(dir / "file", {1, 2, 3});
  std::filesystem::create_directories(dir / "taken" / "settings.conf");
  const struct {
    const char* name;
    std::filesystem::path path;
    const char* message;
  } cases[] = {
      {"no configuration directory", {}, "no configuration directory"},
      {"parent is a file", dir / "file" / "settings.conf", "cannot write"},
      {"a directory stands at the path", dir / "taken" / "settings.conf", "cannot write"},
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
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "settings.conf"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "taken" / "settings.conf"));
  // No temporary file left beside it.
  const auto entries = std::distance(std::filesystem::directory_iterator(dir / "taken"), {});
  EXPECT_EQ(entries, 1);
}

}  // namespace
