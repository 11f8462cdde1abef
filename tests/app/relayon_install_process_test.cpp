// The program installed by `cmake --install` into a scratch prefix (and staged under DESTDIR):
// the layout an administrator expects, a desktop entry and units their own validators take,
// the installed program finding its resource file from its own path and taking a clip to
// Done headless, and a program without its resource file saying where it looked.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <vector>

#include "../media/media_fixtures.h"
#include "relayon_process.h"
#include "test_support.h"
#include "wait.h"

namespace {

using namespace relayon_test;

// Runs a tool to its end; its exit status, what it wrote to standard error in *err.
int RunTool(const std::string &prog, const std::vector<std::string> &args, const Env &env = {}, std::string *err = nullptr) {
  Child c = Spawn(prog, args, env);
  const int status = Finish(c);
  if (err) *err = c.err;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The first of the tools found on PATH, or empty.
std::string Tool(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path p = fs::path(dirs.substr(at, end - at)) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
    at = end + 1;
  }
  return "";
}

const char *const kLayout[] = {
    "bin/vexa-relayon",
    "share/vexa-relayon/VEXA Relayon.rsrc",
    "share/applications/vexa-relayon.desktop",
    "share/icons/hicolor/16x16/apps/vexa-relayon.png",
    "share/icons/hicolor/32x32/apps/vexa-relayon.png",
    "share/icons/hicolor/48x48/apps/vexa-relayon.png",
    "share/icons/hicolor/64x64/apps/vexa-relayon.png",
    "share/icons/hicolor/128x128/apps/vexa-relayon.png",
    "share/icons/hicolor/256x256/apps/vexa-relayon.png",
    "share/icons/hicolor/scalable/apps/vexa-relayon.svg",
    "share/man/man1/vexa-relayon.1.gz",
    "share/doc/vexa-relayon/copyright",
    "lib/systemd/system/vexa-relayon.service",
    "lib/systemd/user/vexa-relayon.service",
    "lib/sysusers.d/vexa-relayon.conf",
};

class Installed : public ::testing::Test {
 protected:
  vexa_test::TempDir dir;
  fs::path prefix;
  Child r;

