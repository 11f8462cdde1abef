// The list layer: a row view bound to a cursor, its drawing, sorting, hook messages, buttons,
// drags, drops and clipboard.
#include "zeb_ui_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pstr.h"
#include "qx_core.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_nrowv.h"
#include "qx_questions.h"
#include "qx_stddlg_ask.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_wind.h"
#include "zeb_cursor.h"
#include "zeb_dailr.h"
#include "zeb_hooks.h"
#include "zeb_html.h"
#include "zeb_jobs.h"
#include "zeb_query.h"
#include "zeb_ui_internal.h"

namespace {

// Binds row views to record cursors so that rows show records and columns show fields. Binding
// stores a small owner block and a draw procedure in the view and registers a hook with the
// cursor; from then on cursor messages flow through that hook into row counts, redraws and button
// states. User events take the opposite path, from the event handler to the query, edit, delete,
// sort, drop and clipboard helpers, which act on the cursor. Editors and hooks can end a cursor in
// mid-operation, so its existence is tested again after such calls. Records travel between lists
// as flavoured memory blocks, built and read back here.
ZEB_UI_EDITORS gEditors{};

// The draw procedure doubles as the type tag of ownerData: the cast happens when it is ZEB_UI_RV,
// and a view drawn by another procedure gives null.
ZEB_UI_BINDING *binding_of(N_ROWVIEW *rv) {
  return rv && rv->drawProcWide == ZEB_UI_RV ? static_cast<ZEB_UI_BINDING *>(rv->ownerData) : nullptr;
}

// Gives null for a cursor that is no longer registered, so callers can hold a pointer across calls
// that may close it. The pointer must pass through here before it is dereferenced.
ZEB_CURSOR *live(ZEB_CURSOR *c) { return _ZEB_CURS_EXISTS(c) ? c : nullptr; }

// A closed cursor grants no action, so a caller that passes this test has also tested that the
// cursor exists.
bool may(ZEB_CURSOR *c, s16 action) { return live(c) && ZEB_CURS_GET_ACTION_ACCESS(c, action); }

// The field shown in column id c (its index in the description).
const ZEB_FIELD *field_of(ZEB_CURSOR *c, u16 column) {
  return live(c) && column < c->desc.fieldCount ? &c->fields[column] : nullptr;
}

// Sort keys are matched by the field's index in the description, which is also the column id.
// ZEB_CURS_SORT is given the field's id instead, so the two must not be interchanged.
bool is_sort_key(ZEB_CURSOR *c, u16 column) {
  for (const ZEB_SORT_KEY &k : c->sortKeys)
    if (k.field == column) return true;
  return false;
}

s32 call_hook(s16 kind, ZEB_HOOK_PARAMS &p) { return zeb_ui_call_hook(kind, p); }
ZEB_HOOK_PARAMS params_for(ZEB_CURSOR *c) { return zeb_ui_hook_params(c); }

void tell_swap(ZEB_CURSOR *c, u8 list) {
  ZEB_HOOK_PARAMS p = params_for(c);
  p.list = list;
  call_hook(kZEB_HOOK_RECORD_SWAP, p);
}

u32 count_of(ZEB_UI_BINDING *b) { return live(b->cursor) ? ZEB_CURS_RECORD_COUNT(b->cursor, b->list) : 0; }

// Applies the keys already stored in the cursor; without keys the records keep their order. The
// two zeros stand where a field and a direction go when a key is being set.
void resort(ZEB_UI_BINDING *b) {
  if (live(b->cursor) && !b->cursor->sortKeys.empty()) ZEB_CURS_SORT(b->cursor, b->list, 0, 0, kZEB_CURS_SORT_NOW);
}

// Columns are resized when the list grew and the caller asked for it. Going from 10 rows to 12
// measures them again, while going from 12 to 10 leaves the widths alone. The header is redrawn in
// either case because it carries the row count.
void recount(N_ROWVIEW *rv, ZEB_UI_BINDING *b, bool autosize) {
  const u32 before = rv->rowCount, n = count_of(b);
  N_RV_SETMAX(rv, n);
  N_RV_REDRAWHEADERANDFOOTER(rv);
  if (autosize && n > before) N_RV_AUTO_SIZE_COLUMNS(rv, 0);
}

// The buttons of a bound list, by role.
void set_button(N_ROWVIEW *rv, s16 element, bool enabled) {
  // An element number of zero or less means the list has no button in that role, and a view
  // without an owner window has nothing to update.
  if (element > 0 && rv->owner) QX_ELEMENT_SETSTATE(rv->owner, element, enabled ? 1 : 0);
}
void press_button(N_ROWVIEW *rv, s16 element, bool pressed) {
  if (element > 0 && rv->owner) QX_ELEMENT_SETVAL(rv->owner, element, pressed ? 1 : 0);
}

// Deletion comes first because binding_of recognises the binding by the draw procedure, which is
// cleared two steps later. The cursor's hook stays registered, so a caller whose cursor lives on
// must remove it beforehand.
void unbind(N_ROWVIEW *rv) {
  delete binding_of(rv);
  rv->ownerData = nullptr;
  N_RV_SET_WIDE_DRAWPROC(rv, nullptr);
  N_RV_SETMAX_NO_DRAW(rv, 0);
}

// Registered with the row view as user data. Messages are dropped when the view is unbound or now
// belongs to another cursor. Record and found set messages concern views of list 0, selection
// messages views of list 1, and the button states follow in both.
s32 list_hook(ZEB_CURSOR *c, s16 message, ZEB_CURS_HOOK_PARAMS *p, void *user) {
  auto *rv = static_cast<N_ROWVIEW *>(user);
  ZEB_UI_BINDING *b = binding_of(rv);
  if (!b || b->cursor != c) return 0;
  switch (message) {
    case kZEB_CURS_RECORD_CHANGED:
      if (!b->list) N_RV_REDRAW_ONE(rv, p->index);
      break;
    case kZEB_CURS_SELECTION_RECORD_CHANGED:
    case kZEB_CURS_SELECTION_CHANGED:
      if (b->list) {
        resort(b);
        recount(rv, b, true);
      }
      break;
    case kZEB_CURS_FOUND_SET_CHANGED:
    case kZEB_CURS_RECORD_REMOVED:
    case kZEB_CURS_RECORD_ADDED:
      // Echoes take records out or add them: the row count follows at once, so that no row
      // beyond the found set is ever drawn.
      if (!b->list) {
        // A replaced found set has to be put back in key order before it is counted and drawn. A
        // single record added or removed changes the count without a new sort.
        if (message == kZEB_CURS_FOUND_SET_CHANGED) resort(b);
        recount(rv, b, true);
      }
      break;
    case kZEB_CURS_QUERY_STARTED:
      // While a query runs, button C stays pressed and a further click on it aborts; button D is
      // disabled until the query is done.
      press_button(rv, rv->buttonC, true);
      set_button(rv, rv->buttonD, false);
      break;
    case kZEB_CURS_RESULTS_ADDED:
      if (!b->list) {
        resort(b);
        // Batches of results do not resize the columns. That waits for the end of the query, so
        // the widths do not jump with each batch.
        recount(rv, b, false);
      }
      break;
    case kZEB_CURS_QUERY_DONE:
      press_button(rv, rv->buttonC, false);
      // An abort disables button C, so the end of the query has to enable it again as well as
      // release it.
      set_button(rv, rv->buttonC, true);
      set_button(rv, rv->buttonD, true);
      if (!b->list) {
        recount(rv, b, false);
        N_RV_AUTO_SIZE_COLUMNS(rv, 0);
      }
      break;
    case kZEB_CURS_QUERIES_ABORTED:
      set_button(rv, rv->buttonC, false);
      break;
    case kZEB_CURS_DELETE_DONE:
      set_button(rv, rv->buttonB, true);
      break;
    case kZEB_CURS_CLOSING:
      // The cursor is walking its hooks and goes after this one: unbind without unhooking.
      unbind(rv);
      break;
    default:
      break;
  }
  return 0;
}

// Returns the rows in ascending order as a copy, so callers can edit or delete records without
// disturbing the walk over the selection.
std::vector<u32> selected_rows(N_ROWVIEW *rv) {
  std::vector<u32> rows;
  for (u32 r = 0; r < rv->rowCount; ++r)
    if (N_RV_GET_SELECTED(rv, r)) rows.push_back(r);
  return rows;
}

void beep() { SYS_BEEP(1); }

// ---- buttons ----------------------------------------------------------------------------------

bool queries_pending(ZEB_CURSOR *c) { return !c->pendingQueries.empty(); }

// The message goes out even when the base is not found; bound lists answer it by disabling button
// C until the query reports its end.
void abort_queries(ZEB_CURSOR *c) {
  if (ZEB_BASE *base = ZEB_BASE_FIND(c->baseId)) ZEB_JOB_ABORT_ALL_FOR_CURSOR(base, c->cursorId, 0, nullptr);
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_QUERIES_ABORTED, 0, 0);
}

