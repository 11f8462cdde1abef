// The Window menu and the arrangement of document windows: the menu's layout (floating
// windows, then documents with their command keys), hidden names, the choices that show,
// select and hide, the tilings' geometry and the toggles of the behaviour options.
#include "qx_wind_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counted.h"
#include "menu_fixture.h"
#include "pstr.h"

namespace {

using gui_test::HookLog;
using gui_test::MenuTest;

// The first string of a menu is its title, so Cascade is item 1 of menu 202, Automatic 5, Previous
// 7, Next 8 and Fixed 10. Separators count too. The tests choose by these numbers, so inserting or
// moving an entry changes what they pick.
const char *kSource = R"(
resource 'MENU' (2005) { "Window", "Arrange" sub 202 }
resource 'MENU' (202) {
  "Arrange", "Cascade", "Tile", "Tile Rows", "Tile Columns", "Automatic", "-", "Previous", "Next", "-",
  "Fixed", "Restore", "Remember"
}
)";

// Agrees to any size and leaves both values as they came. A tiling resizes only windows that have
// such a hook, so its presence matters more than its answer.
u8 AnySize(QX_WINDOW *, u16 *, u16 *) { return 1; }

class WindowMenu : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    OpenMenus(kSource);
    menu_ = QX_MENU_GET(kQX_MENU_ID_WINDOW);
    ASSERT_NE(menu_, nullptr);
    // All tiling sums rest on this area: 1024 wide and 768 - 22 = 746 high, starting at 22.
    ap.desktopRect = Rect{22, 0, 768, 1024};
    ap.screenWidth = 1024;
  }
  QX_WINDOW *Make(u32 kind, const char *name, bool show = true) {
    QX_WINDOW *w = MakeWindow(kind, &log_);
    pstr::set(w->menuName, name, 35);
    // The hook is set before the window is shown, because showing a document re-arranges at once
    // while automatic arrangement is on and would pass over a window without a hook.
    if (kind & kQX_VIEW_KIND_GROW) w->sizeHook = AnySize;
    if (show) QX_WIND_SHOW(w);
    return w;
  }
  std::vector<std::string> Texts() {
    // Rebuilds the menu and with it gWNDMENTAB, the table that links items to windows. Several
    // tests call Texts for this effect alone, before they choose an item.
    _QX_WIND_SETUP_WINDOWMENU();
    std::vector<std::string> out;
    // Item numbers start at 1 but the items vector at 0, hence the k - 1 below.
    for (s16 k = 1; k <= s16(QX_MENU_COUNT_ITEMS(menu_)); ++k) {
      Str255 t;
      QX_MENU_GET_ITEM_TEXT(menu_, k, t);
      std::string s = pstr::text(t);
      if (menu_->items[size_t(k - 1)].flags & kQX_MENU_ITEM_HAS_KEY) s += " ^" + std::string(1, char(menu_->items[size_t(k - 1)].commandKey));
      if (menu_->items[size_t(k - 1)].flags & kQX_MENU_ITEM_CHECKED) s += " v";
      out.push_back(s);
    }
    return out;
  }
  static Point Pos(QX_WINDOW *w) {
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(w->view, &left, &top);
    // A Point takes the vertical value first, while the view reports left before top.
    return Point{s16(top), s16(left)};
  }
  static std::pair<u16, u16> Size(QX_WINDOW *w) {
    u16 width = 0, height = 0;
    QX_VIEW_GET_SIZE(w->view, &width, &height);
    return {width, height};
  }

  HookLog log_;
  QX_MENU *menu_ = nullptr;
};

// The grow bit makes the helper install the size hook, so these documents take part in the
// tilings.
constexpr u32 kDoc = kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_GROW;

TEST_F(WindowMenu, FloatingWindowsComeFirstThenDocumentsWithTheirKeys) {
  Make(kQX_VIEW_KIND_PALETTE, "Tools");
  Make(kQX_VIEW_KIND_PALETTE, "Colours", false);
  Make(kDoc, "One");
  Make(kDoc, "Two");
  Make(kDoc, "Three", false);
  Make(kQX_VIEW_KIND_DIALOG, "A dialog");
  // The check mark stands for a visible window, and a hidden document keeps its place and its key,
  // as "Three ^3" does. The dialog is not listed, so the table has five entries, two palettes and
  // three documents; separators have none.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Arrange", "-", "Tools v", "Colours", "-", "One ^1 v", "Two ^2 v",
                                                "Three ^3"}));
  EXPECT_TRUE(QX_MENU_GET_ITEM_ENABLE(menu_, 1));
  EXPECT_EQ(gWNDMENTAB.size(), 5u);
}

