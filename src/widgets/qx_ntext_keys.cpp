// Text fields: the value as text and back (formatting, parsing with the repair of typed
// timecodes and the system's date orders), the key pipeline, the key filters of the value types
// and the reaction to a text change.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pstr.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_nrowv.h"
#include "qx_ntext.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

constexpr s16 kSHIFT = 3;  // TEST_KEYMODIFIER
constexpr s32 kREJECT = 1;
constexpr s32 kACCEPT = 0;

bool is_time_type(u16 t) { return t == kN_TN_TYPE_SMPTE || t == kN_TN_TYPE_HMS; }
// Text, choice and password fields have no value apart from their text; parsing and formatting
// skip them.
bool has_value(u16 t) { return t > kN_TN_TYPE_COMBO && t != kN_TN_TYPE_PASSWORD; }
bool read_only(const N_TEXTFIELD *f) { return (f->state & kN_TN_STATE_READ_ONLY) != 0; }
bool digit(u16 k) { return k >= '0' && k <= '9'; }
// Backspace and the side arrows, which the text, number, hex and date filters always let through.
bool erases_or_moves(u16 k) { return k == kQX_KEY_BACKSPACE || k == kQX_KEY_LEFT || k == kQX_KEY_RIGHT; }

void append(StringPtr s, ConstStringPtr tail) { STR_ADD(s, tail); }
void append_char(StringPtr s, u8 c) {
  if (s[0] < 255) s[++s[0]] = c;
}

// ---- formatting ------------------------------------------------------------------------------

void number_text(const N_TEXTFIELD *f, StringPtr out) {
  // Converting a double outside the 64-bit range is undefined, so the value is held just inside
  // it; 2 to the 63rd is about 9.22e18.
  if (f->type == kN_TN_TYPE_INT) NUM_TO_STRING(s64(std::clamp(f->value, -9.2e18, 9.2e18)), out);
  else FLOAT_TO_PSTRING(f->value, out);
  if (f->unit[0]) {
    append(out, QXP(" "));
    append(out, f->unit);
  }
}

// The integer a text starts with (blanks and a sign allowed; empty: 0), held at the 64-bit range.
s64 wide_number(ConstStringPtr text) {
  const std::string t = pstr::text(text);
  return std::strtoll(t.c_str(), nullptr, 10);
}

void hex_text(const N_TEXTFIELD *f, StringPtr out) {
  // The maximum selects the number of digits, and only these two exact limits give the short
  // forms. A field with a maximum of 4095 is shown as a full 32-bit number.
  if (f->maximum == 255) HEX_BYTE2STRING(u8(f->hexValue), out);
  else if (f->maximum == 65535) HEX_WORD2STRING_UPPER(u16(f->hexValue), out);
  else HEX_LONG2STRING_UPPER(f->hexValue, out);
}

void date_text(const N_TEXTFIELD *f, StringPtr out) {
  out[0] = 0;
  if (f->day == 0) return;
  DT_DATE d{};
  d.gdn = f->day;
  DT_GDN_TO_DATE(&d);
  DT_DATE_TO_STRING(&d, kDT_STYLE_SHORT, out);
  Str255 name;
  DT_GETDAYNAME(d.weekday, name, true);
  // The day name is there for the reader only; cut_day_name takes it off before the text is
  // parsed.
  append(out, QXP(" "));
  append(out, name);
}

// ---- timecode repair ----------------------------------------------------------------------------

// One repair rule: a character outside lo..hi becomes `to`; with `tensPos` the upper bound is
// `tensHi` while the tens digit at that position is '2'.
void repair(StringPtr t, int pos, u8 lo, u8 hi, u8 to, int tensPos = 0, u8 tensHi = 0) {
  u8 &c = t[pos];
  // Reads the tens digit as it stands now, so the tens must be repaired before the units.
  const u8 top = tensPos && t[tensPos] == '2' ? tensHi : hi;
  if (c < lo || c > top) c = to;
}

