// Idle loops: a program that waits for a device by polling memory (a flag set by its interrupt
// handler, VCOUNT, DISPSTAT, IF) spins through the same short pass again and again until the
// next device event changes what it reads. Such a pass is found by running it on the reference
// steps while every instruction is checked before it runs: no store, no mode change, loads only
// from memory that a store or a device event alone can change. When the pass brings the machine
// back to the state it started from, the next pass would read the same values and do the same,
// up to the next event: whole passes are counted instead of run, and the rest runs as usual.
//
// The pass found is kept as a trace (IdleLoopTrace): the machine after each of its
// instructions and when each ends. Later runs that find the machine where the trace left it,
// and the words the loop reads as they were, are worked out from the trace without running
// anything, as the processor of a halted machine is.
#include <cstring>

#include "cpu/cpu_internal.h"
#include "cpu/decoded_code.h"
#include "gba/bus.h"

namespace {

// Bounds of the exact division by a pass's reciprocal in idleLoopResume.
constexpr int32_t IDLE_TRACE_PASS_LIMIT = 1 << 16;
constexpr uint32_t IDLE_RECIPROCAL_LIMIT = 1u << 24;

// What the steady checks report as the address of an instruction that loads nothing.
constexpr uint32_t NO_LOAD = 1;

// Memory whose contents change only through a store or a device event. Timer counters run with
// the clock; BIOS and unmapped reads follow what ran last.
bool steadyLoad(uint32_t address) {
  const uint32_t region = address >> 24;
  if (region == 4) return address < 0x04000400 && address - 0x04000100u >= 0x10;
  return region >= 2 && region <= 14;
}

// A load of the instruction checked: its address, kept for the trace.
bool steadyLoad(uint32_t address, uint32_t& load) {
  load = address;
  return steadyLoad(address);
}

uint32_t shiftedOffset(const GBASystem* gba, uint32_t value, uint32_t op) {
  const uint32_t amount = (op >> 7) & 31;
  switch ((op >> 5) & 3) {
    case cpu::SHIFT_LSL:
      return cpu::shiftByImmediateValue<cpu::SHIFT_LSL>(value, amount, gba->flagC);
    case cpu::SHIFT_LSR:
      return cpu::shiftByImmediateValue<cpu::SHIFT_LSR>(value, amount, gba->flagC);
    case cpu::SHIFT_ASR:
      return cpu::shiftByImmediateValue<cpu::SHIFT_ASR>(value, amount, gba->flagC);
    default:
      return cpu::shiftByImmediateValue<cpu::SHIFT_ROR>(value, amount, gba->flagC);
  }
}

// The ARM instruction about to run (pipeline[0], at nextPc) changes nothing but registers and
// flags, and reads only steady memory.
bool armSteady(const GBASystem* gba, uint32_t op, uint32_t& load) {
  const uint32_t* r = gba->cpuRegs;
  // The reference step reads r15 as the instruction's address + 8.
  const auto reg = [r](uint32_t n) { return n == 15 ? r[REG_PC] + 4 : r[n]; };
  const uint32_t rd = (op >> 12) & 15;
  if ((op >> 28) == 0xF) return false;
  switch ((op >> 25) & 7) {
    case 0:
      if ((op & 0x90) == 0x90) {
        if ((op & 0x60) == 0) {
          if ((op & 0x0FC000F0) == 0x00000090) return ((op >> 16) & 15) != 15;  // MUL, MLA
          if ((op & 0x0F8000F0) == 0x00800090) return rd != 15 && ((op >> 16) & 15) != 15;
          return false;  // swaps
        }
        // Halfword and signed transfers: loads only.
        if (!(op & (1u << 20)) || rd == 15) return false;
        const uint32_t offset = (op & (1u << 22)) ? ((op >> 4) & 0xF0) | (op & 0xF) : reg(op & 15);
        const uint32_t base = reg((op >> 16) & 15);
        const uint32_t moved = (op & (1u << 23)) ? base + offset : base - offset;
        return steadyLoad((op & (1u << 24)) ? moved : base, load);
      }
      [[fallthrough]];
    case 1:
      // MRS, MSR and BX sit where the compares would have no S bit.
      if ((op & 0x01900000) == 0x01000000) return false;
      return rd != 15;
    case 2:
    case 3: {
      if ((op & 0x02000010) == 0x02000010) return false;  // undefined
      if (!(op & (1u << 20)) || rd == 15) return false;
      const uint32_t offset = (op & (1u << 25)) ? shiftedOffset(gba, reg(op & 15), op) : op & 0xFFF;
      const uint32_t base = reg((op >> 16) & 15);
      const uint32_t moved = (op & (1u << 23)) ? base + offset : base - offset;
      return steadyLoad((op & (1u << 24)) ? moved : base, load);
    }
    case 5:
      return !(op & (1u << 24));  // B, not BL
    default:
      return false;
  }
}

// The same for the THUMB instruction about to run.
bool thumbSteady(const GBASystem* gba, uint32_t op, uint32_t& load) {
  const uint32_t* r = gba->cpuRegs;
  const uint32_t rb = (op >> 3) & 7;
  const uint32_t imm5 = (op >> 6) & 31;
  switch (op >> 11) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:  // shifts, add and subtract
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:  // move, compare, add, subtract an immediate
    case 0x14:
    case 0x15:  // address from PC or SP
      return true;
    case 0x08:
      if (op & 0x0400) {  // high registers: not BX, not into r15 but CMP
        const uint32_t kind = (op >> 8) & 3;
        const uint32_t rd = (op & 7) | ((op >> 4) & 8);
        return kind != 3 && (kind == 1 || rd != 15);
      }
      return true;  // ALU operations
    case 0x09:
      return steadyLoad(((gba->nextPc + 4) & ~2u) + (op & 0xFF) * 4, load);
    case 0x0A:
    case 0x0B:  // register offset: the stores are kinds 0-2
      return ((op >> 9) & 7) >= 3 && steadyLoad(r[rb] + r[(op >> 6) & 7], load);
    case 0x0D:
    case 0x0F:  // LDR, LDRB with an immediate offset
      return steadyLoad(r[rb] + imm5 * ((op & 0x1000) ? 1 : 4), load);
    case 0x11:  // LDRH
      return steadyLoad(r[rb] + imm5 * 2, load);
    case 0x13:  // LDR from SP
      return steadyLoad(r[REG_SP] + (op & 0xFF) * 4, load);
    case 0x16:
      return (op & 0xFF00) == 0xB000;  // SP adjusted, not PUSH
    case 0x1A:
    case 0x1B:
      return ((op >> 8) & 15) < 14;  // conditional branches, not SWI
    case 0x1C:
      return true;  // B
    default:
      return false;
  }
}

