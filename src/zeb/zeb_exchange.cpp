// Export of a cursor's records to tab-delimited and native files.
#include "zeb_exchange.h"

#include <cstring>

#include "pstr.h"
#include "qx_core.h"
#include "qx_dirs.h"
#include "qx_files_io.h"
#include "qx_menus.h"
#include "qx_str.h"
#include "qx_stddlg_prog.h"
#include "zeb_common.h"
#include "zeb_cursor.h"
#include "zeb_exchange_internal.h"

namespace {

constexpr u8 kTab = 9;
constexpr u8 kCR = 13;
constexpr u8 kLF = 10;
constexpr u16 kBusyCursor = 2000;

// Zero-initialised, so both dialog pointers are null until ZEB_EXCHANGE_SET_DIALOGS installs some;
// the two _DLG functions then accept the opening choices.
ZEB_EXCHANGE_DIALOGS gDialogs{};

bool marked(const ZEB_FIELD &f) { return f.flags & kZEB_FIELD_EXPORT; }

void log_export(const char *text, const ZEB_CURSOR *cursor) {
  const std::string name = cursor ? pstr::text(cursor->desc.name) : std::string();
  ZEB_LOG(text, name.c_str(), 0, -1, kZEB_LOG_GENERAL, nullptr);
}

// The first failed write sets s->failed, and every later call returns at once without touching the
// file. Callers can therefore write a run of pieces and ignore the results, and the failure is
// logged once.
bool write_bytes(ZEB_EXPORT_STATE *s, const void *data, u32 size) {
  if (s->failed) return false;
  if (size && !FT_W_WRITEOBJ(s->file, size, data)) {
    s->failed = 1;
    log_export("Export file could not be written", s->cursor);
    return false;
  }
  return true;
}

// A line of cells, each followed by a Tab, then the chosen line end.
bool write_line(ZEB_EXPORT_STATE *s, const std::vector<std::string> &cells) {
  // The line is built whole and written in one call. Cells "A" and "B" with only addCR set give
  // the bytes 'A', 9, 'B', 9, 13; the Tab also follows the last cell.
  std::string line;
  for (const std::string &c : cells) {
    line += c;
    line += char(kTab);
  }
  if (s->addCR) line += char(kCR);
  if (s->addLF) line += char(kLF);
  return write_bytes(s, line.data(), u32(line.size()));
}

// A password the user marked goes out as it is, not as the bullets a list shows.
std::string cell_text(ZEB_EXPORT_STATE *s, const ZEB_FIELD &f, u32 index) {
  Str255 text;
  if (f.type == kZEB_TYPE_PASSWORD) {
    // A password is stored as a length byte followed by its characters. When the layout has field
    // flags, the byte right behind the value tells whether one was set.
    const u8 *v = ZEB_CURS_FIELD_GET_PTR(s->cursor, s->sel, f.id, index);
    const bool present = v && (!_ZEB_CURS_DESC_HAS_FIELD_FLAGS(&s->cursor->desc) || (v[f.size] & kZEB_VALUE_SET));
    if (!present) return "-";
    // The stored length is capped by the field: with f.size 32 and a length byte of 40, 31
    // characters are taken. A size of 0 gives an empty cell instead of wrapping round.
    return std::string(reinterpret_cast<const char *>(v + 1), std::min<u32>(v[0], f.size ? f.size - 1 : 0));
  }
  ZEB_CURS_DATA_TO_STRING(s->cursor, s->sel, f.id, index, text);
  return pstr::text(text);
}

// The last step of both kinds: everything closed and freed.
void finish(ZEB_EXPORT_STATE *s) {
  PROG_EXIT(s->progress);
  s->progress = nullptr;
  // A failed close counts as a failed export, but it is logged only when no earlier failure was.
  // This must come before the cursor is disposed, since the log line takes its name from the
  // cursor.
  if (s->file && !FT_W_CLOSE_EXTENDED(&s->file) && !s->failed) {
    s->failed = 1;
    log_export("Export file could not be closed", s->cursor);
  }
  // The state itself is not deleted here, because the caller still reads finished (and run also
  // failed) afterwards and then deletes it.
  s->finished = 1;
  if (s->hookId) QX_CORE_HOOK_UNREGISTER(s->hookId);
  if (s->ownsCursor) ZEB_CURS_DISPOSE(&s->cursor);
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&s->record));
}

