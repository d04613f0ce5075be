// Timers: delayed control, prescalers, reload and overflow, live counts, count-up cascades.
#include "tests/devices/devices_fixture.h"

namespace devices_test {
namespace {

// Writes a timer as a program does; it takes effect at the next event processing.
void writeTimer(GBASystem* gba, int n, uint16_t reload, uint16_t control) {
  write16(gba, 0x04000100 + 4 * n, reload);
  write16(gba, 0x04000102 + 4 * n, control);
}

TEST(Timers, FirstOverflowComesOnePeriodAfterTheControlIsApplied) {
  Machine gba = bootNopSled();
  writeTimer(gba.get(), 0, 0xFF00, 0x00C0);
  advanceTo(gba.get(), 100);  // the event processing at 100 applies it
  ASSERT_EQ(gba->timerRunning[0], 1);
  EXPECT_EQ(io16(gba.get(), 0x102), 0x00C0);
  // Overflows at 356, 612, 868, ... every 256 cycles.
  advanceTo(gba.get(), 355);
  EXPECT_EQ(gba->IF, 0);
  advanceTo(gba.get(), 356);
  EXPECT_EQ(gba->IF, 0x0008);
  writeIoRegister(gba.get(), 0x202, 0x0008);
  advanceTo(gba.get(), 611);
  EXPECT_EQ(gba->IF, 0);
  advanceTo(gba.get(), 612);
  EXPECT_EQ(gba->IF, 0x0008);
  // At an overflow the counter reads one below the reload value, like right after enabling.
  EXPECT_EQ(gba->TM0CNT_L, 0xFEFF);
}

TEST(Timers, LiveCountFromEnableToOverflow) {
  // Prescaler 64: one tick every 64 cycles, 256 ticks to the overflow.
  Machine gba = bootNopSled();
  writeTimer(gba.get(), 0, 0xFF00, 0x0081);
  advanceTo(gba.get(), 100);
  EXPECT_EQ(io16(gba.get(), 0x100), 0xFF00);  // the image holds the reload value
  EXPECT_EQ(read16(gba.get(), 0x04000100), 0xFEFFu);
  struct Point {
    uint64_t cycle;
    uint16_t count;
  };
  const Point points[] = {
      {101, 0xFF00},
      {100 + 64, 0xFF00},
      {100 + 65, 0xFF01},
      {100 + 16384 - 65, 0xFFFE},
      {100 + 16384 - 63, 0xFFFF},
      {100 + 16384 - 1, 0xFFFF},
      {100 + 16384, 0xFEFF},
      {100 + 16384 + 1, 0xFF00},
      {100 + 16384 + 65, 0xFF01},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(testing::Message() << "cycle " << p.cycle);
    advanceTo(gba.get(), p.cycle);
    EXPECT_EQ(read16(gba.get(), 0x04000100), p.count);
    EXPECT_EQ(timerCounterValue(gba.get(), 0), p.count);
  }
  EXPECT_EQ(gba->IF, 0);  // interrupt bit clear
}

TEST(Timers, ControlChangesOfARunningTimer) {
  Machine gba = bootNopSled();
  writeTimer(gba.get(), 2, 0x8000, 0x0080);
  advanceTo(gba.get(), 10);
  advanceTo(gba.get(), 1010);
  const int32_t countdown = gba->timerCountdown[2];
  EXPECT_EQ(countdown, 0x8000 - 1000);
  // Still enabled: no reload, and a new prescaler does not rescale what is left.
  write16(gba.get(), 0x0400010A, 0x0082);
  advanceTo(gba.get(), 1011);
  EXPECT_EQ(gba->timerShift[2], 8);
  EXPECT_EQ(gba->timerCountdown[2], countdown - 1);
  // Disabled: the counter keeps the value last written back.
  write16(gba.get(), 0x0400010A, 0x0002);
  advanceTo(gba.get(), 1012);
  const uint16_t held = gba->TM2CNT_L;
  advanceTo(gba.get(), 5000);
  EXPECT_EQ(gba->timerRunning[2], 0);
  EXPECT_EQ(gba->TM2CNT_L, held);
  EXPECT_EQ(read16(gba.get(), 0x04000108), held);
  // Enabled again: starts from the reload value.
  write16(gba.get(), 0x0400010A, 0x0080);
  advanceTo(gba.get(), 5001);
  EXPECT_EQ(gba->TM2CNT_L, 0x8000);
}

TEST(Timers, CountUpBitIsIgnoredByTimerZero) {
  Machine gba = bootHalted();
  writeTimer(gba.get(), 0, 0xFF00, 0x00C4);
  applyTimerControl(gba.get());
  runCycles(gba.get(), 1);
  EXPECT_EQ(gba->totalCycles, 208u);  // the LCD event comes first
  runCycles(gba.get(), 1);
  EXPECT_EQ(gba->totalCycles, 256u);  // then the overflow: timer 0 bounds the step
  EXPECT_EQ(gba->IF, 0x0008);
}

TEST(Timers, CascadeCountsOverflowsOfThePreviousTimer) {
  Machine gba = bootHalted();
  writeTimer(gba.get(), 0, 0xFF00, 0x0080);  // overflows every 256 cycles
  writeTimer(gba.get(), 1, 0xFFFF, 0x00C4);  // every overflow of timer 0
  writeTimer(gba.get(), 2, 0xFFFD, 0x00C4);  // every third of timer 1
  writeTimer(gba.get(), 3, 0x0000, 0x0084);  // counts timer 2
  applyTimerControl(gba.get());
  // Count-up timers do not bound the step; only timer 0 does.
  gba->timerCountdown[1] = 1;
  EXPECT_EQ(cyclesToNextEvent(gba.get()), 208);
  gba->timerCountdown[1] = 0;
  runCycles(gba.get(), 256 * 30);
  EXPECT_EQ(gba->totalCycles, 256u * 30);
  EXPECT_EQ(gba->TM3CNT_L, 10);
  EXPECT_EQ(io16(gba.get(), 0x10C), 10);
  EXPECT_EQ(gba->TM1CNT_L, 0xFFFF);
  EXPECT_EQ(gba->IF, 0x0010 | 0x0020);
  // Count-up counters read as stored, never live.
  EXPECT_EQ(read16(gba.get(), 0x0400010C), 10u);
}

TEST(Timers, NextEventIsTheNearestCountdown) {
  Machine gba = bootLooping();
  gba->videoCountdown = 500;
  gba->soundCountdown = 400;
  EXPECT_EQ(cyclesToNextEvent(gba.get()), 400);
  gba->timerRunning[3] = 1;
  gba->timerCountdown[3] = 300;
  EXPECT_EQ(cyclesToNextEvent(gba.get()), 300);
  gba->timerCountdown[2] = 100;  // not running
  EXPECT_EQ(cyclesToNextEvent(gba.get()), 300);
  gba->biosCallCycles = 200;
  EXPECT_EQ(cyclesToNextEvent(gba.get()), 200);
  gba->irqDelayCycles = 7;
  EXPECT_EQ(cyclesToNextEvent(gba.get()), 7);
}

}  // namespace
}  // namespace devices_test
