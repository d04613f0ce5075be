// The fast instruction loops against the reference loops, which move the pipeline opcode by
// opcode: every test program runs on two machines, one per loop, and the machines must agree
// on every piece of state after every slice.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "cpu/cpu.h"
#include "cpu/decoded_code.h"
#include "gba/bus.h"
#include "tests/support/differential.h"
#include "tests/support/machine.h"

namespace {

using testing_support::Machine;

// The record without its pointers (blocks, sound, host addresses), then every memory a
// program can write.
std::vector<uint8_t> machineState(const GBASystem* gba) {
  GBASystem copy;
  std::memcpy(static_cast<void*>(&copy), gba, sizeof copy);
  copy.bios = copy.rom = copy.internalRam = copy.workRam = nullptr;
  copy.paletteRam = copy.videoRam = copy.oamRam = copy.ioRegs = nullptr;
  copy.soundOut = nullptr;
  copy.sound = nullptr;
  copy.windowHost = nullptr;
  copy.referenceCpu = 0;
  // What the fast loop decoded is its own business.
  copy.decodedCode = nullptr;
  std::memset(copy.codeMapInternal, 0, sizeof copy.codeMapInternal);
  std::memset(copy.codeMapWork, 0, sizeof copy.codeMapWork);
  std::memset(copy.codeMapVideo, 0, sizeof copy.codeMapVideo);
  for (GBAFetchPage& page : copy.fetchMap) page.base = nullptr;
  std::vector<uint8_t> state(reinterpret_cast<const uint8_t*>(&copy),
                             reinterpret_cast<const uint8_t*>(&copy) + sizeof copy);
  const struct {
    const uint8_t* block;
    uint32_t size;
  } blocks[] = {{gba->internalRam, INTERNAL_RAM_SIZE}, {gba->workRam, WORK_RAM_SIZE},
                {gba->paletteRam, PALETTE_RAM_SIZE},   {gba->videoRam, VIDEO_RAM_SIZE},
                {gba->oamRam, OAM_RAM_SIZE},           {gba->ioRegs, IO_REGS_SIZE}};
  for (const auto& b : blocks) state.insert(state.end(), b.block, b.block + b.size);
  return state;
}

// First differing byte offset into machineState, or -1.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
  return mismatch.first == a.end() ? -1 : long(mismatch.first - a.begin());
}

std::string describe(long offset) {
  if (offset < 0) return "";
  if (size_t(offset) < sizeof(GBASystem)) {
    if (size_t(offset) < sizeof(GBASystem::cpuRegs))
      return "cpuRegs[" + std::to_string(offset / 4) + "]";
    return "record byte " + std::to_string(offset);
  }
  return "memory byte " + std::to_string(offset - long(sizeof(GBASystem)));
}

std::string compareStates(const GBASystem* fast, const GBASystem* reference) {
  return describe(firstDifference(machineState(fast), machineState(reference)));
}

// Runs both machines `slices` slices; returns "" or where they first differ.
std::string compareLoops(GBASystem* fast, GBASystem* reference, int slices) {
  reference->referenceCpu = 1;
  for (int slice = 0; slice < slices; slice++) {
    runSlice(fast);
    runSlice(reference);
    const long offset = firstDifference(machineState(fast), machineState(reference));
    if (offset >= 0) return "slice " + std::to_string(slice) + ": " + describe(offset);
  }
  return "";
}

std::vector<std::string> programNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(GBA_PROGRAMS_DIR)) {
    while (const dirent* entry = readdir(dir)) {
      const std::string file = entry->d_name;
      if (file.size() > 4 && file.compare(file.size() - 4, 4, ".bin") == 0)
        names.push_back(file.substr(0, file.size() - 4));
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FastLoop, EveryProgramRunsAsOnTheReferenceLoop) {
  if (!testing_support::programsAvailable()) GTEST_SKIP() << "test programs not built";
  const std::vector<std::string> names = programNames();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    Machine fast = testing_support::bootProgram(name);
    Machine reference = testing_support::bootProgram(name);
    ASSERT_TRUE(fast && reference) << name;
    EXPECT_EQ(compareLoops(fast.get(), reference.get(), 40), "") << name;
  }
}

