/*
 * Keeps macros in memory, edits their event lists and converts them to and from macro files. The
 * shared state hangs off gMACRO, which _QX_MACRO_STATE_NEW must create first; calls that need it
 * do nothing or answer null or 0 without it. A new or loaded macro enters the list through adopt
 * together with its window, and the editing calls use known to check that it is still listed
 * before they touch it. Edits set modified and bring the row view up to date, and a successful
 * save clears the flag. Recorded menu hits become timed events and take the same route as added
 * ones.
 */
#include "qx_macro.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "pstr.h"
#include "qx_async_clock.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_files_io.h"
#include "qx_prefs.h"
#include "qx_str.h"
#include "qx_stddlg_ask.h"
#include "qx_timer.h"
#include "qx_wind.h"

using namespace bytes;

QX_MACRO_STATE *gMACRO = nullptr;

namespace {

QX_MACRO_PROCS g_procs{};

// A counted string: the first byte, 15, is the length of the text after it and must change with
// the text.
constexpr u8 kSelectNone[] = "\x0F< Select None >";

// Record offsets ('MACR' item).
enum : u16 {
  // The slots follow from their sizes: the name takes 33 bytes from 8 and ends at 41, the comment
  // takes 256 and ends at 297, and the application takes 64 and ends at 361, leaving three bytes
  // before the date at 364. Changing an offset makes existing files unreadable.
  kName = 8,
  kComment = 41,
  kApplication = 297,
  kCreated = 364,
  kReserved = 380,
  kRepeat = 388,
  kUid = 392,
  kEventCount = 404,
  kCapacity = 408,
  kPosition = 412,
};

// Clears the slot first, so no old bytes remain behind a shorter text. One byte holds the length,
// so a 70-character text put into a 64-byte slot is cut to 63. A null string is stored as empty.
void put_string(u8 *slot, std::size_t size, ConstStringPtr s) {
  std::memset(slot, 0, size);
  const std::size_t n = std::min<std::size_t>(s ? s[0] : 0, size - 1);
  slot[0] = u8(n);
  if (n) std::memcpy(slot + 1, s + 1, n);
}

// Uses 16 bytes, of which 7 and 13 to 15 stay zero. The day number is written unsigned and read
// back signed by get_date, so a negative one survives the round trip.
void put_date(u8 *p, const DT_DATE &d) {
  std::memset(p, 0, 16);
  put_u16_le(p, d.year);
  put_u16_le(p + 2, d.month);
  put_u16_le(p + 4, d.day);
  p[6] = d.weekday;
  put_u32_le(p + 8, u32(d.gdn));
  p[12] = d.valid;
}

DT_DATE get_date(const u8 *p) {
  DT_DATE d{};
  d.year = get_u16_le(p);
  d.month = get_u16_le(p + 2);
  d.day = get_u16_le(p + 4);
  d.weekday = p[6];
  d.gdn = get_s32_le(p + 8);
  d.valid = p[12];
  return d;
}

void log_refusal(const std::string &why) {
  Str255 text;
  pstr::set(text, "Macro file refused: " + why);
  QX_CORE_ERROR(text, -1, QXP("QX_MACRO_LOAD"));
}

// Compares the pointer with the list and does not follow it, so it can be asked about a macro that
// has already been deleted.
bool known(QX_MACRO *macro) {
  return gMACRO && macro && std::find(gMACRO->macros.begin(), gMACRO->macros.end(), macro) != gMACRO->macros.end();
}

void list_changed(QX_MACRO *macro) {
  macro->modified = 1;
  // The row view is told the new count only once it has an owner; until then there is no list to
  // update.
  if (macro->list.owner) N_RV_SETMAX(&macro->list, u32(macro->events.size()));
}


// The macro window; false (and the macro left as it is) when it cannot be made.
bool open_window(QX_MACRO *macro, u8 show) {
  QX_WINDOW *w = QX_WIND_NEW_EXT(2031, 5, _QX_MACRO_WINDOW_HOOK, macro, 0, nullptr, 0);
  if (!w) return false;
  macro->window = w;
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, macro->name);
  if (show) QX_WIND_SHOW(w);
  return true;
}

