// Timeline: the record's properties, track properties, redrawing, relative time, the default
// position and the owner's messages.
#include "qx_ntimeline.h"

#include <algorithm>
#include <cstring>

#include "qx_elems.h"
#include "qx_ntimeline_internal.h"
#include "qx_pane.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_wind.h"

namespace tl_detail {

QXT_TIME time_zero() { return QXT_TIME{SMPTE_TIME{0, 0, 0, 0}, 0}; }

// Compares the stored bytes of the timecode, not the order that QXT_COMPARE gives.
bool same_time(const QXT_TIME &a, const QXT_TIME &b) {
  return a.day == b.day && std::memcmp(&a.time, &b.time, sizeof a.time) == 0;
}

// Both ends belong to the range: a time at or before a gives a, and a time past b gives b.
QXT_TIME clamped(const QXT_TIME &t, const QXT_TIME &a, const QXT_TIME &b) {
  if (!QXT_AFTER(&t, &a)) return a;
  if (QXT_COMPARE(&t, &b, nullptr) > 0) return b;
  return t;
}

u64 frames_between(const QXT_TIME &a, const QXT_TIME &b) {
  QXD_DURATION d;
  QXT_COMPARE(&a, &b, &d);
  return QXD_TO_QXUInt64(&d);
}

// QXT_ADD_FRAMES is given at most 0x7FFFFFFF frames at a time, so a 64-bit count is split.
// 5000000000 frames go as 2147483647 twice and then 705032706; a count of 0 leaves the time alone.
void add_frames(QXT_TIME *t, u64 frames) {
  while (frames) {
    const u32 step = u32(std::min<u64>(frames, 0x7FFFFFFFu));
    QXT_ADD_FRAMES(t, step);
    frames -= step;
  }
}

// The same split as in add_frames, going backwards.
void sub_frames(QXT_TIME *t, u64 frames) {
  while (frames) {
    const u32 step = u32(std::min<u64>(frames, 0x7FFFFFFFu));
    QXT_SUB_FRAMES(t, step);
    frames -= step;
  }
}

u8 selecting(const N_TIMELINE *tl) { return (tl->flags & kN_TIMELINE_FLAG_SELECT) ? 1 : 0; }

// The end is exclusive: a view of 100 frames starting at frame 0 ends at frame 100, the first one
// after it.
QXT_TIME view_end(const N_TIMELINE *tl) {
  QXT_TIME e = tl->viewStart;
  QXT_ADD_FRAMES(&e, tl->visibleSpan);
  return e;
}

u32 page_key(const N_TIMELINE *tl) { return tl->pane ? QX_PANE_GET_SELECTED(tl->pane) : 0; }

// Null while the pane shows some other page, and also when the page is selected but has no window.
QX_WINDOW *std_page(const N_TIMELINE *tl) {
  return page_key(tl) == kN_TIMELINE_PAGE_STD ? tl->pageWindow : nullptr;
}

}  // namespace tl_detail

using namespace tl_detail;

namespace {

// Property 9's keep mark: the cursor's place as a share of the span, until the redraw.
struct ZoomKeep {
  bool set = false;
  // Distance from the view's start to the cursor divided by the visible span; 0.25 is a quarter of
  // the way in.
  float ratio = 0;
};

// Stores the value held to its limits in *out and sets the two buttons to match. With limits -3
// and 4, a value of 9 stores 4 and turns off the button for higher values. The caller decides
// which button belongs to which end.
void set_buttons(N_TIMELINE *tl, s16 value, s16 minimum, s16 maximum, s16 lower, s16 higher, s16 *out) {
  // lower: the button disabled at the minimum; higher: the one disabled at the maximum
  QX_WINDOW *w = tl->pageWindow;
  if (value <= minimum) {
    *out = minimum;
    QX_ELEMENT_SETSTATE(w, lower, 0);
    QX_ELEMENT_SETSTATE(w, higher, 1);
  } else if (value >= maximum) {
    *out = maximum;
    QX_ELEMENT_SETSTATE(w, higher, 0);
    QX_ELEMENT_SETSTATE(w, lower, 1);
  } else {
    *out = value;
    QX_ELEMENT_SETSTATE(w, lower, 1);
    QX_ELEMENT_SETSTATE(w, higher, 1);
  }
}

}  // namespace

void tl_detail::show_span(N_TIMELINE *tl) {
  QXD_DURATION d;
  QXD_MAKE_FROM_FRAMES(&d, tl->visibleSpan);
  Str255 s;
  QXD_TO_STRING(&d, s);
  QX_ELEMENT_SETVAL_BY_TYPE(tl->pageWindow, kN_TIMELINE_EL_SPAN, kQX_VALTYPE_PSTRING, s);
}

