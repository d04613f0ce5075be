// From PSF tags to the host's track information, and from code-page text to UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/file_info.h"

struct gsf_tag_context {
  file_info* target = nullptr;
  std::string name;  // the current tag's name after renaming
  bool utf8 = false;  // a "utf8" tag was seen
  int32_t length = 0;  // ms, last valid "length"
  int32_t fade = 0;    // ms, last valid "fade"
};

// psf_tag_callback over a gsf_tag_context. 0, or -1 for an unsupported "_" tag.
int gsf_tag_callback(void* context, const char* name, const char* value);

// Re-encodes, from `code_page` to UTF-8, every metadata name and value and the values of the
// technical fields whose names begin with "_".
void gsf_convert_code_page(file_info& info, const std::string& code_page);
