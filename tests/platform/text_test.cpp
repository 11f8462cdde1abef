// Fonts and text: the family registry with its aliases, the built-in font's metrics and
// pixels, faces, widths, the wrapped text box, and FreeType text when DejaVu is installed.
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "font_memo.h"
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
  // A fresh registry (as at a start) drawing plain and bold lines in Geneva at three sizes;
  // every pixel of the picture.
  std::vector<u32> Drawn() {
    TEXT_SET_FONT_MEMO(memo);
    Rect r{0, 0, 70, 160};
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 32, &r, nullptr, nullptr, 0) != noErr) return {};
    SetGWorld(world, nullptr);
    EraseRect(&r);
    s16 geneva = 0;
    GetFNum(QXP("Geneva"), &geneva);
    TextFont(geneva);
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
    SetGWorld(nullptr, nullptr);
    DisposeGWorld(world);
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
  Rect r{0, 0, 20, 60};
  GWorldPtr world = nullptr;
  ASSERT_EQ(NewGWorld(&world, 32, &r, nullptr, nullptr, 0), noErr);
  SetGWorld(world, nullptr);
  s16 geneva = 0;
  GetFNum(QXP("Geneva"), &geneva);
  TextFont(geneva);
  TextFace(italic);
  EXPECT_GT(StringWidth(QXP("Wq")), 0);
  TextFace(0);
  SetGWorld(nullptr, nullptr);
  DisposeGWorld(world);
  EXPECT_EQ(TEXT_FONTCONFIG_ASKED(), asked_count + 1) << "one match, no family list";
  EXPECT_EQ(Read().files.size(), 3u);
}

// The start opens the memo's font files ahead, beside the framework's start: the first drawing
// takes those faces instead of opening its files, and draws the same pixels.
TEST_F(RememberedFonts, FacesOpenedAheadOfTheFirstDrawingDrawTheSamePixels) {
  const std::vector<u32> asked = Drawn();  // the memo, with the plain and the bold file
  ASSERT_FALSE(asked.empty());
  TEXT_SET_FONT_MEMO(memo);  // a fresh registry, as at the next start
  TEXT_PREPARE();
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

}  // namespace