namespace {

// Only the span changes here. The view's start stays put, and the cursor's share is left in keep
// for finish_keep, which runs later and only if the caller asked for a redraw.
void set_hzoom(N_TIMELINE *tl, s16 zoom, ZoomKeep *keep) {
  set_buttons(tl, zoom, tl->hZoomMin, tl->hZoomMax, kN_TIMELINE_EL_ZOOM_IN, kN_TIMELINE_EL_ZOOM_OUT, &tl->hZoom);
  // Must come before visibleSpan changes, since the share refers to the old span. A cursor out of
  // view has no place to keep, and a zero span could not be divided by. A cursor 500 frames into a
  // span of 2000 gives 0.25.
  if ((tl->flags & kN_TIMELINE_FLAG_ZOOM_KEEPS_CURSOR) && N_TIMELINE_STD_VIEW_QXT_IS_VISIBLE(tl, &tl->cursor, nullptr) &&
      tl->visibleSpan) {
    QXD_DURATION d;
    QXT_COMPARE(&tl->viewStart, &tl->cursor, &d);
    keep->ratio = float(QXD_TO_FRAMES(&d)) / float(tl->visibleSpan);
    keep->set = true;
  }
  // Each zoom level halves or doubles the base span: with a base of 3000 frames, -2 shows 750 and
  // 1 shows 6000. Shifting a 32-bit value by 32 or more is undefined, so levels that far out give
  // 0 instead.
  const s16 z = tl->hZoom;
  if (z < 0) tl->visibleSpan = z <= -32 ? 0 : tl->baseSpan / (u32(1) << -z);
  else if (z > 0) tl->visibleSpan = z >= 32 ? 0 : u32(u64(tl->baseSpan) << z);
  else tl->visibleSpan = tl->baseSpan;
  show_span(tl);
  // The owner gets the address of a copy, so writing to it does not change the record, and its
  // reply is not used.
  s16 sent = tl->hZoom;
  _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_HZOOM, 0, intptr_t(&sent));
  _N_TIMELINE_STD_VIEW_SET_SLIDER_AND_BUTTONS(tl);
}

// Puts the cursor back at its old share of the new span. With a ratio of 0.25 and a new span of
// 1000, k is 250, so a cursor at frame 10000 gives a view starting at 9750.
void finish_keep(N_TIMELINE *tl, const ZoomKeep &keep) {
  if (!keep.set) return;
  const double k = double(tl->visibleSpan) * keep.ratio;
  const QXT_TIME zero = time_zero();
  QXD_DURATION d;
  QXT_COMPARE(&zero, &tl->cursor, &d);
  // A cursor no more than k frames after time zero would need a start before zero, so the view
  // starts at zero.
  if (double(QXD_TO_FRAMES(&d)) <= k) {
    tl->viewStart = zero;
  } else {
    tl->viewStart = tl->cursor;
    QXT_SUB_FRAMES(&tl->viewStart, u32(k));
  }
  _N_TIMELINE_STD_VIEW_SET_SLIDER_AND_BUTTONS(tl);
}

// The record and its row list each hold the height and must agree. Both are written before the
// pane gets its own rectangle again, so anything that call lays out already sees the new height.
void set_row_height(N_TIMELINE *tl, u16 h) {
  tl->rowHeight = h;
  tl->rv.rowHeight = h;
  if (!tl->pane) return;
  Rect r{};
  if (QX_PANE_GET_POS(tl->pane, &r)) QX_PANE_SET_RECT(tl->pane, &r);
}

void set_vzoom(N_TIMELINE *tl, s16 zoom) {
  set_buttons(tl, zoom, tl->vZoomMin, tl->vZoomMax, kN_TIMELINE_EL_VZOOM_OUT, kN_TIMELINE_EL_VZOOM_IN, &tl->vZoom);
  s16 z = tl->vZoom;
  u16 h = tl->rowHeight;
  // The owner may supply the height itself: with kN_TIMELINE_REPLY_USE, h is taken as the callback
  // left it. Otherwise the height comes from z, including any change the callback made to it,
  // while tl->vZoom keeps its value.
  if (_N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_VZOOM, 0, intptr_t(&z), intptr_t(&h)) != kN_TIMELINE_REPLY_USE) {
    const u32 base = tl->baseRowHeight;
    // Positive levels make rows lower and negative ones make them taller: with a base of 40, level
    // 1 gives 20 and level -1 gives 80. From 16 levels on the height is 0.
    if (z > 0) h = u16(z >= 16 ? 0 : base >> z);
    else if (z < 0) h = u16(z <= -16 ? 0 : base << -z);
    else h = u16(base);
  }
  set_row_height(tl, h);
}

