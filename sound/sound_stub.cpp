// Placeholder sound part: keeps the frame clock and FIFO bookkeeping until synthesis lands.
#include "sound/sound.h"

void audio_restart(GBASystem* gba) {
  gba->soundPeriod = SOUND_FRAME_CYCLES;
  gba->soundCountdown = SOUND_FRAME_CYCLES;
}

void audio_shutdown(GBASystem* gba) { gba->sound = nullptr; }

void audio_register_write(GBASystem*, uint32_t, uint8_t) {}

void direct_sound_control_write(GBASystem*, uint16_t) {}

void fifo_push(GBASystem*, int, uint16_t) {}

void fifo_timer_tick(GBASystem*, int) {}

void audio_frame_end(GBASystem*) {}

int fifo_count(const GBASystem*, int) { return 0; }
