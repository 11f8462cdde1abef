/*
 * Keeps a tree of items and shows its opened part as rows of a row view inside a pane. Siblings
 * form a linked list in which the first item's prev points at the last. N_TV_BUILD_ARRAY flattens
 * the opened branches into tv->visible, and an index in that array is the row number used for
 * drawing and selection. A change to the tree therefore goes in a fixed order: relink, rebuild the
 * array, give the row view its new count, then settle the selection. The owner is told of events
 * through _N_TV_SEND.
 */
#include "qx_ntv.h"

#include <cstring>

#include "qx_gdi_pen.h"
#include "qx_pane.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_stddlg_ask.h"
#include "qx_wind.h"

namespace {

N_TV_PROCS g_procs{};
CIconHandle g_closed_icon = nullptr;  // shared by every tree view, loaded once
CIconHandle g_open_icon = nullptr;

// slot is the size of the whole buffer, length byte included. With slot 33 and a source of 40
// characters, 32 are kept and dst[0] becomes 32. A null source gives length 0.
void copy_cut(u8 *dst, std::size_t slot, ConstStringPtr src) {
  const u8 n = src ? u8(src[0] < slot - 1 ? src[0] : slot - 1) : 0;
  dst[0] = n;
  if (n) std::memcpy(dst + 1, src + 1, n);
}

// The list head that holds the item: its parent's children, or the root.
N_TV_ITEM **head_of(N_TREEVIEW *tv, N_TV_ITEM *item) { return item->parent ? &item->parent->children : &tv->root; }

void link_end(N_TV_ITEM **head, N_TV_ITEM *item) {
  item->next = nullptr;
  if (!*head) {
    *head = item;
    // A lone item is its own prev, which keeps the rule that the head's prev is the last item.
    item->prev = item;
    return;
  }
  // Finds the tail without a walk. Adding C to A, B: the last is B, so B.next and C.prev are
  // joined and A.prev becomes C.
  N_TV_ITEM *last = (*head)->prev;
  last->next = item;
  item->prev = last;
  (*head)->prev = item;
}

void link_before(N_TV_ITEM **head, N_TV_ITEM *item, N_TV_ITEM *target) {
  if (target == *head) {
    // The new head takes over the pointer to the last item. If target was alone, its prev was
    // itself, which is now the correct last item.
    item->prev = target->prev;
    item->next = target;
    target->prev = item;
    *head = item;
    return;
  }
  N_TV_ITEM *before = target->prev;
  before->next = item;
  item->prev = before;
  item->next = target;
  target->prev = item;
}

void unlink(N_TV_ITEM **head, N_TV_ITEM *item) {
  if (*head == item) {
    *head = item->next;
    // The next sibling becomes head and must inherit the pointer to the last item. For A, B
    // without A, B ends up as its own prev.
    if (*head) (*head)->prev = item->prev;
  } else {
    item->prev->next = item->next;
    // When the last item leaves there is no next to mend, so the head's prev moves back by one
    // instead.
    if (item->next) item->next->prev = item->prev;
    else (*head)->prev = item->prev;
  }
  // Only the sibling links are cleared; parent keeps its value until the caller changes it.
  item->next = item->prev = nullptr;
}

void set_levels(N_TV_ITEM *item, u16 level) {
  item->level = level;
  for (N_TV_ITEM *c = item->children; c; c = c->next) set_levels(c, u16(level + 1));
}

// Looks below item only, so item itself does not count; refuse_move tests that case separately.
bool in_subtree(N_TV_ITEM *item, N_TV_ITEM *target) {
  for (N_TV_ITEM *c = item->children; c; c = c->next)
    if (c == target || in_subtree(c, target)) return true;
  return false;
}

// Compares addresses and never reads through item, so it can be asked about an item that may
// already be deleted.
bool exists_in(N_TV_ITEM *list, N_TV_ITEM *item) {
  for (N_TV_ITEM *c = list; c; c = c->next)
    if (c == item || exists_in(c->children, item)) return true;
  return false;
}

void free_descendants(N_TREEVIEW *tv, N_TV_ITEM *item) {
  while (N_TV_ITEM *c = item->children) {
    free_descendants(tv, c);
    unlink(&item->children, c);
    // Sent after the unlink but before the delete, so the callback can still read the item. Its
    // own descendants have been reported and freed by then.
    _N_TV_SEND(tv, kN_TV_MSG_ITEM_DELETED, c, nullptr, nullptr, nullptr);
    delete c;
  }
}

// Lists each parent before its children. With A opened over B and C, followed by D, the rows are A
// 0, B 1, C 2, D 3; with A closed, D gets row 1. Items in closed branches are not visited and keep
// their old row number.
bool walk(N_TREEVIEW *tv, N_TV_ITEM *list, u16 level) {
  for (N_TV_ITEM *it = list; it; it = it->next) {
    tv->visible.push_back(N_TV_VISIBLE{it, level});
    it->row = u16(tv->visible.size() - 1);
    if (it->opened && !walk(tv, it->children, u16(level + 1))) return false;
  }
  return true;
}

// A row number may be left over from an earlier build, so the array slot must also hold this very
// item.
bool is_visible(N_TREEVIEW *tv, N_TV_ITEM *item) {
  return item->row < tv->visible.size() && tv->visible[item->row].item == item;
}

void set_opened(N_TREEVIEW *tv, N_TV_ITEM *item, u8 opened, bool recursive) {
  item->opened = opened;
  // The last argument is the address of the item's own flag, so the callback can read it or change
  // it.
  _N_TV_SEND(tv, kN_TV_MSG_OPENED, item, nullptr, nullptr, &item->opened);
  if (!recursive) return;
  // The lambda receives itself as an argument because it has no name of its own to call for the
  // recursion.
  auto down = [&](auto &self, N_TV_ITEM *parent) -> void {
    for (N_TV_ITEM *c = parent->children; c; c = c->next) {
      // Leaves keep their flag and cause no message.
      if (!c->children) continue;
      c->opened = opened;
      _N_TV_SEND(tv, kN_TV_MSG_OPENED_RECURSIVE, c, nullptr, nullptr, &c->opened);
      self(self, c);
    }
  };
  down(down, item);
}

bool refuse_move(N_TREEVIEW *tv, N_TV_ITEM *item, N_TV_ITEM *target) {
  // Placing an item on itself or below itself would cut the branch off the tree and link it in a
  // circle.
  if (item != target && !in_subtree(item, target)) return false;
  // Without a callback _N_TV_SEND answers 1, so the alert shows by default; a callback suppresses
  // it by returning something else.
  if (_N_TV_SEND(tv, kN_TV_MSG_ILLEGAL_MOVE, nullptr, nullptr, nullptr, nullptr) == 1) _N_TV_ALERT(9);
  return true;
}

}  // namespace

