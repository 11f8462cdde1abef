// The print layer: print, page-setup and page-width requests, and printing a document file
// through the system.
//
// Model: there is no printing back end (PRINTERSYS stays 0), so QX_PRINT and
// QX_PRINT_GET_PAGE_SIZE answer false and draw nothing, and page setup does nothing. The
// layer initialises itself on the first request and registers its exit hook "Printer Kill"
// once. A document file goes to the system's printing tool, or to its default application
// when the option key is held. Main thread only.
#pragma once

#include "qx_types.h"

struct FT_SPEC;
struct QX_GDI;

// The printing system's availability word: only the first byte is tested (non-zero =
// available). Nothing sets it.
extern u8 PRINTERSYS[2];
extern u8 PRINTERINITED;

struct QX_PRINT_PAGE {
  Rect page;  // printable area
  QX_GDI *gdi;
};

enum : s16 {
  kQX_PRINT_MSG_SIZE = 1,  // r := (0, 0, width, height) of the whole document
  kQX_PRINT_MSG_DRAW = 3,  // draw with the document's top-left at r's top-left
};

using QX_PRINT_PAGEPROC = s32 (*)(QX_PRINT_PAGE *page, Rect *r, s16 message, void *object);

bool QX_PRINT_DOC(const FT_SPEC *doc);
bool QX_PRINT(QX_PRINT_PAGEPROC proc, ConstStringPtr title, void *object);
// width unchanged and false without a printing system; with one clamped to 100..1000.
bool QX_PRINT_GET_PAGE_SIZE(u16 *width);
void QX_PRINT_SHOW_PAGESETUP();
void _QX_PRINT_INIT();
void _QX_PRINT_KILL(void *userData);
