// Popup button: layout beside or under its title, drawing, arrow keys and the list.
#include "qx_npopup.h"

#include <algorithm>

#include "qx_widget_hook.h"
#include "qx_core.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_gdi_pen.h"
#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "wm.h"

namespace {

// Runs a popup button whose record hangs on an element. N_PU_INIT ties record, menu and element
// together; from then on the element hook sends keys to key() and hands the other messages to the
// shared widget hook with the table of procedures below. The element's value is the chosen item,
// counted from 1. A click ends in N_PU_HANDLE, which asks the installed chooser or the standard
// one for an item, stores it and redraws. Changes by the user are dispatched with 1, changes
// through set_value with 0. New items in the menu affect the control's width only after
// N_PU_MENU_CHANGED.
N_PU_MENU_SOURCE gSource = nullptr;
N_PU_CHOOSER gChooser = nullptr;
bool gByKey = false;  // the list opens for Return or space, not for a press

QX_VIEW *view_of(const QX_ELEMENT *e) { return e && e->window ? e->window->view : nullptr; }
bool enabled(const QX_ELEMENT *e) { return e->flags & kQX_ELEM_FLAG_ENABLED; }
s16 font_height() { return ap.fontSizes[0]; }

// Item numbers count from 1 and the array from 0, so item 3 reads items[2]. Item 0, a number above
// the count and a null menu all give null.
const N_PU_ITEM *item_of(const N_PU_MENU *m, u32 item) {
  return m && item >= 1 && item <= m->count ? &m->items[item - 1] : nullptr;
}
bool item_enabled(const N_PU_MENU *m, u32 item) {
  const N_PU_ITEM *it = item_of(m, item);
  return it && it->enabled;
}

s16 text_width(QX_VIEW *view, ConstStringPtr s, ConstStringPtr font, s16 face, s16 size) {
  // With no view there is no context to measure in, so 6 pixels a character are assumed: a title
  // of 5 characters counts as 30.
  if (!view) return s16(s[0] * 6);
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  GDI_SET_TEXT_SPECS(&view->gdi, font, face, size);
  const s16 w = GDI_GET_TEXT_WIDTH(&view->gdi, s);
  GDI_LEAVE(&view->gdi, &save);
  return w;
}

// Takes top, left and right of the bounds as given and derives the rest. The title text and
// titleAbove must be set before, since the title's place depends on both.
void layout(N_POPUP *p) {
  QX_ELEMENT *e = p->element;
  Rect &b = e->bounds;
  b.bottom = s16(b.top + font_height() + 4);
  Rect t = b;
  if (!p->titleAbove) {
    const s16 w = text_width(view_of(e), e->title, ap.fontNames[0], 0, ap.fontSizes[0]);
    // A title 40 pixels wide beside a control at 100 gets the span 54 to 98. Drawing starts 3
    // pixels in, so the text runs from 57 to 97.
    t.left = s16(b.left - w - 6);
    t.right = s16(b.left - 2);
    t.top = s16(b.top + 1);
  } else {
    t.top = s16(b.top - 13);
    t.bottom = s16(b.top - 1);
    // Drawing starts the title 3 pixels inside its rectangle; moving the rectangle left by 3 lines
    // the text up with the control's edge.
    t.left = s16(b.left - 3);
  }
  p->titleRect = t;
  // The erase area joins control and title, with 2 pixels around them, so that undrawing the
  // element removes both.
  Rect u{std::min(b.top, t.top), std::min(b.left, t.left), std::max(b.bottom, t.bottom), std::max(b.right, t.right)};
  e->eraseRect = Rect{s16(u.top - 2), s16(u.left - 2), s16(u.bottom + 2), s16(u.right + 2)};
  e->focusRect = Rect{s16(b.top - 2), s16(b.left - 2), s16(b.bottom + 2), s16(b.right + 2)};
}

// Right edge from the menu's width; a control of 9 pixels or less gets 20 more.
void size_to_menu(N_POPUP *p) {
  Rect &b = p->element->bounds;
  // An empty menu has width 0: the control is 1 pixel wide here and 21 after the next line.
  b.right = s16(b.left + N_PU_MENU_WIDTH(p->menu, p->element->window) + 1);
  if (b.right - b.left <= 9) b.right = s16(b.right + 20);
}

void take_menu_title(N_POPUP *p) {
  STR_COPY(p->element->title, p->menu ? p->menu->title : QXP("").b);
  // Only a provisional rectangle; both callers run layout afterwards, which puts the title in its
  // real place.
  p->titleRect = p->element->bounds;
}

// Carries the popup through the untyped data pointer of the multi-monitor call. It lives on the
// stack of draw, so it must not be kept after that call.
struct Job {
  N_POPUP *p;
};

void draw_on_screen(QX_VIEW *view, u8 colour, s16, void *data) {
  N_POPUP *p = static_cast<Job *>(data)->p;
  QX_ELEMENT *e = p->element;
  QX_GDI *g = &view->gdi;
  const Rect b = e->bounds;
  const s16 state = enabled(e) ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_DISABLED;
  QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &b, g);
  GDI_SET_TEXT_SPECS(g, ap.fontNames[0], 0, ap.fontSizes[0]);
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_TEXT2, colour, state, g);
  DRW_MOVETO(g, s16(p->titleRect.left + 3), s16(p->titleRect.bottom - 3));
  DRW_STRING(g, e->title);
  // Without items only the title shows: no frame, no arrow, and the value stays as it is.
  if (!p->menu || p->menu->count == 0) return;
  QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &b, 1, 1, 1, colour, state, g);
  // A value of 0 settles on the first item while drawing, and no change is dispatched for it.
  if (e->value == 0) e->value = 1;
  const N_PU_ITEM *it = item_of(p->menu, e->value);
  if (it) {
    // A disabled item is dimmed even in an enabled control, while the frame and arrow follow the
    // control alone.
    const bool on = enabled(e) && it->enabled;
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_FRAME, colour,
                                   on ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_DISABLED, g);
    GDI_SET_TEXT_SPECS(g, ap.fontNames[0], s16(it->style), ap.fontSizes[0]);
    DRW_MOVETO(g, s16(b.left + 12), s16(b.bottom - 3));
    DRW_STRING(g, it->text);
    if (it->mark) {
      // A string here starts with its length byte, so the single mark becomes a string of length
      // 1.
      const u8 mark[2] = {1, it->mark};
      GDI_SET_TEXT_SPECS(g, QX_CORE_FONT_NAME(1), 0, 9);
      DRW_MOVETO(g, s16(b.left + 2), s16(b.bottom - 3));
      DRW_STRING(g, mark);
    }
  }
  Rect arrow{s16(b.top + 2), s16(b.right - 12), s16(b.top + 7), s16(b.right - 2)};
  if (enabled(e)) {
    // The shadow lies one pixel down and right and is drawn first, so that the light arrow covers
    // all but its edge.
    Rect shadow{s16(arrow.top + 1), s16(arrow.left + 1), s16(arrow.bottom + 1), s16(arrow.right + 1)};
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_TEXT, colour, state, g);
    DRW_DRAWARROW(g, shadow, 0);
  }
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_LIGHT, colour, state, g);
  DRW_DRAWARROW(g, arrow, 0);
}

