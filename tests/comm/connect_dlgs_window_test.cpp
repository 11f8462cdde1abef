// The serial setup dialogs as the program shows them: made from the resources by the window
// layer's runner, driven with injected clicks and keys, the ports checked afterwards.
#include <gtest/gtest.h>

#include "../widgets/dialog_fixture.h"
#include "connect_dlgs.h"
#include "golden_png.h"
#include "qx_menus.h"
#include "qx_stddlg.h"
#include "qx_stddlg_ask.h"
#include "serial.h"

namespace {

using widgets_test::DialogTest;

constexpr u16 kDownArrow = 31;

std::string Str(ConstStringPtr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

class SerialWindows : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    for (const char *n : {"ttyA", "ttyB", "ttyC"}) ASSERT_GE(SER_TEST_ADD_PTY(n), 0);
    ASSERT_TRUE(C_INIT());
    C_DIALOGS_INSTALL();
  }
  void TearDown() override {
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
  ASSERT_TRUE(C_INIT());
  EXPECT_EQ(QX_MENU_GET_REF(kC_PORTS_MENU), menu);
  EXPECT_EQ(QX_MENU_COUNT_ITEMS(menu), 3) << "built again, the menu is not doubled";
}

TEST_F(SerialWindows, TheSetupDialogShowsThePortAndStoresWhatTheUserChose) {
  C_PORT *port = C_CON_FROM_INDEX(0);
  std::string box, baud;
  u32 packet = 0;
  bool customAtFirst = true, customAfter = false;
  Then(kC_SETUP_DIALOG, [&](QX_WINDOW *w) {
    box = Title(w, kC_SETUP_PORT_BOX);
    baud = Title(w, kC_SETUP_BAUD);
    QX_ELEMENT_GETVAL_BY_TYPE(w, kC_SETUP_PACKET_SIZE, kQX_VALTYPE_U32, &packet);
    customAtFirst = Enabled(w, kC_SETUP_CUSTOM_RATE);
    ClickItem(w, kC_SETUP_DUMP);
    ClickItem(w, kC_SETUP_BAUD);  // the baud rates in the list chooser
  });
  Then(kQX_STDDLG_LIST_DIALOG, [&](QX_WINDOW *) {
    for (int i = 9; i < kC_BAUD_CUSTOM; ++i) Key(kDownArrow);  // from 9600 down to "Custom"
    Key(kQX_KEY_RETURN);
  });
  bool matched = false;
  Then(kC_SETUP_DIALOG, [&](QX_WINDOW *w) {
    customAfter = Enabled(w, kC_SETUP_CUSTOM_RATE);
    baud = Title(w, kC_SETUP_BAUD);
    u32 big = 40000;  // more than the field takes
    QX_ELEMENT_SETVAL_BY_TYPE(w, kC_SETUP_PACKET_SIZE, kQX_VALTYPE_U32, &big);
    _QX_WIND_IDLE_ALL();
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/comm/golden/serial_port_setup.png");
    ClickItem(w, kC_OK);
  });
  ASSERT_TRUE(C_SER_PORT_SETUP(port));
  EXPECT_EQ(box, "ttyA:");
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
    DoubleClickCell(w, 1, kC_COLUMN_PHONE);  // the number in the one-line ask
  });
  Then(kQX_STDDLG_ASK_STRING_DIALOG, [](QX_WINDOW *) {
    Type("1;ATZ");  // not a dial string: refused
    Key(kQX_KEY_RETURN);
  });
  Then(kC_CONTYPE_DIALOG, [&](QX_WINDOW *w) { DoubleClickCell(w, 1, kC_COLUMN_PHONE); });
  Then(kQX_STDDLG_ASK_STRING_DIALOG, [](QX_WINDOW *) {
    Type("0049 30,123");
    Key(kQX_KEY_RETURN);
  });
  u32 rowsAfterAdd = 0;
  Then(kC_CONTYPE_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kC_CONTYPE_ADD); });
  Then(kC_CONTYPE_DIALOG, [&](QX_WINDOW *w) {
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
