// rivelant demo: the bundled demo album (built into build/album from album/). Plays it on the
// sound device with `rivelant play`; with no device (or with --render) renders it to FLAC with
// `rivelant render` and lists each track's title, length and file.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/commands.h"
#include "player/progress.h"
#include "sdk/foobar2000.h"

namespace {

namespace fs = std::filesystem;

// Filled by the command line parser; the two empty strings are replaced by defaults in run_demo,
// not here.
struct demo_options {
  std::string album;   // empty: the album beside this build of rivelant
  std::string output;  // empty: ALBUM/flac
  bool render = false;
};

std::string executable_path() {
  char buffer[PATH_MAX];
  // readlink does not terminate its result, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) throw std::runtime_error("cannot find the rivelant executable");
  return std::string(buffer, size_t(n));
}

// build/bin/rivelant -> build/album; installed, PREFIX/bin/rivelant -> PREFIX/share/rivelant/album.
fs::path default_album() {
  // Two steps up remove the file name and then its folder: build/bin/rivelant gives build.
  const fs::path base = fs::path(executable_path()).parent_path().parent_path();
  std::error_code ec;
  // The installed folder is taken only when it exists and the build folder does not. With neither
  // present the build path is returned, and album_tracks then names it in its error.
  if (!fs::exists(base / "album", ec) && fs::exists(base / "share/rivelant/album", ec))
    return base / "share/rivelant/album";
  return base / "album";
}

// The lines of songs.txt are file names relative to the album, and their order is the playing
// order. A listed file that is missing stops the command before anything is played or rendered.
std::vector<std::string> album_tracks(const fs::path& album) {
  std::ifstream list(album / "songs.txt");
  if (!list) {
    throw std::runtime_error("no demo album in " + album.string() +
                             " (it is built with the ARM toolchain: run make demo)");
  }
  std::vector<std::string> tracks;
  for (std::string line; std::getline(list, line);) {
    if (line.empty()) continue;
    if (!fs::exists(album / line)) throw std::runtime_error("the album misses " + (album / line).string());
    tracks.push_back((album / line).string());
  }
  if (tracks.empty()) throw std::runtime_error("the album in " + album.string() + " lists no tracks");
  return tracks;
}

// Whether the default sound device opens (SDL_AUDIODRIVER picks the driver, as for play).
// The sound libraries' own complaints about a missing device are kept off the terminal.
bool audio_device_available() {
  // Text still in the buffer has to reach the terminal before the descriptor is pointed elsewhere.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  // Redirected only if the old descriptor could be saved, since otherwise stderr could not be
  // brought back.
  if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  if (null >= 0) close(null);
  // Puts stderr back when the function is left, which covers the early return after a failed SDL
  // start as well as the normal end.
  struct restore {
    int fd;
    ~restore() {
      if (fd >= 0) {
        dup2(fd, STDERR_FILENO);
        close(fd);
      }
    }
  } restore_stderr{saved};
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{}, have{};
  want.freq = 44100;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  // A null name asks for the default device. With no changes allowed, SDL converts to the wanted
  // format itself, so a device with another native rate or sample format still counts as
  // available.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  // The device was opened only as a test and is closed again, so that the play command can open it
  // in its own process.
  if (device != 0) SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return device != 0;
}

// The child of run_rivelant, for the signal handler.
volatile sig_atomic_t g_child = 0;

extern "C" void forward_signal(int signal_number) {
  // The test matters because kill with 0 would signal the whole process group. kill may be called
  // from a signal handler.
  if (g_child > 0) kill(pid_t(g_child), signal_number);
}

// Runs this rivelant with another command; returns its exit status. Ctrl-C reaches the child
// from the terminal and a termination request is passed on to it, so the child always
// finishes its own clean-up; the demo then reports what the child reported.
int run_rivelant(const player::context& ctx, const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"rivelant"};
  // These belong to the main command line, so they go before the command's name. They are passed
  // on only when set, which leaves the child to its own defaults otherwise.
  if (!ctx.options().module_path.empty()) all.insert(all.end(), {"--module", ctx.options().module_path});
  if (!ctx.options().code_page.empty()) all.insert(all.end(), {"--code-page", ctx.options().code_page});
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so that vector must not change from here until
  // execv.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Found before the fork, so a failure throws in the parent.
  const std::string self = executable_path();
  // Brings the heading run_demo printed out ahead of the child's own output, which would overtake
  // it when stdout is a file or a pipe.
  std::fflush(stdout);

  struct sigaction ignore {}, forward {}, old_int {}, old_term {}, old_hup {};
  ignore.sa_handler = SIG_IGN;
  forward.sa_handler = forward_signal;
  sigemptyset(&forward.sa_mask);
  // Set before the fork, so the parent does not die of a Ctrl-C while the child is still cleaning
  // up. The old actions are kept for restore.
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGTERM, &forward, &old_term);
  sigaction(SIGHUP, &forward, &old_hup);
  auto restore = [&] {
    g_child = 0;
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
  };
  const pid_t child = fork();
  if (child == 0) {
    // An ignored signal stays ignored across execv, so without this the child would not react to
    // Ctrl-C.
    restore();
    execv(self.c_str(), argv.data());
    std::perror("rivelant demo: cannot start rivelant");
    // _exit leaves out the exit handlers and buffers copied from the parent. 127 is the shell's
    // status for a command that could not be started.
    _exit(127);
  }
  if (child < 0) {
    restore();
    throw std::runtime_error("cannot start rivelant");
  }
  g_child = child;
  int status = 0;
  // A forwarded signal interrupts the wait with EINTR; the loop goes on until the child has really
  // ended.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  restore();
  // A child killed by a signal has no exit status of its own and is reported as 1.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

