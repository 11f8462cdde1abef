// The drawing stand-in: pixel layouts of every depth, transfer modes with patterns, clip
// rectangles and regions, shapes, copies with scaling, colourising and masks, and PNG output.
#include "gfx.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <string>
#include <vector>

#include "golden_png.h"
#include "test_support.h"
#include "text.h"

namespace {

constexpr RGBColor kWhite{65535, 65535, 65535};
constexpr RGBColor kBlack{0, 0, 0};
constexpr RGBColor kRed{65535, 0, 0};
constexpr RGBColor kBlue{0, 0, 65535};

bool Same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// A world made current for one test, and put back afterwards.
class World {
 public:
  World(s16 depth, s16 w, s16 h) {
    Rect r{0, 0, h, w};
    EXPECT_EQ(NewGWorld(&world_, depth, &r, nullptr, nullptr, 0), noErr);
    GetGWorld(&oldPort_, &oldDevice_);
    SetGWorld(world_, nullptr);
  }
  ~World() {
    SetGWorld(oldPort_, oldDevice_);
    DisposeGWorld(world_);
  }
  GWorldPtr get() const { return world_; }
  PixMap *pm() const { return &world_->pixmap; }
  RGBColor At(s16 h, s16 v) const {
    RGBColor c;
    GetCPixel(h, v, &c);
    return c;
  }
  // Pixels of the world equal to c.
  int Count(RGBColor c) const {
    int n = 0;
    for (s16 v = 0; v < world_->portRect.bottom; ++v)
      for (s16 h = 0; h < world_->portRect.right; ++h) n += Same(At(h, v), c);
    return n;
  }
  void Fill(RGBColor c) {
    RGBColor old;
    GetBackColor(&old);
    RGBBackColor(&c);
    EraseRect(&world_->portRect);
    RGBBackColor(&old);
  }

