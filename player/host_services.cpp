// The player's host services.
#include "player/host_services.h"

#include <cstdio>
#include <mutex>

#include "sdk/code_page.h"
#include "sdk/console.h"
#include "sdk/filesystem.h"

namespace player {
namespace {

// Puts the player's services where a loaded component can find them: static factory objects offer
// the file system, console and code page, and host_api() gives access to the list. The code page
// name is looked up at each query, so set_code_page() affects later queries only.
std::string g_code_page = ansi_code_page_default;

class stderr_console : public console_receiver {
 public:
  void print(const char* text) override {
    // One lock for all callers, so messages from several threads go out one at a time.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::fprintf(stderr, "%s\n", text);
  }
};

class player_code_page : public ansi_code_page {
 public:
  void get_name(std::string& out) override { out = g_code_page; }
};

class player_api final : public foobar2000_api {
 public:
  service_factory_base* get_service_list() override { return service_factory_base::list_head(); }
};

service_factory_single_t<posix_filesystem> g_filesystem;
service_factory_single_t<stderr_console> g_console;
service_factory_single_t<player_code_page> g_code_page_service;

}  // namespace

foobar2000_api* host_api() {
  static player_api api;
  return &api;
}

void set_code_page(const std::string& name) { g_code_page = name; }

}  // namespace player
