// A small HTML writer: appends tags from a fixed table, counted strings and CR line ends to an
// open file reference or, without one, to a memory block that grows with every write.
#pragma once

#include "qx_types.h"

struct FT_FILEREF;

// Tag table indexes (0 is a placeholder entry).
enum : s32 {
  kQX_HTML_A = 1, kQX_HTML_A_END, kQX_HTML_BODY, kQX_HTML_BODY_END, kQX_HTML_BR, kQX_HTML_DIV,
  kQX_HTML_DIV_END, kQX_HTML_EM, kQX_HTML_EM_END, kQX_HTML_FONT, kQX_HTML_FONT_END, kQX_HTML_H1,
  kQX_HTML_H1_END, kQX_HTML_H2, kQX_HTML_H2_END, kQX_HTML_H3, kQX_HTML_H3_END, kQX_HTML_H4,
  kQX_HTML_H4_END, kQX_HTML_H5, kQX_HTML_H5_END, kQX_HTML_H6, kQX_HTML_H6_END, kQX_HTML_HEAD,
  kQX_HTML_HEAD_END, kQX_HTML_HR, kQX_HTML_HTML, kQX_HTML_HTML_END, kQX_HTML_I, kQX_HTML_I_END,
  kQX_HTML_IMG, kQX_HTML_TABLE, kQX_HTML_TABLE_END, kQX_HTML_TD, kQX_HTML_TD_END, kQX_HTML_TH,
  kQX_HTML_TH_END, kQX_HTML_TITLE, kQX_HTML_TITLE_END, kQX_HTML_TR, kQX_HTML_TR_END,
  kQX_HTML_TAG_COUNT  // 42 entries, 0-41
};

// Every call writes to file when it is not null (at the file's position), else appends to
// *block (a pointer block; a null *block starts a new one). All answer true when every write
// succeeded. An index outside 0-41 gives false.
bool QX_HTML_ADD_BUF(FT_FILEREF *file, void **block, const void *data, u32 size);
bool QX_HTML_ADD_STR(FT_FILEREF *file, void **block, ConstStringPtr text);
// The text as character data: '&', '<', '>' and '"' become entities, so a value can never
// open a tag or end an attribute.
bool QX_HTML_ADD_TEXT(FT_FILEREF *file, void **block, ConstStringPtr text);
bool QX_HTML_ADD_TAG(FT_FILEREF *file, void **block, s32 index);
// The tag with a space and the attribute text before its closing '>'.
bool QX_HTML_ADD_TAG_WITH_ATR(FT_FILEREF *file, void **block, s32 index, ConstStringPtr attributes);
bool QX_HTML_NEWLINE(FT_FILEREF *file, void **block);
// "<HTML>" CR "<HEAD>" CR "<TITLE>" title "</TITLE>" CR "</HEAD>" CR "<BODY>" CR, in one write;
// the title is written as QX_HTML_ADD_TEXT writes it.
bool QX_HTML_PAGE_BEGIN(FT_FILEREF *file, void **block, ConstStringPtr title);
// "</BODY>" CR "</HTML>".
bool QX_HTML_PAGE_END(FT_FILEREF *file, void **block);
