// View messages into window messages: content clicks, the close box, closing and closed
// passed once, drawing, resizing, the wheel; sending to many windows, pressing elements, and
// the default handling.
#include <gtest/gtest.h>

#include "qx_timer.h"
#include "window_fixture.h"

namespace {

using gui_test::HookLog;
using gui_test::Item;

// What element hooks heard, by element index.
std::map<u16, std::vector<s16>> gElementHeard;
// What RecordingElement answers to the track message. The "refused track" row sets it to 0; SetUp
// puts it back to 1.
s32 gTrackAnswer = 1;

// The hook Panel gives its elements. It notes the message by element index, answers track and
// cursor itself, and leaves the rest to the dummy hook. Because the cursor answer is the element's
// subKind, a test can choose the cursor by setting that field.
s32 RecordingElement(QX_ELEMENT *e, s16 m, u16 value, void *ptr, void *data) {
  // Draw and hit-test messages stay out of the record; otherwise they could join exact lists such
  // as the single WHEEL expected of element 3.
  if (m != kQX_ELEM_MSG_DRAW && m != kQX_ELEM_MSG_DRAW_FOCUS && m != kQX_ELEM_MSG_HIT_TEST) gElementHeard[e->index].push_back(m);
  if (m == kQX_ELEM_MSG_TRACK) return gTrackAnswer;
  if (m == kQX_ELEM_MSG_CURSOR) return e->subKind;
  return _QX_ELEMENT_DUMMY_HOOK(e, m, value, ptr, data);
}

// Fixture for the routing tests. Two logs work side by side: the HookLog hears what the window's
// hook is sent, gElementHeard what the element hooks are sent.
class Route : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Both are globals that outlive a test, so what the previous one left is put back here.
    gElementHeard.clear();
    gTrackAnswer = 1;
  }
  // A document window: a button (1), a disabled button (2), a user item (3), a check box (4)
  // and a label (5) linked to the check box.
  QX_WINDOW *Panel(HookLog *log, u32 kind = kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_CLOSE, u32 id = 0) {
    // Rectangles are top, left, bottom, right, and points are v, h: the point {20, 80} lies in the
    // disabled button at {10, 70, 30, 95}.
    QX_WINDOW *w = MakeWindow(kind, log,
                              {{kQX_ELEM_KIND_PUSH_BUTTON, 1, Rect{10, 10, 30, 60}},
                               {kQX_ELEM_KIND_PUSH_BUTTON, 2, Rect{10, 70, 30, 95}},
                               {kQX_ELEM_KIND_USER_ITEM, 3, Rect{40, 10, 60, 60}},
                               {kQX_ELEM_KIND_CHECK_BOX, 4, Rect{70, 10, 85, 60}},
                               {kQX_ELEM_KIND_LABEL, 5, Rect{70, 70, 85, 95}}},
                              id);
    QX_ELEMENT_SETSTATE(w, 2, 0);
    // The link makes a click on the label count for the check box: the "linked label" row clicks
    // in element 5 and finds lastFocus at 4.
    Element(w, 5)->linkedIndex = 4;
    // Replacing the hooks means tracking is answered at once from gTrackAnswer. An element created
    // after this loop would keep its own hook and go unrecorded.
    for (QX_ELEMENT *e = w->elements; e; e = reinterpret_cast<QX_ELEMENT *>(e->links.next)) e->hook = RecordingElement;
    QX_WIND_SHOW(w);
    // Messages caused by the show are dropped, so a test's log starts with what the test itself
    // sends.
    log->clear();
    return w;
  }
};

