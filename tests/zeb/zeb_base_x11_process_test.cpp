// The program started with --base on a base folder another program made, on an X server of
// the test's own: the base monitor window comes up with the table in its list, and a double
// click on the table opens its record list, which shows the table's records. Everything is
// read back from the X server.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "../app/relayon_process.h"
#include "test_support.h"
#include "wait.h"
#include "zeb_cursor.h"
#include "zeb_fixture.h"

// Xlib's macros would break the test framework's headers: included last.
#include "../app/relayon_screen.h"

namespace {

using namespace relayon_test;

constexpr u32 kClips = FOURCC("CLIP"), kName = FOURCC("name");
const char *const kRecords[] = {"Alpha", "Bravo", "Charlie"};
// Content heights of the base monitor (9200) and the record list (9201): a main window's menu
// strip is what the X window has above them.
constexpr int kBaseContentHeight = 330, kRecordsContentHeight = 340;
// The first row of the monitor's table list (element 5 from 128 down, below its header).
constexpr Spot kFirstTable{152, 60};
// The record list's first column (element 1 from 20 down, 200 pixels wide), inside its frame:
// its header, then a row a record.
constexpr int kRecordsTop = 22, kRecordsBottom = 302, kRecordsLeft = 8, kRecordsRight = 150;

class BaseOnScreen : public zeb_test::ZebTest {
 protected:
  OwnXServer x;
  vexa_test::TempDir dir;
  std::optional<Desk> screen;
  Child r;

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
    ASSERT_FALSE(x.display().empty()) << "Xvfb named no display: scripts/install-deps test installs xvfb";
    // The base, made here as another program would make it: one table of three records.
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips, {{kName, "Name", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED}});
    ZEB_BASE *base = nullptr;
    ZEB_TABLE *table = nullptr;
    zeb_test::OpenBaseWithTable(dir.path() / "News", "News", &d, &base, &table);
    ASSERT_NE(base, nullptr);
    ZEB_CURSOR *c = ZEB_CURS_NEW(base->id, kClips, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, std::size(kRecords), true));
    for (u32 i = 0; i < std::size(kRecords); ++i) {
      Str255 n;
      STR_SLOT_COPYC(n, sizeof n, kRecords[i]);
      ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kName, i, n, n[0] + 1, 0));
    }
    ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
    ZEB_CURS_DISPOSE(&c);
    zeb_test::CloseBases();

    r = Spawn(Program().string(),
              {"--settings", (dir.path() / "s").string(), "--display", "x11", "--base", (dir.path() / "News").string()},
              {{"DISPLAY", x.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}, {"TZ", "UTC"}, {"LC_ALL", "C"}});
    ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
    screen.emplace(x.display());
  }
  void TearDown() override {
    screen.reset();
    if (r.pid > 0 && r.errFd >= 0) Stop(r, SIGKILL);
    zeb_test::ZebTest::TearDown();
  }
  ::testing::AssertionResult Until(const char *what, const std::function<bool()> &done) {
    return vexa_test::WaitFor(what, done, [&] { ReadSome(r); }, std::chrono::seconds(60)) << "\n" << r.err;
  }
  int Strip(Window w, int content) const {
    XWindowAttributes a;
    vexa_test::IgnoreXErrors quiet(screen->display());
    return XGetWindowAttributes(screen->display(), w, &a) ? a.height - content : 0;
  }
  // Runs of scanlines holding text: a pixel that stands apart from its own line's commonest
  // colour, so that a selected row's highlight and the lines between rows are not text.
  static int TextLines(const Picture &p, int top, int bottom, int left, int right) {
    int lines = 0;
    bool inside = false;
    for (int v = top; v < bottom; ++v) {
      std::map<unsigned long, int> seen;
      for (int h = left; h < right; ++h) ++seen[p.at(h, v)];
      unsigned long ground = 0;
      int most = -1;
      for (const auto &[colour, n] : seen)
        if (n > most) most = n, ground = colour;
      bool text = false;
      for (int h = left; h < right && !text; ++h) text = Apart(p.at(h, v), ground);
      if (text && !inside) ++lines;
      inside = text;
    }
    return lines;
  }
  // The viewable window whose title begins with `start`.
  Window Titled(const std::string &start) const {
    for (Window w : vexa_test::ViewableWindows(screen->display(), false))
      if (vexa_test::NetWmName(screen->display(), w).rfind(start, 0) == 0) return w;
    return 0;
  }
};

TEST_F(BaseOnScreen, ADoubleClickOnTheTableOpensItsRecordsOnTheScreen) {
  Window monitor = 0;
  ASSERT_TRUE(Until("the base monitor window", [&] { return (monitor = screen->Named("News")) != 0; }));
  XRaiseWindow(screen->display(), monitor);
  // The table's row in the monitor's list: its name in ink.
  const int strip = Strip(monitor, kBaseContentHeight);
  ASSERT_TRUE(Until("the table listed", [&] {
    const Picture p(screen->display(), monitor);
    return p && p.InkBands(strip + 128, strip + 327, 3, 500) >= 2;  // the header and the table
  }));
  const Spot table = screen->Root(monitor, kFirstTable, strip);
  screen->Click(table);
  screen->Click(table);
  Window records = 0;
  ASSERT_TRUE(Until("the record list window", [&] { return (records = Titled("Clips")) != 0; }));
  XRaiseWindow(screen->display(), records);
  const int rstrip = Strip(records, kRecordsContentHeight);
  int bands = -1;
  EXPECT_TRUE(Until("the three records drawn", [&] {
    const Picture a(screen->display(), records), b(screen->display(), records);
    if (!a || a.Differs(b, 0, a.height(), 0, a.width())) return false;
    bands = TextLines(a, rstrip + kRecordsTop, rstrip + kRecordsBottom, kRecordsLeft, kRecordsRight);
    return bands == 1 + int(std::size(kRecords));  // the header, then one line a record
  })) << bands << " lines of text";
}

}  // namespace
