// Panes with pages: creation, pages built and destroyed as they are switched, geometry, and
// the three hooks that route the container's events into its pages.
#include "qx_pane.h"

#include <algorithm>
#include <cstring>

#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dlg.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind_internal.h"

using namespace qx_wind;

namespace {

// Builds tabbed or plain page areas inside a window and steers events into them. A page is a
// hidden-by-default QX_WINDOW in gWINDLIST that shares its container's view; QX_PANE_SELECT takes
// the old one down and shows the new one. QX_PANE_NEW replaces the hooks of the host element, the
// window and the view, keeping the first two so that the pane can pass messages on and
// QX_PANE_KILL can put them back. Messages for a page go through _QX_PANE_CALL_CHILD, which also
// serves panes nested in that page. Page hooks can change the pane, so pointers and flags are
// checked again after them.
const QX_WIND_WIDGET_PROCS &widgets() { return *QX_WIND_WIDGET(); }

// The tab bar's states.
constexpr u16 kTabDisabled = 0, kTabNormal = 1, kTabSelected = 2;

QX_PANE *next_pane(const QX_PANE *p) { return reinterpret_cast<QX_PANE *>(p->links.next); }

QX_WINDOW_HOOK saved_window_hook(const QX_WINDOW *w) { return reinterpret_cast<QX_WINDOW_HOOK>(w->paneHookSlot); }

// Any position outside the array gives null. selected_page relies on this: kQX_PANE_NONE must
// never be a valid position, so "nothing selected" needs no test of its own.
QX_PANE_PAGE *page_at(QX_PANE *pane, u16 position) {
  return pane && position < pane->pageCount ? &pane->pages[position] : nullptr;
}
QX_PANE_PAGE *selected_page(QX_PANE *pane) { return page_at(pane, pane->selected); }

QX_PANE_PAGE *page_of_window(QX_PANE *pane, const QX_WINDOW *w) {
  for (u16 i = 0; pane && i < pane->pageCount; ++i)
    if (pane->pages[i].window == w) return &pane->pages[i];
  return nullptr;
}

// The first page with the key wins, so a second page added under the same key cannot be reached
// through it. Unlike page_of_window this does not accept a null pane.
QX_PANE_PAGE *page_of_key(QX_PANE *pane, u32 key) {
  for (u16 i = 0; i < pane->pageCount; ++i)
    if (pane->pages[i].key == key) return &pane->pages[i];
  return nullptr;
}

// Compares addresses only and never reads the pane, so a stale owningPane pointer can be passed
// in. Pages are in gWINDLIST too, which is how panes nested in pages are found.
bool pane_exists(const QX_PANE *pane) {
  if (!pane) return false;
  for (QX_WINDOW *w = gWINDLIST; w; w = next_window(w))
    for (QX_PANE *p = w->panes; p; p = next_pane(p))
      if (p == pane) return true;
  return false;
}

void set_tab(QX_PANE *pane, u32 tabId, u16 state) {
  if (pane->tabBar && widgets().tabBarSetTabState) widgets().tabBarSetTabState(pane->tabBar, tabId, state);
}
// Tabs are numbered from 1 by position.
u32 tab_of(const QX_PANE_PAGE &page) { return u32(page.position) + 1; }

// Goes straight to _QX_PANE_CALL_CHILD and not through page->hook, because a page with panes of
// its own has the container hook there.
s32 to_page(QX_PANE *pane, QX_WINDOW *page, s16 message, s16 p2 = 0, s16 index = 0, QX_ELEMENT *e = nullptr,
            void *ptr = nullptr) {
  return _QX_PANE_CALL_CHILD(pane, page, message, p2, index, e, ptr);
}

// With a frame, the rectangle shrinks by one pixel on each side so that the frame line survives
// the erase.
void erase_area(QX_PANE *pane) {
  QX_VIEW *view = pane->window->view;
  if (!view) return;
  Rect r = pane->rect;
  if (!(pane->flags & kQX_PANE_FLAG_NO_FRAME)) DRW_INSETRECT(&r, 1, 1);
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &r, &view->gdi);
  GDI_LEAVE(&view->gdi, &save);
}

void lock_draw(QX_PANE *pane, bool on) { GDI_SET_DRAW_LOCK(QX_VIEW_GET_GDI(pane->window->view), on ? 1 : 0); }

// The element itself is passed in the window argument with index 0, where QX_PANE_NEW passes a
// real window and an element index. The bounds are copied first, so the call gets the new position
// while the element still holds the old one.
void offset_elements(QX_WINDOW *w, s16 dh, s16 dv) {
  for (QX_ELEMENT *e = w->elements; e; e = next_element(e)) {
    Rect b = e->bounds;
    DRW_OFFSETRECT(&b, dh, dv);
    QX_ELEMENT_SETPOS_EXTENDED(reinterpret_cast<QX_WINDOW *>(e), 0, &b, 0);
  }
}

