// GSF programs merged into one image, and the image placed into a new machine.
#include "gsf/gsf_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "gba/bus.h"
#include "gba/system.h"

namespace {

std::vector<uint8_t> program(uint32_t entry, uint32_t load, uint32_t dataSize,
                             const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes(12 + data.size());
  storeLE32(bytes.data(), entry);
  storeLE32(bytes.data() + 4, load);
  storeLE32(bytes.data() + 8, dataSize);
  for (size_t i = 0; i < data.size(); i++) bytes[12 + i] = data[i];
  return bytes;
}

int add(gsf_rom_image& image, const std::vector<uint8_t>& bytes) {
  return gsf_rom_image_add(&image, bytes.data(), bytes.size(), nullptr, 0);
}

struct SystemDeleter {
  void operator()(GBASystem* gba) const { deleteSystem(gba); }
};
using System = std::unique_ptr<GBASystem, SystemDeleter>;

TEST(GsfImage, MiniOverItsLibrary) {
  gsf_rom_image image;
  std::vector<uint8_t> library(0x100000);
  for (size_t i = 0; i < library.size(); i++) library[i] = uint8_t(i * 7);
  ASSERT_EQ(add(image, program(0x08000000, 0x08000000, 0x100000, library)), 0);
  ASSERT_EQ(add(image, program(0x08000100, 0x08000100, 4, {1, 2, 3, 4})), 0);
  EXPECT_TRUE(image.has_entry);
  EXPECT_EQ(image.entry, 0x08000000u);  // the first program delivered sets it
  EXPECT_EQ(image.capacity, 0x100000u);
  for (size_t i = 0; i < library.size(); i++) {
    const uint8_t expected = (i >= 0x100 && i < 0x104) ? uint8_t(i - 0xFF) : library[i];
    if (image.bytes[i] != expected) {
      ADD_FAILURE() << "byte " << i;
      break;
    }
  }
  for (int i = 0; i < 10; i++) EXPECT_EQ(image.bytes[0x100000 + i], 0) << "spare byte " << i;
}

TEST(GsfImage, CapacityGrowsInPowersOfTwoAndKeepsContent) {
  gsf_rom_image image;
  ASSERT_EQ(add(image, program(0x08000000, 0x08000000, 3, {9, 8, 7})), 0);
  EXPECT_EQ(image.capacity, 4u);
  ASSERT_EQ(add(image, program(0, 0x08000004, 4, {1, 1, 1, 1})), 0);
  EXPECT_EQ(image.capacity, 8u);  // an end that is a power of two stays
  ASSERT_EQ(add(image, program(0, 0x08000010, 1, {5})), 0);
  EXPECT_EQ(image.capacity, 32u);
  const uint8_t expected[32] = {9, 8, 7, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  for (int i = 0; i < 32 + 10; i++) EXPECT_EQ(image.bytes[i], i < 32 ? expected[i] : 0) << i;
  ASSERT_EQ(add(image, program(0, 0x08000000, 2, {6, 6})), 0);  // inside: no growth
  EXPECT_EQ(image.capacity, 32u);
  EXPECT_EQ(image.bytes[1], 6);
}

TEST(GsfImage, LoadAddressKeepsOnlyItsLow25Bits) {
  gsf_rom_image image;
  ASSERT_EQ(add(image, program(0x08000000, 0x09000000, 2, {0xAA, 0xBB})), 0);
  EXPECT_EQ(image.capacity, 0x2000000u);
  EXPECT_EQ(image.bytes[0x1000000], 0xAA);
  EXPECT_EQ(image.bytes[0x1000001], 0xBB);
  gsf_rom_image wram;
  ASSERT_EQ(add(wram, program(0x02000000, 0x02000010, 1, {0xCC})), 0);
  EXPECT_EQ(wram.bytes[0x10], 0xCC);
}

TEST(GsfImage, Refusals) {
  const std::vector<uint8_t> data(100, 0x33);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int result;
  } cases[] = {
      {"empty", {}, -1},
      {"short header", std::vector<uint8_t>(11, 0), -1},
      {"header only", program(0x08000000, 0x08000000, 0, {}), 0},
      {"data size beyond the data", program(0x08000000, 0x08000000, 200, data), -1},
      {"data size one beyond", program(0x08000000, 0x08000000, 101, data), -1},
      {"data size exactly the data", program(0x08000000, 0x08000000, 100, data), 0},
      {"huge data size", program(0x08000000, 0x08000000, 0xFFFFFFFF, data), -1},
  };
  for (const auto& c : cases) {
    gsf_rom_image image;
    EXPECT_EQ(gsf_rom_image_add(&image, c.bytes.data(), c.bytes.size(), nullptr, 0), c.result)
        << c.what;
  }
}

TEST(GsfImage, ShorterDataSizeCopiesOnlyThatMuch) {
  gsf_rom_image image;
  ASSERT_EQ(add(image, program(0x08000000, 0x08000000, 100, std::vector<uint8_t>(200, 0x44))), 0);
  EXPECT_EQ(image.capacity, 128u);
  EXPECT_EQ(image.bytes[99], 0x44);
  EXPECT_EQ(image.bytes[100], 0);
}

TEST(GsfImage, RefusedProgramKeepsEarlierEntry) {
  gsf_rom_image image;
  ASSERT_EQ(add(image, program(0x08000000, 0x08000000, 1, {1})), 0);
  EXPECT_EQ(add(image, program(0x02000000, 0, 5, {1})), -1);
  EXPECT_EQ(image.entry, 0x08000000u);
  image.clear();
  EXPECT_FALSE(image.has_entry);
  EXPECT_EQ(image.bytes, nullptr);
}

System placed(const std::vector<uint8_t>& image, bool workRam) {
  System gba(newSystem());
  gba->entryInWorkRam = workRam ? 1 : 0;
  EXPECT_EQ(gsf_place_image(gba.get(), image.data(), uint32_t(image.size())),
            std::min<uint32_t>(uint32_t(image.size()), workRam ? WORK_RAM_SIZE : ROM_SIZE));
  return gba;
}

TEST(GsfPlace, CartridgeImageAndFillPattern) {
  std::vector<uint8_t> image(0x101, 0xEE);  // odd length: the fill starts at 0x102
  System gba = placed(image, false);
  EXPECT_EQ(gba->romLoadedSize, 0x101u);
  EXPECT_EQ(gba->rom[0x100], 0xEE);
  EXPECT_EQ(gba->rom[0x101], 0x00);
  EXPECT_EQ(loadLE16(gba->rom + 0x102), 0x0081);
  EXPECT_EQ(loadLE16(gba->rom + 0x20000), 0x0000);  // the index is cut to 16 bits
  EXPECT_EQ(loadLE16(gba->rom + 0x1FFFE), 0xFFFF);
  EXPECT_EQ(loadLE16(gba->rom + 0x1FFFFFE), 0xFFFF);
  for (uint32_t i = 0; i < WORK_RAM_SIZE; i += 0x1000) EXPECT_EQ(gba->workRam[i], 0);
  // Every other memory exists and is clear.
  const struct {
    uint8_t* block;
    uint32_t size;
  } blocks[] = {{gba->bios, BIOS_SIZE},
                {gba->internalRam, INTERNAL_RAM_SIZE},
                {gba->paletteRam, PALETTE_RAM_SIZE},
                {gba->videoRam, VIDEO_RAM_SIZE},
                {gba->oamRam, OAM_RAM_SIZE},
                {gba->ioRegs, IO_REGS_SIZE}};
  for (const auto& b : blocks) {
    ASSERT_NE(b.block, nullptr);
    EXPECT_EQ(b.block[0], 0);
    EXPECT_EQ(b.block[b.size - 1], 0);
  }
}

TEST(GsfPlace, EveryMachineHasACartridgeOfItsOwn) {
  // The fill pattern beyond the programs may be shared between machines, but a write into one
  // machine's cartridge area (the BIOS return patch, a test's code) stays its own.
  std::vector<uint8_t> image(0x40, 0x11);
  System first = placed(image, false);
  System second = placed(image, false);
  const uint32_t offsets[] = {0x40, 0x20000, 0x1FE209C, ROM_SIZE - 2};
  for (uint32_t offset : offsets) storeLE16(first->rom + offset, 0xBEEF);
  for (uint32_t offset : offsets) {
    EXPECT_EQ(loadLE16(first->rom + offset), 0xBEEF) << std::hex << offset;
    EXPECT_EQ(loadLE16(second->rom + offset), uint16_t(offset >> 1)) << std::hex << offset;
  }
  System third = placed(image, false);
  for (uint32_t offset : offsets)
    EXPECT_EQ(loadLE16(third->rom + offset), uint16_t(offset >> 1)) << std::hex << offset;
}

TEST(GsfPlace, MultibootImageGoesToWorkRam) {
  std::vector<uint8_t> image(0x1001);
  for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i + 1);
  System gba = placed(image, true);
  EXPECT_EQ(gba->romLoadedSize, 0x1001u);
  EXPECT_EQ(gba->workRam[0], 1);
  EXPECT_EQ(gba->workRam[0xFFF], 0);  // uint8_t(0x1000)
  EXPECT_EQ(gba->workRam[0x1000], 1);
  EXPECT_EQ(gba->workRam[0x1001], 0);
  // The ROM holds the fill pattern from the length rounded up to even.
  EXPECT_EQ(loadLE16(gba->rom + 0x1002), 0x0801);
  EXPECT_EQ(loadLE16(gba->rom + 0x1000), 0x0000);
  EXPECT_EQ(loadLE16(gba->rom + 0x1FFFFFE), 0xFFFF);
}

