// The program's windows as a user meets them on the test's own X server: found by title,
// clicked and typed into through XTest at points of their content, and read back from the X
// server (XGetImage), never from the program's own buffers. Header-only; include it after the
// test framework's headers (Xlib's macros would break them).
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "x11_peer.h"

namespace relayon_test {

// A point of the root window, or of a window's content (v down, h across).
struct Spot {
  int v, h;
};

// The monitor window's content height as its dialog resource gives it: the rest of the X
// window above it is the menu bar's strip.
constexpr int kMonitorContentHeight = 560;

inline bool Apart(unsigned long a, unsigned long b) {
  for (int shift : {0, 8, 16}) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d > 0x30 || d < -0x30) return true;
  }
  return false;
}
inline bool Red(unsigned long p) { return ((p >> 16) & 0xFF) > 0xB0 && ((p >> 8) & 0xFF) < 0x50 && (p & 0xFF) < 0x50; }
inline bool White(unsigned long p) { return p == 0xFFFFFF; }
inline bool Dark(unsigned long p) { return ((p >> 16) & 0xFF) < 0x40 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40; }

// What an image of a window holds, read from the X server.
class Picture {
 public:
  Picture(Display *d, Window w) {
    XWindowAttributes a;
    vexa_test::IgnoreXErrors quiet(d);
    if (!XGetWindowAttributes(d, w, &a)) return;
    img_.reset(XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap));
    if (img_) width_ = a.width, height_ = a.height;
  }
  explicit operator bool() const { return bool(img_); }
  int width() const { return width_; }
  int height() const { return height_; }
  // 0xRRGGBB; black outside the picture.
  unsigned long at(int h, int v) const {
    if (!img_ || h < 0 || v < 0 || h >= width_ || v >= height_) return 0;
    return XGetPixel(img_.get(), h, v) & 0xFFFFFF;
  }
  // Bands of rows (top to bottom) between top and bottom in which some pixel of [left, right)
  // stands out from the commonest colour of that area (a channel more than a fifth apart): the
  // lines of text, or the highlighted rows, a list shows there. Row lines are too close to
  // stand out, and white lines (frames) neither start nor end a band.
  int InkBands(int top, int bottom, int left, int right) const {
    std::map<unsigned long, int> seen;
    for (int v = top; v < bottom; ++v)
      for (int h = left; h < right; ++h) ++seen[at(h, v)];
    unsigned long ground = 0;
    int most = -1;
    for (const auto &[colour, n] : seen)
      if (n > most) most = n, ground = colour;
    int bands = 0;
    bool inside = false;
    for (int v = top; v < bottom; ++v) {
      bool ink = false, white = false;
      for (int h = left; h < right && !ink; ++h) {
        white = white || White(at(h, v));
        ink = Apart(at(h, v), ground) && !White(at(h, v));
      }
      if (white && !ink) continue;
      if (ink && !inside) ++bands;
      inside = ink;
    }
    return bands;
  }
  // The row areas of the lists (top to bottom) along the column h: each begins below the dark
  // top edge of its frame and ends below the last pixel of the rows' own background (the
  // commonest colour there) before the window's ground (the colour above that edge) comes back
  // for 3 pixels, so that a scroll bar below the rows is left out. Areas under 24 pixels (text
  // fields) are not lists, nor is anything below the menu bar's white strip.
  std::vector<std::pair<int, int>> ListRows(int h) const {
    std::vector<std::pair<int, int>> out;
    for (int v = 1; v + 3 < height_; ++v) {
      if (!Dark(at(h, v)) || Dark(at(h, v - 1))) continue;
      const unsigned long window = at(h, v - 1);
      if (White(window)) continue;  // the menu bar's strip
      const int top = v + 1;
      int end = top;
      std::map<unsigned long, int> seen;
      while (end + 2 < height_ && !(at(h, end) == window && at(h, end + 1) == window && at(h, end + 2) == window))
        ++seen[at(h, end++)];
      if (end - top < 24) continue;
      unsigned long ground = 0;
      int most = -1;
      for (const auto &[colour, n] : seen)
        if (n > most) most = n, ground = colour;
      int last = top;
      for (int k = top; k < end; ++k)
        if (at(h, k) == ground) last = k + 1;
      out.push_back({top, last});
      v = end;
    }
    return out;
  }
  // Some pixel of the area differs from the other picture's.
  bool Differs(const Picture &other, int top, int bottom, int left, int right) const {
    for (int v = top; v < bottom; ++v)
      for (int h = left; h < right; ++h)
        if (at(h, v) != other.at(h, v)) return true;
    return false;
  }

  bool Any(int top, int bottom, int left, int right, bool (*wanted)(unsigned long)) const {
    for (int v = top; v < bottom; ++v)
      for (int h = left; h < right; ++h)
        if (wanted(at(h, v))) return true;
    return false;
  }

 private:
  struct Free {
    void operator()(XImage *i) const { XDestroyImage(i); }
  };
  std::unique_ptr<XImage, Free> img_;
  int width_ = 0, height_ = 0;
};


