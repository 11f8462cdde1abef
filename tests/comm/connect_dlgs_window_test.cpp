// The serial setup dialogs as the program shows them: made from the resources by the window
// layer's runner, driven with injected clicks and keys, the ports checked afterwards.
#include <gtest/gtest.h>

#include "../widgets/dialog_fixture.h"
#include "connect_dlgs.h"
#include "golden_png.h"
#include "qx_menus.h"
#include "qx_npopup.h"
#include "qx_ntext.h"
#include "qx_stddlg.h"
#include "qx_stddlg_ask.h"
#include "serial.h"

namespace {

using widgets_test::DialogTest;

std::string Str(ConstStringPtr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

// The list a popup showed and the item the user picked from it.
struct Picked {
  s16 menu = 0;
  u16 items = 0, current = 0;
};
std::vector<Picked> gPicked;
u16 gPick = 0;
u16 PickItem(N_POPUP *, N_PU_MENU *menu, Point, u16 current) {
  gPicked.push_back(Picked{menu->id, menu->count, current});
  return gPick;
}

class SerialWindows : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    for (const char *n : {"ttyA", "ttyB", "ttyC"}) ASSERT_GE(SER_TEST_ADD_PTY(n), 0);
    ASSERT_TRUE(C_INIT());
    C_DIALOGS_INSTALL();
    gPicked.clear();
    N_PU_SET_CHOOSER(PickItem);
  }
  void TearDown() override {
    N_PU_SET_CHOOSER(nullptr);
    C_SET_DIALOG_PROCS(nullptr);
    _C_KILL(nullptr);
    C_SET_MENU_PROCS(nullptr);
    _QX_MENU_RESET();
    SER_TEST_RESET();
    _N_RV_KILL();  // the lists' measuring context holds pens of this test's views
    DialogTest::TearDown();
  }
  static N_ROWVIEW *List(QX_WINDOW *w) { return static_cast<N_ROWVIEW *>(Element(w, 4)->widget); }
  // Two clicks at the same tick: a double click on a cell of the port list.
  static void DoubleClickCell(QX_WINDOW *w, u32 row, u16 column) {
    const Rect r = N_RV_GETITEMRECT(List(w), 0, 0, column, row);
    const Point p = Screen(w, s16((r.top + r.bottom) / 2), s16(r.left + 4));
    WM_INJECT_CLICK(p);
    WM_INJECT_CLICK(p);
  }
  // The text of a popup's chosen item.
  static std::string Chosen(QX_WINDOW *w, s16 index) {
    auto *p = static_cast<N_POPUP *>(Element(w, u16(index))->widget);
    const u16 item = N_PU_GETVAL(p);
    return item >= 1 && item <= p->menu->count ? Str(p->menu->items[item - 1].text) : std::string("<none>");
  }
  // The in-place editor of the list, when one is open and has the focus.
  static N_TEXTFIELD *CellEditor(QX_WINDOW *w) {
    s16 index = 0;
    if (QX_WIND_GETFOCUS(&index) != w || index == 4) return nullptr;
    QX_ELEMENT *e = Element(w, u16(index));
    return e && e->kind == kQX_ELEM_KIND_TEXT_FIELD ? static_cast<N_TEXTFIELD *>(e->widget) : nullptr;
  }
  // A step that waits (within the fixture's deadline) until the dialog shows what it needs:
  // a click's tracking runs idle passes before the click has had its effect.
  void When(s16 dialog, std::function<bool(QX_WINDOW *)> ready, std::function<void(QX_WINDOW *)> act) {
    Then(dialog, Waiting(dialog, std::move(ready), std::move(act)));
  }
  std::function<void(QX_WINDOW *)> Waiting(s16 dialog, std::function<bool(QX_WINDOW *)> ready,
                                           std::function<void(QX_WINDOW *)> act) {
    return [this, dialog, ready, act](QX_WINDOW *w) {
      if (ready(w))
        act(w);
      else
        steps_.push_front(Step{dialog, Waiting(dialog, ready, act)});  // again at the next pass
    };
  }
  static void ClickRow(QX_WINDOW *w, u32 row) {
    const Rect r = N_RV_GETITEMRECT(List(w), 0, 0, 0, row);
    WM_INJECT_CLICK(Screen(w, s16((r.top + r.bottom) / 2), s16(r.left + 4)));
  }
};