using Advance = void (*)(ZEB_EXPORT_STATE *s);

// Runs the export to its end, or hands it to the idle hook "User".
bool run(ZEB_EXPORT_STATE *s, Advance advance, QX_HOOK_PROC step, bool wait) {
  // From here on run owns the state: it deletes it itself or leaves that to the hook's step
  // function, so callers must not touch s afterwards.
  s->progress = PROG_SETUP(GETRESSTR(kZEB_EXCHANGE_STRINGS, 4));
  if (wait) {
    CU_SET(kBusyCursor);
    while (!s->finished) advance(s);
    CU_RESET();
    // The outcome is copied out first because the state is gone after the delete.
    const bool ok = !s->failed;
    delete s;
    return ok;
  }
  // The hook receives s as its argument and does one record per call. The true returned below
  // means only that the export was started; a later failure shows up in the log alone.
  s->hookId = QX_CORE_HOOK_REGISTER_EXTENDED(step, s, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND | kQX_HOOK_BLOCKS_EXIT,
                                             QXP("User"), 1);
  // hookId is set to 0 so that finish does not unregister a hook that was never registered.
  if (s->hookId <= 0) {
    s->hookId = 0;
    finish(s);
    delete s;
    return false;
  }
  return true;
}

// The state of a new export; null (nothing left open) when the file cannot be made.
ZEB_EXPORT_STATE *begin(ZEB_CURSOR *cursor, u8 sel, const FT_SPEC *spec, std::vector<ZEB_FIELD> fields, u32 type,
                        u32 creator) {
  auto *s = new ZEB_EXPORT_STATE{};
  s->cursor = cursor;
  s->sel = sel;
  s->fields = std::move(fields);
  // Counted on the working cursor, so for a detached export the total belongs to the clone and not
  // to the caller's cursor.
  s->total = ZEB_CURS_RECORD_COUNT(cursor, sel);
  if (!FT_W_OPEN_EXTENDED(spec, creator, type, &s->file, false, false)) {
    log_export("Export file could not be created", cursor);
    // Only the state is freed. A clone made for this export stays with the caller, which has to
    // dispose it.
    delete s;
    return nullptr;
  }
  return s;
}

// One record line; the export finishes after the last (at once for no records).
void advance_tabdel(ZEB_EXPORT_STATE *s) {
  if (s->done < s->total && !s->failed) {
    std::vector<std::string> cells;
    for (const ZEB_FIELD &f : s->fields)
      if (marked(f)) cells.push_back(cell_text(s, f, s->done));
    write_line(s, cells);
    ++s->done;
    PROG_DRAW(s->progress, float(s->total), float(s->done));
  }
  if (s->done >= s->total || s->failed) finish(s);
}

// One record as it is in the list, with the passwords that were not asked for cleared.
void advance_native(ZEB_EXPORT_STATE *s) {
  if (s->done < s->total && !s->failed) {
    const u32 size = s->cursor->desc.recordSize;
    const u8 *r = _ZEB_CURS_RECORD_GETDATA(s->cursor, s->sel, s->done);
    if (r) {
      // The record is copied to the scratch buffer first, so that clearing passwords changes the
      // file's copy and not the cursor's own data.
      std::memcpy(s->record, r, size);
      _ZEB_EXCHANGE_CLEAR_UNMARKED_PASSWORDS(s->fields, s->record, size);
      write_bytes(s, s->record, size);
    } else {
      s->failed = 1;
      log_export("Export record could not be read", s->cursor);
    }
    ++s->done;
    PROG_DRAW(s->progress, float(s->total), float(s->done));
  }
  if (s->done >= s->total || s->failed) finish(s);
}

void step_tabdel(void *state) {
  auto *s = static_cast<ZEB_EXPORT_STATE *>(state);
  advance_tabdel(s);
  // finish has already unregistered the hook at this point, so no later pass is handed the deleted
  // state.
  if (s->finished) delete s;
}

