// The THUMB instruction loops. The fast loop runs straight from memory: the opcode at the program
// counter is read where it lies, its form comes from a table fixed at compile time, and the
// frequent forms run inline with the opcode's host address (standing for the program counter),
// the cycle count and the prefetch state in locals. The code-fetch rules are the bus's,
// evaluated on those locals with the wait states of the page the code runs in. The reference loop
// moves the two-opcode pipeline as the hardware does; it runs whenever the fetched opcodes no
// longer match memory (a store just ahead of the program counter) and in comparison tests.
#include <algorithm>

#include "cpu/decoded_code.h"
#include "cpu/thumb_handlers.h"

// --- the reference loop ---

[[gnu::flatten]] void thumbStepReference(GBASystem* gba) {
  uint32_t* r = gba->cpuRegs;
  const uint32_t opcode = gba->pipeline[0];
  gba->pipeline[0] = gba->pipeline[1];
  gba->prefetchActive = 0;
  if (uint32_t(gba->prefetchCount) & 0xFFFFFF00u) {
    gba->prefetchCount = 0x100 | (gba->prefetchCount & 0xFF);
  }
  gba->insnCycles = 0;
  const uint32_t previousPc = gba->nextPc;
  const uint32_t pc = r[REG_PC];
  gba->nextPc = pc;
  r[REG_PC] = pc + 2;
  gba->pipeline[1] = fetch16(gba, pc + 2);
  thumbHandlers[opcode >> 6](gba, opcode);
  if (gba->insnCycles == 0) gba->insnCycles = 1 + codeCyclesS16(gba, previousPc);
  gba->cyclesSinceEvent += gba->insnCycles;
}