TEST_F(Route, ContentClicksFollowTheElementUnderThePoint) {
  // One click per row. preClick and track are what the hooks answer, answer is what Click must
  // return, and heard is what the window's hook must get, in that order. A nonzero preClick
  // refuses the click, while a zero track refuses the hit.
  const struct {
    const char *what;
    Point at;
    s32 preClick, track;
    s32 answer;
    std::vector<s16> heard;
    bool tracked;
    u16 lastFocus;  // 0: unchanged
  } rows[] = {
      {"button", {20, 20}, 0, 1, 1, {kQX_WIND_MSG_PRE_CLICK, kQX_WIND_MSG_ELEMENT_HIT}, true, 1},
      {"refused track", {20, 20}, 0, 0, 0, {kQX_WIND_MSG_PRE_CLICK}, true, 1},  // tracking focuses first
      {"refused pre-click", {20, 20}, 1, 1, 0, {kQX_WIND_MSG_PRE_CLICK}, false, 0},
      {"disabled", {20, 80}, 0, 1, 1, {kQX_WIND_MSG_PRE_CLICK, kQX_WIND_MSG_DISABLED_HIT}, false, 0},
      {"user item", {50, 20}, 0, 1, 1, {kQX_WIND_MSG_PRE_CLICK, kQX_WIND_MSG_ELEMENT_HIT}, false, 0},
      {"linked label", {75, 80}, 0, 1, 1, {kQX_WIND_MSG_PRE_CLICK, kQX_WIND_MSG_ELEMENT_HIT}, true, 4},
      {"background", {95, 95}, 0, 1, 0, {kQX_WIND_MSG_CLICK}, false, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    HookLog log;
    log.answers[kQX_WIND_MSG_PRE_CLICK] = row.preClick;
    QX_WINDOW *w = Panel(&log);
    // Showing may already have set a focus. From zero, any other value after the click must come
    // from the click itself.
    w->lastFocus = 0;
    // Cleared after Panel, since showing the window can also reach the element hooks.
    gElementHeard.clear();
    gTrackAnswer = row.track;
    EXPECT_EQ(Click(w, row.at.v, row.at.h), row.answer);
    // Focus and value messages are side effects that differ with the element clicked, so they are
    // left out of the comparison.
    EXPECT_EQ(log.messages_except({kQX_WIND_MSG_FOCUS_IN, kQX_WIND_MSG_FOCUS_OUT, kQX_WIND_MSG_VALUE_CHANGED}),
              row.heard);
    bool tracked = false;
    for (auto &[index, heard] : gElementHeard)
      tracked |= std::find(heard.begin(), heard.end(), kQX_ELEM_MSG_TRACK) != heard.end();
    EXPECT_EQ(tracked, row.tracked);
    EXPECT_EQ(w->lastFocus, row.lastFocus);
    // Two messages mean the click got past the pre-click to an element, and the second one must
    // name it by pointer and by index. The refused rows and the background stop at one.
    if (row.heard.size() == 2) {
      EXPECT_EQ(log.heard[1].element, QX_ELEMENT_FIND_BY_CLICK(w->elements, row.at));
      EXPECT_EQ(log.heard[1].index, log.heard[1].element->index);
    }
    // The log lives for one row only, so the window that reports to it has to go first.
    QX_WIND_KILL(w);
  }
}

TEST_F(Route, TheCloseBoxAsksEveryHookOfTheViewFirst) {
  HookLog log;
  // A nonzero answer to the can-close question refuses the close.
  log.answers[kQX_WIND_MSG_CAN_CLOSE] = 1;
  QX_WINDOW *w = Panel(&log);
  // The beep count keeps running, so the checks compare with its value at the start.
  const u32 beeps = _SYS_BEEP_COUNT();
  EXPECT_EQ(ViewMessage(w, kQX_VIEW_MSG_CLOSE_BOX), 1);
  EXPECT_EQ(log.count(kQX_WIND_MSG_CLOSE), 0u);
  EXPECT_EQ(_SYS_BEEP_COUNT(), beeps + 1);
  // The message sent directly beeped once. This call adds two more, which makes three since the
  // start.
  QX_WIND_HIT_CLOSEBOX(w);
  EXPECT_EQ(_SYS_BEEP_COUNT(), beeps + 3) << "a refused close box beeps twice";
  log.answers.erase(kQX_WIND_MSG_CAN_CLOSE);
  QX_WIND_HIT_CLOSEBOX(w);
  EXPECT_EQ(log.count(kQX_WIND_MSG_CLOSE), 1u);
  // With the refusal gone, the kill check without a named window passes as well.
  EXPECT_TRUE(QX_WIND_KILL_CHECK(nullptr));
}

TEST_F(Route, TheCloseBoxOfAModalWindowPressesCancelOrEndsWithZero) {
  for (bool withCancel : {true, false}) {
    SCOPED_TRACE(withCancel);
    HookLog log;
    QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DIALOG | kQX_VIEW_KIND_CLOSE, &log,
                              {{kQX_ELEM_KIND_USER_ITEM, 1, Rect{10, 10, 30, 60}, "", kQX_ELEM_FLAG_DEFAULT},
                               {kQX_ELEM_KIND_USER_ITEM, 2, Rect{10, 70, 30, 95}, "",
                                withCancel ? u32(kQX_ELEM_FLAG_CANCEL) : 0u}});
    QX_WIND_SHOW(w);
    // The flag is set by hand and no modal loop runs, so the test can see whether the close box
    // clears it.
    w->flags |= kQX_WIND_FLAG_MODAL;
    // Seven is neither of the results a default or cancel button gives, so an untouched result can
    // be told from a zero that was written.
    gDLGRESULT = 7;
    log.clear();
    EXPECT_EQ(ViewMessage(w, kQX_VIEW_MSG_CLOSE_BOX), 0);
    if (withCancel) {
      // The cancel element is reported as hit and nothing more happens: the recording hook does
      // not end the dialog, so the 7 stays.
      ASSERT_EQ(log.count(kQX_WIND_MSG_ELEMENT_HIT), 1u);
      EXPECT_EQ(log.heard.back().index, 2);
      EXPECT_EQ(gDLGRESULT, 7) << "the hook decides";
    } else {
      // Element 1 is the default button, yet it is not pressed in place of the missing cancel
      // button. The dialog ends directly with 0.
      EXPECT_EQ(log.count(kQX_WIND_MSG_ELEMENT_HIT), 0u);
      EXPECT_EQ(gDLGRESULT, 0);
      EXPECT_FALSE(w->flags & kQX_WIND_FLAG_MODAL);
    }
    EXPECT_EQ(log.count(kQX_WIND_MSG_CLOSE), 0u);
    QX_WIND_KILL(w);
  }
}

