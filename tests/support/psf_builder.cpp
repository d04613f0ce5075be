// Test fixtures: PSF container bytes (header, zlib stream, CRC-32, tag block).
#include "tests/support/psf_builder.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "common/little_endian.h"
#include "tools/mkgsf/psf_pack.h"

namespace testing_support {

// Builds PSF files in memory, damaged on request, and stores them on disk for tests. buildPsf
// alters the compressed stream first, lets the packer write the container, then patches header
// fields and cuts the length last. writePsf saves that result through writeBytes, and TempDir
// provides a directory that lives as long as the object.
std::vector<uint8_t> gsfProgram(uint32_t entry, uint32_t load, const std::vector<uint8_t>& data) {
  return psf_pack::gsf_program(entry, load, data);
}

// The packer's writer, with the damage applied around it.
std::vector<uint8_t> buildPsf(const PsfFile& file) {
  psf_pack::psf_parts parts;
  parts.version = file.version;
  parts.reserved = file.reserved;
  // Bytes given as already compressed win over program and go in as they are, even when empty or
  // not valid zlib.
  if (file.compressedProgram) {
    parts.compressed = *file.compressedProgram;
  } else if (!file.program.empty()) {
    parts.compressed = psf_pack::zlib_compress(file.program);
    if (parts.compressed->empty()) throw std::runtime_error("zlib compress failed");
  } else {
    parts.has_program = false;
  }
  if (file.corruptStream && parts.compressed && parts.compressed->size() > 4) {
    // Damage the deflate data past the 2-byte zlib header; the CRC is taken afterwards.
    std::vector<uint8_t>& stream = *parts.compressed;
    // The last 4 bytes, zlib's Adler-32 checksum, stay intact. A 12-byte stream has bytes 2 and 5
    // changed; the size test above keeps the subtraction from wrapping.
    for (size_t i = 2; i < stream.size() - 4; i += 3) stream[i] ^= 0x5A;
  }
  // The tag lines exactly as given (a value's LF stays inside its line).
  std::string text;
  // Raw tags win over the list, and an empty raw string still writes the marker, while an empty
  // list writes no tag area text.
  if (file.rawTags) {
    text = file.tagMarker + *file.rawTags;
  } else if (!file.tags.empty()) {
    text = file.tagMarker;
    for (const auto& [name, value] : file.tags) text += name + "=" + value + "\n";
  }
  parts.tag_area = std::vector<uint8_t>(text.begin(), text.end());

  std::vector<uint8_t> out = *psf_pack::psf_build(parts);
  if (file.badSignature) out[2] = 'X';
  // Only the header word changes; the data behind it keeps its real length.
  if (file.reservedSizeField) storeLE32(out.data() + 4, *file.reservedSizeField);
  if (file.programSizeField) storeLE32(out.data() + 8, *file.programSizeField);
  // Adding 1 gives a wrong CRC for every stored value, as 0xFFFFFFFF wraps to 0.
  if (file.badCrc) storeLE32(out.data() + 12, loadLE32(out.data() + 12) + 1);
  // Last, because the patches above need the whole header; a length beyond the end never extends
  // the file.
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
    // False means the name already exists, so the loop tries the next number. The process id
    // separates parallel test runs, the counter the objects within one.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are dropped because an exception leaving a destructor would end the program.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testing_support