void repair_hms(StringPtr t) {
  // Positions count from 1, as the string's first byte is its length. Hours of "39" become "29" by
  // the first rule and "23" by the second, because the tens digit is then '2'.
  repair(t, 1, '0', '2', '2');
  repair(t, 2, '0', 0xFF, '3', 1, '3');
  repair(t, 4, '0', '5', '5');
  repair(t, 5, '0', '9', '9');
  repair(t, 7, '0', '5', '5');
  repair(t, 8, '0', '9', '9');
  // The separators are written back whatever was typed over them.
  t[3] = t[6] = ':';
}

void repair_frames(StringPtr t) {
  repair(t, 10, '0', '2', '2');
  // The highest frame depends on the running format: a typed 29 becomes 23 at 24 frames, becomes
  // 24 at 25 frames, and stays 29 at 30 frames.
  switch (SMPTE_GET_FORMAT()) {
    case kSMPTE_24:
      repair(t, 11, '0', 0xFF, '3', 10, '3');
      break;
    case kSMPTE_25:
      repair(t, 11, '0', 0xFF, '4', 10, '4');
      break;
    case kSMPTE_30:
    case kSMPTE_30DF:
      repair(t, 11, '0', '9', '9');
      break;
    default:
      break;
  }
  t[9] = ':';
}

// A text shorter than the form is completed from "00:00:00:00" before the repair reads it.
void pad_timecode(StringPtr t, u8 length) {
  static const char kZero[] = "00:00:00:00";
  // The counted text is one position ahead of the C string. "12:3" padded to 8 characters becomes
  // "12:30:00".
  for (u8 i = t[0]; i < length; ++i) t[i + 1] = u8(kZero[i]);
  t[0] = length;
}

void parse_timecode(N_TEXTFIELD *f, StringPtr text, bool *changed) {
  SMPTE_TIME t = SMPTE_UNSET();
  const bool hms = f->type == kN_TN_TYPE_HMS;
  // A text of dashes means no timecode: it skips the repair, which would turn the dashes into
  // digits, and the time stays unset.
  if (STR_COMPARE(text, hms ? QXP("--:--:--") : QXP("--:--:--:--")) != 0) {
    pad_timecode(text, hms ? 8 : 11);
    repair_hms(text);
    if (hms) {
      text[0] = 8;
      // The conversion below gets the full form with frames in both cases, so a time of day is
      // given zero frames.
      append(text, QXP(":00"));
    } else {
      repair_frames(text);
      text[0] = 11;
    }
    SMPTE_STRING2TIME(&t, text);
    if (!hms) SMPTE_TIME_VALIDATE(&t);
  }
  *changed = SMPTE_TO_WORD(t) != SMPTE_TO_WORD(f->timecode);
  // Comes after the comparison above, which needs the field's old timecode.
  N_TN_SETVALSMPTE(f, t);
}

// ---- dates -------------------------------------------------------------------------------------

bool matches(const char *pattern, StringPtr text) { return STR_HAS_VALID_FORMAT(QXP(pattern), text, 1); }

bool parse_in(ConstStringPtr text, s32 *day) {
  DT_DATE d{};
  if (!DT_STRING_TO_DATE(text, &d)) return false;
  *day = d.gdn;
  return true;
}

void current_year(StringPtr out) { NUM_TO_STRING(DT_GETCURRENTYEAR(), out); }

// Day and month in the order's two leading positions, with a full, two-digit or missing year.
bool parse_with_year(StringPtr text, const char *full, const char *twoDigit, const char *partial, s32 *day) {
  Str255 t;
  // Each attempt starts from a fresh copy, because the matcher takes a writable string and the
  // text is extended below.
  pstr::copy(t, text);
  if (matches(full, t)) return parse_in(t, day);
  pstr::copy(t, text);
  if (matches(twoDigit, t)) {
    // The two typed digits are placed in the current century. In 2025, "12/31/24" is cut to
    // "12/31/", becomes "12/31/2025", loses its last two digits and ends as "12/31/2024".
    Str255 typed, year;
    STR_RIGHT(typed, t, 2);
    t[0] = u8(t[0] - 2);
    current_year(year);
    append(t, year);
    t[0] = u8(t[0] - 2);
    append(t, typed);
    return parse_in(t, day);
  }
  pstr::copy(t, text);
  Str255 last;
  STR_RIGHT(last, t, 1);
  // A missing final separator is added before the test, so "12/31" and "12/31/" both take the
  // current year.
  if (!matches("%s", last)) append_char(t, DT_GETDATESEP());
  if (!matches(partial, t)) return false;
  Str255 year;
  current_year(year);
  append(t, year);
  return parse_in(t, day);
}

