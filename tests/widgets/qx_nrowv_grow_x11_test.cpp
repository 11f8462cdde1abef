// A list in a resizable window's bottom right corner, on an X server of the test's own: its
// bar stops above the grow box, and the X server shows the bar's down arrow and the grow box
// each whole, pixel for pixel as they look while the list stands clear of the corner; the
// list's focus ring, focused or not, leaves the grow box whole and runs on up to it.
#include "qx_nrowv_fixture.h"

// Xlib's macros would break the test framework's headers: included last.
#include "x11_screen.h"

namespace rowview_test {
namespace {

constexpr s16 kWidth = 300, kHeight = 200;
constexpr char kTitle[] = "Corner";
// The rows as an owner's size hook lays them out: away from the corner, and into it (up to
// 3 pixels above the bottom and 20 short of the right edge, room for the bar).
constexpr Rect kClear{20, 3, 157, 240};
constexpr Rect kCorner{20, 3, kHeight - 3, kWidth - 20};
constexpr Rect kGrowBox{kHeight - 15, kWidth - 15, kHeight, kWidth};

class GrowCornerX11 : public RowViewTest {
 protected:
  void SetUp() override {
    RowViewTest::SetUp();
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
  }
  // The resizable window with a list of 50 rows at `rows` and its vertical bar.
  N_ROWVIEW *MakeCornerList(Rect rows) {
    window_ = MakeWindow(kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_GROW, &log_, {});
    if (!window_) return nullptr;
    QX_VIEW_SET_SIZE(window_->view, kWidth, kHeight, 0);
    QX_VIEW_SET_POS_EXTENDED(window_->view, 100, 100, 0);
    QX_WIND_SET_PROPERTY(window_, kQX_WIND_PROP_TITLE, 0, const_cast<u8 *>(QXP(kTitle).b));
    AddItem(kList, rows);
    AddItem(kVBar, Rect{0, 0, 10, 10});
    record_ = N_ROWVIEW{};
    record_.elementIndex = kList;
    record_.vBarIndex = kVBar;
    record_.headerHeight = 15;
    record_.rowHeight = 16;
    record_.columnCount = 1;
    record_.columns[0].width = 200;
    QX_WIND_SHOW(window_);
    window_->view->highlighted = 1;
    rv_ = N_RV_INIT_EXTENDED(&record_, window_, Draw, kN_RV_INIT_CELL_COLORS);
    if (rv_) N_RV_SETMAX(rv_, 50);
    return rv_;
  }
  // The down arrow: the lowest square of the bar.
  Rect DownArrow() const {
    Rect bar{};
    QX_ELEMENT_GETPOS(window_, kVBar, &bar);
    return Rect{s16(bar.bottom - 16), bar.left, bar.bottom, bar.right};
  }
  vexa_test::X11Screen screen_;
};

TEST_F(GrowCornerX11, AListInTheGrowCornerShowsItsDownArrowAndTheGrowBoxWhole) {
  ASSERT_NE(MakeCornerList(kClear), nullptr);
  vexa_test::X11Screen &x = screen_;
  ASSERT_TRUE(x.Find(kTitle, window_->view)) << "the window on the X screen within 30 s";
  const Rect clearArrow = DownArrow();
  const unsigned long ground = x.Pixel(kHeight - 30, kWidth - 40);
  // As they look with nothing near them, once both are drawn.
  ASSERT_TRUE(x.Shows([&] { return x.CountOther(clearArrow, ground) > 0 && x.CountOther(kGrowBox, ground) > 0; }))
      << "the bar's arrow and the grow box on the X screen within 30 s";
  const std::vector<unsigned long> arrow = x.Pixels(clearArrow), box = x.Pixels(kGrowBox);

  // The owner lays the list out into the corner, as when the window was sized.
  QX_ELEMENT_SETPOS_EXTENDED(window_, kList, &kCorner, 0);
  QX_WIND_REFRESH(window_);
  const Rect cornerArrow = DownArrow();
  EXPECT_LE(cornerArrow.bottom, kGrowBox.top) << "the bar stops above the grow box";
  EXPECT_GT(cornerArrow.bottom, clearArrow.bottom) << "and follows the list down";
  EXPECT_TRUE(x.Shows([&] { return x.Pixels(cornerArrow) == arrow && x.Pixels(kGrowBox) == box; }))
      << "the down arrow and the grow box each whole on the X screen within 30 s";
}

TEST_F(GrowCornerX11, AFocusRingInTheGrowCornerLeavesTheGrowBoxWholeAndRunsUpToIt) {
  ASSERT_NE(MakeCornerList(kClear), nullptr);
  QX_WIND_ADD_FOCUS(window_, kList);
  vexa_test::X11Screen &x = screen_;
  ASSERT_TRUE(x.Find(kTitle, window_->view)) << "the window on the X screen within 30 s";
  const unsigned long ground = x.Pixel(kHeight - 30, kWidth - 40);
  ASSERT_TRUE(x.Shows([&] { return x.CountOther(kGrowBox, ground) > 0; }))
      << "the grow box on the X screen within 30 s";
  const std::vector<unsigned long> box = x.Pixels(kGrowBox);

  QX_ELEMENT_SETPOS_EXTENDED(window_, kList, &kCorner, 0);
  QX_WIND_REFRESH(window_);
  const Rect ring = QX_ELEMENT_FIND_BY_INDEX(window_->elements, kList)->focusRect;
  ASSERT_GT(ring.right, kGrowBox.left) << "the ring reaches into the grow box";
  ASSERT_GT(ring.bottom, kGrowBox.top);
  // Points of the ring: its left side, its bottom just left of the box, its right side just
  // above the box.
  const Point sides[] = {{s16((ring.top + ring.bottom) / 2), ring.left},
                         {s16(ring.bottom - 1), s16(kGrowBox.left - 1)},
                         {s16(kGrowBox.top - 1), s16(ring.right - 1)}};
  auto ringIs = [&](bool lit) {
    for (const Point &p : sides)
      if ((x.Pixel(p.v, p.h) != ground) != lit) return false;
    return true;
  };
  for (const bool focused : {true, false, true}) {
    QX_WIND_SETFOCUS(focused ? window_ : nullptr, focused ? s16(kList) : 0);
    EXPECT_TRUE(x.Shows([&] { return ringIs(focused) && x.Pixels(kGrowBox) == box; }))
        << (focused ? "the focused" : "the unfocused")
        << " ring along its sides and the grow box whole on the X screen within 30 s";
  }
}

}  // namespace
}  // namespace rowview_test
