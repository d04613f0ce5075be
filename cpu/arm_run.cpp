// The ARM instruction loops. The decoded loop runs each instruction from its decoded record
// (cpu/decoded_code.h), built on first execution: the form is a label of this loop, the
// register numbers and immediates are extracted, and in RAM code the code-fetch cycle terms are
// fixed. The machine's hot state (the position, the cycle count, the prefetch state) lives in
// locals for the whole run and is written back on every call out and on leaving. The reference
// loop moves the two-opcode pipeline as the hardware does; it runs whenever the fetched opcodes
// no longer match memory (a store just ahead of the program counter), in the places the decoded
// loop does not cover, and in comparison tests.
#include "cpu/arm_handlers.h"
#include "cpu/decoded_code.h"

// Threaded dispatch (one indirect jump at the end of every form) where the compiler has
// computed goto; a switch elsewhere, or when the build asks for it.
#if defined(__GNUC__) && !defined(RIVELANT_SWITCH_DISPATCH)
#define ARM_THREADED 1
#else
#define ARM_THREADED 0
#endif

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

namespace {

bool armLoopGoesOn(const GBASystem* gba) {
  return gba->cyclesSinceEvent < gba->nextEventAt && gba->armState && !gba->halted &&
         gba->biosCallCycles == 0;
}

// --- forms of the decoded loop ---

#define ARM_DP_F(M, o, s) \
  M(o, s, 0) M(o, s, 1) M(o, s, 2) M(o, s, 3) M(o, s, 4) M(o, s, 5) M(o, s, 6) M(o, s, 7) M(o, s, 8)
#define ARM_DP_S(M, o) ARM_DP_F(M, o, 0) ARM_DP_F(M, o, 1)
#define ARM_DP_LIST(M) \
  ARM_DP_S(M, 0)       \
  ARM_DP_S(M, 1)       \
  ARM_DP_S(M, 2)       \
  ARM_DP_S(M, 3)       \
  ARM_DP_S(M, 4)       \
  ARM_DP_S(M, 5)       \
  ARM_DP_S(M, 6)       \
  ARM_DP_S(M, 7)       \
  ARM_DP_S(M, 8)       \
  ARM_DP_S(M, 9)       \
  ARM_DP_S(M, 10) ARM_DP_S(M, 11) ARM_DP_S(M, 12) ARM_DP_S(M, 13) ARM_DP_S(M, 14) ARM_DP_S(M, 15)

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

#define ARM_MUL_LIST(M) \
  M(0, 0) M(0, 1) M(1, 0) M(1, 1) M(4, 0) M(4, 1) M(5, 0) M(5, 1) M(6, 0) M(6, 1) M(7, 0) M(7, 1)

#define ARM_BLK_W(M, p, u) M(p, u, 0, 0) M(p, u, 0, 1) M(p, u, 1, 0) M(p, u, 1, 1)
#define ARM_BLK_LIST(M) ARM_BLK_W(M, 0, 0) ARM_BLK_W(M, 0, 1) ARM_BLK_W(M, 1, 0) ARM_BLK_W(M, 1, 1)

#define ARM_DP_ENUM(o, s, f) K_DP_##o##_##s##_##f,
#define ARM_ST_ENUM(p, u, b, w, l) K_ST_##p##u##b##w##l,
#define ARM_HT_ENUM(p, u, i, w, l, k) K_HT_##p##u##i##w##l##k,
#define ARM_MUL_ENUM(k, s) K_MUL_##k##s,
#define ARM_SR_ENUM(p, u, b, w, l) K_SR_##p##u##b##w##l,
#define ARM_BLK_ENUM(p, u, w, l) K_BLK_##p##u##w##l,

// K_UNDECODED must be 0: a zeroed record is one not decoded yet.
enum ArmForm : uint16_t {
  K_UNDECODED,
  K_END,        // past the last record of a cartridge page
  K_REFERENCE,  // the reference loop runs this word (the last two words of a memory)
  K_GENERIC,    // through the dispatch table's handler
  K_B,
  K_BL,
  K_LITERAL,  // LDR Rd, [PC, #+-offset]
  K_B_LOOP,   // B back to the head of a loop short enough to be idle (cpu/idle_loop.cpp)
  K_B_IN,     // B, BL to a word of the same span
  K_BL_IN,
  ARM_DP_LIST(ARM_DP_ENUM) ARM_ST_LIST(ARM_ST_ENUM) ARM_HT_LIST(ARM_HT_ENUM)
      ARM_MUL_LIST(ARM_MUL_ENUM) ARM_ST_LIST(ARM_SR_ENUM) ARM_BLK_LIST(ARM_BLK_ENUM) K_COUNT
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
#define ARM_ST_MATCH(p, u, b, w, l)                                                  \
  if (h == &cpu::armSingleTransfer<bool(p), bool(u), bool(b), bool(w), bool(l), -1>) \
    k = K_ST_##p##u##b##w##l;
#define ARM_HT_MATCH(p, u, i, w, l, kind)                                                \
  if (h == &cpu::armHalfwordTransfer<bool(p), bool(u), bool(i), bool(w), bool(l), kind>) \
    k = K_HT_##p##u##i##w##l##kind;
#define ARM_MUL_MATCH(kind, s) \
  if (h == &cpu::armMultiply<kind, bool(s)>) k = K_MUL_##kind##s;
#define ARM_SR_MATCH(p, u, b, w, l)                                                              \
  if (h == &cpu::armSingleTransfer<bool(p), bool(u), bool(b), bool(w), bool(l), cpu::SHIFT_LSL>) \
    k = K_SR_##p##u##b##w##l;
#define ARM_BLK_MATCH(p, u, w, l)                                             \
  if (h == &cpu::armBlockTransfer<bool(p), bool(u), false, bool(w), bool(l)>) \
    k = K_BLK_##p##u##w##l;
      ARM_DP_LIST(ARM_DP_MATCH)
      ARM_ST_LIST(ARM_ST_MATCH)
      ARM_HT_LIST(ARM_HT_MATCH)
      ARM_MUL_LIST(ARM_MUL_MATCH)
      ARM_ST_LIST(ARM_SR_MATCH)
      ARM_BLK_LIST(ARM_BLK_MATCH)
      form[index] = k;
    }
  }
};

const uint16_t* armForms() {
  static const ArmForms forms;
  return forms.form;
}

bool isDataProcessing(uint16_t k) { return k >= K_DP_0_0_0 && k <= K_DP_15_1_8; }
bool isSingleTransfer(uint16_t k) { return k >= K_ST_00000 && k <= K_ST_11111; }
bool isHalfwordTransfer(uint16_t k) { return k >= K_HT_000001 && k <= K_HT_111113; }
bool isMultiply(uint16_t k) { return k >= K_MUL_00 && k <= K_MUL_71; }
bool isRegisterTransfer(uint16_t k) { return k >= K_SR_00000 && k <= K_SR_11111; }
bool isBlockTransfer(uint16_t k) { return k >= K_BLK_0000 && k <= K_BLK_1111; }

// The longest loop the fast loop hands to the idle-loop probe, in instructions.
constexpr int32_t IDLE_LOOP_WORDS = 16;

// Wait states of the code memory a run stays in.
struct CodeWaits {
  int s16, n32, s32;
};

enum CodeClass : int { CODE_NONE, CODE_RAM, CODE_ROM };

