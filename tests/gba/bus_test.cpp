// Memory bus: region map, mirrors, rotation, open bus, BIOS protection, video RAM rules,
// I/O reads and the wait-state rules.
#include "gba/bus.h"

#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "gba/system.h"
#include "tests/support/machine.h"

using testing_support::bootImage;
using testing_support::Machine;

namespace {

// ROM byte i holds i for the first 0x200 bytes, so every ROM word is predictable.
Machine bootCounting() {
  // The cast wraps at 0x100, so the second 256 bytes repeat the first: offset 0x104 holds 0x04
  // again. Little-endian words are then easy to work out, such as 0x13121110 at offset 0x10.
  std::vector<uint8_t> bytes(0x200);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i);
  Machine gba = bootImage(bytes);
  // Marks the first 16 BIOS words with their own offsets, so a read shows whether it reached the
  // image and which word it took. The range includes 0x18 and 0x1C, which the interrupt test
  // needs.
  for (uint32_t offset = 0; offset < 0x40; offset += 4)
    storeLE32(gba->bios + offset, 0xB1050000 + offset);
  return gba;
}

// ROM bytes 4 to 7 read as a little-endian word. Open-bus reads are expected to give it as long as
// r15 still has its reset value and the CPU is in ARM state.
constexpr uint32_t kRomWordAtPc = 0x07060504;  // r15 = 0x08000004 after reset

TEST(Bus, StoredRegionsAndTheirMirrors) {
  const struct {
    uint32_t write;
    uint32_t read;  // another address of the same cell
  } cases[] = {
      {0x02000000, 0x02040000}, {0x0203FFFC, 0x02FFFFFC}, {0x03000000, 0x03008000},
      {0x03007FFC, 0x03FFFFFC}, {0x05000000, 0x05000400}, {0x050003FC, 0x05FFFFFC},
      {0x06000000, 0x06020000}, {0x06010000, 0x06018000}, {0x06017FFC, 0x0601FFFC},
      {0x06017FFC, 0x06FFFFFC}, {0x07000000, 0x07000400}, {0x070003FC, 0x07FFFFFC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.write << " " << c.read);
    // A new machine for each pair keeps an earlier row's value from satisfying a later one. Its
    // reset DISPCNT of 0x0080 selects mode 0, which the video RAM rows need: in a bitmap mode
    // 0x06018000 is a hole.
    Machine gba = bootCounting();
    write32(gba.get(), c.write, 0xCAFEF00D);
    EXPECT_EQ(read32(gba.get(), c.read), 0xCAFEF00Du);
    // Now the other way round: the mirror is written and the first address read. Only the upper
    // halfword changes, so byte 3 of the cell becomes 0x12.
    write16(gba.get(), c.read + 2, 0x1234);
    EXPECT_EQ(read16(gba.get(), c.write + 2), 0x1234u);
    EXPECT_EQ(read8(gba.get(), c.write + 3), 0x12);
  }
}

TEST(Bus, CartridgeRegionsReadRomAndDropWrites) {
  Machine gba = bootCounting();
  // Each wait-state window is one 32 MB view of the same ROM.
  const uint32_t bases[] = {0x08000000, 0x0A000000, 0x0C000000};
  for (uint32_t base : bases) {
    SCOPED_TRACE(base);
    EXPECT_EQ(read32(gba.get(), base + 0x10), 0x13121110u);
    EXPECT_EQ(read16(gba.get(), base + 0x12), 0x1312u);
    EXPECT_EQ(read8(gba.get(), base + 0x13), 0x13);
    // Tries all three write widths before reading again, so a single width that got through to the
    // ROM would change the word.
    write32(gba.get(), base + 0x10, 0);
    write16(gba.get(), base + 0x10, 0);
    write8(gba.get(), base + 0x10, 0);
    EXPECT_EQ(read32(gba.get(), base + 0x10), 0x13121110u);
  }
  // Beyond the program the ROM shows its halfword index.
  EXPECT_EQ(read32(gba.get(), 0x09000010), 0x00090008u);
  // Offset 0x01000010 halved is 0x00800008. Its low 16 bits give 0x0008, and the next halfword
  // gives 0x0009, which lands in the upper half of the word.
  EXPECT_EQ(read32(gba.get(), 0x0B000010), 0x00090008u);
  // The index is cut to 16 bits: the last halfword of the window gives 0xFFFF, and offset 0x20000,
  // halved to 0x10000, gives 0 again.
  EXPECT_EQ(read16(gba.get(), 0x09FFFFFE), 0xFFFFu);
  EXPECT_EQ(read16(gba.get(), 0x08020000), 0x0000u);
  // The first halfword past the 0x200-byte image: 0x200 / 2 = 0x100.
  EXPECT_EQ(read16(gba.get(), 0x08000200), 0x0100u);
}

