// The window server's X11 back end: one X window per screen showing that screen's composed
// picture (XShm when the server has it, XPutImage otherwise), and the X server's input turned
// into loop events.
//
// Xlib runs threaded (XInitThreads): the service thread reads events, the main thread presents
// and reads back. Keys: the X key symbols map to the platform's virtual key codes and character
// codes; Control acts as the command key, Alt as option and Super as control, as PC keyboards
// are used with the platform. The cursor is the built-in arrow until cursors come from
// resources.
#include "wm_internal.h"

#if VEXA_HAVE_X11

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#if VEXA_HAVE_XSHM
#include <X11/extensions/XShm.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace {

struct XScreenWindow {
  Window window = 0;
  XImage *image = nullptr;
  Rect bounds{};
  bool mapped = false;
#if VEXA_HAVE_XSHM
  XShmSegmentInfo shm{};
  bool useShm = false;
#endif
};

Display *gDisplay = nullptr;
std::vector<XScreenWindow> gXWins;
Atom gDeleteAtom = 0;
Cursor gArrow = 0;
std::mutex gMapLock;  // mapped flags, set by the service thread
std::condition_variable gMapped;

// X errors come to the handler on whichever thread made the request. A probe (the shared
// memory attach, the read-back) looks at the code itself; any other error is reported, once
// per kind of error and request, and the program goes on.
std::atomic<int> gXError{0};
std::atomic<int> gProbing{0};
std::mutex gReportedLock;
std::set<std::pair<int, int>> gReported;  // (error code, request code) already told

int on_x_error(Display *d, XErrorEvent *e) {
  gXError = e->error_code;
  if (gProbing.load()) return 0;
  {
    std::lock_guard<std::mutex> g(gReportedLock);
    if (!gReported.insert({e->error_code, e->request_code}).second) return 0;
  }
  char text[128] = {};
  XGetErrorText(d, e->error_code, text, sizeof text);
  char place[256];
  std::snprintf(place, sizeof place, "%s (request %u.%u, resource 0x%lx) on %s", text, unsigned(e->request_code),
                unsigned(e->minor_code), e->resourceid, DisplayString(d));
  _WM_REPORT("X Error", e->error_code, place, false);
  return 0;
}

// The connection is gone (the server ended, or the link to it broke). Xlib would exit the
// process from its own handler; instead the program is asked to quit, runs its exit, and the
// back end makes no X call from here on. Called once or more, from any thread.
std::atomic<bool> gLost{false};
std::atomic<bool> gLostTold{false};
std::string gLostName;         // written once, before gLost is set
Display *gDeadDisplay = nullptr;  // kept, not closed: closing a dead connection reports it again

void lose_display(Display *d) {
  bool expected = false;
  if (!gLostTold.compare_exchange_strong(expected, true)) return;
  gLostName = DisplayString(d) ? DisplayString(d) : "";
  gLost.store(true);
  _WM_REPORT("X Display Lost", 0, gLostName, true);
  LOOP_ASK_QUIT();
  LOOP_POST_EVENT(_WM_EVENT(kLOOP_CLASS_APPL, kLOOP_APPL_QUIT, 0));
  _WM_POKE_SERVICE();  // its next poll leaves the dead descriptor out
}

int on_x_io_error(Display *d) {
  lose_display(d);
  return 0;
}

// Called where Xlib would exit; returning leaves the connection marked dead instead.
void on_x_io_exit(Display *d, void *) { lose_display(d); }

bool usable() { return gDisplay && !gLost.load(); }

// One thread in Xlib at a time. After an I/O error on one thread, Xlib can leave another that
// was inside a request waiting on its internal lock for good, and the quit never comes.
std::mutex gXCalls;

// A request whose failure the caller handles itself.
struct Probe {
  Probe() {
    gXError = 0;
    ++gProbing;
  }
  ~Probe() { --gProbing; }
};

