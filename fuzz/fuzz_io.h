// In-memory files for the PSF reader fuzz target: one top-level file and, optionally, one
// library that answers every other path. Counts open handles so a leak of one is caught.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "psf/psf.h"

namespace fuzz_io {

// The callbacks carry no context, so the files live here; one fuzz process runs one input at a
// time.
struct files {
  std::string top_path;
  const uint8_t* top = nullptr;
  size_t top_size = 0;
  const uint8_t* lib = nullptr;  // nullptr: only the top-level path opens
  size_t lib_size = 0;
  int open_handles = 0;
  int opens = 0;
};

inline files& state() {
  static files f;
  return f;
}

struct handle {
  const uint8_t* data;
  size_t size;
  int64_t position;
};

inline void* open(const char* path) {
  files& f = state();
  ++f.opens;
  handle* h = nullptr;
  if (f.top_path == path)
    h = new handle{f.top, f.top_size, 0};
  else if (f.lib)
    h = new handle{f.lib, f.lib_size, 0};
  if (h) ++f.open_handles;
  return h;
}

// Short reads past the end, like fread; reads behind the end give nothing.
inline size_t read(void* buffer, size_t size, size_t count, void* opaque) {
  auto* h = static_cast<handle*>(opaque);
  if (size == 0 || h->position >= int64_t(h->size)) return 0;
  const size_t available = h->size - size_t(h->position);
  const size_t items = count < available / size ? count : available / size;
  if (items) std::memcpy(buffer, h->data + h->position, items * size);
  h->position += int64_t(items * size);
  return items;
}

inline int seek(void* opaque, int64_t offset, int whence) {
  auto* h = static_cast<handle*>(opaque);
  int64_t base = 0;
  if (whence == 1)
    base = h->position;
  else if (whence == 2)
    base = int64_t(h->size);
  else if (whence != 0)
    return -1;
  if (offset < -base || offset > INT64_MAX / 2) return -1;
  h->position = base + offset;
  return 0;
}

inline int close(void* opaque) {
  --state().open_handles;
  delete static_cast<handle*>(opaque);
  return 0;
}

inline int64_t tell(void* opaque) { return static_cast<handle*>(opaque)->position; }

inline const psf_io_callbacks callbacks = {"\\/|:", open, read, seek, close, tell};

}  // namespace fuzz_io
