// High-level BIOS services (console/bios.cpp, console/decompress.cpp).
// Private interface of the emulator library.
#pragma once

#include "gba/bios_image.h"
#include "gba/system.h"

// Software interrupt with the instruction's comment field (ARM: low 24 bits, THUMB: low 8).
void biosCall(GBASystem* gba, uint32_t comment);
// RegisterRamReset (software interrupt 0x01) with the given flags.
void biosRegisterRamReset(GBASystem* gba, uint32_t flags);

// The services' source check: neither the source nor its end (source + length) may have
// address bits 27-25 all clear, where the BIOS area lies.
inline bool biosSourceCheck(uint32_t source, uint32_t length) {
  return (source & 0x0E000000) != 0 && ((source + length) & 0x0E000000) != 0;
}

// Decompression services; each works on r0-r2.
void bitUnPack(GBASystem* gba);
void lz77Wram(GBASystem* gba);
void lz77Vram(GBASystem* gba);
void huffUnComp(GBASystem* gba);
void rlWram(GBASystem* gba);
void rlVram(GBASystem* gba);
void diff8Wram(GBASystem* gba);
void diff8Vram(GBASystem* gba);
void diff16(GBASystem* gba);