TEST_F(Route, OptionCloseClosesEveryWindowOfTheIdUntilOneAnswers) {
  // With 0 from the second window the walk goes on and the third gets its close; with 1 it stops
  // there and the third hears nothing.
  const struct {
    s32 secondAnswer;
    size_t thirdCloses;
  } rows[] = {{0, 1}, {1, 0}};
  for (const auto &row : rows) {
    HookLog a, b, c, other;
    b.answers[kQX_WIND_MSG_CLOSE] = row.secondAnswer;
    QX_WINDOW *wa = Panel(&a, kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_CLOSE, FOURCC("SAME"));
    // A window of another id stands between the first and second of the same id: the walk must
    // pass over it and go on.
    Panel(&other, kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_CLOSE, FOURCC("ELSE"));
    Panel(&b, kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_CLOSE, FOURCC("SAME"));
    Panel(&c, kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_CLOSE, FOURCC("SAME"));
    modifiers = kQX_MOD_OPTION;
    ViewMessage(wa, kQX_VIEW_MSG_CLOSE_BOX);
    // The modifiers are global, so the option key is let go before anything else reads them.
    modifiers = 0;
    EXPECT_EQ(a.count(kQX_WIND_MSG_CLOSE), 1u);
    EXPECT_EQ(b.count(kQX_WIND_MSG_CLOSE), 1u);
    EXPECT_EQ(c.count(kQX_WIND_MSG_CLOSE), row.thirdCloses);
    EXPECT_EQ(other.count(kQX_WIND_MSG_CLOSE), 0u);
    // The next row makes windows with the same ids, and those of this row must not be met by its
    // walk.
    _QX_WIND_TEST_RESET();
  }
}

TEST_F(Route, WithoutACloseBoxMessageThreeIsPassedOnAsItIs) {
  HookLog log;
  log.answers[kQX_WIND_MSG_CAN_CLOSE] = 1;
  // The kind lacks the close flag. The hook's refusal set above is never asked for, and the
  // message arrives as a plain CLOSE.
  QX_WINDOW *w = Panel(&log, kQX_VIEW_KIND_DOCUMENT);
  EXPECT_EQ(ViewMessage(w, kQX_VIEW_MSG_CLOSE_BOX), 0);
  EXPECT_EQ(log.messages(), std::vector<s16>{kQX_WIND_MSG_CLOSE}) << "no close check";
}

