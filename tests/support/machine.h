// Machine harness of the tests and the benchmarks: boots a machine from a raw program or a built
// test program, as a decode start does, through the emulator's public interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emu/machine.h"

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
// createMachine of the bytes (an empty program gets one zero word), without sound options.
Machine bootImage(const std::vector<uint8_t>& bytes, uint32_t entry = 0x08000000,
                  GBASoundOut* sink = nullptr);
// bootImage of a cartridge program that loops in place (ARM_LOOP).
Machine bootLooping();
// bootImage of a built test program; names ending in ".mb" run from work RAM. Empty when the
// program was not built.
Machine bootProgram(const std::string& name, GBASoundOut* sink = nullptr);
// runMachineSlice n times.
void runSlices(GBASystem* gba, int slices);
// Runs slices until the result word is set or the limit is reached; returns the word.
uint32_t runUntilResult(GBASystem* gba, int maxSlices = 200);

}  // namespace testing_support