// One button starts and stops: with queries pending a click aborts them, otherwise it opens the
// query editor on the cursor's query, creating an empty one first if there is none.
void query_button(N_ROWVIEW *rv, ZEB_CURSOR *c) {
  if (queries_pending(c)) {
    abort_queries(c);
    return;
  }
  if (!gEditors.queryEdit) return;
  if (!c->query) ZEB_CURS_SET_QUERY(c, ZEB_QUERY_NEW(&c->desc));
  // The editor may run for a while and the cursor may close meanwhile, so it is tested again
  // before its options are read.
  if (!c->query || !gEditors.queryEdit(c, c->query) || !live(c)) return;
  if (c->options & kZEB_CURS_OPT_DETACHED) {
    // A detached cursor offers the query to its hooks first. A nonzero answer means a hook took it
    // over, and the ordinary query is not started.
    if (_ZEB_CURS_CALL_HOOK(c, kZEB_CURS_DETACHED_QUERY, 0, 0)) return;
  } else if (rv->owner) {
    QX_WIND_REFRESH(rv->owner);
  }
  u32 flags = zeb_query_flags(c->query);
  // A query can carry a delete flag. Without the delete right the flag is taken out of the stored
  // query and nothing runs, so the next attempt starts without it.
  if ((flags & kZEB_QUERY_DELETE) && !may(c, kZEB_ACTION_DELETE)) {
    zeb_query_set_flags(c->query, flags & ~kZEB_QUERY_DELETE);
    beep();
    return;
  }
  ZEB_CURS_QUERY(c, nullptr, false);
}

