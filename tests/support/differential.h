// Shared pieces of the ARM and THUMB differential tests: the random source, the generated
// instruction record, the windows both CPUs share, and the run / compare / report steps.
// Test-only code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/machine.h"
#include "tests/support/unicorn_ref.h"

namespace testing_support {

// xorshift64*: fixed seeds give the same streams on every machine.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return uint32_t((state * 0x2545F4914F6CDD1Dull) >> 32);
  }
  uint32_t below(uint32_t n) { return uint32_t((uint64_t(next()) * n) >> 32); }
  bool chance(uint32_t percent) { return below(100) < percent; }
  // Register values that reach the edge cases of the shifter and the ALU.
  uint32_t value() {
    static const uint32_t special[] = {0,          1,          2,          31,         32,
                                       33,         0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF,
                                       0xFFFFFFFE, 0x000000FF, 0x0000FFFF, 0x00FFFFFF, 0xFF000000};
    switch (below(4)) {
      case 0:
        return special[below(sizeof special / sizeof special[0])];
      case 1:
        return below(70);  // shift amounts around 32 and 64
      default:
        return next();
    }
  }
};

constexpr uint32_t kDataBase = REF_WORK_RAM + 0x10000;  // compared window
constexpr uint32_t kDataSize = 0x4000;
constexpr uint32_t kCodeBase = REF_CODE + 0x4000;  // PC-relative loads stay mapped

// One generated instruction with the register values it needs to stay inside the data
// window (written into both CPUs just before it runs).
struct Instruction {
  uint32_t opcode = 0;
  uint32_t second = 0;  // the second half of a THUMB BL pair, which unicorn runs as one
  const char* cls = "";
  bool branches = false;    // unicorn must run it by count
  bool clearCarry = false;  // C is cleared before it runs (an RRX offset stays small)
  int fixCount = 0;
  int fixRegister[3] = {};
  uint32_t fixValue[3] = {};
  void fix(int reg, uint32_t value) {
    fixRegister[fixCount] = reg;
    fixValue[fixCount] = value;
    fixCount++;
  }
};

using Generator = Instruction (*)(Rng&);

// An address inside the window, aligned to `align`, with `margin` bytes free on both sides.
inline uint32_t dataAddress(Rng& rng, uint32_t margin, uint32_t align = 1) {
  return (kDataBase + margin + rng.below(kDataSize - 2 * margin)) & ~(align - 1);
}

// True when many more streams should run (RIVELANT_LONG_TESTS, variable or CMake option).
bool longRun();

// The emulator and unicorn side by side on the same windows.
struct DiffRun {
  Machine machine;
  UnicornCpu reference;

  // False (with the reason) when unicorn or the machine cannot be set up.
  bool ready(std::string* why);
  // Fills the data window of both with the same random bytes.
  void fillWindow(Rng& rng);
  // Places a stream's code at kCodeBase in both.
  void loadCode(const std::vector<uint8_t>& code);
  // Sets both CPUs to `state` and forgets unicorn's earlier writes.
  void setState(const CpuState& state);
  // Runs one instruction on both (a BL pair as two emulator steps); returns "" or the line
  // saying why unicorn failed.
  std::string step(const Instruction& in);
  // Lines for unicorn's writes outside the compared window ("" when there are none).
  std::string writesOutsideWindow() const;
  // After step(): compares registers, flags and the data window. `problem` (lines printed
  // before the states, starting with step()'s result) and `banked` (after them) are
  // differences the caller found. Returns "" when all agree, else the report of instruction
  // `index` of stream `seed`; then the reference's window is made equal to ours for the
  // next stream. `*ours` receives the emulator's state either way.
  std::string compare(uint64_t seed, int index, const Instruction& in, const CpuState& before,
                      const std::string& problem, const std::string& banked, CpuState* ours);
};

// Runs `streams` streams from seeds baseSeed, baseSeed + 1, ... (50 times as many in long
// runs; only the seed RIVELANT_DIFF_SEED names when that is set), each failure reported,
// stopping after five. `stream` returns "" or the report. Skips the test when unicorn is
// unavailable.
void runDifferentialSeeds(uint64_t baseSeed, int streams,
                          const std::function<std::string(DiffRun&, uint64_t seed)>& stream);

}  // namespace testing_support
