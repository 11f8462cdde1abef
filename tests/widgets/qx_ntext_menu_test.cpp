// Text fields: the context menus of timecode and date fields (what setup enables and checks,
// what each item does) and the choice field's menu, over a small menu of the test's own that
// stands in for the menu layer, and over the menu layer's own (the date menu, and a choice
// picked from a combo field's popup through a click on its arrow).
#include <gtest/gtest.h>

#include <map>

#include "qx_ctxtmenu.h"
#include "qx_menus.h"
#include "qx_ntext_fixture.h"

namespace {

using field_test::DayNumber;
using field_test::Tc;

// A menu: item texts and the enabled and checked marks that setup leaves.
struct FakeMenu {
  std::vector<std::string> items;
  std::map<s16, bool> enabled, checked;
};
FakeMenu gStep;   // the date step submenu (208)
s16 gPopupAnswer = 0;
std::vector<std::string> gRegistered;
Point gGreen{0, 0};  // where the pointer lets go in an open menu

N_TN_MENU_PROCS FakeProcs() {
  N_TN_MENU_PROCS p{};
  p.count_items = [](void *m) { return s16(static_cast<FakeMenu *>(m)->items.size()); };
  p.get_item_text = [](void *m, s16 item, Str255 out) {
    pstr::set(out, static_cast<FakeMenu *>(m)->items.at(size_t(item - 1)));
  };
  p.set_item_enable = [](void *m, s16 item, u8 on) { static_cast<FakeMenu *>(m)->enabled[item] = on != 0; };
  p.set_item_check = [](void *m, s16 item, u8 on) { static_cast<FakeMenu *>(m)->checked[item] = on != 0; };
  p.submenu = [](void *, s16 item) -> void * { return item == 18 ? &gStep : nullptr; };
  p.popup = [](void *, Point, s16, s16 *) { return gPopupAnswer; };
  p.register_by_wind = [](QX_WINDOW *, s16 index, s16 id) -> u8 {
    gRegistered.push_back(std::to_string(index) + ":" + std::to_string(id));
    return 1;
  };
  p.unregister_by_wind = [](QX_WINDOW *, s16 index) { gRegistered.push_back(std::to_string(index) + ":-"); };
  return p;
}

class Menus : public field_test::FieldWindow {
 protected:
  void SetUp() override {
    FieldWindow::SetUp();
    gStep = FakeMenu{{"Day", "Week", "Month", "Year"}, {}, {}};
    gRegistered.clear();
    const N_TN_MENU_PROCS p = FakeProcs();
    N_TN_SET_MENU_PROCS(&p);
  }
  static s32 Setup(N_TEXTFIELD *f, s16 id, FakeMenu *menu) {
    return QX_ELEMENT_DISPATCH_MESSAGE(f->element, kQX_ELEM_MSG_CONTEXT_SETUP, u16(id), menu, 0);
  }
  static void Choose(N_TEXTFIELD *f, s16 id, s16 item) {
    QX_ELEMENT_DISPATCH_MESSAGE(f->element, kQX_ELEM_MSG_CONTEXT_ITEM, u16(item), &id, 0);
  }
};

TEST_F(Menus, TimecodeAndDateFieldsRegisterTheirMenusAndDropThemWithTheElement) {
  N_TEXTFIELD *tc = Field(1, Rect{10, 10, 23, 100}, kN_TN_TYPE_SMPTE);
  Field(2, Rect{30, 10, 43, 100}, kN_TN_TYPE_DATE);
  Field(3, Rect{50, 10, 63, 100}, kN_TN_TYPE_INT);
  QX_ELEMENT_KILL(window_, tc->element);
  EXPECT_EQ(gRegistered, (std::vector<std::string>{"1:2012", "2:2009", "1:-"}));
}

TEST_F(Menus, TheTimecodeMenuZeroesAndNeedsTheFocusOrder) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_SMPTE);
  N_TN_SETVALSMPTE(f, Tc(1, 2, 3, 4));
  FakeMenu menu;
  EXPECT_EQ(Setup(f, kN_TN_MENU_ID_SMPTE, &menu), 1);
  EXPECT_EQ(menu.enabled, (std::map<s16, bool>{{1, true}, {2, true}, {4, true}}));
  heard_.clear();
  Choose(f, kN_TN_MENU_ID_SMPTE, 4);
  EXPECT_EQ(Text(f), "00:00:00:00");
  EXPECT_EQ(UserChanges(), 1u);
  QX_WIND_REMOVE_FOCUS(window_, 1);
  FakeMenu off;
  EXPECT_EQ(Setup(f, kN_TN_MENU_ID_SMPTE, &off), 0);
  EXPECT_EQ(off.enabled, (std::map<s16, bool>{{1, false}, {2, false}, {3, false}, {4, false}}));
}

