// The query editor dialog: its rows of keys, the options, and the way back into the query.
#include "zeb_ui_query.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cls_dlgs.h"
#include "cls_utils.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_dlg.h"
#include "qx_elems.h"
#include "qx_npopup.h"
#include "qx_ntext.h"
#include "qx_questions.h"
#include "qx_stdpane.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "zeb_cursor.h"
#include "zeb_query.h"
#include "zeb_ui_list.h"
#include "zeb_ui_record.h"

namespace {

constexpr u32 kDialogViewKind = kQX_VIEW_KIND_DIALOG;
constexpr u16 kTextFlags = kN_TN_FLAG_SINGLE_LINE;
constexpr s16 kLeft = 20, kPopupRight = 140, kValueGap = 20, kRightMargin = 40;
constexpr u32 kAnyText = 255;
constexpr u32 kDoubleChars = 20;
constexpr int kDoubleDecimals = 8;
constexpr u32 kWholeStamp = 0xFFFFFFFF;  // the date dialog edits every part of a time stamp

// What a row's value fields are for one field type.
struct ValueKind {
  s16 tnType;
  double low, high;  // characters for text
};

// Relies on the string types lying next to each other in the enum, from STR15 to PASSWORD. A type
// placed between them would be offered the begins to ends operators. Related fields don't count as
// strings, whatever their type.
bool is_string_type(const ZEB_FIELD &f) {
  return f.type >= kZEB_TYPE_STR15 && f.type <= kZEB_TYPE_PASSWORD && !f.relTable;
}
// Such fields are edited as text whatever their stored type, so this test comes before the type
// switch in value_kind and before the double handling in value_text and read_value.
bool as_plain_text(const ZEB_FIELD &f) { return f.relTable || (f.flags & kZEB_FIELD_TEXT_QUERY); }

ValueKind value_kind(const ZEB_FIELD &f) {
  if (as_plain_text(f)) return {kN_TN_TYPE_TEXT, 0, kAnyText};
  switch (f.type) {
    case kZEB_TYPE_RELATION:
    case kZEB_TYPE_HEXLONG:
    case kZEB_TYPE_RECORD: return {kN_TN_TYPE_HEX, 0, 4294967295.0};
    case kZEB_TYPE_ULONG: return {kN_TN_TYPE_INT, 0, 4294967295.0};
    case kZEB_TYPE_LONG: return {kN_TN_TYPE_INT, -2147483648.0, 2147483647.0};
    case kZEB_TYPE_USHORT: return {kN_TN_TYPE_INT, 0, 65535};
    case kZEB_TYPE_SHORT: return {kN_TN_TYPE_INT, -32768, 32767};
    case kZEB_TYPE_FLOAT: return {kN_TN_TYPE_FLOAT, -100000, 100000};
    case kZEB_TYPE_STR15:
    case kZEB_TYPE_STR31:
    case kZEB_TYPE_STR63:
    case kZEB_TYPE_STR255:
    case kZEB_TYPE_PASSWORD: return {kN_TN_TYPE_TEXT, 0, double(std::min<u32>(f.size, kAnyText))};
    case kZEB_TYPE_DATE: return {kN_TN_TYPE_DATE, 0, 0};
    case kZEB_TYPE_TIME:
    case kZEB_TYPE_QXD: return {kN_TN_TYPE_SMPTE, 0, 0};
    case kZEB_TYPE_DOUBLE: return {kN_TN_TYPE_TEXT, 0, kDoubleChars};
    default: return {kN_TN_TYPE_TEXT, 0, kAnyText};
  }
}

// Field numbers in the editor run from 1, the array from 0. Number 0 means no field and must not
// be passed in.
const ZEB_FIELD &field_of(ZEB_QUERY_EDITOR *ed, u16 number) { return ed->cursor->fields[number - 1u]; }

// Gives null when the element is absent or is not a text field, for example while it is still a
// plain user item. popup_of checks the kind in the same way before casting the widget.
N_TEXTFIELD *text_of(QX_WINDOW *w, s16 index) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  return e && e->kind == kQX_ELEM_KIND_TEXT_FIELD ? static_cast<N_TEXTFIELD *>(e->widget) : nullptr;
}
N_POPUP *popup_of(QX_WINDOW *w, s16 index) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  return e && e->kind == kQX_ELEM_KIND_POPUP ? static_cast<N_POPUP *>(e->widget) : nullptr;
}

