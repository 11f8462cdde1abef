// HTML tables and pages of a cursor's records, and printing through a page file.
#include "zeb_html.h"

#include <string>

#include "fs.h"
#include "qx_dirs.h"
#include "qx_files_io.h"
#include "qx_html.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "qx_print.h"
#include "qx_str.h"
#include "zeb_common.h"
#include "zeb_cursor.h"

namespace {

// Turns a cursor's records into HTML rows, tables or pages, and prints by writing such a page to a
// file that goes to QX_PRINT_DOC. Markup is gathered in a Piece and passed on to a file or the
// caller's block only when all of it succeeded. The row builders are shared by the public table
// functions, the page function uses the table function, and ZEB_EXCHANGE_PRINT uses the page
// function. Printing keeps its folder, last file and running number in globals, so one print
// builds on the state left by the one before.
constexpr u32 kPrintCreator = FOURCC("MSIE");
constexpr u32 kPrintType = FOURCC("TEXT");
constexpr u16 kPrintFontSize = 2;
const char *const kSpacerRow = "<TR><TD HEIGHT=\"15\"></TD></TR>\r\n";

// A piece under construction: its own block, handed to the output whole or not at all.
struct Piece {
  void *block = nullptr;
  // Once false it stays false: the methods below then add nothing more, so a long chain needs only
  // one check at its end.
  bool ok = true;
  // Frees the block on early returns too. A copied Piece would free the same block twice, so
  // pieces are passed by reference.
  ~Piece() { MEM_DISPOSE_PTR(&block); }
  Piece &tag(s32 index) {
    ok = ok && QX_HTML_ADD_TAG(nullptr, &block, index);
    return *this;
  }
  Piece &tag(s32 index, const std::string &attributes) {
    // The attributes pass through a Str255 and must fit in 255 bytes, as the short ones used in
    // this file do.
    Str255 a;
    STR_COPY(a, QXP(attributes.c_str()));
    ok = ok && QX_HTML_ADD_TAG_WITH_ATR(nullptr, &block, index, a);
    return *this;
  }
  Piece &text(ConstStringPtr s) {
    ok = ok && QX_HTML_ADD_TEXT(nullptr, &block, s);
    return *this;
  }
  // For finished markup such as kSpacerRow; names and cell values go through text instead.
  Piece &raw(const char *s) {
    ok = ok && QX_HTML_ADD_BUF(nullptr, &block, s, u32(std::char_traits<char>::length(s)));
    return *this;
  }
  Piece &newline() {
    ok = ok && QX_HTML_NEWLINE(nullptr, &block);
    return *this;
  }
  // Appends everything built so far; nothing when the piece failed.
  bool hand_to(FT_FILEREF *file, void **out) {
    if (!ok) return false;
    // No block means that nothing was added, which is a success that leaves the output as it was.
    if (!block) return true;
    // The block's size is taken as the length of the markup, so this relies on the QX_HTML calls
    // keeping the block exactly as long as its content.
    return QX_HTML_ADD_BUF(file, out, block, MEM_GET_SIZE_PTR(block));
  }
};

std::string font_attributes(u16 size) { return "size = \"" + std::to_string(size) + "\""; }

// A cell's text, inside a font tag when a size is given.
void cell_text(Piece &p, ConstStringPtr text, u16 fontSize) {
  if (fontSize) p.tag(kQX_HTML_FONT, font_attributes(fontSize));
  p.text(text);
  if (fontSize) p.tag(kQX_HTML_FONT_END);
}

bool header_row(Piece &p, ZEB_CURSOR *cursor, const u32 *ids, u16 count, u16 fontSize) {
  p.tag(kQX_HTML_TR);
  for (u16 i = 0; i < count; ++i) {
    const ZEB_FIELD *f = ZEB_CURS_GET_FIELD(cursor, ids[i]);
    // One id that the cursor does not know fails the whole header; the tags built so far are
    // dropped with the caller's Piece.
    if (!f) return false;
    p.tag(kQX_HTML_TH, "ALIGN = \"LEFT\"");
    cell_text(p, f->name, fontSize);
    p.tag(kQX_HTML_TH_END);
  }
  p.tag(kQX_HTML_TR_END).newline();
  return p.ok;
}

bool record_row(Piece &p, ZEB_CURSOR *cursor, u32 index, u8 sel, const u32 *ids, u16 count, u16 fontSize) {
  p.tag(kQX_HTML_TR);
  for (u16 i = 0; i < count; ++i) {
    // A cell holds at most the 255 bytes of a Str255.
    Str255 text;
    ZEB_CURS_DATA_TO_STRING(cursor, sel, ids[i], index, text);
    p.tag(kQX_HTML_TD);
    cell_text(p, text, fontSize);
    p.tag(kQX_HTML_TD_END);
  }
  p.tag(kQX_HTML_TR_END).newline();
  return p.ok;
}

bool whole_table(Piece &p, ZEB_CURSOR *cursor, u8 sel, const u32 *ids, u16 count, u16 fontSize, u32 flags) {
  p.tag(kQX_HTML_TABLE, (flags & kZEB_HTML_BORDER) ? "BORDER=\"1\" CELLPADDING = \"5\"" : "CELLPADDING = \"5\"")
      .newline();
  if ((flags & kZEB_HTML_HEADER) && !header_row(p, cursor, ids, count, fontSize)) return false;
  // The count is read once, so the list must not change while its rows are built.
  const u32 records = ZEB_CURS_RECORD_COUNT(cursor, sel);
  for (u32 i = 0; i < records; ++i) {
    // The spacer goes above the flagged record, setting it apart from the one before.
    if (ZEB_CURS_RECORD_GET_FLAGS(cursor, sel, i) & kZEB_REC_SPACER) p.raw(kSpacerRow);
    if (!record_row(p, cursor, i, sel, ids, count, fontSize)) return false;
  }
  p.tag(kQX_HTML_TABLE_END).newline();
  return p.ok;
}

}  // namespace

