// Context menus: class and instance registrations and their order, shared menus, the context
// click's modifiers, a hook that suppresses the menu, and the standard text menu chosen by
// injected mouse events.
#include "qx_ctxtmenu.h"

#include <gtest/gtest.h>

#include "counted.h"
#include "menu_fixture.h"
#include "wm.h"

namespace {

using gui_test::HookLog;
using gui_test::Item;
using gui_test::MenuTest;

// Checks which menu a context click brings up and where the chosen item goes. Each test makes a
// window, registers menus for its class or for that one window, and then calls QX_CTXM_DO or
// QX_CTXM_HANDLE. Where only the choice of menu matters, the window's hook answers the setup
// message with 1, which keeps the menu from opening. Otherwise ChooseAt must run first, because
// the click on an item is injected while the popup is tracking.
const char *kSource = R"(
resource 'MENU' (500) { "Class", "One", "Two" }
resource 'MENU' (501) { "Instance", "Alpha" }
resource 'MENU' (2006) { "Text", "Undo", "-", "Cut", "Copy", "Paste", "Clear", "-", "Select All" }
)";

// The windows from Make carry this id, and class registrations are matched against it.
constexpr u32 kId = FOURCC("test");

class Context : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    OpenMenus(kSource);
    // QX_CTXM_HANDLE looks at this global, so the tests start as if a context click had just been
    // made.
    modifiers = kQX_MOD_CONTEXT_CLICK;
  }
  void TearDown() override {
    // The registrations hold menus, so they go before the base class resets the menu layer and
    // closes the resource file.
    _QX_CTXM_RESET();
    MenuTest::TearDown();
  }
  QX_WINDOW *Make(HookLog *log) {
    return MakeWindow(kQX_VIEW_KIND_DOCUMENT, log,
                      {Item{.kind = kQX_ELEM_KIND_TEXT_FIELD, .index = 3, .bounds = {10, 10, 30, 200}},
                       Item{.kind = kQX_ELEM_KIND_CHECK_BOX, .index = 4, .bounds = {40, 10, 60, 200}, .title = "Box"}},
                      kId);
  }
  // The popup opens at the mouse there; a click on its item n follows.
  static void ChooseAt(Point where, u16 n) {
    // The mouse must be in place first: the item's position is worked out from it once the popup
    // is open.
    WM_INJECT_MOUSE_MOVE(where);
    ClickOnceOpen(n);
  }
};

TEST_F(Context, ClassRegistrationsWinAndElementZeroServesTheRest) {
  HookLog log;
  QX_WINDOW *w = Make(&log);
  // Registered before the class one, yet the class one wins below, so the order of registering
  // does not decide.
  ASSERT_TRUE(QX_CTXM_REGISTER_BY_WIND(w, 3, 501));
  ASSERT_TRUE(QX_CTXM_REGISTER(kId, 3, 500));
  // Repeating a registration succeeds but adds no entry, which is why the size below is 2 and not
  // 3.
  ASSERT_TRUE(QX_CTXM_REGISTER(kId, 3, 500)) << "registered already";
  EXPECT_EQ(gCNTXTMENUS.size(), 2u);
  log.answers[kQX_WIND_MSG_CONTEXT_SETUP] = 1;  // the hook keeps the menu down
  EXPECT_TRUE(QX_CTXM_DO(w, 3));
  ASSERT_EQ(log.count(kQX_WIND_MSG_CONTEXT_SETUP), 1u);
  // The setup message carries the menu's resource number in p2.
  EXPECT_EQ(log.heard.back().p2, 500) << "the class registration wins";
  EXPECT_FALSE(QX_CTXM_DO(w, 4)) << "a check box without a registration";
  ASSERT_TRUE(QX_CTXM_REGISTER_BY_WIND(w, 0, 501));
  EXPECT_TRUE(QX_CTXM_DO(w, 4));
  EXPECT_EQ(log.heard.back().p2, 501) << "element 0 serves every other element";
  EXPECT_TRUE(QX_CTXM_DO(w, 0)) << "and the background";
}

