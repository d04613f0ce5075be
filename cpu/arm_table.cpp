// The ARM half of the dispatch table, built at compile time from pattern rows, plus the shared
// undefined-instruction entry.
#include <array>
#include <cstddef>
#include <utility>

#include "cpu/arm_handlers.h"

namespace cpu {
namespace {

// --- the table from pattern rows ---

// Index patterns, 12 characters: opcode bits 27-20, then bits 7-4. '0'/'1' must match, '-' is
// ignored and 'f' bits, read from left to right, form the field value that selects the family
// member. The first row that matches wins, so the specific rows come first.
struct PatternRow {
  const char* pattern;
  const ArmHandler* family;
  size_t familySize;
};

template <size_t N>
constexpr PatternRow row(const char* pattern, const std::array<ArmHandler, N>& members) {
  return {pattern, members.data(), N};
}

template <ArmHandler H>
constexpr std::array<ArmHandler, 1> one = {H};

// Members by field value; every member is a constant of its own.
template <template <size_t> class M, size_t... F>
constexpr std::array<ArmHandler, sizeof...(F)> members(std::index_sequence<F...>) {
  return {M<F>::handler...};
}
template <template <size_t> class M, size_t N>
constexpr std::array<ArmHandler, N> family = members<M>(std::make_index_sequence<N>());

// MUL, MLA (f = A, S) and the long multiplies (f = signed, A, S).
template <size_t F>
struct Mul {
  static constexpr ArmHandler handler = &armMultiply<int(F >> 1), bool(F & 1)>;
};
template <size_t F>
struct LongMul {
  static constexpr ArmHandler handler = &armMultiply<4 + int(F >> 1), bool(F & 1)>;
};

// STRH, LDRH, LDRSB, LDRSH: f = P, U, I, W, L, kind (nibble bits 6-5). Signed stores and
// post-indexed unsigned transfers with W are undefined; post-indexed transfers always write
// back, so their W bit is not a variant of its own.
template <size_t F>
struct Halfword {
  static constexpr bool p = (F >> 6) & 1, u = (F >> 5) & 1, i = (F >> 4) & 1, w = (F >> 3) & 1,
                        l = (F >> 2) & 1;
  static constexpr int kind = int(F & 3);
  static constexpr ArmHandler select() {
    if constexpr (kind == 0 || (!l && kind != HALF_UNSIGNED) || (!p && w && kind == HALF_UNSIGNED))
      return &undefinedHandler;
    else
      return &armHalfwordTransfer<p, u, i, w && p, l, kind>;
  }
  static constexpr ArmHandler handler = select();
};

// Data processing: f = operation, S, then the shift type where there is one.
template <size_t F>
struct DpRegShift {
  static constexpr ArmHandler handler =
      &armDataProcessing<int(F >> 3), bool((F >> 2) & 1), OPERAND_LSL_REG + int(F & 3)>;
};
template <size_t F>
struct DpImmShift {
  static constexpr ArmHandler handler =
      &armDataProcessing<int(F >> 3), bool((F >> 2) & 1), OPERAND_LSL_IMM + int(F & 3)>;
};
template <size_t F>
struct DpImm {
  static constexpr ArmHandler handler =
      &armDataProcessing<int(F >> 1), bool(F & 1), OPERAND_IMMEDIATE>;
};

// LDR, STR, LDRB, STRB: f = P, U, B, W, L, then the shift type of a register offset.
template <size_t F>
struct SingleImm {
  static constexpr bool p = (F >> 4) & 1, w = (F >> 1) & 1;
  static constexpr ArmHandler handler =
      &armSingleTransfer<p, bool((F >> 3) & 1), bool((F >> 2) & 1), w && p, bool(F & 1), -1>;
};
template <size_t F>
struct SingleReg {
  static constexpr bool p = (F >> 6) & 1, w = (F >> 3) & 1;
  static constexpr ArmHandler handler =
      &armSingleTransfer<p, bool((F >> 5) & 1), bool((F >> 4) & 1), w && p, bool((F >> 2) & 1),
                         int(F & 3)>;
};

// LDM, STM: f = P, U, S, W, L.
template <size_t F>
struct Block {
  static constexpr ArmHandler handler =
      &armBlockTransfer<bool((F >> 4) & 1), bool((F >> 3) & 1), bool((F >> 2) & 1),
                        bool((F >> 1) & 1), bool(F & 1)>;
};

constexpr PatternRow patternRows[] = {
    row("000000ff1001", family<Mul, 4>),            // MUL, MLA
    row("00001fff1001", family<LongMul, 8>),        // UMULL, UMLAL, SMULL, SMLAL
    row("000100001001", one<&armSwap<false>>),      // SWP
    row("000101001001", one<&armSwap<true>>),       // SWPB
    row("000-----1001", one<&undefinedHandler>),    // the rest of the multiply space
    row("000fffff1ff1", family<Halfword, 128>),     // STRH, LDRH, LDRSB, LDRSH
    row("000100000000", one<&armMrs<false>>),       // MRS Rd, CPSR
    row("000101000000", one<&armMrs<true>>),        // MRS Rd, SPSR
    row("000100100000", one<&armMsr<false, false>>),  // MSR CPSR_<fields>, Rm
    row("000101100000", one<&armMsr<true, false>>),   // MSR SPSR_<fields>, Rm
    row("000100100001", one<&armBx>),                 // BX Rm
    row("00110010----", one<&armMsr<false, true>>),   // MSR CPSR_<fields>, #imm
    row("00110110----", one<&armMsr<true, true>>),    // MSR SPSR_<fields>, #imm
    row("00-10--0----", one<&undefinedHandler>),      // other compares without S
    row("000fffff0ff1", family<DpRegShift, 128>),     // <op> Rd, Rn, Rm, <shift> Rs
    row("000fffff-ff0", family<DpImmShift, 128>),     // <op> Rd, Rn, Rm, <shift> #n
    row("001fffff----", family<DpImm, 32>),           // <op> Rd, Rn, #imm
    row("010fffff----", family<SingleImm, 32>),       // LDR|STR{B} Rd, [Rn, #offset]
    row("011fffff-ff0", family<SingleReg, 128>),      // LDR|STR{B} Rd, [Rn, Rm, <shift> #n]
    row("100fffff----", family<Block, 32>),           // LDM, STM
    row("1010--------", one<&armBranch<false>>),      // B
    row("1011--------", one<&armBranch<true>>),       // BL
    row("1111--------", one<&armSwi>),                // SWI
};

constexpr bool rowMatches(const PatternRow& r, unsigned index, size_t* field) {
  size_t value = 0;
  for (int bit = 0; bit < 12; ++bit) {
    const char c = r.pattern[bit];
    const unsigned b = (index >> (11 - bit)) & 1;
    if (c == '0' || c == '1') {
      if (b != unsigned(c - '0')) return false;
    } else if (c == 'f') {
      value = value * 2 + b;
    }
  }
  *field = value;
  return true;
}

constexpr size_t fieldBits(const PatternRow& r) {
  size_t n = 0;
  for (int bit = 0; bit < 12; ++bit) n += r.pattern[bit] == 'f';
  return n;
}

constexpr bool patternsWellFormed() {
  for (const PatternRow& r : patternRows) {
    for (int bit = 0; bit < 12; ++bit) {
      const char c = r.pattern[bit];
      if (c != '0' && c != '1' && c != '-' && c != 'f') return false;
    }
    if (r.pattern[12] != '\0' || r.familySize != (size_t(1) << fieldBits(r))) return false;
  }
  return true;
}
static_assert(patternsWellFormed(), "every row has 12 pattern bits and a family of 2^f members");

// Indices no row matches are undefined (the coprocessor space among them).
constexpr std::array<ArmHandler, ARM_HANDLER_COUNT> buildArmTable() {
  std::array<ArmHandler, ARM_HANDLER_COUNT> table{};
  for (unsigned index = 0; index < ARM_HANDLER_COUNT; ++index) {
    table[index] = &undefinedHandler;
    for (const PatternRow& r : patternRows) {
      size_t field = 0;
      if (rowMatches(r, index, &field)) {
        table[index] = r.family[field];
        break;
      }
    }
  }
  return table;
}

constexpr std::array<ArmHandler, ARM_HANDLER_COUNT> builtTable = buildArmTable();

}  // namespace
}  // namespace cpu