// Programs that wait by spinning on memory, on both loops, compared after runs of random
// lengths up to a few thousand cycles, so that runs end before, inside and after the passes
// the fast loops count without running them; then to their verdicts, slice by slice. The
// idle loops must have been skipped; a loop that stores, or reads a running timer, never.
TEST(FastLoop, IdleLoopsAreSkippedExactly) {
  if (!testing_support::programsAvailable()) GTEST_SKIP() << "test programs not built";
  const struct {
    const char* name;
    bool idle;
  } programs[] = {{"idle_iwram_counter", true},
                  {"idle_ewram_thumb", true},
                  {"idle_vcount", true},
                  {"idle_waitcnt_dma", true},
                  {"idle_not_idle", false}};
  for (const auto& program : programs) {
    Machine fast = testing_support::bootProgram(program.name);
    Machine reference = testing_support::bootProgram(program.name);
    ASSERT_TRUE(fast && reference) << program.name;
    reference->referenceCpu = 1;
    testing_support::Rng rng(24);
    std::string where;
    for (int run = 0; run < 600 && where.empty(); run++) {
      const int32_t budget = 1 + int32_t(rng.below(4000));
      runCycles(fast.get(), budget);
      runCycles(reference.get(), budget);
      where = compareStates(fast.get(), reference.get());
      if (!where.empty()) where = "run " + std::to_string(run) + ": " + where;
    }
    EXPECT_EQ(where, "") << program.name;
    EXPECT_EQ(compareLoops(fast.get(), reference.get(), 40), "") << program.name;
    EXPECT_EQ(machineRead32(fast.get(), testing_support::RESULT_ADDR), testing_support::RESULT_PASS)
        << program.name;
    const uint64_t skipped = fast->decodedCode->idlePassesSkipped;
    if (program.idle)
      EXPECT_GT(skipped, 0u) << program.name;
    else
      EXPECT_EQ(skipped, 0u) << program.name;
  }
}

// Little programs in work RAM that change code the CPU has already fetched (the two opcodes
// after the one running) or is about to fetch: the fetched opcodes run, the rest as changed.
struct SelfModifying {
  const char* name;
  std::vector<uint32_t> words;  // multiboot image at 0x02000000
  uint32_t r1;                  // r1 once the program loops at its end
};

const SelfModifying kSelfModifying[] = {
    {"ARM stores over both fetched opcodes",
     {
         0xE3A01000,  // 00 mov r1, #0
         0xE59F2010,  // 04 ldr r2, [pc, #16]   (the word at 0x1C)
         0xE58F2000,  // 08 str r2, [pc]        (0x10: fetched)
         0xE50F2004,  // 0C str r2, [pc, #-4]   (0x10 again, now the next opcode)
         0xE3A01001,  // 10 mov r1, #1          (runs: fetched before the stores)
         0xE2811010,  // 14 add r1, r1, #0x10
         0xEAFFFFFE,  // 18 b .
         0xE3A01009,  // 1C mov r1, #9
     },
     0x11},
    {"ARM store three opcodes ahead",
     {
         0xE3A01000,  // 00 mov r1, #0
         0xE59F2010,  // 04 ldr r2, [pc, #16]   (the word at 0x1C)
         0xE58F2004,  // 08 str r2, [pc, #4]    (0x14: not fetched yet)
         0xE1A00000,  // 0C nop
         0xE1A00000,  // 10 nop
         0xE3A01001,  // 14 mov r1, #1          (replaced: mov r1, #9 runs)
         0xEAFFFFFE,  // 18 b .
         0xE3A01009,  // 1C mov r1, #9
     },
     0x09},
    {"THUMB stores over both fetched opcodes",
     {
         0xE3A04402,  // 00 mov r4, #0x02000000
         0xE2844018,  // 04 add r4, r4, #0x18
         0xE59F3014,  // 08 ldr r3, [pc, #20]   (the word at 0x24)
         0xE28F0001,  // 0C add r0, pc, #1      (THUMB from 0x14)
         0xE12FFF10,  // 10 bx r0
         0x80638023,  // 14 strh r3, [r4]       (0x18: fetched) ; 16 strh r3, [r4, #2] (0x1A)
         0x31102101,  // 18 movs r1, #1 ; 1A adds r1, #0x10   (both run as fetched)
         0x0000E7FE,  // 1C b .
         0x00000000,  // 20
         0x00002109,  // 24 movs r1, #9
     },
     0x11},
};