std::string entry(s16 n) { return pstr::text(GETRESSTR(kZEB_UI_QUERY_STRINGS, n)); }

// A value of the field as the editor shows it.
std::string value_text(ZEB_QUERY_EDITOR *ed, const ZEB_FIELD &f, const u8 *value) {
  if (f.type == kZEB_TYPE_DOUBLE && !as_plain_text(f)) {
    char t[64];
    std::snprintf(t, sizeof t, "%.*f", kDoubleDecimals, std::bit_cast<double>(zeb_get_u64(value)));
    return t;
  }
  Str255 t{};
  ZEB_CURS_FIELD_DATA_TO_STRING(ed->cursor, f.id, value, t);
  return pstr::text(t);
}

void read_value(ZEB_QUERY_EDITOR *ed, const ZEB_FIELD &f, const std::string &text, u8 *value) {
  if (f.type == kZEB_TYPE_DOUBLE && !as_plain_text(f)) {
    zeb_put_u64(value, std::bit_cast<u64>(std::strtod(text.c_str(), nullptr)));
    return;
  }
  Str255 t;
  pstr::set(t, text, 255);
  ZEB_CURS_STRING_TO_FIELD_DATA(ed->cursor, f.id, t, value);
}

// A missing field reads as an empty text. The buffer holds 255 characters and the closing zero.
std::string field_text(QX_WINDOW *w, s16 index) {
  char t[kAnyText + 1] = {};
  if (N_TEXTFIELD *tf = text_of(w, index)) N_TN_GETTEXTC(tf, t, sizeof t);
  return t;
}

void set_field_text(QX_WINDOW *w, s16 index, const std::string &text) {
  Str255 t;
  pstr::set(t, text, 255);
  if (N_TEXTFIELD *tf = text_of(w, index)) N_TN_SETTEXT(tf, t);
}

// Zeroed room for one bound, with spare bytes. The minimum of 8 keeps the 64-bit access for
// doubles inside the buffer: a 2-byte field gets 16 bytes, a 64-byte field 72.
std::vector<u8> value_buffer(const ZEB_FIELD &f) { return std::vector<u8>(std::max<u32>(f.size, 8) + 8, 0); }

s16 window_width(QX_WINDOW *w) {
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  return s16(width);
}

void set_rect(QX_WINDOW *w, s16 index, s16 top, s16 left, s16 bottom, s16 right) {
  const Rect r{top, left, bottom, right};
  QX_ELEMENT_SETPOS_EXTENDED(w, index, &r, 0);
}

// Everything below the rows, at the next row's top.
void place(QX_WINDOW *w, ZEB_QUERY_EDITOR *ed) {
  const s16 top = ed->top, width = window_width(w);
  set_rect(w, kZEB_QED_KEYS_BOX, 10, 10, top, s16(width - 10));
  const s16 buttons[4][2] = {{kZEB_QED_OK, s16(width - 90)}, {kZEB_QED_CANCEL, s16(width - 180)},
                             {kZEB_QED_ADD, 10}, {kZEB_QED_REMOVE, 100}};
  for (const auto &b : buttons) set_rect(w, b[0], s16(top + 60), b[1], s16(top + 80), s16(b[1] + 80));
  set_rect(w, kZEB_QED_OPTIONS_BOX, s16(top + 15), 10, s16(top + 45), s16(width - 10));
  // Shares the space left of the result limit among four buttons. At a width of 500 the step is
  // (500 - 130) / 4 = 92, so they start at 20, 112, 204 and 296, with gaps of 5, and the limit
  // field begins at 400.
  const s16 step = s16((width - 130) / 4);
  for (s16 i = 0; i < 4; ++i)
    set_rect(w, s16(kZEB_QED_ALL + i), s16(top + 25), s16(20 + i * step), s16(top + 40), s16(20 + (i + 1) * step - 5));
  set_rect(w, kZEB_QED_MAX_RESULTS, s16(top + 24), s16(width - 100), s16(top + 39), s16(width - 20));
  QX_VIEW_SET_SIZE(w->view, width, s16(top + 90), 1);
  // Each field can be used by one row, so adding ends when there are as many rows as fields. The
  // last remaining row can't be removed.
  QX_ELEMENT_SETSTATE(w, kZEB_QED_ADD, ed->rows.size() < ed->fieldCount ? 1 : 0);
  QX_ELEMENT_SETSTATE(w, kZEB_QED_REMOVE, ed->rows.size() > 1 ? 1 : 0);
  QX_WIND_REFRESH(w);
}

