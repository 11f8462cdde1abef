// Row view geometry and model: whole rows, header/footer/row rects, the bars around the rows,
// columns (hidden, frozen, the last one reaching the edge), the vertical and horizontal ranges,
// the row count and what the owner hears of it, the saved column slots, initialisation.
#include "qx_nrowv_fixture.h"

#include "menu.h"
#include "qx_menus.h"

namespace rowview_test {
namespace {

using Geometry = RowViewTest;

// Builds a new window per case and compares the areas with sums made from the header, footer and
// row heights.
TEST_F(Geometry, TheElementEndsOnAWholeRowAndTheAreasFollowTheHeights) {
  struct Case {
    u16 header, footer;
    s16 height;
    u32 visible;
  };
  // In the first case 102 pixels less the header of 15 leave 87: five rows and 7 pixels that are
  // cut off, so the bottom is 115. In the last the height of 10 is less than the header, which
  // gives no rows and a bottom of 35, below the 30 asked for.
  for (Case c : {Case{15, 0, 15 + 5 * 16 + 7, 5}, Case{0, 0, 64, 4}, Case{15, 12, 15 + 12 + 3 * 16 + 15, 3},
                 Case{15, 0, 10, 0}}) {
    SCOPED_TRACE(testing::Message() << "header " << c.header << " footer " << c.footer << " height " << c.height);
    ASSERT_NE(MakeList(0, Rect{20, 30, s16(20 + c.height), 230}, {50, 50}, c.header, c.footer), nullptr);
    EXPECT_EQ(rv_->visibleRows, c.visible);
    const s16 bottom = s16(20 + c.header + c.footer + c.visible * 16);
    EXPECT_EQ(rv_->elementRect.bottom, bottom);
    EXPECT_EQ(Element(window_, kList)->bounds.bottom, bottom);
    // The header area ends 3 pixels above the rows and the footer area starts 3 pixels below them;
    // these gaps are part of the header and footer heights.
    EXPECT_EQ(rv_->headerRect.bottom, s16(20 + c.header - 3));
    EXPECT_EQ(rv_->rowRect.top, s16(20 + c.header));
    EXPECT_EQ(rv_->rowRect.bottom, s16(bottom - c.footer));
    EXPECT_EQ(rv_->footerRect.top, s16(bottom - c.footer + 3));
    // MakeList overwrites window_, so the window has to go before the next case makes another.
    QX_WIND_KILL(window_);
  }
}

TEST_F(Geometry, BarsStandBesideAndBelowTheRows) {
  ASSERT_NE(MakeList(kN_RV_INIT_HSCROLL, Rect{20, 30, 20 + 15 + 80, 230}, {50, 50}), nullptr);
  // MakeList adds both bars as 10 by 10 squares in the corner, so the positions read here come
  // from the list's initialisation.
  const Rect v = Element(window_, kVBar)->bounds, h = Element(window_, kHBar)->bounds;
  EXPECT_EQ(v.top, rv_->rowRect.top - 1);
  EXPECT_EQ(v.left, rv_->rowRect.right + 2);
  EXPECT_EQ(v.bottom, rv_->rowRect.bottom + 1);
  EXPECT_EQ(h.top, rv_->elementRect.bottom + 2);
  EXPECT_EQ(h.left, rv_->elementRect.left - 1);
  EXPECT_EQ(h.right, rv_->elementRect.right + 1);
  // Initialisation also turns the plain user items into sliders and links the vertical one to the
  // list.
  EXPECT_EQ(Element(window_, kVBar)->linkedIndex, kList);
  EXPECT_EQ(Element(window_, kVBar)->kind, kQX_ELEM_KIND_SLIDER);
  // the focus ring takes in the bars
  const Rect f = Element(window_, kList)->focusRect;
  EXPECT_EQ(f.right, v.right - 1 + 3);
  EXPECT_EQ(f.bottom, h.bottom - 1 + 3);
  EXPECT_EQ(Element(window_, kList)->eraseRect.top, rv_->elementRect.top);
}

// With all four buttons on, A and B shorten the vertical bar from below and C and D push the start
// of the horizontal bar to the right.
TEST_F(Geometry, ButtonsTakeTheirSquaresFromTheBars) {
  const u32 all = kN_RV_INIT_HSCROLL | kN_RV_INIT_BUTTON_A | kN_RV_INIT_BUTTON_B | kN_RV_INIT_BUTTON_C |
                  kN_RV_INIT_BUTTON_D;
  // The fixture adds no elements for the buttons. The record only names their indexes, and
  // initialisation creates them.
  ASSERT_NE(MakeList(all, Rect{20, 30, 20 + 15 + 80, 230}, {50}, 15, 0, true,
                     [](N_ROWVIEW &r) {
                       r.buttonA = kButtonA;
                       r.buttonB = kButtonB;
                       r.buttonC = kButtonC;
                       r.buttonD = kButtonD;
                     }),
            nullptr);
  const Rect rows = rv_->rowRect, el = rv_->elementRect;
  const Rect b = Element(window_, kButtonB)->bounds, a = Element(window_, kButtonA)->bounds;
  // Each button is 16 pixels with one pixel between neighbours, hence the steps of 17. The rows
  // end at 115, so B spans 117 to 133, A ends at 116 and the vertical bar at 99.
  EXPECT_EQ(b.bottom, rows.bottom + 18);
  EXPECT_EQ(b.top, b.bottom - 16);
  EXPECT_EQ(a.bottom, b.bottom - 17);
  EXPECT_EQ(a.left, rows.right + 2);
  EXPECT_EQ(Element(window_, kVBar)->bounds.bottom, a.bottom - 17);
  EXPECT_EQ(Element(window_, kButtonC)->bounds.left, el.left - 1);
  EXPECT_EQ(Element(window_, kButtonD)->bounds.left, el.left + 16);
  EXPECT_EQ(Element(window_, kHBar)->bounds.left, el.left - 1 + 34);
  // B is made disabled and follows the row count
  EXPECT_FALSE(Element(window_, kButtonB)->flags & kQX_ELEM_FLAG_ENABLED);
  // B is enabled only while the list has rows; A stays enabled even when the list is empty, as the
  // last check shows.
  N_RV_SETMAX(rv_, 3);
  EXPECT_TRUE(Element(window_, kButtonB)->flags & kQX_ELEM_FLAG_ENABLED);
  N_RV_SETMAX(rv_, 0);
  EXPECT_FALSE(Element(window_, kButtonB)->flags & kQX_ELEM_FLAG_ENABLED);
  EXPECT_TRUE(Element(window_, kButtonA)->flags & kQX_ELEM_FLAG_ENABLED);
}

// Covers the two refusals, a missing element and a null window, then the two ways of owning the
// record: used in place, or copied.
TEST_F(Geometry, InitFailsWithoutItsElementAndCopiesOnRequest) {
  ASSERT_NE(MakeList(0, Rect{20, 30, 115, 230}, {50}), nullptr);
  N_ROWVIEW missing{};
  missing.elementIndex = 40;
  EXPECT_EQ(N_RV_INIT_EXTENDED(&missing, window_, Draw, 0), nullptr);
  EXPECT_EQ(N_RV_INIT_EXTENDED(&missing, nullptr, Draw, 0), nullptr);
  // Without the copy option the caller's own record becomes the row view, so it has to live as
  // long as the element does.
  EXPECT_EQ(rv_, &record_);
  EXPECT_EQ(Element(window_, kList)->kind, kQX_ELEM_KIND_ROW_VIEW);
  EXPECT_EQ(Element(window_, kList)->widget, rv_);
  // slots carry their index as id, whatever the caller left in them
  for (u16 i = 0; i < kN_RV_MAX_COLUMNS; ++i) EXPECT_EQ(rv_->columns[i].bits, i);

  AddItem(9, Rect{150, 30, 250, 230});
  // A record with poor values: more columns than there are slots, stray flags, no row height and
  // no draw proc. The checks below show what replaces each.
  N_ROWVIEW rec{};
  rec.elementIndex = 9;
  rec.columnCount = 40;
  rec.flags = 0xFFFF;
  N_ROWVIEW *copy = N_RV_INIT_EXTENDED(&rec, window_, nullptr, kN_RV_INIT_COPY | kN_RV_INIT_MULTISELECT);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &rec);
  // The copy belongs to the element, which is why killing the element at the end is enough to
  // release it.
  EXPECT_EQ(Element(window_, 9)->ownedWidget, copy);
  EXPECT_EQ(copy->columnCount, 30);
  // A row height of zero is replaced by one derived from the font size.
  EXPECT_EQ(copy->rowHeight, ap.fontSizes[3] + 4);
  EXPECT_EQ(copy->drawProc, _N_RV_DRAW_DEF);
  // The flags the caller left are dropped; the result is built from the options and from the
  // view's own state.
  EXPECT_EQ(copy->flags, kN_RV_FLAG_ENABLED | kN_RV_FLAG_KEPT | kN_RV_FLAG_MULTISELECT);
  QX_ELEMENT_KILL(window_, Element(window_, 9));  // frees the copy (the sanitizer run checks)
}

// The caller's column menu: item n is column id n - 1, shown columns checked, the chosen one
// hidden or shown again.
TEST_F(Geometry, TheColumnMenuChecksShownColumnsAndTogglesTheChosenOne) {
  ASSERT_NE(MakeList(kN_RV_INIT_HSCROLL, Rect{20, 30, 115, 230}, {40, 30, 50}), nullptr);
  QX_MENU *menu = QX_MENU_NEW(900, QXP("Columns"));
  for (const u8 *t : {QXP("A"), QXP("B"), QXP("C"), QXP("D")}) QX_MENU_APPEND_ITEM(menu, t, 0, 0);
  // B starts hidden, so the first choice has something to bring back. The rows of the table build
  // on each other: each starts from what the one before left.
  rv_->columns[1].bits |= kN_RV_COL_HIDDEN;
  struct Row {
    u16 item;
    bool hiddenAfter[3];
  } rows[] = {
      {.item = 2, .hiddenAfter = {false, false, false}},  // B shown again
      {.item = 1, .hiddenAfter = {true, false, false}},
      {.item = 4, .hiddenAfter = {true, false, false}},   // beyond the column count: nothing
  };
  // Static because the track proc is a plain function pointer, and a lambda that captures a local
  // cannot become one.
  static u16 chosen;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.item);
    WM_INJECT_MOUSE_MOVE(Point{200, 300});
    chosen = r.item;
    MN_SET_TRACK_PROC([](MenuRef, u16) {
      // Takes itself out first, so the click is injected once per opened menu.
      MN_SET_TRACK_PROC(nullptr);
      // The menu opens 20 pixels left of and 5 above the mouse.
      const Point p{s16(195 + 2 + 16 * (chosen - 1) + 8), s16(280 + 10)};
      WM_INJECT_MOUSE_DOWN(p);
      WM_INJECT_MOUSE_UP(p);
    });
    N_RV_HANDLE_COLUMN_POPUP(rv_, menu);
    for (u16 i = 0; i < 3; ++i) EXPECT_EQ(N_RV_COL_IS_HIDDEN(rv_->columns[i]), r.hiddenAfter[i]) << i;
    _Mac_ResetButtons();
  }
  // The marks are set when the menu opens, not when an item is chosen. At the last opening A was
  // hidden and B shown, and item 4 changed nothing after that.
  EXPECT_TRUE(menu->items[1].flags & kQX_MENU_ITEM_CHECKED) << "B was shown when the menu opened last";
  EXPECT_FALSE(menu->items[0].flags & kQX_MENU_ITEM_CHECKED);
  _QX_MENU_RESET();
}

