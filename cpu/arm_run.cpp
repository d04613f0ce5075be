// The ARM instruction loops. The fast loop runs straight from memory: the opcode at the program
// counter is read where it lies, its form comes from a table built once from the dispatch table,
// the frequent forms run inline with the machine's hot state in locals, and the code-fetch
// terms of the zero-wait and work RAM pages are fixed for the whole page. The reference loop
// moves the two-opcode pipeline as the hardware does; it runs whenever the fetched opcodes no
// longer match memory (a store just ahead of the program counter) and in comparison tests.
#include "cpu/arm_handlers.h"

namespace {

// --- the reference loop ---

[[gnu::flatten]] void armStepReference(GBASystem* gba) {
  uint32_t* r = gba->cpuRegs;
  // A sequential fetch across the 128 KB boundary of the cartridge restarts the burst.
  if ((gba->nextPc & 0x0803FFFF) == 0x08020000) gba->prefetchCount = 0x100;
  const uint32_t opcode = gba->pipeline[0];
  gba->pipeline[0] = gba->pipeline[1];
  gba->prefetchActive = 0;
  if (gba->prefetchCount & 0xFFFFFE00) gba->prefetchCount = 0x100 | (gba->prefetchCount & 0xFF);
  gba->insnCycles = 0;
  const uint32_t previousPc = gba->nextPc;
  gba->nextPc = r[REG_PC];
  r[REG_PC] += 4;
  gba->pipeline[1] = fetch32(gba, r[REG_PC]);
  const uint32_t condition = opcode >> 28;
  if (condition == 0xE || cpu::conditionHolds(gba, condition))
    armHandlers[armHandlerIndex(opcode)](gba, opcode);
  if (gba->insnCycles == 0) gba->insnCycles = 1 + codeCyclesS32(gba, previousPc);
  gba->cyclesSinceEvent += gba->insnCycles;
}

bool armLoopGoesOn(const GBASystem* gba) {
  return gba->cyclesSinceEvent < gba->nextEventAt && gba->armState && !gba->halted &&
         gba->biosCallCycles == 0;
}

// --- the fast loop ---

enum CodeClass : int { CODE_NONE, CODE_RAM, CODE_ROM };

// The stretch of one mirror of a memory that the fast loop runs in: an instruction at pc runs
// there while pc - start < span, so that it and the two opcodes after it lie in one host block.
struct FastPage {
  uint32_t start;
  uint32_t span;
  const uint8_t* base;  // host address of start
  int n32;              // code-fetch waits of a zero-wait or work RAM page
  int s32;
  int cls;
};

FastPage fastPageAt(const GBASystem* gba, uint32_t pc, uint32_t tail) {
  FastPage page{};
  const uint32_t region = pc >> 24;
  switch (region) {
    case 0x00:
    case 0x02:
    case 0x03:
    case 0x05:
    case 0x06:
    case 0x07:
      page.cls = CODE_RAM;
      break;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0C:
      page.cls = CODE_ROM;
      break;
    default:
      return page;  // I/O, unmapped and backup memory: the reference loop runs there
  }
  const GBAFetchPage& fetch = gba->fetchMap[region];
  if (fetch.mask < 0xFFF) return FastPage{};
  uint32_t size = fetch.mask + 1;
  uint32_t start = pc & ~fetch.mask;
  if (fetch.mask >= 0x00FFFFFF) {  // a mirror larger than the region stops at its end
    size = 0x01000000;
    start = pc & 0xFF000000;
  }
  page.start = start;
  page.span = size - tail;
  page.base = fetch.base + (start & fetch.mask);
  page.n32 = gba->waitN32[region & 15];
  page.s32 = gba->waitS32[region & 15];
  if (pc - page.start >= page.span) page.cls = CODE_NONE;
  return page;
}

template <int Cls>
CPU_INLINE int codeS32(GBASystem* gba, uint32_t address, const FastPage& page) {
  if constexpr (Cls == CODE_RAM) {
    (void)gba;
    (void)address;
    return page.s32;
  } else {
    return codeCyclesS32(gba, address);
  }
}

template <int Cls>
CPU_INLINE int codeN32(GBASystem* gba, uint32_t address, const FastPage& page) {
  if constexpr (Cls == CODE_RAM) {
    (void)address;
    gba->prefetchCount = 0;
    return page.n32;
  } else {
    return codeCyclesN32(gba, address);
  }
}

CPU_INLINE bool isRamAddress(uint32_t address) { return ((address >> 24) - 2u) < 2u; }

// Data processing with an immediate or immediately shifted operand, Rd != 15: the effect of
// cpu::armDataProcessing<Op, S, Form>.
template <int Op, bool S, int Form, int Cls>
CPU_INLINE int dataProcessing(GBASystem* gba, uint32_t* r, uint32_t op, uint32_t pc,
                              const FastPage& page) {
  using namespace cpu;
  constexpr bool wantCarry = S && aluIsLogical(Op);
  uint8_t carry = gba->flagC;
  uint32_t op2;
  if constexpr (Form == OPERAND_IMMEDIATE) {
    const uint32_t rotate = (op >> 7) & 0x1E;
    op2 = ror32(op & 0xFF, rotate);
    if constexpr (wantCarry) {
      if (rotate) carry = uint8_t(op2 >> 31);
    }
  } else {
    const uint32_t rm = r[op & 15];
    const uint32_t amount = (op >> 7) & 31;
    if constexpr (wantCarry)
      op2 = shiftByImmediate<Form - OPERAND_LSL_IMM>(rm, amount, &carry, gba->flagC);
    else
      op2 = shiftByImmediateValue<Form - OPERAND_LSL_IMM>(rm, amount, gba->flagC);
  }
  uint32_t rn = 0;
  if constexpr (aluUsesRn(Op)) rn = r[(op >> 16) & 15];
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
      setNZ(gba, result);
      gba->flagC = carry;
    }
  } else {
    constexpr bool isAdd = Op == ALU_ADD || Op == ALU_ADC || Op == ALU_CMN;
    uint32_t a, b, carryIn;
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
    if constexpr (S)
      result = isAdd ? addFlags(gba, a, b, carryIn) : subFlags(gba, a, b, carryIn);
    else
      result = isAdd ? a + b + carryIn : a - b - (1 - carryIn);
  }
  if constexpr (!aluIsCompare(Op)) r[(op >> 12) & 15] = result;
  return codeS32<Cls>(gba, pc + 4, page) + 1;
}

