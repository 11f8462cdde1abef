// Popup buttons: size from the items, arrow keys over disabled items, values set from
// outside, a changed menu, clicks through the chooser, the standard chooser's list, and the
// picture.
#include "qx_npopup.h"

#include <gtest/gtest.h>

#include <vector>

#include "golden_png.h"
#include "menu.h"
#include "qx_appearance.h"
#include "qx_nslid_fixture.h"

namespace {

// The tests drive popup buttons mostly without opening a menu: ScriptedChooser takes the chooser's
// place, counts its calls in gCalls and answers with gChosen. SetUp installs it and TearDown
// removes it. Make fills the menu and then has the popup adjust to it. Keys go straight to the
// element's hook, clicks to N_PU_HANDLE or through the window's widget procedures, and the outcome
// is read from N_PU_GETVAL and the changes in heard_. One test uses the standard chooser and plays
// scripted input into its open list.
u16 gChosen = 0;
u16 gCalls = 0;
// The answer is passed on unchecked, so a test can hand the popup 0, as from a dismissed list, or
// a number beyond the menu.
u16 ScriptedChooser(N_POPUP *, N_PU_MENU *, Point, u16) {
  ++gCalls;
  return gChosen;
}

class Popup : public slider_test::SliderWindow {
 protected:
  void SetUp() override {
    SliderWindow::SetUp();
    // Globals outlast a test, so both are reset before each one.
    gChosen = gCalls = 0;
    N_PU_SET_CHOOSER(ScriptedChooser);
  }
  void TearDown() override {
    // Null brings back the standard chooser, so the script does not stay installed after the test.
    N_PU_SET_CHOOSER(nullptr);
    SliderWindow::TearDown();
  }
  // Items named by the strings; a leading '-' makes the item disabled.
  N_POPUP *Make(u16 index, Rect r, const char *title, std::initializer_list<const char *> items, u8 above = 0) {
    EXPECT_NE(Add(index, r), nullptr);
    N_POPUP *p = N_PU_INIT(nullptr, 0, window_, s16(index), above);
    EXPECT_NE(p, nullptr);
    STR_SLOT_COPYC(p->menu->title, sizeof p->menu->title, title);
    for (const char *t : items) {
      Str255 s;
      const bool off = t[0] == '-';
      STR_SLOT_COPYC(s, sizeof s, off ? t + 1 : t);
      // The last argument is 1 for an enabled item and 0 for a disabled one; the dash itself is
      // not part of the name.
      EXPECT_EQ(N_PU_MENU_APPEND(p->menu, s, off ? 0 : 1), 1);
    }
    // The title and items were written straight into the menu, so the popup has to be told once
    // they are complete. Its size depends on both.
    N_PU_MENU_CHANGED(p, 0);
    return p;
  }
  // Calls the element's hook directly, without an event or keyboard focus. The codes used are 28
  // left, 29 right, 30 up, 31 down, 13 Return and 27 Escape.
  static void Key(N_POPUP *p, u16 key) { p->element->hook(p->element, kQX_ELEM_MSG_KEY, key, nullptr, p->element->hookData); }
};

TEST_F(Popup, ArrowKeysStepOverDisabledItemsAndStopAtTheEnds) {
  struct Case {
    const char *what;
    u16 start, key, after;
    bool reported;
  };
  // items: 1 off, 2 off, 3 off, 4 on, 5 off, 6 on
  const Case cases[] = {
      {"up from 4 over three disabled items", 4, 30, 4, false},
      {"left from 6 skips 5", 6, 28, 4, true},
      {"down from 4 skips 5", 4, 31, 6, true},
      {"right on the last item", 6, 29, 6, false},
      {"up on item 1", 1, 30, 1, false},
      {"down from 1 finds 4", 1, 31, 4, true},
  };
  N_POPUP *p = Make(1, Rect{20, 80, 30, 200}, "Kind", {"-A", "-B", "-C", "D", "-E", "F"});
  for (const Case &c : cases) {
    // Writing the field directly allows a start on a disabled item, such as 1, which the keys
    // could not reach.
    p->element->value = c.start;
    heard_.changes.clear();
    Key(p, c.key);
    EXPECT_EQ(N_PU_GETVAL(p), c.after) << c.what;
    EXPECT_EQ(heard_.changes.size(), c.reported ? 1u : 0u) << c.what;
    // EXPECT_EQ carries on after a failure, so the list is tested again before its first entry is
    // read.
    if (c.reported && !heard_.changes.empty()) {
      EXPECT_EQ(heard_.changes[0].byUser, 1) << c.what;
    }
  }
}

TEST_F(Popup, TheControlIsSizedByItsItemsAndTitle) {
  N_POPUP *empty = Make(1, Rect{20, 80, 90, 300}, "", {});
  // The rectangle passed in is 220 wide and 70 high; the popup replaces that size with one worked
  // out from its contents.
  const Rect &b = empty->element->bounds;
  EXPECT_EQ(b.right - b.left, 21) << "an empty menu makes a control 20 pixels wider";
  EXPECT_EQ(b.bottom - b.top, ap.fontSizes[0] + 4);
  EXPECT_EQ(empty->element->kind, kQX_ELEM_KIND_POPUP);
  N_POPUP *left = Make(2, Rect{40, 80, 50, 300}, "Mode", {"Fast", "Slow"});
  EXPECT_GT(left->element->bounds.right - left->element->bounds.left, 21);
  // A title at the side ends 2 pixels before the given left edge of 80, and the area to erase
  // starts another 2 pixels before the title.
  EXPECT_EQ(left->titleRect.right, 78);
  EXPECT_LT(left->titleRect.left, 78);
  EXPECT_EQ(left->element->focusRect.left, 78);
  EXPECT_EQ(left->element->eraseRect.left, left->titleRect.left - 2);
  N_POPUP *above = Make(3, Rect{80, 80, 90, 300}, "Mode", {"Fast"}, 1);
  // A title above takes 12 rows, from 67 to 79, which leaves one row before the given top of 80.
  // It starts 3 pixels left of 80.
  EXPECT_EQ(above->titleRect.top, 67);
  EXPECT_EQ(above->titleRect.bottom, 79);
  EXPECT_EQ(above->titleRect.left, 77);
}

TEST_F(Popup, ValuesFromOutsideAndAShrunkMenu) {
  N_POPUP *p = Make(1, Rect{20, 80, 30, 200}, "Kind", {"A", "B", "C", "D"});
  N_PU_SETVAL(p, 3);
  EXPECT_EQ(N_PU_GETVAL(p), 3);
  ASSERT_EQ(heard_.changes.size(), 1u);
  // A value set by the program is reported as a change too, but with byUser 0, where the arrow
  // keys give 1.
  EXPECT_EQ(heard_.changes[0].byUser, 0);
  u16 zero = 0;
  QX_ELEMENT_SETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_U16, &zero);
  QX_WIND_SHOW(window_);
  QX_WIND_REFRESH(window_);
  EXPECT_EQ(N_PU_GETVAL(p), 1) << "a zero value shows and becomes item 1";
  u32 big = 4;
  QX_ELEMENT_SETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_U32, &big);
  u32 got = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_U32, &got);
  EXPECT_EQ(got, 4u);
  MEM_DB_DELETE_BY_INDEX(&p->menu->items, sizeof(N_PU_ITEM), 3);
  // The count is kept apart from the item storage, so it is brought in line by hand before the
  // popup is told. The value 4 then lies beyond the three items left and falls back to 1.
  p->menu->count = 3;
  N_PU_MENU_CHANGED(p, 1);
  EXPECT_EQ(N_PU_GETVAL(p), 1);
}

