// The file system over POSIX files.
#include "sdk/filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void throw_errno(const char* what, int error) {
  if (error == ENOENT || error == ENOTDIR) throw exception_io_not_found();
  if (error == EACCES || error == EPERM || error == EROFS) throw exception_io_denied();
  throw exception_io(std::string(what) + ": " + std::strerror(error));
}

class posix_file : public file {
 public:
  explicit posix_file(int fd) : fd_(fd) {}
  ~posix_file() { ::close(fd_); }
  posix_file(const posix_file&) = delete;
  posix_file& operator=(const posix_file&) = delete;

  size_t read(void* buffer, size_t bytes, abort_callback& abort) override {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < bytes) {
      abort.check();
      ssize_t n = ::read(fd_, out + done, bytes - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno("read", errno);
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  void write(const void* buffer, size_t bytes, abort_callback& abort) override {
    auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < bytes) {
      abort.check();
      ssize_t n = ::write(fd_, in + done, bytes - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno("write", errno);
      }
      done += static_cast<size_t>(n);
    }
  }

  void seek_ex(int64_t offset, t_seek_mode mode, abort_callback& abort) override {
    abort.check();
    int whence = mode == seek_from_beginning ? SEEK_SET : mode == seek_from_current ? SEEK_CUR
                                                                                     : SEEK_END;
    if (::lseek(fd_, static_cast<off_t>(offset), whence) < 0) {
      if (errno == EINVAL) throw exception_io("Seek offset out of range");
      throw_errno("seek", errno);
    }
  }

  uint64_t get_position(abort_callback& abort) override {
    abort.check();
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) throw_errno("tell", errno);
    return static_cast<uint64_t>(pos);
  }

  uint64_t get_size(abort_callback& abort) override {
    abort.check();
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw_errno("stat", errno);
    return static_cast<uint64_t>(st.st_size);
  }

  t_filetimestamp get_timestamp(abort_callback& abort) override {
    abort.check();
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw_errno("stat", errno);
    return static_cast<t_filetimestamp>(st.st_mtim.tv_sec) * 10000000u +
           static_cast<t_filetimestamp>(st.st_mtim.tv_nsec / 100);
  }

  void reopen(abort_callback& abort) override { seek_ex(0, seek_from_beginning, abort); }

  void truncate(abort_callback& abort) override {
    uint64_t pos = get_position(abort);
    if (::ftruncate(fd_, static_cast<off_t>(pos)) != 0) throw_errno("truncate", errno);
  }

 private:
  int fd_;
};

}  // namespace

void file::read_object(void* buffer, size_t bytes, abort_callback& abort) {
  if (read(buffer, bytes, abort) != bytes) throw exception_io_data("Unexpected end of file");
}

void posix_filesystem::open(file_ptr& out, const char* path, t_open_mode mode,
                            abort_callback& abort) {
  abort.check();
  int flags = O_CLOEXEC;
  switch (mode) {
    case open_mode_read:
      flags |= O_RDONLY;
      break;
    case open_mode_write_existing:
      flags |= O_RDWR;
      break;
    case open_mode_write_new:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  int fd = ::open(path, flags, 0666);
  if (fd < 0) throw_errno("open", errno);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw exception_io_data("Is a directory");
  }
  out = file_ptr(new service_impl_t<posix_file>(fd));
}

void filesystem::g_open(file_ptr& out, const char* path, t_open_mode mode, abort_callback& abort) {
  service_ptr_t<filesystem> fs = service_find_first<filesystem>();
  if (fs) {
    fs->open(out, path, mode, abort);
    return;
  }
  static service_impl_single_t<posix_filesystem> fallback;
  fallback.open(out, path, mode, abort);
}
