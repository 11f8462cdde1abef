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
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fs.h"
#include "qx_dirs.h"
#include "qx_appearance.h"
#include "qx_fs_object.h"
#include "relayon_process.h"
#include "test_support.h"
#include "wait.h"

namespace {

using namespace relayon_test;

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

// FFmpeg's libraries are loaded when a translation, a movie picture or a compression first
// needs them, Xlib when a display is used, ALSA when sound plays, libevdev when a controller
// is opened and libsystemd when a service manager started the program, not by the start: a
// start with its windows (drawn in memory) maps none of them.
TEST_F(Process, TheStartWithItsWindowsLoadsNoneOfTheLibrariesItDoesNotCall) {
  Child r = Spawn(Program().string(), {"--settings", dir.path().string(), "--display", "headless"},
                  {{"DISPLAY", std::nullopt}, {"NOTIFY_SOCKET", std::nullopt}, {"JOURNAL_STREAM", std::nullopt}});
  ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  const std::string maps = vexa_test::read_file("/proc/" + std::to_string(r.pid) + "/maps");
  EXPECT_NE(maps.find("libfreetype"), std::string::npos) << "the maps were read";
  for (const char *lib : {"libavutil", "libavcodec", "libavformat", "libswscale", "libswresample", "libX11", "libXext",
                          "libxcb", "libasound", "libevdev", "libsystemd"})
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is mapped at the start";
  const int status = Stop(r, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << ExitText(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << r.err;
  EXPECT_EQ(r.err.find("Not Loaded"), std::string::npos) << r.err;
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

// Every item under root: its relative path, kind, size, modification time and bytes.
std::map<std::string, std::string> Snapshot(const fs::path &root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) v += " " + vexa_test::read_file(it->path());
    out[fs::relative(it->path(), root).string()] = v;
  }
  return out;
}

// One program per settings folder: a second start on a folder that a running program holds
// says so in one line naming the folder and the holder, and in no other line; it ends with status 1 and leaves the
// folder as it was (no crash marker of its own, no "did not end cleanly", no record). The
// lock goes with its holder, a kill -9 included: the next start runs.
TEST_F(Process, ASecondStartOnAHeldSettingsFolderIsRefusedAndTouchesNothing) {
  Child first = Start(dir.path());
  struct Ender {
    Child &c;
    ~Ender() {
      if (c.errFd >= 0) Stop(c, SIGKILL);
    }
  } endFirst{first};
  ASSERT_TRUE(ReadUntil(first, "Software Release")) << first.err;
  const fs::path folder = dir / "VEXA Relayon";
  const auto before = Snapshot(dir.path());
  ASSERT_TRUE(before.count("VEXA Relayon/Program Lock")) << "the first program holds the lock file";

  Child second = Start(dir.path(), true);
  Ender endSecond{second};
  const bool ran = ReadUntil(second, "Software Release");
  const int status = ran ? Stop(second, SIGTERM) : Finish(second);
  EXPECT_FALSE(ran) << second.err;
  EXPECT_EQ(ExitText(status), "exit 1") << second.err;
  const std::string line = "Settings folder is in use by another running program (process " +
                           std::to_string(first.pid) + ") [-47] - " + folder.string() + "\n";
  // One line, after its time stamp.
  EXPECT_EQ(Count(second.err, "\n"), 1u) << "the refusal is the only line:\n" << second.err;
  EXPECT_TRUE(second.err.ends_with(" - " + line)) << "wanted: " << line << "standard error:\n" << second.err;
  EXPECT_EQ(Snapshot(dir.path()), before) << "the refused start changed the folder";

  // The first ran on, unbothered; killed, it takes its lock along.
  ReadSome(first);
  EXPECT_EQ(first.err.find("did not end cleanly"), std::string::npos) << first.err;
  const int killed = Stop(first, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(killed)) << ExitText(killed);
  Child third = Start(dir.path());
  Ender endThird{third};
  ASSERT_TRUE(ReadUntil(third, "Software Release")) << third.err;
  EXPECT_EQ(Count(third.err, "Previous run did not end cleanly"), 1u) << third.err;
  EXPECT_EQ(third.err.find("in use by another"), std::string::npos) << third.err;
  EXPECT_EQ(ExitText(Stop(third, SIGTERM)), "exit 0") << third.err;
  EXPECT_FALSE(fs::exists(Marker()));

  // Another program takes the lock (the file still names the last holder, gone now): a start
  // names the one that holds it now.
  const int held = ::open((folder / "Program Lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closeHeld{held};
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  Child fourth = Start(dir.path());
  Ender endFourth{fourth};
  const bool fourthRan = ReadUntil(fourth, "Software Release");
  const int fourthStatus = fourthRan ? Stop(fourth, SIGTERM) : Finish(fourth);
  EXPECT_EQ(ExitText(fourthStatus), "exit 1") << fourth.err;
  EXPECT_EQ(Count(fourth.err, "in use by another running program (process " + std::to_string(::getpid()) + ")"), 1u)
      << fourth.err;
}

TEST_F(Process, SettingsBesideTheProgramSurviveRestarts) {
  // A copy of the program and its resource file in a folder of their own: run flag 8 puts
  // "<program> Settings" there.
  fs::path install = dir / "install";
  fs::create_directory(install);
  fs::path prog = install / "vexa-relayon";
  fs::copy_file(Program(), prog);
  fs::copy_file(vexa_test::build_dir() / "VEXA Relayon.rsrc", install / "VEXA Relayon.rsrc");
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
  Env env{};
  bool lockRo = false;     // {dir}/ro is made read-only before the start
  int exit = 0;            // the status it ends with; 0: it runs and quits on SIGTERM
  std::string message{};   // on standard error exactly once
  std::string stored{};    // a run: a record file its exit stored
  std::string logFolder{}; // a "Behavior" record in {dir}/planted names this log folder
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
    {.what = "--log that names no place",
     .args = {"--settings", "{dir}/good", "--log", "syslog"},
     .exit = 2,
     .message = "vexa-relayon: --log takes stderr or journal\n"},
    {.what = "--data without a value",
     .args = {"--settings", "{dir}/good", "--data"},
     .exit = 2,
     .message = "vexa-relayon: --data needs a folder\n"},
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
      if (c.exit == 2) { EXPECT_NE(r.err.find("--help lists the options"), std::string::npos) << r.err; }
    } else {
      EXPECT_TRUE(fs::exists(Fill(c.stored, dir.path()))) << r.err;
      EXPECT_FALSE(AnyCrashMarker(dir.path())) << r.err;
    }
  }
}

// A folder made immutable (no file can be made or removed in it, while its files can still be
// written): the flag is taken away again on every path.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const fs::path &dir) : dir_(dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      set_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
  }
  ~ImmutableFolder() {
    if (!set_) return;
    const int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) close(fd);
  }
  ImmutableFolder(const ImmutableFolder &) = delete;
  ImmutableFolder &operator=(const ImmutableFolder &) = delete;
  bool set() const { return set_; }

 private:
  fs::path dir_;
  bool set_ = false;
};

