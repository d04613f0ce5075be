// The console's memory bus: data reads and writes of every width, and access times.
// Private interface of the emulator library.
#pragma once

#include "gba/system.h"

uint32_t read32(GBASystem* gba, uint32_t address);
uint32_t read16(GBASystem* gba, uint32_t address);  // zero-extended; may be rotated
uint8_t read8(GBASystem* gba, uint32_t address);
uint16_t read16Signed(GBASystem* gba, uint32_t address);  // caller sign-extends to 32
void write32(GBASystem* gba, uint32_t address, uint32_t value);
void write16(GBASystem* gba, uint32_t address, uint16_t value);
void write8(GBASystem* gba, uint32_t address, uint8_t value);

// Wait cycles (>= 0) of one access at the address.
int codeCyclesN16(GBASystem* gba, uint32_t address);
int codeCyclesS16(GBASystem* gba, uint32_t address);
int codeCyclesN32(GBASystem* gba, uint32_t address);
int codeCyclesS32(GBASystem* gba, uint32_t address);
int dataCyclesN16(GBASystem* gba, uint32_t address);
int dataCyclesN32(GBASystem* gba, uint32_t address);
int dataCyclesS32(GBASystem* gba, uint32_t address);

// WAITCNT (I/O offset 0x204) was written.
void writeWaitControl(GBASystem* gba, uint16_t value);

// Instruction fetch through fetchMap: no side effects, no wait states.
inline uint32_t fetch32(const GBASystem* gba, uint32_t address) {
  const GBAFetchPage& page = gba->fetchMap[address >> 24];
  return loadLE32(page.base + (address & page.mask & ~3u));
}
inline uint16_t fetch16(const GBASystem* gba, uint32_t address) {
  const GBAFetchPage& page = gba->fetchMap[address >> 24];
  return loadLE16(page.base + (address & page.mask & ~1u));
}
