// The appearance defaults look their substitute fonts up in the font list: "Osaka" for the
// button font and "Verdana" for the list font when those are installed.
#include <gtest/gtest.h>

#include <string>

#include "qx_appearance.h"
#include "qx_fonts.h"
#include "text.h"

namespace {

std::string P(const u8 *s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

TEST(AppearanceFonts, DefaultsTakeTheSubstitutesOnlyWhenInstalled) {
  struct Case {
    std::vector<std::string> installed;
    const char *button, *list;
  };
  const Case cases[] = {
      {.installed = {}, .button = "Chicago", .list = "Geneva"},
      {.installed = {"Osaka", "Verdana"}, .button = "Osaka", .list = "Verdana"},
      {.installed = {"verdana"}, .button = "Chicago", .list = "Verdana"},  // names compare without case
      {.installed = {"Osaka Mono"}, .button = "Chicago", .list = "Geneva"},
  };
  for (const Case &c : cases) {
    TEXT_TEST_INSTALL(c.installed);
    _QX_FONTS_RESET();
    QX_APPEARANCE a{};
    QX_APBE_APPE_DEFAULT(&a);
    EXPECT_EQ(P(a.fontNames[1]), c.button);
    EXPECT_EQ(P(a.fontNames[3]), c.list);
    EXPECT_EQ(P(a.fontNames[0]), "Geneva");
  }
  _QX_FONTS_RESET();
  TEXT_TEST_REMOVE();
}

}  // namespace
