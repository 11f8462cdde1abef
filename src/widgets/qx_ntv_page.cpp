// The tree view's page: window messages become owner callbacks and tree operations; the row
// view's draw proc draws the open/close buttons, icons and texts; the context menu and the
// built-in drag that reorders items.
#include <cstring>

#include "mac_main.h"
#include "qx_core.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi_pen.h"
#include "qx_ntv.h"
#include "qx_pane.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "qx_wind_layout.h"

namespace {

// Passed to the drag proc as a payload of three bytes. The swap message takes its rows from
// QX_DRAG_SWAP, so the move itself does not depend on these bytes.
constexpr u8 kDragData[3] = {'H', 'o', 'i'};

// Standard entries in the order of their label and menu slot.
enum : u16 { kSlotButton4, kSlotButton7, kSlotButton6, kSlotCut, kSlotCopy, kSlotPaste, kSlotDelete, kSlotOpen };

// Relies on open_page having stored the tree view in ownerData. The draw hook and the drag proc
// both give up when this answers null.
N_TREEVIEW *of(N_ROWVIEW *rv) { return rv ? static_cast<N_TREEVIEW *>(rv->ownerData) : nullptr; }

// Preset to 0, so a getter that writes nothing counts as not focused.
bool list_focused(N_TREEVIEW *tv) {
  u8 f = 0;
  N_TV_GET_PROPERTY(tv, kN_TV_PROP_FOCUSED, &f);
  return f != 0;
}

void kill_element(QX_WINDOW *w, s16 index) {
  if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index))) QX_ELEMENT_KILL(w, e);
}

// Binds the tree view to its new page. The row view is reset first, then gets its element indices
// and sizes, and only then is initialised, because the options passed to the init call are
// collected along the way. Column widths are written after that call.
void open_page(N_TREEVIEW *tv, QX_WINDOW *w) {
  tv->window = w;
  const N_TV_PROCS &procs = _N_TV_PROCS();
  if (procs.contextRegister) procs.contextRegister(w, kN_TV_CONTEXT_MENU);
  const Rect area = tv->pane->rect;
  N_ROWVIEW *rv = &tv->rv;
  *rv = N_ROWVIEW{};
  rv->elementIndex = kN_TV_LIST;
  rv->vBarIndex = kN_TV_VBAR;
  rv->columnCount = 1;
  rv->headerHeight = u16(ap.fontSizes[0] + 4);
  rv->rowHeight = tv->rowHeight;
  rv->ownerData = tv;
  const u32 f = tv->flags;
  u32 options = kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES;
  // One row ties a tree view flag to the page element it keeps, the row view field that receives
  // the element's index and the init option that goes with it.
  struct Kept {
    u32 flag;
    s16 index;
    s16 *slot;
    u32 option;
  };
  const Kept kept[] = {
      {kN_TV_FLAG_HSCROLL, kN_TV_HBAR, &rv->hBarIndex, kN_RV_INIT_HSCROLL},
      {kN_TV_FLAG_BUTTON4, kN_TV_BUTTON4, &rv->buttonA, kN_RV_INIT_BUTTON_A},
      {kN_TV_FLAG_DELETE, kN_TV_BUTTON5, &rv->buttonB, kN_RV_INIT_BUTTON_B},
      {kN_TV_FLAG_BUTTON6, kN_TV_BUTTON6, &rv->buttonC, kN_RV_INIT_BUTTON_C},
      {kN_TV_FLAG_BUTTON7, kN_TV_BUTTON7, &rv->buttonD, kN_RV_INIT_BUTTON_D},
  };
  // An element whose flag is not set is removed from the page and its row view field keeps the
  // reset value. _N_TV_HANDLE_CLICK later reads a zero hBarIndex as no horizontal scrolling.
  for (const Kept &k : kept) {
    if (f & k.flag) {
      *k.slot = k.index;
      options |= k.option;
    } else {
      kill_element(w, k.index);
    }
  }
  if (f & kN_TV_FLAG_COLUMN_LINES) options |= kN_RV_INIT_COLUMN_LINES;
  if (f & kN_TV_FLAG_OFFSCREEN) options |= kN_RV_INIT_OFFSCREEN;
  // Leaves 20 pixels free at the right and, with horizontal scrolling, 20 at the bottom. An area
  // of top 0, left 0, bottom 200, right 300 gives a list of 3, 4, 200, 280, or bottom 180 with the
  // horizontal bar.
  Rect list{s16(area.top + 3), s16(area.left + 4), area.bottom, s16(area.right - 20)};
  if (f & kN_TV_FLAG_HSCROLL) list.bottom = s16(list.bottom - 20);
  QX_ELEMENT_SETPOS_EXTENDED(w, kN_TV_LIST, &list, 0);
  // the row view keeps the columns the tree view was given before the page opened
  const u16 extra = u16(tv->columnCount - 1);
  N_RV_INIT_EXTENDED(rv, w, _N_TV_RV_HOOK, options);
  // Column 0 takes the area's width less 25, so 300 gives 275, and never goes below zero. Further
  // columns start at 80. columnCount includes column 0 and must therefore be at least 1 here.
  rv->columns[0].width = u16(std::max(0, (area.right - area.left) - 25));
  for (u16 c = 1; c <= extra && c < kN_RV_MAX_COLUMNS; ++c) rv->columns[c].width = 80;
  rv->columnCount = u16(1 + extra);
  rv->currentRow = kN_RV_NO_ROW;
  _N_RV_CALC_RECTS(rv);
  N_RV_SETMAX_NO_DRAW(rv, 0);
  QX_WIND_ADD_FOCUS(w, kN_TV_LIST);
  if (!(f & kN_TV_FLAG_NO_DRAG) && procs.dropTarget) procs.dropTarget(w, kN_TV_LIST, kN_TV_SWAP_FLAVOR);
  // Sent last, so the owner gets this message with the row view, its columns and the focus entry
  // already in place.
  _N_TV_SEND(tv, kN_TV_MSG_INIT, nullptr, nullptr, nullptr, nullptr);
}

