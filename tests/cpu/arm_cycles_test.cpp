// Cycle charges of the ARM instructions. Code runs from the cartridge after reset (N32 = 7,
// S32 = 5, N16 = 4, S16 = 2, prefetch off) or from internal RAM (no waits); data lives in
// external work RAM (dN16 = 2, dN32 = dS32 = 5) or internal RAM (no waits).
#include "tests/cpu/arm_fixture.h"

namespace {

using arm_test::ArmCpu;
using arm_test::kEwram;
using arm_test::kIwram;
using arm_test::kRamCode;
using arm_test::kRomCode;

struct CycleCase {
  const char* name;
  uint32_t opcode;
  uint32_t r1, r2;  // r0 = kEwram + 0x100 holds 0x08000200 (a jump target)
  int cycles;
  uint32_t at = kRomCode;
};

TEST_F(ArmCpu, CyclesPerInstruction) {
  const CycleCase cases[] = {
      {"mov r0, r1", 0xE1A00001, 0, 0, 5 + 1},
      {"mov r0, r1 from internal RAM", 0xE1A00001, 0, 0, 0 + 1, kRamCode},
      {"movs r0, r1, lsl r2", 0xE1B00211, 0, 0, 5 + 2},
      {"moveq r0, r1 not taken", 0x01A00001, 0, 0, 1 + 5},
      {"mrs r0, cpsr", 0xE10F0000, 0, 0, 1 + 5},
      {"b", 0xEA00000E, 0, 0, 5 + 7 + 5 + 3},
      {"bl", 0xEB00000E, 0, 0, 5 + 5 + 7 + 3},
      {"bx to thumb", 0xE12FFF11, 0x08000201, 0, 4 + 2 + 2 + 3},
      {"bx to arm", 0xE12FFF11, 0x08000200, 0, 5 + 5 + 7 + 3},
      {"mov pc, r1", 0xE1A0F001, 0x08000200, 0, 5 + 5 + 7 + 3},
      {"mov pc, r1, lsl r2", 0xE1A0F211, 0x08000200, 0, 5 + 5 + 7 + 4},
      {"ldr r0, [r1] external", 0xE5910000, kEwram, 0, 7 + 5 + 3},
      {"ldr r0, [r1] internal", 0xE5910000, kIwram, 0, 7 + 0 + 3},
      {"ldrb r0, [r1] external", 0xE5D10000, kEwram, 0, 7 + 2 + 3},
      {"str r0, [r1]", 0xE5810000, kEwram, 0, 7 + 5 + 2},
      {"strb r0, [r1]", 0xE5C10000, kEwram, 0, 7 + 2 + 2},
      {"ldrh r0, [r1]", 0xE1D100B0, kEwram, 0, 7 + 2 + 3},
      {"strh r0, [r1]", 0xE1C100B0, kEwram, 0, 7 + 2 + 2},
      {"ldr pc, [r1]", 0xE591F000, kEwram + 0x100, 0, 5 + 5 + 2 + 7 + 5 + 3},
      {"ldmia r1, {r0, r2, r3}", 0xE891000D, kEwram, 0, 6 + 6 + 6 + 7 + 2},
      {"stmia r1, {r0, r2, r3}", 0xE881000D, kEwram, 0, 6 + 6 + 6 + 7 + 1},
      {"ldmia r1, {r0, pc}", 0xE8918001, kEwram + 0xFC, 0, 6 + 6 + 5 + 1 + 7 + 2},
      {"swp r0, r2, [r1]", 0xE1010092, kEwram, 0, 7 + 5 + 5 + 4},
      {"swi 0xFA0000", 0xEFFA0000, 0, 0, 5 + 1 + 5 + 7 + 2},
      // Multiplies: m internal cycles fill the prefetch buffer with m ones, which the
      // following N32 code access then consumes.
      {"mul, Rs = 0xFFFFFF00 (m = 0)", 0xE0000291, 0, 0xFFFFFF00, 0 + 7 + 1},
      {"mul, Rs = 0x00010000 (m = 2)", 0xE0000291, 0, 0x00010000, 2 + 0 + 1},
      {"umull, Rs = 0x80000000 (m = 3)", 0xE0830291, 0, 0x80000000, 3 + 0 + 1},
      {"mul, Rs = 0x100 (m = 1)", 0xE0000291, 0, 0x100, 1 + 1 + 1},
      {"mla from internal RAM, m = 3", 0xE0200291, 0, 0x12345678, 3 + 0 + 1, kRamCode},
  };
  for (const CycleCase& c : cases) {
    SetUp();
    place(kEwram + 0x100, {0x08000200});
    reg(0) = kEwram + 0x100;
    reg(1) = c.r1;
    reg(2) = c.r2;
    code({c.opcode}, c.at);
    step();
    EXPECT_EQ(gba->insnCycles, c.cycles) << c.name;
  }
}

// A cartridge instruction whose data access runs while prefetch is on: the prefetch
// unit collects opcodes during the wait cycles and the next sequential fetch is free.
TEST_F(ArmCpu, LoadWithPrefetchFillsTheBuffer) {
  writeWaitControl(gba, 0x4000);  // prefetch on, default waits
  reg(1) = kEwram;
  code({0xE5910000, 0xE1A00000});  // ldr r0, [r1] ; mov r0, r0
  step();
  // dN32 of external RAM (5 waits) shifts in five ones.
  EXPECT_EQ(gba->prefetchCount & 0xFF, 0x1F);
  step();
  EXPECT_EQ(gba->insnCycles, 0 + 1);  // S32 from the buffer: consumes two
  EXPECT_EQ(gba->prefetchCount & 0xFF, 0x07);
}

}  // namespace