void edit_button(N_ROWVIEW *rv, ZEB_CURSOR *c) {
  if (!gEditors.recordEdit || !may(c, kZEB_ACTION_MODIFY)) return;
  // Opens the editor on one selected row after another. An answer of 0, which means no record was
  // saved, ends the series, as does a cursor closed in the meantime.
  for (u32 r : selected_rows(rv))
    if (!live(c) || !gEditors.recordEdit(c, r, false, c->userAccess)) break;
}

void new_button(ZEB_CURSOR *c) {
  if (gEditors.recordEdit && may(c, kZEB_ACTION_CREATE)) gEditors.recordEdit(c, 0, true, c->userAccess);
}

// Without an installed question handler the answer is no, so an action that needs confirming does
// not go ahead.
bool ask(s16 list, s16 n) {
  Str255 q;
  pstr::set(q, pstr::text(GETRESSTR(list, n)));
  return QX_QUESTIONS()->AskQuestion && QX_QUESTIONS()->AskQuestion(q);
}

// Asks first, then walks the selected rows. A detached cursor drops them from its own records
// unless a hook refuses; otherwise each is marked through the cursor and the collected ids are
// sent together at the end.
void delete_button(N_ROWVIEW *rv, ZEB_CURSOR *c) {
  if (!may(c, kZEB_ACTION_DELETE) || !ask(kZEB_UI_STRINGS, 2)) return;
  std::vector<u32> rows = selected_rows(rv);
  const bool detached = c->options & kZEB_CURS_OPT_DETACHED;
  // Highest first, so that a detached removal does not move the rows still to go.
  std::sort(rows.rbegin(), rows.rend());
  for (u32 r : rows) {
    if (!live(c)) return;
    if (detached) {
      if (_ZEB_CURS_CALL_HOOK(c, kZEB_CURS_DETACHED_DELETE, r, 0)) {
        QX_STDDLG_ALERT(nullptr, kZEB_UI_ALERTS, 4, 0);
        break;
      }
      ZEB_CURS_DATA_REMOVE_ONE(c, 0, r);
    } else {
      ZEB_CURS_RECORD_DELETE(c, r, false);
    }
  }
  if (!live(c)) return;
  if (detached) _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_FOUND_SET_CHANGED, c->foundCount, 0);
  // Button B is disabled once the deletion has been started and comes back with the cursor's
  // delete-done message.
  if (live(c) && !c->deleteIds.empty() && ZEB_CURS_DELETED_DELETE(c, false)) set_button(rv, rv->buttonB, false);
}

// ---- clipboard --------------------------------------------------------------------------------

void copy_to_clipboard(N_ROWVIEW *rv) {
  std::vector<QX_DROP_ITEM> items = ZEB_UI_RV_DRAG_CREATE(rv);
  // With nothing selected the clipboard keeps its former contents, because it is cleared after
  // this test.
  if (items.empty()) return;
  QX_CLIP_CLEAR();
  for (const QX_DROP_ITEM &i : items) QX_CLIP_SET(i.data, i.size, i.flavor);
  ZEB_UI_RV_DRAG_DISPOSE(&items);
}

void paste(ZEB_CURSOR *c) {
  if (!may(c, kZEB_ACTION_CREATE) || !QX_CLIP_HAS_FLAVOR(kZEB_UI_FLAVOR_CURSOR)) return;
  std::vector<QX_DROP_ITEM> items = ZEB_UI_RV_DRAG_CREATE_FROM_CLIPBOARD();
  if (!items.empty()) ZEB_UI_INSERT_DROP(items.data(), u16(items.size()), c->desc.tableId, c->client);
  ZEB_UI_RV_DRAG_DISPOSE(&items);
}

