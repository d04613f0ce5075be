// The preferences page.
#include "ui/preferences_dialog.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "host/settings.h"
#include "psf/psf.h"
#include "ui/dialog_ids.h"

namespace {

using namespace dialog_ids;

// Ties a check box to its setting. The setting is held by reference, so assigning through a row
// changes the configuration itself.
struct check_setting {
  unsigned id;
  cfg_int_t<int>& setting;
  int reset_value;
};

// Filling, comparing, applying and resetting the check boxes all walk this table. A new row also
// needs check_count raised and its id added to the list in on_command().
check_setting* check_settings() {
  static check_setting table[] = {
      {loop_forever, cfg_loop_forever, settings_defaults::loop_forever},
      {skip_opening_silence, cfg_skip_opening_silence, settings_defaults::skip_opening_silence},
      {stop_on_silence, cfg_stop_on_silence, settings_defaults::stop_on_silence},
      {interpolation, cfg_interpolation, settings_defaults::interpolation},
      {declick, cfg_declick, settings_defaults::declick},
  };
  return table;
}
// Must equal the number of rows: a larger count would read past the table, a smaller one would
// leave check boxes unhandled.
constexpr int check_count = 5;

std::string time_text(int ms) {
  char buffer[32];
  psf_format_time(static_cast<uint32_t>(ms), buffer);
  return buffer;
}

// The box as an unsigned decimal number; a text that is none reads as 0.
uint32_t unsigned_value(const std::string& text) {
  // Ten digits are enough for the largest 32-bit value, 4294967295, and cannot overflow the 64-bit
  // sum. Signs and blanks make the text invalid.
  if (text.empty() || text.size() > 10) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + uint64_t(c - '0');
  }
  // Ten digits can still be too many: "4294967296" reads as 0.
  return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

// The output may be used only when this returns true.
bool time_value(dialog_window& w, unsigned id, int32_t& out) {
  return psf_parse_play_time(uGetDlgItemText(w, id).c_str(), out);
}

class preferences_instance : public preferences_page_instance {
 public:
  // logic_ is handed to the window as its handler, so it must be constructed first; the order of
  // the member declarations ensures that.
  preferences_instance(ui_window parent, service_ptr_t<preferences_page_callback> callback)
      : logic_(std::move(callback)),
        window_(uCreateDialog(preferences_template, parent, logic_)) {}
  // The window goes before the members do, so its handler is still alive while it is being
  // destroyed.
  ~preferences_instance() { window_->destroy(); }
  // A copy would destroy the same window a second time.
  preferences_instance(const preferences_instance&) = delete;
  preferences_instance& operator=(const preferences_instance&) = delete;

  unsigned get_state() override { return logic_.get_state(*window_); }
  ui_window get_wnd() override { return window_->handle(); }
  void apply() override { logic_.apply(*window_); }
  void reset() override { logic_.reset(*window_); }

 private:
  CMyPreferences logic_;
  dialog_window* window_;
};

}  // namespace

void CMyPreferences::notify() {
  if (callback_) callback_->on_state_changed();
}

void CMyPreferences::on_init(dialog_window& w) {
  for (int i = 0; i < check_count; ++i) {
    uButton_SetCheck(w, check_settings()[i].id, check_settings()[i].setting != 0);
  }
  // Shown as unsigned to match how has_changed() reads it: a stored -1 appears as 4294967295 and
  // compares equal, so opening the page does not count as a change.
  uSetDlgItemText(w, silence_seconds,
                  std::to_string(static_cast<uint32_t>(cfg_silence_seconds.get())).c_str());
  uSetDlgItemText(w, default_length, time_text(cfg_default_length).c_str());
  uSetDlgItemText(w, default_fade, time_text(cfg_default_fade).c_str());
  w.set_link(project_link, "Rivelant GSF decoder", "https://rivelant.invalid/gsf");
  w.set_link(maker_link, "More from the Rivelant developers", "https://rivelant.invalid/");
}