void draw(N_POPUP *p) {
  QX_ELEMENT *e = p->element;
  QX_VIEW *view = view_of(e);
  if (!view || !(e->flags & kQX_ELEM_FLAG_VISIBLE)) return;
  if ((e->window->flags & kQX_WIND_FLAG_PAGE_HIDDEN) && !GDI_IS_OVERIDE()) return;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  Job j{p};
  QX_VIEW_MULTI_MONITOR_DRAW(view, e->eraseRect, draw_on_screen, &j);
  GDI_LEAVE(&view->gdi, &save);
}

void user_change(N_POPUP *p, u16 item) {
  // The value is stored before drawing and dispatching, so both already see the new item.
  p->element->value = item;
  draw(p);
  QX_ELEMENT_DISPATCH_VALCHANGED(p->element, 1);
}

// The arrows move to the nearest enabled item in their direction and stop at the ends without
// wrapping. From item 2, with 3 disabled and 4 enabled, down chooses 4. If no enabled item is left
// that way, nothing changes.
s32 key(N_POPUP *p, u16 k) {
  QX_ELEMENT *e = p->element;
  const u32 v = e->value;
  if (k == kQX_KEY_RETURN || k == kQX_KEY_SPACE) {
    // The flag holds just for the length of this call. standard_chooser reads it to pass no press
    // point, as a key has none.
    gByKey = true;
    QX_WIND_HIT_ELEMENT(e->window, s16(e->index));
    gByKey = false;
  } else if (k == kQX_KEY_LEFT || k == kQX_KEY_UP) {
    // The value is unsigned: with 0, v - 1 would wrap to 4294967295 and the loop would start
    // there.
    if (v <= 1) return 0;
    for (u32 i = v - 1; i >= 1; --i)
      if (item_enabled(p->menu, i)) {
        user_change(p, u16(i));
        break;
      }
  } else if (k == kQX_KEY_RIGHT || k == kQX_KEY_DOWN) {
    const u32 n = p->menu ? p->menu->count : 0;
    for (u32 i = v + 1; i <= n; ++i)
      if (item_enabled(p->menu, i)) {
        user_change(p, u16(i));
        break;
      }
  }
  return 0;
}

