// The event edit dialogs of the macro recorder, driven as the user drives them, and the macro
// window's compact view: the dialogs show and store the delay, repeat, auto-remove time and text
// of one event, Cancel leaves it as it was, and a double click on a row opens its event's dialog.
#include <gtest/gtest.h>

#include <string>

#include "dialog_fixture.h"
#include "bytes.h"
#include "pstr.h"
#include "qx_date.h"
#include "qx_macro.h"
#include "qx_menus.h"
#include "qx_nrowv.h"
#include "qx_view.h"
#include "wait.h"

namespace {

using namespace bytes;

// Fixes the time format at 25 frames a second, so that frame counts and shown times can be
// compared as constants, and builds the events that the tests edit. A test queues what the user
// does with Then, opens the dialog, and checks the event after the call returns.
class MacroEdit : public widgets_test::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The format is process-wide, so the one found here is put back in TearDown.
    format_ = SMPTE_GET_FORMAT();
    SMPTE_SET_FORMAT(kSMPTE_25);
  }
  void TearDown() override {
    // Runs after every test, including those that never created the recorder's state.
    _QX_MACRO_KILL();
    SMPTE_SET_FORMAT(format_);
    DialogTest::TearDown();
  }
  static QX_MACRO_EVENT Menu(u32 delayFrames, u32 repeat) {
    QX_MACRO_EVENT e = QX_MACRO_EVENT_MAKE(kQX_MACRO_EVENT_MENU);
    QXD_DURATION d{};
    QXD_MAKE_FROM_FRAMES(&d, delayFrames);
    QX_MACRO_EVENT_SET_DURATION(e, kQX_MEV_DELAY, d);
    // The repeat count lies in the event's raw bytes as a little-endian 32-bit number, so tests
    // read it back with get_u32_le.
    put_u32_le(e.bytes + kQX_MEV_REPEAT, repeat);
    QX_MACRO_EVENT_SET_STRING(e, kQX_MEV_TITLE, 64, QXP("File"));
    QX_MACRO_EVENT_SET_STRING(e, kQX_MEV_TEXT, 64, QXP("Open"));
    return e;
  }
  static QX_MACRO_EVENT Message(u32 removeFrames, const char *text) {
    QX_MACRO_EVENT e = QX_MACRO_EVENT_MAKE(kQX_MACRO_EVENT_MESSAGE);
    QXD_DURATION d{};
    QXD_MAKE_FROM_FRAMES(&d, removeFrames);
    QX_MACRO_EVENT_SET_DURATION(e, kQX_MEV_AUTO_REMOVE, d);
    Str255 t;
    pstr::set(t, text);
    // 256 bytes hold the length byte and the 255 characters a Str255 can have.
    QX_MACRO_EVENT_SET_STRING(e, kQX_MEV_MESSAGE, 256, t);
    return e;
  }
  // Turns a stored duration back into frames, the unit Menu and Message take, so a test can
  // compare plain numbers.
  static u32 Frames(const QX_MACRO_EVENT &e, u16 offset) {
    const QXD_DURATION d = QX_MACRO_EVENT_GET_DURATION(e, offset);
    return QXD_TO_FRAMES(&d);
  }
  static void SetText(QX_WINDOW *w, s16 index, const char *text) {
    Str255 t;
    pstr::set(t, text);
    QX_ELEMENT_SETVAL_BY_TYPE(w, index, kQX_VALTYPE_PSTRING, t);
  }
  static std::string WindowTitle(QX_WINDOW *w) {
    Str255 t{};
    QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_TITLE, t);
    return pstr::text(t);
  }
  // A click or cursor question at a local point of the macro window, as the window layer asks it.
  static s32 Hook(QX_MACRO *m, s16 message, Point *at) {
    // Passes the macro itself as the hook's data and returns the hook's answer, which for a cursor
    // question is the cursor to show.
    return _QX_MACRO_WINDOW_HOOK(m->window, message, 0, 0, nullptr, at, m);
  }
  s16 format_ = kSMPTE_25;
};

TEST_F(MacroEdit, TheMenuDialogShowsTheEventAndOkStoresDelayAndRepeatButNotTheNames) {
  QX_MACRO_EVENT e = Menu(50, 3);
  std::string title, delay, repeat, menu, item;
  // Queued before the dialog opens, because _QX_MACRO_EDIT_EVENT returns only after the dialog has
  // ended. The texts are copied out here, while the window still exists, and checked afterwards.
  Then(2033, [&](QX_WINDOW *w) {
    title = WindowTitle(w);
    delay = FieldText(w, 4);
    repeat = FieldText(w, 5);
    menu = FieldText(w, 7);
    item = FieldText(w, 8);
    SMPTE_TIME tc{0, 0, 4, 10};  // 4 s 10 frames
    QX_ELEMENT_SETVAL_BY_TYPE(w, 4, kQX_VALTYPE_TIMECODE, &tc);
    SetText(w, 5, "7");
    // Changed on purpose, so that the check on the title below proves OK ignores this field.
    SetText(w, 7, "Edit");
    ClickItem(w, 1);
  });
  EXPECT_EQ(_QX_MACRO_EDIT_EVENT(&e), 1);
  EXPECT_EQ(title, "Edit: MENU EVENT (selection)");
  EXPECT_EQ(delay, "00:00:02:00");
  EXPECT_EQ(repeat, "3");
  EXPECT_EQ(menu, "File");
  EXPECT_EQ(item, "Open");
  // 4 s at 25 frames a second and 10 frames more: 4 * 25 + 10 = 110.
  EXPECT_EQ(Frames(e, kQX_MEV_DELAY), 110u);
  EXPECT_EQ(get_u32_le(e.bytes + kQX_MEV_REPEAT), 7u);
  EXPECT_EQ(pstr::text(e.bytes + kQX_MEV_TITLE), "File") << "the names are shown, not stored";
}

