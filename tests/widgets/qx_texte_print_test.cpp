// The text area's page procedure: the document size it reports (box width, full text height)
// and the page it draws: the whole text wrapped at the page width from the page rectangle's
// corner plus the area's left inset, as the application hook converts the copy, and the same
// pixels as the wrapped text box drawn directly.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "../gui/core_fixture.h"
#include "../gui/headless_views.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_gdi_pixels.h"
#include "qx_print.h"
#include "qx_texte.h"
#include "qx_view.h"

namespace {

constexpr RGBColor kWhite{65535, 65535, 65535};
constexpr s16 kLine = 10;  // the built-in font at size 9
constexpr u16 kPageW = 200, kPageH = 160;
const std::string kText = "one two three four five six seven";

s32 QuietView(QX_VIEW *, s16, void *, void *) { return 0; }

s32 UpperCaseCopies(s32 msg, s32, void *, s32, s32 a4, void *a5) {
  if (msg == kQX_APP_MSG_TEXT_COPIED)
    for (s32 i = 0; i < a4; ++i) static_cast<char *>(a5)[i] = char(std::toupper(u8(static_cast<char *>(a5)[i])));
  return 0;
}

// A white offscreen page; Draw runs its drawing with the page's context entered.
struct Page {
  QX_GDI gdi{};
  Page() {
    EXPECT_TRUE(GDI_NEW(&gdi, kPageW, kPageH, kQX_GDI_FORMAT_32BIT, 0));
    Draw([&] {
      RGBBackColor(&kWhite);
      EraseRect(&gdi.bounds);
    });
  }
  ~Page() { GDI_DISPOSE(&gdi); }
  template <class F> void Draw(F f) {
    QX_GDI_SAVE save{};
    GDI_ENTER(&gdi, &save);
    f();
    GDI_LEAVE(&gdi, &save);
  }
  RGBColor At(s16 h, s16 v) const { return GFX_VALUE_COLOR(gdi.pixmap, GFX_GET_VALUE(gdi.pixmap, h, v)); }
  bool Inked(Rect r) const {
    for (s16 v = r.top; v < r.bottom; ++v)
      for (s16 h = r.left; h < r.right; ++h) {
        RGBColor c = At(h, v);
        if (c.red != 65535 || c.green != 65535 || c.blue != 65535) return true;
      }
    return false;
  }
  bool SamePixels(const Page &o) const {
    for (s16 v = 0; v < s16(kPageH); ++v)
      for (s16 h = 0; h < s16(kPageW); ++h)
        if (GFX_GET_VALUE(gdi.pixmap, h, v) != GFX_GET_VALUE(o.gdi.pixmap, h, v)) return false;
    return true;
  }
};

class PrintText : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::StartHeadlessViews(Rect{0, 0, 768, 1024});
    view_ = QX_VIEW_NEW(0, kQX_VIEW_KIND_DOCUMENT, QuietView, nullptr);
    ASSERT_NE(view_, nullptr);
    element_.flags = kQX_ELEM_FLAG_IN_FOCUS_LIST;
    // 10 characters to a line on screen: the text takes four lines there.
    area_ = QX_TEXTED_NEW(view_, &element_, Rect{0, 0, 30, 62}, QXP("Geneva"), 0, 9, 1, nullptr, nullptr);
    ASSERT_NE(area_, nullptr);
    QX_TEXTED_SET_TEXT_NO_DRAW(area_, kText.data(), u32(kText.size()));
  }
  void TearDown() override {
    ap.hook = nullptr;
    QX_TEXTED_KILL(area_);
    gui_test::StopHeadlessViews();
  }
  // The wrapped text box drawn directly, as the page should look.
  static void Expected(Page &page, const std::string &text, Rect box) {
    page.Draw([&] {
      GDI_SET_TEXT_SPECS(&page.gdi, QXP("Geneva"), 0, 9);
      DRW_TEXTBOX(&page.gdi, text.data(), s32(text.size()), &box, 0);
    });
  }
  void Print(Page &printed, QX_PRINT_PAGE *page, Rect r) {
    printed.Draw([&] { EXPECT_EQ(QX_PRINT_TEXTED_PROC(page, &r, kQX_PRINT_MSG_DRAW, area_), 0); });
  }
  gui_test::Messages messages_;
  QX_VIEW *view_ = nullptr;
  QX_ELEMENT element_{};
  QX_TEXTED *area_ = nullptr;
};

