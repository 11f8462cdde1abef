// The table settings and backup setup dialogs, and the conversion's alert and progress window.
#include "zeb_settings_dialogs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "loop.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_core.h"
#include "qx_dlg.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_nrowv.h"
#include "qx_npopup.h"
#include "qx_ntext.h"
#include "qx_questions.h"
#include "qx_stddlg_ask.h"
#include "qx_stddlg_prog.h"
#include "qx_stdpane.h"
#include "qx_str.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_jobs.h"
#include "zeb_tables.h"
#include "zeb_ui_monitor.h"

namespace {

constexpr u32 kDialogViewKind = 16;
// Both the index of the OK element and the result the dialogs end with, so the openers compare
// QX_DLG_DO's return value with it to tell OK from another ending.
constexpr s16 kOk = 1;
constexpr u16 kFieldFlags = kN_TN_FLAG_SINGLE_LINE | kN_TN_FLAG_TITLE_ABOVE;
// A double holds every u32 exactly, so the limit is not rounded.
constexpr double kU32Max = 4294967295.0;
constexpr s16 kTypeMenu = 9205, kFillMenu = 9206;
constexpr u32 kKb = 1024;

// The const is cast away because the element call takes a plain StringPtr.
void set_text(QX_WINDOW *w, s16 index, ConstStringPtr s) {
  QX_ELEMENT_SETVAL_BY_TYPE(w, index, kQX_VALTYPE_PSTRING, const_cast<StringPtr>(s));
}
// Reads the element as a C string and stores it in a slot of max + 1 bytes, the extra one being
// the length byte: with max 31 the caller needs 32 bytes at out.
void get_text(QX_WINDOW *w, s16 index, StringPtr out, u8 max) {
  char text[256] = {};
  N_TN_CSTRING_OUT o{text, sizeof text, 0};
  QX_ELEMENT_GETVAL_BY_TYPE(w, index, kQX_VALTYPE_CSTRING, &o);
  STR_SLOT_COPYC(out, size_t(max) + 1, text);
}

// A field of the dialogs: its element, title (an entry of 9200), kind and range.
struct Field {
  s16 element, title, type;
  // The range is in the unit the user types, before any scaling.
  double low, high;
};

void add_fields(QX_WINDOW *w, const Field *fields, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const Field &f = fields[k];
    // Title 0 stands for a field without a title; other values are looked up in the settings
    // strings.
    N_TN_INIT(nullptr, w, f.element, f.title ? GETRESSTR(kZEB_SETTINGS_STRINGS, f.title) : nullptr, f.type, kFieldFlags,
              nullptr, nullptr, 0, f.low, f.high);
  }
}

void add_box(QX_WINDOW *w, s16 element, s16 title) {
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, u16(element), nullptr, 0, GETRESSTR(kZEB_SETTINGS_STRINGS, title), nullptr);
}

// The path a folder is shown by; false when it does not resolve.
bool folder_path(FT_SPEC_EXT *ext, StringPtr out) {
  // Cleared first, so a caller that ignores the result still has a valid, empty string to show.
  out[0] = 0;
  if (!FT_FSPEC_RESOLVE(ext)) return false;
  FT_FSSpec2PATHNAME(&ext->spec, out);
  return true;
}

// ---- the table settings dialog ---------------------------------------------------------------

enum : s16 {
  // Element indices of the table settings dialog. The backup dialog numbers its own elements from
  // 3 as well (kList and kFolder are both 3), so an index means something only within its own
  // dialog's hook.
  kList = 3,
  kBar = 4,
  kFieldsBox = 5,
  kDelete = 6,
  kAdd = 7,
  kRecordCache = 8,
  kUnique = 9,
  kIndexed = 10,
  kFlushDelay = 11,
  kKeepLoaded = 12,
  kSaveDelay = 13,
  kHidden = 14,
  kOption8 = 15,
  kIndexCache = 16,
  kStorageBox = 17,
  kDefaultSort = 18,
  kType = 19,
  kName = 20,
  kSize = 21,
  kFillKind = 22,
  kFillCount = 23,
  kReadOnly = 24,
  kOption100 = 25,
  kEnciphered = 26,
  kLocation = 27,
  kIndexBlock = 28,
  kNoFreeList = 29,
  kKeepOpen = 30,
  kHexA = 31,
  kHexB = 32,
  kHead = 33,
  kLengthFirst = 34,
  kWriteDelay = 35,
  kCase = 36,
};