TEST_F(MacroEdit, CancelLeavesEveryKindAsItWas) {
  struct Row {
    const char *what;
    s16 dialog;
    QX_MACRO_EVENT event;
    // 0 means the dialog has no field to change, so the step only clicks Cancel.
    s16 field;  // changed before Cancel
  } rows[] = {
      {.what = "menu", .dialog = 2033, .event = Menu(50, 3), .field = 5},
      {.what = "message", .dialog = 2035, .event = Message(250, "Hello"), .field = 6},
      {.what = "window", .dialog = 2034, .event = QX_MACRO_EVENT_MAKE(kQX_MACRO_EVENT_WINDOW), .field = 0},
  };
  for (Row &r : rows) {
    SCOPED_TRACE(r.what);
    const QX_MACRO_EVENT before = r.event;
    Then(r.dialog, [&](QX_WINDOW *w) {
      if (r.field) SetText(w, r.field, "9");
      ClickItem(w, 2);
    });
    EXPECT_EQ(_QX_MACRO_EDIT_EVENT(&r.event), 0);
    // Built with an explicit size, so the comparison covers all bytes of the event, zeros
    // included, and not just the fields a dialog shows.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.event.bytes), sizeof r.event.bytes),
              std::string(reinterpret_cast<const char *>(before.bytes), sizeof before.bytes));
  }
  QX_MACRO_EVENT window = QX_MACRO_EVENT_MAKE(kQX_MACRO_EVENT_WINDOW);
  Then(2034, [&](QX_WINDOW *w) { ClickItem(w, 1); });
  EXPECT_EQ(_QX_MACRO_EDIT_EVENT(&window), 1) << "OK on the window dialog confirms and changes nothing";
}

TEST_F(MacroEdit, TheMessageDialogKeepsAutoRemoveInWholeSecondsOfTheFormat) {
  QX_MACRO_EVENT e = Message(260, "Hello");  // 10.4 s at 25 fps: shown as 10
  std::string title, shown, text;
  Then(2035, [&](QX_WINDOW *w) {
    title = WindowTitle(w);
    shown = FieldText(w, 5);
    text = FieldText(w, 6);
    // The field shows "10 sec." but takes a bare number.
    SetText(w, 5, "5");
    SetText(w, 6, "Goodbye");
    ClickItem(w, 1);
  });
  EXPECT_EQ(_QX_MACRO_EDIT_EVENT(&e), 1);
  EXPECT_EQ(title, "Edit: MESSAGE EVENT");
  EXPECT_EQ(shown, "10 sec.");
  EXPECT_EQ(text, "Hello");
  // The remainder of the old value, 10 frames past 10 s, does not survive: the new time is exactly
  // 5 * 25 frames.
  EXPECT_EQ(Frames(e, kQX_MEV_AUTO_REMOVE), 125u) << "5 s at 25 frames a second";
  EXPECT_EQ(pstr::text(e.bytes + kQX_MEV_MESSAGE), "Goodbye");
}

TEST_F(MacroEdit, ADoubleClickOnARowEditsItsEventAndMarksTheMacroModified) {
  ASSERT_TRUE(_QX_MACRO_STATE_NEW());
  QX_MACRO *m = QX_MACRO_NEW(1);
  ASSERT_NE(m, nullptr);
  const QX_MACRO_EVENT e = Menu(0, 1);
  ASSERT_TRUE(QX_MACRO_EVENT_ADD(m, &e));
  // Cleared after the event is added, so that the wait below can be met only by a change made
  // through the dialog.
  m->modified = 0;
  N_RV_SELECT_NONE(&m->list, 0);
  N_RV_SET_SELECTED(&m->list, 0, 1, 0);
  bool opened = false;
  Then(2033, [&](QX_WINDOW *w) {
    opened = true;
    SetText(w, 5, "4");
    ClickItem(w, 1);
  });
  const Rect cell = N_RV_GETITEMRECT(&m->list, 0, 0, 0, 0);
  // A Point has the vertical part first: the middle of the row, 20 in from the cell's left edge.
  const Point at = Screen(m->window, s16((cell.top + cell.bottom) / 2), s16(cell.left + 20));
  WM_INJECT_CLICK(at);
  // Two clicks on the same point with no event cycle between them count as a double click.
  WM_INJECT_CLICK(at);
  // Nothing happens until events are handled, so each round of the wait runs one event cycle. It
  // ends when the dialog has opened, its queued step is used up and the macro is marked modified.
  ASSERT_TRUE(WAIT_FOR(opened && steps_.empty() && m->modified, [] { _Mac_EventCycle(true); }));
  // Read from the macro's own event, since the local e is const and was only the source for adding
  // it.
  EXPECT_EQ(get_u32_le(m->events[0].bytes + kQX_MEV_REPEAT), 4u);
  m->modified = 0;  // no question to save it when the recorder goes
}

