// A merged image placed into a new machine: where it goes, what the rest of the memories hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "console/console.h"
#include "gba/bus.h"
#include "gba/system.h"
#include "gsf/gsf_image.h"
#include "tests/support/psf_builder.h"

namespace {

struct SystemDeleter {
  void operator()(GBASystem* gba) const { deleteSystem(gba); }
};
using System = std::unique_ptr<GBASystem, SystemDeleter>;

System placed(const std::vector<uint8_t>& image, bool workRam) {
  System gba(newSystem());
  gba->entryInWorkRam = workRam ? 1 : 0;
  EXPECT_EQ(placeImage(gba.get(), image.data(), uint32_t(image.size())),
            std::min<uint32_t>(uint32_t(image.size()), workRam ? WORK_RAM_SIZE : ROM_SIZE));
  return gba;
}

TEST(PlaceImage, CartridgeImageAndFillPattern) {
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

TEST(PlaceImage, EveryMachineHasACartridgeOfItsOwn) {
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

TEST(PlaceImage, MultibootImageGoesToWorkRam) {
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

TEST(PlaceImage, ImagesAreCutToTheirMemory) {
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

TEST(PlaceImage, PlacingAgainReplacesTheMemories) {
  std::vector<uint8_t> first(0x10, 0x01);
  System gba = placed(first, false);
  gba->internalRam[5] = 9;
  std::vector<uint8_t> second(0x20, 0x02);
  ASSERT_EQ(placeImage(gba.get(), second.data(), 0x20), 0x20u);
  EXPECT_EQ(gba->internalRam[5], 0);
  EXPECT_EQ(gba->rom[0x1F], 0x02);
  EXPECT_EQ(gba->romLoadedSize, 0x20u);
}

TEST(PlaceImage, OneImageBootsMachineAfterMachine) {
  // A restart places the kept image again; it is never rebuilt.
  gsf_rom_image image;
  const std::vector<uint8_t> one =
      testing_support::gsfProgram(0x08000000, 0x08000000, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(gsf_rom_image_add(&image, one.data(), one.size(), nullptr, 0), 0);
  for (int round = 0; round < 3; round++) {
    System gba(newSystem());
    gba->entryInWorkRam = (image.entry - 0x02000000u) < 0x01000000u;
    ASSERT_EQ(placeImage(gba.get(), image.bytes, image.capacity), 8u);
    prepareSystem(gba.get());
    resetSystem(gba.get());
    EXPECT_EQ(gba->pipeline[0], 0x04030201u);
    EXPECT_EQ(read32(gba.get(), 0x08000004), 0x08070605u);
  }
}

}  // namespace
