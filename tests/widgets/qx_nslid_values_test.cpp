// Sliders and scroll bars bound to elements of a headless window: binding, the layout and thumb
// of every style, typed values with clamping and their reports, keys, wheel, properties and
// the element messages.
#include "qx_nslid.h"

#include <gtest/gtest.h>

#include <vector>

#include "qx_nslid_fixture.h"

namespace {

using slider_test::Report;

// Binds slider records to elements of a test window and compares the geometry, values and change
// reports that come back. Binding forces the element's bounds to the style's thickness, the arrows
// and track follow from those bounds, and _N_SL_CALCTHUMP places the thumb from the value and the
// maximum. A test that writes element->value directly bypasses clamping and reporting, so it then
// calls _N_SL_CALCTHUMP itself or sends the message under test. Reports from the setters start
// with 0, those from keys and the wheel with 1. The ap settings are shared, so a test that turns
// propThumbs on sets it back to 0 at its end.
bool SameRect(const Rect &a, const Rect &b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
std::string Str(const Rect &r) {
  return "{" + std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
         std::to_string(r.right) + "}";
}
// Variadic because the preprocessor splits a braced rectangle at its commas; __VA_ARGS__ joins the
// pieces again, and a plain Rect expression passes through as well. The numbers run top, left,
// bottom, right.
#define EXPECT_RECT(a, ...) EXPECT_TRUE(SameRect(a, Rect(__VA_ARGS__))) << #a " is " << Str(a)

class Sliders : public slider_test::SliderWindow {
 protected:
  // Goes through the element dispatcher instead of calling the slider's hook, so the tests also
  // cover the way a message reaches the hook and the way its answer comes back.
  s32 Send(QX_ELEMENT *e, s16 message, u16 value, void *ptr) {
    return QX_ELEMENT_DISPATCH_MESSAGE(e, message, value, ptr, 0);
  }
};

// Binding fails with null in two ways: no window, although element 3 exists, and an index, 9, that
// was never added. The second is tried with and without a caller's record, since the two differ in
// who owns the memory.
TEST_F(Sliders, InitNeedsAWindowAndTheElement) {
  ASSERT_NE(Add(3, Rect{10, 10, 100, 26}), nullptr);
  EXPECT_EQ(N_SL_INIT(nullptr, nullptr, nullptr, 3, kN_SL_STYLE_V_SCROLL, 10, 0, nullptr), nullptr);
  EXPECT_EQ(N_SL_INIT(nullptr, window_, nullptr, 9, kN_SL_STYLE_V_SCROLL, 10, 0, nullptr), nullptr);
  N_SLIDER record{};
  EXPECT_EQ(N_SL_INIT(&record, window_, nullptr, 9, kN_SL_STYLE_V_SCROLL, 10, 0, nullptr), nullptr);
  EXPECT_EQ(record.element, nullptr);
}

// Every element starts as 100 by 100 and the style then forces one or both sides. The fine sliders
// get a length of maximum + 39, here 139, which leaves the 11-pixel thumb exactly 100 pixels of
// travel, one for each value. The scroll bars and knobs keep their length and become 16 thick, the
// horizontal slider becomes 10, and the pad keeps both sides.
TEST_F(Sliders, InitBindsTheElementWithTheBarWidthOfItsStyle) {
  struct Case {
    u16 style;
    s16 width, height;  // of the forced bounds
  } cases[] = {
      {kN_SL_STYLE_V_FINE, 16, 139},  {kN_SL_STYLE_H_FINE, 139, 16},   {kN_SL_STYLE_V_SCROLL, 16, 100},
      {kN_SL_STYLE_H_SCROLL, 100, 16}, {kN_SL_STYLE_H_SLIDER, 100, 10}, {kN_SL_STYLE_PAD, 100, 100},
      {kN_SL_STYLE_H_KNOB, 100, 16},   {kN_SL_STYLE_V_KNOB, 16, 100},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style);
    auto proc = [](N_SLIDER *) {};
    ASSERT_NE(Add(index, Rect{20, 20, 120, 120}), nullptr);
    N_SLIDER *s = N_SL_INIT(nullptr, window_, QXP("Level"), s16(index), c.style, 100, -3, proc);
    ASSERT_NE(s, nullptr);
    QX_ELEMENT *e = s->element;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->index, index);
    // Init was given no record, so it made one and the element owns it; with a caller's record
    // ownedWidget stays null while widget still points to the record.
    EXPECT_EQ(e->ownedWidget, s);
    EXPECT_EQ(e->widget, s);
    EXPECT_EQ(e->hookData, s);
    EXPECT_EQ(e->kind, kQX_ELEM_KIND_SLIDER);
    EXPECT_EQ(e->hook, _N_SL_ELEMENT_HOOK);
    EXPECT_EQ(e->value, 0u);
    EXPECT_EQ(e->maximum, 100u);
    EXPECT_EQ(e->step, 1u);
    EXPECT_EQ(s->barWidth, c.style == kN_SL_STYLE_H_SLIDER ? 10 : 16);
    EXPECT_EQ(e->bounds.right - e->bounds.left, c.width);
    EXPECT_EQ(e->bounds.bottom - e->bounds.top, c.height);
    EXPECT_EQ(s->pageStep, 1u);
    EXPECT_EQ(s->pixelsPerStep, 1);
    EXPECT_EQ(s->wheelStep, 1);
    EXPECT_EQ(s->secondMax, 100u);
    EXPECT_EQ(s->zeroOffset, -3);
    EXPECT_EQ(s->proc, static_cast<N_SL_PROC>(proc));
    EXPECT_EQ(s->thumbIcon, nullptr);
    EXPECT_EQ(STR_COMPARE(e->title, QXP("Level")), 0);
    ++index;
  }
}