// MUL / MLA with Rd != 15: the effect of cpu::armMultiply<Kind, S>.
template <int Kind, bool S, int Cls>
CPU_INLINE int multiply(GBASystem* gba, uint32_t* r, uint32_t op, uint32_t pc,
                        const FastPage& page) {
  const uint32_t rm = r[op & 15];
  const uint32_t rs = r[(op >> 8) & 15];
  int cycles = cpu::multiplyCycles(rs);
  uint32_t result = rm * rs;
  if constexpr (Kind == cpu::MULTIPLY_MLA) result += r[(op >> 12) & 15];
  r[(op >> 16) & 15] = result;
  if constexpr (S) cpu::setNZ(gba, result);
  if (gba->prefetchCount == 0) gba->prefetchCount = (1 << cycles) - 1;
  cycles += codeN32<Cls>(gba, pc + 4, page) + 1;
  return cycles;
}

// Outcome of an inline transfer besides its cycles.
struct TransferResult {
  int cycles;
  bool slow;  // the access left work and internal RAM: devices may have changed state
};

// Single transfers with an immediate offset, no r15 written: cpu::armSingleTransfer<..., -1>.
template <bool P, bool U, bool B, bool W, bool L, int Cls>
CPU_INLINE TransferResult singleTransfer(GBASystem* gba, uint32_t* r, uint32_t op, uint32_t pc,
                                         const FastPage& page) {
  cpu::transferPrologue(gba);
  const uint32_t rnIndex = (op >> 16) & 15;
  const uint32_t rdIndex = (op >> 12) & 15;
  const uint32_t offset = op & 0xFFF;
  const uint32_t base = r[rnIndex];
  const uint32_t moved = U ? base + offset : base - offset;
  const uint32_t address = P ? moved : base;
  const bool slow = !isRamAddress(address);
  int cycles;
  if constexpr (!L) {
    if constexpr (P && W) r[rnIndex] = address;
    const uint32_t value = r[rdIndex];
    if constexpr (B)
      write8(gba, address, uint8_t(value));
    else
      write32(gba, address, value);
    if constexpr (!P) r[rnIndex] = moved;
    cycles = codeN32<Cls>(gba, pc + 4, page);
    cycles += B ? dataCyclesN16(gba, address) : dataCyclesN32(gba, address);
    cycles += 2;
  } else {
    const uint32_t value = B ? uint32_t(read8(gba, address)) : read32(gba, address);
    r[rdIndex] = value;
    if constexpr (!P || W) {
      if (rnIndex != rdIndex) r[rnIndex] = moved;
    }
    cycles = codeN32<Cls>(gba, pc + 4, page);
    cycles += B ? dataCyclesN16(gba, address) : dataCyclesN32(gba, address);
    cycles += 3;
  }
  return {cycles, slow};
}

