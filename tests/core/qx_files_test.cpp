/*
 * Checks the conversions between file names and four-character type codes, the rules that make
 * names portable and short enough, and the stored form of an FT_SPEC. Tests walk tables of inputs
 * and wanted results. Names in the code page travel as counted strings, a length byte and then the
 * characters, and several calls rewrite them in place, while the UTF-8 variants return a new
 * string. The type registry is global state: entries added by one test are still there for the
 * tests that run after it.
 */
#include "qx_files.h"

#include <gtest/gtest.h>

#include <string>

#include "counted.h"

namespace {

using vexa_test::Str;
using Name = vexa_test::Counted;

// Five bytes hold the length byte and the four characters of a type.
std::string code(u32 t) {
  u8 s[5];
  FT_OSType_TO_TEXT(t, s);
  return Str(s);
}

TEST(FtTypes, ExtensionToType) {
  struct Case {
    const char *name;
    const char *type;
  } cases[] = {
      {"clip.mov", "MooV"}, {"CLIP.JPG", "JPEG"}, {"a.b.wav", "WAVE"}, {"notes", "????"},  {"notes.", "    "},
      {"x.Dv", "dv  "},     {"source.c", "TEXT"}, {"clip.XYZ", "xyz "}, {"clip.abcdef", "abcd"}, {"", "????"},
      {"lib.lib", "iLIB"},  {"pic.Tif", "TIFF"},  {"x.sgi", ".SGI"},    {"a.txtp", "TXTP"},    {"a.aiff", "AIFF"},
  };
  for (const auto &c : cases) EXPECT_EQ(code(FT_EXT2OSType(Name(c.name))), c.type) << c.name;
  EXPECT_EQ(FT_EXT2OSType(nullptr), kFT_TYPE_UNKNOWN);
}

// The extension comes back with its dot, and an unknown type gives an empty string rather than
// leaving the buffer as it was.
TEST(FtTypes, TypeToExtension) {
  struct Case {
    const char *type;
    const char *ext;
  } cases[] = {{"BMP ", ".bmp"}, {"PICT", ".pict"}, {"TEXT", ".txt"}, {"AIFF", ".aiff"}, {"GIFf", ".gif"},
               {"ZEBE", ".tex"}, {"zzzz", ""}};
  for (const auto &c : cases) {
    u8 out[256];
    FT_OSType2EXT(FT_TEXT_TO_OSType(Name(c.type)), out);
    EXPECT_EQ(Str(out), c.ext) << c.type;
  }
}

TEST(FtTypes, TextAndCodes) {
  // Short text is padded with question marks in the caller's own buffer, so that buffer needs room
  // for four characters even when the text has two. A named variable is used here to see the
  // change.
  Name ab("ab");
  EXPECT_EQ(FT_TEXT_TO_OSType(ab), FOURCC("ab??"));
  EXPECT_EQ(ab.str(), "ab??");
  Name longer("MooVie");
  EXPECT_EQ(FT_TEXT_TO_OSType(longer), FOURCC("MooV"));
  EXPECT_EQ(code(FOURCC("8BIM")), "8BIM");
  EXPECT_EQ(FT_TEXT_TO_OSType(nullptr), kFT_TYPE_UNKNOWN);
}

TEST(FtTypes, FixFileType) {
  // These four values count as having no type, so the name's extension decides. A real type such
  // as TEXT below is kept even when the extension disagrees.
  for (u32 blank : {0u, FOURCC("????"), FOURCC("BINA"), FOURCC("    ")}) {
    u32 t = blank;
    FT_FIX_FILETYPE(Name("a.jpg"), &t);
    EXPECT_EQ(t, FOURCC("JPEG"));
  }
  u32 t = FOURCC("TEXT");
  FT_FIX_FILETYPE(Name("a.jpg"), &t);
  EXPECT_EQ(t, FOURCC("TEXT"));
  // A null type pointer has to be tolerated; there is no result to compare.
  FT_FIX_FILETYPE(Name("a.jpg"), nullptr);
}

TEST(FtTypes, RegistryLookups) {
  // Counting from the present size keeps the test independent of entries already there. Its own
  // four are not removed, so later lookups of ttx, for example, find the registered type.
  u16 before = gNUMFT;
  ASSERT_TRUE(FT_FILETYPE_REGISTER(FOURCC("HIFD"), QXP("hifd"), QXP("HIFD Settings Export File")));
  ASSERT_TRUE(FT_FILETYPE_REGISTER(FOURCC("TTX2"), QXP(".ttx"), nullptr));  // overrides the table's ttx
  ASSERT_TRUE(FT_FILETYPE_REGISTER(FOURCC("DOTS"), QXP("..x"), QXP("two dots")));
  ASSERT_TRUE(FT_FILETYPE_REGISTER(FOURCC("Mp3 "), nullptr, QXP("MP3 Format")));
  // The checks below index up to before + 3, so a wrong count must stop the test here.
  ASSERT_EQ(gNUMFT, before + 4);
  EXPECT_EQ(Str(gFTMAP[before].extension), "hifd");
  EXPECT_EQ(Str(gFTMAP[before].description), "HIFD Settings Export File");
  EXPECT_EQ(Str(gFTMAP[before + 1].extension), "ttx");
  EXPECT_EQ(Str(gFTMAP[before + 1].description), "");
  EXPECT_EQ(Str(gFTMAP[before + 2].extension), ".x");  // only one dot dropped
  // Without an extension, the type's four characters serve as one, trailing space included.
  EXPECT_EQ(Str(gFTMAP[before + 3].extension), "Mp3 ");
  EXPECT_EQ(FT_EXT2OSType(QXP("a.HIFD")), FOURCC("HIFD"));
  EXPECT_EQ(FT_EXT2OSType(QXP("a.ttx")), FOURCC("TTX2"));  // registry before the table
  u8 out[256];
  FT_OSType2EXT(FOURCC("HIFD"), out);
  EXPECT_EQ(Str(out), ".hifd");
  // The search order depends on the direction: extension to type asks the registry first, type to
  // extension asks the table first.
  FT_OSType2EXT(FOURCC("TTPD"), out);  // the table before the registry
  EXPECT_EQ(Str(out), ".ttx");
  // The stored ".x" gets a dot put in front, which gives back the two dots registered.
  FT_OSType2EXT(FOURCC("DOTS"), out);
  EXPECT_EQ(Str(out), "..x");
  // The registry supplies extensions when a name is fixed.
  Name n("show.txt");
  FT_FIX_FILE_EXTENSION(n, FOURCC("HIFD"));
  EXPECT_EQ(n.str(), "show.hifd");
}

// The call answers true even when the name stays as it was. A type without a known extension, such
// as ABCD, takes an existing one off: clip.xyz becomes clip.
TEST(FtTypes, FixFileExtension) {
  struct Case {
    const char *name;
    const char *type;
    const char *want;
  } cases[] = {
      {"clip.txt", "MooV", "clip.mov"},  {"clip.txt", "TEXT", "clip.txt"},    {"clip", "ABCD", "clip"},
      {"clip.aiff", "AIFF", "clip.aiff.aiff"}, {"clip.xyz", "ABCD", "clip"}, {"clip", "JPEG", "clip.jpg"},
  };
  for (const auto &c : cases) {
    Name n(c.name);
    EXPECT_TRUE(FT_FIX_FILE_EXTENSION(n, FT_TEXT_TO_OSType(Name(c.type))));
    EXPECT_EQ(n.str(), c.want) << c.name << " " << c.type;
  }
  // 253 characters and the four of ".jpg" make 257, more than the 255 a length byte can count.
  Name full(std::string(253, 'a'));
  FT_FIX_FILE_EXTENSION(full, FOURCC("JPEG"));  // ".jpg" does not fit: left out
  EXPECT_EQ(full.str().size(), 253u);
}

// The buffer takes a length byte and 32 characters. It is filled even when the answer is false: a
// one-letter extension is still written, and one of 40 letters is cut to 32.
TEST(FtTypes, FileNameExtension) {
  u8 out[33];
  EXPECT_TRUE(FT_GET_FILENAME_EXTENSION(QXP("movie.mpeg"), out));
  EXPECT_EQ(Str(out), "mpeg");
  EXPECT_FALSE(FT_GET_FILENAME_EXTENSION(QXP("movie.m"), out));
  EXPECT_EQ(Str(out), "m");
  EXPECT_FALSE(FT_GET_FILENAME_EXTENSION(QXP("movie"), out));
  EXPECT_EQ(out[0], 0);
  Name longext("a." + std::string(40, 'e'));
  EXPECT_FALSE(FT_GET_FILENAME_EXTENSION(longext, out));
  EXPECT_EQ(out[0], 32);
}

TEST(FtNames, FixFileName) {
  struct Case {
    // These are std::string so that the case with a zero byte inside keeps its full length.
    std::string in, want;
  } cases[] = {
      {"a/b:c#d", "a_b_c-d"}, {"Caf\xE9", "Caf_"}, {".", "_"}, {"..", "__"}, {"...", "..."},
      {std::string("a\0b", 3), "a_b"}, {"tab\tx", "tab_x"}, {"", ""}, {".hidden", ".hidden"},
  };
  for (const auto &c : cases) {
    Name n(c.in);
    FT_FIX_FILENAME(n);
    EXPECT_EQ(n.str(), c.want);
  }
  FT_SPEC spec;
  FT_INIT_SPEC(&spec);
  spec.name[0] = 2;
  spec.name[1] = spec.name[2] = '.';
  // Either a spec or a bare name can be given, and whichever it is gets corrected in place; with
  // neither the call fails.
  EXPECT_TRUE(QX_FS_OBJ_VALIDATE_FILENAME(&spec, nullptr));
  EXPECT_EQ(Str(spec.name), "__");
  Name n("x:y");
  EXPECT_TRUE(QX_FS_OBJ_VALIDATE_FILENAME(nullptr, n));
  EXPECT_EQ(n.str(), "x_y");
  EXPECT_FALSE(QX_FS_OBJ_VALIDATE_FILENAME(nullptr, nullptr));
}

// Stricter than FT_FIX_FILENAME: # becomes an underscore instead of a hyphen, a tab is dropped
// instead of replaced, and accented letters turn into plain ones.
TEST(FtNames, FiksFileName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Caf\xE9#1.mov", "Cafe_1.mov"}, {"ab\tcd", "abcd"}, {"what?", "what_"},
      {"\xC4\xDF\xD7\xF7\xFF", "ASxxy"}, {"\x7F\x80\x81\xBF", "\x7F\x80__"}, {"a\"b<c>|d`e'", "a_b_c__d_e_"},
  };
  for (const auto &c : cases) {
    Name n(c.in);
    FT_FIKS_FILENAME(n);
    EXPECT_EQ(n.str(), c.want);
  }
  EXPECT_EQ(std::string(gFT_FIKS_LETTER).size(), 64u);
}

