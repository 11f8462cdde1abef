// An entered 32-bit offscreen context for the drawing tests, with pixel readers, and the
// built-in font installed so that text metrics never depend on the machine.
#pragma once

#include <gtest/gtest.h>

#include "qx_fonts.h"
#include "qx_gdi.h"
#include "qx_gdi_pixels.h"
#include "text.h"

namespace gdi_test {

constexpr RGBColor kWhite{65535, 65535, 65535};
constexpr RGBColor kBlack{0, 0, 0};

inline bool Same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

inline RGBColor Px(const QX_GDI &g, s16 h, s16 v) { return GFX_VALUE_COLOR(g.pixmap, GFX_GET_VALUE(g.pixmap, h, v)); }

inline int Count(const QX_GDI &g, RGBColor c, const Rect *in = nullptr) {
  Rect r = in ? *in : g.bounds;
  int n = 0;
  for (s16 v = r.top; v < r.bottom; ++v)
    for (s16 h = r.left; h < r.right; ++h) n += Same(Px(g, h, v), c);
  return n;
}

class Offscreen : public ::testing::Test {
 protected:
  static constexpr u16 kW = 120, kH = 80;
  void SetUp() override {
    TEXT_TEST_INSTALL({"Geneva", "Chicago", "Monaco"});
    _QX_FONTS_RESET();
    ASSERT_TRUE(GDI_NEW(&gdi_, kW, kH, kQX_GDI_FORMAT_32BIT, 0));
    GDI_ENTER(&gdi_, &save_);
    Fill(kWhite);
  }
  void TearDown() override {
    if (gdi_.enterCount) GDI_LEAVE(&gdi_, &save_);
    GDI_DISPOSE(&gdi_);
    _QX_FONTS_RESET();
    TEXT_TEST_REMOVE();
  }
  void Fill(RGBColor c) {
    GDI_SET_FORE_RGB(&gdi_, c.red, c.green, c.blue);
    PaintRect(&gdi_.bounds);
  }
  RGBColor At(s16 h, s16 v) const { return Px(gdi_, h, v); }
  QX_GDI gdi_{};
  QX_GDI_SAVE save_{};
};

}  // namespace gdi_test
