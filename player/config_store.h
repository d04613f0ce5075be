// The player's store of component configuration: the records a module writes (GUID, 32-bit
// little-endian size, data), kept in $XDG_CONFIG_HOME/rivelant (or ~/.config/rivelant).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace player {

class config_store {
 public:
  // The store of the user's configuration directory; an empty path when there is none.
  static std::filesystem::path default_path();

  explicit config_store(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // The stored records; empty when nothing is stored or the file cannot be read.
  std::vector<uint8_t> load() const;
  // Stores `records`, keeping stored records of GUIDs that `records` does not carry (settings
  // of modules not loaded this time). Written to a temporary file and renamed into place.
  // Throws std::runtime_error on failure.
  void save(const std::vector<uint8_t>& records) const;

 private:
  std::filesystem::path path_;
};

}  // namespace player
