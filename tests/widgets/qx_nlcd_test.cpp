// LCD displays: cells from numbers, timecode, dates, hexadecimal and text; the cell layout per
// style; blinking colons; values taken while hidden; and the picture of every style.
#include "qx_nlcd.h"

#include <gtest/gtest.h>

#include <string>

#include "golden_png.h"
#include "qx_date.h"
#include "qx_nslid_fixture.h"

namespace {

// Checks how LCD displays turn typed values into cell codes, place their cells and separators,
// blink their colons and draw. Make puts a display on a new element of the fixture's window;
// values go in through the element's typed setter or N_LC_SETVAL_LONG, and Cells turns the codes
// back into text for comparing. Day supplies the day numbers that date values carry in a QXT_TIME.
// Only the picture test shows the window; the others read the display's fields or its getters.
class Lcd : public slider_test::SliderWindow {
 protected:
  // The digits argument is a request: the display can settle on fewer, as the timecode test shows
  // when 16 becomes 12.
  N_LCD *Make(u16 index, Rect r, u8 style, s16 digits, u8 frame = 1) {
    EXPECT_NE(Add(index, r), nullptr);
    N_LCD *l = N_LC_INIT(nullptr, window_, s16(index), style, digits, nullptr, frame);
    EXPECT_NE(l, nullptr);
    return l;
  }
  // The cells as text: digits 0-9, '-' for the minus, '.' for a blank, letters as they are.
  static std::string Cells(const N_LCD *l) {
    std::string s;
    for (u8 k = 0; k < l->digits; ++k) {
      const u8 c = l->code[k];
      // Codes 0 to 15 are values, not characters, so they are tested first: 11 becomes 'A' + 1,
      // which is 'B'. A space from a text value and the blank code of a number both come out as
      // '.'.
      s += c <= 9 ? char('0' + c) : c <= 15 ? char('A' + c - 10) : c == kN_LC_MINUS ? '-' : c == kN_LC_BLANK || c == ' ' ? '.' : char(c);
    }
    return s;
  }
  // The conversion works in place: it reads the three fields and leaves the day number in d.gdn.
  static s32 Day(u16 year, u16 month, u16 day) {
    DT_DATE d{};
    d.year = year, d.month = month, d.day = day;
    DT_DATE_TO_GDN(&d);
    return d.gdn;
  }
};

TEST_F(Lcd, ValuesBecomeCells) {
  struct Case {
    const char *what;
    u8 style;
    s16 digits;
    u16 type;
    u32 number;      // numbers, hexadecimal, day numbers
    SMPTE_TIME time; // timecode
    const char *text;
    const char *cells;
  };
  const SMPTE_TIME tc{10, 20, 30, 4}, unset{0xFF, 0xFF, 0xFF, 0xFF};
  // Decimal numbers keep their low digits when cells run out, hexadecimal its high ones. Dates run
  // day, month, year: 19 December 2026 gives 191226 on six cells, while eight cells keep the full
  // year.
  const Case cases[] = {
      {"a 7-digit number on six cells keeps the last six", kN_LC_STYLE_DIGITS, 6, kQX_VALTYPE_U32, 1234567, {}, nullptr, "234567"},
      {"zero: only the last cell", kN_LC_STYLE_DIGITS, 6, kQX_VALTYPE_U32, 0, {}, nullptr, ".....0"},
      {"a 16-bit number", kN_LC_STYLE_DIGITS, 6, kQX_VALTYPE_U16, 512, {}, nullptr, "...512"},
      {"hexadecimal: the most significant digits", kN_LC_STYLE_DIGITS, 4, kQX_VALTYPE_HEX, 0x12AB34CD, {}, nullptr, "12AB"},
      {"timecode in pairs", kN_LC_STYLE_TIMECODE, 8, kQX_VALTYPE_TIMECODE, 0, tc, nullptr, "10203004"},
      {"unset timecode", kN_LC_STYLE_TIMECODE, 8, kQX_VALTYPE_TIMECODE, 0, unset, nullptr, "--------"},
      {"short timecode", kN_LC_STYLE_TIMECODE, 6, kQX_VALTYPE_TIMECODE_SHORT, 0, tc, nullptr, "203004"},
      {"a date of six cells", kN_LC_STYLE_DATE, 6, kQX_VALTYPE_DATE_OR_TIME, u32(Day(2026, 12, 19)), {}, nullptr, "191226"},
      {"a date of eight cells", kN_LC_STYLE_DATE, 8, kQX_VALTYPE_DATE_OR_TIME, u32(Day(2026, 3, 7)), {}, nullptr, "07032026"},
      {"an unset date", kN_LC_STYLE_DATE, 8, kQX_VALTYPE_DATE_OR_TIME, 0xFFFFFFFF, {}, nullptr, "--------"},
      {"three letters on four cells", kN_LC_STYLE_DIGITS_KEEP, 4, kQX_VALTYPE_PSTRING, 0, {}, "ABC", "ABC."},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    N_LCD *l = Make(index, Rect{10, 10, 40, 170}, c.style, c.digits);
    // The setter gets an untyped pointer and goes by c.type, so each value needs storage of its
    // own type. hexNumber serves both the 32-bit and the hexadecimal cases.
    u32 hexNumber = c.number;
    u16 shortNumber = u16(c.number);
    // The cast turns the unset date 0xFFFFFFFF into -1. The time part is filled in as well, and
    // none of it may appear in the date cells.
    QXT_TIME stamp{tc, s32(c.number)};
    SMPTE_TIME time = c.time;
    Str255 text;
    void *arg = &hexNumber;
    if (c.type == kQX_VALTYPE_U16) arg = &shortNumber;
    if (c.type == kQX_VALTYPE_TIMECODE || c.type == kQX_VALTYPE_TIMECODE_SHORT) arg = &time;
    if (c.type == kQX_VALTYPE_DATE_OR_TIME) arg = &stamp;
    if (c.text) {
      STR_SLOT_COPYC(text, sizeof text, c.text);
      arg = text;
    }
    QX_ELEMENT_SETVAL_BY_TYPE(window_, s16(index), c.type, arg);
    EXPECT_EQ(Cells(l), c.cells) << c.what;
    ++index;
  }
}

TEST_F(Lcd, TimecodeCellsLeaveRoomForColonsAndStopAtTwelve) {
  N_LCD *l = Make(1, Rect{10, 10, 40, 250}, kN_LC_STYLE_TIMECODE, 16);
  EXPECT_EQ(l->digits, 12) << "five separators hold twelve digits";
  EXPECT_EQ(l->separators, 5);
  for (u16 i = 0; i < l->separators; ++i) {
    // Separator i stands between two pairs of digits: the first between cells 1 and 2, the last,
    // with i = 4, between cells 9 and 10.
    EXPECT_EQ(l->separator[i].left, l->cell[2 * i + 1].right) << i;
    EXPECT_EQ(l->separator[i].right, l->cell[2 * i + 2].left) << i;
    EXPECT_GT(l->separator[i].right, l->separator[i].left) << i;
  }
  N_LCD *date = Make(2, Rect{50, 10, 80, 250}, kN_LC_STYLE_DATE, 8);
  EXPECT_EQ(date->separators, 2);
  // Day and month take two cells each, so the second separator follows cell 3 and the four year
  // cells stay together.
  EXPECT_EQ(date->separator[1].left, date->cell[3].right);
}

TEST_F(Lcd, ColonsBlinkWithTheFramesAndTheSameCodeIsNotRedrawn) {
  // The frame rate is shared by the whole program, so it is saved here and put back at the end.
  const float fps = gFPS.load();
  gFPS = 25.0f;
  N_LCD *l = Make(1, Rect{10, 10, 40, 170}, kN_LC_STYLE_TIMECODE, 8);
  l->element->flags |= kQX_ELEM_FLAG_BLINK;
  struct Case {
    u8 frames;
    u8 lit;
  };
  // At 25 frames half a second is 12.5 frames: 12 is the last lit frame and 13 the first dark one.
  // Frame 3 at the end checks that the colons come back.
  const Case cases[] = {{0, 1}, {12, 1}, {13, 0}, {24, 0}, {3, 1}};
  for (const Case &c : cases) {
    SMPTE_TIME t{1, 2, 3, c.frames};
    QX_ELEMENT_SETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_TIMECODE, &t);
    // The idle message is sent by hand, since no event loop runs in this test.
    l->element->hook(l->element, kQX_ELEM_MSG_IDLE, 0, nullptr, l);
    EXPECT_EQ(l->blinkPhase, c.lit) << "frame " << int(c.frames);
  }
  gFPS = fps;
}

