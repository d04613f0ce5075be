// Machines for the BIOS tests: booted as a decode start does, with a cartridge program that
// loops in place, so services can be called directly with registers and memory set up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/bios.h"
#include "gba/bus.h"
#include "gba/system.h"
#include "tests/support/machine.h"
#include "tools/compress/compressors.h"

namespace bios_test {

using testing_support::ARM_LOOP;
using testing_support::bootLooping;
using gba_compress::Bytes;
using namespace gba_compress;
using testing_support::Machine;

// A software interrupt issued from ARM code with the service number in bits 23-16.
inline void callService(GBASystem* gba, uint32_t number) {
  gba->armState = 1;
  biosCall(gba, number << 16);
}

inline void setRegs(GBASystem* gba, uint32_t r0, uint32_t r1, uint32_t r2 = 0, uint32_t r3 = 0) {
  gba->cpuRegs[0] = r0;
  gba->cpuRegs[1] = r1;
  gba->cpuRegs[2] = r2;
  gba->cpuRegs[3] = r3;
}

inline void writeBytes(GBASystem* gba, uint32_t address, const Bytes& bytes) {
  for (size_t i = 0; i < bytes.size(); i++) write8(gba, address + uint32_t(i), bytes[i]);
}

inline Bytes readBytes(GBASystem* gba, uint32_t address, size_t count) {
  Bytes out(count);
  for (size_t i = 0; i < count; i++) out[i] = read8(gba, address + uint32_t(i));
  return out;
}

// Fills `count` bytes at `address` with a sentinel that no test output uses.
// Halfword writes, so that video RAM takes them as they are.
inline void poison(GBASystem* gba, uint32_t address, size_t count, uint8_t value = 0xEE) {
  for (size_t i = 0; i < count; i += 2)
    write16(gba, address + uint32_t(i), uint16_t(value * 0x101));
}

// Text with repeats, runs and a stretch of noise over a small alphabet; odd length on purpose.
inline Bytes sampleData() {
  Bytes data;
  const std::string text = "sing a song of sixpence, a pocket full of rye; ";
  for (int i = 0; i < 3; i++) data.insert(data.end(), text.begin(), text.end());
  data.insert(data.end(), 40, 0x00);
  data.insert(data.end(), 7, 0xFF);
  uint32_t seed = 12345;
  for (int i = 0; i < 110; i++) {
    seed = seed * 1103515245 + 12345;
    data.push_back(uint8_t('a' + (seed >> 16) % 20));
  }
  data.push_back(0x42);
  return data;
}

}  // namespace bios_test