void show_numbers(N_ROWVIEW *rv, ZEB_CURSOR *c) {
  DAILR_RECORD *dialer = DAILR_FIND();
  u32 row = 0;
  if (!dialer) return;
  // Old numbers go before the selection is looked at, so an empty selection leaves the dialer
  // without numbers.
  DAILR_CLEAR_NUMBERS(dialer);
  if (!N_RV_GET_FIRST_SELECTED_X(rv, &row)) return;
  for (u16 f = 1; f < c->desc.fieldCount; ++f) {
    if (!(c->fields[f].flags & kZEB_FIELD_PHONE)) continue;
    Str255 number;
    ZEB_CURS_DATA_TO_STRING(c, 0, c->fields[f].id, row, number);
    DAILR_ADD_NUMBER(dialer, c->fields[f].name, number);
  }
}

void column_menu(N_ROWVIEW *rv, ZEB_CURSOR *c) {
  QX_MENU *menu = QX_MENU_NEW(kZEB_UI_COLUMN_MENU, QXP(""));
  if (!menu) return;
  // Items are appended in field order, hidden fields included, which matches the column ids given
  // out when the list was bound.
  for (u16 f = 0; f < c->desc.fieldCount; ++f) QX_MENU_APPEND_ITEM(menu, c->fields[f].name, 0, 0);
  N_RV_HANDLE_COLUMN_POPUP(rv, menu);
  QX_MENU_KILL(menu);
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);
}

void list_click(N_ROWVIEW *rv, QX_WINDOW *w, ZEB_CURSOR *c) {
  const bool fixed = c->options & kZEB_CURS_OPT_LIST_NO_SORT;
  s16 column = 0;
  // A cursor with the no-sort option passes neither a sort nor a drag procedure, so header clicks
  // and row drags do nothing to its records.
  const s16 click = N_RV_HANDLE_EXTENDED(rv, fixed ? nullptr : ZEB_UI_RV_SORT, fixed ? nullptr : ZEB_UI_RV_DRAG, &column);
  if (!live(c)) return;
  switch (click) {
    case kN_RV_CLICK_DOUBLE:
      // In a modal window of this module a double click stands for OK and goes through the
      // window's own hook. Elsewhere it opens the editor.
      if (w->windowId == kZEB_UI_WINDOW_ID && (w->flags & kQX_WIND_FLAG_MODAL))
        w->hook(w, kQX_WIND_MSG_ELEMENT_HIT, 0, kZEB_UI_PICK_OK, nullptr, nullptr, w->hookData);
      else
        edit_button(rv, c);
      break;
    case kN_RV_CLICK_HEADER_CONTEXT:
      column_menu(rv, c);
      break;
    case kN_RV_CLICK_SELECTION_CHANGED:
      show_numbers(rv, c);
      break;
    default:
      break;
  }
}

// Reorders the record bytes inside the found set itself, in steps of recordSize, then redraws and
// tells the hooks. A view of the selection is left as it is.
void move_rows(N_ROWVIEW *rv, ZEB_UI_BINDING *b, const void *ptr) {
  const auto *swap = static_cast<const QX_DRAG_SWAP *>(ptr);
  ZEB_CURSOR *c = b->cursor;
  if (!swap || !live(c) || b->list) return;
  N_RV_HANDLE_SWAP_ITEMS(rv, c->foundSet.data(), c->desc.recordSize, swap->from, swap->to);
  N_RV_REDRAW(rv);
  tell_swap(c, 0);
}

// A u32 in the machine's order, as the clipboard and drags carry this program's own items.
void put_u32(std::vector<u8> &out, u32 v) {
  u8 b[4];
  zeb_put_u32(b, v);
  out.insert(out.end(), b, b + 4);
}

