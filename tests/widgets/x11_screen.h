// A window of the test on an X server of its own, as another client sees it: the window layer
// moved onto the X back end, the X window found by its title, its content's pixels read back
// from the X server, a user's hand on the pointer through XTest, and the press that reaches
// the program. X11Hand is a user on a thread of its own, acting on the root while the program
// runs a modal dialog. Header-only; include it after the test framework's headers (Xlib's
// macros would break them).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loop.h"
#include "qx_elems.h"
#include "qx_view.h"
#include "wait.h"
#include "wm.h"
#include "x11_peer.h"
#include "xvfb.h"

namespace vexa_test {

// Something the program's thread saw, waited for by the user's thread (30 s at most).
class Sighting {
 public:
  void Tell() {
    std::lock_guard<std::mutex> g(lock_);
    seen_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::seconds(30), [this] { return seen_; });
  }
  bool Seen() {
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool seen_ = false;
};

class X11Screen {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the server; Open moves the window layer onto it (after the headless fixture's set-up).
  X11Screen() : xvfb_(std::make_unique<Xvfb>("1024x768x24")) {}
  ~X11Screen() {
    if (peer_) XCloseDisplay(peer_);
  }
  const Xvfb &server() const { return *xvfb_; }
  bool Open(std::string *why) {
    if (xvfb_->display().empty()) {
      *why = xvfb_->why();
      return false;
    }
    WM_CLOSE();
    if (!WM_OPEN(kWM_BACKEND_X11, why)) return false;
    WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 768, 1024}, 32, true}});
    peer_ = XOpenDisplay(xvfb_->display().c_str());
    if (!peer_) *why = "no second connection to the X server";
    return peer_ != nullptr;
  }

  // The view's X window, found by its title within 30 s, and where its content starts in it
  // (below its menu strip). The root's picture of a window of another depth is undefined:
  // pixels are read from the window itself.
  bool Find(const std::string &title, QX_VIEW *view) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      WM_SYNC();
      for (Window w : ViewableWindows(peer_, false)) {
        if (NetWmName(peer_, w) != title) continue;
        XWindowAttributes a;
        Window child;
        if (!XGetWindowAttributes(peer_, w, &a) ||
            !XTranslateCoordinates(peer_, w, DefaultRootWindow(peer_), 0, 0, &rootX_, &rootY_, &child))
          continue;
        u16 width = 0, height = 0;
        QX_VIEW_GET_SIZE(view, &width, &height);
        window_ = w;
        strip_ = a.height - height;
        return true;
      }
      LOOP_RECEIVE_NEXT_EVENT(0.05, nullptr);
    }
    return false;
  }

  // A pixel of the content (its local point) as the X server holds it, 0xRRGGBB; the call
  // asks the server over the connection given, so another thread may use its own.
  unsigned long Pixel(Display *d, s16 v, s16 h) const {
    XImage *img = XGetImage(d, window_, h, strip_ + v, 1, 1, AllPlanes, ZPixmap);
    if (!img) return ~0ul;
    const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
  }
  unsigned long Pixel(s16 v, s16 h) const { return Pixel(peer_, v, h); }
  // How many pixels of a rectangle of the content are not `colour`.
  int CountOther(Rect r, unsigned long colour) const {
    const std::vector<unsigned long> p = Pixels(r);
    if (p.empty()) return -1;
    return int(std::count_if(p.begin(), p.end(), [&](unsigned long c) { return c != colour; }));
  }
  // A rectangle of the content, row by row as 0xRRGGBB; empty when it cannot be read.
  std::vector<unsigned long> Pixels(Rect r) const {
    XImage *img = XGetImage(peer_, window_, r.left, strip_ + r.top, unsigned(r.right - r.left),
                            unsigned(r.bottom - r.top), AllPlanes, ZPixmap);
    std::vector<unsigned long> out;
    if (!img) return out;
    for (int y = 0; y < r.bottom - r.top; ++y)
      for (int x = 0; x < r.right - r.left; ++x) out.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
  }

  // Turns the main loop (the presents of the X back end) until the screen shows what is asked,
  // within 30 s.
  static bool Shows(const std::function<bool()> &what) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      WM_SYNC();
      if (what()) return true;
      LOOP_RECEIVE_NEXT_EVENT(0.05, nullptr);
    }
    return false;
  }
  bool ShowsPixel(s16 v, s16 h, unsigned long want) const {
    return Shows([&] { return Pixel(v, h) == want; });
  }

  // The user's pointer on a connection of the user's own: moves to a local point of the content.
  void MoveTo(Display *d, s16 v, s16 h) const {
    XTestFakeMotionEvent(d, DefaultScreen(d), rootX_ + h, rootY_ + strip_ + v, 0);
    XFlush(d);
  }
  static void Button(Display *d, bool down) {
    XTestFakeButtonEvent(d, 1, down ? True : False, 0);
    XFlush(d);
  }

  // Waits (30 s) for the press to come from the X server; the local point of the view it hit.
  static bool NextPress(QX_VIEW *view, Point *local) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    LOOP_EVENT e;
    while (Clock::now() < deadline) {
      if (LOOP_RECEIVE_NEXT_EVENT(0.1, &e) != kLOOP_OK) continue;
      if (e.eventClass != kLOOP_CLASS_MOUS || e.kind != kLOOP_MOUS_DOWN) continue;
      u16 left = 0, top = 0;
      QX_VIEW_GET_POS(view, &left, &top);
      *local = Point{s16(e.where.v - top), s16(e.where.h - left)};
      return true;
    }
    return false;
  }

 private:
  std::unique_ptr<Xvfb> xvfb_;
  Display *peer_ = nullptr;
  Window window_ = 0;
  int strip_ = 0, rootX_ = 0, rootY_ = 0;
};