TEST(Bus, CartridgeGpioHalfwordsReadZero) {
  // With 0x5A in every byte, a zero can only come from the port rule and not from the ROM
  // contents.
  std::vector<uint8_t> bytes(0x100, 0x5A);
  Machine gba = bootImage(bytes);
  // Only the halfword read is answered with zero here. Byte reads, and the word read further down,
  // still get the ROM bytes at the same addresses.
  for (uint32_t a : {0x080000C4u, 0x080000C6u, 0x080000C8u}) {
    EXPECT_EQ(read16(gba.get(), a), 0u) << a;
    EXPECT_EQ(read8(gba.get(), a), 0x5A) << a;
  }
  EXPECT_EQ(read32(gba.get(), 0x080000C4), 0x5A5A5A5Au);
  EXPECT_EQ(read16(gba.get(), 0x080000C2), 0x5A5Au);
  EXPECT_EQ(read16(gba.get(), 0x080000CA), 0x5A5Au);
  EXPECT_EQ(read16(gba.get(), 0x0A0000C4), 0x5A5Au);  // only the first window has the port
}

TEST(Bus, BackupRegionsReadZeroUnrotated) {
  Machine gba = bootCounting();
  for (uint32_t a :
       {0x0D000000u, 0x0D000003u, 0x0DFFFFFFu, 0x0E000000u, 0x0E000001u, 0x0EFFFFFFu}) {
    SCOPED_TRACE(a);
    // Writes all ones first, so a region that stored anything would give it away in the reads
    // below.
    write32(gba.get(), a, 0xFFFFFFFF);
    write8(gba.get(), a, 0xFF);
    EXPECT_EQ(read32(gba.get(), a), 0u);
    EXPECT_EQ(read16(gba.get(), a), 0u);
    EXPECT_EQ(read8(gba.get(), a), 0u);
  }
}

