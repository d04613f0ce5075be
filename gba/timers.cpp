// The four 16-bit timers: delayed control writes, prescalers, reload and overflow, count-up
// cascades, overflow interrupts and the clock of the sound FIFOs.
#include <cstdint>

#include "gba/device_regs.h"
#include "gba/io.h"
#include "gba/system.h"

namespace {

constexpr int32_t prescaleShift[4] = {0, 6, 8, 10};

constexpr uint16_t TIMER_ENABLE = 0x0080;
constexpr uint16_t TIMER_IRQ = 0x0040;
constexpr uint16_t TIMER_CONTROL_MASK = 0x00C7;

int32_t timerPeriod(const GBASystem* gba, int n) {
  return (0x10000 - gba->timerReload[n]) << gba->timerShift[n];
}

void timerOverflowed(GBASystem* gba, int n) {
  if (n < 2) gba->hooks->fifoTimerTick(gba, n);
  if (gba->*timerRegs[n].control & TIMER_IRQ) raiseInterrupt(gba, uint16_t(0x0008 << n));
}

}  // namespace

void applyTimerControl(GBASystem* gba) {
  for (int n = 0; n < 4; n++) {
    if (!(gba->timerControlPending & (1 << n))) continue;
    uint16_t latch = gba->timerControlLatch[n];
    gba->timerShift[n] = prescaleShift[latch & 3];
    if (!gba->timerRunning[n] && (latch & TIMER_ENABLE)) {
      uint16_t& counter = gba->*timerRegs[n].counter;
      counter = uint16_t(gba->timerReload[n]);
      gba->timerCountdown[n] = timerPeriod(gba, n);
      writeBackIo(gba, TIMER_IO_BASE + 4 * n, counter);
    }
    gba->timerRunning[n] = (latch & TIMER_ENABLE) ? 1 : 0;
    gba->*timerRegs[n].control = latch & TIMER_CONTROL_MASK;
    writeBackIo(gba, TIMER_IO_BASE + 4 * n + 2, gba->*timerRegs[n].control);
  }
  gba->nextEventAt = gba->hooks->untilNextEvent(gba);
  gba->timerControlPending = 0;
}

namespace {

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

}  // namespace

int32_t advanceTimers(GBASystem* gba, int32_t elapsed) {
  int32_t nearest = INT32_MAX;
  bool overflowed = stepTimer<0>(gba, elapsed, false, nearest);
  overflowed = stepTimer<1>(gba, elapsed, overflowed, nearest);
  overflowed = stepTimer<2>(gba, elapsed, overflowed, nearest);
  stepTimer<3>(gba, elapsed, overflowed, nearest);
  return nearest;
}

uint16_t timerCounterValue(GBASystem* gba, int timer) {
  if (gba->timerRunning[timer] && timerCountsCycles(gba, timer)) {
    int32_t left = gba->timerCountdown[timer] - gba->cyclesSinceEvent;
    return uint16_t(0xFFFF - (left >> gba->timerShift[timer]));
  }
  return gba->*timerRegs[timer].counter;
}
