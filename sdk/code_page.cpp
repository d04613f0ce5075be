// The host's code page setting and the conversion of code-page text to UTF-8.
#include "sdk/code_page.h"

#include <iconv.h>

#include <cerrno>

// Asks the host for its code page name and converts text with iconv. Pure ASCII text is returned
// as it is; other text goes through a converter for the named code page, then one for the default
// if iconv rejects the name, and comes back unchanged if neither opens.
std::string ansi_code_page_name() {
  std::string name;
  if (auto cp = service_find_first<ansi_code_page>()) cp->get_name(name);
  return name.empty() ? ansi_code_page_default : name;
}

namespace {

class converter {
 public:
  explicit converter(const std::string& code_page)
      : cd_(iconv_open("UTF-8", code_page.c_str())) {}
  ~converter() {
    if (ok()) iconv_close(cd_);
  }
  converter(const converter&) = delete;
  converter& operator=(const converter&) = delete;
  // iconv_open reports failure as -1, not null; the destructor relies on this test to avoid
  // closing such a value.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::string convert(std::string_view text) {
    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char buffer[1024];
    while (in_left > 0) {
      char* o = buffer;
      size_t o_left = sizeof buffer;
      size_t r = iconv(cd_, &in, &in_left, &o, &o_left);
      // Appended before r is examined, because a failing call may still have converted the bytes
      // ahead of the stop.
      out.append(buffer, static_cast<size_t>(o - buffer));
      if (r == static_cast<size_t>(-1)) {
        // The buffer is full, but in and in_left have already advanced, so the next round resumes
        // there.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: a byte without a character in this code page.
        out += "\xEF\xBF\xBD";
        // Stepping over one byte guarantees progress; the call below then resets the conversion
        // state.
        ++in;
        --in_left;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    char* o = buffer;
    size_t o_left = sizeof buffer;
    // A null input flushes output the converter may still be holding back.
    iconv(cd_, nullptr, nullptr, &o, &o_left);
    out.append(buffer, static_cast<size_t>(o - buffer));
    return out;
  }

 private:
  iconv_t cd_;
};

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool code_page_supported(const std::string& code_page) { return converter(code_page).ok(); }

std::string code_page_to_utf8(std::string_view text, const std::string& code_page) {
  if (is_ascii(text)) return std::string(text);
  converter conv(code_page);
  if (conv.ok()) return conv.convert(text);
  converter fallback(ansi_code_page_default);
  if (fallback.ok()) return fallback.convert(text);
  return std::string(text);
}
