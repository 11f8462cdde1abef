// Import of tab-delimited and native files into a table, and opening a file a container holds.
#include <bit>
#include <cstring>
#include <string>

#include "fs.h"
#include "pstr.h"
#include "qx_dirs.h"
#include "qx_draw.h"
#include "qx_fonts.h"
#include "qx_files_io.h"
#include "qx_proc.h"
#include "qx_str.h"
#include "qx_stddlg.h"
#include "qx_stddlg_ask.h"
#include "qx_stddlg_prog.h"
#include "zeb_common.h"
#include "zeb_container.h"
#include "zeb_cursor.h"
#include "zeb_exchange_internal.h"
#include "zeb_hooks.h"
#include "zeb_pars.h"
#include "zeb_swixel.h"

namespace {

constexpr u32 kAnyType = FOURCC("    ");

// A null spec logs an empty name; value carries an optional number, such as the record count of a
// file that does not fit.
void log_import(const char *text, const FT_SPEC *spec, u32 value = 0) {
  const std::string name = spec ? pstr::text(spec->name) : std::string();
  ZEB_LOG(text, name.c_str(), value, -1, kZEB_LOG_GENERAL, nullptr);
}

// ---- native files -------------------------------------------------------------------------

struct NativeHead {
  bool other;     // written in the other byte order
  // The exporting cursor's options; ZEB_EXCHANGE_IMPORT uses the raw-layout bit to create a cursor
  // with the same layout.
  u32 options;
};

u32 read_u32(const u8 *p, bool other) {
  const u32 v = zeb_get_u32(p);
  return other ? bytes::swap32(v) : v;
}

// Chunk 1: its tag in either byte order tells the order of the whole file.
bool read_swix(FT_FILEREF *file, NativeHead *head) {
  u8 b[12];
  if (!FT_R_READOBJ(file, sizeof b, b)) return false;
  const u32 tag = zeb_get_u32(b);
  // A file from a machine of the other byte order shows its tag as 'XIWS'. That is accepted too,
  // and makes read_u32 swap each number read from then on.
  if (tag != kZEB_EXPORT_TAG_SWIX && tag != bytes::swap32(kZEB_EXPORT_TAG_SWIX)) return false;
  head->other = tag != kZEB_EXPORT_TAG_SWIX;
  head->options = read_u32(b + 4, head->other);
  return true;
}

// Reads at the current position, so the calls must follow the order of the chunks in the file. The
// two numbers are set only when the tag matches.
bool read_chunk_head(FT_FILEREF *file, bool other, u32 tag, u32 *a, u32 *b) {
  u8 h[12];
  if (!FT_R_READOBJ(file, sizeof h, h) || read_u32(h, other) != tag) return false;
  *a = read_u32(h + 4, other);
  *b = read_u32(h + 8, other);
  return true;
}

// The records lie where the cursor expects them only when every field does.
bool fields_agree(const ZEB_CURSOR *cursor, const std::vector<ZEB_FIELD> &file) {
  // Fields are compared position by position, so the same fields in another order do not agree.
  // Names and flags are left out of the comparison: a renamed field does not block an import.
  if (file.size() != cursor->fields.size()) return false;
  for (size_t i = 0; i < file.size(); ++i) {
    const ZEB_FIELD &a = file[i], &b = cursor->fields[i];
    if (a.id != b.id || a.type != b.type || a.offset != b.offset || a.size != b.size) return false;
  }
  return true;
}

// Nothing reaches the table until the heads, the field list, the size check and all records have
// been read without error; the insert at the end is the only step that changes it.
bool import_native(ZEB_CURSOR *cursor, const FT_SPEC *spec) {
  FT_FILEREF *file = nullptr;
  if (!FT_R_OPEN_EXTENDED(spec, &file, false)) return false;
  NativeHead head{};
  u32 fieldSize = 0, fieldCount = 0, zero = 0, count = 0;
  // The count is limited to 65535 before the vector below is sized from it, so a damaged head
  // cannot ask for a huge allocation.
  bool ok = read_swix(file, &head) && read_chunk_head(file, head.other, kZEB_EXPORT_TAG_FIEL, &fieldSize, &fieldCount) &&
            fieldSize == kZEB_FIELD_SIZE && fieldCount <= 0xFFFF;
  std::vector<ZEB_FIELD> fields(ok ? fieldCount : 0);
  for (u32 i = 0; ok && i < fieldCount; ++i) {
    u8 b[kZEB_FIELD_SIZE];
    ok = FT_R_READOBJ(file, sizeof b, b);
    // The last argument tells whether the file is big-endian. On a little-endian host that is so
    // exactly when the order differs; on a big-endian host when it is the same.
    if (ok) ZEB_FIELD_DECODE(b, &fields[i], head.other != kZEB_HOST_BIG);
  }
  ok = ok && read_chunk_head(file, head.other, kZEB_EXPORT_TAG_DATA, &zero, &count);
  if (!ok) {
    log_import("Not a database export file", spec);
    FT_R_CLOSE(&file);
    return false;
  }
  const u32 size = cursor->desc.recordSize;
  u64 pos = 0;
  FT_GET_FPOS(file, &pos);
  // The product is taken in 64 bits: 100,000 records of 50,000 bytes make 5,000,000,000, which
  // would wrap in 32 bits and pass the test. Bytes left over after the last record are accepted.
  if (!fields_agree(cursor, fields) || u64(count) * size > FT_GET_EOF(file) - pos) {
    log_import("Export file does not fit the table", spec, count);
    FT_R_CLOSE(&file);
    return false;
  }
  if (count == 0) {
    FT_R_CLOSE(&file);
    return true;
  }
  ok = ZEB_CURS_SELECTION_CREATE(cursor, count, false);
  // Each record is read straight into the selection, with no conversion field by field. That works
  // only because fields_agree has shown both layouts to be the same.
  for (u32 i = 0; ok && i < count; ++i) ok = FT_R_READOBJ(file, size, _ZEB_CURS_RECORD_GETDATA(cursor, 1, i));
  FT_R_CLOSE(&file);
  if (!ok) {
    log_import("Export file could not be read", spec);
    return false;
  }
  // Swapped after all records are in and before the insert, which needs values in the host's
  // order.
  if (head.other) _ZEB_SWIXEL_RECORDS(&cursor->desc, cursor->selection.data(), count, kZEB_SWIXEL_TO_HOST);
  // Waiting gives the insert's own outcome rather than a queued job's.
  return ZEB_CURS_SELECTION_INSERT(cursor, true);
}

// ---- tab-delimited files ------------------------------------------------------------------

struct Peek {
  ZEB_IMPORT_SETUP *setup;
  u32 line;  // the line wanted
  // Tells a line that was delivered from a file that ended before it, since the parser's own
  // result does not.
  bool found;
};

// At least one entry is allocated, so columns is non-null even for an empty file, and a null
// pointer means that no map was made. The block is cleared: each column starts with field id 0 and
// no text. An older block must be released before the call, as the pointer is overwritten.
bool make_columns(ZEB_IMPORT_SETUP *setup, u16 count) {
  setup->columns = static_cast<ZEB_IMPORT_COLUMN *>(
      MEM_NEW_PTR(sizeof(ZEB_IMPORT_COLUMN) * std::max<u16>(count, 1), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  setup->columnCount = setup->columns ? count : 0;
  return setup->columns != nullptr;
}

bool first_line(PARS_PARSER *, PARS_CELLS *cells, u16 used, void *user) {
  auto *p = static_cast<Peek *>(user);
  if (!make_columns(p->setup, used)) return false;
  for (u16 i = 0; i < used; ++i) STR_COPY(p->setup->columns[i].text, cells[i].text);
  p->found = true;
  // False stops the parser, as one line is all that is needed. The peek still expects the parser
  // to report a good read after such a stop.
  return false;
}

bool nth_line(PARS_PARSER *, PARS_CELLS *cells, u16 used, void *user) {
  auto *p = static_cast<Peek *>(user);
  if (cells[0].line != p->line) return true;
  // The number of columns was fixed by the first line. With 4 columns and a line of 2 cells, the
  // last two texts are emptied so that nothing of the previous preview remains; cells beyond the
  // columns are dropped.
  for (u16 i = 0; i < p->setup->columnCount; ++i)
    STR_COPY(p->setup->columns[i].text, i < used ? cells[i].text : QXP(""));
  p->found = true;
  return false;
}

// A field the header cell names (never the record head); 0 when none does.
u32 field_named(const ZEB_CURSOR *cursor, ConstStringPtr name) {
  // An empty cell matches nothing, and of two fields with the same name the first one wins.
  for (size_t i = 1; i < cursor->fields.size(); ++i)
    if (name[0] && pstr::equal(cursor->fields[i].name, name)) return cursor->fields[i].id;
  return 0;
}

void map_columns(const ZEB_CURSOR *cursor, ZEB_IMPORT_SETUP *setup) {
  setup->headerLine = 0;
  // One match is enough to make the line a header. If "Name" and "City" are fields and "Foo" is
  // not, the line Name, Foo, City maps the first and third columns, and the second keeps id 0 and
  // is not imported.
  for (u16 i = 0; i < setup->columnCount; ++i) {
    setup->columns[i].fieldId = field_named(cursor, setup->columns[i].text);
    if (setup->columns[i].fieldId) setup->headerLine = 1;
  }
  if (setup->headerLine) return;
  // No header: the columns are the fields after the record head, in order.
  for (u16 i = 0; i < setup->columnCount && i + 1u < cursor->fields.size(); ++i)
    setup->columns[i].fieldId = cursor->fields[i + 1].id;
}

struct Import {
  ZEB_CURSOR *cursor;
  ZEB_IMPORT_SETUP *setup;
  // Set when a record could not be made or inserted; kept apart from the parser's result, which
  // tells only whether the file was read.
  bool failed;
};

// Offers the cell's text to the string-to-record hooks, with the new record (index 0 of the
// selection) at hand. True means a hook was called, and record_line then leaves out its own
// conversion of the cell.
bool call_string_to_record(ZEB_CURSOR *cursor, const ZEB_FIELD *f, StringPtr text) {
  ZEB_HOOK_PARAMS p{};
  p.cursor = cursor;
  p.field = f;
  p.fieldId = f->id;
  p.text = text;
  p.list = 1;
  p.record = _ZEB_CURS_RECORD_GETDATA(cursor, 1, 0);
  p.recordIndex = 0;
  p.tableId = cursor->desc.tableId;
  p.baseId = cursor->baseId;
  bool called = false;
  const ZEB_HOOK_CALL_RULE rule{.walk = kZEB_HOOK_WALK_FIRST, .fieldFilter = kZEB_HOOK_FIELD_ANY, .idFilters = true};
  _ZEB_HOOK_CALL(kZEB_HOOK_STRING_TO_RECORD, &p, rule, &called);
  return called;
}

// Also true for a line without cells; such lines add no record and are not counted as failures.
bool blank(const PARS_CELLS *cells, u16 used) {
  for (u16 i = 0; i < used; ++i)
    if (cells[i].text[0]) return false;
  return true;
}

// The parser calls this for each line: true goes on to the next, false ends the import. One line
// becomes one record, which is inserted before the next line is looked at.
bool record_line(PARS_PARSER *, PARS_CELLS *cells, u16 used, void *user) {
  auto *im = static_cast<Import *>(user);
  ZEB_CURSOR *c = im->cursor;
  if (cells[0].line == 0 && im->setup->headerLine) return true;
  if (blank(cells, used)) return true;
  // Every line starts from an empty record: a short line leaves the rest empty.
  if (!ZEB_CURS_SELECTION_CREATE(c, 1, false)) {
    im->failed = true;
    return false;
  }
  for (u16 i = 0; i < used && i < im->setup->columnCount; ++i) {
    const ZEB_FIELD *f = ZEB_CURS_GET_FIELD(c, im->setup->columns[i].fieldId);
    // Skips columns mapped to no field. The record head is refused here as well, because the
    // import dialog may have changed the map and the id is assigned below.
    if (!f || f->id == kZEB_FIELD_ID_RECORD) continue;
    if (call_string_to_record(c, f, cells[i].text)) continue;
    // The buffer has the field's stored size and starts as zeros, so bytes the conversion leaves
    // alone are defined.
    std::vector<u8> value(f->size, 0);
    ZEB_CURS_STRING_TO_FIELD_DATA(c, f->id, cells[i].text, value.data());
    ZEB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, 0, value.data(), f->size, 0);
  }
  // Set after the cells, so each line gets a fresh id whatever the hooks did to the record.
  ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kZEB_FIELD_ID_RECORD, 0, ZEB_CURS_GET_NEW_ID(c));
  // A refused record is only noted, and the following lines are still tried.
  if (!ZEB_CURS_SELECTION_INSERT(c, true)) im->failed = true;
  // The cursor may have gone away during the hooks or the insert; the parser must then stop, since
  // the next line would use it again.
  return _ZEB_CURS_EXISTS(c);
}

void draw_progress(float total, float done) { PROGRESS_DRAW(total, done); }

bool import_tabdel(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup) {
  PARS_PARSER *parser = PARS_NEW(spec, 0, 0, draw_progress);
  if (!parser) return false;
  if (!ZEB_CURS_SELECTION_CREATE(cursor, 1, false)) {
    PARS_DISPOSE(&parser);
    return false;
  }
  PROGRESS_SETUP(GETRESSTR(kZEB_EXCHANGE_STRINGS, 11));
  Import im{.cursor = cursor, .setup = setup, .failed = false};
  const bool read = PARS_FILE_TAB_DELIMITED(parser, record_line, &im);
  PROGRESS_EXIT();
  PARS_DISPOSE(&parser);
  // Lost records are logged but do not change the result, which is true as soon as the file could
  // be read.
  if (im.failed) log_import("Some records could not be imported", spec);
  return read;
}

// ---- the format and the cursor ------------------------------------------------------------

// The three entries of the format question: strings 8, 9 and 10.
s32 draw_choice(QX_GDI *gdi, void *, u16 row, Rect, u8) {
  if (gdi && row < 3) DRW_STRING(gdi, GETRESSTR(kZEB_EXCHANGE_STRINGS, s16(8 + row)));
  return 0;
}

// The file's format: the recognising hook's answer, else the user's choice.
bool choose_format(u32 baseId, u32 tableId, const FT_SPEC *spec, s16 *format) {
  *format = _ZEB_CALL_EXCHANGE_TEST(baseId, tableId, spec);
  // Any non-zero answer is taken as it stands, including numbers outside 1 to 3, which
  // ZEB_EXCHANGE_IMPORT passes on to the import hook.
  if (*format != 0) return true;
  // The list index counts from 0 and the formats from 1, so row 0 gives tab-delimited (1) and row
  // 2 gives native (3).
  u16 choice = 0;
  if (!QX_STDDLG_ASK_LIST_ITEM(GETRESSTR(kZEB_EXCHANGE_STRINGS, 3), &choice, 3, nullptr, draw_choice)) return false;
  *format = s16(kZEB_EXCHANGE_TABDEL + choice);
  return true;
}

bool call_exchange_import(ZEB_CURSOR *cursor, const FT_SPEC *spec) {
  ZEB_HOOK_PARAMS p{};
  p.cursor = cursor;
  p.file = spec;
  p.list = 1;
  p.tableId = cursor->desc.tableId;
  p.baseId = cursor->baseId;
  bool called = false;
  const ZEB_HOOK_CALL_RULE rule{.walk = kZEB_HOOK_WALK_NONZERO, .fieldFilter = kZEB_HOOK_FIELD_NONE, .idFilters = true};
  return _ZEB_HOOK_CALL(kZEB_HOOK_EXCHANGE_IMPORT, &p, rule, &called) != 0;
}

// Native files: the option bits of the exporting cursor; false when it is no such file.
bool native_options(const FT_SPEC *spec, u32 *options) {
  FT_FILEREF *file = nullptr;
  if (!FT_R_OPEN_EXTENDED(spec, &file, false)) return false;
  NativeHead head{};
  // Only the first chunk is read. The raw bit has to be known before the cursor is created, and
  // import_native later opens the file again from its start.
  const bool ok = read_swix(file, &head);
  FT_R_CLOSE(&file);
  if (!ok) log_import("Not a database export file", spec);
  *options = head.options;
  return ok;
}

bool can_open(const FT_SPEC *spec) {
  FT_FILEREF *file = nullptr;
  if (!FT_R_OPEN_EXTENDED(spec, &file, false)) return false;
  FT_R_CLOSE(&file);
  return true;
}

}  // namespace

