// The held button of the tracking loops, and their wait on the event loop.
#include "qx_track.h"

#include <chrono>

#include "qx_core.h"
#include "wm.h"

namespace {

constexpr double kPassWait = 1.0 / 60;        // one tick: the longest a held button waits for input
constexpr s64 kFrameMicroseconds = 1000000 / 30;  // a frame is two ticks
constexpr u32 kMouseDragged = 6;        // a move with the button down, as the window server posts it

bool pointer_event(const LOOP_EVENT &e) {
  return e.eventClass == kLOOP_CLASS_MOUS &&
         (e.kind == kLOOP_MOUS_UP || e.kind == kLOOP_MOUS_MOVED || e.kind == kMouseDragged);
}

}  // namespace

bool QX_TRACK_BUTTON_HELD() {
  const QX_GUI_PROCS *p = QX_CORE_GUI_PROCS();
  return p && p->mouseButtonDown ? p->mouseButtonDown() : WM_BUTTON();
}

// The window server notes the button as it reads its events, so after a quick click the button
// is up already while its press is handled: the release still queued says the press was held.
bool QX_TRACK_PRESS_HELD() { return QX_TRACK_BUTTON_HELD() || LOOP_HAS_EVENT(kLOOP_CLASS_MOUS, kLOOP_MOUS_UP); }

// Put back before whatever came after the tracking, in their order.
QX_TRACK::~QX_TRACK() { LOOP_PUT_BACK(kept_); }

// While taken events are still queued, the button is held as they tell it, whatever its state
// now: a move and a release that came together are seen in their order.
bool QX_TRACK::held() { return !released_ && (!drained_ || QX_TRACK_BUTTON_HELD()); }

void QX_TRACK::wait() {
  // With the button up and nothing queued the release has been seen already.
  take(WM_BUTTON() && !released_ ? kPassWait : 0);
}

void QX_TRACK::wait_frames(s32 frames) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(s64(frames) * kFrameMicroseconds);
  for (auto now = std::chrono::steady_clock::now(); !released_ && now < until; now = std::chrono::steady_clock::now())
    take(std::chrono::duration<double>(until - now).count());
}

void QX_TRACK::take(double timeout) {
  for (;;) {
    LOOP_EVENT e;
    if (LOOP_RECEIVE_NEXT_EVENT(timeout, &e) != kLOOP_OK) {  // the time-out, or a timer ran
      drained_ = LOOP_PENDING() == 0;
      return;
    }
    if (!pointer_event(e)) {
      kept_.push_back(std::move(e));
      continue;
    }
    if (e.has & kLOOP_HAS_WHERE) {
      where_ = e.where;
      moved_ = true;
    }
    if (e.kind == kLOOP_MOUS_UP) released_ = true;
    drained_ = false;
    return;
  }
}

bool QX_TRACK::where(Point *global) const {
  if (moved_ && global) *global = where_;
  return moved_;
}
