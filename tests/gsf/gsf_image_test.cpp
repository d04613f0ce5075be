// GSF programs merged into one image.
#include "gsf/gsf_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/little_endian.h"

namespace {

// Checks how GSF programs are laid over one another in a growing image, and which ones are
// refused. Test programs are built as a 12-byte little-endian header (entry, load address, data
// size) followed by the data. The size field is given separately from the data, so a test can make
// the two disagree. Programs go into the same image in call order: later bytes overwrite earlier
// ones, while the entry stays that of the first program.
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
    // The mini's bytes 1 to 4 cover offsets 0x100 to 0x103: 0x100 - 0xFF = 1.
    const uint8_t expected = (i >= 0x100 && i < 0x104) ? uint8_t(i - 0xFF) : library[i];
    if (image.bytes[i] != expected) {
      ADD_FAILURE() << "byte " << i;
      // One report is enough; a misplaced copy could otherwise log up to a million failures.
      break;
    }
  }
  // The buffer extends past capacity, and these extra bytes must be readable and zero.
  for (int i = 0; i < 10; i++) EXPECT_EQ(image.bytes[0x100000 + i], 0) << "spare byte " << i;
}

// Capacity is the end of the furthest program rounded up to a power of two: 3 gives 4, 8 stays 8,
// and 0x10 + 1 = 17 gives 32. Gaps between programs read as zero.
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
  // 0x09000000 keeps offset 0x1000000; the end, 0x1000002, rounds up to 0x2000000.
  EXPECT_EQ(image.capacity, 0x2000000u);
  EXPECT_EQ(image.bytes[0x1000000], 0xAA);
  EXPECT_EQ(image.bytes[0x1000001], 0xBB);
  gsf_rom_image wram;
  ASSERT_EQ(add(wram, program(0x02000000, 0x02000010, 1, {0xCC})), 0);
  EXPECT_EQ(wram.bytes[0x10], 0xCC);
}

// The size field must not exceed the bytes after the header. For 0xFFFFFFFF, adding the 12 header
// bytes in 32 bits would wrap to 11 and seem to fit, so the comparison must not overflow.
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

// Surplus data is ignored, not refused: the end is 100, so capacity is 128 and byte 100 stays
// zero.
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
  // Claims 5 data bytes but carries 1, so it is refused and its entry 0x02000000 must leave no
  // trace.
  EXPECT_EQ(add(image, program(0x02000000, 0, 5, {1})), -1);
  EXPECT_EQ(image.entry, 0x08000000u);
  image.clear();
  EXPECT_FALSE(image.has_entry);
  EXPECT_EQ(image.bytes, nullptr);
}

}  // namespace
