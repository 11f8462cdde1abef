// The record editor dialog and its two small value dialogs (access rights, synchro value).
#include "zeb_ui_record.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cls_dlgs.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_dlg.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_nrowv.h"
#include "qx_ntext.h"
#include "qx_mem.h"
#include "qx_stddlg_ask.h"
#include "qx_stdpane.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_twind.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "zeb_common.h"
#include "zeb_container.h"
#include "zeb_cursor.h"
#include "zeb_exchange.h"
#include "zeb_hooks.h"
#include "zeb_ui_internal.h"

namespace {

constexpr u32 kListFlags =
    kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES | kN_RV_INIT_COLUMN_LINES | kN_RV_INIT_SORT_MARKS;
constexpr u32 kRecordEditHookTable = 0x20;  // table flag: the record-edit hook is offered each record
constexpr u32 kRecordHeadFlags = 0x20D;
// A name is drawn right-aligned, ending kNameGap before the cell's right edge, and the lock mark
// sits inside that gap. The column is the widest name plus kNameExtra, so with 29 against 24 the
// widest name still starts 5 pixels in from the left.
constexpr s16 kNameExtra = 29, kValueWidth = 300, kNameGap = 24;
// The list number that cursor calls take for the selection. Calls on the caller's found records
// pass 0 instead, so the two must not be mixed up in the move calls, which take one list number
// for each side.
constexpr u8 kSelection = 1;
constexpr u32 kDoubleChars = 20;
constexpr u32 kPasswordChars = 15;

std::string entry(s16 n) { return pstr::text(GETRESSTR(kZEB_UI_STRINGS, n)); }

bool option_held() { return (QX_CORE_GET_MODKEYS() & kQX_MOD_OPTION) != 0; }

ZEB_HOOK_PARAMS params_for(ZEB_CURSOR *c) { return zeb_ui_hook_params(c); }
s32 call_hook(s16 kind, ZEB_HOOK_PARAMS &p) { return zeb_ui_call_hook(kind, p); }

// ---- fields and edit classes --------------------------------------------------------------

enum class EditClass { none, inPlace, dialog, hook };

// The range test relies on the numeric order of the type constants from kZEB_TYPE_ULONG to
// kZEB_TYPE_PASSWORD. A type given a number between them becomes editable in place, and
// in_place_kind then treats it as a string unless it gets a case of its own.
bool in_place_type(s16 type) {
  return (type >= kZEB_TYPE_ULONG && type <= kZEB_TYPE_PASSWORD) || type == kZEB_TYPE_TIME ||
         type == kZEB_TYPE_DOUBLE;
}
// Declared ahead because edit_class needs it, while its answer comes from the kDialogs table
// further down.
bool dialog_type(s16 type);

// Rows hold positions in the cursor's field array, not field ids, because opened leaves some
// fields out. A row past the end gives null, which callers take as nothing to do.
const ZEB_FIELD *field_of_row(ZEB_RECORD_EDITOR *ed, u32 row) {
  return row < ed->rows.size() ? &ed->cursor->fields[ed->rows[row]] : nullptr;
}

// The order of the tests decides. Missing access or a hidden field ends it at once; the option key
// lifts a lock. A locked container passes as well, because edit_container can show its text
// read-only. The field's own edit hook comes before its type, and a relation comes before in-place
// editing: a ULONG field with a related table opens the record picker, not a text field.
EditClass edit_class(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f) {
  if (!(ed->userAccess & (kZEB_ACCESS_FULL | kZEB_ACCESS_MODIFY))) return EditClass::none;
  if (f.flags & kZEB_FIELD_HIDDEN) return EditClass::none;
  if ((f.flags & kZEB_FIELD_LOCKED) && !option_held() && f.type != kZEB_TYPE_CONTAINER) return EditClass::none;
  if (f.flags & kZEB_FIELD_HOOK_EDIT) return EditClass::hook;
  if (f.relTable || dialog_type(f.type)) return EditClass::dialog;
  return in_place_type(f.type) ? EditClass::inPlace : EditClass::none;
}

bool in_place_row(ZEB_RECORD_EDITOR *ed, u32 row) {
  const ZEB_FIELD *f = field_of_row(ed, row);
  return f && !(f->flags & kZEB_FIELD_HOOK_EDIT) && edit_class(ed, *f) == EditClass::inPlace;
}

// The next (or previous) row edited in place after from, wrapping; from itself when no other.
u32 step_row(ZEB_RECORD_EDITOR *ed, u32 from, bool back) {
  const u32 n = u32(ed->rows.size());
  if (n == 0) return kN_RV_NO_ROW;
  // The last round, k equal to n, tests from itself. With 3 rows, going back from row 0 tries 2,
  // then 1, then 0; going forward from row 2 tries 0, then 1, then 2.
  for (u32 k = 1; k <= n; ++k) {
    const u32 r = back ? (from + n - k % n) % n : (from + k) % n;
    if (in_place_row(ed, r)) return r;
  }
  return from;
}

// Points at the bytes of the edited record itself, in the clone's selection, not at a copy. It can
// be null, so callers test it before they read.
u8 *value_of(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f) {
  return ZEB_CURS_FIELD_GET_PTR(ed->cursor, kSelection, f.id, ed->index);
}

// A hook block on one field of the edited record.
ZEB_HOOK_PARAMS field_params(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f) {
  ZEB_HOOK_PARAMS p = params_for(ed->cursor);
  p.field = &f;
  p.fieldId = f.id;
  p.record = _ZEB_CURS_RECORD_GETDATA(ed->cursor, kSelection, ed->index);
  p.recordIndex = ed->index;
  p.list = kSelection;
  p.value = value_of(ed, f);
  return p;
}

// Changes go to the clone's record. The caller's cursor sees nothing of them until write_back,
// which is why a cancelled edit needs no undoing.
void store(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f, const void *value, u32 size, u32 flags = 0) {
  ZEB_CURS_FIELD_SET_EXTENDED(ed->cursor, kSelection, f.id, ed->index, value, size, flags);
}

void redraw_row(ZEB_RECORD_EDITOR *ed, u32 row) {
  if (ed->rv) N_RV_REDRAW_ONE(ed->rv, row);
}

// ---- in-place editing -----------------------------------------------------------------------

struct InPlaceKind {
  u16 kind;
  // For the number kinds these are the lowest and highest value accepted. For text and password
  // kinds high is instead the most characters.
  float low, high;
};

InPlaceKind in_place_kind(const ZEB_FIELD &f) {
  switch (f.type) {
    case kZEB_TYPE_ULONG: return {kN_RV_EDIT_LONG, 0, 4294967295.0f};
    // a signed field takes negative values too
    case kZEB_TYPE_LONG: return {kN_RV_EDIT_LONG, -2147483648.0f, 2147483647.0f};
    case kZEB_TYPE_HEXLONG: return {kN_RV_EDIT_HEX, 0, 4294967295.0f};
    case kZEB_TYPE_USHORT: return {kN_RV_EDIT_SHORT, 0, 65535};
    case kZEB_TYPE_SHORT: return {kN_RV_EDIT_SHORT, -32768, 32767};
    case kZEB_TYPE_FLOAT: return {kN_RV_EDIT_FLOAT, -100000, 100000};
    case kZEB_TYPE_PASSWORD: return {kN_RV_EDIT_PASSWORD, 0, float(kPasswordChars)};
    case kZEB_TYPE_TIME: return {kN_RV_EDIT_SMPTE, 0, 0};
    case kZEB_TYPE_DOUBLE: return {kN_RV_EDIT_TEXT, 0, float(kDoubleChars)};
    // A string is stored as a length byte and its characters, so a field of 32 bytes takes 31
    // characters. The cap of 255 is what a length byte can count, and a field of size 0 gives 0
    // instead of wrapping below zero.
    default: return {kN_RV_EDIT_TEXT, 0, float(f.size ? std::min<u32>(f.size - 1, 255) : 0)};
  }
}

// Puts the hours in the top byte and the frames in the lowest, the form the list edits:
// 01:02:03:04 becomes 0x01020304. unpack_timecode is its exact reverse, and the two must change
// together.
u32 pack_timecode(const u8 *v) {
  SMPTE_TIME t{};
  std::memcpy(&t, v, sizeof t);
  return u32(t.hours) << 24 | u32(t.minutes) << 16 | u32(t.seconds) << 8 | t.frames;
}
SMPTE_TIME unpack_timecode(u32 v) { return SMPTE_TIME{u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)}; }

