// The console's memory bus: data reads and writes of every width, and access times.
// Private interface of the emulator library.
#pragma once

#include "gba/system.h"

// Work RAM and internal RAM, where nearly all data accesses of sound drivers go, are handled
// inline; the *Other routines take every other address (and these two regions as well).
uint32_t read32Other(GBASystem* gba, uint32_t address);
uint32_t read16Other(GBASystem* gba, uint32_t address);
uint8_t read8Other(GBASystem* gba, uint32_t address);
void write32Other(GBASystem* gba, uint32_t address, uint32_t value);
void write16Other(GBASystem* gba, uint32_t address, uint16_t value);
void write8Other(GBASystem* gba, uint32_t address, uint8_t value);

// A store is about to change the opcodes that a fast instruction loop has already fetched:
// pipeline[] takes their old values (see pipelineCaptured).
void codeWindowWritten(GBASystem* gba);
// Called before memory at host address `block` (size bytes) is written directly.
void blockWritten(GBASystem* gba, const uint8_t* block, uint32_t size);
// Hook the CPU provides (cpu/): `size` bytes at host address `host` of internal, work or video
// RAM are about to be stored, and their 256-byte block holds decoded code.
void decodedCodeStored(GBASystem* gba, const uint8_t* host, uint32_t size);

namespace bus_detail {
// A store of up to 4 bytes at host address p that may touch the 8 bytes from windowHost.
// Host addresses, so that mirrors of the same memory count alike.
inline void checkCodeWindow(GBASystem* gba, const uint8_t* p) {
  if (uintptr_t(p) - (uintptr_t(gba->windowHost) - 4) < 12) [[unlikely]]
    codeWindowWritten(gba);
}
// A work RAM (region 2) or internal RAM (region 3) byte: its host address and the code-map
// byte of its block; both null elsewhere.
struct RamByte {
  uint8_t* p;
  uint8_t* map;
  explicit operator bool() const { return p != nullptr; }
};
inline RamByte ramByte(GBASystem* gba, uint32_t address) {
  if ((address >> 24) == 0x03) {
    const uint32_t offset = address & (INTERNAL_RAM_SIZE - 1);
    return {gba->internalRam + offset, gba->codeMapInternal + (offset >> 8)};
  }
  if ((address >> 24) == 0x02) {
    const uint32_t offset = address & (WORK_RAM_SIZE - 1);
    return {gba->workRam + offset, gba->codeMapWork + (offset >> 8)};
  }
  return {nullptr, nullptr};
}
// Every store to memory the CPU may run code from: the fetched opcodes, then decoded code.
inline void noteStore(GBASystem* gba, uint8_t* p, const uint8_t* map, uint32_t size) {
  checkCodeWindow(gba, p);
  if (*map) [[unlikely]]
    decodedCodeStored(gba, p, size);
}
}  // namespace bus_detail

// Misaligned words read rotated, as the bus delivers them.
inline uint32_t read32(GBASystem* gba, uint32_t address) {
  if (const bus_detail::RamByte ram = bus_detail::ramByte(gba, address & ~3u)) {
    const uint32_t value = loadLE32(ram.p);
    const uint32_t bits = 8 * (address & 3);
    return (value >> bits) | (value << ((32 - bits) & 31));
  }
  return read32Other(gba, address);
}
// Zero-extended; an odd address reads the halfword rotated by 8.
inline uint32_t read16(GBASystem* gba, uint32_t address) {
  if (const bus_detail::RamByte ram = bus_detail::ramByte(gba, address & ~1u)) {
    const uint32_t value = loadLE16(ram.p);
    return (address & 1) ? (value >> 8) | (value << 24) : value;
  }
  return read16Other(gba, address);
}
inline uint8_t read8(GBASystem* gba, uint32_t address) {
  if (const bus_detail::RamByte ram = bus_detail::ramByte(gba, address)) return *ram.p;
  return read8Other(gba, address);
}
uint16_t read16Signed(GBASystem* gba, uint32_t address);  // caller sign-extends to 32
inline void write32(GBASystem* gba, uint32_t address, uint32_t value) {
  if (const bus_detail::RamByte ram = bus_detail::ramByte(gba, address & ~3u)) {
    bus_detail::noteStore(gba, ram.p, ram.map, 4);
    storeLE32(ram.p, value);
    return;
  }
  write32Other(gba, address, value);
}
inline void write16(GBASystem* gba, uint32_t address, uint16_t value) {
  if (const bus_detail::RamByte ram = bus_detail::ramByte(gba, address & ~1u)) {
    bus_detail::noteStore(gba, ram.p, ram.map, 2);
    storeLE16(ram.p, value);
    return;
  }
  write16Other(gba, address, value);
}
inline void write8(GBASystem* gba, uint32_t address, uint8_t value) {
  if (const bus_detail::RamByte ram = bus_detail::ramByte(gba, address)) {
    bus_detail::noteStore(gba, ram.p, ram.map, 1);
    *ram.p = value;
    return;
  }
  write8Other(gba, address, value);
}

