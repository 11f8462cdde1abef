// The window server stand-in: windows, frames, stacking, parts, updates, compositing, input.
#include "wm.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "damage.h"
#include "text.h"
#include "wm_internal.h"

namespace {

// A drawer shows only while its parent shows.
bool shown(const WM_WINDOW *w) { return w->visible && (!w->drawerOf || w->drawerOf->visible); }
u32 gNextSerial = 1;

constexpr RGBColor kWhite{65535, 65535, 65535};
constexpr RGBColor kBlack{0, 0, 0};
constexpr RGBColor kDesktop{0x3C3C, 0x5A5A, 0x8282};
constexpr RGBColor kFrameLine{0x4444, 0x4444, 0x4444};
constexpr RGBColor kTitleActive{0xCCCC, 0xCCCC, 0xCCCC};
constexpr RGBColor kTitleStripe{0x9999, 0x9999, 0x9999};
constexpr RGBColor kTitleInactive{0xEEEE, 0xEEEE, 0xEEEE};
constexpr RGBColor kCloseBox{0xE0E0, 0x4040, 0x4040};
constexpr RGBColor kZoomBox{0x4040, 0xB0B0, 0x4040};

// Frame widths and box geometry of each frame style: one row each.
struct FrameStyle {
  WM_FRAME_WIDTHS widths;
  s16 box;      // side of the close and zoom boxes
  s16 boxInset; // from the structure's left (close) or right (zoom) edge and from its top
  s16 textSize; // title size of the built-in font
};
constexpr FrameStyle kFrames[] = {  // indexed by kWM_FRAME_*
    {.widths = {1, 22, 1, 1}, .box = 12, .boxInset = 6, .textSize = 9},
    {.widths = {1, 11, 1, 1}, .box = 7, .boxInset = 2, .textSize = 7},
    {.widths = {0, 0, 0, 0}, .box = 0, .boxInset = 0, .textSize = 0},
    {.widths = {0, 0, 0, 0}, .box = 0, .boxInset = 0, .textSize = 0},
    {.widths = {0, 0, 0, 0}, .box = 0, .boxInset = 0, .textSize = 0},
};

const FrameStyle &style(const WM_WINDOW *w) { return kFrames[w->frame <= kWM_FRAME_POPUP ? w->frame : 0]; }

std::vector<WM_WINDOW *> gWindows;  // front to back
std::vector<WM_SCREEN> gScreens;
u16 gBackend = 0;
WM_MENU_BAR_PROC gMenuBarProc = nullptr;
s16 gCursor = 0;

std::mutex gPointerLock;  // the pointer is noted by the X service thread too
Point gMouse{0, 0};
bool gButton = false;
u32 gModifiers = 0;

// ---- screenshots and the service thread ---------------------------------------------------

std::string gShotFolder;
u32 gShots = 0;
std::atomic<bool> gShotAsked{false};
int gWakePipe[2] = {-1, -1};  // written by the signal handler and WM_REQUEST_SCREENSHOT
LOOP_TIMER *gMainTimer = nullptr;
std::thread gService;
std::atomic<bool> gServiceStop{false};

// ---- what changed, for the next present ---------------------------------------------------
// Drawing marks the rectangles it changed and the loop's present sends them. Drawing may be done
// on any thread, so the records are kept apart from the window list, under their own lock,
// found by the window's content port.
struct Damage {
  CGrafPtr port;
  const WM_WINDOW *window;
  DamageList rects;  // content-local
};
std::mutex gDamageLock;
std::vector<Damage> gDamage;  // one per window
bool gStripDamaged = false;   // the menu-bar strips, under gDamageLock
// The windows themselves changed (shown, hidden, moved, sized, stacked, titled...): the next
// present brings the X windows to them before it sends the changed rectangles.
std::atomic<bool> gLayoutDue{false};

[[gnu::section(".text.sorted.idle_frame")]] bool in(const std::vector<WM_WINDOW *> &v, const WM_WINDOW *w) {
  return w && std::find(v.begin(), v.end(), w) != v.end();
}

bool empty_rect(const Rect &r) { return r.bottom <= r.top || r.right <= r.left; }

bool sect_rect(const Rect &a, const Rect &b, Rect *out) {
  Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
  if (empty_rect(r)) return false;
  *out = r;
  return true;
}

bool pt_in(Point p, const Rect &r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

Rect structure_of(const WM_WINDOW *w) {
  const WM_FRAME_WIDTHS &f = style(w).widths;
  return Rect{s16(w->content.top - f.top), s16(w->content.left - f.left), s16(w->content.bottom + f.bottom),
              s16(w->content.right + f.right)};
}

// Structure-local rectangles of the frame's parts.
Rect title_bar(const WM_WINDOW *w) {
  const FrameStyle &s = style(w);
  Rect st = structure_of(w);
  return Rect{0, 0, s16(s.widths.top), s16(st.right - st.left)};
}
Rect close_box(const WM_WINDOW *w) {
  const FrameStyle &s = style(w);
  s16 top = s16((s.widths.top - s.box) / 2);
  return Rect{top, s.boxInset, s16(top + s.box), s16(s.boxInset + s.box)};
}
Rect zoom_box(const WM_WINDOW *w) {
  const FrameStyle &s = style(w);
  Rect t = title_bar(w);
  s16 top = s16((s.widths.top - s.box) / 2);
  return Rect{top, s16(t.right - s.boxInset - s.box), s16(top + s.box), s16(t.right - s.boxInset)};
}

// The content port over the content part of the store, keeping the port's drawing state.
void point_port_at_content(WM_WINDOW *w) {
  const WM_FRAME_WIDTHS &f = style(w).widths;
  PixMap &sp = w->store->pixmap;
  s16 width = s16(w->content.right - w->content.left), height = s16(w->content.bottom - w->content.top);
  w->port.pixmap = PixMap{sp.baseAddr + size_t(f.top) * sp.rowBytes + size_t(f.left) * 4, sp.rowBytes,
                          Rect{0, 0, height, width}, 32, 3, nullptr};
  w->port.portRect = w->port.pixmap.bounds;
  w->port.clip.rects = {w->port.portRect};
}

// The frame is painted when its pixels are read (a composed screen, the window's PNG): the X
// server's windows are framed by the window manager and never show it, and a title, a highlight
// or a size that changes again before then paints nothing.
void paint_frame(WM_WINDOW *w);
void frame_changed(WM_WINDOW *w) { w->frameDue = true; }

void frame_up_to_date(WM_WINDOW *w) {
  if (!w->frameDue) return;
  w->frameDue = false;
  paint_frame(w);
}

// Fills a blank window's content with its colour, once, before it is drawn into or read.
void fill_if_blank(WM_WINDOW *w) {
  if (!w->blank) return;
  w->blank = false;
  w->port.beforeFirstDrawing = nullptr;
  PixMap &pm = w->port.pixmap;
  GFX_FILL_VALUE(&pm, pm.bounds, GFX_COLOR_VALUE(&pm, w->contentColor));
}

// Drawing into a window not drawn yet finds its colour there. The window is found from its
// port, not in the window list: the first drawing may come from another thread (a movie).
void fill_blank_port(GrafPort *port) { fill_if_blank(static_cast<WM_WINDOW *>(port->owner)); }

void init_port_state(GrafPort *p) {
  GFX_INIT_PORT_STATE(p);
  p->ownsTable = false;
}

// Draws title bar, boxes, outline and title into the store, through the store's own port.
void paint_frame(WM_WINDOW *w) {
  const FrameStyle &s = style(w);
  if (s.widths.top == 0 && s.widths.left == 0) return;
  CGrafPtr savePort;
  GDHandle saveDevice;
  GetGWorld(&savePort, &saveDevice);
  SetGWorld(w->store, nullptr);
  init_port_state(w->store);
  Rect all = w->store->portRect;
  w->store->clip.rects = {all};
  Rect t = title_bar(w);
  RGBForeColor(w->hilite ? &kTitleActive : &kTitleInactive);
  PaintRect(&t);
  if (w->hilite && w->frame == kWM_FRAME_DOCUMENT) {
    RGBForeColor(&kTitleStripe);
    for (s16 v = 5; v < t.bottom - 4; v += 2) {
      MoveTo(3, v);
      LineTo(s16(t.right - 4), v);
    }
  }
  // The title bar's round buttons: filled in their colour, ringed in the frame's.
  auto button = [](Rect b, const RGBColor &fill) {
    RGBForeColor(&fill);
    PaintOval(&b);
    RGBForeColor(&kFrameLine);
    FrameOval(&b);
  };
  if (w->hilite && (w->attributes & kWM_ATTR_CLOSE_BOX)) button(close_box(w), kCloseBox);
  if (w->hilite && (w->attributes & kWM_ATTR_ZOOM_BOX)) button(zoom_box(w), kZoomBox);
  if (!w->title.empty() && s.textSize) {
    TextFont(kTEXT_BUILTIN_NUMBER);
    TextSize(s.textSize);
    TextFace(0);
    s16 width = TextWidth(w->title.data(), 0, s16(std::min<size_t>(w->title.size(), 255)));
    FontInfo fi;
    GetFontInfo(&fi);
    s16 h = s16((t.right - width) / 2), base = s16((t.bottom + fi.ascent - fi.descent) / 2);
    Rect back{s16(base - fi.ascent - 1), s16(h - 4), s16(base + fi.descent + 1), s16(h + width + 4)};
    RGBForeColor(w->hilite ? &kTitleActive : &kTitleInactive);
    PaintRect(&back);
    RGBForeColor(w->hilite ? &kBlack : &kTitleStripe);
    MoveTo(h, base);
    DrawText(w->title.data(), 0, s16(std::min<size_t>(w->title.size(), 255)));
  }
  RGBForeColor(&kFrameLine);
  MoveTo(0, s16(t.bottom - 1));
  LineTo(s16(t.right - 1), s16(t.bottom - 1));
  FrameRect(&all);
  SetGWorld(savePort, saveDevice);
}

// Sends the windows' changes to the X server. A window shown since its update was posted
// (work that holds the main thread presents before the loop handles events) is drawn first, so
// the X server never maps or exposes a picture that was not drawn yet; one that nothing draws
// (no update proc) is read there, and takes its colour first.
void x11_present() {
  WM_DRAW_ALL_DUE();
  for (WM_WINDOW *w : gWindows)
    if (shown(w)) fill_if_blank(w);
  _WM_X11_PRESENT(gLayoutDue.exchange(false));
}

void post_update_if_due(WM_WINDOW *w) {
  // A menu's window is drawn by the menu itself while it is open: no update comes for it.
  if (!shown(w) || w->updatePosted || w->update.rects.empty() || w->frame == kWM_FRAME_POPUP) return;
  w->updatePosted = true;
  LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_WIND, 1, kLOOP_HAS_WINDOW);
  e.window = w;
  LOOP_POST_EVENT(e);
}

void changed() {
  if (gBackend != kWM_BACKEND_X11) return;
  gLayoutDue = true;
  _WM_PRESENT_DUE();
}

void strip_changed() {
  if (gBackend != kWM_BACKEND_X11) return;
  {
    std::lock_guard<std::mutex> g(gDamageLock);
    gStripDamaged = true;
  }
  _WM_PRESENT_DUE();
}

void track_damage(WM_WINDOW *w) {
  std::lock_guard<std::mutex> g(gDamageLock);
  gDamage.push_back(Damage{&w->port, w, {}});
}

void forget_damage(const WM_WINDOW *w) {
  std::lock_guard<std::mutex> g(gDamageLock);
  std::erase_if(gDamage, [w](const Damage &d) { return d.window == w; });
}

WM_DRAW_DUE_PROC gDrawDueProc = nullptr;
bool gDrawingDue = false;  // a window's due drawing is under way: what it composes draws nothing more

// The main loop's present, once a pass while one was asked for.
void present_pass() {
  if (gBackend == kWM_BACKEND_X11) x11_present();
}

Rect main_strip() {
  for (const WM_SCREEN &s : gScreens)
    if (s.main) return Rect{s.bounds.top, s.bounds.left, s16(s.bounds.top + kWM_MENU_BAR_HEIGHT), s.bounds.right};
  return Rect{0, 0, kWM_MENU_BAR_HEIGHT, 1024};
}

void default_screens() { gScreens = {WM_SCREEN{Rect{0, 0, 768, 1024}, 32, true}}; }

// A world for a screen's pixel size, with the grey ramps for 33 and up; 24 is drawn as 32.
GWorldPtr world_for(const Rect &bounds, s16 pixelSize) {
  s16 depth = pixelSize > 32 ? s16(pixelSize - 32) : pixelSize == 24 ? s16(32) : pixelSize;
  CTabHandle table = pixelSize > 32 ? GetCTable(pixelSize) : nullptr;
  GWorldPtr world = nullptr;
  Rect r{0, 0, s16(bounds.bottom - bounds.top), s16(bounds.right - bounds.left)};
  OSErr err = NewGWorld(&world, depth, &r, table, nullptr, 0);
  if (table) DisposeCTable(table);
  return err == noErr ? world : nullptr;
}

// Blends the window's visible structure onto the 32-bit screen picture at its global place.
void composite_window(const WM_WINDOW *w, PixMap *dst, const Rect &screen) {
  Rect st = structure_of(w);
  if (w->collapsed) st.bottom = s16(st.top + style(w).widths.top + (style(w).widths.top ? 1 : 0));
  Rect s;
  if (!sect_rect(st, screen, &s)) return;
  const PixMap &src = w->store->pixmap;
  const u32 a = u32(std::lround(std::clamp(w->alpha, 0.0f, 1.0f) * 256));
  for (s16 v = s.top; v < s.bottom; ++v) {
    const u8 *from = src.baseAddr + size_t(v - st.top) * src.rowBytes + size_t(s.left - st.left) * 4;
    u8 *to = dst->baseAddr + size_t(v - screen.top) * dst->rowBytes + size_t(s.left - screen.left) * 4;
    size_t n = size_t(s.right - s.left) * 4;
    if (a >= 256) {
      std::memcpy(to, from, n);
      continue;
    }
    for (size_t i = 0; i < n; ++i) to[i] = u8((from[i] * a + to[i] * (256 - a)) >> 8);
  }
}

}  // namespace

