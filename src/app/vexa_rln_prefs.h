// The application's preferences dialog: a panel set with the framework's appearance button,
// the "Timings" panel (item list 2805, icon 2016), the "MXF" panel of the two MXF folders
// (item list 2806, icon 2806) and the "Web" panel of the web view (item list 2807, icon 2807).
// The panels edit copies; the copies become the processor's settings, and "Setup" and "MXF
// Paths" are written, only when the dialog ends with OK. The "Web" panel's settings are
// written then too ("Web", the token in the credentials store) and the web view starts again
// with them. Main thread only.
#pragma once

#include "qx_hooks.h"
#include "vexa_rln.h"

constexpr s16 kRLN_TIMINGS_DITL = 2805;
constexpr s16 kRLN_TIMINGS_ICON = 2016;
constexpr s16 kRLN_MXF_DITL = 2806;
constexpr s16 kRLN_MXF_ICON = 2806;
// The MXF panel's fields.
constexpr s16 kRLN_MXF_KEEP_ITEM = 2;
constexpr s16 kRLN_MXF_CLIP_ITEM = 3;
constexpr s16 kRLN_WEB_DITL = 2807;
constexpr s16 kRLN_WEB_ICON = 2807;
// The Web panel's items.
constexpr s16 kRLN_WEB_ON_ITEM = 2;       // check box: serve the web view
constexpr s16 kRLN_WEB_ADDRESS_ITEM = 3;  // the listen address
constexpr s16 kRLN_WEB_PORT_ITEM = 4;
constexpr s16 kRLN_WEB_TOKEN_ITEM = 5;    // a password field

// The Timings panel's working copy (its hook data).
struct RLN_TIMINGS_PAGE {
  s32 timings[kRLN_TIMING_COUNT];
};

// The MXF panel's working copy (its hook data).
struct RLN_MXF_PAGE {
  Str255 RLN_MXF_KEEP_PATH;
  Str255 RLN_MXF_CLIP_PATH;
};

// The Web panel's working copy (its hook data).
struct RLN_WEB_PANEL_PAGE {
  u8 on;
  u16 port;
  Str63 address;
  Str255 token;
};

// Runs the dialog on d; true when confirmed (d's timings, clock settings and MXF folders then
// hold the edited values).
bool VEXA_RLN_RUN_PREFERENCES(RLN_DATA *d);
// Installs the dialog as the processor's preferences step (the other window steps are kept).
void VEXA_RLN_PREFS_INSTALL();

struct QX_WINDOW;
struct QX_ELEMENT;
QX_WINDOW_HOOK_FN _VEXA_RLN_GLOBAL_PP;
QX_WINDOW_HOOK_FN _VEXA_RLN_MXF_PP;
QX_WINDOW_HOOK_FN _VEXA_RLN_WEB_PP;