bool parse_date_text(StringPtr text, s32 *day) {
  // The six orders are month-day-year, day-month-year, year-month-day, month-year-day,
  // day-year-month and year-day-month. Only the first two, with the year last, accept a short or
  // missing year; the others need four digits.
  switch (DT_GET_SHORTDATE_FORMAT()) {
    case 0:
      return parse_with_year(text, "%v#1-12%s%v#1-31%s%n#4-4", "%v#1-12%s%v#1-31%s%n#2-2", "%v#1-12%s%v#1-31%s", day);
    case 1:
      return parse_with_year(text, "%v#1-31%s%v#1-12%s%n#4-4", "%v#1-31%s%v#1-12%s%n#2-2", "%v#1-31%s%v#1-12%s", day);
    case 2:
      return matches("%n#4-4%s%v#1-12%s%v#1-31", text) && parse_in(text, day);
    case 3:
      return matches("%v#1-12%s%n#4-4%s%v#1-31", text) && parse_in(text, day);
    case 4:
      return matches("%v#1-31%s%n#4-4%s%v#1-12", text) && parse_in(text, day);
    case 5:
      return matches("%n#4-4%s%v#1-31%s%v#1-12", text) && parse_in(text, day);
    default:
      return false;
  }
}

void cut_day_name(StringPtr text) {
  // Takes off a name of three letters, or one of two letters after a blank. The blank itself stays
  // in the text.
  Str255 tail;
  STR_RIGHT(tail, text, 3);
  if (tail[0] == 3 && matches("%a%a%a", tail)) {
    text[0] = u8(text[0] - 3);
    return;
  }
  STR_RIGHT(tail, text, 3);
  if (tail[0] == 3 && tail[1] == ' ' && matches(" %a%a", tail)) text[0] = u8(text[0] - 2);
}

// Answers whether the day changed; unparsable and out-of-range texts keep the day.
bool parse_date(N_TEXTFIELD *f, StringPtr text) {
  if (text[0] == 0) {
    f->day = 0;
    return false;
  }
  cut_day_name(text);
  s32 day = f->day;
  if (!parse_date_text(text, &day)) {
    SYS_BEEP(1);
    // After the beep the old day goes on through the rest, so the unreadable text is replaced by
    // the date still held.
    day = f->day;
  }
  if (double(day) < f->minimum || double(day) > f->maximum) {
    // The message takes the place of the date while the day itself is kept. _N_TN_TEXTTOVAL does
    // not format date fields again afterwards, which would overwrite the message at once.
    N_TN_SETTEXT(f, GETRESSTR(kN_TN_STRINGS, kN_TN_STRING_OUT_OF_RANGE));
    return false;
  }
  const bool changed = day != f->day;
  // Also when unchanged: a text that did not parse is written back as the date.
  f->day = day;
  _N_TN_VALTOTEXT(f);
  return changed;
}

void cut_unit(const N_TEXTFIELD *f, StringPtr text) {
  // Undoes what number_text appends. With the unit "ms", both "250 ms" and "250ms" leave "250".
  if (!f->unit[0] || STR_COMPARE_END(f->unit, text) != 0) return;
  text[0] = u8(text[0] - f->unit[0]);
  if (text[0] && text[text[0]] == ' ') --text[0];
}

// ---- the key pipeline ------------------------------------------------------------------------

QX_WINDOW *window_of(const N_TEXTFIELD *f) { return f->element ? f->element->window : nullptr; }

s32 nav_key_to_window(N_TEXTFIELD *f, u16 *key) {
  QX_WINDOW *w = window_of(f);
  s16 index = s16(f->element->index);
  // A cell editor reports the index of the row view being edited instead of its own element's.
  if (gEDITRV && (f->state & kN_TN_STATE_CELL_EDITOR)) index = gEDITRV->elementIndex;
  const u16 offered = *key;
  *key = 0;
  // The key has been zeroed by now, so the text engine does not see it, whatever the window's hook
  // answers.
  if (!w || !w->hook) return 0;
  return w->hook(w, kQX_WIND_MSG_TN_NAV_KEY, s16(offered), index, nullptr, nullptr, w->hookData);
}

