// The preferences page "GSF Decoder": its dialog logic, the page instance and the page service.
#pragma once

#include "sdk/dialog.h"
#include "sdk/preferences.h"

// The page's dialog: shows the eight settings and changes them on apply.
class CMyPreferences : public dialog_handler {
 public:
  explicit CMyPreferences(service_ptr_t<preferences_page_callback> callback)
      : callback_(std::move(callback)) {}

  void on_init(dialog_window& w) override;
  void on_command(dialog_window& w, unsigned id, dialog_event event) override;

  // True when a control differs from its setting (a time text that does not parse never does).
  bool has_changed(dialog_window& w);
  unsigned get_state(dialog_window& w);
  void apply(dialog_window& w);
  // The defaults into the controls, not into the settings.
  void reset(dialog_window& w);

 private:
  void notify();
  service_ptr_t<preferences_page_callback> callback_;
};

class preferences_page_myimpl : public preferences_page_v3 {
 public:
  // {ED0EF309-827A-4650-A409-16F568DF18E9}
  static constexpr GUID page_guid = {
      0xed0ef309, 0x827a, 0x4650, {0xa4, 0x09, 0x16, 0xf5, 0x68, 0xdf, 0x18, 0xe9}};
  // {FC01B529-4BD7-47CD-BAF7-2FB632F0DBB6}, a page of the host.
  static constexpr GUID parent_guid = {
      0xfc01b529, 0x4bd7, 0x47cd, {0xba, 0xf7, 0x2f, 0xb6, 0x32, 0xf0, 0xdb, 0xb6}};

  const char* get_name() override { return "GSF Decoder"; }
  GUID get_guid() override { return page_guid; }
  GUID get_parent_guid() override { return parent_guid; }
  service_ptr_t<preferences_page_instance> instantiate(
      ui_window parent, const service_ptr_t<preferences_page_callback>& callback) override;
};
