// Colour icons and pictures: icons read from compiled PNG and plotted through their mask,
// hand-built pictures played scaled into an offscreen, the refusal of truncated and malformed
// pictures before anything is drawn, and pictures turned into pixel patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
  // The bytes written so far. Tests also cut and patch them directly, so offsets into them matter:
  // the size word is at 0, the frame at 2, and the first opcode after the header at 40.
  Bytes b;
  // Writes the 40-byte start: the declared size, the frame, the version opcode with its 0x02FF,
  // then the header opcode with 24 zero bytes. A declared size of 0 is accepted as it stands,
  // while the refusal test passes 4000 to have the size checked.
  explicit Pict(Rect frame, u16 declared = 0) {
    u16_(declared);
    rect(frame);
    u16_(0x0011).u16_(0x02FF).u16_(0x0C00);
    b.insert(b.end(), 24, 0);
  }
  // Stores the high byte first, as pictures are big-endian whatever the host. It returns the
  // picture, so that calls chain in the order the fields are read.
  Pict &u16_(u16 v) {
    b.insert(b.end(), {u8(v >> 8), u8(v)});
    return *this;
  }
  // The order in a picture is top, left, bottom, right. Negative coordinates pass through the cast
  // as two's complement.
  Pict &rect(Rect r) { return u16_(u16(r.top)).u16_(u16(r.left)).u16_(u16(r.bottom)).u16_(u16(r.right)); }
  Pict &rgb(u16 op, RGBColor c) { return u16_(op).u16_(c.red).u16_(c.green).u16_(c.blue); }
  Pict &shape(u16 op, Rect r) { return u16_(op).rect(r); }
  // Version 2 opcodes start at even offsets, so data of odd length needs a zero byte after it. The
  // header is 40 bytes long, so the parity of the whole buffer is the parity that counts.
  Pict &align() {
    if (b.size() & 1) b.push_back(0);
    return *this;
  }
  Pict &raw(std::initializer_list<u8> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }
  // Appends the end opcode to this picture and returns a copy of the bytes. A second call would
  // append a second end opcode, so call it once, last.
  Bytes end() { return align().u16_(0x00FF).b; }
};

// A DirectBitsRect of w x h unpacked 32-bit pixels (row bytes 4 w), drawn from its bounds to
// `to`.
void direct_bits(Pict &p, s16 w, s16 h, const std::vector<RGBColor> &px, Rect to) {
  p.u16_(0x009A).u16_(0).u16_(0xFF);  // opcode, base address placeholder
  // The top bit of the row bytes marks a pixel map rather than a one-bit bitmap; the other bits
  // hold the length of a row.
  p.u16_(u16(0x8000 | (4 * w))).rect({0, 0, h, w});
  p.u16_(0).u16_(1).u16_(0).u16_(0);  // version, pack type 1, pack size
  p.u16_(72).u16_(0).u16_(72).u16_(0).u16_(16).u16_(32).u16_(3).u16_(8);
  p.u16_(0).u16_(0).u16_(0).u16_(0).u16_(0).u16_(0);  // plane bytes, table, reserved
  // Source rectangle, destination rectangle, then transfer mode 0, a plain copy. This opcode
  // carries no mask region, so the pixels follow at once.
  p.rect({0, 0, h, w}).rect(to).u16_(0);
  for (const RGBColor &c : px) p.b.insert(p.b.end(), {0, u8(c.red >> 8), u8(c.green >> 8), u8(c.blue >> 8)});
}

// The pixel map fields of an indexed bits opcode (0x0090 or 0x0098) up to and with its
// colour table; the caller adds the rectangles, mode and rows.
void indexed_header(Pict &p, u16 op, u16 rowBytes, s16 w, u16 depth, s16 h, const std::vector<RGBColor> &table) {
  p.u16_(op).u16_(u16(0x8000 | rowBytes)).rect({0, 0, h, w});
  p.u16_(0).u16_(0).u16_(0).u16_(0);  // version, pack type, pack size
  p.u16_(72).u16_(0).u16_(72).u16_(0).u16_(0).u16_(depth).u16_(1).u16_(depth);
  p.u16_(0).u16_(0).u16_(0).u16_(0).u16_(0).u16_(0);
  // The table's length is stored less one, so an empty table would wrap to 65535; callers pass at
  // least one colour.
  p.u16_(0).u16_(0).u16_(0).u16_(u16(table.size() - 1));  // seed, flags, size - 1
  for (size_t i = 0; i < table.size(); ++i) p.u16_(u16(i)).u16_(table[i].red).u16_(table[i].green).u16_(table[i].blue);
}