// Init fills the caller's record without clearing it first: the three fields set beforehand must
// survive. The record must therefore be initialised by its owner, as the braces do here, or those
// fields would hold garbage.
TEST_F(Sliders, ACallerRecordIsNotOwnedAndKeepsWhatInitLeavesAlone) {
  N_SLIDER record{};
  record.fixedThumb = 1;
  record.secondValue = 7;
  record.userData = &record;
  ASSERT_NE(Add(2, Rect{10, 10, 200, 40}), nullptr);
  // The last argument replaces the style's usual thickness, so the knob is 20 wide here where
  // N_SL_INIT would make it 16.
  ASSERT_EQ(N_SL_INIT_BIG(&record, window_, nullptr, 2, kN_SL_STYLE_V_KNOB, 50, 0, nullptr, 20), &record);
  EXPECT_EQ(record.element->ownedWidget, nullptr);
  EXPECT_EQ(record.element->widget, &record);
  EXPECT_EQ(record.barWidth, 20);
  EXPECT_EQ(record.element->bounds.right - record.element->bounds.left, 20);
  EXPECT_EQ(record.fixedThumb, 1);
  EXPECT_EQ(record.secondValue, 7u);
  EXPECT_EQ(record.userData, &record);
  // Disposing the element unbinds the record and leaves it to its owner.
  QX_ELEMENT_KILL(window_, record.element);
  EXPECT_EQ(record.element, nullptr);
}

