// Processes through posix_spawn with an argument vector; no shell anywhere.
#include "proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fs.h"

extern char **environ;

namespace {

bool is_executable_file(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  std::string base(cwd);
  if (base.empty() || base.back() != '/') base += '/';
  return base + path;
}

std::mutex gDetachedLock;
std::vector<pid_t> gDetached;

void sleep_ms(long ms) {
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool PROC_FIND_PROGRAM(const std::string &name, std::string *path) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) {
    if (!is_executable_file(name)) return false;
    if (path) *path = absolute(name);
    return true;
  }
  const char *env = std::getenv("PATH");
  const std::string dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) {
      if (path) *path = absolute(candidate);
      return true;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

static int set_spawn_files(posix_spawn_file_actions_t &fa, const PROC_SPAWN_OPTIONS &o) {
  int err = 0;
  if (o.null_stdin) {
    err = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  } else if (o.stdin_fd >= 0) {
    err = posix_spawn_file_actions_adddup2(&fa, o.stdin_fd, 0);
  }
  if (!err && o.stdout_fd >= 0) err = posix_spawn_file_actions_adddup2(&fa, o.stdout_fd, 1);
  if (!err && o.stderr_fd >= 0) err = posix_spawn_file_actions_adddup2(&fa, o.stderr_fd, 2);
  if (!err) err = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!err && o.working_dir) err = posix_spawn_file_actions_addchdir_np(&fa, o.working_dir);
  return err;
}

// The child starts with no blocked signals and default handlers, whatever this program has
// set up for itself.
static int set_spawn_attributes(posix_spawnattr_t &attr, const PROC_SPAWN_OPTIONS &o) {
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (o.new_session) flags |= POSIX_SPAWN_SETSID;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int err = posix_spawnattr_setflags(&attr, flags);
  if (!err) err = posix_spawnattr_setsigmask(&attr, &none);
  if (!err) err = posix_spawnattr_setsigdefault(&attr, &all);
  return err;
}

static std::vector<char *> c_strings(const std::vector<std::string> &strings) {
  std::vector<char *> out;
  out.reserve(strings.size() + 1);
  for (const auto &a : strings) out.push_back(const_cast<char *>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Our environment for a child, without the startup identifier we were given; a child in the
// background gets one of time 0, which tells the window manager not to focus its windows.
static std::vector<std::string> own_environment(bool background, const std::string &name) {
  static const std::string kStartupId = "DESKTOP_STARTUP_ID=";
  static std::atomic<u32> sequence{0};
  std::vector<std::string> out;
  for (char **e = environ; e && *e; ++e)
    if (std::strncmp(*e, kStartupId.c_str(), kStartupId.size()) != 0) out.emplace_back(*e);
  if (background) {
    std::string program = name;  // one word: the identifier's parts are joined by '-'
    for (char &c : program)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    out.push_back(kStartupId + "vexa-" + std::to_string(::getpid()) + "-" + program + "-" +
                  std::to_string(sequence.fetch_add(1) + 1) + "_TIME0");
  }
  return out;
}

int PROC_SPAWN(const std::string &path, const std::vector<std::string> &argv, const PROC_SPAWN_OPTIONS *options,
               pid_t *pid) {
  PROC_REAP_DETACHED();
  if (path.empty() || argv.empty()) return EINVAL;
  // posix_spawn reports a missing or unusable program only through the child on some
  // systems; checking first gives every caller the same clear error.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::access(path.c_str(), X_OK) != 0) return errno;

  const PROC_SPAWN_OPTIONS defaults;
  const PROC_SPAWN_OPTIONS &o = options ? *options : defaults;
  std::vector<char *> args = c_strings(argv);
  std::vector<std::string> own;
  if (!o.env) own = own_environment(o.background, argv[0]);
  std::vector<char *> envs = c_strings(o.env ? *o.env : own);
  char **envp = envs.data();

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&fa)) return e;
  if (int e = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&fa);
    return e;
  }
  int err = set_spawn_files(fa, o);
  if (!err) err = set_spawn_attributes(attr, o);
  pid_t child = -1;
  if (!err) err = posix_spawn(&child, path.c_str(), &fa, &attr, args.data(), envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (err) return err;
  if (pid) *pid = child;
  return 0;
}

static void take_status(int status, PROC_EXIT *exit) {
  if (!exit) return;
  *exit = PROC_EXIT{};
  if (WIFEXITED(status)) {
    exit->exited = true;
    exit->code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit->signal = WTERMSIG(status);
  }
}

