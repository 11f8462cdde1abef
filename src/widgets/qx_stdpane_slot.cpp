// The schedule editor: its presets (the list in memory and its one preference record) and its
// range and day pages.
#include <algorithm>
#include <cstring>

#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_draw.h"
#include "qx_dlg.h"
#include "qx_mem.h"
#include "qx_pane.h"
#include "qx_prefs.h"
#include "qx_stdpane.h"
#include "qx_stdpane_internal.h"
#include "qx_stddlg.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"

// Keeps a list of named weekly schedules and runs the pages on which one schedule is edited. The
// list is read on first need, falls back to three built-in entries, and is written back whole
// after an addition or a deletion. An editor record holds the working schedule; its pages receive
// that record as hook data, fill their items from it on opening and write changes back into it.
// Choosing a preset copies its schedule into the record, and adding one copies the record's
// schedule into the list. The modal dialog puts the same editor around a private copy.
QXS_PRESET *gQXSPRESETS = nullptr;
// Set once the list holds at least one preset. While it is 0, QXS_PRESETS_LOAD tries the
// preference record again and remove_preset does nothing.
u8 gQXSPRESETS_LOADED = 0;

namespace {

// Size of the name field at the front of a stored preset, length byte included. The packed
// schedule starts at offset 36 and fills the other 1364 of the 1400 bytes.
constexpr u32 kNAME_BYTES = 36;
static_assert(kNAME_BYTES + kQXS_STORED_SIZE == kQXS_PRESET_STORED_SIZE, "a preset is stored as 1400 bytes");
constexpr bool kNATIVE_BIG_ENDIAN = false;  // preference records keep the machine's (Intel) order

// Entries of string list 2017.
enum : s16 { kSTR_RECORD = 3, kSTR_EVERY_DAY = 4, kSTR_WEEKDAYS = 5, kSTR_WEEKEND = 6, kSTR_NAME_PROMPT = 7 };

// Weekdays as the date functions number them: 1 Sunday ... 7 Saturday.
constexpr int kSUNDAY = 1, kSATURDAY = 7;

void record_name(Str255 out) { pstr::copy(out, GETRESSTR(kQXS_STRINGS, kSTR_RECORD)); }

// The field is cleared first because QXS_PRESETS_PACK writes it whole, including the bytes after
// the counted characters. A null name leaves an empty one, and a name that is too long is cut.
void set_name(QXS_PRESET *p, ConstStringPtr name) {
  std::memset(p->name, 0, sizeof p->name);
  if (!name) return;
  const u8 n = std::min<u8>(name[0], kQXS_PRESET_NAME_MAX);
  p->name[0] = n;
  std::memcpy(p->name + 1, name + 1, n);
}

// The add gets the address of the list pointer because it may have to allocate or move the block.
// Don't keep a pointer into gQXSPRESETS across a call.
bool append(const QXS_PRESET &p) {
  if (!MEM_DB_ADD_AT_END(reinterpret_cast<void **>(&gQXSPRESETS), sizeof(QXS_PRESET), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return false;
  // The count is taken after the add, so count - 1 is the new entry.
  gQXSPRESETS[QXS_PRESETS_COUNT() - 1] = p;
  return true;
}

// Every day all day; `emptyFrom`..`emptyTo` (weekdays) lose their one slot.
QXS_PRESET default_preset(s16 nameEntry, int emptyFrom, int emptyTo, bool inside) {
  QXS_PRESET p{};
  set_name(&p, GETRESSTR(kQXS_STRINGS, nameEntry));
  QXS_INIT(&p.schedule);
  for (int d = kSUNDAY; d <= kSATURDAY; ++d) {
    const bool in = d >= emptyFrom && d <= emptyTo;
    // A day is emptied when its being in the range equals `inside`. With 2, 6, false, day 1 gives
    // in == false and loses its slot, while day 2 gives true and keeps it.
    if (in == inside) p.schedule.slots[d - 1][0] = QXS_SLOT{SMPTE_UNSET(), SMPTE_UNSET()};
  }
  return p;
}

void make_defaults() {
  // The range 0 to -1 holds no day, so `in` stays false, never equals true, and no day is emptied.
  append(default_preset(kSTR_EVERY_DAY, 0, -1, true));
  append(default_preset(kSTR_WEEKDAYS, 2, 6, false));  // days 1 and 7 empty
  append(default_preset(kSTR_WEEKEND, 2, 6, true));    // days 2 to 6 empty
}

}  // namespace

u32 QXS_PRESETS_COUNT() { return MEM_DB_OBJCOUNT(gQXSPRESETS, sizeof(QXS_PRESET)); }

// Presets are laid end to end without a header, so their number follows from the length alone: two
// take 2800 bytes, the second starting at 1400 with its schedule at 1436.
std::vector<u8> QXS_PRESETS_PACK(const QXS_PRESET *presets, u32 count) {
  std::vector<u8> out(size_t(count) * kQXS_PRESET_STORED_SIZE);
  for (u32 i = 0; i < count; ++i) {
    u8 *p = out.data() + size_t(i) * kQXS_PRESET_STORED_SIZE;
    std::memcpy(p, presets[i].name, kNAME_BYTES);
    QXS_PACK(&presets[i].schedule, p + kNAME_BYTES, kNATIVE_BIG_ENDIAN);
  }
  return out;
}

// The checks run before `out` is cleared, so a refused record leaves the caller's list as it was.
// An empty record is refused too, as is a length that is no multiple of 1400.
bool QXS_PRESETS_UNPACK(const u8 *bytes, size_t size, std::vector<QXS_PRESET> *out) {
  if (!out || size == 0 || size % kQXS_PRESET_STORED_SIZE != 0 || !bytes) return false;
  out->clear();
  for (size_t at = 0; at < size; at += kQXS_PRESET_STORED_SIZE) {
    QXS_PRESET p{};
    std::memcpy(p.name, bytes + at, kNAME_BYTES);
    // The stored length byte can be as high as 255, so it is held to the same limit set_name
    // applies.
    p.name[0] = std::min<u8>(p.name[0], kQXS_PRESET_NAME_MAX);
    QXS_UNPACK(bytes + at + kNAME_BYTES, &p.schedule, kNATIVE_BIG_ENDIAN);
    out->push_back(p);
  }
  return true;
}

// A missing or damaged record leaves the list empty, and the defaults then fill it. They are not
// written here; they reach the record with the next store.
u8 QXS_PRESETS_LOAD() {
  if (gQXSPRESETS_LOADED) return 1;
  Str255 name;
  record_name(name);
  void *block = FT_READ_PREFS_VAR(name, nullptr, ap.prefsSubfolder);
  if (block) {
    std::vector<QXS_PRESET> list;
    const u32 size = MEM_GET_SIZE_PTR(block);
    if (QXS_PRESETS_UNPACK(static_cast<const u8 *>(block), size, &list)) {
      for (const QXS_PRESET &p : list) append(p);
    } else {
      QX_CORE_ERROR(QXP("Schedule presets record is damaged; the defaults are used"), s32(size),
                    QXP("QXS_PRESETS_LOAD"));
    }
    // The presets were copied out by the unpacking, so the block can go whether or not it was
    // accepted.
    MEM_DISPOSE_PTR(&block);
  }
  if (QXS_PRESETS_COUNT() == 0) make_defaults();
  gQXSPRESETS_LOADED = QXS_PRESETS_COUNT() > 0 ? 1 : 0;
  return gQXSPRESETS_LOADED;
}

// Replaces the whole record with the list in memory, so the list must be loaded first; otherwise
// an empty list would overwrite the user's presets. QXS_PRESETS_ADD loads it itself, and the index
// check in QXS_PRESETS_DELETE fails while the list is empty.
u8 QXS_PRESETS_STORE() {
  Str255 name;
  record_name(name);
  const std::vector<u8> bytes = QXS_PRESETS_PACK(gQXSPRESETS, QXS_PRESETS_COUNT());
  return FT_PREFS_WRITE(bytes.data(), bytes.size(), name, ap.prefsSubfolder, kFT_PATH_PREFERENCES, nullptr) ? 1 : 0;
}

u8 QXS_PRESETS_ADD(ConstStringPtr name, const QXS_SCHEDULE *schedule) {
  if (!schedule || !QXS_PRESETS_LOAD()) return 0;
  // The preset is built in a local before the list grows, so `schedule` may point into the list
  // itself even if the block moves.
  QXS_PRESET p{};
  set_name(&p, name);
  p.schedule = *schedule;
  if (!append(p)) return 0;
  return QXS_PRESETS_STORE();
}

u8 QXS_PRESETS_DELETE(u32 index) {
  if (index >= QXS_PRESETS_COUNT()) return 0;
  MEM_DB_DELETE_BY_INDEX(reinterpret_cast<void **>(&gQXSPRESETS), sizeof(QXS_PRESET), index);
  return QXS_PRESETS_STORE();
}

u8 QXS_PRESETS_ADD_ASKED(const QXS_SCHEDULE *schedule, QXS_ASK_STRING_PROC ask) {
  if (!schedule || !ask) return 0;
  Str255 answer{};
  // Cancel changes nothing: no unnamed preset is left behind.
  if (!ask(GETRESSTR(kQXS_STRINGS, kSTR_NAME_PROMPT), answer)) return 0;
  return QXS_PRESETS_ADD(answer, schedule);
}

// Drops the list without storing it; with the flag at 0, the next QXS_PRESETS_LOAD reads the
// record again.
void _QXS_PRESETS_RESET() {
  if (gQXSPRESETS) MEM_DISPOSE_PTR(reinterpret_cast<void **>(&gQXSPRESETS));
  gQXSPRESETS_LOADED = 0;
}

// ---- the editor's pages ---------------------------------------------------------------------

namespace {

// Both procedures are null until QX_STDPANE_SET_SLOT_QUESTIONS is called. Without them the Add and
// Remove items do nothing, but choosing a preset still works.
QXS_ASK_STRING_PROC gAskString = nullptr;
QXS_ASK_QUESTION_PROC gAskQuestion = nullptr;

// Range page items.
enum : s16 {
  kRANGE_START = 1,
  kRANGE_END = 2,
  kRANGE_FIRST_BOX = 3,
  kRANGE_LAST_BOX = 8,
  kRANGE_ADD = 9,
  kRANGE_CHOOSE = 10,
  kRANGE_REMOVE = 11,
  kRANGE_BOX = 12,
};
// The exception bit of each box, items 3 to 8.
constexpr u32 kBOX_BITS[6] = {0x1, 0x20, 0x2, 0x4, 0x8, 0x10};
// Entries of string list 2017 the pages use.
enum : s16 { kSTR_START_ASK = 1, kSTR_END_ASK = 2, kSTR_CHOOSE = 9, kSTR_REMOVE = 10, kSTR_RANGE = 11,
             kSTR_START = 12, kSTR_END = 13, kSTR_DIALOG_TITLE = 14, kSTR_RANGE_TAB = 15 };
constexpr u32 kALL_DATE_PARTS = 0x7F;
constexpr s16 kSHIFT = 3;  // TEST_KEYMODIFIER
constexpr u16 kHOURS = 24;
// Day page items 1 to 48 are the start and end fields of the 24 hours; 49 to 72 are the boxes that
// switch hours 0 to 23 on.
constexpr s16 kFIRST_HOUR_BOX = 49;

// Copies the record into the page, never the other way. Call it after each change of the bounds or
// of the whole schedule, or the page shows old values.
void show_range(QX_STDPANE_EDIT_QXTSLOT *ed, QX_WINDOW *w) {
  Str255 text{};
  QXT_TO_STRING(&ed->schedule.start, 1, true, true, true, text);
  QX_ELEMENT_SETVAL_BY_TYPE(w, kRANGE_START, kQX_VALTYPE_PSTRING, text);
  QXT_TO_STRING(&ed->schedule.end, 1, true, true, true, text);
  QX_ELEMENT_SETVAL_BY_TYPE(w, kRANGE_END, kQX_VALTYPE_PSTRING, text);
  if (!(ed->flags & kQXS_EDIT_EXCEPTIONS)) return;
  for (s16 i = kRANGE_FIRST_BOX; i <= kRANGE_LAST_BOX; ++i)
    QX_ELEMENT_SETVAL(w, i, (ed->schedule.reserved & kBOX_BITS[i - kRANGE_FIRST_BOX]) ? 1 : 0);
}

void open_range(QX_STDPANE_EDIT_QXTSLOT *ed, QX_WINDOW *w) {
  ed->rangePage = w;
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kRANGE_BOX, nullptr, 0, GETRESSTR(kQXS_STRINGS, kSTR_RANGE), nullptr);
  N_TN_INIT_STR(nullptr, w, kRANGE_START, kQXS_STRINGS, kSTR_START, kN_TN_TYPE_TEXT, kN_TN_FLAG_TITLE_ABOVE, nullptr,
                nullptr, 0, 0, 63);
  N_TN_INIT_STR(nullptr, w, kRANGE_END, kQXS_STRINGS, kSTR_END, kN_TN_TYPE_TEXT, kN_TN_FLAG_TITLE_ABOVE, nullptr,
                nullptr, 0, 0, 63);
  // Without the flag the boxes are switched off, and show_range and store_exceptions leave them
  // and the exception word alone.
  const bool exceptions = ed->flags & kQXS_EDIT_EXCEPTIONS;
  for (s16 i = kRANGE_FIRST_BOX; i <= kRANGE_LAST_BOX; ++i) QX_ELEMENT_SETSTATE(w, i, exceptions);
  show_range(ed, w);
}

// The date dialog works directly on the bound in the record, so the page is simply filled again
// afterwards, whatever the answer was.
void ask_bound(QX_STDPANE_EDIT_QXTSLOT *ed, QX_WINDOW *w, bool start) {
  QXT_TIME *t = start ? &ed->schedule.start : &ed->schedule.end;
  QX_STDDLG_ASK_DATE(t, kALL_DATE_PARTS, GETRESSTR(kQXS_STRINGS, start ? kSTR_START_ASK : kSTR_END_ASK));
  show_range(ed, w);
}

// Builds the word anew from the six boxes, so a bit without a box is dropped. Boxes 3 and 4 alone
// give 0x1 | 0x20 = 0x21.
void store_exceptions(QX_STDPANE_EDIT_QXTSLOT *ed, QX_WINDOW *w) {
  if (!(ed->flags & kQXS_EDIT_EXCEPTIONS)) return;  // the word is left as it is
  u32 word = 0;
  for (s16 i = kRANGE_FIRST_BOX; i <= kRANGE_LAST_BOX; ++i)
    if (QX_ELEMENT_GETVAL(w, i)) word |= kBOX_BITS[i - kRANGE_FIRST_BOX];
  ed->schedule.reserved = word;
}

// The user picks a preset; -1 when none was picked.
s32 pick_preset(s16 titleEntry) {
  u16 row = 0;
  const u32 n = QXS_PRESETS_COUNT();
  // Rows are numbered in 16 bits, so at most 65535 presets are offered.
  if (!n || !QX_STDDLG_ASK_LIST_ITEM(GETRESSTR(kQXS_STRINGS, titleEntry), &row, u16(std::min<u32>(n, 65535)),
                                     gQXSPRESETS, _QX_STDPANE_EDIT_QXTSLOT_RANGE_PICK_PRESET))
    return -1;
  return row < n ? s32(row) : -1;
}

void choose_preset(QX_STDPANE_EDIT_QXTSLOT *ed, QX_WINDOW *w) {
  if (!QXS_PRESETS_LOAD()) return;
  const s32 row = pick_preset(kSTR_CHOOSE);
  if (row < 0) return;
  // Shift held when the list closes turns the choice into a deletion, without the question
  // remove_preset asks; the edited schedule stays as it is.
  if (TEST_KEYMODIFIER(kSHIFT)) {
    QXS_PRESETS_DELETE(u32(row));
    return;
  }
  // This replaces the days and the exception word as well as the bounds. Day pages need no refresh
  // here, since open_day reads the record when one opens.
  ed->schedule = gQXSPRESETS[row].schedule;
  show_range(ed, w);
}

void remove_preset() {
  if (!gQXSPRESETS_LOADED || !gAskQuestion) return;
  const s32 row = pick_preset(kSTR_REMOVE);
  if (row >= 0 && gAskQuestion(QXP("Are you sure you want to remove the selected preset?"))) QXS_PRESETS_DELETE(u32(row));
}

s32 range_hit(QX_STDPANE_EDIT_QXTSLOT *ed, QX_WINDOW *w, s16 index) {
  if (index == kRANGE_START || index == kRANGE_END) {
    ask_bound(ed, w, index == kRANGE_START);
  } else if (index >= kRANGE_FIRST_BOX && index <= kRANGE_LAST_BOX) {
    // The flip must come first, because store_exceptions reads the boxes as they now stand.
    QX_ELEMENT_FLIP(w, index);
    store_exceptions(ed, w);
  } else if (index == kRANGE_ADD) {
    QXS_PRESETS_ADD_ASKED(&ed->schedule, gAskString);
  } else if (index == kRANGE_CHOOSE) {
    choose_preset(ed, w);
  } else if (index == kRANGE_REMOVE) {
    remove_preset();
  }
  return 0;
}

// The day the page edits (1-7): its key in the editor's pane, or for a page window outside a
// pane its user value; 0 when it is none.
u16 day_of_page(const QX_STDPANE_EDIT_QXTSLOT *ed, QX_WINDOW *w) {
  const u32 key = ed->pane && QX_PANE_GET_PANE(w) == ed->pane ? QX_PANE_GET_SELECTED(ed->pane) : w->userValue;
  return key >= 1 && key <= 7 ? u16(key) : 0;
}

// Fields go in pairs from item 1: hour 0 has items 1 and 2, hour 9 has 19 and 20, hour 23 has 47
// and 48.
s16 start_item(u16 hour) { return s16(2 * hour + 1); }

void enable_hour(QX_WINDOW *w, u16 hour, bool on) {
  QX_ELEMENT_SETSTATE(w, start_item(hour), on);
  QX_ELEMENT_SETSTATE(w, s16(start_item(hour) + 1), on);
}

void open_day(QX_STDPANE_EDIT_QXTSLOT *ed, QX_WINDOW *w) {
  const s16 type = (ed->flags & kQXS_EDIT_FRAMES) ? kN_TN_TYPE_SMPTE : kN_TN_TYPE_HMS;
  // The fields are set up before the day is looked up, so a page without a valid day still gets
  // working fields, only without values.
  for (s16 i = 1; i <= 2 * kHOURS; ++i) {
    N_TN_INIT(nullptr, w, i, nullptr, type, kN_TN_FLAG_TITLE_ABOVE, nullptr, nullptr, 0, 0, 4294967295.0);
    QX_WIND_ADD_FOCUS(w, i);
  }
  const u16 day = day_of_page(ed, w);
  if (!day) return;
  for (u16 h = 0; h < kHOURS; ++h) {
    const QXS_SLOT &slot = ed->schedule.slots[day - 1][h];
    // An hour counts as unused when both its times are unset; with just one of them set it is
    // shown as in use.
    if (SMPTE_IS_UNSET(slot.start) && SMPTE_IS_UNSET(slot.end)) {
      enable_hour(w, h, false);
      continue;
    }
    QX_ELEMENT_SETVAL(w, s16(kFIRST_HOUR_BOX + h), 1);
    SMPTE_TIME s = slot.start, e = slot.end;
    QX_ELEMENT_SETVAL_BY_TYPE(w, start_item(h), kQX_VALTYPE_TIMECODE, &s);
    QX_ELEMENT_SETVAL_BY_TYPE(w, s16(start_item(h) + 1), kQX_VALTYPE_TIMECODE, &e);
  }
}

// An hour whose box is off is stored with both times unset, whatever its fields still contain;
// open_day reads that form as unused. A page without a valid day stores nothing.
void store_day(QX_STDPANE_EDIT_QXTSLOT *ed, QX_WINDOW *w) {
  const u16 day = day_of_page(ed, w);
  if (!day) return;
  for (u16 h = 0; h < kHOURS; ++h) {
    QXS_SLOT &slot = ed->schedule.slots[day - 1][h];
    if (!QX_ELEMENT_GETVAL(w, s16(kFIRST_HOUR_BOX + h))) {
      slot = QXS_SLOT{SMPTE_UNSET(), SMPTE_UNSET()};
      continue;
    }
    QX_ELEMENT_GETVAL_BY_TYPE(w, start_item(h), kQX_VALTYPE_TIMECODE, &slot.start);
    QX_ELEMENT_GETVAL_BY_TYPE(w, s16(start_item(h) + 1), kQX_VALTYPE_TIMECODE, &slot.end);
  }
}

}  // namespace

void QX_STDPANE_SET_SLOT_QUESTIONS(QXS_ASK_STRING_PROC askString, QXS_ASK_QUESTION_PROC askQuestion) {
  gAskString = askString;
  gAskQuestion = askQuestion;
}

// Builds the pane with the range page first and then the seven days. `made` stops the work at the
// first failure, and the partly built editor is then removed, so the caller gets a complete editor
// or null.
QX_STDPANE_EDIT_QXTSLOT *QX_STDPANE_EDIT_QXTSLOT_CREATE(QX_WINDOW *window, u16 index, u32 flags, ConstStringPtr title) {
  if (!window) return nullptr;
  auto *ed = mem_new_cleared<QX_STDPANE_EDIT_QXTSLOT>();
  if (!ed) return nullptr;
  ed->flags = flags;
  ed->elementIndex = index;
  QXS_INIT(&ed->schedule);
  STR_COPY_MAX(ed->title, title ? title : QXP(""), 63);
  const u32 paneFlags = kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_TAB_STYLE |
                        ((flags & kQXS_EDIT_NO_FRAME) ? u32(kQX_PANE_FLAG_NO_FRAME) : 0u);
  ed->pane = QX_PANE_NEW(window, index, nullptr, paneFlags);
  bool made = ed->pane && QX_PANE_ADD(ed->pane, GETRESSTR(kQXS_STRINGS, kSTR_RANGE_TAB), kQXS_RANGE_KEY,
                                      u16(kQXS_RANGE_PAGE), 0, _QX_STDPANE_EDIT_QXTSLOT_RANGE_PANE, ed);
  for (u32 day = 1; made && day <= 7; ++day) {
    Str255 name;
    DT_GETDAYNAME(s32(day), name, true);
    // The weekday number serves as the page's key, which day_of_page reads back to find the day's
    // slots.
    made = QX_PANE_ADD(ed->pane, name, day, u16(kQXS_DAY_PAGE), 0, _QX_STDPANE_EDIT_QXTSLOT_DAY_PANE, ed);
  }
  if (!made || !QX_PANE_SELECT(ed->pane, kQXS_RANGE_KEY, 1)) {
    QX_CORE_ERROR(QXP("Schedule editor not made"), memFullErr, QXP("QX_STDPANE_EDIT_QXTSLOT_CREATE"));
    QX_STDPANE_EDIT_QXTSLOT_REMOVE(&ed);
    return nullptr;
  }
  return ed;
}

// The pane goes before the record because its pages hold the record as hook data and may still get
// messages while closing. A null editor is accepted.
void QX_STDPANE_EDIT_QXTSLOT_REMOVE(QX_STDPANE_EDIT_QXTSLOT **editor) {
  if (!editor || !*editor) return;
  QX_STDPANE_EDIT_QXTSLOT *ed = *editor;
  ed->rangePage = nullptr;
  qx_stdpane::kill_pane(&ed->pane);
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(editor));
}

