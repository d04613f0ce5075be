// Component configuration on disk, as a text file of NAME=VALUE lines.
#include "player/config_store.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/settings.h"
#include "host/settings_guids.h"
#include "psf/psf.h"
#include "sdk/cfg_var.h"

namespace player {

namespace {

using settings_limits::max_silence_seconds;
using settings_limits::min_silence_seconds;

// Marks a line that carries a raw record. from_text tests for it before it looks up names, so no
// named setting may begin with these characters.
constexpr char record_prefix[] = "record.";
using kind = setting_kind;

// Compares in byte form, because a record holds its GUID as 16 stored bytes and not as a GUID
// structure. The result points into named_settings, which lets to_text compare addresses to tell
// settings apart; an unknown GUID gives null.
const named_setting* setting_of(const uint8_t* guid_bytes) {
  for (const auto& s : named_settings) {
    uint8_t id[16];
    guid_to_bytes(s.guid, id);
    if (std::memcmp(id, guid_bytes, 16) == 0) return &s;
  }
  return nullptr;
}

// Put together byte by byte, so the result does not depend on the host's byte order or on
// alignment. The shifts are done unsigned because a top byte of 0x80 or more would overflow a
// signed int; FF FF FF FF gives -1. The caller must have checked that four bytes are there.
int32_t le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

// Appends one record: 16 bytes of GUID, the size in four bytes with the lowest first, then the
// data. A four-byte setting thus takes 24 bytes. Records follow each other without padding.
void add_record(std::vector<uint8_t>& out, const uint8_t guid[16], const uint8_t* data,
                size_t size) {
  out.insert(out.end(), guid, guid + 16);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(size) >> (8 * i)));
  out.insert(out.end(), data, data + size);
}

// The text of a setting's value, or nullopt when the value is none the setting takes (then
// the record is kept in its raw form, so nothing is lost).
std::optional<std::string> value_text(kind type, int32_t value) {
  switch (type) {
    case kind::on_off:
      if (value != 0 && value != 1) return std::nullopt;
      return std::string(value ? "1" : "0");
    case kind::time: {
      // The formatter takes an unsigned number, so a negative time would turn into a huge one. It
      // is refused here and kept as a raw record instead.
      if (value < 0) return std::nullopt;
      char text[32];
      psf_format_time(uint32_t(value), text);
      return std::string(text);
    }
    case kind::seconds:
      // The same limits as in parse_value, so that a line written by to_text can be read back by
      // from_text.
      if (value < min_silence_seconds || value > max_silence_seconds) return std::nullopt;
      return std::to_string(value);
  }
  return std::nullopt;
}

// A setting's value from its text; an empty `why` when it is taken.
int32_t parse_value(kind type, const std::string& text, std::string& why) {
  // Failure is told by `why` alone. The 0 returned with it is also a valid value, for instance for
  // "off", so callers must test `why` and not the result.
  switch (type) {
    case kind::on_off:
      if (auto on = parse_switch(text)) return *on ? 1 : 0;
      why = setting_rule(type);
      return 0;
    case kind::time: {
      int32_t ms;
      if (psf_parse_play_time(text.c_str(), ms)) return ms;
      why = setting_rule(type);
      return 0;
    }
    case kind::seconds: {
      char* end = nullptr;
      const long seconds = std::strtol(text.c_str(), &end, 10);
      // strtol alone would take leading blanks and a sign, so " 5" and "+5" are turned away by the
      // digits test. A number too large for long comes back as the largest long and fails the
      // upper limit.
      if (!text.empty() && *end == '\0' &&
          text.find_first_not_of("0123456789") == std::string::npos &&
          seconds >= min_silence_seconds && seconds <= max_silence_seconds) {
        return int32_t(seconds);
      }
      why = setting_rule(type);
      return 0;
    }
  }
  return 0;
}

// Two lower-case digits a byte, high half first: the byte 0x1f becomes "1f". Empty data gives an
// empty string, which unhex reads back as empty data.
std::string hex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Takes digits of either case, so an edited file may use capitals. On false, `out` may hold the
// bytes read up to the bad digit and must not be used.
bool unhex(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return true;
}

// The carriage return is in the set so that a file saved with CRLF line ends reads the same;
// getline has already taken the line feed. A line of blanks only becomes empty.
std::string trimmed(const std::string& s) {
  const size_t from = s.find_first_not_of(" \t\r");
  if (from == std::string::npos) return "";
  return s.substr(from, s.find_last_not_of(" \t\r") - from + 1);
}

