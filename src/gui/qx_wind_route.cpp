// View messages into window messages, clicks on the content, the close box, sending to many
// windows, pressing elements, and the default handling every window hook falls back on.
#include "mac_main.h"
#include "qx_core.h"
#include "qx_ctxtmenu.h"
#include "qx_dlg.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_menus.h"
#include "qx_print.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "qx_wind_internal.h"

using namespace qx_wind;

namespace {

// Translates what a view reports into window messages, and supplies the default action for
// messages a window hook hands back. A click on an element runs through content_click to the hook
// as an element hit; from the default handler it goes to element_hit, which picks a row of
// kHitRoutes by kind and calls the widget's procedure. Those procedures are optional, so they are
// tested before use. A hook may close windows while it runs, so code that still needs a window
// after a send asks QX_WIND_EXISTS, and list walks fetch the next window beforehand. Focus and a
// running list edit are shared across windows and are settled before most actions.
const QX_WIND_WIDGET_PROCS &widgets() { return *QX_WIND_WIDGET(); }

void drop_focus_of(QX_WINDOW *w) {
  // Clears the focus only when this window holds it, so closing one window does not take the focus
  // from another.
  if (QX_WIND_GETFOCUS(nullptr) == w) QX_WIND_SETFOCUS(nullptr, 0);
}

bool is_cell_editor(QX_ELEMENT *e) {
  return e->kind == kQX_ELEM_KIND_TEXT_FIELD && widgets().textFieldIsCellEditor &&
         widgets().textFieldIsCellEditor(static_cast<N_TEXTFIELD *>(e->widget));
}

// View message 1: a click on the content.
s32 content_click(QX_WINDOW *w, void *ptr) {
  Point *local = static_cast<Point *>(ptr);
  QX_ELEMENT *e = local ? QX_ELEMENT_FIND_BY_CLICK(w->elements, *local) : nullptr;
  // On empty content a context menu comes first, then the hook, and dragging a dialog by its
  // background is the last resort. A nonzero answer from the hook stops the drag.
  if (!e) {
    if (QX_CTXM_HANDLE(w, 0)) return 1;
    end_list_edit();
    QX_WIND_SETFOCUS(w, 0);
    if (send(w, kQX_WIND_MSG_CLICK, 0, 0, nullptr, ptr)) return 0;
    // The hook may have closed the window, so it is checked again before its kind is read. Pages
    // are excluded because only a window of its own can be dragged.
    if (!QX_WIND_EXISTS(w) || is_page(w) || !(view_kind(w) & kQX_VIEW_KIND_DIALOG)) return 0;
    if (!QX_DLG_DRAG(w)) return 0;
    send(w, kQX_WIND_MSG_DIALOG_DRAGGED);
    return 1;
  }
  const s16 index = s16(e->index);
  // The hook can refuse the click before anything has changed: a nonzero answer leaves focus, list
  // edit and context menu untouched.
  if (send(w, kQX_WIND_MSG_PRE_CLICK, 0, index, e, ptr)) return 0;
  if ((e->flags & kQX_ELEM_FLAG_ENABLED) && QX_CTXM_HANDLE(w, index)) return 1;
  if (!(e->flags & kQX_ELEM_FLAG_ENABLED)) {
    end_list_edit();
    send(w, kQX_WIND_MSG_DISABLED_HIT, 0, index, e, ptr);
    return 1;
  }
  // User items skip tracking and focus; their hit goes straight to the hook.
  if (e->kind != kQX_ELEM_KIND_USER_ITEM) {
    if (!_QX_ELEMENT_TRACK(e, local)) return 0;
    // Tracking may run code that closes the window, so it is checked before the focus moves.
    if (!QX_WIND_EXISTS(w)) return 1;
    // A linked element hands the focus to its partner: clicking scroll bar 7 linked to list 5
    // focuses 5.
    QX_WIND_SETFOCUS(w, e->linkedIndex ? s16(e->linkedIndex) : index);
  }
  // Must come before end_list_edit, or a click inside the cell being edited would end that edit.
  // The hook gets no element hit for it.
  if (is_cell_editor(e)) {
    if (widgets().textFieldClick) widgets().textFieldClick(static_cast<N_TEXTFIELD *>(e->widget));
    return 1;
  }
  end_list_edit();
  send(w, kQX_WIND_MSG_ELEMENT_HIT, 0, index, e, ptr);
  return 1;
}

// View message 3 from a view with a close box.
s32 close_box(QX_WINDOW *w) {
  // A refusal returns 1 and leaves focus and list edit as they were.
  if (!QX_WIND_KILL_CHECK(w)) return 1;
  end_list_edit();
  drop_focus_of(w);
  // A modal window closes through its Cancel button, so its hook sees an ordinary hit. If that
  // button is disabled or hidden, QX_WIND_HIT_ELEMENT ignores the press and the dialog stays open.
  // Without a Cancel button the dialog is ended with 0.
  if (is_modal(w)) {
    if (QX_ELEMENT *cancel = QX_ELEMENT_FIND_CANCEL(w->elements))
      QX_WIND_HIT_ELEMENT(w, s16(cancel->index));
    else
      QX_DLG_DONE(w, 0);
  } else if (!is_page(w) && TEST_KEYMODIFIER(0)) {
    // Copied before the walk because w itself is among the windows that get the close message and
    // may be gone when later ones are compared.
    const u32 id = w->windowId;
    for (QX_WINDOW *o = gWINDLIST; o;) {
      QX_WINDOW *nextW = next_window(o);
      if (!is_page(o) && o->windowId == id) {
        drop_focus_of(o);
        // A nonzero answer ends the walk, so the remaining windows with this id stay open.
        if (send(o, kQX_WIND_MSG_CLOSE)) break;
      }
      // If the fetched successor vanished during the send, its pointer cannot be followed, so the
      // walk ends.
      if (nextW && !QX_WIND_EXISTS(nextW)) break;
      o = nextW;
    }
  } else {
    send(w, kQX_WIND_MSG_CLOSE);
  }
  return 0;
}

s32 resize_request(QX_WINDOW *w, void *ptr) {
  end_list_edit();
  // Without a size hook, or without a size to work on, the request goes to the window as an
  // ordinary resize message.
  if (!w->sizeHook || !ptr) {
    const sizing_scope sizing(w->view, static_cast<const s16 *>(ptr));
    return send(w, kQX_WIND_MSG_RESIZE, 0, 0, nullptr, ptr);
  }
  s16 *size = static_cast<s16 *>(ptr);  // height, width
  u16 height = u16(size[0]), width = u16(size[1]);
  QX_GDI *gdi = QX_VIEW_GET_GDI(w->view);
  // Drawing is locked while the hook runs and unlocked before the view takes its new size.
  GDI_SET_DRAW_LOCK(gdi, 1);
  bool apply = false;
  {
    const sizing_scope sizing(w->view, &width, &height);
    apply = w->sizeHook(w, &width, &height);
  }
  GDI_SET_DRAW_LOCK(gdi, 0);
  // The view is resized only when the hook says so, but the caller gets the hook's figures back
  // either way. If 300 high by 400 wide is asked and the hook widens it to 420, size returns as
  // 300, 420.
  if (apply) QX_VIEW_SET_SIZE(w->view, s16(width), s16(height), 1);
  size[0] = s16(height);
  size[1] = s16(width);
  return 1;
}

// The closing and closed messages reach the hook once each, however often the view sends them.
s32 pass_once(QX_WINDOW *w, s16 message, u32 flag, void *ptr) {
  if (w->flags & flag) return 0;
  // The flag is set before the send, so the same message arriving again while the hook is still
  // running is already stopped.
  w->flags |= flag;
  return send(w, message, 0, 0, nullptr, ptr);
}

// ---- element hits, by kind -------------------------------------------------------------------------

void push_button_hit(QX_WINDOW *w, QX_ELEMENT *e, s16) {
  // Outside modal windows a push button has no default action; the hook must act on the hit
  // itself.
  if (!is_modal(w)) return;
  // Cancel is tested first, so a button carrying both flags ends the dialog with 0.
  if (e->flags & kQX_ELEM_FLAG_CANCEL)
    QX_DLG_DONE(w, 0);
  else if (e->flags & kQX_ELEM_FLAG_DEFAULT)
    QX_DLG_DONE(w, 1);
}

void flip_hit(QX_WINDOW *w, QX_ELEMENT *, s16 index) { QX_ELEMENT_FLIP(w, index); }

void slider_handle(QX_ELEMENT *bar) {
  if (widgets().sliderClick) widgets().sliderClick(static_cast<N_SLIDER *>(bar->widget));
}

// The item chosen from a combo field's menu becomes the field's text, and the item's data
// value the element's value, which the window hears of as the user's change.
void text_field_hit(QX_WINDOW *w, QX_ELEMENT *e, s16 index) {
  const QX_WIND_WIDGET_PROCS &wp = widgets();
  auto *field = static_cast<N_TEXTFIELD *>(e->widget);
  const s16 item = wp.textFieldClick ? wp.textFieldClick(field) : 0;
  auto *menu = static_cast<QX_MENU *>(e->menu);
  // Stops when no item was chosen, when the field is not a combo, or when the window went away
  // during the click.
  if (item <= 0 || !menu || !wp.textFieldIsCombo || !wp.textFieldIsCombo(field) || !QX_WIND_EXISTS(w)) return;
  Str255 text;
  QX_MENU_GET_ITEM_TEXT(menu, item, text);
  u32 data = 0;
  QX_MENU_GET_PROPERTY(menu, u16(item), 1, &data);
  QX_ELEMENT_SETVAL_BY_TYPE(w, index, kQX_VALTYPE_HEX, &data);
  // Set after the value, so the item's text is the last thing written to the field.
  if (wp.textFieldSetText) wp.textFieldSetText(field, text);
  // The pointer argument carries the data value itself, not an address: data 65 arrives as the
  // pointer value 65, which a hook must convert and never dereference.
  send(w, kQX_WIND_MSG_VALUE_CHANGED, 1, index, e, reinterpret_cast<void *>(uintptr_t(data)));
}

void row_view_hit(QX_WINDOW *, QX_ELEMENT *e, s16) {
  if (widgets().rowViewClick)
    widgets().rowViewClick(static_cast<N_ROWVIEW *>(e->widget), nullptr,
                                   reinterpret_cast<void *>(intptr_t(-1)), nullptr);
}

void popup_hit(QX_WINDOW *, QX_ELEMENT *e, s16) {
  if (widgets().popupClick) widgets().popupClick(e->widget);
}

void raster_hit(QX_WINDOW *, QX_ELEMENT *e, s16 index) {
  if (widgets().rasterClick) widgets().rasterClick(e->widget, index);
}

void color_picker_hit(QX_WINDOW *, QX_ELEMENT *e, s16 index) {
  if (widgets().colorPickerClick) widgets().colorPickerClick(e->widget, index);
}

void tab_bar_hit(QX_WINDOW *, QX_ELEMENT *e, s16) {
  if (widgets().tabBarClick) widgets().tabBarClick(e->widget);
}

void divider_hit(QX_WINDOW *, QX_ELEMENT *e, s16) {
  if (widgets().dividerClick) widgets().dividerClick(e->widget);
}

// A scroll bar of a row view: the vertical or the horizontal one, by its index.
void row_view_bar_hit(QX_ELEMENT *owner, QX_ELEMENT *, s16 index) {
  const QX_WIND_WIDGET_PROCS &wp = widgets();
  auto *rv = static_cast<N_ROWVIEW *>(owner->widget);
  // Zero stands for no such bar. Starting from 0 means that without the query procedure neither
  // comparison can match.
  u16 vertical = 0, horizontal = 0;
  if (wp.rowViewScrollBars) wp.rowViewScrollBars(rv, &vertical, &horizontal);
  if (vertical && u16(index) == vertical) {
    if (wp.rowViewVerticalBarHit) wp.rowViewVerticalBarHit(rv);
  } else if (horizontal && u16(index) == horizontal) {
    if (wp.rowViewHorizontalBarHit) wp.rowViewHorizontalBarHit(rv);
  }
}

void raster_bar_hit(QX_ELEMENT *owner, QX_ELEMENT *, s16 index) {
  if (widgets().rasterClick) widgets().rasterClick(owner->widget, index);
}

// A slider linked to a text field is handled as a slider in its own right; the field takes no
// part.
void own_bar_hit(QX_ELEMENT *, QX_ELEMENT *bar, s16) { slider_handle(bar); }

// One row per element kind: what a hit on such an element does, and what a hit on a slider
// linked to such an element does (the scroll bars of row views and rasters are driven
// through the widget they belong to). Kinds without a row do nothing.
struct HitRoute {
  u16 kind = 0;
  void (*hit)(QX_WINDOW *w, QX_ELEMENT *e, s16 index) = nullptr;
  void (*linked_bar_hit)(QX_ELEMENT *owner, QX_ELEMENT *bar, s16 index) = nullptr;
};

// Declared ahead because the table names this function while the function searches the table.
void slider_hit(QX_WINDOW *w, QX_ELEMENT *e, s16 index);

// A new kind needs only a row here. Leaving out linked_bar_hit means that sliders linked to that
// kind are ignored.
constexpr HitRoute kHitRoutes[] = {
    {.kind = kQX_ELEM_KIND_PUSH_BUTTON, .hit = push_button_hit},
    {.kind = kQX_ELEM_KIND_CHECK_BOX, .hit = flip_hit},
    {.kind = kQX_ELEM_KIND_RADIO_BUTTON, .hit = flip_hit},
    {.kind = kQX_ELEM_KIND_ICON_BUTTON, .hit = flip_hit},
    {.kind = kQX_ELEM_KIND_SLIDER, .hit = slider_hit},
    {.kind = kQX_ELEM_KIND_TEXT_FIELD, .hit = text_field_hit, .linked_bar_hit = own_bar_hit},
    {.kind = kQX_ELEM_KIND_ROW_VIEW, .hit = row_view_hit, .linked_bar_hit = row_view_bar_hit},
    {.kind = kQX_ELEM_KIND_POPUP, .hit = popup_hit},
    {.kind = kQX_ELEM_KIND_RASTER, .hit = raster_hit, .linked_bar_hit = raster_bar_hit},
    {.kind = kQX_ELEM_KIND_COLOR_PICKER, .hit = color_picker_hit},
    {.kind = kQX_ELEM_KIND_TAB_BAR, .hit = tab_bar_hit},
    {.kind = kQX_ELEM_KIND_DIVIDER, .hit = divider_hit},
};

const HitRoute *route_of(u16 kind) {
  for (const HitRoute &r : kHitRoutes)
    if (r.kind == kind) return &r;
  return nullptr;
}

// A linked slider is routed by the kind of its owner. Slider 12 linked to row view 5 finds element
// 5, takes the row view's row and calls row_view_bar_hit with 5 as owner and index 12. A link to
// an element that does not exist does nothing.
void slider_hit(QX_WINDOW *w, QX_ELEMENT *e, s16 index) {
  if (!e->linkedIndex) return slider_handle(e);
  QX_ELEMENT *linked = QX_ELEMENT_FIND_BY_INDEX(w->elements, e->linkedIndex);
  if (!linked) return;
  const HitRoute *r = route_of(linked->kind);
  if (r && r->linked_bar_hit) r->linked_bar_hit(linked, e, index);
}

void element_hit(QX_WINDOW *w, s16 index, QX_ELEMENT *e) {
  // Senders may give only an index, as QX_WIND_SEND_EVENT does, so the element is looked up when
  // it is missing.
  if (!e) e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  if (!e) return;
  const HitRoute *r = route_of(e->kind);
  if (r && r->hit) r->hit(w, e, index);
}

s32 cursor_of(QX_WINDOW *w, void *ptr) {
  if (!ptr) return 0;
  Point *p = static_cast<Point *>(ptr);
  for (QX_ELEMENT *e = w->elements; e; e = next_element(e)) {
    const Rect &b = e->bounds;
    // Right and bottom edges lie outside: with left 10 and right 20, 19 is a hit and 20 is not.
    if (p->v < b.top || p->v >= b.bottom || p->h < b.left || p->h >= b.right) continue;
    // An answer of 0 lets the search go on, so where elements overlap the first one with a cursor
    // of its own decides.
    if (s16 c = _QX_ELEMENT_DETERMIN_CURSOR(e, p)) return c;
  }
  return 0;
}

void print_focused_list(QX_WINDOW *w) {
  s16 index = 0;
  // Prints only when the focus lies on an element of this window; a list focused in another window
  // is not printed.
  if (QX_WIND_GETFOCUS(&index) != w || !index) return;
  N_ROWVIEW *rv = row_view_of(QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index)));
  if (rv && widgets().rowViewPrintPage) QX_PRINT(widgets().rowViewPrintPage, QXP("Print Rowview"), rv);
}

}  // namespace

