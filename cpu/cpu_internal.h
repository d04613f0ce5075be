// Helpers shared by the ARM and THUMB handlers: flags, shifter, transfer prologue,
// multiply timing, pipeline reloads. Private to cpu/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"
#include "gba/bus.h"

#define CPU_INLINE inline __attribute__((always_inline))

namespace cpu {

CPU_INLINE uint32_t ror32(uint32_t v, uint32_t n) {
  n &= 31;
  return (v >> n) | (v << ((32 - n) & 31));  // one rotate instruction, no branch
}

// --- flags (plain byte stores) ---

CPU_INLINE void setNZ(GBASystem* gba, uint32_t result) {
  gba->flagN = uint8_t(result >> 31);
  gba->flagZ = uint8_t(result == 0);
}

// a + b + carryIn with N, Z, C, V. Without a carry in (known when inlined), C and V come from
// the host's own add.
CPU_INLINE uint32_t addFlags(GBASystem* gba, uint32_t a, uint32_t b, uint32_t carryIn) {
  if (__builtin_constant_p(carryIn) && carryIn == 0) {
    uint32_t r;
    int32_t signedSum;
    gba->flagC = uint8_t(__builtin_add_overflow(a, b, &r));
    gba->flagV = uint8_t(__builtin_add_overflow(int32_t(a), int32_t(b), &signedSum));
    setNZ(gba, r);
    return r;
  }
  uint64_t wide = uint64_t(a) + b + carryIn;
  uint32_t r = uint32_t(wide);
  setNZ(gba, r);
  gba->flagC = uint8_t(wide >> 32);
  gba->flagV = uint8_t(((a ^ r) & (b ^ r)) >> 31);
  return r;
}

// a - b - (1 - carryIn) with N, Z, C (set when no borrow), V; as the host's own subtract when
// there is no borrow in.
CPU_INLINE uint32_t subFlags(GBASystem* gba, uint32_t a, uint32_t b, uint32_t carryIn) {
  if (__builtin_constant_p(carryIn) && carryIn == 1) {
    uint32_t r;
    int32_t signedDifference;
    gba->flagC = uint8_t(!__builtin_sub_overflow(a, b, &r));
    gba->flagV = uint8_t(__builtin_sub_overflow(int32_t(a), int32_t(b), &signedDifference));
    setNZ(gba, r);
    return r;
  }
  uint64_t wide = uint64_t(a) + uint32_t(~b) + carryIn;
  uint32_t r = uint32_t(wide);
  setNZ(gba, r);
  gba->flagC = uint8_t(wide >> 32);
  gba->flagV = uint8_t(((a ^ b) & (a ^ r)) >> 31);
  return r;
}

// --- shifter ---
// Shift types as in opcode bits 6-5.
enum ShiftType : int { SHIFT_LSL = 0, SHIFT_LSR = 1, SHIFT_ASR = 2, SHIFT_ROR = 3 };

// Shift by an immediate amount n (0-31) with the encoding's special cases: LSL #0 is
// the value itself, LSR #0 and ASR #0 mean a shift by 32, ROR #0 is RRX. The carry-out
// goes to *carry (which the caller preloads with flagC, "unchanged").
template <int Type>
CPU_INLINE uint32_t shiftByImmediate(uint32_t v, uint32_t n, uint8_t* carry, uint8_t carryIn) {
  if constexpr (Type == SHIFT_LSL) {
    if (n == 0) return v;
    *carry = uint8_t((v >> (32 - n)) & 1);
    return v << n;
  } else if constexpr (Type == SHIFT_LSR) {
    if (n == 0) {
      *carry = uint8_t(v >> 31);
      return 0;
    }
    *carry = uint8_t((v >> (n - 1)) & 1);
    return v >> n;
  } else if constexpr (Type == SHIFT_ASR) {
    if (n == 0) {
      *carry = uint8_t(v >> 31);
      return uint32_t(int32_t(v) >> 31);
    }
    *carry = uint8_t((v >> (n - 1)) & 1);
    return uint32_t(int32_t(v) >> n);
  } else {
    if (n == 0) {
      *carry = uint8_t(v & 1);
      return (uint32_t(carryIn) << 31) | (v >> 1);
    }
    *carry = uint8_t((v >> (n - 1)) & 1);
    return (v >> n) | (v << (32 - n));
  }
}

// Value only (no carry wanted): the same special cases.
template <int Type>
CPU_INLINE uint32_t shiftByImmediateValue(uint32_t v, uint32_t n, uint8_t carryIn) {
  if constexpr (Type == SHIFT_LSL) {
    return v << n;  // n < 32
  } else if constexpr (Type == SHIFT_LSR) {
    return n ? v >> n : 0;
  } else if constexpr (Type == SHIFT_ASR) {
    return uint32_t(int32_t(v) >> (n ? n : 31));
  } else {
    return n ? (v >> n) | (v << (32 - n)) : (uint32_t(carryIn) << 31) | (v >> 1);
  }
}

// Shift by a register amount n (bits 7-0 of the register, 0-255), used by the ARM
// register-shifted forms and the THUMB shift-by-register operations. n = 0 leaves the
// value and the carry; 32 and above follow the ARM7TDMI rules.
template <int Type>
CPU_INLINE uint32_t shiftByRegister(uint32_t v, uint32_t n, uint8_t* carry) {
  if (n == 0) return v;
  if constexpr (Type == SHIFT_LSL) {
    if (n < 32) {
      *carry = uint8_t((v >> (32 - n)) & 1);
      return v << n;
    }
    *carry = n == 32 ? uint8_t(v & 1) : 0;
    return 0;
  } else if constexpr (Type == SHIFT_LSR) {
    if (n < 32) {
      *carry = uint8_t((v >> (n - 1)) & 1);
      return v >> n;
    }
    *carry = n == 32 ? uint8_t(v >> 31) : 0;
    return 0;
  } else if constexpr (Type == SHIFT_ASR) {
    if (n < 32) {
      *carry = uint8_t((v >> (n - 1)) & 1);
      return uint32_t(int32_t(v) >> n);
    }
    *carry = uint8_t(v >> 31);
    return uint32_t(int32_t(v) >> 31);
  } else {
    n &= 31;
    if (n == 0) {
      *carry = uint8_t(v >> 31);
      return v;
    }
    *carry = uint8_t((v >> (n - 1)) & 1);
    return (v >> n) | (v << (32 - n));
  }
}

template <int Type>
CPU_INLINE uint32_t shiftByRegisterValue(uint32_t v, uint32_t n) {
  if constexpr (Type == SHIFT_LSL) {
    return n < 32 ? v << n : 0;
  } else if constexpr (Type == SHIFT_LSR) {
    return n < 32 ? v >> n : 0;
  } else if constexpr (Type == SHIFT_ASR) {
    return uint32_t(int32_t(v) >> (n < 32 ? n : 31));
  } else {
    return ror32(v, n);
  }
}

// --- memory timing ---

// Prologue of every load/store: the cartridge prefetch unit may run during this
// instruction's data accesses when it is not already counting.
CPU_INLINE void transferPrologue(GBASystem* gba) {
  if (gba->prefetchCount == 0) gba->prefetchActive = gba->prefetchEnabled;
}

// Data term of the k-th register (0-based) of a block transfer: dN32 + 1 for the first,
// dS32 + 1 for every later one.
CPU_INLINE int blockTransferCycles(GBASystem* gba, uint32_t address, int k) {
  return (k == 0 ? dataCyclesN32(gba, address) : dataCyclesS32(gba, address)) + 1;
}

// Internal cycles of a multiply by the operand value rs: 0-3 by its significant bytes,
// counting leading ones like leading zeros.
// Without branches: the operands are data (samples, volumes) that no predictor learns.
CPU_INLINE int multiplyCycles(uint32_t rs) {
  const uint32_t magnitude = rs ^ uint32_t(int32_t(rs) >> 31);
  return (31 - __builtin_clz(magnitude | 1)) >> 3;  // the highest significant bit / 8
}

// --- pipeline reloads (no realignment; fetch32/fetch16 align the host read) ---

// ARM: continue at target; r15 = target + 4, pipeline = the words at target, target + 4.
CPU_INLINE void armJump(GBASystem* gba, uint32_t target) {
  gba->nextPc = target;
  gba->cpuRegs[REG_PC] = target + 4;
  gba->pipeline[0] = fetch32(gba, target);
  gba->pipeline[1] = fetch32(gba, target + 4);
}

// THUMB: continue at target; r15 = target + 2, pipeline = the halfwords at target, target + 2.
CPU_INLINE void thumbJump(GBASystem* gba, uint32_t target) {
  gba->nextPc = target;
  gba->cpuRegs[REG_PC] = target + 2;
  gba->pipeline[0] = fetch16(gba, target);
  gba->pipeline[1] = fetch16(gba, target + 2);
}

// Condition field against the flag bytes: one 16-bit mask per condition, indexed by
// NZCV, built at compile time from the condition definitions.
constexpr bool conditionDefinition(uint32_t cond, bool n, bool z, bool c, bool v) {
  switch (cond) {
    case 0x0:
      return z;
    case 0x1:
      return !z;
    case 0x2:
      return c;
    case 0x3:
      return !c;
    case 0x4:
      return n;
    case 0x5:
      return !n;
    case 0x6:
      return v;
    case 0x7:
      return !v;
    case 0x8:
      return c && !z;
    case 0x9:
      return !c || z;
    case 0xA:
      return n == v;
    case 0xB:
      return n != v;
    case 0xC:
      return !z && n == v;
    case 0xD:
      return z || n != v;
    case 0xE:
      return true;
    default:
      return false;
  }
}

struct ConditionMasks {
  uint16_t mask[16];
  constexpr ConditionMasks() : mask() {
    for (uint32_t cond = 0; cond < 16; cond++)
      for (uint32_t nzcv = 0; nzcv < 16; nzcv++)
        if (conditionDefinition(cond, nzcv & 8, nzcv & 4, nzcv & 2, nzcv & 1))
          mask[cond] = uint16_t(mask[cond] | (1u << nzcv));
  }
};
inline constexpr ConditionMasks conditionMasks{};

// The four flag bytes (each 0 or 1) as NZCV in bits 3-0, from one load: the multiplication
// moves each byte's bit to bits 31-28; the other products land below bit 24 without carries.
static_assert(offsetof(GBASystem, flagC) == offsetof(GBASystem, flagN) + 1 &&
                  offsetof(GBASystem, flagZ) == offsetof(GBASystem, flagN) + 2 &&
                  offsetof(GBASystem, flagV) == offsetof(GBASystem, flagN) + 3,
              "flag bytes in the order N, C, Z, V");
CPU_INLINE uint32_t packedFlags(const GBASystem* gba) {
  const uint32_t bytes =
      loadLE32(reinterpret_cast<const uint8_t*>(gba) + offsetof(GBASystem, flagN));
  constexpr uint32_t gather = (1u << 31) | (1u << 21) | (1u << 14) | (1u << 4);  // N, C, Z, V
  return (bytes * gather) >> 28;
}

CPU_INLINE bool conditionHolds(const GBASystem* gba, uint32_t cond) {
  return (conditionMasks.mask[cond & 15] >> packedFlags(gba)) & 1;
}

}  // namespace cpu
