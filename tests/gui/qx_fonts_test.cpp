// The font list: sorted without regard to case, lookup by name with the first font as the
// answer for unknown or empty names, long names cut with "...", the line height, and the font
// picker over a stand-in list chooser.
#include "qx_fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdi_fixture.h"
#include "qx_draw.h"
#include "text.h"

namespace {

// Decodes a length-prefixed string: s[0] holds the count and the text starts at s + 1, so no
// terminator is needed.
std::string pstr(const u8 *s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }
struct Name {
  Str255 s;
  // Builds the length-prefixed form that the lookups take. t may have at most 255 characters,
  // because the length must fit in the single byte s[0].
  explicit Name(const std::string &t) {
    s[0] = u8(t.size());
    t.copy(reinterpret_cast<char *>(s + 1), t.size());
  }
};

class FontsTest : public ::testing::Test {
 protected:
  // The reset must follow the install, so that no list made from the previous families answers the
  // next lookup.
  void install(const std::vector<std::string> &families) {
    TEXT_TEST_INSTALL(families);
    _QX_FONTS_RESET();
  }
  // The font list is global, so it is reset here as well, even after a failed assertion, and the
  // next test starts without these families.
  ~FontsTest() override {
    _QX_FONTS_RESET();
    TEXT_TEST_REMOVE();
  }
};

// Always installed, after the names above in sorted order.
const std::string kBuiltIn = kTEXT_BUILTIN_FAMILY;
// The run of L ends at 40, so a cut after 60 characters keeps 20 of the 30 x and drops the last
// ten.
const std::string kLong70 = std::string(40, 'L') + std::string(30, 'x');

TEST_F(FontsTest, TheListIsSortedWithoutRegardToCaseAndLongNamesAreCut) {
  install({"Times", "helvetica Neue", "Courier", "Helvetica", kLong70});
  // install() has just reset the list, so a lookup runs before gFONT_COUNT and gFONTS are read.
  ASSERT_NE(QX_FONTS_FIND_BY_NAME(nullptr), nullptr);
  ASSERT_EQ(gFONT_COUNT, 6);  // and the built-in font
  std::vector<std::string> names;
  for (u16 i = 0; i < gFONT_COUNT; ++i) names.push_back(pstr(gFONTS[i].name));
  const std::string cut = kLong70.substr(0, 60) + "...";
  // A plain byte comparison would put "helvetica Neue" after "Times", since lower-case letters
  // sort behind upper-case ones. The cut name is 60 + 3 = 63 characters long.
  EXPECT_EQ(names, (std::vector<std::string>{"Courier", "Helvetica", "helvetica Neue", cut, "Times", kBuiltIn}));
}

TEST_F(FontsTest, LookupByNameIgnoresCaseAndFallsBackToTheFirstFont) {
  install({"Times", "Helvetica", "Courier", kLong70});
  struct Case {
    const char *what;
    std::string name;
    std::string found;
    int index;  // -1: not written
  };
  const std::string cut = kLong70.substr(0, 60) + "...";
  // The sorted list is Courier 0, Helvetica 1, the cut name 2, Times 3, then the built-in font.
  // The full 70 characters match nothing, because the 63-character stored name is what gets
  // compared.
  const Case cases[] = {
      {.what = "exact", .name = "Times", .found = "Times", .index = 3},
      {.what = "other case", .name = "helvetica", .found = "Helvetica", .index = 1},
      {.what = "upper case", .name = "COURIER", .found = "Courier", .index = 0},
      {.what = "not installed", .name = "Palatino", .found = "Courier", .index = 0},
      {.what = "empty", .name = "", .found = "Courier", .index = -1},
      {.what = "the 70 characters as given", .name = kLong70, .found = "Courier", .index = 0},
      {.what = "the stored cut name", .name = cut, .found = cut, .index = 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Name n(c.name);
    // 77 lies outside the list, so it shows whether the call wrote the index. An unknown name
    // writes 0, while an empty one leaves 77 in place.
    u16 index = 77;
    const QX_FONT_ENTRY *e = QX_FONTS_FIND_BY_NAME_INDEX(n.s, &index);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(pstr(e->name), c.found);
    EXPECT_EQ(index, c.index < 0 ? 77 : c.index);
    EXPECT_EQ(QX_FONTS_FIND_BY_NAME(n.s), e);
  }
}

// The result is truncated, not rounded: 12 gives 14.4 and so 14, 9 gives 10.8 and so 10.
TEST_F(FontsTest, LineHeightWithoutAnEntryIsTheSizeTimesOnePointTwo) {
  EXPECT_EQ(QX_FONTS_GET_HEIGHT(nullptr, 10), 12);
  EXPECT_EQ(QX_FONTS_GET_HEIGHT(nullptr, 12), 14);
  EXPECT_EQ(QX_FONTS_GET_HEIGHT(nullptr, 9), 10);
}

}  // namespace

namespace {

// A list chooser standing in for the standard dialog: it draws every row into the test's
// offscreen, one band of 12 pixels each, notes what it was given, and picks a row.
struct Chooser {
  QX_GDI *gdi = nullptr;
  int pick = -1;  // -1: cancel
  int calls = 0;
  // 0xFFFF is no valid row here, so a preselection of 0 can be told from a chooser that was never
  // called.
  u16 preselected = 0xFFFF, count = 0;
  void *userData = nullptr;
  std::vector<std::string> rowFonts;
  std::vector<s16> rowFaces, rowSizes;
};
Chooser gChooser;

// *index works both ways: it arrives as the row to preselect and leaves as the picked row. On
// cancel it stays unchanged and the result is 0.
u8 fake_list(ConstStringPtr message, u16 *index, u16 count, void *userData, QX_STDDLG_LIST_DRAWPROC draw) {
  Chooser &c = gChooser;
  ++c.calls;
  EXPECT_EQ(message, nullptr);
  c.preselected = *index;
  c.count = count;
  c.userData = userData;
  for (u16 row = 0; row < count; ++row) {
    const Rect cell{s16(row * 12), 0, s16(row * 12 + 12), 100};
    DRW_MOVETO(c.gdi, 2, s16(cell.top + 9));
    draw(c.gdi, userData, row, cell, row == *index);
    // The font is noted right after each draw, before the next row's callback changes it in the
    // same context.
    c.rowFonts.push_back(pstr(c.gdi->fontName));
    c.rowFaces.push_back(c.gdi->face);
    c.rowSizes.push_back(c.gdi->size);
  }
  if (c.pick < 0) return 0;
  *index = u16(c.pick);
  return 1;
}

class FontPickerTest : public gdi_test::Offscreen {
 protected:
  void SetUp() override {
    Offscreen::SetUp();
    // gChooser outlives each test, so counts and rows from an earlier one must be cleared before
    // it is pointed at this fixture's offscreen.
    gChooser = Chooser{};
    gChooser.gdi = &gdi_;
    QX_FONTS_SET_LIST_CHOOSER(fake_list);
  }
  void TearDown() override {
    // The chooser draws into gdi_, so it is unhooked before the base class tears down.
    QX_FONTS_SET_LIST_CHOOSER(nullptr);
    Offscreen::TearDown();
  }
};

TEST_F(FontPickerTest, EveryFontIsListedInItsOwnFontWithTheCurrentOnePreselected) {
  GDI_SET_TEXT_SPECS(&gdi_, QXP("Chicago"), bold, 9);
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  gChooser.pick = 1;
  // The lower-case name still finds Monaco at row 2, while the pick of row 1 decides the result,
  // so preselection and choice cannot be confused.
  QX_FONT_ENTRY *chosen = QX_FONTS_SELECT(QXP("monaco"));
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen, &gFONTS[1]);
  EXPECT_EQ(pstr(chosen->name), "Geneva");
  EXPECT_EQ(gChooser.preselected, 2);  // Chicago, Geneva, Monaco, then the built-in font
  EXPECT_EQ(gChooser.count, gFONT_COUNT);
  EXPECT_EQ(gChooser.userData, gFONTS);
  EXPECT_EQ(gChooser.rowFonts, (std::vector<std::string>{"Chicago", "Geneva", "Monaco", kBuiltIn}));
  EXPECT_EQ(gChooser.rowFaces, (std::vector<s16>(4, bold)));  // the context's face and size stay
  EXPECT_EQ(gChooser.rowSizes, (std::vector<s16>(4, 9)));
  for (s16 row = 0; row < 4; ++row) {
    const Rect band{s16(row * 12), 0, s16(row * 12 + 12), 100};
    EXPECT_GT(gdi_test::Count(gdi_, gdi_test::kBlack, &band), 20) << "row " << row << " drew its name";
  }
}

TEST_F(FontPickerTest, CancelUnknownNamesAndAMissingChooser) {
  gChooser.pick = -1;
  EXPECT_EQ(QX_FONTS_SELECT(QXP("Monaco")), nullptr);
  gChooser.pick = 0;
  // The cancelled call before left preselected at 2 for Monaco, so the 0 below comes from this
  // call's fallback to the first font.
  EXPECT_EQ(QX_FONTS_SELECT(QXP("No Such Font")), &gFONTS[0]);
  EXPECT_EQ(gChooser.preselected, 0);
  EXPECT_EQ(QX_FONTS_SELECT(nullptr), &gFONTS[0]);
  EXPECT_EQ(gChooser.preselected, 0);
  EXPECT_EQ(gChooser.calls, 3);
  QX_FONTS_SET_LIST_CHOOSER(nullptr);
  // With no chooser set the picker returns null, as on cancel, and the call count stays at 3.
  EXPECT_EQ(QX_FONTS_SELECT(QXP("Monaco")), nullptr);
  EXPECT_EQ(gChooser.calls, 3);
}

}  // namespace
