// Fonts and text: the family registry with its aliases, the built-in font's metrics and
// pixels, faces, widths, the wrapped text box, and FreeType text when DejaVu is installed.
// ctest-label: tsan
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "font_memo.h"
#include "fs.h"
#include "test_support.h"

#include "counted.h"
#include "golden_png.h"

namespace {

constexpr RGBColor kWhite{65535, 65535, 65535};
constexpr RGBColor kBlack{0, 0, 0};

bool Same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

class Canvas : public ::testing::Test {
 protected:
  void SetUp() override {
    TEXT_TEST_INSTALL({"Geneva", "Helvetica"});
    Rect r{0, 0, 40, 80};
    ASSERT_EQ(NewGWorld(&world_, 32, &r, nullptr, nullptr, 0), noErr);
    SetGWorld(world_, nullptr);
    EraseRect(&r);
  }
  void TearDown() override {
    SetGWorld(nullptr, nullptr);
    DisposeGWorld(world_);
    TEXT_TEST_REMOVE();
    TEXT_SET_ANTIALIAS(false);
  }
  RGBColor At(s16 h, s16 v) {
    RGBColor c;
    GetCPixel(h, v, &c);
    return c;
  }
  // Rows [top, bottom) that hold any non-white pixel.
  std::vector<int> InkedRows() {
    std::vector<int> rows;
    for (s16 v = 0; v < 40; ++v)
      for (s16 h = 0; h < 80; ++h)
        if (!Same(At(h, v), kWhite)) {
          rows.push_back(v);
          break;
        }
    return rows;
  }
  GWorldPtr world_ = nullptr;
};

using vexa_test::Str;

TEST_F(Canvas, TestFamiliesFollowTheBuiltInFont) {
  std::vector<std::string> names = TEXT_FAMILY_NAMES();
  EXPECT_EQ(names, (std::vector<std::string>{kTEXT_BUILTIN_FAMILY, "Geneva", "Helvetica"}));
  s16 n = -1;
  GetFNum(QXP("helvetica"), &n);
  EXPECT_EQ(n, 3);
  GetFNum(QXP("Monaco"), &n);
  EXPECT_EQ(n, 0);
  Str255 name;
  GetFontName(2, name);
  EXPECT_EQ(Str(name), "Geneva");
  GetFontName(9, name);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(TEXT_ALIAS_TARGET("Geneva"), "");  // no alias applies to installed test names
}

TEST_F(Canvas, BuiltInMetricsGrowByWholeSteps) {
  struct Case {
    s16 size, face;
    s16 ascent, descent, leading, widthOfAbc;
  };
  const Case cases[] = {
      {.size = 12, .face = 0, .ascent = 7, .descent = 2, .leading = 1, .widthOfAbc = 18},
      {.size = 9, .face = 0, .ascent = 7, .descent = 2, .leading = 1, .widthOfAbc = 18},
      {.size = 18, .face = 0, .ascent = 14, .descent = 4, .leading = 2, .widthOfAbc = 36},
      {.size = 12, .face = bold, .ascent = 7, .descent = 2, .leading = 1, .widthOfAbc = 21},
      {.size = 0, .face = 0, .ascent = 7, .descent = 2, .leading = 1, .widthOfAbc = 18},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size * 10 + c.face);
    TextFont(2);
    TextSize(c.size);
    TextFace(c.face);
    FontInfo fi;
    GetFontInfo(&fi);
    EXPECT_EQ(fi.ascent, c.ascent);
    EXPECT_EQ(fi.descent, c.descent);
    EXPECT_EQ(fi.leading, c.leading);
    EXPECT_EQ(StringWidth(QXP("abc")), c.widthOfAbc);
    EXPECT_EQ(TextWidth("xabcx", 1, 3), c.widthOfAbc);
  }
  EXPECT_EQ(StringWidth(nullptr), 0);
}

