// The THUMB half of the dispatch table, built at compile time from pattern rows.
#include "cpu/thumb_handlers.h"

namespace thumb {
namespace {

// Index patterns, opcode bits 15-6 from left to right: '0'/'1' must match, '-' is ignored and
// 'f' bits, read from left to right, form the field value that selects the family member.
struct PatternRow {
  const char* pattern;
  const ThumbHandler* family;
  size_t familySize;
};

template <size_t N>
constexpr PatternRow row(const char* pattern, const std::array<ThumbHandler, N>& members) {
  return {pattern, members.data(), N};
}

// High-register forms with two low registers are undefined; so are conditions 14 (its slot
// holds nothing) and 15 (SWI, listed separately).
template <template <int> class H>
constexpr std::array<ThumbHandler, 4> hiFamily = {&undefinedHandler, &H<1>::run, &H<2>::run,
                                                  &H<3>::run};

template <size_t... I>
constexpr std::array<ThumbHandler, 16> makeCondFamily(std::index_sequence<I...>) {
  return {&BranchCond<int(I)>::run..., &undefinedHandler, &Swi<0>::run};
}
constexpr std::array<ThumbHandler, 16> condFamily = makeCondFamily(std::make_index_sequence<14>());

constexpr PatternRow patternRows[] = {
    row("00000fffff", family<LslImm, 32>),      // LSL Rd, Rs, #n
    row("00001fffff", family<LsrImm, 32>),      // LSR Rd, Rs, #n
    row("00010fffff", family<AsrImm, 32>),      // ASR Rd, Rs, #n
    row("0001100fff", family<AddReg, 8>),       // ADD Rd, Rs, Rn
    row("0001101fff", family<SubReg, 8>),       // SUB Rd, Rs, Rn
    row("0001110fff", family<AddImm3, 8>),      // ADD Rd, Rs, #imm3
    row("0001111fff", family<SubImm3, 8>),      // SUB Rd, Rs, #imm3
    row("00100fff--", family<MovImm8, 8>),      // MOV Rd, #imm8
    row("00101fff--", family<CmpImm8, 8>),      // CMP Rd, #imm8
    row("00110fff--", family<AddImm8, 8>),      // ADD Rd, #imm8
    row("00111fff--", family<SubImm8, 8>),      // SUB Rd, #imm8
    row("010000ffff", family<Alu, 16>),         // AND ... MVN Rd, Rs
    row("01000100ff", hiFamily<AddHi>),         // ADD with a high register
    row("01000101ff", hiFamily<CmpHi>),         // CMP with a high register
    row("01000110ff", hiFamily<MovHi>),         // MOV with a high register
    row("010001110-", family<Bx, 1>),           // BX Rs/Hs
    row("01001fff--", family<LdrPc, 8>),        // LDR Rd, [PC, #imm8 * 4]
    row("0101ffffff", family<RegOffset, 64>),   // STR ... LDRSH Rd, [Rb, Ro]
    row("011fffffff", family<ImmOffset, 128>),  // STR/LDR/STRB/LDRB Rd, [Rb, #imm5]
    row("1000ffffff", family<HalfImm, 64>),     // STRH/LDRH Rd, [Rb, #imm5 * 2]
    row("1001ffff--", family<SpRel, 16>),       // STR/LDR Rd, [SP, #imm8 * 4]
    row("1010ffff--", family<AddAddress, 16>),  // ADD Rd, PC/SP, #imm8 * 4
    row("10110000f-", family<AddSp, 2>),        // ADD SP, #+-imm7 * 4
    row("1011010f--", family<Push, 2>),         // PUSH {rlist[, LR]}
    row("1011110f--", family<Pop, 2>),          // POP {rlist[, PC]}
    row("11000fff--", family<Stmia, 8>),        // STMIA Rb!, {rlist}
    row("11001fff--", family<Ldmia, 8>),        // LDMIA Rb!, {rlist}
    row("1101ffff--", condFamily),              // B{cond}, SWI
    row("11100-----", family<Branch, 1>),       // B
    row("11110f----", family<BlHigh, 2>),       // BL, first half
    row("11111-----", family<BlLow, 1>),        // BL, second half
};

constexpr bool rowMatches(const PatternRow& r, unsigned index, size_t* field) {
  size_t value = 0;
  for (int bit = 0; bit < 10; ++bit) {
    const char c = r.pattern[bit];
    const unsigned b = (index >> (9 - bit)) & 1;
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
  for (int bit = 0; bit < 10; ++bit) n += r.pattern[bit] == 'f';
  return n;
}

constexpr bool patternsWellFormed() {
  for (const PatternRow& r : patternRows) {
    for (int bit = 0; bit < 10; ++bit) {
      const char c = r.pattern[bit];
      if (c != '0' && c != '1' && c != '-' && c != 'f') return false;
    }
    if (r.pattern[10] != '\0' || r.familySize != (size_t(1) << fieldBits(r))) return false;
  }
  return true;
}
static_assert(patternsWellFormed(), "every row has 10 pattern bits and a family of 2^f members");

constexpr std::array<ThumbHandler, THUMB_HANDLER_COUNT> buildThumbTable() {
  std::array<ThumbHandler, THUMB_HANDLER_COUNT> table{};
  for (unsigned index = 0; index < THUMB_HANDLER_COUNT; ++index) {
    table[index] = &undefinedHandler;
    for (const PatternRow& r : patternRows) {
      size_t field = 0;
      if (rowMatches(r, index, &field)) table[index] = r.family[field];
    }
  }
  return table;
}

constexpr bool patternsDisjoint() {
  for (unsigned index = 0; index < THUMB_HANDLER_COUNT; ++index) {
    int matches = 0;
    for (const PatternRow& r : patternRows) {
      size_t field = 0;
      matches += rowMatches(r, index, &field);
    }
    if (matches > 1) return false;
  }
  return true;
}
static_assert(patternsDisjoint(), "no index matches two pattern rows");

constexpr std::array<ThumbHandler, THUMB_HANDLER_COUNT> builtTable = buildThumbTable();

}  // namespace
}  // namespace thumb

#define THUMB_T1(i) thumb::builtTable[i]
#define THUMB_T4(i) THUMB_T1(i), THUMB_T1(i + 1), THUMB_T1(i + 2), THUMB_T1(i + 3)
#define THUMB_T16(i) THUMB_T4(i), THUMB_T4(i + 4), THUMB_T4(i + 8), THUMB_T4(i + 12)
#define THUMB_T64(i) THUMB_T16(i), THUMB_T16(i + 16), THUMB_T16(i + 32), THUMB_T16(i + 48)
#define THUMB_T256(i) THUMB_T64(i), THUMB_T64(i + 64), THUMB_T64(i + 128), THUMB_T64(i + 192)

constinit const ThumbHandler thumbHandlers[THUMB_HANDLER_COUNT] = {
    THUMB_T256(0), THUMB_T256(256), THUMB_T256(512), THUMB_T256(768)};

#undef THUMB_T1
#undef THUMB_T4
#undef THUMB_T16
#undef THUMB_T64
#undef THUMB_T256
