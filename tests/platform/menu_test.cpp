// The menu stand-in: menus from 'MENU' templates (hierarchical items among them), the bar's
// titles in its strip, and the tracking by keys: arrows move over enabled items, into and out
// of submenus and across the bar's menus, Return chooses and Escape cancels.
#include "menu.h"

#include <gtest/gtest.h>

#include <vector>

#include "loop.h"
#include "res.h"
#include "res_compile.h"
#include "text.h"
#include "wm.h"

namespace {

// The menu ids tie the tests together: item 4 of menu 10 names its submenu only by the number 11,
// and the expected choices are built from these ids. In menu 10 "Plain" is item 1, the separator
// 2, "Off" 3, "Nested" 4 and "Last" 5.
const char *kSource = R"(
resource 'MENU' (10) { "First", "Plain" key "p", "-", "Off", "Nested" sub 11, "Last" }
resource 'MENU' (11) { "Inner", "Deep", "Deeper" }
resource 'MENU' (12) { "Second", "Only" }
)";

class Menu : public ::testing::Test {
 protected:
  void SetUp() override {
    TEXT_TEST_INSTALL({"Geneva"});
    LOOP_RESET();
    ASSERT_TRUE(WM_OPEN(kWM_BACKEND_HEADLESS));
    std::vector<u8> bytes;
    std::string err;
    ASSERT_TRUE(rescomp::compile(kSource, "menu.r", bytes, err)) << err;
    res_ = RES_OPEN_MEMORY(bytes.data(), bytes.size(), "menu.r");
    ASSERT_GT(res_, 0);
    first_ = MN_GET_RESOURCE(10);
    inner_ = MN_GET_RESOURCE(11);
    second_ = MN_GET_RESOURCE(12);
    ASSERT_TRUE(first_ && inner_ && second_);
    // The template leaves "Off" enabled, so it is turned off here; with the separator above it,
    // that gives two items in a row for the arrows to skip.
    MN_SET_ITEM_ENABLED(first_, 3, false);
    // The inner menu is inserted but left out of the bar: it can be found by its id, yet left and
    // right move only between menus 10 and 12.
    MN_INSERT(inner_);
    MN_SET_BAR({first_, second_});
    MN_SET_TRACK_TIMEOUT(30);
  }
  // Undoes SetUp in reverse order. It also runs when an assertion in SetUp fails, so res_ starts
  // at -1 and the file is closed only if it was opened.
  void TearDown() override {
    MN_RESET();
    if (res_ > 0) CloseResFile(res_);
    WM_CLOSE();
    LOOP_RESET();
    TEXT_TEST_REMOVE();
  }
  // Keys by their character codes (28 to 31 the arrows), which is what the tracking reads.
  static void Keys(std::initializer_list<u8> chars) {
    for (u8 c : chars) WM_INJECT_KEY(0, c);
  }
  s16 res_ = -1;
  MenuRef first_ = nullptr, inner_ = nullptr, second_ = nullptr;
};

TEST_F(Menu, TemplatesGiveTextsKeysSeparatorsAndSubmenus) {
  ASSERT_EQ(MN_COUNT(first_), 5);
  EXPECT_EQ(MN_TITLE(first_), "First");
  EXPECT_EQ(MN_ITEM_TEXT(first_, 1), "Plain");
  EXPECT_EQ(MN_ITEM_KEY(first_, 1), 'p');
  EXPECT_FALSE(MN_ITEM_ENABLED(first_, 2)) << "a separator";
  EXPECT_EQ(MN_ITEM_SUBMENU(first_, 4), 11);
  EXPECT_EQ(MN_ITEM_KEY(first_, 4), 0) << "the key of a hierarchical item is no command key";
  EXPECT_EQ(MN_FIND(11), inner_);
  EXPECT_EQ(MN_FIND(12), second_);
  EXPECT_EQ(MN_GET_RESOURCE(99), nullptr);
  EXPECT_EQ(MN_ITEM_TEXT(first_, 9), "") << "out of range";
  s16 id = 0;
  Rect strip;
  ASSERT_TRUE(WM_MENU_BAR_STRIP_AT(Point{5, 5}, &strip));
  EXPECT_EQ(strip.bottom - strip.top, kWM_MENU_BAR_HEIGHT);
  // Points give the vertical coordinate first: both probes are 5 down, one 2 across and the other
  // 15 across.
  EXPECT_FALSE(MN_BAR_TITLE_AT(Point{5, 2}, &id)) << "left of the first title";
  EXPECT_TRUE(MN_BAR_TITLE_AT(Point{5, 15}, &id));
  EXPECT_EQ(id, 10);
}

