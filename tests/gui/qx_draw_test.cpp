// Drawing primitives: colour bars, chess boards, gradients, LEDs, arrows, transport symbols,
// a frame clear of a rectangle, strings with capture and translation, string boxes with the
// built-in font, the rectangle arithmetic, and a golden picture of the text-free figures.
#include "qx_draw.h"

#include <gtest/gtest.h>


#include "counted.h"
#include "gdi_fixture.h"
#include "golden_png.h"
#include "qx_core.h"
#include "qx_str.h"
#include "test_support.h"

namespace {

using namespace gdi_test;

// Checks the drawing calls by reading pixels back from the offscreen pixmap of the fixture. A
// typical test fills it white, draws, and then compares single pixels, counts the white ones left,
// or reduces the ink to columns and rows and those to bands. The DrawRect tests further down need
// no pixmap, as they only do rectangle arithmetic. Coordinates change order between calls: At
// takes h before v, a Point literal is {v, h} and a Rect literal is {top, left, bottom, right}.
class Draw : public Offscreen {
 protected:
  // Columns [left, right) of row v that are not white.
  std::vector<int> InkedColumns(s16 v) {
    // Scans the full width of the pixmap. The result is in rising order, so front() is the
    // leftmost inked column.
    std::vector<int> out;
    for (s16 h = 0; h < s16(kW); ++h)
      if (!Same(At(h, v), kWhite)) out.push_back(h);
    return out;
  }
  // Rows that hold ink.
  std::vector<int> InkedRows(const Rect &in) {
    std::vector<int> rows;
    for (s16 v = in.top; v < in.bottom; ++v)
      for (s16 h = in.left; h < in.right; ++h)
        if (!Same(At(h, v), kWhite)) {
          rows.push_back(v);
          // One inked pixel is enough, and leaving the inner loop here keeps a row from being
          // listed twice.
          break;
        }
    return rows;
  }
  // Counts runs of consecutive numbers, so the input must be sorted. {3, 4, 8} gives 2: 4
  // continues the run and 8 starts another. An empty list has no bands.
  static int Bands(const std::vector<int> &rows) {
    int n = rows.empty() ? 0 : 1;
    for (size_t i = 1; i < rows.size(); ++i) n += rows[i] != rows[i - 1] + 1;
    return n;
  }
};

TEST_F(Draw, ColourBarsFollowTheirGeometryAndLevels) {
  struct Case {
    u8 redStrip, fullLevel;
    u16 level;
  };
  for (const Case &c : {Case{0, 0, 49151}, Case{0, 1, 65535}, Case{1, 1, 49151}}) {
    SCOPED_TRACE(c.redStrip * 2 + c.fullLevel);
    Fill(kWhite);
    DRW_COLORBAR(&gdi_, Rect{0, 0, 50, 100}, c.redStrip, c.fullLevel);
    // The pixmap keeps 8 bits per channel, and reading back repeats that byte. Level 49151 is
    // 0xBFFF, so 0xBF * 257 = 0xBFBF is expected, while 65535 stays as it is.
    u16 L8 = u16((c.level >> 8) * 257);
    // The first bar is full white at either level; only the six coloured bars scale with it.
    const RGBColor want[8] = {kWhite, {L8, L8, 0}, {0, L8, L8}, {0, L8, 0}, {L8, 0, L8}, {L8, 0, 0}, {0, 0, L8}, kBlack};
    // 100 / 8 gives bars 12 wide, so bar i covers columns i * 12 to i * 12 + 11. Testing both ends
    // catches a boundary that is off by one.
    for (int i = 0; i < 8; ++i) {
      EXPECT_TRUE(Same(At(s16(i * 12), 0), want[i])) << "bar " << i;
      EXPECT_TRUE(Same(At(s16(i * 12 + 11), 0), want[i])) << "bar " << i;
    }
    EXPECT_TRUE(Same(At(99, 0), kBlack)) << "the last bar runs to the right edge";
    EXPECT_TRUE(Same(At(100, 0), kWhite));
    // Column 12 is in the second bar, so without the strip the colour below must equal the colour
    // above.
    RGBColor below = c.redStrip ? RGBColor{L8, 0, 0} : want[1];
    EXPECT_TRUE(Same(At(12, 33), below));  // the strip starts at 50 x 0.6788 = 33
    EXPECT_TRUE(Same(At(12, 32), want[1]));
  }
}

TEST_F(Draw, ChessBoardsUseTheirCellSizeAndCoverPartialCells) {
  RGBColor dark{32768, 32768, 32768}, light{49152, 49152, 49152};
  Rect r{0, 0, 50, 60};
  DRW_CHESS_RECT(&gdi_, &r, 0, 0);
  // The expected greys as 8-bit channels return them: 32768 gives 128 * 257 = 32896 and 49152
  // gives 192 * 257 = 49344.
  u16 d8 = u16((32768 >> 8) * 257), l8 = u16((49152 >> 8) * 257);
  dark = {d8, d8, d8}, light = {l8, l8, l8};
  EXPECT_TRUE(Same(At(0, 0), dark));
  EXPECT_TRUE(Same(At(23, 23), dark));
  EXPECT_TRUE(Same(At(24, 0), light));
  // With cells of 24, column 59 and row 49 both fall in cell 2. The indices add up to 4, and an
  // even sum is a dark cell.
  EXPECT_TRUE(Same(At(59, 49), dark));  // partial cell (2, 2)
  EXPECT_TRUE(Same(At(60, 0), kWhite));
  Fill(kWhite);
  Rect narrow{0, 0, 8, 8};
  DRW_CHESS_RECT(&gdi_, &narrow, 0, 10);
  EXPECT_EQ(Count(gdi_, kWhite), kW * kH);
  DRW_CHESS_RECT(&gdi_, &narrow, 2, 0);
  // A size of 2 puts column 2 in the second cell, whose odd index sum makes it light.
  EXPECT_TRUE(Same(At(2, 0), light));
}

TEST_F(Draw, GradientsStepFromOnePercentTowardTheOther) {
  RGBColor c{65535, 65535, 65535};
  Rect r{0, 0, 4, 10};
  DRW_GRADIENT_RECT(&gdi_, &r, &c, 0, 100, kQX_DRW_GRADIENT_LEFT_RIGHT);
  EXPECT_TRUE(Same(At(0, 0), kBlack));
  EXPECT_TRUE(Same(At(0, 3), kBlack));
  // Ten columns from 0 to 100 percent rise by 10 each, so column 5 has 50 percent: 32767 is
  // 0x7FFF, read back as 0x7F7F. The end value itself is never reached.
  EXPECT_EQ(At(5, 0).red, 0x7F7F);  // 50 percent
  EXPECT_EQ(At(9, 0).red, 0xE6E6);  // 90 percent: one step short
  Fill(kWhite);
  DRW_GRADIENT_RECT(&gdi_, &r, &c, 100, 0, kQX_DRW_GRADIENT_TOP_BOTTOM);
  EXPECT_TRUE(Same(At(9, 0), kWhite));
  // Four rows fall by 25 percent each from 100, so row 2 is at 50 percent.
  EXPECT_EQ(At(0, 2).red, 0x7F7F);
  Fill(kWhite);
  // 3 is not a direction the call draws, so the pixmap must stay white.
  DRW_GRADIENT_RECT(&gdi_, &r, &c, 0, 100, 3);
  EXPECT_EQ(Count(gdi_, kWhite), kW * kH);
}

TEST_F(Draw, LedRingsFadeInwardAndLeaveTheCentre) {
  RGBColor red{65535, 0, 0};
  Rect r{0, 0, 20, 20};
  DRW_DRAW_LED(&gdi_, &red, &r, 1);
  // The outermost ring of a lit LED has 0.4 of the colour: 26214 is 0x6666, which survives the cut
  // to 8 bits. Four pixels further in the colour is full, whereas an unlit LED reaches only half
  // there.
  EXPECT_EQ(At(10, 0).red, u16((u16(65535 * 0.4f) >> 8) * 257));
  EXPECT_EQ(At(10, 4).red, 0xFFFF);
  EXPECT_TRUE(Same(At(10, 10), kWhite));
  Fill(kWhite);
  DRW_DRAW_LED(&gdi_, &red, &r, 0);
  EXPECT_EQ(At(10, 4).red, u16((u16(65535 * 0.5f) >> 8) * 257));
}

TEST_F(Draw, ArrowsOfEvenBaseHaveATwoPixelTip) {
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  DRW_DRAWARROW(&gdi_, Rect{0, 0, 8, 8}, kQX_DRW_ARROW_RIGHT);
  std::vector<int> tip;
  // The inset of one leaves rows and columns 1 to 6. The tip is in the last column, 6, and an even
  // base of six rows has two middle ones, 3 and 4.
  for (s16 v = 0; v < 8; ++v)
    if (Same(At(6, v), kBlack)) tip.push_back(v);
  EXPECT_EQ(tip, (std::vector<int>{3, 4}));
  EXPECT_EQ(InkedColumns(1).front(), 1);
  EXPECT_TRUE(Same(At(0, 0), kWhite)) << "inset by one";
  Fill(kWhite);
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  DRW_DRAWARROW(&gdi_, Rect{0, 0, 9, 9}, kQX_DRW_ARROW_DOWN);
  int tipCount = 0;
  // A 9 x 9 rectangle leaves 1 to 7 after the inset. Seven is odd, so the tip in row 7 is a single
  // pixel.
  for (s16 h = 0; h < 9; ++h) tipCount += Same(At(h, 7), kBlack);
  EXPECT_EQ(tipCount, 1);
  Fill(kWhite);
  DRW_DRAWARROW(&gdi_, Rect{0, 0, 9, 9}, 4);
  EXPECT_EQ(Count(gdi_, kWhite), kW * kH);
}

TEST_F(Draw, PolygonsOfMoreThanThirtyPointsDrawNothing) {
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  Point pts[31];
  for (int i = 0; i < 31; ++i) pts[i] = Point{s16(i % 2 ? 0 : 30), s16(i)};
  DRW_PAINT_POLYPOINT(&gdi_, pts, 31);
  EXPECT_EQ(Count(gdi_, kWhite), kW * kH);
  // The same points with one fewer do draw, so it was the count and not the shape that stopped the
  // first call.
  DRW_PAINT_POLYPOINT(&gdi_, pts, 30);
  EXPECT_LT(Count(gdi_, kWhite), kW * kH);
}

TEST_F(Draw, PixelsAndLinesTrackThePenPosition) {
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 65535);
  DRW_PIXEL(&gdi_, 5, 6);
  EXPECT_TRUE(Same(At(5, 6), (RGBColor{0, 0, 65535})));
  EXPECT_EQ(gdi_.penPos.h, 5);
  DRW_MOVETO(&gdi_, 0, 10);
  DRW_LINETO(&gdi_, 9, 10);
  // Both ends of a line are painted: 0 to 9 is ten pixels, and the pen stays on the last one.
  EXPECT_EQ(InkedColumns(10).size(), 10u);
  EXPECT_EQ(gdi_.penPos.h, 9);
}

