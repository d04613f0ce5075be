// Preferences pages: the host's defaults.
#include "sdk/preferences.h"

#include <cstdio>

// Builds a page's default help address from its name and its GUID as upper-case hex text.
std::string guid_to_text(const GUID& g) {
  // The text takes 38 characters and a terminator, so 40 bytes hold it.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buffer;
}

bool preferences_page_v3::get_help_url(std::string& out) {
  std::string name;
  // Each space becomes %20, so "A B" gives "A%20B".
  for (const char* p = get_name(); *p; ++p) name += *p == ' ' ? std::string("%20") : std::string(1, *p);
  out = "https://rivelant.invalid/help/preferences?page=" + name + "&guid=" + guid_to_text(get_guid());
  return true;
}
