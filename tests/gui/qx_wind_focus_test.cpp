// Focus and tab order, the key filters and key delivery, the edit commands, and the idle pass
// over all windows.
#include <gtest/gtest.h>

#include "clock.h"
#include "qx_timer.h"
#include "window_fixture.h"

namespace {

using gui_test::HookLog;
using gui_test::Item;

constexpr u16 kTab = '\t';

// Base fixture for the focus, key, edit and idle tests. Its helpers work on global state, the one
// focus window and the global modifiers, so a test sees whatever the calls before it left there.
class Focus : public gui_test::WindowTest {
 protected:
  // A document window of four user items, all in the focus order.
  QX_WINDOW *FourEntries(HookLog *log) {
    QX_WINDOW *w = MakeWindow(0, log,
                              {{kQX_ELEM_KIND_USER_ITEM, 1, Rect{0, 0, 10, 10}},
                               {kQX_ELEM_KIND_USER_ITEM, 2, Rect{0, 10, 10, 20}},
                               {kQX_ELEM_KIND_USER_ITEM, 3, Rect{0, 20, 10, 30}},
                               {kQX_ELEM_KIND_USER_ITEM, 4, Rect{0, 30, 10, 40}}});
    // The order of these calls is the tab order: element i lands at zero-based position i - 1,
    // which is why focusing element 4 is later expected to give position 3.
    for (s16 i = 1; i <= 4; ++i) QX_WIND_ADD_FOCUS(w, i);
    return w;
  }
  static s16 FocusIndex() {
    // Starts at -1, a value no expectation here uses, so an output that was never written cannot
    // pass for index 0, the report for no element of the order.
    s16 index = -1;
    QX_WIND_GETFOCUS(&index);
    return index;
  }
  void Tab(bool shift) {
    // Shift travels in the global modifiers and not with the key, so it has to be set before the
    // key is delivered and taken back afterwards, or the next plain key would count as shifted.
    modifiers = shift ? kQX_MOD_SHIFT : 0;
    _QX_WIND_KEY_ALL(kTab);
    modifiers = 0;
  }
};

TEST_F(Focus, TabSkipsDisabledAndHiddenEntriesAndWrapsBothWays) {
  HookLog log;
  QX_WINDOW *w = FourEntries(&log);
  // Elements 2 and 3 drop out for different reasons, one by its state and one by its visible flag.
  // That leaves 1 and 4 eligible, though all four stay in the order.
  QX_ELEMENT_SETSTATE(w, 2, 0);
  Element(w, 3)->flags &= ~kQX_ELEM_FLAG_VISIBLE;
  QX_WIND_SHOW(w);
  ASSERT_EQ(QX_WIND_GETFOCUS(nullptr), w) << "showing gives the first entry the focus";
  ASSERT_EQ(FocusIndex(), 1);
  const struct {
    bool shift;
    // Starting from 1, Tab passes over 2 and 3 to reach 4, and the next Tab wraps to 1. Shift-Tab
    // from 1 wraps backwards to 4, then goes down to 1. Each row starts where the one before it
    // ended, so the rows cannot be reordered freely.
    s16 after;
  } steps[] = {{false, 4}, {false, 1}, {true, 4}, {true, 1}, {true, 4}, {false, 1}};
  for (const auto &step : steps) {
    log.clear();
    Tab(step.shift);
    EXPECT_EQ(FocusIndex(), step.after) << (step.shift ? "shift-Tab" : "Tab");
    EXPECT_TRUE(Element(w, u16(step.after))->flags & kQX_ELEM_FLAG_FOCUSED);
    // A fatal check, because back() on an empty vector is undefined.
    ASSERT_FALSE(log.heard.empty());
    EXPECT_EQ(log.heard.back().message, kQX_WIND_MSG_KEY) << "the window hears the Tab after the move";
    EXPECT_EQ(log.heard.back().p2, kTab);
  }
}

TEST_F(Focus, ASingleEntryLosesTheFocusOnTabButNotOnShiftTab) {
  const struct {
    bool focusedBefore, shift;
    // With one entry, Tab from element 1 runs off the end and leaves index 0, and Tab from there
    // enters at 1 again. Shift-Tab ends on 1 from either start.
    s16 after;
  } rows[] = {{true, false, 0}, {false, false, 1}, {true, true, 1}, {false, true, 1}};
  for (const auto &row : rows) {
    HookLog log;
    QX_WINDOW *w = MakeWindow(0, &log, {{kQX_ELEM_KIND_USER_ITEM, 1, Rect{0, 0, 10, 10}}});
    QX_WIND_ADD_FOCUS(w, 1);
    QX_WIND_SHOW(w);
    // Showing the window has already focused entry 1, so the unfocused rows must set index 0
    // explicitly. The window itself stays the focus window with no element focused.
    QX_WIND_SETFOCUS(w, row.focusedBefore ? 1 : 0);
    Tab(row.shift);
    EXPECT_EQ(FocusIndex(), row.after) << row.focusedBefore << row.shift;
    EXPECT_EQ(QX_WIND_GETFOCUS(nullptr), w);
    // Every row has its own log, which goes out of scope at the end of the pass, so the window
    // that reports to it has to be gone first.
    QX_WIND_KILL(w);
  }
}

TEST_F(Focus, TheOrderHoldsAnElementOnceAndKeepsThePositionInside) {
  HookLog log;
  QX_WINDOW *w = FourEntries(&log);
  // Element 2 is already listed, so adding it again changes nothing; together with the unknown
  // index 9 the count stays at 4.
  QX_WIND_ADD_FOCUS(w, 2);
  QX_WIND_ADD_FOCUS(w, 9);  // no such element
  EXPECT_EQ(w->focusCount, 4);
  QX_WIND_SETFOCUS(w, 4);
  EXPECT_EQ(w->focusPosition, 3);
  // Position 3 is the last of four. With that entry gone the valid positions are 0 to 2, so the
  // position is pulled back to 2 instead of pointing past the list.
  QX_WIND_REMOVE_FOCUS(w, 4);
  EXPECT_EQ(w->focusCount, 3);
  EXPECT_EQ(w->focusPosition, 2);
  EXPECT_FALSE(Element(w, 4)->flags & kQX_ELEM_FLAG_IN_FOCUS_LIST);
  // Removing the first entry leaves 2 and 3, and the rest must close up so that slot 0 holds
  // element 2.
  QX_WIND_REMOVE_FOCUS(w, 1);
  EXPECT_EQ(static_cast<QX_WIND_FOCUS_ENTRY *>(w->focusList)[0].index, 2);
  EXPECT_EQ(QX_WIND_NEXT_FOCUS(w), 2) << "past the end: the first eligible entry";
}

TEST_F(Focus, AnElementOutsideTheOrderIsFocusedButReportedAsIndexZero) {
  HookLog log;
  QX_WINDOW *w = FourEntries(&log);
  QX_WINDOW *other = MakeWindow(0, &log, {{kQX_ELEM_KIND_USER_ITEM, 1, Rect{0, 0, 10, 10}}});
  // Added to the window but not to its focus order, which is what separates element 5 from the
  // four others.
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, 5, nullptr, 0, nullptr, nullptr);
  QX_WIND_SETFOCUS(w, 2);
  QX_WIND_SETFOCUS(w, 5);
  EXPECT_EQ(QX_WIND_GETFOCUS(nullptr), w);
  // Index 0 does not mean that nothing is focused here: lastFocus below still names element 5.
  EXPECT_EQ(FocusIndex(), 0);
  EXPECT_EQ(w->lastFocus, 5);
  EXPECT_FALSE(Element(w, 2)->flags & kQX_ELEM_FLAG_FOCUSED) << "every other element lost the focus";

