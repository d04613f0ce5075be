// Writes to the I/O registers: masks, shadows kept in step with the image, read-only and
// write-only parts, and the registers with side effects.
#include "tests/devices/devices_fixture.h"

namespace devices_test {
namespace {

// Writes registers through writeIoRegister or the bus, then compares the GBASystem field that
// shadows a register with its halfword in the ioRegs image, read by io16. Plain registers must
// hold the same masked value in both. Timer control and DMA counts are exceptions: a written value
// is held in a field while the image still reads zero. Some tests set fields directly first, to
// create a state that the write must preserve or react to.
struct MaskCase {
  uint32_t offset;
  // A pointer to member lets one loop check a different field for each row.
  uint16_t GBASystem::*shadow;
  // Since all ones are written, this is also the register's write mask.
  uint16_t stored;  // after writing 0xFFFF
};

// Masks differ between similar registers: BG0CNT and BG1CNT drop bit 13, which BG2CNT and BG3CNT
// keep. A DMA high half of 0x07FF leaves a 27-bit address, and 0x0FFF a 28-bit one.
const MaskCase maskCases[] = {
    {0x008, &GBASystem::BG0CNT, 0xDFCF},    {0x00A, &GBASystem::BG1CNT, 0xDFCF},
    {0x00C, &GBASystem::BG2CNT, 0xFFCF},    {0x00E, &GBASystem::BG3CNT, 0xFFCF},
    {0x010, &GBASystem::BG0HOFS, 0x01FF},   {0x01E, &GBASystem::BG3VOFS, 0x01FF},
    {0x014, &GBASystem::BG1HOFS, 0x01FF},   {0x01A, &GBASystem::BG2VOFS, 0x01FF},
    {0x020, &GBASystem::BG2PA, 0xFFFF},     {0x026, &GBASystem::BG2PD, 0xFFFF},
    {0x028, &GBASystem::BG2X_L, 0xFFFF},    {0x02A, &GBASystem::BG2X_H, 0x0FFF},
    {0x02C, &GBASystem::BG2Y_L, 0xFFFF},    {0x02E, &GBASystem::BG2Y_H, 0x0FFF},
    {0x032, &GBASystem::BG3PB, 0xFFFF},     {0x034, &GBASystem::BG3PC, 0xFFFF},
    {0x038, &GBASystem::BG3X_L, 0xFFFF},    {0x03A, &GBASystem::BG3X_H, 0x0FFF},
    {0x03C, &GBASystem::BG3Y_L, 0xFFFF},    {0x03E, &GBASystem::BG3Y_H, 0x0FFF},
    {0x040, &GBASystem::WIN0H, 0xFFFF},     {0x046, &GBASystem::WIN1V, 0xFFFF},
    {0x048, &GBASystem::WININ, 0x3F3F},     {0x04A, &GBASystem::WINOUT, 0x3F3F},
    {0x04C, &GBASystem::MOSAIC, 0xFFFF},    {0x050, &GBASystem::BLDCNT, 0x3FFF},
    {0x052, &GBASystem::BLDALPHA, 0x1F1F},  {0x054, &GBASystem::BLDY, 0x001F},
    {0x0B2, &GBASystem::DMA0SAD_H, 0x07FF}, {0x0BE, &GBASystem::DMA1SAD_H, 0x0FFF},
    {0x0B6, &GBASystem::DMA0DAD_H, 0x07FF}, {0x0CE, &GBASystem::DMA2DAD_H, 0x07FF},
    {0x0D6, &GBASystem::DMA3SAD_H, 0x0FFF}, {0x0DA, &GBASystem::DMA3DAD_H, 0x0FFF},
    {0x0D4, &GBASystem::DMA3SAD_L, 0xFFFF}, {0x0C0, &GBASystem::DMA1DAD_L, 0xFFFF},
    {0x200, &GBASystem::IE, 0x3FFF},        {0x208, &GBASystem::IME, 0x0001},
};

TEST(IoRegisters, StoresAreMaskedIntoShadowAndImage) {
  // One machine serves all rows, so each write lands on the state left by the rows before it.
  Machine gba = bootLooping();
  for (const MaskCase& c : maskCases) {
    SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << c.offset);
    writeIoRegister(gba.get(), c.offset, 0xFFFF);
    EXPECT_EQ(gba.get()->*c.shadow, c.stored);
    EXPECT_EQ(io16(gba.get(), c.offset), c.stored);
  }
}

TEST(IoRegisters, ImageOnlyRegisters) {
  struct Case {
    uint32_t offset;
    uint16_t written, image;
  };
  const Case cases[] = {
      {0x088, 0xFFFF, 0xC3FF},  // SOUNDBIAS
      {0x132, 0xFFFF, 0xC3FF},  // KEYCNT
      {0x204, 0xFFFF, 0x7FFF},  // WAITCNT
      {0x300, 0x8001, 0x8000},  // POSTFLG
      {0x300, 0x0001, 0x0000},
      {0x134, 0xBEEF, 0xBEEF},  // serial and unused offsets keep what is written
      {0x04E, 0x1234, 0x1234},
      {0x0A0, 0x5678, 0x5678},  // FIFO A keeps the value after the push
      {0x0A6, 0x9ABC, 0x9ABC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << c.offset);
    // A new machine per row keeps the second 0x300 case from starting with the 0x8000 that the
    // first one stored.
    Machine gba = bootLooping();
    writeIoRegister(gba.get(), c.offset, c.written);
    EXPECT_EQ(io16(gba.get(), c.offset), c.image);
  }
}

TEST(IoRegisters, WaitControlReachesTheTimingTables) {
  Machine gba = bootLooping();
  // In 0x4317, bits 3-2 are 1, which selects 3 wait states for a first access to the ROM at
  // 0x08000000; bit 4 selects 1 for sequential ones, and bit 14 turns prefetch on. Index 8 is the
  // top byte of that address.
  write16(gba.get(), 0x04000204, 0x4317);
  EXPECT_EQ(gba->waitN16[8], 3);
  EXPECT_EQ(gba->waitS16[8], 1);
  EXPECT_EQ(gba->prefetchEnabled, 1);
  EXPECT_EQ(io16(gba.get(), 0x204), 0x4317);
}

TEST(IoRegisters, DisplayControlAndStatus) {
  Machine gba = bootLooping();
  writeIoRegister(gba.get(), 0x000, 0x0008);  // bit 3 cannot be set
  EXPECT_EQ(gba->DISPCNT, 0x0000);
  EXPECT_EQ(io16(gba.get(), 0x000), 0x0000);
  writeIoRegister(gba.get(), 0x000, 0x1F47);
  EXPECT_EQ(gba->DISPCNT, 0x1F47);

  // Flags 0 and 2 are set behind the register's back. Writing 0xFFFF may change only bits 3-5 and
  // 8-15, so the result is 0xFF38 | 0x0005 = 0xFF3D, and writing zero leaves 0x0005.
  gba->DISPSTAT = 0x0005;
  writeIoRegister(gba.get(), 0x004, 0xFFFF);  // the status flags are read-only
  EXPECT_EQ(gba->DISPSTAT, 0xFF3D);
  EXPECT_EQ(io16(gba.get(), 0x004), 0xFF3D);
  writeIoRegister(gba.get(), 0x004, 0x0000);
  EXPECT_EQ(gba->DISPSTAT, 0x0005);

  writeIoRegister(gba.get(), 0x006, 0x0055);  // VCOUNT is read-only
  EXPECT_EQ(gba->VCOUNT, 126);
  EXPECT_EQ(io16(gba.get(), 0x006), 126);
}

TEST(IoRegisters, ForcedBlankReleaseOnlyOutsideVBlankAndInRealModes) {
  struct Case {
    uint16_t before, written;
    uint16_t dispstat;  // status flags at the write
    bool restarts;
  };
  // A restart needs bit 7 to go from set to clear, a mode other than 6 and the VBlank flag clear.
  // Each false row breaks one of these.
  const Case cases[] = {
      {0x0080, 0x0000, 0x0002, true},  {0x0080, 0x0003, 0x0002, true},
      {0x0080, 0x0000, 0x0003, false},  // in VBlank
      {0x0080, 0x0006, 0x0002, false},  // mode 6 does not count as a release
      {0x0000, 0x0000, 0x0002, false},  // was not blanked
      {0x0080, 0x0080, 0x0002, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.before << " -> " << c.written);
    Machine gba = bootLooping();
    gba->DISPCNT = c.before;
    gba->DISPSTAT = c.dispstat;
    // An arbitrary value other than 1008, so that an untouched countdown can be told from a
    // restarted one.
    gba->videoCountdown = 100;
    writeIoRegister(gba.get(), 0x000, c.written);
    EXPECT_EQ(gba->DISPCNT, c.written & 0xFFF7);
    // 1008 cycles is the distance from a line change to the next HBlank, matching the DMA tests,
    // where a line changes at 432 and HBlank follows at 1440. VCOUNT stays put, so the current
    // line starts over.
    EXPECT_EQ(gba->videoCountdown, c.restarts ? 1008 : 100);
    EXPECT_EQ(gba->DISPSTAT & 3, c.restarts ? 0 : c.dispstat);
    EXPECT_EQ(gba->VCOUNT, 126);
  }
}

TEST(IoRegisters, KeyInputBitsCanOnlyBeSet) {
  Machine gba = bootLooping();
  EXPECT_EQ(gba->KEYINPUT, 0x03FF);
  writeIoRegister(gba.get(), 0x130, 0x0000);
  EXPECT_EQ(gba->KEYINPUT, 0x03FF);
  // With the field cleared, a write can show which bits it sets: 0x0400 lies above the ten key
  // bits and is dropped, while 0x0401 leaves just bit 0.
  gba->KEYINPUT = 0x0000;
  writeIoRegister(gba.get(), 0x130, 0x0400);
  EXPECT_EQ(gba->KEYINPUT, 0x0000);
  writeIoRegister(gba.get(), 0x130, 0x0401);
  EXPECT_EQ(gba->KEYINPUT, 0x0001);
  EXPECT_EQ(io16(gba.get(), 0x130), 0x0001);
}

TEST(IoRegisters, WritingOnesAcknowledgesRequests) {
  Machine gba = bootLooping();
  raiseInterrupt(gba.get(), 0x0109);
  EXPECT_EQ(io16(gba.get(), 0x202), 0x0109);
  writeIoRegister(gba.get(), 0x202, 0x0000);
  EXPECT_EQ(gba->IF, 0x0109);
  // Ones clear and zeros keep: 0x0109 & ~0x0001 = 0x0108. A program can thus acknowledge one
  // request without losing the others.
  writeIoRegister(gba.get(), 0x202, 0x0001);
  EXPECT_EQ(gba->IF, 0x0108);
  EXPECT_EQ(io16(gba.get(), 0x202), 0x0108);
}

TEST(IoRegisters, TimerReloadAndControlAreNotVisibleUntilApplied) {
  Machine gba = bootLooping();
  write16(gba.get(), 0x04000104, 0x1234);
  EXPECT_EQ(gba->timerReload[1], 0x1234);
  EXPECT_EQ(io16(gba.get(), 0x104), 0);
  gba->cyclesSinceEvent = 40;
  gba->nextEventAt = 900;
  write16(gba.get(), 0x04000106, 0xFFFF);
  // The latch keeps the raw value; masking waits for applyTimerControl. The pending mask has one
  // bit per timer, so timer 1 gives 0x02.
  EXPECT_EQ(gba->timerControlLatch[1], 0xFFFF);
  EXPECT_EQ(gba->timerControlPending, 0x02);
  EXPECT_EQ(gba->nextEventAt, 40);  // ends the current step
  EXPECT_EQ(io16(gba.get(), 0x106), 0);
  EXPECT_EQ(gba->TM1CNT_H, 0);
  gba->cyclesSinceEvent = 0;
  // Applying masks 0xFFFF to 0x00C7, copies it to field and image, and clears the pending bit. The
  // enable bit goes from 0 to 1 here, which loads the counter with the reload value 0x1234.
  applyTimerControl(gba.get());
  EXPECT_EQ(io16(gba.get(), 0x106), 0x00C7);
  EXPECT_EQ(gba->TM1CNT_H, 0x00C7);
  EXPECT_EQ(io16(gba.get(), 0x104), 0x1234);
  EXPECT_EQ(gba->timerControlPending, 0);
}

TEST(IoRegisters, DmaCountIsWriteOnlyAndTheEnableEdgeStartsTheChannel) {
  Machine gba = bootLooping();
  // One word write covers both halves: count 0x0010 in the low one and control 0x8000 in the high
  // one, which enables an immediate halfword transfer.
  write32(gba.get(), 0x040000B8, 0x80000010);
  EXPECT_EQ(gba->DMA0CNT_L, 0x0010);
  EXPECT_EQ(io16(gba.get(), 0x0B8), 0);
  // It ran at once and switched itself off.
  EXPECT_GT(gba->dmaCyclesOwed, 0);
  EXPECT_EQ(gba->DMA0CNT_H, 0x0000);
  EXPECT_EQ(io16(gba.get(), 0x0BA), 0x0000);

  write16(gba.get(), 0x040000DC, 0xFFFF);
  EXPECT_EQ(gba->DMA3CNT_L, 0xFFFF);
  EXPECT_EQ(io16(gba.get(), 0x0DC), 0);
  write16(gba.get(), 0x040000C4, 0xFFFF);
  // Channel 1 keeps 14 bits of the count, where channel 3 above keeps all 16.
  EXPECT_EQ(gba->DMA1CNT_L, 0x3FFF);

  // Control masks of a channel that is not switched on.
  write16(gba.get(), 0x040000C6, 0x7FFF);
  // Bits 4-0 are dropped on both channels. Bit 11 survives only on channel 3, hence 0x77E0 here
  // and 0x7FE0 below.
  EXPECT_EQ(gba->DMA1CNT_H, 0x77E0);
  write16(gba.get(), 0x040000DE, 0x7FFF);
  EXPECT_EQ(gba->DMA3CNT_H, 0x7FE0);
}

}  // namespace
}  // namespace devices_test
