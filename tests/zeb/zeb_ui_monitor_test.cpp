// The base monitor window as a base opens it: made from the program's resources by the window
// layer, its displays filled by the window's idle pass, its list driven with injected clicks.
#include <gtest/gtest.h>

#include <filesystem>

#include "../widgets/dialog_fixture.h"
#include "golden_png.h"
#include "qx_nlcd.h"
#include "qx_nrowv.h"
#include "qx_nvu.h"
#include "wait.h"
#include "wm.h"
#include "zeb_common.h"
#include "zeb_cursor.h"
#include "zeb_fixture.h"
#include "zeb_ui_fixture.h"
#include "zeb_index.h"
#include "zeb_ui_list.h"
#include "zeb_ui_monitor.h"

namespace {

using widgets_test::DialogTest;

// The monitor isn't opened by the tests: ZEB_UI_INSTALL puts the hooks in place, and opening a
// base then makes its window. OpenClips gives a base whose records are already indexed. Period
// forces one round of statistics, after which Lcd, Meter and Lit read the displays. Tests write
// the base's counters directly and then call Period, since a display changes only in such a pass.
class BaseMonitor : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    ZEB_UI_INSTALL();
  }
  void TearDown() override {
    // The bases are closed while the hooks are still installed, so their monitor windows are taken
    // down by the code that made them. Taking the hooks off first would leave the closing bases
    // without it.
    zeb_test::CloseBases();
    zeb_test::TakeOffUiHooks();
    DialogTest::TearDown();
  }
  // A base of one table "Clips" (a unique indexed name, a size) with three records.
  ZEB_BASE *OpenClips() {
    ZEB_DESC desc;
    zeb_test::MakeDesc(&desc, "Clips", FOURCC("CLIP"),
                       {{FOURCC("name"), "Name", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED | kZEB_FIELD_UNIQUE},
                        {FOURCC("size"), "Size", kZEB_TYPE_ULONG, 0, 0}});
    ZEB_BASE *base = nullptr;
    ZEB_TABLE *table = nullptr;
    zeb_test::OpenBaseWithTable(dir_.path() / "News", "News", &desc, &base, &table);
    // A base that failed to open is returned as null before anything is filled in. The tests check
    // for it with ASSERT.
    if (!base) return nullptr;
    EXPECT_TRUE(ZEB_TEST_FILL(base->id, FOURCC("CLIP"), 3));
    // The index is brought up to date while the base idles, so the fill alone isn't enough. Once
    // it counts 3 entries, the tests start from a base at rest and see only the activity they
    // cause themselves.
    EXPECT_TRUE(WAIT_FOR(_ZEB_IDX_COUNT(table->indexes) == 3, [&] { _ZEB_BASE_IDLE(base); }));
    return base;
  }
  // Null when the base has no monitor, so a test can tell a missing window from an empty one.
  static QX_WINDOW *Window(ZEB_BASE *b) { return ZEB_BASE_MON_OF(b) ? ZEB_BASE_MON_OF(b)->window : nullptr; }
  static std::string Lcd(QX_WINDOW *w, s16 index) {
    Str255 s{};
    N_LC_GETVAL_STR(static_cast<N_LCD *>(Element(w, u16(index))->widget), s);
    // The display's value is a Pascal string of cell codes, not of characters: code 4 stands for
    // the digit 4. Codes from 10 up are dropped, so the cells 10, 10, 4 read as "4".
    std::string t;  // the cells' codes: digits, blanks
    for (u8 i = 1; i <= s[0]; ++i)
      if (s[i] < 10) t += char('0' + s[i]);
    return t;
  }
  static u32 Meter(QX_WINDOW *w, s16 index) {
    // Reads the value the meter is heading for, not the position it shows at the moment, so a test
    // needn't wait for the needle to settle.
    return static_cast<N_LEVELMETER *>(Element(w, u16(index))->widget)->target;
  }
  static bool Lit(QX_WINDOW *w, s16 index) { return QX_ELEMENT_GETVAL(w, index) != 0; }
  // One display pass of a statistics period.
  static void Period(ZEB_BASE *b) {
    // Marks the statistics as due, so the next idle pass takes them at once and the test doesn't
    // depend on the clock.
    b->statisticsDue = 1;
    _QX_WIND_IDLE_ALL();
  }
  vexa_test::TempDir dir_;
};

