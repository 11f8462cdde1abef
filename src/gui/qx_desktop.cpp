// Desktop and screens.
#include "qx_desktop.h"

#include <algorithm>
#include <cstring>

#include "qx_core.h"
#include "qx_view.h"
#include "qx_view_layer.h"
#include "wm.h"

namespace {

// Holds a snapshot of the screens and derives from it the drawing depth of each view. Start-up, a
// return to the foreground and a monitor change all rebuild it through QX_DESKTOP_CHANGED, which
// also copies the bounds into the global ap. After start-up the views are revisited only when the
// rebuilt snapshot differs from the previous one.
QX_DESKTOP gDESKTOP{};

// Depth, pixel format (numbering of GDI_NEW) and depth class by the pixel size a screen reports.
struct DepthRow {
  s16 pixelSize;
  u16 depth, pixelFormat, depthClass;
};
// Several pixel sizes share a depth: 2, 33 and 34 all become depth 1. The class does not rise with
// the depth (24 gives 7, 32 gives 6), so compare depths, not classes.
constexpr DepthRow kDepths[] = {
    {.pixelSize = 1, .depth = 1, .pixelFormat = 1, .depthClass = 1},
    {.pixelSize = 2, .depth = 1, .pixelFormat = 1, .depthClass = 1},
    {.pixelSize = 33, .depth = 1, .pixelFormat = 1, .depthClass = 1},
    {.pixelSize = 34, .depth = 1, .pixelFormat = 1, .depthClass = 1},
    {.pixelSize = 4, .depth = 4, .pixelFormat = 3, .depthClass = 2},
    {.pixelSize = 36, .depth = 4, .pixelFormat = 3, .depthClass = 2},
    {.pixelSize = 8, .depth = 8, .pixelFormat = 4, .depthClass = 3},
    {.pixelSize = 40, .depth = 8, .pixelFormat = 2, .depthClass = 3},  // 8-bit grey
    {.pixelSize = 16, .depth = 16, .pixelFormat = 5, .depthClass = 4},
    {.pixelSize = 24, .depth = 24, .pixelFormat = 6, .depthClass = 7},
    {.pixelSize = 32, .depth = 32, .pixelFormat = 7, .depthClass = 6},
};

// The first rectangle replaces the accumulator. Merged with the initial zero rectangle, a lone
// screen starting at left 100 would give a union starting at 0.
void union_rect(Rect *acc, const Rect &r, bool first) {
  if (first) {
    *acc = r;
    return;
  }
  acc->top = std::min(acc->top, r.top);
  acc->left = std::min(acc->left, r.left);
  acc->bottom = std::max(acc->bottom, r.bottom);
  acc->right = std::max(acc->right, r.right);
}

// The strict comparison means that touching edges do not meet: a view starting at 1920 is not on a
// screen ending at 1920.
bool meets(const Rect &a, const Rect &b) {
  return std::max(a.top, b.top) < std::min(a.bottom, b.bottom) && std::max(a.left, b.left) < std::min(a.right, b.right);
}

}  // namespace

// Points at the live snapshot, which later refreshes change in place; copy it to keep old values.
const QX_DESKTOP *QX_DESKTOP_GET() { return &gDESKTOP; }

void QX_DESKTOP_GET_RECT(Rect *out) {
  if (out) *out = gDESKTOP.unionRect;
}

u16 QX_DESKTOP_SCREEN_COUNT() { return gDESKTOP.count; }