void set_view_start(N_TIMELINE *tl, const QXT_TIME &t) {
  tl->viewStart = clamped(t, tl->rangeStart, tl->rangeEnd);
  // While selecting, the start fields belong to the selection and are filled by selection_shown,
  // so the view must not overwrite them.
  if (!selecting(tl)) show_time(tl, &tl->viewStart, 0);
  _N_TIMELINE_STD_VIEW_SET_SLIDER_AND_BUTTONS(tl);
}

// Brings the time fields, the selector, the length text and the row list into line with selStart
// and selEnd. Outside selection mode nothing is shown, though the callers have already stored the
// new times.
void selection_shown(N_TIMELINE *tl) {
  if (!selecting(tl)) return;
  show_time(tl, &tl->selStart, 0);
  show_time(tl, &tl->selEnd, 1);
  _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 1);
  QXD_DURATION d;
  QXT_COMPARE(&tl->selStart, &tl->selEnd, &d);
  Str255 s;
  QXD_TO_STRING(&d, s);
  QX_ELEMENT_SETVAL_BY_TYPE(tl->pageWindow, kN_TIMELINE_EL_LENGTH, kQX_VALTYPE_PSTRING, s);
  N_RV_DRAW(&tl->rv);
}

// The limit goes to the start date field only; type says whether it is the lower or the upper one.
void set_day_limit(N_TIMELINE *tl, const QXT_TIME &t, u16 type) {
  u32 day = u32(t.day);
  QX_ELEMENT_SETVAL_BY_TYPE(tl->pageWindow, kN_TIMELINE_EL_START_DATE, type, &day);
}

void set_focus_member(QX_WINDOW *w, s16 index, bool member) {
  if (member) QX_WIND_ADD_FOCUS(w, index);
  else QX_WIND_REMOVE_FOCUS(w, index);
}

// A key the pane has no page for is refused before the pane lets go of its current page.
bool has_page(const QX_PANE *pane, u32 key) {
  // A null pane ends the loop at once and counts as having no pages.
  for (u16 i = 0; pane && i < pane->pageCount; ++i)
    if (pane->pages[i].key == key) return true;
  return false;
}

// Values arrive as untyped pointers. Copying the bytes avoids any demand on their alignment, but
// the caller must supply an object of exactly the type the property uses.
template <typename T>
T read(const void *v) {
  T x;
  std::memcpy(&x, v, sizeof x);
  return x;
}

