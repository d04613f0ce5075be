// Per-channel views of the timer and DMA register shadows, so that the device code can index
// the channels by number.
// Private interface of the emulator library.
#pragma once

#include <cstdint>
#include <cstring>

#include "gba/system.h"

struct GBATimerRegs {
  uint16_t GBASystem::*counter;  // TMnCNT_L
  uint16_t GBASystem::*control;  // TMnCNT_H, as applied
};

inline constexpr GBATimerRegs timerRegs[4] = {
    {&GBASystem::TM0CNT_L, &GBASystem::TM0CNT_H},
    {&GBASystem::TM1CNT_L, &GBASystem::TM1CNT_H},
    {&GBASystem::TM2CNT_L, &GBASystem::TM2CNT_H},
    {&GBASystem::TM3CNT_L, &GBASystem::TM3CNT_H},
};

struct GBADmaRegs {
  uint16_t GBASystem::*sourceLow;
  uint16_t GBASystem::*sourceHigh;
  uint16_t GBASystem::*destinationLow;
  uint16_t GBASystem::*destinationHigh;
  uint16_t GBASystem::*count;
  uint16_t GBASystem::*control;
};

inline constexpr GBADmaRegs dmaRegs[4] = {
    {&GBASystem::DMA0SAD_L, &GBASystem::DMA0SAD_H, &GBASystem::DMA0DAD_L, &GBASystem::DMA0DAD_H,
     &GBASystem::DMA0CNT_L, &GBASystem::DMA0CNT_H},
    {&GBASystem::DMA1SAD_L, &GBASystem::DMA1SAD_H, &GBASystem::DMA1DAD_L, &GBASystem::DMA1DAD_H,
     &GBASystem::DMA1CNT_L, &GBASystem::DMA1CNT_H},
    {&GBASystem::DMA2SAD_L, &GBASystem::DMA2SAD_H, &GBASystem::DMA2DAD_L, &GBASystem::DMA2DAD_H,
     &GBASystem::DMA2CNT_L, &GBASystem::DMA2CNT_H},
    {&GBASystem::DMA3SAD_L, &GBASystem::DMA3SAD_H, &GBASystem::DMA3DAD_L, &GBASystem::DMA3DAD_H,
     &GBASystem::DMA3CNT_L, &GBASystem::DMA3CNT_H},
};

// I/O offsets of the channels' first registers.
constexpr uint32_t TIMER_IO_BASE = 0x100;  // + 4n: TMnCNT_L, + 4n + 2: TMnCNT_H
constexpr uint32_t DMA_IO_BASE = 0x0B0;    // + 12n: SAD_L, SAD_H, DAD_L, DAD_H, CNT_L, CNT_H

// True when any of the four timers runs (the common idle case skips the timer work).
inline bool anyTimerRunning(const GBASystem* gba) {
  uint32_t running;
  std::memcpy(&running, gba->timerRunning, sizeof running);
  return running != 0;
}

// Count-up (cascade) timers advance only on the previous timer's overflow; timer 0 ignores the bit.
inline bool timerCountsCycles(const GBASystem* gba, int n) {
  return n == 0 || !(gba->*timerRegs[n].control & 0x0004);
}

// The nearest countdown of the running timers that count cycles; INT32_MAX when there is none.
inline int32_t nearestTimerEvent(const GBASystem* gba) {
  int32_t nearest = INT32_MAX;
  for (int n = 0; n < 4; n++) {
    if (gba->timerRunning[n] && timerCountsCycles(gba, n))
      nearest = gba->timerCountdown[n] < nearest ? gba->timerCountdown[n] : nearest;
  }
  return nearest;
}

inline int32_t timerPeriod(const GBASystem* gba, int n) {
  return (0x10000 - gba->timerReload[n]) << gba->timerShift[n];
}

// Timer n reached its overflow: the sound FIFOs it clocks, its interrupt (gba/timers.cpp).
void timerOverflowed(GBASystem* gba, int n);

// One timer's device step. Timer N sees whether timer N - 1 overflowed in this step (a count-up
// timer advances by that) and returns whether it overflowed itself; a timer that counts cycles
// lowers `nearest` to its countdown.
template <int N>
[[gnu::always_inline]] inline bool stepTimer(GBASystem* gba, int32_t elapsed,
                                             bool previousOverflowed, int32_t& nearest) {
  if (!gba->timerRunning[N]) return false;
  uint16_t& counter = gba->*timerRegs[N].counter;
  bool overflowed = false;
  if (timerCountsCycles(gba, N)) {
    int32_t left = gba->timerCountdown[N] - elapsed;
    gba->timerCountdown[N] = left;
    if (left <= 0) [[unlikely]] {
      gba->timerCountdown[N] = left + timerPeriod(gba, N);
      overflowed = true;
      timerOverflowed(gba, N);
      left = gba->timerCountdown[N];
    }
    counter = uint16_t(0xFFFF - (left >> gba->timerShift[N]));
    writeBackIo(gba, TIMER_IO_BASE + 4 * N, counter);
    nearest = left < nearest ? left : nearest;
  } else if (previousOverflowed) {
    counter = uint16_t(counter + 1);
    if (counter == 0) {
      counter = uint16_t(gba->timerReload[N]);
      overflowed = true;
      timerOverflowed(gba, N);
    }
    writeBackIo(gba, TIMER_IO_BASE + 4 * N, counter);
  }
  return overflowed;
}

// advanceTimers (gba/io.h), for callers that want it inline.
[[gnu::always_inline]] inline int32_t stepTimers(GBASystem* gba, int32_t elapsed) {
  int32_t nearest = INT32_MAX;
  bool overflowed = stepTimer<0>(gba, elapsed, false, nearest);
  overflowed = stepTimer<1>(gba, elapsed, overflowed, nearest);
  overflowed = stepTimer<2>(gba, elapsed, overflowed, nearest);
  stepTimer<3>(gba, elapsed, overflowed, nearest);
  return nearest;
}
