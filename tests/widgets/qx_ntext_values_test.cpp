// Text fields: creation, the value of every type as text and back (timecode repair, the date
// orders), the setters' limits, the typed value messages, and stepping by arrows, keys and
// wheel in every timecode format.
#include <gtest/gtest.h>

#include <cstring>

#include "qx_ntext_fixture.h"
#include "qx_timer.h"

namespace {

using field_test::DayNumber;
using field_test::Tc;
using field_test::TcText;

// Adds nothing to the shared fixture and only groups these tests. Field called without an index
// and a rectangle makes element 1, which later lines then address by that number, so the loops
// kill their field at the end of a pass before making the next one.
class Values : public field_test::FieldWindow {};

// Height decides between one line and several: 13 pixels (10 to 23) give a single-line field, 26
// pixels (40 to 66) a multi-line one.
TEST_F(Values, CreationFollowsTheElementsHeightFontAndType) {
  N_TEXTFIELD *one = Field(1, Rect{10, 10, 23, 100}, kN_TN_TYPE_TEXT);
  EXPECT_TRUE(one->flags & kN_TN_FLAG_SINGLE_LINE);
  N_TEXTFIELD *two = Field(2, Rect{40, 10, 66, 100}, kN_TN_TYPE_TEXT, 0, 0, kN_TN_FLAG_SCROLLBAR);
  EXPECT_FALSE(two->flags & kN_TN_FLAG_SINGLE_LINE);
  EXPECT_TRUE(two->state & kN_TN_STATE_MULTI_LINE);
  // The right edge moves from 100 to 82, which is the 16 pixels of the bar measured below and 2
  // more.
  EXPECT_EQ(two->element->bounds.right, 82);  // narrowed for the scroll bar
  Rect bar{};
  ASSERT_NE(two->scrollBarIndex, 0);
  ASSERT_TRUE(QX_ELEMENT_GETPOS(window_, s16(two->scrollBarIndex), &bar));
  EXPECT_EQ(bar.right - bar.left, 16);
  EXPECT_EQ(one->maximum, 255);  // a text field of maximum 0 takes 255 characters
  N_TEXTFIELD *tc = Field(10, Rect{80, 10, 93, 100}, kN_TN_TYPE_SMPTE);
  EXPECT_EQ(pstr::text(tc->style.fontName), "Monaco");
  EXPECT_TRUE(tc->state & kN_TN_STATE_FIXED_FONT);
  N_TEXTFIELD *date = Field(11, Rect{100, 10, 113, 100}, kN_TN_TYPE_DATE);
  // With minimum and maximum both 0 a date field is open downwards: the minimum becomes -(2^31 -
  // 1), one above the smallest 32-bit value.
  EXPECT_EQ(date->minimum, -2147483647.0);
  EXPECT_EQ(date->day, DayNumber(2023, 11, 14));
}

TEST_F(Values, AFontThatIsNotInstalledFallsBackToTheStandardFont) {
  // The element is made by hand because the font name and size go straight to N_TN_INIT_EXTENDED,
  // which attaches the field to an element that is already in the window.
  ASSERT_NE(QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, 1, nullptr, 0, nullptr, nullptr), nullptr);
  N_TEXTFIELD *f = N_TN_INIT_EXTENDED(nullptr, window_, 1, nullptr, kN_TN_TYPE_SMPTE, 0, 11, QXP("Geneva CY"), 0, 0, 0);
  ASSERT_NE(f, nullptr);  // "Monaco CY" is not installed here: the field still has its area
  EXPECT_NE(f->area, nullptr);
  // The fallback replaces the size as well as the name: 11 was asked for and 10 is what the field
  // ends up with.
  EXPECT_EQ(f->style.size, 10);
  EXPECT_EQ(pstr::text(f->style.fontName), "Geneva");
}