// Halfword and signed transfers, no r15 written: cpu::armHalfwordTransfer.
template <bool P, bool U, bool I, bool W, bool L, int Kind, int Cls>
CPU_INLINE TransferResult halfwordTransfer(GBASystem* gba, uint32_t* r, uint32_t op, uint32_t pc,
                                           const FastPage& page) {
  cpu::transferPrologue(gba);
  const uint32_t rnIndex = (op >> 16) & 15;
  const uint32_t rdIndex = (op >> 12) & 15;
  const uint32_t offset = I ? ((op >> 4) & 0xF0) | (op & 0xF) : r[op & 15];
  const uint32_t base = r[rnIndex];
  const uint32_t moved = U ? base + offset : base - offset;
  const uint32_t address = P ? moved : base;
  const bool slow = !isRamAddress(address);
  int cycles;
  if constexpr (!L) {
    if constexpr (P && W) r[rnIndex] = address;
    write16(gba, address, uint16_t(r[rdIndex]));
    if constexpr (!P) r[rnIndex] = moved;
    cycles = codeN32<Cls>(gba, pc + 4, page);
    cycles += dataCyclesN16(gba, address) + 2;
  } else {
    uint32_t value;
    if constexpr (Kind == cpu::HALF_UNSIGNED)
      value = read16(gba, address);
    else if constexpr (Kind == cpu::HALF_SIGNED_BYTE)
      value = uint32_t(int32_t(int8_t(read8(gba, address))));
    else
      value = uint32_t(int32_t(int16_t(read16Signed(gba, address))));
    r[rdIndex] = value;
    if constexpr (!P || W) {
      if (rnIndex != rdIndex) r[rnIndex] = moved;
    }
    cycles = codeN32<Cls>(gba, pc + 4, page);
    cycles += dataCyclesN16(gba, address) + 3;
  }
  return {cycles, slow};
}

// --- forms ---

#define ARM_DP_F(M, o, s) M(o, s, 0) M(o, s, 1) M(o, s, 2) M(o, s, 3) M(o, s, 4)
#define ARM_DP_S(M, o) ARM_DP_F(M, o, 0) ARM_DP_F(M, o, 1)
#define ARM_DP_LIST(M)                                                                     \
  ARM_DP_S(M, 0) ARM_DP_S(M, 1) ARM_DP_S(M, 2) ARM_DP_S(M, 3) ARM_DP_S(M, 4) ARM_DP_S(M, 5) \
  ARM_DP_S(M, 6) ARM_DP_S(M, 7) ARM_DP_S(M, 8) ARM_DP_S(M, 9) ARM_DP_S(M, 10)              \
  ARM_DP_S(M, 11) ARM_DP_S(M, 12) ARM_DP_S(M, 13) ARM_DP_S(M, 14) ARM_DP_S(M, 15)