TEST_F(Draw, AFrameClearOfARectLeavesItAndKeepsToTheClipSetBefore) {
  // `away` covers the bottom right corner of the frame, and `clip` cuts off the last 10 rows and
  // columns, so each takes away a different part of the outline.
  const Rect frame{10, 10, 70, 110}, clip{0, 0, 60, 100}, away{50, 90, 80, 120};
  auto in = [](const Rect &r, s16 h, s16 v) { return h >= r.left && h < r.right && v >= r.top && v < r.bottom; };
  struct Case {
    const char *what;
    const Rect *away;
    bool clipped;
  };
  for (const Case &c : {Case{"clear of a rect", &away, false}, Case{"clear of a rect, clipped", &away, true},
                        Case{"clear of nothing, clipped", nullptr, true}}) {
    SCOPED_TRACE(c.what);
    Fill(kWhite);
    GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
    if (c.clipped) GDI_SET_CLIP_RECT(&gdi_, &clip);
    DRW_FRAME_RECT_CLEAR_OF(&gdi_, &frame, c.away);
    for (s16 v = 0; v < s16(kH); ++v)
      for (s16 h = 0; h < s16(kW); ++h) {
        // The frame is one pixel thick: inside the rectangle but outside the same rectangle inset
        // by one.
        const bool edge = in(frame, h, v) && !in(Rect{11, 11, 69, 109}, h, v);
        const bool want = edge && (!c.away || !in(*c.away, h, v)) && (!c.clipped || in(clip, h, v));
        ASSERT_EQ(!Same(At(h, v), kWhite), want) << "h " << h << " v " << v;
      }
    // The clip set before holds afterwards, for the port and for the record.
    DRW_PAINT_RECT(&gdi_, &gdi_.bounds);
    // Painting everything shows which clip is in force. The clip begins at 0, 0, so bottom * right
    // is its area.
    EXPECT_EQ(Count(gdi_, kWhite), c.clipped ? kW * kH - (clip.bottom * clip.right) : 0);
    Rect after{};
    EXPECT_EQ(GDI_GET_CLIP_RECT(&gdi_, &after), c.clipped ? 1 : 0);
    if (c.clipped) {
      EXPECT_TRUE(after.top == clip.top && after.left == clip.left && after.bottom == clip.bottom &&
                  after.right == clip.right);
    }
    // Takes the clip off again, so that the next case starts without one.
    GDI_RESTORE_CLIP(&gdi_);
  }
}