// Sets one property; false when refused. keep carries a cursor-keeping zoom to the redraw.
bool set_one(N_TIMELINE *tl, u32 property, const void *v, ZoomKeep *keep) {
  switch (property) {
    case kN_TIMELINE_PROP_FRAME:
      // Values out of range are pulled in and not refused: 5 is stored as 2.
      tl->frame = std::clamp<s16>(read<s16>(v), -2, 2);
      return true;
    case kN_TIMELINE_PROP_PAGE: {
      const u32 key = read<u32>(v), before = page_key(tl);
      if (!has_page(tl->pane, key) || !QX_PANE_SELECT(tl->pane, key, 1)) return false;
      u32 now = key;
      // The owner hears of a page only when it differs from the one shown before; selecting the
      // current page again still succeeds.
      if (key != before) _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_PAGE_CHANGED, 0, intptr_t(&now));
      return true;
    }
    case kN_TIMELINE_PROP_RANGE_START: {
      const QXT_TIME t = read<QXT_TIME>(v);
      // The two ends are checked against each other as they stand, so the order of calls matters.
      // To move a range from days 1-5 to days 10-15, set the end first, because a start of 10 is
      // refused while the end is still 5. To move it back, set the start first.
      if (QXT_AFTER(&t, &tl->rangeEnd)) return false;
      tl->rangeStart = t;
      set_day_limit(tl, t, kQX_VALTYPE_MIN);
      if (!QXT_AFTER(&tl->viewStart, &t)) set_view_start(tl, t);
      return true;
    }
    case kN_TIMELINE_PROP_RANGE_END: {
      const QXT_TIME t = read<QXT_TIME>(v);
      if (!QXT_AFTER(&t, &tl->rangeStart)) return false;
      tl->rangeEnd = t;
      set_day_limit(tl, t, kQX_VALTYPE_MAX);
      // A view starting beyond the new end is pulled back to it; an end that moves without passing
      // the view's start leaves the view alone.
      if (QXT_COMPARE(&tl->viewStart, &t, nullptr) > 0) set_view_start(tl, t);
      return true;
    }
    case kN_TIMELINE_PROP_VIEW_START: set_view_start(tl, read<QXT_TIME>(v)); return true;
    case kN_TIMELINE_PROP_BASE_SPAN:
      tl->baseSpan = tl->visibleSpan = read<u32>(v);
      // The limit properties refuse values that would leave 0 out of range, so level 0 can be
      // selected and the new base becomes the visible span. visibleSpan is set beforehand so that
      // a kept cursor is measured against the new span.
      set_hzoom(tl, 0, keep);
      return true;
    case kN_TIMELINE_PROP_HZOOM: set_hzoom(tl, read<s16>(v), keep); return true;
    case kN_TIMELINE_PROP_HZOOM_MIN:
    case kN_TIMELINE_PROP_VZOOM_MIN: {
      const s16 m = read<s16>(v);
      // A minimum above 0 is refused so that level 0, the base size, stays reachable. A current
      // zoom below the new minimum is raised to it.
      if (m > 0) return false;
      const bool h = property == kN_TIMELINE_PROP_HZOOM_MIN;
      (h ? tl->hZoomMin : tl->vZoomMin) = m;
      if (h && tl->hZoom < m) set_hzoom(tl, m, keep);
      if (!h && tl->vZoom < m) set_vzoom(tl, m);
      return true;
    }
    case kN_TIMELINE_PROP_HZOOM_MAX:
    case kN_TIMELINE_PROP_VZOOM_MAX: {
      const s16 m = read<s16>(v);
      // The mirror of the minimum: negative values are refused, and a zoom above the new maximum
      // comes down to it.
      if (m < 0) return false;
      const bool h = property == kN_TIMELINE_PROP_HZOOM_MAX;
      (h ? tl->hZoomMax : tl->vZoomMax) = m;
      if (h && tl->hZoom > m) set_hzoom(tl, m, keep);
      if (!h && tl->vZoom > m) set_vzoom(tl, m);
      return true;
    }
    case kN_TIMELINE_PROP_VZOOM: set_vzoom(tl, read<s16>(v)); return true;
    case kN_TIMELINE_PROP_NAME_WIDTH: tl->nameWidth = read<u16>(v); return true;
    case kN_TIMELINE_PROP_ROW_HEIGHT: set_row_height(tl, read<u16>(v)); return true;
    case kN_TIMELINE_PROP_SLIDER_MODE: return set_slider_mode(tl, read<u32>(v));
    case kN_TIMELINE_PROP_RELATIVE: {
      tl->relative = read<u8>(v);
      // In relative mode show_time fills the date fields with text instead of a day number, and
      // they leave the focus order for as long as that lasts.
      set_focus_member(tl->pageWindow, kN_TIMELINE_EL_START_DATE, !tl->relative);
      set_focus_member(tl->pageWindow, kN_TIMELINE_EL_END_DATE, !tl->relative);
      // The times themselves do not change. Setting them again makes show_time write the fields in
      // the new form, relative or absolute.
      if (selecting(tl)) {
        const QXT_TIME s = tl->selStart, e = tl->selEnd;
        N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_SEL_START, &s, 1);
        N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_SEL_END, &e, 1);
      } else {
        const QXT_TIME s = tl->viewStart;
        N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_VIEW_START, &s, 1);
      }
      return true;
    }
    case kN_TIMELINE_PROP_ORIGIN: tl->origin = read<QXT_TIME>(v); return true;
    case kN_TIMELINE_PROP_SEL_START: {
      tl->selStart = clamped(read<QXT_TIME>(v), tl->rangeStart, tl->rangeEnd);
      if (QXT_AFTER(&tl->selStart, &tl->selEnd)) {
        const QXT_TIME s = tl->selStart;
        N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_SEL_END, &s, 1);
      }
      // The cursor goes along with the start of the selection; setting the end leaves it where it
      // is.
      tl->cursor = tl->selStart;
      selection_shown(tl);
      return true;
    }
    case kN_TIMELINE_PROP_SEL_END: {
      const QXT_TIME t = read<QXT_TIME>(v);
      if (!QXT_AFTER(&t, &tl->selStart)) return false;
      tl->selEnd = clamped(t, tl->rangeStart, tl->rangeEnd);
      selection_shown(tl);
      return true;
    }
    // Collapses the selection to one point. The three times are written directly, so the ordering
    // test of the end property does not apply.
    case kN_TIMELINE_PROP_SEL_POINT:
      tl->selStart = clamped(read<QXT_TIME>(v), tl->rangeStart, tl->rangeEnd);
      tl->selEnd = tl->cursor = tl->selStart;
      selection_shown(tl);
      return true;
    // Moves the cursor alone: the selection and the time fields stay as they are.
    case kN_TIMELINE_PROP_CURSOR:
      tl->cursor = clamped(read<QXT_TIME>(v), tl->rangeStart, tl->rangeEnd);
      _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 0);
      N_RV_DRAW(&tl->rv);
      return true;
    case kN_TIMELINE_PROP_CURSOR_COLOR: std::memcpy(tl->cursorColor, v, sizeof tl->cursorColor); return true;
    case kN_TIMELINE_PROP_CLICK_MODE: {
      tl->clickMode = read<u32>(v);
      QX_WINDOW *w = tl->pageWindow;
      // The three buttons act as one group: the one for the current mode gets 1 and the others 0.
      // A mode that matches none of them clears all three.
      QX_ELEMENT_SETVAL(w, kN_TIMELINE_EL_MODE_SELECT, tl->clickMode == kN_TIMELINE_MODE_SELECT);
      QX_ELEMENT_SETVAL(w, kN_TIMELINE_EL_MODE_TRIM, tl->clickMode == kN_TIMELINE_MODE_TRIM);
      QX_ELEMENT_SETVAL(w, kN_TIMELINE_EL_MODE_MOVE, tl->clickMode == kN_TIMELINE_MODE_MOVE);
      return true;
    }
    case kN_TIMELINE_PROP_LIST_PAGE: {
      if (!tl->listPane) return false;
      const u32 key = read<u32>(v), before = QX_PANE_GET_SELECTED(tl->listPane);
      if (!has_page(tl->listPane, key) || !QX_PANE_SELECT(tl->listPane, key, 1)) return false;
      u32 now = key;
      if (key != before) _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_LIST_PAGE_CHANGED, 0, intptr_t(&now));
      return true;
    }
    // Zero is stored as 1, so a later division by this value cannot be by zero.
    case kN_TIMELINE_PROP_SCROLL_DIVISOR: tl->scrollDivisor = std::max<u8>(read<u8>(v), 1); return true;
    default: return false;  // read-only or unknown
  }
}