TEST_F(Popup, ClicksTakeAChosenEnabledItemOnly) {
  struct Case {
    const char *what;
    bool enabled;
    u16 chosen, after;
    u16 calls;
    bool reported;
  };
  // Each case starts at item 2. Both 0 and 9 name no item in a menu of three, so the value stays
  // and nothing is reported, although the chooser was asked.
  const Case cases[] = {
      {"a new item", true, 3, 3, 1, true},
      {"the same item", true, 2, 2, 1, false},
      {"dismissed", true, 0, 2, 1, false},
      {"beyond the items", true, 9, 2, 1, false},
      {"a disabled popup shows nothing", false, 3, 2, 0, false},
  };
  N_POPUP *p = Make(1, Rect{20, 80, 30, 200}, "Kind", {"A", "B", "C"});
  for (const Case &c : cases) {
    // One popup serves all the cases, so its value and enabled flag are set afresh each time.
    p->element->value = 2;
    if (c.enabled)
      p->element->flags |= kQX_ELEM_FLAG_ENABLED;
    else
      p->element->flags &= ~kQX_ELEM_FLAG_ENABLED;
    gChosen = c.chosen;
    gCalls = 0;
    heard_.changes.clear();
    const u16 r = N_PU_HANDLE(p);
    EXPECT_EQ(N_PU_GETVAL(p), c.after) << c.what;
    EXPECT_EQ(gCalls, c.calls) << c.what;
    EXPECT_EQ(heard_.changes.size(), c.reported ? 1u : 0u) << c.what;
    // A disabled popup returns its current value, here 2, without calling the chooser.
    if (!c.enabled) {
      EXPECT_EQ(r, 2) << c.what;
    }
  }
}