// The cache and block sizes are typed in KB, so their upper limit can exceed a u32 once turned
// into bytes; table_confirmed clamps the product. The limit of 31 for kName matches the length
// value_changed reads back.
const Field kTableFields[] = {
    {kRecordCache, 28, kN_TN_TYPE_INT, 0, kU32Max},
    {kWriteDelay, 42, kN_TN_TYPE_INT, 0, 3600},
    {kIndexCache, 29, kN_TN_TYPE_INT, 0, kU32Max},
    {kIndexBlock, 30, kN_TN_TYPE_INT, 0, kU32Max},
    {kSaveDelay, 32, kN_TN_TYPE_INT, 0, 3600},
    {kFlushDelay, 31, kN_TN_TYPE_INT, 0, 3600},
    {kFillCount, 37, kN_TN_TYPE_INT, 1, kU32Max},
    {kKeepOpen, 34, kN_TN_TYPE_INT, 0, 3600},
    {kHexA, 40, kN_TN_TYPE_HEX, 0, kU32Max},
    {kHexB, 41, kN_TN_TYPE_HEX, 0, kU32Max},
    {kName, 38, kN_TN_TYPE_TEXT, 0, 31},
    {kSize, 39, kN_TN_TYPE_INT, 1, kU32Max},
    {kLocation, 33, kN_TN_TYPE_TEXT, 0, 33},
};
// In focus order.
constexpr s16 kTableFocus[] = {kRecordCache, kWriteDelay, kIndexCache, kIndexBlock, kSaveDelay, kFlushDelay, kFillCount,
                               kList,        kKeepOpen,   kHexA,       kHexB,       kName,      kSize};

// The selected field's flag boxes.
struct FlagBox {
  s16 element;
  u32 flag;
};
// One table drives three places: refresh shows the flags, table_hit recognises a click on a box,
// and flags_chosen stores the boxes. A flag added here is handled by all three.
constexpr FlagBox kFlagBoxes[] = {{kHidden, kZEB_FIELD_HIDDEN},
                                  {kUnique, kZEB_FIELD_UNIQUE},
                                  {kIndexed, kZEB_FIELD_INDEXED},
                                  {kKeepLoaded, kZEB_FIELD_KEEP_LOADED},
                                  {kDefaultSort, kZEB_FIELD_DEFAULT_SORT},
                                  {kLengthFirst, kZEB_FIELD_LENGTH_FIRST},
                                  {kCase, kZEB_FIELD_CASE}};

// The settings' bytes shown as check boxes.
struct ByteBox {
  s16 element;
  u8 ZEB_TABLE_PREFS::*byte;
};
// Read into the boxes when the dialog opens and written back as 0 or 1 on OK; in between the boxes
// alone hold the state.
constexpr ByteBox kByteBoxes[] = {{kOption8, &ZEB_TABLE_PREFS::option8},
                                  {kOption100, &ZEB_TABLE_PREFS::option100},
                                  {kReadOnly, &ZEB_TABLE_PREFS::readOnly},
                                  {kEnciphered, &ZEB_TABLE_PREFS::enciphered},
                                  {kNoFreeList, &ZEB_TABLE_PREFS::noFreeList}};

