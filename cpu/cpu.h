// The ARM7TDMI: register file and modes, exception entry, dispatch tables, instruction loops.
// Private interface of the emulator library.
#pragma once

#include "gba/system.h"

// --- register file and modes (cpu/registers.cpp) ---
void composeCpsr(GBASystem* gba);
void expandCpsr(GBASystem* gba, bool breakLoop);
void changeMode(GBASystem* gba, int newMode, bool saveCpsrToSpsr, bool breakLoop);
void takeSwi(GBASystem* gba);
void takeUndefined(GBASystem* gba);
void takeIrq(GBASystem* gba);
void refillPipeline(GBASystem* gba);

// --- decoded code (cpu/decoded_code.cpp) ---
// Allocated with the memories; false when out of memory.
bool allocateDecodedCode(GBASystem* gba);
void releaseDecodedCode(GBASystem* gba);
// Forgets everything decoded: the memories were changed outside the bus (placement, reset).
void flushDecodedCode(GBASystem* gba);

// --- hooks the console provides (console/) ---
// SWI: the high-level BIOS services take the call.
void cpuSoftwareInterrupt(GBASystem* gba, uint32_t comment);
// IRQs were enabled again by a CPSR write: the execution loop ends the batch if one waits.
void cpuInterruptsUnmasked(GBASystem* gba);
// A fast instruction loop reached nextEventAt and wrote the machine's state back as on leaving
// (pipeline[] included): the execution loop processes the event just as it would after the
// loop's return. True when the CPU then goes on in the same loop: no interrupt was taken, no
// halt or BIOS call waits and the budget is not spent. False, too, outside runCycles.
bool cpuEventInLoop(GBASystem* gba);

// --- dispatch ---
using ArmHandler = void (*)(GBASystem* gba, uint32_t opcode);
using ThumbHandler = void (*)(GBASystem* gba, uint32_t opcode);

constexpr int ARM_HANDLER_COUNT = 4096;   // index ((op >> 16) & 0xFF0) | ((op >> 4) & 0xF)
constexpr int THUMB_HANDLER_COUNT = 1024;  // index op >> 6
extern const ArmHandler armHandlers[ARM_HANDLER_COUNT];
extern const ThumbHandler thumbHandlers[THUMB_HANDLER_COUNT];

inline int armHandlerIndex(uint32_t opcode) {
  return int(((opcode >> 16) & 0xFF0) | ((opcode >> 4) & 0xF));
}

// Shared table entry of undefined encodings (ARM and THUMB).
void undefinedHandler(GBASystem* gba, uint32_t opcode);

// Instruction loops of the execution loop: run while in their state and until
// cyclesSinceEvent >= nextEventAt, a halt, or a BIOS call in progress; at least one instruction.
void cpuRunArm(GBASystem* gba);
void cpuRunThumb(GBASystem* gba);
// When the CPU waits in the idle loop traced last and nothing it reads has changed: runs it to
// the next event by the trace, without running an instruction, and returns true
// (cpu/idle_loop.cpp).
bool idleLoopResume(GBASystem* gba);

