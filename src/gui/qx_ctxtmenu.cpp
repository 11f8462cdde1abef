// Context menus.
#include "qx_ctxtmenu.h"

#include <algorithm>

#include "qx_core.h"
#include "qx_view.h"
#include "qx_wind_internal.h"

// Keeps a list of menus bound to a window id or to one window, and turns a contextual click into a
// popup whose choice is dispatched. A click enters through _QX_CTXM_HANDLE, which looks for a
// registration; registered_menu then offers the click to the element, to a row view and to the
// window hook in that order, while text_menu serves clicks without one. Entries may share one menu
// pointer, so a menu is killed only when the last entry holding it has left the list.
std::vector<QX_CTXM_ENTRY> gCNTXTMENUS;
u8 gCONTEXTDRAG = 0;

namespace {

constexpr u32 kTextWindowId = FOURCC("TWND");

// The standard text menu's items and the edit commands they stand for.
struct TextItem {
  s16 item;
  s16 command;
};
constexpr TextItem kTextItems[] = {
    {.item = 1, .command = kQX_WIND_MSG_UNDO},  {.item = 3, .command = kQX_WIND_MSG_CUT},
    {.item = 4, .command = kQX_WIND_MSG_COPY},  {.item = 5, .command = kQX_WIND_MSG_PASTE},
    {.item = 6, .command = kQX_WIND_MSG_CLEAR}, {.item = 8, .command = kQX_WIND_MSG_SELECT_ALL},
};

// Call this after the entry has been taken out of the list; an entry still present would count as
// a holder and keep the menu alive.
void release_menu(QX_MENU *menu) {
  for (const QX_CTXM_ENTRY &e : gCNTXTMENUS)
    if (e.menu == menu) return;  // another registration still holds it
  QX_MENU_KILL(menu);
}

// Removes a single entry, the oldest that matches. The menu pointer is read before the erase
// because the iterator is invalid afterwards.
template <typename Match>
void unregister_first(Match match) {
  auto it = std::find_if(gCNTXTMENUS.begin(), gCNTXTMENUS.end(), match);
  if (it == gCNTXTMENUS.end()) return;
  QX_MENU *menu = it->menu;
  gCNTXTMENUS.erase(it);
  release_menu(menu);
}

// The exact element comes before the whole window, and within each the class comes before the
// instance. For index 4 the order is class/4, window/4, class/0, window/0. The result points into
// the vector and lasts only until the list changes.
const QX_CTXM_ENTRY *find_registration(QX_WINDOW *w, u16 index) {
  auto by_class = [&](u16 element) -> const QX_CTXM_ENTRY * {
    // Instance registrations carry windowId 0, so the nonzero test keeps them from matching a
    // window whose own id is 0.
    for (const QX_CTXM_ENTRY &e : gCNTXTMENUS)
      if (e.windowId && e.windowId == w->windowId && e.element == element) return &e;
    return nullptr;
  };
  auto by_window = [&](u16 element) -> const QX_CTXM_ENTRY * {
    for (const QX_CTXM_ENTRY &e : gCNTXTMENUS)
      if (e.window == w && e.element == element) return &e;
    return nullptr;
  };
  if (const QX_CTXM_ENTRY *e = index ? by_class(index) : nullptr) return e;
  if (const QX_CTXM_ENTRY *e = index ? by_window(index) : nullptr) return e;
  if (const QX_CTXM_ENTRY *e = by_class(0)) return e;
  return by_window(0);
}

Point mouse() {
  Point p{0, 0};
  QX_VIEW_GET_GLOBAL_MOUSE(&p);
  return p;
}

// A row view selects the row under the mouse first; it may take the click itself.
bool row_view_took_it(QX_WINDOW *w, QX_ELEMENT *e, s16 index) {
  if (!e || e->kind != kQX_ELEM_KIND_ROW_VIEW) return false;
  // Cleared before the hit is sent, since the flag is the only answer read back and a value left
  // from an earlier click would be taken for this one.
  gCONTEXTDRAG = 0;
  qx_wind::send(w, kQX_WIND_MSG_ELEMENT_HIT, 0, index, e, nullptr);
  return gCONTEXTDRAG != 0;
}

u8 registered_menu(QX_WINDOW *w, QX_ELEMENT *e, s16 index, const QX_CTXM_ENTRY &r, u16 cursor) {
  QX_MENU *menu = r.menu;
  const s16 menuId = s16(r.menuId);
  CU_SET(kQX_CURSOR_CONTEXT);
  // A nonzero answer means the element handles this menu itself, so neither the row view step nor
  // the window hook runs. The focus moves to the clicked item for the popup and goes back
  // afterwards.
  if (e && QX_ELEMENT_DISPATCH_MESSAGE(e, kQX_ELEM_MSG_CONTEXT_SETUP, u16(menuId), menu, 0)) {
    s16 focusIndex = 0;
    QX_WINDOW *focus = QX_WIND_GETFOCUS(&focusIndex);
    QX_WIND_SETFOCUS(w, index);
    s16 chosenMenu = 0;
    const s16 item = QX_MENU_POPUP(menu, mouse(), 0, &chosenMenu);
    // The window can disappear while the popup tracks, hence the check before its element is used.
    // The element receives the address of chosenMenu, whereas the window hook below receives the
    // value itself cast to a pointer.
    if (item && QX_WIND_EXISTS(w)) QX_ELEMENT_DISPATCH_MESSAGE(e, kQX_ELEM_MSG_CONTEXT_ITEM, u16(item), &chosenMenu, 0);
    if (QX_WIND_EXISTS(focus)) QX_WIND_SETFOCUS(focus, focusIndex);
    CU_SET(cursor);
    return 1;
  }
  if (row_view_took_it(w, e, index)) {
    CU_SET(cursor);
    return 1;
  }
  // A nonzero answer from the window hook suppresses the popup, but the click still counts as
  // handled and 1 is returned.
  if (!qx_wind::send(w, kQX_WIND_MSG_CONTEXT_SETUP, menuId, index, e, menu)) {
    s16 chosenMenu = 0;
    const s16 item = QX_MENU_POPUP(menu, mouse(), 0, &chosenMenu);
    if (item && QX_WIND_EXISTS(w))
      qx_wind::send(w, kQX_WIND_MSG_CONTEXT_ITEM, item, index, e, reinterpret_cast<void *>(intptr_t(chosenMenu)));
  }
  CU_SET(cursor);
  return 1;
}

u8 text_menu(QX_WINDOW *w, QX_ELEMENT *e, s16 index, u16 cursor) {
  s16 focusIndex = 0;
  QX_WINDOW *focus = QX_WIND_GETFOCUS(&focusIndex);
  if (!e) return 0;
  // Taken from the focus as it was before the click, so it must be worked out before
  // QX_WIND_SETFOCUS below changes it.
  const bool textWindowItem = e->kind == kQX_ELEM_KIND_USER_ITEM && focus && focus->windowId == kTextWindowId;
  if (e->kind != kQX_ELEM_KIND_TEXT_FIELD && e->kind != kQX_ELEM_KIND_ROW_VIEW && !textWindowItem) return 0;
  // This menu is fetched for one click and is not in the registration list, so each path from here
  // on has to kill it.
  QX_MENU *menu = QX_MENU_GET(kQX_MENU_ID_TEXT_CONTEXT);
  if (!menu) return 0;
  if (row_view_took_it(w, e, index)) {
    QX_MENU_KILL(menu);
    return 1;
  }
  CU_SET(kQX_CURSOR_CONTEXT);
  // The edit commands carry no window or element, so the clicked item gets the focus before one is
  // sent.
  QX_WIND_SETFOCUS(w, index);
  const s16 item = QX_MENU_POPUP(menu, mouse(), 0, nullptr);
  // Item 0 and items without a row, such as 2 and 7, match nothing and send no command.
  for (const TextItem &t : kTextItems)
    if (t.item == item) QX_WIND_HANDLE_EDIT_MENU(t.command);
  // For an item of a text window the focus stays where the click put it; otherwise the earlier
  // focus returns if its window still exists.
  if (!textWindowItem && QX_WIND_EXISTS(focus)) QX_WIND_SETFOCUS(focus, focusIndex);
  CU_SET(cursor);
  QX_MENU_KILL(menu);
  return 1;
}

}  // namespace

