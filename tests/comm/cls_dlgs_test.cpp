// The host selection dialog and its address pane, run modally as the program runs them: the
// kind's page an address opens on, what OK and Cancel leave in the caller's address, the
// TCP/IP page's fields, and the address book on the pane's context menu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../widgets/dialog_fixture.h"
#include "cls_dlgs.h"
#include "golden_png.h"
#include "mac_main.h"
#include "menu.h"
#include "../gui/menu_fixture.h"
#include "qx_files.h"
#include "qx_npopup.h"
#include "qx_prefs.h"
#include "qx_stddlg_ask.h"
#include "qx_pane.h"
#include "test_support.h"

namespace {

using widgets_test::DialogTest;

class HostDialog : public DialogTest {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    DialogTest::SetUp();
    _FT_PREFS_TEST_RESET();
    STR_COPY(ap.makerName, QXP("JVQ"));
    STR_COPY(ap.programName, QXP("VEXA Relayon"));
    runFlags_ = ap.runFlags;
    ap.runFlags &= ~kQX_RUN_SETTINGS_BESIDE;  // the address book in this test's own folder
  }
  void TearDown() override {
    ap.runFlags = runFlags_;
    DialogTest::TearDown();
    _FT_PREFS_TEST_RESET();
    unsetenv("XDG_CONFIG_HOME");
  }
  // The dialog's main page and the kind's page shown in it.
  static QX_WINDOW *MainPage(QX_WINDOW *dialog) { return QX_PANE_GET_SELECTED_WIND(dialog->panes); }
  static QX_WINDOW *KindPage(QX_WINDOW *dialog) {
    QX_WINDOW *main = MainPage(dialog);
    return main ? QX_PANE_GET_SELECTED_WIND(main->panes) : nullptr;
  }
  static std::string Text(QX_WINDOW *w, s16 index) {
    Str255 s{};
    QX_ELEMENT_GETVAL_BY_TYPE(w, index, kQX_VALTYPE_PSTRING, s);
    return pstr::text(s);
  }
  // A field changed as the user would: the value set, the change reported as the user's.
  static void Type(QX_WINDOW *page, s16 index, const char *text) {
    Str255 s;
    STR_C2P(text, s);
    QX_ELEMENT_SETVAL_BY_TYPE(page, index, kQX_VALTYPE_PSTRING, s);
    QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(index)), 1);
  }
  static void ContextItem(QX_WINDOW *main, s16 item) {
    main->hook(main, kQX_WIND_MSG_CONTEXT_ITEM, item, 0, nullptr, nullptr, main->hookData);
  }
  static CLS_ADR Tcp(const char *host, u16 port) {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_KIND_TCPIP;
    STR_C2P(host, a.host);
    a.port = port;
    return a;
  }

  vexa_test::TempDir dir_;
  u32 runFlags_ = 0;
};

TEST_F(HostDialog, AnAppleTalkAddressOpensAsTcpIpAndOkReturnsWhatWasTyped) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_KIND_APPLETALK;
  u32 kind = 0;
  bool appleTalkOffered = true, matched = false;
  std::string info;
  Then(kCLS_SELECT_HOST_DIALOG, [&](QX_WINDOW *w) {
    QX_WINDOW *main = MainPage(w);
    ASSERT_NE(main, nullptr);
    kind = QX_ELEMENT_GETVAL(main, 1);
    QX_ELEMENT *popup = QX_ELEMENT_FIND_BY_INDEX(main->elements, 1);
    ASSERT_EQ(popup->kind, kQX_ELEM_KIND_POPUP);
    appleTalkOffered = static_cast<N_POPUP *>(popup->widget)->menu->items[3].enabled != 0;
    QX_WINDOW *tcp = KindPage(w);
    ASSERT_NE(tcp, nullptr);
    Type(tcp, 1, "localhost");  // resolved at once, from the hosts file
    QX_WIND_REFRESH(w);
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/comm/golden/host_dialog.png");
    u32 port = 40000;
    QX_ELEMENT_SETVAL_BY_TYPE(tcp, 2, kQX_VALTYPE_U32, &port);
    QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(tcp->elements, 2), 1);
    info = Text(tcp, 3);
    QX_WIND_HIT_ELEMENT(w, 1);
  });
  ASSERT_TRUE(CLS_SELECT_HOST(&a, QXP("Edit Connection")));
  EXPECT_EQ(kind, 2u);
  EXPECT_FALSE(appleTalkOffered);
  EXPECT_EQ(a.kind, kCLS_KIND_TCPIP);
  EXPECT_EQ(pstr::text(a.host), "localhost");
  EXPECT_EQ(a.port, 40000);
  EXPECT_NE(info.find("127.0.0.1:40000"), std::string::npos) << info;
  EXPECT_TRUE(matched);
}

