// The X11 back end's screens: the monitors as RandR or Xinerama tell them, and RandR's news
// of their changes.
#include "wm_x11_internal.h"

#if VEXA_HAVE_X11

#if VEXA_HAVE_XRANDR
#include <X11/extensions/Xrandr.h>
#endif
#if VEXA_HAVE_XINERAMA
#include <X11/extensions/Xinerama.h>
#endif

namespace x11_detail {

int gRandrEvent = -1;  // RandR's first event code; -1 without RandR
bool gRandrMonitors = false;  // the server speaks RandR 1.5, which has monitors
std::atomic<bool> gScreensDue{false};  // RandR told of a change the main thread has not read

// The monitors as the X server has them: RandR 1.5's monitors (what the user's display settings
// or `xrandr --setmonitor` made of the outputs), else RandR's active CRTCs (the primary output's
// is the main one), else Xinerama's screens, else the root window. A clone (one picture on two
// outputs) counts once.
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
  if (gRandrMonitors) {
    int n = 0;
    if (XRRMonitorInfo *m = XRRGetMonitors(gDisplay, root, True, &n)) {
      for (int i = 0; i < n; ++i) add(m[i].x, m[i].y, m[i].width, m[i].height, m[i].primary != 0);
      XRRFreeMonitors(m);
    }
  }
  if (out.empty() && gRandrEvent >= 0)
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
  gRandrMonitors = false;
  gScreensDue = false;
#if VEXA_HAVE_XRANDR
  int event = 0, error = 0;
  if (!XRRQueryExtension(gDisplay, &event, &error)) return;
  gRandrEvent = event;
  int major = 0, minor = 0;
  gRandrMonitors = XRRQueryVersion(gDisplay, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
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

}  // namespace x11_detail

using namespace x11_detail;

void _WM_X11_SCREENS_CHANGED() { _WM_PRESENT_DUE(); }

bool _WM_X11_READ_SCREENS(std::vector<WM_SCREEN> *out, bool onlyWhenChanged) {
  if (onlyWhenChanged && !gScreensDue.exchange(false)) return false;
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return false;
  *out = read_screens_locked();
  return true;
}

#endif
