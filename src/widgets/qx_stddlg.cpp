#include "qx_stddlg.h"

#include <algorithm>

#include "qx_core.h"
#include "qx_desktop.h"
#include "qx_dlg.h"
#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

constexpr u32 kListViewKind = kQX_VIEW_KIND_CLOSE | kQX_VIEW_KIND_DIALOG | kQX_VIEW_KIND_UTILITY_FRAME |
                              kQX_VIEW_KIND_NO_SAVED_POS;
constexpr u32 kListOptions = kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES;
constexpr s16 kListMinWidth = 150;
constexpr u32 kListMinRows = 3, kListMaxRows = 20;

bool has_heading(ConstStringPtr title) { return title && title[0] && title[title[0]] == ':'; }

// Room a window manager's title bar takes beside the title: its close, maximise and minimise
// buttons and the margins (openbox, xfwm and mutter all stay below this).
constexpr s16 kTitleBarButtons = 96;

// The width the list window needs for the window manager to show its title whole: a list of
// short names was 170 pixels wide and its title "VEXA Relayon" showed as "VEX… yon". The
// title bar's font is the window manager's; the system font in bold stands in for it.
s16 title_width(QX_WINDOW *window) {
  Str255 title{};
  QX_WIND_GET_PROPERTY(window, kQX_WIND_PROP_TITLE, title);
  if (!title[0]) STR_COPY(title, ap.programName);  // what the window manager is told then
  QX_GDI *gdi = QX_WIND_GET_GDI(window);
  if (!gdi || !title[0]) return 0;
  GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 1, ap.fontSizes[0]);
  const s16 width = GDI_GET_TEXT_WIDTH(gdi, title);
  GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, ap.fontSizes[0]);
  return s16(width + kTitleBarButtons);
}

// A row is taken only when one is selected; single selection always has one once the list
// has rows, so this guards a list the user emptied of its selection.
bool take_selection(QX_STDDLG_LIST *list) {
  u16 row = 0;
  if (!N_RV_GET_FIRST_SELECTED(&list->rv, &row)) return false;
  list->selected = row;
  return true;
}

// False when the list cannot be made (no item 1 in the dialog): the window is then refused.
bool set_up(QX_WINDOW *window, QX_STDDLG_LIST *list) {
  Rect box{};
  if (has_heading(list->title)) {
    QX_ELEMENT_GETPOS(window, 1, &box);
    const s16 down = s16(ap.fontSizes[0] + 6);
    box.top = s16(box.top + down);
    box.bottom = s16(box.bottom + down);
    QX_ELEMENT_SETPOS_EXTENDED(window, 1, &box, 0);
  } else if (list->title && list->title[0]) {
    QX_WIND_SET_PROPERTY(window, kQX_WIND_PROP_TITLE, 0, const_cast<u8 *>(list->title));
  }

  N_ROWVIEW *rv = &list->rv;
  rv->elementIndex = 1;
  rv->vBarIndex = 2;
  rv->columnCount = 1;
  rv->ownerData = list;
  window->flags |= kQX_WIND_FLAG_CLOSE_ON_OUTSIDE_CLICK;
  if (!N_RV_INIT_EXTENDED(rv, window, _QX_STDDLG_ASK_LIST_ITEM_RV, kListOptions)) return false;
  N_RV_SETMAX(rv, list->count);
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);

  QX_ELEMENT_GETPOS(window, 1, &box);
  const u32 rows = std::clamp<u32>(list->count, kListMinRows, kListMaxRows);
  // The window is the list and 20 pixels for its bar.
  const s16 wide = std::max<s16>(s16(rv->columns[0].width), std::max<s16>(kListMinWidth, s16(title_width(window) - 20)));
  box.right = s16(box.left + wide);
  box.bottom = s16(box.top + rv->rowHeight * rows);
  QX_ELEMENT_SETPOS_EXTENDED(window, 1, &box, 0);
  QX_VIEW *view = QX_WIND_GET_VIEW(window);
  const Rect &area = rv->elementRect;
  QX_VIEW_SET_SIZE(view, s16(area.right + 20), s16(area.bottom + 3), 0);

  QX_WIND_ADD_FOCUS(window, 1);
  N_RV_SELECT_ITEM_SPECIAL(rv, list->selected, 2);

  // Next to the mouse, kept whole on the main screen.
  Point mouse{};
  QX_VIEW_GET_GLOBAL_MOUSE(&mouse);
  s16 left = std::max<s16>(s16(mouse.h - 20), 20);
  s16 top = std::max<s16>(s16(mouse.v - 50), 50);
  Rect screen = ap.screenBounds;
  if (const QX_DESKTOP *d = QX_DESKTOP_GET())
    for (u16 i = 0; i < d->count; ++i)
      if (d->screens[i].main) screen = d->screens[i].bounds;
  const s16 width = s16(area.right + view->frameRight + 20);
  const s16 height = s16(area.bottom + view->frameBottom + 3);
  if (left + width > screen.right) left = s16(screen.right - width);
  if (top + height > screen.bottom) top = s16(screen.bottom - height);
  QX_VIEW_SET_POS_EXTENDED(view, left, top, 1);
  return true;
}