// One row per key: X key symbol, the platform's virtual key code, its character code.
struct KeyRow {
  KeySym sym;
  u32 keyCode;
  u8 charCode;  // 0: from the text XLookupString gives
};
constexpr KeyRow kKeys[] = {
    {.sym = XK_Return, .keyCode = 36, .charCode = 13},      {.sym = XK_KP_Enter, .keyCode = 76, .charCode = 3},
    {.sym = XK_Tab, .keyCode = 48, .charCode = 9},          {.sym = XK_space, .keyCode = 49, .charCode = 32},
    {.sym = XK_BackSpace, .keyCode = 51, .charCode = 8},    {.sym = XK_Escape, .keyCode = 53, .charCode = 27},
    {.sym = XK_Left, .keyCode = 123, .charCode = 28},       {.sym = XK_Right, .keyCode = 124, .charCode = 29},
    {.sym = XK_Down, .keyCode = 125, .charCode = 31},       {.sym = XK_Up, .keyCode = 126, .charCode = 30},
    {.sym = XK_Home, .keyCode = 115, .charCode = 1},        {.sym = XK_End, .keyCode = 119, .charCode = 4},
    {.sym = XK_Prior, .keyCode = 116, .charCode = 11},      {.sym = XK_Next, .keyCode = 121, .charCode = 12},
    {.sym = XK_Delete, .keyCode = 117, .charCode = 127},    {.sym = XK_Help, .keyCode = 114, .charCode = 5},
    {.sym = XK_F1, .keyCode = 122, .charCode = 16},         {.sym = XK_F2, .keyCode = 120, .charCode = 16},
    {.sym = XK_F3, .keyCode = 99, .charCode = 16},          {.sym = XK_F4, .keyCode = 118, .charCode = 16},
    {.sym = XK_F5, .keyCode = 96, .charCode = 16},          {.sym = XK_F6, .keyCode = 97, .charCode = 16},
    {.sym = XK_F7, .keyCode = 98, .charCode = 16},          {.sym = XK_F8, .keyCode = 100, .charCode = 16},
    {.sym = XK_F9, .keyCode = 101, .charCode = 16},         {.sym = XK_F10, .keyCode = 109, .charCode = 16},
    {.sym = XK_F11, .keyCode = 103, .charCode = 16},        {.sym = XK_F12, .keyCode = 111, .charCode = 16},
    {.sym = XK_a, .keyCode = 0, .charCode = 0},  {.sym = XK_s, .keyCode = 1, .charCode = 0},
    {.sym = XK_d, .keyCode = 2, .charCode = 0},  {.sym = XK_f, .keyCode = 3, .charCode = 0},
    {.sym = XK_h, .keyCode = 4, .charCode = 0},  {.sym = XK_g, .keyCode = 5, .charCode = 0},
    {.sym = XK_z, .keyCode = 6, .charCode = 0},  {.sym = XK_x, .keyCode = 7, .charCode = 0},
    {.sym = XK_c, .keyCode = 8, .charCode = 0},  {.sym = XK_v, .keyCode = 9, .charCode = 0},
    {.sym = XK_b, .keyCode = 11, .charCode = 0}, {.sym = XK_q, .keyCode = 12, .charCode = 0},
    {.sym = XK_w, .keyCode = 13, .charCode = 0}, {.sym = XK_e, .keyCode = 14, .charCode = 0},
    {.sym = XK_r, .keyCode = 15, .charCode = 0}, {.sym = XK_y, .keyCode = 16, .charCode = 0},
    {.sym = XK_t, .keyCode = 17, .charCode = 0}, {.sym = XK_1, .keyCode = 18, .charCode = 0},
    {.sym = XK_2, .keyCode = 19, .charCode = 0}, {.sym = XK_3, .keyCode = 20, .charCode = 0},
    {.sym = XK_4, .keyCode = 21, .charCode = 0}, {.sym = XK_6, .keyCode = 22, .charCode = 0},
    {.sym = XK_5, .keyCode = 23, .charCode = 0}, {.sym = XK_equal, .keyCode = 24, .charCode = 0},
    {.sym = XK_9, .keyCode = 25, .charCode = 0}, {.sym = XK_7, .keyCode = 26, .charCode = 0},
    {.sym = XK_minus, .keyCode = 27, .charCode = 0}, {.sym = XK_8, .keyCode = 28, .charCode = 0},
    {.sym = XK_0, .keyCode = 29, .charCode = 0}, {.sym = XK_bracketright, .keyCode = 30, .charCode = 0},
    {.sym = XK_o, .keyCode = 31, .charCode = 0}, {.sym = XK_u, .keyCode = 32, .charCode = 0},
    {.sym = XK_bracketleft, .keyCode = 33, .charCode = 0}, {.sym = XK_i, .keyCode = 34, .charCode = 0},
    {.sym = XK_p, .keyCode = 35, .charCode = 0}, {.sym = XK_l, .keyCode = 37, .charCode = 0},
    {.sym = XK_j, .keyCode = 38, .charCode = 0}, {.sym = XK_apostrophe, .keyCode = 39, .charCode = 0},
    {.sym = XK_k, .keyCode = 40, .charCode = 0}, {.sym = XK_semicolon, .keyCode = 41, .charCode = 0},
    {.sym = XK_backslash, .keyCode = 42, .charCode = 0}, {.sym = XK_comma, .keyCode = 43, .charCode = 0},
    {.sym = XK_slash, .keyCode = 44, .charCode = 0}, {.sym = XK_n, .keyCode = 45, .charCode = 0},
    {.sym = XK_m, .keyCode = 46, .charCode = 0}, {.sym = XK_period, .keyCode = 47, .charCode = 0},
    {.sym = XK_grave, .keyCode = 50, .charCode = 0},
};

