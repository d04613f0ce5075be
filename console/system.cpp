// The machine record: construction defaults, one-time preparation, power-on reset, release.
// Private implementation of the emulator library.
#include "console/console.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "console/bios.h"
#include "cpu/cpu.h"
#include "gba/bus.h"
#include "sound/sound.h"

namespace {

constexpr uint8_t kWaitN16[16] = {0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 0};
// Where a 32-bit entry is not 0, it counts two halfword accesses: the first wait, one more cycle,
// then the sequential wait. Entry 8 is 4 + 1 + 2 = 7 here and 2 + 1 + 2 = 5 in kWaitS32. Entry 14
// is the exception and holds 4 in every table.
constexpr uint8_t kWaitN32[16] = {0, 0, 5, 0, 0, 1, 1, 0, 7, 7, 9, 9, 13, 13, 4, 0};
constexpr uint8_t kWaitS16[16] = {0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 4, 4, 8, 8, 4, 0};
constexpr uint8_t kWaitS32[16] = {0, 0, 5, 0, 0, 1, 1, 0, 5, 5, 9, 9, 17, 17, 4, 0};

// I/O byte ranges (inclusive) that read as open bus: write-only registers and holes.
struct IoHole {
  uint16_t first;
  uint16_t last;
};
constexpr IoHole kIoHoles[] = {
    {0x010, 0x047}, {0x04C, 0x04F}, {0x054, 0x05F}, {0x08C, 0x08F}, {0x0A0, 0x0B7}, {0x0BC, 0x0C3},
    {0x0C8, 0x0CF}, {0x0D4, 0x0DB}, {0x0E0, 0x0FF}, {0x110, 0x11F}, {0x12C, 0x12F}, {0x138, 0x13F},
    {0x144, 0x14F}, {0x15C, 0x1FF}, {0x20C, 0x2FF}, {0x304, 0x3FF},
};

// A THUMB "SWI 0xFA; BX LR" pair at 0x09FE209C: some drivers call that address in the
// cartridge, and software interrupt 0xFA does nothing, so the call returns at once.
constexpr uint32_t kRomPatchOffset = 0x01FE209C;
// Lies slightly below the patch itself, so an image that ends under this limit cannot overlap the
// four patched bytes.
constexpr uint32_t kRomPatchLimit = 0x01FE2000;

constexpr uint32_t kBiosOpenBusAfterReset = 0xE129F000;

void resetAffineShadows(GBASystem* gba) {
  // 0x0100 is 1.0 in 8.8 fixed point, so both backgrounds start unscaled. Call this after the
  // shadows are cleared, because the other two matrix entries must be 0 for an identity matrix.
  gba->BG2PA = gba->BG2PD = gba->BG3PA = gba->BG3PD = 0x0100;
}

void setFetchPage(GBASystem* gba, int page, uint8_t* base, uint32_t mask) {
  gba->fetchMap[page].base = base;
  gba->fetchMap[page].mask = mask;
}

const GBADeviceHooks kDeviceHooks = {audio_register_write, direct_sound_control_write, fifo_push,
                                     fifo_timer_tick, cyclesToNextEvent};

}  // namespace

void constructSystem(GBASystem* gba) {
  // Treats the record as raw bytes, so any memories it still holds must be released beforehand.
  // The null pointers left here let releaseSystem run on a record that never had memories.
  std::memset(static_cast<void*>(gba), 0, sizeof(GBASystem));
  gba->armState = 1;
  gba->irqEnabled = 1;
  gba->cpuMode = 0x1F;
  // Counts as a full cartridge until placeImage stores the real size, which keeps prepareSystem
  // from patching.
  gba->romLoadedSize = ROM_SIZE;
  gba->DISPCNT = 0x0080;
  resetAffineShadows(gba);
  gba->KEYINPUT = 0xFFFF;
  gba->videoCountdown = 208;
  std::memcpy(gba->waitN16, kWaitN16, 16);
  std::memcpy(gba->waitN32, kWaitN32, 16);
  std::memcpy(gba->waitS16, kWaitS16, 16);
  std::memcpy(gba->waitS32, kWaitS32, 16);
  gba->soundPeriod = SOUND_FRAME_CYCLES;
  gba->soundCountdown = SOUND_FRAME_CYCLES;
  gba->hooks = &kDeviceHooks;
  // Fetches before the reset maps the memories read the zero word.
  auto* unmapped = reinterpret_cast<uint8_t*>(&gba->unmappedWord);
  for (int page = 0; page < 256; page++) setFetchPage(gba, page, unmapped, 0);
}

GBASystem* newSystem() {
  auto* gba = static_cast<GBASystem*>(std::malloc(sizeof(GBASystem)));
  if (gba != nullptr) constructSystem(gba);
  return gba;
}