TEST_F(HostDialog, TheTcpPageShowsTheResolvedPeerAndClearsAnAddressThatIsNone) {
  CLS_ADR a = Tcp("studio", 40000);
  STR_C2P("studio.example", a.resolvedName);
  a.address[0] = 0x0A000005;
  a.resolved = 1;
  std::string info, extra;
  Then(kCLS_SELECT_HOST_DIALOG, [&](QX_WINDOW *w) {
    QX_WINDOW *tcp = KindPage(w);
    ASSERT_NE(tcp, nullptr);
    info = Text(tcp, 3);
    Type(tcp, 5, "10.0.0.9");
    Type(tcp, 6, "not an address");
    extra = Text(tcp, 6);
    QX_WIND_HIT_ELEMENT(w, 1);
  });
  ASSERT_TRUE(CLS_SELECT_HOST(&a, nullptr));
  EXPECT_EQ(info, "studio.example = 10.0.0.5:40000");
  EXPECT_EQ(extra, "");
  EXPECT_EQ(a.address[1], 0x0A000009u);
  EXPECT_EQ(a.address[2], 0u);
}

TEST_F(HostDialog, CancelLeavesTheAddressAndKeepsTheBooksEditsAndAFavouriteLoadsIntoItsPage) {
  CLS_ADR serial;
  CLS_ADR_INIT(&serial);
  serial.kind = kCLS_KIND_SERIAL;
  STR_C2P("ttyB", serial.serialPort);
  ASSERT_TRUE(CLS_FAV_WRITE(&serial, 1));
  CLS_ADR a = Tcp("edit-3", 5000);
  u32 kind = 0;
  std::string port;
  Then(kCLS_SELECT_HOST_DIALOG, [&](QX_WINDOW *w) {
    QX_WINDOW *main = MainPage(w);
    ASSERT_NE(main, nullptr);
    ContextItem(main, 1);  // add the address being edited
    ContextItem(main, 3);  // the first favourite: the serial one
    kind = QX_ELEMENT_GETVAL(main, 1);
    port = Text(KindPage(w), 1);
    QX_WIND_HIT_ELEMENT(w, 2);
  });
  EXPECT_FALSE(CLS_SELECT_HOST(&a, nullptr));
  EXPECT_EQ(kind, 3u);
  EXPECT_EQ(port, "ttyB");
  EXPECT_EQ(pstr::text(a.host), "edit-3") << "cancelled: the caller's address stays";
  CLS_ADR *book = CLS_FAV_READ();
  ASSERT_NE(book, nullptr);
  ASSERT_EQ(MEM_DB_OBJCOUNT(book, sizeof(CLS_ADR)), 2u);
  EXPECT_EQ(pstr::text(book[1].host), "edit-3");
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&book));
}


