// Toolbar: items drawn in list order, hover frames following the pointer, disposal.
#include "qx_ntlb.h"

#include "qx_core.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_gdi_pen.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// Answers null as soon as one link from toolbar to view is missing, so callers test a single
// pointer. The dispose message clears t->element, which makes the toolbar count as having no view
// from then on.
QX_VIEW *view_of(const N_TOOLBAR *t) {
  return t && t->element && t->element->window ? t->element->window->view : nullptr;
}
// The cast holds because links is the first member of N_TOOLBAR_ITEM, so a node and its item share
// one address.
N_TOOLBAR_ITEM *next_item(const N_TOOLBAR_ITEM *i) { return reinterpret_cast<N_TOOLBAR_ITEM *>(i->links.next); }

// Erases a button and draws it again without its frame.
void redraw_plain(N_TOOLBAR *t, N_TOOLBAR_ITEM *i) {
  // The caller must have entered the view's GDI and set the font, since _N_TLB_DRAW_ITEM does
  // neither.
  QX_VIEW *view = view_of(t);
  i->hover = 0;
  // The erase has to come first: drawing the item paints only icon and label and would leave the
  // old frame standing.
  QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &i->rect, &view->gdi);
  _N_TLB_DRAW_ITEM(&view->gdi, t, i);
}

}  // namespace

N_TOOLBAR *N_TLB_INIT(QX_WINDOW *window, s16 index, u16 iconSize, u16 iconOffset, u16 labelGap, u16 separatorWidth) {
  if (!window) return nullptr;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index));
  if (!e) return nullptr;
  auto *t = mem_new_cleared<N_TOOLBAR>();
  if (!t) return nullptr;
  t->element = e;
  t->index = index;
  t->iconSize = iconSize;
  t->iconOffset = iconOffset;
  t->labelGap = labelGap;
  t->separatorWidth = separatorWidth;
  // ownedWidget is the pointer the dispose branch compares and frees, while the hook casts its
  // hookData argument back to N_TOOLBAR.
  e->ownedWidget = e->widget = e->hookData = t;
  e->hook = _N_TLB_ELEMENT_HOOK;
  return t;
}

u8 N_TLB_ADD_ITEM(N_TOOLBAR *t, u16 kind, Rect rect, CIconHandle icon, ConstStringPtr label, u16 lightLabel) {
  if (!t) return 0;
  // The clear flag leaves hover at 0, so a new button starts unlit. Nothing is drawn here.
  auto *i = MEM_LLD_CREATE_END(&t->items, sizeof(N_TOOLBAR_ITEM), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!i) return 0;
  i->kind = kind;
  i->rect = rect;
  i->icon = icon;
  STR_COPY_MAX(i->label, label ? label : QXP("").b, 63);
  i->lightLabel = lightLabel;
  // Must rise with each append, because _N_TLB_DISPOSE_ITEMS uses it as its loop bound.
  ++t->count;
  return 1;
}

void _N_TLB_DRAW_ITEM(QX_GDI *g, N_TOOLBAR *t, N_TOOLBAR_ITEM *i) {
  const Rect &r = i->rect;
  if (i->kind == kN_TLB_ITEM_BUTTON) {
    // Centres the icon vertically. With top 10, bottom 40 and iconSize 16 this gives 10 + 15 - 8 =
    // 17, so the icon spans 17 to 33.
    const s16 top = s16(r.top + (r.bottom - r.top) / 2 - t->iconSize / 2), left = s16(r.left + t->iconOffset);
    const Rect icon{top, left, s16(top + t->iconSize), s16(left + t->iconSize)};
    if (i->icon) DRW_DRAW_CICON(g, icon, i->icon);
    // The label keeps its place even when the item has no icon, as the offset comes from the
    // icon's rectangle.
    DRW_MOVETO(g, s16(icon.right + t->labelGap), s16(r.bottom - 7));
    GDI_FORE_COLOR(g, i->lightLabel ? kQX_GDI_WHITE : kQX_GDI_BLACK);
    DRW_STRING(g, i->label);
  } else if (i->kind == kN_TLB_ITEM_SEPARATOR) {
    QX_VIEW *view = view_of(t);
    // Puts a two-pixel line in the middle of the separator: left 100 and width 8 give x = 103, so
    // the line covers 103 to 105.
    const s16 x = s16(r.left + t->separatorWidth / 2 - 1);
    const Rect line{r.top, x, r.bottom, s16(x + 2)};
    QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &line, 1, 1, 0, QX_VIEW_IS_COLOR(view), kQX_APPEAR_STATE_ENABLED, g);
    QX_PEN_ATTR a{};
    a.mask = kQX_PEN_ATTR_SIZE;
    a.size = 1;
    _QX_PEN_2_GDI(g, &a, kQX_PEN_ATTR_SIZE);
  }
}

