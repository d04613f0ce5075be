// The four 16-bit timers: delayed control writes, prescalers, reload and overflow, count-up
// cascades, overflow interrupts and the clock of the sound FIFOs.
#include <cstdint>

#include "gba/device_regs.h"
#include "gba/io.h"
#include "gba/system.h"

namespace {

// Log2 of the cycles per tick, indexed by control bits 0-1: a control value of 0x0083 picks entry
// 3, so 1 << 10 = 1024 cycles.
constexpr int32_t prescaleShift[4] = {0, 6, 8, 10};

constexpr uint16_t TIMER_ENABLE = 0x0080;
constexpr uint16_t TIMER_IRQ = 0x0040;
constexpr uint16_t TIMER_CONTROL_MASK = 0x00C7;

}  // namespace

void timerOverflowed(GBASystem* gba, int n) {
  if (n < 2) gba->hooks->fifoTimerTick(gba, n);
  // Timer n requests interrupt bit 3 + n, so timer 3 raises 0x0040.
  if (gba->*timerRegs[n].control & TIMER_IRQ) raiseInterrupt(gba, uint16_t(0x0008 << n));
}

void applyTimerControl(GBASystem* gba) {
  for (int n = 0; n < 4; n++) {
    if (!(gba->timerControlPending & (1 << n))) continue;
    uint16_t latch = gba->timerControlLatch[n];
    gba->timerShift[n] = prescaleShift[latch & 3];
    // Only a stopped timer being enabled reloads its counter; rewriting the control of a running
    // one keeps its count. The test needs the old timerRunning, so that is updated afterwards.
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
  // A timer just started or stopped can change which event comes next.
  gba->nextEventAt = gba->hooks->untilNextEvent(gba);
  gba->timerControlPending = 0;
}

int32_t advanceTimers(GBASystem* gba, int32_t elapsed) { return stepTimers(gba, elapsed); }

uint16_t timerCounterValue(GBASystem* gba, int timer) {
  if (gba->timerRunning[timer] && timerCountsCycles(gba, timer)) {
    int32_t left = gba->timerCountdown[timer] - gba->cyclesSinceEvent;
    // With 100 cycles left and shift 6, 100 >> 6 is 1 and the result 0xFFFE.
    return uint16_t(0xFFFF - (left >> gba->timerShift[timer]));
  }
  return gba->*timerRegs[timer].counter;
}