  void SetUp() override {
    if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
    prefix = dir / "prefix";
    std::string err;
    ASSERT_EQ(RunTool(VEXA_CMAKE_COMMAND, {"--install", vexa_test::build_dir().string(), "--prefix", prefix.string()}, {},
                  &err),
              0)
        << err;
  }
  void TearDown() override {
    if (r.pid > 0 && r.errFd >= 0) Stop(r, SIGKILL);
  }
};

TEST_F(Installed, LaysOutTheProgramItsDataEntryIconsManualAndUnits) {
  for (const char *f : kLayout) EXPECT_TRUE(fs::is_regular_file(prefix / f)) << f;
  EXPECT_EQ(access((prefix / "bin/vexa-relayon").c_str(), X_OK), 0);
  // Staged for a package: the prefix under DESTDIR, nothing outside it.
  const fs::path stage = dir / "stage";
  std::string err;
  ASSERT_EQ(RunTool(VEXA_CMAKE_COMMAND, {"--install", vexa_test::build_dir().string(), "--prefix", "/usr"},
                {{"DESTDIR", stage.string()}}, &err),
            0)
      << err;
  for (const char *f : kLayout) EXPECT_TRUE(fs::is_regular_file(stage / "usr" / f)) << f;
  const std::string unit = vexa_test::read_file(stage / "usr/lib/systemd/system/vexa-relayon.service");
  for (const char *line : {"Type=notify", "Restart=on-failure", "WatchdogSec=", "User=vexa-relayon",
                           "StateDirectory=vexa-relayon", "ProtectSystem=", "PrivateTmp=yes", "NoNewPrivileges=yes"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
}

TEST_F(Installed, TheDesktopEntryAndTheUnitsPassTheirValidators) {
  const std::string validate = Tool("desktop-file-validate"), analyze = Tool("systemd-analyze");
  std::string err;
  if (validate.empty()) {
    std::printf("desktop-file-validate is not installed (scripts/install-deps package): the entry was not checked\n");
  } else {
    EXPECT_EQ(RunTool(validate, {(prefix / "share/applications/vexa-relayon.desktop").string()}, {}, &err), 0) << err;
    EXPECT_EQ(err, "");
  }
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed (scripts/install-deps package)";
  // The units name the program where this install put it. The manual page is in the prefix,
  // not where man looks; the user manager wants a runtime folder of its own.
  const fs::path runtime = dir / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  for (const char *unit : {"lib/systemd/system/vexa-relayon.service", "lib/systemd/user/vexa-relayon.service"}) {
    const bool user = std::string(unit).find("/user/") != std::string::npos;
    std::vector<std::string> args{"verify", "--man=no", (prefix / unit).string()};
    if (user) args.insert(args.begin(), "--user");
    EXPECT_EQ(RunTool(analyze, args, {{"XDG_RUNTIME_DIR", runtime.string()}}, &err), 0) << unit << "\n" << err;
    EXPECT_EQ(err, "") << unit << " has findings";
  }
  EXPECT_NE(vexa_test::read_file(prefix / "lib/systemd/system/vexa-relayon.service")
                .find("ExecStart=" + (prefix / "bin/vexa-relayon").string() + " "),
            std::string::npos)
      << "the unit names the installed program";
}

TEST_F(Installed, TheInstalledProgramFindsItsDataAndTakesAClipToDone) {
  if (!movies_test::have_tools()) GTEST_SKIP() << "ffmpeg is needed for the DV clip";
  const fs::path records = dir / "s" / "VEXA Relayon", drop = dir / "drop", dest = dir / "dest";
  for (const fs::path &d : {records, drop, dest}) fs::create_directories(d);
  vexa_test::write_file(records / "Setup.intel", ActiveSetupRecord());
  vexa_test::write_file(records / "Behavior.intel", QuickBehavior());
  vexa_test::write_file(records / "New Destinations.intel", CopyPresetRecord(1, "News", drop, dest));
  const std::string dv = vexa_test::read_file(media_test::dv_fixture(media_test::kDV_VARIANTS[0]));
  vexa_test::write_file(drop / "clip.dv", dv);
  timeval back[2];
  gettimeofday(&back[0], nullptr);
  back[0].tv_sec -= 3600;
  back[1] = back[0];
  utimes((drop / "clip.dv").c_str(), back);
  r = Spawn((prefix / "bin/vexa-relayon").string(), {"--settings", (dir / "s").string(), "--run-flags", "9"},
            {{"TZ", "UTC"}, {"LC_ALL", "C"}});
  ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  ASSERT_TRUE(vexa_test::WaitFor("the clip done", [&] {
    for (const StoredTask &t : ReadTodo(records / "Todo.intel"))
      if (t.name == "clip.dv" && t.state == 11 && (t.flags & 0x4)) return true;
    return false;
  }, [&] { ReadSome(r); }, std::chrono::seconds(90))) << r.err;
  EXPECT_EQ(vexa_test::read_file(dest / "clip.dv"), dv);
  const int status = Stop(r, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ExitText(status) << "\n" << r.err;
}

TEST(ResourceFile, AProgramWithoutItSaysWhereItLookedAndStopsAndDataNamesItsFolder) {
  if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
  vexa_test::TempDir dir;
  const fs::path bin = dir / "bin", data = dir / "elsewhere";
  fs::create_directories(bin);
  fs::create_directories(data);
  fs::copy_file(Program(), bin / "vexa-relayon");
  std::string err;
  const std::vector<std::string> args{"--settings", (dir / "s").string(), "--run-flags", "9"};
  EXPECT_EQ(RunTool((bin / "vexa-relayon").string(), args, {}, &err), 1);
  EXPECT_EQ(Count(err, "\n"), 1u) << "one line:\n" << err;
  EXPECT_NE(err.find((bin / "VEXA Relayon.rsrc").string()), std::string::npos) << err;
  EXPECT_NE(err.find((dir / "share/vexa-relayon/VEXA Relayon.rsrc").string()), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "s")) << "nothing was started";
  // --data names a folder without it: that folder alone is named.
  std::vector<std::string> withData = args;
  withData.insert(withData.end(), {"--data", data.string()});
  EXPECT_EQ(RunTool((bin / "vexa-relayon").string(), withData, {}, &err), 1);
  EXPECT_NE(err.find((data / "VEXA Relayon.rsrc").string()), std::string::npos) << err;
  EXPECT_EQ(err.find((bin / "VEXA Relayon.rsrc").string()), std::string::npos) << err;
  // ... and with it there, the program starts.
  fs::copy_file(vexa_test::build_dir() / "VEXA Relayon.rsrc", data / "VEXA Relayon.rsrc");
  Child c = Spawn((bin / "vexa-relayon").string(), withData);
  EXPECT_TRUE(ReadUntil(c, "Software Release")) << c.err;
  const int status = Stop(c, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ExitText(status) << "\n" << c.err;
}

}  // namespace
