// The font list: sorted without regard to case, lookup by name with the first font as the
// answer for unknown or empty names, long names cut with "...", and the line height.
#include "qx_fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.h"

namespace {

std::string pstr(const u8 *s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }
struct Name {
  Str255 s;
  explicit Name(const std::string &t) {
    s[0] = u8(t.size());
    t.copy(reinterpret_cast<char *>(s + 1), t.size());
  }
};

class FontsTest : public ::testing::Test {
 protected:
  void install(const std::vector<std::string> &families) {
    TEXT_TEST_INSTALL(families);
    _QX_FONTS_RESET();
  }
  ~FontsTest() override {
    _QX_FONTS_RESET();
    TEXT_TEST_REMOVE();
  }
};

// Always installed, after the names above in sorted order.
const std::string kBuiltIn = kTEXT_BUILTIN_FAMILY;
const std::string kLong70 = std::string(40, 'L') + std::string(30, 'x');

TEST_F(FontsTest, TheListIsSortedWithoutRegardToCaseAndLongNamesAreCut) {
  install({"Times", "helvetica Neue", "Courier", "Helvetica", kLong70});
  ASSERT_NE(QX_FONTS_FIND_BY_NAME(nullptr), nullptr);
  ASSERT_EQ(gFONT_COUNT, 6);  // and the built-in font
  std::vector<std::string> names;
  for (u16 i = 0; i < gFONT_COUNT; ++i) names.push_back(pstr(gFONTS[i].name));
  const std::string cut = kLong70.substr(0, 60) + "...";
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
    u16 index = 77;
    const QX_FONT_ENTRY *e = QX_FONTS_FIND_BY_NAME_INDEX(n.s, &index);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(pstr(e->name), c.found);
    EXPECT_EQ(index, c.index < 0 ? 77 : c.index);
    EXPECT_EQ(QX_FONTS_FIND_BY_NAME(n.s), e);
  }
}

TEST_F(FontsTest, LineHeightWithoutAnEntryIsTheSizeTimesOnePointTwo) {
  EXPECT_EQ(QX_FONTS_GET_HEIGHT(nullptr, 10), 12);
  EXPECT_EQ(QX_FONTS_GET_HEIGHT(nullptr, 12), 14);
  EXPECT_EQ(QX_FONTS_GET_HEIGHT(nullptr, 9), 10);
}

}  // namespace
