// Small fixture for ARM instruction tests: a freshly reset machine (system mode, ARM state)
// with instructions placed in cartridge ROM or internal RAM and run one at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "console/console.h"
#include "cpu/cpu.h"
#include "gba/bus.h"
#include "tests/support/machine.h"
#include "tests/support/unicorn_ref.h"

namespace arm_test {

constexpr uint32_t kRomCode = 0x08000100;
constexpr uint32_t kRamCode = 0x03000100;
constexpr uint32_t kEwram = 0x02000400;  // data in external work RAM
constexpr uint32_t kIwram = 0x03001000;  // data in internal work RAM

class ArmCpu : public ::testing::Test {
 protected:
  // The first call boots the machine; later calls (fresh state for the next table row)
  // only reset it and clear the RAM the tests use.
  void SetUp() override {
    if (!machine_) {
      machine_ = testing_support::bootImage(std::vector<uint8_t>(0x1000, 0));
      ASSERT_TRUE(machine_);
      gba = machine_.get();
      return;
    }
    std::memset(gba->workRam, 0, WORK_RAM_SIZE);
    std::memset(gba->internalRam, 0, INTERNAL_RAM_SIZE);
    resetSystem(gba);
  }

  uint32_t& reg(int i) { return gba->cpuRegs[i]; }

  // Writes words at address (ROM through its host block, anything else through the bus).
  void place(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      if ((address >> 24) == 0x08)
        storeLE32(gba->rom + (address & 0x1FFFFFF), w);
      else
        write32(gba, address, w);
      address += 4;
    }
  }

  // Continues at address in ARM state (mode and registers untouched).
  void jumpTo(uint32_t address) {
    gba->armState = 1;
    gba->nextPc = address;
    gba->cpuRegs[REG_PC] = address + 4;
    gba->pipeline[0] = fetch32(gba, address);
    gba->pipeline[1] = fetch32(gba, address + 4);
  }

  // Places the instructions at address and points the pipeline at the first.
  void code(std::initializer_list<uint32_t> words, uint32_t address = kRomCode) {
    place(address, words);
    jumpTo(address);
  }

  void step(int count = 1) {
    for (int i = 0; i < count; i++) testing_support::stepEmulator(gba);
  }

  void setFlags(bool n, bool z, bool c, bool v) {
    gba->flagN = n;
    gba->flagZ = z;
    gba->flagC = c;
    gba->flagV = v;
  }

  uint32_t cpsr() {
    composeCpsr(gba);
    return gba->cpuRegs[REG_CPSR];
  }

  testing_support::Machine machine_;
  GBASystem* gba = nullptr;
};

}  // namespace arm_test
