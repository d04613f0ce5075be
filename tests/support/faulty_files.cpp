// Fault injection in the host file layer: POSIX files behind a counting, failing wrapper.
#include "tests/support/faulty_files.h"

#include "sdk/filesystem.h"

namespace testing_support {

namespace {

// Wraps the file system so that one chosen call, counted by kind, throws or moves only half its
// bytes. faulty_files() creates the injector and registers the service, which opens files through
// the next file system and hands them out inside faulty_file; both ask hit() before passing a
// countable call on. They share one injector, so counts run across all files rather than per file.
// A test arms it, runs the code under test and reads fired(), calls() or describe() before
// disarm() clears them.
[[noreturn]] void injected() { throw exception_io("Injected I/O fault"); }

class faulty_file : public file {
 public:
  // The injector is held by reference and must outlive the file; the inner file is taken over and
  // released with the wrapper.
  faulty_file(fault_injector& faults, file_ptr inner) : faults_(faults), inner_(std::move(inner)) {
    faults_.file_made(1);
  }
  ~faulty_file() { faults_.file_made(-1); }
  // A copy would run the destructor's -1 twice for a single +1 and spoil the live file count.
  faulty_file(const faulty_file&) = delete;
  faulty_file& operator=(const faulty_file&) = delete;

  size_t read(void* buffer, size_t bytes, abort_callback& abort) override {
    // Set only when hit() returns true, so it may be read only inside that branch.
    io_fault fault;
    if (faults_.hit(io_call::read, &fault)) {
      if (fault == io_fault::fail) injected();
      // A short read is not an error: the caller just gets a smaller count. Half rounds down, so 7
      // bytes become 3 and a request for 1 byte reads nothing.
      return inner_->read(buffer, bytes / 2, abort);
    }
    return inner_->read(buffer, bytes, abort);
  }
  void write(const void* buffer, size_t bytes, abort_callback& abort) override {
    io_fault fault;
    if (faults_.hit(io_call::write, &fault)) {
      if (fault == io_fault::fail) injected();
      // The first half really reaches the inner file before the throw, so the caller is left with
      // a partly written file: of 10 bytes, 5 are passed on.
      inner_->write(buffer, bytes / 2, abort);
      throw exception_io("No space left on device");
    }
    inner_->write(buffer, bytes, abort);
  }
  void seek_ex(int64_t offset, t_seek_mode mode, abort_callback& abort) override {
    if (faults_.hit(io_call::seek, nullptr)) injected();
    inner_->seek_ex(offset, mode, abort);
  }
  uint64_t get_position(abort_callback& abort) override {
    if (faults_.hit(io_call::tell, nullptr)) injected();
    return inner_->get_position(abort);
  }
  uint64_t get_size(abort_callback& abort) override {
    if (faults_.hit(io_call::size, nullptr)) injected();
    return inner_->get_size(abort);
  }
  // Neither counted nor failed; io_call::stat covers only the query by path.
  t_filetimestamp get_timestamp(abort_callback& abort) override {
    return inner_->get_timestamp(abort);
  }
  // A rewind is a seek.
  void reopen(abort_callback& abort) override {
    if (faults_.hit(io_call::seek, nullptr)) injected();
    inner_->reopen(abort);
  }
  void truncate(abort_callback& abort) override {
    if (faults_.hit(io_call::truncate, nullptr)) injected();
    inner_->truncate(abort);
  }
  void flush(abort_callback& abort) override {
    if (faults_.hit(io_call::flush, nullptr)) injected();
    inner_->flush(abort);
  }