TEST_F(Values, EveryTypeFormatsItsValue) {
  struct Case {
    s16 type;
    // For a hex field the maximum also sets the number of digits: 255 gives two, 65535 four and 0
    // eight. The value is cut to that width, not held at the maximum: 0x1AB under 255 shows its
    // low byte, ab, where holding would show ff.
    double maximum;
    // A lambda without captures converts to this plain function pointer, so a row can use only the
    // field it is handed.
    void (*set)(N_TEXTFIELD *);
    const char *text;
  } cases[] = {
      {kN_TN_TYPE_INT, 1000, [](N_TEXTFIELD *f) { N_TN_SETVAL(f, 120.9); }, "120"},
      {kN_TN_TYPE_INT, 0, [](N_TEXTFIELD *f) { N_TN_SETVAL(f, -7); }, "0"},  // held at the range 0..0
      {kN_TN_TYPE_FLOAT, 10, [](N_TEXTFIELD *f) { N_TN_SETVAL(f, 3.14159); }, "3.14"},
      {kN_TN_TYPE_SMPTE, 0, [](N_TEXTFIELD *f) { N_TN_SETVALSMPTE(f, Tc(10, 20, 30, 12)); }, "10:20:30:12"},
      {kN_TN_TYPE_SMPTE, 0, [](N_TEXTFIELD *f) { N_TN_SETVALSMPTE(f, SMPTE_UNSET()); }, "--:--:--:--"},
      {kN_TN_TYPE_HEX, 255, [](N_TEXTFIELD *f) { N_TN_SETVALHEX(f, 0x1AB); }, "ab"},
      {kN_TN_TYPE_HEX, 65535, [](N_TEXTFIELD *f) { N_TN_SETVALHEX(f, 0xBEEF); }, "BEEF"},
      {kN_TN_TYPE_HEX, 0, [](N_TEXTFIELD *f) { N_TN_SETVALHEX(f, 0xABCD); }, "0000ABCD"},
      {kN_TN_TYPE_HMS, 0, [](N_TEXTFIELD *f) { N_TN_SETVALSMPTE(f, Tc(10, 20, 30, 12)); }, "10:20:30"},
      {kN_TN_TYPE_DATE, 0, [](N_TEXTFIELD *f) { N_TN_SETVALGDN(f, DayNumber(2009, 4, 3)); }, "03.04.2009 Fr"},
      {kN_TN_TYPE_DATE, 0, [](N_TEXTFIELD *f) { N_TN_SETVALGDN(f, 0); }, ""},
      {kN_TN_TYPE_PASSWORD, 0, [](N_TEXTFIELD *f) { N_TN_SETTEXT(f, QXP("secret")); }, "secret"},
      {kN_TN_TYPE_TEXT, 0, [](N_TEXTFIELD *f) { N_TN_SETTEXT(f, QXP("free text")); }, "free text"},
      {kN_TN_TYPE_COMBO, 0, [](N_TEXTFIELD *f) { N_TN_SETTEXT(f, QXP("choice")); }, "choice"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " text " << c.text);
    N_TEXTFIELD *f = Field(c.type, 0, c.maximum);
    c.set(f);
    // Text reads the field's own text and not what is drawn, so the password row compares with the
    // plain word although the area shows bullets.
    EXPECT_EQ(Text(f), c.text);
    QX_ELEMENT_KILL(window_, f->element);
  }
}

TEST_F(Values, AUnitFollowsTheNumberAndIsCutWhenParsed) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_INT, 0, 1000);
  QX_ELEMENT_SET_PROPERTY(window_, 1, kN_TN_PROP_UNIT, QXP("ms"));
  N_TN_SETVAL(f, 120);
  EXPECT_EQ(Text(f), "120 ms");
  // The unit may be present, missing or in another letter case. The parse takes the number alone,
  // and the text is then written anew with the unit as it was set.
  for (const char *typed : {"140 ms", "140", "140 MS"}) {
    Put(f, typed);
    _N_TN_TEXTTOVAL(f);
    EXPECT_EQ(f->value, 140) << typed;
    EXPECT_EQ(Text(f), "140 ms");
  }
}