// Frees what the page window owns, then the window itself. page->window is cleared before the
// delete so that the page never points to a freed window; the page entry stays and can be built
// again by create_page.
void drop_page_window(QX_PANE *pane, QX_PANE_PAGE *page, bool erase) {
  QX_WINDOW *w = page->window;
  QX_WIND_REMOVE_DITL_EXTENDED(w, 0, 0xFFFF, erase ? 1 : 0);
  MEM_DISPOSE_PTR(&w->focusList);
  w->focusCount = 0;
  page->window = nullptr;
  MEM_LLD_DELETE(w, &gWINDLIST);
  (void)pane;
}

// Builds the page's window; true when it has one afterwards (the draw lock then held once
// more for a new window).
bool create_page(QX_PANE *pane, QX_PANE_PAGE *page) {
  if (page->window) return true;
  QX_WINDOW *c = pane->window;
  auto *w = static_cast<QX_WINDOW *>(MEM_LLD_CREATE_BEFORE(&gWINDLIST, sizeof(QX_WINDOW), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!w) return false;
  // The page window gets the routing hook; the program's own hook stays in the QX_PANE_PAGE and is
  // called from _QX_PANE_CALL_CHILD.
  w->hook = _QX_PANE_WIND_CHILD_EVENTS;
  w->owningPane = pane;
  w->hookData = page->hookData;
  w->view = c->view;
  // The page starts hidden and stays so until BEFORE_SHOW clears the flag. It takes over the low
  // 16 flag bits of the container and the three listed behaviour flags.
  w->flags = kQX_WIND_FLAG_PANE_PAGE | kQX_WIND_FLAG_PAGE_HIDDEN | (c->flags & 0xFFFF) |
             (c->flags & (kQX_WIND_FLAG_MODAL | kQX_WIND_FLAG_CLOSE_ON_OUTSIDE_CLICK | kQX_WIND_FLAG_NO_REOPEN)) |
             kQX_WIND_FLAG_OPENED;
  w->windowId = page->key;
  w->menuName[0] = 1;
  w->menuName[1] = '-';
  w->ditlId = page->ditlId;
  page->window = w;
  // Drawing is locked while the elements are loaded and moved, so nothing appears at the wrong
  // place. On success the lock stays on for the caller to release: show_page after BEFORE_SHOW,
  // QX_PANE_ADD after HIDE.
  lock_draw(pane, true);
  page->itemCount = u16(QX_WIND_APPEND_DITL_EXTENDED(w, nullptr, s16(page->ditlId), 1) + 1);
  // Item positions in the DITL are relative to the page area. With the area at left 20, top 50, an
  // item at 5, 5 ends up at 25, 55.
  offset_elements(w, pane->rect.left, pane->rect.top);
  const u16 was = pane->selected;
  // The page counts as selected while its OPEN hook runs, so QX_PANE_GET_SELECTED called from
  // there answers with the new page. The old value is put back on both ways out, since building a
  // page does not select it.
  pane->selected = page->position;
  // A nonzero answer to OPEN refuses the page: the window is dropped, the lock released, and the
  // caller sees the same failure as for lack of memory.
  if (to_page(pane, w, kQX_WIND_MSG_OPEN)) {
    pane->selected = was;
    drop_page_window(pane, page, false);
    lock_draw(pane, false);
    return false;
  }
  _QX_WIND_AUTOROVI_APPLY(w);
  pane->selected = was;
  return true;
}

// With build false the page must already have its window, as in a pane that keeps its pages;
// otherwise the result is false and nothing is sent. BEFORE_SHOW comes before the lock is released
// and the window updated, so changes made by that hook are part of the first drawing.
bool show_page(QX_PANE *pane, QX_PANE_PAGE *page, bool build) {
  if (build && !create_page(pane, page)) return false;
  QX_WINDOW *w = page->window;
  if (!w) return false;
  // The hook gets the right and bottom edges of the area as width and height. What it writes back
  // is not used.
  if ((pane->flags & kQX_PANE_FLAG_WHOLE_WINDOW) && w->sizeHook) {
    u16 width = u16(pane->rect.right), height = u16(pane->rect.bottom);
    w->sizeHook(w, &width, &height);
  }
  to_page(pane, w, kQX_WIND_MSG_BEFORE_SHOW);
  lock_draw(pane, false);
  QX_WIND_UPDATE(w);
  to_page(pane, w, kQX_WIND_MSG_AFTER_SHOW);
  return true;
}

// Hides the page, and with destroy also closes and frees its window. The page entry and its tab
// remain. The order seen by the hook is PAGE_OK or PAGE_CANCEL, HIDE, then CLOSING and CLOSED.
void remove_page(QX_PANE *pane, QX_PANE_PAGE *page, bool destroy) {
  QX_WINDOW *focus = QX_WIND_GETFOCUS(nullptr);
  // The focus is cleared for any window on the same view, not only for this page, and before the
  // hook hears that the page is going.
  if (focus && focus->view == pane->window->view) QX_WIND_SETFOCUS(nullptr, 0);
  QX_WINDOW *w = page->window;
  if (!w) return;
  to_page(pane, w, QX_DLG_GETRESULT() ? kQX_WIND_MSG_PAGE_OK : kQX_WIND_MSG_PAGE_CANCEL);
  lock_draw(pane, true);
  to_page(pane, w, kQX_WIND_MSG_HIDE);
  // page->window is read again because a hook may have closed the window meanwhile;
  // _QX_PANE_FORGET_PAGE then leaves null here.
  if (destroy && page->window) {
    // Must run while the elements still exist; it is the counterpart of the APPLY call in
    // create_page.
    _QX_WIND_AUTOROVI_SAVE(w);
    // Clears the marks that let _QX_PANE_CALL_CHILD deliver CLOSING and CLOSED once, so both reach
    // the hook in this teardown. The elements are removed between the two: CLOSING can still read
    // them, CLOSED cannot.
    w->flags &= ~(kQX_WIND_FLAG_CLOSING_SENT | kQX_WIND_FLAG_CLOSED_SENT);
    to_page(pane, w, kQX_WIND_MSG_CLOSING);
    QX_WIND_REMOVE_DITL_EXTENDED(w, 0, 0xFFFF, 1);
    to_page(pane, w, kQX_WIND_MSG_CLOSED);
    drop_page_window(pane, page, true);
    if (pane->selected == page->position) pane->selected = kQX_PANE_NONE;
  }
  lock_draw(pane, false);
  erase_area(pane);
}

// Leaves the pane with no page selected and its area erased. A pane that keeps its pages only
// hides the page; any other destroys it, so the next selection builds it anew.
void take_down(QX_PANE *pane, u8 updateTabs) {
  QX_PANE_PAGE *page = selected_page(pane);
  if (!page) {
    erase_area(pane);
    return;
  }
  remove_page(pane, page, !(pane->flags & kQX_PANE_FLAG_KEEP_PAGES));
  if (updateTabs) set_tab(pane, tab_of(*page), kTabNormal);
  pane->selected = kQX_PANE_NONE;
}

void reset_tabs(QX_PANE *pane) {
  for (u16 i = 0; i < pane->pageCount; ++i)
    set_tab(pane, tab_of(pane->pages[i]), i == pane->selected ? kTabSelected : kTabNormal);
}

// Moves the pages to a new area and lets them correct its size. The final bottom and right are
// written back into r.
void set_area(QX_PANE *pane, Rect *r) {
  const s16 dh = s16(r->left - pane->rect.left), dv = s16(r->top - pane->rect.top);
  if (dh || dv) {
    for (u16 i = 0; i < pane->pageCount; ++i)
      if (pane->pages[i].window) offset_elements(pane->pages[i].window, dh, dv);
    // Erases the old area, so it has to come before pane->rect is replaced.
    erase_area(pane);
  }
  pane->rect = *r;
  // Sends the page the proposed bottom and right, in that order, and takes what its hook leaves in
  // the pair, with negative values raised to 0. A hook that changes nothing accepts the proposal.
  auto ask = [&](QX_PANE_PAGE &page, s16 *bottom, s16 *right) {
    s16 pair[2] = {pane->rect.bottom, pane->rect.right};
    to_page(pane, page.window, kQX_WIND_MSG_RESIZE, 0, 0, nullptr, pair);
    *bottom = std::max<s16>(pair[0], 0);
    *right = std::max<s16>(pair[1], 0);
  };
  // Kept pages share one area, so the largest answer wins for each edge: answers of 200 by 300 and
  // 260 by 280 give bottom 260, right 300. Each page is asked with the same proposal, as
  // pane->rect changes only after the loop.
  if (pane->flags & kQX_PANE_FLAG_KEEP_PAGES) {
    s16 bottom = 0, right = 0;
    bool any = false;
    for (u16 i = 0; i < pane->pageCount; ++i) {
      if (!pane->pages[i].window) continue;
      s16 b, rr;
      ask(pane->pages[i], &b, &rr);
      bottom = any ? std::max(bottom, b) : b;
      right = any ? std::max(right, rr) : rr;
      any = true;
    }
    if (any) pane->rect.bottom = bottom, pane->rect.right = right;
  } else if (QX_PANE_PAGE *page = selected_page(pane); page && page->window) {
    ask(*page, &pane->rect.bottom, &pane->rect.right);
  }
  r->bottom = pane->rect.bottom;
  r->right = pane->rect.right;
  // Without a tab bar the host element covers the page area itself, so it follows the final
  // rectangle; its focus rectangle lies two pixels outside.
  if (!pane->tabBar && pane->host) {
    pane->host->bounds = pane->host->eraseRect = pane->rect;
    Rect f = pane->rect;
    DRW_INSETRECT(&f, -2, -2);
    pane->host->focusRect = f;
  }
}

bool point_in(const Rect &r, const Point &p) { return DRW_PTINRECT(p, &r); }

// A null point skips the position test. Null comes back when nothing is selected, the page has no
// window, it is hidden, or the point is outside the area.
QX_WINDOW *visible_selected(QX_PANE *pane, const Point *p) {
  QX_PANE_PAGE *page = selected_page(pane);
  if (!page || !page->window || is_hidden_page(page->window)) return nullptr;
  if (p && !point_in(pane->rect, *p)) return nullptr;
  return page->window;
}

// A content click offered to the pages under the point, nested pages first.
s32 click_pages(QX_WINDOW *w, s16 message, void *ptr) {
  const Point *p = static_cast<const Point *>(ptr);
  for (QX_PANE *pane = w->panes; pane; pane = next_pane(pane))
    if (QX_WINDOW *page = visible_selected(pane, p))
      if (s32 r = click_pages(page, message, ptr)) return r;
  // Reached only when no nested page answered. The outermost container is not a page and gets 0
  // here; _QX_PANE_VIEW_EVENTS offers it the click afterwards.
  if (is_page(w)) return _QX_WIND_CLICKHOOK_WIND(w, message, ptr);
  return 0;
}

}  // namespace

