// Menus, the menu bar and cursors: records built from 'MENU' and 'MBAR' resources, items
// appended, command keys found, the bar disabled for nested modal runs, cursors by id, and
// menus chosen by injected mouse and key events through the bar, F10 and popups.
#include "qx_menus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counted.h"
#include "menu_fixture.h"
#include "pstr.h"
#include "wm.h"

namespace {

using gui_test::MenuTest;

// Bar 300 names menus 128, 300 and 2005. Menus 31 and 202 are reached only through the items that
// name them as submenus, and 301 stands outside the bar for the popup test. Items count from 1, so
// in menu 300 Open is 1, the separator 2, "Disabled" 3, Sub 4 and Quit 5. "Disabled" is only a
// text: the item loads enabled, and the tests rely on both states. Changing the order or number of
// items here shifts the item numbers expected below.
const char *kSource = R"(
resource 'MBAR' (300) { 128, 300, 2005 }
resource 'MENU' (128) { "Prog", "About" }
resource 'MENU' (300) { "Test", "&Open" key "o", "-", "Disabled" key "D", "Sub" sub 31, "Quit" key "Q" }
resource 'MENU' (31) { "Inner", "Deep" key "K" }
resource 'MENU' (2005) { "Window", "Arrange" sub 202 }
resource 'MENU' (202) { "Arrange", "Cascade" }
resource 'MENU' (301) { "Pop", "One", "Two", "-", "Three" }
resource 'CURS' (2012) {
  hotspot 1, 2,
  "X...............", "XX..............", "XoX.............", "XooX............",
  "XoooX...........", "XooooX..........", "XoooooX.........", "XooooooX........",
  "XoooooooX.......", "XooooXXXXX......", "XooXooX.........", "XoX.XooX........",
  "XX..XooX........", "X....XooX.......", ".....XooX.......", "......XX........"
}
)";

// Menu choices the application heard.
std::vector<std::pair<s16, s16>> gChoices;

// Registers application procedures that write each choice to gChoices, so a test can compare what
// the application heard with the events it queued. Tests that dispatch events also point gMACOS at
// macos_ and clear it at their end, because that object dies with the fixture.
class Menus : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    OpenMenus(kSource);
    app_.handleMenu = [](s16 menu, s16 item) { gChoices.push_back({menu, item}); };
    QX_CORE_SET_APP_PROCS(&app_);
    // gChoices has namespace scope, so that the capture-free handler can reach it. It therefore
    // outlives each fixture and would carry the choices of one test into the next.
    gChoices.clear();
  }
  void TearDown() override {
    // The registered pointer leads to app_, a member of this fixture, so it is withdrawn before
    // the fixture is destroyed.
    QX_CORE_SET_APP_PROCS(nullptr);
    MenuTest::TearDown();
  }
  // Loading and installing are separate steps, and tests that need titles or command keys want
  // both. The check is an EXPECT because the fatal ASSERT macros cannot be used in a function that
  // returns a value.
  QX_MENUBAR *InstallBar() {
    QX_MENUBAR *bar = QX_MENU_LOAD_MENUBAR(300);
    EXPECT_NE(bar, nullptr);
    QX_MENU_SET_MENUBAR(bar);
    return bar;
  }
  // The middle of a menu's title in the main screen's bar.
  static Point TitlePoint(s16 menuId) {
    // Point is vertical first, so this walks right along row 10 until the hit test names the
    // wanted menu, then on to the first column past it. A title covering columns 40 to 79 gives h
    // 40 and end 80, hence column 60.
    for (s16 h = 0; h < 600; ++h) {
      s16 id = 0;
      if (MN_BAR_TITLE_AT(Point{10, h}, &id) && id == menuId) {
        s16 end = h;
        while (MN_BAR_TITLE_AT(Point{10, end}, &id) && id == menuId) ++end;
        return Point{10, s16((h + end) / 2)};
      }
    }
    // Reached when no column below 600 belongs to the menu. The failure is recorded but does not
    // stop the test, which goes on with the corner point.
    ADD_FAILURE() << "no title of menu " << menuId;
    return Point{0, 0};
  }
  // The mouse-down event the main loop would hand on.
  static void Dispatch(LOOP_EVENT e) { _Mac_Carbon_ApplEventHandler(nullptr, &e, gMACOS); }
  static LOOP_EVENT MouseDown(Point p) {
    LOOP_EVENT e;
    e.eventClass = kLOOP_CLASS_MOUS;
    e.kind = kLOOP_MOUS_DOWN;
    e.has = kLOOP_HAS_WHERE | kLOOP_HAS_BUTTON | kLOOP_HAS_MODIFIERS;
    e.where = p;
    e.button = 1;
    return e;
  }

  QX_APP_PROCS app_{};
  QX_MACOS macos_{};
};

