// What every loop that follows the mouse while a button is held shares: whether the button
// is still held since the press, and the wait of one pass.
//
// Model: a tracker lives for one loop. `held()` answers false once the tracker has taken the
// release from the event queue; while the events it took were not the last queued it answers
// true, else it asks the button (through the core's hook, so that tests and other front ends
// can drive it). `wait()` waits on the loop's next event for at most a tick: timers fire
// meanwhile, so the program's idle work, the window server's presents and other windows keep
// running while the button is held. Pointer events are taken (the last position is kept);
// every other event is kept and posted again, in its order, when the tracker goes away.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "loop.h"
#include "qx_types.h"

class QX_TRACK {
 public:
  QX_TRACK() = default;
  ~QX_TRACK();
  QX_TRACK(const QX_TRACK &) = delete;
  QX_TRACK &operator=(const QX_TRACK &) = delete;

  bool held();
  // One pass: the next pointer event, a timer, or a tick without either. With the button up
  // already it only takes what is queued.
  void wait();
  // Waits on the loop that many frames (two ticks each), or until the release is taken.
  void wait_frames(s32 frames);
  // The last pointer event taken, global; false before any.
  bool where(Point *global) const;

 private:
  void take(double timeout);

  std::vector<LOOP_EVENT> kept_;
  Point where_{0, 0};
  bool moved_ = false, released_ = false;
  bool drained_ = true;  // nothing was queued at the last wait
};

// The button alone, for loops that ask before they track.
bool QX_TRACK_BUTTON_HELD();
// For a press being handled: the button is down, or the press's release is still queued.
bool QX_TRACK_PRESS_HELD();
