// THUMB instruction handlers: one routine per value of every field that the dispatch index fixes.
// Private interface of the emulator library; cpu/thumb.cpp builds thumbHandlers from these.
//
// Each handler kind is a class template over one integer, the concatenated index bits it is
// specialised on (see the pattern rows in cpu/thumb.cpp); run() receives the zero-extended opcode.
// While a handler runs, r15 = instruction address + 4 and nextPc = address + 2. A handler that
// leaves insnCycles at 0 gets the loop's default charge (S16 at its own address + 1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "cpu/cpu.h"
#include "cpu/cpu_internal.h"
#include "gba/bus.h"

namespace thumb {

// --- helpers (flags, shifter, timing and jumps are shared with the ARM handlers) ---

using cpu::setNZ;
using cpu::transferPrologue;

// The condition is part of the index, so it folds to a plain test of the flag bytes.
template <int Cond>
inline bool conditionHolds(const GBASystem* gba) {
  static_assert(Cond >= 0 && Cond < 14);
  return cpu::conditionDefinition(Cond, gba->flagN, gba->flagZ, gba->flagC, gba->flagV);
}

inline uint32_t rd(uint32_t op) { return op & 7; }
inline uint32_t rs(uint32_t op) { return (op >> 3) & 7; }

// --- shifts by immediate (index 000-05F); F = shift amount ---

// LSL Rd, Rs, #n
template <int F>
struct LslImm {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t v = gba->cpuRegs[rs(op)];
    if constexpr (F != 0) {
      gba->flagC = uint8_t((v >> (32 - F)) & 1);
      v <<= F;
    }
    gba->cpuRegs[rd(op)] = v;
    setNZ(gba, v);
  }
};

// LSR Rd, Rs, #n  (n = 0 shifts by 32)
template <int F>
struct LsrImm {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t v = gba->cpuRegs[rs(op)];
    if constexpr (F == 0) {
      gba->flagC = uint8_t(v >> 31);
      v = 0;
    } else {
      gba->flagC = uint8_t((v >> (F - 1)) & 1);
      v >>= F;
    }
    gba->cpuRegs[rd(op)] = v;
    setNZ(gba, v);
  }
};

// ASR Rd, Rs, #n  (n = 0 shifts by 32)
template <int F>
struct AsrImm {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t v = gba->cpuRegs[rs(op)];
    if constexpr (F == 0) {
      gba->flagC = uint8_t(v >> 31);
      v = uint32_t(int32_t(v) >> 31);
    } else {
      gba->flagC = uint8_t((v >> (F - 1)) & 1);
      v = uint32_t(int32_t(v) >> F);
    }
    gba->cpuRegs[rd(op)] = v;
    setNZ(gba, v);
  }
};

// --- three-operand ADD/SUB (060-07F); F = Rn or imm3 ---

// ADD Rd, Rs, Rn
template <int F>
struct AddReg {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t* r = gba->cpuRegs;
    r[rd(op)] = cpu::addFlags(gba, r[rs(op)], r[F], 0);
  }
};

// SUB Rd, Rs, Rn
template <int F>
struct SubReg {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t* r = gba->cpuRegs;
    r[rd(op)] = cpu::subFlags(gba, r[rs(op)], r[F], 1);
  }
};

// ADD Rd, Rs, #imm3
template <int F>
struct AddImm3 {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t* r = gba->cpuRegs;
    r[rd(op)] = cpu::addFlags(gba, r[rs(op)], F, 0);
  }
};

// SUB Rd, Rs, #imm3
template <int F>
struct SubImm3 {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t* r = gba->cpuRegs;
    r[rd(op)] = cpu::subFlags(gba, r[rs(op)], F, 1);
  }
};

// --- 8-bit immediate operations (080-0FF); F = Rd ---

// MOV Rd, #imm8
template <int F>
struct MovImm8 {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t v = op & 0xFF;
    gba->cpuRegs[F] = v;
    gba->flagN = 0;
    gba->flagZ = v == 0;
  }
};

// CMP Rd, #imm8
template <int F>
struct CmpImm8 {
  static void run(GBASystem* gba, uint32_t op) {
    cpu::subFlags(gba, gba->cpuRegs[F], op & 0xFF, 1);
  }
};