// The result points into tl->tracks and holds only as long as that array stays in place. A null
// timeline gives null, which is why the track property calls do not test tl themselves.
N_TIMELINE_TRACK *track_by_id(N_TIMELINE *tl, u32 id) {
  u16 i = 0;
  return _N_TIMELINE_GET_TRACK_INDEX_BY_ID(tl, id, &i) ? &tl->tracks[i] : nullptr;
}

}  // namespace

// Without a callback the answer is 1. Several senders pass the address of a local variable as a
// parameter, so a callback must not keep such a pointer after it returns.
s32 _N_TIMELINE_SEND_MESSAGE(N_TIMELINE *tl, u32 message, intptr_t p2, intptr_t p3, intptr_t p4, intptr_t p5,
                             intptr_t p6, intptr_t p7) {
  if (!tl || !tl->callback) return 1;
  return tl->callback(tl, message, p2, p3, p4, p5, p6, p7, tl->userData);
}

u8 N_TIMELINE_GET_PROPERTY(N_TIMELINE *tl, u32 property, void *out) {
  if (!tl || !out) return 0;
  // Copies the value at its own size, so out must have room for the property's type: a whole
  // QXT_TIME for the range start, for example, but two bytes for a width.
  auto put = [&](const auto &v) {
    std::memcpy(out, &v, sizeof v);
    return u8(1);
  };
  switch (property) {
    case kN_TIMELINE_PROP_FRAME: return put(tl->frame);
    case kN_TIMELINE_PROP_CREATOR_VALUE: return put(tl->creatorValue);
    case kN_TIMELINE_PROP_PAGE: return put(page_key(tl));
    case kN_TIMELINE_PROP_RANGE_START: return put(tl->rangeStart);
    case kN_TIMELINE_PROP_RANGE_END: return put(tl->rangeEnd);
    case kN_TIMELINE_PROP_TRACK_COUNT: return put(tl->trackCount);
    case kN_TIMELINE_PROP_VIEW_START: return put(tl->viewStart);
    case kN_TIMELINE_PROP_BASE_SPAN: return put(tl->baseSpan);
    case kN_TIMELINE_PROP_VISIBLE_SPAN: return put(tl->visibleSpan);
    case kN_TIMELINE_PROP_HZOOM: return put(tl->hZoom);
    case kN_TIMELINE_PROP_HZOOM_MIN: return put(tl->hZoomMin);
    case kN_TIMELINE_PROP_HZOOM_MAX: return put(tl->hZoomMax);
    case kN_TIMELINE_PROP_VZOOM: return put(tl->vZoom);
    case kN_TIMELINE_PROP_VZOOM_MIN: return put(tl->vZoomMin);
    case kN_TIMELINE_PROP_VZOOM_MAX: return put(tl->vZoomMax);
    case kN_TIMELINE_PROP_VISIBLE_TRACKS: return put(tl->visibleTrackCount);
    case kN_TIMELINE_PROP_NAME_WIDTH: return put(tl->nameWidth);
    case kN_TIMELINE_PROP_TIME_WIDTH: return put(u16(tl->timeRight - tl->nameWidth));
    case kN_TIMELINE_PROP_LIST_HEIGHT: return put(u16(tl->rv.rowRect.bottom - tl->rv.rowRect.top));
    case kN_TIMELINE_PROP_ROW_HEIGHT: return put(tl->rowHeight);
    case kN_TIMELINE_PROP_SLIDER_MODE: return put(tl->sliderMode);
    case kN_TIMELINE_PROP_RELATIVE: return put(tl->relative);
    case kN_TIMELINE_PROP_ORIGIN: return put(tl->origin);
    case kN_TIMELINE_PROP_SEL_START: return put(tl->selStart);
    case kN_TIMELINE_PROP_SEL_END: return put(tl->selEnd);
    // Not stored in the record: the length is worked out from the two ends on each call and handed
    // over as a QXD_DURATION.
    case kN_TIMELINE_PROP_SEL_LENGTH: {
      QXD_DURATION d;
      QXT_COMPARE(&tl->selStart, &tl->selEnd, &d);
      return put(d);
    }
    case kN_TIMELINE_PROP_CURSOR: return put(tl->cursor);
    case kN_TIMELINE_PROP_CLICK_MODE: return put(tl->clickMode);
    case kN_TIMELINE_PROP_LIST_PAGE:
      if (!tl->listPane) return 0;
      return put(QX_PANE_GET_SELECTED(tl->listPane));
    case kN_TIMELINE_PROP_LIST_PANE:
      if (!tl->listPane) return 0;
      return put(tl->listPane);
    case kN_TIMELINE_PROP_SCROLL_DIVISOR: return put(tl->scrollDivisor);
    default: return 0;
  }
}

