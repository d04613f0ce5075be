// The host's shared text helpers (UTF-8 throughout) and its fatal-error call.
#pragma once

#include <cstddef>

// Case-insensitive comparison of UTF-8 texts: <0, 0 (equal) or >0. Letters of the Latin,
// Greek and Cyrillic blocks fold to lower case; bytes that are not valid UTF-8 compare as
// themselves.
int stricmp_utf8(const char* a, const char* b);
// 0 when `text` begins with `prefix` under the same folding, else like stricmp_utf8 over the
// length of the prefix.
int stricmp_utf8_partial(const char* text, const char* prefix);
// ASCII-only case folding, the C library's rule.
int stricmp_ascii(const char* a, const char* b);

// Fatal error inside the host or a component: reports and ends the process.
[[noreturn]] void uBugCheck();