static long monotonic_ms() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A timed wait sleeps on the child's pidfd until it ends or the time is up; where the
// kernel has no pidfds it naps in growing steps.
int PROC_WAIT(pid_t pid, s32 timeout_ms, PROC_EXIT *exit) {
  if (pid <= 0) return ECHILD;
  const int pidfd = timeout_ms > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  const long deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  long step = 1;
  int result = 0;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (r == pid) {
      take_status(status, exit);
      break;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      result = ECHILD;
      break;
    }
    const long left = deadline - monotonic_ms();
    if (left <= 0) {
      result = ETIMEDOUT;
      break;
    }
    if (pidfd >= 0) {
      struct pollfd pfd = {pidfd, POLLIN, 0};
      ::poll(&pfd, 1, int(left));
    } else {
      sleep_ms(std::min(step, left));
      step = std::min<long>(step * 2, 20);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return result;
}

int PROC_RUN(const std::string &path, const std::vector<std::string> &argv, const PROC_SPAWN_OPTIONS *options,
             s32 timeout_ms, PROC_EXIT *exit) {
  pid_t pid = -1;
  if (int e = PROC_SPAWN(path, argv, options, &pid)) return e;
  const int w = PROC_WAIT(pid, timeout_ms, exit);
  if (w == ETIMEDOUT) {
    ::kill(pid, SIGKILL);
    PROC_WAIT(pid, -1, nullptr);
  }
  return w;
}

void PROC_DETACH(pid_t pid) {
  if (pid <= 0) return;
  std::lock_guard<std::mutex> g(gDetachedLock);
  gDetached.push_back(pid);
}

void PROC_REAP_DETACHED() {
  std::lock_guard<std::mutex> g(gDetachedLock);
  gDetached.erase(std::remove_if(gDetached.begin(), gDetached.end(),
                                 [](pid_t p) {
                                   int status;
                                   const pid_t r = ::waitpid(p, &status, WNOHANG);
                                   return r == p || (r < 0 && errno == ECHILD);
                                 }),
                  gDetached.end());
}

bool PROC_KILL(pid_t pid, int sig) { return pid > 0 && ::kill(pid, sig) == 0; }

namespace {

// A zombie has ended: /proc/<pid>/stat names its state 'Z' after the command in brackets.
bool is_zombie(pid_t pid) {
  const std::string p = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // gone
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return true;
  buf[n] = 0;
  const char *close_paren = std::strrchr(buf, ')');
  if (!close_paren || close_paren[1] != ' ') return false;
  return close_paren[2] == 'Z' || close_paren[2] == 'X';
}

}  // namespace

std::vector<PROC_INFO> PROC_LIST_RUNNING() {
  PROC_REAP_DETACHED();
  std::vector<PROC_INFO> out;
  DIR *d = ::opendir("/proc");
  if (!d) return out;
  while (dirent *e = ::readdir(d)) {
    char *end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    const std::string link = std::string("/proc/") + e->d_name + "/exe";
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;  // another user's process, a kernel thread, or ended
    if (is_zombie(pid_t(pid))) continue;
    out.push_back(PROC_INFO{pid_t(pid), std::string(target, std::size_t(n))});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const PROC_INFO &a, const PROC_INFO &b) { return a.pid < b.pid; });
  return out;
}

bool PROC_IS_RUNNING(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  return !is_zombie(pid);
}

namespace {

// The file name of a process's program, " (deleted)" dropped; empty when it cannot be read.
std::string program_name(const std::string &exe_link) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(exe_link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, std::size_t(n));
  constexpr char kDeleted[] = " (deleted)";
  if (path.size() > sizeof kDeleted - 1 && path.ends_with(kDeleted)) path.resize(path.size() - (sizeof kDeleted - 1));
  return path.substr(path.rfind('/') + 1);
}

// When the process began, in Unix seconds: its start in clock ticks after boot (field 22 of
// /proc/<pid>/stat) and the boot time of /proc/stat. False when either cannot be read.
bool start_time(pid_t pid, s64 *out) {
  std::string stat, sys;
  const std::string own = "/proc/" + std::to_string(pid) + "/stat";
  if (FS_READ_FILE_HEAD(own.c_str(), 4096, &stat) != 0 || FS_READ_FILE_HEAD("/proc/stat", 1 << 20, &sys) != 0)
    return false;
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return false;
  // Fields after the command: state is field 3, starttime field 22.
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  const std::size_t boot = sys.find("\nbtime ");
  if (at == std::string::npos || boot == std::string::npos) return false;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return false;
  *out = std::strtoll(sys.c_str() + boot + 7, nullptr, 10) + s64(std::strtoull(stat.c_str() + at + 1, nullptr, 10) / u64(ticks));
  return true;
}

