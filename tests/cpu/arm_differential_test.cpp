// Differential tests of the ARM set against unicorn: fixed-seed random instruction streams
// from random register states; after every instruction the registers, the flags and the
// data window must agree.
//
// RIVELANT_DIFF_SEED=<n> reruns one seed; RIVELANT_LONG_TESTS=1 (or the CMake option of the
// same name) runs many more streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "tests/support/differential.h"

namespace {

using namespace testing_support;

// Where unicorn models a later architecture, or where this emulator deliberately follows
// the ARM7TDMI (or its own rules), the generators below never produce the encoding.
// This is the one list of those places; each generator cites the entry it honours.
//
//  E1  r15 as destination of data processing and loads: unicorn's ARMv5 loads into r15
//      interwork (bit 0 selects THUMB) and it has no ARM7 pipeline refill timing; branches
//      and returns are covered by the self-checking programs instead.
//  E2  r15 as Rm, Rn or Rs of a register-shifted-by-register operand: the ARM7TDMI reads
//      Rm = r15 as address + 12 (one word further), unicorn as + 8; Rn/Rs = r15 there is
//      unpredictable.
//  E3  STM with r15 in the list: the ARM7TDMI stores address + 12, unicorn + 8.
//  E4  LDM with r15 in the list: interworking on ARMv5 (see E1).
//  E5  STM with writeback and Rn in the list but not its lowest register: the ARM7TDMI
//      stores the updated base, unicorn the original one.
//  E6  Stores with writeback and Rn = Rd (STR Rn, [Rn, #4]!): the ARM7TDMI stores the
//      updated base for the pre-indexed form, unicorn the original; post-indexed is
//      unpredictable.
//  E7  Misaligned halfword loads (LDRH, LDRSH at odd addresses): the console rotates the
//      halfword / sign-extends the byte; ARMv5 without alignment checking reads the
//      unaligned halfword.
//  E8  Misaligned word transfers and SWP: the console's bus rotates misaligned word loads
//      and aligns stores; ARMv5 without alignment checking reads and writes the bytes at
//      the unaligned address.
//  E9  Empty register lists: the ARM7TDMI transfers r15 and moves the base by 0x40; this
//      emulator transfers nothing and leaves the base (unpredictable on ARMv5).
//  E10 Rn = r15 with writeback, Rn = Rm with a register offset in post-indexed or
//      writeback forms, SWP with Rn equal to Rd or Rm, long multiplies with RdHi = RdLo,
//      r15 as any multiply or swap operand, LDM/STM with the S bit in system mode (unicorn
//      loads the banked copy, not the live r14) or with both S and W: unpredictable.
//  E11 The signed-store and LDRD/STRD encodings of ARMv5 (nibbles D, F with L = 0), the
//      post-indexed W forms of halfword transfers and condition 0xF (ARMv5 unconditional
//      space): undefined on the ARM7TDMI here, instructions on unicorn.
//  E12 PSR transfers: MRS of the SPSR in system mode is unpredictable; MSR of the CPSR
//      control byte changes modes, which the streams do not follow (the tests of single
//      instructions do); MSR flag writes keep bits 27-24 clear (ARMv5 has the Q flag there,
//      the ARM7TDMI reads them as zero) and MSR writes of the SPSR touch only the flags and
//      control bytes (ARMv5 keeps other bits of the SPSR that the ARM7TDMI does not have).
//  E13 Cycle counts are not compared (unicorn has no timing); the cycle tests do that.
//  E14 Should-be-zero fields (Rd of compares, Rn of MOV/MVN and MUL) are kept zero: the
//      ARM7TDMI ignores them, unicorn rejects the encoding as undefined.
//
// THUMB (thumb_differential_test.cpp; E13 applies as well):
//  T1  Encodings that are undefined here but instructions on ARMv5 or later (BLX register
//      and BLX suffix, ADD/CMP/MOV with two low registers, the B1xx-BFxx gaps, DExx) and
//      SWI (the console's BIOS services): never generated; the table walk and the step
//      tests cover them.
//  T2  POP {pc} with bit 0 of the loaded word clear: ARMv5 interworks into ARM state, the
//      ARM7TDMI stays in THUMB state at the word AND NOT 1.
//  T3  Empty register lists of PUSH, POP, STMIA, LDMIA: the ARM7TDMI transfers r15 and
//      moves the base by 0x40, this emulator transfers nothing; unicorn rejects them.
//  T4  Misaligned word and halfword transfers (see E7, E8); the stack pointer is also
//      kept word-aligned for PUSH, POP and the SP-relative forms.
//  T5  STMIA Rb! with Rb in the list but not its lowest register: the ARM7TDMI stores the
//      updated base, unicorn the original one (as E5).
//  T6  BL halves: unicorn runs a pair as one 32-bit instruction and rejects a lone first
//      half, so pairs are compared after both halves; a lone second half with an odd LR
//      differs (unicorn adds 1 for the THUMB bit, carrying into bit 1; the ARM7TDMI clears
//      bit 0), so LR is kept even there.

constexpr int kStreamLength = 6;

uint32_t randomCondition(Rng& rng) { return rng.chance(50) ? 0xE : rng.below(15); }  // E11

// Any register but r15 (and but the ones given).
int pickRegister(Rng& rng, int a = -1, int b = -1, int c = -1) {
  for (;;) {
    int r = int(rng.below(15));
    if (r != a && r != b && r != c) return r;
  }
}

Instruction dataProcessing(Rng& rng) {
  Instruction in;
  in.cls = "data processing";
  uint32_t op = rng.below(16);
  bool compare = op >= 8 && op <= 11;
  uint32_t s = compare ? 1 : rng.below(2);
  uint32_t rd = compare ? 0 : uint32_t(pickRegister(rng));  // E1, E14
  uint32_t form = rng.below(3);
  uint32_t opcode = (randomCondition(rng) << 28) | (op << 21) | (s << 20) | (rd << 12);
  uint32_t rn;
  if (form == 0) {
    rn = rng.below(16);
    opcode |= (1u << 25) | (rng.below(16) << 8) | rng.below(256);
  } else if (form == 1) {
    rn = rng.below(16);
    opcode |= (rng.below(32) << 7) | (rng.below(4) << 5) | rng.below(16);
  } else {
    // E2: no r15 operands here.
    rn = uint32_t(pickRegister(rng));
    opcode |= (uint32_t(pickRegister(rng)) << 8) | (rng.below(4) << 5) | (1u << 4) |
              uint32_t(pickRegister(rng));
  }
  if (op == 13 || op == 15) rn = 0;  // E14
  in.opcode = opcode | (rn << 16);
  return in;
}

Instruction multiply(Rng& rng) {
  Instruction in;
  in.cls = "multiply";
  uint32_t kind = rng.below(6);
  uint32_t cond = randomCondition(rng) << 28;
  uint32_t s = rng.below(2) << 20;
  int rm = pickRegister(rng), rs = pickRegister(rng);  // E10
  if (kind < 2) {
    int rd = pickRegister(rng), rn = kind == 1 ? pickRegister(rng) : 0;  // E14
    in.opcode = cond | (kind << 21) | s | (uint32_t(rd) << 16) | (uint32_t(rn) << 12) |
                (uint32_t(rs) << 8) | 0x90 | uint32_t(rm);
  } else {
    int lo = pickRegister(rng);
    int hi = pickRegister(rng, lo);        // E10
    uint32_t signedAccumulate = kind - 2;  // bit 22 signed, bit 21 accumulate
    in.opcode = cond | 0x00800000 | (signedAccumulate << 21) | s | (uint32_t(hi) << 16) |
                (uint32_t(lo) << 12) | (uint32_t(rs) << 8) | 0x90 | uint32_t(rm);
  }
  return in;
}

// A register value whose shifted form (type, amount as the encoding gives them) is a
// small offset, so that register-offset transfers stay inside the window.
uint32_t registerForOffset(Rng& rng, uint32_t type, uint32_t amount, Instruction& in) {
  uint32_t offset = rng.below(0x800);
  if (amount == 0) {
    if (type == 0) return offset;
    if (type == 3) {  // RRX: clear C so that bit 31 of the offset is 0
      in.clearCarry = true;
      return (offset << 1) | rng.below(2);
    }
    return rng.next();  // LSR #32, ASR #32: 0 or -1
  }
  switch (type) {
    case 0:
      return (offset >> amount) | (amount ? rng.next() << (32 - amount) : 0);
    case 1:
      return (offset << amount) | (rng.next() & ((1u << amount) - 1));
    case 2:
      return ((offset << amount) & 0x7FFFFFFF) | (rng.next() & ((1u << amount) - 1));
    default:
      return (offset << amount) | (offset >> (32 - amount));
  }
}

Instruction singleTransfer(Rng& rng) {
  Instruction in;
  in.cls = "single transfer";
  uint32_t p = rng.below(2), u = rng.below(2), b = rng.below(2), l = rng.below(2);
  uint32_t w = p ? rng.below(2) : 0;  // post-indexed W is the user-translated form
  bool immediate = rng.chance(50);
  bool pcRelative = l && p && !w && immediate && rng.chance(10);
  int rn = pcRelative ? 15 : pickRegister(rng);
  int rd = pickRegister(rng);        // E1 for loads; r15 is fine to store...
  if (!l && rng.chance(5)) rd = 15;  // ...as address + 8 in both
  if (!l && (w || !p) && rd == rn) rd = pickRegister(rng, rn);  // E6
  uint32_t opcode = (randomCondition(rng) << 28) | (1u << 26) | (p << 24) | (u << 23) | (b << 22) |
                    (w << 21) | (l << 20) | (uint32_t(rn) << 16) | (uint32_t(rd) << 12);
  if (immediate) {
    opcode |= rng.below(0x1000);
  } else {
    int rm = pickRegister(rng, rn);  // E10
    uint32_t type = rng.below(4), amount = rng.below(32);
    opcode |= (1u << 25) | (amount << 7) | (type << 5) | uint32_t(rm);
    in.fix(rm, registerForOffset(rng, type, amount, in));
  }
  if (!pcRelative) {
    uint32_t base = dataAddress(rng, 0x1000);
    if (!b) base &= ~3u;  // E8
    if (!b && !immediate) {
      // The offset is unknown here: keep it word-aligned instead (LSL #2 of anything).
      opcode = (opcode & ~0xFE0u) | (2u << 7);
      in.fixValue[0] &= 0x3FF;
    } else if (!b) {
      opcode &= ~3u;
    }
    in.fix(rn, base);
  }
  in.opcode = opcode;
  return in;
}

Instruction halfwordTransfer(Rng& rng) {
  Instruction in;
  in.cls = "halfword transfer";
  uint32_t p = rng.below(2), u = rng.below(2), i = rng.below(2), l = rng.below(2);
  uint32_t w = p ? rng.below(2) : 0;       // E11
  uint32_t sh = l ? 1 + rng.below(3) : 1;  // 1 H, 2 SB, 3 SH; stores only H (E11)
  int rn = pickRegister(rng);              // E10
  int rd = pickRegister(rng);              // E1
  if (!l && (w || !p) && rd == rn) rd = pickRegister(rng, rn);  // E6
  uint32_t opcode = (randomCondition(rng) << 28) | (p << 24) | (u << 23) | (i << 22) | (w << 21) |
                    (l << 20) | (uint32_t(rn) << 16) | (uint32_t(rd) << 12) | 0x90 | (sh << 5);
  uint32_t offset;
  if (i) {
    offset = rng.below(256);
    if (sh != 2) offset &= ~1u;  // E7
    opcode |= ((offset & 0xF0) << 4) | (offset & 0xF);
  } else {
    int rm = pickRegister(rng, rn);  // E10
    offset = rng.below(0x800);
    if (sh != 2) offset &= ~1u;
    opcode |= uint32_t(rm);
    in.fix(rm, offset);
  }
  uint32_t base = dataAddress(rng, 0x1000);
  if (sh != 2) base &= ~1u;  // E7 (and keeps stores aligned)
  in.fix(rn, base);
  in.opcode = opcode;
  return in;
}

Instruction blockTransferWith(Rng& rng, bool userBank) {
  Instruction in;
  in.cls = userBank ? "user-bank block transfer" : "block transfer";
  uint32_t p = rng.below(2), u = rng.below(2), l = rng.below(2);
  uint32_t s = userBank ? 1 : 0;
  uint32_t w = userBank ? 0 : rng.below(2);  // E10
  int rn = pickRegister(rng);
  uint32_t list = 0;
  while (list == 0) list = rng.next() & (rng.chance(50) ? 0x7FFF : 0x00FF);  // E3, E4, E9
  if (!l && w && (list & (1u << rn)) && (list & ((1u << rn) - 1))) list &= ~(1u << rn);  // E5
  if (list == 0) list = 1u << rn;
  in.opcode = (randomCondition(rng) << 28) | (4u << 25) | (p << 24) | (u << 23) | (s << 22) |
              (w << 21) | (l << 20) | (uint32_t(rn) << 16) | list;
  in.fix(rn, dataAddress(rng, 0x100) & ~3u);
  return in;
}

Instruction blockTransfer(Rng& rng) { return blockTransferWith(rng, false); }
// Only in supervisor-mode streams (E10).
Instruction userBankTransfer(Rng& rng) { return blockTransferWith(rng, true); }

// MRS Rd, SPSR and MSR SPSR writes; only in supervisor-mode streams (E12).
Instruction spsrTransfer(Rng& rng) {
  Instruction in;
  in.cls = "spsr transfer";
  uint32_t cond = randomCondition(rng) << 28;
  switch (rng.below(3)) {
    case 0:
      in.opcode = cond | 0x014F0000 | (uint32_t(pickRegister(rng)) << 12);
      break;
    case 1: {  // MSR SPSR_fc or SPSR_f or SPSR_c, Rm
      int rm = pickRegister(rng);
      static const uint32_t fields[] = {0x9, 0x8, 0x1};
      in.opcode = cond | 0x0160F000 | (fields[rng.below(3)] << 16) | uint32_t(rm);
      in.fix(rm, (rng.next() & 0xF00000FF) | (rng.next() & 0x0FFFFF00));
      break;
    }
    default:  // MSR SPSR_f, #imm
      in.opcode = cond | 0x0368F400 | (rng.below(16) << 4);
      break;
  }
  return in;
}

Instruction swap(Rng& rng) {
  Instruction in;
  in.cls = "swap";
  uint32_t b = rng.below(2);
  int rn = pickRegister(rng);
  int rd = pickRegister(rng, rn), rm = pickRegister(rng, rn);  // E10
  in.opcode = (randomCondition(rng) << 28) | 0x01000090 | (b << 22) | (uint32_t(rn) << 16) |
              (uint32_t(rd) << 12) | uint32_t(rm);
  uint32_t address = dataAddress(rng, 0x10);
  if (!b) address &= ~3u;  // E8
  in.fix(rn, address);
  return in;
}

Instruction psrTransfer(Rng& rng) {
  Instruction in;
  in.cls = "psr transfer";
  uint32_t cond = randomCondition(rng) << 28;
  switch (rng.below(3)) {
    case 0:  // MRS Rd, CPSR
      in.opcode = cond | 0x010F0000 | (uint32_t(pickRegister(rng)) << 12);
      break;
    case 1: {  // MSR CPSR_f, Rm (E12)
      int rm = pickRegister(rng);
      in.opcode = cond | 0x0128F000 | uint32_t(rm);
      in.fix(rm, (rng.next() & 0xF0000000) | (rng.next() & 0x00FFFFFF));
      break;
    }
    default:  // MSR CPSR_f, #imm with the flags nibble in bits 31-28 (E12)
      in.opcode = cond | 0x0328F400 | (rng.below(16) << 4);
      break;
  }
  return in;
}

// One stream from a random state; returns an empty string or the mismatch report.
// Supervisor streams start in supervisor mode with random user-bank r13, r14 and SPSR.
std::string runStream(DiffRun& run, uint64_t seed, Generator* generators, int generatorCount,
                      bool supervisor) {
  GBASystem* gba = run.machine.get();
  UnicornCpu& reference = run.reference;
  Rng rng(seed);
  run.fillWindow(rng);

  Instruction stream[kStreamLength];
  std::vector<uint8_t> code(kStreamLength * 4 + 8, 0);
  for (int k = 0; k < kStreamLength; k++) {
    stream[k] = generators[rng.below(uint32_t(generatorCount))](rng);
    for (int byte = 0; byte < 4; byte++)
      code[k * 4 + byte] = uint8_t(stream[k].opcode >> (8 * byte));
  }
  run.loadCode(code);

  CpuState state;
  for (int i = 0; i < 15; i++) state.r[i] = rng.value();
  state.r[15] = kCodeBase;
  // System (or supervisor) mode, IRQ and FIQ disabled, random flags.
  state.cpsr = (rng.next() & 0xF0000000) | (supervisor ? 0xD3 : 0xDF);
  uint32_t userR13 = rng.value(), userR14 = rng.value();
  uint32_t spsr = (rng.next() & 0xF0000000) | 0x10 | rng.below(16);

  for (int k = 0; k < kStreamLength; k++) {
    const Instruction& in = stream[k];
    for (int f = 0; f < in.fixCount; f++) state.r[in.fixRegister[f]] = in.fixValue[f];
    if (in.clearCarry) state.cpsr &= ~0x20000000u;
    run.setState(state);
    if (supervisor) {
      gba->cpuRegs[REG_USR_R13] = userR13;
      gba->cpuRegs[REG_USR_R14] = userR14;
      gba->cpuRegs[REG_SPSR] = spsr;
      reference.setUserBank(userR13, userR14);
      reference.setSpsr(spsr);
    }

    const std::string problem = run.step(in);
    std::string banked;
    if (supervisor) {
      uint32_t theirR13 = 0, theirR14 = 0;
      reference.userBank(&theirR13, &theirR14);
      const uint32_t ourSpsr = gba->cpuRegs[REG_SPSR], theirSpsr = reference.spsr();
      if (gba->cpuRegs[REG_USR_R13] != theirR13 || gba->cpuRegs[REG_USR_R14] != theirR14 ||
          (ourSpsr & 0xF00000FF) != (theirSpsr & 0xF00000FF)) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "user r13/r14/spsr: emulator %08X %08X %08X, unicorn %08X %08X %08X\n",
                      gba->cpuRegs[REG_USR_R13], gba->cpuRegs[REG_USR_R14], ourSpsr, theirR13,
                      theirR14, theirSpsr);
        banked = line;
      }
    }
    CpuState ours;
    std::string report = run.compare(seed, k, in, state, problem, banked, &ours);
    if (!report.empty()) return report;
    state = ours;
    if (supervisor) {
      userR13 = gba->cpuRegs[REG_USR_R13];
      userR14 = gba->cpuRegs[REG_USR_R14];
      spsr = gba->cpuRegs[REG_SPSR];
    }
  }
  return "";
}

