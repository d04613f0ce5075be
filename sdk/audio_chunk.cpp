// Sample conversion.
#include "sdk/audio_chunk.h"

// Multiplies by one precomputed factor; with scale 1, -32768 gives -1.0 and 16384 gives 0.5.
void audio_math::convert_from_int16(const int16_t* in, size_t count, float* out, float scale) {
  const float factor = scale / 32768.0f;
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * factor;
}
