// What the player offers a loaded component: its service list with the POSIX file system,
// the console (standard error) and the code page of 8-bit tag texts.
#pragma once

#include <string>

#include "sdk/component.h"

namespace player {

// The interface handed to foobar2000_get_interface.
foobar2000_api* host_api();

// The iconv name of the code page that texts without a "utf8" tag are read in.
void set_code_page(const std::string& name);

}  // namespace player
