// The services served in host code: results in registers and memory, the numbers that do
// nothing, the entry into the image for 4-7, and the cycle estimates.
#include <cmath>
#include <cstring>

#include "gba/io.h"
#include "tests/bios/bios_fixture.h"

namespace bios_test {
namespace {

constexpr uint32_t WRAM = 0x02000000;
constexpr uint32_t IWRAM = 0x03000000;

TEST(BiosServices, NumberDecoding) {
  struct Case {
    uint8_t armState;
    uint32_t comment;
    bool entersImage;
  };
  // ARM takes bits 23-16, THUMB the whole 8-bit comment.
  const Case cases[] = {{1, 0x060000, true}, {0, 0x06, true}, {1, 0x000006, false},
                        {1, 0x04FF00, true}, {0, 0x07, true}, {1, 0x080000, false}};
  for (const Case& c : cases) {
    Machine gba = bootLooping();
    gba->armState = c.armState;
    gba->cpuRegs[REG_PC] = 0x08000108;
    biosCall(gba.get(), c.comment);
    if (c.entersImage) {
      EXPECT_EQ(gba->cpuMode, 0x13) << std::hex << c.comment;
      EXPECT_EQ(gba->nextPc, 0x08u);
      EXPECT_EQ(gba->armState, 1);
      EXPECT_EQ(gba->irqEnabled, 0);
    } else {
      EXPECT_EQ(gba->cpuMode, 0x1F) << std::hex << c.comment;
    }
  }
}

TEST(BiosServices, SqrtAndChecksum) {
  const uint32_t cases[][2] = {{0, 0},
                               {1, 1},
                               {15, 3},
                               {16, 4},
                               {0x40000000, 0x8000},
                               {0xFFFFFFFF, 0xFFFF},
                               {0xFFFE0001, 0xFFFF},
                               {0xFFFE0000, 0xFFFE}};
  Machine gba = bootLooping();
  for (const auto& c : cases) {
    gba->cpuRegs[0] = c[0];
    callService(gba.get(), 0x08);
    EXPECT_EQ(gba->cpuRegs[0], c[1]) << c[0];
  }
  gba->cpuRegs[0] = 0;
  callService(gba.get(), 0x0D);
  EXPECT_EQ(gba->cpuRegs[0], 0xBAAE187Fu);
}

TEST(BiosServices, ArcTan2) {
  struct Case {
    int32_t x, y;
    uint32_t angle;  // 0x10000 is a full turn
    int tolerance;
  };
  const Case cases[] = {
      {0, 1, 0x4000, 0},           {1, 0, 0, 0},
      {-1, 0, 0x8000, 0},          {0, -1, 0xC000, 0},
      {0x100, 0x100, 0x2000, 4},   {-0x100, 0x100, 0x6000, 4},
      {-0x100, -0x100, 0xA000, 4}, {0x100, -0x100, 0xE000, 4},
      {1000, 577, 0x1555, 8},      {577, 1000, 0x2AAB, 8},
  };
  Machine gba = bootLooping();
  for (const Case& c : cases) {
    setRegs(gba.get(), uint32_t(c.x), uint32_t(c.y));
    callService(gba.get(), 0x0A);
    EXPECT_NEAR(double(gba->cpuRegs[0]), double(c.angle), c.tolerance) << c.x << "," << c.y;
  }
  // The division step leaves remainder and |quotient| behind: 16384 / 3.
  setRegs(gba.get(), 3, 1, 0, 0);
  callService(gba.get(), 0x0A);
  EXPECT_EQ(gba->cpuRegs[1], 1u);
  EXPECT_EQ(gba->cpuRegs[3], 5461u);
  // ArcTan alone takes the tangent in 1.14 fixed point: arctan(1) is an eighth of a turn.
  gba->cpuRegs[0] = 0x4000;
  callService(gba.get(), 0x09);
  EXPECT_NEAR(double(gba->cpuRegs[0]), 0x2000, 4);
  gba->cpuRegs[0] = 0;
  callService(gba.get(), 0x09);
  EXPECT_EQ(gba->cpuRegs[0], 0u);
}

TEST(BiosServices, CpuSet) {
  Machine gba = bootLooping();
  GBASystem* g = gba.get();
  for (int i = 0; i < 8; i++) write32(g, WRAM + 4 * i, 0x11111111u * (i + 1));

  struct Case {
    uint32_t source, control;
    std::vector<uint16_t> halfwords;  // expected at IWRAM, then the sentinel
  };
  const Case cases[] = {
      {WRAM, 0, {}},                                                 // count 0
      {WRAM, 3, {0x1111, 0x1111, 0x2222}},                           // 16-bit copy
      {WRAM, (1u << 24) | 3, {0x1111, 0x1111, 0x1111}},              // 16-bit fill
      {WRAM + 2, (1u << 26) | 2, {0x1111, 0x1111, 0x2222, 0x2222}},  // 32-bit: aligned down
      {WRAM + 4, (1u << 26) | (1u << 24) | 2, {0x2222, 0x2222, 0x2222, 0x2222}},
      {0x0F000000, (1u << 24) | 2, {0x1CAD, 0x1CAD}},  // substitute beyond the cartridge
      {0x0F000000, (1u << 26) | 1, {0x1CAD, 0x1CAD}},
      {0x00000000, 4, {}},  // BIOS area: no work
  };
  for (const Case& c : cases) {
    poison(g, IWRAM, 32);
    setRegs(g, c.source, IWRAM, c.control);
    callService(g, 0x0B);
    for (size_t i = 0; i < c.halfwords.size(); i++) {
      EXPECT_EQ(read16(g, IWRAM + 2 * uint32_t(i)), c.halfwords[i]) << std::hex << c.control;
    }
    EXPECT_EQ(read16(g, IWRAM + 2 * uint32_t(c.halfwords.size())), 0xEEEEu)
        << std::hex << c.control;
    EXPECT_EQ(g->cpuRegs[0], c.source);
    EXPECT_EQ(g->cpuRegs[2], c.control);
  }
}

TEST(BiosServices, CpuFastSetMovesWholeBlocks) {
  Machine gba = bootLooping();
  GBASystem* g = gba.get();
  for (int i = 0; i < 16; i++) write32(g, WRAM + 4 * i, uint32_t(i + 1));
  struct Case {
    uint32_t source, control;
    int words;
    bool fill;
  };
  const Case cases[] = {{WRAM, 1, 8, false},
                        {WRAM, 9, 16, false},
                        {WRAM, 0, 0, false},
                        {WRAM + 4, (1u << 24) | 3, 8, true}};
  for (const Case& c : cases) {
    poison(g, IWRAM, 80);
    setRegs(g, c.source, IWRAM, c.control);
    callService(g, 0x0C);
    for (int i = 0; i < c.words; i++) {
      EXPECT_EQ(read32(g, IWRAM + 4 * i), c.fill ? 2u : uint32_t(i + 1)) << c.control;
    }
    EXPECT_EQ(read32(g, IWRAM + 4 * c.words), 0xEEEEEEEEu) << c.control;
  }
  setRegs(g, 0x0F000000, IWRAM, (1u << 24) | 1);
  callService(g, 0x0C);
  EXPECT_EQ(read32(g, IWRAM + 28), 0xBAFFFFFBu);
}

TEST(BiosServices, AffineSets) {
  Machine gba = bootLooping();
  GBASystem* g = gba.get();
  // BgAffineSet: two records, theta 0 and a quarter turn.
  const uint32_t src = WRAM;
  for (int e = 0; e < 2; e++) {
    const uint32_t at = src + 20 * e;
    write32(g, at, 0x1000);
    write32(g, at + 4, 0x2000);
    write16(g, at + 8, 8);
    write16(g, at + 10, 4);
    write16(g, at + 12, 0x0100);
    write16(g, at + 14, 0x0100);
    write16(g, at + 16, e == 0 ? 0x0000 : 0x4000);
  }
  setRegs(g, src, IWRAM, 2);
  callService(g, 0x0E);
  const uint16_t pa[] = {0x0100, 0x0000, 0x0000, 0x0100, 0x0000, 0xFF00, 0x0100, 0x0000};
  for (int e = 0; e < 2; e++) {
    for (int i = 0; i < 4; i++) EXPECT_EQ(read16(g, IWRAM + 16 * e + 2 * i), pa[4 * e + i]);
  }
  EXPECT_EQ(read32(g, IWRAM + 8), 0x1000u - 0x100 * 8);
  EXPECT_EQ(read32(g, IWRAM + 12), 0x2000u - 0x100 * 4);
  EXPECT_EQ(read32(g, IWRAM + 16 + 8), 0x1000u + 0x100 * 4);
  EXPECT_EQ(read32(g, IWRAM + 16 + 12), 0x2000u - 0x100 * 8);
  // A count of 0 or below does nothing.
  poison(g, IWRAM, 32);
  setRegs(g, src, IWRAM, 0xFFFFFFFF);
  callService(g, 0x0E);
  EXPECT_EQ(read32(g, IWRAM), 0xEEEEEEEEu);

  // ObjAffineSet with a stride of 8 (into OAM-like rotation slots).
  write16(g, src, 0x0200);
  write16(g, src + 2, 0x0100);
  write16(g, src + 4, 0x0000);
  poison(g, IWRAM, 40);
  setRegs(g, src, IWRAM, 1, 8);
  callService(g, 0x0F);
  const uint16_t oa[] = {0x0200, 0x0000, 0x0000, 0x0100};
  for (int i = 0; i < 4; i++) EXPECT_EQ(read16(g, IWRAM + 8 * i), oa[i]);
  EXPECT_EQ(read16(g, IWRAM + 2), 0xEEEEu);
}

TEST(BiosServices, SoundServices) {
  Machine gba = bootLooping();
  GBASystem* g = gba.get();
  poison(g, IWRAM, 0x98);
  g->cpuRegs[0] = IWRAM;
  callService(g, 0x2A);
  for (int i = 0; i < 36; i++) EXPECT_EQ(read32(g, IWRAM + 4 * i), 0x9Cu);
  EXPECT_EQ(read32(g, IWRAM + 0x90), 0xEEEEEEEEu);
  EXPECT_EQ(g->cpuRegs[0], IWRAM + 0x90);

  // MidiKey2Freq: key 180 plays the sample at its own rate, 12 keys lower at half of it.
  write32(g, WRAM + 4, 0x3C000000);
  struct Case {
    uint32_t key, fine, freq;
  };
  const Case cases[] = {{180, 0, 0x3C000000},
                        {168, 0, 0x1E000000},
                        {156, 0, 0x0F000000},
                        {179, 0, uint32_t(0x3C000000 / std::pow(2.0, 1 / 12.0))},
                        {180, 128, uint32_t(0x3C000000 * std::pow(2.0, 0.5 / 12.0))}};
  for (const Case& c : cases) {
    setRegs(g, WRAM, c.key, c.fine);
    callService(g, 0x1F);
    EXPECT_EQ(g->cpuRegs[0], c.freq) << c.key << " " << c.fine;
  }
}

// Numbers without a service, SoundBias and the ROM patch number change nothing at all.
TEST(BiosServices, IgnoredNumbersChangeNothing) {
  for (uint32_t number : {0x19u, 0x1Au, 0x1Eu, 0x20u, 0x29u, 0x2Bu, 0x80u, 0xFAu, 0xFFu}) {
    Machine gba = bootLooping();
    GBASystem* g = gba.get();
    setRegs(g, WRAM, IWRAM, 0x10, 0x20);
    g->biosCallCycles = 0;
    uint32_t regs[REG_COUNT];
    std::memcpy(regs, g->cpuRegs, sizeof regs);
    std::vector<uint8_t> ram(g->internalRam, g->internalRam + INTERNAL_RAM_SIZE);
    std::vector<uint8_t> io(g->ioRegs, g->ioRegs + IO_REGS_SIZE);
    callService(g, number);
    EXPECT_EQ(std::memcmp(regs, g->cpuRegs, sizeof regs), 0) << std::hex << number;
    EXPECT_EQ(std::memcmp(ram.data(), g->internalRam, ram.size()), 0) << std::hex << number;
    EXPECT_EQ(std::memcmp(io.data(), g->ioRegs, io.size()), 0) << std::hex << number;
    EXPECT_EQ(g->halted, 0);
    EXPECT_EQ(g->biosCallCycles, 0);
  }
}

TEST(BiosServices, HaltAndStop) {
  for (uint32_t number : {0x02u, 0x03u}) {
    Machine gba = bootLooping();
    GBASystem* g = gba.get();
    g->cyclesSinceEvent = 123;
    g->nextEventAt = 5000;
    callService(g, number);
    EXPECT_EQ(g->halted, 1);
    EXPECT_EQ(g->haltKind, -1);
    EXPECT_EQ(g->stopped, number == 0x03 ? 1 : 0);
    EXPECT_EQ(g->nextEventAt, 123);
  }
}

TEST(BiosServices, SoftReset) {
  for (uint8_t multiboot : {0, 1}) {
    Machine gba = bootLooping();
    GBASystem* g = gba.get();
    g->cpuMode = 0x13;
    g->flagN = g->flagZ = g->flagC = g->flagV = 1;
    g->cpuRegs[REG_SP] = 0x1234;
    g->cpuRegs[5] = 0x5555;
    write8(g, 0x03007FFA, multiboot);
    write32(g, 0x03007E00, 0xFFFFFFFF);
    write32(g, 0x03007DFC, 0xABCDEF01);
    write32(g, 0x02000000, 0xE1A00000);
    callService(g, 0x00);
    const uint32_t entry = multiboot ? 0x02000000 : 0x08000000;
    EXPECT_EQ(g->nextPc, entry);
    EXPECT_EQ(g->cpuRegs[REG_PC], entry + 4);
    EXPECT_EQ(g->pipeline[0], multiboot ? 0xE1A00000u : ARM_LOOP);
    EXPECT_EQ(g->cpuMode, 0x1F);
    EXPECT_EQ(g->flagN + g->flagZ + g->flagC + g->flagV, 0);
    EXPECT_EQ(g->armState, 1);
    EXPECT_EQ(g->irqEnabled, 0);
    EXPECT_EQ(g->cpuRegs[REG_SP], 0x03007F00u);
    EXPECT_EQ(g->cpuRegs[REG_IRQ_R13], 0x03007FA0u);
    EXPECT_EQ(g->cpuRegs[REG_SVC_R13], 0x03007FE0u);
    EXPECT_EQ(g->cpuRegs[5], 0x5555u);
    EXPECT_EQ(read32(g, 0x03007E00), 0u);
    EXPECT_EQ(read8(g, 0x03007FFA), 0u);
    EXPECT_EQ(read32(g, 0x03007DFC), 0xABCDEF01u);
  }
}

TEST(BiosServices, RegisterRamReset) {
  struct Case {
    uint32_t flags;
    uint32_t address;
    bool cleared;
  };
  const Case cases[] = {
      {0x01, 0x02000000, true},  {0x01, 0x0203FFFC, true},  {0x02, 0x02000000, false},
      {0x02, 0x03000000, true},  {0x02, 0x03007DFC, true},  {0x02, 0x03007E00, false},
      {0x04, 0x050003FC, true},  {0x08, 0x06017FFC, true},  {0x10, 0x070003FC, true},
      {0x00, 0x03000000, false}, {0xFF, 0x03007FFC, false},
  };
  for (const Case& c : cases) {
    Machine gba = bootLooping();
    GBASystem* g = gba.get();
    write32(g, c.address, 0x12345678);
    write16(g, 0x04000000, 0x0403);  // DISPCNT
    g->cpuRegs[0] = c.flags;
    callService(g, 0x01);
    EXPECT_EQ(read32(g, c.address), c.cleared ? 0u : 0x12345678u)
        << std::hex << c.flags << " " << c.address << " " << read32(g, c.address);
    EXPECT_EQ(g->DISPCNT, 0x0080);  // forced blank, whatever the flags
  }
  // Bit 7: the affine parameters return to identity, interrupts are off.
  Machine gba = bootLooping();
  GBASystem* g = gba.get();
  write16(g, 0x04000020, 0x1234);
  write16(g, 0x04000200, 0x0001);
  g->cpuRegs[0] = 0x80;
  callService(g, 0x01);
  EXPECT_EQ(g->BG2PA, 0x0100);
  EXPECT_EQ(g->BG3PD, 0x0100);
  EXPECT_EQ(g->IE, 0);
}

// biosCallCycles for the services with an estimate. The expected counts are worked out from the
// console's access times, not read from the emulator's wait tables: internal RAM and video RAM
// take no wait states (video RAM one more for a word, on its 16-bit bus), work RAM 2 a halfword
// and 5 a word, the cartridge at reset (WAITCNT 0) 4 for a first halfword and 2 for a
// sequential one, so 4 + 1 + 2 = 7 for a first word and 2 + 1 + 2 = 5 for a sequential word.
TEST(BiosServices, CycleEstimates) {
  // A cartridge long enough to hold a compressed header at 0x08000100 (length 0x40).
  std::vector<uint8_t> cartridge(0x200);
  storeLE32(cartridge.data(), ARM_LOOP);
  storeLE32(cartridge.data() + 0x100, 0x00004010);
  Machine gba = testing_support::bootImage(cartridge);
  GBASystem* g = gba.get();
  // Compressed headers at 0x02000000 (length 0x100, or 0x80 units for the 16-bit services) and
  // in ROM at 0x08000100 (length 0x40).
  write32(g, 0x02000000, 0x00010010);
  write32(g, 0x02001000, 0x00000040);  // BitUnPack record: 64 source bytes

  struct Case {
    uint32_t number, r0, r1, r2;
    int32_t cycles;
  };
  const Case cases[] = {
      // CpuSet of 64 words from ROM to internal RAM: L = 64 >> 1, (L >> 1) × (10 + 7 + 0).
      {0x0B, 0x08000000, IWRAM, (1u << 26) | 64, 16 * 17},
      {0x0B, 0x08000000, IWRAM, (1u << 26) | (1u << 24) | 64, 16 * 7},  // fill: 7 + 0
      {0x0B, 0x02000000, IWRAM, 64, 32 * 13},                           // 11 + 2 + 0
      {0x0B, 0x02000000, 0x02000100, (1u << 24) | 64, 32 * 10},         // fill: 8 + 2
      // CpuFastSet: 8 blocks, 23 + a first word each side + 7 sequential words each side.
      {0x0C, 0x08000000, IWRAM, 256, 8 * (23 + 7 + 7 * 5)},
      {0x0C, 0x02000000, IWRAM, (1u << 24) | 256, 8 * 13},  // fill: 13 + 0 + 7 * 0
      {0x10, 0x08000000, IWRAM, 0x02001000, 64 * (32 + 4)},  // BitUnPack: a ROM halfword a byte
      {0x11, 0x02000000, IWRAM, 0, 0x100 * 9},               // into internal RAM: no waits
      {0x12, 0x08000100, 0x06000000, 0, 0x40 * 19},          // into video RAM: none either
      {0x13, 0x08000100, IWRAM, 0, 0x40 * (29 + 2 * 4)},     // Huffman: two ROM halfwords
      {0x14, 0x02000000, IWRAM, 0, 0x100 * (11 + 2)},
      {0x15, 0x02000000, IWRAM, 0, 0x80 * (34 + 2 * 2)},
      {0x16, 0x08000100, IWRAM, 0, 0x40 * (13 + 4)},
      {0x17, 0x02000000, IWRAM, 0, 0x80 * (39 + 2 * 2)},
      {0x18, 0x02000000, IWRAM, 0, 0x80 * (13 + 2)},
      // Failed source checks leave the count alone.
      {0x0B, 0x00000000, IWRAM, 64, 777},
      {0x11, 0x00000100, IWRAM, 0, 777},
      {0x0C, 0x01FFFF00, IWRAM, 256, 777},
  };
  for (const Case& c : cases) {
    g->biosCallCycles = 777;
    setRegs(g, c.r0, c.r1, c.r2);
    callService(g, c.number);
    EXPECT_EQ(g->biosCallCycles, c.cycles) << std::hex << c.number << " " << c.r0;
  }
  // Services without an estimate leave it alone too.
  g->biosCallCycles = 777;
  g->cpuRegs[0] = 16;
  callService(g, 0x08);
  EXPECT_EQ(g->biosCallCycles, 777);

  // Faster cartridge timing (WAITCNT 0x0014: 3 waits for a first access, 1 for a sequential
  // one; so 3 + 1 + 1 = 5 for a first word, 1 + 1 + 1 = 3 for a sequential one) shortens the
  // estimates of services that read the cartridge.
  write16(g, 0x04000204, 0x0014);
  const Case faster[] = {
      {0x13, 0x08000100, IWRAM, 0, 0x40 * (29 + 2 * 3)},
      {0x0C, 0x08000000, IWRAM, 256, 8 * (23 + 5 + 7 * 3)},
  };
  for (const Case& c : faster) {
    setRegs(g, c.r0, c.r1, c.r2);
    callService(g, c.number);
    EXPECT_EQ(g->biosCallCycles, c.cycles) << std::hex << c.number << " " << c.r0;
  }
}

}  // namespace
}  // namespace bios_test