 private:
  GWorldPtr world_ = nullptr;
  CGrafPtr oldPort_ = nullptr;
  GDHandle oldDevice_ = nullptr;
};

TEST(GfxWorld, EveryDepthHoldsBlackWhiteAndItsOwnColours) {
  struct Case {
    s16 depth;
    RGBColor colour;  // a colour the depth holds exactly
  };
  const Case cases[] = {{1, kBlack}, {2, {0x5555, 0x5555, 0x5555}}, {4, {0xDD6B, 0x08C2, 0x06A2}},
                        {8, {0xCCCC, 0x3333, 0}},  {16, {0x8421, 0x0000, 0xFFFF}}, {32, {0x1212, 0x3434, 0x5656}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.depth);
    World w(c.depth, 9, 3);
    w.Fill(kWhite);
    EXPECT_EQ(w.Count(kWhite), 27);
    RGBForeColor(&c.colour);
    Rect r{1, 2, 2, 7};
    PaintRect(&r);
    EXPECT_TRUE(Same(w.At(2, 1), c.colour));
    EXPECT_TRUE(Same(w.At(6, 1), c.colour));
    EXPECT_TRUE(Same(w.At(7, 1), kWhite));
    EXPECT_TRUE(Same(w.At(1, 1), kWhite));
    EXPECT_EQ(w.Count(c.colour), 5);
  }
}

TEST(GfxWorld, AFilledRectangleIsCutToTheMapAndSetsOnlyItsPixels) {
  const RGBColor colour{0xCCCC, 0x3333, 0};
  for (s16 depth : {1, 2, 4, 8, 16, 32}) {
    SCOPED_TRACE(depth);
    World w(depth, 11, 5);
    w.Fill(kWhite);
    const RGBColor held = GFX_VALUE_COLOR(w.pm(), GFX_COLOR_VALUE(w.pm(), depth == 1 ? kBlack : colour));
    // Reaches past the top and the right: rows 0 to 2, columns 3 to 10 are set.
    GFX_FILL_VALUE(w.pm(), Rect{-2, 3, 3, 20}, GFX_COLOR_VALUE(w.pm(), depth == 1 ? kBlack : colour));
    for (s16 v = 0; v < 5; ++v)
      for (s16 h = 0; h < 11; ++h) {
        const bool inside = v < 3 && h >= 3;
        EXPECT_TRUE(Same(w.At(h, v), inside ? held : kWhite)) << h << "," << v;
      }
    GFX_FILL_VALUE(w.pm(), Rect{4, 12, 9, 15}, 0);  // wholly outside: nothing
    EXPECT_EQ(w.Count(kWhite), 55 - 24);
  }
}

// A window's store starts in its colour: the same bytes a fill of a cleared world leaves.
TEST(GfxWorld, AWorldMadeFilledHoldsTheBytesOfAFilledWorld) {
  // Small worlds, and window-sized ones whose stores lie on huge pages (one just over 2 MiB).
  for (const Rect r : {Rect{0, 0, 3, 7}, Rect{0, 0, 572, 642}, Rect{0, 0, 513, 1024}}) {
    for (RGBColor c : {kWhite, RGBColor{0x1100, 0x2200, 0x3300}, kBlack}) {
      SCOPED_TRACE(testing::Message() << r.right << " x " << r.bottom << ", red " << c.red);
      GWorldPtr made = nullptr, filled = nullptr;
      ASSERT_EQ(GFX_NEW_WORLD_FILLED(&made, &r, c), noErr);
      ASSERT_EQ(NewGWorld(&filled, 32, &r, nullptr, nullptr, 0), noErr);
      GFX_FILL_VALUE(&filled->pixmap, r, GFX_COLOR_VALUE(&filled->pixmap, c));
      ASSERT_EQ(made->pixmap.rowBytes, filled->pixmap.rowBytes);
      const size_t bytes = size_t(filled->pixmap.rowBytes) * size_t(r.bottom);
      EXPECT_EQ(0, std::memcmp(made->pixmap.baseAddr, filled->pixmap.baseAddr, bytes));
      EXPECT_EQ(made->pixmap.baseAddr[0], 0) << "alpha";
      EXPECT_EQ(made->pixmap.baseAddr[1], c.red >> 8);
      EXPECT_EQ(made->pixmap.baseAddr[bytes - 3], c.red >> 8) << "the last pixel";
      DisposeGWorld(made);
      DisposeGWorld(filled);
    }
  }
  GWorldPtr none = nullptr;
  EXPECT_EQ(GFX_NEW_WORLD_FILLED(&none, nullptr, kWhite), paramErr);
}

TEST(GfxWorld, StoresOfEverySizeHoldTheirWholeLength) {
  // Either side of the size at which stores move to huge pages, and of a huge page's end.
  for (const size_t bytes : {size_t(64), (size_t(256) << 10) - 4, size_t(256) << 10, size_t(1) << 20,
                             (size_t(2) << 20) - 4, size_t(2) << 20, (size_t(2) << 20) + 4, size_t(5) << 20}) {
    SCOPED_TRACE(bytes);
    std::vector<u32, GfxStoreAllocator<u32>> store(bytes / 4, 0x00FFFFFFu);
    store.front() = 1;
    store.back() = 2;
    EXPECT_EQ(std::count(store.begin(), store.end(), 0x00FFFFFFu), std::ptrdiff_t(bytes / 4 - 2));
    std::vector<u32, GfxStoreAllocator<u32>> moved = std::move(store);
    EXPECT_EQ(moved.back(), 2u);
  }
}

TEST(GfxWorld, StoresSharingPagesKeepTheirOwnBytes) {
  // The start's splash, monitor window and message window, then stores that take the gaps
  // freed ones leave, one of a whole huge page and one just above it.
  const size_t sizes[] = {478400, 1468896, 1058016, size_t(256) << 10, 300000, size_t(2) << 20, 700000,
                          (size_t(2) << 20) + 4, (size_t(256) << 10) + 4, 1400000};
  using Store = std::vector<u32, GfxStoreAllocator<u32>>;
  std::vector<std::unique_ptr<Store>> stores(std::size(sizes));
  auto make = [&](size_t i) { stores[i] = std::make_unique<Store>(sizes[i] / 4, u32(i + 1)); };
  auto intact = [&] {
    for (size_t i = 0; i < stores.size(); ++i)
      if (stores[i] && std::count(stores[i]->begin(), stores[i]->end(), u32(i + 1)) != std::ptrdiff_t(sizes[i] / 4))
        return false;
    return true;
  };
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    make(i);
    if (i % 3 == 1) stores[i - 1].reset();
    ASSERT_TRUE(intact());
  }
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    stores[(i * 7) % stores.size()].reset();
    make(i);
    ASSERT_TRUE(intact());
  }
}

// Pages made ahead are given by the system before the stores come: the start's first windows
// find their stores' memory there already, none of it left to fault in.
TEST(GfxWorld, PagesMadeAheadHoldTheStartsStoresAlreadyGiven) {
  if (!GFX_STORE_PREPARE(2)) GTEST_SKIP() << "stores stay on the heap in this build";
  const size_t sizes[] = {478400, 1468896, 1058016};
  std::vector<void *> stores;
  for (const size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    void *store = GFX_STORE_ALLOCATE(bytes);
    ASSERT_NE(store, nullptr);
    stores.push_back(store);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE)), pages = (bytes + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(::mincore(store, pages * page, resident.data()), 0);
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }),
              std::ptrdiff_t(pages))
        << "pages of the store still to be given";
  }
  for (size_t i = 0; i < stores.size(); ++i) GFX_STORE_FREE(stores[i], sizes[i]);
}