// The field's value into the buffer of its kind; the buffer's address for the list.
void *fill_buffer(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f, const u8 *v) {
  // The buffers are members of the editor because the list is handed their address and the value
  // is read back later, when the edit ends; a local would be gone by then. There is one set for
  // all rows, so a single edit can be open at a time. store_buffer must read the same member for
  // each type as is filled here.
  switch (f.type) {
    case kZEB_TYPE_ULONG:
    case kZEB_TYPE_LONG:
    case kZEB_TYPE_HEXLONG: ed->word = zeb_get_u32(v); return &ed->word;
    case kZEB_TYPE_USHORT:
    case kZEB_TYPE_SHORT: ed->half = s16(zeb_get_u16(v)); return &ed->half;
    case kZEB_TYPE_FLOAT: ed->single = std::bit_cast<float>(zeb_get_u32(v)); return &ed->single;
    case kZEB_TYPE_TIME: ed->word = pack_timecode(v); return &ed->word;
    case kZEB_TYPE_DOUBLE: {
      char t[64];
      std::snprintf(t, sizeof t, "%.3f", std::bit_cast<double>(zeb_get_u64(v)));
      pstr::set(ed->text, t, kDoubleChars);
      return ed->text;
    }
    default: {
      // The length byte comes from the record and is limited to what the field can hold: in a
      // 32-byte field a length of 200 is read as 31, so the copy stays within the field.
      const u8 n = u8(std::min<u32>(v[0], f.size ? f.size - 1 : 0));
      ed->text[0] = n;
      std::memcpy(ed->text + 1, v + 1, n);
      return ed->text;
    }
  }
}

// The reverse of fill_buffer, run when an in-place edit ends. The bytes start as zeros, so
// whatever is passed on behind a shorter string is zero, not leftover stack content. Signed shorts
// keep their bit pattern through the cast: -1 is stored as 0xFFFF.
void store_buffer(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f) {
  u8 bytes[256] = {};
  u32 size = 0;
  switch (f.type) {
    case kZEB_TYPE_ULONG:
    case kZEB_TYPE_LONG:
    case kZEB_TYPE_HEXLONG: zeb_put_u32(bytes, ed->word), size = 4; break;
    case kZEB_TYPE_USHORT:
    case kZEB_TYPE_SHORT: zeb_put_u16(bytes, u16(ed->half)), size = 2; break;
    case kZEB_TYPE_FLOAT: zeb_put_u32(bytes, std::bit_cast<u32>(ed->single)), size = 4; break;
    case kZEB_TYPE_TIME: {
      const SMPTE_TIME t = unpack_timecode(ed->word);
      std::memcpy(bytes, &t, sizeof t);
      size = sizeof t;
      break;
    }
    case kZEB_TYPE_DOUBLE: {
      const std::string t = pstr::text(ed->text);
      // Text that does not begin with a number, the empty text included, reads as 0.
      zeb_put_u64(bytes, std::bit_cast<u64>(std::strtod(t.c_str(), nullptr)));
      size = 8;
      break;
    }
    default: {
      const u8 n = u8(std::min<u32>(ed->text[0], f.size ? f.size - 1 : 0));
      bytes[0] = n;
      std::memcpy(bytes + 1, ed->text + 1, n);
      size = std::min<u32>(f.size, sizeof bytes);
      break;
    }
  }
  store(ed, f, bytes, size);
}

// Does nothing when no edit is open, so it can be called ahead of any action that leaves the row.
// The editing flag is not cleared here: ending the input makes the list send its end message, the
// dialog hook passes that to edit_ended, and the flag is cleared there.
void close_in_place(ZEB_RECORD_EDITOR *ed) {
  if (ed->editing) N_RV_HANDLE_TEXT_INPUT_END();  // its end message stores the value
}

void open_in_place(ZEB_RECORD_EDITOR *ed, u32 row) {
  // The previous edit must be stored first, because filling the buffers for the new row would
  // overwrite what was typed in the old one.
  close_in_place(ed);
  const ZEB_FIELD *f = field_of_row(ed, row);
  if (!f || !ed->rv || !in_place_row(ed, row)) return;
  ZEB_HOOK_PARAMS p = field_params(ed, *f);
  // The hook runs before the value is fetched, so that a value it prepares is the one shown.
  call_hook(kZEB_HOOK_PREP_DATA, p);
  const u8 *v = value_of(ed, *f);
  if (!v) return;
  N_RV_SELECT_ITEM(ed->rv, row);
  const InPlaceKind k = in_place_kind(*f);
  void *buffer = fill_buffer(ed, *f, v);
  // Both are set before the input begins, so that an end message arriving at any time after finds
  // the row it belongs to.
  ed->editing = 1;
  ed->editRow = row;
  N_RV_HANDLE_TEXT_INPUT_BEGIN_EXTENDED(ed->rv, row, 1, k.kind, k.low, k.high, 0, buffer, 0, nullptr, 0, nullptr);
  // Without a list in edit mode the input did not start. The flag is taken back, otherwise
  // close_in_place would try to end an edit that does not exist and store_buffer could write an
  // untouched buffer.
  if (!gEDITRV) ed->editing = 0;
}

void edit_ended(ZEB_RECORD_EDITOR *ed) {
  // An end message with no edit of ours open stores nothing, and clearing the flag before storing
  // makes a repeated message harmless. The row comes from editRow because the list's current row
  // may already be another one.
  if (!ed->editing) return;
  ed->editing = 0;
  if (const ZEB_FIELD *f = field_of_row(ed, ed->editRow)) store_buffer(ed, *f);
}

// ---- dialog-edited values -------------------------------------------------------------------

// Each dialog edits the value's stored bytes in place; true when the user confirmed.
using ValueDialog = bool (*)(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f, std::vector<u8> &value);

// The result is the caller's own buffer, so the title lives as long as that buffer does.
ConstStringPtr title_of(s16 n, Str255 out) {
  pstr::set(out, entry(n));
  return out;
}

// There is no dialog: a click flips the value at once. Any nonzero byte counts as on, so 5 becomes
// 0 and the next click stores 1.
bool toggle(ZEB_RECORD_EDITOR *, const ZEB_FIELD &, std::vector<u8> &value) {
  value[0] = value[0] ? 0 : 1;
  return true;
}