// Records of instructions that are not AL (or that restart the cartridge burst) carry their
// form plus K_COUNT: the dispatch goes through the condition test first.
constexpr uint16_t K_CONDITIONAL = K_COUNT;

// Decodes the word `opcode` at `address`, record `index` of a span of `spanWords`, into *e. RAM
// code gets its code-fetch terms, from the wait states of its memory, fixed in the record.
void decodeEntry(ArmEntry* e, uint32_t opcode, uint32_t address, uint32_t index, uint32_t spanWords,
                 int cls, CodeWaits w) {
  ArmEntry d{};
  d.opcode = opcode;
  d.cond = uint8_t(opcode >> 28);
  if (cls == CODE_ROM && (address & 0x0803FFFF) == 0x08020000) d.cond |= 0x10;
  const uint16_t k = armForms()[armHandlerIndex(opcode)];
  const uint32_t rd = (opcode >> 12) & 15, rn = (opcode >> 16) & 15, rm = opcode & 15;
  const uint32_t rs = (opcode >> 8) & 15;
  d.rd = uint8_t(rd);
  d.rn = uint8_t(rn);
  d.rm = uint8_t(rm);
  d.rs = uint8_t(rs);
  uint16_t label = K_GENERIC;
  if (k == K_B || k == K_BL) {
    d.imm = uint32_t((int32_t(opcode << 8) >> 8) + 2);  // in words from this one
    d.cycles = uint8_t(2 * w.s32 + w.n32 + 3);
    const bool loop = int32_t(d.imm) <= 0 && int32_t(d.imm) > -IDLE_LOOP_WORDS;
    // The span of a RAM is one mirror of it, of a cartridge page that page: whether the target
    // lies in the same span does not depend on the mirror.
    const bool inSpan = index + d.imm < spanWords;
    if (!inSpan)
      label = k;
    else if (k == K_BL)
      label = K_BL_IN;
    else
      label = loop ? K_B_LOOP : K_B_IN;
  } else if (isDataProcessing(k)) {
    const int form = (k - K_DP_0_0_0) % 9;
    const int op = (k - K_DP_0_0_0) / 18;
    const bool byRegister = form >= cpu::OPERAND_LSL_REG;
    const bool usesRn = op != cpu::ALU_MOV && op != cpu::ALU_MVN;
    if (rd != 15 && !(usesRn && rn == 15) && !(form != cpu::OPERAND_IMMEDIATE && rm == 15) &&
        !(byRegister && rs == 15)) {
      label = k;
      if (form == cpu::OPERAND_IMMEDIATE) {
        const uint32_t rotate = (opcode >> 7) & 0x1E;
        d.imm = cpu::ror32(opcode & 0xFF, rotate);
        d.rs = rotate != 0;
      } else if (!byRegister) {
        // Where no carry comes out, LSR #0 and ASR #0 (by 32) keep 32: a 64-bit shift does them.
        uint32_t amount = (opcode >> 7) & 31;
        const bool flags = ((k - K_DP_0_0_0) / 9) % 2;
        const bool carryOut = flags && cpu::aluIsLogical(op);
        if (!carryOut && amount == 0 &&
            (form == cpu::OPERAND_LSR_IMM || form == cpu::OPERAND_ASR_IMM))
          amount = 32;
        d.rs = uint8_t(amount);
      }
      // (a shift by a register takes an internal cycle)
      d.cycles = uint8_t((byRegister ? 2 : 1) + w.s32);
    }
  } else if (isSingleTransfer(k) && (opcode & 0x01700000) == 0x01100000 && rn == 15 && rd != 15) {
    // A word load relative to the program counter: its address from this record's.
    label = K_LITERAL;
    d.imm = ((opcode >> 23) & 1 ? opcode & 0xFFF : 0u - (opcode & 0xFFF)) + 8;
    d.cycles = uint8_t(w.n32 + 3);
  } else if (isSingleTransfer(k) || isHalfwordTransfer(k)) {
    const bool load = (opcode >> 20) & 1;
    const bool registerOffset = isHalfwordTransfer(k) && !((opcode >> 22) & 1);
    if (rd != 15 && rn != 15 && !(registerOffset && rm == 15)) {
      label = k;
      d.imm = isSingleTransfer(k) ? opcode & 0xFFF : ((opcode >> 4) & 0xF0) | (opcode & 0xF);
      d.cycles = uint8_t(w.n32 + (load ? 3 : 2));
    }
  } else if (isMultiply(k)) {
    if (rn != 15 && rd != 15 && rm != 15 && rs != 15) {
      label = k;
      d.cycles = uint8_t(1 + w.n32);
    }
  } else if (isRegisterTransfer(k)) {
    if (rd != 15 && rn != 15 && rm != 15) {
      label = k;
      d.rs = uint8_t((opcode >> 7) & 31);
      d.cycles = uint8_t(w.n32 + ((opcode >> 20) & 1 ? 3 : 2));
    }
  } else if (isBlockTransfer(k)) {
    // Without r15 in the list or as the base; the list not empty.
    const uint32_t list = opcode & 0xFFFF;
    if (rn != 15 && list != 0 && !(list & 0x8000)) {
      label = k;
      d.imm = list;
      d.rs = uint8_t(__builtin_popcount(list));
      d.cycles = uint8_t(w.n32 + ((opcode >> 20) & 1 ? 2 : 1));
    }
  }
  d.label = d.cond != 0xE ? uint16_t(label + K_CONDITIONAL) : label;
  *e = d;
}

// The stretch of code memory a run of the decoded loop stays in: one mirror of a RAM, or one
// cartridge page. base[i] is the record of the word at start + 4 i, host + 4 i its bytes.
struct CodeSpan {
  int cls;
  uint32_t start;
  uint32_t bytes;
  ArmEntry* base;
  const uint8_t* host;
  uint32_t runnable;  // records from base[runnable] on lie in a memory's last two words
  uint8_t* map;       // code map of the memory (RAM but BIOS), marked as records are decoded
  CodeWaits waits;
  // The host bytes and the address of the record at e: (e as a number) / 4 plus these (the
  // records are 16 bytes per word of 4 and aligned to 4).
  uintptr_t hostDelta;
  uint32_t pcDelta;
};
static_assert(sizeof(ArmEntry) == 16 && alignof(ArmEntry) % 4 == 0);

CodeWaits waitsOf(const GBASystem* gba, uint32_t region) {
  return {gba->waitS16[region & 15], gba->waitN32[region & 15], gba->waitS32[region & 15]};
}