// The owner hears of the end first, while the page and the items still exist. _N_TV_FREE comes
// last, and nothing may touch tv after it, which is why the window hook returns at once.
void close_page(N_TREEVIEW *tv) {
  _N_TV_SEND(tv, kN_TV_MSG_DISPOSE, nullptr, nullptr, nullptr, nullptr);
  const N_TV_PROCS &procs = _N_TV_PROCS();
  if (procs.contextUnregister && tv->window) procs.contextUnregister(tv->window);
  tv->rv.owner = nullptr;  // the page's elements are going
  _N_TV_FREE(tv);
}

// Serves both the delete button and the menu entry. The owner's reply decides: the leaf reply
// deletes only an item without children and leaves a parent alone, the tree reply takes the
// children along, and any other reply keeps the item.
void delete_request(N_TREEVIEW *tv) {
  N_TV_ITEM *item = N_TV_GET_SELECTED(tv);
  if (!item) return;
  const s32 reply = _N_TV_SEND(tv, kN_TV_MSG_DELETE_REQUEST, item, nullptr, nullptr, nullptr);
  if (reply == kN_TV_REPLY_DELETE_LEAF && !item->children) N_TV_DELETE_ITEM(tv, item, 0, 1);
  else if (reply == kN_TV_REPLY_DELETE_TREE) N_TV_DELETE_ITEM(tv, item, 1, 1);
}

// The owner may get a null item here when nothing is selected. A reply of 1 asks for alert 10.
void open_selected(N_TREEVIEW *tv) {
  if (_N_TV_SEND(tv, kN_TV_MSG_OPEN, N_TV_GET_SELECTED(tv), nullptr, nullptr, nullptr) == 1) _N_TV_ALERT(10);
}