std::vector<uint8_t> read_file(const std::filesystem::path& path, bool& found) {
  // A directory opens as a stream but throws on its first read: only a file counts.
  std::error_code ec;
  // `found` separates a missing file from an empty one, which both give no bytes. load needs the
  // difference: an empty settings file still counts as the store. The error-code form of
  // is_regular_file reports failure as false instead of throwing.
  found = !path.empty() && std::filesystem::is_regular_file(path, ec);
  if (!found) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

const char* const switch_words = "1 or 0, on or off, yes or no, true or false";

// The order matters twice: rivelant config pairs each row with a page control by index, and
// to_text writes the settings in this order.
const named_setting named_settings[8] = {
    {"loop_forever", settings_guids::loop_forever, setting_kind::on_off},
    {"default_length", settings_guids::default_length, setting_kind::time},
    {"default_fade", settings_guids::default_fade, setting_kind::time},
    {"skip_opening_silence", settings_guids::skip_opening_silence, setting_kind::on_off},
    {"stop_on_silence", settings_guids::stop_on_silence, setting_kind::on_off},
    {"silence_seconds", settings_guids::silence_seconds, setting_kind::seconds},
    {"interpolation", settings_guids::interpolation, setting_kind::on_off},
    {"declick", settings_guids::declick, setting_kind::on_off},
};

// Worded so that it can stand after a setting's name and a colon, with the refused value following
// it.
std::string setting_rule(setting_kind kind) {
  switch (kind) {
    case setting_kind::on_off:
      return std::string("not a switch (") + switch_words + ")";
    case setting_kind::time:
      return "not a play time ([[h:]m:]s[.fff])";
    case setting_kind::seconds:
      return "not a whole number of seconds from " + std::to_string(min_silence_seconds) + " to " +
             std::to_string(max_silence_seconds);
  }
  return "";
}

// Only these exact lower-case words count: "On" or "1 " gives nullopt.
std::optional<bool> parse_switch(const std::string& text) {
  for (const char* on : {"1", "on", "yes", "true"})
    if (text == on) return true;
  for (const char* off : {"0", "off", "no", "false"})
    if (text == off) return false;
  return std::nullopt;
}

std::filesystem::path config_store::default_path() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME, as if it were not set; otherwise
  // the store would move with the current directory.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    // The empty path is the sign for no store: load finds nothing and save throws.
    return {};
  }
  return base / "rivelant" / "settings.conf";
}

std::filesystem::path config_store::legacy_path() {
  const std::filesystem::path text = default_path();
  // An empty path is passed on as it is. Appending the name to it would give a relative path and
  // so a file in the current directory.
  return text.empty() ? text : text.parent_path() / "tolvane.cfg";
}

std::string config_store::to_text(const std::vector<uint8_t>& records) {
  const auto split = cfg_split_records(records.data(), records.size());
  std::string out =
      "# Rivelant decoder settings, one NAME=VALUE a line (`rivelant config` lists and changes\n"
      "# them too). Switches are 1 or 0 (on/off, yes/no, true/false also do); default_length\n"
      "# and default_fade are times, [[h:]m:]s[.fff], where a default length of 0 plays tracks\n"
      "# without a length for ever; silence_seconds is a whole number from 1 to 300. A setting\n"
      "# left out takes its default.\n";
  // The settings form the outer loop, so the file lists them in table order whatever the order of
  // the records.
  for (const auto& s : named_settings) {
    for (const cfg_record& r : split) {
      // The size is tested before le32 reads four bytes. A named setting with any other size falls
      // through to the raw records below.
      if (setting_of(r.begin) != &s || r.data_size() != 4) continue;
      if (auto text = value_text(s.kind, le32(r.data()))) out += s.name + ("=" + *text) + "\n";
    }
  }
  bool first = true;
  for (const cfg_record& r : split) {
    const named_setting* s = setting_of(r.begin);
    // The exact counterpart of the first pass: what was written by name is skipped, and everything
    // else is written raw. Each record therefore appears once, in one form or the other.
    if (s && r.data_size() == 4 && value_text(s->kind, le32(r.data()))) continue;
    if (first) out += "# Kept for the decoder as they are: window placements and the like.\n";
    first = false;
    out += record_prefix + hex(r.begin, 16) + "=" + hex(r.data(), r.data_size()) + "\n";
  }
  return out;
}