TEST_F(Canvas, DrawStringPlotsAboveTheBaselineAndMovesThePen) {
  MoveTo(2, 10);
  DrawString(QXP("|"));  // 0x7C: one full column of 7 dots
  EXPECT_EQ(InkedRows(), (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(Same(At(4, 3), kBlack));
  Point pen;
  GetPen(&pen);
  EXPECT_EQ(pen.h, 8);
  EXPECT_EQ(pen.v, 10);
  TextFace(underline);
  DrawString(QXP("-"));
  EXPECT_TRUE(Same(At(8, 11), kBlack));
  EXPECT_TRUE(Same(At(13, 11), kBlack));
}

TEST_F(Canvas, StylesAddTheirStepsToEachAdvance) {
  struct Case {
    s16 face, size, widthOfAbc, widMax;
  };
  const Case cases[] = {
      {.face = italic, .size = 12, .widthOfAbc = 18, .widMax = 6},
      {.face = outline, .size = 12, .widthOfAbc = 21, .widMax = 7},
      {.face = shadow, .size = 12, .widthOfAbc = 24, .widMax = 8},
      {.face = condense, .size = 12, .widthOfAbc = 15, .widMax = 5},
      {.face = extend, .size = 12, .widthOfAbc = 21, .widMax = 7},
      {.face = condense | extend, .size = 12, .widthOfAbc = 18, .widMax = 6},
      {.face = bold | shadow, .size = 12, .widthOfAbc = 27, .widMax = 9},
      {.face = extend, .size = 18, .widthOfAbc = 42, .widMax = 14},  // a step is a dot: 2 pixels
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.face * 100 + c.size);
    TextFont(2);
    TextSize(c.size);
    TextFace(c.face);
    EXPECT_EQ(StringWidth(QXP("abc")), c.widthOfAbc);
    FontInfo fi;
    GetFontInfo(&fi);
    EXPECT_EQ(fi.widMax, c.widMax);
  }
}

TEST_F(Canvas, OutlineShadowAndItalicReshapeTheGlyph) {
  // '|' in plain text is the column h = 4, rows 3 to 9 (baseline 10).
  auto column = [this](s16 h, s16 top, s16 bottom) {
    std::string dots;
    for (s16 v = top; v < bottom; ++v) dots += Same(At(h, v), kBlack) ? 'X' : '.';
    return dots;
  };
  struct Case {
    s16 face;
    std::string col3, col4, col5, col6;  // rows 2 to 11
  };
  const Case cases[] = {
      {.face = outline, .col3 = "XXXXXXXXX.", .col4 = "X.......X.", .col5 = "XXXXXXXXX.", .col6 = ".........."},
      {.face = shadow, .col3 = "XXXXXXXXX.", .col4 = "X.......XX", .col5 = "XXXXXXXXXX", .col6 = ".XXXXXXXXX"},
      // Rows 3 to 5 lie 4 to 6 dots above the baseline and slide one to the right.
      {.face = italic, .col3 = "..........", .col4 = "....XXXX..", .col5 = ".XXX......", .col6 = ".........."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.face);
    Rect all{0, 0, 40, 80};
    EraseRect(&all);
    TextFont(2);
    TextSize(12);
    TextFace(c.face);
    MoveTo(2, 10);
    DrawString(QXP("|"));
    EXPECT_EQ(column(3, 2, 12), c.col3);
    EXPECT_EQ(column(4, 2, 12), c.col4);
    EXPECT_EQ(column(5, 2, 12), c.col5);
    EXPECT_EQ(column(6, 2, 12), c.col6);
  }
}

TEST_F(Canvas, OutlinedTextLeavesWhatLiesUnderItsInside) {
  Rect all{0, 0, 40, 80};
  const RGBColor red{65535, 0, 0};
  RGBForeColor(&red);
  PaintRect(&all);
  RGBForeColor(&kBlack);
  TextFont(2);
  TextSize(12);
  TextFace(outline);
  MoveTo(2, 10);
  DrawString(QXP("|"));
  EXPECT_TRUE(Same(At(4, 5), red));
  EXPECT_TRUE(Same(At(3, 5), kBlack));
}

TEST(TextStyles, EveryFaceMatchesItsGoldenPicture) {
  TEXT_TEST_INSTALL({"Geneva"});
  Rect r{0, 0, 112, 120};
  GWorldPtr w = nullptr;
  ASSERT_EQ(NewGWorld(&w, 32, &r, nullptr, nullptr, 0), noErr);
  SetGWorld(w, nullptr);
  EraseRect(&r);
  TextFont(2);
  TextSize(18);
  const s16 faces[] = {0, bold, italic, underline, outline, shadow, condense, extend};
  for (size_t i = 0; i < std::size(faces); ++i) {
    TextFace(faces[i]);
    MoveTo(s16(4 + (i % 2) * 60), s16(20 + (i / 2) * 26));
    DrawString(QXP("Ag|"));
  }
  EXPECT_TRUE(vexa_test::MatchesGolden(GetGWorldPixMap(w), "tests/platform/golden/text_styles.png"));
  SetGWorld(nullptr, nullptr);
  DisposeGWorld(w);
  TEXT_TEST_REMOVE();
}

// Every character of the code page reaches the screen as a glyph of its own; only the bytes the
// code page leaves undefined draw the box.
TEST_F(Canvas, EveryCharacterOfTheCodePageHasItsOwnGlyph) {
  auto dots = [this](u8 ch) {
    Rect r{0, 0, 40, 80};
    EraseRect(&r);
    MoveTo(0, 10);
    u8 text[2] = {1, ch};
    DrawString(text);
    std::string out;
    for (s16 v = 0; v < 12; ++v)
      for (s16 h = 0; h < 6; ++h) out += Same(At(h, v), kWhite) ? '.' : '#';
    return out;
  };
  const std::string box = dots(0x7F);
  EXPECT_NE(box.find('#'), std::string::npos);
  const std::string undefined = "\x81\x8D\x8F\x90\x9D";
  std::map<std::string, int> seen;
  for (int ch = 0x21; ch <= 0xFF; ++ch) {
    if (ch == 0x7F || ch == 0xA0) continue;
    std::string d = dots(u8(ch));
    if (undefined.find(char(ch)) != std::string::npos) {
      EXPECT_EQ(d, box) << std::hex << ch;
      continue;
    }
    EXPECT_NE(d, box) << std::hex << ch;
    auto [it, fresh] = seen.emplace(d, ch);
    EXPECT_TRUE(fresh) << std::hex << ch << " looks like " << it->second;
  }
  EXPECT_EQ(dots(0xA0), dots(' '));
  u8 ellipsis[2] = {1, 0x85};
  EXPECT_EQ(StringWidth(ellipsis), 6);
}

// A name's escapes draw as the characters they stand for: the built-in font holds the code
// page only, so a letter beyond it shows as '?', one step wide; text that only looks like an
// escape stays as it is.
TEST_F(Canvas, ANamesEscapesDrawAsItsCharacters) {
  auto ink = [this](const std::string &text) {
    Rect r{0, 0, 40, 80};
    EraseRect(&r);
    MoveTo(0, 10);
    Str255 s;
    s[0] = u8(text.size());
    std::memcpy(s + 1, text.data(), text.size());
    DrawString(s);
    std::string out;
    for (s16 v = 0; v < 12; ++v)
      for (s16 h = 0; h < 80; ++h) out += Same(At(h, v), kWhite) ? '.' : '#';
    return out;
  };
  EXPECT_EQ(ink("a%u{416}b"), ink("a?b"));
  EXPECT_EQ(StringWidth(QXP("%u{416}%u{E9}")), 7 * 6);  // "%u{E9}" is no escape (the code page holds é)
  EXPECT_EQ(StringWidth(QXP("%u{41}")), 36);
  std::string real;
  for (int i = 0; i < 47; ++i) real += "\xD1\x8E";
  Str255 standIn;
  ASSERT_EQ(FS_NAME_FROM_UNIX(real + ".dv", standIn), noErr);
  EXPECT_EQ(StringWidth(standIn), 6 * 50);
}

TEST_F(Canvas, TextBoxWrapsAtSpacesAndReturns) {
  struct Case {
    const char *text;
    s16 width;
    int lines;
  };
  const Case cases[] = {
      {.text = "aaa bbb ccc", .width = 80, .lines = 1},
      {.text = "aaa bbb ccc", .width = 30, .lines = 3},   // five cells a line
      {.text = "aaa bbb ccc", .width = 45, .lines = 2},   // "aaa bbb" fits in 7 cells
      {.text = "aaa\rbbb", .width = 80, .lines = 2},
      {.text = "abcdefghij", .width = 30, .lines = 2},    // a long word breaks
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Rect all{0, 0, 40, 80};
    EraseRect(&all);
    Rect box{0, 0, 40, c.width};
    TETextBox(c.text, s32(std::strlen(c.text)), &box, teFlushLeft);
    std::vector<int> rows = InkedRows();
    ASSERT_FALSE(rows.empty());
    int bands = 1;
    for (size_t i = 1; i < rows.size(); ++i) bands += rows[i] != rows[i - 1] + 1;
    EXPECT_EQ(bands, c.lines);
    for (s16 v = 0; v < 40; ++v)
      for (s16 h = c.width; h < 80; ++h) ASSERT_TRUE(Same(At(h, v), kWhite)) << "ink outside the box";
  }
}

TEST_F(Canvas, TextBoxCentresAndFlushesRight) {
  auto leftmost = [this] {
    int l = 80;
    for (s16 v = 0; v < 10; ++v)
      for (s16 h = 0; h < 60; ++h)
        if (!Same(At(h, v), kWhite)) l = std::min<int>(l, h);
    return l;
  };
  Rect box{0, 0, 10, 60};
  TETextBox("ab", 2, &box, teCenter);  // 12 wide
  EXPECT_EQ(leftmost(), 24);
  TETextBox("ab", 2, &box, teFlushRight);
  EXPECT_EQ(leftmost(), 48);
  TETextBox("ab", 2, &box, teFlushDefault);
  EXPECT_EQ(leftmost(), 0);
}

// The machine's fonts: only where DejaVu is installed (fonts-dejavu-core).
class RealFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    TEXT_TEST_REMOVE();
    if (TEXT_ALIAS_TARGET("Geneva").empty()) GTEST_SKIP() << "no family stands in for Geneva";
  }
  void TearDown() override {
    SetGWorld(nullptr, nullptr);
    DisposeGWorld(world);
  }
  // A white world of size r, made current, drawing in Geneva; false when it cannot be had.
  bool GenevaWorld(Rect r) {
    GetFNum(QXP("geneva"), &geneva);
    if (geneva <= 1 || NewGWorld(&world, 32, &r, nullptr, nullptr, 0) != noErr) return false;
    SetGWorld(world, nullptr);
    EraseRect(&r);
    TextFont(geneva);
    return true;
  }
  s16 geneva = 0;
  GWorldPtr world = nullptr;
};

