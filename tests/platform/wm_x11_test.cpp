// The window server's X11 back end on an Xvfb server of the test's own: each shown window is
// a top-level X window with its title, type, owner and size hints and shows its content under
// a menu-bar strip when it is a main window; menus are override-redirect windows chosen by X
// input; X input arrives as loop events with the platform's key codes, characters and
// modifiers; the window manager's moves and close box come back as events; an X error is told
// and drawing goes on, and the server's end is a quit request.
#include <gtest/gtest.h>

#include "golden_png.h"
#include "loop.h"
#include "menu.h"
#include "proc.h"
#include "scrap.h"
#include "text.h"
#include "textedit.h"
#include "wm.h"

// Xlib's macros (None, Bool, Status) would break the test framework's headers: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "fake_window_manager.h"
#include "fake_xdnd_source.h"
#include "fake_xdnd_target.h"
#include "x11_peer.h"
#include "x11_randr.h"
#include "xvfb.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>


#include <chrono>
#include <mutex>
#include <future>
#include <thread>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Paints a rectangle of a window's content in one colour, through its port.
void Paint(WindowRef w, Rect r, RGBColor c) {
  CGrafPtr save;
  GDHandle saveDevice;
  GetGWorld(&save, &saveDevice);
  SetGWorld(WM_GET_PORT(w), nullptr);
  RGBForeColor(&c);
  PaintRect(&r);
  SetGWorld(save, saveDevice);
}

// An Xvfb of our own on a display it picks; DISPLAY points at it while the fixture lives.
class X11 : public ::testing::Test {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<vexa_test::Xvfb>("640x480x24");
    display_ = xvfb_->display();
    ASSERT_FALSE(display_.empty()) << xvfb_->why();
    LOOP_RESET();
    std::string why;
    ASSERT_TRUE(WM_OPEN(kWM_BACKEND_X11, &why)) << why;
    peer_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(peer_, nullptr);
  }
  void TearDown() override {
    WM_CLOSE();
    LOOP_RESET();
    if (peer_) XCloseDisplay(peer_);
    xvfb_.reset();
  }
  std::vector<Window> Mapped(bool overrideRedirect) { return vexa_test::ViewableWindows(peer_, overrideRedirect); }
  std::string Name(Window w) { return vexa_test::NetWmName(peer_, w); }
  // The window of that title among the children of the root's children (a manager's frames).
  Window Framed(const std::string &name) {
    vexa_test::IgnoreXErrors quiet(peer_);
    Window found = 0, root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(peer_, DefaultRootWindow(peer_), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
      Window r2, p2, *inner = nullptr;
      unsigned m = 0;
      XQueryTree(peer_, children[i], &r2, &p2, &inner, &m);
      for (unsigned k = 0; k < m; ++k)
        if (Name(inner[k]) == name) found = inner[k];
      if (inner) XFree(inner);
    }
    if (children) XFree(children);
    return found;
  }
  Atom Property(Window w, const char *name) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    Atom out = 0;
    if (XGetWindowProperty(peer_, w, XInternAtom(peer_, name, False), 0, 1, False, XA_ATOM, &type, &format, &n,
                           &after, &data) == Success &&
        data && n) {
      out = *reinterpret_cast<Atom *>(data);
    }
    if (data) XFree(data);
    return out;
  }
  // A document window of that title, shown.
  static WindowRef ShowDocument(const char *title, const Rect &content, u32 attributes = 0) {
    WindowRef w = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, attributes, &content);
    WM_SET_TITLE(w, title);
    WM_SHOW(w);
    return w;
  }
  // The mapped window of that title, waited for (the server draws on the main loop's wake).
  Window Find(const std::string &name) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      WM_SYNC();
      for (Window w : Mapped(false))
        if (Name(w) == name) return w;
      LOOP_RECEIVE_NEXT_EVENT(0.05, nullptr);
    }
    ADD_FAILURE() << "no X window named " << name << " within 30 s";
    return 0;
  }
  // The next loop event of a class, within a wall-clock deadline.
  // The next event of the class (and kind, when given): the pointer leaving a window as
  // another maps over it comes as a move before a press.
  static bool Next(u32 eventClass, LOOP_EVENT *out, u32 kind = 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      if (LOOP_RECEIVE_NEXT_EVENT(left, out) == kLOOP_OK && out->eventClass == eventClass &&
          (!kind || out->kind == kind))
        return true;
    }
    return false;
  }
  // The X server's pixels of a rectangle of an X window, as 0xRRGGBB values row by row.
  std::vector<u32> Pixels(Window w, const Rect &r) {
    std::vector<u32> out;
    vexa_test::IgnoreXErrors quiet(peer_);
    XImage *img = XGetImage(peer_, w, r.left, r.top, unsigned(r.right - r.left), unsigned(r.bottom - r.top), AllPlanes,
                            ZPixmap);
    if (!img) return out;
    for (int v = 0; v < r.bottom - r.top; ++v)
      for (int h = 0; h < r.right - r.left; ++h) out.push_back(u32(XGetPixel(img, h, v) & 0xFFFFFF));
    XDestroyImage(img);
    return out;
  }
  // The content's pixels in memory (its port), in the same form, for what the screen should show.
  static std::vector<u32> Drawn(WindowRef w, const Rect &r) {
    std::vector<u32> out;
    PixMap *pm = &WM_GET_PORT(w)->pixmap;
    for (s16 v = r.top; v < r.bottom; ++v)
      for (s16 h = r.left; h < r.right; ++h) {
        const RGBColor c = GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, h, v));
        out.push_back(u32(c.red >> 8) << 16 | u32(c.green >> 8) << 8 | u32(c.blue >> 8));
      }
    return out;
  }
  // Runs the loop (handing each event to `onEvent`) until `done` holds, or 30 s have passed.
  template <typename Done, typename OnEvent>
  static bool RunUntil(Done done, OnEvent onEvent) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      LOOP_EVENT e;
      if (LOOP_RECEIVE_NEXT_EVENT(0.05, &e) == kLOOP_OK) onEvent(e);
    }
    return true;
  }
  template <typename Done>
  static bool RunUntil(Done done) {
    return RunUntil(done, [](const LOOP_EVENT &) {});
  }
  void Send(Window w, XEvent ev, long mask) {
    XSendEvent(peer_, w, True, mask, &ev);
    XFlush(peer_);
  }
  std::unique_ptr<vexa_test::Xvfb> xvfb_;
  Display *peer_ = nullptr;
  std::string display_;
};

