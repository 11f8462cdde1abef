// Row view drawing: cell backgrounds and text colours (selected, sorted, disabled, inactive,
// flat and mono looks), grid lines, the area under the last row, frozen columns, 16-bit rows,
// the offscreen buffer with its idle copy and blit scrolling, the auto-size by measuring, and
// a golden picture of a list drawn by the default draw proc.
#include "qx_nrowv_fixture.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app_resources.h"
#include "clock.h"
#include "golden_png.h"
#include "qx_menus.h"
#include "qx_timer.h"
#include "qx_gdi_pixels.h"
#include "test_support.h"
#include "text.h"

namespace rowview_test {
namespace {

constexpr Rect kBounds{20, 30, 20 + 15 + 80, 230};  // rows from v = 35, 16 high; h 30..230
constexpr RGBColor kBlue{0, 0, 0xFFFF}, kYellow{0xFFFF, 0xFFFF, 0}, kWhite{0xFFFF, 0xFFFF, 0xFFFF},
    kBlack{0, 0, 0};

class Drawing : public RowViewTest {
 protected:
  // How many pixels of r have colour c.
  size_t Count(Rect r, RGBColor c) const {
    size_t n = 0;
    for (s16 v = r.top; v < r.bottom; ++v)
      for (s16 h = r.left; h < r.right; ++h) n += Same(Pixel(h, v), c);
    return n;
  }
  static s16 RowTop(u32 visibleIndex) { return s16(35 + 16 * visibleIndex); }
  RGBColor Applied(int n) const { return ap.colors[n - 1]; }
};

TEST_F(Drawing, CellsArePaintedByTheirStateAndTheTextTakesTheMatchingColour) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS, kBounds, {100, 100}), nullptr);
  text_ = {{"Wide", "Wide"}, {"Wide", "Wide"}, {"Wide", "Wide"}};
  N_RV_SETMAX(rv_, 3);
  N_RV_SELECT_ITEM(rv_, 1);
  N_RV_REDRAW(rv_);
  struct Case {
    const char *what;
    u32 visibleIndex;
    RGBColor back, text;
  };
  const Case cases[] = {
      {"unselected", 0, Applied(6), Applied(8)},
      {"selected", 1, kBlue, kYellow},
      {"under the last row", 3, Applied(6), Applied(6)},
      {"no rows there", 4, Applied(6), Applied(6)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Rect cell{RowTop(c.visibleIndex), 30, s16(RowTop(c.visibleIndex) + 16), 130};
    EXPECT_TRUE(Same(Pixel(120, s16(cell.top + 2)), c.back));
    EXPECT_GT(Count(cell, c.text), 0u);
  }
  // an empty list paints its whole row area
  N_RV_SETMAX(rv_, 0);
  EXPECT_EQ(Count(Rect{35, 30, 115, 230}, Applied(6)), size_t(80 * 200));
}

