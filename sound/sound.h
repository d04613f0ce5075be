// The sound part as the rest of the emulator sees it.
// Private interface of the emulator library.
#pragma once

#include "gba/system.h"
#include "sound/sound_out.h"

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

// Channel enable mask of SOUND_* bits (sound/sound_out.h).
void audio_set_channel_mask(GBASystem* gba, int32_t mask);

// Each channel's level since the last call, 0-1, in the order tone 1, tone 2, wave, noise,
// Direct Sound A, B; then starts again. Muted and unrouted channels read 0.
void audio_take_levels(GBASystem* gba, float levels[6]);

// False when the sound part has not been set up.
bool audio_state(const GBASystem* gba, GBASoundState* state);
