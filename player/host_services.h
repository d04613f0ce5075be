// What the player offers a loaded component: its service list with the POSIX file system,
// the console (standard error) and the code page of 8-bit tag texts.
#pragma once

#include <functional>
#include <string>

#include "sdk/component.h"
#include "sdk/filesystem.h"

namespace player {

// The interface handed to foobar2000_get_interface.
foobar2000_api* host_api();

// The iconv name of the code page that texts without a "utf8" tag are read in.
void set_code_page(const std::string& name);

// Files a host serves itself instead of the disk, such as a track its caller hands over in
// memory with the libraries beside it: every path under `directory` (which ends in '/') is
// opened for reading through `opener`, with the rest of the path as the name. An opener
// throws exception_io_not_found for a name it has no file for.
using file_opener = std::function<file_ptr(const std::string& name, abort_callback& abort)>;
void serve_directory(const std::string& directory, file_opener opener);
void stop_serving(const std::string& directory);

}  // namespace player
