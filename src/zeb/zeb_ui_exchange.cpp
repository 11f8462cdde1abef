// The export and import dialogs of the record windows: which fields go out in what order and
// format, and which column of a text file goes to which field. Installed into the exchange
// layer by ZEB_UI_INSTALL.
#include "zeb_ui_exchange.h"

#include <string>

#include "pstr.h"
#include "qx_core.h"
#include "qx_dlg.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_menus.h"
#include "qx_npopup.h"
#include "qx_nrowv.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "zeb_cursor.h"
#include "zeb_exchange.h"

namespace {

constexpr u32 kListFlags = kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES | kN_RV_INIT_COLUMN_LINES;
constexpr u16 kMarkColumn = 18;
constexpr s16 kArrowSize = 8;
constexpr s16 kUnmapItems = 2;  // "not imported" and the separator before the fields
// The mark of a chosen field or mapped column (the code page has no check mark of its own).
constexpr const char *kMark = "x";

// Text number n of the exchange string resource: 5 and 7 are the captions of the export and import
// dialogs, 6 the popup's entry for a column that is not imported.
std::string entry(s16 n) { return pstr::text(GETRESSTR(kZEB_EXCHANGE_STRINGS, n)); }

void set_caption(QX_WINDOW *w, s16 n) {
  Str255 t;
  pstr::set(t, entry(n));
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kZEB_XDLG_CAPTION, nullptr, 0, t, nullptr);
}

// The owner comes back to the draw procedure as ownerData, so it must outlive the window. When no
// list can be made the dialog opens without one, and list_of then gives null.
N_ROWVIEW *make_list(QX_WINDOW *w, u16 columns, N_RV_DRAWPROC draw, void *owner, u32 rows) {
  N_ROWVIEW *rv = N_RV_INIT_NEW(w, kZEB_XDLG_LIST, kZEB_XDLG_LIST_BAR, 0, 0, 0, 0, 0, columns, kListFlags, draw, owner);
  if (!rv) return nullptr;
  rv->columns[0].width = kMarkColumn;
  _N_RV_CALC_RECTS(rv);
  N_RV_SETMAX_NO_DRAW(rv, rows);
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);
  // Set again after the automatic sizing, so that the mark column ends up at its fixed width
  // whatever the sizing chose; the rectangles are then worked out from the final widths.
  rv->columns[0].width = kMarkColumn;
  _N_RV_CALC_RECTS(rv);
  QX_WIND_ADD_FOCUS(w, kZEB_XDLG_LIST);
  return rv;
}

// Null when the window has no such element or it is not a row view; the click handlers then do
// nothing.
N_ROWVIEW *list_of(QX_WINDOW *w) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(kZEB_XDLG_LIST));
  return e && e->kind == kQX_ELEM_KIND_ROW_VIEW ? static_cast<N_ROWVIEW *>(e->widget) : nullptr;
}

void draw_text(N_ROWVIEW *rv, u32 row, const std::string &text) {
  QX_GDI *g = N_RV_GET_GDI(rv);
  if (!g) return;
  // The colour depends on whether the row is selected, so it is set before each text.
  N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, 1, 1);
  Str255 t;
  pstr::set(t, text, 255);
  DRW_STRING(g, t);
}

// ---- export ---------------------------------------------------------------------------------

struct ExportDialog {
  ZEB_CURSOR *cursor;
  // The caller's format: read when the dialog opens and written only on OK.
  s16 *format;
  // The caller's list, changed in place at each toggle or drag and not held back until OK. Its
  // order is the export order, and kZEB_FIELD_EXPORT marks the chosen fields.
  std::vector<ZEB_FIELD> *fields;
  // Line end choices of the caller, written as 0 or 1 on OK only.
  u8 *addCR, *addLF;
};

// The popup's value is the format number itself, so the entries of its menu must stand in the
// order of the format constants. The value that asks for the dialog is shown as tab-delimited.
s16 shown_format(s16 format) { return format == kZEB_EXCHANGE_DIALOG ? s16(kZEB_EXCHANGE_TABDEL) : format; }