QX_DROP_ITEM block_item(u32 flavor, const void *data, u32 size) {
  QX_DROP_ITEM i{};
  i.flavor = flavor;
  i.size = size;
  // At least one byte is requested, so an empty payload still gets a block and a null pointer
  // means that the allocation failed.
  i.data = MEM_NEW_PTR(std::max<u32>(size, 1), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (i.data && size) std::memcpy(i.data, data, size);
  i.flags = kQX_DRAG_RELEASE_BLOCK;
  return i;
}

// Builds all five items or none. The cursor block is four u32 values, 16 bytes in all, in the
// order in which ZEB_UI_CURSOR_FROM_DROP reads them: base id, table id, options, record size.
std::vector<QX_DROP_ITEM> build_items(ZEB_CURSOR *c, const std::vector<u8> &records) {
  std::vector<QX_DROP_ITEM> items;
  const std::string text = pstr::text(GETRESSTR(kZEB_UI_STRINGS, 1));
  const std::string ztext = text + '\0';
  std::vector<u8> fields(size_t(c->desc.fieldCount) * kZEB_FIELD_SIZE);
  for (u16 f = 0; f < c->desc.fieldCount; ++f)
    ZEB_FIELD_ENCODE(&c->fields[f], fields.data() + size_t(f) * kZEB_FIELD_SIZE, kZEB_HOST_BIG);
  std::vector<u8> cursor;
  put_u32(cursor, c->baseId);
  put_u32(cursor, c->desc.tableId);
  put_u32(cursor, c->options);
  put_u32(cursor, c->desc.recordSize);
  items.push_back(block_item(c->desc.tableId, ztext.data(), u32(ztext.size())));
  items.push_back(block_item(kZEB_UI_FLAVOR_DATA, records.data(), u32(records.size())));
  items.push_back(block_item(kZEB_UI_FLAVOR_FIELDS, fields.data(), u32(fields.size())));
  items.push_back(block_item(kZEB_UI_FLAVOR_CURSOR, cursor.data(), u32(cursor.size())));
  items.push_back(block_item(kQX_FLAVOR_TEXT, ztext.data(), u32(ztext.size())));
  for (QX_DROP_ITEM &i : items)
    if (!i.data) {
      // Disposing clears the vector this loop is walking, so the loop has to end right after it.
      ZEB_UI_RV_DRAG_DISPOSE(&items);
      break;
    }
  return items;
}

// Copies of the records of the same-id, same-type fields of source into target's selection.
void copy_matching_fields(ZEB_CURSOR *source, ZEB_CURSOR *target, u32 count) {
  bool made = false;
  for (u16 sf = 0; sf < source->desc.fieldCount; ++sf) {
    const ZEB_FIELD &s = source->fields[sf];
    ZEB_FIELD *t = ZEB_CURS_GET_FIELD(target, s.id);
    if (!t || t->type != s.type) continue;
    // The selection is created at the first matching field. When no field matches, the target gets
    // no records, rather than a row of blanks for each source record.
    if (!made && !(made = ZEB_CURS_SELECTION_CREATE(target, count, true))) return;
    for (u32 r = 0; r < count; ++r) {
      u32 size = 0;
      const u8 *v = _ZEB_CURS_FIELD_GETDATA(source, 0, s.id, r, &size, nullptr);
      if (v) ZEB_CURS_FIELD_SET_EXTENDED(target, 1, s.id, r, v, size, kZEB_CURS_SET_NO_HOOK | kZEB_CURS_SET_FULL_SIZE);
    }
  }
  if (made) ZEB_CURS_SELECTION_INSERT(target, false);
}

}  // namespace

// ---- binding ----------------------------------------------------------------------------------

void ZEB_UI_SET_EDITORS(const ZEB_UI_EDITORS *editors) { gEditors = editors ? *editors : ZEB_UI_EDITORS{}; }
const ZEB_UI_EDITORS *_ZEB_UI_EDITORS() { return &gEditors; }

ZEB_CURSOR *ZEB_UI_RV_CURSOR(N_ROWVIEW *rv) {
  ZEB_UI_BINDING *b = binding_of(rv);
  return b ? live(b->cursor) : nullptr;
}

// The view owns the binding from here until unbind deletes it. The draw procedure must be set
// along with ownerData, since binding_of relies on both.
bool ZEB_UI_RV_ATTACH(N_ROWVIEW *rv, ZEB_CURSOR *cursor) {
  if (!rv || !live(cursor)) return false;
  auto *b = new (std::nothrow) ZEB_UI_BINDING{cursor, 0};
  if (!b) return false;
  rv->ownerData = b;
  N_RV_SET_WIDE_DRAWPROC(rv, ZEB_UI_RV);
  const u16 columns = std::min<u16>(cursor->desc.fieldCount, kN_RV_MAX_COLUMNS);
  rv->columnCount = columns;
  for (u16 f = 0; f < columns; ++f) {
    N_RV_COLUMN &col = rv->columns[f];
    // The low bits hold the column's id, which is the field index, so a column can be moved and
    // still name its field. Hidden and sort marks share the same word.
    col.bits = u16(f & kN_RV_COL_ID_MASK);
    if (cursor->fields[f].flags & kZEB_FIELD_HIDDEN) col.bits |= kN_RV_COL_HIDDEN;
    for (const ZEB_SORT_KEY &k : cursor->sortKeys)
      if (k.field == f) col.bits |= u16((k.descending ? 2 : 1) << kN_RV_COL_SORT_SHIFT);
  }
  _N_RV_CALC_RECTS(rv);
  ZEB_CURS_ADD_HOOK(cursor, list_hook, rv);
  N_RV_SETMAX_NO_DRAW(rv, ZEB_CURS_RECORD_COUNT(cursor, 0));
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);
  return true;
}