// X modifier masks to the platform's bits (command 0x100, shift 0x200, caps 0x400, option
// 0x800, control 0x1000).
u32 platform_modifiers(unsigned state) {
  u32 m = 0;
  if (state & ShiftMask) m |= 0x200;
  if (state & LockMask) m |= 0x400;
  if (state & ControlMask) m |= 0x100;
  if (state & Mod1Mask) m |= 0x800;
  if (state & Mod4Mask) m |= 0x1000;
  return m;
}

XScreenWindow *find_xwin(Window w) {
  for (XScreenWindow &x : gXWins)
    if (x.window == w) return &x;
  return nullptr;
}

void destroy_image(XScreenWindow &x) {
  if (!x.image) return;
#if VEXA_HAVE_XSHM
  if (x.useShm) {
    if (!gLost.load()) XShmDetach(gDisplay, &x.shm);
    XDestroyImage(x.image);
    shmdt(x.shm.shmaddr);
    x.useShm = false;
    x.image = nullptr;
    return;
  }
#endif
  XDestroyImage(x.image);  // frees the data too
  x.image = nullptr;
}

void make_image(XScreenWindow &x) {
  int scr = DefaultScreen(gDisplay);
  Visual *visual = DefaultVisual(gDisplay, scr);
  int depth = DefaultDepth(gDisplay, scr);
  unsigned w = unsigned(x.bounds.right - x.bounds.left), h = unsigned(x.bounds.bottom - x.bounds.top);
#if VEXA_HAVE_XSHM
  if (XShmQueryExtension(gDisplay)) {
    x.image = XShmCreateImage(gDisplay, visual, unsigned(depth), ZPixmap, nullptr, &x.shm, w, h);
    if (x.image) {
      x.shm.shmid = shmget(IPC_PRIVATE, size_t(x.image->bytes_per_line) * h, IPC_CREAT | 0600);
      x.shm.shmaddr = x.shm.shmid >= 0 ? static_cast<char *>(shmat(x.shm.shmid, nullptr, 0)) : reinterpret_cast<char *>(-1);
      if (x.shm.shmaddr != reinterpret_cast<char *>(-1)) {
        x.image->data = x.shm.shmaddr;
        x.shm.readOnly = False;
        {
          Probe probe;
          XShmAttach(gDisplay, &x.shm);
          XSync(gDisplay, False);
        }
        shmctl(x.shm.shmid, IPC_RMID, nullptr);  // goes away with the last detach
        if (!gXError) {
          x.useShm = true;
          return;
        }
        shmdt(x.shm.shmaddr);
      } else if (x.shm.shmid >= 0) {
        shmctl(x.shm.shmid, IPC_RMID, nullptr);
      }
      x.image->data = nullptr;
      XDestroyImage(x.image);
      x.image = nullptr;
    }
  }
#endif
  char *data = static_cast<char *>(std::calloc(size_t(w) * h, 4));
  x.image = XCreateImage(gDisplay, visual, unsigned(depth), ZPixmap, 0, data, w, h, 32, 0);
  if (!x.image) std::free(data);
}

