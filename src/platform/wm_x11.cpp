// The window server's X11 back end: each shown window of the server is a top-level X window
// of its own, framed by the user's window manager, showing its content (and above it, for main
// windows, the menu-bar strip); menus are override-redirect windows; while no main window
// shows, a window holding only the menu bar stands for the program. The X server's input
// becomes loop events, and the window manager's moves, resizes and close boxes too.
//
// Xlib runs threaded (XInitThreads), and one thread at a time makes X calls (gXCalls): the
// service thread reads events, the main thread presents. The records of the X windows are
// changed only with gXCalls held, so the service thread may read them while it pumps.
// Keys: the X key symbols map to the platform's virtual key codes and character codes;
// Control acts as the command key, Alt as option and Super as control, as PC keyboards are
// used with the platform.
#include "wm_internal.h"

#if VEXA_HAVE_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#if VEXA_HAVE_XSHM
#include <X11/extensions/XShm.h>
#endif
#if VEXA_HAVE_XRANDR
#include <X11/extensions/Xrandr.h>
#endif
#if VEXA_HAVE_XINERAMA
#include <X11/extensions/Xinerama.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "cp1252.h"
#include "x11_relay.h"
#include "damage.h"
#include "file_url.h"
#include "proc.h"

namespace {

constexpr u32 kMenuBarWindow = 0;  // the serial of the window that holds only the menu bar
constexpr int kMenuBarWindowWidth = 480;

// One X window: of a server window (by its serial), or the menu-bar window.
struct XWin {
  u32 serial = 0;
  Window window = 0;
  XImage *image = nullptr;
  int width = 0, height = 0;  // of the X window
  int left = 0, top = 0;      // root position of the X window's top-left corner
  int strip = 0;              // height of the menu-bar strip at its top
  bool mapped = false, popup = false;
  bool fitted = false;  // its first place in the window manager's frame was kept on the screen
  std::string title;
  u16 role = 0xFFFF;
  Window transientFor = 0;
  s16 limits[4] = {-1, -1, -1, -1};
  long motif = -1;  // the functions last told in _MOTIF_WM_HINTS; 0: none told
  s16 cursor = -1;
  DamageList damage;  // X-window rectangles to send at the next present (exposed, remapped, resized)
#if VEXA_HAVE_XSHM
  XShmSegmentInfo shm{};
  bool useShm = false;
#endif
};

Display *gDisplay = nullptr;
std::vector<std::unique_ptr<XWin>> gXWins;  // the XShm image keeps its segment record's address
Atom gDeleteAtom = 0, gProtocols = 0, gNetName = 0, gUtf8 = 0, gType = 0, gTypeNormal = 0, gTypeDialog = 0,
     gTypeUtility = 0, gTypeTooltip = 0, gTypePopupMenu = 0, gState = 0, gStateModal = 0, gStateFullScreen = 0,
     gFrameExtents = 0, gMotifHints = 0;
Cursor gArrow = 0;
std::map<s16, Cursor> gCursors;
// The clipboard and the desktop's drops: atoms, and the unmapped window that owns the
// CLIPBOARD selection and receives what other clients send for it.
Atom gClipboard = 0, gTargets = 0, gTextUtf8 = 0, gClipProp = 0, gDndProp = 0, gXdndAware = 0, gXdndEnter = 0,
     gXdndPosition = 0, gXdndStatus = 0, gXdndLeave = 0, gXdndDrop = 0, gXdndFinished = 0, gXdndSelection = 0,
     gXdndTypeList = 0, gXdndActionCopy = 0, gUriList = 0;
Window gSelWin = 0;
std::atomic<u32> gPointerSerial{0xFFFFFFFF};  // the window the pointer was last in
WM_SERVER_CLOCK gServerClock;  // the server's input times on our ticks; under gXCalls
std::atomic<bool> gActive{false};
std::vector<Window> gLastOrder;  // the stacking last told to the X server
Window gGrab = 0;  // the open menu that holds the pointer, so a click anywhere reaches it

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

XWin *find_xwin(Window w) {
  for (auto &x : gXWins)
    if (x->window == w) return x.get();
  return nullptr;
}

XWin *find_serial(u32 serial) {
  for (auto &x : gXWins)
    if (x->serial == serial) return x.get();
  return nullptr;
}

WM_WINDOW *window_of(u32 serial) {
  for (WM_WINDOW *w : _WM_WINDOWS())
    if (w->serial == serial) return w;
  return nullptr;
}

void destroy_image(XWin &x) {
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

void make_image(XWin &x) {
  int scr = DefaultScreen(gDisplay);
  Visual *visual = DefaultVisual(gDisplay, scr);
  int depth = DefaultDepth(gDisplay, scr);
  unsigned w = unsigned(std::max(1, x.width)), h = unsigned(std::max(1, x.height));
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

void destroy_xwin(XWin &x) {
  destroy_image(x);
  if (!gLost.load() && x.window) XDestroyWindow(gDisplay, x.window);
  x.window = 0;
}

// What an X window shows of a server window, or of the program with no main window.
struct Wanted {
  u32 serial;
  int left, top, width, height, strip;
  bool popup;
  u16 role;
  std::string title;  // UTF-8
  const WM_WINDOW *owner;
  s16 limits[4];
};

Wanted wanted_of(const WM_WINDOW *w) {
  Wanted d{};
  d.serial = w->serial;
  d.popup = w->frame == kWM_FRAME_POPUP || w->role == kWM_ROLE_TOOLTIP;
  d.role = w->role;
  d.strip = !d.popup && w->role == kWM_ROLE_NORMAL && w->frame != kWM_FRAME_DRAWER ? kWM_MENU_BAR_HEIGHT : 0;
  d.left = w->content.left;
  d.top = w->content.top - d.strip;
  d.width = std::max(1, w->content.right - w->content.left);
  d.height = std::max(1, w->content.bottom - w->content.top + d.strip);
  d.title = cp1252::to_utf8(reinterpret_cast<const u8 *>(w->title.data()), w->title.size());
  // The window manager shows and lists every window by its title: an untitled dialog or the
  // splash goes by the program's name.
  if (d.title.empty() && !d.popup) d.title = _WM_PROGRAM_NAME();
  d.owner = w->owner;
  const s16 l[4] = {w->minWidth, w->minHeight, w->maxWidth, w->maxHeight};
  for (int k = 0; k < 4; ++k) d.limits[k] = l[k] ? s16(l[k] + (k % 2 ? d.strip : 0)) : 0;
  return d;
}

Wanted wanted_menu_bar() {
  Wanted d{};
  d.serial = kMenuBarWindow;
  d.width = kMenuBarWindowWidth;
  d.height = kWM_MENU_BAR_HEIGHT;
  d.strip = kWM_MENU_BAR_HEIGHT;
  d.role = kWM_ROLE_NORMAL;
  d.title = _WM_PROGRAM_NAME();
  const s16 fixed[4] = {s16(d.width), s16(d.height), s16(d.width), s16(d.height)};
  std::copy(fixed, fixed + 4, d.limits);
  return d;
}

Atom atom(const char *name) { return XInternAtom(gDisplay, name, False); }

void set_title(XWin &x, const std::string &utf8) {
  if (x.title == utf8) return;
  x.title = utf8;
  XStoreName(gDisplay, x.window, cp1252::from_utf8(utf8).c_str());
  XChangeProperty(gDisplay, x.window, gNetName, gUtf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(utf8.data()), int(utf8.size()));
}

void set_size_hints(XWin &x, const Wanted &d) {
  if (std::equal(d.limits, d.limits + 4, x.limits)) return;
  std::copy(d.limits, d.limits + 4, x.limits);
  XSizeHints *h = XAllocSizeHints();
  if (!h) return;
  // Static gravity: the place asked for is the window's own, not its frame's, as the place the
  // manager reports (and the program saves) is; otherwise each start would add the title's height.
  h->flags = PPosition | USPosition | PWinGravity;
  h->win_gravity = StaticGravity;
  h->x = d.left;
  h->y = d.top;
  if (d.limits[0] || d.limits[1]) {
    h->flags |= PMinSize;
    h->min_width = d.limits[0];
    h->min_height = d.limits[1];
  }
  if (d.limits[2] || d.limits[3]) {
    h->flags |= PMaxSize;
    h->max_width = d.limits[2] ? d.limits[2] : 32767;
    h->max_height = d.limits[3] ? d.limits[3] : 32767;
  }
  XSetWMNormalHints(gDisplay, x.window, h);
  XFree(h);
}

// The window type, the modal state and whom a dialog or floating window belongs to.
void set_role(XWin &x, const Wanted &d, Window owner) {
  if (x.role == d.role && x.transientFor == owner) return;
  x.role = d.role;
  x.transientFor = owner;
  Atom type = d.role == kWM_ROLE_UTILITY ? gTypeUtility
              : d.role == kWM_ROLE_DIALOG || d.role == kWM_ROLE_MODAL ? gTypeDialog
                                                                      : gTypeNormal;
  XChangeProperty(gDisplay, x.window, gType, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&type), 1);
  if (d.role == kWM_ROLE_MODAL || d.role == kWM_ROLE_FULL_SCREEN)
    XChangeProperty(gDisplay, x.window, gState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(d.role == kWM_ROLE_MODAL ? &gStateModal : &gStateFullScreen), 1);
  else
    XDeleteProperty(gDisplay, x.window, gState);
  if (owner)
    XSetTransientForHint(gDisplay, x.window, owner);
  else
    XDeleteProperty(gDisplay, x.window, XA_WM_TRANSIENT_FOR);
}

// The Motif hints' bits (MwmUtil.h), which window managers read for the frame's buttons and
// the moves they offer.
constexpr long kMwmHintsFunctions = 1L << 0, kMwmHintsDecorations = 1L << 1;
constexpr long kMwmFuncResize = 1L << 1, kMwmFuncMove = 1L << 2, kMwmFuncMinimize = 1L << 3,
               kMwmFuncMaximize = 1L << 4, kMwmFuncClose = 1L << 5;
constexpr long kMwmDecorBorder = 1L << 1, kMwmDecorResizeH = 1L << 2, kMwmDecorTitle = 1L << 3,
               kMwmDecorMenu = 1L << 4, kMwmDecorMinimize = 1L << 5, kMwmDecorMaximize = 1L << 6;

// Size limits alone leave the maximise and minimise buttons on many managers' frames: a window
// of one size drops resizing and maximising, a dialog (and a floating window of one size, the
// about box) minimising, as desktop toolkits tell them. Other windows keep everything the
// manager offers.
void set_motif_hints(XWin &x, const Wanted &d) {
  const bool fixed = d.limits[0] && d.limits[0] == d.limits[2] && d.limits[1] && d.limits[1] == d.limits[3];
  const bool dialog = d.role == kWM_ROLE_DIALOG || d.role == kWM_ROLE_MODAL || (fixed && d.role == kWM_ROLE_UTILITY);
  long functions = kMwmFuncResize | kMwmFuncMove | kMwmFuncMinimize | kMwmFuncMaximize | kMwmFuncClose;
  long decorations = kMwmDecorBorder | kMwmDecorResizeH | kMwmDecorTitle | kMwmDecorMenu | kMwmDecorMinimize |
                     kMwmDecorMaximize;
  if (fixed) {
    functions &= ~(kMwmFuncResize | kMwmFuncMaximize);
    decorations &= ~(kMwmDecorResizeH | kMwmDecorMaximize);
  }
  if (dialog) {
    functions &= ~kMwmFuncMinimize;
    decorations &= ~kMwmDecorMinimize;
  }
  if (!fixed && !dialog) functions = 0;
  if (x.motif == functions) return;
  x.motif = functions;
  if (!functions) {
    XDeleteProperty(gDisplay, x.window, gMotifHints);
    return;
  }
  const long hints[5] = {kMwmHintsFunctions | kMwmHintsDecorations, functions, decorations, 0, 0};
  XChangeProperty(gDisplay, x.window, gMotifHints, gMotifHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(hints), 5);
}

// ---- processes' windows ------------------------------------------------------------------

// Which process shows the window, and on which machine (EWMH wants both, so that a pid is
// never taken for one of another host's): another program brings ours to the front by it.
void tell_process(Window w) {
  const long pid = long(::getpid());
  XChangeProperty(gDisplay, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(&pid), 1);
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0])
    XChangeProperty(gDisplay, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(host), int(std::strlen(host)));
}