TEST_F(Route, ClosingAndClosedFromTheViewReachTheHookOnce) {
  HookLog log;
  QX_WINDOW *w = Panel(&log);
  // The second round repeats both messages and must add nothing to the log.
  for (int i = 0; i < 2; ++i) {
    ViewMessage(w, kQX_WIND_MSG_CLOSING);
    ViewMessage(w, kQX_WIND_MSG_CLOSED);
  }
  EXPECT_EQ(log.messages(), (std::vector<s16>{kQX_WIND_MSG_CLOSING, kQX_WIND_MSG_CLOSED}));
  w->flags &= ~kQX_WIND_FLAG_OPENED;
  EXPECT_EQ(ViewMessage(w, kQX_VIEW_MSG_ZOOM_BOX), 0);
  EXPECT_EQ(log.heard.size(), 2u) << "a window that is not opened hears nothing";
}

TEST_F(Route, DrawingSendsDrawThenDrawsTheElementsOfVisibleWindowsOnly) {
  HookLog log;
  QX_WINDOW *w = Panel(&log);
  QX_WIND_UPDATE(w);
  EXPECT_EQ(log.count(kQX_WIND_MSG_DRAW), 1u);
  QX_WIND_HIDE(w);
  log.clear();
  // Sent straight to the view, because the window is hidden and the point is what happens to a
  // draw that arrives anyway.
  EXPECT_EQ(ViewMessage(w, kQX_VIEW_MSG_DRAW), 0);
  EXPECT_EQ(log.count(kQX_WIND_MSG_DRAW), 1u) << "a hidden window's draw is passed on as it is";
}

TEST_F(Route, AResizeGoesToTheSizeHookWhenThereIsOneAndAPointer) {
  HookLog log;
  QX_WINDOW *w = Panel(&log, kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_GROW);
  // Height comes first, then width: 150 high and 250 wide.
  s16 size[2] = {150, 250};
  EXPECT_EQ(ViewMessage(w, kQX_VIEW_MSG_RESIZE, size), 0);
  EXPECT_EQ(log.messages(), std::vector<s16>{kQX_WIND_MSG_RESIZE});
  // The plus turns the lambda into a plain function pointer, which the cast to void pointer needs.
  // The hook changes the width, leaves the height alone and answers 1.
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_SIZE_HOOK, 0, reinterpret_cast<void *>(+[](QX_WINDOW *, u16 *wd, u16 *) -> u8 {
                         *wd = 222;
                         return 1;
                       }));
  log.clear();
  // Now the answer is 1 and the window's hook gets no RESIZE. The width goes from 250 to 222 in
  // the array and in the view; the height stays 150.
  EXPECT_EQ(ViewMessage(w, kQX_VIEW_MSG_RESIZE, size), 1);
  EXPECT_EQ(size[0], 150);
  EXPECT_EQ(size[1], 222) << "the changed size is written back";
  u16 width, height;
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  EXPECT_EQ(width, 222);
  EXPECT_EQ(height, 150);
  EXPECT_EQ(log.messages(), std::vector<s16>{kQX_WIND_MSG_DRAW}) << "only the redraw of the new size";
  log.clear();
  // Without a size array there is nothing for the size hook to change, so the message goes to the
  // window's hook although a size hook is set.
  EXPECT_EQ(ViewMessage(w, kQX_VIEW_MSG_RESIZE, nullptr), 0);
  EXPECT_EQ(log.messages(), std::vector<s16>{kQX_WIND_MSG_RESIZE}) << "after docking: no size hook";
}

TEST_F(Route, TheWheelNamesTheElementUnderThePointAndTheDefaultPassesItOn) {
  HookLog log;
  log.standard = true;
  QX_WINDOW *w = Panel(&log);
  // The message carries the point alone. The amount travels in this global and reaches the hook as
  // p2.
  gMOUSE_WHEEL_DELTA = -3;
  Point p{50, 20};
  ViewMessage(w, kQX_VIEW_MSG_WHEEL, &p);
  ASSERT_EQ(log.count(kQX_WIND_MSG_WHEEL), 1u);
  EXPECT_EQ(log.heard.back().p2, -3);
  EXPECT_EQ(log.heard.back().index, 3);
  EXPECT_EQ(gElementHeard[3], std::vector<s16>{kQX_ELEM_MSG_WHEEL});
  // No element lies here. The window still hears the wheel, with index 0 and a null element.
  Point none{95, 95};
  ViewMessage(w, kQX_VIEW_MSG_WHEEL, &none);
  EXPECT_EQ(log.heard.back().index, 0);
  EXPECT_EQ(log.heard.back().element, nullptr);

  // The core's wheel dispatch finds the window under the screen point.
  log.clear();
  // The amount 2 must replace the -3 left in the global by the first part of the test.
  _QX_CORE_DISPATCH_MOUSE_WHEEL(2, Screen(w, 50, 20), 0);
  ASSERT_EQ(log.count(kQX_WIND_MSG_WHEEL), 1u);
  EXPECT_EQ(log.heard.back().p2, 2);
  EXPECT_EQ(log.heard.back().index, 3);
}

