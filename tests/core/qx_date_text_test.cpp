// Date and time texts under pinned settings: the date styles, typed short dates, the pattern
// hint, time-stamp texts with the GMT offset, letter patterns, durations, mail dates and
// weekly schedules.
#include <gtest/gtest.h>

#include <string>

#include "qx_date.h"
#include "qx_date_fixture.h"
#include "res.h"

namespace {

using namespace qx_date_test;

// Checks what the date code writes and reads as text, then the weekly schedules, under settings
// that each test pins. The resource path points to a file that does not exist, so the words come
// from the settings and not from string list 2051. The helpers below wrap the counted-string calls
// and return std::string for easy comparison. Tests start with the English settings and GMT. Many
// switch to PinGerman or another zone halfway, and everything after that point depends on the
// switch. The schedule tests inherit the same set-up.
class DateText : public TimeTest {
 protected:
  void SetUp() override {
    RES_SET_APP_FILE("/nonexistent/VEXA Relayon.rsrc");  // the settings' own words
    TimeTest::SetUp();
  }
  void TearDown() override {
    // The base tear-down runs _DTU_INIT once more while the missing path is still in place; the
    // path is reset last.
    TimeTest::TearDown();
    RES_SET_APP_FILE(nullptr);
  }
};

// The casts narrow to the 16-bit fields, and DT_DATE_TO_GDN then adds the day number, so callers
// get a complete date.
DT_DATE Date(int y, int m, int d) {
  DT_DATE date{};
  date.year = u16(y);
  date.month = u16(m);
  date.day = u16(d);
  DT_DATE_TO_GDN(&date);
  return date;
}

std::string DateStr(const DT_DATE &d, s16 style) {
  Str255 s;
  DT_DATE_TO_STRING(&d, style, s);
  return Str(s);
}

std::string StampStr(const QXT_TIME *t, s16 style, bool date, bool tod, bool seconds) {
  Str255 s;
  // The filler tells a call that writes nothing from one that writes an empty string.
  SetCounted(s, "untouched");
  QXT_TO_STRING(t, style, date, tod, seconds, s);
  return Str(s);
}

std::string Pattern(const QXT_TIME &t, const std::string &pattern) {
  Str255 p, s;
  SetCounted(p, pattern);
  QXT_TO_FORMAT_STRING(&t, p, s);
  return Str(s);
}

std::string Names(s32 i, bool month, bool shortName) {
  Str255 s;
  // The filler proves that a number out of range clears the string and does not just leave it
  // alone.
  SetCounted(s, "x");
  if (month)
    DT_GETMONTHNAME(i, s, shortName);
  else
    DT_GETDAYNAME(i, s, shortName);
  return Str(s);
}

TEST_F(DateText, NamesSeparatorAndOrder) {
  EXPECT_EQ(Names(1, true, false), "January");
  EXPECT_EQ(Names(11, true, true), "Nov");
  EXPECT_EQ(Names(13, true, false), "");
  EXPECT_EQ(Names(0, true, true), "");
  // Weekdays count from 1 for Sunday to 7 for Saturday, unlike tm_wday, which starts at 0.
  EXPECT_EQ(Names(1, false, false), "Sunday");
  EXPECT_EQ(Names(7, false, true), "Sat");
  EXPECT_EQ(Names(8, false, true), "");
  EXPECT_EQ(DT_GETDATESEP(), '/');
  EXPECT_EQ(DT_GET_SHORTDATE_FORMAT(), 0);
  EXPECT_EQ(gDATE.fourDigitYears, 1);
  Str255 hint;
  DT_GET_DATE_FORMAT_STR(hint);
  EXPECT_EQ(Str(hint), "month/day/year");

  PinGerman();
  // \xE4 is a single byte, the Latin-1 a umlaut. A hex escape swallows any hex digits after it, so
  // a word going on with a to f would need its literal split.
  EXPECT_EQ(Names(3, true, false), "M\xE4rz");
  // Short names have two bytes under these settings and three in English, so their length must not
  // be assumed.
  EXPECT_EQ(Names(3, true, true), "M\xE4");
  EXPECT_EQ(Names(2, false, true), "Mo");
  EXPECT_EQ(DT_GETDATESEP(), '.');
  DT_GET_DATE_FORMAT_STR(hint);
  EXPECT_EQ(Str(hint), "Tag.Monat.Jahr");
}

TEST_F(DateText, DateStyles) {
  DT_DATE d = Date(1994, 11, 15);
  EXPECT_EQ(DateStr(d, kDT_STYLE_SHORT), "11/15/1994");
  EXPECT_EQ(DateStr(d, kDT_STYLE_ABBREV), "Tue, Nov 15, 1994");
  EXPECT_EQ(DateStr(d, kDT_STYLE_LONG), "Tuesday, November 15, 1994");
  // The mail style needs a time of day, so the date-only call falls back to the short style, as it
  // does for the unknown style 9 below.
  EXPECT_EQ(DateStr(d, kDT_STYLE_RFC822), "11/15/1994");
  // The trailing space is what separates the date from the time when QXT_TO_STRING appends one in
  // this style.
  EXPECT_EQ(DateStr(d, kDT_STYLE_WORDS), "Tuesday, 15 Nov 1994 ");
  EXPECT_EQ(DateStr(d, 9), "11/15/1994");
  EXPECT_EQ(DateStr(Date(2004, 3, 5), kDT_STYLE_WORDS), "Friday, 5 Mar 2004 ");

  PinGerman();
  d = Date(2004, 3, 5);
  EXPECT_EQ(DateStr(d, kDT_STYLE_SHORT), "05.03.2004");
  EXPECT_EQ(DateStr(d, kDT_STYLE_LONG), "Freitag, 5. M\xE4rz 2004");
  // The words style follows the leading-zero setting, 05 here against 5 in English, while the long
  // style above writes 5 without a zero.
  EXPECT_EQ(DateStr(d, kDT_STYLE_WORDS), "Freitag, 05 M\xE4 2004 ");
  Str255 s;
  DT_DATE_TO_STRING(nullptr, 0, s);
  EXPECT_EQ(Str(s), "");
}

TEST_F(DateText, TypedShortDates) {
  PinGerman();
  struct {
    const char *text;
    bool ok;
    int y, m, d;
  } const cases[] = {
      {"29.02.2004", true, 2004, 2, 29}, {"29.02.1900", false, 0, 0, 0}, {"31.04.2005", false, 0, 0, 0},
      {"12.05", false, 0, 0, 0},         {"12.05.", true, 0, 5, 12},    {"1.1.2004", true, 2004, 1, 1},
      {".05.2004", false, 0, 0, 0},      {"31.12.99", true, 99, 12, 31}, {"0.1.2004", false, 0, 0, 0},
      {"1.13.2004", false, 0, 0, 0},     {"", false, 0, 0, 0},          {"1/1/2004", false, 0, 0, 0},
      {"31.1.2004", true, 2004, 1, 31},  {"32.1.2004", false, 0, 0, 0},
  };
  // The reader wants the separator of the settings, so slashes fail here. Both separators must be
  // present but the year digits may be missing: "12.05" fails and "12.05." gives year 0. A
  // two-digit year is taken as it stands, 99 and not 1999. Days are checked against the real month
  // length, which rules out 29.02.1900 and 31.04.2005.
  for (const auto &c : cases) {
    Str255 text;
    SetCounted(text, c.text);
    DT_DATE d{};
    ASSERT_EQ(DT_STRING_TO_DATE(text, &d), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(d.year, c.y) << c.text;
    EXPECT_EQ(d.month, c.m) << c.text;
    EXPECT_EQ(d.day, c.d) << c.text;
    EXPECT_EQ(d.gdn, Gdn(c.y, c.m, c.d)) << c.text;
    EXPECT_EQ(d.valid, 1);
  }

  CLK_INTL ymd{};
  CLK_INTL_ENGLISH(&ymd);
  ymd.dateSep = '-';
  ymd.dateOrder = kCLK_ORDER_YMD;
  CLK_TEST_SET_INTL(&ymd);
  _DTU_INIT();
  DT_DATE d{};
  // The fields are read in the order the settings give: year first here, so 2004 is not mistaken
  // for a day.
  EXPECT_TRUE(DT_STRING_TO_DATE(QXP("2004-02-29"), &d));
  EXPECT_EQ(d.gdn, Gdn(2004, 2, 29));
  EXPECT_FALSE(DT_STRING_TO_DATE(QXP("2005-02-29"), &d));
  EXPECT_FALSE(DT_STRING_TO_DATE(nullptr, &d));
}

TEST_F(DateText, StampTexts) {
  QXT_TIME t = At(150511, 8, 12, 31, 7);
  // Frames appear only together with seconds; without seconds the text ends at the minutes.
  EXPECT_EQ(StampStr(&t, 0, true, true, true), "11/15/1994 - 08:12:31:07");
  EXPECT_EQ(StampStr(&t, 0, true, true, false), "11/15/1994 - 08:12");
  EXPECT_EQ(StampStr(&t, 0, true, false, false), "11/15/1994");
  EXPECT_EQ(StampStr(&t, 0, false, true, true), "08:12:31:07");
  EXPECT_EQ(StampStr(&t, 1, true, true, false), "Tue, Nov 15, 1994 - 08:12");
  EXPECT_EQ(StampStr(&t, 2, true, true, true), "Tuesday, November 15, 1994 - 08:12:31:07");
  // The words style joins date and time with a space instead of a dash and leaves the frames out.
  EXPECT_EQ(StampStr(&t, 4, true, true, true), "Tuesday, 15 Nov 1994 08:12:31");
  EXPECT_EQ(StampStr(&t, 4, true, true, false), "Tuesday, 15 Nov 1994 08:12");
  QXT_TIME unset{SMPTE_UNSET(), 150511};
  // An unset time prints as dashes, but the date is still written.
  EXPECT_EQ(StampStr(&unset, 0, true, true, false), "11/15/1994 - --:--");

  CLK_TEST_SET_ZONE(3600);
  // The long style adds the zone's offset when it is not zero. The offset is only a label: the
  // time itself stays 08:12. Under GMT, as above, nothing is added.
  EXPECT_EQ(StampStr(&t, 2, true, true, false), "Tuesday, November 15, 1994 - 08:12 +0100");
  CLK_TEST_SET_ZONE(-5 * 3600 - 1800);
  EXPECT_EQ(StampStr(&t, 2, false, true, true), "08:12:31:07 -0530");

  PinGerman();
  // The time suffix comes last, after the offset where there is one. The zone is still -0530 here,
  // yet the words style does not show it.
  EXPECT_EQ(StampStr(&t, 4, true, true, true), "Dienstag, 15 No 1994 08:12:31 Uhr");
  EXPECT_EQ(StampStr(&t, 2, true, true, false), "Dienstag, 15. November 1994 - 08:12 -0530 Uhr");
}

TEST_F(DateText, StampTextOfNowAndNothing) {
  EXPECT_EQ(StampStr(nullptr, 0, true, true, false), "11/15/1994 - 08:12");
  // A null stamp stands for the current time only when the date is wanted; with the time alone the
  // target is left as it was.
  EXPECT_EQ(StampStr(nullptr, 0, false, true, false), "untouched");
  QXT_TIME t = At(150511, 8, 12, 31, 7);
  // There is nothing to compare: the test is that a null target does no harm.
  QXT_TO_STRING(&t, 0, true, true, true, nullptr);
}

TEST_F(DateText, MailHeaderStyleCarriesTheOffset) {
  QXT_TIME t = At(150511, 8, 12, 31, 7);
  struct {
    s32 offset;
    const char *text;
  } const cases[] = {
      {0, "Tue, 15 Nov 1994 08:12:31 +0000"},       {-3600, "Tue, 15 Nov 1994 08:12:31 -0100"},
      {3600, "Tue, 15 Nov 1994 08:12:31 +0100"},    {36000, "Tue, 15 Nov 1994 08:12:31 +1000"},
      {19800, "Tue, 15 Nov 1994 08:12:31 +0530"},   {-34200, "Tue, 15 Nov 1994 08:12:31 -0930"},
  };
  for (const auto &c : cases) {
    CLK_TEST_SET_ZONE(c.offset);
    // All three switches are off and the full header still appears, so this style ignores them.
    // The offset is written as hours and minutes: -34200 seconds are 9.5 hours west, giving -0930.
    EXPECT_EQ(StampStr(&t, kDT_STYLE_RFC822, false, false, false), c.text) << c.offset;
  }
  // The header words stay English whatever the settings say.
  PinGerman();
  CLK_TEST_SET_ZONE(0);
  QXT_TIME march = At(Gdn(2004, 3, 5), 23, 0, 5, 0);
  EXPECT_EQ(StampStr(&march, kDT_STYLE_RFC822, true, true, true), "Fri, 05 Mar 2004 23:00:05 +0000");
  // What it writes, the mail-date reader takes back.
  QXT_TIME back{};
  Str255 s;
  CLK_TEST_SET_ZONE(-3600);
  QXT_TO_STRING(&t, kDT_STYLE_RFC822, true, true, true, s);
  std::string text = Str(s);
  ASSERT_TRUE(QXT_STRING_TO_QXT_RFC822(text.c_str(), &back));
  // 08:12:31 at -0100 is 09:12:31 GMT. The reader returns GMT, not local time, and the 7 frames
  // are lost because the header has no place for them.
  EXPECT_EQ(StampText(back), "150511 09:12:31:00");
}

TEST_F(DateText, LetterPatterns) {
  QXT_TIME t = At(150511, 13, 5, 9, 3);  // Tuesday 15 November 1994, ISO week 46
  // Case matters: m is the month and M the minute, H counts to 23 and h to 12. One letter writes
  // no leading zero, two pad to two digits, and three or more widen to four for w and F. For d and
  // m, three letters give the short name and four the full one.
  struct {
    const char *pattern;
    const char *text;
  } const cases[] = {
      {"hh:MM aa", "01:05 pm"},
      {"yyyy-mm-dd HH:MM:SS", "1994-11-15 13:05:09"},
      {"HH:MM:SS:FF", "13:05:09:03"},
      {"dddd", "Tuesday"},
      {"ddd d dd", "Tue 15 15"},
      {"mmmm mmm m mm", "November Nov 11 11"},
      {"y yy yyy yyyy", "94 94 1994 1994"},
      {"w ww www wwww", "46 46 0046 0046"},
      {"H h F FF FFF", "13 1 3 03 0003"},
      {"A AA a aa", "P PM p pm"},
      {"yymmddHH\\.MM", "94111513.05"},
      {"dd\".\"mm\".\"yyyy", "15.11.1994"},
      {"\"at\" HH \"o'clock\"", "at 13 o'clock"},
      {"(HH)\t-/:", "(13)\t-/:"},
      {"dd.mm,yyyy;", "15111994"},
      {"ddddd mmmmm", " "},
      {"xQz", ""},
      {"HH\\", "13"},
      {"\"open", "open"},
      {"", ""},
  };
  // The last rows cover the edges. Runs longer than four letters write nothing, so "ddddd mmmmm"
  // leaves just its space. Unknown letters are dropped, as are unquoted dots, commas and
  // semicolons. A backslash passes the next character through and writes nothing at the end of the
  // pattern. An unclosed quote runs to the end.
  for (const auto &c : cases) EXPECT_EQ(Pattern(t, c.pattern), c.text) << c.pattern;

  EXPECT_EQ(Pattern(At(150511, 7, 0, 0, 0), "H"), "7");
  // On the 12-hour clock both hour 0 and hour 12 are written as 12; only the a or p tells them
  // apart.
  EXPECT_EQ(Pattern(At(150511, 0, 0, 0, 0), "h A"), "12 A");
  EXPECT_EQ(Pattern(At(150511, 12, 0, 0, 0), "h aa"), "12 pm");
  // A year ending in 05 shows the difference between y and yy, which 1994 cannot.
  EXPECT_EQ(Pattern(At(Gdn(2005, 3, 5), 0, 0, 0, 0), "y yy d dd m mm"), "5 05 5 05 3 03");
  QXT_TIME unset{SMPTE_UNSET(), 150511};
  // Each number field becomes dashes at its own width, so SSS gives four. The date part still
  // comes from the day number, and aa still writes pm.
  EXPECT_EQ(Pattern(unset, "H:MM:SSS:FFFF hh aa dd"), "-:--:----:---- -- pm 15");

  PinGerman();
  EXPECT_EQ(Pattern(t, "dddd, d. mmmm yyyy"), "Dienstag 15 November 1994");  // , and . need quotes
  EXPECT_EQ(Pattern(t, "ddd"), "Di");

  // Long patterns stop at the 255 bytes a counted string holds.
  std::string longPattern;
  for (int i = 0; i < 51; ++i) longPattern += "mmmm/";  // 255 bytes giving "November/" each
  std::string out = Pattern(t, longPattern);
  // 51 names of 9 bytes would need 459 bytes. The text is cut at 255, in the middle of the 29th
  // name.
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out.substr(0, 18), "November/November/");

  // No time means the program clock.
  Str255 p, s;
  SetCounted(p, "yyyy-mm-dd HH:MM:SS");
  QXT_TO_FORMAT_STRING(nullptr, p, s);
  EXPECT_EQ(Str(s), "1994-11-15 08:12:31");
}

TEST_F(DateText, DurationTexts) {
  auto text = [](const QXD_DURATION &d) {
    Str255 s;
    QXD_TO_STRING(&d, s);
    return Str(s);
  };
  QXD_DURATION d{};
  // A zero duration prints its time of day, so the text is not empty.
  EXPECT_EQ(text(d), "00:00:00:00");
  d.days = 2;
  // Whole days leave the time out; when both parts are present a comma joins them, as below.
  EXPECT_EQ(text(d), "2 days");
  d.days = 1;
  d.hours = 1;
  d.frames = 12;
  EXPECT_EQ(text(d), "1 day, 01:00:00:12");
  d.days = 0;
  EXPECT_EQ(text(d), "01:00:00:12");
  PinGerman();
  d = {};
  d.days = 3;
  d.seconds = 5;
  EXPECT_EQ(text(d), "3 Tage, 00:00:05:00");
}

TEST_F(DateText, GmtOffsetAndLocation) {
  QXD_DURATION d;
  bool east = false;
  CLK_TEST_SET_ZONE(3600);
  ASSERT_TRUE(QXT_GET_GMT_OFFSET(&d, &east));
  EXPECT_TRUE(east);
  EXPECT_EQ(TcText(QXD_TIME_OF_DAY(&d)), "01:00:00:00");
  EXPECT_EQ(d.days, 0);
  // The total counts frames, not seconds: 3600 * 25 = 90000.
  EXPECT_EQ(d.total, 90000u);
  CLK_TEST_SET_ZONE(-5400);
  ASSERT_TRUE(QXT_GET_GMT_OFFSET(&d, &east));
  // The duration holds the size of the offset without a sign, so the direction must be taken from
  // this flag.
  EXPECT_FALSE(east);
  EXPECT_EQ(TcText(QXD_TIME_OF_DAY(&d)), "01:30:00:00");
  EXPECT_EQ(d.total, 135000u);
  CLK_TEST_SET_ZONE(0);
  ASSERT_TRUE(QXT_GET_GMT_OFFSET(&d, &east));
  // A zero offset counts as east.
  EXPECT_TRUE(east);
  EXPECT_EQ(d.total, 0u);
  EXPECT_FALSE(QXT_GET_GMT_OFFSET(nullptr, &east));
  EXPECT_FALSE(QXT_GET_GMT_OFFSET(&d, nullptr));

  CLK_TEST_SET_ZONE(7200, 60);
  // The values start at 1 so that the zeros checked below prove they were written.
  s32 lat = 1, lon = 1, off = 0;
  s16 dst = 0;
  EXPECT_TRUE(QXT_GET_WORLDWIDE_LOCATION(&lat, &lon, &dst, &off));
  EXPECT_EQ(lat, 0);
  EXPECT_EQ(lon, 0);
  EXPECT_EQ(dst, 60);
  EXPECT_EQ(off, 7200);
  EXPECT_TRUE(QXT_GET_WORLDWIDE_LOCATION(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(DateText, CalendarPartsOfAStamp) {
  QXT_TIME t = At(Gdn(2004, 2, 29), 10, 20, 30, 5);
  QXT_INFO info{};
  // The result tells whether the year is a leap year, not whether the call worked: the null stamp
  // below gives false and still fills the record.
  EXPECT_TRUE(QXT_TO_QXT_INFO(&t, &info));
  EXPECT_EQ(info.year, 2004);
  EXPECT_EQ(info.month, 2);
  EXPECT_EQ(info.day, 29);
  EXPECT_EQ(info.weekday, 1);
  // Sunday 29 February is the last day of ISO week 9, since ISO weeks run from Monday.
  EXPECT_EQ(info.week, 9);
  EXPECT_EQ(info.hours, 10);
  EXPECT_EQ(info.minutes, 20);
  EXPECT_EQ(info.seconds, 30);
  EXPECT_EQ(info.frames, 5);
  EXPECT_EQ(info.flags, kQXT_INFO_LEAP_YEAR);
  EXPECT_FALSE(QXT_TO_QXT_INFO(nullptr, &info));  // now: 1994
  EXPECT_EQ(info.year, 1994);
  EXPECT_EQ(info.week, 46);
  EXPECT_EQ(info.flags, 0);
}

TEST_F(DateText, MailDates) {
  const s32 nov15 = 150511, nov6 = Gdn(1994, 11, 6);
  // The expected times are GMT, so an eastern offset is subtracted: 08:12 at +0530 gives 02:42.
  // The shift can cross midnight and change the day, month or year. An unknown zone such as CEST
  // counts as GMT, as does a missing one. Second 60 becomes 59.
  struct {
    const char *text;
    s32 day;
    const char *tc;
  } const cases[] = {
      {"Tue, 15 Nov 1994 08:12:31 GMT", nov15, "08:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 PST", nov15, "16:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 pst", nov15, "16:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 EDT", nov15, "12:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 EST", nov15, "13:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 CDT", nov15, "13:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 CST", nov15, "14:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 MDT", nov15, "14:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 MST", nov15, "15:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 PDT", nov15, "15:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 CEST", nov15, "08:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31", nov15, "08:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 +0000", nov15, "08:12:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 GMT+0530", nov15, "02:42:31:00"},
      {"Tue, 15 Nov 1994 08:12:31 +05:30", nov15, "02:42:31:00"},
      {"Tue, 15 Nov 1994 08:12 GMT", nov15, "08:12:00:00"},
      {"Tue, 15 Nov 1994 08:12 -0100", nov15, "09:12:00:00"},
      {"Sun, 06 Nov 1994 23:30:00 -0100", nov6 + 1, "00:30:00:00"},
      {"Sun, 06 Nov 1994 00:30:00 +0100", nov6 - 1, "23:30:00:00"},
      {"Fri, 31 Dec 1999 23:59:59 -0100", Gdn(2000, 1, 1), "00:59:59:00"},
      {"Sun, 6 NOVEMBER 1994 8:49:37 GMT", nov6, "08:49:37:00"},
      {"Tue, 30 Jun 1992 23:59:60 GMT", Gdn(1992, 6, 30), "23:59:59:00"},
      {"1994-11-15 08:12:31", nov15, "08:12:31:00"},
      {"1994/11/15 08:12:31 +02:00", nov15, "06:12:31:00"},
      {"1994-11-15T08:12:31Z", nov15, "08:12:31:00"},
      {"1994-11-15 08:12 -0500", nov15, "13:12:00:00"},
      {"1994-11-15", nov15, "00:00:00:00"},
  };
  for (const auto &c : cases) {
    // The stamp starts with odd values, so the zero frames expected below must have been written
    // by the reader.
    QXT_TIME t = At(7, 1, 1, 1, 1);
    ASSERT_TRUE(QXT_STRING_TO_QXT_RFC822(c.text, &t)) << c.text;
    EXPECT_EQ(StampText(t), std::to_string(c.day) + " " + c.tc) << c.text;
  }

  const char *months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) {
    // Every text says Mon, though most of these days are not Mondays: the weekday word is not
    // checked against the date.
    std::string text = std::string("Mon, 01 ") + months[m - 1] + " 2001 00:00:00 GMT";
    QXT_TIME t{};
    ASSERT_TRUE(QXT_STRING_TO_QXT_RFC822(text.c_str(), &t)) << text;
    EXPECT_EQ(t.day, Gdn(2001, m, 1)) << text;
  }

  // Month names need at least three letters, so "No" fails although "NOVEMBER" is read above. Year
  // 0 is refused, and so is a year too long for any integer type, which must not wrap to a valid
  // one.
  const char *bad[] = {
      "",
      "garbage",
      "Tue, 15 Foo 1994 08:12:31 GMT",
      "Tue, 15 No 1994 08:12:31 GMT",
      "Tue, 31 Feb 1994 08:12:31 GMT",
      "Tue, 29 Feb 1900 08:12:31 GMT",
      "Tue, 15 Nov 1994 25:00:00 GMT",
      "Tue, 15 Nov 1994 08:61:00 GMT",
      "Tue, 0 Nov 1994 08:12:31 GMT",
      "1994-13-01 00:00:00",
      "0-01-01",
      "99999999999999999999-01-01",
      "Tue,",
      "- - -",
  };
  for (const char *text : bad) {
    QXT_TIME t = At(7, 1, 1, 1, 1);
    EXPECT_FALSE(QXT_STRING_TO_QXT_RFC822(text, &t)) << text;
    // A failed read must leave the caller's stamp exactly as it was.
    EXPECT_EQ(StampText(t), "7 01:01:01:01") << text;
  }
  QXT_TIME t{};
  EXPECT_FALSE(QXT_STRING_TO_QXT_RFC822(nullptr, &t));
  EXPECT_FALSE(QXT_STRING_TO_QXT_RFC822("Tue, 15 Nov 1994 08:12:31 GMT", nullptr));
}

// ---- schedules ----------------------------------------------------------------------------

class Schedule : public DateText {};

TEST_F(Schedule, InitOpensEveryDayAllDay) {
  QXS_SCHEDULE s;
  // The fill pattern exposes any field that QXS_INIT leaves unwritten.
  std::memset(&s, 0x5A, sizeof s);
  QXS_INIT(&s);
  EXPECT_EQ(s.start.day, kQXS_OPEN_START);
  EXPECT_EQ(s.end.day, kQXS_OPEN_END);
  EXPECT_EQ(s.reserved, 0u);
  for (int wd = 0; wd < 7; ++wd) {
    EXPECT_EQ(TcText(s.slots[wd][0].start), "00:00:00:00");
    EXPECT_EQ(TcText(s.slots[wd][0].end), "23:59:59:24");
    for (int i = 1; i < 24; ++i) ASSERT_TRUE(SMPTE_IS_UNSET(s.slots[wd][i].start) && SMPTE_IS_UNSET(s.slots[wd][i].end));
  }
  SMPTE_SET_FORMAT(kSMPTE_2997);
  QXS_INIT(&s);
  // The end of the day comes from the frame format in force when QXS_INIT runs, frame 27 here
  // against 24 above, so the format has to be set first.
  EXPECT_EQ(TcText(s.slots[3][0].end), "23:59:59:27");
}

TEST_F(Schedule, FitsAndSlots) {
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  // 13 November 1994 is a Sunday, which matches slots[0].
  const s32 sunday = Gdn(1994, 11, 13), monday = sunday + 1, saturday = sunday + 6;
  for (s32 day = sunday; day <= saturday; ++day) {
    QXT_TIME t = At(day, 13, 0, 0, 0);
    EXPECT_EQ(QXS_QXT_FITS(&t, &s), 0) << day;
    // Slots are numbered through the week from 1, as weekday * 24 + slot + 1, which leaves 0 free
    // for "no slot".
    EXPECT_EQ(QXS_QXT_IN_SLOT(&t, &s), (day - sunday) * 24 + 1) << day;
  }
  QXT_TIME mon = At(monday, 10, 30, 0, 0);
  EXPECT_EQ(QXS_QXT_IN_SLOT(&mon, &s), 25);

  s.slots[1][0] = {SMPTE_UNSET(), SMPTE_UNSET()};  // Monday's slot 0 emptied
  // 2 means inside the period but in no slot; -1 and 1, used further down, mean before the start
  // and after the end.
  EXPECT_EQ(QXS_QXT_FITS(&mon, &s), 2);
  EXPECT_EQ(QXS_QXT_IN_SLOT(&mon, &s), 0);
  s.slots[1][3] = {TC(10, 0, 0, 0), TC(11, 0, 0, 0)};
  // Monday's slot 3 is 1 * 24 + 3 + 1 = 28.
  EXPECT_EQ(QXS_QXT_IN_SLOT(&mon, &s), 28);
  QXT_TIME edge = At(monday, 11, 0, 0, 0);
  // A slot includes its end time; one frame later is outside.
  EXPECT_EQ(QXS_QXT_IN_SLOT(&edge, &s), 28);
  edge.time.frames = 1;
  EXPECT_EQ(QXS_QXT_IN_SLOT(&edge, &s), 0);
  s.slots[1][5] = {TC(10, 15, 0, 0), SMPTE_UNSET()};  // half-set slots count as empty
  EXPECT_EQ(QXS_QXT_IN_SLOT(&mon, &s), 28);

  s.start = At(monday, 12, 0, 0, 0);
  s.end = At(monday + 7, 12, 0, 0, 0);
  // The period is checked first: 10:30 lies in slot 3, but the schedule only starts at 12:00 that
  // day.
  EXPECT_EQ(QXS_QXT_FITS(&mon, &s), -1);
  EXPECT_EQ(QXS_QXT_IN_SLOT(&mon, &s), 0);
  QXT_TIME later = At(monday + 7, 12, 0, 0, 1);
  EXPECT_EQ(QXS_QXT_FITS(&later, &s), 1);
  QXT_TIME within = At(monday + 7, 11, 0, 0, 0);
  // Seven days on is a Monday again, so the same slot applies until the period ends at noon.
  EXPECT_EQ(QXS_QXT_FITS(&within, &s), 0);
  EXPECT_EQ(QXS_QXT_IN_SLOT(&within, &s), 28);
}

TEST_F(Schedule, Compare) {
  QXS_SCHEDULE a, b;
  QXS_INIT(&a);
  QXS_INIT(&b);
  EXPECT_EQ(QXS_COMPARE(&a, &b), 0);
  a.start = At(100, 0, 0, 0, 0);
  b.start = At(200, 0, 0, 0, 0);
  b.end = At(300, 0, 0, 0, 0);
  // The starts decide before the ends are looked at: a ends later than b and is still the smaller.
  EXPECT_EQ(QXS_COMPARE(&a, &b), -1);
  a.start = At(400, 0, 0, 0, 0);
  EXPECT_EQ(QXS_COMPARE(&a, &b), 1);
  // Copying b makes the periods equal, so only the slots can decide.
  a = b;
  a.slots[2][1] = {TC(1, 0, 0, 0), TC(2, 0, 0, 0)};  // 01 below the empty slot's FF
  EXPECT_EQ(QXS_COMPARE(&a, &b), -1);
  EXPECT_EQ(QXS_COMPARE(&b, &a), 1);
}

TEST_F(Schedule, Text) {
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  Str255 out;
  QXS_TO_STRING(&s, out);
  // An open period prints no dates, and each weekday with a filled slot is listed after a space.
  EXPECT_EQ(Str(out), " [Sun] [Mon] [Tue] [Wed] [Thu] [Fri] [Sat]");
  s.slots[1][0] = {SMPTE_UNSET(), SMPTE_UNSET()};
  s.start = At(Gdn(1994, 11, 1), 8, 0, 0, 0);
  s.end = At(150511, 18, 30, 0, 0);
  QXS_TO_STRING(&s, out);
  EXPECT_EQ(Str(out), "11/1/1994 - 08:00 -> 11/15/1994 - 18:30 [Sun] [Tue] [Wed] [Thu] [Fri] [Sat]");
  s.end.day = 0;
  QXS_TO_STRING(&s, out);
  // With end day 0 the text stops after the start, without the arrow or the weekday list.
  EXPECT_EQ(Str(out), "11/1/1994 - 08:00");
}

TEST_F(Schedule, StoredLayout) {
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  s.reserved = 0x01020304;
  u8 rec[kQXS_STORED_SIZE];
  QXS_PACK(&s, rec);
  // Most significant byte first: start time and day, where the open start is -1, then end time and
  // day, then the reserved word. From byte 20 on each slot takes 8 bytes, and an unset slot is all
  // FF.
  const u8 head[36] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4,
                       0, 0, 0, 0, 23, 59, 59, 24, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(rec, head, sizeof head), 0);
  // Monday's slot 0 starts 24 slots (192 bytes) after Sunday's.
  EXPECT_EQ(rec[20 + 192 + 4], 23);
  EXPECT_EQ(rec[kQXS_STORED_SIZE - 1], 0xFF);
  QXS_SCHEDULE back;
  QXS_UNPACK(rec, &back);
  EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
  u8 le[kQXS_STORED_SIZE];
  QXS_PACK(&s, le, false);
  // With false the low byte comes first: the 4 of 0x01020304 moves to byte 16, and the end day's
  // 7F to byte 15.
  EXPECT_EQ(le[16], 4);
  EXPECT_EQ(le[12], 0xFF);
  EXPECT_EQ(le[15], 0x7F);

  QXS_SWIXEL(&back);
  // -1 has the same four bytes in either order, so only the end day and the reserved word below
  // prove the swap.
  EXPECT_EQ(back.start.day, -1);
  EXPECT_EQ(u32(back.end.day), 0xFFFFFF7Fu);
  EXPECT_EQ(back.reserved, 0x04030201u);
}

}  // namespace
