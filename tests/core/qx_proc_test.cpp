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
#include "proc.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_files.h"
#include "test_support.h"

namespace fs = std::filesystem;
using vexa_test::read_file;
using vexa_test::TempDir;
using vexa_test::write_file;

namespace {

std::vector<std::string> *gLines = nullptr;
void Record(const char *, int, const char *entry) {
  if (gLines) gLines->push_back(entry);
}

// A temporary folder with small programs, a PATH that finds only them and the system's
// basics, and the messages reported meanwhile.
class QxProc : public ::testing::Test {
 protected:
  void SetUp() override {
    _QX_CORE_ERROR_FLUSH();
    gLines = &lines_;
    QX_CORE_ERROR_SET_SYSLOG_PROC(Record);
    const char *p = std::getenv("PATH");
    saved_path_ = p ? p : "";
    fs::create_directory(dir_ / "bin");
    ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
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

TEST_F(QxProc, RefusedStartsAnswerFalse) {
  // A program that runs already cannot take the document another way: when starting it
  // again fails, the answer is false.
  const fs::path app = dir_ / "vexa-player";
  fs::copy_file("/bin/sleep", app);
  ::chmod(app.c_str(), 0755);
  pid_t running = -1;
  ASSERT_EQ(PROC_SPAWN(app.string(), {"vexa-player", "1000"}, nullptr, &running), 0);
  const FT_SPEC a = spec(app);
  QX_PSN found{};
  ASSERT_TRUE(QX_PROC_MAC_FIND_PROCESS(0, 0, &a, &found));
  ::chmod(app.c_str(), 0644);

  const fs::path doc = dir_ / "doc.txt";
  write_file(doc, "x");
  const FT_SPEC d = spec(doc);
  QX_PSN out{7, 7};
  EXPECT_FALSE(_QX_PROC_MAC_LAUNCH_DOC_WITH_APP(&a, &d, &out, 0));
  EXPECT_EQ(out.high, 0u);
  EXPECT_EQ(out.low, 0u);
  u8 failed = 0;
  EXPECT_EQ(QX_PROC_LAUNCH(&a, &d, kQX_PROC_LAUNCH_DOC_WITH_APP, &failed, 0), 0);
  EXPECT_EQ(failed, 1);
  const auto m = messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], "PROCESS: Can't start " + app.string() + " [" + std::to_string(FS_ERRNO_TO_OSERR(EACCES)) +
                      "] _QX_PROC_MAC_LAUNCH_DOC_WITH_APP");

  // A missing document is refused before anything starts.
  ::chmod(app.c_str(), 0755);
  const FT_SPEC gone = spec(dir_ / "gone.txt");
  EXPECT_FALSE(_QX_PROC_MAC_LAUNCH_DOC_WITH_APP(&a, &gone, &out, 0));
  EXPECT_EQ(messages(), std::vector<std::string>{"PROCESS: Document not found: " + (dir_ / "gone.txt").string() +
                                                 " [-43] _QX_PROC_MAC_LAUNCH_DOC_WITH_APP"});
  PROC_KILL(running, SIGKILL);
  PROC_WAIT(running, -1, nullptr);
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