void deleteSystem(GBASystem* gba) {
  if (gba == nullptr) return;
  releaseSystem(gba);
  // Sound still needs the record here, so this has to come before the free.
  audio_shutdown(gba);
  std::free(gba);
}

// Needs the memories allocated and romLoadedSize settled, so it belongs after placeImage. It fills
// in what resetSystem relies on but does not rebuild, such as the BIOS contents.
void prepareSystem(GBASystem* gba) {
  flushDecodedCode(gba);
  std::memcpy(gba->bios, biosImage, BIOS_IMAGE_SIZE);
  gba->biosOpenBusWord = kBiosOpenBusAfterReset;

  // Number of set bits in each byte value: 0xB1 (10110001) gives 4.
  for (int i = 0; i < 256; i++) {
    int count = 0;
    for (int bit = 0; bit < 8; bit++) count += (i >> bit) & 1;
    gba->bitCount[i] = uint8_t(count);
  }

  std::memset(gba->ioReadMap, 1, sizeof(gba->ioReadMap));
  for (const IoHole& hole : kIoHoles) {
    // The range is inclusive, hence the + 1: 0x010 to 0x047 clears 0x38 bytes.
    std::memset(gba->ioReadMap + hole.first, 0, hole.last - hole.first + 1u);
  }

  if (gba->romLoadedSize < kRomPatchLimit) {
    storeLE16(gba->rom + kRomPatchOffset, 0xDFFA);
    storeLE16(gba->rom + kRomPatchOffset + 2, 0x4770);
  }
}

void resetSystem(GBASystem* gba) {
  flushDecodedCode(gba);
  std::memset(gba->cpuRegs, 0, sizeof(gba->cpuRegs));
  std::memset(gba->oamRam, 0, OAM_RAM_SIZE);
  std::memset(gba->paletteRam, 0, PALETTE_RAM_SIZE);
  std::memset(gba->videoRam, 0, VIDEO_RAM_SIZE);
  std::memset(gba->ioRegs, 0, IO_REGS_SIZE);

  // Every display, DMA and timer shadow back to zero, then the few non-zero ones.
  constexpr size_t firstShadow = offsetof(GBASystem, DISPCNT);
  // The clear runs by position in the record, from DISPCNT through both bytes of IME. A field
  // added between them is wiped at every reset.
  constexpr size_t endShadow = offsetof(GBASystem, IME) + sizeof(uint16_t);
  std::memset(reinterpret_cast<uint8_t*>(gba) + firstShadow, 0, endShadow - firstShadow);
  gba->DISPCNT = 0x0080;
  gba->VCOUNT = 0x007E;
  resetAffineShadows(gba);
  // Keys read 1 when released, so all ten start unpressed.
  gba->KEYINPUT = 0x03FF;
  gba->IE = gba->IF = gba->IME = 0;

  gba->cpuMode = 0x1F;
  gba->cpuRegs[REG_PC] = gba->entryInWorkRam ? 0x02000000 : 0x08000000;
  gba->cpuRegs[REG_SP] = 0x03007F00;
  gba->cpuRegs[REG_CPSR] = 0;
  // Stacks grow downwards, so the interrupt stack has 0xA0 bytes before it meets the top of the
  // main stack at 0x03007F00, and the supervisor stack has 0x40 before it meets this one.
  gba->cpuRegs[REG_IRQ_R13] = 0x03007FA0;
  gba->cpuRegs[REG_SVC_R13] = 0x03007FE0;
  gba->irqEnabled = 1;
  gba->flagN = gba->flagZ = gba->flagC = gba->flagV = 0;
  gba->armState = 1;

  // The I/O memory was zeroed above, so non-zero shadows are copied back to make both views agree.
  writeBackIo(gba, 0x000, gba->DISPCNT);
  writeBackIo(gba, 0x006, gba->VCOUNT);
  writeBackIo(gba, 0x020, gba->BG2PA);
  writeBackIo(gba, 0x026, gba->BG2PD);
  writeBackIo(gba, 0x030, gba->BG3PA);
  writeBackIo(gba, 0x036, gba->BG3PD);
  writeBackIo(gba, 0x130, gba->KEYINPUT);
  writeBackIo(gba, 0x088, 0x0200);  // SOUNDBIAS

  gba->cpuRegs[REG_CPSR] |= 0x40;  // FIQs stay disabled
  composeCpsr(gba);

  // nextPc holds the entry address and the PC register runs one ARM instruction ahead: 0x08000000
  // and 0x08000004 for a cartridge.
  gba->nextPc = gba->cpuRegs[REG_PC];
  gba->cpuRegs[REG_PC] += 4;

  gba->halted = 0;
  gba->haltKind = 0;
  gba->biosOpenBusWord = kBiosOpenBusAfterReset;
  gba->videoCountdown = 208;
  for (int timer = 0; timer < 4; timer++) {
    gba->timerRunning[timer] = 0;
    gba->timerCountdown[timer] = 0;
    gba->timerReload[timer] = 0;
    gba->timerShift[timer] = 0;
  }
  for (int channel = 0; channel < 4; channel++) {
    gba->dmaSrc[channel] = 0;
    gba->dmaDst[channel] = 0;
  }

  auto* unmapped = reinterpret_cast<uint8_t*>(&gba->unmappedWord);
  gba->unmappedWord = 0;
  // Every page first falls back to the zero word, then the real memories replace their own pages.
  for (int page = 0; page < 256; page++) setFetchPage(gba, page, unmapped, 0);
  setFetchPage(gba, 0x00, gba->bios, BIOS_SIZE - 1);
  setFetchPage(gba, 0x02, gba->workRam, WORK_RAM_SIZE - 1);
  setFetchPage(gba, 0x03, gba->internalRam, INTERNAL_RAM_SIZE - 1);
  setFetchPage(gba, 0x04, gba->ioRegs, IO_REGS_SIZE - 1);
  setFetchPage(gba, 0x05, gba->paletteRam, PALETTE_RAM_SIZE - 1);
  setFetchPage(gba, 0x06, gba->videoRam, VIDEO_RAM_SIZE - 1);
  setFetchPage(gba, 0x07, gba->oamRam, OAM_RAM_SIZE - 1);
  // All four pages share one buffer and the mask keeps bit 24, so 0x09FE209C fetches offset
  // 0x01FE209C while 0x0A000000 wraps to offset 0.
  for (int page : {0x08, 0x09, 0x0A, 0x0C}) setFetchPage(gba, page, gba->rom, ROM_SIZE - 1);

  audio_restart(gba);
  // A multiboot program lives in work RAM, so the RAM reset must spare it.
  biosRegisterRamReset(gba, gba->entryInWorkRam ? 0xFE : 0xFF);

  // Has to follow the page mapping and the RAM reset, since it fetches the first two instructions
  // through them.
  gba->pipeline[0] = fetch32(gba, gba->nextPc);
  gba->pipeline[1] = fetch32(gba, gba->nextPc + 4);
  gba->dmaOpenBus = 0;
  gba->biosCallCycles = 0;
}