#define ARM_ST_L(M, p, u, b, w) M(p, u, b, w, 0) M(p, u, b, w, 1)
#define ARM_ST_W(M, p, u, b) ARM_ST_L(M, p, u, b, 0) ARM_ST_L(M, p, u, b, 1)
#define ARM_ST_B(M, p, u) ARM_ST_W(M, p, u, 0) ARM_ST_W(M, p, u, 1)
#define ARM_ST_U(M, p) ARM_ST_B(M, p, 0) ARM_ST_B(M, p, 1)
#define ARM_ST_LIST(M) ARM_ST_U(M, 0) ARM_ST_U(M, 1)

#define ARM_HT_K(M, p, u, i, w, l) M(p, u, i, w, l, 1) M(p, u, i, w, l, 2) M(p, u, i, w, l, 3)
#define ARM_HT_L(M, p, u, i, w) ARM_HT_K(M, p, u, i, w, 0) ARM_HT_K(M, p, u, i, w, 1)
#define ARM_HT_W(M, p, u, i) ARM_HT_L(M, p, u, i, 0) ARM_HT_L(M, p, u, i, 1)
#define ARM_HT_I(M, p, u) ARM_HT_W(M, p, u, 0) ARM_HT_W(M, p, u, 1)
#define ARM_HT_U(M, p) ARM_HT_I(M, p, 0) ARM_HT_I(M, p, 1)
#define ARM_HT_LIST(M) ARM_HT_U(M, 0) ARM_HT_U(M, 1)

#define ARM_MUL_LIST(M) M(0, 0) M(0, 1) M(1, 0) M(1, 1)

#define ARM_DP_ENUM(o, s, f) K_DP_##o##_##s##_##f,
#define ARM_ST_ENUM(p, u, b, w, l) K_ST_##p##u##b##w##l,
#define ARM_HT_ENUM(p, u, i, w, l, k) K_HT_##p##u##i##w##l##k,
#define ARM_MUL_ENUM(k, s) K_MUL_##k##s,

enum ArmForm : uint16_t {
  K_GENERIC,
  K_B,
  K_BL,
  ARM_DP_LIST(ARM_DP_ENUM) ARM_ST_LIST(ARM_ST_ENUM) ARM_HT_LIST(ARM_HT_ENUM)
      ARM_MUL_LIST(ARM_MUL_ENUM) K_COUNT
};

// The form of every dispatch index, found by the handler the table holds there.
struct ArmForms {
  uint16_t form[ARM_HANDLER_COUNT];
  ArmForms() {
    for (int index = 0; index < ARM_HANDLER_COUNT; index++) {
      const ArmHandler h = armHandlers[index];
      uint16_t k = K_GENERIC;
      if (h == &cpu::armBranch<false>) k = K_B;
      if (h == &cpu::armBranch<true>) k = K_BL;
#define ARM_DP_MATCH(o, s, f) \
  if (h == &cpu::armDataProcessing<o, bool(s), f>) k = K_DP_##o##_##s##_##f;
#define ARM_ST_MATCH(p, u, b, w, l)                                                      \
  if (h == &cpu::armSingleTransfer<bool(p), bool(u), bool(b), bool(w), bool(l), -1>) \
    k = K_ST_##p##u##b##w##l;
#define ARM_HT_MATCH(p, u, i, w, l, kind)                                                     \
  if (h == &cpu::armHalfwordTransfer<bool(p), bool(u), bool(i), bool(w), bool(l), kind>) \
    k = K_HT_##p##u##i##w##l##kind;
#define ARM_MUL_MATCH(kind, s) \
  if (h == &cpu::armMultiply<kind, bool(s)>) k = K_MUL_##kind##s;
      ARM_DP_LIST(ARM_DP_MATCH)
      ARM_ST_LIST(ARM_ST_MATCH)
      ARM_HT_LIST(ARM_HT_MATCH)
      ARM_MUL_LIST(ARM_MUL_MATCH)
      form[index] = k;
    }
  }
};

const uint16_t* armForms() {
  static const ArmForms forms;
  return forms.form;
}

