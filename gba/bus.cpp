// The memory bus: data reads and writes over the console's memory map, open bus, and the
// wait-state rules. Private implementation of the emulator library.
#include "gba/bus.h"

#include "gba/device_regs.h"
#include "gba/io.h"

namespace {

constexpr uint32_t kWorkRamMask = WORK_RAM_SIZE - 1;
constexpr uint32_t kInternalRamMask = INTERNAL_RAM_SIZE - 1;
constexpr uint32_t kPaletteMask = PALETTE_RAM_SIZE - 1;
constexpr uint32_t kOamMask = OAM_RAM_SIZE - 1;
constexpr uint32_t kRomMask = ROM_SIZE - 1;
constexpr uint32_t kBiosMask = BIOS_SIZE - 1;
constexpr uint32_t kIoEnd = 0x04000400;

constexpr uint8_t kRomFirstWait[4] = {4, 3, 2, 8};
constexpr uint8_t kRom0SeqWait[2] = {2, 1};
constexpr uint8_t kRom1SeqWait[2] = {4, 1};
constexpr uint8_t kRom2SeqWait[2] = {8, 1};
constexpr uint8_t kSramWait[4] = {4, 3, 2, 8};

// First video RAM offset that byte writes cannot reach (object tiles), by display mode group.
constexpr uint32_t kObjTileStart[3] = {0x10000, 0x14000, 0x14000};

inline uint32_t rotateRight(uint32_t value, unsigned bits) {
  bits &= 31;
  return bits == 0 ? value : (value >> bits) | (value << (32 - bits));
}
inline uint32_t rotateWord(uint32_t value, uint32_t address) {
  return rotateRight(value, 8 * (address & 3));
}
inline uint32_t rotateHalf(uint32_t value, uint32_t address) {
  return (address & 1) ? rotateRight(value, 8) : value;
}

inline uint8_t fetch8(const GBASystem* gba, uint32_t address) {
  const GBAFetchPage& page = gba->fetchMap[address >> 24];
  return page.base[address & page.mask];
}

// Open-bus values before rotation: the last DMA value, or what the CPU's fetch path shows
// two instructions ahead.
uint32_t openBus32(const GBASystem* gba) {
  if (gba->dmaOpenBus) return gba->dmaLastValue;
  const uint32_t pc = gba->cpuRegs[REG_PC];
  if (gba->armState) return fetch32(gba, pc);
  const uint32_t half = fetch16(gba, pc);
  return half | (half << 16);
}
uint32_t openBus16(const GBASystem* gba, uint32_t address) {
  if (gba->dmaOpenBus) return gba->dmaLastValue & 0xFFFF;
  const uint32_t pc = gba->cpuRegs[REG_PC];
  return fetch16(gba, gba->armState ? pc + (address & 2) : pc);
}
uint8_t openBus8(const GBASystem* gba, uint32_t address) {
  if (gba->dmaOpenBus) return uint8_t(gba->dmaLastValue);
  const uint32_t pc = gba->cpuRegs[REG_PC];
  return fetch8(gba, pc + (address & (gba->armState ? 3 : 1)));
}

inline bool biosReadable(const GBASystem* gba) { return gba->cpuRegs[REG_PC] < 0x01000000; }

// Video RAM offset after the mode rules, or -1 when the access falls into the hole that the
// bitmap modes leave above their frame buffers.
inline int32_t videoOffset(const GBASystem* gba, uint32_t offset) {
  if ((gba->DISPCNT & 7) > 2 && (offset & 0x1C000) == 0x18000) return -1;
  if ((offset & 0x18000) == 0x18000) offset &= 0x17FFF;
  return int32_t(offset);
}

uint32_t readIo16(GBASystem* gba, uint32_t offset) {
  // TMnCNT_L: a timer that counts cycles shows its live count.
  if (offset >= 0x100 && offset < 0x110 && (offset & 3) == 0) {
    const int timer = int((offset - 0x100) >> 2);
    if (gba->timerRunning[timer] && timerCountsCycles(gba, timer))
      return timerCounterValue(gba, timer);
  }
  return loadLE16(gba->ioRegs + offset);
}

}  // namespace

// --- reads ---

