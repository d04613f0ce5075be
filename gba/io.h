// I/O register writes, interrupt requests, timers and DMA.
// Private interface of the emulator library.
#pragma once

#include "gba/system.h"

// An even byte offset 0x000-0x3FE and the 16-bit value written there.
void writeIoRegister(GBASystem* gba, uint32_t offset, uint16_t value);

// --- timers (gba/timers.cpp) ---
// Applies the timer control writes latched in timerControlLatch/timerControlPending.
void applyTimerControl(GBASystem* gba);
// Device step of the four timers by `elapsed` cycles (skipped by the caller while stopped).
void advanceTimers(GBASystem* gba, int32_t elapsed);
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
