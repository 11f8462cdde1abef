// Timeline standard view: the click on the track list, the header scrub, select, trim and move
// drags with automatic scrolling, and the cursor shapes.
#include <cmath>
#include <cstring>
#include <vector>

#include "mac_main.h"
#include "qx_core.h"
#include "qx_draw.h"
#include "qx_gdi_pen.h"
#include "qx_menus.h"
#include "qx_ntimeline_internal.h"
#include "qx_timer.h"
#include "qx_track.h"
#include "qx_view.h"
#include "qx_wind.h"

using namespace tl_detail;

namespace {

// TIMEOUT_MARK takes ticks as its first argument and seconds as its second, so the two tick counts
// here go into the first slot and kDragWaitSeconds into the second.
constexpr s32 kRepeatTicks = 30;      // a click at the same point within this is a repeat
constexpr s32 kAutoscrollTicks = 10;  // between two automatic scroll steps
constexpr s16 kDragSlop = 3;          // pixels a press may move and stay a click
constexpr s32 kDragWaitSeconds = 2;
// Pascal strings: the first byte is the length, 6 for "0 days" and 11 for the timecode. The
// literal is split after the escape because a hex escape takes in every hex digit that follows it,
// and the text begins with 0.
constexpr u8 kZeroDays[] = "\x06" "0 days";
constexpr u8 kZeroTimecode[] = "\x0B" "00:00:00:00";

// Null when the timeline has no page window. The click dispatch tests for that before it starts a
// drag, and the helpers below pass the result on untested.
QX_VIEW *view_of(const N_TIMELINE *tl) { return tl->pageWindow ? tl->pageWindow->view : nullptr; }

Point page_mouse(const N_TIMELINE *tl) {
  Point p{};
  QX_VIEW_GET_LOCAL_MOUSE(view_of(tl), &p, nullptr);
  return p;
}

// Where a tracking pass finds the pointer: its offset into the rows, and the side of the view it
// is past (0 inside).
struct PointerPass {
  // Counted from the left of the row area, so the name column is still included; time_at takes it
  // off.
  s32 h;
  s16 side;
};
// Both fields come from one reading of the mouse, so the offset and the side agree within a pass.
PointerPass pointer_pass(N_TIMELINE *tl) {
  const Point m = page_mouse(tl);
  return {m.h - tl->rv.rowRect.left, _N_TIMELINE_STD_VIEW_HANDLE_CLICK_POINT_OUTSIDE_VIEW(tl, m)};
}

// Whether the mouse is over the page's view now (the last event's place may be older than the
// tracking loop's last pass).
bool mouse_over_page(const N_TIMELINE *tl) {
  const Point p = page_mouse(tl);
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(view_of(tl), &width, &height);
  return p.v >= 0 && p.h >= 0 && p.v < height && p.h < width;
}

// Whether a press turns into a drag: the mouse moves more than a few pixels while the button
// stays down, within two seconds.
bool becomes_drag(const N_TIMELINE *tl, Point start) {
  // A movement of exactly 3 pixels is still a click, 4 make a drag. False comes back both when the
  // button is released and when the two seconds run out with it still down, so a long motionless
  // press goes on as a click.
  const s32 until = TIMEOUT_MARK(0, kDragWaitSeconds);
  QX_TRACK button;
  while (button.held()) {
    const Point m = page_mouse(tl);
    if (std::abs(m.h - start.h) > kDragSlop || std::abs(m.v - start.v) > kDragSlop) return true;
    if (TIMEOUT_IS_EXPIRED(until)) return false;
    button.wait();
  }
  return false;
}

// One pass of a select, trim or move loop is over: the list shows, the program runs on.
void end_pass(N_TIMELINE *tl, bool redraw, QX_TRACK &button) {
  if (redraw) N_RV_REDRAW(&tl->rv);
  else N_RV_DRAW(&tl->rv);
  QX_CORE_YIELD_TO_ALL();
  button.wait();
}

// The mark lives in the timeline and not in the tracking loop. A branch that scrolls and leaves it
// alone may therefore scroll again on the very next pass.
bool autoscroll_due(const N_TIMELINE *tl) { return TIMEOUT_IS_EXPIRED(tl->autoscrollTimeout); }
void autoscroll_later(N_TIMELINE *tl) { tl->autoscrollTimeout = TIMEOUT_MARK(kAutoscrollTicks, 0); }

// In frames. A divisor of 0 counts as 1 and gives the whole visible span; a span of 300 with a
// divisor of 10 scrolls 30 frames a step.
u32 scroll_step(const N_TIMELINE *tl) { return tl->visibleSpan / std::max<u8>(tl->scrollDivisor, 1); }

void position(N_TIMELINE *tl, const QXT_TIME &t, u8 dragging) {
  // The message carries plain addresses, so the receiver gets copies and cannot write through to
  // the caller's const time.
  QXT_TIME copy = t;
  u8 d = dragging;
  _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_POSITION, 0, intptr_t(&copy), intptr_t(&d));
}

void set_time(N_TIMELINE *tl, u32 property, const QXT_TIME &t, u8 redraw) {
  // Callers pass fields of the timeline itself, such as its cursor. The copy keeps the value
  // steady should setting the property rewrite that field.
  QXT_TIME copy = t;
  N_TIMELINE_SET_PROPERTY(tl, property, &copy, redraw);
}

// The time under a horizontal offset in the row area, at most the range end.
QXT_TIME time_at(N_TIMELINE *tl, s32 h) {
  // Only the right side is limited here. The loops call this when the pointer is inside the time
  // area, so the offset left after the name column is not negative.
  QXT_TIME t{};
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl, h - tl->nameWidth, &t);
  if (QXT_COMPARE(&t, &tl->rangeEnd, nullptr) > 0) t = tl->rangeEnd;
  return t;
}

void pen_zero(N_TIMELINE *tl) {
  QX_GDI *gdi = N_RV_GET_GDI(&tl->rv);
  QX_GDI_SAVE save;
  GDI_ENTER(gdi, &save);
  QX_PEN_SELECT(QX_PEN_GET_STD(0), gdi);
  GDI_LEAVE(gdi, &save);
}