  // Makes sure w holds the focus at the moment it is killed; otherwise the null expected below
  // would not show that killing it cleared the focus.
  QX_WIND_SETFOCUS(w, 3);
  QX_WIND_KILL(w);
  EXPECT_EQ(QX_WIND_GETFOCUS(nullptr), nullptr) << "a destroyed focus window is forgotten";
  QX_WIND_SETFOCUS(other, 1);
  EXPECT_EQ(QX_WIND_GETFOCUS(nullptr), other);
}

// Three active windows (two palettes and a document) in list order.
class Keys : public Focus {
 protected:
  // Creates and shows the windows first and clears the logs last, so that the counts in the tests
  // cover only the keys they send. None of the windows has an element, so keys go to the windows
  // themselves unless a test adds one.
  void SetUp() override {
    Focus::SetUp();
    for (int i = 0; i < 3; ++i) {
      win[i] = MakeWindow(i < 2 ? u32(kQX_VIEW_KIND_PALETTE) : 0u, &log[i]);
      QX_WIND_SHOW(win[i]);
    }
    for (auto &l : log) l.clear();
    editorAsked = 0;
  }
  void InstallEditor(bool consumes) {
    QX_WIND_WIDGET_PROCS p{};
    editorConsumes = consumes;
    // The procs are plain function pointers, so the lambda cannot capture anything. It passes its
    // findings through the static members, which is also why they cannot be ordinary fields.
    p.textAreaKey = [](u16 *key) -> u8 {
      editorKey = *key;
      ++editorAsked;
      return editorConsumes;
    };
    QX_WIND_SET_WIDGET_PROCS(&p);
  }
  QX_WINDOW *win[3]{};
  HookLog log[3];
  static inline int editorAsked = 0;
  static inline bool editorConsumes = false;
  static inline u16 editorKey = 0;
};

