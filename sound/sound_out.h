// The emulator's sound sink: receives finished 16-bit stereo from the sound part.
#pragma once

#include <cstddef>

class GBASoundOut {
 public:
  virtual ~GBASoundOut() = default;
  // Interleaved signed 16-bit little-endian stereo, left first; at most 1470 values per call.
  virtual void write(const void* data, size_t bytes) = 0;
};
