// One page of the communications dialogs as a table of handlers, and the window hook that runs
// it. The page's state is its hook data; a page without state is left to the standard handling.
//
// Model: open builds and fills the page; an element hit is offered to hit first (true: it was
// handled, the standard handling does not run), then the standard handling runs (a check box or
// radio toggles) and toggled sees the new value; edited sees a field's value once it is taken
// (p2 1); closing runs before the standard handling. Every handler may be null.
//
// Threads: main thread only, as every window hook.
#pragma once

#include "qx_wind.h"

template <class State>
struct CLS_PAGE_PROCS {
  void (*open)(State *s, QX_WINDOW *w) = nullptr;
  bool (*hit)(State *s, QX_WINDOW *w, s16 index) = nullptr;
  void (*toggled)(State *s, QX_WINDOW *w, s16 index) = nullptr;
  void (*edited)(State *s, QX_WINDOW *w, s16 index) = nullptr;
  void (*closing)(State *s, QX_WINDOW *w) = nullptr;
};

template <class State>
s32 cls_page_hook(const CLS_PAGE_PROCS<State> &procs, QX_WINDOW *w, s16 message, s16 p2, s16 index,
                  QX_ELEMENT *element, void *ptr, void *hookData) {
  auto *s = static_cast<State *>(hookData);
  if (s) switch (message) {
      case kQX_WIND_MSG_OPEN:
        if (procs.open) procs.open(s, w);
        return 0;
      case kQX_WIND_MSG_ELEMENT_HIT: {
        if (procs.hit && procs.hit(s, w, index)) return 0;
        const s32 r = QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
        if (procs.toggled) procs.toggled(s, w, index);
        return r;
      }
      case kQX_WIND_MSG_VALUE_CHANGED:
        if (procs.edited && p2 == 1) procs.edited(s, w, index);
        return 0;
      case kQX_WIND_MSG_CLOSING:
        if (procs.closing) procs.closing(s, w);
        break;
      default:
        break;
    }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

// The window hook of one page table, for a hook named apart.
template <const auto &Procs>
s32 cls_page(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *hookData) {
  return cls_page_hook(Procs, w, message, p2, index, element, ptr, hookData);
}
