// Text fields: layout from the element's bounds (heights, timecode widths, titles, arrows and
// erase rectangles), drawing of every type and state against golden pictures, clicks on the
// step arrows and the digits, and the focus colours.
#include <gtest/gtest.h>

#include "golden_png.h"
#include "qx_ntext_fixture.h"

namespace {

using field_test::Tc;

class Drawing : public field_test::FieldWindow {
 protected:
  // Field takes the flags and the title after the range, so this helper reorders the arguments;
  // the minimum stays 0 for each field made here.
  N_TEXTFIELD *Titled(u16 index, Rect r, s16 type, const char *title, u16 flags = 0, double max = 0) {
    return Field(index, r, type, 0, max, flags, QXP(title));
  }
  // One field of every type and state.
  void Sampler() {
    N_TN_SETTEXT(Titled(1, Rect{10, 60, 30, 200}, kN_TN_TYPE_TEXT, "Name"), QXP("Relayon"));
    N_TEXTFIELD *num = Titled(2, Rect{30, 60, 43, 120}, kN_TN_TYPE_INT, "Count", 0, 10);
    N_TN_SETVAL(num, 10);  // at the maximum: the up arrow inactive
    // The right edge is 0, left of the left edge: a timecode field takes its width from its
    // digits, so the one given here does not count.
    N_TN_SETVALSMPTE(Titled(3, Rect{50, 60, 63, 0}, kN_TN_TYPE_SMPTE, "In"), Tc(10, 20, 30, 12));
    Titled(4, Rect{70, 60, 83, 0}, kN_TN_TYPE_HMS, "Time");
    N_TN_SETVALGDN(Titled(5, Rect{90, 60, 103, 160}, kN_TN_TYPE_DATE, "Day"), field_test::DayNumber(2009, 4, 3));
    N_TN_SETTEXT(Titled(6, Rect{110, 60, 123, 160}, kN_TN_TYPE_PASSWORD, "Key"), QXP("secret"));
    N_TN_SETTEXT(Titled(7, Rect{130, 60, 143, 160}, kN_TN_TYPE_COMBO, "Pick"), QXP("one"));
    N_TEXTFIELD *off = Titled(8, Rect{150, 60, 163, 160}, kN_TN_TYPE_FLOAT, "Off", 0, 100);
    N_TN_SETVAL(off, 2.5);
    QX_ELEMENT_SETSTATE(window_, 8, 0);
    N_TN_SETTEXT(Titled(9, Rect{25, 220, 51, 300}, kN_TN_TYPE_TEXT, "Notes", kN_TN_FLAG_TITLE_ABOVE | kN_TN_FLAG_SCROLLBAR),
                 QXP("one two three four five six seven"));
    N_TN_SETVALHEX(Titled(20, Rect{70, 220, 83, 280}, kN_TN_TYPE_HEX, "Id", 0, 65535), 0xBEEF);
    N_TEXTFIELD *focused = Titled(21, Rect{90, 220, 103, 300}, kN_TN_TYPE_TEXT, "Now");
    N_TN_SETTEXT(focused, QXP("focused"));
    N_TN_SETTEXT(Titled(22, Rect{110, 220, 123, 300}, kN_TN_TYPE_TEXT, "Bare", kN_TN_FLAG_NO_FRAME), QXP("no frame"));
    // The focus is set once all the fields exist and the window is shown, and the refresh comes
    // last, so that the pixmap compared holds the focused field's look as well.
    QX_WIND_SHOW(window_);
    Focus(focused);
    QX_WIND_REFRESH(window_);
  }
};

TEST_F(Drawing, EveryTypeAndStateThemed) {
  Sampler();
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/text_fields.png"));
}

TEST_F(Drawing, EveryTypeAndStatePlain) {
  // SetUp chose the standard look. The switch has to come before Sampler, which makes and draws
  // the fields; the two golden tests differ in nothing else.
  ap.lookStyle = kQX_LOOK_MONO;
  Sampler();
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/text_fields_plain.png"));
}

// A line is 13 high here and a remainder is dropped: a height of 30 holds two lines, 2 * 13 = 26,
// with 4 left over, while 10 holds none and is raised to one line.
TEST_F(Drawing, HeightsFollowTheFontInWholeLines) {
  struct Case {
    s16 height;
    s16 type;
    s16 laidOut;
  } cases[] = {
      {30, kN_TN_TYPE_INT, 13},   // single-line by type
      {13, kN_TN_TYPE_TEXT, 13},  // one line high: single-line without the flag
      {30, kN_TN_TYPE_TEXT, 26},  // two whole lines
      {10, kN_TN_TYPE_TEXT, 13},  // at least one
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << " type " << c.type);
    N_TEXTFIELD *f = Field(1, Rect{20, 20, s16(20 + c.height), 120}, c.type);
    EXPECT_EQ(f->element->bounds.bottom - f->element->bounds.top, c.laidOut);
    // The cases share index 1, so the element has to go before the next one is added.
    QX_ELEMENT_KILL(window_, f->element);
  }
}

