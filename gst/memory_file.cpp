// Reading a track held in memory.
#include "gst/memory_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace gst_rivelant {

// A short count, down to 0 at the end, is a normal result and not an error; only an abort throws.
size_t memory_file::read(void* buffer, size_t bytes, abort_callback& abort) {
  abort.check();
  if (position_ >= bytes_.size()) return 0;
  // The check above keeps this subtraction from wrapping when a seek has left the position past
  // the end. With 10 bytes held, position 8 and 4 requested, n is 2.
  size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, bytes_.size() - position_));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

void memory_file::write(const void*, size_t, abort_callback&) {
  throw exception_io_denied("The stream is read-only");
}

void memory_file::seek_ex(int64_t offset, t_seek_mode mode, abort_callback& abort) {
  abort.check();
  // Any mode other than the first two counts from the end: offset -10 on 100 bytes gives 90.
  int64_t base = mode == seek_from_beginning ? 0
                 : mode == seek_from_current ? static_cast<int64_t>(position_)
                                             : static_cast<int64_t>(bytes_.size());
  // Past the end is allowed, as with files: reads there return nothing.
  if (offset < -base || offset > std::numeric_limits<int64_t>::max() - base)
    throw exception_io("Seek offset out of range");
  // Reached only with a sum from 0 to the int64_t maximum; a rejected offset leaves the position
  // unchanged.
  position_ = static_cast<uint64_t>(base + offset);
}

uint64_t memory_file::get_position(abort_callback& abort) {
  abort.check();
  return position_;
}

uint64_t memory_file::get_size(abort_callback& abort) {
  abort.check();
  return bytes_.size();
}

t_filetimestamp memory_file::get_timestamp(abort_callback& abort) {
  abort.check();
  return filetimestamp_invalid;
}

// Only rewinds; the bytes stay as they are.
void memory_file::reopen(abort_callback& abort) { seek_ex(0, seek_from_beginning, abort); }

void memory_file::truncate(abort_callback&) {
  throw exception_io_denied("The stream is read-only");
}

}  // namespace gst_rivelant