IdleLoopState stateOf(const GBASystem* gba) {
  IdleLoopState s{};
  for (int i = 0; i < 16; i++) s.regs[i] = gba->cpuRegs[i];
  s.nextPc = gba->nextPc;
  s.pipeline[0] = gba->pipeline[0];
  s.pipeline[1] = gba->pipeline[1];
  s.prefetchCount = gba->prefetchCount;
  s.insnCycles = gba->insnCycles;
  s.flags[0] = gba->flagN;
  s.flags[1] = gba->flagC;
  s.flags[2] = gba->flagZ;
  s.flags[3] = gba->flagV;
  s.prefetchActive = gba->prefetchActive;
  return s;
}

void restoreState(GBASystem* gba, const IdleLoopState& s) {
  std::memcpy(gba->cpuRegs, s.regs, sizeof s.regs);
  gba->nextPc = s.nextPc;
  gba->pipeline[0] = s.pipeline[0];
  gba->pipeline[1] = s.pipeline[1];
  gba->prefetchCount = s.prefetchCount;
  gba->insnCycles = s.insnCycles;
  gba->flagN = s.flags[0];
  gba->flagC = s.flags[1];
  gba->flagZ = s.flags[2];
  gba->flagV = s.flags[3];
  gba->prefetchActive = s.prefetchActive;
}

