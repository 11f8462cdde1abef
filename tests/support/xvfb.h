// An Xvfb server of the test's own on a display it picks, with DISPLAY pointing at it while it
// lives (the old value comes back afterwards) unless asked to leave DISPLAY alone. The server
// writes nowhere the test reads (its output goes to /dev/null) and holds none of the test's
// descriptors; if the test program dies first, its keeper ends the server (child_keeper.h).
// Header-only.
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
  // Starts the server at the screen size ("640x480x24") and waits up to a minute for its
  // display (a loaded machine takes long to start it);
  // DISPLAY names it when `setDisplay`.
  explicit Xvfb(const char *screen, bool setDisplay = true) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      why_ = "no pipe";
      return;
    }
    // The display number comes on descriptor 3 (dup2 leaves it open across the exec). No key
    // repeat ("-r"): a test presses and releases a key at once, and a loaded machine that holds
    // the server between the two must not make it a held key that types again.
    const char *argv[] = {"Xvfb", "-displayfd", "3", "-r", "-screen", "0", screen, "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
      why_ = "Xvfb named no display within 60 s";
      return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    if (!setDisplay) return;
    setDisplay_ = true;
    if (const char *old = std::getenv("DISPLAY")) {
      hadDisplay_ = true;
      oldDisplay_ = old;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!setDisplay_) return;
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
  bool hadDisplay_ = false, setDisplay_ = false;
};

}  // namespace vexa_test