TEST_F(Draw, StringCaptureTakesOneStringPerArming) {
  gSTRCAPSTATE.armed = 1;
  GDI_SET_DRAW_LOCK(&gdi_, 1);
  DRW_STRING(&gdi_, QXP("first"));
  // The first string used up the arming, so this one must not replace the captured text. The draw
  // lock keeps both from leaving ink.
  DRW_STRING(&gdi_, QXP("second"));
  GDI_SET_DRAW_LOCK(&gdi_, 0);
  EXPECT_EQ(vexa_test::Str(gSTRCAP), "first");
  EXPECT_EQ(gSTRCAPSTATE.armed, 0);
  EXPECT_EQ(Count(gdi_, kWhite), kW * kH);
  gSTRCAPSTATE.armed = 1;
  DRW_STRING(&gdi_, QXP(""));
  EXPECT_EQ(gSTRCAP[0], 0);
}

const u8 *gTranslation = nullptr;
s32 Translate(s32 msg, s32, void *, s32, s32 length, void *a5) {
  // `a5` is the address of the text pointer, and storing there swaps the text. No new length is
  // passed back, so a replacement must be as long as the original, here two characters.
  if (msg == kQX_APP_MSG_TRANSLATE_TEXT && length == 2 && gTranslation) *static_cast<const u8 **>(a5) = gTranslation;
  return 0;
}