// The 32-bit items of a window's property (XGetWindowProperty hands them out as longs).
std::vector<long> property_longs(Window w, Atom property, Atom type) {
  std::vector<long> out;
  Atom got = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(gDisplay, w, property, 0, 4096, False, type, &got, &format, &count, &after, &data) ==
          Success &&
      data && format == 32) {
    const long *items = reinterpret_cast<const long *>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// Asks the window manager to activate the first window of the process it lists
// (_NET_ACTIVE_WINDOW, as a pager asks, since the user's command stands behind it); false
// when it lists none.
bool activate_process(pid_t pid) {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return false;
  const Atom pidAtom = atom("_NET_WM_PID");
  const Window root = DefaultRootWindow(gDisplay);
  // The clients the window manager lists: without a manager there is none to ask.
  for (long listed : property_longs(root, atom("_NET_CLIENT_LIST"), XA_WINDOW)) {
    const Window w = Window(listed);
    const std::vector<long> owner = property_longs(w, pidAtom, XA_CARDINAL);
    if (owner.size() != 1 || pid_t(owner[0]) != pid) continue;
    constexpr long kSourcePager = 2;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = kSourcePager;
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(gDisplay, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(gDisplay);
    return true;
  }
  return false;
}

XWin &make_xwin(const Wanted &d) {
  int scr = DefaultScreen(gDisplay);
  auto x = std::make_unique<XWin>();
  x->serial = d.serial;
  x->popup = d.popup;
  x->left = d.left;
  x->top = d.top;
  x->width = d.width;
  x->height = d.height;
  x->strip = d.strip;
  XSetWindowAttributes a{};
  a.background_pixel = WhitePixel(gDisplay, scr);
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                 KeyReleaseMask | FocusChangeMask | StructureNotifyMask | EnterWindowMask | LeaveWindowMask;
  a.cursor = gArrow;
  a.override_redirect = d.popup ? True : False;
  a.save_under = d.popup ? True : False;
  x->window = XCreateWindow(gDisplay, RootWindow(gDisplay, scr), d.left, d.top, unsigned(d.width), unsigned(d.height), 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixel | CWEventMask | CWCursor | CWOverrideRedirect | CWSaveUnder, &a);
  if (!d.popup) {
    XSetWMProtocols(gDisplay, x->window, &gDeleteAtom, 1);
    XClassHint cls{const_cast<char *>("vexa-relayon"), const_cast<char *>("VEXA Relayon")};
    XSetClassHint(gDisplay, x->window, &cls);
    XWMHints wm{};
    wm.flags = InputHint;
    wm.input = True;
    XSetWMHints(gDisplay, x->window, &wm);
    const Atom version = 5;  // files from the desktop arrive by XDND
    XChangeProperty(gDisplay, x->window, gXdndAware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&version), 1);
    tell_process(x->window);
  }
  make_image(*x);
  gXWins.push_back(std::move(x));
  return *gXWins.back();
}

int mask_shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Copies a block of a 32-bit pixmap (A R G B) into the image at (left, top).
void pack_block(const PixMap &pm, int srcLeft, int srcTop, int width, int rows, XImage *img, int left, int top) {
  width = std::min(width, img->width - left);
  rows = std::min(rows, img->height - top);
  if (width <= 0 || rows <= 0) return;
  // The usual 24-bit visual takes the bytes as one word each, without XPutPixel's call per pixel.
  if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
      img->green_mask == 0xFF00 && img->blue_mask == 0xFF) {
    for (int v = 0; v < rows; ++v) {
      const u8 *from = pm.baseAddr + size_t(srcTop + v) * pm.rowBytes + size_t(srcLeft) * 4;
      u8 *to = reinterpret_cast<u8 *>(img->data) + size_t(top + v) * size_t(img->bytes_per_line) + size_t(left) * 4;
      for (int h = 0; h < width; ++h, from += 4, to += 4) {
        to[0] = from[3];
        to[1] = from[2];
        to[2] = from[1];
        to[3] = 0;
      }
    }
    return;
  }
  const int rs = mask_shift(img->red_mask), gs = mask_shift(img->green_mask), bs = mask_shift(img->blue_mask);
  for (int v = 0; v < rows; ++v) {
    const u8 *row = pm.baseAddr + size_t(srcTop + v) * pm.rowBytes + size_t(srcLeft) * 4;
    for (int h = 0; h < width; ++h) {
      const u8 *p = row + size_t(h) * 4;
      unsigned long px = (((unsigned long)p[1] << rs) & img->red_mask) | (((unsigned long)p[2] << gs) & img->green_mask) |
                         (((unsigned long)p[3] << bs) & img->blue_mask);
      XPutPixel(img, left + h, top + v, px);
    }
  }
}