TEST_F(BaseMonitor, ABaseWithoutTablesShowsAnEmptyListAndZeroesOnEveryDisplay) {
  std::filesystem::create_directories(dir_.path() / "Empty");
  FT_SPEC spec;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir_.path() / "Empty").c_str(), &spec));
  ZEB_BASE *b = ZEB_BASE_OPEN(&spec, nullptr, QXP("Empty"), 7, false);
  ASSERT_NE(b, nullptr);
  QX_WINDOW *w = Window(b);
  ASSERT_NE(w, nullptr) << "opening the base made its monitor";
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(w->view));
  // The peak is written by hand, as the base has no jobs of its own. The first period must show 4.
  // The second falls back to the length of the queue, which is 0, and the loop below checks that
  // along with the other displays.
  b->writeJobs.peak = 4;  // shown once, then back to the current length
  Period(b);
  EXPECT_EQ(ZEB_BASE_MON_OF(b)->list->rowCount, 0u);
  EXPECT_EQ(Lcd(w, kZEB_MON_LCD_WRITE_PEAK), "4");
  // The second pass also has to rebuild the table list, here for a base that has no tables.
  b->tableListChanged = 1;
  Period(b);
  for (s16 e : {kZEB_MON_LCD_WRITE_PEAK, kZEB_MON_LCD_CURSORS, kZEB_MON_LCD_INDEX_LOADED, kZEB_MON_LCD_INDEX_ALL,
                kZEB_MON_LCD_READ_PEAK, kZEB_MON_LCD_MAINT_PEAK, kZEB_MON_LCD_INDEX_PEAK, kZEB_MON_LCD_INDEX_DIRTY,
                kZEB_MON_LCD_TRANSACTION_PEAK, kZEB_MON_LCD_RUNNING_PEAK})
    EXPECT_EQ(Lcd(w, e), "0") << "display " << e;
}

TEST_F(BaseMonitor, ActivityLightsOneLampPerStepAndGoesDarkInAQuietPeriod) {
  ZEB_BASE *b = OpenClips();
  ASSERT_NE(b, nullptr);
  QX_WINDOW *w = Window(b);
  ASSERT_NE(w, nullptr);
  // The table's first index is the one on the record and the next one is on the name, the order in
  // which the table list names them. The cast relies on the links pointing to the start of each
  // index.
  ZEB_INDEX *names = reinterpret_cast<ZEB_INDEX *>(b->tables->indexes->links.next);
  struct Case {
    // A pointer to a member lets one loop drive different counters. Each has three lamps in a row
    // starting at firstLamp, so the groups used here begin at 0, 3, 6 and 15 from the first lamp.
    u32 ZEB_INDEX::*counter;
    s16 firstLamp;
    u32 value;
    int lit;
  } cases[] = {
      {&ZEB_INDEX::blockLoads, kZEB_MON_LAMP_ACTIVITY, 7, 2},
      {&ZEB_INDEX::blockSaves, kZEB_MON_LAMP_ACTIVITY + 3, 5, 1},
      {&ZEB_INDEX::blockUnloads, kZEB_MON_LAMP_ACTIVITY + 6, 21, 3},
      {&ZEB_INDEX::blockChanges, kZEB_MON_LAMP_ACTIVITY + 15, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.firstLamp);
    // The counter is set once for two periods. The first must light as many lamps as the case
    // says, from the left: 7 loads light lamps 0 and 1 and leave 2 dark. The second finds nothing
    // new and must turn them all off, so a period may only show what was counted since the one
    // before.
    names->*c.counter = c.value;
    Period(b);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Lit(w, s16(c.firstLamp + i)), i < c.lit) << "lamp " << i;
    Period(b);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Lit(w, s16(c.firstLamp + i))) << "quiet: lamp " << i;
  }
}

TEST_F(BaseMonitor, TheHitRateMeterShowsHitsInHundredthsOfAllLookups) {
  ZEB_BASE *b = OpenClips();
  ASSERT_NE(b, nullptr);
  struct Case {
    u32 hits, misses, shown;
  } cases[] = {{30, 70, 30}, {0, 50, 0}, {0, 0, 0}, {9, 0, 100}};
  // 30 hits of 100 lookups show 30, and 9 of 9 show 100. With no lookups at all the meter must
  // show 0, the case where a plain division would divide by zero.
  for (const Case &c : cases) {
    b->cacheHits = c.hits;
    b->cacheMisses = c.misses;
    Period(b);
    EXPECT_EQ(Meter(Window(b), kZEB_MON_METER_HITS), c.shown) << c.hits << " hits, " << c.misses << " misses";
  }
}