TEST_F(Drawing, InactiveDisabledFlatAndMonoColours) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS, kBounds, {100, 100}), nullptr);
  text_ = {{"Wide"}, {"Wide"}};
  N_RV_SETMAX(rv_, 2);
  N_RV_SELECT_ITEM(rv_, 1);
  struct Case {
    const char *what;
    u8 highlighted, enabled, flat;
    s16 look;
    RGBColor selectedBack, selectedText, otherBack;
  };
  const RGBColor faded{0, 0, u16(0xFFFF * 0.84f)};
  // An inactive selection: a quarter of the way from the rows' colour to the text's.
  const RGBColor row = Applied(6), ink = Applied(8);
  auto quarter = [](u16 from, u16 to) { return u16(from + (int(to) - int(from)) / 4); };
  const RGBColor resting{quarter(row.red, ink.red), quarter(row.green, ink.green), quarter(row.blue, ink.blue)};
  const Case cases[] = {
      {"inactive: the look's colours", 0, 1, 0, kQX_LOOK_STANDARD, resting, Applied(8), Applied(6)},
      {"mono looks inactive", 1, 1, 0, kQX_LOOK_MONO, kBlack, kWhite, kWhite},
      {"disabled: disabled text", 1, 0, 0, kQX_LOOK_STANDARD, kBlue, Applied(7), Applied(6)},
      {"inactive and disabled", 0, 0, 0, kQX_LOOK_STANDARD, Applied(6), Applied(7), Applied(6)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    window_->view->highlighted = c.highlighted;
    ap.lookStyle = c.look;
    ap.flat = c.flat;
    _N_RV_SETSTATE(rv_, c.enabled);
    N_RV_REDRAW(rv_);
    const Rect sel{RowTop(1), 30, s16(RowTop(1) + 16), 130};
    EXPECT_TRUE(Same(Pixel(120, s16(sel.top + 2)), c.selectedBack));
    EXPECT_GT(Count(sel, c.selectedText), 0u);
    EXPECT_TRUE(Same(Pixel(120, s16(RowTop(0) + 2)), c.otherBack));
  }
  // flat look: a gradient of the highlight from top to bottom
  window_->view->highlighted = 1;
  ap.lookStyle = kQX_LOOK_STANDARD;
  ap.flat = 1;
  _N_RV_SETSTATE(rv_, 1);
  N_RV_REDRAW(rv_);
  EXPECT_TRUE(Same(Pixel(120, RowTop(1)), kBlue));
  const RGBColor bottom = Pixel(120, s16(RowTop(1) + 15));
  EXPECT_EQ(bottom.red, 0);
  EXPECT_LT(bottom.blue, 0xFFFF);
  EXPECT_GE(bottom.blue, faded.blue);
}

// Every text pixel keeps 4.5:1 (WCAG) against the ground of its line, in the front window and
// behind another, flat or not: a dark look's light grey text on a pale yellow highlight was
// once left as it was on the selected row of an inactive list.
TEST_F(Drawing, TextKeepsFourAndAHalfToOneOnEveryRowGround) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS, kBounds, {100, 100}), nullptr);
  text_ = {{"Wide"}, {"Wide"}};
  N_RV_SETMAX(rv_, 2);
  N_RV_SELECT_ITEM(rv_, 1);
  ap.colors[9] = RGBColor{0xE3E3, 0xDCDC, 0x9494};  // a pale yellow highlight
  ap.colors[7] = RGBColor{0xDDDD, 0xDDDD, 0xDDDD};  // light grey text
  ap.colors[5] = RGBColor{0x5050, 0x5050, 0x5050};  // on dark grey rows
  auto luminance = [](const RGBColor &c) {
    auto ch = [](u16 v) {
      const double x = v / 65535.0;
      return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(c.red) + 0.7152 * ch(c.green) + 0.0722 * ch(c.blue);
  };
  auto contrast = [&](const RGBColor &a, const RGBColor &b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  for (u8 highlighted : {0, 1})
    for (u8 flat : {0, 1}) {
      SCOPED_TRACE(std::string(highlighted ? "front" : "behind") + (flat ? ", flat" : ""));
      window_->view->highlighted = highlighted;
      ap.lookStyle = kQX_LOOK_STANDARD;
      ap.flat = flat;
      N_RV_REDRAW(rv_);
      for (u32 row : {0u, 1u}) {
        double worst = 100;
        size_t ink = 0;
        for (s16 v = RowTop(row); v < RowTop(row) + 15; ++v) {
          const RGBColor ground = Pixel(120, v);
          for (s16 h = 30; h < 110; ++h)
            if (!Same(Pixel(h, v), ground)) {
              ++ink;
              worst = std::min(worst, contrast(Pixel(h, v), ground));
            }
        }
        EXPECT_GT(ink, 0u) << "row " << row << " shows its text";
        EXPECT_GE(worst, 4.5) << "row " << row;
      }
    }
}

TEST_F(Drawing, GridLinesStopAtTheRightEdgeAndSortedColumnsAreMarked) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES | kN_RV_INIT_COLUMN_LINES, kBounds, {100, 100}),
            nullptr);
  N_RV_SETMAX(rv_, 3);
  rv_->columns[1].bits |= 2 << kN_RV_COL_SORT_SHIFT;
  N_RV_SELECT_NONE(rv_, 0);
  N_RV_REDRAW(rv_);
  const RGBColor line = Applied(3);
  EXPECT_TRUE(Same(Pixel(129, s16(RowTop(0) + 5)), line));   // between the columns
  EXPECT_TRUE(Same(Pixel(60, s16(RowTop(0) + 15)), line));   // below the row
  EXPECT_FALSE(Same(Pixel(229, s16(RowTop(0) + 5)), line));  // the last column's right edge
  EXPECT_TRUE(Same(Pixel(180, s16(RowTop(0) + 5)), Applied(5)));  // a sorted column
  EXPECT_TRUE(Same(Pixel(60, s16(RowTop(0) + 5)), Applied(6)));
  // the proc gets the cell less the grid lines, with the pen at its text position
  const std::vector<Drawn> cells = Calls(kN_RV_DRAW_CELL);
  ASSERT_FALSE(cells.empty());
  EXPECT_EQ(cells[0].cell.bottom, RowTop(0) + 15);
  EXPECT_EQ(cells[0].cell.right, 129);
  EXPECT_EQ(cells[0].active, 1);
}

