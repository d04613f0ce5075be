// Loading the decoder module.
#include "player/module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "host/module_name.h"
#include "player/config_store.h"
#include "player/host_services.h"
#include "sdk/abort_callback.h"
#include "sdk/cfg_var.h"

namespace player {
namespace {

// Finds the decoder module's file, loads it with dlopen and drives it through the client object
// its entry function returns. The constructor checks the interface version, then passes the module
// its own path and the stored configuration before it starts the services. After that, callers
// look up input entries by path, read single settings or save the configuration. Both reading and
// saving have the module write its whole configuration into a byte buffer, which is then searched
// for one record or handed to the store.
struct collect : stream_writer {
  std::vector<uint8_t> bytes;
  void write(const void* data, size_t n) override {
    auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
};

}  // namespace

std::string default_module_path() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return tolvane_module_file_name;
  std::string exe(buffer, static_cast<size_t>(n));
  size_t cut = exe.find_last_of('/');
  // The slash stays on the directory: "/opt/bin/rivelant" gives "/opt/bin/".
  const std::string directory = cut == std::string::npos ? std::string() : exe.substr(0, cut + 1);
  const std::string beside = directory + tolvane_module_file_name;
#ifdef RIVELANT_INSTALLED_MODULE_DIR
  // Installed, the module lies in the library directory beside bin/; in the build, beside the
  // executable.
  if (access(beside.c_str(), F_OK) != 0)
    return directory + RIVELANT_INSTALLED_MODULE_DIR "/" + tolvane_module_file_name;
#endif
  return beside;
}

component_module::component_module(const std::string& path) {
  char resolved[PATH_MAX];
  // If realpath fails, as for a missing file, the path stays as given and dlopen supplies the
  // reason.
  path_ = realpath(path.c_str(), resolved) ? resolved : path;
  // dlopen of a name without a slash would search the library path instead of this file.
  std::string open_name = path_.find('/') == std::string::npos ? "./" + path_ : path_;
  // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at some later call.
  handle_ = dlopen(open_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load module " + path + ": " + (why ? why : "unknown error"));
  }
  auto entry = reinterpret_cast<foobar2000_get_interface_t>(
      dlsym(handle_, "foobar2000_get_interface"));
  if (!entry) {
    // A constructor that throws gets no destructor call, so the handle is closed here.
    dlclose(handle_);
    throw std::runtime_error(path + " is not a component module (no foobar2000_get_interface)");
  }
  client_ = entry(host_api(), handle_);
  if (!client_ || client_->get_version() != foobar2000_client_version) {
    dlclose(handle_);
    throw std::runtime_error(path + ": unsupported component interface version");
  }
  size_t cut = path_.find_last_of('/');
  client_->set_library_path(path_.c_str(),
                            cut == std::string::npos ? path_.c_str() : path_.c_str() + cut + 1);
  abort_callback_dummy never;
  std::vector<std::string> problems;
  const config_store store = config_store::user();
  std::vector<uint8_t> stored = store.load(&problems);
  for (const std::string& p : problems) {
    std::fprintf(stderr, "rivelant: warning: %s:%s\n", store.path().c_str(), p.c_str());
  }
  // With nothing stored, set_config is not called and the module keeps the values it started with.
  if (!stored.empty()) client_->set_config(stored.data(), stored.size(), never);
  client_->services_init(true);
}

component_module::~component_module() {
  // Every service reference into the module must be gone by now.
  if (handle_) dlclose(handle_);
}

service_ptr_t<input_entry> component_module::input_for(const char* path) {
  const char* extension = input_entry::extension_of(path);
  service_ptr_t<input_entry> found;
  for_each_service<input_entry>([&](service_ptr_t<input_entry> entry) {
    // The first match in list order wins; the walk cannot stop early, so later entries are still
    // created but not asked.
    if (!found && entry->is_our_path(path, extension)) found = entry;
  });
  return found;
}

int32_t setting_value(component_module& module, const GUID& guid, int32_t fallback) {
  collect records;
  abort_callback_dummy never;
  module.client().get_config(records, never);
  uint8_t id[16];
  guid_to_bytes(guid, id);
  for (const cfg_record& r : cfg_split_records(records.bytes.data(), records.bytes.size())) {
    // A record counts only if its GUID matches and it holds exactly four bytes, read as
    // little-endian: 2C 01 00 00 gives 300.
    if (std::memcmp(r.begin, id, 16) == 0 && r.data_size() == 4) return int32_t(loadLE32(r.data()));
  }
  return fallback;
}

void component_module::save_config() {
  collect records;
  abort_callback_dummy never;
  client_->get_config(records, never);
  config_store::user().save(records.bytes);
}

}  // namespace player
