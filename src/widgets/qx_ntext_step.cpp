// Text fields: stepping values up and down (arrows, keys, wheel) and the context menus of
// timecode and date fields.
#include <algorithm>
#include <cmath>

#include "qx_date.h"
#include "qx_ntext.h"
#include "qx_str.h"
#include "qx_wind.h"

namespace {

// Null until N_TN_SET_ASK_CAL installs a picker, and null again if that is called with null;
// pick_date does nothing in that state.
N_TN_ASK_CAL_PROC gAskCal = nullptr;

// Items of the timecode menu.
enum : s16 { kSMPTE_COPY = 1, kSMPTE_PASTE = 2, kSMPTE_ZERO = 4 };
// Items of the date menu.
enum : s16 {
  kDATE_COPY = 1,
  kDATE_PASTE = 2,
  kDATE_YESTERDAY = 4,
  kDATE_TODAY = 5,
  kDATE_TOMORROW = 6,
  kDATE_THIS_WEEK_FIRST = 8,
  kDATE_THIS_WEEK_LAST = 9,
  kDATE_THIS_MONTH_FIRST = 10,
  kDATE_THIS_MONTH_LAST = 11,
  kDATE_FIELD_WEEK_FIRST = 13,
  kDATE_FIELD_WEEK_LAST = 14,
  kDATE_FIELD_MONTH_FIRST = 15,
  kDATE_FIELD_MONTH_LAST = 16,
  kDATE_STEP_MENU = 18,
  kDATE_PICK = 19,
};
// Item numbers handed to QX_WIND_HANDLE_EDIT_MENU, so that copy and paste from a context menu take
// the same route as the edit menu.
constexpr s16 kEDIT_COPY = 53, kEDIT_PASTE = 54;

bool at_max(const N_TEXTFIELD *f, double v) { return v >= f->maximum; }
bool at_min(const N_TEXTFIELD *f, double v) { return v <= f->minimum; }
bool in_focus_list(const N_TEXTFIELD *f) { return (f->element->flags & kQX_ELEM_FLAG_IN_FOCUS_LIST) != 0; }

void tell(N_TEXTFIELD *f) { QX_ELEMENT_DISPATCH_VALCHANGED(f->element, 1); }

// Converting a double outside the u32 range is undefined, so the ends are handled first.
// Negatives, zero and NaN all fail d > 0 and give 0, and large values stop at 0xFFFFFFFF.
// Fractions are cut, so 2.7 gives 2.
u32 held_u32(double d) {
  if (!(d > 0)) return 0;
  return d >= 4294967295.0 ? 0xFFFFFFFFu : u32(d);
}

// The element's value is the menu item, counted from 1. In a menu of five, stepping up from 5
// changes nothing, and stepping down from 1 stays at 1 but sets its text again. The result is 1 in
// every case, even at an end.
u8 step_choice(N_TEXTFIELD *f, bool up) {
  QX_ELEMENT *e = f->element;
  const N_TN_MENU_PROCS *m = N_TN_MENU();
  if (!e->menu || !m->count_items) return 1;
  const s16 count = m->count_items(e->menu);
  s32 item = s32(e->value);
  if (up && item < count) ++item;
  else if (!up && item <= count) item = std::max<s32>(item - 1, 1);
  else return 1;
  e->value = u32(item);
  Str255 text{};
  if (m->get_item_text) m->get_item_text(e->menu, s16(item), text);
  N_TN_SETTEXT(f, text);
  return 1;
}

// A step that would pass the limit lands on it: value 8, step 5 and maximum 10 give 10, not 13.
// Only the limit in the direction of travel is tested. The result is read back from the field
// after the set, and 0 means that limit has been reached.
u8 step_number(N_TEXTFIELD *f, bool up) {
  const double v = f->value, n = up ? v + f->step : v - f->step;
  if (up) {
    if (n <= f->maximum) N_TN_SETVAL(f, n);
    else if (v < f->maximum) N_TN_SETVAL(f, f->maximum);
    return at_max(f, f->value) ? 0 : 1;
  }
  if (n >= f->minimum) N_TN_SETVAL(f, n);
  else if (v > f->minimum) N_TN_SETVAL(f, f->minimum);
  return at_min(f, f->value) ? 0 : 1;
}

// Works like step_number but does the sum in double, because u32 would wrap: 3 minus 16 is -13
// here, which falls below a minimum of 0 and so sets 0. held_u32 brings the result back to the
// stored type.
u8 step_hex(N_TEXTFIELD *f, bool up) {
  const double v = double(f->hexValue), n = up ? v + f->step : v - f->step;
  if (up) {
    if (n <= f->maximum) N_TN_SETVALHEX(f, held_u32(n));
    else if (v < f->maximum) N_TN_SETVALHEX(f, held_u32(f->maximum));
    return at_max(f, double(f->hexValue)) ? 0 : 1;
  }
  if (n >= f->minimum) N_TN_SETVALHEX(f, held_u32(n));
  else if (v > f->minimum) N_TN_SETVALHEX(f, held_u32(f->minimum));
  return at_min(f, double(f->hexValue)) ? 0 : 1;
}

// A time field steps by one second of the current format.
void step_time(N_TEXTFIELD *f, bool up) {
  SMPTE_TIME t = f->timecode;
  // The rate can be fractional; at 29.97 the rounding makes one step 30 frames.
  const s32 second = s32(std::lround(gFPS.load()));
  SMPTE_TIMEADD(&t, up ? second : -second);
  N_TN_SETVALSMPTE(f, t);
}

// The year-long span from the date holds a 29 February.
bool year_holds_leap_day(const DT_DATE &d, bool up) {
  // Starting on 29 February matters by direction. Going up, that day is already behind, so 365
  // days lead from 29 February 2024 to 28 February 2025. Going down, it takes 366 days to reach 28
  // February 2023. Later in the year the test looks at the next year's February when going up: 1
  // March 2023 needs 366 days to reach 1 March 2024.
  const bool feb29 = d.month == 2 && d.day == 29;
  if (up) return (d.month > 2 && DT_IS_LEAP_YEAR(d.year + 1)) || (d.month <= 2 && DT_IS_LEAP_YEAR(d.year) && !feb29);
  return (d.month > 2 && DT_IS_LEAP_YEAR(d.year)) || (d.month <= 2 && DT_IS_LEAP_YEAR(d.year - 1)) || feb29;
}

u8 step_date(N_TEXTFIELD *f, bool up) {
  // Written back before returning, so the field keeps its chosen step whatever the setters do to
  // it.
  const double kept = f->step;
  DT_DATE d{};
  d.gdn = f->day;
  DT_GDN_TO_DATE(&d);
  s32 step = s32(kept);
  if (step == kN_TN_DATE_STEP_MONTH) {
    DT_DATE moved = d;
    if (up) _N_TN_INCREMENT_MONTH(&moved);
    else _N_TN_DECREMENT_MONTH(&moved);
    // The month constant is only a marker. The real length is measured by moving a copy of the
    // date: from 31 January 2023 up to 28 February is 28 days.
    step = std::abs(moved.gdn - d.gdn);
  } else if (step == kN_TN_DATE_STEP_YEAR && year_holds_leap_day(d, up)) {
    step += 1;
  }
  // Summed in 64 bits so that a day near the end of the s32 range cannot overflow before it is
  // compared with the limits.
  const s64 n = s64(f->day) + (up ? step : -step);
  if (double(n) >= f->minimum && double(n) <= f->maximum) N_TN_SETVALGDN(f, s32(n));
  else if (up && double(f->day) < f->maximum) N_TN_SETVALGDN(f, s32(f->maximum));
  else if (!up && double(f->day) > f->minimum) N_TN_SETVALGDN(f, s32(f->minimum));
  f->step = kept;
  return (up ? double(f->day) >= f->maximum : double(f->day) <= f->minimum) ? 0 : 1;
}

// Shared by both directions. A result of 0 means a text field, a missing element, or a number, hex
// or date field that now sits at its limit; the other types give 1. Listeners are told even when
// the value did not move.
u8 step(N_TEXTFIELD *f, bool up) {
  if (!f || !f->element || f->type == kN_TN_TYPE_TEXT) return 0;
  u8 result = 1;
  switch (f->type) {
    case kN_TN_TYPE_COMBO:
      result = step_choice(f, up);
      break;
    case kN_TN_TYPE_INT:
    case kN_TN_TYPE_FLOAT:
      result = step_number(f, up);
      break;
    case kN_TN_TYPE_SMPTE:
      // The arrow step reports the change itself: reported once, not again below.
      if (up) _N_TN_SMPTE_ARROW_UP(f);
      else _N_TN_SMPTE_ARROW_DOWN(f);
      return 1;
    case kN_TN_TYPE_HEX:
      result = step_hex(f, up);
      break;
    case kN_TN_TYPE_HMS:
      step_time(f, up);
      break;
    case kN_TN_TYPE_DATE:
      result = step_date(f, up);
      break;
    default:
      break;
  }
  // The setters have run since the first test, so the element is tested again before it is passed
  // on.
  if (f->element) tell(f);
  return result;
}

// Frames of one step of the digit under the cursor.
u32 digit_step(u16 digit) {
  // Digits count from the left of the timecode. At 25 frames a second, digit 0 (tens of hours) is
  // 900000 frames and digit 4 (tens of seconds) is 250. Digit 7 and anything beyond it move by one
  // frame.
  const double fps = gFPS.load();
  switch (digit) {
    case 0: return u32(36000 * fps);
    case 1: return u32(3600 * fps);
    case 2: return u32(600 * fps);
    case 3: return u32(60 * fps);
    case 4: return u32(10 * fps);
    case 5: return u32(fps);
    case 6: return 10;
    default: return 1;
  }
}

void smpte_arrow(N_TEXTFIELD *f, bool up) {
  if (!f || !f->element) return;
  const u32 s = digit_step(_N_TN_DIGIT(f));
  u32 frames = SMPTE_TIME2FRAMES(f->timecode);
  const u32 last = u32(86400 * double(gFPS.load())) - 1;
  // A step that would leave the day is dropped instead of wrapping or stopping at the end. At 25
  // frames a second last is 2159999, so tens of hours cannot go up from 23:00:00:00. Testing s <=
  // last first keeps the unsigned last - s from wrapping.
  if (up && s <= last && frames <= last - s) frames += s;
  else if (!up && s <= frames) frames -= s;
  N_TN_SETVALSMPTE(f, SMPTE_FRAMES2TIME(frames));
  tell(f);
}

// ---- context menus -------------------------------------------------------------------------

void enable(void *menu, s16 item, bool on) {
  // Only the menu and the callback are tested, so N_TN_MENU() itself must return a table.
  if (menu && N_TN_MENU()->set_item_enable) N_TN_MENU()->set_item_enable(menu, item, on ? 1 : 0);
}

s32 today() {
  QXT_TIME now{};
  QXT_GET(&now);
  return now.day;
}

DT_DATE date_of(s32 day) {
  DT_DATE d{};
  d.gdn = day;
  DT_GDN_TO_DATE(&d);
  return d;
}

// The day each fixed-date item of the date menu stands for.
s32 item_day(const N_TEXTFIELD *f, s16 item) {
  const s32 now = today();
  // This relies on the numbering of the items: from kDATE_FIELD_WEEK_FIRST up they count from the
  // field's own day, below it from today. A new item must be numbered on the right side of that
  // line.
  const DT_DATE base = date_of(item >= kDATE_FIELD_WEEK_FIRST ? f->day : now);
  switch (item) {
    case kDATE_YESTERDAY: return now - 1;
    case kDATE_TODAY: return now;
    case kDATE_TOMORROW: return now + 1;
    case kDATE_THIS_WEEK_FIRST:
    case kDATE_THIS_WEEK_LAST:
    case kDATE_FIELD_WEEK_FIRST:
    case kDATE_FIELD_WEEK_LAST: {
      DT_DATE first{}, last{};
      DT_GETWEEKDATA(DT_GETWEEKNUM(&base), base.year, &first, &last);
      return item == kDATE_THIS_WEEK_FIRST || item == kDATE_FIELD_WEEK_FIRST ? first.gdn : last.gdn;
    }
    case kDATE_THIS_MONTH_FIRST:
    case kDATE_FIELD_MONTH_FIRST: {
      DT_DATE d = base;
      DT_GET_MONTH_START(&d);
      return d.gdn;
    }
    case kDATE_THIS_MONTH_LAST:
    case kDATE_FIELD_MONTH_LAST: {
      DT_DATE d = base;
      DT_GET_MONTH_END(&d);
      return d.gdn;
    }
    default:
      return f->day;
  }
}

// The limits are doubles and are cut to whole days first, so a maximum of 100.9 admits day 100 but
// not 101.
bool in_range(const N_TEXTFIELD *f, s32 day) {
  return s64(day) >= s64(std::trunc(f->minimum)) && s64(day) <= s64(std::trunc(f->maximum));
}

// Drives both the enabling in setup_date and the choice in _N_TN_CONTEXT_ITEM. An item added here
// also needs a case in item_day, or it would just stand for the field's present day.
constexpr s16 kFIXED_DATE_ITEMS[] = {kDATE_YESTERDAY,        kDATE_TODAY,            kDATE_TOMORROW,
                                     kDATE_THIS_WEEK_FIRST,  kDATE_THIS_WEEK_LAST,   kDATE_THIS_MONTH_FIRST,
                                     kDATE_THIS_MONTH_LAST,  kDATE_FIELD_WEEK_FIRST, kDATE_FIELD_WEEK_LAST,
                                     kDATE_FIELD_MONTH_FIRST, kDATE_FIELD_MONTH_LAST};

// The step submenu's item for each date step.
constexpr struct {
  // The table is read both ways: setup_date looks for the step to tick its item,
  // _N_TN_CONTEXT_ITEM looks for the item to get its step.
  s16 item;
  s32 step;
} kSTEP_ITEMS[] = {{1, kN_TN_DATE_STEP_DAY}, {2, kN_TN_DATE_STEP_WEEK}, {3, kN_TN_DATE_STEP_MONTH}, {4, kN_TN_DATE_STEP_YEAR}};

s32 setup_date(N_TEXTFIELD *f, void *menu) {
  if (!in_focus_list(f)) {
    // Runs over the unused numbers such as 3 and 7 as well; kDATE_PICK lies past the end and keeps
    // its state.
    for (s16 i = 1; i <= kDATE_STEP_MENU; ++i) enable(menu, i, false);
    return 0;
  }
  enable(menu, kDATE_COPY, true);
  enable(menu, kDATE_PASTE, true);
  // A day outside the field's limits cannot be chosen, since its item is disabled here.
  for (s16 item : kFIXED_DATE_ITEMS) enable(menu, item, in_range(f, item_day(f, item)));
  if (f->flags & kN_TN_FLAG_NO_ARROWS) {
    enable(menu, kDATE_STEP_MENU, false);
    return 1;
  }
  enable(menu, kDATE_STEP_MENU, true);
  const N_TN_MENU_PROCS *m = N_TN_MENU();
  void *sub = m->submenu ? m->submenu(menu, kDATE_STEP_MENU) : nullptr;
  // Each entry is set on or off, so an earlier tick is cleared; a step that is not in the table
  // leaves all four unticked.
  if (sub && m->set_item_check)
    for (const auto &s : kSTEP_ITEMS) m->set_item_check(sub, s.item, s32(f->step) == s.step ? 1 : 0);
  return 1;
}

s32 setup_smpte(N_TEXTFIELD *f, void *menu) {
  if (!in_focus_list(f)) {
    for (s16 i = 1; i <= 4; ++i) enable(menu, i, false);
    return 0;
  }
  enable(menu, kSMPTE_COPY, true);
  enable(menu, kSMPTE_PASTE, true);
  enable(menu, kSMPTE_ZERO, true);
  return 1;
}

// Puts the highlight back on the digit under the cursor after an edit command. From
// kN_TN_DIGIT_PAST on there is no digit to select.
void reselect_digit(N_TEXTFIELD *f) {
  if (f->element && _N_TN_DIGIT(f) < kN_TN_DIGIT_PAST) _N_TN_SELECT_DIGIT(f, _N_TN_DIGIT(f));
}

void pick_date(N_TEXTFIELD *f) {
  if (!gAskCal) return;
  QXT_TIME t{};
  t.day = f->day;
  // The picker starts from the field's day and changes t in place; a zero result leaves the field
  // as it was.
  if (gAskCal(&t, 0, QXP("Pick Date"))) N_TN_SETVALGDN(f, t.day);
}

}  // namespace