// 0 stands for no track; the 0x7FFF that track_of_row gives for a missing row ends up here as 0
// when the timeline has no more tracks than that.
u32 track_id(const N_TIMELINE *tl, u16 index) { return index < tl->trackCount ? tl->tracks[index].id : 0; }

// The track of a row of the list (first visible row included), or 0x7FFF.
u16 track_of_row(N_TIMELINE *tl, u32 row) {
  // The bound is tested before the row is cut to 16 bits; otherwise row 65536 would pass for row
  // 0.
  if (row >= tl->visibleTrackCount) return 0x7FFF;
  return _N_TIMELINE_STD_VIEW_RV_INDEX_TO_TRACK_INDEX(tl, u16(row));
}

// p is in view coordinates and q is the same place relative to the row area. The cell covers the
// time part of the row under q: with rows 20 high, q.v = 47 gives 47 / 20 = 2 and a top 40 below
// the row area's top. The height is raised to at least 1 because the cursor code also calls this
// with no row height set.
N_TIMELINE_CLICK_INFO click_info(N_TIMELINE *tl, Point p, Point q, const QXT_TIME &t, bool withContext) {
  const N_ROWVIEW &rv = tl->rv;
  N_TIMELINE_CLICK_INFO info{};
  info.view = view_of(tl);
  info.gdi = withContext ? N_RV_GET_GDI(&tl->rv) : nullptr;
  const s16 h = s16(std::max<u16>(tl->rowHeight, 1));
  info.cell.top = s16(rv.rowRect.top + h * (q.v / h));
  info.cell.left = s16(rv.rowRect.left + tl->nameWidth);
  info.cell.bottom = s16(info.cell.top + h);
  info.cell.right = rv.rowRect.right;
  info.viewStart = tl->viewStart;
  info.viewEnd = view_end(tl);
  info.time = t;
  info.point = p;
  return info;
}

// Moves a time by frames, backwards or forwards.
void step_time(QXT_TIME *t, u32 frames, bool back) {
  if (back) QXT_SUB_FRAMES(t, frames);
  else QXT_ADD_FRAMES(t, frames);
}

}  // namespace

// The name column counts as outside on the left, so a drag held over the names scrolls backwards.
// Both borders belong to the inside, and the vertical place plays no part.
s16 _N_TIMELINE_STD_VIEW_HANDLE_CLICK_POINT_OUTSIDE_VIEW(N_TIMELINE *tl, Point p) {
  if (p.h < tl->rv.rowRect.left + tl->nameWidth) return -1;
  if (p.h > tl->rv.rowRect.right) return 1;
  return 0;
}

// Puts the moving end of the selection at edge and keeps start and end in order. When the edge
// reaches or crosses the fixed end, the two swap roles and movingEnd flips, which callers compare
// with its earlier value to know that a full redraw is due.
void _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(N_TIMELINE *tl, QXT_TIME *edge, u8 *movingEnd) {
  if (*movingEnd) {
    if (QXT_AFTER(edge, &tl->selStart)) {
      set_time(tl, kN_TIMELINE_PROP_SEL_END, *edge, 0);
      tl->cursor = *edge;
      return;
    }
    // With 100 to 200 selected and the end moving, an edge of 80 gives 80 to 100 with the start
    // moving from now on. The old start has to be saved before it is overwritten, as it becomes
    // the new end.
    const QXT_TIME end = tl->selStart;
    tl->selStart = *edge;
    tl->selEnd = end;
    *movingEnd = 0;
    set_time(tl, kN_TIMELINE_PROP_SEL_START, tl->selStart, 0);
    _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 1);
    set_time(tl, kN_TIMELINE_PROP_SEL_END, end, 0);
    return;
  }
  // The mirror case: 100 to 200 with the start moving and an edge of 250 becomes 200 to 250, and
  // the end moves from now on.
  if (QXT_AFTER(edge, &tl->selEnd)) {
    *movingEnd = 1;
    const QXT_TIME start = tl->selEnd;
    tl->selEnd = *edge;
    tl->selStart = start;
    // Both ends are held in locals before either property is set, so the second call does not
    // depend on what the first did to the fields.
    const QXT_TIME end = tl->selEnd;
    set_time(tl, kN_TIMELINE_PROP_SEL_START, start, 0);
    set_time(tl, kN_TIMELINE_PROP_SEL_END, end, 0);
    tl->cursor = end;
    N_RV_REDRAW(&tl->rv);
    _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 0, 1);
    return;
  }
  set_time(tl, kN_TIMELINE_PROP_SEL_START, *edge, 0);
}

// ---- the header scrub ------------------------------------------------------------------------

namespace {

// A scrub moves through these in order. Shift starts the extending, releasing all modifiers
// finishes it, and the pass after that sends the done message. In kDone the pointer still moves
// the cursor, but the loop leaves the selection alone.
enum class Scrub { kTracking, kExtending, kFinishing, kDone };

// The cursor (or view) carried one step past an edge of the time area; true when it moved.
bool scrub_outside(N_TIMELINE *tl, s16 side, u32 s) {
  // With the view already at the limit, only the cursor is left to bring there. Otherwise view and
  // cursor shift together by s, which keeps the cursor at its place on screen.
  const bool left = side < 0;
  const QXT_TIME &limit = left ? tl->rangeStart : tl->rangeEnd;
  if (same_time(tl->viewStart, limit) && !same_time(tl->cursor, limit)) {
    tl->cursor = limit;
  } else {
    step_time(&tl->viewStart, s, left);
    // A step past the limit pulls both back to it: with the range ending at 1000, a view start of
    // 900 and a step of 200 reach 1100, so view start and cursor both become 1000.
    const bool reached = left ? QXT_AFTER(&tl->rangeStart, &tl->viewStart) : QXT_AFTER(&tl->viewStart, &tl->rangeEnd);
    if (reached) tl->viewStart = tl->cursor = limit;
    else step_time(&tl->cursor, s, left);
  }
  N_TIMELINE_REDRAW(tl, 0);
  position(tl, tl->cursor, 1);
  autoscroll_later(tl);
  return true;
}

}  // namespace

