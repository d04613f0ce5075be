// The interrupt flag and its handlers.
#include "player/interrupt.h"

namespace player {
namespace {
// Lowers one process-wide flag before pointing three signals at a handler that raises it, so that
// an early signal is not lost; the scope's end restores the saved actions.
abort_callback_impl g_interrupt;
extern "C" void on_interrupt(int) { g_interrupt.abort(); }
}  // namespace

abort_callback_impl& interrupt_flag() { return g_interrupt; }

interrupt_scope::interrupt_scope() {
  g_interrupt.reset();
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, &old_[s]);
}

interrupt_scope::~interrupt_scope() {
  for (auto& [s, old] : old_) sigaction(s, &old, nullptr);
}

}  // namespace player
