// Loading the toolkit view on demand.
#include "ui/view_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "sdk/component.h"
#include "sdk/console.h"
#include "ui/gtk/gtk_view.h"

namespace {

constexpr const char* view_file_name = "tolvane_gtk.so";

// The view's presenter, or nullptr when the view cannot be loaded. Loaded once and kept: the
// toolkit cannot be unloaded from a process once it has started.
dialog_presenter* view() {
  static std::once_flag once;
  static dialog_presenter* presenter = nullptr;
  std::call_once(once, [] {
    const std::string& module = fb2k_module_path();
    size_t cut = module.find_last_of('/');
    std::string path = (cut == std::string::npos ? std::string("./") : module.substr(0, cut + 1)) +
                       view_file_name;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = handle ? reinterpret_cast<tolvane_gtk_presenter_t>(
                              dlsym(handle, "tolvane_gtk_presenter"))
                        : nullptr;
    if (!entry) {
      const char* why = dlerror();
      console::formatter() << "Cannot load the dialogs (" << path << "): " << (why ? why : "no entry");
      return;
    }
    presenter = entry();
  });
  return presenter;
}

}  // namespace

bool view_loader_presenter::run_modal(unsigned template_id, ui_window parent,
                                      dialog_handler& handler, int& result) {
  dialog_presenter* p = view();
  return p && p->run_modal(template_id, parent, handler, result);
}

dialog_window* view_loader_presenter::create_child(unsigned template_id, ui_window parent,
                                                   dialog_handler& handler) {
  dialog_presenter* p = view();
  return p ? p->create_child(template_id, parent, handler) : nullptr;
}
