// The component's dialog presenter: loads the toolkit view (tolvane_gtk.so beside the module)
// the first time a dialog is to be shown, and hands the dialog to it.
#pragma once

#include "sdk/dialog.h"

class view_loader_presenter : public dialog_presenter {
 public:
  bool run_modal(unsigned template_id, ui_window parent, dialog_handler& handler,
                 int& result) override;
  dialog_window* create_child(unsigned template_id, ui_window parent,
                              dialog_handler& handler) override;
};
