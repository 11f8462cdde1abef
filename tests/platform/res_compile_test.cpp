// The resource compiler: the bytes it writes, the errors it reports against the source, and
// what its writer refuses because the file format cannot hold it.
#include "res_compile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "golden_png.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<u8>;

}  // namespace

// ---- golden bytes -------------------------------------------------------------------------

TEST(ResCompile, TinyFileIsByteExact) {
  Bytes got;
  std::string err;
  ASSERT_TRUE(rescomp::compile("data 'abcd' (-1) { $\"01 02\" }\n"
                              "resource 'STR#' (128, \"ab\") { \"x\", \"yz\" }\n",
                              "test.r", got, err))
      << err;
  // The header takes the first 16 bytes and zeros fill up to 256, where the data begins.
  Bytes want(256, 0);
  // Four big-endian numbers: data at 0x100, map at 0x111, data length 0x11, map length 0x49. The
  // data is 4 + 7 plus 4 + 2 = 17 bytes, since each item has a four-byte length in front; 256 + 17
  // gives the map's place.
  const u8 header[16] = {0, 0, 1, 0, 0, 0, 1, 0x11, 0, 0, 0, 0x11, 0, 0, 0, 0x49};
  std::memcpy(want.data(), header, 16);
  // The map adds up to 28 + 2 + 16 + 24 + 3 = 73 bytes, which is 0x49. The reference lists are
  // counted from the start of the type list: 2 + 2 * 8 = 18, and one 12-byte reference later 30.
  // The names start at 28 + 18 + 24 = 70. The second data offset is 11, the size of the first item
  // with its length. A resource without a name has 0xFFFF as its name offset.
  const u8 rest[] = {
      // data: 'STR#' 128 (sorted first), then 'abcd' -1
      0, 0, 0, 7, 0, 2, 1, 'x', 2, 'y', 'z',  //
      0, 0, 0, 2, 1, 2,                       //
      // map: header copy, next map, file ref, attributes, type list 28, name list 70
      0, 0, 1, 0, 0, 0, 1, 0x11, 0, 0, 0, 0x11, 0, 0, 0, 0x49,  //
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0, 0x46,                 //
      // type list: 2 types; 'STR#' 1 resource at 18, 'abcd' 1 resource at 30
      0, 1, 'S', 'T', 'R', '#', 0, 0, 0, 0x12, 'a', 'b', 'c', 'd', 0, 0, 0, 0x1E,  //
      // references: id, name offset, attributes, 24-bit data offset, handle
      0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                      //
      0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x0B, 0, 0, 0, 0,          //
      // names
      2, 'a', 'b'};
  want.insert(want.end(), std::begin(rest), std::end(rest));
  EXPECT_EQ(got, want);
}

// ---- compiler errors ----------------------------------------------------------------------