// A made or read macro joins the list with its window; freed again when the window fails.
QX_MACRO *adopt(QX_MACRO *m, u8 show) {
  // The macro is listed before its window is made, so known already accepts it when the window
  // hook runs. This function owns the macro from here: if the window fails it is unlisted and
  // deleted, and the caller must not use its pointer again.
  gMACRO->macros.push_back(m);
  if (!open_window(m, show)) {
    _QX_MACRO_FORGET(m);
    delete m;
    return nullptr;
  }
  _QX_MACRO_POPUP_MENU_REBUILD();
  return m;
}

// The rows come out in ascending order, which QX_MACRO_CLEAR_EVENTS relies on when it erases from
// the back.
std::vector<u32> selected_rows(QX_MACRO *macro) {
  std::vector<u32> rows;
  if (!macro->list.owner) return rows;
  for (u32 r = 0; r < macro->events.size(); ++r)
    if (N_RV_GET_SELECTED(&macro->list, r)) rows.push_back(r);
  return rows;
}

void select_one(QX_MACRO *macro, u32 row) {
  if (macro->list.owner) N_RV_SELECT_NONE_BUT_ONE(&macro->list, row, 1);
}

}  // namespace

// Null resets every procedure to null, so code that uses one tests it first.
void QX_MACRO_SET_PROCS(const QX_MACRO_PROCS *procs) { g_procs = procs ? *procs : QX_MACRO_PROCS{}; }
const QX_MACRO_PROCS &_QX_MACRO_PROCS() { return g_procs; }

// ---- stored forms ---------------------------------------------------------------------------

void QX_MACRO_ENCODE(const QX_MACRO *m, u8 out[kQX_MACRO_RECORD_SIZE]) {
  // Bytes that belong to no field are written as zero, which keeps the output the same for equal
  // macros.
  std::memset(out, 0, kQX_MACRO_RECORD_SIZE);
  put_string(out + kName, 33, m->name);
  put_string(out + kComment, 256, m->comment);
  put_string(out + kApplication, 64, m->application);
  put_date(out + kCreated, m->created);
  std::memcpy(out + kReserved, m->reserved, 8);
  put_u32_le(out + kRepeat, m->repeat);
  put_u32_le(out + kUid, m->uid);
  put_u32_le(out + kEventCount, u32(m->events.size()));
  put_u32_le(out + kCapacity, m->capacity);
  put_u32_le(out + kPosition, m->position);
}

std::vector<u8> QX_MACRO_FILE_BYTES(const QX_MACRO *m) {
  const u32 count = u32(m->events.size());
  // The layout is a tag, the record, a second tag and the events back to back. Three events
  // therefore need two tags, one record and three event blocks. The count stands in both the
  // record and the second tag, and the decoder refuses a file where they differ.
  std::vector<u8> out(2 * kFT_TAG_SIZE + kQX_MACRO_RECORD_SIZE + count * kQX_MACRO_EVENT_SIZE);
  FT_TAG tag{kQX_MACRO_TAG, kQX_MACRO_RECORD_SIZE, 1};
  FT_TAG_ENCODE(&tag, out.data());
  QX_MACRO_ENCODE(m, out.data() + kFT_TAG_SIZE);
  u8 *p = out.data() + kFT_TAG_SIZE + kQX_MACRO_RECORD_SIZE;
  tag = FT_TAG{kQX_MACRO_EVENT_TAG, kQX_MACRO_EVENT_SIZE, count};
  FT_TAG_ENCODE(&tag, p);
  p += kFT_TAG_SIZE;
  for (const QX_MACRO_EVENT &e : m->events) {
    std::memcpy(p, e.bytes, kQX_MACRO_EVENT_SIZE);
    p += kQX_MACRO_EVENT_SIZE;
  }
  return out;
}

namespace {

// Counted strings of an event that overrun their slots; the message text may fill its slot.
bool event_fits(const u8 *e) {
  // A message event is exempt from the title and text limits because its text may run on through
  // the slot. For other kinds a length of 63 is the most that fits a 64-byte slot with its length
  // byte.
  if (get_u32_le(e + kQX_MEV_KIND) == kQX_MACRO_EVENT_MESSAGE) return true;
  return e[kQX_MEV_TITLE] <= 63 && e[kQX_MEV_TEXT] <= 63;
}

}  // namespace