TEST_F(RealFonts, AliasesMapToInstalledFamiliesAndDrawWithoutGreys) {
  EXPECT_FALSE(TEXT_ALIAS_TARGET("Monaco").empty());
  EXPECT_EQ(TEXT_ALIAS_TARGET("No Such Font"), "");
  ASSERT_TRUE(GenevaWorld(Rect{0, 0, 20, 60}));
  TextSize(12);
  FontInfo fi;
  GetFontInfo(&fi);
  EXPECT_GE(fi.ascent, 9);
  EXPECT_GE(fi.descent, 2);
  s16 plain = StringWidth(QXP("Wide text"));
  EXPECT_GT(plain, 30);
  u8 euro[2] = {1, 0x80};
  EXPECT_GT(StringWidth(euro), 3);
  MoveTo(1, 14);
  DrawString(QXP("Wide"));
  int black = 0, other = 0;
  for (s16 v = 0; v < 20; ++v)
    for (s16 h = 0; h < 60; ++h) {
      RGBColor c;
      GetCPixel(h, v, &c);
      black += Same(c, kBlack);
      other += !Same(c, kBlack) && !Same(c, kWhite);
    }
  EXPECT_GT(black, 20);
  EXPECT_EQ(other, 0);  // anti-aliasing is off
  TextFace(bold);
  EXPECT_GE(StringWidth(QXP("Wide text")), plain);
}

