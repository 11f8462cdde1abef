// Colour icons and pictures: icons read from compiled PNG and plotted through their mask,
// hand-built pictures played scaled into an offscreen, the refusal of truncated and malformed
// pictures before anything is drawn, and pictures turned into pixel patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "gdi_fixture.h"
#include "golden_png.h"
#include "qx_draw.h"
#include "qx_image.h"
#include "qx_res.h"
#include "res_compile.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<u8>;
using gdi_test::kWhite;
using gdi_test::Same;
using vexa_test::DrainMessages;

constexpr RGBColor kRed{65535, 0, 0}, kBlue{0, 0, 65535}, kGreen{0, 65535, 0};

// A version 2 picture, opcode by opcode.
struct Pict {
  Bytes b;
  explicit Pict(Rect frame, u16 declared = 0) {
    u16_(declared);
    rect(frame);
    u16_(0x0011).u16_(0x02FF).u16_(0x0C00);
    b.insert(b.end(), 24, 0);
  }
  Pict &u16_(u16 v) {
    b.insert(b.end(), {u8(v >> 8), u8(v)});
    return *this;
  }
  Pict &rect(Rect r) { return u16_(u16(r.top)).u16_(u16(r.left)).u16_(u16(r.bottom)).u16_(u16(r.right)); }
  Pict &rgb(u16 op, RGBColor c) { return u16_(op).u16_(c.red).u16_(c.green).u16_(c.blue); }
  Pict &shape(u16 op, Rect r) { return u16_(op).rect(r); }
  Bytes end() { return u16_(0x00FF).b; }
};

// A DirectBitsRect of w x h unpacked 32-bit pixels (row bytes 4 w), drawn from its bounds to
// `to`.
void direct_bits(Pict &p, s16 w, s16 h, const std::vector<RGBColor> &px, Rect to) {
  p.u16_(0x009A).u16_(0).u16_(0xFF);  // opcode, base address placeholder
  p.u16_(u16(0x8000 | (4 * w))).rect({0, 0, h, w});
  p.u16_(0).u16_(1).u16_(0).u16_(0);  // version, pack type 1, pack size
  p.u16_(72).u16_(0).u16_(72).u16_(0).u16_(16).u16_(32).u16_(3).u16_(8);
  p.u16_(0).u16_(0).u16_(0).u16_(0).u16_(0).u16_(0);  // plane bytes, table, reserved
  p.rect({0, 0, h, w}).rect(to).u16_(0);
  for (const RGBColor &c : px) p.b.insert(p.b.end(), {0, u8(c.red >> 8), u8(c.green >> 8), u8(c.blue >> 8)});
}

struct Handle : gui_test::HandleOver<FOURCC("PICT")> {
  PicHandle get(s16 id = 300) { return handle(id); }
};

class PictTest : public gdi_test::Offscreen {
 protected:
  ~PictTest() override {
    for (s16 r : opened_) CloseResFile(r);
  }
  s16 open_source(const std::string &src, const std::string &file = "test.r") {
    Bytes out;
    std::string err;
    EXPECT_TRUE(rescomp::compile(src, file, out, err)) << err;
    const s16 r = RES_OPEN_MEMORY(out.data(), out.size(), "test");
    EXPECT_GT(r, 0) << ResErrorText();
    if (r > 0) opened_.push_back(r);
    return r;
  }
  u8 play(const Bytes &bytes, Rect to) {
    Handle h{bytes};
    return DRW_DRAW_PICTURE(&gdi_, to, h.get());
  }
  gui_test::Messages core_;
  std::vector<s16> opened_;
};

TEST_F(PictTest, ShapesAndLinesAreScaledFromTheFrameIntoTheTarget) {
  Pict p({0, 0, 10, 10});
  p.rgb(0x001A, kRed).shape(0x0031, {2, 2, 4, 4});             // paint rect
  p.rgb(0x001A, kBlue).u16_(0x0020).u16_(9).u16_(0).u16_(9).u16_(9);  // line along row 9
  const RGBColor before{1000, 2000, 3000};
  RGBForeColor(&before);
  ASSERT_EQ(play(p.end(), {10, 10, 30, 30}), 1);
  const Rect red{14, 14, 18, 18};
  EXPECT_EQ(gdi_test::Count(gdi_, kRed), 16);
  EXPECT_EQ(gdi_test::Count(gdi_, kRed, &red), 16);
  EXPECT_TRUE(Same(At(10, 28), kBlue));
  EXPECT_TRUE(Same(At(28, 28), kBlue));
  EXPECT_TRUE(Same(At(10, 29), kWhite));
  RGBColor after;
  GetForeColor(&after);
  EXPECT_TRUE(Same(after, before));  // the picture's colours do not stay
  EXPECT_TRUE(DrainMessages().empty());
}