// The schedule lives in the record, so it can be set and read back while a day page is shown
// (the range page's window is then gone).
u8 QX_STDPANE_EDIT_QXTSLOT_SET(QX_STDPANE_EDIT_QXTSLOT *ed, s32, const QXS_SCHEDULE *schedule) {
  if (!ed || !schedule || (!ed->rangePage && !ed->pane)) return 0;
  ed->schedule = *schedule;
  if (ed->pane) QX_PANE_SELECT(ed->pane, kQXS_RANGE_KEY, 1);
  // open_range fills a page that has just been made; this also refreshes one that was already
  // open.
  if (ed->rangePage && QX_WIND_EXISTS(ed->rangePage)) show_range(ed, ed->rangePage);
  return 1;
}

u8 QX_STDPANE_EDIT_QXTSLOT_GET(QX_STDPANE_EDIT_QXTSLOT *ed, s32, QXS_SCHEDULE *schedule) {
  if (!ed || !schedule || (!ed->rangePage && !ed->pane)) return 0;
  *schedule = ed->schedule;
  return 1;
}

namespace {

// What the dialog hook shares with QX_STDDLG_ASK_SLOT: the schedule being edited, the caller's
// title, and the editor, which exists from the open message to the closing one.
struct SlotAsk {
  QXS_SCHEDULE copy;
  ConstStringPtr title;
  QX_STDPANE_EDIT_QXTSLOT *editor;
};

}  // namespace