TEST_F(X11, EachShownWindowIsATopLevelXWindowWithItsTitleTypeAndOwner) {
  // Without a main window, one window holding the menu bar stands for the program.
  WM_SET_PROGRAM_NAME("Prog \u00e9");
  ASSERT_NE(Find("Prog \u00e9"), 0u);
  Rect content{100, 100, 200, 300}, tools{100, 400, 160, 480}, ask{250, 150, 330, 350};
  WindowRef doc = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, kWM_ATTR_CLOSE_BOX, &content);
  WindowRef pal = WM_NEW_WINDOW(kWM_FRAME_UTILITY, 0, &tools);
  WindowRef dlg = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, 0, &ask);
  WindowRef hidden = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, 0, &ask);
  WM_SET_TITLE(doc, "Caf\xe9");  // cp1252
  WM_SET_TITLE(pal, "Tools");
  WM_SET_TITLE(dlg, "Ask");
  WM_SET_TITLE(hidden, "Hidden");
  WM_SET_ROLE(pal, kWM_ROLE_UTILITY, doc);
  WM_SET_ROLE(dlg, kWM_ROLE_MODAL, nullptr);
  WM_SET_SIZE_LIMITS(dlg, 200, 80, 200, 80);
  // The content is drawn: a red square at (10, 20) of the document.
  CGrafPtr save;
  GDHandle saveDevice;
  GetGWorld(&save, &saveDevice);
  SetGWorld(WM_GET_PORT(doc), nullptr);
  const RGBColor red{65535, 0, 0};
  RGBForeColor(&red);
  Rect square{10, 20, 30, 40};
  PaintRect(&square);
  SetGWorld(save, saveDevice);
  for (WindowRef w : {doc, pal, dlg}) WM_SHOW(w);
  WM_FLUSH(doc);
  const Window xd = Find("Caf\u00e9"), xp = Find("Tools"), xa = Find("Ask");
  ASSERT_TRUE(xd && xp && xa);
  for (Window w : Mapped(false)) {
    EXPECT_NE(Name(w), "Hidden");
    EXPECT_NE(Name(w), "Prog \u00e9") << "a main window carries the menu bar now";
  }
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(peer_, xd, &a));
  EXPECT_EQ(a.width, 200);
  EXPECT_EQ(a.height, 100 + kWM_MENU_BAR_HEIGHT) << "the content under the menu-bar strip";
  XImage *img = XGetImage(peer_, xd, 30, kWM_MENU_BAR_HEIGHT + 20, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(XGetPixel(img, 0, 0) & 0xFFFFFF, 0xFF0000u) << "the content's own pixels";
  XDestroyImage(img);
  ASSERT_TRUE(XGetWindowAttributes(peer_, xp, &a));
  EXPECT_EQ(a.height, 60) << "no strip on a floating window";
  struct Row {
    Window w;
    const char *type;
    Window owner;
  } rows[] = {{xd, "_NET_WM_WINDOW_TYPE_NORMAL", 0}, {xp, "_NET_WM_WINDOW_TYPE_UTILITY", xd},
              {xa, "_NET_WM_WINDOW_TYPE_DIALOG", xd}};
  for (const Row &r : rows) {
    SCOPED_TRACE(Name(r.w));
    EXPECT_EQ(Property(r.w, "_NET_WM_WINDOW_TYPE"), XInternAtom(peer_, r.type, False));
    Window owner = 0;
    XGetTransientForHint(peer_, r.w, &owner);
    EXPECT_EQ(owner, r.owner);
    Atom *protocols = nullptr;
    int n = 0;
    ASSERT_TRUE(XGetWMProtocols(peer_, r.w, &protocols, &n));
    ASSERT_EQ(n, 1);
    EXPECT_EQ(protocols[0], XInternAtom(peer_, "WM_DELETE_WINDOW", False));
    XFree(protocols);
  }
  EXPECT_EQ(Property(xa, "_NET_WM_STATE"), XInternAtom(peer_, "_NET_WM_STATE_MODAL", False));
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(peer_, xa, &hints, &supplied));
  EXPECT_EQ(hints.min_width, 200);
  EXPECT_EQ(hints.max_height, 80);
  WM_HIDE(pal);
  WM_SYNC();
  for (Window w : Mapped(false)) EXPECT_NE(w, xp) << "hidden: unmapped";
}

TEST_F(X11, AFullScreenWindowCoversItsScreenInTheFullScreenStateWithoutAMenuBar) {
  Ptr state = nullptr;
  WindowRef w = nullptr;
  ASSERT_EQ(BeginFullScreen(&state, GetDeviceList(), nullptr, nullptr, &w, nullptr, 0x33), noErr);
  WM_SET_TITLE(w, "Full");
  WM_SYNC();
  const Window xf = Find("Full");
  ASSERT_NE(xf, 0u);
  EXPECT_EQ(Property(xf, "_NET_WM_STATE"), XInternAtom(peer_, "_NET_WM_STATE_FULLSCREEN", False));
  WM_SCREEN screen{};
  ASSERT_TRUE(WM_GET_SCREEN(0, &screen));
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(peer_, xf, &a));
  EXPECT_EQ(a.width, screen.bounds.right - screen.bounds.left);
  EXPECT_EQ(a.height, screen.bounds.bottom - screen.bounds.top) << "no menu-bar strip above it";
  Window owner = 0;
  XGetTransientForHint(peer_, xf, &owner);
  EXPECT_EQ(owner, 0u);
  ASSERT_EQ(EndFullScreen(state, 0), noErr);
  WM_SYNC();
  for (Window m : Mapped(false)) EXPECT_NE(m, xf) << "gone with the end of full screen";
}

// The screens are the X server's, not a built-in 1024 x 768 one, and follow a change of its
// size; a full-screen window then covers the new size.
int gScreensTold = 0;
TEST_F(X11, TheScreensAreTheXServersAndFollowARandRChange) {
  auto bounds = [] {
    WM_SCREEN s{};
    EXPECT_EQ(WM_SCREEN_COUNT(), 1);
    EXPECT_TRUE(WM_GET_SCREEN(0, &s));
    EXPECT_TRUE(s.main);
    return std::vector<int>{s.bounds.top, s.bounds.left, s.bounds.bottom, s.bounds.right};
  };
  EXPECT_EQ(bounds(), (std::vector<int>{0, 0, 480, 640}));
  gScreensTold = 0;
  WM_SET_SCREENS_PROC([] { ++gScreensTold; });
  ASSERT_TRUE(vexa_test::ResizeScreen(peer_, 400, 300)) << "Xvfb without RandR";
  const bool followed = RunUntil([&] { return gScreensTold > 0; });
  WM_SET_SCREENS_PROC(nullptr);
  ASSERT_TRUE(followed) << "the change was not told within 30 s";
  EXPECT_EQ(bounds(), (std::vector<int>{0, 0, 300, 400}));
  Ptr state = nullptr;
  WindowRef w = nullptr;
  ASSERT_EQ(BeginFullScreen(&state, GetDeviceList(), nullptr, nullptr, &w, nullptr, 0), noErr);
  WM_SET_TITLE(w, "Full");
  const Window xf = Find("Full");
  ASSERT_NE(xf, 0u);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(peer_, xf, &a));
  EXPECT_EQ(a.width, 400);
  EXPECT_EQ(a.height, 300);
  ASSERT_EQ(EndFullScreen(state, 0), noErr);
}