// Returns 0 when the press stays a click and 1 after a scrub. The selection point, the position
// message and the begin message come before the drag test, so a plain click on the header sends
// them too.
u8 _N_TIMELINE_STD_VIEW_HANDLE_CLICK_HEADER(N_TIMELINE *tl, Point p) {
  const N_ROWVIEW &rv = tl->rv;
  set_time(tl, kN_TIMELINE_PROP_SEL_POINT, time_at(tl, p.h - rv.rowRect.left), 1);
  position(tl, tl->cursor, 0);
  QXT_TIME c = tl->cursor;
  _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_SCRUB_BEGIN, 0, intptr_t(&c));
  QXT_TIME edge = tl->selStart;
  u8 movingEnd = 0;
  if (!becomes_drag(tl, p)) return 0;
  // While this is set, cursor_shape returns 0 whatever the owner answers.
  tl->scrubRunning = 1;
  Scrub state = Scrub::kTracking;
  s32 lastX = p.h;
  QX_TRACK button;
  while (button.held()) {
    const auto [h, side] = pointer_pass(tl);
    bool changed = false;
    if (side == 0) {
      if (h != lastX) {
        const QXT_TIME t = time_at(tl, h);
        // Several pixels can fall on one time; the cursor is drawn and reported only when the time
        // itself changes.
        if (!same_time(t, tl->cursor)) {
          tl->cursor = t;
          _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 0);
          position(tl, tl->cursor, 1);
          changed = true;
        }
        lastX = h;
      }
    } else if (autoscroll_due(tl)) {
      // The scrub scrolls by a whole visible span at a time, where the select, trim and move drags
      // use the smaller scroll_step.
      changed = scrub_outside(tl, side, tl->visibleSpan);
    }
    const u16 mods = QX_CORE_GET_MODKEYS();
    if (state == Scrub::kTracking) {
      if (changed) set_time(tl, kN_TIMELINE_PROP_SEL_POINT, tl->cursor, 0);
      if (mods & kQX_MOD_SHIFT) {
        // Extending begins with the selection start as the moving edge, since movingEnd is still 0
        // here.
        edge = tl->selStart;
        _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(tl, &edge, &movingEnd);
        QXT_TIME e = edge;
        _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_SCRUB_EXTEND, 0, 0, 0, 0, intptr_t(&e));
        state = Scrub::kExtending;
      }
    } else if (state == Scrub::kExtending) {
      if (changed) {
        _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 1);
        edge = tl->cursor;
        const u8 before = movingEnd;
        _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(tl, &edge, &movingEnd);
        // A flipped movingEnd means the edge crossed the other end, and then the whole timeline is
        // redrawn.
        if (before != movingEnd) N_TIMELINE_REDRAW(tl, 0);
      }
      // Any modifier keeps the extending alive, not just the Shift that began it.
      if (!mods) state = Scrub::kFinishing;
    } else if (state == Scrub::kFinishing) {
      QXT_TIME s = tl->selStart, e = tl->selEnd;
      _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_SCRUB_DONE, 0, 0, 0, 0, intptr_t(&s), intptr_t(&e));
      state = Scrub::kDone;
    }
    if (changed) _N_TIMELINE_STD_VIEW_SET_SLIDER_AND_BUTTONS(tl);
    N_RV_REDRAW(&tl->rv);
    _Mac_EventCycle(false);
    button.wait();
  }
  tl->scrubRunning = 0;
  // The button came up before the loop sent the done message, perhaps without any extending.
  // Sending it here gives each scrub exactly one.
  if (state != Scrub::kDone) {
    QXT_TIME s = tl->selStart, e = tl->selEnd;
    _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_SCRUB_DONE, 0, 0, 0, 0, intptr_t(&s), intptr_t(&e));
  }
  return 1;
}

// ---- select drag ---------------------------------------------------------------------------

u8 _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SELECT(N_TIMELINE *tl, u16 track, QXT_TIME t, Point p) {
  // The owner decides how the drag begins: the extend reply continues the present selection, 1
  // starts a new one at t, and any other answer leaves just the selection point there. The result
  // is 1 in every case, so the click counts as used.
  const u32 id = track_id(tl, track);
  QXT_TIME asked = t;
  const s32 answer = _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_SELECT_QUERY, intptr_t(id), 0, 0, 0, intptr_t(&asked));
  QXT_TIME edge = t;
  u8 movingEnd = 1;
  bool extending = false;
  if (answer == kN_TIMELINE_REPLY_EXTEND) {
    // The end nearer to the click moves. With 100 to 200 selected, a click at 180 is 80 from the
    // start and 20 from the end, so the end moves; at 120 the start does, and a tie at 150 also
    // goes to the start.
    movingEnd = frames_between(tl->selStart, t) > frames_between(tl->selEnd, t) ? 1 : 0;
    _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(tl, &edge, &movingEnd);
    N_TIMELINE_REDRAW(tl, 0);
    extending = true;
  } else {
    set_time(tl, kN_TIMELINE_PROP_SEL_POINT, t, 1);
    if (answer != 1) return 1;
  }
  tl->dragRunning = 1;
  if (!extending) _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 1);
  // p arrives relative to the row area, the same measure as the h of pointer_pass, so the two can
  // be compared.
  s32 lastX = p.h;
  QX_TRACK button;
  while (button.held()) {
    const auto [h, side] = pointer_pass(tl);
    const u32 s = scroll_step(tl);
    if (side == 0) {
      if (h != lastX) {
        _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 1);
        const QXT_TIME at = time_at(tl, h);
        if (!same_time(at, edge)) {
          edge = at;
          const u8 before = movingEnd;
          _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(tl, &edge, &movingEnd);
          if (before != movingEnd) N_TIMELINE_REDRAW(tl, 0);
          position(tl, edge, 1);
        }
        lastX = h;
      }
    } else if (autoscroll_due(tl) && side < 0) {
      if (!same_time(tl->viewStart, tl->rangeStart)) {
        // The edge moves by the same number of frames as the view, so it stays under the waiting
        // pointer while the list scrolls.
        QXT_SUB_FRAMES(&edge, s);
        _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(tl, &edge, &movingEnd);
        _N_TIMELINE_STD_VIEW_MOVE_DEFAULT_TIME(tl, s, 1);
        // On arrival at the range start the timer is not set again, so the next pass can go
        // straight to the branch that takes the edge to the range start.
        if (!same_time(tl->viewStart, tl->rangeStart)) {
          autoscroll_later(tl);
        } else {
          N_TIMELINE_REDRAW(tl, 0);
          position(tl, edge, 1);
        }
      } else if (!same_time(tl->selStart, tl->rangeStart)) {
        edge = tl->rangeStart;
        _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(tl, &edge, &movingEnd);
        N_TIMELINE_REDRAW(tl, 0);
        position(tl, edge, 1);
      }
    } else if (autoscroll_due(tl) && side > 0 && !same_time(tl->viewStart, tl->rangeEnd)) {
      QXT_ADD_FRAMES(&edge, s);
      _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(tl, &edge, &movingEnd);
      _N_TIMELINE_STD_VIEW_MOVE_DEFAULT_TIME(tl, s, 0);
      position(tl, edge, 1);
      autoscroll_later(tl);
    }
    end_pass(tl, true, button);
  }
  tl->dragRunning = 0;
  _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 1);
  pen_zero(tl);
  // Taken as copies first, so that setting the start cannot alter the end that is set after it.
  const QXT_TIME s = tl->selStart, e = tl->selEnd;
  set_time(tl, kN_TIMELINE_PROP_SEL_START, s, 0);
  set_time(tl, kN_TIMELINE_PROP_SEL_END, e, 0);
  N_TIMELINE_REDRAW(tl, 0);
  QXT_TIME ss = tl->selStart, se = tl->selEnd;
  if (_N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_SELECT_DONE, intptr_t(id), 0, 0, 0, intptr_t(&ss), intptr_t(&se)) ==
      1) {
    N_TIMELINE_REDRAW(tl, 0);
  } else {
    // Any answer but 1 turns the selection down: it shrinks to its start, and the cancel message
    // follows.
    tl->selEnd = tl->selStart;
    _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 0, 1);
    _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_SELECT_CANCEL);
  }
  return 1;
}

