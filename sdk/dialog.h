// Dialogs: a component's dialog logic meets the window toolkit through these interfaces, so
// the logic never touches the toolkit and runs in tests without a display.
//
// A dialog is named by its template number (the component's resource). Presenters are
// services: the host's come first, then the component's own (its toolkit view). A presenter
// that does not show a template passes it on, so a host may answer a dialog itself, e.g. a
// command line that fills in the boxes and presses OK.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/guid.h"
#include "sdk/service.h"

// A toolkit window or widget (a GtkWidget* on this platform); nullptr for none.
using ui_window = void*;

// Where a dialog was: the field layout of the platform's 44-byte window placement record.
struct window_placement {
  static constexpr uint32_t record_size = 44;
  uint32_t length = 0;  // record_size in a complete record
  uint32_t flags = 0;
  uint32_t show_cmd = 0;
  int32_t min_x = 0, min_y = 0;
  int32_t max_x = 0, max_y = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // the normal position

  void to_bytes(uint8_t out[record_size]) const;
  static window_placement from_bytes(const uint8_t in[record_size]);
};

// The controls of an open dialog, by control id.
class dialog_window {
 public:
  virtual void set_item_text(unsigned id, const char* text) = 0;
  virtual std::string get_item_text(unsigned id) = 0;
  virtual void set_check(unsigned id, bool checked) = 0;
  virtual bool get_check(unsigned id) = 0;
  // A control shown as a web link: its label and the address it opens.
  virtual void set_link(unsigned id, const char* label, const char* target) = 0;
  virtual void set_title(const char* text) = 0;
  virtual std::string get_title() = 0;
  // Ends a modal dialog with this result.
  virtual void end_dialog(int result) = 0;
  // False when the window has no placement to report.
  virtual bool get_placement(window_placement& out) = 0;
  // Moves the window; false (and not moved) when the rectangle is on no present monitor.
  virtual bool set_placement(const window_placement& placement) = 0;
  virtual ui_window handle() = 0;
  // Closes a modeless dialog; the object is gone afterwards.
  virtual void destroy() = 0;

 protected:
  ~dialog_window() = default;
};

enum class dialog_event { clicked, changed };

// A dialog's logic. on_destroy is the last call; the window is still readable then.
class dialog_handler {
 public:
  virtual void on_init(dialog_window& window) = 0;
  virtual void on_command(dialog_window& window, unsigned id, dialog_event event) = 0;
  virtual void on_destroy(dialog_window&) {}

 protected:
  ~dialog_handler() = default;
};

class dialog_presenter : public service_base {
 public:
  // {3D1C6A52-7E0B-4F29-A8D4-5B6C7D8E9F01}
  static constexpr GUID class_guid = {
      0x3d1c6a52, 0x7e0b, 0x4f29, {0xa8, 0xd4, 0x5b, 0x6c, 0x7d, 0x8e, 0x9f, 0x01}};
  // Runs the dialog modally and stores its end result; false when this presenter does not
  // show the template.
  virtual bool run_modal(unsigned template_id, ui_window parent, dialog_handler& handler,
                         int& result) = 0;
  // A modeless child dialog inside `parent`, already initialised; nullptr when this presenter
  // does not show the template.
  virtual dialog_window* create_child(unsigned template_id, ui_window parent,
                                      dialog_handler& handler) = 0;
};

// Through the first presenter that shows the template. Throws exception_io when none does
// (for example, no display).
int uDialogBox(unsigned template_id, ui_window parent, dialog_handler& handler);
dialog_window* uCreateDialog(unsigned template_id, ui_window parent, dialog_handler& handler);

inline void uSetDlgItemText(dialog_window& w, unsigned id, const char* text) {
  w.set_item_text(id, text);
}
inline std::string uGetDlgItemText(dialog_window& w, unsigned id) { return w.get_item_text(id); }
inline void uSetWindowText(dialog_window& w, const char* text) { w.set_title(text); }
inline std::string uGetWindowText(dialog_window& w) { return w.get_title(); }
inline void uButton_SetCheck(dialog_window& w, unsigned id, bool checked) { w.set_check(id, checked); }
inline bool uButton_GetCheck(dialog_window& w, unsigned id) { return w.get_check(id); }

// A boolean the host keeps under a GUID (its own options).
class config_object : public service_base {
 public:
  // {6F2E8B14-9A3C-4D57-B0E1-2C3D4E5F6A7B}
  static constexpr GUID class_guid = {
      0x6f2e8b14, 0x9a3c, 0x4d57, {0xb0, 0xe1, 0x2c, 0x3d, 0x4e, 0x5f, 0x6a, 0x7b}};
  virtual GUID get_guid() = 0;
  // False when the value cannot be read.
  virtual bool get_bool(bool& out) = 0;
};

// The host's boolean under `guid`, or `fallback` when there is none or it cannot be read.
bool config_object_get_bool(const GUID& guid, bool fallback);