// Draws one cell: the mark in column 0, the field name in the other. List rows are indexes into
// the field vector, so a swap in the vector shows after a redraw.
s32 export_rv(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect, u8) {
  auto *d = rv ? static_cast<ExportDialog *>(rv->ownerData) : nullptr;
  if (!d || kind != kN_RV_DRAW_CELL || row >= d->fields->size()) return 0;
  const ZEB_FIELD &f = (*d->fields)[row];
  draw_text(rv, row, column == 0 ? ((f.flags & kZEB_FIELD_EXPORT) ? kMark : "") : pstr::text(f.name));
  return 0;
}

// The field list serves every format but the native one, which takes the records whole; the
// line ends only the tab-delimited one.
void follow_format(QX_WINDOW *w, s16 format) {
  QX_ELEMENT_SETSTATE(w, kZEB_XDLG_LIST, format != kZEB_EXCHANGE_NATIVE ? 1 : 0);
  QX_ELEMENT_SETSTATE(w, kZEB_XDLG_ADD_CR, format == kZEB_EXCHANGE_TABDEL ? 1 : 0);
  QX_ELEMENT_SETSTATE(w, kZEB_XDLG_ADD_LF, format == kZEB_EXCHANGE_TABDEL ? 1 : 0);
}

// Brings the controls in line with the caller's values; the last call then sets which of them the
// shown format uses.
void export_opened(QX_WINDOW *w, ExportDialog *d) {
  set_caption(w, 5);
  make_list(w, 2, export_rv, d, u32(d->fields->size()));
  QX_DRAG_ADD_ELEMENT_FLAVOR(w, kZEB_XDLG_LIST, kQX_FLAVOR_SWAP);  // rows move to set the order
  if (N_POPUP *p = N_PU_INIT(nullptr, kZEB_XDLG_FORMAT_MENU, w, kZEB_XDLG_FORMAT, 0))
    N_PU_SETVAL(p, u16(shown_format(*d->format)));
  QX_ELEMENT_SETVAL(w, kZEB_XDLG_ADD_CR, *d->addCR ? 1 : 0);
  QX_ELEMENT_SETVAL(w, kZEB_XDLG_ADD_LF, *d->addLF ? 1 : 0);
  follow_format(w, shown_format(*d->format));
}

// A click in either column flips the field's mark. The built-in drag procedure lets the same press
// start a row drag, which reaches export_hook as a swap message.
void toggle_field(QX_WINDOW *w, ExportDialog *d) {
  N_ROWVIEW *rv = list_of(w);
  s16 column = 0;
  if (!rv || N_RV_HANDLE_EXTENDED(rv, nullptr, kN_RV_DRAG_BUILTIN(), &column) == kN_RV_CLICK_NONE) return;
  const u32 row = rv->currentRow;
  // The current row need not be a field, so it is checked before it is used as an index.
  if (row >= d->fields->size()) return;
  (*d->fields)[row].flags ^= kZEB_FIELD_EXPORT;
  N_RV_REDRAW_ONE(rv, row);
}

// Returns 1 for events dealt with here; what it does not handle goes to the standard handler, as
// does everything when there is no hook data.
s32 export_hook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *hookData) {
  auto *d = static_cast<ExportDialog *>(hookData);
  if (d) switch (message) {
      case kQX_WIND_MSG_OPEN:
        export_opened(w, d);
        return 0;
      case kQX_WIND_MSG_ELEMENT_HIT:
        if (index == kZEB_XDLG_LIST) {
          toggle_field(w, d);
          return 1;
        }
        if (index == kZEB_XDLG_FORMAT) {
          // The standard handler must run first, since it stores the new choice that the next line
          // reads.
          QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);  // the popup's own choice
          follow_format(w, s16(QX_ELEMENT_GETVAL(w, kZEB_XDLG_FORMAT)));
          return 1;
        }
        if (index == kZEB_XDLG_CANCEL) {
          // Leaves format and line ends as the caller had them; marks and order already changed
          // stay in the field list.
          QX_DLG_DONE(w, 0);
          return 1;
        }
        if (index == kZEB_XDLG_OK) {
          *d->addCR = QX_ELEMENT_GETVAL(w, kZEB_XDLG_ADD_CR) ? 1 : 0;
          *d->addLF = QX_ELEMENT_GETVAL(w, kZEB_XDLG_ADD_LF) ? 1 : 0;
          *d->format = s16(QX_ELEMENT_GETVAL(w, kZEB_XDLG_FORMAT));
          QX_DLG_DONE(w, 1);
          return 1;
        }
        break;
      case kQX_WIND_MSG_SWAP:
        if (const auto *s = static_cast<const QX_DRAG_SWAP *>(ptr); s && index == kZEB_XDLG_LIST) {
          // Moves the elements of the caller's vector themselves, with the element size as the
          // step. More than one row changes, so the whole list is redrawn.
          N_RV_HANDLE_SWAP_ITEMS(list_of(w), d->fields->data(), sizeof(ZEB_FIELD), s->from, s->to);
          N_RV_REDRAW(list_of(w));
        }
        return 1;
      default:
        break;
    }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
}

