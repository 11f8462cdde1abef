// The export and import dialogs as a record window's export and import commands run them:
// made from the program's resources, driven with injected clicks, the files checked after.
#include <gtest/gtest.h>

#include "../widgets/dialog_fixture.h"
#include "golden_png.h"
#include "menu.h"
#include "qx_menus.h"
#include "qx_nrowv.h"
#include "wait.h"
#include "wm.h"
#include "zeb_common.h"
#include "zeb_cursor.h"
#include "zeb_exchange.h"
#include "zeb_fixture.h"
#include "zeb_ui_fixture.h"
#include "zeb_query.h"
#include "zeb_ui_exchange.h"
#include "zeb_ui_list.h"

namespace {

using widgets_test::DialogTest;

constexpr u32 kClips = FOURCC("CLIP");
constexpr u32 kName = FOURCC("name"), kSize = FOURCC("size");

// Gives each test an open base with one table of two fields. A dialog is answered by callbacks
// handed to Then before the exchange call: they run while that call has its dialog up, so their
// results can be checked once it returns.
class ExchangeDialogs : public zeb_test::ZebUiTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The menu layer, for the column's popup of fields.
    QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
    // The current procs are copied, handed to the menu layer and only then set, so entries it
    // leaves alone keep their values.
    QX_MENU_INSTALL(&procs, &seams);
    QX_CORE_SET_GUI_PROCS(&procs);
    QX_MAC_SET_SEAMS(&seams);
    MN_SET_TRACK_TIMEOUT(30);
    ZEB_UI_INSTALL();
    ZEB_DESC clips;
    zeb_test::MakeDesc(&clips, "Clips", kClips,
                       {{kName, "Name", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED}, {kSize, "Size", kZEB_TYPE_ULONG, 0, 0}});
    ZEB_TABLE *table = nullptr;
    zeb_test::OpenBaseWithTable(dir_.path() / "News", "News", &clips, &base_, &table);
    // A fatal failure here makes gtest skip the test body, so no test runs with a null base_.
    ASSERT_NE(base_, nullptr);
  }
  void TearDown() override {
    MN_SET_TRACK_PROC(nullptr);
    _QX_MENU_RESET();
    ZebUiTest::TearDown();
  }
  FT_SPEC Spec(const std::string &name) {
    FT_SPEC s;
    // EXPECT and not ASSERT, since gtest's fatal checks can't be used in a function that returns a
    // value. The file itself need not exist yet: the export tests name one still to be written.
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir_.path() / name).c_str(), &s));
    return s;
  }
  // A cursor whose found set holds the two clips, inserted and found.
  ZEB_CURSOR *Clips() {
    ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 2, true));
    const char *names[] = {"Alpha", "Bravo"};
    for (u32 i = 0; i < 2; ++i) {
      ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kName, i, QXP(names[i]), 0, 0);
      // Sizes follow the index: 10 for Alpha, 20 for Bravo.
      ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kSize, i, 10 * (i + 1));
    }
    EXPECT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
    // Inserting doesn't stand in for finding: the query, made with no conditions added, is what
    // fills the found set that the export reads.
    ZEB_CURS_SET_QUERY(c, ZEB_QUERY_NEW(&c->desc));
    EXPECT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
    return c;
  }
  static N_ROWVIEW *List(QX_WINDOW *w) { return static_cast<N_ROWVIEW *>(Element(w, kZEB_XDLG_LIST)->widget); }
  // Rows count from 0. The click lands halfway down the cell and 4 pixels in from its left edge;
  // Screen takes the vertical coordinate first.
  static void ClickRow(QX_WINDOW *w, u32 row, u16 column) {
    const Rect r = N_RV_GETITEMRECT(List(w), 0, 0, column, row);
    WM_INJECT_CLICK(Screen(w, s16((r.top + r.bottom) / 2), s16(r.left + 4)));
  }
  vexa_test::TempDir dir_;
  ZEB_BASE *base_ = nullptr;
};