TEST(GfxWorld, PixelLayoutsAreThePlatforms) {
  {
    World w(32, 2, 1);
    RGBColor c{0x1100, 0x2200, 0x3300};
    SetCPixel(1, 0, &c);
    const u8 *p = w.pm()->baseAddr;
    EXPECT_EQ(p[4], 0);  // alpha
    EXPECT_EQ(p[5], 0x11);
    EXPECT_EQ(p[6], 0x22);
    EXPECT_EQ(p[7], 0x33);
  }
  {
    World w(16, 1, 1);
    RGBColor c{0xFFFF, 0, 0x0800};
    SetCPixel(0, 0, &c);
    EXPECT_EQ(w.pm()->baseAddr[0], 0x7C);  // x R5 G5 B5 big-endian
    EXPECT_EQ(w.pm()->baseAddr[1], 0x01);
  }
  {
    World w(1, 16, 1);
    w.Fill(kWhite);
    SetCPixel(0, 0, &kBlack);
    SetCPixel(9, 0, &kBlack);
    EXPECT_EQ(w.pm()->baseAddr[0], 0x80);  // leftmost pixel in the top bit
    EXPECT_EQ(w.pm()->baseAddr[1], 0x40);
  }
}

TEST(GfxColorTable, StandardTablesRunFromWhiteToBlack) {
  for (s16 id : {1, 2, 4, 8, 34, 40}) {
    SCOPED_TRACE(id);
    CTabHandle t = GetCTable(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->table.size(), size_t(1) << (id & 31));
    EXPECT_TRUE(Same(t->table.front(), kWhite));
    EXPECT_TRUE(Same(t->table.back(), kBlack));
    DisposeCTable(t);
  }
  CTabHandle t = GetCTable(8);
  EXPECT_TRUE(Same(t->table[215], (RGBColor{0xEEEE, 0, 0})));
  EXPECT_TRUE(Same(t->table[35], (RGBColor{0xFFFF, 0, 0})));
  DisposeCTable(t);
  EXPECT_EQ(GetCTable(1000), nullptr);  // no resource file is current
}

// Each mode over a half-white, half-black row with the grey pattern (AA / 55 rows).
TEST(GfxPen, TransferModesCombinePatternAndDestination) {
  struct Case {
    s16 mode;
    // Expected colours at (0,0) pattern bit 1 over white, (1,0) bit 0 over white,
    // (4,0) bit 1 over black, (5,0) bit 0 over black.
    RGBColor onWhite1, onWhite0, onBlack1, onBlack0;
  };
  const Case cases[] = {
      {patCopy, kRed, kBlue, kRed, kBlue},
      {patOr, kRed, kWhite, kRed, kBlack},
      {patXor, kBlack, kWhite, kWhite, kBlack},
      {patBic, kBlue, kWhite, kBlue, kBlack},
      {notPatCopy, kBlue, kRed, kBlue, kRed},
      {notPatOr, kWhite, kRed, kBlack, kRed},
      {notPatXor, kWhite, kBlack, kBlack, kWhite},
      {notPatBic, kWhite, kBlue, kBlack, kBlue},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    World w(32, 8, 1);
    w.Fill(kWhite);
    Rect right{0, 4, 1, 8};
    RGBForeColor(&kBlack);
    PaintRect(&right);
    RGBForeColor(&kRed);
    RGBBackColor(&kBlue);
    Pattern grey;
    PenPat(GetQDGlobalsGray(&grey));
    PenMode(c.mode);
    PaintRect(&w.get()->portRect);
    EXPECT_TRUE(Same(w.At(0, 0), c.onWhite1));
    EXPECT_TRUE(Same(w.At(1, 0), c.onWhite0));
    EXPECT_TRUE(Same(w.At(4, 0), c.onBlack1));
    EXPECT_TRUE(Same(w.At(5, 0), c.onBlack0));
  }
}

TEST(GfxPen, PatternsAlignToThePortNotTheShape) {
  World w(8, 16, 16);
  w.Fill(kWhite);
  Pattern p{{0x80, 0, 0, 0, 0, 0, 0, 0}};  // one dot per 8 x 8 cell
  PenPat(&p);
  Rect r{3, 3, 16, 16};
  PaintRect(&r);
  EXPECT_EQ(w.Count(kBlack), 1);  // only (8, 8): the cell at (0, 0) lies outside r
  EXPECT_TRUE(Same(w.At(8, 8), kBlack));
}

TEST(GfxShapes, XorFramesAndLinesFlipEachPixelOnce) {
  World w(32, 20, 20);
  w.Fill(kWhite);
  PenMode(patXor);
  PenSize(3, 2);
  Rect r{2, 2, 18, 18};
  FrameRect(&r);
  // Outer 16 x 16 minus inner (16-6) x (16-4).
  EXPECT_EQ(w.Count(kBlack), 16 * 16 - 10 * 12);
  FrameRect(&r);
  EXPECT_EQ(w.Count(kBlack), 0);

  MoveTo(1, 1);
  LineTo(15, 9);  // a 3 x 2 pen dragged along a slope
  int once = w.Count(kBlack);
  EXPECT_GT(once, 15 * 2);
  MoveTo(1, 1);
  LineTo(15, 9);
  EXPECT_EQ(w.Count(kBlack), 0);
  Point pen;
  GetPen(&pen);
  EXPECT_EQ(pen.h, 15);
  EXPECT_EQ(pen.v, 9);
}

TEST(GfxShapes, LinesIncludeBothEnds) {
  World w(8, 10, 10);
  w.Fill(kWhite);
  MoveTo(2, 5);
  LineTo(7, 5);
  EXPECT_EQ(w.Count(kBlack), 6);
  MoveTo(0, 0);
  LineTo(0, 0);
  EXPECT_TRUE(Same(w.At(0, 0), kBlack));
}