void step_native(void *state) {
  auto *s = static_cast<ZEB_EXPORT_STATE *>(state);
  advance_native(s);
  if (s->finished) delete s;
}

// A chunk head is three u32 values, 12 bytes in all: the tag and two numbers whose meaning depends
// on the tag.
void write_tag(ZEB_EXPORT_STATE *s, u32 tag, u32 a, u32 b) {
  u8 head[12];
  zeb_put_u32(head, tag);
  zeb_put_u32(head + 4, a);
  zeb_put_u32(head + 8, b);
  write_bytes(s, head, sizeof head);
}

// The cursor the export works on: a detached clone without wait, so the caller may go on.
ZEB_CURSOR *working_cursor(ZEB_CURSOR *cursor, u8 sel, bool wait) {
  // Callers compare the result with the cursor they passed in: a different pointer means a clone
  // that has to be disposed.
  if (wait) return cursor;
  return ZEB_CURS_CLONE(cursor, sel ? kZEB_CURS_COPY_SELECTION : kZEB_CURS_COPY_FOUND_SET, kZEB_CURS_OPT_DETACHED);
}

}  // namespace

void _ZEB_EXCHANGE_CLEAR_UNMARKED_PASSWORDS(const std::vector<ZEB_FIELD> &fields, u8 *record, u32 size) {
  for (const ZEB_FIELD &f : fields) {
    // A field that reaches beyond the record is skipped, which keeps the memset below inside the
    // buffer.
    if (f.type != kZEB_TYPE_PASSWORD || marked(f) || f.offset + f.size > size) continue;
    // The value and, when the layout has one, its presence byte.
    const u32 end = std::min<u32>(size, f.offset + f.size + 1);
    std::memset(record + f.offset, 0, end - f.offset);
  }
}

void ZEB_EXCHANGE_SET_DIALOGS(const ZEB_EXCHANGE_DIALOGS *dialogs) { gDialogs = dialogs ? *dialogs : ZEB_EXCHANGE_DIALOGS{}; }

const ZEB_EXCHANGE_DIALOGS &_ZEB_EXCHANGE_DIALOGS() { return gDialogs; }

std::vector<ZEB_FIELD> _ZEB_EXCHANGE_EXPORT_FIELDS(const ZEB_CURSOR *cursor) {
  std::vector<ZEB_FIELD> fields;
  if (!cursor) return fields;
  fields = cursor->fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    ZEB_FIELD &f = fields[i];
    // The bit is cleared first so that a mark already present in the cursor's flags does not carry
    // over into the opening choice.
    f.flags &= ~kZEB_FIELD_EXPORT;
    if (i > 0 && !(f.flags & kZEB_FIELD_HIDDEN) && f.type != kZEB_TYPE_PASSWORD) f.flags |= kZEB_FIELD_EXPORT;
  }
  return fields;
}

bool ZEB_EXCHANGE_EXPORT_DLG(ZEB_CURSOR *cursor, s16 *format, std::vector<ZEB_FIELD> *fields, u8 *addCR, u8 *addLF) {
  if (!cursor || !format || !fields || !addCR || !addLF) return false;
  if (gDialogs.exportDialog) return gDialogs.exportDialog(cursor, format, fields, addCR, addLF);
  // The dialog opens on tab-delimited text with the marks and line ends as given.
  if (*format == kZEB_EXCHANGE_DIALOG) *format = kZEB_EXCHANGE_TABDEL;
  return true;
}

bool ZEB_EXCHANGE_EXPORT(ZEB_CURSOR *cursor, u8 sel, const FT_SPEC *spec, s16 format, u32, bool wait) {
  if (!_ZEB_CURS_EXISTS(cursor)) return false;
  FT_SPEC chosen;
  if (!spec) {
    FT_INIT_SPEC(&chosen);
    STR_COPY(chosen.name, cursor->desc.name);
    if (!FT_SFSAVE(&chosen, GETRESSTR(kZEB_EXCHANGE_STRINGS, 1))) return false;
    // The local spec is enough even without wait, as the file is opened before this function
    // returns.
    spec = &chosen;
  }
  std::vector<ZEB_FIELD> fields = _ZEB_EXCHANGE_EXPORT_FIELDS(cursor);
  u8 addCR = 1, addLF = 0;
  // Only format 0 asks. The dialog may change the format, the marks and the line ends through the
  // pointers, so the format is tested after it; formats other than 1 and 3 end in false.
  if (format == kZEB_EXCHANGE_DIALOG && !ZEB_EXCHANGE_EXPORT_DLG(cursor, &format, &fields, &addCR, &addLF))
    return false;
  if (format == kZEB_EXCHANGE_TABDEL) return _ZEB_EXCHANGE_EXPORT_TABDEL(cursor, sel, spec, fields, addCR, addLF, wait);
  if (format == kZEB_EXCHANGE_NATIVE) return _ZEB_EXCHANGE_EXPORT_NATIVE(cursor, sel, spec, fields, wait);
  return false;
}

