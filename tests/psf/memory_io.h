// In-memory files for the PSF reader tests: a map of path -> bytes behind psf_io_callbacks.
// The callbacks carry no context, so the map is one per test process; tests reset it.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "psf/psf.h"

namespace memory_io {

struct file_handle {
  const std::vector<uint8_t>* data;
  int64_t position;
};

struct state {
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> opened;  // every path asked for, in order
  int open_handles = 0;
};

inline state& files() {
  static state s;
  return s;
}

inline void reset() { files() = state{}; }

inline void* open(const char* path) {
  files().opened.push_back(path);
  auto it = files().files.find(path);
  if (it == files().files.end()) return nullptr;
  ++files().open_handles;
  return new file_handle{&it->second, 0};
}

inline size_t read(void* buffer, size_t size, size_t count, void* handle) {
  auto* h = static_cast<file_handle*>(handle);
  int64_t available = int64_t(h->data->size()) - h->position;
  if (available <= 0 || size == 0) return 0;
  size_t items = std::min<size_t>(count, size_t(available) / size);
  std::memcpy(buffer, h->data->data() + h->position, items * size);
  h->position += int64_t(items * size);
  return items;
}

inline int seek(void* handle, int64_t offset, int whence) {
  auto* h = static_cast<file_handle*>(handle);
  int64_t base = whence == 0 ? 0 : whence == 1 ? h->position : int64_t(h->data->size());
  if (base + offset < 0) return -1;
  h->position = base + offset;
  return 0;
}

inline int close(void* handle) {
  --files().open_handles;
  delete static_cast<file_handle*>(handle);
  return 0;
}

inline int64_t tell(void* handle) { return static_cast<file_handle*>(handle)->position; }

inline const psf_io_callbacks callbacks = {"\\/|:", open, read, seek, close, tell};

}  // namespace memory_io
