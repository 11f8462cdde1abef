// The record list window and the pick-by-field dialog, both owning one bound list.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "clock.h"
#include "cls_client.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_dlg.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_nrowv.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "zeb_common.h"
#include "zeb_cursor.h"
#include "zeb_exchange.h"
#include "zeb_query.h"
#include "zeb_settings_dialogs.h"
#include "zeb_ui_exchange.h"
#include "zeb_ui_internal.h"
#include "zeb_ui_monitor.h"
#include "zeb_ui_query.h"
#include "zeb_ui_record.h"

namespace {

// A list window allows several selected rows and sort marks; kPickFlags leaves both out, since a
// pick hands back the value of one row.
constexpr u32 kListFlags = kN_RV_INIT_HSCROLL | kN_RV_INIT_MULTISELECT | kN_RV_INIT_COLUMN_LINES |
                           kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES | kN_RV_INIT_SORT_MARKS;
constexpr u32 kPickFlags = kN_RV_INIT_HSCROLL | kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES;
constexpr u32 kDefaultViewKind = kQX_VIEW_KIND_CLOSE | kQX_VIEW_KIND_ZOOM | kQX_VIEW_KIND_GROW;
constexpr u16 kBusyFrames = 6;
constexpr u32 kBusyTicks = 15;
constexpr u16 kFirstColumn = 200, kSecondColumn = 100;
constexpr s16 kStatusTextSize = 9;
constexpr u16 kMinSize = 120;
constexpr u32 kTitleMax = 63;

// Windows keep plain cursor pointers that can outlive the cursor, so the code passes them through
// here and tests the result for null.
ZEB_CURSOR *live(ZEB_CURSOR *c) { return _ZEB_CURS_EXISTS(c) ? c : nullptr; }
bool may(ZEB_CURSOR *c, s16 action) { return live(c) && ZEB_CURS_GET_ACTION_ACCESS(c, action); }

// The list's buttons, by the user's access: new, delete, edit and query element indexes, 0
// for a button the user may not use (query and new/edit only with their editor).
struct Buttons {
  s16 newRecord, remove, edit, query;
};
// Reads the access level stored in the cursor, so that must be set before the list is made. A user
// with browse rights only, with both editors installed, gets {0, 0, 0, query}.
Buttons buttons_for(ZEB_CURSOR *c, Buttons all) {
  const ZEB_UI_EDITORS *ed = _ZEB_UI_EDITORS();
  return {.newRecord = ed->recordEdit && may(c, kZEB_ACTION_CREATE) ? all.newRecord : s16(0),
          .remove = may(c, kZEB_ACTION_DELETE) ? all.remove : s16(0),
          .edit = ed->recordEdit && may(c, kZEB_ACTION_MODIFY) ? all.edit : s16(0),
          .query = ed->queryEdit && may(c, kZEB_ACTION_BROWSE) ? all.query : s16(0)};
}

// A bound list on the window's elements, as both windows make it.
N_ROWVIEW *make_list(QX_WINDOW *w, ZEB_CURSOR *c, s16 list, s16 vbar, s16 hbar, Buttons all, u32 flags) {
  const Buttons b = buttons_for(c, all);
  // A button refused by buttons_for has become 0 in b, so its element index matches none of the
  // four and the element is hidden. With remove refused, all.remove finds no equal and disappears.
  for (s16 unused : {all.newRecord, all.remove, all.edit, all.query})
    if (unused != b.newRecord && unused != b.remove && unused != b.edit && unused != b.query) QX_ELEMENT_SETVIS(w, unused, 0);
  N_ROWVIEW *rv = N_RV_INIT_NEW(w, list, vbar, hbar, b.newRecord, b.remove, b.edit, b.query, 2, flags, nullptr, nullptr);
  if (!rv) return nullptr;
  rv->rowHeight = u16(ap.fontSizes[3] + 4);
  rv->columns[0].width = kFirstColumn;
  rv->columns[1].width = kSecondColumn;
  ZEB_UI_RV_ATTACH(rv, c);
  QX_WIND_ADD_FOCUS(w, list);
  QX_WIND_SETFOCUS(w, list);
  return rv;
}

// Gives an empty string for a null cursor or one without a query; draw_status then draws nothing.
std::string query_text(ZEB_CURSOR *c) {
  if (!c || !c->query) return {};
  ZEB_QUERY_TEXT_SOURCE source{.desc = &c->desc, .value_text = nullptr, .user = nullptr};
  Str255 t{};
  ZEB_QUERY_TO_STRING(c->query, &source, t);
  return pstr::text(t);
}

void start_busy(ZEB_UI_WINDOW *u) {
  u->queryRunning = 1;
  u->busyCursor = kZEB_UI_BUSY_CURSOR;
  u->nextFrame = TickCount() + kBusyTicks;
}

// Returns 0 while no query runs, which lets the window hooks fall through to the standard cursor
// handling. The frame advances only when this is called at or after nextFrame.
s32 busy_cursor(ZEB_UI_WINDOW *u) {
  if (!u->queryRunning) return 0;
  if (TickCount() >= u->nextFrame) {
    // The offset from the first frame wraps at kBusyFrames: offset 4 goes to 5, and offset 5 to (5
    // + 1) % 6 = 0.
    u->busyCursor = u16(kZEB_UI_BUSY_CURSOR + (u->busyCursor - kZEB_UI_BUSY_CURSOR + 1) % kBusyFrames);
    u->nextFrame = TickCount() + kBusyTicks;
  }
  return u->busyCursor;
}

// The first query a window runs by itself: at once for tables that ask for it, or through
// the query editor (the pick dialog for every other table too).
void first_query(ZEB_UI_WINDOW *u, bool editorOtherwise) {
  // Cleared before anything else, so a later idle message does not start the first query again,
  // even when the function returns early below.
  u->firstQueryPending = 0;
  ZEB_CURSOR *c = live(u->cursor);
  if (!c || (c->options & kZEB_CURS_OPT_NO_FIRST_QUERY) || !u->list) return;
  const u32 flags = ZEB_CURS_GET_TABLE_FLAGS(c);
  if (flags & kZEB_DESC_OPTION_8) {
    // A query already set on the cursor is kept; only a cursor without one gets a new query for
    // its table.
    if (!c->query) ZEB_CURS_SET_QUERY(c, ZEB_QUERY_NEW(&c->desc));
    ZEB_CURS_QUERY(c, nullptr, false);
  } else if (editorOtherwise || (flags & kZEB_DESC_OPTION_100)) {
    // Passes the list a button hit instead of calling the editor directly, so this takes the same
    // path as a click by the user.
    ZEB_UI_RV_HANDLE_EVENT(u->list, u->window, kQX_WIND_MSG_ELEMENT_HIT, 0, u->list->buttonC, nullptr, nullptr);
  }
}

// ---- the record list window ----------------------------------------------------------------

s32 window_cursor_hook(ZEB_CURSOR *c, s16 message, ZEB_CURS_HOOK_PARAMS *, void *user) {
  auto *u = static_cast<ZEB_UI_WINDOW *>(user);
  switch (message) {
    case kZEB_CURS_QUERY_STARTED: {
      start_busy(u);
      // The title is saved only once. Later queries build on the saved text, so "Orders: a"
      // becomes "Orders: b" and not "Orders: a: b".
      if (!u->baseTitle[0]) QX_WIND_GET_PROPERTY(u->window, kQX_WIND_PROP_TITLE, u->baseTitle);
      Str255 t;
      // The cut applies to the whole title: a 10 byte base title and the 2 byte separator leave 51
      // bytes for the query text.
      pstr::set(t, (pstr::text(u->baseTitle) + ": " + query_text(c)).substr(0, kTitleMax));
      QX_WIND_SET_PROPERTY(u->window, kQX_WIND_PROP_TITLE, 0, t);
      QX_WIND_REFRESH(u->window);
      break;
    }
    case kZEB_CURS_QUERY_DONE:
      u->queryRunning = 0;
      break;
    case kZEB_CURS_CLOSING:
      // Must be set before the kill: closing the window runs ZEB_UI_WIND_DETTACH, which on this
      // flag only forgets the cursor instead of unhooking or disposing of one that is already
      // closing. The kill can also free u, so nothing may use u after it.
      u->cursorClosing = 1;
      if (QX_WIND_EXISTS(u->window)) QX_WIND_KILL(u->window);
      break;
    default:
      break;
  }
  return 0;
}

void draw_status(QX_WINDOW *w, ZEB_UI_WINDOW *u) {
  QX_GDI *g = QX_WIND_GET_GDI(w);
  ZEB_CURSOR *c = live(u->cursor);
  if (!g || !c) return;
  const std::string q = query_text(c);
  if (q.empty()) return;
  const bool detached = c->options & kZEB_CURS_OPT_DETACHED;
  Str255 t;
  pstr::set(t, pstr::text(GETRESSTR(kZEB_UI_STRINGS, detached ? 13 : 14)) + (detached ? " " : "") + q, 255);
  GDI_SET_TEXT_SPECS(g, ap.fontNames[0], 0, kStatusTextSize);
  // The text goes into the strip above the list, whose top edge the size hook keeps at 20.
  DRW_MOVETO(g, 3, 11);
  DRW_STRING(g, t);
}

void window_opened(QX_WINDOW *w, ZEB_UI_WINDOW *u) {
  ZEB_CURSOR *c = u->cursor;
  // Stored first because window_cursor_hook and first_query reach the window through u. The id set
  // next is one of the marks ZEB_UI_WIND_DETTACH checks.
  u->window = w;
  w->windowId = kZEB_UI_WINDOW_ID;
  // Only marks the query as due; the hook runs it on an idle message, once the list exists.
  if (!(c->options & kZEB_CURS_OPT_NO_FIRST_QUERY)) u->firstQueryPending = 1;
  u->list = make_list(w, c, kZEB_UI_LIST, kZEB_UI_LIST_VBAR, kZEB_UI_LIST_HBAR,
                      {kZEB_UI_LIST_NEW, kZEB_UI_LIST_DELETE, kZEB_UI_LIST_EDIT, kZEB_UI_LIST_QUERY}, kListFlags);
  if (!u->list) return;
  if (may(c, kZEB_ACTION_CREATE)) {
    QX_DRAG_ADD_ELEMENT_FLAVOR(w, kZEB_UI_LIST, c->desc.tableId);
    QX_DRAG_ADD_ELEMENT_FLAVOR(w, kZEB_UI_LIST, kQX_FLAVOR_ANY);
  }
  // The unary plus turns the captureless lambda into a plain function pointer, which the cast to
  // void * needs. The hook raises the size to kMinSize in both directions before it places the
  // list.
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_SIZE_HOOK, 0, reinterpret_cast<void *>(+[](QX_WINDOW *win, u16 *width, u16 *height) -> u8 {
    *width = std::max(*width, kMinSize);
    *height = std::max(*height, kMinSize);
    // The order is top, left, bottom, right. A window 400 wide and 300 high gives a list from (3,
    // 20) to (380, 280), leaving 20 at the right and bottom.
    const Rect r{20, 3, s16(*height - 20), s16(*width - 20)};
    QX_ELEMENT_SETPOS_EXTENDED(win, kZEB_UI_LIST, &r, 0);
    *width = u16(r.right + 20);
    *height = u16(r.bottom + 20);
    return 1;
  }));
  if (c->options & kZEB_CURS_OPT_DETACHED) QX_ELEMENT_SETSTATE(w, kZEB_UI_LIST_QUERY, 0);
}

