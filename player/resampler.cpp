// Sample-rate conversion of decoded audio with libsoxr.
#include "player/resampler.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace player {

// Wraps one libsoxr stream of interleaved floats whose filter state carries over from call to
// call, so blocks must arrive in order. Both process and flush go through run, where a null input
// tells libsoxr that the stream has ended. Rates that are zero, negative or NaN are refused, as
// are zero channels.
resampler::resampler(double input_rate, double output_rate, unsigned channels)
    : input_rate_(input_rate), output_rate_(output_rate), channels_(channels) {
  if (!(input_rate > 0) || !(output_rate > 0) || channels == 0) {
    throw std::invalid_argument("invalid resampling rates");
  }
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_ = soxr_create(input_rate, output_rate, channels, &error, &io, &quality, nullptr);
  if (error || !soxr_) {
    throw std::runtime_error(std::string("cannot start the resampler: ") +
                             (error ? error : "unknown error"));
  }
}

resampler::~resampler() { soxr_delete(static_cast<soxr_t>(soxr_)); }

void resampler::run(const float* in, size_t frames, std::vector<float>& out) {
  auto* s = static_cast<soxr_t>(soxr_);
  // Room for this block's share plus the filter's hold-back; loops until nothing comes out.
  size_t room = static_cast<size_t>(std::ceil(double(frames) * ratio())) + 1024;
  size_t consumed_total = 0;
  for (;;) {
    size_t start = out.size();
    out.resize(start + room * channels_);
    size_t done_in = 0, done_out = 0;
    const float* src = in ? in + consumed_total * channels_ : nullptr;
    soxr_error_t error = soxr_process(s, src, in ? frames - consumed_total : 0, &done_in,
                                      out.data() + start, room, &done_out);
    // Cuts the buffer back to what was produced, before the error check, so no unfilled samples
    // stay in the output.
    out.resize(start + done_out * channels_);
    if (error) throw std::runtime_error(std::string("resampling failed: ") + error);
    consumed_total += done_in;
    if (in && consumed_total < frames) continue;
    // A completely filled buffer may mean more is waiting, so only a short one ends the loop.
    if (done_out < room) break;
  }
}

void resampler::process(const float* in, size_t frames, std::vector<float>& out) {
  if (frames > 0) run(in, frames, out);
}

void resampler::flush(std::vector<float>& out) { run(nullptr, 0, out); }

}  // namespace player