TEST_F(Lcd, AHiddenDisplayTakesValuesAndShowsThemLater) {
  N_LCD *l = Make(1, Rect{10, 10, 40, 170}, kN_LC_STYLE_DIGITS, 6);
  N_LC_SETVAL_LONG(l, 4711);
  EXPECT_EQ(Cells(l), "..4711") << "the window is not shown yet";
  Str255 s;
  N_LC_GETVAL_STR(l, s);
  // The first byte is the length, and the rest are cell codes rather than characters: the last
  // digit of 4711 is the value 1, not '1'.
  EXPECT_EQ(s[0], 6);
  EXPECT_EQ(s[6], 1);
  u32 v = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_U32, &v);
  EXPECT_EQ(v, 4711u);
}

TEST_F(Lcd, ThePictureOfEveryStyle) {
  Make(1, Rect{20, 10, 50, 130}, kN_LC_STYLE_DIGITS, 6);
  N_LC_SETVAL_LONG(static_cast<N_LCD *>(QX_ELEMENT_FIND_BY_INDEX(window_->elements, 1)->widget), 90210);
  // The frame argument is 2 here and 1 for the others, so the picture covers both.
  Make(2, Rect{70, 10, 100, 250}, kN_LC_STYLE_TIMECODE, 8, 2);
  SMPTE_TIME t{12, 34, 56, 7};
  QX_ELEMENT_SETVAL_BY_TYPE(window_, 2, kQX_VALTYPE_TIMECODE, &t);
  Make(3, Rect{120, 10, 150, 250}, kN_LC_STYLE_DATE, 8);
  QXT_TIME d{t, Day(2026, 12, 19)};
  QX_ELEMENT_SETVAL_BY_TYPE(window_, 3, kQX_VALTYPE_DATE_OR_TIME, &d);
  Make(4, Rect{170, 10, 210, 250}, kN_LC_STYLE_DIGITS_KEEP, 6);
  Str255 s;
  STR_SLOT_COPYC(s, sizeof s, "VEXA 5");
  QX_ELEMENT_SETVAL_BY_TYPE(window_, 4, kQX_VALTYPE_PSTRING, s);
  QX_WIND_SHOW(window_);
  // The refresh has to come before the comparison, which reads the view's pixmap.
  QX_WIND_REFRESH(window_);
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/lcds.png"));
}

}  // namespace