// The strip is drawn in the world's own coordinates; the menu proc gets the strip's global
// place through `global`, so its titles line up with where the clicks land.
void _WM_PAINT_MENU_BAR(GWorldPtr world, const Rect &local) {
  CGrafPtr savePort;
  GDHandle saveDevice;
  GetGWorld(&savePort, &saveDevice);
  SetGWorld(world, nullptr);
  Rect strip = local;
  RGBForeColor(&kWhite);
  PaintRect(&strip);
  if (gMenuBarProc) gMenuBarProc(world, &strip);
  RGBForeColor(&kBlack);
  MoveTo(0, s16(strip.bottom - 1));
  LineTo(s16(strip.right - 1), s16(strip.bottom - 1));
  SetGWorld(savePort, saveDevice);
}

namespace {

void write_screenshots() {
  if (gShotFolder.empty()) return;
  ++gShots;
  for (u16 i = 0; i < WM_SCREEN_COUNT(); ++i) {
    std::string path = gShotFolder + "/screen-" + std::to_string(i) + "-" + std::to_string(gShots) + ".png";
    std::string why;
    // On X11 too the picture is composed from the windows, as the window layer has them.
    GWorldPtr world = WM_COMPOSE_SCREEN(i);
    // Written beside and renamed, so a reader never sees half a picture.
    std::string part = path + ".part";
    bool ok = world && GFX_WRITE_PNG(&world->pixmap, nullptr, part, &why) && ::rename(part.c_str(), path.c_str()) == 0;
    if (world) DisposeGWorld(world);
    if (!ok) std::fprintf(stderr, "window server: screenshot %s not written: %s\n", path.c_str(), why.c_str());
  }
}

WM_SCREENS_PROC gScreensProc = nullptr;

// Main thread, from the loop: the screens the X server changed, the screenshots a signal
// asked for.
void main_timer(LOOP_TIMER *, void *) {
  std::vector<WM_SCREEN> screens;
  if (gBackend == kWM_BACKEND_X11 && _WM_X11_READ_SCREENS(&screens, true)) {
    WM_SET_SCREENS(screens);
    if (gScreensProc) gScreensProc();
  }
  if (gShotAsked.exchange(false)) write_screenshots();
}

void on_sigusr1(int) { WM_REQUEST_SCREENSHOT(); }

void service_main() {
  for (;;) {
    pollfd fds[2] = {{gWakePipe[0], POLLIN, 0}, {_WM_X11_FD(), POLLIN, 0}};
    int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (gServiceStop) return;
    if (n < 0) continue;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (::read(gWakePipe[0], buf, sizeof buf) > 0) {
      }
      if (gShotAsked) _WM_WAKE_MAIN();
    }
    // Also after a poke: replies the main thread waited for may have brought events along.
    if (fds[1].fd >= 0) _WM_X11_PUMP();
  }
}