// A cut keeps whole escapes, in the framework's form and in the portable one alike: a
// Cyrillic letter is 7 characters either way, and half of one would name another file.
TEST(FtNames, CutsNeverSplitAnEscape) {
  // Each %u{44E} is 7 characters. A limit of 13 would lose the second one's closing brace, so the
  // cut falls back to 7; at 14 both fit.
  struct Case {
    const char *text;
    size_t max, length;
  } cases[] = {
      {"abcdef", 4, 4},
      {"abc", 10, 3},
      {"%u{44E}%u{44F}", 13, 7},
      {"%u{44E}%u{44F}", 14, 14},
      {"_u{44E}_u{44F}", 10, 7},
      {"ab_u{44E}", 8, 2},
      {"%x{FF}a", 5, 0},
      {"50%_u", 4, 4},  // no escape: plain characters
      {"_u{41}b", 3, 3},  // cp1252 holds 'A': never written as an escape, so plain text
  };
  for (const auto &c : cases) EXPECT_EQ(FT_ESCAPE_SAFE_CUT(c.text, c.max), c.length) << c.text << " to " << c.max;
}

// The limit covers the extension too: with 8 allowed, ".mov" takes 4 and leaves abcd.
TEST(FtNames, CutFileNameKeepsItsExtensionAndWholeEscapes) {
  std::string cyr;
  // Twelve escapes make 84 characters. With 61 allowed and 3 for ".dv", 58 remain, which hold
  // eight whole escapes, 56 characters.
  for (int i = 0; i < 12; ++i) cyr += "_u{44E}";
  struct Case {
    std::string in;
    u16 max;
    std::string want;
  } cases[] = {
      {"abcdefgh.mov", 8, "abcd.mov"},
      {"short.mov", 61, "short.mov"},
      {"nodotatall", 4, "nodotatall"},  // no extension to keep: whole
      {"a.longextension", 5, "a.longextension"},
      {cyr + ".dv", 61, cyr.substr(0, 56) + ".dv"},  // 58 would cut the ninth letter
      {"%u{44E}%u{44F}.dv", 12, "%u{44E}.dv"},
  };
  for (const auto &c : cases) {
    Name n(c.in);
    FT_CUT_FILENAME(n, c.max);
    EXPECT_EQ(n.str(), c.want) << c.in << " to " << c.max;
  }
}

