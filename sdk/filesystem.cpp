// The file system over POSIX files.
#include "sdk/filesystem.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Implements files and their replacement on POSIX descriptors, with failed system calls turned
// into exception_io types by throw_errno. open and open_replacement wrap a descriptor in a
// posix_file, which closes it when destroyed. To rewrite a file, a caller takes a temporary file
// from open_replacement, writes and flushes it, then hands its name to move_replace, which itself
// flushes only the folder. g_get chooses between a registered file system and the built-in one.
[[noreturn]] void throw_errno(const char* what, int error) {
  // ENOTDIR means that a parent in the path is not a folder, so nothing can exist under that name.
  if (error == ENOENT || error == ENOTDIR) throw exception_io_not_found();
  if (error == EROFS) throw exception_io_denied("Read-only file system");
  if (error == EACCES || error == EPERM) throw exception_io_denied();
  if (error == EISDIR) throw exception_io_data("Is a directory");
  if (error == ENOSPC || error == EDQUOT) throw exception_io("No space left on device");
  throw exception_io(std::string(what) + ": " + std::strerror(error));
}

t_filetimestamp timestamp_of(const struct stat& st) {
  // Seconds and nanoseconds both become 100 ns units: 2 s and 500 ns give 20000000 + 5 = 20000005.
  return static_cast<t_filetimestamp>(st.st_mtim.tv_sec) * 10000000u +
         static_cast<t_filetimestamp>(st.st_mtim.tv_nsec / 100);
}

// The file a path names, through symbolic links: a replacement goes beside the target, so the
// link stays a link.
std::string resolved(const char* path) {
  char buffer[PATH_MAX];
  // realpath fails for a path that does not exist, so both replacement steps need an existing
  // target.
  if (!::realpath(path, buffer)) throw_errno("open", errno);
  return buffer;
}

class posix_file : public file {
 public:
  // Takes ownership of the descriptor. Copying is disabled below because two objects would close
  // the same one.
  explicit posix_file(int fd) : fd_(fd) {}
  ~posix_file() { ::close(fd_); }
  posix_file(const posix_file&) = delete;
  posix_file& operator=(const posix_file&) = delete;

  size_t read(void* buffer, size_t bytes, abort_callback& abort) override {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < bytes) {
      abort.check();
      // One call may deliver fewer bytes than asked for, so the loop continues behind those
      // already received until the request is met or the file ends.
      ssize_t n = ::read(fd_, out + done, bytes - done);
      if (n < 0) {
        // A signal interrupted the call before any data moved; the retry passes the abort check
        // again.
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
      // A short write is no error: if 60 of 100 bytes were taken, the next round starts at byte
      // 60. An exception midway leaves the earlier bytes in the file.
      done += static_cast<size_t>(n);
    }
  }

  void seek_ex(int64_t offset, t_seek_mode mode, abort_callback& abort) override {
    abort.check();
    int whence = mode == seek_from_beginning ? SEEK_SET : mode == seek_from_current ? SEEK_CUR
                                                                                     : SEEK_END;
    if (::lseek(fd_, static_cast<off_t>(offset), whence) < 0) {
      // lseek gives EINVAL for a position before the start of the file. A position past the end is
      // accepted.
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
    return timestamp_of(st);
  }

  void reopen(abort_callback& abort) override { seek_ex(0, seek_from_beginning, abort); }

  void truncate(abort_callback& abort) override {
    uint64_t pos = get_position(abort);
    // ftruncate does not move the position, so the next write continues at the new end.
    if (::ftruncate(fd_, static_cast<off_t>(pos)) != 0) throw_errno("truncate", errno);
  }

  void flush(abort_callback& abort) override {
    abort.check();
    if (::fsync(fd_) != 0) throw_errno("flush", errno);
  }

 private:
  int fd_;
};

}  // namespace

void file::read_object(void* buffer, size_t bytes, abort_callback& abort) {
  // After a short read the bytes that did arrive are in the buffer and the position has moved on.
  if (read(buffer, bytes, abort) != bytes) throw exception_io_data("Unexpected end of file");
}

void posix_filesystem::open(file_ptr& out, const char* path, t_open_mode mode,
                            abort_callback& abort) {
  abort.check();
  // Keeps the descriptor from being inherited by programs this process starts.
  int flags = O_CLOEXEC;
  switch (mode) {
    case open_mode_read:
      flags |= O_RDONLY;
      break;
    case open_mode_write_existing:
      // Without O_CREAT a missing file is an error here. Both write modes also allow reading.
      flags |= O_RDWR;
      break;
    case open_mode_write_new:
      // O_TRUNC drops the content of an existing file as soon as it is opened.
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  int fd = ::open(path, flags, 0666);
  if (fd < 0) throw_errno("open", errno);
  struct stat st;
  // POSIX lets a folder be opened for reading, so it is refused here. No posix_file owns the
  // descriptor yet, hence the close by hand.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw exception_io_data("Is a directory");
  }
  out = file_ptr(new service_impl_t<posix_file>(fd));
}