void open_windows() {
  int scr = DefaultScreen(gDisplay);
  // The XShm image keeps the address of its segment record: records never move once made.
  gXWins.reserve(WM_SCREEN_COUNT());
  for (u16 i = 0; i < WM_SCREEN_COUNT(); ++i) {
    WM_SCREEN s;
    WM_GET_SCREEN(i, &s);
    XScreenWindow &x = gXWins.emplace_back();
    x.bounds = s.bounds;
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(gDisplay, scr);
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
    a.cursor = gArrow;
    x.window = XCreateWindow(gDisplay, RootWindow(gDisplay, scr), s.bounds.left, s.bounds.top,
                             unsigned(s.bounds.right - s.bounds.left), unsigned(s.bounds.bottom - s.bounds.top), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask | CWCursor, &a);
    std::string name = "VEXA Relayon - screen " + std::to_string(i);
    XStoreName(gDisplay, x.window, name.c_str());
    XSetWMProtocols(gDisplay, x.window, &gDeleteAtom, 1);
    make_image(x);
    XMapWindow(gDisplay, x.window);
  }
  XFlush(gDisplay);
}

void close_windows() {
  const bool live = !gLost.load();
  for (XScreenWindow &x : gXWins) {
    destroy_image(x);
    if (live) XDestroyWindow(gDisplay, x.window);
  }
  gXWins.clear();
  if (live) XFlush(gDisplay);
}

// The screen's picture in 32 bits, whatever its depth.
GWorldPtr composed_32(u16 index) {
  GWorldPtr world = WM_COMPOSE_SCREEN(index);
  if (!world || world->pixmap.pixelSize == 32) return world;
  GWorldPtr deep = nullptr;
  Rect r = world->pixmap.bounds;
  if (NewGWorld(&deep, 32, &r, nullptr, nullptr, 0) == noErr) {
    CGrafPtr sp;
    GDHandle sd;
    GetGWorld(&sp, &sd);
    SetGWorld(deep, nullptr);
    CopyBits(&world->pixmap, &deep->pixmap, &r, &r, srcCopy, nullptr);
    SetGWorld(sp, sd);
  }
  DisposeGWorld(world);
  return deep;
}

int mask_shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

void pack(const GWorldPtr world, XImage *img) {
  const PixMap &pm = world->pixmap;
  const int rs = mask_shift(img->red_mask), gs = mask_shift(img->green_mask), bs = mask_shift(img->blue_mask);
  for (int v = 0; v < img->height; ++v) {
    const u8 *row = pm.baseAddr + size_t(v) * pm.rowBytes;
    for (int h = 0; h < img->width; ++h) {
      const u8 *p = row + size_t(h) * 4;  // A R G B
      unsigned long px = (((unsigned long)p[1] << rs) & img->red_mask) | (((unsigned long)p[2] << gs) & img->green_mask) |
                         (((unsigned long)p[3] << bs) & img->blue_mask);
      XPutPixel(img, h, v, px);
    }
  }
}

void present(XScreenWindow &x, u16 index) {
  if (!x.image || gLost.load()) return;
  GWorldPtr world = composed_32(index);
  if (!world) return;
  pack(world, x.image);
  DisposeGWorld(world);
  GC gc = DefaultGC(gDisplay, DefaultScreen(gDisplay));
#if VEXA_HAVE_XSHM
  if (x.useShm) {
    XShmPutImage(gDisplay, x.window, gc, x.image, 0, 0, 0, 0, unsigned(x.image->width), unsigned(x.image->height), False);
    XSync(gDisplay, False);  // the segment is drawn into again on the next present
    return;
  }
#endif
  XPutImage(gDisplay, x.window, gc, x.image, 0, 0, 0, 0, unsigned(x.image->width), unsigned(x.image->height));
  XFlush(gDisplay);
}