TEST_F(X11, TheWindowManagersMovesAndCloseBoxComeBackAsEvents) {
  Rect content{100, 100, 200, 300};
  WindowRef doc = ShowDocument("Moved", content, kWM_ATTR_CLOSE_BOX);
  const Window xd = Find("Moved");
  ASSERT_NE(xd, 0u);
  XEvent ev{};
  ev.xconfigure.type = ConfigureNotify;
  ev.xconfigure.event = ev.xconfigure.window = xd;
  ev.xconfigure.x = 300;
  ev.xconfigure.y = 50;
  ev.xconfigure.width = 260;
  ev.xconfigure.height = 150;
  Send(xd, ev, StructureNotifyMask);
  LOOP_EVENT e;
  do ASSERT_TRUE(Next(kLOOP_CLASS_WIND, &e)) << "no window event within 30 s";
  while (e.kind == kLOOP_WIND_UPDATE);
  EXPECT_EQ(e.kind, u32(kLOOP_WIND_BOUNDS_CHANGED));
  EXPECT_EQ(WM_EVENT_WINDOW(&e), doc);
  EXPECT_EQ(e.bounds.top, 50 + kWM_MENU_BAR_HEIGHT) << "the content starts under the strip";
  EXPECT_EQ(e.bounds.left, 300);
  EXPECT_EQ(e.bounds.bottom, 200);
  EXPECT_EQ(e.bounds.right, 560);
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = xd;
  close.xclient.message_type = XInternAtom(peer_, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = long(XInternAtom(peer_, "WM_DELETE_WINDOW", False));
  Send(xd, close, NoEventMask);
  do ASSERT_TRUE(Next(kLOOP_CLASS_WIND, &e)) << "no close within 30 s";
  while (e.kind == kLOOP_WIND_UPDATE);
  EXPECT_EQ(e.kind, u32(kLOOP_WIND_CLOSE));
  EXPECT_EQ(WM_EVENT_WINDOW(&e), doc);
}

// The open menu is an override-redirect window; clicks on it (as the X server sends them) choose
// an item, and the composed screen shows the menu.
std::vector<std::pair<MenuRef, u16>> gSteps;
TEST_F(X11, AMenuIsAnOverrideRedirectWindowChosenByXInput) {
  MenuRef m = MN_NEW(7, "Menu");
  for (const char *t : {"First", "Second", "Third"}) MN_APPEND(m, t);
  static X11 *self = nullptr;
  self = this;
  static std::string png;
  png = ::testing::TempDir() + "/wm_x11_menu_" + std::to_string(::getpid()) + ".png";
  static Window popup = 0;
  popup = 0;
  MN_SET_TRACK_PROC([](MenuRef, u16) {
    if (popup) return;
    WM_SYNC();
    std::vector<Window> menus = self->Mapped(true);
    if (menus.size() != 1) return;
    popup = menus[0];
    std::string why;
    EXPECT_TRUE(WM_WRITE_SCREEN_PNG(0, png, &why)) << why;
    // A press and release on item 2 (the third 16-pixel row from the top is item 3).
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent ev{};
      ev.xbutton.type = type;
      ev.xbutton.window = popup;
      ev.xbutton.x = 20;
      ev.xbutton.y = 2 + 16 + 8;
      ev.xbutton.button = 1;
      self->Send(popup, ev, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask);
    }
  });
  MN_SET_TRACK_TIMEOUT(30);
  const u32 choice = MN_POPUP(m, Point{120, 140}, 0);
  MN_SET_TRACK_PROC(nullptr);
  EXPECT_NE(popup, 0u) << "the menu was never seen as an override-redirect window";
  EXPECT_EQ(choice, (7u << 16) | 2u);
  u32 w = 0, h = 0;
  const std::string rgb = vexa_test::ReadPngRgb(png, &w, &h);
  ASSERT_FALSE(rgb.empty()) << "the picture of the open menu";
  const size_t at = (size_t(120 + 2 + 16 + 8) * w + 140 + 40) * 3;  // in the lit second item
  ASSERT_LT(at + 2, rgb.size());
  EXPECT_NE(std::string(rgb.substr(at, 3)), std::string("\x3c\x5a\x82", 3)) << "the desktop, not the menu";
  MN_DISPOSE(m);
  std::filesystem::remove(png);
  WM_SYNC();
  EXPECT_TRUE(Mapped(true).empty()) << "the menu's window is gone";
}

// Two main windows, the second over the first's menu-bar strip: a press on the second's strip
// opens its menus under its own strip, not under the covered one's.
TEST_F(X11, APressOnAStripThatCoversAnotherStripFindsItsOwn) {
  Rect under{100, 100, 300, 400}, over{110, 110, 250, 400};
  WindowRef first = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, 0, &under);
  WindowRef second = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, 0, &over);
  WM_SET_TITLE(first, "Under");
  WM_SET_TITLE(second, "Over");
  WM_SHOW(first);
  WM_SHOW(second);
  const Window xw = Find("Over");
  ASSERT_TRUE(Find("Under") && xw);
  XEvent ev{};
  ev.xbutton.type = ButtonPress;
  ev.xbutton.window = xw;
  ev.xbutton.x = 40;
  ev.xbutton.y = 4;  // the second's strip, over the first's
  ev.xbutton.button = 1;
  Send(xw, ev, ButtonPressMask);
  LOOP_EVENT e;
  ASSERT_TRUE(Next(kLOOP_CLASS_MOUS, &e, kLOOP_MOUS_DOWN)) << "no mouse-down within 30 s";
  ASSERT_EQ(e.where.v, 110 - kWM_MENU_BAR_HEIGHT + 4);
  Rect strip{};
  ASSERT_TRUE(WM_MENU_BAR_STRIP_AT(e.where, &strip));
  EXPECT_EQ(strip.top, 110 - kWM_MENU_BAR_HEIGHT);
  EXPECT_EQ(strip.bottom, 110) << "the menus open under the pressed window's strip";
  EXPECT_EQ(strip.left, 110);
}

// The pointer leaving a window for a place outside the program's windows comes as a move to
// that place (no motion follows from there); a crossing for a grab, or with a button held (a
// drag), does not.
TEST_F(X11, ThePointerLeavingAWindowComesAsAMoveToWhereItWent) {
  Rect content{100, 100, 200, 300};
  ShowDocument("Left", content);
  const Window xw = Find("Left");
  ASSERT_NE(xw, 0u);
  XEvent ev{};
  ev.xcrossing.type = LeaveNotify;
  ev.xcrossing.window = xw;
  ev.xcrossing.mode = NotifyGrab;
  ev.xcrossing.x = 250;
  ev.xcrossing.y = 20;
  Send(xw, ev, LeaveWindowMask);
  ev.xcrossing.mode = NotifyNormal;
  ev.xcrossing.state = Button1Mask;
  ev.xcrossing.x = 260;
  Send(xw, ev, LeaveWindowMask);
  ev.xcrossing.state = 0;
  ev.xcrossing.x = 270;
  Send(xw, ev, LeaveWindowMask);
  LOOP_EVENT e;
  ASSERT_TRUE(Next(kLOOP_CLASS_MOUS, &e, kLOOP_MOUS_MOVED)) << "no move within 30 s";
  EXPECT_EQ(e.where.h, 100 + 270) << "the first two crossings are no moves";
  EXPECT_EQ(e.where.v, 100 - kWM_MENU_BAR_HEIGHT + 20);
  WindowRef hit = nullptr;
  EXPECT_NE(WM_FIND_WINDOW(e.where, &hit), kWM_IN_CONTENT) << "a place outside the window";
}

