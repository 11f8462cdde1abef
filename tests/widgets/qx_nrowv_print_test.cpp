// The row view's page procedure: the size of the whole list, and the whole list drawn plain
// into the page's context at the asked place, with the record as it was afterwards.
#include "qx_nrowv_fixture.h"

#include "qx_gdi_pixels.h"

namespace rowview_test {
namespace {

constexpr Rect kBounds{20, 30, 20 + 15 + 80, 230};  // 5 visible rows

class Print : public RowViewTest {
 protected:
  // An offscreen page of w x h, white.
  void MakePage(u16 w, u16 h) {
    ASSERT_TRUE(GDI_NEW(&pageGdi_, w, h, kQX_GDI_FORMAT_32BIT, 0));
    page_.page = Rect{0, 0, s16(h), s16(w)};
    page_.gdi = &pageGdi_;
  }
  void TearDown() override {
    GDI_DISPOSE(&pageGdi_);
    RowViewTest::TearDown();
  }
  // Draws as the print layer does: the page entered and drawing redirected to it.
  void DrawPage(Rect r, bool redirect = true) {
    QX_GDI_SAVE save{};
    GDI_ENTER(&pageGdi_, &save);
    if (redirect) GDI_SET_OVERRIDE(&pageGdi_);
    EXPECT_EQ(QX_PRINT_ROWVIEW_PROC(&page_, &r, kQX_PRINT_MSG_DRAW, rv_), 1);
    if (redirect) GDI_SET_OVERRIDE(nullptr);
    GDI_LEAVE(&pageGdi_, &save);
  }
  RGBColor PagePixel(s16 h, s16 v) {
    const u8 *p = GDI_GET_BASE_OF_SCANLINE(&pageGdi_, u16(v)) + h * 4;
    return RGBColor{u16(p[1] * 257), u16(p[2] * 257), u16(p[3] * 257)};
  }

  QX_GDI pageGdi_{};
  QX_PRINT_PAGE page_{};
};

TEST_F(Print, TheSizeIsTheWholeListAcrossThePage) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS, kBounds, {100, 100}, 15, 12), nullptr);
  MakePage(500, 700);
  struct Case {
    u32 rows;
    s16 height;
  };
  for (Case c : {Case{0, 27}, Case{3, 3 * 16 + 27}, Case{40, 40 * 16 + 27}, Case{5000, 32767}}) {
    SCOPED_TRACE(c.rows);
    N_RV_SETMAX_NO_DRAW(rv_, c.rows);
    Rect r{9, 9, 9, 9};
    EXPECT_EQ(QX_PRINT_ROWVIEW_PROC(&page_, &r, kQX_PRINT_MSG_SIZE, rv_), 1);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, c.height);
    EXPECT_EQ(r.right, 499);
  }
}

TEST_F(Print, EveryRowIsDrawnPlainAtThePlaceAndTheRecordIsAsBefore) {
  ASSERT_NE(MakeList(kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES, kBounds, {100, 100}), nullptr);
  headers_ = {"Name", "Size"};
  for (int i = 0; i < 12; ++i) text_.push_back({"Clip " + std::to_string(i), std::to_string(i * 10)});
  N_RV_SETMAX(rv_, 12);  // more rows than the 5 the window shows
  N_RV_SET_LIST_START(rv_, 4);
  N_RV_SELECT_ITEM(rv_, 6);
  MakePage(400, 300);
  {
    QX_GDI_SAVE save{};
    GDI_ENTER(&pageGdi_, &save);
    RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
    GDI_SET_FORE_RGB(&pageGdi_, white.red, white.green, white.blue);
    DRW_PAINT_RECT(&pageGdi_, &pageGdi_.bounds);
    GDI_LEAVE(&pageGdi_, &save);
  }
  const N_ROWVIEW before = *rv_;
  Rect size{};
  QX_PRINT_ROWVIEW_PROC(&page_, &size, kQX_PRINT_MSG_SIZE, rv_);
  drawn_.clear();
  DrawPage(Rect{10, 20, s16(10 + size.bottom), s16(20 + size.right)});
  EXPECT_EQ(std::memcmp(&before, rv_, sizeof before), 0) << "the record changed";

  const std::vector<Drawn> headers = Calls(kN_RV_DRAW_HEADER);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].cell.top, 10);
  EXPECT_EQ(headers[0].cell.left, 20);
  EXPECT_EQ(headers[1].cell.right, 20 + 399);  // the last column reaches the page's width
  EXPECT_EQ(RowsDrawn(), (std::vector<u16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  const std::vector<Drawn> cells = Calls(kN_RV_DRAW_CELL);
  EXPECT_EQ(cells[0].cell.top, 10 + 15);
  EXPECT_EQ(cells.back().cell.top, 10 + 15 + 11 * 16);
  for (const Drawn &d : cells) EXPECT_EQ(d.active, 1);  // a colour page
  // plain: no cell painted, the selected row neither; the line under the header is black
  EXPECT_TRUE(Same(PagePixel(150, s16(10 + 15 + 6 * 16 + 2)), RGBColor{0xFFFF, 0xFFFF, 0xFFFF}));
  EXPECT_TRUE(Same(PagePixel(150, s16(10 + 12)), RGBColor{0, 0, 0}));
  size_t dark = 0;  // the texts are drawn in black
  for (s16 v = 25; v < 25 + 16; ++v)
    for (s16 h = 20; h < 120; ++h) dark += Same(PagePixel(h, v), RGBColor{0, 0, 0});
  EXPECT_GT(dark, 0u);
}

TEST_F(Print, WithoutTheCallersRedirectionItDrawsIntoThePageItself) {
  ASSERT_NE(MakeList(kN_RV_INIT_OFFSCREEN, kBounds, {100}), nullptr);
  N_RV_SETMAX(rv_, 3);
  MakePage(300, 200);
  const N_ROWVIEW before = *rv_;
  drawn_.clear();
  DrawPage(Rect{0, 0, 63, 299}, false);
  EXPECT_EQ(RowsDrawn(), (std::vector<u16>{0, 1, 2}));
  EXPECT_EQ(Calls(kN_RV_DRAW_CELL)[0].cell.top, 15);  // page coordinates, not the offscreen's
  EXPECT_FALSE(GDI_IS_OVERIDE());
  EXPECT_EQ(std::memcmp(&before, rv_, sizeof before), 0);
  EXPECT_EQ(QX_PRINT_ROWVIEW_PROC(&page_, nullptr, kQX_PRINT_MSG_DRAW, rv_), 1);
  Rect r{};
  EXPECT_EQ(QX_PRINT_ROWVIEW_PROC(&page_, &r, kQX_PRINT_MSG_DRAW, nullptr), 1);
}

}  // namespace
}  // namespace rowview_test