// The host word holding a word the loop reads where a device can change it, RAM and I/O; null
// where nothing but a CPU store can (the cartridge cannot be written at all). False where the
// trace cannot watch it.
bool watchOf(GBASystem* gba, uint32_t address, const uint8_t** host) {
  const uint32_t aligned = address & ~3u;
  const uint32_t region = aligned >> 24;
  *host = nullptr;
  if (region == 2 || region == 3) {
    *host = bus_detail::ramByte(gba, aligned).p;
  } else if (region == 4) {
    *host = gba->ioRegs + (aligned & 0x3FC);
  } else if (region < 8 || region > 14) {
    return false;  // palette, video and object memory follow rules of their own
  }
  return true;
}

void addWatch(IdleLoopTrace& t, bool& traceable, const uint8_t* host) {
  if (host == nullptr) return;
  for (int i = 0; i < t.watches; i++)
    if (t.watch[i].host == host) return;
  if (t.watches == IDLE_WATCHES) {
    traceable = false;
    return;
  }
  t.watch[t.watches] = {host, loadLE32(host)};
  t.watches++;
}

}  // namespace

IdleProbeResult idleLoopProbe(GBASystem* gba, uint32_t branchAt) {
  const uint8_t arm = gba->armState;
  const uint32_t head = gba->nextPc;
  IdleLoopVerdict& verdict = gba->decodedCode->idleVerdicts[(head >> 1) % IDLE_VERDICT_SLOTS];
  IdleLoopTrace& t = gba->decodedCode->idleTrace;
  t.leftAt = IDLE_TRACE_NONE;
  IdleLoopState before = stateOf(gba);
  int32_t passStart = gba->cyclesSinceEvent;
  for (int pass = 0; pass < 2; pass++) {
    int steps = 0;
    bool traceable = true;
    t.watches = 0;
    do {
      // Left the loop: it ended, nothing is decided.
      if (gba->nextPc - head > branchAt - head) return IDLE_PROBE_UNDECIDED;
      const uint32_t op = gba->pipeline[0];
      uint32_t load = NO_LOAD;
      if (steps == IDLE_PASS_STEPS ||
          !(arm ? armSteady(gba, op, load) : thumbSteady(gba, op, load))) {
        verdict = {head | 1, 0};
        return IDLE_PROBE_NEVER;
      }
      if (load != NO_LOAD) {
        const uint8_t* host;
        if (watchOf(gba, load, &host))
          addWatch(t, traceable, host);
        else
          traceable = false;
      }
      if (arm)
        armStepReference(gba);
      else
        thumbStepReference(gba);
      if (gba->cyclesSinceEvent >= gba->nextEventAt || gba->armState != arm || gba->halted ||
          gba->biosCallCycles != 0)
        return IDLE_PROBE_UNDECIDED;
      t.boundary[steps] = gba->cyclesSinceEvent - passStart;
      t.after[steps] = stateOf(gba);
      steps++;
    } while (gba->nextPc != head);
    const IdleLoopState& after = t.after[steps - 1];
    const int32_t passCycles = gba->cyclesSinceEvent - passStart;
    if (after == before) {
      // Every boundary of the passes counted lies before the event, so that none of them
      // would have ended the run; the pass that reaches the event runs as usual.
      const int32_t room = gba->nextEventAt - 1 - gba->cyclesSinceEvent;
      if (passCycles > 0 && room >= passCycles) {
        const int32_t passes = room / passCycles;
        gba->cyclesSinceEvent += passes * passCycles;
        gba->decodedCode->idlePassesSkipped += uint64_t(passes);
      }
      // The trace: the code of the loop and WAITCNT are watched too.
      for (uint32_t at = head & ~3u; at <= branchAt; at += 4) {
        const uint8_t* host;
        if (!watchOf(gba, at, &host)) traceable = false;
        addWatch(t, traceable, host);
      }
      addWatch(t, traceable, gba->ioRegs + 0x204);
      if (traceable && passCycles > 0 && passCycles < IDLE_TRACE_PASS_LIMIT) {
        t.steps = steps;
        t.passCycles = uint32_t(passCycles);
        t.passReciprocal = (uint64_t(1) << 40) / uint32_t(passCycles) + 1;
        t.at = steps - 1;
        t.atNextPc = after.nextPc;
        t.atPrefetchCount = after.prefetchCount;
        t.atPrefetchActive = after.prefetchActive;
        t.leftAt = gba->totalCycles + uint64_t(gba->cyclesSinceEvent);
        t.passStart = t.leftAt - uint64_t(passCycles);
      }
      return IDLE_PROBE_SKIPPED;
    }
    before = after;
    passStart = gba->cyclesSinceEvent;
  }
  // Two passes that each changed the machine: a loop that works. A few more tries, in case it
  // was only settling.
  if (verdict.key != (head | 1)) verdict = {head | 1, 3};
  if (verdict.triesLeft > 0) verdict.triesLeft--;
  return verdict.triesLeft == 0 ? IDLE_PROBE_NEVER : IDLE_PROBE_UNDECIDED;
}

