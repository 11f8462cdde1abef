// A row's outline dragged to another row on an X server of the test's own: the press, moves
// and release come from XTest, the outline and the moved selection are read back from the X
// server's pixels, and the owner's move proc hears the two rows.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "qx_drag.h"
#include "qx_nrowv_fixture.h"
#include "wm.h"

// Xlib's macros would break the test framework's headers: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "x11_peer.h"
#include "xvfb.h"

namespace rowview_test {
namespace {

using Clock = std::chrono::steady_clock;

// 5 visible rows of 16 pixels from v = 35; one column of 180 from h = 30.
constexpr Rect kBounds{20, 30, 20 + 15 + 80, 230};
constexpr s16 RowMiddle(u32 row) { return s16(35 + 16 * row + 8); }
constexpr s16 RowTop(u32 row) { return s16(35 + 16 * row); }
constexpr char kTitle[] = "Rows";

class RowOutlineX11 : public RowViewTest {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<vexa_test::Xvfb>("1024x768x24");
    ASSERT_FALSE(xvfb_->display().empty()) << xvfb_->why();
    RowViewTest::SetUp();
    WM_CLOSE();  // the window layer stands on the X back end from here on
    std::string why;
    ASSERT_TRUE(WM_OPEN(kWM_BACKEND_X11, &why)) << why;
    WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 768, 1024}, 32, true}});
    peer_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(peer_, nullptr);
    gSelf = this;
  }
  void TearDown() override {
    gSelf = nullptr;
    RowViewTest::TearDown();
    if (peer_) XCloseDisplay(peer_);
    xvfb_.reset();
  }
  static void Move(N_ROWVIEW *, s16 from, s16 to) { gSelf->moves_.push_back({from, to}); }

  // The list's X window, and where its content starts in it: below its menu strip. (The root's
  // picture of a window of another depth is undefined: pixels are read from the window.)
  bool FindContent() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      WM_SYNC();
      for (Window w : vexa_test::ViewableWindows(peer_, false)) {
        if (vexa_test::NetWmName(peer_, w) != kTitle) continue;
        XWindowAttributes a;
        Window child;
        if (!XGetWindowAttributes(peer_, w, &a) ||
            !XTranslateCoordinates(peer_, w, DefaultRootWindow(peer_), 0, 0, &rootX_, &rootY_, &child))
          continue;
        u16 width = 0, height = 0;
        QX_VIEW_GET_SIZE(window_->view, &width, &height);
        xw_ = w;
        strip_ = a.height - height;
        return true;
      }
      LOOP_RECEIVE_NEXT_EVENT(0.05, nullptr);
    }
    return false;
  }
  // A pixel of the content as the X server holds it (0xRRGGBB).
  static unsigned long ServerPixel(Display *d, Window w, int strip, s16 v, s16 h) {
    XImage *img = XGetImage(d, w, h, strip + v, 1, 1, AllPlanes, ZPixmap);
    if (!img) return ~0ul;
    const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
  }
  unsigned long ServerPixel(s16 v, s16 h) const { return ServerPixel(peer_, xw_, strip_, v, h); }
  // Turns the main loop (the presents of the X back end) until the screen shows what is asked.
  bool Shows(const std::function<bool()> &what) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      WM_SYNC();
      if (what()) return true;
      LOOP_RECEIVE_NEXT_EVENT(0.05, nullptr);
    }
    return false;
  }
  bool ShowsPixel(s16 v, s16 h, unsigned long want) {
    return Shows([&] { return ServerPixel(v, h) == want; });
  }

  std::unique_ptr<vexa_test::Xvfb> xvfb_;
  Display *peer_ = nullptr;
  Window xw_ = 0;
  int strip_ = 0, rootX_ = 0, rootY_ = 0;
  std::vector<std::pair<s16, s16>> moves_;
  static inline RowOutlineX11 *gSelf = nullptr;
};