void button(N_TREEVIEW *tv, s16 index) {
  switch (index) {
    case kN_TV_BUTTON4: _N_TV_SEND(tv, kN_TV_MSG_BUTTON4, N_TV_GET_SELECTED(tv), nullptr, nullptr, nullptr); break;
    case kN_TV_BUTTON5: delete_request(tv); break;
    case kN_TV_BUTTON6: _N_TV_SEND(tv, kN_TV_MSG_BUTTON6, N_TV_GET_SELECTED(tv), nullptr, nullptr, nullptr); break;
    case kN_TV_BUTTON7: _N_TV_SEND(tv, kN_TV_MSG_BUTTON7, N_TV_GET_SELECTED(tv), nullptr, nullptr, nullptr); break;
    default: break;
  }
}

// Answers 1 when the list has the focus and the command was passed on, 0 otherwise. The owner's
// own reply is not used. Any message other than cut, copy or paste is sent as clear, so callers
// must pass only these four.
s32 edit_command(N_TREEVIEW *tv, s16 message) {
  if (!list_focused(tv)) return 0;
  const s32 msg = message == kQX_WIND_MSG_CUT    ? kN_TV_MSG_CUT
                  : message == kQX_WIND_MSG_COPY ? kN_TV_MSG_COPY
                  : message == kQX_WIND_MSG_PASTE ? kN_TV_MSG_PASTE
                                                  : kN_TV_MSG_CLEAR;
  _N_TV_SEND(tv, msg, N_TV_GET_SELECTED(tv), nullptr, nullptr, nullptr);
  return 1;
}

void list_click(N_TREEVIEW *tv, QX_WINDOW *w) {
  const Point local = w->view ? w->view->lastClick : Point{-32768, -32768};
  const u16 mods = QX_CORE_GUI_PROCS() && QX_CORE_GUI_PROCS()->modifierKeys ? QX_CORE_GUI_PROCS()->modifierKeys() : 0;
  if (_N_TV_HANDLE_CLICK(tv, local, (mods & kQX_MOD_OPTION) != 0)) return;
  const s16 result = N_RV_HANDLE_EXTENDED(&tv->rv, nullptr, _N_TV_PANE_DRAG_PROC, nullptr);
  if (result != kN_RV_CLICK_DOUBLE) return;
  N_TV_ITEM *item = N_TV_GET_SELECTED(tv);
  if (item && _N_TV_SEND(tv, kN_TV_MSG_DOUBLE_CLICK, item, nullptr, nullptr, nullptr) == 1) open_selected(tv);
}

// Key 29 opens the selected item and key 28 closes it; with Option the recursive property is used
// instead. An item already in the wanted state is left as it is, with or without Option.
void key(N_TREEVIEW *tv, s16 k) {
  if (!list_focused(tv) || (k != 28 && k != 29)) return;
  N_TV_ITEM *item = N_TV_GET_SELECTED(tv);
  if (!item) return;
  const u16 mods = QX_CORE_GUI_PROCS() && QX_CORE_GUI_PROCS()->modifierKeys ? QX_CORE_GUI_PROCS()->modifierKeys() : 0;
  const u16 prop = (mods & kQX_MOD_OPTION) ? kN_TV_ITEM_OPENED_RECURSIVE : kN_TV_ITEM_OPENED;
  u8 want = k == 29 ? 1 : 0;
  if (item->opened == want) return;
  N_TV_SET_ITEM_PROPERTY(tv, item, prop, &want, 1);
}

