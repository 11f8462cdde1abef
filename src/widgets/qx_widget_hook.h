// What the widgets share: the block a widget lives in and its binding to an element, the
// messages most widgets answer the same way (each through the kind's own entry point), and
// drawing into a shown element's view.
//
// A widget's hook checks that the element is its own (bound_widget), answers what only its kind
// does, and hands every other message to widget_hook with the kind's table of entry points; a
// message whose entry point is null, or that no entry point answers, goes to the default element
// hook (track, hit test, cursor). Threads: main thread only, as every element call.
#pragma once

#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_view.h"
#include "qx_widget_owned.h"
#include "qx_wind.h"

// The caller's block, or a new cleared one the element owns (freed by free_owned_widget at
// dispose). Null when no block could be had.
template <class W>
W *own_widget_block(QX_ELEMENT *e, W *given) {
  if (given) return given;
  auto *w = mem_new_cleared<W>();
  if (w) e->ownedWidget = w;
  return w;
}

// Binds a widget block (the caller's, or a new one as own_widget_block makes) to the window's
// element `index`: from here on the element has the widget's kind and hook, and the block knows
// its element. Null when there is no such element or no block.
template <class W>
W *bind_widget(QX_WINDOW *window, u16 index, W *given, u16 kind, QX_ELEMENT_HOOK hook) {
  QX_ELEMENT *e = window ? QX_ELEMENT_FIND_BY_INDEX(window->elements, index) : nullptr;
  W *w = e ? own_widget_block(e, given) : nullptr;
  if (!w) return nullptr;
  e->kind = kind;
  e->hook = hook;
  e->widget = e->hookData = w;
  w->element = e;
  return w;
}

// The widget behind a hook call, or null when the element is not (or no longer) its own.
template <class W>
W *bound_widget(const QX_ELEMENT *element, void *hookData) {
  auto *w = static_cast<W *>(hookData);
  return element && w && w->element == element ? w : nullptr;
}

template <class W>
struct WidgetHooks {
  void (*draw)(W *) = nullptr;
  void (*dispose)(W *, QX_ELEMENT *) = nullptr;
  void (*idle)(W *) = nullptr;
  s32 (*set_value)(W *, u16 type, const void *ptr) = nullptr;
  void (*get_value)(const W *, u16 type, void *ptr) = nullptr;
  void (*layout)(W *) = nullptr;  // after the title or the rectangle changed
  s32 (*set_property)(W *, u16 property, const void *ptr) = nullptr;
};

template <class W>
s32 widget_hook(const WidgetHooks<W> &k, W *w, QX_ELEMENT *element, s16 message, u16 value, void *ptr,
                void *hookData) {
  switch (message) {
    case kQX_ELEM_MSG_DRAW:
      if (!k.draw) break;
      k.draw(w);
      return 0;
    case kQX_ELEM_MSG_DISPOSE:
      if (!k.dispose) break;
      k.dispose(w, element);
      return 0;
    case kQX_ELEM_MSG_IDLE:
      if (!k.idle) break;
      k.idle(w);
      return 0;
    case kQX_ELEM_MSG_SET_VALUE:
      if (!k.set_value) break;
      return k.set_value(w, value, ptr);
    case kQX_ELEM_MSG_GET_VALUE:
      if (!k.get_value) break;
      k.get_value(w, value, ptr);
      return 0;
    case kQX_ELEM_MSG_TITLE_CHANGED:
    case kQX_ELEM_MSG_RECT_CHANGED:
      if (!k.layout) break;
      k.layout(w);
      return 0;
    case kQX_ELEM_MSG_SET_PROPERTY:
      if (!k.set_property) break;
      return k.set_property(w, value, ptr);
    default: break;
  }
  return _QX_ELEMENT_DUMMY_HOOK(element, message, value, ptr, hookData);
}

// Runs draw(view, gdi) inside the view's drawing context when the element is shown in a view
// (visible, and not on a hidden pane page).
template <class Draw>
void draw_shown_element(QX_ELEMENT *e, Draw draw) {
  QX_VIEW *view = e && e->window ? e->window->view : nullptr;
  if (!view || !QX_ELEMENT_GETVIS(e->window, s16(e->index))) return;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  draw(view, &view->gdi);
  GDI_LEAVE(&view->gdi, &save);
}
