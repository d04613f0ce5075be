// The host file system of the decoder and tag-writer fuzz targets: files in memory, named by
// path, with the replacement steps the tag writer uses. One fuzz process runs one input at a
// time, so the files live in one static table. A call can be made to fail (the Nth write, the
// Nth flush, the rename...) so the targets reach the failure paths too.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/filesystem.h"

namespace memory_files {

struct table {
  // Bytes sit behind shared pointers, so an open memory_file keeps its contents when the path is
  // renamed, removed or replaced by a new file.
  std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> files;
  std::map<std::string, uint64_t> stamps;  // changes with every write
  // Raised by the memory_file constructor and lowered by its destructor; decode_fuzz.cpp requires
  // it to be 0 once the decoder is gone.
  int live = 0;                            // file objects not yet destroyed
  // Source of the stamps; reset() leaves it running, so a file put in later gets a higher stamp
  // than those before it.
  uint64_t clock = 1;
  // Calls counted down to a failure; 0: never.
  unsigned fail_write = 0, fail_flush = 0, fail_rename = 0, fail_create = 0;
  unsigned temp_names = 0;
  // Read by every other path opened for reading, when set (a chain's libraries).
  std::shared_ptr<std::vector<uint8_t>> other;
};

inline table& state() {
  static table t;
  return t;
}

// A countdown of 3 lets two calls pass, fails the third and then rests at 0, so each setting fails
// once. The test for 0 comes first because decrementing an unsigned 0 would wrap and arm a
// failure.
inline bool due(unsigned& countdown) { return countdown != 0 && --countdown == 0; }

class memory_file : public file {
 public:
  memory_file(std::string path, std::shared_ptr<std::vector<uint8_t>> data, bool writable)
      : path_(std::move(path)), data_(std::move(data)), writable_(writable) {
    ++state().live;
  }
  ~memory_file() { --state().live; }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;

  size_t read(void* buffer, size_t bytes, abort_callback& abort) override {
    abort.check();
    // A seek may leave the position past the end; returning here keeps the subtraction below from
    // wrapping.
    if (position_ >= data_->size()) return 0;
    // Short read at the end: with 10 bytes held and the position at 8, a request for 4 yields 2.
    const size_t n = std::min<uint64_t>(bytes, data_->size() - position_);
    std::memcpy(buffer, data_->data() + position_, n);
    position_ += n;
    return n;
  }
  void write(const void* buffer, size_t bytes, abort_callback& abort) override {
    abort.check();
    if (!writable_) throw exception_io_denied();
    // Both refusals come before any change, so a failed write leaves bytes, position and stamp as
    // they were. A write to a read-only file does not use up the countdown.
    if (due(state().fail_write)) throw exception_io("No space left on device");
    // Grows only when the write passes the end; a gap left by an earlier seek past the end is
    // filled with zeros.
    if (position_ + bytes > data_->size()) data_->resize(position_ + bytes);
    std::memcpy(data_->data() + position_, buffer, bytes);
    position_ += bytes;
    state().stamps[path_] = ++state().clock;
  }
  void seek_ex(int64_t offset, t_seek_mode mode, abort_callback& abort) override {
    abort.check();
    int64_t base = mode == seek_from_beginning ? 0
                   : mode == seek_from_current ? int64_t(position_)
                                               : int64_t(data_->size());
    // The lower bound keeps the position from going negative: with 10 bytes, -10 from the end
    // lands on 0 and -11 throws. The upper bound keeps the sum below far from overflow.
    if (offset < -base || offset > (int64_t(1) << 40)) throw exception_io("Seek offset out of range");
    position_ = uint64_t(base + offset);
  }
  uint64_t get_position(abort_callback&) override { return position_; }
  uint64_t get_size(abort_callback&) override { return data_->size(); }
  t_filetimestamp get_timestamp(abort_callback&) override { return state().stamps[path_]; }
  void reopen(abort_callback& abort) override { seek_ex(0, seek_from_beginning, abort); }
  void truncate(abort_callback&) override {
    if (!writable_) throw exception_io_denied();
    // Cuts at the current position and never extends: 10 bytes become 4 at position 4, but stay 10
    // at position 12.
    data_->resize(std::min<uint64_t>(position_, data_->size()));
  }
  void flush(abort_callback&) override {
    if (due(state().fail_flush)) throw exception_io("flush: Input/output error");
  }

