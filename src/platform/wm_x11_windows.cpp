// The X11 back end's windows: an X window made, hinted, placed, stacked and painted for each
// shown server window, and the window manager's moves and sizes told back to the server.
#include "wm_x11_internal.h"

#if VEXA_HAVE_X11

#include <X11/Xatom.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "cp1252.h"

namespace x11_detail {

std::vector<std::unique_ptr<XWin>> gXWins;
std::map<s16, Cursor> gCursors;
std::vector<Window> gLastOrder;
Window gGrab = 0;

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

// ---- startup notification ---------------------------------------------------------------
// A launcher that started us (a desktop's menu, a file manager) names the launch: our windows
// carry its id, and the time of the user's action that started us tells the window manager
// whether our first window may take the focus (0: a start in the background, which must not).
std::string gStartupId;
bool gStartupTold = false;
long gLaunchTime = -1;  // from the id's "_TIME" suffix; -1 when it names none

void take_startup_id() {
  const char *id = std::getenv("DESKTOP_STARTUP_ID");
  gStartupId = id ? id : "";
  gStartupTold = gStartupId.empty();
  gLaunchTime = -1;
  const size_t at = gStartupId.rfind("_TIME");
  if (at != std::string::npos) {
    char *end = nullptr;
    const unsigned long t = std::strtoul(gStartupId.c_str() + at + 5, &end, 10);
    if (end && *end == '\0' && end != gStartupId.c_str() + at + 5) gLaunchTime = long(t & 0xFFFFFFFFul);
  }
  // The programs we start are launches of their own.
  ::unsetenv("DESKTOP_STARTUP_ID");
}

void tell_launch(Window w) {
  if (gStartupId.empty()) return;
  XChangeProperty(gDisplay, w, atom("_NET_STARTUP_ID"), gUtf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(gStartupId.data()), int(gStartupId.size()));
  if (gLaunchTime >= 0 && !gStartupTold)
    XChangeProperty(gDisplay, w, atom("_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&gLaunchTime), 1);
}

// The launch is complete once a window shows: the "remove" message of the startup
// notification protocol, in pieces of 20 bytes to the root, the first of type BEGIN.
void end_launch(Window w) {
  if (gStartupTold) return;
  gStartupTold = true;
  std::string message = "remove: ID=\"";
  for (char c : gStartupId) {
    if (c == '"' || c == '\\') message.push_back('\\');
    message.push_back(c);
  }
  message += "\"";
  message.push_back('\0');
  const Atom begin = atom("_NET_STARTUP_INFO_BEGIN"), more = atom("_NET_STARTUP_INFO");
  const Window root = DefaultRootWindow(gDisplay);
  for (size_t at = 0; at < message.size(); at += 20) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = at == 0 ? begin : more;
    ev.xclient.format = 8;
    const size_t n = std::min<size_t>(20, message.size() - at);
    std::memcpy(ev.xclient.data.b, message.data() + at, n);
    XSendEvent(gDisplay, root, False, PropertyChangeMask, &ev);
  }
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
    tell_launch(x->window);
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
  if (!d.popup) end_launch(x->window);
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

}  // namespace x11_detail

#endif