// Returns 0 when the value is refused, and then nothing is redrawn. Without redraw the
// cursor-keeping shift is dropped too, because keep lives only in this call.
u8 N_TIMELINE_SET_PROPERTY(N_TIMELINE *tl, u32 property, const void *value, u8 redraw) {
  if (!tl || !value) return 0;
  ZoomKeep keep;
  if (!set_one(tl, property, value, &keep)) return 0;
  if (!redraw) return 1;
  // Has to come before the redraw, which would otherwise draw the view from its old start.
  finish_keep(tl, keep);
  N_TIMELINE_REDRAW(tl, 0);
  return 1;
}

// Takes the first track with the id. On failure *index is left untouched, so the result must be
// checked first; index may be null if only existence matters.
u8 _N_TIMELINE_GET_TRACK_INDEX_BY_ID(N_TIMELINE *tl, u32 id, u16 *index) {
  if (!tl || !tl->tracks) return 0;
  for (u16 i = 0; i < tl->trackCount; ++i) {
    if (tl->tracks[i].id != id) continue;
    if (index) *index = i;
    return 1;
  }
  return 0;
}

// The row is the number of visible tracks before this one. If track 1 of four is hidden, track 3
// is in row 2, and track 1 itself has no row and gives 0x7FFF.
u16 _N_TIMELINE_STD_VIEW_TRACK_INDEX_TO_RV_INDEX(N_TIMELINE *tl, u16 trackIndex) {
  if (!tl || !tl->tracks || trackIndex >= tl->trackCount || !tl->tracks[trackIndex].visible) return 0x7FFF;
  u16 row = 0;
  for (u16 i = 0; i < trackIndex; ++i) row = u16(row + (tl->tracks[i].visible ? 1 : 0));
  return row;
}

// The way back: row counts down over the visible tracks. With track 1 hidden, row 1 is track 2. A
// row past the last visible track gives 0x7FFF.
u16 _N_TIMELINE_STD_VIEW_RV_INDEX_TO_TRACK_INDEX(N_TIMELINE *tl, u16 row) {
  if (!tl || !tl->tracks) return 0x7FFF;
  for (u16 i = 0; i < tl->trackCount; ++i) {
    if (!tl->tracks[i].visible) continue;
    if (row == 0) return i;
    --row;
  }
  return 0x7FFF;
}