// ---- trim drag ------------------------------------------------------------------------------

namespace {

// Pixels to whole frames at the present zoom. With timeRight 601, nameWidth 100 and 1000 frames
// visible, w is 500 and 3 pixels make 6 frames. With 250 visible, one pixel is half a frame and
// gives 0, so callers keep lastX until enough pixels add up. The cap comes before the cast because
// converting a double too large for u32 is undefined.
u32 frames_for(const N_TIMELINE *tl, s32 pixels) {
  const s32 w = s32(tl->timeRight) - s32(tl->nameWidth) - 1;
  const double f = w > 0 ? double(tl->visibleSpan) / double(w) : double(tl->visibleSpan);
  return u32(std::min(4294967295.0, std::trunc(f * std::abs(pixels))));
}

// x of a time less the row-area left, for the trim's wait at a limit.
s32 x_of(N_TIMELINE *tl, const QXT_TIME &t) {
  s16 x = 0;
  _N_TIMELINE_STD_VIEW_QXT_TO_XPOS(tl, &x, &t);
  return x;
}

// The edge being trimmed, kept from limit1 to limit2. movingEnd has the meaning it has in the
// selection code above.
struct Trim {
  QXT_TIME edge, limit1, limit2;
  u8 movingEnd = 0;
};

// Moving back can only pass the lower limit, so only that one is tested: 110 less 20 with limit1
// at 100 gives 100. trim_forward does the same at limit2.
void trim_back(Trim &tr, u32 frames) {
  QXT_SUB_FRAMES(&tr.edge, frames);
  if (!QXT_AFTER(&tr.edge, &tr.limit1)) tr.edge = tr.limit1;
}

void trim_forward(Trim &tr, u32 frames) {
  QXT_ADD_FRAMES(&tr.edge, frames);
  if (QXT_COMPARE(&tr.edge, &tr.limit2, nullptr) > 0) tr.edge = tr.limit2;
}

}  // namespace