TEST_F(Menus, RecordsFromTheResourcesKeepTextsKeysSeparatorsAndSubmenus) {
  QX_MENUBAR *bar = QX_MENU_LOAD_MENUBAR(300);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->menus.size(), 3u) << "every menu the bar names";
  EXPECT_EQ(ap.menuBar, nullptr) << "loading does not install";
  QX_MENU_SET_MENUBAR(bar);
  QX_MENU *m = QX_MENU_GET_REF(300);
  ASSERT_NE(m, nullptr);
  Str255 text;
  QX_MENU_GET_ITEM_TEXT(m, 0, text);
  EXPECT_EQ(pstr::text(text), "Test");
  EXPECT_EQ(MN_TITLE(m->systemMenu), "Test");
  // Item 3 is left out of the table. The rows show that the key "o" is stored as a capital, that a
  // separator is also disabled, and that an item with a submenu keeps the submenu's id, 31, as its
  // mark.
  struct Row {
    s16 item;
    const char *text;
    u16 key, flags, mark;
  } rows[] = {
      {.item = 1, .text = "Open", .key = 'O', .flags = kQX_MENU_ITEM_HAS_KEY, .mark = 0},
      {.item = 2, .text = "-", .key = 0, .flags = kQX_MENU_ITEM_SEPARATOR | kQX_MENU_ITEM_DISABLED, .mark = 0},
      {.item = 4, .text = "Sub", .key = 0, .flags = 0, .mark = 31},
      {.item = 5, .text = "Quit", .key = 'Q', .flags = kQX_MENU_ITEM_HAS_KEY, .mark = 0},
  };
  ASSERT_EQ(QX_MENU_COUNT_ITEMS(m), 5);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    // Item numbers start at 1 because 0 means the menu itself, as the title read above shows,
    // while the items vector starts at 0.
    const QX_MENU_ITEM &i = m->items[size_t(r.item - 1)];
    QX_MENU_GET_ITEM_TEXT(m, r.item, text);
    EXPECT_EQ(pstr::text(text), r.text);
    EXPECT_EQ(MN_ITEM_TEXT(m->systemMenu, u16(r.item)), r.text) << "the platform menu loses the ampersand too";
    EXPECT_EQ(i.commandKey, r.key);
    EXPECT_EQ(i.flags, r.flags);
    EXPECT_EQ(QX_MENU_GET_ITEM_MARK(m, r.item), r.mark);
  }
  // Index 3 is item 4, "Sub". Its menu 31 is not among the three menus of the bar, so the lookup
  // by id has to go down through the items.
  ASSERT_NE(m->items[3].submenu, nullptr);
  EXPECT_EQ(QX_MENU_GET_REF(31), m->items[3].submenu) << "found through its item";
  EXPECT_EQ(QX_MENU_GET(999), nullptr) << "no such resource";
  EXPECT_EQ(QX_MENU_GET(kQX_MENU_ID_HELP), nullptr);
  EXPECT_EQ(QX_MENU_GET_HELPMENU(), nullptr);
  // Out of range: neutral answers, nothing changes.
  EXPECT_EQ(QX_MENU_GET_ITEM_STYLE(m, 9), 0);
  // The menu has five items, so 9 is past the end. The setter must not append an item either,
  // which the count afterwards checks.
  EXPECT_FALSE(QX_MENU_GET_ITEM_ENABLE(m, 9));
  QX_MENU_SET_ITEM_TEXT(m, 9, QXP("x"));
  EXPECT_EQ(QX_MENU_COUNT_ITEMS(m), 5);
  EXPECT_EQ(QX_MENU_COUNT_ITEMS(nullptr), 0);
}