bool start_service(std::string *why) {
  if (gService.joinable()) return true;
  if (gWakePipe[0] < 0 && ::pipe2(gWakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    if (why) *why = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // The main thread's part runs from a loop timer that only fires when told to.
  if (!gMainTimer) gMainTimer = LOOP_TIMER_INSTALL(1e9, 1e9, main_timer, nullptr);
  gServiceStop = false;
  gService = std::thread(service_main);
  return true;
}

void stop_service() {
  if (gService.joinable()) {
    gServiceStop = true;
    char c = 0;
    (void)!::write(gWakePipe[1], &c, 1);
    gService.join();
  }
  if (gMainTimer) LOOP_TIMER_REMOVE(gMainTimer);
  gMainTimer = nullptr;
}

// Tracking: the loop's events until the button goes up, keeping the others for later.
struct Tracker {
  std::chrono::steady_clock::time_point deadline;
  std::vector<LOOP_EVENT> kept;
  explicit Tracker(double seconds)
      : deadline(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(seconds))) {}
  // What came before the release goes before what came after it: a key typed after the click
  // must not overtake one typed during it.
  ~Tracker() { LOOP_PUT_BACK(kept); }
  // The next pointer position; false once the button is up or the deadline passed. With a rest
  // time, true with the same position when no event came that long.
  bool next(Point *where, double rest = 0) {
    for (;;) {
      double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      LOOP_EVENT e;
      const bool resting = rest > 0 && rest < left;
      s32 r = LOOP_RECEIVE_NEXT_EVENT(resting ? rest : left, &e);
      if (r == kLOOP_TIMED_OUT) return resting;
      if (r != kLOOP_OK) continue;
      if (e.eventClass != kLOOP_CLASS_MOUS || (e.kind != 2 && e.kind != 5 && e.kind != 6)) {
        kept.push_back(std::move(e));
        continue;
      }
      if (e.has & kLOOP_HAS_WHERE) *where = e.where;
      if (e.kind == 2) return false;
      return true;
    }
  }
};

}  // namespace

// ---- core services of the back ends -----------------------------------------------------------

void _WM_NOTE_POINTER(Point where, bool down, u32 modifiers) {
  std::lock_guard<std::mutex> g(gPointerLock);
  gMouse = where;
  gButton = down;
  gModifiers = modifiers;
}

namespace {
std::atomic<WM_REPORT_PROC> gReportProc{nullptr};
}

void WM_SET_REPORT_PROC(WM_REPORT_PROC proc) { gReportProc.store(proc); }

void _WM_REPORT(const char *text, s32 code, const std::string &place, bool fatal) {
  if (WM_REPORT_PROC proc = gReportProc.load())
    proc(text, code, place, fatal);
  else
    std::fprintf(stderr, "window server: %s [%d] %s\n", text, int(code), place.c_str());
}

void _WM_WAKE_MAIN() {
  if (gMainTimer) LOOP_TIMER_SET_NEXT_FIRE(gMainTimer, 0);
}

void _WM_PRESENT_DUE() { LOOP_PRESENT_DUE(); }

void _WM_TAKE_DAMAGE(const WM_WINDOW *w, std::vector<Rect> *out) {
  std::lock_guard<std::mutex> g(gDamageLock);
  for (Damage &d : gDamage)
    if (d.window == w) {
      *out = d.rects.take();
      return;
    }
  out->clear();
}

bool _WM_TAKE_STRIP_DAMAGE() {
  std::lock_guard<std::mutex> g(gDamageLock);
  return std::exchange(gStripDamaged, false);
}

void _WM_POKE_SERVICE() {
  char c = 2;
  if (gWakePipe[1] >= 0) (void)!::write(gWakePipe[1], &c, 1);
}

