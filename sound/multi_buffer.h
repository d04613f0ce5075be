// Groups of synthesis buffers read as one interleaved stereo stream.
#pragma once

#include <cstdint>

#include "sound/blip_buffer.h"

// The buffers one sound channel may write to.
struct Blip_Channel {
  Blip_Buffer* centre = nullptr;
  Blip_Buffer* left = nullptr;
  Blip_Buffer* right = nullptr;
};

class Multi_Buffer {
 public:
  explicit Multi_Buffer(int samples_per_frame) : samples_per_frame_(samples_per_frame) {}
  virtual ~Multi_Buffer() = default;
  Multi_Buffer(const Multi_Buffer&) = delete;
  Multi_Buffer& operator=(const Multi_Buffer&) = delete;

  virtual const char* set_channel_count(int count, const int* types);
  virtual Blip_Channel channel(int index);
  // Returns an error text or null.
  virtual const char* set_sample_rate(int32_t rate, int32_t length_ms);
  virtual void set_clock_rate(int32_t cycles_per_second) { (void)cycles_per_second; }
  virtual void set_bass_frequency(int32_t hz) { (void)hz; }
  virtual void clear() {}
  virtual void end_frame(int32_t cycles) { (void)cycles; }
  // Reads up to max interleaved values; returns how many were written (always even).
  virtual int read_samples(int16_t* out, int max) {
    (void)out;
    (void)max;
    return 0;
  }
  virtual int samples_available() const { return 0; }

  int32_t sample_rate() const { return sample_rate_; }
  int32_t length() const { return length_; }
  int channel_count() const { return channel_count_; }
  int samples_per_frame() const { return samples_per_frame_; }

 protected:
  int32_t sample_rate_ = 0;
  int32_t length_ = 0;
  int channel_count_ = 0;
  int samples_per_frame_;
  const int* channel_types_ = nullptr;
  int changed_count_ = 1;
  bool immediate_removal_ = true;
};

// Left, right and centre buffers mixed into interleaved stereo, left first.
class Stereo_Buffer : public Multi_Buffer {
 public:
  Stereo_Buffer();
  ~Stereo_Buffer() override = default;

  Blip_Channel channel(int index) override;
  const char* set_sample_rate(int32_t rate, int32_t length_ms) override;
  void set_clock_rate(int32_t cycles_per_second) override;
  void set_bass_frequency(int32_t hz) override;
  void clear() override;
  void end_frame(int32_t cycles) override;
  int read_samples(int16_t* out, int max) override;
  int samples_available() const override;

  Blip_Buffer* left() { return &bufs_[0]; }
  Blip_Buffer* right() { return &bufs_[1]; }
  Blip_Buffer* centre() { return &bufs_[2]; }

 private:
  void mix_stereo(int16_t* out, int start, int pairs);
  void mix_mono(int16_t* out, int start, int pairs);

  Blip_Buffer bufs_[3];         // left, right, centre
  Blip_Buffer* mixer_bufs_[3];  // the mixer's view: left, right, centre
  int read_count_ = 0;          // samples read but not yet removed
  Blip_Channel chan_;
};