TEST_F(PictTest, OvalsFillPatternsAndTheSameShapeOpcodes) {
  Pict p({0, 0, 20, 20});
  p.rgb(0x001A, kGreen).shape(0x0051, {0, 0, 20, 20});  // paint oval
  ASSERT_EQ(play(p.end(), {0, 0, 20, 20}), 1);
  EXPECT_TRUE(Same(At(10, 10), kGreen));
  EXPECT_TRUE(Same(At(0, 0), kWhite));  // outside the oval
  Fill(kWhite);
  Pict q({0, 0, 8, 8});
  q.u16_(0x000A).u16_(0xAA55).u16_(0xAA55).u16_(0xAA55).u16_(0xAA55);
  q.rgb(0x001A, kRed).rgb(0x001B, kWhite).shape(0x0034, {0, 0, 8, 8});
  ASSERT_EQ(play(q.end(), {0, 0, 8, 8}), 1);
  EXPECT_TRUE(Same(At(0, 0), kRed));
  EXPECT_TRUE(Same(At(1, 0), kWhite));
  EXPECT_TRUE(Same(At(0, 1), kWhite));
  EXPECT_TRUE(Same(At(1, 1), kRed));
  Pict e({0, 0, 8, 8});
  e.rgb(0x001A, kRed).shape(0x0031, {0, 0, 8, 8}).rgb(0x001B, kBlue).u16_(0x003A);
  ASSERT_EQ(play(e.end(), {0, 0, 8, 8}), 1);
  const Rect cell{0, 0, 8, 8};
  EXPECT_EQ(gdi_test::Count(gdi_, kBlue, &cell), 64);
}

TEST_F(PictTest, DirectPixelsAreCopiedScaled) {
  Pict p({0, 0, 2, 2});
  direct_bits(p, 2, 2, {kRed, kGreen, kBlue, kWhite}, {0, 0, 2, 2});
  ASSERT_EQ(play(p.end(), {20, 20, 24, 24}), 1);
  EXPECT_TRUE(Same(At(20, 20), kRed));
  EXPECT_TRUE(Same(At(21, 21), kRed));
  EXPECT_TRUE(Same(At(22, 20), kGreen));
  EXPECT_TRUE(Same(At(20, 22), kBlue));
  EXPECT_TRUE(Same(At(23, 23), kWhite));
  EXPECT_EQ(gdi_test::Count(gdi_, kRed), 4);
}