LOOP_EVENT _WM_EVENT(u32 eventClass, u32 kind, u32 has) {
  LOOP_EVENT e;
  e.eventClass = eventClass;
  e.kind = kind;
  e.has = has;
  e.tick = LOOP_GET_TICKS();
  return e;
}

void _WM_POST_MOUSE(u32 kind, Point where, u16 button, u32 modifiers) {
  _WM_POST_MOUSE_AT(kind, where, button, modifiers, LOOP_GET_TICKS());
}

void _WM_POST_MOUSE_AT(u32 kind, Point where, u16 button, u32 modifiers, u32 tick) {
  const bool withButton = kind == 1 || kind == 2;
  LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_MOUS, kind, kLOOP_HAS_WHERE | kLOOP_HAS_MODIFIERS | (withButton ? u32(kLOOP_HAS_BUTTON) : 0u));
  e.where = where;
  e.button = button;
  e.modifiers = modifiers;
  e.tick = tick;
  LOOP_POST_EVENT(e);
}

u32 _WM_TICK_OF_SERVER_TIME(WM_SERVER_CLOCK *clock, u32 serverMs, u32 now) {
  constexpr s32 kTrusted = 120;  // two seconds of ticks
  const u32 stamped = u32(u64(serverMs) * 60 / 1000);
  const s32 off = s32(stamped + clock->delay - now);
  if (!clock->known || off > kTrusted || off < -kTrusted) {
    clock->known = true;
    clock->delay = now - stamped;
  }
  return stamped + clock->delay;
}

void _WM_POST_WHEEL(Point where, s32 delta, u16 axis, u32 modifiers) {
  LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_MOUS, 10,
                           kLOOP_HAS_WHERE | kLOOP_HAS_MODIFIERS | kLOOP_HAS_WHEEL_DELTA | kLOOP_HAS_WHEEL_AXIS);
  e.where = where;
  e.wheelDelta = delta;
  e.wheelAxis = axis;
  e.modifiers = modifiers;
  LOOP_POST_EVENT(e);
}

void _WM_POST_KEY(u32 kind, u32 keyCode, u8 charCode, u32 modifiers) {
  LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_KEYB, kind, kLOOP_HAS_KEY | kLOOP_HAS_MODIFIERS);
  e.keyCode = keyCode;
  e.charCode = charCode;
  e.modifiers = modifiers;
  LOOP_POST_EVENT(e);
}

namespace {
constexpr u8 kEscapeChar = 27;
constexpr u32 kCommandModifier = 0x100;
bool is_cancel_key(const LOOP_EVENT &e) {
  if (e.eventClass != kLOOP_CLASS_KEYB || (e.kind != kLOOP_KEYB_DOWN && e.kind != kLOOP_KEYB_REPEAT)) return false;
  return e.charCode == kEscapeChar || (e.charCode == '.' && (e.modifiers & kCommandModifier));
}
}  // namespace

bool WM_USER_CANCEL_PENDING() {
  if (gBackend == kWM_BACKEND_X11) _WM_X11_PUMP();  // what the X server holds, read now
  return LOOP_TAKE_IF(is_cancel_key, nullptr);
}

void _WM_POST_APPL(u32 kind) { LOOP_POST_EVENT(_WM_EVENT(kLOOP_CLASS_APPL, kind, 0)); }

// ---- the server ----------------------------------------------------------------------------

bool WM_OPEN(u16 backend, std::string *why) {
  if (gBackend) return true;
  if (gScreens.empty()) default_screens();
  const char *display = std::getenv("DISPLAY");
  bool x11 = backend == kWM_BACKEND_X11 || (backend == kWM_BACKEND_AUTO && display && display[0]);
  if (x11) {
    std::string reason;
    if (_WM_X11_OPEN(&reason) && start_service(&reason)) {
      // The X server's screens from the start, so the first windows are placed on them.
      std::vector<WM_SCREEN> screens;
      if (_WM_X11_READ_SCREENS(&screens, false)) WM_SET_SCREENS(screens);
      gBackend = kWM_BACKEND_X11;
      LOOP_SET_PRESENT_PROC(present_pass);
      changed();
      return true;
    }
    _WM_X11_CLOSE();
    if (backend == kWM_BACKEND_X11) {
      if (why) *why = reason;
      return false;
    }
  }
  gBackend = kWM_BACKEND_HEADLESS;
  return true;
}

void WM_CLOSE() {
  while (!gWindows.empty()) WM_DISPOSE_WINDOW(gWindows.front());
  if (gBackend == kWM_BACKEND_X11) LOOP_SET_PRESENT_PROC(nullptr);
  gLayoutDue = false;
  {
    std::lock_guard<std::mutex> g(gDamageLock);
    gStripDamaged = false;
  }
  stop_service();
  if (gBackend == kWM_BACKEND_X11) _WM_X11_CLOSE();
  gBackend = 0;
  gShotFolder.clear();
  gShots = 0;
  gMenuBarProc = nullptr;
  default_screens();
  GFX_SET_MAIN_SCREEN(nullptr);
  _WM_NOTE_POINTER(Point{0, 0}, false, 0);
}

u16 WM_BACKEND() { return gBackend; }

void WM_SET_SCREENS(const std::vector<WM_SCREEN> &screens) {
  gScreens = screens;
  if (gScreens.empty()) default_screens();
  if (std::none_of(gScreens.begin(), gScreens.end(), [](const WM_SCREEN &s) { return s.main; })) gScreens[0].main = true;
  if (gBackend == kWM_BACKEND_X11) _WM_X11_SCREENS_CHANGED();
  changed();
}

void WM_SET_SCREENS_PROC(WM_SCREENS_PROC proc) { gScreensProc = proc; }

u16 WM_SCREEN_COUNT() {
  if (gScreens.empty()) default_screens();
  return u16(gScreens.size());
}

bool WM_GET_SCREEN(u16 index, WM_SCREEN *out) {
  if (index >= WM_SCREEN_COUNT() || !out) return false;
  *out = gScreens[index];
  return true;
}

bool WM_GET_SCREEN_AVAILABLE(u16 index, Rect *out) {
  WM_SCREEN s;
  if (!out || !WM_GET_SCREEN(index, &s)) return false;
  *out = s.bounds;
  if (s.main) out->top = s16(out->top + kWM_MENU_BAR_HEIGHT);
  return true;
}

// ---- windows ---------------------------------------------------------------------------------