TEST(Bus, MisalignedReadsRotate) {
  Machine gba = bootCounting();
  write32(gba.get(), 0x03000000, 0x44332211);
  write32(gba.get(), 0x02000000, 0x44332211);
  // Words and halfwords are read at the aligned address, then rotated right by 8 bits for each
  // byte of misalignment. At +1, 0x44332211 becomes 0x11443322, and the halfword 0x2211 becomes
  // 0x11000022 because it rotates as a 32-bit value. At +3 the halfword is 0x4433, giving
  // 0x33000044. Bytes are never rotated.
  const struct {
    uint32_t address;
    uint32_t word;
    uint32_t half;
    uint8_t byte;
  } cases[] = {
      {0x03008001, 0x11443322, 0x11000022, 0x22}, {0x03000002, 0x22114433, 0x4433, 0x33},
      {0x03000003, 0x33221144, 0x33000044, 0x44}, {0x02000001, 0x11443322, 0x11000022, 0x22},
      {0x08000011, 0x10131211, 0x10000011, 0x11}, {0x08000013, 0x12111013, 0x12000013, 0x13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(read32(gba.get(), c.address), c.word);
    EXPECT_EQ(read16(gba.get(), c.address), c.half);
    EXPECT_EQ(read8(gba.get(), c.address), c.byte);
  }
}

TEST(Bus, SignedHalfwordReads) {
  Machine gba = bootCounting();
  write16(gba.get(), 0x03000010, 0x80FE);
  // An aligned read returns the 16 bits as stored, with nothing set above bit 15. At an odd
  // address the byte 0x80 is sign-extended to 16 bits only, giving 0xFF80.
  EXPECT_EQ(read16Signed(gba.get(), 0x03000010), 0x80FEu);
  EXPECT_EQ(read16Signed(gba.get(), 0x03000011), 0xFF80u);  // the byte at the odd address
  // The odd byte is now 0x7F, whose sign bit is clear, so the upper byte of the result must be
  // zero.
  write16(gba.get(), 0x03000010, 0x7F80);
  EXPECT_EQ(read16Signed(gba.get(), 0x03000011), 0x007Fu);
}

TEST(Bus, BiosProtection) {
  Machine gba = bootCounting();
  // Outside the BIOS: the last fetched BIOS opcode.
  EXPECT_EQ(read32(gba.get(), 0x00000000), 0xE129F000u);
  // The address does not choose a word while the BIOS is protected: offset 0x3FFC gives the same
  // opcode as offset 0. Narrow reads still pick their byte or halfword out of it.
  EXPECT_EQ(read32(gba.get(), 0x00003FFC), 0xE129F000u);
  EXPECT_EQ(read8(gba.get(), 0x00000001), 0xF0);
  EXPECT_EQ(read16(gba.get(), 0x00000002), 0xE129u);
  EXPECT_EQ(read16(gba.get(), 0x00000001), 0x000000F0u);  // halfword 0xF000 rotated right by 8
  EXPECT_EQ(read32(gba.get(), 0x00000001), 0x00E129F0u);
  // Above the BIOS: open bus.
  EXPECT_EQ(read32(gba.get(), 0x00004000), kRomWordAtPc);
  // Running inside the BIOS the image is readable.
  gba->cpuRegs[REG_PC] = 0x00000020;
  // The same kind of read now returns the marker word, because r15 lies inside the BIOS.
  // Protection depends on where the CPU runs, not on the address read.
  EXPECT_EQ(read32(gba.get(), 0x00000008), 0xB1050008u);
  EXPECT_EQ(read16(gba.get(), 0x0000000A), 0xB105u);
  EXPECT_EQ(read8(gba.get(), 0x00000009), 0x00);
  EXPECT_EQ(read32(gba.get(), 0x00004008), 0xB1050008u);  // mirrored inside the region
  // Writes never reach it.
  write32(gba.get(), 0x00000008, 0);
  // Checked with r15 still inside the BIOS. From outside, the protected opcode would hide a
  // changed word.
  EXPECT_EQ(read32(gba.get(), 0x00000008), 0xB1050008u);
}

TEST(Bus, BiosOpenBusWordChangesWithAnInterruptEntry) {
  Machine gba = bootCounting();
  EXPECT_EQ(read32(gba.get(), 0x01000000), kRomWordAtPc);  // fetch path at r15
  // Puts the CPU in the cartridge with r15 one ARM instruction ahead of nextPc, as it stands
  // between instructions, before the interrupt is entered.
  gba->nextPc = 0x08000100;
  gba->cpuRegs[REG_PC] = 0x08000104;
  takeIrq(gba.get());
  // In the handler: r15 = 0x1C, the fetch path shows the BIOS there.
  EXPECT_EQ(read32(gba.get(), 0x01000000), 0xB105001Cu);
  EXPECT_EQ(read32(gba.get(), 0x00000000), 0xB1050000u);
  // Back in the cartridge the protected BIOS now shows the handler's opcode.
  gba->cpuRegs[REG_PC] = 0x08000104;
  // The opcode was 0xE129F000 after reset. The interrupt entry replaced it, and moving r15 back
  // out does not restore the old one.
  EXPECT_EQ(read32(gba.get(), 0x00000000), 0xE55EC002u);
  EXPECT_EQ(read8(gba.get(), 0x00000000), 0x02);
  // r15 is 0x08000104 here, not 0x08000004, but the ROM bytes repeat every 0x100, so the expected
  // word is the same.
  EXPECT_EQ(read32(gba.get(), 0x01000000), kRomWordAtPc);
}

TEST(Bus, OpenBusThroughTheFetchPath) {
  Machine gba = bootCounting();
  // The ROM word at this address is 0x13121110, four different bytes, so each expected value shows
  // which part of the fetched word was returned.
  gba->cpuRegs[REG_PC] = 0x08000010;
  const uint32_t holes[] = {0x01000000, 0x04000400, 0x04FFFFFC, 0x0F000000, 0x10000000, 0xFFFFFFFC};
  for (uint32_t a : holes) {
    SCOPED_TRACE(a);
    // In ARM state the whole word at r15 is on the bus, and reads select from it and rotate it as
    // they would stored memory.
    gba->armState = 1;
    EXPECT_EQ(read32(gba.get(), a), 0x13121110u);
    EXPECT_EQ(read32(gba.get(), a + 1), 0x10131211u);
    EXPECT_EQ(read16(gba.get(), a), 0x1110u);
    EXPECT_EQ(read16(gba.get(), a + 2), 0x1312u);
    EXPECT_EQ(read16(gba.get(), a + 3), 0x12000013u);
    EXPECT_EQ(read8(gba.get(), a + 3), 0x13);
    // In Thumb state the halfword at r15 fills both halves of the bus: 0x1110 reads as 0x11101110,
    // so addresses +1 and +3 both give 0x11.
    gba->armState = 0;
    EXPECT_EQ(read32(gba.get(), a), 0x11101110u);
    EXPECT_EQ(read16(gba.get(), a + 2), 0x1110u);
    EXPECT_EQ(read8(gba.get(), a + 1), 0x11);
    EXPECT_EQ(read8(gba.get(), a + 3), 0x11);
  }
  // During DMA the bus holds the last value moved.
  gba->dmaOpenBus = 1;
  // The CPU is still in Thumb state from the loop, yet the value is not doubled: the DMA value
  // replaces the fetch path. Words rotate, but narrow reads take the low end whatever the address,
  // so +2 gives 0xBEEF and +3 gives 0xEF.
  gba->dmaLastValue = 0xDEADBEEF;
  EXPECT_EQ(read32(gba.get(), 0x01000000), 0xDEADBEEFu);
  EXPECT_EQ(read32(gba.get(), 0x01000002), 0xBEEFDEADu);
  EXPECT_EQ(read16(gba.get(), 0x01000002), 0xBEEFu);
  EXPECT_EQ(read8(gba.get(), 0x01000003), 0xEF);
}

TEST(Bus, IoReads) {
  Machine gba = bootCounting();
  // Stores straight into the register image and bypasses the write handlers, so only the read
  // rules decide what comes back.
  storeLE16(gba->ioRegs + 0x48, 0x1111);  // WININ
  storeLE16(gba->ioRegs + 0x4A, 0x2222);  // WINOUT
  storeLE16(gba->ioRegs + 0x4C, 0x3333);  // MOSAIC, write-only
  storeLE16(gba->ioRegs + 0x10, 0x4444);  // BG0HOFS, write-only
  storeLE16(gba->ioRegs + 0x130, 0x03FF);
  storeLE16(gba->ioRegs + 0x132, 0x5555);
  EXPECT_EQ(read32(gba.get(), 0x04000048), 0x22221111u);
  // A write-only register reads as open bus, not as zero and not as the stored 0x3333. The
  // halfword and byte reads below take their part of the same word.
  EXPECT_EQ(read32(gba.get(), 0x0400004C), kRomWordAtPc);
  EXPECT_EQ(read32(gba.get(), 0x04000010), kRomWordAtPc);
  EXPECT_EQ(read16(gba.get(), 0x04000010), 0x0504u);
  EXPECT_EQ(read8(gba.get(), 0x04000011), 0x05);
  EXPECT_EQ(read16(gba.get(), 0x0400004A), 0x2222u);
  EXPECT_EQ(read8(gba.get(), 0x0400004B), 0x22);
  EXPECT_EQ(read32(gba.get(), 0x04000130), 0x555503FFu);
  // Words just below a hole are still whole.
  storeLE16(gba->ioRegs + 0x08A, 0x7777);
  // The low half, 0x0200, is what the machine holds at 0x088 after boot; this test sets only the
  // upper half.
  EXPECT_EQ(read32(gba.get(), 0x04000088), 0x77770200u);
  storeLE16(gba->ioRegs + 0x20A, 0x7777);
  storeLE16(gba->ioRegs + 0x208, 0x0001);
  EXPECT_EQ(read32(gba.get(), 0x04000208), 0x77770001u);
  EXPECT_EQ(read32(gba.get(), 0x0400020C), kRomWordAtPc);
}

TEST(Bus, TimerCounterHalfwordReadsAreLive) {
  Machine gba = bootCounting();
  storeLE16(gba->ioRegs + 0x100, 0x1234);  // last written-back count
  storeLE16(gba->ioRegs + 0x102, 0x0080);
  gba->TM0CNT_H = 0x0080;
  // Not running: the image.
  EXPECT_EQ(read16(gba.get(), 0x04000100), 0x1234u);
  // Sets the running state by hand, without any event processing. The live count is 0xFFFF minus
  // the remaining cycles shifted right by timerShift. The remaining cycles are timerCountdown less
  // cyclesSinceEvent, since the countdown dates from the last event.
  gba->timerRunning[0] = 1;
  gba->timerCountdown[0] = 0x100;
  gba->cyclesSinceEvent = 0x10;
  gba->timerShift[0] = 0;
  EXPECT_EQ(read16(gba.get(), 0x04000100), 0xFF0Fu);  // 0xFFFF - (0x100 - 0x10)
  gba->timerShift[0] = 6;
  gba->timerCountdown[0] = 0x4010;
  EXPECT_EQ(read16(gba.get(), 0x04000100), 0xFEFFu);      // 0xFFFF - (0x4000 >> 6)
  EXPECT_EQ(read16(gba.get(), 0x04000101), 0xFF0000FEu);  // rotated like any halfword
  // Word and byte reads see the written-back count.
  EXPECT_EQ(read32(gba.get(), 0x04000100), 0x00801234u);
  EXPECT_EQ(read8(gba.get(), 0x04000100), 0x34);
  // A counting-up timer shows its image.
  storeLE16(gba->ioRegs + 0x104, 0x4321);
  gba->timerRunning[1] = 1;
  // Bit 2 makes timer 1 count overflows instead of cycles, so no live value can be worked out from
  // a countdown and the stored one is returned although the timer runs.
  gba->TM1CNT_H = 0x0084;
  EXPECT_EQ(read16(gba.get(), 0x04000104), 0x4321u);
}

TEST(Bus, VideoRamModeRules) {
  Machine gba = bootCounting();
  // Two different markers, one in each 16 KB half of the mirrored block, show which half a read at
  // 0x18000 or 0x1C000 lands in.
  storeLE16(gba->videoRam + 0x10000, 0xA1A1);
  storeLE16(gba->videoRam + 0x14000, 0xB2B2);
  // Mode 0: the last 32 KB mirror 0x10000-0x17FFF.
  gba->DISPCNT = 0;
  EXPECT_EQ(read16(gba.get(), 0x06018000), 0xA1A1u);
  EXPECT_EQ(read16(gba.get(), 0x0601C000), 0xB2B2u);
  // Bitmap modes: 0x18000-0x1BFFF is a hole, 0x1C000-0x1FFFF still mirrors.
  gba->DISPCNT = 3;
  EXPECT_EQ(read16(gba.get(), 0x06018000), 0u);
  EXPECT_EQ(read32(gba.get(), 0x0601BFFC), 0u);
  EXPECT_EQ(read8(gba.get(), 0x06018001), 0);
  // Writes into the hole must reach neither the cell they would mirror in mode 0 nor the buffer at
  // offset 0x18000 itself; both are checked below.
  write16(gba.get(), 0x06018000, 0x5555);
  write32(gba.get(), 0x06018000, 0x55555555);
  write8(gba.get(), 0x06018000, 0x55);
  EXPECT_EQ(loadLE16(gba->videoRam + 0x10000), 0xA1A1);
  EXPECT_EQ(loadLE16(gba->videoRam + 0x18000), 0);
  EXPECT_EQ(read16(gba.get(), 0x0601C000), 0xB2B2u);
  // Mode 2 is not a bitmap mode, so the mirror is back, still showing the marker that the dropped
  // writes left alone.
  gba->DISPCNT = 2;
  EXPECT_EQ(read16(gba.get(), 0x06018000), 0xA1A1u);
}

TEST(Bus, VideoRamReadsNeverRotate) {
  Machine gba = bootCounting();
  storeLE32(gba->videoRam + 0x100, 0x44332211);
  EXPECT_EQ(read32(gba.get(), 0x06000101), 0x44332211u);
  EXPECT_EQ(read32(gba.get(), 0x06000103), 0x44332211u);
  EXPECT_EQ(read16(gba.get(), 0x06000101), 0x2211u);
  EXPECT_EQ(read8(gba.get(), 0x06000101), 0x22);
  // Signed reads at odd addresses extend the low byte of the halfword. Elsewhere rotation has
  // moved the odd byte there, but video RAM does not rotate, so 0x4433 gives the even byte 0x33.
  EXPECT_EQ(read16Signed(gba.get(), 0x06000103), 0x0033u);
}

TEST(Bus, VideoRamByteWrites) {
  const struct {
    uint16_t mode;
    uint32_t address;
    bool stored;
  } cases[] = {
      {0, 0x06000001, true},  {0, 0x0600FFFF, true},  {0, 0x06010000, false},
      {0, 0x06017FFE, false}, {0, 0x06018001, false}, {2, 0x06010000, false},
      {3, 0x06010000, true},  {3, 0x06013FFF, true},  {3, 0x06014000, false},
      {5, 0x06013FFE, true},  {4, 0x06014001, false}, {7, 0x06010000, true},
  };
  // A stored byte fills both halves of its aligned halfword. The limit depends on the mode: below
  // 0x10000 in the tile modes, below 0x14000 in modes 3 and up, and anything above it is dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << std::hex << c.address);
    Machine gba = bootCounting();
    gba->DISPCNT = c.mode;
    write8(gba.get(), c.address, 0xAB);
    // Finds the cell the write would hit: bit 0 is cleared, and the last 32 KB fold down by
    // 0x8000. For 0x06018001 that is 0x18000, then 0x10000.
    const uint32_t offset =
        (c.address & 0x1FFFE) & ((c.address & 0x18000) == 0x18000 ? 0x17FFF : 0x1FFFF);
    EXPECT_EQ(loadLE16(gba->videoRam + offset), c.stored ? 0xABAB : 0);
  }
}