u8 QX_DESKTOP_CHANGED() {
  QX_DESKTOP before = gDESKTOP;
  // Only the count and the rectangles are reset. The screen slots keep their contents, which the
  // depth rule below relies on, and slots beyond the new count stay equal in the comparison at the
  // end.
  gDESKTOP.count = 0;
  gDESKTOP.unionRect = Rect{0, 0, 0, 0};
  gDESKTOP.mainAvailable = Rect{0, 0, 0, 0};
  Rect mainAvailable{0, 0, 0, 0};
  for (u16 i = 0; i < WM_SCREEN_COUNT() && gDESKTOP.count < kQX_DESKTOP_MAX_SCREENS; ++i) {
    WM_SCREEN s;
    if (!WM_GET_SCREEN(i, &s)) break;
    QX_DESKTOP_SCREEN &e = gDESKTOP.screens[gDESKTOP.count];
    e.main = s.main ? 1 : 0;
    e.bounds = s.bounds;
    e.width = u16(s.bounds.right - s.bounds.left);
    e.height = u16(s.bounds.bottom - s.bounds.top);
    // An unknown pixel size leaves the entry's depth as it was.
    for (const DepthRow &row : kDepths)
      if (row.pixelSize == s.pixelSize) {
        e.depth = row.depth;
        e.pixelFormat = row.pixelFormat;
        e.depthClass = row.depthClass;
      }
    WM_GET_SCREEN_AVAILABLE(i, &e.available);
    if (e.main) mainAvailable = e.available;
    union_rect(&gDESKTOP.unionRect, e.bounds, gDESKTOP.count == 0);
    gDESKTOP.count++;
  }
  // Stays an empty rectangle when no screen is marked main.
  gDESKTOP.mainAvailable = mainAvailable;
  ap.screenBounds = gDESKTOP.unionRect;
  ap.desktopRect = mainAvailable;
  ap.screenWidth = s16(gDESKTOP.unionRect.right - gDESKTOP.unionRect.left);
  ap.screenHeight = s16(gDESKTOP.unionRect.bottom - gDESKTOP.unionRect.top);
  // Compares the whole snapshot, so a new depth or available area counts as a change even if the
  // bounds are the same.
  return std::memcmp(&before, &gDESKTOP, sizeof before) != 0;
}

u8 QX_DESKTOP_APPLY_TO_VIEW(QX_VIEW *view) {
  if (!view) return 0;
  u16 left = 0, top = 0, width = 0, height = 0;
  QX_VIEW_GET_POS(view, &left, &top);
  QX_VIEW_GET_SIZE(view, &width, &height);
  // Positions arrive unsigned; the cast restores negative ones, so 65436 becomes -100 for a view
  // left of the origin.
  Rect r{s16(top), s16(left), s16(s16(top) + height), s16(s16(left) + width)};
  QX_GDI &g = view->gdi;
  const u16 before = g.depth;
  // Sentinel above the largest depth in the table, 32, so that the first screen met is accepted.
  u16 found = 100;
  for (u16 i = 0; i < gDESKTOP.count; ++i) {
    const QX_DESKTOP_SCREEN &s = gDESKTOP.screens[i];
    // The lowest depth among the screens met wins. A view across a 32-bit and an 8-bit screen ends
    // with depth 8, whichever is listed first.
    if (!meets(s.bounds, r) || s.depth >= found) continue;
    found = s.depth;
    g.depth = s.depth;
    g.format = s.pixelFormat;
    g.depthClass = s.depthClass;
    // Depths 8 and up set the colour flag; 1 and 4 clear it.
    if (s.depth > 7)
      g.flags |= kQX_GDI_FLAG_COLOR;
    else
      g.flags &= u16(~kQX_GDI_FLAG_COLOR);
  }
  // The view meets no screen: depth, format and class become 0, while the flags stay as they were.
  if (found == 100) {
    g.depth = 0;
    g.format = 0;
    g.depthClass = 0;
  }
  // Reports a depth change only; a move from format 4 to format 2, both depth 8, returns 0.
  return g.depth != before;
}

void QX_DESKTOP_UPDATE() {
  for (QX_VIEW *v = QX_VIEW_LIST_HEAD(); v; v = v->next) QX_DESKTOP_APPLY_TO_VIEW(v);
  _QX_VIEW_CLEANUP_STICKIES();
}

namespace {
// The X server changed its monitors (one plugged in, a resolution chosen): zoom, arrangement
// and placement use the new ones at once, as after a return to the foreground.
void screens_changed() { _QX_DESKTOP_ACTIVATE(); }
}  // namespace

void _QX_DESKTOP_INIT() {
  std::memset(&gDESKTOP, 0, sizeof gDESKTOP);
  gDESKTOP.displayManager = 1;  // the window server lists its screens
  QX_DESKTOP_CHANGED();
  // Installed after the first fill, so a screen change is compared with a complete snapshot.
  WM_SET_SCREENS_PROC(screens_changed);
}

void _QX_DESKTOP_ACTIVATE() {
  if (QX_DESKTOP_CHANGED()) QX_DESKTOP_UPDATE();
}

[[gnu::section(".text.sorted.idle_frame")]] void _QX_DESKTOP_IDLE() {}
void _QX_DESKTOP_KILL() { WM_SET_SCREENS_PROC(nullptr); }