// The query lets the owner fill the trim record, the list of track ids and both limits. The list
// belongs to this function and the timeline only borrows it, so the pointer must be cleared on
// every way out, before the vector goes.
u8 _N_TIMELINE_STD_VIEW_HANDLE_CLICK_TRIM(N_TIMELINE *tl, u16 track, QXT_TIME t, Point p) {
  const u32 id = track_id(tl, track);
  tl->trim = N_TIMELINE_TRIM{};
  // At least one entry, so ids[0] can be read even with no tracks. Zeros mark unused places.
  std::vector<u32> ids(std::max<u16>(tl->trackCount, 1), 0);
  tl->trim.trackIds = ids.data();
  Trim tr;
  QXT_TIME clicked = t;
  if (_N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_TRIM_QUERY, intptr_t(id), intptr_t(&clicked), intptr_t(&tl->trim), 0,
                               intptr_t(&tr.limit1), intptr_t(&tr.limit2)) != kN_TIMELINE_REPLY_TRIM) {
    tl->trim.trackIds = nullptr;
    return 1;
  }
  // An owner that lists no ids trims the clicked track alone. Otherwise the list counts up to its
  // first 0: 7, 9, 0 makes two tracks.
  if (ids[0] == 0) {
    ids[0] = id;
    tl->trimTrackCount = 1;
  } else {
    u16 n = 0;
    while (n < tl->trackCount && ids[n]) ++n;
    tl->trimTrackCount = n;
  }
  const bool startEdge = tl->trim.flags & kN_TIMELINE_TRIM_START_EDGE;
  // For a start edge the selection runs from the click to limit2 and its start moves; otherwise it
  // runs from limit1 to the click and its end moves.
  if (startEdge) {
    tl->selStart = t;
    set_time(tl, kN_TIMELINE_PROP_SEL_END, tr.limit2, 0);
    tr.edge = tl->selStart;
  } else {
    set_time(tl, kN_TIMELINE_PROP_SEL_POINT, tr.limit1, 1);
    // Read back from the timeline, so that later equality tests use the value it now holds.
    tr.limit1 = tl->selStart;
    set_time(tl, kN_TIMELINE_PROP_SEL_END, t, 0);
    tr.edge = tl->selEnd;
    tr.movingEnd = 1;
  }
  _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 1);
  CU_SET((tl->trim.flags & kN_TIMELINE_TRIM_OWN_CURSOR) ? kN_TIMELINE_CURSOR_TRIM_OWN
         : startEdge                                     ? kN_TIMELINE_CURSOR_TRIM_START
                                                         : kN_TIMELINE_CURSOR_TRIM_END);
  tl->dragRunning = 1;
  // Read after CU_SET, so it is the shape just chosen; cursor_shape returns it during the drag
  // when the owner names none.
  tl->trimCursor = s16(CU_GET());
  _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(tl, &tr.edge, &tr.movingEnd);
  s32 lastX = p.h;
  bool aborted = false;
  QX_TRACK button;
  while (!aborted && button.held()) {
    const auto [h, side] = pointer_pass(tl);
    const u32 s = scroll_step(tl);
    if (side == 0 && h != lastX) {
      const s32 d = h - lastX;
      const u32 f = frames_for(tl, d);
      bool moved = false;
      if (d < 0 && !same_time(tr.edge, tr.limit1)) {
        // The edge sits at limit2 and the pointer may have run on past it. Coming back, the edge
        // waits until the pointer reaches the limit again: with the limit at x 300, going from 340
        // to 320 only updates lastX, and going on to 295 moves the edge by the frames of those 25
        // pixels. The branch below does the same at limit1.
        const bool atLimit2 = same_time(tr.edge, tr.limit2);
        if (atLimit2 && (!N_TIMELINE_STD_VIEW_QXT_IS_VISIBLE(tl, &tr.limit2, nullptr) || h > x_of(tl, tr.limit2))) {
          if (f) lastX = h;
        } else {
          _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 1);
          trim_back(tr, f);
          moved = true;
        }
      } else if (d > 0 && !same_time(tr.edge, tr.limit2)) {
        const bool atLimit1 = same_time(tr.edge, tr.limit1);
        if (atLimit1 && (!N_TIMELINE_STD_VIEW_QXT_IS_VISIBLE(tl, &tr.limit1, nullptr) || h < x_of(tl, tr.limit1))) {
          if (f) lastX = h;
        } else {
          _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 1);
          trim_forward(tr, f);
          moved = true;
        }
      }
      if (moved) {
        _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(tl, &tr.edge, &tr.movingEnd);
        // With less than one frame of movement lastX stays, so slow dragging adds up instead of
        // being lost: at half a frame a pixel, the second pixel gives one frame.
        if (f) {
          lastX = h;
          position(tl, tr.edge, 1);
        }
      }
    } else if (side < 0 && autoscroll_due(tl) && !same_time(tl->viewStart, tl->rangeStart) &&
               !same_time(tr.edge, tr.limit1)) {
      trim_back(tr, s);
      _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(tl, &tr.edge, &tr.movingEnd);
      _N_TIMELINE_STD_VIEW_MOVE_DEFAULT_TIME(tl, s, 1);
      position(tl, tr.edge, 1);
      if (same_time(tl->viewStart, tl->rangeStart)) N_TIMELINE_REDRAW(tl, 0);
      else autoscroll_later(tl);
    } else if (side > 0 && autoscroll_due(tl) && !same_time(tl->viewStart, tl->rangeEnd) &&
               !same_time(tr.edge, tr.limit2)) {
      trim_forward(tr, s);
      _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(tl, &tr.edge, &tr.movingEnd);
      _N_TIMELINE_STD_VIEW_MOVE_DEFAULT_TIME(tl, s, 0);
      position(tl, tr.edge, 1);
      autoscroll_later(tl);
    }
    end_pass(tl, true, button);
    // Asked at the end of the pass, so an abort ends the loop before the next movement is taken.
    aborted = QX_CORE_USER_ABORTED();
  }
  tl->dragRunning = 0;
  tl->trimTrackCount = 0;
  N_TIMELINE_TRIM record = tl->trim;
  set_time(tl, kN_TIMELINE_PROP_SEL_POINT, tr.edge, 1);
  pen_zero(tl);
  // The trim counts only if the button came up over the page and the user did not abort. The span
  // sent pairs the edge with the opposite limit: limits 100 and 200 give 130 to 200 for a start
  // edge at 130, and 100 to 170 for an end edge at 170.
  if (mouse_over_page(tl) && !aborted) {
    QXT_TIME start = startEdge ? tr.edge : tr.limit1, end = startEdge ? tr.limit2 : tr.edge;
    if (_N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_TRIM_DONE, intptr_t(id), intptr_t(&clicked), intptr_t(&record), 0,
                                 intptr_t(&start), intptr_t(&end)) == 1)
      N_TIMELINE_REDRAW(tl, 0);
  } else {
    _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_TRIM_CANCEL);
  }
  tl->trim.trackIds = nullptr;  // the list lived for this drag only
  CU_RESET();
  return 1;
}

// ---- move drag ------------------------------------------------------------------------------

void _N_TIMELINE_STD_VIEW_HANDLE_CLICK_CALCULATE_DRAG_RECT_MULTI_TRACKS(N_TIMELINE *tl, Rect *r, const u32 *ids) {
  // Sets only the top and bottom of r, from the first to the last listed track on screen, with
  // unlisted rows in between included. With a header of 30, rows of 20, first row 5 and listed
  // rows 6 and 8, the result is 52 to 112.
  const N_ROWVIEW &rv = tl->rv;
  const s32 h = rv.headerRect.bottom - rv.headerRect.top;
  const u32 first = rv.firstRow;
  const u32 shown = rv.rowHeight ? u32(rv.rowRect.bottom - rv.rowRect.top) / rv.rowHeight : 0;
  const u32 last = std::min<u32>(first + shown, tl->visibleTrackCount);
  s64 top = -1, bottom = -1;
  for (u32 row = first; row < last; ++row) {
    const u16 index = track_of_row(tl, row);
    if (index == 0x7FFF) continue;
    bool listed = false;
    // Zeros are skipped and do not end the search, so a gap in the list does no harm. ids must
    // hold at least trackCount entries.
    for (u16 k = 0; k < tl->trackCount && !listed; ++k) listed = ids[k] && ids[k] == tl->tracks[index].id;
    if (!listed) continue;
    if (top < 0) top = row;
    bottom = row;
  }
  // No listed track is in the visible rows, so only the strip between the header and the rows is
  // left.
  if (top < 0) {
    r->top = s16(h + 2);
    r->bottom = rv.osRowRect.top;
    return;
  }
  r->top = s16(h + 2 + (top - first) * rv.rowHeight);
  r->bottom = s16(h + 2 + (bottom - first + 1) * rv.rowHeight);
}

