// Test fixtures: builds PSF/GSF container bytes in memory, with switches to damage each part.
// Private test helper; shared by the container, host and player tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct PsfFile {
  uint8_t version = 0x22;
  std::vector<uint8_t> reserved;
  std::vector<uint8_t> program;  // uncompressed; compressed with zlib when built
  // name=value lines written after the marker, in this order, joined by LF.
  std::vector<std::pair<std::string, std::string>> tags;
  // When set, written after the marker instead of `tags` (exact bytes).
  std::optional<std::string> rawTags;
  std::string tagMarker = "[TAG]";  // written only when there are tags or rawTags

  // Damage switches.
  bool badSignature = false;      // "PSX" instead of "PSF"
  bool badCrc = false;            // header CRC off by one
  bool corruptStream = false;     // flips bytes inside the zlib stream (CRC still matches)
  std::optional<uint32_t> reservedSizeField;  // header R as written, instead of the real size
  std::optional<uint32_t> programSizeField;   // header P as written, instead of the real size
  std::optional<std::vector<uint8_t>> compressedProgram;  // used verbatim instead of compressing
  std::optional<size_t> truncateTo;  // cut the finished file to this many bytes
};

// The 12-byte GSF program header (entry, load address, size) followed by the data.
std::vector<uint8_t> gsfProgram(uint32_t entry, uint32_t load, const std::vector<uint8_t>& data);

// The bytes of the container file.
std::vector<uint8_t> buildPsf(const PsfFile& file);

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// buildPsf + writeBytes; returns the path.
std::filesystem::path writePsf(const std::filesystem::path& path, const PsfFile& file);

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