TEST_F(PrintText, TheDocumentIsTheBoxWidthByTheFullTextHeight) {
  Rect r{7, 7, 7, 7};
  EXPECT_EQ(QX_PRINT_TEXTED_PROC(nullptr, &r, kQX_PRINT_MSG_SIZE, area_), 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 60);  // the view's width less the left margin
  EXPECT_EQ(r.bottom, 4 * kLine);
  QX_TEXTED_SET_TEXT_NO_DRAW(area_, "", 0);
  QX_PRINT_TEXTED_PROC(nullptr, &r, kQX_PRINT_MSG_SIZE, area_);
  EXPECT_EQ(r.bottom, kLine) << "an empty text is one empty line";
}

TEST_F(PrintText, APageShowsTheWholeTextWrappedAtThePageWidth) {
  Page printed, wanted;
  QX_PRINT_PAGE page{Rect{0, 0, s16(kPageH), 120}, &printed.gdi};
  Rect r{20, 10, 80, 130};
  Print(printed, &page, r);
  // Box: left edge + the area's inset of 2, right edge a page width (120) on, as high as the
  // text on screen (4 lines); at 118 pixels the text takes two lines.
  Expected(wanted, kText, Rect{20, 12, 20 + 4 * kLine, 130});
  EXPECT_TRUE(printed.SamePixels(wanted));
  EXPECT_TRUE(printed.Inked(Rect{20, 12, 20 + kLine, 130}));
  EXPECT_TRUE(printed.Inked(Rect{20 + kLine, 12, 20 + 2 * kLine, 130}));
  EXPECT_FALSE(printed.Inked(Rect{0, 0, 20, s16(kPageW)})) << "nothing above the page rectangle";
  EXPECT_FALSE(printed.Inked(Rect{20, 0, s16(kPageH), 12})) << "nothing left of the inset";
}

TEST_F(PrintText, ABoxAsHighAsTheTextDrawsEveryLineOfIt) {
  Page printed, wanted;
  QX_PRINT_PAGE page{Rect{0, 0, s16(kPageH), 62}, &printed.gdi};
  Rect r{0, 0, 40, 60};
  Print(printed, &page, r);
  Expected(wanted, kText, Rect{0, 2, 4 * kLine, 62});
  EXPECT_TRUE(printed.SamePixels(wanted));
  EXPECT_TRUE(printed.Inked(Rect{3 * kLine, 0, 4 * kLine, 62})) << "the fourth line is printed";
  EXPECT_FALSE(printed.Inked(Rect{4 * kLine, 0, s16(kPageH), s16(kPageW)}));
}

TEST_F(PrintText, ThePrintedTextIsTheCopyAsTheApplicationHookConvertsIt) {
  ap.hook = UpperCaseCopies;
  Page printed, wanted;
  QX_PRINT_PAGE page{Rect{0, 0, s16(kPageH), s16(kPageW)}, &printed.gdi};
  Rect r{0, 0, 40, 60};
  Print(printed, &page, r);
  std::string upper = kText;
  for (char &c : upper) c = char(std::toupper(u8(c)));
  Expected(wanted, upper, Rect{0, 2, 4 * kLine, s16(kPageW)});
  EXPECT_TRUE(printed.SamePixels(wanted));
  EXPECT_EQ(QX_PRINT_TEXTED_PROC(&page, nullptr, kQX_PRINT_MSG_DRAW, area_), 0);
  EXPECT_EQ(QX_PRINT_TEXTED_PROC(&page, &r, kQX_PRINT_MSG_DRAW, nullptr), 0);
}

}  // namespace
