// HTML writer: every piece goes either to the open file reference or to the end of the
// caller's memory block.
#include "qx_html.h"

#include <cstring>

#include "pstr.h"
#include "qx_files_io.h"
#include "qx_mem.h"

namespace {

const char *const kTAGS[kQX_HTML_TAG_COUNT] = {
    ":-)",     "<A>",     "</A>",    "<BODY>",  "</BODY>",  "<BR>",    "<DIV>",    "</DIV>",  "<EM>",
    "</EM>",   "<FONT>",  "</FONT>", "<H1>",    "</H1>",    "<H2>",    "</H2>",    "<H3>",    "</H3>",
    "<H4>",    "</H4>",   "<H5>",    "</H5>",   "<H6>",     "</H6>",   "<HEAD>",   "</HEAD>", "<HR>",
    "<HTML>",  "</HTML>", "<I>",     "</I>",    "<IMG>",    "<TABLE>", "</TABLE>", "<TD>",    "</TD>",
    "<TH>",    "</TH>",   "<TITLE>", "</TITLE>", "<TR>",    "</TR>",
};

constexpr u8 kCR = 0x0D;

bool Append(void **block, const void *data, u32 size) {
  if (!block) return false;
  if (size == 0) return true;
  return MEM_INSERT_DATA(block, data, size, MEM_GET_SIZE_PTR(*block), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
}

bool Write(FT_FILEREF *file, void **block, const void *data, u32 size) {
  if (size == 0) return true;
  if (file) return FT_W_WRITEOBJ(file, size, data);
  return Append(block, data, size);
}

bool AppendText(void **block, const char *text) { return Append(block, text, u32(std::strlen(text))); }

bool AppendStr(void **block, ConstStringPtr s) {
  const std::string_view v = pstr::view(s);
  return Append(block, v.data(), u32(v.size()));
}

// Builds in a temporary block and writes it in one piece; the block is always freed.
bool WriteBuilt(FT_FILEREF *file, void **block, void *built, bool ok) {
  if (ok) ok = Write(file, block, built, MEM_GET_SIZE_PTR(built));
  MEM_DISPOSE_PTR(&built);
  return ok;
}

bool ValidTag(s32 index) { return index >= 0 && index < kQX_HTML_TAG_COUNT; }

}  // namespace

bool QX_HTML_ADD_BUF(FT_FILEREF *file, void **block, const void *data, u32 size) {
  if (!data) return false;
  return Write(file, block, data, size);
}

bool QX_HTML_ADD_STR(FT_FILEREF *file, void **block, ConstStringPtr text) {
  if (!text) return false;
  return Write(file, block, text + 1, text[0]);
}

bool QX_HTML_ADD_TAG(FT_FILEREF *file, void **block, s32 index) {
  if (!ValidTag(index)) return false;
  return Write(file, block, kTAGS[index], u32(std::strlen(kTAGS[index])));
}

bool QX_HTML_ADD_TAG_WITH_ATR(FT_FILEREF *file, void **block, s32 index, ConstStringPtr attributes) {
  if (!ValidTag(index) || !attributes) return false;
  const char *tag = kTAGS[index];
  u32 len = u32(std::strlen(tag));
  if (tag[len - 1] == '>') --len;  // the attributes go before the closing '>'
  void *built = nullptr;
  const u8 space = ' ', close = '>';
  const bool ok = Append(&built, tag, len) && Append(&built, &space, 1) && AppendStr(&built, attributes) &&
                  Append(&built, &close, 1);
  return WriteBuilt(file, block, built, ok);
}

bool QX_HTML_NEWLINE(FT_FILEREF *file, void **block) { return Write(file, block, &kCR, 1); }

bool QX_HTML_PAGE_BEGIN(FT_FILEREF *file, void **block, ConstStringPtr title) {
  if (!title) return false;
  void *built = nullptr;
  const bool ok = AppendText(&built, kTAGS[kQX_HTML_HTML]) && Append(&built, &kCR, 1) &&
                  AppendText(&built, kTAGS[kQX_HTML_HEAD]) && Append(&built, &kCR, 1) &&
                  AppendText(&built, kTAGS[kQX_HTML_TITLE]) && AppendStr(&built, title) &&
                  AppendText(&built, kTAGS[kQX_HTML_TITLE_END]) && Append(&built, &kCR, 1) &&
                  AppendText(&built, kTAGS[kQX_HTML_HEAD_END]) && Append(&built, &kCR, 1) &&
                  AppendText(&built, kTAGS[kQX_HTML_BODY]) && Append(&built, &kCR, 1);
  return WriteBuilt(file, block, built, ok);
}

bool QX_HTML_PAGE_END(FT_FILEREF *file, void **block) {
  return QX_HTML_ADD_TAG(file, block, kQX_HTML_BODY_END) && QX_HTML_NEWLINE(file, block) &&
         QX_HTML_ADD_TAG(file, block, kQX_HTML_HTML_END);
}