struct track_summary {
  std::string title;
  double length = 0;  // length + fade, as played
};

// Starts with the file name without its extension as the title and a length of 0. Both stay when
// no input takes the file, and the title also stays when there is no title tag.
track_summary summarise(player::context& ctx, const std::string& path) {
  track_summary s;
  s.title = fs::path(path).stem().string();
  service_ptr_t<input_entry> entry = ctx.component().input_for(path.c_str());
  if (!entry) return s;
  abort_callback_dummy abort;
  service_ptr_t<input_info_reader> reader;
  entry->open_for_info_read(reader, file_ptr(), path.c_str(), abort);
  file_info info;
  reader->get_info(0, info, abort);
  if (const char* title = info.meta_get("title", 0)) s.title = title;
  s.length = info.get_length();
  return s;
}

int run_demo(player::context& ctx, const demo_options& opts) {
  const fs::path album = opts.album.empty() ? default_album() : fs::path(opts.album);
  const std::vector<std::string> tracks = album_tracks(album);
  std::vector<track_summary> summaries;
  double total = 0;
  // All tracks are read first because the heading gives the total length. summaries keeps the
  // order of tracks, which the list at the end relies on.
  for (const std::string& t : tracks) {
    summaries.push_back(summarise(ctx, t));
    total += summaries.back().length;
  }

  // With --render the test is not made at all, so no sound device is opened.
  if (!opts.render && audio_device_available()) {
    std::printf("Rivelant demo album: %zu tracks, %s, playing from %s\n", tracks.size(),
                player::clock_text(total).c_str(), album.c_str());
    std::vector<std::string> args = {"play"};
    args.insert(args.end(), tracks.begin(), tracks.end());
    return run_rivelant(ctx, args);
  }

  fs::path output = opts.output.empty() ? album / "flac" : fs::path(opts.output);
  std::error_code error;
  fs::create_directories(output, error);
  // Only the default folder may be replaced. A folder given with --output that cannot be created
  // is an error, so the files never land somewhere the user did not ask for.
  if (error && opts.output.empty()) {
    // An installed album lies in a system folder the user cannot write to.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // With neither variable set, output stays as it was, the second attempt fails too and the
    // error is thrown below.
    if (cache && *cache) {
      output = fs::path(cache) / "rivelant" / "demo";
    } else if (home && *home) {
      output = fs::path(home) / ".cache" / "rivelant" / "demo";
    }
    error.clear();
    fs::create_directories(output, error);
  }
  if (error) throw std::runtime_error("cannot create " + output.string() + ": " + error.message());
  std::printf("Rivelant demo album: %zu tracks, %s; %s, rendering to FLAC in %s\n", tracks.size(),
              player::clock_text(total).c_str(), opts.render ? "as asked" : "no audio device",
              output.c_str());
  std::vector<std::string> args = {"render", "--format", "flac", "--force", "-o", output.string()};
  args.insert(args.end(), tracks.begin(), tracks.end());
  const int status = run_rivelant(ctx, args);
  std::printf("\n");
  for (size_t i = 0; i < tracks.size(); i++) {
    // Works out where each file should be: tracks/one.psf becomes one.flac in the output folder.
    // This has to agree with the names the render command chooses, or the list marks files as not
    // written.
    fs::path file = output / fs::path(tracks[i]).filename();
    file.replace_extension(".flac");
    std::printf("  %2zu  %-24s %6s  %s%s\n", i + 1, summaries[i].title.c_str(),
                player::clock_text(summaries[i].length).c_str(), file.c_str(),
                fs::exists(file) ? "" : "  (not written)");
  }
  // The child's status is returned after the list, so an interrupted or failed rendering still
  // shows which files are there.
  return status;
}

player::command_registration reg{
    "demo", "Play the demo album, or render it to FLAC when there is no sound device",
    [](CLI::App& sub) -> player::run_function {
      // Shared with the returned run function, because the parser fills these fields only after
      // the setup has returned.
      auto opts = std::make_shared<demo_options>();
      sub.add_flag("--render", opts->render, "Render to FLAC even when a sound device is there");
      sub.add_option("--album", opts->album,
                     "Album folder holding songs.txt and the tracks (default: the album beside "
                     "this rivelant: build/album, or share/rivelant/album when installed)");
      sub.add_option("-o,--output", opts->output, "Folder for the FLAC files (default: ALBUM/flac, or ~/.cache/rivelant/demo where ALBUM cannot be written to)");
      return [opts](player::context& ctx) { return run_demo(ctx, *opts); };
    }};

}  // namespace