// Packs the part r (X-window coordinates, inside the window) of the menu-bar strip and the
// server window's content into the image.
void paint(XWin &x, const WM_WINDOW *w, const Rect &r) {
  if (r.top < x.strip) {
    GWorldPtr strip = nullptr;
    Rect all{0, 0, s16(x.strip), s16(x.width)};
    if (NewGWorld(&strip, 32, &all, nullptr, nullptr, 0) == noErr) {
      _WM_PAINT_MENU_BAR(strip, all);
      pack_block(strip->pixmap, r.left, r.top, r.right - r.left, std::min<int>(r.bottom, x.strip) - r.top, x.image,
                 r.left, r.top);
      DisposeGWorld(strip);
    }
  }
  if (!w || r.bottom <= x.strip) return;
  const PixMap &store = w->store->pixmap;
  WM_FRAME_WIDTHS f;
  WM_GET_FRAME_WIDTHS(const_cast<WM_WINDOW *>(w), &f);
  // The store may be smaller than the X window for a moment (the window manager sized it first).
  const int top = std::max<int>(r.top, x.strip);
  const int width = std::min<int>(r.right, store.bounds.right - f.left - f.right) - r.left;
  const int rows = std::min<int>(r.bottom, x.strip + store.bounds.bottom - f.top - f.bottom) - top;
  pack_block(store, f.left + r.left, f.top + top - x.strip, width, rows, x.image, r.left, top);
}

void put(XWin &x, const Rect &r) {
  GC gc = DefaultGC(gDisplay, DefaultScreen(gDisplay));
  const unsigned width = unsigned(r.right - r.left), height = unsigned(r.bottom - r.top);
#if VEXA_HAVE_XSHM
  if (x.useShm) {
    XShmPutImage(gDisplay, x.window, gc, x.image, r.left, r.top, r.left, r.top, width, height, False);
    return;
  }
#endif
  XPutImage(gDisplay, x.window, gc, x.image, r.left, r.top, r.left, r.top, width, height);
}

Rect whole(const XWin &x) { return Rect{0, 0, s16(x.height), s16(x.width)}; }

Cursor cursor_for(s16 id) {
  u16 image[16], mask[16];
  Point hot;
  if (!_WM_CURSOR_IMAGE(id, image, mask, &hot)) return gArrow;
  auto it = gCursors.find(id);
  if (it != gCursors.end()) return it->second;
  // X bitmaps hold the leftmost pixel in the low bit of each byte.
  auto bits = [](const u16 rows[16], char out[32]) {
    for (int r = 0; r < 16; ++r)
      for (int b = 0; b < 2; ++b) {
        u8 v = u8(rows[r] >> (8 - 8 * b)), o = 0;
        for (int k = 0; k < 8; ++k)
          if (v & (0x80 >> k)) o |= u8(1 << k);
        out[r * 2 + b] = char(o);
      }
  };
  char src[32], msk[32];
  bits(image, src);
  bits(mask, msk);
  Window root = DefaultRootWindow(gDisplay);
  Pixmap ps = XCreateBitmapFromData(gDisplay, root, src, 16, 16), pm = XCreateBitmapFromData(gDisplay, root, msk, 16, 16);
  XColor black{}, white{};
  white.red = white.green = white.blue = 0xFFFF;
  black.flags = white.flags = DoRed | DoGreen | DoBlue;
  Cursor c = XCreatePixmapCursor(gDisplay, ps, pm, &black, &white, unsigned(hot.h), unsigned(hot.v));
  XFreePixmap(gDisplay, ps);
  XFreePixmap(gDisplay, pm);
  gCursors[id] = c;
  return c;
}

// Brings one X window to what is wanted of it: made, titled, hinted, placed, shown (its
// picture follows with the changed rectangles).
void sync_xwin(const Wanted &d, Window owner, s16 cursor) {
  XWin *x = find_serial(d.serial);
  if (!x) x = &make_xwin(d);
  if (!d.popup) {
    set_title(*x, d.title);
    set_size_hints(*x, d);
    set_role(*x, d, owner);
    set_motif_hints(*x, d);
  } else if (x->role != d.role) {
    // Override-redirect windows are never managed, but compositors and tools read their kind.
    x->role = d.role;
    Atom type = d.role == kWM_ROLE_TOOLTIP ? gTypeTooltip : gTypePopupMenu;
    XChangeProperty(gDisplay, x->window, gType, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&type), 1);
  }
  if (x->left != d.left || x->top != d.top || x->width != d.width || x->height != d.height) {
    const bool resized = x->width != d.width || x->height != d.height;
    x->left = d.left;
    x->top = d.top;
    x->width = d.width;
    x->height = d.height;
    x->strip = d.strip;
    XMoveResizeWindow(gDisplay, x->window, d.left, d.top, unsigned(d.width), unsigned(d.height));
    if (resized) {
      destroy_image(*x);
      make_image(*x);
      x->damage.add(whole(*x));
    }
  }
  if (x->cursor != cursor) {
    x->cursor = cursor;
    XDefineCursor(gDisplay, x->window, cursor_for(cursor));
  }
  if (!x->image || x->mapped) return;
  // Mapped first: what is sent to a window that is not mapped yet is dropped. Under a window
  // manager the map waits for it, and the exposure that follows brings the picture again.
  x->mapped = true;
  XMapRaised(gDisplay, x->window);
  x->damage.add(whole(*x));
}

