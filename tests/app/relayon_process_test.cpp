// The built program as a process: it starts headless in a settings folder of the test's own,
// logs "Software Release", quits on SIGTERM through the application and the exit phases, and
// leaves no crash marker; after kill -9 the next start reports the unclean end. Without a
// folder named, its settings live beside it and the unique-id counter survives restarts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

fs::path Program() { return vexa_test::build_dir() / "vexa-relayon"; }

struct Child {
  pid_t pid = -1;
  fs::path err;
};

// Starts `prog` with `args` after its name, its standard error in `errFile` and its standard
// output dropped; VEXA_RELAYON_SETTINGS is set to `envSettings`, or removed when null.
Child Spawn(const std::string &prog, const std::vector<std::string> &args, const fs::path &errFile,
            const char *envSettings) {
  Child r;
  r.err = errFile;
  const std::string err = errFile.string();
  // Built before the fork: the child only execs.
  std::vector<char *> argv{const_cast<char *>(prog.c_str())};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  r.pid = fork();
  if (r.pid == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 2);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) dup2(null, 1);
    if (envSettings)
      setenv("VEXA_RELAYON_SETTINGS", envSettings, 1);
    else
      unsetenv("VEXA_RELAYON_SETTINGS");
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  return r;
}

// Starts the program with run flags 1|8; settings through --settings, or through the
// environment when `viaEnv`.
Child Start(const fs::path &settings, const fs::path &errFile, bool viaEnv = false) {
  const std::string dir = settings.string();
  if (viaEnv) return Spawn(Program().string(), {"--run-flags", "9"}, errFile, dir.c_str());
  return Spawn(Program().string(), {"--settings", dir, "--run-flags", "9"}, errFile, nullptr);
}

// Starts a copy of the program with run flags 1|8 and no folder named, so that its settings
// live beside it.
Child StartBeside(const fs::path &prog, const fs::path &errFile) {
  return Spawn(prog.string(), {"--run-flags", "9"}, errFile, nullptr);
}

// The stored unique-id counter: one s32 in host (little-endian) order.
int64_t StoredUid(const fs::path &file) {
  std::string b = vexa_test::read_file(file);
  if (b.size() != 4) return -1;
  auto byte = [&](int i) { return uint32_t(uint8_t(b[size_t(i)])); };
  return int64_t(int32_t(byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24)));
}

// Waits until the program's standard error holds `text` (the program is slow under the
// sanitizers; the limit only keeps a broken build from hanging the suite).
bool WaitFor(const Child &r, const std::string &text) {
  for (int i = 0; i < 600; ++i) {
    if (vexa_test::read_file(r.err).find(text) != std::string::npos) return true;
    int status;
    if (waitpid(r.pid, &status, WNOHANG) == r.pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int Stop(const Child &r, int sig) {
  kill(r.pid, sig);
  int status = 0;
  waitpid(r.pid, &status, 0);
  return status;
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
  Child r = Start(dir.path(), dir / "run1.err");
  ASSERT_TRUE(WaitFor(r, "Software Release")) << vexa_test::read_file(r.err);
  EXPECT_TRUE(fs::exists(Marker()));
  int status = Stop(r, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(Marker()));
  std::string err = vexa_test::read_file(r.err);
  // The release line carries the program file's date as yymmddHH.MM.
  EXPECT_TRUE(std::regex_search(err, std::regex(R"( - Software Release - \d{8}\.\d{2})"))) << err;
  EXPECT_EQ(err.find("did not end cleanly"), std::string::npos) << err;
  // The exit stored the settings and the unique-id counter.
  EXPECT_EQ(fs::file_size(dir / "VEXA Relayon" / "Appearance.intel"), 440u);
  EXPECT_EQ(fs::file_size(dir / "VEXA Relayon" / "Behavior.intel"), 1416u);
  EXPECT_EQ(fs::file_size(dir / "VEXA Relayon" / "Last UniqueID.intel"), 4u);
}

TEST_F(Process, NextStartAfterKillReportsTheUncleanEnd) {
  Child r = Start(dir.path(), dir / "run1.err");
  ASSERT_TRUE(WaitFor(r, "Software Release")) << vexa_test::read_file(r.err);
  int status = Stop(r, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(Marker()));

  Child again = Start(dir.path(), dir / "run2.err", true);  // the environment names the folder
  ASSERT_TRUE(WaitFor(again, "Software Release")) << vexa_test::read_file(again.err);
  std::string err = vexa_test::read_file(again.err);
  EXPECT_NE(err.find("Previous run did not end cleanly"), std::string::npos) << err;
  status = Stop(again, SIGINT);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

  Child first = StartBeside(prog, dir / "beside1.err");
  ASSERT_TRUE(WaitFor(first, "Software Release")) << vexa_test::read_file(first.err);
  EXPECT_TRUE(fs::exists(folder / "Crashcheck"));
  int status = Stop(first, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(folder / "Crashcheck"));
  ASSERT_EQ(fs::file_size(uid), 4u);
  int64_t saved = StoredUid(uid);
  EXPECT_GT(saved, 0);

  // The second start ends with kill -9: the marker stays behind.
  Child second = StartBeside(prog, dir / "beside2.err");
  ASSERT_TRUE(WaitFor(second, "Software Release")) << vexa_test::read_file(second.err);
  EXPECT_EQ(vexa_test::read_file(second.err).find("did not end cleanly"), std::string::npos);
  status = Stop(second, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::exists(folder / "Crashcheck"));
  EXPECT_EQ(fs::file_size(folder / "Crashcheck"), 1u);
  EXPECT_EQ(fs::file_size(uid), 4u);

  // The third start reports it, and skips the ids the killed run may have handed out.
  Child third = StartBeside(prog, dir / "beside3.err");
  ASSERT_TRUE(WaitFor(third, "Software Release")) << vexa_test::read_file(third.err);
  EXPECT_NE(vexa_test::read_file(third.err).find("Previous run did not end cleanly"), std::string::npos);
  status = Stop(third, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_FALSE(fs::exists(folder / "Crashcheck"));
  EXPECT_GE(StoredUid(uid), saved + 1000000);
  // Records are replaced through temporary files; none is left behind.
  for (const auto &e : fs::directory_iterator(folder)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(Process, HelpListsTheOptions) {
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
  EXPECT_NE(text.find("--settings DIR"), std::string::npos) << text;
  EXPECT_NE(text.find("VEXA_RELAYON_SETTINGS"), std::string::npos) << text;
}

}  // namespace
