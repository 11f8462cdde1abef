// An Xvfb server of the test's own on a display it picks, with DISPLAY pointing at it while it
// lives (the old value comes back afterwards). Header-only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

extern char **environ;

namespace vexa_test {

class Xvfb {
 public:
  // Starts the server at the screen size ("640x480x24") and waits up to 30 s for its display.
  explicit Xvfb(const char *screen) {
    int fds[2];
    if (::pipe(fds) != 0) {
      why_ = "no pipe";
      return;
    }
    const std::string fd = std::to_string(fds[1]);
    const char *argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      pid_ = -1;
      why_ = "Xvfb is missing: scripts/install-deps test installs xvfb";
      return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      const int ms = int(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      char c[16];
      const ssize_t n = ms > 0 && ::poll(&p, 1, ms) > 0 ? ::read(fds[0], c, sizeof c) : 0;
      if (n <= 0) break;
      number.append(c, size_t(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      why_ = "Xvfb named no display within 30 s";
      return;
    }
    if (const char *old = std::getenv("DISPLAY")) {
      hadDisplay_ = true;
      oldDisplay_ = old;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (display_.empty()) return;
    if (hadDisplay_)
      ::setenv("DISPLAY", oldDisplay_.c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }
  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;

  // The server goes at once, as when it crashes.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The display (":N"), empty when the server did not start; then why() says why.
  const std::string &display() const { return display_; }
  const std::string &why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::string display_, oldDisplay_, why_;
  bool hadDisplay_ = false;
};

}  // namespace vexa_test
