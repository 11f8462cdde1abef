// What a test sees of the program's X windows as another client of the X server: the root's
// viewable children, their UTF-8 titles and the row view's add button on screen. Header-only;
// include it after the test framework's headers (Xlib's macros would break them).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vexa_test {

// The program may destroy a window between our listing and our question about it (a menu that
// just closed): the error that brings is no failure, while Xlib's default handler would end
// the test process and leave its children behind.
struct IgnoreXErrors {
  explicit IgnoreXErrors(Display *d) : d_(d), old_(XSetErrorHandler([](Display *, XErrorEvent *) { return 0; })) {}
  ~IgnoreXErrors() {
    XSync(d_, False);
    XSetErrorHandler(old_);
  }
  Display *d_;
  int (*old_)(Display *, XErrorEvent *);
};

// The root's children that are viewable, override-redirect ones (menus) or the others.
inline std::vector<Window> ViewableWindows(Display *d, bool overrideRedirect) {
  IgnoreXErrors quiet(d);
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
        bool(a.override_redirect) == overrideRedirect)
      out.push_back(children[i]);
  }
  if (children) XFree(children);
  return out;
}

// A window's property of 32-bit items (up to 16), as Xlib hands them over (longs); empty when
// the window has none of that type or is gone.
inline std::vector<long> WindowLongs(Display *d, Window w, const char *name, Atom type) {
  IgnoreXErrors quiet(d);
  Atom got = 0;
  int format = 0;
  unsigned long n = 0, left = 0;
  unsigned char *data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 16, False, type, &got, &format, &n, &left, &data) ==
          Success &&
      data && format == 32)
    out.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + n);
  if (data) XFree(data);
  return out;
}

// True when the window says it is a tooltip (_NET_WM_WINDOW_TYPE_TOOLTIP).
inline bool IsTooltip(Display *d, Window w) {
  const std::vector<long> type = WindowLongs(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  return !type.empty() && Atom(type[0]) == XInternAtom(d, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
}

// The viewable override-redirect windows that are not tooltips: open menus and popup lists.
inline std::vector<Window> OpenMenus(Display *d) {
  std::vector<Window> out;
  for (Window w : ViewableWindows(d, true))
    if (!IsTooltip(d, w)) out.push_back(w);
  return out;
}

// The window's _NET_WM_NAME, empty without one.
inline std::string NetWmName(Display *d, Window w) {
  IgnoreXErrors quiet(d);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char *data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
      data)
    out.assign(reinterpret_cast<char *>(data), n);
  if (data) XFree(data);
  return out;
}

// One XDND client message from our window `from` to another client's window `to`.
inline void SendXdnd(Display *d, Window to, Atom type, Window from, long l1, long l2, long l3, long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(from);
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(d, to, False, NoEventMask, &ev);
  XFlush(d);
}

// Answers a selection request as its owner: the bytes in the request's property when the
// request asks for `offered`, else a refusal.
inline void AnswerSelection(Display *d, const XSelectionRequestEvent &r, Atom offered, const std::string &bytes) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  reply.xselection.property = 0;
  if (r.target == offered && r.property) {
    XChangeProperty(d, r.requestor, r.property, offered, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    reply.xselection.property = r.property;
  }
  XSendEvent(d, r.requestor, False, NoEventMask, &reply);
  XFlush(d);
}

// A selection's text as a paste asks for it, on a window of the caller's connection: false
// when the owner refuses or does not answer within 30 s. Events other than the answer that
// arrive meanwhile are dropped.
inline bool ReadSelection(Display *d, Window w, Atom selection, Atom target, std::string *out) {
  const Atom property = XInternAtom(d, "PEER_PASTE", False);
  XConvertSelection(d, selection, target, property, w, CurrentTime);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != SelectionNotify || ev.xselection.selection != selection) continue;
      if (!ev.xselection.property) return false;
      Atom type;
      int format;
      unsigned long n = 0, after = 0;
      unsigned char *data = nullptr;
      XGetWindowProperty(d, w, property, 0, 65536, True, AnyPropertyType, &type, &format, &n, &after, &data);
      if (data) out->assign(reinterpret_cast<char *>(data), n);
      if (data) XFree(data);
      return data != nullptr;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, int(left));
  }
}

// The first viewable window of that size (the program's splash has no title), 0 when none.
inline Window ViewableOfSize(Display *d, int width, int height) {
  IgnoreXErrors quiet(d);
  for (Window w : ViewableWindows(d, false)) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.width == width && a.height == height) return w;
  }
  return 0;
}

// The middle of the row view's add button (a green cross, its bar ten pixels wide and two
// high, its post two wide) within rows [top, bottom) and columns [left, left + 16) of the
// window; false when none is drawn there.
inline bool FindAddButton(Display *d, Window w, int top, int bottom, int left, int *x, int *y) {
  IgnoreXErrors quiet(d);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return false;
  XImage *img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!img) return false;
  auto green = [&](int h, int v) {
    if (h < 0 || v < 0 || h >= a.width || v >= a.height) return false;
    const unsigned long p = XGetPixel(img, h, v);
    return ((p >> 8) & 0xFF) > 0x80 && ((p >> 16) & 0xFF) < 0x60 && (p & 0xFF) < 0x80;
  };
  auto cross = [&](int h, int v) {
    for (int k = 0; k < 10; ++k)
      if (!green(h + k, v) || !green(h + k, v + 1)) return false;
    return green(h + 4, v - 3) && green(h + 5, v - 3) && green(h + 4, v + 4);
  };
  bool found = false;
  for (int v = top; v < bottom && !found; ++v)
    for (int h = left; h < left + 16 && !found; ++h)
      if (cross(h, v)) {
        *x = h + 5;
        *y = v;
        found = true;
      }
  XDestroyImage(img);
  return found;
}

}  // namespace vexa_test
