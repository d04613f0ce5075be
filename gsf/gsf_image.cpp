// Merging a GSF chain's programs into one image.
#include "gsf/gsf_image.h"

#include <cstdlib>
#include <cstring>

#include "common/little_endian.h"

namespace {

// Overlays programs on one zero-filled buffer in the order they are added, later bytes replacing
// earlier ones. Each program starts with three little-endian words: entry, load address and data
// size. The first header that passes the size checks sets the entry, and the buffer grows to
// powers of two, with spare bytes beyond its capacity.
constexpr size_t kHeaderSize = 12;
constexpr uint32_t kOffsetMask = 0x1FFFFFF;  // only the low 25 bits of the load address count
constexpr size_t kSpareBytes = 10;

// Smallest power of two >= end (an end that is one stays as it is).
uint64_t roundUpPow2(uint64_t end) {
  // Copies the top bit into every lower one: 0x30001 gives 0x30000, then 0x3FFFF, and finally
  // 0x40000.
  uint64_t v = end - 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  v |= v >> 32;
  return v + 1;
}

}  // namespace

gsf_rom_image::~gsf_rom_image() { clear(); }

void gsf_rom_image::clear() {
  std::free(bytes);
  bytes = nullptr;
  capacity = 0;
  has_entry = false;
  entry = 0;
}

int gsf_rom_image_add(void* context, const uint8_t* program, size_t size, const uint8_t*, size_t) {
  auto* image = static_cast<gsf_rom_image*>(context);
  if (size < kHeaderSize) return -1;
  const uint32_t entry = loadLE32(program);
  const uint32_t offset = loadLE32(program + 4) & kOffsetMask;
  const uint32_t dataSize = loadLE32(program + 8);
  // Subtracting cannot wrap, since size is at least the header here.
  if (dataSize > size - kHeaderSize) return -1;

  if (!image->has_entry) {
    image->entry = entry;
    image->has_entry = true;
  }

  // Summed in 64 bits because a large dataSize could wrap 32.
  const uint64_t end = uint64_t(offset) + dataSize;
  const uint64_t need = end == 0 ? 0 : roundUpPow2(end);
  if (need > 0xFFFFFFFFu - kSpareBytes) return -1;  // cannot be held in a 32-bit image

  if (image->bytes == nullptr) {
    image->bytes = static_cast<uint8_t*>(std::calloc(size_t(need) + kSpareBytes, 1));
    if (image->bytes == nullptr) {
      image->capacity = 0;
      return -1;
    }
    image->capacity = uint32_t(need);
  } else if (image->capacity < end) {
    const size_t oldSize = size_t(image->capacity) + kSpareBytes;
    const size_t newSize = size_t(need) + kSpareBytes;
    auto* grown = static_cast<uint8_t*>(std::realloc(image->bytes, newSize));
    if (grown == nullptr) {
      // A failed realloc leaves the old block allocated, so it is freed here.
      std::free(image->bytes);
      image->bytes = nullptr;
      image->capacity = 0;
      return -1;
    }
    // realloc leaves the added bytes undefined, and gaps between programs must read as zero.
    std::memset(grown + oldSize, 0, newSize - oldSize);
    image->bytes = grown;
    image->capacity = uint32_t(need);
  }

  if (dataSize != 0) std::memcpy(image->bytes + offset, program + kHeaderSize, dataSize);
  return 0;
}