uint32_t read32Other(GBASystem* gba, uint32_t address) {
  const uint32_t aligned = address & ~3u;
  uint32_t value;
  switch (address >> 24) {
    case 0x00:
      if (biosReadable(gba)) {
        value = loadLE32(gba->bios + (aligned & kBiosMask));
      } else if (address <= kBiosMask) {
        value = gba->biosOpenBusWord;
      } else {
        value = openBus32(gba);
      }
      break;
    case 0x02:
      value = loadLE32(gba->workRam + (aligned & kWorkRamMask));
      break;
    case 0x03:
      value = loadLE32(gba->internalRam + (aligned & kInternalRamMask));
      break;
    case 0x04:
      if (address < kIoEnd && gba->ioReadMap[address & 0x3FC]) {
        const uint32_t offset = address & 0x3FC;
        value = loadLE16(gba->ioRegs + offset);
        if (gba->ioReadMap[offset + 2]) value |= uint32_t(loadLE16(gba->ioRegs + offset + 2)) << 16;
      } else {
        value = openBus32(gba);
      }
      break;
    case 0x05:
      value = loadLE32(gba->paletteRam + (aligned & kPaletteMask));
      break;
    case 0x06: {
      const int32_t offset = videoOffset(gba, aligned & (VIDEO_RAM_SIZE - 1));
      return offset < 0 ? 0 : loadLE32(gba->videoRam + offset);  // never rotated
    }
    case 0x07:
      value = loadLE32(gba->oamRam + (aligned & kOamMask));
      break;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
      value = loadLE32(gba->rom + (aligned & kRomMask));
      break;
    case 0x0D:
    case 0x0E:
      return 0;  // backup memory reads as zero, unrotated
    default:
      value = openBus32(gba);
      break;
  }
  return rotateWord(value, address);
}

uint32_t read16Other(GBASystem* gba, uint32_t address) {
  const uint32_t aligned = address & ~1u;
  uint32_t value;
  switch (address >> 24) {
    case 0x00:
      if (biosReadable(gba)) {
        value = loadLE16(gba->bios + (aligned & kBiosMask));
      } else if (address <= kBiosMask) {
        value = (gba->biosOpenBusWord >> (8 * (address & 2))) & 0xFFFF;
      } else {
        value = openBus16(gba, address);
      }
      break;
    case 0x02:
      value = loadLE16(gba->workRam + (aligned & kWorkRamMask));
      break;
    case 0x03:
      value = loadLE16(gba->internalRam + (aligned & kInternalRamMask));
      break;
    case 0x04:
      if (address < kIoEnd && gba->ioReadMap[address & 0x3FE]) {
        value = readIo16(gba, address & 0x3FE);
      } else {
        value = openBus16(gba, address);
      }
      break;
    case 0x05:
      value = loadLE16(gba->paletteRam + (aligned & kPaletteMask));
      break;
    case 0x06: {
      const int32_t offset = videoOffset(gba, aligned & (VIDEO_RAM_SIZE - 1));
      return offset < 0 ? 0 : loadLE16(gba->videoRam + offset);  // never rotated
    }
    case 0x07:
      value = loadLE16(gba->oamRam + (aligned & kOamMask));
      break;
    case 0x08:
      // The cartridge's GPIO port (real-time clock) sits here; no cartridge has one.
      if (aligned == 0x080000C4 || aligned == 0x080000C6 || aligned == 0x080000C8) {
        value = 0;
        break;
      }
      [[fallthrough]];
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
      value = loadLE16(gba->rom + (aligned & kRomMask));
      break;
    case 0x0D:
    case 0x0E:
      return 0;
    default:
      value = openBus16(gba, address);
      break;
  }
  return rotateHalf(value, address);
}

uint8_t read8Other(GBASystem* gba, uint32_t address) {
  const uint32_t region = address >> 24;
  if (region == 0x08) return gba->rom[address & kRomMask];
  switch (region) {
    case 0x00:
      if (biosReadable(gba)) return gba->bios[address & kBiosMask];
      if (address <= kBiosMask) return uint8_t(gba->biosOpenBusWord >> (8 * (address & 3)));
      return openBus8(gba, address);
    case 0x02:
      return gba->workRam[address & kWorkRamMask];
    case 0x03:
      return gba->internalRam[address & kInternalRamMask];
    case 0x04:
      if (address < kIoEnd && gba->ioReadMap[address & 0x3FF]) {
        return gba->ioRegs[address & 0x3FF];
      }
      return openBus8(gba, address);
    case 0x05:
      return gba->paletteRam[address & kPaletteMask];
    case 0x06: {
      const int32_t offset = videoOffset(gba, address & (VIDEO_RAM_SIZE - 1));
      return offset < 0 ? 0 : gba->videoRam[offset];
    }
    case 0x07:
      return gba->oamRam[address & kOamMask];
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
      return gba->rom[address & kRomMask];
    case 0x0D:
    case 0x0E:
      return 0;
    default:
      return openBus8(gba, address);
  }
}