bool allocateSystemMemory(GBASystem* gba, uint32_t cartridgeFillStart) {
  releaseSystem(gba);
  struct Block {
    uint8_t** block;
    uint32_t size;
  };
  const Block blocks[] = {{&gba->workRam, WORK_RAM_SIZE},       {&gba->bios, BIOS_SIZE},
                          {&gba->internalRam, INTERNAL_RAM_SIZE}, {&gba->paletteRam, PALETTE_RAM_SIZE},
                          {&gba->videoRam, VIDEO_RAM_SIZE},       {&gba->oamRam, OAM_RAM_SIZE},
                          {&gba->ioRegs, IO_REGS_SIZE}};
  // The blocks below are still attempted after a failure here, so each pointer ends up either
  // valid or null and releaseSystem can free them all.
  bool ok = allocateCartridge(gba, cartridgeFillStart) && allocateDecodedCode(gba);
  for (const Block& b : blocks) {
    *b.block = static_cast<uint8_t*>(std::calloc(b.size, 1));
    ok = ok && *b.block != nullptr;
  }
  if (!ok) releaseSystem(gba);
  return ok;
}

uint32_t placeImage(GBASystem* gba, const uint8_t* image, uint32_t length) {
  const uint32_t limit = gba->entryInWorkRam ? WORK_RAM_SIZE : ROM_SIZE;
  if (length > limit) length = limit;
  // Beyond the program the cartridge bus shows its own halfword index, as an open
  // cartridge bus does.
  if (!allocateSystemMemory(gba, length)) return 0;
  // An empty image is never read, so its pointer does not matter. The result is then 0 although
  // the memories are held.
  if (length != 0) std::memcpy(gba->entryInWorkRam ? gba->workRam : gba->rom, image, length);
  gba->romLoadedSize = length;
  return length;
}

// Can be repeated: freed blocks become null, and freeing null does nothing. The record itself
// stays allocated.
void releaseSystem(GBASystem* gba) {
  releaseCartridge(gba);
  releaseDecodedCode(gba);
  uint8_t** blocks[] = {&gba->videoRam, &gba->paletteRam, &gba->internalRam, &gba->workRam,
                        &gba->bios,     &gba->oamRam,     &gba->ioRegs};
  for (uint8_t** block : blocks) {
    std::free(*block);
    *block = nullptr;
  }
}
