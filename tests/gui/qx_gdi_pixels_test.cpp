// Offscreens: the nine formats, creation failures, scan-line addresses, brightness, the
// pixel-kind converter (round trips, the refused indexed kinds), scan-line and plane
// transfers, colour tables and images.
#include "qx_gdi_pixels.h"

#include <gtest/gtest.h>

#include <vector>

#include "gdi_fixture.h"
#include "qx_image.h"
#include "qx_mem.h"

namespace {

using namespace gdi_test;

TEST(Offscreen, EveryFormatHasItsDepthAndClassAndStartsBlack) {
  struct Row {
    s16 format;
    u16 depth, depthClass;
    bool colour;
  };
  // An odd width of 13 makes row padding matter: at 4 bits a line needs 52 bits, or 7 bytes, and
  // must be padded to a multiple of four.
  const Row rows[] = {{1, 1, 1, false}, {2, 8, 3, true},  {3, 4, 2, true},  {4, 8, 3, true}, {5, 16, 4, true},
                      {6, 32, 6, true}, {7, 32, 6, true}, {8, 8, 3, true}, {9, 8, 3, true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.format);
    QX_GDI g;
    ASSERT_TRUE(GDI_NEW(&g, 13, 5, r.format, 0));
    EXPECT_EQ(g.depth, r.depth);
    EXPECT_EQ(g.depthClass, r.depthClass);
    EXPECT_EQ(g.format, u16(r.format));
    EXPECT_EQ((g.flags & kQX_GDI_FLAG_COLOR) != 0, r.colour);
    EXPECT_TRUE(g.flags & kQX_GDI_FLAG_OFFSCREEN);
    EXPECT_EQ(Count(g, kBlack), 13 * 5);
    EXPECT_EQ(GDI_GET_ROWBYTES(&g) % 4, 0);
    EXPECT_GE(u32(GDI_GET_ROWBYTES(&g)) * 8, 13u * r.depth);
    EXPECT_EQ(g.bounds.bottom, 5);
    EXPECT_EQ(g.bounds.right, 13);
    EXPECT_EQ(GDI_GET_BASE_OF_SCANLINE(&g, 4), GDI_GET_BASE(&g) + 4 * g.rowBytes);
    // Lines run from 0 to 4, so the one just past the bottom gives null instead of an address
    // beyond the pixels.
    EXPECT_EQ(GDI_GET_BASE_OF_SCANLINE(&g, 5), nullptr);
    GDI_DISPOSE(&g);
    EXPECT_EQ(GDI_GET_BASE(&g), nullptr);
    GDI_DISPOSE(&g);  // a second dispose does nothing
  }
  QX_GDI g;
  ASSERT_TRUE(GDI_NEW(&g, 2, 2, 7, 0));
  // Formats 6 and 7 share depth and class in the table above; here format 7 reports four
  // components per pixel.
  EXPECT_EQ(g.pixmap->cmpCount, 4);
  GDI_DISPOSE(&g);
}

TEST(Offscreen, BadSizesAndFormatsFail) {
  QX_GDI g;
  // The fill pattern shows which failures touch the record. A zero width returns before writing
  // anything, whereas format 10 leaves flags and world cleared, so the zero-width call has to come
  // first.
  std::memset(&g, 0x5A, sizeof g);
  EXPECT_EQ(GDI_NEW(&g, 0, 10, 6, 0), 0);
  EXPECT_EQ(reinterpret_cast<u8 *>(&g)[0], 0x5A) << "the record is untouched";
  EXPECT_EQ(GDI_NEW(&g, 10, 10, 10, 0), 0);
  EXPECT_EQ(g.flags, 0);
  EXPECT_EQ(g.world, nullptr);
  EXPECT_EQ(GDI_NEW(&g, 10, 10, 0, 0), 0);
  EXPECT_EQ(GDI_GET_BASE(nullptr), nullptr);
  // The record is left from a failed creation, and asking for its row length still answers 0.
  EXPECT_EQ(GDI_GET_ROWBYTES(&g), 0);
}

TEST(Offscreen, NoClearLeavesThePixelsAsDelivered) {
  QX_GDI g;
  ASSERT_TRUE(GDI_NEW_EXT(&g, 4, 4, kQX_GDI_FORMAT_8BIT, 0, kQX_GDI_NEW_NO_CLEAR));
  // GDI_NEW would have given 16 black pixels; with the clear skipped they all read as white.
  EXPECT_EQ(Count(g, kWhite), 16);  // index 0 of the standard table
  GDI_DISPOSE(&g);
}

TEST(Offscreen, AmplifyScalesColourBytesAndLeavesAlpha) {
  QX_GDI g;
  ASSERT_TRUE(GDI_NEW(&g, 4, 2, kQX_GDI_FORMAT_32BIT, 0));
  u8 *p = GDI_GET_BASE(&g);
  const u8 px[4] = {77, 200, 100, 1};
  // Pixel i goes to line i / 4, column i % 4. Lines are stepped by rowBytes, since a line may be
  // longer than its pixels.
  for (int i = 0; i < 8; ++i) std::memcpy(g.base + (i / 4) * g.rowBytes + (i % 4) * 4, px, 4);
  // The factor is a percentage, and 201 is refused: 200 stays 200, although doubling would have
  // pushed it to the limit of 255.
  GDI_AMPLIFY(&g, Rect{0, 0, 2, 4}, 201);
  EXPECT_EQ(p[1], 200);
  // At 200 percent the byte 200 would become 400 and stops at 255, 100 becomes 200 and 1 becomes
  // 2. The first byte of the pixel, 77, is alpha and is not scaled.
  GDI_AMPLIFY(&g, Rect{0, 0, 1, 4}, 200);
  EXPECT_EQ(p[0], 77);
  EXPECT_EQ(p[1], 255);
  EXPECT_EQ(p[2], 200);
  EXPECT_EQ(p[3], 2);
  EXPECT_EQ(g.base[g.rowBytes + 1], 200) << "line 1 lies outside the rectangle";
  // Rectangles reaching outside the offscreen change only its own pixels.
  GDI_AMPLIFY(&g, Rect{0, -5, 50, 50}, 50);  // stops at the first line past the bottom
  EXPECT_EQ(g.base[g.rowBytes + 1], 100);
  EXPECT_EQ(p[1], 127);
  GDI_DISPOSE(&g);
  QX_GDI eight;
  ASSERT_TRUE(GDI_NEW(&eight, 2, 1, kQX_GDI_FORMAT_8BIT, 0));
  eight.base[0] = 100;
  // In an 8-bit offscreen the stored byte itself is scaled: 100 at 130 percent gives 130.
  GDI_AMPLIFY(&eight, Rect{0, 0, 1, 1}, 130);
  EXPECT_EQ(eight.base[0], 130);
  GDI_DISPOSE(&eight);
}

TEST(Convert, SixteenBitRoundTripsLoseOnlyWhatTheyMust) {
  const u8 words[6] = {0xFF, 0xFF, 0x7C, 0x00, 0x12, 0x34};  // big-endian, top bit set in the first
  u8 rgb[9], back[6];
  // The start value 9 is neither success nor failure, so reading 1 proves that the converter wrote
  // the flag.
  u8 ok = 9;
  ASSERT_EQ(GDI_CONVERT_FORMAT(kQX_PIX_XRGB16_BE, kQX_PIX_RGB, words, rgb, 3, &ok), 1);
  EXPECT_EQ(ok, 1);
  // 0x7C00 has all five red bits set; 31 shifted up by three gives 0xF8, not 0xFF, because the low
  // bits are filled with zeros.
  EXPECT_EQ(rgb[3], 0xF8);
  EXPECT_EQ(rgb[4], 0);
  ASSERT_EQ(GDI_CONVERT_FORMAT(kQX_PIX_RGB, kQX_PIX_XRGB16_BE, rgb, back, 3, nullptr), 1);
  EXPECT_EQ(back[0], 0x7F);  // the unused top bit comes back 0
  EXPECT_EQ(std::memcmp(back + 1, words + 1, 5), 0);

  const u8 bytes[3] = {0x87, 0x43, 0xFF};
  u8 w16[2], again[3];
  ASSERT_EQ(GDI_CONVERT_FORMAT(kQX_PIX_RGB, kQX_PIX_XRGB16, bytes, w16, 1, nullptr), 1);
  ASSERT_EQ(GDI_CONVERT_FORMAT(kQX_PIX_XRGB16, kQX_PIX_RGB, w16, again, 1, nullptr), 1);
  // Each channel keeps its top five bits: 0x87 becomes 16 and returns as 0x80, 0x43 becomes 8 and
  // returns as 0x40.
  EXPECT_EQ(again[0], 0x80);
  EXPECT_EQ(again[1], 0x40);
  EXPECT_EQ(again[2], 0xF8);
  u8 swapped[2];
  ASSERT_EQ(GDI_CONVERT_FORMAT(kQX_PIX_XRGB16, kQX_PIX_XRGB16_BE, w16, swapped, 1, nullptr), 1);
  // The packed word is 0x411F, whose two bytes differ, so a missing swap would be noticed.
  EXPECT_EQ(swapped[0], w16[1]);
}

TEST(Convert, ByteKindsMoveChannelsAsTheirTableSays) {
  const u8 argb[4] = {0xA0, 0x11, 0x22, 0x33};
  struct Case {
    u16 to;
    std::vector<u8> start, want;
  };
  const Case cases[] = {
      {kQX_PIX_RGB, {0, 0, 0}, {0x11, 0x22, 0x33}},
      {kQX_PIX_BGR, {0, 0, 0}, {0x33, 0x22, 0x11}},
      {kQX_PIX_BGRA, {0, 0, 0, 0}, {0x33, 0x22, 0x11, 0xA0}},
      {kQX_PIX_RED, {0}, {0x11}},
      {kQX_PIX_ALPHA, {0}, {0xA0}},
      {kQX_PIX_ARGB, {9, 9, 9, 9}, {0xA0, 0x11, 0x22, 0x33}},
  };
  for (const Case &c : cases) {
    std::vector<u8> out = c.start;
    EXPECT_EQ(GDI_CONVERT_FORMAT(kQX_PIX_ARGB, c.to, argb, out.data(), 1, nullptr), 1) << c.to;
    EXPECT_EQ(out, c.want) << c.to;
  }
  const u8 rgb[3] = {1, 2, 3};
  // Alpha handling depends on the pair, not on the target alone: RGB to ARGB and BGR to BGRA keep
  // the 0x77 already there, while RGB to BGRA writes 0.
  std::vector<u8> a = {0x77, 0, 0, 0};
  GDI_CONVERT_FORMAT(kQX_PIX_RGB, kQX_PIX_ARGB, rgb, a.data(), 1, nullptr);
  EXPECT_EQ(a, (std::vector<u8>{0x77, 1, 2, 3})) << "alpha left alone";
  std::vector<u8> b = {0, 0, 0, 0x77};
  GDI_CONVERT_FORMAT(kQX_PIX_RGB, kQX_PIX_BGRA, rgb, b.data(), 1, nullptr);
  EXPECT_EQ(b, (std::vector<u8>{3, 2, 1, 0}));
  std::vector<u8> c = {0, 0, 0, 0x77};
  const u8 bgr[3] = {3, 2, 1};
  GDI_CONVERT_FORMAT(kQX_PIX_BGR, kQX_PIX_BGRA, bgr, c.data(), 1, nullptr);
  EXPECT_EQ(c, (std::vector<u8>{3, 2, 1, 0x77}));
  // BGR carries no alpha, and asking for that channel writes 0 over the 5 instead of leaving it.
  u8 zero = 5;
  GDI_CONVERT_FORMAT(kQX_PIX_BGR, kQX_PIX_ALPHA, bgr, &zero, 1, nullptr);
  EXPECT_EQ(zero, 0);
  const u8 green[2] = {0x40, 0x41};
  // A single channel going into BGRA writes byte 1 of each four-byte pixel; the 0xEE filler shows
  // that the other three bytes are skipped.
  std::vector<u8> two(8, 0xEE);
  EXPECT_EQ(GDI_CONVERT_FORMAT(kQX_PIX_GREEN, kQX_PIX_BGRA, green, two.data(), 2, nullptr), 1);
  EXPECT_EQ(two, (std::vector<u8>{0xEE, 0x40, 0xEE, 0xEE, 0xEE, 0x41, 0xEE, 0xEE}));
}

TEST(Convert, IndexedKindsAndUnlistedPairsRefuseInsteadOfWritingNothing) {
  const u8 src[4] = {1, 2, 3, 4};
  // A refusal must be visible in three ways: result 0, the ok flag turned from 1 to 0, and the
  // destination still holding its filler.
  for (u16 from : {kQX_PIX_1BIT, kQX_PIX_2BIT, kQX_PIX_8BIT}) {
    u8 dst[16];
    std::memset(dst, 0xCC, sizeof dst);
    u8 ok = 1;
    EXPECT_EQ(GDI_CONVERT_FORMAT(from, kQX_PIX_ARGB, src, dst, 4, &ok), 0) << from;
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(dst[0], 0xCC);
  }
  u8 dst[16];
  EXPECT_EQ(GDI_CONVERT_FORMAT(kQX_PIX_RED, kQX_PIX_RED, src, dst, 4, nullptr), 0);
  EXPECT_EQ(GDI_CONVERT_FORMAT(kQX_PIX_ALPHA, kQX_PIX_RGB, src, dst, 1, nullptr), 0);
  EXPECT_EQ(GDI_CONVERT_FORMAT(kQX_PIX_XRGB16, kQX_PIX_ARGB, src, dst, 1, nullptr), 0);
  // Indexed pixels are refused when they would need turning into colours, but a copy to the same
  // 8-bit kind works. Red to red, by contrast, is refused above.
  EXPECT_EQ(GDI_CONVERT_FORMAT(kQX_PIX_8BIT, kQX_PIX_8BIT, src, dst, 4, nullptr), 1);
  EXPECT_EQ(dst[3], 4);
}

TEST(Transfer, ScanLinesGoInAndOutConverted) {
  QX_GDI g;
  ASSERT_TRUE(GDI_NEW(&g, 3, 2, kQX_GDI_FORMAT_32BIT, 0));
  const u8 rgb[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(kQX_GDI_XFER_NATIVE, 1, &g, rgb), 1);  // format 6: R, G, B bytes
  // Pixels take four bytes with red at offset 1, so offset 5 is the red of the second pixel, the
  // fourth source byte.
  EXPECT_EQ(g.base[g.rowBytes + 5], 4);
  u8 red[3] = {};
  EXPECT_EQ(GDI_GET_SCANLINE_DATA(kQX_GDI_XFER_RED, 1, &g, red), 1);
  EXPECT_EQ(red[2], 7);
  u8 argb[12] = {};
  EXPECT_EQ(GDI_GET_SCANLINE_DATA(kQX_GDI_XFER_ARGB, 1, &g, argb), 1);
  EXPECT_EQ(argb[11], 9);
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(kQX_GDI_XFER_RAW, 0, &g, rgb), 0) << "raw needs an indexed offscreen";
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(kQX_GDI_XFER_RGB, 2, &g, rgb), 0);
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(kQX_GDI_XFER_RGB, -1, &g, rgb), 0);
  GDI_DISPOSE(&g);

  QX_GDI four;
  ASSERT_TRUE(GDI_NEW(&four, 8, 1, kQX_GDI_FORMAT_4BIT, 0));
  // Eight pixels of 4 bits fill four bytes, so the last byte arriving shows that the length was
  // not taken as fewer.
  const u8 nibbles[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(kQX_GDI_XFER_RAW, 0, &four, nibbles), 1);
  EXPECT_EQ(four.base[3], 0x78) << "a raw 4-bit line is whole";
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(kQX_GDI_XFER_RED, 0, &four, nibbles), 0);
  GDI_DISPOSE(&four);
  QX_GDI eight;
  ASSERT_TRUE(GDI_NEW(&eight, 4, 1, kQX_GDI_FORMAT_8BIT_TABLE, 0));
  // An 8-bit offscreen accepts a single colour channel as its line, which the 4-bit one refused.
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(kQX_GDI_XFER_GREEN, 0, &eight, nibbles), 1);
  GDI_DISPOSE(&eight);
}

