// The serial setup dialogs shown: dialogs 3001 and 3002 made from the resources and run
// modally, moving the forms of connect_dlgs into their elements and the user's changes back.
// The popups of dialog 3001 are popup buttons over menus 3001 to 3005; a cell of the port list
// is edited in the list's in-place editor. Main thread only.
#include <algorithm>

#include "connect_dlgs.h"
#include "qx_dlg.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_menus.h"
#include "qx_npopup.h"
#include "qx_nrowv.h"
#include "qx_ntext.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_wind.h"

namespace {

// The close box ends a dialog as its Cancel button does; a run ended any other way without a
// result is a cancel too.
s32 close_as_cancel(QX_WINDOW *w, s16 *result) {
  *result = kC_CANCEL;
  // The result goes into the form's field as well as to the dialog, because run_setup and run_list
  // return that field and ignore what QX_DLG_DO gives back.
  QX_DLG_DONE(w, kC_CANCEL);
  return 1;
}
// A result of 0 means that no button or hook set one, so the callers never hand 0 on.
s16 result_or_cancel(s16 result) { return result ? result : kC_CANCEL; }

// ---- dialog 3001 ----------------------------------------------------------------------------

struct Popup {
  s16 element;
  s16 menu;
};
// The menu numbers do not follow the element order: parity uses 3004 and stop bits 3003.
// build_setup, show_form and popup_of all go through this table, so a row added here is built,
// filled and listened to.
const Popup kPopups[] = {
    {.element = kC_SETUP_BAUD, .menu = 3001},      {.element = kC_SETUP_DATA_BITS, .menu = 3002},
    {.element = kC_SETUP_PARITY, .menu = 3004},    {.element = kC_SETUP_STOP_BITS, .menu = 3003},
    {.element = kC_SETUP_HANDSHAKE, .menu = 3005},
};
// Null tells setup_window_hook that the element is no popup, and the message then gets the
// standard handling.
const Popup *popup_of(s16 element) {
  for (const Popup &p : kPopups)
    if (p.element == element) return &p;
  return nullptr;
}

// Element titles from string list 3000 (0: the field has none).
struct Titled {
  s16 element;
  s16 entry;
};
const Titled kGroupBoxes[] = {{.element = 2, .entry = 32}, {.element = 26, .entry = 33}};
// build_setup makes the fields from this table and read_fields reads them back through it, so a
// field without a row is neither made nor read.
const Titled kFieldTitles[] = {{.element = kC_SETUP_XON, .entry = 17},
                               {.element = kC_SETUP_XOFF, .entry = 18},
                               {.element = kC_SETUP_CUSTOM_RATE, .entry = 0},
                               {.element = kC_SETUP_PACKET_SIZE, .entry = 19}};
const Titled kControlTitles[] = {
    {.element = 12, .entry = 31}, {.element = 16, .entry = 24}, {.element = 17, .entry = 38},
    {.element = kC_SETUP_DUMP, .entry = 39}};
constexpr s16 kFocusOrder[] = {kC_SETUP_XON, kC_SETUP_XOFF, kC_SETUP_CUSTOM_RATE, kC_SETUP_PACKET_SIZE};

// Lives on the stack of run_setup and reaches setup_window_hook as its data pointer, which holds
// because the dialog is modal and ends before run_setup returns.
struct SetupRun {
  C_SETUP_FORM *form;
  C_SETUP_HOOK hook;
};

// Tells the elements whose value a click changes from plain buttons; false also when the window
// has no such element.
bool is_control(QX_WINDOW *w, s16 e) {
  QX_ELEMENT *el = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(e));
  return el && (el->kind == kQX_ELEM_KIND_CHECK_BOX || el->kind == kQX_ELEM_KIND_RADIO_BUTTON);
}

// The widget pointer is cast unchecked, so the kind has to be tested first. Null when the element
// is missing or is another kind.
N_POPUP *popup_at(QX_WINDOW *w, s16 element) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(element));
  return e && e->kind == kQX_ELEM_KIND_POPUP ? static_cast<N_POPUP *>(e->widget) : nullptr;
}

