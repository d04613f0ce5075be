// Walks all 65536 THUMB encodings and checks that each reaches the handler its fields name.
// The expected handler is decoded here from the opcode bits, independently of the index patterns.
#include <gtest/gtest.h>

#include <cstdio>

#include "cpu/thumb_handlers.h"

namespace {

using namespace thumb;

// Decodes an opcode's fields into the handler it should reach and compares that address with
// thumbHandlers, which is indexed by op >> 6. The decoder reads only bits 15-6, so the 64 opcodes
// that share an index must agree on one handler. The second test looks at the same table by index
// and pins which entries hold undefinedHandler.
ThumbHandler undefinedEntry() { return &undefinedHandler; }

// Reference decoder, written from the instruction formats.
ThumbHandler expectedHandler(uint32_t op) {
  const uint32_t imm5 = (op >> 6) & 31;
  const uint32_t rdHigh = (op >> 8) & 7;  // Rd / Rb in bits 10-8
  const uint32_t bit11 = (op >> 11) & 1;

  if ((op & 0xE000) == 0x0000) {  // shifts by immediate, three-operand ADD/SUB
    switch ((op >> 11) & 3) {
      case 0:
        return family<LslImm, 32>[imm5];
      case 1:
        return family<LsrImm, 32>[imm5];
      case 2:
        return family<AsrImm, 32>[imm5];
    }
    // Only the value 3 in bits 12-11 gets here. Bits 8-6 are then a register or a 3-bit immediate:
    // 0x1E48 has bits 10 and 9 set and field 1, so it expects entry 1 of SubImm3.
    const bool immediate = op & 0x0400, subtract = op & 0x0200;
    const uint32_t field = (op >> 6) & 7;
    if (immediate) return subtract ? family<SubImm3, 8>[field] : family<AddImm3, 8>[field];
    return subtract ? family<SubReg, 8>[field] : family<AddReg, 8>[field];
  }
  if ((op & 0xE000) == 0x2000) {  // MOV/CMP/ADD/SUB Rd, #imm8
    switch ((op >> 11) & 3) {
      case 0:
        return family<MovImm8, 8>[rdHigh];
      case 1:
        return family<CmpImm8, 8>[rdHigh];
      case 2:
        return family<AddImm8, 8>[rdHigh];
      default:
        return family<SubImm8, 8>[rdHigh];
    }
  }
  if ((op & 0xFC00) == 0x4000) return family<Alu, 16>[(op >> 6) & 15];
  if ((op & 0xFC00) == 0x4400) {  // high-register operations and BX
    const bool h1 = op & 0x80, h2 = op & 0x40;
    const uint32_t kind = (op >> 8) & 3;
    // BX ignores bit 6, so 0x4700 and 0x4740 share one handler. This test must precede the next
    // one, which would otherwise call BX with a low register undefined.
    if (kind == 3) return h1 ? undefinedEntry() : family<Bx, 1>[0];
    if (!h1 && !h2) return undefinedEntry();
    // At least one H bit is set here, so form is 1 to 3 and the nullptr in slot 0 is never
    // returned. 0x4487 has h1 set and h2 clear, giving form 2 and AddHi<2>.
    const int form = (h1 ? 2 : 0) | (h2 ? 1 : 0);
    const ThumbHandler add[4] = {nullptr, &AddHi<1>::run, &AddHi<2>::run, &AddHi<3>::run};
    const ThumbHandler cmp[4] = {nullptr, &CmpHi<1>::run, &CmpHi<2>::run, &CmpHi<3>::run};
    const ThumbHandler mov[4] = {nullptr, &MovHi<1>::run, &MovHi<2>::run, &MovHi<3>::run};
    return kind == 0 ? add[form] : kind == 1 ? cmp[form] : mov[form];
  }
  if ((op & 0xF800) == 0x4800) return family<LdrPc, 8>[rdHigh];
  if ((op & 0xF000) == 0x5000) {  // register offset: L, B (bit 9 clear) or H, S (bit 9 set)
    const bool l = op & 0x0800, b = op & 0x0400, signedForm = op & 0x0200;
    int kind;
    if (!signedForm) {
      kind = l ? (b ? RO_LDRB : RO_LDR) : (b ? RO_STRB : RO_STR);
    } else {
      const bool h = l, s = b;  // bit 11 = H, bit 10 = S
      kind = !s ? (h ? RO_LDRH : RO_STRH) : (h ? RO_LDRSH : RO_LDRSB);
    }
    // The family is laid out as eight kinds of eight offset registers. 0x5E88 has bits 11, 10 and
    // 9 set and register field 2, so it expects entry RO_LDRSH * 8 + 2.
    return family<RegOffset, 64>[kind * 8 + ((op >> 6) & 7)];
  }
  if ((op & 0xE000) == 0x6000) {  // 5-bit immediate offset: B = bit 12, L = bit 11
    const bool b = op & 0x1000, l = bit11;
    const int kind = b ? (l ? IO_LDRB : IO_STRB) : (l ? IO_LDR : IO_STR);
    return family<ImmOffset, 128>[kind * 32 + imm5];
  }
  if ((op & 0xF000) == 0x8000) return family<HalfImm, 64>[bit11 * 32 + imm5];
  if ((op & 0xF000) == 0x9000) return family<SpRel, 16>[bit11 * 8 + rdHigh];
  if ((op & 0xF000) == 0xA000) return family<AddAddress, 16>[bit11 * 8 + rdHigh];
  if ((op & 0xFF00) == 0xB000) return family<AddSp, 2>[(op >> 7) & 1];
  if ((op & 0xFE00) == 0xB400) return family<Push, 2>[(op >> 8) & 1];
  if ((op & 0xFE00) == 0xBC00) return family<Pop, 2>[(op >> 8) & 1];
  // Catches what the three narrower tests above leave of 0xB000-0xBFFF, so it has to stay below
  // them.
  if ((op & 0xF000) == 0xB000) return undefinedEntry();
  if ((op & 0xF000) == 0xC000) {
    return bit11 ? family<Ldmia, 8>[rdHigh] : family<Stmia, 8>[rdHigh];
  }
  if ((op & 0xF000) == 0xD000) {
    const uint32_t cond = (op >> 8) & 15;
    // Conditions 15 and 14 must return before the lookup, since conds has entries for 0 to 13
    // only.
    if (cond == 15) return &Swi<0>::run;
    if (cond == 14) return undefinedEntry();
    const ThumbHandler conds[14] = {
        &BranchCond<0>::run,  &BranchCond<1>::run, &BranchCond<2>::run,  &BranchCond<3>::run,
        &BranchCond<4>::run,  &BranchCond<5>::run, &BranchCond<6>::run,  &BranchCond<7>::run,
        &BranchCond<8>::run,  &BranchCond<9>::run, &BranchCond<10>::run, &BranchCond<11>::run,
        &BranchCond<12>::run, &BranchCond<13>::run};
    return conds[cond];
  }
  if ((op & 0xF800) == 0xE000) return &Branch<0>::run;
  if ((op & 0xF800) == 0xE800) return undefinedEntry();
  if ((op & 0xF000) == 0xF000) {
    // The first half of BL has two handlers, picked by bit 10, the sign bit of its offset; the
    // second half has one.
    return bit11 ? &BlLow<0>::run : family<BlHigh, 2>[(op >> 10) & 1];
  }
  // The tests above cover all sixteen values of the top four bits, so this is reached only if a
  // branch is lost; the table test asserts against it.
  return nullptr;
}

TEST(ThumbTable, EveryEncodingReachesItsHandler) {
  int mismatches = 0;
  for (uint32_t op = 0; op < 0x10000; ++op) {
    const ThumbHandler expected = expectedHandler(op);
    ASSERT_NE(expected, nullptr) << "reference decoder has no entry for " << std::hex << op;
    // The increment runs only on a mismatch, so every one is counted but just the first ten are
    // printed. One wrong table entry can account for 64 of them.
    if (thumbHandlers[op >> 6] != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "opcode 0x" << std::hex << op << " (index 0x" << (op >> 6)
                    << ") reaches the wrong handler";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ThumbTable, UndefinedBlocksAreExactlyTheDocumentedOnes) {
  // Index ranges (inclusive) that hold the undefined-instruction entry.
  const struct {
    // These are opcodes shifted right by 6: 0x110 stands for 0x4400-0x443F, ADD with both H bits
    // clear, and 0x378-0x37B for condition 14, 0xDE00-0xDEFF.
    uint32_t first, last;
  } undefinedRanges[] = {{0x110, 0x110}, {0x114, 0x114}, {0x118, 0x118},
                         {0x11E, 0x11F}, {0x2C4, 0x2CF}, {0x2D8, 0x2EF},
                         {0x2F8, 0x2FF}, {0x378, 0x37B}, {0x3A0, 0x3BF}};
  for (uint32_t index = 0; index < THUMB_HANDLER_COUNT; ++index) {
    bool listed = false;
    for (const auto& range : undefinedRanges) listed |= index >= range.first && index <= range.last;
    // Comparing two booleans checks both directions: an undefined entry outside the ranges fails,
    // and so does a real handler inside them.
    EXPECT_EQ(thumbHandlers[index] == &undefinedHandler, listed) << "index 0x" << std::hex << index;
  }
}

}  // namespace