TEST_F(Context, ClassRegistrationsShareAMenuUntilTheLastGoes) {
  ASSERT_TRUE(QX_CTXM_REGISTER(kId, 1, 500));
  ASSERT_TRUE(QX_CTXM_REGISTER(FOURCC("othr"), 2, 500));
  // Two class registrations for menu 500 hold the same loaded menu, so removing the first must
  // leave it loaded for the second.
  EXPECT_EQ(gCNTXTMENUS[0].menu, gCNTXTMENUS[1].menu);
  const size_t loaded = gMENUS.size();
  QX_CTXM_UNREGISTER(kId, 1);
  EXPECT_EQ(gMENUS.size(), loaded) << "the other registration keeps it";
  QX_CTXM_UNREGISTER(FOURCC("othr"), 2);
  EXPECT_EQ(gMENUS.size(), loaded - 1);
  EXPECT_FALSE(QX_CTXM_REGISTER(kId, 1, 999)) << "no such menu";
}

TEST_F(Context, AWindowThatGoesTakesItsOwnRegistrationsAndLeavesTheClassOnes) {
  HookLog log;
  QX_WINDOW *w = Make(&log);
  ASSERT_TRUE(QX_CTXM_REGISTER_BY_WIND(w, 0, 501));
  ASSERT_TRUE(QX_CTXM_REGISTER_BY_WIND(w, 3, 500));
  ASSERT_TRUE(QX_CTXM_REGISTER(kId, 4, 500));
  // Menu 500 is loaded twice here, once for the window and once for the class. Killing the window
  // drops its 501 and its own 500, and the class keeps the other.
  const size_t loaded = gMENUS.size();
  QX_WIND_KILL(w);
  ASSERT_EQ(gCNTXTMENUS.size(), 1u);
  EXPECT_EQ(gCNTXTMENUS[0].windowId, kId);
  EXPECT_EQ(gMENUS.size(), loaded - 2) << "each instance registration's own menu goes with it";
}

TEST_F(Context, OnlyTheContextClickAloneOpensAMenu) {
  HookLog log;
  QX_WINDOW *w = Make(&log);
  ASSERT_TRUE(QX_CTXM_REGISTER(kId, 0, 500));
  // With the menu kept down, the accepted click returns at once and no injected mouse event is
  // needed.
  log.answers[kQX_WIND_MSG_CONTEXT_SETUP] = 1;
  modifiers = kQX_MOD_CONTEXT_CLICK | kQX_MOD_SHIFT;
  EXPECT_FALSE(QX_CTXM_HANDLE(w, 3));
  modifiers = kQX_MOD_CONTEXT_CLICK;
  EXPECT_TRUE(QX_CTXM_HANDLE(w, 3));
}

TEST_F(Context, TheChosenItemGoesToTheWindowHookWithItsMenu) {
  HookLog log;
  QX_WINDOW *w = Make(&log);
  ASSERT_TRUE(QX_CTXM_REGISTER(kId, 0, 500));
  // Item 2 lies 2 pixels of frame and one 16-pixel item down, then half of its own height: 300 + 2
  // + 16 + 8 = 326. Horizontally the click is at 300 + 20 = 320.
  ChooseAt(Point{300, 300}, 2);
  EXPECT_TRUE(QX_CTXM_HANDLE(w, 0));
  ASSERT_EQ(log.count(kQX_WIND_MSG_CONTEXT_ITEM), 1u);
  EXPECT_EQ(log.heard.back().p2, 2);
  EXPECT_EQ(CU_GET(), 0) << "the cursor is back";
}

TEST_F(Context, AnUnregisteredTextFieldGetsTheTextMenuWhoseItemsAreEditCommands) {
  HookLog log;
  QX_WINDOW *w = Make(&log);
  // Separators count as items, so Copy is number 4 and Select All number 8, while item 2 is the
  // first separator and sends no command.
  struct Row {
    u16 item;
    s16 command;  // 0: none
  } rows[] = {{.item = 4, .command = kQX_WIND_MSG_COPY}, {.item = 8, .command = kQX_WIND_MSG_SELECT_ALL}, {.item = 2, .command = 0}};
  for (const Row &r : rows) {
    log.clear();
    ChooseAt(Point{300, 300}, r.item);
    // The click counts as handled even when a separator was hit, because the menu did open.
    EXPECT_TRUE(QX_CTXM_HANDLE(w, 3));
    // Counting both commands together also catches the wrong one being sent; the check below then
    // names the right one.
    const size_t copies = log.count(kQX_WIND_MSG_COPY) + log.count(kQX_WIND_MSG_SELECT_ALL);
    EXPECT_EQ(copies, r.command ? 1u : 0u) << "item " << r.item;
    if (r.command) { EXPECT_EQ(log.count(r.command), 1u) << "item " << r.item; }
  }
  EXPECT_FALSE(QX_CTXM_HANDLE(w, 4)) << "a check box goes on as a normal click";
}

}  // namespace