// Timecode text is repaired digit by digit. In 29:99:99:99 the hour becomes 23, minutes and
// seconds become 59, and the frames become the last one of the format, 24 at 25 frames. Missing
// digits count as zeros from the left: a lone 7 falls on the tens of the hours, is cut to 2 and
// gives 20:00:00.
TEST_F(Values, TypedTextParsesBackIntoTheValue) {
  struct Case {
    s16 type;
    s16 format;
    const char *typed;
    const char *shown;
  } cases[] = {
      {kN_TN_TYPE_SMPTE, kSMPTE_25, "32:00:00:00", "22:00:00:00"},  // a 3 typed over the hours' tens
      {kN_TN_TYPE_SMPTE, kSMPTE_25, "29:99:99:99", "23:59:59:24"},
      {kN_TN_TYPE_SMPTE, kSMPTE_24, "29:99:99:99", "23:59:59:23"},
      {kN_TN_TYPE_SMPTE, kSMPTE_30, "29:99:99:99", "23:59:59:29"},
      {kN_TN_TYPE_SMPTE, kSMPTE_30DF, "00:01:00:00", "00:01:00:02"},  // a dropped frame number moves on
      {kN_TN_TYPE_SMPTE, kSMPTE_25, "--:--:--:--", "--:--:--:--"},
      {kN_TN_TYPE_SMPTE, kSMPTE_25, "12:3", "12:30:00:00"},  // a short paste is completed, not read past
      {kN_TN_TYPE_SMPTE, kSMPTE_25, "", "00:00:00:00"},
      {kN_TN_TYPE_HMS, kSMPTE_25, "29:99:99", "23:59:59"},
      {kN_TN_TYPE_HMS, kSMPTE_25, "7", "20:00:00"},
      {kN_TN_TYPE_INT, kSMPTE_25, "", "0"},
      {kN_TN_TYPE_INT, kSMPTE_25, "300", "255"},
      {kN_TN_TYPE_INT, kSMPTE_25, "-5", "0"},
      {kN_TN_TYPE_FLOAT, kSMPTE_25, "2,5", "2.5"},
      {kN_TN_TYPE_FLOAT, kSMPTE_25, "2.25", "2.25"},
      {kN_TN_TYPE_HEX, kSMPTE_25, "ff", "ff"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " format " << c.format << " typed " << c.typed);
    // The format is a program-wide setting, not one of the field, so it is set before the field is
    // made and its text parsed.
    SMPTE_SET_FORMAT(c.format);
    // Maximum 0 leaves the timecode types the whole day. The other types get 255, which turns a
    // typed 300 into 255 and gives the hex field its two digits.
    N_TEXTFIELD *f = Field(c.type, 0, c.type == kN_TN_TYPE_HEX ? 255 : c.type == kN_TN_TYPE_SMPTE || c.type == kN_TN_TYPE_HMS ? 0 : 255);
    Put(f, c.typed);
    _N_TN_TEXTTOVAL(f);
    EXPECT_EQ(Text(f), c.shown);
    QX_ELEMENT_KILL(window_, f->element);
  }
}

TEST_F(Values, DatesParseInTheSystemsOrder) {
  const s32 before = DayNumber(2020, 6, 1);
  // A row whose day equals the old date stands for a refused text. The beep check below depends on
  // this, so an accepted row must not use 1 June 2020.
  struct Case {
    const char *typed;
    s32 day;
  } cases[] = {
      {"3.4", DayNumber(2023, 4, 3)},  // a partial date takes the current year
      {"3.4.", DayNumber(2023, 4, 3)},
      {"3.4.09", DayNumber(2009, 4, 3)},
      {"3.4.2009 Fr", DayNumber(2009, 4, 3)},
      {"3.4.2009 Fri", DayNumber(2009, 4, 3)},
      {"31.2.2009", before},  // no such day: the old date stays
      {"junk", before},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    N_TEXTFIELD *f = Field(kN_TN_TYPE_DATE);
    N_TN_SETVALGDN(f, before);
    // The counter runs on from case to case, so only the difference after the parse counts: one
    // beep for a refused text, none for an accepted one.
    const u32 beeps = _SYS_BEEP_COUNT();
    Put(f, c.typed);
    _N_TN_TEXTTOVAL(f);
    EXPECT_EQ(f->day, c.day);
    EXPECT_EQ(_SYS_BEEP_COUNT() - beeps, c.day == before ? 1u : 0u);
    DT_DATE d{};
    d.gdn = c.day;
    DT_GDN_TO_DATE(&d);
    Str255 want{};
    DT_DATE_TO_STRING(&d, 0, want);
    // Only the first want[0] characters are compared, that being the length byte of the Pascal
    // string, because the field adds the weekday after the date, as in 03.04.2009 Fr.
    EXPECT_EQ(Text(f).substr(0, want[0]), pstr::text(want));  // the text is the date again
    QX_ELEMENT_KILL(window_, f->element);
  }
}

