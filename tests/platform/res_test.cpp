/*
 * Checks the resource library from source text to lookup. rescomp::compile turns a short source
 * into the bytes of a resource file, the fixture opens those bytes from memory or disk, and the
 * lookups read types, ids, names and strings back. Lookups go to one current file, state that
 * outlives a single test, so the fixture records what it opened and closes it afterwards. The
 * later tests patch fields or bytes of a compiled file and expect either a refusal with an error
 * code and text, or lookups that stay within bounds.
 */
#include "res.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "res_compile.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<u8>;

// A failed compile is reported with the compiler's own text but does not stop the test, so the
// caller goes on with whatever is in out. That is why callers follow up with an ASSERT on the
// open. The file name is passed along because the compiler looks for included data beside it.
Bytes compile_ok(const std::string &src, const std::string &file = "test.r") {
  Bytes out;
  std::string err;
  EXPECT_TRUE(rescomp::compile(src, file, out, err)) << err;
  return out;
}

// Takes the length from the handle, since resource data may hold zero bytes and need not end in
// one. A null handle gives "<null>", so a failed lookup shows up as a text mismatch instead of a
// crash.
std::string text_of(ResHandle h) { return h ? std::string(reinterpret_cast<char *>(h->data), h->size) : "<null>"; }
// Reads a Pascal string: the first byte is the length, the text follows without a terminator. The
// bytes 3, 'o', 'n', 'e' give "one".
std::string pstr(const u8 *s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }
// The index-th string of the 'STR#' resource id.
std::string ind_string(s16 id, s16 index) {
  Str255 s;
  GetIndString(s, id, index);
  return pstr(s);
}

// The trees, also when the test runs without the environment ctest is meant to give it.
std::filesystem::path source_tree() { return vexa_test::source_dir(); }
std::filesystem::path build_tree() {
  if (std::getenv("VEXA_TEST_BIN")) return vexa_test::build_dir();
  // Two steps up: the first drops the program's name and leaves <build>/tests, the second leaves
  // <build>.
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();  // <build>/tests/<test>
}

// Closes every file a test opened, so tests do not see each other's current file.
class ResTest : public ::testing::Test {
 protected:
  // Records only a positive reference, so a refused file (-1) is never handed to CloseResFile.
  // Several tests pass a temporary vector that is gone when the statement ends, so their later
  // lookups also depend on the open keeping its own copy of the bytes.
  s16 open_mem(const Bytes &b, const char *label = "test") {
    s16 r = RES_OPEN_MEMORY(b.data(), b.size(), label);
    if (r > 0) opened_.push_back(r);
    return r;
  }
  s16 open_path(const std::string &p) {
    s16 r = OpenResFile(p.c_str());
    if (r > 0) opened_.push_back(r);
    return r;
  }
  void TearDown() override {
    // The list may still hold a file that the test closed itself, as r1 in
    // CurrentFileFollowsOpenUseAndClose, so this depends on a second close being harmless.
    for (s16 r : opened_) CloseResFile(r);
    // Goes back to the default path, so a file set by one test is not opened as the application
    // file by the next.
    RES_SET_APP_FILE(nullptr);
  }
  std::vector<s16> opened_;
};