TEST_F(Menus, AppendedItemsAreCutSpacedOrSeparatedAndCarryTheirData) {
  QX_MENU *m = QX_MENU_NEW(400, QXP("Built"));
  const std::string longText(70, 'a');
  // The long text has 70 characters: 60 are kept and three dots added, 63 in all. An empty text
  // becomes one space, so the item still exists, and a lone dash becomes a disabled separator.
  struct Row {
    std::string text;
    std::string stored;
    bool enabled;
  } rows[] = {
      {.text = longText, .stored = std::string(60, 'a') + "...", .enabled = true},
      {.text = "", .stored = " ", .enabled = true},
      {.text = "-", .stored = "-", .enabled = false},
      {.text = "Plain", .stored = "Plain", .enabled = true},
  };
  // The value goes up with each append, so items 1 to 4 carry 7, 8, 9 and 10. That is the 6 + k
  // compared below, and it would expose a value stored with the wrong item.
  u32 data = 7;
  for (const Row &r : rows) {
    Str255 t;
    pstr::set(t, r.text);
    QX_MENU_APPEND_ITEM(m, t, data++, 0);
  }
  ASSERT_EQ(QX_MENU_COUNT_ITEMS(m), 4);
  for (s16 k = 1; k <= 4; ++k) {
    const Row &r = rows[k - 1];
    Str255 t;
    QX_MENU_GET_ITEM_TEXT(m, k, t);
    EXPECT_EQ(pstr::text(t), r.stored);
    EXPECT_EQ(QX_MENU_GET_ITEM_ENABLE(m, k), r.enabled) << k;
    EXPECT_EQ(MN_ITEM_ENABLED(m->systemMenu, u16(k)), r.enabled) << k;
    u32 value = 0;
    EXPECT_TRUE(QX_MENU_GET_PROPERTY(m, u16(k), 1, &value));
    EXPECT_EQ(value, u32(6 + k));
  }
  EXPECT_FALSE(QX_MENU_GET_PROPERTY(m, 1, 2, nullptr)) << "only the data value is a property";
  // The last argument is a submenu id. It must show up both as the mark of the record and as the
  // submenu of the platform menu.
  QX_MENU_APPEND_ITEM(m, QXP("Nested"), 0, 31);
  EXPECT_EQ(QX_MENU_GET_ITEM_MARK(m, 5), 31);
  EXPECT_EQ(MN_ITEM_SUBMENU(m->systemMenu, 5), 31);
  QX_MENU_DEL_ITEMS(m);
  EXPECT_EQ(QX_MENU_COUNT_ITEMS(m), 0);
  EXPECT_EQ(MN_COUNT(m->systemMenu), 0);
}

TEST_F(Menus, CommandKeysFindEnabledItemsWithTheCommandKeyAlone) {
  InstallBar();
  QX_MENU *m = QX_MENU_GET_REF(300);
  // Item 3 holds the key D and loads enabled, so it has to be switched off for the 'd' row to mean
  // anything.
  QX_MENU_SET_ITEM_ENABLE(m, 3, 0);
  const u16 alone = kQX_MOD_COMMAND | kQX_MOD_COMMAND_ALONE;
  struct Row {
    // The answer tells whether the key press counts as a command key at all; menu and item tell
    // what it found. So 'z' with command alone answers 1 with menu and item 0, while 'q' with
    // option added answers 0.
    u16 key, mods;
    u8 answer;
    s16 menu, item;
  } rows[] = {
      {.key = 'q', .mods = alone, .answer = 1, .menu = 300, .item = 5},
      {.key = 'O', .mods = alone, .answer = 1, .menu = 300, .item = 1},
      {.key = 'k', .mods = alone, .answer = 1, .menu = 31, .item = 1},  // in the submenu
      {.key = 'd', .mods = alone, .answer = 1, .menu = 0, .item = 0},   // disabled: skipped
      {.key = 'z', .mods = alone, .answer = 1, .menu = 0, .item = 0},
      {.key = 'q', .mods = alone | kQX_MOD_OPTION, .answer = 0, .menu = 0, .item = 0},
      {.key = 'q', .mods = 0, .answer = 0, .menu = 0, .item = 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << char(r.key) << " mods " << r.mods);
    // With option held, command is no longer alone, so that row is rebuilt as command plus option
    // without the "alone" bit. The other rows go in as they stand.
    modifiers = r.mods & kQX_MOD_OPTION ? u16(kQX_MOD_COMMAND | kQX_MOD_OPTION) : r.mods;
    // Starting from -1 makes an expected 0 prove that the call wrote its outputs.
    s16 menu = -1, item = -1;
    EXPECT_EQ(QX_MENU_IS_SHORTCUT(r.key, 1, 0, &menu, &item), r.answer);
    if (r.answer) {
      EXPECT_EQ(menu, r.menu);
      EXPECT_EQ(item, r.item);
    }
  }
  QX_CORE_GET_BEHAVIOR()->keyOptions |= kQX_BEHA_KEYS_OFF;
  modifiers = alone;
  EXPECT_FALSE(QX_MENU_IS_SHORTCUT('q', 1, 0, nullptr, nullptr)) << "keys are off";
  QX_CORE_GET_BEHAVIOR()->keyOptions &= ~kQX_BEHA_KEYS_OFF;
  // Item 0 addresses the whole menu. Quit itself is still enabled, yet 'q' now finds nothing.
  QX_MENU_SET_ITEM_ENABLE(m, 0, 0);
  s16 menu = -1, item = -1;
  EXPECT_TRUE(QX_MENU_IS_SHORTCUT('q', 1, 0, &menu, &item));
  EXPECT_EQ(menu, 0) << "a disabled menu is skipped whole";
}

