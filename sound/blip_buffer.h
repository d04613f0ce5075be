// Band-limited step synthesis: sample buffers of signal differences and the synths that write
// steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Error texts of the buffers; success is a null pointer.
inline constexpr char blip_err_out_of_memory[] = "Out of memory";
inline constexpr char blip_err_silent_resize[] = "Internal (tried to resize Silent_Blip_Buffer)";
inline constexpr char blip_err_bad_rate[] = "Invalid sample rate";

// Holds the differences of one output signal at the output rate. Steps are written at CPU-cycle
// times of the current frame; end_frame closes the frame and its samples become readable.
class Blip_Buffer {
 public:
  // Entries behind the last sample that take the tails of kernels written near the end.
  static constexpr int extra = 18;
  // Largest size, so that 16.16 positions of a full buffer and its kernel tails fit 32 bits.
  static constexpr int max_size = 65453;

  Blip_Buffer() = default;
  ~Blip_Buffer();
  Blip_Buffer(const Blip_Buffer&) = delete;
  Blip_Buffer& operator=(const Blip_Buffer&) = delete;

  // Sizes the buffer for length_ms at rate (length 0: the largest size) and clears it.
  // Returns an error text or null.
  const char* set_sample_rate(int32_t rate, int32_t length_ms);
  void set_clock_rate(int32_t cycles_per_second);
  void set_bass_frequency(int32_t hz);
  void clear();

  // Closes the frame of the given length: its samples become finished.
  void end_frame(int32_t cycles);
  int32_t finished_samples() const { return int32_t(offset_ >> 16); }
  // Drops the first n finished samples, moving the rest down.
  void remove_samples(int32_t n);
  // Drops n finished samples known to be silent, without touching memory.
  void remove_silence(int32_t n);
  // Writers call this whenever they step the buffer, so the reader knows it may hold sound.
  void mark_modified() { modified_ = true; }
  // Position in 16.16 output samples of a step at this cycle of the current frame.
  uint32_t resampled_time(int32_t cycles) const { return uint32_t(cycles) * factor_ + offset_; }
  bool non_silent() const { return last_non_silence_ != 0 || (uint32_t(reader_accum_) >> 14) != 0; }

  uint32_t factor() const { return factor_; }
  uint32_t offset() const { return offset_; }
  int32_t size() const { return size_; }
  int32_t* samples() { return samples_; }
  const int32_t* samples() const { return samples_; }
  int32_t reader_accum() const { return reader_accum_; }
  void set_reader_accum(int32_t a) { reader_accum_ = a; }
  int32_t bass_shift() const { return bass_shift_; }
  int32_t sample_rate() const { return sample_rate_; }
  int32_t clock_rate() const { return clock_rate_; }
  int32_t bass_frequency() const { return bass_freq_; }
  int32_t length() const { return length_; }
  bool modified() const { return modified_; }
  int32_t last_non_silence() const { return last_non_silence_; }
  void set_last_non_silence(int32_t n) { last_non_silence_ = n; }

  // Allocation used for the sample array; replaceable so tests can make it fail.
  static void* (*reallocate)(void* block, size_t bytes);

 protected:
  uint32_t factor_ = 0x7FFFFFFF;
  uint32_t offset_ = 0;
  int32_t* samples_ = nullptr;
  int32_t size_ = 0;  // 1 marks a Silent_Blip_Buffer
  int32_t reader_accum_ = 0;
  int32_t bass_shift_ = 0;
  int32_t sample_rate_ = 0;
  int32_t clock_rate_ = 0;
  int32_t bass_freq_ = 16;
  int32_t length_ = 0;
  bool modified_ = false;
  bool owns_samples_ = true;
  int32_t last_non_silence_ = 0;
};

// A buffer of size 1 that stands for silence; it cannot be resized.
class Silent_Blip_Buffer : public Blip_Buffer {
 public:
  Silent_Blip_Buffer();

 private:
  int32_t silent_samples_[1 + extra] = {};
};

// Equaliser of a synth's kernel.
struct Treble_Eq {
  double treble = -8.0;  // dB at the rolloff frequency and above
  int32_t rolloff = 0;   // Hz
  int32_t sample_rate = 44100;
  int32_t cutoff = 0;  // Hz; 0 picks the oversampling from the kernel width
};

// Kernel and volume of a synth; the width-specific step lives in Band_Synth.
class Band_Synth_Base {
 public:
  static constexpr int phases = 64;
  static constexpr int max_kernel_size = 32 * 16 + 1;

  void set_equaliser(const Treble_Eq& eq);
  void set_volume(double v);

  int width() const { return width_; }
  int kernel_size() const { return 32 * width_ + 1; }
  const int16_t* kernel() const { return kernel_; }
  int32_t kernel_unit() const { return kernel_unit_; }
  double volume_unit() const { return volume_unit_; }
  int32_t delta_factor() const { return delta_factor_; }

 protected:
  explicit Band_Synth_Base(int width) : width_(width) {}
  ~Band_Synth_Base() = default;
  void adjust_kernel();
  // Copies the kernel into one contiguous row of taps per phase, in output order.
  void build_phase_rows();

  int width_;
  int32_t kernel_unit_ = 0;
  double volume_unit_ = 0.0;
  int32_t delta_factor_ = 0;
  int16_t kernel_[max_kernel_size] = {};
  // The kernel as the step reads it: row p holds the width taps of phase p. Contiguous rows let
  // a step run as a few vector multiply-adds instead of strided scalar ones.
  alignas(16) int32_t phase_rows_[phases * 16] = {};
};

// Writes amplitude steps as windowed-sinc kernels of W output samples.
template <int W>
class Band_Synth : public Band_Synth_Base {
  static_assert(W == 16 || W == 12 || W == 8, "kernel widths are 16, 12 and 8");

 public:
  Band_Synth() : Band_Synth_Base(W) {}

  void step(int32_t cycles, int32_t delta, Blip_Buffer* buf) const {
    step_resampled(buf->resampled_time(cycles), delta, buf);
  }

  void step_resampled(uint32_t t, int32_t delta, Blip_Buffer* buf) const {
    const uint32_t pos = t >> 16;
    // A step past the buffer (or into one without memory) is dropped, never written out of range.
    if (pos >= uint32_t(buf->size())) return;
    const int32_t d = delta * delta_factor_;
    const int phase = int(t >> 10) & (phases - 1);
    int32_t* out = buf->samples() + pos + 8 - W / 2;
    const int32_t* row = phase_rows_ + phase * W;
    typedef int32_t lanes __attribute__((vector_size(16)));
    for (int k = 0; k < W; k += 4) {
      lanes o, r;
      std::memcpy(&o, out + k, sizeof o);
      std::memcpy(&r, row + k, sizeof r);
      o += r * d;
      std::memcpy(out + k, &o, sizeof o);
    }
  }
};