// Arrows are 12 pixels long, the track starts one pixel past them, and the thumb lies one pixel
// inside the track. For the vertical scroll bar from 20 to 220 that gives arrows 20-32 and
// 208-220, a track 33-207 and a thumb starting at 34. The fine vertical slider has its increment
// arrow at the top because it grows upward, and the vertical knob likewise rests at the bottom at
// value 0. Styles without arrows leave both arrow rectangles empty.
TEST_F(Sliders, LayoutOfEveryStyle) {
  struct Case {
    u16 style;
    Rect bounds, inc, dec, track, thumb;
  } cases[] = {
      {kN_SL_STYLE_V_FINE, {20, 30, 159, 46}, {20, 30, 32, 46}, {147, 30, 159, 46}, {33, 30, 146, 46},
       {134, 31, 145, 45}},
      {kN_SL_STYLE_H_FINE, {20, 30, 36, 169}, {20, 157, 36, 169}, {20, 30, 36, 42}, {20, 43, 36, 156},
       {21, 44, 35, 55}},
      {kN_SL_STYLE_V_SCROLL, {20, 30, 220, 46}, {208, 30, 220, 46}, {20, 30, 32, 46}, {33, 30, 207, 46},
       {34, 31, 45, 45}},
      {kN_SL_STYLE_H_SCROLL, {20, 30, 36, 230}, {20, 218, 36, 230}, {20, 30, 36, 42}, {20, 43, 36, 217},
       {21, 44, 35, 55}},
      {kN_SL_STYLE_H_SLIDER, {20, 30, 30, 230}, {0, 0, 0, 0}, {0, 0, 0, 0}, {20, 30, 30, 230}, {21, 31, 29, 64}},
      {kN_SL_STYLE_PAD, {20, 30, 220, 230}, {0, 0, 0, 0}, {0, 0, 0, 0}, {20, 30, 220, 230}, {21, 31, 36, 46}},
      {kN_SL_STYLE_H_KNOB, {20, 30, 36, 230}, {0, 0, 0, 0}, {0, 0, 0, 0}, {27, 30, 29, 230}, {20, 31, 36, 41}},
      {kN_SL_STYLE_V_KNOB, {20, 30, 220, 46}, {0, 0, 0, 0}, {0, 0, 0, 0}, {20, 37, 220, 39}, {209, 30, 219, 46}},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style);
    N_SLIDER *s = Bar(index++, Rect{20, 30, 220, 230}, c.style, 100);
    ASSERT_NE(s, nullptr);
    EXPECT_RECT(s->element->bounds, c.bounds);
    EXPECT_RECT(s->incArrow, c.inc);
    EXPECT_RECT(s->decArrow, c.dec);
    EXPECT_RECT(s->track, c.track);
    EXPECT_RECT(s->thumb, c.thumb);
    const Rect &b = c.bounds;
    // The focus frame lies two pixels outside the bounds on each side. The casts are needed
    // because a braced list refuses the narrowing from int to s16.
    EXPECT_RECT(s->element->focusRect, {s16(b.top - 2), s16(b.left - 2), s16(b.bottom + 2), s16(b.right + 2)});
    EXPECT_RECT(s->element->eraseRect, c.bounds);
  }
}

// The erase rectangle must cover whatever is drawn outside the bounds, or traces of it would stay
// behind. With maximum 20 the fine slider is 20 + 39 = 59 long, hence the 59 in the expected
// bottom.
TEST_F(Sliders, EraseRectMakesRoomForTitleAndZeroMarks) {
  ASSERT_NE(Add(1, Rect{40, 40, 100, 100}), nullptr);
  N_SLIDER *fine = N_SL_INIT(nullptr, window_, QXP("Gain"), 1, kN_SL_STYLE_V_FINE, 20, 5, nullptr);
  ASSERT_NE(fine, nullptr);
  // 4 px for the zero marks and 2 px a character each side; the title's line below.
  EXPECT_RECT(fine->element->eraseRect, {40, s16(40 - 4 - 8), s16(40 + 59 + 9 + 4), s16(56 + 4 + 8)});
  ASSERT_NE(Add(2, Rect{150, 40, 160, 200}), nullptr);
  N_SLIDER *h = N_SL_INIT(nullptr, window_, QXP("Jog"), 2, kN_SL_STYLE_H_SLIDER, 20, 0, nullptr);
  ASSERT_NE(h, nullptr);
  // The horizontal slider has its title above, so the 13 pixels are taken off the top and the
  // bottom stays at 160. Three characters at 2 pixels widen each side by 6, from 40-200 to 34-206.
  EXPECT_RECT(h->element->eraseRect, {s16(150 - 13), 34, 160, 206});
}

// The proportional thumb needs propThumbs on and the slider's own fixedThumb off. At value 5 of 10
// the free 9.09 pixels put the top at 4.5, cut to 4, and 90 pixels further the bottom at 94; at
// value 0 the top is held at 1, inside the track. The fixed thumb is 11 long and travels 100 - 2 -
// 11 = 87 pixels, so value 5 gives 1 + 43 = 44 to 55.
TEST_F(Sliders, ScrollBarThumbIsProportionalOnlyWhenAllowed) {
  // A 100-px track from 0: e = 100 x 100 / (1 x 10 + 100) = 90.9.
  N_SLIDER *s = Bar(1, Rect{-13, 0, 113, 16}, kN_SL_STYLE_V_SCROLL, 10);
  ASSERT_EQ(s->track.top, 0);
  ASSERT_EQ(s->track.bottom, 100);
  struct Case {
    u8 propThumbs, fixedThumb;
    u32 value;
    s16 top, bottom;
  } cases[] = {
      {1, 0, 0, 1, 90}, {1, 0, 10, 9, 99}, {1, 0, 5, 4, 94}, {0, 0, 5, 44, 55}, {1, 1, 5, 44, 55}, {0, 0, 10, 88, 99},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.propThumbs) << int(c.fixedThumb) << " " << c.value);
    ap.propThumbs = c.propThumbs;
    s->fixedThumb = c.fixedThumb;
    s->element->value = c.value;
    EXPECT_EQ(_N_SL_CALCTHUMP(s), 1);
    EXPECT_EQ(s->thumb.top, c.top);
    EXPECT_EQ(s->thumb.bottom, c.bottom);
  }
  ap.propThumbs = 0;
}