// A Cyrillic letter of a name is drawn from the font file when it holds one.
TEST_F(RealFonts, ANamesLettersBeyondTheCodePageDrawFromTheFont) {
  ASSERT_TRUE(GenevaWorld(Rect{0, 0, 20, 40}));
  TextSize(12);
  auto ink = [&](ConstStringPtr text) {
    Rect r{0, 0, 20, 40};
    EraseRect(&r);
    MoveTo(1, 14);
    DrawString(text);
    std::string out;
    for (s16 v = 0; v < 20; ++v)
      for (s16 h = 0; h < 40; ++h) {
        RGBColor c;
        GetCPixel(h, v, &c);
        out += Same(c, kWhite) ? '.' : '#';
      }
    return out;
  };
  const std::string zhe = ink(QXP("%u{416}")), question = ink(QXP("?"));
  if (zhe == question) GTEST_SKIP() << "the family standing in for Geneva has no Cyrillic";
  EXPECT_NE(zhe.find('#'), std::string::npos);
  EXPECT_NE(ink(QXP("%u{416}")), ink(QXP("%u{417}")));
}

// fontconfig picks a family's file once per weight and slant; every size draws from it.
TEST_F(RealFonts, EverySizeOfAFamilyDrawsInItsOwnStyle) {
  ASSERT_TRUE(GenevaWorld(Rect{0, 0, 10, 10}));
  const s16 sizes[] = {10, 20, 40};
  s16 widths[2][3] = {};
  for (int b = 0; b < 2; ++b)
    for (int i = 0; i < 3; ++i) {
      TextFace(b ? bold : 0);
      TextSize(sizes[i]);
      widths[b][i] = StringWidth(QXP("Wide text"));
    }
  for (int b = 0; b < 2; ++b)
    for (int i = 1; i < 3; ++i) {
      SCOPED_TRACE(testing::Message() << (b ? "bold " : "plain ") << sizes[i]);
      // Twice the size, about twice as wide (hinting rounds each advance).
      EXPECT_NEAR(widths[b][i], 2 * widths[b][i - 1], widths[b][i] / 8);
    }
  for (int i = 0; i < 3; ++i) EXPECT_GT(widths[1][i], widths[0][i]) << "bold at " << sizes[i];
  TextFace(0);
}

// The sizes of one font file share its face: each draws as it would with the file to itself,
// whichever size was made or drawn last.
TEST_F(RealFonts, SizesSharingAFileDrawAsIfAlone) {
  const Rect r{0, 0, 40, 100};
  ASSERT_TRUE(GenevaWorld(r));
  const PixMap *pm = GetGWorldPixMap(world);
  auto drawn = [&](s16 size) {
    EraseRect(&r);
    TextSize(size);
    MoveTo(1, 32);
    DrawString(QXP("Wide"));
    return std::string(reinterpret_cast<const char *>(pm->baseAddr), size_t(pm->rowBytes) * 40);
  };
  const s16 sizes[] = {9, 24, 12};
  std::string alone[3];
  for (int i = 0; i < 3; ++i) {
    TEXT_TEST_REMOVE();
    alone[i] = drawn(sizes[i]);
  }
  TEXT_TEST_REMOVE();
  for (const s16 size : sizes) {
    TextSize(size);
    StringWidth(QXP("W"));  // each size made before any draws the rest
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(drawn(sizes[i]) == alone[i]) << "at " << sizes[i];
  EXPECT_FALSE(alone[0] == alone[2]);
}

// The remembered answers of fontconfig: a start that takes them from the memo draws what
// fontconfig's own answers draw, and a memo that is no longer current is not trusted.
class RememberedFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    TEXT_SET_FONT_MEMO("");
    if (TEXT_ALIAS_TARGET("Geneva").empty()) GTEST_SKIP() << "no family stands in for Geneva";
    TEXT_SET_FONT_MEMO(memo);
  }
  void TearDown() override { TEXT_SET_FONT_MEMO(""); }
  // A white world of size r, made current, drawing in Geneva; null when it cannot be had.
  static GWorldPtr GenevaWorld(Rect r) {
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 32, &r, nullptr, nullptr, 0) != noErr) return nullptr;
    SetGWorld(world, nullptr);
    EraseRect(&r);
    s16 geneva = 0;
    GetFNum(QXP("Geneva"), &geneva);
    TextFont(geneva);
    return world;
  }
  static void Dispose(GWorldPtr world) {
    SetGWorld(nullptr, nullptr);
    DisposeGWorld(world);
  }
  // A fresh registry (as at a start) drawing plain and bold lines in Geneva at three sizes;
  // every pixel of the picture.
  std::vector<u32> Drawn() {
    TEXT_SET_FONT_MEMO(memo);
    Rect r{0, 0, 70, 160};
    GWorldPtr world = GenevaWorld(r);
    if (!world) return {};
    const struct {
      s16 face, size, v;
    } lines[] = {{0, 10, 12}, {bold, 13, 30}, {bold, 22, 60}};
    for (const auto &l : lines) {
      TextFace(l.face);
      TextSize(l.size);
      MoveTo(2, l.v);
      DrawString(QXP("Ingest Wq"));
    }
    TextFace(0);
    std::vector<u32> px;
    for (s16 v = 0; v < r.bottom; ++v)
      for (s16 h = 0; h < r.right; ++h) {
        RGBColor c;
        GetCPixel(h, v, &c);
        px.push_back(u32(c.red >> 8) << 16 | u32(c.green >> 8) << 8 | u32(c.blue >> 8));
      }
    Dispose(world);
    return px;
  }
  FONT_MEMO Read() {
    FONT_MEMO m;
    EXPECT_TRUE(FONT_MEMO_READ(memo, &m));
    return m;
  }
  vexa_test::TempDir dir;
  const std::string memo = (dir / "cache/vexa-relayon/fonts").string();
};

