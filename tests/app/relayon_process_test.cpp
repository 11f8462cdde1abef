// The built program as a process: it starts headless in a settings folder of the test's own,
// logs "Software Release", quits on SIGTERM through the application and the exit phases, and
// leaves no crash marker; after kill -9 the next start reports the unclean end. Without a
// folder named, its settings live beside it and the unique-id counter survives restarts.
// A command line it cannot use, or a settings or stored log folder it cannot keep its files
// in, stops it before it does any work, with one message that says what and where; a save
// that fails at the exit makes the exit fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "qx_dirs.h"
#include "qx_appearance.h"
#include "qx_fs_object.h"
#include "test_support.h"
#include "wait.h"

namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The program is slow under the sanitizers; the limit only keeps a broken build from hanging
// the suite.
constexpr auto kDeadline = std::chrono::seconds(60);

fs::path Program() { return vexa_test::build_dir() / "vexa-relayon"; }

struct Child {
  pid_t pid = -1;
  int errFd = -1;   // read end of the program's standard error
  std::string err;  // what it wrote there so far
};

// Starts `prog` with `args` after its name, its standard error on a pipe and its standard
// output dropped. VEXA_RELAYON_SETTINGS is removed, then `env` applied (nullopt removes).
Child Spawn(const std::string &prog, const std::vector<std::string> &args, const Env &env = {}) {
  Child r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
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
  close(fds[1]);
  r.errFd = fds[0];
  return r;
}

// Starts the program with run flags 1|8; settings through --settings, or through the
// environment when `viaEnv`.
Child Start(const fs::path &settings, bool viaEnv = false) {
  const std::string dir = settings.string();
  if (viaEnv) return Spawn(Program().string(), {"--run-flags", "9"}, {{"VEXA_RELAYON_SETTINGS", dir}});
  return Spawn(Program().string(), {"--settings", dir, "--run-flags", "9"});
}

// Reads the program's standard error until it holds `text` (true), or until it ends or the
// deadline passes (false). An empty text reads to the end.
bool ReadUntil(Child &c, const std::string &text) {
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
int Finish(Child &c) {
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

int Stop(Child &c, int sig) {
  kill(c.pid, sig);
  return Finish(c);
}

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t k = text.find(part); k != std::string::npos; k = text.find(part, k + part.size())) ++n;
  return n;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The stored unique-id counter: one s32 in host (little-endian) order.
int64_t StoredUid(const fs::path &file) {
  std::string b = vexa_test::read_file(file);
  if (b.size() != 4) return -1;
  auto byte = [&](int i) { return uint32_t(uint8_t(b[size_t(i)])); };
  return int64_t(int32_t(byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24)));
}

// A stored "Behavior" record of the defaults whose log folder is `logs`; "" when no URL can be
// made for it.
std::string BehaviorWithLogFolder(const fs::path &logs) {
  QX_BEHAVIOR b;
  QX_APBE_BEHA_DEFAULT(&b);
  FT_SPEC spec;
  if (!FT_SPEC_FROM_UNIX_PATH(logs.c_str(), &spec) ||
      !QX_FS_OBJ_OBJURL_FROM_FSPEC(&spec, b.log.folderURL, 2, sizeof b.log.folderURL))
    return "";
  u8 record[kQX_BEHAVIOR_SIZE];
  QX_APBE_BEHA_PACK(&b, record);
  return std::string(reinterpret_cast<const char *>(record), sizeof record);
}

// ---- read-only folders -----------------------------------------------------------------------
//
// Root writes through a chmod, and CI runs as root: a folder is made read-only by a read-only
// bind mount in a mount namespace of this test process's own (which the program, forked from
// it, shares). A user namespace comes with it when the test does not run as root; where no
// namespace can be had, a chmod serves a user that is not root.

void WriteProcFile(const char *path, const std::string &text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

// "" once the namespace is there, else why it cannot be.
const std::string &OwnMountNamespace() {
  static const std::string why = [] {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNS | (uid ? CLONE_NEWUSER : 0)) != 0) return std::string("unshare: ") + strerror(errno);
    if (uid) {
      WriteProcFile("/proc/self/setgroups", "deny");
      WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("private mounts: ") + strerror(errno);
    return std::string();
  }();
  return why;
}