TEST(Transfer, PlanesCoverTheWholeImage) {
  QX_GDI g;
  ASSERT_TRUE(GDI_NEW(&g, 3, 2, kQX_GDI_FORMAT_16BIT, 0));
  s32 size = 0;
  // A null buffer asks for the size alone. Planes are packed without row padding: 3 pixels of 2
  // bytes on 2 lines make 12, although each stored line is padded to a multiple of four.
  EXPECT_EQ(GDI_GET_PLANE_DATA(kQX_GDI_XFER_NATIVE, &g, nullptr, &size), 1);
  EXPECT_EQ(size, 2 * 3 * 2);
  EXPECT_EQ(GDI_GET_PLANE_DATA(kQX_GDI_XFER_RGB, &g, nullptr, &size), 1);
  EXPECT_EQ(size, 2 * 3 * 3);
  // Every value has its low three bits clear, so the trip through five bits per channel loses
  // nothing and the exact comparison at the end can hold.
  std::vector<u8> rgb = {0xF8, 0, 0, 0, 0xF8, 0, 0, 0, 0xF8, 8, 8, 8, 0x80, 0x80, 0x80, 0xF8, 0xF8, 0xF8};
  EXPECT_EQ(GDI_SET_PLANE_DATA(kQX_GDI_XFER_RGB, &g, rgb.data()), 1);
  EXPECT_TRUE(Same(Px(g, 0, 0), (RGBColor{65535, 0, 0})));
  EXPECT_TRUE(Same(Px(g, 2, 1), kWhite));
  std::vector<u8> words(12);
  EXPECT_EQ(GDI_GET_PLANE_DATA(kQX_GDI_XFER_16BIT, &g, words.data(), nullptr), 1);
  EXPECT_EQ(words[0], 0x7C);  // big-endian x R5 G5 B5
  EXPECT_EQ(words[1], 0x00);
  std::vector<u8> back(18);
  EXPECT_EQ(GDI_GET_PLANE_DATA(kQX_GDI_XFER_RGB, &g, back.data(), nullptr), 1);
  EXPECT_EQ(back, rgb);
  EXPECT_EQ(GDI_SET_PLANE_DATA(kQX_GDI_XFER_RAW, &g, rgb.data()), 0);
  GDI_DISPOSE(&g);
}