namespace {

bool thumbLoopGoesOn(const GBASystem* gba) {
  return gba->cyclesSinceEvent < gba->nextEventAt && !gba->armState && !gba->halted &&
         gba->biosCallCycles == 0;
}

// --- the fast loop ---

enum CodeClass : int { CODE_NONE, CODE_RAM, CODE_ROM };

// The stretch of one mirror of a memory that the fast loop runs in: an instruction at pc runs
// there while pc - start < span, so that it and the two opcodes after it lie in one host block.
// Code fetches in a ROM page follow the prefetch rules; in the other pages they take the
// page's fixed waits.
struct ThumbPage {
  uint32_t start;
  uint32_t span;
  const uint8_t* base;  // host address of start
  int cls;
};

ThumbPage thumbPageAt(const GBASystem* gba, uint32_t pc) {
  ThumbPage page{};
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
  if (fetch.mask < 0xFFF) return ThumbPage{};
  uint32_t size = fetch.mask + 1;
  uint32_t start = pc & ~fetch.mask;
  if (fetch.mask >= 0x00FFFFFF) {  // a mirror larger than the region stops at its end
    size = 0x01000000;
    start = pc & 0xFF000000;
  }
  page.start = start;
  page.span = size - 4;
  page.base = fetch.base + (start & fetch.mask);
  if (pc - page.start >= page.span) page.cls = CODE_NONE;
  return page;
}

// The forms the fast loop knows; every other index runs through its handler.
#define THUMB_FORMS(X)                                                                             \
  X(GENERIC)                                                                                       \
  X(LSL_IMM)                                                                                       \
  X(LSR_IMM)                                                                                       \
  X(ASR_IMM)                                                                                       \
  X(ADD_REG)                                                                                       \
  X(SUB_REG)                                                                                       \
  X(ADD_IMM3)                                                                                      \
  X(SUB_IMM3)                                                                                      \
  X(MOV_IMM8) X(CMP_IMM8) X(ADD_IMM8) X(SUB_IMM8) X(AND) X(EOR) X(LSL) X(LSR) X(ASR) X(ADC) X(SBC) \
      X(ROR) X(TST) X(NEG) X(CMP) X(CMN) X(ORR) X(MUL) X(BIC) X(MVN) X(ADD_HI) X(CMP_HI) X(MOV_HI) \
          X(BX) X(LDR_PC) X(STR_RO) X(STRH_RO) X(STRB_RO) X(LDRSB_RO) X(LDR_RO) X(LDRH_RO)         \
              X(LDRB_RO) X(LDRSH_RO) X(STR_IMM) X(LDR_IMM) X(STRB_IMM) X(LDRB_IMM) X(STRH_IMM)     \
                  X(LDRH_IMM) X(STR_SP) X(LDR_SP) X(ADD_PC) X(ADD_SP_ADDRESS) X(ADD_SP) X(PUSH)    \
                      X(POP) X(STMIA) X(LDMIA) X(BCOND) X(B) X(BL_HIGH) X(BL_LOW)

#define THUMB_FORM_ENUM(name) F_##name,
enum ThumbForm : uint8_t { THUMB_FORMS(THUMB_FORM_ENUM) F_COUNT };
#undef THUMB_FORM_ENUM

// The form of a dispatch index (opcode bits 15-6), by the same patterns as the dispatch table.
constexpr uint8_t formOf(unsigned index) {
  const unsigned sub = (index >> 3) & 3;  // opcode bits 10-9
  switch (index >> 5) {                   // opcode bits 15-11
    case 0x00:
      return F_LSL_IMM;
    case 0x01:
      return F_LSR_IMM;
    case 0x02:
      return F_ASR_IMM;
    case 0x03:
      return uint8_t(F_ADD_REG + sub);
    case 0x04:
      return F_MOV_IMM8;
    case 0x05:
      return F_CMP_IMM8;
    case 0x06:
      return F_ADD_IMM8;
    case 0x07:
      return F_SUB_IMM8;
    case 0x08: {
      if (!(index & 0x10)) return uint8_t(F_AND + (index & 15));
      const unsigned op = (index >> 2) & 3;
      if (op == 3) return (index & 2) ? F_GENERIC : F_BX;
      return (index & 3) == 0 ? uint8_t(F_GENERIC)
                              : uint8_t(F_ADD_HI + op);  // two low registers: undefined
    }
    case 0x09:
      return F_LDR_PC;
    case 0x0A:
    case 0x0B:
      return uint8_t(F_STR_RO + ((index >> 3) & 7));
    case 0x0C:
      return F_STR_IMM;
    case 0x0D:
      return F_LDR_IMM;
    case 0x0E:
      return F_STRB_IMM;
    case 0x0F:
      return F_LDRB_IMM;
    case 0x10:
      return F_STRH_IMM;
    case 0x11:
      return F_LDRH_IMM;
    case 0x12:
      return F_STR_SP;
    case 0x13:
      return F_LDR_SP;
    case 0x14:
      return F_ADD_PC;
    case 0x15:
      return F_ADD_SP_ADDRESS;
    case 0x16:
      if ((index & 0x3C) == 0x00) return F_ADD_SP;
      return (index & 0x38) == 0x10 ? uint8_t(F_PUSH) : uint8_t(F_GENERIC);
    case 0x17:
      return (index & 0x38) == 0x30 ? uint8_t(F_POP) : uint8_t(F_GENERIC);
    case 0x18:
      return F_STMIA;
    case 0x19:
      return F_LDMIA;
    case 0x1A:
    case 0x1B:
      return ((index >> 2) & 15) < 14 ? uint8_t(F_BCOND)
                                      : uint8_t(F_GENERIC);  // 14 undefined, 15 SWI
    case 0x1C:
      return F_B;
    case 0x1E:
      return F_BL_HIGH;
    case 0x1F:
      return F_BL_LOW;
    default:
      return F_GENERIC;  // the unused patterns
  }
}

struct ThumbForms {
  uint8_t form[THUMB_HANDLER_COUNT];
  constexpr ThumbForms() : form() {
    for (unsigned index = 0; index < THUMB_HANDLER_COUNT; index++) form[index] = formOf(index);
  }
};
constexpr ThumbForms thumbForms{};

// The longest loop the fast loop hands to the idle-loop probe, in bytes.
constexpr uint32_t IDLE_LOOP_BYTES = 32;

CPU_INLINE bool isRamAddress(uint32_t address) { return ((address >> 24) - 2u) < 2u; }

// Loads of every width from work or internal RAM (the bus's inline paths), and from the
// cartridge's data regions 8-12 as read32Other / read16Other / read8Other take them; the 16
// bytes around the port at 0x080000C4-0x080000C9 are left to the bus.
CPU_INLINE uint32_t ramRead32(GBASystem* gba, uint32_t address) { return read32(gba, address); }
CPU_INLINE uint32_t ramRead16(GBASystem* gba, uint32_t address) { return read16(gba, address); }
CPU_INLINE uint32_t ramRead8(GBASystem* gba, uint32_t address) { return read8(gba, address); }
CPU_INLINE uint32_t ramReadSigned8(GBASystem* gba, uint32_t address) {
  return uint32_t(int32_t(int8_t(read8(gba, address))));
}
CPU_INLINE uint32_t ramReadSigned16(GBASystem* gba, uint32_t address) {
  return uint32_t(int32_t(int16_t(read16Signed(gba, address))));
}
CPU_INLINE bool isRomData(uint32_t address) {
  return (address >> 24) - 8u <= 4u && (address & ~0xFu) != 0x080000C0u;
}
CPU_INLINE uint32_t romRead32(const GBASystem* gba, uint32_t address) {
  return cpu::ror32(loadLE32(gba->rom + (address & (ROM_SIZE - 4))), 8 * (address & 3));
}
CPU_INLINE uint32_t romRead16(const GBASystem* gba, uint32_t address) {
  const uint32_t value = loadLE16(gba->rom + (address & (ROM_SIZE - 2)));
  return (address & 1) ? cpu::ror32(value, 8) : value;
}
CPU_INLINE uint32_t romRead8(const GBASystem* gba, uint32_t address) {
  return gba->rom[address & (ROM_SIZE - 1)];
}
CPU_INLINE uint32_t romReadSigned8(const GBASystem* gba, uint32_t address) {
  return uint32_t(int32_t(int8_t(romRead8(gba, address))));
}
// read16Signed: an odd address reads the byte, sign-extended.
CPU_INLINE uint32_t romReadSigned16(const GBASystem* gba, uint32_t address) {
  const uint32_t value = romRead16(gba, address);
  return (address & 1) ? uint32_t(int32_t(int8_t(value))) : uint32_t(int32_t(int16_t(value)));
}

// The words of a block transfer from address lie in one region of work or internal RAM.
CPU_INLINE bool isRamBlock(uint32_t address, uint32_t bytes) {
  return isRamAddress(address) && ((address + bytes - 4) >> 24) == (address >> 24);
}

// The data terms of a block transfer of `count` words in one region of work or internal RAM:
// the bus's rule for each word (dN32 + 1 for the first, dS32 + 1 for the others).
CPU_INLINE int blockTerms(int32_t& pfc, uint8_t active, uint32_t count, int n32, int s32) {
  if (active) {
    pfc = int32_t(((uint32_t(pfc) + 1) << (n32 == 0 ? 1 : n32)) - 1);
    for (uint32_t k = 1; k < count; k++)
      pfc = int32_t(((uint32_t(pfc) + 1) << (s32 == 0 ? 1 : s32)) - 1);
  }
  return n32 + 1 + int(count - 1) * (s32 + 1);
}

struct LabelTable {
  const void* label[THUMB_HANDLER_COUNT];
};

// The data-access rule of the bus (bus_detail::dataCycles) on the fast loop's prefetch state.
CPU_INLINE int dataTerm(int32_t& pfc, uint8_t& active, uint32_t address, int wait) {
  const uint32_t region = (address >> 24) & 15;
  if (region - 2 > 5) {
    pfc = 0;
    active = 0;
  } else if (active) {
    const unsigned shift = wait == 0 ? 1 : unsigned(wait);
    pfc = int32_t(((uint32_t(pfc) + 1) << shift) - 1);
  }
  return wait;
}

// The same for an address in work or internal RAM.
CPU_INLINE int ramDataTerm(int32_t& pfc, uint8_t active, int wait) {
  if (active) pfc = int32_t(((uint32_t(pfc) + 1) << (wait == 0 ? 1 : wait)) - 1);
  return wait;
}

// The reference loop's first step of every instruction on a prefetch count above 0x1FF. Out
// of line: a branch around the call is cheaper than the conditional move the compiler makes
// of it inline.
[[gnu::noinline, gnu::cold]] int32_t normalizedPrefetch(int32_t pfc) {
  return 0x100 | (pfc & 0xFF);
}

// Runs from `page` until the budget is spent, the state changes, the page is left or the
// fetched opcodes no longer match memory. At least one instruction.
//
// The loop keeps the host address of the opcode rather than the program counter; the forms
// that need the counter derive it. Two invariants hold at the start of every instruction, as
// the reference loop establishes them there: prefetchActive is 0, and the prefetch count has
// no bits above bit 8 (only data accesses and multiplies can set them; the forms that make
// them leave through the tail that restores both).
//
// Returns the address of the short backward branch it left at, its loop's head next, for the
// idle-loop probe; 0 otherwise.
//
// Compiled without the vectoriser's packing of the flag bytes into one store (it costs more
// than it saves) and without global CSE (it only lengthens the forms' live ranges).
template <int Cls>
[[gnu::hot, gnu::optimize("no-tree-slp-vectorize", "no-gcse")]] uint32_t thumbRunFast(
    GBASystem* gba, ThumbPage page) {
  uint32_t* r = gba->cpuRegs;
  uint32_t start = page.start;
  uint32_t span = page.span;
  const uint8_t* base = page.base;
  const uint8_t* end = base + span;  // host address of the first instruction past the page
  const uint8_t* host = base + (gba->nextPc - start);
  int32_t cyc = gba->cyclesSinceEvent;
  int32_t limit = gba->nextEventAt;
  // The sequential tails test one bound: the limit, or earlier where sequential code could
  // reach the end of the page first (each instruction takes a cycle at least and 2 bytes).
  // Set again wherever the code jumps.
  int32_t stop;
  int32_t pfc = gba->prefetchCount;
  int n16 = gba->waitN16[(start >> 24) & 15];
  int s16 = gba->waitS16[(start >> 24) & 15];
  int cycles = 0;
  uint32_t pc;  // slow paths only
  uint32_t op;
  uint32_t loopBranch = 0;

  // The reference loop's first step of every instruction: bits above bit 8 become bit 8
  // (identity on 0x100-0x1FF, so only larger counts change).
#define NORMALIZE_PREFETCH()                \
  do {                                      \
    if (uint32_t(pfc) > 0x1FF) [[unlikely]] \
      pfc = normalizedPrefetch(pfc);        \
  } while (0)
#define PC_OF(h) (start + uint32_t((h)-base))
#define SET_STOP() (stop = cyc + std::min(int32_t((end - host) >> 1), limit - cyc))
  NORMALIZE_PREFETCH();
  SET_STOP();
#define IN_PAGE(target) (uint32_t(target) - start < span)
#define HOST_OF(target) (base + (uint32_t(target) - start))
  // The bus's code-fetch rules (codeCyclesS16 / codeCyclesN16) for this page's region, on the
  // local prefetch state; each yields the fetch's waits.
#define CODE_S()                                                                        \
  (Cls == CODE_ROM ? (pfc == 0         ? s16 /* the usual case, tested first */         \
                      : (pfc & 1)      ? (pfc = ((pfc & 0xFF) >> 1) | (pfc & ~0xFF), 0) \
                      : (pfc >= 0x100) ? (pfc = 0, n16)                                 \
                                       : s16)                                           \
                   : (pfc = 0, s16))
#define CODE_N()                                                            \
  ((Cls == CODE_ROM && (pfc & 1))                                           \
       ? ((pfc & 2) ? (pfc = ((pfc & 0xFF) >> 2) | (pfc & ~0xFF), 0)        \
                    : (pfc = ((pfc & 0xFF) >> 1) | (pfc & ~0xFF), s16 - 1)) \
       : (pfc = 0, n16))
  // transferPrologue, and the data-access rule of the bus with the wait of the access.
#define PROLOGUE() uint8_t active = pfc == 0 ? gba->prefetchEnabled : 0
  // Every transfer form leaves its prefetchActive in the record, where the leaving paths of
  // the transfer tails keep it; the other tails leave 0 there.
#define TRANSFER_END() gba->prefetchActive = active
#define DATA_TERM(address, table) dataTerm(pfc, active, address, gba->table[((address) >> 24) & 15])
#define DATA_N16(address) DATA_TERM(address, waitN16)
#define DATA_N32(address) DATA_TERM(address, waitN32)
#define DATA_S32(address) DATA_TERM(address, waitS32)
#define RAM_N16(address) ramDataTerm(pfc, active, gba->waitN16[(address) >> 24])
#define RAM_N32(address) ramDataTerm(pfc, active, gba->waitN32[(address) >> 24])
  // Before a store: what codeWindowWritten needs to capture the fetched opcodes.
  // Cartridge code cannot be stored to: it runs with no window (windowHost stays null).
#define BEFORE_STORE()               \
  do {                               \
    if (Cls != CODE_ROM) {           \
      gba->nextPc = PC_OF(host) + 2; \
      gba->windowHost = host + 2;    \
    }                                \
  } while (0)

#if defined(__GNUC__) && !defined(RIVELANT_SWITCH_DISPATCH)
  // Threaded dispatch: the label of every dispatch index, one load away.
#define THUMB_FORM_LABEL(name) &&form_##name,
  static const void* const formLabels[F_COUNT] = {THUMB_FORMS(THUMB_FORM_LABEL)};
#undef THUMB_FORM_LABEL
  static const LabelTable labels = [] {
    LabelTable table{};
    for (int index = 0; index < THUMB_HANDLER_COUNT; index++)
      table.label[index] = formLabels[thumbForms.form[index]];
    return table;
  }();
#define FORM(name) form_##name:
#define DISPATCH(index) goto* labels.label[index];
#define DISPATCH_END
  // The next instruction's dispatch, at the end of every path into it.
#define NEXT()           \
  do {                   \
    op = loadLE16(host); \
    DISPATCH(op >> 6)    \
  } while (0)
#else
#define NEXT() continue
#define FORM(name) case F_##name:
#define DISPATCH(index) switch (thumbForms.form[index]) {
#define DISPATCH_END }
#endif

  for (;;) {
    op = loadLE16(host);
    DISPATCH(op >> 6)

    FORM(GENERIC) goto generic;

    FORM(LSL_IMM) {
      const uint32_t n = (op >> 6) & 31;
      uint32_t v = r[(op >> 3) & 7];
      if (n != 0) {
        gba->flagC = uint8_t((v >> (32 - n)) & 1);
        v <<= n;
      }
      r[op & 7] = v;
      cpu::setNZ(gba, v);
      goto sequential;
    }
    FORM(LSR_IMM) {
      const uint32_t n = (op >> 6) & 31;
      uint32_t v = r[(op >> 3) & 7];
      if (n == 0) {
        gba->flagC = uint8_t(v >> 31);
        v = 0;
      } else {
        gba->flagC = uint8_t((v >> (n - 1)) & 1);
        v >>= n;
      }
      r[op & 7] = v;
      cpu::setNZ(gba, v);
      goto sequential;
    }
    FORM(ASR_IMM) {
      const uint32_t n = (op >> 6) & 31;
      uint32_t v = r[(op >> 3) & 7];
      if (n == 0) {
        gba->flagC = uint8_t(v >> 31);
        v = uint32_t(int32_t(v) >> 31);
      } else {
        gba->flagC = uint8_t((v >> (n - 1)) & 1);
        v = uint32_t(int32_t(v) >> n);
      }
      r[op & 7] = v;
      cpu::setNZ(gba, v);
      goto sequential;
    }
    FORM(ADD_REG) {
      r[op & 7] = cpu::addFlags(gba, r[(op >> 3) & 7], r[(op >> 6) & 7], 0);
      goto sequential;
    }
    FORM(SUB_REG) {
      r[op & 7] = cpu::subFlags(gba, r[(op >> 3) & 7], r[(op >> 6) & 7], 1);
      goto sequential;
    }
    FORM(ADD_IMM3) {
      r[op & 7] = cpu::addFlags(gba, r[(op >> 3) & 7], (op >> 6) & 7, 0);
      goto sequential;
    }
    FORM(SUB_IMM3) {
      r[op & 7] = cpu::subFlags(gba, r[(op >> 3) & 7], (op >> 6) & 7, 1);
      goto sequential;
    }
    FORM(MOV_IMM8) {
      const uint32_t v = op & 0xFF;
      r[(op >> 8) & 7] = v;
      gba->flagN = 0;
      gba->flagZ = v == 0;
      goto sequential;
    }
    FORM(CMP_IMM8) {
      cpu::subFlags(gba, r[(op >> 8) & 7], op & 0xFF, 1);
      goto sequential;
    }
    FORM(ADD_IMM8) {
      uint32_t& d = r[(op >> 8) & 7];
      d = cpu::addFlags(gba, d, op & 0xFF, 0);
      goto sequential;
    }
    FORM(SUB_IMM8) {
      uint32_t& d = r[(op >> 8) & 7];
      d = cpu::subFlags(gba, d, op & 0xFF, 1);
      goto sequential;
    }

#define THUMB_ALU_LOGICAL(name, expr)    \
  FORM(name) {                           \
    uint32_t& d = r[op & 7];             \
    const uint32_t a = d;                \
    const uint32_t b = r[(op >> 3) & 7]; \
    (void)a;                             \
    d = (expr);                          \
    cpu::setNZ(gba, d);                  \
    goto sequential;                     \
  }
    THUMB_ALU_LOGICAL(AND, a & b)
    THUMB_ALU_LOGICAL(EOR, a ^ b)
    THUMB_ALU_LOGICAL(ORR, a | b)
    THUMB_ALU_LOGICAL(BIC, a & ~b)
    THUMB_ALU_LOGICAL(MVN, ~b)
#undef THUMB_ALU_LOGICAL

#define THUMB_ALU_SHIFT(name, type)                                          \
  FORM(name) {                                                               \
    uint32_t& d = r[op & 7];                                                 \
    d = cpu::shiftByRegister<type>(d, r[(op >> 3) & 7] & 0xFF, &gba->flagC); \
    cpu::setNZ(gba, d);                                                      \
    cycles = CODE_N() + 2;                                                   \
    host += 2;                                                               \
    goto tail;                                                               \
  }
    THUMB_ALU_SHIFT(LSL, cpu::SHIFT_LSL)
    THUMB_ALU_SHIFT(LSR, cpu::SHIFT_LSR)
    THUMB_ALU_SHIFT(ASR, cpu::SHIFT_ASR)
    THUMB_ALU_SHIFT(ROR, cpu::SHIFT_ROR)
#undef THUMB_ALU_SHIFT

    FORM(ADC) {
      uint32_t& d = r[op & 7];
      d = cpu::addFlags(gba, d, r[(op >> 3) & 7], gba->flagC);
      goto sequential;
    }
    FORM(SBC) {
      uint32_t& d = r[op & 7];
      d = cpu::subFlags(gba, d, r[(op >> 3) & 7], gba->flagC);
      goto sequential;
    }
    FORM(TST) {
      cpu::setNZ(gba, r[op & 7] & r[(op >> 3) & 7]);
      goto sequential;
    }
    FORM(NEG) {
      r[op & 7] = cpu::subFlags(gba, 0, r[(op >> 3) & 7], 1);
      goto sequential;
    }
    FORM(CMP) {
      cpu::subFlags(gba, r[op & 7], r[(op >> 3) & 7], 1);
      goto sequential;
    }
    FORM(CMN) {
      cpu::addFlags(gba, r[op & 7], r[(op >> 3) & 7], 0);
      goto sequential;
    }
    FORM(MUL) {
      uint32_t& d = r[op & 7];
      const uint32_t a = d;
      d = a * r[(op >> 3) & 7];
      cpu::setNZ(gba, d);
      // The prefetch unit fills during the internal cycles.
      const int internal = 1 + cpu::multiplyCycles(a);
      pfc = int32_t((uint32_t(pfc) << internal) | (0xFFu >> (8 - internal)));
      cycles = internal + CODE_N() + 1;
      host += 2;
      gba->prefetchActive = 0;
      goto tailPrefetch;
    }

    // High-register forms: any that reads or writes r15 runs through its handler.
#define THUMB_HI_OPERANDS                         \
  const uint32_t hd = (op & 7) + ((op >> 4) & 8); \
  const uint32_t hs = (op >> 3) & 15;             \
  if (hd == REG_PC || hs == REG_PC) goto generic;
    FORM(ADD_HI) {
      THUMB_HI_OPERANDS
      r[hd] += r[hs];
      goto sequential;
    }
    FORM(CMP_HI) {
      THUMB_HI_OPERANDS
      cpu::subFlags(gba, r[hd], r[hs], 1);
      goto sequential;
    }
    FORM(MOV_HI) {
      THUMB_HI_OPERANDS
      r[hd] = r[hs];
      goto sequential;
    }
#undef THUMB_HI_OPERANDS

    FORM(BX) {
      const uint32_t s = (op >> 3) & 15;
      if (s == REG_PC) goto generic;
      const uint32_t target = r[s] & ~1u;
      if (!(r[s] & 1) || !IN_PAGE(target)) goto generic;  // to ARM state or another page
      // With the prefetch buffer emptied the three fetches are S, S, N.
      pfc = 0;
      cycles = 2 * s16 + n16 + 3;
      host = HOST_OF(target);
      goto tailJump;
    }

    FORM(LDR_PC) {
      PROLOGUE();
      const uint32_t address = ((PC_OF(host) + 4) & ~3u) + ((op & 0xFF) << 2);
      r[(op >> 8) & 7] = fetch32(gba, address);
      pfc = 0;
      const int data = DATA_N32(address);
      cycles = data + CODE_N() + 3;
      host += 2;
      TRANSFER_END();
      goto tailPrefetch;
    }

    // Loads read work and internal RAM and the cartridge here; other addresses run through
    // the handler.
#define THUMB_LOAD_VALUE(width)           \
  uint32_t value;                         \
  if (isRamAddress(address))              \
    value = ramRead##width(gba, address); \
  else if (isRomData(address))            \
    value = romRead##width(gba, address); \
  else                                    \
    goto generic;

    // Register-offset transfers: code term before data term.
#define THUMB_RO_ADDRESS                                        \
  const uint32_t address = r[(op >> 3) & 7] + r[(op >> 6) & 7]; \
  if (!isRamAddress(address)) goto generic;                     \
  PROLOGUE();
#define THUMB_RO_STORE(name, access, dataTermOf) \
  FORM(name) {                                   \
    THUMB_RO_ADDRESS                             \
    BEFORE_STORE();                              \
    access;                                      \
    const int code = CODE_N();                   \
    cycles = code + dataTermOf(address) + 2;     \
    host += 2;                                   \
    TRANSFER_END();                              \
    goto afterStore;                             \
  }
#define THUMB_RO_LOAD(name, width, dataTermOf)                    \
  FORM(name) {                                                    \
    const uint32_t address = r[(op >> 3) & 7] + r[(op >> 6) & 7]; \
    THUMB_LOAD_VALUE(width)                                       \
    PROLOGUE();                                                   \
    r[op & 7] = value;                                            \
    const int code = CODE_N();                                    \
    cycles = code + dataTermOf(address) + 3;                      \
    host += 2;                                                    \
    TRANSFER_END();                                               \
    goto tailPrefetch;                                            \
  }
    THUMB_RO_STORE(STR_RO, write32(gba, address, r[op & 7]), RAM_N32)
    THUMB_RO_STORE(STRH_RO, write16(gba, address, uint16_t(r[op & 7])), RAM_N16)
    THUMB_RO_STORE(STRB_RO, write8(gba, address, uint8_t(r[op & 7])), RAM_N16)
    THUMB_RO_LOAD(LDRSB_RO, Signed8, DATA_N16)
    THUMB_RO_LOAD(LDR_RO, 32, DATA_N32)
    THUMB_RO_LOAD(LDRH_RO, 16, DATA_N16)
    THUMB_RO_LOAD(LDRB_RO, 8, DATA_N16)
    THUMB_RO_LOAD(LDRSH_RO, Signed16, DATA_N16)
#undef THUMB_RO_ADDRESS
#undef THUMB_RO_STORE
#undef THUMB_RO_LOAD

    // Immediate-offset transfers: loads take the data term first, then the code term; stores
    // of words and bytes too, halfword stores the other way round.
#define THUMB_IMM_ADDRESS(scale)                                          \
  const uint32_t address = r[(op >> 3) & 7] + ((op >> 6) & 31) * (scale); \
  if (!isRamAddress(address)) goto generic;                               \
  PROLOGUE();
    FORM(STR_IMM) {
      THUMB_IMM_ADDRESS(4)
      BEFORE_STORE();
      write32(gba, address, r[op & 7]);
      const int data = RAM_N32(address);
      cycles = data + CODE_N() + 2;
      host += 2;
      TRANSFER_END();
      goto afterStore;
    }
    FORM(LDR_IMM) {
      const uint32_t address = r[(op >> 3) & 7] + ((op >> 6) & 31) * 4;
      THUMB_LOAD_VALUE(32)
      PROLOGUE();
      r[op & 7] = value;
      const int data = DATA_N32(address);
      cycles = data + CODE_N() + 3;
      host += 2;
      TRANSFER_END();
      goto tailPrefetch;
    }
    FORM(STRB_IMM) {
      THUMB_IMM_ADDRESS(1)
      BEFORE_STORE();
      write8(gba, address, uint8_t(r[op & 7]));
      const int data = RAM_N16(address);
      cycles = data + CODE_N() + 2;
      host += 2;
      TRANSFER_END();
      goto afterStore;
    }
    FORM(LDRB_IMM) {
      const uint32_t address = r[(op >> 3) & 7] + ((op >> 6) & 31);
      THUMB_LOAD_VALUE(8)
      PROLOGUE();
      r[op & 7] = value;
      const int data = DATA_N16(address);
      cycles = data + CODE_N() + 3;
      host += 2;
      TRANSFER_END();
      goto tailPrefetch;
    }
    FORM(STRH_IMM) {
      THUMB_IMM_ADDRESS(2)
      BEFORE_STORE();
      write16(gba, address, uint16_t(r[op & 7]));
      const int code = CODE_N();
      cycles = code + RAM_N16(address) + 2;
      host += 2;
      TRANSFER_END();
      goto afterStore;
    }
    FORM(LDRH_IMM) {
      const uint32_t address = r[(op >> 3) & 7] + ((op >> 6) & 31) * 2;
      THUMB_LOAD_VALUE(16)
      PROLOGUE();
      r[op & 7] = value;
      const int data = DATA_N16(address);
      cycles = data + CODE_N() + 3;
      host += 2;
      TRANSFER_END();
      goto tailPrefetch;
    }
#undef THUMB_IMM_ADDRESS
#undef THUMB_LOAD_VALUE

    FORM(STR_SP) {
      const uint32_t address = r[REG_SP] + ((op & 0xFF) << 2);
      if (!isRamAddress(address)) goto generic;
      PROLOGUE();
      BEFORE_STORE();
      write32(gba, address, r[(op >> 8) & 7]);
      const int data = RAM_N32(address);
      cycles = data + CODE_N() + 2;
      host += 2;
      TRANSFER_END();
      goto afterStore;
    }
    FORM(LDR_SP) {
      // Reads straight through the page table, as the handler does.
      PROLOGUE();
      const uint32_t address = r[REG_SP] + ((op & 0xFF) << 2);
      r[(op >> 8) & 7] = fetch32(gba, address);
      const int data = DATA_N32(address);
      cycles = data + CODE_N() + 3;
      host += 2;
      TRANSFER_END();
      goto tailPrefetch;
    }
    FORM(ADD_PC) {
      r[(op >> 8) & 7] = ((PC_OF(host) + 4) & ~3u) + ((op & 0xFF) << 2);
      goto sequential;
    }
    FORM(ADD_SP_ADDRESS) {
      r[(op >> 8) & 7] = r[REG_SP] + ((op & 0xFF) << 2);
      goto sequential;
    }
    FORM(ADD_SP) {
      const uint32_t offset = (op & 0x7F) << 2;
      if (op & 0x80)
        r[REG_SP] -= offset;
      else
        r[REG_SP] += offset;
      goto sequential;
    }

    FORM(PUSH) {
      const uint32_t withLr = (op >> 8) & 1;
      uint32_t list = op & 0xFF;
      const uint32_t count = gba->bitCount[list] + withLr;
      const uint32_t sp = r[REG_SP];
      uint32_t address = (sp - 4 * count) & ~3u;
      if (count == 0 || !isRamBlock(address, 4 * count)) goto generic;
      PROLOGUE();
      BEFORE_STORE();
      // One region: N for the first word, S for the others; their order against the stores
      // does not matter.
      const int words =
          blockTerms(pfc, active, count, gba->waitN32[address >> 24], gba->waitS32[address >> 24]);
      while (list != 0) {
        const int i = __builtin_ctz(list);
        list &= list - 1;
        write32(gba, address, r[i]);
        address += 4;
      }
      if (withLr) write32(gba, address, r[REG_LR]);
      r[REG_SP] = sp - 4 * count;
      cycles = words + CODE_N() + 1;
      host += 2;
      TRANSFER_END();
      goto afterStore;
    }
    FORM(POP) {
      const uint32_t withPc = (op >> 8) & 1;
      uint32_t list = op & 0xFF;
      const uint32_t count = gba->bitCount[list] + withPc;
      const uint32_t sp = r[REG_SP];
      uint32_t address = sp & ~3u;
      if (count == 0 || !isRamBlock(address, 4 * count)) goto generic;
      uint32_t target = 0;
      if (withPc) {
        target = read32(gba, address + 4 * count - 4) & ~1u;
        if (!IN_PAGE(target)) goto generic;
      }
      PROLOGUE();
      const int words =
          blockTerms(pfc, active, count, gba->waitN32[address >> 24], gba->waitS32[address >> 24]);
      while (list != 0) {
        const int i = __builtin_ctz(list);
        list &= list - 1;
        r[i] = read32(gba, address);
        address += 4;
      }
      r[REG_SP] = sp + 4 * count;
      if (withPc) {
        // The prefetch buffer is emptied before the two N fetches at the target.
        pfc = 0;
        cycles = words + 2 * n16 + 3;
        host = HOST_OF(target);
        TRANSFER_END();
        goto tailPrefetchJump;
      }
      // The data terms count only for their effect on the prefetch state.
      cycles = CODE_N() + 2;
      host += 2;
      TRANSFER_END();
      goto tailPrefetch;
    }

    FORM(STMIA) {
      const uint32_t rb = (op >> 8) & 7;
      uint32_t list = op & 0xFF;
      const uint32_t count = gba->bitCount[list];
      const uint32_t from = r[rb];
      uint32_t address = from & ~3u;
      if (count == 0 || !isRamBlock(address, 4 * count)) goto generic;
      PROLOGUE();
      BEFORE_STORE();
      // The data terms count only for their effect on the prefetch state.
      blockTerms(pfc, active, count, gba->waitN32[address >> 24], gba->waitS32[address >> 24]);
      // The base is written back right after the first store.
      bool first = true;
      while (list != 0) {
        const int i = __builtin_ctz(list);
        list &= list - 1;
        write32(gba, address, r[i]);
        if (first) r[rb] = from + 4 * count;
        first = false;
        address += 4;
      }
      cycles = CODE_N() + 1;
      host += 2;
      TRANSFER_END();
      goto afterStore;
    }
    FORM(LDMIA) {
      const uint32_t rb = (op >> 8) & 7;
      const uint32_t listBits = op & 0xFF;
      uint32_t list = listBits;
      const uint32_t count = gba->bitCount[list];
      const uint32_t from = r[rb];
      uint32_t address = from & ~3u;
      if (count == 0 || !isRamBlock(address, 4 * count)) goto generic;
      PROLOGUE();
      blockTerms(pfc, active, count, gba->waitN32[address >> 24], gba->waitS32[address >> 24]);
      while (list != 0) {
        const int i = __builtin_ctz(list);
        list &= list - 1;
        r[i] = read32(gba, address);
        address += 4;
      }
      // No writeback when the base is in the list.
      if (!(listBits & (1u << rb))) r[rb] = from + 4 * count;
      cycles = CODE_N() + 2;
      host += 2;
      TRANSFER_END();
      goto tailPrefetch;
    }

    FORM(BCOND) {
      if (!cpu::conditionHolds(gba, (op >> 8) & 15)) goto sequential;
      const uint32_t target = PC_OF(host) + 4 + uint32_t(int32_t(int8_t(op & 0xFF)) * 2);
      if (!IN_PAGE(target)) goto generic;
      const int n = CODE_N();
      const int s1 = CODE_S();
      const int s2 = CODE_S();
      cycles = n + s1 + s2 + 3;
      pfc = 0;
      pc = PC_OF(host);
      host = HOST_OF(target);
      if (pc - target < IDLE_LOOP_BYTES) goto tailLoop;
      goto tailJump;
    }
    FORM(B) {
      const uint32_t target = PC_OF(host) + 4 + uint32_t(int32_t(op << 21) >> 20);
      if (!IN_PAGE(target)) goto generic;
      const int s1 = CODE_S();
      const int s2 = CODE_S();
      const int n = CODE_N();
      cycles = s1 + s2 + n + 3;
      pfc = 0;
      pc = PC_OF(host);
      host = HOST_OF(target);
      if (pc - target < IDLE_LOOP_BYTES) goto tailLoop;
      goto tailJump;
    }
    FORM(BL_HIGH) {
      const uint32_t offset = ((op & 0x7FF) << 12) | ((op & 0x400) ? 0xFF800000u : 0u);
      r[REG_LR] = PC_OF(host) + 4 + offset;
      goto sequential;
    }
    FORM(BL_LOW) {
      const uint32_t target = (r[REG_LR] + ((op & 0x7FF) << 1)) & ~1u;
      if (!IN_PAGE(target)) goto generic;
      r[REG_LR] = (PC_OF(host) + 2) | 1;
      const int s1 = CODE_S();
      const int n = CODE_N();
      const int s2 = CODE_S();
      cycles = s1 + n + s2 + 3;
      pfc = 0;
      host = HOST_OF(target);
      goto tailJump;
    }
    DISPATCH_END

  generic : {
    // Any other form, or a known one outside its fast case, through its handler with the
    // machine's state as the reference loop keeps it.
    pc = PC_OF(host);
    gba->cyclesSinceEvent = cyc;
    gba->nextPc = pc + 2;
    r[REG_PC] = pc + 4;
    gba->pipeline[0] = loadLE16(host + 2);
    gba->pipeline[1] = loadLE16(host + 4);
    gba->windowHost = Cls == CODE_ROM ? nullptr : host + 2;
    gba->prefetchCount = pfc;
    gba->prefetchActive = 0;
    gba->insnCycles = 0;
    thumbHandlers[op >> 6](gba, op);
    cycles = gba->insnCycles;
    if (cycles == 0) cycles = 1 + codeCyclesS16(gba, pc);
    cyc = gba->cyclesSinceEvent + cycles;
    limit = gba->nextEventAt;
    pfc = gba->prefetchCount;
    pc = gba->nextPc;
    if (gba->pipelineCaptured || gba->armState || gba->halted || gba->biosCallCycles != 0 ||
        r[REG_PC] != pc + 2 || cyc >= limit)
      goto leaveKeepingPipeline;
    // A WAITCNT write changes the waits of the page.
    n16 = gba->waitN16[(start >> 24) & 15];
    s16 = gba->waitS16[(start >> 24) & 15];
    NORMALIZE_PREFETCH();
    if (IN_PAGE(pc)) {
      host = HOST_OF(pc);
      SET_STOP();
      continue;
    }
    goto newPage;
  }

  sequential:
    // The default charge: one cycle and a sequential fetch.
    cycles = 1 + CODE_S();
    host += 2;
  tail:
    cyc += cycles;
    if (cyc >= stop) [[unlikely]] {
      if (cyc >= limit) goto leaveQuiet;
      if (host >= end) {
        gba->prefetchActive = 0;
        pc = PC_OF(host);
        goto newPage;
      }
      SET_STOP();
    }
    NEXT();

  tailJump:
    // A jump within the page.
    cyc += cycles;
    if (cyc >= limit) goto leaveQuiet;
    SET_STOP();
    NEXT();

  tailLoop:
    // A jump back to the head of a short loop (pc: the branch): the probe may look at it.
    cyc += cycles;
    if (cyc >= limit) goto leaveQuiet;
    if (idleLoopWorthProbing(gba, PC_OF(host))) {
      loopBranch = pc;
      goto leaveQuiet;
    }
    SET_STOP();
    NEXT();

  afterStore:
    // The store may have hit the fetched opcodes: pipeline[] holds them now.
    if (Cls != CODE_ROM && gba->pipelineCaptured) [[unlikely]] {
      cyc += cycles;
      pc = PC_OF(host);
      gba->nextPc = pc;
      r[REG_PC] = pc + 2;
      goto leaveKeepingPipeline;
    }
  tailPrefetch:
    // The prefetch state may have changed: restore the invariants for the next instruction.
    cyc += cycles;
    if (cyc >= stop) [[unlikely]] {
      if (cyc >= limit) goto leaveHere;
      if (host >= end) {
        pc = PC_OF(host);
        goto newPage;
      }
      SET_STOP();
    }
    NORMALIZE_PREFETCH();
    NEXT();

  tailPrefetchJump:
    cyc += cycles;
    if (cyc >= limit) goto leaveHere;
    SET_STOP();
    NEXT();

  newPage : {
    // Sequential code or a jump left the page; nothing of the instruction at pc has run.
    const ThumbPage next = thumbPageAt(gba, pc);
    if (next.cls != Cls) goto leaveAt;
    start = next.start;
    span = next.span;
    base = next.base;
    end = base + span;
    host = HOST_OF(pc);
    n16 = gba->waitN16[(start >> 24) & 15];
    s16 = gba->waitS16[(start >> 24) & 15];
    NORMALIZE_PREFETCH();
    SET_STOP();
    NEXT();
  }
  }
#undef FORM
#undef NEXT
#undef DISPATCH
#undef DISPATCH_END
#undef PC_OF
#undef SET_STOP
#undef NORMALIZE_PREFETCH
#undef IN_PAGE
#undef HOST_OF
#undef CODE_S
#undef CODE_N
#undef PROLOGUE
#undef DATA_TERM
#undef DATA_N16
#undef DATA_N32
#undef DATA_S32
#undef RAM_N16
#undef RAM_N32
#undef BEFORE_STORE
#undef TRANSFER_END

leaveQuiet:
  gba->prefetchActive = 0;
leaveHere:
  pc = start + uint32_t(host - base);
leaveAt:
  gba->nextPc = pc;
  r[REG_PC] = pc + 2;
  gba->pipeline[0] = fetch16(gba, pc);
  gba->pipeline[1] = fetch16(gba, pc + 2);
leaveKeepingPipeline:
  gba->cyclesSinceEvent = cyc;
  gba->insnCycles = cycles;
  gba->prefetchCount = pfc;
  gba->pipelineCaptured = 0;
  gba->windowHost = nullptr;
  return loopBranch;
}

// The fast loop may take over when the fetched opcodes are what memory holds.
bool thumbPipelineCurrent(const GBASystem* gba) {
  const uint32_t pc = gba->nextPc;
  return (pc & 1) == 0 && gba->cpuRegs[REG_PC] == pc + 2 && gba->pipeline[0] == fetch16(gba, pc) &&
         gba->pipeline[1] == fetch16(gba, pc + 2);
}

}  // namespace

void cpuRunThumb(GBASystem* gba) {
  if (gba->referenceCpu) {
    do {
      thumbStepReference(gba);
    } while (thumbLoopGoesOn(gba));
    return;
  }
  // The execution loop tried the idle trace before the call; a resumed trace ends at the event.
  do {
    const ThumbPage page = thumbPipelineCurrent(gba) ? thumbPageAt(gba, gba->nextPc) : ThumbPage{};
    uint32_t loopBranch = 0;
    if (page.cls == CODE_RAM)
      loopBranch = thumbRunFast<CODE_RAM>(gba, page);
    else if (page.cls == CODE_ROM)
      loopBranch = thumbRunFast<CODE_ROM>(gba, page);
    else
      thumbStepReference(gba);
    if (loopBranch != 0 && thumbLoopGoesOn(gba)) idleLoopProbe(gba, loopBranch);
  } while (thumbLoopGoesOn(gba) && !idleLoopResume(gba));
}
