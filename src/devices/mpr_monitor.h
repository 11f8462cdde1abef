// The windows through which a user manages the device layer: the device monitor ("Media
// Player Status": a tree of players, emulators, their open clips and subscribers beside a
// control pane), the monitors window ("MPR Monitors": eight slots for the pictures of local
// video devices) and the device settings dialog that edits one MPR_DEV_SETUP.
//
// Model: the layer's start opens the two windows only with its window flags (MPR_INIT_EXT),
// through the entries MPR_GUI_INSTALL puts into MPR_SET_INIT_PROCS; this program passes
// none. The tree's texts and icons, the monitors window's cells and the settings dialog's
// decisions are functions of the layer's records, so they are what the windows show and what
// the tests read. The settings dialog keeps its decisions as element values in a form (as the
// serial dialogs do) and is run by the window layer over dialog 4203.
//
// Main thread only.
#pragma once

#include "mpr_main.h"
#include "mpr_pane.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;
struct N_TREEVIEW;
struct N_TV_ITEM;

// ---- the device monitor -------------------------------------------------------------------

constexpr s16 kMPR_MONITOR_WINDOW = 4200;
constexpr s16 kMPR_ICON_FIRST = 4200, kMPR_ICON_COUNT = 21;
constexpr u32 kMPR_MONITOR_ID = FOURCC("MPRM");

enum : u32 {  // tree item values
  kMPR_TREE_PLAYERS = FOURCC("plrs"),
  kMPR_TREE_EMULATORS = FOURCC("emus"),
  kMPR_TREE_PLAYER = FOURCC("main"),
  kMPR_TREE_EMULATOR = FOURCC("1emu"),
  kMPR_TREE_INFO = FOURCC("info"),
  kMPR_TREE_CLIP = FOURCC("clip"),
  kMPR_TREE_RECORD_CLIP = FOURCC("clir"),
  kMPR_TREE_USER = FOURCC("user"),
};

// The icon (resource id) and the text of a tree item of that value and data.
s16 MPR_MONITOR_ICON(u32 value, const void *data);
void MPR_MONITOR_TEXT(u32 value, const void *data, StringPtr out);

struct MPR_MONITOR {
  QX_WINDOW *window;
  N_TREEVIEW *tree;
  MPR_PANE *pane;
  MPR_PANE *audio;  // "Audio Controls", in a window of its own
  u16 iconIndex[kMPR_ICON_COUNT];
};
extern MPR_MONITOR *gMPR_MONITOR;

// Opens the monitor window (kind 16485, or 16484 with the variant flag).
bool MPR_MONITOR_OPEN(bool variant);
void MPR_MONITOR_CLOSE();
// Builds the tree again from the layer's devices.
void MPR_MONITOR_REBUILD();
QX_WINDOW_HOOK_FN _MPR_MONITOR;
s32 _MPR_MONITOR_TV(N_TREEVIEW *tv, s32 message, N_TV_ITEM *item, void *itemData, void *p1, void *p2, void *p3,
                    void *userData);
bool _MPR_MONITOR_CONTROL(u32 id, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when,
                          MPR_COMPLETION completion, void *context, void *routineData);
constexpr s16 kMPR_MONITOR_MIN_WIDTH = 211, kMPR_MONITOR_MIN_HEIGHT = 290;

// ---- the monitors window ------------------------------------------------------------------

constexpr s16 kMPR_MONITORS_WINDOW = 4214;
constexpr u16 kMPR_MONITOR_SLOTS = 8;
// The cell of slot (0-based) in a window that wide: the label's rectangle and the display's.
void MPR_MOWI_CELL(s16 windowWidth, u16 slot, Rect *label, Rect *display);
bool MPR_MOWI_OPEN();
void MPR_MOWI_CLOSE();
QX_WINDOW_HOOK_FN _MPR_MOWI_WIND;
// Command-F (full screen) and command-R (back): the property sent to the first kind-2 device;
// false for other keys.
bool _MPR_MOWI_KEY(u16 key, bool command);
extern QX_WINDOW *gMPR_MOWI;

// ---- the device settings dialog -------------------------------------------------------------

constexpr s16 kMPR_PREFS_DIALOG = 4203;
constexpr s16 kMPR_KIND_MENU = 4203;
constexpr s16 kMPR_PREFS_ELEMENTS = 25;
enum : s16 {
  kMPR_PREFS_NAME = 3,
  kMPR_PREFS_DEVICE = 4,  // the driver's own settings
  kMPR_PREFS_KIND = 5,
  kMPR_PREFS_PANE = 7,
  kMPR_PREFS_MONITOR_ONLY = 8,
  kMPR_PREFS_SIMULATION = 21,
  kMPR_PREFS_AUTODETECT = 24,
};
// The latency entries 0-13 and their elements.
constexpr s16 kMPR_PREFS_LATENCY[14] = {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23};

struct MPR_PREFS_FORM {
  MPR_DEV_SETUP *setup;   // being edited
  MPR_DEV *dev;           // null for a new device
  u16 value[kMPR_PREFS_ELEMENTS];
  u8 enabled[kMPR_PREFS_ELEMENTS];
  Str63 name;
  SMPTE_TIME latency[14];
  s16 result;             // 0 while running; 1 OK, 2 Cancel
};
// The kind popup's item of a kind and back (0 for no kind).
u16 MPR_KIND_TO_ITEM(u16 kind);
u16 MPR_ITEM_TO_KIND(u16 item);
// Open (18) fills the form, hits (14) follow the user, OK (38) stores the form into the setup.
s32 _MPR_EDIT_PREFS_HOOK(MPR_PREFS_FORM *form, s16 message, s16 element);
// Runs dialog 4203 on the setup; true when confirmed (the setup changed only then).
bool _MPR_EDIT_PREFS(MPR_DEV_SETUP *setup, MPR_DEV *dev);
// The window layer's runner of the dialog (installed by MPR_GUI_INSTALL; a test's instead).
using MPR_PREFS_RUNNER = s16 (*)(MPR_PREFS_FORM *form);
void MPR_SET_PREFS_RUNNER(MPR_PREFS_RUNNER runner);
// The window layer's runner: dialog 4203 made from the resources, run modally.
s16 _MPR_PREFS_RUN_DIALOG(MPR_PREFS_FORM *form);
