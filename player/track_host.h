// The player's side of track editing: track handles with a small information store, the
// information update that runs a component's filter and writes through its information
// writer, the main window, and dialogs that the command line fills in itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "player/module_loader.h"
#include "sdk/dialog.h"
#include "sdk/metadb.h"

namespace player {

// The module that updates go through; set by the command before it runs anything.
void set_track_module(component_module* module);

// A handle for the track at `path`, its information read into the store (an unreadable file
// simply has none).
metadb_handle_ptr track_handle(const std::string& path);

struct update_result {
  std::string path;
  std::string error;  // empty on success
  bool written = false;
};

// Waits for every update started so far; their results in track order.
std::vector<update_result> wait_for_updates();

// The window that the component's dialogs take as their parent; nullptr for none.
void set_main_window(ui_window window);

// Answers for the Edit length dialog: the texts typed into its boxes, then OK. nullopt: the
// toolkit shows the dialog.
void answer_length_dialog(std::optional<std::pair<std::string, std::string>> texts);

// The preferences page without a window: its controls are plain values.
void use_plain_preferences(bool plain);

// A dialog without a toolkit, as the plain preferences page uses it.
class plain_dialog;
plain_dialog* last_plain_dialog();
std::string plain_text(plain_dialog* d, unsigned id);
bool plain_check(plain_dialog* d, unsigned id);
void plain_set_text(plain_dialog* d, unsigned id, const std::string& text);
void plain_set_check(plain_dialog* d, unsigned id, bool checked);

}  // namespace player
