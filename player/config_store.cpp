// Component configuration on disk.
#include "player/config_store.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace player {
namespace {

struct record_view {
  const uint8_t* guid;
  const uint8_t* begin;  // whole record
  size_t size;
};

// Whole records only; a cut record ends the list.
std::vector<record_view> split(const std::vector<uint8_t>& data) {
  std::vector<record_view> out;
  size_t pos = 0;
  while (data.size() - pos >= 20) {
    const uint8_t* s = data.data() + pos + 16;
    size_t length = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 |
                    uint32_t(s[3]) << 24;
    if (length > data.size() - pos - 20) break;
    out.push_back({data.data() + pos, data.data() + pos, 20 + length});
    pos += 20 + length;
  }
  return out;
}

}  // namespace

std::filesystem::path config_store::default_path() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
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
  if (path_.empty()) return {};
  std::ifstream in(path_, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void config_store::save(const std::vector<uint8_t>& records) const {
  if (path_.empty()) throw std::runtime_error("no configuration directory (HOME is not set)");
  std::vector<uint8_t> out = records;
  auto fresh = split(records);
  const std::vector<uint8_t> stored = load();
  for (const auto& old : split(stored)) {
    bool replaced = false;
    for (const auto& r : fresh) replaced = replaced || std::memcmp(r.guid, old.guid, 16) == 0;
    if (!replaced) out.insert(out.end(), old.begin, old.begin + old.size);
  }
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  auto temp = path_;
  temp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file.flush()) throw std::runtime_error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, path_, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("cannot write " + path_.string());
  }
}

}  // namespace player
