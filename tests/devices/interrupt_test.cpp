// Interrupt requests and their delivery: the delay for a running CPU, waking from halt and
// stop, the master enables, acknowledgement and the early stop of the current step.
#include "tests/devices/devices_fixture.h"

namespace devices_test {
namespace {

constexpr int MODE_SYSTEM = 0x1F;
constexpr int MODE_IRQ = 0x12;

// Timer 0 overflows (and requests IF bit 3) 16 cycles after reset.
void armTimerInterrupt(GBASystem* gba, uint16_t ie = 0x0008) {
  writeIoRegister(gba, 0x100, 0xFFF0);
  writeIoRegister(gba, 0x102, 0x00C0);
  applyTimerControl(gba);
  writeIoRegister(gba, 0x200, ie);
  writeIoRegister(gba, 0x208, 1);
}

TEST(Interrupts, RunningCpuEntersTheExceptionSevenCyclesAfterTheRequest) {
  Machine gba = bootNopSled();
  armTimerInterrupt(gba.get());
  advanceTo(gba.get(), 16);
  EXPECT_EQ(gba->IF, 0x0008);
  EXPECT_EQ(gba->irqPending, 1);
  EXPECT_EQ(gba->cpuMode, MODE_SYSTEM);
  advanceTo(gba.get(), 22);
  EXPECT_EQ(gba->cpuMode, MODE_SYSTEM);
  // One more NOP: the exception is entered at the event processing that ends the delay, and
  // returns to the instruction after that NOP.
  const uint32_t interruptedAt = gba->nextPc + 4;
  runCycles(gba.get(), 1);
  EXPECT_EQ(gba->cpuMode, MODE_IRQ);
  EXPECT_EQ(gba->irqPending, 0);
  EXPECT_EQ(gba->nextPc, 0x18u);
  EXPECT_EQ(gba->cpuRegs[REG_LR] - 4, interruptedAt);
  // Nothing acknowledges the request but the program.
  EXPECT_EQ(gba->IF, 0x0008);
}

TEST(Interrupts, HaltedCpuEntersTheExceptionAtTheRequestingEvent) {
  Machine gba = bootHalted();
  armTimerInterrupt(gba.get());
  runCycles(gba.get(), 1);  // a halted CPU moves straight to the next event
  EXPECT_EQ(gba->totalCycles, 16u);
  EXPECT_EQ(gba->cpuMode, MODE_IRQ);
  EXPECT_EQ(gba->halted, 0);
  EXPECT_EQ(gba->haltKind, 0);
  EXPECT_EQ(gba->irqPending, 0);
}

TEST(Interrupts, AcceptedRequestCutsABiosCallShort) {
  Machine gba = bootNopSled();
  gba->biosCallCycles = 100000;
  armTimerInterrupt(gba.get());
  advanceTo(gba.get(), 16);
  EXPECT_EQ(gba->biosCallCycles, 0);
  advanceTo(gba.get(), 23);
  EXPECT_EQ(gba->cpuMode, MODE_IRQ);
}

TEST(Interrupts, BiosCallKeepsTheCpuIdleUntilItDrains) {
  Machine gba = bootNopSled();
  gba->biosCallCycles = 5000;
  runCycles(gba.get(), 4900);  // idle like a halted CPU: on to the end of the call
  EXPECT_EQ(gba->totalCycles, 5000u);
  EXPECT_EQ(gba->biosCallCycles, 0);
  EXPECT_EQ(gba->nextPc, SLED_START);
  runCycles(gba.get(), 100);
  EXPECT_EQ(gba->nextPc, SLED_START + 400);
}

TEST(Interrupts, DisabledRequestsAccumulateAndLeaveAHaltedCpuHalted) {
  struct Case {
    uint16_t ime;
    uint8_t cpuIrqEnabled;
    uint16_t ie;
    bool wakes;
  };
  const Case cases[] = {
      {1, 1, 0x0001, true},
      {0, 1, 0x0001, false},  // master enable off
      {1, 0, 0x0001, false},  // CPSR I bit set
      {1, 1, 0x0002, false},  // VBlank requested but only HBlank enabled (HBlank not asked)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "IME " << c.ime << " I " << int(c.cpuIrqEnabled) << " IE " << c.ie);
    Machine gba = bootHalted();
    gba->irqEnabled = c.cpuIrqEnabled;
    writeIoRegister(gba.get(), 0x004, 0x0008);  // VBlank requests only
    writeIoRegister(gba.get(), 0x200, c.ie);
    writeIoRegister(gba.get(), 0x208, c.ime);
    testing_support::runSlices(gba.get(), 4);
    EXPECT_EQ(gba->IF, 0x0001);
    EXPECT_EQ(gba->halted, c.wakes ? 0 : 1);
    EXPECT_EQ(gba->cpuMode, c.wakes ? MODE_IRQ : MODE_SYSTEM);
  }
}

TEST(Interrupts, StoppedCpuIgnoresTimersAndVBlankButWakesOnKeypad) {
  Machine gba = bootHalted();
  writeIoRegister(gba.get(), 0x004, 0x0008);
  armTimerInterrupt(gba.get(), 0x1009);  // VBlank, timer 0, keypad
  write8(gba.get(), 0x04000301, 0x80);   // stop
  ASSERT_EQ(gba->stopped, 1);
  testing_support::runSlices(gba.get(), 3);
  EXPECT_EQ(gba->stopped, 1);
  EXPECT_EQ(gba->halted, 1);
  EXPECT_EQ(gba->IF, 0x0001);  // the LCD runs on; the timer does not
  EXPECT_EQ(gba->TM0CNT_L, 0xFFF0);
  EXPECT_EQ(read16(gba.get(), 0x04000100), 0xFFEFu);
  raiseInterrupt(gba.get(), 0x1000);
  runCycles(gba.get(), 1);
  EXPECT_EQ(gba->stopped, 0);
  EXPECT_EQ(gba->halted, 0);
  EXPECT_EQ(gba->cpuMode, MODE_IRQ);
}

TEST(Interrupts, HaltcntHalfwordWriteDoesNotHalt) {
  Machine gba = bootLooping();
  write16(gba.get(), 0x04000300, 0x8000);
  EXPECT_EQ(gba->halted, 0);
  EXPECT_EQ(io16(gba.get(), 0x300), 0x8000);
  write8(gba.get(), 0x04000301, 0x00);
  EXPECT_EQ(gba->halted, 1);
  EXPECT_EQ(gba->stopped, 0);
}

TEST(Interrupts, EnableWritesEndTheStepWhenARequestCanBeTaken) {
  struct Case {
    uint16_t ifBits, ie, ime;
    uint8_t cpuIrqEnabled;
    bool stops;
  };
  const Case cases[] = {
      {0x0001, 0x0001, 1, 1, true},  {0x0001, 0x0002, 1, 1, false}, {0x0001, 0x0001, 0, 1, false},
      {0x0001, 0x0001, 1, 0, false}, {0x0000, 0x0001, 1, 1, false},
  };
  for (const Case& c : cases) {
    for (uint32_t lastWrite : {0x200u, 0x208u}) {
      SCOPED_TRACE(testing::Message() << "IF " << c.ifBits << " IE " << c.ie << " IME " << c.ime
                                      << " I " << int(c.cpuIrqEnabled) << " last " << lastWrite);
      Machine gba = bootLooping();
      gba->irqEnabled = c.cpuIrqEnabled;
      raiseInterrupt(gba.get(), c.ifBits);
      writeIoRegister(gba.get(), lastWrite == 0x200 ? 0x208 : 0x200,
                      lastWrite == 0x200 ? c.ime : c.ie);
      gba->cyclesSinceEvent = 50;
      gba->nextEventAt = 1000;
      writeIoRegister(gba.get(), lastWrite, lastWrite == 0x200 ? c.ie : c.ime);
      EXPECT_EQ(gba->nextEventAt, c.stops ? 50 : 1000);
    }
  }
}

}  // namespace
}  // namespace devices_test
