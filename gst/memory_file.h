// A read-only host file over bytes held in memory: the track as the element received it from
// upstream, handed to the decoder module in place of a file it would open itself.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/filesystem.h"

namespace gst_rivelant {

class memory_file : public file {
 public:
  explicit memory_file(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  size_t read(void* buffer, size_t bytes, abort_callback& abort) override;
  void write(const void* buffer, size_t bytes, abort_callback& abort) override;
  void seek_ex(int64_t offset, t_seek_mode mode, abort_callback& abort) override;
  uint64_t get_position(abort_callback& abort) override;
  uint64_t get_size(abort_callback& abort) override;
  t_filetimestamp get_timestamp(abort_callback& abort) override;
  void reopen(abort_callback& abort) override;
  void truncate(abort_callback& abort) override;
  void flush(abort_callback&) override {}

 private:
  std::vector<uint8_t> bytes_;
  uint64_t position_ = 0;
};

}  // namespace gst_rivelant
