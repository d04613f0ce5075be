// The sound part as the rest of the emulator sees it.
// Private interface of the emulator library.
#pragma once

#include "gba/system.h"

// Sets up the sound state at a decode start (after the image is placed and the sink is set).
// False when its buffers cannot be had; the machine then stays silent.
bool audio_restart(GBASystem* gba);
void audio_shutdown(GBASystem* gba);
// 8-bit write to a sound register at the I/O offset.
void audio_register_write(GBASystem* gba, uint32_t offset, uint8_t value);
// SOUNDCNT_H (0x82) was written.
void direct_sound_control_write(GBASystem* gba, uint16_t value);
// A halfword written to FIFO A (fifo 0, 0xA0-0xA3) or FIFO B (fifo 1, 0xA4-0xA7).
void fifo_push(GBASystem* gba, int fifo, uint16_t value);
// Timer 0 or 1 overflowed.
void fifo_timer_tick(GBASystem* gba, int timer);
// End of one sound frame: synthesise and hand the samples to the sink.
void audio_frame_end(GBASystem* gba);
// Bytes held in FIFO A (0) or B (1), for inspection.
int fifo_count(const GBASystem* gba, int fifo);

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
void audio_set_channel_mask(GBASystem* gba, int32_t mask);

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
// False when the sound part has not been set up.
bool audio_state(const GBASystem* gba, GBASoundState* state);