TEST_F(Menus, NestedModalRunsDisableTheBarUntilTheOuterOneEnds) {
  InstallBar();
  QX_MENU *about = QX_MENU_GET_REF(128), *test = QX_MENU_GET_REF(300), *window = QX_MENU_GET_REF(2005);
  QX_MENU_SET_ITEM_ENABLE(test, 1, 0);  // the program's own choice
  QX_MENU_SET_MENUBAR_ENABLE(0, 0);
  QX_MENU_SET_MENUBAR_ENABLE(0, 0);
  // Reads the platform menus, not the records, so each comparison shows what the user would see.
  // Index 0 is a menu's own state.
  auto state = [&] {
    return std::vector<bool>{MN_ITEM_ENABLED(test->systemMenu, 0), MN_ITEM_ENABLED(about->systemMenu, 0),
                             MN_ITEM_ENABLED(about->systemMenu, 1), MN_ITEM_ENABLED(window->systemMenu, 0),
                             MN_ITEM_ENABLED(test->systemMenu, 1), MN_ITEM_ENABLED(test->systemMenu, 5)};
  };
  // test menu, menu 128, its about item, Window menu, test item 1, test item 5
  EXPECT_EQ(state(), (std::vector<bool>{false, true, false, true, false, true}));
  // Two disables came before, so the first enable only takes the count from 2 to 1 and changes
  // nothing; the second reaches 0 and restores the bar.
  QX_MENU_SET_MENUBAR_ENABLE(1, 0);
  EXPECT_EQ(state(), (std::vector<bool>{false, true, false, true, false, true})) << "the inner run ended";
  QX_MENU_SET_MENUBAR_ENABLE(1, 0);
  EXPECT_EQ(state(), (std::vector<bool>{true, true, true, true, false, true})) << "item 1 stays as the program set it";
  // With the second argument set, menus 128 and 2005 go off as well. The about item itself stays
  // enabled this time, since its whole menu is off.
  QX_MENU_SET_MENUBAR_ENABLE(0, 1);
  EXPECT_EQ(state(), (std::vector<bool>{false, false, true, false, false, true})) << "all: every menu";
  QX_MENU_SET_MENUBAR_ENABLE(1, 0);
  EXPECT_EQ(state(), (std::vector<bool>{true, true, true, true, false, true}));
  QX_MENU_SET_MENUBAR_ENABLE(1, 0);
  EXPECT_EQ(ap.menuBar->modalCount, 0) << "one enable too many does not go below zero";
}

TEST_F(Menus, CursorsComeFromTheirResourcesAndTheArrowStandsForTheRest) {
  // "get" is the id the cursor code reports and "shown" the one the window manager has. They
  // differ for 4242, which is remembered although the arrow is shown. The second 2012 row puts a
  // real cursor up first, so that the fall back to the arrow is a visible change.
  struct Row {
    u16 set, get;
    s16 shown;
  } rows[] = {
      {.set = 2012, .get = 2012, .shown = 2012},
      {.set = 2001, .get = 0, .shown = 0},
      {.set = 2012, .get = 2012, .shown = 2012},
      {.set = 4242, .get = 4242, .shown = 0},  // no such resource: the arrow
      {.set = 0, .get = 0, .shown = 0},
  };
  for (const Row &r : rows) {
    CU_SET(r.set);
    EXPECT_EQ(CU_GET(), r.get) << r.set;
    EXPECT_EQ(WM_GET_CURSOR(), r.shown) << r.set;
  }
  CU_SET(2012);
  CU_RESET();
  EXPECT_EQ(CU_GET(), 0);
  EXPECT_EQ(WM_GET_CURSOR(), 0);
}