void _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAW_DRAG_RECT(N_TIMELINE *tl, const Rect *r, const QXT_TIME *start,
                                                      const QXT_TIME *end) {
  // Drawing the same rectangle a second time removes it. A caller therefore calls this with the
  // old rectangle before changing it, and again with the new one. Without a drawing context the
  // times are still shown.
  QX_GDI *gdi = N_RV_GET_GDI(&tl->rv);
  if (gdi) {
    QX_GDI_SAVE save;
    GDI_ENTER(gdi, &save);
    if (tl->flags & kN_TIMELINE_FLAG_FRAME_DRAG) {
      // pen 2 draws in XOR, so the same frame drawn again takes itself away
      QX_PEN_SELECT(QX_PEN_GET_STD(2), gdi);
      DRW_FRAME_RECT(gdi, r);
      QX_PEN_SELECT(QX_PEN_GET_STD(0), gdi);
    } else {
      DRW_INVERT_RECT(gdi, r);
    }
    GDI_LEAVE(gdi, &save);
  }
  show_time(tl, start, 0);
  show_time(tl, end, 1);
  N_RV_DRAW(&tl->rv);
}

u8 _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAG(N_TIMELINE *tl, u16 track, QXT_TIME t, Point p) {
  const u32 id = track_id(tl, track);
  // Filled by the owner if several tracks move together; if the first entry stays 0, the rectangle
  // covers just the row under the press.
  std::vector<u32> ids(std::max<u16>(tl->trackCount, 1), 0);
  QXT_TIME clicked = t, start{}, end{};
  if (_N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_MOVE_QUERY, intptr_t(id), intptr_t(&clicked), intptr_t(ids.data()),
                               0, intptr_t(&start), intptr_t(&end)) != kN_TIMELINE_REPLY_MOVE)
    return 1;
  const N_ROWVIEW &rv = tl->rv;
  Rect r{};
  if (ids[0]) {
    _N_TIMELINE_STD_VIEW_HANDLE_CLICK_CALCULATE_DRAG_RECT_MULTI_TRACKS(tl, &r, ids.data());
  } else {
    const s16 h = s16(rv.headerRect.bottom - rv.headerRect.top);
    // p.v is relative to the row area: with a header of 30 and rows of 20, 47 falls in the third
    // row and gives 72 to 92. Taking at least 1 as divisor avoids a division by zero.
    r.top = s16(h + rv.rowHeight * (p.v / std::max<u16>(rv.rowHeight, 1)) + 2);
    r.bottom = s16(r.top + rv.rowHeight);
  }
  // The start before any movement, sent along with each step and with the drop so the owner can
  // tell how far the move went.
  QXT_TIME initial = start;
  _N_TIMELINE_STD_VIEW_HANDLE_CLICK_CALCULATE_DRAG_RECT(tl, &r, &start, &end);
  tl->dragRunning = 1;
  tl->dropAllowed = 1;
  CU_SET(kN_TIMELINE_CURSOR_MOVE);
  set_time(tl, kN_TIMELINE_PROP_SEL_POINT, tl->cursor, 1);
  _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAW_DRAG_RECT(tl, &r, &start, &end);
  // Only for use after the old rectangle has been drawn away; the pair keeps exactly one rectangle
  // on screen.
  auto redrawn = [&] {
    _N_TIMELINE_STD_VIEW_HANDLE_CLICK_CALCULATE_DRAG_RECT(tl, &r, &start, &end);
    _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAW_DRAG_RECT(tl, &r, &start, &end);
  };
  // The drop is forbidden unless the owner answers with the OK reply, so an unanswered step also
  // forbids it.
  auto report = [&] {
    tl->dropAllowed = 0;
    if (_N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_MOVE_STEP, 0, intptr_t(&clicked), intptr_t(&initial), 0,
                                 intptr_t(&start), intptr_t(&end)) == kN_TIMELINE_REPLY_DROP_OK)
      tl->dropAllowed = 1;
  };
  // The length is measured before start and end are overwritten: 250 to 400 moved to 100 becomes
  // 100 to 250.
  auto keep_length_from = [&](const QXT_TIME &from) {
    const u64 length = frames_between(start, end);
    start = end = from;
    add_frames(&end, length);
  };
  s32 lastX = p.h;
  bool aborted = false;
  Point m = p;
  QX_TRACK button;
  while (!aborted && button.held()) {
    m = page_mouse(tl);
    const s32 h = m.h - rv.rowRect.left;
    const s16 side = _N_TIMELINE_STD_VIEW_HANDLE_CLICK_POINT_OUTSIDE_VIEW(tl, m);
    const u32 s = scroll_step(tl);
    if (side == 0 && h != lastX) {
      _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAW_DRAG_RECT(tl, &r, &start, &end);
      const u32 f = frames_for(tl, h - lastX);
      if (h < lastX) {
        // Measured before the move so that hitting the range start does not shorten the piece:
        // with the range starting at 1000, 1030 to 1130 moved back 50 would start at 980 and
        // becomes 1000 to 1100.
        const u64 length = frames_between(start, end);
        QXT_SUB_FRAMES(&start, f);
        QXT_SUB_FRAMES(&end, f);
        if (QXT_AFTER(&tl->rangeStart, &start)) {
          start = end = tl->rangeStart;
          add_frames(&end, length);
        }
      } else {
        QXT_ADD_FRAMES(&start, f);
        QXT_ADD_FRAMES(&end, f);
      }
      redrawn();
      if (f) {
        lastX = h;
        report();
      }
    } else if (side < 0 && autoscroll_due(tl)) {
      // False only in the branch that leaves the rectangle undisturbed; redrawing there would take
      // it away instead of putting it back.
      bool moved = true;
      if (same_time(tl->viewStart, tl->rangeStart)) {
        if (same_time(start, tl->rangeStart)) {
          moved = false;
        } else {
          _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAW_DRAG_RECT(tl, &r, &start, &end);
          keep_length_from(tl->rangeStart);
        }
      } else {
        // The old rectangle has to go before the view scrolls, while its coordinates still match
        // what is on screen.
        _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAW_DRAG_RECT(tl, &r, &start, &end);
        _N_TIMELINE_STD_VIEW_MOVE_DEFAULT_TIME(tl, s, 1);
        if (same_time(tl->viewStart, tl->rangeStart)) {
          keep_length_from(tl->viewStart);
        } else {
          QXT_SUB_FRAMES(&start, s);
          QXT_SUB_FRAMES(&end, s);
        }
      }
      if (moved) {
        redrawn();
        autoscroll_later(tl);
        report();
      }
    } else if (side > 0 && autoscroll_due(tl) && !same_time(tl->viewStart, tl->rangeEnd)) {
      _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAW_DRAG_RECT(tl, &r, &start, &end);
      _N_TIMELINE_STD_VIEW_MOVE_DEFAULT_TIME(tl, s, 0);
      QXT_ADD_FRAMES(&start, s);
      QXT_ADD_FRAMES(&end, s);
      redrawn();
      autoscroll_later(tl);
      report();
    }
    end_pass(tl, false, button);
    aborted = QX_CORE_USER_ABORTED();
  }
  tl->dragRunning = 0;
  // Takes the last rectangle away, so r must be unchanged since it was drawn.
  _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAW_DRAG_RECT(tl, &r, &start, &end);
  pen_zero(tl);
  if (!aborted && tl->dropAllowed) {
    set_time(tl, kN_TIMELINE_PROP_SEL_POINT, start, 1);
    if (selecting(tl)) position(tl, start, 0);
  } else {
    set_time(tl, kN_TIMELINE_PROP_SEL_POINT, tl->cursor, 1);
  }
  const bool over = mouse_over_page(tl);
  m = page_mouse(tl);
  // Above the rows, or with no row height, the row becomes the largest u32, which fails the bound
  // test below and gives no target. Otherwise 47 pixels into rows of 20 with first row 5 is row 7.
  const u32 row = rv.rowHeight && m.v >= rv.rowRect.top ? u32(m.v - rv.rowRect.top) / rv.rowHeight + rv.firstRow
                                                         : 0xFFFFFFFFu;
  const u16 target = row < tl->visibleTrackCount ? track_of_row(tl, row) : 0x7FFF;
  // A drop needs the pointer over the page, no abort, the owner's consent from the last step and a
  // track under the pointer; failing any of these, the move is cancelled.
  if (over && !aborted && tl->dropAllowed && target != 0x7FFF) {
    CU_SET(kN_TIMELINE_CURSOR_DROPPED);
    if (_N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_MOVE_DONE, intptr_t(track_id(tl, target)), intptr_t(&clicked),
                                 intptr_t(&initial), 0, intptr_t(&start), intptr_t(&end)) == 1)
      N_TIMELINE_REDRAW(tl, 0);
  } else {
    _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_MOVE_CANCEL);
  }
  CU_RESET();
  return 1;
}

