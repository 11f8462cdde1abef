#include "qx_proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fs.h"
#include "message_texts.h"
#include "proc.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_files.h"
#include "qx_timer.h"
#include "test_support.h"
#include "wait.h"

namespace fs = std::filesystem;
using vexa_test::read_file;
using vexa_test::TempDir;
using vexa_test::write_file;

namespace {

std::vector<std::string> *gLines = nullptr;
// The failures reported, as the system log has them but by the reporting routine's code name.
void Record(const QX_MSG_ENTRY &e) {
  if (gLines && e.code < 0) gLines->push_back(vexa_test::ReportedFailure(e));
}
void NoSystemLog(const char *, int, const char *) {}

// A temporary folder with small programs, a PATH that finds only them and the system's
// basics, and the messages reported meanwhile.
class QxProc : public ::testing::Test {
 protected:
  void SetUp() override {
    _QX_CORE_ERROR_FLUSH();
    gLines = &lines_;
    QX_CORE_ERROR_SET_SYSLOG_PROC(NoSystemLog);
    QX_CORE_ERROR_SET_ENTRY_PROC(Record);
    const char *p = std::getenv("PATH");
    saved_path_ = p ? p : "";
    fs::create_directory(dir_ / "bin");
    ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    QX_CORE_ERROR_SET_ENTRY_PROC(nullptr);
    gLines = nullptr;
  }

  fs::path script(const std::string &rel, const std::string &body) {
    const fs::path p = dir_ / rel;
    write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // A program that writes its arguments, one per line, into "<name>.args".
  fs::path recorder(const std::string &rel, int exit_code = 0) {
    const fs::path out = dir_ / (fs::path(rel).filename().string() + ".args");
    return script(rel, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() + "'\nexit " +
                           std::to_string(exit_code) + "\n");
  }
  std::string args_of(const std::string &name) { return read_file(dir_ / (name + ".args")); }

  FT_SPEC spec(const fs::path &p) {
    FT_SPEC s;
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH(p.c_str(), &s)) << p;
    return s;
  }
  std::vector<std::string> messages() {
    _QX_CORE_ERROR_FLUSH();
    std::vector<std::string> r;
    r.swap(lines_);
    return r;
  }
  // Waits for a launched program to end.
  static void wait_for(const QX_PSN &psn) {
    PROC_EXIT e;
    ASSERT_EQ(PROC_WAIT(pid_t(psn.low), -1, &e), 0);
  }
  static const QX_PROC_ID_ENTRY *entry_of(s32 id) {
    for (u32 i = 0; i < gQX_PROC_MAC_ID_LIST_COUNT; ++i)
      if (gQX_PROC_MAC_ID_LIST[i].id == id) return &gQX_PROC_MAC_ID_LIST[i];
    return nullptr;
  }

  TempDir dir_;
  std::string saved_path_;
  std::vector<std::string> lines_;
};

}  // namespace

TEST_F(QxProc, DocumentWithAppStartsTheProgramWithTheDocument) {
  const fs::path app = recorder("viewer");
  // Shell characters in the name reach the program as they are.
  const fs::path doc = dir_ / "clip; rm -rf $(HOME) `x`.txt";
  write_file(doc, "data");
  const FT_SPEC a = spec(app), d = spec(doc);
  const u32 before = gQX_PROC_MAC_ID_LIST_COUNT;

  u8 failed = 9;
  const s32 id1 = QX_PROC_LAUNCH(&a, &d, kQX_PROC_LAUNCH_DOC_WITH_APP, &failed, 0);
  EXPECT_NE(id1, 0);
  EXPECT_EQ(failed, 0);
  const QX_PROC_ID_ENTRY *e1 = entry_of(id1);
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(e1->psn.high, 0u);
  EXPECT_GT(e1->psn.low, 0u);
  wait_for(e1->psn);
  EXPECT_EQ(args_of("viewer"), doc.string() + "\n");

  const s32 id2 = QX_PROC_LAUNCH(&a, &d, kQX_PROC_LAUNCH_DOC_WITH_APP, &failed, kQX_PROC_FLAG_BACKGROUND);
  EXPECT_NE(id2, 0);
  EXPECT_NE(id2, id1);
  EXPECT_EQ(gQX_PROC_MAC_ID_LIST_COUNT, before + 2);
  ASSERT_NE(entry_of(id2), nullptr);
  wait_for(entry_of(id2)->psn);
  EXPECT_TRUE(messages().empty());
}