std::vector<uint8_t> imageOf(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); i++) storeLE32(bytes.data() + 4 * i, words[i]);
  return bytes;
}

TEST(FastLoop, CodeChangedJustAheadOfTheProgramCounter) {
  for (const SelfModifying& program : kSelfModifying) {
    Machine fast = testing_support::bootImage(imageOf(program.words), 0x02000000);
    Machine reference = testing_support::bootImage(imageOf(program.words), 0x02000000);
    ASSERT_TRUE(fast && reference) << program.name;
    EXPECT_EQ(compareLoops(fast.get(), reference.get(), 2), "") << program.name;
    EXPECT_EQ(fast->cpuRegs[1], program.r1) << program.name;
  }
}

// Halfword loads from the cartridge run inline but for the port at 0x080000C4-0x080000C9,
// which reads as 0 whatever the cartridge holds there.
TEST(FastLoop, CartridgeHalfwordLoadsAroundThePort) {
  std::vector<uint32_t> words = {
      0xEA000006,  // 00 b 0x20
  };
  words.resize(0x20 / 4);
  for (uint32_t word : {0xE3A01408u,   // 20 mov r1, #0x08000000
                        0xE1D10CB4u,   // 24 ldrh r0, [r1, #0xC4]
                        0xE1D12CF6u,   // 28 ldrsh r2, [r1, #0xC6]
                        0xE1D13CB8u,   // 2C ldrh r3, [r1, #0xC8]
                        0xE1D14CBAu,   // 30 ldrh r4, [r1, #0xCA]
                        0xE1D15CF2u,   // 34 ldrsh r5, [r1, #0xC2]
                        0xEAFFFFFEu})  // 38 b .
    words.push_back(word);
  words.resize(0xC0 / 4);
  for (uint32_t word : {0x8001F00Du, 0x12345678u, 0x9ABCDEF0u}) words.push_back(word);
  Machine fast = testing_support::bootImage(imageOf(words));
  Machine reference = testing_support::bootImage(imageOf(words));
  ASSERT_TRUE(fast && reference);
  EXPECT_EQ(compareLoops(fast.get(), reference.get(), 2), "");
  const uint32_t* r = fast->cpuRegs;
  EXPECT_EQ(r[0], 0u);
  EXPECT_EQ(r[2], 0u);
  EXPECT_EQ(r[3], 0u);
  EXPECT_EQ(r[4], 0x9ABCu);
  EXPECT_EQ(r[5], 0xFFFF8001u);
}

// A loop in work RAM whose first opcode an HBlank DMA replaces at every line, by turns with
// two different ones: the events that the decoded loop processes without leaving find the
// opcodes it has fetched changed, or the records ahead of it dropped, in every position.
TEST(FastLoop, DeviceTransfersOverTheLoopRunningAtTheirEvent) {
  std::vector<uint32_t> words = {
      0xE59F0020,  // 00 ldr r0, [pc, #0x20]  (DMA3SAD)
      0xE59F2020,  // 04 ldr r2, [pc, #0x20]  (the opcode table)
      0xE5802000,  // 08 str r2, [r0]
      0xE59F201C,  // 0C ldr r2, [pc, #0x1C]  (the loop's first opcode)
      0xE5802004,  // 10 str r2, [r0, #4]
      0xE59F2018,  // 14 ldr r2, [pc, #0x18]  (one word at HBlank, repeated, fixed destination)
      0xE5802008,  // 18 str r2, [r0, #8]
      0xE2811001,  // 1C add r1, r1, #1       (replaced at every HBlank)
      0xE2833001,  // 20 add r3, r3, #1
      0xEAFFFFFC,  // 24 b 0x1C
      0x040000D4,  // 28
      0x02000100,  // 2C
      0x0200001C,  // 30
      0xA6400001,  // 34
  };
  words.resize(0x100 / 4);
  for (int i = 0; i < 1024; i++) words.push_back(i % 2 ? 0xE2811001 : 0xE2811002);
  Machine fast = testing_support::bootImage(imageOf(words), 0x02000000);
  Machine reference = testing_support::bootImage(imageOf(words), 0x02000000);
  ASSERT_TRUE(fast && reference);
  EXPECT_EQ(compareLoops(fast.get(), reference.get(), 2), "");
  EXPECT_GT(fast->cpuRegs[1], 0u);
}