void draw_heading(QX_WINDOW *window, const QX_STDDLG_LIST *list) {
  QX_GDI *gdi = QX_WIND_GET_GDI(window);
  if (!gdi) return;
  const RGBColor &text = ap.colors[7];
  GDI_SET_FORE_RGB(gdi, text.red, text.green, text.blue);
  GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 1, ap.fontSizes[0]);
  DRW_MOVETO(gdi, 3, s16(ap.fontSizes[0] + 3));
  DRW_STRING(gdi, list->title);
  GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, ap.fontSizes[0]);
}

}  // namespace

u8 QX_STDDLG_ASK_LIST_ITEM(ConstStringPtr title, u16 *selected, u16 count, void *userData,
                           QX_STDDLG_LIST_DRAWPROC draw) {
  if (count == 0) return 0;
  QX_STDDLG_LIST list{};
  list.userData = userData;
  list.draw = draw;
  list.count = count;
  list.title = title;
  list.selected = (selected && *selected < count) ? *selected : 0;
  if (QX_DLG_DO(kQX_STDDLG_LIST_DIALOG, kListViewKind, _QX_STDDLG_ASK_LIST_ITEM_HOOK, &list) != 1) return 0;
  if (selected) *selected = list.selected;
  return 1;
}

s32 _QX_STDDLG_ASK_LIST_ITEM_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                                  void *ptr, void *hookData) {
  auto *list = static_cast<QX_STDDLG_LIST *>(hookData);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      return set_up(window, list) ? 0 : 1;
    case kQX_WIND_MSG_DRAW:
      if (has_heading(list->title)) draw_heading(window, list);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == 1) {
        if (N_RV_HANDLE_EXTENDED(&list->rv, nullptr, nullptr, nullptr) == kN_RV_CLICK_DOUBLE &&
            take_selection(list))
          QX_DLG_DONE(window, 1);
        return 0;
      }
      break;
    case kQX_WIND_MSG_KEY:
      if (p2 == 27) {
        QX_DLG_DONE(window, 0);
      } else if ((p2 == 3 || p2 == 13) && take_selection(list)) {
        QX_DLG_DONE(window, 1);
      }
      return 0;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

s32 _QX_STDDLG_ASK_LIST_ITEM_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16, Rect cell, u8) {
  auto *list = static_cast<QX_STDDLG_LIST *>(rv->ownerData);
  if (kind != kN_RV_DRAW_CELL || !list || !list->draw) return 0;
  return list->draw(N_RV_GET_GDI(rv), list->userData, row, cell, N_RV_GET_SELECTED(rv, row));
}
