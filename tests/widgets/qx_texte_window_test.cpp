// Text areas in a window, reached through the window layer's widget table: keys pass the
// windows' key filters (which hear the area's element) before the focused area takes them,
// a key handed back goes on, and edit commands reach the focused area before any window.
#include "qx_texte.h"

#include <gtest/gtest.h>

#include <string>

#include "../gui/window_fixture.h"

namespace {

using gui_test::HookLog;
using gui_test::Item;

constexpr Rect kBounds{10, 10, 40, 150};

// Refuses the key but answers 0 to the change event, in line with the key procedure's rule that 1
// hands a key back.
s32 HandBack(QX_TEXTED *, s16 event, u16 *, void *) { return event == kQX_TEXTED_EVENT_KEY ? 1 : 0; }

// The areas are not called directly here: SetUp installs their procedures in the window layer's
// table, and without that step keys and edit commands would not find them. The window's one item
// carries the focus list flag, as an area needs it to take the focus.
class WindowAreas : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    QX_WIND_WIDGET_PROCS procs{};
    QX_TEXTED_FILL_WIDGET_PROCS(&procs);
    QX_WIND_SET_WIDGET_PROCS(&procs);
    window_ = MakeWindow(kQX_VIEW_KIND_DIALOG, &log_,
                         {Item{kQX_ELEM_KIND_USER_ITEM, 1, kBounds, "", kQX_ELEM_FLAG_IN_FOCUS_LIST}});
    ASSERT_NE(window_, nullptr);
    QX_WIND_SHOW(window_);
  }
  void TearDown() override {
    while (gTEXTEDS) QX_TEXTED_KILL(gTEXTEDS);
    WindowTest::TearDown();
  }
  QX_TEXTED *Area(QX_TEXTED_KEYPROC proc = nullptr) {
    QX_TEXTED *a = QX_TEXTED_NEW(window_->view, Element(window_, 1), kBounds, QXP("Geneva"), 0, 12, 1, proc, nullptr);
    EXPECT_NE(a, nullptr);
    QX_TEXTED_FOCUS(a);
    EXPECT_TRUE(QX_TEXTED_IS_FOCUSED(a));
    return a;
  }
  // Reads the engine's own text, so no application hook can change what is compared.
  static std::string Text(QX_TEXTED *a) {
    return std::string(reinterpret_cast<const char *>(TEGetText(a->te)), size_t(a->te->teLength));
  }
  HookLog log_;
  QX_WINDOW *window_ = nullptr;
};

TEST_F(WindowAreas, AKeyPassesTheWindowsFiltersAndIsTypedIntoTheFocusedArea) {
  QX_TEXTED *a = Area();
  // Drops what the window heard while it was made and shown, so the count of one filter message
  // belongs to this key.
  log_.clear();
  s16 key = 'q';
  EXPECT_EQ(QX_WIND_DISPATCH_KEY_FILTER_MSG(&key), 1);
  EXPECT_EQ(Text(a), "q");
  ASSERT_EQ(log_.count(kQX_WIND_MSG_KEY_FILTER), 1u);
  for (const gui_test::Heard &h : log_.heard)
    if (h.message == kQX_WIND_MSG_KEY_FILTER) {
      EXPECT_EQ(h.index, 1) << "the filter hears the area's element";
      EXPECT_EQ(h.element, a->element);
    }
  QX_WINDOW *w = nullptr;
  EXPECT_EQ(QX_TEXTED_GET_THE_ONE(&w), a);
  EXPECT_EQ(w, window_);
}

// Result 0 means that nobody used the key. It must come out unchanged, since the caller goes on
// with it and it is recorded in ap.lastKey.
TEST_F(WindowAreas, AKeyHandedBackGoesOnAsItStands) {
  QX_TEXTED *a = Area(HandBack);
  s16 key = 'q';
  EXPECT_EQ(QX_WIND_DISPATCH_KEY_FILTER_MSG(&key), 0);
  EXPECT_EQ(key, 'q');
  EXPECT_EQ(Text(a), "");
  EXPECT_EQ(ap.lastKey, 'q');
}

TEST_F(WindowAreas, EditCommandsReachTheFocusedAreaBeforeAnyWindow) {
  QX_TEXTED *a = Area();
  QX_TEXTED_SET_TEXT(a, "abc", 3);
  log_.clear();
  EXPECT_EQ(QX_WIND_HANDLE_EDIT_MENU(kQX_WIND_MSG_SELECT_ALL), 1);
  u32 start = 9, end = 9;
  EXPECT_TRUE(QX_TEXTED_GET_SELECTION(a, &start, &end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 3u);
  EXPECT_EQ(log_.count(kQX_WIND_MSG_SELECT_ALL), 0u);
  // The cut takes the whole selected text and leaves "abc" in the scrap. The paste further down
  // therefore has something to insert, and the text staying empty proves that the unfocused area
  // was passed over.
  EXPECT_EQ(QX_WIND_HANDLE_EDIT_MENU(kQX_WIND_MSG_CUT), 1);
  EXPECT_EQ(Text(a), "");
  QX_TEXTED_DEFOCUS(a);
  QX_WIND_HANDLE_EDIT_MENU(kQX_WIND_MSG_PASTE);
  EXPECT_EQ(Text(a), "") << "an area without the focus gets no command";
}

}  // namespace