// Random THUMB streams from the cartridge, work RAM and the end of internal RAM, on both loops,
// compared after every short run. Loads and stores go mostly through r6 (a data buffer) and r7
// (the code itself, so that stores in RAM change code ahead of the program counter) and r5 (a
// small offset, or with odd seeds the interrupt and WAITCNT registers); r0-r4 take random
// values, so that other accesses reach I/O, the cartridge and unmapped memory. Branches stay near
// the block, which ends by branching to its start.
uint16_t randomThumb(testing_support::Rng& rng, uint32_t index, uint32_t length) {
  const uint32_t d = rng.below(5);  // r0-r4: r5-r7 keep their roles
  const uint32_t s = rng.below(8);
  const uint32_t n = rng.below(8);
  const uint32_t base = rng.chance(80) ? 6 + rng.below(2) : rng.chance(50) ? 5 : s;
  // Every third instruction a transfer or a multiply, so that the prefetch buffer fills.
  static const uint8_t kBusy[] = {7, 9, 10, 11, 12, 15, 22};
  const uint32_t kind = rng.chance(33) ? kBusy[rng.below(sizeof kBusy)] : rng.below(24);
  switch (kind) {
    case 0:
      return uint16_t((rng.below(3) << 11) | (rng.below(32) << 6) | (s << 3) | d);
    case 1:
      return uint16_t(0x1800 | (rng.below(4) << 9) | (n << 6) | (s << 3) | d);
    case 2:
      return uint16_t(0x2000 | (rng.below(4) << 11) | (d << 8) | rng.below(256));
    case 3:
    case 4:
      return uint16_t(0x4000 | (rng.below(16) << 6) | (s << 3) | d);
    case 5: {  // high registers, r15 rarely
      const uint32_t form = 1 + rng.below(3);
      uint32_t hd = d + ((form & 2) ? 8 : 0);
      uint32_t hs = s + ((form & 1) ? 8 : 0);
      if (hd == 15 && !rng.chance(10)) hd = 8;
      if (hs == 15 && !rng.chance(30)) hs = 9;
      return uint16_t(0x4400 | (rng.below(3) << 8) | ((hd & 8) << 4) | (hs << 3) | (hd & 7));
    }
    case 6:
      return uint16_t(0x4800 | (d << 8) | rng.below(256));
    case 7:
    case 8:
      return uint16_t(0x5000 | (rng.below(8) << 9) | ((rng.chance(50) ? 5 : rng.below(5)) << 6) |
                      (base << 3) | (rng.below(8) < 6 ? d : rng.below(8)));
    case 9:
    case 10:
      return uint16_t(0x6000 | (rng.below(4) << 11) | (rng.below(32) << 6) | (base << 3) | d);
    case 11:
      return uint16_t(0x8000 | (rng.below(2) << 11) | (rng.below(32) << 6) | (base << 3) | d);
    case 12:
      return uint16_t(0x9000 | (rng.below(2) << 11) | (d << 8) | rng.below(256));
    case 13:
      return uint16_t(0xA000 | (rng.below(2) << 11) | (d << 8) | rng.below(256));
    case 14:
      return uint16_t(0xB000 | (rng.below(2) << 7) | rng.below(8));
    case 15: {  // PUSH, POP; POP {pc} rarely
      const bool pop = rng.chance(50);
      const uint32_t extra = pop ? (rng.chance(5) ? 1 : 0) : rng.below(2);
      return uint16_t((pop ? 0xBC00 : 0xB400) | (extra << 8) | rng.below(32));
    }
    case 16:
      return uint16_t(0xC000 | (rng.below(2) << 11) | (6 << 8) | (1 + rng.below(31)));
    case 17:
    case 18: {  // B{cond} to within 8 halfwords; SWI rarely
      if (rng.chance(3)) return uint16_t(0xDF00 | rng.below(256));
      const int32_t offset = int32_t(rng.below(17)) - 8;
      return uint16_t(0xD000 | (rng.below(14) << 8) | (uint32_t(offset) & 0xFF));
    }
    case 19: {
      const int32_t offset = int32_t(rng.below(17)) - 8;
      return uint16_t(0xE000 | (uint32_t(offset) & 0x7FF));
    }
    case 20:  // BX r14 or another register, bit 0 decides the state
      return uint16_t(0x4700 | ((rng.chance(70) ? 14 : s) << 3));
    case 21:  // STRH Rd, [r5]: WAITCNT with odd seeds
      return uint16_t(0x8000 | (5 << 3) | d);
    case 22:  // MUL
      return uint16_t(0x4340 | (s << 3) | d);
    default: {  // the first half of a BL pair; the caller adds the second
      (void)index;
      (void)length;
      return 0xF000;
    }
  }
}