// Releases the column map only; format, preview line and header mark keep their values.
void _ZEB_EXCHANGE_IMPORT_SETUP_CLEAR(ZEB_IMPORT_SETUP *setup) {
  if (!setup) return;
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&setup->columns));
  setup->columnCount = 0;
}

bool _ZEB_EXCHANGE_IMPORT_PEEK_RECORD_SETUP(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup) {
  if (!_ZEB_CURS_EXISTS(cursor) || !spec || !setup || setup->format != kZEB_EXCHANGE_TABDEL) return false;
  // The old map goes first, because make_columns overwrites the pointer.
  _ZEB_EXCHANGE_IMPORT_SETUP_CLEAR(setup);
  PARS_PARSER *parser = PARS_NEW(spec, 0, 0, nullptr);
  if (!parser) return false;
  Peek p{.setup = setup, .line = 0, .found = false};
  const bool read = PARS_FILE_TAB_DELIMITED(parser, first_line, &p);
  PARS_DISPOSE(&parser);
  // An empty file has no columns; its import imports nothing.
  if (read && !p.found) return make_columns(setup, 0);
  if (!read || !p.found) return false;
  map_columns(cursor, setup);
  return true;
}

bool _ZEB_EXCHANGE_IMPORT_PEEK_Nth_RECORD(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup) {
  // The columns must already exist, made by the record setup peek. Only their texts are replaced
  // here; the field ids stay.
  if (!_ZEB_CURS_EXISTS(cursor) || !spec || !setup || !setup->columns) return false;
  PARS_PARSER *parser = PARS_NEW(spec, 0, 0, nullptr);
  if (!parser) return false;
  // Lines count from 0, so 0 previews the file's first line, header or not. Each call parses from
  // the start of the file, and a line past its end gives false.
  Peek p{.setup = setup, .line = setup->previewLine, .found = false};
  const bool read = PARS_FILE_TAB_DELIMITED(parser, nth_line, &p);
  PARS_DISPOSE(&parser);
  return read && p.found;
}