void post_mouse(u32 kind, const XScreenWindow &x, int px, int py, unsigned state, u16 button) {
  Point where{s16(x.bounds.top + py), s16(x.bounds.left + px)};
  u32 mods = platform_modifiers(state);
  bool down = kind == 1 ? true : kind == 2 ? false : (state & (Button1Mask | Button2Mask | Button3Mask)) != 0;
  _WM_NOTE_POINTER(where, down, mods);
  _WM_POST_MOUSE(kind, where, button, mods);
}

void post_key(XKeyEvent *k, bool down) {
  char text[8] = {};
  KeySym sym = 0;
  int n = XLookupString(k, text, sizeof text, &sym, nullptr);
  KeySym lower = sym >= XK_A && sym <= XK_Z ? sym + (XK_a - XK_A) : sym;
  const KeyRow *row = nullptr;
  for (const KeyRow &r : kKeys)
    if (r.sym == lower) row = &r;
  if (!row && n != 1) return;  // a key with neither a code nor a character: nothing to tell
  u8 charCode = row && row->charCode ? row->charCode : u8(n == 1 ? text[0] : 0);
  // With Control as the command key, the character is the key's own, not a control code.
  if ((k->state & ControlMask) && lower >= XK_a && lower <= XK_z) charCode = u8(lower);
  _WM_POST_KEY(down ? 1 : 3, row ? row->keyCode : 0x7F, charCode, platform_modifiers(k->state));
}

void handle(XEvent &ev) {
  XScreenWindow *x = find_xwin(ev.xany.window);
  if (!x) return;
  switch (ev.type) {
    case Expose:
      if (ev.xexpose.count == 0) _WM_PRESENT_DUE();  // on the main thread, where windows are drawn
      break;
    case MapNotify: {
      std::lock_guard<std::mutex> g(gMapLock);
      x->mapped = true;
      gMapped.notify_all();
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      unsigned b = ev.xbutton.button;
      bool press = ev.type == ButtonPress;
      if (b >= 4 && b <= 7) {
        if (press)
          _WM_POST_WHEEL(Point{s16(x->bounds.top + ev.xbutton.y), s16(x->bounds.left + ev.xbutton.x)},
                         (b == 4 || b == 6) ? 1 : -1, b <= 5 ? 1 : 0, platform_modifiers(ev.xbutton.state));
        break;
      }
      u16 button = b == 1 ? 1 : b == 3 ? 2 : b == 2 ? 3 : u16(b);
      post_mouse(press ? 1 : 2, *x, ev.xbutton.x, ev.xbutton.y, ev.xbutton.state, button);
      break;
    }
    case MotionNotify: {
      bool dragging = ev.xmotion.state & (Button1Mask | Button2Mask | Button3Mask);
      post_mouse(dragging ? 6 : 5, *x, ev.xmotion.x, ev.xmotion.y, ev.xmotion.state, 0);
      break;
    }
    case KeyPress:
    case KeyRelease:
      post_key(&ev.xkey, ev.type == KeyPress);
      break;
    case FocusIn:
      _WM_POST_APPL(1);
      break;
    case FocusOut:
      _WM_POST_APPL(2);
      break;
    case ClientMessage:
      if (Atom(ev.xclient.data.l[0]) == gDeleteAtom) WM_INJECT_QUIT();
      break;
  }
}

}  // namespace

bool _WM_X11_OPEN(std::string *why) {
  if (gDisplay) return true;
  XInitThreads();
  XSetIOErrorHandler(on_x_io_error);
  XSetErrorHandler(on_x_error);
  gDisplay = XOpenDisplay(nullptr);
  if (!gDisplay) {
    const char *d = std::getenv("DISPLAY");
    if (why) *why = std::string("cannot open X display '") + (d ? d : "") + "'";
    return false;
  }
  XSetIOErrorExitHandler(gDisplay, on_x_io_exit, nullptr);
  gLost = false;
  gLostTold = false;
  {
    std::lock_guard<std::mutex> g(gReportedLock);
    gReported.clear();
  }
  gDeleteAtom = XInternAtom(gDisplay, "WM_DELETE_WINDOW", False);
  gArrow = XCreateFontCursor(gDisplay, XC_left_ptr);
  open_windows();
  return true;
}