TEST_F(Draw, StringsGoThroughTheApplicationsTranslation) {
  QX_APP_HOOK saved = ap.hook;
  ap.hook = Translate;
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  DRW_MOVETO(&gdi_, 0, 10);
  DRW_STRING(&gdi_, QXP("||"));  // a hook that leaves the pointer draws the given text
  std::vector<int> bars = InkedColumns(5);
  // A character advances the pen by 6 and the bar sits 2 into its cell: 2, then 6 + 2 = 8, with
  // the pen ending at 12.
  EXPECT_EQ(bars, (std::vector<int>{2, 8}));
  EXPECT_EQ(gdi_.penPos.h, 12);
  Fill(kWhite);
  static const u8 dashes[2] = {'-', '-'};
  gTranslation = dashes;
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  DRW_MOVETO(&gdi_, 0, 10);
  DRW_STRING(&gdi_, QXP("||"));
  EXPECT_TRUE(InkedColumns(5).empty());
  EXPECT_EQ(InkedColumns(6).size(), 10u);  // two dashes of five dots
  gTranslation = nullptr;
  ap.hook = saved;
}

TEST_F(Draw, StringBoxesPlaceWrapAndClip) {
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  GDI_SET_TEXT_SPECS(&gdi_, QXP("Geneva"), 0, 12);
  struct Case {
    const char *text;
    Rect box;
    u8 centred;
    int lines;
  };
  const Case cases[] = {
      {.text = "ab\rcd", .box = {0, 0, 60, 100}, .centred = 0, .lines = 2},  // fits, yet two lines
      {.text = "ab cd", .box = {0, 0, 60, 100}, .centred = 0, .lines = 1},
      {.text = "aaaa bbbb cccc dddd", .box = {0, 0, 60, 40}, .centred = 0, .lines = 4},
      {.text = "aaaaaaaaaaaaaaaaaa", .box = {0, 0, 19, 50}, .centred = 0, .lines = 1},  // one line budget
      {.text = "aaaa bbbb", .box = {0, 0, 60, 40}, .centred = 1, .lines = 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Fill(kWhite);
    GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
    DRW_STRING_BOX(&gdi_, QXP(c.text), c.box, c.centred);
    Rect all{0, 0, s16(kH), s16(kW)};
    // Lines of text are separated by blank rows, so each line shows up as one band of inked rows.
    EXPECT_EQ(Bands(InkedRows(all)), c.lines);
    for (s16 v = 0; v < s16(kH); ++v)
      for (s16 h = c.box.right; h < s16(kW); ++h) ASSERT_TRUE(Same(At(h, v), kWhite)) << "outside the box";
    Rect after;
    EXPECT_EQ(GDI_GET_CLIP_RECT(&gdi_, &after), 0) << "the clip is reset";
  }
  // Not centred, single line: h = left + 5, baseline at top + line height (7 + 2).
  Fill(kWhite);
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  DRW_STRING_BOX(&gdi_, QXP("|"), Rect{10, 10, 40, 100}, 0);
  // The text starts at 10 + 5 = 15, and the bar is 2 into its cell, hence 17. The baseline is at
  // 10 + 9 = 19, so the last inked row is 18.
  EXPECT_EQ(InkedColumns(15), (std::vector<int>{17}));
  EXPECT_EQ(InkedRows(Rect{0, 0, 80, 120}).back(), 18);
  // A character wider than the box: nothing at all.
  Fill(kWhite);
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  DRW_STRING_BOX(&gdi_, QXP("MM"), Rect{0, 0, 60, 15}, 0);
  EXPECT_EQ(Count(gdi_, kWhite), kW * kH);
}

TEST_F(Draw, StandardIconsDrawSymbolsOrBoldWords) {
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  DRW_STD_ICON(&gdi_, Rect{0, 0, 24, 40}, QXP("||"));
  std::vector<int> cols = InkedColumns(12);
  ASSERT_FALSE(cols.empty());
  // Bands works on columns as well: the pause symbol is two separate bars.
  EXPECT_EQ(Bands(cols), 2);
  Fill(kWhite);
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  STR_SLOT_COPYC(ap.fontNames[1], sizeof ap.fontNames[1], "Chicago");
  DRW_STD_ICON(&gdi_, Rect{0, 0, 24, 120}, QXP("play"));
  EXPECT_EQ(gdi_.face, 1);
  EXPECT_EQ(gdi_.size, 15);  // 18 high after the inset, / 1.2
  EXPECT_LT(Count(gdi_, kWhite), kW * kH);
  Rect out, r{0, 0, 20, 100};
  _DRW_STD_ICON_POS_RECT(&r, 2, 1, 0, 1, &out);
  // The result is 10 wide and centred on the middle of the 100 wide rectangle, 50 - 5 to 50 + 5.
  EXPECT_EQ(out.left, 45);
  EXPECT_EQ(out.right, 55);
}

TEST(DrawRect, ArithmeticFollowsThePlatformsRules) {
  Rect r;
  // Takes left, top, right, bottom, unlike the order of a Rect literal. The calls that follow
  // build on this one: left goes 10, 0, -2 and top goes 20, 25, 28.
  DRW_SETRECT(&r, 10, 20, 110, 70);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 110);
  DRW_OFFSETRECT(&r, -10, 5);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.bottom, 75);
  DRW_INSETRECT(&r, -2, 3);
  EXPECT_EQ(r.left, -2);
  EXPECT_EQ(r.top, 28);
  Rect a{0, 0, 10, 10}, b{5, 5, 20, 20}, c{30, 30, 40, 40}, s;
  EXPECT_EQ(DRW_SECTRECT(&a, &b, &s), 1);
  EXPECT_EQ(s.top, 5);
  // Rectangles that do not meet give 0 and also clear the result left over from the call before.
  EXPECT_EQ(DRW_SECTRECT(&a, &c, &s), 0);
  EXPECT_EQ(s.right, 0);
  DRW_UNIONRECT(&a, &c, &s);
  EXPECT_EQ(s.bottom, 40);
  EXPECT_EQ(DRW_PTINRECT(Point{9, 9}, &a), 1);
  // The bottom and right edges are outside, so v = 10 misses a rectangle that ends at 10.
  EXPECT_EQ(DRW_PTINRECT(Point{10, 9}, &a), 0);
  Rect big{-5, -5, 50, 50};
  DRW_CLIP_RECT_TO_RECT(&big, &b);
  EXPECT_EQ(big.left, 5);
  EXPECT_EQ(big.bottom, 20);
  Rect grow = a;
  DRW_FIT_RECT(&grow, &c, 0);
  EXPECT_EQ(grow.right, 40);
  Rect inner{0, 0, 3, 5};
  // Halves are rounded down: (10 - 5) / 2 = 2 for the left and (10 - 3) / 2 = 3 for the top. The
  // size stays 5 x 3.
  DRW_CENTRE_RECT(Rect{0, 0, 10, 10}, &inner);
  EXPECT_EQ(inner.left, 2);
  EXPECT_EQ(inner.top, 3);
  EXPECT_EQ(inner.right, 7);
}