TEST_F(BaseMonitor, TheTableListShowsCountsIndexesAndTheCacheAndThePicture) {
  ZEB_BASE *b = OpenClips();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_CACHE_SIZE(b, FOURCC("CLIP"), 4096));
  Period(b);
  // Asks for a cell's text directly, without the drawn list, and turns the Pascal string into a
  // C++ one.
  auto cell = [&](u32 row, u16 column) {
    Str255 t;
    _ZEB_BASE_MON_CELL(b, row, column, t);
    return std::string(reinterpret_cast<char *>(t + 1), t[0]);
  };
  // The row number kN_RV_NO_ROW asks for the column's heading instead of a table's cell.
  EXPECT_EQ(cell(kN_RV_NO_ROW, 0), "Table");
  EXPECT_EQ(cell(0, 0), b->tables->foreignByteOrder ? "Clips *" : "Clips") << "marked when stored big-endian";
  EXPECT_EQ(cell(0, 1), "3");
  // Both indexes are unique, hence the two marks: the record index that the description didn't ask
  // for, and the one on the name.
  EXPECT_EQ(cell(0, 2), "Record (u), Name (u)");
  EXPECT_NE(cell(0, 3).find(" slots"), std::string::npos) << cell(0, 3);
  QX_WINDOW *w = Window(b);
  // Set again just before the picture is taken, so that the hit meter stands at 30 in it.
  b->cacheHits = 30;
  b->cacheMisses = 70;
  Period(b);
  for (int i = 0; i < 200; ++i) _QX_WIND_IDLE_ALL();  // the meters settle on their targets
  WM_DRAW_DUE(w->view->window);  // what its update would draw, as for any reader of the picture
  EXPECT_TRUE(vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/zeb/golden/base_monitor.png"));
}

TEST_F(BaseMonitor, ALowWindowCollapsesToItsDisplaysAndATallOneShowsTheListAgain) {
  ZEB_BASE *b = OpenClips();
  ASSERT_NE(b, nullptr);
  QX_WINDOW *w = Window(b);
  ASSERT_NE(w->sizeHook, nullptr);
  // The hook gets the wanted size and corrects it in place. 300 by 200 is too narrow and too low:
  // the width is raised to the minimum, and the height snaps to the collapsed size, at which the
  // list is hidden.
  u16 width = 300, height = 200;
  w->sizeHook(w, &width, &height);
  EXPECT_EQ(width, kZEB_MON_MIN_WIDTH);
  EXPECT_EQ(height, kZEB_MON_COLLAPSED);
  EXPECT_FALSE(Visible(w, kZEB_MON_LIST));
  // A height of 400 has room for the list, so it is kept as asked and the list comes back. Its
  // right edge ends 20 pixels inside the window, 520 - 20 = 500, and its bottom no lower than 400
  // - 3 = 397.
  width = 520;
  height = 400;
  w->sizeHook(w, &width, &height);
  EXPECT_EQ(height, 400);
  EXPECT_TRUE(Visible(w, kZEB_MON_LIST));
  Rect r{};
  QX_ELEMENT_GETPOS(w, kZEB_MON_LIST, &r);
  EXPECT_LE(r.bottom, 397) << "down to 3 pixels above the bottom";
  EXPECT_EQ(r.right, 500);
}

TEST_F(BaseMonitor, ADoubleClickOnATableOpensItInARecordList) {
  ZEB_BASE *b = OpenClips();
  ASSERT_NE(b, nullptr);
  QX_WINDOW *w = Window(b);
  N_ROWVIEW *rv = ZEB_BASE_MON_OF(b)->list;
  // The list gets its rows in this pass. Before it there is no row 0 whose rectangle could be
  // clicked.
  Period(b);
  const Rect cellRect = N_RV_GETITEMRECT(rv, 0, 0, 0, 0);
  const Point p = Screen(w, s16((cellRect.top + cellRect.bottom) / 2), s16(cellRect.left + 4));
  // Two clicks at the same point with nothing in between, so that they are taken as one double
  // click.
  WM_INJECT_CLICK(p);
  WM_INJECT_CLICK(p);
  QX_WINDOW *list = nullptr;
  // The window is opened from the event loop, not from the injecting calls, so the test runs event
  // cycles until a visible record list turns up.
  EXPECT_TRUE(vexa_test::WaitFor(
      "a record list window",
      [&] {
        list = QX_WIND_GET_TOP_MOST_VISIBLE_BY_ID(kZEB_UI_WINDOW_ID, 0, 0);
        return list != nullptr;
      },
      [] { _Mac_EventCycle(false); }));
  ASSERT_NE(list, nullptr);
  auto *u = static_cast<ZEB_UI_WINDOW *>(list->hookData);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->cursor->desc.tableId, FOURCC("CLIP"));
  // The list was opened with a cursor made for it and owns that cursor, so the test closes the
  // window and disposes of no cursor itself.
  EXPECT_EQ(u->ownsCursor, 1);
  EXPECT_EQ(vexa_test::Str(u->cursor->desc.name), "Clips");
  QX_WIND_KILL(list);
}

}  // namespace