bool ask_address(ZEB_RECORD_EDITOR *, const ZEB_FIELD &, std::vector<u8> &value) {
  if (value.size() < kCLS_ADR_SIZE) return false;
  CLS_ADR a;
  // The dialog works on a decoded copy and the bytes are written after confirmation. Decoding and
  // encoding must be given the same byte order, here and in the other value dialogs.
  CLS_ADR_DECODE(value.data(), &a, kZEB_HOST_BIG);
  if (a.kind == 0) CLS_ADR_INIT(&a);  // no address yet
  Str255 prompt;
  if (!CLS_SELECT_HOST(&a, title_of(4, prompt))) return false;
  CLS_ADR_ENCODE(&a, value.data(), kZEB_HOST_BIG);
  return true;
}

bool ask_file(ZEB_RECORD_EDITOR *, const ZEB_FIELD &, std::vector<u8> &value) {
  if (value.size() < kFT_SPEC_SIZE) return false;
  constexpr u8 kOrder = kZEB_HOST_BIG ? kFT_SPEC_BIG_ENDIAN : kFT_SPEC_LITTLE_ENDIAN;
  constexpr u32 kAnyType = FOURCC("    ");
  FT_SPEC spec;
  FT_SPEC_DECODE(value.data(), &spec, kOrder);
  Str255 prompt;
  // With the option key held the user picks a directory instead of a file.
  const bool chosen =
      option_held() ? FT_GET_DIRECTORY(&spec) : FT_SFOPEN(&spec, title_of(8, prompt), kAnyType, nullptr);
  if (!chosen) return false;
  FT_SPEC_ENCODE(&spec, value.data(), kOrder);
  return true;
}

bool ask_date(ZEB_RECORD_EDITOR *, const ZEB_FIELD &, std::vector<u8> &value) {
  constexpr u32 kDateOnly = kQX_ASK_DATE_YEAR | kQX_ASK_DATE_MONTH | kQX_ASK_DATE_DAY;
  // A date field holds just a 32-bit day number. The time part is filled with zeros for the dialog
  // and dropped again when the day is written back.
  QXT_TIME t{SMPTE_TIME{}, s32(zeb_get_u32(value.data()))};
  Str255 title;
  if (!QX_STDDLG_ASK_DATE(&t, kDateOnly, title_of(7, title))) return false;
  zeb_put_u32(value.data(), u32(t.day));
  return true;
}

bool ask_stamp(ZEB_RECORD_EDITOR *, const ZEB_FIELD &, std::vector<u8> &value) {
  QXT_TIME t;
  QXT_UNPACK(value.data(), &t, kZEB_HOST_BIG);
  Str255 title;
  if (!QX_STDDLG_ASK_DATE(&t, 0xFFFFFFFFu, title_of(5, title))) return false;
  QXT_PACK(&t, value.data(), kZEB_HOST_BIG);
  return true;
}

bool ask_duration(ZEB_RECORD_EDITOR *, const ZEB_FIELD &f, std::vector<u8> &value) {
  QXD_DURATION d;
  QXD_UNPACK(value.data(), &d, kZEB_HOST_BIG);
  if (!QX_STDDLG_ASK_DURATION(&d, 0, f.name)) return false;
  QXD_PACK(&d, value.data(), kZEB_HOST_BIG);
  return true;
}

// Whether the field holds a value: its presence byte, or, in a table whose records keep none,
// any byte that is not zero.
bool has_value(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f) {
  const u8 *v = value_of(ed, f);
  if (!v) return false;
  // The presence byte lies directly behind the field's own bytes, so a 4-byte field has it at
  // offset 4. In tables without such bytes, a value whose bytes are all zero cannot be told from
  // one that was not set.
  if (_ZEB_CURS_DESC_HAS_FIELD_FLAGS(&ed->cursor->desc)) return (v[f.size] & kZEB_VALUE_SET) != 0;
  return std::any_of(v, v + f.size, [](u8 b) { return b != 0; });
}

bool ask_schedule(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f, std::vector<u8> &value) {
  if (value.size() < kQXS_STORED_SIZE) return false;
  QXS_SCHEDULE sched;
  // Zeros would be a range from day 0 to day 0 with slots of no length: a schedule not set
  // yet opens as every day, all day.
  if (has_value(ed, f))
    QXS_UNPACK(value.data(), &sched, kZEB_HOST_BIG);
  else
    QXS_INIT(&sched);
  Str255 title;
  if (!QX_STDDLG_ASK_SLOT(&sched, -1, title_of(6, title))) return false;
  QXS_PACK(&sched, value.data(), kZEB_HOST_BIG);
  return true;
}

bool ask_access(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &, std::vector<u8> &value) {
  // The right to modify is enough to get this far through edit_class, but changing access rights
  // takes full access.
  if (!(ed->userAccess & kZEB_ACCESS_FULL)) return false;
  u32 bits = zeb_get_u32(value.data());
  if (!ZEB_UI_ACCESS_EDIT(&bits)) return false;
  zeb_put_u32(value.data(), bits);
  return true;
}

// The value is three 32-bit words, hence 12 bytes. The dialog writes into this copy when it is
// confirmed.
bool ask_synchro(ZEB_RECORD_EDITOR *, const ZEB_FIELD &, std::vector<u8> &value) {
  return value.size() >= 12 && _ZEB_UI_SYNCHRO_EDIT(value.data());
}

struct DialogRow {
  s16 type;
  ValueDialog run;
  // run_value_dialog checks this before it calls run. Several of the dialogs, such as ask_date and
  // ask_duration, read their bytes without a size test of their own, so the number must cover all
  // they read and write.
  u32 smallest;  // bytes the field must hold
};
// A row here is all it takes to make a type edited by dialog, since dialog_type and so edit_class
// look it up. Containers are left out because edit_container handles them; relation fields skip
// the table whatever their type.
const DialogRow kDialogs[] = {
    {.type = kZEB_TYPE_ADDRESS, .run = ask_address, .smallest = kCLS_ADR_SIZE},
    {.type = kZEB_TYPE_FSPEC, .run = ask_file, .smallest = kFT_SPEC_SIZE},
    {.type = kZEB_TYPE_BOOL, .run = toggle, .smallest = 1},
    {.type = kZEB_TYPE_DATE, .run = ask_date, .smallest = 4},
    {.type = kZEB_TYPE_QXT, .run = ask_stamp, .smallest = 8},
    {.type = kZEB_TYPE_QXD, .run = ask_duration, .smallest = 16},
    {.type = kZEB_TYPE_ACCESS, .run = ask_access, .smallest = 4},
    {.type = kZEB_TYPE_QXS, .run = ask_schedule, .smallest = kQXS_STORED_SIZE},
    {.type = kZEB_TYPE_SYNCHRO, .run = ask_synchro, .smallest = 12},
};

const DialogRow *dialog_of(s16 type) {
  for (const DialogRow &d : kDialogs)
    if (d.type == type) return &d;
  return nullptr;
}

bool dialog_type(s16 type) { return type == kZEB_TYPE_CONTAINER || dialog_of(type) != nullptr; }

// A relation field picks a record of the related table.
bool pick_related(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f, std::vector<u8> &value) {
  // A relation that names no base means the cursor's own base, and one that names no field means
  // the related record's id.
  const u32 base = f.relBase ? f.relBase : ed->cursor->baseId;
  const u32 related = f.relField ? f.relField : kZEB_FIELD_ID_RECORD;
  // The picker gets room for at least 8 bytes, even for a smaller field. run_value_dialog then
  // stores the field's own size: for a 4-byte field the buffer grows to 8 and its first 4 bytes
  // are kept.
  value.resize(std::max<size_t>(value.size(), 8));
  return ZEB_UI_RECORD_SELECT_BY_FIELD(value.data(), base, f.relTable, related, ed->cursor->client, ed->userAccess,
                                       nullptr, nullptr) != 0;
}