// ADD Rd, #imm8
template <int F>
struct AddImm8 {
  static void run(GBASystem* gba, uint32_t op) {
    gba->cpuRegs[F] = cpu::addFlags(gba, gba->cpuRegs[F], op & 0xFF, 0);
  }
};

// SUB Rd, #imm8
template <int F>
struct SubImm8 {
  static void run(GBASystem* gba, uint32_t op) {
    gba->cpuRegs[F] = cpu::subFlags(gba, gba->cpuRegs[F], op & 0xFF, 1);
  }
};

// --- register ALU operations (100-10F); F = operation ---

enum AluOp : int {
  ALU_AND,
  ALU_EOR,
  ALU_LSL,
  ALU_LSR,
  ALU_ASR,
  ALU_ADC,
  ALU_SBC,
  ALU_ROR,
  ALU_TST,
  ALU_NEG,
  ALU_CMP,
  ALU_CMN,
  ALU_ORR,
  ALU_MUL,
  ALU_BIC,
  ALU_MVN,
};

// AND/EOR/LSL/LSR/ASR/ADC/SBC/ROR/TST/NEG/CMP/CMN/ORR/MUL/BIC/MVN Rd, Rs
template <int F>
struct Alu {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t* r = gba->cpuRegs;
    const uint32_t d = rd(op);
    const uint32_t a = r[d];
    const uint32_t b = r[rs(op)];
    if constexpr (F == ALU_AND || F == ALU_EOR || F == ALU_ORR || F == ALU_BIC || F == ALU_MVN) {
      uint32_t v = F == ALU_AND   ? a & b
                   : F == ALU_EOR ? a ^ b
                   : F == ALU_ORR ? a | b
                   : F == ALU_BIC ? a & ~b
                                  : ~b;
      r[d] = v;
      setNZ(gba, v);
    } else if constexpr (F == ALU_TST) {
      setNZ(gba, a & b);
    } else if constexpr (F == ALU_ADC) {
      r[d] = cpu::addFlags(gba, a, b, gba->flagC);
    } else if constexpr (F == ALU_SBC) {
      r[d] = cpu::subFlags(gba, a, b, gba->flagC);
    } else if constexpr (F == ALU_NEG) {
      r[d] = cpu::subFlags(gba, 0, b, 1);
    } else if constexpr (F == ALU_CMP) {
      cpu::subFlags(gba, a, b, 1);
    } else if constexpr (F == ALU_CMN) {
      cpu::addFlags(gba, a, b, 0);
    } else if constexpr (F == ALU_MUL) {
      uint32_t v = a * b;
      r[d] = v;
      setNZ(gba, v);
      // Internal cycles follow the significant bytes of the old Rd; the prefetch unit fills
      // during them.
      const int cycles = 1 + cpu::multiplyCycles(a);
      gba->prefetchCount =
          int32_t((uint32_t(gba->prefetchCount) << cycles) | (0xFFu >> (8 - cycles)));
      gba->insnCycles = cycles + codeCyclesN16(gba, gba->nextPc) + 1;
    } else {
      // Shifts by register: amount = bits 7-0 of Rs; 0 leaves the value and C.
      constexpr int type = F == ALU_LSL   ? cpu::SHIFT_LSL
                           : F == ALU_LSR ? cpu::SHIFT_LSR
                           : F == ALU_ASR ? cpu::SHIFT_ASR
                                          : cpu::SHIFT_ROR;
      static_assert(F == ALU_LSL || F == ALU_LSR || F == ALU_ASR || F == ALU_ROR);
      const uint32_t v = cpu::shiftByRegister<type>(a, b & 0xFF, &gba->flagC);
      r[d] = v;
      setNZ(gba, v);
      gba->insnCycles = codeCyclesN16(gba, gba->nextPc) + 2;
    }
  }
};

// --- high-register operations (111-11D); F = index bits 1-0 (bit 1: Hd, bit 0: Hs) ---

inline uint32_t hiRd(uint32_t op, int form) { return (op & 7) + ((form & 2) ? 8 : 0); }
inline uint32_t hiRs(uint32_t op, int form) { return ((op >> 3) & 7) + ((form & 1) ? 8 : 0); }