// ---- view messages ------------------------------------------------------------------------------------

s32 _QX_WIND_CLICKHOOK(QX_VIEW *, s16 message, void *ptr, void *window) {
  return _QX_WIND_CLICKHOOK_WIND(static_cast<QX_WINDOW *>(window), message, ptr);
}

s32 _QX_WIND_CLICKHOOK_WIND(QX_WINDOW *window, s16 message, void *ptr) {
  // Messages that arrive before the window counts as opened are dropped, so its hook does not see
  // them.
  if (!window || !is_opened(window)) return 0;
  switch (message) {
    case kQX_VIEW_MSG_CONTENT_CLICK:
      return content_click(window, ptr);
    case kQX_VIEW_MSG_DRAG_CLICK:
      end_list_edit();
      return send(window, kQX_WIND_MSG_DRAG_CLICK, 0, 0, nullptr, ptr);
    case kQX_VIEW_MSG_CLOSE_BOX:
      if (view_kind(window) & kQX_VIEW_KIND_CLOSE) return close_box(window);
      break;
    case kQX_VIEW_MSG_ZOOM_BOX:
      send(window, kQX_WIND_MSG_ZOOM, kQX_VIEW_ZOOM_TOGGLE);
      return 0;
    case kQX_VIEW_MSG_ACTIVATE:
      // Gives the focus back to the element that had it last, for dialogs and documents only. The
      // window is checked afterwards because changing the focus may run code that closes it.
      if (view_kind(window) & (kQX_VIEW_KIND_DIALOG | kQX_VIEW_KIND_DOCUMENT))
        QX_WIND_SETFOCUS(window, s16(window->lastFocus));
      if (QX_WIND_EXISTS(window)) send(window, kQX_WIND_MSG_ACTIVATE);
      return 0;
    case kQX_VIEW_MSG_DEACTIVATE: {
      QX_WINDOW *editing = widgets().rowViewEditWindow ? widgets().rowViewEditWindow() : nullptr;
      // Views are compared, not windows, because several windows can share one view; an edit in
      // any of them ends when that view is deactivated.
      if (editing && QX_WIND_EXISTS(editing) && editing->view == window->view) end_list_edit();
      send(window, kQX_WIND_MSG_DEACTIVATE);
      return 0;
    }
    case kQX_VIEW_MSG_DRAW:
      if (is_hidden_page(window) || !QX_VIEW_IS_VISIBLE(window->view)) break;
      // The hook draws first, so the elements come out on top of what it painted.
      send(window, kQX_WIND_MSG_DRAW);
      if (QX_WIND_EXISTS(window)) _QX_ELEMENT_DRAW_ALL(window->elements);
      return 0;
    case kQX_VIEW_MSG_RESIZE:
      return resize_request(window, ptr);
    case kQX_WIND_MSG_CLOSED:
      return pass_once(window, message, kQX_WIND_FLAG_CLOSED_SENT, ptr);
    case kQX_WIND_MSG_CLOSING:
      return pass_once(window, message, kQX_WIND_FLAG_CLOSING_SENT, ptr);
    case kQX_VIEW_MSG_WHEEL: {
      // The message carries the element under the pointer, or index 0 and null when there is none.
      // The wheel delta travels as p2, where the default handler picks it up.
      QX_ELEMENT *e = ptr ? QX_ELEMENT_FIND_BY_POINT(window->elements, *static_cast<Point *>(ptr)) : nullptr;
      return send(window, kQX_WIND_MSG_WHEEL, gMOUSE_WHEEL_DELTA, e ? s16(e->index) : 0, e, ptr);
    }
    default:
      break;
  }
  // Messages not finished above reach the hook under their own number.
  return send(window, message, 0, 0, nullptr, ptr);
}