TEST_F(Geometry, ColumnsLayOutInSlotOrderAndTheLastShownReachesTheEdge) {
  // The widths add up to 140 in a list 200 wide, so there is spare room for the last shown column
  // to take.
  ASSERT_NE(MakeList(kN_RV_INIT_HSCROLL, Rect{20, 30, 115, 230}, {40, 30, 50, 20}), nullptr);
  struct Case {
    const char *what;
    // 0x2 hides slot 1, 0xC slots 2 and 3, 0xE leaves only slot 0.
    u16 hidden;  // bit per slot
    u16 frozen, offset, slot;
    s16 left, right;
  };
  // The list starts at 30, so slot 1 normally spans 70 to 100 and an offset of 25 moves it to 45
  // to 75. With slot 0 frozen at 30 to 70 it keeps those numbers: the rectangle is not clipped
  // where it runs under the frozen column.
  const Case cases[] = {
      {"first", 0, 0, 0, 0, 30, 70},
      {"last reaches the edge", 0, 0, 0, 3, 150, 230},
      {"hidden slots take no room", 0x2, 0, 0, 2, 70, 120},
      {"all after it hidden: reaches the edge", 0xC, 0, 0, 1, 70, 230},
      {"only one shown spans the width", 0xE, 0, 0, 0, 30, 230},
      {"hidden asks give the last shown", 0x8, 0, 0, 3, 100, 230},
      {"scrolled", 0, 0, 25, 1, 45, 75},
      {"frozen keeps its place", 0, 1, 25, 0, 30, 70},
      {"behind the frozen one", 0, 1, 25, 1, 45, 75},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Writes the whole word, id and hidden bit together, so nothing hidden in one case carries
    // over to the next.
    for (u16 i = 0; i < 4; ++i)
      rv_->columns[i].bits = u16(i | ((c.hidden >> i) & 1 ? kN_RV_COL_HIDDEN : 0));
    rv_->frozenColumns = c.frozen;
    rv_->hOffset = c.offset;
    const Rect r = N_RV_GETNthCOL(rv_, rv_->rowRect, c.slot);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.right, c.right);
    EXPECT_EQ(r.top, rv_->rowRect.top);
  }
  // The item rectangles below depend on offset, frozen count and hidden bits, so these go back to
  // plain values first.
  rv_->hOffset = 0;
  rv_->frozenColumns = 0;
  for (u16 i = 0; i < 4; ++i) rv_->columns[i].bits = i;
  N_RV_SETMAX(rv_, 20);
  const Rect cell = N_RV_GETITEMRECT(rv_, 0, 0, 1, 3);
  EXPECT_EQ(cell.top, rv_->rowRect.top + 3 * 16);
  EXPECT_EQ(cell.left, 70);
  // A one in second place asks for the whole row, and the column is then ignored: the result runs
  // from edge to edge.
  const Rect row = N_RV_GETITEMRECT(rv_, 1, 0, 0, 2);
  EXPECT_EQ(row.left, rv_->rowRect.left);
  EXPECT_EQ(row.right, rv_->rowRect.right);
  N_RV_SET_LIST_START(rv_, 5);
  EXPECT_LT(N_RV_GETITEMRECT(rv_, 1, 0, 0, 2).top, rv_->rowRect.top);  // not visible: outside
  EXPECT_EQ(N_RV_GET_COL_BY_NUM(rv_, 2), &rv_->columns[2]);
  // Slot 9 does carry id 9 from initialisation, but only four columns are in use and the search
  // does not go past them.
  EXPECT_EQ(N_RV_GET_COL_BY_NUM(rv_, 9), nullptr);
}

