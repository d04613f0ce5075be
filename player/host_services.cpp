// The player's host services.
#include "player/host_services.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "sdk/code_page.h"
#include "sdk/console.h"
#include "sdk/filesystem.h"

namespace player {
namespace {

// Answers what a loaded component asks of its host. The static factories below join the SDK's
// service list as they are constructed, and host_api returns the object that hands out the head of
// that list. A file open first looks for a served directory, and a path under none of them goes on
// to the POSIX file system.
std::string g_code_page = ansi_code_page_default;

class stderr_console : public console_receiver {
 public:
  void print(const char* text) override {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    // The module's notes read as the program's own lines.
    std::fprintf(stderr, "rivelant: %s\n", text);
  }
};

class player_code_page : public ansi_code_page {
 public:
  void get_name(std::string& out) override { out = g_code_page; }
};

// Served directories by path; the map's lock is held only to find an opener.
std::mutex g_served_lock;
std::map<std::string, std::shared_ptr<file_opener>> g_served;

std::shared_ptr<file_opener> opener_for(const char* path, std::string& name) {
  const std::string_view p = path;
  std::lock_guard<std::mutex> hold(g_served_lock);
  // The first matching prefix in the map's sorted order wins: with "/a/" and "/a/b/" both served,
  // "/a/b/x" goes to the opener of "/a/" as "b/x".
  for (const auto& [directory, opener] : g_served) {
    if (p.starts_with(directory)) {
      name = p.substr(directory.size());
      return opener;
    }
  }
  return nullptr;
}

class host_filesystem : public posix_filesystem {
 public:
  void open(file_ptr& out, const char* path, t_open_mode mode, abort_callback& abort) override {
    std::string name;
    if (auto opener = opener_for(path, name)) {
      if (mode != open_mode_read) throw exception_io_denied("The file is read-only");
      // The opener runs outside the map's lock, so it may itself serve or stop directories; the
      // shared pointer keeps it alive if its entry is erased meanwhile.
      out = (*opener)(name, abort);
      return;
    }
    posix_filesystem::open(out, path, mode, abort);
  }
  t_filestats get_stats(const char* path, abort_callback& abort) override {
    std::string name;
    // Default stats stand for any path under a served directory, without asking whether its opener
    // knows the name.
    if (opener_for(path, name)) return t_filestats();
    return posix_filesystem::get_stats(path, abort);
  }
};

class player_api final : public foobar2000_api {
 public:
  service_factory_base* get_service_list() override { return service_factory_base::list_head(); }
};

service_factory_single_t<host_filesystem> g_filesystem;
service_factory_single_t<stderr_console> g_console;
service_factory_single_t<player_code_page> g_code_page_service;

}  // namespace

foobar2000_api* host_api() {
  static player_api api;
  return &api;
}

void set_code_page(const std::string& name) { g_code_page = name; }

void serve_directory(const std::string& directory, file_opener opener) {
  std::lock_guard<std::mutex> hold(g_served_lock);
  g_served[directory] = std::make_shared<file_opener>(std::move(opener));
}

void stop_serving(const std::string& directory) {
  std::lock_guard<std::mutex> hold(g_served_lock);
  g_served.erase(directory);
}

}  // namespace player