s32 digit_keys(N_TEXTFIELD *f, u16 *key) {
  u16 d = _N_TN_DIGIT(f);
  const bool shift = TEST_KEYMODIFIER(kSHIFT);
  u16 k = *key;
  // In a time field the delete keys only move the cursor left: the text keeps its fixed length,
  // and digits are replaced but not removed.
  if (k == kQX_KEY_BACKSPACE || k == kQX_KEY_FORWARD_DELETE) k = kQX_KEY_LEFT;
  if ((k == kQX_KEY_TAB && !shift) || k == kQX_KEY_RIGHT) {
    // From the last digit Tab moves past the end and so leaves the field, while the right arrow
    // wraps to the first digit. The left side below differs: the left arrow stops at digit 0.
    if (d < kN_TN_DIGIT_PAST) d = d == 7 ? (k == kQX_KEY_TAB ? kN_TN_DIGIT_PAST : 0) : u16(d + 1);
  } else if ((k == kQX_KEY_TAB && shift) || k == kQX_KEY_LEFT) {
    if (d < kN_TN_DIGIT_PAST) d = d == 0 ? (k == kQX_KEY_TAB ? kN_TN_DIGIT_PAST : 0) : u16(d - 1);
  } else if (k == kQX_KEY_UP) {
    _N_TN_SMPTE_ARROW_UP(f);
  } else if (k == kQX_KEY_DOWN) {
    _N_TN_SMPTE_ARROW_DOWN(f);
  }
  _N_TN_SET_DIGIT(f, d);
  // Selected again even when the cursor has not moved, since the up and down arrows may have
  // rewritten the text.
  if (d < kN_TN_DIGIT_PAST) _N_TN_SELECT_DIGIT(f, d);
  const u16 last = f->type == kN_TN_TYPE_SMPTE ? 7 : 5;
  if (d <= last) {
    *key = 0;
    // A zeroed key with the answer 0 means the key is used up here. Past the last digit the key is
    // left as it is and rejected.
    return 0;
  }
  return 1;
}

s32 movement_keys(N_TEXTFIELD *f, u16 *key) {
  // Time fields are exempt because there these keys move the cursor and erase nothing.
  if (read_only(f) && !is_time_type(f->type) && (*key == kQX_KEY_BACKSPACE || *key == kQX_KEY_FORWARD_DELETE))
    return kREJECT;
  if (is_time_type(f->type)) return digit_keys(f, key);
  if (f->type == kN_TN_TYPE_DATE && (*key == kQX_KEY_UP || *key == kQX_KEY_DOWN)) {
    if (*key == kQX_KEY_UP) N_TN_INCREMENT(f);
    else N_TN_DECREMENT(f);
    return 0;
  }
  if ((f->type == kN_TN_TYPE_COMBO || f->type == kN_TN_TYPE_INT) && (*key == kQX_KEY_UP || *key == kQX_KEY_DOWN)) {
    if (*key == kQX_KEY_UP) N_TN_INCREMENT(f);
    else N_TN_DECREMENT(f);
    return 1;
  }
  if (*key == kQX_KEY_TAB) return 1;
  return f->keyFilter ? f->keyFilter(key, f) : kACCEPT;
}

s32 ending_keys(N_TEXTFIELD *f, u16 *key) {
  QX_WINDOW *w = window_of(f);
  // Only here does Return reach the text as a line break: in a text field that is neither
  // single-line nor read-only.
  if (*key == kQX_KEY_RETURN && f->type == kN_TN_TYPE_TEXT && !(f->flags & kN_TN_FLAG_SINGLE_LINE) && !read_only(f))
    return 0;
  if (*key == kQX_KEY_ESCAPE) {
    QX_WIND_SETFOCUS(w, 0);
    return 1;
  }
  // In a dialog the key stays as it was after the focus is dropped; elsewhere Enter and Return are
  // rewritten to Tab through the pointer.
  if (w && w->view && (w->view->kind & kQX_VIEW_KIND_DIALOG)) {
    QX_WIND_SETFOCUS(w, 0);
    return 1;
  }
  *key = kQX_KEY_TAB;
  return 1;
}

