// The built-in BIOS image: the bytes the emulator maps at address 0 are exactly what the
// assembly source gives, and the offsets other code relies on hold what they must.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/bios_image.h"
#include "gba/system.h"

namespace {

uint32_t word(uint32_t offset) { return loadLE32(biosImage + offset); }

// ARM B at `from` lands on `to`.
bool branchesTo(uint32_t from, uint32_t to) {
  const uint32_t op = word(from);
  const int32_t offset = int32_t(op << 8) >> 6;
  return (op & 0xFF000000) == 0xEA000000 && from + 8 + uint32_t(offset) == to;
}

TEST(BiosImage, AssemblySourceGivesTheSameBytes) {
  if (std::system("command -v arm-none-eabi-as >/dev/null 2>&1 && "
                  "command -v arm-none-eabi-objcopy >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "arm-none-eabi binutils not installed";
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bios_image_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string object = (dir / "bios.o").string();
  const std::string binary = (dir / "bios.bin").string();
  const std::string command = "arm-none-eabi-as -mcpu=arm7tdmi -o " + object + " " +
                              RIVELANT_SOURCE_DIR
                              "/gba/bios_image.s && arm-none-eabi-objcopy "
                              "-O binary " +
                              object + " " + binary;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(binary, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  ASSERT_EQ(bytes.size(), BIOS_IMAGE_SIZE);
  for (uint32_t i = 0; i < BIOS_IMAGE_SIZE; i++) {
    ASSERT_EQ(bytes[i], biosImage[i]) << "first difference at offset " << i;
  }
}

TEST(BiosImage, VectorsAndResetCode) {
  EXPECT_TRUE(branchesTo(0x000, 0x020));
  EXPECT_TRUE(branchesTo(0x004, 0x258));
  EXPECT_TRUE(branchesTo(0x008, 0x028));
  EXPECT_TRUE(branchesTo(0x018, 0x240));
  for (uint32_t offset : {0x00Cu, 0x010u, 0x014u, 0x01Cu}) EXPECT_EQ(word(offset), 0u) << offset;
  EXPECT_EQ(word(0x020), 0xE3A00302u);  // mov r0, #0x08000000
  EXPECT_EQ(word(0x024), 0xE12FFF10u);  // bx r0
}

TEST(BiosImage, RoutineTableAndEntries) {
  const uint32_t table[10] = {0x09C, 0x09C, 0x09C, 0x09C, 0x1F8, 0x1F0, 0x0AC, 0x0A0, 0x0FC, 0x168};
  for (int i = 0; i < 10; i++) EXPECT_EQ(word(0x074 + 4 * i), table[i]) << "slot " << i;
  EXPECT_EQ(word(0x09C), 0xE12FFF1Eu);  // bx lr
  EXPECT_EQ(word(0x028), 0xE92D5800u);  // stmfd sp!, {r11, r12, lr}
  EXPECT_EQ(word(0x02C), 0xE55EC002u);  // ldrb r12, [lr, #-2]: the number
  EXPECT_EQ(word(0x070), 0xE1B0F00Eu);  // movs pc, lr
  EXPECT_EQ(word(0x1F0), 0xE3A00001u);  // VBlankIntrWait: mov r0, #1
  EXPECT_EQ(word(0x1F4), 0xE3A01001u);  //                 mov r1, #1
  EXPECT_EQ(word(0x254), 0xE25EF004u);  // IRQ return: subs pc, lr, #4
  EXPECT_EQ(word(0x2A0), 0xE25EF004u);  // undefined return
}

TEST(BiosImage, LiteralWords) {
  EXPECT_EQ(word(0x2A4), 0x03007FF0u);
  EXPECT_EQ(word(0x2A8), 0x09FE2000u);
  EXPECT_EQ(word(0x2AC), 0x09FFC000u);
  EXPECT_EQ(word(0x2B0), 0x03007FE0u);
}

}  // namespace
