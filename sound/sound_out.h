// The sound part's outward side: the sink that receives its finished 16-bit stereo, the channel
// mask bits and the state shown for inspection. Part of the public interface (emu/machine.h).
#pragma once

#include <cstddef>
#include <cstdint>

class GBASoundOut {
 public:
  virtual ~GBASoundOut() = default;
  // Interleaved signed 16-bit little-endian stereo, left first; at most 1470 values per call.
  virtual void write(const void* data, size_t bytes) = 0;
};

// Channel enable mask: bits 0-3 the legacy channels (tone 1, tone 2, wave, noise), bits 8 and 9
// Direct Sound A and B. All on (0x3FF) after audio_restart; a cleared bit mutes that channel
// from the next sample on.
enum : int32_t {
  SOUND_TONE1 = 0x001,
  SOUND_TONE2 = 0x002,
  SOUND_WAVE = 0x004,
  SOUND_NOISE = 0x008,
  SOUND_DIRECT_A = 0x100,
  SOUND_DIRECT_B = 0x200,
  SOUND_ALL_CHANNELS = 0x3FF,
};

// What the sound part is doing, for inspection.
struct GBASoundState {
  struct Legacy {
    bool enabled;
    bool left, right;  // routed to that side
    int frequency;     // the 11-bit frequency register (noise: its frequency register byte)
    double hertz;      // the tone's pitch, or the noise's LFSR clock rate
    int volume;        // envelope volume 0-15 (wave: 0, 100, 50, 25 or 75 per cent)
    int envelope;      // envelope register (wave: the wave enable and bank register)
    int lengthLeft;    // length counter
    bool lengthEnabled;
  } legacy[4];
  struct Direct {
    bool left, right;
    int volumePercent;  // 50 or 100
    int timer;
    int fifoCount;
  } direct[2];
  bool masterEnable;
  int legacyLeft, legacyRight;  // master volumes 0-7
  int legacyPercent;            // 25, 50 or 100
};
