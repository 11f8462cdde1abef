// Windows: the record and its list, creation from dialog resources, destruction, item lists,
// properties, lookup, and the wiring into the core and the main loop.
#include "qx_wind.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mac_main.h"
#include "qx_core.h"
#include "qx_ctxtmenu.h"
#include "qx_drag.h"
#include "qx_desktop.h"
#include "qx_dlg.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_pane.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_view_layer.h"
#include "qx_wind_internal.h"

// Windows are records in one linked list, gWINDLIST, each tied to a view whose hookData points
// back to the record. owner_of follows that pointer but accepts it only while the record is still
// in the list, which lets the lookups walk views front to back and answer windows. QX_WIND_NEW_EXT
// links the record, makes its view, adds elements from the item list and then sends the open
// message. kill_window takes all that apart in a fixed order, with gDying stopping a hook from
// entering it twice for one window. QX_WIND_INSTALL connects these functions to the core, the main
// loop and the view layer.
QX_WINDOW *gWINDLIST = nullptr;
// Set to 0 by _QX_WIND_KILL_ALL while it runs; kill_window then parks whole element lists in
// left_elements() instead of killing the elements one by one.
u8 gKILLELEMS = 1;
QX_WINDOW *gFOCUSWINDOW = nullptr;
u16 gFOCUSINDEX = 0;
QX_WINDOW *gTOPDLG = nullptr, *gTOPPAL = nullptr, *gTOPWND = nullptr;