// ---- a user's hand on another thread ---------------------------------------------------

// Rows of an open list from its top, at the middle of an item: 2 pixels of border, 16 an item.
inline constexpr int ItemRow(int item) { return 2 + 16 * (item - 1) + 8; }
inline constexpr unsigned long kLit = 0x3366CC;  // a lit item's background

// A rectangle in root coordinates.
struct RootRect {
  Rect r;
  int midV() const { return (r.top + r.bottom) / 2; }
  int midH() const { return (r.left + r.right) / 2; }
};

// The user's side: a connection of its own, the pointer, and what the X server shows.
class X11Hand {
 public:
  explicit X11Hand(const std::string &display) : d_(XOpenDisplay(display.c_str())) {}
  ~X11Hand() {
    if (d_) XCloseDisplay(d_);
  }
  X11Hand(const X11Hand &) = delete;
  X11Hand &operator=(const X11Hand &) = delete;
  bool ok() const { return d_ != nullptr; }
  void Click(int v, int h) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), h, v, 0);
    XTestFakeButtonEvent(d_, 1, True, 0);
    XTestFakeButtonEvent(d_, 1, False, 0);
    XFlush(d_);
  }
  // A key without modifiers (digits, Return), pressed and let go.
  void Key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    XTestFakeKeyEvent(d_, code, True, 0);
    XTestFakeKeyEvent(d_, code, False, 0);
    XFlush(d_);
  }
  // The root's pixels of a rectangle (root coordinates), 0xRRGGBB each.
  std::vector<unsigned long> Pixels(const Rect &r) {
    IgnoreXErrors quiet(d_);
    std::vector<unsigned long> out;
    XImage *img = XGetImage(d_, DefaultRootWindow(d_), r.left, r.top, unsigned(r.right - r.left),
                            unsigned(r.bottom - r.top), AllPlanes, ZPixmap);
    for (int v = 0; img && v < r.bottom - r.top; ++v)
      for (int h = 0; h < r.right - r.left; ++h) out.push_back(XGetPixel(img, h, v) & 0xFFFFFF);
    if (img) XDestroyImage(img);
    return out;
  }
  // The one open list, 0 while none is, and where its top-left lies on the root.
  Window List(int *top, int *left) {
    const std::vector<Window> lists = OpenMenus(d_);
    if (lists.size() != 1) return 0;
    IgnoreXErrors quiet(d_);  // the list may close while we ask
    Window child;
    return XTranslateCoordinates(d_, lists[0], DefaultRootWindow(d_), 0, 0, left, top, &child) ? lists[0] : 0;
  }
  bool Lit(int top, int left, int row) {
    const std::vector<unsigned long> p = Pixels(Rect{s16(top + row), s16(left + 4), s16(top + row + 1), s16(left + 5)});
    return p.size() == 1 && p[0] == kLit;
  }
  bool Titled(const std::string &title) {
    for (Window w : ViewableWindows(d_, false))
      if (NetWmName(d_, w) == title) return true;
    return false;
  }
  // Waits for what is asked, looking at the screen meanwhile.
  static bool Until(const std::function<bool()> &what) {
    return bool(WaitFor("the screen", what, NoPump));
  }

 private:
  Display *d_;
};

// Pixels that show a drawing, not one bare colour.
inline bool Drawn(const std::vector<unsigned long> &p) {
  return !p.empty() && std::count(p.begin(), p.end(), p[0]) != long(p.size());
}

// A popup control drawn again after its list closed: its arrow, at its right end, as in
// `before`, not what the list left on the screen.
inline bool ArrowAsBefore(const std::vector<unsigned long> &now, const std::vector<unsigned long> &before, int width) {
  if (now.size() != before.size() || now.empty()) return false;
  for (size_t at = 0; at < now.size(); ++at)
    if (int(at % size_t(width)) >= width - 16 && now[at] != before[at]) return false;
  return true;
}

// Columns of the rectangle holding dark ink (a field's text is black).
inline int InkColumns(const vexa_test::X11Screen &x, const Rect &r) {
  const std::vector<unsigned long> p = x.Pixels(r);
  const int width = r.right - r.left;
  if (p.size() != size_t(width) * size_t(r.bottom - r.top)) return 0;
  int n = 0;
  for (int h = 0; h < width; ++h)
    for (int v = 0; v < r.bottom - r.top; ++v) {
      const unsigned long c = p[size_t(v) * size_t(width) + size_t(h)];
      if ((c >> 16 & 0xFF) < 0x60 && (c >> 8 & 0xFF) < 0x60 && (c & 0xFF) < 0x60) {
        ++n;
        break;
      }
    }
  return n;
}

// Where an element of a window lies on the root.
inline RootRect RootRectOf(QX_WINDOW *w, s16 index) {
  Rect r{};
  QX_ELEMENT_GETPOS(w, index, &r);
  u16 left = 0, top = 0;
  QX_VIEW_GET_POS(w->view, &left, &top);
  return RootRect{Rect{s16(top + r.top), s16(left + r.left), s16(top + r.bottom), s16(left + r.right)}};
}

}  // namespace vexa_test