WindowRef WM_NEW_WINDOW(u16 frame, u32 attributes, const Rect *content) {
  if (!content || frame > kWM_FRAME_POPUP) return nullptr;
  auto w = std::make_unique<WM_WINDOW>();
  w->serial = gNextSerial++;
  w->role = frame == kWM_FRAME_POPUP ? kWM_ROLE_PLAIN : kWM_ROLE_NORMAL;
  w->frame = frame;
  w->attributes = attributes;
  w->content = *content;
  if (w->content.bottom < w->content.top) w->content.bottom = w->content.top;
  if (w->content.right < w->content.left) w->content.right = w->content.left;
  w->alpha = 1.0f;
  w->contentColor = kWhite;
  Rect st = structure_of(w.get());
  Rect r{0, 0, std::max<s16>(1, s16(st.bottom - st.top)), std::max<s16>(1, s16(st.right - st.left))};
  // The frame covers its part of the store whole; the content waits for its colour until the
  // window can be seen (views set theirs right after they are made).
  if (GFX_NEW_WORLD_UNFILLED(&w->store, &r) != noErr) return nullptr;
  w->blank = true;
  init_port_state(&w->port);
  point_port_at_content(w.get());
  w->port.beforeFirstDrawing = fill_blank_port;
  w->port.owner = w.get();
  frame_changed(w.get());
  gWindows.push_back(w.get());  // new windows start at the back until stacked
  track_damage(w.get());
  return w.release();
}

// A drawer hangs off its parent's right edge, 20 pixels in from the parent's top and
// bottom, as deep as the parent's content less those 40.
static void place_drawers_of(WM_WINDOW *parent) {
  const Rect ps = structure_of(parent);
  for (WM_WINDOW *d : gWindows) {
    if (d->drawerOf != parent) continue;
    const s16 height = std::max<s16>(0, s16(parent->content.bottom - parent->content.top - 40));
    WM_SIZE(d, s16(d->content.right - d->content.left), height);
    WM_MOVE(d, ps.right, s16(parent->content.top + 20));
  }
}

// Drawers sit directly behind their parent in the stack.
static void stack_drawers_of(WM_WINDOW *parent) {
  for (WM_WINDOW *d : std::vector<WM_WINDOW *>(gWindows)) {
    if (d->drawerOf != parent) continue;
    gWindows.erase(std::find(gWindows.begin(), gWindows.end(), d));
    gWindows.insert(std::find(gWindows.begin(), gWindows.end(), parent) + 1, d);
  }
}

void WM_DISPOSE_WINDOW(WindowRef w) {
  auto it = std::find(gWindows.begin(), gWindows.end(), w);
  if (it == gWindows.end()) return;
  gWindows.erase(it);
  forget_damage(w);
  if (gBackend == kWM_BACKEND_X11) _WM_X11_FORGET(w);
  for (WM_WINDOW *d : gWindows) {
    if (d->owner == w) d->owner = nullptr;
    if (d->drawerOf == w) {
      d->drawerOf = nullptr;
      d->visible = false;  // a drawer closes with its parent
    }
  }
  bool wasVisible = w->visible;
  DisposeGWorld(w->store);
  delete w;
  if (wasVisible) changed();
}

bool WM_IS_WINDOW(WindowRef w) { return in(gWindows, w); }
void WM_SET_REFCON(WindowRef w, void *refCon) {
  if (WM_IS_WINDOW(w)) w->refCon = refCon;
}
void *WM_GET_REFCON(WindowRef w) { return WM_IS_WINDOW(w) ? w->refCon : nullptr; }
CGrafPtr WM_GET_PORT(WindowRef w) { return WM_IS_WINDOW(w) ? &w->port : nullptr; }
u16 WM_GET_FRAME(WindowRef w) { return WM_IS_WINDOW(w) ? w->frame : 0; }

void WM_GET_FRAME_WIDTHS(WindowRef w, WM_FRAME_WIDTHS *out) {
  if (out) *out = WM_IS_WINDOW(w) ? style(w).widths : WM_FRAME_WIDTHS{0, 0, 0, 0};
}
[[gnu::section(".text.sorted.idle_frame")]] void WM_GET_CONTENT_RECT(WindowRef w, Rect *out) {
  if (out) *out = WM_IS_WINDOW(w) ? w->content : Rect{0, 0, 0, 0};
}
void WM_GET_STRUCTURE_RECT(WindowRef w, Rect *out) {
  if (out) *out = WM_IS_WINDOW(w) ? structure_of(w) : Rect{0, 0, 0, 0};
}

void WM_SET_TITLE(WindowRef w, const std::string &title) {
  if (!WM_IS_WINDOW(w) || w->title == title) return;
  w->title = title;
  frame_changed(w);
  if (w->visible) changed();
}
std::string WM_GET_TITLE(WindowRef w) { return WM_IS_WINDOW(w) ? w->title : std::string(); }

void WM_SHOW(WindowRef w) {
  if (!WM_IS_WINDOW(w) || w->visible) return;
  w->visible = true;
  Rect all = w->port.portRect;
  WM_INVAL_RECT(w, &all);
  changed();
}

void WM_HIDE(WindowRef w) {
  if (!WM_IS_WINDOW(w) || !w->visible) return;
  w->visible = false;
  changed();
}

[[gnu::section(".text.sorted.idle_frame")]] bool WM_IS_VISIBLE(WindowRef w) { return WM_IS_WINDOW(w) && shown(w); }

void WM_HILITE(WindowRef w, bool on) {
  if (!WM_IS_WINDOW(w) || w->hilite == on) return;
  w->hilite = on;
  frame_changed(w);
  if (w->visible) changed();
}
bool WM_IS_HILITED(WindowRef w) { return WM_IS_WINDOW(w) && w->hilite; }

void WM_MOVE(WindowRef w, s16 left, s16 top) {
  if (!WM_IS_WINDOW(w)) return;
  s16 dh = s16(left - w->content.left), dv = s16(top - w->content.top);
  if (!dh && !dv) return;
  w->content = Rect{s16(w->content.top + dv), s16(w->content.left + dh), s16(w->content.bottom + dv),
                    s16(w->content.right + dh)};
  place_drawers_of(w);
  if (w->visible) changed();
}

void WM_SIZE(WindowRef w, s16 width, s16 height) {
  if (!WM_IS_WINDOW(w)) return;
  width = std::max<s16>(0, width);
  height = std::max<s16>(0, height);
  s16 oldW = s16(w->content.right - w->content.left), oldH = s16(w->content.bottom - w->content.top);
  if (width == oldW && height == oldH) return;
  GWorldPtr old = w->store;
  PixMap oldContent = w->port.pixmap;
  w->content.right = s16(w->content.left + width);
  w->content.bottom = s16(w->content.top + height);
  Rect st = structure_of(w);
  Rect r{0, 0, std::max<s16>(1, s16(st.bottom - st.top)), std::max<s16>(1, s16(st.right - st.left))};
  // A blank window stays blank: nothing of it is kept, and its colour comes when it is seen.
  const OSErr made = w->blank ? GFX_NEW_WORLD_UNFILLED(&w->store, &r) : GFX_NEW_WORLD_FILLED(&w->store, &r, w->contentColor);
  if (made != noErr) {
    w->store = old;
    w->content.right = s16(w->content.left + oldW);
    w->content.bottom = s16(w->content.top + oldH);
    return;
  }
  point_port_at_content(w);
  // What was drawn stays where it was; the new strips are invalid.
  s16 keepW = std::min(oldW, width), keepH = std::min(oldH, height);
  if (w->blank) keepH = 0;
  for (s16 v = 0; v < keepH; ++v)
    std::memcpy(w->port.pixmap.baseAddr + size_t(v) * w->port.pixmap.rowBytes,
                oldContent.baseAddr + size_t(v) * oldContent.rowBytes, size_t(keepW) * 4);
  DisposeGWorld(old);
  // What was due stays due where it is still inside (a window shown and sized before its
  // update keeps all of it); the new strips join it.
  MacRegion inside{{Rect{0, 0, height, width}}};
  SectRgn(&w->update, &inside, &w->update);
  if (width > oldW) {
    Rect strip{0, oldW, height, width};
    WM_INVAL_RECT(w, &strip);
  }
  if (height > oldH) {
    Rect strip{oldH, 0, height, width};
    WM_INVAL_RECT(w, &strip);
  }
  frame_changed(w);
  place_drawers_of(w);
  if (w->visible) changed();
}

