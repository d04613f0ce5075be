// rivelant play: plays tracks on the sound device as a host's playback does (the settings'
// endless play and silence stop apply), one after the other without a gap, with a status line
// and keys for pause, seek, next, previous and quit.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/settings_guids.h"
#include "player/channel_mask.h"
#include "player/cli_text.h"
#include "player/collector_options.h"
#include "player/commands.h"
#include "player/device_sink.h"
#include "player/detect.h"
#include "player/interrupt.h"
#include "player/progress.h"
#include "player/run_options.h"
#include "player/track_decoder.h"
#include "player/track_errors.h"
#include "sdk/foobar2000.h"

namespace {

using player::device_sink;
using player::track_decoder;

// channel_1 ... channel_6 toggle the console's channels in their order (tone1 ... dsb).
enum class command {
  none,
  pause,
  seek_back,
  seek_forward,
  next,
  previous,
  quit,
  volume_down,
  volume_up,
  channel_1,
  channel_2,
  channel_3,
  channel_4,
  channel_5,
  channel_6
};

// Volume steps of the keys, in tenths of full level.
constexpr int volume_steps = 10;

// Set by the quit key as well as by a signal, and polled by the decoding loops. g_signalled is set
// by a signal alone, so that the exit status can tell the two apart.
std::atomic<bool> g_quit{false};
std::atomic<bool> g_signalled{false};
extern "C" void on_quit_signal(int) {
  g_signalled = true;
  g_quit = true;
}

// Keys without Enter and without echo while stdin is a terminal; restored on every way out.
class raw_terminal {
 public:
  raw_terminal() {
    // When stdin is no terminal or its settings cannot be read, active_ stays false and the
    // destructor changes nothing.
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    // ISIG is left on, so Ctrl-C still raises SIGINT and takes the signal path.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    // With both values at 0 a read returns at once with whatever is there; the waiting is done by
    // poll in run_play.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~raw_terminal() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

// Turns the bytes read from stdin into commands; arrow keys arrive as ESC [ C / ESC [ D.
class key_reader {
 public:
  std::optional<command> feed(char c) {
    // escape_ is 1 after ESC and 2 after ESC [, and the next byte then decides. It survives
    // between calls, so a sequence split over two reads is still recognised. A byte that does not
    // fit, such as the A of ESC [ A, is dropped and the state returns to 0.
    if (escape_ == 1) {
      escape_ = c == '[' ? 2 : 0;
      return std::nullopt;
    }
    if (escape_ == 2) {
      escape_ = 0;
      if (c == 'C') return command::seek_forward;
      if (c == 'D') return command::seek_back;
      return std::nullopt;
    }
    switch (c) {
      case '\x1b': escape_ = 1; return std::nullopt;
      case ' ': return command::pause;
      case 'n': case 'N': return command::next;
      case 'p': case 'P': return command::previous;
      case 'q': case 'Q': return command::quit;
      case '-':
      case '9':
        return command::volume_down;
      case '+':
      case '=':
      case '0':
        return command::volume_up;
      case '1': case '2': case '3': case '4': case '5': case '6':
        // Relies on the channel enumerators being consecutive: '3' - '1' is 2, which gives
        // channel_3.
        return command(int(command::channel_1) + (c - '1'));
      default: return std::nullopt;
    }
  }

 private:
  int escape_ = 0;
};

// Where in the output stream a track (or a seek within it) begins.
struct marker {
  uint64_t stream_frame;
  size_t track;
  double seconds;  // track time at that frame
};

// What the display knows of a track, filled in when open succeeds. A length of 0 or less is shown
// as endless and sets no limit on seeking.
struct track_view {
  std::string path, title, artist;
  double length = 0;
};

// Shared by two threads: decode_all runs on the decoding thread, while the main thread sends
// commands and reads the position, views and messages. Skips, seeks and quit travel through
// pending_ to the decoding thread; volume, pause and the channel mask act directly from send. The
// decoder runs ahead of the device, so markers_ translate frames played back into a track and a
// time.
class player_session {
 public:
  player_session(player::component_module& module, std::vector<std::string> files, bool endless,
                 const player::collector_options& collect, std::string replaygain,
                 std::string start_text, double start)
      : module_(module),
        files_(std::move(files)),
        endless_(endless),
        collect_(collect),
        replaygain_(std::move(replaygain)),
        start_text_(std::move(start_text)),
        start_(start),
        channels_(collect.channel_mask().value_or(decoder_channels_all)),
        sink_(collect.output_rate()),
        stage_(collect, 0),
        views_(files_.size()) {}

  // The decoding side, on its own thread: tracks in order, each handed to the device.
  void decode_all() {
    size_t index = 0;
    std::unique_ptr<track_decoder> current = open(index);
    std::unique_ptr<track_decoder> upcoming;
    size_t upcoming_index = index;
    while (index < files_.size() && !g_quit) {
      // open has already reported the failure, so the list simply moves on to the next file.
      if (!current) {
        ++index;
        current = open_next(upcoming, upcoming_index, index);
        continue;
      }
      // --start: the first track from there.
      double from = 0.0;
      // started_at_ makes this happen once, so going back to the first track later begins it at 0.
      // If the first file does not open, --start is not carried over to the second.
      if (start_ > 0 && index == 0 && !started_at_) {
        started_at_ = true;
        from = start_;
        // An endless track or one of unknown length has no end to compare with. Resetting current
        // sends the loop to the next file.
        if (!endless_ && views_[index].length > 0 && from >= views_[index].length) {
          report(index, "--start " + start_text_ + " is past the end of the track (" +
                            player::clock_text(views_[index].length) + ")");
          current.reset();
          continue;
        }
        try {
          current->seek(from, abort_);
        } catch (const std::exception& e) {
          report(index, e.what());
          current.reset();
          continue;
        }
      }
      // The marker must be set before the track's first block is written, since it takes the
      // device's write position as the track's start.
      add_marker(index, from);
      announce(index);
      audio_chunk chunk;
      bool first_block = true;
      bool switched = false;
      const float gain = track_gain(*current);
      uint32_t channels = decoder_channels_all;
      // A track opened ahead may have been given an older mask, so the present one is set again.
      // The local copy then shows on each block whether a key has changed it since.
      current->set_channel_mask(channels = channels_);
      while (!g_quit) {
        if (channels != channels_) current->set_channel_mask(channels = channels_);
        command c = take_command();
        if (c == command::quit) {
          g_quit = true;
          break;
        }
        if (c == command::next || c == command::previous) {
          // Dropping the device's queue and the rate stage's state keeps sound from the old place
          // from being heard after the jump.
          sink_.clear();
          stage_.reset();
          if (c == command::previous) {
            // Early in a track: the one before; later: this one from its start.
            if (position().second < 3.0 && index > 0) {
              index -= 1;
            }
            // The track opened ahead followed the old position. It is dropped, and the first block
            // of the reopened track opens its own successor.
            upcoming.reset();
            current = open(index);
          } else {
            ++index;
            current = open_next(upcoming, upcoming_index, index);
          }
          // index and current are already set for the new track; without this flag the code after
          // the loop would advance once more and skip a track.
          switched = true;
          break;
        }
        if (c == command::seek_back || c == command::seek_forward) {
          // The step counts from what is being heard, not from what has been decoded, so the
          // position is read before the queue is cleared. At 4 s, back gives max(0, -6) = 0; at 60
          // s of a 65 s track, forward gives min(70, 65) = 65.
          double now = position().second;
          double target = std::max(0.0, now + (c == command::seek_forward ? 10.0 : -10.0));
          if (!endless_ && views_[index].length > 0) {
            target = std::min(target, views_[index].length);
          }
          sink_.clear();
          stage_.reset();
          try {
            current->seek(target, abort_);
          } catch (const std::exception& e) {
            report(index, e.what());
            // A failed seek gives the track up: switched is still false, so the next one follows.
            break;
          }
          add_marker(index, target);
          first_block = false;
          continue;
        }
        // Stays false when next throws, so a decoding error ends the track just as its natural end
        // does, with the failure recorded.
        bool more = false;
        try {
          more = current->next(chunk, abort_);
        } catch (const std::exception& e) {
          report(index, e.what());
        }
        if (!more) break;
        const float* data = chunk.get_data();
        if (gain != 1.0f) {
          // The samples are interleaved stereo, two floats to a frame, so 1024 frames copy 2048
          // values. Scaling works on the copy and leaves the chunk as decoded.
          scaled_.assign(data, data + 2 * chunk.get_sample_count());
          for (float& v : scaled_) v *= gain;
          data = scaled_.data();
        }
        size_t frames = 0;
        // The stage sets frames to its own output count, which can differ from the input count
        // when the rates differ. It is not reset between tracks that follow each other, so the
        // sound runs on across the change.
        const float* out = stage_.process(data, chunk.get_sample_count(), frames);
        sink_.write(out, frames);
        sink_.resume();
        // Open the next track while this one plays, so that it follows without a gap.
        if (first_block && index + 1 < files_.size()) {
          upcoming_index = index + 1;
          upcoming = open(upcoming_index, true);
        }
        first_block = false;
      }
      if (switched) continue;
      ++index;
      current = open_next(upcoming, upcoming_index, index);
    }
    // After the last track the rate stage may still hold some sound, which has to be written
    // before the device is told to finish. Quitting skips both.
    if (!g_quit) {
      size_t frames = 0;
      const float* rest = stage_.flush(frames);
      if (frames > 0) sink_.write(rest, frames);
      sink_.finish();
    }
    // Set last, because the main thread's loop ends on it and then joins this thread.
    finished_ = true;
  }

  void send(command c) {
    if (c == command::volume_down || c == command::volume_up) {
      // Volume is kept in whole steps from 0 to 10, so a further + at 10 changes nothing; step 7
      // sets the device to 0.7.
      volume_ = std::clamp(volume_ + (c == command::volume_up ? 1 : -1), 0, volume_steps);
      sink_.set_volume(float(volume_) / volume_steps);
      return;
    }
    // The channel commands must stay last in the enum for this comparison, and in the order of
    // sound_channels for the index: channel_3 gives entry 2, whose bit is flipped.
    if (c >= command::channel_1) {
      channels_ ^= player::sound_channels[int(c) - int(command::channel_1)].bit;
      return;
    }
    if (c == command::pause) {
      sink_.pause(!sink_.paused());
      return;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      // There is room for one command only; a second key before the decoding thread looks replaces
      // the first.
      pending_ = c;
    }
    // A write waiting for room gives way so that the command is seen at once.
    sink_.interrupt();
    // The flag also stops the decoding thread where it is not about to take a command.
    if (c == command::quit) g_quit = true;
  }

  // The track being heard and its time.
  std::pair<size_t, double> position() {
    // The last marker at or before the played frame tells what is heard; markers further on belong
    // to sound still queued. With markers at frame 0 for track 0 and 480000 for track 1, both at 0
    // s, 528000 frames played at 48000 Hz mean track 1 at 1.0 s. After a seek the marker's own
    // seconds are the base.
    uint64_t played = sink_.played_frames();
    std::lock_guard<std::mutex> hold(lock_);
    const marker* m = nullptr;
    for (const marker& k : markers_) {
      if (k.stream_frame <= played) m = &k;
    }
    if (!m) return {0, 0.0};
    return {m->track, m->seconds + double(played - m->stream_frame) / collect_.output_rate()};
  }
  // The channels heard.
  uint32_t channels() const { return channels_; }
  int volume_percent() const { return volume_ * 100 / volume_steps; }

  bool finished() const { return finished_; }
  // Read without the lock, so call it only once the decoding thread has been joined.
  bool any_failed() const { return failed_; }
  bool paused() const { return sink_.paused(); }
  track_view view(size_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    // Returned as a copy, since the decoding thread may replace the entry as soon as the lock is
    // released.
    return views_[index];
  }
  bool endless() const { return endless_; }
  // --loops: lengths and fades (ms) in place of the tracks' own, by path.
  void set_lengths(std::map<std::string, std::pair<int32_t, int32_t>> lengths) {
    // Must be called before decode_all starts, because open reads the map without a lock.
    lengths_ = std::move(lengths);
  }
  size_t tracks() const { return files_.size(); }
  device_sink& sink() { return sink_; }

 private:
  std::unique_ptr<track_decoder> open(size_t index, bool prime = false) {
    // An index past the last file is no error: it yields null, and decode_all's loop condition
    // then ends playback.
    if (index >= files_.size()) return nullptr;
    try {
      player::decode_setup setup;
      setup.channel_mask = channels_.load();
      setup.live_channels = true;
      setup.track_rate = collect_.track_rate();
      if (auto it = lengths_.find(files_[index]); it != lengths_.end()) setup.length = it->second;
      auto d = player::open_explained(files_[index], [&] {
        return std::make_unique<track_decoder>(module_, files_[index], 0u, abort_, setup);
      });
      if (prime) d->prime(abort_);
      // Locked only after the slow work of opening and priming, so the status line does not wait
      // for it. If reading the tags throws, unwinding frees the lock before report takes it again.
      std::lock_guard<std::mutex> hold(lock_);
      views_[index] = {files_[index], d->meta("title"), d->meta("artist"), d->length()};
      return d;
    } catch (const std::exception& e) {
      report(index, e.what());
      return nullptr;
    }
  }

  std::unique_ptr<track_decoder> open_next(std::unique_ptr<track_decoder>& upcoming,
                                           size_t upcoming_index, size_t index) {
    // The decoder opened ahead is used only if it belongs to this index, and moving it out leaves
    // upcoming empty. Otherwise it is discarded and the wanted track is opened now.
    if (upcoming && upcoming_index == index) return std::move(upcoming);
    upcoming.reset();
    return open(index);
  }

  // --replaygain: the track's gain (album gain, if asked for and present, else track gain),
  // held down so that the track's peak stays below full scale; 1 without values.
  float track_gain(const track_decoder& d) const {
    if (replaygain_.empty()) return 1.0f;
    const replaygain_info rg = d.info().get_replaygain();
    float db = 0, peak = 0;
    if (replaygain_ == "album" && rg.is_album_gain_present()) {
      db = rg.album_gain;
      peak = rg.is_album_peak_present() ? rg.album_peak : 0;
    } else if (rg.is_track_gain_present()) {
      db = rg.track_gain;
      peak = rg.is_track_peak_present() ? rg.track_peak : 0;
    } else {
      return 1.0f;
    }
    // Decibels become a factor: +6 dB is about 2.0. With a peak of 0.8 that would reach 1.6, so
    // the factor is cut to 1 / 0.8 = 1.25. An unknown peak is 0 and sets no limit.
    float gain = std::pow(10.0f, db / 20.0f);
    if (peak > 0 && gain * peak > 1.0f) gain = 1.0f / peak;
    return gain;
  }

  void report(size_t index, const std::string& what) {
    // Takes the lock itself, and std::mutex is not recursive, so no caller may hold it. Any report
    // makes the exit status 1 unless a signal ended the run.
    std::lock_guard<std::mutex> hold(lock_);
    failed_ = true;
    messages_.push_back({true, "rivelant: " + files_[index] + ": " + what});
  }

  void announce(size_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    const track_view& v = views_[index];
    std::string line = "playing " + v.path + ": " + v.title;
    if (!v.artist.empty()) line += " - " + v.artist;
    line += " (" + (endless_ || v.length <= 0 ? std::string("endless") : player::clock_text(v.length)) + ")";
    messages_.push_back({false, line});
  }

  command take_command() {
    std::lock_guard<std::mutex> hold(lock_);
    // Taking and clearing under one lock means a command is carried out once.
    command c = pending_;
    pending_ = command::none;
    return c;
  }

  void add_marker(size_t track, double seconds) {
    // Frames written so far, so the marker points at the next frame to be written.
    uint64_t at = sink_.written_frames();
    std::lock_guard<std::mutex> hold(lock_);
    markers_.push_back({at, track, seconds});
    // Markers the device has played past, but one, are no longer needed.
    uint64_t played = sink_.played_frames();
    while (markers_.size() > 2 && markers_[1].stream_frame <= played) markers_.pop_front();
  }

 public:
  struct message {
    bool error;
    std::string text;
  };
  // Errors and track starts from the decoding thread, for the main thread to print.
  std::vector<message> take_messages() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<message> out;
    // The swap empties the list under the lock, and the printing happens after it is released.
    out.swap(messages_);
    return out;
  }

 private:
  player::component_module& module_;
  std::vector<std::string> files_;
  std::map<std::string, std::pair<int32_t, int32_t>> lengths_;
  bool endless_;
  player::collector_options collect_;
  std::string replaygain_;  // "", "track" or "album"
  std::string start_text_;  // --start as written
  double start_;            // --start in seconds, for the first track
  bool started_at_ = false;
  std::atomic<int> volume_{volume_steps};
  std::atomic<uint32_t> channels_;
  device_sink sink_;
  player::rate_stage stage_;
  std::vector<float> scaled_;
  // Never signals an abort, so a decoder call in progress runs to its end and quitting takes
  // effect between calls.
  abort_callback_dummy abort_;
  // Guards views_, markers_, messages_ and pending_, and the writing of failed_. The decoding
  // thread alone writes views_ and so may read lengths from it without the lock.
  std::mutex lock_;
  // Sized from files_ in the constructor, so files_ has to stay declared before it.
  std::vector<track_view> views_;
  std::deque<marker> markers_;
  std::vector<message> messages_;
  command pending_ = command::none;
  std::atomic<bool> finished_{false};
  bool failed_ = false;
};

std::string status_line(player_session& s) {
  auto [index, seconds] = s.position();
  track_view v = s.view(index);
  std::string name = v.title.empty() ? v.path : v.title;
  if (!v.artist.empty()) name += " - " + v.artist;
  std::string length = s.endless() || v.length <= 0 ? "endless" : player::clock_text(v.length);
  std::string line = "[" + std::to_string(index + 1) + "/" + std::to_string(s.tracks()) + "] " +
                     name + "  " + player::clock_text(seconds) + " / " + length;
  line += "  vol " + std::to_string(s.volume_percent()) + "%";
  if (s.paused()) line += "  (paused)";
  if (s.channels() != decoder_channels_all) line += "  [" + player::channel_list(s.channels()) + "]";
  return line;
}

// On a terminal the status line shows which track plays; elsewhere each start gets a line.
void print_messages(player_session& s, bool terminal) {
  for (const auto& m : s.take_messages()) {
    // On a terminal an error first wipes the status line, which the next pass draws again below
    // it.
    if (terminal && !m.error) continue;
    std::fprintf(stderr, "%s%s\n", terminal ? "\r\x1b[2K" : "", m.text.c_str());
  }
}

int run_play(player::context& ctx, player::run_options opts,
             std::shared_ptr<std::string> replaygain) {
  opts.overrides.validate();
  opts.collect.validate();
  const double start =
      opts.start.empty() ? 0.0 : player::time_option_seconds("--start", opts.start);
  player::component_module& module = ctx.component();
  // Has to come before the settings are read below, so that an override given for this run decides
  // whether play is endless.
  opts.overrides.apply(module);
  std::vector<std::string> files = player::expand_inputs(opts.inputs, module);
  if (files.empty()) throw std::runtime_error("no GSF tracks to play");
  bool endless = player::setting_value(module, settings_guids::loop_forever, 0) != 0;
  std::map<std::string, std::pair<int32_t, int32_t>> lengths;
  if (opts.loops > 0) {
    // --loops: each track's length from its music, found before the first one plays.
    player::interrupt_scope interrupts;
    try {
      lengths = player::loop_lengths(ctx, files, opts.loops, player::run_fade_ms(module),
                                     opts.collect.track_rate(), 0, player::interrupt_flag());
    } catch (const exception_aborted&) {
      std::fprintf(stderr, "rivelant: interrupted\n");
      return player::interrupted_status;
    }
  }

  std::unique_ptr<player_session> session;
  try {
    session = std::make_unique<player_session>(module, files, endless, opts.collect, *replaygain,
                                               opts.start, start);
    session->set_lengths(std::move(lengths));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rivelant: %s\n", e.what());
    return 1;
  }
  // Cleared before the handlers go in, so that a signal arriving right after that is not wiped
  // out.
  g_quit = false;
  g_signalled = false;
  struct sigaction sa {}, old_int{}, old_term{};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);

