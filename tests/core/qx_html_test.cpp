/*
 * Checks the HTML writer by comparing its output byte for byte with expected strings. Most writer
 * calls take a file reference and the address of a block pointer: with a null file the output
 * collects in the block, which the writer allocates on demand and the test disposes of, and with
 * an open file the block stays null. A shared sample page goes through both targets and must come
 * out identical. The remaining tests cover the tag table, attributes, refused arguments, empty
 * writes and character escaping.
 */
#include "qx_html.h"

#include <gtest/gtest.h>

#include <string>

#include "qx_dirs.h"
#include "qx_files.h"
#include "qx_files_io.h"
#include "qx_mem.h"
#include "test_support.h"

using vexa_test::read_file;
using vexa_test::TempDir;

namespace {

// Takes the length from the block's own size, so a stray terminator or spare capacity would show
// up as a mismatch. A null block reads as an empty string.
std::string bytes_of(const void *block) {
  return block ? std::string(static_cast<const char *>(block), MEM_GET_SIZE_PTR(block)) : std::string();
}

const char *const kPage = "<HTML>\r<HEAD>\r<TITLE>Test</TITLE>\r</HEAD>\r<BODY>\r</BODY>\r</HTML>";

// The tag table as the writer's callers know it.
const char *const kTags[] = {":-)",    "<A>",     "</A>",    "<BODY>",  "</BODY>",  "<BR>",     "<DIV>",
                             "</DIV>", "<EM>",    "</EM>",   "<FONT>",  "</FONT>",  "<H1>",     "</H1>",
                             "<H2>",   "</H2>",   "<H3>",    "</H3>",   "<H4>",     "</H4>",    "<H5>",
                             "</H5>",  "<H6>",    "</H6>",   "<HEAD>",  "</HEAD>",  "<HR>",     "<HTML>",
                             "</HTML>", "<I>",    "</I>",    "<IMG>",   "<TABLE>",  "</TABLE>", "<TD>",
                             "</TD>",  "<TH>",    "</TH>",   "<TITLE>", "</TITLE>", "<TR>",     "</TR>"};

// One small page through every call; the same bytes whatever the target.
bool write_sample(FT_FILEREF *file, void **block) {
  return QX_HTML_PAGE_BEGIN(file, block, QXP("Clips \x96 Today")) && QX_HTML_ADD_TAG(file, block, kQX_HTML_H1) &&
         QX_HTML_ADD_STR(file, block, QXP("Caf\xE9")) && QX_HTML_ADD_TAG(file, block, kQX_HTML_H1_END) &&
         QX_HTML_NEWLINE(file, block) &&
         QX_HTML_ADD_TAG_WITH_ATR(file, block, kQX_HTML_TABLE, QXP("BORDER=\"1\" CELLPADDING = \"5\"")) &&
         QX_HTML_ADD_TAG(file, block, kQX_HTML_TR) &&
         QX_HTML_ADD_TAG_WITH_ATR(file, block, kQX_HTML_TD, QXP("ALIGN=right")) &&
         QX_HTML_ADD_BUF(file, block, "42", 2) && QX_HTML_ADD_TAG(file, block, kQX_HTML_TD_END) &&
         QX_HTML_ADD_TAG(file, block, kQX_HTML_TR_END) && QX_HTML_ADD_TAG(file, block, kQX_HTML_TABLE_END) &&
         QX_HTML_NEWLINE(file, block) && QX_HTML_PAGE_END(file, block);
}
const std::string kSample =
    "<HTML>\r<HEAD>\r<TITLE>Clips \x96 Today</TITLE>\r</HEAD>\r<BODY>\r"
    "<H1>Caf\xE9</H1>\r"
    "<TABLE BORDER=\"1\" CELLPADDING = \"5\"><TR><TD ALIGN=right>42</TD></TR></TABLE>\r"
    "</BODY>\r</HTML>";

}  // namespace

TEST(QxHtml, PageIntoMemory) {
  void *block = nullptr;
  ASSERT_TRUE(QX_HTML_PAGE_BEGIN(nullptr, &block, QXP("Test")));
  ASSERT_TRUE(QX_HTML_PAGE_END(nullptr, &block));
  EXPECT_EQ(bytes_of(block), kPage);  // no length bytes, no NUL
  MEM_DISPOSE_PTR(&block);

  ASSERT_TRUE(write_sample(nullptr, &block));
  EXPECT_EQ(bytes_of(block), kSample);
  MEM_DISPOSE_PTR(&block);
}

// One block serves all the calls, so this also proves that each tag is appended after the earlier
// ones.
TEST(QxHtml, EveryTagOfTheTable) {
  void *block = nullptr;
  std::string expected;
  for (s32 i = 0; i < kQX_HTML_TAG_COUNT; ++i) {
    ASSERT_TRUE(QX_HTML_ADD_TAG(nullptr, &block, i)) << i;
    expected += kTags[i];
  }
  EXPECT_EQ(bytes_of(block), expected);
  MEM_DISPOSE_PTR(&block);
}