TEST_F(WindowMenu, AHyphenHidesANameUnlessOptionIsHeld) {
  QX_WINDOW *w = Make(kDoc, "-Secret");
  Str255 title;
  pstr::set(title, "Its title");
  QX_VIEW_SET_PROPERTY(w->view, kQX_VIEW_PROP_TITLE, 0, title);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Arrange"}));
  EXPECT_FALSE(QX_MENU_GET_ITEM_ENABLE(menu_, 1)) << "no document: no arrangements";
  const Point before = Pos(w);
  // The command is sent although its item is disabled, to show that the handler also leaves the
  // unlisted window where it is.
  _QX_WIND_HANDLE_WINDOWMENU(kQX_MENU_ID_WINDOW_ARRANGE, 1);
  EXPECT_EQ(Pos(w).h, before.h);
  // With Option held the window is listed under its view's title, not under the menu name with the
  // hyphen.
  modifiers = kQX_MOD_OPTION;
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Arrange", "-", "Its title ^1 v"}));
}

TEST_F(WindowMenu, ChoosingTheFrontWindowHidesItAndChoosingItAgainShowsIt) {
  Make(kDoc, "Back");
  QX_WINDOW *front = Make(kDoc, "Front");
  QX_WIND_SELECT(front);
  Texts();
  const u16 item = gWNDMENTAB.back().item;
  ASSERT_EQ(gWNDMENTAB.back().window, front);
  _QX_WIND_HANDLE_WINDOWMENU(kQX_MENU_ID_WINDOW, s16(item));
  EXPECT_FALSE(QX_VIEW_IS_VISIBLE(front->view));
  // The table is rebuilt after the hide. The window stays listed when hidden, so the same item
  // number still leads to it.
  Texts();
  _QX_WIND_HANDLE_WINDOWMENU(kQX_MENU_ID_WINDOW, s16(item));
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(front->view));
}

TEST_F(WindowMenu, TheGridPutsTheFifthWindowAtTheStartOfTheThirdRow) {
  std::vector<QX_WINDOW *> ws;
  for (const char *n : {"a", "b", "c", "d", "e"}) ws.push_back(Make(kDoc, n));
  QX_WINDOW *noHook = Make(kDoc, "f");
  noHook->sizeHook = nullptr;
  const Point unmoved = Pos(noHook);
  Texts();
  _QX_WIND_HANDLE_WINDOWMENU(kQX_MENU_ID_WINDOW_ARRANGE, 2);
  // 1024 x 746: two columns of 512, three rows of 248 (746 / 3).
  const QX_VIEW *v = ws[0]->view;
  // Windows fill the grid row by row. The fifth has two full rows before it, so it starts at 22 +
  // 2 * 248 = 518 in column 0. Cells include the frame, so a view's position is the corner plus
  // the frame's top and left, and its size is the cell less the frame on both sides.
  const Point want[5] = {{22, 0}, {22, 512}, {270, 0}, {270, 512}, {518, 0}};
  for (size_t k = 0; k < ws.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Pos(ws[k]).v, want[k].v + v->frameTop);
    EXPECT_EQ(Pos(ws[k]).h, want[k].h + v->frameLeft);
    EXPECT_EQ(Size(ws[k]), (std::pair<u16, u16>{u16(512 - v->frameLeft - v->frameRight),
                                                 u16(248 - v->frameTop - v->frameBottom)}));
  }
  EXPECT_EQ(Pos(noHook).v, unmoved.v) << "a window without a size hook is left alone";
  // Rows and columns share the area out evenly.
  _QX_WIND_HANDLE_WINDOWMENU(kQX_MENU_ID_WINDOW_ARRANGE, 3);
  // Dividing by five and not six shows that the window without a hook takes no share: the second
  // row starts at 22 + 149 = 171, plus the frame.
  EXPECT_EQ(Pos(ws[1]).v, 22 + 746 / 5 + v->frameTop);
  EXPECT_EQ(Size(ws[1]).first, u16(1024 - v->frameLeft - v->frameRight));
  _QX_WIND_HANDLE_WINDOWMENU(kQX_MENU_ID_WINDOW_ARRANGE, 4);
  // The share is rounded down before it is multiplied: 1024 / 5 is 204, so the third column starts
  // at 408 and not at 409.
  EXPECT_EQ(Pos(ws[2]).h, 2 * (1024 / 5) + v->frameLeft);
  EXPECT_EQ(Size(ws[2]).second, u16(746 - v->frameTop - v->frameBottom));
  // The cascade moves even the window without a size hook.
  QX_VIEW_SET_POS_EXTENDED(noHook->view, 300, 300, 1);
  _QX_WIND_HANDLE_WINDOWMENU(kQX_MENU_ID_WINDOW_ARRANGE, 1);
  EXPECT_NE(Pos(noHook).v, 300);
  // Each window of the cascade one frame step below and right of the one before.
  EXPECT_EQ(Pos(ws[1]).v - Pos(ws[0]).v, v->frameTop);
  EXPECT_EQ(Pos(ws[1]).h - Pos(ws[0]).h, v->frameLeft);
}