// Handles the drop of one visible row on another. Both rows are checked against the visible list
// before use, and they no longer hold after a move or insert, since those rebuild the list.
void swap(N_TREEVIEW *tv, u32 from, u32 to) {
  if (from == to || (tv->flags & kN_TV_FLAG_NO_DRAG)) return;
  if (from >= tv->visible.size() || to >= tv->visible.size()) return;
  N_TV_ITEM *dragged = tv->visible[from].item;
  N_TV_ITEM *target = tv->visible[to].item;
  bool own = dragged == target;
  // Climbs from the target to the root looking for the dragged item. If C lies in B and B in A,
  // dropping A on C passes B and then finds A. Linking A below its own descendant would cut the
  // branch off in a loop, so the move is refused.
  for (N_TV_ITEM *p = target->parent; p && !own; p = p->parent) own = p == dragged;
  if (own) {
    if (_N_TV_SEND(tv, kN_TV_MSG_ILLEGAL_MOVE, nullptr, nullptr, nullptr, nullptr) == 1) _N_TV_ALERT(9);
    return;
  }
  switch (_N_TV_SEND(tv, kN_TV_MSG_ITEM_DROPPED, dragged, nullptr, nullptr, target)) {
    case kN_TV_REPLY_MOVE_INTO: N_TV_MOVE_ITEM(tv, dragged, target); break;
    // The tree stays unchanged; the selection goes back to the row the drag came from.
    case kN_TV_REPLY_RESELECT:
      _N_TV_SELECT_ROW(tv, from, 0);
      N_RV_REDRAW_ONE(&tv->rv, from);
      _N_TV_SELECTION_CHANGED(tv);
      break;
    case kN_TV_REPLY_INSERT_BEFORE: N_TV_INSERT_ITEM(tv, dragged, target); break;
    default: break;
  }
}

// Positions count from 1 and include dividers. Dividers pass kN_TV_MENU_SLOTS as their slot, so
// they use up a position but are not recorded. With only button 4 and no custom entries, button 4
// gets 1, the divider 2 and open 3.
void append(void *menu, ConstStringPtr label, u8 enabled, u16 slot, u16 &position, N_TREEVIEW *tv) {
  const N_TV_PROCS &procs = _N_TV_PROCS();
  if (procs.menuAppend) procs.menuAppend(menu, label, enabled);
  ++position;
  if (slot < kN_TV_MENU_SLOTS) tv->menuPositions[slot] = position;
}

}  // namespace

// The delete button follows the selection even while quiet is set; quiet only holds back the
// message to the owner. The dragging flag is passed as a pointer to a local and is valid only
// during the call.
void _N_TV_SELECTION_CHANGED(N_TREEVIEW *tv) {
  QX_ELEMENT_SETSTATE(tv->window, kN_TV_BUTTON5, 1);
  if (tv->quiet) return;
  N_TV_ITEM *item = N_TV_GET_SELECTED(tv);
  if (!item) return;
  u8 dragging = _N_TV_PROCS().dragging ? _N_TV_PROCS().dragging() : 0;
  _N_TV_SEND(tv, kN_TV_MSG_SELECTION_CHANGED, item, nullptr, nullptr, &dragging);
}

void _N_TV_SELECTION_LOST(N_TREEVIEW *tv) {
  QX_ELEMENT_SETSTATE(tv->window, kN_TV_BUTTON5, 0);
  if (!tv->quiet) _N_TV_SEND(tv, kN_TV_MSG_SELECTION_LOST, nullptr, nullptr, nullptr, nullptr);
}

