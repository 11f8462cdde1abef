// The duration pane with its dialog, and the time-stamp pane.
#include <algorithm>

#include "pstr.h"
#include "qx_core.h"
#include "qx_dlg.h"
#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_pane.h"
#include "qx_stdpane.h"
#include "qx_stdpane_dialog.h"
#include "qx_stdpane_internal.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// Items of both pages.
enum : u16 { kITEM_FIRST = 1, kITEM_SECOND = 2, kITEM_SUMMARY = 3 };
// A step of 20 leaves 5 pixels between two rows of 15.
constexpr s16 kROW_HEIGHT = 15, kROW_STEP = 20;
constexpr s16 kDATE_STRINGS = 2051, kSTR_DAYS_UNIT = 1;
// The largest value of an unsigned 32-bit number, 2^32 - 1.
constexpr double kMAX_TIMECODE = 4294967295.0;

constexpr s16 kPAGE = 2044;  // the page's items are made by the page itself

// Items depend on the flags and the height of the host, so callers ask here before they use one. A
// closed page has none.
bool has_item(const QX_STDPANE_EDIT_QXD *p, u16 n) {
  return p->page && QX_ELEMENT_FIND_BY_INDEX(p->page->elements, n) != nullptr;
}

// The page's content rectangle: the pane's area.
Rect host_rect(const QX_STDPANE_EDIT_QXD *p) {
  Rect r{};
  QX_PANE_GET_POS(p->pane, &r);
  return r;
}

// Only the duration pane can lose its margin; a time-stamp pane keeps 10 whatever its flags.
// draw_title uses the same value, so the title lines up with the first field.
s16 margin(const QX_STDPANE_EDIT_QXD *p) {
  return p->timeStamp ? 10 : (p->flags & kQXD_PANE_NO_FRAME) ? 0 : 10;
}

// A user item over r made into a field of `type`, in the focus order when asked.
N_TEXTFIELD *field(QX_STDPANE_EDIT_QXD *p, u16 n, Rect r, s16 type, double max, bool focus) {
  // The item must exist before the text field is set up on it, as N_TN_INIT_EXTENDED is given only
  // its number. The answer is null when either step fails, and the item is then left out of the
  // focus order.
  if (!QX_ELEMENT_ADD(p->page, kQX_ELEM_KIND_USER_ITEM, n, &r, 0, nullptr, nullptr)) return nullptr;
  N_TEXTFIELD *f = N_TN_INIT_EXTENDED(nullptr, p->page, n, nullptr, type, kN_TN_FLAG_TITLE_ABOVE, 0, nullptr, 0, 0, max);
  if (f && focus) QX_WIND_ADD_FOCUS(p->page, s16(n));
  return f;
}

void open_duration(QX_STDPANE_EDIT_QXD *p) {
  const Rect c = host_rect(p);
  // A title has its baseline 16 pixels down, so the fields move from 15 to 20 to make room for it.
  const s16 m = margin(p), y = s16(c.top + (p->title[0] ? 20 : 15));
  const s16 width = (p->flags & kQXD_PANE_WIDE_DAYS) ? 85 : 50;
  // With the pane's left edge at 100 and no flags, the days field runs from 110 to 160 and the
  // timecode starts at 180. The wide form ends the days at 195 and starts the timecode at 215.
  const Rect days{y, s16(c.left + m), s16(y + kROW_HEIGHT), s16(c.left + m + width)};
  // The limit of 65535 is the most that the u16 used to read and write the days can hold. The
  // fields get no value here; they wait for QX_STDPANE_EDIT_QXD_SET.
  if (field(p, kITEM_FIRST, days, kN_TN_TYPE_INT, 65535, !(p->flags & kQXD_PANE_DAYS_NOT_FOCUSED)))
    QX_ELEMENT_SET_PROPERTY(p->page, kITEM_FIRST, kN_TN_PROP_UNIT, GETRESSTR(kDATE_STRINGS, kSTR_DAYS_UNIT));
  field(p, kITEM_SECOND, Rect{y, s16(days.right + 20), s16(y + kROW_HEIGHT), s16(c.right - 10)}, kN_TN_TYPE_SMPTE,
        kMAX_TIMECODE, true);
}