u8 N_TIMELINE_TRACK_GET_PROPERTY(N_TIMELINE *tl, u32 trackId, u32 property, void *out) {
  if (!out) return 0;
  N_TIMELINE_TRACK *t = track_by_id(tl, trackId);
  if (!t) return 0;
  switch (property) {
    // Copies the length byte and the characters, so a name of five letters fills six bytes of out.
    case kN_TIMELINE_TRACK_PROP_NAME: std::memcpy(out, t->name, size_t(t->name[0]) + 1); return 1;
    case kN_TIMELINE_TRACK_PROP_VISIBLE: std::memcpy(out, &t->visible, 1); return 1;
    case kN_TIMELINE_TRACK_PROP_SELECTED: std::memcpy(out, &t->selected, 1); return 1;
    case kN_TIMELINE_TRACK_PROP_VALUE1: std::memcpy(out, &t->value1, 4); return 1;
    case kN_TIMELINE_TRACK_PROP_VALUE2: std::memcpy(out, &t->value2, 4); return 1;
    default: return 0;
  }
}

u8 N_TIMELINE_TRACK_SET_PROPERTY(N_TIMELINE *tl, u32 trackId, u32 property, const void *value, u8 redraw) {
  if (!value) return 0;
  N_TIMELINE_TRACK *t = track_by_id(tl, trackId);
  if (!t) return 0;
  switch (property) {
    case kN_TIMELINE_TRACK_PROP_NAME: STR_COPY_MAX(t->name, static_cast<ConstStringPtr>(value), 63); break;
    case kN_TIMELINE_TRACK_PROP_VISIBLE: {
      const u8 v = read<u8>(value);
      // The count moves only when a track really changes between shown and hidden, so setting the
      // same value twice does not count it twice. The row list then gets the new count as its
      // maximum, since it holds visible tracks only.
      if (!t->visible && v) ++tl->visibleTrackCount;
      else if (t->visible && !v) --tl->visibleTrackCount;
      t->visible = v;
      N_RV_SETMAX_NO_DRAW(&tl->rv, tl->visibleTrackCount);
      break;
    }
    case kN_TIMELINE_TRACK_PROP_SELECTED: t->selected = read<u8>(value); break;
    case kN_TIMELINE_TRACK_PROP_VALUE1: t->value1 = read<s32>(value); break;
    case kN_TIMELINE_TRACK_PROP_VALUE2: t->value2 = read<s32>(value); break;
    default: return 0;
  }
  if (redraw) N_TIMELINE_REDRAW(tl, 0);
  return 1;
}

// Track id 0 means the whole list. While selecting, any id redraws everything, even an unknown
// one; otherwise an unknown id gives 0.
u8 N_TIMELINE_REDRAW(N_TIMELINE *tl, u32 trackId) {
  if (!tl) return 0;
  u16 index = 0;
  const bool found = trackId && _N_TIMELINE_GET_TRACK_INDEX_BY_ID(tl, trackId, &index);
  if (trackId && !selecting(tl) && !found) return 0;
  // With another page showing there is nothing to draw, and that counts as success.
  if (page_key(tl) != kN_TIMELINE_PAGE_STD) return 1;
  if (selecting(tl) || trackId == 0) {
    N_RV_REDRAW(&tl->rv);
    return 1;
  }
  const u16 row = _N_TIMELINE_STD_VIEW_TRACK_INDEX_TO_RV_INDEX(tl, index);
  // A hidden track has no row, so there is nothing to redraw and the result is 0.
  if (row == 0x7FFF) return 0;
  N_RV_REDRAW_ONE(&tl->rv, row);
  return 1;
}

namespace {

// base plus or minus the distance between a and b, by the side a lies on.
void shift_by_distance(const QXT_TIME &base, const QXT_TIME &a, const QXT_TIME &b, QXT_TIME *out) {
  QXD_DURATION d;
  // The distance is taken before *out is written, so out may be the same object as a or b. When a
  // and b are equal, *out is just base.
  const s32 side = QXT_COMPARE(&a, &b, &d);
  *out = base;
  if (side > 0) QXT_ADD_DURATION(out, &d);
  else if (side < 0) QXT_SUB_DURATION(out, &d);
}

}  // namespace

// With the origin at day 10, an absolute time on day 12 becomes day 2 at the same distance. The
// two pointers may refer to one object.
void N_TIMELINE_QXT_ABSOLUTE_TO_RELATIVE(N_TIMELINE *tl, const QXT_TIME *absolute, QXT_TIME *relative) {
  if (!tl || !absolute || !relative) return;
  shift_by_distance(time_zero(), *absolute, tl->origin, relative);
}

// Undoes the conversion above: with the origin at day 10, day 2 becomes day 12 again.
void N_TIMELINE_QXT_RELATIVE_TO_ABSOLUTE(N_TIMELINE *tl, const QXT_TIME *relative, QXT_TIME *absolute) {
  if (!tl || !relative || !absolute) return;
  const QXT_TIME zero = time_zero();
  shift_by_distance(tl->origin, *relative, zero, absolute);
}