// The proportional length divides by pixelsPerStep x maximum + track length. The two 26-pixel bars
// lose 13 pixels at each end, so their track has length 0, and with pixelsPerStep 0 the divisor is
// 0 too; the fixed thumb has to stand in. The middle case has a 100-pixel track and hence a
// divisor of 100, so it only has to produce a thumb.
TEST_F(Sliders, NoPixelsPerStepOnATrackOfNoLengthGivesTheFixedThumb) {
  struct Case {
    Rect bounds;
    u16 pixelsPerStep;
  } cases[] = {{Rect{-13, 0, 13, 16}, 0}, {Rect{-13, 0, 113, 16}, 0}, {Rect{0, -13, 16, 13}, 0}};
  u16 index = 1;
  for (const Case &c : cases) {
    const u16 style = c.bounds.right - c.bounds.left > 16 ? kN_SL_STYLE_H_SCROLL : kN_SL_STYLE_V_SCROLL;
    N_SLIDER *s = Bar(index++, c.bounds, style, 10);
    s->pixelsPerStep = c.pixelsPerStep;
    s->element->value = 5;
    ap.propThumbs = 1;
    s->fixedThumb = 1;
    EXPECT_EQ(_N_SL_CALCTHUMP(s), 1);
    // Kept from the run with fixedThumb set, as the reference for the run that asks for a
    // proportional thumb.
    const Rect fixed = s->thumb;
    s->fixedThumb = 0;
    EXPECT_EQ(_N_SL_CALCTHUMP(s), 1);
    const Rect track = s->track;
    const bool empty = track.bottom == track.top || track.right == track.left;
    if (empty) {
      EXPECT_EQ(s->thumb.top, fixed.top) << "style " << style;
      EXPECT_EQ(s->thumb.bottom, fixed.bottom) << "style " << style;
      EXPECT_EQ(s->thumb.left, fixed.left) << "style " << style;
      EXPECT_EQ(s->thumb.right, fixed.right) << "style " << style;
    }
  }
  ap.propThumbs = 0;
}

// A result of 0 means there is no thumb to show. The thumb rectangle is still filled in, with the
// whole track less one pixel on each side: the track 33-207 gives 34-206.
TEST_F(Sliders, NoThumbWithoutMaximumOrWhenDisabled) {
  N_SLIDER *v = Bar(1, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, 0);
  EXPECT_EQ(_N_SL_CALCTHUMP(v), 0);
  EXPECT_RECT(v->thumb, {34, 21, 206, 35});
  N_SLIDER *h = Bar(2, Rect{50, 20, 60, 220}, kN_SL_STYLE_H_SLIDER, 100);
  EXPECT_EQ(_N_SL_CALCTHUMP(h), 1);
  // State 0 disables the element, which alone is enough to take the thumb away although the
  // maximum is still 100.
  QX_ELEMENT_SETSTATE(window_, 2, 0);
  EXPECT_EQ(_N_SL_CALCTHUMP(h), 0);
  EXPECT_RECT(h->thumb, {51, 21, 59, 219});
  N_SLIDER *pad = Bar(3, Rect{100, 20, 200, 120}, kN_SL_STYLE_PAD, 0);
  EXPECT_EQ(_N_SL_CALCTHUMP(pad), 0);
  EXPECT_RECT(pad->thumb, {101, 21, 199, 119});
  // The knobs show a thumb whatever the maximum; without one it rests at the low end.
  N_SLIDER *knob = Bar(4, Rect{250, 20, 266, 220}, kN_SL_STYLE_H_KNOB, 0);
  EXPECT_EQ(_N_SL_CALCTHUMP(knob), 1);
  EXPECT_RECT(knob->thumb, {250, 21, 266, 31});
}

