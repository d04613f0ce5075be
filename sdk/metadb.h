// Tracks as the host's media library knows them: handles, their stored information, and the
// asynchronous information update that rewrites files through a filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/dialog.h"
#include "sdk/file_info.h"
#include "sdk/filesystem.h"
#include "sdk/service.h"

class metadb_handle : public service_base {
 public:
  virtual const char* get_path() const = 0;
  virtual uint32_t get_subsong_index() const = 0;
  // The track's information under the library's lock; false when the library has none yet.
  virtual bool get_info_locked(file_info& out) const = 0;
};
using metadb_handle_ptr = service_ptr_t<metadb_handle>;
using metadb_handle_list = std::vector<metadb_handle_ptr>;

// The order of sorted handle lists: by identity.
inline bool metadb_handle_less(const metadb_handle_ptr& a, const metadb_handle_ptr& b) {
  return a.get_ptr() < b.get_ptr();
}

// Changes a track's information before it is written back.
class file_info_filter : public service_base {
 public:
  // Edits `info` of `location`; false when nothing is to change (the file is not written).
  virtual bool apply_filter(const metadb_handle_ptr& location, const t_filestats& stats,
                            file_info& info) = 0;
};

class completion_notify : public service_base {
 public:
  // 0 when everything went well.
  virtual void on_completion(unsigned code) = 0;
};

class metadb_io_v2 : public service_base {
 public:
  // {9B4E2C61-0D7A-4E38-9F15-6A7B8C9D0E12}
  static constexpr GUID class_guid = {
      0x9b4e2c61, 0x0d7a, 0x4e38, {0x9f, 0x15, 0x6a, 0x7b, 0x8c, 0x9d, 0x0e, 0x12}};
  // Passes every track through the filter and writes the changed ones through their inputs'
  // information writers, in the background. The host reports progress and errors itself.
  virtual void update_info_async(const metadb_handle_list& items,
                                 const service_ptr_t<file_info_filter>& filter, ui_window parent,
                                 unsigned flags, const service_ptr_t<completion_notify>& notify) = 0;
};

// The host's main window, the parent of a component's dialogs.
class ui_main_window : public service_base {
 public:
  // {A1E5F7C3-2B4D-4A69-8E70-1F2A3B4C5D6E}
  static constexpr GUID class_guid = {
      0xa1e5f7c3, 0x2b4d, 0x4a69, {0x8e, 0x70, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d, 0x6e}};
  virtual ui_window get_main_window() = 0;
};

namespace core_api {
// nullptr when the host has no main window.
ui_window get_main_window();
}  // namespace core_api
