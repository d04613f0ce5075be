// BIOS decompression services (software interrupts 0x10-0x18), run in host code on emulated
// memory through the bus. Lengths come from the program: every loop below ends after at most
// `length` output bytes (24 bits, so 16 MB), and the two inputs that could otherwise never
// finish (a bit-unpack source width of 0, a Huffman tree without data) are bounded explicitly.
#include "console/bios.h"
#include "gba/bus.h"

namespace {

// Reads the compressed-data header at `address`; false when the source check fails.
bool readHeader(GBASystem* gba, uint32_t address, uint32_t& header, int32_t& length) {
  header = read32(gba, address);
  length = int32_t(header >> 8);
  return biosSourceCheck(gba->cpuRegs[0] + 4, uint32_t(length) & 0x1FFFFF);
}

// Video RAM takes halfwords: bytes are paired and a trailing odd byte is dropped.
struct HalfwordCollector {
  uint32_t destination;
  uint32_t accumulator = 0;
  int count = 0;
  int shift = 0;

  void put(GBASystem* gba, uint8_t byte) {
    accumulator |= uint32_t(byte) << shift;
    shift += 8;
    if (++count == 2) {
      write16(gba, destination, uint16_t(accumulator));
      destination += 2;
      accumulator = 0;
      count = 0;
      shift = 0;
    }
  }
  // The address of the next byte in output order (a byte still held here is not in memory).
  uint32_t position() const { return destination + uint32_t(count); }
};

struct ByteWriter {
  uint32_t destination;
  void put(GBASystem* gba, uint8_t byte) { write8(gba, destination++, byte); }
  uint32_t position() const { return destination; }
};

template <typename Out>
void lz77(GBASystem* gba, Out out) {
  uint32_t header;
  int32_t remaining;
  if (!readHeader(gba, gba->cpuRegs[0], header, remaining)) return;
  uint32_t source = gba->cpuRegs[0] + 4;
  while (remaining > 0) {
    uint8_t flags = read8(gba, source++);
    for (int step = 0; step < 8; step++, flags = uint8_t(flags << 1)) {
      if (flags & 0x80) {
        const uint8_t d1 = read8(gba, source++);
        const uint8_t d2 = read8(gba, source++);
        const int count = (d1 >> 4) + 3;
        const uint32_t distance = (uint32_t(d1 & 0x0F) << 8 | d2) + 1;
        for (int i = 0; i < count; i++) {
          out.put(gba, read8(gba, out.position() - distance));
          if (--remaining == 0) return;
        }
      } else {
        out.put(gba, read8(gba, source++));
        if (--remaining == 0) return;
      }
    }
  }
}

template <typename Out>
void runLength(GBASystem* gba, Out out) {
  uint32_t header;
  int32_t remaining;
  if (!readHeader(gba, gba->cpuRegs[0] & ~3u, header, remaining)) return;
  uint32_t source = gba->cpuRegs[0] + 4;
  while (remaining > 0) {
    const uint8_t flag = read8(gba, source++);
    const int run = flag & 0x7F;
    if (flag & 0x80) {
      const uint8_t value = read8(gba, source++);
      for (int i = 0; i < run + 3; i++) {
        out.put(gba, value);
        if (--remaining == 0) return;
      }
    } else {
      for (int i = 0; i < run + 1; i++) {
        out.put(gba, read8(gba, source++));
        if (--remaining == 0) return;
      }
    }
  }
}

// The first byte is put even for length 0 (video RAM then writes nothing: it is held).
template <typename Out>
void diff8(GBASystem* gba, Out out) {
  uint32_t header;
  int32_t length;
  if (!readHeader(gba, gba->cpuRegs[0], header, length)) return;
  uint32_t source = gba->cpuRegs[0] + 4;
  uint8_t b = read8(gba, source++);
  out.put(gba, b);
  for (int32_t i = 1; i < length; i++) {
    b = uint8_t(b + read8(gba, source++));
    out.put(gba, b);
  }
}

// ARM register-controlled shifts: amounts of 32 or more give 0.
inline uint32_t shiftLeft(uint32_t value, uint32_t amount) {
  return amount >= 32 ? 0 : value << amount;
}
inline uint32_t shiftRight(uint32_t value, uint32_t amount) {
  return amount >= 32 ? 0 : value >> amount;
}

// Steps of one symbol through a Huffman tree: the tree is at most 512 bytes and every step
// moves at least two bytes further, so a walk that needs more has left the tree for good.
constexpr int kMaxHuffmanDepth = 256;
// Steps of the whole stream per decoded symbol: far above the average code length of any
// Huffman code (at most 9 for byte symbols), so real streams never meet it, while a tree that
// keeps long walks going cannot make a 16 MB length take forever.
constexpr int64_t kHuffmanStepsPerSymbol = 16;

}  // namespace

