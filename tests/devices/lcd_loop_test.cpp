// The execution loop's budget, overshoot and sound frame clock, and the LCD line timing.
#include "tests/devices/devices_fixture.h"

namespace devices_test {
namespace {

struct LcdPoint {
  uint64_t cycle;  // after reset
  uint16_t vcount;
  uint16_t flags;  // DISPSTAT bits 1-0: HBlank, VBlank
};

// Line 126 after reset: HBlank from 208, line 127 from 432; each line lasts 1232 cycles.
constexpr uint64_t LINE = 1232;
constexpr uint64_t LINE127 = 432;
constexpr uint64_t lineStart(int line) {
  return line >= 127 ? LINE127 + (line - 127) * LINE : LINE127 + (228 - 127 + line) * LINE;
}
constexpr uint64_t FRAME = 280896;

const LcdPoint lcdPoints[] = {
    {1, 126, 0},
    {207, 126, 0},
    {208, 126, 2},
    {431, 126, 2},
    {432, 127, 0},
    {lineStart(128) + 1007, 128, 0},
    {lineStart(128) + 1008, 128, 2},
    {lineStart(160) - 1, 159, 2},
    {lineStart(160), 160, 1},
    {lineStart(160) + 1008, 160, 3},  // HBlank inside VBlank
    {lineStart(227), 227, 1},
    {lineStart(227) + 1231, 227, 3},
    {lineStart(0), 0, 0},  // wrap from 227 ends VBlank
    {lineStart(0) + 1008, 0, 2},
    {lineStart(126) + 1008, 126, 2},
    {208 + FRAME - 1, 126, 0},
    {208 + FRAME, 126, 2},
};

TEST(LcdTiming, LineAndFramePhasesAfterReset) {
  for (const LcdPoint& point : lcdPoints) {
    SCOPED_TRACE(testing::Message() << "cycle " << point.cycle);
    Machine gba = bootNopSled();
    advanceTo(gba.get(), point.cycle);
    EXPECT_EQ(gba->VCOUNT, point.vcount);
    EXPECT_EQ(gba->DISPSTAT & 3, point.flags);
    // The program reads the same through the bus.
    EXPECT_EQ(read16(gba.get(), 0x04000006), point.vcount);
    EXPECT_EQ(read16(gba.get(), 0x04000004) & 3, point.flags);
  }
}

TEST(LcdTiming, InterruptFlagsFollowTheEnables) {
  // VBlank, HBlank and VCOUNT-match requests appear only with their DISPSTAT enable bits.
  struct Case {
    uint16_t dispstat;
    uint16_t expectedIf;
  };
  const Case cases[] = {
      {0x0000, 0x0000},
      {0x0008, 0x0001},
      {0x0010, 0x0002},
      {0x0020 | (100 << 8), 0x0004},
      {0x0038 | (100 << 8), 0x0007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "DISPSTAT " << std::hex << c.dispstat);
    Machine gba = bootHalted();
    writeIoRegister(gba.get(), 0x004, c.dispstat);
    runCycles(gba.get(), int32_t(FRAME));
    EXPECT_EQ(gba->IF, c.expectedIf);
    EXPECT_EQ(io16(gba.get(), 0x202), c.expectedIf);
  }
}

TEST(LcdTiming, VcountMatchFlagChangesOnlyAtLineChanges) {
  Machine gba = bootNopSled();
  writeIoRegister(gba.get(), 0x004, 126 << 8);  // the current line
  EXPECT_EQ(gba->DISPSTAT & 4, 0);              // not until the next line change
  advanceTo(gba.get(), lineStart(127) - 1);
  EXPECT_EQ(gba->DISPSTAT & 4, 0);
  writeIoRegister(gba.get(), 0x004, 128 << 8);
  advanceTo(gba.get(), lineStart(128) - 1);
  EXPECT_EQ(gba->DISPSTAT & 4, 0);
  advanceTo(gba.get(), lineStart(128));
  EXPECT_EQ(gba->DISPSTAT & 4, 4);
  EXPECT_EQ(io16(gba.get(), 0x004) & 4, 4);
  EXPECT_EQ(gba->IF, 0);  // bit 5 clear: no request
  advanceTo(gba.get(), lineStart(129));
  EXPECT_EQ(gba->DISPSTAT & 4, 0);
}

TEST(LcdTiming, LeavingForcedBlankRestartsTheLine) {
  Machine gba = bootNopSled();
  advanceTo(gba.get(), 300);  // in HBlank of line 126; DISPCNT is 0x0080 after reset
  ASSERT_EQ(gba->DISPSTAT & 2, 2);
  writeIoRegister(gba.get(), 0x000, 0x0000);
  EXPECT_EQ(gba->DISPSTAT & 3, 0);
  EXPECT_EQ(gba->VCOUNT, 126);
  advanceTo(gba.get(), 300 + 1007);
  EXPECT_EQ(gba->DISPSTAT & 3, 0);
  EXPECT_EQ(gba->VCOUNT, 126);
  advanceTo(gba.get(), 300 + 1008);
  EXPECT_EQ(gba->DISPSTAT & 3, 2);
  EXPECT_EQ(gba->VCOUNT, 126);
}

TEST(ExecutionLoop, HaltedMachineStillEndsEverySliceAndKeepsTheSoundClock) {
  Machine gba = bootHalted();
  uint64_t previous = 0;
  for (int slice = 0; slice < 300; slice++) {
    runSlice(gba.get());
    const uint64_t now = gba->totalCycles;
    // At least the budget; the overshoot up to the next event is not taken from the next slice.
    ASSERT_GE(now - previous, uint64_t(CYCLES_PER_SLICE));
    ASSERT_LT(now - previous, uint64_t(CYCLES_PER_SLICE) + 1008 + (previous % CYCLES_PER_SLICE));
    ASSERT_TRUE(gba->halted);
    // One sound frame ends every 167,772 cycles.
    const int32_t intoFrame = int32_t(now % SOUND_FRAME_CYCLES);
    ASSERT_EQ(gba->soundCountdown,
              intoFrame == 0 ? SOUND_FRAME_CYCLES : SOUND_FRAME_CYCLES - intoFrame);
    previous = now;
  }
  // The LCD kept its rhythm through all of it.
  const uint64_t intoFrame = (previous + FRAME - lineStart(0)) % FRAME;
  EXPECT_EQ(gba->VCOUNT, intoFrame / LINE);
}

TEST(ExecutionLoop, RunningSliceOvershootsByLessThanOneInstruction) {
  Machine gba = bootLooping();
  uint64_t previous = 0;
  for (int slice = 0; slice < 20; slice++) {
    runSlice(gba.get());
    const uint64_t ran = gba->totalCycles - previous;
    ASSERT_GE(ran, uint64_t(CYCLES_PER_SLICE));
    ASSERT_LT(ran, uint64_t(CYCLES_PER_SLICE) + 64);
    previous = gba->totalCycles;
  }
}

}  // namespace
}  // namespace devices_test