// A dialog field's new value; true when it was changed.
bool run_value_dialog(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f) {
  u8 *v = value_of(ed, f);
  if (!v) return false;
  // The dialog gets a copy, so cancelling it leaves the record untouched.
  std::vector<u8> value(v, v + f.size);
  const DialogRow *d = f.relTable ? nullptr : dialog_of(f.type);
  if (d && f.size < d->smallest) {
    ZEB_LOG("Field too small for its type (Record Editor)", nullptr, f.id, f.size, kZEB_LOG_GENERAL, nullptr);
    return false;
  }
  const bool changed = f.relTable ? pick_related(ed, f, value) : d && d->run(ed, f, value);
  if (!changed) return false;
  // composite values are written whole, not cut at a string's length
  store(ed, f, value.data(), f.size, kZEB_CURS_SET_FULL_SIZE);
  return true;
}

// ---- container texts ------------------------------------------------------------------------

constexpr u32 kTextContent = FOURCC("TEXT");
constexpr u32 kLongestText = 32768;
constexpr u8 kTextNameChars = 30;
constexpr u8 kEllipsis = 0x85;  // cp1252's ellipsis: the name keeps 30 characters within its 31

// The result points into the vector, so a push_back on texts makes it invalid. accept_text takes
// the address anew after adding one.
ZEB_RECORD_EDITOR::PendingText *pending_text(ZEB_RECORD_EDITOR *ed, u32 fieldId) {
  for (ZEB_RECORD_EDITOR::PendingText &t : ed->texts)
    if (t.fieldId == fieldId) return &t;
  return nullptr;
}

// Counts the presence byte too, so that putting back a saved value also restores whether the field
// was set.
u32 raw_size(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f) {
  return f.size + (_ZEB_CURS_DESC_HAS_FIELD_FLAGS(&ed->cursor->desc) ? 1 : 0);
}

// A text's container name: its first characters and an ellipsis.
void text_name(const std::vector<u8> &text, Str255 name) {
  // At most 30 characters plus the ellipsis, a length of 31. The ellipsis is added to short texts
  // as well: three characters give a name of length 4, and an empty text gives the ellipsis alone.
  const u8 n = u8(std::min<size_t>(text.size(), kTextNameChars));
  name[0] = u8(n + 1);
  std::memcpy(name + 1, text.data(), n);
  name[n + 1] = kEllipsis;
}

// The stored text, or the one accepted earlier in this edit; false when it cannot be read.
bool current_text(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f, std::vector<u8> *out) {
  // The accepted text has to be looked for first. After accept_text the record's value already
  // carries the new length, but the content behind it is not handed to the cursor before
  // write_texts.
  if (const ZEB_RECORD_EDITOR::PendingText *t = pending_text(ed, f.id)) {
    *out = t->text;
    return true;
  }
  const u8 *v = value_of(ed, f);
  const u32 length = zeb_get_u32(v + kZEB_CONT_LENGTH);
  out->clear();
  if (length == 0) return true;
  u8 *data = nullptr;
  // The content arrives in a block of its own, which is copied into the vector and then disposed
  // of here.
  if (!ZEB_CURS_CONTAINER_GET_CONTENT(ed->cursor, kSelection, f.id, ed->index, &data, length) || !data) return false;
  out->assign(data, data + length);
  MEM_DISPOSE_PTR(&data);
  return true;
}

// The modal text editor on a copy of the text; true with the text changed when confirmed.
bool edit_text(std::vector<u8> *text, ConstStringPtr title, bool readOnly) {
  // At least one byte is asked for, so that an empty text still has a block to edit.
  auto *block = static_cast<u8 *>(MEM_NEW_PTR(u32(std::max<size_t>(text->size(), 1)), kMEM_FLAG_ALLOC));
  if (!block) return false;
  if (!text->empty()) std::memcpy(block, text->data(), text->size());
  u32 length = u32(text->size());
  void *b = block;
  // The editor receives the addresses of the pointer and the length, so from here on b and length
  // count, not block and the old size. Read-only use gives false even when confirmed, so the
  // caller does not accept a text nobody could change.
  const bool ok = TW_DO_MODALTEXTEDIT_EXTENDED(&b, &length, nullptr, nullptr, readOnly, 1, 1, title) == 1;
  if (ok && !readOnly) text->assign(static_cast<u8 *>(b), static_cast<u8 *>(b) + length);
  MEM_DISPOSE_PTR(&b);
  return ok && !readOnly;
}

// Keeps an accepted text until the editor is confirmed, and shows it in the row as the
// container value it will get.
void accept_text(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f, std::vector<u8> text) {
  u8 *v = value_of(ed, f);
  ZEB_RECORD_EDITOR::PendingText *t = pending_text(ed, f.id);
  // The value from before is saved at the first acceptance only. When the same text is edited
  // twice in one session, before still holds the stored value and not the first edit's display
  // value, which is what write_texts needs to put back.
  if (!t) {
    ed->texts.push_back({.fieldId = f.id, .text = {}, .before = std::vector<u8>(v, v + raw_size(ed, f))});
    t = &ed->texts.back();
  }
  t->text = std::move(text);
  // Only the length, the type and the name are filled in; the rest of the shown value stays zero
  // until the content is really stored.
  u8 shown[kZEB_CONTAINER_SIZE] = {};
  zeb_put_u32(shown + kZEB_CONT_LENGTH, u32(t->text.size()));
  zeb_put_u32(shown + kZEB_CONT_TYPE, kTextContent);
  Str255 name;
  text_name(t->text, name);
  std::memcpy(shown + kZEB_CONT_NAME, name, name[0] + 1u);
  store(ed, f, shown, kZEB_CONTAINER_SIZE, kZEB_CURS_SET_FULL_SIZE);
}

void alert_too_long() { QX_STDDLG_ALERT(nullptr, kZEB_UI_STRINGS, 15, 0); }

// A container holding a file: the file opens with its application (when the user agrees).
void open_file_content(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f, const u8 *v) {
  const u32 length = zeb_get_u32(v + kZEB_CONT_LENGTH);
  u8 *data = nullptr;
  if (ZEB_CURS_CONTAINER_GET_CONTENT(ed->cursor, kSelection, f.id, ed->index, &data, length) && data)
    ZEB_EXCHANGE_OPEN_CONTAINER_FILE(v, data, length);
  MEM_DISPOSE_PTR(&data);
}