s32 _QXS_PICK_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                   void *hookData) {
  auto *a = static_cast<SlotAsk *>(hookData);
  if (!a) return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  switch (message) {
    case kQX_WIND_MSG_OPEN: {
      Str255 title;
      if (a->title && a->title[0])
        STR_COPY_MAX(title, a->title, 63);
      else
        STR_COPY(title, GETRESSTR(kQXS_STRINGS, kSTR_DIALOG_TITLE));
      QX_WIND_SET_PROPERTY(window, kQX_WIND_PROP_TITLE, 0, title);
      a->editor = QX_STDPANE_EDIT_QXTSLOT_CREATE(window, kQX_STDDLG_SLOT_HOST, 0, nullptr);
      // The nonzero answer reports that the dialog could not be set up.
      if (!a->editor) return 1;
      QX_STDPANE_EDIT_QXTSLOT_SET(a->editor, 0, &a->copy);
      return 0;
    }
    case kQX_WIND_MSG_CLOSING:
      QX_STDPANE_EDIT_QXTSLOT_REMOVE(&a->editor);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      // The schedule is fetched before the dialog is ended, as the closing message removes the
      // editor that holds it.
      if (index == qx_stdpane::kDIALOG_OK) QX_STDPANE_EDIT_QXTSLOT_GET(a->editor, 0, &a->copy);
      if (qx_stdpane::end_on_ok_cancel(window, index)) return 0;
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

// The caller's schedule is written only when the dialog returns 1; any other result, a failure
// included, leaves it untouched.
u8 QX_STDDLG_ASK_SLOT(QXS_SCHEDULE *schedule, s32, ConstStringPtr title) {
  if (!schedule) return 0;
  SlotAsk a{*schedule, title, nullptr};
  if (QX_DLG_DO(u16(kQX_STDDLG_SLOT_DIALOG), kQX_VIEW_KIND_DIALOG, _QXS_PICK_HOOK, &a) != 1) return 0;
  *schedule = a.copy;
  return 1;
}

s32 _QX_STDPANE_EDIT_QXTSLOT_RANGE_PANE(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                                        void *ptr, void *hookData) {
  auto *ed = static_cast<QX_STDPANE_EDIT_QXTSLOT *>(hookData);
  if (ed && message == kQX_WIND_MSG_OPEN) {
    open_range(ed, window);
    return 0;
  }
  if (ed && message == kQX_WIND_MSG_ELEMENT_HIT) return range_hit(ed, window, index);
  // The window test keeps a late close of an old range page from clearing the pointer to a newer
  // one. The message still goes on to the standard handler.
  if (ed && message == kQX_WIND_MSG_CLOSED && ed->rangePage == window) ed->rangePage = nullptr;
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

s32 _QX_STDPANE_EDIT_QXTSLOT_DAY_PANE(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                                      void *ptr, void *hookData) {
  auto *ed = static_cast<QX_STDPANE_EDIT_QXTSLOT *>(hookData);
  if (!ed) return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      open_day(ed, window);
      return 0;
    case kQX_WIND_MSG_VALUE_CHANGED:
      // Switching an hour's box also switches its two fields: item 58 is hour 9, so items 19 and
      // 20 follow it.
      if (index >= kFIRST_HOUR_BOX && index < kFIRST_HOUR_BOX + kHOURS)
        enable_hour(window, u16(index - kFIRST_HOUR_BOX), QX_ELEMENT_GETVAL(window, index) != 0);
      // The fields are switched before the day is stored; a change with another p2 is not written
      // to the record here.
      if (p2 == 1) store_day(ed, window);
      return 0;
    case kQX_WIND_MSG_PAGE_OK:
      store_day(ed, window);
      return 0;
    default:
      return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  }
}

// Draws one row of the list shown by pick_preset, which passes gQXSPRESETS as `presets`. The row
// is checked against the current count before the array is read.
s32 _QX_STDPANE_EDIT_QXTSLOT_RANGE_PICK_PRESET(QX_GDI *gdi, void *presets, u16 row, Rect, u8) {
  if (gdi && presets && row < QXS_PRESETS_COUNT()) DRW_STRING(gdi, static_cast<QXS_PRESET *>(presets)[row].name);
  return 0;
}