// Checks the whole input before the first write to m, so a refusal leaves m as it was. The checks
// must keep their order: each one makes sure the bytes exist that the next one reads. Bytes after
// the last event are ignored.
bool QX_MACRO_DECODE_FILE(const u8 *data, size_t size, QX_MACRO *m, std::string *why) {
  auto refuse = [&](const char *reason) {
    if (why) *why = reason;
    return false;
  };
  // QX_MACRO_LOAD compares the reason with this exact text to choose its alert, so the wording
  // must match there.
  if (!data || size < kFT_TAG_SIZE) return refuse("Not a Macro file.");
  FT_TAG tag{};
  FT_TAG_DECODE(data, &tag);
  if (tag.tag != kQX_MACRO_TAG) return refuse("Not a Macro file.");
  if (tag.itemSize != kQX_MACRO_RECORD_SIZE || tag.itemCount != 1)
    return refuse("the macro record has the wrong size");
  size_t at = kFT_TAG_SIZE;
  if (size - at < kQX_MACRO_RECORD_SIZE) return refuse("the macro record is cut short");
  const u8 *r = data + at;
  at += kQX_MACRO_RECORD_SIZE;
  // the comment's 256-byte slot holds any length byte
  if (r[kName] > 31 || r[kApplication] > 63)
    return refuse("a text of the macro record overruns its slot");
  const u32 count = get_u32_le(r + kEventCount);
  const u32 capacity = get_u32_le(r + kCapacity);
  // Bounds the count before it is used to allocate the event vector.
  if (capacity > kQX_MACRO_MAX_CAPACITY || count > capacity) return refuse("the event count does not fit");
  if (size - at < kFT_TAG_SIZE) return refuse("Not a Macro file.");
  FT_TAG_DECODE(data + at, &tag);
  at += kFT_TAG_SIZE;
  if (tag.tag != kQX_MACRO_EVENT_TAG) return refuse("Not a Macro file.");
  if (tag.itemSize != kQX_MACRO_EVENT_SIZE || tag.itemCount != count)
    return refuse("the event list does not match the macro record");
  // Dividing what is left avoids a product that could overflow. With room for four whole events, a
  // count of five is refused here.
  if ((size - at) / kQX_MACRO_EVENT_SIZE < count) return refuse("the event list is cut short");
  std::vector<QX_MACRO_EVENT> events(count);
  for (u32 i = 0; i < count; ++i) {
    const u8 *e = data + at + size_t(i) * kQX_MACRO_EVENT_SIZE;
    if (!event_fits(e)) return refuse("a text of an event overruns its slot");
    std::memcpy(events[i].bytes, e, kQX_MACRO_EVENT_SIZE);
  }
  std::memcpy(m->name, r + kName, 33);
  std::memcpy(m->comment, r + kComment, 256);
  std::memcpy(m->application, r + kApplication, 64);
  m->created = get_date(r + kCreated);
  std::memcpy(m->reserved, r + kReserved, 8);
  m->repeat = get_u32_le(r + kRepeat);
  m->uid = get_u32_le(r + kUid);
  m->capacity = capacity;
  m->position = get_u32_le(r + kPosition);
  m->modified = 0;
  m->compact = 0;
  m->events = std::move(events);
  return true;
}

u32 QX_MACRO_EVENT_KIND(const QX_MACRO_EVENT &e) { return get_u32_le(e.bytes + kQX_MEV_KIND); }

// The rest of the event is zero, so strings and durations that are not set later read as empty.
QX_MACRO_EVENT QX_MACRO_EVENT_MAKE(u32 kind) {
  QX_MACRO_EVENT e{};
  put_u32_le(e.bytes + kQX_MEV_KIND, kind);
  return e;
}

void QX_MACRO_EVENT_SET_STRING(QX_MACRO_EVENT &e, u16 offset, u16 slot, ConstStringPtr s) {
  put_string(e.bytes + offset, slot, s);
}

// Durations are stored little-endian in an event.
void QX_MACRO_EVENT_SET_DURATION(QX_MACRO_EVENT &e, u16 offset, const QXD_DURATION &d) {
  QXD_PACK(&d, e.bytes + offset, false);
}