// The address book's favourite picked from the pane's context menu, which a right-click opens:
// chosen with Control held (the command key here) it is deleted once the user says yes and kept
// on no; chosen plainly it loads into the pages and nothing is asked.
TEST_F(HostDialog, AFavouriteChosenWithControlHeldIsDeletedOnYesAndAPlainChoiceLoadsIt) {
  struct Case {
    const char *name;
    u32 modifiers;   // held while the item is chosen
    u16 answer;      // the key that answers the question, 0: no question expected
    std::vector<std::string> book;
    std::string host;  // the TCP/IP page's host afterwards
  } cases[] = {
      {"Control held, yes", kMAC_MOD_COMMAND, kQX_KEY_RETURN, {"beta"}, "edit-3"},
      {"Control held, no", kMAC_MOD_COMMAND, kQX_KEY_ESCAPE, {"alpha", "beta"}, "edit-3"},
      {"plain", 0, 0, {"alpha", "beta"}, "alpha"},
  };
  static u32 gHeld = 0;
  static int gOpened = 0;
  // The modifier keys as the program reads them: from the main loop's record of the events.
  QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
  procs.modifierKeys = _Mac_GetModKeys;
  QX_CORE_SET_GUI_PROCS(&procs);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CLS_ADR favourites[] = {Tcp("alpha", 1000), Tcp("beta", 2000)};
    ASSERT_TRUE(CLS_FAV_WRITE(favourites, 2));
    CLS_ADR a = Tcp("edit-3", 5000);
    gHeld = c.modifiers;
    gOpened = 0;
    // The menu, once open under the pressed right button: the user holds the modifiers, moves
    // to the first favourite (item 3) and lets go there.
    MN_SET_TRACK_PROC([](MenuRef open, u16) {
      if (gOpened++) return;
      const Point p = gui_test::MenuItemPoint(open, WM_GET_MOUSE(), 3);
      if (gHeld) WM_INJECT_MODIFIERS(gHeld);
      WM_INJECT_MOUSE_MOVE(p, gHeld);
      WM_INJECT_MOUSE_UP(p, 2, gHeld);
    });
    std::string host;
    bool asked = false;
    Then(kCLS_SELECT_HOST_DIALOG, [&](QX_WINDOW *w) {
      QX_WINDOW *main = MainPage(w);
      ASSERT_NE(main, nullptr);
      Rect r{};
      QX_ELEMENT_GETPOS(main, 1, &r);
      WM_INJECT_MOUSE_DOWN(Screen(main, s16((r.top + r.bottom) / 2), s16(r.left + 4)), 2);  // the right button
    });
    if (c.answer) {
      Then(kQX_STDDLG_ALERT_DIALOG, [&, key = c.answer](QX_WINDOW *) {
        asked = true;
        WM_INJECT_MODIFIERS(0);  // Control let go
        Key(key);
      });
    }
    // Once the choice is handled (the menu closed, any question answered): Cancel.
    std::function<void(QX_WINDOW *)> cancel = [&](QX_WINDOW *w) {
      if (!gOpened) return Then(kCLS_SELECT_HOST_DIALOG, cancel);
      WM_INJECT_MODIFIERS(0);
      host = Text(KindPage(w), 1);
      QX_WIND_HIT_ELEMENT(w, 2);
    };
    Then(kCLS_SELECT_HOST_DIALOG, cancel);
    EXPECT_FALSE(CLS_SELECT_HOST(&a, nullptr));
    MN_SET_TRACK_PROC(nullptr);
    EXPECT_GT(gOpened, 0) << "the menu opened";
    EXPECT_EQ(asked, c.answer != 0);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(pstr::text(a.host), "edit-3") << "cancelled: the caller's address stays";
    CLS_ADR *book = CLS_FAV_READ();
    std::vector<std::string> names;
    for (u32 i = 0; book && i < MEM_DB_OBJCOUNT(book, sizeof(CLS_ADR)); ++i) names.push_back(pstr::text(book[i].host));
    if (book) MEM_DISPOSE_PTR(reinterpret_cast<void **>(&book));
    EXPECT_EQ(names, c.book);
  }
}

}  // namespace
