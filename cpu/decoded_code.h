// Decoded instructions: one record per word of the memories the CPU runs code from, built on
// first execution and dropped when the word is stored to. Private to cpu/.
#pragma once

#include <cstdint>

#include "gba/system.h"

// An ARM instruction as the instruction loop runs it. All zero: not decoded yet.
struct ArmEntry {
  uint16_t label;          // what runs it (the loop's form numbers)
  uint8_t cond;            // the condition (0xE: always); bit 4: the cartridge burst restarts here
  uint8_t cycles;          // code-fetch cycle terms fixed at decode time (RAM code)
  uint8_t rd, rn, rm, rs;  // register numbers; rs: the shift amount of immediate shifts (32 for
                           // LSR, ASR #0 without a carry out), for a rotated immediate 1 when
                           // the rotation sets the carry
  uint32_t imm;            // the operand immediate, offset or branch displacement
  uint32_t opcode;
};
static_assert(sizeof(ArmEntry) == 16, "one 16-byte record per word");

// What the idle-loop probe found at one loop head: key = head | 1 (0: nothing yet).
struct IdleLoopVerdict {
  uint32_t key;
  uint8_t triesLeft;
};
constexpr uint32_t IDLE_VERDICT_SLOTS = 256;

// What a pass of an idle loop must leave as it found for the next one to repeat it; also the
// machine after each instruction of the pass.
struct IdleLoopState {
  uint32_t regs[16];
  uint32_t nextPc;
  uint32_t pipeline[2];
  int32_t prefetchCount;
  int32_t insnCycles;
  uint8_t flags[4];
  uint8_t prefetchActive;
  bool operator==(const IdleLoopState&) const = default;
};

constexpr int IDLE_PASS_STEPS = 32;  // the longest pass looked at, in instructions
constexpr int IDLE_WATCHES = 32;

// The last idle loop found, instruction by instruction, so that later runs can be spent in it
// without running it: while the machine is where the trace left it and the words the loop
// reads (its loads, its code in RAM, WAITCNT) are unchanged, the run to the next event is
// worked out from the cycles of each instruction. A cache: every use checks it against the
// machine.
//
// The machine is where the trace left it when the time is the time it left it at and nextPc
// its nextPc: every instruction takes time, and an exception, the one change of the CPU's
// state that takes none, moves nextPc to a vector. Code that sets the CPU's state from outside
// (a reset, a state load) flushes the decoded code, and with it the trace.
struct IdleLoopWatch {
  const uint8_t* host;
  uint32_t value;
};

struct IdleLoopTrace {
  // What every resume reads first, together.
  uint64_t leftAt;     // totalCycles + cyclesSinceEvent when the trace left the machine
  uint64_t passStart;  // the same when the pass it left the machine in began
  int32_t at;          // the instruction of that pass at whose end it left the machine
  uint32_t atNextPc;   // after[at]'s nextPc, prefetchCount and prefetchActive
  int32_t atPrefetchCount;
  uint8_t atPrefetchActive;
  uint32_t passCycles;
  uint64_t passReciprocal;  // 2^40 / passCycles + 1, to divide by a pass with a multiply
  int32_t watches;
  // The words a device can change under the loop (the cartridge cannot be written).
  IdleLoopWatch watch[IDLE_WATCHES];
  int32_t steps;
  int32_t boundary[IDLE_PASS_STEPS];     // cycles from the head to the end of each instruction
  IdleLoopState after[IDLE_PASS_STEPS];  // the machine at those ends
};
// leftAt of no trace: a time never reached.
constexpr uint64_t IDLE_TRACE_NONE = ~uint64_t(0);

// Cartridge code is decoded in pages of 4 KB taken from a fixed pool; the pool is emptied
// whole when it runs out.
constexpr uint32_t ROM_CODE_PAGE_BYTES = 0x1000;
constexpr uint32_t ROM_CODE_PAGE_ENTRIES = ROM_CODE_PAGE_BYTES / 4;
constexpr uint32_t ROM_CODE_PAGES = ROM_SIZE / ROM_CODE_PAGE_BYTES;
constexpr uint32_t ROM_CODE_POOL_PAGES = 256;

struct GBADecodedCode {
  ArmEntry* bios;      // BIOS_SIZE / 4 records
  ArmEntry* internal;  // INTERNAL_RAM_SIZE / 4
  ArmEntry* work;      // WORK_RAM_SIZE / 4
  ArmEntry* video;     // VIDEO_RAM_SIZE / 4
  uint8_t biosDecoded;
  // Cartridge pages by offset / ROM_CODE_PAGE_BYTES; each page has one record more, the end mark.
  ArmEntry* romPages[ROM_CODE_PAGES];
  ArmEntry* romPool;  // ROM_CODE_POOL_PAGES pages of ROM_CODE_PAGE_ENTRIES + 1 records
  uint32_t romPoolUsed;
  uint16_t romPoolOwner[ROM_CODE_POOL_PAGES];  // the romPages slot of each pool page in use
  // Loop heads whose passes were seen not to repeat, by head / 2 modulo the table: the fast
  // loops stop probing them once no tries are left. A hint only (cpu/idle_loop.cpp).
  IdleLoopVerdict idleVerdicts[IDLE_VERDICT_SLOTS];
  IdleLoopTrace idleTrace;
  uint64_t idlePassesSkipped;  // passes of idle loops counted without running them (tests)
};

// The pool page for the cartridge page at `offset` (below ROM_SIZE), taken and cleared when
// missing; the end mark has `endLabel`.
ArmEntry* romCodePage(GBASystem* gba, uint32_t offset, uint16_t endLabel);

// --- idle loops (cpu/idle_loop.cpp) ---
// The reference steps of the two instruction sets, one instruction each.
void armStepReference(GBASystem* gba);
void thumbStepReference(GBASystem* gba);

// Whether the loop whose backward branch just went to `head` may be probed.
inline bool idleLoopWorthProbing(const GBASystem* gba, uint32_t head) {
  const IdleLoopVerdict& v = gba->decodedCode->idleVerdicts[(head >> 1) % IDLE_VERDICT_SLOTS];
  return v.key != (head | 1) || v.triesLeft != 0;
}

enum IdleProbeResult : int { IDLE_PROBE_UNDECIDED, IDLE_PROBE_SKIPPED, IDLE_PROBE_NEVER };

// Runs the loop at the program counter (its head), whose backward branch is at `branchAt`, one
// or two passes on the reference steps.
// When a pass only read memory that nothing but a device event can change and left the
// machine as it found it, every further pass would do the same: whole passes up to the next
// event are counted without running them. NEVER: the loop can never be skipped.
IdleProbeResult idleLoopProbe(GBASystem* gba, uint32_t branchAt);
