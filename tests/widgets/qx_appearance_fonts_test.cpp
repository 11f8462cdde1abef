// The appearance defaults look their substitute fonts up in the font list: "Osaka" for the
// button font and "Verdana" for the list font when those are installed. The core's defaults
// leave those two open and ask the font list only when something uses them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qx_appearance.h"
#include "qx_core.h"
#include "qx_fonts.h"
#include "qx_str.h"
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

TEST(AppearanceFonts, CoreDefaultsDecideTheOpenNamesOnFirstUse) {
  const QX_WIDGET_PROCS *before = QX_CORE_WIDGET_PROCS();
  const QX_WIDGET_PROCS saved = before ? *before : QX_WIDGET_PROCS{};
  QX_APBE_INSTALL();
  const QX_WIDGET_PROCS procs = *QX_CORE_WIDGET_PROCS();
  struct Case {
    std::vector<std::string> installed;
    const char *button, *list;
    const char *setMeanwhile;  // the button name set before the first use, or null
  };
  const Case cases[] = {
      {.installed = {}, .button = "Chicago", .list = "Geneva", .setMeanwhile = nullptr},
      {.installed = {"Osaka", "Verdana"}, .button = "Osaka", .list = "Verdana", .setMeanwhile = nullptr},
      {.installed = {"Verdana"}, .button = "Charcoal", .list = "Verdana", .setMeanwhile = "Charcoal"},
  };
  for (const Case &c : cases) {
    // The list at the defaults holds other fonts: only the one at first use may count.
    TEXT_TEST_INSTALL({"Osaka Mono"});
    _QX_FONTS_RESET();
    QX_APPEARANCE open{};
    procs.appearanceDefaults(&open);
    EXPECT_EQ(open.fontNames[1][0], 0);
    EXPECT_EQ(open.fontNames[3][0], 0);
    EXPECT_EQ(P(open.fontNames[2]), "Monaco");
    TEXT_TEST_INSTALL(c.installed);
    _QX_FONTS_RESET();
    if (c.setMeanwhile) STR_SLOT_COPYC(open.fontNames[1], 64, c.setMeanwhile);
    procs.appearanceFonts(&open);
    EXPECT_EQ(P(open.fontNames[1]), c.button);
    EXPECT_EQ(P(open.fontNames[3]), c.list);

    // Decided once: the stored bytes are those of the eager defaults.
    QX_APPEARANCE eager{};
    QX_APBE_APPE_DEFAULT(&eager);
    if (c.setMeanwhile) STR_SLOT_COPYC(eager.fontNames[1], 64, c.setMeanwhile);
    u8 a[kQX_APPEARANCE_SIZE], b[kQX_APPEARANCE_SIZE];
    QX_APBE_APPE_PACK(&open, a);
    QX_APBE_APPE_PACK(&eager, b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << c.button;
  }
  QX_CORE_SET_WIDGET_PROCS(before ? &saved : nullptr);
  _QX_FONTS_RESET();
  TEXT_TEST_REMOVE();
}

}  // namespace