// Answers 1 in every case, also for a null pointer or a type it does not take. An unchanged value
// returns early, so setting the same item again neither redraws nor dispatches.
s32 set_value(N_POPUP *p, u16 type, const void *ptr) {
  if (!ptr) return 1;
  u32 want;
  if (type == kQX_VALTYPE_S16 || type == kQX_VALTYPE_U16)
    want = *static_cast<const u16 *>(ptr);
  else if (type == kQX_VALTYPE_S32 || type == kQX_VALTYPE_U32)
    want = *static_cast<const u32 *>(ptr);
  else
    return 1;
  if (want == p->element->value) return 1;
  p->element->value = want;
  draw(p);
  QX_ELEMENT_DISPATCH_VALCHANGED(p->element, 0);
  return 1;
}

void get_value(const N_POPUP *p, u16 type, void *ptr) {
  if (!ptr) return;
  // The 16-bit types receive the low half of the value: 70000 would read as 4464.
  if (type == kQX_VALTYPE_S16 || type == kQX_VALTYPE_U16)
    *static_cast<u16 *>(ptr) = u16(p->element->value);
  else if (type == kQX_VALTYPE_S32 || type == kQX_VALTYPE_U32)
    *static_cast<u32 *>(ptr) = p->element->value;
}

// The popup owns its menu, also one that came from the menu source. The element's menu pointer
// names the same block and is cleared with it, and the null element marks the record as disposed
// before it is given up.
void dispose(N_POPUP *p, QX_ELEMENT *e) {
  N_PU_MENU_KILL(p->menu);
  p->menu = nullptr;
  e->menu = nullptr;
  p->element = nullptr;
  free_owned_widget(e, p);
}

// ---- the standard chooser: the list as a menu of the menu layer, in a window of its own
// above the control's window, its left edge on the control's and the current item over it

QX_MENU *menu_for_list(const N_PU_MENU *m) {
  // Items are appended in their own order, so a number chosen in the list is the item's number in
  // the record. The caller must kill the list.
  QX_MENU *list = QX_MENU_NEW(m->id, m->title);
  for (u16 k = 1; k <= m->count; ++k) {
    const N_PU_ITEM &it = m->items[k - 1];
    QX_MENU_APPEND_ITEM(list, it.text, 0, 0);
    QX_MENU_SET_ITEM_ENABLE(list, s16(k), it.enabled);
    QX_MENU_SET_ITEM_STYLE(list, s16(k), it.style);
    if (it.mark) QX_MENU_SET_ITEM_CHECK(list, s16(k), 1);
  }
  return list;
}