uint16_t read16Signed(GBASystem* gba, uint32_t address) {
  const uint32_t value = read16(gba, address);
  if (address & 1) return uint16_t(int16_t(int8_t(uint8_t(value))));
  return uint16_t(value);
}

// --- writes ---

namespace {

// The checked stores of the memories the CPU may run code from. Palette and object RAM have
// no code map: the CPU decodes nothing there.
uint8_t* videoCodeMap(GBASystem* gba, uint32_t offset) { return gba->codeMapVideo + (offset >> 8); }
inline void storeChecked32(GBASystem* gba, uint8_t* p, uint32_t value, const uint8_t* map) {
  if (map != nullptr)
    bus_detail::noteStore(gba, p, map, 4);
  else
    bus_detail::checkCodeWindow(gba, p);
  storeLE32(p, value);
}
inline void storeChecked16(GBASystem* gba, uint8_t* p, uint16_t value, const uint8_t* map) {
  if (map != nullptr)
    bus_detail::noteStore(gba, p, map, 2);
  else
    bus_detail::checkCodeWindow(gba, p);
  storeLE16(p, value);
}
inline void storeRam32(GBASystem* gba, uint32_t address, uint32_t value) {
  const bus_detail::RamByte ram = bus_detail::ramByte(gba, address);
  storeChecked32(gba, ram.p, value, ram.map);
}
inline void storeRam16(GBASystem* gba, uint32_t address, uint16_t value) {
  const bus_detail::RamByte ram = bus_detail::ramByte(gba, address);
  storeChecked16(gba, ram.p, value, ram.map);
}

}  // namespace

void write32Other(GBASystem* gba, uint32_t address, uint32_t value) {
  const uint32_t aligned = address & ~3u;
  switch (address >> 24) {
    case 0x02:
    case 0x03:
      storeRam32(gba, aligned, value);
      break;
    case 0x04:
      if (address < kIoEnd) {
        writeIoRegister(gba, address & 0x3FC, uint16_t(value));
        writeIoRegister(gba, (address & 0x3FC) + 2, uint16_t(value >> 16));
      }
      break;
    case 0x05:
      storeChecked32(gba, gba->paletteRam + (aligned & kPaletteMask), value, nullptr);
      break;
    case 0x06: {
      const int32_t offset = videoOffset(gba, aligned & (VIDEO_RAM_SIZE - 1));
      if (offset >= 0)
        storeChecked32(gba, gba->videoRam + offset, value, videoCodeMap(gba, uint32_t(offset)));
      break;
    }
    case 0x07:
      storeChecked32(gba, gba->oamRam + (aligned & kOamMask), value, nullptr);
      break;
    default:
      break;
  }
}

void write16Other(GBASystem* gba, uint32_t address, uint16_t value) {
  const uint32_t aligned = address & ~1u;
  switch (address >> 24) {
    case 0x02:
    case 0x03:
      storeRam16(gba, aligned, value);
      break;
    case 0x04:
      if (address < kIoEnd) writeIoRegister(gba, address & 0x3FE, value);
      break;
    case 0x05:
      storeChecked16(gba, gba->paletteRam + (aligned & kPaletteMask), value, nullptr);
      break;
    case 0x06: {
      const int32_t offset = videoOffset(gba, aligned & (VIDEO_RAM_SIZE - 1));
      if (offset >= 0)
        storeChecked16(gba, gba->videoRam + offset, value, videoCodeMap(gba, uint32_t(offset)));
      break;
    }
    case 0x07:
      storeChecked16(gba, gba->oamRam + (aligned & kOamMask), value, nullptr);
      break;
    default:
      break;
  }
}