bool ZEB_HTML_DESC_TO_HTML_TABLE(ZEB_CURSOR *cursor, FT_FILEREF *file, void **block, const u32 *fieldIds, u16 count,
                                 u16 fontSize) {
  if (!_ZEB_CURS_EXISTS(cursor) || !fieldIds) return false;
  Piece p;
  return header_row(p, cursor, fieldIds, count, fontSize) && p.hand_to(file, block);
}

bool ZEB_HTML_RECORD_TO_HTML_TABLE(ZEB_CURSOR *cursor, FT_FILEREF *file, void **block, u32 recordIndex, u8 sel,
                                   const u32 *fieldIds, u16 count, u16 fontSize) {
  if (!_ZEB_CURS_EXISTS(cursor) || !fieldIds) return false;
  Piece p;
  return record_row(p, cursor, recordIndex, sel, fieldIds, count, fontSize) && p.hand_to(file, block);
}

bool ZEB_HTML_CURSOR_TO_HTML_TABLE(ZEB_CURSOR *cursor, FT_FILEREF *file, void **block, u8 sel, const u32 *fieldIds,
                                   u16 count, u16 fontSize, u32 flags) {
  if (!_ZEB_CURS_EXISTS(cursor) || !fieldIds) return false;
  // An empty list succeeds without writing anything, not even a header row, so a page of no
  // records has no table.
  if (ZEB_CURS_RECORD_COUNT(cursor, sel) == 0) return true;
  Piece p;
  return whole_table(p, cursor, sel, fieldIds, count, fontSize, flags) && p.hand_to(file, block);
}

bool ZEB_HTML_CURSOR_TO_HTML_PAGE(ZEB_CURSOR *cursor, FT_FILEREF *file, void **block, ConstStringPtr title, u8 sel,
                                  const u32 *fieldIds, u16 count, u16 fontSize, u32 flags) {
  if (!_ZEB_CURS_EXISTS(cursor) || !fieldIds || !title) return false;
  Piece p;
  p.ok = QX_HTML_PAGE_BEGIN(nullptr, &p.block, title);
  if (flags & kZEB_HTML_TITLE) p.tag(kQX_HTML_H3).text(cursor->desc.name).tag(kQX_HTML_H3_END);
  // The table is built in a Piece of its own that reaches p.block only when complete, and its
  // result stays out of p.ok. A true answer therefore does not prove that the table is in the
  // page.
  const bool head = p.ok;
  // A table that fails leaves the page without it; the page still stands.
  ZEB_HTML_CURSOR_TO_HTML_TABLE(cursor, nullptr, &p.block, sel, fieldIds, count, fontSize, flags);
  p.ok = p.ok && QX_HTML_PAGE_END(nullptr, &p.block);
  return p.hand_to(file, block) && head;
}