void _N_TV_SELECT_ROW(N_TREEVIEW *tv, u32 row, u8 redraw) {
  N_ROWVIEW *rv = &tv->rv;
  if (N_RV_IS_MULTI_SELECT(rv)) N_RV_SELECT_NONE_BUT_ONE(rv, row, redraw);
  else N_RV_SELECT_ITEM(rv, row);
}

// The handle is shared by the tree views, so a caller must not dispose it.
CIconHandle _N_TV_BUTTON_ICON(u8 open) { return open ? g_open_icon : g_closed_icon; }

// The table is copied, so the caller's struct need not outlive the call. Null puts back an empty
// table, and the setting applies to all tree views at once.
void N_TV_SET_PROCS(const N_TV_PROCS *procs) { g_procs = procs ? *procs : N_TV_PROCS{}; }
const N_TV_PROCS &_N_TV_PROCS() { return g_procs; }

s32 _N_TV_SEND(N_TREEVIEW *tv, s32 message, N_TV_ITEM *item, void *p1, void *p2, void *p3) {
  if (!tv->callback) return 1;
  return tv->callback(tv, message, item, item ? item->data : nullptr, p1, p2, p3, tv->userData);
}

// Entries 1 to 8 of this string list are the default labels read in N_TV_NEW; the refused move
// uses entry 9.
void _N_TV_ALERT(s16 entry) {
  Str255 text;
  GET_IND_STRING(text, kN_TV_STRINGS, entry);
  QX_STDDLG_ALERT(text, 0, 0, 0);
}

