// Machines for the device tests: booted as a decode start does, then either halted (no
// instruction runs, so only the devices move) or running a 1-cycle NOP sled in internal RAM
// (so that a run ends on the exact cycle asked for).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/console.h"
#include "cpu/cpu.h"
#include "gba/bus.h"
#include "gba/io.h"
#include "gba/system.h"
#include "tests/support/machine.h"

namespace devices_test {

using testing_support::bootLooping;
using testing_support::Machine;

constexpr uint32_t ARM_NOP = 0xE1A00000;  // mov r0, r0
constexpr uint32_t SLED_START = 0x03000100;
constexpr int SLED_LENGTH = 0x1000;  // NOPs before the branch back

inline void jumpTo(GBASystem* gba, uint32_t address) {
  gba->armState = 1;
  gba->cpuRegs[REG_PC] = address;
  refillPipeline(gba);
}

// Halted with the program's interrupt state unchanged, as a HALTCNT write leaves it.
inline Machine bootHalted() {
  Machine gba = bootLooping();
  gba->halted = 1;
  gba->haltKind = -1;
  return gba;
}

// Runs NOPs from internal RAM: every instruction costs exactly one cycle.
inline Machine bootNopSled() {
  Machine gba = bootLooping();
  uint8_t* ram = gba->internalRam + (SLED_START & 0x7FFF);
  for (int i = 0; i < SLED_LENGTH; i++) storeLE32(ram + 4 * i, ARM_NOP);
  // b SLED_START: offset counted from the branch address + 8, in words.
  int32_t back = -(SLED_LENGTH * 4 + 8) / 4;
  storeLE32(ram + 4 * SLED_LENGTH, 0xEA000000u | (uint32_t(back) & 0xFFFFFF));
  jumpTo(gba.get(), SLED_START);
  return gba;
}

inline uint16_t io16(const GBASystem* gba, uint32_t offset) {
  return loadLE16(gba->ioRegs + offset);
}

}  // namespace devices_test

namespace devices_test {

// Brings a machine to exactly `cycle` cycles after reset: halted up to the last device event
// well before it (a halted CPU moves from event to event), then on the NOP sled, one cycle per
// instruction. Leaves the CPU running the sled.
inline void advanceTo(GBASystem* gba, uint64_t cycle) {
  ASSERT_GE(cycle, gba->totalCycles);
  if (cycle > gba->totalCycles + 2000) {
    gba->halted = 1;
    runCycles(gba, int32_t(cycle - 2000 - gba->totalCycles));
    gba->halted = 0;
  }
  if (cycle > gba->totalCycles) {
    jumpTo(gba, SLED_START);
    runCycles(gba, int32_t(cycle - gba->totalCycles));
  }
  ASSERT_EQ(gba->totalCycles, cycle);
}

}  // namespace devices_test
