// The font list: every installed font family (from the text stand-in) as a QX_FONT_ENTRY,
// sorted by name in STR_COMPARE's case-insensitive order, lookup by name, the line height
// the string box uses, and the font picker. The list is built on the first lookup and kept
// to the end of the process. Main thread only.
//
// The picker runs the standard dialogs' list chooser, which lives in the widget layer above
// this one: that layer installs it (QX_FONTS_SET_LIST_CHOOSER); until it has, the picker
// shows nothing and answers null, as a cancelled choice does.
#pragma once

#include "qx_types.h"

struct QX_GDI;

struct QX_FONT_ENTRY {
  Str63 name;
  s16 number;  // the platform's family number of that name
};

extern QX_FONT_ENTRY *gFONTS;
extern u16 gFONT_COUNT;

// The entry of that name, or the first entry for a null, empty or unknown name; null when no
// fonts exist.
QX_FONT_ENTRY *QX_FONTS_FIND_BY_NAME(ConstStringPtr name);
// The same; *index gets the entry's index when found and 0 when not (untouched for an empty
// name).
QX_FONT_ENTRY *QX_FONTS_FIND_BY_NAME_INDEX(ConstStringPtr name, u16 *index);
// Null entry: size x 1.2; otherwise ascent + descent of the current port's font.
s16 QX_FONTS_GET_HEIGHT(const QX_FONT_ENTRY *entry, s16 size);
// A row of a list chooser: drawn with the list's context entered, at the pen position.
using QX_STDDLG_LIST_DRAWPROC = s32 (*)(QX_GDI *gdi, void *userData, u16 row, Rect cell, u8 highlighted);
// The list chooser (QX_STDDLG_ASK_LIST_ITEM): the user picks one of count rows, *index
// preselected; 1 with the row in *index, or 0 when cancelled (*index left alone).
using QX_STDDLG_ASK_LIST_ITEM_PROC = u8 (*)(ConstStringPtr message, u16 *index, u16 count, void *userData,
                                            QX_STDDLG_LIST_DRAWPROC draw);
void QX_FONTS_SET_LIST_CHOOSER(QX_STDDLG_ASK_LIST_ITEM_PROC chooser);  // null removes it

// The font picker: every font listed in its own font, the current one preselected; the
// chosen entry, or null when none was chosen (or there are no fonts).
QX_FONT_ENTRY *QX_FONTS_SELECT(ConstStringPtr current);
// The picker's row: the row's font name at the context's face and size, drawn at the pen.
s32 _QX_FONTS_SELECT_PICK(QX_GDI *gdi, void *list, u16 row, Rect cell, u8 highlighted);

void _QX_FONTS_INIT();
void _QX_FONTS_KILL();
// Drops the list so that the next lookup builds it again (tests that change the fonts).
void _QX_FONTS_RESET();
s16 _QX_FONTS_CMP(s32 i, s32 j, void *list);
void _QX_FONTS_SWP(s32 i, s32 j, void *list);
