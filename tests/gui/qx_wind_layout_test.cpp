// The layout language: each code's placement rules over elements of a window without
// resources.
#include "qx_wind_layout.h"

#include <gtest/gtest.h>

#include "window_fixture.h"

// EXPECT_EQ needs this and the printer below. Both stand outside the unnamed namespace so that
// GoogleTest's templates can find them for Rect.
inline bool operator==(const Rect &a, const Rect &b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
inline std::ostream &operator<<(std::ostream &o, const Rect &r) {
  // Prints in the order of the braces in the tables, top, left, bottom, right, so a failure can be
  // compared with its row directly.
  return o << "(" << r.top << ", " << r.left << ", " << r.bottom << ", " << r.right << ")";
}

namespace {

using gui_test::Item;

constexpr Rect kAny{0, 0, 10, 10};

class Layout : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Elements 1, 2 and 9 are user items, which take their part without insets. The tests of
    // splits and rows place these, so the bounds they read are the parts themselves.
    window_ = MakeWindow(kQX_VIEW_KIND_DOCUMENT, nullptr,
                         {Item{kQX_ELEM_KIND_USER_ITEM, 1, kAny}, Item{kQX_ELEM_KIND_USER_ITEM, 2, kAny},
                          Item{kQX_ELEM_KIND_PUSH_BUTTON, 3, kAny}, Item{kQX_ELEM_KIND_TEXT_FIELD, 4, kAny},
                          Item{kQX_ELEM_KIND_DIVIDER, 5, kAny}, Item{kQX_ELEM_KIND_GROUP_BOX, 6, kAny},
                          Item{kQX_ELEM_KIND_TAB_BAR, 7, kAny}, Item{kQX_ELEM_KIND_ROW_VIEW, 8, kAny},
                          Item{kQX_ELEM_KIND_USER_ITEM, 9, kAny}});
    ASSERT_NE(window_, nullptr);
  }
  Rect Bounds(u16 index) { return Element(window_, index)->bounds; }
  QX_WINDOW *window_ = nullptr;
};

TEST_F(Layout, AnElementTakesItsPartLessTheInsetsOfItsKind) {
  struct Case {
    u16 index;
    Rect part, placed;
  };
  const Case cases[] = {
      {1, {0, 0, 100, 200}, {0, 0, 100, 200}},      // user item: no insets
      {3, {10, 10, 40, 100}, {13, 13, 37, 97}},     // other kinds: 3 all round
      {4, {10, 10, 40, 200}, {13, 14, 37, 185}},    // text field
      {7, {10, 10, 40, 200}, {13, 10, 40, 200}},    // tab bar: top only
      {5, {10, 10, 40, 200}, {10, 10, 40, 200}},    // divider
  };
  for (const Case &c : cases) {
    // A copy, because the layout writes the rectangle it reached back through the pointer and the
    // row must keep the original for the comparison.
    Rect r = c.part;
    QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_ELEMENT, c.index});
    EXPECT_EQ(Bounds(c.index), c.placed) << "element " << c.index;
    EXPECT_EQ(r.right, c.part.right) << "the caller keeps its right edge, element " << c.index;
    EXPECT_EQ(r.bottom, c.part.bottom) << "element " << c.index;
  }
}

TEST_F(Layout, ARowViewKeepsRoomForItsScrollBars) {
  QX_WIND_WIDGET_PROCS procs{};
  // The two answers differ, yet both edges end at 80, so they are not used as widths: 100 less the
  // inset of 3 is 97, and each bar takes 17 more.
  procs.rowViewScrollBars = [](N_ROWVIEW *, u16 *v, u16 *h) { *v = 9, *h = 10; };
  QX_WIND_SET_WIDGET_PROCS(&procs);
  // Only a non-null address is needed, as the installed proc never looks at the row view. The
  // pointer is cleared at the end so that nothing later meets the fake widget.
  static int fake_row_view;
  Element(window_, 8)->widget = &fake_row_view;
  Rect r{0, 0, 100, 100};
  QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_ELEMENT, 8});
  EXPECT_EQ(Bounds(8), (Rect{3, 3, 80, 80}));
  EXPECT_EQ(r, (Rect{0, 0, 100, 100}));
  Element(window_, 8)->widget = nullptr;
}