namespace {

using namespace qx_wind;

// Zero-initialised, so each entry is null until the widget layer installs its own; test an entry
// before calling it, as end_list_edit does.
QX_WIND_WIDGET_PROCS gWidgets{};

// Element lists of the windows destroyed at exit: left to the end of the process without
// dispose messages, but kept reachable (the list itself is never destroyed) so that nothing
// counts as leaked.
std::vector<QX_ELEMENT *> &left_elements() {
  static auto *lists = new std::vector<QX_ELEMENT *>;
  return *lists;
}

constexpr s16 kStdStrings = 2004;     // the framework's standard texts
constexpr s16 kStdDefaultTitle = 8;   // the standard default-button title

// Reads the first two bytes of the item's text field as a number in native byte order: bytes 05 00
// give 5 on a little-endian machine. The copy avoids reading a u16 from an address that may not be
// aligned for it.
u16 item_number(const QX_DITL_ITEM &item) {
  u16 v;
  std::memcpy(&v, &item.text, sizeof v);
  return v;
}

// One element per item; creation turns icon items into icon elements and gives pictures,
// controls and icons their resource number only.
u16 add_items(QX_WINDOW *w, const QX_DITL_ITEM *items, u32 count, u16 first, bool creation) {
  u16 added = 0;
  for (u32 i = 0; i < count; ++i) {
    const QX_DITL_ITEM &it = items[i];
    // The index follows the item's position, not the number of elements made: with first 1,
    // items[2] gets index 3 even when items[1] could not be added.
    const u16 index = u16(first + i);
    // Tested on the item's own kind, before the copy below is changed to the icon kind. For
    // appended lists this is false, so the same kinds keep their kind and receive their text field
    // instead of resId.
    const bool numbered = creation && (it.kind == kQX_DITL_KIND_CONTROL || it.kind == kQX_DITL_KIND_PICTURE ||
                                       it.kind == kQX_ELEM_KIND_ICON_BUTTON);
    u16 kind = it.kind;
    if (creation && kind == kQX_ELEM_KIND_ICON_BUTTON) kind = kQX_ELEM_KIND_ICON_ITEM;
    QX_ELEMENT *e = numbered ? QX_ELEMENT_ADD(w, kind, index, &it.bounds, u16(it.resId), nullptr, w->hookData)
                             : QX_ELEMENT_ADD(w, kind, index, &it.bounds, item_number(it), it.text, w->hookData);
    if (!e) continue;
    ++added;
    if (!it.enabled) QX_ELEMENT_SETSTATE(w, s16(index), 0);
  }
  return added;
}

// The element list's first element with the flag, from the head.
QX_ELEMENT *first_flagged(QX_WINDOW *w, u32 flag) {
  for (QX_ELEMENT *e = w->elements; e; e = next_element(e))
    if (e->flags & flag) return e;
  return nullptr;
}

// Counted strings: the length bytes are compared first, so memcmp stays inside both texts. The
// match is exact, including case.
bool same_text(ConstStringPtr a, ConstStringPtr b) { return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0; }

// Lets the size hook adjust the current content size and applies it only when the hook answers
// true. Pane pages are left out because their view is the container's, and resizing it would
// resize the whole container.
void apply_size_hook(QX_WINDOW *w) {
  if (!w->sizeHook || (w->flags & kQX_WIND_FLAG_PANE_PAGE)) return;
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  bool apply = false;
  {
    // The scope keeps pointers to the two locals, so QX_WIND_GROW_RECT called from inside the hook
    // already sees the values the hook has written.
    const sizing_scope sizing(w->view, &width, &height);
    apply = w->sizeHook(w, &width, &height);
  }
  // The scope has ended here, so its proposal no longer hides the view's real size while the view
  // is being resized.
  if (apply) QX_VIEW_SET_SIZE(w->view, s16(width), s16(height), 0);
}

// The dialog's elements from its item list; false when there is no layout or no list.
bool add_dialog_items(QX_WINDOW *w, u16 dialogId) {
  auto *dlog = static_cast<QX_DLOG *>(GET_RESOURCE(FOURCC("DLOG"), s16(dialogId)));
  if (!dlog) return false;
  // Copied before the layout is released; the field stays set even when the item list itself
  // cannot be loaded.
  w->ditlId = dlog->ditlId;
  DISPOSE_RESOURCE(dlog);
  auto *items = static_cast<QX_DITL_ITEM *>(GET_RESOURCE(FOURCC("DITL"), s16(w->ditlId)));
  if (!items) return false;
  add_items(w, items, MEM_DB_OBJCOUNT(items, sizeof(QX_DITL_ITEM)), 1, true);
  DISPOSE_RESOURCE(items);
  return true;
}

// Windows being destroyed: a hook that destroys its window again while hearing its closing
// messages is ignored.
std::vector<QX_WINDOW *> gDying;

// Compares addresses only and never reads the window.
bool dying(const QX_WINDOW *w) { return std::find(gDying.begin(), gDying.end(), w) != gDying.end(); }

// The order matters: focus, list layouts and position are dealt with while elements and view still
// exist, then the window is hidden and told, then panes, elements and view go, and the record is
// freed last. Callers must not touch the window afterwards.
void kill_window(QX_WINDOW *w) {
  if (dying(w)) return;
  gDying.push_back(w);
  if (is_page(w)) _QX_PANE_FORGET_PAGE(w);
  // Done first, while the window is whole, so that the focus does not keep pointing at a record
  // about to be freed.
  if (gFOCUSWINDOW == w) QX_WIND_SETFOCUS(nullptr, 0);
  // Must come before the elements are killed, since the row views whose layouts are saved are
  // reached through them.
  _QX_WIND_AUTOROVI_SAVE(w);
  if (!(window_options() & kQX_BEHA_FIXED_POSITIONS)) QX_WIND_AUTOPOSI_REMEMBER(w);
  if (!is_page(w) || !w->owningPane) QX_WIND_HIDE(w);  // a pane's page shares its container's view
  // At this message the hook still finds its panes and elements; at the closed message below they
  // have been taken down, but the view is still there.
  send(w, kQX_WIND_MSG_CLOSING);
  // Panes go before the elements and the view they route: their pages share both.
  _QX_PANE_KILL_ALL(w);
  if (gKILLELEMS) {
    while (w->elements) {
      QX_ELEMENT *head = w->elements;
      QX_ELEMENT_KILL(w, head);
      if (w->elements == head) break;  // an element that would not go
    }
  } else if (w->elements) {
    left_elements().push_back(w->elements);
    w->elements = nullptr;
  }
  send(w, kQX_WIND_MSG_CLOSED);
  _QX_CTXM_FORGET_WINDOW(w);  // the registry holds the window's address
  w->flags &= ~kQX_WIND_FLAG_OPENED;
  // A page only drops its pointer, because the shared view belongs to the container and dies with
  // it.
  if (!is_page(w)) QX_VIEW_KILL(w->view);
  w->view = nullptr;
  QX_DRAG_REMOVE_ELEMENT_FLAVOR(w, 0, 0);
  MEM_DISPOSE_PTR(&w->focusList);
  w->focusCount = 0;
  // Searched again instead of remembering a position, because pages and windows killed by hooks in
  // the meantime also add and remove entries here. It must happen before the record is freed, or a
  // new window at the same address would count as dying.
  gDying.erase(std::find(gDying.begin(), gDying.end(), w));
  MEM_LLD_DELETE(w, &gWINDLIST);
}

// The top dialog's default (Enter, Return) or cancel (Escape) element is pressed.
u8 hit_top_dialog_key(u16 key) {
  QX_WINDOW *d = QX_WIND_GET_TOP_DIALOG();
  if (!d) return 0;
  QX_ELEMENT *e = key == kQX_KEY_ESCAPE ? QX_ELEMENT_FIND_CANCEL(d->elements) : QX_ELEMENT_FIND_DEFAULT(d->elements);
  if (!e) return 0;
  // The hit may close the dialog, so nothing of it is read after this call.
  QX_WIND_HIT_ELEMENT(d, s16(e->index));
  return 1;
}

// The window under a screen point gets the wheel as view message 26 at its local point.
void dispatch_wheel(Point where) {
  QX_VIEW *view = nullptr;
  // Passing null for the element skips the search among pane pages, so the result is the
  // front-most window that is not a page.
  QX_WINDOW *w = QX_WIND_GET_FROM_SCREEN_LOCATION(&where, &view, nullptr);
  if (!w || !view) return;
  Point local;
  QX_VIEW_GLOBAL_TO_LOCAL_POINT(view, &where, &local);
  _QX_VIEW_CALL(view, kQX_VIEW_MSG_WHEEL, &local);
}

// The desktop window: dialog 2000 as a plain background view over every screen.
constexpr u16 kDesktopDialog = 2000;
constexpr u32 kDesktopKind = kQX_VIEW_KIND_PLAIN | kQX_VIEW_KIND_BACKGROUND | kQX_VIEW_KIND_NO_SAVED_POS;

QX_WINDOW *create_desktop_window() {
  // The hook answers 0 to every message; a nonzero answer to the open message would make
  // QX_WIND_NEW_EXT destroy the window again.
  QX_WINDOW *w = QX_WIND_NEW_EXT(kDesktopDialog, kDesktopKind,
                                 [](QX_WINDOW *, s16, s16, s16, QX_ELEMENT *, void *, void *) { return s32(0); },
                                 nullptr, 0, nullptr, 0);
  if (!w) return nullptr;
  Rect d;
  QX_DESKTOP_GET_RECT(&d);
  QX_VIEW_SET_POS_EXTENDED(w->view, 0, 0, 0);
  QX_VIEW_SET_SIZE(w->view, s16(d.right - d.left), s16(d.bottom - d.top), 0);
  QX_WIND_SHOW(w);
  return w;
}

void show_desktop_window(QX_WINDOW *w, u8 show) {
  // The caller may hold a pointer to a desktop window already destroyed; the check compares
  // addresses without reading it.
  if (!QX_WIND_EXISTS(w)) return;
  if (show)
    QX_VIEW_SHOW(w->view);
  else
    QX_VIEW_HIDE(w->view);
}

// Answers 0 for a view without a live window and for a window lacking the flag, which leaves the
// dialog running.
u8 end_dialog_on_outside_click(QX_VIEW *dialog) {
  QX_WINDOW *w = owner_of(dialog);
  if (!w || !(w->flags & kQX_WIND_FLAG_CLOSE_ON_OUTSIDE_CLICK)) return 0;
  QX_DLG_DONE(w, 0);
  return 1;
}

}  // namespace

