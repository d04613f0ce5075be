// Register file: CPSR composition, bank switches between modes and the exception entries.
#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "gba/system.h"
#include "tests/support/machine.h"

using testing_support::bootImage;
using testing_support::Machine;

namespace {

// A booted machine whose BIOS holds a recognisable word at every vector.
Machine bootWithMarkedBios() {
  Machine gba = bootImage(std::vector<uint8_t>(0x100, 0));
  for (uint32_t offset = 0; offset < 0x40; offset += 4)
    storeLE32(gba->bios + offset, 0xB1050000 + offset);
  return gba;
}

void fillRegisters(GBASystem* gba) {
  for (int r = 0; r < 15; r++) gba->cpuRegs[r] = 0x100 + r;
}

TEST(RegisterFile, ComposeAndExpandCpsr) {
  Machine gba = bootWithMarkedBios();
  gba->flagN = 1;
  gba->flagZ = 0;
  gba->flagC = 1;
  gba->flagV = 1;
  gba->armState = 0;
  gba->irqEnabled = 0;
  gba->cpuMode = 0x13;
  gba->cpuRegs[REG_CPSR] = 0x40;  // the FIQ-disable bit survives composition
  composeCpsr(gba.get());
  EXPECT_EQ(gba->cpuRegs[REG_CPSR], 0xB00000F3u);

  gba->cpuRegs[REG_CPSR] = 0x4000001F;  // Z only, ARM, IRQs on
  expandCpsr(gba.get(), false);
  EXPECT_EQ(gba->flagN, 0);
  EXPECT_EQ(gba->flagZ, 1);
  EXPECT_EQ(gba->flagC, 0);
  EXPECT_EQ(gba->flagV, 0);
  EXPECT_EQ(gba->armState, 1);
  EXPECT_EQ(gba->irqEnabled, 1);
  EXPECT_EQ(gba->cpuMode, 0x13);  // the mode bits are not expanded
}

TEST(RegisterFile, ExpandEndsTheBatchOnlyForATakeableInterrupt) {
  const struct {
    uint16_t ie, iflag, ime;
    uint32_t cpsr;
    bool breakLoop;
    bool ends;
  } cases[] = {
      {1, 1, 1, 0x1F, true, true},  {1, 1, 1, 0x1F, false, false}, {1, 1, 1, 0x9F, true, false},
      {1, 2, 1, 0x1F, true, false}, {1, 1, 0, 0x1F, true, false},  {3, 2, 1, 0x1F, true, true},
  };
  for (const auto& c : cases) {
    Machine gba = bootWithMarkedBios();
    gba->IE = c.ie;
    gba->IF = c.iflag;
    gba->IME = c.ime;
    gba->cyclesSinceEvent = 40;
    gba->nextEventAt = 1000;
    gba->cpuRegs[REG_CPSR] = c.cpsr;
    expandCpsr(gba.get(), c.breakLoop);
    EXPECT_EQ(gba->nextEventAt, c.ends ? 40 : 1000) << c.ie << " " << c.iflag << " " << c.cpsr;
  }
}

TEST(RegisterFile, BankSwitchRoundTrips) {
  // Into each exception mode from system mode and back: r13, r14, flags and the user bank
  // come back exactly; the mode's own r13/r14 are kept for the next visit.
  const int modes[] = {0x11, 0x12, 0x13, 0x17, 0x1B};
  for (int mode : modes) {
    SCOPED_TRACE(mode);
    Machine gba = bootWithMarkedBios();
    fillRegisters(gba.get());
    gba->flagN = 1;
    gba->flagC = 1;
    changeMode(gba.get(), mode, true, false);
    EXPECT_EQ(gba->cpuMode, mode);
    EXPECT_EQ(gba->cpuRegs[REG_CPSR] & 0x1F, uint32_t(mode));
    EXPECT_EQ(gba->cpuRegs[REG_SPSR], 0xA000005Fu);  // the caller's CPSR
    EXPECT_EQ(gba->flagN, 1);                        // entering keeps the flags
    EXPECT_EQ(gba->cpuRegs[REG_USR_R13], 0x10Du);
    EXPECT_EQ(gba->cpuRegs[REG_USR_R14], 0x10Eu);
    gba->cpuRegs[REG_SP] = 0xAAA0;
    gba->cpuRegs[REG_LR] = 0xBBB0;
    gba->flagN = 0;
    gba->flagZ = 1;
    changeMode(gba.get(), 0x10, false, true);
    EXPECT_EQ(gba->cpuMode, 0x10);
    EXPECT_EQ(gba->cpuRegs[REG_SP], 0x10Du);
    EXPECT_EQ(gba->cpuRegs[REG_LR], 0x10Eu);
    EXPECT_EQ(gba->flagN, 1);
    EXPECT_EQ(gba->flagZ, 0);
    EXPECT_EQ(gba->flagC, 1);
    EXPECT_EQ(gba->cpuRegs[REG_CPSR], 0xA0000050u);
    for (int r = 8; r <= 12; r++) EXPECT_EQ(gba->cpuRegs[r], 0x100u + r) << r;
    changeMode(gba.get(), mode, false, false);
    EXPECT_EQ(gba->cpuRegs[REG_SP], 0xAAA0u);
    EXPECT_EQ(gba->cpuRegs[REG_LR], 0xBBB0u);
  }
}

TEST(RegisterFile, FiqExchangesR8ToR12) {
  Machine gba = bootWithMarkedBios();
  fillRegisters(gba.get());
  for (int i = 0; i < 5; i++) gba->cpuRegs[REG_FIQ_R8 + i] = 0xF08 + i;
  changeMode(gba.get(), 0x11, true, false);
  for (int r = 8; r <= 12; r++) EXPECT_EQ(gba->cpuRegs[r], 0xF00u + r) << r;
  // FIQ to FIQ exchanges twice: nothing moves.
  changeMode(gba.get(), 0x11, false, false);
  for (int r = 8; r <= 12; r++) EXPECT_EQ(gba->cpuRegs[r], 0xF00u + r) << r;
  gba->cpuRegs[8] = 0xF88;
  changeMode(gba.get(), 0x1F, false, false);
  for (int r = 8; r <= 12; r++) EXPECT_EQ(gba->cpuRegs[r], 0x100u + r) << r;
  EXPECT_EQ(gba->cpuRegs[REG_FIQ_R8], 0xF88u);
  // Other banked modes share r8-r12 with user mode.
  changeMode(gba.get(), 0x12, true, false);
  for (int r = 8; r <= 12; r++) EXPECT_EQ(gba->cpuRegs[r], 0x100u + r) << r;
}

TEST(RegisterFile, ExceptionFromBankedModeTakesThatModesSpsr) {
  Machine gba = bootWithMarkedBios();
  changeMode(gba.get(), 0x13, true, false);  // supervisor, SPSR = system CPSR 0x5F
  gba->cpuRegs[REG_SPSR] = 0x2000003F;       // as if entered from THUMB with C set
  gba->flagN = 1;
  changeMode(gba.get(), 0x13, true, false);
  EXPECT_EQ(gba->cpuRegs[REG_SPSR], 0x80000053u);  // the current CPSR overwrote the SPSR
  EXPECT_EQ(gba->flagN, 0);                        // flags now come from the old SPSR
  EXPECT_EQ(gba->flagC, 1);
  EXPECT_EQ(gba->armState, 0);
}

TEST(RegisterFile, UnknownModeSwitchesNoBank) {
  Machine gba = bootWithMarkedBios();
  fillRegisters(gba.get());
  changeMode(gba.get(), 0x14, true, false);
  EXPECT_EQ(gba->cpuMode, 0x14);
  EXPECT_EQ(gba->cpuRegs[REG_CPSR] & 0x1F, 0x14u);
  EXPECT_EQ(gba->cpuRegs[REG_SP], 0x10Du);
  gba->cpuRegs[REG_SP] = 0x777;
  changeMode(gba.get(), 0x1F, false, false);  // nothing saved for 0x14
  EXPECT_EQ(gba->cpuMode, 0x1F);
  EXPECT_EQ(gba->cpuRegs[REG_SP], 0x10Du);
}

TEST(RegisterFile, ExceptionEntries) {
  enum Kind { SWI, UNDEFINED, IRQ };
  const struct {
    Kind kind;
    bool arm;
    int mode;
    uint32_t vector;
    uint32_t r14;  // for an instruction at 0x08000100 (IRQ: between instructions, nextPc there)
  } cases[] = {
      {SWI, true, 0x13, 0x08, 0x08000104},       {SWI, false, 0x13, 0x08, 0x08000102},
      {UNDEFINED, true, 0x1B, 0x04, 0x08000104}, {UNDEFINED, false, 0x1B, 0x04, 0x08000102},
      {IRQ, true, 0x12, 0x18, 0x08000104},       {IRQ, false, 0x12, 0x18, 0x08000104},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << (c.arm ? " ARM" : " THUMB"));
    Machine gba = bootWithMarkedBios();
    changeMode(gba.get(), 0x10, false, false);
    fillRegisters(gba.get());
    gba->armState = c.arm ? 1 : 0;
    gba->flagZ = 1;
    if (c.kind == IRQ) {
      gba->nextPc = 0x08000100;
      gba->cpuRegs[REG_PC] = c.arm ? 0x08000104 : 0x08000102;
    } else {  // executing the instruction at 0x08000100
      gba->nextPc = c.arm ? 0x08000104 : 0x08000102;
      gba->cpuRegs[REG_PC] = c.arm ? 0x08000108 : 0x08000104;
    }
    if (c.kind == SWI) takeSwi(gba.get());
    if (c.kind == UNDEFINED) takeUndefined(gba.get());
    if (c.kind == IRQ) takeIrq(gba.get());
    EXPECT_EQ(gba->cpuMode, c.mode);
    EXPECT_EQ(gba->cpuRegs[REG_LR], c.r14);
    EXPECT_EQ(gba->cpuRegs[REG_SPSR], c.arm ? 0x40000050u : 0x40000070u);
    EXPECT_EQ(gba->nextPc, c.vector);
    EXPECT_EQ(gba->cpuRegs[REG_PC], c.vector + 4);
    EXPECT_EQ(gba->pipeline[0], 0xB1050000 + c.vector);
    EXPECT_EQ(gba->pipeline[1], 0xB1050004 + c.vector);
    EXPECT_EQ(gba->armState, 1);
    EXPECT_EQ(gba->irqEnabled, 0);
    EXPECT_EQ(gba->flagZ, 1);
    EXPECT_EQ(gba->cpuRegs[REG_USR_R13], 0x10Du);
    EXPECT_EQ(gba->cpuRegs[REG_USR_R14], 0x10Eu);
    EXPECT_EQ(gba->biosOpenBusWord, c.kind == IRQ ? 0xE55EC002u : 0xE129F000u);
    // Reading the CPSR composes it: new mode, IRQs off, ARM, FIQs still off.
    composeCpsr(gba.get());
    EXPECT_EQ(gba->cpuRegs[REG_CPSR], 0x400000C0u | uint32_t(c.mode));
  }
}

