// The Edit length command.
#include "ui/length_dialog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "psf/psf.h"
#include "sdk/input.h"
#include "sdk/strings.h"
#include "ui/dialog_ids.h"

namespace {
// {B6B4A385-7F56-4558-B630-78EB95280034}
constexpr GUID guid_length_dialog_placement = {
    0xb6b4a385, 0x7f56, 0x4558, {0xb6, 0x30, 0x78, 0xeb, 0x95, 0x28, 0x00, 0x34}};

// The C library's reading of an integer (leading blanks and a sign, up to the first other
// character, 0 without digits), kept within int.
int32_t int_value(const char* text) {
  // Text without digits gives 0, the same as a missing field. A number too big for int stops at
  // the limit: "3000000000" becomes 2147483647.
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  return static_cast<int32_t>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// psf_format_time is given no buffer size, so the 32 bytes must hold the longest text it can
// write.
std::string time_text(int32_t ms) {
  char buffer[32];
  psf_format_time(static_cast<uint32_t>(ms), buffer);
  return buffer;
}

// Case is ignored. Cutting the extension to 31 bytes cannot create a false match, because both
// accepted names are far shorter.
bool is_gsf_path(const char* path) {
  std::string extension = input_entry::extension_of(path);
  if (extension.size() > 31) extension.resize(31);
  return stricmp_utf8(extension.c_str(), "GSF") == 0 ||
         stricmp_utf8(extension.c_str(), "MINIGSF") == 0;
}
}  // namespace

cfg_window_placement cfg_length_dialog_placement(guid_length_dialog_placement);

void length_dialog::on_init(dialog_window& w) {
  // Both values are 0 for a selection of several tracks, and also for a single track that has
  // neither field, so these get the "Set length" title.
  uSetWindowText(w, values_.length != 0 || values_.fade != 0 ? "Edit length" : "Set length");
  // Each box keeps the text it starts with, because entered() compares against it later. A value
  // of -1 leaves the box blank.
  length_box_ = {dialog_ids::length, values_.length != -1 ? time_text(values_.length) : ""};
  fade_box_ = {dialog_ids::fade, values_.fade != -1 ? time_text(values_.fade) : ""};
  for (const box* b : {&length_box_, &fade_box_}) {
    if (!b->shown.empty()) uSetDlgItemText(w, b->id, b->shown.c_str());
  }
  // A stored record is applied only if its own length field has the expected size; otherwise the
  // window keeps its initial position.
  if (config_object_get_bool(remember_placement_guid, true) && cfg_length_dialog_placement.is_valid()) {
    window_placement p = window_placement::from_bytes(cfg_length_dialog_placement.data());
    if (p.length == window_placement::record_size) w.set_placement(p);
  }
}

// The value a box gives on OK: -1 (leave unchanged) for a box the user left as it was or
// whose text is no valid time.
int32_t length_dialog::entered(dialog_window& w, const box& b) const {
  const std::string text = uGetDlgItemText(w, b.id);
  // Both tests must hold: retyping the same text still counts as an entry, and so does text that
  // differs without a change event. Two tracks of different lengths therefore keep them when OK is
  // pressed on untouched boxes.
  if (!b.edited && text == b.shown) return -1;
  int32_t ms;
  return psf_parse_play_time(text.c_str(), ms) ? ms : -1;
}

void length_dialog::on_command(dialog_window& w, unsigned id, dialog_event event) {
  if (event == dialog_event::changed) {
    for (box* b : {&length_box_, &fade_box_}) {
      if (b->id == id) b->edited = true;
    }
    return;
  }
  if (id == dialog_ids::ok) {
    // values_ refers to the caller's struct, so this is how the result gets out, and it has to
    // happen before the dialog ends. Cancel leaves the struct as it was.
    values_.length = entered(w, length_box_);
    values_.fade = entered(w, fade_box_);
    w.end_dialog(1);
  } else if (id == dialog_ids::cancel) {
    w.end_dialog(0);
  }
}

void length_dialog::on_destroy(dialog_window& w) {
  window_placement p;
  // With the option off, or no placement to be had, a default record replaces the stored one, so
  // an old position does not return when the option is switched on again.
  if (!config_object_get_bool(remember_placement_guid, true) || !w.get_placement(p)) p = {};
  uint8_t bytes[window_placement::record_size];
  p.to_bytes(bytes);
  cfg_length_dialog_placement.store(bytes);
}

bool run_length_dialog(length_edit_values& values, ui_window parent) {
  length_dialog dialog(values);
  // Only the 1 that OK passes to end_dialog counts as confirmation.
  return uDialogBox(dialog_ids::length_template, parent, dialog) == 1;
}

length_info_filter::length_info_filter(const metadb_handle_list& tracks,
                                       const length_edit_values& values)
    : tracks_(tracks) {
  // apply_filter searches this list by bisection, so it must be sorted with the same comparison
  // that is used there.
  std::sort(tracks_.begin(), tracks_.end(), metadb_handle_less);
  // The flags are separate from the values because 0 is a real request, to remove the field; only
  // -1 means leave it alone.
  if (values.length != -1) {
    length_set_ = true;
    length_ = values.length;
  }
  if (values.fade != -1) {
    fade_set_ = true;
    fade_ = values.fade;
  }
}

bool length_info_filter::apply_filter(const metadb_handle_ptr& location, const t_filestats&,
                                      file_info& info) {
  // A track outside the list is reported as unchanged and its info is not touched.
  if (!std::binary_search(tracks_.begin(), tracks_.end(), location, metadb_handle_less)) {
    return false;
  }
  if (length_set_) {
    // Milliseconds are stored as an integer, which context_command reads back through int_value().
    // A removed field later shows as a zero time.
    if (length_ != 0) {
      info.info_set_int("gsf_length", length_);
    } else {
      info.info_remove("gsf_length");
    }
  }
  if (fade_set_) {
    if (fade_ != 0) {
      info.info_set_int("gsf_fade", fade_);
    } else {
      info.info_remove("gsf_fade");
    }
  }
  // True means a change was requested, even if the track already held the same value.
  return length_set_ || fade_set_;
}

void context_gsf::get_item_name(unsigned index, std::string& out) {
  // get_num_items() announces one item, so any index but 0 is a caller's error.
  if (index != 0) uBugCheck();
  out = "Edit length";
}

GUID context_gsf::get_item_guid(unsigned index) {
  if (index != 0) uBugCheck();
  return item_guid;
}

bool context_gsf::get_item_description(unsigned index, std::string& out) {
  if (index != 0) uBugCheck();
  out = "Edits the length of the selected GSF file, or sets the length of all selected GSF files.";
  return true;
}

bool context_gsf::context_get_display(unsigned index, const metadb_handle_list& data,
                                      std::string& out, unsigned&, const GUID&) {
  if (index != 0) uBugCheck();
  if (data.empty()) return false;
  // One track of another type hides the command for the whole selection.
  for (const auto& track : data) {
    if (!is_gsf_path(track->get_path())) return false;
  }
  out = data.size() == 1 ? "Edit length" : "Set length";
  return true;
}

void context_gsf::context_command(unsigned index, const metadb_handle_list& data, const GUID&) {
  if (index != 0) uBugCheck();
  length_edit_values values;
  // Existing values are read only for a single track. For several, or when the info cannot be had,
  // both stay 0 and the boxes open with a zero time.
  if (data.size() == 1) {
    file_info info;
    if (data[0]->get_info_locked(info)) {
      if (const char* v = info.info_get("gsf_length")) values.length = int_value(v);
      if (const char* v = info.info_get("gsf_fade")) values.fade = int_value(v);
    }
  }
  if (!run_length_dialog(values, core_api::get_main_window())) return;
  service_ptr_t<metadb_io_v2> io = service_find_first<metadb_io_v2>();
  if (!io) return;
  // The update may run after this function has returned, so the filter keeps its own track list
  // and numbers and does not refer to the local values.
  io->update_info_async(data, fb2k_service_new<length_info_filter>(data, values),
                        core_api::get_main_window(), 0, service_ptr_t<completion_notify>());
}