// The settings' numbers: shown in KB when scaled.
struct NumberField {
  s16 element;
  u32 ZEB_TABLE_PREFS::*value;
  // Divides when shown and multiplies when stored. The division drops the remainder: 1500 bytes
  // show as 1 and are stored as 1024 on OK.
  u32 scale;
};
constexpr NumberField kNumbers[] = {{kRecordCache, &ZEB_TABLE_PREFS::recordCacheBytes, kKb},
                                    {kIndexCache, &ZEB_TABLE_PREFS::indexCacheBytes, kKb},
                                    {kIndexBlock, &ZEB_TABLE_PREFS::indexBlockBytes, kKb},
                                    {kFlushDelay, &ZEB_TABLE_PREFS::flushDelay, 1},
                                    {kSaveDelay, &ZEB_TABLE_PREFS::saveDelay, 1},
                                    {kKeepOpen, &ZEB_TABLE_PREFS::keepOpen, 1},
                                    {kWriteDelay, &ZEB_TABLE_PREFS::recordWriteDelay, 1}};

// The one dialog's copies (it is modal, so one at a time).
struct TableEdit {
  // Also marks the dialog as open: while it is not null, _ZEB_BASE_PREF_EDIT refuses a second one.
  ZEB_TABLE *table;
  // A copy made by _ZEB_BASE_DESC_COPY when the dialog opens and released by _ZEB_BASE_DESC_CLEAR
  // when it closes, whichever way it ends.
  ZEB_DESC desc;
  ZEB_TABLE_PREFS prefs;
  // fieldsChanged leads to the conversion question on OK; flagsChanged counts only when
  // fieldsChanged is false, and then just the flags are saved.
  bool fieldsChanged, flagsChanged;
  // Null when the list could not be made, so code that uses it checks first or relies on a
  // selected row other than 0.
  N_ROWVIEW *list;
};
TableEdit gEdit{};
// A folder field was clicked: the folder is picked at the dialog's next idle message.
bool gPickPending = false;

// Falls back to row 0 when there is no list, no selection or a selection past the last field, so
// the result is a valid index as long as the description has a field.
u32 selected_row() {
  u16 row = 0;
  if (!gEdit.list || !N_RV_GET_FIRST_SELECTED(gEdit.list, &row) || row >= gEdit.desc.fieldCount) return 0;
  return row;
}
// Needs at least one field. delete_field keeps that true by refusing row 0.
ZEB_FIELD &selected_field() { return gEdit.desc.fields[selected_row()]; }

// Brings the boxes, the name, type and size in line with the selected row, and enables what may be
// edited for it. Call it after any change of the selection or of the selected field.
void refresh(QX_WINDOW *w) {
  const u32 row = selected_row();
  const ZEB_FIELD &f = gEdit.desc.fields[row];
  for (const FlagBox &b : kFlagBoxes) qx_element_set_on(w, b.element, f.flags & b.flag);
  // Field 0 is special throughout the dialog: its unique and indexed flags and its type are locked
  // here, and it can be neither deleted nor moved.
  QX_ELEMENT_SETSTATE(w, kUnique, row != 0);
  QX_ELEMENT_SETSTATE(w, kIndexed, row != 0);
  // The range test relies on the string types having consecutive numbers from STR15 to STR255.
  QX_ELEMENT_SETSTATE(w, kCase, f.type >= kZEB_TYPE_STR15 && f.type <= kZEB_TYPE_STR255);
  const bool retypable = row != 0 && !(f.flags & kZEB_FIELD_FIXED);
  QX_ELEMENT_SETSTATE(w, kType, retypable);
  // The size can be typed for a blob only; type_chosen sets the size of types that have a set one.
  QX_ELEMENT_SETSTATE(w, kSize, retypable && f.type == kZEB_TYPE_BLOB);
  QX_ELEMENT_SETVAL(w, kType, f.type);
  set_text(w, kName, f.name);
  qx_element_set_u32(w, kSize, f.size);
}

// Shows an empty path both when no other location is in use and when the folder does not resolve.
void show_location(QX_WINDOW *w) {
  Str255 path{};
  if (gEdit.prefs.useAltLocation) folder_path(&gEdit.prefs.altLocation, path);
  set_text(w, kLocation, path);
}

