// The host's shared text helpers.
#include "sdk/strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Decodes one code point and advances; an invalid sequence yields its first byte as
// 0x110000 + byte, so it never equals a real character.
uint32_t next_code_point(const unsigned char*& p) {
  unsigned char c = *p;
  if (c < 0x80) {
    ++p;
    return c;
  }
  // Continuation bytes expected after the lead; stray ones (0x80 to 0xBF) and the overlong leads
  // 0xC0 and 0xC1 get -1.
  int extra = (c >= 0xF0 && c <= 0xF4) ? 3 : (c >= 0xE0) ? 2 : (c >= 0xC2 && c < 0xE0) ? 1 : -1;
  if (extra > 0) {
    // The mask keeps the lead's payload bits: for C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29
    // gives 0xE9.
    uint32_t cp = c & (0x3F >> extra);
    bool ok = true;
    for (int i = 1; i <= extra; ++i) {
      // A terminator also fails this test, so a cut-off sequence never reads past the end of the
      // text.
      if ((p[i] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (ok) {
      p += extra + 1;
      return cp;
    }
  }
  // Only one byte is consumed, so decoding resumes at the very next byte.
  ++p;
  return 0x110000u + c;
}

// Values from 0x110000 up match no range and come back unchanged, which keeps invalid bytes
// distinct.
uint32_t fold(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  if ((c <= 0xDE && c != 0xD7)) return c + 32;  // Latin-1 capitals
  if (c >= 0x100 && c <= 0x137 && (c & 1) == 0) return c + 1;  // Latin Extended-A pairs
  if (c >= 0x139 && c <= 0x148 && (c & 1) == 1) return c + 1;
  if (c >= 0x14A && c <= 0x177 && (c & 1) == 0) return c + 1;
  // This capital's lower case lies back in Latin-1, outside the neighbouring pairs.
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E && (c & 1) == 1) return c + 1;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek capitals
  if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic capitals
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

}  // namespace

int stricmp_utf8(const char* a, const char* b) {
  auto* pa = reinterpret_cast<const unsigned char*>(a);
  auto* pb = reinterpret_cast<const unsigned char*>(b);
  for (;;) {
    // Must come before decoding, which would step over a terminator. The text that ends first
    // sorts first: "ab" against "abc" gives -1.
    if (!*pa || !*pb) return (*pa ? 1 : 0) - (*pb ? 1 : 0);
    uint32_t ca = fold(next_code_point(pa));
    uint32_t cb = fold(next_code_point(pb));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
}

int stricmp_utf8_partial(const char* text, const char* prefix) {
  auto* pa = reinterpret_cast<const unsigned char*>(text);
  auto* pb = reinterpret_cast<const unsigned char*>(prefix);
  // An empty prefix matches every text, since the loop never runs.
  while (*pb) {
    if (!*pa) return -1;
    uint32_t ca = fold(next_code_point(pa));
    uint32_t cb = fold(next_code_point(pb));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

int stricmp_ascii(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Unsigned values keep bytes from 0x80 up above ASCII in the result.
    int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 32;
    if (cb >= 'A' && cb <= 'Z') cb += 32;
    if (ca != cb || ca == 0) return ca - cb;
  }
}

void uBugCheck() {
  // Written before the abort, which runs no exit handlers or static destructors.
  std::fputs("fatal error: uBugCheck\n", stderr);
  std::abort();
}
