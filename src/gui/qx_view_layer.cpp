// View layers, highlight, docking, suspend and resume, mouse-down routing, system windows.
#include "qx_view_layer.h"

#include <algorithm>
#include <cstdlib>

#include "qx_core.h"
#include "qx_core_error.h"
#include "mac_main.h"
#include "qx_desktop.h"
#include "qx_timer.h"

namespace {

// Entries point to views and do not own them. A view added to a layer goes to the end, so it
// starts as the front-most of its layer. The layers run back to front too, so reading everything
// in reverse gives the intended stacking on screen. Views without a system window and drawers are
// refused by _QX_VIEW_LAYER_ADD.
std::vector<QX_VIEW *> gLayers[kQX_VIEW_LAYER_COUNT];  // entry 0 back-most
QX_VIEW_LAYER_HOOKS gHooks{};

// The kind flag that selects each layer, in the order of the lookup (back to front).
constexpr u32 kLayerFlags[kQX_VIEW_LAYER_COUNT] = {
    kQX_VIEW_KIND_BACKGROUND,
    kQX_VIEW_KIND_DOCUMENT,
    kQX_VIEW_KIND_PALETTE,
    kQX_VIEW_KIND_TOOLBAR_TOP | kQX_VIEW_KIND_TOOLBAR_BOTTOM,
    kQX_VIEW_KIND_DIALOG,
    kQX_VIEW_KIND_FRONTMOST,
};

// Drawers hang on a parent window, so they stay out of the layers and the position, size and
// stacking steps below skip them.
bool is_drawer(const QX_VIEW *v) { return v->kind & kQX_VIEW_KIND_DRAWER; }

// The layer a view is in, and its index there; false when it is in none.
bool locate(const QX_VIEW *view, s16 *layer, size_t *index) {
  // Searches by pointer instead of by kind, because _QX_VIEW_LAYER_ADD may have put the view in a
  // later layer than the first one its flags name.
  for (s16 l = 0; l < kQX_VIEW_LAYER_COUNT; ++l) {
    auto it = std::find(gLayers[l].begin(), gLayers[l].end(), view);
    if (it != gLayers[l].end()) {
      *layer = l;
      *index = size_t(it - gLayers[l].begin());
      return true;
    }
  }
  return false;
}

QX_VIEW *top_shown(s16 layer) {
  const auto &t = gLayers[layer];
  // Hidden views keep their place in the layer, so the last entry need not be the answer. With [A,
  // B, C] and C hidden, this gives B.
  for (auto it = t.rbegin(); it != t.rend(); ++it)
    if ((*it)->shown) return *it;
  return nullptr;
}

// The right and bottom edges are outside. In a content 200 wide and 100 high the grow square is
// (85, 185, 100, 200), so the point v 99, h 199 hits it and v 100 misses.
bool in_rect(Point p, const Rect &r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

u32 window_options() {
  const QX_BEHAVIOR *b = QX_CORE_GET_BEHAVIOR();
  return b ? b->windowOptions : 0;
}

// The order of the tests decides when several flags are set: drawer, then plain, then dialog, then
// utility frame. A drawer returns early and so gets no close or zoom box even if its kind asks for
// them.
void frame_and_attributes(u32 kind, u16 *frame, u32 *attributes) {
  if (kind & kQX_VIEW_KIND_DRAWER) {
    *frame = kWM_FRAME_DRAWER;
    *attributes = kWM_ATTR_NO_SHADOW;
    return;
  }
  if (kind & kQX_VIEW_KIND_PLAIN) {
    *frame = kWM_FRAME_PLAIN;
    *attributes = kWM_ATTR_NO_SHADOW;
  } else if (kind & kQX_VIEW_KIND_DIALOG) {
    *frame = kWM_FRAME_UTILITY;
    *attributes = 0;
  } else if (kind & kQX_VIEW_KIND_UTILITY_FRAME) {
    *frame = kWM_FRAME_UTILITY;
    *attributes = kWM_ATTR_COLLAPSE_BOX;
  } else {
    *frame = kWM_FRAME_DOCUMENT;
    *attributes = kWM_ATTR_COLLAPSE_BOX;
  }
  if (kind & kQX_VIEW_KIND_CLOSE) *attributes |= kWM_ATTR_CLOSE_BOX;
  if (kind & kQX_VIEW_KIND_ZOOM) *attributes |= kWM_ATTR_ZOOM_BOX;
}

// The context follows the window's content port.
void read_content(QX_VIEW *view) {
  // Copies the port's pixel pointer, row length and bounds into the context. The copies go stale
  // when the window's store is replaced, so this must run again after each such change.
  CGrafPtr port = WM_GET_PORT(view->window);
  QX_GDI &g = view->gdi;
  g.port = port;
  g.pixmap = &port->pixmap;
  g.base = port->pixmap.baseAddr;
  g.rowBytes = port->pixmap.rowBytes;
  g.bounds = port->portRect;
}

void take_current_geometry(QX_VIEW *view) {
  u16 left, top, width, height;
  QX_VIEW_GET_POS(view, &left, &top);
  QX_VIEW_GET_SIZE(view, &width, &height);
  // The user and standard zoom states start out equal. The getters answer unsigned values, and the
  // casts bring back coordinates left of or above the origin: 65516 becomes -20.
  for (s16 s : {kQX_VIEW_ZOOM_USER, kQX_VIEW_ZOOM_STANDARD}) {
    view->state.positions[s] = Point{s16(top), s16(left)};
    view->state.sizes[s] = {height, width};
  }
}

// Document views cascade and other kinds are centred. This must run after the frame widths are
// known, because they are the cascade step.
void place_new(QX_VIEW *view) {
  if (!(view->kind & kQX_VIEW_KIND_DOCUMENT)) {
    QX_VIEW_CENTRE(view);
    return;
  }
  s16 left = s16(ap.desktopRect.left + view->frameLeft), top = s16(ap.desktopRect.top + view->frameTop);
  // The new content starts one frame width right of and one frame height below the front document.
  // With that document at left 100, top 80 and a frame of 4 and 22, the new view goes to left 104,
  // top 102.
  if (QX_VIEW *front = QX_VIEW_GET_TOP_WINDOW(); front && front != view) {
    u16 fl, ft;
    QX_VIEW_GET_POS(front, &fl, &ft);
    left = s16(s16(fl) + view->frameLeft);
    top = s16(s16(ft) + view->frameTop);
  }
  QX_VIEW_SET_POS_EXTENDED(view, left, top, 1);
}

// Passed to WM_DRAG_WINDOW as its step callback, so that the program's event cycle can run while a
// window is dragged.
void step_event_cycle(void *) {
  if (gHooks.EventCycle) gHooks.EventCycle();
}

// The click while a dialog is up: the clicked window may only be moved.
s32 click_outside_dialog(QX_VIEW *view, QX_VIEW *dialog, s16 part, Point where) {
  // The hook is asked first, and just for a dialog whose owner tag is 'WIND'. A true answer uses
  // up the click: there is no drag and no beep.
  if (dialog->ownerTag == kQX_VIEW_OWNER_WINDOW && gHooks.EndDialogOnOutsideClick &&
      gHooks.EndDialogOnOutsideClick(dialog))
    return 0;
  if (part == kWM_IN_CONTENT || part == kWM_IN_DRAG) {
    WM_SET_CURSOR(kQX_CURSOR_DRAG);
    // The window's own alpha is kept and put back after the drag, since it need not have been
    // opaque before.
    float alpha = WM_GET_ALPHA(view->window);
    WM_SET_ALPHA(view->window, 0.75f);
    QX_VIEW_DRAG(view, &where);
    WM_SET_ALPHA(view->window, alpha);
    WM_SET_CURSOR(kQX_CURSOR_ARROW);
    return 0;
  }
  SYS_BEEP(1);
  return 0;
}

// What the user's window manager is told the window is: main windows carry the menu bar,
// dialogs belong to the front document, floating layers stay above it.
u16 role_of(u32 kind) {
  switch (_QX_VIEW_LAYER_OF(kind)) {
    case kQX_VIEW_LAYER_DOCUMENT:
      return kWM_ROLE_NORMAL;
    case kQX_VIEW_LAYER_PALETTE:
    case kQX_VIEW_LAYER_TOOLBAR:
    case kQX_VIEW_LAYER_FRONTMOST:
      return kWM_ROLE_UTILITY;
    case kQX_VIEW_LAYER_DIALOG:
      return kWM_ROLE_MODAL;
    default:
      return kWM_ROLE_PLAIN;
  }
}

// A window the user cannot size keeps the size the program gives it, also after the program
// sizes it anew (a dialog laid out round its contents).
void set_limits(QX_VIEW *view) {
  // Equal minimum and maximum pin a window without a grow box to its present content size. The
  // size comes from the context's bounds, so those must be read from the port before this runs.
  if (!(view->kind & kQX_VIEW_KIND_GROW)) {
    const Rect &c = view->gdi.bounds;
    const s16 w = s16(c.right - c.left), h = s16(c.bottom - c.top);
    WM_SET_SIZE_LIMITS(view->window, w, h, w, h);
  } else {
    WM_SET_SIZE_LIMITS(view->window, 32, 32, 0, 0);
  }
}

void set_role_and_limits(QX_VIEW *view) {
  WM_SET_ROLE(view->window, role_of(view->kind), nullptr);
  set_limits(view);
}

// The window manager moved or sized the window: as a drag and a grow would.
void bounds_changed(void *window, Rect content) {
  QX_VIEW *view = _QX_VIEW_GET_VIEW(static_cast<WindowRef>(window));
  if (!view || !view->window) return;
  Rect now;
  WM_GET_CONTENT_RECT(view->window, &now);
  // The move comes before the size, because _QX_VIEW_APPLY_GROW reads the position back and stores
  // it with the standard zoom state. A move alone leaves the stored state as it was.
  if (now.left != content.left || now.top != content.top) WM_MOVE(view->window, content.left, content.top);
  const s16 w = s16(content.right - content.left), h = s16(content.bottom - content.top);
  if (w != now.right - now.left || h != now.bottom - now.top) _QX_VIEW_APPLY_GROW(view, h, w);
}

void close_asked(void *window) {
  QX_VIEW *view = _QX_VIEW_GET_VIEW(static_cast<WindowRef>(window));
  if (!view) return;
  // No mouse press lies behind this request, so the hook gets the point (0, 0) and there is no box
  // tracking. Whether the view really closes is up to the hook.
  Point local{0, 0};
  _QX_VIEW_CALL(view, kQX_VIEW_MSG_CLOSE_BOX, &local);
}

s32 track_box(QX_VIEW *view, s16 part, Point where, Point local, s16 message) {
  if (!WM_TRACK_BOX(view->window, where, part)) return 0;
  _QX_VIEW_CALL(view, message, &local);
  return 1;
}

}  // namespace

// Fills in just the entries that are still null, so procedures set beforehand stay in force.
// Either pointer may be null, and its table is then skipped.
void QX_VIEW_INSTALL(QX_GUI_PROCS *p, QX_MAC_SEAMS *s) {
  if (p) {
    if (!p->desktopInit) p->desktopInit = _QX_DESKTOP_INIT;
    if (!p->viewsInit) p->viewsInit = _QX_VIEW_INIT;
    if (!p->viewsKill) p->viewsKill = _QX_VIEW_KILL;
    if (!p->desktopKill) p->desktopKill = _QX_DESKTOP_KILL;
    if (!p->desktopIdle) p->desktopIdle = _QX_DESKTOP_IDLE;
    if (!p->desktopActivate) p->desktopActivate = _QX_DESKTOP_ACTIVATE;
    if (!p->viewsSuspendResume) p->viewsSuspendResume = _QX_VIEW_SUSRES;
    if (!p->viewLayersCheckOrder) p->viewLayersCheckOrder = _QX_VIEW_LAYER_CHECK_Z_ORDER;
    if (!p->mouseButtonDown) p->mouseButtonDown = WM_BUTTON;
  }
  if (s) {
    if (!s->FindWindowPart)
      s->FindWindowPart = [](Point where, void **window) {
        WindowRef w = nullptr;
        s16 part = WM_FIND_WINDOW(where, &w);
        if (window) *window = w;
        return part;
      };
    if (!s->IsViewWindow) s->IsViewWindow = [](void *w) { return _QX_VIEW_GET_VIEW(static_cast<WindowRef>(w)) != nullptr; };
    if (!s->ViewUpdate) s->ViewUpdate = [](void *w) { _QX_VIEW_UPDATE(_QX_VIEW_GET_VIEW(static_cast<WindowRef>(w))); };
    if (!s->ViewCheckHilite) s->ViewCheckHilite = [](void *) { _QX_VIEW_LAYER_CHECK_HILITE(); };
    if (!s->ViewSystemEvent)
      s->ViewSystemEvent = [](s16 what, s16 part, void *w, Point where) {
        _QX_VIEW_SYSTEM_EVENT_MAC(what, part, static_cast<WindowRef>(w), where);
      };
    if (!s->ViewBoundsChanged) s->ViewBoundsChanged = bounds_changed;
    if (!s->ViewClose) s->ViewClose = close_asked;
  }
  if (!gHooks.EventCycle) gHooks.EventCycle = [] { _Mac_EventCycle(false); };
}

// Replaces the whole set, including the event cycle that QX_VIEW_INSTALL fills in. Set hooks
// before installing to keep that default; hooks set later must bring their own EventCycle or drags
// run without one.
void QX_VIEW_LAYER_SET_HOOKS(const QX_VIEW_LAYER_HOOKS *hooks) { gHooks = hooks ? *hooks : QX_VIEW_LAYER_HOOKS{}; }

void _QX_VIEW_LAYER_RESET() {
  for (auto &t : gLayers) t.clear();
}

// ---- system windows ------------------------------------------------------------------------------

u8 _QX_VIEW_CREATE(QX_VIEW *view, Rect bounds, ConstStringPtr title) {
  // Without a GUI the rectangle is recorded and creation still succeeds, but the view joins no
  // layer and gets no frame widths or stored zoom geometry.
  if (_QX_VIEW_NO_GUI()) {
    view->gdi.bounds = bounds;
    _GDI_INIT(&view->gdi);
    return 1;
  }
  u16 frame;
  u32 attributes;
  frame_and_attributes(view->kind, &frame, &attributes);
  view->window = WM_NEW_WINDOW(frame, attributes, &bounds);
  if (!view->window) return 0;
  // This back pointer is what _QX_VIEW_GET_VIEW uses to get from a system window to its view.
  WM_SET_REFCON(view->window, view);
  read_content(view);
  _GDI_INIT(&view->gdi);
  set_role_and_limits(view);
  _QX_VIEW_SETBG(view);
  if (!(view->kind & kQX_VIEW_KIND_PLAIN)) {
    QX_VIEW_SET_PROPERTY(view, kQX_VIEW_PROP_TITLE, 0, const_cast<u8 *>(title));
    WM_FRAME_WIDTHS f;
    WM_GET_FRAME_WIDTHS(view->window, &f);
    view->frameLeft = f.left;
    // The utility frame gets 5 extra on top: a reported 16 is stored as 21. The stored value feeds
    // both the cascade of new documents and the upper limit of a drag.
    view->frameTop = u16(f.top + (frame == kWM_FRAME_UTILITY ? 5 : 0));
    view->frameRight = f.right;
    view->frameBottom = f.bottom;
  }
  // A drawer stops here: no placement, no stored geometry and no layer. It is tied to its window
  // later through _QX_VIEW_SET_DRAWER_PARENT.
  if (is_drawer(view)) return 1;
  place_new(view);
  if (!(view->kind & kQX_VIEW_KIND_PLAIN)) QX_VIEW_SET_PROPERTY(view, kQX_VIEW_PROP_TITLE, 0, const_cast<u8 *>(title));
  // Taken after placement so that the stored states hold the final position. Joining the layer
  // comes last, so place_new still saw the earlier front document.
  take_current_geometry(view);
  _QX_VIEW_LAYER_ADD(view);
  return 1;
}

QX_VIEW *_QX_VIEW_GET_VIEW(WindowRef window) {
  if (!window || !WM_IS_WINDOW(window)) return nullptr;
  QX_VIEW *v = static_cast<QX_VIEW *>(WM_GET_REFCON(window));
  // The order of the tests matters: the window must be live before its refcon is read, and the
  // view must still exist before its window field is read. The last test rejects a view that now
  // belongs to another window.
  return QX_VIEW_EXISTS(&v) && v->window == window ? v : nullptr;
}

// ---- tables --------------------------------------------------------------------------------------

s16 _QX_VIEW_LAYER_OF(u32 kind) {
  // The back-most matching layer wins when a kind names several: document with dialog (0x30) gives
  // the document layer. A kind with none of the layer flags, such as plain alone, is reported and
  // gives -1.
  for (s16 l = 0; l < kQX_VIEW_LAYER_COUNT; ++l)
    if (kind & kLayerFlags[l]) return l;
  QX_CORE_ERROR(QXP("View not in table (should never happen)"), 0, QXP("_QX_VIEW_LAYER_GET_TABLE"));
  return -1;
}

// Answers null for an empty layer as well as for an unknown kind. frontTable receives the nearest
// layer in front that has entries, skipping empty ones, or null if there is none.
const std::vector<QX_VIEW *> *_QX_VIEW_LAYER_GET_TABLE(u32 kind, u16 *count, const std::vector<QX_VIEW *> **frontTable) {
  if (count) *count = 0;
  if (frontTable) *frontTable = nullptr;
  s16 l = _QX_VIEW_LAYER_OF(kind);
  if (l < 0) return nullptr;
  if (count) *count = u16(gLayers[l].size());
  if (frontTable)
    for (s16 f = s16(l + 1); f < kQX_VIEW_LAYER_COUNT; ++f)
      if (!gLayers[f].empty()) {
        *frontTable = &gLayers[f];
        break;
      }
  return gLayers[l].empty() ? nullptr : &gLayers[l];
}

u8 _QX_VIEW_LAYER_ADD(QX_VIEW *view) {
  if (!view || !view->window || is_drawer(view)) return 0;
  for (s16 l = 0; l < kQX_VIEW_LAYER_COUNT; ++l) {
    if (!(view->kind & kLayerFlags[l])) continue;
    try {
      // If push_back throws, the vector is unchanged, so trying another layer leaves no half-made
      // entry behind. A view already present is not detected here.
      gLayers[l].push_back(view);
      return 1;
    } catch (const std::bad_alloc &) {
      // the next layer the view's flags name is tried
    }
  }
  QX_CORE_ERROR(QXP("View not in table (out of mem)"), 0, QXP("_QX_VIEW_LAYER_ADD"));
  return 0;
}

void _QX_VIEW_LAYER_DEL(QX_VIEW *view) {
  s16 l;
  size_t i;
  if (view && locate(view, &l, &i)) gLayers[l].erase(gLayers[l].begin() + std::ptrdiff_t(i));
}

void _QX_VIEW_LAYER_VIEW_TO_FRONT(QX_VIEW *view) {
  if (!view || !view->window) return;
  s16 layer = _QX_VIEW_LAYER_OF(view->kind);
  if (layer < 0 || gLayers[layer].empty()) return;
  const std::vector<QX_VIEW *> *front = nullptr;
  _QX_VIEW_LAYER_GET_TABLE(view->kind, nullptr, &front);
  // Going behind the back-most view of the next filled layer puts the window above its own layer
  // but below those in front. If no layer in front has entries, it can go to the very front.
  if (front)
    _QX_VIEW_SEND_AFTER(view, (*front)[0]);
  else
    _QX_VIEW_SEND_FRONT(view);
  auto &t = gLayers[layer];
  auto it = std::find(t.begin(), t.end(), view);
  // Mirrors the window move in the table and keeps the order of the others: bringing B forward in
  // [A, B, C] gives [A, C, B].
  if (it != t.end() && t.size() > 1 && it + 1 != t.end()) std::rotate(it, it + 1, t.end());
  _QX_VIEW_LAYER_CHECK_Z_ORDER();
}

void _QX_VIEW_LAYER_VIEW_TO_BACK(QX_VIEW *view) {
  s16 l;
  size_t i;
  if (view && locate(view, &l, &i) && i > 0 && gLayers[l].size() >= 2) {
    auto &t = gLayers[l];
    _QX_VIEW_SEND_AFTER(view, t[0]);
    // Moves one entry to the start and shifts those before it up: sending C back in [A, B, C]
    // gives [C, A, B]. The table must match the window move above, or the next
    // _QX_VIEW_LAYER_CHECK_Z_ORDER would undo it.
    std::rotate(t.begin(), t.begin() + std::ptrdiff_t(i), t.begin() + std::ptrdiff_t(i) + 1);
  }
  _QX_VIEW_LAYER_CHECK_HILITE();
}

void _QX_VIEW_LAYER_CHECK_Z_ORDER() {
  QX_VIEW *previous = nullptr;
  for (s16 l = kQX_VIEW_LAYER_COUNT - 1; l >= 0; --l)
    for (auto it = gLayers[l].rbegin(); it != gLayers[l].rend(); ++it) {
      // Rebuilds the stacking as a chain from front to back, each window placed behind the one
      // just placed. With documents [A, B] and dialog [D], D goes to the front, B behind D and A
      // behind B. Hidden views take part too.
      if (!previous)
        _QX_VIEW_SEND_FRONT(*it);
      else
        _QX_VIEW_SEND_AFTER(*it, previous);
      previous = *it;
    }
  _QX_VIEW_LAYER_CHECK_HILITE();
}

u8 _QX_VIEW_SHOULD_BE_HILITED(QX_VIEW *view) {
  // While the program is in the background nothing is highlighted. In the foreground, frontmost
  // and background views are lit even during a dialog; otherwise a shown dialog takes the
  // highlight from documents, toolbars and palettes.
  if (!view || !ap.foreground) return 0;
  const u32 k = view->kind;
  if (k & (kQX_VIEW_KIND_FRONTMOST | kQX_VIEW_KIND_BACKGROUND)) return 1;
  QX_VIEW *dialog = QX_VIEW_GET_TOP_DIALOG();
  if (dialog) return view == dialog;
  if (view == QX_VIEW_GET_TOP_WINDOW()) return 1;
  return (k & (kQX_VIEW_KIND_TOOLBAR_TOP | kQX_VIEW_KIND_TOOLBAR_BOTTOM | kQX_VIEW_KIND_PALETTE)) ? 1 : 0;
}

void _QX_VIEW_LAYER_CHECK_HILITE() {
  for (s16 l = 0; l < kQX_VIEW_LAYER_COUNT; ++l)
    for (size_t i = 0; i < gLayers[l].size(); ++i) {
      // _QX_VIEW_SET_HILITE calls the view's hook, which may change the layers. Indexing with the
      // size read afresh each time copes with a reallocated table, where an iterator would dangle.
      QX_VIEW *v = gLayers[l][i];
      u8 want = _QX_VIEW_SHOULD_BE_HILITED(v);
      if (want != v->highlighted) _QX_VIEW_SET_HILITE(v, want);
    }
}

void _QX_VIEW_SET_HILITE(QX_VIEW *view, u8 on) {
  if (!view) return;
  on = on ? 1 : 0;
  if (!is_drawer(view) && view->window) WM_HILITE(view->window, on);
  if (on == view->highlighted) return;
  // Stored before the redraw and the hook, so a highlight check started from inside the hook sees
  // the new state and does not send the same message again.
  view->highlighted = on;
  if ((view->kind & kQX_VIEW_KIND_GROW) && QX_VIEW_IS_VISIBLE(view)) {
    QX_GDI_SAVE save;
    GDI_ENTER(&view->gdi, &save);
    QX_VIEW_DRAW_GROW(view);
    GDI_LEAVE(&view->gdi, &save);
  }
  _QX_VIEW_CALL(view, on ? kQX_VIEW_MSG_ACTIVATE : kQX_VIEW_MSG_DEACTIVATE, nullptr);
}

QX_VIEW *QX_VIEW_GET_TOP_BACKMOST() { return top_shown(kQX_VIEW_LAYER_BACKGROUND); }
[[gnu::section(".text.sorted.idle_frame")]]
QX_VIEW *QX_VIEW_GET_TOP_WINDOW() { return top_shown(kQX_VIEW_LAYER_DOCUMENT); }
[[gnu::section(".text.sorted.idle_frame")]]
QX_VIEW *QX_VIEW_GET_TOP_PALETTE() { return top_shown(kQX_VIEW_LAYER_PALETTE); }
// A non-null answer makes the layers modal: _QX_VIEW_SHOULD_BE_HILITED favours this view and
// presses on other views go to click_outside_dialog.
[[gnu::section(".text.sorted.idle_frame")]]
QX_VIEW *QX_VIEW_GET_TOP_DIALOG() { return top_shown(kQX_VIEW_LAYER_DIALOG); }
QX_VIEW *QX_VIEW_GET_TOP_FRONTMOST() { return top_shown(kQX_VIEW_LAYER_FRONTMOST); }

[[gnu::section(".text.sorted.idle_frame")]] QX_VIEW *QX_VIEW_WALK_TOP_DOWN(u16 n, u8 shownOnly) {
  if (_QX_VIEW_NO_GUI()) return nullptr;
  u16 at = 0;
  for (s16 l = kQX_VIEW_LAYER_COUNT - 1; l >= 0; --l)
    for (auto it = gLayers[l].rbegin(); it != gLayers[l].rend(); ++it) {
      if (shownOnly && !(*it)->shown) continue;
      // n counts from 0 at the front, and hidden views are not counted when shownOnly is set. With
      // documents [A, B], B hidden, and dialog [D], n 1 gives A and n 2 gives null.
      if (at++ == n) return *it;
    }
  return nullptr;
}

// ---- docking, suspend and resume -------------------------------------------------------------

void _QX_VIEW_CLEANUP_STICKIES() {
  Rect &a = ap.desktopRect;
  // Starts from the full available area on each call, so bars docked earlier are not subtracted
  // twice. The reference shrinks the shared desktopRect itself, and later placement of new
  // documents starts from that.
  a = QX_DESKTOP_GET()->mainAvailable;
  for (QX_VIEW *v = QX_VIEW_LIST_HEAD(); v; v = v->next) {
    if (!v->shown) continue;
    const bool bottom = v->kind & kQX_VIEW_KIND_TOOLBAR_BOTTOM, top = v->kind & kQX_VIEW_KIND_TOOLBAR_TOP;
    if (!bottom && !top) continue;
    u16 left, vtop, width, height;
    QX_VIEW_GET_POS(v, &left, &vtop);
    QX_VIEW_GET_SIZE(v, &width, &height);
    if (bottom) {
      if (s16(left) != a.left || s16(vtop) != a.bottom - height) QX_VIEW_SET_POS_EXTENDED(v, a.left, s16(a.bottom - height), 1);
      // Each bar takes its height off the area, so the next one on that edge docks inside it; the
      // newest view comes first and lies outermost. In an area from 22 to 768, a bar 30 high goes
      // to 738 and the bottom becomes 738.
      a.bottom = s16(a.bottom - height);
    } else {
      if (s16(left) != a.left || s16(vtop) != a.top) QX_VIEW_SET_POS_EXTENDED(v, a.left, a.top, 1);
      a.top = s16(a.top + height);
    }
    if (width != u16(a.right - a.left)) {
      QX_VIEW_SET_SIZE(v, s16(a.right - a.left), s16(height), 1);
      // The null pointer tells the hook that the size is already applied and is not a proposal it
      // can change.
      _QX_VIEW_CALL(v, kQX_VIEW_MSG_RESIZE, nullptr);
    }
  }
}

void _QX_VIEW_SUSRES(u8 resume) {
  if (_QX_VIEW_NO_GUI()) return;
  if (window_options() & kQX_BEHA_HIDE_FLOATERS) {
    const u32 floaters = kQX_VIEW_KIND_PALETTE | kQX_VIEW_KIND_TOOLBAR_TOP | kQX_VIEW_KIND_TOOLBAR_BOTTOM;
    for (QX_VIEW *v = QX_VIEW_LIST_HEAD(); v; v = v->next) {
      if (!(v->kind & floaters)) continue;
      if (!resume) {
        // Remembers whether the view was showing, so that resume brings back what suspend hid and
        // leaves alone what was hidden before.
        v->hiddenAtSuspend = QX_VIEW_IS_VISIBLE(v);
        if (v->hiddenAtSuspend) QX_VIEW_HIDE(v);
      } else if (v->hiddenAtSuspend) {
        QX_VIEW_SHOW(v);
        v->hiddenAtSuspend = 0;
      }
    }
  }
  // Resume restores the stacking, which ends with a highlight check; suspend needs just the
  // highlight. Both read ap.foreground, so it must already hold the new state when this is called.
  if (resume)
    _QX_VIEW_LAYER_CHECK_Z_ORDER();
  else
    _QX_VIEW_LAYER_CHECK_HILITE();
}

// ---- mouse-downs and updates ---------------------------------------------------------------------

s32 _QX_VIEW_SYSTEM_EVENT_MAC(s16 what, s16 part, WindowRef window, Point where) {
  QX_VIEW *view = _QX_VIEW_GET_VIEW(window);
  if (!view) return 0;
  // The codes handled are 1 for a mouse-down and 2 for an update. A non-zero result comes just
  // from a close or zoom box whose tracking succeeded.
  if (what == 2) {
    _QX_VIEW_UPDATE(view);
    return 0;
  }
  if (what != 1) return 0;
  if (QX_VIEW *dialog = QX_VIEW_GET_TOP_DIALOG(); dialog && dialog != view)
    return click_outside_dialog(view, dialog, part, where);
  if (!QX_VIEW_IS_FRONT(view)) {
    const bool palette = view->kind & kQX_VIEW_KIND_PALETTE;
    _QX_VIEW_LAYER_VIEW_TO_FRONT(view);
    if (!palette && !(window_options() & kQX_BEHA_CLICK_THROUGH)) {
      // The press that brings a view forward must not count towards a double click. For a document
      // it goes no further unless it is in the drag area, while palettes and the click-through
      // option let the press act at once.
      ap.clickCount = 0;
      if ((view->kind & kQX_VIEW_KIND_DOCUMENT) && part != kWM_IN_DRAG) return 0;
    }
  }
  Point local;
  QX_VIEW_GLOBAL_TO_LOCAL_POINT(view, &where, &local);
  // A press more than 6 away from the last one in either direction starts a new click series: from
  // h 50, 56 keeps the count and 57 resets it to 1. Points are local, so moving the window does
  // not affect the comparison.
  if (std::abs(local.h - view->lastClick.h) > 6 || std::abs(local.v - view->lastClick.v) > 6) ap.clickCount = 1;
  view->lastClick = local;
  switch (part) {
    case kWM_IN_CONTENT: {
      const Rect &c = view->gdi.bounds;
      // The grow box is drawn within the content, so a press on it can arrive as a content click
      // and is sorted out here. The bounds start at (0, 0), so right and bottom serve as width and
      // height.
      if ((view->kind & kQX_VIEW_KIND_GROW) && in_rect(local, QX_VIEW_GROW_RECT(u16(c.right), u16(c.bottom))))
        _QX_VIEW_TRACK_GROW(view, where);
      else
        _QX_VIEW_CALL(view, kQX_VIEW_MSG_CONTENT_CLICK, &local);
      return 0;
    }
    case kWM_IN_DRAG:
      if (_QX_VIEW_CALL(view, kQX_VIEW_MSG_DRAG_CLICK, &local) == 0) QX_VIEW_DRAG(view, &where);
      return 0;
    case kWM_IN_GROW:
      if (view->kind & kQX_VIEW_KIND_GROW) _QX_VIEW_TRACK_GROW(view, where);
      return 0;
    case kWM_IN_GO_AWAY:
      return track_box(view, part, where, local, kQX_VIEW_MSG_CLOSE_BOX);
    case kWM_IN_ZOOM_IN:
    case kWM_IN_ZOOM_OUT:
      return track_box(view, part, where, local, kQX_VIEW_MSG_ZOOM_BOX);
  }
  return 0;
}

void _QX_VIEW_UPDATE(QX_VIEW *view) {
  if (!view || !view->window) return;
  if (!WM_GET_UPDATE_BOUNDS(view->window, nullptr)) {
    // Drawn since the update was posted: only close it, so the next change posts again.
    WM_BEGIN_UPDATE(view->window);
    WM_END_UPDATE(view->window);
    return;
  }
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  // The update stays nested inside the entered context, because _QX_VIEW_DRAW_VIEW must run there.
  // Begin and end have to stay paired around the drawing.
  WM_BEGIN_UPDATE(view->window);
  _QX_VIEW_DRAW_VIEW(view, 0);
  WM_END_UPDATE(view->window);
  GDI_LEAVE(&view->gdi, &save);
  WM_FLUSH(view->window);
}

s32 QX_VIEW_DRAG(QX_VIEW *view, const Point *start) {
  if (!view || !view->window) return 1;
  Point from = start ? *start : WM_GET_MOUSE();
  // The limit is the menu bar height plus the frame's top, measured for the content, which leaves
  // room for the title bar below the menu bar.
  WM_DRAG_WINDOW(view->window, from, s16(kWM_MENU_BAR_HEIGHT + view->frameTop), step_event_cycle, nullptr);
  return 1;
}

void _QX_VIEW_TRACK_GROW(QX_VIEW *view, Point start) {
  if (!view || !view->window) return;
  const Rect &u = ap.screenBounds;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  s32 r = WM_GROW_WINDOW(view->window, start, &u);
  GDI_LEAVE(&view->gdi, &save);
  // The result packs the height in the upper 16 bits and the width in the lower: 0x012C0190 is
  // height 300, width 400. Zero means there is nothing to apply.
  if (r != 0) _QX_VIEW_APPLY_GROW(view, s16(r >> 16), s16(r & 0xFFFF));
}

void _QX_VIEW_APPLY_GROW(QX_VIEW *view, s16 proposedHeight, s16 proposedWidth) {
  s16 proposed[2] = {proposedHeight, proposedWidth};
  // The hook may change the two proposed values in place and answer 0 to have them applied. A
  // non-zero answer means the framework leaves the size alone.
  if (_QX_VIEW_CALL(view, kQX_VIEW_MSG_RESIZE, proposed) == 0) QX_VIEW_SET_SIZE(view, proposed[1], proposed[0], 1);
  u16 left, top, width, height;
  QX_VIEW_GET_POS(view, &left, &top);
  // Read back instead of taken from the proposal, since the hook or the resize may have settled on
  // other values. The result becomes the standard zoom state.
  QX_VIEW_GET_SIZE(view, &width, &height);
  view->state.zoomState = kQX_VIEW_ZOOM_STANDARD;
  view->state.positions[kQX_VIEW_ZOOM_STANDARD] = Point{s16(top), s16(left)};
  view->state.sizes[kQX_VIEW_ZOOM_STANDARD] = {height, width};
}

// ---- low-level steps -----------------------------------------------------------------------------

void _QX_VIEW_POSITION(QX_VIEW *view, s16 left, s16 top) {
  if (view && view->window && !is_drawer(view)) WM_MOVE(view->window, left, top);
}

// After the window server resized a window's store, the context must follow the new one.
static void reread_content(QX_VIEW *view) {
  QX_GDI_SAVE save;
  GDI_ENTER_TO_MEASURE(&view->gdi, &save);
  read_content(view);
  GDI_RESTORE_CLIP(&view->gdi);
  GDI_LEAVE(&view->gdi, &save);
}

void _QX_VIEW_SIZE(QX_VIEW *view, s16 width, s16 height) {
  if (!view || !view->window || is_drawer(view)) return;
  WM_SIZE(view->window, width, height);
  // The context must be read before the limits are set, because set_limits takes the fixed size
  // from the context's bounds.
  reread_content(view);
  set_limits(view);
  // its drawers were sized with it
  for (QX_VIEW *v = QX_VIEW_LIST_HEAD(); v; v = v->next)
    if (v->window && WM_GET_DRAWER_PARENT(v->window) == view->window) reread_content(v);
}

void _QX_VIEW_SET_DRAWER_PARENT(QX_VIEW *drawer, QX_VIEW *parent) {
  if (!drawer || !parent || !drawer->window || !parent->window || !is_drawer(drawer)) return;
  WM_SET_DRAWER_PARENT(drawer->window, parent->window);
  // Attaching can change the drawer's size and pixel store, so its context is read again before
  // anything draws through it.
  reread_content(drawer);
}

void _QX_VIEW_SHOW(QX_VIEW *view) {
  if (!view || !view->window) return;
  WM_SHOW(view->window);
  if (is_drawer(view)) {
    // The drawer's context is brought up to date with the shown window first, so that the refresh
    // draws into its present store.
    read_content(view);
    QX_VIEW_REFRESH(view);
  }
}

void _QX_VIEW_HIDE(QX_VIEW *view) {
  if (view && view->window) WM_HIDE(view->window);
}

// Changes the window order on screen but not gLayers. A caller must update the table itself, or
// the next stacking check puts the window back.
void _QX_VIEW_SEND_AFTER(QX_VIEW *view, QX_VIEW *other) {
  if (!view || !other || view == other || is_drawer(view) || !view->window || !other->window) return;
  WM_SEND_BEHIND(view->window, other->window);
}

void _QX_VIEW_SEND_FRONT(QX_VIEW *view) {
  // This goes in front of windows of every layer, so it suits the front-most entry or a layer with
  // nothing in front of it.
  if (view && view->window && !is_drawer(view)) WM_BRING_TO_FRONT(view->window);
}