// A partial date still passes in month-day-year order, where 4/3 becomes 3 April 2023. In
// year-month-day order 04-03 is refused and the day stays as it was.
TEST_F(Values, DatesInTheOtherOrdersTakeOnlyTheFullForm) {
  struct Case {
    u8 order;
    u8 sep;
    const char *typed;
    s32 day;  // 0: refused
  } cases[] = {
      {kCLK_ORDER_MDY, '/', "4/3/2009", DayNumber(2009, 4, 3)},
      {kCLK_ORDER_MDY, '/', "4/3", DayNumber(2023, 4, 3)},
      {kCLK_ORDER_YMD, '-', "2009-04-03", DayNumber(2009, 4, 3)},
      {kCLK_ORDER_YMD, '-', "04-03", 0},
      {kCLK_ORDER_MYD, '/', "4/2009/3", DayNumber(2009, 4, 3)},
      {kCLK_ORDER_DYM, '/', "3/2009/4", DayNumber(2009, 4, 3)},
      {kCLK_ORDER_YDM, '/', "2009/3/4", DayNumber(2009, 4, 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    // The English settings are the base and only order and separator are changed. They are
    // installed before _DTU_INIT runs, and the field is made after that, so that it works with the
    // new order.
    CLK_INTL intl;
    CLK_INTL_ENGLISH(&intl);
    intl.dateOrder = c.order;
    intl.dateSep = c.sep;
    CLK_TEST_SET_INTL(&intl);
    _DTU_INIT();
    N_TEXTFIELD *f = Field(kN_TN_TYPE_DATE);
    const s32 before = f->day;
    Put(f, c.typed);
    _N_TN_TEXTTOVAL(f);
    EXPECT_EQ(f->day, c.day ? c.day : before);
    QX_ELEMENT_KILL(window_, f->element);
  }
}

TEST_F(Values, AnEmptyOrOutOfRangeDateKeepsTheDayQuietly) {
  const s32 lo = DayNumber(2023, 1, 1), hi = DayNumber(2023, 12, 31);
  N_TEXTFIELD *f = Field(kN_TN_TYPE_DATE, lo, hi);
  heard_.clear();
  Put(f, "");
  _N_TN_TEXTTOVAL(f);
  // Day 0 means no date, and a date field set to 0 shows an empty text. It is accepted here
  // although it lies outside lo to hi.
  EXPECT_EQ(f->day, 0);
  EXPECT_TRUE(Changes().empty());
  N_TN_SETVALGDN(f, DayNumber(2023, 5, 5));
  // This is a real date but later than hi. The day stays, yet the text becomes a notice, unlike an
  // impossible date, after which the old date is shown again.
  Put(f, "5.5.2030");
  _N_TN_TEXTTOVAL(f);
  EXPECT_EQ(f->day, DayNumber(2023, 5, 5));
  EXPECT_EQ(Text(f), "out of range");
}

TEST_F(Values, SettersHoldTheRangeAndMarkTheLimits) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_INT, 0, 255);
  N_TN_SETVAL(f, 300);
  EXPECT_EQ(f->value, 255);
  EXPECT_TRUE(f->state & kN_TN_STATE_AT_MAX);
  // Moving the limit touches neither the value nor the marks: 255 keeps its at-maximum mark under
  // the new limit of 1000. Setting a value works the marks out again, as the next call shows.
  N_TN_SETMAX(f, 1000);
  EXPECT_EQ(f->value, 255);
  EXPECT_TRUE(f->state & kN_TN_STATE_AT_MAX);
  N_TN_SETVAL(f, 0);
  EXPECT_TRUE(f->state & kN_TN_STATE_AT_MIN);
  EXPECT_FALSE(f->state & kN_TN_STATE_AT_MAX);
}

TEST_F(Values, TheSameTextTwiceReportsOnce) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_TEXT);
  // Making the field may itself have been reported, so the record is emptied first. The second
  // call then finds its text already in place and adds nothing.
  heard_.clear();
  N_TN_SETTEXT(f, QXP("abc"));
  N_TN_SETTEXT(f, QXP("abc"));
  EXPECT_EQ(Changes().size(), 1u);
  EXPECT_EQ(Changes()[0].p2, 0);  // a program change
}

TEST_F(Values, APasswordLongerThan32CharactersIsRefusedWhole) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_PASSWORD);
  N_TN_SETTEXT(f, QXP("twenty characters!!!"));
  EXPECT_EQ(Text(f), "twenty characters!!!");
  EXPECT_EQ(QX_TEXTED_COUNT_TEXT(f->area), 16u);  // 16 bullets at most
  // Emptied here so that the list read below holds only what the refused text causes.
  vexa_test::DrainMessages();
  // These are 40 characters. Cutting them to 32 would silently store a password the user did not
  // type, so the earlier one has to stay whole.
  N_TN_SETTEXT(f, QXP("forty characters forty characters forty!"));
  EXPECT_EQ(Text(f), "twenty characters!!!");
  EXPECT_EQ(QX_TEXTED_COUNT_TEXT(f->area), 16u);
  const auto said = vexa_test::DrainMessages();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "Password longer than 32 characters; refused");
}