// Sends each mapped X window's changed rectangles: what drawing marked in its server window,
// the strip when the menu bar changed, and what the X server exposed.
void send_damage() {
  const bool strip = _WM_TAKE_STRIP_DAMAGE();
  std::vector<Rect> rects;
  for (auto &x : gXWins) {
    const WM_WINDOW *w = window_of(x->serial);
    if (w) _WM_TAKE_DAMAGE(w, &rects);
    if (!x->mapped || !x->image) {
      x->damage.take();
      continue;
    }
    if (w)
      for (const Rect &r : rects)
        x->damage.add(Rect{s16(r.top + x->strip), r.left, s16(r.bottom + x->strip), r.right});
    if (strip && x->strip) x->damage.add(Rect{0, 0, s16(x->strip), s16(x->width)});
    const Rect all = whole(*x);
    for (const Rect &r : x->damage.take()) {
      Rect c{std::max(r.top, all.top), std::max(r.left, all.left), std::min(r.bottom, all.bottom),
             std::min(r.right, all.right)};
      if (c.bottom <= c.top || c.right <= c.left) continue;
      paint(*x, w, c);
      put(*x, c);
    }
  }
}

// Stacks our windows front to back as the server has them. Each is raised from the back:
// a raise names no sibling, which a window manager's frames would make a wrong one (BadMatch);
// it asks the window manager to raise the frame instead.
void restack(const std::vector<Window> &order) {
  for (auto it = order.rbegin(); it != order.rend(); ++it) XRaiseWindow(gDisplay, *it);
}

// While a menu is open it holds the pointer: a click outside the program's windows comes to
// it (and closes it) instead of going to another program. Our own windows still get theirs.
void grab_for_menus() {
  Window menu = 0;
  for (auto &x : gXWins)
    if (x->popup && x->mapped && !menu) menu = x->window;
  if (menu && !gGrab) {
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    if (XGrabPointer(gDisplay, menu, True, mask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess)
      gGrab = menu;
  } else if (!menu && gGrab) {
    XUngrabPointer(gDisplay, CurrentTime);
    gGrab = 0;
  }
}

// The server's shown windows as X windows; the rest unmapped; stacking as the server's.
void present_all() {
  std::set<u32> live;
  const std::vector<WM_WINDOW *> &ws = _WM_WINDOWS();
  bool anyMain = false;
  const s16 cursor = WM_GET_CURSOR();
  // Every X window first, so that dialogs and floating windows can name their owners.
  auto shown = [](const WM_WINDOW *w) { return _WM_SHOWN(w) && w->frame != kWM_FRAME_DRAWER; };
  Window frontMain = 0;
  for (const WM_WINDOW *w : ws) {
    if (!shown(w)) continue;
    Wanted d = wanted_of(w);
    XWin *x = find_serial(d.serial);
    if (!x) x = &make_xwin(d);
    if (d.strip && !frontMain) frontMain = x->window;
  }
  for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
    const WM_WINDOW *w = *it;
    if (!shown(w)) continue;
    Wanted d = wanted_of(w);
    Window owner = 0;
    if (d.role != kWM_ROLE_NORMAL && d.role != kWM_ROLE_PLAIN && d.role != kWM_ROLE_FULL_SCREEN && !d.popup) {
      XWin *o = d.owner ? find_serial(d.owner->serial) : nullptr;
      owner = o ? o->window : frontMain;
    }
    sync_xwin(d, owner, cursor);
    live.insert(d.serial);
    anyMain = anyMain || d.strip;
  }
  if (!anyMain) {
    sync_xwin(wanted_menu_bar(), 0, cursor);
    live.insert(kMenuBarWindow);
  }
  for (auto &x : gXWins)
    if (!live.count(x->serial) && x->mapped) {
      x->mapped = false;
      XUnmapWindow(gDisplay, x->window);
    }
  grab_for_menus();
  // Front to back as the server stacks them; popups stay in front of all.
  std::vector<Window> order;
  for (const WM_WINDOW *w : ws)
    if (XWin *x = live.count(w->serial) ? find_serial(w->serial) : nullptr; x && x->popup) order.push_back(x->window);
  for (const WM_WINDOW *w : ws)
    if (XWin *x = live.count(w->serial) ? find_serial(w->serial) : nullptr; x && !x->popup) order.push_back(x->window);
  if (order.size() > 1 && order != gLastOrder) restack(order);
  gLastOrder = order;
}

void close_all() {
  for (auto &x : gXWins) destroy_xwin(*x);
  gXWins.clear();
  gLastOrder.clear();
  gGrab = 0;
  if (!gLost.load()) {
    for (auto &c : gCursors) XFreeCursor(gDisplay, c.second);
    XFlush(gDisplay);
  }
  gCursors.clear();
}

Point global_of(const XWin &x, int px, int py) { return Point{s16(x.top + py), s16(x.left + px)}; }

// A button (kinds 1, 2) or a move (5, 6), at the tick the user acted.
void post_mouse(u32 kind, const XWin &x, int px, int py, unsigned state, u16 button, u32 tick) {
  Point where = global_of(x, px, py);
  u32 mods = platform_modifiers(state);
  bool down = kind == 1 ? true : kind == 2 ? false : (state & (Button1Mask | Button2Mask | Button3Mask)) != 0;
  gPointerSerial = x.serial;
  _WM_NOTE_POINTER(where, down, mods);
  _WM_POST_MOUSE_AT(kind, where, button, mods, tick);
}

// The mask a modifier key holds, 0 for any other key (Caps Lock toggles: its state comes with
// the next event).
unsigned modifier_mask(KeySym sym) {
  switch (sym) {
    case XK_Shift_L: case XK_Shift_R: return ShiftMask;
    case XK_Control_L: case XK_Control_R: return ControlMask;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return Mod1Mask;
    case XK_Super_L: case XK_Super_R: return Mod4Mask;
    default: return 0;
  }
}

