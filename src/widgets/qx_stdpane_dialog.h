// A standard dialog whose content is one editor pane over its host item (3): the pane is made
// at open showing the caller's value, only OK writes the value back (Cancel leaves it as it
// was), and the pane goes with the dialog. Main thread only, as every window hook.
#pragma once

#include "qx_stdpane_internal.h"

namespace qx_stdpane {

constexpr u16 kDIALOG_HOST = 3;

// One pane kind's calls, in the shape every editor pane has them.
template <class Pane, class Value, class Flags>
struct PANE_CALLS {
  Pane *(*create)(QX_WINDOW *window, u16 index, Flags flags, ConstStringPtr title);
  void (*set)(Pane *pane, s32 reserved, const Value *value);
  void (*get)(Pane *pane, s32 reserved, Value *value);
  void (*remove)(Pane **pane);
};

// The run of one such dialog; its window hook is pane_dialog_hook with this as hookData.
template <class Pane, class Value, class Flags>
struct PANE_DIALOG {
  const PANE_CALLS<Pane, Value, Flags> &calls;
  Value *value;
  Flags flags;
  ConstStringPtr title;
  Pane *pane = nullptr;
};

template <class Pane, class Value, class Flags>
s32 pane_dialog_hook(PANE_DIALOG<Pane, Value, Flags> *d, QX_WINDOW *window, s16 message, s16 p2, s16 index,
                     QX_ELEMENT *element, void *ptr) {
  if (!d) return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      d->pane = d->calls.create(window, kDIALOG_HOST, d->flags, d->title);
      if (!d->pane) return 1;
      d->calls.set(d->pane, 0, d->value);
      return 0;
    case kQX_WIND_MSG_CLOSING:
      d->calls.remove(&d->pane);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kDIALOG_OK) d->calls.get(d->pane, 0, d->value);
      if (end_on_ok_cancel(window, index)) return 0;
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

}  // namespace qx_stdpane