TEST_F(ResTest, EmptySourceMakesAnEmptyButValidFile) {
  Bytes b = compile_ok("// nothing\n");
  // A 256-byte header, no data, then a 30-byte map: 28 bytes of map header and the two-byte type
  // count.
  ASSERT_EQ(b.size(), 256u + 30u);
  EXPECT_EQ(bytes::get_u16_be(&b[256 + 28]), 0xFFFF);  // type count - 1 for no types
  ASSERT_GT(open_mem(b), 0) << ResErrorText();
  EXPECT_EQ(Count1Types(), 0);
  EXPECT_EQ(Get1Resource(FOURCC("STR#"), 1), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
}

// ---- round trip ---------------------------------------------------------------------------

const char *kRichSource = R"(
// a comment
/* a block
   comment */
resource 'STR#' (2000, "Texts", purgeable) {
  "first",
  "caf\u{E9} \xE9t\u{00e9} \u{20ac}",   // UTF-8 and escapes, all to cp1252
  "",
  "tab\there" " joined",
}
resource 'STR ' (5) { "single" };
resource 'TEXT' (7, locked, preload) { "line one\r" "line two\r" }
data 'abcd' (-32768, "min") { $"DEAD beef" "AB" u8 255 s8 -1 u16 0x1234 s16 -2
  u32 0x89ABCDEF s32 -3 u64 0x0102030405060708 ostype 'TEXT' pstring "hi" cstring "z"
  rect 1, 2, 3, 4 point -5, 6 fill 2 align 4 u32 'wxyz' }
data 'abcd' (32767) {}
data 'abcd' (0) { "zero" }
)";

