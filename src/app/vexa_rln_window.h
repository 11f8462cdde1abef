// The processor's windows: the monitor window (dialog 2803) with its task, preset and monitor
// lists, the preset editor (2802), the monitor editor (2804) and the about box (2016, picture
// 3301). VEXA_RLN_WINDOW_INSTALL hands them to the processor as its window procs; the program's
// start calls it, and without a user interface the window layer makes no window.
//
// The lists show the live records of RLN_DATA; every change the user makes through them is
// stored at once ("Todo", "New Destinations", "Monitors"). Drops arrive as window message 36
// with the drag as its pointer; the preset row under the pointer takes the files.
//
// Main thread only.
#pragma once

#include "qx_hooks.h"
#include "vexa_rln.h"

struct QX_WINDOW;
struct QX_ELEMENT;
struct N_ROWVIEW;

constexpr s16 kRLN_MONITOR_DIALOG = 2803;
constexpr s16 kRLN_PRESET_DIALOG = 2802;
constexpr s16 kRLN_MONITOR_EDITOR_DIALOG = 2804;
constexpr s16 kRLN_ABOUT_DIALOG = 2016;
constexpr s16 kRLN_TASK_MENU = 131;
constexpr s16 kRLN_CONTAINER_MENU = 132;
constexpr u32 kRLN_MONITOR_WINDOW_ID = 0x75706C73u;  // 'upls'
constexpr u32 kRLN_ABOUT_WINDOW_ID = 0x426F7574u;    // 'Bout'
constexpr u16 kRLN_MONITOR_MIN_WIDTH = 520;  // the switches, "Reset" and a bar beside them
constexpr u16 kRLN_MONITOR_MIN_HEIGHT = 400;

// Elements of the monitor window.
enum : s16 {
  kRLN_WIN_TASKS = 1,
  kRLN_WIN_TASK_BAR = 2,
  kRLN_WIN_TASK_BUTTON_A = 3,
  kRLN_WIN_TASK_DELETE = 4,
  kRLN_WIN_TASK_HBAR = 5,
  kRLN_WIN_RESET = 7,
  kRLN_WIN_ACTIVE = 8,
  kRLN_WIN_PRESETS = 9,
  kRLN_WIN_PASS_LAMP = 10,
  kRLN_WIN_PRESET_BAR = 11,
  kRLN_WIN_PRESET_DELETE = 12,
  kRLN_WIN_PRESET_NEW = 13,
  kRLN_WIN_SCAN_LAMP = 14,
  kRLN_WIN_PROGRESS = 15,
  kRLN_WIN_RIGHT_EDGE = 16,
  kRLN_WIN_READD = 17,
  kRLN_WIN_MONITORS = 18,
  kRLN_WIN_MONITOR_BAR = 19,
  kRLN_WIN_MONITOR_DELETE = 20,
  kRLN_WIN_MONITOR_NEW = 21,
  kRLN_WIN_PROGRESS_LABEL = 22,
};

// Installs the window procs (monitor window, lamps, rows, about box, preferences, edit menu,
// drop target, monitor list redraw).
void VEXA_RLN_WINDOW_INSTALL();

// The monitor window.
void *RLN_NEW_MONITOR_WINDOW(RLN_DATA *d);
QX_WINDOW_HOOK_FN _VEXA_RLN_WINDOW_HOOK;
s32 _VEXA_RLN_WINDOW_TASK_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
s32 _VEXA_RLN_WINDOW_DEST_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
s32 _VEXA_RLN_WINDOW_DEST2_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
u8 _VEXA_RLN_WINDOW_HOOK_CLEANUP(QX_WINDOW *window, u16 *width, u16 *height);
// The list of the element (1, 9 or 18) of the monitor window; null when there is none.
N_ROWVIEW *RLN_WINDOW_LIST(QX_WINDOW *window, s16 element);


// The cells' texts (cp1252), as the lists show them.
std::string RLN_TASK_CELL(const RLN_DATA *d, const RLN_TASK &t, u16 column);
std::string RLN_PRESET_CELL(const RLN_PRESET &p, u16 column);
std::string RLN_MONITOR_CELL(const RLN_MONITOR &m, u16 column);

// The editors: true when confirmed with OK (the record then holds the edited values).
bool _VEXA_RLN_EDIT_SETUP(RLN_PRESET *preset);
bool _VEXA_RLN_EDIT_SETUP2(RLN_MONITOR *monitor);
QX_WINDOW_HOOK_FN _VEXA_RLN_EDIT_SETUP_HOOK;
QX_WINDOW_HOOK_FN _VEXA_RLN_EDIT_SETUP2_HOOK;
// The container popup: the item a code shows (0: leave the popup's item), and the code of an
// item (false for the items without one).
u16 RLN_CONTAINER_ITEM(u32 code);
bool RLN_CONTAINER_CODE(u16 item, u32 *code);

// The program's version, as the about box and the web view show it.
constexpr const char *kVEXA_VERSION = "2.2";
// The about box: opens unless one is open; version null or empty means "Version 2.2";
// seconds 0 = no time-out.
void VEXA_ABOUT(s16 pictureId, ConstStringPtr version, s16 seconds);
QX_WINDOW_HOOK_FN _VEXA_ABOUT_WINDOW_HOOK;
extern QX_WINDOW *gVEXA_ABOUT_WIND;
extern s32 gVEXA_ABOUT_TIMEOUT;