std::atomic<PROC_FRONT_PROC> gFrontProc{nullptr};

}  // namespace

bool PROC_MAY_HAVE_WRITTEN(pid_t pid, s64 changed) {
  if (!PROC_IS_RUNNING(pid)) return false;
  // Another user's process does not show its program file: it may be a run of this program
  // writing a shared folder, and keeps its files.
  const std::string mine = program_name("/proc/self/exe"), theirs = program_name("/proc/" + std::to_string(pid) + "/exe");
  if (theirs.empty()) return true;
  if (theirs != mine) return false;
  s64 began = 0;
  // A start that cannot be read counts as early: the file is then kept.
  if (!start_time(pid, &began)) return true;
  return began <= changed + 2;  // the boot time and the ticks are whole seconds
}

void PROC_SET_FRONT_PROC(PROC_FRONT_PROC proc) { gFrontProc.store(proc); }

bool PROC_SET_FRONT(pid_t pid) {
  const PROC_FRONT_PROC proc = gFrontProc.load();
  return pid > 0 && proc && proc(pid);
}

// ---- this program, its machine and its user -------------------------------------------------

static_assert(u64(RLIM_INFINITY) == kPROC_NO_LIMIT);

std::string PROC_SELF_PATH() {
  // Asked for several times as the program starts (its folder, its resource file), and the
  // system's answer costs tens of microseconds: it is read once.
  static const std::string path = [] {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, size_t(n)) : std::string();
  }();
  return path;
}

pid_t PROC_SELF_ID() { return ::getpid(); }

bool PROC_MACHINE_NAME(std::string *out) {
  if (!out) return false;
  // A few lines of "KEY=value"; more than this is no machine-info file.
  constexpr u64 kMachineInfoMax = 64 * 1024;
  std::string info;
  FS_READ_FILE_HEAD("/etc/machine-info", kMachineInfoMax, &info);
  for (size_t at = 0; at < info.size();) {
    size_t end = info.find('\n', at);
    if (end == std::string::npos) end = info.size();
    const std::string line = info.substr(at, end - at);
    at = end + 1;
    if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    std::string v = line.substr(16);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    if (!v.empty()) {
      *out = v;
      return true;
    }
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) return false;
  *out = host;
  return true;
}

const std::string &PROC_MACHINE_TAG() {
  static const std::string tag = [] {
    std::string id;
    if (const char *env = std::getenv("VEXA_RELAYON_MACHINE_ID"); env && env[0]) {
      id = env;
    } else {
      // A few dozen bytes each; a cloned system keeps its machine id but seldom its name.
      if (FS_READ_FILE_HEAD("/etc/machine-id", 256, &id) != 0 || id.empty())
        FS_READ_FILE_HEAD("/var/lib/dbus/machine-id", 256, &id);
      char host[256] = {};
      if (::gethostname(host, sizeof host - 1) == 0) id += std::string("\n") + host;
    }
    u64 h = 14695981039346656037ull;
    for (unsigned char ch : id) h = (h ^ ch) * 1099511628211ull;
    char text[kPROC_MACHINE_TAG_SIZE + 1];
    std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(h >> 16));
    return std::string(text);
  }();
  return tag;
}

bool PROC_IS_MACHINE_TAG(const std::string &text, std::size_t at) {
  if (at > text.size() || text.size() - at < kPROC_MACHINE_TAG_SIZE) return false;
  for (std::size_t k = at; k < at + kPROC_MACHINE_TAG_SIZE; ++k)
    if (!std::isdigit(static_cast<unsigned char>(text[k])) && (text[k] < 'a' || text[k] > 'f')) return false;
  return true;
}

bool PROC_USER_NAME(std::string *out) {
  if (!out) return false;
  passwd pw{}, *res = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) != 0 || !res) return false;
  std::string gecos = pw.pw_gecos ? pw.pw_gecos : "";
  gecos = gecos.substr(0, gecos.find(','));
  *out = gecos.empty() ? std::string(pw.pw_name ? pw.pw_name : "") : gecos;
  return !out->empty();
}

bool PROC_GET_FILE_LIMIT(u64 *soft, u64 *hard) {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  if (soft) *soft = u64(rl.rlim_cur);
  if (hard) *hard = u64(rl.rlim_max);
  return true;
}

bool PROC_SET_FILE_LIMIT(u64 soft) {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  rl.rlim_cur = rlim_t(soft);
  return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}