TEST(QxHtml, TagsWithAttributes) {
  struct Case {
    s32 index;
    const char *attributes, *expected;
  } cases[] = {
      {kQX_HTML_TD, "ALIGN=right", "<TD ALIGN=right>"},
      {kQX_HTML_A, "HREF=\"clip.html\"", "<A HREF=\"clip.html\">"},
      {kQX_HTML_FONT, "size = \"2\"", "<FONT size = \"2\">"},
      {kQX_HTML_TH, "", "<TH >"},
  };
  // Attributes go in verbatim after one space, before the closing bracket. The space is written
  // even for an empty string, hence "<TH >".
  for (const auto &c : cases) {
    void *block = nullptr;
    EXPECT_TRUE(QX_HTML_ADD_TAG_WITH_ATR(nullptr, &block, c.index, QXP(c.attributes)));
    EXPECT_EQ(bytes_of(block), c.expected);
    MEM_DISPOSE_PTR(&block);
  }
}

TEST(QxHtml, RefusalsAndEmptyWrites) {
  void *block = nullptr;
  EXPECT_TRUE(QX_HTML_ADD_BUF(nullptr, &block, "x", 0));
  EXPECT_EQ(block, nullptr);
  ASSERT_TRUE(QX_HTML_NEWLINE(nullptr, &block));
  // Keeping the pointer lets the test show that empty writes leave the existing block in place,
  // not just its contents.
  void *const kept = block;
  EXPECT_TRUE(QX_HTML_ADD_BUF(nullptr, &block, "x", 0));
  EXPECT_TRUE(QX_HTML_ADD_STR(nullptr, &block, QXP("")));
  EXPECT_EQ(block, kept);
  EXPECT_EQ(bytes_of(block), "\r");

  EXPECT_FALSE(QX_HTML_ADD_BUF(nullptr, &block, nullptr, 3));
  EXPECT_FALSE(QX_HTML_ADD_STR(nullptr, &block, nullptr));
  EXPECT_FALSE(QX_HTML_PAGE_BEGIN(nullptr, &block, nullptr));
  EXPECT_FALSE(QX_HTML_ADD_TAG_WITH_ATR(nullptr, &block, kQX_HTML_TD, nullptr));
  // Valid indexes run from 0 to kQX_HTML_TAG_COUNT - 1, so the first two values sit just outside
  // each end.
  for (s32 bad : {s32(-1), s32(kQX_HTML_TAG_COUNT), s32(1000)}) {
    EXPECT_FALSE(QX_HTML_ADD_TAG(nullptr, &block, bad));
    EXPECT_FALSE(QX_HTML_ADD_TAG_WITH_ATR(nullptr, &block, bad, QXP("x")));
  }
  // Refusals must happen before anything is written: a partial "<TD " or page header would show up
  // after the single carriage return.
  EXPECT_EQ(bytes_of(block), "\r");
  MEM_DISPOSE_PTR(&block);
  // No file and no block to write to.
  EXPECT_FALSE(QX_HTML_NEWLINE(nullptr, nullptr));
}

TEST(QxHtml, PageIntoFile) {
  TempDir dir;
  FT_SPEC spec;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "page.html").c_str(), &spec));
  FT_FILEREF *ref = nullptr;
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&spec, FOURCC("VxRl"), FOURCC("TEXT"), &ref, false, false));
  void *block = nullptr;
  ASSERT_TRUE(write_sample(ref, &block));
  EXPECT_EQ(block, nullptr);  // the file got everything
  // The file is closed before it is read back, so the comparison sees the finished contents.
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&ref));
  EXPECT_EQ(read_file(dir / "page.html"), kSample);
}

TEST(QxHtml, TextIsWrittenAsCharacterData) {
  const struct {
    const char *text, *written;
  } kCases[] = {
      {"plain \xE9", "plain \xE9"},
      {"<script>", "&lt;script&gt;"},
      {"a & b", "a &amp; b"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
  };
  // Existing entities are not recognised: in "&amp;" the ampersand becomes "&amp;" and the rest,
  // "amp;", is copied, giving "&amp;amp;". The byte \xE9 passes through unchanged.
  for (const auto &c : kCases) {
    void *block = nullptr;
    ASSERT_TRUE(QX_HTML_ADD_TEXT(nullptr, &block, QXP(c.text))) << c.text;
    EXPECT_EQ(bytes_of(block), c.written) << c.text;
    MEM_DISPOSE_PTR(&block);
  }
  EXPECT_FALSE(QX_HTML_ADD_TEXT(nullptr, nullptr, QXP("x")));
  void *block = nullptr;
  EXPECT_FALSE(QX_HTML_ADD_TEXT(nullptr, &block, nullptr));

  // The title of a page is text too.
  ASSERT_TRUE(QX_HTML_PAGE_BEGIN(nullptr, &block, QXP("</TITLE><B>")));
  EXPECT_EQ(bytes_of(block), "<HTML>\r<HEAD>\r<TITLE>&lt;/TITLE&gt;&lt;B&gt;</TITLE>\r</HEAD>\r<BODY>\r");
  MEM_DISPOSE_PTR(&block);
}