N_TREEVIEW *N_TV_NEW(QX_WINDOW *window, s16 index, ConstStringPtr title, s16 indent, s16 rowHeight,
                     N_TV_CALLBACK callback, u32 flags, void *userData) {
  if (!window) return nullptr;
  auto *tv = new N_TREEVIEW{};
  copy_cut(tv->title, sizeof tv->title, title);
  tv->callback = callback;
  tv->flags = flags;
  tv->userData = userData;
  tv->rowHeight = u16(rowHeight > 0 ? rowHeight : 16);
  tv->indent = u16(indent > 0 ? indent : 16);
  // One column counts from the start, before N_TV_ADD_COLUMN adds any.
  tv->columnCount = 1;
  tv->host = window;
  tv->hostIndex = index;
  for (s16 i = 0; i < 8; ++i) {
    Str255 s;
    GET_IND_STRING(s, kN_TV_STRINGS, s16(i + 1));
    copy_cut(tv->labels[i], sizeof tv->labels[i], s);
  }
  QX_PEN_ATTR attr{};
  attr.mask = kQX_PEN_ATTR_COLOR | kQX_PEN_ATTR_SIZE | kQX_PEN_ATTR_MODE | kQX_PEN_ATTR_PATTERN;
  // Multiplies before dividing to keep precision: 65535 * 73 / 100 is 47840.
  const u16 shade = u16(65535u * 73 / 100);
  attr.fore = RGBColor{shade, shade, shade};
  attr.size = 1;
  attr.mode = kQX_PEN_MODE_BIC;
  attr.patKind = kQX_PEN_PAT_GREY;
  tv->pen = QX_PEN_CREATE();
  if (!tv->pen) {
    delete tv;
    return nullptr;
  }
  QX_PEN_CHANGE(tv->pen, &attr);
  if (flags & kN_TV_FLAG_FOLDER_ICONS) {
    // The flag overrides the caller's row height and indent so that the 16 by 16 icons fit. The
    // same resource is added twice, filling icon indexes 0 and 1, and each handle is freed
    // separately.
    tv->rowHeight = tv->indent = 16;
    if (!N_TV_ADD_ICON(tv, kN_TV_ICON_FOLDER, 16, 16, nullptr) ||
        !N_TV_ADD_ICON(tv, kN_TV_ICON_FOLDER, 16, 16, nullptr)) {
      _N_TV_FREE(tv);
      return nullptr;
    }
  }
  // A failed load leaves the handle null, so the next N_TV_NEW tries again.
  if (!g_closed_icon) g_closed_icon = GETCICON(kN_TV_ICON_CLOSED);
  if (!g_open_icon) g_open_icon = GETCICON(kN_TV_ICON_OPEN);
  const u32 paneFlags = (flags & kN_TV_FLAG_PANE_STYLE)
                            ? (kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_NO_TABS | kQX_PANE_FLAG_NO_FRAME)
                            : (kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_NO_TABS);
  tv->pane = QX_PANE_NEW(window, u16(index), nullptr, paneFlags);
  if (!tv->pane || !QX_PANE_ADD(tv->pane, nullptr, kN_TV_PAGE_KEY, kN_TV_DITL, 0, _N_TV_PANE_HOOK, tv) ||
      !QX_PANE_SELECT(tv->pane, kN_TV_PAGE_KEY, 1) || !tv->window) {
    if (tv->pane) {
      tv->closing = 1;
      QX_PANE *pane = tv->pane;
      // Has to be read before the kill, which may already free tv.
      const bool opened = tv->window != nullptr;
      QX_PANE_KILL(pane);  // an opened page frees the record on its close message
      if (opened) return nullptr;
    }
    // Reached when there is no pane or its page never opened, so the record is still ours to free.
    _N_TV_FREE(tv);
    return nullptr;
  }
  return tv;
}

// The record is not deleted here but goes when the page closes, so tv must not be used after this
// call.
void N_TV_KILL(N_TREEVIEW *tv) {
  if (!tv) return;
  tv->closing = 1;
  QX_PANE_KILL(tv->pane);
}

