// The message window: made on demand by the message centre, fed from the history, hidden by
// its close box, emptied from its context menu, destroyed with the centre.
#include "qx_msgwind.h"

#include <gtest/gtest.h>

#include "app_window_fixture.h"
#include "message_texts.h"
#include "qx_core_error.h"
#include "qx_ctxtmenu.h"
#include "qx_nrowv.h"
#include "qx_twind.h"

namespace {

// Drives the window through the message centre: a report followed by an idle call is what brings
// it up. TearDown closes the window before it takes the centre's window procedures away.
class MessageWindow : public widgets_test::AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    // The history outlives a single test, so it is emptied for the row counts to start at zero.
    QX_CORE_ERROR_HISTORY_CLEAR();
    QX_CORE_ERROR_WIND_SETUP(1);
  }
  void TearDown() override {
    _QX_CORE_ERROR_CLOSE_WINDOW();
    QX_CORE_ERROR_SET_GUI_PROCS(nullptr);
    AppWindowTest::TearDown();
  }
  // Reporting and showing are separate steps: the centre's idle routine must run before a test can
  // expect a window.
  static void Report(const char *text, s32 code) {
    Str255 t;
    STR_C2P(text, t);
    QX_CORE_ERROR(t, code, QXP("test"));
    _QX_CORE_ERROR_IDLE();
  }
  // Sends the window its idle message by hand. The tests do this after reporting and before they
  // count rows.
  static void Idle(QX_WINDOW *w) { w->hook(w, kQX_WIND_MSG_IDLE, 0, 0, nullptr, nullptr, w->hookData); }
};

TEST_F(MessageWindow, AnErrorOpensItAndEveryLineBecomesARow) {
  EXPECT_EQ(QX_MSGWIND_GET(), nullptr);
  Report("First trouble", -36);
  QX_WINDOW *w = QX_MSGWIND_GET();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ap.msgWindow, w);
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(w->view));
  EXPECT_FALSE(w->flags & kQX_WIND_FLAG_NO_REOPEN) << "it reopens where it was left";
  EXPECT_EQ(w->windowId, kTW_WINDOW_ID);
  // The repeated note adds to the counter of history entry 1 and makes no second row. One repeat
  // gives 1, so the first report is not counted.
  Report("A note", 0);
  Report("A note", 0);
  Idle(w);
  N_ROWVIEW *rv = QX_MSGWIND_GET_LIST();
  ASSERT_NE(rv, nullptr);
  EXPECT_EQ(rv->rowCount, 2u) << "a repeated line is one row";
  EXPECT_EQ(QX_CORE_ERROR_HISTORY_GET(1)->repeat, 1);
  // Eighty different texts, so none is folded into the one before: 2 + 80 = 82 rows.
  for (int i = 0; i < 80; ++i) Report(("line " + std::to_string(i)).c_str(), 0);
  Idle(w);
  EXPECT_EQ(rv->rowCount, 82u);
  EXPECT_GT(rv->firstRow, 0u) << "the list follows its newest rows";
  EXPECT_GE(rv->firstRow + rv->visibleRows, 82u);
}

TEST_F(MessageWindow, ClosingOnlyHidesAndTheContextMenuEmptiesIt) {
  Report("Trouble", -1);
  QX_WINDOW *w = QX_MSGWIND_GET();
  ASSERT_NE(w, nullptr);
  // The 1 tells the caller that the close was dealt with. The window is hidden but still exists.
  EXPECT_EQ(w->hook(w, kQX_WIND_MSG_CLOSE, 0, 0, nullptr, nullptr, w->hookData), 1);
  EXPECT_EQ(QX_MSGWIND_GET(), w);
  EXPECT_FALSE(QX_VIEW_IS_VISIBLE(w->view));
  Report("More trouble", -2);
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(w->view) || QX_MSGWIND_GET() == w) << "still the one window";
  // Element 0 stands for the whole window. The lambda only compares the pointer, so it may be
  // asked about a window already destroyed.
  const auto registered = [](QX_WINDOW *window) {
    for (const QX_CTXM_ENTRY &e : gCNTXTMENUS)
      if (e.window == window && e.element == 0 && e.menuId == 2000) return true;
    return false;
  };
  EXPECT_TRUE(registered(w)) << "the context menu serves the whole window";
  w->hook(w, kQX_WIND_MSG_CONTEXT_ITEM, 1, 0, nullptr, nullptr, w->hookData);
  EXPECT_EQ(QX_CORE_ERROR_HISTORY_COUNT(), 0u);
  EXPECT_EQ(QX_MSGWIND_GET_LIST()->rowCount, 0u);
  _QX_CORE_ERROR_CLOSE_WINDOW();
  EXPECT_EQ(QX_MSGWIND_GET(), nullptr);
  EXPECT_EQ(ap.msgWindow, nullptr);
  EXPECT_FALSE(registered(w)) << "no registration outlives its window";
}

TEST_F(MessageWindow, TheSizeRoutineSharesTheWindowBetweenListAndText) {
  Report("Trouble", -1);
  QX_WINDOW *w = QX_MSGWIND_GET();
  ASSERT_NE(w, nullptr);
  u16 width = 150, height = 100;
  // The routine corrects the proposed size in place: 150 by 100 is below the minimum, so the width
  // rises to 200 and the height to at least 150.
  ASSERT_EQ(w->sizeHook(w, &width, &height), 1);
  EXPECT_EQ(width, 200);
  EXPECT_GE(height, 150);
  // Two thirds of 450 is 300, the lowest the list may reach, and whole rows may end it a little
  // higher. The text starts at 300 + 25 + 2 = 327 regardless of that.
  width = 600, height = 450;
  w->sizeHook(w, &width, &height);
  Rect list{}, text{};
  QX_ELEMENT_GETPOS(w, 7, &list);
  QX_ELEMENT_GETPOS(w, 1, &text);
  EXPECT_EQ(list.top, 5);
  EXPECT_EQ(list.left, 3);
  EXPECT_LE(list.bottom, 300) << "two thirds of the height (the list keeps whole rows)";
  EXPECT_GT(list.bottom, 280);
  EXPECT_EQ(list.right, 580);
  EXPECT_EQ(text.top, 300 + 25 + 2);
  EXPECT_EQ(text.right, 600 - 19) << "the message window's width is not bound to a page";
}

}  // namespace
