// Sample-rate conversion of decoded audio (libsoxr, very high quality), for playing at the
// console's own rate or at another output rate.
#pragma once

#include <cstddef>
#include <vector>

namespace player {

class resampler {
 public:
  resampler(double input_rate, double output_rate, unsigned channels = 2);
  ~resampler();
  resampler(const resampler&) = delete;
  resampler& operator=(const resampler&) = delete;

  // Converts `frames` interleaved float frames and appends what is ready to `out`.
  void process(const float* in, size_t frames, std::vector<float>& out);
  // Appends the frames still held back by the filter; call once, after the last input.
  void flush(std::vector<float>& out);

  double ratio() const { return output_rate_ / input_rate_; }

 private:
  void run(const float* in, size_t frames, std::vector<float>& out);

  void* soxr_ = nullptr;
  double input_rate_;
  double output_rate_;
  unsigned channels_;
};

// The console makes this many stereo frames per emulated second; the decoder hands them out
// labelled as 44100 Hz, so playback runs about 0.15 % fast unless resampled from this rate.
constexpr double console_frame_rate = 44032.0;

}  // namespace player
