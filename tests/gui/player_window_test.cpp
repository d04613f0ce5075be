// The player's window under a virtual X server and a private session bus: rivelant gui plays
// through SDL's disk driver into a file, is typed into and clicked with xdotool, and is asked
// over D-Bus (MPRIS) where it is. Every wait is for a condition, with a generous limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/virtual_display.h"
#include "tests/support/psf_builder.h"
#include "tests/support/shell.h"

namespace {

namespace fs = std::filesystem;
using testing_support::quote;
using testing_support::slurp;
using testing_support::TempDir;

constexpr size_t bytes_per_second = 44100 * 2 * sizeof(float);
const fs::path album = ALBUM_DIR;

// True once `f` holds; false after `seconds`.
bool wait_for(const std::function<bool()>& f, int seconds = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class PlayerWindow : public ::testing::Test {
 protected:
  static inline testing_support::virtual_display x_;
  static inline std::string& display_ = x_.display;

  static void SetUpTestSuite() {
    x_.start({"Xvfb", "xdotool", "import", "dbus-run-session", "gdbus"});
  }
  static void TearDownTestSuite() { x_.stop(); }

  void SetUp() override {
    if (!x_.skip.empty()) GTEST_SKIP() << x_.skip;
    ASSERT_TRUE(x_.failed.empty()) << x_.failed;
    fs::create_directories(artefacts());
    fs::create_directories(dir / "config/rivelant");
  }

  void TearDown() override {
    if (!pid_.empty()) {
      kill(std::atoi(pid_.c_str()), SIGTERM);
      wait_for([&] { return !slurp(dir / "status").empty(); }, 60);
    }
  }

  static fs::path artefacts() {
    return fs::path(RIVELANT_BIN_DIR).parent_path() / "test-artefacts";
  }

  std::string env() {
    return "env -u RIVELANT_MODULE -u WAYLAND_DISPLAY NO_AT_BRIDGE=1 DISPLAY=" + display_ +
           " XDG_CONFIG_HOME=" + quote((dir / "config").string()) +
           " XDG_STATE_HOME=" + quote((dir / "state").string()) +
           " SDL_AUDIODRIVER=" + audio_driver + " SDL_DISKAUDIOFILE=" + quote(output().string()) +
           " ";
  }
  std::string rivelant() { return quote(std::string(RIVELANT_BIN_DIR) + "/rivelant"); }
  fs::path output() { return dir / "out.raw"; }

  std::string sh(const std::string& command) {
    std::string bus = slurp(dir / "bus");
    bus = bus.substr(0, bus.find('\n'));
    std::string cmd = env() + "DBUS_SESSION_BUS_ADDRESS=" + quote(bus) + " sh -c " +
                      quote(command) + " >" + quote((dir / "sh.out").string()) + " 2>&1";
    last_status = std::system(cmd.c_str());
    return slurp(dir / "sh.out");
  }

  // rivelant gui on a session bus of its own; its pid and the bus address land in files.
  void start(const std::string& args) {
    std::string inner = "echo $$ >" + quote((dir / "pid").string()) +
                        "; echo \"$DBUS_SESSION_BUS_ADDRESS\" >" + quote((dir / "bus").string()) +
                        "; exec " + rivelant() + " gui " + args;
    std::string cmd = "(" + env() + "dbus-run-session -- sh -c " + quote(inner) + " >" +
                      quote((dir / "run.out").string()) + " 2>&1; echo $? >" +
                      quote((dir / "status").string()) + ") &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return slurp(dir / "pid").find('\n') != std::string::npos; }));
    pid_ = slurp(dir / "pid");
    pid_ = pid_.substr(0, pid_.find('\n'));
  }

  // The id of this run's window once its title matches, with the keyboard on it.
  std::string window(const std::string& title) {
    std::string id;
    wait_for([&] {
      if (!slurp(dir / "status").empty()) return true;
      id = sh("xdotool search --all --onlyvisible --pid " + pid_ + " --name " + quote(title) +
              " | head -n 1");
      if (id.empty() || id.find_first_not_of("0123456789\n") != std::string::npos) id.clear();
      id = id.substr(0, id.find('\n'));
      return !id.empty();
    });
    if (!id.empty()) sh("xdotool windowfocus --sync " + id);
    return id;
  }

  void key(const std::string& id, const char* keys) {
    sh("xdotool windowfocus --sync " + id + " && xdotool key " + keys);
  }

  std::string mpris(const std::string& call) {
    return sh(
        "gdbus call --session --dest org.mpris.MediaPlayer2.rivelant --object-path "
        "/org/mpris/MediaPlayer2 " +
        call);
  }
  std::string property(const char* name) {
    return mpris(std::string("--method org.freedesktop.DBus.Properties.Get "
                             "org.mpris.MediaPlayer2.Player ") +
                 name);
  }
  double position_seconds() {
    std::string p = property("Position");
    size_t at = p.find("int64 ");
    return at == std::string::npos ? -1 : std::atof(p.c_str() + at + 6) / 1e6;
  }

  // The output's size in bytes, and whether a stretch of it holds any sound.
  size_t output_size() {
    std::error_code ec;
    size_t n = fs::file_size(output(), ec);
    return ec ? 0 : n - n % 8;
  }
  bool sound_in(size_t from, size_t to) {
    std::ifstream in(output(), std::ios::binary);
    in.seekg(std::streamoff(from));
    std::vector<float> s((to - from) / sizeof(float));
    in.read(reinterpret_cast<char*>(s.data()), std::streamsize(s.size() * sizeof(float)));
    for (float v : s) {
      if (std::fabs(v) > 1e-4f) return true;
    }
    return false;
  }
  // Waits until `seconds` more of output have come after now; true if they hold sound.
  bool next_output_has_sound(double seconds) {
    size_t from = output_size();
    size_t want = from + size_t(seconds * bytes_per_second) / 8 * 8;
    EXPECT_TRUE(wait_for([&] { return output_size() >= want; })) << "the output stopped growing";
    return sound_in(from, want);
  }

  void screenshot(const std::string& id, const char* name) {
    sh("import -window " + id + " " + quote((artefacts() / name).string()));
    EXPECT_TRUE(fs::exists(artefacts() / name)) << name;
  }

  TempDir dir;
  int last_status = 0;
  std::string pid_;
  std::string audio_driver = "disk";
};

TEST_F(PlayerWindow, PlaysTheFileGivenAndSpacePauses) {
  start(quote((album / "01-lantern-road.minigsf").string()));
  std::string id = window("^Lantern Road - Rivelant$");
  ASSERT_FALSE(id.empty()) << slurp(dir / "run.out");
  EXPECT_EQ(property("PlaybackStatus"), "(<'Playing'>,)\n");
  ASSERT_TRUE(wait_for([&] { return output_size() > 2 * bytes_per_second; }));
  EXPECT_TRUE(sound_in(bytes_per_second, 2 * bytes_per_second));
  screenshot(id, "player-window.png");

  key(id, "space");
  ASSERT_FALSE(window("^Lantern Road \\(paused\\) - Rivelant$").empty());
  EXPECT_EQ(property("PlaybackStatus"), "(<'Paused'>,)\n");
  // The device plays silence while paused; what it had taken already may still come first.
  next_output_has_sound(0.5);
  EXPECT_FALSE(next_output_has_sound(1.0));
  key(id, "space");
  ASSERT_FALSE(window("^Lantern Road - Rivelant$").empty());
  EXPECT_TRUE(wait_for([&] { return next_output_has_sound(0.5); }));
}

TEST_F(PlayerWindow, SeekBarSeeks) {
  start(quote((album / "01-lantern-road.minigsf").string()));
  std::string id = window("^Lantern Road - Rivelant$");
  ASSERT_FALSE(id.empty()) << slurp(dir / "run.out");
  ASSERT_TRUE(wait_for([&] { return position_seconds() > 0.5; }));
  EXPECT_LT(position_seconds(), 30);
  // The middle of the seek bar of a 2:22 track: it runs from beside the transport buttons to
  // the time, which sits with the volume in the last 266 pixels of the window.
  std::string geometry = sh("xdotool getwindowgeometry --shell " + id);
  const int width = std::atoi(geometry.c_str() + geometry.find("WIDTH=") + 6);
  ASSERT_GT(width, 600) << geometry;
  sh("xdotool mousemove --window " + id + " " + std::to_string((175 + width - 266) / 2) +
     " 45 click 1");
  ASSERT_TRUE(wait_for([&] { return position_seconds() > 50; })) << property("Position");
  EXPECT_LT(position_seconds(), 100);
  // The arrow keys seek too.
  const double before = position_seconds();
  key(id, "Left Left Left Left");
  ASSERT_TRUE(wait_for([&] { return position_seconds() < before - 10; })) << property("Position");
}

TEST_F(PlayerWindow, ChannelTogglesSilenceTheirChannels) {
  // The album sounds through Direct Sound A and B only. The silence stop is off, so that a
  // channel switched off is heard at once rather than after the silence look-ahead.
  ASSERT_EQ(std::system((env() + rivelant() + " config stop_on_silence=0 >/dev/null").c_str()), 0);
  start(quote((album / "05-homeward-in-three.minigsf").string()));
  std::string id = window("^Homeward in Three - Rivelant$");
  ASSERT_FALSE(id.empty()) << slurp(dir / "run.out");
  ASSERT_TRUE(wait_for([&] { return next_output_has_sound(0.5); }));
  // The two Direct Sound toggles, clicked.
  const std::string direct_a = " 445 87 click 1", direct_b = " 579 87 click 1";
  sh("xdotool mousemove --window " + id + direct_a + " mousemove --window " + id + direct_b);
  EXPECT_TRUE(wait_for([&] { return !next_output_has_sound(1.0); })) << "still sounding";
  screenshot(id, "player-window-muted.png");
  sh("xdotool mousemove --window " + id + direct_b);
  EXPECT_TRUE(wait_for([&] { return next_output_has_sound(0.5); }))
      << "Direct Sound B stays silent";
}

TEST_F(PlayerWindow, BrokenFileIsMarkedAndSkipped) {
  std::ofstream(dir / "broken.minigsf") << "this is no PSF file at all";
  start(quote((dir / "broken.minigsf").string()) + " " +
        quote((album / "02-copper-circuit.minigsf").string()));
  std::string id = window("^Copper Circuit - Rivelant$");
  ASSERT_FALSE(id.empty()) << slurp(dir / "run.out");
  screenshot(id, "player-window-broken.png");
  EXPECT_NE(slurp(dir / "run.out").find("broken.minigsf: "), std::string::npos)
      << slurp(dir / "run.out");
  EXPECT_TRUE(wait_for([&] { return next_output_has_sound(0.5); }));
}

TEST_F(PlayerWindow, PreferencesOpenOverThePlayer) {
  start(quote((album / "03-tidepool-hours.minigsf").string()));
  std::string id = window("^Tidepool Hours - Rivelant$");
  ASSERT_FALSE(id.empty()) << slurp(dir / "run.out");
  screenshot(id, "player-window-tags.png");
  key(id, "ctrl+p");
  std::string prefs = window("^Rivelant preferences");
  ASSERT_FALSE(prefs.empty()) << "Edit > Preferences opens the page";
  key(prefs, "Escape");
  ASSERT_TRUE(wait_for([&] {
    return sh("xdotool search --all --onlyvisible --pid " + pid_ +
              " --name '^Rivelant preferences'")
        .empty();
  }));
  // The player plays on through it and takes keys again.
  key(id, "space");
  EXPECT_FALSE(window("^Tidepool Hours \\(paused\\) - Rivelant$").empty());
}

// Detect Length shows what it would write, asks, and writes what tag --auto-length writes.
TEST_F(PlayerWindow, DetectLengthWritesTheLoopLengthOnceConfirmed) {
  fs::copy(album / "04-eight-bit-cartographer.minigsf", dir / "04.minigsf");
  fs::copy(album / "rivelant.gsflib", dir / "rivelant.gsflib");
  const std::string track = quote((dir / "04.minigsf").string());
  const std::string before = sh(rivelant() + " info " + track);
  start(track);
  std::string id = window("^Eight-Bit Cartographer - Rivelant$");
  ASSERT_FALSE(id.empty()) << slurp(dir / "run.out");
  sh("xdotool mousemove --window " + id + " 100 145 click 1");  // the track's row, selected
  key(id, "ctrl+d");
  // The job runs as a command of its own (twice the loop detection: slow under the sanitizers,
  // hence the long limits); the dialog closes once it has ended.
  auto job_ended = [&] { return sh("pgrep -P " + pid_).empty(); };
  std::string job = window("^Detect length$");
  ASSERT_FALSE(job.empty());
  ASSERT_TRUE(wait_for(job_ended, 600));
  EXPECT_EQ(sh(rivelant() + " info " + track), before) << "nothing is written before the answer";
  key(job, "Return");
  std::string ask = window("^Detect length: write\\?$");
  ASSERT_FALSE(ask.empty());
  key(ask, "alt+w");
  ASSERT_TRUE(wait_for([&] { return sh(rivelant() + " info " + track) != before; }, 600));
  ASSERT_TRUE(wait_for(job_ended, 600));
  key(window("^Detect length$"), "Return");
  EXPECT_TRUE(wait_for([&] {
    return sh("xdotool search --all --onlyvisible --pid " + pid_ + " --name '^Detect length$'")
        .empty();
  }));
}

TEST_F(PlayerWindow, WithoutASoundDeviceTheWindowSaysSoAndStaysUsable) {
  audio_driver = "no-such-driver";
  start(quote((album / "01-lantern-road.minigsf").string()));
  std::string id = window("^Rivelant$");
  ASSERT_FALSE(id.empty()) << slurp(dir / "run.out");
  screenshot(id, "player-window-no-device.png");
  EXPECT_EQ(property("CanPlay"), "(<false>,)\n");
  key(id, "space");
  EXPECT_EQ(property("PlaybackStatus"), "(<'Stopped'>,)\n");
  // The playlist is there all the same.
  EXPECT_NE(property("Metadata").find("'xesam:title': <'Lantern Road'>"), std::string::npos)
      << property("Metadata");
  mpris("--method org.mpris.MediaPlayer2.Quit");
  EXPECT_TRUE(wait_for([&] { return !slurp(dir / "status").empty(); }));
  EXPECT_EQ(slurp(dir / "status"), "0\n");
  pid_.clear();
}

TEST_F(PlayerWindow, MprisReportsPlayingAndNextMovesOn) {
  start(quote((album / "01-lantern-road.minigsf").string()) + " " +
        quote((album / "02-copper-circuit.minigsf").string()));
  ASSERT_FALSE(window("^Lantern Road - Rivelant$").empty()) << slurp(dir / "run.out");
  ASSERT_TRUE(wait_for([&] { return property("PlaybackStatus") == "(<'Playing'>,)\n"; }))
      << property("PlaybackStatus");
  EXPECT_NE(property("Metadata").find("'xesam:title': <'Lantern Road'>"), std::string::npos)
      << property("Metadata");
  EXPECT_EQ(property("CanGoNext"), "(<true>,)\n");
  mpris("--method org.mpris.MediaPlayer2.Player.Next");
  ASSERT_FALSE(window("^Copper Circuit - Rivelant$").empty());
  EXPECT_TRUE(wait_for([&] {
    return property("Metadata").find("'xesam:title': <'Copper Circuit'>") != std::string::npos;
  })) << property("Metadata");
  EXPECT_EQ(property("CanGoNext"), "(<false>,)\n");
  mpris("--method org.mpris.MediaPlayer2.Player.Pause");
  EXPECT_TRUE(wait_for([&] { return property("PlaybackStatus") == "(<'Paused'>,)\n"; }));
  mpris("--method org.mpris.MediaPlayer2.Quit");
  EXPECT_TRUE(wait_for([&] { return !slurp(dir / "status").empty(); }));
  EXPECT_EQ(slurp(dir / "status"), "0\n");
  pid_.clear();
}

}  // namespace