// The span of the ARM instruction at pc, or CODE_NONE where the reference loop runs it (I/O,
// palette and object RAM, backup memory, unmapped space, the last two words of a memory).
CodeSpan spanFind(GBASystem* gba, uint32_t pc) {
  CodeSpan span{};
  GBADecodedCode* code = gba->decodedCode;
  if (code == nullptr || (pc & 3) != 0) return span;
  const uint32_t region = pc >> 24;
  uint32_t size;
  ArmEntry* entries;
  uint8_t* map;
  switch (region) {
    case 0x00:
      if (pc >= BIOS_SIZE - 8) return span;
      span.cls = CODE_RAM;
      span.start = 0;
      span.bytes = BIOS_SIZE;
      span.base = code->bios;
      span.runnable = BIOS_SIZE / 4 - 2;
      span.host = gba->bios;
      span.map = nullptr;
      span.waits = waitsOf(gba, 0);
      code->biosDecoded = 1;
      return span;
    case 0x02:
      size = WORK_RAM_SIZE;
      entries = code->work;
      map = gba->codeMapWork;
      break;
    case 0x03:
      size = INTERNAL_RAM_SIZE;
      entries = code->internal;
      map = gba->codeMapInternal;
      break;
    case 0x06:
      size = VIDEO_RAM_SIZE;
      entries = code->video;
      map = gba->codeMapVideo;
      break;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0C: {
      const uint32_t offset = pc & (ROM_SIZE - 1);
      if (offset >= ROM_SIZE - 8) return span;
      span.cls = CODE_ROM;
      span.start = pc & ~(ROM_CODE_PAGE_BYTES - 1);
      span.bytes = ROM_CODE_PAGE_BYTES;
      span.base = romCodePage(gba, offset, K_END);
      span.runnable =
          (offset >> 12) == ROM_CODE_PAGES - 1 ? ROM_CODE_PAGE_ENTRIES - 2 : ROM_CODE_PAGE_ENTRIES;
      span.host = gba->rom + (offset & ~(ROM_CODE_PAGE_BYTES - 1));
      span.waits = waitsOf(gba, region);
      return span;
    }
    default:
      return span;
  }
  const uint32_t offset = pc & (size - 1);
  if (offset >= size - 8) return span;
  span.cls = CODE_RAM;
  span.start = pc & ~(size - 1);
  span.bytes = size;
  span.base = entries;
  span.runnable = size / 4 - 2;
  span.host = gba->fetchMap[region].base;
  span.map = map;
  span.waits = waitsOf(gba, region);
  return span;
}

CodeSpan spanAt(GBASystem* gba, uint32_t pc) {
  CodeSpan span = spanFind(gba, pc);
  const uintptr_t quarter = uintptr_t(span.base) >> 2;
  span.hostDelta = uintptr_t(span.host) - quarter;
  span.pcDelta = span.start - uint32_t(quarter);
  return span;
}

// The condition from the flag bytes: EQ, NE (the loops' counted branches) and CS, CC (their
// bounds checks) by one flag; the others from the four bytes loaded one by one: the flags were
// just stored byte by byte, and one wide load over them would wait for the stores to retire.
// AL passes by its mask.
CPU_INLINE bool conditionPasses(const GBASystem* gba, uint32_t cond) {
  if (cond <= 1) return gba->flagZ ^ cond;
  if (cond <= 3) return gba->flagC ^ (cond & 1);
  const uint32_t nzcv = (uint32_t(gba->flagN) << 3) | (uint32_t(gba->flagZ) << 2) |
                        (uint32_t(gba->flagC) << 1) | gba->flagV;
  return (cpu::conditionMasks.mask[cond] >> nzcv) & 1;
}

// The prefetch state of a run: the buffer count and whether it fills during this instruction.
struct Prefetch {
  int32_t count;
  uint8_t active;
};

CPU_INLINE void consumeOne(Prefetch& pf) {
  pf.count = ((pf.count & 0xFF) >> 1) | (pf.count & ~0xFF);
}
CPU_INLINE void consumeTwo(Prefetch& pf) {
  pf.count = ((pf.count & 0xFF) >> 2) | (pf.count & ~0xFF);
}

// The code-fetch rules of codeCyclesS32 / codeCyclesN32 on the run's locals: fixed in RAM, the
// prefetch buffer's in the cartridge.
template <int Cls>
CPU_INLINE int codeS32(Prefetch& pf, const CodeWaits& w) {
  if constexpr (Cls == CODE_RAM) {
    (void)pf;
    return w.s32;
  } else {
    if (pf.count & 1) {
      if (pf.count & 2) {
        consumeTwo(pf);
        return 0;
      }
      consumeOne(pf);
      return w.s16;
    }
    if (pf.count >= 0x100) {
      pf.count = 0;
      return w.n32;
    }
    return w.s32;
  }
}

template <int Cls>
CPU_INLINE int codeN32(Prefetch& pf, const CodeWaits& w) {
  if constexpr (Cls == CODE_RAM) {
    pf.count = 0;
    return w.n32;
  } else {
    if (pf.count & 1) {
      if (pf.count & 2) {
        consumeTwo(pf);
        return 0;
      }
      consumeOne(pf);
      return w.s16 - 1;
    }
    pf.count = 0;
    return w.n32;
  }
}

// dataCycles of the bus on the run's locals.
CPU_INLINE int dataCycles(Prefetch& pf, uint32_t address, int wait) {
  const uint32_t region = (address >> 24) & 15;
  if (region - 2 > 5) {
    pf.count = 0;
    pf.active = 0;
  } else if (pf.active) {
    const unsigned shift = wait == 0 ? 1 : unsigned(wait);
    pf.count = int32_t(((uint32_t(pf.count) + 1) << shift) - 1);
  }
  return wait;
}

// Data processing with an immediate or shifted operand, no r15: the effect of
// cpu::armDataProcessing<Op, S, Form>.
template <int Op, bool S, int Form>
CPU_INLINE void dataProcessing(GBASystem* gba, uint32_t* r, const ArmEntry* e) {
  using namespace cpu;
  constexpr bool wantCarry = S && aluIsLogical(Op);
  uint8_t carry = gba->flagC;
  uint32_t op2;
  if constexpr (Form == OPERAND_IMMEDIATE) {
    op2 = e->imm;
    if constexpr (wantCarry) {
      if (e->rs) carry = uint8_t(op2 >> 31);
    }
  } else if constexpr (Form >= OPERAND_LSL_REG) {
    const uint32_t rm = r[e->rm];
    const uint32_t amount = r[e->rs] & 0xFF;
    if constexpr (wantCarry)
      op2 = shiftByRegister<Form - OPERAND_LSL_REG>(rm, amount, &carry);
    else
      op2 = shiftByRegisterValue<Form - OPERAND_LSL_REG>(rm, amount);
  } else {
    const uint32_t rm = r[e->rm];
    const uint32_t amount = e->rs;
    if constexpr (wantCarry)
      op2 = shiftByImmediate<Form - OPERAND_LSL_IMM>(rm, amount, &carry, gba->flagC);
    else if constexpr (Form == OPERAND_LSR_IMM)
      op2 = uint32_t(uint64_t(rm) >> amount);  // 1-32, from the record
    else if constexpr (Form == OPERAND_ASR_IMM)
      op2 = uint32_t(int64_t(int32_t(rm)) >> amount);
    else
      op2 = shiftByImmediateValue<Form - OPERAND_LSL_IMM>(rm, amount, gba->flagC);
  }
  uint32_t rn = 0;
  if constexpr (aluUsesRn(Op)) rn = r[e->rn];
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
  if constexpr (!aluIsCompare(Op)) r[e->rd] = result;
}