bool ZEB_EXCHANGE_IMPORT_DLG(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup) {
  if (!cursor || !spec || !setup) return false;
  const ZEB_EXCHANGE_DIALOGS &d = _ZEB_EXCHANGE_DIALOGS();
  // Without the dialog, the map it would open with stands.
  return d.importDialog ? d.importDialog(cursor, spec, setup) : true;
}

bool _ZEB_EXCHANGE_IMPORT_RECORDS(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup) {
  if (!_ZEB_CURS_EXISTS(cursor) || !spec || !setup) return false;
  // The setup belongs to the caller, so the cursor may point to it only during the import; the
  // previous pointer is put back before returning.
  void *const before = cursor->exchange;
  cursor->exchange = setup;
  bool ok = false;
  if (setup->format == kZEB_EXCHANGE_TABDEL)
    ok = import_tabdel(cursor, spec, setup);
  else if (setup->format == kZEB_EXCHANGE_NATIVE)
    ok = import_native(cursor, spec);
  // The import can outlive its cursor, and writing to one that is gone would touch freed memory.
  if (_ZEB_CURS_EXISTS(cursor)) cursor->exchange = before;
  return ok;
}

bool ZEB_EXCHANGE_IMPORT(u32 baseId, u32 tableId, CLS_CLIENT *client, const FT_SPEC *spec, s16 format, bool noDialog) {
  FT_SPEC chosen;
  if (!spec) {
    FT_INIT_SPEC(&chosen);
    if (!FT_SFOPEN(&chosen, GETRESSTR(kZEB_EXCHANGE_STRINGS, 2), kAnyType, nullptr)) return false;
    spec = &chosen;
  }
  if (format == kZEB_EXCHANGE_DIALOG && !choose_format(baseId, tableId, spec, &format)) return false;
  // Other numbers belong to the import hook. The raw bit 0x8000 makes an s16 negative (0x8005 is
  // -32763), so a format carrying it always lands here. Format 2 passes this test but ends as
  // false in _ZEB_EXCHANGE_IMPORT_RECORDS, which has no reader for it.
  if (format < kZEB_EXCHANGE_TABDEL || format > kZEB_EXCHANGE_NATIVE) {
    const u32 raw = (format & kZEB_EXCHANGE_RAW_FORMAT) ? u32(kZEB_CURS_OPT_RAW) : 0u;
    ZEB_CURSOR *c = ZEB_CURS_NEW(baseId, tableId, raw | kZEB_CURS_OPT_NO_ECHOES, client, nullptr, nullptr);
    if (!c) return false;
    const bool ok = call_exchange_import(c, spec);
    ZEB_CURS_DISPOSE(&c);
    return ok;
  }
  u32 options = 0;
  // Tried before a cursor is made, so that a file that cannot be opened is logged as such.
  if (!can_open(spec)) {
    log_import("Import file could not be opened", spec);
    return false;
  }
  if (format == kZEB_EXCHANGE_NATIVE && !native_options(spec, &options)) return false;
  // The cursor takes over the exporter's raw bit, as the native records are compared with and read
  // into its layout. Other option bits of the file are ignored.
  const u32 raw = (format == kZEB_EXCHANGE_NATIVE) ? (options & kZEB_CURS_OPT_RAW) : 0;
  ZEB_CURSOR *c = ZEB_CURS_NEW(baseId, tableId, raw | kZEB_CURS_OPT_NO_ECHOES, client, nullptr, nullptr);
  if (!c) return false;
  ZEB_IMPORT_SETUP setup{};
  setup.format = format;
  bool ok = true;
  // A tab-delimited file always gets its column map from its first line, dialog or not; a
  // native file has no columns to map and needs no dialog.
  if (format == kZEB_EXCHANGE_TABDEL) {
    ok = _ZEB_EXCHANGE_IMPORT_PEEK_RECORD_SETUP(c, spec, &setup);
    if (ok && !noDialog) ok = ZEB_EXCHANGE_IMPORT_DLG(c, spec, &setup);
  }
  if (ok) ok = _ZEB_EXCHANGE_IMPORT_RECORDS(c, spec, &setup);
  // Reached on each outcome once the cursor exists, so the map and the cursor are released after a
  // cancelled dialog or a failed import too.
  _ZEB_EXCHANGE_IMPORT_SETUP_CLEAR(&setup);
  ZEB_CURS_DISPOSE(&c);
  return ok;
}

