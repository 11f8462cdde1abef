// The font list: every installed font family (from the text stand-in) as a QX_FONT_ENTRY,
// sorted by name in STR_COMPARE's case-insensitive order, lookup by name, and the line
// height the string box uses. The list is built on the first lookup and kept to the end of
// the process. Main thread only.
#pragma once

#include "qx_types.h"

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
void _QX_FONTS_INIT();
void _QX_FONTS_KILL();
// Drops the list so that the next lookup builds it again (tests that change the fonts).
void _QX_FONTS_RESET();
s16 _QX_FONTS_CMP(s32 i, s32 j, void *list);
void _QX_FONTS_SWP(s32 i, s32 j, void *list);
