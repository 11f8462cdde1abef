// The X server's screen resized as a user's display settings would (RandR): a mode of the new
// size made and given to the first output, its CRTC switched to it and the root resized, all
// under one server grab so no client sees half of it. Xvfb keeps the size only while the
// connection that made the mode stays open. Header-only; include it after the test
// framework's headers (Xlib's macros would break them).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstring>

namespace vexa_test {

// False when the server has no RandR or refuses the size (larger than it was started with).
inline bool ResizeScreen(Display *d, int width, int height) {
  int event = 0, error = 0;
  if (!XRRQueryExtension(d, &event, &error)) return false;
  const Window root = DefaultRootWindow(d);
  XRRScreenResources *res = XRRGetScreenResourcesCurrent(d, root);
  if (!res || res->ncrtc < 1 || res->noutput < 1) {
    if (res) XRRFreeScreenResources(res);
    return false;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%dx%d", width, height);
  XRRModeInfo mode;
  std::memset(&mode, 0, sizeof mode);
  mode.width = unsigned(width);
  mode.height = unsigned(height);
  mode.hTotal = unsigned(width);
  mode.vTotal = unsigned(height);
  mode.dotClock = 60ul * unsigned(width) * unsigned(height);
  mode.name = name;
  mode.nameLength = unsigned(std::strlen(name));
  const RRMode id = XRRCreateMode(d, root, &mode);
  XRRAddOutputMode(d, res->outputs[0], id);
  XGrabServer(d);
  const Status set = XRRSetCrtcConfig(d, res, res->crtcs[0], CurrentTime, 0, 0, id, RR_Rotate_0, res->outputs, 1);
  if (set == RRSetConfigSuccess) XRRSetScreenSize(d, root, width, height, width * 254 / 960, height * 254 / 960);
  XUngrabServer(d);
  XSync(d, False);
  XRRFreeScreenResources(res);
  return set == RRSetConfigSuccess;
}

}  // namespace vexa_test