namespace {

// One run of the traced loop to the event.
bool idleLoopRun(GBASystem* gba) {
  GBADecodedCode* code = gba->decodedCode;
  if (code == nullptr) return false;
  IdleLoopTrace& t = code->idleTrace;
  // Nothing but device events since the trace left the machine (see IdleLoopTrace): the
  // registers, flags and fetched opcodes are as it left them. A device's store to WAITCNT
  // empties the prefetch buffer even when it stores the same value.
  if (gba->totalCycles + uint64_t(gba->cyclesSinceEvent) != t.leftAt || gba->nextPc != t.atNextPc ||
      gba->prefetchCount != t.atPrefetchCount || gba->prefetchActive != t.atPrefetchActive)
    return false;
  uint32_t changed = 0;
  for (const IdleLoopWatch* w = t.watch; w != t.watch + t.watches; w++)
    changed |= loadLE32(w->host) ^ w->value;
  if (changed != 0) return false;
  // The end of the first instruction at or past the event, as running every pass would end.
  // Less than a slice and a pass from the start of the pass nearly always: a multiply by the
  // reciprocal divides exactly below 2^24 (times a pass below 2^16 stays below 2^40). The
  // instruction is searched for: the branches predict it and run on, where a table's load
  // would make the rest wait.
  const uint32_t pass = t.passCycles;
  const uint32_t sinceStart = uint32_t(gba->totalCycles + uint64_t(gba->nextEventAt) - t.passStart);
  const uint32_t passes = sinceStart <= IDLE_RECIPROCAL_LIMIT
                              ? uint32_t((uint64_t(sinceStart - 1) * t.passReciprocal) >> 40)
                              : (sinceStart - 1) / pass;
  const int32_t rest = int32_t(sinceStart - passes * pass);
  int step = 0;
  while (t.boundary[step] < rest) step++;
  t.passStart += uint64_t(passes) * pass;
  t.leftAt = t.passStart + uint64_t(t.boundary[step]);
  if (step != t.at) {
    const IdleLoopState& s = t.after[step];
    t.at = step;
    t.atNextPc = s.nextPc;
    t.atPrefetchCount = s.prefetchCount;
    t.atPrefetchActive = s.prefetchActive;
    restoreState(gba, s);
  }
  gba->cyclesSinceEvent = int32_t(t.leftAt - gba->totalCycles);
  code->idlePassesSkipped += passes;
  return true;
}

}  // namespace

bool idleLoopResume(GBASystem* gba) {
  if (!idleLoopRun(gba)) return false;
  // The events it reaches are the execution loop's, taken here while nothing else runs.
  while (cpuEventInLoop(gba) && idleLoopRun(gba)) {
  }
  return true;
}