TEST_F(Geometry, HorizontalRangeFollowsTheShownWidthsAndAnOffsetBeyondItStartsOver) {
  // 300 pixels of columns in a view of 200 leave a range of 100, and a page is the width of the
  // view.
  ASSERT_NE(MakeList(kN_RV_INIT_HSCROLL, Rect{20, 30, 115, 230}, {120, 100, 80}), nullptr);
  EXPECT_EQ(rv_->totalWidth, 300);
  N_SLIDER *bar = &rv_->hBar;
  EXPECT_EQ(bar->element->maximum, 100u);
  EXPECT_EQ(bar->pageStep, 200u);
  // The fields are written directly, so nothing is adjusted until the setup call runs.
  rv_->hOffset = 90;
  rv_->columns[2].bits |= kN_RV_COL_HIDDEN;  // range 20: 90 is beyond it
  _N_RV_SETUP_HSCROLL(rv_);
  // With 220 pixels shown the range is 20. An offset of 90 is not cut to 20 but goes back to 0,
  // while the 15 below lies inside the range and is kept.
  EXPECT_EQ(rv_->hOffset, 0);
  EXPECT_EQ(bar->element->maximum, 20u);
  rv_->hOffset = 15;
  _N_RV_SETUP_HSCROLL(rv_);
  EXPECT_EQ(rv_->hOffset, 15);
  EXPECT_EQ(bar->element->value, 15u);
  rv_->columns[0].width = 10;  // everything fits
  _N_RV_SETUP_HSCROLL(rv_);
  EXPECT_EQ(rv_->hOffset, 0);
  EXPECT_EQ(bar->element->maximum, 0u);
  EXPECT_FALSE(window_->flags & kQX_WIND_FLAG_PAGE_HIDDEN);
}