void WM_SET_ALPHA(WindowRef w, float alpha) {
  if (!WM_IS_WINDOW(w)) return;
  w->alpha = std::clamp(alpha, 0.0f, 1.0f);
  if (w->visible) changed();
}
float WM_GET_ALPHA(WindowRef w) { return WM_IS_WINDOW(w) ? w->alpha : 1.0f; }

void WM_SET_COLLAPSED(WindowRef w, bool collapsed) {
  if (!WM_IS_WINDOW(w) || w->collapsed == collapsed) return;
  w->collapsed = collapsed;
  if (w->visible) changed();
}
bool WM_IS_COLLAPSED(WindowRef w) { return WM_IS_WINDOW(w) && w->collapsed; }

void WM_SET_CONTENT_COLOR(WindowRef w, const RGBColor *c) {
  if (!WM_IS_WINDOW(w) || !c) return;
  const RGBColor was = w->contentColor;
  w->contentColor = *c;
  if (was.red == c->red && was.green == c->green && was.blue == c->blue) return;
  // The colour shows wherever nothing is drawn: the whole content takes it and is drawn anew,
  // or the first size's white would stay between the items once the window grows.
  PixMap &pm = w->port.pixmap;
  if (!w->blank) GFX_FILL_VALUE(&pm, pm.bounds, GFX_COLOR_VALUE(&pm, *c));
  WM_INVAL_RECT(w, &pm.bounds);
}

void WM_BRING_TO_FRONT(WindowRef w) {
  auto it = std::find(gWindows.begin(), gWindows.end(), w);
  if (it == gWindows.end() || it == gWindows.begin()) return;
  gWindows.erase(it);
  gWindows.insert(gWindows.begin(), w);
  stack_drawers_of(w);
  if (w->visible) changed();
}

void WM_SEND_BEHIND(WindowRef w, WindowRef behind) {
  if (w == behind || !WM_IS_WINDOW(w) || !WM_IS_WINDOW(behind)) return;
  gWindows.erase(std::find(gWindows.begin(), gWindows.end(), w));
  gWindows.insert(std::find(gWindows.begin(), gWindows.end(), behind) + 1, w);
  stack_drawers_of(w);
  if (w->visible) changed();
}

void WM_SET_DRAWER_PARENT(WindowRef drawer, WindowRef parent) {
  if (!WM_IS_WINDOW(drawer) || drawer->frame != kWM_FRAME_DRAWER || drawer == parent) return;
  if (parent && (!WM_IS_WINDOW(parent) || parent->drawerOf)) return;  // drawers do not nest
  drawer->drawerOf = parent;
  if (!parent) return;
  place_drawers_of(parent);
  stack_drawers_of(parent);
  if (shown(drawer)) changed();
}

WindowRef WM_GET_DRAWER_PARENT(WindowRef drawer) { return WM_IS_WINDOW(drawer) ? drawer->drawerOf : nullptr; }

WindowRef WM_FRONT_WINDOW(bool visibleOnly) {
  for (WM_WINDOW *w : gWindows)
    if (!visibleOnly || shown(w)) return w;
  return nullptr;
}

WindowRef WM_NEXT_WINDOW(WindowRef w, bool visibleOnly) {
  auto it = std::find(gWindows.begin(), gWindows.end(), w);
  if (it == gWindows.end()) return nullptr;
  for (++it; it != gWindows.end(); ++it)
    if (!visibleOnly || shown(*it)) return *it;
  return nullptr;
}

s16 WM_FIND_WINDOW(Point where, WindowRef *window) {
  if (window) *window = nullptr;
  if (s16 part; gBackend == kWM_BACKEND_X11 && _WM_X11_FIND(where, window, &part)) return part;
  for (u16 i = 0; i < WM_SCREEN_COUNT(); ++i) {
    const WM_SCREEN &s = gScreens[i];
    if (gBackend != kWM_BACKEND_X11 && s.main && pt_in(where, Rect{s.bounds.top, s.bounds.left, s16(s.bounds.top + kWM_MENU_BAR_HEIGHT), s.bounds.right}))
      return kWM_IN_MENU_BAR;
  }
  for (WM_WINDOW *w : gWindows) {
    if (!shown(w)) continue;
    Rect st = structure_of(w);
    if (w->collapsed) st.bottom = s16(w->content.top);
    if (!pt_in(where, st)) continue;
    if (window) *window = w;
    if (pt_in(where, w->content) && !w->collapsed) return kWM_IN_CONTENT;
    Point local{s16(where.v - st.top), s16(where.h - st.left)};
    if (!pt_in(local, title_bar(w))) return kWM_IN_DRAG;  // the outline moves the window too
    if ((w->attributes & kWM_ATTR_CLOSE_BOX) && pt_in(local, close_box(w))) return kWM_IN_GO_AWAY;
    if ((w->attributes & kWM_ATTR_ZOOM_BOX) && pt_in(local, zoom_box(w))) return kWM_IN_ZOOM_IN;
    return kWM_IN_DRAG;
  }
  return kWM_IN_DESK;
}

// ---- updates ---------------------------------------------------------------------------------

void WM_INVAL_RECT(WindowRef w, const Rect *localRect) {
  if (!WM_IS_WINDOW(w) || !localRect) return;
  Rect r;
  if (!sect_rect(*localRect, w->port.portRect, &r)) return;
  MacRegion add{{r}};
  UnionRgn(&w->update, &add, &w->update);
  post_update_if_due(w);
}

void WM_VALID_RECT(WindowRef w, const Rect *localRect) {
  if (!WM_IS_WINDOW(w) || !localRect) return;
  MacRegion cut{{*localRect}};
  DiffRgn(&w->update, &cut, &w->update);
}

bool WM_GET_UPDATE_BOUNDS(WindowRef w, Rect *out) {
  if (!WM_IS_WINDOW(w) || w->update.rects.empty()) return false;
  if (out) GetRegionBounds(&w->update, out);
  return true;
}

