// The ARM half of the dispatch table, generated at compile time from the opcode map,
// plus the shared undefined-instruction entry.
#include "cpu/arm_handlers.h"

namespace cpu {
namespace {

// Handler of ARM index I: opcode bits 27-20 in index bits 11-4 (the row), bits 7-4 in
// index bits 3-0 (the nibble).
template <uint32_t I>
constexpr ArmHandler armSelect() {
  constexpr uint32_t row = I >> 4;
  constexpr uint32_t nibble = I & 15;
  constexpr bool p = (row >> 4) & 1;
  constexpr bool u = (row >> 3) & 1;
  constexpr bool bit22 = (row >> 2) & 1;  // B, I or S by class
  constexpr bool w = (row >> 1) & 1;
  constexpr bool l = row & 1;
  // Post-indexed transfers always write back: their W bit is not a variant of its own.
  constexpr bool preW = w && p;

  if constexpr (row < 0x20 && nibble == 9) {
    // Multiplies and swaps.
    if constexpr (row < 0x04)
      return &armMultiply<int(row >> 1), l>;
    else if constexpr (row >= 0x08 && row < 0x10)
      return &armMultiply<int(row >> 1), l>;
    else if constexpr (row == 0x10)
      return &armSwap<false>;
    else if constexpr (row == 0x14)
      return &armSwap<true>;
    else
      return &undefinedHandler;
  } else if constexpr (row < 0x20 && (nibble & 9) == 9) {
    // Halfword and signed transfers: nibble B = H, D = SB, F = SH.
    constexpr int kind = int(nibble >> 1) - 4;
    if constexpr (!l && kind != HALF_UNSIGNED)
      return &undefinedHandler;  // signed stores
    else if constexpr (!p && w && kind == HALF_UNSIGNED)
      return &undefinedHandler;
    else
      return &armHalfwordTransfer<p, u, bit22, preW, l, kind>;
  } else if constexpr (row < 0x40) {
    constexpr bool immediate = row >= 0x20;
    constexpr int op = int((row >> 1) & 15);
    constexpr bool s = row & 1;
    if constexpr (aluIsCompare(op) && !s) {
      // PSR transfers and BX live in the S-clear compare rows.
      if constexpr (I == 0x100)
        return &armMrs<false>;
      else if constexpr (I == 0x140)
        return &armMrs<true>;
      else if constexpr (I == 0x120)
        return &armMsr<false, false>;
      else if constexpr (I == 0x160)
        return &armMsr<true, false>;
      else if constexpr (I == 0x121)
        return &armBx;
      else if constexpr (row == 0x32)
        return &armMsr<false, true>;
      else if constexpr (row == 0x36)
        return &armMsr<true, true>;
      else
        return &undefinedHandler;
    } else if constexpr (immediate) {
      return &armDataProcessing<op, s, OPERAND_IMMEDIATE>;
    } else {
      constexpr int shift = int((nibble >> 1) & 3);
      constexpr int form = (nibble & 1) ? OPERAND_LSL_REG + shift : OPERAND_LSL_IMM + shift;
      return &armDataProcessing<op, s, form>;
    }
  } else if constexpr (row < 0x60) {
    return &armSingleTransfer<p, u, bit22, preW, l, -1>;
  } else if constexpr (row < 0x80) {
    if constexpr (nibble & 1)
      return &undefinedHandler;
    else
      return &armSingleTransfer<p, u, bit22, preW, l, int((nibble >> 1) & 3)>;
  } else if constexpr (row < 0xA0) {
    return &armBlockTransfer<p, u, bit22, w, l>;
  } else if constexpr (row < 0xB0) {
    return &armBranch<false>;
  } else if constexpr (row < 0xC0) {
    return &armBranch<true>;
  } else if constexpr (row < 0xF0) {
    return &undefinedHandler;  // coprocessor space
  } else {
    return &armSwi;
  }
}

}  // namespace
}  // namespace cpu

void undefinedHandler(GBASystem* gba, uint32_t /*opcode*/) { takeUndefined(gba); }

#define ARM_ENTRY_1(i) cpu::armSelect<(i)>()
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
