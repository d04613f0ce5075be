// Loudness of decoded tracks for ReplayGain 2.0, measured with libebur128.
#include "player/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace player {
namespace {
// Measures loudness by feeding samples to a libebur128 state and querying it afterwards. The
// header holds that state as a plain void pointer, and st() turns it back into the library's type.
// Each meter owns its state, and a library call that reports failure becomes a std::runtime_error.
ebur128_state* st(void* p) { return static_cast<ebur128_state*>(p); }
}  // namespace

// Both mode flags are needed: one for integrated_lufs() and album_lufs(), the other for
// true_peak().
loudness_meter::loudness_meter(unsigned sample_rate, unsigned channels)
    : state_(ebur128_init(channels, sample_rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)),
      channels_(channels) {
  if (!state_) throw std::runtime_error("cannot start the loudness measurement");
}

loudness_meter::~loudness_meter() {
  if (state_) {
    ebur128_state* s = st(state_);
    ebur128_destroy(&s);
  }
}

// The moved-from meter keeps a null state, which its destructor skips.
loudness_meter::loudness_meter(loudness_meter&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), channels_(other.channels_) {}

// Swapping hands the old state to other, whose destructor frees it.
loudness_meter& loudness_meter::operator=(loudness_meter&& other) noexcept {
  std::swap(state_, other.state_);
  std::swap(channels_, other.channels_);
  return *this;
}

void loudness_meter::add(const float* samples, size_t frames) {
  if (frames == 0) return;
  if (ebur128_add_frames_float(st(state_), samples, frames) != EBUR128_SUCCESS) {
    throw std::runtime_error("loudness measurement failed");
  }
}

double loudness_meter::integrated_lufs() const {
  double out = 0;
  if (ebur128_loudness_global(st(state_), &out) != EBUR128_SUCCESS) {
    throw std::runtime_error("loudness measurement failed");
  }
  return out;
}

double loudness_meter::true_peak() const {
  double peak = 0;
  for (unsigned c = 0; c < channels_; ++c) {
    double p = 0;
    if (ebur128_true_peak(st(state_), c, &p) != EBUR128_SUCCESS) {
      throw std::runtime_error("loudness measurement failed");
    }
    peak = std::max(peak, p);
  }
  return peak;
}

// Gates the blocks of all tracks together, so the result is not an average of the track values. An
// empty list gives -infinity, which replaygain_gain() turns into 0 dB.
double loudness_meter::album_lufs(const std::vector<const loudness_meter*>& tracks) {
  std::vector<ebur128_state*> states;
  for (const auto* t : tracks) states.push_back(st(t->state_));
  if (states.empty()) return -std::numeric_limits<double>::infinity();
  double out = 0;
  if (ebur128_loudness_global_multiple(states.data(), states.size(), &out) != EBUR128_SUCCESS) {
    throw std::runtime_error("loudness measurement failed");
  }
  return out;
}

// A track at -23 LUFS gets +5 dB, one at -10 LUFS gets -8 dB.
double replaygain_gain(double lufs) {
  if (!std::isfinite(lufs)) return 0.0;
  return replaygain_reference_lufs - lufs;
}

}  // namespace player
