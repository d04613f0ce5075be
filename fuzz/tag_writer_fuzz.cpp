// Fuzz target: the tag writer on random track information and damaged files. The input is two
// control bytes, a tag script, the marker "|FILE|" and the file. Control byte 0 picks a file
// call to fail (1 write, 2 flush, 3 rename, 4 creating the replacement; else none), byte 1 at
// which of those calls. Script lines (LF-separated) are "\x01<name>=<value>" for a technical
// field, "\x02<gain>" for a track gain, else "<name>=<value>" for a metadata value.
// Contracts: no crash, sanitizer report or leak; a failed write leaves the file byte for byte
// as it was and nothing beside it; a good write keeps the header, reserved area and program,
// writes every entry as the reader will take it (no blanks at the ends of name or value,
// nothing empty, no final ";" in a multi-value field), reads back to the same metadata
// wherever the value can be written as is, and is a fixed point: saving what was read back
// leaves the file byte for byte as it is.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/memory_files.h"
#include "host/input_gsf.h"
#include "psf/psf_tags.h"
#include "sdk/foobar2000.h"

namespace {

service_factory_single_t<memory_files::memory_filesystem> g_files;

constexpr char kPath[] = "/m/t.gsf";
constexpr char kMarker[] = "|FILE|";
constexpr size_t kMarkerSize = sizeof kMarker - 1;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

file_info script_info(const std::string& script) {
  file_info info;
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == '\x02') {
      replaygain_info rg = info.get_replaygain();
      rg.track_gain = float(std::atof(line.c_str() + 1));
      info.set_replaygain(rg);
      continue;
    }
    const bool technical = line[0] == '\x01';
    if (technical) line.erase(0, 1);
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (technical)
      info.info_set(name.c_str(), value.c_str());
    else
      info.meta_add(name.c_str(), value.c_str());
  }
  return info;
}

bool blank(char ch) { return uint8_t(ch) >= 1 && uint8_t(ch) <= 0x20; }

// Written and read back unchanged: no line breaks, no blanks at the ends, not empty.
bool plain_text(const std::string& s) {
  return !s.empty() && !blank(s.front()) && !blank(s.back()) &&
         s.find_first_of("\r\n") == std::string::npos;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = char(std::tolower(uint8_t(ch)));
  return s;
}

// Metadata names the reader treats as its own, or renames on the way.
bool plain_name(const std::string& name) {
  static const char* const reserved[] = {"utf8",  "length", "fade", "game", "album", "year",
                                         "date",  "track",  "artist", "album artist",
                                         "producer", "composer", "performer", "genre"};
  if (!plain_text(name) || name[0] == '_' || name.find('=') != std::string::npos) return false;
  const std::string l = lower(name);
  if (l.rfind("replaygain_", 0) == 0 || l.rfind("gsf_", 0) == 0) return false;
  for (const char* r : reserved)
    if (l == r) return false;
  return true;
}

std::vector<uint8_t> bytes_of(const char* path) {
  auto& files = memory_files::state().files;
  auto it = files.find(path);
  return it == files.end() ? std::vector<uint8_t>{} : *it->second;
}

// Opens for writing and retags; "" on success, else the error text.
std::string retag(const file_info& info) {
  abort_callback_dummy never;
  try {
    input_gsf writer;
    writer.open(file_ptr(), kPath, input_open_info_write, never);
    writer.retag(info, never);
    return "";
  } catch (const exception_aborted&) {
    check(false, "no abort was asked for");
  } catch (const exception_io& e) {
    return std::string("error: ") + e.what();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected exception: %s\n", e.what());
    check(false, "only the host's I/O exceptions");
  }
  return "?";
}

