// The real windows under a virtual X server: the preferences window and the Edit length
// dialog are opened by rivelant, typed into with xdotool, and their results read back with
// rivelant itself. A screenshot of each window is kept in build/test-artefacts/.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/virtual_display.h"
#include "tests/support/psf_builder.h"
#include "tests/support/shell.h"

namespace {

using testing_support::quote;
using testing_support::slurp;

namespace fs = std::filesystem;
using testing_support::TempDir;

class Windows : public ::testing::Test {
 protected:
  static inline testing_support::virtual_display x_;
  static inline std::string& display_ = x_.display;

  static void SetUpTestSuite() { x_.start({"Xvfb", "xdotool", "import"}); }
  static void TearDownTestSuite() { x_.stop(); }

  void SetUp() override {
    if (!x_.skip.empty()) GTEST_SKIP() << x_.skip;
    ASSERT_TRUE(x_.failed.empty()) << x_.failed;
    fs::create_directories(artefacts());
  }

  static fs::path artefacts() {
    return fs::path(RIVELANT_BIN_DIR).parent_path() / "test-artefacts";
  }

  std::string env() {
    return "env -u RIVELANT_MODULE -u WAYLAND_DISPLAY NO_AT_BRIDGE=1 DISPLAY=" + display_ +
           " XDG_CONFIG_HOME=" + quote((dir / "config").string()) + " ";
  }
  std::string rivelant() { return quote(std::string(RIVELANT_BIN_DIR) + "/rivelant"); }

  // Output of a shell command run in the test's environment.
  std::string sh(const std::string& command) {
    std::string cmd =
        env() + "sh -c " + quote(command) + " >" + quote((dir / "sh.out").string()) + " 2>&1";
    last_status = std::system(cmd.c_str());
    return slurp(dir / "sh.out");
  }

  // Starts rivelant in the background; its exit status lands in a file.
  void start(const std::string& args) {
    fs::remove(dir / "status");
    fs::remove(dir / "pid");
    std::string cmd = "(" + env() + rivelant() + " " + args + " >" +
                      quote((dir / "run.out").string()) + " 2>&1 & echo $! >" +
                      quote((dir / "pid").string()) + "; wait $!; echo $? >" +
                      quote((dir / "status").string()) + ") &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (int i = 0; i < 100 && slurp(dir / "pid").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = slurp(dir / "pid");
    pid_ = pid_.substr(0, pid_.find('\n'));
  }

  // The exit status of the background run, or -1 when it did not end in time.
  int finish() {
    for (int i = 0; i < 400; ++i) {
      std::string status = slurp(dir / "status");
      if (!status.empty()) return std::atoi(status.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  // The window's id once it is on screen, with the keyboard on it.
  // On a loaded machine the window may take a while; asked again until 20 s have passed.
  std::string window(const std::string& title) {
    std::string id;
    // Only this run's window: the display may be shared with nobody, but a window of another
    // process must never be typed into.
    for (int i = 0; i < 200 && id.empty() && fs::exists(dir / "pid"); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!slurp(dir / "status").empty()) break;  // ended without a window
      id = sh("xdotool search --onlyvisible --pid " + pid_ + " --name " + quote(title) +
              " | head -n 1");
      if (id.find_first_not_of("0123456789\n") != std::string::npos) id.clear();
      id = id.substr(0, id.find('\n'));
    }
    if (!id.empty()) sh("xdotool windowfocus --sync " + id + " && sleep 0.1");
    return id;
  }

  void type_into(const char* mnemonic, const char* text) {
    sh(std::string("xdotool key ") + mnemonic + " ctrl+a && xdotool type " + quote(text) +
       " && sleep 0.1");
  }

  // The capture takes the keyboard away for a moment; it is given back to the window.
  void screenshot(const std::string& id, const char* name) {
    sh("sleep 0.2; import -window " + id + " " + quote((artefacts() / name).string()) +
       "; xdotool windowfocus --sync " + id + "; sleep 0.1");
    EXPECT_TRUE(fs::exists(artefacts() / name)) << name;
  }

  TempDir dir;
  int last_status = 0;
  std::string pid_ = "0";
};

TEST_F(Windows, PreferencesWindowAppliesWhatWasTyped) {
  start("prefs");
  std::string id = window("^Rivelant preferences");
  ASSERT_FALSE(id.empty()) << slurp(dir / "run.out");
  type_into("alt+l", "4:10");
  type_into("alt+f", "7.5");
  type_into("alt+s", "9");
  screenshot(id, "preferences-window.png");
  // A button pressed from the keyboard clicks a moment later: Close waits for the settings.
  sh("xdotool key alt+a");
  for (int i = 0; i < 200 && !fs::exists(dir / "config/rivelant/settings.conf"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  screenshot(id, "preferences-after-apply.png");
  sh("xdotool key Escape");
  ASSERT_EQ(finish(), 0) << slurp(dir / "run.out");
  std::string settings = sh(rivelant() + " config");
  EXPECT_NE(settings.find("default_length=4:10\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("default_fade=7.5\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("silence_seconds=9\n"), std::string::npos) << settings;

  // Closed without Apply: nothing is stored.
  start("prefs");
  ASSERT_FALSE(window("^Rivelant preferences").empty());
  type_into("alt+l", "1:00");
  sh("xdotool key Escape");
  ASSERT_EQ(finish(), 0);
  EXPECT_NE(sh(rivelant() + " config default_length").find("4:10"), std::string::npos);
}

TEST_F(Windows, EditLengthDialogWritesTheTypedTimes) {
  testing_support::PsfFile f;
  f.program = testing_support::gsfProgram(0x08000000, 0x08000000, {0xFE, 0xFF, 0xFF, 0xEA});
  f.tags = {{"title", "T"}, {"length", "2:30"}, {"fade", "10"}};
  auto file = testing_support::writePsf(dir / "song.gsf", f).string();

  start("tag --dialog " + quote(file));
  std::string id = window("^Edit length$");
  ASSERT_FALSE(id.empty()) << slurp(dir / "run.out");
  type_into("alt+l", "4:00");
  type_into("alt+f", "7");
  screenshot(id, "edit-length-dialog.png");
  sh("xdotool key Return");
  ASSERT_EQ(finish(), 0) << slurp(dir / "run.out");
  std::string info = sh(rivelant() + " info " + quote(file));
  EXPECT_NE(info.find("gsf_length = 240000"), std::string::npos) << info;
  EXPECT_NE(info.find("gsf_fade = 7000"), std::string::npos) << info;
  EXPECT_NE(info.find("title = T"), std::string::npos) << info;

  // Escape is Cancel: nothing is written.
  const std::string before = slurp(file);
  start("tag --dialog " + quote(file));
  ASSERT_FALSE(window("^Edit length$").empty());
  type_into("alt+l", "9:00");
  sh("xdotool key Escape");
  EXPECT_EQ(finish(), 1);
  EXPECT_NE(slurp(dir / "run.out").find("cancelled"), std::string::npos);
  EXPECT_EQ(slurp(file), before);
}

}  // namespace