TEST(Bus, PaletteAndOamByteWrites) {
  Machine gba = bootCounting();
  write8(gba.get(), 0x05000003, 0x7C);
  // Palette RAM doubles the byte into the aligned halfword, so address 3 changes offsets 2 and 3.
  EXPECT_EQ(loadLE16(gba->paletteRam + 2), 0x7C7C);
  write8(gba.get(), 0x05000400, 0x11);  // mirror of offset 0
  EXPECT_EQ(loadLE16(gba->paletteRam), 0x1111);
  write8(gba.get(), 0x07000000, 1);
  write8(gba.get(), 0x07000001, 1);
  // OAM ignores byte writes at even and odd addresses alike; a halfword write is needed to change
  // it.
  EXPECT_EQ(loadLE16(gba->oamRam), 0);
  write16(gba.get(), 0x07000001, 0x0201);  // halfwords align down
  EXPECT_EQ(loadLE16(gba->oamRam), 0x0201);
}

TEST(Bus, IoWritesStopAtTheRegisterBlock) {
  Machine gba = bootCounting();
  write16(gba.get(), 0x04000008, 0x1F03);  // BG1CNT
  EXPECT_EQ(read16(gba.get(), 0x04000008), 0x1F03u);
  // A byte write replaces one half of the register and keeps the other.
  write8(gba.get(), 0x04000009, 0x12);
  EXPECT_EQ(read16(gba.get(), 0x04000008), 0x1203u);
  write8(gba.get(), 0x04000008, 0x44);
  EXPECT_EQ(read16(gba.get(), 0x04000008), 0x1244u);
  write32(gba.get(), 0x0400000A, 0x00050006);  // aligned down: BG1CNT and BG2CNT
  EXPECT_EQ(read32(gba.get(), 0x04000008), 0x00050006u);
  // Past the block nothing reaches the registers, although the offset would wrap to them.
  for (uint32_t a : {0x04000400u, 0x04000408u, 0x04FFFC08u}) {
    SCOPED_TRACE(a);
    write32(gba.get(), a, 0xFFFFFFFF);
    write16(gba.get(), a, 0xFFFF);
    write8(gba.get(), a, 0xFF);
    EXPECT_EQ(read32(gba.get(), 0x04000008), 0x00050006u);
    // Offset 0x400 would wrap to register 0, so its reset value must also survive; 0x408 and
    // 0xFFFC08 would wrap to offset 8.
    EXPECT_EQ(read16(gba.get(), 0x04000000), 0x0080u);
  }
}

