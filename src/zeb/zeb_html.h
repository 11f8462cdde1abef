// HTML output of a cursor's records, and printing a cursor as an HTML page.
//
// Model: every routine builds its piece (a row, a table, a page) in a memory block of its own
// with the framework's HTML writer (qx_html.h) and appends the whole piece to its output at
// the end: to the open file when one is given, else to the caller's block (made when null).
// A piece that fails halfway leaves the output as it was. Line ends are CR. Every text that
// comes from the data (values, field and table names, the title) is written as character
// data, so a value holding '<' or '&' shows as itself and never becomes markup.
//
// Printing writes the page into a file of its own in a private folder of the temporary items
// folder (made once a run, mode 0700) and hands it to the system's print path; the file of
// the previous print is removed then. Password fields are never printed.
//
// Threads: main thread only. Errors: false, logged where a file is involved.
#pragma once

#include <string>

#include "qx_types.h"

struct FT_FILEREF;
struct ZEB_CURSOR;

// Table flags.
enum : u32 {
  kZEB_HTML_BORDER = 0x1,
  kZEB_HTML_HEADER = 0x2,
  kZEB_HTML_TITLE = 0x4,  // the table's name as a level-3 heading (page only)
};

// A record whose head carries this flag is preceded by a spacer row.
constexpr u32 kZEB_REC_SPACER = 0x10000000;
// Fields a printout shows at most.
constexpr u16 kZEB_PRINT_FIELDS_MAX = 30;

bool ZEB_HTML_DESC_TO_HTML_TABLE(ZEB_CURSOR *cursor, FT_FILEREF *file, void **block, const u32 *fieldIds, u16 count,
                                 u16 fontSize);
bool ZEB_HTML_RECORD_TO_HTML_TABLE(ZEB_CURSOR *cursor, FT_FILEREF *file, void **block, u32 recordIndex, u8 sel,
                                   const u32 *fieldIds, u16 count, u16 fontSize);
bool ZEB_HTML_CURSOR_TO_HTML_TABLE(ZEB_CURSOR *cursor, FT_FILEREF *file, void **block, u8 sel, const u32 *fieldIds,
                                   u16 count, u16 fontSize, u32 flags);
bool ZEB_HTML_CURSOR_TO_HTML_PAGE(ZEB_CURSOR *cursor, FT_FILEREF *file, void **block, ConstStringPtr title, u8 sel,
                                  const u32 *fieldIds, u16 count, u16 fontSize, u32 flags);

// The ids a printout shows: fields neither hidden nor passwords, in description order, at
// most kZEB_PRINT_FIELDS_MAX.
u16 _ZEB_HTML_PRINT_FIELDS(const ZEB_CURSOR *cursor, u32 ids[kZEB_PRINT_FIELDS_MAX]);
// Writes the page (font size 2, header row) into a new print file and hands it on.
bool ZEB_EXCHANGE_PRINT(ZEB_CURSOR *cursor, u8 sel, u32 unused, ConstStringPtr title);
// The print file's folder for this run (made when missing); empty when it cannot be made.
std::string _ZEB_HTML_PRINT_FOLDER();