u32 text_length(const N_TEXTFIELD *f) { return f->area ? QX_TEXTED_COUNT_TEXT(f->area) : 0; }

bool selection(const N_TEXTFIELD *f, u32 *start, u32 *end) {
  u32 s = 0, e = 0;
  if (f->area) QX_TEXTED_GET_SELECTION(f->area, &s, &e);
  if (start) *start = s;
  if (end) *end = e;
  // Without a selection both ends are equal and give the caret position, which N_TN_ASCII_FILTER
  // uses.
  return s != e;
}

}  // namespace

// ---- formatting and parsing -----------------------------------------------------------------------

void _N_TN_VALTOTEXT(N_TEXTFIELD *f) {
  if (!f || !has_value(f->type)) return;
  Str255 text{};
  switch (f->type) {
    case kN_TN_TYPE_INT:
    case kN_TN_TYPE_FLOAT:
      number_text(f, text);
      break;
    case kN_TN_TYPE_SMPTE:
    case kN_TN_TYPE_HMS:
      SMPTE_TIME2STRING(f->timecode, text, true);
      // Cuts the colon and the two frame digits: "12:30:45:00" becomes "12:30:45".
      if (f->type == kN_TN_TYPE_HMS && text[0] >= 3) text[0] = u8(text[0] - 3);
      break;
    case kN_TN_TYPE_HEX:
      hex_text(f, text);
      break;
    case kN_TN_TYPE_DATE:
      date_text(f, text);
      break;
    default:
      return;
  }
  N_TN_SETTEXT(f, text);
}

void _N_TN_TEXTTOVAL(N_TEXTFIELD *f) {
  if (!f || !has_value(f->type)) return;
  Str255 text;
  N_TN_GETTEXTMAX(f, text, 255);
  // The unit goes before the number is read, as it belongs to the shown text and not to the value.
  if (f->type == kN_TN_TYPE_INT || f->type == kN_TN_TYPE_FLOAT) cut_unit(f, text);
  bool changed = false;
  switch (f->type) {
    case kN_TN_TYPE_INT: {
      // Read wider than 32 bits, so that an unsigned field takes its whole range; a number
      // outside the range is not taken: the field beeps and holds at the nearer limit.
      const double n = double(wide_number(text));
      if (n < f->minimum || n > f->maximum) SYS_BEEP(1);
      changed = n != f->value;
      N_TN_SETVAL(f, n);
      break;
    }
    case kN_TN_TYPE_FLOAT: {
      // An empty field counts as zero.
      const double v = PSTRING_TO_FLOAT(text[0] ? text : QXP("0"));
      changed = v != f->value;
      N_TN_SETVAL(f, v);
      break;
    }
    case kN_TN_TYPE_HEX: {
      const u32 v = HEX_STRING2LONG(text);
      changed = v != f->hexValue;
      N_TN_SETVALHEX(f, v);
      break;
    }
    case kN_TN_TYPE_SMPTE:
    case kN_TN_TYPE_HMS:
      parse_timecode(f, text, &changed);
      break;
    case kN_TN_TYPE_DATE:
      changed = parse_date(f, text);
      break;
    default:
      break;
  }
  // A text that parses to the value it already had is shown in its proper form all the same.
  if (f->type != kN_TN_TYPE_DATE) _N_TN_VALTOTEXT(f);
  // Reported last, when value and text agree again, because the window's handler may read either.
  if (changed) QX_ELEMENT_DISPATCH_VALCHANGED(f->element, 1);
}

// ---- key pipeline ---------------------------------------------------------------------------------

s32 _N_TN_HANDLE_FILTER(QX_TEXTED *, s16 event, u16 *key, void *data) {
  auto *f = static_cast<N_TEXTFIELD *>(data);
  if (!f) return 1;
  if (event == kQX_TEXTED_EVENT_KEY) return key ? _N_TN_TXT_KEY_FILTER(f, key) & 0xFF : 1;
  // For a change event the key pointer serves only as a flag: it is set when the change came from
  // typing.
  if (event == kQX_TEXTED_EVENT_CHANGED) _N_TN_TXT_CHANGED(f, key != nullptr);
  return 1;
}

