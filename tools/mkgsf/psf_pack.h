// Building PSF/GSF files in memory: the core of the mkgsf packer, also the writer of the tests'
// fixtures (tests/support/psf_builder.h) and the fuzz seeds. Header-only so they use the very
// code the tool runs. Needs zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"

namespace psf_pack {

using bytes = std::vector<uint8_t>;

inline void put_le32(bytes& out, uint32_t v) {
  out.resize(out.size() + 4);
  storeLE32(out.data() + out.size() - 4, v);
}

// A GSF program: entry point, load address and size (12 bytes), then the data.
inline bytes gsf_program(uint32_t entry, uint32_t load, const bytes& data) {
  bytes out;
  out.reserve(12 + data.size());
  put_le32(out, entry);
  put_le32(out, load);
  put_le32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// One zlib stream at the best compression; empty on failure.
inline bytes zlib_compress(const bytes& data) {
  uLongf size = compressBound(uLong(data.size()));
  bytes out(size);
  if (compress2(out.data(), &size, data.data(), uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

struct psf_parts {
  uint8_t version = 0x22;
  bytes reserved;
  bytes program;                    // uncompressed; compressed here unless `compressed` is given
  bool has_program = true;          // false: P = 0, no program area
  std::optional<bytes> compressed;  // the program area as is (e.g. a broken stream)
  std::optional<uint32_t> crc;      // overrides the CRC-32 of the program area
  std::vector<std::pair<std::string, std::string>> tags;  // written in order
  std::optional<bytes> tag_area;  // overrides the whole tag area (marker included)
};

// The tag area: "[TAG]" then one name=value line per tag; a value with LF becomes one line
// per part, which readers join back with LF. Empty when there are no tags.
inline bytes tag_area(const std::vector<std::pair<std::string, std::string>>& tags) {
  if (tags.empty()) return {};
  std::string text = "[TAG]";
  for (const auto& [name, value] : tags) {
    size_t start = 0;
    for (;;) {
      size_t end = value.find('\n', start);
      text += name + "=" + value.substr(start, end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return bytes(text.begin(), text.end());
}

// The whole file. Returns nullopt if compression fails.
inline std::optional<bytes> psf_build(const psf_parts& parts) {
  bytes area;
  if (parts.compressed) {
    area = *parts.compressed;
  } else if (parts.has_program) {
    area = zlib_compress(parts.program);
    if (area.empty()) return std::nullopt;
  }
  uint32_t crc = uint32_t(crc32(crc32(0, Z_NULL, 0), area.data(), uInt(area.size())));
  if (parts.crc) crc = *parts.crc;

  bytes out = {'P', 'S', 'F', parts.version};
  put_le32(out, uint32_t(parts.reserved.size()));
  put_le32(out, uint32_t(area.size()));
  put_le32(out, crc);
  out.insert(out.end(), parts.reserved.begin(), parts.reserved.end());
  out.insert(out.end(), area.begin(), area.end());
  bytes tags = parts.tag_area ? *parts.tag_area : tag_area(parts.tags);
  out.insert(out.end(), tags.begin(), tags.end());
  return out;
}

}  // namespace psf_pack