// Shows as many bounds as the operator needs: none for absent and present, two for the range
// operators, one for the rest. Hidden fields also lose the focus, so the keyboard can't reach
// them. Their text is left alone and returns if the operator is changed back.
void show_values(QX_WINDOW *w, const ZEB_QED_ROW &row, s16 op) {
  const bool none = op == kZEB_QOP_ABSENT || op == kZEB_QOP_PRESENT;
  const bool two = op == kZEB_QOP_IN_RANGE || op == kZEB_QOP_OUT_OF_RANGE;
  for (s16 k = 0; k < 2; ++k) {
    const s16 e = s16(row.first + 2 + k);
    const bool shown = !none && (k == 0 || two);
    QX_ELEMENT_SETVIS(w, e, shown ? 1 : 0);
    QX_ELEMENT_SETSTATE(w, e, shown ? 1 : 0);
    if (shown) QX_WIND_ADD_FOCUS(w, e);
    else QX_WIND_REMOVE_FOCUS(w, e);
  }
}

// Fits a row to its field, both when the row is new and after its field popup changes. The value
// elements are built again each time because their text type and limits depend on the field. The
// texts and the operator come from the query's key for that field.
void setup_row(QX_WINDOW *w, ZEB_QUERY_EDITOR *ed, const ZEB_QED_ROW &row) {
  const ZEB_FIELD &f = field_of(ed, row.field);
  ZEB_QUERY_CHECK(&ed->cursor->desc, ed->query);
  const ValueKind kind = value_kind(f);
  std::vector<u8> lower = value_buffer(f), upper = value_buffer(f);
  ZEB_QUERY_GET_KEY_VALUE(ed->query, f.id, lower.data(), upper.data());
  const u8 *values[2] = {lower.data(), upper.data()};
  for (s16 k = 0; k < 2; ++k) {
    const s16 e = s16(row.first + 2 + k);
    QX_WIND_REMOVE_FOCUS(w, e);
    Rect r{};
    // The position is read before the element is added again under the same number, so the new
    // value field takes the old one's place.
    QX_ELEMENT_GETPOS(w, e, &r);
    Str255 title{};
    // Only the first value of the first row carries the heading.
    if (k == 0 && row.first == kZEB_QED_FIRST_ROW) pstr::set(title, entry(6));
    QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, u16(e), &r, 0, nullptr, nullptr);
    N_TN_INIT(nullptr, w, e, title, kind.tnType, kTextFlags, nullptr, nullptr, 0, kind.low, kind.high);
    // Both start hidden; show_values at the end reveals those the operator needs.
    QX_ELEMENT_SETVIS(w, e, 0);
    set_field_text(w, e, value_text(ed, f, values[k]));
  }
  s16 op = ZEB_QUERY_GET_KEY_TYPE(ed->query, f.id);
  // A field without a key yet gets a usual operator, begins for strings and equal for others. It
  // is also stored in the query, so popup and key agree.
  if (!op) {
    op = is_string_type(f) ? kZEB_QOP_BEGINS : kZEB_QOP_EQUAL;
    ZEB_QUERY_SET_KEY_TYPE(ed->query, f.id, op);
  }
  if (N_POPUP *p = popup_of(w, row.first)) {
    // Menu items count from 0 and operators from 1, hence i + 1. The operators from begins to ends
    // are offered for string fields alone.
    for (u16 i = 0; p->menu && i < p->menu->count; ++i)
      if (i + 1 >= kZEB_QOP_BEGINS && i + 1 <= kZEB_QOP_ENDS) p->menu->items[i].enabled = is_string_type(f) ? 1 : 0;
    N_PU_SETVAL(p, u16(op));
  }
  show_values(w, row, op);
}

bool field_used(ZEB_QUERY_EDITOR *ed, u16 number) {
  return std::any_of(ed->rows.begin(), ed->rows.end(), [&](const ZEB_QED_ROW &r) { return r.field == number; });
}

// Takes visible fields first and falls back to hidden ones when those are used up. 0 means every
// field already has a row.
u16 free_field(ZEB_QUERY_EDITOR *ed) {
  for (u16 n = 1; n <= ed->fieldCount; ++n)
    if (!(field_of(ed, n).flags & kZEB_FIELD_HIDDEN) && !field_used(ed, n)) return n;
  for (u16 n = 1; n <= ed->fieldCount; ++n)
    if (!field_used(ed, n)) return n;
  return 0;
}