// ADD or MOV that wrote r15: continue in THUMB state; S16 is called once and counted twice.
inline void hiWritePc(GBASystem* gba, uint32_t value) {
  cpu::thumbJump(gba, value & ~1u);
  int s = codeCyclesS16(gba, gba->nextPc);
  gba->insnCycles = 2 * s + codeCyclesN16(gba, gba->nextPc) + 3;
}

// ADD Rd, Hs / ADD Hd, Rs / ADD Hd, Hs  (no flags)
template <int F>
struct AddHi {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t* r = gba->cpuRegs;
    const uint32_t d = hiRd(op, F);
    const uint32_t v = r[d] + r[hiRs(op, F)];
    if (F >= 2 && d == REG_PC) {
      hiWritePc(gba, v);
    } else {
      r[d] = v;
    }
  }
};

// CMP Rd, Hs / CMP Hd, Rs / CMP Hd, Hs
template <int F>
struct CmpHi {
  static void run(GBASystem* gba, uint32_t op) {
    cpu::subFlags(gba, gba->cpuRegs[hiRd(op, F)], gba->cpuRegs[hiRs(op, F)], 1);
  }
};

// MOV Rd, Hs / MOV Hd, Rs / MOV Hd, Hs  (no flags; the loop runs MOV Rd, Hs inline)
template <int F>
struct MovHi {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t* r = gba->cpuRegs;
    const uint32_t d = hiRd(op, F);
    const uint32_t v = r[hiRs(op, F)];
    if (F >= 2 && d == REG_PC) {
      hiWritePc(gba, v);
    } else {
      r[d] = v;
    }
  }
};

// BX Rs/Hs: bit 0 of the register selects THUMB (set) or ARM (clear).
template <int F>
struct Bx {
  static void run(GBASystem* gba, uint32_t op) {
    const uint32_t v = gba->cpuRegs[(op >> 3) & 15];
    gba->prefetchCount = 0;
    if (v & 1) {
      cpu::thumbJump(gba, v & ~1u);
      int s1 = codeCyclesS16(gba, gba->nextPc);
      int s2 = codeCyclesS16(gba, gba->nextPc);
      int n = codeCyclesN16(gba, gba->nextPc);
      gba->insnCycles = s1 + s2 + n + 3;
    } else {
      gba->armState = 1;
      cpu::armJump(gba, v & ~3u);
      int s1 = codeCyclesS32(gba, gba->nextPc);
      int s2 = codeCyclesS32(gba, gba->nextPc);
      int n = codeCyclesN32(gba, gba->nextPc);
      gba->insnCycles = s1 + s2 + n + 3;
    }
  }
};

// --- loads and stores ---

// LDR Rd, [PC, #imm8 * 4]; F = Rd. Reads straight through the page table.
template <int F>
struct LdrPc {
  static void run(GBASystem* gba, uint32_t op) {
    transferPrologue(gba);
    const uint32_t address = (gba->cpuRegs[REG_PC] & ~3u) + ((op & 0xFF) << 2);
    gba->cpuRegs[F] = fetch32(gba, address);
    gba->prefetchCount = 0;
    int data = dataCyclesN32(gba, address);
    gba->insnCycles = data + codeCyclesN16(gba, gba->nextPc) + 3;
  }
};

enum RegOffsetOp : int { RO_STR, RO_STRH, RO_STRB, RO_LDRSB, RO_LDR, RO_LDRH, RO_LDRB, RO_LDRSH };

// STR/STRH/STRB/LDRSB/LDR/LDRH/LDRB/LDRSH Rd, [Rb, Ro]; F = operation * 8 + Ro.
template <int F>
struct RegOffset {
  static constexpr int Op = F >> 3;
  static constexpr int Ro = F & 7;
  static void run(GBASystem* gba, uint32_t op) {
    transferPrologue(gba);
    uint32_t* r = gba->cpuRegs;
    const uint32_t address = r[rs(op)] + r[Ro];
    const uint32_t d = rd(op);
    if constexpr (Op == RO_STR) write32(gba, address, r[d]);
    if constexpr (Op == RO_STRH) write16(gba, address, uint16_t(r[d]));
    if constexpr (Op == RO_STRB) write8(gba, address, uint8_t(r[d]));
    if constexpr (Op == RO_LDRSB) r[d] = uint32_t(int32_t(int8_t(read8(gba, address))));
    if constexpr (Op == RO_LDR) r[d] = read32(gba, address);
    if constexpr (Op == RO_LDRH) r[d] = read16(gba, address);
    if constexpr (Op == RO_LDRB) r[d] = read8(gba, address);
    if constexpr (Op == RO_LDRSH) r[d] = uint32_t(int32_t(int16_t(read16Signed(gba, address))));
    int code = codeCyclesN16(gba, gba->nextPc);
    int data =
        Op == RO_STR || Op == RO_LDR ? dataCyclesN32(gba, address) : dataCyclesN16(gba, address);
    gba->insnCycles = code + data + (Op < RO_LDRSB ? 2 : 3);
  }
};