void N_TN_SET_ASK_CAL(N_TN_ASK_CAL_PROC proc) { gAskCal = proc; }

u8 N_TN_INCREMENT(N_TEXTFIELD *f) { return step(f, true); }
u8 N_TN_DECREMENT(N_TEXTFIELD *f) { return step(f, false); }
void _N_TN_SMPTE_ARROW_UP(N_TEXTFIELD *f) { smpte_arrow(f, true); }
void _N_TN_SMPTE_ARROW_DOWN(N_TEXTFIELD *f) { smpte_arrow(f, false); }

// The day is cut to the length of the new month, so 31 January 2023 becomes 28 February, and going
// back then gives 28 January. The day number is computed last, from the final month, year and day.
void _N_TN_INCREMENT_MONTH(DT_DATE *d) {
  if (!d) return;
  if (++d->month > 12) d->month = 1, ++d->year;
  d->day = u16(std::min<s32>(d->day, DT_MONTHLEN(d->month, d->year)));
  DT_DATE_TO_GDN(d);
}

void _N_TN_DECREMENT_MONTH(DT_DATE *d) {
  if (!d) return;
  if (d->month <= 1) d->month = 12, --d->year;
  else --d->month;
  d->day = u16(std::min<s32>(d->day, DT_MONTHLEN(d->month, d->year)));
  DT_DATE_TO_GDN(d);
}