file_info read_back() {
  abort_callback_dummy never;
  input_gsf reader;
  reader.open(file_ptr(), kPath, input_open_info_read, never);
  file_info info;
  reader.get_info(info, never);
  return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x10000) return -1;
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t cut = rest.find(kMarker);
  if (cut == std::string::npos) return -1;
  const file_info info = script_info(rest.substr(0, cut));
  const std::vector<uint8_t> file(rest.begin() + long(cut + kMarkerSize), rest.end());
  memory_files::reset({{kPath, file}});
  memory_files::table& t = memory_files::state();
  const unsigned nth = 1 + data[1] % 4;
  switch (data[0] % 8) {
    case 1: t.fail_write = nth; break;
    case 2: t.fail_flush = nth; break;
    case 3: t.fail_rename = nth; break;
    case 4: t.fail_create = nth; break;
    default: break;
  }

  const std::string result = retag(info);
  check(t.live == 0, "every file is closed after the write");
  check(t.files.size() == 1, "nothing is left beside the file");
  const std::vector<uint8_t> after = bytes_of(kPath);
  if (!result.empty()) {
    check(after == file, "a failed write leaves the file as it was");
    return 0;
  }
  check(file.size() >= 16, "only a file with a header can be written");
  const uint64_t keep = 16 + uint64_t(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24) +
                        uint64_t(file[8] | file[9] << 8 | file[10] << 16 | uint32_t(file[11]) << 24);
  check(keep <= file.size() && after.size() >= keep &&
            std::memcmp(after.data(), file.data(), size_t(keep)) == 0,
        "header, reserved area and program are kept");

  t.fail_write = t.fail_flush = t.fail_rename = t.fail_create = 0;
  // Every entry is taken by the reader exactly as it stands.
  const std::string tags(after.begin() + long(keep), after.end());
  check(tags.rfind("[TAG]utf8=1\n", 0) == 0, "the tag area starts with its header line");
  for (size_t start = 12; start < tags.size();) {
    size_t end = tags.find('\n', start);
    if (end == std::string::npos) end = tags.size();
    const std::string line = tags.substr(start, end - start);
    start = end + 1;
    auto entry_check = [&](bool ok, const char* what) {
      if (!ok) std::fprintf(stderr, "entry: %s\n", line.c_str());
      check(ok, what);
    };
    const size_t eq = line.find('=');
    entry_check(eq != std::string::npos && eq > 0 && eq + 1 < line.size(),
                "an entry has a name and a value");
    const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    entry_check(!blank(name.front()) && !blank(name.back()) && !blank(value.front()) &&
                    !blank(value.back()) && value.find('\r') == std::string::npos,
                "no entry has blanks at the ends of its name or value, nor a CR");
    entry_check(!psf_tags_is_multi_value(name) || value.back() != ';',
                "no multi-value entry ends in a semicolon");
  }

  const file_info back = read_back();
  // Names the reader trims to the same text are one field when read back.
  auto trimmed = [](std::string s) {
    while (!s.empty() && blank(s.back())) s.pop_back();
    size_t from = 0;
    while (from < s.size() && blank(s[from])) ++from;
    return lower(s.substr(from));
  };
  for (size_t i = 0; i < info.meta_get_count(); ++i) {
    const std::string name = info.meta_enum_name(i);
    if (!plain_name(name) || info.meta_enum_value_count(i) == 0) continue;
    bool shared = false;
    for (size_t j = 0; j < info.meta_get_count(); ++j)
      shared |= j != i && trimmed(info.meta_enum_name(j)) == lower(name);
    if (shared) continue;
    const std::string value = info.meta_enum_value(i, 0);
    if (!plain_text(value)) continue;
    const char* got = back.meta_get(name.c_str(), 0);
    if (!got || value != got)
      std::fprintf(stderr, "field '%s': wrote '%s', read '%s'\n", name.c_str(), value.c_str(),
                   got ? got : "(none)");
    check(got && value == got, "a plain value reads back as written");
  }
  // A fixed point: saving what was read changes nothing, however often.
  for (int round = 0; round < 2; ++round) {
    check(retag(read_back()).empty(), "what was read back can be written again");
    check(t.live == 0 && t.files.size() == 1, "the later writes leave nothing behind");
    if (bytes_of(kPath) != after) {
      const std::vector<uint8_t> now = bytes_of(kPath);
      std::fprintf(stderr, "first save:\n%s\nafter saving what was read:\n%s\n",
                   std::string(after.begin() + long(keep), after.end()).c_str(),
                   std::string(now.begin() + long(keep), now.end()).c_str());
    }
    check(bytes_of(kPath) == after, "saving what was read back leaves the file as it is");
  }
  return 0;
}