TEST(Bus, ByteAcknowledgeOfIfKeepsTheOtherHalfPending) {
  Machine gba = bootCounting();
  raiseInterrupt(gba.get(), 0x1001);  // VBlank and keypad
  // Writing a 1 to IF clears that request. If the byte were merged with the current other half, as
  // for an ordinary register, the pending 0x10 would be written back and clear the keypad request
  // too.
  write8(gba.get(), 0x04000202, 0x01);
  EXPECT_EQ(gba->IF, 0x1000u);
  write8(gba.get(), 0x04000203, 0x10);
  EXPECT_EQ(gba->IF, 0x0000u);
  raiseInterrupt(gba.get(), 0x0104);
  write8(gba.get(), 0x04000203, 0x01);
  EXPECT_EQ(read16(gba.get(), 0x04000202), 0x0004u);
}

TEST(Bus, HaltControlByteWrite) {
  const struct {
    uint8_t value;
    uint8_t stopped;
  } cases[] = {{0x00, 0}, {0x80, 1}, {0x7F, 0}, {0xFF, 0}};
  for (const auto& c : cases) {
    Machine gba = bootCounting();
    gba->cyclesSinceEvent = 123;
    // The next event is far off, so the check below shows that halting pulls it in to the 123
    // cycles already run and the current stretch ends at once.
    gba->nextEventAt = 5000;
    write8(gba.get(), 0x04000301, c.value);
    // Every value halts the CPU, but only exactly 0x80 also stops it: 0xFF has bit 7 set as well
    // and still gives a plain halt.
    EXPECT_EQ(gba->halted, 1) << int(c.value);
    EXPECT_EQ(gba->stopped, c.stopped) << int(c.value);
    EXPECT_EQ(gba->haltKind, -1);
    EXPECT_EQ(gba->nextEventAt, 123);
  }
}