TEST_F(RememberedFonts, ARememberedStartDrawsTheSamePixelsWithoutAskingFontconfig) {
  const u32 before = TEXT_FONTCONFIG_ASKED();
  const std::vector<u32> asked = Drawn();
  ASSERT_FALSE(asked.empty());
  EXPECT_GT(TEXT_FONTCONFIG_ASKED(), before);
  ASSERT_TRUE(std::filesystem::exists(memo));
  EXPECT_EQ(Read().files.size(), 2u) << "plain and bold";
  const u32 asked_count = TEXT_FONTCONFIG_ASKED();
  EXPECT_EQ(Drawn(), asked);
  EXPECT_EQ(TEXT_FONTCONFIG_ASKED(), asked_count) << "the second start took everything from the memo";
  // A style the memo does not hold is asked for, and remembered from then on.
  TEXT_SET_FONT_MEMO(memo);
  GWorldPtr world = GenevaWorld(Rect{0, 0, 20, 60});
  ASSERT_TRUE(world);
  TextFace(italic);
  EXPECT_GT(StringWidth(QXP("Wq")), 0);
  TextFace(0);
  Dispose(world);
  EXPECT_EQ(TEXT_FONTCONFIG_ASKED(), asked_count + 1) << "one match, no family list";
  EXPECT_EQ(Read().files.size(), 3u);
}

// The start opens the memo's font files ahead, beside the framework's start: the first drawing
// takes those faces instead of opening its files, and draws the same pixels.
TEST_F(RememberedFonts, FacesOpenedAheadOfTheFirstDrawingDrawTheSamePixels) {
  // The widths of the drawn lines' text in each of their faces.
  auto widths = [] {
    GWorldPtr world = GenevaWorld(Rect{0, 0, 4, 4});
    std::vector<s16> out;
    for (const auto &[face, size] : {std::pair<s16, s16>{0, 10}, {bold, 13}, {bold, 22}}) {
      TextFace(face);
      TextSize(size);
      out.push_back(StringWidth(QXP("Ingest Wq")));
    }
    TextFace(0);
    Dispose(world);
    return out;
  };
  const std::vector<s16> measured = widths();
  const std::vector<u32> asked = Drawn();  // the memo, with the plain and the bold file
  ASSERT_FALSE(asked.empty());
  TEXT_SET_FONT_MEMO(memo);  // a fresh registry, as at the next start
  TEXT_PREPARE();
  // Measured from the advances the preparing thread read, no face opened.
  const u32 loaded = TEXT_GLYPHS_LOADED();
  EXPECT_EQ(widths(), measured);
  EXPECT_EQ(TEXT_GLYPHS_LOADED(), loaded);
  EXPECT_EQ(Drawn(), asked);
  EXPECT_EQ(TEXT_FACES_OPENED_AHEAD(), 2u) << "plain and bold, each file once";
}

TEST_F(RememberedFonts, AMemoThatIsNoLongerCurrentIsNotTrustedAndIsWrittenAgain) {
  const std::vector<u32> asked = Drawn();
  ASSERT_FALSE(asked.empty());
  const FONT_MEMO good = Read();
  ASSERT_FALSE(good.stamps.empty());
  const FONT_MEMO_KEY plainKey{TEXT_ALIAS_TARGET("Geneva"), false, false}, boldKey{std::get<0>(plainKey), true, false};
  ASSERT_TRUE(good.files.count(plainKey) && good.files.count(boldKey));
  // A memo whose plain face names the bold file: trusted while current, so its pixels differ.
  FONT_MEMO wrong = good;
  wrong.files[plainKey] = good.files.at(boldKey);
  ASSERT_TRUE(FONT_MEMO_WRITE(memo, wrong));
  EXPECT_NE(Drawn(), asked) << "a current memo is what the start draws from";
  struct Case {
    const char *what;
    void (*stale)(FONT_MEMO &m, const FONT_MEMO_KEY &plain);
  } cases[] = {
      {"the font file's date", [](FONT_MEMO &m, const FONT_MEMO_KEY &k) { m.files[k].stamp.modifiedNs += 1; }},
      {"a configuration file's date", [](FONT_MEMO &m, const FONT_MEMO_KEY &) { m.stamps.front().modifiedNs -= 1; }},
      {"a file fontconfig would read appeared",
       [](FONT_MEMO &m, const FONT_MEMO_KEY &) {
         FONT_MEMO_STAMP missing;  // recorded as missing, though it is there
         missing.path = "/";
         m.stamps.push_back(missing);
       }},
      {"another environment", [](FONT_MEMO &m, const FONT_MEMO_KEY &) { m.environment += ";FC_LANG=xx"; }},
      {"another fontconfig library",
       [](FONT_MEMO &m, const FONT_MEMO_KEY &) {
         // The version is the library file's: a start whose memo holds does not load it to ask.
         auto library = std::find_if(m.stamps.begin(), m.stamps.end(), [](const FONT_MEMO_STAMP &s) {
           return s.path.find("libfontconfig") != std::string::npos;
         });
         if (library == m.stamps.end())
           ADD_FAILURE() << "the memo holds no stamp of fontconfig's library";
         else
           library->modifiedNs += 1;
       }},
  };
  for (const Case &c : cases) {
    FONT_MEMO stale = wrong;
    c.stale(stale, plainKey);
    ASSERT_TRUE(FONT_MEMO_WRITE(memo, stale));
    const u32 count = TEXT_FONTCONFIG_ASKED();
    EXPECT_EQ(Drawn(), asked) << c.what;
    EXPECT_GT(TEXT_FONTCONFIG_ASKED(), count) << c.what;
    // Written again from fontconfig's answers, and current.
    const FONT_MEMO again = Read();
    EXPECT_EQ(again.files.at(plainKey).path, good.files.at(plainKey).path) << c.what;
    const u32 after = TEXT_FONTCONFIG_ASKED();
    EXPECT_EQ(Drawn(), asked) << c.what;
    EXPECT_EQ(TEXT_FONTCONFIG_ASKED(), after) << c.what;
  }
  // Not a memo at all.
  vexa_test::write_file(memo, "vexa-relayon fonts 1\nenv\tx\n");
  EXPECT_EQ(Drawn(), asked);
  EXPECT_EQ(Read().files.size(), 2u);
}