TEST_F(Layout, NothingMovesForAnEmptyPartOrElementZero) {
  const Rect before = Bounds(1);
  // In turn no height, no width, and a bottom and right that lie before the top and left. An
  // element keeps its old bounds in each case and does not collapse.
  for (Rect r : {Rect{5, 5, 5, 100}, Rect{5, 5, 100, 5}, Rect{5, 5, 2, 2}}) {
    QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_ELEMENT, 1});
    EXPECT_EQ(Bounds(1), before);
  }
  Rect r{0, 0, 50, 50};
  // Index 0 names no element, so other programs can use it to leave a part empty.
  QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_ELEMENT, 0});
  EXPECT_EQ(Bounds(1), before);
}

TEST_F(Layout, SplitsGiveTheFirstPartItsSizeAndTheRestWhatRemains) {
  struct Case {
    const char *what;
    // Read as split, side, unit, amounts, then two nodes, {0, 1} for the first part and {0, 2} for
    // the rest. The percent form has two more amounts, the minimum of the first part and that of
    // the rest.
    std::vector<s32> codes;
    Rect whole, first, rest;
  };
  // Half of 150 is 75, raised to the minimum of 100, which leaves 50 for the rest. In a width of
  // 120 only 20 would remain, so the rest takes its minimum of 40 and runs to 140, past the edge.
  // A top split keeps its 75 although the minimum is 100.
  const Case cases[] = {
      {"top 140 pixels", {3, 9, 12, 140, 0, 0, 1, 0, 2}, {0, 0, 400, 300}, {0, 0, 140, 300}, {140, 0, 400, 300}},
      {"left 50 % raised to the minimum", {3, 8, 13, 50, 100, 40, 0, 1, 0, 2}, {0, 0, 60, 150}, {0, 0, 60, 100},
       {0, 100, 60, 150}},
      {"left 50 % in too little room", {3, 8, 13, 50, 100, 40, 0, 1, 0, 2}, {0, 0, 60, 120}, {0, 0, 60, 100},
       {0, 100, 60, 140}},
      {"top 50 % ignores the minimum", {3, 9, 13, 50, 100, 0, 0, 1, 0, 2}, {0, 0, 150, 60}, {0, 0, 75, 60},
       {75, 0, 150, 60}},
      {"right 30 pixels", {3, 10, 12, 30, 0, 0, 1, 0, 2}, {0, 0, 50, 200}, {0, 170, 50, 200}, {0, 0, 50, 170}},
      {"bottom 20 pixels", {3, 11, 12, 20, 0, 0, 1, 0, 2}, {0, 0, 100, 50}, {80, 0, 100, 50}, {0, 0, 80, 50}},
  };
  for (const Case &c : cases) {
    Rect r = c.whole;
    QX_WIND_LAYOUT_ARRAY(window_, &r, c.codes.data(), c.codes.size());
    EXPECT_EQ(Bounds(1), c.first) << c.what;
    EXPECT_EQ(Bounds(2), c.rest) << c.what;
  }
}

TEST_F(Layout, AnEmptyGroupBoxSplitGivesTheRestToTheElement) {
  Rect r{0, 0, 400, 300};
  // The first part is 246 high and holds group box 6, whose own content is element 0. That content
  // is {16, 8, 238, 292}, which grown by 4 gives the box below.
  QX_WIND_LAYOUT(window_, &r, {3, 9, 12, 246, 0, 1, 6, 0, 0, 0, 1});
  // The group's content starts 16 below its top and 8 inside; the box is that grown by 4.
  EXPECT_EQ(Bounds(6), (Rect{12, 4, 242, 296}));
  EXPECT_EQ(Bounds(1), (Rect{246, 0, 400, 300}));
}