void CMyPreferences::on_command(dialog_window&, unsigned id, dialog_event event) {
  bool check = id == loop_forever || id == skip_opening_silence || id == stop_on_silence ||
               id == interpolation || id == declick;
  bool box = id == silence_seconds || id == default_length || id == default_fade;
  // Check boxes report clicks and text boxes report edits; every other combination of control and
  // event is ignored.
  if ((check && event == dialog_event::clicked) || (box && event == dialog_event::changed)) notify();
}

bool CMyPreferences::has_changed(dialog_window& w) {
  for (int i = 0; i < check_count; ++i) {
    // Compared as on or off, so a stored 2 equals a checked box.
    if (uButton_GetCheck(w, check_settings()[i].id) != (check_settings()[i].setting != 0)) return true;
  }
  // An empty or invalid box reads as 0 here, so it counts as a change unless the setting is 0.
  if (unsigned_value(uGetDlgItemText(w, silence_seconds)) !=
      static_cast<uint32_t>(cfg_silence_seconds.get())) {
    return true;
  }
  int32_t ms;
  // The parsed milliseconds are compared, not the text, so another spelling of the same time is no
  // change.
  if (time_value(w, default_length, ms) && ms != cfg_default_length) return true;
  if (time_value(w, default_fade, ms) && ms != cfg_default_fade) return true;
  return false;
}

unsigned CMyPreferences::get_state(dialog_window& w) {
  return preferences_state::resettable | (has_changed(w) ? preferences_state::changed : 0);
}

void CMyPreferences::apply(dialog_window& w) {
  for (int i = 0; i < check_count; ++i) {
    check_settings()[i].setting = uButton_GetCheck(w, check_settings()[i].id) ? 1 : 0;
  }
  // The decoder's silence window is 1 to 300 seconds: a longer one is stored as 300, which
  // the box then shows.
  int32_t seconds = static_cast<int32_t>(unsigned_value(uGetDlgItemText(w, silence_seconds)));
  // Zero, which also stands for an empty or invalid box, keeps the old setting. An entry of 400 is
  // stored as 300.
  if (seconds > 0) cfg_silence_seconds = std::min(seconds, settings_limits::max_silence_seconds);
  uSetDlgItemText(w, silence_seconds, std::to_string(cfg_silence_seconds.get()).c_str());
  int32_t ms;
  // Text that does not parse keeps the old setting, and the box goes back to showing it.
  if (time_value(w, default_length, ms)) {
    cfg_default_length = ms;
  } else {
    uSetDlgItemText(w, default_length, time_text(cfg_default_length).c_str());
  }
  if (time_value(w, default_fade, ms)) {
    cfg_default_fade = ms;
  } else {
    uSetDlgItemText(w, default_fade, time_text(cfg_default_fade).c_str());
  }
  // Comes last, so that a state query made in response sees the stored settings and the corrected
  // boxes.
  notify();
}

void CMyPreferences::reset(dialog_window& w) {
  for (int i = 0; i < check_count; ++i) {
    uButton_SetCheck(w, check_settings()[i].id, check_settings()[i].reset_value != 0);
  }
  uSetDlgItemText(w, silence_seconds, std::to_string(settings_defaults::silence_seconds).c_str());
  uSetDlgItemText(w, default_length, time_text(settings_defaults::default_length).c_str());
  uSetDlgItemText(w, default_fade, time_text(settings_defaults::default_fade).c_str());
  // The settings still hold their old values, so get_state() reports a change wherever they differ
  // from the defaults, until apply() stores them.
  notify();
}

service_ptr_t<preferences_page_instance> preferences_page_myimpl::instantiate(
    ui_window parent, const service_ptr_t<preferences_page_callback>& callback) {
  // The window is created in the instance's constructor and destroyed with it, so it lives exactly
  // as long as the instance.
  return fb2k_service_new<preferences_instance>(parent, callback);
}