// ---- import ---------------------------------------------------------------------------------

struct ImportDialog {
  ZEB_CURSOR *cursor;
  // The text file the preview lines are read from.
  const FT_SPEC *spec;
  // The caller's setup, changed in place: the popup writes the field ids of its columns and the
  // preview buttons its line number.
  ZEB_IMPORT_SETUP *setup;
};

// A dash stands for a column without a field and for an id the cursor does not have.
std::string field_name(ZEB_CURSOR *c, u32 fieldId) {
  const ZEB_FIELD *f = fieldId ? ZEB_CURS_GET_FIELD(c, fieldId) : nullptr;
  return f ? pstr::text(f->name) : "-";
}

s32 import_rv(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8) {
  auto *d = rv ? static_cast<ImportDialog *>(rv->ownerData) : nullptr;
  // The row count was set when the dialog opened; a row past the setup's present columns stays
  // empty.
  if (!d || kind != kN_RV_DRAW_CELL || row >= d->setup->columnCount) return 0;
  const ZEB_IMPORT_COLUMN &col = d->setup->columns[row];
  switch (column) {
    case 0: draw_text(rv, row, col.fieldId ? kMark : ""); break;
    case 1: draw_text(rv, row, pstr::text(col.text)); break;
    default: {
      draw_text(rv, row, field_name(d->cursor, col.fieldId));
      const s16 mid = s16((cell.top + cell.bottom) / 2);
      // The sides are top, left, bottom and right. In a cell from top 0 to bottom 16 with its
      // right edge at 200, mid is 8 and the arrow spans 4 to 12 down and 190 to 198 across.
      const Rect arrow{s16(mid - kArrowSize / 2), s16(cell.right - kArrowSize - 2), s16(mid + kArrowSize / 2),
                       s16(cell.right - 2)};
      if (QX_GDI *g = N_RV_GET_GDI(rv)) DRW_DRAWARROW(g, arrow, 0);
      break;
    }
  }
  return 0;
}

// The popup of a column's field: "not imported", a separator, then every field.
void map_column(QX_WINDOW *w, ImportDialog *d) {
  N_ROWVIEW *rv = list_of(w);
  s16 column = 0;
  if (!rv || N_RV_HANDLE_EXTENDED(rv, nullptr, nullptr, &column) == kN_RV_CLICK_NONE) return;
  const u32 row = rv->currentRow;
  if (row >= d->setup->columnCount) return;
  QX_MENU *menu = QX_MENU_NEW(kZEB_XDLG_FIELD_MENU, QXP(""));
  if (!menu) return;
  Str255 t;
  pstr::set(t, entry(6));
  QX_MENU_APPEND_ITEM(menu, t, 0, 0);
  QX_MENU_APPEND_ITEM(menu, QXP("-"), 0, 0);
  // Menu items count from 1, so "not imported" is preselected unless the column's field is found
  // below. Field 0 is item 3, after the two fixed items.
  u16 current = 1;
  ZEB_IMPORT_COLUMN &col = d->setup->columns[row];
  for (u16 f = 0; f < d->cursor->desc.fieldCount; ++f) {
    QX_MENU_APPEND_ITEM(menu, d->cursor->fields[f].name, 0, 0);
    if (col.fieldId && d->cursor->fields[f].id == col.fieldId) current = u16(f + 1 + kUnmapItems);
  }
  // The popup opens at the field cell of the row, whichever column was clicked.
  const Rect r = N_RV_GETITEMRECT(rv, 0, 0, 2, row);
  Point where{r.top, r.left};
  QX_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &where, &where);
  const s16 item = QX_MENU_POPUP(menu, where, current, nullptr);
  // The menu is made anew for each click, so it is disposed of before the early return for a popup
  // closed without a choice.
  QX_MENU_KILL(menu);
  if (item <= 0) return;
  // The reverse of the numbering above: items 1 and 2 give id 0, item 3 gives field 0. Other
  // columns keep their mapping, even one to the same field.
  col.fieldId = item <= kUnmapItems ? 0 : d->cursor->fields[size_t(item - 1 - kUnmapItems)].id;
  N_RV_REDRAW_ONE(rv, row);
}