// Answers 1 when the click was used up and 0 when the row view should handle it. The test against
// the top of the rows must come before the unsigned division, as a negative distance would turn
// into a huge row number.
u8 _N_TV_HANDLE_CLICK(N_TREEVIEW *tv, Point local, u8 option) {
  N_ROWVIEW *rv = &tv->rv;
  if (!rv->owner || rv->rowHeight == 0 || local.v < rv->rowRect.top) return 0;
  // With rows starting at 20, a height of 16 and first row 5, a click at 55 gives 35 / 16 = 2, so
  // row 7.
  const u32 row = u32(local.v - rv->rowRect.top) / rv->rowHeight + rv->firstRow;
  if (row >= tv->visible.size()) return 0;
  const s32 x = local.h - rv->rowRect.left;
  const s32 from = (rv->hBarIndex ? rv->hOffset : 0);
  if (x < from || x > from + tv->indent) return 0;
  N_TV_ITEM *item = tv->visible[row].item;
  // A click beside an item without children is still taken, so it neither selects the row nor
  // starts a drag.
  if (!item->children) return 1;
  N_TV_ITEM *remembered = N_TV_GET_SELECTED(tv);
  const u32 first = rv->firstRow;
  // Changing the open state rebuilds the visible list and can disturb the selection. Quiet keeps
  // those passing changes from the owner until the final selection is known.
  tv->quiet = 1;
  u8 flipped = item->opened ? 0 : 1;
  N_TV_SET_ITEM_PROPERTY(tv, item, option ? kN_TV_ITEM_OPENED_RECURSIVE : kN_TV_ITEM_OPENED, &flipped, 1);
  tv->quiet = 0;
  // Finds the nearest visible item, starting at the one selected before. A hidden item's row may
  // be stale, so the entry at that row must be the item itself. Reselecting the same item stays
  // quiet; if closing A hides selected C, A takes over and the owner is told.
  for (N_TV_ITEM *p = remembered; p; p = p->parent) {
    if (p->row >= tv->visible.size() || tv->visible[p->row].item != p) continue;
    if (p == remembered) tv->quiet = 1;
    _N_TV_SELECT_ROW(tv, p->row, 1);
    tv->quiet = 0;
    break;
  }
  // Puts the scroll position back if the rebuild or the selection moved it, so the clicked button
  // does not jump away.
  if (rv->firstRow != first) N_RV_SET_LIST_START(rv, first);
  N_RV_REDRAW(rv);
  return 1;
}

// Entry point for all page messages; hookData carries the tree view. Without one, and for messages
// not handled here, the standard handler decides.
s32 _N_TV_PANE_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                    void *hookData) {
  auto *tv = static_cast<N_TREEVIEW *>(hookData);
  if (!tv) return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      open_page(tv, window);
      return 0;
    case kQX_WIND_MSG_CLOSED:
      close_page(tv);
      return 0;
    case kQX_WIND_MSG_RESIZE: {
      Rect placed = tv->pane->rect;
      QX_WIND_LAYOUT(window, &placed, {kQX_LAYOUT_ELEMENT, kN_TV_LIST});
      // Packs the size into one value, bottom in the high half and right in the low half: 400 and
      // 300 give 400 * 65536 + 300. The u16 casts keep a sign from spilling into the other half.
      return s32((u32(u16(placed.bottom)) << 16) | u16(placed.right));
    }
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kN_TV_LIST) list_click(tv, window);
      else if (index >= kN_TV_BUTTON4 && index <= kN_TV_BUTTON7) button(tv, index);
      else return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
      return 0;
    case kQX_WIND_MSG_KEY:
      key(tv, p2);
      return 0;
    case kQX_WIND_MSG_RV_SELECT:
      _N_TV_SELECTION_CHANGED(tv);
      return 0;
    case kQX_WIND_MSG_RV_SELECT_NONE:
      _N_TV_SELECTION_LOST(tv);
      return 0;
    case kQX_WIND_MSG_DROP: {
      // ptr is the drop list; its first item names the row under the drop
      const auto *items = static_cast<const QX_DROP_ITEM *>(ptr);
      const u32 row = items && p2 > 0 ? items->row : kN_RV_NO_ROW;
      if (row < tv->visible.size())
        _N_TV_SEND(tv, kN_TV_MSG_EXTERNAL_DROP, tv->visible[row].item, nullptr, nullptr, ptr);
      return 0;
    }
    case kQX_WIND_MSG_SWAP: {
      // both rows whole: p2 carries the dragged row in 16 bits only
      const auto *rows = static_cast<const QX_DRAG_SWAP *>(ptr);
      if (rows) swap(tv, rows->from, rows->to);
      return 0;
    }
    case kQX_WIND_MSG_DRAG_HOVER:
      if (N_TV_ITEM *item = N_TV_GET_SELECTED(tv))
        _N_TV_SEND(tv, kN_TV_MSG_DRAG_HOVER, item, nullptr, nullptr, nullptr);
      return 0;
    case kQX_WIND_MSG_CUT:
    case kQX_WIND_MSG_COPY:
    case kQX_WIND_MSG_PASTE:
    case kQX_WIND_MSG_CLEAR:
      return edit_command(tv, message);
    case kQX_WIND_MSG_CONTEXT_SETUP:
      _N_TV_CONTEXT_MENU_SETUP(tv, ptr);
      return 0;
    case kQX_WIND_MSG_CONTEXT_ITEM:
      _N_TV_CONTEXT_MENU_HANDLE(tv, nullptr, u16(p2));
      return 0;
    case kQX_WIND_MSG_CURSOR:
      return 0;
    default:
      return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  }
}

