// The emulated console: one heap record holding every piece of machine state.
// Private interface of the emulator library; every routine takes the record first.
#pragma once

#include <cstdint>

#include "common/little_endian.h"

class GBASoundOut;
struct GBASound;        // sound units, owned by the record (sound/)
struct GBADecodedCode;  // the CPU's decoded instructions, owned by the record (cpu/)
struct GBASystem;

// What the devices reach beyond gba/: the sound units beside them and the execution loop above
// them. The console fills it in when it constructs a machine (console/system.cpp), so that gba/
// includes neither sound/ nor console/; every hook is always set.
struct GBADeviceHooks {
  // An 8-bit write to a sound channel register (isSoundRegister) at its I/O offset.
  void (*soundRegisterWrite)(GBASystem* gba, uint32_t offset, uint8_t value);
  // SOUNDCNT_H (0x82) was written.
  void (*soundControlWrite)(GBASystem* gba, uint16_t value);
  // A halfword written to FIFO A (fifo 0, 0xA0-0xA3) or FIFO B (fifo 1, 0xA4-0xA7).
  void (*fifoPush)(GBASystem* gba, int fifo, uint16_t value);
  // Timer 0 or 1 overflowed: the Direct Sound channels it drives take their next sample.
  void (*fifoTimerTick)(GBASystem* gba, int timer);
  // A device moved its event closer: cycles to the nearest device event.
  int32_t (*untilNextEvent)(GBASystem* gba);
};

// One fetchMap entry: instruction fetches at address A read base + (A & mask).
struct GBAFetchPage {
  uint8_t* base;
  uint32_t mask;
};

// cpuRegs slot numbers (see the register file routines in cpu/).
enum : int {
  REG_SP = 13,
  REG_LR = 14,
  REG_PC = 15,
  REG_CPSR = 16,
  REG_SPSR = 17,
  REG_IRQ_R13 = 18,
  REG_IRQ_R14 = 19,
  REG_IRQ_SPSR = 20,
  REG_USR_R13 = 26,
  REG_USR_R14 = 27,
  REG_SVC_R13 = 28,
  REG_SVC_R14 = 29,
  REG_SVC_SPSR = 30,
  REG_ABT_R13 = 31,
  REG_ABT_R14 = 32,
  REG_ABT_SPSR = 33,
  REG_UND_R13 = 34,
  REG_UND_R14 = 35,
  REG_UND_SPSR = 36,
  REG_FIQ_R8 = 37,  // 37..41: r8-r12 of the other bank
  REG_FIQ_R13 = 42,
  REG_FIQ_R14 = 43,
  REG_FIQ_SPSR = 44,
  REG_COUNT = 45,
};

// Sizes of the eight memory blocks.
enum : uint32_t {
  BIOS_SIZE = 0x4000,
  ROM_SIZE = 0x2000000,
  INTERNAL_RAM_SIZE = 0x8000,
  WORK_RAM_SIZE = 0x40000,
  PALETTE_RAM_SIZE = 0x400,
  VIDEO_RAM_SIZE = 0x20000,
  OAM_RAM_SIZE = 0x400,
  IO_REGS_SIZE = 0x400,
};

constexpr int32_t CYCLES_PER_SLICE = 250000;
constexpr int32_t SOUND_FRAME_CYCLES = 167772;

struct GBASystem {
  // --- CPU register file (cpu/registers.cpp) ---
  uint32_t cpuRegs[REG_COUNT];

  // --- page tables ---
  GBAFetchPage fetchMap[256];
  uint8_t ioReadMap[0x400];

  // --- broken-out CPU state; declared in this order on purpose ---
  uint8_t flagN;
  uint8_t flagC;
  uint8_t flagZ;
  uint8_t flagV;
  uint8_t armState;    // 1 = ARM, 0 = THUMB
  uint8_t irqEnabled;  // inverse of CPSR bit 7
  uint32_t nextPc;
  int32_t cpuMode;

  uint8_t entryInWorkRam;

  // --- memories (allocated by allocateSystemMemory, freed by releaseSystem) ---
  uint8_t* bios;
  uint8_t* rom;
  uint8_t* internalRam;
  uint8_t* workRam;
  uint8_t* paletteRam;
  uint8_t* videoRam;
  uint8_t* oamRam;
  uint8_t* ioRegs;

