// The register file: CPSR composition, bank switching between modes, exception entry and
// pipeline refills. Private implementation of the emulator library.
#include <utility>

#include "cpu/cpu.h"
#include "cpu/cpu_internal.h"

namespace {

// r13, r14 and SPSR slots of a banked mode; -1 for modes without a bank of their own.
struct Bank {
  int r13;
  int r14;
  int spsr;
};

Bank bankOf(int mode) {
  switch (mode) {
    case 0x10:
    case 0x1F:
      return {REG_USR_R13, REG_USR_R14, -1};
    case 0x11:
      return {REG_FIQ_R13, REG_FIQ_R14, REG_FIQ_SPSR};
    case 0x12:
      return {REG_IRQ_R13, REG_IRQ_R14, REG_IRQ_SPSR};
    case 0x13:
      return {REG_SVC_R13, REG_SVC_R14, REG_SVC_SPSR};
    case 0x17:
      return {REG_ABT_R13, REG_ABT_R14, REG_ABT_SPSR};
    case 0x1B:
      return {REG_UND_R13, REG_UND_R14, REG_UND_SPSR};
    default:
      return {-1, -1, -1};
  }
}

void swapFiqRegisters(GBASystem* gba) {
  for (int i = 0; i < 5; i++) std::swap(gba->cpuRegs[8 + i], gba->cpuRegs[REG_FIQ_R8 + i]);
}

// Common exception entry: bank switch, return address, ARM state with IRQs off, and the two
// pipeline words straight from the BIOS vector.
void enterException(GBASystem* gba, int mode, uint32_t vector, uint32_t returnAddress) {
  changeMode(gba, mode, true, false);
  gba->cpuRegs[REG_LR] = returnAddress;
  gba->armState = 1;
  gba->irqEnabled = 0;
  cpu::armJump(gba, vector);
}

}  // namespace

void composeCpsr(GBASystem* gba) {
  uint32_t cpsr = gba->cpuRegs[REG_CPSR] & 0x40;
  cpsr |= uint32_t(gba->flagN) << 31;
  cpsr |= uint32_t(gba->flagZ) << 30;
  cpsr |= uint32_t(gba->flagC) << 29;
  cpsr |= uint32_t(gba->flagV) << 28;
  if (!gba->irqEnabled) cpsr |= 0x80;
  if (!gba->armState) cpsr |= 0x20;
  cpsr |= uint32_t(gba->cpuMode) & 0x1F;
  gba->cpuRegs[REG_CPSR] = cpsr;
}

void expandCpsr(GBASystem* gba, bool breakLoop) {
  const uint32_t cpsr = gba->cpuRegs[REG_CPSR];
  gba->flagN = (cpsr >> 31) & 1;
  gba->flagZ = (cpsr >> 30) & 1;
  gba->flagC = (cpsr >> 29) & 1;
  gba->flagV = (cpsr >> 28) & 1;
  gba->armState = (cpsr & 0x20) ? 0 : 1;
  gba->irqEnabled = (cpsr & 0x80) ? 0 : 1;
  // Re-enabling IRQs with one already waiting: the loop must take it.
  if (breakLoop && gba->irqEnabled) cpuInterruptsUnmasked(gba);
}

void changeMode(GBASystem* gba, int newMode, bool saveCpsrToSpsr, bool breakLoop) {
  uint32_t* regs = gba->cpuRegs;
  composeCpsr(gba);

  const int oldMode = gba->cpuMode;
  const Bank oldBank = bankOf(oldMode);
  if (oldMode == 0x11) swapFiqRegisters(gba);
  if (oldBank.r13 >= 0) {
    regs[oldBank.r13] = regs[REG_SP];
    regs[oldBank.r14] = regs[REG_LR];
    if (oldBank.spsr >= 0) {
      regs[oldBank.spsr] = regs[REG_SPSR];
    } else {
      // User and system mode have no SPSR: the slot takes the CPSR, so that entering an
      // exception from them keeps the flags.
      regs[REG_SPSR] = regs[REG_CPSR];
    }
  }

  const uint32_t oldCpsr = regs[REG_CPSR];
  const uint32_t oldSpsr = regs[REG_SPSR];

  const Bank newBank = bankOf(newMode);
  if (newMode == 0x11) swapFiqRegisters(gba);
  if (newBank.r13 >= 0) {
    regs[REG_SP] = regs[newBank.r13];
    regs[REG_LR] = regs[newBank.r14];
    regs[REG_CPSR] = oldSpsr;
    if (newBank.spsr >= 0) regs[REG_SPSR] = saveCpsrToSpsr ? oldCpsr : regs[newBank.spsr];
  }

  gba->cpuMode = newMode;
  expandCpsr(gba, breakLoop);
  composeCpsr(gba);
}

void takeSwi(GBASystem* gba) {
  const uint32_t oldPc = gba->cpuRegs[REG_PC];
  enterException(gba, 0x13, 0x08, gba->armState ? oldPc - 4 : oldPc - 2);
}

void takeUndefined(GBASystem* gba) {
  const uint32_t oldPc = gba->cpuRegs[REG_PC];
  enterException(gba, 0x1B, 0x04, gba->armState ? oldPc - 4 : oldPc - 2);
}

void takeIrq(GBASystem* gba) {
  const uint32_t oldPc = gba->cpuRegs[REG_PC];
  enterException(gba, 0x12, 0x18, gba->armState ? oldPc : oldPc + 2);
  // The BIOS interrupt handler leaves its last fetched opcode on the bus.
  gba->biosOpenBusWord = 0xE55EC002;
}

void refillPipeline(GBASystem* gba) {
  const uint32_t pc = gba->cpuRegs[REG_PC];
  if (gba->armState)
    cpu::armJump(gba, pc & ~3u);
  else
    cpu::thumbJump(gba, pc & ~1u);
}
