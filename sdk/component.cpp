// The standard client object of a component module.
#include "sdk/component.h"

#include <cstring>

#include "sdk/input.h"

namespace {

// Holds the module-wide state and the single client object through which the host reads the
// service list, exchanges configuration and reports the module's path. Attaching stores the host
// interface and instance. The path stays empty until set_library_path is called, so the
// installation check must come after it.
std::string g_module_path;
std::string g_module_file_name;
void* g_module_instance = nullptr;
bool g_services_initialized = false;

class client_impl final : public foobar2000_client {
 public:
  uint32_t get_version() override { return foobar2000_client_version; }
  service_factory_base* get_service_list() override { return service_factory_base::list_head(); }
  void get_config(stream_writer& out, abort_callback& abort) override {
    // Throws before the first record is written, so a call already aborted leaves out untouched.
    abort.check();
    cfg_var::config_write_all(out);
  }
  void set_config(const void* data, size_t size, abort_callback& abort) override {
    abort.check();
    cfg_var::config_read_all(static_cast<const uint8_t*>(data), size);
  }
  void set_library_path(const char* path, const char* name) override {
    // Building a std::string from null is undefined, so null becomes empty text.
    g_module_path = path ? path : "";
    g_module_file_name = name ? name : "";
  }
  void services_init(bool initialized) override {
    // Latches: a later call with false does not clear it.
    if (initialized) g_services_initialized = true;
  }
  bool is_debug() override { return false; }
};

}  // namespace

foobar2000_client* fb2k_module_client() {
  static client_impl client;
  return &client;
}

void fb2k_module_attach(foobar2000_api* api, void* instance) {
  fb2k_set_host_api(api);
  g_module_instance = instance;
}

const std::string& fb2k_module_path() { return g_module_path; }
const std::string& fb2k_module_file_name() { return g_module_file_name; }
void* fb2k_module_instance() { return g_module_instance; }
bool fb2k_services_initialized() { return g_services_initialized; }

bool input_file_type_impl::get_name(unsigned index, std::string& out) {
  if (index != 0) return false;
  out = name_;
  return true;
}

bool input_file_type_impl::get_mask(unsigned index, std::string& out) {
  if (index != 0) return false;
  out = mask_;
  return true;
}

bool component_installation_validator_filename::is_installed_correctly() {
  const std::string& path = fb2k_module_path();
  size_t cut = path.find_last_of('/');
  // Without a slash the whole path is the name; the comparison below is case-sensitive.
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return name == expected_;
}

const char* input_entry::extension_of(const char* path) {
  // Cutting at the last slash first keeps dots in directory names from counting: "/a.b/c" gives ""
  // and "/a/c.tar.gz" gives "gz". A found extension points into path and lives only as long as it.
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  const char* dot = std::strrchr(name, '.');
  return dot ? dot + 1 : "";
}