u8 QX_CTXM_REGISTER(u32 windowId, s16 element, s16 menuId) {
  QX_MENU *lent = nullptr;
  for (const QX_CTXM_ENTRY &e : gCNTXTMENUS) {
    if (e.windowId && e.windowId == windowId && e.element && e.element == u16(element)) return 1;
    // Only class entries lend their menu. Instance entries have windowId 0 and are passed over, so
    // their menus stay unshared.
    if (e.windowId && e.menuId == u16(menuId)) {
      lent = e.menu;
      break;
    }
  }
  QX_MENU *menu = lent ? lent : QX_MENU_GET(menuId);
  if (!menu) return 0;
  gCNTXTMENUS.push_back({.window = nullptr, .windowId = windowId, .menu = menu, .menuId = u16(menuId), .element = u16(element)});
  return 1;
}

u8 QX_CTXM_REGISTER_BY_WIND(QX_WINDOW *window, s16 element, s16 menuId) {
  // Element 0 is exempt from this check: registering the whole window twice adds two entries, and
  // each needs its own unregister call.
  for (const QX_CTXM_ENTRY &e : gCNTXTMENUS)
    if (window && e.window == window && e.element && e.element == u16(element)) return 1;
  QX_MENU *menu = QX_MENU_GET(menuId);  // never shared
  if (!menu) return 0;
  gCNTXTMENUS.push_back({.window = window, .windowId = 0, .menu = menu, .menuId = u16(menuId), .element = u16(element)});
  return 1;
}