TEST_F(Keys, KeyFiltersWalkTheActiveWindowsUntilOneStopsOrEats) {
  const struct {
    // What window 0 answers to the filter: 0 lets the walk go on, 1 stops it but still leaves the
    // key to the editor, 2 eats the key before the editor is asked. For {1, false} windows 1 and 2
    // hear nothing, the editor is asked once and declines, and the result is 0.
    s32 firstAnswer;
    bool editorConsumes;
    size_t laterAsked;
    int editorAsked;
    // Tells who took the key: 0 for nobody, 1 for the text editor, 2 for a window.
    s16 result;
  } rows[] = {
      {0, false, 1, 1, 0},  // everyone is asked, nobody takes it
      {0, true, 1, 1, 1},   // the text editor takes it
      {1, false, 0, 1, 0},  // the walk stops; the editor is still asked
      {1, true, 0, 1, 1},
      {2, true, 0, 0, 2},   // eaten by the window
  };
  for (const auto &row : rows) {
    for (auto &l : log) l.clear();
    editorAsked = 0;
    InstallEditor(row.editorConsumes);
    log[0].answers[kQX_WIND_MSG_KEY_FILTER] = row.firstAnswer;
    s16 key = 'a';
    EXPECT_EQ(QX_WIND_DISPATCH_KEY_FILTER_MSG(&key), row.result) << row.firstAnswer << row.editorConsumes;
    EXPECT_EQ(log[0].count(kQX_WIND_MSG_KEY_FILTER), 1u);
    EXPECT_EQ(log[1].count(kQX_WIND_MSG_KEY_FILTER), row.laterAsked);
    EXPECT_EQ(log[2].count(kQX_WIND_MSG_KEY_FILTER), row.laterAsked);
    EXPECT_EQ(editorAsked, row.editorAsked);
  }
}

TEST_F(Keys, AFilterMayChangeTheKeyForTheRest) {
  InstallEditor(false);
  // The filter gets the key by pointer and writes through it. Returning 0 keeps the walk going, so
  // window 1, ap.lastKey and the editor all have to show the new key, as does the caller's own
  // variable.
  log[0].on = [](QX_WINDOW *, s16 m, s16, s16, QX_ELEMENT *, void *ptr) {
    if (m == kQX_WIND_MSG_KEY_FILTER) *static_cast<s16 *>(ptr) = 'b';
    return s32(0);
  };
  s16 key = 'a';
  EXPECT_EQ(QX_WIND_DISPATCH_KEY_FILTER_MSG(&key), 0);
  EXPECT_EQ(key, 'b');
  EXPECT_EQ(log[1].heard.at(0).p2, 'b');
  EXPECT_EQ(ap.lastKey, 'b');
  EXPECT_EQ(editorKey, 'b');
}

TEST_F(Keys, HiddenWindowsGetNoFilterAndNoKey) {
  // The hidden window is the middle one, so the key that window 2 still gets shows that the walk
  // passes over it and does not stop there.
  QX_WIND_HIDE(win[1]);
  s16 key = 'a';
  QX_WIND_DISPATCH_KEY_FILTER_MSG(&key);
  _QX_WIND_KEY_ALL('a');
  EXPECT_EQ(log[1].count(kQX_WIND_MSG_KEY_FILTER), 0u);
  EXPECT_EQ(log[1].count(kQX_WIND_MSG_KEY), 0u);
  EXPECT_EQ(log[0].count(kQX_WIND_MSG_KEY), 1u);
  EXPECT_EQ(log[2].count(kQX_WIND_MSG_KEY), 1u);
}

