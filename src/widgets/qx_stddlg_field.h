// The edit fields of the standard dialogs: a window element whose text lives in a styled text
// area (qx_texte.h). A field shows a message (read-only) or edits one line of at most a given
// number of characters; a password field shows bullets and keeps the typed text to itself.
// A change typed by the user reaches the window as kQX_WIND_MSG_VALUE_CHANGED with p2 = 1; a
// change made by the program does not.
//
// The field answers the typed value messages for kQX_VALTYPE_PSTRING and kQX_VALTYPE_CSTRING
// (ptr: a counted string or a NUL-terminated buffer of at least maxLength + 1 bytes).
// Main thread only. The element owns the field: it is freed with the element.
#pragma once

#include "qx_types.h"

struct QX_WINDOW;
struct QX_TEXTED;

enum : u32 {
  kQX_STDDLG_FIELD_READ_ONLY = 0x1,    // shows text, takes no keys or focus
  kQX_STDDLG_FIELD_SINGLE_LINE = 0x2,  // Return, Enter and Tab go on to the dialog
  kQX_STDDLG_FIELD_PASSWORD = 0x4,     // shows one bullet per character
  kQX_STDDLG_FIELD_TITLE_ABOVE = 0x8,  // the element's title is drawn above the field
};

// Makes element index of the window a field; false without such an element or memory.
bool QX_STDDLG_FIELD_INIT(QX_WINDOW *window, s16 index, u32 flags, u16 maxLength, ConstStringPtr title);
// The text as a counted string (at most 255 characters) or into a NUL-terminated buffer.
void QX_STDDLG_FIELD_GET(QX_WINDOW *window, s16 index, StringPtr out);
void QX_STDDLG_FIELD_GET_C(QX_WINDOW *window, s16 index, char *out, u32 size);
// Sets the text (cut to the field's maximum) without telling the window.
void QX_STDDLG_FIELD_SET(QX_WINDOW *window, s16 index, ConstStringPtr text);
void QX_STDDLG_FIELD_SET_C(QX_WINDOW *window, s16 index, const char *text);
// The field's text area (tests, drawing), null for other elements.
QX_TEXTED *QX_STDDLG_FIELD_AREA(QX_WINDOW *window, s16 index);