 private:
  fault_injector& faults_;
  file_ptr inner_;
};

class faulty_filesystem : public filesystem {
 public:
  void open(file_ptr& out, const char* path, t_open_mode mode, abort_callback& abort) override {
    if (faulty_files().hit(io_call::open, nullptr)) injected();
    file_ptr inner;
    next()->open(inner, path, mode, abort);
    // out is assigned only once the inner open has succeeded, so a failure leaves the caller's
    // pointer as it was.
    out = file_ptr(new service_impl_t<faulty_file>(faulty_files(), std::move(inner)));
  }
  void open_replacement(file_ptr& out, std::string& temp_path, const char* path,
                        abort_callback& abort) override {
    // Thrown before the next file system is asked, so no replacement is made and temp_path stays
    // unchanged.
    if (faulty_files().hit(io_call::create, nullptr)) injected();
    file_ptr inner;
    next()->open_replacement(inner, temp_path, path, abort);
    out = file_ptr(new service_impl_t<faulty_file>(faulty_files(), std::move(inner)));
  }
  void move_replace(const char* from, const char* to, abort_callback& abort) override {
    if (faulty_files().hit(io_call::rename, nullptr)) injected();
    next()->move_replace(from, to, abort);
  }
  // Clean-up after a failure: never made to fail here.
  void remove(const char* path, abort_callback& abort) override { next()->remove(path, abort); }
  t_filestats get_stats(const char* path, abort_callback& abort) override {
    if (faulty_files().hit(io_call::stat, nullptr)) injected();
    return next()->get_stats(path, abort);
  }

 private:
  // The file system that would serve without this one.
  service_ptr_t<filesystem> next() {
    service_ptr_t<filesystem> found;
    service_enum_all<filesystem>([&](service_ptr_t<filesystem> fs) {
      // Passing over this service keeps a forwarded call from coming back here without end. True
      // goes on with the enumeration, false stops it at the first other service.
      if (fs.get_ptr() == this) return true;
      found = fs;
      return false;
    });
    if (found) return found;
    // Static, so the pointer stays valid after the return and later calls share the same object.
    static service_impl_single_t<posix_filesystem> posix;
    return service_ptr_t<filesystem>(&posix);
  }
};

}  // namespace

const char* io_call_name(io_call call) {
  switch (call) {
    case io_call::open: return "open";
    case io_call::read: return "read";
    case io_call::seek: return "seek";
    case io_call::tell: return "tell";
    case io_call::size: return "size";
    case io_call::write: return "write";
    case io_call::truncate: return "truncate";
    case io_call::flush: return "flush";
    case io_call::create: return "create";
    case io_call::rename: return "rename";
    case io_call::stat: return "stat";
  }
  return "?";
}

void fault_injector::arm(io_call call, unsigned nth, io_fault fault) {
  std::lock_guard<std::mutex> hold(lock_);
  // All kinds restart, not just the armed one. live_ is left alone, since files opened earlier
  // will still count themselves out.
  counts_ = {};
  armed_ = true;
  call_ = call;
  nth_ = nth;
  fault_ = fault;
  fired_ = false;
}

void fault_injector::disarm() {
  std::lock_guard<std::mutex> hold(lock_);
  counts_ = {};
  // call_, nth_ and fault_ keep their old values; hit() and describe() ignore them while this is
  // false.
  armed_ = false;
  fired_ = false;
}

unsigned fault_injector::calls(io_call call) const {
  std::lock_guard<std::mutex> hold(lock_);
  return counts_[static_cast<size_t>(call)];
}

bool fault_injector::fired() const {
  std::lock_guard<std::mutex> hold(lock_);
  return fired_;
}

int fault_injector::live_files() const {
  std::lock_guard<std::mutex> hold(lock_);
  return live_;
}

std::string fault_injector::describe() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!armed_) return "no fault";
  // Gives, for example, "failing read #2 (not reached)" when fewer than two reads have happened
  // since arming.
  return std::string(fault_ == io_fault::fail ? "failing " : "short ") + io_call_name(call_) +
         " #" + std::to_string(nth_) + (fired_ ? "" : " (not reached)");
}

bool fault_injector::hit(io_call call, io_fault* fault) {
  std::lock_guard<std::mutex> hold(lock_);
  // Counted before the test, armed or not, which makes nth 1-based. With nth 3, calls 1 and 2
  // pass, call 3 is faulty and call 4 passes again, so a fault strikes once per arming. The lock
  // gives concurrent calls different numbers.
  const unsigned n = ++counts_[static_cast<size_t>(call)];
  if (!armed_ || call != call_ || n != nth_) return false;
  fired_ = true;
  if (fault) *fault = fault_;
  return true;
}

void fault_injector::file_made(int delta) {
  std::lock_guard<std::mutex> hold(lock_);
  live_ += delta;
}

fault_injector& faulty_files() {
  static fault_injector injector;
  // Declared after the injector, so at exit it is destroyed first, while the injector still
  // exists.
  static service_factory_single_t<faulty_filesystem> registration;
  return injector;
}

}  // namespace testing_support