u16 standard_chooser(N_POPUP *p, N_PU_MENU *m, Point where, u16 current) {
  QX_VIEW *view = view_of(p->element);
  if (!view || !m || !m->count) return 0;
  const Rect &b = p->element->bounds;
  // The list is placed by the control's vertical middle: a control 16 high with its top at 200
  // gives 208.
  const Point row{s16(where.v + (b.bottom - b.top) / 2), where.h};
  Point press{}, local{};
  QX_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(view, &local);
  QX_VIEW_LOCAL_TO_GLOBAL_POINT(view, &local, &press);
  QX_MENU *list = menu_for_list(m);
  const s16 chosen = QX_MENU_POPUP(list, row, current, nullptr, gByKey ? nullptr : &press);
  QX_MENU_KILL(list);
  // A disabled item or a number outside the menu becomes 0, the same answer as a dismissed list.
  return chosen > 0 && chosen <= m->count && m->items[chosen - 1].enabled ? u16(chosen) : 0;
}

}  // namespace

N_PU_MENU *N_PU_MENU_NEW(s16 id, ConstStringPtr title) {
  auto *m = mem_new_cleared<N_PU_MENU>();
  if (!m) return nullptr;
  m->id = id;
  STR_COPY(m->title, title ? title : QXP("").b);
  return m;
}

u8 N_PU_MENU_APPEND(N_PU_MENU *menu, ConstStringPtr text, u8 on) {
  // The array grows before the count does, so a failed call leaves the menu as it was. The array
  // may move, so pointers to items must not be kept across an append.
  if (!menu || !MEM_DB_ADD_AT_END(&menu->items, sizeof(N_PU_ITEM), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return 0;
  N_PU_ITEM &it = menu->items[menu->count++];
  STR_COPY(it.text, text ? text : QXP("").b);
  it.enabled = on;
  return 1;
}

void N_PU_MENU_KILL(N_PU_MENU *menu) {
  if (!menu) return;
  MEM_DISPOSE_PTR(&menu->items);
  // This takes the address of the local parameter; the caller's own pointer must be cleared by the
  // caller, as dispose does.
  MEM_DISPOSE_PTR(&menu);
}

s16 N_PU_MENU_WIDTH(N_PU_MENU *menu, QX_WINDOW *window) {
  if (!menu) return 0;
  QX_VIEW *view = window ? window->view : nullptr;
  s16 widest = 0;
  for (u16 i = 0; i < menu->count; ++i)
    widest = std::max(widest, text_width(view, menu->items[i].text, ap.fontNames[0], 0, ap.fontSizes[0]));
  // The 12 pixels are the text's inset, where the mark is drawn, and 16 leave room for the arrow:
  // a widest text of 80 gives 108.
  return menu->count ? s16(widest + 12 + 16) : 0;
}

void N_PU_SET_MENU_SOURCE(N_PU_MENU_SOURCE source) { gSource = source; }
void N_PU_SET_CHOOSER(N_PU_CHOOSER chooser) { gChooser = chooser; }

N_POPUP *N_PU_INIT(N_POPUP *rec, s16 menuId, QX_WINDOW *window, s16 index, u8 titleAbove) {
  if (!window) return nullptr;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index));
  if (!e) return nullptr;
  rec = own_widget_block(e, rec);
  if (!rec) return nullptr;
  rec->spare = 1;
  // A nonzero id asks the source and falls back to an empty menu with that id. Id 0 keeps a menu
  // already in the record.
  if (menuId) {
    N_PU_MENU *m = gSource ? gSource(menuId) : nullptr;
    rec->menu = m ? m : N_PU_MENU_NEW(menuId, nullptr);
  } else if (!rec->menu) {
    rec->menu = N_PU_MENU_NEW(0, nullptr);
  }
  if (!rec->menu) {
    // Only a block owned by the element is freed; a record supplied by the caller stays the
    // caller's.
    if (e->ownedWidget == rec) MEM_DISPOSE_PTR(&e->ownedWidget);
    return nullptr;
  }
  rec->menuId = u16(rec->menu->id);
  e->hook = _N_PU_ELEMENT_HOOK;
  e->kind = kQX_ELEM_KIND_POPUP;
  e->widget = e->hookData = rec;
  rec->element = e;
  e->bounds.bottom = s16(e->bounds.top + font_height() + 4);
  // The order matters: the width needs element and menu, and layout needs the width, the title and
  // titleAbove.
  size_to_menu(rec);
  take_menu_title(rec);
  rec->titleAbove = titleAbove;
  e->value = 1;
  e->menu = rec->menu;
  layout(rec);
  return rec;
}