void undefinedHandler(GBASystem* gba, uint32_t /*opcode*/) { takeUndefined(gba); }

#define ARM_ENTRY_1(i) cpu::builtTable[i]
#define ARM_ENTRY_4(i) ARM_ENTRY_1(i), ARM_ENTRY_1(i + 1), ARM_ENTRY_1(i + 2), ARM_ENTRY_1(i + 3)
#define ARM_ENTRY_16(i) ARM_ENTRY_4(i), ARM_ENTRY_4(i + 4), ARM_ENTRY_4(i + 8), ARM_ENTRY_4(i + 12)
#define ARM_ENTRY_64(i) \
  ARM_ENTRY_16(i), ARM_ENTRY_16(i + 16), ARM_ENTRY_16(i + 32), ARM_ENTRY_16(i + 48)
#define ARM_ENTRY_256(i) \
  ARM_ENTRY_64(i), ARM_ENTRY_64(i + 64), ARM_ENTRY_64(i + 128), ARM_ENTRY_64(i + 192)
#define ARM_ENTRY_1024(i) \
  ARM_ENTRY_256(i), ARM_ENTRY_256(i + 256), ARM_ENTRY_256(i + 512), ARM_ENTRY_256(i + 768)

constinit const ArmHandler armHandlers[ARM_HANDLER_COUNT] = {
    ARM_ENTRY_1024(0), ARM_ENTRY_1024(1024), ARM_ENTRY_1024(2048), ARM_ENTRY_1024(3072)};