TEST_F(Route, SendEventWalksTheWindowsUntilOneAnswers) {
  HookLog a, b, c;
  QX_WINDOW *wa = MakeWindow(kQX_VIEW_KIND_PALETTE, &a, {}, FOURCC("ONE "));
  QX_WINDOW *wb = MakeWindow(kQX_VIEW_KIND_PALETTE, &b, {}, FOURCC("TWO "));
  MakeWindow(kQX_VIEW_KIND_PALETTE, &c, {}, FOURCC("ONE "));
  QX_WIND_SHOW(wa);
  QX_WIND_SHOW(wb);  // the third stays hidden
  // A nonzero all includes hidden windows, and id 0 matches any id. In the third row the second
  // window answers 5, so the walk returns 5 before the third. In the fourth its 5 does not count,
  // as its id is not asked for.
  const struct {
    u8 all;
    u32 id;
    s32 bAnswer;
    s32 result;
    size_t heardA, heardB, heardC;
  } rows[] = {
      {1, 0, 0, 0, 1, 1, 1},            {0, 0, 0, 0, 1, 1, 0},           {1, 0, 5, 5, 1, 1, 0},
      {1, FOURCC("ONE "), 5, 0, 1, 0, 1}, {0, FOURCC("ONE "), 0, 0, 1, 0, 0},
  };
  for (const auto &row : rows) {
    for (HookLog *l : {&a, &b, &c}) l->clear();
    b.answers[kQX_WIND_MSG_MENU_HIT] = row.bAnswer;
    EXPECT_EQ(QX_WIND_SEND_EVENT(kQX_WIND_MSG_MENU_HIT, 200, 3, nullptr, row.all, row.id), row.result);
    EXPECT_EQ(a.count(kQX_WIND_MSG_MENU_HIT), row.heardA);
    EXPECT_EQ(b.count(kQX_WIND_MSG_MENU_HIT), row.heardB);
    EXPECT_EQ(c.count(kQX_WIND_MSG_MENU_HIT), row.heardC);
  }
  // The last row reached the first window, so its newest entry shows that both values arrive
  // unchanged.
  EXPECT_EQ(a.heard.back().p2, 200);
  EXPECT_EQ(a.heard.back().index, 3);

  for (HookLog *l : {&a, &b, &c}) l->clear();
  EXPECT_EQ(QX_WIND_SEND_EVENT(kQX_WIND_MSG_PAGE_SETUP, 0, 0, nullptr, 1, 0), 1);
  EXPECT_TRUE(a.heard.empty() && b.heard.empty() && c.heard.empty()) << "page setup is answered without hooks";

  // A hook that destroys the next window ends the walk.
  a.on = [&](QX_WINDOW *, s16 m, s16, s16, QX_ELEMENT *, void *) {
    // The kill happens inside the first window's hook, while the walk is under way and the second
    // window is next.
    if (m == kQX_WIND_MSG_MENU_SETUP) QX_WIND_KILL(wb);
    return s32(0);
  };
  // Hidden windows are included, so the third would have been reached had the walk gone past the
  // destroyed one.
  EXPECT_EQ(QX_WIND_SEND_EVENT(kQX_WIND_MSG_MENU_SETUP, 0, 0, nullptr, 1, 0), 0);
  EXPECT_EQ(c.count(kQX_WIND_MSG_MENU_SETUP), 0u);
}