// As at the program's start: the list is built after the runner was installed, and the ports
// menu of the menu layer gets one item per port.
TEST_F(SerialWindows, ThePortsMenuOfTheProgramListsEachPort) {
  _C_KILL(nullptr);
  ASSERT_TRUE(C_INIT());
  QX_MENU *menu = QX_MENU_GET_REF(kC_PORTS_MENU);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(C_GETSYSPTR()->portsMenu, menu);
  std::vector<std::string> items;
  for (s16 k = 1; k <= s16(QX_MENU_COUNT_ITEMS(menu)); ++k) {
    Str255 t;
    QX_MENU_GET_ITEM_TEXT(menu, k, t);
    items.push_back(Str(t));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"ttyA", "ttyB", "ttyC"}));
  _C_KILL(nullptr);
  EXPECT_EQ(QX_MENU_GET_REF(kC_PORTS_MENU), nullptr) << "the menu went with the list";
  ASSERT_TRUE(C_INIT());
  menu = QX_MENU_GET_REF(kC_PORTS_MENU);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(QX_MENU_COUNT_ITEMS(menu), 3) << "built again, the menu is not doubled";
}

TEST_F(SerialWindows, TheSetupDialogShowsThePortAndStoresWhatTheUserChose) {
  C_PORT *port = C_CON_FROM_INDEX(0);
  std::string box, baud;
  u32 packet = 0;
  bool customAtFirst = true, customAfter = false;
  Then(kC_SETUP_DIALOG, [&](QX_WINDOW *w) {
    box = Title(w, kC_SETUP_PORT_BOX);
    baud = Chosen(w, kC_SETUP_BAUD);
    QX_ELEMENT_GETVAL_BY_TYPE(w, kC_SETUP_PACKET_SIZE, kQX_VALTYPE_U32, &packet);
    customAtFirst = Enabled(w, kC_SETUP_CUSTOM_RATE);
    ClickItem(w, kC_SETUP_DUMP);
    gPick = kC_BAUD_CUSTOM;  // from the baud rates' list the user picks "Custom"
    ClickItem(w, kC_SETUP_BAUD);
  });
  bool matched = false;
  std::string firstBaud;
  When(kC_SETUP_DIALOG, [](QX_WINDOW *w) { return Chosen(w, kC_SETUP_BAUD) != "9600"; }, [&](QX_WINDOW *w) {
    customAfter = Enabled(w, kC_SETUP_CUSTOM_RATE);
    firstBaud = baud;
    baud = Chosen(w, kC_SETUP_BAUD);
    u32 big = 40000;  // more than the field takes
    QX_ELEMENT_SETVAL_BY_TYPE(w, kC_SETUP_PACKET_SIZE, kQX_VALTYPE_U32, &big);
    _QX_WIND_IDLE_ALL();
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/comm/golden/serial_port_setup.png");
    ClickItem(w, kC_OK);
  });
  ASSERT_TRUE(C_SER_PORT_SETUP(port));
  EXPECT_EQ(box, "ttyA:");
  EXPECT_EQ(firstBaud, "9600");
  ASSERT_EQ(gPicked.size(), 1u);
  EXPECT_EQ(gPicked[0].menu, 3001) << "the baud popup shows menu 3001";
  EXPECT_EQ(gPicked[0].current, 9) << "opened on the port's rate";
  EXPECT_EQ(packet, 2000u);
  EXPECT_FALSE(customAtFirst);
  EXPECT_TRUE(customAfter);
  EXPECT_EQ(baud, "Custom");
  EXPECT_TRUE(matched);
  EXPECT_EQ(port->baud, kC_BAUD_CUSTOM);
  EXPECT_EQ(port->flags, kC_FLAG_DUMP);
  EXPECT_EQ(port->packetSize, kC_PACKET_SIZE_MAX);
}

