// The window server's X11 back end: each shown window of the server is a top-level X window
// of its own, framed by the user's window manager, showing its content (and above it, for main
// windows, the menu-bar strip); menus are override-redirect windows; while no main window
// shows, a window holding only the menu bar stands for the program. The X server's input
// becomes loop events, and the window manager's moves, resizes and close boxes too.
//
// This part holds the connection: opening and closing it, its errors and its loss, the relay
// in front of Xlib's stream, the service thread's pump and the main thread's presents. The
// windows, input, selections and screens are in the wm_x11_*.cpp beside it.
#include "wm_x11_internal.h"

#if VEXA_HAVE_X11

#include <X11/Xatom.h>
#include <X11/cursorfont.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "proc.h"
#include "x11_relay.h"

namespace x11_detail {

Display *gDisplay = nullptr;
Atom gDeleteAtom = 0, gProtocols = 0, gNetName = 0, gUtf8 = 0, gType = 0, gTypeNormal = 0, gTypeDialog = 0,
     gTypeUtility = 0, gTypeTooltip = 0, gTypePopupMenu = 0, gState = 0, gStateModal = 0, gStateFullScreen = 0,
     gFrameExtents = 0, gMotifHints = 0;
Cursor gArrow = 0;
// The clipboard and the desktop's drops: atoms, and the unmapped window that owns the
// CLIPBOARD selection and receives what other clients send for it.
Atom gClipboard = 0, gTargets = 0, gTextUtf8 = 0, gClipProp = 0, gDndProp = 0, gXdndAware = 0, gXdndEnter = 0,
     gXdndPosition = 0, gXdndStatus = 0, gXdndLeave = 0, gXdndDrop = 0, gXdndFinished = 0, gXdndSelection = 0,
     gXdndTypeList = 0, gXdndActionCopy = 0, gUriList = 0;
Window gSelWin = 0;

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

std::string gRelayDisplay;  // the display's name, for the relay's thread (set before it starts)

// A packet the relay kept from Xlib, told as an X error: the first of each kind, then how
// many more came in a minute.
void on_relay_drop(const unsigned char *head, u64 count) {
  char place[160];
  if (!head) {
    std::snprintf(place, sizeof place, "%llu more packets naming no request sent dropped within a minute on %s",
                  static_cast<unsigned long long>(count), gRelayDisplay.c_str());
    _WM_REPORT("X Error", 0, place, false);
    return;
  }
  const bool error = head[0] == 0;
  u16 sequence;
  std::memcpy(&sequence, head + 2, 2);
  std::snprintf(place, sizeof place, "%s %u naming no request sent (sequence %u) dropped on %s",
                error ? "an error on request" : "an event of type", unsigned(error ? head[10] : head[0] & 0x7F),
                unsigned(sequence), gRelayDisplay.c_str());
  _WM_REPORT("X Error", error ? head[1] : 0, place, false);
}

std::mutex gXCalls;

Atom atom(const char *name) { return XInternAtom(gDisplay, name, False); }

}  // namespace x11_detail

