// Ctrl-C (and SIGTERM, SIGHUP) while a command works: the handlers only raise a flag that the
// command's decoders poll, so that it can stop between blocks, remove what it had begun to
// write and exit with the shell's status for an interrupt, 128 + SIGINT.
#pragma once

#include <signal.h>

#include <map>

#include "sdk/abort_callback.h"

namespace player {

constexpr int interrupted_status = 128 + SIGINT;

// The flag the handlers raise; pass it to the decoders as their abort callback.
abort_callback_impl& interrupt_flag();

// Installs the handlers (and lowers the flag) for its lifetime.
class interrupt_scope {
 public:
  interrupt_scope();
  ~interrupt_scope();
  interrupt_scope(const interrupt_scope&) = delete;
  interrupt_scope& operator=(const interrupt_scope&) = delete;

 private:
  std::map<int, struct sigaction> old_;
};

}  // namespace player
