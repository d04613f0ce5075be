// Test harness: boots a machine from a raw program or a built test program, as a decode start does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/system.h"

namespace testing_support {

struct MachineDeleter {
  void operator()(GBASystem* gba) const;
};
using Machine = std::unique_ptr<GBASystem, MachineDeleter>;

constexpr uint32_t RESULT_ADDR = 0x03000000;  // see tests/programs/include/result.inc
constexpr uint32_t RESULT_PASS = 0x600D;
constexpr uint32_t RESULT_FAIL_BASE = 0xBAD000;
constexpr uint32_t ARM_LOOP = 0xEAFFFFFE;  // b .

// True when the ARM toolchain built the test programs; tests that need them skip otherwise.
bool programsAvailable();
// Raw bytes of GBA_PROGRAMS_DIR/<name>.bin; empty when missing.
std::vector<uint8_t> readProgram(const std::string& name);
// Constructs, places the bytes at the start of ROM (or work RAM for a 0x02xxxxxx entry),
// prepares and resets the machine, the order of a decode start.
Machine bootImage(const std::vector<uint8_t>& bytes, uint32_t entry = 0x08000000);
// bootImage of a cartridge program that loops in place (ARM_LOOP).
Machine bootLooping();
// bootImage of a built test program; names ending in ".mb" run from work RAM.
Machine bootProgram(const std::string& name);
// runSlice n times.
void runSlices(GBASystem* gba, int slices);
// Runs slices until the result word is set or the limit is reached; returns the word.
uint32_t runUntilResult(GBASystem* gba, int maxSlices = 200);

}  // namespace testing_support
