// Blocks of decoded audio handed from a decoder to the host: interleaved float samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio_math {
// value / 32768 * scale, for `count` values.
void convert_from_int16(const int16_t* in, size_t count, float* out, float scale);
}  // namespace audio_math

class audio_chunk {
 public:
  static constexpr uint32_t channel_front_left = 1;
  static constexpr uint32_t channel_front_right = 2;

  // Room for `samples` values (all channels together); grows, never shrinks.
  void set_data_size(size_t samples) {
    if (data_.size() < samples) data_.resize(samples);
  }
  float* get_data() { return data_.data(); }
  const float* get_data() const { return data_.data(); }
  size_t get_data_size() const { return data_.size(); }

  void set_sample_count(size_t frames) { frames_ = frames; }
  size_t get_sample_count() const { return frames_; }
  void set_srate(uint32_t rate) { rate_ = rate; }
  uint32_t get_srate() const { return rate_; }
  void set_channels(uint32_t channels, uint32_t mask) {
    channels_ = channels;
    mask_ = mask;
  }
  uint32_t get_channels() const { return channels_; }
  uint32_t get_channel_config() const { return mask_; }
  double get_duration() const { return rate_ ? double(frames_) / rate_ : 0.0; }

 private:
  std::vector<float> data_;
  size_t frames_ = 0;
  uint32_t rate_ = 0;
  uint32_t channels_ = 0;
  uint32_t mask_ = 0;
};