// PackBits: runs of two or more equal items repeat, the rest are literals.
Bytes Pack(const Bytes &row, size_t unit) {
  // `unit` is the size of an item in bytes: 1 for single bytes, 2 for 16-bit pixels, whose counts
  // are then in words. The row {5, 5, 5, 7, 8} with unit 1 becomes FE 05 01 07 08: a run of three,
  // then two literals.
  Bytes out;
  const size_t n = row.size() / unit;
  auto same = [&](size_t a, size_t b) { return std::equal(&row[a * unit], &row[a * unit] + unit, &row[b * unit]); };
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      // A run of n is flagged by 1 - n as a signed byte, so 8 gives 0xF9 and the longest, 128,
      // gives 0x81. The value 0x80 therefore does not occur.
      out.push_back(u8(1 - int(run)));
      out.insert(out.end(), &row[i * unit], &row[i * unit] + unit);
      i += run;
      continue;
    }
    // Item i is known to differ from its successor, so one literal is certain. The loop below
    // stops before an item that starts a run, leaving it to the next round.
    size_t lit = 1;
    while (i + lit < n && lit < 128 && !(i + lit + 1 < n && same(i + lit, i + lit + 1))) ++lit;
    out.push_back(u8(lit - 1));
    out.insert(out.end(), &row[i * unit], &row[(i + lit) * unit]);
    i += lit;
  }
  return out;
}

// Wraps picture bytes in a handle of type 'PICT'. The default id 300 is the one that the refusal
// test expects in its messages.
struct Handle : gui_test::HandleOver<FOURCC("PICT")> {
  PicHandle get(s16 id = 300) { return handle(id); }
};

