// The emulator library's front door: a machine built from a merged program image, run by
// slices or cycles, read as the program reads it, shown as a state snapshot, destroyed.
// Public interface: the one emulator header that code outside the emulator includes.
#pragma once

#include <cstdint>

#include "sound/sound_out.h"

// The machine record; only the emulator sees inside it.
struct GBASystem;

struct GBAMachineOptions {
  bool interpolation = false;   // Direct Sound resampling
  // The legacy unit's click reduction flag: stored only, since in the console's mode the
  // switched-off channels rest at the same levels with it or without it.
  bool declick = false;
  GBASoundOut* sink = nullptr;  // borrowed; receives the finished sound, or none
};

// Constructs a machine, places the image (at the start of the cartridge, or of work RAM for a
// 0x02xxxxxx entry), sets up its sound and boots it, the order of a decode start. nullptr
// (nothing leaked) when `length` is 0 or the machine's memories or sound buffers cannot be had.
GBASystem* createMachine(const uint8_t* image, uint32_t length, uint32_t entry,
                         const GBAMachineOptions& options = {});
void destroyMachine(GBASystem* gba);

constexpr uint32_t MACHINE_CYCLES_PER_SECOND = 16777216;
constexpr int32_t MACHINE_SLICE_CYCLES = 250000;

// One slice: MACHINE_SLICE_CYCLES cycles (about 15 ms), to the end of the instruction that
// crosses them; the sound frames it completes reach the sink.
void runMachineSlice(GBASystem* gba);
// A run of `budget` cycles: a halted machine runs on to the next device event, a running one to
// the end of the instruction that crosses the budget.
void runMachineCycles(GBASystem* gba, int32_t budget);
// Whole slices until at least `cycles` cycles have run since boot.
void runMachineUntil(GBASystem* gba, uint64_t cycles);
// Cycles run since boot (16 777 216 a second).
uint64_t machineCycles(const GBASystem* gba);

// Data reads and writes through the bus, as the program's loads and stores see them (I/O
// registers included, with their side effects). Misaligned reads come rotated, as the bus
// delivers them: a halfword at an odd address by 8 bits, into the upper byte.
uint8_t machineRead8(GBASystem* gba, uint32_t address);
uint32_t machineRead16(GBASystem* gba, uint32_t address);
uint32_t machineRead32(GBASystem* gba, uint32_t address);
void machineWrite8(GBASystem* gba, uint32_t address, uint8_t value);
void machineWrite16(GBASystem* gba, uint32_t address, uint16_t value);
void machineWrite32(GBASystem* gba, uint32_t address, uint32_t value);

// Mutes channels from the next sample on: a mask of SOUND_* bits (sound/sound_out.h).
void setMachineChannelMask(GBASystem* gba, int32_t mask);

// How loud each channel played since the last call, 0 to 1, in the order tone 1, tone 2, wave,
// noise, Direct Sound A, B (the swing of a legacy channel's amplitude, the largest Direct
// Sound sample); muted channels read 0. Starts the measure again. All 0 without sound.
constexpr int MACHINE_LEVEL_CHANNELS = 6;
void takeMachineChannelLevels(GBASystem* gba, float levels[MACHINE_LEVEL_CHANNELS]);

// What `inspect` shows of a machine besides its memory.
struct GBAMachineState {
  struct Cpu {
    uint32_t r[16];  // r15 as the pipeline holds it; nextPc is the next instruction
    uint32_t cpsr, spsr;
    int32_t mode;  // CPSR mode bits
    bool thumb;
    uint32_t nextPc;
    bool halted, stopped;
  } cpu;
  struct Timer {
    bool running;
    int32_t reload, countdown, shift;
    bool controlPending;    // a control write waits to be applied
    uint16_t controlLatch;  // that write
  } timers[4];
  struct Dma {
    uint32_t sourceAddress, destinationAddress;  // SAD, DAD as written
    uint16_t count, control;                     // CNT_L, CNT_H
    uint32_t source, destination;                // working addresses
  } dma[4];
  int fifoCount[2];  // bytes held in FIFO A and B
  bool soundSetUp;   // false: `sound` is not filled
  GBASoundState sound;
  uint64_t cycles;
};
void readMachineState(GBASystem* gba, GBAMachineState* state);

// A machine's state as snapshots take it: the pieces of memory that running the machine can
// change (the record, every writable memory, the sound units and their synthesis buffers; not
// the read-only cartridge). A host copies them out between slices and, to return to that
// moment, writes them back into the same machine between beginMachineStateLoad and
// endMachineStateLoad. The list and its sizes stay the same for the machine's life.
struct GBAStatePart {
  void* data;
  uint32_t size;
};
constexpr uint32_t MACHINE_STATE_PARTS_MAX = 16;
// Fills `parts` (room for MACHINE_STATE_PARTS_MAX) and returns how many there are.
uint32_t machineStateParts(GBASystem* gba, GBAStatePart* parts);
// Decoded code is dropped before the parts are written back and rebuilt as the machine runs.
void beginMachineStateLoad(GBASystem* gba);
void endMachineStateLoad(GBASystem* gba);