void table_opened(QX_WINDOW *w, ZEB_TABLE *t) {
  // Replaces the whole state, so no change mark or list pointer of an earlier dialog survives. The
  // description starts empty and is filled by the copy call below.
  gEdit = TableEdit{
      .table = t, .desc = {}, .prefs = t->prefs, .fieldsChanged = false, .flagsChanged = false, .list = nullptr};
  _ZEB_BASE_DESC_COPY(&t->desc, &gEdit.desc);
  add_box(w, kStorageBox, 35);
  add_box(w, kFieldsBox, 36);
  // The fields and menus are created before the values are set, since the setters below address
  // them by element.
  add_fields(w, kTableFields, std::size(kTableFields));
  N_PU_INIT(nullptr, kTypeMenu, w, kType, 0);
  N_PU_INIT(nullptr, kFillMenu, w, kFillKind, 0);
  for (s16 e : kTableFocus) QX_WIND_ADD_FOCUS(w, e);
  for (const NumberField &n : kNumbers) qx_element_set_u32(w, n.element, gEdit.prefs.*n.value / n.scale);
  qx_element_set_u32(w, kFillCount, 1);
  for (const ByteBox &b : kByteBoxes) qx_element_set_on(w, b.element, gEdit.prefs.*b.byte);
  qx_element_set_on(w, kHead, true);
  // The box is shown checked and disabled: it informs and cannot be changed.
  QX_ELEMENT_SETSTATE(w, kHead, 0);
  show_location(w);
  gEdit.list = N_RV_INIT_NEW(w, kList, kBar, 0, kAdd, kDelete, 0, 0, 1,
                             kN_RV_INIT_BUTTON_A | kN_RV_INIT_BUTTON_B | kN_RV_INIT_CELL_COLORS,
                             _ZEB_BASE_PREF_EDITHOOKRV, &gEdit);
  if (gEdit.list) {
    // The row height follows the font, so the rectangles are worked out again before the rows are
    // set.
    gEdit.list->rowHeight = u16(ap.fontSizes[3] + 4);
    _N_RV_CALC_RECTS(gEdit.list);
    N_RV_SETMAX_NO_DRAW(gEdit.list, gEdit.desc.fieldCount);
    // Row 0 is selected before the closing refresh, so the dialog opens showing the first field.
    // The row count must be set first for the row to exist.
    N_RV_SET_SELECTED(gEdit.list, 0, 1, 0);
  }
  refresh(w);
}

// The common end of adding, deleting and retyping a field: marks the description for conversion,
// then brings the list and the elements up to date.
void list_changed(QX_WINDOW *w) {
  gEdit.fieldsChanged = true;
  if (gEdit.list) {
    N_RV_SETMAX(gEdit.list, gEdit.desc.fieldCount);
    N_RV_REDRAW(gEdit.list);
  }
  refresh(w);
}

void add_field(QX_WINDOW *w) {
  // Finds an unused id, starting at the field count. With ids 0, 1 and 3 the count is 3, which is
  // taken, so the new field gets 4.
  u32 id = gEdit.desc.fieldCount;
  while (zeb_find_field(&gEdit.desc, id)) ++id;
  // On failure nothing is marked as changed, so OK does not ask for a conversion on its account.
  if (!_ZEB_BASE_FIELD_ADD(&gEdit.desc, id, GETRESSTR(kZEB_SETTINGS_STRINGS, 27), kZEB_TYPE_STR31, 0, 0)) return;
  list_changed(w);
}

void delete_field(QX_WINDOW *w) {
  const u32 row = selected_row();
  // Row 0 also stands for "nothing selected". Past this check a row is really selected, so
  // gEdit.list is not null below.
  if (gEdit.desc.fieldCount < 2 || row == 0) return;
  ZEB_FIELD *f = gEdit.desc.fields;
  // Closes the gap by moving the later fields down one. With 5 fields and row 2, fields 3 and 4 go
  // to 2 and 3, and the count becomes 4.
  std::move(f + row + 1, f + gEdit.desc.fieldCount, f + row);
  --gEdit.desc.fieldCount;
  // The selection goes back to row 0, as the deleted row may have been the last one.
  N_RV_SELECT_NONE_BUT_ONE(gEdit.list, 0, 0);
  list_changed(w);
}