// ---- the click dispatch ---------------------------------------------------------------------

u8 _N_TIMELINE_STD_VIEW_HANDLE_CLICK(N_TIMELINE *tl) {
  N_ROWVIEW &rv = tl->rv;
  QX_VIEW *view = view_of(tl);
  if (!view || !rv.owner) return 0;
  Point p{};
  // p is where the button went down, not where the mouse is now; becomes_drag measures the
  // movement from it.
  QX_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(view, &p);
  const bool contextual = QX_CORE_GET_MODKEYS() & kQX_MOD_CONTEXT_CLICK;
  const u32 f = tl->flags;
  if ((f & kN_TIMELINE_FLAG_CURSOR_HEAD) && (f & kN_TIMELINE_FLAG_SELECT) && p.v >= rv.headerRect.top &&
      p.v < rv.headerRect.bottom && p.h >= rv.headerRect.left && p.h < rv.headerRect.right) {
    if (p.h - rv.headerRect.left > tl->nameWidth) return _N_TIMELINE_STD_VIEW_HANDLE_CLICK_HEADER(tl, p);
    return 1;
  }
  const Point q{s16(p.v - rv.rowRect.top), s16(p.h - rv.rowRect.left)};
  // Also keeps the divisions by rowHeight further down from meeting a zero.
  if (q.v < 0 || !tl->rowHeight) return 0;
  const bool inNames = q.h <= tl->nameWidth;
  const u32 row = u32(q.v) / tl->rowHeight + N_RV_GET_LIST_START(&rv);
  if (row >= tl->visibleTrackCount) return 0;
  // Asked before becomes_drag, which can wait up to two seconds.
  const bool doubleClick = TestDoubleClick();
  const u16 track = track_of_row(tl, row);
  const u32 id = track_id(tl, track);
  QXT_TIME t{};
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl, q.h - tl->nameWidth, &t);
  N_TIMELINE_CLICK_INFO info = click_info(tl, p, q, t, true);
  // Only a press in the time area can become a drag; one on the names goes straight to the click
  // messages below.
  if (!inNames && becomes_drag(tl, p)) {
    if (f & kN_TIMELINE_FLAG_DRAG_QUERY) {
      // The owner may change the mode through this pointer. The new mode is kept in the timeline
      // even if the owner then takes over the drag itself.
      u32 mode = tl->clickMode;
      const s32 answer = _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_DRAG_QUERY, intptr_t(id), intptr_t(&info),
                                                  intptr_t(&mode), intptr_t(info.gdi));
      tl->clickMode = mode;
      if (answer == kN_TIMELINE_REPLY_USE) return 1;
    }
    // A mode works only together with its flag. With the trim mode set but its flag missing, the
    // drag is swallowed and nothing moves.
    if (tl->clickMode == kN_TIMELINE_MODE_SELECT && (f & kN_TIMELINE_FLAG_SELECT))
      return _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SELECT(tl, track, t, q);
    if (tl->clickMode == kN_TIMELINE_MODE_TRIM && (f & kN_TIMELINE_FLAG_TRIM))
      return _N_TIMELINE_STD_VIEW_HANDLE_CLICK_TRIM(tl, track, t, q);
    if (tl->clickMode == kN_TIMELINE_MODE_MOVE && (f & kN_TIMELINE_FLAG_MOVE))
      return _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAG(tl, track, t, q);
    return 1;
  }
  Rect cell{};
  cell.top = s16(rv.rowRect.top + tl->rowHeight * (q.v / tl->rowHeight));
  cell.bottom = s16(cell.top + tl->rowHeight);
  cell.left = inNames ? rv.rowRect.left : s16(rv.rowRect.left + tl->nameWidth);
  cell.right = inNames ? s16(rv.rowRect.left + tl->nameWidth) : rv.rowRect.right;
  s32 answer = 0;
  // The timer is set only by a click that is not a repeat, so repeats do not prolong it: of clicks
  // at ticks 0, 20 and 40 on one point, the second is a repeat and the third counts as new. A
  // repeat that is no double click sends nothing.
  const bool repeat = p.v == tl->lastClick.v && p.h == tl->lastClick.h && !TIMEOUT_IS_EXPIRED(tl->clickTimeout);
  if (!repeat) {
    tl->clickTimeout = TIMEOUT_MARK(kRepeatTicks, 0);
    if (inNames)
      answer = _N_TIMELINE_SEND_MESSAGE(tl, contextual ? kN_TIMELINE_MSG_NAME_CONTEXT_CLICK : kN_TIMELINE_MSG_NAME_CLICK,
                                        intptr_t(id), intptr_t(&p), intptr_t(&cell));
    else
      answer = _N_TIMELINE_SEND_MESSAGE(tl, contextual ? kN_TIMELINE_MSG_CONTEXT_CLICK : kN_TIMELINE_MSG_CLICK,
                                        intptr_t(id), intptr_t(&info), 0, 0, intptr_t(&t));
  } else if (doubleClick) {
    if (inNames)
      answer = _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_NAME_DOUBLE_CLICK, intptr_t(id), intptr_t(&p),
                                        intptr_t(&cell), 0, intptr_t(&t));
    else
      answer = _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_DOUBLE_CLICK, intptr_t(id), intptr_t(&info),
                                        intptr_t(&cell), 0, intptr_t(&t));
  }
  const bool handled = answer == kN_TIMELINE_REPLY_HANDLED && !inNames;
  if (selecting(tl) && !inNames && tl->clickMode == kN_TIMELINE_MODE_SELECT && !handled) {
    set_time(tl, kN_TIMELINE_PROP_SEL_POINT, t, 1);
    // The selection is now a single point, so the length field is set to zero, as days or as a
    // timecode depending on the flag.
    QX_ELEMENT_SETVAL_BY_TYPE(tl->pageWindow, kN_TIMELINE_EL_LENGTH, kQX_VALTYPE_PSTRING,
                              const_cast<u8 *>((f & kN_TIMELINE_FLAG_DATES_ONLY) ? kZeroDays : kZeroTimecode));
  }
  // Drags return earlier, so only clicks are remembered for the repeat test.
  tl->lastClick = p;
  return 1;
}