TEST(GfxShapes, OvalsAreSymmetricAndFramesLeaveTheInside) {
  World w(32, 21, 15);
  w.Fill(kWhite);
  Rect r{0, 0, 15, 21};
  PaintOval(&r);
  int filled = w.Count(kBlack);
  EXPECT_GT(filled, 15 * 21 * 3 / 4 - 15);
  EXPECT_LT(filled, 15 * 21);
  for (s16 v = 0; v < 15; ++v)
    for (s16 h = 0; h < 21; ++h) ASSERT_TRUE(Same(w.At(h, v), w.At(s16(20 - h), s16(14 - v)))) << h << "," << v;
  EXPECT_TRUE(Same(w.At(0, 0), kWhite));
  w.Fill(kWhite);
  FrameOval(&r);
  EXPECT_TRUE(Same(w.At(10, 7), kWhite));
  EXPECT_TRUE(Same(w.At(10, 0), kBlack));
  EXPECT_TRUE(Same(w.At(0, 7), kBlack));
}

TEST(GfxShapes, RoundRectanglesRoundOnlyTheirCorners) {
  World w(32, 20, 20);
  w.Fill(kWhite);
  Rect r{0, 0, 20, 20};
  PaintRoundRect(&r, 8, 8);
  EXPECT_TRUE(Same(w.At(0, 0), kWhite));
  EXPECT_TRUE(Same(w.At(19, 19), kWhite));
  EXPECT_TRUE(Same(w.At(10, 0), kBlack));  // straight between the corners
  EXPECT_TRUE(Same(w.At(0, 10), kBlack));
  const int rounded = w.Count(kBlack);
  w.Fill(kWhite);
  PaintRoundRect(&r, 0, 0);  // no oval: a plain rectangle
  EXPECT_EQ(w.Count(kBlack), 400);
  EXPECT_LT(rounded, 400);
  w.Fill(kWhite);
  FrameRoundRect(&r, 8, 8);
  EXPECT_TRUE(Same(w.At(10, 10), kWhite));
  EXPECT_TRUE(Same(w.At(10, 0), kBlack));
  EXPECT_TRUE(Same(w.At(0, 0), kWhite));
}

TEST(GfxShapes, ArcsTakeTheirWedgeClockwiseFromTheTop) {
  World w(32, 20, 20);
  Rect r{0, 0, 20, 20};
  struct Case {
    s16 start, arc;
    bool topRight, bottomRight, bottomLeft, topLeft;
  };
  const Case cases[] = {
      {.start = 0, .arc = 90, .topRight = true, .bottomRight = false, .bottomLeft = false, .topLeft = false},
      {.start = 90, .arc = 180, .topRight = false, .bottomRight = true, .bottomLeft = true, .topLeft = false},
      {.start = 0, .arc = -90, .topRight = false, .bottomRight = false, .bottomLeft = false, .topLeft = true},
      {.start = 450, .arc = 90, .topRight = false, .bottomRight = true, .bottomLeft = false, .topLeft = false},
      {.start = 30, .arc = 360, .topRight = true, .bottomRight = true, .bottomLeft = true, .topLeft = true},
      {.start = 0, .arc = 0, .topRight = false, .bottomRight = false, .bottomLeft = false, .topLeft = false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.start * 1000 + c.arc);
    w.Fill(kWhite);
    PaintArc(&r, c.start, c.arc);
    EXPECT_EQ(Same(w.At(14, 5), kBlack), c.topRight);
    EXPECT_EQ(Same(w.At(14, 14), kBlack), c.bottomRight);
    EXPECT_EQ(Same(w.At(5, 14), kBlack), c.bottomLeft);
    EXPECT_EQ(Same(w.At(5, 5), kBlack), c.topLeft);
  }
  w.Fill(kWhite);
  FrameArc(&r, 0, 90);  // only the outline's piece: no radii, no inside
  EXPECT_TRUE(Same(w.At(19, 10), kBlack) || Same(w.At(19, 9), kBlack));
  EXPECT_TRUE(Same(w.At(14, 5), kWhite));
  EXPECT_TRUE(Same(w.At(10, 19), kWhite));
  EXPECT_TRUE(Same(w.At(0, 10), kWhite));
}

TEST(GfxShapes, PolygonsFillByPixelCentres) {
  World w(8, 10, 10);
  w.Fill(kWhite);
  const Point square[4] = {{1, 1}, {1, 5}, {5, 5}, {5, 1}};
  PaintPoly(square, 4);
  EXPECT_EQ(w.Count(kBlack), 16);
  w.Fill(kWhite);
  const Point tri[3] = {{0, 0}, {0, 8}, {8, 0}};  // right triangle, legs 8
  PaintPoly(tri, 3);
  EXPECT_EQ(w.Count(kBlack), 7 + 6 + 5 + 4 + 3 + 2 + 1);  // centres left of the hypotenuse
}