// ---- pick by field ---------------------------------------------------------------------------

u32 value_size(ZEB_CURSOR *c, u32 fieldId) {
  if (fieldId == kZEB_FIELD_ID_RECORD) return 4;
  const ZEB_FIELD *f = ZEB_CURS_GET_FIELD(c, fieldId);
  return f ? f->size : 0;
}

// Selects the first found row whose match field equals the caller's value byte for byte, and
// leaves the selection alone when there is none. p->value must therefore hold a full match field
// value on entry.
void preselect(ZEB_UI_PICK *p) {
  ZEB_CURSOR *c = live(p->w.cursor);
  if (!c || !p->value || !p->w.list) return;
  const u32 size = value_size(c, p->matchField);
  for (u32 r = 0; r < c->foundCount && size; ++r) {
    u32 got = 0;
    const u8 *v = _ZEB_CURS_FIELD_GETDATA(c, 0, p->matchField, r, &got, nullptr);
    // The length is tested before the compare, so a row with shorter data is skipped and memcmp
    // does not read past it.
    if (v && got >= size && std::memcmp(v, p->value, size) == 0) {
      N_RV_SELECT_ITEM(p->w.list, r);
      return;
    }
  }
}

s32 pick_cursor_hook(ZEB_CURSOR *, s16 message, ZEB_CURS_HOOK_PARAMS *, void *user) {
  auto *p = static_cast<ZEB_UI_PICK *>(user);
  if (message == kZEB_CURS_QUERY_STARTED) start_busy(&p->w);
  if (message == kZEB_CURS_QUERY_DONE) {
    p->w.queryRunning = 0;
    // Only now are the found rows there to be searched; this repeats after each query run in the
    // dialog.
    preselect(p);
  }
  return 0;
}