void open_time_stamp(QX_STDPANE_EDIT_QXD *p) {
  const Rect c = host_rect(p);
  const s16 h = s16(c.bottom - c.top);
  s16 y = s16(c.top + (p->title[0] ? 20 : 15));
  const bool date = p->flags & kQXT_PANE_DATE, time = p->flags & kQXT_PANE_TIME;
  auto row = [&](s16 right) { return Rect{y, s16(c.left + 10), s16(y + kROW_HEIGHT), right}; };
  // A low host puts both fields side by side in one row. The timecode keeps its place at 115 even
  // when the date is left out.
  if (h < 60) {
    if (date) field(p, kITEM_FIRST, Rect{y, s16(c.left + 10), s16(y + kROW_HEIGHT), s16(c.left + 95)}, kN_TN_TYPE_DATE, 0, true);
    if (time) field(p, kITEM_SECOND, Rect{y, s16(c.left + 115), s16(y + kROW_HEIGHT), s16(c.right - 10)}, kN_TN_TYPE_SMPTE, kMAX_TIMECODE, true);
  } else {
    // In the stacked layout y moves on only past fields that are asked for, so a timecode without
    // a date takes the first row.
    if (date) {
      field(p, kITEM_FIRST, row(s16(c.right - 20)), kN_TN_TYPE_DATE, 0, true);
      y = s16(y + kROW_STEP);
    }
    if (time) {
      field(p, kITEM_SECOND, row(s16(c.right - 10)), kN_TN_TYPE_SMPTE, kMAX_TIMECODE, true);
      y = s16(y + kROW_STEP);
    }
    // Under a title, date and timecode start at 20 and 40 and the summary at 60, ending at 75,
    // which fits a host of 80. The summary is not in the focus order.
    if (h >= 80) field(p, kITEM_SUMMARY, row(s16(c.right - 10)), kN_TN_TYPE_TEXT, 0, false);
  }
  QXT_TIME now{};
  QXT_GET(&now);
  // Comes after the fields are made, since it writes into them and into the summary; it also gives
  // p->time a starting value.
  QX_STDPANE_EDIT_QXT_SET(p, 0, &now);
}

QX_STDPANE_EDIT_QXD *create(QX_WINDOW *window, u16 index, u32 flags, ConstStringPtr title, bool timeStamp) {
  if (!window || !QX_ELEMENT_FIND_BY_INDEX(window->elements, index)) return nullptr;
  auto *p = mem_new_cleared<QX_STDPANE_EDIT_QXD>();
  if (!p) return nullptr;
  p->flags = flags;
  p->elementIndex = index;
  p->timeStamp = timeStamp ? 1 : 0;
  // The record keeps its own copy of the title, so the caller's string need not outlive the call.
  // A null title becomes an empty one, which draw_title skips and which lets the fields start
  // higher.
  STR_COPY_MAX(p->title, title ? title : QXP(""), 63);
  // The no-frame flag is honoured for the duration pane only, matching margin().
  const u32 paneFlags = kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_NO_TABS |
                        (!timeStamp && (flags & kQXD_PANE_NO_FRAME) ? u32(kQX_PANE_FLAG_NO_FRAME) : 0u);
  if (!qx_stdpane::make_one_page_pane(&p->pane, window, index, paneFlags, QXP("QXD Pane"), u16(kPAGE),
                                      timeStamp ? _QX_STDPANE_EDIT_QXT_PANE : _QX_STDPANE_EDIT_QXD_PANE, p))
    QX_STDPANE_EDIT_QXD_REMOVE(&p);
  return p;
}

void draw_title(QX_STDPANE_EDIT_QXD *p) {
  QX_VIEW *view = p->page ? p->page->view : nullptr;
  // The title is painted on the page rather than held by an item, so it has to be drawn again at
  // each draw message.
  if (!p->title[0] || !view || !QX_VIEW_IS_VISIBLE(view)) return;
  const Rect c = host_rect(p);
  QX_GDI_SAVE save;
  // The font and pen are changed only between GDI_ENTER and GDI_LEAVE, which share one saved
  // state.
  GDI_ENTER(&view->gdi, &save);
  GDI_SET_TEXT_SPECS(&view->gdi, ap.fontNames[0], 0, ap.fontSizes[0]);
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_TEXT2, 1, kQX_APPEAR_STATE_ENABLED, nullptr);
  DRW_MOVETO(&view->gdi, s16(c.left + margin(p)), s16(c.top + (p->timeStamp ? 15 : 16)));
  DRW_STRING(&view->gdi, p->title);
  GDI_LEAVE(&view->gdi, &save);
}