// Joins the offscreen that pictures are drawn into with the resource files a test opens. Tests
// build bytes with Pict, hand them to play() and then look at single pixels or count colours in
// gdi_.
class PictTest : public gdi_test::Offscreen {
 protected:
  // Closes the files before the members and the base class are destroyed, so that their resources
  // are not found by later tests.
  ~PictTest() override {
    for (s16 r : opened_) CloseResFile(r);
  }
  // Compiles resource source in memory and opens the result. `file` is the path the source is
  // taken to have, which lets the icon test name its PNG relative to it. Failures are recorded
  // with EXPECT, since ASSERT cannot be used in a function that returns a value; only a valid file
  // number is kept for closing.
  s16 open_source(const std::string &src, const std::string &file = "test.r") {
    Bytes out;
    std::string err;
    EXPECT_TRUE(rescomp::compile(src, file, out, err)) << err;
    const s16 r = RES_OPEN_MEMORY(out.data(), out.size(), "test");
    EXPECT_GT(r, 0) << ResErrorText();
    if (r > 0) opened_.push_back(r);
    return r;
  }
  // Gives 1 for a picture that was drawn and 0 for one that was refused. The handle lives only as
  // long as this call.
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
  // Points are written v before h: from (9, 0) to (9, 9). Scaled by two, row 9 lands on y = 10 + 2
  // * 9 = 28, and the white expected at y = 29 shows that the pen stays one pixel thick.
  p.rgb(0x001A, kBlue).u16_(0x0020).u16_(9).u16_(0).u16_(9).u16_(9);  // line along row 9
  const RGBColor before{1000, 2000, 3000};
  RGBForeColor(&before);
  ASSERT_EQ(play(p.end(), {10, 10, 30, 30}), 1);
  // The frame is doubled and moved by 10, so 2 becomes 10 + 2 * 2 = 14 and 4 becomes 18. Counting
  // 16 both in all and inside this rectangle proves that no red lies outside it.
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

TEST_F(PictTest, ThePicturesClipHoldsWhileItPlaysOnly) {
  Pict p({0, 0, 10, 10});
  // A region of 10 bytes is just its size word and its bounding box, with no scan lines.
  p.u16_(0x0001).u16_(10).rect({0, 0, 5, 5});  // a rectangular clip region
  p.rgb(0x001A, kRed).shape(0x0031, {0, 0, 10, 10});
  ASSERT_EQ(play(p.end(), {10, 10, 30, 30}), 1);  // twice the size
  // The 5 x 5 clip scales to 10 x 10, so 100 of the 400 pixels that the rectangle would cover turn
  // red.
  const Rect clipped{10, 10, 20, 20};
  EXPECT_EQ(gdi_test::Count(gdi_, kRed), 100);
  EXPECT_EQ(gdi_test::Count(gdi_, kRed, &clipped), 100);
  // Filling the whole offscreen afterwards would miss pixels if the picture's clip were still set.
  Fill(kBlue);
  EXPECT_EQ(gdi_test::Count(gdi_, kBlue), kW * kH);
}

TEST_F(PictTest, OvalsFillPatternsAndTheSameShapeOpcodes) {
  Pict p({0, 0, 20, 20});
  p.rgb(0x001A, kGreen).shape(0x0051, {0, 0, 20, 20});  // paint oval
  ASSERT_EQ(play(p.end(), {0, 0, 20, 20}), 1);
  EXPECT_TRUE(Same(At(10, 10), kGreen));
  EXPECT_TRUE(Same(At(0, 0), kWhite));  // outside the oval
  Fill(kWhite);
  Pict q({0, 0, 8, 8});
  // The fill pattern's eight rows alternate 10101010 and 01010101, a checkerboard. Set bits take
  // the fore colour and clear bits the back colour, so (0, 0) is red and (1, 0) white.
  q.u16_(0x000A).u16_(0xAA55).u16_(0xAA55).u16_(0xAA55).u16_(0xAA55);
  q.rgb(0x001A, kRed).rgb(0x001B, kWhite).shape(0x0034, {0, 0, 8, 8});
  ASSERT_EQ(play(q.end(), {0, 0, 8, 8}), 1);
  EXPECT_TRUE(Same(At(0, 0), kRed));
  EXPECT_TRUE(Same(At(1, 0), kWhite));
  EXPECT_TRUE(Same(At(0, 1), kWhite));
  EXPECT_TRUE(Same(At(1, 1), kRed));
  Pict e({0, 0, 8, 8});
  // The "same rectangle" opcodes carry no coordinates. This one erases the rectangle painted just
  // before, so all 64 pixels go from red to the blue back colour.
  e.rgb(0x001A, kRed).shape(0x0031, {0, 0, 8, 8}).rgb(0x001B, kBlue).u16_(0x003A);
  ASSERT_EQ(play(e.end(), {0, 0, 8, 8}), 1);
  const Rect cell{0, 0, 8, 8};
  EXPECT_EQ(gdi_test::Count(gdi_, kBlue, &cell), 64);
}

TEST_F(PictTest, DirectPixelsAreCopiedScaled) {
  Pict p({0, 0, 2, 2});
  // The pixels go row by row: red and green above, blue and white below. At twice the size each
  // becomes a 2 x 2 block, hence four red pixels.
  direct_bits(p, 2, 2, {kRed, kGreen, kBlue, kWhite}, {0, 0, 2, 2});
  ASSERT_EQ(play(p.end(), {20, 20, 24, 24}), 1);
  EXPECT_TRUE(Same(At(20, 20), kRed));
  EXPECT_TRUE(Same(At(21, 21), kRed));
  EXPECT_TRUE(Same(At(22, 20), kGreen));
  EXPECT_TRUE(Same(At(20, 22), kBlue));
  EXPECT_TRUE(Same(At(23, 23), kWhite));
  EXPECT_EQ(gdi_test::Count(gdi_, kRed), 4);
}

// One bits opcode of a w x h image: pixel (x, y) is colour (x + y) % n of the palette.
struct Bits {
  const char *what;
  // `rowBytes` is the row length given in the header. It also decides how rows are stored: below 8
  // they are not packed, and above 250 their packed length takes two bytes.
  u16 op, depth, packType, cmpCount, rowBytes;
  s16 w = 8;
  // Set for one-bit images without a pixel map: the header then holds only row bytes and bounds,
  // and no colour table.
  bool bitmap = false;
};

// Writes a picture with a single bits opcode: first the header for its kind, then the rectangles
// and mode, then the rows encoded by depth and pack type. `mask` must be given for opcodes that
// carry a region, such as 0x0099, and left out for the others, or the reader would take the wrong
// bytes for pixels.
Bytes bits_picture(const Bits &c, const std::vector<RGBColor> &palette, s16 h, const Rect *mask = nullptr) {
  const s16 w = c.w;
  Pict p({0, 0, h, w});
  const bool direct = c.op == 0x009A || c.op == 0x009B;
  if (direct) {
    p.u16_(c.op).u16_(0).u16_(0xFF).u16_(u16(0x8000 | c.rowBytes)).rect({0, 0, h, w});
    p.u16_(0).u16_(c.packType).u16_(0).u16_(0);
    p.u16_(72).u16_(0).u16_(72).u16_(0).u16_(16).u16_(c.depth).u16_(c.cmpCount).u16_(c.depth == 16 ? 5 : 8);
    p.u16_(0).u16_(0).u16_(0).u16_(0).u16_(0).u16_(0);
  } else if (c.bitmap) {
    // The row bytes go out without the top bit, which is how a bitmap is told from a pixel map
    // under the same opcode.
    p.u16_(c.op).u16_(c.rowBytes).rect({0, 0, h, w});
  } else {
    indexed_header(p, c.op, c.rowBytes, w, c.depth, h, palette);
  }
  p.rect({0, 0, h, w}).rect({0, 0, h, w}).u16_(0);
  if (mask) p.u16_(10).rect(*mask);
  const bool wide = c.rowBytes >= 8;
  for (s16 y = 0; y < h; ++y) {
    Bytes row(c.rowBytes, 0);
    size_t unit = 1;
    bool packed = wide && (c.op == 0x0098 || c.op == 0x0099);
    for (s16 x = 0; x < w; ++x) {
      const size_t i = size_t(x + y) % palette.size();
      const RGBColor k = palette[i];
      if (c.depth <= 8) {
        const size_t bit = size_t(x) * c.depth;
        // Pixels fill each byte from its high bits down. With 2 bits per pixel, x = 1 starts at
        // bit 2, so its index is shifted left by 8 - 2 - 2 = 4. Bytes past the last pixel stay
        // zero as padding.
        row[bit / 8] = u8(row[bit / 8] | (i << (8 - c.depth - bit % 8)));
      } else if (c.depth == 16) {
        // Keeps the top five bits of each component in a 1-5-5-5 word, so full red is 31 << 10 =
        // 0x7C00.
        const u16 v = u16(((k.red >> 11) << 10) | ((k.green >> 11) << 5) | (k.blue >> 11));
        row[2 * x] = u8(v >> 8), row[2 * x + 1] = u8(v);
      } else if (c.packType == 2) {
        // Pack type 2 leaves out the unused byte of each pixel, so a row of 8 pixels shrinks from
        // the header's 32 bytes to 24.
        row.resize(3 * size_t(w));
        row[3 * x] = u8(k.red >> 8), row[3 * x + 1] = u8(k.green >> 8), row[3 * x + 2] = u8(k.blue >> 8);
      } else if (c.packType == 1 || !wide) {
        row[4 * x + 1] = u8(k.red >> 8), row[4 * x + 2] = u8(k.green >> 8), row[4 * x + 3] = u8(k.blue >> 8);
      } else {
        // The components lie one after another, each as a plane of w bytes, which gives PackBits
        // longer runs. With four components the alpha plane comes first and stays zero, so red
        // starts at w instead of 0.
        row.resize(size_t(c.cmpCount) * w);
        const size_t r = size_t(c.cmpCount - 3) * w + x;
        row[r] = u8(k.red >> 8), row[r + w] = u8(k.green >> 8), row[r + 2 * w] = u8(k.blue >> 8);
      }
    }
    // 16-bit rows are packed by whole words, so that a repeated pixel counts as one run even when
    // its two bytes differ.
    if (c.depth == 16) packed = wide && c.packType != 1, unit = 2;
    if (c.depth == 32) packed = wide && c.packType != 1 && c.packType != 2;
    if (!packed) {
      p.b.insert(p.b.end(), row.begin(), row.end());
      continue;
    }
    const Bytes pk = Pack(row, unit);
    // The width of the count follows the header's row bytes, not the packed length: the 64-pixel
    // case has 256 row bytes and needs two bytes however small its rows become.
    if (c.rowBytes > 250) p.u16_(u16(pk.size()));
    else p.b.push_back(u8(pk.size()));
    p.b.insert(p.b.end(), pk.begin(), pk.end());
  }
  return p.end();
}

TEST_F(PictTest, PackedAndIndexedPixelsGiveTheSameImage) {
  const std::vector<RGBColor> colours{kRed, kGreen, kBlue, kWhite};
  // In a bitmap a clear bit is white and a set bit black, so the palette's order must match the
  // bit values.
  const std::vector<RGBColor> mono{kWhite, gdi_test::kBlack};
  const Bits cases[] = {
      {.what = "direct, components packed", .op = 0x009A, .depth = 32, .packType = 4, .cmpCount = 3, .rowBytes = 32},
      {.what = "direct, alpha too", .op = 0x009A, .depth = 32, .packType = 4, .cmpCount = 4, .rowBytes = 32},
      {.what = "direct, default packing", .op = 0x009A, .depth = 32, .packType = 0, .cmpCount = 3, .rowBytes = 32},
      {.what = "direct, wide rows count in two bytes", .op = 0x009A, .depth = 32, .packType = 4, .cmpCount = 3,
       .rowBytes = 256, .w = 64},
      {.what = "direct, pad dropped", .op = 0x009A, .depth = 32, .packType = 2, .cmpCount = 3, .rowBytes = 32},
      {.what = "direct, narrow rows unpacked", .op = 0x009A, .depth = 32, .packType = 0, .cmpCount = 3, .rowBytes = 4,
       .w = 1},
      {.what = "direct 16-bit, words packed", .op = 0x009A, .depth = 16, .packType = 3, .cmpCount = 3, .rowBytes = 16},
      {.what = "indexed 8-bit packed", .op = 0x0098, .depth = 8, .packType = 0, .cmpCount = 1, .rowBytes = 8},
      {.what = "indexed 2-bit in padded rows", .op = 0x0098, .depth = 2, .packType = 0, .cmpCount = 1, .rowBytes = 8},
      {.what = "indexed 4-bit unpacked", .op = 0x0090, .depth = 4, .packType = 0, .cmpCount = 1, .rowBytes = 4},
      {.what = "bitmap packed", .op = 0x0098, .depth = 1, .packType = 0, .cmpCount = 1, .rowBytes = 8,
       .bitmap = true},
      {.what = "bitmap unpacked", .op = 0x0090, .depth = 1, .packType = 0, .cmpCount = 1, .rowBytes = 2,
       .bitmap = true},
  };
  constexpr s16 kRows = 3;
  for (const Bits &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases draw the same kind of image in the same place, so without this a case that drew
    // nothing could pass on the pixels of the one before.
    Fill(kWhite);
    const std::vector<RGBColor> &palette = c.bitmap ? mono : colours;
    ASSERT_EQ(play(bits_picture(c, palette, kRows), {10, 10, s16(10 + kRows), s16(10 + c.w)}), 1);
    for (s16 y = 0; y < kRows; ++y)
      for (s16 x = 0; x < c.w; ++x)
        ASSERT_TRUE(Same(At(s16(10 + x), s16(10 + y)), palette[size_t(x + y) % palette.size()])) << x << "," << y;
    EXPECT_TRUE(DrainMessages().empty());
  }
}

TEST_F(PictTest, PixelsWithAMaskRegionLandOnlyInsideIt) {
  // 0x0099 is the packed indexed opcode with a mask region after the mode. The 8 x 2 image is all
  // red, and the mask lets through the left 4 x 2, which is 8 pixels.
  const Bits c{.what = "", .op = 0x0099, .depth = 8, .packType = 0, .cmpCount = 1, .rowBytes = 8};
  const Rect mask{0, 0, 2, 4};
  ASSERT_EQ(play(bits_picture(c, {kRed}, 2, &mask), {0, 0, 2, 8}), 1);
  const Rect left{0, 0, 2, 4};
  EXPECT_EQ(gdi_test::Count(gdi_, kRed), 8);
  EXPECT_EQ(gdi_test::Count(gdi_, kRed, &left), 8);
}

TEST_F(PictTest, RoundRectanglesArcsPolygonsAndRegions) {
  Pict p({0, 0, 40, 40});
  // 0x000B sets the size of the corner ovals used by the round rectangle that follows.
  p.rgb(0x001A, kRed).u16_(0x000B).u16_(10).u16_(10).shape(0x0041, {0, 0, 20, 20});  // round rect
  p.rgb(0x001A, kGreen).shape(0x0061, {20, 0, 40, 20}).u16_(90).u16_(90);           // arc, 3 to 6 o'clock
  // A polygon's size counts itself: 2 bytes, 8 for its box and 4 for each of the three points make
  // 22.
  p.rgb(0x001A, kBlue).u16_(0x0071).u16_(22).rect({20, 20, 39, 39});                 // triangle
  p.u16_(20).u16_(20).u16_(20).u16_(39).u16_(39).u16_(20);
  // An L: rows 0-9 from h 20 to 40, rows 10-19 from 20 to 30.
  p.rgb(0x001A, kGreen).u16_(0x0081).u16_(36).rect({0, 20, 20, 40});
  // Each scan line gives its row, the h positions where inside and outside swap compared with the
  // row above, and 0x7FFF. Row 10 names 30 and 40, which removes that span and leaves 20 to 30;
  // row 20 names 20 and 30, which removes the rest. A last 0x7FFF ends the region.
  p.u16_(0).u16_(20).u16_(40).u16_(0x7FFF).u16_(10).u16_(30).u16_(40).u16_(0x7FFF);
  p.u16_(20).u16_(20).u16_(30).u16_(0x7FFF).u16_(0x7FFF);
  ASSERT_EQ(play(p.end(), {0, 0, 40, 40}), 1);
  EXPECT_TRUE(Same(At(0, 0), kWhite));    // the round corner
  EXPECT_TRUE(Same(At(10, 0), kRed));
  EXPECT_TRUE(Same(At(10, 10), kRed));
  EXPECT_TRUE(Same(At(15, 35), kGreen));  // the arc's quarter
  EXPECT_TRUE(Same(At(5, 35), kWhite));
  EXPECT_TRUE(Same(At(15, 25), kWhite));
  EXPECT_TRUE(Same(At(22, 22), kBlue));   // the triangle's corner, not its far side
  EXPECT_TRUE(Same(At(37, 37), kWhite));
  EXPECT_TRUE(Same(At(35, 5), kGreen));   // the L
  EXPECT_TRUE(Same(At(35, 15), kWhite));
  EXPECT_TRUE(Same(At(25, 15), kGreen));
  // The comparison has to come before the fill below, which wipes the shapes for the second
  // picture.
  EXPECT_TRUE(vexa_test::MatchesGolden(gdi_.pixmap, "tests/gui/golden/pict_shapes.png"));

  // The same shapes again, framed, inverted and erased.
  Fill(kWhite);
  Pict q({0, 0, 40, 40});
  q.rgb(0x001A, kRed).u16_(0x0080).u16_(36).rect({0, 20, 20, 40});
  q.u16_(0).u16_(20).u16_(40).u16_(0x7FFF).u16_(10).u16_(30).u16_(40).u16_(0x7FFF);
  q.u16_(20).u16_(20).u16_(30).u16_(0x7FFF).u16_(0x7FFF);
  q.u16_(0x0088);                                                   // framed twice: its inside stays
  q.u16_(0x0070).u16_(22).rect({20, 20, 39, 39}).u16_(20).u16_(20).u16_(20).u16_(39).u16_(39).u16_(20);
  q.u16_(0x0078);                                                   // frame the same polygon
  q.u16_(0x0053).rect({0, 0, 20, 20});                              // invert an oval
  q.u16_(0x001B).u16_(0).u16_(0).u16_(65535).u16_(0x005A);          // erase the same oval in blue
  ASSERT_EQ(play(q.end(), {0, 0, 40, 40}), 1);
  EXPECT_TRUE(Same(At(20, 15), kRed));    // the L's edge
  EXPECT_TRUE(Same(At(25, 15), kWhite));  // its inside
  EXPECT_TRUE(Same(At(30, 20), kRed));    // the polygon's first side
  EXPECT_TRUE(Same(At(20, 30), kWhite));  // a frame does not close what the points leave open
  EXPECT_TRUE(Same(At(24, 24), kWhite));  // not filled
  EXPECT_TRUE(Same(At(10, 10), kBlue));
  EXPECT_TRUE(DrainMessages().empty());
}

TEST_F(PictTest, TextOpcodesDrawAtTheirPositionAndLeaveThePortsText) {
  // Gives the port a font, face and size unlike those in the picture, so that a setting left
  // behind would show in the checks at the end.
  GDI_SET_TEXT_SPECS(&gdi_, QXP("Monaco"), bold, 9);
  const CGrafPtr port = GFX_CURRENT_PORT();
  const s16 font = port->txFont, face = port->txFace, size = port->txSize;
  Pict p({0, 0, 40, 80});
  // The length 9 covers the font number, the name's length byte and its six letters.
  p.rgb(0x001A, gdi_test::kBlack).u16_(0x002C).u16_(9).u16_(500).raw({6, 'G', 'e', 'n', 'e', 'v', 'a'}).align();  // font 500 is "Geneva"
  p.u16_(0x0003).u16_(500).u16_(0x000D).u16_(12).u16_(0x0004).raw({0}).align();
  p.u16_(0x0028).u16_(20).u16_(10).raw({1, '|'}).align();  // "|" with its baseline at v 20, h 10
  // Offsets count from where the last text began, not from where it ended: this bar starts at h
  // 20, the next at v 30, and the last at h 40, v 20, as 0xF6 is -10.
  p.u16_(0x0029).raw({10, 1, '|'}).align();                 // 10 to the right
  p.u16_(0x002A).raw({10, 1, '|'}).align();                 // then 10 down
  p.u16_(0x002B).raw({20, 0xF6, 1, '|'}).align();           // 20 right, 10 up
  ASSERT_EQ(play(p.end(), {0, 0, 40, 80}), 1);
  EXPECT_TRUE(Same(At(12, 13), gdi_test::kBlack));
  EXPECT_TRUE(Same(At(12, 19), gdi_test::kBlack));
  EXPECT_TRUE(Same(At(12, 20), kWhite));
  EXPECT_TRUE(Same(At(22, 15), gdi_test::kBlack));
  EXPECT_TRUE(Same(At(22, 25), gdi_test::kBlack));
  EXPECT_TRUE(Same(At(42, 15), gdi_test::kBlack));
  // A bar is one pixel wide and 7 high, from v 13 to 19 for the baseline at 20, so four bars make
  // 28 pixels.
  EXPECT_EQ(gdi_test::Count(gdi_, gdi_test::kBlack), 4 * 7);
  EXPECT_EQ(port->txFont, font);
  EXPECT_EQ(port->txFace, face);
  EXPECT_EQ(port->txSize, size);
  EXPECT_TRUE(DrainMessages().empty());
}

TEST_F(PictTest, TheFuzzSeedsOfPicturesArePlayedWhole) {
  int seeds = 0;
  for (const auto &e : std::filesystem::directory_iterator(vexa_test::source_dir() / "fuzz/corpus/qx_res_fuzz")) {
    if (e.path().filename().string().rfind("pict_", 0) != 0) continue;  // "pict" alone is cut short
    SCOPED_TRACE(e.path().filename().string());
    const std::string bytes = vexa_test::read_file(e.path());
    ASSERT_GT(bytes.size(), 1u);
    // The first byte of a seed file is not part of the picture and is skipped.
    EXPECT_EQ(play(Bytes(bytes.begin() + 1, bytes.end()), {2, 3, 40, 60}), 1);
    EXPECT_TRUE(DrainMessages().empty());
    ++seeds;
  }
  // Without a lower bound the test would pass with nothing played if the seeds were moved or
  // renamed.
  EXPECT_GE(seeds, 7);
}

TEST_F(PictTest, TruncatedAndMalformedPicturesAreRefusedBeforeAnythingIsDrawn) {
  // A sound picture that paints red, to which a case adds its fault. A player that drew while it
  // read would leave this red behind before it met the fault. Each call builds a fresh one, so
  // cases do not affect each other.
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
    // Removes just the end opcode. The next case removes three bytes more, which cuts into the
    // rectangle's coordinates.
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
    // The whole picture is 60 bytes, so the size fits the low byte.
    b[1] = u8(whole.size() - 2);  // the declared size cuts off the end opcode
    cases.push_back({"declared shorter than its opcodes", b, "runs past its end"});
  }
  // The word 0x4041 is a count of 64 followed by a single character.
  cases.push_back({"text past the end", start().u16_(0x0028).u16_(10).u16_(10).u16_(0x4041).b, "runs past its end"});
  cases.push_back({"rectangle verb 5", start().shape(0x0035, {0, 0, 1, 1}).end(), "an opcode outside the drawn subset"});
  cases.push_back({"origin", start().u16_(0x000C).u16_(0).u16_(0).end(), "an opcode outside the drawn subset"});
  // The size 12 leaves two bytes after the size word and the box, which is half a point.
  cases.push_back({"polygon of odd size", start().u16_(0x0071).u16_(12).rect({0, 0, 1, 1}).u16_(0).end(),
                   "malformed polygon"});
  // The size 0x4002 would hold a whole number of points, (16386 - 10) / 4 = 4094, so this case
  // fails on length and not on form.
  cases.push_back({"polygon past the end", start().u16_(0x0071).u16_(0x4002).rect({0, 0, 1, 1}).end(),
                   "runs past its end"});
  // Toggles must rise along a row; here 6 comes before 2.
  cases.push_back({"region toggles out of order",
                   start().u16_(0x0081).u16_(26).rect({0, 0, 9, 9}).u16_(0).u16_(6).u16_(2).u16_(0x7FFF)
                       .u16_(9).u16_(0x7FFF).u16_(0x7FFF).end(),
                   "malformed region"});
  // Rows must rise too; here row 5 is given twice.
  cases.push_back({"region scan lines out of order",
                   start().u16_(0x0081).u16_(30).rect({0, 0, 9, 9}).u16_(5).u16_(2).u16_(6).u16_(0x7FFF)
                       .u16_(5).u16_(2).u16_(6).u16_(0x7FFF).u16_(0x7FFF).end(),
                   "malformed region"});
  cases.push_back({"region without its end",
                   start().u16_(0x0081).u16_(18).rect({0, 0, 9, 9}).u16_(0).u16_(2).u16_(6).end(),
                   "malformed region"});
  // The data is 4 bytes long, so after the font number there is room for the name's length, 5, and
  // only one letter.
  cases.push_back({"font name longer than its opcode",
                   start().u16_(0x002C).u16_(4).u16_(500).u16_(0x0541).end(), "malformed font name"});
  {
    Bytes b = start().end();
    // Byte 13 is the low byte of the word after the version opcode, which starts at 10.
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
    // Takes off the end opcode and the last pixel. With the end opcode put back, 14 bytes remain
    // where the four pixels need 16.
    b.resize(b.size() - 6);  // pixels cut short
    b.insert(b.end(), {0, 0xFF});
    cases.push_back({"pixels cut short", b, "runs past its end"});
  }
  // An 8 x 1 picture of 8-bit pixels whose one packed row is given as bytes.
  auto packed_row = [&start](Bytes row) {
    Pict p = start();
    indexed_header(p, 0x0098, 8, 8, 8, 1, {kRed, kBlue});
    p.rect({0, 0, 1, 8}).rect({0, 0, 1, 8}).u16_(0);
    p.b.insert(p.b.end(), row.begin(), row.end());
    return p.end();
  };
  // The count of 3 also takes in the zero that end() adds for alignment. 0xF9 fills all 8 bytes of
  // the row, and the zero then asks for a ninth. In the cases below, 0xFA gives only 7 bytes, and
  // the flag 7 wants 8 literals where one is left.
  cases.push_back({"packed row overruns", packed_row({3, 0xF9, 1}), "packed row overruns its width"});
  cases.push_back({"packed row short", packed_row({2, 0xFA, 1}), "packed row is short"});
  cases.push_back({"packed literal past its count", packed_row({2, 7, 1}), "packed row runs past its count"});
  cases.push_back({"packed count past the end", packed_row({200, 7}), "runs past its end"});
  {
    Pict p = start();
    indexed_header(p, 0x0098, 8, 8, 8, 1, {kRed});
    Bytes b = p.end();
    // Counted from the end: 2 bytes of end opcode and 8 of the single table entry follow this
    // word.
    b[b.size() - 12] = 0x01;  // the table's size - 1: 0 -> 300
    b[b.size() - 11] = 0x2C;
    cases.push_back({"colour table too large", b, "colour table too large"});
  }
  {
    Pict p = start();
    const size_t op = p.b.size();
    direct_bits(p, 2, 2, std::vector<RGBColor>(4, kRed), {0, 0, 2, 2});
    Bytes b = p.end();
    // The low byte of the pixel size, which lies 34 bytes after the start of the opcode. The
    // position is noted before the opcode is written.
    b[op + 35] = 24;  // pixel size
    cases.push_back({"24-bit pixels", b, "unsupported pixel depth"});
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
    // Checks the whole offscreen for white, and the next line expects exactly one message, so a
    // fault is reported once.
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
  // Besides the good icon, three damaged ones: 9 has too few bytes for a 2 x 2 image, 10 has a
  // zero in its size, and 11 ends before its size is complete.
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
  // The fore colour is neither black nor a colour of the icon, so a plot that tinted the pixels or
  // changed the port's colour would fail the checks below.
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
  // Two of the four source pixels are masked out, and each covers 2 x 2 here, so 8 pixels keep the
  // white below.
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
  // The map points into the pattern's own data, so that vector must not be resized while the map
  // is in use.
  EXPECT_EQ(pm->baseAddr, pat->patData.data());
  // The mask strips the flag bits from the row bytes; 4 is the height of the frame.
  EXPECT_EQ(pat->patData.size(), size_t(pm->rowBytes & 0x3FFF) * 4);
  auto px = [&](s16 x, s16 y) { return GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, x, y)); };
  EXPECT_TRUE(Same(px(0, 0), kRed));
  EXPECT_TRUE(Same(px(1, 1), kRed));
  EXPECT_TRUE(Same(px(3, 3), kWhite));
  // The picture leaves this corner unpainted, so the test asks only that the red did not spread to
  // it.
  EXPECT_FALSE(Same(px(3, 0), kRed));
  DisposePixPat(pat);

  // Picture 2000 is only a header and an end opcode, which is enough to be valid; 2001 lacks the
  // end opcode and must be refused.
  open_source("data 'PICT' (2000) { u16 0  rect 0, 0, 8, 8  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24  u16 0x00FF }\n"
              "data 'PICT' (2001) { u16 0  rect 0, 0, 8, 8  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24 }\n");
  pat = _GDI_PICTRES2PIXPAT(2000, kQX_GDI_FORMAT_8BIT);
  ASSERT_NE(pat, nullptr);
  EXPECT_EQ(pat->patMap.pixelSize, 8);
  // An indexed pattern carries its own colour table, and the map refers to that one.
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
