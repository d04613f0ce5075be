// The execution loop: runs the CPU up to the nearest device event, then advances the LCD line
// timing, the sound frame clock, the timers and DMA time in one bulk step, and delivers interrupts.
#include <algorithm>
#include <cstdint>

#include "console/console.h"
#include "cpu/cpu.h"
#include "gba/device_regs.h"
#include "gba/io.h"
#include "gba/system.h"
#include "sound/sound.h"

namespace {

constexpr int32_t HDRAW_CYCLES = 1008;  // visible part of a line, before HBlank
constexpr int32_t HBLANK_CYCLES = 224;
constexpr uint16_t VBLANK_FIRST_LINE = 160;
constexpr uint16_t LAST_LINE = 227;

constexpr uint16_t STAT_VBLANK = 0x0001;
constexpr uint16_t STAT_HBLANK = 0x0002;
constexpr uint16_t STAT_VBLANK_IRQ = 0x0008;
constexpr uint16_t STAT_HBLANK_IRQ = 0x0010;

constexpr uint16_t IRQ_VBLANK = 0x0001;
constexpr uint16_t IRQ_HBLANK = 0x0002;
// Only keypad, game pak and serial requests end the stop state.
constexpr uint16_t STOP_WAKE_SOURCES = 0x3080;

constexpr int32_t IRQ_DELAY_CYCLES = 7;

void writeBackDispstat(GBASystem* gba) { writeBackIo(gba, 0x004, gba->DISPSTAT); }
void writeBackVcount(GBASystem* gba) { writeBackIo(gba, 0x006, gba->VCOUNT); }

// The LCD's start signals reach the DMA code only when some enabled channel waits for them
// (a sound driver's FIFO channels, the common case, wait for the timers).
bool dmaWaitsFor(const GBASystem* gba, int reason) {
  if (!((gba->DMA0CNT_H | gba->DMA1CNT_H | gba->DMA2CNT_H | gba->DMA3CNT_H) & 0x8000)) return false;
  const uint16_t wanted = uint16_t(0x8000 | reason << 12);
  const auto waits = [wanted](uint16_t control) { return (control & 0xB000) == wanted; };
  return waits(gba->DMA0CNT_H) | waits(gba->DMA1CNT_H) | waits(gba->DMA2CNT_H) |
         waits(gba->DMA3CNT_H);
}

// One change of the LCD phase: start of HBlank, or end of a line.
void lcdPhaseChange(GBASystem* gba) {
  if (!(gba->DISPSTAT & STAT_VBLANK)) {
    if (!(gba->DISPSTAT & STAT_HBLANK)) {
      gba->DISPSTAT |= STAT_HBLANK;
      writeBackDispstat(gba);
      gba->videoCountdown += HBLANK_CYCLES;
      if (dmaWaitsFor(gba, DMA_REASON_HBLANK)) triggerDma(gba, DMA_REASON_HBLANK, 0xF);
      if (gba->DISPSTAT & STAT_HBLANK_IRQ) raiseInterrupt(gba, IRQ_HBLANK);
    } else {
      gba->VCOUNT++;
      writeBackVcount(gba);
      gba->videoCountdown += HDRAW_CYCLES;
      gba->DISPSTAT &= ~STAT_HBLANK;
      if (gba->VCOUNT == VBLANK_FIRST_LINE) {
        gba->DISPSTAT |= STAT_VBLANK;
        writeBackDispstat(gba);
        if (gba->DISPSTAT & STAT_VBLANK_IRQ) raiseInterrupt(gba, IRQ_VBLANK);
        if (dmaWaitsFor(gba, DMA_REASON_VBLANK)) triggerDma(gba, DMA_REASON_VBLANK, 0xF);
      }
      writeBackDispstat(gba);
      updateVCountMatch(gba);
    }
    return;
  }
  if (!(gba->DISPSTAT & STAT_HBLANK)) {
    // HBlank inside VBlank starts no DMA.
    gba->videoCountdown += HBLANK_CYCLES;
    gba->DISPSTAT |= STAT_HBLANK;
    writeBackDispstat(gba);
    if (gba->DISPSTAT & STAT_HBLANK_IRQ) raiseInterrupt(gba, IRQ_HBLANK);
    return;
  }
  gba->VCOUNT++;
  gba->videoCountdown += HDRAW_CYCLES;
  gba->DISPSTAT &= ~STAT_HBLANK;
  writeBackDispstat(gba);
  writeBackVcount(gba);
  updateVCountMatch(gba);
  if (gba->VCOUNT > LAST_LINE) {
    gba->DISPSTAT &= ~(STAT_VBLANK | STAT_HBLANK);
    writeBackDispstat(gba);
    gba->VCOUNT = 0;
    writeBackVcount(gba);
    updateVCountMatch(gba);
  }
}

// The nearest event given the nearest timer countdown (nearestTimerEvent).
[[gnu::always_inline]] inline int32_t nearestEventWith(const GBASystem* gba, int32_t timerNext) {
  int32_t next = std::min(std::min(gba->videoCountdown, gba->soundCountdown), timerNext);
  // Both are nearly always zero: one test in place of two keeps the halted event loop short.
  if ((gba->biosCallCycles | gba->irqDelayCycles) != 0) {
    if (gba->biosCallCycles != 0) next = std::min(next, gba->biosCallCycles);
    if (gba->irqDelayCycles != 0) next = std::min(next, gba->irqDelayCycles);
  }
  // Every step advances time, so the loop always reaches the end of its budget.
  return std::max(next, int32_t(1));
}

// Inline in this file's event loop, where it runs once or twice per event.
[[gnu::always_inline]] inline int32_t nearestEvent(const GBASystem* gba) {
  return nearestEventWith(gba, anyTimerRunning(gba) ? nearestTimerEvent(gba) : INT32_MAX);
}

// Advances every device by `elapsed` cycles; the LCD changes phase at most once. Inline in the
// event processing's common path (deviceStepOnce elsewhere).
[[gnu::always_inline]] inline void deviceStepInline(GBASystem* gba, int32_t elapsed,
                                                    int32_t& remainingBudget) {
  if (gba->irqDelayCycles != 0) gba->irqDelayCycles = std::max(0, gba->irqDelayCycles - elapsed);
  gba->videoCountdown -= elapsed;
  if (gba->videoCountdown <= 0) lcdPhaseChange(gba);
  // The sound frame clock runs even while the CPU is stopped.
  gba->soundCountdown -= elapsed;
  if (gba->soundCountdown <= 0) {
    audio_frame_end(gba);
    gba->soundCountdown += gba->soundPeriod;
  }
  int32_t timerNext = INT32_MAX;
  if (anyTimerRunning(gba))
    timerNext = gba->stopped ? nearestTimerEvent(gba) : stepTimers(gba, elapsed);
  remainingBudget -= elapsed;
  gba->totalCycles += uint64_t(elapsed);
  gba->nextEventAt = nearestEventWith(gba, timerNext);
}

[[gnu::noinline]] void deviceStepOnce(GBASystem* gba, int32_t elapsed, int32_t& remainingBudget) {
  deviceStepInline(gba, elapsed, remainingBudget);
}

// The time that DMA transfers owe the devices, after a device step.
[[gnu::noinline]] void payDmaCycles(GBASystem* gba, int32_t& remainingBudget) {
  while (gba->dmaCyclesOwed > 0 && remainingBudget > -CYCLES_PER_SLICE) {
    int32_t step = std::min(gba->dmaCyclesOwed, gba->nextEventAt);
    gba->dmaCyclesOwed = std::max(0, gba->dmaCyclesOwed - step);
    gba->dmaOpenBus = 1;
    deviceStepOnce(gba, step, remainingBudget);
  }
}

// The device step, followed by the time that DMA transfers owe the devices. Owed time is
// given in steps no longer than the nearest event so that no event is skipped. A program
// whose HBlank transfers owe more time than a line lasts would never leave this loop; once
// a whole further slice has passed beyond the budget, the rest stays owed for later.
void deviceStep(GBASystem* gba, int32_t elapsed, int32_t& remainingBudget) {
  deviceStepOnce(gba, elapsed, remainingBudget);
  payDmaCycles(gba, remainingBudget);
}

void acceptInterrupt(GBASystem* gba) {
  takeIrq(gba);
  gba->stopped = 0;
  gba->halted = 0;
  gba->haltKind = 0;
}

// Whether interruptCheck has anything to do.
[[gnu::always_inline]] inline bool interruptWanted(const GBASystem* gba) {
  if (gba->IF == 0 || !(gba->IME & 1) || !gba->irqEnabled) return false;
  uint16_t wanted = gba->IE & gba->IF;
  if (gba->stopped) wanted &= STOP_WAKE_SOURCES;
  return wanted != 0;
}

// A wanted request: taken now, or after the delay of a running CPU. True when it was taken.
bool interruptRespond(GBASystem* gba) {
  bool taken = false;
  if (gba->irqPending) {
    if (gba->irqDelayCycles == 0) {
      acceptInterrupt(gba);
      gba->irqPending = 0;
      taken = true;
    }
  } else if (gba->halted) {
    acceptInterrupt(gba);
    taken = true;
  } else {
    // A running CPU executes a few more cycles before it enters the exception.
    gba->irqPending = 1;
    gba->irqDelayCycles = IRQ_DELAY_CYCLES;
    if (gba->nextEventAt > IRQ_DELAY_CYCLES) gba->nextEventAt = IRQ_DELAY_CYCLES;
  }
  gba->biosCallCycles = 0;
  return taken;
}

// True when an interrupt was taken.
bool interruptCheck(GBASystem* gba) { return interruptWanted(gba) && interruptRespond(gba); }

// The event processing once the CPU (or a halted machine's step of `lastStep`) has reached
// nextEventAt: the devices step to it and past any overshoot, interrupts are looked at, timer
// control writes are applied. True when an interrupt was taken. `nearest`: nearestEvent as of
// after the processing when nothing but the device step changed the devices, else -1.
[[gnu::always_inline]] inline bool eventReached(GBASystem* gba, int32_t lastStep,
                                                int32_t& nearest) {
  int32_t overshoot = gba->cyclesSinceEvent - gba->nextEventAt;
  if (gba->biosCallCycles != 0) gba->biosCallCycles = std::max(0, gba->biosCallCycles - lastStep);
  int32_t elapsed = gba->nextEventAt;
  gba->cyclesSinceEvent = 0;
  gba->dmaOpenBus = 0;

  int32_t remainingBudget = gba->budgetLeft;
  deviceStepInline(gba, elapsed, remainingBudget);
  nearest = gba->nextEventAt;
  if (gba->dmaCyclesOwed > 0) {
    payDmaCycles(gba, remainingBudget);
    nearest = -1;
  }
  bool taken = false;
  if (interruptWanted(gba)) {
    taken = interruptRespond(gba);
    nearest = -1;
  }
  if (overshoot > 0 || gba->timerControlPending != 0) nearest = -1;
  while (overshoot > 0) {
    elapsed = std::min(overshoot, gba->nextEventAt);
    overshoot -= elapsed;
    deviceStep(gba, elapsed, remainingBudget);
    taken |= interruptCheck(gba);
  }
  if (gba->timerControlPending != 0) applyTimerControl(gba);

  gba->nextEventAt = std::min(gba->nextEventAt, remainingBudget);
  gba->budgetLeft = remainingBudget;
  return taken;
}

}  // namespace

