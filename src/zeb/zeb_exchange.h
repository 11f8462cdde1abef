// Export and import of a cursor's records: tab-delimited text (format 1) and the native
// chunked file (format 3).
//
// Model: an export takes a copy of the cursor's field array; bit kZEB_FIELD_EXPORT of a
// field's flags in the copy marks it for export and the copy's order is the column order.
// The marks start on every field but the record head that is neither hidden nor a password:
// a password goes out only when the caller (the user, in the export dialog) marks it.
// Without wait an export works on a detached clone of the cursor, one record per pass of the
// idle hook "User", which holds up the program's exit until the file is closed.
//
// Tab-delimited file: a header line of field names, then one line per record; every cell is
// followed by a Tab, every line by CR and/or LF as chosen. An import reads the first line:
// when any of its cells names a field of the table, it is the header (columns map to the
// fields they name, and the line is not imported); otherwise columns map to the fields in
// order from the first after the record head, and every line is a record. Each imported line
// starts from an empty record, so a short line leaves the missing fields empty.
//
// Native file: chunks 'SWIX' (cursor options), 'FIEL' (the field copy, 72 bytes each),
// 'DATA' (the records in the cursor's layout), every u32 in the writing machine's order; a
// reader tells the order from the first tag. A native file is imported only when its fields
// agree with the table's (ids, types, offsets, sizes) and it holds every record it claims.
//
// The export and import dialogs belong to the record windows, which install them with
// ZEB_EXCHANGE_SET_DIALOGS; without them the dialogs' opening choices are taken as they stand.
//
// Threads: main thread only. Failures are false and logged ("[GENERAL] ..." of "ZEB5").
#pragma once

#include <vector>

#include "zeb_base.h"

struct CLS_CLIENT;
struct FT_FILEREF;
struct FT_SPEC;
struct QX_WINDOW;
struct ZEB_CURSOR;

enum : s16 {
  kZEB_EXCHANGE_DIALOG = 0,      // ask the user (export), or recognise the file (import)
  kZEB_EXCHANGE_TABDEL = 1,
  kZEB_EXCHANGE_OTHER = 2,       // offered in the choice lists; nothing reads or writes it
  kZEB_EXCHANGE_NATIVE = 3,
};
// A format number of the recognising hook with this bit asks for a raw-layout cursor.
constexpr s16 kZEB_EXCHANGE_RAW_FORMAT = s16(0x8000);

// Marks a field of an export's field copy for export.
constexpr u32 kZEB_FIELD_EXPORT = 0x40000000;

constexpr u32 kZEB_EXPORT_TEXT_TYPE = FOURCC("TEXT");
constexpr u32 kZEB_EXPORT_TEXT_CREATOR = FOURCC("ttxt");
constexpr u32 kZEB_EXPORT_NATIVE_TYPE = FOURCC("ZEBE");
constexpr u32 kZEB_EXPORT_TAG_SWIX = FOURCC("SWIX");
constexpr u32 kZEB_EXPORT_TAG_FIEL = FOURCC("FIEL");
constexpr u32 kZEB_EXPORT_TAG_DATA = FOURCC("DATA");
constexpr s16 kZEB_EXCHANGE_STRINGS = 9204;

struct ZEB_EXPORT_STATE {
  s32 hookId;                   // 0 when the export runs synchronously
  u8 addCR;
  u8 addLF;
  u8 sel;
  u8 native;
  std::vector<ZEB_FIELD> fields;
  u32 total;
  u32 done;
  ZEB_CURSOR *cursor;
  FT_FILEREF *file;
  QX_WINDOW *progress;
  u8 ownsCursor;                // the detached clone is disposed at the end
  u8 finished;
  u8 failed;
  u8 *record;                   // native: one record as it is written
};

// One column of an import: the field it goes to (0: not imported) and its text.
struct ZEB_IMPORT_COLUMN {
  u32 fieldId;
  Str255 text;
};

