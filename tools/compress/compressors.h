// Our own encoders for the console's compressed-data formats: the demo album's tools pack
// their data with them, and the BIOS decompression tests make their test data with them. Each
// returns the whole block, header word included.
#pragma once

#include <cstdint>
#include <vector>

namespace gba_compress {

using Bytes = std::vector<uint8_t>;

// LZ77 (type 0x10), greedy. With vramSafe, back-references keep a distance of at least 2,
// as the halfword-writing variant needs.
Bytes lz77Compress(const Bytes& data, bool vramSafe = false);
// Huffman (type 0x20 | symbolBits), symbolBits 4 or 8. The data is padded to whole words with
// its first byte, since the decoder writes whole words. Empty when the tree does not fit the
// format's 6-bit child offsets.
Bytes huffmanCompress(const Bytes& data, int symbolBits);
// Run-length (type 0x30).
Bytes runLengthCompress(const Bytes& data);
// Difference filters (types 0x81 and 0x82); diff16 takes the data as halfwords.
Bytes diff8Filter(const Bytes& data);
Bytes diff16Filter(const Bytes& data);
// Packs units of `width` bits (1, 2, 4 or 8) into bytes, least significant first.
Bytes bitPack(const std::vector<uint32_t>& units, int width);

}  // namespace gba_compress
