// Full-screen windows over the window server's screens, and the screens as graphics devices.
#include <array>
#include <algorithm>
#include <cstring>
#include <new>

#include "wm.h"

namespace {

// Lists the window server's screens as graphics devices and covers one of them with a plain
// window. GetDeviceList refills a static table that GetNextDevice then walks, and BeginFullScreen
// finds the given device's screen by its bounds. The state it hands out goes to EndFullScreen,
// which disposes the window and frees the state.
constexpr std::size_t kMOST_SCREENS = 16;

// Each device points at the map of the same index, and a new listing overwrites both in place.
struct Devices {
  std::array<PixMap, kMOST_SCREENS> maps{};
  std::array<GDevice, kMOST_SCREENS> devices{};
  std::size_t count = 0;
};

Devices &devices() {
  static Devices d;
  return d;
}

// What EndFullScreen undoes.
struct FullScreenState {
  WindowRef window;
};

}  // namespace

GDHandle GetDeviceList() {
  Devices &d = devices();
  d.count = std::min<std::size_t>(WM_SCREEN_COUNT(), kMOST_SCREENS);
  for (std::size_t i = 0; i < d.count; ++i) {
    WM_SCREEN s{};
    WM_GET_SCREEN(u16(i), &s);
    d.maps[i] = PixMap{.baseAddr = nullptr, .rowBytes = 0, .bounds = s.bounds, .pixelSize = s.pixelSize, .cmpCount = 3,
                       .pmTable = nullptr};
    d.devices[i].gdPMap = &d.maps[i];
  }
  return d.count ? &d.devices[0] : nullptr;
}

GDHandle GetNextDevice(GDHandle device) {
  Devices &d = devices();
  // With two screens the first yields the second and the second null; a count of 0 skips the loop.
  for (std::size_t i = 0; i + 1 < d.count; ++i)
    if (device == &d.devices[i]) return &d.devices[i + 1];
  return nullptr;
}

OSErr BeginFullScreen(Ptr *restoreState, GDHandle whichGD, s16 *, s16 *, WindowRef *newWindow, RGBColor *, s32) {
  if (!restoreState || !newWindow) return paramErr;
  *restoreState = nullptr;
  *newWindow = nullptr;
  Rect screen{};
  bool found = false;
  for (u16 i = 0; i < WM_SCREEN_COUNT() && !found; ++i) {
    WM_SCREEN s{};
    if (!WM_GET_SCREEN(i, &s)) continue;
    // Compared with the screens as they are now: bounds that no screen has any more end in
    // paramErr.
    const bool match = whichGD && whichGD->gdPMap ? std::memcmp(&whichGD->gdPMap->bounds, &s.bounds, sizeof(Rect)) == 0
                                                  : s.main;
    if (match) {
      screen = s.bounds;
      found = true;
    }
  }
  if (!found) return paramErr;
  auto *state = new (std::nothrow) FullScreenState{};
  if (!state) return memFullErr;
  state->window = WM_NEW_WINDOW(kWM_FRAME_PLAIN, 0, &screen);
  if (!state->window) {
    delete state;
    return memFullErr;
  }
  WM_SET_ROLE(state->window, kWM_ROLE_FULL_SCREEN, nullptr);
  WM_SHOW(state->window);
  *newWindow = state->window;
  *restoreState = reinterpret_cast<Ptr>(state);
  return noErr;
}

OSErr EndFullScreen(Ptr restoreState, s32) {
  auto *state = reinterpret_cast<FullScreenState *>(restoreState);
  if (!state) return paramErr;
  // The window may already be gone; the state is freed either way, so restoreState is good for one
  // call.
  if (WM_IS_WINDOW(state->window)) WM_DISPOSE_WINDOW(state->window);
  delete state;
  return noErr;
}
