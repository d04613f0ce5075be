// The file name of the decoder module on this platform. The installation check compares with
// it, and the player looks for it beside its own executable.
#pragma once

constexpr const char* tolvane_module_file_name = "tolvane.so";