void _N_TV_FREE(N_TREEVIEW *tv) {
  for (N_TV_ICON &i : tv->icons) DISPOSECICON(i.icon);
  tv->icons.clear();
  // Raised before the items go, so that N_TV_DELETE_ITEM returns before it rebuilds the array or
  // touches the row view. The callback still hears of each deleted item.
  tv->closing = 1;
  N_TV_DELETE_ALL(tv, 0);
  if (tv->pen) QX_PEN_DISPOSE(tv->pen);
  delete tv;
}

u8 N_TV_ADD_ICON(N_TREEVIEW *tv, s16 id, u16 width, u16 height, u16 *index) {
  if (!tv || id == 0) return 0;
  CIconHandle icon = GETCICON(id);
  if (!icon) return 0;
  // The tree view owns the handle from here on and disposes it in _N_TV_FREE.
  tv->icons.push_back(N_TV_ICON{icon, width, height});
  if (index) *index = u16(tv->icons.size() - 1);
  return 1;
}

u8 N_TV_ADD_COLUMN(N_TREEVIEW *tv, ConstStringPtr title, s16 width, u8 redraw) {
  if (!tv || tv->columnCount >= kN_TV_MAX_COLUMNS) return 0;
  std::array<u8, 64> t{};
  copy_cut(t.data(), t.size(), title);
  tv->columnTitles.push_back(t);
  N_ROWVIEW *rv = &tv->rv;
  // The row view has its own column limit; beyond it the title and the tree's count still grow,
  // but no row view column is made.
  if (rv->columnCount < kN_RV_MAX_COLUMNS) {
    rv->columns[rv->columnCount].width = u16(width);
    rv->columns[rv->columnCount].bits = u16(rv->columnCount & kN_RV_COL_ID_MASK);
    ++rv->columnCount;
  }
  ++tv->columnCount;
  // Without an owner the column is only recorded, as there is nothing to lay out yet.
  if (rv->owner) {
    _N_RV_CALC_RECTS(rv);
    if (redraw) N_RV_REDRAW(rv);
  }
  return 1;
}

u8 N_TV_ADD_CUSTOM_CTXM_ITEM(N_TREEVIEW *tv, ConstStringPtr label) {
  if (!tv || !label || tv->customEntries.size() >= kN_TV_MAX_CUSTOM) return 0;
  std::array<u8, 33> l{};
  copy_cut(l.data(), l.size(), label);
  tv->customEntries.push_back(l);
  return 1;
}

u8 N_TV_GET_PROPERTY(N_TREEVIEW *tv, u16 property, void *out) {
  if (!tv || !out) return 0;
  switch (property) {
    case kN_TV_PROP_COLUMNS:
      *static_cast<u16 *>(out) = tv->columnCount;
      return 1;
    // Writes two s16 values, height first and then width, the same order N_TV_SET_PROPERTY reads.
    case kN_TV_PROP_SIZE: {
      Rect r{};
      if (!QX_PANE_GET_POS(tv->pane, &r)) return 0;
      static_cast<s16 *>(out)[0] = s16(r.bottom - r.top);
      static_cast<s16 *>(out)[1] = s16(r.right - r.left);
      return 1;
    }
    case kN_TV_PROP_FOCUSED: {
      s16 index = 0;
      QX_WINDOW *w = QX_WIND_GETFOCUS(&index);
      *static_cast<u8 *>(out) = u8(tv->window && w == tv->window && index == kN_TV_LIST);
      return 1;
    }
    case kN_TV_PROP_TITLE:
      STR_COPY(static_cast<StringPtr>(out), tv->title);
      return 1;
    default:
      return 0;
  }
}