// The horizontal slider's thumb is 33 wide and starts at 31, which leaves 165 pixels of travel:
// value 50 of 100 moves it by 82.5, cut to 82, to 113. The upward styles reach the top of their
// track at the maximum.
TEST_F(Sliders, ThumbAtTheEndsOfFixedSliders) {
  struct Case {
    u16 style;
    Rect bounds;
    u32 value, maximum;
    Rect thumb;
  } cases[] = {
      {kN_SL_STYLE_H_SLIDER, {20, 30, 30, 230}, 100, 100, {21, 196, 29, 229}},
      {kN_SL_STYLE_H_SLIDER, {20, 30, 30, 230}, 50, 100, {21, 113, 29, 146}},
      {kN_SL_STYLE_V_FINE, {20, 30, 159, 46}, 100, 100, {34, 31, 45, 45}},
      {kN_SL_STYLE_H_FINE, {20, 30, 36, 169}, 100, 100, {21, 144, 35, 155}},
      {kN_SL_STYLE_V_KNOB, {20, 30, 220, 46}, 100, 100, {21, 30, 31, 46}},
      {kN_SL_STYLE_H_KNOB, {20, 30, 36, 230}, 100, 100, {20, 219, 36, 229}},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.style << " " << c.value);
    N_SLIDER *s = Bar(index++, c.bounds, c.style, c.maximum);
    s->element->value = c.value;
    _N_SL_CALCTHUMP(s);
    EXPECT_RECT(s->thumb, c.thumb);
  }
}

// The steps run on one slider, so each starts from the value the one before left. A report goes
// out only when the value itself changes: lowering the maximum to 30 cuts 100 to 30 and reports,
// while raising it to 200 or setting the page size reports nothing. With maximum 0 every value is
// held at 0, so the last step changes nothing.
TEST_F(Sliders, SettersHoldTheValueWithinTheMaximumAndReportChanges) {
  N_SLIDER *s = Bar(4, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, 100);
  QX_ELEMENT *e = s->element;
  struct Step {
    char op;  // v value, m maximum, p page
    u32 arg;
    u32 value, maximum;
    bool reported;
  } steps[] = {
      {'v', 40, 40, 100, true},   {'v', 40, 40, 100, false}, {'v', 500, 100, 100, true}, {'m', 30, 30, 30, true},
      {'m', 30, 30, 30, false},   {'m', 200, 30, 200, false}, {'p', 25, 30, 200, false}, {'v', 0, 0, 200, true},
      {'m', 0, 0, 0, false},      {'v', 5, 0, 0, false},
  };
  for (const Step &st : steps) {
    SCOPED_TRACE(testing::Message() << st.op << " " << st.arg);
    heard_.changes.clear();
    // The flag stays set until an idle message clears it, so without this a redraw asked for by an
    // earlier step would pass for one of this step.
    e->flags &= ~u32(kQX_ELEM_FLAG_REDRAW_ON_IDLE);
    if (st.op == 'v') N_SL_SETVAL(s, st.arg);
    if (st.op == 'm') N_SL_SETMAX(s, st.arg);
    if (st.op == 'p') N_SL_SETPAGESIZE(s, st.arg);
    EXPECT_EQ(N_SL_GETVAL(s), st.value);
    EXPECT_EQ(e->maximum, st.maximum);
    if (st.reported) {
      EXPECT_EQ(heard_.changes, (std::vector<Report>{{0, 4, st.value}}));
      EXPECT_TRUE(e->flags & kQX_ELEM_FLAG_REDRAW_ON_IDLE);
    } else {
      EXPECT_TRUE(heard_.changes.empty());
      EXPECT_FALSE(e->flags & kQX_ELEM_FLAG_REDRAW_ON_IDLE);
    }
  }
  EXPECT_EQ(s->pageStep, 25u);
  // The idle message draws the change and clears the flag.
  N_SL_SETMAX(s, 10);
  // The maximum has to be raised first: the steps ended with it at 0, which would hold this value
  // at 0, and without a change no redraw is asked for.
  N_SL_SETVAL(s, 3);
  ASSERT_TRUE(e->flags & kQX_ELEM_FLAG_REDRAW_ON_IDLE);
  EXPECT_EQ(Send(e, kQX_ELEM_MSG_IDLE, 0, nullptr), 0);
  EXPECT_FALSE(e->flags & kQX_ELEM_FLAG_REDRAW_ON_IDLE);
}

