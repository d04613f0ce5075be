// Where decoded audio goes: a file or a sound device. Each backend lives in its own file
// behind this interface, so the commands only decode and hand blocks over.
#pragma once

#include <cstddef>

namespace player {

class audio_sink {
 public:
  virtual ~audio_sink() = default;
  // Interleaved float frames (full scale 1.0) at the rate and channel count the sink was made
  // for. Throws std::runtime_error when the audio cannot be taken (a full disk, say).
  virtual void write(const float* samples, size_t frames) = 0;
  // After the last write: everything written is complete where it belongs. Throws as write.
  virtual void finish() = 0;
};

}  // namespace player
