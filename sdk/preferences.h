// Pages of the host's preferences window.
#pragma once

#include <string>

#include "sdk/dialog.h"
#include "sdk/exceptions.h"
#include "sdk/guid.h"
#include "sdk/service.h"

// Told by a page instance whenever the user changed something.
class preferences_page_callback : public service_base {
 public:
  virtual void on_state_changed() = 0;
};

namespace preferences_state {
constexpr unsigned changed = 1;
constexpr unsigned needs_restart = 2;
constexpr unsigned needs_restart_playback = 4;
constexpr unsigned resettable = 8;
}  // namespace preferences_state

// One open page: a child window inside the host's preferences window.
class preferences_page_instance : public service_base {
 public:
  virtual unsigned get_state() = 0;
  virtual ui_window get_wnd() = 0;
  virtual void apply() = 0;
  // Puts the defaults into the controls; the settings change at the next apply.
  virtual void reset() = 0;
};

class preferences_page_v3 : public service_base {
 public:
  // {E3B5C7D9-1F2A-4B3C-9D4E-5F6A7B8C9D0E}
  static constexpr GUID class_guid = {
      0xe3b5c7d9, 0x1f2a, 0x4b3c, {0x9d, 0x4e, 0x5f, 0x6a, 0x7b, 0x8c, 0x9d, 0x0e}};

  // An entry of the first generation of pages; pages of this one are instantiated.
  virtual ui_window create(ui_window) { throw exception_not_implemented(); }
  virtual const char* get_name() = 0;
  virtual GUID get_guid() = 0;
  virtual GUID get_parent_guid() = 0;
  virtual bool reset_query() { return false; }
  virtual void reset() {}
  // The host's default: an address built from the page's name and GUID.
  virtual bool get_help_url(std::string& out);
  virtual double get_sort_priority() { return 0.0; }
  virtual service_ptr_t<preferences_page_instance> instantiate(
      ui_window parent, const service_ptr_t<preferences_page_callback>& callback) = 0;
};

template <typename T>
using preferences_page_factory_t = service_factory_single_t<T>;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::string guid_to_text(const GUID& guid);