TEST_F(SerialWindows, CancellingTheSetupDialogLeavesThePortAlone) {
  C_PORT *port = C_CON_FROM_INDEX(1);
  Then(kC_SETUP_DIALOG, [&](QX_WINDOW *w) {
    ClickItem(w, kC_SETUP_DUMP);
    ClickItem(w, kC_SETUP_CANCEL_BUTTON);
  });
  EXPECT_FALSE(C_SER_PORT_SETUP(port));
  EXPECT_EQ(port->flags, 0);
}

TEST_F(SerialWindows, TheConnectionTypeDialogEditsTheListAndAnswersTheChosenPort) {
  u32 rowsShown = 0, currentShown = 0;
  bool matched = false;
  Then(kC_CONTYPE_DIALOG, [&](QX_WINDOW *w) {
    rowsShown = List(w)->rowCount;
    currentShown = List(w)->currentRow;
    _QX_WIND_IDLE_ALL();
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/comm/golden/connection_type.png");
    DoubleClickCell(w, 1, kC_COLUMN_MODEM);
    DoubleClickCell(w, 1, kC_COLUMN_PHONE);  // the number in the cell's own editor
  });
  // Each edit: the editor is over the cell with the focus; typed, then ended by the key.
  std::vector<bool> editorsShown;
  const auto open = [](QX_WINDOW *w) { return CellEditor(w) != nullptr; };
  const auto closed = [](QX_WINDOW *w) { return CellEditor(w) == nullptr; };
  const auto edit = [&](s16 column, const char *typed, u16 endKey) {
    if (column >= 0) When(kC_CONTYPE_DIALOG, closed, [=](QX_WINDOW *w) { DoubleClickCell(w, 1, column); });
    When(kC_CONTYPE_DIALOG, open, [=, &editorsShown](QX_WINDOW *w) {
      editorsShown.push_back(List(w)->flags & kN_RV_FLAG_EDITING);
      Type(typed);
      Key(endKey);
    });
  };
  edit(-1, "1;ATZ", kQX_KEY_RETURN);  // not a dial string: refused
  edit(kC_COLUMN_PHONE, "0049 30,123", kQX_KEY_RETURN);
  edit(kC_COLUMN_INIT, "ATZ", kQX_KEY_ESCAPE);  // Escape keeps the init string
  bool listFocused = false;
  When(kC_CONTYPE_DIALOG, closed, [&](QX_WINDOW *w) {
    s16 index = 0;
    listFocused = QX_WIND_GETFOCUS(&index) == w && index == 4;
  });
  u32 rowsAfterAdd = 0;
  Then(kC_CONTYPE_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kC_CONTYPE_ADD); });
  When(kC_CONTYPE_DIALOG, [](QX_WINDOW *w) { return List(w)->rowCount != 3; }, [&](QX_WINDOW *w) {
    rowsAfterAdd = List(w)->rowCount;
    ClickRow(w, 1);
    ClickItem(w, kC_OK);
  });
  EXPECT_EQ(C_ASK_CONTYPE(2), 1);
  EXPECT_EQ(rowsShown, 3u);
  EXPECT_EQ(currentShown, 2u);
  EXPECT_TRUE(matched);
  EXPECT_EQ(rowsAfterAdd, 4u);
  C_PORT *port = C_CON_FROM_INDEX(1);
  EXPECT_EQ(port->modem, 1);
  EXPECT_EQ(Str(port->phone), "0049 30,123");
  EXPECT_EQ(Str(port->initString), "E0Q0V1X4&K3\\N0") << "the cancelled edit kept it";
  EXPECT_EQ(editorsShown, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(listFocused) << "the focus went back to the list";
  EXPECT_EQ(C_GETSYSPTR()->count, 4);
}

TEST_F(SerialWindows, TheSetupButtonOpensTheSetupDialogOfTheCurrentPort) {
  std::string box;
  Then(kC_CONTYPE_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kC_CONTYPE_SETUP); });
  Then(kC_SETUP_DIALOG, [&](QX_WINDOW *w) {
    box = Title(w, kC_SETUP_PORT_BOX);
    ClickItem(w, kC_SETUP_CANCEL_BUTTON);
  });
  Then(kC_CONTYPE_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kC_CONTYPE_CANCEL_BUTTON); });
  EXPECT_EQ(C_ASK_CONTYPE(2), 2);
  EXPECT_EQ(box, "ttyC:");
}

}  // namespace