void write_summary(QX_STDPANE_EDIT_QXD *p) {
  if (!has_item(p, kITEM_SUMMARY)) return;
  QXT_TIME t{};
  // Reads the fields back through QX_STDPANE_EDIT_QXT_GET, so the line shows what is being edited,
  // with hidden parts taken from p->time.
  QX_STDPANE_EDIT_QXT_GET(p, 0, &t);
  const bool date = p->flags & kQXT_PANE_DATE, time = p->flags & kQXT_PANE_TIME;
  Str255 text{};
  QXT_TO_STRING(&t, 0, date, time, time, text);
  QX_ELEMENT_SETVAL_BY_TYPE(p->page, kITEM_SUMMARY, kQX_VALTYPE_PSTRING, text);
}

}  // namespace

QX_STDPANE_EDIT_QXD *QX_STDPANE_EDIT_QXD_CREATE(QX_WINDOW *window, u16 index, u32 flags, ConstStringPtr title) {
  return create(window, index, flags, title, false);
}

QX_STDPANE_EDIT_QXD *QX_STDPANE_EDIT_QXT_CREATE(QX_WINDOW *window, u16 index, u32 flags, ConstStringPtr title) {
  return create(window, index, flags, title, true);
}

void QX_STDPANE_EDIT_QXD_REMOVE(QX_STDPANE_EDIT_QXD **pane) {
  if (!pane || !*pane) return;
  // The pane is killed while the record still exists, because the page hook uses the record as its
  // hook data.
  qx_stdpane::kill_pane(&(*pane)->pane);
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(pane));
}

void QX_STDPANE_EDIT_QXD_SET(QX_STDPANE_EDIT_QXD *p, s32, const QXD_DURATION *d) {
  // The duration lives only in the two fields, not in the record, so a call while the page is
  // closed has no effect and is not made up for later.
  if (!p || !p->page || !d) return;
  u16 days = d->days;
  QX_ELEMENT_SETVAL_BY_TYPE(p->page, kITEM_FIRST, kQX_VALTYPE_U16, &days);
  SMPTE_TIME t = QXD_TIME_OF_DAY(d);
  QX_ELEMENT_SETVAL_BY_TYPE(p->page, kITEM_SECOND, kQX_VALTYPE_TIMECODE, &t);
}

void QX_STDPANE_EDIT_QXD_GET(QX_STDPANE_EDIT_QXD *p, s32, QXD_DURATION *d) {
  // With the page closed *d keeps its old contents; past this point every part is set anew.
  if (!p || !p->page || !d) return;
  *d = QXD_DURATION{};
  u16 days = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(p->page, kITEM_FIRST, kQX_VALTYPE_U16, &days);
  SMPTE_TIME t{};
  QX_ELEMENT_GETVAL_BY_TYPE(p->page, kITEM_SECOND, kQX_VALTYPE_TIMECODE, &t);
  d->days = days;
  d->hours = t.hours, d->minutes = t.minutes, d->seconds = t.seconds, d->frames = t.frames;
  // The total is worked out last, from the parts just read, so that it agrees with them.
  d->total = QXD_TO_FRAMES(d);
}

void QX_STDPANE_EDIT_QXT_SET(QX_STDPANE_EDIT_QXD *p, s32, const QXT_TIME *time) {
  if (!p || !p->page || !time) return;
  // The whole time is kept, including parts that have no field, so that QX_STDPANE_EDIT_QXT_GET
  // can give them back.
  p->time = *time;
  u32 day = u32(time->day);
  SMPTE_TIME t = time->time;
  if (p->flags & kQXT_PANE_DATE) QX_ELEMENT_SETVAL_BY_TYPE(p->page, kITEM_FIRST, kQX_VALTYPE_U32, &day);
  if (p->flags & kQXT_PANE_TIME) QX_ELEMENT_SETVAL_BY_TYPE(p->page, kITEM_SECOND, kQX_VALTYPE_TIMECODE, &t);
  write_summary(p);
}

