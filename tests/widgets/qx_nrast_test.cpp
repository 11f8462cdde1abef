// Raster grids: bit planes and locks, exclusive rows and columns, clicks and drags over cells
// and headers driven by a scripted pointer, and the owner's drawing and change procedures.
#include "qx_nrast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx_nslid_fixture.h"

namespace {

// Pointer positions (global). Every read of the button takes the next one, and the idle work
// of a pass reads it too, so each position is held for a few reads: the tracking loop sees
// every one of them.
std::vector<Point> gPath;
constexpr int kReadsPerPoint = 4;
size_t gStep = 0;

struct Heard {
  std::string changes;  // "r,c=v;" per change
  int cellsDrawn = 0;
};

class Raster : public slider_test::SliderWindow {
 protected:
  void SetUp() override {
    SliderWindow::SetUp();
    r_.content = Rect{40, 40, 120, 140};  // 4 rows of 20, 5 columns of 20
    r_.rowHeader = Rect{40, 10, 120, 40};
    r_.columnHeader = Rect{20, 40, 40, 140};
    r_.visible = Rect{0, 0, 300, 400};
    r_.rows = 4, r_.columns = 5;
    r_.columnWidth = 20, r_.rowHeight = 20;
    r_.values = values_;
    r_.locks = locks_;
    r_.bytesPerRow = 1;
    r_.window = window_;
    r_.visibleColumns = 5, r_.visibleRows = 4;
    r_.cellProc = [](N_RASTER *r, s16, s16, u8, const Rect *) { static_cast<Heard *>(r->userData)->cellsDrawn++; };
    r_.changeProc = [](N_RASTER *, s16 row, s16 column, u8 v, void *data) {
      static_cast<Heard *>(data)->changes +=
          std::to_string(row) + "," + std::to_string(column) + "=" + std::to_string(v) + ";";
    };
    r_.userData = &heard_;
    QX_WIND_SHOW(window_);
  }
  // Presses at the first local point; the pointer takes the next point on each pass.
  void Press(std::initializer_list<Point> local) {
    gPath.clear();
    for (Point p : local) {
      Point g;
      QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &p, &g);
      for (int k = 0; k < kReadsPerPoint; ++k) gPath.push_back(g);
    }
    gStep = 0;
    WM_INJECT_MOUSE_MOVE(gPath[0]);
    QX_GUI_PROCS saved = *QX_CORE_GUI_PROCS(), held = saved;
    held.mouseButtonDown = [] {
      if (++gStep >= gPath.size()) return false;
      WM_INJECT_MOUSE_MOVE(gPath[gStep]);
      return true;
    };
    QX_CORE_SET_GUI_PROCS(&held);
    N_TR_HANDLE(&r_);
    QX_CORE_SET_GUI_PROCS(&saved);
  }
  static Point Cell(s16 row, s16 column) { return Point{s16(50 + 20 * row), s16(50 + 20 * column)}; }
  std::string Row(s16 row) {
    std::string s;
    for (s16 c = 0; c < r_.columns; ++c) s += N_TR_GETVAL(&r_, row, c) ? '1' : '0';
    return s;
  }
  N_RASTER r_{};
  u8 values_[4] = {};
  u8 locks_[4] = {};
  Heard heard_;
};

TEST_F(Raster, AClickTogglesACellAndADragPaintsTheSameValue) {
  values_[0] = 0x08;  // row 0, column 3 on already
  Press({Cell(0, 0), Cell(0, 1), Cell(0, 2), Cell(0, 3), Cell(0, 4)});
  EXPECT_EQ(Row(0), "11111");
  EXPECT_EQ(heard_.changes, "0,0=1;0,1=1;0,2=1;0,4=1;") << "a cell already on is not changed";
  heard_.changes.clear();
  Press({Cell(0, 2), Cell(1, 2)});
  EXPECT_EQ(Row(0), "11011");
  EXPECT_EQ(Row(1), "00000") << "the drag value is the opposite of the first cell's";
  EXPECT_GT(heard_.cellsDrawn, 0);
}

TEST_F(Raster, LocksAndTheEdgesOfTheGrid) {
  struct Case {
    const char *what;
    s16 row, column;
    u8 getval, getstate;
  };
  values_[1] = 0x01;
  locks_[1] = 0x01;  // row 1, column 0: on but locked
  const Case cases[] = {
      {"a locked cell reads off", 1, 0, 0, 0}, {"a free cell", 1, 1, 0, 1}, {"below the grid", 4, 0, 0, 0},
      {"right of the grid", 0, 5, 0, 0},        {"negative", -1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(N_TR_GETVAL(&r_, c.row, c.column), c.getval) << c.what;
    EXPECT_EQ(N_TR_GETSTATE(&r_, c.row, c.column), c.getstate) << c.what;
  }
  N_TR_SETVAL(&r_, 1, 0, 0);
  EXPECT_EQ(values_[1], 0x01) << "the locked value bit stays";
  Press({Point{125, 60}});  // below the last row
  EXPECT_TRUE(heard_.changes.empty());
  N_RASTER none = r_;
  none.values = nullptr;
  N_TR_SETVAL(&none, 0, 0, 1);
  EXPECT_EQ(N_TR_GETVAL(&none, 0, 0), 0);
}

TEST_F(Raster, ExclusiveRowsAndColumns) {
  r_.exclusiveRow = 1;
  values_[2] = 0x13;  // row 2: columns 0, 1, 4
  locks_[2] = 0x10;   // column 4 locked
  N_TR_SETVAL(&r_, 2, 2, 1);
  EXPECT_EQ(values_[2], 0x14) << "the others go off, the locked one keeps its bit";
  EXPECT_EQ(heard_.changes, "2,0=0;2,1=0;2,2=1;");
  r_.exclusiveRow = 0;
  r_.exclusiveColumn = 1;
  heard_.changes.clear();
  Press({Point{30, 70}});  // the header of column 1
  EXPECT_EQ(N_TR_GETVAL(&r_, 0, 1), 1) << "only row 0 of an exclusive column";
  EXPECT_EQ(N_TR_GETVAL(&r_, 1, 1), 0);
  r_.exclusiveColumn = 0;
  Press({Point{70, 20}});  // the header of row 1
  EXPECT_EQ(Row(1), "11111");
}

TEST_F(Raster, TheWindowRoutesAClickOnTheElementToTheGrid) {
  QX_WIND_WIDGET_PROCS w = *QX_WIND_WIDGET();
  N_TR_FILL_WIDGET_PROCS(&w);
  ASSERT_NE(w.rasterClick, nullptr);
  WM_INJECT_MOUSE_MOVE([&] {
    Point l = Cell(3, 4), g;
    QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &l, &g);
    return g;
  }());
  w.rasterClick(&r_, 1);
  EXPECT_EQ(N_TR_GETVAL(&r_, 3, 4), 1);
}

}  // namespace