void _N_TIMELINE_STD_VIEW_RELATIVE_DATE_TO_STRING(const QXT_TIME *relative, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  if (!relative) return;
  STR_ADD_NUM(out, relative->day);
  // Day 0 is written as the bare number; other days are followed by the word from the string list.
  if (relative->day == 0) return;
  Str255 word;
  GET_IND_STRING(word, kN_TIMELINE_STRINGS, 1);
  STR_ADD(out, word);
}

// Sets only the day and leaves the time of day as it was. Null or empty text gives day 0.
void _N_TIMELINE_STD_VIEW_STRING_TO_RELATIVE_DATE(ConstStringPtr text, QXT_TIME *relative) {
  if (!relative) return;
  relative->day = 0;
  if (!text) return;
  s64 day = 0;
  bool negative = false;
  // Reading stops at the first space, so the word after the number is ignored: "-12 days" gives
  // -12. Other characters that are not digits are skipped, and a minus counts wherever it stands
  // before the space.
  for (u16 i = 1; i <= text[0] && text[i] != ' '; ++i) {
    const u8 c = text[i];
    if (c == '-') negative = true;
    else if (c >= '0' && c <= '9') day = std::min<s64>(day * 10 + (c - '0'), 0x7FFFFFFF);
  }
  relative->day = s32(negative ? -day : day);
}

// Chooses where the view starts: near the cursor while selecting, otherwise at the owner's time
// or, failing that, the current time. It is set without a redraw, which is left to the caller.
void _N_TIMELINE_GET_DEFAULT_TIME(N_TIMELINE *tl) {
  if (!tl) return;
  QXT_TIME t{};
  if (selecting(tl)) {
    t = tl->cursor;
    // Leaves a tenth of the view before the cursor: with a span of 3000 frames the view starts 300
    // frames earlier.
    if (tl->flags & kN_TIMELINE_FLAG_CURSOR_AT_TENTH) QXT_SUB_FRAMES(&t, u32(double(tl->visibleSpan) * 0.1));
  } else if (_N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_DEFAULT_TIME, 0, intptr_t(&t)) != kN_TIMELINE_REPLY_USE) {
    QXT_GET(&t);
  }
  N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_VIEW_START, &t, 0);
}

// Moves the view through its property, so the result is held to the range and the timeline is
// redrawn.
void _N_TIMELINE_STD_VIEW_MOVE_DEFAULT_TIME(N_TIMELINE *tl, u32 frames, u8 backwards) {
  if (!tl) return;
  QXT_TIME t = tl->viewStart;
  if (backwards) QXT_SUB_FRAMES(&t, frames);
  else QXT_ADD_FRAMES(&t, frames);
  N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_VIEW_START, &t, 1);
}

// end picks the pair of fields, 0 for the start and anything else for the end. In absolute mode
// the date field gets a day number, in relative mode a text counted from the origin.
void tl_detail::show_time(N_TIMELINE *tl, const QXT_TIME *t, u8 end) {
  QX_WINDOW *w = tl->pageWindow;
  if (!w || !t) return;
  const s16 dateField = end ? kN_TIMELINE_EL_END_DATE : kN_TIMELINE_EL_START_DATE;
  const s16 timeField = end ? kN_TIMELINE_EL_END_TIME : kN_TIMELINE_EL_START_TIME;
  if (!tl->relative) {
    u32 day = u32(t->day);
    SMPTE_TIME tc = t->time;
    QX_ELEMENT_SETVAL_BY_TYPE(w, dateField, kQX_VALTYPE_U32, &day);
    QX_ELEMENT_SETVAL_BY_TYPE(w, timeField, kQX_VALTYPE_TIMECODE, &tc);
    return;
  }
  QXT_TIME r{};
  N_TIMELINE_QXT_ABSOLUTE_TO_RELATIVE(tl, t, &r);
  // The text goes into the record, with one buffer for each end, so it outlasts this call and the
  // two fields do not overwrite each other.
  u8 *text = end ? tl->endText : tl->startText;
  Str255 s;
  _N_TIMELINE_STD_VIEW_RELATIVE_DATE_TO_STRING(&r, s);
  STR_COPY_MAX(text, s, 32);
  QX_ELEMENT_SETVAL_BY_TYPE(w, dateField, kQX_VALTYPE_PSTRING, text);
  SMPTE_TIME tc = r.time;
  QX_ELEMENT_SETVAL_BY_TYPE(w, timeField, kQX_VALTYPE_TIMECODE, &tc);
}