TEST_F(RowOutlineX11, ARowDraggedByTheMouseShowsItsOutlineOnTheScreenAndMovesToTheRowOfTheRelease) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS, kBounds, {180}), nullptr);
  QX_WIND_SET_PROPERTY(window_, kQX_WIND_PROP_TITLE, 0, const_cast<u8 *>(QXP(kTitle).b));
  N_RV_SETMAX(rv_, 4);
  N_RV_SELECT_ITEM(rv_, 0);
  ASSERT_TRUE(FindContent()) << "the list's window on the X screen within 30 s";
  const s16 edgeH = 40;  // near the rows' left edge: the outline is there only while it keeps to the rows
  ASSERT_TRUE(Shows([&] { return ServerPixel(RowMiddle(0), 150) != ServerPixel(RowMiddle(3), 150); }))
      << "the list with its selected row 0 on the X screen within 30 s";
  const unsigned long rowLine = ServerPixel(RowTop(3), edgeH);
  const unsigned long plain = ServerPixel(RowMiddle(3), 150);
  const unsigned long selected = ServerPixel(RowMiddle(0), 150);
  const unsigned long selectedLine = ServerPixel(RowTop(0), edgeH);

  // After each step of the drag the program shows what it drew and the screen is read back.
  std::mutex lock;
  std::condition_variable seen;
  bool outlineSeen = false;
  struct Probe {
    Display *peer;
    Window w;
    int strip;
    unsigned long rowLine;
    s16 edgeH;
    std::mutex *lock;
    std::condition_variable *seen;
    bool *outlineSeen;
  } probe{peer_, xw_, strip_, rowLine, edgeH, &lock, &seen, &outlineSeen};
  QX_DRAG_TEST_SET_STEP_PROBE(
      [](void *data) {
        auto *p = static_cast<Probe *>(data);
        WM_SYNC();
        if (ServerPixel(p->peer, p->w, p->strip, RowTop(3), p->edgeH) == p->rowLine) return;
        std::lock_guard<std::mutex> g(*p->lock);
        *p->outlineSeen = true;
        p->seen->notify_all();
      },
      &probe);
  // The user: a press on row 1, a move across and down to row 3, and the release once the
  // outline is on the screen there (or 30 s have passed).
  const int rootX = rootX_, rootY = rootY_ + strip_;
  const std::string display = xvfb_->display();
  std::thread user([&] {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return;
    const auto to = [&](s16 v, s16 h) {
      XTestFakeMotionEvent(d, DefaultScreen(d), rootX + h, rootY + v, 0);
      XFlush(d);
    };
    to(RowMiddle(1), 60);
    XTestFakeButtonEvent(d, 1, True, 0);
    to(RowMiddle(1), 90);
    to(RowMiddle(2), 120);
    to(RowMiddle(3), 150);  // row 1's outline moves by the mouse's travel: onto row 3
    {
      std::unique_lock<std::mutex> g(lock);
      seen.wait_for(g, std::chrono::seconds(30), [&] { return outlineSeen; });
    }
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    XCloseDisplay(d);
  });
  // The program: the press arrives from the X server, and the owner handles it.
  LOOP_EVENT e;
  bool pressed = false;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!pressed && Clock::now() < deadline) {
    if (LOOP_RECEIVE_NEXT_EVENT(0.1, &e) != kLOOP_OK) continue;
    pressed = e.eventClass == kLOOP_CLASS_MOUS && e.kind == kLOOP_MOUS_DOWN;
  }
  if (pressed) {
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(window_->view, &left, &top);
    ClickAt(s16(e.where.v - top), s16(e.where.h - left));
    N_RV_HANDLE(rv_, 0, nullptr, Move, nullptr);
  }
  user.join();
  QX_DRAG_TEST_SET_STEP_PROBE(nullptr, nullptr);
  ASSERT_TRUE(pressed) << "the press reached the program within 30 s";
  EXPECT_TRUE(outlineSeen) << "the outline was seen over row 3 on the X screen within 30 s";
  EXPECT_EQ(moves_, (std::vector<std::pair<s16, s16>>{{1, 3}}));
  EXPECT_EQ(rv_->currentRow, 3u);
  EXPECT_TRUE(ShowsPixel(RowMiddle(3), 150, selected)) << "row 3 shown selected within 30 s";
  EXPECT_TRUE(ShowsPixel(RowTop(3), edgeH, selectedLine)) << "no outline left on the selected row";
  EXPECT_TRUE(ShowsPixel(RowMiddle(1), 150, plain)) << "row 1 no longer selected";
}

}  // namespace
}  // namespace rowview_test