void posix_filesystem::open_replacement(file_ptr& out, std::string& temp_path, const char* path,
                                        abort_callback& abort) {
  abort.check();
  const std::string target = resolved(path);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) throw_errno("stat", errno);
  if (S_ISDIR(st.st_mode)) throw exception_io_data("Is a directory");
  if (!S_ISREG(st.st_mode)) throw exception_io_data("Not a plain file");
  // Refused even where the user could override it: read-only is the owner's wish.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) throw exception_io_denied("Read-only file");
  // A rename changes one name only; the other links would keep the old content.
  if (st.st_nlink > 1) {
    throw exception_io("The file has several hard links; replacing it would separate them");
  }
  size_t cut = target.find_last_of('/');
  // The temporary file shares the target's folder because rename cannot cross file systems. For
  // "/music/a.gsf" the pattern is "/music/.a.gsf.new-XXXXXX".
  std::string name = "." + target.substr(cut + 1) + ".new-XXXXXX";
  std::string temp = target.substr(0, cut + 1) + name;
  // mkostemp writes the chosen name into temp and creates the file with mode 0600, which is why
  // the mode is set again below.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == EACCES || error == EPERM) {
      throw exception_io_denied("No permission to create files in the file's folder");
    }
    throw_errno("create", error);
  }
  struct stat made;
  int error = 0;
  // The owner is set before the mode, since changing the owner can clear the set-user-ID and
  // set-group-ID bits. When both ids already match, fchown is skipped.
  if (::fstat(fd, &made) != 0) {
    error = errno;
  } else if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
             ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw exception_io_denied("The file's owner cannot be kept in a rewritten file");
  } else if (::fchmod(fd, st.st_mode & 07777) != 0) {
    error = errno;
  }
  // The error was saved earlier because close and unlink may overwrite errno. Removing the file
  // leaves nothing behind beside the target.
  if (error != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw_errno("create", error);
  }
  // The outputs are set only on success. From here the caller must move or remove the temporary
  // file; destroying the file object only closes it.
  out = file_ptr(new service_impl_t<posix_file>(fd));
  temp_path = temp;
}

void posix_filesystem::move_replace(const char* from, const char* to, abort_callback& abort) {
  abort.check();
  const std::string target = resolved(to);
  // rename swaps the name in one step. If it fails, the target is unchanged and the file at from
  // is still there.
  if (::rename(from, target.c_str()) != 0) throw_errno("rename", errno);
  // The new name must reach the disk too; the file is in place either way, so a failure to
  // flush the folder is not reported as a failed replacement.
  size_t cut = target.find_last_of('/');
  // Keeping the slash makes the folder of a file in the root "/" and not an empty path.
  int dir = ::open(target.substr(0, cut + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void posix_filesystem::remove(const char* path, abort_callback& abort) {
  abort.check();
  // unlink removes a symbolic link itself, whereas get_stats and the replacement steps follow it.
  if (::unlink(path) != 0) throw_errno("remove", errno);
}

t_filestats posix_filesystem::get_stats(const char* path, abort_callback& abort) {
  abort.check();
  struct stat st;
  if (::stat(path, &st) != 0) throw_errno("stat", errno);
  t_filestats stats;
  stats.m_size = static_cast<uint64_t>(st.st_size);
  stats.m_timestamp = timestamp_of(st);
  return stats;
}

void filesystem::open_replacement(file_ptr&, std::string&, const char*, abort_callback&) {
  throw exception_io("This file system cannot replace files safely");
}

void filesystem::move_replace(const char*, const char*, abort_callback&) {
  throw exception_io("This file system cannot replace files safely");
}

void filesystem::remove(const char*, abort_callback&) {
  throw exception_io("This file system cannot remove files");
}

// Unlike the defaults above this does not throw; it reports size and time stamp as unknown.
t_filestats filesystem::get_stats(const char*, abort_callback&) { return t_filestats(); }

service_ptr_t<filesystem> filesystem::g_get() {
  service_ptr_t<filesystem> fs = service_find_first<filesystem>();
  if (fs) return fs;
  // One shared instance, created on first need. The lookup above runs on each call, so a file
  // system registered later takes over.
  static service_impl_single_t<posix_filesystem> fallback;
  return service_ptr_t<filesystem>(&fallback);
}

void filesystem::g_open(file_ptr& out, const char* path, t_open_mode mode, abort_callback& abort) {
  g_get()->open(out, path, mode, abort);
}
