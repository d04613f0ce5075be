// The public interface of the emulator over its private routines.
#include "emu/machine.h"

#include <cstring>
#include <initializer_list>

#include "console/console.h"
#include "cpu/cpu.h"
#include "gba/bus.h"
#include "gba/device_regs.h"
#include "gba/system.h"
#include "sound/sound.h"
#include "sound/sound_state.h"

// Builds, runs, inspects and snapshots a machine for outside callers, handing most of the work to
// the bus, system and sound routines. Every call works on the one record createMachine returns,
// which the caller releases with destroyMachine. Restoring a snapshot takes three steps in order:
// begin the load, write the parts back, end the load. The assertion ties the public slice length
// to the one the run loop uses.
static_assert(MACHINE_SLICE_CYCLES == CYCLES_PER_SLICE);

GBASystem* createMachine(const uint8_t* image, uint32_t length, uint32_t entry,
                         const GBAMachineOptions& options) {
  if (image == nullptr || length == 0) return nullptr;
  GBASystem* gba = newSystem();
  if (gba == nullptr) return nullptr;
  // One unsigned comparison tests both ends of the range: 0x02000000 gives 0 and passes,
  // 0x08000000 gives 0x06000000 and fails, and anything below 0x02000000 wraps to a huge value and
  // fails.
  gba->entryInWorkRam = (entry - 0x02000000u) < 0x01000000u;
  gba->soundInterpolation = options.interpolation;
  gba->soundDeclick = options.declick;
  gba->soundOut = options.sink;
  // The sound is not started when the image could not be placed; either failure gives back the
  // whole machine.
  if (placeImage(gba, image, length) == 0 || !audio_restart(gba)) {
    deleteSystem(gba);
    return nullptr;
  }
  prepareSystem(gba);
  resetSystem(gba);
  return gba;
}

void destroyMachine(GBASystem* gba) { deleteSystem(gba); }

void runMachineSlice(GBASystem* gba) { runSlice(gba); }

void runMachineCycles(GBASystem* gba, int32_t budget) { runCycles(gba, budget); }

// The target is tested only between slices, so the run may overshoot: from 0, a target of 600000
// takes three slices of about 250000. A target already reached runs nothing.
void runMachineUntil(GBASystem* gba, uint64_t cycles) {
  while (gba->totalCycles < cycles) runSlice(gba);
}

uint64_t machineCycles(const GBASystem* gba) { return gba->totalCycles; }

uint8_t machineRead8(GBASystem* gba, uint32_t address) { return read8(gba, address); }
uint32_t machineRead16(GBASystem* gba, uint32_t address) { return read16(gba, address); }
uint32_t machineRead32(GBASystem* gba, uint32_t address) { return read32(gba, address); }
void machineWrite8(GBASystem* gba, uint32_t address, uint8_t value) { write8(gba, address, value); }
void machineWrite16(GBASystem* gba, uint32_t address, uint16_t value) {
  write16(gba, address, value);
}
void machineWrite32(GBASystem* gba, uint32_t address, uint32_t value) {
  write32(gba, address, value);
}

void setMachineChannelMask(GBASystem* gba, int32_t mask) { audio_set_channel_mask(gba, mask); }

void takeMachineChannelLevels(GBASystem* gba, float levels[MACHINE_LEVEL_CHANNELS]) {
  audio_take_levels(gba, levels);
}

