// The program installed by `cmake --install` into a scratch prefix (and staged under DESTDIR):
// the layout an administrator expects, a desktop entry and units their own validators take,
// the installed program finding its resource file from its own path and taking a clip to
// Done headless, and a program without its resource file saying where it looked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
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

// The first group of every match of `re` in `text`.
std::vector<std::string> Matches(const std::string &text, const std::regex &re) {
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1].str());
  return out;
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

// The manual page keeps up with the program: every option and exit status its --help gives,
// the sections an administrator looks for, and groff reads it without a warning.
TEST_F(Installed, TheManualPageNamesEveryOptionAndExitStatusOfTheHelp) {
  std::string help, page, err;
  ASSERT_EQ(RunTool("/bin/sh", {"-c", "exec \"$1\" --help 1>&2", "sh", (prefix / "bin/vexa-relayon").string()}, {}, &help), 0)
      << help;
  const fs::path man = prefix / "share/man/man1/vexa-relayon.1.gz";
  ASSERT_EQ(RunTool("/bin/sh", {"-c", "exec gzip -dc \"$1\" 1>&2", "sh", man.string()}, {}, &page), 0) << page;
  // "  --name" at the start of a line of the help; the page writes each '-' as "\-".
  size_t options = 0;
  for (const std::regex option("\n  --([a-z-]+)"); const auto &m : Matches(help, option)) {
    ++options;
    std::string escaped = "\\-\\-";
    for (char ch : m) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
    EXPECT_NE(page.find(escaped), std::string::npos) << "--" << m << " is not in the manual page";
  }
  EXPECT_GE(options, 8u) << "the help's options were not found:\n" << help;
  const std::string statuses = help.substr(help.find("Exit status:"));
  size_t exits = 0;
  for (const std::regex status("(\\d+) (?:after|when|for)"); const auto &m : Matches(statuses, status)) {
    ++exits;
    EXPECT_NE(page.find(".SH EXIT STATUS\n"), std::string::npos);
    EXPECT_NE(page.find(".B " + m + "\n", page.find(".SH EXIT STATUS")), std::string::npos) << "exit status " << m;
  }
  EXPECT_EQ(exits, 4u) << statuses;
  for (const char *section : {"NAME", "SYNOPSIS", "OPTIONS", "SETTINGS FOLDER", "ENVIRONMENT", "FILES", "EXIT STATUS"})
    EXPECT_NE(page.find(std::string(".SH ") + section + "\n"), std::string::npos) << section;
  const std::string groff = Tool("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed (scripts/install-deps package)";
  EXPECT_EQ(RunTool("/bin/sh", {"-c", "gzip -dc \"$1\" | \"$2\" -man -ww -z", "sh", man.string(), groff}, {}, &err), 0) << err;
  EXPECT_EQ(err, "") << "groff's warnings";
}

TEST_F(Installed, TheInstalledProgramFindsItsDataAndTakesAClipToDone) {
  if (!movies_test::have_tools()) GTEST_SKIP() << "ffmpeg is needed for the DV clip";
  const fs::path records = dir / "s" / "VEXA Relayon", drop = dir / "drop", dest = dir / "dest";
  WriteCopySettings(records, drop, dest);
  const std::string dv = vexa_test::read_file(media_test::dv_fixture(media_test::kDV_VARIANTS[0]));
  WriteSettled(drop / "clip.dv", dv);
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

// The control file's fields, each "Name: value" with its continuation lines.
std::map<std::string, std::string> ControlFields(const std::string &control) {
  std::map<std::string, std::string> fields;
  std::string name;
  size_t at = 0;
  while (at < control.size()) {
    const size_t end = std::min(control.find('\n', at), control.size());
    const std::string line = control.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[0] == ' ' && !name.empty()) {
      fields[name] += "\n" + line;
    } else if (const size_t colon = line.find(": "); colon != std::string::npos) {
      name = line.substr(0, colon);
      fields[name] = line.substr(colon + 2);
    }
  }
  return fields;
}

// `cpack -G DEB` of this tree, as the packager's commands run it: the package's control file
// names it, its maintainer, a description and, through dpkg-shlibdeps, every library the
// program links or loads at its first use, each package once; it holds the installed layout
// under /usr, and lintian finds no error in it.
TEST(Package, CpackMakesADebianPackageOfTheProgramThatLintianFindsNoErrorIn) {
  if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
  for (const char *tool : {"dpkg-shlibdeps", "dpkg-deb", "lintian"})
    if (Tool(tool).empty()) GTEST_SKIP() << tool << " is not installed (scripts/install-deps package)";
  vexa_test::TempDir dir;
  std::string err;
  ASSERT_EQ(RunTool(VEXA_CPACK_COMMAND,
                    {"-G", "DEB", "--config", (vexa_test::build_dir() / "CPackConfig.cmake").string(), "-B", dir.path().string()},
                    {}, &err),
            0)
      << err;
  fs::path deb;
  for (const auto &e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << "no package made";
  ASSERT_EQ(RunTool(Tool("dpkg-deb"), {"-e", deb.string(), (dir / "control").string()}, {}, &err), 0) << err;
  const auto fields = ControlFields(vexa_test::read_file(dir / "control/control"));
  auto field = [&](const char *name) { return fields.count(name) ? fields.at(name) : std::string(); };
  EXPECT_EQ(field("Package"), "vexa-relayon");
  EXPECT_NE(field("Maintainer").find('<'), std::string::npos) << "a maintainer with an address: " << field("Maintainer");
  EXPECT_NE(field("Description").find("\n "), std::string::npos) << "a summary and a long description";
  // Each package of the Depends line once, with the ones the program only loads when used.
  std::vector<std::string> packages;
  const std::string depends = field("Depends");
  for (size_t at = 0; at < depends.size();) {
    const size_t end = std::min(depends.find(',', at), depends.size());
    std::string one = depends.substr(at, end - at);
    one.erase(0, one.find_first_not_of(' '));
    packages.push_back(one.substr(0, one.find(' ')));
    at = end + 1;
  }
  std::vector<std::string> sorted = packages;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a package named twice: " << depends;
  for (const char *lib : {"libc6", "libsystemd0", "libavcodec", "libavformat", "libswscale", "libswresample", "libx11-6",
                          "libxext6", "libasound2", "libevdev2", "libfreetype6", "libfontconfig1", "libpng16"})
    EXPECT_TRUE(std::any_of(packages.begin(), packages.end(), [&](const std::string &p) { return p.rfind(lib, 0) == 0; }))
        << lib << " is not among the dependencies: " << depends;
  // The layout of an install under /usr; the units name the program there.
  const fs::path root = dir / "root";
  ASSERT_EQ(RunTool(Tool("dpkg-deb"), {"-x", deb.string(), root.string()}, {}, &err), 0) << err;
  for (const char *f : kLayout) EXPECT_TRUE(fs::is_regular_file(root / "usr" / f)) << f;
  EXPECT_NE(vexa_test::read_file(root / "usr/lib/systemd/system/vexa-relayon.service").find("ExecStart=/usr/bin/vexa-relayon "),
            std::string::npos);
  // lintian writes its findings to standard output: they are taken to standard error here.
  EXPECT_EQ(RunTool("/bin/sh", {"-c", "exec lintian --fail-on error \"$1\" 2>/dev/null 1>&2", "sh", deb.string()}, {}, &err), 0)
      << err;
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