// ---- containers holding a file ------------------------------------------------------------

namespace {

// Only the answer 1 counts as yes.
bool standard_question(ConstStringPtr question) { return QX_STDDLG_ASK_QUESTION(question, 0, 1) == 1; }

ZEB_EXCHANGE_ASK_PROC gAsk = nullptr;

}  // namespace

void ZEB_EXCHANGE_SET_ASK(ZEB_EXCHANGE_ASK_PROC ask) { gAsk = ask; }

bool ZEB_EXCHANGE_OPEN_CONTAINER_FILE(const u8 *containerValue, const u8 *data, u32 size) {
  // The data must hold a complete stored spec before it is decoded.
  if (!containerValue || !data || size < kFT_SPEC_SIZE) return false;
  if (zeb_get_u32(containerValue + kZEB_CONT_TYPE) != kZEB_CONT_TYPE_FILE ||
      !(zeb_get_u32(containerValue + kZEB_CONT_FLAGS) & kZEB_CONT_INFO_FILE))
    return false;
  FT_SPEC spec;
  FT_SPEC_DECODE(data, &spec, kZEB_HOST_BIG ? kFT_SPEC_BIG_ENDIAN : kFT_SPEC_LITTLE_ENDIAN);
  std::string path;
  FS_PATH_INFO info{};
  // Only a plain file is opened: a folder, bundle, device or link could run or reveal more
  // than the user clicked on.
  if (spec.name[0] == 0 || !FT_SPEC_TO_UNIX_PATH(&spec, path) || FS_PATH_STAT(path.c_str(), false, &info) != 0 ||
      info.kind != kFS_PATH_FILE) {
    log_import("Container file is not a plain file", &spec);
    return false;
  }
  // The name shown comes from the same decoded spec that is launched below, so the user agrees to
  // the very file that opens.
  const std::string question = "Open \"" + pstr::text(spec.name) + "\" with its application?";
  Str255 q;
  pstr::set(q, question);
  // An installed question replaces the standard one. A refusal returns false with nothing
  // launched, the same result as for a file that was turned down.
  if (!(gAsk ? gAsk : standard_question)(q)) return false;
  return _QX_PROC_LAUNCH_DOC(&spec);
}