u8 N_TV_SET_PROPERTY(N_TREEVIEW *tv, u16 property, void *ptr, u8 redraw) {
  if (!tv || !ptr) return 0;
  switch (property) {
    case kN_TV_PROP_POSITION: {
      const Point p = *static_cast<Point *>(ptr);
      Rect r{};
      if (!QX_PANE_GET_POS(tv->pane, &r)) return 0;
      // Passes the present width and height back, so only the position changes.
      return QX_PANE_SET_POS(tv->pane, p.h, p.v, s16(r.right - r.left), s16(r.bottom - r.top));
    }
    case kN_TV_PROP_SIZE: {
      const s16 *hw = static_cast<s16 *>(ptr);
      Rect r{};
      if (!QX_PANE_GET_POS(tv->pane, &r)) return 0;
      QX_PANE_SET_POS(tv->pane, r.left, r.top, hw[1], hw[0]);
      if (tv->window) {
        // The resize is run by hand so that the row view's rectangle is up to date before it is
        // read below.
        QX_WIND_HANDLE_STD_EVENT(tv->window, kQX_WIND_MSG_RESIZE, 0, 0, nullptr, nullptr);
        _N_TV_PANE_HOOK(tv->window, kQX_WIND_MSG_RESIZE, 0, 0, nullptr, nullptr, tv);
        // The final height follows the list instead of the request: a list 200 high gives a pane
        // of 222.
        QX_PANE_SET_POS(tv->pane, r.left, r.top, hw[1], s16(tv->rv.elementRect.bottom - tv->rv.elementRect.top + 22));
      }
      return 1;
    }
    case kN_TV_PROP_TITLE:
      copy_cut(tv->title, sizeof tv->title, static_cast<ConstStringPtr>(ptr));
      if (redraw && tv->rv.owner) N_RV_REDRAWHEADERANDFOOTER(&tv->rv);
      return 1;
    default:
      if (property >= kN_TV_PROP_LABEL_BUTTON4 && property <= kN_TV_PROP_LABEL_OPEN) {
        // The label properties are consecutive numbers, so the distance from the first one is the
        // array index.
        u8 *label = tv->labels[property - kN_TV_PROP_LABEL_BUTTON4];
        // The slot size is written out because label is a pointer and sizeof would give the
        // pointer's size.
        copy_cut(label, 33, static_cast<ConstStringPtr>(ptr));
        if (redraw) N_TV_DRAW(tv);
        return 1;
      }
      return 0;
  }
}

N_TV_ITEM *N_TV_ADD_ITEM(N_TREEVIEW *tv, N_TV_ITEM *parent, void *data, u8 redraw, u32 value) {
  if (!tv) return nullptr;
  // A parent at the deepest level takes no children, so an added item never exceeds
  // kN_TV_MAX_LEVEL.
  if (parent && parent->level >= kN_TV_MAX_LEVEL) return nullptr;
  auto *item = new N_TV_ITEM{};
  item->parent = parent;
  item->level = parent ? u16(parent->level + 1) : 0;
  item->data = data;
  item->value = value;
  link_end(parent ? &parent->children : &tv->root, item);
  // Without redraw the visible array stays as it was. To load many items, add them with redraw 0,
  // then call N_TV_BUILD_ARRAY and N_TV_DRAW once.
  if (redraw && N_TV_BUILD_ARRAY(tv)) N_TV_DRAW(tv);
  return item;
}

// Takes the item out with its whole branch but neither frees nor reports it. The visible array
// still lists it until the next N_TV_BUILD_ARRAY.
u8 N_TV_UNLINK_ITEM(N_TREEVIEW *tv, N_TV_ITEM *item) {
  if (!tv || !item) return 0;
  unlink(head_of(tv, item), item);
  return 1;
}

namespace {

// What move and insert share after the relink: rebuild, count and the new selection.
u8 after_relink(N_TREEVIEW *tv, N_TV_ITEM *item, bool insert) {
  if (!N_TV_BUILD_ARRAY(tv)) return 1;
  N_ROWVIEW *rv = &tv->rv;
  if (!rv->owner) return 1;
  const u8 wasQuiet = tv->quiet;
  // Covers selection changes caused by the new row count. The former value is put back, so a
  // caller that was already quiet stays so.
  tv->quiet = 1;
  N_RV_SETMAX_NO_DRAW(rv, u32(tv->visible.size()));
  tv->quiet = wasQuiet;
  if (is_visible(tv, item)) {
    _N_TV_SELECT_ROW(tv, item->row, 0);
    if (insert) _N_TV_SELECTION_CHANGED(tv);
  } else if (!insert && item->parent && is_visible(tv, item->parent)) {
    // An item moved into a closed parent has no row, so the parent is selected in its place.
    _N_TV_SELECT_ROW(tv, item->parent->row, 0);
  } else {
    N_RV_SELECT_NONE(rv, 0);
    if (insert) _N_TV_SELECTION_LOST(tv);
  }
  N_RV_REDRAW(rv);
  return 1;
}

}  // namespace