// What a start measures, taken from the memo of the faces measured at the run before: the
// same widths and metrics as the font files give, with no glyph loaded.
class MeasuredFonts : public RememberedFonts {
 protected:
  struct Measure {
    const char *family;
    s16 face, size;
    bool aa;
    const char *text;
  };
  struct Measured {
    s16 width;
    FontInfo info;
    bool operator==(const Measured &o) const {
      return width == o.width && info.ascent == o.info.ascent && info.descent == o.info.descent &&
             info.widMax == o.info.widMax && info.leading == o.info.leading;
    }
  };
  // Each text's width and its face's metrics, measured in the registry as it stands.
  std::vector<Measured> Measures(const std::vector<Measure> &measures) {
    GWorldPtr world = GenevaWorld(Rect{0, 0, 4, 4});
    if (!world) return {};
    std::vector<Measured> out;
    for (const Measure &m : measures) {
      s16 number = 0;
      GetFNum(vexa_test::Counted(m.family), &number);
      TEXT_SET_ANTIALIAS(m.aa);
      TextFont(number);
      TextFace(m.face);
      TextSize(m.size);
      Measured one{};
      one.width = TextWidth(m.text, 0, s16(std::strlen(m.text)));
      GetFontInfo(&one.info);
      out.push_back(one);
    }
    TEXT_SET_ANTIALIAS(false);
    TextFace(0);
    Dispose(world);
    return out;
  }
  FONT_MEMO_ADVANCES Advances() {
    FONT_MEMO_ADVANCES m;
    EXPECT_TRUE(FONT_MEMO_ADVANCES_READ(FONT_MEMO_ADVANCES_FILE(memo), &m));
    return m;
  }
  // A start that measures `measures`, then ends (writing what it learnt).
  void Run(const std::vector<Measure> &measures) {
    TEXT_SET_FONT_MEMO(memo);
    Measures(measures);
    TEXT_SET_FONT_MEMO(memo);
  }
  const std::string advances = FONT_MEMO_ADVANCES_FILE(memo);
};

TEST_F(MeasuredFonts, WidthsFromTheMemoAreTheFontFilesWidthsWithNoGlyphLoaded) {
  // Families with a bold and italic of their own and without, sizes hinted apart, the styles
  // that change advances, both targets, and characters the files lack (drawn in dots).
  std::vector<Measure> measures;
  const char *texts[] = {"Ingest Wq, 10:24", "\x80 \xe9\xc4\xdf \x95\x85", "\x81\x8d\x7f"};
  for (const char *family : {"Geneva", "Monaco", "Times"})
    for (const s16 size : {9, 12, 13, 22})
      for (const s16 face : {0, int(bold), int(italic), bold | italic, int(outline), shadow | condense, extend | underline})
        for (const bool aa : {false, true})
          for (const char *text : texts) measures.push_back({family, face, size, aa, text});
  TEXT_SET_FONT_MEMO("");
  const std::vector<Measured> files = Measures(measures);
  ASSERT_EQ(files.size(), measures.size());
  Run(measures);  // the run that learns them
  ASSERT_TRUE(std::filesystem::exists(advances));
  TEXT_SET_FONT_MEMO(memo);
  const u32 loaded = TEXT_GLYPHS_LOADED();
  const std::vector<Measured> remembered = Measures(measures);
  EXPECT_EQ(TEXT_GLYPHS_LOADED(), loaded) << "measured from the memo alone";
  ASSERT_EQ(remembered.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const Measure &m = measures[i];
    EXPECT_TRUE(remembered[i] == files[i]) << m.family << " " << m.size << " face " << m.face << (m.aa ? " aa" : " mono")
                                           << " \"" << m.text << "\": " << remembered[i].width << " against "
                                           << files[i].width;
  }
  const std::string written = vexa_test::read_file(advances);
  TEXT_SET_FONT_MEMO(memo);
  EXPECT_EQ(vexa_test::read_file(advances), written) << "nothing new learnt, the memo stands as it was";
  // A wrapped text box lays out from the memo as from the files: the same pixels.
  auto box = [](bool remembered, const std::string &memoFile) {
    TEXT_SET_FONT_MEMO(remembered ? memoFile : "");
    Rect r{0, 0, 60, 90};
    std::string px;
    GWorldPtr world = GenevaWorld(r);
    if (!world) return px;
    TextSize(12);
    const char text[] = "Ingest Wq, 10:24 Ingest Wq";
    TETextBox(text, s32(sizeof text - 1), &r, teCenter);
    const PixMap *pm = GetGWorldPixMap(world);
    px.assign(reinterpret_cast<const char *>(pm->baseAddr), size_t(pm->rowBytes) * 60);
    Dispose(world);
    return px;
  };
  const std::string fromFiles = box(false, memo);
  ASSERT_FALSE(fromFiles.empty());
  EXPECT_TRUE(box(true, memo) == fromFiles);
}