void pick_ok(QX_WINDOW *w, ZEB_UI_PICK *p) {
  ZEB_CURSOR *c = live(p->w.cursor);
  N_ROWVIEW *rv = p->w.list;
  const u32 row = rv ? rv->currentRow : kN_RV_NO_ROW;
  // An empty list, no current row or a row beyond the selection ends the dialog like a cancel:
  // p->result stays 0 and the caller's value is untouched.
  if (!c || !p->value || !rv || !rv->rowCount || row >= c->foundCount) {
    QX_DLG_DONE(w, 0);
    return;
  }
  u32 got = 0;
  const u32 size = value_size(c, p->readField);
  const u8 *v = _ZEB_CURS_FIELD_GETDATA(c, 0, p->readField, row, &got, nullptr);
  if (!v || got < size) {
    QX_DLG_DONE(w, 0);
    return;
  }
  std::memcpy(p->value, v, size);
  if (p->presence && _ZEB_CURS_DESC_HAS_FIELD_FLAGS(&c->desc)) {
    // The presence byte follows the value, at v[4] for a 4 byte field. For the record id it is
    // read behind the whole record head instead of behind the id.
    const u32 after = p->readField == kZEB_FIELD_ID_RECORD ? kZEB_RECORD_HEAD_SIZE : size;
    *p->presence = v[after];
  }
  // The caller gets this field as its answer, not the code given to QX_DLG_DONE, so it is set only
  // after the value has been copied.
  p->result = 1;
  QX_DLG_DONE(w, 1);
}