enum ImmOffsetOp : int { IO_STR, IO_LDR, IO_STRB, IO_LDRB };

// STR/LDR Rd, [Rb, #imm5 * 4], STRB/LDRB Rd, [Rb, #imm5]; F = operation * 32 + imm5.
template <int F>
struct ImmOffset {
  static constexpr int Op = F >> 5;
  static constexpr uint32_t Offset = (Op == IO_STR || Op == IO_LDR) ? (F & 31) * 4 : (F & 31);
  static void run(GBASystem* gba, uint32_t op) {
    transferPrologue(gba);
    uint32_t* r = gba->cpuRegs;
    const uint32_t address = r[rs(op)] + Offset;
    const uint32_t d = rd(op);
    if constexpr (Op == IO_STR) write32(gba, address, r[d]);
    if constexpr (Op == IO_LDR) r[d] = read32(gba, address);
    if constexpr (Op == IO_STRB) write8(gba, address, uint8_t(r[d]));
    if constexpr (Op == IO_LDRB) r[d] = read8(gba, address);
    int data =
        Op == IO_STR || Op == IO_LDR ? dataCyclesN32(gba, address) : dataCyclesN16(gba, address);
    gba->insnCycles =
        data + codeCyclesN16(gba, gba->nextPc) + (Op == IO_STR || Op == IO_STRB ? 2 : 3);
  }
};

// STRH/LDRH Rd, [Rb, #imm5 * 2]; F = L * 32 + imm5.
template <int F>
struct HalfImm {
  static constexpr bool Load = F >> 5;
  static constexpr uint32_t Offset = (F & 31) * 2;
  static void run(GBASystem* gba, uint32_t op) {
    transferPrologue(gba);
    uint32_t* r = gba->cpuRegs;
    const uint32_t address = r[rs(op)] + Offset;
    const uint32_t d = rd(op);
    if constexpr (Load) {
      r[d] = read16(gba, address);
      int data = dataCyclesN16(gba, address);
      gba->insnCycles = data + codeCyclesN16(gba, gba->nextPc) + 3;
    } else {
      write16(gba, address, uint16_t(r[d]));
      int code = codeCyclesN16(gba, gba->nextPc);
      gba->insnCycles = code + dataCyclesN16(gba, address) + 2;
    }
  }
};

// STR/LDR Rd, [SP, #imm8 * 4]; F = L * 8 + Rd. The load reads straight through the page table.
template <int F>
struct SpRel {
  static constexpr bool Load = F >> 3;
  static constexpr int Rd = F & 7;
  static void run(GBASystem* gba, uint32_t op) {
    transferPrologue(gba);
    const uint32_t address = gba->cpuRegs[REG_SP] + ((op & 0xFF) << 2);
    if constexpr (Load) {
      gba->cpuRegs[Rd] = fetch32(gba, address);
    } else {
      write32(gba, address, gba->cpuRegs[Rd]);
    }
    int data = dataCyclesN32(gba, address);
    gba->insnCycles = data + codeCyclesN16(gba, gba->nextPc) + (Load ? 3 : 2);
  }
};

// ADD Rd, PC, #imm8 * 4 / ADD Rd, SP, #imm8 * 4; F = SP * 8 + Rd.
template <int F>
struct AddAddress {
  static void run(GBASystem* gba, uint32_t op) {
    const uint32_t base = (F >> 3) ? gba->cpuRegs[REG_SP] : (gba->cpuRegs[REG_PC] & ~3u);
    gba->cpuRegs[F & 7] = base + ((op & 0xFF) << 2);
  }
};