// The form into the elements: values of the controls and popups, and what is enabled.
void show_form(QX_WINDOW *w, const C_SETUP_FORM *f) {
  // value and enabled are indexed by the element number itself, counted from 1, so both arrays
  // must reach kC_SETUP_ELEMENTS.
  for (s16 e = 1; e <= kC_SETUP_ELEMENTS; ++e) {
    // A control already showing the form's value is left alone. Any non-zero form value is set as
    // 1.
    if (is_control(w, e) && QX_ELEMENT_GETVAL(w, e) != f->value[e]) QX_ELEMENT_SETVAL(w, e, f->value[e] ? 1 : 0);
    QX_ELEMENT_SETSTATE(w, e, f->enabled[e]);
  }
  // Popups take the form's value as it is, not reduced to 0 or 1. The number fields are not
  // refreshed here: build_setup fills them once and read_fields collects them at the end.
  for (const Popup &p : kPopups)
    if (N_POPUP *popup = popup_at(w, p.element); popup && N_PU_GETVAL(popup) != f->value[p.element])
      N_PU_SETVAL(popup, f->value[p.element]);
}

// Called only from end_setup, so until a closing button is hit the form still lacks what the user
// typed.
void read_fields(QX_WINDOW *w, C_SETUP_FORM *f) {
  for (const Titled &t : kFieldTitles) {
    u32 v = 0;
    QX_ELEMENT_GETVAL_BY_TYPE(w, t.element, kQX_VALTYPE_U32, &v);
    // The form keeps 16 bits: a typed 70000 becomes 65535 instead of wrapping to 4464.
    f->value[t.element] = u16(std::min<u32>(v, 65535));
  }
}

// Needs a form the hook has already filled, since the port box title and the number fields are
// taken from it here. Controls and popups get their values from the show_form that follows.
void build_setup(QX_WINDOW *w, const C_SETUP_FORM *f) {
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kC_SETUP_PORT_BOX, nullptr, 0, f->groupTitle, nullptr);
  for (const Titled &t : kGroupBoxes) {
    Str255 title;
    GET_IND_STRING(title, kC_STRINGS, t.entry);
    QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, u16(t.element), nullptr, 0, title, nullptr);
  }
  for (const Titled &t : kControlTitles) {
    Str255 title;
    GET_IND_STRING(title, kC_STRINGS, t.entry);
    _QX_ELEMENT_SETTEXT(w, t.element, title);
  }
  for (const Popup &p : kPopups) N_PU_INIT(nullptr, p.menu, w, p.element, 0);
  for (const Titled &t : kFieldTitles) {
    u16 min = 0, max = 0;
    // The limits go to the field at its creation, so the range rules stay with
    // _C_SETUP_FIELD_RANGE and are not repeated here.
    _C_SETUP_FIELD_RANGE(t.element, &min, &max);
    Str255 title;
    title[0] = 0;
    if (t.entry) GET_IND_STRING(title, kC_STRINGS, t.entry);
    N_TN_INIT(nullptr, w, t.element, t.entry ? title : nullptr, kN_TN_TYPE_INT, 0, nullptr, nullptr, 0, min, max);
    u32 v = f->value[t.element];
    QX_ELEMENT_SETVAL_BY_TYPE(w, t.element, kQX_VALTYPE_U32, &v);
  }
  for (s16 e : kFocusOrder) QX_WIND_ADD_FOCUS(w, e);
}

// The user chose an item of a popup.
void popup_changed(QX_WINDOW *w, SetupRun *run, const Popup &p) {
  N_POPUP *popup = popup_at(w, p.element);
  if (!popup) return;
  run->form->value[p.element] = N_PU_GETVAL(popup);
  // The new value is in the form before the hook runs. The hook may change other values or enable
  // and disable elements, and show_form then brings those changes to the screen.
  run->hook(run->form, kC_DLG_MSG_VALUE_CHANGED, p.element);
  show_form(w, run->form);
}

// The typed numbers are collected first so that the hook can judge them. The hook decides whether
// the dialog ends: while it leaves result at 0, the dialog stays open.
void end_setup(QX_WINDOW *w, SetupRun *run, s16 button) {
  read_fields(w, run->form);
  run->hook(run->form, kC_DLG_MSG_HIT, button);
  if (run->form->result) QX_DLG_DONE(w, run->form->result);
}

