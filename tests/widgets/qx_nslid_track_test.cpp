// Mouse tracking of sliders and scroll bars: the pointer is driven by injected events from
// inside the tracking loop (arrows repeating until the release, one page a click in the
// track, the thumb following the pointer, the arrow cursor again after a plain slider's,
// a knob's or a pad's drag), presses the slider ignores, and a slider whose element goes away
// while the button is held.
#include "qx_nslid.h"

#include <gtest/gtest.h>

#include <vector>

#include "qx_menus.h"
#include "qx_nslid_fixture.h"
#include "wait.h"

namespace {

using slider_test::Report;

class Tracking : public slider_test::SliderWindow {};

TEST_F(Tracking, IncrementArrowRepeatsWhileHeld) {
  N_SLIDER *s = Bar(1, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, 100);
  const u32 v = Press(s, Point{214, 28}, [&] { return s->element->value >= 5; }, "five steps of the held arrow");
  const std::vector<u32> values = UserValues();
  ASSERT_GE(values.size(), 5u);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], i + 1) << i;
  EXPECT_EQ(v, values.back());
  EXPECT_EQ(s->element->value, values.back());
}

TEST_F(Tracking, ArrowsStepByOneNearTheEndsAndStop) {
  struct Case {
    u32 maximum, step, start;
    Point at;  // the increment arrow is at the bottom, the decrement arrow at the top
    std::vector<u32> values;
  } cases[] = {
      {12, 5, 0, {214, 28}, {5, 10, 11, 12}},
      {100, 5, 7, {26, 28}, {2, 1, 0}},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(index);
    N_SLIDER *s = Bar(index, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, c.maximum);
    u32 step = c.step;
    QX_ELEMENT_SETVAL_BY_TYPE(window_, s16(index), kQX_VALTYPE_STEP, &step);
    s->element->value = c.start;
    heard_.changes.clear();
    const u32 end = c.values.back();
    Press(s, c.at, [&] { return s->element->value == end; }, "the arrow to reach the end");
    EXPECT_EQ(UserValues(), c.values);
    QX_ELEMENT_KILL(window_, s->element);
    ++index;
  }
}

TEST_F(Tracking, TrackClicksMoveOnePage) {
  struct Case {
    u16 style;
    Rect bounds;
    u32 value;
    Point at;
    u32 want;
  } cases[] = {
      // scroll bars: thumb of value 50 from 114 to 125 along the bar, page 10
      {kN_SL_STYLE_V_SCROLL, {20, 20, 220, 36}, 50, {60, 28}, 40},
      {kN_SL_STYLE_V_SCROLL, {20, 20, 220, 36}, 50, {180, 28}, 60},
      {kN_SL_STYLE_V_SCROLL, {20, 20, 220, 36}, 96, {200, 28}, 100},
      {kN_SL_STYLE_H_SCROLL, {20, 20, 36, 220}, 50, {28, 60}, 40},
      {kN_SL_STYLE_H_SCROLL, {20, 20, 36, 220}, 50, {28, 180}, 60},
      {kN_SL_STYLE_H_SCROLL, {20, 20, 36, 220}, 5, {28, 36}, 0},
      // fine sliders: ten values a click
      {kN_SL_STYLE_H_FINE, {20, 20, 36, 100}, 50, {28, 60}, 40},
      {kN_SL_STYLE_H_FINE, {20, 20, 36, 100}, 50, {28, 120}, 60},
      {kN_SL_STYLE_H_FINE, {20, 20, 36, 100}, 95, {28, 140}, 100},
      {kN_SL_STYLE_V_FINE, {20, 20, 100, 36}, 50, {60, 28}, 60},
      {kN_SL_STYLE_V_FINE, {20, 20, 100, 36}, 50, {120, 28}, 40},
      {kN_SL_STYLE_V_FINE, {20, 20, 100, 36}, 9, {140, 28}, 0},
      // plain sliders have no page areas
      {kN_SL_STYLE_H_SLIDER, {20, 20, 30, 220}, 0, {25, 150}, 0},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.style << " at " << c.at.v << "," << c.at.h);
    N_SLIDER *s = Bar(index, c.bounds, c.style, 100);
    N_SL_SETPAGESIZE(s, 10);
    s->element->value = c.value;
    heard_.changes.clear();
    EXPECT_EQ(Press(s, c.at, [] { return true; }, "the click"), c.want);
    if (c.want != c.value)
      EXPECT_EQ(heard_.changes, (std::vector<Report>{{1, s16(index), c.want}}));
    else
      EXPECT_TRUE(heard_.changes.empty());
    QX_ELEMENT_KILL(window_, s->element);
    ++index;
  }
}