void pick_opened(QX_WINDOW *w, ZEB_UI_PICK *p) {
  ZEB_CURSOR *c = p->w.cursor;
  p->w.window = w;
  w->windowId = kZEB_UI_WINDOW_ID;
  p->w.list = make_list(w, c, kZEB_UI_PICK_LIST, kZEB_UI_PICK_VBAR, kZEB_UI_PICK_HBAR,
                        {kZEB_UI_PICK_NEW, kZEB_UI_PICK_DELETE, kZEB_UI_PICK_EDIT, kZEB_UI_PICK_QUERY}, kPickFlags);
  if (!p->w.list) return;
  Str255 box;
  pstr::set(box, pstr::text(GETRESSTR(kZEB_UI_STRINGS, 3)) + pstr::text(c->desc.name) + "\":", 255);
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kZEB_UI_PICK_BOX, nullptr, 0, box, nullptr);
  N_RV_AUTO_SIZE_COLUMNS(p->w.list, 0);
  ZEB_CURS_ADD_HOOK(c, pick_cursor_hook, p);
  // A cursor supplied by the caller gets no first query, so its present rows are searched at once.
  // Otherwise pick_cursor_hook does it when the query is done.
  if (!p->w.firstQueryPending) preselect(p);
}

}  // namespace

// Ownership passes only on success: when this returns null the cursor still belongs to the caller,
// even with ownsCursor set.
QX_WINDOW *ZEB_UI_WIND_ATTACH(ZEB_CURSOR *cursor, ConstStringPtr title, u32 userAccess, u32 windowFlags,
                              bool ownsCursor) {
  if (!live(cursor)) return nullptr;
  auto *u = new (std::nothrow) ZEB_UI_WINDOW{};
  if (!u) return nullptr;
  u->cursor = cursor;
  u->ownsCursor = ownsCursor ? 1 : 0;
  // Hiding needs nonzero flags with bit 0 clear: 0 and 1 close the window for good, 2 hides it.
  u->hideOnClose = windowFlags && !(windowFlags & 1) ? 1 : 0;
  // Has to come before the window is made, because make_list chooses the buttons by this access.
  ZEB_CURS_SET_USER_ACCESS(cursor, userAccess);
  const u32 viewKind = (windowFlags ? windowFlags : kDefaultViewKind) | kQX_VIEW_KIND_CLOSE | kQX_VIEW_KIND_DOCUMENT;
  QX_WINDOW *w = QX_WIND_NEW_EXT(u16(kZEB_UI_LIST_DIALOG), viewKind, _ZEB_UI_WIND_HOOK, u, 0, nullptr,
                                 kZEB_UI_WINDOW_ID);
  if (!w) {
    delete u;
    return nullptr;
  }
  // Added only once the window exists, since the hook titles, refreshes and kills it.
  ZEB_CURS_ADD_HOOK(cursor, window_cursor_hook, u);
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, const_cast<u8 *>(title && title[0] ? title : cursor->desc.name));
  QX_WIND_SHOW(w);
  return w;
}

