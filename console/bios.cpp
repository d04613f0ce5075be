// High-level BIOS: the software-interrupt dispatcher, the services served in host code and the
// cycle estimates they charge. Division and the interrupt waits run as code in the image.
#include "console/bios.h"

#include <cmath>
#include <cstring>

#include "cpu/cpu.h"
#include "gba/bus.h"
#include "gba/io.h"

namespace {

// 16384 * sin(2 pi i / 256), truncated toward zero.
constexpr int16_t kSineTable[256] = {
    0,      402,    803,    1205,   1605,   2005,   2404,   2801,   3196,   3589,   3980,   4369,
    4756,   5139,   5519,   5896,   6269,   6639,   7005,   7366,   7723,   8075,   8423,   8765,
    9102,   9434,   9759,   10079,  10393,  10701,  11002,  11297,  11585,  11866,  12139,  12406,
    12665,  12916,  13159,  13395,  13622,  13842,  14053,  14255,  14449,  14634,  14810,  14978,
    15136,  15286,  15426,  15557,  15678,  15790,  15892,  15985,  16069,  16142,  16206,  16260,
    16305,  16339,  16364,  16379,  16384,  16379,  16364,  16339,  16305,  16260,  16206,  16142,
    16069,  15985,  15892,  15790,  15678,  15557,  15426,  15286,  15136,  14978,  14810,  14634,
    14449,  14255,  14053,  13842,  13622,  13395,  13159,  12916,  12665,  12406,  12139,  11866,
    11585,  11297,  11002,  10701,  10393,  10079,  9759,   9434,   9102,   8765,   8423,   8075,
    7723,   7366,   7005,   6639,   6269,   5896,   5519,   5139,   4756,   4369,   3980,   3589,
    3196,   2801,   2404,   2005,   1605,   1205,   803,    402,    0,      -402,   -803,   -1205,
    -1605,  -2005,  -2404,  -2801,  -3196,  -3589,  -3980,  -4369,  -4756,  -5139,  -5519,  -5896,
    -6269,  -6639,  -7005,  -7366,  -7723,  -8075,  -8423,  -8765,  -9102,  -9434,  -9759,  -10079,
    -10393, -10701, -11002, -11297, -11585, -11866, -12139, -12406, -12665, -12916, -13159, -13395,
    -13622, -13842, -14053, -14255, -14449, -14634, -14810, -14978, -15136, -15286, -15426, -15557,
    -15678, -15790, -15892, -15985, -16069, -16142, -16206, -16260, -16305, -16339, -16364, -16379,
    -16384, -16379, -16364, -16339, -16305, -16260, -16206, -16142, -16069, -15985, -15892, -15790,
    -15678, -15557, -15426, -15286, -15136, -14978, -14810, -14634, -14449, -14255, -14053, -13842,
    -13622, -13395, -13159, -12916, -12665, -12406, -12139, -11866, -11585, -11297, -11002, -10701,
    -10393, -10079, -9759,  -9434,  -9102,  -8765,  -8423,  -8075,  -7723,  -7366,  -7005,  -6639,
    -6269,  -5896,  -5519,  -5139,  -4756,  -4369,  -3980,  -3589,  -3196,  -2801,  -2404,  -2005,
    -1605,  -1205,  -803,   -402,
};

// The affine services take a signed entry count from the program. Past this many entries the
// output has long covered every writable area, so the rest would only repeat writes.
constexpr int32_t kMaxAffineEntries = 0x100000;

// Wrapping 32-bit signed arithmetic, as the console's multiplier does it.
inline int32_t mul32(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
// Negating in unsigned arithmetic keeps INT32_MIN defined: it gives 0x80000000, where a signed
// negation would overflow.
inline uint32_t absolute(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }

// Puts the CPU in ARM state and system mode (0x1F) with interrupts off and gives the system, IRQ
// and supervisor modes their own stack tops. The other general registers keep their values.
void softReset(GBASystem* gba) {
  uint32_t* r = gba->cpuRegs;
  gba->flagN = gba->flagZ = gba->flagC = gba->flagV = 0;
  gba->armState = 1;
  gba->irqEnabled = 0;
  gba->cpuMode = 0x1F;
  r[REG_SP] = 0x03007F00;
  r[REG_LR] = 0;
  r[REG_CPSR] = 0;
  r[REG_IRQ_R13] = 0x03007FA0;
  r[REG_IRQ_R14] = 0;
  r[REG_IRQ_SPSR] = 0;
  r[REG_SVC_R13] = 0x03007FE0;
  r[REG_SVC_R14] = 0;
  r[REG_SVC_SPSR] = 0;
  // The flag byte lies inside the 0x200 bytes cleared just below, so it has to be read first. Read
  // afterwards it would be zero each time and the restart could not reach 0x02000000.
  const uint8_t multiboot = gba->internalRam[0x7FFA];
  blockWritten(gba, gba->internalRam + 0x7E00, 0x200);
  std::memset(gba->internalRam + 0x7E00, 0, 0x200);
  r[REG_PC] = multiboot != 0 ? 0x02000000 : 0x08000000;
  // Comes last because the refill depends on the new PC and on the ARM state set above.
  refillPipeline(gba);
}

void halt(GBASystem* gba, bool stop) {
  gba->halted = 1;
  gba->haltKind = -1;
  if (stop) gba->stopped = 1;
  // Moves the event deadline to the cycles already counted, so no cycles are left to run before
  // the next event is due.
  gba->nextEventAt = gba->cyclesSinceEvent;
}

// Evaluates an odd polynomial in 1.14 fixed point: a is minus x squared, the loop folds in one
// coefficient per pass, and the last multiplication by x restores the sign. A full turn is
// 0x10000. For x = 0x4000 (1.0), a is -0x4000, b ends at 0x8000 and the result is 0x2000, an
// eighth of a turn.
int32_t arcTan(int32_t x) {
  static constexpr int32_t kTerms[] = {0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651, 0xA2F9};
  const int32_t a = -(mul32(x, x) >> 14);
  int32_t b = (mul32(0xA9, a) >> 14) + 0x390;
  for (int32_t c : kTerms) b = (mul32(b, a) >> 14) + c;
  return mul32(x, b) >> 16;
}

// The division step of ArcTan2: r0 / r1 with remainder in r1 and |quotient| in r3.
void divideStep(GBASystem* gba) {
  uint32_t* r = gba->cpuRegs;
  const int32_t n = int32_t(r[0]);
  const int32_t d = int32_t(r[1]);
  if (d == 0) return;
  // 64-bit so that the one overflowing case (INT32_MIN / -1) wraps instead of trapping.
  const int64_t q = int64_t(n) / d;
  const int64_t m = int64_t(n) % d;
  r[0] = uint32_t(q);
  r[1] = uint32_t(m);
  // For INT32_MIN / -1 the 64-bit quotient 2147483648 is cut to 0x80000000, and its magnitude in
  // r3 is the same pattern.
  r[3] = absolute(int32_t(uint32_t(q)));
}

// Takes x in r0 and y in r1 and leaves the angle in r0, with 0x10000 as a full turn. The smaller
// coordinate is divided by the larger, which keeps the ratio given to arcTan within plus or minus
// 0x4000 for 16-bit inputs. The division also leaves its remainder in r1 and its magnitude in r3,
// so callers see those registers change.
void arcTan2(GBASystem* gba) {
  uint32_t* r = gba->cpuRegs;
  const int32_t x = int32_t(r[0]);
  const int32_t y = int32_t(r[1]);
  const uint32_t ySign = uint32_t(y >> 16) & 0x8000;
  uint32_t result;
  // Points on an axis are settled without dividing: 0 or 0x8000 on the x axis, 0x4000 or 0xC000 on
  // the y axis. The origin gives 0. Both divisions below therefore have a nonzero divisor.
  if (y == 0) {
    result = uint32_t(x >> 16) & 0x8000;
  } else if (x == 0) {
    result = ySign + 0x4000;
  } else if (absolute(x) > absolute(y) || (absolute(x) == absolute(y) && !(x < 0 && y < 0))) {
    r[1] = uint32_t(x);
    r[0] = uint32_t(y) << 14;
    divideStep(gba);
    const uint32_t angle = uint32_t(arcTan(int32_t(r[0])));
    // A negative x adds half a turn. Otherwise a negative y adds a full turn (2 * 0x8000) to bring
    // the negative angle back above zero: x = 0x4000, y = -0x4000 gives -0x2000 + 0x10000 =
    // 0xE000.
    result = x < 0 ? angle + 0x8000 : angle + 2 * ySign;
  } else {
    r[0] = uint32_t(x) << 14;
    divideStep(gba);
    const uint32_t angle = uint32_t(arcTan(int32_t(r[0])));
    // Here the ratio is x / y, so the angle is measured back from the y axis. With x = y = -0x4000
    // the arctangent is 0x2000 and the result 0x4000 + 0x8000 - 0x2000 = 0xA000.
    result = 0x4000 + ySign - angle;
  }
  r[0] = result;
}

// Takes the source in r0, the destination in r1 and the control word in r2: bits 0 to 20 count
// units, bit 24 selects fill and bit 26 selects words over halfwords. If the source check fails,
// nothing is written.
void cpuSet(GBASystem* gba) {
  const uint32_t* r = gba->cpuRegs;
  uint32_t source = r[0];
  uint32_t destination = r[1];
  const uint32_t control = r[2];
  if (!biosSourceCheck(source, (control & 0x7FFFF) * 4)) return;
  const uint32_t count = control & 0x1FFFFF;
  const bool fill = (control & (1u << 24)) != 0;
  if (control & (1u << 26)) {
    source &= ~3u;
    destination &= ~3u;
    if (fill) {
      // The fill value is read once before the loop, so a destination that covers the source
      // cannot change it. The read happens even for a count of zero.
      const uint32_t value = source >= 0x0F000000 ? 0x1CAD1CAD : read32(gba, source);
      for (uint32_t i = 0; i < count; i++, destination += 4) write32(gba, destination, value);
    } else {
      // Copies upwards, one unit at a time, so an overlapping destination above the source reads
      // back units already written. The address test is repeated because the source can cross
      // 0x0F000000 during the copy.
      for (uint32_t i = 0; i < count; i++, source += 4, destination += 4) {
        write32(gba, destination, source >= 0x0F000000 ? 0x1CAD1CAD : read32(gba, source));
      }
    }
  } else if (fill) {
    const uint16_t value = source >= 0x0F000000 ? 0x1CAD : uint16_t(read16(gba, source));
    for (uint32_t i = 0; i < count; i++, destination += 2) write16(gba, destination, value);
  } else {
    for (uint32_t i = 0; i < count; i++, source += 2, destination += 2) {
      write16(gba, destination,
              source >= 0x0F000000 ? uint16_t(0x1CAD) : uint16_t(read16(gba, source)));
    }
  }
}

void cpuFastSet(GBASystem* gba) {
  const uint32_t* r = gba->cpuRegs;
  uint32_t source = r[0];
  uint32_t destination = r[1];
  const uint32_t control = r[2];
  if (!biosSourceCheck(source, (control & 0x7FFFF) * 4)) return;
  source &= ~3u;
  destination &= ~3u;
  const bool fill = (control & (1u << 24)) != 0;
  // Whole blocks of eight words are written, which rounds the count up: 9 goes to 1 and then -7,
  // so 16 words are stored. The counter must be signed, as an unsigned one would wrap past zero
  // and keep going.
  for (int32_t count = int32_t(control & 0x1FFFFF); count > 0; count -= 8) {
    if (fill) {
      // Unlike cpuSet, a fill reads its source again for each block, so a block that overwrites
      // the source word affects the ones after it.
      const uint32_t value = source >= 0x0F000000 ? 0xBAFFFFFB : read32(gba, source);
      for (int i = 0; i < 8; i++, destination += 4) write32(gba, destination, value);
    } else {
      for (int i = 0; i < 8; i++, source += 4, destination += 4) {
        write32(gba, destination, source >= 0x0F000000 ? 0xBAFFFFFB : read32(gba, source));
      }
    }
  }
}

void bgAffineSet(GBASystem* gba) {
  const uint32_t* r = gba->cpuRegs;
  uint32_t source = r[0];
  uint32_t destination = r[1];
  // A zero or negative count makes the loop end at once, with nothing read or written.
  const int32_t count = int32_t(r[2]);
  for (int32_t i = 0; i < count && i < kMaxAffineEntries; i++) {
    const int32_t cx = int32_t(read32(gba, source));
    const int32_t cy = int32_t(read32(gba, source + 4));
    const int32_t dispx = int16_t(read16(gba, source + 8));
    const int32_t dispy = int16_t(read16(gba, source + 10));
    const int32_t rx = int16_t(read16(gba, source + 12));
    const int32_t ry = int16_t(read16(gba, source + 14));
    // Only the high byte of the angle is used, which gives 256 steps per turn and keeps the table
    // index in range.
    const uint32_t theta = (read16(gba, source + 16) >> 8) & 0xFF;
    source += 20;
    // Cosine is read from the sine table a quarter turn (0x40 entries) ahead, with the mask
    // wrapping the index. At theta 0 this gives a = 16384 and b = 0, so a scale of 0x100 passes
    // through unchanged as dx.
    const int32_t a = kSineTable[(theta + 0x40) & 0xFF];
    const int32_t b = kSineTable[theta];
    const int32_t dx = int16_t((rx * a) >> 14);
    const int32_t dmx = int16_t((rx * b) >> 14);
    const int32_t dy = int16_t((ry * b) >> 14);
    const int32_t dmy = int16_t((ry * a) >> 14);
    write16(gba, destination, uint16_t(dx));
    write16(gba, destination + 2, uint16_t(-dmx));
    write16(gba, destination + 4, uint16_t(dy));
    write16(gba, destination + 6, uint16_t(dmy));
    // The second matrix term was stored as -dmx, hence the plus sign here. Unsigned sums let the
    // result wrap. With cx = 0, dx = 0x100, dmx = 0 and dispx = 120, startX is -30720, stored as
    // 0xFFFF8800.
    const uint32_t startX = uint32_t(cx) - uint32_t(dx * dispx) + uint32_t(dmx * dispy);
    const uint32_t startY = uint32_t(cy) - uint32_t(dy * dispx) - uint32_t(dmy * dispy);
    write32(gba, destination + 8, startX);
    write32(gba, destination + 12, startY);
    destination += 16;
  }
}

void objAffineSet(GBASystem* gba) {
  const uint32_t* r = gba->cpuRegs;
  uint32_t source = r[0];
  uint32_t destination = r[1];
  const int32_t count = int32_t(r[2]);
  // The stride is the distance in bytes between two consecutive output values, not between
  // entries: 2 packs the matrices, while 8 matches the spacing of the parameters in object memory.
  const uint32_t stride = r[3];
  for (int32_t i = 0; i < count && i < kMaxAffineEntries; i++) {
    const int32_t rx = int16_t(read16(gba, source));
    const int32_t ry = int16_t(read16(gba, source + 2));
    const uint32_t theta = (read16(gba, source + 4) >> 8) & 0xFF;
    // Each source entry takes eight bytes, of which the first six are read.
    source += 8;
    const int32_t a = kSineTable[(theta + 0x40) & 0xFF];
    const int32_t b = kSineTable[theta];
    const uint16_t values[4] = {uint16_t((rx * a) >> 14), uint16_t(-((rx * b) >> 14)),
                                uint16_t((ry * b) >> 14), uint16_t((ry * a) >> 14)};
    for (uint16_t value : values) {
      write16(gba, destination, value);
      destination += stride;
    }
  }
}

// Truncation toward zero as the console's host-side conversion does it; values that do not fit
// (and NaN) give the integer indefinite value instead of undefined behaviour.
uint32_t truncateToInt32(double value) {
  // The lower bound is one below INT32_MIN and exclusive because a value such as -2147483648.5
  // still truncates to a valid integer.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return 0x80000000u;
  return uint32_t(int32_t(value));
}

// Reads the base frequency from the word at r0 + 4 and scales it down by a twelfth root of two for
// each semitone below key 180; r2 adds 1/256 semitone steps. Key 180 with r2 = 0 returns the base
// itself, key 168 half of it and key 60 a 1024th.
void midiKey2Freq(GBASystem* gba) {
  uint32_t* r = gba->cpuRegs;
  const double frequency = double(int32_t(read32(gba, r[0] + 4)));
  // The key difference is unsigned, so key 181 gives 4294967295, the power becomes infinite and
  // the result is 0.
  const double exponent = double(uint32_t(180 - r[1])) - double(r[2]) / 256.0;
  r[0] = truncateToInt32(frequency / std::pow(2.0, exponent / 12.0));
}

// Stores the same word 36 times and advances r0 itself, so r0 returns 144 bytes past where it
// started.
void soundGetJumpList(GBASystem* gba) {
  for (int i = 0; i < 36; i++) {
    write32(gba, gba->cpuRegs[0], 0x0000009C);
    gba->cpuRegs[0] += 4;
  }
}

// --- cycle estimates: each sets biosCallCycles, or leaves it alone when the source check of
// the estimate fails ---

int32_t sourceWaitN16(const GBASystem* gba) { return gba->waitN16[(gba->cpuRegs[0] >> 24) & 15]; }
int32_t destinationWaitN16(const GBASystem* gba) {
  return gba->waitN16[(gba->cpuRegs[1] >> 24) & 15];
}

// `length` units of `perUnit` cycles each.
void chargeUnits(GBASystem* gba, int32_t length, uint32_t checked, int32_t perUnit) {
  // The check covers the source in r0 whichever service is being charged. The product is formed
  // unsigned so that a huge length wraps instead of overflowing a signed integer.
  if (!biosSourceCheck(gba->cpuRegs[0], checked)) return;
  gba->biosCallCycles = int32_t(uint32_t(perUnit) * uint32_t(length));
}

void cpuSetCycles(GBASystem* gba) {
  const uint32_t* r = gba->cpuRegs;
  const int s = (r[0] >> 24) & 15;
  const int d = (r[1] >> 24) & 15;
  // The estimate takes half the count as its length, and the word case halves it again: a count of
  // 256 is charged as 128 halfword units or 64 word units. A count of 1 charges 0 cycles.
  const int32_t length = int32_t(r[2] & 0x1FFFFF) >> 1;
  const bool fill = (r[2] & (1u << 24)) != 0;
  const bool wide = (r[2] & (1u << 26)) != 0;
  if (!biosSourceCheck(r[0], uint32_t(length))) return;
  if (wide) {
    gba->biosCallCycles =
        (fill ? 7 + gba->waitN32[d] : 10 + gba->waitN32[s] + gba->waitN32[d]) * (length >> 1);
  } else {
    gba->biosCallCycles =
        (fill ? 8 + gba->waitN16[d] : 11 + gba->waitN16[s] + gba->waitN16[d]) * length;
  }
}

void cpuFastSetCycles(GBASystem* gba) {
  const uint32_t* r = gba->cpuRegs;
  const int s = (r[0] >> 24) & 15;
  const int d = (r[1] >> 24) & 15;
  // One unit is charged per 32 of the count, each costed as one non-sequential and seven
  // sequential word accesses plus a fixed part. Counts below 32 charge 0 cycles.
  const int32_t length = int32_t(r[2] & 0x1FFFFF) >> 5;
  if (!biosSourceCheck(r[0], uint32_t(length))) return;
  if (r[2] & (1u << 24)) {
    gba->biosCallCycles = (13 + gba->waitN32[d] + 7 * gba->waitS32[d]) * length;
  } else {
    gba->biosCallCycles =
        (23 + gba->waitN32[s] + gba->waitN32[d] + 7 * (gba->waitS32[s] + gba->waitS32[d])) * length;
  }
}

void bitUnPackCycles(GBASystem* gba) {
  // The length is a halfword, even at an odd address.
  const int32_t length = int32_t(uint16_t(read16(gba, gba->cpuRegs[2])));
  chargeUnits(gba, length, uint32_t(length), 32 + sourceWaitN16(gba));
}

// The decompression services: the length in the data header above bit `shift`, and per unit
// `base` cycles plus the given numbers of source and destination halfword accesses.
template <int shift, int base, int sourceAccesses, int destinationAccesses>
void decompressCycles(GBASystem* gba) {
  // A shift of 8 drops the header's low byte and leaves a length in bytes, while 9 also halves it
  // into halfwords. A header of 0x00100010 gives 0x1000 bytes or 0x800 halfwords.
  const int32_t length = int32_t(read32(gba, gba->cpuRegs[0]) >> shift);
  // The byte-unit services check the length as the 21-bit size the header can hold.
  const uint32_t checked = shift == 8 ? uint32_t(length) & 0x1FFFFF : uint32_t(length);
  chargeUnits(
      gba, length, checked,
      base + sourceAccesses * sourceWaitN16(gba) + destinationAccesses * destinationWaitN16(gba));
}

// --- the services ---

struct BiosService {
  void (*routine)(GBASystem* gba);
  void (*estimate)(GBASystem* gba);  // run before the routine; none: no cycles charged
};

// Carries the number next to the handlers so that the list can skip numbers; ServiceTable spreads
// it into a directly indexed array.
struct NumberedService {
  uint8_t number;
  BiosService service;
};

// Every service by its number; numbers not listed (0xFA, the ROM patch, among them) do nothing.
constexpr NumberedService kServices[] = {
    {0x00, {softReset, nullptr}},
    {0x01, {[](GBASystem* gba) { biosRegisterRamReset(gba, gba->cpuRegs[0]); }, nullptr}},
    {0x02, {[](GBASystem* gba) { halt(gba, false); }, nullptr}},
    {0x03, {[](GBASystem* gba) { halt(gba, true); }, nullptr}},
    // Stop, IntrWait, VBlankIntrWait and Div run as code in the image.
    {0x04, {takeSwi, nullptr}},
    {0x05, {takeSwi, nullptr}},
    {0x06, {takeSwi, nullptr}},
    {0x07, {takeSwi, nullptr}},
    {0x08,
     {[](GBASystem* gba) { gba->cpuRegs[0] = uint32_t(std::sqrt(double(gba->cpuRegs[0]))); },
      nullptr}},
    {0x09,
     {[](GBASystem* gba) { gba->cpuRegs[0] = uint32_t(arcTan(int32_t(gba->cpuRegs[0]))); },
      nullptr}},
    {0x0A, {arcTan2, nullptr}},
    {0x0B, {cpuSet, cpuSetCycles}},
    {0x0C, {cpuFastSet, cpuFastSetCycles}},
    {0x0D, {[](GBASystem* gba) { gba->cpuRegs[0] = 0xBAAE187F; }, nullptr}},  // BiosChecksum
    {0x0E, {bgAffineSet, nullptr}},
    {0x0F, {objAffineSet, nullptr}},
    {0x10, {bitUnPack, bitUnPackCycles}},
    {0x11, {lz77Wram, decompressCycles<8, 9, 0, 1>}},
    {0x12, {lz77Vram, decompressCycles<8, 19, 0, 1>}},
    {0x13, {huffUnComp, decompressCycles<8, 29, 2, 0>}},
    {0x14, {rlWram, decompressCycles<8, 11, 1, 1>}},
    {0x15, {rlVram, decompressCycles<9, 34, 2, 1>}},
    {0x16, {diff8Wram, decompressCycles<8, 13, 1, 1>}},
    {0x17, {diff8Vram, decompressCycles<9, 39, 2, 1>}},
    {0x18, {diff16, decompressCycles<9, 13, 1, 1>}},
    {0x19, {[](GBASystem*) {}, nullptr}},  // SoundBias: the output has no bias to ramp
    {0x1F, {midiKey2Freq, nullptr}},
    {0x2A, {soundGetJumpList, nullptr}},
};

// kServices by number.
struct ServiceTable {
  // Entries start as null pointers, which biosCall skips, so an unlisted number needs no case of
  // its own. The index is a uint8_t and cannot pass the 256 entries.
  BiosService byNumber[256] = {};
  constexpr ServiceTable() {
    for (const NumberedService& s : kServices) byNumber[s.number] = s.service;
  }
};
constexpr ServiceTable kServiceTable;

}  // namespace

// Each flag bit selects one memory or register group, and several can be combined. Register 0x000
// is set to 0x0080 in every case, even when the flags are zero.
void biosRegisterRamReset(GBASystem* gba, uint32_t flags) {
  writeIoRegister(gba, 0x000, 0x0080);
  if (flags == 0) return;
  // Direct block writes: the CPU may be running code from these memories.
  auto wipe = [gba](uint8_t* block, uint32_t size) {
    // These writes bypass the bus functions, so each range is reported through blockWritten before
    // its contents change.
    blockWritten(gba, block, size);
    std::memset(block, 0, size);
  };
  if (flags & 0x01) wipe(gba->workRam, WORK_RAM_SIZE);
  if (flags & 0x02) wipe(gba->internalRam, 0x7E00);  // the top 0x200 bytes survive
  if (flags & 0x04) wipe(gba->paletteRam, PALETTE_RAM_SIZE);
  if (flags & 0x08) wipe(gba->videoRam, 0x18000);
  if (flags & 0x10) wipe(gba->oamRam, OAM_RAM_SIZE);
  // Both bounds are inclusive and the step is one halfword.
  auto clear = [gba](uint32_t first, uint32_t last) {
    for (uint32_t offset = first; offset <= last; offset += 2) writeIoRegister(gba, offset, 0);
  };
  if (flags & 0x80) {
    clear(0x200, 0x21E);
    clear(0x004, 0x020);
    clear(0x020, 0x05E);
    clear(0x0B0, 0x0DE);
    writeIoRegister(gba, 0x130, 0);
    // The four background scale factors are set to 0x0100, which is 1.0 in 8.8 fixed point. This
    // has to follow the clear of 0x020 to 0x05E, which would set them back to zero.
    writeIoRegister(gba, 0x020, 0x0100);
    writeIoRegister(gba, 0x030, 0x0100);
    writeIoRegister(gba, 0x026, 0x0100);
    writeIoRegister(gba, 0x036, 0x0100);
  }
  if (flags & 0x20) {
    clear(0x110, 0x11E);
    writeIoRegister(gba, 0x134, 0x8000);
    clear(0x140, 0x14C);
  }
  if (flags & 0x40) {
    // Sound is switched off and on again before the other writes, since the legacy channel
    // registers do not accept writes while the master enable is off. It is switched off for good
    // only at the end.
    write8(gba, 0x04000084, 0x00);
    write8(gba, 0x04000084, 0x80);
    // One word write covers two registers: the low half clears 0x080 and the high half puts 0x880E
    // in 0x082, whose bits 11 and 15 reset the two FIFOs.
    write32(gba, 0x04000080, 0x880E0000);
    writeIoRegister(gba, 0x088, uint16_t(read16(gba, 0x04000088) & 0x03FF));
    // The wave memory has two banks behind the same addresses, and bit 6 here selects between
    // them. The range is cleared once with the bit set and once with it clear, so that both banks
    // end up zero.
    write8(gba, 0x04000070, 0x70);
    clear(0x090, 0x09E);
    write8(gba, 0x04000070, 0x00);
    clear(0x090, 0x09E);
    write8(gba, 0x04000084, 0x00);
  }
}

void cpuSoftwareInterrupt(GBASystem* gba, uint32_t comment) { biosCall(gba, comment); }

void biosCall(GBASystem* gba, uint32_t comment) {
  // ARM code carries the service number in bits 16 to 23 of the comment field and THUMB code in
  // its low byte, so 0x060000 in ARM state and 0x06 in THUMB state both reach service 6.
  const uint32_t number = gba->armState ? (comment >> 16) & 0xFF : comment & 0xFF;
  const BiosService& service = kServiceTable.byNumber[number];
  // The estimate reads the argument registers and, for some services, a header in memory. It must
  // run first because the routine can overwrite either of them.
  if (service.estimate != nullptr) service.estimate(gba);
  if (service.routine != nullptr) service.routine(gba);
}