bool WM_DUE_AT_UPDATE(WindowRef w, const Rect *localRect) {
  if (!WM_IS_WINDOW(w) || !localRect || !shown(w) || w->inUpdate || !w->updatePosted) return false;
  MacRegion rest{{*localRect}};
  DiffRgn(&rest, &w->update, &rest);
  return EmptyRgn(&rest);
}

void WM_BEGIN_UPDATE(WindowRef w) {
  if (!WM_IS_WINDOW(w)) return;
  w->inUpdate = true;
  w->updatePosted = false;
  w->port.clip.rects = w->update.rects;
  w->update.rects.clear();
}

void WM_END_UPDATE(WindowRef w) {
  if (!WM_IS_WINDOW(w) || !w->inUpdate) return;
  w->inUpdate = false;
  w->port.clip.rects = {w->port.portRect};
  WM_PORT_DRAWN(&w->port);
}

void WM_SET_DRAW_DUE_PROC(WM_DRAW_DUE_PROC proc) { gDrawDueProc = proc; }

void WM_DRAW_DUE(WindowRef w) {
  if (!gDrawDueProc || gDrawingDue || !WM_IS_WINDOW(w) || !shown(w) || w->inUpdate || !w->updatePosted ||
      w->update.rects.empty())
    return;
  gDrawingDue = true;
  gDrawDueProc(w);
  gDrawingDue = false;
}

void WM_DRAW_ALL_DUE() {
  if (!gDrawDueProc || gDrawingDue) return;
  // Drawing one window may show, hide or make others: the list is walked from a copy.
  for (WM_WINDOW *w : std::vector<WM_WINDOW *>(gWindows)) WM_DRAW_DUE(w);
}

void WM_FLUSH(WindowRef w) {
  if (WM_IS_WINDOW(w)) WM_PORT_DRAWN(&w->port);
}

void WM_PORT_DRAWN(CGrafPtr port) {
  // An offscreen world holds pixels of its own; a window's content port lies in its store.
  if (!port || !port->store.empty()) return;
  Rect drawn;
  if (!GFX_TAKE_DRAWN(&port->pixmap, &drawn) || gBackend != kWM_BACKEND_X11) return;
  {
    std::lock_guard<std::mutex> g(gDamageLock);
    auto it = std::find_if(gDamage.begin(), gDamage.end(), [port](const Damage &d) { return d.port == port; });
    if (it == gDamage.end()) return;
    it->rects.add(drawn);
  }
  _WM_PRESENT_DUE();
}

// ---- input -----------------------------------------------------------------------------------

[[gnu::section(".text.sorted.idle_frame")]] Point WM_GET_MOUSE() {
  std::lock_guard<std::mutex> g(gPointerLock);
  return gMouse;
}
bool WM_BUTTON() {
  std::lock_guard<std::mutex> g(gPointerLock);
  return gButton;
}
u32 WM_CURRENT_MODIFIERS() {
  std::lock_guard<std::mutex> g(gPointerLock);
  return gModifiers;
}

bool WM_TRACK_BOX(WindowRef w, Point start, s16 part, double timeoutSeconds) {
  if (!WM_IS_WINDOW(w)) return false;
  Point p = start;
  Tracker t(timeoutSeconds);
  while (t.next(&p)) {
  }
  WindowRef hit = nullptr;
  return WM_FIND_WINDOW(p, &hit) == part && hit == w;
}

bool WM_TRACK_MOUSE(Point start, bool (*step)(Point where, void *data), void *data, Point *end, double timeoutSeconds,
                    double restSeconds) {
  Point p = start;
  Tracker t(timeoutSeconds);
  bool released = true;
  while (t.next(&p, restSeconds))
    if (step && !step(p, data)) {
      released = false;
      break;
    }
  if (end) *end = p;
  return released;
}

bool WM_DRAG_WINDOW(WindowRef w, Point start, s16 limitTop, void (*step)(void *), void *stepData, double timeoutSeconds) {
  if (!WM_IS_WINDOW(w)) return false;
  const s16 dh = s16(start.h - w->content.left), dv = s16(start.v - w->content.top);
  bool moved = false;
  Point p = start;
  Tracker t(timeoutSeconds);
  for (;;) {
    bool down = t.next(&p);
    s16 top = std::max<s16>(limitTop, s16(p.v - dv)), left = s16(p.h - dh);
    if (top != w->content.top || left != w->content.left) {
      WM_MOVE(w, left, top);
      moved = true;
    }
    if (!down) break;
    if (step) step(stepData);
  }
  return moved;
}

s32 WM_GROW_WINDOW(WindowRef w, Point start, const Rect *limits, double timeoutSeconds) {
  if (!WM_IS_WINDOW(w)) return 0;
  const s16 dh = s16(w->content.right - start.h), dv = s16(w->content.bottom - start.v);
  Point p = start;
  Tracker t(timeoutSeconds);
  while (t.next(&p)) {
  }
  s32 width = p.h + dh - w->content.left, height = p.v + dv - w->content.top;
  if (limits) {
    width = std::clamp<s32>(width, limits->left, std::max(limits->left, limits->right));
    height = std::clamp<s32>(height, limits->top, std::max(limits->top, limits->bottom));
  }
  if (width == w->content.right - w->content.left && height == w->content.bottom - w->content.top) return 0;
  return (height << 16) | (width & 0xFFFF);
}

void WM_INJECT_MOUSE_MOVE(Point where, u32 modifiers) {
  bool down = WM_BUTTON();
  _WM_NOTE_POINTER(where, down, modifiers);
  _WM_POST_MOUSE(down ? 6 : 5, where, 0, modifiers);
}
void WM_INJECT_MOUSE_DOWN(Point where, u16 button, u32 modifiers) {
  _WM_NOTE_POINTER(where, true, modifiers);
  _WM_POST_MOUSE(1, where, button, modifiers);
}
void WM_INJECT_MOUSE_UP(Point where, u16 button, u32 modifiers) {
  _WM_NOTE_POINTER(where, false, modifiers);
  _WM_POST_MOUSE(2, where, button, modifiers);
}
void WM_INJECT_CLICK(Point where, u32 modifiers) {
  WM_INJECT_MOUSE_DOWN(where, 1, modifiers);
  WM_INJECT_MOUSE_UP(where, 1, modifiers);
}
void WM_INJECT_WHEEL(Point where, s32 delta, u16 axis, u32 modifiers) { _WM_POST_WHEEL(where, delta, axis, modifiers); }
void WM_INJECT_KEY(u32 keyCode, u8 charCode, u32 modifiers, u32 kind) { _WM_POST_KEY(kind, keyCode, charCode, modifiers); }

void WM_INJECT_MODIFIERS(u32 modifiers) {
  {
    std::lock_guard<std::mutex> g(gPointerLock);
    gModifiers = modifiers;
  }
  LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_KEYB, 4, kLOOP_HAS_MODIFIERS);
  e.modifiers = modifiers;
  LOOP_POST_EVENT(e);
}

void WM_INJECT_ACTIVATE(bool active) { _WM_POST_APPL(active ? 1 : 2); }