// The names of outputs as the disk holds them: the code page's characters made portable by
// the same rule, every other character kept.
TEST(FtNames, FiksFileNameInUtf8) {
  // A lone E9 byte is an accented e in the code page but invalid as UTF-8, so here it becomes an
  // underscore and not an e.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Caf\xC3\xA9#1.mov", "Cafe_1.mov"},
      {"\xD0\x98\xD0\xBD\xD1\x82\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8C\xD1\x8E?.dv", "\xD0\x98\xD0\xBD\xD1\x82\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8C\xD1\x8E_.dv"},
      {"\xD9\x85\xD9\x8F\xD9\x82.dv", "\xD9\x85\xD9\x8F\xD9\x82.dv"},  // a combining mark stays
      {"ab\tcd", "abcd"},
      {"caf\xE9.dv", "caf_.dv"},                      // a byte that is not UTF-8
      {"\xE2\x80\xA6 \xE2\x82\xAC", "_ \xE2\x82\xAC"},  // U+2026 is 0x85 (a mark), the euro 0x80 (kept)
  };
  for (const auto &c : cases) EXPECT_EQ(FT_FIKS_FILENAME_UTF8(c.in), c.want) << c.in;
}

// The cut counts characters, never ends inside one or between a letter and its mark, keeps
// the extension, and holds the name to 255 bytes.
TEST(FtNames, CutFileNameInUtf8ByWholeCharacters) {
  auto times = [](const std::string &s, int n) {
    std::string r;
    while (n-- > 0) r += s;
    return r;
  };
  // Widths in UTF-8 matter for the byte limit: go takes 3 bytes, the others 2 each. Damma is a
  // combining mark that belongs to the letter before it.
  const std::string zhe = "\xD0\x96", go = "\xE8\xAA\x9E", meem = "\xD9\x85", damma = "\xD9\x8F";
  // Two limits apply. 126 zhe and ".dv" are 252 + 3 = 255 bytes and fit; ".mov" makes 256, so one
  // letter goes. A name without a dot escapes the character limit but not the byte limit: 90 go
  // are 270 bytes, cut to 85, exactly 255.
  struct Case {
    std::string in;
    u16 max;
    std::string want;
  } cases[] = {
      {times(zhe, 8) + ".mov", 8, times(zhe, 4) + ".mov"},
      {times(zhe, 9), 61, times(zhe, 9)},
      {times(zhe, 9), 4, times(zhe, 9)},                        // no extension to keep: whole
      {zhe + "." + times(zhe, 9), 5, zhe + "." + times(zhe, 9)},  // the extension alone is too long
      {times(zhe, 126) + ".dv", 61, times(zhe, 58) + ".dv"},
      {"ab" + times(go, 70) + ".dv", 61, "ab" + times(go, 56) + ".dv"},
      {times(meem + damma, 10) + ".dv", 8, times(meem + damma, 2) + ".dv"},  // 5: a mark would be parted
      {times(zhe, 126) + ".dv", 200, times(zhe, 126) + ".dv"},                // 255 bytes: fits
      {times(zhe, 126) + ".mov", 200, times(zhe, 125) + ".mov"},              // 256 bytes: one letter less
      {times(go, 90), 200, times(go, 85)},                                    // no dot: cut by bytes only
  };
  for (const auto &c : cases) EXPECT_EQ(FT_CUT_FILENAME_UTF8(c.in, c.max), c.want) << c.in << " to " << c.max;
  // The mark counts as a character of its own: a, b, go, meem and damma.
  EXPECT_EQ(FT_UTF8_CHARACTERS("ab" + go + meem + damma), 5u);
}