TEST_F(Popup, TheWindowRoutesAClickOnTheElementToThePopup) {
  // Starts from a copy of the current table, so filling in the popup's procedures leaves the other
  // widgets' entries as they were.
  QX_WIND_WIDGET_PROCS w = *QX_WIND_WIDGET();
  N_PU_FILL_WIDGET_PROCS(&w);
  QX_WIND_SET_WIDGET_PROCS(&w);
  N_POPUP *p = Make(1, Rect{20, 80, 30, 200}, "Kind", {"A", "B"});
  gChosen = 2;
  QX_WIND_HIT_ELEMENT(window_, 1);
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(N_PU_GETVAL(p), 2);
  QX_WIND_SET_WIDGET_PROCS(nullptr);
}

// The standard chooser's list, a menu window of its own with the current item over the
// control, driven by the events a user makes once it is open.
struct ListInput {
  char kind;  // 'm' move, 'd' down, 'u' up, 'k' key
  s16 item;   // the item under the pointer (0: where the press was), or the key's code
};
// The input still to be played into the next list that opens; null when there is none.
const std::vector<ListInput> *gInput = nullptr;
Point gPress{0, 0}, gItem1{0, 0};  // global: the press, and item 1's middle

// Runs from inside menu tracking and queues the whole script at once. Clearing gInput afterwards
// keeps later calls from playing it again.
void InjectOnce(MenuRef, u16) {
  if (!gInput) return;
  for (const ListInput &i : *gInput) {
    // Items are 16 pixels apart, so item 4 is 48 pixels below item 1. For a key the point is
    // worked out from its code but not used.
    const Point at = i.item ? Point{s16(gItem1.v + (i.item - 1) * 16), s16(gItem1.h + 20)} : gPress;
    if (i.kind == 'm') WM_INJECT_MOUSE_MOVE(at);
    if (i.kind == 'd') WM_INJECT_MOUSE_DOWN(at);
    if (i.kind == 'u') WM_INJECT_MOUSE_UP(at);
    if (i.kind == 'k') WM_INJECT_KEY(0, u8(i.item));
  }
  gInput = nullptr;
}

