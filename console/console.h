// The console as a whole: building, preparing and resetting the machine record, and running it.
// Private interface of the emulator library (emu/machine.h is the public one). Above the devices
// and the CPU, which reach it only through their hooks.
#pragma once

#include "gba/system.h"

// --- life cycle (console/system.cpp) ---
// Construction defaults (every other field zero).
void constructSystem(GBASystem* gba);
// Allocates and constructs a record; nullptr when out of memory.
GBASystem* newSystem();
// releaseSystem + audio_shutdown + free.
void deleteSystem(GBASystem* gba);

// The eight memories, every one cleared except the cartridge area, which shows the open-bus
// fill pattern from `cartridgeFillStart` (rounded up to even). Memories held before are released
// first. False (nothing held) when out of memory.
bool allocateSystemMemory(GBASystem* gba, uint32_t cartridgeFillStart);
// Allocates the memories and copies a merged image to the start of the cartridge, or of work
// RAM when entryInWorkRam is set, cut to that memory's size; the cartridge beyond it shows the
// open-bus pattern. Returns the bytes placed, 0 when the memories cannot be had.
uint32_t placeImage(GBASystem* gba, const uint8_t* image, uint32_t length);

void prepareSystem(GBASystem* gba);
void resetSystem(GBASystem* gba);
void releaseSystem(GBASystem* gba);

// --- execution loop (console/run.cpp) ---
void runSlice(GBASystem* gba);
// runSlice with another budget, for tests and inspection. A halted machine runs on to the
// next device event, a running one to the end of the instruction that crosses the budget.
void runCycles(GBASystem* gba, int32_t budget);
// Cycles to the nearest device event (the devices reach it through hooks->untilNextEvent).
int32_t cyclesToNextEvent(GBASystem* gba);
