// Finding where a track's music starts repeating: a streaming detector fed with the decoded
// audio, and the decode of one track through the module that feeds it.
//
// The detector keeps a compact fingerprint of every 23 ms of sound (log band energies of a
// 93 ms window), tracks at every lag from about 1 s up to half the time limit how long the
// fingerprints have matched their copy one lag earlier, and once a whole pass has matched,
// measures the lag to the frame by waveform cross-correlation, finds the earliest start from
// which the output repeats and confirms the loop over a further pass. Memory grows with the
// fingerprints only (about 1.3 MB for 15 minutes), never with the audio itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class abort_callback;

namespace player {

class component_module;

enum class track_ending { loop, end, none };

struct loop_result {
  track_ending ending = track_ending::none;
  // Frames of track time (44100 a second as the decoder hands them out).
  int64_t loop_start = 0;        // loop: the earliest frame from which the output repeats
  int64_t loop_length = 0;       // loop: one pass
  int64_t end = 0;               // end: the first frame of the silence that never ends
  int64_t analysed = 0;          // frames decoded to reach the answer
  double confidence = 0;         // 0..1
  bool decoder_stopped = false;  // the decoder ended the track itself (no more sound)

  // Seconds of the fields above.
  double start_seconds() const { return double(loop_start) / 44100; }
  double length_seconds() const { return double(loop_length) / 44100; }
  double end_seconds() const { return double(end) / 44100; }
};

// The streaming part: fed interleaved float stereo (full scale 1.0, 44100 Hz).
class loop_detector {
 public:
  // `limit_frames`: the most audio the caller will feed; lags up to half of it are searched.
  explicit loop_detector(int64_t limit_frames);
  ~loop_detector();
  loop_detector(const loop_detector&) = delete;
  loop_detector& operator=(const loop_detector&) = delete;

  // True once the answer is known and no more audio is needed.
  bool add(const float* samples, size_t frames);
  // The answer: final after add() returned true; otherwise the best one from what was fed
  // (`stream_ended`: the decoder stopped delivering sound by itself).
  loop_result result(bool stream_ended) const;
  int64_t frames() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

struct detect_options {
  double max_seconds = 900;  // time limit of the decode, in track seconds
};

// Decodes one track as render does but with endless play, no silence stop and no fade, and
// runs the detector on it. `progress` (may be empty) gets the track seconds decoded so far.
// Throws std::runtime_error with the module's message when the track cannot be decoded, and
// the SDK's exception_aborted when `abort` is set.
loop_result detect_track(component_module& module, const std::string& path,
                         const detect_options& options, abort_callback& abort,
                         const std::function<void(double)>& progress = {});

// The play length of "intro + `loops` passes", in milliseconds, rounded to the millisecond.
int64_t suggested_length_ms(const loop_result& r, int loops);

}  // namespace player