// ---- shared helpers -----------------------------------------------------------------------------

namespace qx_wind {

// Reads as 0 while there is no core, so every option then counts as off.
u32 window_options() { return gCORE ? gCORE->behavior.windowOptions : 0; }
u32 key_options() { return gCORE ? gCORE->behavior.keyOptions : 0; }

// The owner tag tells whether hookData is a window at all; the list check then rejects a record
// that has already been freed.
QX_WINDOW *owner_of(QX_VIEW *view) {
  if (!view || view->ownerTag != kQX_VIEW_OWNER_WINDOW) return nullptr;
  auto *w = static_cast<QX_WINDOW *>(view->hookData);
  return QX_WIND_EXISTS(w) ? w : nullptr;
}

// The far edges are outside: in a view 200 wide, h from 0 to 199 is inside and 200 is not. The
// local point is written even when the answer is false for being outside, but not for a null or
// invisible view.
[[gnu::section(".text.sorted.idle_frame")]] bool view_under(QX_VIEW *view, const Point &screen, Point *local) {
  if (!view || !QX_VIEW_IS_VISIBLE(view)) return false;
  Point p;
  QX_VIEW_GLOBAL_TO_LOCAL_POINT(view, &screen, &p);
  if (local) *local = p;
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(view, &width, &height);
  return p.v >= 0 && p.h >= 0 && p.v < s32(height) && p.h < s32(width);
}

void end_list_edit() {
  if (gWidgets.rowViewEndEdit) gWidgets.rowViewEndEdit();
}

// Answers the first position of the index in the tab order, or -1 when it is absent, so the result
// must be checked before use as a position.
s32 focus_position_of(const QX_WINDOW *w, u16 index) {
  for (u16 i = 0; i < w->focusCount; ++i)
    if (focus_at(w, i) == index) return i;
  return -1;
}

// The kind is checked before the cast, since the widget field holds other types for other kinds of
// element.
N_ROWVIEW *row_view_of(const QX_ELEMENT *e) {
  return e && e->kind == kQX_ELEM_KIND_ROW_VIEW ? static_cast<N_ROWVIEW *>(e->widget) : nullptr;
}

}  // namespace qx_wind

// ---- widgets --------------------------------------------------------------------------------------

void QX_WIND_SET_WIDGET_PROCS(const QX_WIND_WIDGET_PROCS *procs) { gWidgets = procs ? *procs : QX_WIND_WIDGET_PROCS{}; }
const QX_WIND_WIDGET_PROCS *QX_WIND_WIDGET() { return &gWidgets; }

// ---- creation and destruction ---------------------------------------------------------------------