TEST_F(Menu, KeysWalkTheEnabledItemsTheSubmenusAndTheBar) {
  struct Row {
    const char *what;
    std::vector<u8> keys;
    // The menu's id is in the high 16 bits and the item, counted from 1, in the low 16: item 2 of
    // menu 11 is 11 * 65536 + 2 = 720898. Zero means nothing was chosen.
    u32 choice;
  } rows[] = {
      {.what = "the first item is lit on opening", .keys = {13}, .choice = (10u << 16) | 1},
      {.what = "down skips the separator and the disabled item", .keys = {31, 31, 13}, .choice = (10u << 16) | 5},
      {.what = "Return on a submenu's item does not choose", .keys = {31, 13, 27}, .choice = 0},
      {.what = "right goes into the submenu", .keys = {31, 29, 31, 13}, .choice = (11u << 16) | 2},
      {.what = "left comes out again", .keys = {31, 29, 28, 31, 13}, .choice = (10u << 16) | 5},
      {.what = "up wraps round to the last", .keys = {30, 13}, .choice = (10u << 16) | 5},
      {.what = "right on a plain item opens the next menu", .keys = {29, 13}, .choice = (12u << 16) | 1},
      {.what = "left from the first menu wraps to the last", .keys = {28, 13}, .choice = (12u << 16) | 1},
      {.what = "Escape", .keys = {27}, .choice = 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // All keys are queued before the tracking starts, so each row must end with one that closes
    // the menu. For 31, 29, 28, 31, 13: down goes from item 1 to 4, right enters menu 11, left
    // returns to item 4, down reaches 5 and Return chooses it.
    for (u8 c : r.keys) Keys({c});
    EXPECT_EQ(MN_SELECT_FIRST_BY_KEYBOARD(), r.choice);
    // The fixture opens no window of its own, so any window found here would be a menu's.
    EXPECT_EQ(WM_FRONT_WINDOW(true), nullptr) << "every menu window closed";
  }
}

TEST_F(Menu, APopupOpenedByAPressStaysOpenWhenReleasedWhereItOpened) {
  // Vertical comes first here too, so plain lies 10 below and 20 to the right of the opening
  // point.
  const Point at{100, 100}, plain{110, 120}, outside{400, 400};
  struct Row {
    const char *what;
    // The press that opens the popup is not in the list, so a row's first 'u' is the release of
    // that press. Where that release must choose nothing, a second click follows to end the
    // tracking.
    std::vector<std::pair<char, Point>> mouse;  // 'm' move, 'd' down, 'u' up
    u32 choice;
  } rows[] = {
      {.what = "released in place, then a click on an item", .mouse = {{'u', at}, {'d', plain}, {'u', plain}},
       .choice = (10u << 16) | 1},
      {.what = "released in place, then a click outside", .mouse = {{'u', at}, {'d', outside}, {'u', outside}},
       .choice = 0},
      {.what = "dragged onto an item and released", .mouse = {{'m', plain}, {'u', plain}}, .choice = (10u << 16) | 1},
      {.what = "moved 2 pixels onto item 1 and released there, then a click outside: a click, not a drag",
       .mouse = {{'m', Point{102, 102}}, {'u', Point{102, 102}}, {'d', outside}, {'u', outside}},
       .choice = 0},
      {.what = "dragged off and released outside, then a click outside",
       .mouse = {{'m', outside}, {'u', outside}, {'d', outside}, {'u', outside}},
       .choice = 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    for (const auto &[kind, p] : r.mouse) {
      if (kind == 'm') WM_INJECT_MOUSE_MOVE(p);
      if (kind == 'd') WM_INJECT_MOUSE_DOWN(p);
      if (kind == 'u') WM_INJECT_MOUSE_UP(p);
    }
    EXPECT_EQ(MN_POPUP(first_, at, 0), r.choice);
    EXPECT_EQ(WM_FRONT_WINDOW(true), nullptr) << "the popup's window closed";
  }
}

TEST_F(Menu, OtherEventsWaitUntilTheMenuCloses) {
  // The activation is queued ahead of Escape, so the tracking has to get past it to reach the key,
  // and must not lose it on the way.
  WM_INJECT_ACTIVATE(true);
  Keys({27});
  EXPECT_EQ(MN_SELECT_FIRST_BY_KEYBOARD(), 0u);
  LOOP_EVENT e;
  ASSERT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_OK);
  EXPECT_EQ(e.eventClass, kLOOP_CLASS_APPL) << "posted again afterwards";
}

}  // namespace
