// Commands of the host's context menu for tracks.
#pragma once

#include <string>

#include "sdk/guid.h"
#include "sdk/metadb.h"
#include "sdk/service.h"

// Describes menu commands as a numbered list of items that a caller queries and runs by index.
// contextmenu_item_simple answers the placement, state and priority queries with fixed values, and
// routes item_get_display and item_execute to the hooks context_get_display and context_command. A
// derived class supplies the names, GUIDs and the command itself. The null GUID tells a call for
// the item itself from one for a sub-item.
constexpr GUID guid_null = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

class contextmenu_item : public service_base {
 public:
  // {C7D9E1F3-4A5B-4C6D-8E7F-901A2B3C4D5E}
  static constexpr GUID class_guid = {
      0xc7d9e1f3, 0x4a5b, 0x4c6d, {0x8e, 0x7f, 0x90, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}};
  static constexpr unsigned state_enabled_default = 2;

  virtual unsigned get_num_items() = 0;
  virtual void get_item_name(unsigned index, std::string& out) = 0;
  virtual GUID get_item_guid(unsigned index) = 0;
  virtual void get_item_default_path(unsigned index, std::string& out) = 0;
  virtual bool get_item_description(unsigned index, std::string& out) = 0;
  virtual GUID get_parent() = 0;
  virtual unsigned get_enabled_state(unsigned index) = 0;
  virtual double get_sort_priority() = 0;
  // Whether the item shows for this selection, and with which text.
  virtual bool item_get_display(unsigned index, const metadb_handle_list& data, std::string& out,
                                unsigned& display_flags, const GUID& caller) = 0;
  // `node` is the sub-item chosen; the null GUID for the item itself.
  virtual void item_execute(unsigned index, const GUID& node, const metadb_handle_list& data,
                            const GUID& caller) = 0;
};

// An item without sub-items: the host's plumbing around context_get_display and
// context_command.
class contextmenu_item_simple : public contextmenu_item {
 public:
  void get_item_default_path(unsigned, std::string& out) override { out.clear(); }
  unsigned get_enabled_state(unsigned) override { return state_enabled_default; }
  double get_sort_priority() override { return 0.0; }
  bool item_get_display(unsigned index, const metadb_handle_list& data, std::string& out,
                        unsigned& display_flags, const GUID& caller) override {
    // Cleared before the hook runs, because the default context_get_display leaves the flags
    // untouched and the caller's variable may hold anything.
    display_flags = 0;
    return context_get_display(index, data, out, display_flags, caller);
  }
  void item_execute(unsigned index, const GUID& node, const metadb_handle_list& data,
                    const GUID& caller) override {
    // Any other node names a sub-item, which this class does not have, so such a call does nothing
    // and reports no error.
    if (node == guid_null) context_command(index, data, caller);
  }

  virtual bool context_get_display(unsigned index, const metadb_handle_list&, std::string& out,
                                   unsigned&, const GUID&) {
    // By default the item shows for every selection, an empty one included, under its plain name.
    // An override can return false to hide it.
    get_item_name(index, out);
    return true;
  }
  virtual void context_command(unsigned index, const metadb_handle_list& data,
                               const GUID& caller) = 0;
};

template <typename T>
using contextmenu_item_factory_t = service_factory_single_t<T>;