QX_WINDOW *QX_WIND_NEW_EXT(u16 dialogId, u32 viewKind, QX_WINDOW_HOOK hook, void *hookData, s32 dataSize,
                           void **dataOut, u32 windowId) {
  if (!hook) return nullptr;
  // A negative size counts as none.
  const u32 extra = dataSize > 0 ? u32(dataSize) : 0;
  // Record and extra data are one cleared block: a dataSize of 40 adds 40 bytes right behind the
  // record, and they are freed together with it.
  auto *w = MEM_LLD_CREATE_END(&gWINDLIST, u32(sizeof(QX_WINDOW)) + extra, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!w) return nullptr;
  w->windowId = windowId;
  w->hook = hook;
  w->hookData = hookData;
  // The extra block becomes the hook data only when the caller brings none; otherwise dataOut is
  // left untouched.
  if (extra && !hookData) {
    void *block = reinterpret_cast<u8 *>(w) + sizeof(QX_WINDOW);
    w->hookData = block;
    if (dataOut) *dataOut = block;
  }
  w->flags = kQX_WIND_FLAG_NOT_SHOWN;
  // While this call runs w->view is still null, so code reached through the click hook during it
  // cannot rely on the view.
  w->view = QX_VIEW_NEW(s16(dialogId), viewKind, _QX_WIND_CLICKHOOK, w);
  if (!w->view) {
    // Only the record is unlinked; kill_window would need a view to hide and destroy.
    MEM_LLD_DELETE(w, &gWINDLIST);
    return nullptr;
  }
  // Until this is set, owner_of answers null for the view.
  w->view->ownerTag = kQX_VIEW_OWNER_WINDOW;

  const bool fromItems = dialogId != 0 && add_dialog_items(w, dialogId);
  // Set before the open message so that lookups which require an opened window can already find
  // this one from its hook.
  w->flags |= kQX_WIND_FLAG_OPENED;
  // A nonzero answer refuses the window. The extra data goes with it, so a caller must check the
  // result before using what dataOut received.
  if (send(w, kQX_WIND_MSG_OPEN)) {
    // Goes through the checking version because the hook may have destroyed the window itself.
    QX_WIND_KILL(w);
    return nullptr;
  }
  if (fromItems) {
    // Buttons are aligned at the layout's size first, and the size hook then works from the
    // aligned positions.
    _QX_WIND_CLEANUP_BUTTONS(w);
    apply_size_hook(w);
    if (w->focusCount) w->lastFocus = focus_at(w, 0);
  }
  _QX_WIND_AUTOROVI_APPLY(w);
  // Runs after lastFocus was chosen, so the buttons it adds do not affect that choice.
  _QX_WIND_ADD_FOCUS_BUTTONS(w);
  return w;
}

void QX_WIND_KILL(QX_WINDOW *window) {
  // Null and already destroyed windows are ignored.
  if (window && QX_WIND_EXISTS(window)) kill_window(window);
}

void _QX_WIND_KILL_ALL() {
  gKILLELEMS = 0;
  for (;;) {
    // Starts from the head each round, because a kill can remove further windows and make a kept
    // next pointer stale. Pages are passed over, as they go with their container's panes.
    QX_WINDOW *w = gWINDLIST;
    while (w && (is_page(w) || dying(w))) w = next_window(w);
    if (!w) break;
    kill_window(w);
  }
  gKILLELEMS = 1;
  // Written once at the end, after each kill has recorded its window's layouts and position.
  write_saved();
}

// An id of 0 matches the windows made without one. The walk restarts after each kill, since the
// hooks and panes involved may have removed other records too.
void QX_WIND_KILL_ALL_BY_ID(u32 windowId) {
  for (bool found = true; found;) {
    found = false;
    for (QX_WINDOW *w = gWINDLIST; w; w = next_window(w))
      if (!is_page(w) && !dying(w) && w->windowId == windowId) {
        kill_window(w);
        found = true;
        break;
      }
  }
}

// Compares addresses only, so a stale pointer may be passed. A new window that happens to reuse
// the address also answers 1.
[[gnu::section(".text.sorted.idle_frame")]] u8 QX_WIND_EXISTS(const void *window) {
  if (!window) return 0;
  for (QX_WINDOW *w = gWINDLIST; w; w = next_window(w))
    if (w == window) return 1;
  return 0;
}

QX_WINDOW *QX_WIND_GET_LIST_HEADER() { return gWINDLIST; }

// ---- item lists -------------------------------------------------------------------------------------