void write8Other(GBASystem* gba, uint32_t address, uint8_t value) {
  switch (address >> 24) {
    case 0x02:
    case 0x03: {
      const bus_detail::RamByte ram = bus_detail::ramByte(gba, address);
      bus_detail::noteStore(gba, ram.p, ram.map, 1);
      *ram.p = value;
      break;
    }
    case 0x04: {
      if (address >= kIoEnd) break;
      const uint32_t offset = address & 0x3FF;
      if (isSoundRegister(offset)) {
        gba->hooks->soundRegisterWrite(gba, offset, value);
      } else if (offset == 0x301) {  // HALTCNT
        if (value == 0x80) gba->stopped = 1;
        gba->halted = 1;
        gba->haltKind = -1;
        gba->nextEventAt = gba->cyclesSinceEvent;
      } else {
        // Registers take halfwords: merge the byte into the current image. IF is the
        // exception: its image holds the pending requests, and writing them back as ones
        // would acknowledge requests the program never meant to touch.
        uint16_t half = (offset & 0x3FE) == 0x202 ? 0 : loadLE16(gba->ioRegs + (offset & 0x3FE));
        half = (offset & 1) ? uint16_t((half & 0x00FF) | (value << 8))
                            : uint16_t((half & 0xFF00) | value);
        writeIoRegister(gba, offset & 0x3FE, half);
      }
      break;
    }
    case 0x05:
      // The palette bus is 16 bits wide: a byte lands in both halves.
      storeChecked16(gba, gba->paletteRam + (address & kPaletteMask & ~1u), uint16_t(value * 0x101),
                     nullptr);
      break;
    case 0x06: {
      const int32_t offset = videoOffset(gba, address & (VIDEO_RAM_SIZE - 1));
      if (offset < 0) break;
      const uint32_t limit = kObjTileStart[((gba->DISPCNT & 7) + 1) >> 2];
      if (uint32_t(offset) < limit) {
        const uint32_t half = uint32_t(offset) & ~1u;
        storeChecked16(gba, gba->videoRam + half, uint16_t(value * 0x101), videoCodeMap(gba, half));
      }
      break;
    }
    default:
      break;  // OAM ignores bytes; ROM, backup memory and holes drop writes
  }
}

// --- the fetched opcodes ---

void codeWindowWritten(GBASystem* gba) {
  if (gba->windowHost == nullptr || gba->pipelineCaptured) return;
  gba->pipelineCaptured = 1;
  const uint32_t pc = gba->nextPc;
  if (gba->armState) {
    gba->pipeline[0] = fetch32(gba, pc);
    gba->pipeline[1] = fetch32(gba, pc + 4);
  } else {
    gba->pipeline[0] = fetch16(gba, pc);
    gba->pipeline[1] = fetch16(gba, pc + 2);
  }
}

void blockWritten(GBASystem* gba, const uint8_t* block, uint32_t size) {
  const uintptr_t window = uintptr_t(gba->windowHost);
  if (window != 0 && uintptr_t(block) < window + 8 && window < uintptr_t(block) + size)
    codeWindowWritten(gba);
  // Whatever was decoded from the block goes, when some of it was decoded at all.
  const struct {
    const uint8_t* memory;
    uint32_t size;
    const uint8_t* map;
  } memories[] = {{gba->internalRam, INTERNAL_RAM_SIZE, gba->codeMapInternal},
                  {gba->workRam, WORK_RAM_SIZE, gba->codeMapWork},
                  {gba->videoRam, VIDEO_RAM_SIZE, gba->codeMapVideo}};
  for (const auto& m : memories) {
    const uintptr_t offset = uintptr_t(block) - uintptr_t(m.memory);
    if (size == 0 || offset >= m.size || size > m.size - offset) continue;
    for (uintptr_t b = offset >> 8; b <= (offset + size - 1) >> 8; b++) {
      if (m.map[b]) {
        decodedCodeStored(gba, block, size);
        return;
      }
    }
  }
}

// --- wait states ---

void writeWaitControl(GBASystem* gba, uint16_t value) {
  gba->waitN16[0x0E] = gba->waitS16[0x0E] = kSramWait[value & 3];
  gba->waitN16[0x08] = gba->waitN16[0x09] = kRomFirstWait[(value >> 2) & 3];
  gba->waitS16[0x08] = gba->waitS16[0x09] = kRom0SeqWait[(value >> 4) & 1];
  gba->waitN16[0x0A] = gba->waitN16[0x0B] = kRomFirstWait[(value >> 5) & 3];
  gba->waitS16[0x0A] = gba->waitS16[0x0B] = kRom1SeqWait[(value >> 7) & 1];
  gba->waitN16[0x0C] = gba->waitN16[0x0D] = kRomFirstWait[(value >> 8) & 3];
  gba->waitS16[0x0C] = gba->waitS16[0x0D] = kRom2SeqWait[(value >> 10) & 1];
  for (int i = 8; i <= 14; i++) {
    gba->waitN32[i] = uint8_t(gba->waitN16[i] + gba->waitS16[i] + 1);
    gba->waitS32[i] = uint8_t(2 * gba->waitS16[i] + 1);
  }
  gba->prefetchEnabled = (value >> 14) & 1;
  gba->prefetchActive = 0;
  gba->prefetchCount = 0;
  storeLE16(gba->ioRegs + 0x204, value & 0x7FFF);
}
