// TEMPORARY: weak stand-ins for emulator routines whose real code has not landed yet, so that
// main links meanwhile. Each real (strong) definition replaces its stand-in when it lands; this
// file is built into its own archive after `emu` so the real code always wins, and the whole
// file is deleted once every routine exists.
#include "cpu/cpu.h"
#include "gba/bios.h"
#include "gba/io.h"
#include "gba/system.h"

#define WEAK __attribute__((weak))

// gba/io.h
WEAK void writeIoRegister(GBASystem*, uint32_t, uint16_t) {}
WEAK void applyTimerControl(GBASystem*) {}
WEAK void advanceTimers(GBASystem*, int32_t) {}
WEAK uint16_t timerCounterValue(GBASystem*, int) { return 0; }
WEAK void triggerDma(GBASystem*, int, int) {}
WEAK void dmaTransfer(GBASystem*, uint32_t*, uint32_t*, int, int, int, bool) {}

// gba/bios.h
extern const uint8_t biosImage[BIOS_IMAGE_SIZE] WEAK = {};
WEAK void biosCall(GBASystem*, uint32_t) {}
WEAK void biosRegisterRamReset(GBASystem*, uint32_t) {}
WEAK void bitUnPack(GBASystem*) {}
WEAK void lz77Wram(GBASystem*) {}
WEAK void lz77Vram(GBASystem*) {}
WEAK void huffUnComp(GBASystem*) {}
WEAK void rlWram(GBASystem*) {}
WEAK void rlVram(GBASystem*) {}
WEAK void diff8Wram(GBASystem*) {}
WEAK void diff8Vram(GBASystem*) {}
WEAK void diff16(GBASystem*) {}

// cpu/cpu.h
extern const ArmHandler armHandlers[ARM_HANDLER_COUNT] WEAK = {};
extern const ThumbHandler thumbHandlers[THUMB_HANDLER_COUNT] WEAK = {};
WEAK void undefinedHandler(GBASystem*, uint32_t) {}
WEAK bool conditionPasses(const GBASystem*, uint32_t) { return false; }
WEAK void cpuRunArm(GBASystem*) {}
WEAK void cpuRunThumb(GBASystem*) {}

// gba/system.h (execution loop)
WEAK void runSlice(GBASystem*) {}
WEAK int32_t cyclesToNextEvent(GBASystem*) { return 0; }
WEAK void updateVCountMatch(GBASystem*) {}
WEAK void raiseInterrupt(GBASystem*, uint16_t) {}