s32 _N_TN_TXT_KEY_FILTER(N_TEXTFIELD *f, u16 *key) {
  if (!f || !key || !f->element) return 1;
  const u16 k = *key;
  const bool nav = k == kQX_KEY_TAB || k == kQX_KEY_ENTER || k == kQX_KEY_ESCAPE || k == kQX_KEY_RETURN ||
                   k == kQX_KEY_UP || k == kQX_KEY_DOWN;
  // Tested before the field's own handling, so in a cell editor even the up and down arrows go to
  // the window and do not step the value.
  if (nav && ((f->state & kN_TN_STATE_CELL_EDITOR) || (f->flags & kN_TN_FLAG_NAV_KEYS))) return nav_key_to_window(f, key);
  switch (k) {
    case kQX_KEY_TAB:
    case kQX_KEY_RIGHT:
    case kQX_KEY_LEFT:
    case kQX_KEY_UP:
    case kQX_KEY_DOWN:
    case kQX_KEY_BACKSPACE:
    case kQX_KEY_FORWARD_DELETE:
      return movement_keys(f, key);
    case kQX_KEY_ESCAPE:
    case kQX_KEY_ENTER:
    case kQX_KEY_RETURN:
      return ending_keys(f, key);
    default:
      // Printable keys need a filter that accepts them; a read-only field or one without a filter
      // rejects them.
      return f->keyFilter && !read_only(f) ? f->keyFilter(key, f) : 1;
  }
}

void _N_TN_TXT_CHANGED(N_TEXTFIELD *f, u8 typed) {
  if (!f) return;
  if (f->drawProc) {
    // A field with a draw procedure is parsed at each change, so that the procedure sees the value
    // of the present text.
    _N_TN_TEXTTOVAL(f);
    f->drawProc(f);
  }
  f->state |= kN_TN_STATE_MODIFIED;
  if (typed && is_time_type(f->type)) {
    // A full timecode is repaired after each digit, while a time of day waits until the field
    // loses the focus.
    if (f->type == kN_TN_TYPE_SMPTE) {
      _N_TN_TEXTTOVAL(f);
      _N_TN_VALTOTEXT(f);
    }
    const u16 d = u16((_N_TN_DIGIT(f) + 1) & 0xF);
    _N_TN_SET_DIGIT(f, d);
    const u16 last = f->type == kN_TN_TYPE_SMPTE ? 7 : 5;
    if (d >= 1 && d <= last) _N_TN_SELECT_DIGIT(f, d);
    // Typing the last digit moves on to the next field: in a timecode, digit 7 advances the cursor
    // to 8, and the Tab sent here then leaves the field. A cell editor sends none.
    if (d > last && !(f->state & kN_TN_STATE_CELL_EDITOR)) _QX_CORE_DISPATCH_KEY_HIT(kQX_KEY_TAB);
  }
  _N_TN_UPDATE_SLIDER(f);
}

// ---- digit cursor -----------------------------------------------------------------------------------

u16 _N_TN_DIGIT(const N_TEXTFIELD *f) { return u16((f->state & kN_TN_STATE_DIGIT_MASK) >> kN_TN_DIGIT_SHIFT); }

void _N_TN_SET_DIGIT(N_TEXTFIELD *f, u16 digit) {
  // Replaces only bits 4 to 7, so the other state bits survive.
  f->state = u16((f->state & ~kN_TN_STATE_DIGIT_MASK) | ((digit & 0xF) << kN_TN_DIGIT_SHIFT));
}

u32 _N_TN_DIGIT_POS(u16 digit) {
  // Positions 2, 5 and 8 hold the colons and are left out.
  static const u8 kPos[8] = {0, 1, 3, 4, 6, 7, 9, 10};
  return digit < 8 ? kPos[digit] : 10;
}

void _N_TN_SELECT_DIGIT(N_TEXTFIELD *f, u16 digit) {
  if (!f->area || digit >= 8) return;
  const u32 p = _N_TN_DIGIT_POS(digit);
  // One selected character means that a typed digit replaces it and the text keeps its length.
  QX_TEXTED_SET_SELECTION(f->area, p, p + 1);
}

// ---- key filters -------------------------------------------------------------------------------------