u8 N_TV_MOVE_ITEM(N_TREEVIEW *tv, N_TV_ITEM *item, N_TV_ITEM *target) {
  if (!tv || !item || !target || refuse_move(tv, item, target)) return 0;
  // Must run before parent changes, because head_of finds the old list through it.
  unlink(head_of(tv, item), item);
  item->parent = target;
  link_end(&target->children, item);
  set_levels(item, u16(target->level + 1));
  return after_relink(tv, item, false);
}

// The item becomes the sibling directly before target and takes its level, whereas N_TV_MOVE_ITEM
// makes it target's last child.
u8 N_TV_INSERT_ITEM(N_TREEVIEW *tv, N_TV_ITEM *item, N_TV_ITEM *target) {
  if (!tv || !item || !target || refuse_move(tv, item, target)) return 0;
  unlink(head_of(tv, item), item);
  item->parent = target->parent;
  link_before(head_of(tv, target), item, target);
  set_levels(item, target->level);
  return after_relink(tv, item, true);
}

u8 N_TV_DELETE_ITEM(N_TREEVIEW *tv, N_TV_ITEM *item, u8 withChildren, u8 redraw) {
  if (!tv || !item) return 0;
  if (item->children && !withChildren) return 0;
  free_descendants(tv, item);
  // Read before the rebuild, while the array still matches the row view's rows. The result may be
  // a descendant freed just above, so it is only compared until exists_in has found it.
  N_TV_ITEM *selected = N_TV_GET_SELECTED(tv);
  unlink(head_of(tv, item), item);
  _N_TV_SEND(tv, kN_TV_MSG_ITEM_DELETED, item, nullptr, nullptr, nullptr);
  delete item;
  if (tv->closing) return 1;
  if (!N_TV_BUILD_ARRAY(tv)) return 1;
  N_ROWVIEW *rv = &tv->rv;
  if (!rv->owner) return 1;
  const u8 wasQuiet = tv->quiet;
  tv->quiet = 1;  // the owner hears of the final selection only
  N_RV_SETMAX_NO_DRAW(rv, u32(tv->visible.size()));
  tv->quiet = wasQuiet;
  // The order matters: exists_in proves that the item is still in the tree before is_visible reads
  // its row.
  if (selected && selected != item && exists_in(tv->root, selected) && is_visible(tv, selected))
    _N_TV_SELECT_ROW(tv, selected->row, redraw);
  else
    N_RV_SELECT_NONE(rv, redraw);
  if (redraw) N_RV_REDRAW(rv);
  return 1;
}

u8 N_TV_DELETE_ALL(N_TREEVIEW *tv, u8 redraw) {
  if (!tv) return 0;
  while (tv->root)
    if (!N_TV_DELETE_ITEM(tv, tv->root, 1, 0)) return 0;
  if (redraw && N_TV_BUILD_ARRAY(tv) && tv->rv.owner) {
    N_RV_SETMAX_NO_DRAW(&tv->rv, 0);
    N_RV_SELECT_NONE(&tv->rv, 0);
    N_RV_REDRAW(&tv->rv);
  }
  // While closing, N_TV_DELETE_ITEM skips the rebuild, so the array would otherwise keep pointers
  // to deleted items.
  if (tv->closing) tv->visible.clear();
  return 1;
}

u8 N_TV_GET_ITEM_PROPERTY(N_TREEVIEW *tv, N_TV_ITEM *item, u16 property, void *out) {
  if (!tv || !out) return 0;
  // A null item is allowed for the children property only, where it stands for the root list.
  if (!item && property != kN_TV_ITEM_CHILDREN) return 0;
  switch (property) {
    case kN_TV_ITEM_OPENED: *static_cast<u8 *>(out) = item->opened; return 1;
    case kN_TV_ITEM_DATA: *static_cast<void **>(out) = item->data; return 1;
    case kN_TV_ITEM_PARENT: *static_cast<N_TV_ITEM **>(out) = item->parent; return 1;
    case kN_TV_ITEM_CHILDREN: *static_cast<N_TV_ITEM **>(out) = item ? item->children : tv->root; return 1;
    case kN_TV_ITEM_LEVEL: *static_cast<u16 *>(out) = item->level; return 1;
    case kN_TV_ITEM_VALUE: *static_cast<u32 *>(out) = item->value; return 1;
    case kN_TV_ITEM_NEXT: *static_cast<N_TV_ITEM **>(out) = item->next; return 1;
    // For the first sibling this is the last one, not null, so a backward walk needs its own stop
    // test.
    case kN_TV_ITEM_PREV: *static_cast<N_TV_ITEM **>(out) = item->prev; return 1;
    default: return 0;
  }
}

