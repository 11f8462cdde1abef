// The held button of the tracking loops, and their wait on the event loop.
#include "qx_track.h"

#include "qx_core.h"
#include "wm.h"

namespace {

constexpr double kPassWait = 1.0 / 60;  // one tick: the longest a held button waits for input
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

QX_TRACK::~QX_TRACK() {
  for (const LOOP_EVENT &e : kept_) LOOP_POST_EVENT(e);
}

bool QX_TRACK::held() { return !released_ && QX_TRACK_BUTTON_HELD(); }

void QX_TRACK::wait() {
  for (;;) {
    // With the button up and nothing queued the release has been seen already.
    LOOP_EVENT e;
    const s32 r = LOOP_RECEIVE_NEXT_EVENT(WM_BUTTON() && !released_ ? kPassWait : 0, &e);
    if (r != kLOOP_OK) return;  // a tick without input, or a timer ran
    if (!pointer_event(e)) {
      kept_.push_back(std::move(e));
      continue;
    }
    if (e.has & kLOOP_HAS_WHERE) {
      where_ = e.where;
      moved_ = true;
    }
    if (e.kind == kLOOP_MOUS_UP) released_ = true;
    return;
  }
}

bool QX_TRACK::where(Point *global) const {
  if (moved_ && global) *global = where_;
  return moved_;
}