// MUL, MLA and the long multiplies, no r15: cpu::armMultiply<Kind, S>. Returns the cycles but
// the code fetch.
template <int Kind, bool S>
CPU_INLINE int multiply(GBASystem* gba, uint32_t* r, const ArmEntry* e, Prefetch& pf) {
  using namespace cpu;
  const uint32_t rm = r[e->rm];
  const uint32_t rs = r[e->rs];
  const int cycles = multiplyCycles(rs);
  if constexpr (Kind == MULTIPLY_MUL || Kind == MULTIPLY_MLA) {
    uint32_t result = rm * rs;
    if constexpr (Kind == MULTIPLY_MLA) result += r[e->rd];
    r[e->rn] = result;
    if constexpr (S) setNZ(gba, result);
  } else {
    // RdLo in the rd field, RdHi in rn; RdHi is written last.
    const uint64_t result = longProduct<Kind>(rm, rs, r[e->rn], r[e->rd]);
    r[e->rd] = uint32_t(result);
    r[e->rn] = uint32_t(result >> 32);
    if constexpr (S) {
      gba->flagN = uint8_t(result >> 63);
      gba->flagZ = uint8_t(result == 0);
    }
  }
  if (pf.count == 0) pf.count = (1 << cycles) - 1;
  return cycles;
}

// Where a transfer goes: its address, the moved base, and the registers (read from the record
// before any store, which may drop the record).
struct Transfer {
  uint32_t address;
  uint32_t moved;
  uint32_t rn;
  uint32_t rd;
};

template <bool P, bool U>
CPU_INLINE Transfer transferAt(const uint32_t* r, const ArmEntry* e, uint32_t offset) {
  const uint32_t rn = e->rn;
  const uint32_t base = r[rn];
  const uint32_t moved = U ? base + offset : base - offset;
  return {P ? moved : base, moved, rn, e->rd};
}

// The hot state of a run, and what it writes back before a call out.
struct Run {
  GBASystem* gba;
  uint32_t* r;
  CodeSpan span;
  ArmEntry* e;
  int32_t limit;       // nextEventAt as last read
  Prefetch pf;         // active: of the transfer running
  uint8_t prefetchOn;  // prefetchEnabled, which only a call out can change

  // `left`: the cycles to the next event less one, limit - 1 less the cycles since the last
  // one, so that the event test is the sign of the subtraction (a local of the loop of its own,
  // so that it stays in a register).
  int32_t cyc(int32_t left) const { return limit - 1 - left; }

  uint32_t pc() const { return uint32_t(uintptr_t(e) >> 2) + span.pcDelta; }
  const uint8_t* host() const {
    return reinterpret_cast<const uint8_t*>((uintptr_t(e) >> 2) + span.hostDelta);
  }

  // The state as the reference loop has it while the instruction at pc() runs.
  CPU_INLINE void writeBack(int32_t left) {
    const uint32_t at = pc();
    gba->cyclesSinceEvent = cyc(left);
    gba->nextPc = at + 4;
    r[REG_PC] = at + 8;
    gba->prefetchCount = pf.count;
    gba->prefetchActive = pf.active;
  }
  // After a call out that may have changed the devices, the wait states or the prefetch state.
  CPU_INLINE void reload(int32_t& left) {
    limit = gba->nextEventAt;
    left = limit - 1 - gba->cyclesSinceEvent;
    pf.count = gba->prefetchCount;
    pf.active = gba->prefetchActive;
    prefetchOn = gba->prefetchEnabled;
    if (span.cls == CODE_ROM) span.waits = waitsOf(gba, span.start >> 24);
  }
};

// The data term of an inline access (work or internal RAM, or the cartridge) after the code
// fetch: dataCycles with the region known to be one of those. `active`: the prefetch buffer
// fills during this transfer (its count was zero at the start).
CPU_INLINE int inlineDataCycles(Prefetch& pf, bool ram, bool active, int wait) {
  pf.active = ram && active;
  if (!ram) {
    pf.count = 0;
  } else if (active) {
    const unsigned shift = wait == 0 ? 1 : unsigned(wait);
    pf.count = int32_t(((uint32_t(pf.count) + 1) << shift) - 1);
  }
  return wait;
}

// Where an inline transfer's data lies: work or internal RAM, or for loads where `cartridge` the
// cartridge's data regions. Only stores (`Store`) get `map`, the code-map byte of their block.
struct InlineHost {
  uint8_t* data;
  bool ram;
  const uint8_t* map;
};

// False where the handler runs the transfer.
template <bool Store>
CPU_INLINE bool inlineHost(GBASystem* gba, uint32_t aligned, bool cartridge, InlineHost& h) {
  // Each RAM tested by its own region number, so that both keep their sizes as constants.
  const auto inRam = [&](uint8_t * memory, uint32_t size, const uint8_t* map)
      __attribute__((always_inline)) {
    const uint32_t offset = aligned & (size - 1);
    h.data = memory + offset;
    h.ram = true;
    if constexpr (Store) h.map = map + (offset >> 8);
    return true;
  };
  const uint32_t region = aligned >> 24;
  if (region == 0x03) return inRam(gba->internalRam, INTERNAL_RAM_SIZE, gba->codeMapInternal);
  if (region == 0x02) return inRam(gba->workRam, WORK_RAM_SIZE, gba->codeMapWork);
  if (Store || !cartridge || region - 8u >= 5u) return false;
  h.data = gba->rom + (aligned & (ROM_SIZE - 1));
  h.ram = false;
  return true;
}

// The cycles of an inline single or halfword transfer: the code fetch (fixed in RAM code), then
// the data access with its wait `wait`, the prefetch buffer filling when its count was zero.
template <int Cls, bool Load>
CPU_INLINE int inlineTransferCycles(Run& run, bool ram, int wait) {
  const bool active = run.pf.count == 0 && run.prefetchOn;
  int c;
  if constexpr (Cls == CODE_RAM) {
    run.pf.count = 0;
    c = run.e->cycles;
  } else {
    c = codeN32<Cls>(run.pf, run.span.waits) + (Load ? 3 : 2);
  }
  return c + inlineDataCycles(run.pf, ram, active, wait);
}

// Words of the emulated memories, which are little-endian like the host where the host is.
CPU_INLINE void storeWord(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  __builtin_memcpy(p, &v, 4);
#else
  storeLE32(p, v);
#endif
}
CPU_INLINE uint32_t loadWord(const uint8_t* p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
#else
  return loadLE32(p);
#endif
}

template <int Size>
CPU_INLINE void storeBytes(uint8_t* p, uint32_t value) {
  if constexpr (Size == 1)
    *p = uint8_t(value);
  else if constexpr (Size == 2)
    storeLE16(p, uint16_t(value));
  else
    storeWord(p, value);
}

// A store the decoded loop runs inline, to work or internal RAM, whose block holds decoded code:
// first the fetched opcodes (the two words after this instruction, when the code runs from RAM;
// their blocks are marked too), then the decoded records; then the store itself.
template <int Cls, int Size>
[[gnu::noinline, gnu::cold]] void storeOverCode(GBASystem* gba, uint8_t* p, const uint8_t* host,
                                                uint32_t pc, uint32_t value) {
  if constexpr (Cls == CODE_RAM) {
    if (uintptr_t(p) - uintptr_t(host) < 12) {
      gba->nextPc = pc + 4;
      gba->windowHost = host + 4;
      codeWindowWritten(gba);
    }
  }
  decodedCodeStored(gba, p, Size);
  storeBytes<Size>(p, value);
}

// The decoded loop reached the event and left as it would for it (run.e next, pipeline[]
// materialised): the execution loop processes it here. True when the run can go on at nextPc
// as a new run would start there: the CPU runs on (cpuEventInLoop), the fetched opcodes still
// match memory (`host` holds the one at nextPc) and no idle loop is resumed instead.
[[gnu::noinline]] bool armEventInLoop(GBASystem* gba, const uint8_t* host) {
  return cpuEventInLoop(gba) && gba->armState && gba->pipeline[0] == loadLE32(host) &&
         gba->pipeline[1] == loadLE32(host + 4) && !idleLoopResume(gba);
}