void cpuInterruptsUnmasked(GBASystem* gba) {
  // End the batch so that the loop takes the waiting request.
  if ((gba->IE & gba->IF) != 0 && (gba->IME & 1) != 0) gba->nextEventAt = gba->cyclesSinceEvent;
}

int32_t cyclesToNextEvent(GBASystem* gba) { return nearestEvent(gba); }

void runSlice(GBASystem* gba) { runCycles(gba, CYCLES_PER_SLICE); }

bool cpuEventInLoop(GBASystem* gba) {
  // Only inside runCycles, whose budget this spends.
  if (!gba->eventsInLoop) return false;
  int32_t nearest;
  const bool taken = eventReached(gba, 0, nearest);
  if (gba->budgetLeft <= 0) {
    // That was the budget's last event: runCycles returns once the loop has left.
    gba->eventsInLoop = 0;
    return false;
  }
  return !taken && !gba->halted && gba->biosCallCycles == 0;
}

void runCycles(GBASystem* gba, int32_t budget) {
  gba->budgetLeft = budget;
  gba->cyclesSinceEvent = 0;
  gba->nextEventAt = std::min(cyclesToNextEvent(gba), budget);
  gba->eventsInLoop = 1;
  // nearestEvent when the last event processing knew it, else -1.
  int32_t nearest = -1;
  for (;;) {
    int32_t lastStep = 0;
    do {
      if (!gba->halted && gba->biosCallCycles == 0) {
        // A CPU waiting in a traced idle loop reaches the event at once, as a halted one does.
        if (!idleLoopResume(gba)) {
          if (gba->armState)
            cpuRunArm(gba);
          else
            cpuRunThumb(gba);
        }
        lastStep = 0;
        nearest = -1;
        // The instruction loop may have processed events itself, the budget's last among them.
        if (!gba->eventsInLoop) break;
      } else {
        lastStep = nearest >= 0 ? nearest : nearestEvent(gba);
        nearest = -1;
        gba->cyclesSinceEvent += lastStep;
      }
    } while (gba->cyclesSinceEvent < gba->nextEventAt);
    if (!gba->eventsInLoop) break;
    eventReached(gba, lastStep, nearest);
    if (gba->budgetLeft <= 0) break;
  }
  gba->eventsInLoop = 0;
  gba->budgetLeft = 0;
}