void _N_TLB_DRAW(N_TOOLBAR *t) {
  QX_VIEW *view = view_of(t);
  if (!view || !QX_ELEMENT_GETVIS(t->element->window, t->index)) return;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  GDI_SET_TEXT_SPECS(&view->gdi, ap.fontNames[0], 0, ap.fontSizes[0]);
  for (N_TOOLBAR_ITEM *i = t->items; i; i = next_item(i)) _N_TLB_DRAW_ITEM(&view->gdi, t, i);
  GDI_LEAVE(&view->gdi, &save);
}

namespace {

// Lights the button under *p (none when p is null) and puts back any other that was lit.
void light_under(N_TOOLBAR *t, const Point *p) {
  QX_VIEW *view = view_of(t);
  if (!view) return;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  QX_PEN_SELECT(QX_PEN_GET_STD(0), &view->gdi);
  // Needed because redraw_plain draws the label again.
  GDI_SET_TEXT_SPECS(&view->gdi, ap.fontNames[0], 0, ap.fontSizes[0]);
  for (N_TOOLBAR_ITEM *i = t->items; i; i = next_item(i)) {
    if (i->kind != kN_TLB_ITEM_BUTTON) continue;
    // Drawing happens only when this differs from the hover flag, so a pointer resting on one
    // button causes no repainting.
    const bool under = p && DRW_PTINRECT(*p, &i->rect);
    if (under && !i->hover) {
      QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &i->rect, 1, 1, 0, QX_VIEW_IS_COLOR(view), kQX_APPEAR_STATE_ENABLED,
                                        &view->gdi);
      i->hover = 1;
    } else if (!under && i->hover) {
      redraw_plain(t, i);
    }
  }
  GDI_LEAVE(&view->gdi, &save);
}

}  // namespace

void _N_TLB_DRAW_ITEM_UP(N_TOOLBAR *t, Point p) { light_under(t, &p); }

void _N_TLB_UNDRAW_ITEM_UP(N_TOOLBAR *t) { light_under(t, nullptr); }

// Asking for the cursor also moves the hover frame, and a pointer outside eraseRect removes it and
// yields 0.
s16 _N_TLB_GETCURSOR(N_TOOLBAR *t) {
  QX_VIEW *view = view_of(t);
  if (!view) return 0;
  Point p{};
  QX_VIEW_GET_LOCAL_MOUSE(view, &p, nullptr);
  if (DRW_PTINRECT(p, &t->element->eraseRect)) {
    _N_TLB_DRAW_ITEM_UP(t, p);
    return kN_TLB_CURSOR;
  }
  _N_TLB_UNDRAW_ITEM_UP(t);
  return 0;
}

void _N_TLB_DISPOSE_ITEMS(N_TOOLBAR *t) {
  for (u16 k = 0; k < t->count && t->items; ++k) {
    // The icon goes first because its handle is read from the node deleted next. That deletion
    // gets the address of the head, so the loop can keep taking the first item.
    DISPOSECICON(t->items->icon);
    MEM_LLD_DELETE(t->items, &t->items);
  }
  MEM_LLD_DISPOSE(&t->items);
  t->count = 0;
}

s32 _N_TLB_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  auto *t = static_cast<N_TOOLBAR *>(hookData);
  if (!element || !t || t->element != element) return 0;
  switch (message) {
    case kQX_ELEM_MSG_DRAW:
      _N_TLB_DRAW(t);
      return 0;
    case kQX_ELEM_MSG_HIT_TEST:  // a hit test also lights the item under the mouse
      // The cursor result is dropped on purpose; the dummy hook supplies the answer to the hit
      // test.
      _N_TLB_GETCURSOR(t);
      return _QX_ELEMENT_DUMMY_HOOK(element, message, value, ptr, hookData);
    case kQX_ELEM_MSG_DISPOSE:
      t->element = nullptr;
      _N_TLB_DISPOSE_ITEMS(t);
      // The record is freed only while the element still owns it, after its items are gone and the
      // two borrowed pointers are cleared.
      if (element->ownedWidget == t) {
        element->widget = element->hookData = nullptr;
        MEM_DISPOSE_PTR(&element->ownedWidget);
      }
      return 0;
    case kQX_ELEM_MSG_CURSOR:
      return _N_TLB_GETCURSOR(t);
    default:
      return _QX_ELEMENT_DUMMY_HOOK(element, message, value, ptr, hookData);
  }
}