// Runs from `span` until the budget is spent, the state changes, the code class is left or the
// fetched opcodes no longer match memory. Leaves with the machine as the reference loop would.
// A short backward branch the run left at, its loop's head next: for the idle-loop probe.
struct IdleCandidate {
  ArmEntry* branch;
  uint32_t at;
};

template <int Cls>
[[gnu::hot, gnu::optimize("no-gcse", "no-tree-slp-vectorize")]] IdleCandidate armRunDecoded(
    GBASystem* gba, const CodeSpan& first) {
  Run run{gba,
          gba->cpuRegs,
          first,
          nullptr,
          gba->nextEventAt,
          {gba->prefetchCount, gba->prefetchActive},
          gba->prefetchEnabled};
  uint32_t* const r = run.r;
  int32_t left = gba->nextEventAt - 1 - gba->cyclesSinceEvent;
  run.e = run.span.base + (gba->nextPc - run.span.start) / 4;
  // What the instruction that ran last leaves in insnCycles and prefetchActive; set only on the
  // way out, so that neither lives across instructions.
  int cycles = 0;
  uint8_t exitActive = 0;
  bool keepPipeline = false;  // pipeline[] already holds the right opcodes on leaving
  IdleCandidate candidate{};

#if ARM_THREADED
#define ARM_LABEL_ADDRESS_DP(o, s, f) &&L_DP_##o##_##s##_##f,
#define ARM_LABEL_ADDRESS_ST(p, u, b, w, l) &&L_ST_##p##u##b##w##l,
#define ARM_LABEL_ADDRESS_HT(p, u, i, w, l, k) &&L_HT_##p##u##i##w##l##k,
#define ARM_LABEL_ADDRESS_MUL(k, s) &&L_MUL_##k##s,
#define ARM_LABEL_ADDRESS_SR(p, u, b, w, l) &&L_SR_##p##u##b##w##l,
#define ARM_LABEL_ADDRESS_BLK(p, u, w, l) &&L_BLK_##p##u##w##l,
#define ARM_LABEL_CONDITIONAL(...) &&conditional,
// The forms before the generated ones, in the order of ArmForm.
#define ARM_SPECIAL_LIST(M) \
  M(UNDECODED) M(END) M(REFERENCE) M(GENERIC) M(B) M(BL) M(LITERAL) M(B_LOOP) M(B_IN) M(BL_IN)
#define ARM_LABEL_ADDRESS_SPECIAL(name) &&L_##name,
#define ARM_ALL_FORMS(S, DP, ST, HT, MUL, SR, BLK)                                  \
  ARM_SPECIAL_LIST(S)                                                               \
  ARM_DP_LIST(DP) ARM_ST_LIST(ST) ARM_HT_LIST(HT) ARM_MUL_LIST(MUL) ARM_ST_LIST(SR) \
      ARM_BLK_LIST(BLK)
#define ARM_PLAIN_LABELS                                                               \
  ARM_ALL_FORMS(ARM_LABEL_ADDRESS_SPECIAL, ARM_LABEL_ADDRESS_DP, ARM_LABEL_ADDRESS_ST, \
                ARM_LABEL_ADDRESS_HT, ARM_LABEL_ADDRESS_MUL, ARM_LABEL_ADDRESS_SR,     \
                ARM_LABEL_ADDRESS_BLK)
  // By record label: the conditional records through the condition test.
  static const void* const labels[] = {ARM_PLAIN_LABELS ARM_ALL_FORMS(
      ARM_LABEL_CONDITIONAL, ARM_LABEL_CONDITIONAL, ARM_LABEL_CONDITIONAL, ARM_LABEL_CONDITIONAL,
      ARM_LABEL_CONDITIONAL, ARM_LABEL_CONDITIONAL, ARM_LABEL_CONDITIONAL)};
  // By record label: the form itself, once the condition passed.
  static const void* const plainLabels[] = {ARM_PLAIN_LABELS ARM_PLAIN_LABELS};
  static_assert(sizeof labels / sizeof labels[0] == 2 * K_COUNT, "a label for every record");
  static_assert(sizeof plainLabels == sizeof labels, "a form for every record");
#undef ARM_PLAIN_LABELS
#undef ARM_ALL_FORMS
#undef ARM_SPECIAL_LIST
#define FORM(name) L_##name:
#define JUMP_TO_FORM() goto* labels[run.e->label]
#define JUMP_TO_PLAIN_FORM() goto* plainLabels[run.e->label]
#else
  uint32_t form;
#define FORM(name) case K_##name:
#define JUMP_TO_FORM() goto dispatch
#define JUMP_TO_PLAIN_FORM()             \
  do {                                   \
    form = run.e->label - K_CONDITIONAL; \
    goto dispatchForm;                   \
  } while (0)
#endif

// The start of every instruction. AL records go straight to their form; the others, and in the
// cartridge those where the burst restarts, through the condition test (`conditional`). The
// rest of the reference step's prefetch bookkeeping (the count capped, no fill yet) is done
// where it can matter: the count is capped after the transfers, which alone can grow it, and
// the transfers set whether the buffer fills.
#define NEXT_INSTRUCTION()                                    \
  do {                                                        \
    if constexpr (Cls == CODE_ROM) {                          \
      if (run.e->opcode != loadLE32(run.host())) [[unlikely]] \
        goto stale;                                           \
    }                                                         \
    JUMP_TO_FORM();                                           \
  } while (0)

// (RAM code ends every transfer with a count below 4, its code fetch clearing it.)
#define CAP_PREFETCH_COUNT()                            \
  do {                                                  \
    if (Cls == CODE_ROM && (run.pf.count & 0xFFFFFE00)) \
      run.pf.count = 0x100 | (run.pf.count & 0xFF);     \
  } while (0)

// The end of an instruction that stays in the span and transfers nothing: its cycles, the event
// test, the next record.
#define FINISH(expr)    \
  do {                  \
    cycles = (expr);    \
    ++run.e;            \
    left -= cycles;     \
    if (left < 0) {     \
      exitActive = 0;   \
      goto leave;       \
    }                   \
    NEXT_INSTRUCTION(); \
  } while (0)

// The end of a load from work or internal RAM.
#define FINISH_LOAD(expr)         \
  do {                            \
    cycles = (expr);              \
    ++run.e;                      \
    left -= cycles;               \
    if (left < 0) {               \
      exitActive = run.pf.active; \
      goto leave;                 \
    }                             \
    CAP_PREFETCH_COUNT();         \
    NEXT_INSTRUCTION();           \
  } while (0)

// The end of a store or of an access outside work and internal RAM: a store may have hit the
// fetched opcodes, a device may have halted the CPU or moved the next event.
#define FINISH_ACCESS(expr)                                                      \
  do {                                                                           \
    cycles = (expr);                                                             \
    ++run.e;                                                                     \
    left -= cycles;                                                              \
    exitActive = run.pf.active;                                                  \
    if (gba->pipelineCaptured) goto leaveCaptured;                               \
    if (slow) {                                                                  \
      if (gba->halted || gba->biosCallCycles != 0 || !gba->armState) goto leave; \
    }                                                                            \
    if (left < 0) goto leave;                                                    \
    CAP_PREFETCH_COUNT();                                                        \
    NEXT_INSTRUCTION();                                                          \
  } while (0)

resume:
  CAP_PREFETCH_COUNT();
  NEXT_INSTRUCTION();

#if !ARM_THREADED
dispatch:
  form = run.e->label;
dispatchForm:
  switch (form) {
#endif

    // Not AL, or the cartridge burst restarts here.
  conditional : {
    uint32_t cond = run.e->cond;
    if constexpr (Cls == CODE_ROM) {
      if (cond & 0x10) run.pf.count = 0x100;
      cond &= 0xF;
    }
    if (!conditionPasses(gba, cond)) goto conditionFailed;
    JUMP_TO_PLAIN_FORM();
  }

    // The host changed cartridge code between runs (tests place code there directly): the record
    // is decoded again. Nothing of the instruction's bookkeeping has run yet.
  stale:
    __attribute__((unused));
    if (run.e->label != K_END) *run.e = ArmEntry{};
    JUMP_TO_FORM();

    FORM(UNDECODED) {
      const uint32_t index = uint32_t(run.e - run.span.base);
      // The map covers the two words after the instruction too: a store to them (the fetched
      // opcodes) then takes the slow path, where the window is checked.
      if (run.span.map != nullptr) {
        run.span.map[(index * 4) >> 8] = 1;
        if (index + 2 < run.span.bytes / 4) run.span.map[((index + 2) * 4) >> 8] = 1;
      }
      if (index >= run.span.runnable) {
        *run.e = ArmEntry{};
        run.e->label = K_REFERENCE;
        goto leaveBefore;
      }
      decodeEntry(run.e, loadLE32(run.host()), run.pc(), index, run.span.bytes / 4, Cls,
                  run.span.waits);
      // The prefetch bookkeeping is done but for the burst restart and the condition.
      JUMP_TO_FORM();
    }

    FORM(END) {
      // The next cartridge page.
      const uint32_t pc = run.span.start + run.span.bytes;
      const CodeSpan next = spanAt(gba, pc);
      if (next.cls != Cls) goto leaveBefore;
      run.span = next;
      run.e = next.base + (pc - next.start) / 4;
      NEXT_INSTRUCTION();
    }

    FORM(REFERENCE) { goto leaveBefore; }

// The cycles of B (BL: `link`) from the record: fixed in RAM code, the prefetch buffer's in the
// cartridge; the buffer is empty after the jump.
#define BRANCH_CYCLES(e, link)                        \
  do {                                                \
    if constexpr (Cls == CODE_RAM) {                  \
      cycles = (e)->cycles;                           \
    } else if (link) {                                \
      cycles = codeS32<Cls>(run.pf, run.span.waits);  \
      cycles += codeS32<Cls>(run.pf, run.span.waits); \
      cycles += codeN32<Cls>(run.pf, run.span.waits); \
      cycles += 3;                                    \
    } else {                                          \
      cycles = codeS32<Cls>(run.pf, run.span.waits);  \
      cycles += codeN32<Cls>(run.pf, run.span.waits); \
      cycles += codeS32<Cls>(run.pf, run.span.waits); \
      cycles += 3;                                    \
    }                                                 \
    run.pf.count = 0;                                 \
  } while (0)

    FORM(B_LOOP) {
      // A branch within the span back to a loop's head, which the idle-loop probe may look at
      // (until it finds the loop never idle: the record is then a B_IN).
      ArmEntry* const e = run.e;
      BRANCH_CYCLES(e, false);
      run.e = e + int32_t(e->imm);
      left -= cycles;
      if (left < 0) {
        exitActive = 0;
        goto leave;
      }
      const uint32_t head = run.pc();
      if (idleLoopWorthProbing(gba, head)) {
        candidate = {e, head - e->imm * 4};
        exitActive = 0;
        goto leave;
      }
      NEXT_INSTRUCTION();
    }

    // Within the span (decided at decode time).
#define BRANCH_IN(link)                 \
  {                                     \
    ArmEntry* const e = run.e;          \
    if (link) r[REG_LR] = run.pc() + 4; \
    BRANCH_CYCLES(e, link);             \
    run.e = e + int32_t(e->imm);        \
    left -= cycles;                     \
    if (left < 0) {                     \
      exitActive = 0;                   \
      goto leave;                       \
    }                                   \
    NEXT_INSTRUCTION();                 \
  }
    FORM(B_IN)
    BRANCH_IN(false)
    FORM(BL_IN)
    BRANCH_IN(true)

    FORM(B) FORM(BL) {
      // Out of the span: another cartridge page, with its own records and its region's wait
      // states for the fetches; elsewhere through the handler.
      if constexpr (Cls != CODE_ROM) goto generic;
      ArmEntry* const e = run.e;
      const bool link = e->label == K_BL || e->label == K_BL + K_CONDITIONAL;
      const uint32_t target = run.pc() + e->imm * 4;
      const CodeSpan next = spanAt(gba, target);
      if (next.cls != Cls) goto generic;
      if (link) r[REG_LR] = run.pc() + 4;
      run.span = next;
      BRANCH_CYCLES(e, link);
      run.e = run.span.base + (target - next.start) / 4;
      left -= cycles;
      if (left < 0) {
        exitActive = 0;
        goto leave;
      }
      NEXT_INSTRUCTION();
    }

    FORM(LITERAL) {
      const uint32_t address = run.pc() + run.e->imm;
      InlineHost h;
      if (!inlineHost<false>(gba, address & ~3u, true, h)) goto generic;
      const int c = inlineTransferCycles<Cls, true>(run, h.ram, gba->waitN32[address >> 24]);
      r[run.e->rd] = cpu::ror32(loadLE32(h.data), 8 * (address & 3));
      FINISH_LOAD(c);
    }

#define ARM_DP_FORM(o, s, f)                                                              \
  FORM(DP_##o##_##s##_##f) {                                                              \
    dataProcessing<o, bool(s), f>(gba, r, run.e);                                         \
    if constexpr (Cls == CODE_RAM)                                                        \
      FINISH(run.e->cycles);                                                              \
    else                                                                                  \
      FINISH((f >= cpu::OPERAND_LSL_REG ? 2 : 1) + codeS32<Cls>(run.pf, run.span.waits)); \
  }
    ARM_DP_LIST(ARM_DP_FORM)

#define ARM_MUL_FORM(k, s)                                            \
  FORM(MUL_##k##s) {                                                  \
    const int internal = multiply<k, bool(s)>(gba, r, run.e, run.pf); \
    if constexpr (Cls == CODE_RAM) {                                  \
      run.pf.count = 0;                                               \
      FINISH(internal + run.e->cycles);                               \
    } else {                                                          \
      FINISH(internal + codeN32<Cls>(run.pf, run.span.waits) + 1);    \
    }                                                                 \
  }
    ARM_MUL_LIST(ARM_MUL_FORM)

    // Single transfers with an immediate offset or a register offset shifted left:
    // cpu::armSingleTransfer<P, U, B, W, L, -1 / SHIFT_LSL>. Inline when the data is in work or
    // internal RAM (or, for loads, the cartridge); elsewhere the handler runs the instruction, so
    // that the inline path calls nothing but on a store over code. The cycles are counted before
    // the access: an inline access changes neither the wait states nor the prefetch state.
#define ARM_SINGLE_BODY(p, u, b, w, l, offset)                                                     \
  {                                                                                                \
    const Transfer t = transferAt<bool(p), bool(u)>(r, run.e, offset);                             \
    const uint32_t aligned = b ? t.address : t.address & ~3u;                                      \
    InlineHost h;                                                                                  \
    if (!inlineHost<!l>(gba, aligned, l, h)) goto generic;                                         \
    const uint32_t region = t.address >> 24;                                                       \
    const int c =                                                                                  \
        inlineTransferCycles<Cls, l>(run, h.ram, b ? gba->waitN16[region] : gba->waitN32[region]); \
    if constexpr (!l) {                                                                            \
      if constexpr (p && w) r[t.rn] = t.address;                                                   \
      const uint32_t value = r[t.rd];                                                              \
      if constexpr (!p) r[t.rn] = t.moved;                                                         \
      if (*h.map) [[unlikely]] {                                                                   \
        storeOverCode<Cls, b ? 1 : 4>(gba, h.data, run.host(), run.pc(), value);                   \
        const bool slow = false;                                                                   \
        FINISH_ACCESS(c);                                                                          \
      }                                                                                            \
      storeBytes<b ? 1 : 4>(h.data, value);                                                        \
      FINISH_LOAD(c);                                                                              \
    } else {                                                                                       \
      uint32_t value;                                                                              \
      if constexpr (b) {                                                                           \
        value = *h.data;                                                                           \
      } else {                                                                                     \
        value = cpu::ror32(loadLE32(h.data), 8 * (t.address & 3));                                 \
      }                                                                                            \
      /* the loaded value wins over the moved base */                                              \
      if constexpr (!p || w) r[t.rn] = t.moved;                                                    \
      r[t.rd] = value;                                                                             \
      FINISH_LOAD(c);                                                                              \
    }                                                                                              \
  }
#define ARM_ST_FORM(p, u, b, w, l) \
  FORM(ST_##p##u##b##w##l) ARM_SINGLE_BODY(p, u, b, w, l, run.e->imm)
    ARM_ST_LIST(ARM_ST_FORM)
#define ARM_SR_FORM(p, u, b, w, l) \
  FORM(SR_##p##u##b##w##l) ARM_SINGLE_BODY(p, u, b, w, l, r[run.e->rm] << run.e->rs)
    ARM_ST_LIST(ARM_SR_FORM)

    // Block transfers in work or internal RAM without r15 and without the user bank:
    // cpu::armBlockTransfer<P, U, false, W, L>. Elsewhere the handler runs them.
#define ARM_BLK_FORM(p, u, w, l)                                                     \
  FORM(BLK_##p##u##w##l) {                                                           \
    const ArmEntry* e = run.e;                                                       \
    const uint32_t rn = e->rn;                                                       \
    const uint32_t fullList = e->imm;                                                \
    const uint32_t n = e->rs;                                                        \
    const uint32_t base = r[rn];                                                     \
    const uint32_t bytes = n * 4;                                                    \
    uint32_t address;                                                                \
    uint32_t writeback;                                                              \
    if constexpr (u) {                                                               \
      address = p ? base + 4 : base;                                                 \
      writeback = base + bytes;                                                      \
    } else {                                                                         \
      address = p ? base - bytes : base - bytes + 4;                                 \
      writeback = base - bytes;                                                      \
    }                                                                                \
    address &= ~3u;                                                                  \
    const uint32_t region = address >> 24;                                           \
    uint8_t* memory;                                                                 \
    const uint8_t* map;                                                              \
    uint32_t offset;                                                                 \
    /* (a block that wraps to the mirror's start goes through the handler) */        \
    if (region == 0x03) {                                                            \
      offset = address & (INTERNAL_RAM_SIZE - 1);                                    \
      if (offset + bytes > INTERNAL_RAM_SIZE) goto generic;                          \
      memory = gba->internalRam;                                                     \
      map = gba->codeMapInternal;                                                    \
    } else if (region == 0x02) {                                                     \
      offset = address & (WORK_RAM_SIZE - 1);                                        \
      if (offset + bytes > WORK_RAM_SIZE) goto generic;                              \
      memory = gba->workRam;                                                         \
      map = gba->codeMapWork;                                                        \
    } else {                                                                         \
      goto generic;                                                                  \
    }                                                                                \
    const int firstWait = gba->waitN32[region];                                      \
    const int laterWait = gba->waitS32[region];                                      \
    /* dataCycles of every access, with the region known to be RAM */                \
    int c = firstWait + 1 + (int(n) - 1) * (laterWait + 1);                          \
    const bool active = run.pf.count == 0 && run.prefetchOn;                         \
    run.pf.active = active;                                                          \
    if (active) [[unlikely]] {                                                       \
      uint32_t count = uint32_t(run.pf.count);                                       \
      count = ((count + 1) << (firstWait == 0 ? 1 : firstWait)) - 1;                 \
      for (uint32_t k = 1; k < n; k++)                                               \
        count = ((count + 1) << (laterWait == 0 ? 1 : laterWait)) - 1;               \
      run.pf.count = int32_t(count);                                                 \
    }                                                                                \
    if constexpr (Cls == CODE_RAM) {                                                 \
      run.pf.count = 0;                                                              \
      c += e->cycles;                                                                \
    } else {                                                                         \
      c += codeN32<Cls>(run.pf, run.span.waits) + (l ? 2 : 1);                       \
    }                                                                                \
    uint32_t list = fullList;                                                        \
    uint8_t* at = memory + offset;                                                   \
    if constexpr (l) {                                                               \
      do {                                                                           \
        const uint32_t i = uint32_t(__builtin_ctz(list));                            \
        list &= list - 1;                                                            \
        r[i] = loadWord(at);                                                         \
        at += 4;                                                                     \
      } while (list);                                                                \
      if constexpr (w) {                                                             \
        if (!(fullList & (1u << rn))) r[rn] = writeback;                             \
      }                                                                              \
      FINISH_LOAD(c);                                                                \
    } else {                                                                         \
      if (map[offset >> 8] | map[(offset + bytes - 1) >> 8]) [[unlikely]] {          \
        /* over decoded code: through the bus, which checks the fetched opcodes */   \
        if constexpr (Cls == CODE_RAM) {                                             \
          gba->windowHost = run.host() + 4;                                          \
          gba->nextPc = run.pc() + 4;                                                \
        }                                                                            \
        bool first = true;                                                           \
        while (list) {                                                               \
          const uint32_t i = uint32_t(__builtin_ctz(list));                          \
          list &= list - 1;                                                          \
          write32(gba, address, r[i]);                                               \
          if (w && first) r[rn] = writeback;                                         \
          first = false;                                                             \
          address += 4;                                                              \
        }                                                                            \
        const bool slow = false;                                                     \
        FINISH_ACCESS(c);                                                            \
      }                                                                              \
      /* the base written back after the first register, which stores the old one */ \
      uint32_t i = uint32_t(__builtin_ctz(list));                                    \
      list &= list - 1;                                                              \
      storeWord(at, r[i]);                                                           \
      if constexpr (w) r[rn] = writeback;                                            \
      while (list) {                                                                 \
        at += 4;                                                                     \
        i = uint32_t(__builtin_ctz(list));                                           \
        list &= list - 1;                                                            \
        storeWord(at, r[i]);                                                         \
      }                                                                              \
      FINISH_LOAD(c);                                                                \
    }                                                                                \
  }
    ARM_BLK_LIST(ARM_BLK_FORM)

    // Halfword and signed transfers: cpu::armHalfwordTransfer<P, U, I, W, L, Kind>. Inline in
    // work and internal RAM, and loads from the cartridge too but for halfwords of its port at
    // 0x080000C4-0x080000C9, which the bus reads as 0.
#define ARM_HT_FORM(p, u, i, w, l, k)                                                             \
  FORM(HT_##p##u##i##w##l##k) {                                                                   \
    const Transfer t = transferAt<bool(p), bool(u)>(r, run.e, i ? run.e->imm : r[run.e->rm]);     \
    constexpr bool byte = l && k == cpu::HALF_SIGNED_BYTE;                                        \
    const uint32_t aligned = byte ? t.address : t.address & ~1u;                                  \
    InlineHost h;                                                                                 \
    if (!inlineHost<!l>(gba, aligned, l && (byte || !inCartridgePort(aligned)), h)) goto generic; \
    const int c = inlineTransferCycles<Cls, l>(run, h.ram, gba->waitN16[t.address >> 24]);        \
    if constexpr (!l) {                                                                           \
      if constexpr (p && w) r[t.rn] = t.address;                                                  \
      const uint32_t value = r[t.rd];                                                             \
      if constexpr (!p) r[t.rn] = t.moved;                                                        \
      if (*h.map) [[unlikely]] {                                                                  \
        storeOverCode<Cls, 2>(gba, h.data, run.host(), run.pc(), value);                          \
        const bool slow = false;                                                                  \
        FINISH_ACCESS(c);                                                                         \
      }                                                                                           \
      storeBytes<2>(h.data, value);                                                               \
      FINISH_LOAD(c);                                                                             \
    } else {                                                                                      \
      uint32_t value;                                                                             \
      if constexpr (byte) {                                                                       \
        value = uint32_t(int32_t(int8_t(*h.data)));                                               \
      } else {                                                                                    \
        const uint32_t half = loadLE16(h.data);                                                   \
        const bool odd = t.address & 1;                                                           \
        if constexpr (k == cpu::HALF_UNSIGNED)                                                    \
          value = odd ? (half >> 8) | (half << 24) : half;                                        \
        else /* an odd address reads the byte there, sign-extended */                             \
          value = odd ? uint32_t(int32_t(int8_t(uint8_t(half >> 8))))                             \
                      : uint32_t(int32_t(int16_t(uint16_t(half))));                               \
      }                                                                                           \
      /* the loaded value wins over the moved base */                                             \
      if constexpr (!p || w) r[t.rn] = t.moved;                                                   \
      r[t.rd] = value;                                                                            \
      FINISH_LOAD(c);                                                                             \
    }                                                                                             \
  }
    ARM_HT_LIST(ARM_HT_FORM)

    FORM(GENERIC) { goto generic; }

#if !ARM_THREADED
    default:
      if (form >= K_CONDITIONAL) goto conditional;
      goto generic;
  }
#endif

generic : {
  // Any other form through its handler, with the machine's state as the reference loop
  // keeps it.
  const uint32_t pc = run.pc();
  const uint32_t opcode = run.e->opcode;
  run.pf.active = 0;
  run.writeBack(left);
  gba->pipeline[0] = fetch32(gba, pc + 4);
  gba->pipeline[1] = fetch32(gba, pc + 8);
  gba->insnCycles = 0;
  if (Cls == CODE_RAM) gba->windowHost = run.host() + 4;
  armHandlers[armHandlerIndex(opcode)](gba, opcode);
  gba->windowHost = nullptr;
  cycles = gba->insnCycles;
  if (cycles == 0) cycles = 1 + codeCyclesS32(gba, pc);
  run.reload(left);
  left -= cycles;
  exitActive = run.pf.active;
  keepPipeline = true;
  const uint32_t next = gba->nextPc;
  if (gba->pipelineCaptured || !gba->armState || gba->halted || gba->biosCallCycles != 0 ||
      r[REG_PC] != next + 4 || (next & 3) != 0)
    goto leaveKept;
  if (left < 0) goto leaveKept;
  if (next - run.span.start >= run.span.bytes) {
    const CodeSpan span = spanAt(gba, next);
    if (span.cls != Cls) goto leaveKept;
    run.span = span;
  }
  run.e = run.span.base + (next - run.span.start) / 4;
  keepPipeline = false;
  CAP_PREFETCH_COUNT();
  NEXT_INSTRUCTION();
}

conditionFailed:
  FINISH(1 + codeS32<Cls>(run.pf, run.span.waits));

leaveBefore : {
  // Before the instruction at run.e: the reference step that runs it next sets what the last
  // instruction left.
  const uint32_t pc = run.pc();
  gba->nextPc = pc;
  r[REG_PC] = pc + 4;
  goto leaveCommon;
}
leaveCaptured:
  // A store hit the fetched opcodes: pipeline[] holds their old values for the reference loop.
  keepPipeline = true;
leave : {
  // run.e is the next instruction; nothing of it has run.
  const uint32_t pc = run.pc();
  gba->nextPc = pc;
  r[REG_PC] = pc + 4;
}
leaveKept:
  gba->insnCycles = cycles;
  gba->prefetchActive = exitActive;
leaveCommon:
  gba->cyclesSinceEvent = run.cyc(left);
  gba->prefetchCount = run.pf.count;
  if (!keepPipeline) {
    gba->pipeline[0] = fetch32(gba, gba->nextPc);
    gba->pipeline[1] = fetch32(gba, gba->nextPc + 4);
  }
  gba->pipelineCaptured = 0;
  gba->windowHost = nullptr;
  if (left < 0 && !keepPipeline && armEventInLoop(gba, run.host())) {
    // The event is processed; the run goes on as a new one from here would.
    run.reload(left);
    cycles = 0;
    exitActive = 0;
    goto resume;
  }

#undef FORM
#undef JUMP_TO_FORM
#undef NEXT_INSTRUCTION
#undef FINISH
#undef FINISH_ACCESS
#undef FINISH_LOAD
#undef CAP_PREFETCH_COUNT
#undef JUMP_TO_PLAIN_FORM
#undef BRANCH_CYCLES
#undef BRANCH_IN
  return candidate;
}

// The decoded loop may take over when the fetched opcodes are what memory holds.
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
  // The execution loop tried the idle trace before the call; a resumed trace ends at the event.
  do {
    const CodeSpan span = armPipelineCurrent(gba) ? spanAt(gba, gba->nextPc) : CodeSpan{};
    IdleCandidate loop{};
    if (span.cls == CODE_RAM)
      loop = armRunDecoded<CODE_RAM>(gba, span);
    else if (span.cls == CODE_ROM)
      loop = armRunDecoded<CODE_ROM>(gba, span);
    else
      armStepReference(gba);
    // The probe stores nothing, so the branch's record is still there.
    if (loop.branch != nullptr && armLoopGoesOn(gba) &&
        idleLoopProbe(gba, loop.at) == IDLE_PROBE_NEVER)
      loop.branch->label = uint16_t(loop.branch->label - K_B_LOOP + K_B_IN);
  } while (armLoopGoesOn(gba) && !idleLoopResume(gba));
}
