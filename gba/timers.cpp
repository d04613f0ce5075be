// The four 16-bit timers: delayed control writes, prescalers, reload and overflow, count-up
// cascades, overflow interrupts and the clock of the sound FIFOs.
#include "gba/device_regs.h"
#include "gba/io.h"
#include "gba/system.h"

namespace {

// Runs clocked timers as countdowns of CPU cycles to overflow and derives their 16-bit counters
// from that. Latched control writes take effect in applyTimerControl, advanceTimers then consumes
// elapsed cycles, and timerCounterValue works out values between those steps. A count-up timer
// moves only when the timer below it overflows.
constexpr int32_t prescaleShift[4] = {0, 6, 8, 10};

constexpr uint16_t TIMER_ENABLE = 0x0080;
constexpr uint16_t TIMER_IRQ = 0x0040;
constexpr uint16_t TIMER_CONTROL_MASK = 0x00C7;

int32_t timerPeriod(const GBASystem* gba, int n) {
  // Reload 0xFF00 at shift 6 gives 0x100 << 6 = 16384 cycles.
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
    // Only a stopped timer being enabled reloads; a control write to a running one keeps its
    // countdown.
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
  // A timer just started may overflow before the event already scheduled.
  gba->nextEventAt = gba->hooks->untilNextEvent(gba);
  gba->timerControlPending = 0;
}

void advanceTimers(GBASystem* gba, int32_t elapsed) {
  unsigned overflowMask = 0;
  for (int n = 0; n < 4; n++) {
    if (!gba->timerRunning[n]) continue;
    uint16_t& counter = gba->*timerRegs[n].counter;
    if (timerCountsCycles(gba, n)) {
      gba->timerCountdown[n] -= elapsed;
      if (gba->timerCountdown[n] <= 0) {
        // Adding the period keeps the overshoot: 10 left, 14 elapsed and a period of 256 leave
        // 252.
        gba->timerCountdown[n] += timerPeriod(gba, n);
        overflowMask |= 1u << n;
        timerOverflowed(gba, n);
      }
      counter = uint16_t(0xFFFF - (gba->timerCountdown[n] >> gba->timerShift[n]));
      writeBackIo(gba, TIMER_IO_BASE + 4 * n, counter);
    } else if (overflowMask & (1u << (n - 1))) {
      // Ascending order lets an overflow ripple upwards through several timers in one call.
      counter = uint16_t(counter + 1);
      if (counter == 0) {
        counter = uint16_t(gba->timerReload[n]);
        overflowMask |= 1u << n;
        timerOverflowed(gba, n);
      }
      writeBackIo(gba, TIMER_IO_BASE + 4 * n, counter);
    }
  }
}

uint16_t timerCounterValue(GBASystem* gba, int timer) {
  if (gba->timerRunning[timer] && timerCountsCycles(gba, timer)) {
    // The stored countdown lags by cyclesSinceEvent: 200 left less 70 is 130, and at shift 6 that
    // reads 0xFFFD.
    int32_t left = gba->timerCountdown[timer] - gba->cyclesSinceEvent;
    return uint16_t(0xFFFF - (left >> gba->timerShift[timer]));
  }
  return gba->*timerRegs[timer].counter;
}
