// Test fixtures: PSF container bytes (header, zlib stream, CRC-32, tag block).
#include "tests/support/psf_builder.h"

#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
    throw std::runtime_error("zlib compress failed");
  out.resize(size);
  return out;
}

}  // namespace

std::vector<uint8_t> gsfProgram(uint32_t entry, uint32_t load, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  put32(out, entry);
  put32(out, load);
  put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> buildPsf(const PsfFile& file) {
  std::vector<uint8_t> stream;
  if (file.compressedProgram) {
    stream = *file.compressedProgram;
  } else if (!file.program.empty()) {
    stream = compress(file.program);
  }
  if (file.corruptStream && stream.size() > 4) {
    // Damage the deflate data past the 2-byte zlib header; the CRC is taken afterwards.
    for (size_t i = 2; i < stream.size() - 4; i += 3) stream[i] ^= 0x5A;
  }
  uint32_t crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  crc = static_cast<uint32_t>(crc32(crc, stream.data(), static_cast<uInt>(stream.size())));
  if (file.badCrc) crc += 1;

  std::vector<uint8_t> out = {'P', 'S', file.badSignature ? uint8_t('X') : uint8_t('F'),
                              file.version};
  put32(out, file.reservedSizeField.value_or(static_cast<uint32_t>(file.reserved.size())));
  put32(out, file.programSizeField.value_or(static_cast<uint32_t>(stream.size())));
  put32(out, crc);
  out.insert(out.end(), file.reserved.begin(), file.reserved.end());
  out.insert(out.end(), stream.begin(), stream.end());

  std::string text;
  bool haveTags = file.rawTags.has_value() || !file.tags.empty();
  if (file.rawTags) {
    text = *file.rawTags;
  } else {
    for (const auto& [name, value] : file.tags) text += name + "=" + value + "\n";
  }
  if (haveTags) {
    out.insert(out.end(), file.tagMarker.begin(), file.tagMarker.end());
    out.insert(out.end(), text.begin(), text.end());
  }
  if (file.truncateTo && *file.truncateTo < out.size()) out.resize(*file.truncateTo);
  return out;
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path writePsf(const std::filesystem::path& path, const PsfFile& file) {
  writeBytes(path, buildPsf(file));
  return path;
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("rivelant-test-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter++));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testing_support