TEST_F(Values, TypedValueMessagesReadAndWriteEveryType) {
  N_TEXTFIELD *date = Field(1, Rect{10, 10, 23, 100}, kN_TN_TYPE_DATE);
  N_TEXTFIELD *tc = Field(2, Rect{30, 10, 43, 100}, kN_TN_TYPE_SMPTE);
  N_TEXTFIELD *real = Field(3, Rect{50, 10, 63, 100}, kN_TN_TYPE_FLOAT, -10, 10);
  Field(4, Rect{70, 10, 83, 100}, kN_TN_TYPE_TEXT);
  // The 7s mark words that were not written. A date field fills both, the time with 0 and the day
  // second; a text field leaves both at 7.
  u32 pair[2] = {7, 7};
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_DATE_OR_TIME, pair);
  EXPECT_EQ(pair[0], 0u);
  EXPECT_EQ(pair[1], u32(date->day));
  pair[0] = pair[1] = 7;
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 4, kQX_VALTYPE_DATE_OR_TIME, pair);
  EXPECT_EQ(pair[0], 7u);  // a text field writes nothing
  u32 day = u32(DayNumber(2000, 1, 1));
  QX_ELEMENT_SETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_U32, &day);
  EXPECT_EQ(date->day, DayNumber(2000, 1, 1));
  float v = -3.5f;
  QX_ELEMENT_SETVAL_BY_TYPE(window_, 3, kQX_VALTYPE_FLOAT, &v);
  u32 asU32 = 99;
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 3, kQX_VALTYPE_U32, &asU32);
  // A negative value read as unsigned comes out as 0 and does not wrap to a huge number, while the
  // field itself keeps -3.5.
  EXPECT_EQ(asU32, 0u);
  EXPECT_EQ(real->value, -3.5);
  u8 record[16] = {1, 2, 3, 4};
  QX_ELEMENT_SETVAL_BY_TYPE(window_, 2, kQX_VALTYPE_TIMECODE_RECORD, record);
  EXPECT_EQ(TcText(tc->timecode), "01:02:03:04");
  u8 out[16];
  // The fill makes a written zero visible: byte 8 can only read 0 if the message stored it.
  std::memset(out, 0xEE, sizeof out);
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 2, kQX_VALTYPE_TIMECODE_RECORD, out);
  // The last four bytes hold the whole time as a frame count. At 25 frames a second 01:02:03:04 is
  // 3723 x 25 + 4 = 93079. The copy avoids reading a u32 through a byte pointer.
  u32 frames;
  std::memcpy(&frames, out + 12, 4);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(out[8], 0);
  EXPECT_EQ(frames, SMPTE_TIME2FRAMES(Tc(1, 2, 3, 4)));
}

TEST_F(Values, TheWholeTextIsCopiedOnlyIntoABufferOfKnownSize) {
  Field(kN_TN_TYPE_TEXT);
  QX_ELEMENT_SETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_CSTRING, const_cast<char *>("a longer text"));
  u32 length = 0;
  EXPECT_EQ(QX_ELEMENT_DISPATCH_MESSAGE(QX_ELEMENT_FIND_BY_INDEX(window_->elements, 1), kQX_ELEM_MSG_GET_PROPERTY,
                                        kN_TN_PROP_TEXT_LENGTH, &length, 0),
            1);
  EXPECT_EQ(length, 13u);
  char small[6];
  std::memset(small, 'x', sizeof small);
  // The buffer travels with its size. Six bytes take five characters and the terminating zero, and
  // length still reports all 13, so a caller can tell that the text was cut.
  N_TN_CSTRING_OUT out{small, sizeof small, 0};
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_CSTRING, &out);
  EXPECT_STREQ(small, "a lon");
  EXPECT_EQ(out.length, 13u);
}

// ---- stepping ------------------------------------------------------------------------------------