TEST_F(Layout, ADividerSplitFollowsTheDividerOnEverySide) {
  constexpr s32 L = kQX_LAYOUT_LEFT, T = kQX_LAYOUT_TOP, R = kQX_LAYOUT_RIGHT, B = kQX_LAYOUT_BOTTOM;
  struct Case {
    const char *what;
    // The least size of the second part; the minimum of the first part is fixed at 80 in the
    // program below.
    s32 side, restMinimum;
    Rect divider, whole, first, placed, rest, reach;
  };
  // A divider at 30 would leave a left part of 30, so it moves to 80 and the rest starts at 84.
  // From the right, 374 to 400 is only 26, so the part becomes 320 to 400 and the divider 316 to
  // 320. In a width of 150 with a rest minimum of 100, the rest gets 100 less the divider's 4,
  // running from 124 to 220.
  const Case cases[] = {
      {"left", L, 0, {0, 120, 200, 124}, {0, 0, 200, 400}, {0, 0, 200, 120}, {0, 120, 200, 124}, {0, 124, 200, 400},
       {0, 0, 200, 400}},
      {"top", T, 0, {120, 0, 124, 200}, {0, 0, 400, 200}, {0, 0, 120, 200}, {120, 0, 124, 200}, {124, 0, 400, 200},
       {0, 0, 400, 200}},
      {"right", R, 0, {0, 276, 200, 280}, {0, 0, 200, 400}, {0, 280, 200, 400}, {0, 276, 200, 280}, {0, 0, 200, 276},
       {0, 0, 200, 400}},
      {"bottom", B, 0, {276, 0, 280, 200}, {0, 0, 400, 200}, {280, 0, 400, 200}, {276, 0, 280, 200}, {0, 0, 276, 200},
       {0, 0, 400, 200}},
      {"left dragged past the minimum", L, 0, {0, 30, 200, 34}, {0, 0, 200, 400}, {0, 0, 200, 80}, {0, 80, 200, 84},
       {0, 84, 200, 400}, {0, 0, 200, 400}},
      {"top dragged past the minimum", T, 0, {30, 0, 34, 200}, {0, 0, 400, 200}, {0, 0, 80, 200}, {80, 0, 84, 200},
       {84, 0, 400, 200}, {0, 0, 400, 200}},
      {"right dragged past the minimum", R, 0, {0, 370, 200, 374}, {0, 0, 200, 400}, {0, 320, 200, 400},
       {0, 316, 200, 320}, {0, 0, 200, 316}, {0, 0, 200, 400}},
      {"bottom dragged past the minimum", B, 0, {370, 0, 374, 200}, {0, 0, 400, 200}, {320, 0, 400, 200},
       {316, 0, 320, 200}, {0, 0, 316, 200}, {0, 0, 400, 200}},
      // Short of room the parts run on past the right or bottom edge, the rest losing the
      // divider's width; what is given back stays inside the rectangle.
      {"left in too little room", L, 100, {0, 120, 200, 124}, {0, 0, 200, 150}, {0, 0, 200, 120}, {0, 120, 200, 124},
       {0, 124, 200, 220}, {0, 0, 200, 150}},
      {"top in too little room", T, 100, {120, 0, 124, 200}, {0, 0, 150, 200}, {0, 0, 120, 200}, {120, 0, 124, 200},
       {124, 0, 220, 200}, {0, 0, 150, 200}},
      {"right in too little room", R, 100, {0, 26, 200, 30}, {0, 0, 200, 150}, {0, 100, 200, 220}, {0, 96, 200, 100},
       {0, 0, 200, 96}, {0, 0, 200, 150}},
      {"bottom in too little room", B, 100, {26, 0, 30, 200}, {0, 0, 150, 200}, {100, 0, 220, 200}, {96, 0, 100, 200},
       {0, 0, 96, 200}, {0, 0, 150, 200}},
  };
  for (const Case &c : cases) {
    // The divider's present position is an input to the layout, and each layout may move it. It
    // has to be set again for every row, before the call.
    QX_ELEMENT_SETPOS_EXTENDED(window_, 5, &c.divider, 0);
    Rect r = c.whole;
    QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_DIVIDER, c.side, 5, 80, c.restMinimum, 0, 1, 0, 2});
    EXPECT_EQ(Bounds(1), c.first) << c.what;
    EXPECT_EQ(Bounds(5), c.placed) << c.what;
    EXPECT_EQ(Bounds(2), c.rest) << c.what;
    EXPECT_EQ(r, c.reach) << c.what;
  }
}

