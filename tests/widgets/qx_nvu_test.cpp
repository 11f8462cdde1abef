// Level meters: smoothing toward a scripted level source, the peak and its hold, zones and
// their pens, lit segments, disposal of own pens, and the picture of bars and a needle.
#include "qx_nvu.h"

#include <gtest/gtest.h>

#include <vector>

#include "golden_png.h"
#include "qx_gdi_pen.h"
#include "qx_nslid_fixture.h"

namespace {

// Each test puts meters on elements of one shared window and drives them by hand: Make attaches a
// meter to a fresh element, Feed sets a level and runs one idle pass, and Shown reads the value
// the element then displays.
class Meter : public slider_test::SliderWindow {
 protected:
  // Thresholds t2 and t3 left at 0 give a meter with a single zone. The checks here are EXPECT,
  // since ASSERT needs a function that returns void.
  N_LEVELMETER *Make(u16 index, Rect r, u32 style, u32 t1, u32 t2 = 0, u32 t3 = 0) {
    EXPECT_NE(Add(index, r), nullptr);
    N_LEVELMETER *m = N_VU_INIT(nullptr, window_, index, style, 0, t1, t2, t3);
    EXPECT_NE(m, nullptr);
    return m;
  }
  // One pass of the level source: the owner sets a level, the idle pass runs.
  void Feed(N_LEVELMETER *m, u32 level) {
    QX_ELEMENT_SETVAL_BY_TYPE(window_, s16(m->element->index), kQX_VALTYPE_U32, &level);
    Idle(m);
  }
  // Calls the element's own hook directly, so the number of smoothing steps equals the number of
  // calls and no event loop is involved.
  static void Idle(N_LEVELMETER *m) { m->element->hook(m->element, kQX_ELEM_MSG_IDLE, 0, nullptr, m); }
  static u32 Shown(N_LEVELMETER *m) { return m->element->value; }
};

TEST_F(Meter, TheDisplayFollowsTheLevelSourceWithRiseAndFall) {
  struct Case {
    const char *what;
    u16 rise, fall;
    std::vector<u32> levels, shown;
  };
  // With a factor f, each pass shows (shown * f + level) / (f + 1), rounded down. Rise 3 from 0
  // toward 100 gives 100/4 = 25, then 175/4 = 43, then 229/4 = 57. Fall 6 toward 0 gives 342/7 =
  // 48, then 288/7 = 41.
  const Case cases[] = {
      {"no factors: each level at once", 0, 0, {100, 40, 255, 0}, {100, 40, 255, 0}},
      {"rise 3 and fall 6", 3, 6, {100, 100, 100, 0, 0}, {25, 43, 57, 48, 41}},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    N_LEVELMETER *m = Make(index, Rect{10, s16(10 + 30 * index), 110, s16(20 + 30 * index)}, 0, 255);
    u16 rise = c.rise, fall = c.fall;
    QX_ELEMENT_SET_PROPERTY(window_, s16(index), kN_VU_PROP_RISE, &rise);
    QX_ELEMENT_SET_PROPERTY(window_, s16(index), kN_VU_PROP_FALL, &fall);
    std::vector<u32> got;
    for (u32 level : c.levels) {
      Feed(m, level);
      got.push_back(Shown(m));
    }
    EXPECT_EQ(got, c.shown) << c.what;
    ++index;
  }
}

TEST_F(Meter, ThePeakStopsAtTheCapAndFallsAfterItsHold) {
  // The width is 111 - 10 = 101 pixels, so the cap is 25500 / 101 = 252, and a level of 255 leaves
  // the peak at 252.
  N_LEVELMETER *m = Make(1, Rect{10, 10, 20, 111}, kN_VU_HORIZONTAL | kN_VU_PEAK_HOLD, 255);
  EXPECT_EQ(m->peakHold, 2u);
  EXPECT_EQ(m->peakCap, 255u * 100 / 101) << "an odd width leaves the last pixel off the grid";
  QXT_GET(nullptr);
  Feed(m, 255);
  EXPECT_EQ(m->peak, m->peakCap);
  Feed(m, 10);
  EXPECT_EQ(m->peak, m->peakCap) << "held";
  // Moving the program's clock to the expiry ends the hold without waiting in real time.
  ap.lastTime = m->peakExpiry;  // the hold has run out
  Idle(m);
  EXPECT_EQ(m->peak, 10u) << "drops to the display in one step";
}

TEST_F(Meter, ZonesPickTheirPens) {
  struct Case {
    u32 style;
    u32 level;
    u16 zone;
    bool red, green;
  };
  // A threshold belongs to the zone above it: 165 is already zone 2, 238 is still zone 2 and 239
  // is zone 3. The middle zone is neither pure red nor pure green, and swapping exchanges only the
  // end colours.
  const Case cases[] = {
      {0, 100, 1, false, true},   {0, 165, 2, false, false}, {0, 238, 2, false, false},
      {0, 239, 3, true, false},   {kN_VU_SWAP_COLORS, 10, 1, true, false},
      {kN_VU_SWAP_COLORS, 250, 3, false, true},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    N_LEVELMETER *m = Make(index, Rect{10, s16(10 * index), 110, s16(10 * index + 8)}, c.style, 165, 239, 255);
    const u16 z = _N_VU_ZONE(m, c.level);
    EXPECT_EQ(z, c.zone) << c.level;
    RGBColor col{};
    // Zones count from 1 but the pens from 0, hence z - 1.
    QX_PEN_GET_ATTRIB(m->lit[z - 1], kQX_PEN_ATTR_COLOR, &col);
    EXPECT_EQ(col.red == 0xFFFF && col.green == 0, c.red) << c.level;
    EXPECT_EQ(col.green == 0xFFFF && col.red == 0, c.green) << c.level;
    ++index;
  }
  N_LEVELMETER *one = Make(index, Rect{200, 10, 300, 18}, 0, 255);
  EXPECT_EQ(_N_VU_ZONE(one, 254), 1);
}

TEST_F(Meter, InitRefusesAZeroThresholdAndOwnPensAreFreed) {
  ASSERT_NE(Add(1, Rect{10, 10, 110, 20}), nullptr);
  EXPECT_EQ(N_VU_INIT(nullptr, window_, 1, 0, 0, 0, 0, 0), nullptr);
  // Element 9 was never added, so there is nothing to attach to.
  EXPECT_EQ(N_VU_INIT(nullptr, window_, 9, 0, 0, 255, 0, 0), nullptr);
  N_LEVELMETER *m = N_VU_INIT(nullptr, window_, 1, 0, 0, 165, 239, 255);
  ASSERT_NE(m, nullptr);
  // Kept to compare by address: a later meter must get this very pen, not just one of the same
  // colour.
  QX_PEN *greenHi = m->lit[0];
  const RGBColor blue{0, 0, 0xFFFF};
  QX_ELEMENT_SET_PROPERTY(window_, 1, kN_VU_PROP_COLOR_ZONE2, const_cast<RGBColor *>(&blue));
  EXPECT_NE(m->lit[1], nullptr);
  N_VU_SET_COLOR(m, 4, &blue);  // no such zone
  EXPECT_EQ(m->lit[0], greenHi);
  QX_ELEMENT_KILL(window_, m->element);  // frees zone 2's own pens only (ASan watches)
  N_LEVELMETER *again = Make(2, Rect{30, 10, 130, 20}, 0, 165, 239, 255);
  EXPECT_EQ(again->lit[0], greenHi) << "the shared pens live on";
}

TEST_F(Meter, ThePictureOfBarsAndANeedle) {
  N_LEVELMETER *v = Make(1, Rect{20, 20, 120, 36}, kN_VU_PEAK_HOLD, 165, 239, 255);
  N_LEVELMETER *h = Make(2, Rect{140, 20, 152, 220}, kN_VU_HORIZONTAL, 165, 239, 255);
  N_LEVELMETER *s = Make(3, Rect{170, 20, 182, 220}, kN_VU_HORIZONTAL | kN_VU_SWAP_COLORS, 165, 239, 255);
  N_LEVELMETER *n = Make(4, Rect{20, 250, 100, 350}, kN_VU_NEEDLE, 200);
  QX_WIND_SHOW(window_);
  QX_WIND_REFRESH(window_);
  u16 zero = 0;
  for (N_LEVELMETER *m : {v, h, s, n}) QX_ELEMENT_SET_PROPERTY(window_, s16(m->element->index), kN_VU_PROP_RISE, &zero);
  Feed(v, 250);
  // The lower second level leaves the bar falling below the peak that the first one set, so the
  // picture shows both.
  Feed(v, 128);
  Feed(h, 200);
  Feed(s, 100);
  Feed(n, 150);
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/level_meters.png"));
}

}  // namespace