TEST_F(Menus, APopupAnswersTheItemChosenByTheMouse) {
  QX_MENU *m = QX_MENU_GET(301);
  ASSERT_NE(m, nullptr);
  const Point origin{200, 300};
  struct Row {
    u16 press, release;
    s16 answer;
  } rows[] = {
      {.press = 2, .release = 2, .answer = 2},
      {.press = 1, .release = 4, .answer = 4},  // dragged to another item
      {.press = 1, .release = 3, .answer = 0},  // released on the separator
  };
  for (const Row &r : rows) {
    // The popup call returns only once it has an answer, so the whole gesture is queued before it.
    // The points are worked out from the same origin that the popup is given.
    WM_INJECT_MOUSE_DOWN(ItemPoint(m->systemMenu, origin, r.press));  // the button is down as it opens
    WM_INJECT_MOUSE_MOVE(ItemPoint(m->systemMenu, origin, r.release));
    WM_INJECT_MOUSE_UP(ItemPoint(m->systemMenu, origin, r.release));
    s16 menuId = 0;
    EXPECT_EQ(QX_MENU_POPUP(m, origin, 0, &menuId), r.answer) << r.press << " to " << r.release;
    if (r.answer) { EXPECT_EQ(menuId, 301); }
  }
  // Released outside before entering it, the menu stays up; a click outside then chooses
  // nothing, and the cursor is what it was.
  CU_SET(2012);
  WM_INJECT_MOUSE_UP(Point{10, 10});
  WM_INJECT_CLICK(Point{10, 10});
  EXPECT_EQ(QX_MENU_POPUP(m, origin, 0, nullptr), 0);
  EXPECT_EQ(CU_GET(), 2012);
  EXPECT_EQ(WM_FRONT_WINDOW(true), nullptr) << "the menu's window is gone";
}

TEST_F(Menus, TheBarOpensOnAClickAndItsItemsRunTheirCommands) {
  InstallBar();
  // Dispatch passes gMACOS on to the handler, so it has to be set before the first event.
  gMACOS = &macos_;
  QX_MENU *test = QX_MENU_GET_REF(300);
  const Point title = TitlePoint(300);
  Rect strip;
  ASSERT_TRUE(WM_MENU_BAR_STRIP_AT(title, &strip));
  // The menu opens under its title's left edge.
  s16 left = title.h, id = 300;
  while (left > 0 && MN_BAR_TITLE_AT(Point{10, s16(left - 1)}, &id) && id == 300) --left;
  // An item's place follows from the menu's top left corner: the bottom of the bar strip and the
  // left edge of the title.
  auto item = [&](u16 n) { return ItemPoint(test->systemMenu, Point{strip.bottom, left}, n); };
  // Pressed on the title (the mouse-down below), dragged to Quit, released there.
  WM_INJECT_MOUSE_MOVE(item(5));
  WM_INJECT_MOUSE_UP(item(5));
  Dispatch(MouseDown(title));
  ASSERT_EQ(gChoices.size(), 1u);
  EXPECT_EQ(gChoices[0], (std::pair<s16, s16>{300, 5}));
  // A click on the title leaves it open; a click on an item chooses it.
  WM_INJECT_MOUSE_UP(title);
  WM_INJECT_CLICK(item(1));
  Dispatch(MouseDown(title));
  ASSERT_EQ(gChoices.size(), 2u);
  EXPECT_EQ(gChoices[1], (std::pair<s16, s16>{300, 1}));
  // A disabled item chooses nothing, and a click outside closes the menu.
  QX_MENU_SET_ITEM_ENABLE(test, 5, 0);
  WM_INJECT_MOUSE_UP(title);
  WM_INJECT_CLICK(item(5));
  WM_INJECT_CLICK(Point{400, 600});
  Dispatch(MouseDown(title));
  EXPECT_EQ(gChoices.size(), 2u);
  EXPECT_EQ(WM_FRONT_WINDOW(true), nullptr) << "no menu left open";
  gMACOS = nullptr;
}