s32 setup_window_hook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *data) {
  auto *run = static_cast<SetupRun *>(data);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      // The hook fills the form before anything is built from it; swapping these steps would build
      // the elements from the unfilled form.
      run->hook(run->form, kC_DLG_MSG_OPEN, 0);
      build_setup(w, run->form);
      show_form(w, run->form);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kC_OK || index == kC_SETUP_CANCEL_BUTTON) {
        end_setup(w, run, index);
        return 1;
      }
      // A check box or radio button flips first, then its new value is stored, then the hook
      // reacts to it. The return of 1 keeps the click from being handled a second time.
      if (is_control(w, index)) {
        QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);  // the control flips
        run->form->value[index] = QX_ELEMENT_GETVAL(w, index);
        run->hook(run->form, kC_DLG_MSG_HIT, index);
        show_form(w, run->form);
        return 1;
      }
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
    case kQX_WIND_MSG_VALUE_CHANGED:
      // A popup's message counts as a choice only with p2 equal to 1; otherwise it goes to the
      // standard handling.
      if (const Popup *p = popup_of(index); p && p2 == 1) {
        popup_changed(w, run, *p);
        return 0;
      }
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
    case kQX_WIND_MSG_CLOSE:
      return close_as_cancel(w, &run->form->result);
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
  }
}

s16 run_setup(C_SETUP_FORM *form, C_SETUP_HOOK hook) {
  SetupRun run{form, hook};
  QX_DLG_DO(u16(kC_SETUP_DIALOG), 16, setup_window_hook, &run);
  return result_or_cancel(form->result);
}

// ---- dialog 3002 ----------------------------------------------------------------------------

constexpr s16 kListElement = 4;
constexpr s16 kListBox = 7;
constexpr s16 kListBoxTitle = 30;
constexpr u16 kRowPadding = 7;

// One per running list dialog, on the stack of run_list. rv stays null until build_list has made
// the row view, so users of it test for null.
struct ListRun {
  C_PORT_LIST *list;
  C_LIST_HOOK hook;
  N_ROWVIEW *rv;
  ListRun *outer;  // the list dialog under this one, when nested
};
// Head of the chain of running list dialogs, innermost first; null when none runs.
ListRun *gOpenList = nullptr;

// Draws one header or cell per call. Row and column come from the row view; a row without a port
// draws nothing.
s32 port_list_draw(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect, u8) {
  QX_GDI *g = N_RV_GET_GDI(rv);
  if (!g) return 0;
  Str255 t;
  if (kind == kN_RV_DRAW_HEADER) {
    _C_PORT_LIST_COLUMN_TITLE(s16(column), t);
    DRW_STRING(g, t);
  } else if (kind == kN_RV_DRAW_CELL) {
    const C_PORT *p = _C_PORT_LIST_PORT(s16(row));
    if (!p) return 0;
    // Starts as enabled, and _C_PORT_LIST_CELL gets its address to change it. The colour must be
    // set before the string is drawn.
    u8 enabled = 1;
    _C_PORT_LIST_CELL(p, s16(column), t, &enabled);
    N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, enabled, 1);
    DRW_STRING(g, t);
  }
  return 0;
}

// The list's rows and current row into the row view.
void show_list(ListRun *run) {
  if (!run->rv) return;
  // The row count is updated before the selection, so that the current row is looked up among the
  // new rows.
  N_RV_SETMAX(run->rv, run->list->rows);
  if (run->list->current >= 0)
    N_RV_SELECT_ITEM(run->rv, u32(run->list->current));
  else
    N_RV_SELECT_NONE(run->rv, 1);
  N_RV_REDRAW(run->rv);
}

// A list without a row view or a selection gives -1, the same "no row" mark that show_list and
// edit_cell test for.
void read_current(ListRun *run) {
  u16 row = 0;
  run->list->current = run->rv && N_RV_GET_FIRST_SELECTED(run->rv, &row) ? s16(row) : s16(-1);
}

void build_list(QX_WINDOW *w, ListRun *run) {
  Str255 title;
  GET_IND_STRING(title, kC_STRINGS, kListBoxTitle);
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kListBox, nullptr, 0, title, nullptr);
  run->rv = N_RV_INIT_NEW(w, kListElement, 0, 0, 0, 0, 0, 0, kC_COLUMNS, 0, port_list_draw, run);
  if (!run->rv) return;
  // The rectangles are recalculated because the row height was changed after the row view had been
  // set up.
  run->rv->rowHeight = u16(run->rv->rowHeight + kRowPadding);
  _N_RV_CALC_RECTS(run->rv);
  N_RV_SETMAX_NO_DRAW(run->rv, run->list->rows);
  N_RV_AUTO_SIZE_COLUMNS(run->rv, 0);
  show_list(run);
  QX_WIND_ADD_FOCUS(w, kListElement);
}

