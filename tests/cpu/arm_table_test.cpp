// Walks all 4096 ARM dispatch indices and checks which handler each one reaches, against
// a classification written independently as bit patterns over the index.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "cpu/arm_handlers.h"

namespace {

// Index bits as a 12-character pattern: opcode bits 27-20, then bits 7-4. '0'/'1' must
// match, 'x' is free, a letter is a field that the handler has fixed (it joins the key).
struct Pattern {
  const char* bits;
  const char* name;  // "undefined" for undefinedHandler
};

// First match wins, so the more specific patterns come first.
const Pattern kPatterns[] = {
    {"0000000s1001", "mul"},
    {"0000001s1001", "mla"},
    {"00001gas1001", "long-multiply"},  // g: signed, a: accumulate
    {"00010b001001", "swp"},
    {"000xxxxx1001", "undefined"},
    {"000xxxx011x1", "undefined"},  // signed stores
    {"0000xx1x1011", "undefined"},  // post-indexed STRH/LDRH with W
    {"000puiwl1011", "halfword"},   // STRH, LDRH
    {"000puiw111k1", "signed"},     // LDRSB (k=0), LDRSH (k=1)
    {"000100000000", "mrs-cpsr"},
    {"000101000000", "mrs-spsr"},
    {"000100100000", "msr-cpsr-reg"},
    {"000101100000", "msr-spsr-reg"},
    {"000100100001", "bx"},
    {"00110010xxxx", "msr-cpsr-imm"},
    {"00110110xxxx", "msr-spsr-imm"},
    {"00010xx0xxxx", "undefined"},
    {"00110x00xxxx", "undefined"},
    {"000oooos0tt1", "dp-reg-shift"},
    {"000oooosxtt0", "dp-imm-shift"},
    {"001oooosxxxx", "dp-imm"},
    {"011xxxxxxxx1", "undefined"},
    {"011pubwlxtt0", "single-reg"},
    {"010pubwlxxxx", "single-imm"},
    {"100puswlxxxx", "block"},
    {"1010xxxxxxxx", "b"},
    {"1011xxxxxxxx", "bl"},
    {"110xxxxxxxxx", "undefined"},
    {"1110xxxxxxxx", "undefined"},
    {"1111xxxxxxxx", "swi"},
};

// Class of index i with the handler-fixed fields, e.g. "dp-imm o=0100 s=1".
std::string classify(int index) {
  for (const Pattern& pattern : kPatterns) {
    std::map<char, std::string> fields;
    bool match = true;
    for (int k = 0; k < 12 && match; k++) {
      char want = pattern.bits[k];
      char have = ((index >> (11 - k)) & 1) ? '1' : '0';
      if (want == '0' || want == '1')
        match = want == have;
      else if (want != 'x')
        fields[want] += have;
    }
    if (!match) continue;
    std::string name = pattern.name;
    // Post-indexed transfers always write back: W is not a distinct variant there.
    if (name != "block" && fields.count('p') && fields['p'] == "0") fields.erase('w');
    std::string key = name;
    for (auto& [field, value] : fields) key += std::string(" ") + field + "=" + value;
    return key;
  }
  return "unclassified";
}

std::string className(const std::string& key) { return key.substr(0, key.find(' ')); }

TEST(ArmTable, EveryIndexReachesTheHandlerOfItsClass) {
  std::map<std::string, ArmHandler> handlerOfKey;
  std::map<ArmHandler, std::string> keyOfHandler;
  std::map<std::string, std::set<ArmHandler>> routinesOfClass;
  for (int i = 0; i < ARM_HANDLER_COUNT; i++) {
    std::string key = classify(i);
    ArmHandler h = armHandlers[i];
    ASSERT_NE(h, nullptr) << "index " << std::hex << i;
    ASSERT_NE(key, "unclassified") << "index " << std::hex << i;
    if (key == "undefined") {
      EXPECT_EQ(h, &undefinedHandler) << "index 0x" << std::hex << i;
      continue;
    }
    EXPECT_NE(h, &undefinedHandler) << "index 0x" << std::hex << i << " " << key;
    auto [it, fresh] = handlerOfKey.emplace(key, h);
    EXPECT_EQ(it->second, h) << "index 0x" << std::hex << i << " " << key
                             << " differs from another index of the same variant";
    auto [jt, freshHandler] = keyOfHandler.emplace(h, key);
    EXPECT_EQ(jt->second, key) << "index 0x" << std::hex << i << " shares a routine with "
                               << jt->second;
    routinesOfClass[className(key)].insert(h);
  }
  // Distinct routines per class.
  const std::map<std::string, size_t> expected = {
      {"dp-reg-shift", 4 * 28},  // 28 rows x LSL/LSR/ASR/ROR by register
      {"dp-imm-shift", 4 * 28},
      {"dp-imm", 28},
      {"mrs-cpsr", 1},
      {"mrs-spsr", 1},
      {"msr-cpsr-reg", 1},
      {"msr-spsr-reg", 1},
      {"msr-cpsr-imm", 1},
      {"msr-spsr-imm", 1},
      {"bx", 1},
      {"single-imm", 24},
      {"single-reg", 96},
      {"block", 32},
      {"mul", 2},
      {"mla", 2},
      {"long-multiply", 8},
      {"swp", 2},
      {"b", 1},
      {"bl", 1},
      {"swi", 1},
  };
  for (auto& [cls, count] : expected) EXPECT_EQ(routinesOfClass[cls].size(), count) << cls;
  // Halfword and signed transfers together: 48 routines.
  EXPECT_EQ(routinesOfClass["halfword"].size() + routinesOfClass["signed"].size(), 48u);
}

// A few anchors pin the meaning of the variants (the differential tests check the rest).
TEST(ArmTable, AnchorsReachTheNamedVariants) {
  using namespace cpu;
  EXPECT_EQ(armHandlers[0x091], (&armDataProcessing<ALU_ADD, true, OPERAND_LSL_REG>));
  EXPECT_EQ(armHandlers[0x098], (&armDataProcessing<ALU_ADD, true, OPERAND_LSL_IMM>));
  EXPECT_EQ(armHandlers[0x1A6], (&armDataProcessing<ALU_MOV, false, OPERAND_ROR_IMM>));
  EXPECT_EQ(armHandlers[0x1AE], (&armDataProcessing<ALU_MOV, false, OPERAND_ROR_IMM>));
  EXPECT_EQ(armHandlers[0x157], (&armDataProcessing<ALU_CMP, true, OPERAND_ROR_REG>));
  EXPECT_EQ(armHandlers[0x3BF], (&armDataProcessing<ALU_MOV, true, OPERAND_IMMEDIATE>));
  EXPECT_EQ(armHandlers[0x100], &armMrs<false>);
  EXPECT_EQ(armHandlers[0x140], &armMrs<true>);
  EXPECT_EQ(armHandlers[0x328], (&armMsr<false, true>));
  EXPECT_EQ(armHandlers[0x121], &armBx);
  EXPECT_EQ(armHandlers[0x009], (&armMultiply<MULTIPLY_MUL, false>));
  EXPECT_EQ(armHandlers[0x0F9], (&armMultiply<MULTIPLY_SMLAL, true>));
  EXPECT_EQ(armHandlers[0x149], &armSwap<true>);
  EXPECT_EQ(armHandlers[0x1DB],
            (&armHalfwordTransfer<true, true, true, false, true, HALF_UNSIGNED>));
  EXPECT_EQ(armHandlers[0x0DD],
            (&armHalfwordTransfer<false, true, true, false, true, HALF_SIGNED_BYTE>));
  EXPECT_EQ(armHandlers[0x0FF],
            (&armHalfwordTransfer<false, true, true, false, true, HALF_SIGNED>));
  EXPECT_EQ(armHandlers[0x59F], (&armSingleTransfer<true, true, false, false, true, -1>));
  EXPECT_EQ(armHandlers[0x4B0], (&armSingleTransfer<false, true, false, false, true, -1>));
  EXPECT_EQ(armHandlers[0x7BC], (&armSingleTransfer<true, true, false, true, true, SHIFT_ASR>));
  EXPECT_EQ(armHandlers[0x8BA], (&armBlockTransfer<false, true, false, true, true>));
  EXPECT_EQ(armHandlers[0x9DF], (&armBlockTransfer<true, true, true, false, true>));
  EXPECT_EQ(armHandlers[0xA00], &armBranch<false>);
  EXPECT_EQ(armHandlers[0xBFF], &armBranch<true>);
  EXPECT_EQ(armHandlers[0xF00], &armSwi);
  for (int undefinedIndex :
       {0x049, 0x119, 0x0BB, 0x02B, 0x101, 0x12F, 0x300, 0x34A, 0x601, 0xC00, 0xEFF})
    EXPECT_EQ(armHandlers[undefinedIndex], &undefinedHandler) << std::hex << undefinedIndex;
}

}  // namespace