TEST(FtSpec, CopiesAndStoredForm) {
  FT_SPEC a;
  FT_INIT_SPEC(&a);
  // Negative and with unequal bytes, so a lost sign or swapped byte order shows: -101 is FF9B in
  // 16 bits.
  a.vRefNum = -101;
  a.parID = 0x01020304;
  a.name[0] = 3;
  std::memcpy(a.name + 1, "abc", 3);
  std::strcpy(a.path, "Disk:Folder:");
  FT_SPEC b;
  FT_INIT_SPEC(&b);
  b.name[0] = 1;
  b.name[1] = 'z';
  // Copies volume, parent and path but leaves the target's name alone; FT_FSSpec_COPY below takes
  // the name as well.
  FT_FSSpec_COPY_DIR(&a, &b);
  EXPECT_EQ(b.vRefNum, -101);
  EXPECT_EQ(b.parID, 0x01020304);
  EXPECT_EQ(Str(b.name), "z");
  EXPECT_STREQ(b.path, "Disk:Folder:");
  FT_FSSpec_COPY(&a, &b);
  EXPECT_EQ(Str(b.name), "abc");

  // Neither buffer is initialised, so the zero bytes checked below have to come from the encoder.
  u8 le[kFT_SPEC_SIZE], be[kFT_SPEC_SIZE];
  FT_SPEC_ENCODE(&a, le, kFT_SPEC_LITTLE_ENDIAN);
  FT_SPEC_ENCODE(&a, be, kFT_SPEC_BIG_ENDIAN);
  const u8 le_head[] = {0x9B, 0xFF, 0x04, 0x03, 0x02, 0x01, 3, 'a', 'b', 'c', 0};
  const u8 be_head[] = {0xFF, 0x9B, 0x01, 0x02, 0x03, 0x04, 3, 'a', 'b', 'c', 0};
  EXPECT_EQ(std::memcmp(le, le_head, sizeof le_head), 0);
  EXPECT_EQ(std::memcmp(be, be_head, sizeof be_head), 0);
  // The path starts at 262: 2 bytes of volume, 4 of parent and 256 for the whole name field,
  // however short the name is.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(le + 262)), "Disk:Folder:");
  EXPECT_EQ(le[kFT_SPEC_SIZE - 1], 0);
  FT_SPEC back;
  FT_SPEC_DECODE(be, &back, kFT_SPEC_BIG_ENDIAN);
  EXPECT_EQ(back.vRefNum, -101);
  EXPECT_EQ(back.parID, 0x01020304);
  EXPECT_EQ(Str(back.name), "abc");
  EXPECT_STREQ(back.path, "Disk:Folder:");
  // A stored path without its terminator is read bounded.
  std::memset(le + 262, 'p', 260);
  FT_SPEC_DECODE(le, &back, kFT_SPEC_LITTLE_ENDIAN);
  // Of the 260 bytes overwritten, 259 are kept, leaving room for the terminator.
  EXPECT_EQ(std::strlen(back.path), 259u);
}

}  // namespace