// The selection is read back before the hook hears of a double click, so the hook finds the
// clicked row in current. A double click without a column, that is below 0, is not reported.
void list_click(ListRun *run) {
  s16 column = 0;
  const s16 r = N_RV_HANDLE_EXTENDED(run->rv, nullptr, nullptr, &column);
  read_current(run);
  if (r == kN_RV_CLICK_DOUBLE && column >= 0) run->hook(run->list, kC_DLG_MSG_DOUBLE_CLICK, column);
}

s32 list_window_hook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *data) {
  auto *run = static_cast<ListRun *>(data);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      run->hook(run->list, kC_DLG_MSG_OPEN, 0);
      build_list(w, run);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kListElement && run->rv) {
        list_click(run);
        return 1;
      }
      // Buttons act on the current row, so it is refreshed before the hook sees the hit. A hook
      // that returns 0 passes the hit to the standard handling; otherwise the dialog ends only if
      // the hook set a result.
      read_current(run);
      if (!run->hook(run->list, kC_DLG_MSG_HIT, index)) return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
      if (run->list->result) QX_DLG_DONE(w, run->list->result);
      return 1;
    case kQX_WIND_MSG_RV_EDIT_END:
      run->hook(run->list, kC_DLG_MSG_EDIT_DONE, 0);
      return 0;
    case kQX_WIND_MSG_CLOSE:
      return close_as_cancel(w, &run->list->result);
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
  }
}

s16 run_list(C_PORT_LIST *list, C_LIST_HOOK hook) {
  // Links this run in front of the one already open, so edit_cell and redraw_list can find either
  // dialog by its list. The link must be undone before run leaves the stack.
  ListRun run{list, hook, nullptr, gOpenList};
  gOpenList = &run;
  QX_DLG_DO(u16(kC_CONTYPE_DIALOG), 16, list_window_hook, &run);
  gOpenList = run.outer;
  return result_or_cancel(list->result);
}

// Null when no dialog is running for this list; edit_cell and redraw_list then do nothing.
ListRun *run_of(C_PORT_LIST *list) {
  for (ListRun *r = gOpenList; r; r = r->outer)
    if (r->list == list) return r;
  return nullptr;
}

// The cell's text in the list's in-place editor; its end (Return, Tab, a click elsewhere, or
// Escape, which keeps the text as it was) tells the hook through kQX_WIND_MSG_RV_EDIT_END.
void edit_cell(C_PORT_LIST *list, s16 column, ConstStringPtr text, s16 max) {
  ListRun *run = run_of(list);
  if (!run || !run->rv || list->current < 0) return;
  // The editor works on the list's own buffer, not on the caller's text, so the buffer outlives
  // this call and the hook can read it when the edit ends.
  STR_COPY(list->editText, text);
  N_RV_HANDLE_TEXT_INPUT_BEGIN(run->rv, u32(list->current), u16(column), kN_RV_EDIT_TEXT, 1, float(max), 0,
                               list->editText, 0);
}

void redraw_list(C_PORT_LIST *list) {
  if (ListRun *run = run_of(list)) show_list(run);
}

const C_DIALOG_PROCS kWindowDialogs = {
    .RunSetup = run_setup,
    .RunList = run_list,
    .EditCell = edit_cell,
    .RedrawList = redraw_list,
};

// The ports menu is the menu layer's record of menu 3000, made from the resources each time
// the list is built; each port's name becomes an item.
const C_MENU_PROCS kPortsMenu = {
    .Get = [](s16 id) -> void * { return QX_MENU_GET(id); },
    .Append = [](void *menu, ConstStringPtr text) { QX_MENU_APPEND_ITEM(static_cast<QX_MENU *>(menu), text, 0, 0); },
    .Release = [](void *menu) { QX_MENU_KILL(static_cast<QX_MENU *>(menu)); },
};

}  // namespace

// Must run before a dialog or the ports menu is asked for through these tables. Both tables are
// static, so the installed pointers stay valid.
void C_DIALOGS_INSTALL() {
  C_SET_DIALOG_PROCS(&kWindowDialogs);
  C_SET_MENU_PROCS(&kPortsMenu);
}