void WM_INJECT_QUIT() {
  LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_EPPC, 1, 0);
  e.aeID = kLOOP_AE_QUIT;
  LOOP_POST_EVENT(e);
}

void WM_INJECT_OPEN_DOCUMENTS(const std::vector<std::string> &utf8Paths) {
  LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_EPPC, 1, kLOOP_HAS_DOCS);
  e.aeID = kLOOP_AE_OPEN_DOCS;
  e.docs = utf8Paths;
  LOOP_POST_EVENT(e);
}

// ---- pictures --------------------------------------------------------------------------------

GWorldPtr WM_COMPOSE_SCREEN(u16 index) {
  WM_SCREEN s;
  if (!WM_GET_SCREEN(index, &s)) return nullptr;
  GWorldPtr flat = world_for(s.bounds, 32);
  if (!flat) return nullptr;
  Rect all = flat->pixmap.bounds;
  u32 desk = GFX_COLOR_VALUE(&flat->pixmap, kDesktop);
  for (s16 h = 0; h < all.right; ++h) GFX_PUT_VALUE(&flat->pixmap, h, 0, desk);
  for (s16 v = 1; v < all.bottom; ++v)
    std::memcpy(flat->pixmap.baseAddr + size_t(v) * flat->pixmap.rowBytes, flat->pixmap.baseAddr, size_t(all.right) * 4);
  WM_DRAW_ALL_DUE();
  for (auto it = gWindows.rbegin(); it != gWindows.rend(); ++it)
    if (shown(*it)) {
      fill_if_blank(*it);  // a drawer shown with its parent
      frame_up_to_date(*it);
      composite_window(*it, &flat->pixmap, s.bounds);
    }
  if (s.main) _WM_PAINT_MENU_BAR(flat, Rect{0, 0, kWM_MENU_BAR_HEIGHT, s16(s.bounds.right - s.bounds.left)});
  if (s.pixelSize == 32 || s.pixelSize == 24) return flat;
  GWorldPtr deep = world_for(s.bounds, s.pixelSize);
  if (!deep) return flat;
  CGrafPtr savePort;
  GDHandle saveDevice;
  GetGWorld(&savePort, &saveDevice);
  SetGWorld(deep, nullptr);
  CopyBits(&flat->pixmap, &deep->pixmap, &all, &all, srcCopy, nullptr);
  SetGWorld(savePort, saveDevice);
  DisposeGWorld(flat);
  return deep;
}

bool WM_WRITE_SCREEN_PNG(u16 index, const std::string &path, std::string *why) {
  GWorldPtr world = WM_COMPOSE_SCREEN(index);
  if (!world) {
    if (why) *why = "no such screen";
    return false;
  }
  bool ok = GFX_WRITE_PNG(&world->pixmap, nullptr, path, why);
  DisposeGWorld(world);
  return ok;
}

bool WM_WRITE_WINDOW_PNG(WindowRef w, const std::string &path, std::string *why) {
  if (!WM_IS_WINDOW(w)) {
    if (why) *why = "no such window";
    return false;
  }
  fill_if_blank(w);
  frame_up_to_date(w);
  WM_DRAW_DUE(w);
  return GFX_WRITE_PNG(&w->store->pixmap, nullptr, path, why);
}

bool WM_SET_SCREENSHOT_FOLDER(const std::string &folder, std::string *why) {
  gShotFolder = folder;
  if (folder.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    if (why) *why = "screenshot folder " + folder + ": " + ec.message();
    gShotFolder.clear();
    return false;
  }
  if (!start_service(why)) return false;
  struct sigaction sa {};
  sa.sa_handler = on_sigusr1;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGUSR1, &sa, nullptr) != 0) {
    if (why) *why = std::string("sigaction: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void WM_REQUEST_SCREENSHOT() {
  gShotAsked = true;
  if (gWakePipe[1] >= 0) {
    int saved = errno;
    char c = 1;
    (void)!::write(gWakePipe[1], &c, 1);
    errno = saved;
  }
}

u32 WM_SCREENSHOTS_TAKEN() { return gShots; }

void WM_SET_MENU_BAR_PROC(WM_MENU_BAR_PROC proc) {
  gMenuBarProc = proc;
  strip_changed();
}

void WM_SET_CURSOR(s16 id) {
  if (gCursor == id) return;
  gCursor = id;
  changed();
}
s16 WM_GET_CURSOR() { return gCursor; }

namespace {
struct CursorImage {
  u16 image[16], mask[16];
  Point hot;
};
std::map<s16, CursorImage> gCursorImages;
std::string gProgramName = "VEXA Relayon";
}  // namespace

void WM_SET_CURSOR_IMAGE(s16 id, const u16 image[16], const u16 mask[16], Point hotSpot) {
  if (!image || !mask) return;
  CursorImage c{};
  std::copy(image, image + 16, c.image);
  std::copy(mask, mask + 16, c.mask);
  c.hot = hotSpot;
  gCursorImages[id] = c;
}

bool _WM_CURSOR_IMAGE(s16 id, u16 image[16], u16 mask[16], Point *hotSpot) {
  auto it = gCursorImages.find(id);
  if (id == 0 || it == gCursorImages.end()) return false;
  std::copy(it->second.image, it->second.image + 16, image);
  std::copy(it->second.mask, it->second.mask + 16, mask);
  *hotSpot = it->second.hot;
  return true;
}

void WM_SET_PROGRAM_NAME(const std::string &utf8Name) {
  gProgramName = utf8Name;
  changed();
}
std::string _WM_PROGRAM_NAME() { return gProgramName; }

const std::vector<WM_WINDOW *> &_WM_WINDOWS() { return gWindows; }
bool _WM_SHOWN(const WM_WINDOW *w) { return shown(w); }

void WM_SET_ROLE(WindowRef w, u16 role, WindowRef owner) {
  if (!WM_IS_WINDOW(w) || w == owner) return;
  w->role = role;
  w->owner = WM_IS_WINDOW(owner) ? owner : nullptr;
  if (w->visible) changed();
}
u16 WM_GET_ROLE(WindowRef w) { return WM_IS_WINDOW(w) ? w->role : u16(kWM_ROLE_NORMAL); }

void WM_SET_SIZE_LIMITS(WindowRef w, s16 minWidth, s16 minHeight, s16 maxWidth, s16 maxHeight) {
  if (!WM_IS_WINDOW(w)) return;
  w->minWidth = minWidth;
  w->minHeight = minHeight;
  w->maxWidth = maxWidth;
  w->maxHeight = maxHeight;
  if (w->visible) changed();
}

bool WM_MENU_BAR_STRIP_AT(Point where, Rect *strip) {
  Rect r;
  if (gBackend == kWM_BACKEND_X11) {
    if (!_WM_X11_STRIP_AT(where, &r)) return false;
  } else {
    r = main_strip();
  }
  if (strip) *strip = r;
  return true;
}

void WM_SYNC() {
  if (gBackend == kWM_BACKEND_X11) {
    x11_present();
    _WM_X11_SYNC();
  }
}