// Each typed value is converted first and then held between 0 and the maximum: 12.7 is cut to 12,
// -3.5 becomes 0, and 1e12, beyond any u32, ends at 100000. The last case leaves 42, which the
// unchanged-float check below relies on.
TEST_F(Sliders, TypedValues) {
  N_SLIDER *s = Bar(2, Rect{20, 20, 36, 220}, kN_SL_STYLE_H_SCROLL, 100000);
  QX_ELEMENT *e = s->element;
  struct Case {
    u16 type;
    double in;
    u32 value;
  } cases[] = {
      {kQX_VALTYPE_U32, 70000, 70000}, {kQX_VALTYPE_S32, 200000, 100000}, {kQX_VALTYPE_U16, 65535, 65535},
      {kQX_VALTYPE_S16, 12, 12},       {kQX_VALTYPE_FLOAT, 12.7, 12},     {kQX_VALTYPE_FLOAT, -3.5, 0},
      {kQX_VALTYPE_FLOAT, 1e12, 100000}, {kQX_VALTYPE_FLOAT, 42, 42},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.in);
    const bool isFloat = c.type == kQX_VALTYPE_FLOAT, isShort = c.type == kQX_VALTYPE_U16 || c.type == kQX_VALTYPE_S16;
    float f = float(c.in);
    // Converting a negative or too large double to u32 is undefined, so the float cases never do
    // it.
    u32 u = isFloat ? 0 : u32(c.in);
    u16 h = u16(u);
    // The receiver reads as many bytes as the type code says, so the pointer must lead to a
    // variable of that very width. A 16-bit read from the u32 would find the low half only on a
    // little-endian machine.
    void *p = isFloat ? static_cast<void *>(&f) : isShort ? static_cast<void *>(&h) : static_cast<void *>(&u);
    EXPECT_EQ(Send(e, kQX_ELEM_MSG_SET_VALUE, c.type, p), 1);
    EXPECT_EQ(e->value, c.value);
  }
  // A float equal to the value changes nothing.
  heard_.changes.clear();
  float same = 42;
  QX_ELEMENT_SETVAL_BY_TYPE(window_, 2, kQX_VALTYPE_FLOAT, &same);
  EXPECT_TRUE(heard_.changes.empty());

  u32 step = 7, page = 30;
  s32 offset = -12;
  EXPECT_EQ(Send(e, kQX_ELEM_MSG_SET_VALUE, kQX_VALTYPE_STEP, &step), 1);
  EXPECT_EQ(Send(e, kQX_ELEM_MSG_SET_VALUE, kQX_VALTYPE_PAGE, &page), 1);
  EXPECT_EQ(Send(e, kQX_ELEM_MSG_SET_VALUE, kQX_VALTYPE_TIME_OFFSET, &offset), 1);
  // A string is no value for a slider: the answer 0 marks the type as not handled, where the types
  // above answer 1.
  EXPECT_EQ(Send(e, kQX_ELEM_MSG_SET_VALUE, kQX_VALTYPE_PSTRING, QXP("5")), 0);

  e->value = 70000;
  u16 low = 0;
  u32 got = 0;
  s32 zero = 0;
  float fl = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 2, kQX_VALTYPE_U16, &low);
  // The 16-bit read keeps only the low half: 70000 - 65536 = 4464. It is not held at 65535.
  EXPECT_EQ(low, u16(70000));
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 2, kQX_VALTYPE_FLOAT, &fl);
  EXPECT_EQ(fl, 70000.0f);
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 2, kQX_VALTYPE_MAX, &got);
  EXPECT_EQ(got, 100000u);
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 2, kQX_VALTYPE_STEP, &got);
  EXPECT_EQ(got, 7u);
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 2, kQX_VALTYPE_PAGE, &got);
  EXPECT_EQ(got, 30u);
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 2, kQX_VALTYPE_TIME_OFFSET, &zero);
  EXPECT_EQ(zero, -12);
}