QXD_DURATION QX_MACRO_EVENT_GET_DURATION(const QX_MACRO_EVENT &e, u16 offset) {
  QXD_DURATION d{};
  QXD_UNPACK(e.bytes + offset, &d, false);
  return d;
}

// ---- the recorder -------------------------------------------------------------------------------

bool _QX_MACRO_STATE_NEW() {
  if (gMACRO) return true;
  // The state must exist before the menus are rebuilt, because the rebuild returns at once without
  // it. A toolbar that cannot be made is tolerated, and the call still succeeds.
  gMACRO = new QX_MACRO_STATE{};
  gMACRO->toolbar = _QX_MACRO_TOOLBAR_NEW();
  if (gMACRO->toolbar) QX_WIND_SHOW(gMACRO->toolbar);
  _QX_MACRO_POPUP_MENU_REBUILD();
  return true;
}

void _QX_MACRO_INIT() {}

void _QX_MACRO_KILL() {
  if (!gMACRO) return;
  // Windows are closed first, while gMACRO and the macros their hooks use still exist. The pointer
  // is cleared last.
  QX_WIND_KILL_ALL_BY_ID(kQX_MACRO_WINDOW_ID);
  if (gMACRO->toolbar) QX_WIND_KILL(gMACRO->toolbar);
  if (gMACRO->hookId) QX_CORE_HOOK_UNREGISTER(gMACRO->hookId);
  for (QX_MACRO *m : gMACRO->macros) delete m;  // macros whose windows never opened
  delete gMACRO;
  gMACRO = nullptr;
}

// Unlists the macro and drops it as the playing or recording one, so no later step follows a dead
// pointer. It does not delete the macro; that is left to the caller.
void _QX_MACRO_FORGET(QX_MACRO *macro) {
  if (!gMACRO) return;
  std::erase(gMACRO->macros, macro);
  if (gMACRO->playing == macro) gMACRO->playing = nullptr, gMACRO->running = 0;
  if (gMACRO->recording == macro) gMACRO->recording = nullptr;
}

u8 _QX_MACRO_EXISTS(QX_MACRO *macro) { return known(macro) ? 1 : 0; }

QX_MACRO *QX_MACRO_FIND_BY_NAME(ConstStringPtr name) {
  if (!gMACRO || !name) return nullptr;
  for (QX_MACRO *m : gMACRO->macros)
    if (STR_COMPARE(m->name, name) == 0) return m;
  return nullptr;
}

QX_WINDOW *QX_MACRO_GET_TOOLBAR_WIND() { return gMACRO ? gMACRO->toolbar : nullptr; }

QX_MACRO *QX_MACRO_NEW(u8 show) {
  if (!gMACRO) return nullptr;
  auto *m = new QX_MACRO{};
  m->capacity = kQX_MACRO_GROWTH;
  m->events.reserve(kQX_MACRO_GROWTH);
  m->uid = u32(GET_UID());
  // The counter moves on at every try, so a taken name is passed over. If it stands at 3 and a
  // loaded macro is already called Untitled Macro 3, the new one becomes Untitled Macro 4.
  for (;;) {
    Str255 name;
    pstr::set(name, "Untitled Macro " + std::to_string(gMACRO->untitled++));
    if (!QX_MACRO_FIND_BY_NAME(name)) {
      put_string(m->name, sizeof m->name, name);
      break;
    }
  }
  DT_GETCURRENT(&m->created);
  put_string(m->application, sizeof m->application, ap.programName);
  return adopt(m, show);
}

void _QX_MACRO_FILE_NAME(ConstStringPtr name, StringPtr out) {
  STR_COPY_MAX(out, name, 31);
  FT_FIX_FILE_EXTENSION(out, kQX_MACRO_FILE_TYPE);
  FT_FIX_FILENAME(out);  // one plain path component: no '/', NUL, "." or ".."
}

