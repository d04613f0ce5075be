// Conversion of 8-bit code-page text to UTF-8 through iconv.
#pragma once

#include <string>
#include <string_view>

// `text` decoded in `code_page` (an iconv name) as UTF-8. A byte the code page does not
// define becomes U+FFFD. When iconv does not know the code page, Windows-1252 is used.
std::string code_page_to_utf8(std::string_view text, const std::string& code_page);

// True when iconv can convert from this code page.
bool code_page_supported(const std::string& code_page);