TEST_F(X11, InputBecomesLoopEvents) {
  Rect content{100, 100, 200, 300};
  WindowRef doc = ShowDocument("Input", content);
  Window xw = Find("Input");
  ASSERT_NE(xw, 0u);
  // Mouse events name points of the window; they arrive in global coordinates.
  XEvent ev{};
  ev.xbutton.type = ButtonPress;
  ev.xbutton.window = xw;
  ev.xbutton.x = 40;
  ev.xbutton.y = 30;
  ev.xbutton.button = 3;
  ev.xbutton.state = ShiftMask;
  Send(xw, ev, ButtonPressMask);
  LOOP_EVENT e;
  ASSERT_TRUE(Next(kLOOP_CLASS_MOUS, &e, kLOOP_MOUS_DOWN)) << "no mouse-down within 30 s";
  EXPECT_EQ(e.kind, 1u);
  EXPECT_EQ(e.where.h, 100 + 40);
  EXPECT_EQ(e.where.v, 100 - kWM_MENU_BAR_HEIGHT + 30);
  WindowRef hit = nullptr;
  EXPECT_EQ(WM_FIND_WINDOW(e.where, &hit), kWM_IN_CONTENT);
  EXPECT_EQ(hit, doc);
  EXPECT_EQ(WM_FIND_WINDOW(Point{s16(100 - kWM_MENU_BAR_HEIGHT + 5), 140}, &hit), kWM_IN_MENU_BAR);
  EXPECT_EQ(e.button, 2) << "the right button is the secondary one";
  EXPECT_EQ(e.modifiers, 0x200u);
  EXPECT_TRUE(WM_BUTTON());

  ev.xbutton.type = ButtonPress;
  ev.xbutton.button = 5;
  ev.xbutton.state = 0;
  Send(xw, ev, ButtonPressMask);
  ASSERT_TRUE(Next(kLOOP_CLASS_MOUS, &e, kLOOP_MOUS_WHEEL)) << "no wheel within 30 s";
  EXPECT_EQ(e.kind, 10u);
  EXPECT_EQ(e.wheelDelta, -1);
  EXPECT_EQ(e.wheelAxis, 1);

  struct Row {
    KeySym sym;
    unsigned state;
    u32 keyCode;
    u8 charCode;
    u32 modifiers;
  } rows[] = {
      {XK_a, ControlMask, 0, 'a', 0x100},  // Control is the command key
      // Control and a digit or sign is the command key with that character, not a control code.
      {XK_2, ControlMask, 19, '2', 0x100},
      {XK_3, ControlMask, 20, '3', 0x100},
      {XK_8, ControlMask, 28, '8', 0x100},
      {XK_minus, ControlMask, 27, '-', 0x100},
      {XK_Return, 0, 36, 13, 0},
      {XK_Left, Mod1Mask, 123, 28, 0x800},
      {XK_Escape, 0, 53, 27, 0},
  };
  for (const Row &r : rows) {
    XEvent k{};
    k.xkey.type = KeyPress;
    k.xkey.window = xw;
    k.xkey.display = peer_;
    k.xkey.keycode = XKeysymToKeycode(peer_, r.sym);
    k.xkey.state = r.state;
    k.xkey.same_screen = True;
    Send(xw, k, KeyPressMask);
    ASSERT_TRUE(Next(kLOOP_CLASS_KEYB, &e)) << "no key within 30 s for " << r.sym;
    EXPECT_EQ(e.kind, 1u);
    EXPECT_EQ(e.keyCode, r.keyCode) << r.sym;
    EXPECT_EQ(e.charCode, r.charCode) << r.sym;
    EXPECT_EQ(e.modifiers, r.modifiers) << r.sym;
  }
  // A modifier key alone tells what is held after it: X's state is the one before the event.
  const struct {
    int type;
    unsigned state;
    u32 modifiers;
  } modifierRows[] = {{KeyPress, 0, 0x100}, {KeyRelease, ControlMask, 0}, {KeyRelease, ControlMask | ShiftMask, 0x200}};
  for (const auto &m : modifierRows) {
    XEvent k{};
    k.xkey.type = m.type;
    k.xkey.window = xw;
    k.xkey.display = peer_;
    k.xkey.keycode = XKeysymToKeycode(peer_, XK_Control_L);
    k.xkey.state = m.state;
    k.xkey.same_screen = True;
    Send(xw, k, m.type == KeyPress ? KeyPressMask : KeyReleaseMask);
    ASSERT_TRUE(Next(kLOOP_CLASS_KEYB, &e, kLOOP_KEYB_MODIFIERS)) << "no modifiers within 30 s";
    EXPECT_EQ(e.modifiers, m.modifiers) << m.type << " " << m.state;
    EXPECT_EQ(WM_CURRENT_MODIFIERS(), m.modifiers);
  }
}

// What the window server reported, from any thread.
std::mutex gReportLock;
std::vector<std::string> gReports;
void Capture(const char *text, s32 code, const std::string &place, bool fatal) {
  std::lock_guard<std::mutex> g(gReportLock);
  gReports.push_back(std::string(fatal ? "fatal " : "") + text + " [" + std::to_string(code) + "] " + place);
}
std::vector<std::string> Reports() {
  std::lock_guard<std::mutex> g(gReportLock);
  return gReports;
}

// An X error is told once and the program goes on drawing; the display going away is a quit
// request with one line naming it, never an exit of the process.
TEST_F(X11, AnXErrorIsToldOnceAndALostDisplayBecomesAQuit) {
  {
    std::lock_guard<std::mutex> g(gReportLock);
    gReports.clear();
  }
  WM_SET_REPORT_PROC(Capture);
  Rect content{100, 100, 200, 300};
  WindowRef doc = ShowDocument("Taken", content);
  // Another client takes our window away: drawing into it fails on the server.
  Window xw = Find("Taken");
  ASSERT_NE(xw, 0u);
  XDestroyWindow(peer_, xw);
  XSync(peer_, False);
  for (int n = 0; n < 2; ++n) {
    Paint(doc, Rect{0, 0, 100, 200}, RGBColor{0, 0, 65535});
    WM_FLUSH(doc);
    WM_SYNC();  // the server has answered every request, the errors among them
  }
  std::vector<std::string> told = Reports();
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  EXPECT_EQ(told[0].rfind("X Error [", 0), 0u) << told[0];
  EXPECT_NE(told[0].find(display_), std::string::npos) << told[0];
  EXPECT_FALSE(WM_DISPLAY_LOST());

  // The server goes (our own peer leaves first: Xlib would end the test for its connection).
  XCloseDisplay(peer_);
  peer_ = nullptr;
  xvfb_->Kill();
  LOOP_EVENT e;
  bool quit = false;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!quit && Clock::now() < deadline)
    quit = LOOP_RECEIVE_NEXT_EVENT(1.0, &e) == kLOOP_OK && e.eventClass == kLOOP_CLASS_APPL && e.kind == kLOOP_APPL_QUIT;
  ASSERT_TRUE(quit) << "no quit request within 30 s of the server's end";
  EXPECT_TRUE(LOOP_QUIT_ASKED());
  std::string name;
  ASSERT_TRUE(WM_DISPLAY_LOST(&name));
  EXPECT_EQ(name, display_);
  // Drawing after the loss does nothing and says nothing more.
  WM_FLUSH(doc);
  WM_SYNC();
  told = Reports();
  ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
  EXPECT_EQ(told[1], "fatal X Display Lost [0] " + display_);
  WM_SET_REPORT_PROC(nullptr);
}