// Adds a row for the given field, or for the first free one when field is 0. Returns false,
// changing nothing, when no field is left.
bool add_row(QX_WINDOW *w, ZEB_QUERY_EDITOR *ed, u16 field) {
  if (ed->rows.size() >= ed->fieldCount) return false;
  if (!field) field = free_field(ed);
  if (!field) return false;
  // A row owns four element numbers in a run: the operator popup, the field popup, then the lower
  // and the upper value. row_of, show_values and extract_rows count on this order.
  const ZEB_QED_ROW row{ed->nextIndex, field};
  const s16 top = ed->top, right = s16(window_width(w) - kRightMargin);
  // The rectangles follow the element order, not the screen order: the operator popup comes first
  // but lies 20 below the field popup. The second value likewise lies under the first.
  const Rect rects[4] = {{s16(top + 20), kLeft, s16(top + 35), kPopupRight},
                         {top, kLeft, s16(top + 15), kPopupRight},
                         {top, s16(kPopupRight + kValueGap), s16(top + 15), right},
                         {s16(top + 20), s16(kPopupRight + kValueGap), s16(top + 35), right}};
  for (s16 k = 0; k < 4; ++k) QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, u16(row.first + k), &rects[k], 0, nullptr, nullptr);
  // The operator popup sits under the field popup: no title of its own.
  if (N_PU_INIT(nullptr, kZEB_UI_QUERY_OPERATORS, w, row.first, 0)) _QX_ELEMENT_SETTEXT(w, row.first, QXP(" "));
  if (N_POPUP *fields = N_PU_INIT(nullptr, 0, w, s16(row.first + 1), 0)) {
    // One menu item per field in field order, so the popup's value is the field number itself.
    for (u16 n = 0; n < ed->fieldCount; ++n) N_PU_MENU_APPEND(fields->menu, ed->cursor->fields[n].name, 1);
    N_PU_MENU_CHANGED(fields, 0);
    N_PU_SETVAL(fields, field);
  }
  // The row is listed and the counters advanced before the layout, because place reads both the
  // row count and the new top.
  ed->rows.push_back(row);
  ed->nextIndex = s16(ed->nextIndex + 4);
  ed->top = s16(ed->top + kZEB_QED_ROW_STEP);
  setup_row(w, ed, row);
  place(w, ed);
  return true;
}

void kill_row_elements(QX_WINDOW *w, const ZEB_QED_ROW &row) {
  for (s16 k = 0; k < 4; ++k) {
    QX_WIND_REMOVE_FOCUS(w, s16(row.first + k));
    if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(row.first + k))) QX_ELEMENT_KILL(w, e);
  }
}

// Takes away the newest row and switches off its key in the query. Since it is always the last
// one, stepping nextIndex and top back by one row makes its numbers and place free for the next
// add_row.
void remove_row(QX_WINDOW *w, ZEB_QUERY_EDITOR *ed) {
  if (ed->rows.size() <= 1) return;
  const ZEB_QED_ROW row = ed->rows.back();
  ZEB_QUERY_SET_KEY_TYPE(ed->query, field_of(ed, row.field).id, kZEB_QOP_NONE);
  kill_row_elements(w, row);
  ed->rows.pop_back();
  ed->nextIndex = s16(ed->nextIndex - 4);
  ed->top = s16(ed->top - kZEB_QED_ROW_STEP);
  place(w, ed);
}

ZEB_QED_ROW *row_of(ZEB_QUERY_EDITOR *ed, s16 index) {
  for (ZEB_QED_ROW &r : ed->rows)
    if (index >= r.first && index < r.first + 4) return &r;
  return nullptr;
}

