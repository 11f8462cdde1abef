// The export and import dialogs of the record windows (dialogs 9207 and 9208), the exchange
// layer's ZEB_EXCHANGE_DIALOGS. Export: the fields to write (a click marks or unmarks one, a
// row dragged within the list moves its column), the format and the line ends. Import: the
// file's columns, each mapped to a field or left out through a popup of the fields, with
// the previous and next line of the file shown in place of the first.
//
// Threads: main thread only. Both answer true for OK.
#pragma once

#include <vector>

#include "zeb_exchange.h"

enum : s16 {
  kZEB_XDLG_EXPORT = 9207,
  kZEB_XDLG_IMPORT = 9208,
  kZEB_XDLG_FORMAT_MENU = 9204,
  kZEB_XDLG_FIELD_MENU = 10000,
};
// Elements of both dialogs.
enum : s16 {
  kZEB_XDLG_OK = 1,
  kZEB_XDLG_CANCEL = 2,
  kZEB_XDLG_LIST = 3,
  kZEB_XDLG_LIST_BAR = 4,
  kZEB_XDLG_CAPTION = 5,
  kZEB_XDLG_ADD_CR = 8,     // export
  kZEB_XDLG_FORMAT = 9,     // export
  kZEB_XDLG_ADD_LF = 10,    // export
  kZEB_XDLG_PREVIOUS = 8,   // import
  kZEB_XDLG_NEXT = 9,       // import
};

bool ZEB_UI_EXPORT_DLG(ZEB_CURSOR *cursor, s16 *format, std::vector<ZEB_FIELD> *fields, u8 *addCR, u8 *addLF);
bool ZEB_UI_IMPORT_DLG(ZEB_CURSOR *cursor, const FT_SPEC *spec, ZEB_IMPORT_SETUP *setup);