void bitUnPack(GBASystem* gba) {
  const uint32_t* r = gba->cpuRegs;
  // The record's length is a halfword; a misaligned record address must not widen it to
  // the rotated word view of the bus.
  const uint32_t length = uint16_t(read16(gba, r[2]));
  if (!biosSourceCheck(r[0], length)) return;
  const uint32_t srcWidth = read8(gba, r[2] + 2);
  const uint32_t dstWidth = read8(gba, r[2] + 3);
  uint32_t offset = read32(gba, r[2] + 4);
  const bool addToZero = (offset & 0x80000000) != 0;
  offset &= 0x7FFFFFFF;
  // Width 0 would never advance through a source byte: there is nothing to unpack.
  if (srcWidth == 0) return;
  uint32_t source = r[0];
  uint32_t destination = r[1];
  uint32_t out = 0;
  uint32_t outBits = 0;
  for (uint32_t i = 0; i < length; i++) {
    const uint8_t b = read8(gba, source++);
    uint32_t unitMask = shiftRight(0xFF, uint32_t(8 - srcWidth) & 0xFF);
    for (uint32_t bit = 0; bit < 8; bit += srcWidth) {
      uint32_t u = (b & unitMask) >> bit;
      if (u != 0 || addToZero) u += offset;
      out |= shiftLeft(u, outBits);
      outBits += dstWidth;
      if (outBits >= 32) {
        write32(gba, destination, out);
        destination += 4;
        out = 0;
        outBits = 0;
      }
      unitMask = shiftLeft(unitMask, srcWidth);
    }
  }
}

void lz77Wram(GBASystem* gba) { lz77(gba, ByteWriter{gba->cpuRegs[1]}); }

void lz77Vram(GBASystem* gba) { lz77(gba, HalfwordCollector{gba->cpuRegs[1]}); }

void huffUnComp(GBASystem* gba) {
  uint32_t header;
  int32_t remaining;
  const uint32_t base = gba->cpuRegs[0];
  if (!readHeader(gba, base, header, remaining)) return;
  const bool byteSymbols = (header & 0x0F) == 8;
  const uint32_t treeSize = read8(gba, base + 4);
  const uint32_t treeStart = base + 5;
  uint32_t stream = base + 4 + (treeSize + 1) * 2;
  uint32_t bits = read32(gba, stream);
  stream += 4;
  uint32_t mask = 0x80000000;

  const uint8_t root = read8(gba, treeStart);
  uint8_t node = root;
  uint32_t pos = 0;
  uint32_t destination = gba->cpuRegs[1];
  uint32_t word = 0;
  int wordBytes = 0;
  bool halfByte = false;  // 4-bit symbols: the low nibble of the current byte is in `word`

  const int64_t symbols = (int64_t(remaining) + 3) / 4 * 4 * (byteSymbols ? 1 : 2);
  int64_t stepBudget = symbols * kHuffmanStepsPerSymbol + kMaxHuffmanDepth;
  int depth = 0;
  while (remaining > 0) {
    if (--stepBudget < 0 || ++depth > kMaxHuffmanDepth) return;
    pos = pos == 0 ? 1 : pos + ((node & 0x3F) + 1) * 2;
    bool isData;
    if (bits & mask) {
      isData = (node & 0x40) != 0;
      node = read8(gba, treeStart + pos + 1);
    } else {
      isData = (node & 0x80) != 0;
      node = read8(gba, treeStart + pos);
    }
    if (isData) {
      bool byteDone = true;
      if (byteSymbols) {
        word |= uint32_t(node) << (8 * wordBytes);
      } else if (!halfByte) {
        word |= uint32_t(node) << (8 * wordBytes);
        halfByte = true;
        byteDone = false;
      } else {
        word |= uint32_t(node) << (8 * wordBytes + 4);
        halfByte = false;
      }
      if (byteDone && ++wordBytes == 4) {
        write32(gba, destination, word);
        destination += 4;
        remaining -= 4;
        word = 0;
        wordBytes = 0;
      }
      pos = 0;
      node = root;
      depth = 0;
    }
    mask >>= 1;
    if (mask == 0) {
      mask = 0x80000000;
      bits = read32(gba, stream);
      stream += 4;
    }
  }
}

void rlWram(GBASystem* gba) { runLength(gba, ByteWriter{gba->cpuRegs[1]}); }

void rlVram(GBASystem* gba) { runLength(gba, HalfwordCollector{gba->cpuRegs[1]}); }

void diff8Wram(GBASystem* gba) { diff8(gba, ByteWriter{gba->cpuRegs[1]}); }

void diff8Vram(GBASystem* gba) { diff8(gba, HalfwordCollector{gba->cpuRegs[1]}); }

void diff16(GBASystem* gba) {
  uint32_t header;
  int32_t length;
  if (!readHeader(gba, gba->cpuRegs[0], header, length)) return;
  uint32_t source = gba->cpuRegs[0] + 4;
  uint32_t destination = gba->cpuRegs[1];
  uint16_t h = uint16_t(read16(gba, source));
  source += 2;
  write16(gba, destination, h);
  destination += 2;
  const int32_t left = length - 2;
  if (left > 1) {
    for (int32_t i = 0; i < (left >> 1); i++, source += 2, destination += 2) {
      h = uint16_t(h + read16(gba, source));
      write16(gba, destination, h);
    }
  }
}