u16 N_PU_GETVAL(N_POPUP *popup) { return popup && popup->element ? u16(popup->element->value) : 1; }

void N_PU_SETVAL(N_POPUP *popup, u16 item) {
  if (!popup || !popup->element) return;
  QX_ELEMENT_SETVAL(popup->element->window, s16(popup->element->index), item);
}

void N_PU_MENU_CHANGED(N_POPUP *popup, u8 redraw) {
  if (!popup || !popup->element) return;
  QX_ELEMENT *e = popup->element;
  // Undrawing comes first, while the erase area still covers the old width and title.
  if (redraw) QX_ELEMENT_UNDRAW(e);
  e->menu = popup->menu;
  size_to_menu(popup);
  take_menu_title(popup);
  // A value beyond the new menu falls back to item 1 without a dispatch.
  if (!popup->menu || e->value > popup->menu->count) e->value = 1;
  layout(popup);
  if (redraw) QX_ELEMENT_DRAW(e);
}

// Answers what the chooser gave, 0 for a dismissal; a disabled control answers its present value
// without opening the list.
u16 N_PU_HANDLE(N_POPUP *popup) {
  if (!popup || !popup->element) return 0;
  QX_ELEMENT *e = popup->element;
  if (!enabled(e)) return u16(e->value);
  QX_VIEW *view = view_of(e);
  // Only a title beside the control is inverted while the list is open, and a title of one space
  // counts as empty.
  const bool invert = !popup->titleAbove && e->title[0] && !(e->title[0] == 1 && e->title[1] == ' ');
  if (view && invert) {
    QX_GDI_SAVE save;
    GDI_ENTER(&view->gdi, &save);
    QX_PEN_SELECT(QX_PEN_GET_STD(0), &view->gdi);
    DRW_PAINT_RECT(&view->gdi, &popup->titleRect);
    QX_PEN_SELECT(QX_PEN_GET_STD(1), &view->gdi);
    GDI_SET_TEXT_SPECS(&view->gdi, ap.fontNames[0], 0, ap.fontSizes[0]);
    DRW_MOVETO(&view->gdi, s16(popup->titleRect.left + 3), s16(popup->titleRect.bottom - 3));
    DRW_STRING(&view->gdi, e->title);
    GDI_LEAVE(&view->gdi, &save);
  }
  Point local{e->bounds.top, e->bounds.left}, where = local;
  if (view) QX_VIEW_LOCAL_TO_GLOBAL_POINT(view, &local, &where);
  const u16 before = u16(e->value);
  const u16 chosen = (gChooser ? gChooser : standard_chooser)(popup, popup->menu, where, before);
  if (!popup->element) return 0;  // the list's run let the element go
  const u16 count = popup->menu ? popup->menu->count : 0;
  // Choosing the current item again is returned to the caller but is no change, so nothing is
  // dispatched below.
  if (chosen >= 1 && chosen <= count && chosen != before) e->value = chosen;
  if (view && invert) {
    QX_GDI_SAVE save;
    GDI_ENTER(&view->gdi, &save);
    // draw erases just the control's bounds, so the inverted title must be erased here before draw
    // writes it normally.
    QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &popup->titleRect, &view->gdi);
    GDI_LEAVE(&view->gdi, &save);
  }
  draw(popup);
  if (e->value != before) QX_ELEMENT_DISPATCH_VALCHANGED(e, 1);
  return chosen;
}

namespace {

constexpr WidgetHooks<N_POPUP> kPopupHooks{
    .draw = draw,
    .dispose = dispose,
    .set_value = set_value,
    .get_value = get_value,
    .layout = layout,
};

}  // namespace

s32 _N_PU_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  N_POPUP *p = bound_widget<N_POPUP>(element, hookData);
  if (!p) return 0;
  // Keys are taken here because the table of hooks has no entry for them.
  if (message == kQX_ELEM_MSG_KEY) return key(p, value);
  return widget_hook(kPopupHooks, p, element, message, value, ptr, hookData);
}

void N_PU_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs) {
  if (!procs) return;
  // The answer can be dropped: N_PU_HANDLE has already stored and dispatched the choice.
  procs->popupClick = [](void *popup) { N_PU_HANDLE(static_cast<N_POPUP *>(popup)); };
}