// Zeroed first, so that fields left unfilled, such as the sound state of a machine without sound,
// do not hold stale memory.
void readMachineState(GBASystem* gba, GBAMachineState* state) {
  std::memset(state, 0, sizeof *state);
  // Must come before the registers are copied, or the snapshot would show old flags. It writes to
  // the machine, which is why the record is not const.
  composeCpsr(gba);  // the CPSR word is only a copy of the broken-out flags
  GBAMachineState::Cpu& cpu = state->cpu;
  for (int i = 0; i < 16; ++i) cpu.r[i] = gba->cpuRegs[i];
  cpu.cpsr = gba->cpuRegs[REG_CPSR];
  cpu.spsr = gba->cpuRegs[REG_SPSR];
  cpu.mode = gba->cpuMode;
  cpu.thumb = gba->armState == 0;
  cpu.nextPc = gba->nextPc;
  cpu.halted = gba->halted != 0;
  cpu.stopped = gba->stopped != 0;
  for (int n = 0; n < 4; ++n) {
    GBAMachineState::Timer& t = state->timers[n];
    t.running = gba->timerRunning[n] != 0;
    t.reload = gba->timerReload[n];
    t.countdown = gba->timerCountdown[n];
    t.shift = gba->timerShift[n];
    // One bit for each timer: a pending value of 4 marks timer 2 alone.
    t.controlPending = (gba->timerControlPending >> n) & 1;
    t.controlLatch = gba->timerControlLatch[n];
  }
  for (int n = 0; n < 4; ++n) {
    const GBADmaRegs& regs = dmaRegs[n];
    GBAMachineState::Dma& d = state->dma[n];
    // The table holds member pointers, so one loop serves all four channels. The halves are
    // widened before the shift: low 0x1234 and high 0x0800 make 0x08001234.
    d.sourceAddress = uint32_t(gba->*regs.sourceLow) | uint32_t(gba->*regs.sourceHigh) << 16;
    d.destinationAddress =
        uint32_t(gba->*regs.destinationLow) | uint32_t(gba->*regs.destinationHigh) << 16;
    d.count = gba->*regs.count;
    d.control = gba->*regs.control;
    d.source = gba->dmaSrc[n];
    d.destination = gba->dmaDst[n];
  }
  state->fifoCount[0] = fifo_count(gba, 0);
  state->fifoCount[1] = fifo_count(gba, 1);
  state->soundSetUp = audio_state(gba, &state->sound);
  state->cycles = gba->totalCycles;
}

// Absent memories are skipped rather than listed as empty. With everything present there are 14
// parts: the record, seven memories, two sound records, the stereo buffer and its three sample
// buffers. A new part must keep the total within MACHINE_STATE_PARTS_MAX, as nothing here checks
// it.
uint32_t machineStateParts(GBASystem* gba, GBAStatePart* parts) {
  uint32_t n = 0;
  auto add = [&](void* data, size_t size) {
    if (data != nullptr && size > 0) parts[n++] = {data, uint32_t(size)};
  };
  // The record holds the memories' and units' addresses, which a load into the same machine
  // writes back unchanged.
  add(gba, sizeof *gba);
  add(gba->bios, BIOS_SIZE);
  add(gba->internalRam, INTERNAL_RAM_SIZE);
  add(gba->workRam, WORK_RAM_SIZE);
  add(gba->paletteRam, PALETTE_RAM_SIZE);
  add(gba->videoRam, VIDEO_RAM_SIZE);
  add(gba->oamRam, OAM_RAM_SIZE);
  add(gba->ioRegs, IO_REGS_SIZE);
  // The cartridge cannot be written and stays out.
  if (GBASound* s = gba->sound) {
    add(s, sizeof *s);
    add(s->legacy, sizeof *s->legacy);
    if (Stereo_Buffer* b = s->stereo) {
      add(b, sizeof *b);
      for (Blip_Buffer* buffer : {b->left(), b->right(), b->centre()}) {
        // The length includes the extra samples held past size(), which belong to the buffer's
        // state too.
        add(buffer->samples(), size_t(buffer->size() + Blip_Buffer::extra) * sizeof(int32_t));
      }
    }
  }
  return n;
}

// Runs while the record still describes the code decoded now; once the parts are written back, it
// describes that of another moment.
void beginMachineStateLoad(GBASystem* gba) { flushDecodedCode(gba); }

// Has to follow the write-back, since the code maps lie inside the record and the load would
// overwrite maps cleared earlier.
void endMachineStateLoad(GBASystem* gba) {
  // The loaded record marks the blocks decoded at that moment; nothing is decoded now.
  std::memset(gba->codeMapInternal, 0, sizeof gba->codeMapInternal);
  std::memset(gba->codeMapWork, 0, sizeof gba->codeMapWork);
  std::memset(gba->codeMapVideo, 0, sizeof gba->codeMapVideo);
}