// A settings folder whose lock file can still be taken and written but which takes no new
// file stops the start with its message, whether the last run ended cleanly or left its
// crash marker.
TEST_F(Process, SettingsFolderThatTakesNoFilesStopsTheStart) {
  for (const bool crashed : {false, true}) {
    SCOPED_TRACE(crashed ? "the last run left its crash marker" : "the last run ended cleanly");
    const fs::path settings = dir / (crashed ? "crashed" : "clean");
    const fs::path folder = settings / "VEXA Relayon";
    fs::create_directories(folder);
    vexa_test::write_file(folder / "Program Lock", "1\n");
    if (crashed) vexa_test::write_file(folder / "Crashcheck", "x");
    ImmutableFolder immutable(folder);
    if (!immutable.set()) GTEST_SKIP() << "no immutable folder can be made here";
    Child r = Spawn(Program().string(), {"--settings", settings.string(), "--run-flags", "9"},
                    {{"HOME", (dir / "home").string()}});
    const int status = Finish(r);
    EXPECT_EQ(ExitText(status), "exit 1") << r.err;
    const std::string message = "Settings folder cannot be used (" + std::string(strerror(EPERM)) + ") [" +
                                std::to_string(FS_ERRNO_TO_OSERR(EPERM)) + "] - " + folder.string() + "\n";
    EXPECT_EQ(Count(r.err, message), 1u) << "wanted once: " << message << "\nstandard error:\n" << r.err;
    EXPECT_EQ(r.err.find("Software Release"), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(folder / "Crashcheck"), crashed) << r.err;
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

// ---- signals, the X display, damaged records, documents ------------------------------------

// SIGHUP ends the program through its exit as SIGTERM does; SIGUSR1 without a screenshot
// folder and SIGPIPE leave it running (the first with one line saying so).
TEST_F(Process, SighupQuitsThroughTheExitAndSigusr1AndSigpipeLeaveItRunning) {
  Child r = Start(dir.path());
  ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  ASSERT_EQ(kill(r.pid, SIGPIPE), 0);
  ASSERT_EQ(kill(r.pid, SIGUSR1), 0);
  ASSERT_TRUE(ReadUntil(r, "Signal Ignored")) << r.err;
  EXPECT_EQ(Count(r.err, "Signal Ignored [10] - SIGUSR1 writes screenshots only with --screenshots"), 1u) << r.err;
  int status = Stop(r, SIGHUP);
  EXPECT_EQ(ExitText(status), "exit 0") << r.err;
  EXPECT_FALSE(fs::exists(Marker())) << r.err;
  EXPECT_EQ(fs::file_size(dir / "VEXA Relayon" / "Behavior.intel"), 1416u);
}

TEST_F(Process, LosingTheXDisplayRunsTheExitAndSaysWhichDisplay) {
  OwnXServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb named no display: scripts/install-deps test installs xvfb";
  // Run flag 8 alone: with a user interface, on that display.
  Child r = Spawn(Program().string(), {"--settings", dir.path().string(), "--run-flags", "8", "--display", "x11"},
                  {{"DISPLAY", x.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  ASSERT_TRUE(fs::exists(Marker()));
  x.End();
  int status = Finish(r);
  EXPECT_EQ(ExitText(status), "exit 3") << r.err;
  EXPECT_EQ(Count(r.err, "X Display Lost - " + x.display() + " in WM\n"), 1u) << r.err;
  EXPECT_FALSE(fs::exists(Marker())) << "the exit ran to its end\n" << r.err;
  EXPECT_EQ(fs::file_size(dir / "VEXA Relayon" / "Behavior.intel"), 1416u);
}

// Record files the program cannot use: each is named once with the reason and kept aside, the
// defaults take their place, and the exit stores good ones beside what was kept.
TEST_F(Process, DamagedRecordsAreNamedKeptAsideAndReplacedByTheDefaults) {
  const fs::path folder = dir / "VEXA Relayon";
  fs::create_directories(folder);
  std::string garbage(1416, '\0');
  for (size_t k = 0; k < garbage.size(); ++k) garbage[k] = char((k * 131 + 17) % 251);
  std::string bigIdle = QuickBehavior();
  PutLe(bigIdle, 124, 4242, 2);  // idle slider far past 100
  std::string shortAppearance(200, '\0');
  struct Case {
    const char *file;
    std::string bytes;
    const char *why;
  } cases[] = {
      {.file = "Behavior.intel", .bytes = garbage, .why = "custom idle value"},
      {.file = "Appearance.intel", .bytes = shortAppearance, .why = "cut short at 200 of 440 bytes"},
      {.file = "Last UniqueID.intel", .bytes = "abc", .why = "shorter than 4 bytes"},
      {.file = "Desktop Layout.intel", .bytes = std::string(7, 'x'), .why = "7 bytes, not a multiple of"},
      {.file = "Setup.intel", .bytes = std::string(100, 'x'), .why = "100 bytes, not 1112"},
  };
  for (const Case &c : cases) vexa_test::write_file(folder / c.file, c.bytes);
  // With the window layer, which keeps the window positions, drawn headless.
  const std::vector<std::string> args{"--settings", dir.path().string(), "--run-flags", "8", "--display", "headless"};
  Child r = Spawn(Program().string(), args);
  ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  int status = Stop(r, SIGTERM);
  EXPECT_EQ(ExitText(status), "exit 0") << r.err;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = folder / c.file, aside = file.string() + ".refused-1";
    EXPECT_EQ(Count(r.err, " - " + file.string() + " (" + c.why), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "), kept as " + aside.filename().string()), 1u) << r.err;
    EXPECT_EQ(vexa_test::read_file(aside), c.bytes);
  }
  // The defaults were used and stored.
  EXPECT_EQ(fs::file_size(folder / "Behavior.intel"), 1416u);
  EXPECT_EQ(fs::file_size(folder / "Appearance.intel"), 440u);
  EXPECT_EQ(fs::file_size(folder / "Last UniqueID.intel"), 4u);
  // A second damaged file of the same name is kept beside the first, not over it.
  vexa_test::write_file(folder / "Behavior.intel", bigIdle);
  Child again = Spawn(Program().string(), args);
  ASSERT_TRUE(ReadUntil(again, "Software Release")) << again.err;
  Stop(again, SIGTERM);
  EXPECT_EQ(Count(again.err, "(idle slider 4242), kept as Behavior.intel.refused-2"), 1u) << again.err;
  EXPECT_EQ(vexa_test::read_file(folder / "Behavior.intel.refused-1"), garbage);
}

// Paths after the options are not opened (clips come from the drop folders): each is named.
TEST_F(Process, DocumentsOnTheCommandLineAreRefusedWithALineEach) {
  const fs::path a = dir / "a clip.dv", b = dir / "other.mov";
  Child r = Spawn(Program().string(), {"--settings", dir.path().string(), "--run-flags", "9", a.string(), "--", b.string()});
  ASSERT_TRUE(ReadUntil(r, "Document not opened")) << r.err;
  ASSERT_TRUE(ReadUntil(r, b.string())) << r.err;
  Stop(r, SIGTERM);
  for (const fs::path &p : {a, b})
    EXPECT_EQ(Count(r.err, "Document not opened: clips come from the drop folders of the presets - " + p.string() + " in RLN"), 1u)
        << r.err;
}

// scripts/run keeps the settings where a Linux user expects them unless told otherwise.
TEST_F(Process, TheRunScriptKeepsTheSettingsInTheUsersConfigFolder) {
  const fs::path fake = dir / "fake-program", out = dir / "args";
  vexa_test::write_file(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"$ARGS_OUT\"\n");
  fs::permissions(fake, fs::perms::owner_all);
  const std::string home = (dir / "home").string();
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::optional<std::string> xdg, env;
    std::string passed;
  } cases[] = {
      {.what = "the default", .args = {"--display", "headless"}, .xdg = std::nullopt, .env = std::nullopt,
       .passed = "--settings|" + home + "/.config/JVQ|--display|headless|"},
      {.what = "XDG_CONFIG_HOME", .args = {}, .xdg = "/x/conf", .env = std::nullopt, .passed = "--settings|/x/conf/JVQ|"},
      {.what = "a relative XDG_CONFIG_HOME is not one", .args = {}, .xdg = "conf", .env = std::nullopt,
       .passed = "--settings|" + home + "/.config/JVQ|"},
      {.what = "--settings given", .args = {"--settings", "/s"}, .xdg = std::nullopt, .env = std::nullopt,
       .passed = "--settings|/s|"},
      {.what = "--settings=", .args = {"--settings=/s"}, .xdg = std::nullopt, .env = std::nullopt, .passed = "--settings=/s|"},
      {.what = "the environment names a folder", .args = {}, .xdg = std::nullopt, .env = "/e", .passed = ""},
      {.what = "after --", .args = {"--", "--settings"}, .xdg = std::nullopt, .env = std::nullopt,
       .passed = "--settings|" + home + "/.config/JVQ|--|--settings|"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(out);
    std::vector<std::string> args{(vexa_test::source_dir() / "scripts" / "run").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child r = Spawn("/bin/bash", args,
                    {{"VEXA_RUN_PROGRAM", fake.string()}, {"ARGS_OUT", out.string()}, {"HOME", home},
                     {"XDG_CONFIG_HOME", c.xdg}, {"VEXA_RELAYON_SETTINGS", c.env}});
    EXPECT_EQ(ExitText(Finish(r)), "exit 0") << r.err;
    EXPECT_EQ(vexa_test::read_file(out), c.passed);
  }
}

// scripts/run says that it builds only when it builds: a start with the program up to date
// says nothing of a build. Tried on a copy of the script over a project of one C file.
TEST_F(Process, TheRunScriptSaysItBuildsOnlyWhenItBuilds) {
  const fs::path top = dir / "top";
  fs::create_directories(top / "scripts");
  fs::copy_file(vexa_test::source_dir() / "scripts" / "run", top / "scripts" / "run");
  vexa_test::write_file(top / "scripts" / "install-deps", "#!/bin/sh\nexit 0\n");
  fs::permissions(top / "scripts" / "install-deps", fs::perms::owner_all);
  vexa_test::write_file(top / "CMakeLists.txt",
                        "cmake_minimum_required(VERSION 3.25)\nproject(Tiny LANGUAGES C)\n"
                        "add_executable(vexa-relayon main.c)\n");
  vexa_test::write_file(top / "main.c", "int main(void) { return 0; }\n");
  for (const bool built : {true, false}) {
    SCOPED_TRACE(built ? "the first start" : "the start after it");
    Child r = Spawn("/bin/bash", {(top / "scripts" / "run").string(), "--settings", (dir / "s").string()},
                    {{"VEXA_JOBS", "1"}, {"HOME", (dir / "home").string()}});
    EXPECT_EQ(ExitText(Finish(r)), "exit 0") << r.err;
    EXPECT_EQ(r.err.find("run: building") != std::string::npos, built) << r.err;
  }
}

// scripts/run --help names the settings folder that scripts/run hands the program, not the
// program's own defaults that it overrides; the program's help names any folder given.
TEST_F(Process, TheRunScriptsHelpNamesTheSettingsFolderItUses) {
  const fs::path out = dir / "help.out";
  const std::string home = (dir / "home").string();
  const struct {
    const char *what;
    std::string args;
    std::optional<std::string> env;
    std::string named;
  } cases[] = {
      {.what = "the default", .args = "--help", .env = std::nullopt, .named = home + "/.config/JVQ/VEXA Relayon/"},
      {.what = "a folder after --help", .args = "--help --settings /s", .env = std::nullopt, .named = "/s/VEXA Relayon/"},
      {.what = "the environment", .args = "--help", .env = "/e", .named = "/e/VEXA Relayon/"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Child r = Spawn("/bin/sh", {"-c", "exec \"$RUN\" " + c.args + " > \"$OUT\""},
                    {{"RUN", (vexa_test::source_dir() / "scripts" / "run").string()},
                     {"OUT", out.string()},
                     {"VEXA_RUN_PROGRAM", Program().string()},
                     {"HOME", home},
                     {"XDG_CONFIG_HOME", std::nullopt},
                     {"VEXA_RELAYON_SETTINGS", c.env}});
    EXPECT_EQ(ExitText(Finish(r)), "exit 0") << r.err;
    const std::string text = vexa_test::read_file(out);
    EXPECT_NE(text.find("Settings go to\n  " + c.named + " "), std::string::npos) << text;
    EXPECT_EQ(text.find("VEXA Relayon Settings"), std::string::npos) << "a folder it does not use\n" << text;
  }
}

// ---- drop folders ----------------------------------------------------------------------------
//
// Records written here from the record tables: the setup (active, scan every second) and two
// presets whose drop folders are object URLs of the test's folders.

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

// A start whose font memo holds maps FreeType for its windows' text (with libpng, which
// FreeType itself needs) but not the libraries only some runs call: fontconfig and its XML
// parser (the memo answers for it) and libresolv (mail exchangers). Each was mapped with the
// program before, at every start.
TEST(RelayonProcess, StartWithAKeptFontMemoMapsOnlyTheLibrariesItCalls) {
  vexa_test::TempDir dir;
  const std::string settings = (dir / "settings").string();
  const Env env{{"XDG_CACHE_HOME", (dir / "cache").string()}, {"DISPLAY", std::nullopt}};
  const std::vector<std::string> args{"--settings", settings, "--display", "headless"};
  Child first = Spawn(Program().string(), args, env);  // asks fontconfig, writes the memo
  ASSERT_TRUE(ReadUntil(first, "Software Release")) << first.err;
  ASSERT_EQ(Stop(first, SIGTERM), 0) << first.err;
  Child c = Spawn(Program().string(), args, env);
  ASSERT_TRUE(ReadUntil(c, "Software Release")) << c.err;
  std::string maps;
  {
    std::ifstream f("/proc/" + std::to_string(c.pid) + "/maps");
    maps.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(Stop(c, SIGTERM), 0) << c.err;
  ASSERT_FALSE(maps.empty());
  for (const char *library : {"libfontconfig", "libexpat", "libresolv"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;
}