void runDifferential(uint64_t baseSeed, Generator* generators, int count, int streams,
                     bool supervisor = false) {
  runDifferentialSeeds(baseSeed, streams, [&](DiffRun& run, uint64_t seed) {
    return runStream(run, seed, generators, count, supervisor);
  });
}

TEST(ArmDifferential, DataProcessing) {
  Generator g[] = {dataProcessing};
  runDifferential(1000000, g, 1, 1500);
}

TEST(ArmDifferential, Multiplies) {
  Generator g[] = {multiply};
  runDifferential(2000000, g, 1, 400);
}

TEST(ArmDifferential, SingleAndHalfwordTransfers) {
  Generator g[] = {singleTransfer, halfwordTransfer};
  runDifferential(3000000, g, 2, 800);
}

TEST(ArmDifferential, BlockTransfersAndSwaps) {
  Generator g[] = {blockTransfer, swap};
  runDifferential(4000000, g, 2, 600);
}

TEST(ArmDifferential, MixedStreams) {
  Generator g[] = {dataProcessing, multiply, singleTransfer, halfwordTransfer,
                   blockTransfer,  swap,     psrTransfer};
  runDifferential(5000000, g, 7, 800);
}

// Supervisor mode: user-bank block transfers and SPSR transfers next to the rest.
TEST(ArmDifferential, SupervisorStreams) {
  Generator g[] = {dataProcessing,   singleTransfer, blockTransfer,
                   userBankTransfer, spsrTransfer,   psrTransfer};
  runDifferential(6000000, g, 6, 600, true);
}

}  // namespace