void ZEB_UI_RV_DETTACH(N_ROWVIEW *rv) {
  ZEB_UI_BINDING *b = binding_of(rv);
  if (!b) return;
  if (live(b->cursor)) ZEB_CURS_REM_HOOK(b->cursor, list_hook, rv);
  unbind(rv);
}

// Draws one header or one cell. The column argument is a field index, not a position on screen,
// and anything that cannot be drawn, such as a view whose cursor is gone, is skipped.
s32 ZEB_UI_RV(N_ROWVIEW *rv, u16 kind, u32 row, u16 column, Rect cell, u8 active) {
  ZEB_UI_BINDING *b = binding_of(rv);
  QX_GDI *g = N_RV_GET_GDI(rv);
  ZEB_CURSOR *c = b ? live(b->cursor) : nullptr;
  const ZEB_FIELD *f = c ? field_of(c, column) : nullptr;
  if (!g || !f) return 0;
  Str255 t;
  if (kind == kN_RV_DRAW_HEADER) {
    std::string h = pstr::text(f->name);
    u16 firstShown = 0;
    while (firstShown < rv->columnCount && N_RV_COL_IS_HIDDEN(rv->columns[firstShown])) ++firstShown;
    // The first visible column also shows the row count: with 42 rows, a field named Name is
    // headed "Name (42)". Hiding or moving columns moves the count with it.
    if (firstShown < rv->columnCount && N_RV_COL_ID(rv->columns[firstShown]) == column)
      h += " (" + std::to_string(rv->rowCount) + ")";
    GDI_SET_TEXT_SPECS(g, ap.fontNames[3], is_sort_key(c, column) ? 1 : 0, ap.fontSizes[3]);
    pstr::set(t, h, 255);
  } else if (kind == kN_RV_DRAW_CELL) {
    if (row >= count_of(b)) return 0;
    N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, 1, active);
    ZEB_HOOK_PARAMS p = params_for(c);
    p.field = f;
    p.fieldId = f->id;
    p.recordIndex = row;
    p.list = b->list;
    p.number = column;
    p.cell = &cell;
    // A nonzero answer means that a hook has drawn the cell itself, so the default text is left
    // out.
    if (call_hook(kZEB_HOOK_CUSTOM_RV_DRAW, p)) return 0;
    ZEB_CURS_DATA_TO_STRING(c, b->list, f->id, row, t);
  } else {
    return 0;
  }
  DRW_STRING(g, t);
  return 0;
}

// A plain click replaces the sort order, while holding shift keeps the existing keys and adds this
// column. The key is set first and the records are sorted in a second call; when that fails the
// rows are not redrawn.
u8 ZEB_UI_RV_SORT(N_ROWVIEW *rv, u16 column, u8 ascending) {
  ZEB_UI_BINDING *b = binding_of(rv);
  ZEB_CURSOR *c = b ? live(b->cursor) : nullptr;
  const ZEB_FIELD *f = c ? field_of(c, column) : nullptr;
  if (!f || (c->options & kZEB_CURS_OPT_LIST_NO_SORT)) return 0;
  if (!(QX_CORE_GET_MODKEYS() & kQX_MOD_SHIFT)) {
    for (u16 k = 0; k < rv->columnCount; ++k) rv->columns[k].bits &= u16(~kN_RV_COL_SORT_MASK);
    ZEB_CURS_UNSORT(c);
  }
  for (u16 k = 0; k < rv->columnCount; ++k)
    if (N_RV_COL_ID(rv->columns[k]) == column)
      rv->columns[k].bits = u16((rv->columns[k].bits & ~kN_RV_COL_SORT_MASK) |
                                ((ascending ? 1 : 2) << kN_RV_COL_SORT_SHIFT));
  ZEB_CURS_SORT(c, b->list, f->id, ascending ? 0 : 1, kZEB_CURS_SORT_SET_KEY);
  if (!ZEB_CURS_SORT(c, b->list, 0, 0, kZEB_CURS_SORT_NOW)) return 1;
  tell_swap(c, b->list);
  N_RV_REDRAW(rv);
  return 1;
}

std::vector<QX_DROP_ITEM> ZEB_UI_RV_DRAG_CREATE(N_ROWVIEW *rv) {
  ZEB_UI_BINDING *b = binding_of(rv);
  ZEB_CURSOR *c = b ? live(b->cursor) : nullptr;
  if (!c) return {};
  std::vector<u8> records;
  for (u32 r : selected_rows(rv))
    if (const u8 *rec = _ZEB_CURS_RECORD_GETDATA(c, b->list, r)) records.insert(records.end(), rec, rec + c->desc.recordSize);
  if (records.empty()) return {};
  return build_items(c, records);
}

