// The collectors' options of render and play: the console's own rate (--exact-rate), another
// output rate (--rate), channel mute and solo; and what they ask of the decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace player {

class resampler;

// Frames per second that the decoder hands out (labelled 44100) and the console's own rate.
constexpr unsigned decoder_rate = 44100;
constexpr unsigned console_rate = 44032;

struct collector_options {
  bool exact_rate = false;  // --exact-rate
  unsigned rate = 0;        // --rate HZ; 0: 44100
  std::string mute, solo;   // --mute LIST, --solo LIST

  void add_options(CLI::App& app);
  // Throws std::runtime_error with a message for the user.
  void validate() const;

  unsigned output_rate() const { return rate ? rate : decoder_rate; }
  // The decoder's frames per track second: the console's own under --exact-rate, so that a
  // track second is an emulated second and the resampler makes it one second at the output.
  unsigned track_rate() const { return exact_rate ? console_rate : decoder_rate; }
  // The rate the decoder's frames really have, as the resampler takes them.
  double source_rate() const { return exact_rate ? double(console_rate) : double(decoder_rate); }
  bool converts() const { return exact_rate || output_rate() != decoder_rate; }
  std::optional<uint32_t> channel_mask() const;
};

// The decoder's blocks at the output rate: resampled when the options ask for it, else
// passed on as they are. Under conversion the output of a track that plays to its end is
// exactly its track time at the output rate: the frames past `max_frames` (the decoder's
// last block runs past the end with silence) are dropped.
class rate_stage {
 public:
  rate_stage(const collector_options& options, uint64_t max_frames);
  ~rate_stage();
  rate_stage(const rate_stage&) = delete;
  rate_stage& operator=(const rate_stage&) = delete;

  // The frames to hand on for `frames` decoded frames: `in` itself when nothing converts,
  // else the converted frames in a buffer of the stage. Sets `out_frames`.
  const float* process(const float* in, size_t frames, size_t& out_frames);
  // After the last block: what the resampler still holds.
  const float* flush(size_t& out_frames);
  // After a seek: what the resampler holds belongs to the old position.
  void reset();

 private:
  const float* capped(size_t& out_frames);

  double source_rate_;
  double output_rate_;
  bool converts_;
  uint64_t max_frames_;
  uint64_t emitted_ = 0;
  std::unique_ptr<resampler> resampler_;
  std::vector<float> buffer_;
};

// The output frames of `seconds` of track time at `rate`, rounded.
uint64_t frames_for(double seconds, unsigned rate);

}  // namespace player
