// Console output.
#include "sdk/console.h"

#include <cstdio>

// Offers the text to the registered receivers and falls back to stderr, adding a newline, when
// none was called.
void console::print(const char* text) {
  bool printed = false;
  service_enum_all<console_receiver>([&](service_ptr_t<console_receiver> receiver) {
    receiver->print(text);
    printed = true;
    return true;
  });
  if (!printed) std::fprintf(stderr, "%s\n", text);
}

console::formatter::~formatter() { console::print(text_.c_str()); }
