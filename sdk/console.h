// The host's console: lines of text for the user. console::formatter collects a line and
// prints it when it goes out of scope.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "sdk/service.h"

// Where the host shows console lines.
class console_receiver : public service_base {
 public:
  // {5C0E7A12-8F3B-4D61-A2C9-71E4B8D03F55}
  static constexpr GUID class_guid = {
      0x5c0e7a12, 0x8f3b, 0x4d61, {0xa2, 0xc9, 0x71, 0xe4, 0xb8, 0xd0, 0x3f, 0x55}};
  virtual void print(const char* text) = 0;
};

namespace console {

// To every console receiver of the host; to standard error when there is none.
void print(const char* text);

class formatter {
 public:
  formatter() = default;
  formatter(const formatter&) = delete;
  formatter& operator=(const formatter&) = delete;
  ~formatter();

  formatter& operator<<(const char* text) {
    text_ += text ? text : "";
    return *this;
  }
  formatter& operator<<(const std::string& text) {
    text_ += text;
    return *this;
  }
  formatter& operator<<(int64_t value) {
    text_ += std::to_string(value);
    return *this;
  }
  formatter& operator<<(int value) { return *this << static_cast<int64_t>(value); }

 private:
  std::string text_;
};

}  // namespace console