TEST_F(Keys, TheFocusedElementGetsTheKeyBeforeItsWindow) {
  QX_ELEMENT *e = QX_ELEMENT_ADD(win[2], kQX_ELEM_KIND_USER_ITEM, 1, nullptr, 0, nullptr, nullptr);
  QX_WIND_ADD_FOCUS(win[2], 1);
  QX_WIND_SETFOCUS(win[2], 1);
  // Takes 'x' and nothing else, so the 'y' sent later shows that a refused key falls through to
  // the element's window.
  e->hook = [](QX_ELEMENT *, s16 m, u16 value, void *, void *) { return s32(m == kQX_ELEM_MSG_KEY && value == 'x'); };
  for (auto &l : log) l.clear();
  _QX_WIND_KEY_ALL('x');
  EXPECT_EQ(log[2].count(kQX_WIND_MSG_KEY), 0u) << "consumed by the element";
  EXPECT_EQ(log[0].count(kQX_WIND_MSG_KEY), 1u) << "every other active window still sees it";
  _QX_WIND_KEY_ALL('y');
  EXPECT_EQ(log[2].count(kQX_WIND_MSG_KEY), 1u);
  EXPECT_EQ(log[2].heard.back().p2, 'y');
}

// ---- edit commands ----

class Edit : public Focus {
 protected:
  // Static because the procs installed in SetUp are captureless lambdas. Statics outlive a test,
  // so SetUp resets them each time.
  static inline int textCommands = 0, selectedAll = 0;
  static inline bool textTakes = false;
  void SetUp() override {
    Focus::SetUp();
    textCommands = selectedAll = 0;
    textTakes = false;
    QX_WIND_WIDGET_PROCS p{};
    p.textAreaCommand = [](s16) -> u8 {
      ++textCommands;
      return textTakes;
    };
    // The address of selectedAll serves only as a tag for a multi-selection list. It is compared
    // and never dereferenced, so any other widget address counts as single selection.
    p.rowViewIsMultiSelect = [](N_ROWVIEW *rv) -> u8 { return rv == reinterpret_cast<N_ROWVIEW *>(&selectedAll); };
    p.rowViewSelectAll = [](N_ROWVIEW *, u8 on) { selectedAll += on; };
    QX_WIND_SET_WIDGET_PROCS(&p);
  }
};

TEST_F(Edit, TheTextEditorHasTheFirstWord) {
  HookLog log;
  QX_WINDOW *w = FourEntries(&log);
  QX_WIND_SHOW(w);
  textTakes = true;
  log.clear();
  EXPECT_EQ(QX_WIND_HANDLE_EDIT_MENU(kQX_WIND_MSG_COPY), 1);
  EXPECT_EQ(textCommands, 1);
  EXPECT_TRUE(log.heard.empty());
}

TEST_F(Edit, TheFocusWindowGetsTheCommandWithItsElement) {
  HookLog log;
  QX_WINDOW *w = FourEntries(&log);
  QX_WIND_SHOW(w);
  QX_WIND_SETFOCUS(w, 3);
  // Index 0 takes the focus off element 3 but leaves w as the focus window, so the command has to
  // bring 3 back from the window's last focus.
  QX_WIND_SETFOCUS(w, 0);
  log.clear();
  EXPECT_EQ(QX_WIND_HANDLE_EDIT_MENU(kQX_WIND_MSG_PASTE), 1);
  EXPECT_EQ(FocusIndex(), 3) << "the last focus comes back";
  ASSERT_EQ(log.count(kQX_WIND_MSG_PASTE), 1u);
  const auto &h = log.heard.back();
  EXPECT_EQ(h.message, kQX_WIND_MSG_PASTE);
  EXPECT_EQ(h.index, 3);
  EXPECT_EQ(h.element, Element(w, 3));
}