// Another client of the server, reading and offering the CLIPBOARD selection as text.
class ClipboardPeer {
 public:
  explicit ClipboardPeer(const std::string &display) : display_(display), d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    ::pipe(stop_);
  }
  ~ClipboardPeer() {
    if (server_.joinable()) {
      char c = 0;
      ::write(stop_[1], &c, 1);
      server_.join();
    }
    ::close(stop_[0]);
    ::close(stop_[1]);
    if (s_) XCloseDisplay(s_);
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  // The owner's text in that form (XA_STRING: Latin-1), as a paste would ask for it; false
  // when refused or unanswered within 30 s.
  bool Paste(Atom target, std::string *out) { return vexa_test::ReadSelection(d_, w_, clipboard_, target, out); }
  // Takes the clipboard and answers requests for UTF-8 text on a thread and connection of its
  // own until the peer goes (pastes read their answers on the other one).
  void Copy(const std::string &utf8) {
    s_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(s_, nullptr);
    const Window owner = XCreateSimpleWindow(s_, DefaultRootWindow(s_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(s_, clipboard_, owner, CurrentTime);
    XFlush(s_);
    server_ = std::thread([this, utf8, d = s_] {
      for (;;) {
        while (XPending(d) > 0) {
          XEvent ev;
          XNextEvent(d, &ev);
          if (ev.type == SelectionRequest) vexa_test::AnswerSelection(d, ev.xselectionrequest, utf8_, utf8);
        }
        pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        ::poll(p, 2, -1);
        if (p[1].revents) return;
      }
    });
  }

 private:
  std::string display_;
  Display *d_, *s_ = nullptr;
  Window w_ = 0;
  Atom clipboard_ = 0, utf8_ = 0;
  int stop_[2] = {-1, -1};
  std::thread server_;
};

std::vector<u8> Cp(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

TEST_F(X11, TextCopiedInTheProgramIsPastedByAnotherClientAndBack) {
  ClipboardPeer peer(display_);
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(WM_CLIPBOARD_SHARED());
  SCRAP_CLEAR();
  const std::string text = "Caf\xe9 \x80\r2";
  SCRAP_PUT(kSCRAP_FLAVOR_TEXT, text.data(), text.size());
  SCRAP_PUT(FOURCC("RGBA"), "\1\2\3", 3);  // the program's own flavour, kept beside
  struct Row {
    const char *target;
    std::string pasted;
  } rows[] = {{"UTF8_STRING", "Caf\xc3\xa9 \xe2\x82\xac\n2"},
              {"text/plain;charset=utf-8", "Caf\xc3\xa9 \xe2\x82\xac\n2"},
              {"STRING", "Caf\xe9 ?\n2"}};  // Latin-1 has no euro sign
  for (const Row &r : rows) {
    SCOPED_TRACE(r.target);
    std::string got;
    ASSERT_TRUE(peer.Paste(XInternAtom(peer_, r.target, False), &got));
    EXPECT_EQ(got, r.pasted);
  }
  EXPECT_TRUE(SCRAP_HAS(FOURCC("RGBA")));
  // The other client copies: the program pastes its text, and its own flavour is stale.
  peer.Copy("Gr\xc3\xbc\xc3\x9f" "e\n\xe2\x82\xac");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (WM_CLIPBOARD_OWNED() && Clock::now() < deadline) LOOP_RECEIVE_NEXT_EVENT(0.05, nullptr);
  ASSERT_FALSE(WM_CLIPBOARD_OWNED()) << "the selection's loss was not told within 30 s";
  std::vector<u8> pasted;
  ASSERT_TRUE(SCRAP_GET(kSCRAP_FLAVOR_TEXT, &pasted));
  EXPECT_EQ(pasted, Cp("Gr\xfc\xdf" "e\r\x80"));
  EXPECT_FALSE(SCRAP_HAS(FOURCC("RGBA")));
  // Copying again takes the clipboard back.
  SCRAP_CLEAR();
  SCRAP_PUT(kSCRAP_FLAVOR_TEXT, "again", 5);
  std::string got;
  ASSERT_TRUE(peer.Paste(XInternAtom(peer_, "UTF8_STRING", False), &got));
  EXPECT_EQ(got, "again");
}

// Files dragged in from a file manager: over a window's content the program is asked whether
// the place takes files and the source hears its answer; only where it said yes is the list
// fetched and handed on with its paths. The menu-bar strip takes nothing, unasked.
TEST_F(X11, FilesDroppedFromTheDesktopArriveWithTheirPathsWhereTheProgramTakesThem) {
  Rect content{100, 100, 200, 300};
  WindowRef doc = ShowDocument("Drop here", content);
  const Window xd = Find("Drop here");
  ASSERT_NE(xd, 0u);
  vexa_test::FakeXdndSource source(display_);
  ASSERT_TRUE(source.ok());
  struct Row {
    const char *what;
    int x, y;   // in the X window
    bool take;  // the program's answer, when it is asked
    std::string list;
    std::vector<std::string> paths;  // empty: not taken
  } rows[] = {
      {"files on the content",
       50,
       kWM_MENU_BAR_HEIGHT + 30,
       true,
       "# from the file manager\r\nfile:///tmp/a%20b%23c\r\nhttp://example.com/x\r\nfile://localhost/tmp/%25d%3Fe\r\n",
       {"/tmp/a b#c", "/tmp/%d?e"}},
      {"no local file", 50, kWM_MENU_BAR_HEIGHT + 30, true, "http://example.com/x\r\n", {}},
      {"where the program takes nothing", 50, kWM_MENU_BAR_HEIGHT + 30, false, "file:///tmp/x\r\n", {}},
      {"on the menu-bar strip", 50, 5, true, "file:///tmp/x\r\n", {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(peer_, xd, DefaultRootWindow(peer_), r.x, r.y, &rx, &ry, &child);
    auto drag = std::async(std::launch::async, [&] { return source.Drop(xd, rx, ry, r.list); });
    int asked = 0;
    std::vector<LOOP_EVENT> drops;
    ASSERT_TRUE(RunUntil([&] { return drag.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         [&](const LOOP_EVENT &e) {
                           if (e.eventClass != kLOOP_CLASS_WIND) return;
                           if (e.kind == kLOOP_WIND_FILES_OVER) {
                             ++asked;
                             EXPECT_EQ(WM_EVENT_WINDOW(&e), doc);
                             EXPECT_EQ(e.where.h, rx);
                             EXPECT_EQ(e.where.v, ry);
                             WM_DESKTOP_DROP_ANSWER(r.take);
                           }
                           if (e.kind == kLOOP_WIND_DROP_FILES) drops.push_back(e);
                         }));
    const auto out = drag.get();
    ASSERT_TRUE(out.why.empty()) << out.why;
    const bool onContent = r.y >= kWM_MENU_BAR_HEIGHT, taking = onContent && r.take;
    EXPECT_EQ(asked, onContent ? 1 : 0);
    EXPECT_EQ(out.accepted, taking);
    EXPECT_EQ(out.finished, taking);
    EXPECT_EQ(out.asked, taking);
    EXPECT_EQ(out.taken, !r.paths.empty());
    if (r.paths.empty()) {
      EXPECT_TRUE(drops.empty());
      continue;
    }
    LOOP_EVENT e;
    if (drops.empty()) {
      ASSERT_TRUE(Next(kLOOP_CLASS_WIND, &e, kLOOP_WIND_DROP_FILES)) << "no drop within 30 s";
      drops.push_back(e);
    }
    e = drops.front();
    EXPECT_EQ(WM_EVENT_WINDOW(&e), doc);
    EXPECT_EQ(e.docs, r.paths);
    EXPECT_EQ(e.where.h, rx);
    EXPECT_EQ(e.where.v, ry);
  }
}

TEST_F(X11, ADragThatLeavesTheProgramIsDroppedOnAnotherClientsWindowInATypeItTakes) {
  const std::vector<WM_DRAG_OFFER> files = {{"text/uri-list", "file:///tmp/a%20b\r\n"}};
  const std::vector<WM_DRAG_OFFER> text = {{"text/plain;charset=utf-8", "Caf\xc3\xa9\n2"},
                                           {"UTF8_STRING", "Caf\xc3\xa9\n2"},
                                           {"text/plain", "Caf\xc3\xa9\n2"},
                                           {"text/uri-list", "file:///tmp/x\r\n"}};
  struct Row {
    const char *what;
    const char *wanted;  // the type the other program takes
    std::vector<WM_DRAG_OFFER> offers;
    bool releasedOver;   // else moved off it to the bare root first
    const char *bytes;   // what it fetched; null: nothing dropped
  } rows[] = {
      {"files on a file manager", "text/uri-list", files, true, "file:///tmp/a%20b\r\n"},
      {"text on an editor, four types listed on our window", "UTF8_STRING", text, true, "Caf\xc3\xa9\n2"},
      {"a window that takes none of the types", "image/png", text, true, nullptr},
      {"moved off the window before the release", "text/uri-list", files, false, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    vexa_test::FakeXdndTarget target(display_, 300, 250, 120, 90, r.wanted);
    ASSERT_TRUE(target.ok());
    WM_DESKTOP_DRAG_BEGIN(r.offers);
    EXPECT_FALSE(WM_DESKTOP_DRAG_MOVE(Point{280, 340})) << "no answer yet to the first position";
    auto seen = target.WaitFor([](const vexa_test::FakeXdndTarget::Seen &s) { return s.positions >= 1; });
    ASSERT_EQ(seen.enters, 1) << "the drag entered within 30 s";
    std::vector<std::string> offered;
    for (const WM_DRAG_OFFER &o : r.offers) offered.push_back(o.type);
    EXPECT_EQ(seen.types, offered);
    if (!r.releasedOver) {
      EXPECT_FALSE(WM_DESKTOP_DRAG_MOVE(Point{450, 20}));
      seen = target.WaitFor([](const vexa_test::FakeXdndTarget::Seen &s) { return s.leaves >= 1; });
      EXPECT_EQ(seen.leaves, 1) << "the window heard the drag leave within 30 s";
    }
    const bool dropped = WM_DESKTOP_DRAG_DROP();
    EXPECT_EQ(dropped, r.bytes != nullptr);
    if (!r.bytes) {
      seen = target.WaitFor([](const vexa_test::FakeXdndTarget::Seen &s) { return s.leaves >= 1; });
      EXPECT_EQ(seen.leaves, 1);
      EXPECT_EQ(seen.drops, 0);
      continue;
    }
    seen = target.WaitFor([](const vexa_test::FakeXdndTarget::Seen &s) { return s.fetched; });
    ASSERT_TRUE(seen.fetched) << "the window fetched the data within 30 s (drops " << seen.drops << ", bytes "
                              << seen.bytes.size() << ")";
    EXPECT_EQ(seen.bytes, r.bytes);
    EXPECT_EQ(seen.leaves, 0);
  }
}

// Typing reaches the screen key by key, with its caret and selection, without anyone
// flushing: the text engine's drawing marks what it changed and the loop's present sends it.
TEST_F(X11, TypedTextItsCaretAndItsSelectionShowOnTheScreenAtEachKey) {
  TEXT_TEST_INSTALL({"Geneva"});
  Rect content{100, 100, 160, 300};
  WindowRef w = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, 0, &content);
  WM_SET_TITLE(w, "Typing");
  CGrafPtr save;
  GDHandle saveDevice;
  GetGWorld(&save, &saveDevice);
  SetGWorld(WM_GET_PORT(w), nullptr);
  s16 geneva = 0;
  GetFNum(QXP("Geneva"), &geneva);
  TextFont(geneva);
  TextSize(9);
  Rect field{10, 10, 24, 190};
  TEHandle te = TEStyleNew(&field, &field);
  SetGWorld(save, saveDevice);
  ASSERT_NE(te, nullptr);
  WM_SHOW(w);
  const Window xw = Find("Typing");
  ASSERT_NE(xw, 0u);
  XSetInputFocus(peer_, xw, RevertToParent, CurrentTime);
  TEActivate(te);
  // The field as the X server shows it: under the menu-bar strip of a main window.
  const Rect onScreen{s16(field.top + kWM_MENU_BAR_HEIGHT), field.left, s16(field.bottom + kWM_MENU_BAR_HEIGHT),
                      field.right};
  auto shown = [&] { return Pixels(xw, onScreen) == Drawn(w, field); };
  ASSERT_TRUE(RunUntil(shown)) << "the empty field with its caret";
  std::vector<u32> before = Pixels(xw, onScreen);
  auto typeKey = [&](u8 c) {
    LOOP_EVENT key{};
    if (RunUntil([&] { return key.eventClass == kLOOP_CLASS_KEYB && key.kind == kLOOP_KEYB_DOWN; },
                 [&](const LOOP_EVENT &e) {
                   if (e.eventClass == kLOOP_CLASS_KEYB && e.kind == kLOOP_KEYB_DOWN) key = e;
                 }))
      TEKey(s16(key.charCode), te);
    EXPECT_EQ(key.charCode, c);
  };
  for (const char *sym : {"t", "y", "p", "e", "d"}) {
    SCOPED_TRACE(sym);
    const KeyCode code = XKeysymToKeycode(peer_, XStringToKeysym(sym));
    XTestFakeKeyEvent(peer_, code, True, 0);
    XTestFakeKeyEvent(peer_, code, False, 0);
    XFlush(peer_);
    typeKey(u8(sym[0]));
    ASSERT_TRUE(RunUntil([&] { return Pixels(xw, onScreen) != before && shown(); }))
        << "the character reached the screen";
    before = Pixels(xw, onScreen);
  }
  // The caret stands after the last character, inverted over the whole line.
  const Point caret = TEGetPoint(te->selStart, te);
  const Rect caretColumn{field.top, s16(caret.h - 1), field.bottom, caret.h};
  const std::vector<u32> column = Drawn(w, caretColumn);
  EXPECT_GE(std::count(column.begin(), column.end(), 0u), 6) << "the caret is drawn";
  EXPECT_EQ(Pixels(xw, Rect{s16(caretColumn.top + kWM_MENU_BAR_HEIGHT), caretColumn.left,
                            s16(caretColumn.bottom + kWM_MENU_BAR_HEIGHT), caretColumn.right}),
            column)
      << "and shown";
  // A selection of the first three characters shows inverted.
  TESetSelect(0, 3, te);
  EXPECT_TRUE(RunUntil([&] { return Pixels(xw, onScreen) != before && shown(); })) << "the selection's highlight";
  TEDispose(te);
  TEXT_TEST_REMOVE();
}

// A window's first picture is there once it is mapped (it is sent after the map, which a
// picture sent before it would not survive), and a part the X server exposes is sent again.
TEST_F(X11, AWindowShowsItsPictureOnceMappedAndAnExposedPartIsSentAgain) {
  Rect content{50, 60, 150, 260};
  WindowRef w = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, 0, &content);
  WM_SET_TITLE(w, "Picture");
  const RGBColor green{0, 65535, 0};
  Paint(w, Rect{0, 0, 100, 200}, green);
  WM_SHOW(w);
  WM_SYNC();  // shown, and every request handled
  Window xw = 0;
  for (Window m : Mapped(false))
    if (Name(m) == "Picture") xw = m;
  ASSERT_NE(xw, 0u) << "mapped by the sync";
  const Rect all{kWM_MENU_BAR_HEIGHT, 0, kWM_MENU_BAR_HEIGHT + 100, 200};
  auto green_at = [&](const Rect &r) {
    const std::vector<u32> px = Pixels(xw, r);
    return !px.empty() && std::all_of(px.begin(), px.end(), [](u32 p) { return p == 0x00FF00; });
  };
  EXPECT_TRUE(green_at(all)) << "the picture came with the map";
  // Another client clears a part of it: the X server asks for that part again.
  const Rect part{s16(kWM_MENU_BAR_HEIGHT + 20), 30, s16(kWM_MENU_BAR_HEIGHT + 60), 90};
  XClearArea(peer_, xw, part.left, part.top, unsigned(part.right - part.left), unsigned(part.bottom - part.top), True);
  XSync(peer_, False);
  EXPECT_TRUE(RunUntil([&] { return green_at(all); })) << "the exposed part drawn again";
}

// Under a window manager that puts each window into a frame of its own, stacking the windows
// asks it to raise the frames: no request the X server refuses, and the frames follow the
// server's order.
TEST_F(X11, UnderAReparentingWindowManagerStackingRaisesTheFramesWithoutAnXError) {
  vexa_test::FakeWindowManager manager(display_);
  ASSERT_TRUE(manager.ok());
  {
    std::lock_guard<std::mutex> g(gReportLock);
    gReports.clear();
  }
  WM_SET_REPORT_PROC(Capture);
  Rect one{60, 40, 200, 240}, two{100, 120, 260, 360};
  WindowRef a = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, 0, &one), b = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, 0, &two);
  WM_SET_TITLE(a, "One");
  WM_SET_TITLE(b, "Two");
  WM_SET_ROLE(b, kWM_ROLE_DIALOG, a);
  WM_SHOW(a);
  WM_SHOW(b);
  WM_BRING_TO_FRONT(b);
  WM_SYNC();
  // The clients, found by name among the frames' children.
  Window xa = 0, xb = 0;
  auto clients = [&] {
    xa = Framed("One");
    xb = Framed("Two");
    return xa && xb && manager.FrameOf(xa) && manager.FrameOf(xb);
  };
  ASSERT_TRUE(RunUntil(clients)) << "both windows framed";
  // The frames' order among the root's children, back to front.
  auto frontFrame = [&]() -> Window {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(peer_, DefaultRootWindow(peer_), &root, &parent, &children, &n);
    Window front = 0;
    for (unsigned i = 0; i < n; ++i)
      if (children[i] == manager.FrameOf(xa) || children[i] == manager.FrameOf(xb)) front = children[i];
    if (children) XFree(children);
    return front;
  };
  for (WindowRef up : {a, b, a}) {
    WM_BRING_TO_FRONT(up);
    WM_SYNC();
    const Window wanted = manager.FrameOf(up == a ? xa : xb);
    EXPECT_TRUE(RunUntil([&] {
      WM_SYNC();
      return frontFrame() == wanted;
    })) << WM_GET_TITLE(up) << " in front";
  }
  WM_SYNC();
  EXPECT_EQ(Reports(), std::vector<std::string>{}) << "every request was valid";
  WM_SET_REPORT_PROC(nullptr);
  WM_DISPOSE_WINDOW(b);
  WM_DISPOSE_WINDOW(a);
  WM_SYNC();
}

// Another program brings ours to the front the desktop's way: it finds our window by the
// _NET_WM_PID we give it and asks the window manager to activate it, and our window then
// covers the one that was over it on the screen. A process without windows is not found.
TEST_F(X11, AProcessIsBroughtToTheFrontByItsWindowsPid) {
  vexa_test::FakeWindowManager manager(display_);
  ASSERT_TRUE(manager.ok());
  WindowRef ours = ShowDocument("Ours", Rect{60, 40, 200, 240});
  WM_SYNC();
  Window xo = 0;
  ASSERT_TRUE(RunUntil([&] { return (xo = Framed("Ours")) != 0 && manager.FrameOf(xo) != 0; })) << "ours framed";
  const std::vector<long> pid = vexa_test::WindowLongs(peer_, xo, "_NET_WM_PID", XA_CARDINAL);
  EXPECT_EQ(pid, std::vector<long>{long(getpid())});

  // Another client's green window, mapped over ours.
  constexpr unsigned long kGreen = 0x00FF00;
  const Window other = XCreateSimpleWindow(peer_, DefaultRootWindow(peer_), 20, 40, 400, 400, 0, 0, kGreen);
  const long otherPid = 1;
  XChangeProperty(peer_, other, XInternAtom(peer_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(&otherPid), 1);
  XMapWindow(peer_, other);
  XSync(peer_, False);
  int left = 0, top = 0;
  Window child;
  auto shown = [&] {
    XTranslateCoordinates(peer_, xo, DefaultRootWindow(peer_), 30, 30, &left, &top, &child);
    XImage *image = XGetImage(peer_, DefaultRootWindow(peer_), left, top, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0UL;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  };
  ASSERT_TRUE(RunUntil([&] { return manager.FrameOf(other) != 0 && shown() == kGreen; })) << "the other window over ours";

  EXPECT_TRUE(PROC_SET_FRONT(getpid()));
  EXPECT_TRUE(RunUntil([&] {
    WM_SYNC();
    return shown() != kGreen;
  })) << "ours in front again";
  EXPECT_EQ(manager.Activated(), std::vector<Window>{xo});
  EXPECT_FALSE(PROC_SET_FRONT(getpid() + 100000)) << "a process without windows";
  EXPECT_EQ(manager.Activated().size(), 1u);
  XDestroyWindow(peer_, other);
  XSync(peer_, False);
  WM_DISPOSE_WINDOW(ours);
  WM_SYNC();
}

// A start by a launcher: the windows name its launch, the first shown tells a start in the
// background (its time 0) not to take the focus, and the launch is told complete with the
// startup notification's "remove" message, pieced together here as a launcher reads it. A
// program started later does not inherit the id.
TEST_F(X11, ALaunchersStartupIdIsNamedItsTimeToldAndTheLaunchEndedWhenAWindowShows) {
  struct Row {
    const char *id;
    std::vector<long> userTime;
    const char *removal;
  } rows[] = {{"menu-1234_TIME0", {0}, "remove: ID=\"menu-1234_TIME0\""},
              {"launch \"q\"_TIME4242", {4242}, "remove: ID=\"launch \\\"q\\\"_TIME4242\""},
              {"no-time", {}, "remove: ID=\"no-time\""}};
  const Atom begin = XInternAtom(peer_, "_NET_STARTUP_INFO_BEGIN", False),
             more = XInternAtom(peer_, "_NET_STARTUP_INFO", False);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.id);
    WM_CLOSE();
    ::setenv("DESKTOP_STARTUP_ID", row.id, 1);
    std::string why;
    ASSERT_TRUE(WM_OPEN(kWM_BACKEND_X11, &why)) << why;
    EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr);
    XSelectInput(peer_, DefaultRootWindow(peer_), PropertyChangeMask);
    XSync(peer_, False);
    WindowRef w = ShowDocument("Launched", Rect{60, 40, 200, 240});
    const Window xw = Find("Launched");
    ASSERT_NE(xw, 0u);
    std::string told;
    ASSERT_TRUE(RunUntil([&] {
      while (XPending(peer_) > 0) {
        XEvent ev;
        XNextEvent(peer_, &ev);
        if (ev.type != ClientMessage || ev.xclient.format != 8) continue;
        if (ev.xclient.message_type == begin) told.clear();
        if (ev.xclient.message_type == begin || ev.xclient.message_type == more)
          told.append(ev.xclient.data.b, strnlen(ev.xclient.data.b, 20));
      }
      return told.size() >= std::strlen(row.removal);
    })) << told;
    EXPECT_EQ(told, row.removal);
    EXPECT_EQ(vexa_test::WindowLongs(peer_, xw, "_NET_WM_USER_TIME", XA_CARDINAL), row.userTime);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    XGetWindowProperty(peer_, xw, XInternAtom(peer_, "_NET_STARTUP_ID", False), 0, 64, False,
                       XInternAtom(peer_, "UTF8_STRING", False), &type, &format, &n, &after, &data);
    EXPECT_EQ(data ? std::string(reinterpret_cast<char *>(data), n) : std::string(), row.id);
    if (data) XFree(data);
    XSelectInput(peer_, DefaultRootWindow(peer_), NoEventMask);
    WM_DISPOSE_WINDOW(w);
  }
}

// Under a reparenting manager a window made at the place it last reported (what the program
// saves at its end) comes back exactly where the user left it, start after start: after a drag,
// after a maximise (never partly below the screen), and after a first place that would have
// left the manager's title above the screen.
TEST_F(X11, UnderAReparentingWindowManagerAWindowComesBackWhereItWasLeft) {
  vexa_test::FakeWindowManager manager(display_);
  ASSERT_TRUE(manager.ok());
  enum Change { kNone, kDrag, kMaximise };
  struct Case {
    const char *what;
    s16 top;  // the content's first place
    Change change;
    int frameLeft, frameTop;  // the frame's corner after the change
  };
  for (const Case &c : {Case{"dragged", 80, kDrag, 150, 90}, Case{"maximised", 80, kMaximise, 0, 0},
                        Case{"made with its title above the screen", s16(kWM_MENU_BAR_HEIGHT + 4), kNone, 57, 0}}) {
    SCOPED_TRACE(c.what);
    Rect saved{c.top, 60, s16(c.top + 160), 300};
    XWindowAttributes left{};  // the client as the last start left it: root place and size
    for (int start = 0; start < 4; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      WindowRef w = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, 0, &saved);
      WM_SET_TITLE(w, "Placed");
      WM_SHOW(w);
      Rect known = saved;  // the place the program holds, from the manager's reports
      auto onEvent = [&](const LOOP_EVENT &e) {
        if (e.eventClass == kLOOP_CLASS_WIND && e.kind == kLOOP_WIND_BOUNDS_CHANGED && WM_EVENT_WINDOW(&e) == w)
          known = e.bounds;
      };
      Window client = 0;
      XWindowAttributes now{}, frame{};
      // The client in its frame, on the root, and the program agreeing with where it is.
      auto settled = [&] {
        WM_SYNC();
        client = Framed("Placed");
        vexa_test::IgnoreXErrors quiet(peer_);
        if (!client || !manager.FrameOf(client) || !XGetWindowAttributes(peer_, client, &now) ||
            !XGetWindowAttributes(peer_, manager.FrameOf(client), &frame))
          return false;
        Window child;
        XTranslateCoordinates(peer_, client, DefaultRootWindow(peer_), 0, 0, &now.x, &now.y, &child);
        return known.left == now.x && known.top == now.y + kWM_MENU_BAR_HEIGHT &&
               known.right - known.left == now.width && known.bottom - now.y == now.height;
      };
      // Settled once the frame is on the screen too: a loaded server may report the frame's
      // first place before the program's own move of it.
      ASSERT_TRUE(RunUntil([&] { return settled() && frame.x >= 0 && frame.y >= 0; }, onEvent))
          << "framed on the screen, where the program thinks it is";
      if (start == 0) {
        if (c.change == kMaximise) manager.Maximise(client);
        if (c.change == kDrag) manager.MoveFrame(client, c.frameLeft, c.frameTop);
        ASSERT_TRUE(RunUntil([&] { return settled() && frame.x == c.frameLeft && frame.y == c.frameTop; }, onEvent))
            << "the program told of the user's change";
      } else if (start > 1 || c.change != kMaximise) {  // framed again, a maximised one may shrink once
        EXPECT_EQ(now.x, left.x);
        EXPECT_EQ(now.y, left.y);
        EXPECT_EQ(now.width, left.width);
        EXPECT_EQ(now.height, left.height);
      }
      left = now;
      XWindowAttributes screen;
      XGetWindowAttributes(peer_, DefaultRootWindow(peer_), &screen);
      EXPECT_GE(frame.x, 0);
      EXPECT_GE(frame.y, 0) << "the title on the screen";
      EXPECT_LE(frame.x + frame.width, screen.width);
      EXPECT_LE(frame.y + frame.height, screen.height) << "the bottom on the screen";
      saved = known;
      WM_DISPOSE_WINDOW(w);
      WM_SYNC();
    }
  }
}

}  // namespace
