// The packet server settings panel in its window (4562): the copy the pages edit goes back
// only on OK; the TCP/IP fields, the compression boxes and radios, and the serial ports chosen
// in the list become the setup.
#include <gtest/gtest.h>

#include <cstring>

#include "../widgets/app_window_fixture.h"
#include "cls_dlgs.h"
#include "cls_server.h"
#include "connect.h"
#include "golden_png.h"
#include "qx_nrowv.h"
#include "qx_pane.h"
#include "serial.h"

namespace {

class ServerPrefs : public widgets_test::AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    for (const char *n : {"ttyA", "ttyB", "ttyC"}) ASSERT_GE(SER_TEST_ADD_PTY(n), 0);
    ASSERT_TRUE(C_INIT());
    std::memset(&setup_, 0, sizeof setup_);
    setup_.tcpPort = 5000;
    setup_.tcpPipes = 4;
  }
  void TearDown() override {
    _C_KILL(nullptr);
    SER_TEST_RESET();
    _N_RV_KILL();
    AppWindowTest::TearDown();
  }
  QX_WINDOW *Open() {
    QX_WINDOW *w = QX_WIND_NEW_EXT(4562, kQX_VIEW_KIND_DOCUMENT, CLS_SERVER_PREFS, &setup_, 0, nullptr, 0);
    EXPECT_NE(w, nullptr);
    return w;
  }
  static QX_WINDOW *Page(QX_WINDOW *w, u32 key) {
    QX_PANE_SELECT(w->panes, key, 1);
    return QX_PANE_GET_SELECTED_WIND(w->panes);
  }
  static void Number(QX_WINDOW *page, s16 index, u32 v) {
    QX_ELEMENT_SETVAL_BY_TYPE(page, index, kQX_VALTYPE_U32, &v);
    QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(index)), 1);
  }
  static void Hit(QX_WINDOW *page, s16 index) { page->hook(page, kQX_WIND_MSG_ELEMENT_HIT, 0, index, nullptr, nullptr, page->hookData); }
  static bool Enabled(QX_WINDOW *page, s16 index) {
    return QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(index))->flags & kQX_ELEM_FLAG_ENABLED;
  }
  // The port of a list row: the list shows the ports in their list order.
  static s16 RowPort(u32 row) {
    C_PORT *q = C_GETSYSPTR()->first;
    for (u32 n = 0; q && n < row; ++n) q = reinterpret_cast<C_PORT *>(q->links.next);
    return q ? q->index : -1;
  }
  static void Ok(QX_WINDOW *w) { w->hook(w, kQX_WIND_MSG_PAGE_OK, 0, 0, nullptr, nullptr, w->hookData); }

  CLS_SERVER_SETUP setup_;
};

TEST_F(ServerPrefs, OnlyOkTakesTheEditsAndTheTcpPageStoresItsFields) {
  QX_WINDOW *w = Open();
  QX_WINDOW *tcp = Page(w, kCLS_SERVER_PREFS_TCP);
  ASSERT_NE(tcp, nullptr);
  u32 port = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(tcp, 2, kQX_VALTYPE_U32, &port);
  EXPECT_EQ(port, 5000u);
  Number(tcp, 2, 6001);
  Hit(tcp, 1);  // TCP/IP on
  QX_WIND_KILL(w);  // closed without OK
  EXPECT_EQ(setup_.tcpPort, 5000);
  EXPECT_EQ(setup_.transports, 0u);

  w = Open();
  tcp = Page(w, kCLS_SERVER_PREFS_TCP);
  Number(tcp, 2, 6001);
  Number(tcp, 3, 8);
  Hit(tcp, 1);
  Hit(tcp, 4);
  Ok(w);
  QX_WIND_KILL(w);
  EXPECT_EQ(setup_.tcpPort, 6001);
  EXPECT_EQ(setup_.tcpPipes, 8);
  EXPECT_EQ(setup_.transports, kCLS_SERVER_TCPIP);
  EXPECT_EQ(setup_.tcpSwitch, 1);
}

TEST_F(ServerPrefs, CompressionTurnedOnPicksRleAndTheRadiosChooseTheMethod) {
  QX_WINDOW *w = Open();
  QX_WINDOW *opt = Page(w, kCLS_SERVER_PREFS_OPTIONS);
  ASSERT_NE(opt, nullptr);
  QX_WIND_SHOW(w);
  QX_WIND_REFRESH(w);
  EXPECT_TRUE(vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/comm/golden/server_prefs.png"));
  EXPECT_FALSE(Enabled(opt, 10)) << "the radios wait for their box";
  Hit(opt, 3);  // compress messages: RLE by itself
  EXPECT_TRUE(Enabled(opt, 10));
  EXPECT_EQ(QX_ELEMENT_GETVAL(opt, 10), 1u);
  Hit(opt, 5);
  Hit(opt, 12);  // file transfers by Huffman
  Hit(opt, 4);   // message scrambling
  Number(opt, 9, 30);
  Ok(w);
  QX_WIND_KILL(w);
  EXPECT_EQ(setup_.compression, 1);
  EXPECT_EQ(setup_.optionA, 2);
  EXPECT_EQ(setup_.scrambling, 1);
  EXPECT_EQ(setup_.optionB, 0);
  EXPECT_EQ(setup_.keepAlive, 30);
}

TEST_F(ServerPrefs, TheSelectedPortsBecomeTheSetupsPortsInRowOrder) {
  setup_.serialCount = 1;
  setup_.serialPorts[0] = u16(RowPort(0));
  QX_WINDOW *w = Open();
  QX_WINDOW *ser = Page(w, kCLS_SERVER_PREFS_SERIAL);
  ASSERT_NE(ser, nullptr);
  auto *list = static_cast<N_ROWVIEW *>(QX_ELEMENT_FIND_BY_INDEX(ser->elements, kCLS_SERVER_PREFS_PORT_LIST)->widget);
  ASSERT_NE(list, nullptr);
  ASSERT_GE(list->rowCount, 3u);
  EXPECT_TRUE(N_RV_GET_SELECTED(list, 0)) << "the setup's port is selected at open";
  // A click on the second row, then a shift-click on the third, as the user picks them.
  QX_WIND_SHOW(w);
  for (u32 row : {1u, 2u}) {
    const Rect r = N_RV_GETITEMRECT(list, 0, 0, 0, row);
    modifiers = row == 2 ? kQX_MOD_SHIFT : 0;
    const Point at{s16((r.top + r.bottom) / 2), s16(r.left + 4)};
    w->view->lastClick = at;  // as the view layer notes a click
    Click(w, at.v, at.h);
  }
  modifiers = 0;
  EXPECT_FALSE(N_RV_GET_SELECTED(list, 0));
  Ok(w);
  QX_WIND_KILL(w);
  ASSERT_EQ(setup_.serialCount, 2);
  EXPECT_EQ(setup_.serialPorts[0], u16(RowPort(1)));
  EXPECT_EQ(setup_.serialPorts[1], u16(RowPort(2)));
}

}  // namespace