// Flavours the clipboard lacks are left out, so the list may be short or empty. The item flavoured
// by table id is not fetched, as inserting does not need it.
std::vector<QX_DROP_ITEM> ZEB_UI_RV_DRAG_CREATE_FROM_CLIPBOARD() {
  std::vector<QX_DROP_ITEM> items;
  for (u32 flavor : {kZEB_UI_FLAVOR_DATA, kZEB_UI_FLAVOR_FIELDS, kZEB_UI_FLAVOR_CURSOR, kQX_FLAVOR_TEXT}) {
    u32 size = 0;
    void *data = QX_CLIP_GET(&size, flavor);
    if (!data) continue;
    QX_DROP_ITEM i{};
    i.flavor = flavor;
    i.data = data;
    i.size = size;
    i.flags = kQX_DRAG_RELEASE_BLOCK;
    items.push_back(i);
  }
  return items;
}

void ZEB_UI_RV_DRAG_DISPOSE(std::vector<QX_DROP_ITEM> *items) {
  if (!items) return;
  for (QX_DROP_ITEM &i : *items) MEM_DISPOSE_PTR(&i.data);
  items->clear();
}

void ZEB_UI_RV_DRAG(N_ROWVIEW *rv) {
  std::vector<QX_DROP_ITEM> items = ZEB_UI_RV_DRAG_CREATE(rv);
  if (items.empty() || !rv->owner) return;
  // The drag layer frees the blocks after the drag.
  QX_DRAG(rv->owner, rv->elementIndex, items.data(), u16(items.size()), nullptr, nullptr, kQX_DRAG_SELF_DROP);
}

bool ZEB_UI_CURSOR_FROM_DROP(const QX_DROP_ITEM *items, u16 count, ZEB_UI_DROPPED *out) {
  const QX_DROP_ITEM *cur = nullptr, *data = nullptr;
  for (u16 i = 0; i < count; ++i) {
    if (items[i].flavor == kZEB_UI_FLAVOR_CURSOR) cur = &items[i];
    if (items[i].flavor == kZEB_UI_FLAVOR_DATA) data = &items[i];
  }
  // The size test guards the four reads that follow, which reach up to byte 16.
  if (!cur || !data || !cur->data || cur->size < kZEB_UI_CURSOR_ITEM_SIZE) return false;
  const auto *p = static_cast<const u8 *>(cur->data);
  out->baseId = zeb_get_u32(p);
  out->tableId = zeb_get_u32(p + 4);
  out->options = zeb_get_u32(p + 8);
  out->recordSize = zeb_get_u32(p + 12);
  // Zero is ruled out before it can divide. With a record size of 64, 192 bytes give 3 records,
  // while 200 bytes leave a remainder of 8 and are refused.
  if (!out->recordSize || !data->data || data->size % out->recordSize) return false;
  out->count = data->size / out->recordSize;
  // Points into the item's block, so the result must not outlive the items.
  out->records = static_cast<const u8 *>(data->data);
  return out->count > 0;
}

// Inserts through a temporary cursor on the destination table. Records of the same table are taken
// over whole; those of another table are copied field by field.
bool ZEB_UI_INSERT_DROP(const QX_DROP_ITEM *items, u16 count, u32 tableId, CLS_CLIENT *connection) {
  ZEB_UI_DROPPED d{};
  if (!ZEB_UI_CURSOR_FROM_DROP(items, count, &d)) return false;
  const u32 raw = d.options & kZEB_CURS_OPT_RAW;
  ZEB_CURSOR *target = ZEB_CURS_NEW(d.baseId, tableId, kZEB_CURS_OPT_NO_ECHOES | raw, connection, nullptr, nullptr);
  if (!target) return false;
  bool ok = true;
  // Whole records are copied byte for byte, so within one table both sides must agree on the
  // record size.
  if (target->desc.recordSize != d.recordSize && tableId == d.tableId) ok = false;
  if (ok && tableId == d.tableId) {
    std::vector<u8> records(d.records, d.records + size_t(d.count) * d.recordSize);
    ok = ZEB_CURS_SELECTION_SET(target, std::move(records), d.count);
    // Each copy is a record of its own: a new id rather than the dragged record's.
    for (u32 r = d.count; ok && r-- > 0;) {
      ZEB_CURS_FIELD_SET_BY_VAL(target, 1, kZEB_FIELD_ID_RECORD, r, ZEB_CURS_GET_NEW_ID(target));
      ZEB_HOOK_PARAMS p = params_for(target);
      p.record = _ZEB_CURS_RECORD_GETDATA(target, 1, r);
      p.recordIndex = r;
      p.list = 1;
      call_hook(kZEB_HOOK_PREP_DATA, p);
    }
    if (ok) ok = ZEB_CURS_SELECTION_INSERT(target, false);
  } else if (ok) {
    // The source's records through a detached cursor of the source's table, so that every
    // field is read by its own description.
    ZEB_CURSOR *source = ZEB_CURS_NEW(d.baseId, d.tableId, kZEB_CURS_OPT_NO_ECHOES | raw, connection, nullptr, nullptr);
    ZEB_CURSOR *holder = source ? ZEB_CURS_CLONE(source, 0, kZEB_CURS_OPT_DETACHED | raw) : nullptr;
    ZEB_CURS_DISPOSE(&source);
    // The dropped size must match the source table's current record size, or the fields would be
    // read at the wrong offsets.
    ok = holder && holder->desc.recordSize == d.recordSize && ZEB_CURS_FOUND_SET(holder, d.records, d.count);
    if (ok) copy_matching_fields(holder, target, d.count);
    ZEB_CURS_DISPOSE(&holder);
  }
  ZEB_CURS_DISPOSE(&target);
  return ok;
}