TEST(GfxClip, ClipRectAndRegionsLimitDrawing) {
  World w(32, 10, 10);
  w.Fill(kWhite);
  Rect c{2, 2, 5, 5};
  ClipRect(&c);
  PaintRect(&w.get()->portRect);
  EXPECT_EQ(w.Count(kBlack), 9);
  // Two overlapping rectangles: the union paints the overlap once, even under XOR.
  RgnHandle a = NewRgn(), b = NewRgn(), u = NewRgn();
  Rect ra{0, 0, 4, 4}, rb{2, 2, 6, 6};
  RectRgn(a, &ra);
  RectRgn(b, &rb);
  UnionRgn(a, b, u);
  w.Fill(kWhite);
  SetClip(u);
  PenMode(patXor);
  PaintRect(&w.get()->portRect);
  EXPECT_EQ(w.Count(kBlack), 16 + 16 - 4);
  EXPECT_TRUE(PtInRgn(Point{5, 5}, u));
  EXPECT_FALSE(PtInRgn(Point{0, 5}, u));
  Rect bounds;
  GetRegionBounds(u, &bounds);
  EXPECT_EQ(bounds.bottom, 6);
  DisposeRgn(a);
  DisposeRgn(b);
  DisposeRgn(u);
  Rect all{-100, -100, 100, 100};
  ClipRect(&all);  // held inside the port
  RgnHandle now = NewRgn();
  GetClip(now);
  GetRegionBounds(now, &bounds);
  EXPECT_EQ(bounds.right, 10);
  DisposeRgn(now);
}

// Solid fills of whole rows are stored as one run: they must still set exactly the pixels a
// pixel-by-pixel fill sets, at every depth, under clips that cut rows and with patterns.
TEST(GfxFill, FillsOfWholeRowsSetThePixelsAPixelByPixelFillSets) {
  struct Case {
    const char *name;
    Rect paint;
    std::vector<Rect> clip;  // empty: the whole port
    bool grey;               // the grey pattern instead of solid
  };
  const Case cases[] = {
      {"the whole port", {0, 0, 7, 100}, {}, false},
      {"past every edge", {-3, -5, 20, 300}, {}, false},
      {"a band of whole rows", {2, 0, 5, 100}, {}, false},
      {"rows short of the right edge", {1, 0, 6, 99}, {}, false},
      {"clipped to a band and a box", {0, 0, 7, 100}, {{0, 0, 2, 100}, {4, 10, 7, 50}}, false},
      {"the grey pattern", {0, 0, 7, 100}, {}, true},
  };
  for (s16 depth : {8, 16, 32}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << depth << " bits, " << c.name);
      World model(depth, 100, 7);
      model.Fill(kBlue);
      World w(depth, 100, 7);  // current from here on
      w.Fill(kBlue);
      Pattern grey;
      if (c.grey) PenPat(GetQDGlobalsGray(&grey));
      RgnHandle clip = NewRgn();
      for (const Rect &r : c.clip) {
        RgnHandle part = NewRgn();
        RectRgn(part, &r);
        UnionRgn(clip, part, clip);
        DisposeRgn(part);
      }
      if (!c.clip.empty()) SetClip(clip);
      RGBForeColor(&kRed);
      RGBBackColor(&kWhite);
      PaintRect(&c.paint);
      // The model: each pixel the fill covers, one at a time.
      for (s16 v = 0; v < 7; ++v)
        for (s16 h = 0; h < 100; ++h) {
          const bool inPaint = v >= c.paint.top && v < c.paint.bottom && h >= c.paint.left && h < c.paint.right;
          const bool inClip = c.clip.empty() || PtInRgn(Point{v, h}, clip);
          const bool fore = !c.grey || ((0xAA >> (7 - (h & 7))) ^ (v & 1 ? 0x01 : 0)) & 1;
          if (inPaint && inClip) GFX_PUT_VALUE(model.pm(), h, v, GFX_COLOR_VALUE(model.pm(), fore ? kRed : kWhite));
        }
      DisposeRgn(clip);
      for (s16 v = 0; v < 7; ++v)
        for (s16 h = 0; h < 100; ++h)
          ASSERT_EQ(GFX_GET_VALUE(w.pm(), h, v), GFX_GET_VALUE(model.pm(), h, v)) << h << "," << v;
    }
  }
}

