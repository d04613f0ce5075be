// BIOS services called by real ARM and THUMB programs: the self-checking service program and
// the interrupt waits driven by a VBlank handler.
#include "console/console.h"
#include "cpu/cpu.h"
#include "tests/bios/bios_fixture.h"

namespace bios_test {
namespace {

using namespace testing_support;

constexpr uint32_t UNPACK_TABLE = 0x02000000;
constexpr uint32_t UNPACK_RECORD = 0x02000F00;
constexpr int CYCLES_PER_FRAME = 280896;

// The nine compressed blocks the service program unpacks, with the output each must give.
void placeUnpackTable(GBASystem* gba) {
  const Bytes data = sampleData();
  std::vector<uint32_t> units;
  for (int i = 0; i < 48; i++) units.push_back(uint32_t(i * 7 % 4));
  const Bytes packedUnits = bitPack(units, 2);
  Bytes unitBytes(units.begin(), units.end());

  auto words = [](Bytes b) {
    while (b.size() % 4) b.push_back(b[0]);
    return b;
  };
  auto even = [](Bytes b) {
    b.resize(b.size() & ~size_t(1));
    return b;
  };
  struct Entry {
    Bytes block, expected;
    uint32_t destination;
  };
  const Entry entries[9] = {
      {packedUnits, unitBytes, 0x02020000},
      {lz77Compress(data), data, 0x02020400},
      {lz77Compress(data, true), even(data), 0x06000000},
      {huffmanCompress(data, 8), words(data), 0x02020800},
      {runLengthCompress(data), data, 0x02020C00},
      {runLengthCompress(data), even(data), 0x06000400},
      {diff8Filter(data), data, 0x02021000},
      {diff8Filter(data), even(data), 0x06000800},
      {diff16Filter(data), even(data), 0x02021400},
  };
  uint32_t blocks = 0x02001000;
  uint32_t expected = 0x02010000;
  for (int k = 0; k < 9; k++) {
    ASSERT_FALSE(entries[k].block.empty());
    writeBytes(gba, blocks, entries[k].block);
    writeBytes(gba, expected, entries[k].expected);
    write32(gba, UNPACK_TABLE + 16 * k, blocks);
    write32(gba, UNPACK_TABLE + 16 * k + 4, entries[k].destination);
    write32(gba, UNPACK_TABLE + 16 * k + 8, expected);
    write32(gba, UNPACK_TABLE + 16 * k + 12, uint32_t(entries[k].expected.size()));
    blocks += (uint32_t(entries[k].block.size()) + 3) & ~3u;
    expected += (uint32_t(entries[k].expected.size()) + 3) & ~3u;
  }
  write16(gba, UNPACK_RECORD, uint16_t(packedUnits.size()));
  write8(gba, UNPACK_RECORD + 2, 2);
  write8(gba, UNPACK_RECORD + 3, 8);
  write32(gba, UNPACK_RECORD + 4, 0);
}

TEST(BiosPrograms, EveryServiceFromArmAndThumb) {
  if (!programsAvailable()) GTEST_SKIP() << "test programs not built";
  Machine gba = bootProgram("bios_services");
  ASSERT_TRUE(gba);
  placeUnpackTable(gba.get());
  EXPECT_EQ(runUntilResult(gba.get()), RESULT_PASS);
}

TEST(BiosPrograms, IntrWaitReturnsOncePerFrame) {
  if (!programsAvailable()) GTEST_SKIP() << "test programs not built";
  Machine gba = bootProgram("bios_intrwait");
  ASSERT_TRUE(gba);
  ASSERT_EQ(runUntilResult(gba.get(), 400), RESULT_PASS);
  const uint32_t framesAtPass = read32(gba.get(), 0x03000010);
  EXPECT_EQ(framesAtPass, 16u);
  // Sixty more frames of emulated time: sixty more returns, give or take the one in progress.
  const int slices = 60 * CYCLES_PER_FRAME / CYCLES_PER_SLICE;
  runSlices(gba.get(), slices);
  const int64_t frames = int64_t(read32(gba.get(), 0x03000010)) - framesAtPass;
  const int64_t elapsed = int64_t(slices) * CYCLES_PER_SLICE / CYCLES_PER_FRAME;
  EXPECT_LE(std::abs(frames - elapsed), 1) << frames << " returns in " << elapsed << " frames";
  EXPECT_EQ(read32(gba.get(), RESULT_ADDR), RESULT_PASS);
}

// Div by zero: the emulated program stalls in the image's doubling loop for dividends of
// magnitude 2 or more, while every slice still returns to the host; smaller ones come back.
TEST(BiosPrograms, DivideByZero) {
  struct Case {
    int32_t dividend;
    bool stalls;
  };
  for (const Case& c : {Case{5, true}, Case{-2, true}, Case{1, false}, Case{0, false}}) {
    std::vector<uint8_t> program(8);
    storeLE32(program.data(), 0xEF060000);  // swi 0x060000
    storeLE32(program.data() + 4, ARM_LOOP);
    Machine gba = testing_support::bootImage(program);
    gba->cpuRegs[0] = uint32_t(c.dividend);
    gba->cpuRegs[1] = 0;
    runSlices(gba.get(), 3);
    if (c.stalls) {
      EXPECT_GE(gba->nextPc, 0xC0u) << c.dividend;
      EXPECT_LE(gba->nextPc, 0xCCu) << c.dividend;
    } else {
      EXPECT_EQ(gba->nextPc & ~4u, 0x08000000u) << c.dividend;
      EXPECT_EQ(gba->cpuMode, 0x1F);
    }
  }
}

// The square root and arctangent slots of the image are never reached by a software interrupt
// (host code serves those numbers) but hold working routines: called directly, they agree
// with the host-code services.
TEST(BiosPrograms, ImageSlotsAgreeWithHostServices) {
  struct Slot {
    uint32_t load;  // mov r12, #entry
    uint32_t number;
  };
  const Slot slots[] = {{0xE3A0C0FC, 0x08}, {0xE3A0CF5A, 0x09}};
  const uint32_t inputs[] = {0,          1,      15,         16,     1000000,    0x80000000,
                             0xFFFFFFFF, 0x4000, 0xFFFFC000, 0x2000, 0xFFFFE000, 0x1234};
  for (const Slot& slot : slots) {
    // mov r12, #entry; mov lr, pc; bx r12; b .
    std::vector<uint8_t> program(16);
    storeLE32(program.data(), slot.load);
    storeLE32(program.data() + 4, 0xE1A0E00F);
    storeLE32(program.data() + 8, 0xE12FFF1C);
    storeLE32(program.data() + 12, ARM_LOOP);
    Machine gba = testing_support::bootImage(program);
    for (uint32_t input : inputs) {
      gba->armState = 1;
      gba->cpuRegs[REG_PC] = 0x08000000;
      refillPipeline(gba.get());
      gba->cpuRegs[0] = input;
      runSlices(gba.get(), 1);
      ASSERT_EQ(gba->nextPc & ~4u, 0x08000008u) << "did not return";
      const uint32_t fromImage = gba->cpuRegs[0];
      gba->cpuRegs[0] = input;
      callService(gba.get(), slot.number);
      EXPECT_EQ(fromImage, gba->cpuRegs[0]) << std::hex << slot.number << " " << input;
    }
  }
}

// An undefined instruction enters the image's handler, which hands over to a debugging
// cartridge (header byte 0x9C = 0xA5) with r14 = 0x290 and then returns to the instruction.
TEST(BiosPrograms, UndefinedInstructionHandler) {
  for (bool debugger : {true, false}) {
    std::vector<uint8_t> cartridge(0x1FE2000 + 0x20);
    storeLE32(cartridge.data(), 0xE7F000F0);  // permanently undefined
    // Reached only if a return skips the instruction: marks [0x03000010].
    storeLE32(cartridge.data() + 4, 0xE3A00403);   // mov r0, #0x03000000
    storeLE32(cartridge.data() + 8, 0xE5800010);   // str r0, [r0, #0x10]
    storeLE32(cartridge.data() + 12, ARM_LOOP);
    cartridge[0x9C] = debugger ? 0xA5 : 0x00;
    cartridge[0xB4] = 0x80;  // the debugger at 0x09FE2000
    // mov r0, #0x03000000; count entries at [r0], r14 at [r0, #4], SPSR at [r0, #8]; bx lr
    const uint32_t handler[] = {0xE3A00403, 0xE5901000, 0xE2811001, 0xE5801000,
                                0xE580E004, 0xE14F2000, 0xE5802008, 0xE12FFF1E};
    for (int i = 0; i < 8; i++) storeLE32(cartridge.data() + 0x1FE2000 + 4 * i, handler[i]);
    Machine gba = testing_support::bootImage(cartridge);
    // In small steps: without a debugger the machine must keep going from the instruction
    // to the handler and back, not stop anywhere.
    bool sawHandler = false, sawInstruction = false;
    for (int step = 0; step < 4000; step++) {
      runCycles(gba.get(), 4);
      sawHandler |= gba->nextPc >= 0x258 && gba->nextPc < 0x2A4;
      sawInstruction |= (gba->nextPc & ~4u) == 0x08000000;
    }
    runSlices(gba.get(), 1);
    EXPECT_EQ(read32(gba.get(), 0x03000010), 0u) << "returned past the instruction";
    if (debugger) {
      // The return goes back to the undefined instruction, so the handler runs again and again.
      EXPECT_GT(read32(gba.get(), 0x03000000), 1u);
      EXPECT_EQ(read32(gba.get(), 0x03000004), 0x290u);
      EXPECT_EQ(read32(gba.get(), 0x03000008) & 0x1F, 0x1Fu);
    } else {
      EXPECT_EQ(read32(gba.get(), 0x03000000), 0u);
      EXPECT_TRUE(sawHandler);
      EXPECT_TRUE(sawInstruction);
    }
  }
}

}  // namespace
}  // namespace bios_test