TEST(ResCompile, ErrorsNameTheLineAndColumn) {
  // Many cases sit just past a limit: 32768 for a signed 16-bit id, 256 for a u8, 70000 for a
  // 16-bit colour component, 300 for a submenu id stored in one byte. A list that is too short
  // fails at the missing comma, one that is too long at the count.
  struct Case {
    const char *src;
    // Looked for anywhere in the error. The entries that begin with test.r also fix the place,
    // with line and column counted from 1: in "data 'abcd' (32768)" the number starts at column
    // 14. A duplicate is reported at the second definition.
    const char *want;
  } cases[] = {
      {"resource 'PICS' (1) {}", "test.r:1:10: no template for type 'PICS'"},
      {"resource 'DLOG' (1) { 1, 2, 3, 4, 5 }", "expected ','"},
      {"resource 'DITL' (1) { gadget 1, 2, 3, 4 }", "unknown item kind 'gadget'"},
      {"resource 'DITL' (1) { icon 1, 2, 3, 4 }", "expected ','"},
      {"resource 'MENU' (1) { \"File\", \"\" }", "a menu item needs a text"},
      {"resource 'MENU' (1) { \"File\", \"Quit\" key \"QQ\" }", "a key is one character"},
      {"resource 'MENU' (1) { \"File\", \"More\" sub 300 }", "submenu id"},
      {"resource 'CURS' (1) { \"X\" }", "expected 'hotspot V, H'"},
      {"resource 'CURS' (1) { hotspot 1, 1 \"X\" }", "a cursor row has sixteen characters"},
      {"resource 'GSSB' (1) { 1, 2, 3, 4 }", "expected ','"},
      {"resource 'GSSB' (1) { 1, 2, 3, 4, 5, 6 }", "a 'GSSB' holds 5 values"},
      {"resource 'JVQB' (1) { 1, 2, 3, 4, 5, 6, 7, 40000 }", "value out of range"},
      {"resource 'clut' (1) { }", "a colour table needs at least one entry"},
      {"resource 'clut' (1) { 1, 2, 70000 }", "colour component out of range"},
      {"resource 'STR ' (1) {\"a\"}\nresource 'STR ' (1) {\"b\"}", "test.r:2:1: duplicate resource 'STR ' 1 (first defined on line 1)"},
      {"data 'abcd' (32768) {}", "test.r:1:14: resource id out of range"},
      {"data 'abc' (1) {}", "test.r:1:6: a four-character literal must hold exactly 4 bytes"},
      {"data 'abcd' (1) { u8 256 }", "u8 value out of range"},
      {"data 'abcd' (1) { s16 -32769 }", "s16 value out of range"},
      {"data 'abcd' (1) { $\"ABC\" }", "odd number of hex digits"},
      {"data 'abcd' (1) { $\"A BC\" }", "hex digits come in pairs"},
      {"data 'abcd' (1) { $\"zz\" }", "bad hex digit 'z'"},
      {"data 'abcd' (1) { \"a\\q\" }", "test.r:1:21: unknown escape \\q"},
      {"data 'abcd' (1) { \"\xE4\xB8\xAD\" }", "U+4E2D has no cp1252 form"},
      {"data 'abcd' (1) { \"\\u{4E2D}\" }", "U+4E2D has no cp1252 form"},
      {"data 'abcd' (1) { \"\xC3\" }", "malformed UTF-8"},
      {"data 'abcd' (1) { \"open", "unterminated string"},
      {"data 'abcd' (1) { \"a\nb\" }", "unterminated string"},
      {"data 'abcd' (1, shiny) {}", "unknown attribute 'shiny'"},
      {"data 'abcd' (1) { word 3 }", "unknown data item 'word'"},
      {"data 'abcd' (1) { u8 1", "expected '}', found the end of the file"},
      {"data 'abcd' 1 {}", "expected '(', found a number"},
      {"/* never closed", "unterminated comment"},
      {"thing", "expected 'resource' or 'data'"},
      {"resource 'STR#' (1) { \"a\" \"b\" 3 }", "expected '}', found a number"},
      {"data 'abcd' (1) { cstring \"a\\0b\" }", "a C string cannot hold a NUL"},
      {"data 'abcd' (1) { rect 1, 2, 3 }", "expected ','"},
  };
  for (const Case &c : cases) {
    Bytes out;
    std::string err;
    EXPECT_FALSE(rescomp::compile(c.src, "test.r", out, err)) << c.src;
    EXPECT_NE(err.find(c.want), std::string::npos) << "source: " << c.src << "\nerror: " << err;
  }
}

TEST(ResCompile, CountedStringLimits) {
  // The length is stored in one byte, so 255 is the longest that fits and 256 the first that
  // doesn't.
  std::string s255(255, 'a'), s256(256, 'a');
  Bytes out;
  std::string err;
  EXPECT_TRUE(rescomp::compile("resource 'STR ' (1) { \"" + s255 + "\" }", "t.r", out, err)) << err;
  EXPECT_FALSE(rescomp::compile("resource 'STR ' (1) { \"" + s256 + "\" }", "t.r", out, err));
  EXPECT_NE(err.find("at most 255 bytes"), std::string::npos) << err;
  EXPECT_FALSE(rescomp::compile("resource 'STR#' (1) { \"" + s256 + "\" }", "t.r", out, err));
  // The content is empty here, so only the name can be at fault.
  EXPECT_FALSE(rescomp::compile("resource 'STR ' (1, \"" + s256 + "\") { \"\" }", "t.r", out, err));
  EXPECT_NE(err.find("name holds at most 255"), std::string::npos) << err;
  // A long text resource has no such limit.
  EXPECT_TRUE(rescomp::compile("resource 'TEXT' (1) { \"" + s256 + "\" \"" + s256 + "\" }", "t.r", out, err)) << err;
}

