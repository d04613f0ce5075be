// Band-limited step synthesis: buffer sizing, frames, removal, and the synth kernels.
#include "sound/blip_buffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

void* (*Blip_Buffer::reallocate)(void*, size_t) = std::realloc;

Blip_Buffer::~Blip_Buffer() {
  if (owns_samples_) std::free(samples_);
}

const char* Blip_Buffer::set_sample_rate(int32_t rate, int32_t length_ms) {
  if (size_ == 1) return blip_err_silent_resize;
  // No size can be derived from a rate that is not positive; nothing changes.
  if (rate <= 0) return blip_err_bad_rate;

  int64_t new_size = max_size;
  if (length_ms != 0) {
    int64_t s = (int64_t(rate) * (int64_t(length_ms) + 1) + 999) / 1000;
    if (s > 0 && s < max_size) new_size = s;
  }

  if (new_size != size_) {
    void* p = reallocate(samples_, size_t(new_size + extra) * sizeof(int32_t));
    if (!p) {
      std::free(samples_);
      samples_ = nullptr;
      size_ = 0;
      offset_ = 0;
      return blip_err_out_of_memory;
    }
    samples_ = static_cast<int32_t*>(p);
  }

  size_ = int32_t(new_size);
  sample_rate_ = rate;
  length_ = int32_t(new_size * 1000 / rate - 1);
  if (clock_rate_) set_clock_rate(clock_rate_);
  set_bass_frequency(bass_freq_);
  clear();
  return nullptr;
}

void Blip_Buffer::set_clock_rate(int32_t cycles_per_second) {
  if (cycles_per_second <= 0) return;
  clock_rate_ = cycles_per_second;
  double f = std::floor(double(sample_rate_) / cycles_per_second * 65536.0 + 0.5);
  factor_ = f < 4294967295.0 ? uint32_t(f) : 0xFFFFFFFFu;
}

void Blip_Buffer::set_bass_frequency(int32_t hz) {
  bass_freq_ = hz;
  if (hz <= 0) {
    bass_shift_ = 31;
    return;
  }
  if (sample_rate_ <= 0) return;  // computed again when the rate is set
  int32_t shift = 13;
  int64_t x = int64_t(hz) * 65536 / sample_rate_;
  while ((x >>= 1) != 0 && shift > 0) shift--;
  bass_shift_ = shift;
}

void Blip_Buffer::clear() {
  offset_ = 0;
  reader_accum_ = 0;
  modified_ = false;
  if (samples_) std::memset(samples_, 0, size_t(size_ + extra) * sizeof(int32_t));
}

void Blip_Buffer::end_frame(int32_t cycles) {
  offset_ += uint32_t(cycles) * factor_;
  // A buffer that is not drained stops at its end instead of letting positions pass its memory.
  if ((offset_ >> 16) > uint32_t(size_)) offset_ = uint32_t(size_) << 16;
  if (modified_) {
    modified_ = false;
    last_non_silence_ = finished_samples() + extra;
  }
}

void Blip_Buffer::remove_silence(int32_t n) {
  if (n > finished_samples()) n = finished_samples();
  if (n <= 0) return;
  offset_ -= uint32_t(n) << 16;
  last_non_silence_ = last_non_silence_ > n ? last_non_silence_ - n : 0;
}

void Blip_Buffer::remove_samples(int32_t n) {
  if (n > finished_samples()) n = finished_samples();
  if (n <= 0) return;
  remove_silence(n);
  const int32_t remain = finished_samples() + extra;
  std::memmove(samples_, samples_ + n, size_t(remain) * sizeof(int32_t));
  std::memset(samples_ + remain, 0, size_t(n) * sizeof(int32_t));
}

Silent_Blip_Buffer::Silent_Blip_Buffer() {
  samples_ = silent_samples_;
  owns_samples_ = false;
  size_ = 1;
  clear();
}