// ---- creation and pages ------------------------------------------------------------------------

QX_PANE *QX_PANE_NEW(QX_WINDOW *window, u16 hostIndex, const Rect *r, u32 flags) {
  if (!window) return nullptr;
  QX_ELEMENT *host = QX_ELEMENT_FIND_BY_INDEX(window->elements, hostIndex);
  if (!host) return nullptr;
  auto *pane = mem_new_cleared<QX_PANE>();
  if (!pane) return nullptr;
  pane->host = host;
  pane->window = window;
  pane->selected = kQX_PANE_NONE;
  pane->hostIndex = hostIndex;
  Rect area{};
  // The area comes from the host's bounds, from r, which also moves the host, or, with neither,
  // from the whole window.
  if (flags & kQX_PANE_FLAG_ELEMENT_RECT) {
    area = host->bounds;
  } else if (r) {
    area = *r;
    QX_ELEMENT_SETPOS_EXTENDED(window, s16(hostIndex), &area, 0);
  } else {
    flags |= kQX_PANE_FLAG_WHOLE_WINDOW;
  }
  pane->flags = flags;
  if (flags & kQX_PANE_FLAG_WHOLE_WINDOW) QX_WIND_GET_PROPERTY(window, kQX_WIND_PROP_RECT, &area);
  if (!(flags & kQX_PANE_FLAG_NO_TABS)) {
    if (host->fontSize == u16(ap.fontSizes[0])) {
      host->fontFace = 1;
    } else {
      host->fontSize = u16(ap.fontSizes[1]);
      STR_SLOT_COPY(host->fontName, sizeof host->fontName, QX_CORE_FONT_NAME(1));
    }
    if (widgets().tabBarCreate)
      pane->tabBar = widgets().tabBarCreate(window, s16(hostIndex), (flags & kQX_PANE_FLAG_TAB_STYLE) ? 4 : 0, 0);
    // The pages begin below the tabs. The host's bottom is read after the tab bar is created, so a
    // change of its bounds by then is counted.
    area.top = host->bounds.bottom;
    if ((flags & kQX_PANE_FLAG_TAB_STYLE) && !(flags & kQX_PANE_FLAG_NO_FRAME))
      host->maximum = u32(std::max(0, area.bottom - area.top));
  }
  // Comes after the host's maximum is worked out, which needs the real window height and not this
  // fixed bottom.
  if (flags & kQX_PANE_FLAG_WHOLE_WINDOW) area.bottom = kQX_PANE_AREA_BOTTOM;
  pane->rect = area;
  pane->savedHook = host->hook;
  pane->savedHookData = host->hookData;
  host->hook = _QX_PANE_ELEMENT_HOOK;
  host->hookData = pane;
  // Only an empty slot takes the window's hook. For a second pane window->hook is already the
  // container hook, and saving that would make it call itself without end.
  if (!window->paneHookSlot) window->paneHookSlot = reinterpret_cast<void *>(window->hook);
  window->hook = _QX_PANE_WIND_CONTAINER_EVENTS;
  if (window->view) window->view->hook = _QX_PANE_VIEW_EVENTS;
  MEM_LLD_LINK_END(pane, &window->panes);
  return pane;
}