using namespace x11_detail;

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
  // The relay takes over the stream after a round trip, with nothing on the way either side.
  XSync(gDisplay, False);
  gRelayDisplay = DisplayString(gDisplay);
  std::string relayWhy;
  if (!X11_RELAY_START(ConnectionNumber(gDisplay), NextRequest(gDisplay) - 1, on_relay_drop, &relayWhy))
    _WM_REPORT("X Error", 0, "no relay on " + gRelayDisplay + ": " + relayWhy, false);
  gLost = false;
  gLostTold = false;
  gActive = false;
  {
    std::lock_guard<std::mutex> g(gReportedLock);
    gReported.clear();
  }
  gDeleteAtom = atom("WM_DELETE_WINDOW");
  gProtocols = atom("WM_PROTOCOLS");
  gNetName = atom("_NET_WM_NAME");
  gUtf8 = atom("UTF8_STRING");
  gType = atom("_NET_WM_WINDOW_TYPE");
  gTypeNormal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
  gTypeDialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
  gTypeUtility = atom("_NET_WM_WINDOW_TYPE_UTILITY");
  gTypeTooltip = atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
  gTypePopupMenu = atom("_NET_WM_WINDOW_TYPE_POPUP_MENU");
  gFrameExtents = atom("_NET_FRAME_EXTENTS");
  gMotifHints = atom("_MOTIF_WM_HINTS");
  gState = atom("_NET_WM_STATE");
  gStateModal = atom("_NET_WM_STATE_MODAL");
  gStateFullScreen = atom("_NET_WM_STATE_FULLSCREEN");
  gArrow = XCreateFontCursor(gDisplay, XC_left_ptr);
  gClipboard = atom("CLIPBOARD");
  gTargets = atom("TARGETS");
  gTextUtf8 = atom("text/plain;charset=utf-8");
  gClipProp = atom("VEXA_CLIPBOARD");
  gDndProp = atom("VEXA_DROP");
  gXdndAware = atom("XdndAware");
  gXdndEnter = atom("XdndEnter");
  gXdndPosition = atom("XdndPosition");
  gXdndStatus = atom("XdndStatus");
  gXdndLeave = atom("XdndLeave");
  gXdndDrop = atom("XdndDrop");
  gXdndFinished = atom("XdndFinished");
  gXdndSelection = atom("XdndSelection");
  gXdndTypeList = atom("XdndTypeList");
  gXdndActionCopy = atom("XdndActionCopy");
  gUriList = atom("text/uri-list");
  gSelWin = XCreateSimpleWindow(gDisplay, DefaultRootWindow(gDisplay), -10, -10, 1, 1, 0, 0, 0);
  reset_selections();
  PROC_SET_FRONT_PROC(activate_process);
  take_startup_id();
  watch_screens();
  return true;
}

void _WM_X11_CLOSE() {
  PROC_SET_FRONT_PROC(nullptr);
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!gDisplay) return;
  close_all();
  gClipOwned = false;
  if (gLost.load()) {
    gDeadDisplay = gDisplay;
  } else {
    if (gSelWin) XDestroyWindow(gDisplay, gSelWin);
    if (gArrow) XFreeCursor(gDisplay, gArrow);
    XCloseDisplay(gDisplay);
  }
  X11_RELAY_STOP();
  gArrow = 0;
  gSelWin = 0;
  gDisplay = nullptr;
  gPointerSerial = 0xFFFFFFFF;
}

void _WM_X11_PRESENT(bool layout) {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return;
  if (layout) present_all();
  send_damage();
  XFlush(gDisplay);
  if (usable() && XEventsQueued(gDisplay, QueuedAlready) > 0) _WM_POKE_SERVICE();
}

void _WM_X11_SYNC() {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return;
  XSync(gDisplay, False);
  if (usable() && XEventsQueued(gDisplay, QueuedAlready) > 0) _WM_POKE_SERVICE();
}

void _WM_X11_FORGET(WM_WINDOW *w) {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!gDisplay) return;
  for (auto it = gXWins.begin(); it != gXWins.end(); ++it)
    if ((*it)->serial == w->serial) {
      if ((*it)->window == gGrab) gGrab = 0;  // the grab goes with its window
      destroy_xwin(**it);
      gXWins.erase(it);
      if (usable()) XFlush(gDisplay);
      return;
    }
}