bool _ZEB_EXCHANGE_EXPORT_TABDEL(ZEB_CURSOR *cursor, u8 sel, const FT_SPEC *spec, std::vector<ZEB_FIELD> fields,
                                 bool addCR, bool addLF, bool wait) {
  if (!_ZEB_CURS_EXISTS(cursor) || !spec) return false;
  ZEB_CURSOR *working = working_cursor(cursor, sel, wait);
  if (!working) return false;
  ZEB_EXPORT_STATE *s = begin(working, sel, spec, std::move(fields), kZEB_EXPORT_TEXT_TYPE, kZEB_EXPORT_TEXT_CREATOR);
  if (!s) {
    if (working != cursor) ZEB_CURS_DISPOSE(&working);
    return false;
  }
  s->ownsCursor = working != cursor;
  s->addCR = addCR;
  s->addLF = addLF;
  // The header uses the same marks and order as advance_tabdel, which keeps names above their
  // values. With no records the file still gets this line.
  std::vector<std::string> names;
  for (const ZEB_FIELD &f : s->fields)
    if (marked(f)) names.push_back(pstr::text(f.name));
  write_line(s, names);
  return run(s, advance_tabdel, step_tabdel, wait);
}

bool _ZEB_EXCHANGE_EXPORT_NATIVE(ZEB_CURSOR *cursor, u8 sel, const FT_SPEC *spec, std::vector<ZEB_FIELD> fields,
                                 bool wait) {
  if (!_ZEB_CURS_EXISTS(cursor) || !spec) return false;
  // Nothing to export counts as success, and no file is created.
  if (ZEB_CURS_RECORD_COUNT(cursor, sel) == 0) return true;
  ZEB_CURSOR *working = working_cursor(cursor, sel, wait);
  if (!working) return false;
  ZEB_EXPORT_STATE *s = begin(working, sel, spec, std::move(fields), kZEB_EXPORT_NATIVE_TYPE, ap.creator);
  if (!s) {
    if (working != cursor) ZEB_CURS_DISPOSE(&working);
    return false;
  }
  s->ownsCursor = working != cursor;
  s->native = 1;
  s->record = static_cast<u8 *>(MEM_NEW_PTR(working->desc.recordSize, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  // With failed set, the writes below do nothing and the first advance call goes straight to
  // finish, so a missing buffer is never used.
  if (!s->record) s->failed = 1;
  write_tag(s, kZEB_EXPORT_TAG_SWIX, working->options, 1);
  // All fields are written, marked or not, because the importer compares the whole layout. Three
  // fields mean 3 × 72 = 216 bytes after this head.
  write_tag(s, kZEB_EXPORT_TAG_FIEL, kZEB_FIELD_SIZE, u32(s->fields.size()));
  for (const ZEB_FIELD &f : s->fields) {
    u8 bytes[kZEB_FIELD_SIZE];
    ZEB_FIELD_ENCODE(&f, bytes, kZEB_HOST_BIG);
    write_bytes(s, bytes, sizeof bytes);
  }
  write_tag(s, kZEB_EXPORT_TAG_DATA, 0, s->total);
  return run(s, advance_native, step_native, wait);
}

void _ZEB_EXCHANGE_EXPORT_TABDEL_IDLE(void *state) { step_tabdel(state); }
void _ZEB_EXCHANGE_EXPORT_NATIVE_IDLE(void *state) { step_native(state); }