// ---- closing --------------------------------------------------------------------------------------------

u8 QX_WIND_KILL_CHECK(QX_WINDOW *window) {
  // A null window or one already gone does not stand in the way of closing.
  if (!window || !QX_WIND_EXISTS(window)) return 1;
  QX_VIEW *view = window->view;
  for (QX_WINDOW *w = gWINDLIST; w;) {
    QX_WINDOW *nextW = next_window(w);
    // Every window on the same view is asked, since closing the view affects them all; one nonzero
    // answer is enough to refuse.
    if (w->view == view && send(w, kQX_WIND_MSG_CAN_CLOSE)) {
      SYS_BEEP(1);
      return 0;
    }
    if (nextW && !QX_WIND_EXISTS(nextW)) break;
    w = nextW;
  }
  return 1;
}

void QX_WIND_HIT_CLOSEBOX(QX_WINDOW *window) {
  if (!window || !(view_kind(window) & kQX_VIEW_KIND_CLOSE)) return;
  if (QX_WIND_KILL_CHECK(window))
    send(window, kQX_WIND_MSG_CLOSE);
  else
    SYS_BEEP(1);
}

// ---- sending and pressing -------------------------------------------------------------------------------

s32 QX_WIND_SEND_EVENT(s16 message, s16 p2, s16 index, void *ptr, u8 all, u32 windowId) {
  // Page setup belongs to the program and not to a window, so it is handled here and no hook
  // receives it.
  if (message == kQX_WIND_MSG_PAGE_SETUP) {
    QX_PRINT_SHOW_PAGESETUP();
    return 1;
  }
  for (QX_WINDOW *w = gWINDLIST; w;) {
    QX_WINDOW *nextW = next_window(w);
    // An id of 0 matches every window, and without all only windows whose view is active are
    // reached. The first nonzero answer ends the round and becomes the result.
    const bool skip = (windowId && w->windowId != windowId) || (!all && !QX_VIEW_IS_ACTIVE(w->view));
    if (!skip)
      if (s32 r = send(w, message, p2, index, nullptr, ptr)) return r;
    if (nextW && !QX_WIND_EXISTS(nextW)) break;
    w = nextW;
  }
  return 0;
}

