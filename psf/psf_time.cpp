// PSF time texts ("length" and "fade" tags): [[hours:]minutes:]seconds[.fraction] <-> milliseconds.
// ":", "." and "," all separate fields; fields have no range limit.
#include <cstdio>
#include <cstring>

#include "psf/psf.h"

namespace {

bool is_separator(char c) { return c == ':' || c == '.' || c == ','; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal value of text[begin, end); an empty field is 0. In 32 bits it wraps like the
// result does; in 64 bits it stops growing at a cap far above any play time.
template <typename T>
T field_value(const char* text, size_t begin, size_t end) {
  constexpr T cap = sizeof(T) == 8 ? T(1) << 40 : ~T(0);
  T value = 0;
  for (size_t i = begin; i < end; ++i) {
    value = value * 10 + T(text[i] - '0');
    if (sizeof(T) == 8 && value > cap) value = cap;
  }
  return value;
}

// Index of the last separator in text[0, end), or -1.
long last_separator(const char* text, size_t end) {
  for (size_t i = end; i > 0; --i)
    if (is_separator(text[i - 1])) return long(i - 1);
  return -1;
}

template <typename T>
bool parse_time(const char* text, T& total) {
  if (!text || !*text) return false;
  const size_t size = std::strlen(text);
  for (size_t i = 0; i < size; ++i)
    if (!is_digit(text[i]) && !is_separator(text[i])) return false;

  total = 0;
  size_t end = size;
  long sep = last_separator(text, end);
  if (sep >= 0 && text[sep] != ':') {
    // Fraction of a second: only its first three digits count.
    size_t digits = size - size_t(sep) - 1;
    if (digits > 3) digits = 3;
    static const unsigned scale[] = {0, 100, 10, 1};
    total += field_value<T>(text, size_t(sep) + 1, size_t(sep) + 1 + digits) * scale[digits];
    end = size_t(sep);
    sep = last_separator(text, end);
  }

  total += 1000u * field_value<T>(text, size_t(sep + 1), end);
  if (sep < 0) return true;

  long minutes_sep = last_separator(text, size_t(sep));
  total += 60000u * field_value<T>(text, size_t(minutes_sep + 1), size_t(sep));
  if (minutes_sep < 0) return true;

  // Hours count only when everything in front of the minutes field is digits.
  if (last_separator(text, size_t(minutes_sep)) < 0)
    total += 3600000u * field_value<T>(text, 0, size_t(minutes_sep));
  return true;
}

}  // namespace

uint32_t psf_parse_time(const char* text) {
  uint32_t total = 0;
  return parse_time(text, total) ? total : PSF_INVALID_TIME;
}

bool psf_parse_play_time(const char* text, int32_t& out) {
  uint64_t total = 0;
  if (!parse_time(text, total) || total > 0x7FFFFFFF) return false;
  out = static_cast<int32_t>(total);
  return true;
}

void psf_format_time(uint32_t milliseconds, char* out) {
  char fraction[8] = "";
  const unsigned ms = milliseconds % 1000;
  if (ms != 0) {
    std::snprintf(fraction, sizeof fraction, ".%3.3u", ms);
    size_t n = std::strlen(fraction);
    while (n > 1 && fraction[n - 1] == '0') fraction[--n] = 0;
  }
  const unsigned hours = milliseconds / 3600000;
  const unsigned minutes = (milliseconds % 3600000) / 60000;
  const unsigned seconds = (milliseconds % 60000) / 1000;
  if (hours > 0)
    std::snprintf(out, 32, "%u:%2.2u:%2.2u%s", hours, minutes, seconds, fraction);
  else if (minutes > 0)
    std::snprintf(out, 32, "%u:%2.2u%s", minutes, seconds, fraction);
  else
    std::snprintf(out, 32, "%u%s", seconds, fraction);
}