// A container: the engine hook first, else a text (or nothing yet) in the text editor.
bool edit_container(ZEB_RECORD_EDITOR *ed, const ZEB_FIELD &f) {
  u8 *v = value_of(ed, f);
  if (!v || f.size < kZEB_CONTAINER_SIZE) return false;
  ZEB_HOOK_PARAMS p = field_params(ed, f);
  p.containerValue = v;
  // A hook that handled the container ends the matter, and true makes the row redraw.
  if (call_hook(kZEB_HOOK_CONTAINER_EDIT, p)) return true;
  const u32 type = zeb_get_u32(v + kZEB_CONT_TYPE), length = zeb_get_u32(v + kZEB_CONT_LENGTH);
  // Opening the file changes nothing in the record, so false is returned and the row is not
  // redrawn.
  if (type == kZEB_CONT_TYPE_FILE && (zeb_get_u32(v + kZEB_CONT_FLAGS) & kZEB_CONT_INFO_FILE)) {
    open_file_content(ed, f, v);
    return false;
  }
  // An empty container can become a text whatever its type says.
  if (type != kTextContent && length != 0) return false;  // not a text: nothing to edit here
  // Checked before the content is fetched and again after editing, since the text may have grown.
  // A length of exactly 32768 still passes.
  if (length > kLongestText) {
    alert_too_long();
    return false;
  }
  std::vector<u8> text;
  if (!current_text(ed, f, &text)) {
    ZEB_LOG("Container text cannot be read (Record Editor)", nullptr, f.id, length, kZEB_LOG_GENERAL, nullptr);
    return false;
  }
  if (!edit_text(&text, f.name, (f.flags & kZEB_FIELD_LOCKED) != 0)) return false;
  if (text.size() > kLongestText) {
    alert_too_long();
    return false;
  }
  accept_text(ed, f, std::move(text));
  return true;
}

// The accepted texts, once the editor is confirmed and before the record is written: the
// container call stores a stored record's data at once (a modify keeps the stored container
// values) and keeps a new record's until it is inserted. The rows' shown values go back to
// the stored ones first, so that a text that cannot be stored leaves no value without data.
void write_texts(ZEB_RECORD_EDITOR *ed) {
  // Runs after the dialog, so the rows need no redraw. A text that cannot be stored is logged and
  // the loop goes on with the next; write_back follows in any case.
  for (const ZEB_RECORD_EDITOR::PendingText &t : ed->texts) {
    if (u8 *v = ZEB_CURS_FIELD_GET_PTR(ed->cursor, kSelection, t.fieldId, ed->index))
      std::memcpy(v, t.before.data(), t.before.size());
    Str255 name;
    text_name(t.text, name);
    if (!ZEB_CURS_CONTAINER_SET_CONTENT(ed->cursor, kSelection, t.fieldId, ed->index, t.text.data(),
                                        u32(t.text.size()), name, kTextContent, 0, true))
      ZEB_LOG("Container text not stored (Record Editor)", nullptr, t.fieldId, -1, kZEB_LOG_GENERAL, nullptr);
  }
}

// Clicks, Tab and the navigation keys all come through here, so the edit class is decided afresh
// each time, including whether the option key is held. An open in-place edit is closed before a
// hook or dialog starts, so that these see the record with the last typed value in it.
void edit_row(QX_WINDOW *, ZEB_RECORD_EDITOR *ed, u32 row) {
  const ZEB_FIELD *f = field_of_row(ed, row);
  if (!f) return;
  switch (edit_class(ed, *f)) {
    case EditClass::hook: {
      close_in_place(ed);
      ZEB_HOOK_PARAMS p = field_params(ed, *f);
      if (call_hook(kZEB_HOOK_FIELD_EDIT, p)) redraw_row(ed, row);
      break;
    }
    case EditClass::inPlace: open_in_place(ed, row); break;
    case EditClass::dialog: {
      close_in_place(ed);
      ZEB_HOOK_PARAMS p = field_params(ed, *f);
      call_hook(kZEB_HOOK_PREP_DATA, p);
      // A container that is also a relation goes to the record picker, not to the text editor. The
      // row is redrawn only if something changed.
      if (f->type == kZEB_TYPE_CONTAINER && !f->relTable ? edit_container(ed, *f) : run_value_dialog(ed, *f))
        redraw_row(ed, row);
      break;
    }
    case EditClass::none: break;
  }
}

// ---- the list -----------------------------------------------------------------------------

s32 draw_cell(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active) {
  auto *ed = rv ? static_cast<ZEB_RECORD_EDITOR *>(rv->ownerData) : nullptr;
  QX_GDI *g = N_RV_GET_GDI(rv);
  const ZEB_FIELD *f = ed ? field_of_row(ed, row) : nullptr;
  if (!f || !g || kind != kN_RV_DRAW_CELL) return 0;
  N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, 1, active);
  Str255 t;
  if (column == 0) {
    pstr::set(t, pstr::text(f->name) + ":", 255);
    GDI_SET_TEXT_SPECS(g, ap.fontNames[3], 0, ap.fontSizes[3]);
    const s16 width = GDI_GET_TEXT_WIDTH(g, t);
    // Right-aligned, but not further left than 2 pixels into the cell. In a cell from 0 to 129 a
    // name 60 wide starts at 45; one 110 wide would start at -5 and is held at 2.
    DRW_MOVETO(g, s16(std::max<int>(cell.left + 2, cell.right - kNameGap - width)), s16(cell.bottom - 3));
    DRW_STRING(g, t);
    if (f->flags & kZEB_FIELD_LOCKED) {
      // the lock mark at the right end
      DRW_MOVETO(g, s16(cell.right - kNameGap + 6), s16(cell.bottom - 3));
      DRW_STRING(g, QXP("*"));
    }
    return 0;
  }
  ZEB_CURS_DATA_TO_STRING(ed->cursor, kSelection, f->id, ed->index, t);
  // Hex numbers and time codes get a fixed-pitch font so that their digits line up from row to
  // row.
  const bool fixed = f->type == kZEB_TYPE_HEXLONG || f->type == kZEB_TYPE_TIME;
  if (fixed) {
    const std::string font = pstr::text(ap.fontNames[3]);
    // Looks for a font name ending in " CY" and then takes the matching Monaco. The size test must
    // come first: with fewer than 3 characters the position would wrap around and compare would
    // throw.
    const bool cyrillic = font.size() >= 3 && font.compare(font.size() - 3, 3, " CY") == 0;
    GDI_SET_TEXT_SPECS(g, cyrillic ? QXP("Monaco CY") : QXP("Monaco"), 1, 10);
  } else {
    GDI_SET_TEXT_SPECS(g, ap.fontNames[3], 1, ap.fontSizes[3]);
  }
  DRW_STRING(g, t);
  return 0;
}

// The size hook: the list fills the window (in whole rows), the box frames it, the buttons
// keep to the bottom right, clear of the grow box; the window takes the size the list leaves.
u8 fit_editor(QX_WINDOW *w, u16 *width, u16 *height) {
  constexpr u16 kSmallest = 120;
  const s16 W = s16(std::max(*width, kSmallest)), H = s16(std::max(*height, kSmallest));
  Rect list{20, 19, s16(H - 38), s16(W - 36)};
  // The list may settle on a smaller rectangle than asked for, since it keeps whole rows. Its real
  // position is read back at once, and the box, the window size and the buttons are worked out
  // from that, so this has to come first.
  QX_ELEMENT_SETPOS_EXTENDED(w, kZEB_RED_LIST, &list, 0);
  QX_ELEMENT_GETPOS(w, kZEB_RED_LIST, &list);
  const Rect box{14, 10, s16(list.bottom + 5), s16(list.right + 24)};
  QX_ELEMENT_SETPOS_EXTENDED(w, kZEB_RED_BOX, &box, 0);
  *width = u16(list.right + 36);
  *height = u16(list.bottom + 46);
  const struct {
    s16 index, fromRight;
  } buttons[] = {{kZEB_RED_OK, 84}, {kZEB_RED_CANCEL, 160}};
  const Rect grow = QX_WIND_GROW_RECT(w);
  for (const auto &b : buttons) {
    Rect r{};
    QX_ELEMENT_GETPOS(w, b.index, &r);
    const s16 top = s16(*height - 30);
    s16 left = s16(*width - b.fromRight);
    // Applies only when there is a grow box. With a window 400 wide, OK would start at 316; if the
    // button is 70 wide and the grow box begins at 385, it moves to 315 so that it ends where the
    // grow box starts.
    if (grow.right > grow.left) left = std::min(left, s16(grow.left - (r.right - r.left)));
    const Rect at{top, left, s16(top + r.bottom - r.top), s16(left + r.right - r.left)};
    QX_ELEMENT_SETPOS_EXTENDED(w, b.index, &at, 0);
  }
  return 1;
}

