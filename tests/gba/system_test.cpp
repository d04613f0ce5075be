// Machine record: construction defaults, preparation tables and the power-on reset state.
#include "gba/system.h"

#include <gtest/gtest.h>

#include <cstring>

#include "console/console.h"
#include "gba/bus.h"
#include "tests/support/machine.h"

using testing_support::bootImage;
using testing_support::Machine;

namespace {

// Checks the machine record through its life: the values set at construction, the tables and ROM
// patch in place after a boot, the state a reset leaves, and the release of its memory blocks. The
// tests boot a small image whose byte values equal their offsets modulo 256, so a word read back
// tells where it came from: offset 4 reads as 0x07060504. The reset tests then dirty the record or
// its memories, call resetSystem again, and look at what was cleared, reloaded or kept. The
// construction test uses a bare record instead, before an image has been placed.
std::vector<uint8_t> countingImage(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(i);
  return bytes;
}

// The limit is 13312 bytes, so moving even the 16 KB BIOS into the record as an inline array would
// fail here.
TEST(SystemRecord, StaysSmallApartFromItsMemories) {
  // The memories and the sound units are separate blocks; the record itself is a few KB.
  EXPECT_LE(sizeof(GBASystem), 13u * 1024u);
}

// Works on a raw pointer, so the test must call deleteSystem itself. The memory pointers are still
// null at this stage; placing an image is what allocates them.
TEST(SystemRecord, ConstructionDefaults) {
  GBASystem* gba = newSystem();
  ASSERT_NE(gba, nullptr);
  EXPECT_EQ(gba->armState, 1);
  EXPECT_EQ(gba->irqEnabled, 1);
  EXPECT_EQ(gba->cpuMode, 0x1F);
  EXPECT_EQ(gba->romLoadedSize, 0x2000000u);
  EXPECT_EQ(gba->DISPCNT, 0x0080);
  EXPECT_EQ(gba->BG2PA, 0x0100);
  EXPECT_EQ(gba->BG3PD, 0x0100);
  EXPECT_EQ(gba->BG2PB, 0);
  EXPECT_EQ(gba->KEYINPUT, 0xFFFF);
  EXPECT_EQ(gba->videoCountdown, 208);
  EXPECT_EQ(gba->rom, nullptr);
  EXPECT_EQ(gba->ioRegs, nullptr);
  // Indexed by address bits 24-27. On a 16-bit bus a 32-bit access is two halfword accesses plus
  // one cycle: page 0x0C waits 8 per sequential halfword, so its sequential word costs 8 + 1 + 8 =
  // 17.
  const uint8_t n32[16] = {0, 0, 5, 0, 0, 1, 1, 0, 7, 7, 9, 9, 13, 13, 4, 0};
  const uint8_t s32[16] = {0, 0, 5, 0, 0, 1, 1, 0, 5, 5, 9, 9, 17, 17, 4, 0};
  EXPECT_EQ(std::memcmp(gba->waitN32, n32, 16), 0);
  EXPECT_EQ(std::memcmp(gba->waitS32, s32, 16), 0);
  EXPECT_EQ(gba->waitN16[8], 4);
  EXPECT_EQ(gba->waitS16[0x0C], 8);
  deleteSystem(gba);
}

TEST(SystemReset, RomEntryState) {
  Machine gba = bootImage(countingImage(0x100));
  ASSERT_TRUE(gba);
  EXPECT_EQ(gba->nextPc, 0x08000000u);
  EXPECT_EQ(gba->cpuRegs[REG_PC], 0x08000004u);
  // 0x5F is system mode 0x1F plus the FIQ-disable bit 0x40; the IRQ-disable and THUMB bits are
  // clear.
  EXPECT_EQ(gba->cpuRegs[REG_CPSR], 0x5Fu);
  // System mode is active, so its stack pointer sits in the live r13, while the IRQ and supervisor
  // ones wait in their bank slots until a mode switch loads them.
  EXPECT_EQ(gba->cpuRegs[REG_SP], 0x03007F00u);
  EXPECT_EQ(gba->cpuRegs[REG_IRQ_R13], 0x03007FA0u);
  EXPECT_EQ(gba->cpuRegs[REG_SVC_R13], 0x03007FE0u);
  EXPECT_EQ(gba->cpuMode, 0x1F);
  EXPECT_EQ(gba->VCOUNT, 126);
  EXPECT_EQ(gba->KEYINPUT, 0x03FF);
  // The registers are held twice, as fields of the record and as bytes in ioRegs. Reset has to
  // write both, or a read through memory would disagree with the field.
  EXPECT_EQ(loadLE16(gba->ioRegs + 0x006), 126);
  EXPECT_EQ(loadLE16(gba->ioRegs + 0x088), 0x0200);
  EXPECT_EQ(loadLE16(gba->ioRegs + 0x130), 0x03FF);
  EXPECT_EQ(loadLE16(gba->ioRegs + 0x020), 0x0100);
  EXPECT_EQ(loadLE16(gba->ioRegs + 0x036), 0x0100);
  EXPECT_EQ(gba->videoCountdown, 208);
  EXPECT_EQ(gba->biosOpenBusWord, 0xE129F000u);
  // The pipeline holds the first two ROM words.
  EXPECT_EQ(gba->pipeline[0], 0x03020100u);
  EXPECT_EQ(gba->pipeline[1], 0x07060504u);
}

TEST(SystemReset, WorkRamEntryStartsThereAndKeepsTheProgram) {
  Machine gba = bootImage(countingImage(0x100), 0x02000000);
  ASSERT_TRUE(gba);
  EXPECT_EQ(gba->entryInWorkRam, 1);
  EXPECT_EQ(gba->nextPc, 0x02000000u);
  EXPECT_EQ(gba->cpuRegs[REG_PC], 0x02000004u);
  EXPECT_EQ(gba->pipeline[0], 0x03020100u);
  // The last word of the image, bytes 0xFC to 0xFF: the reset during boot must not wipe work RAM
  // after the program was placed there.
  EXPECT_EQ(read32(gba.get(), 0x020000FC), 0xFFFEFDFCu);
}

TEST(SystemReset, WorkRamSurvivesOnlyForAWorkRamEntry) {
  const struct {
    uint32_t entry;
    uint8_t kept;
  } cases[] = {{0x08000000, 0}, {0x02000000, 0xA5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Machine gba = bootImage(countingImage(0x100), c.entry);
    ASSERT_TRUE(gba);
    // The last byte of work RAM, far beyond the 0x100-byte image, so the result shows whether the
    // block was cleared and not whether the image was copied again.
    gba->workRam[0x3FFFF] = 0xA5;
    gba->internalRam[0x100] = 0xA5;
    resetSystem(gba.get());
    EXPECT_EQ(gba->workRam[0x3FFFF], c.kept);
    EXPECT_EQ(gba->internalRam[0x100], 0);
    EXPECT_EQ(gba->nextPc, c.entry);
  }
}

TEST(SystemReset, BiosImageIsMapped) {
  Machine gba = bootImage(countingImage(0x100));
  ASSERT_TRUE(gba);
  // The reset vector of the built-in image is a branch; the rest of the 16 KB is zero.
  EXPECT_EQ(fetch32(gba.get(), 0) >> 24, 0xEAu);
  // The last word of the 16 KB: 0x3FFC + 4 = 0x4000.
  EXPECT_EQ(fetch32(gba.get(), 0x3FFC), 0u);
}

TEST(SystemReset, ClearsDisplayMemoriesAndShadows) {
  Machine gba = bootImage(countingImage(0x100));
  ASSERT_TRUE(gba);
  gba->videoRam[0x17FFF] = 1;
  gba->oamRam[0x3FF] = 1;
  gba->paletteRam[0] = 1;
  // Byte 0x200 of ioRegs and the IE field set below are separate storage for the same register, so
  // each is dirtied and checked separately.
  gba->ioRegs[0x200] = 1;
  gba->BG0HOFS = 5;
  gba->TM3CNT_H = 0x80;
  gba->IE = 1;
  gba->cpuRegs[REG_FIQ_SPSR] = 7;
  gba->halted = 1;
  gba->timerRunning[2] = 1;
  gba->dmaSrc[3] = 9;
  resetSystem(gba.get());
  EXPECT_EQ(gba->videoRam[0x17FFF], 0);
  EXPECT_EQ(gba->oamRam[0x3FF], 0);
  EXPECT_EQ(gba->paletteRam[0], 0);
  EXPECT_EQ(gba->ioRegs[0x200], 0);
  EXPECT_EQ(gba->BG0HOFS, 0);
  EXPECT_EQ(gba->TM3CNT_H, 0);
  EXPECT_EQ(gba->IE, 0);
  // Not zero: the affine scale has to be reloaded with 0x0100 after the clearing.
  EXPECT_EQ(gba->BG2PA, 0x0100);
  EXPECT_EQ(gba->cpuRegs[REG_FIQ_SPSR], 0u);
  EXPECT_EQ(gba->halted, 0);
  EXPECT_EQ(gba->timerRunning[2], 0);
  EXPECT_EQ(gba->dmaSrc[3], 0u);
}

// The map is indexed by the top address byte; a fetch adds the masked address to the page's base.
// The ROM mask keeps bit 24, so page 0x09 reaches the upper half of the 32 MB while 0x0A and 0x0C
// start again at offset 0.
TEST(SystemReset, FetchMapPages) {
  Machine gba = bootImage(countingImage(0x100));
  ASSERT_TRUE(gba);
  struct Page {
    int index;
    uint8_t* base;
    uint32_t mask;
  };
  // Unmapped pages point at a word inside this machine's own record, with mask 0 so that any
  // address lands on it. The expected pointer must therefore be taken from the booted machine.
  const uint8_t* unmapped = reinterpret_cast<uint8_t*>(&gba->unmappedWord);
  const Page pages[] = {
      {0x00, gba->bios, 0x3FFF},
      {0x02, gba->workRam, 0x3FFFF},
      {0x03, gba->internalRam, 0x7FFF},
      {0x04, gba->ioRegs, 0x3FF},
      {0x05, gba->paletteRam, 0x3FF},
      {0x06, gba->videoRam, 0x1FFFF},
      {0x07, gba->oamRam, 0x3FF},
      {0x08, gba->rom, 0x1FFFFFF},
      {0x09, gba->rom, 0x1FFFFFF},
      {0x0A, gba->rom, 0x1FFFFFF},
      {0x0C, gba->rom, 0x1FFFFFF},
      {0x01, const_cast<uint8_t*>(unmapped), 0},
      {0x0B, const_cast<uint8_t*>(unmapped), 0},
      {0x0D, const_cast<uint8_t*>(unmapped), 0},
      {0x0E, const_cast<uint8_t*>(unmapped), 0},
      {0xFF, const_cast<uint8_t*>(unmapped), 0},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.index);
    EXPECT_EQ(gba->fetchMap[page.index].base, page.base);
    EXPECT_EQ(gba->fetchMap[page.index].mask, page.mask);
  }
  EXPECT_EQ(fetch32(gba.get(), 0x0B000000), 0u);
  // 0x0A000004 & 0x1FFFFFF = 4, the second word of the image.
  EXPECT_EQ(fetch32(gba.get(), 0x0A000004), 0x07060504u);
}

// The table gives the number of set bits in a byte, such as one half of a register list: 0x6C is
// 01101100, so 4.
TEST(SystemPrepare, BlockTransferTable) {
  Machine gba = bootImage(countingImage(0x100));
  ASSERT_TRUE(gba);
  const struct {
    int index;
    int count;
  } cases[] = {{0, 0}, {1, 1}, {0x80, 1}, {0xFF, 8}, {0x6C, 4}, {0xF0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(gba->bitCount[c.index], c.count);
  }
}

TEST(SystemPrepare, IoReadMapHoles) {
  Machine gba = bootImage(countingImage(0x100));
  ASSERT_TRUE(gba);
  // Each hole's first and last byte and the readable bytes around it.
  const struct {
    uint32_t offset;
    int readable;
  } cases[] = {
      {0x00E, 1}, {0x010, 0}, {0x047, 0}, {0x048, 1}, {0x04B, 1}, {0x04C, 0}, {0x04F, 0},
      {0x050, 1}, {0x054, 0}, {0x05F, 0}, {0x060, 1}, {0x08B, 1}, {0x08C, 0}, {0x08F, 0},
      {0x090, 1}, {0x0A0, 0}, {0x0B7, 0}, {0x0B8, 1}, {0x0BC, 0}, {0x0C3, 0}, {0x0C4, 1},
      {0x0C8, 0}, {0x0CF, 0}, {0x0D0, 1}, {0x0D4, 0}, {0x0DB, 0}, {0x0DC, 1}, {0x0E0, 0},
      {0x0FF, 0}, {0x100, 1}, {0x10F, 1}, {0x110, 0}, {0x11F, 0}, {0x120, 1}, {0x12C, 0},
      {0x12F, 0}, {0x130, 1}, {0x138, 0}, {0x13F, 0}, {0x140, 1}, {0x144, 0}, {0x14F, 0},
      {0x150, 1}, {0x15C, 0}, {0x1FF, 0}, {0x200, 1}, {0x20B, 1}, {0x20C, 0}, {0x2FF, 0},
      {0x300, 1}, {0x303, 1}, {0x304, 0}, {0x3FF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // The map has one entry per byte offset, so a hole that is one byte too long or too short
    // shows up at its edge.
    EXPECT_EQ(gba->ioReadMap[c.offset], c.readable);
  }
}

TEST(SystemPrepare, RomPatchOnlyBelowItsLimit) {
  Machine small = bootImage(countingImage(0x100));
  ASSERT_TRUE(small);
  // Address 0x09FE209C is ROM offset 0x01FE209C, far beyond the 0x100-byte image, so the patch
  // replaces fill pattern here and no program data.
  EXPECT_EQ(read16(small.get(), 0x09FE209C), 0xDFFAu);
  EXPECT_EQ(read16(small.get(), 0x09FE209E), 0x4770u);

  // A program that reaches the patch area keeps its own bytes there.
  std::vector<uint8_t> large(0x01FE2000, 0x11);
  Machine big = bootImage(large);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->romLoadedSize, 0x01FE2000u);
  // The program ends at 0x01FE2000, 0x9C bytes before this address, so the halfword is fill
  // pattern: 0x01FE209C / 2 = 0xFF104E, cut to 0x104E. Finding it shows that the patch was not
  // written.
  EXPECT_EQ(read16(big.get(), 0x09FE209C), uint32_t((0x01FE209C / 2) & 0xFFFF));
}

TEST(SystemRelease, FreesAndNullsEveryBlock) {
  Machine gba = bootImage(countingImage(0x100));
  ASSERT_TRUE(gba);
  releaseSystem(gba.get());
  // Filled after the release, so it copies the pointers as releaseSystem left them. The nulls are
  // what let the second call find nothing to free.
  uint8_t* blocks[] = {gba->bios,       gba->rom,      gba->internalRam, gba->workRam,
                       gba->paletteRam, gba->videoRam, gba->oamRam,      gba->ioRegs};
  for (uint8_t* block : blocks) EXPECT_EQ(block, nullptr);
  releaseSystem(gba.get());  // a second release is harmless
}

}  // namespace