TEST_F(Values, NumbersStepToTheirBoundsAndStop) {
  struct Case {
    s16 type;
    double start, step, max;
    double after;
    // The result is 1 only while there is room left: 9 to 10 does change the value but returns 0
    // because it lands on the maximum. A step that would overshoot is held there, as 250 + 10
    // becomes 255.
    u8 result;
  } cases[] = {
      {kN_TN_TYPE_INT, 9, 1, 10, 10, 0},
      {kN_TN_TYPE_INT, 10, 1, 10, 10, 0},
      {kN_TN_TYPE_INT, 5, 2, 10, 7, 1},
      {kN_TN_TYPE_FLOAT, 9.5, 1, 10, 10, 0},
      {kN_TN_TYPE_HEX, 250, 10, 255, 255, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " from " << c.start);
    N_TEXTFIELD *f = Field(c.type, 0, c.max);
    f->step = c.step;
    if (c.type == kN_TN_TYPE_HEX) N_TN_SETVALHEX(f, u32(c.start));
    else N_TN_SETVAL(f, c.start);
    heard_.clear();
    EXPECT_EQ(N_TN_INCREMENT(f), c.result);
    // A hex field keeps its number in hexValue, the other number types in value.
    EXPECT_EQ(c.type == kN_TN_TYPE_HEX ? double(f->hexValue) : f->value, c.after);
    EXPECT_EQ(UserChanges(), 1u);  // reported also when nothing changed
    QX_ELEMENT_KILL(window_, f->element);
  }
}

