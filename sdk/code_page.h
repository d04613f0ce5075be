// The host's 8-bit "ANSI" code page: the encoding of texts that do not say they are UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "sdk/service.h"

class ansi_code_page : public service_base {
 public:
  // {0719A2B3-6D8E-4FA0-A132-4D5E6F708192}
  static constexpr GUID class_guid = {
      0x0719a2b3, 0x6d8e, 0x4fa0, {0xa1, 0x32, 0x4d, 0x5e, 0x6f, 0x70, 0x81, 0x92}};
  // An iconv encoding name, e.g. "WINDOWS-1252".
  virtual void get_name(std::string& out) = 0;
};

constexpr const char* ansi_code_page_default = "WINDOWS-1252";

// The host's code page, or ansi_code_page_default when the host names none.
std::string ansi_code_page_name();

// `text` decoded in `code_page` (an iconv name) as UTF-8. A byte the code page does not
// define becomes U+FFFD. When iconv does not know the code page, Windows-1252 is used.
std::string code_page_to_utf8(std::string_view text, const std::string& code_page);

// True when iconv can convert from this code page.
bool code_page_supported(const std::string& code_page);