TEST_F(Popup, TheListPicksByADragTwoClicksOrTheKeys) {
  // Takes out the scripted chooser that SetUp installed, so that a real list opens.
  N_PU_SET_CHOOSER(nullptr);
  QX_WIND_WIDGET_PROCS w = *QX_WIND_WIDGET();
  N_PU_FILL_WIDGET_PROCS(&w);
  QX_WIND_SET_WIDGET_PROCS(&w);
  MN_SET_TRACK_PROC(InjectOnce);
  // The menu is A, B, a disabled C and D, with A current. In the third case the first Down goes to
  // B, the second skips C and reaches D, and Return takes it. Escape, or a release on C, leaves A.
  struct Case {
    const char *what;
    bool byKey;  // opened by Return instead of a press
    std::vector<ListInput> input;
    u16 after;
  } cases[] = {
      {"dragged to D and released", false, {{'m', 4}, {'u', 4}}, 4},
      {"released in place, then a click on B", false, {{'u', 0}, {'d', 2}, {'u', 2}}, 2},
      {"released in place, Down over the disabled C, Return", false, {{'u', 0}, {'k', 31}, {'k', 31}, {'k', 13}}, 4},
      {"released in place, Down and Escape", false, {{'u', 0}, {'k', 31}, {'k', 27}}, 1},
      {"released on the disabled C", false, {{'m', 3}, {'u', 3}}, 1},
      {"opened by Return, Down and Return", true, {{'k', 31}, {'k', 13}}, 2},
      {"opened by Return, a click on D", true, {{'d', 4}, {'u', 4}}, 4},
  };
  N_POPUP *p = Make(1, Rect{20, 80, 30, 200}, "Kind", {"A", "B", "-C", "D"});
  const Rect &b = p->element->bounds;
  Point corner{b.top, b.left};
  QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &corner, &gItem1);
  gItem1.v = s16(gItem1.v + (b.bottom - b.top) / 2);  // item 1, the current one, on the control's middle
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // gItem1 was worked out with item 1 lying over the control, so each case must open at value 1;
    // otherwise the injected points would fall on other items.
    p->element->value = 1;
    heard_.changes.clear();
    Point local{s16(b.top + 3), s16(b.left + 30)};
    QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &local, &gPress);
    // N_PU_HANDLE is called directly, so the window has not noted a click and its position is
    // filled in by hand.
    window_->view->lastClick = local;
    if (!c.byKey) {
      WM_INJECT_MOUSE_DOWN(gPress);
      LOOP_FLUSH_INPUT();  // the press itself is the click being handled
    }
    // Set only after the flush, so that the script is injected once the list is open and is not
    // thrown away with the press.
    gInput = &c.input;
    if (c.byKey) {
      Key(p, 13);
    } else {
      N_PU_HANDLE(p);
    }
    EXPECT_EQ(N_PU_GETVAL(p), c.after);
    // The list opens on item 1, so only a case that ends on another item reports a change.
    EXPECT_EQ(heard_.changes.size(), c.after != 1 ? 1u : 0u);
    EXPECT_EQ(WM_FRONT_WINDOW(true), nullptr) << "the list's window closed";
    // Drops events left over from this case, so they cannot reach the next one's list.
    LOOP_FLUSH_INPUT();
  }
  // The tracking procedure is global, so it is removed before other tests open menus.
  MN_SET_TRACK_PROC(nullptr);
  QX_WIND_SET_WIDGET_PROCS(nullptr);
}

TEST_F(Popup, ThePictureOfTitlesBesideAndAbove) {
  // The three popups show a title at the side, a title above and a disabled control.
  N_POPUP *a = Make(1, Rect{20, 80, 30, 200}, "Kind", {"Audio", "Video"});
  N_PU_SETVAL(a, 2);
  Make(2, Rect{60, 80, 70, 200}, "Format", {"DV", "MPEG"}, 1);
  N_POPUP *off = Make(3, Rect{90, 80, 100, 200}, "Off", {"None"});
  off->element->flags &= ~kQX_ELEM_FLAG_ENABLED;
  QX_WIND_SHOW(window_);
  QX_WIND_REFRESH(window_);
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/popups.png"));
}

}  // namespace