// The cartridge's GPIO port (real-time clock) sits at 0x080000C4-0x080000C9; no cartridge has
// one, so a halfword read there (`aligned`: its even address) gives 0.
inline bool inCartridgePort(uint32_t aligned) { return aligned - 0x080000C4u <= 4u; }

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

// --- wait states ---
// Wait cycles (>= 0) of one access at the address. Defined here so that the instruction loops
// and handlers pay no call for them: they run once or more per instruction.

#define BUS_INLINE inline __attribute__((always_inline))

namespace bus_detail {

BUS_INLINE void consumeOne(GBASystem* gba) {
  gba->prefetchCount = ((gba->prefetchCount & 0xFF) >> 1) | (gba->prefetchCount & ~0xFF);
}
BUS_INLINE void consumeTwo(GBASystem* gba) {
  gba->prefetchCount = ((gba->prefetchCount & 0xFF) >> 2) | (gba->prefetchCount & ~0xFF);
}
inline bool inRomWindow(uint32_t region) { return region - 8 <= 5; }

// Shared by the non-sequential code rules: the prefetch buffer may already hold the opcode.
BUS_INLINE int codeCyclesN(GBASystem* gba, uint32_t address, const uint8_t* fallback) {
  const uint32_t region = (address >> 24) & 15;
  if (inRomWindow(region) && (gba->prefetchCount & 1)) {
    if (gba->prefetchCount & 2) {
      consumeTwo(gba);
      return 0;
    }
    consumeOne(gba);
    return gba->waitS16[region] - 1;
  }
  gba->prefetchCount = 0;
  return fallback[region];
}

BUS_INLINE int dataCycles(GBASystem* gba, uint32_t address, int wait) {
  const uint32_t region = (address >> 24) & 15;
  if (region - 2 > 5) {
    gba->prefetchCount = 0;
    gba->prefetchActive = 0;
  } else if (gba->prefetchActive) {
    // The prefetch unit fills one opcode slot per wait cycle spent on the data access.
    const unsigned shift = wait == 0 ? 1 : unsigned(wait);
    gba->prefetchCount = int32_t(((uint32_t(gba->prefetchCount) + 1) << shift) - 1);
  }
  return wait;
}

}  // namespace bus_detail

BUS_INLINE int codeCyclesN16(GBASystem* gba, uint32_t address) {
  return bus_detail::codeCyclesN(gba, address, gba->waitN16);
}

BUS_INLINE int codeCyclesN32(GBASystem* gba, uint32_t address) {
  return bus_detail::codeCyclesN(gba, address, gba->waitN32);
}

BUS_INLINE int codeCyclesS16(GBASystem* gba, uint32_t address) {
  const uint32_t region = (address >> 24) & 15;
  if (!bus_detail::inRomWindow(region)) {
    gba->prefetchCount = 0;
    return gba->waitS16[region];
  }
  if (gba->prefetchCount & 1) {
    bus_detail::consumeOne(gba);
    return 0;
  }
  if (gba->prefetchCount >= 0x100) {
    gba->prefetchCount = 0;
    return gba->waitN16[region];
  }
  return gba->waitS16[region];
}

BUS_INLINE int codeCyclesS32(GBASystem* gba, uint32_t address) {
  const uint32_t region = (address >> 24) & 15;
  if (!bus_detail::inRomWindow(region)) return gba->waitS32[region];
  if (gba->prefetchCount & 1) {
    if (gba->prefetchCount & 2) {
      bus_detail::consumeTwo(gba);
      return 0;
    }
    bus_detail::consumeOne(gba);
    return gba->waitS16[region];
  }
  if (gba->prefetchCount >= 0x100) {
    gba->prefetchCount = 0;
    return gba->waitN32[region];
  }
  return gba->waitS32[region];
}

BUS_INLINE int dataCyclesN16(GBASystem* gba, uint32_t address) {
  return bus_detail::dataCycles(gba, address, gba->waitN16[(address >> 24) & 15]);
}

BUS_INLINE int dataCyclesN32(GBASystem* gba, uint32_t address) {
  return bus_detail::dataCycles(gba, address, gba->waitN32[(address >> 24) & 15]);
}

BUS_INLINE int dataCyclesS32(GBASystem* gba, uint32_t address) {
  return bus_detail::dataCycles(gba, address, gba->waitS32[(address >> 24) & 15]);
}
