// The tag writer.
#include "host/gsf_tag_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "psf/psf.h"
#include "psf/psf_tags.h"
#include "sdk/exceptions.h"
#include "sdk/strings.h"

namespace {

// Their several values are written as one text, joined by "; ".
constexpr const char* multi_value_names[] = {"ARTIST",   "ALBUM ARTIST", "PRODUCER",
                                             "COMPOSER", "PERFORMER",    "GENRE"};

bool is_multi_value(const char* name) {
  for (const char* n : multi_value_names)
    if (stricmp_utf8(name, n) == 0) return true;
  return false;
}

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A name the reader would split differently, or that would start a line of its own.
bool writable_name(const char* name) { return *name && !std::strpbrk(name, "=\r\n"); }

// A technical field's integer as a play time in ms; false when it is none.
bool play_time(const char* text, uint32_t& out) {
  if (!text) return false;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || *end || errno == ERANGE || value < 0 || value > 0x7FFFFFFF) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// The lines of a value as the reader will read them: it ends lines at every CR or LF, takes
// the blanks off both ends and drops empty lines. In a multi-value field it also reads a
// line's final ";" as the end of a piece, so a line ending in ";" never reads back as written:
// the whole run of them goes, with the blanks before it.
// Writing exactly these makes the file read back as written and a second save byte-identical.
std::vector<std::string> lines_as_read(std::string_view text, bool multi_value) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t cut = text.find_first_of("\r\n", start);
    if (cut == std::string_view::npos) cut = text.size();
    std::string_view line = psf_tags_trim(text.substr(start, cut - start));
    while (multi_value && !line.empty() && (line.back() == ';' || psf_tags_is_blank(line.back())))
      line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    start = cut + 1;
  }
  return lines;
}

class tag_text {
 public:
  tag_text() : text_("[TAG]utf8=1\n") {}

  void add(const std::string& name, const std::string& value) {
    if (!first_) text_ += '\n';
    first_ = false;
    text_ += name;
    text_ += '=';
    text_ += value;
  }

  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool first_ = true;
};

// The library and refresh fields: the only underscore tags the reader keeps. The first of
// names that read as the same tag wins there, so only it is written.
void add_technical(tag_text& out, const file_info& info) {
  std::vector<std::string> written;
  for (size_t i = 0; i < info.info_get_count(); ++i) {
    const char* raw = info.info_enum_name(i);
    if (raw[0] != '_' || !writable_name(raw)) continue;
    const std::string name(psf_tags_trim(raw));
    if (stricmp_utf8_partial(name.c_str(), "_lib") != 0 &&
        stricmp_utf8(name.c_str(), "_refresh") != 0)
      continue;
    std::string_view value = info.info_enum_value(i);
    const std::string text(psf_tags_trim(value.substr(0, value.find_first_of("\r\n"))));
    bool taken = text.empty();
    for (const std::string& w : written) taken |= stricmp_ascii(w.c_str(), name.c_str()) == 0;
    if (taken) continue;
    written.push_back(name);
    out.add(name, text);
  }
}

bool is_album(const std::string& name) {
  return stricmp_utf8(name.c_str(), "album") == 0 || stricmp_utf8(name.c_str(), "game") == 0;
}
bool is_date(const std::string& name) {
  return stricmp_utf8(name.c_str(), "date") == 0 || stricmp_utf8(name.c_str(), "year") == 0;
}

// The name the reader will give the one date field it gathers all date and year lines into:
// that of the first line written ("date" when that is a year). Date lines other than digits
// are written under it, so that they read back, and are saved again, under the same name.
std::string date_field_name(const file_info& info) {
  for (size_t i = 0; i < info.meta_get_count(); ++i) {
    const char* raw = info.meta_enum_name(i);
    if (!writable_name(raw)) continue;
    const std::string name(psf_tags_trim(raw));
    if (!is_date(name)) continue;
    for (size_t v = 0; v < info.meta_enum_value_count(i); ++v) {
      const std::vector<std::string> lines = lines_as_read(info.meta_enum_value(i, v), false);
      if (lines.empty()) continue;
      return all_digits(lines[0]) || stricmp_utf8(name.c_str(), "year") == 0 ? "date" : name;
    }
  }
  return "date";
}

// The entries of the album or the date: every line of every value of every field the reader
// files there (album and game, or date and year), written where the first such field stands.
// The reader joins all entries of one tag name into one value, in the order the names first
// appear, so the lines go out grouped that way: saving what was read gives the same bytes. A
// date line of digits only is written as a year.
void add_gathered(tag_text& out, const file_info& info, bool album) {
  const std::string date_name = album ? "" : date_field_name(info);
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (size_t i = 0; i < info.meta_get_count(); ++i) {
    const char* raw = info.meta_enum_name(i);
    if (!writable_name(raw)) continue;
    const std::string name(psf_tags_trim(raw));
    if (album ? !is_album(name) : !is_date(name)) continue;
    for (size_t v = 0; v < info.meta_enum_value_count(i); ++v) {
      for (std::string& line : lines_as_read(info.meta_enum_value(i, v), false)) {
        const std::string tag = album ? "game" : all_digits(line) ? "year" : date_name;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == tag; });
        if (group == groups.end()) group = groups.insert(groups.end(), {tag, {}});
        group->second.push_back(std::move(line));
      }
    }
  }
  for (const auto& [tag, lines] : groups) {
    for (const std::string& line : lines) out.add(tag, line);
  }
}