u16 _ZEB_HTML_PRINT_FIELDS(const ZEB_CURSOR *cursor, u32 ids[kZEB_PRINT_FIELDS_MAX]) {
  if (!cursor) return 0;
  u16 n = 0;
  for (const ZEB_FIELD &f : cursor->fields) {
    // Tested before the write, since ids has room for kZEB_PRINT_FIELDS_MAX entries; fields after
    // that are left out in the order of the cursor.
    if (n == kZEB_PRINT_FIELDS_MAX) break;
    // Passwords are left out by type, whether or not they are flagged hidden, and a skipped field
    // takes up no place.
    if ((f.flags & kZEB_FIELD_HIDDEN) || f.type == kZEB_TYPE_PASSWORD) continue;
    ids[n++] = f.id;
  }
  return n;
}

namespace {

std::string gPrintFolder;  // this run's private folder
std::string gLastPrint;    // the file of the previous print
u32 gPrintNumber = 0;      // names are never used twice in a run

bool is_own_folder(const std::string &path) {
  FS_PATH_INFO info{};
  return !path.empty() && FS_PATH_STAT(path.c_str(), false, &info) == 0 && info.kind == kFS_PATH_FOLDER;
}

// A new file in the folder that no other print (and no other program) has made; its spec.
bool new_print_file(const std::string &folder, FT_SPEC *spec) {
  FT_SPEC dir;
  if (!FT_SPEC_FROM_UNIX_PATH(folder.c_str(), &dir)) return false;
  // The number goes up on every try: if files 1 and 2 exist at the first print, the third try
  // makes tempdeleteme-3.html. The limit keeps a full folder from holding the loop for ever.
  for (u32 tries = 0; tries < 1000; ++tries) {
    const std::string name = "tempdeleteme-" + std::to_string(++gPrintNumber) + ".html";
    FT_FSSpec_COPY(&dir, spec);
    STR_COPY(spec->name, QXP(name.c_str()));
    // Creating the file is itself the test for a free name; with a separate lookup another program
    // could take the name in between.
    const OSErr err = FS_CREATE_FILE(spec->vRefNum, spec->parID, spec->name, kPrintCreator, kPrintType, nullptr);
    if (err == 0) return true;
    // Only a taken name is worth another try, since a new number would not cure other errors.
    if (err != dupFNErr) return false;
  }
  return false;
}

}  // namespace

std::string _ZEB_HTML_PRINT_FOLDER() {
  // The temporary folder may be emptied while the program runs, so the remembered path is checked
  // at each call and replaced when it is gone.
  if (is_own_folder(gPrintFolder)) return gPrintFolder;
  gPrintFolder.clear();
  // The last printout lay in the folder that is gone, so there is nothing left to remove.
  gLastPrint.clear();
  const std::string temporary = FT_SYSTEM_FOLDER_PATH(kFT_PATH_TEMPORARY, nullptr);
  std::string made;
  // On failure gPrintFolder stays empty, and the next call tries again.
  if (temporary.empty() || FS_MAKE_PRIVATE_FOLDER(temporary.c_str(), "vexa-print-", &made) != 0) return "";
  gPrintFolder = made;
  return gPrintFolder;
}

bool ZEB_EXCHANGE_PRINT(ZEB_CURSOR *cursor, u8 sel, u32, ConstStringPtr title) {
  if (!_ZEB_CURS_EXISTS(cursor) || !title) return false;
  u32 ids[kZEB_PRINT_FIELDS_MAX];
  const u16 count = _ZEB_HTML_PRINT_FIELDS(cursor, ids);
  const std::string folder = _ZEB_HTML_PRINT_FOLDER();
  FT_SPEC spec;
  if (folder.empty() || !new_print_file(folder, &spec)) {
    ZEB_LOG("Print file could not be made", folder.c_str(), 0, -1, kZEB_LOG_GENERAL, nullptr);
    return false;
  }
  FT_FILEREF *file = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, kPrintCreator, kPrintType, &file, false, false)) return false;
  // No block is given, so the page goes to the file alone. The title is used by the page's
  // beginning; without kZEB_HTML_TITLE no heading is added.
  const bool page = ZEB_HTML_CURSOR_TO_HTML_PAGE(cursor, file, nullptr, title, sel, ids, count, kPrintFontSize,
                                                 kZEB_HTML_HEADER);
  // Closed whether or not the page succeeded, and before printing, so that whatever opens the
  // document finds it complete.
  const bool closed = FT_W_CLOSE_EXTENDED(&file);
  // The previous printout has had its turn; only the newest file is kept.
  if (!gLastPrint.empty()) FS_REMOVE_FILE(gLastPrint.c_str());
  // Remembered only after the older file is removed, as it overwrites that path. The new file
  // stays until the next print because nothing here waits for the printing to end.
  FT_SPEC_TO_UNIX_PATH(&spec, gLastPrint);
  if (!closed) return false;
  QX_PRINT_DOC(&spec);
  return page;
}
