// The decompression services on data made by our own encoders, the format's edge cases, and
// inputs that must not hang the host or write outside emulated memory.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "tests/bios/bios_fixture.h"

namespace bios_test {
namespace {

using namespace testing_support;

constexpr uint32_t SRC = 0x02000000;
constexpr uint32_t WRAM_DST = 0x02020000;
constexpr uint32_t VRAM_DST = 0x06000000;

struct RoundTrip {
  const char* name;
  uint32_t number;
  std::function<Bytes(const Bytes&)> encode;
  uint32_t destination;
  // Bytes written for an input of n bytes (halfword and word writers drop or pad the tail).
  std::function<size_t(size_t)> written;
};

size_t same(size_t n) { return n; }
size_t even(size_t n) { return n & ~size_t(1); }
size_t words(size_t n) { return (n + 3) & ~size_t(3); }

class DecompressRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(DecompressRoundTrip, RestoresTheData) {
  const RoundTrip& c = GetParam();
  Machine gba = bootLooping();
  const Bytes data = sampleData();
  const Bytes packed = c.encode(data);
  ASSERT_FALSE(packed.empty());
  writeBytes(gba.get(), SRC, packed);
  poison(gba.get(), c.destination, data.size() + 16);
  setRegs(gba.get(), SRC, c.destination);
  callService(gba.get(), c.number);

