// The fast instruction loops against the reference loops, which move the pipeline opcode by
// opcode: every test program runs on two machines, one per loop, and the machines must agree
// on every piece of state after every slice.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "gba/bus.h"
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

}  // namespace
