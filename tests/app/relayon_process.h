// The built program as a child process, for the process tests: started with its standard
// error on a pipe, read until a line shows, stopped by a signal; and the tests' own writers of
// the records it reads (little-endian fields, counted strings, folder URLs) and reader of its
// task list.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "qx_appearance.h"
#include "read_only_folder.h"
#include "test_support.h"
#include "xvfb.h"

namespace relayon_test {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The program is slow under the sanitizers; the limit only keeps a broken build from hanging
// the suite.
constexpr auto kDeadline = std::chrono::seconds(60);

inline fs::path Program() { return vexa_test::build_dir() / "vexa-relayon"; }

struct Child {
  pid_t pid = -1;
  int errFd = -1;   // read end of the program's standard error
  std::string err;  // what it wrote there so far
};

// Starts `prog` with `args` after its name, its standard error on a pipe and its standard
// output dropped. VEXA_RELAYON_SETTINGS is removed, then `env` applied (nullopt removes).
// A start that fails throws, which fails the test: a pid of -1 handed on to kill() would
// signal every process the user may signal.
inline Child Spawn(const std::string &prog, const std::vector<std::string> &args, const Env &env = {}) {
  Child r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "no pipe for " + prog);
  // Built before the fork: the child only execs.
  std::vector<char *> argv{const_cast<char *>(prog.c_str())};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  r.pid = fork();
  if (r.pid == 0) {
    dup2(fds[1], 2);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) dup2(null, 1);
    unsetenv("VEXA_RELAYON_SETTINGS");
    for (const auto &[name, value] : env) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  const int forkErr = errno;
  close(fds[1]);
  if (r.pid < 0) {
    close(fds[0]);
    throw std::system_error(forkErr, std::generic_category(), "cannot start " + prog);
  }
  r.errFd = fds[0];
  return r;
}

// Starts the program with run flags 1|8; settings through --settings, or through the
// environment when `viaEnv`.
inline Child Start(const fs::path &settings, bool viaEnv = false) {
  const std::string dir = settings.string();
  if (viaEnv) return Spawn(Program().string(), {"--run-flags", "9"}, {{"VEXA_RELAYON_SETTINGS", dir}});
  return Spawn(Program().string(), {"--settings", dir, "--run-flags", "9"});
}

// Reads the program's standard error until it holds `text` (true), or until it ends or the
// deadline passes (false). An empty text reads to the end.
inline bool ReadUntil(Child &c, const std::string &text) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (text.empty() || c.err.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{c.errFd, POLLIN, 0};
    int r = poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = read(c.errFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text.empty();  // the program closed its standard error: it ended
    c.err.append(buf, size_t(n));
  }
  return true;
}

// Waits for the program to end (standard error to its end, then its status); one that is
// still running at the deadline is killed and the test fails.
inline int Finish(Child &c) {
  if (c.pid <= 0) {
    ADD_FAILURE() << "no program to wait for";
    return -1;
  }
  if (!ReadUntil(c, "")) {
    ADD_FAILURE() << "the program did not end within the deadline:\n" << c.err;
    kill(c.pid, SIGKILL);
  }
  int status = 0;
  waitpid(c.pid, &status, 0);
  close(c.errFd);
  c.errFd = -1;
  return status;
}

inline int Stop(Child &c, int sig) {
  if (c.pid > 0) kill(c.pid, sig);
  return Finish(c);
}

// An Xvfb of the test's own on a display it picks, ended when the test wants; DISPLAY is the
// program's to be given.
class OwnXServer : public vexa_test::Xvfb {
 public:
  OwnXServer() : Xvfb("1280x1024x24", false) {}
  void End() { Kill(); }
};

inline size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t k = text.find(part); k != std::string::npos; k = text.find(part, k + part.size())) ++n;
  return n;
}

inline std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A file written whole, its dates an hour back so that nobody counts as still writing it.
inline void WriteSettled(const fs::path &file, const std::string &bytes) {
  vexa_test::write_file(file, bytes);
  timeval back[2];
  gettimeofday(&back[0], nullptr);
  back[0].tv_sec -= 3600;
  back[1] = back[0];
  utimes(file.c_str(), back);
}

inline void PutLe(std::string &b, size_t at, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b[at + size_t(k)] = char(uint8_t(v >> (8 * k)));
}
inline void PutCounted(std::string &b, size_t at, const std::string &s) {
  b[at] = char(s.size());
  b.replace(at + 1, s.size(), s);
}
// "[f=name][v=Root][l=tmp:...:name]" for a folder of the local file system.
inline std::string FolderUrl(const fs::path &folder) {
  std::string l;
  for (const auto &part : folder.relative_path()) l += (l.empty() ? "" : ":") + part.string();
  return "[f=" + folder.filename().string() + "][v=Root][l=" + l + "]";
}
inline std::string PresetRecord(uint32_t uid, const std::string &name, const fs::path &drop) {
  std::string b(4096, '\0');
  PutLe(b, 0, uid, 4);
  PutCounted(b, 4, name);
  std::string url = FolderUrl(drop);
  b.replace(68, url.size(), url);
  return b;
}