// The X server knows which window the pointer is in; the server's stacking may differ from the
// window manager's, so that window answers first.
bool _WM_X11_FIND(Point where, WindowRef *window, s16 *part) {
  const u32 serial = gPointerSerial.load();
  if (serial == 0xFFFFFFFF) return false;
  int left, top, width, height, strip;
  {
    std::lock_guard<std::mutex> calls(gXCalls);
    XWin *x = find_serial(serial);
    if (!x || !x->mapped) return false;
    left = x->left, top = x->top, width = x->width, height = x->height, strip = x->strip;
  }
  if (where.h < left || where.h >= left + width || where.v < top || where.v >= top + height) return false;
  if (where.v < top + strip) {
    *part = kWM_IN_MENU_BAR;
    return true;
  }
  WM_WINDOW *w = window_of(serial);
  if (!w) {
    *part = kWM_IN_DESK;
    return true;
  }
  if (window) *window = w;
  *part = kWM_IN_CONTENT;
  return true;
}

bool _WM_X11_STRIP_AT(Point where, Rect *strip) {
  std::lock_guard<std::mutex> calls(gXCalls);
  auto holds = [&where](const XWin &x) {
    return where.h >= x.left && where.h < x.left + x.width && where.v >= x.top && where.v < x.top + x.strip;
  };
  // The window the pointer is in first: the strip of a window it covers may lie at that point.
  XWin *best = nullptr;
  for (auto &x : gXWins)
    if (x->mapped && x->strip && x->serial == gPointerSerial.load() && holds(*x)) best = x.get();
  // Else the first that holds it, or failing that the pointer's window (the first one).
  if (!best) {
    for (auto &x : gXWins) {
      if (!x->mapped || !x->strip) continue;
      if (holds(*x)) {
        best = x.get();
        break;
      }
      if (!best || x->serial == gPointerSerial.load()) best = x.get();
    }
  }
  if (!best) return false;
  *strip = Rect{s16(best->top), s16(best->left), s16(best->top + best->strip), s16(best->left + best->width)};
  return true;
}

// A bounds change or close names its window by serial (the service thread holds no pointers).
WindowRef WM_EVENT_WINDOW(const LOOP_EVENT *e) {
  return e && (e->has & kLOOP_HAS_WINDOW) ? window_of(u32(reinterpret_cast<uintptr_t>(e->window))) : nullptr;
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

bool WM_DISPLAY_LOST(std::string *display) {
  if (!gLost.load()) return false;
  if (display) *display = gLostName;
  return true;
}

#else  // built without Xlib: only the headless back end

bool WM_DISPLAY_LOST(std::string *) { return false; }
bool WM_CLIPBOARD_SHARED() { return false; }
bool WM_DESKTOP_DRAG_SHARED() { return false; }
void WM_DESKTOP_DRAG_BEGIN(const std::vector<WM_DRAG_OFFER> &) {}
bool WM_DESKTOP_DRAG_MOVE(Point) { return false; }
bool WM_DESKTOP_DRAG_DROP() { return false; }
void WM_DESKTOP_DRAG_LEAVE() {}
void WM_DESKTOP_DROP_ANSWER(bool) {}
void WM_CLIPBOARD_OWN(const std::string *) {}
bool WM_CLIPBOARD_OWNED() { return false; }
bool WM_CLIPBOARD_READ(std::string *) { return false; }
bool WM_PRIMARY_READ(std::string *) { return false; }

bool _WM_X11_OPEN(std::string *why) {
  if (why) *why = "built without X11 support";
  return false;
}
void _WM_X11_CLOSE() {}
void _WM_X11_SCREENS_CHANGED() {}
bool _WM_X11_READ_SCREENS(std::vector<WM_SCREEN> *, bool) { return false; }
void _WM_X11_PRESENT(bool) {}
int _WM_X11_FD() { return -1; }
void _WM_X11_PUMP() {}
void _WM_X11_SYNC() {}
void _WM_X11_FORGET(WM_WINDOW *) {}
bool _WM_X11_FIND(Point, WindowRef *, s16 *) { return false; }
bool _WM_X11_STRIP_AT(Point, Rect *) { return false; }
WindowRef WM_EVENT_WINDOW(const LOOP_EVENT *) { return nullptr; }

#endif