// Moves the shown sample line by step. The peek reads the line whose number is in the setup, so
// the number is changed first and put back when there is no such line.
void preview(QX_WINDOW *w, ImportDialog *d, s32 step) {
  // The line number is unsigned: a step back from 0 would wrap to a huge line.
  if (step < 0 && d->setup->previewLine == 0) {
    SYS_BEEP(1);
    return;
  }
  const u32 before = d->setup->previewLine;
  d->setup->previewLine = u32(s64(before) + step);
  if (!_ZEB_EXCHANGE_IMPORT_PEEK_Nth_RECORD(d->cursor, d->spec, d->setup)) {
    d->setup->previewLine = before;  // past the last line: the shown line stays
    SYS_BEEP(1);
    return;
  }
  if (N_ROWVIEW *rv = list_of(w)) N_RV_REDRAW(rv);
}

// The OK and Cancel buttons only set the dialog's result, since mappings are written to the setup
// as they are chosen. Other elements leave the switch and reach the standard handler.
s32 import_hook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *hookData) {
  auto *d = static_cast<ImportDialog *>(hookData);
  if (d) switch (message) {
      case kQX_WIND_MSG_OPEN:
        set_caption(w, 7);
        make_list(w, 3, import_rv, d, d->setup->columnCount);
        return 0;
      case kQX_WIND_MSG_ELEMENT_HIT:
        if (index == kZEB_XDLG_LIST) map_column(w, d);
        else if (index == kZEB_XDLG_PREVIOUS) preview(w, d, -1);
        else if (index == kZEB_XDLG_NEXT) preview(w, d, 1);
        else if (index == kZEB_XDLG_OK || index == kZEB_XDLG_CANCEL) QX_DLG_DONE(w, index == kZEB_XDLG_OK ? 1 : 0);
        else break;
        return 1;
      default:
        break;
    }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
}

}  // namespace

bool ZEB_UI_EXPORT_DLG(ZEB_CURSOR *cursor, s16 *format, std::vector<ZEB_FIELD> *fields, u8 *addCR, u8 *addLF) {
  if (!_ZEB_CURS_EXISTS(cursor) || !format || !fields || !addCR || !addLF) return false;
  // Lives on the stack and is handed over by address, which holds because the dialog call returns
  // only with the result.
  ExportDialog d{cursor, format, fields, addCR, addLF};
  return QX_DLG_DO(u16(kZEB_XDLG_EXPORT), kQX_VIEW_KIND_DIALOG, export_hook, &d) == 1;
}

// Only OK gives true; a cursor that no longer exists or a null argument is refused before a window
// opens. After Cancel the setup still has the mappings and preview line set in the dialog.
bool ZEB_UI_IMPORT_DLG(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup) {
  if (!_ZEB_CURS_EXISTS(cursor) || !spec || !setup) return false;
  ImportDialog d{cursor, spec, setup};
  return QX_DLG_DO(u16(kZEB_XDLG_IMPORT), kQX_VIEW_KIND_DIALOG, import_hook, &d) == 1;
}