// ADD SP, #imm7 * 4 / ADD SP, #-imm7 * 4; F = sign (opcode bit 7).
template <int F>
struct AddSp {
  static void run(GBASystem* gba, uint32_t op) {
    const uint32_t offset = (op & 0x7F) << 2;
    if constexpr (F) {
      gba->cpuRegs[REG_SP] -= offset;
    } else {
      gba->cpuRegs[REG_SP] += offset;
    }
  }
};

// --- block transfers ---

// Cycles of one word of a block transfer: dN32 + 1 for the first, dS32 + 1 for later ones.
inline int blockWordCycles(GBASystem* gba, bool first, uint32_t address) {
  return cpu::blockTransferCycles(gba, address, first ? 0 : 1);
}

// PUSH {rlist} / PUSH {rlist, LR}; F = R (opcode bit 8).
template <int F>
struct Push {
  static void run(GBASystem* gba, uint32_t op) {
    transferPrologue(gba);
    uint32_t* r = gba->cpuRegs;
    uint32_t list = op & 0xFF;
    const uint32_t bytes = 4u * (gba->bitCount[list] + F);
    const uint32_t sp = r[REG_SP];
    uint32_t address = (sp - bytes) & ~3u;
    int cycles = 0;
    bool first = true;
    while (list != 0) {
      const int i = __builtin_ctz(list);
      list &= list - 1;
      write32(gba, address, r[i]);
      cycles += blockWordCycles(gba, first, address);
      first = false;
      address += 4;
    }
    if constexpr (F) {
      write32(gba, address, r[REG_LR]);
      cycles += blockWordCycles(gba, first, address);
    }
    r[REG_SP] = sp - bytes;
    gba->insnCycles = cycles + codeCyclesN16(gba, gba->nextPc) + 1;
  }
};

// POP {rlist} / POP {rlist, PC}; F = R. POP {PC} stays in THUMB state.
template <int F>
struct Pop {
  static void run(GBASystem* gba, uint32_t op) {
    transferPrologue(gba);
    uint32_t* r = gba->cpuRegs;
    uint32_t list = op & 0xFF;
    const uint32_t sp = r[REG_SP];
    uint32_t address = sp & ~3u;
    int cycles = 0;
    bool first = true;
    while (list != 0) {
      const int i = __builtin_ctz(list);
      list &= list - 1;
      r[i] = read32(gba, address);
      cycles += blockWordCycles(gba, first, address);
      first = false;
      address += 4;
    }
    const uint32_t bytes = 4u * (gba->bitCount[op & 0xFF] + F);
    if constexpr (F) {
      const uint32_t target = read32(gba, address);
      cycles += blockWordCycles(gba, first, address);
      r[REG_SP] = sp + bytes;
      cpu::thumbJump(gba, target & ~1u);
      gba->prefetchCount = 0;
      int n1 = codeCyclesN16(gba, gba->nextPc);
      int n2 = codeCyclesN16(gba, gba->nextPc);
      gba->insnCycles = cycles + n1 + n2 + 3;
    } else {
      // The data terms are still taken for their effect on the prefetch state, but not counted.
      r[REG_SP] = sp + bytes;
      gba->insnCycles = codeCyclesN16(gba, gba->nextPc) + 2;
    }
  }
};

// STMIA Rb!, {rlist}; F = Rb. The base is written back right after the first store.
template <int F>
struct Stmia {
  static void run(GBASystem* gba, uint32_t op) {
    transferPrologue(gba);
    uint32_t* r = gba->cpuRegs;
    uint32_t list = op & 0xFF;
    const uint32_t base = r[F];
    const uint32_t newBase = base + 4u * gba->bitCount[list];
    uint32_t address = base & ~3u;
    bool first = true;
    while (list != 0) {
      const int i = __builtin_ctz(list);
      list &= list - 1;
      write32(gba, address, r[i]);
      blockWordCycles(gba, first, address);
      if (first) r[F] = newBase;
      first = false;
      address += 4;
    }
    gba->insnCycles = codeCyclesN16(gba, gba->nextPc) + 1;
  }
};

