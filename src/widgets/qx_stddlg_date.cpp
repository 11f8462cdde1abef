// The date question: a time stamp edited as year, month, day and timecode fields, any of them
// left out by a mask, with a summary line.
#include "pstr.h"
#include "qx_async_clock.h"
#include "qx_dlg.h"
#include "qx_npopup.h"
#include "qx_stdpane.h"
#include "qx_stdpane_internal.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

#include <algorithm>

namespace {

enum : s16 {
  kITEM_YEAR = 3,
  kITEM_MONTH = 4,
  kITEM_DAY = 5,
  kITEM_SUMMARY = 6,
  kITEM_TIME = 7,
  kITEM_BOX = 11,
};
// These groups tell whether any date part or any time part was asked for.
constexpr u32 kDATE_PARTS = kQX_ASK_DATE_YEAR | kQX_ASK_DATE_MONTH | kQX_ASK_DATE_DAY;
constexpr u32 kTIME_PARTS = kQX_ASK_DATE_HOURS | kQX_ASK_DATE_MINUTES | kQX_ASK_DATE_SECONDS | kQX_ASK_DATE_FRAMES;
// The field titles: the date words "day" and "year" of list 2051, and "Time" of list 2017.
constexpr s16 kDATE_WORDS = 2051, kSTR_DAY = 69, kSTR_YEAR = 71;
constexpr s16 kEDITOR_STRINGS = 2017, kSTR_TIME = 16;
constexpr double kFIRST_YEAR = 1582, kLAST_YEAR = 20212;
constexpr s16 kMONTH_MENU = 2002;

// The working copy of one call: changed folds the fields into time, and the caller's stamp is
// written only on OK.
struct DateAsk {
  QXT_TIME time;
  u32 mask;
  ConstStringPtr title;
};

DT_DATE date_of(s32 day) {
  DT_DATE d{};
  d.gdn = day;
  DT_GDN_TO_DATE(&d);
  return d;
}

u32 get_u32(QX_WINDOW *w, s16 index) {
  u32 v = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(w, index, kQX_VALTYPE_U32, &v);
  return v;
}

void set_u32(QX_WINDOW *w, s16 index, u32 v) { QX_ELEMENT_SETVAL_BY_TYPE(w, index, kQX_VALTYPE_U32, &v); }

// Keeps the day field's upper limit at the length of the chosen month, such as 30 for April.
void set_day_max(QX_WINDOW *w, s32 month, s32 year) {
  u32 len = u32(DT_MONTHLEN(month, year));
  QX_ELEMENT_SETVAL_BY_TYPE(w, kITEM_DAY, kQX_VALTYPE_MAX, &len);
}

void write_summary(QX_WINDOW *w, const DateAsk *a) {
  Str255 text{};
  // The mask is reduced to three switches. Hours and minutes alone turn on the time but neither
  // the date nor the seconds; seconds and frames share one switch.
  QXT_TO_STRING(&a->time, 1, a->mask & kDATE_PARTS, a->mask & kTIME_PARTS,
                a->mask & (kQX_ASK_DATE_SECONDS | kQX_ASK_DATE_FRAMES), text);
  QX_ELEMENT_SETVAL_BY_TYPE(w, kITEM_SUMMARY, kQX_VALTYPE_PSTRING, text);
}

s32 open(QX_WINDOW *w, DateAsk *a) {
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kITEM_BOX, nullptr, 0, a->title, nullptr);
  N_TN_INIT(nullptr, w, kITEM_SUMMARY, nullptr, kN_TN_TYPE_TEXT, kN_TN_FLAG_TITLE_ABOVE, nullptr, nullptr, 0, 1, 63);
  N_TN_INIT(nullptr, w, kITEM_DAY, GETRESSTR(kDATE_WORDS, kSTR_DAY), kN_TN_TYPE_INT, kN_TN_FLAG_TITLE_ABOVE, nullptr,
            nullptr, 0, 1, 31);
  N_TN_INIT(nullptr, w, kITEM_TIME, GETRESSTR(kEDITOR_STRINGS, kSTR_TIME), kN_TN_TYPE_SMPTE, kN_TN_FLAG_TITLE_ABOVE,
            nullptr, nullptr, 0, 0, 4294967295.0);
  N_TN_INIT(nullptr, w, kITEM_YEAR, GETRESSTR(kDATE_WORDS, kSTR_YEAR), kN_TN_TYPE_INT, kN_TN_FLAG_TITLE_ABOVE,
            nullptr, nullptr, 0, kFIRST_YEAR, kLAST_YEAR);
  // The month is a popup of the twelve long month names; its value is the month.
  if (N_POPUP *months = N_PU_INIT(nullptr, kMONTH_MENU, w, kITEM_MONTH, 1)) {
    for (s32 m = 1; m <= 12; ++m) {
      Str255 name;
      DT_GETMONTHNAME(m, name, false);
      N_PU_MENU_APPEND(months->menu, name, 1);
    }
    N_PU_MENU_CHANGED(months, 0);
  }
  for (s16 i : {kITEM_YEAR, kITEM_DAY, kITEM_TIME}) QX_WIND_ADD_FOCUS(w, i);
  // Fields left out by the mask are hidden but still created and filled. The single timecode field
  // serves four parts, so it goes only when none of them is wanted.
  if (!(a->mask & kQX_ASK_DATE_YEAR)) QX_ELEMENT_SETVIS(w, kITEM_YEAR, 0);
  if (!(a->mask & kQX_ASK_DATE_MONTH)) QX_ELEMENT_SETVIS(w, kITEM_MONTH, 0);
  if (!(a->mask & kQX_ASK_DATE_DAY)) QX_ELEMENT_SETVIS(w, kITEM_DAY, 0);
  if (!(a->mask & kTIME_PARTS)) QX_ELEMENT_SETVIS(w, kITEM_TIME, 0);
  QX_ELEMENT_SETVAL_BY_TYPE(w, kITEM_TIME, kQX_VALTYPE_TIMECODE, &a->time.time);
  const DT_DATE d = date_of(a->time.day);
  set_u32(w, kITEM_YEAR, d.year);
  QX_ELEMENT_SETVAL(w, kITEM_MONTH, d.month);
  set_u32(w, kITEM_DAY, d.day);
  // The day field was created with a limit of 31, which is narrowed here to the stamp's own month.
  set_day_max(w, d.month, d.year);
  write_summary(w, a);
  return 0;
}