// Key 1 goes to 0 and key 4 to the maximum, 11 and 12 move by a page, 28 and 30 go down by one, 29
// and 31 up by one. Moves stop at the ends, so a page down from 5 gives 0 instead of wrapping the
// unsigned value. For the fine vertical slider each of these is reversed, the jumps to the ends
// included.
TEST_F(Sliders, Keys) {
  struct Case {
    u16 style;
    u32 maximum, value, page;
    u16 key;
    u32 want;
  } cases[] = {
      {kN_SL_STYLE_V_SCROLL, 100, 50, 10, 1, 0},    {kN_SL_STYLE_V_SCROLL, 100, 50, 10, 4, 100},
      {kN_SL_STYLE_V_SCROLL, 100, 50, 10, 11, 40},  {kN_SL_STYLE_V_SCROLL, 100, 50, 10, 12, 60},
      {kN_SL_STYLE_V_SCROLL, 100, 50, 10, 28, 49},  {kN_SL_STYLE_V_SCROLL, 100, 50, 10, 30, 49},
      {kN_SL_STYLE_V_SCROLL, 100, 50, 10, 29, 51},  {kN_SL_STYLE_V_SCROLL, 100, 50, 10, 31, 51},
      {kN_SL_STYLE_V_SCROLL, 100, 50, 10, 'a', 50}, {kN_SL_STYLE_V_SCROLL, 100, 5, 10, 11, 0},
      {kN_SL_STYLE_V_SCROLL, 100, 95, 10, 12, 100}, {kN_SL_STYLE_V_SCROLL, 100, 0, 10, 30, 0},
      {kN_SL_STYLE_V_SCROLL, 100, 100, 10, 31, 100}, {kN_SL_STYLE_V_SCROLL, 0, 0, 10, 4, 0},
      {kN_SL_STYLE_H_SCROLL, 100, 50, 10, 29, 51},  {kN_SL_STYLE_H_SLIDER, 100, 50, 10, 28, 49},
      // the fine vertical slider grows upward: its keys are mirrored
      {kN_SL_STYLE_V_FINE, 100, 50, 10, 30, 51},    {kN_SL_STYLE_V_FINE, 100, 50, 10, 31, 49},
      {kN_SL_STYLE_V_FINE, 100, 50, 10, 1, 100},    {kN_SL_STYLE_V_FINE, 100, 50, 10, 4, 0},
      {kN_SL_STYLE_V_FINE, 100, 50, 10, 11, 60},    {kN_SL_STYLE_V_FINE, 100, 50, 10, 28, 51},
      {kN_SL_STYLE_V_FINE, 100, 50, 10, 'a', 50},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.style << " key " << c.key << " at " << c.value);
    N_SLIDER *s = Bar(index, Rect{20, 20, 120, 120}, c.style, c.maximum);
    s->element->value = c.value;
    s->pageStep = c.page;
    heard_.changes.clear();
    EXPECT_EQ(Send(s->element, kQX_ELEM_MSG_KEY, c.key, nullptr), 0);  // never consumed
    EXPECT_EQ(s->element->value, c.want);
    if (c.want != c.value) {
      // The leading 1 marks a change made by the user, where the setters report 0. A key that
      // leaves the value alone, such as 31 at the maximum, reports nothing.
      EXPECT_EQ(heard_.changes, (std::vector<Report>{{1, s16(index), c.want}}));
      EXPECT_TRUE(s->element->flags & kQX_ELEM_FLAG_REDRAW_ON_IDLE);
    } else {
      EXPECT_TRUE(heard_.changes.empty());
    }
    QX_ELEMENT_KILL(window_, s->element);
    ++index;
  }
}

// The value moves by delta x wheelStep and is held within the range: delta -2 with step 3 takes a
// vertical bar from 10 to 16, and delta 5 would give 10 - 15, so it stops at 0. The fine vertical
// slider goes down on +1 like the other vertical styles; its mirroring applies to the keys and not
// to the wheel.
TEST_F(Sliders, WheelMovesByItsStep) {
  struct Case {
    u16 style, wheelStep;
    s16 delta;
    u32 value, want;
  } cases[] = {
      // a wheel turned away from the user (+1) scrolls vertical bars up, horizontal ones right
      {kN_SL_STYLE_V_SCROLL, 3, 1, 10, 7},    {kN_SL_STYLE_H_SCROLL, 3, 1, 10, 13},
      {kN_SL_STYLE_V_SCROLL, 3, -2, 10, 16},  {kN_SL_STYLE_V_SCROLL, 3, 5, 10, 0},
      {kN_SL_STYLE_V_SCROLL, 1, -50, 90, 100}, {kN_SL_STYLE_H_SLIDER, 1, 1, 10, 11},
      {kN_SL_STYLE_H_FINE, 2, 1, 10, 12},     {kN_SL_STYLE_V_FINE, 2, 1, 10, 8},
      {kN_SL_STYLE_V_KNOB, 1, 1, 10, 9},
      {kN_SL_STYLE_V_SCROLL, 1, 1, 0, 0},    {kN_SL_STYLE_V_SCROLL, 1, -1, 100, 100},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.style << " delta " << c.delta << " at " << c.value);
    N_SLIDER *s = Bar(index, Rect{20, 20, 120, 120}, c.style, 100);
    u16 step = c.wheelStep;
    QX_ELEMENT_SET_PROPERTY(window_, s16(index), kN_SL_PROP_WHEEL_STEP, &step);
    ASSERT_EQ(s->wheelStep, c.wheelStep);
    s->element->value = c.value;
    heard_.changes.clear();
    s16 delta = c.delta;
    EXPECT_EQ(Send(s->element, kQX_ELEM_MSG_WHEEL, 0, &delta), 0);
    EXPECT_EQ(s->element->value, c.want);
    if (c.want != c.value)
      EXPECT_EQ(heard_.changes, (std::vector<Report>{{1, s16(index), c.want}}));
    else
      EXPECT_TRUE(heard_.changes.empty());
    ++index;
  }
}