bool _QX_MACRO_DEFAULT_SPEC(const QX_MACRO *macro, FT_SPEC *out) {
  FT_SPEC prefs{};
  if (!FT_GET_SYSTEM_PATH(kFT_PATH_PREFERENCES, &prefs, ap.prefsSubfolder)) return false;
  FT_SPEC folder{};
  if (!FT_GET_DIR_ID(&prefs, QXP("Macro Files"), &folder, 1)) return false;
  *out = folder;
  // The name is set after the folder has been copied, because that copy overwrites the whole of
  // out.
  _QX_MACRO_FILE_NAME(macro->name, out->name);
  return true;
}

u8 QX_MACRO_SAVE(QX_MACRO *macro, const FT_SPEC *file) {
  if (!known(macro)) return 0;
  FT_SPEC spec{};
  if (file) {
    spec = *file;
    Str255 name;
    // The name is copied aside first, so that the source and the destination of the conversion are
    // different buffers.
    STR_COPY(name, spec.name);
    _QX_MACRO_FILE_NAME(name, spec.name);
  } else if (!_QX_MACRO_DEFAULT_SPEC(macro, &spec)) {
    return 0;
  }
  if (FT_FILE_EXISTS(&spec) &&
      !QX_STDDLG_ASK_QUESTION(QXP("A Macro with that name allready exists. Replace existing Macro?"), 0, 0))
    return 0;
  FT_FILEREF *ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, ap.creator, kQX_MACRO_FILE_TYPE, &ref, 0, 0)) return 0;
  const std::vector<u8> bytes = QX_MACRO_FILE_BYTES(macro);
  // Write and close are run as separate steps, so the file is closed even after a failed write.
  // Both must succeed before modified is cleared, since the macro would otherwise look saved when
  // it is not.
  const bool wrote = FT_W_WRITEOBJ(ref, u32(bytes.size()), bytes.data());
  const bool closed = FT_W_CLOSE_EXTENDED(&ref);
  if (!wrote || !closed) return 0;
  macro->modified = 0;
  return 1;
}

QX_MACRO *QX_MACRO_LOAD(const FT_SPEC *file, u8 show) {
  if (!gMACRO || !file) return nullptr;
  FT_FILEREF *ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(file, &ref, 0)) return nullptr;
  const u64 eof = FT_GET_EOF(ref);
  // the largest file that can fit: both headers, the record and a full event block
  const u64 largest = 2 * kFT_TAG_SIZE + kQX_MACRO_RECORD_SIZE + u64(kQX_MACRO_MAX_CAPACITY) * kQX_MACRO_EVENT_SIZE;
  // Caps the read at the largest valid file, so an oversized file cannot force a huge allocation.
  // An empty file skips the read and is refused by the decoder.
  std::vector<u8> bytes(size_t(std::min(eof, largest)));
  const bool read = bytes.empty() || FT_R_READOBJ(ref, u32(bytes.size()), bytes.data());
  FT_R_CLOSE(&ref);
  auto *m = new QX_MACRO{};
  std::string why;
  if (!read || !QX_MACRO_DECODE_FILE(bytes.data(), bytes.size(), m, &why)) {
    delete m;
    // The reason is still empty when the read itself failed, as the decoder was then not called.
    if (why.empty()) why = "it cannot be read";
    log_refusal(why);
    Str255 text;
    pstr::set(text, why == "Not a Macro file." ? why : "Not a Macro file: " + why + ".");
    QX_STDDLG_ALERT(text, 0, 0, 0);
    return nullptr;
  }
  // Names must be unique among the listed macros, because QX_MACRO_FIND_BY_NAME answers the first
  // match.
  if (QX_MACRO_FIND_BY_NAME(m->name)) {
    delete m;
    QX_STDDLG_ALERT(QXP("Unable to open selected Macro. A Macro with that name is allready opened."), 0, 0, 0);
    return nullptr;
  }
  return adopt(m, show);
}

u8 QX_MACRO_EVENT_ADD(QX_MACRO *macro, const QX_MACRO_EVENT *event) {
  if (!known(macro) || !event) return 0;
  // The vector manages its own memory; capacity is a stored number that must not fall below the
  // event count, or the decoder refuses the saved file.
  if (macro->events.size() >= macro->capacity) macro->capacity += kQX_MACRO_GROWTH;
  macro->events.push_back(*event);
  list_changed(macro);
  return 1;
}