void post_key(XKeyEvent *k, bool down) {
  char text[8] = {};
  KeySym sym = 0;
  int n = XLookupString(k, text, sizeof text, &sym, nullptr);
  // A modifier key alone changes what is held: X tells the state before the event, so the
  // release of Control after Control+2 would leave the program thinking it still held, and the
  // next plain click in a list would add to the selection instead of replacing it.
  if (const unsigned mask = modifier_mask(sym)) {
    const unsigned after = down ? (k->state | mask) : (k->state & ~mask);
    const u32 modifiers = platform_modifiers(after);
    _WM_NOTE_POINTER(WM_GET_MOUSE(), WM_BUTTON(), modifiers);
    LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_KEYB, kLOOP_KEYB_MODIFIERS, kLOOP_HAS_MODIFIERS);
    e.modifiers = modifiers;
    LOOP_POST_EVENT(e);
    return;
  }
  KeySym lower = sym >= XK_A && sym <= XK_Z ? sym + (XK_a - XK_A) : sym;
  const KeyRow *row = nullptr;
  for (const KeyRow &r : kKeys)
    if (r.sym == lower) row = &r;
  if (!row && n != 1) return;  // a key with neither a code nor a character: nothing to tell
  u8 charCode = row && row->charCode ? row->charCode : u8(n == 1 ? text[0] : 0);
  // With Control as the command key, the character is the key's own, not a control code:
  // XLookupString makes Control+2 a NUL and Control+3 to 8 ESC to DEL, so the Window menu's
  // Control+2 (the second window) never matched its item.
  if ((k->state & ControlMask) && lower >= XK_space && lower <= XK_asciitilde) charCode = u8(lower);
  _WM_POST_KEY(down ? 1 : 3, row ? row->keyCode : 0x7F, charCode, platform_modifiers(k->state));
}

// The window manager's frame around a window, as it tells it (left, right, top, bottom); false
// while it has told none.
bool frame_extents(Window w, long out[4]) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char *data = nullptr;
  const bool ok = XGetWindowProperty(gDisplay, w, gFrameExtents, 0, 4, False, XA_CARDINAL, &type, &format, &n, &after,
                                     &data) == Success &&
                  data && format == 32 && n == 4;
  if (ok) std::copy_n(reinterpret_cast<long *>(data), 4, out);
  if (data) XFree(data);
  return ok;
}

// The window manager moved or sized a window: the server hears it as a bounds change.
void configured(XWin &x, const XConfigureEvent &c) {
  int left = c.x, top = c.y;
  if (!c.send_event) {  // a reparenting manager reports the place inside its frame
    Window child;
    XTranslateCoordinates(gDisplay, x.window, DefaultRootWindow(gDisplay), 0, 0, &left, &top, &child);
  }
  int width = c.width, height = c.height;
  // A saved place is the window's own: with the manager's frame around it, the title may be
  // above the screen or the edge below it (a maximised window's size, its frame framed again).
  // The first place in the frame is kept on the screen; the user's later moves are not undone.
  long frame[4];
  if (!x.popup && !x.fitted && frame_extents(x.window, frame)) {
    x.fitted = true;
    const int fl = int(frame[0]), fr = int(frame[1]), ft = int(frame[2]), fb = int(frame[3]);
    const int sw = DisplayWidth(gDisplay, DefaultScreen(gDisplay)), sh = DisplayHeight(gDisplay, DefaultScreen(gDisplay));
    const int w = std::clamp(width, 1, std::max(1, sw - fl - fr)), h = std::clamp(height, 1, std::max(1, sh - ft - fb));
    const int l = std::clamp(left, fl, std::max(fl, sw - fr - w)), t = std::clamp(top, ft, std::max(ft, sh - fb - h));
    if (l != left || t != top || w != width || h != height) {
      left = l;
      top = t;
      width = w;
      height = h;
      XMoveResizeWindow(gDisplay, x.window, left, top, unsigned(width), unsigned(height));
    }
  }
  if (left == x.left && top == x.top && width == x.width && height == x.height) return;
  x.left = left;
  x.top = top;
  if (width != x.width || height != x.height) {
    x.width = width;
    x.height = height;
    destroy_image(x);
    make_image(x);
  }
  if (x.serial == kMenuBarWindow || x.popup) return;
  LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_WIND, kLOOP_WIND_BOUNDS_CHANGED, kLOOP_HAS_WINDOW | kLOOP_HAS_BOUNDS);
  e.window = reinterpret_cast<void *>(uintptr_t(x.serial));  // made a window on the main thread
  e.bounds = Rect{s16(top + x.strip), s16(left), s16(top + height), s16(left + width)};
  LOOP_POST_EVENT(e);
}

// Focus moving between two of our windows is no switch of the program.
bool focus_stays_ours() {
  XEvent next;
  if (XPending(gDisplay) == 0) return false;
  XPeekEvent(gDisplay, &next);
  return next.type == FocusIn && find_xwin(next.xfocus.window);
}


// ---- the clipboard (CLIPBOARD selection) --------------------------------------------------
// What the program offers while it owns the selection; changed with gXCalls held (the service
// thread answers requests with it while it pumps).
std::atomic<bool> gClipOwned{false};
bool gClipHasText = false;
std::string gClipText;  // UTF-8

// One read of another client's selection at a time: the main thread asks, the service thread
// hands over what arrived.
struct SelectionRead {
  std::mutex lock;
  std::condition_variable done;
  bool waiting = false, arrived = false, ok = false;
  std::string bytes;
  Atom type = 0;
};
SelectionRead gRead;

std::string latin1_of(const std::string &utf8) {
  std::string out;
  size_t i = 0;
  char32_t c;
  while (i < utf8.size())
    out.push_back(cp1252::decode_utf8(utf8, i, c) && c < 256 ? char(c) : '?');
  return out;
}

std::string utf8_of_latin1(const std::string &latin1) {
  std::string out;
  for (unsigned char c : latin1) cp1252::append_utf8(out, c);
  return out;
}

// The whole of a property in 8-bit items, deleted once read; false for none, an incremental
// transfer or another format.
bool take_property(Window w, Atom property, std::string *out, Atom *type) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(gDisplay, w, property, 0, 0x1000000, True, AnyPropertyType, &actual, &format, &n, &after,
                         &data) != Success)
    return false;
  bool ok = data && format == 8 && after == 0 && actual != atom("INCR");
  if (ok) out->assign(reinterpret_cast<char *>(data), n);
  if (type) *type = actual;
  if (data) XFree(data);
  return ok;
}

bool answer_drag_request(const XSelectionRequestEvent &r, Atom property);

void answer_request(const XSelectionRequestEvent &r) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  reply.xselection.property = 0;
  const Atom property = r.property ? r.property : r.target;  // an old client names none
  if (r.selection == gXdndSelection) {
    if (answer_drag_request(r, property)) reply.xselection.property = property;
  } else if (r.selection == gClipboard && gClipOwned.load()) {
    if (r.target == gTargets) {
      std::vector<Atom> offered{gTargets};
      if (gClipHasText) offered.insert(offered.end(), {gUtf8, gTextUtf8, XA_STRING});
      XChangeProperty(gDisplay, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(offered.data()), int(offered.size()));
      reply.xselection.property = property;
    } else if (gClipHasText && (r.target == gUtf8 || r.target == gTextUtf8 || r.target == XA_STRING)) {
      const std::string bytes = r.target == XA_STRING ? latin1_of(gClipText) : gClipText;
      XChangeProperty(gDisplay, r.requestor, property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
      reply.xselection.property = property;
    }
  }
  XSendEvent(gDisplay, r.requestor, False, NoEventMask, &reply);
  XFlush(gDisplay);
}

