// A Control-click on a list through the main loop: the list answers it first, and the standard
// text menu opens only when the list did not take the press itself (its header's own menu, or a
// drag of its selection that the press started). A press dragged off a selection of several
// rows drags them all.
#include "qx_ctxtmenu.h"

#include "../gui/menu_fixture.h"
#include "mac_main.h"
#include "qx_drag.h"
#include "qx_nrowv_fixture.h"
#include "wait.h"

namespace rowview_test {
namespace {

// 5 visible rows of 16 pixels from v = 35 under a 15-pixel header; columns 100 and 100 from h = 30.
constexpr Rect kBounds{20, 30, 20 + 15 + 80, 230};
constexpr s16 kHeaderV = 27;
constexpr s16 RowV(u32 row) { return s16(35 + 16 * row + 8); }

const char *kMenus = R"(
resource 'MENU' (2006) { "Text", "Undo", "-", "Cut", "Copy", "Paste", "Clear", "-", "Select All" }
)";

class ContextClick : public RowViewTest {
 protected:
  void SetUp() override {
    RowViewTest::SetUp();
    res_ = vexa_test::OpenResourceSource(kMenus, "menus");
    QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
    QX_MENU_INSTALL(&procs, &seams);
    QX_CORE_SET_GUI_PROCS(&procs);
    QX_MAC_SET_SEAMS(&seams);
    MN_SET_TRACK_TIMEOUT(30);
    _QX_DRAG_INIT();
    gOpened = 0;
    // Each menu that opens is counted and closed by a click on its separator, which does nothing.
    MN_SET_TRACK_PROC([](MenuRef open, u16) {
      if (gClosing) return;
      gClosing = true;
      ++gOpened;
      const Point p = gui_test::MenuItemPoint(open, WM_GET_MOUSE(), 2);
      WM_INJECT_MOUSE_DOWN(p);
      WM_INJECT_MOUSE_UP(p);
    });
  }
  void TearDown() override {
    MN_SET_TRACK_PROC(nullptr);
    _QX_CTXM_RESET();
    _QX_MENU_RESET();
    if (res_ > 0) CloseResFile(res_);
    RowViewTest::TearDown();
  }
  static inline int gOpened = 0;
  static inline bool gClosing = false;
  s16 res_ = -1;
};

TEST_F(ContextClick, TheTextMenuOpensOnlyWhenTheListDidNotTakeThePressItself) {
  struct Case {
    const char *name;
    s16 v;
    bool selectedFirst;   // the pressed row is the list's selection before the press
    bool dragged;         // the mouse travels with the button down
    s16 heard;            // what the list answered its owner
    int menus;            // text menus opened
  } cases[] = {
      {"on the header", kHeaderV, false, false, kN_RV_CLICK_HEADER_CONTEXT, 0},
      {"a drag of the selected row", RowV(1), true, true, kN_RV_CLICK_NONE, 0},
      {"on a row, held still", RowV(2), false, false, kN_RV_CLICK_SELECTION_CHANGED, 1},
  };
  ASSERT_NE(MakeList(kN_RV_INIT_MULTISELECT, kBounds, {100, 100}), nullptr);
  N_RV_SETMAX(rv_, 4);
  std::vector<s16> heard;
  log_.on = [&](QX_WINDOW *, s16 message, s16, s16 index, QX_ELEMENT *, void *) -> s32 {
    if (message != kQX_WIND_MSG_ELEMENT_HIT || index != kList) return 0;
    heard.push_back(N_RV_HANDLE_EXTENDED(rv_, nullptr, kN_RV_DRAG_BUILTIN(), nullptr));
    return 1;
  };
  QX_WIND_SELECT(window_);
  auto cycle = [] { _Mac_EventCycle(true); };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    heard.clear();
    gOpened = 0;
    gClosing = false;
    N_RV_SELECT_NONE(rv_, 1);
    if (c.selectedFirst) N_RV_SELECT_ITEM(rv_, 1);
    const Point at = Screen(window_, c.v, 60);
    gCONTEXTDRAG = 0;
    WM_INJECT_MODIFIERS(kMAC_MOD_CONTROL);  // the user holds Control down first
    WM_INJECT_MOUSE_DOWN(at, 1, kMAC_MOD_CONTROL);
    if (c.dragged) {
      WM_INJECT_MOUSE_MOVE(Point{at.v, s16(at.h + 20)}, kMAC_MOD_CONTROL);
      WM_INJECT_MOUSE_MOVE(Point{s16(at.v + 200), s16(at.h + 300)}, kMAC_MOD_CONTROL);
      WM_INJECT_MOUSE_UP(Point{s16(at.v + 200), s16(at.h + 300)}, 1, kMAC_MOD_CONTROL);
    } else {
      WM_INJECT_MOUSE_UP(at, 1, kMAC_MOD_CONTROL);
    }
    WM_INJECT_MODIFIERS(0);
    ASSERT_TRUE(WAIT_FOR(!heard.empty(), cycle));
    ASSERT_TRUE(WAIT_FOR(!WM_BUTTON(), cycle));
    EXPECT_EQ(heard, std::vector<s16>{c.heard});
    EXPECT_EQ(gOpened, c.menus);
    EXPECT_EQ(gCONTEXTDRAG != 0, c.menus == 0) << "the list's mark that it took the press";
    if (c.menus) { EXPECT_EQ(Selected(), std::vector<u32>{2}) << "the row under the mouse is selected first"; }
  }
}


// A press dragged off a row of a selection of several drags them all: the selection is not
// narrowed to the pressed row first. A plain press that does not move does narrow it.
TEST_F(ContextClick, APressDraggedOffASelectionOfSeveralRowsDragsThemAll) {
  ASSERT_NE(MakeList(kN_RV_INIT_MULTISELECT, kBounds, {100, 100}), nullptr);
  N_RV_SETMAX(rv_, 4);
  static std::vector<u32> gDragged;
  struct Case {
    const char *name;
    bool moved;
    s16 result;
    std::vector<u32> dragged, selectedAfter;
  } cases[] = {
      {"dragged", true, kN_RV_CLICK_NONE, {1, 2}, {1, 2}},
      {"held still", false, kN_RV_CLICK_SELECTION_CHANGED, {}, {2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gDragged.clear();
    N_RV_SELECT_NONE(rv_, 1);
    N_RV_SET_SELECTED(rv_, 1, 1, 1);
    N_RV_SET_SELECTED(rv_, 2, 1, 1);
    const Point at = Screen(window_, RowV(2), 60);
    ClickAt(RowV(2), 60);
    WM_INJECT_MOUSE_DOWN(at);
    if (c.moved) WM_INJECT_MOUSE_MOVE(Point{s16(at.v + 12), s16(at.h + 12)});
    else WM_INJECT_MOUSE_UP(at);
    const s16 result = N_RV_HANDLE_EXTENDED(
        rv_, nullptr,
        [](N_ROWVIEW *rv) {
          for (u32 r = 0; r < rv->rowCount; ++r)
            if (N_RV_GET_SELECTED(rv, r)) gDragged.push_back(r);
        },
        nullptr);
    WM_INJECT_MOUSE_UP(at);
    LOOP_RESET();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(gDragged, c.dragged);
    EXPECT_EQ(Selected(), c.selectedAfter);
  }
}

}  // namespace
}  // namespace rowview_test
