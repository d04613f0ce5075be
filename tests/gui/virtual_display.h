// The virtual X server the window tests of this folder run under: one per test suite.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>

namespace testing_support {

inline bool have_tool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct virtual_display {
  pid_t server = 0;
  std::string display;  // ":N" once it is up
  std::string skip;     // a tool is missing: the tests are skipped with this
  std::string failed;   // the server did not come up: the tests fail with this

  void start(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
      if (!have_tool(tool)) {
        skip = std::string(tool) +
               " is not installed, so the window tests cannot run "
               "(scripts/setup.sh installs it)";
        return;
      }
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    server = fork();
    if (server == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The number and its line end may come in separate writes; closing the pipe before the
    // line end has arrived would make the server fail to write it and quit.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c = 0;
    while (number.size() < 8 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    if (c == '\n' && !number.empty()) display = ":" + number;
    close(fds[0]);
    // Usable once a client gets through; a server that died is an error, not a skip.
    bool up = false;
    for (int i = 0; !display.empty() && i < 100 && !up; ++i) {
      if (waitpid(server, nullptr, WNOHANG) != 0) break;
      up = std::system(
               ("DISPLAY=" + display + " xdotool getdisplaygeometry >/dev/null 2>&1").c_str()) == 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) failed = "Xvfb did not start or cannot be reached on " + display;
  }

  void stop() {
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
      server = 0;
    }
  }
};

}  // namespace testing_support