std::vector<uint8_t> config_store::from_text(const std::string& text,
                                             std::vector<std::string>* problems) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string line;
  // Blank lines and comments are counted too, so the number in a problem is the line an editor
  // shows.
  for (int number = 1; std::getline(in, line); ++number) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    auto problem = [&](const std::string& what) {
      if (problems) problems->push_back(std::to_string(number) + ": " + what);
    };
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      problem("not NAME=VALUE: \"" + line + "\"");
      continue;
    }
    // Both sides are trimmed, so "declick = 1" is taken like "declick=1".
    const std::string name = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
    if (name.rfind(record_prefix, 0) == 0) {
      std::vector<uint8_t> guid, data;
      // Sixteen bytes of GUID are required because add_record copies that many without looking.
      // The GUID may belong to a named setting: to_text writes such a record itself when its value
      // has no text form.
      if (!unhex(name.substr(std::strlen(record_prefix)), guid) || guid.size() != 16 ||
          !unhex(value, data)) {
        problem("a record is 32 hexadecimal digits of GUID and its bytes in hexadecimal");
        continue;
      }
      add_record(out, guid.data(), data.data(), data.size());
      continue;
    }
    const named_setting* setting = nullptr;
    for (const auto& s : named_settings)
      if (name == s.name) setting = &s;
    if (!setting) {
      problem("no setting named \"" + name + "\"");
      continue;
    }
    std::string why;
    const int32_t v = parse_value(setting->kind, value, why);
    if (!why.empty()) {
      problem(name + ": " + why + ": \"" + value + "\" (the default stays)");
      continue;
    }
    uint8_t guid[16], data[4];
    guid_to_bytes(setting->guid, guid);
    // Lowest byte first, the reverse of le32. A default_length of 3:00 is 180000 ms, or
    // 0x0002BF20, and is stored as 20 BF 02 00.
    for (int i = 0; i < 4; ++i) data[i] = uint8_t(uint32_t(v) >> (8 * i));
    add_record(out, guid, data, 4);
  }
  return out;
}

std::vector<uint8_t> config_store::load(std::vector<std::string>* problems) const {
  bool found = false;
  const std::vector<uint8_t> text = read_file(path_, found);
  // Once the text file exists it wins, even when it is empty, and the binary file is not looked at
  // again.
  if (found) return from_text(std::string(text.begin(), text.end()), problems);
  if (legacy_.empty()) return {};
  // The earlier binary file, taken over once: written as text and put aside.
  std::vector<uint8_t> records = read_file(legacy_, found);
  if (!found) return {};
  std::vector<uint8_t> whole;
  for (const cfg_record& r : cfg_split_records(records.data(), records.size()))
    whole.insert(whole.end(), r.begin, r.begin + r.size);
  try {
    // The text must be written before the binary file is renamed. If writing throws, the rename is
    // skipped and the old settings stay where they are. A failed rename is ignored, since the text
    // file is found first from then on.
    write_text(whole);
    std::error_code ec;
    auto aside = legacy_;
    aside += ".old";
    std::filesystem::rename(legacy_, aside, ec);
  } catch (const std::runtime_error&) {
    // Not writable now: the binary file is read again next time.
  }
  return whole;
}

void config_store::save(const std::vector<uint8_t>& records) const {
  if (path_.empty()) throw std::runtime_error("no configuration directory (HOME is not set)");
  // The given records come first and stored ones are appended only when their GUID is missing, so
  // a new value replaces the old one whatever its size.
  std::vector<uint8_t> out = records;
  const auto fresh = cfg_split_records(records.data(), records.size());
  // This load may itself take over the binary file, so its records join the first save too. Only
  // records are carried over: comments a user wrote into the file do not survive the rewrite.
  const std::vector<uint8_t> stored = load();
  for (const cfg_record& old : cfg_split_records(stored.data(), stored.size())) {
    bool replaced = false;
    for (const cfg_record& r : fresh)
      replaced = replaced || std::memcmp(r.begin, old.begin, 16) == 0;
    if (!replaced) out.insert(out.end(), old.begin, old.begin + old.size);
  }
  write_text(out);
}

void config_store::write_text(const std::vector<uint8_t>& records) const {
  if (path_.empty()) throw std::runtime_error("no configuration directory (HOME is not set)");
  const std::string text = to_text(records);
  std::error_code ec;
  // The error is not tested here, because a missing directory makes the write below fail, and that
  // is reported.
  std::filesystem::create_directories(path_.parent_path(), ec);
  // The temporary file lies beside the target, since a rename cannot cross file systems. The
  // process id keeps two players that save at the same time from writing into one temporary file.
  auto temp = path_;
  temp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // This one test also covers a failed open or write, because a stream stays in its failed
    // state. The file is closed first and then removed, so no partial file is left behind.
    if (!file.flush()) {
      file.close();
      std::filesystem::remove(temp, ec);
      throw std::runtime_error("cannot write " + temp.string());
    }
  }
  // Replaces the old file in one step: a reader sees either the old settings or the new ones,
  // never half a file. The stream's block has ended by now, so the file is closed.
  std::filesystem::rename(temp, path_, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("cannot write " + path_.string());
  }
}

}  // namespace player