TEST_F(Route, OnlyEnabledVisibleElementsCanBePressed) {
  HookLog log;
  log.answers[kQX_WIND_MSG_ELEMENT_HIT] = 9;
  QX_WINDOW *w = Panel(&log);
  // Covers the hidden case; Panel already disabled element 2, and 42 is an index no element has.
  Element(w, 3)->flags &= ~kQX_ELEM_FLAG_VISIBLE;
  const struct {
    s16 index;
    s32 answer;
  } rows[] = {{1, 9}, {2, 0}, {3, 0}, {42, 0}};
  for (const auto &row : rows) {
    log.clear();
    // A nonzero result is the hook's own answer. In the other rows 0 comes back without the hook
    // being asked.
    EXPECT_EQ(QX_WIND_HIT_ELEMENT(w, row.index), row.answer) << row.index;
    EXPECT_EQ(log.count(kQX_WIND_MSG_ELEMENT_HIT), row.answer ? 1u : 0u) << row.index;
  }
}

TEST_F(Route, TheDefaultHandlingByMessageAndKind) {
  HookLog log;
  QX_WINDOW *w = Panel(&log);
  // Close hides a window that is not modal, and keeps it.
  EXPECT_EQ(QX_WIND_HANDLE_STD_EVENT(w, kQX_WIND_MSG_CLOSE, 0, 0, nullptr, nullptr), 1);
  EXPECT_FALSE(QX_VIEW_IS_VISIBLE(w->view));
  EXPECT_TRUE(QX_WIND_EXISTS(w));
  // A check box flips.
  QX_WIND_HANDLE_STD_EVENT(w, kQX_WIND_MSG_ELEMENT_HIT, 0, 4, Element(w, 4), nullptr);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 4), 1);
  // The cursor of the element under the point.
  Element(w, 3)->subKind = 2007;
  // The first point lies in element 3, whose recording hook answers with the subKind just set. The
  // second lies in none and gives 0.
  Point over{45, 20}, off{95, 95};
  EXPECT_EQ(QX_WIND_HANDLE_STD_EVENT(w, kQX_WIND_MSG_CURSOR, 0, 0, nullptr, &over), 2007);
  EXPECT_EQ(QX_WIND_HANDLE_STD_EVENT(w, kQX_WIND_MSG_CURSOR, 0, 0, nullptr, &off), 0);

  // Modal: the default button ends with 1, the cancel button with 0, close with 0; the
  // buttons are enabled on activation and disabled on deactivation.
  Element(w, 1)->flags |= kQX_ELEM_FLAG_DEFAULT;
  // Panel left this button disabled, which is why the check after ACTIVATE can show that
  // activation enables it.
  Element(w, 2)->flags |= kQX_ELEM_FLAG_CANCEL;
  w->flags |= kQX_WIND_FLAG_MODAL;
  QX_WIND_HANDLE_STD_EVENT(w, kQX_WIND_MSG_ACTIVATE, 0, 0, nullptr, nullptr);
  EXPECT_TRUE(Element(w, 2)->flags & kQX_ELEM_FLAG_ENABLED);
  const struct {
    s16 message, index;
    s16 result;
  } rows[] = {{kQX_WIND_MSG_ELEMENT_HIT, 1, 1}, {kQX_WIND_MSG_ELEMENT_HIT, 2, 0}, {kQX_WIND_MSG_CLOSE, 0, 0}};
  for (const auto &row : rows) {
    // Ending the dialog clears the flag, so each row sets it again. The result starts at -5, which
    // no row expects.
    w->flags |= kQX_WIND_FLAG_MODAL;
    gDLGRESULT = -5;
    QX_WIND_HANDLE_STD_EVENT(w, row.message, 0, row.index, Element(w, u16(row.index)), nullptr);
    EXPECT_EQ(gDLGRESULT, row.result) << row.message << " " << row.index;
    EXPECT_FALSE(w->flags & kQX_WIND_FLAG_MODAL);
  }
  w->flags |= kQX_WIND_FLAG_MODAL;
  QX_WIND_HANDLE_STD_EVENT(w, kQX_WIND_MSG_DEACTIVATE, 0, 0, nullptr, nullptr);
  EXPECT_FALSE(Element(w, 1)->flags & kQX_ELEM_FLAG_ENABLED);
  EXPECT_FALSE(Element(w, 2)->flags & kQX_ELEM_FLAG_ENABLED);
}

}  // namespace
