// rivelant: the command-line host of the GSF decoder module.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "player/cli_text.h"
#include "player/commands.h"
#include "player/host_services.h"
#include "player/interrupt.h"
#include "sdk/code_page.h"

namespace {

// Output that never reached its destination (a full disk, a closed pipe) is a failure, not a
// success: the status follows the flush of standard output.
int finish(int status) {
  // The flush pushes out what is still buffered, while ferror also catches a write that failed
  // earlier in the run. Either one turns even a status of 0 into 1.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "rivelant: error writing output: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "rivelant: plays, converts, tags and inspects GSF files (Game Boy Advance sound rips)"};
  app.require_subcommand(1, 1);
  app.set_version_flag("-V,--version", "rivelant " RIVELANT_VERSION, "Print the version and exit");
  app.failure_message(player::parse_error_text);
  player::common_options options;
  // The environment is read first and the options are bound to the same strings, so a value on the
  // command line replaces it and an absent option leaves it standing.
  if (const char* env = std::getenv("RIVELANT_MODULE")) options.module_path = env;
  if (const char* env = std::getenv("RIVELANT_CODE_PAGE")) options.code_page = env;
  app.add_option("--module", options.module_path,
                 "Decoder module to load (default: tolvane.so beside rivelant; env "
                 "RIVELANT_MODULE)");
  app.add_option("--code-page", options.code_page,
                 "Code page of tag texts without a utf8 tag (default WINDOWS-1252; env "
                 "RIVELANT_CODE_PAGE)");

  // setup declares a command's options before parsing and hands back the function to run
  // afterwards. The pair lets the last loop find that function by the subcommand that was parsed.
  std::vector<std::pair<CLI::App*, player::run_function>> commands;
  for (const auto& c : player::registered_commands()) {
    CLI::App* sub = app.add_subcommand(c.name, c.description);
    commands.emplace_back(sub, c.setup(*sub));
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A word where a command belongs that names none: say so in plain words.
    const std::vector<std::string> rest = app.remaining();
    // Help and version also arrive as ParseError, but with exit code 0, and must not end up here.
    if (e.get_exit_code() != 0 && app.get_subcommands().empty() &&
        !rest.empty() && !rest.front().starts_with("-")) {
      std::fprintf(stderr, "rivelant: unknown command: %s\nrivelant: see 'rivelant --help'\n",
                   rest.front().c_str());
      return 1;
    }
    // exit prints the text and returns CLI11's own code, folded here to 0 or 1. Help goes to
    // standard output, hence finish.
    return finish(app.exit(e) == 0 ? 0 : 1);
  }

  if (!options.code_page.empty()) {
    if (!code_page_supported(options.code_page)) {
      std::fprintf(stderr, "rivelant: unknown code page: %s\n", options.code_page.c_str());
      return 1;
    }
    player::set_code_page(options.code_page);
  }

  player::context context(options);
  for (auto& [sub, run] : commands) {
    if (!sub->parsed()) continue;
    try {
      const int status = run(context);
      // Only 0 and the interrupted status pass through; a command that returned 5 would end the
      // process with 1.
      return finish(status == 0 || status == player::interrupted_status ? status : 1);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rivelant: %s\n", e.what());
      return 1;
    }
  }
  return 1;
}