// A plain copy lands every row as the source held it before the copy, also onto rows below
// the source in the same map (a scroll down).
TEST(GfxCopy, PlainCopiesLandEveryRowAsItWasAlsoWithinOneMap) {
  for (s16 depth : {8, 32}) {
    SCOPED_TRACE(depth);
    World src(depth, 90, 6);
    for (s16 v = 0; v < 6; ++v)
      for (s16 h = 0; h < 90; ++h) GFX_PUT_VALUE(src.pm(), h, v, u32(h * 7 + v * 31) & (depth == 8 ? 0xFF : 0xFFFFFF));
    auto value = [](s16 h, s16 v, s16 d) { return u32(h * 7 + v * 31) & (d == 8 ? 0xFF : 0xFFFFFF); };
    // Rows 2 to 5 of src into rows 1 to 4 of dst.
    World dst(depth, 90, 6);
    dst.Fill(kBlue);
    const u32 blue = GFX_COLOR_VALUE(dst.pm(), kBlue);
    Rect sr{2, 0, 6, 90}, dr{1, 0, 5, 90};
    CopyBits(src.pm(), dst.pm(), &sr, &dr, srcCopy, nullptr);
    for (s16 v = 0; v < 6; ++v)
      for (s16 h = 0; h < 90; ++h)
        ASSERT_EQ(GFX_GET_VALUE(dst.pm(), h, v), v >= 1 && v < 5 ? value(h, s16(v + 1), depth) : blue) << h << "," << v;
    // Within one map, one row down: every row lands as it was before the copy.
    Rect up{0, 0, 5, 90}, down{1, 0, 6, 90};
    CopyBits(src.pm(), src.pm(), &up, &down, srcCopy, nullptr);
    for (s16 v = 1; v < 6; ++v)
      for (s16 h = 0; h < 90; ++h) ASSERT_EQ(GFX_GET_VALUE(src.pm(), h, v), value(h, s16(v - 1), depth)) << h << "," << v;
  }
}

TEST(GfxCopy, ScalesByNearestPixel) {
  World src(32, 2, 2);
  SetCPixel(0, 0, &kRed);
  SetCPixel(1, 0, &kBlue);
  SetCPixel(0, 1, &kWhite);
  SetCPixel(1, 1, &kBlack);
  World dst(32, 4, 4);
  Rect sr{0, 0, 2, 2}, dr{0, 0, 4, 4};
  CopyBits(src.pm(), dst.pm(), &sr, &dr, srcCopy, nullptr);
  EXPECT_EQ(dst.Count(kRed), 4);
  EXPECT_EQ(dst.Count(kBlue), 4);
  EXPECT_TRUE(Same(dst.At(3, 0), kBlue));
  EXPECT_TRUE(Same(dst.At(0, 3), kWhite));
  // Shrinking takes every second pixel.
  World small(32, 1, 1);
  Rect one{0, 0, 1, 1};
  CopyBits(dst.pm(), small.pm(), &dr, &one, srcCopy, nullptr);
  EXPECT_TRUE(Same(small.At(0, 0), kRed));
}

TEST(GfxCopy, ForeAndBackColoursColouriseAndModesInvert) {
  World src(1, 8, 1);
  src.Fill(kWhite);
  Rect left{0, 0, 1, 4};
  PaintRect(&left);  // black left half
  World dst(32, 8, 1);
  Rect r{0, 0, 1, 8};
  RGBForeColor(&kRed);
  RGBBackColor(&kBlue);
  CopyBits(src.pm(), dst.pm(), &r, &r, srcCopy, nullptr);
  EXPECT_EQ(dst.Count(kRed), 4);
  EXPECT_EQ(dst.Count(kBlue), 4);
  RGBForeColor(&kBlack);
  RGBBackColor(&kWhite);
  CopyBits(src.pm(), dst.pm(), &r, &r, notSrcCopy | ditherCopy, nullptr);
  EXPECT_TRUE(Same(dst.At(0, 0), kWhite));
  EXPECT_TRUE(Same(dst.At(7, 0), kBlack));
  CopyBits(src.pm(), dst.pm(), &r, &r, srcXor, nullptr);  // black flips, white keeps
  EXPECT_TRUE(Same(dst.At(0, 0), kBlack));
  EXPECT_TRUE(Same(dst.At(7, 0), kBlack));
}

TEST(GfxCopy, CopyMaskTakesTheSourceWhereTheMaskIsBlack) {
  World src(32, 4, 1);
  RGBForeColor(&kRed);
  PaintRect(&src.get()->portRect);
  World mask(8, 4, 1);
  mask.Fill(kWhite);
  RGBForeColor(&kBlack);
  Rect half{0, 0, 1, 2};
  PaintRect(&half);
  World dst(32, 4, 1);
  dst.Fill(kBlue);
  Rect r{0, 0, 1, 4};
  CopyMask(src.pm(), mask.pm(), dst.pm(), &r, &r, &r);
  EXPECT_TRUE(Same(dst.At(0, 0), kRed));
  EXPECT_TRUE(Same(dst.At(1, 0), kRed));
  EXPECT_TRUE(Same(dst.At(2, 0), kBlue));
}

TEST(GfxCopy, CopiesIntoTheCurrentPortAreClipped) {
  World src(32, 4, 4);
  RGBForeColor(&kRed);
  PaintRect(&src.get()->portRect);
  World dst(32, 4, 4);
  dst.Fill(kWhite);
  Rect c{0, 0, 2, 4};
  ClipRect(&c);
  Rect r{0, 0, 4, 4};
  CopyBits(src.pm(), dst.pm(), &r, &r, srcCopy, nullptr);
  EXPECT_EQ(dst.Count(kRed), 8);
}

