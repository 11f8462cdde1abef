// Drawing of sliders and scroll bars: every style themed and plain against golden pictures,
// changes drawn on the next idle message, the whole bar drawn again when it gets a maximum,
// the value labels, the owner's procedure, windows not yet shown and pane pages that are not
// shown.
#include "qx_nslid.h"

#include <gtest/gtest.h>

#include <string>

#include "golden_png.h"
#include "qx_draw.h"
#include "qx_nslid_fixture.h"

namespace {

class Drawing : public slider_test::SliderWindow {
 protected:
  // The pixel at a local point of the window's content, as 0xRRGGBB.
  u32 Pixel(s16 v, s16 h) const {
    const PixMap *pm = window_->view->gdi.pixmap;
    const u8 *p = pm->baseAddr + size_t(v) * pm->rowBytes + size_t(h) * 4;
    return u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
  }
  std::string Pixels() const {
    const PixMap *pm = window_->view->gdi.pixmap;
    return std::string(reinterpret_cast<const char *>(pm->baseAddr),
                       size_t(pm->rowBytes) * size_t(pm->bounds.bottom - pm->bounds.top));
  }
  void Draw(N_SLIDER *s) { QX_ELEMENT_DISPATCH_MESSAGE(s->element, kQX_ELEM_MSG_DRAW, 0, nullptr, 0); }

  // One slider of every style, some with titles, a flat one, a disabled one and an empty one.
  void Sampler() {
    ASSERT_NE(Add(1, Rect{40, 20, 0, 0}), nullptr);
    N_SLIDER *gain = N_SL_INIT(nullptr, window_, QXP("Gain"), 1, kN_SL_STYLE_V_FINE, 60, 10, nullptr);
    gain->element->value = 25;
    ASSERT_NE(Add(2, Rect{30, 80, 0, 0}), nullptr);
    N_SL_INIT(nullptr, window_, nullptr, 2, kN_SL_STYLE_H_FINE, 100, 2, nullptr);
    Bar(3, Rect{60, 250, 260, 266}, kN_SL_STYLE_V_SCROLL, 100)->element->value = 30;
    N_SLIDER *flat = Bar(4, Rect{270, 20, 286, 240}, kN_SL_STYLE_H_SCROLL, 50);
    flat->element->value = 10;
    flat->element->flags |= kQX_ELEM_FLAG_FLAT;
    ASSERT_NE(Add(5, Rect{80, 80, 90, 230}), nullptr);
    N_SL_INIT(nullptr, window_, QXP("Jog"), 5, kN_SL_STYLE_H_SLIDER, 100, 0, nullptr)->element->value = 50;
    N_SLIDER *pad = Bar(6, Rect{110, 80, 190, 180}, kN_SL_STYLE_PAD, 100);
    pad->element->value = 40;
    pad->secondValue = 60;
    ASSERT_NE(Add(7, Rect{240, 80, 256, 190}), nullptr);
    N_SL_INIT(nullptr, window_, QXP("Pan"), 7, kN_SL_STYLE_H_KNOB, 100, 0, nullptr)->element->value = 70;
    ASSERT_NE(Add(8, Rect{110, 200, 230, 216}), nullptr);
    N_SL_INIT(nullptr, window_, QXP("Lvl"), 8, kN_SL_STYLE_V_KNOB, 100, 0, nullptr)->element->value = 25;
    Bar(9, Rect{60, 280, 260, 296}, kN_SL_STYLE_V_SCROLL, 100);
    QX_ELEMENT_SETSTATE(window_, 9, 0);
    Bar(10, Rect{60, 310, 260, 326}, kN_SL_STYLE_V_SCROLL, 0);
    N_SLIDER *focused = Bar(11, Rect{60, 340, 260, 356}, kN_SL_STYLE_V_SCROLL, 100);
    focused->element->value = 100;
    focused->element->flags |= kQX_ELEM_FLAG_FOCUSED;
    QX_WIND_SHOW(window_);
    QX_WIND_REFRESH(window_);
  }
};

TEST_F(Drawing, EveryStyleThemed) {
  Sampler();
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/sliders.png"));
}

TEST_F(Drawing, EveryStylePlain) {
  ap.lookStyle = kQX_LOOK_MONO;  // the screens draw without the appearance pens
  Sampler();
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/sliders_plain.png"));
}

TEST_F(Drawing, ProgramChangesAreDrawnOnTheNextIdle) {
  N_SLIDER *s = Bar(1, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, 100);
  QX_WIND_SHOW(window_);
  Draw(s);
  const u32 thumb = Pixel(40, 28), track = Pixel(150, 28);
  ASSERT_NE(thumb, track);
  N_SL_SETVAL(s, 100);  // the thumb goes to rows 195-206
  EXPECT_EQ(Pixel(40, 28), thumb);
  EXPECT_EQ(Pixel(200, 28), track);
  QX_ELEMENT_DISPATCH_MESSAGE(s->element, kQX_ELEM_MSG_IDLE, 0, nullptr, 0);
  EXPECT_EQ(Pixel(40, 28), track);
  EXPECT_EQ(Pixel(200, 28), thumb);
}

TEST_F(Drawing, AMaximumFromZeroDrawsTheWholeBar) {
  N_SLIDER *s = Bar(1, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, 0);
  N_SLIDER *ref = Bar(2, Rect{20, 60, 220, 76}, kN_SL_STYLE_V_SCROLL, 1);
  QX_WIND_SHOW(window_);
  Draw(s);
  Draw(ref);
  auto same = [&] {
    for (s16 v = 20; v < 220; ++v)
      if (Pixel(v, 28) != Pixel(v, 68)) return false;
    return true;
  };
  ASSERT_FALSE(same());
  N_SL_SETMAX(s, 1);
  EXPECT_FALSE(s->element->flags & kQX_ELEM_FLAG_REDRAW_ON_IDLE);
  EXPECT_TRUE(same());
}

TEST_F(Drawing, ValueLabelsAndTheOwnersProcedure) {
  gSTRCAPSTATE.buffer = gSTRCAP;
  struct Case {
    u16 style;
    s32 zeroOffset;
    u32 value;
    const char *label;
  } cases[] = {
      {kN_SL_STYLE_H_FINE, 2, 0, "-2"},
      {kN_SL_STYLE_H_FINE, 0, 17, "17"},
      {kN_SL_STYLE_V_FINE, 5, 9, "4"},
  };
  QX_WIND_SHOW(window_);
  u16 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    N_SLIDER *s = Bar(index, Rect{40, 40, 0, 0}, c.style, 50, nullptr, c.zeroOffset);
    s->element->value = c.value;
    gSTRCAPSTATE.armed = 1;
    _N_SL_DRAW_THUMB(s);
    EXPECT_EQ(gSTRCAPSTATE.armed, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(gSTRCAP + 1), gSTRCAP[0]), c.label);
    QX_ELEMENT_KILL(window_, s->element);
    ++index;
  }
  // With a procedure the owner draws the value instead, after every drawing of the thumb.
  static int calls;
  calls = 0;
  ASSERT_NE(Add(9, Rect{40, 40, 0, 0}), nullptr);
  N_SLIDER *s = N_SL_INIT(nullptr, window_, nullptr, 9, kN_SL_STYLE_H_FINE, 50, 0, [](N_SLIDER *) { ++calls; });
  ASSERT_NE(s, nullptr);
  gSTRCAPSTATE.armed = 1;
  _N_SL_DRAW_THUMB(s);
  EXPECT_EQ(gSTRCAPSTATE.armed, 1);
  EXPECT_EQ(calls, 1);
  Draw(s);
  EXPECT_EQ(calls, 2);
  gSTRCAPSTATE.armed = 0;
}