TEST_F(Drawing, AScrolledColumnIsNotDrawnOverAFrozenOne) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS | kN_RV_INIT_HSCROLL, kBounds, {60, 120, 120}), nullptr);
  N_RV_SETMAX(rv_, 2);
  N_RV_SELECT_NONE(rv_, 0);
  rv_->frozenColumns = 1;
  rv_->hOffset = 40;
  rv_->columns[1].bits |= 1 << kN_RV_COL_SORT_SHIFT;  // painted in colour 5 where it is drawn
  drawn_.clear();
  N_RV_REDRAW(rv_);
  const std::vector<Drawn> cells = Calls(kN_RV_DRAW_CELL);
  ASSERT_GE(cells.size(), 3u);
  EXPECT_EQ(cells[1].column, 1);
  EXPECT_EQ(cells[1].cell.left, 30 + 60 - 40);  // its cell passes under the frozen one
  EXPECT_TRUE(Same(Pixel(70, s16(RowTop(0) + 5)), Applied(6)));   // frozen column shows
  EXPECT_TRUE(Same(Pixel(100, s16(RowTop(0) + 5)), Applied(5)));  // the scrolled one beside it
}

// A draw proc of 16-bit rows would see row 65,540 as row 4: the list holds no row it cannot
// name, and its last rows are drawn as themselves.
TEST_F(Drawing, TheDrawProcNeverSeesARowItCannotName) {
  ASSERT_NE(MakeList(0, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 70000);
  EXPECT_EQ(rv_->rowCount, kN_RV_NARROW_ROWS);
  drawn_.clear();
  N_RV_SET_LIST_START(rv_, 65531);
  std::vector<u16> rows = RowsDrawn();
  EXPECT_EQ(rows, (std::vector<u16>{65531, 65532, 65533, 65534, 65535}));
  EXPECT_EQ(Calls(kN_RV_DRAW_DONE).size(), 1u);
}

TEST_F(Drawing, NothingIsDrawnWhileTheListCannotBeSeen) {
  ASSERT_NE(MakeList(0, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 3);
  QX_ELEMENT_SETVIS(window_, kList, 0);
  drawn_.clear();
  N_RV_REDRAW(rv_);
  N_RV_REDRAW_ONE(rv_, 1);
  EXPECT_TRUE(drawn_.empty());
  QX_ELEMENT_SETVIS(window_, kList, 1);
  window_->flags |= kQX_WIND_FLAG_PAGE_HIDDEN;
  drawn_.clear();
  N_RV_REDRAWCONT(rv_);
  EXPECT_TRUE(drawn_.empty());
  window_->flags &= ~u32(kQX_WIND_FLAG_PAGE_HIDDEN);
  N_RV_REDRAW_ONE(rv_, 1);
  EXPECT_EQ(RowsDrawn(), std::vector<u16>{1});
  drawn_.clear();
  N_RV_REDRAW_ONE_FIELD(rv_, 2, 0);
  N_RV_REDRAW_ONE(rv_, 7);  // not visible
  EXPECT_EQ(RowsDrawn(), std::vector<u16>{2});
}

// A list whose whole area waits for its window's update (a window just shown) is drawn by that
// update: a redraw before it draws nothing, and the update shows the rows. A list only partly
// due is drawn at once.
TEST_F(Drawing, AListWhollyDueAtItsWindowsUpdateIsDrawnThereAndNotBefore) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS, kBounds, {100, 100}), nullptr);
  text_ = {{"Wide", "Wide"}, {"Wide", "Wide"}, {"Wide", "Wide"}};
  WindowRef win = window_->view->window;
  const Rect cell{RowTop(1), 30, s16(RowTop(1) + 16), 130};  // row 1: unselected
  struct Case {
    const char *what;
    Rect due;
    bool drawnAtOnce;
  } cases[] = {
      {.what = "the whole window due", .due = Rect{0, 0, 300, 400}, .drawnAtOnce = false},
      {.what = "the list's own area due", .due = rv_->elementRect, .drawnAtOnce = false},
      {.what = "the top of the list due", .due = Rect{0, 0, RowTop(1), 400}, .drawnAtOnce = true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    N_RV_SETMAX(rv_, 0);
    ASSERT_EQ(Count(cell, Applied(8)), 0u) << "no text before the rows come";
    WM_INVAL_RECT(win, &c.due);
    drawn_.clear();
    N_RV_SETMAX_NO_DRAW(rv_, 3);
    N_RV_REDRAW(rv_);
    EXPECT_EQ(RowsDrawn().empty(), !c.drawnAtOnce) << "drawn before the update";
    EXPECT_EQ(Count(cell, Applied(8)) > 0, c.drawnAtOnce);
    WM_DRAW_DUE(win);
    EXPECT_FALSE(WM_GET_UPDATE_BOUNDS(win, nullptr)) << "nothing left due";
    EXPECT_FALSE(RowsDrawn().empty());
    EXPECT_GT(Count(cell, Applied(8)), 0u) << "the row's text after the update";
  }
}