std::vector<uint16_t> randomThumbBlock(testing_support::Rng& rng, uint32_t length) {
  std::vector<uint16_t> code;
  while (code.size() + 3 < length) {
    const uint16_t op = randomThumb(rng, uint32_t(code.size()), length);
    if (op == 0xF000) {  // BL to within the block
      const int32_t here = int32_t(code.size());
      const int32_t offset = int32_t(rng.below(length)) - here - 2;
      code.push_back(uint16_t(0xF000 | ((uint32_t(offset) >> 11) & 0x7FF)));
      code.push_back(uint16_t(0xF800 | (uint32_t(offset) & 0x7FF)));
    } else {
      code.push_back(op);
    }
  }
  const int32_t back = -int32_t(code.size()) - 2;
  code.push_back(uint16_t(0xE000 | (uint32_t(back) & 0x7FF)));
  return code;
}

struct Placement {
  const char* name;
  uint32_t code;
  uint32_t data;
};

const Placement kPlacements[] = {
    {"cartridge", 0x08000200, 0x03001000},
    {"work RAM", 0x02000200, 0x02010000},
    {"end of internal RAM", 0x03007D00, 0x03001000},
};

// Both machines set up alike from one seed: the code in place (`unit` bytes an instruction: 2 for
// THUMB, 4 for ARM), random registers and flags, random wait states with the prefetch unit
// mostly on.
void startStream(GBASystem* gba, const Placement& at, const std::vector<uint8_t>& bytes,
                 uint32_t unit, uint64_t seed) {
  testing_support::Rng rng(seed);
  for (size_t i = 0; i < bytes.size(); i++) {
    const uint32_t address = at.code + uint32_t(i);
    uint8_t* host = (address >> 24) == 0x08 ? gba->rom + (address & (ROM_SIZE - 1))
                    : (address >> 24) == 0x02
                        ? gba->workRam + (address & (WORK_RAM_SIZE - 1))
                        : gba->internalRam + (address & (INTERNAL_RAM_SIZE - 1));
    *host = bytes[i];
  }
  const bool thumb = unit == 2;
  for (int i = 0; i < 5; i++) gba->cpuRegs[i] = rng.value();
  gba->cpuRegs[5] = (seed & 1) ? 0x04000204 : rng.below(256);  // odd offsets too
  gba->cpuRegs[6] = at.data + rng.below(64) * 4;
  gba->cpuRegs[7] = at.code + rng.below(64) * unit;
  gba->cpuRegs[8] = rng.value();
  gba->cpuRegs[REG_SP] = at.data + 0x800;  // a work RAM stack has waits
  gba->cpuRegs[REG_LR] = (at.code + unit * rng.below(uint32_t(bytes.size() / unit))) | thumb;
  gba->flagN = uint8_t(rng.below(2));
  gba->flagZ = uint8_t(rng.below(2));
  gba->flagC = uint8_t(rng.below(2));
  gba->flagV = uint8_t(rng.below(2));
  writeWaitControl(gba, uint16_t(rng.below(0x4000) | (rng.chance(80) ? 0x4000 : 0)));
  gba->armState = !thumb;
  gba->nextPc = at.code;
  gba->cpuRegs[REG_PC] = at.code + unit;
  gba->pipeline[0] = thumb ? fetch16(gba, at.code) : fetch32(gba, at.code);
  gba->pipeline[1] = thumb ? fetch16(gba, at.code + 2) : fetch32(gba, at.code + 4);
}