TEST(ResCompile, WriterRefusesWhatTheFileCannotHold) {
  // More references than the 16-bit offsets of the map can reach.
  std::vector<rescomp::Resource> many;
  // One reference takes 12 bytes, so 6000 need 72000, more than a 16-bit offset can reach. Type
  // and data are kept trivial and the ids differ, so no other limit is met.
  for (int i = 0; i < 6000; ++i) {
    rescomp::Resource r;
    r.type = FOURCC("abcd");
    r.id = s16(i);
    many.push_back(r);
  }
  Bytes out;
  std::string err;
  EXPECT_FALSE(rescomp::write(many, out, err));
  EXPECT_NE(err.find("16 bits"), std::string::npos) << err;

  many.resize(2);
  // The same type and id twice; two references are far below the limit tested above.
  many[1].id = many[0].id;
  EXPECT_FALSE(rescomp::write(many, out, err));
  EXPECT_NE(err.find("duplicate"), std::string::npos) << err;
  // Names past the 64 KiB name list, data past the 16 MiB that 24-bit offsets reach.
  std::vector<rescomp::Resource> named(300);
  // Each name takes a length byte and 255 characters, so 300 of them need 76800 bytes against
  // 65536. Their references need only 3600.
  for (std::size_t i = 0; i < named.size(); ++i) {
    named[i].type = FOURCC("name");
    named[i].id = s16(i);
    named[i].named = true;
    named[i].name = std::string(255, 'n');
  }
  EXPECT_FALSE(rescomp::write(named, out, err));
  EXPECT_NE(err.find("64 KiB name list"), std::string::npos) << err;
  std::vector<rescomp::Resource> big(2);
  big[0].type = big[1].type = FOURCC("data");
  big[0].id = 1;
  big[1].id = 2;
  // Exactly 16 MiB, one more than the largest 24-bit offset, so the resource stored after it would
  // begin out of reach.
  big[0].data.assign(0x1000000, 0);
  EXPECT_FALSE(rescomp::write(big, out, err));
  EXPECT_NE(err.find("16 MiB"), std::string::npos) << err;
  // Alone, the same resource begins at offset 0 and is accepted: the limit is on where data
  // begins, not on its length.
  big.resize(1);
  EXPECT_TRUE(rescomp::write(big, out, err)) << err;
}

// The typed templates, against the bytes of the platform's layouts written out by hand.
TEST(ResCompile, TypedTemplatesWriteThePlatformLayouts) {
  struct Case {
    const char *what;
    std::string src;
    // The resource's own bytes, with numbers in big-endian order: menu id 2005 is 0x07, 0xD5 and
    // button value -1 is 0xFF, 0xFF.
    Bytes want;
  };
  // 32 bytes of image, 32 of mask and two 16-bit hotspot coordinates make 68. An "X" sets the bit
  // in both image and mask, an "o" in the mask alone, and a "." in neither.
  Bytes curs(68, 0);
  curs[0] = 0x80;   // row 0: X at column 0
  curs[32] = 0xC0;  // its mask, and the white pixel at column 1
  // The low bytes of the hotspot: V is 2 and H is 3.
  curs[65] = 2;
  curs[67] = 3;
  // The rows are appended right after the hotspot, so each brings its own leading comma. Fifteen
  // blank ones complete the sixteen.
  std::string rows = R"(, "Xo..............")";
  for (int i = 0; i < 15; ++i) rows += R"(, "................")";
  // Item lists and colour tables store their count less one: four items give 3, two colours give
  // 1, and an empty item list gives 0xFFFF. In an item list a text of odd length gets a zero byte
  // after it, as "abc" does and "OK" doesn't. "disabled" adds 128 to the kind, so static text goes
  // from 8 to 136. A submenu is written as 27 in the key's place, followed by the submenu's id,
  // here 202.
  const Case cases[] = {
      {.what = "dialog",
       .src = "resource 'DLOG' (5) { 10, 20, 110, 220, 6, \"Hi\" }",
       .want = {0, 10, 0, 20, 0, 110, 0, 220, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 6, 2, 'H', 'i'}},
      {.what = "item list",
       .src = "resource 'DITL' (5) { button 1, 2, 3, 4, \"OK\"; disabled static 5, 6, 7, 8, \"abc\"; "
              "icon 0, 0, 32, 32, 128; user 0, 0, 1, 1 }",
       .want = {0, 3,                                                                  //
                0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 4, 2, 'O', 'K',                     //
                0, 0, 0, 0, 0, 5, 0, 6, 0, 7, 0, 8, 136, 3, 'a', 'b', 'c', 0,           //
                0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 32, 32, 2, 0, 128,                    //
                0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0}},
      {.what = "empty item list", .src = "resource 'DITL' (5) { }", .want = {0xFF, 0xFF}},
      {.what = "menu",
       .src = "resource 'MENU' (129) { \"File\", \"Quit\" key \"Q\", \"-\" }",
       .want = {0, 129, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 'F', 'i', 'l', 'e',  //
                4, 'Q', 'u', 'i', 't', 0, 'Q', 0, 0, 1, '-', 0, 0, 0, 0, 0}},
      {.what = "menu with a submenu",
       .src = "resource 'MENU' (2005) { \"W\", \"Arrange\" sub 202 }",
       .want = {0x07, 0xD5, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 'W',  //
                7, 'A', 'r', 'r', 'a', 'n', 'g', 'e', 0, 27, 202, 0, 0}},
      {.what = "menu bar", .src = "resource 'MBAR' (128) { 128, 129 }", .want = {0, 2, 0, 128, 0, 129}},
      {.what = "icon button set", .src = "resource 'GSSB' (2016) { 2016, 0, -1, 0, 2 }",
       .want = {0x07, 0xE0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 2}},
      {.what = "branded button set", .src = "resource 'JVQB' (7) { 1, 2, 3, 4, 1, 0, 1, 0 }",
       .want = {0, 1, 0, 2, 0, 3, 0, 4, 0, 1, 0, 0, 0, 1, 0, 0}},
      {.what = "cursor", .src = "resource 'CURS' (4) { hotspot 2, 3 " + rows + " }", .want = curs},
      {.what = "colour table",
       .src = "resource 'clut' (9) { 65535, 0, 0; 0, 0, 65535 }",
       .want = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<rescomp::Resource> res;
    std::string err;
    // Stops after parsing, so the data is checked without the length prefix and map that the
    // writer adds.
    ASSERT_TRUE(rescomp::parse(c.src, "t.r", res, err)) << err;
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].data, c.want);
  }
}