// Draws one header or cell. The owner supplies the cell contents, so the pen is moved to the text
// position before each draw message.
s32 _N_TV_RV_HOOK(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active) {
  N_TREEVIEW *tv = of(rv);
  if (!tv) return 0;
  QX_GDI *gdi = N_RV_GET_GDI(rv);
  if (kind == kN_RV_DRAW_HEADER) {
    DRW_MOVETO(gdi, s16(cell.left + 3), s16(cell.bottom - 2));
    if (column == 0) DRW_STRING(gdi, tv->title);
    else if (column - 1u < tv->columnTitles.size()) DRW_STRING(gdi, tv->columnTitles[column - 1].data());
    return 0;
  }
  // Keeps a redraw with a row beyond the current visible list from reading past its end.
  if (kind != kN_RV_DRAW_CELL || row >= tv->visible.size()) return 0;
  N_TV_ITEM *item = tv->visible[row].item;
  const s16 fontSize = ap.fontSizes[0];
  s16 col = s16(column);
  if (column != 0) {
    DRW_MOVETO(gdi, s16(cell.left + 2), s16(cell.bottom - (cell.bottom - cell.top - fontSize) / 2 - 1));
    _N_TV_SEND(tv, kN_TV_MSG_DRAW_CELL, item, gdi, &cell, &col);
    return 0;
  }
  const u16 level = tv->visible[row].level;
  const s16 indent = s16(tv->indent), height = s16(tv->rowHeight);
  u32 firstSelected = kN_RV_NO_ROW;
  N_RV_GET_FIRST_SELECTED_X(rv, &firstSelected);
  // The tree view works with one selected row, so comparing with the first selected row is enough.
  const bool selected = firstSelected == row;
  if (item->children) {
    const Rect column0{cell.top, cell.left, s16(cell.top + height), s16(cell.left + indent)};
    Rect b{s16((column0.top + column0.bottom - 9) / 2 + 1), s16((column0.left + column0.right - 9) / 2), 0, 0};
    b.bottom = s16(b.top + 9);
    b.right = s16(b.left + 9);
    // With indent and height 16 in a cell at 0, 0 the centred 9 pixel square is 4, 3, 13, 12 (top,
    // left, bottom, right), and this adjustment makes it 2, 2, 13, 14.
    b = Rect{s16(b.top - 1 - 1), s16(b.left - 1), s16(b.bottom + 1 - 1), s16(b.right + 2)};
    QX_PEN *previous = QX_PEN_SELECT(tv->pen, gdi);
    if (CIconHandle icon = _N_TV_BUTTON_ICON(item->opened)) DRW_DRAW_CICON(gdi, b, icon);
    if (previous) QX_PEN_SELECT(previous, gdi);
  }
  // The first indent width is kept for the button at every level. With indent 16 and level 2 the
  // icon starts 50 pixels into the cell and the text at 70.
  Rect iconRect{cell.top, s16(cell.left + (level + 1) * indent + 2), s16(cell.top + height), 0};
  iconRect.right = s16(iconRect.left + indent);
  u16 iconIndex = 0xFFFF;
  const s32 reply = _N_TV_SEND(tv, kN_TV_MSG_DRAW_ICON, item, gdi, &iconRect, &iconIndex);
  // Reply 1 uses the index the owner wrote. The folder reply, if its flag is set, picks icon 1 for
  // the selected row and 0 for others. Everything else becomes 0xFFFF, which the size test below
  // rejects, so no icon is drawn.
  if (reply == kN_TV_REPLY_FOLDER_ICON && (tv->flags & kN_TV_FLAG_FOLDER_ICONS)) iconIndex = selected ? 1 : 0;
  else if (reply != 1) iconIndex = 0xFFFF;
  if (iconIndex < tv->icons.size()) {
    const N_TV_ICON &ic = tv->icons[iconIndex];
    Rect r{iconRect.top, iconRect.left, 0, s16(iconRect.left + ic.width)};
    // Centres an icon lower than the row: 12 in a row of 16 moves down by 2. A taller one starts
    // at the row's top.
    if (ic.height < height) r.top = s16(r.top + (height - ic.height) / 2);
    r.bottom = s16(r.top + ic.height);
    DRW_DRAW_CICON(gdi, r, ic.icon);
  }
  const s16 x = s16(cell.left + (level + 2) * indent + 6);
  DRW_MOVETO(gdi, x, s16(cell.top + height - (height - fontSize) / 2 - 2));
  N_RV_SET_DRAW_COLOR(rv, selected, 1, 1, active);
  Rect text{cell.top, x, s16(cell.top + height), cell.right};
  col = 0;
  _N_TV_SEND(tv, kN_TV_MSG_DRAW_CELL, item, gdi, &text, &col);
  return 0;
}