TEST(Offscreen, ColourTablesAndImages) {
  QX_IMAGE *img = QX_IMAGE_NEW(5, 3, 7, nullptr);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->flag, 1);
  // Format 7 brings a separate 8-bit mask of the same size as the pixels; the format 9 image below
  // has none.
  ASSERT_NE(img->mask, nullptr);
  EXPECT_EQ(img->mask->depth, 8);
  EXPECT_EQ(img->mask->bounds.right, 5);
  EXPECT_EQ(img->pixels->format, 7);
  QX_IMAGE_DISPOSE(&img);
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(QX_IMAGE_NEW(5, 3, 10, nullptr), nullptr);

  void *list = nullptr;
  // Each entry is 8 bytes and cleared, and the copy below fills the first three 16-bit values of
  // entry 0 with red, green and blue. Entry 1 therefore stays black.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(MEM_DB_ADD_AT_END(&list, 8, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  u16 entry[3] = {1000, 2000, 3000};
  std::memcpy(list, entry, 6);
  img = QX_IMAGE_NEW(2, 2, 9, list);
  ASSERT_NE(img, nullptr);
  // The image turns format 9 with a colour list into format 4, whereas GDI_NEW keeps 9 as given.
  EXPECT_EQ(img->pixels->format, 4);
  EXPECT_EQ(img->pixels->pixmap->pmTable->table[0].green, 2000);
  EXPECT_EQ(img->pixels->pixmap->pmTable->table[1].red, 0);
  EXPECT_EQ(img->mask, nullptr);
  QX_IMAGE_DISPOSE(&img);
  QX_IMAGE_DISPOSE(nullptr);
  // The list still belongs to the test after the image is gone, so it is freed here.
  MEM_DISPOSE_PTR(&list);
}

}  // namespace