// Starts from the stored date, so parts left out by the mask keep their values, then overlays the
// visible fields and turns the result back into a day number.
void changed(QX_WINDOW *w, DateAsk *a, s16 index) {
  DT_DATE d = date_of(a->time.day);
  if (a->mask & kQX_ASK_DATE_YEAR) d.year = u16(get_u32(w, kITEM_YEAR));
  // Clamped because DT_MONTHLEN and the conversion below need a real month, even if the popup
  // gives 0.
  if (a->mask & kQX_ASK_DATE_MONTH) d.month = u16(std::clamp<u32>(QX_ELEMENT_GETVAL(w, kITEM_MONTH), 1, 12));
  if (index == kITEM_YEAR || index == kITEM_MONTH) {
    const u16 len = u16(DT_MONTHLEN(d.month, d.year));
    // Going from 31 January to April gives a length of 30: the day is set to 30 first and the
    // limit lowered after, so the field does not hold a day above its limit.
    if (get_u32(w, kITEM_DAY) > len) set_u32(w, kITEM_DAY, len);
    set_day_max(w, d.month, d.year);
  }
  if (a->mask & kQX_ASK_DATE_DAY) d.day = u16(get_u32(w, kITEM_DAY));
  // Needed even when the day is not asked for: a stamp of 29 February 2024 moved to 2023 becomes
  // 28 February.
  d.day = u16(std::min<s32>(d.day, DT_MONTHLEN(d.month, d.year)));
  DT_DATE_TO_GDN(&d);
  a->time.day = d.gdn;
  SMPTE_TIME t{};
  QX_ELEMENT_GETVAL_BY_TYPE(w, kITEM_TIME, kQX_VALTYPE_TIMECODE, &t);
  // The field gives a whole timecode, but only the parts asked for are taken; with hours and
  // minutes alone, the stamp keeps its seconds and frames.
  if (a->mask & kQX_ASK_DATE_HOURS) a->time.time.hours = t.hours;
  if (a->mask & kQX_ASK_DATE_MINUTES) a->time.time.minutes = t.minutes;
  if (a->mask & kQX_ASK_DATE_SECONDS) a->time.time.seconds = t.seconds;
  if (a->mask & kQX_ASK_DATE_FRAMES) a->time.time.frames = t.frames;
  write_summary(w, a);
}

}  // namespace

s32 _QX_STDDLG_ASK_DATE_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                             void *hookData) {
  auto *a = static_cast<DateAsk *>(hookData);
  if (a) {
    switch (message) {
      case kQX_WIND_MSG_OPEN:
        return open(window, a);
      case kQX_WIND_MSG_VALUE_CHANGED:
        // The summary is left out because changed writes it itself, and reacting to that would
        // call changed again.
        if (p2 == 1 && index != kITEM_SUMMARY) changed(window, a, index);
        return 0;
      case kQX_WIND_MSG_ELEMENT_HIT:
        if (index == kITEM_SUMMARY) return 0;
        if (qx_stdpane::end_on_ok_cancel(window, index)) return 0;
        break;
      default:
        break;
    }
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

u8 QX_STDDLG_ASK_DATE(QXT_TIME *time, u32 mask, ConstStringPtr title) {
  if (!time) return 0;
  DateAsk a{*time, mask, title};
  // Day 0 or -1 counts as unset only together with a zero time, and the dialog then starts at the
  // program clock's time. Day 0 with a time of 10:00 is kept. Only the working copy is filled in,
  // so Cancel leaves the caller's stamp unset.
  const bool unset = (a.time.day == 0 || a.time.day == -1) && SMPTE_TO_WORD(a.time.time) == 0;
  if (unset) QX_ASYNC_CLOCK_TIME(&a.time);
  if (QX_DLG_DO(u16(kQX_STDDLG_DATE_DIALOG), kQX_VIEW_KIND_DIALOG, _QX_STDDLG_ASK_DATE_HOOK, &a) != 1) return 0;
  *time = a.time;
  return 1;
}