void type_chosen(QX_WINDOW *w) {
  ZEB_FIELD &f = selected_field();
  f.type = s16(QX_ELEMENT_GETVAL(w, kType));
  u32 size = 0;
  // A type without a set size makes the call return false, and the field keeps the size it had.
  if (_ZEB_BASE_FIELD_SIZE_BY_TYPE(f.type, &size)) f.size = size;
  list_changed(w);
}

void flags_chosen(QX_WINDOW *w) {
  // At most one field may be the default sort. The flag is taken from all fields before the boxes
  // are read, so checking it on field 1 removes it from field 3; in the other order the selected
  // field would lose it too.
  for (u16 k = 0; k < gEdit.desc.fieldCount; ++k) gEdit.desc.fields[k].flags &= ~kZEB_FIELD_DEFAULT_SORT;
  ZEB_FIELD &f = selected_field();
  for (const FlagBox &b : kFlagBoxes) f.flags = qx_element_on(w, b.element) ? (f.flags | b.flag) : (f.flags & ~b.flag);
  gEdit.flagsChanged = true;
  refresh(w);
}

void choose_location(QX_WINDOW *w) {
  FT_SPEC folder;
  FT_INIT_SPEC(&folder);
  // A cancelled pick, or a folder that cannot be recorded, switches the other location off. This
  // touches the dialog's copy, so the table sees it on OK.
  gEdit.prefs.useAltLocation = FT_GET_DIRECTORY(&folder) && FT_FSPEC_MAKE(&gEdit.prefs.altLocation, &folder) ? 1 : 0;
  show_location(w);
}

// The settings, then the description: converted when the fields changed and the user agrees.
void table_confirmed(QX_WINDOW *w) {
  QX_WIND_SETFOCUS(w, 0);  // the field being typed in gives up its text first
  ZEB_TABLE *t = gEdit.table;
  ZEB_TABLE_PREFS &p = gEdit.prefs;
  for (const ByteBox &b : kByteBoxes) p.*b.byte = qx_element_on(w, b.element) ? 1 : 0;
  // The product is formed in 64 bits and clamped: 4194304 KB would be 4294967296 bytes, one more
  // than a u32 holds, and is stored as 4294967295.
  for (const NumberField &n : kNumbers)
    p.*n.value = u32(std::min<u64>(u64(qx_element_u32(w, n.element)) * n.scale, 0xFFFFFFFFu));
  // Done on the copy before it becomes the table's settings and is saved.
  FT_FSPEC_STORE_PASSWORD(&p.altLocation);
  t->prefs = p;
  // A failed write is logged and does not stop the rest: the new settings still apply to the open
  // table.
  if (!_ZEB_DISK_SAVE_PREF(t)) ZEB_LOG("Failed to write the table settings", nullptr, 0, -1, kZEB_LOG_TABLE, t);
  _ZEB_BASE_TABLE_APPLY_PREFS(t);
  // Without a question callback, or when the user declines, the edited fields are dropped, flag
  // changes included; the settings above are already saved.
  if (gEdit.fieldsChanged && QX_QUESTIONS()->AskQuestion &&
      QX_QUESTIONS()->AskQuestion(GETRESSTR(kZEB_SETTINGS_STRINGS, 25))) {
    // The dialog goes out of sight before the conversion, which holds the main thread and shows a
    // progress window of its own.
    QX_WIND_HIDE(w);
    ZEB_BASE_TABLE_CONVERT(t->base, t->desc.tableId, &gEdit.desc, nullptr, false, false);
  } else if (!gEdit.fieldsChanged && gEdit.flagsChanged) {
    QX_STDDLG_ALERT(nullptr, kZEB_SETTINGS_STRINGS, 26, 0);
    // Matching by position is right here: with fieldsChanged false no field was added, deleted or
    // moved, so row k is the same field in both descriptions.
    for (u16 k = 0; k < t->desc.fieldCount && k < gEdit.desc.fieldCount; ++k)
      t->desc.fields[k].flags = gEdit.desc.fields[k].flags;
    if (!_ZEB_DISK_SAVE_DESC(t)) ZEB_LOG("Failed to write the description", nullptr, 0, -1, kZEB_LOG_TABLE, t);
  }
}