void field_popup_hit(QX_WINDOW *w, ZEB_QUERY_EDITOR *ed, ZEB_QED_ROW &row) {
  N_POPUP *p = popup_of(w, s16(row.first + 1));
  if (!p || !p->menu) return;
  // Fields used by other rows are greyed out, while the row's own stays open so the popup can show
  // it. The menu is set anew on each click, as other rows may have changed since.
  for (u16 n = 1; n <= p->menu->count; ++n) p->menu->items[n - 1].enabled = n == row.field || !field_used(ed, n);
  const u16 chosen = N_PU_HANDLE(p);
  // Nothing chosen, the same field or one already taken puts the popup back to the row's field, so
  // display and row stay in step.
  if (chosen < 1 || chosen > ed->fieldCount || chosen == row.field || field_used(ed, chosen)) {
    N_PU_SETVAL(p, row.field);
    return;
  }
  // The old field's key is switched off while row.field still names it; setup_row then works on
  // the new one.
  ZEB_QUERY_SET_KEY_TYPE(ed->query, field_of(ed, row.field).id, kZEB_QOP_NONE);
  row.field = chosen;
  setup_row(w, ed, row);
}

void operator_popup_hit(QX_WINDOW *w, ZEB_QED_ROW &row) {
  N_POPUP *p = popup_of(w, row.first);
  if (!p) return;
  // Changes what is shown and leaves the query alone. The operator is read from the popup when
  // extract_rows runs.
  show_values(w, row, s16(N_PU_HANDLE(p)));
}

// How a bound is chosen when its value field is not typed.
enum class Chooser { typed, record, toggle, host, stamp, schedule, access, nothing, beep };

// The relation test comes first, so a related field opens the record selection whatever its own
// type. What remains is typed if its text can be turned back into a value; otherwise a click only
// beeps.
Chooser chooser_of(const ZEB_FIELD &f) {
  if (f.relTable) return Chooser::record;
  switch (f.type) {
    case kZEB_TYPE_BOOL: return Chooser::toggle;
    case kZEB_TYPE_ADDRESS: return Chooser::host;
    case kZEB_TYPE_QXT: return Chooser::stamp;
    case kZEB_TYPE_QXS: return Chooser::schedule;
    case kZEB_TYPE_ACCESS: return Chooser::access;
    case kZEB_TYPE_FSPEC: return Chooser::nothing;
    default: break;
  }
  // a text standing for a value it cannot be read back into
  const bool readBack = value_kind(f).tnType != kN_TN_TYPE_TEXT || as_plain_text(f) || is_string_type(f) ||
                        f.type == kZEB_TYPE_DOUBLE;
  return readBack ? Chooser::typed : Chooser::beep;
}

bool all_zero(const std::vector<u8> &bytes, size_t n) {
  return std::all_of(bytes.begin(), bytes.begin() + std::min(n, bytes.size()), [](u8 b) { return b == 0; });
}

// The dialog for the bound's type on the bound's bytes (the record's layout); true when a value
// was chosen.
bool ask_bound(ZEB_QUERY_EDITOR *ed, const ZEB_FIELD &f, Chooser how, u8 *bound, bool fresh) {
  Str255 title;
  switch (how) {
    case Chooser::record: {
      // A relation without its own base stays in the cursor's base, and one without a named field
      // goes by the record id.
      const u32 base = f.relBase ? f.relBase : ed->cursor->baseId;
      const u32 related = f.relField ? f.relField : kZEB_FIELD_ID_RECORD;
      return ZEB_UI_RECORD_SELECT_BY_FIELD(bound, base, f.relTable, related, ed->cursor->client, kZEB_ACCESS_BROWSE,
                                           nullptr, nullptr) != 0;
    }
    case Chooser::toggle:
      bound[0] = bound[0] ? 0 : 1;
      return true;
    case Chooser::host: {
      CLS_ADR a;
      if (fresh) CLS_ADR_INIT(&a);
      else CLS_ADR_DECODE(bound, &a, kZEB_HOST_BIG);
      pstr::set(title, entry(8));
      if (!CLS_SELECT_HOST(&a, title)) return false;
      CLS_ADR_ENCODE(&a, bound, kZEB_HOST_BIG);
      return true;
    }
    case Chooser::stamp: {
      QXT_TIME t;
      QXT_UNPACK(bound, &t, kZEB_HOST_BIG);
      pstr::set(title, entry(7));
      if (!QX_STDDLG_ASK_DATE(&t, kWholeStamp, title)) return false;
      QXT_PACK(&t, bound, kZEB_HOST_BIG);
      return true;
    }
    case Chooser::schedule: {
      QXS_SCHEDULE sched;
      if (fresh) QXS_INIT(&sched);
      else QXS_UNPACK(bound, &sched, kZEB_HOST_BIG);
      pstr::set(title, entry(7));
      if (!QX_STDDLG_ASK_SLOT(&sched, 0, title)) return false;
      QXS_PACK(&sched, bound, kZEB_HOST_BIG);
      return true;
    }
    case Chooser::access: {
      u32 bits = zeb_get_u32(bound);
      if (!ZEB_UI_ACCESS_EDIT(&bits)) return false;
      zeb_put_u32(bound, bits);
      return true;
    }
    case Chooser::beep: SYS_BEEP(1); return false;
    case Chooser::typed:
    case Chooser::nothing: return false;
  }
  return false;
}

