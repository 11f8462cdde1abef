// A row's outline dragged to another row on an X server of the test's own: the press, moves
// and release come from XTest, the outline and the moved selection are read back from the X
// server's pixels, and the owner's move proc hears the two rows.
#include <thread>

#include "qx_drag.h"
#include "qx_nrowv_fixture.h"

// Xlib's macros would break the test framework's headers: included last.
#include "x11_screen.h"

namespace rowview_test {
namespace {

// 5 visible rows of 16 pixels from v = 35; one column of 180 from h = 30.
constexpr Rect kBounds{20, 30, 20 + 15 + 80, 230};
constexpr s16 RowMiddle(u32 row) { return s16(35 + 16 * row + 8); }
constexpr s16 RowTop(u32 row) { return s16(35 + 16 * row); }
constexpr char kTitle[] = "Rows";

class RowOutlineX11 : public RowViewTest {
 protected:
  void SetUp() override {
    RowViewTest::SetUp();
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
    gSelf = this;
  }
  void TearDown() override {
    gSelf = nullptr;
    RowViewTest::TearDown();
  }
  static void Move(N_ROWVIEW *, s16 from, s16 to) { gSelf->moves_.push_back({from, to}); }

  vexa_test::X11Screen screen_;
  std::vector<std::pair<s16, s16>> moves_;
  static inline RowOutlineX11 *gSelf = nullptr;
};

TEST_F(RowOutlineX11, ARowDraggedByTheMouseShowsItsOutlineOnTheScreenAndMovesToTheRowOfTheRelease) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS, kBounds, {180}), nullptr);
  QX_WIND_SET_PROPERTY(window_, kQX_WIND_PROP_TITLE, 0, const_cast<u8 *>(QXP(kTitle).b));
  N_RV_SETMAX(rv_, 4);
  N_RV_SELECT_ITEM(rv_, 0);
  vexa_test::X11Screen &x = screen_;
  ASSERT_TRUE(x.Find(kTitle, window_->view)) << "the list's window on the X screen within 30 s";
  const s16 edgeH = 40;  // near the rows' left edge: the outline is there only while it keeps to the rows
  ASSERT_TRUE(x.Shows([&] { return x.Pixel(RowMiddle(0), 150) != x.Pixel(RowMiddle(3), 150); }))
      << "the list with its selected row 0 on the X screen within 30 s";
  const unsigned long rowLine = x.Pixel(RowTop(3), edgeH), plain = x.Pixel(RowMiddle(3), 150),
                      selected = x.Pixel(RowMiddle(0), 150), selectedLine = x.Pixel(RowTop(0), edgeH);

  // After each step of the drag the program shows what it drew and the screen is read back.
  vexa_test::Sighting outline;
  struct Probe {
    vexa_test::X11Screen *x;
    unsigned long rowLine;
    s16 edgeH;
    vexa_test::Sighting *outline;
  } probe{&x, rowLine, edgeH, &outline};
  QX_DRAG_TEST_SET_STEP_PROBE(
      [](void *data) {
        auto *p = static_cast<Probe *>(data);
        WM_SYNC();
        if (p->x->Pixel(RowTop(3), p->edgeH) != p->rowLine) p->outline->Tell();
      },
      &probe);
  // The user: a press on row 1, a move across and down to row 3, and the release once the
  // outline is on the screen there (or 30 s have passed).
  std::thread user([&] {
    Display *d = XOpenDisplay(x.server().display().c_str());
    if (!d) return;
    x.MoveTo(d, RowMiddle(1), 60);
    x.Button(d, true);
    x.MoveTo(d, RowMiddle(1), 90);
    x.MoveTo(d, RowMiddle(2), 120);
    x.MoveTo(d, RowMiddle(3), 150);  // row 1's outline moves by the mouse's travel: onto row 3
    outline.Wait();
    x.Button(d, false);
    XCloseDisplay(d);
  });
  // The program: the press arrives from the X server, and the owner handles it.
  Point press{};
  const bool pressed = x.NextPress(window_->view, &press);
  if (pressed) {
    ClickAt(press.v, press.h);
    N_RV_HANDLE(rv_, 0, nullptr, Move, nullptr);
  }
  user.join();
  QX_DRAG_TEST_SET_STEP_PROBE(nullptr, nullptr);
  ASSERT_TRUE(pressed) << "the press reached the program within 30 s";
  EXPECT_TRUE(outline.Seen()) << "the outline was seen over row 3 on the X screen within 30 s";
  EXPECT_EQ(moves_, (std::vector<std::pair<s16, s16>>{{1, 3}}));
  EXPECT_EQ(rv_->currentRow, 3u);
  EXPECT_TRUE(x.ShowsPixel(RowMiddle(3), 150, selected)) << "row 3 shown selected within 30 s";
  EXPECT_TRUE(x.ShowsPixel(RowTop(3), edgeH, selectedLine)) << "no outline left on the selected row";
  EXPECT_TRUE(x.ShowsPixel(RowMiddle(1), 150, plain)) << "row 1 no longer selected";
}

// A list filled and redrawn in a window just shown, before the window's first update, draws
// nothing then: the update draws it, and the X server shows the rows with their texts.
TEST_F(RowOutlineX11, AListFilledBeforeItsWindowsFirstUpdateShowsItsRowsOnTheScreen) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS, kBounds, {180}), nullptr);
  QX_WIND_SET_PROPERTY(window_, kQX_WIND_PROP_TITLE, 0, const_cast<u8 *>(QXP(kTitle).b));
  QX_WIND_HIDE(window_);
  N_RV_SETMAX_NO_DRAW(rv_, 0);
  text_ = {{"Wide"}, {""}, {"Wide"}};
  QX_WIND_SHOW(window_);
  drawn_.clear();
  N_RV_SETMAX_NO_DRAW(rv_, 3);
  N_RV_REDRAW(rv_);
  EXPECT_TRUE(RowsDrawn().empty()) << "drawn before the window's update";
  vexa_test::X11Screen &x = screen_;
  ASSERT_TRUE(x.Find(kTitle, window_->view)) << "the list's window on the X screen within 30 s";
  // Inside each row, clear of its lines: the text, or the row's colour alone.
  auto inner = [](u32 row) { return Rect{s16(RowTop(row) + 2), 34, s16(RowTop(row) + 14), 200}; };
  EXPECT_TRUE(x.Shows([&] {
    const unsigned long plain = x.Pixel(RowMiddle(1), 150);
    return x.CountOther(inner(0), plain) > 0 && x.CountOther(inner(2), plain) > 0 &&
           x.CountOther(inner(1), plain) == 0;
  })) << "rows 0 and 2 with their texts, row 1 plain, on the X screen within 30 s";
  EXPECT_EQ(RowsDrawn(), (std::vector<u16>{0, 1, 2})) << "drawn once, by the update";
}

}  // namespace
}  // namespace rowview_test
