// The reader's callbacks over stdio, for code that reads files straight from the disk.
#include <cstdio>

#include "psf/psf.h"

namespace {

// Adapts stdio streams to the reader's callback table: the FILE* from opening travels as the
// opaque handle through the later calls until closing releases it.
void* file_open(const char* path) { return std::fopen(path, "rb"); }
size_t file_read(void* buffer, size_t size, size_t count, void* handle) {
  return std::fread(buffer, size, count, static_cast<FILE*>(handle));
}
int file_seek(void* handle, int64_t offset, int whence) {
  // Whence 0 is the start and 1 the current position; any other value, not just 2, seeks from the
  // end.
  const int origin = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  return fseeko(static_cast<FILE*>(handle), off_t(offset), origin) == 0 ? 0 : -1;
}
int file_close(void* handle) { return std::fclose(static_cast<FILE*>(handle)); }
int64_t file_tell(void* handle) { return ftello(static_cast<FILE*>(handle)); }

}  // namespace

const psf_io_callbacks psf_stdio_io = {"/", file_open, file_read, file_seek, file_close, file_tell};