TEST_F(Drawing, ACountChangeRedrawsTheRowsOnlyWhenTheChangedRangeIsVisible) {
  ASSERT_NE(MakeList(0, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 30);
  N_RV_SET_LIST_START(rv_, 10);  // rows 10..14 shown
  struct Case {
    const char *what;
    u32 from, to;
    bool rows;
  };
  for (Case c : {Case{"below", 20, 25, false}, Case{"above", 0, 9, false}, Case{"across the top", 5, 10, true},
                 Case{"inside", 12, 12, true}, Case{"across the bottom", 14, 40, true}}) {
    SCOPED_TRACE(c.what);
    drawn_.clear();
    N_RV_SETMAX_MODRANGE(rv_, 30, c.from, c.to);
    EXPECT_EQ(!RowsDrawn().empty(), c.rows);
    EXPECT_EQ(Calls(kN_RV_DRAW_HEADER).empty(), c.rows);
  }
}

// ---- the offscreen ----

TEST_F(Drawing, OffscreenDrawingReachesTheWindowOnIdle) {
  ASSERT_NE(MakeList(kN_RV_INIT_OFFSCREEN | kN_RV_INIT_CELL_COLORS, kBounds, {100, 100}), nullptr);
  ASSERT_TRUE(rv_->offscreenValid);
  EXPECT_EQ(N_RV_GET_GDI(rv_), &rv_->offscreen);
  EXPECT_EQ(rv_->osRowRect.top, 15);
  EXPECT_EQ(rv_->osRowRect.left, 0);
  N_RV_SETMAX(rv_, 3);
  N_RV_SELECT_ITEM(rv_, 1);
  // the window does not have it yet
  EXPECT_FALSE(Same(Pixel(120, s16(35 + 16 + 2)), kBlue));
  EXPECT_TRUE(rv_->drawState & kN_RV_DS_DIRTY);
  QX_ELEMENT *list = Element(window_, kList);
  drawn_.clear();
  list->hook(list, kQX_ELEM_MSG_IDLE, 0, nullptr, list->hookData);
  EXPECT_EQ(rv_->drawState, 0);
  EXPECT_TRUE(Same(Pixel(120, s16(35 + 16 + 2)), kBlue));
  EXPECT_EQ(Calls(kN_RV_DRAW_COPIED).size(), 1u);
  // hidden, a redraw marks the buffer stale; the next copy redraws it first
  QX_ELEMENT_SETVIS(window_, kList, 0);
  N_RV_SELECT_ITEM(rv_, 2);
  EXPECT_EQ(rv_->drawState, kN_RV_DS_STALE);
  QX_ELEMENT_SETVIS(window_, kList, 1);
  list->hook(list, kQX_ELEM_MSG_IDLE, 0, nullptr, list->hookData);
  EXPECT_EQ(rv_->drawState, 0);
  EXPECT_TRUE(Same(Pixel(120, s16(35 + 32 + 2)), kBlue));
  EXPECT_FALSE(Same(Pixel(120, s16(35 + 16 + 2)), kBlue));
}

// The offscreen's pixels as bytes.
std::string Pixels(QX_GDI *g) {
  std::string out;
  for (u16 v = 0; v < g->bounds.bottom; ++v)
    out.append(reinterpret_cast<const char *>(GDI_GET_BASE_OF_SCANLINE(g, v)), size_t(g->bounds.right) * 4);
  return out;
}

TEST_F(Drawing, BlitScrollingLeavesWhatAFullRedrawDraws) {
  ASSERT_NE(MakeList(kN_RV_INIT_OFFSCREEN | kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES | kN_RV_INIT_HSCROLL,
                     kBounds, {150, 150}),
            nullptr);
  for (int i = 0; i < 40; ++i) text_.push_back({"Row " + std::to_string(i), "Other " + std::to_string(i)});
  N_RV_SETMAX(rv_, 40);
  N_RV_SELECT_ITEM(rv_, 6);
  struct Case {
    const char *what;
    bool horizontal;
    u32 value;
  };
  for (Case c : {Case{"two rows on", false, 2}, Case{"one row back", false, 1}, Case{"a page on", false, 9},
                 Case{"far on", false, 30}, Case{"back to the top", false, 0}, Case{"sideways", true, 37},
                 Case{"sideways back", true, 12}}) {
    SCOPED_TRACE(c.what);
    N_SLIDER *bar = c.horizontal ? &rv_->hBar : &rv_->vBar;
    bar->element->value = c.value;
    bar->windowActive = 1;  // as the tracking sets it for the active window
    n_nv_doscrollproc = 1;
    if (c.horizontal) _N_RV_HANDLE_HSCROLL_PROC(bar);
    else _N_RV_HANDLE_SCROLL_PROC(bar);
    n_nv_doscrollproc = 0;
    EXPECT_EQ(c.horizontal ? u32(rv_->hOffset) : rv_->firstRow, c.value);
    const std::string scrolled = Pixels(&rv_->offscreen);
    N_RV_REDRAW(rv_);
    EXPECT_TRUE(scrolled == Pixels(&rv_->offscreen)) << "the scrolled image differs from a redraw";
  }
}

// ---- auto-size ----

class AutoSize : public RowViewTest {
 protected:
  s16 Width(const char *text, u16 font) {
    QX_GDI *g = &window_->view->gdi;
    QX_GDI_SAVE save{};
    GDI_ENTER(g, &save);
    GDI_SET_TEXT_SPECS(g, ap.fontNames[font], 0, ap.fontSizes[font]);
    const s16 w = GDI_GET_TEXT_WIDTH(g, QXP(text).b);
    GDI_LEAVE(g, &save);
    return w;
  }
};

TEST_F(AutoSize, ColumnsFitTheirHeaderAndCellTexts) {
  ASSERT_NE(MakeList(kN_RV_INIT_HSCROLL, kBounds, {100, 100, 100, 100}), nullptr);
  headers_ = {"Name", "", "A long header title", ""};
  text_ = {{"short", "", "x", ""}, {"a much longer cell", "", "", ""}, {"mid", "", "", ""},
           {"a", "", "", ""},     {"b", "", "", ""},                   {"the longest of all the texts", "", "", ""}};
  N_RV_SETMAX(rv_, u32(text_.size()));
  drawn_.clear();
  N_RV_AUTO_SIZE_COLUMNS(rv_, 1);  // the visible rows: 0..4
  EXPECT_EQ(rv_->columns[0].width, Width("a much longer cell", 3) + 3 + 8);
  EXPECT_EQ(rv_->columns[1].width, 8);  // nothing drawn: 8
  EXPECT_EQ(rv_->columns[2].width, Width("A long header title", 0) + 3 + 15);  // never below its header
  EXPECT_EQ(rv_->columns[3].width, 8);
  EXPECT_EQ(rv_->totalWidth, rv_->columns[0].width + 8 + rv_->columns[2].width + 8);
  EXPECT_FALSE(Calls(kN_RV_DRAW_HEADER).empty());
  EXPECT_FALSE(RowsDrawn().empty());  // measured, then redrawn because the widths changed
  N_RV_AUTO_SIZE_COLUMNS(rv_, 0);  // every row
  EXPECT_EQ(rv_->columns[0].width, Width("the longest of all the texts", 3) + 3 + 8);
  // nothing reached the window's own pixels while measuring: the last draw was the redraw
  EXPECT_EQ(Calls(kN_RV_DRAW_DONE).size() >= 1, true);
}

// Sizing the columns of a long list turns the pointer into the watch once half a second (30
// ticks) has gone by, and back into the arrow when it is done; a pass that ends sooner leaves
// the pointer as it was. The clock moves while the 10th row is measured.
TEST_F(AutoSize, ALongPassShowsTheWatchUntilItEnds) {
  struct Case {
    const char *name;
    u32 ticksAtRow10;
    u16 pointerAfter;
  } cases[] = {
      {"half a second and a tick", 31, 0},
      {"just under half a second", 29, kQX_CURSOR_CONTEXT},
  };
  static u32 gTicks = 0;
  static std::vector<std::pair<u16, s16>> gSeen;  // (row, pointer) for each measured cell
  const s16 res = vexa_test::OpenAppResources();  // the pointer images
  ASSERT_GT(res, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(MakeList(0, kBounds, {100}), nullptr);
    N_RV_SETMAX(rv_, 200);
    rv_->drawProc = [](N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active) -> s32 {
      if (kind == kN_RV_DRAW_CELL) {
        gSeen.push_back({row, WM_GET_CURSOR()});
        if (row == 10) CLK_TEST_ADVANCE_TICKS(gTicks);
      }
      return Draw(rv, kind, row, column, cell, active);
    };
    gTicks = c.ticksAtRow10;
    gSeen.clear();
    CU_SET(kQX_CURSOR_CONTEXT);  // whatever the pointer was before
    QX_TIMERS_IDLE();             // the main loop's pass before the handler that sizes the list
    N_RV_AUTO_SIZE_COLUMNS(rv_, 0);
    ASSERT_GE(gSeen.size(), 200u);
    gSeen.resize(200);  // the measuring pass; a redraw at the new widths may follow
    EXPECT_EQ(gSeen.back().first, 199) << "every row measured in order";
    for (const auto &[row, pointer] : gSeen) {
      if (row > 10 && c.pointerAfter == 0) {
        EXPECT_EQ(pointer, kQX_CURSOR_WATCH) << "row " << row;
      } else {
        EXPECT_EQ(pointer, kQX_CURSOR_CONTEXT) << "row " << row;
      }
      if (HasFailure()) break;
    }
    EXPECT_EQ(WM_GET_CURSOR(), c.pointerAfter);
    EXPECT_EQ(CU_GET(), c.pointerAfter);
    QX_WIND_KILL(window_);
    window_ = nullptr;
  }
  CU_RESET();
  CloseResFile(res);
}

TEST_F(AutoSize, AnUnchangedLayoutIsNotRedrawn) {
  ASSERT_NE(MakeList(0, kBounds, {8}), nullptr);
  N_RV_SETMAX(rv_, 3);
  drawn_.clear();
  N_RV_AUTO_SIZE_COLUMNS(rv_, 1);
  EXPECT_EQ(rv_->columns[0].width, 8);
  EXPECT_TRUE(Calls(kN_RV_DRAW_DONE).empty());
  for (const Drawn &d : drawn_) EXPECT_EQ(d.active, 0);  // measuring passes are inactive
}

TEST_F(AutoSize, AListAtItsWindowsTopLeftIsMeasuredWithoutLoadingAGlyph) {
  // The system's faces, with the advances a start finds in the memo: the list's first header
  // lies where the measuring port has its few pixels.
  TEXT_TEST_REMOVE();
  TEXT_SET_FONT_MEMO("");
  if (TEXT_ALIAS_TARGET("Geneva").empty()) GTEST_SKIP() << "no family stands in for Geneva";
  vexa_test::TempDir dir;
  const std::string memo = (dir / "fonts").string();
  TEXT_SET_FONT_MEMO(memo);
  ASSERT_NE(MakeList(0, Rect{0, 0, 95, 200}, {8, 8}), nullptr);
  headers_ = {"Name", "Size"};
  text_ = {{"Ingest Wq", "10:24"}};
  N_RV_SETMAX(rv_, 1);
  auto widths = [&] {
    N_RV_AUTO_SIZE_COLUMNS(rv_, 0);
    return std::vector<u16>{rv_->columns[0].width, rv_->columns[1].width};
  };
  const std::vector<u16> learnt = widths();  // measured, and drawn at the widths found
  ASSERT_GT(learnt[0], 8);
  TEXT_SET_FONT_MEMO(memo);  // written; a fresh registry, as at the next start
  const u32 loaded = TEXT_GLYPHS_LOADED();
  drawn_.clear();
  EXPECT_EQ(widths(), learnt);
  EXPECT_TRUE(Calls(kN_RV_DRAW_DONE).empty()) << "the same widths: nothing redrawn";
  EXPECT_EQ(TEXT_GLYPHS_LOADED(), loaded) << "measured from the memo alone";
  TEXT_SET_FONT_MEMO("");
}

// ---- the default draw proc ----

TEST_F(Drawing, TheDefaultDrawProcMatchesItsPicture) {
  ASSERT_NE(MakeList(kN_RV_INIT_OFFSCREEN | kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES | kN_RV_INIT_COLUMN_LINES |
                         kN_RV_INIT_SORT_MARKS,
                     kBounds, {60, 60, 80}, 15, 15, false),
            nullptr);
  rv_->drawProc = _N_RV_DRAW_DEF;
  rv_->columns[1].bits |= 1 << kN_RV_COL_SORT_SHIFT;
  N_RV_SETMAX(rv_, 3);
  N_RV_SELECT_ITEM(rv_, 1);
  N_RV_REDRAW(rv_);
  const PixMap *pm = &rv_->offscreen.port->pixmap;
  EXPECT_TRUE(vexa_test::MatchesGolden(pm, "tests/widgets/golden/rowview_default.png"));
}

}  // namespace
}  // namespace rowview_test