// The owner is asked even when the built-in drag is switched off, and gets the outline and the
// window. The built-in drag needs reply 1, no NO_DRAG flag and exactly one selected row; its
// result is not used here.
void _N_TV_PANE_DRAG_PROC(N_ROWVIEW *rv) {
  N_TREEVIEW *tv = of(rv);
  if (!tv) return;
  Rect bounds{};
  const u32 count = N_RV_GET_MAX_SELECTED(rv, &bounds);
  const s32 reply = _N_TV_SEND(tv, kN_TV_MSG_DRAG_START, N_TV_GET_SELECTED(tv), nullptr, &bounds, tv->window);
  if (reply != 1 || (tv->flags & kN_TV_FLAG_NO_DRAG) || count != 1) return;
  if (_N_TV_PROCS().drag) _N_TV_PROCS().drag(tv->window, kN_TV_LIST, kN_TV_SWAP_FLAVOR, kDragData, 3, &bounds);
}

void _N_TV_CONTEXT_MENU_SETUP(N_TREEVIEW *tv, void *menu) {
  if (!tv) return;
  const N_TV_PROCS &procs = _N_TV_PROCS();
  if (procs.menuClear) procs.menuClear(menu);
  // Zero means the entry is not in the menu. Clearing comes before the early return, so positions
  // from an earlier menu cannot match a later choice.
  std::memset(tv->menuPositions, 0, sizeof tv->menuPositions);
  const u32 f = tv->flags;
  if (f & kN_TV_FLAG_NO_CONTEXT) return;
  N_TV_ITEM *item = N_TV_GET_SELECTED(tv);
  u32 mask = 0;
  const bool useMask = _N_TV_SEND(tv, kN_TV_MSG_CONTEXT_SETUP, item, nullptr, nullptr, &mask) == kN_TV_REPLY_USE_MASK;
  const bool sel = item != nullptr;
  // Once the owner answers with the mask reply, the mask alone decides and a missing bit disables
  // the entry. Otherwise the given default applies, which for most entries is whether an item is
  // selected.
  auto on = [&](u32 bit, bool otherwise) -> u8 { return u8(useMask ? (mask & bit) != 0 : otherwise); };
  const u8 dash[] = {1, '-'};
  u16 pos = 0;
  bool any = false;
  if (f & kN_TV_FLAG_BUTTON4) append(menu, tv->labels[0], on(kN_TV_CTX_BUTTON4, true), kSlotButton4, pos, tv), any = true;
  if (f & kN_TV_FLAG_BUTTON7) append(menu, tv->labels[1], on(kN_TV_CTX_BUTTON7, sel), kSlotButton7, pos, tv), any = true;
  if (f & kN_TV_FLAG_BUTTON6) append(menu, tv->labels[2], on(kN_TV_CTX_BUTTON6, true), kSlotButton6, pos, tv), any = true;
  if (any) append(menu, dash, 0, kN_TV_MENU_SLOTS, pos, tv);
  // Custom entry n uses slot 8 + n and mask bit 0x100 << n, so entry 3 has slot 11 and bit 0x800.
  // Ten entries fill the slots up to 17.
  for (u16 n = 0; n < tv->customEntries.size(); ++n)
    append(menu, tv->customEntries[n].data(), on(kN_TV_CTX_CUSTOM << n, sel), u16(8 + n), pos, tv);
  if (!tv->customEntries.empty()) append(menu, dash, 0, kN_TV_MENU_SLOTS, pos, tv);
  if (f & kN_TV_FLAG_EDIT_ENTRIES) {
    append(menu, tv->labels[3], on(kN_TV_CTX_CUT, sel), kSlotCut, pos, tv);
    append(menu, tv->labels[4], on(kN_TV_CTX_COPY, sel), kSlotCopy, pos, tv);
    append(menu, tv->labels[5], on(kN_TV_CTX_PASTE, true), kSlotPaste, pos, tv);
    append(menu, dash, 0, kN_TV_MENU_SLOTS, pos, tv);
  }
  if (f & kN_TV_FLAG_DELETE) {
    append(menu, tv->labels[6], on(kN_TV_CTX_DELETE, sel), kSlotDelete, pos, tv);
    append(menu, dash, 0, kN_TV_MENU_SLOTS, pos, tv);
  }
  append(menu, tv->labels[7], on(kN_TV_CTX_OPEN, sel), kSlotOpen, pos, tv);
}