void startThumbStream(GBASystem* gba, const Placement& at, const std::vector<uint16_t>& code,
                      uint64_t seed) {
  std::vector<uint8_t> bytes(code.size() * 2);
  for (size_t i = 0; i < code.size(); i++) storeLE16(bytes.data() + 2 * i, code[i]);
  startStream(gba, at, bytes, 2, seed);
}

// Both loops from one start, run in the same random budgets; "" or the first run after which
// the machines differ.
template <typename Start>
std::string compareFromStart(testing_support::Rng& rng, Start start) {
  Machine fast = testing_support::bootLooping();
  Machine reference = testing_support::bootLooping();
  if (!fast || !reference) return "no machine";
  start(fast.get());
  start(reference.get());
  reference->referenceCpu = 1;
  std::string difference = compareStates(fast.get(), reference.get());
  for (int run = 0; run < 60 && difference.empty(); run++) {
    const int32_t budget = 1 + int32_t(rng.below(run < 40 ? 12 : 3000));
    runCycles(fast.get(), budget);
    runCycles(reference.get(), budget);
    difference = compareStates(fast.get(), reference.get());
    if (!difference.empty()) difference = "run " + std::to_string(run) + ": " + difference;
  }
  return difference;
}

std::string compareThumbStream(const Placement& at, const std::vector<uint16_t>& code,
                               uint64_t seed) {
  testing_support::Rng rng(seed);
  return compareFromStart(rng, [&](GBASystem* gba) { startThumbStream(gba, at, code, seed); });
}

TEST(FastLoop, RandomThumbStreamsRunAsOnTheReferenceLoop) {
  for (const Placement& at : kPlacements) {
    for (uint64_t seed = 1; seed <= 24; seed++) {
      testing_support::Rng rng(seed);
      const std::vector<uint16_t> code = randomThumbBlock(rng, 48 + rng.below(200));
      EXPECT_EQ(compareThumbStream(at, code, seed), "") << at.name << ", seed " << seed;
    }
  }
}

// Loads of every width at every offset from the code's own start (r7 + r5, r5 counting 0-31):
// misaligned and odd addresses, in the cartridge too.
TEST(FastLoop, MisalignedThumbLoadsRunAsOnTheReferenceLoop) {
  const std::vector<uint16_t> code = {
      0xA700,  // add r7, pc, #0
      0x2500,  // movs r5, #0
      0x5F78,  // ldrsh r0, [r7, r5]
      0x5779,  // ldrsb r1, [r7, r5]
      0x5B7A,  // ldrh r2, [r7, r5]
      0x597B,  // ldr r3, [r7, r5]
      0x5D7E,  // ldrb r6, [r7, r5]
      0x3501,  // adds r5, #1
      0x241F,  // movs r4, #31
      0x4025,  // ands r5, r4
      0xE7F6,  // b (the first load)
  };
  for (const Placement& at : kPlacements) {
    EXPECT_EQ(compareThumbStream(at, code, 2), "") << at.name;
  }
}