// The metadata entries: tag names as the reader maps them back, one value per field except
// for the multi-value names and the album and date fields. Fields the reader would file under
// a name already written (names differing in blanks at their ends) are left out, as a further
// value of a single-value field is. ReplayGain fields go to `rg`, which the reader fills from
// them.
void add_metadata(tag_text& out, const file_info& info, replaygain_info& rg) {
  std::vector<std::string> written;  // the names they read back as
  bool album_done = false, date_done = false;
  for (size_t i = 0; i < info.meta_get_count(); ++i) {
    const char* raw = info.meta_enum_name(i);
    const size_t count = info.meta_enum_value_count(i);
    if (count == 0 || !writable_name(raw)) continue;
    const std::string name(psf_tags_trim(raw));
    if (name.empty() || name[0] == '_' || stricmp_utf8(name.c_str(), "length") == 0 ||
        stricmp_utf8(name.c_str(), "fade") == 0 || stricmp_utf8(name.c_str(), "utf8") == 0) {
      continue;
    }
    std::string text = info.meta_enum_value(i, 0);
    if (stricmp_utf8_partial(name.c_str(), "replaygain_") == 0) {
      for (const std::string& line : lines_as_read(text, false))
        rg.set_from_meta(name.c_str(), line.c_str());
      continue;
    }
    if (is_album(name) || is_date(name)) {
      bool& done = is_album(name) ? album_done : date_done;
      if (!done) add_gathered(out, info, is_album(name));
      done = true;
      continue;
    }
    bool taken = false;
    for (const std::string& w : written) taken |= stricmp_utf8(w.c_str(), name.c_str()) == 0;
    if (taken) continue;

    if (is_multi_value(name.c_str())) {
      for (size_t v = 1; v < count; ++v) {
        text += "; ";
        text += info.meta_enum_value(i, v);
      }
    }
    const std::vector<std::string> lines = lines_as_read(text, psf_tags_is_multi_value(name));
    if (lines.empty()) continue;
    written.push_back(name);
    for (const std::string& line : lines) out.add(name, line);
  }
}

// The four ReplayGain values as tag names and texts, in the order they are written; an absent
// value has an empty text.
std::array<std::pair<const char*, std::string>, 4> replaygain_texts(const replaygain_info& rg) {
  return {{{"replaygain_track_gain", replaygain_info::format_gain(rg.track_gain)},
           {"replaygain_track_peak", replaygain_info::format_peak(rg.track_peak)},
           {"replaygain_album_gain", replaygain_info::format_gain(rg.album_gain)},
           {"replaygain_album_peak", replaygain_info::format_peak(rg.album_peak)}}};
}

// The ReplayGain entries. The record's values win over metadata ones, as the reader, which
// meets them later, would have it; a value whose text would not read back (not a finite
// number, a gain at or below -1000 dB, a negative peak) is left out.
void add_replaygain(tag_text& out, const file_info& info, replaygain_info rg) {
  for (const auto& [name, text] : replaygain_texts(info.get_replaygain()))
    if (!text.empty()) rg.set_from_meta(name, text.c_str());
  for (const auto& [name, text] : replaygain_texts(rg)) {
    replaygain_info back;
    if (!text.empty() && back.set_from_meta(name, text.c_str())) out.add(name, text);
  }
}

}  // namespace

std::string gsf_tag_text(const file_info& info) {
  tag_text out;
  add_technical(out, info);
  replaygain_info rg;
  add_metadata(out, info, rg);

  char time[32];
  uint32_t length = 0;
  if (play_time(info.info_get("gsf_length"), length)) {
    psf_format_time(length, time);
    out.add("length", time);
    uint32_t fade = 0;
    if (play_time(info.info_get("gsf_fade"), fade)) {
      psf_format_time(fade, time);
      out.add("fade", time);
    }
  }
  add_replaygain(out, info, rg);
  return out.take();
}

void gsf_write_tags(const file_ptr& f, const char* path, const file_info& info,
                    abort_callback& abort) {
  const t_filestats before = f->get_stats(abort);
  uint8_t header[16];
  f->seek(0, abort);
  if (f->read(header, sizeof header, abort) != sizeof header ||
      std::memcmp(header, "PSF\x22", 4) != 0) {
    throw exception_io_data();
  }
  auto u32 = [&](int at) {
    return uint64_t(header[at]) | uint64_t(header[at + 1]) << 8 | uint64_t(header[at + 2]) << 16 |
           uint64_t(header[at + 3]) << 24;
  };
  // Header, reserved area and program are kept byte for byte. A file shorter than they claim
  // is damaged: cutting it there would pad it with zeros instead.
  const uint64_t keep = 16 + u32(4) + u32(8);
  if (before.m_size != filesize_invalid && keep > before.m_size) throw exception_io_data();
  std::vector<uint8_t> prefix(static_cast<size_t>(keep));
  f->seek(0, abort);
  if (f->read(prefix.data(), prefix.size(), abort) != prefix.size()) throw exception_io_data();
  const std::string text = gsf_tag_text(info);

  service_ptr_t<filesystem> fs = filesystem::g_get();
  file_ptr out;
  std::string temp;
  fs->open_replacement(out, temp, path, abort);
  try {
    out->write(prefix.data(), prefix.size(), abort);
    out->write(text.data(), text.size(), abort);
    out->flush(abort);
    out.release();
    const t_filestats now = fs->get_stats(path, abort);
    if (now.m_size != before.m_size || now.m_timestamp != before.m_timestamp) {
      throw exception_io("The file changed while its tags were being written");
    }
    fs->move_replace(temp.c_str(), path, abort);
  } catch (...) {
    out.release();
    try {
      abort_callback_dummy never;
      fs->remove(temp.c_str(), never);
    } catch (...) {
      // The old file is intact; a stray new one is all that is left.
    }
    throw;
  }
}
