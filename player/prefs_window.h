// The decoder's preferences page in a window of its own with Apply, Reset and Close, as
// `rivelant prefs` shows it and the player's window opens it.
#pragma once

namespace player {

class component_module;

// Shows the window (over `parent`, a GtkWindow*, and modal to it, when given) until it is
// closed. GTK must be initialised. Throws std::runtime_error when the module has no page.
void run_preferences_window(component_module& module, void* parent);

}  // namespace player