// Takes over just the size and the name, which belong to the selected row and would be lost on a
// change of selection. The numbers of the settings are read on OK.
void value_changed(QX_WINDOW *w, s16 index) {
  ZEB_FIELD &f = selected_field();
  if (index == kSize)
    f.size = qx_element_u32(w, kSize);
  else if (index == kName)
    get_text(w, kName, f.name, 31);
  else
    return;
  gEdit.fieldsChanged = true;
  if (gEdit.list) N_RV_REDRAW(gEdit.list);
}

s32 row_moved(QX_WINDOW *w, s16 p2, void *ptr) {
  const auto *rows = static_cast<const QX_DRAG_SWAP *>(ptr);
  // Without a swap record p2 stands for both rows. It passes through u16 so that a high row is not
  // sign extended: row 40000 arrives as -25536 and becomes 40000 again.
  const u32 to = rows ? rows->to : u32(u16(p2)), from = rows ? rows->from : u32(u16(p2));
  // Row 0 can be neither end of a move, which keeps the first field first. The event still counts
  // as handled.
  if (!gEdit.list || from == 0 || to == 0 || from >= gEdit.desc.fieldCount || to >= gEdit.desc.fieldCount) return 1;
  N_RV_HANDLE_SWAP_ITEMS(gEdit.list, gEdit.desc.fields, sizeof(ZEB_FIELD), from, to);
  gEdit.fieldsChanged = true;
  refresh(w);
  return 1;
}

s32 table_hit(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr) {
  switch (index) {
    case kList:
      if (gEdit.list) N_RV_HANDLE_EXTENDED(gEdit.list, nullptr, nullptr, nullptr);
      refresh(w);
      return 1;
    case kAdd: add_field(w); return 1;
    case kDelete: delete_field(w); return 1;
    case kOk:
      table_confirmed(w);
      QX_DLG_DONE(w, kOk);  // also when the conversion hid the dialog
      return 1;
    default: break;
  }
  // The standard handling runs first because the lines below read the state the click leaves in
  // the menu and the boxes.
  const s32 r = QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  if (index == kType) type_chosen(w);
  for (const FlagBox &b : kFlagBoxes)
    if (b.element == index) flags_chosen(w);
  // These two boxes exclude each other: switching one on switches the other off. Both may be off.
  if ((index == kOption8 || index == kOption100) && qx_element_on(w, index))
    qx_element_set_on(w, index == kOption8 ? kOption100 : kOption8, false);
  return r;
}

// ---- the backup setup dialog -----------------------------------------------------------------

enum : s16 { kFolder = 3, kBackupBox = 4, kEnabled = 5, kSingle = 6, kSchedule = 7, kLastBackup = 8 };
const Field kBackupFields[] = {{kFolder, 57, kN_TN_TYPE_TEXT, 0, 255}, {kLastBackup, 58, kN_TN_TYPE_TEXT, 0, 255}};

void show_folder(QX_WINDOW *w, ZEB_BASE *b) {
  FT_SPEC_EXT folder;
  Str255 path{};
  // A folder that is not set and one that does not resolve show the same text, entry 59.
  if (!ZEB_BASE_SETUP_GET_FOLDER(b, &folder) || !folder_path(&folder, path))
    STR_COPY(path, GETRESSTR(kZEB_SETTINGS_STRINGS, 59));
  set_text(w, kFolder, path);
}

void backup_opened(QX_WINDOW *w, ZEB_BASE *b) {
  add_box(w, kBackupBox, 56);
  add_fields(w, kBackupFields, std::size(kBackupFields));
  show_folder(w, b);
  QXT_TIME last{};
  QXT_UNPACK(b->setup + kZEB_SETUP_LAST_BACKUP, &last, false);
  Str255 when;
  // Day 0 is no calendar day, so it marks an empty time, and entry 60 is shown in place of a date.
  if (last.day)
    QXT_TO_FORMAT_STRING(&last, QXP("ddd dd/mm/yyyy - HH:MM"), when);
  else
    STR_COPY(when, GETRESSTR(kZEB_SETTINGS_STRINGS, 60));
  set_text(w, kLastBackup, when);
  qx_element_set_on(w, kEnabled, b->setup[kZEB_SETUP_ENABLED]);
  qx_element_set_on(w, kSingle, b->setup[kZEB_SETUP_SINGLE_FOLDER]);
}

