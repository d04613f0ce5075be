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

// --- the memory map ---

// What a 16 MB region of the address space holds, as every read and write path sees it.
enum class Kind : uint8_t {
  Bios,       // readable only while the CPU runs there
  Ram,        // work RAM, internal RAM: code may run there
  Io,         // the registers
  Palette,    // a byte written lands in both halves of its halfword
  Video,      // the display mode moves or hides offsets; code may run there
  Oam,        // ignores byte writes
  Cartridge,  // read only
  Backup,     // reads as zero, unrotated
  Unmapped,   // reads the open bus
};

struct Region {
  Kind kind;
  uint8_t* GBASystem::*memory;          // the host block behind it, or none
  uint32_t mask;                        // offset within that block
  uint8_t* (*codeMap)(GBASystem* gba);  // one byte per 256 bytes of decoded code, or none
};

uint8_t* internalCodeMap(GBASystem* gba) { return gba->codeMapInternal; }
uint8_t* workCodeMap(GBASystem* gba) { return gba->codeMapWork; }
uint8_t* videoCodeMap(GBASystem* gba) { return gba->codeMapVideo; }

constexpr Region kUnmapped = {Kind::Unmapped, nullptr, 0, nullptr};
constexpr Region kCartridge = {Kind::Cartridge, &GBASystem::rom, kRomMask, nullptr};
constexpr Region kBackup = {Kind::Backup, nullptr, 0, nullptr};
constexpr Region kRegions[16] = {
    {Kind::Bios, &GBASystem::bios, kBiosMask, nullptr},
    kUnmapped,
    {Kind::Ram, &GBASystem::workRam, kWorkRamMask, workCodeMap},
    {Kind::Ram, &GBASystem::internalRam, kInternalRamMask, internalCodeMap},
    {Kind::Io, &GBASystem::ioRegs, 0x3FF, nullptr},
    {Kind::Palette, &GBASystem::paletteRam, kPaletteMask, nullptr},
    {Kind::Video, &GBASystem::videoRam, VIDEO_RAM_SIZE - 1, videoCodeMap},
    {Kind::Oam, &GBASystem::oamRam, kOamMask, nullptr},
    kCartridge,
    kCartridge,
    kCartridge,
    kCartridge,
    kCartridge,
    kBackup,
    kBackup,
    kUnmapped,
};

inline const Region& regionOf(uint32_t address) {
  return address < 0x10000000 ? kRegions[address >> 24] : kUnmapped;
}
// Reads that only index the region's block, the same at every width.
inline bool plainRead(Kind kind) {
  return kind == Kind::Ram || kind == Kind::Palette || kind == Kind::Oam || kind == Kind::Cartridge;
}
// The host byte of a region offset (before the video rules).
inline uint8_t* hostByte(GBASystem* gba, const Region& region, uint32_t address) {
  return gba->*region.memory + (address & region.mask);
}
// The code-map byte of a host byte of the region, or null where no code runs.
inline const uint8_t* codeMapByte(GBASystem* gba, const Region& region, const uint8_t* p) {
  if (region.codeMap == nullptr) return nullptr;
  return region.codeMap(gba) + (uint32_t(p - gba->*region.memory) >> 8);
}

}  // namespace

// --- reads ---

uint32_t read32Other(GBASystem* gba, uint32_t address) {
  const uint32_t aligned = address & ~3u;
  const Region& region = regionOf(address);
  if (plainRead(region.kind)) return rotateWord(loadLE32(hostByte(gba, region, aligned)), address);
  uint32_t value;
  switch (region.kind) {
    case Kind::Bios:
      if (biosReadable(gba)) {
        value = loadLE32(hostByte(gba, region, aligned));
      } else if (address <= kBiosMask) {
        value = gba->biosOpenBusWord;
      } else {
        value = openBus32(gba);
      }
      break;
    case Kind::Io:
      if (address < kIoEnd && gba->ioReadMap[address & 0x3FC]) {
        const uint32_t offset = address & 0x3FC;
        value = loadLE16(gba->ioRegs + offset);
        if (gba->ioReadMap[offset + 2]) value |= uint32_t(loadLE16(gba->ioRegs + offset + 2)) << 16;
      } else {
        value = openBus32(gba);
      }
      break;
    case Kind::Video: {
      const int32_t offset = videoOffset(gba, aligned & region.mask);
      return offset < 0 ? 0 : loadLE32(gba->videoRam + offset);  // never rotated
    }
    case Kind::Backup:
      return 0;  // unrotated
    default:
      value = openBus32(gba);
      break;
  }
  return rotateWord(value, address);
}