void _WM_X11_CLOSE() {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!gDisplay) return;
  close_windows();
  if (gLost.load()) {
    gDeadDisplay = gDisplay;
  } else {
    if (gArrow) XFreeCursor(gDisplay, gArrow);
    XCloseDisplay(gDisplay);
  }
  gArrow = 0;
  gDisplay = nullptr;
}

void _WM_X11_SCREENS_CHANGED() {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return;
  close_windows();
  open_windows();
}

void _WM_X11_PRESENT() {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return;
  for (u16 i = 0; i < gXWins.size(); ++i) present(gXWins[i], i);
  if (usable() && XEventsQueued(gDisplay, QueuedAlready) > 0) _WM_POKE_SERVICE();
}

int _WM_X11_FD() { return usable() ? ConnectionNumber(gDisplay) : -1; }

void _WM_X11_PUMP() {
  std::lock_guard<std::mutex> calls(gXCalls);
  while (usable() && XPending(gDisplay) > 0) {
    XEvent ev;
    XNextEvent(gDisplay, &ev);
    handle(ev);
  }
}

GWorldPtr _WM_X11_READ_SCREEN(u16 index) {
  if (!usable() || index >= gXWins.size()) return nullptr;
  XScreenWindow &x = gXWins[index];
  {
    // The window shows nothing until the server mapped it.
    _WM_POKE_SERVICE();
    std::unique_lock<std::mutex> g(gMapLock);
    if (!gMapped.wait_for(g, std::chrono::seconds(20), [&] { return x.mapped || gLost.load(); }) || gLost.load())
      return nullptr;
  }
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return nullptr;
  present(x, index);
  XSync(gDisplay, False);
  unsigned w = unsigned(x.bounds.right - x.bounds.left), h = unsigned(x.bounds.bottom - x.bounds.top);
  XImage *img = nullptr;
  {
    Probe probe;  // no picture: the caller composes one instead
    img = gLost.load() ? nullptr : XGetImage(gDisplay, x.window, 0, 0, w, h, AllPlanes, ZPixmap);
  }
  if (!img) return nullptr;
  GWorldPtr world = nullptr;
  Rect r{0, 0, s16(h), s16(w)};
  if (NewGWorld(&world, 32, &r, nullptr, nullptr, 0) == noErr) {
    const int rs = mask_shift(img->red_mask), gs = mask_shift(img->green_mask), bs = mask_shift(img->blue_mask);
    for (unsigned v = 0; v < h; ++v)
      for (unsigned hh = 0; hh < w; ++hh) {
        unsigned long px = XGetPixel(img, int(hh), int(v));
        u8 *p = world->pixmap.baseAddr + size_t(v) * world->pixmap.rowBytes + size_t(hh) * 4;
        p[0] = 0;
        p[1] = u8((px & img->red_mask) >> rs);
        p[2] = u8((px & img->green_mask) >> gs);
        p[3] = u8((px & img->blue_mask) >> bs);
      }
  }
  XDestroyImage(img);
  if (XEventsQueued(gDisplay, QueuedAlready) > 0) _WM_POKE_SERVICE();
  return world;
}

bool WM_DISPLAY_LOST(std::string *display) {
  if (!gLost.load()) return false;
  if (display) *display = gLostName;
  return true;
}

#else  // built without Xlib: only the headless back end

bool WM_DISPLAY_LOST(std::string *) { return false; }

bool _WM_X11_OPEN(std::string *why) {
  if (why) *why = "built without X11 support";
  return false;
}
void _WM_X11_CLOSE() {}
void _WM_X11_SCREENS_CHANGED() {}
void _WM_X11_PRESENT() {}
int _WM_X11_FD() { return -1; }
void _WM_X11_PUMP() {}
GWorldPtr _WM_X11_READ_SCREEN(u16) { return nullptr; }

#endif
