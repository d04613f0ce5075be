// Helpers of the tests that run the player and the tools as commands through the shell.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// What a command left behind: its exit status (-1 when it did not exit) and its output.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// One shell word, whatever the text holds.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the built rivelant with its configuration in `dir`/config, stdin from /dev/null and the
// output caught in files of `dir`. `env` goes before the command (VAR=value ...), `prefix`
// before env (a wrapper such as timeout).
inline CommandResult runRivelant(const std::filesystem::path& dir,
                                 const std::vector<std::string>& args, const std::string& env = "",
                                 const std::string& prefix = "") {
  std::string cmd = prefix + " env -u RIVELANT_MODULE -u RIVELANT_CODE_PAGE XDG_CONFIG_HOME=" +
                    quote((dir / "config").string()) + " " + env + " " +
                    quote(std::string(RIVELANT_BIN_DIR) + "/rivelant");
  for (const auto& a : args) cmd += " " + quote(a);
  cmd +=
      " </dev/null >" + quote((dir / "stdout").string()) + " 2>" + quote((dir / "stderr").string());
  CommandResult r;
  int raw = std::system(("bash -c " + quote(cmd)).c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir / "stdout");
  r.err = slurp(dir / "stderr");
  return r;
}

}  // namespace testing_support