void opened(QX_WINDOW *w, ZEB_RECORD_EDITOR *ed) {
  ZEB_CURSOR *c = ed->cursor;
  // Hidden fields get no row, nor do those whose flags are exactly kRecordHeadFlags. That is a
  // test for equality: one more flag on such a field and it appears in the list.
  for (u16 i = 0; i < c->desc.fieldCount; ++i)
    if (!(c->fields[i].flags & kZEB_FIELD_HIDDEN) && c->fields[i].flags != kRecordHeadFlags) ed->rows.push_back(i);
  Str255 t;
  pstr::set(t, entry(ed->newRecord ? 9 : 10) + pstr::text(c->desc.name) + entry(11), 255);
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kZEB_RED_BOX, nullptr, 0, t, nullptr);
  // The editor goes in as the list's owner data, which is where draw_cell finds it again.
  ed->rv = N_RV_INIT_NEW(w, kZEB_RED_LIST, kZEB_RED_LIST_BAR, 0, 0, 0, 0, 0, 2, kListFlags, draw_cell, ed);
  // Without a list the dialog still opens with its buttons, and the code that uses the list has to
  // test rv.
  if (!ed->rv) {
    QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_SIZE_HOOK, 0, reinterpret_cast<void *>(fit_editor));
    return;
  }
  s16 widest = 0;
  if (QX_GDI *g = N_RV_GET_GDI(ed->rv)) {
    // Must be the same font and size as draw_cell uses for the names, or the measured column would
    // not fit them.
    GDI_SET_TEXT_SPECS(g, ap.fontNames[3], 0, ap.fontSizes[3]);
    for (u16 slot : ed->rows) {
      pstr::set(t, pstr::text(c->fields[slot].name) + ":", 255);
      widest = std::max(widest, GDI_GET_TEXT_WIDTH(g, t));
    }
  }
  ed->rv->rowHeight = u16(ap.fontSizes[3] + 6);
  ed->rv->columns[0].width = u16(widest + kNameExtra);
  ed->rv->columns[1].width = kValueWidth;
  // The row height and the column widths were changed directly, so the list's rectangles have to
  // be worked out again before the row count is set.
  _N_RV_CALC_RECTS(ed->rv);
  N_RV_SETMAX_NO_DRAW(ed->rv, u32(ed->rows.size()));
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_SIZE_HOOK, 0, reinterpret_cast<void *>(fit_editor));
  QX_WIND_ADD_FOCUS(w, kZEB_RED_LIST);
  // The first in-place edit waits for the first idle message instead of starting while the window
  // is still being opened.
  ed->firstIdle = 1;
}

void list_clicked(QX_WINDOW *w, ZEB_RECORD_EDITOR *ed) {
  s16 column = 0;
  const s16 click = N_RV_HANDLE_EXTENDED(ed->rv, nullptr, nullptr, &column);
  if (click != kN_RV_CLICK_SELECTION_CHANGED && click != kN_RV_CLICK_SAME && click != kN_RV_CLICK_DOUBLE) return;
  // Column 1 is the value; a click on a name selects the row and edits nothing.
  if (column != 1) return;
  edit_row(w, ed, ed->rv->currentRow);
}

void key_pressed(QX_WINDOW *w, ZEB_RECORD_EDITOR *ed, u16 key) {
  if (!ed->rv) return;
  if (key == kQX_KEY_BACKSPACE || key == kQX_KEY_FORWARD_DELETE) {
    u32 row = 0;
    const ZEB_FIELD *f = N_RV_GET_FIRST_SELECTED_X(ed->rv, &row) ? field_of_row(ed, row) : nullptr;
    if (f && (ed->userAccess & (kZEB_ACCESS_FULL | kZEB_ACCESS_MODIFY)) && edit_class(ed, *f) != EditClass::none) {
      // Deleting clears the field without opening an editor, under the same rules edit_class
      // applies to editing it.
      store(ed, *f, nullptr, 0);
      redraw_row(ed, row);
    }
  } else if (key == kQX_KEY_TAB && !ed->editing) {
    // With no current row the search starts from the last one, so that it wraps to the top: with 5
    // rows, from 4 to row 0. With no rows at all the subtraction wraps, but step_row returns
    // before it uses the number.
    const u32 from = ed->rv->currentRow == kN_RV_NO_ROW ? u32(ed->rows.size() - 1) : ed->rv->currentRow;
    const u32 row = step_row(ed, from, false);
    if (row != kN_RV_NO_ROW) edit_row(w, ed, row);
  }
}

void nav_key(QX_WINDOW *w, ZEB_RECORD_EDITOR *ed, u16 key) {
  // The row has to be read before close_in_place, which clears the editing flag. After that the
  // list's current row would be used, and that need not be the edited one.
  const u32 from = ed->editing ? ed->editRow : ed->rv ? ed->rv->currentRow : kN_RV_NO_ROW;
  close_in_place(ed);
  const bool shift = (QX_CORE_GET_MODKEYS() & kQX_MOD_SHIFT) != 0;
  if (key != kQX_KEY_RETURN && key != kQX_KEY_TAB && key != kQX_KEY_UP && key != kQX_KEY_DOWN) return;
  if (from == kN_RV_NO_ROW) return;
  // Up and Shift-Tab go back; Return, Tab and Down go forward. Any other key that arrives here has
  // just ended the edit.
  const u32 row = step_row(ed, from, key == kQX_KEY_UP || (key == kQX_KEY_TAB && shift));
  if (row != kN_RV_NO_ROW) edit_row(w, ed, row);
}

void finish(QX_WINDOW *w, ZEB_RECORD_EDITOR *ed, bool ok) {
  // Closing comes first so that a value still being typed is part of the record when OK is
  // pressed. On Cancel it is stored as well, but into the clone, which is then thrown away.
  close_in_place(ed);
  ed->confirmed = ok ? 1 : 0;
  QX_DLG_DONE(w, ok ? 1 : 0);
}

// ---- running an edit ------------------------------------------------------------------------

void alert(s16 n) { QX_STDDLG_ALERT(nullptr, kZEB_UI_ALERTS, n, 0); }