bool ZEB_UI_RV_HANDLE_EVENT(N_ROWVIEW *rv, QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *,
                            void *ptr) {
  ZEB_UI_BINDING *b = binding_of(rv);
  ZEB_CURSOR *c = b ? live(b->cursor) : nullptr;
  if (!c) return false;
  s16 focusIndex = 0;
  // Focus needs both this window and this list's element, so that another field in the same window
  // keeps its own copy, paste and select-all.
  const bool focused = QX_WIND_GETFOCUS(&focusIndex) == w && focusIndex == rv->elementIndex;
  switch (message) {
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == rv->buttonC) query_button(rv, c);
      else if (index == rv->buttonA) new_button(c);
      else if (index == rv->buttonD) edit_button(rv, c);
      else if (index == rv->buttonB) delete_button(rv, c);
      else if (index == rv->elementIndex) list_click(rv, w, c);
      else return false;
      return true;
    case kQX_WIND_MSG_DROP:
      // For a drop, p2 is the number of items in ptr.
      if (index != rv->elementIndex || !ptr || p2 <= 0) return false;
      if (may(c, kZEB_ACTION_CREATE))
        ZEB_UI_INSERT_DROP(static_cast<const QX_DROP_ITEM *>(ptr), u16(p2), c->desc.tableId, c->client);
      return true;
    case kQX_WIND_MSG_SWAP:
      if (index != rv->elementIndex) return false;
      move_rows(rv, b, ptr);
      return true;
    case kQX_WIND_MSG_COPY:
      if (!focused) return false;
      copy_to_clipboard(rv);
      return true;
    case kQX_WIND_MSG_PASTE:
      if (!focused) return false;
      paste(c);
      return true;
    case kQX_WIND_MSG_CUT:
      if (!focused) return false;
      // The copy has to come before the deletion, which removes the rows it reads. If the user
      // declines the question, the records stay and the copy remains on the clipboard.
      copy_to_clipboard(rv);
      delete_button(rv, c);
      return true;
    case kQX_WIND_MSG_CLEAR:
      delete_button(rv, c);
      return true;
    case kQX_WIND_MSG_RV_BUTTON_C:
      query_button(rv, c);
      return true;
    case kQX_WIND_MSG_SELECT_ALL:
      if (!focused) return false;
      N_RV_SELECT_ALL(rv, 1);
      return true;
    case kQX_WIND_MSG_PRINT: {
      if (!focused) return false;
      ZEB_HOOK_PARAMS p = params_for(c);
      // A hook that answers nonzero has taken over printing, and the built-in print is skipped.
      if (call_hook(kZEB_HOOK_PRINT_INTERCEPT, p)) return true;
      Str255 title{};
      QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_TITLE, title);
      ZEB_EXCHANGE_PRINT(c, b->list, 0, title);
      return true;
    }
    default:
      return false;
  }
}

// The called flag is dropped, so a result of 0 covers both no hook at all and hooks that declined.
s32 zeb_ui_call_hook(s16 kind, ZEB_HOOK_PARAMS &p) {
  bool called = false;
  return _ZEB_HOOK_CALL(kind, &p, {kZEB_HOOK_WALK_NONZERO, kZEB_HOOK_FIELD_ANY, true}, &called);
}

// The cursor is dereferenced and must be live. The description points into it, so the block must
// not be used after the cursor closes; fields not set here stay zero.
ZEB_HOOK_PARAMS zeb_ui_hook_params(ZEB_CURSOR *c) {
  ZEB_HOOK_PARAMS p{};
  p.cursor = c;
  p.tableId = c->desc.tableId;
  p.baseId = c->baseId;
  p.description = &c->desc;
  return p;
}