// The flags a bind mount keeps from the mount it copies: a remount in a user namespace must
// repeat them.
unsigned long LockedFlags(const fs::path &dir) {
  struct statvfs v;
  if (statvfs(dir.c_str(), &v) != 0) return 0;
  unsigned long f = 0;
  if (v.f_flag & ST_NOSUID) f |= MS_NOSUID;
  if (v.f_flag & ST_NODEV) f |= MS_NODEV;
  if (v.f_flag & ST_NOEXEC) f |= MS_NOEXEC;
  if (v.f_flag & ST_NOATIME) f |= MS_NOATIME;
  if (v.f_flag & ST_NODIRATIME) f |= MS_NODIRATIME;
  if (v.f_flag & ST_RELATIME) f |= MS_RELATIME;
  return f;
}

// A folder that can be made read-only for the program, now or while it runs.
class Lockable {
 public:
  explicit Lockable(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    const std::string &ns = OwnMountNamespace();
    if (ns.empty() && mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0)
      mounted_ = true;
    else
      why_ = ns.empty() ? std::string("bind mount: ") + strerror(errno) : ns;
  }
  ~Lockable() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    if (chmodded_) chmod(dir_.c_str(), 0755);
  }
  Lockable(const Lockable &) = delete;
  Lockable &operator=(const Lockable &) = delete;

  // The errno the program meets when it writes there, or 0 (with why()) when it cannot be done.
  int LockNow() {
    if (mounted_) {
      if (mount(nullptr, dir_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | LockedFlags(dir_), nullptr) == 0)
        return EROFS;
      why_ = std::string("read-only remount: ") + strerror(errno);
      return 0;
    }
    if (geteuid() == 0) {
      why_ += "; as root a chmod does not stop writes";
      return 0;
    }
    if (chmod(dir_.c_str(), 0555) != 0) return 0;
    chmodded_ = true;
    return EACCES;
  }
  const std::string &why() const { return why_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  bool chmodded_ = false;
  std::string why_;
};

bool AnyCrashMarker(const fs::path &root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename() == "Crashcheck") return true;
  return false;
}

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(Program())) FAIL() << "build the program first: " << Program();
  }
  vexa_test::TempDir dir;
  fs::path Marker() const { return dir / "VEXA Relayon" / "Crashcheck"; }
};

TEST_F(Process, CleanQuitOnSigtermDeletesTheCrashMarker) {
  Child r = Start(dir.path());
  ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  EXPECT_TRUE(fs::exists(Marker()));
  int status = Stop(r, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << r.err;
  EXPECT_FALSE(fs::exists(Marker()));
  // The release line carries the program file's date as yymmddHH.MM, and shows once.
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"( - Software Release - \d{8}\.\d{2})"))) << r.err;
  EXPECT_EQ(Count(r.err, "Software Release"), 1u) << r.err;
  EXPECT_EQ(r.err.find("did not end cleanly"), std::string::npos) << r.err;
  // The exit stored the settings and the unique-id counter.
  EXPECT_EQ(fs::file_size(dir / "VEXA Relayon" / "Appearance.intel"), 440u);
  EXPECT_EQ(fs::file_size(dir / "VEXA Relayon" / "Behavior.intel"), 1416u);
  EXPECT_EQ(fs::file_size(dir / "VEXA Relayon" / "Last UniqueID.intel"), 4u);
  // The ids of the folders the start used, written at the exit.
  EXPECT_TRUE(fs::exists(dir / "VEXA Relayon" / "Directory IDs"));
}