// Runs from `page` until the budget is spent, the state changes, the page is left or the
// fetched opcodes no longer match memory. At least one instruction.
template <int Cls>
[[gnu::hot]] void armRunFast(GBASystem* gba, FastPage page) {
  uint32_t* r = gba->cpuRegs;
  const uint16_t* forms = armForms();
  uint32_t pc = gba->nextPc;
  int32_t cyc = gba->cyclesSinceEvent;
  int32_t limit = gba->nextEventAt;
  int cycles = 0;
  bool keepPipeline = false;  // pipeline[] already holds the right opcodes on leaving
  uint32_t op;
  const uint8_t* host;

  for (;;) {
    if (pc - page.start >= page.span) [[unlikely]] {
      FastPage next = fastPageAt(gba, pc, 8);
      if (next.cls != Cls) break;
      page = next;
    }
    host = page.base + (pc - page.start);
    op = loadLE32(host);
    gba->windowHost = host + 4;
    gba->nextPc = pc + 4;
    r[REG_PC] = pc + 8;
    if constexpr (Cls == CODE_ROM) {
      // A sequential fetch across the 128 KB boundary of the cartridge restarts the burst.
      if ((pc & 0x0803FFFF) == 0x08020000) gba->prefetchCount = 0x100;
    }
    gba->prefetchActive = 0;
    if (gba->prefetchCount & 0xFFFFFE00) gba->prefetchCount = 0x100 | (gba->prefetchCount & 0xFF);
    {
      const uint32_t condition = op >> 28;
      if (condition != 0xE && !cpu::conditionHolds(gba, condition)) {
        cycles = 1 + codeS32<Cls>(gba, pc, page);
        pc += 4;
        goto tail;
      }
    }
    switch (forms[armHandlerIndex(op)]) {
      case K_B:
      case K_BL: {
        const uint32_t target = pc + 8 + uint32_t(int32_t(op << 8) >> 6);
        const bool link = (op >> 24) & 1;
        if (link) r[REG_LR] = pc + 4;
        if (Cls == CODE_RAM && target - page.start < page.span) {
          gba->prefetchCount = 0;
          cycles = 2 * page.s32 + page.n32 + 3;
        } else if (link) {
          cycles = codeCyclesS32(gba, target);
          cycles += codeCyclesS32(gba, target);
          cycles += codeCyclesN32(gba, target);
          cycles += 3;
        } else {
          cycles = codeCyclesS32(gba, target);
          cycles += codeCyclesN32(gba, target);
          cycles += codeCyclesS32(gba, target);
          cycles += 3;
        }
        gba->prefetchCount = 0;
        pc = target;
        goto tail;
      }

#define ARM_DP_CASE(o, s, f)                                                               \
  case K_DP_##o##_##s##_##f:                                                               \
    if (((op >> 12) & 15) == 15) goto generic;                                             \
    cycles = dataProcessing<o, bool(s), f, Cls>(gba, r, op, pc, page);                     \
    pc += 4;                                                                               \
    goto tail;
        ARM_DP_LIST(ARM_DP_CASE)

#define ARM_ST_CASE(p, u, b, w, l)                                                         \
  case K_ST_##p##u##b##w##l: {                                                             \
    if ((l && ((op >> 12) & 15) == 15) || ((!p || w) && ((op >> 16) & 15) == 15))         \
      goto generic;                                                                        \
    gba->cyclesSinceEvent = cyc;                                                           \
    const TransferResult t =                                                               \
        singleTransfer<bool(p), bool(u), bool(b), bool(w), bool(l), Cls>(gba, r, op, pc, page); \
    cycles = t.cycles;                                                                     \
    pc += 4;                                                                               \
    if (!l || t.slow) goto afterAccess;                                                    \
    goto tail;                                                                             \
  }
        ARM_ST_LIST(ARM_ST_CASE)

#define ARM_HT_CASE(p, u, i, w, l, k)                                                      \
  case K_HT_##p##u##i##w##l##k: {                                                          \
    if ((l && ((op >> 12) & 15) == 15) || ((!p || w) && ((op >> 16) & 15) == 15))         \
      goto generic;                                                                        \
    gba->cyclesSinceEvent = cyc;                                                           \
    const TransferResult t =                                                               \
        halfwordTransfer<bool(p), bool(u), bool(i), bool(w), bool(l), k, Cls>(gba, r, op, pc, \
                                                                              page);       \
    cycles = t.cycles;                                                                     \
    pc += 4;                                                                               \
    if (!l || t.slow) goto afterAccess;                                                    \
    goto tail;                                                                             \
  }
        ARM_HT_LIST(ARM_HT_CASE)

#define ARM_MUL_CASE(k, s)                                                                 \
  case K_MUL_##k##s:                                                                       \
    if (((op >> 16) & 15) == 15) goto generic;                                             \
    cycles = multiply<k, bool(s), Cls>(gba, r, op, pc, page);                              \
    pc += 4;                                                                               \
    goto tail;
        ARM_MUL_LIST(ARM_MUL_CASE)

      default:
        goto generic;
    }

  generic: {
    // Any other form through its handler, with the machine's state as the reference loop
    // keeps it.
    gba->cyclesSinceEvent = cyc;
    gba->pipeline[0] = loadLE32(host + 4);
    gba->pipeline[1] = loadLE32(host + 8);
    gba->insnCycles = 0;
    armHandlers[armHandlerIndex(op)](gba, op);
    cycles = gba->insnCycles;
    if (cycles == 0) cycles = 1 + codeCyclesS32(gba, pc);
    cyc = gba->cyclesSinceEvent + cycles;
    limit = gba->nextEventAt;
    keepPipeline = true;
    pc = gba->nextPc;
    if (gba->pipelineCaptured || !gba->armState || gba->halted || gba->biosCallCycles != 0 ||
        r[REG_PC] != pc + 4 || (pc & 3) != 0)
      goto leave;
    if (cyc >= limit) goto leave;
    keepPipeline = false;
    continue;
  }

  afterAccess:
    // A store, or an access outside work and internal RAM: devices may have stopped the CPU or
    // moved the next event, and a store may have hit the fetched opcodes.
    cyc += cycles;
    limit = gba->nextEventAt;
    if (gba->pipelineCaptured) {
      keepPipeline = true;
      goto leave;
    }
    if (gba->halted || gba->biosCallCycles != 0 || !gba->armState) goto leaveHere;
    if (cyc >= limit) goto leaveHere;
    continue;

  tail:
    cyc += cycles;
    if (cyc >= limit) goto leaveHere;
  }
  // Left the page class: nothing of the next instruction has run.
  gba->cyclesSinceEvent = cyc;
  gba->insnCycles = cycles;
  gba->nextPc = pc;
  r[REG_PC] = pc + 4;
  gba->pipeline[0] = fetch32(gba, pc);
  gba->pipeline[1] = fetch32(gba, pc + 4);
  gba->windowHost = nullptr;
  return;