TEST(GfxPng, SnapshotMatchesTheGoldenShapes) {
  World w(32, 64, 48);
  w.Fill(kWhite);
  RGBColor teal{0, 0x8080, 0x8080};
  RGBForeColor(&teal);
  Rect r{4, 4, 28, 40};
  PaintOval(&r);
  RGBForeColor(&kRed);
  PenSize(2, 2);
  Rect f{20, 24, 44, 60};
  FrameRect(&f);
  Pattern grey;
  PenPat(GetQDGlobalsGray(&grey));
  RGBForeColor(&kBlue);
  PenSize(1, 1);
  const Point tri[3] = {{46, 2}, {30, 18}, {46, 34}};
  PaintPoly(tri, 3);
  PenNormal();
  MoveTo(0, 47);
  LineTo(63, 0);

  EXPECT_TRUE(vexa_test::MatchesGolden(w.pm(), "tests/platform/golden/gfx_shapes.png"));

  vexa_test::TempDir dir;
  std::string out = (dir / "part.png").string(), why;
  u32 ow = 0, oh = 0;
  Rect part{0, 0, 10, 10};
  ASSERT_TRUE(GFX_WRITE_PNG(w.pm(), &part, out, &why));
  vexa_test::ReadPngRgb(out, &ow, &oh);
  EXPECT_EQ(ow, 10u);
  EXPECT_FALSE(GFX_WRITE_PNG(w.pm(), nullptr, (dir / "missing" / "x.png").string(), &why));
  EXPECT_NE(why.find("cannot create"), std::string::npos);
}

// What each kind of drawing call wrote is kept as bounds for the window server to send: cut
// to the clip and the map, widened by every call, and cleared by the take.
TEST(GfxDrawn, EveryDrawingCallWidensTheBoundsOfWhatItWroteCutToTheClip) {
  struct Case {
    const char *what;
    void (*draw)(World &);
    Rect expected;  // empty: nothing written
  } cases[] = {
      {.what = "a painted rectangle", .draw = [](World &) { Rect r{4, 6, 10, 20}; PaintRect(&r); },
       .expected = {4, 6, 10, 20}},
      {.what = "a frame of two shapes", .draw = [](World &) {
         Rect a{2, 2, 4, 4}, b{20, 30, 24, 40};
         FrameRect(&a);
         PaintOval(&b);
       }, .expected = {2, 2, 24, 40}},
      {.what = "a line", .draw = [](World &) { MoveTo(5, 30); LineTo(25, 10); }, .expected = {10, 5, 31, 26}},
      {.what = "a shape beyond the map", .draw = [](World &) { Rect r{-5, 50, 10, 90}; PaintRect(&r); },
       .expected = {0, 50, 10, 64}},
      {.what = "a shape clipped away", .draw = [](World &) {
         Rect clip{0, 0, 8, 8}, r{20, 20, 30, 30};
         ClipRect(&clip);
         PaintRect(&r);
       }, .expected = {0, 0, 0, 0}},
      {.what = "a pixel", .draw = [](World &) { SetCPixel(7, 9, &kRed); }, .expected = {9, 7, 10, 8}},
      {.what = "a copy into the world", .draw = [](World &w) {
         GWorldPtr src = nullptr;
         Rect r{0, 0, 4, 4}, to{30, 40, 34, 44};
         ASSERT_EQ(NewGWorld(&src, 32, &r, nullptr, nullptr, 0), noErr);
         CopyBits(&src->pixmap, w.pm(), &r, &to, srcCopy, nullptr);
         DisposeGWorld(src);
       }, .expected = {30, 40, 34, 44}},
      {.what = "a value filled", .draw = [](World &w) { GFX_FILL_VALUE(w.pm(), Rect{1, 2, 3, 4}, 0); },
       .expected = {1, 2, 3, 4}},
      {.what = "coverage plotted", .draw = [](World &) {
         const u8 cover[6] = {255, 0, 128, 0, 0, 255};
         GFX_PLOT_COVERAGE(10, 12, cover, 3, 2, 3);
       }, .expected = {12, 10, 14, 13}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    World w(32, 64, 48);
    Rect was;
    GFX_TAKE_DRAWN(w.pm(), &was);  // what making the world wrote
    c.draw(w);
    Rect got{0, 0, 0, 0};
    const bool any = GFX_TAKE_DRAWN(w.pm(), &got);
    EXPECT_EQ(any, c.expected.bottom > c.expected.top);
    if (!any) continue;
    EXPECT_EQ(got.top, c.expected.top);
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.bottom, c.expected.bottom);
    EXPECT_EQ(got.right, c.expected.right);
    EXPECT_FALSE(GFX_TAKE_DRAWN(w.pm(), &got)) << "the take clears the bounds";
  }
}

// A port made current only to set its state leaves its first fill (a window's colour) for the
// first call that draws into it or reads it, and that call finds the fill done: what it draws
// stays, what it reads is the fill. Made current with SetGWorld, it is filled at once.
int gFirstFills = 0;
void FillRed(GrafPort *p) {
  ++gFirstFills;
  GFX_FILL_VALUE(&p->pixmap, p->pixmap.bounds, GFX_COLOR_VALUE(&p->pixmap, kRed));
}
// A white world whose first fill (red) is still to come, the count of fills at zero.
GWorldPtr WaitingForItsFill(s16 width, s16 height) {
  GWorldPtr port = nullptr;
  Rect bounds{0, 0, height, width};
  EXPECT_EQ(GFX_NEW_WORLD_FILLED(&port, &bounds, kWhite), noErr);
  if (port) port->beforeFirstDrawing = FillRed;
  gFirstFills = 0;
  return port;
}