u16 QX_WIND_APPEND_DITL_EXTENDED(QX_WINDOW *window, void *items, s16 itemListId, s16 firstIndex) {
  if (!window) return 0;
  auto *list = static_cast<QX_DITL_ITEM *>(items);
  // Only a list loaded here is released here; an array passed in stays the caller's.
  const bool loaded = !list && itemListId;
  if (loaded) list = static_cast<QX_DITL_ITEM *>(GET_RESOURCE(FOURCC("DITL"), itemListId));
  if (!list) return 0;
  // The count comes from the memory block itself, so a passed array must be one MEM_DB_OBJCOUNT
  // can measure, not a plain C array.
  const u32 count = MEM_DB_OBJCOUNT(list, sizeof(QX_DITL_ITEM));
  add_items(window, list, count, u16(firstIndex ? firstIndex : 1), false);
  if (loaded) DISPOSE_RESOURCE(list);
  _QX_WIND_ADD_FOCUS_BUTTONS(window);
  // This is the number of items in the list, not of elements made; the two differ when an element
  // could not be added.
  return u16(count);
}

// The upper bound is excluded: from 5 to 8 removes 5, 6 and 7. The search restarts after each kill
// because the killed element's link can no longer be followed.
void QX_WIND_REMOVE_DITL_EXTENDED(QX_WINDOW *window, u16 from, u16 to, u8 erase) {
  if (!window) return;
  for (bool found = true; found;) {
    found = false;
    for (QX_ELEMENT *e = window->elements; e; e = next_element(e))
      if (e->index >= from && e->index < to) {
        // Comes before the kill, since undrawing needs the element.
        if (erase) QX_ELEMENT_UNDRAW(e);
        QX_ELEMENT_KILL(window, e);
        found = true;
        break;
      }
  }
}

// Gives the default and cancel buttons one width that fits the longer title, keeping the default
// button's right edge. It acts only in dialogs whose default button has the standard title; with
// another title the layout's own positions stand.
void _QX_WIND_CLEANUP_BUTTONS(QX_WINDOW *window) {
  if (!window || !(view_kind(window) & kQX_VIEW_KIND_DIALOG)) return;
  QX_ELEMENT *def = first_flagged(window, kQX_ELEM_FLAG_DEFAULT);
  if (!def) return;
  Str255 standard;
  GET_IND_STRING(standard, kStdStrings, kStdDefaultTitle);
  if (!same_text(def->title, standard)) return;
  QX_ELEMENT *cancel = first_flagged(window, kQX_ELEM_FLAG_CANCEL);

  QX_GDI *gdi = &window->view->gdi;
  QX_GDI_SAVE save;
  GDI_ENTER(gdi, &save);
  // Font and size must be set before measuring, because the widths depend on them; the state saved
  // by GDI_ENTER is put back by GDI_LEAVE.
  GDI_SET_TEXT_SPECS(gdi, QX_CORE_FONT_NAME(1), 0, ap.fontSizes[1]);
  s16 w = GDI_GET_TEXT_WIDTH(gdi, def->title);
  if (cancel) {
    const s16 wc = GDI_GET_TEXT_WIDTH(gdi, cancel->title);
    if (wc > w) w = wc;
  }
  GDI_LEAVE(gdi, &save);

  // With the wider title at 50, W is 70. A default button ending at 400 then starts at 330, and a
  // cancel button beside it runs from 245 to 315, leaving a gap of 15.
  const s16 W = s16(w + 20);
  Rect d = def->bounds;
  d.left = s16(d.right - W);
  QX_ELEMENT_SETPOS_EXTENDED(reinterpret_cast<QX_WINDOW *>(def), 0, &d, 0);
  if (!cancel) return;
  Rect c = cancel->bounds;
  // A cancel button at left 10 stays at the dialog's left side and only its right edge moves: for
  // a title width of 50 it becomes 80, again 70 wide.
  if (c.left == 10) {
    c.right = s16(w + 30);
  } else {
    c.right = s16(d.left - 15);
    c.left = s16(c.right - W);
  }
  QX_ELEMENT_SETPOS_EXTENDED(reinterpret_cast<QX_WINDOW *>(cancel), 0, &c, 0);
}

// ---- properties ---------------------------------------------------------------------------------------

namespace {

template <class T>
T value_or(void *ptr, s32 value) {
  // A given pointer wins over the value and must point to a T; otherwise the value is cut to T.
  return ptr ? *static_cast<T *>(ptr) : T(value);
}

void set_flag(QX_WINDOW *w, u32 flag, bool on) {
  if (on)
    w->flags |= flag;
  else
    w->flags &= ~flag;
}

// The content rectangle; a pane page answers its pane's, in the shared view's coordinates.
Rect content_rect(QX_WINDOW *w) {
  if (is_page(w) && w->owningPane) return w->owningPane->rect;
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  return Rect{0, 0, s16(height), s16(width)};
}

}  // namespace