TEST(Bus, WaitControl4317) {
  Machine gba = bootCounting();
  writeWaitControl(gba.get(), 0x4317);
  EXPECT_EQ(gba->waitN16[0x08], 3);
  EXPECT_EQ(gba->waitN16[0x09], 3);
  EXPECT_EQ(gba->waitS16[0x08], 1);
  EXPECT_EQ(gba->waitN16[0x0A], 4);
  EXPECT_EQ(gba->waitS16[0x0A], 4);
  EXPECT_EQ(gba->waitN16[0x0C], 8);
  EXPECT_EQ(gba->waitS16[0x0C], 8);
  EXPECT_EQ(gba->waitN16[0x0E], 8);
  EXPECT_EQ(gba->waitS16[0x0E], 8);
  // A 32-bit access is two 16-bit ones plus a cycle. Non-sequential is N16 + S16 + 1 = 3 + 1 + 1 =
  // 5; sequential is 2 * S16 + 1 = 3. For 0x0E both come to 8 + 8 + 1 = 17.
  EXPECT_EQ(gba->waitN32[0x08], 5);
  EXPECT_EQ(gba->waitS32[0x08], 3);
  EXPECT_EQ(gba->waitN32[0x0E], 17);
  EXPECT_EQ(gba->waitS32[0x0E], 17);
  EXPECT_EQ(gba->waitN32[0x02], 5);  // work RAM untouched
  EXPECT_EQ(gba->prefetchEnabled, 1);
  EXPECT_EQ(loadLE16(gba->ioRegs + 0x204), 0x4317);

  // Starts with a filled prefetch buffer to show that a write to the wait control empties it, even
  // when the new value has the prefetch bit set.
  gba->prefetchActive = 1;
  gba->prefetchCount = 7;
  writeWaitControl(gba.get(), 0xFFFF);
  // Bit 15 is not stored, so 0xFFFF reads back as 0x7FFF.
  EXPECT_EQ(loadLE16(gba->ioRegs + 0x204), 0x7FFF);
  EXPECT_EQ(gba->prefetchActive, 0);
  EXPECT_EQ(gba->prefetchCount, 0);
  EXPECT_EQ(gba->waitN16[0x08], 8);
  EXPECT_EQ(gba->waitS16[0x0C], 1);
}