struct ZEB_IMPORT_SETUP {
  s16 format;
  ZEB_IMPORT_COLUMN *columns;  // MEM_NEW_PTR block of columnCount entries
  u16 columnCount;
  u32 previewLine;
  u8 headerLine;               // the file's first line names the fields
};

// The dialogs: true for OK. The export one may change the format, the marks and order of
// the field copy and the line ends; the import one the column map and preview line.
struct ZEB_EXCHANGE_DIALOGS {
  bool (*exportDialog)(ZEB_CURSOR *cursor, s16 *format, std::vector<ZEB_FIELD> *fields, u8 *addCR, u8 *addLF);
  bool (*importDialog)(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup);
};
void ZEB_EXCHANGE_SET_DIALOGS(const ZEB_EXCHANGE_DIALOGS *dialogs);  // copied; null removes them

// ---- export -------------------------------------------------------------------------------

// sel: the selection (non-zero) or the found set. Without a spec the user picks the file.
bool ZEB_EXCHANGE_EXPORT(ZEB_CURSOR *cursor, u8 sel, const FT_SPEC *spec, s16 format, u32 unused, bool wait);
bool ZEB_EXCHANGE_EXPORT_DLG(ZEB_CURSOR *cursor, s16 *format, std::vector<ZEB_FIELD> *fields, u8 *addCR, u8 *addLF);
// The field copy with the opening export marks.
std::vector<ZEB_FIELD> _ZEB_EXCHANGE_EXPORT_FIELDS(const ZEB_CURSOR *cursor);
bool _ZEB_EXCHANGE_EXPORT_TABDEL(ZEB_CURSOR *cursor, u8 sel, const FT_SPEC *spec, std::vector<ZEB_FIELD> fields,
                                 bool addCR, bool addLF, bool wait);
bool _ZEB_EXCHANGE_EXPORT_NATIVE(ZEB_CURSOR *cursor, u8 sel, const FT_SPEC *spec, std::vector<ZEB_FIELD> fields,
                                 bool wait);
// One record per call; frees the state once the last is written.
void _ZEB_EXCHANGE_EXPORT_TABDEL_IDLE(void *state);
void _ZEB_EXCHANGE_EXPORT_NATIVE_IDLE(void *state);

// ---- import -------------------------------------------------------------------------------

// Imports into the table; true when the file could be read (tab-delimited) or its records
// were inserted (native). Without a spec the user picks the file.
bool ZEB_EXCHANGE_IMPORT(u32 baseId, u32 tableId, CLS_CLIENT *client, const FT_SPEC *spec, s16 format, bool noDialog);
bool ZEB_EXCHANGE_IMPORT_DLG(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup);
// Reads the first line into the column map (tab-delimited files only).
bool _ZEB_EXCHANGE_IMPORT_PEEK_RECORD_SETUP(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup);
// The column texts of line setup->previewLine.
bool _ZEB_EXCHANGE_IMPORT_PEEK_Nth_RECORD(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup);
bool _ZEB_EXCHANGE_IMPORT_RECORDS(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup);
void _ZEB_EXCHANGE_IMPORT_SETUP_CLEAR(ZEB_IMPORT_SETUP *setup);

// ---- containers holding a file ------------------------------------------------------------

// A container whose content type is 'hfs ' with info flag 0x1 holds the stored form of a
// file spec. Opening it asks the user first and opens only a regular file (no folder,
// application bundle, device or link), with its default application. True when it was
// opened.
constexpr u32 kZEB_CONT_TYPE_FILE = FOURCC("hfs ");
constexpr u32 kZEB_CONT_INFO_FILE = 0x1;
bool ZEB_EXCHANGE_OPEN_CONTAINER_FILE(const u8 *containerValue, const u8 *data, u32 size);
// The question asked before a file is opened (the standard question by default).
using ZEB_EXCHANGE_ASK_PROC = bool (*)(ConstStringPtr question);
void ZEB_EXCHANGE_SET_ASK(ZEB_EXCHANGE_ASK_PROC ask);  // null: the standard question
