// The Edit length command: the context-menu item, its dialog and the filter it hands to the
// host's information update.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/cfg_var.h"
#include "sdk/contextmenu.h"
#include "sdk/dialog.h"
#include "sdk/metadb.h"

// In: the current values in ms (or 0). Out: the entered values, or -1 for "leave unchanged".
struct length_edit_values {
  int32_t length = 0;
  int32_t fade = 0;
};

// The dialog's last placement (a 44-byte window placement record).
extern cfg_window_placement cfg_length_dialog_placement;

class length_dialog : public dialog_handler {
 public:
  // {E91F618C-5741-470F-A178-21272C3ECA90}: the host's "remember window positions" option.
  static constexpr GUID remember_placement_guid = {
      0xe91f618c, 0x5741, 0x470f, {0xa1, 0x78, 0x21, 0x27, 0x2c, 0x3e, 0xca, 0x90}};

  explicit length_dialog(length_edit_values& values) : values_(values) {}
  void on_init(dialog_window& w) override;
  void on_command(dialog_window& w, unsigned id, dialog_event event) override;
  void on_destroy(dialog_window& w) override;

 private:
  // What a box showed when the dialog opened, and whether the user has edited it since: a box
  // left as it was changes nothing on the tracks (a "0" typed in still removes the value).
  struct box {
    unsigned id;
    std::string shown;
    bool edited = false;
  };
  int32_t entered(dialog_window& w, const box& b) const;

  length_edit_values& values_;
  box length_box_{0, {}};
  box fade_box_{0, {}};
};

// Runs the dialog modally; true for OK, with the entered values in `values`.
bool run_length_dialog(length_edit_values& values, ui_window parent);

// Sets or removes "gsf_length" and "gsf_fade" on the tracks it was made for.
class length_info_filter : public file_info_filter {
 public:
  length_info_filter(const metadb_handle_list& tracks, const length_edit_values& values);
  bool apply_filter(const metadb_handle_ptr& location, const t_filestats& stats,
                    file_info& info) override;

 private:
  bool length_set_ = false;
  bool fade_set_ = false;
  int32_t length_ = 0;  // 0 removes
  int32_t fade_ = 0;
  metadb_handle_list tracks_;  // sorted
};

class context_gsf : public contextmenu_item_simple {
 public:
  // {B7CBF0AB-BD5D-4C69-9B11-FDF458F8B480}
  static constexpr GUID item_guid = {
      0xb7cbf0ab, 0xbd5d, 0x4c69, {0x9b, 0x11, 0xfd, 0xf4, 0x58, 0xf8, 0xb4, 0x80}};
  // {C24B5125-AD58-4DFD-9976-FFBEBAADC979}, a context-menu group of the host.
  static constexpr GUID parent_guid = {
      0xc24b5125, 0xad58, 0x4dfd, {0x99, 0x76, 0xff, 0xbe, 0xba, 0xad, 0xc9, 0x79}};

  unsigned get_num_items() override { return 1; }
  void get_item_name(unsigned index, std::string& out) override;
  GUID get_item_guid(unsigned index) override;
  bool get_item_description(unsigned index, std::string& out) override;
  GUID get_parent() override { return parent_guid; }
  bool context_get_display(unsigned index, const metadb_handle_list& data, std::string& out,
                           unsigned& display_flags, const GUID& caller) override;
  void context_command(unsigned index, const metadb_handle_list& data, const GUID& caller) override;
};