TEST_F(WindowMenu, AutomaticArrangementAndFixedPositionsExcludeEachOther) {
  Make(kDoc, "Doc");
  Texts();
  QX_BEHAVIOR *b = QX_CORE_GET_BEHAVIOR();
  b->windowOptions &= ~(kQX_BEHA_AUTO_ARRANGE | kQX_BEHA_FIXED_POSITIONS);
  struct Row {
    s16 item;
    u32 after;
  } rows[] = {
      {.item = 5, .after = kQX_BEHA_AUTO_ARRANGE},
      {.item = 10, .after = kQX_BEHA_FIXED_POSITIONS},
      {.item = 5, .after = kQX_BEHA_AUTO_ARRANGE},
      {.item = 5, .after = 0},
  };
  // Item 5 switches automatic on, item 10 sets fixed and clears automatic, item 5 swaps them back,
  // and a second 5 leaves neither. The rows build on each other, starting with both bits cleared
  // above.
  for (const Row &r : rows) {
    _QX_WIND_HANDLE_WINDOWMENU(kQX_MENU_ID_WINDOW_ARRANGE, r.item);
    EXPECT_EQ(b->windowOptions & (kQX_BEHA_AUTO_ARRANGE | kQX_BEHA_FIXED_POSITIONS), r.after) << r.item;
  }
  b->windowOptions |= kQX_BEHA_FIXED_POSITIONS;
  Texts();
  QX_MENU *sub = QX_MENU_GET_REF(kQX_MENU_ID_WINDOW_ARRANGE);
  ASSERT_NE(sub, nullptr);
  // Index 9 is item 10, Fixed. The option was set directly, so the check mark has to come from the
  // rebuild and not from a menu choice.
  EXPECT_TRUE(sub->items[9].flags & kQX_MENU_ITEM_CHECKED);
  EXPECT_TRUE(QX_MENU_GET_ITEM_ENABLE(sub, 11));
}

TEST_F(WindowMenu, ShowingADocumentReArrangesWhileAutomaticArrangementIsOn) {
  QX_BEHAVIOR *b = QX_CORE_GET_BEHAVIOR();
  b->windowOptions |= kQX_BEHA_AUTO_ARRANGE;
  // Uses the same number as the menu item, 3 for rows. Alone, the first window has the whole area;
  // with two, the second row starts at 22 + 746 / 2 = 395, plus the frame.
  b->windowArrangement = 3;  // rows
  QX_WINDOW *first = Make(kDoc, "First");
  QX_WINDOW *second = Make(kDoc, "Second");
  const QX_VIEW *v = first->view;
  EXPECT_EQ(Pos(first).v, 22 + v->frameTop);
  EXPECT_EQ(Pos(second).v, 22 + 746 / 2 + v->frameTop);
  EXPECT_EQ(Size(second).first, u16(1024 - v->frameLeft - v->frameRight));
  QX_WIND_HIDE(second);
  EXPECT_EQ(Size(first).second, u16(746 - v->frameTop - v->frameBottom)) << "the one left takes the area";
  // The behaviour record is shared, so the option is switched off again, or showing a document
  // elsewhere would move windows.
  b->windowOptions &= ~kQX_BEHA_AUTO_ARRANGE;
}

// Previous and Next walk the listed documents from the front one, wrapping at either end and
// passing over hidden ones; with no document in front nothing moves.
TEST_F(WindowMenu, PreviousAndNextWalkTheVisibleDocumentsAroundTheFrontOne) {
  QX_WINDOW *a = Make(kDoc, "a");
  QX_WINDOW *b = Make(kDoc, "b");
  QX_WINDOW *c = Make(kDoc, "c");
  // Listed last, the hidden window lies between c and a, so each wrap in either direction has to
  // pass over it.
  Make(kDoc, "d hidden", false);
  QX_WIND_SELECT(b);
  struct Step {
    s16 item;  // 7 previous, 8 next
    QX_WINDOW *front;
  } steps[] = {{7, a}, {7, c}, {8, a}, {8, b}, {8, c}, {8, a}};
  for (const Step &s : steps) {
    Texts();
    _QX_WIND_HANDLE_WINDOWMENU(kQX_MENU_ID_WINDOW_ARRANGE, s.item);
    EXPECT_EQ(QX_VIEW_GET_TOP_WINDOW(), s.front->view) << (s.item == 7 ? "previous" : "next") << " to "
                                                       << pstr::text(s.front->menuName);
  }
  for (QX_WINDOW *w : {a, b, c}) QX_WIND_HIDE(w);
  Texts();
  _QX_WIND_HANDLE_WINDOWMENU(kQX_MENU_ID_WINDOW_ARRANGE, 8);
  EXPECT_EQ(QX_VIEW_GET_TOP_WINDOW(), nullptr) << "no visible document: nothing brought forward";
}

}  // namespace