TEST(GsfPlace, ImagesAreCutToTheirMemory) {
  std::vector<uint8_t> image(WORK_RAM_SIZE + 0x100, 0x77);
  System gba = placed(image, true);
  EXPECT_EQ(gba->romLoadedSize, WORK_RAM_SIZE);
  EXPECT_EQ(gba->workRam[WORK_RAM_SIZE - 1], 0x77);
  EXPECT_EQ(loadLE16(gba->rom + WORK_RAM_SIZE), uint16_t(WORK_RAM_SIZE / 2));

  std::vector<uint8_t> big(ROM_SIZE + 0x10, 0x66);
  System cart = placed(big, false);
  EXPECT_EQ(cart->romLoadedSize, ROM_SIZE);
  EXPECT_EQ(cart->rom[ROM_SIZE - 1], 0x66);
}

TEST(GsfPlace, PlacingAgainReplacesTheMemories) {
  std::vector<uint8_t> first(0x10, 0x01);
  System gba = placed(first, false);
  gba->internalRam[5] = 9;
  std::vector<uint8_t> second(0x20, 0x02);
  ASSERT_EQ(gsf_place_image(gba.get(), second.data(), 0x20), 0x20u);
  EXPECT_EQ(gba->internalRam[5], 0);
  EXPECT_EQ(gba->rom[0x1F], 0x02);
  EXPECT_EQ(gba->romLoadedSize, 0x20u);
}

TEST(GsfPlace, OneImageBootsMachineAfterMachine) {
  // A restart places the kept image again; it is never rebuilt.
  gsf_rom_image image;
  ASSERT_EQ(add(image, program(0x08000000, 0x08000000, 8, {1, 2, 3, 4, 5, 6, 7, 8})), 0);
  for (int round = 0; round < 3; round++) {
    System gba(newSystem());
    gba->entryInWorkRam = (image.entry - 0x02000000u) < 0x01000000u;
    ASSERT_EQ(gsf_place_image(gba.get(), image.bytes, image.capacity), 8u);
    prepareSystem(gba.get());
    resetSystem(gba.get());
    EXPECT_EQ(gba->pipeline[0], 0x04030201u);
    EXPECT_EQ(read32(gba.get(), 0x08000004), 0x08070605u);
  }
}

}  // namespace