// Turns a menu position back into its slot by searching the positions recorded at setup. Dividers
// are not recorded and so do nothing. Standard entries run the same functions as the buttons and
// edit commands, including the focus test for cut, copy and paste.
void _N_TV_CONTEXT_MENU_HANDLE(N_TREEVIEW *tv, void *, u16 itemNumber) {
  if (!tv || itemNumber == 0) return;
  u16 slot = 0;
  while (slot < kN_TV_MENU_SLOTS && tv->menuPositions[slot] != itemNumber) ++slot;
  if (slot == kN_TV_MENU_SLOTS) return;
  switch (slot) {
    case kSlotButton4: button(tv, kN_TV_BUTTON4); break;
    case kSlotButton7: button(tv, kN_TV_BUTTON7); break;
    case kSlotButton6: button(tv, kN_TV_BUTTON6); break;
    case kSlotCut: edit_command(tv, kQX_WIND_MSG_CUT); break;
    case kSlotCopy: edit_command(tv, kQX_WIND_MSG_COPY); break;
    case kSlotPaste: edit_command(tv, kQX_WIND_MSG_PASTE); break;
    case kSlotDelete: delete_request(tv); break;
    case kSlotOpen: open_selected(tv); break;
    default: {
      u16 n = u16(slot - 8);
      _N_TV_SEND(tv, kN_TV_MSG_CONTEXT_ITEM, N_TV_GET_SELECTED(tv), nullptr, nullptr, &n);
      break;
    }
  }
}