// Runs the steps on one list, each going on from the state the last one left, and compares fields,
// bar and messages after each new count.
TEST_F(Geometry, TheRowCountSetsTheVerticalRangeAndTellsTheOwner) {
  ASSERT_NE(MakeList(0, Rect{20, 30, 20 + 15 + 80, 230}, {100}), nullptr);  // 5 visible rows
  struct Step {
    const char *what;
    u32 count;
    u32 startAt;  // first row set before, kN_RV_NO_ROW: leave
    u32 select;   // row made current before, kN_RV_NO_ROW: leave
    u32 first, max, current;
    std::vector<s16> heard;
  };
  // The range is the count less the 5 visible rows, and not below 0. Going from 30 to 8 rows gives
  // 3, so a first row of 12 becomes 3 while row 7 stays current; at 6 rows it no longer exists and
  // is cleared. In the last step the owner hears that nothing is selected, yet currentRow still
  // holds 2, so that field alone does not tell whether a row is selected.
  const Step steps[] = {
      {"0 to n makes row 0 current", 20, kN_RV_NO_ROW, kN_RV_NO_ROW, 0, 15, 0, {kQX_WIND_MSG_RV_SELECT}},
      {"growing keeps the selection", 30, 12, 7, 12, 25, 7, {}},
      {"shrinking limits the first row", 8, kN_RV_NO_ROW, kN_RV_NO_ROW, 3, 3, 7, {}},
      {"below the selected row clears it", 6, kN_RV_NO_ROW, kN_RV_NO_ROW, 1, 1, kN_RV_NO_ROW,
       {kQX_WIND_MSG_RV_SELECT_NONE}},
      {"everything fits", 4, kN_RV_NO_ROW, 2, 0, 0, 2, {}},
      {"0 after a selection", 0, kN_RV_NO_ROW, kN_RV_NO_ROW, 0, 0, 2, {kQX_WIND_MSG_RV_SELECT_NONE}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    // Set in the fields and not through the calls, with the log cleared afterwards, so the
    // messages compared come from the new count alone.
    if (s.startAt != kN_RV_NO_ROW) rv_->firstRow = s.startAt;
    if (s.select != kN_RV_NO_ROW) rv_->currentRow = s.select;
    log_.clear();
    N_RV_SETMAX(rv_, s.count);
    EXPECT_EQ(rv_->rowCount, s.count);
    EXPECT_EQ(rv_->firstRow, s.first);
    EXPECT_EQ(rv_->vBar.element->maximum, s.max);
    EXPECT_EQ(rv_->vBar.element->value, s.first);
    EXPECT_EQ(rv_->vBar.pageStep, 5u);
    EXPECT_EQ(rv_->currentRow, s.current);
    EXPECT_EQ(log_.messages_except({kQX_WIND_MSG_VALUE_CHANGED}), s.heard);  // 35: the bar's own
  }
}

TEST_F(Geometry, MultipleSelectionGetsANewBitmapWithTheCount) {
  ASSERT_NE(MakeList(kN_RV_INIT_MULTISELECT, Rect{20, 30, 115, 230}, {100}), nullptr);
  N_RV_SETMAX(rv_, 10);
  EXPECT_EQ(Selected(), std::vector<u32>{0});
  N_RV_SELECT_NONE_BUT_ONE(rv_, 6, 0);
  N_RV_SETMAX(rv_, 20);  // the selected row stays the only one
  EXPECT_EQ(Selected(), std::vector<u32>{6});
  // Unlike the single selection above, which ends with no row when its row is lost, this one falls
  // back to row 0.
  N_RV_SETMAX(rv_, 4);  // it is gone: row 0
  EXPECT_EQ(Selected(), std::vector<u32>{0});
  // An empty list has no bitmap at all, so code that reads selection must expect null; asking for
  // the first selected row then gives 0.
  N_RV_SETMAX(rv_, 0);
  EXPECT_EQ(rv_->selection, nullptr);
  EXPECT_EQ(N_RV_GET_FIRST_SELECTED(rv_, nullptr), 0);
}

// In the other modes the step from no rows to some selects row 0; with toggling that first
// selection is left out.
TEST_F(Geometry, ToggleModeStartsWithNothingSelected) {
  ASSERT_NE(MakeList(kN_RV_INIT_MULTISELECT | kN_RV_INIT_TOGGLE_SELECT, Rect{20, 30, 115, 230}, {100}), nullptr);
  N_RV_SETMAX(rv_, 10);
  EXPECT_TRUE(Selected().empty());
}

TEST_F(Geometry, ListStartAndTheBar) {
  ASSERT_NE(MakeList(0, Rect{20, 30, 115, 230}, {100}), nullptr);
  N_RV_SETMAX(rv_, 50);
  // Five rows are visible, so starting at 12 shows rows 12 to 16; the checks take both ends and
  // the row just beyond each.
  N_RV_SET_LIST_START(rv_, 12);
  EXPECT_EQ(rv_->firstRow, 12u);
  EXPECT_EQ(N_RV_GET_LIST_START(rv_), 12u);
  EXPECT_TRUE(N_RV_IS_ROW_VISIBLE(rv_, 12));
  EXPECT_TRUE(N_RV_IS_ROW_VISIBLE(rv_, 16));
  EXPECT_FALSE(N_RV_IS_ROW_VISIBLE(rv_, 17));
  EXPECT_FALSE(N_RV_IS_ROW_VISIBLE(rv_, 11));
  // the user moves the bar: the list follows, and says so with the scroll message
  rv_->flags |= kN_RV_FLAG_SCROLL_MESSAGE;
  rv_->vBar.element->value = 20;
  log_.clear();
  QX_ELEMENT *list = Element(window_, kList);
  // Calls the list's hook as the linked bar would. The 1 marks a change by the user; the same
  // message with 0, further down, must leave the list where it is.
  list->hook(list, kQX_ELEM_MSG_LINKED_CHANGED, 1, nullptr, list->hookData);
  EXPECT_EQ(rv_->firstRow, 20u);
  EXPECT_EQ(log_.count(kQX_WIND_MSG_RV_SCROLL), 1u);
  // a change the program made (not by the user) is not followed
  rv_->vBar.element->value = 3;
  list->hook(list, kQX_ELEM_MSG_LINKED_CHANGED, 0, nullptr, list->hookData);
  EXPECT_EQ(rv_->firstRow, 20u);
}

TEST_F(Geometry, ColumnSlotsAreStoredLittleEndianAndComeBack) {
  // 0x1234 has two different bytes, so a swapped order would show.
  ASSERT_NE(MakeList(kN_RV_INIT_HSCROLL, Rect{20, 30, 115, 230}, {0x1234, 80, 60}), nullptr);
  // Id 7 with sort value 1 gives 0x2007, stored as 07 20; the hidden bit is the top one and
  // appears as 80 in the last byte of slot 2.
  rv_->columns[1].bits = u16(7 | (1 << kN_RV_COL_SORT_SHIFT));
  rv_->columns[2].bits = u16(2 | kN_RV_COL_HIDDEN);
  // Four bytes a slot, the width first and then the bits. The array has room for the full 30
  // slots, not just the three columns in use.
  u8 slots[30][4];
  N_RV_GET_COLUMN_SLOTS(rv_, slots);
  EXPECT_EQ(slots[0][0], 0x34);
  EXPECT_EQ(slots[0][1], 0x12);
  EXPECT_EQ(slots[1][2], 0x07);
  EXPECT_EQ(slots[1][3], 0x20);
  EXPECT_EQ(slots[2][3], 0x80);
  slots[0][0] = 100, slots[0][1] = 0;
  N_RV_SET_COLUMN_SLOTS(rv_, slots);
  EXPECT_EQ(rv_->columns[0].width, 100);
  EXPECT_EQ(N_RV_COL_SORT(rv_->columns[1]), 1);
  EXPECT_TRUE(N_RV_COL_IS_HIDDEN(rv_->columns[2]));
  // The total is worked out again on loading: 100 and 80, without the 60 of the hidden column.
  EXPECT_EQ(rv_->totalWidth, 180);
  EXPECT_EQ(N_RV_GET_COLUMN_COUNT(rv_), 3);
  EXPECT_EQ(N_RV_GET_HEADER_HEIGHT(rv_), 15);
  u16 v = 0, h = 0;
  N_RV_GET_SCROLL_BARS(rv_, &v, &h);
  EXPECT_EQ(v, kVBar);
  EXPECT_EQ(h, kHBar);
}

TEST_F(Geometry, TheTablesOfTheLayersBelowGetEveryRowViewEntry) {
  // Starts zeroed, so an entry the fill call leaves out shows up as null.
  QX_WIND_WIDGET_PROCS w{};
  N_RV_FILL_WIDGET_PROCS(&w);
  for (const void *entry : {(const void *)w.rowViewClick, (const void *)w.rowViewVerticalBarHit,
                            (const void *)w.rowViewHorizontalBarHit, (const void *)w.rowViewEndEdit,
                            (const void *)w.rowViewSelectAll, (const void *)w.rowViewIsMultiSelect,
                            (const void *)w.rowViewScrollBars, (const void *)w.rowViewEditWindow,
                            (const void *)w.rowViewColumnCount, (const void *)w.rowViewHeaderHeight,
                            (const void *)w.rowViewGetColumns, (const void *)w.rowViewSetColumns,
                            (const void *)w.rowViewPrintPage})
    EXPECT_NE(entry, nullptr);
  EXPECT_EQ(w.sliderClick, nullptr);  // not the row view's
  QX_WIDGET_PROCS c{};
  N_RV_FILL_CORE_PROCS(&c);
  ASSERT_NE(c.rowViewEndEdit, nullptr);
  c.rowViewEndEdit();  // no edit is open: nothing happens
  EXPECT_EQ(w.rowViewEditWindow(), nullptr);
  EXPECT_EQ(N_RV_HANDLE_TEXT_INPUT_END(), 0);
}

TEST_F(Geometry, DisposingTheListDetachesItsBars) {
  ASSERT_NE(MakeList(kN_RV_INIT_HSCROLL | kN_RV_INIT_MULTISELECT | kN_RV_INIT_OFFSCREEN, Rect{20, 30, 115, 230},
                     {100}),
            nullptr);
  N_RV_SETMAX(rv_, 10);
  ASSERT_NE(rv_->selection, nullptr);
  // The record was not copied, so rv_ still points at the fixture's own member and may be read
  // after the element is gone.
  QX_ELEMENT_KILL(window_, Element(window_, kList));
  EXPECT_EQ(rv_->selection, nullptr);
  EXPECT_EQ(rv_->offscreenValid, 0);
  // The bars outlive the list as elements but are no longer sliders, since their slider records
  // sit inside the row view.
  EXPECT_NE(Element(window_, kVBar)->kind, kQX_ELEM_KIND_SLIDER);
  EXPECT_NE(Element(window_, kHBar)->kind, kQX_ELEM_KIND_SLIDER);
}

// Rows a 16-bit draw proc cannot name are refused; a draw proc of 32-bit rows takes them all.
std::vector<u32> gWideRows;
// Keeps the row numbers in a global, since a draw proc is a plain function; headers and other
// kinds are ignored.
s32 WideDraw(N_ROWVIEW *, u16 kind, u32 row, u16, Rect, u8) {
  if (kind == kN_RV_DRAW_CELL) gWideRows.push_back(row);
  return 0;
}

TEST_F(Geometry, RowsPastTheSixteenBitLimitNeedADrawProcOfWideRows) {
  ASSERT_NE(MakeList(0, Rect{20, 30, 20 + 15 + 80, 230}, {100}), nullptr);
  N_RV_SETMAX(rv_, 70000);
  EXPECT_EQ(rv_->rowCount, kN_RV_NARROW_ROWS) << "the rest are refused";
  // The wide proc has to be in place before the count is set. Installing it does not bring back
  // the refused rows, so N_RV_SETMAX is called again.
  N_RV_SET_WIDE_DRAWPROC(rv_, WideDraw);
  N_RV_SETMAX(rv_, 70000);
  EXPECT_EQ(rv_->rowCount, 70000u);
  gWideRows.clear();
  N_RV_SELECT_ITEM(rv_, 69999);
  // Selecting the row also brings it into view and draws it. A row number cut to 16 bits would
  // arrive as 4463.
  EXPECT_NE(std::find(gWideRows.begin(), gWideRows.end(), 69999u), gWideRows.end()) << "the last row drawn as itself";
}

}  // namespace
}  // namespace rowview_test
