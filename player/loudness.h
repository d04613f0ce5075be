// Loudness of decoded tracks for ReplayGain 2.0: EBU R128 integrated loudness and true peak.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace player {

// ReplayGain 2.0 plays every track at -18 LUFS.
constexpr double replaygain_reference_lufs = -18.0;

class loudness_meter {
 public:
  explicit loudness_meter(unsigned sample_rate = 44100, unsigned channels = 2);
  ~loudness_meter();
  loudness_meter(loudness_meter&&) noexcept;
  loudness_meter& operator=(loudness_meter&&) noexcept;

  // Interleaved float samples, full scale 1.0.
  void add(const float* samples, size_t frames);
  // Gated integrated loudness in LUFS; -infinity for a track that stays below the gate.
  double integrated_lufs() const;
  // Largest true (inter-sample) peak of all channels, linear; 1.0 is full scale.
  double true_peak() const;

  // Integrated loudness of several tracks measured as one programme (album gain).
  static double album_lufs(const std::vector<const loudness_meter*>& tracks);

 private:
  void* state_ = nullptr;  // the library's ebur128_state
  unsigned channels_ = 0;
};

// The gain that brings a measured loudness to the reference; 0 dB for silence, which has no
// loudness to correct.
double replaygain_gain(double lufs);

}  // namespace player