// A click into a bound that a dialog chooses: the chosen value goes into that bound of the key
// and shows in the field. True when the click was taken.
bool choose_bound(QX_WINDOW *w, ZEB_QUERY_EDITOR *ed, const ZEB_QED_ROW &row, s16 index) {
  const ZEB_FIELD &f = field_of(ed, row.field);
  const Chooser how = chooser_of(f);
  // Typed fields, and the two popups at the start of the row, are left to the caller.
  if (how == Chooser::typed || index < row.first + 2) return false;
  const bool lowerBound = index == row.first + 2;
  std::vector<u8> lower = value_buffer(f), upper = value_buffer(f);
  ZEB_QUERY_GET_KEY_VALUE(ed->query, f.id, lower.data(), upper.data());
  std::vector<u8> &bound = lowerBound ? lower : upper;
  // Cancelling still takes the click: the text in this field can't be read back, so it must not go
  // on to normal text editing.
  if (!ask_bound(ed, f, how, bound.data(), all_zero(bound, f.size))) return true;
  ZEB_QUERY_SET_KEY_VALUE(ed->query, f.id, kZEB_QOP_EQUAL, lowerBound ? bound.data() : nullptr,
                          lowerBound ? nullptr : bound.data());
  set_field_text(w, index, value_text(ed, f, bound.data()));
  return true;
}

// Every key off, then each row's values and operator back into the query, newest first.
void extract_rows(QX_WINDOW *w, ZEB_QUERY_EDITOR *ed) {
  // Clears keys left from fields that no row shows any more, so that the finished query has just
  // the keys of the rows.
  for (u16 n = 1; n <= ed->fieldCount; ++n) ZEB_QUERY_SET_KEY_TYPE(ed->query, field_of(ed, n).id, kZEB_QOP_NONE);
  for (auto it = ed->rows.rbegin(); it != ed->rows.rend(); ++it) {
    const ZEB_FIELD &f = field_of(ed, it->field);
    if (f.flags & kZEB_FIELD_TEXT_QUERY) continue;
    std::vector<u8> lower = value_buffer(f), upper = value_buffer(f);
    // Starts from the bounds already in the query. For types chosen by a dialog these are the real
    // values, and the displayed text is not read. The test below must agree with chooser_of about
    // which types are typed.
    ZEB_QUERY_GET_KEY_VALUE(ed->query, f.id, lower.data(), upper.data());
    if (value_kind(f).tnType != kN_TN_TYPE_TEXT || as_plain_text(f) || is_string_type(f) ||
        f.type == kZEB_TYPE_DOUBLE) {
      read_value(ed, f, field_text(w, s16(it->first + 2)), lower.data());
      read_value(ed, f, field_text(w, s16(it->first + 3)), upper.data());
    }
    // Stored as a range so that both bounds are passed, whichever operator is shown. The real
    // operator must be set after this, or the key would stay a range.
    ZEB_QUERY_SET_KEY_VALUE(ed->query, f.id, kZEB_QOP_IN_RANGE, lower.data(), upper.data());
    N_POPUP *p = popup_of(w, it->first);
    ZEB_QUERY_SET_KEY_TYPE(ed->query, f.id, s16(p ? N_PU_GETVAL(p) : u16(kZEB_QOP_EQUAL)));
  }
  ZEB_QUERY_CHECK(&ed->cursor->desc, ed->query);
}

