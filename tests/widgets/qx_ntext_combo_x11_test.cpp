// A combo field on an X server of the test's own: a press on its arrow pops its menu up as a
// window of its own, the release on an item makes that item the field's text and value, and
// the longer text shows in the field, read back from the X server.
#include <functional>
#include <thread>

#include "qx_menus.h"
#include "qx_ntext_fixture.h"
#include "wait.h"

// Xlib's macros would break the test framework's headers: included last.
#include "x11_screen.h"

namespace {

using field_test::FieldWindow;

using vexa_test::ItemRow;

constexpr char kTitle[] = "Combo";

class ComboOnX : public FieldWindow {
 protected:
  void SetUp() override {
    FieldWindow::SetUp();
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
  }
  void TearDown() override {
    if (menu_) QX_MENU_KILL(menu_);
    FieldWindow::TearDown();
  }
  // The combo field showing "red", its menu red, yellow and blue, on the X screen.
  void OpenCombo(N_TEXTFIELD **out) {
    ASSERT_NO_FATAL_FAILURE(RemakeWindow(kTitle));
    N_TEXTFIELD *f = Field(kN_TN_TYPE_COMBO);
    ASSERT_NE(f, nullptr);
    menu_ = QX_MENU_NEW(900, QXP("Colours"));
    QX_MENU_APPEND_ITEM(menu_, QXP("red"), 0xF00, 0);
    QX_MENU_APPEND_ITEM(menu_, QXP("yellow"), 0xFF0, 0);
    QX_MENU_APPEND_ITEM(menu_, QXP("blue"), 0x00F, 0);
    f->element->menu = menu_;
    Put(f, "red");
    QX_VIEW_DRAW(window_->view);
    ASSERT_TRUE(screen_.Find(kTitle, window_->view)) << "the field's window on the X screen within 30 s";
    *out = f;
  }
  static Point Arrow(const N_TEXTFIELD *f) {
    const Rect &box = f->arrowRect;
    return Point{s16((box.top + box.bottom) / 2), s16((box.left + box.right) / 2)};
  }
  // The user, on a connection of its own: a press on the field's arrow, then what `then` does.
  std::thread PressOnArrow(const N_TEXTFIELD *f, std::function<void(Display *)> then) {
    return std::thread([this, arrow = Arrow(f), then = std::move(then)] {
      Display *d = XOpenDisplay(screen_.server().display().c_str());
      if (!d) return;
      screen_.MoveTo(d, arrow.v, arrow.h);
      vexa_test::X11Screen::Button(d, true);
      then(d);
      XCloseDisplay(d);
    });
  }
  // The user's pointer, once the menu is up (30 s), over its item; false when no menu came.
  static bool PointAtItem(Display *d, int item) {
    std::vector<Window> menus;
    if (!vexa_test::WaitFor("the menu", [&] { return (menus = vexa_test::OpenMenus(d)).size() == 1; },
                            vexa_test::NoPump, std::chrono::seconds(30)))
      return false;
    int left = 0, top = 0;
    Window child;
    XTranslateCoordinates(d, menus[0], DefaultRootWindow(d), 0, 0, &left, &top, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), left + 30, top + ItemRow(item), 0);
    XFlush(d);
    return true;
  }
  vexa_test::X11Screen screen_;
  QX_MENU *menu_ = nullptr;
};

TEST_F(ComboOnX, AnItemChosenFromTheMenuOfItsArrowBecomesTheFieldsTextOnTheScreen) {
  // The window and its field are made on the X back end.
  N_TEXTFIELD *f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenCombo(&f));
  vexa_test::X11Screen &x = screen_;
  Display *peer = XOpenDisplay(x.server().display().c_str());
  ASSERT_NE(peer, nullptr);
  const Rect text = f->textRect;
  int red = 0;
  ASSERT_TRUE(x.Shows([&] { return (red = vexa_test::InkColumns(x, text)) > 6; })) << "\"red\" on the screen";

  // The user: a press on the arrow, and once the menu is up, a move to its second item and
  // the release there.
  bool picked = false;
  std::thread user = PressOnArrow(f, [&](Display *d) {
    picked = PointAtItem(d, 2);
    x.Button(d, false);
  });
  // The program: the press arrives from the X server, and the window hands it to the field.
  Point press{};
  const bool pressed = x.NextPress(window_->view, &press);
  if (pressed) {
    heard_.clear();
    _QX_WIND_CLICKHOOK_WIND(window_, 1, &press);
  }
  user.join();
  ASSERT_TRUE(pressed) << "the press reached the program within 30 s";
  EXPECT_TRUE(picked) << "the menu on the screen within 30 s";
  EXPECT_EQ(Text(f), "yellow");
  u32 value = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_HEX, &value);
  EXPECT_EQ(value, 0xFF0u);
  EXPECT_EQ(UserChanges(), 1u);
  EXPECT_TRUE(x.Shows([&] { return vexa_test::OpenMenus(peer).empty(); })) << "the menu closed";
  // Three letters more than "red", a caret's column aside.
  EXPECT_TRUE(x.Shows([&] { return vexa_test::InkColumns(x, text) > red + 8; }))
      << "\"yellow\" on the screen within 30 s";
  f->element->menu = nullptr;
  XCloseDisplay(peer);
}

// A quick click whose release the program reads together with its press still opens the menu,
// which then stays open for a second click on an item.
TEST_F(ComboOnX, AQuickClickOnTheArrowOpensTheMenuAndAClickOnAnItemPicksIt) {
  N_TEXTFIELD *f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenCombo(&f));
  vexa_test::X11Screen &x = screen_;
  bool picked = false;
  std::thread user = PressOnArrow(f, [&](Display *d) {
    x.Button(d, false);
    if ((picked = PointAtItem(d, 2))) {
      x.Button(d, true);
      x.Button(d, false);
    }
  });
  Point press{};
  const bool pressed = x.NextPress(window_->view, &press);
  // The release is read before the press is handled: the button is up already.
  const bool released = pressed && vexa_test::WaitFor("the release queued", [] { return LOOP_HAS_EVENT(kLOOP_CLASS_MOUS, 2); },
                                                      [] { WM_SYNC(); LOOP_PAUSE(0.02); }, std::chrono::seconds(30));
  if (released) {
    heard_.clear();
    _QX_WIND_CLICKHOOK_WIND(window_, 1, &press);
  }
  user.join();
  ASSERT_TRUE(pressed) << "the press reached the program within 30 s";
  ASSERT_TRUE(released) << "the release reached the program within 30 s";
  EXPECT_TRUE(picked) << "the menu on the screen within 30 s";
  EXPECT_EQ(Text(f), "yellow");
  EXPECT_EQ(UserChanges(), 1u);
  f->element->menu = nullptr;
}

}  // namespace
