// Track commands that the player's window offers over a selection, on the same code as the
// command line's.
#pragma once

#include <string>
#include <vector>

#include "player/track_host.h"

namespace player {

class component_module;

// The component's Edit length command on the tracks, with its dialog (GTK must be
// initialised); waits for the writes. A track the command does not take gets an error.
std::vector<update_result> edit_length_in_dialog(component_module& module,
                                                 const std::vector<std::string>& paths);

}  // namespace player
