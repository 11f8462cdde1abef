// Timelines on a window of the headless window server with the application's resources, built
// by a demo owner that records what it hears: properties and their refusals, the scale, the
// scroll bar, pictures of the standard page, clicks and drags driven by a scripted pointer,
// the shuttle, keys and edit commands, the context menu and the list page.
#include "qx_ntimeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_window_fixture.h"
#include "golden_png.h"
#include "qx_appearance.h"
#include "qx_ctxtmenu.h"
#include "qx_menus.h"
#include "qx_nslid.h"
#include "qx_pane.h"
#include "timeline_demo.h"

namespace {

using timeline_demo::kDay;
using timeline_demo::Owner;

constexpr Rect kHost{10, 10, 290, 650};

[[maybe_unused]] QXT_TIME At(s32 day, u8 h, u8 m = 0, u8 s = 0, u8 f = 0) { return QXT_TIME{SMPTE_TIME{h, m, s, f}, day}; }

[[maybe_unused]] bool Same(const QXT_TIME &a, const QXT_TIME &b) { return a.day == b.day && std::memcmp(&a.time, &b.time, 4) == 0; }

[[maybe_unused]] std::string Text(const QXT_TIME &t) {
  char b[48];
  std::snprintf(b, sizeof b, "%d %02u:%02u:%02u:%02u", t.day, t.time.hours, t.time.minutes, t.time.seconds,
                t.time.frames);
  return b;
}

// Pointer positions (local to the window) for a tracking loop: every read of the button takes
// the next one, and each is held for a few reads so that the loop sees every one of them.
struct Pointer {
  std::vector<Point> path;
  size_t step = 0;
  u32 ticks = 1000;
};
Pointer *gPointer = nullptr;
constexpr int kReadsPerPoint = 4;

class Timeline : public widgets_test::AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    QX_APPEARANCE look{};
    QX_APBE_APPE_DEFAULT(&look);
    QX_APBE_APPE_APPLY(&look);
    SMPTE_SET_FORMAT(kSMPTE_25);
    window_ = MakeWindow(kQX_VIEW_KIND_DOCUMENT, nullptr, {gui_test::Item{kQX_ELEM_KIND_USER_ITEM, 1, kHost}},
                         FOURCC("TLDM"));
    ASSERT_NE(window_, nullptr);
    QX_VIEW_SET_SIZE(window_->view, 660, 300, 0);
    QX_WIND_SHOW(window_);
  }
  void TearDown() override {
    owner_.Dispose();
    _QX_CTXM_RESET();
    AppWindowTest::TearDown();
  }
  void Build(u32 flags, u16 tracks = 5, u32 perTrack = 400) {
    ASSERT_TRUE(owner_.Build(window_, 1, flags, tracks, perTrack));
    tl_ = &owner_.tl_;
    owner_.heard.clear();
  }
  QX_WINDOW *Page() const { return tl_->pageWindow; }
  // The page drawn as the program shows it: the window, then the list's offscreen copied in.
  const PixMap *Picture() {
    QX_WIND_UPDATE(window_);
    N_TIMELINE_REDRAW(tl_, 0);
    _N_RV_COPY_GDI_TO_VIEW(&tl_->rv);
    return window_->view->gdi.pixmap;
  }
  Point Screen(Point local) const {
    Point g;
    QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &local, &g);
    return g;
  }
  // A press at the first point, held while the pointer runs along the others, released after.
  void Press(std::initializer_list<Point> local) {
    Pointer p;
    for (Point l : local)
      for (int k = 0; k < kReadsPerPoint; ++k) p.path.push_back(Screen(l));
    gPointer = &p;
    WM_INJECT_MOUSE_MOVE(p.path[0]);
    window_->view->lastClick = *local.begin();
    QX_GUI_PROCS saved = *QX_CORE_GUI_PROCS(), held = saved;
    held.mouseButtonDown = [] {
      // the clock runs on with the pointer, so that time-outs (autoscroll, repeats) expire
      gPointer->ticks += 11;
      CLK_TEST_SET_TICKS(gPointer->ticks);
      if (++gPointer->step >= gPointer->path.size()) return false;
      WM_INJECT_MOUSE_MOVE(gPointer->path[gPointer->step]);
      return true;
    };
    QX_CORE_SET_GUI_PROCS(&held);
    QX_ELEMENT *list = QX_ELEMENT_FIND_BY_INDEX(Page()->elements, kN_TIMELINE_EL_LIST);
    _N_TIMELINE_STD_VIEW_PANE_HOOK(Page(), kQX_WIND_MSG_ELEMENT_HIT, 0, kN_TIMELINE_EL_LIST, list, nullptr, tl_);
    QX_CORE_SET_GUI_PROCS(&saved);
    gPointer = nullptr;
  }
  // A view point over the time area: x pixels into it, in row `row`.
  Point InTime(s16 x, u16 row) const {
    const Rect &r = tl_->rv.rowRect;
    return Point{s16(r.top + row * tl_->rowHeight + tl_->rowHeight / 2), s16(r.left + tl_->nameWidth + x)};
  }
  s32 Hook(s16 message, s16 p2 = 0, s16 index = 0, void *ptr = nullptr) {
    QX_ELEMENT *e = index ? QX_ELEMENT_FIND_BY_INDEX(Page()->elements, u16(index)) : nullptr;
    return _N_TIMELINE_STD_VIEW_PANE_HOOK(Page(), message, p2, index, e, ptr, tl_);
  }
  template <typename T>
  bool Set(u32 property, T value, u8 redraw = 0) {
    return N_TIMELINE_SET_PROPERTY(tl_, property, &value, redraw) != 0;
  }
  template <typename T>
  T Get(u32 property) {
    T v{};
    EXPECT_TRUE(N_TIMELINE_GET_PROPERTY(tl_, property, &v)) << property;
    return v;
  }
  bool Enabled(s16 index) const {
    QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(Page()->elements, u16(index));
    return e && (e->flags & kQX_ELEM_FLAG_ENABLED);
  }

  QX_WINDOW *window_ = nullptr;
  Owner owner_;
  N_TIMELINE *tl_ = nullptr;
};

TEST_F(Timeline, TheDemoOwnerBuildsAndDrawsATimeline) {
  Build(kN_TIMELINE_FLAG_SELECT | kN_TIMELINE_FLAG_HZOOM | kN_TIMELINE_FLAG_ROW_LINES);
  EXPECT_NE(tl_->rv.owner, nullptr);
  EXPECT_EQ(tl_->rv.rowCount, 5u);
  Picture();
  EXPECT_GT(owner_.drawnTracks, 0u);
  EXPECT_TRUE(vexa_test::MatchesGolden(Picture(), "tests/widgets/golden/timeline.png"));
}

}  // namespace