// A memo that no longer answers for the face measured is not used, and is written again.
TEST_F(MeasuredFonts, AStaleMemoIsNotUsedAndIsWrittenAgain) {
  const std::vector<Measure> measures = {{"Geneva", 0, 12, false, "Ingest Wq"}};
  TEXT_SET_FONT_MEMO("");
  const std::vector<Measured> files = Measures(measures);
  Run(measures);
  const FONT_MEMO_ADVANCES good = Advances();
  const FONT_MEMO_FACE_KEY key{TEXT_ALIAS_TARGET("Geneva"), 0, 12};
  ASSERT_TRUE(good.faces.count(key));
  // Every advance two pixels wide of the mark: trusted while current, so the width differs.
  FONT_MEMO_ADVANCES wrong = good;
  for (s16 &a : wrong.faces[key].advances[0])
    if (a >= 0) a = s16(a + 2);
  auto measured = [&](const FONT_MEMO_ADVANCES &m) {
    EXPECT_TRUE(FONT_MEMO_ADVANCES_WRITE(advances, m));
    TEXT_SET_FONT_MEMO(memo);
    const std::vector<Measured> out = Measures(measures);
    return out.empty() ? s16(-1) : out[0].width;
  };
  EXPECT_EQ(measured(wrong), files[0].width + 2 * 9) << "a current memo is what the start measures from";
  struct Case {
    const char *what;
    void (*stale)(FONT_MEMO_ADVANCES &m, const FONT_MEMO_FACE_KEY &k);
  } cases[] = {
      {"the font file's date", [](FONT_MEMO_ADVANCES &m, const FONT_MEMO_FACE_KEY &k) { m.faces[k].file.stamp.modifiedNs += 1; }},
      {"the font file's size", [](FONT_MEMO_ADVANCES &m, const FONT_MEMO_FACE_KEY &k) { m.faces[k].file.stamp.size += 1; }},
      {"another font file", [](FONT_MEMO_ADVANCES &m, const FONT_MEMO_FACE_KEY &k) { m.faces[k].file.path += ".old"; }},
      {"FreeType's library file", [](FONT_MEMO_ADVANCES &m, const FONT_MEMO_FACE_KEY &) { m.library.modifiedNs += 1; }},
      {"another FreeType", [](FONT_MEMO_ADVANCES &m, const FONT_MEMO_FACE_KEY &) { m.environment = "freetype 1.0.0"; }},
      {"FreeType's properties set",
       [](FONT_MEMO_ADVANCES &m, const FONT_MEMO_FACE_KEY &) {
         setenv("FREETYPE_PROPERTIES", "truetype:interpreter-version=35", 1);
         (void)m;
       }},
      {"another size",
       [](FONT_MEMO_ADVANCES &m, const FONT_MEMO_FACE_KEY &k) {
         FONT_MEMO_FACE face = m.faces[k];
         m.faces.clear();
         m.faces[{std::get<0>(k), 0, 13}] = face;
       }},
      {"another style",
       [](FONT_MEMO_ADVANCES &m, const FONT_MEMO_FACE_KEY &k) {
         FONT_MEMO_FACE face = m.faces[k];
         m.faces.clear();
         m.faces[{std::get<0>(k), s16(bold), 12}] = face;
       }},
      {"measured anti-aliased",
       [](FONT_MEMO_ADVANCES &m, const FONT_MEMO_FACE_KEY &k) { std::swap(m.faces[k].advances[0], m.faces[k].advances[1]); }},
  };
  for (const Case &c : cases) {
    FONT_MEMO_ADVANCES stale = wrong;
    c.stale(stale, key);
    const u32 loaded = TEXT_GLYPHS_LOADED();
    EXPECT_EQ(measured(stale), files[0].width) << c.what;
    EXPECT_GT(TEXT_GLYPHS_LOADED(), loaded) << c.what;
    unsetenv("FREETYPE_PROPERTIES");
    TEXT_SET_FONT_MEMO(memo);  // the run ends
    const FONT_MEMO_ADVANCES again = Advances();
    ASSERT_TRUE(again.faces.count(key)) << c.what;
    EXPECT_EQ(again.faces.at(key).advances[0], good.faces.at(key).advances[0]) << c.what;
  }
}