// The test's own connection to the program's X server, or one the test holds already.
class Desk {
 public:
  explicit Desk(const std::string &display) : d_(XOpenDisplay(display.c_str())), own_(true) {}
  explicit Desk(Display *held) : d_(held), own_(false) {}
  ~Desk() {
    if (d_ && own_) XCloseDisplay(d_);
  }
  Desk(const Desk &) = delete;
  Desk &operator=(const Desk &) = delete;
  Display *display() const { return d_; }

  // The viewable top-level window of that title, 0 when none.
  Window Named(const std::string &title) const {
    for (Window w : vexa_test::ViewableWindows(d_, false))
      if (vexa_test::NetWmName(d_, w) == title) return w;
    return 0;
  }
  std::vector<Window> Popups() const { return vexa_test::OpenMenus(d_); }
  // The height of the menu bar's strip above a main window's content.
  int Strip(Window w) const {
    XWindowAttributes a;
    vexa_test::IgnoreXErrors quiet(d_);
    return XGetWindowAttributes(d_, w, &a) ? a.height - kMonitorContentHeight : 0;
  }
  // A point of the window (below `strip`, its menu bar) as a root point.
  Spot Root(Window w, Spot at, int strip = 0) const {
    int left = 0, top = 0;
    Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &left, &top, &child);
    return Spot{top + strip + at.v, left + at.h};
  }
  void Click(Spot root, unsigned button = 1) const {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), root.h, root.v, 0);
    XTestFakeButtonEvent(d_, button, True, 0);
    XTestFakeButtonEvent(d_, button, False, 0);
    XFlush(d_);
  }
  void Press(Spot root) const {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), root.h, root.v, 0);
    XTestFakeButtonEvent(d_, 1, True, 0);
    XFlush(d_);
  }
  void Release(Spot root) const {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), root.h, root.v, 0);
    XTestFakeButtonEvent(d_, 1, False, 0);
    XFlush(d_);
  }
  // One key, with Control held when asked.
  void Key(KeySym sym, bool control = false) const {
    const KeyCode ctl = XKeysymToKeycode(d_, XK_Control_L), code = XKeysymToKeycode(d_, sym);
    if (control) XTestFakeKeyEvent(d_, ctl, True, 0);
    XTestFakeKeyEvent(d_, code, True, 0);
    XTestFakeKeyEvent(d_, code, False, 0);
    if (control) XTestFakeKeyEvent(d_, ctl, False, 0);
    XFlush(d_);
  }
  // Text typed key by key, shifted where the keyboard needs it.
  void Type(const std::string &text) const {
    static const std::map<char, KeySym> kNamed = {{'[', XK_bracketleft}, {']', XK_bracketright}, {'=', XK_equal},
                                                  {':', XK_colon},       {'/', XK_slash},        {'.', XK_period},
                                                  {'_', XK_underscore},  {'-', XK_minus},        {' ', XK_space}};
    const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
    for (char c : text) {
      const auto named = kNamed.find(c);
      const KeySym sym = named != kNamed.end() ? named->second : XStringToKeysym(std::string(1, c).c_str());
      const KeyCode code = XKeysymToKeycode(d_, sym);
      const bool shifted = XkbKeycodeToKeysym(d_, code, 0, 0) != sym;
      if (shifted) XTestFakeKeyEvent(d_, shift, True, 0);
      XTestFakeKeyEvent(d_, code, True, 0);
      XTestFakeKeyEvent(d_, code, False, 0);
      if (shifted) XTestFakeKeyEvent(d_, shift, False, 0);
    }
    XFlush(d_);
  }
  // The window manager's close box: WM_DELETE_WINDOW, as a window manager sends it.
  void CloseBox(Window w) const {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &ev);
    XFlush(d_);
  }
  void Focus(Window w) const {
    XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    XFlush(d_);
  }
  // The horizontal spans of dark text along the middle of a menu bar's strip: its titles.
  std::vector<std::pair<int, int>> MenuTitles(Window w, int strip) const {
    const Picture p(d_, w);
    std::vector<std::pair<int, int>> spans;
    int start = -1, last = -100;
    for (int h = 0; h < p.width(); ++h) {
      bool dark = false;
      for (int v = 3; v < strip - 3 && !dark; ++v) dark = Dark(p.at(h, v));
      if (!dark) continue;
      if (h - last > 12) {  // a title's letters and words are closer than the gap between titles
        if (start >= 0) spans.push_back({start, last});
        start = h;
      }
      last = h;
    }
    if (start >= 0) spans.push_back({start, last});
    return spans;
  }
  // The root's children from the bottom of the stack to its top.
  std::vector<Window> Stack() const {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n);
    out.assign(children, children + n);
    if (children) XFree(children);
    return out;
  }

 private:
  Display *d_;
  bool own_;
};

}  // namespace relayon_test