// LDMIA Rb!, {rlist}; F = Rb. No writeback when Rb is in the list.
template <int F>
struct Ldmia {
  static void run(GBASystem* gba, uint32_t op) {
    transferPrologue(gba);
    uint32_t* r = gba->cpuRegs;
    const uint32_t listBits = op & 0xFF;
    uint32_t list = listBits;
    const uint32_t base = r[F];
    uint32_t address = base & ~3u;
    bool first = true;
    while (list != 0) {
      const int i = __builtin_ctz(list);
      list &= list - 1;
      r[i] = read32(gba, address);
      blockWordCycles(gba, first, address);
      first = false;
      address += 4;
    }
    if (!(listBits & (1u << F))) r[F] = base + 4u * gba->bitCount[listBits];
    gba->insnCycles = codeCyclesN16(gba, gba->nextPc) + 2;
  }
};

// --- branches and software interrupt ---

// B{cond} with an 8-bit offset; F = condition 0-13.
template <int F>
struct BranchCond {
  static void run(GBASystem* gba, uint32_t op) {
    if (!conditionHolds<F>(gba)) return;
    cpu::thumbJump(gba, gba->cpuRegs[REG_PC] + uint32_t(int32_t(int8_t(op & 0xFF)) * 2));
    int n = codeCyclesN16(gba, gba->nextPc);
    int s1 = codeCyclesS16(gba, gba->nextPc);
    int s2 = codeCyclesS16(gba, gba->nextPc);
    gba->insnCycles = n + s1 + s2 + 3;
    gba->prefetchCount = 0;
  }
};

// B with an 11-bit offset.
template <int F>
struct Branch {
  static void run(GBASystem* gba, uint32_t op) {
    cpu::thumbJump(gba, gba->cpuRegs[REG_PC] + (uint32_t(int32_t(op << 21) >> 20)));
    int s1 = codeCyclesS16(gba, gba->nextPc);
    int s2 = codeCyclesS16(gba, gba->nextPc);
    int n = codeCyclesN16(gba, gba->nextPc);
    gba->insnCycles = s1 + s2 + n + 3;
    gba->prefetchCount = 0;
  }
};

// BL first half: LR = PC + the sign-extended high part of the offset; F = sign (bit 10).
template <int F>
struct BlHigh {
  static void run(GBASystem* gba, uint32_t op) {
    const uint32_t offset = ((op & 0x7FF) << 12) | (F ? 0xFF800000u : 0u);
    gba->cpuRegs[REG_LR] = gba->cpuRegs[REG_PC] + offset;
    gba->insnCycles = codeCyclesS16(gba, gba->nextPc) + 1;
  }
};

// BL second half: jumps to LR + the low part; LR = the next instruction with bit 0 set.
template <int F>
struct BlLow {
  static void run(GBASystem* gba, uint32_t op) {
    uint32_t* r = gba->cpuRegs;
    const uint32_t target = (r[REG_LR] + ((op & 0x7FF) << 1)) & ~1u;
    r[REG_LR] = (r[REG_PC] - 2) | 1;
    cpu::thumbJump(gba, target);
    int s1 = codeCyclesS16(gba, gba->nextPc);
    int n = codeCyclesN16(gba, gba->nextPc);
    int s2 = codeCyclesS16(gba, gba->nextPc);
    gba->insnCycles = s1 + n + s2 + 3;
    gba->prefetchCount = 0;
  }
};

// SWI #imm8: the BIOS services take it from here (they ignore service 0xFA).
template <int F>
struct Swi {
  static void run(GBASystem* gba, uint32_t op) {
    int n = codeCyclesN16(gba, 0);
    int s1 = codeCyclesS16(gba, 0);
    int s2 = codeCyclesS16(gba, 0);
    gba->insnCycles = n + s1 + s2 + 3;
    gba->prefetchCount = 0;
    cpuSoftwareInterrupt(gba, op & 0xFF);
  }
};

// --- families: entry i is the handler specialised on field value i ---

template <template <int> class H, size_t... I>
constexpr std::array<ThumbHandler, sizeof...(I)> makeFamily(std::index_sequence<I...>) {
  return {&H<int(I)>::run...};
}
template <template <int> class H, size_t N>
inline constexpr std::array<ThumbHandler, N> family = makeFamily<H>(std::make_index_sequence<N>());

}  // namespace thumb