TEST_F(QxProc, LaunchApplicationWithoutArguments) {
  const fs::path app = recorder("tool");
  const FT_SPEC a = spec(app);
  u8 failed = 9;
  const s32 id = QX_PROC_LAUNCH(&a, nullptr, kQX_PROC_LAUNCH_APP, &failed, 0);
  ASSERT_NE(id, 0);
  EXPECT_EQ(failed, 0);
  wait_for(entry_of(id)->psn);
  EXPECT_EQ(args_of("tool"), "");
}

TEST_F(QxProc, MissingProgramIsReportedClearly) {
  const fs::path doc = dir_ / "doc.txt";
  write_file(doc, "x");
  const FT_SPEC a = spec(dir_ / "no-such-app"), d = spec(doc);
  const u32 before = gQX_PROC_MAC_ID_LIST_COUNT;
  u8 failed = 9;
  EXPECT_EQ(QX_PROC_LAUNCH(&a, &d, kQX_PROC_LAUNCH_DOC_WITH_APP, &failed, 0), 0);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(QX_PROC_LAUNCH(&a, nullptr, kQX_PROC_LAUNCH_APP, &failed, 0), 0);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(gQX_PROC_MAC_ID_LIST_COUNT, before);
  const std::string expected =
      "PROCESS: Program not found: " + (dir_ / "no-such-app").string() + " [-43] ";
  EXPECT_EQ(messages(), (std::vector<std::string>{expected + "_QX_PROC_MAC_LAUNCH_DOC_WITH_APP",
                                                  expected + "QX_PROC_LAUNCH"}));
}