TEST_F(Process, NextStartAfterKillReportsTheUncleanEnd) {
  Child r = Start(dir.path());
  ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  int status = Stop(r, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(Marker()));

  Child again = Start(dir.path(), true);  // the environment names the folder
  ASSERT_TRUE(ReadUntil(again, "Software Release")) << again.err;
  status = Stop(again, SIGINT);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A warning with a code of 0: once on standard error (the system log copies nothing there).
  EXPECT_EQ(Count(again.err, "Previous run did not end cleanly"), 1u) << again.err;
  EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(Process, SettingsBesideTheProgramSurviveRestarts) {
  // A copy of the program in a folder of its own: run flag 8 puts "<program> Settings" there.
  fs::path install = dir / "install";
  fs::create_directory(install);
  fs::path prog = install / "vexa-relayon";
  fs::copy_file(Program(), prog);
  fs::permissions(prog, fs::perms::owner_all, fs::perm_options::add);
  fs::path folder = install / "VEXA Relayon Settings" / "VEXA Relayon";
  fs::path uid = folder / "Last UniqueID.intel";

  Child first = Spawn(prog.string(), {"--run-flags", "9"});
  ASSERT_TRUE(ReadUntil(first, "Software Release")) << first.err;
  EXPECT_TRUE(fs::exists(folder / "Crashcheck"));
  int status = Stop(first, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(folder / "Crashcheck"));
  ASSERT_EQ(fs::file_size(uid), 4u);
  int64_t saved = StoredUid(uid);
  EXPECT_GT(saved, 0);

  // The second start ends with kill -9: the marker stays behind.
  Child second = Spawn(prog.string(), {"--run-flags", "9"});
  ASSERT_TRUE(ReadUntil(second, "Software Release")) << second.err;
  EXPECT_EQ(second.err.find("did not end cleanly"), std::string::npos);
  status = Stop(second, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::exists(folder / "Crashcheck"));
  EXPECT_EQ(fs::file_size(folder / "Crashcheck"), 1u);
  EXPECT_EQ(fs::file_size(uid), 4u);

  // The third start reports it, and skips the ids the killed run may have handed out.
  Child third = Spawn(prog.string(), {"--run-flags", "9"});
  ASSERT_TRUE(ReadUntil(third, "Previous run did not end cleanly")) << third.err;
  status = Stop(third, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_FALSE(fs::exists(folder / "Crashcheck"));
  EXPECT_GE(StoredUid(uid), saved + 1000000);
  // Records are replaced through temporary files; none is left behind.
  for (const auto &e : fs::directory_iterator(folder)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// ---- what the program refuses to start with -----------------------------------------------------

// "{dir}" in args, environment values, message and stored file stands for the test's folder.
struct StartCase {
  const char *what;
  std::vector<std::string> args;
  Env env;
  bool lockRo;             // {dir}/ro is made read-only before the start
  int exit;                // the status it ends with; 0: it runs and quits on SIGTERM
  std::string message;     // on standard error exactly once
  std::string stored;      // a run: a record file its exit stored
  std::string logFolder;   // a "Behavior" record in {dir}/planted names this log folder
};

std::string Fill(std::string s, const fs::path &dir) {
  for (size_t k; (k = s.find("{dir}")) != std::string::npos;) s.replace(k, 5, dir.string());
  return s;
}

const StartCase kStartCases[] = {
    {.what = "a stored log folder that is read-only",
     .args = {"--settings", "{dir}/planted", "--run-flags", "9"},
     .lockRo = true,
     .exit = 1,
     .message = "Log folder cannot be used ({reason}) [{code}] - {dir}/ro/logs\n",
     .logFolder = "{dir}/ro/logs"},
    {.what = "a regular file as the settings folder",
     .args = {"--settings", "{dir}/file", "--run-flags", "9"},
     .exit = 1,
     .message = "Settings folder cannot be used (Not a directory) [-120] - {dir}/file\n"},
    {.what = "the environment naming a regular file",
     .args = {"--run-flags", "9"},
     .env = {{"VEXA_RELAYON_SETTINGS", "{dir}/file"}},
     .exit = 1,
     .message = "Settings folder cannot be used (Not a directory) [-120] - {dir}/file\n"},
    {.what = "a read-only folder",
     .args = {"--settings", "{dir}/ro", "--run-flags", "9"},
     .lockRo = true,
     .exit = 1,
     .message = "Settings folder cannot be used ({reason}) [{code}] - {dir}/ro/VEXA Relayon\n"},
    {.what = "a folder inside a missing read-only parent",
     .args = {"--settings", "{dir}/ro/missing/settings", "--run-flags", "9"},
     .lockRo = true,
     .exit = 1,
     .message = "Settings folder cannot be used ({reason}) [{code}] - {dir}/ro/missing\n"},
    {.what = "no HOME and run flags without 8",
     .args = {"--run-flags", "1"},
     .env = {{"HOME", std::nullopt}},
     .exit = 1,
     .message = "No settings folder: HOME is not set (name one with --settings) [-43]\n"},
    {.what = "an empty --settings",
     .args = {"--settings", "", "--run-flags", "9"},
     .exit = 2,
     .message = "vexa-relayon: --settings needs a folder\n"},
    {.what = "--settings without a value",
     .args = {"--run-flags", "9", "--settings"},
     .exit = 2,
     .message = "vexa-relayon: --settings needs a folder\n"},
    {.what = "--settings followed by another option",
     .args = {"--settings", "--run-flags", "9"},
     .exit = 2,
     .message = "vexa-relayon: --settings needs a folder\n"},
    {.what = "an empty --settings=",
     .args = {"--settings=", "--run-flags", "9"},
     .exit = 2,
     .message = "vexa-relayon: --settings needs a folder\n"},
    {.what = "--run-flags without a value",
     .args = {"--settings", "{dir}/good", "--run-flags"},
     .exit = 2,
     .message = "vexa-relayon: --run-flags needs a number"},
    {.what = "--run-flags that is no number",
     .args = {"--settings", "{dir}/good", "--run-flags", "-1"},
     .exit = 2,
     .message = "vexa-relayon: --run-flags takes a number from 0 to 4294967295, not '-1'\n"},
    {.what = "an unknown option",
     .args = {"--setings", "{dir}/good"},
     .exit = 2,
     .message = "vexa-relayon: unknown option '--setings'\n"},
    {.what = "a good folder, made with its parents",
     .args = {"--settings", "{dir}/good/new", "--run-flags", "9"},
     .exit = 0,
     .message = " - Software Release - ",
     .stored = "{dir}/good/new/VEXA Relayon/Behavior.intel"},
    {.what = "run flags without 8: the folder under XDG_CONFIG_HOME",
     .args = {"--run-flags", "1"},
     .env = {{"XDG_CONFIG_HOME", "{dir}/config"}},
     .exit = 0,
     .message = " - Software Release - ",
     .stored = "{dir}/config/JVQ/VEXA Relayon/Appearance.intel"},
};

TEST_F(Process, StartRefusesWhatItCannotUseAndRunsOtherwise) {
  vexa_test::write_file(dir / "file", "not a folder");
  Lockable ro(dir / "ro");
  fs::create_directory(dir / "ro" / "logs");  // a log folder there is named before the lock
  const int roErr = ro.LockNow();
  for (const StartCase &c : kStartCases) {
    SCOPED_TRACE(c.what);
    if (c.lockRo && !roErr) {
      std::printf("skipped \"%s\": no read-only folder can be made here (%s)\n", c.what, ro.why().c_str());
      continue;
    }
    std::vector<std::string> args;
    for (const auto &a : c.args) args.push_back(Fill(a, dir.path()));
    Env env{{"HOME", (dir / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt}};
    for (const auto &[name, value] : c.env) env.emplace_back(name, value ? std::optional(Fill(*value, dir.path())) : value);
    std::string message = Fill(c.message, dir.path());
    if (size_t k = message.find("{reason}"); k != std::string::npos) message.replace(k, 8, strerror(roErr));
    if (size_t k = message.find("{code}"); k != std::string::npos)
      message.replace(k, 6, roErr == EROFS ? "-46" : "-54");

    const fs::path behavior = dir / "planted" / "VEXA Relayon" / "Behavior.intel";
    fs::remove(behavior);
    if (!c.logFolder.empty()) {
      const std::string record = BehaviorWithLogFolder(Fill(c.logFolder, dir.path()));
      ASSERT_FALSE(record.empty()) << "no folder URL for " << c.logFolder;
      fs::create_directories(behavior.parent_path());
      vexa_test::write_file(behavior, record);
    }

    Child r = Spawn(Program().string(), args, env);
    int status;
    if (c.exit == 0) {
      ASSERT_TRUE(ReadUntil(r, message)) << r.err;
      status = Stop(r, SIGTERM);
    } else {
      status = Finish(r);
    }
    EXPECT_EQ(ExitText(status), "exit " + std::to_string(c.exit)) << r.err;
    EXPECT_EQ(Count(r.err, message), 1u) << "wanted once: " << message << "\nstandard error:\n" << r.err;
    if (c.exit != 0) {
      // Nothing was started: no release line, no crash marker, no record.
      EXPECT_EQ(r.err.find("Software Release"), std::string::npos) << r.err;
      EXPECT_FALSE(AnyCrashMarker(dir.path())) << r.err;
      if (c.exit == 2) EXPECT_NE(r.err.find("--help lists the options"), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(fs::exists(Fill(c.stored, dir.path()))) << r.err;
      EXPECT_FALSE(AnyCrashMarker(dir.path())) << r.err;
    }
  }
}

TEST_F(Process, SaveThatFailsAtExitFailsTheExitAndNamesTheFile) {
  Lockable settings(dir / "settings");
  Child r = Start(dir / "settings");
  ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  const int err = settings.LockNow();  // while it runs
  if (!err) {
    Stop(r, SIGTERM);
    GTEST_SKIP() << "no read-only folder can be made here: " << settings.why();
  }
  int status = Stop(r, SIGTERM);
  EXPECT_EQ(ExitText(status), "exit 1") << r.err;
  const std::string folder = (dir / "settings" / "VEXA Relayon").string();
  const std::string why = std::string(" (") + strerror(err) + ") [" + (err == EROFS ? "-46" : "-54") + "] - " + folder + "/";
  // The ids of the folders the start used are written at the exit too (see the clean quit).
  for (const std::string &line :
       {"Settings cannot be saved" + why + "Appearance.intel\n", "Settings cannot be saved" + why + "Behavior.intel\n",
        "Settings cannot be saved" + why + "Last UniqueID.intel\n", "Directory IDs cannot be saved" + why + "Directory IDs\n"})
    EXPECT_EQ(Count(r.err, line), 1u) << "wanted once: " << line << "\nstandard error:\n" << r.err;
  // The temporary files are the program's own business: no message names them.
  EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << r.err;
}

TEST_F(Process, HelpListsTheOptionsTheRunFlagsAndWhereSettingsGo) {
  Child r;
  fs::path out = dir / "help.out";
  r.pid = fork();
  if (r.pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    std::string prog = Program().string();
    execl(prog.c_str(), prog.c_str(), "--help", static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(r.pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text = vexa_test::read_file(out);
  for (const std::string &part :
       {std::string("--settings DIR"), std::string("DIR/VEXA Relayon/"), std::string("VEXA_RELAYON_SETTINGS"),
        std::string("--run-flags N"), std::string("1  no user interface"), std::string("8  settings beside"),
        std::string("default 10"), (Program().parent_path() / "VEXA Relayon Settings/VEXA Relayon/").string(),
        std::string("~/.config/JVQ/VEXA Relayon/"), std::string("--help")})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// ---- drop folders ----------------------------------------------------------------------------
//
// Records written here from the record tables: the setup (active, scan every second) and two
// presets whose drop folders are object URLs of the test's folders.

void PutLe(std::string &b, size_t at, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b[at + size_t(k)] = char(uint8_t(v >> (8 * k)));
}
void PutCounted(std::string &b, size_t at, const std::string &s) {
  b[at] = char(s.size());
  b.replace(at + 1, s.size(), s);
}
// "[f=name][v=Root][l=tmp:...:name]" for a folder of the local file system.
std::string FolderUrl(const fs::path &folder) {
  std::string l;
  for (const auto &part : folder.relative_path()) l += (l.empty() ? "" : ":") + part.string();
  return "[f=" + folder.filename().string() + "][v=Root][l=" + l + "]";
}
std::string PresetRecord(uint32_t uid, const std::string &name, const fs::path &drop) {
  std::string b(4096, '\0');
  PutLe(b, 0, uid, 4);
  PutCounted(b, 4, name);
  std::string url = FolderUrl(drop);
  b.replace(68, url.size(), url);
  return b;
}

// Takes what the program wrote to its standard error, waiting at most a tenth of a second.
void ReadSome(Child &c) {
  pollfd p{c.errFd, POLLIN, 0};
  if (poll(&p, 1, 100) <= 0) return;
  char buf[4096];
  ssize_t n = read(c.errFd, buf, sizeof buf);
  if (n > 0) c.err.append(buf, size_t(n));
}

struct StoredTask {
  uint32_t preset;
  uint16_t state;
  uint32_t flags;
  std::string name;
  bool operator==(const StoredTask &) const = default;
};
std::vector<StoredTask> ReadTodo(const fs::path &file) {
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

TEST_F(Process, ScannedDropFoldersBecomeTasksThatSurviveRestartsAndKills) {
  fs::path records = dir / "s" / "VEXA Relayon";
  fs::create_directories(records);
  fs::path drop = dir / "drop", drop2 = dir / "drop2";
  fs::create_directories(drop / "sub");
  fs::create_directories(drop2);
  for (const fs::path &f : {drop / "a.mov", drop / "c.mov", drop / ".hidden", drop / "sub" / "inner.mov",
                            drop2 / "b.mov", dir / "outside.mov"})
    vexa_test::write_file(f, "x");
  fs::create_symlink(dir / "outside.mov", drop / "link.mov");
  fs::create_symlink(drop / "sub", drop / "linkdir");
  std::string setup(1112, '\0');
  setup[0] = 1;                // active
  PutLe(setup, 1076, 1, 4);    // a scan every second; the other timings take their defaults
  vexa_test::write_file(records / "Setup.intel", setup);
  vexa_test::write_file(records / "New Destinations.intel",
                        PresetRecord(2, "Second", drop2) + PresetRecord(1, "First", drop));
  fs::path todo = records / "Todo.intel";

  Child r = Start(dir / "s");
  ASSERT_TRUE(vexa_test::WaitFor("three tasks in Todo", [&] { return ReadTodo(todo).size() == 3; }, [&] { ReadSome(r); }))
      << r.err;
  std::vector<StoredTask> tasks = ReadTodo(todo);
  // Presets in list order; within a preset, the files of its folder.
  ASSERT_EQ(tasks[0], (StoredTask{2, 0, 0x18, "b.mov"}));
  std::vector<std::string> firsts{tasks[1].name, tasks[2].name};
  std::sort(firsts.begin(), firsts.end());
  EXPECT_EQ(firsts, (std::vector<std::string>{"a.mov", "c.mov"}));
  EXPECT_EQ(tasks[1].preset, 1u);
  EXPECT_EQ(tasks[2].preset, 1u);
  int status = Stop(r, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ExitText(status) << r.err;
  EXPECT_EQ(ReadTodo(todo), tasks);

  // A restart keeps the tasks and adds only what is new; kill -9 then loses nothing.
  Child again = Start(dir / "s");
  ASSERT_TRUE(ReadUntil(again, "Software Release")) << again.err;
  vexa_test::write_file(drop / "d.mov", "x");
  ASSERT_TRUE(vexa_test::WaitFor("four tasks in Todo", [&] { return ReadTodo(todo).size() == 4; }, [&] { ReadSome(again); }))
      << again.err;
  Stop(again, SIGKILL);
  std::vector<StoredTask> after = ReadTodo(todo);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_TRUE(std::equal(tasks.begin(), tasks.end(), after.begin()));
  EXPECT_EQ(after[3], (StoredTask{1, 0, 0x18, "d.mov"}));
}

}  // namespace
