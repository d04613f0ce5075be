// The PSF reader's I/O over host files.
#include "host/psf_io.h"

#include <cstdint>
#include <limits>

#include "sdk/abort_callback.h"

// Turns the reader's open, read, seek, tell and close calls into host file operations behind an
// opaque io_handle. io_open borrows a track's already open file from the shared list or opens the
// path itself, and io_close hands a borrowed record back, so a successful open needs exactly one
// close. The mutex guards the list and the in_use flags, while reads and seeks on a lent file run
// without it. Host exceptions raised while opening, reading, seeking or telling end here and
// become null, 0 or -1.
psf_file_container& psf_file_container::global() {
  static psf_file_container container;
  return container;
}

void psf_file_container::add(const char* path, file_ptr file) {
  auto record = std::make_shared<psf_file_opened>();
  record->path = path;
  record->file = std::move(file);
  std::lock_guard<std::mutex> hold(lock_);
  records_.push_back(std::move(record));
}

std::shared_ptr<psf_file_opened> psf_file_container::take(const char* path) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& record : records_) {
    if (record->in_use || record->path != path) continue;
    abort_callback_dummy never;
    // The rewind comes before in_use is set, so a reopen that throws leaves the record free for a
    // later take.
    record->file->reopen(never);
    record->in_use = true;
    return record;
  }
  return nullptr;
}

void psf_file_container::give_back(const std::shared_ptr<psf_file_opened>& record) {
  std::lock_guard<std::mutex> hold(lock_);
  record->in_use = false;
}

void psf_file_container::remove(const char* path) {
  std::lock_guard<std::mutex> hold(lock_);
  // A record that is still lent out leaves the list at once, but the borrower's shared_ptr keeps
  // it and its file alive until io_close.
  std::erase_if(records_, [&](const auto& record) { return record->path == path; });
}

size_t psf_file_container::count(const char* path) {
  std::lock_guard<std::mutex> hold(lock_);
  size_t n = 0;
  for (const auto& record : records_) n += record->path == path;
  return n;
}

namespace {

struct io_handle {
  file_ptr file;
  std::shared_ptr<psf_file_opened> lent;  // set when the file came from the container
};

void* io_open(const char* path) {
  auto* handle = new io_handle;
  try {
    handle->lent = psf_file_container::global().take(path);
    if (handle->lent) {
      handle->file = handle->lent->file;
    } else {
      abort_callback_dummy never;
      filesystem::g_open(handle->file, path, filesystem::open_mode_read, never);
    }
    return handle;
  } catch (...) {
    if (handle->lent) psf_file_container::global().give_back(handle->lent);
    delete handle;
    return nullptr;
  }
}

size_t io_read(void* buffer, size_t size, size_t count, void* h) {
  if (size == 0) return 0;
  // Lowering count keeps size * count within size_t. The division below then counts whole items:
  // 10 bytes read with size 4 give 2.
  if (count > std::numeric_limits<size_t>::max() / size) count = std::numeric_limits<size_t>::max() / size;
  try {
    abort_callback_dummy never;
    return static_cast<io_handle*>(h)->file->read(buffer, size * count, never) / size;
  } catch (...) {
    return 0;
  }
}

int io_seek(void* h, int64_t offset, int whence) {
  if (whence < 0 || whence > 2) return -1;
  try {
    abort_callback_dummy never;
    static_cast<io_handle*>(h)->file->seek_ex(offset, static_cast<file::t_seek_mode>(whence),
                                              never);
    return 0;
  } catch (...) {
    return -1;
  }
}

int io_close(void* h) {
  auto* handle = static_cast<io_handle*>(h);
  handle->file.release();
  if (handle->lent) psf_file_container::global().give_back(handle->lent);
  delete handle;
  return 0;
}

int64_t io_tell(void* h) {
  try {
    abort_callback_dummy never;
    uint64_t pos = static_cast<io_handle*>(h)->file->get_position(never);
    return pos > uint64_t(std::numeric_limits<int64_t>::max()) ? -1 : static_cast<int64_t>(pos);
  } catch (...) {
    return -1;
  }
}

}  // namespace

// Paths are POSIX paths here: only '/' ends a directory part.
const psf_io_callbacks gsf_psf_io = {"/", io_open, io_read, io_seek, io_close, io_tell};