  const bool terminal = isatty(STDERR_FILENO) != 0;
  int status = 0;
  {
    // Lives in this inner block, so the terminal has its old settings back before the previous
    // signal handlers return.
    raw_terminal keys_mode;
    std::thread decoding([&] { session->decode_all(); });
    key_reader keys;
    bool stdin_open = true;
    while (!session->finished()) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      // The timeout of 100 ms also paces the status line. A signal that breaks off poll gives -1,
      // and the pass goes on to the g_quit check.
      if (stdin_open && poll(&p, 1, 100) > 0) {
        char buffer[64];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) stdin_open = false;
        for (ssize_t i = 0; i < n; ++i) {
          if (auto c = keys.feed(buffer[i])) session->send(*c);
        }
      } else if (!stdin_open) {
        // Once stdin has ended, poll would report it ready again and again, so a plain sleep keeps
        // the pace instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // The handler only sets flags; sending quit from here also wakes a device write that is
      // waiting for room.
      if (g_quit) session->send(command::quit);
      print_messages(*session, terminal);
      if (terminal) {
        std::fprintf(stderr, "\r\x1b[2K%s", status_line(*session).c_str());
        std::fflush(stderr);
      }
    }
    // Joined first, so that the last messages and the failure flag are complete when they are
    // read.
    decoding.join();
    print_messages(*session, terminal);
    if (terminal) std::fprintf(stderr, "\r\x1b[2K");
    if (session->any_failed()) status = 1;
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  return g_signalled ? player::interrupted_status : status;
}

player::command_registration registration{
    "play",
    "Play tracks on the sound device (keys: space pause, left/right seek, n/p next/previous, "
    "-/+ or 9/0 volume, 1-6 channels, q quit)",
    [](CLI::App& sub) -> player::run_function {
      // CLI11 writes into these objects during parsing, after this function has returned. The
      // returned function shares ownership and so keeps them alive until the command runs.
      auto opts = std::make_shared<player::run_options>();
      auto replaygain = std::make_shared<std::string>();
      sub.add_option("files", opts->inputs, "GSF or MINIGSF files, or directories of them")
          ->required();
      sub.add_option("--start", opts->start,
                     "Start the first track this far in: a time like 1:30 or 0:01.5, or "
                     "seconds")
          ->type_name("T");
      player::add_loops_option(sub, opts->loops);
      opts->overrides.add_options(sub, true);
      opts->collect.add_options(sub);
      sub.add_option("--replaygain", *replaygain,
                     "Play at the tracks' ReplayGain: track, or album (track gain where a file "
                     "has no album gain)")
          ->check(player::one_of({"track", "album"}));
      return [opts, replaygain](player::context& ctx) { return run_play(ctx, *opts, replaygain); };
    }};

}  // namespace
