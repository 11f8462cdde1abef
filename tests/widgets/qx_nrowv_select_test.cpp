// Row view behaviour: clicks on rows and the header with their results, single and multiple
// selection with shift and command, toggle mode, keys, type-ahead over the drawn texts, the
// scroll-to-row calls, moving records, the column changes of the header drags, and a double
// click that arrives through the main loop.
#include "qx_nrowv_fixture.h"

#include "clock.h"
#include "wait.h"

namespace rowview_test {
namespace {

// 5 visible rows of 16 pixels from v = 35; columns 100 and 100 from h = 30.
constexpr Rect kBounds{20, 30, 20 + 15 + 80, 230};
// The rows begin at v = 35, the top of 20 plus the 15 pixel header, and the 5 aims inside the row:
// visible row 2 gives 35 + 32 + 5 = 72. Index 5 gives 120, past the bottom of 115, and so lies
// outside the element.
constexpr s16 RowV(u32 visibleIndex) { return s16(35 + 16 * visibleIndex + 5); }

using Clicks = RowViewTest;

// Puts the click straight into the view and calls the handler, with no event posted. The click
// count and the modifiers are whatever the test set before. The index counts from the top of the
// visible rows, so in a scrolled list the row hit is firstRow + visibleIndex.
s16 ClickRow(N_ROWVIEW *rv, QX_WINDOW *w, u32 visibleIndex) {
  w->view->lastClick = Point{RowV(visibleIndex), 50};
  return N_RV_HANDLE_EXTENDED(rv, nullptr, nullptr, nullptr);
}

TEST_F(Clicks, SingleSelectionResults) {
  ASSERT_NE(MakeList(0, kBounds, {100, 100}), nullptr);
  N_RV_SETMAX(rv_, 3);
  struct Case {
    const char *what;
    Point at;
    u16 clicks;
    s16 result;
    u32 current;
  };
  // The order matters: each case starts from the current row the one before left. With 3 rows the
  // last ends at v = 83, so indexes 3 (v = 88) and 4 (v = 104) are inside the element but on no
  // row. The double click on row 1 leaves row 2 current, because a double click reports and does
  // not select.
  const Case cases[] = {
      {"a new row", {RowV(2), 50}, 1, kN_RV_CLICK_SELECTION_CHANGED, 2},
      {"the same row", {RowV(2), 50}, 1, kN_RV_CLICK_SAME, 2},
      {"below the last row", {RowV(4), 50}, 1, kN_RV_CLICK_NONE, 2},
      {"double on a row", {RowV(1), 50}, 2, kN_RV_CLICK_DOUBLE, 2},
      {"double below the rows", {RowV(3), 50}, 2, kN_RV_CLICK_NONE, 2},
      {"double outside", {150, 50}, 2, kN_RV_CLICK_OUTSIDE_DOUBLE, 2},
      {"outside clears", {150, 50}, 1, kN_RV_CLICK_OUTSIDE, kN_RV_NO_ROW},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ap.clickCount = c.clicks;
    window_->view->lastClick = c.at;
    EXPECT_EQ(N_RV_HANDLE_EXTENDED(rv_, nullptr, nullptr, nullptr), c.result);
    EXPECT_EQ(rv_->currentRow, c.current);
  }
  // An emptied list must answer NONE even where row 0 used to be, not choose a row that no longer
  // exists.
  N_RV_SETMAX(rv_, 0);
  ap.clickCount = 1;
  EXPECT_EQ(ClickRow(rv_, window_, 0), kN_RV_CLICK_NONE);
}

TEST_F(Clicks, ADisabledListTakesNoClick) {
  ASSERT_NE(MakeList(0, kBounds, {100, 100}), nullptr);
  N_RV_SETMAX(rv_, 5);
  // Disabling goes through the element, and the list must pick it up in its own flags. A click
  // then answers SAME and row 0 stays current, so the owner sees no change to act on.
  QX_ELEMENT_SETSTATE(window_, kList, 0);
  EXPECT_FALSE(rv_->flags & kN_RV_FLAG_ENABLED);
  EXPECT_EQ(ClickRow(rv_, window_, 3), kN_RV_CLICK_SAME);
  EXPECT_EQ(rv_->currentRow, 0u);
  EXPECT_EQ(N_RV_FIND_COLUMN_CLICK(rv_), -1);
  // the bars follow its state, and its visibility
  EXPECT_FALSE(Element(window_, kVBar)->flags & kQX_ELEM_FLAG_ENABLED);
  QX_ELEMENT_SETSTATE(window_, kList, 1);
  EXPECT_TRUE(Element(window_, kVBar)->flags & kQX_ELEM_FLAG_ENABLED);
  QX_ELEMENT_SETVIS(window_, kList, 0);
  EXPECT_FALSE(Element(window_, kVBar)->flags & kQX_ELEM_FLAG_VISIBLE);
}

// The first column spans h = 30 to 130, so h = 125 is 5 pixels inside its right edge. The last
// case uses the same h down among the rows, where it must give no cursor: the edge counts in the
// header alone.
TEST_F(Clicks, TheHeaderCursorShowsWhereAColumnCanBeSizedOrMoved) {
  ASSERT_NE(MakeList(0, kBounds, {100, 100}), nullptr);
  struct Case {
    const char *what;
    Point at;
    u32 mods;
    s16 cursor;
  };
  const Case cases[] = {
      {"near a column's right edge", {25, 125}, 0, kQX_CURSOR_COLUMN_RESIZE},
      {"inside a column", {25, 60}, 0, 0},
      {"option held", {25, 60}, kMAC_MOD_OPTION, kQX_CURSOR_COLUMN_MOVE},
      {"over the rows", {60, 125}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Modifiers(c.mods);
    Point p = c.at;
    QX_ELEMENT *list = Element(window_, kList);
    // The hook is asked directly, with the point passed through the pointer argument; its return
    // value is the cursor, 0 meaning no special one.
    EXPECT_EQ(list->hook(list, kQX_ELEM_MSG_CURSOR, 0, &p, list->hookData), c.cursor);
  }
  Modifiers(0);
}

// What the sort proc was asked, as pairs of column and ascending flag, and the answer it gives
// back: 1 accepts the new sort column, 0 refuses it.
struct Sorted {
  std::vector<std::pair<u16, u8>> asked;
  u8 answer = 1;
};
// The sort proc has no argument for the caller's own data, so it reaches its record through this
// pointer. It must be set before a header click and cleared at the end of the test, as it points
// at a local.
Sorted *gSorted = nullptr;
u8 SortProc(N_ROWVIEW *, u16 column, u8 ascending) {
  gSorted->asked.push_back({column, ascending});
  return gSorted->answer;
}

TEST_F(Clicks, HeaderClicksAskTheSortProc) {
  ASSERT_NE(MakeList(0, kBounds, {100, 100}), nullptr);
  N_RV_SETMAX(rv_, 5);
  Sorted sorted;
  gSorted = &sorted;
  // The sort bit set on column 1 is what the proc hears as ascending = 1. Column 0 is left without
  // it and is later asked with 0. The click at h = 150 falls in column 1, which spans 130 to 230.
  rv_->columns[1].bits |= 1 << kN_RV_COL_SORT_SHIFT;
  window_->view->lastClick = Point{25, 150};
  s16 column = 0;
  EXPECT_EQ(N_RV_HANDLE_EXTENDED(rv_, SortProc, nullptr, &column), kN_RV_CLICK_HEADER);
  EXPECT_EQ(column, 1);
  ASSERT_EQ(sorted.asked.size(), 1u);
  EXPECT_EQ(sorted.asked[0], (std::pair<u16, u8>{1, 1}));
  EXPECT_EQ(rv_->sortColumn, 1);
  sorted.answer = 0;
  window_->view->lastClick = Point{25, 50};
  EXPECT_EQ(N_RV_HANDLE_EXTENDED(rv_, SortProc, nullptr, nullptr), kN_RV_CLICK_HEADER);
  EXPECT_EQ(sorted.asked.back(), (std::pair<u16, u8>{0, 0}));
  EXPECT_EQ(rv_->sortColumn, 1);  // refused: stays
  Modifiers(kMAC_MOD_CONTROL);
  // A context click is told by the control key with the button held. It must not reach the sort
  // proc, hence the count of 2 further down; both are released before going on.
  gMACOS->buttons[0] = 1;
  EXPECT_EQ(N_RV_HANDLE_EXTENDED(rv_, SortProc, nullptr, nullptr), kN_RV_CLICK_HEADER_CONTEXT);
  gMACOS->buttons[0] = 0;
  Modifiers(0);
  EXPECT_EQ(sorted.asked.size(), 2u);
  EXPECT_EQ(rv_->currentRow, 0u);  // sorting leaves the selection on its row number
  gSorted = nullptr;
}

TEST_F(Clicks, MultipleSelectionWithShiftAndCommand) {
  ASSERT_NE(MakeList(kN_RV_INIT_MULTISELECT, kBounds, {100, 100}), nullptr);
  N_RV_SETMAX(rv_, 5);
  struct Step {
    const char *what;
    u32 mods;
    u32 row;
    s16 result;
    std::vector<u32> selected;
  };
  // Each step works on the selection the one before left. A shift range runs from the row last
  // clicked, even if that click deselected it: command on row 1 leaves {3}, yet shift on row 4
  // selects 1 to 4. Row 4 is then the anchor, so shift on row 2 gives 2 to 4 and drops row 1.
  const Step steps[] = {
      {"plain", 0, 1, kN_RV_CLICK_SELECTION_CHANGED, {1}},
      {"command adds", kMAC_MOD_COMMAND, 3, kN_RV_CLICK_SELECTION_CHANGED, {1, 3}},
      {"command takes away", kMAC_MOD_COMMAND, 1, kN_RV_CLICK_SELECTION_CHANGED, {3}},
      {"shift from the anchor", kMAC_MOD_SHIFT, 4, kN_RV_CLICK_SELECTION_CHANGED, {1, 2, 3, 4}},
      {"shift on the anchor", kMAC_MOD_SHIFT, 4, kN_RV_CLICK_SAME, {1, 2, 3, 4}},
      {"shift replaces the range", kMAC_MOD_SHIFT, 2, kN_RV_CLICK_SELECTION_CHANGED, {2, 3, 4}},
      {"option changes nothing", kMAC_MOD_OPTION, 0, kN_RV_CLICK_SAME, {2, 3, 4}},
      {"plain on a selected row of several", 0, 3, kN_RV_CLICK_SELECTION_CHANGED, {3}},
      {"plain on the only selected row", 0, 3, kN_RV_CLICK_SAME, {3}},
      {"shift and command extend", kMAC_MOD_SHIFT | kMAC_MOD_COMMAND, 0, kN_RV_CLICK_SELECTION_CHANGED,
       {0, 1, 2, 3}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    Modifiers(s.mods);
    EXPECT_EQ(ClickRow(rv_, window_, s.row), s.result);
    EXPECT_EQ(Selected(), s.selected);
  }
  Modifiers(0);
  // Emptied here so that the count below covers this one click: clearing several rows must send a
  // single message.
  log_.clear();
  EXPECT_EQ(ClickRow(rv_, window_, 4 + 1), kN_RV_CLICK_OUTSIDE);  // outside the element's rows
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(log_.count(kQX_WIND_MSG_RV_SELECT_NONE), 1u);
  // no current row: a shift-click selects from row 0
  Modifiers(kMAC_MOD_SHIFT);
  EXPECT_EQ(ClickRow(rv_, window_, 2), kN_RV_CLICK_SELECTION_CHANGED);
  EXPECT_EQ(Selected(), (std::vector<u32>{0, 1, 2}));
  Modifiers(0);
}

// Two rows end at v = 67 and the click is at 88, inside the element. A single selection keeps its
// row after such a click; a multiple one loses it and reports a change, then answers NONE once
// nothing is left to clear.
TEST_F(Clicks, BelowTheRowsAMultipleSelectionIsCleared) {
  ASSERT_NE(MakeList(kN_RV_INIT_MULTISELECT, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 2);
  EXPECT_EQ(ClickRow(rv_, window_, 3), kN_RV_CLICK_SELECTION_CHANGED);
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(ClickRow(rv_, window_, 3), kN_RV_CLICK_NONE);
}

// In this mode a plain click flips its own row and leaves the others: rows 1 and 3 build up {1,
// 3}, and row 1 again leaves {3}. The command click takes over the replacing, so row 4 ends up
// alone.
TEST_F(Clicks, ToggleModeSwapsPlainAndCommandClicks) {
  ASSERT_NE(MakeList(kN_RV_INIT_MULTISELECT | kN_RV_INIT_TOGGLE_SELECT, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 5);
  EXPECT_EQ(ClickRow(rv_, window_, 1), kN_RV_CLICK_SELECTION_CHANGED);
  EXPECT_EQ(ClickRow(rv_, window_, 3), kN_RV_CLICK_SELECTION_CHANGED);
  EXPECT_EQ(Selected(), (std::vector<u32>{1, 3}));
  EXPECT_EQ(ClickRow(rv_, window_, 1), kN_RV_CLICK_SELECTION_CHANGED);
  EXPECT_EQ(Selected(), std::vector<u32>{3});
  Modifiers(kMAC_MOD_COMMAND);
  EXPECT_EQ(ClickRow(rv_, window_, 4), kN_RV_CLICK_SELECTION_CHANGED);
  EXPECT_EQ(Selected(), std::vector<u32>{4});
  Modifiers(0);
}

TEST_F(Clicks, SelectionCallsOfTheOwner) {
  ASSERT_NE(MakeList(kN_RV_INIT_MULTISELECT, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 12);
  log_.clear();
  N_RV_SELECT_ALL(rv_, 1);
  EXPECT_EQ(Selected().size(), 12u);
  Rect box{};
  // The count covers all 12 selected rows, but the box is bounded by the row area, which shows 5
  // of them.
  EXPECT_EQ(N_RV_GET_MAX_SELECTED(rv_, &box), 12u);
  EXPECT_EQ(box.top, rv_->rowRect.top);
  EXPECT_EQ(box.bottom, rv_->rowRect.bottom);
  // The result tells whether the row's state changed, so taking row 4 away a second time gives 0.
  // Valid rows here are 0 to 11; row 12 is refused.
  EXPECT_EQ(N_RV_SET_SELECTED(rv_, 4, 0, 1), 1);
  EXPECT_EQ(N_RV_SET_SELECTED(rv_, 4, 0, 1), 0);  // no change
  EXPECT_EQ(N_RV_SET_SELECTED(rv_, 12, 1, 1), 0);  // beyond the count
  log_.clear();
  N_RV_SELECT_NONE_BUT_ONE(rv_, 7, 1);
  EXPECT_EQ(Selected(), std::vector<u32>{7});
  // Eleven rows could change here, yet the owner hears one message for the whole call.
  EXPECT_EQ(log_.count(kQX_WIND_MSG_RV_SELECT), 1u);
  u16 first = 0;
  EXPECT_EQ(N_RV_GET_FIRST_SELECTED(rv_, &first), 1);
  EXPECT_EQ(first, 7);
  N_RV_SELECT_NONE(rv_, 1);
  EXPECT_EQ(N_RV_GET_MAX_SELECTED(rv_, &box), 0u);
  // With nothing selected the box comes back inverted, its top below its bottom, so a caller must
  // look at the count before using it.
  EXPECT_EQ(box.top, 32000);
  EXPECT_EQ(box.bottom, -32000);
}

TEST_F(Clicks, SelectItemSpecialKeepsTheRowAtItsDistanceFromTheTop) {
  ASSERT_NE(MakeList(0, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 30);
  struct Case {
    u32 row, margin, first;
  };
  // The first row is the row less the margin, held between 0 and 30 - 5 = 25. Row 10 gives 8, row
  // 1 would give -1 and stops at 0, row 29 would give 27 and stops at 25.
  for (Case c : {Case{10, 2, 8}, Case{1, 2, 0}, Case{29, 2, 25}, Case{12, 0, 12}, Case{14, 2, 12}}) {
    SCOPED_TRACE(c.row);
    N_RV_SELECT_ITEM_SPECIAL(rv_, c.row, c.margin);
    EXPECT_EQ(rv_->currentRow, c.row);
    EXPECT_EQ(rv_->firstRow, c.first);
    // The bar's value and the list's first row are kept equal; a call that moved one alone would
    // leave the bar showing the wrong place.
    EXPECT_EQ(rv_->vBar.element->value, c.first);
    u16 first = 0;
    EXPECT_TRUE(N_RV_GET_FIRST_SELECTED(rv_, &first));
    EXPECT_EQ(first, c.row);
  }
  // a list that fits stays at its top
  N_RV_SETMAX(rv_, 4);
  // Row 3 less the margin would start the list at 1, but 4 rows fit into the 5 visible ones, so
  // the highest start is 0.
  N_RV_SELECT_ITEM_SPECIAL(rv_, 3, 2);
  EXPECT_EQ(rv_->firstRow, 0u);
}

TEST_F(Clicks, SelectItemScrollsTheRowIntoView) {
  ASSERT_NE(MakeList(0, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 30);
  log_.clear();
  N_RV_SELECT_ITEM(rv_, 9);
  // The list moves no further than needed. Row 9 becomes the last of 5 visible rows, so the first
  // is 9 - 4 = 5; row 2 lies above that and becomes the first; row 4 is already within 2 to 6 and
  // moves nothing.
  EXPECT_EQ(rv_->firstRow, 5u);
  EXPECT_EQ(log_.count(kQX_WIND_MSG_RV_SELECT), 1u);
  N_RV_SELECT_ITEM(rv_, 2);
  EXPECT_EQ(rv_->firstRow, 2u);
  N_RV_SELECT_ITEM(rv_, 4);
  EXPECT_EQ(rv_->firstRow, 2u);
  log_.clear();
  // A row past the end is ignored entirely: the current row stays and the owner hears nothing.
  N_RV_SELECT_ITEM(rv_, 30);  // beyond the count
  EXPECT_EQ(rv_->currentRow, 4u);
  EXPECT_TRUE(log_.heard.empty());
}

// ---- keys ----

using Keys = RowViewTest;

TEST_F(Keys, UpAndDownWrapAndMoveTheList) {
  ASSERT_NE(MakeList(0, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 20);
  QX_CORE_GET_BEHAVIOR()->controlOptions = kQX_BEHA_RV_ROW_MARGIN;
  struct Step {
    const char *what;
    u16 key;
    u32 current, first;
  };
  N_RV_SELECT_NONE(rv_, 0);
  // The arrows move the current row and wrap at both ends; row 19 brings the list to its highest
  // start, 20 - 5 = 15. End, Home and the page keys go to the bar instead: the list moves, a page
  // being 5 rows, while the current row stays 0.
  const Step steps[] = {
      {"down with no current row", 31, 0, 0},  {"down", 31, 1, 0},       {"up", 30, 0, 0},
      {"up from row 0 wraps", 30, 19, 15},      {"down from the last wraps", 31, 0, 0},
      {"End goes to the bar", 4, 0, 15},        {"Home", 1, 0, 0},        {"Page Down", 12, 0, 5},
      {"Page Up", 11, 0, 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    const u8 taken = _N_RV_KEY(rv_, s.key);
    if (s.key == 30 || s.key == 31) {
      EXPECT_EQ(taken, 1);  // the scroll keys answer as the bar does
    }
    EXPECT_EQ(rv_->currentRow, s.current);
    EXPECT_EQ(rv_->firstRow, s.first);
  }
  // margin: the row stays 2 below the top
  rv_->currentRow = 8;
  // Down makes row 9 current, and with the margin of 2 the list starts at 9 - 2 = 7.
  EXPECT_EQ(_N_RV_KEY(rv_, 31), 1);
  EXPECT_EQ(rv_->firstRow, 7u);
  // without it the list moves only as far as the row needs
  QX_CORE_GET_BEHAVIOR()->controlOptions = 0;
  N_RV_SET_LIST_START(rv_, 0);
  // Down to row 4 still fits the visible rows 0 to 4, so the list stays. The next one, to row 5,
  // moves it by a single row.
  rv_->currentRow = 3;
  EXPECT_EQ(_N_RV_KEY(rv_, 31), 1);
  EXPECT_EQ(rv_->firstRow, 0u);
  EXPECT_EQ(_N_RV_KEY(rv_, 31), 1);
  EXPECT_EQ(rv_->firstRow, 1u);
  // with no current row, up takes the last
  rv_->currentRow = kN_RV_NO_ROW;
  EXPECT_EQ(_N_RV_KEY(rv_, 30), 1);
  EXPECT_EQ(rv_->currentRow, 19u);
  EXPECT_EQ(_N_RV_KEY(rv_, 28), 0);  // no horizontal bar
}

TEST_F(Keys, ReturnAndDeletePressTheButtons) {
  ASSERT_NE(MakeList(kN_RV_INIT_HSCROLL | kN_RV_INIT_BUTTON_B | kN_RV_INIT_BUTTON_D, kBounds, {100}, 15, 0, true,
                     [](N_ROWVIEW &r) {
                       r.buttonB = kButtonB;
                       r.buttonD = kButtonD;
                     }),
            nullptr);
  // Counts the hit messages logged for one element, which is how the owner learns that a key
  // pressed a button.
  auto hits = [&](u16 index) {
    size_t n = 0;
    for (const gui_test::Heard &h : log_.heard) n += h.message == kQX_WIND_MSG_ELEMENT_HIT && h.index == index;
    return n;
  };
  log_.clear();
  EXPECT_EQ(_N_RV_KEY(rv_, kQX_KEY_RETURN), 1);
  EXPECT_EQ(_N_RV_KEY(rv_, kQX_KEY_ENTER), 1);
  EXPECT_EQ(hits(kButtonD), 2u);
  // Delete is not taken while the list is empty, so button B sends no hit; with rows present both
  // delete keys press it. Return and Enter press button D even without rows.
  EXPECT_EQ(_N_RV_KEY(rv_, 8), 0);  // no rows: B stays
  N_RV_SETMAX(rv_, 3);
  EXPECT_EQ(_N_RV_KEY(rv_, 8), 1);
  EXPECT_EQ(_N_RV_KEY(rv_, kQX_KEY_FORWARD_DELETE), 1);
  EXPECT_EQ(hits(kButtonB), 2u);
  // with a default button in the window, Return is the window's
  AddItem(20, Rect{200, 20, 220, 80});
  // The default flag alone makes the list give up Return. The key is answered with 0 and button
  // D's count stays at 2.
  Element(window_, 20)->flags |= kQX_ELEM_FLAG_DEFAULT;
  EXPECT_EQ(_N_RV_KEY(rv_, kQX_KEY_RETURN), 0);
  EXPECT_EQ(hits(kButtonD), 2u);
}

using TypeAhead = RowViewTest;

TEST_F(TypeAhead, FindsTheFirstRowWhoseTextBeginsWithTheKeys) {
  ASSERT_NE(MakeList(0, kBounds, {100, 100}), nullptr);
  // The rows are chosen to compete: two begin with "ap" in different case, three with "b", and one
  // is empty and must not match a typed prefix.
  text_ = {{"Apple", "x"}, {"apricot", "y"}, {"Banana", "z"}, {"", "q"}, {"blueberry", "r"}, {"Cherry", "s"},
           {"b", "t"}};
  N_RV_SETMAX(rv_, u32(text_.size()));
  CLK_TEST_SET_TICKS(5000);
  // An expiry of 0 lies before the clock's 5000, so text left by an earlier search cannot be
  // continued by the first key.
  n_nv_keycap_to = 0;
  struct Step {
    const char *what;
    u16 key;
    u32 advance;  // ticks before the key
    u8 taken;
    u32 current;
    const char *text;
  };
  // Each key adds to the text the steps before it typed, and the search starts from the top: "b"
  // finds Banana in row 2, "bL" blueberry in row 4. A key 89 ticks after the last still continues
  // the text, one 91 ticks after starts a new one. A text without a match stays, and so does the
  // current row.
  const Step steps[] = {
      {"first key", 'b', 0, 1, 2, "b"},
      {"case does not count", 'L', 10, 1, 4, "bL"},
      {"no match keeps the row", 'x', 10, 1, 4, "bLx"},
      {"after a pause a new search", 'c', 91, 1, 5, "c"},
      {"a short text does not match", 'h', 10, 1, 5, "ch"},
      {"tab empties the text", 9, 10, 0, 5, ""},
      {"then the prefix alone", 'a', 10, 1, 0, "a"},
      {"just inside the time-out", 'p', 89, 1, 0, "ap"},
      {"apr", 'r', 10, 1, 1, "apr"},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    CLK_TEST_ADVANCE_TICKS(s.advance);
    EXPECT_EQ(N_RV_AUTO_KEYFIND(rv_, s.key), s.taken);
    EXPECT_EQ(rv_->currentRow, s.current);
    // The typed text is a Pascal string: byte 0 holds the length and the characters follow from
    // byte 1.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(n_nv_keycap + 1), n_nv_keycap[0]), s.text);
  }
  // the sort column is searched when it is shown
  rv_->sortColumn = 1;
  // Waiting past the time-out makes "s" a text of its own; otherwise it would be added to "apr"
  // and find nothing.
  CLK_TEST_ADVANCE_TICKS(200);
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv_, 's'), 1);
  EXPECT_EQ(rv_->currentRow, 5u);
}

TEST_F(TypeAhead, KeysAfterTheLastOneThatFitsAreIgnored) {
  ASSERT_NE(MakeList(0, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 3);
  CLK_TEST_SET_TICKS(5000);
  n_nv_keycap_to = 0;
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv_, 'a'), 1);
  // Fills the text to 255 characters, the most its length byte can count. The next key comes 50
  // ticks after the first, inside the time-out, so it would be appended if there were room.
  std::memset(n_nv_keycap + 1, 'a', 255);
  n_nv_keycap[0] = 255;
  const s32 expiry = n_nv_keycap_to;
  CLK_TEST_SET_TICKS(5050);
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv_, 'b'), 1);
  EXPECT_EQ(n_nv_keycap[0], 255);
  EXPECT_EQ(n_nv_keycap[255], 'a');
  // The ignored key is still answered as taken, but it does not prolong the time-out, so a full
  // text expires on time and typing can begin again.
  EXPECT_EQ(n_nv_keycap_to, expiry);
  // no drawing reaches the screen: drawing is locked and the proc's strings are only caught
  EXPECT_EQ(window_->view->gdi.drawLock, 0);
}

TEST_F(TypeAhead, WithoutShownColumnsNothingIsTaken) {
  ASSERT_NE(MakeList(0, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 3);
  // The search reads the text of a shown column. With the one column hidden there is nothing to
  // search, and the key is left to others.
  rv_->columns[0].bits |= kN_RV_COL_HIDDEN;
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv_, 'a'), 0);
}

// ---- moving records and columns ----

using Moves = RowViewTest;

TEST_F(Moves, SwapItemsShiftsOrExchangesRecords) {
  ASSERT_NE(MakeList(0, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 6);
  struct Case {
    const char *what;
    u32 mods, from, to;
    std::vector<s32> after;
  };
  // Without a modifier the record is taken out and put in at its new place, and those between
  // shift by one: 1 to 4 moves 2, 3 and 4 up. With option or command the two records trade places
  // and the rest stay. Six records end at index 5, so a target of 6 leaves the array as it was.
  const Case cases[] = {
      {"down", 0, 1, 4, {0, 2, 3, 4, 1, 5}},
      {"up", 0, 4, 1, {0, 4, 1, 2, 3, 5}},
      {"option exchanges", kMAC_MOD_OPTION, 1, 4, {0, 4, 2, 3, 1, 5}},
      {"command exchanges", kMAC_MOD_COMMAND, 0, 5, {5, 1, 2, 3, 4, 0}},
      {"beyond the rows moves nothing", 0, 2, 6, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<s32> a = {0, 1, 2, 3, 4, 5};
    Modifiers(c.mods);
    // The call moves raw records of the owner's array, so the size passed must be that of one
    // element.
    N_RV_HANDLE_SWAP_ITEMS(rv_, a.data(), sizeof(s32), c.from, c.to);
    EXPECT_EQ(a, c.after);
  }
  Modifiers(0);
}

TEST_F(Moves, HeaderDragsResizeAndReorderColumns) {
  ASSERT_NE(MakeList(kN_RV_INIT_HSCROLL, kBounds, {40, 50, 60}), nullptr);
  struct Resize {
    const char *what;
    u16 column;
    s16 press, release;
    u8 changed;
    u16 width;
  };
  // The new width runs from the column's left edge to the release point, not by the distance
  // dragged. Column 0 starts at h = 30, so a release at 100 gives 70. Column 1 then starts at 100,
  // and a release at 20 is held at 8. A release at the press changes nothing, although 90 - 30
  // would give 60.
  for (const Resize &r : {Resize{"wider", 0, 68, 100, 1, 70}, Resize{"never below 8", 1, 115, 20, 1, 8},
                          Resize{"release at the press", 0, 90, 90, 0, 70}}) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(_N_RV_RESIZE_COLUMN(rv_, r.column, r.press, r.release), r.changed);
    EXPECT_EQ(rv_->columns[r.column].width, r.width);
  }
  EXPECT_EQ(rv_->totalWidth, 70 + 8 + 60);
  // Lists the column ids by slot: the id stays with a column when it moves, so the list shows the
  // order after a drag.
  auto ids = [&] {
    std::vector<u16> out;
    for (u16 i = 0; i < 3; ++i) out.push_back(N_RV_COL_ID(rv_->columns[i]));
    return out;
  };
  EXPECT_EQ(_N_RV_MOVE_COLUMN(rv_, 1, 1), 0);
  EXPECT_EQ(ids(), (std::vector<u16>{0, 1, 2}));
  EXPECT_EQ(_N_RV_MOVE_COLUMN(rv_, 0, 2), 1);  // onto the last: to the end
  EXPECT_EQ(ids(), (std::vector<u16>{1, 2, 0}));
  EXPECT_EQ(n_nv_swapped, 1);
  // The same column is taken back from the last slot to the first, which restores the order; its
  // width of 70 has come along both ways.
  EXPECT_EQ(_N_RV_MOVE_COLUMN(rv_, 2, 0), 1);
  EXPECT_EQ(ids(), (std::vector<u16>{0, 1, 2}));
  EXPECT_EQ(rv_->columns[0].width, 70);  // widths travel with their slots
}

// ---- as the list chooser uses it ----

TEST_F(Clicks, AListOfChoicesPreselectsSizesAndAnswersItsRow) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS | 0x400, kBounds, {0}), nullptr);
  EXPECT_EQ(rv_->flags & (kN_RV_FLAG_CELL_PAINT | kN_RV_FLAG_ROW_HILITE | kN_RV_FLAG_ROW_LINES),
            kN_RV_FLAG_CELL_PAINT | kN_RV_FLAG_ROW_HILITE | kN_RV_FLAG_ROW_LINES);
  EXPECT_EQ(N_RV_GET_GDI(rv_), &window_->view->gdi);
  for (int i = 0; i < 20; ++i) text_.push_back({"Font " + std::to_string(i)});
  N_RV_SETMAX(rv_, 20);
  // The column was made with width 0, so it must be sized from its texts before it can show them;
  // this needs the rows and the texts to be set already.
  N_RV_AUTO_SIZE_COLUMNS(rv_, 1);
  EXPECT_GT(rv_->columns[0].width, 8);
  N_RV_SELECT_ITEM_SPECIAL(rv_, 7, 2);
  EXPECT_EQ(rv_->firstRow, 5u);
  u16 row = 0;
  EXPECT_TRUE(N_RV_GET_FIRST_SELECTED(rv_, &row));
  EXPECT_EQ(row, 7);
  ap.clickCount = 2;
  // The list starts at row 7 - 2 = 5, so visible row 3 is row 8. The double click alone leaves row
  // 7 selected, and the single click after it selects row 8.
  EXPECT_EQ(ClickRow(rv_, window_, 3), kN_RV_CLICK_DOUBLE);
  EXPECT_TRUE(N_RV_GET_FIRST_SELECTED(rv_, &row));
  EXPECT_EQ(row, 7);  // the first click of the pair chose the row
  ap.clickCount = 1;
  EXPECT_EQ(ClickRow(rv_, window_, 3), kN_RV_CLICK_SELECTION_CHANGED);
  EXPECT_TRUE(N_RV_GET_FIRST_SELECTED(rv_, &row));
  EXPECT_EQ(row, 8);
}

// ---- through the main loop ----

using Loop = RowViewTest;

TEST_F(Loop, ADoubleClickOnARowReachesTheOwnerAsDouble) {
  ASSERT_NE(MakeList(0, kBounds, {100, 100}), nullptr);
  N_RV_SETMAX(rv_, 4);
  std::vector<s16> results;
  // Stands in for the owner's window procedure: hits on the list go to the row view and their
  // results are kept, and 1 marks them as handled. Other messages must go on to the standard
  // handling.
  log_.on = [&](QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr) -> s32 {
    if (message == kQX_WIND_MSG_ELEMENT_HIT && index == kList) {
      results.push_back(N_RV_HANDLE_EXTENDED(rv_, nullptr, nullptr, nullptr));
      return 1;
    }
    return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  };
  QX_WIND_SELECT(window_);
  // Injected clicks are in screen coordinates, while RowV gives window ones. Both clicks use the
  // same point so that the second counts as a double.
  const Point where = Screen(window_, RowV(2), 60);
  WM_INJECT_CLICK(where);
  WM_INJECT_CLICK(where);
  auto cycle = [] { _Mac_EventCycle(true); };
  // The clicks arrive through the event loop, so it is run until both results are in. The size is
  // then asserted before results[1] is read.
  EXPECT_TRUE(WAIT_FOR(results.size() >= 2, cycle));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], kN_RV_CLICK_SELECTION_CHANGED);
  EXPECT_EQ(results[1], kN_RV_CLICK_DOUBLE);
  EXPECT_EQ(rv_->currentRow, 2u);
  u16 first = 0;
  EXPECT_TRUE(N_RV_GET_FIRST_SELECTED(rv_, &first));
  EXPECT_EQ(first, 2);
}

TEST_F(Loop, TheWindowLayersOwnHandlingSelectsTheClickedRow) {
  ASSERT_NE(MakeList(kN_RV_INIT_MULTISELECT, kBounds, {100, 100}), nullptr);
  N_RV_SETMAX(rv_, 4);
  // No row view call is made by the owner here: the window layer's standard handling has to find
  // the list and pass the click on by itself.
  log_.standard = true;
  QX_WIND_SELECT(window_);
  WM_INJECT_CLICK(Screen(window_, RowV(3), 60));
  auto cycle = [] { _Mac_EventCycle(true); };
  EXPECT_TRUE(WAIT_FOR(N_RV_GET_SELECTED(rv_, 3), cycle));
  EXPECT_EQ(Selected(), std::vector<u32>{3});
}

TEST_F(Loop, TheWheelMovesTheListThroughItsBar) {
  ASSERT_NE(MakeList(0, kBounds, {100, 100}), nullptr);
  N_RV_SETMAX(rv_, 40);
  QX_ELEMENT *list = Element(window_, kList);
  // The wheel's movement is handed over by pointer: a negative one goes towards the end, a
  // positive one back towards the top. The checks cover the direction and that list and bar agree,
  // not how many rows a notch moves.
  s16 delta = -3;  // towards the end of the list
  gMOUSE_WHEEL_HORIZ = 0;
  list->hook(list, kQX_ELEM_MSG_WHEEL, 0, &delta, list->hookData);
  EXPECT_GT(rv_->firstRow, 0u);
  EXPECT_EQ(rv_->firstRow, rv_->vBar.element->value);
  const u32 after = rv_->firstRow;
  delta = 1;
  list->hook(list, kQX_ELEM_MSG_WHEEL, 0, &delta, list->hookData);
  EXPECT_LT(rv_->firstRow, after);
}

}  // namespace
}  // namespace rowview_test
