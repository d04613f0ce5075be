// TEMPORARY: weak stand-ins for emulator routines whose real code has not landed yet, so that
// main links meanwhile. Each real (strong) definition replaces its stand-in when it lands; this
// file is built into its own archive after `emu` so the real code always wins, and the whole
// file is deleted once every routine exists.
#include "gba/bios.h"
#include "gba/system.h"

#define WEAK __attribute__((weak))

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
