// The host's code page setting.
#include "sdk/code_page.h"

std::string ansi_code_page_name() {
  std::string name;
  if (auto cp = service_find_first<ansi_code_page>()) cp->get_name(name);
  return name.empty() ? ansi_code_page_default : name;
}
