// The tag writer.
#include "host/gsf_tag_writer.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psf/psf.h"
#include "sdk/exceptions.h"
#include "sdk/strings.h"

namespace {

// Their several values are written as one text, joined by "; ".
constexpr const char* multi_value_names[] = {"ARTIST",    "ALBUM ARTIST", "PRODUCER",
                                             "COMPOSER", "PERFORMER",    "GENRE"};

bool is_multi_value(const char* name) {
  for (const char* n : multi_value_names)
    if (stricmp_utf8(name, n) == 0) return true;
  return false;
}

bool all_digits(const char* text) {
  if (!*text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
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

  // One entry per line of `text`. The reader ends lines at any CR or LF, so every one of
  // them must end an entry here; a line break kept inside a value would start a line of its
  // own when read back (lost, or read as another tag).
  void add_lines(const std::string& name, const std::string& text) {
    size_t start = 0;
    while (true) {
      size_t cut = text.find_first_of("\r\n", start);
      if (cut == std::string::npos) {
        add(name, text.substr(start));
        return;
      }
      add(name, text.substr(start, cut - start));
      start = cut + (text.compare(cut, 2, "\r\n") == 0 ? 2 : 1);
      if (start >= text.size()) return;
    }
  }

  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool first_ = true;
};

// The metadata entries: tag names as the reader maps them back, one value per field except
// for the multi-value names.
void add_metadata(tag_text& out, const file_info& info) {
  for (size_t i = 0; i < info.meta_get_count(); ++i) {
    const char* name = info.meta_enum_name(i);
    size_t count = info.meta_enum_value_count(i);
    if (name[0] == '_' || stricmp_utf8(name, "length") == 0 || stricmp_utf8(name, "fade") == 0 ||
        !writable_name(name) || count == 0) {
      continue;
    }
    std::string text = info.meta_enum_value(i, 0);
    std::string tag = name;
    if (stricmp_utf8(name, "album") == 0) {
      tag = "game";
    } else if (stricmp_utf8(name, "date") == 0 && all_digits(text.c_str())) {
      tag = "year";
    }
    if (is_multi_value(name)) {
      for (size_t v = 1; v < count; ++v) {
        text += "; ";
        text += info.meta_enum_value(i, v);
      }
    }
    out.add_lines(tag, text);
  }
}

}  // namespace

std::string gsf_tag_text(const file_info& info) {
  tag_text out;
  for (size_t i = 0; i < info.info_get_count(); ++i) {
    const char* name = info.info_enum_name(i);
    if (name[0] != '_' || !writable_name(name)) continue;
    std::string value = info.info_enum_value(i);
    value = value.substr(0, value.find_first_of("\r\n"));
    out.add(name, value);
  }
  add_metadata(out, info);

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

  replaygain_info rg = info.get_replaygain();
  if (rg.is_track_gain_present())
    out.add("replaygain_track_gain", replaygain_info::format_gain(rg.track_gain));
  if (rg.is_track_peak_present())
    out.add("replaygain_track_peak", replaygain_info::format_peak(rg.track_peak));
  if (rg.is_album_gain_present())
    out.add("replaygain_album_gain", replaygain_info::format_gain(rg.album_gain));
  if (rg.is_album_peak_present())
    out.add("replaygain_album_peak", replaygain_info::format_peak(rg.album_peak));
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
