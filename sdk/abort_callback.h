// Cancellation: long operations poll check(), which throws exception_aborted once asked to stop.
#pragma once

#include <atomic>

#include "sdk/exceptions.h"

class abort_callback {
 public:
  virtual bool is_aborting() const = 0;
  void check() const {
    if (is_aborting()) throw exception_aborted();
  }

 protected:
  ~abort_callback() = default;
};

// Settable from any thread.
class abort_callback_impl : public abort_callback {
 public:
  bool is_aborting() const override { return aborting_.load(std::memory_order_relaxed); }
  void abort() { aborting_.store(true, std::memory_order_relaxed); }
  void reset() { aborting_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> aborting_{false};
};

// Never aborts.
class abort_callback_dummy : public abort_callback {
 public:
  bool is_aborting() const override { return false; }
};
