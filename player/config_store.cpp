// Component configuration on disk.
#include "player/config_store.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "sdk/cfg_var.h"

namespace player {

// Locates, reads and rewrites the file of component settings. save merges the caller's records
// with those load finds on disk, writes the result beside the target and renames it over the old
// file, so a reader sees either the old or the new content. An empty path means there is no place
// to store: load then yields nothing and save throws.
std::filesystem::path config_store::default_path() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as it would make the location depend on the working
  // directory.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "rivelant" / "tolvane.cfg";
}

std::vector<uint8_t> config_store::load() const {
  // A directory opens as a stream but throws on its first read: only a file counts.
  std::error_code ec;
  if (path_.empty() || !std::filesystem::is_regular_file(path_, ec)) return {};
  std::ifstream in(path_, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void config_store::save(const std::vector<uint8_t>& records) const {
  if (path_.empty()) throw std::runtime_error("no configuration directory (HOME is not set)");
  std::vector<uint8_t> out = records;
  const auto fresh = cfg_split_records(records.data(), records.size());
  const std::vector<uint8_t> stored = load();
  // Records are matched by their first 16 bytes, the GUID. With A and B stored and B and C passed
  // in, the file becomes B, C, A. The records point into stored, so that vector has to outlive the
  // loop.
  for (const cfg_record& old : cfg_split_records(stored.data(), stored.size())) {
    bool replaced = false;
    for (const cfg_record& r : fresh)
      replaced = replaced || std::memcmp(r.begin, old.begin, 16) == 0;
    if (!replaced) out.insert(out.end(), old.begin, old.begin + old.size);
  }
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  auto temp = path_;
  // The process id keeps two players that save at once from writing into the same temporary file.
  temp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Flushing here brings a write error to light before the rename can replace the good file. The
    // enclosing block also closes the stream first.
    if (!file.flush()) throw std::runtime_error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, path_, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("cannot write " + path_.string());
  }
}

}  // namespace player