TEST(RegisterFile, ReturnFromExceptionRestoresThumbCaller) {
  Machine gba = bootWithMarkedBios();
  gba->armState = 0;
  gba->flagC = 1;
  gba->nextPc = 0x08000102;
  gba->cpuRegs[REG_PC] = 0x08000104;
  takeSwi(gba.get());
  // The BIOS handler's MOVS PC, LR: back to the caller's mode, state and flags.
  gba->cpuRegs[REG_PC] = gba->cpuRegs[REG_LR];
  changeMode(gba.get(), int(gba->cpuRegs[REG_SPSR] & 0x1F), false, true);
  refillPipeline(gba.get());
  EXPECT_EQ(gba->cpuMode, 0x1F);
  EXPECT_EQ(gba->armState, 0);
  EXPECT_EQ(gba->flagC, 1);
  EXPECT_EQ(gba->irqEnabled, 1);
  EXPECT_EQ(gba->nextPc, 0x08000102u);
  EXPECT_EQ(gba->cpuRegs[REG_PC], 0x08000104u);
}

TEST(RegisterFile, RefillPipelineInEachState) {
  std::vector<uint8_t> image(0x40);
  for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i);
  Machine gba = bootImage(image);
  gba->cpuRegs[REG_PC] = 0x08000013;  // ARM: aligned down to 0x10
  refillPipeline(gba.get());
  EXPECT_EQ(gba->nextPc, 0x08000010u);
  EXPECT_EQ(gba->cpuRegs[REG_PC], 0x08000014u);
  EXPECT_EQ(gba->pipeline[0], 0x13121110u);
  EXPECT_EQ(gba->pipeline[1], 0x17161514u);
  gba->armState = 0;
  gba->cpuRegs[REG_PC] = 0x08000021;  // THUMB: aligned down to 0x20
  refillPipeline(gba.get());
  EXPECT_EQ(gba->nextPc, 0x08000020u);
  EXPECT_EQ(gba->cpuRegs[REG_PC], 0x08000022u);
  EXPECT_EQ(gba->pipeline[0], 0x2120u);
  EXPECT_EQ(gba->pipeline[1], 0x2322u);
}

}  // namespace