void confirm(QX_WINDOW *w, ZEB_QUERY_EDITOR *ed) {
  // Clears the flags this dialog owns and sets them again from its controls; the other bits of the
  // query pass through unchanged.
  u32 flags = zeb_query_flags(ed->query) & ~(kZEB_QUERY_DELETE | kZEB_QUERY_NARROW | kZEB_QUERY_OR);
  u32 most = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(w, kZEB_QED_MAX_RESULTS, kQX_VALTYPE_U32, &most);
  zeb_query_set_max_results(ed->query, most);
  if (QX_ELEMENT_GETVAL(w, kZEB_QED_DELETE)) flags |= kZEB_QUERY_DELETE;
  if (QX_ELEMENT_GETVAL(w, kZEB_QED_NARROW)) flags |= kZEB_QUERY_NARROW;
  if (flags & kZEB_QUERY_DELETE) {
    Str255 q;
    pstr::set(q, entry(9));
    // A no, or no installed question handler, drops the delete option alone. The dialog is still
    // confirmed and the query runs without it.
    if (!QX_QUESTIONS()->AskQuestion || !QX_QUESTIONS()->AskQuestion(q)) flags &= ~kZEB_QUERY_DELETE;
  }
  if (QX_ELEMENT_GETVAL(w, kZEB_QED_ANY)) flags |= kZEB_QUERY_OR;
  zeb_query_set_flags(ed->query, flags);
  extract_rows(w, ed);
  // Set after the query is complete; ZEB_UI_QUERY_EDIT goes by this flag.
  ed->confirmed = 1;
  QX_DLG_DONE(w, 1);
}

// Builds the dialog from the query: group boxes and options first, then one row for each active
// key. nextIndex and top must be set before the first add_row, which places itself by them.
void opened(QX_WINDOW *w, ZEB_QUERY_EDITOR *ed) {
  ZEB_CURSOR *c = ed->cursor;
  Str255 t;
  pstr::set(t, entry(10) + pstr::text(c->desc.name) + "\":", 255);
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kZEB_QED_KEYS_BOX, nullptr, 0, t, nullptr);
  pstr::set(t, entry(11));
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kZEB_QED_OPTIONS_BOX, nullptr, 0, t, nullptr);
  const u32 flags = zeb_query_flags(ed->query);
  QX_ELEMENT_SETVAL(w, (flags & kZEB_QUERY_OR) ? kZEB_QED_ANY : kZEB_QED_ALL, 1);
  QX_ELEMENT_SETVAL(w, kZEB_QED_DELETE, (flags & kZEB_QUERY_DELETE) ? 1 : 0);
  QX_ELEMENT_SETVAL(w, kZEB_QED_NARROW, (flags & kZEB_QUERY_NARROW) ? 1 : 0);
  pstr::set(t, entry(12));
  N_TN_INIT(nullptr, w, kZEB_QED_MAX_RESULTS, t, kN_TN_TYPE_INT, kTextFlags, nullptr, nullptr, 0, 0, 4294967295.0);
  u32 most = zeb_query_max_results(ed->query);
  QX_ELEMENT_SETVAL_BY_TYPE(w, kZEB_QED_MAX_RESULTS, kQX_VALTYPE_U32, &most);
  QX_WIND_ADD_FOCUS(w, kZEB_QED_MAX_RESULTS);
  ed->nextIndex = kZEB_QED_FIRST_ROW;
  ed->top = kZEB_QED_FIRST_TOP;
  ZEB_QUERY_CHECK(&c->desc, ed->query);
  if (zeb_query_flags(ed->query) & kZEB_QUERY_NO_KEY) {
    add_row(w, ed, 0);
  } else {
    for (u16 k = 0; k < ZEB_QUERY_KEY_COUNT(ed->query); ++k) {
      // Each key is fetched by its position again, since adding a row runs setup_row, which checks
      // the query and may set an operator in it.
      const u8 *key = _ZEB_QUERY_GET_Nth_KEY(static_cast<const u8 *>(ed->query), k);
      if (!key || zeb_qkey_op(key) == kZEB_QOP_NONE) continue;
      for (u16 n = 1; n <= ed->fieldCount; ++n)
        if (field_of(ed, n).id == zeb_qkey_field(key)) add_row(w, ed, n);
    }
    // Keys that are all switched off, or whose fields the cursor doesn't have, would leave the
    // dialog empty; one row for a free field is added instead.
    if (ed->rows.empty()) add_row(w, ed, 0);
  }
  place(w, ed);
  QX_WIND_SETFOCUS(w, kZEB_QED_MAX_RESULTS);
  if (c->options & kZEB_CURS_OPT_DETACHED) {
    // For a detached cursor narrowing is switched on and fixed, and delete can't be clicked.
    QX_ELEMENT_SETVAL(w, kZEB_QED_NARROW, 1);
    QX_ELEMENT_SETSTATE(w, kZEB_QED_NARROW, 0);
    QX_ELEMENT_SETSTATE(w, kZEB_QED_DELETE, 0);
  }
  if (c->options & kZEB_CURS_OPT_NUMERIC_DATES) {
    pstr::set(t, entry(9) + " " + pstr::text(c->desc.name), 255);
    QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, t);
    for (s16 e : {kZEB_QED_NARROW, kZEB_QED_DELETE, kZEB_QED_MAX_RESULTS}) QX_ELEMENT_SETVIS(w, e, 0);
  }
}

}  // namespace