 private:
  std::string path_;
  std::shared_ptr<std::vector<uint8_t>> data_;
  bool writable_;
  uint64_t position_ = 0;
};

class memory_filesystem : public filesystem {
 public:
  void open(file_ptr& out, const char* path, t_open_mode mode, abort_callback& abort) override {
    abort.check();
    table& t = state();
    auto it = t.files.find(path);
    if (mode == open_mode_write_new) {
      // A fresh vector rather than a cleared one, so files already open on this path keep the old
      // bytes.
      auto data = std::make_shared<std::vector<uint8_t>>();
      t.files[path] = data;
      t.stamps[path] = ++t.clock;
      out = file_ptr(new service_impl_t<memory_file>(path, data, true));
      return;
    }
    if (it == t.files.end()) {
      // The fallback serves reads only and adds no table entry, so get_stats still reports such a
      // path as not found.
      if (mode != open_mode_read || !t.other) throw exception_io_not_found();
      out = file_ptr(new service_impl_t<memory_file>(path, t.other, false));
      return;
    }
    // An existing file opens at position 0 with its contents kept; any mode but read makes it
    // writable.
    out = file_ptr(new service_impl_t<memory_file>(path, it->second, mode != open_mode_read));
  }
  void open_replacement(file_ptr& out, std::string& temp_path, const char* path,
                        abort_callback& abort) override {
    abort.check();
    table& t = state();
    if (!t.files.count(path)) throw exception_io_not_found();
    if (due(t.fail_create)) throw exception_io_denied("No permission to create files in the file's folder");
    // The first replacement for /m/a.gsf is /m/a.gsf.new-1. The target stays untouched until
    // move_replace puts the new file over it.
    temp_path = std::string(path) + ".new-" + std::to_string(++t.temp_names);
    auto data = std::make_shared<std::vector<uint8_t>>();
    t.files[temp_path] = data;
    t.stamps[temp_path] = ++t.clock;
    out = file_ptr(new service_impl_t<memory_file>(temp_path, data, true));
  }
  void move_replace(const char* from, const char* to, abort_callback& abort) override {
    abort.check();
    table& t = state();
    // Fails before the table changes, so both the old file and its replacement are still there for
    // the caller to deal with.
    if (due(t.fail_rename)) throw exception_io("rename: Device or resource busy");
    auto it = t.files.find(from);
    if (it == t.files.end()) throw exception_io_not_found();
    // The target takes over the source's bytes without a copy; its new stamp marks it as changed.
    t.files[to] = it->second;
    t.stamps[to] = ++t.clock;
    t.files.erase(from);
    t.stamps.erase(from);
  }
  void remove(const char* path, abort_callback&) override {
    if (!state().files.erase(path)) throw exception_io_not_found();
    state().stamps.erase(path);
  }
  t_filestats get_stats(const char* path, abort_callback&) override {
    auto it = state().files.find(path);
    if (it == state().files.end()) throw exception_io_not_found();
    t_filestats stats;
    stats.m_size = it->second->size();
    stats.m_timestamp = state().stamps[path];
    return stats;
  }
};

// Empties the table and puts these files in it; `other`, when given, answers every other path.
inline void reset(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                  const std::vector<uint8_t>* other = nullptr) {
  table& t = state();
  t.files.clear();
  t.stamps.clear();
  // A private copy, so the caller's vector need not outlive this call; the files opened through
  // the fallback all share it.
  t.other = other ? std::make_shared<std::vector<uint8_t>>(*other) : nullptr;
  t.fail_write = t.fail_flush = t.fail_rename = t.fail_create = 0;
  for (const auto& [path, data] : files) {
    t.files[path] = std::make_shared<std::vector<uint8_t>>(data);
    t.stamps[path] = ++t.clock;
  }
}

}  // namespace memory_files