// Compiles one source that uses the different item forms, then asks for the result by index, id
// and name. The expected bytes are written out by hand, so a mistake shared by compiler and reader
// still shows.
TEST_F(ResTest, RoundTripAllItemKinds) {
  Bytes file = compile_ok(kRichSource);
  ASSERT_GT(open_mem(file), 0) << ResErrorText();

  EXPECT_EQ(Count1Types(), 4);
  OSType t = 0;
  ASSERT_TRUE(Get1IndType(&t, 1));
  // The source names 'STR#' first, but the space in 'STR ' (0x20) sorts before '#' (0x23).
  EXPECT_EQ(t, FOURCC("STR "));  // types in code order
  EXPECT_FALSE(Get1IndType(&t, 5));

  EXPECT_EQ(ind_string(2000, 1), "first");
  // The three spellings of the accented letter in the source, two code point escapes and one byte
  // escape, end as the same byte 0xE9, and the euro sign becomes 0x80.
  EXPECT_EQ(ind_string(2000, 2), "caf\xE9 \xE9t\xE9 \x80");
  EXPECT_EQ(ind_string(2000, 3), "");
  // An empty string is also what a failed lookup gives, so only the error code shows that entry 3
  // exists and is empty.
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(ind_string(2000, 4), "tab\there joined");
  Str255 s;
  // Indices run from 1 to 4 here. The values just outside both ends, and a negative one, must
  // clear the string and set the error.
  for (s16 bad : {0, 5, -1}) {
    GetIndString(s, 2000, bad);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(ResError(), resNotFound);
  }
  GetIndString(s, 2999, 1);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(ResError(), resNotFound);

  ResHandle h = Get1Resource(FOURCC("STR#"), 2000);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->attrs, resPurgeable);
  EXPECT_EQ(pstr(h->name), "Texts");
  s16 id = 0;
  OSType type = 0;
  Str255 name;
  GetResInfo(h, &id, &type, name);
  EXPECT_EQ(id, 2000);
  EXPECT_EQ(type, FOURCC("STR#"));
  EXPECT_EQ(pstr(name), "Texts");
  ReleaseResource(h);

  h = Get1Resource(FOURCC("STR "), 5);
  // A 'STR ' resource carries its length byte as part of the data, here 6, while the 'TEXT' below
  // is the bare characters of its joined strings.
  EXPECT_EQ(text_of(h), std::string("\x06single"));
  ReleaseResource(h);
  h = Get1Resource(FOURCC("TEXT"), 7);
  EXPECT_EQ(text_of(h), "line one\rline two\r");
  EXPECT_EQ(h->attrs, resLocked | resPreload);
  ReleaseResource(h);

  h = Get1Resource(FOURCC("abcd"), -32768);
  ASSERT_NE(h, nullptr);
  // Numbers are big-endian. The items up to the point fill 49 bytes, fill 2 brings that to 51, and
  // align 4 adds one more zero to reach 52. That explains the three zeros before 'wxyz', which
  // ends the resource at 56 bytes.
  const u8 want[] = {0xDE, 0xAD, 0xBE, 0xEF, 'A',  'B',  0xFF, 0xFF, 0x12, 0x34, 0xFF, 0xFE, 0x89, 0xAB,
                     0xCD, 0xEF, 0xFF, 0xFF, 0xFF, 0xFD, 1,    2,    3,    4,    5,    6,    7,    8,
                     'T',  'E',  'X',  'T',  2,    'h',  'i',  'z',  0,    0,    1,    0,    2,    0,
                     3,    0,    4,    0xFF, 0xFB, 0,    6,    0,    0,    0,    'w',  'x',  'y',  'z'};
  EXPECT_EQ(Bytes(h->data, h->data + h->size), Bytes(std::begin(want), std::end(want)));
  ReleaseResource(h);

  // Empty resource: a valid pointer and size 0.
  h = Get1Resource(FOURCC("abcd"), 32767);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h->data, nullptr);
  EXPECT_EQ(RES_HANDLE_SIZE(h), 0u);
  ReleaseResource(h);

  // By index within the type: ids in ascending order.
  EXPECT_EQ(Count1Resources(FOURCC("abcd")), 3);
  EXPECT_EQ(Count1Resources(FOURCC("none")), 0);
  // Ids sort as signed numbers, so -32768 comes first; compared as unsigned it would come last.
  // The source gives them as -32768, 32767, 0, so plain source order would fail here too.
  const s16 ids[] = {-32768, 0, 32767};
  for (s16 i = 1; i <= 3; ++i) {
    h = Get1IndResource(FOURCC("abcd"), i);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->id, ids[i - 1]);
    ReleaseResource(h);
  }
  EXPECT_EQ(Get1IndResource(FOURCC("abcd"), 4), nullptr);
  EXPECT_EQ(Get1IndResource(FOURCC("abcd"), 0), nullptr);
  EXPECT_EQ(ResError(), resNotFound);

  // By name; names compare exactly.
  h = Get1NamedResource(FOURCC("abcd"), QXP("min"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->id, -32768);
  ReleaseResource(h);
  EXPECT_EQ(Get1NamedResource(FOURCC("abcd"), QXP("MIN")), nullptr);
  EXPECT_EQ(Get1NamedResource(FOURCC("abcd"), nullptr), nullptr);
  EXPECT_EQ(ResError(), resNotFound);

  EXPECT_EQ(RES_SIZE(FOURCC("abcd"), 0), 4);
  // A missing resource gives -1, because 0 is the proper size of an empty one such as id 32767.
  EXPECT_EQ(RES_SIZE(FOURCC("abcd"), 1), -1);
  EXPECT_EQ(Get1Resource(FOURCC("abcd"), 1), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  // The error text names the type and id that were asked for, so a failure can be traced to its
  // resource.
  EXPECT_NE(std::string(ResErrorText()).find("'abcd' 1"), std::string::npos) << ResErrorText();

  // Null is accepted by both calls, so callers can release the result of a failed lookup without
  // testing it first. everything() below depends on this.
  ReleaseResource(nullptr);
  EXPECT_EQ(RES_HANDLE_SIZE(nullptr), 0u);
}

// Each Get1Resource hands out its own copy of the data: writing through one handle must not show
// through another for the same resource, and each handle has to be released separately.
TEST_F(ResTest, CopiesAreIndependent) {
  ASSERT_GT(open_mem(compile_ok("resource 'STR ' (1) { \"abc\" }")), 0);
  ResHandle a = Get1Resource(FOURCC("STR "), 1);
  ResHandle b = Get1Resource(FOURCC("STR "), 1);
  ASSERT_TRUE(a && b);
  a->data[1] = 'X';
  // The literal is split because 'a', 'b' and 'c' are hex digits and would otherwise be read as
  // part of the \x03 escape.
  EXPECT_EQ(text_of(b), "\x03" "abc");
  ReleaseResource(a);
  ReleaseResource(b);
}

// ---- files and the current file -----------------------------------------------------------

TEST_F(ResTest, CurrentFileFollowsOpenUseAndClose) {
  // Both files hold the same type and id with different text, so the text that comes back tells
  // which file answered.
  s16 r1 = open_mem(compile_ok("resource 'STR ' (1) { \"one\" }"));
  s16 r2 = open_mem(compile_ok("resource 'STR ' (1) { \"two\" }"));
  ASSERT_GT(r1, 0);
  ASSERT_GT(r2, 0);
  EXPECT_NE(r1, r2);
  EXPECT_EQ(CurResFile(), r2);

  auto current_text = [] {
    ResHandle h = Get1Resource(FOURCC("STR "), 1);
    std::string s = text_of(h);
    ReleaseResource(h);
    return s;
  };
  EXPECT_EQ(current_text(), "\x03two");
  UseResFile(r1);
  EXPECT_EQ(CurResFile(), r1);
  EXPECT_EQ(current_text(), "\x03one");

  UseResFile(9999);  // unknown: refused, nothing changes
  EXPECT_EQ(ResError(), resFNotFound);
  EXPECT_EQ(CurResFile(), r1);

  CloseResFile(r1);
  // Closing the current file leaves none current; it does not fall back to r2, which is still
  // open. Lookups then report resFNotFound, not resNotFound, until UseResFile picks a file again.
  EXPECT_EQ(CurResFile(), 0);
  EXPECT_EQ(Get1Resource(FOURCC("STR "), 1), nullptr);
  EXPECT_EQ(ResError(), resFNotFound);
  EXPECT_EQ(Count1Resources(FOURCC("STR ")), 0);
  // Filled beforehand so that the check sees GetIndString clear the length byte even when no file
  // is current.
  Str255 s = {3, 'o', 'l', 'd'};
  GetIndString(s, 1, 1);
  EXPECT_EQ(s[0], 0);

  UseResFile(r2);
  EXPECT_EQ(current_text(), "\x03two");
}

TEST_F(ResTest, OpensFromDiskAndFindsTheApplicationFile) {
  vexa_test::TempDir dir;
  Bytes b = compile_ok("resource 'STR#' (9, \"x\") { \"from disk\" }");
  vexa_test::write_file(dir / "a.rsrc", std::string(b.begin(), b.end()));

  ASSERT_GT(open_path((dir / "a.rsrc").string()), 0) << ResErrorText();
  Str255 s;
  GetIndString(s, 9, 1);
  EXPECT_EQ(pstr(s), "from disk");

  EXPECT_EQ(open_path((dir / "missing.rsrc").string()), -1);
  EXPECT_EQ(ResError(), resFNotFound);
  EXPECT_NE(std::string(ResErrorText()).find("missing.rsrc"), std::string::npos);
  EXPECT_EQ(open_path(dir.path().string()), -1);  // a folder
  // The folder exists, so the error is ioErr and differs from that of the missing file above.
  EXPECT_EQ(ResError(), ioErr);
  EXPECT_EQ(open_path(""), -1);

  // Default: beside the program.
  RES_SET_APP_FILE(nullptr);
  std::string def = RES_APP_FILE_PATH();
  EXPECT_EQ(def.substr(def.rfind('/') + 1), "VEXA Relayon.rsrc");
  char exe[4096];
  // readlink does not terminate its result, so the string below is built from the returned length
  // n. The expected folder is thus worked out here, apart from the library's own answer.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string exe_dir(exe, std::size_t(n));
  exe_dir = exe_dir.substr(0, exe_dir.rfind('/') + 1);
  EXPECT_EQ(def, exe_dir + "VEXA Relayon.rsrc");

  RES_SET_APP_FILE((dir / "a.rsrc").c_str());
  EXPECT_EQ(RES_APP_FILE_PATH(), (dir / "a.rsrc").string());
  s16 r = RES_OPEN_APP_FILE();
  ASSERT_GT(r, 0);
  // RES_OPEN_APP_FILE bypasses the open helpers, so the reference is recorded by hand for TearDown
  // to close.
  opened_.push_back(r);
  EXPECT_EQ(CurResFile(), r);
}

// The shipped source compiles, holds the framework's standard texts, and the file the build
// placed beside the program is exactly what the library makes of it.
TEST_F(ResTest, ApplicationResourceSource) {
  const auto path = source_tree() / "resources" / "vexa-relayon.r";
  std::string src = vexa_test::read_file(path);
  ASSERT_FALSE(src.empty());
  Bytes b = compile_ok(src, path.string());  // its icons are found beside it
  ASSERT_GT(open_mem(b, "vexa-relayon.r"), 0) << ResErrorText();
  EXPECT_EQ(ind_string(2004, 8), "OK");
  EXPECT_EQ(ind_string(2004, 9), "Cancel");
  EXPECT_EQ(ind_string(2051, 2), "Sun");
  EXPECT_EQ(ind_string(2055, 3), "Save As\x85");  // the ellipsis in cp1252

  auto built = build_tree() / "VEXA Relayon.rsrc";
  std::string on_disk = vexa_test::read_file(built);
  // An empty result from read_file is taken to mean the file was not built, which skips the last
  // check; the checks on the compiled source above have already run.
  if (on_disk.empty()) GTEST_SKIP() << "resource file not built at " << built;
  EXPECT_EQ(Bytes(on_disk.begin(), on_disk.end()), b);
}

// ---- malformed files ----------------------------------------------------------------------

// A valid two-type file with names; the mutations below break one field each. Offsets:
// header 0, data 256, map after the data.
struct Layout {
  Bytes b;
  // Positions counted from the start of b, not from the map as the file stores them, so a test can
  // index b with them directly.
  std::size_t map, types, names;
  u32 data_len;
};

// Reads the positions from the compiled file itself, so the mutations follow the layout if the
// source changes. The header holds the map's offset at byte 4 and the data length at byte 8; the
// map holds the offsets of its type and name lists at bytes 24 and 26.
Layout base_file() {
  Layout l;
  l.b = compile_ok(
      "resource 'STR#' (1, \"one\") { \"a\", \"b\" }\n"
      "data 'abcd' (2, \"two\") { \"xyz\" }\n"
      "data 'abcd' (3) { \"w\" }\n");
  l.map = bytes::get_u32_be(&l.b[4]);
  l.data_len = bytes::get_u32_be(&l.b[8]);
  l.types = l.map + bytes::get_u16_be(&l.b[l.map + 24]);
  l.names = l.map + bytes::get_u16_be(&l.b[l.map + 26]);
  return l;
}

TEST_F(ResTest, MalformedFilesAreRefusedWithAClearError) {
  // The intact file is opened first. This proves that the refusals come from the mutations, and it
  // leaves a current file that must stay current through them.
  Layout ok = base_file();
  ASSERT_GT(open_mem(ok.b), 0) << ResErrorText();
  // Positions inside the map: type entries at types + 2 (8 bytes each), reference lists
  // after them (12 bytes each: 'STR#' 1, then 'abcd' 2 and 3).
  const std::size_t t0 = ok.types + 2, t1 = t0 + 8, refs = t1 + 8;
  // A reference entry holds the id at 0, the name offset at 2 and a three-byte data offset at 5,
  // so the next entry's id is at ref_abcd2 + 12. A type entry holds the code at 0, the count at 4
  // and, at 6, its list's offset from the start of the type list.
  const std::size_t ref_abcd2 = refs + 12;

  // Each case breaks one thing and names the error code and a piece of the text it must produce.
  // Counts are stored less one, so 0x0FFF is reported as 4096 types and 0xFFFF as 65536 entries.
  // The name "one" takes four bytes with its length, which puts the length byte of "two" at names
  // + 4.
  struct Case {
    const char *what;
    std::function<void(Bytes &)> mutate;
    OSErr err;
    const char *text;
  } cases[] = {
      {"empty file", [](Bytes &b) { b.clear(); }, eofErr, "truncated header"},
      {"truncated header", [](Bytes &b) { b.resize(10); }, eofErr, "truncated header"},
      {"file cut inside the map", [&](Bytes &b) { b.resize(b.size() - 3); }, eofErr, "resource map"},
      {"map offset past the end", [](Bytes &b) { bytes::put_u32_be(&b[4], 0x7FFFFFF0); }, eofErr, "resource map"},
      {"map length past the end", [](Bytes &b) { bytes::put_u32_be(&b[12], u32(b.size())); }, eofErr, "resource map"},
      {"data length past the end", [](Bytes &b) { bytes::put_u32_be(&b[8], 0xFFFFFFFF); }, eofErr, "resource data"},
      {"data overlaps the map", [](Bytes &b) { bytes::put_u32_be(&b[8], bytes::get_u32_be(&b[8]) + 1); }, mapReadErr, "overlap"},
      {"data overlaps the header", [](Bytes &b) { bytes::put_u32_be(&b[0], 8); }, mapReadErr, "overlaps the header"},
      {"map too short", [](Bytes &b) { bytes::put_u32_be(&b[12], 20); }, eofErr, "map too short"},
      {"type list offset past the map", [&](Bytes &b) { bytes::put_u16_be(&b[ok.map + 24], 0xFFF0); }, eofErr, "type list offset"},
      {"name list offset past the map", [&](Bytes &b) { bytes::put_u16_be(&b[ok.map + 26], 0xFFF0); }, eofErr, "name list offset"},
      {"type list inside the map header", [&](Bytes &b) { bytes::put_u16_be(&b[ok.map + 24], 4); }, mapReadErr, "map header"},
      {"type count too large", [&](Bytes &b) { bytes::put_u16_be(&b[ok.types], 0x0FFF); }, eofErr, "type list of 4096 types"},
      {"type list overlaps the names", [&](Bytes &b) { bytes::put_u16_be(&b[ok.map + 26], u16(ok.types - ok.map + 4)); }, mapReadErr, "type list and name list overlap"},
      {"reference count too large", [&](Bytes &b) { bytes::put_u16_be(&b[t0 + 4], 0xFFFF); }, eofErr, "reference list of 'STR#' (65536 entries"},
      {"reference list overlaps the type list", [&](Bytes &b) { bytes::put_u16_be(&b[t0 + 6], 2); }, mapReadErr, "overlaps the map header, type list or name list"},
      {"reference list overlaps the names", [&](Bytes &b) { bytes::put_u16_be(&b[ok.map + 26], u16(ref_abcd2 + 12 - ok.map)); }, mapReadErr, "overlaps the map header, type list or name list"},
      {"reference lists overlap each other", [&](Bytes &b) { bytes::put_u16_be(&b[t1 + 6], bytes::get_u16_be(&b[t0 + 6])); }, mapReadErr, "overlaps another type's list"},
      {"duplicate type", [&](Bytes &b) { std::memcpy(&b[t1], &b[t0], 4); }, mapReadErr, "appears twice in the type list"},
      {"duplicate id", [&](Bytes &b) { bytes::put_u16_be(&b[ref_abcd2 + 12], 2); }, mapReadErr, "'abcd' 2 appears twice"},
      {"name offset past the map", [&](Bytes &b) { bytes::put_u16_be(&b[refs + 2], 0x7000); }, eofErr, "name of 'STR#' 1"},
      {"name length past the map", [&](Bytes &b) { b[ok.names + 4] = 0xFF; }, eofErr, "name of 'abcd' 2"},
      {"data offset past the data", [&](Bytes &b) { bytes::put_u24_be(&b[refs + 5], ok.data_len); }, eofErr, "data of 'STR#' 1"},
      {"resource length past the data", [](Bytes &b) { bytes::put_u32_be(&b[256], 0x00100000); }, eofErr, "data of 'STR#' 1 (1048576 bytes"},
  };
  for (const Case &c : cases) {
    // A fresh copy for each case, so that the mutations do not add up and hide one another.
    Bytes b = ok.b;
    c.mutate(b);
    s16 before = CurResFile();
    EXPECT_EQ(open_mem(b, "bad.rsrc"), -1) << c.what;
    EXPECT_EQ(ResError(), c.err) << c.what << ": " << ResErrorText();
    std::string text = ResErrorText();
    EXPECT_NE(text.find("\"bad.rsrc\""), std::string::npos) << c.what << ": " << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.what << ": " << text;
    EXPECT_EQ(CurResFile(), before) << c.what;  // a refused file does not become current
  }
}

// Everything the current file answers, type by type in map order: id, attributes, name, bytes.
std::string everything() {
  // Returns text, so that one comparison covers the whole file. Each resource is fetched by index
  // and then again by id, by name if it has one, and by size; a disagreement leaves a marker in
  // the text instead of stopping. Two resources of one type must not share a name here, since one
  // lookup by name cannot match both ids.
  std::string out;
  for (s16 t = 1; t <= Count1Types(); ++t) {
    OSType type = 0;
    if (!Get1IndType(&type, t)) return out + "<no type>";
    out += bytes::fourcc_text(type) + ":";
    for (s16 i = 1; i <= Count1Resources(type); ++i) {
      ResHandle h = Get1IndResource(type, i);
      if (!h) return out + "<no resource>";
      out += " " + std::to_string(h->id) + "/" + std::to_string(h->attrs) + "/" + pstr(h->name) + "=" + text_of(h);
      ResHandle again = Get1Resource(type, h->id);
      if (!again || text_of(again) != text_of(h)) out += "<by id differs>";
      if (h->name[0]) {
        ResHandle named = Get1NamedResource(type, h->name);
        if (!named || named->id != h->id) out += "<by name differs>";
        ReleaseResource(named);
      }
      if (RES_SIZE(type, h->id) != s32(h->size)) out += "<size differs>";
      ReleaseResource(again);
      ReleaseResource(h);
    }
    out += "\n";
  }
  return out;
}

// The index answers every type, index, id and name as the file holds them, in map order.
TEST_F(ResTest, TheIndexAnswersEveryLookupAsTheFileHoldsIt) {
  const Bytes a = compile_ok(
      "resource 'STR#' (1, \"one\") { \"a\", \"b\" }\n"
      "resource 'STR#' (7) { \"seven\" }\n"
      "data 'abcd' (-3, \"minus\", locked) { \"xyz\" }\n"
      "data 'abcd' (2) { \"\" }\n"
      "resource 'STR ' (5, \"single\", purgeable) { \"s\" }\n");
  ASSERT_GT(open_mem(a), 0) << ResErrorText();
  using namespace std::string_literals;
  // The fields are id/attributes/name=bytes; 32 is purgeable and 16 is locked. The s suffix keeps
  // the zero bytes, at which a plain C string would end, and the literals are split where a hex
  // digit follows an escape.
  EXPECT_EQ(everything(),
            "STR : 5/32/single=\x01s\n"  // types in code order
            "STR#: 1/0/one=\x00\x02\x01" "a\x01" "b 7/0/=\x00\x01\x05" "seven\n"
            "abcd: -3/16/minus=xyz 2/0/=\n"s);
  EXPECT_EQ(ind_string(1, 2), "b");
  const u8 none[] = "\x04none";
  EXPECT_EQ(Get1NamedResource(FOURCC("abcd"), none), nullptr);
}

// A list that names ids twice is refused by the first id that comes again, in list order.
TEST_F(ResTest, AnIdGivenTwiceIsNamedInListOrder) {
  Bytes b = compile_ok(
      "data 'abcd' (1) { \"a\" }\ndata 'abcd' (2) { \"b\" }\n"
      "data 'abcd' (3) { \"c\" }\ndata 'abcd' (4) { \"d\" }\n");
  const std::size_t map = bytes::get_u32_be(&b[4]);
  const std::size_t types = map + bytes::get_u16_be(&b[map + 24]);
  // A type's list offset counts from the start of the type list, not from the map. It sits at byte
  // 6 of the entry, which itself follows the two-byte count.
  const std::size_t refs = types + bytes::get_u16_be(&b[types + 2 + 6]);
  // The third entry is the first repeat, and it is a 5.
  const s16 ids[] = {5, 3, 5, 3};  // sorted, 3 would come first
  for (std::size_t k = 0; k < 4; ++k) bytes::put_u16_be(&b[refs + 12 * k], u16(ids[k]));
  EXPECT_EQ(open_mem(b, "twice.rsrc"), -1);
  EXPECT_EQ(ResError(), mapReadErr);
  EXPECT_NE(std::string(ResErrorText()).find("'abcd' 5 appears twice"), std::string::npos) << ResErrorText();
}

// Runs the reader over every shorter prefix of a good file, then over copies with one byte
// replaced, and reads everything that an accepted copy offers.
TEST_F(ResTest, EveryTruncationAndByteFlipIsHandled) {
  Layout ok = base_file();
  // Every shorter file is refused (the map lies at the end).
  for (std::size_t n = 0; n < ok.b.size(); ++n) {
    Bytes b(ok.b.begin(), ok.b.begin() + std::ptrdiff_t(n));
    EXPECT_EQ(open_mem(b), -1) << n;
  }
  // Flipping any byte either leaves a file whose lookups stay in bounds, or is refused.
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < ok.b.size(); ++i) {
    for (u8 v : {u8(0x00), u8(0xFF), u8(0x80), u8(rng())}) {
      Bytes b = ok.b;
      b[i] = v;
      s16 r = open_mem(b);
      if (r < 0) {
        EXPECT_NE(ResError(), noErr);
        EXPECT_NE(ResErrorText()[0], 0);
        continue;
      }
      for (s16 t = 1; t <= Count1Types(); ++t) {
        OSType type;
        ASSERT_TRUE(Get1IndType(&type, t));
        for (s16 k = 1; k <= Count1Resources(type); ++k) {
          ResHandle h = Get1IndResource(type, k);
          ASSERT_NE(h, nullptr);
          // Volatile keeps the compiler from dropping the reads, so each byte the handle claims to
          // hold is really touched and a sanitizer can catch one out of bounds.
          volatile u8 sink = 0;
          for (u32 j = 0; j < h->size; ++j) sink = sink + h->data[j];
          Str255 s;
          // The result does not matter, as there may be no 'STR#' with this id; the call only has
          // to cope with whatever the changed byte made of the list.
          GetIndString(s, h->id, k);
          ReleaseResource(h);
        }
      }
      CloseResFile(r);
      // open_mem has just added r as the last entry, so this takes out the file closed above and
      // keeps the list from growing with each changed byte.
      opened_.pop_back();
    }
  }
}

TEST_F(ResTest, MalformedStringListGivesAnEmptyString) {
  // The list claims three entries but holds one and a half.
  ASSERT_GT(open_mem(compile_ok("data 'STR#' (4) { u16 3 pstring \"ok\" u8 9 \"ab\" }")), 0);
  Str255 s;
  GetIndString(s, 4, 1);
  EXPECT_EQ(pstr(s), "ok");
  // The second entry claims 9 bytes where 2 are left. The third can only be reached by stepping
  // over the second, so it fails the same way, with eofErr and not the resNotFound of an index
  // beyond the count.
  GetIndString(s, 4, 2);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(ResError(), eofErr);
  GetIndString(s, 4, 3);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(ResError(), eofErr);

  ASSERT_GT(open_mem(compile_ok("data 'STR#' (5) { u8 0 }")), 0);  // shorter than its count
  GetIndString(s, 5, 1);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(ResError(), eofErr);
}

}  // namespace