TEST_F(Menus, TheDateMenuOffersOnlyDaysInTheRange) {
  const s32 today = DayNumber(2023, 11, 14);  // a Tuesday
  N_TEXTFIELD *f = Field(kN_TN_TYPE_DATE, DayNumber(2023, 1, 1), today - 1);
  N_TN_SETVALGDN(f, DayNumber(2023, 6, 15));
  FakeMenu menu;
  EXPECT_EQ(Setup(f, kN_TN_MENU_ID_DATE, &menu), 1);
  const std::map<s16, bool> want{{1, true},   {2, true},   {4, true},   {5, false},  {6, false},
                                 {8, true},   {9, false},  {10, true},  {11, false}, {13, true},
                                 {14, true},  {15, true},  {16, true},  {18, true}};
  EXPECT_EQ(menu.enabled, want);
  EXPECT_EQ(gStep.checked, (std::map<s16, bool>{{1, true}, {2, false}, {3, false}, {4, false}}));
  struct Pick {
    s16 item;
    s32 day;
  } picks[] = {
      {4, today - 1},
      {8, DayNumber(2023, 11, 13)},
      {10, DayNumber(2023, 11, 1)},
      {15, DayNumber(2023, 11, 1)},  // the field's own month, now November
      {16, DayNumber(2023, 11, 30)},
      {13, DayNumber(2023, 11, 27)},
      {14, DayNumber(2023, 12, 3)},
  };
  for (const Pick &p : picks) {
    SCOPED_TRACE(p.item);
    Choose(f, kN_TN_MENU_ID_DATE, p.item);
    EXPECT_EQ(f->day, p.day);
  }
}

TEST_F(Menus, TheStepSubmenuChoosesTheDateStep) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_DATE);
  N_TN_SETVALGDN(f, DayNumber(2007, 1, 31));
  Choose(f, kN_TN_MENU_ID_DATE_STEP, 3);
  EXPECT_EQ(f->step, kN_TN_DATE_STEP_MONTH);
  FakeMenu menu;
  Setup(f, kN_TN_MENU_ID_DATE, &menu);
  EXPECT_TRUE(gStep.checked[3]);
  EXPECT_FALSE(gStep.checked[1]);
  N_TN_INCREMENT(f);
  EXPECT_EQ(f->day, DayNumber(2007, 2, 28));
  N_TEXTFIELD *fixed = Field(2, Rect{40, 10, 53, 100}, kN_TN_TYPE_DATE, 0, 0, kN_TN_FLAG_NO_ARROWS);
  FakeMenu noArrows;
  Setup(fixed, kN_TN_MENU_ID_DATE, &noArrows);
  EXPECT_FALSE(noArrows.enabled[18]);
}