TEST_F(Edit, SelectAllOnAMultiSelectionListSelectsItsRows) {
  HookLog log;
  const struct {
    void *widget;
    int selected;
    size_t messages;
  } rows[] = {{&selectedAll, 1, 0}, {&textTakes, 0, 1}};
  // The first widget carries the tag the procs recognise, so its rows are selected and the window
  // hears nothing. The second does not, and the command goes to the window as a message.
  for (const auto &row : rows) {
    selectedAll = 0;
    QX_WINDOW *w = MakeWindow(0, &log, {{kQX_ELEM_KIND_ROW_VIEW, 1, Rect{0, 0, 50, 50}}});
    Element(w, 1)->widget = row.widget;
    QX_WIND_ADD_FOCUS(w, 1);
    QX_WIND_SHOW(w);
    log.clear();
    QX_WIND_HANDLE_EDIT_MENU(kQX_WIND_MSG_SELECT_ALL);
    EXPECT_EQ(selectedAll, row.selected);
    EXPECT_EQ(log.count(kQX_WIND_MSG_SELECT_ALL), row.messages);
    QX_WIND_KILL(w);
  }
}

TEST_F(Edit, WithoutFocusTheTopDialogElseTheTopWindowGetsIt) {
  HookLog doc, dlg;
  QX_WINDOW *d = MakeWindow(0, &doc);
  QX_WIND_SHOW(d);
  // Takes the focus away from every window, since a focus window would get the command ahead of
  // the top one. It is repeated after the dialog is shown for the same reason.
  QX_WIND_SETFOCUS(nullptr, 0);
  QX_WIND_HANDLE_EDIT_MENU(kQX_WIND_MSG_UNDO);
  EXPECT_EQ(doc.count(kQX_WIND_MSG_UNDO), 1u);
  QX_WINDOW *g = MakeWindow(kQX_VIEW_KIND_DIALOG, &dlg);
  QX_WIND_SHOW(g);
  QX_WIND_SETFOCUS(nullptr, 0);
  QX_WIND_HANDLE_EDIT_MENU(kQX_WIND_MSG_REDO);
  EXPECT_EQ(dlg.count(kQX_WIND_MSG_REDO), 1u);
  EXPECT_EQ(doc.count(kQX_WIND_MSG_REDO), 0u);
  EXPECT_EQ(dlg.heard.back().element, nullptr);
}

// ---- idle ----

struct AppHeard {
  s32 message;
  void *window;
};
// At namespace scope because the application hook is a plain function. It outlives each test, so
// the Idle fixture empties it.
std::vector<AppHeard> gApp;

s32 AppHook(s32 msg, s32, void *a2, s32, s32, void *) {
  // A range test: it also lets the top-window message through, whose value lies between the other
  // two. Other application messages are dropped, so the tests can compare exact sizes.
  if (msg >= kQX_APP_MSG_TOP_DIALOG_CHANGED && msg <= kQX_APP_MSG_TOP_PALETTE_CHANGED) gApp.push_back(AppHeard{msg, a2});
  return 0;
}

class Idle : public Focus {
 protected:
  void SetUp() override {
    Focus::SetUp();
    gApp.clear();
    ap.hook = AppHook;
  }
};

