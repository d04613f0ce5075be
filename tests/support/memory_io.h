// In-memory files behind psf_io_callbacks, for the PSF reader's tests and its fuzz target: a
// map of path -> bytes and, optionally, bytes that answer every other path (a chain's
// libraries). The callbacks carry no context, so the files are one per process; reset() empties
// them. Counts open handles so a leak of one shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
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
  std::optional<std::vector<uint8_t>> other;  // opened for every path not in `files`
  std::vector<std::string> opened;            // every path asked for, in order
  int open_handles = 0;
};

inline state& files() {
  static state s;
  return s;
}

inline void reset() { files() = state{}; }

inline void* open(const char* path) {
  state& s = files();
  s.opened.push_back(path);
  auto it = s.files.find(path);
  const std::vector<uint8_t>* data = it != s.files.end() ? &it->second
                                     : s.other             ? &*s.other
                                                           : nullptr;
  if (data == nullptr) return nullptr;
  ++s.open_handles;
  return new file_handle{data, 0};
}

// Short reads past the end, like fread; reads behind the end give nothing.
inline size_t read(void* buffer, size_t size, size_t count, void* handle) {
  auto* h = static_cast<file_handle*>(handle);
  const int64_t available = int64_t(h->data->size()) - h->position;
  if (available <= 0 || size == 0) return 0;
  const size_t items = count < size_t(available) / size ? count : size_t(available) / size;
  if (items) std::memcpy(buffer, h->data->data() + h->position, items * size);
  h->position += int64_t(items * size);
  return items;
}

inline int seek(void* handle, int64_t offset, int whence) {
  auto* h = static_cast<file_handle*>(handle);
  if (whence < 0 || whence > 2) return -1;
  const int64_t base = whence == 0 ? 0 : whence == 1 ? h->position : int64_t(h->data->size());
  if (offset < -base || offset > INT64_MAX / 2) return -1;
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