TEST_F(MeasuredFonts, AMemoCutOrCorruptIsIgnoredAndWrittenAgain) {
  const std::vector<Measure> measures = {{"Geneva", bold, 13, false, "Ingest Wq"}};
  TEXT_SET_FONT_MEMO("");
  const std::vector<Measured> files = Measures(measures);
  Run(measures);
  const std::string whole = vexa_test::read_file(advances);
  const std::string cases[] = {whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 1), "",
                               "vexa-relayon advances 0" + whole.substr(whole.find('\n')), "\x7f" "ELF\n"};
  for (const std::string &bad : cases) {
    vexa_test::write_file(advances, bad);
    TEXT_SET_FONT_MEMO(memo);
    const u32 loaded = TEXT_GLYPHS_LOADED();
    EXPECT_TRUE(Measures(measures) == files) << bad.size() << " bytes";
    EXPECT_GT(TEXT_GLYPHS_LOADED(), loaded) << "measured from the files";
    TEXT_SET_FONT_MEMO(memo);
    EXPECT_EQ(vexa_test::read_file(advances), whole) << "written again whole";
  }
}

// Text whose ink cannot reach the clip only moves the pen: with its advances remembered, no
// glyph is loaded for it (lists measure their columns by drawing into a port of a few pixels).
// Ink that can reach the clip, accents above the face's ascent and tails below its descent
// included, shows as the whole drawing puts it there.
TEST_F(MeasuredFonts, TextOutsideTheClipMovesThePenWithoutLoadingItsGlyphs) {
  const char text[] = "\xc5\xc9\xc7 gjpqy Wide|";  // accents, tails and a full-height bar
  const vexa_test::Counted counted(text);
  Run({{"Geneva", 0, 18, false, text}});
  TEXT_SET_FONT_MEMO(memo);  // a start that remembers them
  const Rect r{0, 0, 60, 200};
  GWorldPtr world = GenevaWorld(r);
  ASSERT_NE(world, nullptr);
  TextSize(18);
  const s16 width = StringWidth(counted);
  FontInfo fi;
  GetFontInfo(&fi);
  const struct {
    const char *what;
    s16 h, v;
  } away[] = {{"below", 4, 130}, {"above", 4, -70}, {"right", 270, 30}, {"left", s16(-width - 70), 30}};
  const u32 loaded = TEXT_GLYPHS_LOADED();
  for (const auto &c : away) {
    SCOPED_TRACE(c.what);
    MoveTo(c.h, c.v);
    DrawString(counted);
    Point pen;
    GetPen(&pen);
    EXPECT_EQ(pen.h, c.h + width);
  }
  EXPECT_EQ(TEXT_GLYPHS_LOADED(), loaded) << "nothing drawn, nothing loaded";
  const PixMap *pm = GetGWorldPixMap(world);
  const s16 base = 32;
  MoveTo(3, base);
  DrawString(counted);
  const std::string whole(reinterpret_cast<const char *>(pm->baseAddr), size_t(pm->rowBytes) * 60);
  // Strips just past the face's lines and the text's right end.
  const Rect strips[] = {{s16(base - fi.ascent - 6), 0, s16(base - fi.ascent + 3), 200},
                         {s16(base + fi.descent - 4), 0, s16(base + fi.descent + 6), 200},
                         {0, s16(3 + width - 3), 60, 200}};
  for (const Rect &strip : strips) {
    SCOPED_TRACE(testing::Message() << "strip " << strip.top << "," << strip.left << "," << strip.bottom << ","
                                    << strip.right);
    TEXT_SET_FONT_MEMO(memo);  // glyphs loaded afresh under each clip
    ClipRect(&r);
    EraseRect(&r);
    ClipRect(&strip);
    MoveTo(3, base);
    DrawString(counted);
    ClipRect(&r);
    int inked = 0;
    for (s16 v = std::max<s16>(0, strip.top); v < std::min<s16>(60, strip.bottom); ++v)
      for (s16 h = strip.left; h < strip.right; ++h) {
        const size_t at = size_t(v) * size_t(pm->rowBytes) + size_t(h) * 4;
        ASSERT_EQ(std::memcmp(pm->baseAddr + at, whole.data() + at, 4), 0) << "at " << h << "," << v;
        RGBColor c;
        GetCPixel(h, v, &c);
        if (!Same(c, kWhite)) ++inked;
      }
    EXPECT_GT(inked, 0) << "the strip holds ink of the text";
  }
  Dispose(world);
}

// A glyph drawn whose advance differs from the memo's wins, and the memo is written again.
TEST_F(MeasuredFonts, AGlyphLoadedWinsOverTheMemo) {
  const std::vector<Measure> measures = {{"Geneva", 0, 12, false, "W"}};
  TEXT_SET_FONT_MEMO("");
  const s16 w = Measures(measures).at(0).width;
  Run(measures);
  FONT_MEMO_ADVANCES m = Advances();
  const FONT_MEMO_FACE_KEY key{TEXT_ALIAS_TARGET("Geneva"), 0, 12};
  m.faces[key].advances[0]['W'] = s16(w + 3);
  ASSERT_TRUE(FONT_MEMO_ADVANCES_WRITE(advances, m));
  TEXT_SET_FONT_MEMO(memo);
  EXPECT_EQ(Measures(measures).at(0).width, w + 3);
  GWorldPtr world = GenevaWorld(Rect{0, 0, 20, 20});
  ASSERT_TRUE(world);
  TextSize(12);
  MoveTo(1, 15);
  DrawString(QXP("W"));
  Point pen;
  GetPen(&pen);
  EXPECT_EQ(pen.h, 1 + w) << "drawn with the glyph's own advance";
  Dispose(world);
  EXPECT_EQ(Measures(measures).at(0).width, w);
  TEXT_SET_FONT_MEMO(memo);
  EXPECT_EQ(Advances().faces[key].advances[0]['W'], w);
}

}  // namespace