// Only a top split gives back less than its rectangle when its rest ends short of the bottom.
TEST_F(Layout, ATopSplitReachesOnlyAsFarAsItsRest) {
  struct Case {
    s32 side;
    Rect divider;
    s16 reachBottom;
  };
  // Below the top split 401 - 124 = 277 is left, three rows of 92 make 276, and the rest ends at
  // 400. Beside the left divider three rows of 133 end at 399, yet 401 is given back.
  const Case cases[] = {
      {kQX_LAYOUT_TOP, {120, 0, 124, 200}, 400},
      {kQX_LAYOUT_BOTTOM, {276, 0, 280, 200}, 401},
      {kQX_LAYOUT_LEFT, {0, 120, 401, 124}, 401},
  };
  for (const Case &c : cases) {
    QX_ELEMENT_SETPOS_EXTENDED(window_, 5, &c.divider, 0);
    Rect r{0, 0, 401, 200};
    // The rest: three equal rows, which leave the remainder of their height empty.
    QX_WIND_LAYOUT(window_, &r,
                   {kQX_LAYOUT_DIVIDER, c.side, 5, 80, 0, 0, 1, kQX_LAYOUT_EQUAL, kQX_LAYOUT_TOP, 3, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.bottom, c.reachBottom) << "side " << c.side;
    EXPECT_EQ(r.right, 200) << "side " << c.side;
  }
}

TEST_F(Layout, EqualPartsStartAfterTheirGapAndLeaveTheRemainder) {
  Rect r{0, 0, 100, 50};
  QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_EQUAL, kQX_LAYOUT_TOP, 3, 5, 0, 1, 0, 2, 0, 9});
  // Three gaps of 5 come off the 100 first, and 85 / 3 gives parts of 28 with 1 left over. The
  // parts are 5 to 33, 38 to 66 and 71 to 99, so the first gap lies before the first part.
  EXPECT_EQ(Bounds(1), (Rect{5, 0, 33, 50}));
  EXPECT_EQ(Bounds(2), (Rect{38, 0, 66, 50}));
  EXPECT_EQ(Bounds(9), (Rect{71, 0, 99, 50}));
  EXPECT_EQ(r.bottom, 99) << "the last part's bottom; the last row stays empty";
}

TEST_F(Layout, CellsAndCentreAndMargins) {
  Rect r{0, 0, 40, 300};
  QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_CELLS, kQX_LAYOUT_RIGHT, 2, 50, 0, 1, 0, 2});
  // Cells are counted from the named side: the first takes the 50 next to the right edge, the
  // second the 50 to its left, and the other 200 stay empty.
  EXPECT_EQ(Bounds(1), (Rect{0, 250, 40, 300}));
  EXPECT_EQ(Bounds(2), (Rect{0, 200, 40, 250}));

  r = Rect{0, 0, 40, 301};
  // The first node is the centre, then come the left and the right part. At a width of 301 the
  // outer two get 100 each and the odd pixel goes to the centre, 100 to 201.
  QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_CENTER, kQX_LAYOUT_LEFT, 100, 0, 1, 0, 2, 0, 9});
  EXPECT_EQ(Bounds(1), (Rect{0, 100, 40, 201}));
  EXPECT_EQ(Bounds(2), (Rect{0, 0, 40, 100}));
  EXPECT_EQ(Bounds(9), (Rect{0, 201, 40, 301}));

  r = Rect{0, 0, 100, 100};
  // The four amounts stand in the order left, top, right, bottom, unlike a Rect: right is 100 - 3
  // = 97 and bottom 100 - 4 = 96. The rectangle handed back still includes the margins.
  QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_MARGINS, 1, 2, 3, 4, 0, 1});
  EXPECT_EQ(Bounds(1), (Rect{2, 1, 96, 97}));
  EXPECT_EQ(r.bottom, 100);
}

TEST_F(Layout, AnUnknownCodeConsumesOnlyItselfAndABadSidePlacesNothing) {
  // Equal parts over two nodes, the first being code 8: the second part still gets element 2.
  Rect r{0, 0, 100, 100};
  // Had code 8 taken the 0 after it as an argument, the second part would begin at the 2 and
  // element 2 would not get the right half.
  QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_EQUAL, kQX_LAYOUT_LEFT, 2, 0, 8, 0, 2});
  EXPECT_EQ(Bounds(2), (Rect{0, 50, 100, 100}));
  const Rect before = Bounds(1);
  // Both nodes name element 1, so placing either part would show in its bounds.
  QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_SPLIT, 77, 12, 10, 0, 0, 1, 0, 1});
  EXPECT_EQ(Bounds(1), before);
  // A program cut short ends quietly.
  QX_WIND_LAYOUT(window_, &r, {kQX_LAYOUT_SPLIT, kQX_LAYOUT_TOP, 12});
  // Element 1 has no insets, so its bounds can be compared with the content rectangle directly.
  QX_WIND_LAYOUT(window_, nullptr, {kQX_LAYOUT_ELEMENT, 1});
  Rect content{};
  QX_WIND_GET_PROPERTY(window_, kQX_WIND_PROP_RECT, &content);
  EXPECT_EQ(Bounds(1), content) << "a null rectangle is the window's content";
}

}  // namespace
