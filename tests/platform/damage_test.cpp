// A picture's changed rectangles: near ones merge into their bounds, far ones stay apart, a
// rectangle between two takes both in, too many become one bounds, and a take empties the list.
#include "damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

bool Same(const Rect &a, const Rect &b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// The rectangles in a fixed order, for comparing.
std::vector<Rect> Sorted(std::vector<Rect> v) {
  // Orders by top, then left, so the cases do not depend on the order in which the list keeps its
  // rectangles.
  std::sort(v.begin(), v.end(), [](const Rect &a, const Rect &b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });
  return v;
}

// Rectangles read top, left, bottom, right. A gap of exactly kDAMAGE_NEAR still merges, one more
// keeps them apart. A rectangle whose bottom is at or above its top is empty and leaves no trace.
TEST(Damage, RectanglesMergeWhenNearAndStayApartWhenFar) {
  struct Case {
    const char *what;
    std::vector<Rect> added;
    std::vector<Rect> kept;  // top, left order
  } cases[] = {
      {.what = "nothing", .added = {}, .kept = {}},
      {.what = "empty rectangles are no change", .added = {{5, 5, 5, 20}, {9, 9, 4, 12}}, .kept = {}},
      {.what = "one", .added = {{1, 2, 3, 4}}, .kept = {{1, 2, 3, 4}}},
      {.what = "overlapping", .added = {{0, 0, 10, 10}, {5, 5, 20, 20}}, .kept = {{0, 0, 20, 20}}},
      {.what = "the same caret twice", .added = {{3, 40, 15, 41}, {3, 40, 15, 41}}, .kept = {{3, 40, 15, 41}}},
      {.what = "a character beside the last", .added = {{3, 40, 15, 46}, {3, 46 + kDAMAGE_NEAR, 15, 60}},
       .kept = {{3, 40, 15, 60}}},
      {.what = "just too far", .added = {{3, 40, 15, 46}, {3, 47 + kDAMAGE_NEAR, 15, 60}},
       .kept = {{3, 40, 15, 46}, {3, 47 + kDAMAGE_NEAR, 15, 60}}},
      {.what = "far apart", .added = {{0, 0, 10, 10}, {0, 100, 10, 110}},
       .kept = {{0, 0, 10, 10}, {0, 100, 10, 110}}},
      {.what = "a bridge takes both in", .added = {{0, 0, 10, 10}, {0, 100, 10, 110}, {2, 5, 8, 105}},
       .kept = {{0, 0, 10, 110}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DamageList d;
    for (const Rect &r : c.added) d.add(r);
    EXPECT_EQ(d.empty(), c.kept.empty());
    const std::vector<Rect> got = Sorted(d.take());
    ASSERT_EQ(got.size(), c.kept.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(Same(got[i], c.kept[i])) << i;
    EXPECT_TRUE(d.empty()) << "the take empties the list";
    // A second take finds nothing, so a change is handed out once.
    EXPECT_TRUE(d.take().empty());
  }
}

TEST(Damage, TooManyRectanglesBecomeTheirBounds) {
  DamageList d;
  // The squares are 2 wide in steps of 40, which leaves gaps of 38; kDAMAGE_NEAR has to stay below
  // that for them to remain separate.
  for (size_t i = 0; i < kDAMAGE_MAX_RECTS; ++i) d.add(Rect{s16(i * 40), s16(i * 40), s16(i * 40 + 2), s16(i * 40 + 2)});
  EXPECT_EQ(d.rects().size(), kDAMAGE_MAX_RECTS) << "up to the limit they stay apart";
  // One rectangle past the limit collapses the list into the bounds from the first square's 0, 0
  // to this one's 502, 603. That result needs the earlier squares to end by 502, so a
  // kDAMAGE_MAX_RECTS above 13 would call for new numbers here.
  d.add(Rect{500, 600, 502, 603});
  ASSERT_EQ(d.rects().size(), 1u);
  EXPECT_TRUE(Same(d.rects()[0], Rect{0, 0, 502, 603}));
}

}  // namespace