  const size_t n = c.written(data.size());
  Bytes expected = data;
  while (expected.size() < n) expected.push_back(data[0]);  // Huffman pads with the first byte
  expected.resize(n);
  EXPECT_EQ(readBytes(gba.get(), c.destination, n), expected);
  EXPECT_EQ(read8(gba.get(), c.destination + uint32_t(n)), 0xEE) << "wrote past the output";
  // The services change no registers.
  EXPECT_EQ(gba->cpuRegs[0], SRC);
  EXPECT_EQ(gba->cpuRegs[1], c.destination);
}

INSTANTIATE_TEST_SUITE_P(
    Bios, DecompressRoundTrip,
    ::testing::Values(
        RoundTrip{"Lz77Wram", 0x11, [](const Bytes& d) { return lz77Compress(d); }, WRAM_DST, same},
        RoundTrip{"Lz77Vram", 0x12, [](const Bytes& d) { return lz77Compress(d, true); }, VRAM_DST,
                  even},
        RoundTrip{"Huffman8", 0x13, [](const Bytes& d) { return huffmanCompress(d, 8); }, WRAM_DST,
                  words},
        RoundTrip{"Huffman4", 0x13, [](const Bytes& d) { return huffmanCompress(d, 4); }, WRAM_DST,
                  words},
        RoundTrip{"RlWram", 0x14, runLengthCompress, WRAM_DST, same},
        RoundTrip{"RlVram", 0x15, runLengthCompress, VRAM_DST, even},
        RoundTrip{"Diff8Wram", 0x16, diff8Filter, WRAM_DST, same},
        RoundTrip{"Diff8Vram", 0x17, diff8Filter, VRAM_DST, even},
        RoundTrip{"Diff16", 0x18, diff16Filter, WRAM_DST, even}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// Small hand-made streams: the source bytes, the service and the exact output expected, with
// the byte after it untouched.
struct Handmade {
  const char* name;
  uint32_t number;
  Bytes source;
  uint32_t destination;
  Bytes output;
};

class DecompressHandmade : public ::testing::TestWithParam<Handmade> {};

TEST_P(DecompressHandmade, WritesExactly) {
  const Handmade& c = GetParam();
  Machine gba = bootLooping();
  writeBytes(gba.get(), SRC, c.source);
  poison(gba.get(), c.destination, 32);
  setRegs(gba.get(), SRC, c.destination);
  callService(gba.get(), c.number);
  EXPECT_EQ(readBytes(gba.get(), c.destination, c.output.size()), c.output);
  EXPECT_EQ(read8(gba.get(), c.destination + uint32_t(c.output.size())), 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    Bios, DecompressHandmade,
    ::testing::Values(
        // Length 5, one flag byte of literals: five bytes and a stop.
        Handmade{"Lz77Literals",
                 0x11,
                 {0x10, 0x05, 0, 0, 0x00, 0x41, 0x42, 0x43, 0x44, 0x45},
                 WRAM_DST,
                 {0x41, 0x42, 0x43, 0x44, 0x45}},
        // A literal, then distance 1 count 3: the overlapping copy repeats the byte.
        Handmade{"Lz77OverlappingCopy",
                 0x11,
                 {0x10, 0x04, 0, 0, 0x40, 0x41, 0x00, 0x00},
                 WRAM_DST,
                 {0x41, 0x41, 0x41, 0x41}},
        // Five literals into video RAM: the fifth byte never leaves the collector.
        Handmade{"Lz77VramDropsOddByte",
                 0x12,
                 {0x10, 0x05, 0, 0, 0x00, 0x41, 0x42, 0x43, 0x44, 0x45},
                 VRAM_DST,
                 {0x41, 0x42, 0x43, 0x44}},
        Handmade{"RlRun",
                 0x14,
                 {0x30, 0x05, 0, 0, 0x82, 0x41},
                 WRAM_DST,
                 {0x41, 0x41, 0x41, 0x41, 0x41}},
        Handmade{"RlLiterals", 0x14, {0x30, 0x02, 0, 0, 0x01, 0x41, 0x42}, WRAM_DST, {0x41, 0x42}},
        Handmade{"Diff8", 0x16, {0x81, 0x03, 0, 0, 10, 1, 1}, WRAM_DST, {10, 11, 12}},
        // Length 0 still writes the first byte.
        Handmade{"Diff8LengthZero", 0x16, {0x81, 0x00, 0, 0, 7, 1}, WRAM_DST, {7}},
        Handmade{"Diff16Length6",
                 0x18,
                 {0x82, 0x06, 0, 0, 1, 0, 1, 0, 0xFF, 0xFF},
                 WRAM_DST,
                 {1, 0, 2, 0, 1, 0}},
        Handmade{"Diff16Length3", 0x18, {0x82, 0x03, 0, 0, 1, 0, 1, 0}, WRAM_DST, {1, 0}}),
    [](const ::testing::TestParamInfo<Handmade>& info) { return std::string(info.param.name); });

TEST(Decompress, HuffmanWritesOnlyWholeWords) {
  Machine gba = bootLooping();
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  writeBytes(gba.get(), SRC, huffmanCompress(data, 8));
  poison(gba.get(), WRAM_DST, 16);
  setRegs(gba.get(), SRC, WRAM_DST);
  // Claim 7 bytes: two words come out, the second holding the eighth symbol too.
  write8(gba.get(), SRC + 1, 7);
  callService(gba.get(), 0x13);
  EXPECT_EQ(readBytes(gba.get(), WRAM_DST, 9), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xEE}));
  // Claim 3 bytes: one word, and nothing before four symbols are decoded.
  poison(gba.get(), WRAM_DST, 16);
  write8(gba.get(), SRC + 1, 3);
  callService(gba.get(), 0x13);
  EXPECT_EQ(readBytes(gba.get(), WRAM_DST, 5), (Bytes{1, 2, 3, 4, 0xEE}));
}

TEST(Decompress, BitUnPack) {
  struct Case {
    Bytes source;
    int srcWidth, dstWidth;
    uint32_t offset;
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      // 1 -> 4 bits: nibbles 1, 0, 1, 0, 0, 0, 0, 0.
      {{0x05}, 1, 4, 0, {0x00000101}},
      // An offset is added to non-zero units only...
      {{0x05}, 1, 4, 2, {0x00000303}},
      // ...and to zero units too with bit 31.
      {{0x05}, 1, 4, 0x80000002, {0x22222323}},
      // 4 -> 8 bits: two source bytes fill one word.
      {{0x21, 0x43}, 4, 8, 0, {0x04030201}},
      // 2 -> 16 bits.
      {{0xE4}, 2, 16, 0, {0x00010000, 0x00030002}},
      // 8 -> 32 bits.
      {{0x7F, 0x80}, 8, 32, 0, {0x7F, 0x80}},
  };
  for (const Case& c : cases) {
    Machine gba = bootLooping();
    const uint32_t record = 0x02001000;
    write16(gba.get(), record, uint16_t(c.source.size()));
    write8(gba.get(), record + 2, uint8_t(c.srcWidth));
    write8(gba.get(), record + 3, uint8_t(c.dstWidth));
    write32(gba.get(), record + 4, c.offset);
    writeBytes(gba.get(), SRC, c.source);
    poison(gba.get(), WRAM_DST, 32);
    setRegs(gba.get(), SRC, WRAM_DST, record);
    callService(gba.get(), 0x10);
    for (size_t i = 0; i < c.words.size(); i++) {
      EXPECT_EQ(read32(gba.get(), WRAM_DST + 4 * uint32_t(i)), c.words[i])
          << c.srcWidth << "->" << c.dstWidth << " word " << i;
    }
    EXPECT_EQ(read32(gba.get(), WRAM_DST + 4 * uint32_t(c.words.size())), 0xEEEEEEEEu);
  }
  {
    // Regression (fuzz): a record at an odd address. The bus reads the length there as the
    // rotated word view (0x02000001 here); only its halfword counts, so one byte is unpacked
    // instead of 32 MB.
    Machine gba = bootLooping();
    const uint32_t record = 0x02001001;
    write16(gba.get(), 0x02001000, 0x0102);  // read at 0x02001001: 0x02000001, length 1
    write16(gba.get(), 0x02001002, 0x0800);  // source width 8 at 0x02001003
    write32(gba.get(), 0x02001004, 8);       // destination width 8
    write32(gba.get(), 0x02001008, 0);
    writeBytes(gba.get(), SRC, {0x5A, 0x5A, 0x5A, 0x5A});
    poison(gba.get(), WRAM_DST, 64);
    setRegs(gba.get(), SRC, WRAM_DST, record);
    callService(gba.get(), 0x10);
    EXPECT_EQ(read32(gba.get(), WRAM_DST + 4), 0xEEEEEEEEu);
    // The estimate counts that one byte too: 32 + a work RAM halfword (2 waits).
    EXPECT_EQ(gba->biosCallCycles, 32 + 2);
  }
  // Our packer agrees with the service.
  Machine gba = bootLooping();
  const std::vector<uint32_t> units = {3, 0, 1, 2, 2, 1, 0, 3};
  writeBytes(gba.get(), SRC, bitPack(units, 2));
  const uint32_t record = 0x02001000;
  write16(gba.get(), record, 2);
  write16(gba.get(), record + 2, 0x0802);
  write32(gba.get(), record + 4, 0);
  setRegs(gba.get(), SRC, WRAM_DST, record);
  callService(gba.get(), 0x10);
  EXPECT_EQ(readBytes(gba.get(), WRAM_DST, 8), (Bytes{3, 0, 1, 2, 2, 1, 0, 3}));
}

// Sources whose address bits 27-25 are all zero (the BIOS area) make every service return
// without work.
TEST(Decompress, SourceInBiosAreaWritesNothing) {
  for (uint32_t number = 0x10; number <= 0x18; number++) {
    Machine gba = bootLooping();
    poison(gba.get(), WRAM_DST, 64);
    const uint32_t record = 0x02001000;
    write32(gba.get(), record, 0x04010010);  // 16 bytes, 1 -> 4 bits
    write32(gba.get(), record + 4, 0x80000001);
    setRegs(gba.get(), 0x00000100, WRAM_DST, record);
    callService(gba.get(), number);
    EXPECT_EQ(readBytes(gba.get(), WRAM_DST, 64), Bytes(64, 0xEE)) << std::hex << number;
  }
}

// Inputs a program controls that would never finish, or would run far past memory, end
// promptly and leave every write inside emulated memory (the bus wraps addresses).
TEST(Decompress, HostileInputsEnd) {
  using Clock = std::chrono::steady_clock;
  {
    // BitUnPack with source width 0: nothing to unpack.
    Machine gba = bootLooping();
    const uint32_t record = 0x02001000;
    write32(gba.get(), record, 0x08000100);
    write32(gba.get(), record + 4, 0x80000001);
    poison(gba.get(), WRAM_DST, 16);
    setRegs(gba.get(), SRC, WRAM_DST, record);
    callService(gba.get(), 0x10);
    EXPECT_EQ(readBytes(gba.get(), WRAM_DST, 16), Bytes(16, 0xEE));
    // Widths past 8 leave each source byte after one unit.
    write32(gba.get(), record, 0x20100004);
    write32(gba.get(), record + 4, 0x80000005);
    callService(gba.get(), 0x10);
    EXPECT_EQ(read32(gba.get(), WRAM_DST), 5u);
  }
  {
    // A Huffman tree whose walks never reach data, with the largest length.
    Machine gba = bootLooping();
    writeBytes(gba.get(), SRC, {0x28, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00});
    poison(gba.get(), WRAM_DST, 16);
    setRegs(gba.get(), SRC, WRAM_DST);
    const auto start = Clock::now();
    callService(gba.get(), 0x13);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(readBytes(gba.get(), WRAM_DST, 16), Bytes(16, 0xEE));
  }
  for (uint32_t number : {0x11u, 0x12u, 0x14u, 0x18u}) {
    // 16 MB claimed: the output runs on through the address space (and into the next
    // regions) only as bus writes, which drop what is not writable.
    Machine gba = bootLooping();
    write32(gba.get(), SRC, 0xFFFFFF00u | (number == 0x18 ? 0x82 : 0x10));
    setRegs(gba.get(), SRC, number == 0x12 ? VRAM_DST : WRAM_DST);
    const auto start = Clock::now();
    callService(gba.get(), number);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(read32(gba.get(), 0x08000000), ARM_LOOP);
    EXPECT_EQ(std::memcmp(gba->bios, biosImage, BIOS_IMAGE_SIZE), 0);
  }
}

}  // namespace
}  // namespace bios_test
