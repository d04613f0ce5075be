// I/O register writes, interrupt requests, timers and DMA.
// Private interface of the emulator library.
#pragma once

#include "gba/system.h"

// The sound channel registers, by I/O offset, any byte of them: SOUND1CNT_L to SOUNDCNT_X
// (0x60-0x85, the halfwords 0x66, 0x6A, 0x6E, 0x76, 0x7A, 0x7E and 0x82 excepted) and wave RAM
// (0x90-0x9F). Writes to them go to the sound units a byte at a time; SOUNDCNT_H (0x82), the
// FIFOs and SOUNDBIAS take other paths.
inline bool isSoundRegister(uint32_t offset) {
  // One bit a halfword from 0x60.
  constexpr uint32_t kHalfwords = 0xFF000000u | 1u << 18 | 1u << 16 | 1u << 14 | 1u << 12 |
                                  1u << 10 | 1u << 9 | 1u << 8 | 1u << 6 | 1u << 4 | 1u << 2 |
                                  1u << 1 | 1u << 0;
  const uint32_t half = (offset - 0x60) >> 1;
  return half < 32 && ((kHalfwords >> half) & 1);
}

// An even byte offset 0x000-0x3FE and the 16-bit value written there.
void writeIoRegister(GBASystem* gba, uint32_t offset, uint16_t value);

// --- timers (gba/timers.cpp) ---
// Applies the timer control writes latched in timerControlLatch/timerControlPending.
void applyTimerControl(GBASystem* gba);
// Device step of the four timers by `elapsed` cycles (skipped by the caller while stopped).
// Returns nearestTimerEvent (gba/device_regs.h) as of after the step.
int32_t advanceTimers(GBASystem* gba, int32_t elapsed);
// Current counter value of timer n as a program reads it (TMnCNT_L).
uint16_t timerCounterValue(GBASystem* gba, int timer);

// --- DMA (gba/dma.cpp) ---
enum : int {
  DMA_REASON_IMMEDIATE = 0,
  DMA_REASON_VBLANK = 1,
  DMA_REASON_HBLANK = 2,
  DMA_REASON_SOUND_FIFO = 3,
};
void triggerDma(GBASystem* gba, int reason, int channelMask);
void dmaTransfer(GBASystem* gba, uint32_t* source, uint32_t* destination, int sourceStep,
                 int destinationStep, int count, bool wide);