TEST_F(MacroEdit, TheCompactViewHidesTheFieldsAndFreesTheWidth) {
  ASSERT_TRUE(_QX_MACRO_STATE_NEW());
  QX_MACRO *m = QX_MACRO_NEW(1);
  ASSERT_NE(m, nullptr);
  QX_WINDOW *w = m->window;
  Rect list{};
  QX_ELEMENT_GETPOS(w, 7, &list);
  // The hook corrects the proposed size in place: 300 becomes 547 here, and the height is set from
  // the list.
  u16 width = 300, height = 100;
  ASSERT_TRUE(_QX_MACRO_WINDOW_CLEANUP_HOOK(w, &width, &height));
  EXPECT_EQ(width, 547) << "outside the compact view the width is fixed";
  Rect sized{};
  QX_ELEMENT_GETPOS(w, 7, &sized);
  EXPECT_EQ(height, sized.bottom + 20) << "the height follows the list's whole rows";
  EXPECT_EQ(sized.right, 547 - 21);

  // 95 down and 200 across, on the band that switches to the compact view.
  Point band{95, 200};
  EXPECT_EQ(Hook(m, kQX_WIND_MSG_CURSOR, &band), kQX_MACRO_CURSOR_COMPACT);
  Hook(m, kQX_WIND_MSG_CLICK, &band);
  EXPECT_EQ(m->compact, 1);
  for (s16 i = 1; i <= 6; ++i) EXPECT_FALSE(Visible(w, i)) << i;
  Rect moved{};
  QX_ELEMENT_GETPOS(w, 7, &moved);
  // Hiding elements 1 to 6 frees 95 at the top, and the list moves up by just that much.
  EXPECT_EQ(moved.top, list.top - 95);
  width = 100;
  height = 100;
  ASSERT_TRUE(_QX_MACRO_WINDOW_CLEANUP_HOOK(w, &width, &height));
  EXPECT_EQ(width, 150) << "in compact view down to 150";
  // A width above the minimum of 150 is kept as it is, unlike the 100 before it.
  width = 320;
  ASSERT_TRUE(_QX_MACRO_WINDOW_CLEANUP_HOOK(w, &width, &height));
  EXPECT_EQ(width, 320);

  // The band went up by 95 with the list, so what was at 95 is now at 0 and a point 3 down hits
  // it.
  Point top{3, 200};
  EXPECT_EQ(Hook(m, kQX_WIND_MSG_CURSOR, &band), 0) << "the band moved with the list";
  EXPECT_EQ(Hook(m, kQX_WIND_MSG_CURSOR, &top), kQX_MACRO_CURSOR_EXPAND);
  Hook(m, kQX_WIND_MSG_CLICK, &top);
  EXPECT_EQ(m->compact, 0);
  for (s16 i = 1; i <= 6; ++i) EXPECT_TRUE(Visible(w, i)) << i;
  QX_ELEMENT_GETPOS(w, 7, &moved);
  // Expanding must undo the move exactly, or the list would drift with each switch.
  EXPECT_EQ(moved.top, list.top);
}

TEST_F(MacroEdit, TheToolbarsFieldsChooseFromTheOpenMacros) {
  ASSERT_TRUE(_QX_MACRO_STATE_NEW());
  QX_MACRO *a = QX_MACRO_NEW(1), *b = QX_MACRO_NEW(1);
  ASSERT_TRUE(a && b);
  QX_WINDOW *toolbar = QX_MACRO_GET_TOOLBAR_WIND();
  ASSERT_NE(toolbar, nullptr);
  // Both fields carry a menu of the same make, so one set of checks serves for the two.
  for (s16 field : {11, 17}) {
    SCOPED_TRACE(field);
    QX_ELEMENT *e = Element(toolbar, u16(field));
    ASSERT_TRUE(e && e->menu);
    auto *menu = static_cast<QX_MENU *>(e->menu);
    std::vector<std::string> items;
    // Menu items count from 1, so the loop includes the count itself.
    for (u16 k = 1; k <= QX_MENU_COUNT_ITEMS(menu); ++k) {
      Str255 t;
      QX_MENU_GET_ITEM_TEXT(menu, s16(k), t);
      items.push_back(pstr::text(t));
    }
    // The open macros come in the order they were made, then a separator and the entry that
    // selects none.
    EXPECT_EQ(items, (std::vector<std::string>{pstr::text(a->name), pstr::text(b->name), "-", "< Select None >"}));
    // With items counted from 1, the number of items is also the index of the last one.
    EXPECT_EQ(QX_MENU_GET_ITEM_STYLE(menu, s16(items.size())), 2) << "the last in italics";
  }
}

}  // namespace
