// Encoders for the compressed-data formats that the BIOS decompression services read.
#include "tools/compress/compressors.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <queue>

namespace gba_compress {

namespace {

// Turns raw bytes into blocks for the console's decompressors: a little-endian header word with
// the type in the low byte and the unpacked length in the 24 bits above, then the encoded body.
// The compressors and filters start with putHeader and end on a word boundary, through padToWord
// or, for Huffman, by writing whole words. bitPack alone adds neither header nor padding. No state
// outlives a call.
void putHeader(Bytes& out, uint8_t type, size_t length) {
  const uint32_t header = type | uint32_t(length) << 8;
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(header >> (8 * i)));
}

void padToWord(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

Bytes lz77Compress(const Bytes& data, bool vramSafe) {
  Bytes out;
  putHeader(out, 0x10, data.size());
  // At distance 1 a decoder that stores halfwords would need a byte that is still waiting for its
  // other half.
  const size_t minDistance = vramSafe ? 2 : 1;
  size_t pos = 0;
  while (pos < data.size()) {
    // An index, not a reference, because the push_back calls below may move the buffer. Steps left
    // over at the end of the data keep flag 0.
    const size_t flagsAt = out.size();
    out.push_back(0);
    for (int step = 0; step < 8 && pos < data.size(); step++) {
      size_t bestLength = 0;
      size_t bestDistance = 0;
      for (size_t distance = minDistance; distance <= 4096 && distance <= pos; distance++) {
        size_t length = 0;
        // The source may run into the bytes being matched: in AAAA, position 1 at distance 1
        // matches 3 bytes.
        while (length < 18 && pos + length < data.size() &&
               data[pos + length] == data[pos + length - distance]) {
          length++;
        }
        if (length > bestLength) {
          bestLength = length;
          bestDistance = distance;
        }
      }
      // A reference takes 2 bytes, with length - 3 in 4 bits and distance - 1 in 12. Length 5 at
      // distance 300 gives 0x21, 0x2B.
      if (bestLength >= 3) {
        out[flagsAt] |= uint8_t(0x80 >> step);
        const uint32_t d = uint32_t(bestDistance - 1);
        out.push_back(uint8_t((bestLength - 3) << 4 | (d >> 8)));
        out.push_back(uint8_t(d));
        pos += bestLength;
      } else {
        out.push_back(data[pos++]);
      }
    }
  }
  padToWord(out);
  return out;
}

namespace {

struct HuffNode {
  int weight;
  int symbol;  // -1 for an internal node
  std::unique_ptr<HuffNode> child[2];
};

void collectCodes(const HuffNode* node, std::vector<uint32_t>& code, std::vector<int>& length,
                  uint32_t bits, int depth) {
  if (node->symbol >= 0) {
    code[node->symbol] = bits;
    length[node->symbol] = depth;
    return;
  }
  collectCodes(node->child[0].get(), code, length, bits << 1, depth + 1);
  collectCodes(node->child[1].get(), code, length, bits << 1 | 1, depth + 1);
}

}  // namespace

Bytes huffmanCompress(const Bytes& input, int symbolBits) {
  // Pads a copy, so that the header can still give the size of the input.
  Bytes data = input;
  while (!data.empty() && data.size() % 4 != 0) data.push_back(data[0]);
  std::vector<int> symbols;
  for (uint8_t b : data) {
    if (symbolBits == 8) {
      symbols.push_back(b);
    } else {
      symbols.push_back(b & 0x0F);
      symbols.push_back(b >> 4);
    }
  }
  const int alphabet = symbolBits == 8 ? 256 : 16;
  std::vector<int> weight(alphabet, 0);
  for (int s : symbols) weight[s]++;
  // A tree needs two leaves even for data of one symbol.
  int used = int(std::count_if(weight.begin(), weight.end(), [](int w) { return w > 0; }));
  // Empty data gets symbols 0 and 1, so the root is always an internal node and no code has length
  // 0.
  for (int s = 0; used < 2; s++) {
    if (weight[s] == 0) {
      weight[s] = 1;
      used++;
    }
  }

  // The reversed comparison puts the lightest node on top. The queue holds raw pointers; each
  // merge hands two of them to the new parent, and the last one goes to root.
  auto heavier = [](const HuffNode* a, const HuffNode* b) { return a->weight > b->weight; };
  std::priority_queue<HuffNode*, std::vector<HuffNode*>, decltype(heavier)> queue(heavier);
  for (int s = 0; s < alphabet; s++) {
    if (weight[s] > 0) queue.push(new HuffNode{weight[s], s, {}});
  }
  while (queue.size() > 1) {
    HuffNode* a = queue.top();
    queue.pop();
    HuffNode* b = queue.top();
    queue.pop();
    queue.push(new HuffNode{
        a->weight + b->weight, -1, {std::unique_ptr<HuffNode>(a), std::unique_ptr<HuffNode>(b)}});
  }
  std::unique_ptr<HuffNode> root(queue.top());

  // Breadth-first layout: the root's children are pair 0; the children of a node in pair j are
  // pair j + 1 + offset.
  std::vector<uint8_t> table(1, 0);  // slot 0: root
  struct Pending {
    const HuffNode* node;
    size_t slot;
    int pair;  // pair that holds the node; -1 for the root
  };
  std::deque<Pending> pending{{root.get(), 0, -1}};
  int nextPair = 0;
  // Pairs are numbered as nodes leave the queue. If both children of the root are internal, they
  // get pairs 1 and 2, with offsets 0 and 1.
  while (!pending.empty()) {
    const Pending p = pending.front();
    pending.pop_front();
    const int pair = nextPair++;
    const int offset = p.pair < 0 ? pair : pair - p.pair - 1;
    if (offset > 0x3F) return {};
    uint8_t value = uint8_t(offset);
    table.resize(size_t(2 * pair + 3), 0);
    for (int side = 0; side < 2; side++) {
      const HuffNode* child = p.node->child[side].get();
      const size_t slot = size_t(2 * pair + 1 + side);
      if (child->symbol >= 0) {
        value |= uint8_t(side == 0 ? 0x80 : 0x40);
        table[slot] = uint8_t(child->symbol);
      } else {
        pending.push_back({child, slot, pair});
      }
    }
    // Written last, as the leaf flags depend on both children.
    table[p.slot] = value;
  }

  Bytes out;
  putHeader(out, uint8_t(0x20 | symbolBits), input.size());
  // The size byte and the table, padded so that the bit stream starts on a word.
  size_t treeBytes = 1 + table.size();
  while (treeBytes % 4 != 0) treeBytes++;
  // Counts halfwords less one, this byte included: two symbols make a table of 3 bytes, so 4 in
  // all and the value 1.
  out.push_back(uint8_t(treeBytes / 2 - 1));
  out.insert(out.end(), table.begin(), table.end());
  while ((out.size() - 4) < treeBytes) out.push_back(0);

  std::vector<uint32_t> code(alphabet, 0);
  std::vector<int> length(alphabet, 0);
  collectCodes(root.get(), code, length, 0, 0);
  uint32_t word = 0;
  int bitsInWord = 0;
  auto flush = [&]() {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(word >> (8 * i)));
    word = 0;
    bitsInWord = 0;
  };
  for (int s : symbols) {
    // Highest code bit first, the order of a walk from the root, filling each word from bit 31
    // down.
    for (int i = length[s] - 1; i >= 0; i--) {
      word |= ((code[s] >> i) & 1u) << (31 - bitsInWord);
      if (++bitsInWord == 32) flush();
    }
  }
  if (bitsInWord > 0) flush();
  return out;
}

Bytes runLengthCompress(const Bytes& data) {
  Bytes out;
  putHeader(out, 0x30, data.size());
  size_t pos = 0;
  Bytes literals;
  auto flushLiterals = [&]() {
    if (literals.empty()) return;
    out.push_back(uint8_t(literals.size() - 1));
    out.insert(out.end(), literals.begin(), literals.end());
    literals.clear();
  };
  while (pos < data.size()) {
    // Runs of 3 to 130 become 0x80 to 0xFF plus the byte. Shorter ones join the literals, whose
    // blocks of 1 to 128 start with 0x00 to 0x7F.
    size_t run = 1;
    while (run < 130 && pos + run < data.size() && data[pos + run] == data[pos]) run++;
    if (run >= 3) {
      flushLiterals();
      out.push_back(uint8_t(0x80 | (run - 3)));
      out.push_back(data[pos]);
      pos += run;
    } else {
      literals.push_back(data[pos++]);
      if (literals.size() == 128) flushLiterals();
    }
  }
  flushLiterals();
  padToWord(out);
  return out;
}

Bytes diff8Filter(const Bytes& data) {
  Bytes out;
  putHeader(out, 0x81, data.size());
  uint8_t previous = 0;
  for (uint8_t b : data) {
    // Wraps modulo 256: 250 followed by 4 gives 10.
    out.push_back(uint8_t(b - previous));
    previous = b;
  }
  padToWord(out);
  return out;
}

Bytes diff16Filter(const Bytes& data) {
  Bytes out;
  putHeader(out, 0x82, data.size());
  uint16_t previous = 0;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const uint16_t h = uint16_t(data[i] | data[i + 1] << 8);
    const uint16_t delta = uint16_t(h - previous);
    out.push_back(uint8_t(delta));
    out.push_back(uint8_t(delta >> 8));
    previous = h;
  }
  padToWord(out);
  return out;
}

Bytes bitPack(const std::vector<uint32_t>& units, int width) {
  Bytes out;
  int bit = 0;
  for (uint32_t unit : units) {
    if (bit == 0) out.push_back(0);
    // A width that divides 8 keeps each unit within one byte. With width 2, the units 1, 2, 3 give
    // 0x39.
    out.back() |= uint8_t((unit & ((1u << width) - 1)) << bit);
    bit = (bit + width) % 8;
  }
  return out;
}

}  // namespace gba_compress
