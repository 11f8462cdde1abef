// HTML rows, tables and pages of a cursor's records, escaped, all or nothing; and printing
// through a page file of its own in a private folder.
#include "zeb_html.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qx_mem.h"
#include "test_support.h"
#include "zeb_cursor.h"
#include "zeb_fixture.h"

namespace {

namespace fs = std::filesystem;

// The fixture's base is registered under this number, and every cursor here is opened by number
// and table id, so the wide table further down must be added to the same base.
constexpr u32 kBase = 9;
constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kTitle = FOURCC("Titl");
constexpr u32 kCount = FOURCC("Cnt ");
constexpr u32 kSecret = FOURCC("Pass");
constexpr u32 kInner = FOURCC("Innr");

// The length comes from the block's own recorded size, not from a terminator, so a stray trailing
// NUL would show up in a comparison. A null block reads as an empty string.
std::string bytes_of(const void *block) {
  return block ? std::string(static_cast<const char *>(block), MEM_GET_SIZE_PTR(block)) : std::string();
}

// Gives each test an in-memory table with one plain text field, one number, one password and one
// hidden field, and a cursor over three selected records. The found set is left empty, which lets
// a test choose between a filled and an empty source by passing 1 or 0.
class ZebHtml : public zeb_test::ZebTest {
 protected:
  ZEB_CURSOR *c = nullptr;
  vexa_test::TempDir dir;

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    ZEB_BASE *base = zeb_test::NewBase("Main", kBase);
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips & Co", kClips,
                       {{kTitle, "Title", kZEB_TYPE_STR31, 0, 0},
                        {kCount, "Count", kZEB_TYPE_ULONG, 0, 0},
                        {kSecret, "Secret", kZEB_TYPE_PASSWORD, 0, 0},
                        {kInner, "Inner", kZEB_TYPE_ULONG, 0, kZEB_FIELD_HIDDEN}});
    zeb_test::AddTable(base, &d);
    c = ZEB_CURS_NEW(kBase, kClips, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    // Three records in the selection: markup in a title, a spacer before the second, no
    // count in the third.
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 3, true));
    Set(0, "<b>news</b>", 1);
    Set(1, "Tom & \"Jerry\"", 2);
    Set(2, "plain", 0);
    // Index 1 is the second record. The spacer bit is or-ed into the stored header flags so that
    // the other bits stay as they were.
    u8 *second = _ZEB_CURS_RECORD_GETDATA(c, 1, 1);
    zeb_put_u32(second + kZEB_HEAD_FLAGS, zeb_get_u32(second + kZEB_HEAD_FLAGS) | kZEB_REC_SPACER);
  }
  // The print tests point these at their own folders.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Null means the variable was unset, which TearDown must tell apart from set but empty. The text
  // itself is copied into the next member, since a later setenv may invalidate this pointer.
  // Members initialise in declaration order, so this one has to stay first.
  const char *const tmp = std::getenv("TMPDIR");
  const std::string tmpdir = tmp ? tmp : "";
  // The environment belongs to the whole process, so it is put back even after tests that did not
  // touch it. The cursor is disposed before the parent fixture tears down what it was opened on.
  void TearDown() override {
    ::setenv("PATH", path.c_str(), 1);
    if (tmp)
      ::setenv("TMPDIR", tmpdir.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    ZEB_CURS_DISPOSE(&c);
    zeb_test::ZebTest::TearDown();
  }
  // A count of 0 is not stored at all, so the field stays without a value and is written as "-"
  // rather than "0". Every record gets a password, so that the print test has a real value to look
  // for.
  void Set(u32 index, const std::string &title, u32 count) {
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTitle, index, QXP(title.c_str()), 0, 0));
    if (count) { ASSERT_TRUE(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kCount, index, count)); }
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kSecret, index, QXP("hunter2"), 0, 0));
  }
};