// Answers 1 for each property it knows and 0 for others or a null window. How ptr is read depends
// on the property: some read through it, others store the pointer itself.
u8 QX_WIND_SET_PROPERTY(QX_WINDOW *window, u16 property, s32 value, void *ptr) {
  if (!window) return 0;
  switch (property) {
    case kQX_WIND_PROP_ID:
      window->windowId = value_or<u32>(ptr, value);
      return 1;
    case kQX_WIND_PROP_SIZE_HOOK:
      // The pointer is the hook itself, and null removes it. A new hook is applied at once, so the
      // window may change size inside this call.
      window->sizeHook = reinterpret_cast<QX_WINDOW_SIZE_HOOK>(ptr);
      apply_size_hook(window);
      return 1;
    case kQX_WIND_PROP_MODIFIED:
      // Only the lowest bit counts: 1 and 3 set the flag, 0 and 2 clear it.
      set_flag(window, kQX_WIND_FLAG_MODIFIED, value_or<u8>(ptr, value) & 1);
      return 1;
    case kQX_WIND_PROP_NO_REOPEN:
      set_flag(window, kQX_WIND_FLAG_NO_REOPEN, value_or<u8>(ptr, value) & 1);
      return 1;
    case kQX_WIND_PROP_VIEW_STATE:
      QX_VIEW_SET_PREF(window->view, static_cast<const QX_VIEW_STATE *>(ptr));
      return 1;
    case kQX_WIND_PROP_TITLE:
      QX_VIEW_SET_PROPERTY(window->view, kQX_VIEW_PROP_TITLE, value, ptr);
      return 1;
    case kQX_WIND_PROP_ZOOM:
      QX_VIEW_ZOOM(window->view, value_or<s16>(ptr, value));
      return 1;
    case kQX_WIND_PROP_HOOK_DATA:
      window->hookData = ptr ? ptr : reinterpret_cast<void *>(intptr_t(value));
      return 1;
    case kQX_WIND_PROP_USER_VALUE:
      // The pointer's own bits are stored, not what it points to, and only the low 32 are kept.
      window->userValue = ptr ? u32(reinterpret_cast<uintptr_t>(ptr)) : u32(value);
      return 1;
    default:
      return 0;
  }
}

u8 QX_WIND_GET_PROPERTY(QX_WINDOW *window, u16 property, void *out) {
  if (!window || !out) return 0;
  // Taken before the switch for every property, so the window must have its view even for a query
  // such as the id.
  const Rect r = content_rect(window);
  switch (property) {
    case kQX_WIND_PROP_ID:
      *static_cast<u32 *>(out) = window->windowId;
      return 1;
    case kQX_WIND_PROP_WIDTH:
      *static_cast<u16 *>(out) = u16(r.right - r.left);
      return 1;
    case kQX_WIND_PROP_HEIGHT:
      *static_cast<u16 *>(out) = u16(r.bottom - r.top);
      return 1;
    case kQX_WIND_PROP_RECT:
      *static_cast<Rect *>(out) = r;
      return 1;
    case kQX_WIND_PROP_MODIFIED:
      *static_cast<u8 *>(out) = (window->flags & kQX_WIND_FLAG_MODIFIED) ? 1 : 0;
      return 1;
    // A page counts only once it belongs to a pane; a page window without one answers 0.
    case kQX_WIND_PROP_IS_PAGE:
      *static_cast<u8 *>(out) = is_page(window) && window->owningPane ? 1 : 0;
      return 1;
    case kQX_WIND_PROP_NO_REOPEN:
      *static_cast<u8 *>(out) = (window->flags & kQX_WIND_FLAG_NO_REOPEN) ? 1 : 0;
      return 1;
    // Answers 1 with a null pane for a window that is no page, so the pane must be checked and not
    // just the result.
    case kQX_WIND_PROP_PANE:
      *static_cast<QX_PANE **>(out) = is_page(window) ? window->owningPane : nullptr;
      return 1;
    case kQX_WIND_PROP_VIEW_STATE:
      QX_VIEW_GET_PREF(window->view, static_cast<QX_VIEW_STATE *>(out));
      return 1;
    case kQX_WIND_PROP_TITLE:
      return QX_VIEW_GET_PROPERTY(window->view, kQX_VIEW_PROP_TITLE, out);
    case kQX_WIND_PROP_HOOK_DATA:
      *static_cast<void **>(out) = window->hookData;
      return 1;
    case kQX_WIND_PROP_USER_VALUE:
      *static_cast<u32 *>(out) = window->userValue;
      return 1;
    default:
      return 0;
  }
}

// ---- small operations -------------------------------------------------------------------------------

void QX_WIND_UPDATE(QX_WINDOW *window) {
  if (window) QX_VIEW_DRAW(window->view);
}
void QX_WIND_REFRESH(QX_WINDOW *window) {
  if (window) QX_VIEW_REFRESH(window->view);
}
void QX_WIND_SELECT(QX_WINDOW *window) {
  if (window) QX_VIEW_ACTIVATE(window->view);
}
QX_GDI *QX_WIND_GET_GDI(QX_WINDOW *window) { return window ? QX_VIEW_GET_GDI(window->view) : nullptr; }
QX_VIEW *QX_WIND_GET_VIEW(QX_WINDOW *window) { return window ? window->view : nullptr; }