// ---- cursor shapes ----------------------------------------------------------------------------

s32 tl_detail::cursor_shape(N_TIMELINE *tl) {
  const N_ROWVIEW &rv = tl->rv;
  if (!rv.owner) return 0;
  const Point m = page_mouse(tl);
  const Point q{s16(m.v - rv.rowRect.top), s16(m.h - rv.rowRect.left)};
  u32 id = 0;
  // The owner is asked even when the pointer is off the time rows; it then gets id 0 and the unset
  // time.
  QXT_TIME t = QXT_UNSET();
  if (q.v >= 0 && q.h > tl->nameWidth && tl->rowHeight) {
    const u32 row = u32(q.v) / tl->rowHeight;
    if (row < tl->visibleTrackCount) id = track_id(tl, track_of_row(tl, row));
    _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl, q.h - tl->nameWidth, &t);
  }
  N_TIMELINE_CLICK_INFO info = click_info(tl, m, q, t, false);
  u16 cursor = 0;
  const s32 answer =
      _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_CURSOR, intptr_t(id), intptr_t(&info), intptr_t(&cursor), 0, intptr_t(&t));
  const s32 owner = answer == kN_TIMELINE_REPLY_USE ? cursor : 0;
  // Tested after the message, so the owner still hears of the pointer during a scrub.
  if (tl->scrubRunning) return 0;
  const bool overTime = m.v >= rv.rowRect.top && m.v < rv.rowRect.bottom && m.h >= rv.rowRect.left &&
                        m.h < rv.rowRect.right && m.h > rv.rowRect.left + tl->nameWidth;
  switch (tl->clickMode) {
    // During a drag the shape holds even when the pointer leaves the time area. In all modes a
    // shape named by the owner goes before the built-in one.
    case kN_TIMELINE_MODE_SELECT: return (overTime || tl->dragRunning) ? (owner ? owner : kN_TIMELINE_CURSOR_SELECT) : 0;
    case kN_TIMELINE_MODE_TRIM:
      if (tl->dragRunning) return owner ? owner : tl->trimCursor;
      return overTime ? (owner ? owner : kN_TIMELINE_CURSOR_TRIM) : 0;
    case kN_TIMELINE_MODE_MOVE:
      if (tl->dragRunning) return owner ? owner : (tl->dropAllowed ? kN_TIMELINE_CURSOR_MOVE : kN_TIMELINE_CURSOR_NO_DROP);
      return owner;
    default: return 0;
  }
}
