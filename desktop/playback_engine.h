// The desktop player's playback: a decoding thread that plays the playlist's tracks in order
// into the sound output, opening the next track while one plays so that it follows without a
// gap; transport commands from the window; the track being heard and its time, from the
// frames the output has played. Decoders and the output are behind small interfaces, so that
// tests drive the engine with made-up tracks and an output they play by hand.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace desktop {

// One track being decoded: interleaved float stereo at the output's rate.
class decoded_track {
 public:
  virtual ~decoded_track() = default;
  // The next block (valid until the next call); false at the end of the track. Throws
  // std::exception with the decoder's message.
  virtual bool next(const float*& samples, size_t& frames) = 0;
  virtual void seek(double seconds) = 0;
  // Decodes the first block ahead of time, so that the track can follow another at once.
  virtual void prime() {}
  virtual void set_channel_mask(uint32_t mask) = 0;
  // How loud each of the six channels played in the block next() gave last, 0 to 1; nullptr
  // when the decoder cannot tell.
  virtual const float* levels() const { return nullptr; }
};

class track_opener {
 public:
  virtual ~track_opener() = default;
  // Throws std::exception with the message to show beside the track.
  virtual std::unique_ptr<decoded_track> open(const std::string& path, uint32_t channel_mask) = 0;
};

// The sound device as the engine uses it (player::device_sink behind an adaptor).
class sound_output {
 public:
  virtual ~sound_output() = default;
  // Blocks until everything fits, or returns early once interrupt() was called.
  virtual void write(const float* samples, size_t frames) = 0;
  // Blocks until everything written has been played (or interrupt()).
  virtual void finish() = 0;
  virtual void clear() = 0;
  virtual void pause(bool paused) = 0;
  virtual void interrupt() = 0;
  virtual void resume() = 0;
  virtual uint64_t played_frames() = 0;
  virtual uint64_t written_frames() = 0;
  virtual unsigned rate() const = 0;
};

enum class playback_state { stopped, playing, paused };

struct playback_event {
  enum kind { failed, finished } what;  // finished: the end of the playlist was played
  uint64_t id = 0;
  std::string message;
};

class playback_engine {
 public:
  playback_engine(track_opener& opener, sound_output& output);
  ~playback_engine();
  playback_engine(const playback_engine&) = delete;
  playback_engine& operator=(const playback_engine&) = delete;

  // The playlist as it stands: ids and paths in order. What plays next follows it.
  void set_order(std::vector<std::pair<uint64_t, std::string>> order);

  // Plays the entry from its start (from `seconds` in).
  void play(uint64_t id, double seconds = 0);
  // Paused: plays on. Stopped: nothing (the window says what to play).
  void resume();
  void pause();
  void stop();
  void next();
  // Early in a track (under 3 s): the one before; later: this one from its start.
  void previous();
  void seek(double seconds);
  void set_channel_mask(uint32_t mask);

  playback_state state() const { return state_; }
  // The track being heard and its time (while a seek is under way, where it goes); nullopt
  // while stopped.
  std::optional<std::pair<uint64_t, double>> position();
  std::vector<playback_event> take_events();
  // The channel levels of the block the output is playing now; all 0 when nothing is heard.
  std::array<float, 6> levels();

 private:
  enum class command_kind { none, play, stop, next, previous, seek };
  struct command {
    command_kind kind = command_kind::none;
    uint64_t id = 0;
    double seconds = 0;
  };
  struct marker {
    uint64_t stream_frame;
    uint64_t id;
    double seconds;
  };
  // A block's channel levels by the output frames it takes; the blocks written and not yet
  // played fit many times over (the device holds well under a second).
  struct block_levels {
    uint64_t first, end;
    std::array<float, 6> level;
  };
  static constexpr size_t levels_kept = 256;

  void send(command c);
  void run();
  void handle(const command& c);
  void start(uint64_t id, double seconds);
  void decode_block();
  void hand_over();
  // The first entry from `id` on (after it, with `after`) that opens; each failure reported.
  std::unique_ptr<decoded_track> open_from(uint64_t id, bool after, uint64_t& opened, bool prime,
                                           std::vector<uint64_t>* failed = nullptr);
  std::optional<uint64_t> neighbour(uint64_t id, int step);
  std::optional<std::pair<uint64_t, double>> heard();
  void report(uint64_t id, const std::string& message);
  void add_marker(uint64_t id, double seconds);
  void stop_now();
  // The output cleared, and with it the levels of what it held.
  void clear_output();

  track_opener& opener_;
  sound_output& output_;
  std::atomic<uint32_t> mask_{0x3F};
  std::atomic<playback_state> state_{playback_state::stopped};

  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::pair<uint64_t, std::string>> order_;
  std::deque<marker> markers_;
  std::array<block_levels, levels_kept> levels_{};
  size_t levels_next_ = 0, levels_used_ = 0;
  std::vector<playback_event> events_;
  std::deque<command> commands_;
  // Where a seek asked for goes, reported as the position until it is made.
  std::optional<std::pair<uint64_t, double>> seeking_;
  int seeks_queued_ = 0;
  bool quit_ = false;

  // The decoding thread's own.
  std::unique_ptr<decoded_track> current_, upcoming_;
  uint64_t current_id_ = 0, upcoming_id_ = 0;
  std::vector<uint64_t> upcoming_skipped_;  // entries that failed to open before the upcoming one
  bool first_block_ = false;  // the next track is opened once this one's first block is out
  std::thread thread_;
};

}  // namespace desktop