u8 QX_MACRO_EVENT_INSERT(QX_MACRO *macro, const QX_MACRO_EVENT *event, u16 index) {
  if (!known(macro) || !event) return 0;
  // An index past the end appends: index 9 in a list of four events inserts at 4.
  const size_t at = std::min<size_t>(index, macro->events.size());
  macro->events.insert(macro->events.begin() + at, *event);
  macro->capacity += 1;
  list_changed(macro);
  return 1;
}

u8 QX_MACRO_CLEAR_EVENTS(QX_MACRO *macro) {
  if (!known(macro)) return 0;
  const std::vector<u32> rows = selected_rows(macro);
  // Removes the selected events, not the whole list. Going from the back keeps the remaining row
  // numbers valid: with rows 1 and 3 selected, 3 is erased first and 1 still names the same event.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) macro->events.erase(macro->events.begin() + *it);
  if (!rows.empty() && macro->list.owner) N_RV_SELECT_NONE(&macro->list, 0);
  list_changed(macro);
  return 1;
}

// Copies the selected events in list order, either as raw event bytes through the clipSet
// procedure or into gMACRO's own clipboard, which is replaced. With nothing selected it answers 0
// and leaves both as they were.
u8 QX_MACRO_COPY_EVENTS(QX_MACRO *macro, u8 toClipboard) {
  if (!known(macro) || macro->events.empty()) return 0;
  const std::vector<u32> rows = selected_rows(macro);
  if (rows.empty()) return 0;
  std::vector<QX_MACRO_EVENT> block;
  for (u32 r : rows) block.push_back(macro->events[r]);
  if (toClipboard) {
    std::vector<u8> bytes(block.size() * kQX_MACRO_EVENT_SIZE);
    for (size_t i = 0; i < block.size(); ++i)
      std::memcpy(bytes.data() + i * kQX_MACRO_EVENT_SIZE, block[i].bytes, kQX_MACRO_EVENT_SIZE);
    if (!g_procs.clipSet) return 0;
    g_procs.clipSet(kQX_FLAVOR_MACRO_CLIP, bytes.data(), u32(bytes.size()));
  } else {
    gMACRO->clipboard = std::move(block);
  }
  return 1;
}

u8 QX_MACRO_CUT_EVENTS(QX_MACRO *macro, u8 toClipboard) {
  // The events are removed only after the copy succeeded, so a missing clipboard procedure does
  // not lose them.
  return QX_MACRO_COPY_EVENTS(macro, toClipboard) && QX_MACRO_CLEAR_EVENTS(macro) ? 1 : 0;
}

namespace {

// Inserts whole events before index; answers how many.
u32 insert_bytes(QX_MACRO *macro, u16 index, const u8 *data, size_t size) {
  // Whole-number division drops a partial event at the end; data shorter than one event inserts
  // nothing.
  const u32 n = u32(size / kQX_MACRO_EVENT_SIZE);
  if (n == 0) return 0;
  std::vector<QX_MACRO_EVENT> block(n);
  for (u32 i = 0; i < n; ++i) std::memcpy(block[i].bytes, data + size_t(i) * kQX_MACRO_EVENT_SIZE, kQX_MACRO_EVENT_SIZE);
  const size_t at = std::min<size_t>(index, macro->events.size());
  macro->events.insert(macro->events.begin() + at, block.begin(), block.end());
  macro->capacity += n;
  return n;
}

}  // namespace

u8 QX_MACRO_PASTE_BYTES(QX_MACRO *macro, u16 index, const u8 *data, size_t size) {
  if (!known(macro) || !data) return 0;
  const u32 n = insert_bytes(macro, index, data, size);
  if (n == 0) return 0;
  list_changed(macro);
  // Selects the last pasted event. The index is clamped against the size before the paste: with
  // five events, index 2 and three pasted, row 2 + 3 - 1 = 4 is selected, and with index 9 it is
  // row 7.
  select_one(macro, u32(std::min<size_t>(index, macro->events.size() - n)) + n - 1);
  return 1;
}