// Writes the confirmed record back; the saved record's id or 0.
u32 write_back(ZEB_CURSOR *caller, ZEB_CURSOR *clone, u32 index, u32 row, bool isNew, u32 flags) {
  const u32 id = ZEB_CURS_RECORD_GET_ID(clone, kSelection, index);
  // A detached caller keeps its own records: the change goes into its list and its hook decides
  // whether it stands. Otherwise the clone's selection is inserted or modified through the cursor
  // calls below. The id was read before any of this, and 1 stands in for an id of 0, so that 0 can
  // mean not saved.
  const bool detached = (caller->options & kZEB_CURS_OPT_DETACHED) != 0;
  if (!isNew && detached) {
    const u8 *was = _ZEB_CURS_RECORD_GETDATA(caller, 0, row);
    if (!was) return 0;
    // The move overwrites the caller's row, so its bytes are copied first for the case that the
    // hook refuses.
    const std::vector<u8> saved(was, was + caller->desc.recordSize);
    if (!ZEB_CURS_RECORD_MOVE(clone, caller, index, row, kSelection, 0, false, true)) return 0;
    if (_ZEB_CURS_CALL_HOOK(caller, kZEB_CURS_DETACHED_MODIFY, row, 0)) {
      alert(5);
      // The row's address is asked for again, since the move and the hook have run since was was
      // fetched.
      if (u8 *to = _ZEB_CURS_RECORD_GETDATA(caller, 0, row)) std::memcpy(to, saved.data(), saved.size());
      return 0;
    }
    _ZEB_CURS_CALL_HOOK(caller, kZEB_CURS_RECORD_CHANGED, row, 0);
    return 1;
  }
  if (isNew && detached) {
    if (!ZEB_CURS_RECORD_MOVE(clone, caller, index, 0, kSelection, 0, true, true)) {
      alert(6);
      return 0;
    }
    // The new record is taken to be the last of the found set, so the count must be read after the
    // move.
    const u32 at = caller->foundCount - 1;
    const s32 answer = _ZEB_CURS_CALL_HOOK(caller, kZEB_CURS_DETACHED_INSERT, at, 0);
    if (answer) {
      // Answer 2 shows alert 7, answer 3 shows alert 8, and any other refusal shows alert 6. The
      // record is then removed again and the hook hears of the changed count, as it does after a
      // success.
      alert(answer == 2 ? 7 : answer == 3 ? 8 : 6);
      ZEB_CURS_DATA_REMOVE_ONE(caller, 0, at);
      _ZEB_CURS_CALL_HOOK(caller, kZEB_CURS_FOUND_SET_CHANGED, caller->foundCount, 0);
      return 0;
    }
    _ZEB_CURS_CALL_HOOK(caller, kZEB_CURS_FOUND_SET_CHANGED, caller->foundCount, 0);
    return id ? id : 1;
  }
  const bool wait = !(flags & kZEB_RED_NO_WAIT);
  const bool ok = isNew ? ZEB_CURS_SELECTION_INSERT(clone, wait) : ZEB_CURS_SELECTION_MODIFY(clone, wait);
  if (!ok) return 0;
  // With kZEB_RED_MOVE the edited record also replaces the caller's row. Without it the caller's
  // list is left as it is here.
  if ((flags & kZEB_RED_MOVE) && !isNew) ZEB_CURS_RECORD_MOVE(clone, caller, index, row, kSelection, 0, false, true);
  return id ? id : 1;
}

// The editor's own cursor: a clone of the caller's that hears no echoes (detached when the
// caller is), with the flags the caller's fields carry (locked, hidden).
ZEB_CURSOR *editing_cursor(ZEB_CURSOR *caller, u32 flags) {
  return ZEB_CURS_CLONE(caller, (flags & kZEB_RED_COPY_HOOKS) ? u32(kZEB_CURS_COPY_HOOKS) : 0u, kZEB_CURS_OPT_NO_ECHOES);
}

// Offers the record to the record-edit hook: 0 open the dialog, 1 saved by the hook, 2
// confirmed, 3 cancelled.
s32 offer_to_hook(ZEB_CURSOR *clone, u32 index, u32 flags) {
  // A table without the flag counts as answer 0, so the dialog opens.
  if (!(ZEB_CURS_GET_TABLE_FLAGS(clone) & kRecordEditHookTable)) return 0;
  ZEB_HOOK_PARAMS p = params_for(clone);
  p.record = _ZEB_CURS_RECORD_GETDATA(clone, kSelection, index);
  p.recordIndex = index;
  p.list = kSelection;
  p.flag = u8(flags);
  return call_hook(kZEB_HOOK_RECORD_EDIT, p);
}

// ---- access and synchro dialogs ------------------------------------------------------------

// The dialog's group box, titled with entry n.
void add_group(QX_WINDOW *w, s16 group, s16 n) {
  Str255 t;
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, group, nullptr, 0, title_of(n, t), nullptr);
}

// The order is that of the check boxes. A bit that is missing here is lost on OK, because
// access_hook builds the new value from these boxes alone.
constexpr u32 kAccessBits[] = {kZEB_ACCESS_FULL,   kZEB_ACCESS_BROWSE,   kZEB_ACCESS_MODIFY, kZEB_ACCESS_CREATE,
                               kZEB_ACCESS_DELETE, kZEB_ACCESS_UPLOAD,   kZEB_ACCESS_DOWNLOAD,
                               kZEB_ACCESS_CHANGE_TEMPLATES, kZEB_ACCESS_CREATE_USERS};

s16 access_box(size_t bit) {
  // The first eight bits use consecutive elements from kZEB_AED_FIRST_BOX on; the ninth,
  // kZEB_ACCESS_CREATE_USERS, has an element number of its own.
  return bit + 1 < std::size(kAccessBits) ? s16(kZEB_AED_FIRST_BOX + bit) : s16(kZEB_AED_CREATE_USERS);
}

s32 access_hook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *hookData) {
  auto *bits = static_cast<u32 *>(hookData);
  if (bits) switch (message) {
      case kQX_WIND_MSG_OPEN: {
        add_group(w, kZEB_AED_GROUP, 12);
        for (size_t b = 0; b < std::size(kAccessBits); ++b)
          QX_ELEMENT_SETVAL(w, access_box(b), (*bits & kAccessBits[b]) ? 1 : 0);
        return 0;
      }
      case kQX_WIND_MSG_ELEMENT_HIT:
        if (index == kZEB_AED_OK) {
          u32 v = 0;
          for (size_t b = 0; b < std::size(kAccessBits); ++b)
            if (QX_ELEMENT_GETVAL(w, access_box(b))) v |= kAccessBits[b];
          *bits = v;
          QX_DLG_DONE(w, 1);
          return 1;
        }
        if (index == kZEB_AED_CANCEL) {
          QX_DLG_DONE(w, 0);
          return 1;
        }
        // The check boxes are flipped by hand. The range must stop before the group box, whose
        // number follows those of the consecutive boxes.
        if ((index >= kZEB_AED_FIRST_BOX && index < kZEB_AED_GROUP) || index == kZEB_AED_CREATE_USERS) {
          QX_ELEMENT_FLIP(w, index);
          return 1;
        }
        break;
      default: break;
    }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
}

// Lives on the stack of _ZEB_UI_SYNCHRO_EDIT for as long as the dialog runs, because the text
// fields in it are used from one message to the next.
struct SynchroDialog {
  u8 *value;
  N_TEXTFIELD words[3];
};

