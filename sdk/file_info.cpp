// Track information record.
#include "sdk/file_info.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sdk/strings.h"

namespace {

// Reads and prints ReplayGain values and stores a track's metadata and technical fields.
// set_from_meta picks a parser by field name; both parsers go through parse_number and write their
// result only after a range check, so a rejected text leaves the old value in place. Access by
// name starts with a linear search, meta_find or info_find, and new fields are added only when
// that search fails, which keeps names unique within each list.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A decimal number, optionally signed, with blanks around it and an optional unit after it.
bool parse_number(const char* text, const char* unit, float& out) {
  if (!text) return false;
  const char* p = text;
  while (is_blank(*p)) ++p;
  // std::from_chars takes a leading minus but no plus, so the plus is skipped by hand.
  if (*p == '+') ++p;
  const char* end = p + std::strlen(p);
  double value = 0;
  // std::from_chars ignores the locale, so the decimal sign is a point on every system.
  auto [next, error] = std::from_chars(p, end, value);
  // The finite check is needed because std::from_chars also accepts "inf" and "nan".
  if (error != std::errc() || !std::isfinite(value)) return false;
  p = next;
  while (is_blank(*p)) ++p;
  if (unit && stricmp_utf8_partial(p, unit) == 0) p += std::strlen(unit);
  while (is_blank(*p)) ++p;
  // Text left after the number and unit rejects the whole value: "-6.5 dB" and "-6.5" both give
  // -6.5, while "-6.5 x" fails.
  if (*p) return false;
  out = static_cast<float>(value);
  return true;
}

}  // namespace

bool replaygain_info::parse_gain(const char* text, float& out) {
  float v;
  // gain_invalid, -1000, marks an absent gain, so a text with that value or less is refused
  // instead of being stored as "absent".
  if (!parse_number(text, "dB", v) || v <= gain_invalid) return false;
  out = v;
  return true;
}

bool replaygain_info::parse_peak(const char* text, float& out) {
  float v;
  if (!parse_number(text, nullptr, v) || v < 0) return false;
  out = v;
  return true;
}

std::string replaygain_info::format_gain(float gain) {
  if (gain == gain_invalid) return {};
  // Room for the largest float in full (39 digits), so no value is cut short.
  char buffer[64];
  // The sign is printed for positive gains too: 3 becomes "+3.00 dB", which parse_gain can read
  // back.
  std::snprintf(buffer, sizeof buffer, "%+.2f dB", static_cast<double>(gain));
  return buffer;
}

std::string replaygain_info::format_peak(float peak) {
  if (peak == peak_invalid) return {};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", static_cast<double>(peak));
  return buffer;
}

bool replaygain_info::set_from_meta(const char* name, const char* value) {
  if (stricmp_utf8(name, "replaygain_album_gain") == 0) return parse_gain(value, album_gain);
  if (stricmp_utf8(name, "replaygain_album_peak") == 0) return parse_peak(value, album_peak);
  if (stricmp_utf8(name, "replaygain_track_gain") == 0) return parse_gain(value, track_gain);
  if (stricmp_utf8(name, "replaygain_track_peak") == 0) return parse_peak(value, track_peak);
  return false;
}

size_t file_info::meta_find(const char* name) const {
  for (size_t i = 0; i < meta_.size(); ++i) {
    if (stricmp_utf8(meta_[i].name.c_str(), name) == 0) return i;
  }
  return npos;
}

const char* file_info::meta_get(const char* name, size_t value) const {
  size_t i = meta_find(name);
  // The pointer returned below belongs to the stored string and holds only until that field is
  // changed or removed.
  if (i == npos || value >= meta_[i].values.size()) return nullptr;
  return meta_[i].values[value].c_str();
}

size_t file_info::meta_get_value_count(const char* name) const {
  size_t i = meta_find(name);
  return i == npos ? 0 : meta_[i].values.size();
}

void file_info::meta_add(const char* name, const char* value) {
  size_t i = meta_find(name);
  if (i == npos) {
    meta_.push_back({name, {value}});
  } else {
    // Values are not compared, so adding the same text twice stores it twice.
    meta_[i].values.emplace_back(value);
  }
}

void file_info::meta_set(const char* name, const char* value) {
  size_t i = meta_find(name);
  if (i == npos) {
    meta_.push_back({name, {value}});
  } else {
    meta_[i].values.assign(1, value);
  }
}

void file_info::meta_modify_value(size_t index, size_t value, const char* text) {
  // Neither index is checked; both must lie below the current counts.
  meta_[index].values[value] = text;
}

void file_info::meta_remove_field(const char* name) {
  size_t i = meta_find(name);
  // Later fields move down by one, so indexes found before this call no longer fit them.
  if (i != npos) meta_.erase(meta_.begin() + static_cast<std::ptrdiff_t>(i));
}

size_t file_info::info_find(const char* name) const {
  for (size_t i = 0; i < info_.size(); ++i) {
    if (stricmp_ascii(info_[i].name.c_str(), name) == 0) return i;
  }
  return npos;
}

const char* file_info::info_get(const char* name) const {
  size_t i = info_find(name);
  return i == npos ? nullptr : info_[i].value.c_str();
}

void file_info::info_set(const char* name, const char* value) {
  size_t i = info_find(name);
  if (i == npos) {
    info_.push_back({name, value});
  } else {
    info_[i].value = value;
  }
}

void file_info::info_set_int(const char* name, int64_t value) {
  info_set(name, std::to_string(value).c_str());
}

bool file_info::info_remove(const char* name) {
  size_t i = info_find(name);
  if (i == npos) return false;
  info_.erase(info_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}