const u32 kIds[] = {kTitle, kCount};
// The good field comes first, so a writer that emitted cells as it went would already have output
// to take back when it reaches the missing one.
const u32 kWithMissing[] = {kTitle, FOURCC("Gone")};
const u32 kMissing[] = {FOURCC("Gone")};

// Only text ended by a newline counts as a line: "a\nb\n" gives a and b, while "a\nb" gives a
// alone. Blank lines are kept as empty strings.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}

TEST_F(ZebHtml, APageOfThreeRecordsIsEscapedThroughout) {
  void *block = nullptr;
  // The 1 picks the selection; then come two field ids and font size 2.
  ASSERT_TRUE(ZEB_HTML_CURSOR_TO_HTML_PAGE(c, nullptr, &block, QXP("Clips <today>"), 1, kIds, 2, 2,
                                           kZEB_HTML_BORDER | kZEB_HTML_HEADER | kZEB_HTML_TITLE));
  const std::string font = "<FONT size = \"2\">";
  // The page title comes from the caller, but the H3 heading is the table's own name, and both are
  // escaped. The spacer adds a row of its own before the second record, ended by "\r\n" where the
  // other rows end in "\r". The third record has no count, hence the "-".
  const std::string golden =
      "<HTML>\r<HEAD>\r<TITLE>Clips &lt;today&gt;</TITLE>\r</HEAD>\r<BODY>\r"
      "<H3>Clips &amp; Co</H3>"
      "<TABLE BORDER=\"1\" CELLPADDING = \"5\">\r"
      "<TR><TH ALIGN = \"LEFT\">" + font + "Title</FONT></TH><TH ALIGN = \"LEFT\">" + font + "Count</FONT></TH></TR>\r"
      "<TR><TD>" + font + "&lt;b&gt;news&lt;/b&gt;</FONT></TD><TD>" + font + "1</FONT></TD></TR>\r"
      "<TR><TD HEIGHT=\"15\"></TD></TR>\r\n"
      "<TR><TD>" + font + "Tom &amp; &quot;Jerry&quot;</FONT></TD><TD>" + font + "2</FONT></TD></TR>\r"
      "<TR><TD>" + font + "plain</FONT></TD><TD>" + font + "-</FONT></TD></TR>\r"
      "</TABLE>\r"
      "</BODY>\r</HTML>";
  EXPECT_EQ(bytes_of(block), golden);
  MEM_DISPOSE_PTR(&block);
}