TEST_F(Drawing, TimecodeFieldsAreAsWideAsTheirDigits) {
  N_TEXTFIELD *tc = Field(1, Rect{20, 20, 33, 300}, kN_TN_TYPE_SMPTE);
  N_TEXTFIELD *hms = Field(2, Rect{40, 20, 53, 300}, kN_TN_TYPE_HMS);
  QX_GDI_SAVE save;
  GDI_ENTER(&window_->view->gdi, &save);
  // The expected widths are measured in Monaco 9 rather than written down. Monaco has a fixed
  // pitch, so the width of one "0" serves for all the digits.
  GDI_SET_TEXT_SPECS(&window_->view->gdi, QXP("Monaco"), 0, 9);
  const s16 w0 = GDI_GET_TEXT_WIDTH(&window_->view->gdi, QXP("0"));
  const s16 wc = GDI_GET_TEXT_WIDTH(&window_->view->gdi, QXP(":"));
  GDI_LEAVE(&window_->view->gdi, &save);
  EXPECT_EQ(tc->element->bounds.right - 20, 8 * w0 + 3 * wc + 5);
  // The erase rectangle reaches 2 past the bounds even without arrows, as the test of
  // kN_TN_FLAG_NO_ARROWS shows; the other 14 are the room for the arrows.
  EXPECT_EQ(tc->element->eraseRect.right, tc->element->bounds.right + 14 + 2);
  EXPECT_EQ(hms->element->bounds.right - 20, 6 * w0 + 3 * wc + 2);  // one colon after the seconds
}

TEST_F(Drawing, ATitleToTheLeftIsPartOfTheClickableArea) {
  N_TEXTFIELD *f = Field(1, Rect{20, 100, 33, 200}, kN_TN_TYPE_TEXT, 0, 0, 0, QXP("Title"));
  EXPECT_LT(f->titleRect.left, 100);
  EXPECT_EQ(f->element->eraseRect.left, f->titleRect.left);
  // Point is {v, h}: 26 lies within the field's 20 to 33, and the column is one inside the title's
  // left edge, well left of the text.
  const Point onTitle{26, s16(f->titleRect.left + 1)};
  EXPECT_EQ(QX_ELEMENT_DISPATCH_MESSAGE(f->element, kQX_ELEM_MSG_HIT_TEST, 0, const_cast<Point *>(&onTitle), 0), 1);
  // The focus rectangle is laid around the text, 2 outside it, and leaves the title out although a
  // press there hits the field.
  EXPECT_EQ(f->element->focusRect.left, f->textRect.left - 2);
}

TEST_F(Drawing, NoArrowsMeansNoArrowRectangle) {
  N_TEXTFIELD *f = Field(1, Rect{20, 100, 33, 200}, kN_TN_TYPE_INT, 0, 10, kN_TN_FLAG_NO_ARROWS);
  EXPECT_EQ(f->arrowRect.top, -1000);
  // The right bound of 200 plus the margin of 2, with no room added for arrows.
  EXPECT_EQ(f->element->eraseRect.right, 202);
}

TEST_F(Drawing, FocusSelectsTheTextAndTurnsTheColours) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_TEXT);
  N_TN_SETTEXT(f, QXP("select me"));
  QX_WIND_SHOW(window_);
  Focus(f);
  u32 s = 0, e = 0;
  QX_TEXTED_GET_SELECTION(f->area, &s, &e);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 9u);
  EXPECT_TRUE(QX_TEXTED_IS_FOCUSED(f->area));
  QX_WIND_SETFOCUS(window_, 0);
  EXPECT_FALSE(QX_TEXTED_IS_FOCUSED(f->area));
  // The fixture gives colors[11], the unfocused background, 0xF000 in each component and
  // colors[10], the focused one, 65535, so red alone tells them apart.
  EXPECT_EQ(f->area->backColor.red, ap.colors[11].red);
}

}  // namespace
