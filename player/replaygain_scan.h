// The ReplayGain scan of `rivelant tag --replaygain`: each track decoded as render decodes it,
// its loudness measured (EBU R128 integrated loudness and true peak) and the ReplayGain 2.0
// values written back through the component's information writer.
#pragma once

#include <string>
#include <vector>

#include "sdk/abort_callback.h"

namespace player {

class context;
class component_module;

struct replaygain_scan_options {
  std::vector<std::string> inputs;  // files and directories
  bool album = false;               // also the album values, one album per directory
  unsigned jobs = 0;                // tracks decoded at once; 0: one per core
};

// The whole command: scan, write, report. Exit status 0 when every track got its values.
int run_replaygain_scan(context& ctx, const replaygain_scan_options& options);

// The album a track belongs to for --album: its directory.
std::string album_of(const std::string& path);

}  // namespace player
