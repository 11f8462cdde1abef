// HTML writer: every piece goes either to the open file reference or to the end of the
// caller's memory block.
#include "qx_html.h"

#include <cstring>
#include <string>

#include "pstr.h"
#include "qx_files_io.h"
#include "qx_mem.h"

namespace {

// The order must match the index enum in the header, because an index picks its tag by position
// alone: kQX_HTML_A is 1 and gives "<A>", kQX_HTML_TR_END is 41 and gives "</TR>". A tag added to
// one list needs the same place in the other.
const char *const kTAGS[kQX_HTML_TAG_COUNT] = {
    ":-)",     "<A>",     "</A>",    "<BODY>",  "</BODY>",  "<BR>",    "<DIV>",    "</DIV>",  "<EM>",
    "</EM>",   "<FONT>",  "</FONT>", "<H1>",    "</H1>",    "<H2>",    "</H2>",    "<H3>",    "</H3>",
    "<H4>",    "</H4>",   "<H5>",    "</H5>",   "<H6>",     "</H6>",   "<HEAD>",   "</HEAD>", "<HR>",
    "<HTML>",  "</HTML>", "<I>",     "</I>",    "<IMG>",    "<TABLE>", "</TABLE>", "<TD>",    "</TD>",
    "<TH>",    "</TH>",   "<TITLE>", "</TITLE>", "<TR>",    "</TR>",
};

constexpr u8 kCR = 0x0D;

// Inserting at the block's present size makes this an append: with 6 bytes held, the new data
// starts at offset 6. Empty data returns before the insert, so a null *block stays null.
bool append_bytes(void **block, const void *data, u32 size) {
  if (!block) return false;
  if (size == 0) return true;
  return MEM_INSERT_DATA(block, data, size, MEM_GET_SIZE_PTR(*block), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
}

// A file takes precedence and block is then not looked at, so it may be null. Zero bytes succeed
// even when both are null.
bool write_to(FT_FILEREF *file, void **block, const void *data, u32 size) {
  if (size == 0) return true;
  if (file) return FT_W_WRITEOBJ(file, size, data);
  return append_bytes(block, data, size);
}

bool append_text(void **block, const char *text) { return append_bytes(block, text, u32(std::strlen(text))); }

bool append_str(void **block, ConstStringPtr s) {
  const std::string_view v = pstr::view(s);
  return append_bytes(block, v.data(), u32(v.size()));
}

// The entity of a character HTML treats specially, or null.
const char *entity(u8 c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return nullptr;
  }
}

// Escapes in one pass over the input, so the '&' of an inserted entity is not escaped again: a<b
// (3 bytes) becomes a&lt;b (6). Text that already holds entities is escaped a second time. The
// result can outgrow the 255 bytes of a counted string, hence the std::string.
bool append_escaped(void **block, ConstStringPtr s) {
  const std::string_view v = pstr::view(s);
  std::string out;
  out.reserve(v.size());
  for (const char ch : v) {
    if (const char *e = entity(u8(ch)))
      out += e;
    else
      out += ch;
  }
  return append_bytes(block, out.data(), u32(out.size()));
}

// Builds in a temporary block and writes it in one piece; the block is always freed.
bool write_built(FT_FILEREF *file, void **block, void *built, bool ok) {
  // A build that failed part way is dropped here, so none of it reaches the output.
  if (ok) ok = write_to(file, block, built, MEM_GET_SIZE_PTR(built));
  // This clears only the local copy of the pointer; callers must not use theirs afterwards.
  MEM_DISPOSE_PTR(&built);
  return ok;
}

bool valid_tag(s32 index) { return index >= 0 && index < kQX_HTML_TAG_COUNT; }

}  // namespace

bool QX_HTML_ADD_BUF(FT_FILEREF *file, void **block, const void *data, u32 size) {
  if (!data) return false;
  return write_to(file, block, data, size);
}

// Writes the bytes after the length byte unescaped, so markup in the text stays markup.
bool QX_HTML_ADD_STR(FT_FILEREF *file, void **block, ConstStringPtr text) {
  if (!text) return false;
  return write_to(file, block, text + 1, text[0]);
}

bool QX_HTML_ADD_TEXT(FT_FILEREF *file, void **block, ConstStringPtr text) {
  if (!text) return false;
  // Nothing would be appended for empty text, and built would reach write_built still null.
  if (text[0] == 0) return true;
  void *built = nullptr;
  const bool ok = append_escaped(&built, text);
  return write_built(file, block, built, ok);
}

bool QX_HTML_ADD_TAG(FT_FILEREF *file, void **block, s32 index) {
  if (!valid_tag(index)) return false;
  return write_to(file, block, kTAGS[index], u32(std::strlen(kTAGS[index])));
}

// For "<A>" the length drops from 3 to 2, then a space, the attributes and '>' follow: <A
// name="x">. The attributes go in unescaped, so special characters in their values must be
// entities already.
bool QX_HTML_ADD_TAG_WITH_ATR(FT_FILEREF *file, void **block, s32 index, ConstStringPtr attributes) {
  if (!valid_tag(index) || !attributes) return false;
  const char *tag = kTAGS[index];
  u32 len = u32(std::strlen(tag));
  // The test matters for entry 0, which has no '>' to drop.
  if (tag[len - 1] == '>') --len;  // the attributes go before the closing '>'
  void *built = nullptr;
  const u8 space = ' ', close = '>';
  const bool ok = append_bytes(&built, tag, len) && append_bytes(&built, &space, 1) && append_str(&built, attributes) &&
                  append_bytes(&built, &close, 1);
  return write_built(file, block, built, ok);
}

bool QX_HTML_NEWLINE(FT_FILEREF *file, void **block) { return write_to(file, block, &kCR, 1); }

bool QX_HTML_PAGE_BEGIN(FT_FILEREF *file, void **block, ConstStringPtr title) {
  if (!title) return false;
  void *built = nullptr;
  const bool ok = append_text(&built, kTAGS[kQX_HTML_HTML]) && append_bytes(&built, &kCR, 1) &&
                  append_text(&built, kTAGS[kQX_HTML_HEAD]) && append_bytes(&built, &kCR, 1) &&
                  append_text(&built, kTAGS[kQX_HTML_TITLE]) && append_escaped(&built, title) &&
                  append_text(&built, kTAGS[kQX_HTML_TITLE_END]) && append_bytes(&built, &kCR, 1) &&
                  append_text(&built, kTAGS[kQX_HTML_HEAD_END]) && append_bytes(&built, &kCR, 1) &&
                  append_text(&built, kTAGS[kQX_HTML_BODY]) && append_bytes(&built, &kCR, 1);
  return write_built(file, block, built, ok);
}

// Makes three separate writes, so a failure can leave the earlier pieces in the output.
bool QX_HTML_PAGE_END(FT_FILEREF *file, void **block) {
  return QX_HTML_ADD_TAG(file, block, kQX_HTML_BODY_END) && QX_HTML_NEWLINE(file, block) &&
         QX_HTML_ADD_TAG(file, block, kQX_HTML_HTML_END);
}