TEST(DrawRect, LetterboxKeepsTheAspectRatio) {
  Rect wide{0, 0, 9, 16}, square{0, 0, 100, 100}, out{};
  DRW_LETTERBOX_RECT(&wide, &square, &out);
  EXPECT_EQ(out.right - out.left, 100);
  // 100 * 9 / 16 = 56.25 is cut to 56, and the 44 rows left over are split evenly, so the top is
  // at 22.
  EXPECT_EQ(out.bottom - out.top, 56);
  EXPECT_EQ(out.top, 22);
  Rect tall{0, 0, 16, 9};
  DRW_LETTERBOX_RECT(&tall, &square, &out);
  EXPECT_EQ(out.right - out.left, 56);
  EXPECT_EQ(out.left, 22);
  Rect none{0, 0, 0, 0}, keep{1, 2, 3, 4};
  // An empty source has no aspect ratio, so the output is left as it was.
  DRW_LETTERBOX_RECT(&none, &square, &keep);
  EXPECT_EQ(keep.left, 2);
}

TEST(DrawRect, GridCellsAndThePointsInThem) {
  Rect cell;
  DRW_INDEX_RECT(Rect{10, 10, 41, 72}, &cell, 3, 2, 2, 1);  // 20 x 15 cells, remainders dropped
  // Column 2 starts at 10 + 2 * 20 = 50 and row 1 at 10 + 15 = 25.
  EXPECT_EQ(cell.left, 50);
  EXPECT_EQ(cell.top, 25);
  EXPECT_EQ(cell.right, 70);
  EXPECT_EQ(cell.bottom, 40);
  s16 col = -1, row = -1;
  Rect got{};
  // h = 0 is left of the grid and is clamped to column 0. In the next call v = 500 is clamped to
  // the last row, while h = 65 gives (65 - 10) / 20 = 2.
  DRW_INDEX_RECT_P(Point{12, 0}, Rect{10, 10, 40, 70}, &got, 3, 2, &col, &row);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(row, 0);
  DRW_INDEX_RECT_P(Point{500, 65}, Rect{10, 10, 40, 70}, &got, 3, 2, &col, &row);
  EXPECT_EQ(col, 2);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(got.top, 25);
  col = 9;
  DRW_INDEX_RECT_P(Point{500, 65}, Rect{10, 10, 40, 70}, nullptr, 0, 2, &col, &row);
  EXPECT_EQ(col, 9) << "no columns: outputs unchanged";
}