// ---- colour icons from PNG ----------------------------------------------------------------

TEST(ResCompile, ColourIconsAreStoredFromPngBesideTheSource) {
  vexa_test::TempDir dir;
  // 2 x 1: an opaque red pixel and a half-transparent blue one.
  const std::string argb("\xFF\xFF\x00\x00\x80\x00\x00\xFF", 8);
  // The pixel string was built with an explicit length because it holds zero bytes, which would
  // otherwise end it early.
  ASSERT_TRUE(vexa_test::WritePngArgb((dir / "two.png").string(), 2, 1, argb));
  std::vector<rescomp::Resource> res;
  std::string err;
  // The source text is passed in directly and no icons.r is written. The path tells the parser in
  // which folder to look for the PNG and appears at the front of its errors.
  const std::string source = (dir / "icons.r").string();
  ASSERT_TRUE(rescomp::parse("resource 'cicn' (2016) { png \"two.png\" }", source, res, err)) << err;
  ASSERT_EQ(res.size(), 1u);
  // Width 2 and height 1 as 16-bit numbers, then alpha, red, green and blue for each pixel. The
  // half-transparent pixel keeps its blue at 0xFF, so colours are not scaled by alpha.
  EXPECT_EQ(res[0].data, (Bytes{0, 2, 0, 1, 0xFF, 0xFF, 0, 0, 0x80, 0, 0, 0xFF}));

  // A readable PNG one pixel wider than the limit of 256, so its size alone is the reason for
  // refusal.
  ASSERT_TRUE(vexa_test::WritePngArgb((dir / "wide.png").string(), 257, 1, std::string(257 * 4, '\0')));
  struct Bad {
    const char *src;
    const char *says;
  };
  const Bad bad[] = {
      {.src = "resource 'cicn' (1) { png \"missing.png\" }", .says = "cannot read PNG"},
      {.src = "resource 'cicn' (1) { png \"wide.png\" }", .says = "1 to 256 pixels"},
      {.src = "resource 'cicn' (1) { \"two.png\" }", .says = "expected 'png \"file\"'"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.src);
    // Drops what the parse before left, so each bad source starts from an empty list.
    res.clear();
    EXPECT_FALSE(rescomp::parse(b.src, source, res, err));
    EXPECT_NE(err.find(b.says), std::string::npos) << err;
    EXPECT_EQ(err.rfind(source + ":1:", 0), 0u) << err;
  }
}
