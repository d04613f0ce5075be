// The player's commands and how a command joins the command line.
//
// Each command lives in its own file (player/info.cpp, player/inspect.cpp, ...) and registers
// itself with one static object; main.cpp needs no change for a new command:
//
//   namespace {
//   player::command_registration reg{"info", "Show tags, length and technical fields",
//       [](CLI::App& sub) -> player::run_function {
//         auto opts = std::make_shared<my_options>();        // lives as long as the run function
//         sub.add_option("files", opts->files)->required();   // options of this subcommand
//         return [opts](player::context& ctx) { return run_info(ctx, *opts); };
//       }};
//   }
//
// The setup function is called once, while the command line is built, and returns the run
// function. Only the command the user named is run; its result is the exit status (0 success,
// 1 failure, 130 interrupted: player/interrupt.h). A run function reports its errors on stderr
// itself, or throws: main prints the exception's text and exits with 1. The context gives access to
// the decoder module (loaded on first use, with its stored configuration) and to the player's
// common options.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "player/module_loader.h"

namespace player {

// Options that every command shares, set on the main command line.
struct common_options {
  std::string module_path;  // --module or RIVELANT_MODULE; empty = beside the executable
  std::string code_page;    // --code-page or RIVELANT_CODE_PAGE; empty = Windows-1252
};

class context {
 public:
  explicit context(common_options options) : options_(std::move(options)) {}
  const common_options& options() const { return options_; }
  // The decoder module, loaded and configured on first use. Throws std::runtime_error with a
  // message for the user when it cannot be loaded.
  component_module& component();

 private:
  common_options options_;
  std::unique_ptr<component_module> component_;
};

using run_function = std::function<int(context&)>;
using setup_function = std::function<run_function(CLI::App&)>;

struct command {
  std::string name;
  std::string description;
  setup_function setup;
};

struct command_registration {
  command_registration(std::string name, std::string description, setup_function setup);
};

// In registration order.
const std::vector<command>& registered_commands();

}  // namespace player