TEST_F(Tracking, ThumbFollowsThePointer) {
  struct Case {
    u16 style;
    Rect bounds;
    Point press, to;
    u32 want;
    std::vector<u32> values;  // reported
    bool arrowAfter = false;  // the arrow cursor set again after the drag
  } cases[] = {
      // track 33-207, fixed 11-px thumb from 34: 1.61 px a value, grabbed 6 px into the thumb
      {kN_SL_STYLE_V_SCROLL, {20, 20, 220, 36}, {40, 28}, {120, 28}, 50, {50}},
      {kN_SL_STYLE_V_SCROLL, {20, 20, 220, 36}, {40, 28}, {400, 28}, 100, {100}},
      {kN_SL_STYLE_H_SCROLL, {20, 20, 36, 220}, {28, 40}, {28, 120}, 50, {50}},
      // 1.65 px a value: (96 - 20 - 9) / 1.65
      {kN_SL_STYLE_H_SLIDER, {100, 20, 110, 220}, {105, 30}, {105, 96}, 40, {40}, true},
      {kN_SL_STYLE_H_FINE, {20, 20, 36, 100}, {28, 38}, {28, 98}, 60, {60}},
      {kN_SL_STYLE_V_FINE, {20, 20, 100, 36}, {140, 28}, {100, 28}, 40, {40}},
      // knobs: 1.88 px a value
      {kN_SL_STYLE_H_KNOB, {20, 20, 36, 220}, {28, 25}, {28, 140}, 61, {61}, true},
      {kN_SL_STYLE_V_KNOB, {20, 20, 220, 36}, {214, 28}, {100, 28}, 60, {60}},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.style << " to " << c.to.v << "," << c.to.h);
    N_SLIDER *s = Bar(index, c.bounds, c.style, 100);
    heard_.changes.clear();
    CU_SET(kQX_CURSOR_WATCH);
    bool moved = false;
    const u32 v = Press(s, c.press,
                        [&] {
                          if (!moved) MoveTo(c.to);
                          moved = true;
                          return s->element->value == c.want;
                        },
                        "the thumb to follow the pointer");
    EXPECT_EQ(v, c.want);
    EXPECT_EQ(UserValues(), c.values);
    EXPECT_EQ(CU_GET(), c.arrowAfter ? 0 : kQX_CURSOR_WATCH);
    QX_ELEMENT_KILL(window_, s->element);
    ++index;
  }
}

TEST_F(Tracking, PadThumbMovesOnBothAxes) {
  N_SLIDER *s = Bar(1, Rect{20, 20, 120, 220}, kN_SL_STYLE_PAD, 100);
  CU_SET(kQX_CURSOR_WATCH);
  bool moved = false;
  // (120 - 20 - 7) / 1.83 across, (70 - 20 - 7) / 0.83 down
  Press(s, Point{28, 28},
        [&] {
          if (!moved) MoveTo(Point{70, 120});
          moved = true;
          return s->secondValue == 51;
        },
        "the pad to follow the pointer");
  EXPECT_EQ(s->element->value, 50u);
  EXPECT_EQ(s->secondValue, 51u);
  // the press point itself is already a pixel down into the second value's scale
  EXPECT_EQ(heard_.changes, (std::vector<Report>{{1, 1, 0}, {1, 1, 50}}));
  EXPECT_EQ(CU_GET(), 0) << "the arrow cursor again";
}

TEST_F(Tracking, PressesAreIgnoredWithoutMaximumOrWhenDisabled) {
  N_SLIDER *empty = Bar(1, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, 0);
  EXPECT_EQ(Press(empty, Point{214, 28}, [] { return true; }, "nothing"), 0u);
  N_SLIDER *off = Bar(2, Rect{20, 60, 220, 76}, kN_SL_STYLE_V_SCROLL, 100);
  QX_ELEMENT_SETSTATE(window_, 2, 0);
  EXPECT_EQ(Press(off, Point{214, 68}, [] { return true; }, "nothing"), 0u);
  EXPECT_TRUE(heard_.changes.empty());
  // Its value still follows the program.
  N_SL_SETVAL(off, 30);
  EXPECT_EQ(N_SL_GETVAL(off), 30u);
}

TEST_F(Tracking, ElementKilledWhileTheButtonIsHeld) {
  N_SLIDER *s = Bar(1, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, 100);
  bool killed = false;
  Press(s, Point{214, 28},
        [&] {
          if (!killed) QX_ELEMENT_KILL(window_, QX_ELEMENT_FIND_BY_INDEX(window_->elements, 1));
          killed = true;
          return false;  // the tracking loop must notice by itself
        },
        "the loop to leave the dead slider");
  EXPECT_TRUE(killed);
  EXPECT_EQ(QX_ELEMENT_FIND_BY_INDEX(window_->elements, 1), nullptr);
}

TEST_F(Tracking, AClickReachesTheSliderThroughTheWindowLayer) {
  gMACOS = static_cast<QX_MACOS *>(std::calloc(1, sizeof(QX_MACOS)));
  ASSERT_NE(gMACOS, nullptr);
  _Mac_INIT();
  gMACOS->idleInterval = 0.01;
  QX_WIND_WIDGET_PROCS wp{};
  wp.sliderClick = [](N_SLIDER *bar) { N_SL_HANDLE(bar); };
  QX_WIND_SET_WIDGET_PROCS(&wp);
  N_SLIDER *s = Bar(1, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, 100);
  QX_WIND_SHOW(window_);
  slider_test::Driver d{[&] { return s->element->value >= 3; },
                        std::chrono::steady_clock::now() + std::chrono::seconds(20)};
  slider_test::gDriver = &d;
  const s32 id = QX_CORE_HOOK_REGISTER_EXTENDED(slider_test::DriverHook, nullptr, kQX_HOOK_FOREGROUND, QXP("press"), 1);
  Point local{214, 28}, g;
  QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &local, &g);
  WM_INJECT_MOUSE_DOWN(g);
  EXPECT_TRUE(WAIT_FOR(heard_.changes.size() >= 3 && !WM_BUTTON(), [] { _Mac_EventCycle(true); }));
  QX_CORE_HOOK_UNREGISTER(id);
  slider_test::gDriver = nullptr;
  EXPECT_FALSE(d.timedOut);
  const std::vector<u32> values = UserValues();
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.front(), 1u);
  QX_WIND_SET_WIDGET_PROCS(nullptr);
  _Mac_EXIT();
  std::free(gMACOS);
  gMACOS = nullptr;
}

}  // namespace