u8 N_TV_SET_ITEM_PROPERTY(N_TREEVIEW *tv, N_TV_ITEM *item, u16 property, void *ptr, u8 rebuild) {
  if (!tv || !item || !ptr) return 0;
  switch (property) {
    case kN_TV_ITEM_DATA: item->data = *static_cast<void **>(ptr); return 1;
    case kN_TV_ITEM_VALUE: item->value = *static_cast<u32 *>(ptr); return 1;
    case kN_TV_ITEM_OPENED:
    case kN_TV_ITEM_OPENED_RECURSIVE: {
      const bool recursive = property == kN_TV_ITEM_OPENED_RECURSIVE;
      set_opened(tv, item, *static_cast<u8 *>(ptr), recursive);
      // Without a rebuild the flag is changed but the rows stay as they were.
      if (!rebuild) return 1;
      if (!N_TV_BUILD_ARRAY(tv)) return 0;
      if (!tv->rv.owner) return 1;
      if ((tv->flags & kN_TV_FLAG_REDRAW_OPEN) || (recursive && tv->columnCount == 1)) {
        N_TV_DRAW(tv);
      } else {
        // Sets the count without drawing and leaves the rest to the column sizing.
        N_RV_SETMAX_NO_DRAW(&tv->rv, u32(tv->visible.size()));
        N_TV_AUTO_SIZE_COLUMNS(tv);
      }
      return 1;
    }
    default: return 0;
  }
}

N_TV_ITEM *N_TV_GET_SELECTED(N_TREEVIEW *tv) {
  if (!tv || !tv->rv.owner) return nullptr;
  u32 row = 0;
  // A selected row past the end of the array, as after a rebuild to fewer rows, counts as no
  // selection.
  if (!N_RV_GET_FIRST_SELECTED_X(&tv->rv, &row) || row >= tv->visible.size()) return nullptr;
  return tv->visible[row].item;
}

// Renews the array and the row numbers but does not tell the row view, whose count must be set
// afterwards.
u8 N_TV_BUILD_ARRAY(N_TREEVIEW *tv) {
  if (!tv) return 0;
  tv->visible.clear();
  return walk(tv, tv->root, 0) ? 1 : 0;
}

// Hands over the array's present size and does not rebuild it, so call N_TV_BUILD_ARRAY first
// after a change to the tree.
void N_TV_DRAW(N_TREEVIEW *tv) {
  if (!tv || !tv->rv.owner) return;
  N_RV_SETMAX(&tv->rv, u32(tv->visible.size()));
}

// Uses the stored row, so the item must be in the current array. Column 0 means the whole row, and
// column 1 is field 0 of the row view.
void N_TV_REDRAW_ITEM(N_TREEVIEW *tv, N_TV_ITEM *item, s16 column) {
  if (!tv->rv.owner) return;
  if (column == 0) N_RV_REDRAW_ONE(&tv->rv, item->row);
  else N_RV_REDRAW_ONE_FIELD(&tv->rv, item->row, u16(column - 1));
}

void N_TV_AUTO_SIZE_COLUMNS(N_TREEVIEW *tv) {
  if (tv && tv->rv.owner) N_RV_AUTO_SIZE_COLUMNS(&tv->rv, 0);
}

N_TV_ITEM *N_TV_GET_ITEM_LIST_HEADER(N_TV_ITEM *item) {
  if (!item) return nullptr;
  N_TV_ITEM *first = item;
  // the first sibling is the one whose prev's next is null (prev of the first is the last)
  while (first->prev && first->prev->next == first) first = first->prev;
  return first;
}
