// The collectors' options of render and play and the rate stage.
#include "player/collector_options.h"

#include <cmath>
#include <stdexcept>

#include "player/channel_mask.h"
#include "player/cli_text.h"
#include "player/resampler.h"

namespace player {

// The options are bound to this object's members, so it must outlive the parsing of `app`.
void collector_options::add_options(CLI::App& app) {
  app.add_flag("--exact-rate", exact_rate,
               "Play at the console's own rate (44032 frames a second), resampled to the output "
               "rate: the hardware's tempo and pitch");
  // The check refuses a typed 0, so a rate of 0 can only mean that the option was not given.
  app.add_option("--rate", rate, "Output sample rate in Hz, 8000 to 192000 (default 44100)")
      ->check(whole_number(8000, 192000));
  app.add_option("--mute", mute,
                 "Silence these channels: tone1, tone2, wave, noise, dsa, dsb or all "
                 "(comma-separated)");
  app.add_option("--solo", solo, "Play only these channels (comma-separated; see --mute)");
}

// Builds the mask only for the exception that a bad channel name raises.
void collector_options::validate() const { (void)channel_mask(); }

std::optional<uint32_t> collector_options::channel_mask() const {
  return channel_mask_from(mute, solo);
}

// Zero, negative and NaN seconds all give 0, which rate_stage takes as no limit when passed as
// max_frames. 1.5 seconds at 44100 gives 66150.
uint64_t frames_for(double seconds, unsigned rate) {
  return seconds > 0 ? uint64_t(std::llround(seconds * rate)) : 0;
}

rate_stage::rate_stage(const collector_options& options, uint64_t max_frames)
    : source_rate_(options.source_rate()),
      output_rate_(options.output_rate()),
      converts_(options.converts()),
      max_frames_(max_frames) {
  if (converts_) resampler_ = std::make_unique<resampler>(source_rate_, output_rate_);
}

rate_stage::~rate_stage() = default;

const float* rate_stage::capped(size_t& out_frames) {
  size_t frames = buffer_.size() / 2;
  // The inner min keeps the unsigned subtraction from wrapping below zero. With a limit of 1000
  // and 900 emitted, a block of 256 is cut to 100 and later ones to 0.
  if (max_frames_ > 0) frames = size_t(std::min<uint64_t>(frames, max_frames_ - std::min(max_frames_, emitted_)));
  emitted_ += frames;
  out_frames = frames;
  return buffer_.data();
}

const float* rate_stage::process(const float* in, size_t frames, size_t& out_frames) {
  if (!converts_) {
    // Unconverted blocks are neither counted nor cut, so max_frames has no effect here.
    out_frames = frames;
    return in;
  }
  // The buffer is reused, so a pointer returned earlier is good only until the next process or
  // flush.
  buffer_.clear();
  resampler_->process(in, frames, buffer_);
  return capped(out_frames);
}

const float* rate_stage::flush(size_t& out_frames) {
  out_frames = 0;
  if (!converts_) return nullptr;
  buffer_.clear();
  resampler_->flush(buffer_);
  return capped(out_frames);
}

void rate_stage::reset() {
  if (!converts_) return;
  resampler_ = std::make_unique<resampler>(source_rate_, output_rate_);
  emitted_ = 0;
  max_frames_ = 0;  // a seek changes what is left; play has no end to cut at
}

}  // namespace player