s32 _ZEB_UI_QUERY_EDIT_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *hookData) {
  auto *ed = static_cast<ZEB_QUERY_EDITOR *>(hookData);
  if (ed) switch (message) {
      case kQX_WIND_MSG_OPEN:
        opened(w, ed);
        return 0;
      case kQX_WIND_MSG_ELEMENT_HIT:
        if (index == kZEB_QED_OK) {
          confirm(w, ed);
          return 1;
        }
        if (index == kZEB_QED_CANCEL) {
          ed->confirmed = 0;
          QX_DLG_DONE(w, 0);
          return 1;
        }
        if (index == kZEB_QED_ADD) {
          add_row(w, ed, 0);
          return 1;
        }
        if (index == kZEB_QED_REMOVE) {
          remove_row(w, ed);
          return 1;
        }
        if (index == kZEB_QED_ALL || index == kZEB_QED_ANY) {
          // The two buttons are set together so that exactly one is on. confirm reads the second
          // alone.
          QX_ELEMENT_SETVAL(w, kZEB_QED_ALL, index == kZEB_QED_ALL ? 1 : 0);
          QX_ELEMENT_SETVAL(w, kZEB_QED_ANY, index == kZEB_QED_ANY ? 1 : 0);
          return 1;
        }
        if (index == kZEB_QED_NARROW || index == kZEB_QED_DELETE) {
          QX_ELEMENT_FLIP(w, index);
          // Narrow and delete exclude each other: switching one on clears the other. Switching one
          // off leaves both off, which is allowed.
          if (QX_ELEMENT_GETVAL(w, index)) QX_ELEMENT_SETVAL(w, index == kZEB_QED_NARROW ? kZEB_QED_DELETE : kZEB_QED_NARROW, 0);
          return 1;
        }
        // Popups are handled here in full. A click on a typed value falls through to the standard
        // handling, which does the text editing.
        if (ZEB_QED_ROW *row = row_of(ed, index)) {
          if (index == row->first) {
            operator_popup_hit(w, *row);
            return 1;
          }
          if (index == row->first + 1) {
            field_popup_hit(w, ed, *row);
            return 1;
          }
          if (choose_bound(w, ed, *row, index)) return 1;
        }
        break;
      case kQX_WIND_MSG_CLOSING:
        // The row elements were added at run time, so they are taken out here, and the list is
        // emptied so that nothing refers to them afterwards.
        for (const ZEB_QED_ROW &r : ed->rows) kill_row_elements(w, r);
        ed->rows.clear();
        break;
      default:
        break;
    }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
}

// Returns 1 when the query was confirmed and passes its check. The dialog works directly on the
// caller's buffer, so changes made by row clicks reach it before OK is pressed.
u8 ZEB_UI_QUERY_EDIT(ZEB_CURSOR *cursor, u8 *query) {
  if (!_ZEB_CURS_EXISTS(cursor) || !query) return 0;
  // With the option key held there is no dialog: the query is emptied and used at once.
  if (QX_CORE_GET_MODKEYS() & kQX_MOD_OPTION) {
    ZEB_QUERY_CLEAR(query);
    return ZEB_QUERY_CHECK(&cursor->desc, query) ? 1 : 0;
  }
  // Lives on the stack and is handed to the hook by address, so it has to outlast the dialog. It
  // starts zeroed, so a dialog that ends without OK counts as cancelled.
  ZEB_QUERY_EDITOR ed{};
  ed.cursor = cursor;
  ed.query = query;
  ed.fieldCount = cursor->desc.fieldCount;
  QX_DLG_DO(u16(kZEB_UI_QUERY_DIALOG), kDialogViewKind, _ZEB_UI_QUERY_EDIT_HOOK, &ed);
  if (!ed.confirmed) return 0;
  return ZEB_QUERY_CHECK(&cursor->desc, query) ? 1 : 0;
}