TEST_F(Idle, TopWindowChangesAreReportedOncePerChange) {
  HookLog l1, l2, l3, ld;
  QX_WINDOW *p1 = MakeWindow(kQX_VIEW_KIND_PALETTE, &l1), *p2 = MakeWindow(kQX_VIEW_KIND_PALETTE, &l2);
  QX_WINDOW *doc = MakeWindow(0, &l3), *dlg = MakeWindow(kQX_VIEW_KIND_DIALOG, &ld);
  // A pass before anything is shown must report nothing, since no top window has changed from
  // none.
  _QX_WIND_IDLE_ALL();
  EXPECT_TRUE(gApp.empty()) << "nothing shown, nothing changed";

  QX_WIND_SHOW(p1);
  QX_WIND_SHOW(doc);
  _QX_WIND_IDLE_ALL();
  ASSERT_EQ(gApp.size(), 2u);
  EXPECT_EQ(gApp[0].message, kQX_APP_MSG_TOP_PALETTE_CHANGED);
  EXPECT_EQ(gApp[0].window, p1);
  EXPECT_EQ(gApp[1].message, kQX_APP_MSG_TOP_WINDOW_CHANGED);
  EXPECT_EQ(gApp[1].window, doc);
  EXPECT_EQ(l1.count(kQX_WIND_MSG_BECAME_FRONT), 1u);
  EXPECT_EQ(l3.count(kQX_WIND_MSG_BECAME_FRONT), 1u);

  gApp.clear();
  // The second palette goes above the first and the dialog is new, while the document is still the
  // top window of its kind. That makes two reports, with the dialog's ahead of the palette's.
  QX_WIND_SHOW(p2);
  QX_WIND_SHOW(dlg);
  _QX_WIND_IDLE_ALL();
  _QX_WIND_IDLE_ALL();
  ASSERT_EQ(gApp.size(), 2u) << "a second pass reports nothing new";
  EXPECT_EQ(gApp[0].message, kQX_APP_MSG_TOP_DIALOG_CHANGED);
  EXPECT_EQ(gApp[0].window, dlg);
  EXPECT_EQ(gApp[1].message, kQX_APP_MSG_TOP_PALETTE_CHANGED);
  EXPECT_EQ(l1.count(kQX_WIND_MSG_LEFT_FRONT), 1u);
  EXPECT_EQ(l2.count(kQX_WIND_MSG_BECAME_FRONT), 1u);
  EXPECT_EQ(ld.count(kQX_WIND_MSG_BECAME_FRONT), 0u) << "dialogs get no front messages";

  gApp.clear();
  // The dialog was the only one, so its kind changes to none and is reported with a null window.
  // The palette and the document keep their places and add no report.
  QX_WIND_KILL(dlg);
  _QX_WIND_IDLE_ALL();
  ASSERT_EQ(gApp.size(), 1u);
  EXPECT_EQ(gApp[0].message, kQX_APP_MSG_TOP_DIALOG_CHANGED);
  EXPECT_EQ(gApp[0].window, nullptr);
}

TEST_F(Idle, OpenedWindowsAndTheirElementsGetIdleAndTheBlinkFlipsEachSecond) {
  HookLog log;
  QX_WINDOW *w = MakeWindow(0, &log, {{kQX_ELEM_KIND_USER_ITEM, 1, Rect{0, 0, 10, 10}}});
  // Static so that the captureless hook can reach it. The initialiser of a static runs just once,
  // hence the separate assignment of 0.
  static int elementIdle;
  elementIdle = 0;
  Element(w, 1)->hook = [](QX_ELEMENT *, s16 m, u16, void *, void *) {
    elementIdle += m == kQX_ELEM_MSG_IDLE;
    return s32(0);
  };
  _QX_WIND_IDLE_ALL();
  // Read after one pass and not before it, so that a flip on the first pass cannot disturb the
  // comparison.
  const u8 phase = ap.blinkPhase;
  _QX_WIND_IDLE_ALL();
  EXPECT_EQ(ap.blinkPhase, phase) << "within the second";
  // Moves the test clock by 60 ticks, one second, without waiting.
  CLK_TEST_ADVANCE_TICKS(60);
  _QX_WIND_IDLE_ALL();
  EXPECT_NE(ap.blinkPhase, phase);
  EXPECT_EQ(elementIdle, 3);
  EXPECT_EQ(log.count(kQX_WIND_MSG_IDLE), 3u) << "hidden windows idle too";
}

TEST_F(Idle, CloseAllPressesTheDefaultButtonOfTheTopDialog) {
  HookLog log;
  QX_WINDOW *d = MakeWindow(kQX_VIEW_KIND_DIALOG, &log,
                            {{kQX_ELEM_KIND_USER_ITEM, 1, Rect{0, 0, 10, 10}, "", kQX_ELEM_FLAG_DEFAULT}});
  QX_WIND_SHOW(d);
  log.clear();
  gCLOSEALL = 1;
  _QX_WIND_IDLE_ALL();
  // Comparing the whole list shows more than the press: an idle message after it would make the
  // list longer.
  EXPECT_EQ(log.messages(), std::vector<s16>{kQX_WIND_MSG_ELEMENT_HIT}) << "pressed, and the pass ends there";
  EXPECT_EQ(log.heard[0].index, 1);
  // The request stays set while a dialog is up, so a later pass can go on closing. It drops to 0
  // only on the pass that finds no dialog.
  EXPECT_EQ(gCLOSEALL, 1);
  QX_WIND_KILL(d);
  _QX_WIND_IDLE_ALL();
  EXPECT_EQ(gCLOSEALL, 0) << "no dialog is left";
}

}  // namespace