TEST_F(Draw, GoldenFiguresWithoutText) {
  DRW_COLORBAR(&gdi_, Rect{0, 0, 30, 64}, 1, 0);
  Rect chess{0, 64, 30, 120};
  DRW_CHESS_RECT(&gdi_, &chess, 8, 0);
  RGBColor green{0, 65535, 0}, amber{65535, 40000, 0};
  Rect led1{34, 2, 50, 18}, led2{34, 22, 50, 38};
  DRW_DRAW_LED(&gdi_, &green, &led1, 1);
  DRW_DRAW_LED(&gdi_, &amber, &led2, 0);
  Rect grad{34, 42, 50, 118};
  DRW_GRADIENT_RECT(&gdi_, &grad, &amber, 20, 100, kQX_DRW_GRADIENT_LEFT_RIGHT);
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  const char *symbols[] = {">", "||", ">>", "<<", "<||", "^", "->"};
  // The icons are 16 wide at a pitch of 17, so the seventh spans 102 to 118 and the oval fits
  // beside it. No two figures overlap, so a difference in the golden picture points to one call.
  for (int i = 0; i < 7; ++i) DRW_STD_ICON(&gdi_, Rect{54, s16(i * 17), 78, s16(i * 17 + 16)}, QXP(symbols[i]));
  Rect oval{52, 118, 60, 120};
  DRW_FRAME_OVAL(&gdi_, &oval);

  EXPECT_TRUE(vexa_test::MatchesGolden(gdi_.pixmap, "tests/gui/golden/draw_figures.png"));
}

}  // namespace