u8 QX_MACRO_PASTE_EVENTS(QX_MACRO *macro, u16 index, u8 fromClipboard) {
  if (!known(macro)) return 0;
  if (fromClipboard) {
    std::vector<u8> bytes;
    if (!g_procs.clipGet || !g_procs.clipGet(kQX_FLAVOR_MACRO_CLIP, bytes)) return 0;
    return QX_MACRO_PASTE_BYTES(macro, index, bytes.data(), bytes.size());
  }
  const std::vector<QX_MACRO_EVENT> &clip = gMACRO->clipboard;
  if (clip.empty()) return 0;
  const size_t at = std::min<size_t>(index, macro->events.size());
  macro->events.insert(macro->events.begin() + at, clip.begin(), clip.end());
  macro->capacity += u32(clip.size());
  list_changed(macro);
  // Selects the row in front of the pasted block. A paste at the top has no such row, and at - 1
  // would wrap, so the selection is cleared there.
  if (at > 0) select_one(macro, u32(at - 1));
  else if (macro->list.owner) N_RV_SELECT_NONE(&macro->list, 1);
  return 1;
}

// Here to names a gap between rows, from 0 up to the event count, which means the end.
u8 _QX_MACRO_MOVE_EVENT(QX_MACRO *macro, u32 from, u32 to) {
  if (!known(macro) || from == to || from >= macro->events.size() || to > macro->events.size()) return 0;
  const QX_MACRO_EVENT moved = macro->events[from];
  macro->events.erase(macro->events.begin() + from);
  // Erasing the event shifts later rows down by one. Moving 1 to gap 4 therefore inserts at 3,
  // while moving 3 to gap 1 inserts at 1.
  const u32 at = to > from ? to - 1 : to;
  macro->events.insert(macro->events.begin() + at, moved);
  if (macro->list.owner) {
    N_RV_SELECT_NONE_BUT_ONE(&macro->list, at, 0);
    N_RV_REDRAW(&macro->list);
  }
  macro->modified = 1;
  return 1;
}

void _QX_MACRO_POPUP_MENU_REBUILD() {
  if (!gMACRO) return;
  std::vector<std::string> entries;
  for (QX_MACRO *m : gMACRO->macros) entries.push_back(pstr::text(m->name));
  // The separator is added only when macros stand above it. Two macros give four entries, and none
  // gives just the last one.
  if (!entries.empty()) entries.push_back("-");
  entries.push_back(pstr::text(kSelectNone));
  gMACRO->playMenu = entries;
  gMACRO->recordMenu = entries;
  if (g_procs.popupFill) {
    g_procs.popupFill(0, entries);
    g_procs.popupFill(1, entries);
  }
}

void _QX_MACRO_REC_CALCTIME(QX_MACRO_EVENT *event) {
  if (!gMACRO || !event) return;
  QXT_TIME now{};
  // One clock reading serves both as the end of this delay and as the start of the next, so no
  // time is lost between events. Events at 2 and 5 seconds give the second one a delay of 3.
  QX_ASYNC_CLOCK_TIME(&now);
  QXD_DURATION since{};
  QXT_COMPARE(&now, &gMACRO->lastEventTime, &since);
  QX_MACRO_EVENT_SET_DURATION(*event, kQX_MEV_DELAY, since);
  gMACRO->lastEventTime = now;
}

void _QX_MACRO_REC_MENU_HIT(s16 menu, u16 item) {
  if (!gMACRO || !gMACRO->recording) return;
  QX_MACRO_EVENT e = QX_MACRO_EVENT_MAKE(kQX_MACRO_EVENT_MENU);
  put_u16_le(e.bytes + kQX_MEV_ITEM, item);
  put_u16_le(e.bytes + kQX_MEV_MENU, u16(menu));
  Str255 title{}, text{};
  // Without the procedure, or when it finds no texts, the event keeps empty strings and is still
  // recorded by its menu and item numbers.
  if (g_procs.menuTexts && g_procs.menuTexts(menu, item, title, text)) {
    QX_MACRO_EVENT_SET_STRING(e, kQX_MEV_TITLE, 64, title);
    QX_MACRO_EVENT_SET_STRING(e, kQX_MEV_TEXT, 64, text);
  }
  // The delay is filled in before the add, because the macro stores a copy of the event.
  _QX_MACRO_REC_CALCTIME(&e);
  QX_MACRO_EVENT_ADD(gMACRO->recording, &e);
}
