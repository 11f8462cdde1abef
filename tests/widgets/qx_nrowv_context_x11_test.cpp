// A right-press on a list on an X server of the test's own, from XTest: on a row the list
// selects it and the standard text menu comes up on the screen; on the header the list answers
// the press itself (its owner's column menu) and no text menu shows.
#include <atomic>
#include <thread>

#include "app_resources.h"
#include "mac_main.h"
#include "qx_ctxtmenu.h"
#include "qx_menus.h"
#include "qx_nrowv_fixture.h"
#include "wait.h"

// Xlib's macros would break the test framework's headers: included last.
#include <X11/keysym.h>

#include "x11_screen.h"

namespace rowview_test {
namespace {

// 5 visible rows of 16 pixels from v = 35 under a 15-pixel header; one column of 180 from h = 30.
constexpr Rect kBounds{20, 30, 20 + 15 + 80, 230};
constexpr s16 kHeaderV = 27;
constexpr s16 RowMiddle(u32 row) { return s16(35 + 16 * row + 8); }
constexpr char kTitle[] = "Rows";

class ContextOnX : public RowViewTest {
 protected:
  void SetUp() override {
    RowViewTest::SetUp();
    res_ = vexa_test::OpenAppResources();  // the text menu
    ASSERT_GT(res_, 0);
    QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
    QX_MENU_INSTALL(&procs, &seams);
    procs.modifierKeys = _Mac_GetModKeys;
    QX_CORE_SET_GUI_PROCS(&procs);
    QX_MAC_SET_SEAMS(&seams);
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
  }
  void TearDown() override {
    _QX_CTXM_RESET();
    _QX_MENU_RESET();
    if (res_ > 0) CloseResFile(res_);
    RowViewTest::TearDown();
  }
  vexa_test::X11Screen screen_;
  s16 res_ = -1;
};

TEST_F(ContextOnX, ARightPressOnARowShowsTheTextMenuAndOneOnTheHeaderNone) {
  ASSERT_NE(MakeList(kN_RV_INIT_MULTISELECT, kBounds, {180}), nullptr);
  QX_WIND_SET_PROPERTY(window_, kQX_WIND_PROP_TITLE, 0, const_cast<u8 *>(QXP(kTitle).b));
  N_RV_SETMAX(rv_, 4);
  std::vector<s16> heard;
  log_.on = [&](QX_WINDOW *, s16 message, s16, s16 index, QX_ELEMENT *, void *) -> s32 {
    if (message != kQX_WIND_MSG_ELEMENT_HIT || index != kList) return 0;
    heard.push_back(N_RV_HANDLE_EXTENDED(rv_, nullptr, kN_RV_DRAG_BUILTIN(), nullptr));
    return 1;
  };
  vexa_test::X11Screen &x = screen_;
  ASSERT_TRUE(x.Find(kTitle, window_->view)) << "the list's window on the X screen within 30 s";
  struct Case {
    const char *name;
    s16 v;
    bool menu;
    s16 heard;
  } cases[] = {
      {"on a row", RowMiddle(2), true, kN_RV_CLICK_SELECTION_CHANGED},
      {"on the header", kHeaderV, false, kN_RV_CLICK_HEADER_CONTEXT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    heard.clear();
    vexa_test::Sighting handled;
    std::atomic<bool> menuSeen{false}, released{false};
    // The user: a right-click; a menu that comes up (and stays, as the release was in place)
    // is closed with Escape.
    std::thread user([&] {
      Display *d = XOpenDisplay(x.server().display().c_str());
      if (!d) return;
      x.MoveTo(d, c.v, 60);
      XTestFakeButtonEvent(d, 3, True, 0);
      XTestFakeButtonEvent(d, 3, False, 0);
      XFlush(d);
      released = true;
      vexa_test::WaitFor("a menu on the screen or the press handled", [&] {
        menuSeen = menuSeen || !vexa_test::OpenMenus(d).empty();
        return menuSeen || handled.Seen();
      }, vexa_test::NoPump, std::chrono::seconds(30));
      if (menuSeen) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), False, 0);
        XFlush(d);
      }
      XCloseDisplay(d);
    });
    // The program: its main loop takes the press from the X server.
    const bool pressed = WAIT_FOR(!heard.empty(), [] { _Mac_EventCycle(true); });
    handled.Tell();
    user.join();
    ASSERT_TRUE(pressed) << "the press reached the list";
    EXPECT_EQ(heard, std::vector<s16>{c.heard});
    EXPECT_EQ(menuSeen.load(), c.menu);
    EXPECT_TRUE(released.load());
    if (c.menu) { EXPECT_EQ(Selected(), std::vector<u32>{2}) << "the row under the mouse selected first"; }
  }
}

}  // namespace
}  // namespace rowview_test
