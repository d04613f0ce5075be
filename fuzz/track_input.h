// The input the decode and library targets both take, so that they share one corpus: eight
// control bytes, a GSF file, and optionally the marker "|LIB|" followed by the library every
// other path opens. Also their shared way of failing a contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace track_input {

constexpr size_t kControls = 8;
constexpr long kCheckBudget = 200;  // abort checks per input; a slice or less each

struct bytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct parts {
  const uint8_t* controls;  // kControls bytes
  bytes file;
  bytes library;  // data is null when the input has no marker
};

// False for an input too short to hold the control bytes.
inline bool split(const uint8_t* data, size_t size, parts& out) {
  static constexpr char marker[] = "|LIB|";
  constexpr size_t marker_size = sizeof marker - 1;
  if (size < kControls) return false;
  out.controls = data;
  out.file = {data + kControls, size - kControls};
  out.library = {};
  for (size_t i = 0; i + marker_size <= out.file.size; ++i) {
    if (std::memcmp(out.file.data + i, marker, marker_size) == 0) {
      out.library = {out.file.data + i + marker_size, out.file.size - i - marker_size};
      out.file.size = i;
      break;
    }
  }
  return true;
}

inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

}  // namespace track_input
