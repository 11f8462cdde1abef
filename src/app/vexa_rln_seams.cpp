// The processor's steps that need the window layer or the monitors' devices: each goes
// through a table that module installs, and is skipped while none is installed (headless).
#include "qx_core.h"
#include "vexa_rln.h"

namespace {

RLN_WINDOW_PROCS gWindowProcs{};
bool gHaveWindowProcs = false;
RLN_MONITOR_PROCS gMonitorProcs{};

const u8 kSetupName[] = "\x05Setup";
constexpr s16 kAboutPicture = 3301;
constexpr u32 kSplashSeconds = 3;

}  // namespace

void VEXA_RLN_SET_WINDOW_PROCS(const RLN_WINDOW_PROCS *procs) {
  gWindowProcs = procs ? *procs : RLN_WINDOW_PROCS{};
  gHaveWindowProcs = procs != nullptr;
}

const RLN_WINDOW_PROCS *VEXA_RLN_WINDOW_PROCS() { return gHaveWindowProcs ? &gWindowProcs : nullptr; }

void VEXA_RLN_SET_MONITOR_PROCS(const RLN_MONITOR_PROCS *procs) {
  gMonitorProcs = procs ? *procs : RLN_MONITOR_PROCS{};
}

void VEXA_RLN_SHOW_ABOUT(bool splash) {
  if (gWindowProcs.ShowAbout) gWindowProcs.ShowAbout(kAboutPicture, splash ? kSplashSeconds : 0);
}

void VEXA_RLN_EDIT_MENU(s16 command) {
  if (gWindowProcs.HandleEditMenu) gWindowProcs.HandleEditMenu(command);
}

void _VEXA_RLN_OPEN_WINDOW(RLN_DATA *d) {
  if (d && gWindowProcs.NewMonitorWindow) d->window = gWindowProcs.NewMonitorWindow(d);
}

void _VEXA_RLN_CLOSE_WINDOW(RLN_DATA *d) {
  if (!d || !d->window) return;
  if (gWindowProcs.KillMonitorWindow) gWindowProcs.KillMonitorWindow(d, d->window);
  d->window = nullptr;
}

void _VEXA_RLN_START_MONITORS(RLN_DATA *d) {
  if (d && gMonitorProcs.MakeMonitors) gMonitorProcs.MakeMonitors(d);
}

void _VEXA_RLN_FETCH_CLIPS(RLN_DATA *d) {
  if (d && gMonitorProcs.FetchClips) gMonitorProcs.FetchClips(d);
}

void VEXA_RLN_PREF() {
  RLN_DATA *d = gRLNDATA;
  if (!d || !gWindowProcs.RunPreferences) return;
  // Confirmed means written, changed or not: the user asked for these settings to stand.
  if (!gWindowProcs.RunPreferences(d)) return;
  std::vector<u8> setup(kRLN_SETUP_SIZE);
  RLN_SETUP_ENCODE(d, setup.data());
  if (_QX_CORE_PREFS_WRITE(kSetupName, setup.data(), setup.size())) d->savedSetup = std::move(setup);
  _VEXA_RLN_WRITE_MXF_PATHS(d);
}
