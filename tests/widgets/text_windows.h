// Text windows close through their own hook, which frees their records: tests destroy every
// one they left open this way.
#pragma once

#include "qx_twind.h"
#include "qx_wind.h"

namespace widgets_test {

inline void KillTextWindows() {
  for (QX_WINDOW *w = gWINDLIST; w;) {
    QX_WINDOW *next = reinterpret_cast<QX_WINDOW *>(w->links.next);
    if (TW_GET(w)) {
      QX_WIND_KILL(w);
      w = gWINDLIST;
      continue;
    }
    w = next;
  }
}

}  // namespace widgets_test