void QX_STDPANE_EDIT_QXT_GET(QX_STDPANE_EDIT_QXD *p, s32, QXT_TIME *time) {
  if (!p || !p->page || !time) return;
  *time = p->time;
  u32 day = 0;
  // The & binds tighter than &&, so this tests the flag first and then the item. Without the field
  // the day from p->time stands: a pane with only the time flag returns the day last set with the
  // edited timecode.
  if (p->flags & kQXT_PANE_DATE && has_item(p, kITEM_FIRST)) {
    QX_ELEMENT_GETVAL_BY_TYPE(p->page, kITEM_FIRST, kQX_VALTYPE_U32, &day);
    time->day = s32(day);
  }
  if (p->flags & kQXT_PANE_TIME && has_item(p, kITEM_SECOND))
    QX_ELEMENT_GETVAL_BY_TYPE(p->page, kITEM_SECOND, kQX_VALTYPE_TIMECODE, &time->time);
}

namespace {

// What both pages do: note the page window, draw the title, report changes of items 1 and 2.
s32 page_event(QX_STDPANE_EDIT_QXD *p, QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
               void *ptr) {
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      // Noted first, because the open routines add their items to p->page.
      p->page = window;
      if (p->timeStamp) open_time_stamp(p);
      else open_duration(p);
      return 0;
    case kQX_WIND_MSG_DRAW:
      draw_title(p);
      break;
    case kQX_WIND_MSG_VALUE_CHANGED:
      // Changes of the summary line stop here, so the container does not hear of text the pane
      // wrote itself.
      if (index != kITEM_FIRST && index != kITEM_SECOND) return 0;
      if (p->timeStamp) {
        // Source and target are the same record: the parts without a field keep their values and
        // the fields overwrite the rest. This comes before the container is told, so a container
        // that asks at once gets the new time and the summary is already up to date.
        QX_STDPANE_EDIT_QXT_GET(p, 0, &p->time);
        write_summary(p);
      }
      qx_stdpane::tell_container(p->pane, p->elementIndex, p2);
      return 0;
    case kQX_WIND_MSG_CLOSING:
      // Once this is null the set and get calls return at once instead of using a closed window.
      if (p->page == window) p->page = nullptr;
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

}  // namespace

s32 _QX_STDPANE_EDIT_QXD_PANE(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                              void *hookData) {
  auto *p = static_cast<QX_STDPANE_EDIT_QXD *>(hookData);
  if (!p) return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  return page_event(p, window, message, p2, index, element, ptr);
}

s32 _QX_STDPANE_EDIT_QXT_PANE(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                              void *hookData) {
  // Both hooks run the same code; p->timeStamp, set at creation, decides which page is built.
  return _QX_STDPANE_EDIT_QXD_PANE(window, message, p2, index, element, ptr, hookData);
}

// ---- the duration dialog ---------------------------------------------------------------------

namespace {

using DurationDialog = qx_stdpane::PANE_DIALOG<QX_STDPANE_EDIT_QXD, QXD_DURATION, u32>;
constexpr qx_stdpane::PANE_CALLS<QX_STDPANE_EDIT_QXD, QXD_DURATION, u32> kDurationCalls{
    .create = QX_STDPANE_EDIT_QXD_CREATE,
    .set = QX_STDPANE_EDIT_QXD_SET,
    .get = QX_STDPANE_EDIT_QXD_GET,
    .remove = QX_STDPANE_EDIT_QXD_REMOVE,
};

}  // namespace

s32 _QX_STDDLG_ASK_DURATION_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                                 void *hookData) {
  return qx_stdpane::pane_dialog_hook(static_cast<DurationDialog *>(hookData), window, message, p2, index, element,
                                      ptr);
}

u8 QX_STDDLG_ASK_DURATION(QXD_DURATION *duration, u32 flags, ConstStringPtr title) {
  if (!duration) return 0;
  // The caller's duration is handed over without a copy, since pane_dialog_hook only reads it at
  // open and writes it on OK alone.
  DurationDialog d{.calls = kDurationCalls, .value = duration, .flags = flags, .title = title};
  return QX_DLG_DO(u16(kQX_STDDLG_DURATION_DIALOG), kQX_VIEW_KIND_DIALOG, _QX_STDDLG_ASK_DURATION_HOOK, &d) == 1 ? 1 : 0;
}