// "Setup": active, the machine's clock, every timing one second (the next step one tick).
inline std::string ActiveSetupRecord() {
  std::string b(1112, '\0');
  b[0] = 1;
  for (int k = 0; k < 9; ++k) PutLe(b, 1076 + 4 * size_t(k), 1, 4);
  return b;
}
// A preset that copies clips from drop into dest, stable after a second, registered nowhere.
inline std::string CopyPresetRecord(uint32_t uid, const std::string &name, const fs::path &drop, const fs::path &dest) {
  std::string b = PresetRecord(uid, name, drop);
  const std::string d = FolderUrl(dest);
  b.replace(1100, d.size(), d);
  PutLe(b, 2848, 1, 2);   // stable for a second
  PutLe(b, 2850, 61, 2);  // the longest destination name
  return b;
}

// A TCP/IP peer on loopback as a stored 456-byte address (little-endian).
inline std::string Loopback(uint16_t port) {
  std::string b(456, '\0');
  b[0] = 1;  // resolved
  PutCounted(b, 1, "=");
  PutCounted(b, 67, "*");
  PutLe(b, 100, 15, 2);
  PutLe(b, 102, 1, 2);
  PutCounted(b, 108, "127.0.0.1");
  PutLe(b, 172, port, 2);
  PutLe(b, 240, 0x7F000001, 4);
  PutCounted(b, 256, "127.0.0.1");
  PutLe(b, 454, 2, 2);  // TCP/IP
  return b;
}

// A preset that copies its clips to `dest` and registers them at the playout server on `port`.
inline std::string RegisteringPreset(uint32_t uid, const std::string &name, const fs::path &drop,
                                     const fs::path &dest, uint16_t port) {
  std::string b = PresetRecord(uid, name, drop);
  PutLe(b, 568, 0x1, 4);  // register at playout
  b.replace(644, 456, Loopback(port));
  const std::string to = FolderUrl(dest);
  b.replace(1100, to.size(), to);
  PutCounted(b, 1600, "PLAY");
  PutLe(b, 2848, 1, 2);  // stable for a second
  PutLe(b, 2850, 61, 2);
  return b;
}

// "Behavior" with the defaults but for a file's quiet time before it counts as not in use:
// one second instead of two minutes (the last access must still lie 15 seconds back).
inline std::string QuickBehavior() {
  QX_BEHAVIOR b;
  QX_APBE_BEHA_DEFAULT(&b);
  b.busySeconds = 1;
  u8 record[kQX_BEHAVIOR_SIZE];
  QX_APBE_BEHA_PACK(&b, record);
  return std::string(reinterpret_cast<const char *>(record), sizeof record);
}

// The records of a headless run that copies the clips dropped into `drop` into `dest` (preset
// "News"), into the program's own folder `records` inside the settings folder.
inline void WriteCopySettings(const fs::path &records, const fs::path &drop, const fs::path &dest) {
  for (const fs::path &d : {records, drop, dest}) fs::create_directories(d);
  vexa_test::write_file(records / "Setup.intel", ActiveSetupRecord());
  vexa_test::write_file(records / "Behavior.intel", QuickBehavior());
  vexa_test::write_file(records / "New Destinations.intel", CopyPresetRecord(1, "News", drop, dest));
}

// Takes all the program has written to its standard error so far, waiting at most a tenth of a
// second for the first of it (a test that reads a chunk a pass falls behind a chatty program).
inline void ReadSome(Child &c) {
  for (int wait = 100;; wait = 0) {
    pollfd p{c.errFd, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) return;
    char buf[4096];
    const ssize_t n = read(c.errFd, buf, sizeof buf);
    if (n <= 0) return;
    c.err.append(buf, size_t(n));
  }
}

struct StoredTask {
  uint32_t preset;
  uint16_t state;
  uint32_t flags;
  std::string name;
  bool operator==(const StoredTask &) const = default;
};
inline std::vector<StoredTask> ReadTodo(const fs::path &file) {
  std::string b = vexa_test::read_file(file);
  std::vector<StoredTask> out;
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = (v << 8) | uint8_t(b[at + size_t(k)]);
    return v;
  };
  for (size_t at = 0; b.size() % 4680 == 0 && at < b.size(); at += 4680)
    out.push_back({uint32_t(le(at + 16, 4)), uint16_t(le(at + 12, 2)), uint32_t(le(at + 1112, 4)),
                   b.substr(at + 27, uint8_t(b[at + 26]))});
  return out;
}


using vexa_test::Lockable;

}  // namespace relayon_test