TEST_F(Values, TimecodesStepByTheDigitUnderTheCursorInEveryFormat) {
  struct Case {
    s16 format;
    // Digits are counted from 0 at the tens of the hours to 7 at the units of the frames, without
    // the colons. A step that would leave the day is dropped whole: 15 hours plus 10 stays 15 and
    // is not held at 23. Others carry: at 50 frames, 45 plus 10 is 55, which is one second and 5
    // frames.
    u16 digit;
    SMPTE_TIME from;
    bool up;
    const char *to;
  } cases[] = {
      {kSMPTE_25, 7, Tc(23, 59, 59, 24), true, "23:59:59:24"},  // past the day's last frame: nothing
      {kSMPTE_25, 0, Tc(10, 0, 0, 0), true, "20:00:00:00"},
      {kSMPTE_25, 0, Tc(15, 0, 0, 0), true, "15:00:00:00"},
      {kSMPTE_25, 0, Tc(5, 0, 0, 0), false, "05:00:00:00"},
      {kSMPTE_25, 5, Tc(0, 0, 0, 0), true, "00:00:01:00"},
      {kSMPTE_30, 5, Tc(0, 0, 0, 0), true, "00:00:01:00"},
      {kSMPTE_24, 3, Tc(0, 0, 0, 0), true, "00:01:00:00"},
      {kSMPTE_30DF, 3, Tc(0, 0, 0, 0), true, "00:01:00:02"},
      {kSMPTE_50, 6, Tc(0, 0, 0, 45), true, "00:00:01:05"},
      {kSMPTE_100, 4, Tc(0, 0, 5, 0), false, "00:00:05:00"},
      {kSMPTE_2997, 1, Tc(1, 0, 0, 0), false, "00:00:00:00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " digit " << c.digit << " to " << c.to);
    SMPTE_SET_FORMAT(c.format);
    N_TEXTFIELD *f = Field(kN_TN_TYPE_SMPTE);
    N_TN_SETVALSMPTE(f, c.from);
    _N_TN_SET_DIGIT(f, c.digit);
    heard_.clear();
    // Unlike the number types, a timecode field returns 1 even where the step was dropped.
    EXPECT_EQ(c.up ? N_TN_INCREMENT(f) : N_TN_DECREMENT(f), 1);
    EXPECT_EQ(Text(f), c.to);
    EXPECT_EQ(UserChanges(), 1u);  // once, not twice
    QX_ELEMENT_KILL(window_, f->element);
  }
}

// One second must be as many frames as the format has. A fixed step of 25 frames would leave
// 10:00:59 unchanged at 50 frames a second.
TEST_F(Values, TimeFieldsStepByOneSecondOfTheCurrentFormat) {
  for (s16 format : {kSMPTE_24, kSMPTE_25, kSMPTE_30, kSMPTE_50, kSMPTE_60, kSMPTE_100}) {
    SCOPED_TRACE(format);
    SMPTE_SET_FORMAT(format);
    N_TEXTFIELD *f = Field(kN_TN_TYPE_HMS);
    N_TN_SETVALSMPTE(f, Tc(10, 0, 59, 0));
    N_TN_INCREMENT(f);
    EXPECT_EQ(Text(f), "10:01:00");
    N_TN_DECREMENT(f);
    N_TN_DECREMENT(f);
    EXPECT_EQ(Text(f), "10:00:58");
    QX_ELEMENT_KILL(window_, f->element);
  }
}

// Month and year steps keep the day of the month where it exists and otherwise take the month's
// last day: 31 January goes to 28 February in 2007 and 29 February in 2008, and 29 February 2008
// plus a year gives 28 February 2009.
TEST_F(Values, DatesStepByDayWeekMonthAndYear) {
  struct Case {
    s32 step;
    s32 from;
    bool up;
    s32 to;
  } cases[] = {
      {kN_TN_DATE_STEP_DAY, DayNumber(2023, 12, 31), true, DayNumber(2024, 1, 1)},
      {kN_TN_DATE_STEP_WEEK, DayNumber(2023, 11, 14), false, DayNumber(2023, 11, 7)},
      {kN_TN_DATE_STEP_MONTH, DayNumber(2007, 1, 31), true, DayNumber(2007, 2, 28)},
      {kN_TN_DATE_STEP_MONTH, DayNumber(2008, 1, 31), true, DayNumber(2008, 2, 29)},
      {kN_TN_DATE_STEP_MONTH, DayNumber(2008, 3, 31), false, DayNumber(2008, 2, 29)},
      {kN_TN_DATE_STEP_MONTH, DayNumber(2008, 12, 15), true, DayNumber(2009, 1, 15)},
      {kN_TN_DATE_STEP_YEAR, DayNumber(2007, 3, 15), true, DayNumber(2008, 3, 15)},
      {kN_TN_DATE_STEP_YEAR, DayNumber(2008, 2, 29), true, DayNumber(2009, 2, 28)},
      {kN_TN_DATE_STEP_YEAR, DayNumber(2009, 1, 10), false, DayNumber(2008, 1, 10)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " from " << c.from);
    N_TEXTFIELD *f = Field(kN_TN_TYPE_DATE);
    f->step = c.step;
    N_TN_SETVALGDN(f, c.from);
    EXPECT_EQ(c.up ? N_TN_INCREMENT(f) : N_TN_DECREMENT(f), 1);
    EXPECT_EQ(f->day, c.to);
    // The step is a lasting choice of the field, so handling months of different lengths must not
    // alter it.
    EXPECT_EQ(f->step, c.step);
    QX_ELEMENT_KILL(window_, f->element);
  }
}

TEST_F(Values, TheWheelStepsFocusableFieldsOnly) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_INT, 0, 100);
  s16 up = 1, down = -1;
  EXPECT_EQ(QX_ELEMENT_DISPATCH_MESSAGE(f->element, kQX_ELEM_MSG_WHEEL, 0, &up, 0), 1);
  EXPECT_EQ(f->value, 1);
  QX_ELEMENT_DISPATCH_MESSAGE(f->element, kQX_ELEM_MSG_WHEEL, 0, &down, 0);
  EXPECT_EQ(f->value, 0);
  // Out of the focus order the field declines the wheel: the message returns 0 and the value
  // stays.
  QX_WIND_REMOVE_FOCUS(window_, 1);
  EXPECT_EQ(QX_ELEMENT_DISPATCH_MESSAGE(f->element, kQX_ELEM_MSG_WHEEL, 0, &up, 0), 0);
  EXPECT_EQ(f->value, 0);
}

TEST_F(Values, ChangingTheTypeStartsTheValueAfresh) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_INT, 0, 100);
  N_TN_SETVAL(f, 42);
  EXPECT_EQ(N_TN_CHANGE_TYPE(f, kN_TN_TYPE_SMPTE, nullptr, 0, 0), 1);
  // The old 42 is not carried over as frames, which at 25 a second would show 00:00:01:17.
  EXPECT_EQ(Text(f), "00:00:00:00");
  // The key filter changes with the type, so that typing follows the timecode rules from now on.
  EXPECT_EQ(f->keyFilter, N_TN_SMPTE_FILTER);
  EXPECT_EQ(N_TN_CHANGE_TYPE(nullptr, kN_TN_TYPE_TEXT, nullptr, 0, 0), 0);
}

}  // namespace