// The menu id and the field's type must agree; otherwise nothing in the menu is touched and the
// result is 0.
s32 _N_TN_CONTEXT_SETUP(N_TEXTFIELD *f, s16 menuId, void *menu) {
  if (!f || !f->element) return 0;
  if (menuId == kN_TN_MENU_ID_SMPTE && f->type == kN_TN_TYPE_SMPTE) return setup_smpte(f, menu);
  if (menuId == kN_TN_MENU_ID_DATE && f->type == kN_TN_TYPE_DATE) return setup_date(f, menu);
  return 0;
}

// The result is 0 on every path, so it does not show whether the item was handled. Unlike the
// setup, this goes by the menu id alone and does not look at the field's type.
s32 _N_TN_CONTEXT_ITEM(N_TEXTFIELD *f, s16 item, s16 menuId) {
  if (!f || !f->element) return 0;
  if (menuId == kN_TN_MENU_ID_SMPTE) {
    if (item == kSMPTE_COPY || item == kSMPTE_PASTE) {
      QX_WIND_HANDLE_EDIT_MENU(item == kSMPTE_COPY ? kEDIT_COPY : kEDIT_PASTE);
      reselect_digit(f);
    } else if (item == kSMPTE_ZERO) {
      N_TN_SETVALSMPTE(f, SMPTE_TIME{0, 0, 0, 0});
    }
  } else if (menuId == kN_TN_MENU_ID_DATE_STEP) {
    for (const auto &s : kSTEP_ITEMS)
      if (s.item == item) f->step = s.step;
  } else if (menuId == kN_TN_MENU_ID_DATE) {
    if (item == kDATE_COPY || item == kDATE_PASTE) QX_WIND_HANDLE_EDIT_MENU(item == kDATE_COPY ? kEDIT_COPY : kEDIT_PASTE);
    else if (item == kDATE_PICK) pick_date(f);
    else if (std::find(std::begin(kFIXED_DATE_ITEMS), std::end(kFIXED_DATE_ITEMS), item) != std::end(kFIXED_DATE_ITEMS))
      N_TN_SETVALGDN(f, item_day(f, item));
  } else {
    return 0;
  }
  // Reached for every item of the three known menus, so listeners are told after a copy or a new
  // step size too.
  if (f->element) tell(f);
  return 0;
}