void choose_backup_folder(QX_WINDOW *w, ZEB_BASE *b) {
  FT_SPEC chosen;
  FT_INIT_SPEC(&chosen);
  FT_SPEC_EXT folder{};
  if (!FT_GET_DIRECTORY(&chosen) || !FT_FSPEC_MAKE(&folder, &chosen)) return;
  // Goes straight to the base rather than to a copy, so leaving the dialog without OK does not
  // take it back.
  ZEB_BASE_SETUP_SET_FOLDER(b, &folder);
  show_folder(w, b);
}

void edit_schedule(ZEB_BASE *b) {
  QXS_SCHEDULE schedule;
  QXS_UNPACK(b->setup + kZEB_SETUP_SCHEDULE, &schedule, false);
  // The user edits an unpacked copy, so a cancelled question leaves the packed schedule and the
  // last slot as they were.
  if (!QX_STDDLG_ASK_SLOT(&schedule, 0, GETRESSTR(kZEB_SETTINGS_STRINGS, 55))) return;
  QXS_PACK(&schedule, b->setup + kZEB_SETUP_SCHEDULE, false);
  zeb_put_u16(b->setup + kZEB_SETUP_LAST_SLOT, 0);  // the schedule is looked at afresh
}

// ---- the alert and progress window of long operations -----------------------------------------

// The conversion and the repair scan hold the main thread until they end: what their window
// shows is sent at once, with no pass of the event loop, so no user action can reach the base
// halfway through. Only a change of the picture costs a present (the bar moves 255 times at most).
void convert_alert(s16 entry) { QX_STDDLG_ALERT(nullptr, kZEB_SETTINGS_STRINGS, entry, 0); }
// The window travels as a void pointer: the caller hands it back to the step, caption and close
// functions, which cast it to QX_WINDOW again.
void *progress_open(ConstStringPtr title) {
  QX_WINDOW *w = PROG_SETUP(title);
  LOOP_PRESENT_NOW();
  return w;
}
void progress_step(void *window, u32 done, u32 total) {
  // PROG_DRAW takes the total before the amount done, the reverse of this function's parameters.
  PROG_DRAW(static_cast<QX_WINDOW *>(window), float(total), float(done));
  LOOP_PRESENT_NOW();
}
void progress_close(void *window) {
  PROG_EXIT(static_cast<QX_WINDOW *>(window));
  LOOP_PRESENT_NOW();
}
void progress_caption(void *window, ConstStringPtr caption) {
  PROG_SETUP_BOX_TITLE(static_cast<QX_WINDOW *>(window), caption);
  LOOP_PRESENT_NOW();
}

}  // namespace

s32 _ZEB_BASE_PREF_EDITHOOKRV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect, u8) {
  QX_GDI *g = N_RV_GET_GDI(rv);
  // Reads the fields from gEdit, so it works only while the dialog is open. The row is checked
  // because the list keeps a count of its own, which lags behind until list_changed updates it.
  if (kind != kN_RV_DRAW_CELL || column != 0 || !g || row >= gEdit.desc.fieldCount) return 0;
  N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, 1, 1);
  DRW_STRING(g, gEdit.desc.fields[row].name);
  return 0;
}

