// The host selection dialog's address book on an X server of the test's own, driven by a
// user's hand through XTest: a right-press opens the book's menu, the release on a favourite
// with Control held asks whether to delete it, Return says yes, and the menu opened again is
// one favourite shorter on the screen; the book kept on the disk has lost it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../widgets/dialog_fixture.h"
#include "cls_dlgs.h"
#include "mac_main.h"
#include "qx_pane.h"
#include "qx_prefs.h"
#include "qx_stddlg_ask.h"
#include "test_support.h"

// Xlib's macros would break the test framework's headers: included last.
#include <X11/keysym.h>

#include "../widgets/x11_screen.h"

namespace {

using Hand = vexa_test::X11Hand;
using vexa_test::RootRect;

class BookOnX : public widgets_test::DialogTest {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    DialogTest::SetUp();
    _FT_PREFS_TEST_RESET();
    STR_COPY(ap.makerName, QXP("JVQ"));
    STR_COPY(ap.programName, QXP("VEXA Relayon"));
    runFlags_ = ap.runFlags;
    ap.runFlags &= ~kQX_RUN_SETTINGS_BESIDE;  // the address book in this test's own folder
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
    // The modifier keys as the program reads them: from the main loop's record of the events.
    QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
    procs.modifierKeys = _Mac_GetModKeys;
    QX_CORE_SET_GUI_PROCS(&procs);
  }
  void TearDown() override {
    if (user_.joinable()) user_.join();
    ap.runFlags = runFlags_;
    DialogTest::TearDown();
    _FT_PREFS_TEST_RESET();
    unsetenv("XDG_CONFIG_HOME");
  }
  static CLS_ADR Tcp(const char *host, u16 port) {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_KIND_TCPIP;
    STR_C2P(host, a.host);
    a.port = port;
    return a;
  }
  // The one open menu's height on the screen, 0 while none is open.
  static int MenuHeight(Display *d) {
    const std::vector<Window> menus = vexa_test::OpenMenus(d);
    if (menus.size() != 1) return 0;
    vexa_test::IgnoreXErrors quiet(d);
    XWindowAttributes a{};
    return XGetWindowAttributes(d, menus[0], &a) ? a.height : 0;
  }

  vexa_test::TempDir dir_;
  u32 runFlags_ = 0;
  vexa_test::X11Screen screen_;
  std::thread user_;
  std::atomic<bool> userDone_{false};
  vexa_test::Sighting asked_, answered_;
  std::vector<std::string> failures_;
};

TEST_F(BookOnX, AFavouriteReleasedOnWithControlHeldIsDeletedOnceTheUserSaysYes) {
  const CLS_ADR favourites[] = {Tcp("alpha", 1000), Tcp("beta", 2000)};
  ASSERT_TRUE(CLS_FAV_WRITE(favourites, 2));
  CLS_ADR a = Tcp("edit-3", 5000);
  const std::string display = screen_.server().display();
  int before = 0, after = 0;
  Then(kCLS_SELECT_HOST_DIALOG, [&](QX_WINDOW *w) {
    QX_WINDOW *main = QX_PANE_GET_SELECTED_WIND(w->panes);
    ASSERT_NE(main, nullptr);
    const RootRect kind = vexa_test::RootRectOf(main, 1);
    user_ = std::thread([&, kind] {
      Hand hand(display);
      Display *d = XOpenDisplay(display.c_str());
      if (!hand.ok() || !d) {
        if (d) XCloseDisplay(d);
        return failures_.push_back("no connection to the X server");
      }
      auto rightPress = [&](bool down) {
        XTestFakeMotionEvent(d, DefaultScreen(d), kind.r.left + 6, kind.midV(), 0);
        XTestFakeButtonEvent(d, 3, down ? True : False, 0);
        XFlush(d);
      };
      const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
      [&] {
        if (!Hand::Until([&] { return hand.Titled("Select Host") && vexa_test::Drawn(hand.Pixels(kind.r)); }))
          return failures_.push_back("the dialog on the screen");
        rightPress(true);
        int top = 0, left = 0;
        if (!Hand::Until([&] { return hand.List(&top, &left) && (before = MenuHeight(d)) > 0; }))
          return failures_.push_back("the book's menu on the screen");
        // Held down while the question comes: the release on the first favourite (item 3,
        // below the "add" item and a separator) is made with Control held.
        XTestFakeKeyEvent(d, control, True, 0);
        XTestFakeMotionEvent(d, DefaultScreen(d), left + 30, top + 2 + 16 + 8 + 8, 0);
        XTestFakeButtonEvent(d, 3, False, 0);
        XFlush(d);
        const bool question = asked_.Wait();
        XTestFakeKeyEvent(d, control, False, 0);
        XFlush(d);
        if (!question) return failures_.push_back("the question within 30 s");
        if (!Hand::Until([&] { return vexa_test::OpenMenus(d).empty(); })) return failures_.push_back("the menu gone");
        hand.Key(XK_Return);  // yes
        if (!answered_.Wait()) return failures_.push_back("the question answered within 30 s");
        rightPress(true);
        if (!Hand::Until([&] { return (after = MenuHeight(d)) > 0; }))
          return failures_.push_back("the book's menu on the screen again");
        hand.Key(XK_Escape);
        rightPress(false);
        if (!Hand::Until([&] { return vexa_test::OpenMenus(d).empty(); }))
          return failures_.push_back("the menu closed by Escape");
      }();
      XCloseDisplay(d);
      userDone_ = true;
    });
  });
  bool asked = false;
  Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *) {
    asked = true;
    asked_.Tell();
  });
  onIdle = [&] {
    QX_WINDOW *top = QX_WIND_GET_TOP_DIALOG();
    if (asked && top && top->ditlId == kCLS_SELECT_HOST_DIALOG) answered_.Tell();
  };
  std::function<void(QX_WINDOW *)> cancel = [&](QX_WINDOW *w) {
    if (!userDone_) return Then(kCLS_SELECT_HOST_DIALOG, cancel);
    QX_WIND_HIT_ELEMENT(w, 2);
  };
  Then(kCLS_SELECT_HOST_DIALOG, cancel);
  EXPECT_FALSE(CLS_SELECT_HOST(&a, nullptr));
  if (user_.joinable()) user_.join();
  EXPECT_EQ(failures_, std::vector<std::string>{});
  EXPECT_TRUE(asked);
  EXPECT_EQ(after, before - 16) << "one favourite less in the menu on the screen";
  CLS_ADR *book = CLS_FAV_READ();
  std::vector<std::string> names;
  for (u32 i = 0; book && i < MEM_DB_OBJCOUNT(book, sizeof(CLS_ADR)); ++i) names.push_back(pstr::text(book[i].host));
  if (book) MEM_DISPOSE_PTR(reinterpret_cast<void **>(&book));
  EXPECT_EQ(names, std::vector<std::string>{"beta"});
}

}  // namespace
