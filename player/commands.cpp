// The command registry and the shared context of a run.
#include "player/commands.h"

#include <cstdlib>

#include "sdk/component.h"

namespace player {
namespace {
std::vector<command>& registry() {
  static std::vector<command> commands;
  return commands;
}
}  // namespace

command_registration::command_registration(std::string name, std::string description,
                                           setup_function setup) {
  registry().push_back({std::move(name), std::move(description), std::move(setup)});
}

const std::vector<command>& registered_commands() { return registry(); }

component_module& context::component() {
  if (!component_) {
    std::string path = options_.module_path.empty() ? default_module_path() : options_.module_path;
    component_ = std::make_unique<component_module>(path);
    // The module's own check of how it was installed.
    component_->for_each_service<component_installation_validator>([&](auto validator) {
      if (!validator->is_installed_correctly()) {
        std::fprintf(stderr, "rivelant: warning: %s is not installed under its expected name\n",
                     component_->path().c_str());
      }
    });
  }
  return *component_;
}

}  // namespace player
