// Loading the decoder module at run time and talking to it as its host.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/component.h"
#include "sdk/input.h"
#include "sdk/service.h"

namespace player {

class component_module {
 public:
  // dlopen + foobar2000_get_interface + version check + stored configuration + module path.
  // Throws std::runtime_error with a message for the user.
  explicit component_module(const std::string& path);
  ~component_module();
  component_module(const component_module&) = delete;
  component_module& operator=(const component_module&) = delete;

  const std::string& path() const { return path_; }
  foobar2000_client& client() { return *client_; }

  // Every service of T's interface in the module's list, in list order.
  template <typename T, typename Visit>
  void for_each_service(Visit visit) {
    for (auto* f = client_->get_service_list(); f; f = f->get_next()) {
      if (f->get_class_guid() == T::class_guid) {
        service_ptr_t<service_base> any;
        f->instance_create(any);
        visit(service_ptr_t<T>(static_cast<T*>(any.get_ptr())));
      }
    }
  }

  // The input entry that takes this path, or an empty pointer.
  service_ptr_t<input_entry> input_for(const char* path);

  // Writes the module's configuration to the store.
  void save_config();

 private:
  std::string path_;
  void* handle_ = nullptr;
  foobar2000_client* client_ = nullptr;
};

// The module's current value of a 32-bit setting (stored or changed for this run), or
// `fallback` when it has none under that GUID.
int32_t setting_value(component_module& module, const GUID& guid, int32_t fallback);

// tolvane.so beside the running executable (the build), else where an installation puts it.
std::string default_module_path();

}  // namespace player