// Each writer appends to a block that already holds text. A failed piece must leave exactly that
// text, and a good one must add only its own.
TEST_F(ZebHtml, EachPieceIsWholeOrNothing) {
  const struct {
    const char *name;
    // A plain function pointer is enough because the lambdas capture nothing; the id lists they
    // use live at namespace scope.
    bool (*write)(ZEB_CURSOR *c, void **block);
    bool result;
    std::string appended;
  } kCases[] = {
      {"a header row of a field the table lacks",
       [](ZEB_CURSOR *c, void **b) { return ZEB_HTML_DESC_TO_HTML_TABLE(c, nullptr, b, kWithMissing, 2, 0); },
       false, ""},
      {"a table whose header row fails",
       [](ZEB_CURSOR *c, void **b) {
         return ZEB_HTML_CURSOR_TO_HTML_TABLE(c, nullptr, b, 1, kWithMissing, 2, 0, kZEB_HTML_HEADER);
       },
       false, ""},
      {"a page whose table fails keeps its frame",
       [](ZEB_CURSOR *c, void **b) {
         // The page still reports success here: the failed table is dropped whole, and the frame
         // around it stands.
         return ZEB_HTML_CURSOR_TO_HTML_PAGE(c, nullptr, b, QXP("T"), 1, kMissing, 1, 0, kZEB_HTML_HEADER);
       },
       true, "<HTML>\r<HEAD>\r<TITLE>T</TITLE>\r</HEAD>\r<BODY>\r</BODY>\r</HTML>"},
      {"an empty found set has no table",
       [](ZEB_CURSOR *c, void **b) { return ZEB_HTML_CURSOR_TO_HTML_PAGE(c, nullptr, b, QXP("T"), 0, kIds, 2, 2, 0); },
       true, "<HTML>\r<HEAD>\r<TITLE>T</TITLE>\r</HEAD>\r<BODY>\r</BODY>\r</HTML>"},
      {"no font tags at size 0, no border",
       [](ZEB_CURSOR *c, void **b) { return ZEB_HTML_RECORD_TO_HTML_TABLE(c, nullptr, b, 2, 1, kIds, 2, 0); },
       true, "<TR><TD>plain</TD><TD>-</TD></TR>\r"},
      {"a header row alone",
       [](ZEB_CURSOR *c, void **b) { return ZEB_HTML_DESC_TO_HTML_TABLE(c, nullptr, b, kIds, 2, 0); },
       true, "<TR><TH ALIGN = \"LEFT\">Title</TH><TH ALIGN = \"LEFT\">Count</TH></TR>\r"},
      {"no field list", [](ZEB_CURSOR *c, void **b) { return ZEB_HTML_CURSOR_TO_HTML_TABLE(c, nullptr, b, 1, nullptr, 0, 0, 0); },
       false, ""},
      {"no title", [](ZEB_CURSOR *c, void **b) { return ZEB_HTML_CURSOR_TO_HTML_PAGE(c, nullptr, b, nullptr, 1, kIds, 2, 0, 0); },
       false, ""},
      {"no cursor", [](ZEB_CURSOR *, void **b) { return ZEB_HTML_DESC_TO_HTML_TABLE(nullptr, nullptr, b, kIds, 2, 0); },
       false, ""},
  };
  for (const auto &k : kCases) {
    void *block = nullptr;
    // The 7 is the length of "before|" without its terminator, which would otherwise end up in the
    // middle of the expected text.
    ASSERT_TRUE(MEM_INSERT_DATA(&block, "before|", 7, 0, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    // These are EXPECTs so that one failing case still frees its block and lets the remaining
    // cases run.
    EXPECT_EQ(k.write(c, &block), k.result) << k.name;
    EXPECT_EQ(bytes_of(block), "before|" + k.appended) << k.name;
    MEM_DISPOSE_PTR(&block);
  }
}

TEST_F(ZebHtml, APrintoutShowsAtMostThirtyFieldsAndNeverAPassword) {
  u32 ids[kZEB_PRINT_FIELDS_MAX];
  // Of the four fields declared in SetUp, the password and the hidden one are left out, which
  // leaves two in table order.
  ASSERT_EQ(_ZEB_HTML_PRINT_FIELDS(c, ids), 2);
  EXPECT_EQ(ids[0], kTitle);
  EXPECT_EQ(ids[1], kCount);

  ZEB_DESC d;
  zeb_test::MakeDesc(&d, "Wide", FOURCC("Wide"), {});
  // Thirty-one fields are one more than a printout takes. The ids count up numerically from the
  // first code, so they are distinct but do not spell the names beyond F9.
  for (u32 i = 0; i < 31; ++i) {
    const std::string name = "F" + std::to_string(i);
    _ZEB_BASE_FIELD_ADD(&d, FOURCC("F000") + i, QXP(name.c_str()), kZEB_TYPE_ULONG, 0, 0);
  }
  zeb_test::AddTable(ZEB_BASE_FIND(kBase), &d);
  ZEB_CURSOR *wide = ZEB_CURS_NEW(kBase, FOURCC("Wide"), 0, nullptr, nullptr, nullptr);
  ASSERT_NE(wide, nullptr);
  ASSERT_EQ(_ZEB_HTML_PRINT_FIELDS(wide, ids), kZEB_PRINT_FIELDS_MAX);
  // The last place holds the thirtieth field, i = 29, so it is the surplus field at the end, F30,
  // that is dropped.
  EXPECT_EQ(ids[29], FOURCC("F000") + 29);
  // TearDown disposes only the fixture's cursor, so this one has to go here.
  ZEB_CURS_DISPOSE(&wide);
}

TEST_F(ZebHtml, EveryPrintGetsANewFileInAPrivateFolder) {
  // The print tool records the file it was given.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // PATH will hold nothing but this folder, so the script relies on the shell's own printf. It
  // appends one line per call, which keeps the order of the prints.
  vexa_test::write_file(bin / "lp", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir / "printed").string() + "'\n");
  fs::permissions(bin / "lp", fs::perms::owner_all);
  ::setenv("PATH", bin.c_str(), 1);
  fs::create_directories(dir / "tmp");
  ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  // Another user's file of the old fixed name changes nothing.
  vexa_test::write_file(dir / "tmp" / "tempdeleteme.html", "someone else's");

  // The selection is printed, then the empty found set, then the selection again, so each later
  // print has an earlier file to replace.
  ASSERT_TRUE(ZEB_EXCHANGE_PRINT(c, 1, 0, QXP("Clips")));
  ASSERT_TRUE(ZEB_EXCHANGE_PRINT(c, 0, 0, QXP("Nothing")));
  ASSERT_TRUE(ZEB_EXCHANGE_PRINT(c, 1, 0, QXP("Clips")));
  const std::vector<std::string> printed = lines_of(vexa_test::read_file(dir / "printed"));
  // An ASSERT, because the next line indexes three entries.
  ASSERT_EQ(printed.size(), 3u);
  const fs::path first = printed[0], second = printed[1], third = printed[2];
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_EQ(first.parent_path(), third.parent_path());
  EXPECT_EQ(first.parent_path().parent_path(), dir / "tmp");
  struct stat st {};
  // lstat looks at the folder entry itself, so a symbolic link in its place would not pass with
  // its target's mode. The mask drops the file type bits and leaves the permissions, which must be
  // the owner's alone.
  ASSERT_EQ(::lstat(first.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(vexa_test::read_file(dir / "tmp" / "tempdeleteme.html"), "someone else's");
  EXPECT_FALSE(fs::exists(first)) << "the previous printout's file is removed";
  EXPECT_FALSE(fs::exists(second));

  // The selection's printout: header row, font size 2, no password, no hidden field.
  const std::string sheet = vexa_test::read_file(third);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(sheet.rfind("<HTML>\r<HEAD>\r<TITLE>Clips</TITLE>", 0), 0u) << sheet;
  // The table tag has no BORDER attribute, unlike the page test's, because a printout does not ask
  // for one.
  EXPECT_NE(sheet.find("<TABLE CELLPADDING = \"5\">\r<TR><TH ALIGN = \"LEFT\"><FONT size = \"2\">Title</FONT></TH>"),
            std::string::npos)
      << sheet;
  // The password is searched for by field name and by stored value. The hidden field was never
  // given a value, so only its name could appear.
  EXPECT_EQ(sheet.find("Secret"), std::string::npos);
  EXPECT_EQ(sheet.find("hunter2"), std::string::npos);
  EXPECT_EQ(sheet.find("Inner"), std::string::npos);
}

TEST_F(ZebHtml, AnEmptyFoundSetPrintsItsTitleAndBody) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // This tool copies the file while it is being printed, so the test sees what the tool was
  // handed, whatever happens to the page file later. cp needs its full path because PATH is
  // reduced to the bin folder.
  vexa_test::write_file(bin / "lp", "#!/bin/sh\n/bin/cp \"$1\" '" + (dir / "copy").string() + "'\n");
  fs::permissions(bin / "lp", fs::perms::owner_all);
  ::setenv("PATH", bin.c_str(), 1);
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  ASSERT_TRUE(ZEB_EXCHANGE_PRINT(c, 0, 0, QXP("Nothing")));
  // With no records there is no table and no H3 heading either, just the frame with the caller's
  // title.
  EXPECT_EQ(vexa_test::read_file(dir / "copy"), "<HTML>\r<HEAD>\r<TITLE>Nothing</TITLE>\r</HEAD>\r<BODY>\r</BODY>\r</HTML>");
}

}  // namespace