// Random ARM streams in the same places, on both loops, compared after every short run: data
// processing with every operand form, multiplies, single, halfword and block transfers through
// r6 (data), r7 (the code itself: stores change code ahead of and behind the program counter)
// and r5 (a small offset, or with odd seeds the interrupt and WAITCNT registers), r0-r4 random
// (I/O, the cartridge, unmapped memory), r15 now and then, random conditions, MRS, SWP and
// branches near the block, which ends by branching to its start.
uint32_t randomArm(testing_support::Rng& rng) {
  const uint32_t cond = rng.chance(75) ? 0xE : rng.below(15);
  const uint32_t d = rng.below(5);
  const uint32_t n = rng.chance(85) ? rng.below(8) : 15;
  const uint32_t m = rng.chance(90) ? rng.below(8) : 15;
  const uint32_t base = rng.chance(5)    ? 15  // stores into the code, loads near it
                        : rng.chance(80) ? 6 + rng.below(2)
                        : rng.chance(50) ? 5
                                         : rng.below(8);
  uint32_t op;
  switch (rng.below(14)) {
    case 0:
    case 1:  // data processing, immediate
      op = 0x02000000 | (rng.below(16) << 21) | (rng.below(2) << 20) | (n << 16) | (d << 12) |
           rng.below(4096);
      break;
    case 2:
    case 3:  // data processing, register shifted by an immediate or a register
      op = (rng.below(16) << 21) | (rng.below(2) << 20) | (n << 16) | (d << 12) |
           (rng.chance(80) ? (rng.below(32) << 7) | (rng.below(4) << 5)
                           : (rng.below(8) << 8) | (rng.below(4) << 5) | 0x10) |
           m;
      if ((op & 0x01900000) == 0x01000000) op |= 0x00100000;  // compares set the flags
      break;
    case 4:  // MUL, MLA, long multiplies
      op = rng.chance(70) ? (rng.below(4) << 20) | (d << 16) | (rng.below(8) << 12) |
                                (rng.below(8) << 8) | 0x90 | rng.below(8)
                          : 0x00800000 | (rng.below(8) << 20) | ((d + 8) << 16) | (d << 12) |
                                (rng.below(8) << 8) | 0x90 | rng.below(8);
      break;
    case 5:
    case 6:  // LDR, STR, LDRB, STRB with an immediate offset
      op = 0x04000000 | (rng.below(32) << 20) | (base << 16) | (d << 12) | rng.below(64);
      break;
    case 7:  // ... with a register offset
      op = 0x06000000 | (rng.below(32) << 20) | (base << 16) | (d << 12) | (rng.below(4) << 7) |
           (rng.below(4) << 5) | 5;
      break;
    case 8:  // STRH, LDRH, LDRSB, LDRSH
      op = (rng.below(2) << 24) | (rng.below(2) << 23) | (rng.below(2) << 22) |
           (rng.below(2) << 21) | (rng.below(2) << 20) | (base << 16) | (d << 12) |
           (rng.below(16) << 8) | 0x90 | ((1 + rng.below(3)) << 5) | rng.below(16);
      if (!(op & (1u << 22))) op = (op & ~0xF0Fu) | 0x0B0 | 5;  // register offset: r5
      break;
    case 9:  // LDM, STM; r15 rarely
      op = 0x08000000 | (rng.below(32) << 20) | ((6 + rng.below(2)) << 16) |
           (rng.below(0x80) << 1) | (rng.chance(3) ? 0x8000 : 0);
      break;
    case 10: {  // B, BL to within 8 words
      const int32_t offset = int32_t(rng.below(17)) - 8;
      op = 0x0A000000 | (rng.below(2) << 24) | (uint32_t(offset) & 0xFFFFFF);
      break;
    }
    case 11:  // MRS, SWP
      op = rng.chance(50) ? 0x010F0000 | (d << 12) : 0x01000090 | (base << 16) | (d << 12) | m;
      break;
    case 12:  // LDR, LDRB from a literal pool
      op = 0x05900000 | (rng.below(2) << 23) | (rng.below(2) << 22) | (15 << 16) | (d << 12) |
           rng.below(64);
      break;
    default:  // MOV r14/r13 kept sane
      op = 0x03A00000 | (d << 12) | rng.below(256);
      break;
  }
  return (cond << 28) | (op & 0x0FFFFFFF);
}

std::vector<uint32_t> randomArmBlock(testing_support::Rng& rng, uint32_t length) {
  std::vector<uint32_t> code;
  for (uint32_t i = 0; i < length; i++) code.push_back(randomArm(rng));
  code.push_back(0xEA000000 | (uint32_t(-int32_t(length) - 2) & 0xFFFFFF));  // b start
  return code;
}

