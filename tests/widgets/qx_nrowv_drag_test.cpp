// The row view's built-in drag of its one selected row across the program's windows: dropped
// on a row of its own list it is a row move (the window hears the two rows), with option held or
// below the last row an ordinary drop of its 'swap' item; the selection follows the mouse.
#include "qx_nrowv_fixture.h"

#include "clock.h"
#include "golden_png.h"
#include "qx_async.h"
#include "qx_drag.h"

namespace rowview_test {
namespace {

// 5 visible rows of 16 pixels from v = 35; columns 100 and 100 from h = 30.
constexpr Rect kBounds{20, 30, 20 + 15 + 80, 230};
constexpr s16 RowV(u32 visibleIndex) { return s16(35 + 16 * visibleIndex + 5); }

// What the window heard of the drop, copied while its hook ran.
struct Heard {
  s16 message = 0, p2 = 0;
  u32 to = 0, from = 0;        // a row move
  u32 flavor = 0, row = 0;     // a drop: its first item
  std::string data;
  s16 column = -2;
};

class RowDrag : public RowViewTest {
 protected:
  void SetUp() override {
    RowViewTest::SetUp();
    _QX_DRAG_INIT();
    ASSERT_NE(MakeList(0, kBounds, {100, 100}), nullptr);
    N_RV_SETMAX(rv_, 4);
    ASSERT_TRUE(QX_DRAG_ADD_ELEMENT_FLAVOR(window_, kList, kQX_FLAVOR_SWAP));
    log_.on = [this](QX_WINDOW *, s16 message, s16 p2, s16, QX_ELEMENT *, void *ptr) -> s32 {
      Heard h;
      h.message = message;
      h.p2 = p2;
      if (message == kQX_WIND_MSG_SWAP) {
        h.to = static_cast<QX_DRAG_SWAP *>(ptr)->to;
        h.from = static_cast<QX_DRAG_SWAP *>(ptr)->from;
      } else if (message == kQX_WIND_MSG_DROP) {
        auto *items = static_cast<QX_DROP_ITEM *>(ptr);
        h.flavor = items->flavor;
        h.row = items->row;
        h.column = items->column;
        h.data.assign(static_cast<char *>(items->data), items->size);
      } else {
        return 0;
      }
      heard.push_back(h);
      return 0;
    };
  }
  // Drags row `from` (selected first) to the local point and releases it there.
  void DragTo(u32 from, Point local, u32 modifiers = 0) {
    N_RV_SELECT_ITEM(rv_, from);
    const Point at = Screen(window_, local.v, local.h);
    WM_INJECT_MOUSE_MOVE(Point{s16(at.v - 1), at.h}, modifiers);
    WM_INJECT_MOUSE_UP(at, 1, modifiers);
    Modifiers(modifiers);
    _N_RV_HANDLE_EXTENDED_DRAG(rv_);
    Modifiers(0);
    _QX_ASYNC_TASKS();
  }
  std::vector<Heard> heard;
};

TEST_F(RowDrag, ARowDroppedOnItsOwnListMovesUnlessOptionIsHeldOrItLandsBelowTheRows) {
  struct Case {
    const char *what;
    u32 from;
    Point local;
    u32 modifiers;
    s16 message;   // 0: nothing heard
    u32 row;       // swap: the target row; drop: the drop row
  } cases[] = {
      {"onto row 3", 1, {RowV(3), 50}, 0, kQX_WIND_MSG_SWAP, 3},
      {"onto its own row", 2, {RowV(2), 150}, 0, kQX_WIND_MSG_SWAP, 2},
      {"with option held", 1, {RowV(3), 50}, kMAC_MOD_OPTION, kQX_WIND_MSG_DROP, 3},
      {"below the last row", 0, {RowV(4), 50}, 0, kQX_WIND_MSG_DROP, 4},
      {"off the list", 1, {250, 350}, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    heard.clear();
    DragTo(c.from, c.local, c.modifiers);
    EXPECT_FALSE(QX_DRAG_DRAGGING());
    if (!c.message) {
      EXPECT_TRUE(heard.empty());
      continue;
    }
    ASSERT_EQ(heard.size(), 1u);
    const Heard &h = heard[0];
    EXPECT_EQ(h.message, c.message);
    if (c.message == kQX_WIND_MSG_SWAP) {
      EXPECT_EQ(h.from, c.from);
      EXPECT_EQ(h.p2, s16(c.from));
      EXPECT_EQ(h.to, c.row);
    } else {
      EXPECT_EQ(h.flavor, kQX_FLAVOR_SWAP);
      EXPECT_EQ(h.data, "Hoi");
      EXPECT_EQ(h.row, c.row);
      EXPECT_EQ(h.column, 0) << "the column id under the drop";
    }
  }
}

TEST_F(RowDrag, TheScrollZonesScrollOneRowPerStepUntilTheEndAndAimAtTheirEdge) {
  N_RV_SETMAX(rv_, 20);  // 5 of them visible
  struct Case {
    const char *what;
    u32 first;   // first row before
    s16 v;       // in the window
    int steps;
    u32 firstAfter;
    s16 message;
    u32 row;     // swap: the target row; drop: the drop row
  } cases[] = {
      {"below the rows: down three", 0, 120, 3, 3, kQX_WIND_MSG_DROP, 20},
      {"below the rows: down to the end", 10, 120, 30, 15, kQX_WIND_MSG_DROP, 20},
      {"above the rows: up two, aiming at row 0", 5, 30, 2, 3, kQX_WIND_MSG_SWAP, 0},
      {"above the rows at the top: the first row", 0, 38, 2, 0, kQX_WIND_MSG_SWAP, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    heard.clear();
    N_RV_SET_LIST_START(rv_, c.first);
    const u32 from = c.first + 2;
    N_RV_SELECT_ITEM(rv_, from);
    N_RV_SET_LIST_START(rv_, c.first);
    Point at{};
    for (int k = 0; k < c.steps; ++k) {
      at = Screen(window_, c.v, s16(50 + k));
      WM_INJECT_MOUSE_MOVE(at);
    }
    WM_INJECT_MOUSE_UP(at);
    _N_RV_HANDLE_EXTENDED_DRAG(rv_);
    _QX_ASYNC_TASKS();
    EXPECT_EQ(rv_->firstRow, c.firstAfter);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].message, c.message);
    if (c.message == kQX_WIND_MSG_SWAP) {
      EXPECT_EQ(heard[0].from, from);
      EXPECT_EQ(heard[0].to, c.row);
    } else {
      EXPECT_EQ(heard[0].row, c.row);
    }
  }
}

TEST_F(RowDrag, TheSelectionFollowsTheRowUnderTheMouse) {
  DragTo(0, {RowV(2), 50});
  EXPECT_EQ(rv_->currentRow, 2u);
}

TEST_F(RowDrag, AClickHandledWithTheBuiltInDragMakesTheListTakeItsOwnRows) {
  QX_DRAG_REMOVE_ELEMENT_FLAVOR(window_, kList, kQX_FLAVOR_SWAP);
  const u32 swap = kQX_FLAVOR_SWAP;
  const Point inside{RowV(1), 60};
  ASSERT_EQ(_QX_DRAG_FIND_TARGET(window_, inside, &swap, 1), nullptr);
  ClickAt(inside.v, inside.h);
  N_RV_HANDLE_EXTENDED(rv_, nullptr, kN_RV_DRAG_BUILTIN(), nullptr);
  const QX_ELEMENT *target = _QX_DRAG_FIND_TARGET(window_, inside, &swap, 1);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->index, kList);
}

TEST_F(RowDrag, NoDragStartsWhenDraggingIsOff) {
  QX_CORE_GET_BEHAVIOR()->windowOptions |= kQX_BEHA_NO_DRAG;
  QX_DRAG_FLAVOR item;
  item.flavor = kQX_FLAVOR_SWAP;
  item.data = const_cast<char *>("Hoi");
  item.size = 3;
  EXPECT_FALSE(QX_DRAG(window_, kList, &item, 1, nullptr, nullptr, kQX_DRAG_SELF_DROP));
  QX_CORE_GET_BEHAVIOR()->windowOptions &= ~u32(kQX_BEHA_NO_DRAG);
  EXPECT_FALSE(QX_DRAG(window_, 99, &item, 1, nullptr, nullptr, 0)) << "no such element";
  EXPECT_FALSE(QX_DRAG(window_, kList, &item, 0, nullptr, nullptr, 0)) << "no items";
}

// An owner's move proc: the user drags a row's outline up or down the list and releases it on
// another row. The press is injected last, so that the pointer reads as held while the queued
// move and release come first.
struct RowOutline : RowDrag {
  // Drags row `from`'s outline from the local point `press` to `release` (local) and lets go.
  void DragOutline(Point press, Point release) {
    WM_INJECT_MOUSE_MOVE(Screen(window_, release.v, release.h));
    WM_INJECT_MOUSE_UP(Screen(window_, release.v, release.h));
    WM_INJECT_MOUSE_DOWN(Screen(window_, press.v, press.h));
    ClickAt(press.v, press.h);
    N_RV_HANDLE(rv_, 0, nullptr, Move, nullptr);
    WM_INJECT_MOUSE_UP(Screen(window_, press.v, press.h));
  }
  static void Move(N_ROWVIEW *, s16 from, s16 to) { gSelf->moves.push_back({from, to}); }
  // At each tracking step: whether the outline's top edge lies on row 3's top line near the
  // list's left edge (where it is only while it kept to its column of rows).
  static void Probe(void *) {
    const s16 top = s16(RowV(3) - 5);
    gSelf->outlineShown.push_back(!Same(gSelf->Pixel(40, top), gSelf->Pixel(40, s16(top + 2))));
  }
  void SetUp() override {
    RowDrag::SetUp();
    gSelf = this;
  }
  void TearDown() override {
    QX_DRAG_TEST_SET_STEP_PROBE(nullptr, nullptr);
    gSelf = nullptr;
    RowDrag::TearDown();
  }
  static inline RowOutline *gSelf = nullptr;
  std::vector<std::pair<s16, s16>> moves;
  std::vector<bool> outlineShown;
};

TEST_F(RowOutline, ARowsOutlineDraggedToAnotherRowMovesItThroughTheOwner) {
  struct Case {
    const char *what;
    u32 from;
    Point local;      // the release, in the window
    bool moved;       // to the row under the release
    u32 selected;     // afterwards
  } cases[] = {
      {"row 1 onto row 3", 1, {RowV(3), 150}, true, 3},
      {"row 3 onto row 0", 3, {RowV(0), 40}, true, 0},
      {"onto its own row", 2, {s16(RowV(2) + 4), 50}, false, 2},
      {"below the last row", 1, {RowV(4), 50}, false, 1},
      {"off the list", 1, {250, 350}, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    moves.clear();
    DragOutline(Point{RowV(c.from), 60}, c.local);
    if (c.moved)
      EXPECT_EQ(moves, (std::vector<std::pair<s16, s16>>{{s16(c.from), s16((c.local.v - 35) / 16)}}));
    else
      EXPECT_TRUE(moves.empty());
    EXPECT_EQ(rv_->currentRow, c.selected);
    EXPECT_FALSE(QX_DRAG_DRAGGING());
    LOOP_RESET();
  }
}

// The outline is a frame of the row's size that moves with the mouse along the rows only, and
// is gone once the button is released.
TEST_F(RowOutline, TheOutlineFollowsTheMouseAlongTheRowsOnlyAndIsErasedAfterwards) {
  N_RV_SELECT_ITEM(rv_, 0);
  QX_DRAG_TEST_SET_STEP_PROBE(Probe, nullptr);
  const Point press{RowV(1), 60};
  // The first move starts the drag; then over row 3 far to the right, off the list, and
  // released over row 2.
  const Point path[] = {{RowV(1), 120}, {RowV(3), 180}, {RowV(3), 400}};
  for (const Point &p : path) WM_INJECT_MOUSE_MOVE(Screen(window_, p.v, p.h));
  DragOutline(press, Point{RowV(2), 100});
  QX_DRAG_TEST_SET_STEP_PROBE(nullptr, nullptr);
  EXPECT_EQ(outlineShown, (std::vector<bool>{false, true, false, false}))
      << "at the press, over row 3 (moved down only), hidden off the list, over row 2";
  EXPECT_EQ(moves, (std::vector<std::pair<s16, s16>>{{1, 2}}));
  EXPECT_EQ(rv_->currentRow, 2u);
  Probe(nullptr);
  EXPECT_FALSE(outlineShown.back()) << "nothing left behind";
  LOOP_RESET();
}

// Header drags: the press is injected last, so that the pointer reads as held while the queued
// move and release come first, as they would while the user drags.
using HeaderDrag = RowViewTest;

TEST_F(HeaderDrag, ADraggedHeaderMovesItsColumnOrSizesItNearItsRightEdge) {
  struct Case {
    const char *what;
    s16 pressH, releaseH;
    std::vector<u16> ids;  // column ids in slot order after
    u16 firstWidth;
    bool swapped, resized;
  } cases[] = {
      {"column 0 onto column 2", 50, 250, {1, 2, 0}, 100, true, false},
      {"column 2 onto column 0", 250, 40, {2, 0, 1}, 100, true, false},
      {"onto itself", 50, 60, {0, 1, 2}, 100, false, false},
      {"near the right edge: sized", 125, 160, {0, 1, 2}, 130, false, true},
      {"sized below the minimum", 125, 20, {0, 1, 2}, 8, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(MakeList(0, Rect{20, 30, 20 + 15 + 80, 330}, {100, 100, 100}), nullptr);
    const s16 v = 25;  // in the header
    WM_INJECT_MOUSE_MOVE(Screen(window_, v, c.releaseH));
    WM_INJECT_MOUSE_UP(Screen(window_, v, c.releaseH));
    WM_INJECT_MOUSE_DOWN(Screen(window_, v, c.pressH));
    ClickAt(v, c.pressH);
    N_RV_HANDLE(rv_, 0, nullptr, nullptr, nullptr);
    std::vector<u16> ids;
    for (u16 i = 0; i < 3; ++i) ids.push_back(N_RV_COL_ID(rv_->columns[i]));
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(rv_->columns[0].width, c.firstWidth);
    EXPECT_EQ(n_nv_swapped != 0, c.swapped);
    EXPECT_EQ(n_nv_resized != 0, c.resized);
    WM_INJECT_MOUSE_UP(Screen(window_, v, c.pressH));
    LOOP_RESET();
    QX_WIND_KILL(window_);
  }
}

// Feedback while a row is dragged: the blinking mark on the row under the mouse, the hover
// message of a drag that rests on the list, and every window told as the drag comes over the
// program's windows and leaves them. Each step is one injected move; a probe run after each
// step sees the window and lets the ticks pass.
struct Feedback : RowDrag {
  // The list paints its cells, as the program's lists do, so a row drawn again loses the mark.
  void SetUp() override {
    RowDrag::SetUp();
    QX_WIND_KILL(window_);
    ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS, kBounds, {100, 100}), nullptr);
    N_RV_SETMAX(rv_, 4);
    ASSERT_TRUE(QX_DRAG_ADD_ELEMENT_FLAVOR(window_, kList, kQX_FLAVOR_SWAP));
  }
  struct Step {
    Point local;   // in the window; {0, 0}: off every window
    u32 ticks;     // passing after the step
  };
  static bool MarkOn(Feedback *t, u32 row) {
    const s16 top = RowV(row) - 5, h = 150;
    return !Same(t->Pixel(h, top), t->Pixel(h, s16(top + 6)));
  }
  static void Probe(void *data) {
    auto *t = static_cast<Feedback *>(data);
    const Step &step = t->steps[t->stepAt];
    t->marks.push_back(step.local.v ? MarkOn(t, u32((step.local.v - 35) / 16)) : false);
    if (t->stepAt == t->pictureAt) {
      EXPECT_TRUE(vexa_test::MatchesGolden(t->window_->view->gdi.pixmap, "tests/widgets/golden/row_drag_feedback.png"));
    }
    CLK_TEST_ADVANCE_TICKS(step.ticks);
    if (t->stepAt + 1 < t->steps.size()) ++t->stepAt;
  }
  std::vector<Step> steps;
  size_t stepAt = 0, pictureAt = size_t(-1);
  std::vector<bool> marks;
};

TEST_F(Feedback, TheRowUnderTheMouseBlinksARestingDragHoversAndTheWindowsHearItComeAndGo) {
  constexpr s16 kEnter = kQX_WIND_MSG_DRAG_ENTER, kLeave = kQX_WIND_MSG_DRAG_LEAVE, kHover = kQX_WIND_MSG_DRAG_HOVER,
                kSwap = kQX_WIND_MSG_SWAP, kDrop = kQX_WIND_MSG_DROP;
  const Point off{0, 0};
  struct Case {
    const char *what;
    std::vector<Step> steps;     // the last one is where the button goes up
    std::vector<bool> marks;     // the mark on the row under the mouse after each step
    std::vector<s16> messages;   // enter, leave, hover and the drop, in order
  } cases[] = {
      {"a new row is marked at once, a resting drag blinks every 10 ticks",
       {{{RowV(2), 50}, 5}, {{RowV(2), 50}, 5}, {{RowV(2), 50}, 5}, {{RowV(2), 50}, 5}, {{RowV(2), 50}, 5},
        {{RowV(2), 50}, 5}},
       {true, true, false, false, true, true}, {kEnter, kSwap}},
      {"resting 2 seconds on the list asks it once to open up",
       {{{RowV(1), 50}, 30}, {{RowV(1), 50}, 30}, {{RowV(1), 50}, 30}, {{RowV(1), 50}, 30}, {{RowV(1), 50}, 30},
        {{RowV(1), 50}, 30}, {{RowV(1), 50}, 30}},
       {true, false, true, false, true, false, true}, {kEnter, kHover, kSwap}},
      {"a move inside the row brings the mark back after a pause",
       {{{RowV(2), 50}, 10}, {{RowV(2), 50}, 10}, {{RowV(2), 51}, 10}, {{RowV(2), 51}, 10}},
       {true, false, false, true}, {kEnter, kSwap}},
      {"a move to another row takes the mark along", {{{RowV(2), 50}, 1}, {{RowV(3), 50}, 1}},
       {true, true}, {kEnter, kSwap}},
      {"leaving the windows and coming back: told both times, and no row move any more",
       {{{RowV(2), 50}, 1}, {off, 1}, {{RowV(3), 50}, 1}}, {true, false, true}, {kEnter, kLeave, kEnter, kDrop}},
      {"released off the windows: they heard it leave and nothing is dropped", {{{RowV(2), 50}, 1}, {off, 1}},
       {true, false}, {kEnter, kLeave}},
  };
  QX_DRAG_TEST_SET_STEP_PROBE(Probe, this);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    N_RV_SELECT_ITEM(rv_, 0);
    log_.clear();
    heard.clear();
    marks.clear();
    steps = c.steps;
    stepAt = 0;
    pictureAt = &c == &cases[0] ? 0 : size_t(-1);
    Point at{};
    for (const Step &st : c.steps) {
      at = st.local.v ? Screen(window_, st.local.v, st.local.h) : Point{700, 900};
      WM_INJECT_MOUSE_MOVE(at);
    }
    WM_INJECT_MOUSE_UP(at);
    _N_RV_HANDLE_EXTENDED_DRAG(rv_);
    _QX_ASYNC_TASKS();
    EXPECT_EQ(marks, c.marks);
    const std::vector<s16> told = log_.messages_except({});
    std::vector<s16> seen;
    for (s16 m : told)
      if (m == kEnter || m == kLeave || m == kHover || m == kSwap || m == kDrop) seen.push_back(m);
    EXPECT_EQ(seen, c.messages);
    for (u32 r = 0; r < 4; ++r) EXPECT_FALSE(MarkOn(this, r)) << "no mark is left on row " << r;
    std::vector<RGBColor> left;  // down the rows where the outline passed
    const Rect rows = rv_->rowRect;
    for (s16 v = rows.top; v < rows.bottom; ++v) left.push_back(Pixel(50, v));
    N_RV_REDRAW(rv_);
    for (s16 v = rows.top; v < rows.bottom; ++v)
      EXPECT_TRUE(Same(Pixel(50, v), left[size_t(v - rows.top)])) << "the outline is gone (v " << v << ")";
  }
  QX_DRAG_TEST_SET_STEP_PROBE(nullptr, nullptr);
}

}  // namespace
}  // namespace rowview_test