TEST_F(Sliders, PixelsPerStepSizeTheProportionalThumb) {
  ap.propThumbs = 1;
  N_SLIDER *s = Bar(1, Rect{-13, 0, 113, 16}, kN_SL_STYLE_V_SCROLL, 10);
  _N_SL_CALCTHUMP(s);
  EXPECT_EQ(s->thumb.bottom, 90);
  u16 rowHeight = 10;  // e = 100 x 100 / (10 x 10 + 100) = 50
  // Setting the property places the thumb anew by itself; there is no _N_SL_CALCTHUMP call before
  // the checks.
  QX_ELEMENT_SET_PROPERTY(window_, 1, kN_SL_PROP_PIXELS_PER_STEP, &rowHeight);
  EXPECT_EQ(s->pixelsPerStep, 10);
  EXPECT_EQ(s->thumb.top, 1);
  EXPECT_EQ(s->thumb.bottom, 50);
  ap.propThumbs = 0;
}

TEST_F(Sliders, ElementMessages) {
  N_SLIDER *s = Bar(1, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, 10);
  QX_ELEMENT *e = s->element;
  EXPECT_EQ(Send(e, kQX_ELEM_MSG_TRACK, 0, nullptr), 1);
  EXPECT_EQ(Send(e, kQX_ELEM_MSG_DRAW_FOCUS, 0, nullptr), 1);
  // Points hold the vertical coordinate first: both lie at height 100, and 40 is past the bar's
  // right edge at 36.
  Point in{100, 30}, out{100, 40};
  EXPECT_EQ(Send(e, kQX_ELEM_MSG_HIT_TEST, 0, &in), 1);
  EXPECT_EQ(Send(e, kQX_ELEM_MSG_HIT_TEST, 0, &out), 0);
  EXPECT_EQ(Send(e, kQX_ELEM_MSG_CONTEXT_SETUP, 0, nullptr), 0);
  // A new rectangle lays the bar out again.
  Rect moved{40, 60, 140, 100};
  // The new rectangle is 40 wide, but the style forces the bar back to 16, so the right edge
  // becomes 76 and the increment arrow takes the lowest 12 pixels, 128 to 140.
  QX_ELEMENT_SETPOS_EXTENDED(window_, 1, &moved, 0);
  EXPECT_RECT(e->bounds, {40, 60, 140, 76});
  EXPECT_RECT(s->incArrow, {128, 60, 140, 76});
  // The hook has to bear a null element, even for a drawing message, and answer 0.
  EXPECT_EQ(_N_SL_ELEMENT_HOOK(nullptr, kQX_ELEM_MSG_DRAW, 0, nullptr, s), 0);
}

TEST_F(Sliders, OwnedRecordIsFreedWithItsElement) {
  N_SLIDER *s = Bar(1, Rect{20, 20, 220, 36}, kN_SL_STYLE_V_SCROLL, 10);
  QX_ELEMENT *e = s->element;
  // This frees the record, so s must not be used from here on; the element itself remains, as a
  // plain user item.
  QX_ELEMENT_UNUSE(e);  // the leak checker and the address checker see to the rest
  EXPECT_EQ(e->ownedWidget, nullptr);
  EXPECT_EQ(e->kind, kQX_ELEM_KIND_USER_ITEM);
  // Both calls must accept a null slider: reading gives 0 and setting does nothing.
  EXPECT_EQ(N_SL_GETVAL(nullptr), 0u);
  N_SL_SETVAL(nullptr, 3);
}

}  // namespace