// Presses an element from code: the hook gets the same hit message as from a click, but there is
// no earlier refusal message, no tracking and no change of focus.
s32 QX_WIND_HIT_ELEMENT(QX_WINDOW *window, s16 index) {
  if (!window) return 0;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index));
  constexpr u32 kPressable = kQX_ELEM_FLAG_ENABLED | kQX_ELEM_FLAG_VISIBLE;
  // Both flags must be set, so a hidden or disabled element cannot be pressed this way.
  if (!e || (e->flags & kPressable) != kPressable) return 0;
  QX_ELEMENT_HILITESHORT(window, index);
  if (!QX_WIND_EXISTS(window)) return 0;
  const Rect &b = e->bounds;
  // The hook expects a click position, so the middle of the element is given: top 10 and bottom 30
  // yield 20. The point is valid only during the send.
  Point centre{s16(b.top + (b.bottom - b.top) / 2), s16(b.left + (b.right - b.left) / 2)};
  return send(window, kQX_WIND_MSG_ELEMENT_HIT, 0, index, e, &centre);
}

// ---- default handling -----------------------------------------------------------------------------------

[[gnu::section(".text.sorted.idle_frame")]]
s32 QX_WIND_HANDLE_STD_EVENT(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr) {
  if (!window) return 0;
  switch (message) {
    case kQX_WIND_MSG_CLOSE:
      // A modal window ends its dialog with 0; others are merely hidden and stay in the window
      // list.
      if (is_modal(window))
        QX_DLG_DONE(window, 0);
      else
        QX_WIND_HIDE(window);
      return 1;
    case kQX_WIND_MSG_ZOOM:
      QX_VIEW_ZOOM(window->view, p2);
      return 0;
    case kQX_WIND_MSG_ACTIVATE:
    case kQX_WIND_MSG_DEACTIVATE:
      if (is_modal(window)) {
        // Cancel and Default follow the activation: state 1 when the dialog comes to the front and
        // 0 when it loses it.
        const u8 on = message == kQX_WIND_MSG_ACTIVATE;
        if (QX_ELEMENT *c = QX_ELEMENT_FIND_CANCEL(window->elements)) QX_ELEMENT_SETSTATE(window, s16(c->index), on);
        if (QX_ELEMENT *d = QX_ELEMENT_FIND_DEFAULT(window->elements)) QX_ELEMENT_SETSTATE(window, s16(d->index), on);
      }
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      element_hit(window, index, element);
      return 0;
    case kQX_WIND_MSG_CURSOR:
      return cursor_of(window, ptr);
    case kQX_WIND_MSG_WHEEL: {
      if (!element) return 0;
      // The element message takes an address, so the delta is copied to a local that lives until
      // the dispatch returns.
      s16 delta = p2;
      return QX_ELEMENT_DISPATCH_MESSAGE(element, kQX_ELEM_MSG_WHEEL, 0, &delta, 0);
    }
    case kQX_WIND_MSG_TN_NAV_KEY:
      end_list_edit();
      return 0;
    case kQX_WIND_MSG_PRINT:
      print_focused_list(window);
      return 0;
    default:
      return 0;
  }
}