// ---- files dropped from the desktop (XDND) --------------------------------------------------
// The drag now over one of our windows; service thread only.
struct DesktopDrag {
  Window source = 0;
  bool uriList = false;   // the source offers text/uri-list
  bool accepted = false;  // the last position was over a window's content
  u32 serial = 0;
  Point where{0, 0};
};
DesktopDrag gDesk;

// One XDND message from our window `ours` to another client's window.
void send_xdnd(Window to, Atom type, Window ours, long l1, long l2, long l3, long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(ours);
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(gDisplay, to, False, NoEventMask, &ev);
  XFlush(gDisplay);
}

void send_to_source(Atom type, long l1, long l2, long l3, long l4, Window ours) {
  send_xdnd(gDesk.source, type, ours, l1, l2, l3, l4);
}

void finish_desktop_drop(Window ours, bool taken) {
  if (gDesk.source) send_to_source(gXdndFinished, taken ? 1 : 0, taken ? long(gXdndActionCopy) : 0, 0, 0, ours);
  gDesk = DesktopDrag{};
}

bool offers_uri_list(const XClientMessageEvent &m) {
  if (m.data.l[1] & 1) {  // more than three types: the list is on the source window
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(gDisplay, Window(m.data.l[0]), gXdndTypeList, 0, 1024, False, XA_ATOM, &actual, &format,
                           &n, &after, &data) == Success && data && format == 32) {
      const auto *types = reinterpret_cast<const long *>(data);  // Xlib hands 32-bit items as longs
      for (unsigned long k = 0; k < n; ++k) found = found || Atom(types[k]) == gUriList;
    }
    if (data) XFree(data);
    return found;
  }
  return Atom(m.data.l[2]) == gUriList || Atom(m.data.l[3]) == gUriList || Atom(m.data.l[4]) == gUriList;
}

void desktop_drag(XWin &x, const XClientMessageEvent &m) {
  const Window source = Window(m.data.l[0]);
  if (m.message_type == gXdndEnter) {
    gDesk = DesktopDrag{};
    gDesk.source = source;
    gDesk.uriList = offers_uri_list(m);
    return;
  }
  if (source != gDesk.source) return;  // a message of a drag we were not told about
  if (m.message_type == gXdndPosition) {
    const int rx = int((unsigned long)(m.data.l[2]) >> 16 & 0xFFFF), ry = int(m.data.l[2] & 0xFFFF);
    gDesk.where = Point{s16(ry), s16(rx)};
    gDesk.serial = x.serial;
    gDesk.accepted = gDesk.uriList && !x.popup && x.serial != kMenuBarWindow && rx >= x.left &&
                     rx < x.left + x.width && ry >= x.top + x.strip && ry < x.top + x.height;
    send_to_source(gXdndStatus, gDesk.accepted ? 1 : 0, 0, 0, gDesk.accepted ? long(gXdndActionCopy) : 0, x.window);
  } else if (m.message_type == gXdndLeave) {
    gDesk = DesktopDrag{};
  } else if (m.message_type == gXdndDrop) {
    if (!gDesk.accepted) {
      finish_desktop_drop(x.window, false);
      return;
    }
    XConvertSelection(gDisplay, gXdndSelection, gUriList, gDndProp, x.window, Time(m.data.l[2]));
    XFlush(gDisplay);
  }
}

// ---- dragging out to other clients (XDND source) ------------------------------------------
// The offers are read by the service thread when a target asks for them (both under gXCalls);
// the target's replies come on the service thread and are waited for on the main thread.
struct OutgoingDrag {
  std::vector<WM_DRAG_OFFER> offers;
  std::vector<Atom> types;  // of the offers, in order
  Window target = 0;        // the other client's window the drag is over (main thread)
  std::mutex lock;
  std::condition_variable replied;
  bool pending = false;     // a position not answered yet
  bool accepted = false;    // the last answer
};
OutgoingDrag gOut;