leaveHere:
  gba->nextPc = pc;
  r[REG_PC] = pc + 4;
leave:
  gba->cyclesSinceEvent = cyc;
  gba->insnCycles = cycles;
  if (!keepPipeline) {
    gba->pipeline[0] = fetch32(gba, gba->nextPc);
    gba->pipeline[1] = fetch32(gba, gba->nextPc + 4);
  }
  gba->pipelineCaptured = 0;
  gba->windowHost = nullptr;
}

// The fast loop may take over when the fetched opcodes are what memory holds.
bool armPipelineCurrent(const GBASystem* gba) {
  const uint32_t pc = gba->nextPc;
  return (pc & 3) == 0 && gba->cpuRegs[REG_PC] == pc + 4 && gba->pipeline[0] == fetch32(gba, pc) &&
         gba->pipeline[1] == fetch32(gba, pc + 4);
}

void cpuRunArmReference(GBASystem* gba) {
  do {
    armStepReference(gba);
  } while (armLoopGoesOn(gba));
}

}  // namespace

void cpuRunArm(GBASystem* gba) {
  if (gba->referenceCpu) {
    cpuRunArmReference(gba);
    return;
  }
  do {
    const FastPage page =
        armPipelineCurrent(gba) ? fastPageAt(gba, gba->nextPc, 8) : FastPage{};
    if (page.cls == CODE_RAM)
      armRunFast<CODE_RAM>(gba, page);
    else if (page.cls == CODE_ROM)
      armRunFast<CODE_ROM>(gba, page);
    else
      armStepReference(gba);
  } while (armLoopGoesOn(gba));
}