TEST_F(ExchangeDialogs, TheExportDialogChoosesTheFieldsAndTheLineEnds) {
  ZEB_CURSOR *c = Clips();
  // Starts false, so a dialog that never came up fails the test too.
  bool matched = false;
  Then(kZEB_XDLG_EXPORT, [&](QX_WINDOW *w) {
    EXPECT_EQ(List(w)->rowCount, 3u) << "every field, the record head first";
    _QX_WIND_IDLE_ALL();
    WM_DRAW_DUE(w->view->window);  // what its update would draw, as for any reader of the picture
    // The picture has to be compared before the clicks below change the dialog.
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/zeb/golden/export_dialog.png");
    ClickRow(w, 2, 1);  // the size: not exported
    ClickItem(w, kZEB_XDLG_ADD_LF);
    ClickItem(w, kZEB_XDLG_OK);
  });
  const FT_SPEC out = Spec("clips.txt");
  ASSERT_TRUE(ZEB_EXCHANGE_EXPORT(c, 0, &out, kZEB_EXCHANGE_DIALOG, 0, true));
  EXPECT_TRUE(matched);
  // With Size off, only Name is left: a heading line, then a line per record. A tab follows even
  // the last field, and the added LF comes after the CR.
  EXPECT_EQ(vexa_test::read_file(dir_.path() / "clips.txt"), "Name\t\r\nAlpha\t\r\nBravo\t\r\n");
}

TEST_F(ExchangeDialogs, CancellingTheExportWritesNothing) {
  ZEB_CURSOR *c = Clips();
  Then(kZEB_XDLG_EXPORT, [&](QX_WINDOW *w) { ClickItem(w, kZEB_XDLG_CANCEL); });
  const FT_SPEC out = Spec("none.txt");
  EXPECT_FALSE(ZEB_EXCHANGE_EXPORT(c, 0, &out, kZEB_EXCHANGE_DIALOG, 0, true));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "none.txt"));
}

TEST_F(ExchangeDialogs, TheImportDialogShowsTheColumnsAndOnlyOkImports) {
  vexa_test::write_file(dir_.path() / "in.txt", "Charlie\t30\rDelta\t40\r");
  // Both rounds share one base, so anything a cancelled import let through would show in the final
  // count.
  struct Case {
    const char *what;
    s16 button;
    bool imported;
  } cases[] = {{"cancel", kZEB_XDLG_CANCEL, false}, {"OK", kZEB_XDLG_OK, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Starts true because the cancel round compares no picture; there, rows starting at 0 catches
    // a callback that never ran.
    bool matched = true;
    u32 rows = 0;
    Then(kZEB_XDLG_IMPORT, [&](QX_WINDOW *w) {
      rows = List(w)->rowCount;
      _QX_WIND_IDLE_ALL();
      if (k.imported) matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/zeb/golden/import_dialog.png");
      ClickItem(w, kZEB_XDLG_NEXT);  // the second line in place of the first
    });
    // The second callback ends the dialog, which the first only moved on a line.
    Then(kZEB_XDLG_IMPORT, [&](QX_WINDOW *w) { ClickItem(w, k.button); });
    const FT_SPEC in = Spec("in.txt");
    EXPECT_EQ(ZEB_EXCHANGE_IMPORT(base_->id, kClips, nullptr, &in, kZEB_EXCHANGE_TABDEL, false), k.imported);
    EXPECT_EQ(rows, 2u) << "one row per column of the file";
    EXPECT_TRUE(matched);
  }
  // Imported records wait as write jobs, so the base is idled until none are left; a query made
  // sooner could miss some.
  EXPECT_TRUE(WAIT_FOR(base_->writeJobs.head == nullptr, [&] { _ZEB_BASE_IDLE(base_); }));
  ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
  ZEB_CURS_SET_QUERY(c, ZEB_QUERY_NEW(&c->desc));
  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
  // Cancel adds 0 and OK adds 2; importing in both rounds would give 4. Having stepped to the
  // second line doesn't drop the first from the import.
  EXPECT_EQ(c->foundCount, 2u) << "the two lines, once";
}

}  // namespace