// The XDND version a window speaks, 0 for none.
long xdnd_version(Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char *data = nullptr;
  long version = 0;
  Probe probe;  // the window may go while we ask
  if (XGetWindowProperty(gDisplay, w, gXdndAware, 0, 1, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
      data && format == 32 && n == 1)
    version = *reinterpret_cast<const long *>(data);
  if (data) XFree(data);
  return version;
}

// The XDND-aware window of another client under a root point: the outermost on the way down
// from the root (a window manager's frame holds the client's window); 0 over ours or none.
Window xdnd_target_at(int x, int y) {
  Probe probe;  // a window on the way may go while we look
  const Window root = DefaultRootWindow(gDisplay);
  Window w = root;
  for (int depth = 0; depth < 16; ++depth) {
    int cx = 0, cy = 0;
    Window child = 0;
    if (!XTranslateCoordinates(gDisplay, root, w, x, y, &cx, &cy, &child) || !child) return 0;
    if (child == gSelWin || find_xwin(child)) return 0;
    if (xdnd_version(child) >= 3) return child;
    w = child;
  }
  return 0;
}

void outgoing_reply(const XClientMessageEvent &m) {
  if (m.message_type != gXdndStatus) return;
  std::lock_guard<std::mutex> g(gOut.lock);
  if (Window(m.data.l[0]) != gOut.target) return;  // a late reply of a window we left
  gOut.pending = false;
  gOut.accepted = (m.data.l[1] & 1) != 0;
  gOut.replied.notify_all();
}

// A target asks for the drag's data in one of the offered types.
bool answer_drag_request(const XSelectionRequestEvent &r, Atom property) {
  if (r.target == gTargets) {
    std::vector<Atom> offered{gTargets};
    offered.insert(offered.end(), gOut.types.begin(), gOut.types.end());
    XChangeProperty(gDisplay, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(offered.data()), int(offered.size()));
    return true;
  }
  for (size_t k = 0; k < gOut.types.size(); ++k) {
    if (gOut.types[k] != r.target) continue;
    const std::string &bytes = gOut.offers[k].bytes;
    XChangeProperty(gDisplay, r.requestor, property, r.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    return true;
  }
  return false;
}

void selection_event(XEvent &ev) {
  switch (ev.type) {
    case SelectionRequest:
      answer_request(ev.xselectionrequest);
      break;
    case SelectionClear:
      if (ev.xselectionclear.selection == gClipboard && ev.xselectionclear.window == gSelWin) {
        gClipOwned = false;
        gClipHasText = false;
        gClipText.clear();
      }
      break;
    case SelectionNotify: {
      const XSelectionEvent &n = ev.xselection;
      if (n.selection == gXdndSelection) {
        std::string list;
        std::vector<std::string> paths;
        if (n.property && take_property(n.requestor, n.property, &list, nullptr)) paths = FILE_URL_LIST_PATHS(list);
        if (!paths.empty() && gDesk.source) {
          LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_WIND, kLOOP_WIND_DROP_FILES, kLOOP_HAS_WINDOW | kLOOP_HAS_WHERE | kLOOP_HAS_DOCS);
          e.window = reinterpret_cast<void *>(uintptr_t(gDesk.serial));
          e.where = gDesk.where;
          e.docs = std::move(paths);
          LOOP_POST_EVENT(e);
          finish_desktop_drop(n.requestor, true);
        } else {
          finish_desktop_drop(n.requestor, false);
        }
        break;
      }
      if (n.selection != gClipboard || n.requestor != gSelWin) break;
      std::lock_guard<std::mutex> g(gRead.lock);
      if (!gRead.waiting) break;  // an answer that came after we stopped waiting
      gRead.ok = n.property && take_property(gSelWin, n.property, &gRead.bytes, &gRead.type);
      gRead.arrived = true;
      gRead.done.notify_all();
      break;
    }
  }
}

// Asks the owner for the selection in that form and waits for the service thread to hand it
// over; false when it is refused or no answer comes.
bool read_clipboard_as(Atom target, std::string *out) {
  {
    std::lock_guard<std::mutex> calls(gXCalls);
    if (!usable() || XGetSelectionOwner(gDisplay, gClipboard) == 0) return false;
    std::lock_guard<std::mutex> g(gRead.lock);
    gRead.waiting = true;
    gRead.arrived = gRead.ok = false;
    gRead.bytes.clear();
    XConvertSelection(gDisplay, gClipboard, target, gClipProp, gSelWin, CurrentTime);
    XFlush(gDisplay);
  }
  std::unique_lock<std::mutex> g(gRead.lock);
  gRead.done.wait_for(g, std::chrono::seconds(5), [] { return gRead.arrived || gLost.load(); });
  gRead.waiting = false;
  if (!gRead.arrived || !gRead.ok) return false;
  *out = std::move(gRead.bytes);
  return true;
}

// ---- the screens (RandR, Xinerama) ---------------------------------------------------------

int gRandrEvent = -1;  // RandR's first event code; -1 without RandR
std::atomic<bool> gScreensDue{false};  // RandR told of a change the main thread has not read

// The monitors as the X server has them: RandR's active CRTCs (the primary output's is the main
// one), else Xinerama's screens, else the root window. A clone (one picture on two outputs)
// counts once.
std::vector<WM_SCREEN> read_screens_locked() {
  std::vector<WM_SCREEN> out;
  const int depth = DefaultDepth(gDisplay, DefaultScreen(gDisplay));
  const s16 pixelSize = depth >= 24 ? s16(32) : s16(depth);  // 24-bit visuals draw 32-bit pixels
  auto add = [&](int x, int y, int width, int height, bool main) {
    if (width <= 0 || height <= 0) return;
    const Rect r{s16(y), s16(x), s16(y + height), s16(x + width)};
    for (WM_SCREEN &s : out)
      if (s.bounds.top == r.top && s.bounds.left == r.left && s.bounds.bottom == r.bottom && s.bounds.right == r.right) {
        s.main = s.main || main;
        return;
      }
    out.push_back(WM_SCREEN{r, pixelSize, main});
  };
  const Window root = DefaultRootWindow(gDisplay);
#if VEXA_HAVE_XRANDR
  if (gRandrEvent >= 0)
    if (XRRScreenResources *res = XRRGetScreenResourcesCurrent(gDisplay, root)) {
      RRCrtc primary = None;
      if (const RROutput p = XRRGetOutputPrimary(gDisplay, root))
        if (XRROutputInfo *o = XRRGetOutputInfo(gDisplay, res, p)) {
          primary = o->crtc;
          XRRFreeOutputInfo(o);
        }
      for (int i = 0; i < res->ncrtc; ++i)
        if (XRRCrtcInfo *c = XRRGetCrtcInfo(gDisplay, res, res->crtcs[i])) {
          if (c->mode != None && c->noutput > 0)
            add(c->x, c->y, int(c->width), int(c->height), res->crtcs[i] == primary);
          XRRFreeCrtcInfo(c);
        }
      XRRFreeScreenResources(res);
    }
#endif
#if VEXA_HAVE_XINERAMA
  if (out.empty() && XineramaIsActive(gDisplay)) {
    int n = 0;
    if (XineramaScreenInfo *screens = XineramaQueryScreens(gDisplay, &n)) {
      for (int i = 0; i < n; ++i)
        add(screens[i].x_org, screens[i].y_org, screens[i].width, screens[i].height, false);
      XFree(screens);
    }
  }
#endif
  if (out.empty())
    add(0, 0, DisplayWidth(gDisplay, DefaultScreen(gDisplay)), DisplayHeight(gDisplay, DefaultScreen(gDisplay)), true);
  return out;
}

// Follows the screens from now on (RandR only: Xinerama tells no changes).
void watch_screens() {
  gRandrEvent = -1;
  gScreensDue = false;
#if VEXA_HAVE_XRANDR
  int event = 0, error = 0;
  if (!XRRQueryExtension(gDisplay, &event, &error)) return;
  gRandrEvent = event;
  XRRSelectInput(gDisplay, DefaultRootWindow(gDisplay),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
#endif
}

// Service thread: a RandR event says the screens changed; the main thread reads them.
bool screens_event(XEvent &ev) {
#if VEXA_HAVE_XRANDR
  if (gRandrEvent < 0 || ev.type < gRandrEvent || ev.type >= gRandrEvent + RRNumberEvents) return false;
  XRRUpdateConfiguration(&ev);  // the root's size in the Display record
  gScreensDue = true;
  _WM_WAKE_MAIN();
  return true;
#else
  (void)ev;
  return false;
#endif
}

void handle(XEvent &ev) {
  if (screens_event(ev)) return;
  if (ev.type == SelectionRequest || ev.type == SelectionClear || ev.type == SelectionNotify) {
    selection_event(ev);
    return;
  }
  if (ev.type == ClientMessage && ev.xclient.window == gSelWin) {
    outgoing_reply(ev.xclient);  // a target of our drag answers
    return;
  }
  XWin *x = find_xwin(ev.xany.window);
  if (!x) return;
  switch (ev.type) {
    case Expose: {
      const XExposeEvent &e = ev.xexpose;
      x->damage.add(Rect{s16(e.y), s16(e.x), s16(e.y + e.height), s16(e.x + e.width)});
      if (e.count == 0) _WM_PRESENT_DUE();  // sent on the main thread, where windows are drawn
      break;
    }
    case ConfigureNotify:
      configured(*x, ev.xconfigure);
      break;
    case EnterNotify:
      gPointerSerial = x->serial;
      break;
    case LeaveNotify: {
      // No motion comes from outside our windows: the move to where the pointer left tells
      // the program it is gone (a tip over the window goes, as over a place without one).
      const XCrossingEvent &c = ev.xcrossing;
      if (c.mode != NotifyNormal || (c.state & (Button1Mask | Button2Mask | Button3Mask))) break;
      const Point where = global_of(*x, c.x, c.y);
      const u32 mods = platform_modifiers(c.state);
      _WM_NOTE_POINTER(where, false, mods);
      _WM_POST_MOUSE(5, where, 0, mods);
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      unsigned b = ev.xbutton.button;
      bool press = ev.type == ButtonPress;
      if (b >= 4 && b <= 7) {
        if (press)
          _WM_POST_WHEEL(global_of(*x, ev.xbutton.x, ev.xbutton.y), (b == 4 || b == 6) ? 1 : -1, b <= 5 ? 1 : 0,
                         platform_modifiers(ev.xbutton.state));
        break;
      }
      u16 button = b == 1 ? 1 : b == 3 ? 2 : b == 2 ? 3 : u16(b);
      post_mouse(press ? 1 : 2, *x, ev.xbutton.x, ev.xbutton.y, ev.xbutton.state, button,
                 _WM_TICK_OF_SERVER_TIME(&gServerClock, u32(ev.xbutton.time), LOOP_GET_TICKS()));
      break;
    }
    case MotionNotify: {
      bool dragging = ev.xmotion.state & (Button1Mask | Button2Mask | Button3Mask);
      post_mouse(dragging ? 6 : 5, *x, ev.xmotion.x, ev.xmotion.y, ev.xmotion.state, 0,
                 _WM_TICK_OF_SERVER_TIME(&gServerClock, u32(ev.xmotion.time), LOOP_GET_TICKS()));
      break;
    }
    case KeyPress:
    case KeyRelease:
      post_key(&ev.xkey, ev.type == KeyPress);
      break;
    case FocusIn:
      if (!gActive.exchange(true)) _WM_POST_APPL(1);
      break;
    case FocusOut:
      if (ev.xfocus.detail != NotifyInferior && !focus_stays_ours() && gActive.exchange(false)) _WM_POST_APPL(2);
      break;
    case ClientMessage:
      if (ev.xclient.message_type == gXdndEnter || ev.xclient.message_type == gXdndPosition ||
          ev.xclient.message_type == gXdndLeave || ev.xclient.message_type == gXdndDrop) {
        desktop_drag(*x, ev.xclient);
        break;
      }
      if (Atom(ev.xclient.data.l[0]) != gDeleteAtom) break;
      if (x->serial == kMenuBarWindow) {
        WM_INJECT_QUIT();  // the window that stands for the program
      } else {
        LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_WIND, kLOOP_WIND_CLOSE, kLOOP_HAS_WINDOW);
        e.window = reinterpret_cast<void *>(uintptr_t(x->serial));
        LOOP_POST_EVENT(e);
      }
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
  gClipOwned = false;
  gClipHasText = false;
  gClipText.clear();
  gOut.offers.clear();
  gOut.types.clear();
  gOut.target = 0;
  gOut.pending = gOut.accepted = false;
  gDesk = DesktopDrag{};
  PROC_SET_FRONT_PROC(activate_process);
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

void _WM_X11_SCREENS_CHANGED() { _WM_PRESENT_DUE(); }

bool _WM_X11_READ_SCREENS(std::vector<WM_SCREEN> *out, bool onlyWhenChanged) {
  if (onlyWhenChanged && !gScreensDue.exchange(false)) return false;
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return false;
  *out = read_screens_locked();
  return true;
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

bool WM_CLIPBOARD_SHARED() { return usable(); }

bool WM_DESKTOP_DRAG_SHARED() { return usable(); }

void WM_DESKTOP_DRAG_BEGIN(const std::vector<WM_DRAG_OFFER> &offers) {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return;
  gOut.offers = offers;
  gOut.types.clear();
  for (const WM_DRAG_OFFER &o : offers) gOut.types.push_back(atom(o.type.c_str()));
  XChangeProperty(gDisplay, gSelWin, gXdndTypeList, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(gOut.types.data()), int(gOut.types.size()));
  XSetSelectionOwner(gDisplay, gXdndSelection, gSelWin, CurrentTime);
  XFlush(gDisplay);
  if (XEventsQueued(gDisplay, QueuedAlready) > 0) _WM_POKE_SERVICE();
}

namespace {

// Our round trips may have read events the service thread has not seen (a target's answer).
void poke_if_queued_locked() {
  if (usable() && XEventsQueued(gDisplay, QueuedAlready) > 0) _WM_POKE_SERVICE();
}

void leave_target_locked() {
  if (gOut.target) send_xdnd(gOut.target, gXdndLeave, gSelWin, 0, 0, 0, 0);
  std::lock_guard<std::mutex> g(gOut.lock);
  gOut.target = 0;
  gOut.pending = gOut.accepted = false;
}

}  // namespace

bool WM_DESKTOP_DRAG_MOVE(Point where) {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable() || gOut.types.empty()) return false;
  const Window target = xdnd_target_at(where.h, where.v);
  poke_if_queued_locked();
  if (target != gOut.target) {
    leave_target_locked();
    if (!target) return false;
    {
      std::lock_guard<std::mutex> g(gOut.lock);
      gOut.target = target;
    }
    const size_t n = gOut.types.size();
    // more than three types: the target reads them from the list on our window
    send_xdnd(target, gXdndEnter, gSelWin, (long(5) << 24) | (n > 3 ? 1 : 0), n > 0 ? long(gOut.types[0]) : 0,
              n > 1 ? long(gOut.types[1]) : 0, n > 2 ? long(gOut.types[2]) : 0);
  }
  {
    std::lock_guard<std::mutex> g(gOut.lock);
    gOut.pending = true;
  }
  send_xdnd(target, gXdndPosition, gSelWin, 0, (long(where.h) << 16) | long(u16(where.v)), CurrentTime,
            long(gXdndActionCopy));
  poke_if_queued_locked();
  std::lock_guard<std::mutex> g(gOut.lock);
  return gOut.accepted;
}

bool WM_DESKTOP_DRAG_DROP() {
  Window target = 0;
  bool accepted = false;
  {
    // the reply to the last position decides; it comes on the service thread
    std::unique_lock<std::mutex> g(gOut.lock);
    gOut.replied.wait_for(g, std::chrono::seconds(5), [] { return !gOut.pending || gLost.load(); });
    target = gOut.target;
    accepted = target && !gOut.pending && gOut.accepted;
  }
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable() || !target) return false;
  if (!accepted) {
    leave_target_locked();
    poke_if_queued_locked();
    return false;
  }
  send_xdnd(target, gXdndDrop, gSelWin, 0, CurrentTime, 0, 0);
  poke_if_queued_locked();
  std::lock_guard<std::mutex> g(gOut.lock);
  gOut.target = 0;
  gOut.pending = gOut.accepted = false;
  return true;
}

void WM_DESKTOP_DRAG_LEAVE() {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return;
  leave_target_locked();
  poke_if_queued_locked();
}

void WM_CLIPBOARD_OWN(const std::string *utf8) {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return;
  gClipHasText = utf8 != nullptr;
  gClipText = utf8 ? *utf8 : std::string();
  XSetSelectionOwner(gDisplay, gClipboard, gSelWin, CurrentTime);
  gClipOwned = XGetSelectionOwner(gDisplay, gClipboard) == gSelWin;
  XFlush(gDisplay);
}

bool WM_CLIPBOARD_OWNED() { return usable() && gClipOwned.load(); }

bool WM_CLIPBOARD_READ(std::string *utf8) {
  if (!utf8 || !usable()) return false;
  if (gClipOwned.load()) {
    std::lock_guard<std::mutex> calls(gXCalls);
    if (!gClipHasText) return false;
    *utf8 = gClipText;
    return true;
  }
  std::string bytes;
  if (read_clipboard_as(gUtf8, &bytes)) {
    *utf8 = std::move(bytes);
    return true;
  }
  if (!read_clipboard_as(XA_STRING, &bytes)) return false;
  *utf8 = utf8_of_latin1(bytes);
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
void WM_CLIPBOARD_OWN(const std::string *) {}
bool WM_CLIPBOARD_OWNED() { return false; }
bool WM_CLIPBOARD_READ(std::string *) { return false; }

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