u8 QX_PANE_ADD(QX_PANE *pane, ConstStringPtr title, u32 key, u16 ditlId, s16, QX_WINDOW_HOOK hook, void *hookData) {
  if (!pane) return 0;
  if (!MEM_DB_ADD_AT_END(&pane->pages, sizeof(QX_PANE_PAGE), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return 0;
  // The new entry lies behind the counted pages until pageCount is raised, so position is its
  // index and its tab id is position + 1.
  const u16 position = pane->pageCount;
  if (pane->tabBar && widgets().tabBarAddTab) {
    widgets().tabBarAddTab(pane->tabBar, title ? title : QXP("").b, u32(position) + 1);
    set_tab(pane, u32(position) + 1, kTabNormal);
  }
  QX_PANE_PAGE &page = pane->pages[position];
  page.ditlId = ditlId;
  page.key = key;
  page.hook = hook;
  page.hookData = hookData;
  page.position = position;
  // Must be raised before create_page: _QX_PANE_CALL_CHILD finds a page only among the counted
  // ones, and OPEN would otherwise miss its hook.
  ++pane->pageCount;
  if (pane->flags & kQX_PANE_FLAG_KEEP_PAGES) {
    // A kept page is built now and told HIDE, as it is not selected yet. If building fails, the
    // page is still added and 1 returned; selecting it later fails and disables its tab.
    if (create_page(pane, &pane->pages[position])) {
      to_page(pane, pane->pages[position].window, kQX_WIND_MSG_HIDE);
      lock_draw(pane, false);
    }
  }
  return 1;
}

// Returns 1 when the page with the key is showing afterwards. Selecting the current page again
// does nothing and sends nothing.
u8 QX_PANE_SELECT(QX_PANE *pane, u32 key, u8 updateTabs) {
  if (!pane) return 0;
  if (QX_PANE_PAGE *cur = selected_page(pane); cur && cur->key == key) return 1;
  // The current page may refuse to be left. The tabs are then set from pane->selected again,
  // whatever updateTabs says, since a click may have changed them.
  if (selected_page(pane) && !QX_WIND_KILL_CHECK(pane->window)) {
    reset_tabs(pane);
    return 0;
  }
  QX_PANE_PAGE *page = page_of_key(pane, key);
  // An unknown key still takes the current page down, leaving the pane empty.
  if (!page) {
    take_down(pane, updateTabs);
    return 0;
  }
  // The position is kept and the pointer formed again after take_down, because page hooks run
  // there and an added page can move the array.
  const u16 position = page->position;
  take_down(pane, updateTabs);
  pane->selected = position;
  page = &pane->pages[position];
  if (show_page(pane, page, !(pane->flags & kQX_PANE_FLAG_KEEP_PAGES))) {
    if (updateTabs) set_tab(pane, tab_of(*page), kTabSelected);
    // The container's own hook learns of the switch with the host element's index and the key in
    // the pointer argument. It is called directly, so the container routing is not entered.
    if (QX_WINDOW_HOOK own = saved_window_hook(pane->window))
      own(pane->window, kQX_WIND_MSG_VALUE_CHANGED, 0, s16(pane->hostIndex), pane->host,
          reinterpret_cast<void *>(uintptr_t(key)), pane->window->hookData);
    return 1;
  }
  pane->selected = kQX_PANE_NONE;
  set_tab(pane, tab_of(*page), kTabDisabled);
  return 0;
}

// Whether the pane is still in the pane list of a live window; the pane itself is not read, so
// a pane freed with its window is recognised.
static bool pane_alive(const QX_PANE *pane) {
  for (QX_WINDOW *w = gWINDLIST; w; w = reinterpret_cast<QX_WINDOW *>(w->links.next))
    for (QX_PANE *p = w->panes; p; p = next_pane(p))
      if (p == pane) return true;
  return false;
}

void QX_PANE_KILL(QX_PANE *pane) {
  if (!pane || !pane_alive(pane)) return;
  QX_WINDOW *w = pane->window;
  if (pane->host) {
    // The host gets its hook back first, so what happens to it during the teardown no longer
    // reaches this pane.
    pane->host->hook = pane->savedHook;
    pane->host->hookData = pane->savedHookData;
  }
  for (u16 i = 0; i < pane->pageCount; ++i) {
    // Pages are removed while the pane is still linked, so their closing hooks can still call
    // functions that look the pane up, such as _QX_PANE_PAGE_NUMBER.
    const bool wanted = (pane->flags & kQX_PANE_FLAG_KEEP_PAGES) || i == pane->selected;
    if (wanted && pane->pages[i].window) remove_page(pane, &pane->pages[i], true);
  }
  if (pane->tabBar && pane->host) QX_ELEMENT_UNUSE(pane->host);
  MEM_LLD_UNLINK(pane, &w->panes);
  // The window's own hook returns only with the last pane; until then the others need the
  // container hook.
  if (!w->panes && w->paneHookSlot) {
    w->hook = saved_window_hook(w);
    w->paneHookSlot = nullptr;
    if (w->view) w->view->hook = _QX_WIND_CLICKHOOK;
  }
  MEM_DISPOSE_PTR(&pane->pages);
  MEM_DISPOSE_PTR(&pane);
}

// Each round relies on QX_PANE_KILL unlinking the first pane, which it does only for a window in
// gWINDLIST. Call this before the container leaves that list, or the loop does not end.
void _QX_PANE_KILL_ALL(QX_WINDOW *container) {
  if (!container) return;
  while (container->panes) QX_PANE_KILL(container->panes);
}

// For a page window that is being closed by other means: the pane drops its pointer and selection
// but frees nothing.
void _QX_PANE_FORGET_PAGE(QX_WINDOW *page) {
  if (!page || !is_page(page) || !pane_exists(page->owningPane)) return;
  QX_PANE *pane = page->owningPane;
  if (QX_PANE_PAGE *p = page_of_window(pane, page)) {
    p->window = nullptr;
    if (pane->selected == p->position) pane->selected = kQX_PANE_NONE;
  }
}

u16 _QX_PANE_PAGE_NUMBER(QX_WINDOW *page) {
  if (!page || !is_page(page) || !pane_exists(page->owningPane)) return 0;
  QX_PANE_PAGE *p = page_of_window(page->owningPane, page);
  return p ? u16(p->position + 1) : 0;
}

u8 QX_PANE_SET_TAB_STATE(QX_PANE *pane, u32 key, u8 enabled) {
  if (!pane || !pane->tabBar) return 0;
  QX_PANE_PAGE *page = page_of_key(pane, key);
  if (!page) return 0;
  // Disabling the tab of the page on show also destroys the page and leaves nothing selected. A
  // pane that keeps its pages leaves it in place.
  if (!enabled && page->position == pane->selected && !(pane->flags & kQX_PANE_FLAG_KEEP_PAGES)) {
    remove_page(pane, page, true);
    pane->selected = kQX_PANE_NONE;
  }
  set_tab(pane, tab_of(*page), enabled ? kTabNormal : kTabDisabled);
  return 1;
}

// ---- geometry ------------------------------------------------------------------------------------

u8 QX_PANE_SET_POS(QX_PANE *pane, s16 left, s16 top, s16 width, s16 height) {
  // The value -1 keeps an edge or size, so it cannot be given as a coordinate.
  if (!pane) return 0;
  // The tab strip is widened when the pane outgrows it but never narrowed here.
  if (width != -1 && pane->tabBar && pane->host && width > pane->host->bounds.right - pane->host->bounds.left) {
    Rect b = pane->host->bounds;
    b.right = s16(b.left + width);
    QX_ELEMENT_SETPOS_EXTENDED(reinterpret_cast<QX_WINDOW *>(pane->host), 0, &b, 0);
  }
  if ((pane->flags & kQX_PANE_FLAG_TAB_STYLE) && !(pane->flags & kQX_PANE_FLAG_NO_FRAME) && pane->host)
    pane->host->maximum = u32(height < 0 ? 0 : height);
  Rect r = pane->rect;
  // Left and top are set first because the other edges are counted from them. An edge without a
  // new size stays put: moving left from 10 to 30 with right at 110 and width -1 shrinks the area
  // from 100 to 80.
  if (left != -1) r.left = left;
  if (top != -1) r.top = top;
  if (height != -1) r.bottom = s16(r.top + height);
  if (width != -1) r.right = s16(r.left + width);
  set_area(pane, &r);
  return 1;
}

void QX_PANE_SET_RECT(QX_PANE *pane, const Rect *r) {
  if (!pane || !r) return;
  QX_PANE_SET_POS(pane, r->left, r->top, s16(r->right - r->left), s16(r->bottom - r->top));
}

u8 QX_PANE_GET_POS(QX_PANE *pane, Rect *out) {
  if (!pane || !out) return 0;
  *out = pane->rect;
  return 1;
}

u32 QX_PANE_GET_SELECTED(QX_PANE *pane) {
  QX_PANE_PAGE *p = pane ? selected_page(pane) : nullptr;
  return p ? p->key : 0;
}

QX_WINDOW *QX_PANE_GET_SELECTED_WIND(QX_PANE *pane) {
  QX_PANE_PAGE *p = pane ? selected_page(pane) : nullptr;
  return p ? p->window : nullptr;
}

QX_PANE *QX_PANE_GET_PANE(QX_WINDOW *window) { return window && is_page(window) ? window->owningPane : nullptr; }

// Calls the window's saved hook directly, so the message is not routed to panes or pages. Without
// a saved hook the answer is 0.
s32 QX_PANE_SEND_CONTAINER_MSG(QX_PANE *pane, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr) {
  if (!pane || !pane->window) return 0;
  QX_WINDOW_HOOK own = saved_window_hook(pane->window);
  return own ? own(pane->window, message, p2, index, element, ptr, pane->window->hookData) : 0;
}

// From a page it gives the first page with focusable elements in the panes after its own, else the
// container. Any other window gives itself.
QX_WINDOW *QX_PANE_WALK_FWD(QX_WINDOW *window) {
  if (!window) return nullptr;
  if (is_page(window) && window->owningPane) {
    QX_PANE *own = window->owningPane;
    for (QX_PANE *p = next_pane(own); p; p = next_pane(p))
      for (u16 i = 0; i < p->pageCount; ++i)
        if (p->pages[i].window && p->pages[i].window->focusCount) return p->pages[i].window;
    return own->window;
  }
  if (window->panes) SYS_BEEP(1);
  return window;
}

// ---- routing ---------------------------------------------------------------------------------------

s32 _QX_PANE_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  auto *pane = static_cast<QX_PANE *>(hookData);
  if (!pane || !element) return 0;
  // Taken before the saved hook runs, since that hook may cut the element down to its tab strip.
  // If the bounds are 10 to 300 on entry and 10 to 34 afterwards, the pages get 34 to 300.
  const Rect before = element->bounds;
  const s32 answer = pane->savedHook ? pane->savedHook(element, message, value, ptr, pane->savedHookData) : 0;
  if (message == kQX_ELEM_MSG_RECT_CHANGED) {
    Rect r = before;
    if (!(pane->flags & kQX_PANE_FLAG_NO_TABS)) r.top = element->bounds.bottom;
    set_area(pane, &r);
  } else if (message == kQX_ELEM_MSG_GET_PROPERTY && value == kQX_ELEM_PROP_PREFERRED_RECT && ptr) {
    Rect r = pane->rect;
    // The preferred rectangle covers tabs and pages together, so it starts at the top of the
    // strip. It replaces whatever the saved hook answered.
    if (!(pane->flags & kQX_PANE_FLAG_NO_TABS)) r.top = element->bounds.top;
    *static_cast<Rect *>(ptr) = r;
    return 1;
  }
  return answer;
}

s32 _QX_PANE_WIND_CONTAINER_EVENTS(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                                   void *ptr, void *hookData) {
  if (!window || !window->panes) {
    QX_CORE_ERROR(QXP("Pane is nill"), -1, QXP("_QX_PANE_WIND_CONTAINER_EVENTS"));
    return 0;
  }
  if (window->panes->window != window) {
    QX_CORE_ERROR(QXP("Container hook received message for pane window"), -1, QXP("_QX_PANE_WIND_CONTAINER_EVENTS"));
    return 0;
  }
  QX_WINDOW_HOOK own = saved_window_hook(window);
  auto pass = [&] { return own ? own(window, message, p2, index, element, ptr, hookData) : 0; };
  switch (message) {
    case kQX_WIND_MSG_DRAW:
      // Frames are drawn before the window's own hook is called, so its drawing lies on top of
      // them.
      for (QX_PANE *p = window->panes; p; p = next_pane(p)) {
        constexpr u32 kNoFrame = kQX_PANE_FLAG_WHOLE_WINDOW | kQX_PANE_FLAG_NO_FRAME | kQX_PANE_FLAG_TAB_STYLE;
        if (!p->host || (p->flags & kNoFrame)) continue;
        QX_VIEW_SHADOWRECT(window->view, &p->host->bounds, 1, 1, 1);
        QX_VIEW_SHADOWRECT(window->view, &p->rect, 1, 0, 0);
      }
      return pass();
    case kQX_WIND_MSG_RESIZE:
      for (QX_PANE *p = window->panes; p; p = next_pane(p)) {
        constexpr u32 kFollow = kQX_PANE_FLAG_WHOLE_WINDOW | kQX_PANE_FLAG_FOLLOW_SIZE;
        if ((p->flags & kFollow) != kFollow || !ptr) continue;
        const s16 *size = static_cast<const s16 *>(ptr);  // height, width
        // Sizes are counted from the pane's corner: for a window 400 wide and 300 high and a pane
        // at left 10, top 40, this gives 390 by 260. Only the first following pane is resized, and
        // the window's own hook does not get the message.
        QX_PANE_SET_POS(p, -1, -1, s16(size[1] - p->rect.left), s16(size[0] - p->rect.top));
        return 0;
      }
      return pass();
    case kQX_WIND_MSG_ELEMENT_HIT:
      for (QX_PANE *p = window->panes; p; p = next_pane(p)) {
        if (!p->tabBar || !element || element != p->host) continue;
        const u16 tab = widgets().tabBarClick ? widgets().tabBarClick(p->tabBar) : 0;
        // Tab 0 means no tab was hit. The subtraction then wraps to 65535, and the test of tab
        // keeps that from being used as a page.
        if (QX_PANE_PAGE *page = page_at(p, u16(tab - 1)); tab && page && page->position != p->selected)
          QX_PANE_SELECT(p, page->key, 0);
        return 0;
      }
      return pass();
    default:
      return pass();
  }
}

// A view message for the selected pages of a window's panes, and for the pages of panes
// nested inside them (a nested page draws with its parent page).
static s32 pages_view_message(QX_WINDOW *w, s16 message, void *ptr) {
  s32 r = 0;
  for (QX_PANE *p = w->panes; p && !r && QX_WIND_EXISTS(w); p = next_pane(p))
    if (QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(p)) {
      // The page is asked before the pages nested in it, the reverse of click_pages. A nonzero
      // answer ends the search, and a page closed by its handler is not looked into.
      r = _QX_WIND_CLICKHOOK_WIND(page, message, ptr);
      if (!r && QX_WIND_EXISTS(page) && page->panes) r = pages_view_message(page, message, ptr);
    }
  return r;
}

s32 _QX_PANE_VIEW_EVENTS(QX_VIEW *view, s16 message, void *ptr, void *hookData) {
  auto *w = static_cast<QX_WINDOW *>(hookData);
  if (!w || !QX_WIND_EXISTS(w) || !w->panes) return _QX_WIND_CLICKHOOK(view, message, ptr, hookData);
  switch (message) {
    case kQX_VIEW_MSG_CONTENT_CLICK:
      // Clicks go to the innermost page first and to the container last. Messages about the window
      // frame below go to the container alone, and the rest to the container first.
      if (s32 r = click_pages(w, message, ptr)) return r;
      return _QX_WIND_CLICKHOOK_WIND(w, message, ptr);
    case kQX_VIEW_MSG_DRAG_CLICK:
    case kQX_VIEW_MSG_CLOSE_BOX:
    case kQX_VIEW_MSG_ZOOM_BOX:
    case kQX_VIEW_MSG_RESIZE:
      return _QX_WIND_CLICKHOOK_WIND(w, message, ptr);
    default: {
      const s32 r = _QX_WIND_CLICKHOOK_WIND(w, message, ptr);
      return r ? r : pages_view_message(w, message, ptr);
    }
  }
}

s32 _QX_PANE_WIND_CHILD_EVENTS(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                               void *) {
  return _QX_PANE_CALL_CHILD(window ? window->owningPane : nullptr, window, message, p2, index, element, ptr);
}

namespace {

// Messages that end at the page's own hook. The list governs only the forwarding after that hook;
// the clicks, wheel and closing handled before it are not affected.
bool stops_at_nested(s16 m) {
  switch (m) {
    case 1: case 12: case 14: case 19: case 20: case 23: case 26: case 28: case 34: case 37: case 46: case 48:
    case 62: case 63:
      return true;
    default:
      return false;
  }
}

// Visits only the panes directly on this page; deeper levels are left to what fn does. Pages
// without a window are skipped.
template <class F>
void each_nested_page(QX_WINDOW *page, bool selectedOnly, F fn) {
  for (QX_PANE *p = page->panes; p; p = next_pane(p))
    for (u16 i = 0; i < p->pageCount; ++i) {
      if (selectedOnly && i != p->selected) continue;
      if (QX_WINDOW *w = p->pages[i].window) fn(w);
    }
}

}  // namespace

s32 _QX_PANE_CALL_CHILD(QX_PANE *pane, QX_WINDOW *page, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                        void *ptr) {
  // The pane must list this window as a page, which also rejects a null pane and a window already
  // forgotten.
  QX_PANE_PAGE *own = page_of_window(pane, page);
  if (!own) return 0;
  if (page->panes) {
    const Point *at = static_cast<const Point *>(ptr);
    Point last{};
    switch (message) {
      case kQX_WIND_MSG_CLICK:
      case kQX_WIND_MSG_ELEMENT_HIT:
      case kQX_WIND_MSG_CURSOR:
        // Without a point in the message, the position of the last click decides which nested page
        // is meant.
        if (!at) {
          QX_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(page->view, &last);
          at = &last;
        }
        for (QX_PANE *p = page->panes; p; p = next_pane(p))
          if (QX_WINDOW *w = visible_selected(p, at))
            if (s32 r = _QX_WIND_CLICKHOOK_WIND(w, message == kQX_WIND_MSG_CURSOR ? kQX_VIEW_MSG_CURSOR
                                                                                 : kQX_VIEW_MSG_CONTENT_CLICK,
                                                 const_cast<Point *>(at)))
              return r;
        break;
      case kQX_WIND_MSG_WHEEL:
        for (QX_PANE *p = page->panes; p && at; p = next_pane(p))
          if (QX_WINDOW *w = visible_selected(p, at)) {
            // The element and index that came in belong to the outer page, so they are looked up
            // anew among the nested page's elements.
            QX_ELEMENT *e = QX_ELEMENT_FIND_BY_POINT(w->elements, *at);
            if (s32 r = send(w, message, p2, e ? s16(e->index) : 0, e, ptr)) return r;
          }
        break;
      case kQX_WIND_MSG_CLOSED:
      case kQX_WIND_MSG_CLOSING:
        // Nested pages hear of the closing before the page around them, including those not
        // selected.
        each_nested_page(page, false, [&](QX_WINDOW *w) { send(w, message, p2, index, element, ptr); });
        break;
      default:
        break;
    }
  }
  if (message == kQX_WIND_MSG_BEFORE_SHOW) {
    // A page inside a hidden page stays hidden when it is shown, so it takes no clicks until its
    // parent appears. The flags are set before the hook runs, so the hook sees the new state.
    const bool hidden = pane->window->flags & kQX_WIND_FLAG_PAGE_HIDDEN;
    page->flags = hidden ? (page->flags | kQX_WIND_FLAG_PAGE_HIDDEN) : (page->flags & ~kQX_WIND_FLAG_PAGE_HIDDEN);
  } else if (message == kQX_WIND_MSG_HIDE) {
    page->flags |= kQX_WIND_FLAG_PAGE_HIDDEN;
  }
  s32 answer = 0;
  const u32 once = message == kQX_WIND_MSG_CLOSING ? u32(kQX_WIND_FLAG_CLOSING_SENT)
                   : message == kQX_WIND_MSG_CLOSED ? u32(kQX_WIND_FLAG_CLOSED_SENT)
                                                     : 0u;
  if (!once || !(page->flags & once)) {
    // Marked before the call, so a hook that triggers closing again does not get the same message
    // twice. For other messages once is 0 and nothing changes.
    page->flags |= once;
    if (own->hook) answer = own->hook(page, message, p2, index, element, ptr, own->hookData);
  }
  if (!page->panes || !QX_WIND_EXISTS(page) || stops_at_nested(message)) return answer;
  switch (message) {
    case kQX_WIND_MSG_BEFORE_SHOW:
    case kQX_WIND_MSG_AFTER_SHOW:
    case kQX_WIND_MSG_DRAW:
      // Showing and drawing concern only the selected page of each nested pane.
      each_nested_page(page, true, [&](QX_WINDOW *w) { send(w, message, p2, index, element, ptr); });
      break;
    case kQX_WIND_MSG_TN_NAV_KEY:
    case kQX_WIND_MSG_DROP:
    case kQX_WIND_MSG_COMMAND_KEY:
      // Keys and drops go on to nested pages only when the page left them unanswered. What nested
      // pages answer here is not used: the caller gets the page's own answer.
      if (answer == 0) each_nested_page(page, false, [&](QX_WINDOW *w) { send(w, message, p2, index, element, ptr); });
      break;
    default:
      each_nested_page(page, false, [&](QX_WINDOW *w) { send(w, message, p2, index, element, ptr); });
      break;
  }
  return answer;
}