// The data rules must stay after the code rules: the access-time test uses rule >= DATA_N16 to
// pick them out.
enum Rule { CODE_N16, CODE_S16, CODE_N32, CODE_S32, DATA_N16, DATA_N32, DATA_S32 };

int applyRule(GBASystem* gba, Rule rule, uint32_t address) {
  switch (rule) {
    case CODE_N16:
      return codeCyclesN16(gba, address);
    case CODE_S16:
      return codeCyclesS16(gba, address);
    case CODE_N32:
      return codeCyclesN32(gba, address);
    case CODE_S32:
      return codeCyclesS32(gba, address);
    case DATA_N16:
      return dataCyclesN16(gba, address);
    case DATA_N32:
      return dataCyclesN32(gba, address);
    case DATA_S32:
      return dataCyclesS32(gba, address);
  }
  // Reached only for a value outside the enum; no row expects -1, so it would fail the comparison.
  return -1;
}

TEST(Bus, AccessTimeRules) {
  // Default wait tables; ROM at 0x08: N16 4, S16 2, N32 7, S32 5.
  const struct {
    Rule rule;
    uint32_t address;
    // Each low bit set stands for one prefetched halfword, and code fetches shift used ones out: a
    // 16-bit sequential fetch turns 0x07 into 0x03, a 32-bit one turns 0x0F into 0x03. Bit 8 lies
    // outside these slots and makes an otherwise sequential fetch cost the non-sequential time.
    int32_t countBefore;
    uint8_t active;
    int cycles;
    // For data accesses with the prefetch active, each wait cycle adds one set bit: (count + 1) <<
    // wait, minus 1. Five cycles from an empty buffer give (1 << 5) - 1 = 0x1F.
    int32_t countAfter;
  } cases[] = {
      {CODE_N16, 0x08000000, 0x03, 0, 0, 0x00},    // two prefetched: free
      {CODE_N16, 0x08000000, 0x101, 0, 1, 0x100},  // one prefetched: S16 - 1
      {CODE_N16, 0x08000000, 0x02, 0, 4, 0},       // nothing prefetched
      {CODE_N16, 0x03000000, 0x03, 0, 0, 0},       // outside the window
      {CODE_N32, 0x08000000, 0x0F, 0, 0, 0x03},
      {CODE_N32, 0x08000000, 0x00, 0, 7, 0},
      {CODE_N32, 0x02000000, 0x01, 0, 5, 0},
      {CODE_S16, 0x08000000, 0x07, 0, 0, 0x03},
      {CODE_S16, 0x08000000, 0x100, 0, 4, 0},  // the buffer was broken: non-sequential
      {CODE_S16, 0x08000000, 0x00, 0, 2, 0},
      {CODE_S16, 0x02000000, 0x07, 0, 2, 0},
      {CODE_S32, 0x08000000, 0x03, 0, 0, 0x00},
      {CODE_S32, 0x08000000, 0x01, 0, 2, 0x00},
      {CODE_S32, 0x08000000, 0x100, 0, 7, 0},
      {CODE_S32, 0x08000000, 0x00, 0, 5, 0},
      {CODE_S32, 0x02000000, 0x07, 0, 5, 0x07},  // outside the window the count stays
      {CODE_S32, 0x0D000000, 0x00, 0, 17, 0},
      {DATA_N16, 0x02000000, 0x00, 1, 2, 0x03},  // (0 + 1) << 2 - 1
      {DATA_N16, 0x03000000, 0x01, 1, 0, 0x03},  // zero wait fills one slot
      {DATA_N32, 0x02000000, 0x00, 1, 5, 0x1F},
      {DATA_S32, 0x05000000, 0x01, 1, 1, 0x03},
      {DATA_N16, 0x02000000, 0x01, 0, 2, 0x01},  // prefetch not active: unchanged
      {DATA_N32, 0x08000000, 0x07, 1, 7, 0},     // a ROM data access stops the prefetch
      {DATA_S32, 0x00000000, 0x07, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rule << " " << std::hex << c.address << " " << c.countBefore);
    Machine gba = bootCounting();
    gba->prefetchCount = c.countBefore;
    gba->prefetchActive = c.active;
    EXPECT_EQ(applyRule(gba.get(), c.rule, c.address), c.cycles);
    EXPECT_EQ(gba->prefetchCount, c.countAfter);
    // Only data accesses outside regions 2 to 7 must leave the prefetch inactive. For the work and
    // video memory rows this flag is not checked.
    if (c.rule >= DATA_N16 && (c.address >> 24 < 2 || c.address >> 24 > 7)) {
      EXPECT_EQ(gba->prefetchActive, 0);
    }
  }
}

}  // namespace