void QX_CTXM_UNREGISTER(u32 windowId, s16 element) {
  // Without this, id 0 would match instance registrations, which all store 0 there.
  if (!windowId) return;
  unregister_first([&](const QX_CTXM_ENTRY &e) { return e.windowId == windowId && e.element == u16(element); });
}

void QX_CTXM_UNREGISTER_BY_WIND(QX_WINDOW *window, s16 element) {
  if (!window) return;
  unregister_first([&](const QX_CTXM_ENTRY &e) { return e.window == window && e.element == u16(element); });
}

void _QX_CTXM_FORGET_WINDOW(QX_WINDOW *window) {
  if (!window) return;
  // One window may have several entries and unregister_first drops one at a time, so it repeats
  // until none is left.
  while (std::any_of(gCNTXTMENUS.begin(), gCNTXTMENUS.end(), [&](const QX_CTXM_ENTRY &e) { return e.window == window; }))
    unregister_first([&](const QX_CTXM_ENTRY &e) { return e.window == window; });
}

u8 QX_CTXM_HANDLE(QX_WINDOW *window, s16 element) {
  if (QX_CORE_GET_MODKEYS() != kQX_MOD_CONTEXT_CLICK) return 0;
  return _QX_CTXM_HANDLE(window, element);
}

u8 QX_CTXM_DO(QX_WINDOW *window, s16 element) { return _QX_CTXM_HANDLE(window, element); }

u8 _QX_CTXM_HANDLE(QX_WINDOW *window, s16 index) {
  if (!window) return 0;
  const u16 cursor = CU_GET();
  // An index of 0 or below, or one with no element, leaves e null, and then only whole-window
  // registrations are searched.
  QX_ELEMENT *e = index > 0 ? QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index)) : nullptr;
  if (const QX_CTXM_ENTRY *r = find_registration(window, e ? u16(index) : 0)) {
    const QX_CTXM_ENTRY copy = *r;  // the hooks may register or unregister
    return registered_menu(window, e, index, copy, cursor);
  }
  return text_menu(window, e, index, cursor);
}

void _QX_CTXM_RESET() {
  while (!gCNTXTMENUS.empty()) {
    QX_MENU *menu = gCNTXTMENUS.back().menu;
    // Popped before the release: with two entries sharing a menu, the first pass finds the other
    // holder and the second kills the menu.
    gCNTXTMENUS.pop_back();
    release_menu(menu);
  }
  gCONTEXTDRAG = 0;
}
