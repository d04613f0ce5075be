// ARM behaviours the reference CPU cannot check: r15 as an operand and destination,
// returns with the CPSR restored, PSR transfers in the different modes, the ARM7TDMI's
// block-transfer and writeback rules, exceptions and the never condition.
#include "tests/cpu/arm_fixture.h"

namespace {

using arm_test::ArmCpu;
using arm_test::kEwram;
using arm_test::kRomCode;

// Enters a banked mode the way an exception does (the old CPSR goes to its SPSR).
void enterMode(GBASystem* gba, int mode) { changeMode(gba, mode, true, false); }

TEST_F(ArmCpu, RegisterShiftedOperandReadsPcOneWordFurther) {
  reg(1) = 0;
  reg(2) = 0;
  code({0xE1A0011F,    // mov r0, pc, lsl r1
        0xE08F3211});  // add r3, pc, r1, lsl r2
  step(2);
  EXPECT_EQ(reg(0), kRomCode + 12);
  EXPECT_EQ(reg(3), kRomCode + 4 + 8);  // Rn = r15 stays address + 8
}

TEST_F(ArmCpu, CompareWithPcDestinationSetsFlagsAndResumesAtAddressPlus8) {
  reg(0) = 0;
  reg(1) = 0;
  setFlags(false, false, false, false);
  code({0xE110F001});  // tst r0, r1 with Rd = 15
  step();
  EXPECT_EQ(gba->flagZ, 1);
  EXPECT_EQ(gba->nextPc, kRomCode + 8);
  EXPECT_EQ(gba->cpuMode, 0x1F);
}

TEST_F(ArmCpu, SubsPcLrReturnsFromIrqModeWithTheSavedState) {
  setFlags(true, false, true, false);
  enterMode(gba, 0x12);
  setFlags(false, true, false, true);
  reg(14) = 0x08000204;
  code({0xE25EF004});  // subs pc, lr, #4
  step();
  EXPECT_EQ(gba->cpuMode, 0x1F);
  EXPECT_EQ(gba->nextPc, 0x08000200u);
  EXPECT_EQ(gba->flagN, 1);
  EXPECT_EQ(gba->flagZ, 0);
  EXPECT_EQ(gba->flagC, 1);
  EXPECT_EQ(gba->flagV, 0);
  EXPECT_EQ(gba->armState, 1);
  // S32 + S32 + N32 + 3 in the cartridge (5 + 5 + 7 + 3).
  EXPECT_EQ(gba->insnCycles, 20);
}

TEST_F(ArmCpu, SubsPcLrReturnsToThumbState) {
  enterMode(gba, 0x12);
  reg(REG_SPSR) |= 0x20;
  reg(14) = 0x08000205;
  place(0x08000200, {0x46C04770});  // thumb: bx lr ; nop
  code({0xE25EF004});
  step();
  EXPECT_EQ(gba->armState, 0);
  EXPECT_EQ(gba->nextPc, 0x08000200u);
  EXPECT_EQ(gba->pipeline[0], 0x4770u);
}

TEST_F(ArmCpu, MsrInUserModeChangesOnlyTheFlags) {
  changeMode(gba, 0x10, false, false);
  reg(0) = 0xF0000013;  // flags set, supervisor mode, IRQs on
  gba->irqEnabled = 0;
  code({0xE121F000,    // msr cpsr_c, r0
        0xE128F000});  // msr cpsr_f, r0
  step();
  EXPECT_EQ(gba->cpuMode, 0x10);
  EXPECT_EQ(gba->irqEnabled, 0);
  EXPECT_EQ(gba->flagN, 0);
  step();
  EXPECT_EQ(gba->cpuMode, 0x10);
  EXPECT_EQ(cpsr() >> 28, 0xFu);
}

TEST_F(ArmCpu, MsrSettingTheThumbBitContinuesWithTheThumbInstructionAtNextPc) {
  reg(0) = 0x3F;                   // system mode, T set
  code({0xE121F000, 0x46C02001});  // msr cpsr_c, r0 ; thumb: movs r0, #1 ; nop
  step();
  EXPECT_EQ(gba->armState, 0);
  EXPECT_EQ(gba->nextPc, kRomCode + 4);
  EXPECT_EQ(reg(15), kRomCode + 6);
  EXPECT_EQ(gba->pipeline[0], 0x2001u);
}

TEST_F(ArmCpu, MsrSpsrControlWritesOnlyTheLowByteAndNothingInSystemMode) {
  reg(0) = 0xFFFFFF12;
  code({0xE161F000});  // msr spsr_c, r0 (system mode)
  reg(REG_SPSR) = 0x1234561F;
  step();
  EXPECT_EQ(reg(REG_SPSR), 0x1234561Fu);

  enterMode(gba, 0x12);
  reg(REG_SPSR) = 0x6000001F;
  code({0xE161F000});
  step();
  EXPECT_EQ(reg(REG_SPSR), 0x60000012u);
}

TEST_F(ArmCpu, MsrWithAnUnusualModeNumberKeepsTheBanks) {
  reg(0) = 0x04;  // bit 4 is forced on: mode 0x14, which has no bank
  reg(13) = 0x03007F00;
  code({0xE121F000});
  step();
  EXPECT_EQ(gba->cpuMode, 0x14);
  EXPECT_EQ(reg(13), 0x03007F00u);
  EXPECT_EQ(cpsr() & 0x1F, 0x14u);
}

TEST_F(ArmCpu, MrsAfterAnExceptionEntryShowsTheNewModeWithIrqsDisabled) {
  code({0xE6000010});  // undefined (register-offset row, odd nibble)
  step();
  EXPECT_EQ(gba->cpuMode, 0x1B);
  EXPECT_EQ(reg(14), kRomCode + 4);
  EXPECT_EQ(gba->nextPc, 0x04u);
  // The BIOS is read-only through the bus: place the MRS through the host block.
  storeLE32(gba->bios + 4, 0xE10F0000);
  jumpTo(0x04);
  step();
  EXPECT_EQ(reg(0) & 0xBF, 0x9Bu);  // I set, T clear, undefined mode
}

TEST_F(ArmCpu, PsrTransfersAndBxWithWrongFixedBitsAreUndefined) {
  for (uint32_t opcode : {0xE10F0001u,     // mrs with bits 3-0 set
                          0xE14E0000u,     // mrs spsr with bits 19-16 not all set
                          0xE121E000u,     // msr cpsr_c, r0 with bits 15-12 not all set
                          0xE12EFF10u}) {  // bx with bit 16 clear
    SetUp();
    code({opcode});
    step();
    EXPECT_EQ(gba->cpuMode, 0x1B) << std::hex << opcode;
    EXPECT_EQ(gba->nextPc, 0x04u) << std::hex << opcode;
  }
}

TEST_F(ArmCpu, BxSelectsTheStateByBitZero) {
  reg(0) = 0x08000101;
  code({0xE12FFF10});
  step();
  EXPECT_EQ(gba->armState, 0);
  EXPECT_EQ(gba->nextPc, 0x08000100u);
  EXPECT_EQ(reg(15), 0x08000102u);

  SetUp();
  reg(0) = 0x08000102;
  code({0xE12FFF10});
  step();
  EXPECT_EQ(gba->armState, 1);
  EXPECT_EQ(gba->nextPc, 0x08000100u);
  EXPECT_EQ(reg(15), 0x08000104u);
}

TEST_F(ArmCpu, BranchWithLinkStoresTheFollowingInstruction) {
  code({0xEB00000E});  // bl .+0x40
  step();
  EXPECT_EQ(reg(14), kRomCode + 4);
  EXPECT_EQ(gba->nextPc, kRomCode + 0x40);
  EXPECT_EQ(gba->prefetchCount, 0);
}

TEST_F(ArmCpu, ConditionNeverIsNeverExecuted) {
  reg(0) = 5;
  code({0xF3A00001});  // mov r0, #1 with condition 0xF
  step();
  EXPECT_EQ(reg(0), 5u);
  EXPECT_EQ(gba->nextPc, kRomCode + 4);
}

TEST_F(ArmCpu, SingleTransferWritebackRules) {
  struct Case {
    const char* name;
    uint32_t opcode;
    uint32_t r0, r1;          // before
    uint32_t wantR0, wantR1;  // after
    uint32_t stored;          // word at kEwram + 4 after a store (0 = not checked)
  };
  const Case cases[] = {
      {"ldr r0, [r0], #4 keeps the loaded word", 0xE4900004, kEwram, 0, 0xAABBCCDD, 0, 0},
      {"ldr r0, [r1], #4 moves the base", 0xE4910004, 0, kEwram, 0xAABBCCDD, kEwram + 4, 0},
      {"str r1, [r1, #4]! stores the new base", 0xE5A11004, 0, kEwram, 0, kEwram + 4, kEwram + 4},
      {"str r1, [r1], #4 stores the old base", 0xE4811004, 0, kEwram + 4, 0, kEwram + 8,
       kEwram + 4},
  };
  for (const Case& c : cases) {
    SetUp();
    place(kEwram, {0xAABBCCDD, 0});
    reg(0) = c.r0;
    reg(1) = c.r1;
    code({c.opcode});
    step();
    EXPECT_EQ(reg(0), c.wantR0) << c.name;
    EXPECT_EQ(reg(1), c.wantR1) << c.name;
    if (c.stored) {
      EXPECT_EQ(read32(gba, kEwram + 4), c.stored) << c.name;
    }
  }
}

TEST_F(ArmCpu, LoadsIntoPc) {
  place(kEwram, {0x08000103});
  reg(0) = kEwram;
  code({0xE590F000});  // ldr pc, [r0]: realigned, stays ARM
  step();
  EXPECT_EQ(gba->armState, 1);
  EXPECT_EQ(gba->nextPc, 0x08000100u);

  reg(0) = kEwram;
  code({0xE8908000});  // ldmia r0, {pc}: taken exactly as loaded
  step();
  EXPECT_EQ(gba->armState, 1);
  EXPECT_EQ(gba->nextPc, 0x08000103u);
  EXPECT_EQ(reg(15), 0x08000107u);
}

TEST_F(ArmCpu, HalfwordLoadsFromOddAddresses) {
  place(kEwram, {0x000080FE});
  reg(0) = kEwram + 1;
  code({0xE1D020F0,    // ldrsh r2, [r0]: the byte at the odd address, sign-extended
        0xE1D030B0});  // ldrh r3, [r0]: the halfword rotated right by 8
  step(2);
  EXPECT_EQ(reg(2), 0xFFFFFF80u);
  EXPECT_EQ(reg(3), 0xFE000080u);
}

TEST_F(ArmCpu, BlockTransferBaseInTheList) {
  // stmia r0!, {r0, r1}: r0 is the lowest register, its old value is stored.
  reg(0) = kEwram;
  reg(1) = 0x11;
  code({0xE8A00003});
  step();
  EXPECT_EQ(read32(gba, kEwram), kEwram);
  EXPECT_EQ(reg(0), kEwram + 8);

  // stmia r1!, {r0, r1}: r1 is not the lowest, the updated base is stored.
  reg(0) = 0x22;
  reg(1) = kEwram;
  code({0xE8A10003});
  step();
  EXPECT_EQ(read32(gba, kEwram + 4), kEwram + 8);

  // ldmia r0!, {r0, r1}: the loaded word wins over the writeback.
  place(kEwram, {0x12345678, 0x9ABCDEF0});
  reg(0) = kEwram;
  code({0xE8B00003});
  step();
  EXPECT_EQ(reg(0), 0x12345678u);
  EXPECT_EQ(reg(1), 0x9ABCDEF0u);
}

TEST_F(ArmCpu, EmptyListsTransferNothing) {
  reg(13) = 0x03007F00;
  place(0x03007EFC, {0x5555AAAA});
  code({0xE92D0000,    // stmdb sp!, {}
        0xE8BD0000});  // ldmia sp!, {}
  step();
  EXPECT_EQ(reg(13), 0x03007F00u);
  EXPECT_EQ(read32(gba, 0x03007EFC), 0x5555AAAAu);
  EXPECT_EQ(gba->insnCycles, 7 + 1);  // N32 + 1
  step();
  EXPECT_EQ(reg(13), 0x03007F00u);
  EXPECT_EQ(gba->insnCycles, 7 + 2);  // N32 + 2
}

TEST_F(ArmCpu, StoreMultipleOfPcStoresAddressPlus12) {
  reg(0) = kEwram;
  code({0xE8808000});  // stmia r0, {pc}
  step();
  EXPECT_EQ(read32(gba, kEwram), kRomCode + 12);
}

TEST_F(ArmCpu, LoadMultipleWithCpsrRestoreReturnsFromIrq) {
  // Interrupted: user mode, THUMB, Z set.
  changeMode(gba, 0x10, false, false);
  gba->flagZ = 1;
  gba->armState = 0;
  reg(13) = 0x03007F00;
  reg(14) = 0x0BADC0DE;
  enterMode(gba, 0x12);
  gba->armState = 1;
  gba->flagZ = 0;
  reg(13) = 0x03007FA0 - 24;
  place(0x03007FA0 - 24, {1, 2, 3, 4, 12, 0x08000201});
  code({0xE8FD900F});  // ldmfd sp!, {r0-r3, r12, pc}^
  step();
  EXPECT_EQ(gba->cpuMode, 0x10);
  EXPECT_EQ(gba->armState, 0);
  EXPECT_EQ(gba->flagZ, 1);
  EXPECT_EQ(gba->nextPc, 0x08000200u);
  EXPECT_EQ(reg(3), 4u);
  EXPECT_EQ(reg(12), 12u);
  EXPECT_EQ(reg(13), 0x03007F00u);
  EXPECT_EQ(reg(14), 0x0BADC0DEu);
  EXPECT_EQ(reg(REG_IRQ_R13), 0x03007FA0u);  // the IRQ stack pointer was written back
}

TEST_F(ArmCpu, StoreMultipleUserBank) {
  reg(13) = 0x1313;
  reg(14) = 0x1414;
  enterMode(gba, 0x12);
  reg(13) = 0xAAAA;
  reg(14) = 0xBBBB;
  reg(0) = kEwram;
  code({0xE8C06000});  // stmia r0, {r13, r14}^ in IRQ mode: the user registers
  step();
  EXPECT_EQ(read32(gba, kEwram), 0x1313u);
  EXPECT_EQ(read32(gba, kEwram + 4), 0x1414u);

  SetUp();  // system mode: the live ones
  reg(13) = 0x1313;
  reg(14) = 0x1414;
  reg(0) = kEwram;
  code({0xE8C06000});
  step();
  EXPECT_EQ(read32(gba, kEwram), 0x1313u);
  EXPECT_EQ(read32(gba, kEwram + 4), 0x1414u);
}

TEST_F(ArmCpu, FiqBankForUserRegisterTransfers) {
  reg(8) = 0x88;
  enterMode(gba, 0x11);
  reg(8) = 0xF8;
  reg(0) = kEwram;
  code({0xE8C00100,    // stmia r0, {r8}^
        0xE8D00100});  // ldmia r0, {r8}^
  step();
  EXPECT_EQ(read32(gba, kEwram), 0x88u);
  write32(gba, kEwram, 0x99);
  step();
  EXPECT_EQ(reg(8), 0xF8u);
  EXPECT_EQ(reg(REG_FIQ_R8), 0x99u);
}

TEST_F(ArmCpu, SwiFaChangesNothingButTime) {
  reg(0) = 0x1234;
  gba->prefetchCount = 0x100;  // the first S32 costs an N32 and clears it
  code({0xEFFA0000});
  step();
  EXPECT_EQ(gba->cpuMode, 0x1F);
  EXPECT_EQ(reg(0), 0x1234u);
  EXPECT_EQ(gba->nextPc, kRomCode + 4);
  EXPECT_EQ(gba->prefetchCount, 0);
  EXPECT_EQ(gba->insnCycles, 7 + 1 + 5 + 7 + 2);
}

TEST_F(ArmCpu, UndefinedEncodingsEnterTheUndefinedMode) {
  for (uint32_t opcode : {0xE6000010u,     // register-offset row, odd nibble
                          0xEE000000u,     // coprocessor
                          0xE0400090u,     // multiply row 04
                          0xE1C000D0u,     // LDRD (signed store slot)
                          0xE02000B0u}) {  // post-indexed STRH with W
    SetUp();
    setFlags(true, false, false, true);
    code({opcode});
    step();
    EXPECT_EQ(gba->cpuMode, 0x1B) << std::hex << opcode;
    EXPECT_EQ(reg(14), kRomCode + 4) << std::hex << opcode;
    EXPECT_EQ(reg(REG_SPSR) >> 28, 0x9u) << std::hex << opcode;
    EXPECT_EQ(gba->irqEnabled, 0) << std::hex << opcode;
  }
}

}  // namespace