s32 N_TN_ASCII_FILTER(u16 *key, N_TEXTFIELD *f) {
  if (!key || !f) return kREJECT;
  if (*key > 65520) return kREJECT;
  // Limited before the conversion, since a double outside the range of the unsigned type has no
  // defined result.
  const double m = std::clamp(f->maximum, 0.0, 4294967295.0);
  const u32 limit = u32(m), n = text_length(f);
  u32 start = 0, end = 0;
  const bool selected = selection(f, &start, &end);
  if (*key == kQX_KEY_FORWARD_DELETE) {
    *key = kQX_KEY_BACKSPACE;  // the engine deletes backwards: the next character is selected first
    if (!selected) {
      if (start < n) QX_TEXTED_SET_SELECTION(f->area, start, start + 1);
      else *key = 0;
    }
    return kACCEPT;
  }
  // At the length limit typing is refused unless a selection will be replaced; Backspace and the
  // side arrows still work.
  if (n >= limit && !selected) return erases_or_moves(*key) ? kACCEPT : kREJECT;
  return kACCEPT;
}

s32 N_TN_NUM_FILTER(u16 *key, N_TEXTFIELD *f) {
  if (!key || !f) return kREJECT;
  const u16 k = *key;
  if (digit(k) || erases_or_moves(k)) return kACCEPT;
  if (k == '-') {
    Str255 t;
    N_TN_GETTEXTMAX(f, t, 1);
    // Refuses a second minus sign while the text already starts with one; an empty text takes it.
    return t[0] && t[1] == '-' ? kREJECT : kACCEPT;
  }
  return kREJECT;
}

s32 N_TN_FLOAT_FILTER(u16 *key, N_TEXTFIELD *f) {
  if (key && (*key == '.' || *key == ',')) return kACCEPT;
  return N_TN_NUM_FILTER(key, f);
}

s32 N_TN_SMPTE_FILTER(u16 *key, N_TEXTFIELD *f) {
  if (!key || !f) return kREJECT;
  if (digit(*key) || *key == kQX_KEY_BACKSPACE) return kACCEPT;
  if (*key == '-') {
    // A minus sign is a command here, not text: it clears the timecode to unset, rewrites the
    // field and is then rejected.
    f->timecode = SMPTE_UNSET();
    _N_TN_VALTOTEXT(f);
  }
  return kREJECT;
}

s32 N_TN_HEX_FILTER(u16 *key, N_TEXTFIELD *) {
  if (!key) return kREJECT;
  u16 &k = *key;
  // Rewritten through the reference, so that the text area receives the capital: 'c' arrives as
  // 'C'.
  if (k >= 'a' && k <= 'f') k = u16(k - 'a' + 'A');
  return digit(k) || (k >= 'A' && k <= 'F') || erases_or_moves(k) ? kACCEPT : kREJECT;
}

s32 N_TN_DATE_FILTER(u16 *key, N_TEXTFIELD *) {
  if (!key) return kREJECT;
  const u16 k = *key;
  return digit(k) || k == DT_GETDATESEP() || erases_or_moves(k) ? kACCEPT : kREJECT;
}

s32 N_TN_PW_FILTER(u16 *key, N_TEXTFIELD *f) {
  if (!key || !f) return kREJECT;
  if (selection(f, nullptr, nullptr)) {
    // Any selection, even of a single bullet, clears the whole password, so no stored character is
    // left behind for a bullet that is replaced.
    f->hiddenText[0] = 0;
    if (f->area) QX_TEXTED_SET_TEXT_NO_DRAW(f->area, "", 0);
  }
  if (*key == kQX_KEY_BACKSPACE) {
    f->hiddenText[0] = 0;
    if (f->area) QX_TEXTED_SET_TEXT_NO_DRAW(f->area, "", 0);
    _N_TN_DRAW_UPDATE(f);
    *key = 0;  // nothing left for the engine to erase
    return kACCEPT;
  }
  if (*key >= 32) {
    if (f->hiddenText[0] >= kN_TN_PASSWORD_MAX) return kREJECT;
    // The typed character goes into the hidden text and a bullet takes its place on the way to the
    // area. The limit of 32 matches the 33 bytes of hiddenText, whose first byte is the count.
    f->hiddenText[++f->hiddenText[0]] = u8(*key);
    *key = kN_TN_BULLET;
  }
  return kACCEPT;
}
