// Files and the file system. Every failure is an exception_io (or a subclass); aborts arrive
// as exception_aborted from the abort callback handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/abort_callback.h"
#include "sdk/service.h"

// Seconds since 1970-01-01 UTC times 10^7 (100 ns units); 0 when unknown.
using t_filetimestamp = uint64_t;
constexpr t_filetimestamp filetimestamp_invalid = 0;
constexpr uint64_t filesize_invalid = ~uint64_t(0);

struct t_filestats {
  uint64_t m_size = filesize_invalid;
  t_filetimestamp m_timestamp = filetimestamp_invalid;
};

class file : public service_base {
 public:
  enum t_seek_mode { seek_from_beginning = 0, seek_from_current = 1, seek_from_eof = 2 };

  // Reads up to `bytes`; fewer only at the end of the file. Returns the bytes read.
  virtual size_t read(void* buffer, size_t bytes, abort_callback& abort) = 0;
  virtual void write(const void* buffer, size_t bytes, abort_callback& abort) = 0;
  virtual void seek_ex(int64_t offset, t_seek_mode mode, abort_callback& abort) = 0;
  virtual uint64_t get_position(abort_callback& abort) = 0;
  virtual uint64_t get_size(abort_callback& abort) = 0;
  virtual t_filetimestamp get_timestamp(abort_callback& abort) = 0;
  // Back to offset 0, as if freshly opened.
  virtual void reopen(abort_callback& abort) = 0;
  // Ends the file at the current position.
  virtual void truncate(abort_callback& abort) = 0;
  // Returns once everything written so far is on the disk.
  virtual void flush(abort_callback& abort) = 0;

  void seek(uint64_t position, abort_callback& abort) {
    seek_ex(static_cast<int64_t>(position), seek_from_beginning, abort);
  }
  t_filestats get_stats(abort_callback& abort) {
    t_filestats stats;
    stats.m_size = get_size(abort);
    stats.m_timestamp = get_timestamp(abort);
    return stats;
  }
  // Reads exactly `bytes` or throws exception_io_data.
  void read_object(void* buffer, size_t bytes, abort_callback& abort);
};
using file_ptr = service_ptr_t<file>;

class filesystem : public service_base {
 public:
  // {8A6E1F3C-52D4-4B07-9E1A-3C7F20D5B6E4}
  static constexpr GUID class_guid = {
      0x8a6e1f3c, 0x52d4, 0x4b07, {0x9e, 0x1a, 0x3c, 0x7f, 0x20, 0xd5, 0xb6, 0xe4}};

  enum t_open_mode { open_mode_read, open_mode_write_existing, open_mode_write_new };

  virtual void open(file_ptr& out, const char* path, t_open_mode mode, abort_callback& abort) = 0;

  // Replacing a file in one step: open_replacement creates a new empty file in the same
  // directory as the existing file `path`, under a fresh name (returned in temp_path), with
  // the permissions and owner of `path`; move_replace then puts it in place of `path`, so
  // that readers see the old file or the new one, never a mix. A file that cannot be
  // replaced that way (not a plain file, read-only, several hard links, an owner that cannot
  // be kept) is refused by open_replacement. A file system without these steps refuses
  // every replacement.
  virtual void open_replacement(file_ptr& out, std::string& temp_path, const char* path,
                                abort_callback& abort);
  virtual void move_replace(const char* from, const char* to, abort_callback& abort);
  virtual void remove(const char* path, abort_callback& abort);
  // Size and time stamp of the file at `path` (through symbolic links).
  virtual t_filestats get_stats(const char* path, abort_callback& abort);

  // Opens through the host's file system, or this platform's own files when there is no host.
  static void g_open(file_ptr& out, const char* path, t_open_mode mode, abort_callback& abort);
  static void g_open_read(file_ptr& out, const char* path, abort_callback& abort) {
    g_open(out, path, open_mode_read, abort);
  }
  // The host's file system, or this platform's own files when there is no host.
  static service_ptr_t<filesystem> g_get();
};

// Plain POSIX files: the player's file system, and the fallback of a component without a host.
class posix_filesystem : public filesystem {
 public:
  void open(file_ptr& out, const char* path, t_open_mode mode, abort_callback& abort) override;
  void open_replacement(file_ptr& out, std::string& temp_path, const char* path,
                        abort_callback& abort) override;
  void move_replace(const char* from, const char* to, abort_callback& abort) override;
  void remove(const char* path, abort_callback& abort) override;
  t_filestats get_stats(const char* path, abort_callback& abort) override;
};