  // --- I/O register shadows ---
  uint16_t DISPCNT, DISPSTAT, VCOUNT;
  uint16_t BG0CNT, BG1CNT, BG2CNT, BG3CNT;
  uint16_t BG0HOFS, BG0VOFS, BG1HOFS, BG1VOFS, BG2HOFS, BG2VOFS, BG3HOFS, BG3VOFS;
  uint16_t BG2PA, BG2PB, BG2PC, BG2PD, BG2X_L, BG2X_H, BG2Y_L, BG2Y_H;
  uint16_t BG3PA, BG3PB, BG3PC, BG3PD, BG3X_L, BG3X_H, BG3Y_L, BG3Y_H;
  uint16_t WIN0H, WIN1H, WIN0V, WIN1V, WININ, WINOUT;
  uint16_t MOSAIC, BLDCNT, BLDALPHA, BLDY;
  // SAD/DAD halves in this order so that they read as little-endian words.
  uint16_t DMA0SAD_L, DMA0SAD_H, DMA0DAD_L, DMA0DAD_H, DMA0CNT_L, DMA0CNT_H;
  uint16_t DMA1SAD_L, DMA1SAD_H, DMA1DAD_L, DMA1DAD_H, DMA1CNT_L, DMA1CNT_H;
  uint16_t DMA2SAD_L, DMA2SAD_H, DMA2DAD_L, DMA2DAD_H, DMA2CNT_L, DMA2CNT_H;
  uint16_t DMA3SAD_L, DMA3SAD_H, DMA3DAD_L, DMA3DAD_H, DMA3CNT_L, DMA3CNT_H;
  uint16_t TM0CNT_L, TM0CNT_H, TM1CNT_L, TM1CNT_H, TM2CNT_L, TM2CNT_H, TM3CNT_L, TM3CNT_H;
  uint16_t KEYINPUT, IE, IF, IME;

  // --- event timing, in CPU cycles ---
  int32_t cyclesSinceEvent;
  int32_t nextEventAt;
  int32_t insnCycles;
  int32_t videoCountdown;
  int32_t biosCallCycles;
  int32_t irqDelayCycles;
  int32_t dmaCyclesOwed;
  uint64_t totalCycles;  // cycles run since reset, for inspection only

  // --- wait state ---
  uint8_t irqPending;
  uint8_t stopped;
  uint8_t halted;
  int32_t haltKind;  // -1 while halted by software

  // --- memory timing ---
  uint8_t prefetchActive;
  uint8_t prefetchEnabled;
  int32_t prefetchCount;
  uint8_t waitN16[16];
  uint8_t waitN32[16];
  uint8_t waitS16[16];
  uint8_t waitS32[16];

  // --- open bus ---
  uint8_t dmaOpenBus;
  uint32_t dmaLastValue;
  uint32_t biosOpenBusWord;
  uint32_t unmappedWord;  // always zero; fetch target for unmapped pages

  // --- instruction pipeline ---
  // The two fetched opcodes. The fast instruction loops keep them only implicitly (they equal
  // memory at nextPc and the word or halfword after it) and materialise them on leaving.
  uint32_t pipeline[2];
  // While a fast loop runs: the host address of the opcode at nextPc, else null.
  const uint8_t* windowHost;
  uint8_t pipelineCaptured;  // a store hit the fetched opcodes during a fast run: pipeline[] holds them
  uint8_t referenceCpu;      // run the reference instruction loops only (comparison tests)

  // --- decoded code ---
  // One byte per 256 bytes of the writable memories the CPU decodes code from: non-zero once
  // some instruction there has been decoded. A store to a marked block tells the CPU (see
  // decodedCodeStored in gba/bus.h), which drops what it decoded from the stored words.
  uint8_t codeMapInternal[INTERNAL_RAM_SIZE >> 8];
  uint8_t codeMapWork[WORK_RAM_SIZE >> 8];
  uint8_t codeMapVideo[VIDEO_RAM_SIZE >> 8];
  GBADecodedCode* decodedCode;  // allocated with the memories

  // --- timers ---
  uint8_t timerRunning[4];
  int32_t timerCountdown[4];
  int32_t timerReload[4];
  int32_t timerShift[4];
  uint16_t timerControlLatch[4];
  uint8_t timerControlPending;  // one bit per timer

  // --- DMA working addresses ---
  uint32_t dmaSrc[4];
  uint32_t dmaDst[4];
  uint8_t dmaBusy;  // one bit per channel while its transfer runs (guards against re-entry)

  uint32_t romLoadedSize;
  uint8_t romMapped;  // rom is a mapping (gba/cartridge.cpp), not a heap block

  // --- block transfer table ---
  uint8_t bitCount[256];

  // --- sound ---
  int32_t soundCountdown;
  int32_t soundPeriod;
  GBASoundOut* soundOut;  // borrowed from the decoder
  int32_t soundInterpolation;
  int32_t soundDeclick;
  GBASound* sound;  // owned; created by audio_restart, freed by audio_shutdown

  const GBADeviceHooks* hooks;  // static, set by constructSystem

  // --- execution loop (console/run.cpp) ---
  int32_t budgetLeft;    // cycles left of the running runCycles call
  uint8_t eventsInLoop;  // while runCycles runs: the instruction loops may process events
};

// --- the cartridge memory (gba/cartridge.cpp) ---
// The cartridge part of allocateSystemMemory (console/console.h): the ROM area with the open-bus
// fill pattern from `fillStart`.
bool allocateCartridge(GBASystem* gba, uint32_t fillStart);
void releaseCartridge(GBASystem* gba);

// --- interrupt requests (gba/interrupts.cpp) ---
// Sets or clears the line-match flag of DISPSTAT, raising its interrupt when enabled.
void updateVCountMatch(GBASystem* gba);
// Raises interrupt request bits: IF |= bits, written back to ioRegs.
void raiseInterrupt(GBASystem* gba, uint16_t bits);

// Copies a shadow register into ioRegs at its offset.
inline void writeBackIo(GBASystem* gba, uint32_t offset, uint16_t value) {
  storeLE16(gba->ioRegs + offset, value);
}