uint32_t read16Other(GBASystem* gba, uint32_t address) {
  const uint32_t aligned = address & ~1u;
  if (inCartridgePort(aligned)) return 0;
  const Region& region = regionOf(address);
  if (plainRead(region.kind)) return rotateHalf(loadLE16(hostByte(gba, region, aligned)), address);
  uint32_t value;
  switch (region.kind) {
    case Kind::Bios:
      if (biosReadable(gba)) {
        value = loadLE16(hostByte(gba, region, aligned));
      } else if (address <= kBiosMask) {
        value = (gba->biosOpenBusWord >> (8 * (address & 2))) & 0xFFFF;
      } else {
        value = openBus16(gba, address);
      }
      break;
    case Kind::Io:
      if (address < kIoEnd && gba->ioReadMap[address & 0x3FE]) {
        value = readIo16(gba, address & 0x3FE);
      } else {
        value = openBus16(gba, address);
      }
      break;
    case Kind::Video: {
      const int32_t offset = videoOffset(gba, aligned & region.mask);
      return offset < 0 ? 0 : loadLE16(gba->videoRam + offset);  // never rotated
    }
    case Kind::Backup:
      return 0;
    default:
      value = openBus16(gba, address);
      break;
  }
  return rotateHalf(value, address);
}

uint8_t read8Other(GBASystem* gba, uint32_t address) {
  const Region& region = regionOf(address);
  if (plainRead(region.kind)) return *hostByte(gba, region, address);
  switch (region.kind) {
    case Kind::Bios:
      if (biosReadable(gba)) return *hostByte(gba, region, address);
      if (address <= kBiosMask) return uint8_t(gba->biosOpenBusWord >> (8 * (address & 3)));
      return openBus8(gba, address);
    case Kind::Io:
      if (address < kIoEnd && gba->ioReadMap[address & 0x3FF]) {
        return gba->ioRegs[address & 0x3FF];
      }
      return openBus8(gba, address);
    case Kind::Video: {
      const int32_t offset = videoOffset(gba, address & region.mask);
      return offset < 0 ? 0 : gba->videoRam[offset];
    }
    case Kind::Backup:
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

// The checked stores of the memories: a store where code may run (a code map byte given) is
// noted for the decoded code; every store is checked against the fetched opcodes.
template <typename Word>
inline void storeChecked(GBASystem* gba, uint8_t* p, Word value, const uint8_t* map) {
  if (map != nullptr)
    bus_detail::noteStore(gba, p, map, sizeof(Word));
  else
    bus_detail::checkCodeWindow(gba, p);
  if constexpr (sizeof(Word) == 4)
    storeLE32(p, value);
  else
    storeLE16(p, value);
}

// A halfword or word store: registers take it as halfwords; the memories store it aligned.
template <typename Word>
void writeWide(GBASystem* gba, uint32_t address, Word value) {
  constexpr uint32_t size = sizeof(Word);
  const uint32_t aligned = address & ~(size - 1);
  const Region& region = regionOf(address);
  uint8_t* p;
  switch (region.kind) {
    case Kind::Ram:
    case Kind::Palette:
    case Kind::Oam:
      p = hostByte(gba, region, aligned);
      break;
    case Kind::Video: {
      const int32_t offset = videoOffset(gba, aligned & region.mask);
      if (offset < 0) return;
      p = gba->videoRam + offset;
      break;
    }
    case Kind::Io:
      if (address < kIoEnd) {
        writeIoRegister(gba, address & (0x400 - size), uint16_t(value));
        if constexpr (size == 4) writeIoRegister(gba, (address & 0x3FC) + 2, uint16_t(value >> 16));
      }
      return;
    default:
      return;  // BIOS, cartridge, backup memory and holes drop writes
  }
  storeChecked(gba, p, value, codeMapByte(gba, region, p));
}

}  // namespace

void write32Other(GBASystem* gba, uint32_t address, uint32_t value) {
  writeWide(gba, address, value);
}
void write16Other(GBASystem* gba, uint32_t address, uint16_t value) {
  writeWide(gba, address, value);
}

void write8Other(GBASystem* gba, uint32_t address, uint8_t value) {
  const Region& region = regionOf(address);
  switch (region.kind) {
    case Kind::Ram: {
      uint8_t* p = hostByte(gba, region, address);
      bus_detail::noteStore(gba, p, codeMapByte(gba, region, p), 1);
      *p = value;
      break;
    }
    case Kind::Io: {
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
    case Kind::Palette:
      // The palette bus is 16 bits wide: a byte lands in both halves.
      storeChecked(gba, hostByte(gba, region, address & ~1u), uint16_t(value * 0x101), nullptr);
      break;
    case Kind::Video: {
      const int32_t offset = videoOffset(gba, address & region.mask);
      if (offset < 0) break;
      const uint32_t limit = kObjTileStart[((gba->DISPCNT & 7) + 1) >> 2];
      if (uint32_t(offset) < limit) {
        uint8_t* p = gba->videoRam + (uint32_t(offset) & ~1u);
        storeChecked(gba, p, uint16_t(value * 0x101), codeMapByte(gba, region, p));
      }
      break;
    }
    default:
      break;  // OAM ignores bytes; BIOS, cartridge, backup memory and holes drop writes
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