// A document for a program that runs already goes to it through a new start with the
// document on the command line; the running copy is then asked to the front and the beep
// sounds, also when that start failed. A document that is not there is the alias error: the
// alert shows and nothing starts.
TEST_F(QxProc, ADocumentForARunningProgramGoesThroughItsCommandLine) {
  // The running program is a shell: started again with the document, it runs it, and the
  // document writes its own path into "handed" (the first copy "took" it).
  const fs::path app = dir_ / "vexa-player";
  fs::copy_file("/bin/sh", app);
  ::chmod(app.c_str(), 0755);
  // It waits in a builtin (on a pipe nobody opens), so no child of it outlives the test.
  const fs::path fifo = dir_ / "never";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  pid_t running = -1;
  ASSERT_EQ(PROC_SPAWN(app.string(), {"vexa-player", "-c", "read x < '" + fifo.string() + "'"}, nullptr, &running), 0);
  const FT_SPEC a = spec(app);
  QX_PSN found{};
  ASSERT_TRUE(QX_PROC_MAC_FIND_PROCESS(0, 0, &a, &found));
  const fs::path doc = dir_ / "doc.sh", handed = dir_ / "handed";
  write_file(doc, "printf '%s' \"$0\" > '" + handed.string() + "'\n");
  const FT_SPEC d = spec(doc), gone = spec(dir_ / "gone.sh");

  static std::vector<pid_t> fronted;
  static std::vector<std::string> alerts;
  fronted.clear();
  alerts.clear();
  PROC_SET_FRONT_PROC([](pid_t pid) {
    fronted.push_back(pid);
    return true;
  });
  QX_WIDGET_PROCS widgets{};
  widgets.alert = [](ConstStringPtr text) { alerts.emplace_back(reinterpret_cast<const char *>(text + 1), text[0]); };
  QX_CORE_SET_WIDGET_PROCS(&widgets);

  struct Case {
    const char *what;
    bool startable, docThere;
    bool answer, handedOver, fronted, beeps;
    std::vector<std::string> alerts;
  } cases[] = {
      {"the start works", true, true, true, true, true, true, {}},
      {"the start is refused", false, true, true, false, false, true, {}},
      {"no document", true, false, false, false, false, false, {"PROCESS: Alias Error"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fronted.clear();
    alerts.clear();
    fs::remove(handed);
    ::chmod(app.c_str(), c.startable ? 0755 : 0644);
    const u32 beeps = _SYS_BEEP_COUNT();
    QX_PSN out{7, 7};
    EXPECT_EQ(_QX_PROC_MAC_LAUNCH_DOC_WITH_APP(&a, c.docThere ? &d : &gone, &out, 0), c.answer);
    EXPECT_EQ(out.high, 0u);
    EXPECT_EQ(out.low, 0u) << "the running process is not a new one";
    EXPECT_EQ(fronted, c.fronted ? std::vector<pid_t>{running} : std::vector<pid_t>{});
    EXPECT_EQ(_SYS_BEEP_COUNT() - beeps, c.beeps ? 1u : 0u);
    EXPECT_EQ(alerts, c.alerts);
    if (c.handedOver)
      EXPECT_TRUE(vexa_test::WaitFor("the document at the program", [&] { return read_file(handed) == doc.string(); }));
    else
      EXPECT_FALSE(fs::exists(handed));
  }
  const auto m = messages();
  EXPECT_EQ(m, std::vector<std::string>{"PROCESS: Can't start " + app.string() + " [" +
                                        std::to_string(FS_ERRNO_TO_OSERR(EACCES)) + "] _QX_PROC_MAC_LAUNCH_DOC_WITH_APP"});
  // Through the launcher the running case counts as a launch that worked.
  ::chmod(app.c_str(), 0755);
  u8 failed = 9;
  EXPECT_NE(QX_PROC_LAUNCH(&a, &d, kQX_PROC_LAUNCH_DOC_WITH_APP, &failed, 0), 0);
  EXPECT_EQ(failed, 0);
  QX_CORE_SET_WIDGET_PROCS(nullptr);
  PROC_SET_FRONT_PROC(nullptr);
  PROC_KILL(running, SIGKILL);
  PROC_WAIT(running, -1, nullptr);
}

// Without an alert to show (no widgets), the alias error is one logged error.
TEST_F(QxProc, TheAliasErrorIsLoggedWhereNoAlertCanShow) {
  const fs::path app = recorder("viewer");
  const FT_SPEC a = spec(app), gone = spec(dir_ / "gone.txt");
  QX_PSN out{};
  EXPECT_FALSE(_QX_PROC_MAC_LAUNCH_DOC_WITH_APP(&a, &gone, &out, 0));
  EXPECT_EQ(messages(), std::vector<std::string>{"PROCESS: Alias Error [-43] _QX_PROC_MAC_LAUNCH_DOC_WITH_APP"});
  EXPECT_FALSE(fs::exists(dir_ / "viewer.args"));
}

// A launch in the background hands the program a startup identifier of time 0, so that the
// window manager leaves the focus where it is; a launch in front hands none, and never the one
// this program was started with.
TEST_F(QxProc, TheBackgroundFlagReachesTheLaunchedProgram) {
  const fs::path out = dir_ / "startup";
  const fs::path app = script("starter", "printf '%s' \"$DESKTOP_STARTUP_ID\" > '" + out.string() + "'\n");
  const fs::path doc = dir_ / "doc.txt";
  write_file(doc, "x");
  const FT_SPEC a = spec(app), d = spec(doc);
  ::setenv("DESKTOP_STARTUP_ID", "ours_TIME1234", 1);
  struct Case {
    s32 kind;
    u32 flags;
    bool background;
  } cases[] = {{kQX_PROC_LAUNCH_APP, 0, false},
               {kQX_PROC_LAUNCH_APP, kQX_PROC_FLAG_BACKGROUND, true},
               {kQX_PROC_LAUNCH_DOC_WITH_APP, 0, false},
               {kQX_PROC_LAUNCH_DOC_WITH_APP, kQX_PROC_FLAG_BACKGROUND, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " flags " << c.flags);
    fs::remove(out);
    u8 failed = 9;
    const s32 id = QX_PROC_LAUNCH(&a, c.kind == kQX_PROC_LAUNCH_APP ? nullptr : &d, c.kind, &failed, c.flags);
    ASSERT_NE(id, 0);
    EXPECT_EQ(failed, 0);
    wait_for(entry_of(id)->psn);
    const std::string given = read_file(out);
    if (c.background) {
      EXPECT_NE(given.find("_TIME0"), std::string::npos) << given;
      EXPECT_EQ(given.size() - given.rfind("_TIME0"), 6u) << given;
    } else {
      EXPECT_EQ(given, "");
    }
  }
  ::unsetenv("DESKTOP_STARTUP_ID");
}

TEST_F(QxProc, DefaultApplicationAndPrinting) {
  recorder("bin/xdg-open");
  recorder("bin/lp");
  const fs::path doc = dir_ / "page.html";
  write_file(doc, "<HTML>");
  const FT_SPEC d = spec(doc);

  u8 failed = 9;
  EXPECT_EQ(QX_PROC_LAUNCH(nullptr, &d, kQX_PROC_LAUNCH_DOC, &failed, 0), 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(args_of("xdg-open"), doc.string() + "\n");
  EXPECT_TRUE(_QX_PROC_LAUNCH_DOC(&d));
  EXPECT_TRUE(_QX_PROC_MAC_LAUNCH_OR_PRINT_DOC(&d, 1));
  EXPECT_EQ(args_of("lp"), doc.string() + "\n");
  EXPECT_TRUE(messages().empty());

  // The tool says it could not: false, and why.
  recorder("bin/lp", 2);
  EXPECT_FALSE(_QX_PROC_MAC_LAUNCH_OR_PRINT_DOC(&d, 1));
  EXPECT_EQ(messages(), std::vector<std::string>{"PROCESS: lp failed on " + doc.string() +
                                                 " (exit 2) [-36] _QX_PROC_MAC_LAUNCH_OR_PRINT_DOC"});
  // No tool at all.
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  EXPECT_FALSE(_QX_PROC_LAUNCH_DOC(&d));
  EXPECT_EQ(messages(), std::vector<std::string>{"PROCESS: Program not found: xdg-open [-43] "
                                                 "_QX_PROC_MAC_LAUNCH_OR_PRINT_DOC"});
}

TEST_F(QxProc, ArgumentRules) {
  const FT_SPEC a = spec(recorder("x"));
  u8 failed = 0;
  EXPECT_EQ(QX_PROC_LAUNCH(&a, nullptr, kQX_PROC_LAUNCH_DOC, &failed, 0), 0);  // kind 1 without document
  EXPECT_EQ(failed, 1);
  failed = 0;
  EXPECT_EQ(QX_PROC_LAUNCH(&a, nullptr, kQX_PROC_LAUNCH_DOC_WITH_APP, &failed, 0), 0);
  EXPECT_EQ(failed, 1);
  failed = 0;
  EXPECT_EQ(QX_PROC_LAUNCH(nullptr, nullptr, kQX_PROC_LAUNCH_APP, &failed, 0), 0);
  EXPECT_EQ(failed, 1);
  failed = 0;
  EXPECT_EQ(QX_PROC_LAUNCH(&a, &a, 7, &failed, 0), 0);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(QX_PROC_LAUNCH(nullptr, nullptr, kQX_PROC_LAUNCH_DOC, nullptr, 0), 0);

  QX_PSN out{};
  EXPECT_FALSE(QX_PROC_MAC_FIND_PROCESS(0, 0, nullptr, &out));
  EXPECT_FALSE(QX_PROC_MAC_FIND_PROCESS(0, FOURCC("VxRl"), nullptr, nullptr));
  EXPECT_FALSE(QX_PROC_BRING_TO_FRONT(&out));
  EXPECT_FALSE(QX_PROC_BRING_TO_FRONT(nullptr));
}

TEST_F(QxProc, FindProcessByProgramFileOrSignature) {
  const fs::path app = dir_ / "vexa-finder";
  fs::copy_file("/bin/sleep", app);
  ::chmod(app.c_str(), 0755);
  const FT_SPEC a = spec(app);
  QX_PSN out{};
  EXPECT_FALSE(QX_PROC_MAC_FIND_PROCESS(0, 0, &a, &out));  // not running yet

  // Give the program file a type and creator.
  FS_REF ref;
  ASSERT_EQ(FS_REF_FROM_UNIX_PATH(app.c_str(), &ref), noErr);
  FS_CAT_INFO info{};
  info.finderInfo.type = FOURCC("APPL");
  info.finderInfo.creator = FOURCC("VxFt");
  // Finder information lives in an extended attribute, which some temporary folders refuse.
  const bool typed = FS_SET_CAT_INFO(&ref, kFS_CAT_FINDER, &info) == noErr;

  pid_t pid = -1;
  ASSERT_EQ(PROC_SPAWN(app.string(), {"vexa-finder", "1000"}, nullptr, &pid), 0);
  EXPECT_TRUE(QX_PROC_MAC_FIND_PROCESS(0, 0, &a, &out));
  EXPECT_EQ(out.high, 0u);
  EXPECT_EQ(out.low, u32(pid));
  if (typed) {
    out = {};
    EXPECT_TRUE(QX_PROC_MAC_FIND_PROCESS(0, FOURCC("VxFt"), nullptr, &out));
    EXPECT_EQ(out.low, u32(pid));
  }
  EXPECT_FALSE(QX_PROC_MAC_FIND_PROCESS(0, FOURCC("None"), nullptr, &out));

  // Same name in another folder is another program.
  fs::create_directory(dir_ / "other");
  fs::copy_file("/bin/sleep", dir_ / "other" / "vexa-finder");
  const FT_SPEC other = spec(dir_ / "other" / "vexa-finder");
  EXPECT_FALSE(QX_PROC_MAC_FIND_PROCESS(0, 0, &other, &out));

  PROC_KILL(pid, SIGKILL);
  PROC_WAIT(pid, -1, nullptr);
  EXPECT_FALSE(QX_PROC_MAC_FIND_PROCESS(0, 0, &a, &out));
}