TEST_F(PictTest, TruncatedAndMalformedPicturesAreRefusedBeforeAnythingIsDrawn) {
  auto start = [] {
    Pict p({0, 0, 10, 10});
    p.rgb(0x001A, kRed).shape(0x0031, {0, 0, 10, 10});
    return p;
  };
  struct Case {
    const char *what;
    Bytes bytes;
    const char *why;
  };
  std::vector<Case> cases;
  {
    Bytes b = start().end();
    b.resize(b.size() - 2);
    cases.push_back({"no end opcode", b, "runs past its end"});
  }
  {
    Bytes b = start().end();
    b.resize(b.size() - 5);
    cases.push_back({"cut inside an opcode", b, "runs past its end"});
  }
  {
    Pict p({0, 0, 10, 10}, 4000);
    p.shape(0x0031, {0, 0, 10, 10});
    cases.push_back({"declared longer than it is", p.end(), "shorter than its declared size"});
  }
  {
    Pict p = start();
    const Bytes whole = p.end();
    Bytes b = whole;
    b[0] = 0;
    b[1] = u8(whole.size() - 2);  // the declared size cuts off the end opcode
    cases.push_back({"declared shorter than its opcodes", b, "runs past its end"});
  }
  cases.push_back({"text opcode", start().u16_(0x0028).u16_(1).u16_(1).u16_(0x0141).end(),
                   "an opcode outside the drawn subset"});
  cases.push_back({"invert oval", start().shape(0x0053, {0, 0, 1, 1}).end(), "an opcode outside the drawn subset"});
  {
    Bytes b = start().end();
    b[13] = 0x01;  // version 2FF -> 1FF
    cases.push_back({"version 1", b, "not a version 2 picture"});
  }
  cases.push_back({"short clip", start().u16_(0x0001).u16_(4).u16_(0).end(), "malformed clip region"});
  cases.push_back({"clip past the end", start().u16_(0x0001).u16_(200).end(), "runs past its end"});
  cases.push_back({"bad pen mode", start().u16_(0x0008).u16_(99).end(), "unknown transfer mode"});
  cases.push_back({"long comment past the end", start().u16_(0x00A1).u16_(1).u16_(0x7000).end(), "runs past its end"});
  {
    Pict p = start();
    direct_bits(p, 2, 2, {kRed, kRed, kRed, kRed}, {0, 0, 2, 2});
    Bytes b = p.end();
    b.resize(b.size() - 6);  // pixels cut short
    b.insert(b.end(), {0, 0xFF});
    cases.push_back({"pixels cut short", b, "runs past its end"});
  }
  {
    Pict p = start();
    const size_t op = p.b.size();
    direct_bits(p, 4, 2, std::vector<RGBColor>(8, kRed), {0, 0, 2, 4});
    Bytes b = p.end();
    b[op + 19] = 0;  // pack type 0 with 16 row bytes
    cases.push_back({"packed pixels", b, "packed or non-32-bit pixels"});
  }
  {
    Bytes b = start().u16_(0x00A1).u16_(1).u16_(1).b;
    b.push_back(0);  // a 1-byte comment at the end: the next opcode would start past it
    cases.push_back({"odd end without end opcode", b, "runs past its end"});
  }
  cases.push_back({"empty frame", Pict({5, 5, 5, 9}).end(), "empty frame"});
  cases.push_back({"shorter than its frame", Bytes{0, 0, 0, 0}, "shorter than its frame"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(play(c.bytes, {0, 0, 40, 40}), 0);
    EXPECT_EQ(gdi_test::Count(gdi_, kWhite), kW * kH);
    EXPECT_EQ(DrainMessages(), std::vector<std::string>{std::string("Bad resource 'PICT' 300: ") + c.why});
  }
  EXPECT_EQ(DRW_DRAW_PICTURE(&gdi_, {0, 0, 1, 1}, nullptr), 0);
  EXPECT_TRUE(DrainMessages().empty());
}

TEST_F(PictTest, ColourIconsComeFromCompiledPngAndAreDrawnThroughTheirMask) {
  vexa_test::TempDir dir;
  // 2 x 2: red, transparent, blue, barely transparent enough to be left out (alpha 127).
  const std::string argb("\xFF\xFF\x00\x00" "\x00\x00\xFF\x00" "\xFF\x00\x00\xFF" "\x7F\x00\xFF\x00", 16);
  ASSERT_TRUE(vexa_test::WritePngArgb((dir / "i.png").string(), 2, 2, argb));
  open_source("resource 'cicn' (2016) { png \"i.png\" }\n"
              "data 'cicn' (9) { u16 2, u16 2, fill 4 }\n"
              "data 'cicn' (10) { u16 0, u16 1 }\n"
              "data 'cicn' (11) { u16 1 }\n",
              (dir / "icons.r").string());
  CIconHandle icon = GETCICON(2016);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(GETCICON_EXT(2016, 1), nullptr);
  s16 w = 0, h = 0;
  GET_ICON_SIZE(icon, &w, &h);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  GET_ICON_SIZE(icon, nullptr, &h);
  GET_ICON_SIZE(nullptr, &w, &h);

  const RGBColor fore{4000, 5000, 6000};
  GDI_SET_FORE_RGB(&gdi_, fore.red, fore.green, fore.blue);
  DRW_DRAW_CICON(&gdi_, {10, 10, 12, 12}, icon);
  EXPECT_TRUE(Same(At(10, 10), kRed));
  EXPECT_TRUE(Same(At(11, 10), kWhite));
  EXPECT_TRUE(Same(At(10, 11), kBlue));
  EXPECT_TRUE(Same(At(11, 11), kWhite));
  DRW_DRAW_CICON(&gdi_, {20, 20, 24, 24}, icon);  // twice the size
  const Rect big{20, 20, 24, 24};
  EXPECT_EQ(gdi_test::Count(gdi_, kRed, &big), 4);
  EXPECT_EQ(gdi_test::Count(gdi_, kBlue, &big), 4);
  EXPECT_EQ(gdi_test::Count(gdi_, kWhite, &big), 8);
  RGBColor now;
  GetForeColor(&now);
  EXPECT_TRUE(Same(now, fore));
  DRW_DRAW_CICON(&gdi_, {0, 0, 2, 2}, nullptr);
  DISPOSECICON(icon);
  DISPOSECICON(nullptr);
  EXPECT_TRUE(DrainMessages().empty());

  struct Bad {
    s16 id;
    const char *why;
  };
  for (const Bad &b : {Bad{9, "pixels do not match its size"}, Bad{10, "size out of range"},
                       Bad{11, "shorter than its size"}}) {
    SCOPED_TRACE(b.id);
    EXPECT_EQ(GETCICON(b.id), nullptr);
    EXPECT_EQ(DrainMessages(), std::vector<std::string>{"Bad resource 'cicn' " + std::to_string(b.id) + ": " + b.why});
  }
  EXPECT_EQ(GETCICON(12), nullptr);  // missing: not a fault
  EXPECT_TRUE(DrainMessages().empty());
}

TEST_F(PictTest, PicturesBecomePixelPatternsOfTheirFramesSize) {
  Pict p({10, 20, 14, 24});  // the frame need not start at 0, 0
  p.rgb(0x001A, kRed).shape(0x0031, {10, 20, 12, 22});
  p.rgb(0x001A, kWhite).shape(0x0031, {12, 22, 14, 24});
  Handle h{p.end()};
  PixPatHandle pat = _GDI_PICT2PIXPAT(h.get(), kQX_GDI_FORMAT_32BIT);
  ASSERT_NE(pat, nullptr);
  const PixMap *pm = &pat->patMap;
  EXPECT_EQ(pm->bounds.right - pm->bounds.left, 4);
  EXPECT_EQ(pm->bounds.bottom - pm->bounds.top, 4);
  EXPECT_EQ(pm->baseAddr, pat->patData.data());
  EXPECT_EQ(pat->patData.size(), size_t(pm->rowBytes & 0x3FFF) * 4);
  auto px = [&](s16 x, s16 y) { return GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, x, y)); };
  EXPECT_TRUE(Same(px(0, 0), kRed));
  EXPECT_TRUE(Same(px(1, 1), kRed));
  EXPECT_TRUE(Same(px(3, 3), kWhite));
  EXPECT_FALSE(Same(px(3, 0), kRed));
  DisposePixPat(pat);

  open_source("data 'PICT' (2000) { u16 0  rect 0, 0, 8, 8  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24  u16 0x00FF }\n"
              "data 'PICT' (2001) { u16 0  rect 0, 0, 8, 8  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24 }\n");
  pat = _GDI_PICTRES2PIXPAT(2000, kQX_GDI_FORMAT_8BIT);
  ASSERT_NE(pat, nullptr);
  EXPECT_EQ(pat->patMap.pixelSize, 8);
  EXPECT_EQ(pat->patMap.pmTable, &pat->table);
  EXPECT_FALSE(pat->table.table.empty());
  DisposePixPat(pat);
  EXPECT_TRUE(DrainMessages().empty());
  EXPECT_EQ(_GDI_PICTRES2PIXPAT(2001, kQX_GDI_FORMAT_32BIT), nullptr);
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"Bad resource 'PICT' 2001: runs past its end"});
  EXPECT_EQ(_GDI_PICTRES2PIXPAT(2002, kQX_GDI_FORMAT_32BIT), nullptr);
  EXPECT_EQ(_GDI_PICT2PIXPAT(nullptr, kQX_GDI_FORMAT_32BIT), nullptr);
  DisposePixPat(nullptr);
}

}  // namespace