// The application hears a chosen item's free value as its command.
TEST_F(Menus, AChosenItemBringsItsCommandValueToTheApplication) {
  InstallBar();
  gMACOS = &macos_;
  QX_MENU *test = QX_MENU_GET_REF(300);
  QX_MENU_APPEND_ITEM(test, QXP("Tagged"), 0x51A7, 0);
  // Being static, the list can be used by the hook without a capture, but it also keeps its
  // contents between runs, hence the clear.
  static std::vector<std::pair<s16, s32>> heard;
  heard.clear();
  const QX_APP_HOOK saved = ap.hook;
  ap.hook = [](s32 msg, s32, void *, s32 menu, s32, void *command) -> s32 {
    // The command arrives in the pointer argument as a plain number, not as an address, so it is
    // cast back to an integer and never dereferenced.
    if (msg == kQX_APP_MSG_MENU_HIT) heard.push_back({s16(menu), s32(reinterpret_cast<intptr_t>(command))});
    return 0;
  };
  const Point title = TitlePoint(300);
  Rect strip;
  ASSERT_TRUE(WM_MENU_BAR_STRIP_AT(title, &strip));
  s16 left = title.h, id = 300;
  while (left > 0 && MN_BAR_TITLE_AT(Point{10, s16(left - 1)}, &id) && id == 300) --left;
  // Item 6 is the one appended above, after the five from the resource; item 1 is the resource's
  // Open, which was given no value.
  for (u16 item : {6, 1}) {
    const Point at = ItemPoint(test->systemMenu, Point{strip.bottom, left}, item);
    WM_INJECT_MOUSE_MOVE(at);
    WM_INJECT_MOUSE_UP(at);
    Dispatch(MouseDown(title));
  }
  ap.hook = saved;
  gMACOS = nullptr;
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], (std::pair<s16, s32>{300, 0x51A7})) << "the appended item's value";
  EXPECT_EQ(heard[1], (std::pair<s16, s32>{300, 0})) << "an item of the resource has none";
  EXPECT_EQ(gChoices.size(), 2u) << "the choices still went on";
}

TEST_F(Menus, F10OpensTheFirstMenuForTheKeyboard) {
  InstallBar();
  gMACOS = &macos_;
  // The first menu is 128 (one item); right goes to the next, down and Return choose.
  const struct {
    u8 charCode;
    u32 keyCode;
  } keys[] = {{29, 124}, {31, 125}, {13, 36}};
  // The keys are queued before F10 arrives, because the menu reads them while it is open: right
  // moves from 128 to 300, down from item 1 to 3, and Return chooses.
  for (const auto &k : keys) WM_INJECT_KEY(k.keyCode, k.charCode);
  LOOP_EVENT f10;
  f10.eventClass = kLOOP_CLASS_KEYB;
  f10.kind = kLOOP_KEYB_DOWN;
  f10.has = kLOOP_HAS_KEY | kLOOP_HAS_MODIFIERS;
  f10.keyCode = 109;
  f10.charCode = 16;
  _MacKeyEvent(&f10);
  ASSERT_EQ(gChoices.size(), 1u);
  // Item 1 of menu 300 lit on opening; down skips to the next enabled item past the separator.
  EXPECT_EQ(gChoices[0], (std::pair<s16, s16>{300, 3}));
  // Escape chooses nothing.
  WM_INJECT_KEY(53, 27);
  // The same F10 event opens the bar again, this time with only Escape waiting.
  _MacKeyEvent(&f10);
  EXPECT_EQ(gChoices.size(), 1u);
  gMACOS = nullptr;
}

TEST_F(Menus, AKeyWithTheCommandKeyRunsItsItem) {
  InstallBar();
  gMACOS = &macos_;
  // Starts from a copy of the current table so that only the modifier source changes.
  QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
  procs.modifierKeys = _Mac_GetModKeys;  // the modifiers as the key event brought them
  QX_CORE_SET_GUI_PROCS(&procs);
  LOOP_EVENT key;
  key.eventClass = kLOOP_CLASS_KEYB;
  key.kind = kLOOP_KEYB_DOWN;
  key.has = kLOOP_HAS_KEY | kLOOP_HAS_MODIFIERS;
  key.keyCode = 12;
  key.charCode = 'q';
  key.modifiers = kMAC_MOD_COMMAND;
  Dispatch(key);
  ASSERT_EQ(gChoices.size(), 1u);
  EXPECT_EQ(gChoices[0], (std::pair<s16, s16>{300, 5}));
  // The event is otherwise the same 'q' that ran Quit, so only the added option key can account
  // for the count staying at 1.
  key.modifiers = kMAC_MOD_COMMAND | kMAC_MOD_OPTION;
  Dispatch(key);
  EXPECT_EQ(gChoices.size(), 1u) << "with option too it is no command key";
  gMACOS = nullptr;
}

}  // namespace
