// The ARM instruction handlers as templates: every field that the dispatch index fixes is
// a template parameter, so the instantiations decode only the register and immediate
// fields at run time. Private to cpu/ (the table, the ARM loop and the CPU tests).
#pragma once

#include <cstdint>

#include "cpu/cpu_internal.h"

namespace cpu {

// Second-operand forms of data processing: an immediate, a register shifted by an
// immediate amount, a register shifted by a register.
enum ArmOperandForm : int {
  OPERAND_IMMEDIATE = 0,
  OPERAND_LSL_IMM = 1,
  OPERAND_LSR_IMM = 2,
  OPERAND_ASR_IMM = 3,
  OPERAND_ROR_IMM = 4,
  OPERAND_LSL_REG = 5,
  OPERAND_LSR_REG = 6,
  OPERAND_ASR_REG = 7,
  OPERAND_ROR_REG = 8,
};

enum ArmAluOp : int {
  ALU_AND = 0,
  ALU_EOR,
  ALU_SUB,
  ALU_RSB,
  ALU_ADD,
  ALU_ADC,
  ALU_SBC,
  ALU_RSC,
  ALU_TST,
  ALU_TEQ,
  ALU_CMP,
  ALU_CMN,
  ALU_ORR,
  ALU_MOV,
  ALU_BIC,
  ALU_MVN,
};

constexpr bool aluIsLogical(int op) {
  return op == ALU_AND || op == ALU_EOR || op == ALU_TST || op == ALU_TEQ || op == ALU_ORR ||
         op == ALU_MOV || op == ALU_BIC || op == ALU_MVN;
}
constexpr bool aluIsCompare(int op) { return op >= ALU_TST && op <= ALU_CMN; }
constexpr bool aluUsesRn(int op) { return op != ALU_MOV && op != ALU_MVN; }

// Data processing wrote r15 (or a compare has Rd = 15): leave the pipeline refilled.
// Kept out of line: the common handlers stay small.
template <bool RestoreCpsr, bool ByRegister>
__attribute__((noinline)) void armDataProcessingWrotePc(GBASystem* gba) {
  if constexpr (RestoreCpsr) changeMode(gba, int(gba->cpuRegs[REG_SPSR] & 0x1F), false, true);
  refillPipeline(gba);
  int cycles = codeCyclesS32(gba, gba->nextPc);
  cycles += codeCyclesS32(gba, gba->nextPc);
  cycles += codeCyclesN32(gba, gba->nextPc);
  gba->insnCycles = cycles + (ByRegister ? 4 : 3);
}

// AND, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV, BIC, MVN
//   <op>{cond}{S} Rd, Rn, <operand>
template <int Op, bool S, int Form>
void armDataProcessing(GBASystem* gba, uint32_t opcode) {
  constexpr bool byRegister = Form >= OPERAND_LSL_REG;
  constexpr bool wantCarry = S && aluIsLogical(Op);
  uint32_t* r = gba->cpuRegs;

  uint8_t carry = gba->flagC;
  uint32_t op2;
  if constexpr (Form == OPERAND_IMMEDIATE) {
    uint32_t rotate = (opcode >> 7) & 0x1E;
    op2 = ror32(opcode & 0xFF, rotate);
    if constexpr (wantCarry) {
      if (rotate) carry = uint8_t(op2 >> 31);
    }
  } else if constexpr (!byRegister) {
    uint32_t rm = r[opcode & 15];
    uint32_t amount = (opcode >> 7) & 31;
    if constexpr (wantCarry)
      op2 = shiftByImmediate<Form - OPERAND_LSL_IMM>(rm, amount, &carry, gba->flagC);
    else
      op2 = shiftByImmediateValue<Form - OPERAND_LSL_IMM>(rm, amount, gba->flagC);
  } else {
    // The register-amount form reads Rm = r15 one word further ahead.
    uint32_t rmIndex = opcode & 15;
    uint32_t rm = r[rmIndex] + (rmIndex == 15 ? 4 : 0);
    uint32_t amount = r[(opcode >> 8) & 15] & 0xFF;
    if constexpr (wantCarry)
      op2 = shiftByRegister<Form - OPERAND_LSL_REG>(rm, amount, &carry);
    else
      op2 = shiftByRegisterValue<Form - OPERAND_LSL_REG>(rm, amount);
  }

  uint32_t rn = 0;
  if constexpr (aluUsesRn(Op)) rn = r[(opcode >> 16) & 15];
  const uint32_t rd = (opcode >> 12) & 15;
  // Compares always set the flags; the writing forms not when they write r15 (that is
  // the CPSR-restoring return).
  const bool setFlags = S && (aluIsCompare(Op) || rd != 15);

  uint32_t result;
  if constexpr (aluIsLogical(Op)) {
    if constexpr (Op == ALU_AND || Op == ALU_TST)
      result = rn & op2;
    else if constexpr (Op == ALU_EOR || Op == ALU_TEQ)
      result = rn ^ op2;
    else if constexpr (Op == ALU_ORR)
      result = rn | op2;
    else if constexpr (Op == ALU_MOV)
      result = op2;
    else if constexpr (Op == ALU_BIC)
      result = rn & ~op2;
    else
      result = ~op2;
    if constexpr (S) {
      if (setFlags) {
        setNZ(gba, result);
        gba->flagC = carry;
      }
    }
  } else {
    uint32_t a, b, carryIn;
    constexpr bool isAdd = Op == ALU_ADD || Op == ALU_ADC || Op == ALU_CMN;
    if constexpr (Op == ALU_RSB || Op == ALU_RSC) {
      a = op2;
      b = rn;
    } else {
      a = rn;
      b = op2;
    }
    if constexpr (Op == ALU_ADC || Op == ALU_SBC || Op == ALU_RSC)
      carryIn = gba->flagC;
    else
      carryIn = isAdd ? 0 : 1;
    if constexpr (S) {
      if (setFlags) {
        result = isAdd ? addFlags(gba, a, b, carryIn) : subFlags(gba, a, b, carryIn);
      } else {
        result = isAdd ? a + b + carryIn : a - b - (1 - carryIn);
      }
    } else {
      result = isAdd ? a + b + carryIn : a - b - (1 - carryIn);
    }
  }

  if constexpr (!aluIsCompare(Op)) r[rd] = result;
  if (rd == 15) [[unlikely]] {
    armDataProcessingWrotePc<S && !aluIsCompare(Op), byRegister>(gba);
    return;
  }
  gba->insnCycles = codeCyclesS32(gba, gba->nextPc) + (byRegister ? 2 : 1);
}

// MRS{cond} Rd, CPSR / MRS{cond} Rd, SPSR
template <bool Spsr>
void armMrs(GBASystem* gba, uint32_t opcode) {
  if ((opcode & 0x0FFF0FFF) != (Spsr ? 0x014F0000u : 0x010F0000u)) {
    takeUndefined(gba);
    return;
  }
  uint32_t rd = (opcode >> 12) & 15;
  if constexpr (Spsr) {
    gba->cpuRegs[rd] = gba->cpuRegs[REG_SPSR];
  } else {
    composeCpsr(gba);
    gba->cpuRegs[rd] = gba->cpuRegs[REG_CPSR];
  }
}

// Byte lanes selected by the field bits 19-16 of MSR.
CPU_INLINE uint32_t msrFieldMask(uint32_t opcode) {
  uint32_t mask = 0;
  if (opcode & (1u << 16)) mask |= 0x000000FF;
  if (opcode & (1u << 17)) mask |= 0x0000FF00;
  if (opcode & (1u << 18)) mask |= 0x00FF0000;
  if (opcode & (1u << 19)) mask |= 0xFF000000;
  return mask;
}

// MSR{cond} CPSR_<fields>, Rm / #imm; MSR{cond} SPSR_<fields>, Rm / #imm
template <bool Spsr, bool Immediate>
void armMsr(GBASystem* gba, uint32_t opcode) {
  constexpr uint32_t fixedMask = Immediate ? 0x0FF0F000u : 0x0FF0FFF0u;
  constexpr uint32_t fixedValue =
      (Immediate ? 0x0320F000u : 0x0120F000u) | (Spsr ? 0x00400000u : 0);
  if ((opcode & fixedMask) != fixedValue) {
    takeUndefined(gba);
    return;
  }
  uint32_t operand =
      Immediate ? ror32(opcode & 0xFF, (opcode >> 7) & 0x1E) : gba->cpuRegs[opcode & 15];
  uint32_t fields = msrFieldMask(opcode);
  if constexpr (Spsr) {
    if (gba->cpuMode >= 0x11 && gba->cpuMode <= 0x1E)
      gba->cpuRegs[REG_SPSR] = (gba->cpuRegs[REG_SPSR] & ~fields) | (operand & fields);
  } else {
    composeCpsr(gba);
    uint32_t value = gba->cpuRegs[REG_CPSR];
    // User mode may change only the flags byte.
    if (gba->cpuMode <= 0x10) fields &= 0xFF000000;
    value = ((value & ~fields) | (operand & fields)) | 0x10;
    changeMode(gba, int(value & 0x1F), false, true);
    gba->cpuRegs[REG_CPSR] = value;
    expandCpsr(gba, true);
    if (!gba->armState) {
      // The T bit was written: the next instruction is the THUMB one at nextPc.
      thumbJump(gba, gba->nextPc);
    }
  }
}

// B{cond} label / BL{cond} label
template <bool Link>
void armBranch(GBASystem* gba, uint32_t opcode) {
  uint32_t* r = gba->cpuRegs;
  uint32_t target = r[REG_PC] + uint32_t(int32_t(opcode << 8) >> 6);
  if constexpr (Link) r[REG_LR] = r[REG_PC] - 4;
  armJump(gba, target);
  int cycles;
  if constexpr (Link) {
    cycles = codeCyclesS32(gba, target);
    cycles += codeCyclesS32(gba, target);
    cycles += codeCyclesN32(gba, target);
  } else {
    cycles = codeCyclesS32(gba, target);
    cycles += codeCyclesN32(gba, target);
    cycles += codeCyclesS32(gba, target);
  }
  gba->insnCycles = cycles + 3;
  gba->prefetchCount = 0;
}

// BX{cond} Rm
inline void armBx(GBASystem* gba, uint32_t opcode) {
  if ((opcode & 0x0FFFFFF0) != 0x012FFF10) {
    takeUndefined(gba);
    return;
  }
  uint32_t rm = gba->cpuRegs[opcode & 15];
  gba->prefetchCount = 0;
  int cycles;
  if (rm & 1) {
    gba->armState = 0;
    uint32_t target = rm & ~1u;
    thumbJump(gba, target);
    cycles = codeCyclesN16(gba, target);
    cycles += codeCyclesS16(gba, target);
    cycles += codeCyclesS16(gba, target);
  } else {
    gba->armState = 1;
    uint32_t target = rm & ~3u;
    armJump(gba, target);
    cycles = codeCyclesS32(gba, target);
    cycles += codeCyclesS32(gba, target);
    cycles += codeCyclesN32(gba, target);
  }
  gba->insnCycles = cycles + 3;
}

// Cycles of a single or halfword store; Narrow: a byte or halfword access.
template <bool Narrow>
CPU_INLINE void storeCycles(GBASystem* gba, uint32_t address) {
  int cycles = codeCyclesN32(gba, gba->nextPc);
  cycles += Narrow ? dataCyclesN16(gba, address) : dataCyclesN32(gba, address);
  gba->insnCycles = cycles + 2;
}

// The end of a single or halfword load: Rd takes the value, the base is written back unless
// it is Rd (the loaded value wins), a load into r15 refills the pipeline, and the cycles are
// charged. Narrow: a byte or halfword access.
template <bool Writeback, bool Narrow>
CPU_INLINE void finishLoad(GBASystem* gba, uint32_t value, uint32_t rnIndex, uint32_t rdIndex,
                           uint32_t moved, uint32_t address) {
  uint32_t* r = gba->cpuRegs;
  r[rdIndex] = value;
  if constexpr (Writeback) {
    if (rnIndex != rdIndex) r[rnIndex] = moved;
  }
  int cycles = 0;
  if (rdIndex == 15) [[unlikely]] {
    refillPipeline(gba);
    cycles = dataCyclesS32(gba, address);
    cycles += dataCyclesS32(gba, address);
    cycles += 2;
  }
  cycles += codeCyclesN32(gba, gba->nextPc);
  cycles += Narrow ? dataCyclesN16(gba, address) : dataCyclesN32(gba, address);
  gba->insnCycles = cycles + 3;
}

// Single transfers. Form: -1 for a 12-bit immediate offset, else the shift type of the
// register offset.
//   LDR|STR{cond}{B} Rd, [Rn, <offset>]{!} / [Rn], <offset>
template <bool P, bool U, bool B, bool W, bool L, int Form>
void armSingleTransfer(GBASystem* gba, uint32_t opcode) {
  transferPrologue(gba);
  uint32_t* r = gba->cpuRegs;
  const uint32_t rnIndex = (opcode >> 16) & 15;
  const uint32_t rdIndex = (opcode >> 12) & 15;
  uint32_t offset;
  if constexpr (Form < 0)
    offset = opcode & 0xFFF;
  else
    offset = shiftByImmediateValue<Form>(r[opcode & 15], (opcode >> 7) & 31, gba->flagC);
  const uint32_t base = r[rnIndex];
  const uint32_t moved = U ? base + offset : base - offset;
  const uint32_t address = P ? moved : base;
  gba->insnCycles = 0;
  if constexpr (!L) {
    if constexpr (P && W) r[rnIndex] = address;
    uint32_t value = r[rdIndex];
    if constexpr (B)
      write8(gba, address, uint8_t(value));
    else
      write32(gba, address, value);
    if constexpr (!P) r[rnIndex] = moved;
    storeCycles<B>(gba, address);
  } else {
    uint32_t value = B ? uint32_t(read8(gba, address)) : read32(gba, address);
    finishLoad<!P || W, B>(gba, value, rnIndex, rdIndex, moved, address);
  }
}

enum HalfwordKind : int { HALF_UNSIGNED = 1, HALF_SIGNED_BYTE = 2, HALF_SIGNED = 3 };

// Halfword and signed transfers (nibbles B, D, F). I: immediate offset.
//   STRH|LDRH|LDRSB|LDRSH{cond} Rd, [Rn, <offset>]{!} / [Rn], <offset>
template <bool P, bool U, bool I, bool W, bool L, int Kind>
void armHalfwordTransfer(GBASystem* gba, uint32_t opcode) {
  transferPrologue(gba);
  uint32_t* r = gba->cpuRegs;
  const uint32_t rnIndex = (opcode >> 16) & 15;
  const uint32_t rdIndex = (opcode >> 12) & 15;
  const uint32_t offset = I ? ((opcode >> 4) & 0xF0) | (opcode & 0xF) : r[opcode & 15];
  const uint32_t base = r[rnIndex];
  const uint32_t moved = U ? base + offset : base - offset;
  const uint32_t address = P ? moved : base;
  gba->insnCycles = 0;
  if constexpr (!L) {
    if constexpr (P && W) r[rnIndex] = address;
    write16(gba, address, uint16_t(r[rdIndex]));
    if constexpr (!P) r[rnIndex] = moved;
    storeCycles<true>(gba, address);
  } else {
    uint32_t value;
    if constexpr (Kind == HALF_UNSIGNED)
      value = read16(gba, address);
    else if constexpr (Kind == HALF_SIGNED_BYTE)
      value = uint32_t(int32_t(int8_t(read8(gba, address))));
    else
      value = uint32_t(int32_t(int16_t(read16Signed(gba, address))));
    finishLoad<!P || W, true>(gba, value, rnIndex, rdIndex, moved, address);
  }
}

// The slot that holds user register i for the S forms of LDM/STM.
CPU_INLINE uint32_t* userBankSlot(GBASystem* gba, uint32_t i) {
  if (i >= 8 && i <= 12) {
    if (gba->cpuMode == 0x11) return &gba->cpuRegs[REG_FIQ_R8 + (i - 8)];
  } else if (i == 13 || i == 14) {
    if (gba->cpuMode != 0x10 && gba->cpuMode != 0x1F) return &gba->cpuRegs[REG_USR_R13 + (i - 13)];
  }
  return &gba->cpuRegs[i];
}

// Block transfers. S: user-bank transfer, or with r15 loaded the CPSR-restoring return.
//   LDM|STM{cond}<IA|IB|DA|DB> Rn{!}, {list}{^}
template <bool P, bool U, bool S, bool W, bool L>
void armBlockTransfer(GBASystem* gba, uint32_t opcode) {
  transferPrologue(gba);
  uint32_t* r = gba->cpuRegs;
  uint32_t list = opcode & 0xFFFF;
  const uint32_t rnIndex = (opcode >> 16) & 15;
  const uint32_t base = r[rnIndex];
  const uint32_t bytes = uint32_t(__builtin_popcount(list)) * 4;
  uint32_t address;
  uint32_t writeback;
  if constexpr (U) {
    address = P ? base + 4 : base;
    writeback = base + bytes;
  } else {
    address = P ? base - bytes : base - bytes + 4;
    writeback = base - bytes;
  }
  address &= ~3u;

  int cycles = 0;
  int k = 0;
  if constexpr (!L) {
    while (list) {
      uint32_t i = uint32_t(__builtin_ctz(list));
      list &= list - 1;
      uint32_t value;
      if (i == 15)
        value = r[REG_PC] + 4;
      else if constexpr (S)
        value = *userBankSlot(gba, i);
      else
        value = r[i];
      write32(gba, address, value);
      cycles += blockTransferCycles(gba, address, k);
      if constexpr (W) {
        if (k == 0) r[rnIndex] = writeback;
      }
      k++;
      address += 4;
    }
    cycles += codeCyclesN32(gba, gba->nextPc) + 1;
    gba->insnCycles += cycles;
  } else {
    const bool loadsPc = list & 0x8000;
    const bool userBank = S && !loadsPc;
    while (list) {
      uint32_t i = uint32_t(__builtin_ctz(list));
      list &= list - 1;
      uint32_t value = read32(gba, address);
      if (userBank)
        *userBankSlot(gba, i) = value;
      else
        r[i] = value;
      cycles += blockTransferCycles(gba, address, k);
      k++;
      address += 4;
    }
    if constexpr (W) {
      if (!(opcode & (1u << rnIndex))) r[rnIndex] = writeback;
    }
    if (loadsPc) {
      if constexpr (S) {
        changeMode(gba, int(r[REG_SPSR] & 0x1F), false, true);
        refillPipeline(gba);
      } else {
        armJump(gba, r[REG_PC]);
      }
      cycles += codeCyclesS32(gba, gba->nextPc) + 1;
    }
    cycles += codeCyclesN32(gba, gba->nextPc) + 2;
    gba->insnCycles += cycles;
  }
}

// SWP{cond}{B} Rd, Rm, [Rn]
template <bool B>
void armSwap(GBASystem* gba, uint32_t opcode) {
  uint32_t* r = gba->cpuRegs;
  const uint32_t address = r[(opcode >> 16) & 15];
  const uint32_t rm = r[opcode & 15];
  uint32_t old;
  if constexpr (B) {
    old = read8(gba, address);
    write8(gba, address, uint8_t(rm));
  } else {
    old = read32(gba, address);
    write32(gba, address, rm);
  }
  r[(opcode >> 12) & 15] = old;
  int cycles = codeCyclesN32(gba, gba->nextPc);
  cycles += dataCyclesN32(gba, address);
  cycles += dataCyclesN32(gba, address);
  gba->insnCycles = cycles + 4;
}

enum MultiplyKind : int {
  MULTIPLY_MUL = 0,
  MULTIPLY_MLA = 1,
  MULTIPLY_UMULL = 4,
  MULTIPLY_UMLAL = 5,
  MULTIPLY_SMULL = 6,
  MULTIPLY_SMLAL = 7,
};

// The 64-bit result of a long multiply; the accumulating kinds add hi:lo.
template <int Kind>
CPU_INLINE uint64_t longProduct(uint32_t rm, uint32_t rs, uint32_t hi, uint32_t lo) {
  uint64_t result;
  if constexpr (Kind == MULTIPLY_UMULL || Kind == MULTIPLY_UMLAL)
    result = uint64_t(rm) * rs;
  else
    result = uint64_t(int64_t(int32_t(rm)) * int32_t(rs));
  if constexpr (Kind == MULTIPLY_UMLAL || Kind == MULTIPLY_SMLAL)
    result += (uint64_t(hi) << 32) | lo;
  return result;
}

// MUL{cond}{S} Rd, Rm, Rs / MLA{cond}{S} Rd, Rm, Rs, Rn
// UMULL|UMLAL|SMULL|SMLAL{cond}{S} RdLo, RdHi, Rm, Rs
template <int Kind, bool S>
void armMultiply(GBASystem* gba, uint32_t opcode) {
  uint32_t* r = gba->cpuRegs;
  const uint32_t rm = r[opcode & 15];
  const uint32_t rs = r[(opcode >> 8) & 15];
  const int internal = multiplyCycles(rs);
  if constexpr (Kind == MULTIPLY_MUL || Kind == MULTIPLY_MLA) {
    uint32_t result = rm * rs;
    if constexpr (Kind == MULTIPLY_MLA) result += r[(opcode >> 12) & 15];
    r[(opcode >> 16) & 15] = result;
    if constexpr (S) setNZ(gba, result);
  } else {
    const uint32_t loIndex = (opcode >> 12) & 15;
    const uint32_t hiIndex = (opcode >> 16) & 15;
    const uint64_t result = longProduct<Kind>(rm, rs, r[hiIndex], r[loIndex]);
    r[loIndex] = uint32_t(result);
    r[hiIndex] = uint32_t(result >> 32);
    if constexpr (S) {
      gba->flagN = uint8_t(result >> 63);
      gba->flagZ = uint8_t(result == 0);
    }
  }
  gba->insnCycles += internal;
  // The prefetch unit fills during the internal cycles.
  if (gba->prefetchCount == 0) gba->prefetchCount = (1 << gba->insnCycles) - 1;
  gba->insnCycles += codeCyclesN32(gba, gba->nextPc) + 1;
}

// SWI{cond} #comment
inline void armSwi(GBASystem* gba, uint32_t opcode) {
  int cycles = codeCyclesS32(gba, gba->nextPc) + 1;
  cycles += codeCyclesS32(gba, gba->nextPc);
  cycles += codeCyclesN32(gba, gba->nextPc);
  gba->insnCycles = cycles + 2;
  gba->prefetchCount = 0;
  cpuSoftwareInterrupt(gba, opcode & 0xFFFFFF);
}

}  // namespace cpu