// The program's own menus: the date field's registered menu is the resource's, its Step item
// opens the step menu, and setup checks the field's step there.
TEST_F(Menus, TheMenuLayerServesTheDateMenuAndItsStepSubmenu) {
  QX_WIDGETS_INSTALL();
  N_TEXTFIELD *f = Field(kN_TN_TYPE_DATE);
  QX_MENU *menu = nullptr;
  for (const QX_CTXM_ENTRY &e : gCNTXTMENUS)
    if (e.window == window_ && e.element == 1) menu = e.menu;
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(QX_MENU_GET_ID(menu), kN_TN_MENU_ID_DATE);
  ASSERT_GE(menu->items.size(), 18u);
  QX_MENU *step = menu->items[17].submenu;
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(QX_MENU_GET_ID(step), kN_TN_MENU_ID_DATE_STEP);
  Choose(f, kN_TN_MENU_ID_DATE_STEP, 4);
  EXPECT_EQ(QX_ELEMENT_DISPATCH_MESSAGE(f->element, kQX_ELEM_MSG_CONTEXT_SETUP, kN_TN_MENU_ID_DATE, menu, 0), 1);
  for (s16 item = 1; item <= 4; ++item) {
    SCOPED_TRACE(item);
    EXPECT_EQ((step->items[size_t(item - 1)].flags & kQX_MENU_ITEM_CHECKED) != 0, item == 4);
  }
  QX_ELEMENT_KILL(window_, f->element);
  for (const QX_CTXM_ENTRY &e : gCNTXTMENUS) EXPECT_FALSE(e.window == window_ && e.element == 1);
}

TEST_F(Menus, AChoiceFieldStepsThroughItsMenu) {
  FakeMenu choices{{"red", "green", "blue"}, {}, {}};
  N_TEXTFIELD *f = Field(kN_TN_TYPE_COMBO);
  f->element->menu = &choices;
  f->element->value = 1;
  N_TN_INCREMENT(f);
  N_TN_INCREMENT(f);
  N_TN_INCREMENT(f);
  EXPECT_EQ(f->element->value, 3u);
  EXPECT_EQ(Text(f), "blue");
  N_TN_DECREMENT(f);
  EXPECT_EQ(Text(f), "green");
  f->element->menu = nullptr;
}

// A click on a combo field's arrow pops its menu up; the item dragged to and released on
// becomes the field's text, its data value the field's value, and the window hears of one
// change by the user.
TEST_F(Menus, AnItemChosenFromAComboFieldsMenuBecomesItsTextAndValue) {
  QX_WIDGETS_INSTALL();
  N_TEXTFIELD *f = Field(kN_TN_TYPE_COMBO);
  QX_MENU *m = QX_MENU_NEW(900, QXP("Colours"));
  QX_MENU_APPEND_ITEM(m, QXP("red"), 0xF00, 0);
  QX_MENU_APPEND_ITEM(m, QXP("green"), 0x0F0, 0);
  QX_MENU_APPEND_ITEM(m, QXP("blue"), 0x00F, 0);
  f->element->menu = m;
  Point local{s16(f->arrowRect.top + 3), s16(f->arrowRect.left + 2)}, press{};
  QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &local, &press);
  WM_INJECT_MOUSE_DOWN(press);
  LOOP_FLUSH_INPUT();  // the press itself is the click being handled
  // The menu opens to the right of the arrow with item 1 on the arrow's top row; once it is
  // open, the pointer goes down to item 2, the next 16-pixel row, and lets go.
  Point top{f->arrowRect.top, s16(f->arrowRect.right + 2)}, origin{};
  QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &top, &origin);
  gGreen = Point{s16(origin.v + 16), s16(origin.h + 20)};
  MN_SET_TRACK_PROC([](MenuRef, u16) {
    if (!WM_BUTTON()) return;
    WM_INJECT_MOUSE_MOVE(gGreen);
    WM_INJECT_MOUSE_UP(gGreen);
  });
  heard_.clear();
  _QX_WIND_CLICKHOOK_WIND(window_, 1, &local);
  EXPECT_EQ(Text(f), "green");
  u32 value = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_HEX, &value);
  EXPECT_EQ(value, 0x0F0u);
  EXPECT_EQ(UserChanges(), 1u);
  EXPECT_EQ(WM_FRONT_WINDOW(true), nullptr) << "the menu's window closed";
  MN_SET_TRACK_PROC(nullptr);
  f->element->menu = nullptr;
  QX_MENU_KILL(m);
}

}  // namespace
