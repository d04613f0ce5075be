// The component's dialogs on GTK 3. GTK starts only when a window is first shown, so the
// module loads and works without a display.
#pragma once

#include "sdk/dialog.h"

class gtk_dialog_presenter : public dialog_presenter {
 public:
  bool run_modal(unsigned template_id, ui_window parent, dialog_handler& handler,
                 int& result) override;
  dialog_window* create_child(unsigned template_id, ui_window parent,
                              dialog_handler& handler) override;
};

// Starts GTK on first use; false when there is no display to open.
bool gtk_view_available();