void ZEB_UI_WIND_DETTACH(QX_WINDOW *w) {
  // The pick dialog uses the same window id but keeps a ZEB_UI_PICK in hookData, so the hook
  // comparison is what makes the cast below valid.
  if (!w || w->windowId != kZEB_UI_WINDOW_ID || w->hook != _ZEB_UI_WIND_HOOK) return;
  auto *u = static_cast<ZEB_UI_WINDOW *>(w->hookData);
  if (!u || !u->cursor) return;
  // A cursor that is closing or gone must not be touched, so only the pointer is dropped. With the
  // pointer null, a second call returns early.
  if (u->cursorClosing || !live(u->cursor)) {
    u->cursor = nullptr;
    return;
  }
  if (u->list) ZEB_UI_RV_DETTACH(u->list);
  // The hook goes before the disposal; otherwise the closing cursor would call window_cursor_hook,
  // which kills this window.
  ZEB_CURS_REM_HOOK(u->cursor, window_cursor_hook, u);
  if (u->ownsCursor) ZEB_CURS_DISPOSE(&u->cursor);
  u->cursor = nullptr;
}

s32 _ZEB_UI_WIND_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *hookData) {
  auto *u = static_cast<ZEB_UI_WINDOW *>(hookData);
  // Messages that come after kQX_WIND_MSG_CLOSED find hookData null and get standard handling
  // only.
  if (!u) return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  if (message == kQX_WIND_MSG_OPEN) {
    window_opened(w, u);
    return 0;
  }
  // The list sees each message after the opening one first, and a nonzero answer ends the
  // handling. The cursor test keeps messages from a list whose window has been detached.
  if (u->list && u->cursor && ZEB_UI_RV_HANDLE_EVENT(u->list, w, message, p2, index, e, ptr)) return 1;
  ZEB_CURSOR *c = live(u->cursor);
  switch (message) {
    case kQX_WIND_MSG_IDLE:
      if (u->firstQueryPending) first_query(u, false);
      break;
    case kQX_WIND_MSG_DRAW:
      draw_status(w, u);
      break;
    case kQX_WIND_MSG_CURSOR:
      if (s32 id = busy_cursor(u)) return id;
      break;
    case kQX_WIND_MSG_CLOSE:
      // A hidden window keeps u, its list and its cursor, so it can be shown again; killing it
      // leads to the two closing messages below.
      if (u->hideOnClose) QX_WIND_HIDE(w);
      else QX_WIND_KILL(w);
      return 1;
    case kQX_WIND_MSG_CLOSING:
      // Detaching happens while u and the list still exist; u itself is freed only on
      // kQX_WIND_MSG_CLOSED.
      ZEB_UI_WIND_DETTACH(w);
      break;
    case kQX_WIND_MSG_CLOSED:
      w->hookData = nullptr;
      delete u;
      return 0;
    case kQX_WIND_MSG_SELECT_ALL:
      if (u->list) {
        QX_WIND_SETFOCUS(w, kZEB_UI_LIST);
        N_RV_SELECT_ALL(u->list, 1);
      }
      return 1;
    case kQX_WIND_MSG_EXPORT:
      if (may(c, kZEB_ACTION_BROWSE)) ZEB_EXCHANGE_EXPORT(c, 0, nullptr, kZEB_EXCHANGE_DIALOG, 0, false);
      return 1;
    case kQX_WIND_MSG_IMPORT:
      // Import adds records and so needs the create right, where export needs only browse. It
      // works on the base and table, not on the cursor's selection.
      if (may(c, kZEB_ACTION_CREATE))
        ZEB_EXCHANGE_IMPORT(c->baseId, c->desc.tableId, c->client, nullptr, kZEB_EXCHANGE_DIALOG, false);
      return 1;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
}

u8 ZEB_UI_RECORD_SELECT_BY_FIELD(void *value, u32 baseId, u32 tableId, u32 fieldId, CLS_CLIENT *connection,
                                 u32 userAccess, void *hookData, u8 *presence) {
  return _ZEB_UI_RECORD_SELECT_FIELD_BY_FIELD_EXT(value, fieldId, baseId, tableId, fieldId, connection, userAccess,
                                                  hookData, presence, nullptr);
}

// value is both input and output: it holds the match field's value to preselect and receives the
// read field's value, so the buffer must fit the larger of the two. Returns 1 only when pick_ok
// has copied a value.
u8 _ZEB_UI_RECORD_SELECT_FIELD_BY_FIELD_EXT(void *value, u32 readField, u32 baseId, u32 tableId, u32 matchField,
                                            CLS_CLIENT *connection, u32 userAccess, void *, u8 *presence,
                                            ZEB_CURSOR *cursor) {
  auto *p = new (std::nothrow) ZEB_UI_PICK{};
  if (!p) return 0;
  p->value = value;
  p->presence = presence;
  p->matchField = matchField;
  p->readField = readField;
  // A live cursor from the caller is used as it is, and baseId and tableId then play no part. If a
  // new one cannot be made, the result is 0.
  p->w.cursor = live(cursor) ? cursor : ZEB_CURS_NEW(baseId, tableId, 0, connection, nullptr, nullptr);
  p->ownCursor = p->w.cursor && p->w.cursor != cursor ? 1 : 0;
  // Only a cursor made here needs a first query; the caller's keeps the selection it came with.
  p->w.firstQueryPending = p->ownCursor;
  u8 result = 0;
  if (p->w.cursor) {
    ZEB_CURS_SET_USER_ACCESS(p->w.cursor, userAccess);
    QX_WINDOW *w = QX_WIND_NEW_EXT(u16(kZEB_UI_PICK_DIALOG), kQX_VIEW_KIND_DIALOG, _ZEB_UI_PICK_HOOK, p, 0, nullptr,
                                   kZEB_UI_WINDOW_ID);
    if (w) {
      QX_DLG_HANDLE(w);
      result = p->result;
      // The window must go before the cursor and p, because the hook uses both on
      // kQX_WIND_MSG_CLOSING to unhook and detach the list.
      if (QX_WIND_EXISTS(w)) QX_WIND_KILL(w);
    }
  }
  if (p->ownCursor) ZEB_CURS_DISPOSE(&p->w.cursor);
  delete p;
  return result;
}

s32 _ZEB_UI_PICK_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *hookData) {
  auto *p = static_cast<ZEB_UI_PICK *>(hookData);
  if (!p) return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  if (message == kQX_WIND_MSG_OPEN) {
    pick_opened(w, p);
    return 0;
  }
  // Handled before the list gets the message, so OK always reaches pick_ok.
  if (message == kQX_WIND_MSG_ELEMENT_HIT && index == kZEB_UI_PICK_OK) {
    pick_ok(w, p);
    return 1;
  }
  if (p->w.list && live(p->w.cursor) && ZEB_UI_RV_HANDLE_EVENT(p->w.list, w, message, p2, index, e, ptr)) return 1;
  ZEB_CURSOR *c = live(p->w.cursor);
  switch (message) {
    case kQX_WIND_MSG_IDLE:
      if (c && c->client) CLS_CLIENT_IDLE(c->client);
      // Passing true opens the query editor for tables that do not ask for an immediate query, so
      // the user can narrow the choice.
      if (p->w.firstQueryPending) first_query(&p->w, true);
      break;
    case kQX_WIND_MSG_CURSOR:
      if (s32 id = busy_cursor(&p->w)) return id;
      break;
    case kQX_WIND_MSG_CLOSING:
      if (c) ZEB_CURS_REM_HOOK(c, pick_cursor_hook, p);
      if (p->w.list) ZEB_UI_RV_DETTACH(p->w.list);
      // With the list null, later messages skip the list, and first_query and pick_ok give up
      // early.
      p->w.list = nullptr;
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
}

void ZEB_UI_INSTALL() {
  // The tables are static because only their addresses are handed over, and they must outlive this
  // call. Install before making lists: buttons_for looks up the editors at that moment.
  static const ZEB_BASE_MONITOR_PROCS kMonitor{
      .open = [](ZEB_BASE *base) { ZEB_BASE_MON_OPEN(base, true); },
      .close = ZEB_BASE_MON_KILL,
  };
  ZEB_BASE_SET_MONITOR_PROCS(&kMonitor);
  ZEB_TEST_FILL_SET_INSERTER(_ZEB_BASE_MON_FILL_INSERTER);
  static const ZEB_UI_EDITORS kEditors{.recordEdit = ZEB_UI_RECORD_EDIT, .queryEdit = ZEB_UI_QUERY_EDIT};
  ZEB_UI_SET_EDITORS(&kEditors);
  static const ZEB_EXCHANGE_DIALOGS kDialogs{.exportDialog = ZEB_UI_EXPORT_DLG, .importDialog = ZEB_UI_IMPORT_DLG};
  ZEB_EXCHANGE_SET_DIALOGS(&kDialogs);
  ZEB_SETTINGS_DIALOGS_INSTALL();
}

bool ZEB_UI_OPEN_BASE(const char *path) {
  FT_SPEC folder;
  if (!path || !path[0] || !FT_SPEC_FROM_UNIX_PATH(path, &folder)) {
    ZEB_LOG_MESSAGE(QXP("Base folder not found"), nullptr, 0, -1, kZEB_LOG_GENERAL, nullptr);
    return false;
  }
  std::string name(path);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // For "/data/Orders//" the trailing slashes are gone by now and "Orders" remains. Without any
  // slash, npos + 1 is 0 and the whole name is kept; "/" gives an empty title.
  name = name.substr(name.find_last_of('/') + 1);
  Str255 title;
  pstr::set(title, name, 63);
  // Takes the lowest free id from 1 up: with bases 1 and 2 open the new one gets 3.
  u32 id = 1;
  while (ZEB_BASE_FIND(id)) ++id;
  return ZEB_BASE_OPEN(&folder, nullptr, title, id, false) != nullptr;
}

void ZEB_UI_CLOSE_BASES() {
  // Closing has to take the base off gBASES, or this loop would not end. The head is read anew
  // each time, and the local copy keeps ZEB_BASE_CLOSE from writing to gBASES through its
  // argument.
  while (gBASES) {
    ZEB_BASE *b = gBASES;
    ZEB_BASE_CLOSE(&b);
  }
}
