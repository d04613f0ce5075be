// Fault injection in the host file layer: a file system service whose calls of one kind fail,
// or come up short, at the Nth call after arming. A test binary that calls faulty_files() has
// the service registered ahead of every other one; it passes each call on to the file system
// that would be found without it (another test's service, or POSIX files), so unarmed it only
// counts and the other tests of that binary see their own file system.
#pragma once

#include <array>
#include <iterator>
#include <cstddef>
#include <mutex>
#include <string>

namespace testing_support {

// create: a replacement file beside an existing one; rename: the replacement put in place;
// stat: a path's size and time stamp.
enum class io_call { open, read, seek, tell, size, write, truncate, flush, create, rename, stat };
constexpr io_call kIoCalls[] = {io_call::open,     io_call::read,  io_call::seek,
                                io_call::tell,     io_call::size,  io_call::write,
                                io_call::truncate, io_call::flush, io_call::create,
                                io_call::rename,   io_call::stat};
const char* io_call_name(io_call call);

enum class io_fault {
  fail,   // throws exception_io("Injected I/O fault") and does nothing
  short_, // reads or writes half of the bytes; a short write then throws as a full disk does.
          // Calls that move no bytes fail instead.
};

class fault_injector {
 public:
  // From now on the nth call (1-based) of this kind is faulty; every counter restarts.
  void arm(io_call call, unsigned nth, io_fault fault);
  // Counters restart, nothing is faulty.
  void disarm();
  // Calls of this kind since the last arm or disarm.
  unsigned calls(io_call call) const;
  bool fired() const;
  // Files opened through the service and not yet destroyed.
  int live_files() const;
  // The text of the last fault, for failure messages.
  std::string describe() const;

  // Used by the service: whether this call is the faulty one.
  bool hit(io_call call, io_fault* fault);
  void file_made(int delta);

 private:
  mutable std::mutex lock_;
  std::array<unsigned, std::size(kIoCalls)> counts_{};
  bool armed_ = false;
  io_call call_ = io_call::read;
  unsigned nth_ = 0;
  io_fault fault_ = io_fault::fail;
  bool fired_ = false;
  int live_ = 0;
};

// The one injector of this test binary; registers the service on first use.
fault_injector& faulty_files();

}  // namespace testing_support