s32 synchro_hook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *hookData) {
  auto *d = static_cast<SynchroDialog *>(hookData);
  if (d) switch (message) {
      case kQX_WIND_MSG_OPEN: {
        add_group(w, kZEB_SED_GROUP, 16);
        Str255 t;
        // All three words are shown, at byte offsets 0, 4 and 8, but the first gets no focus: it
        // is for display.
        for (s16 k = 0; k < 3; ++k) {
          const s16 at = s16(kZEB_SED_FIRST_WORD + k);
          if (!N_TN_INIT(&d->words[k], w, at, title_of(s16(17 + k), t), kN_TN_TYPE_HEX, kN_TN_FLAG_SINGLE_LINE,
                         nullptr, nullptr, 0, 0, 4294967295.0))
            continue;
          N_TN_SETVALHEX(&d->words[k], zeb_get_u32(d->value + 4 * k));
          if (k > 0) QX_WIND_ADD_FOCUS(w, at);
        }
        QX_WIND_SETFOCUS(w, s16(kZEB_SED_FIRST_WORD + 1));
        return 0;
      }
      case kQX_WIND_MSG_ELEMENT_HIT:
        if (index == kZEB_SED_OK) {
          // Starts at 1, so the first word keeps its stored value. The typed text has to be
          // converted before hexValue is read.
          for (s16 k = 1; k < 3; ++k) {
            _N_TN_TEXTTOVAL(&d->words[k]);
            zeb_put_u32(d->value + 4 * k, d->words[k].hexValue);
          }
          QX_DLG_DONE(w, 1);
          return 1;
        }
        if (index == kZEB_SED_CANCEL) {
          QX_DLG_DONE(w, 0);
          return 1;
        }
        if (index == kZEB_SED_FIRST_WORD) return 1;  // shown only
        break;
      default: break;
    }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
}

}  // namespace

s32 _ZEB_UI_RECORD_EDIT_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *hookData) {
  auto *ed = static_cast<ZEB_RECORD_EDITOR *>(hookData);
  // Connects the list's messages to the functions above. Without an editor everything goes to the
  // standard handler, as do the messages that are left with a break.
  if (ed) switch (message) {
      case kQX_WIND_MSG_OPEN: opened(w, ed); return 0;
      case kQX_WIND_MSG_IDLE:
        if (ed->firstIdle) {
          ed->firstIdle = 0;
          const u32 n = u32(ed->rows.size());
          if (n) {
            // step_row looks at row 1 first and comes to row 0 last, so row 0 is tried on its own.
            // It also returns its starting row when nothing fits, hence the second test before
            // opening.
            const u32 row = in_place_row(ed, 0) ? 0 : step_row(ed, 0, false);
            if (in_place_row(ed, row)) open_in_place(ed, row);
          }
        }
        break;
      case kQX_WIND_MSG_RV_EDIT_END:
        if (index == kZEB_RED_LIST) {
          edit_ended(ed);
          return 1;
        }
        break;
      case kQX_WIND_MSG_TN_NAV_KEY:
        if (index == kZEB_RED_LIST) {
          nav_key(w, ed, u16(p2));
          return 1;
        }
        break;
      case kQX_WIND_MSG_KEY:
        // While a row is being edited its keys belong to the text input, so Backspace must not
        // clear the field.
        if (!ed->editing) key_pressed(w, ed, u16(p2));
        break;
      case kQX_WIND_MSG_ELEMENT_HIT:
        if (index == kZEB_RED_LIST && ed->rv) {
          list_clicked(w, ed);
          return 1;
        }
        if (index == kZEB_RED_OK || index == kZEB_RED_CANCEL) {
          finish(w, ed, index == kZEB_RED_OK);
          return 1;
        }
        break;
      case kQX_WIND_MSG_CLOSING:
        // Covers a window that closes without going through finish; after finish the edit is
        // already closed and this does nothing.
        close_in_place(ed);
        break;
      default: break;
    }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
}

u32 ZEB_UI_RECORD_EDIT_EXTENDED(ZEB_CURSOR *cursor, u32 row, u32 userAccess, u32 flags) {
  if (!_ZEB_CURS_EXISTS(cursor)) {
    SYS_BEEP(1);
    return 0;
  }
  const bool isNew = (flags & kZEB_RED_NEW) != 0, move = (flags & kZEB_RED_MOVE) != 0;
  // The whole edit takes place on this clone, and the caller's cursor receives the outcome in
  // write_back. The result is 0 when nothing was saved, else the record's id, or 1 where there is
  // no id to give.
  ZEB_CURSOR *clone = editing_cursor(cursor, flags);
  u32 result = 0;
  bool ready = clone != nullptr;
  if (ready) {
    ZEB_CURS_SET_USER_ACCESS(clone, userAccess);
    if (isNew) {
      // Fields locked against later changes can be filled in while the record is new. The first
      // field keeps its lock.
      for (size_t i = 1; i < clone->fields.size(); ++i) clone->fields[i].flags &= ~u32(kZEB_FIELD_LOCKED);
      ready = move ? ZEB_CURS_RECORD_MOVE(cursor, clone, row, 0, 0, kSelection, true, false)
                   : ZEB_CURS_SELECTION_CREATE(clone, 1, true);
    } else {
      // A moved record keeps its row in the caller's list, so that the edited one comes back
      // there and a cancelled edit leaves the list as it was.
      ready = move ? ZEB_CURS_RECORD_MOVE(cursor, clone, row, 0, 0, kSelection, true, true)
                   : ZEB_CURS_RECORD_TO_SELECTION(cursor, clone, row, false);
    }
  }
  if (ready && clone->selectionCount > 0) {
    ZEB_RECORD_EDITOR ed{};
    ed.cursor = clone;
    // The record to edit is the last one in the clone's selection.
    ed.index = clone->selectionCount - 1;
    ed.userAccess = userAccess;
    ed.newRecord = isNew ? 1 : 0;
    // Answer 1 means the hook saved the record, so nothing is written here. Answer 2 skips the
    // dialog but still writes, and answer 0 leaves the decision to the dialog. Any other answer
    // ends without saving.
    const s32 answer = offer_to_hook(clone, ed.index, flags);
    if (answer == 1) {
      result = isNew ? ZEB_CURS_RECORD_GET_ID(clone, kSelection, ed.index) : 1;
    } else {
      if (answer == 2) ed.confirmed = 1;
      else if (answer == 0) QX_DLG_DO(u16(kZEB_UI_RECORD_DIALOG), kQX_VIEW_KIND_GROW, _ZEB_UI_RECORD_EDIT_HOOK, &ed);
      // The caller's cursor is checked a second time because it may have been disposed of while
      // the dialog was running.
      if (ed.confirmed && _ZEB_CURS_EXISTS(cursor)) {
        // The texts go first: they put the stored container values back into the record before
        // write_back passes it on.
        write_texts(&ed);
        result = write_back(cursor, clone, ed.index, row, isNew, flags);
      }
    }
  }
  ZEB_CURS_DISPOSE(&clone);
  return result;
}

u32 ZEB_UI_RECORD_EDIT(ZEB_CURSOR *cursor, u32 row, bool newRecord, u32 userAccess) {
  return ZEB_UI_RECORD_EDIT_EXTENDED(cursor, row, userAccess, newRecord ? u32(kZEB_RED_NEW) : 0u);
}

u8 ZEB_UI_ACCESS_EDIT(u32 *bits) {
  if (!bits) return 0;
  // The dialog works on a copy, so the caller's bits change only after OK.
  u32 v = *bits;
  if (QX_DLG_DO(u16(kZEB_UI_ACCESS_DIALOG), kQX_VIEW_KIND_DIALOG, access_hook, &v) != 1) return 0;
  *bits = v;
  return 1;
}

u8 _ZEB_UI_SYNCHRO_EDIT(u8 *value) {
  if (!value) return 0;
  SynchroDialog d{};
  d.value = value;
  // There is no copy here: synchro_hook writes into value itself, but not before OK is hit.
  return QX_DLG_DO(u16(kZEB_UI_SYNCHRO_DIALOG), kQX_VIEW_KIND_DIALOG, synchro_hook, &d) == 1 ? 1 : 0;
}