Rect QX_WIND_GROW_RECT(QX_WINDOW *window) {
  QX_VIEW *view = window ? window->view : nullptr;
  if (!view || !(view->kind & kQX_VIEW_KIND_GROW)) return Rect{};
  u16 width = 0, height = 0;
  // A size still being proposed wins over the view's own, so a layout made during sizing puts its
  // grow box where it will end up.
  if (!sizing_scope::size_of(view, &width, &height)) QX_VIEW_GET_SIZE(view, &width, &height);
  return QX_VIEW_GROW_RECT(width, height);
}

namespace qx_wind {

namespace {
// Scopes form a stack linked through outer_, so a resize started inside another one hides the
// outer proposal until it ends.
sizing_scope *gSizing = nullptr;  // the innermost scope
}  // namespace

// Keeps the pointers, not the values: the variables must outlive the scope, and later changes to
// them are seen.
sizing_scope::sizing_scope(QX_VIEW *view, const u16 *width, const u16 *height)
    : view_(view), width_(width), height_(height), outer_(gSizing) {
  gSizing = this;
}

// Takes one array with the height first: {300, 500} means 300 high and 500 wide.
sizing_scope::sizing_scope(QX_VIEW *view, const s16 *heightWidth)
    : view_(view), heightWidth_(heightWidth), outer_(gSizing) {
  gSizing = this;
}

// Scopes must end in the reverse order of their start, as local variables do; otherwise the head
// would point at one that is gone.
sizing_scope::~sizing_scope() { gSizing = outer_; }

bool sizing_scope::size_of(const QX_VIEW *view, u16 *width, u16 *height) {
  // The innermost scope for this view decides. If it lacks a width or height pointer the answer is
  // false, and outer scopes are not tried.
  for (const sizing_scope *s = gSizing; s; s = s->outer_) {
    if (s->view_ != view) continue;
    if (s->heightWidth_) {
      *height = u16(s->heightWidth_[0]);
      *width = u16(s->heightWidth_[1]);
      return true;
    }
    if (!s->width_ || !s->height_) return false;
    *width = *s->width_;
    *height = *s->height_;
    return true;
  }
  return false;
}

}  // namespace qx_wind

// ---- lookup ---------------------------------------------------------------------------------------------

[[gnu::section(".text.sorted.idle_frame")]]
QX_WINDOW *QX_WIND_GET_TOP_WINDOW() { return owner_of(QX_VIEW_GET_TOP_WINDOW()); }
[[gnu::section(".text.sorted.idle_frame")]]
QX_WINDOW *QX_WIND_GET_TOP_PALETTE() { return owner_of(QX_VIEW_GET_TOP_PALETTE()); }
[[gnu::section(".text.sorted.idle_frame")]]
QX_WINDOW *QX_WIND_GET_TOP_DIALOG() { return owner_of(QX_VIEW_GET_TOP_DIALOG()); }

// The first pass looks at document views only and the second at all, so a matching document wins
// even over a palette in front of it. With an id given, either id may match but viewKind must
// equal the view's whole kind; without ids one shared bit is enough. For a view of kind 0x18,
// viewKind 0x08 matches alone but not together with an id.
QX_WINDOW *QX_WIND_GET_TOP_MOST_VISIBLE_BY_ID(u32 windowId, s16 dialogId, u32 viewKind) {
  for (int pass = 0; pass < 2; ++pass) {
    QX_VIEW *v;
    for (u16 n = 0; (v = QX_VIEW_WALK_TOP_DOWN(n, 1)) != nullptr; ++n) {
      if (pass == 0 && !(v->kind & kQX_VIEW_KIND_DOCUMENT)) continue;
      QX_WINDOW *w = owner_of(v);
      if (!w || !QX_VIEW_IS_VISIBLE(v)) continue;
      bool match;
      if (!windowId && !dialogId)
        match = !viewKind || (viewKind & v->kind);
      else
        match = ((windowId && w->windowId == windowId) || (dialogId && v->dialogId == dialogId)) &&
                (!viewKind || viewKind == v->kind);
      if (match) return w;
    }
  }
  return nullptr;
}

// Walks the views front to back, so that the window the user sees under the point is the one
// found where windows overlap.
QX_WINDOW *QX_WIND_GET_FROM_SCREEN_LOCATION(const Point *screenPoint, QX_VIEW **viewOut, QX_ELEMENT **elementOut) {
  // Cleared first, so both outputs are null whenever no window is found.
  if (viewOut) *viewOut = nullptr;
  if (elementOut) *elementOut = nullptr;
  if (!screenPoint) return nullptr;
  // A shown page with an element under the point is the window found there.
  if (elementOut)
    for (QX_WINDOW *w = gWINDLIST; w; w = next_window(w)) {
      Point local;
      if (!is_page(w) || !is_opened(w) || is_hidden_page(w) || !w->owningPane) continue;
      // The point must lie in the shared view and then in the pane's rectangle, which is in that
      // view's coordinates.
      if (!view_under(w->view, *screenPoint, &local) || !DRW_PTINRECT(local, &w->owningPane->rect)) continue;
      if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_POINT(w->elements, local)) {
        if (viewOut) *viewOut = w->view;
        *elementOut = e;
        return w;
      }
    }
  QX_VIEW *v;
  for (u16 n = 0; (v = QX_VIEW_WALK_TOP_DOWN(n, 1)) != nullptr; ++n) {
    QX_WINDOW *w = owner_of(v);
    Point local;
    if (!w || is_page(w) || !is_opened(w) || !view_under(v, *screenPoint, &local)) continue;
    if (viewOut) *viewOut = v;
    // The element may be null here while the window is still answered: the point is then on a part
    // of the window without an element.
    if (elementOut) *elementOut = QX_ELEMENT_FIND_BY_POINT(w->elements, local);
    return w;
  }
  return nullptr;
}