namespace {

constexpr double kPi = 3.1415926535897932384626433832795029;

// Low-pass impulse response with a treble shelf, sampled at count points ending next to its centre.
void windowedSinc(float* out, int count, double oversample, double treble, double cutoff) {
  if (cutoff >= 0.999) cutoff = 0.999;
  if (treble < -300.0) treble = -300.0;
  if (treble > 5.0) treble = 5.0;

  const double maxh = 4096.0;
  const double rolloff = std::pow(10.0, treble / (maxh * 20.0) / (1.0 - cutoff));
  const double pow_a_n = std::pow(rolloff, maxh - maxh * cutoff);
  const double to_angle = kPi / 2.0 / maxh / oversample;
  for (int i = 0; i < count; i++) {
    const double angle = (double(i - count) * 2.0 + 1.0) * to_angle;
    double c = rolloff * std::cos((maxh - 1.0) * angle) - std::cos(maxh * angle);
    const double cnc = std::cos(maxh * cutoff * angle);
    const double cnc1 = std::cos((maxh * cutoff - 1.0) * angle);
    const double ca = std::cos(angle);
    c = c * pow_a_n - rolloff * cnc1 + cnc;
    const double d = 1.0 + rolloff * (rolloff - 2.0 * ca);
    const double b = 2.0 - 2.0 * ca;
    const double a = 1.0 - ca - cnc + cnc1;
    out[i] = float((a * d + c * b) / (b * d));
  }
}

// The rising half of the kernel: windowed sinc under half a Hamming window.
void kernelShape(float* out, int count, const Treble_Eq& eq) {
  const double half_rate = eq.sample_rate * 0.5;
  double oversample = 144.0 / count + 0.85;
  if (eq.cutoff != 0) oversample = half_rate / eq.cutoff;
  const double cutoff = eq.rolloff * oversample / half_rate;

  windowedSinc(out, count, Band_Synth_Base::phases * oversample, eq.treble, cutoff);

  const double to_fraction = kPi / (count - 1);
  for (int i = 0; i < count; i++) out[i] *= 0.54f - 0.46f * float(std::cos(i * to_fraction));
}

}  // namespace

void Band_Synth_Base::set_equaliser(const Treble_Eq& eq) {
  const int n = kernel_size();
  const int half = 32 * (width_ - 1);
  // Shape at 64..64+half-1, its mirror behind it, zeros in front: room for the 64-wide box sum.
  float f[64 + 32 * (16 - 1) + 64];
  kernelShape(f + 64, half, eq);
  for (int i = 0; i < 64; i++) f[64 + half + i] = f[64 + half - 1 - i];
  for (int i = 0; i < 64; i++) f[i] = 0.0f;

  double total = 0.0;
  for (int i = 0; i < half; i++) total += f[64 + i];
  const double rescale = 32768.0 / 2.0 / total;
  kernel_unit_ = 32768;

  // Each phase of the kernel is the shape summed over one output sample's worth of phases.
  double sum = 0.0;
  double next = 0.0;
  for (int i = 0; i < n; i++) {
    kernel_[i] = int16_t(std::floor((next - sum) * rescale + 0.5));
    sum += f[i];
    next += f[i + 64];
  }
  adjust_kernel();

  if (volume_unit_ != 0.0) {
    const double v = volume_unit_;
    volume_unit_ = 0.0;
    set_volume(v);
  }
}

// Rounding leaves each pair of mirrored phases a little off the unit; put the error in the last
// tap so that a step settles exactly at its amplitude.
void Band_Synth_Base::adjust_kernel() {
  const int n = kernel_size();
  for (int p = phases - 1; p >= phases / 2 - 1; p--) {
    const int p2 = phases - 2 - p;
    int32_t error = kernel_unit_;
    for (int j = 1; j < n; j += phases) error -= kernel_[j + p] + kernel_[j + p2];
    if (p == p2) error /= 2;
    kernel_[n - phases + p] = int16_t(kernel_[n - phases + p] + error);
  }
  build_phase_rows();
}

void Band_Synth_Base::build_phase_rows() {
  const int n = kernel_size();
  const int half = width_ / 2;
  for (int phase = 0; phase < phases; phase++) {
    int32_t* row = phase_rows_ + phase * width_;
    for (int k = 0; k < half; k++) {
      row[k] = kernel_[64 + 64 * k - phase];
      row[half + k] = kernel_[n - 65 + phase - 64 * k];
    }
  }
}

void Band_Synth_Base::set_volume(double v) {
  if (v == volume_unit_) return;
  if (kernel_unit_ == 0) set_equaliser(Treble_Eq());
  volume_unit_ = v;
  double factor = v * double(1 << 30) / kernel_unit_;

  if (factor > 0.0 && factor < 2.0) {
    // Too small a factor loses precision in the steps: move the scale into the kernel instead.
    // The unit must stay at least 1, or the kernel would round to nothing.
    int shift = 0;
    while (factor < 2.0 && (kernel_unit_ >> (shift + 1)) > 0) {
      factor *= 2.0;
      shift++;
    }
    if (shift > 0) {
      kernel_unit_ >>= shift;
      const int32_t offset = 0x8000 + (1 << (shift - 1));
      const int32_t bias = 0x8000 >> shift;
      const int n = kernel_size();
      for (int i = 0; i < n; i++) kernel_[i] = int16_t(((kernel_[i] + offset) >> shift) - bias);
      adjust_kernel();
    }
  }
  delta_factor_ = int32_t(std::floor(factor + 0.5));
}