s32 _ZEB_BASE_PREF_EDITHOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *hookData) {
  auto *t = static_cast<ZEB_TABLE *>(hookData);
  switch (message) {
    case kQX_WIND_MSG_OPEN: table_opened(w, t); return 0;
    case kQX_WIND_MSG_RV_SELECT: refresh(w); return 0;
    case kQX_WIND_MSG_VALUE_CHANGED:
      if (p2) value_changed(w, index);
      return 0;
    // A swap matters for the field list alone; for other elements 1 is returned with nothing done.
    case kQX_WIND_MSG_SWAP: return index == kList ? row_moved(w, p2, ptr) : 1;
    case kQX_WIND_MSG_PRE_CLICK:
      // A click on the field picks the folder, once the click is over.
      if (index == kLocation) gPickPending = true;
      return 0;
    case kQX_WIND_MSG_IDLE:
      if (gPickPending) {
        // Cleared before the folder is asked for, so an idle message arriving meanwhile does not
        // ask a second time.
        gPickPending = false;
        choose_location(w);
      }
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
    case kQX_WIND_MSG_ELEMENT_HIT: return table_hit(w, message, p2, index, e, ptr);
    case kQX_WIND_MSG_CLOSED:
      // The copy is released before the reset, which would otherwise lose its pointers. The reset
      // also clears the table, so the dialog can be opened again.
      _ZEB_BASE_DESC_CLEAR(&gEdit.desc);
      gEdit = TableEdit{};
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
    default: return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  }
}

u8 _ZEB_BASE_PREF_EDIT(ZEB_TABLE *table) {
  // gEdit holds the state of one dialog, so a second would overwrite the first one's copies.
  if (!table || gEdit.table) return 0;
  return QX_DLG_DO(u16(kZEB_TABLE_SETTINGS_DIALOG), kDialogViewKind, _ZEB_BASE_PREF_EDITHOOK, table) == kOk;
}

s32 _ZEB_BASE_BACKUP_SETUP_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr,
                                void *hookData) {
  auto *b = static_cast<ZEB_BASE *>(hookData);
  if (message == kQX_WIND_MSG_OPEN) {
    backup_opened(w, b);
    return 0;
  }
  if (message == kQX_WIND_MSG_PRE_CLICK) {
    if (index == kFolder) gPickPending = true;  // a click on the field picks the folder, once it is over
    return 0;
  }
  // Idle goes on to the standard handling afterwards, whether or not a folder was picked.
  if (message == kQX_WIND_MSG_IDLE && gPickPending) {
    gPickPending = false;
    choose_backup_folder(w, b);
  }
  if (message != kQX_WIND_MSG_ELEMENT_HIT) return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  switch (index) {
    case kSchedule: edit_schedule(b); return 1;
    case kOk:
      b->setup[kZEB_SETUP_ENABLED] = qx_element_on(w, kEnabled) ? 1 : 0;
      b->setup[kZEB_SETUP_SINGLE_FOLDER] = qx_element_on(w, kSingle) ? 1 : 0;
      // Saved after both switches are stored, so the file gets them along with the folder and
      // schedule changed earlier.
      ZEB_BASE_SETUP_SAVE(b);
      QX_DLG_DONE(w, kOk);
      return 1;
    default: break;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
}

bool ZEB_BASE_BACKUP_SETUP(ZEB_BASE *base) {
  if (!base) return false;
  return QX_DLG_DO(u16(kZEB_BACKUP_SETUP_DIALOG), kDialogViewKind, _ZEB_BASE_BACKUP_SETUP_HOOK, base) == kOk;
}

void ZEB_SETTINGS_DIALOGS_INSTALL() {
  // Both tables are static so that the pointers handed over stay valid after this function
  // returns.
  static const ZEB_UI_PROCS kUi{.alert = convert_alert,
                                  .progressOpen = progress_open,
                                  .progressStep = progress_step,
                                  .progressClose = progress_close,
                                  .progressCaption = progress_caption};
  ZEB_UI_SET_PROCS(&kUi);
  static const ZEB_MON_DIALOGS kMonitor{
      .tableSettings = [](ZEB_BASE *base, u32 tableId) {
        if (ZEB_TABLE *t = base ? _ZEB_BASE_TABLE_FIND(base, tableId) : nullptr) _ZEB_BASE_PREF_EDIT(t);
      },
      .backupSetup = [](ZEB_BASE *base) { ZEB_BASE_BACKUP_SETUP(base); },
  };
  ZEB_MON_SET_DIALOGS(&kMonitor);
}