// A window is built hidden and laid out before its show, which draws only where the bar then
// stands: whatever the bar drew at its first place before the show would stay there.
TEST_F(Drawing, BarsDrawNothingBeforeTheirWindowIsShown) {
  struct Case {
    const char *what;
    void (*before_show)(N_SLIDER *s);
  } cases[] = {
      {"drawn whole", [](N_SLIDER *s) { QX_ELEMENT_DISPATCH_MESSAGE(s->element, kQX_ELEM_MSG_DRAW, 0, nullptr, 0); }},
      {"thumb drawn", [](N_SLIDER *s) { _N_SL_DRAW_THUMB(s); }},
      {"value drawn on idle",
       [](N_SLIDER *s) {
         N_SL_SETVAL(s, 70);
         QX_ELEMENT_DISPATCH_MESSAGE(s->element, kQX_ELEM_MSG_IDLE, 0, nullptr, 0);
       }},
      {"maximum from zero",
       [](N_SLIDER *s) {
         N_SL_SETMAX(s, 0);
         N_SL_SETMAX(s, 100);
       }},
      {"pixels per step",
       [](N_SLIDER *s) {
         u16 rowHeight = 12;
         QX_ELEMENT_SET_PROPERTY(s->element->window, s16(s->element->index), kN_SL_PROP_PIXELS_PER_STEP,
                                 &rowHeight);
       }},
      {"focus drawn",
       [](N_SLIDER *s) { QX_ELEMENT_DISPATCH_MESSAGE(s->element, kQX_ELEM_MSG_DRAW_FOCUS, 0, nullptr, 0); }},
  };
  const Rect first{20, 20, 220, 36}, laidOut{20, 300, 220, 316};
  // The bar laid out before anything was drawn.
  Bar(1, laidOut, kN_SL_STYLE_V_SCROLL, 100);
  QX_WIND_SHOW(window_);
  const std::string expected = Pixels();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MakeWindow();
    N_SLIDER *s = Bar(1, first, kN_SL_STYLE_V_SCROLL, 100);
    c.before_show(s);
    QX_ELEMENT_SETPOS_EXTENDED(window_, 1, &laidOut, 0);
    N_SL_SETVAL(s, 0);
    QX_WIND_SHOW(window_);
    EXPECT_TRUE(Pixels() == expected);
  }
}

TEST_F(Drawing, PanePagesNotShownDrawNothing) {
  N_SLIDER *s = Bar(1, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, 100);
  QX_WIND_SHOW(window_);
  window_->flags |= kQX_WIND_FLAG_PAGE_HIDDEN;
  QX_WIND_REFRESH(window_);
  const std::string before = Pixels();
  _N_SL_DRAW_THUMB(s);
  QX_ELEMENT_SETVIS(window_, 1, 1);
  u16 rowHeight = 12;
  QX_ELEMENT_SET_PROPERTY(window_, 1, kN_SL_PROP_PIXELS_PER_STEP, &rowHeight);
  EXPECT_TRUE(Pixels() == before);
  window_->flags &= ~u32(kQX_WIND_FLAG_PAGE_HIDDEN);
  _N_SL_DRAW_THUMB(s);
  EXPECT_FALSE(Pixels() == before);
}

}  // namespace