// ---- wiring -----------------------------------------------------------------------------------------------

void QX_WIND_INSTALL(QX_GUI_PROCS *p, QX_MAC_SEAMS *s) {
  if (p) {
    if (!p->windowsInit) p->windowsInit = _QX_WIND_INIT;
    if (!p->windowsKillAll) p->windowsKillAll = _QX_WIND_KILL_ALL;
    if (!p->destroyWindow) p->destroyWindow = QX_WIND_KILL;
    if (!p->createDesktopWindow) p->createDesktopWindow = create_desktop_window;
    if (!p->desktopShow) p->desktopShow = show_desktop_window;
    if (!p->tooltipsIdle) p->tooltipsIdle = _QX_WIND_TOOLTIPS_IDLE;
    if (!p->windowsIdle) p->windowsIdle = _QX_WIND_IDLE_ALL;
    if (!p->tooltipsMouseMove) p->tooltipsMouseMove = _QX_WIND_TOOLTIPS_MOUSE_MOVE;
    if (!p->keyFilter)
      p->keyFilter = [](u16 *key) -> s32 {
        // The core holds keys as u16 and the filter works on s16, so the key is copied out and
        // back; without the copy back a key changed by the filter would be lost.
        s16 k = s16(*key);
        const s32 r = QX_WIND_DISPATCH_KEY_FILTER_MSG(&k);
        *key = u16(k);
        return r;
      };
    if (!p->topDialogKey) p->topDialogKey = hit_top_dialog_key;
    if (!p->windowsKey) p->windowsKey = _QX_WIND_KEY_ALL;
    if (!p->windowsSend)
      p->windowsSend = [](s32 msg, s32 p2, s32 index, void *ptr, u8 all, s32 windowId) {
        return QX_WIND_SEND_EVENT(s16(msg), s16(p2), s16(index), ptr, all, u32(windowId));
      };
    if (!p->dispatchWheel) p->dispatchWheel = dispatch_wheel;
    if (!p->focusGet)
      p->focusGet = [](QX_WINDOW **window, s16 *index) {
        QX_WINDOW *w = QX_WIND_GETFOCUS(index);
        if (window) *window = w;
      };
    if (!p->focusSet) p->focusSet = QX_WIND_SETFOCUS;
  }
  if (s) {
    if (!s->GetTopDialog) s->GetTopDialog = []() -> void * { return QX_WIND_GET_TOP_DIALOG(); };
    if (!s->EndTopDialogOnOutsideClick)
      s->EndTopDialogOnOutsideClick = [] {
        QX_WINDOW *d = QX_WIND_GET_TOP_DIALOG();
        if (d) end_dialog_on_outside_click(d->view);
      };
    if (!s->HandleEditMenu) s->HandleEditMenu = [](s16 msg) { QX_WIND_HANDLE_EDIT_MENU(msg); };
    if (!s->Dragging) s->Dragging = QX_DRAG_DRAGGING;
  }
  // Set on each call, even when both tables are null, and unlike the table entries it replaces
  // hooks already there.
  QX_VIEW_LAYER_HOOKS hooks{};
  hooks.EndDialogOnOutsideClick = end_dialog_on_outside_click;
  hooks.EventCycle = [] { _Mac_EventCycle(false); };
  QX_VIEW_LAYER_SET_HOOKS(&hooks);
  // Tells the view layer whether a view hosts a pane page, by searching the window list for a page
  // that uses it.
  _QX_VIEW_SET_PANE_QUERY([](QX_VIEW *view) {
    for (QX_WINDOW *w = gWINDLIST; w; w = next_window(w))
      if (is_page(w) && w->view == view) return true;
    return false;
  });
}

// Takes the head until the list is empty, pages included. It must not be called from a window's
// closing messages: kill_window ignores a window already dying, and the loop would not end.
void _QX_WIND_TEST_RESET() {
  using namespace qx_wind;
  while (gWINDLIST) kill_window(gWINDLIST);
  gKILLELEMS = 1;
  gFOCUSWINDOW = nullptr;
  gFOCUSINDEX = 0;
  gTOPDLG = gTOPPAL = gTOPWND = nullptr;
  reset_saved();
  reset_tooltips();
}