TEST(GfxFirstDrawing, APortCurrentForItsStateIsFilledAtTheFirstCallThatDrawsOrReadsIt) {
  struct Case {
    const char *what;
    void (*use)(GWorldPtr port, RGBColor *seen);
    Point drawn;  // where the call left black; {-1, -1}: it draws nothing
  } cases[] = {
      {.what = "a painted rectangle", .use = [](GWorldPtr, RGBColor *) { Rect r{4, 6, 10, 20}; PaintRect(&r); },
       .drawn = {4, 6}},
      {.what = "an erased rectangle", .use = [](GWorldPtr, RGBColor *) {
         RGBBackColor(&kBlack);
         Rect r{4, 6, 10, 20};
         EraseRect(&r);
       }, .drawn = {5, 7}},
      {.what = "a painted oval", .use = [](GWorldPtr, RGBColor *) { Rect r{0, 0, 20, 20}; PaintOval(&r); },
       .drawn = {10, 10}},
      {.what = "a line", .use = [](GWorldPtr, RGBColor *) { MoveTo(3, 8); LineTo(30, 8); }, .drawn = {8, 3}},
      {.what = "a pixel", .use = [](GWorldPtr, RGBColor *) { SetCPixel(7, 9, &kBlack); }, .drawn = {9, 7}},
      {.what = "coverage plotted", .use = [](GWorldPtr, RGBColor *) {
         const u8 cover[2] = {255, 255};
         GFX_PLOT_COVERAGE(10, 12, cover, 2, 1, 2);
       }, .drawn = {12, 10}},
      {.what = "a copy into the port", .use = [](GWorldPtr port, RGBColor *) {
         GWorldPtr src = nullptr;
         Rect r{0, 0, 4, 4}, to{30, 40, 34, 44};
         ASSERT_EQ(GFX_NEW_WORLD_FILLED(&src, &r, kBlack), noErr);
         CopyBits(&src->pixmap, &port->pixmap, &r, &to, srcCopy, nullptr);
         DisposeGWorld(src);
       }, .drawn = {30, 40}},
      {.what = "a copy out of the port", .use = [](GWorldPtr port, RGBColor *seen) {
         GWorldPtr dst = nullptr;
         Rect r{0, 0, 4, 4};
         ASSERT_EQ(GFX_NEW_WORLD_FILLED(&dst, &r, kBlue), noErr);
         CopyBits(&port->pixmap, &dst->pixmap, &r, &r, srcCopy, nullptr);
         *seen = GFX_VALUE_COLOR(&dst->pixmap, GFX_GET_VALUE(&dst->pixmap, 1, 1));
         DisposeGWorld(dst);
       }, .drawn = {-1, -1}},
      {.what = "a pixel read", .use = [](GWorldPtr, RGBColor *seen) { GetCPixel(2, 2, seen); }, .drawn = {-1, -1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    World other(32, 4, 4);  // current before, and again after
    GWorldPtr port = WaitingForItsFill(64, 48);
    ASSERT_NE(port, nullptr);
    GFX_SET_PORT_FOR_STATE(port, nullptr);
    RGBForeColor(&kBlack);
    PenSize(1, 1);
    MoveTo(2, 2);
    Rect clip{0, 0, 48, 64};
    ClipRect(&clip);
    TextSize(12);
    EXPECT_EQ(gFirstFills, 0) << "setting the port's state is no drawing";
    RGBColor seen = kWhite;
    c.use(port, &seen);
    EXPECT_EQ(gFirstFills, 1) << "the first drawing or read fills the port, once";
    EXPECT_EQ(port->beforeFirstDrawing, nullptr);
    const PixMap *pm = &port->pixmap;
    EXPECT_TRUE(Same(GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, 60, 44)), kRed)) << "filled where nothing was drawn";
    if (c.drawn.h >= 0)
      EXPECT_TRUE(Same(GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, c.drawn.h, c.drawn.v)), kBlack)) << "drawn after the fill";
    else
      EXPECT_TRUE(Same(seen, kRed)) << "the read sees the fill";
    c.use(port, &seen);
    EXPECT_EQ(gFirstFills, 1) << "filled once only";
    SetGWorld(other.get(), nullptr);
    DisposeGWorld(port);
  }
  World other(32, 4, 4);
  GWorldPtr port = WaitingForItsFill(8, 8);
  ASSERT_NE(port, nullptr);
  SetGWorld(port, nullptr);
  EXPECT_EQ(gFirstFills, 1) << "a port made current to draw (its pixels may be written directly) is filled at once";
  SetGWorld(other.get(), nullptr);
  DisposeGWorld(port);
}

}  // namespace