void startArmStream(GBASystem* gba, const Placement& at, const std::vector<uint32_t>& code,
                    uint64_t seed) {
  startStream(gba, at, imageOf(code), 4, seed);
}

TEST(FastLoop, RandomArmStreamsRunAsOnTheReferenceLoop) {
  for (const Placement& at : kPlacements) {
    for (uint64_t seed = 1; seed <= 48; seed++) {
      testing_support::Rng rng(seed);
      const std::vector<uint32_t> code = randomArmBlock(rng, 48 + rng.below(150));
      const std::string difference =
          compareFromStart(rng, [&](GBASystem* gba) { startArmStream(gba, at, code, seed); });
      EXPECT_EQ(difference, "") << at.name << ", seed " << seed;
    }
  }
}

// Code that has run once (and so is decoded) is changed behind the program counter by a store,
// a DMA transfer and a BIOS copy; the second pass runs the new instruction.
const SelfModifying kChangedAfterRunning[] = {
    {"store",
     {0xE3A01000,   // 00 mov r1, #0
      0xE3A05002,   // 04 mov r5, #2
      0xE2811001,   // 08 loop: add r1, r1, #1   (becomes add r1, r1, #0x10)
      0xE59F200C,   // 0C ldr r2, [pc, #12]      (0x20)
      0xE50F2010,   // 10 str r2, [pc, #-16]     (0x08)
      0xE2555001,   // 14 subs r5, r5, #1
      0x1AFFFFFA,   // 18 bne loop
      0xEAFFFFFE,   // 1C b .
      0xE2811010},  // 20 add r1, r1, #0x10
     0x11},
    {"DMA",
     {0xE3A01000,   // 00 mov r1, #0
      0xE3A05002,   // 04 mov r5, #2
      0xE2811001,   // 08 loop: add r1, r1, #1
      0xE59F301C,   // 0C ldr r3, =0x040000D4   (DMA3SAD)
      0xE28F4014,   // 10 adr r4, patch
      0xE24F6014,   // 14 adr r6, loop
      0xE3A07361,   // 18 mov r7, #0x84000001   (one word, now)
      0xE88300D0,   // 1C stmia r3, {r4, r6, r7}
      0xE2555001,   // 20 subs r5, r5, #1
      0x1AFFFFF7,   // 24 bne loop
      0xEAFFFFFE,   // 28 b .
      0xE2811010,   // 2C patch: add r1, r1, #0x10
      0x040000D4},  // 30
     0x11},
    {"CpuSet",
     {0xE3A01000,   // 00 mov r1, #0
      0xE3A05002,   // 04 mov r5, #2
      0xE2811001,   // 08 loop: add r1, r1, #1
      0xE1A08001,   // 0C mov r8, r1
      0xE28F001C,   // 10 adr r0, patch
      0xE24F1014,   // 14 adr r1, loop
      0xE3A02301,   // 18 mov r2, #0x04000000   (words)
      0xE3822001,   // 1C orr r2, r2, #1        (one)
      0xEF0B0000,   // 20 swi 0x0B0000          (CpuSet)
      0xE1A01008,   // 24 mov r1, r8
      0xE2555001,   // 28 subs r5, r5, #1
      0x1AFFFFF5,   // 2C bne loop
      0xEAFFFFFE,   // 30 b .
      0xE2811010},  // 34 patch: add r1, r1, #0x10
     0x11},
};

TEST(FastLoop, DecodedCodeChangedBehindTheProgramCounter) {
  for (const SelfModifying& program : kChangedAfterRunning) {
    Machine fast = testing_support::bootImage(imageOf(program.words), 0x02000000);
    Machine reference = testing_support::bootImage(imageOf(program.words), 0x02000000);
    ASSERT_TRUE(fast && reference) << program.name;
    EXPECT_EQ(compareLoops(fast.get(), reference.get(), 2), "") << program.name;
    EXPECT_EQ(fast->cpuRegs[1], program.r1) << program.name;
  }
}

}  // namespace
