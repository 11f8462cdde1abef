// The appearance and behaviour editor: a modal dialog (2021) whose pane holds six pages
// (application, behaviour, fonts, colours, the file picker's hot list, version) over copies
// of the two records. Nothing changes until OK: then both copies are copied back, applied and
// stored. Cancel leaves both records as they were.
//
// Pages fill their controls from the working copies when they open and store them back when
// they are left (switching pages keeps every page's edits), when the store action (element 3)
// is hit and on OK. Defaults fill only the shown page's controls with the defaults.
//
// Threads: main thread only; QX_APBE_EDIT blocks in the modal run.
#pragma once

#include "qx_core.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;
struct QX_PANE;
struct N_SLIDER;

constexpr s16 kQX_APBE_DIALOG = 2021;
constexpr s16 kQX_APBE_STRINGS = 2004;
constexpr u32 kQX_FLAVOR_APPEARANCE_COLOR = FOURCC("aPPe");  // a whole appearance record, 440 bytes

// Page messages of the editor, sent to the shown page's hook.
enum : s16 {
  kQX_APBE_PAGE_STORE = 1000,  // copy the controls into the working records
  kQX_APBE_PAGE_FILL = 1001,   // set the controls from the working records
};

// Page keys.
enum : u32 {
  kQX_APBE_PAGE_BEHAVIOR = 1,
  kQX_APBE_PAGE_APPLICATION = 2,
  kQX_APBE_PAGE_FONTS = 3,
  kQX_APBE_PAGE_COLORS = 4,
  kQX_APBE_PAGE_HOTLIST = 5,
  kQX_APBE_PAGE_VERSION = 6,
};

// Elements of the dialog.
enum : s16 {
  kQX_APBE_OK = 1,
  kQX_APBE_CANCEL = 2,
  kQX_APBE_STORE_ACTION = 3,
  kQX_APBE_PANE = 4,
  kQX_APBE_DEFAULTS = 5,
};

// The working block, handed to every page as its data.
struct QX_APBE_WORK {
  QX_APPEARANCE appearance;
  QX_BEHAVIOR behavior;
  QX_PANE *pane;
  QX_WINDOW *page;  // the page shown, null while none
  u8 restartNeeded;
  void *hotList;    // the hot-list page's own state
};

u8 QX_APBE_EDIT(QX_APPEARANCE *a, QX_BEHAVIOR *b);

// The idle speed as the slider shows it (0 to 200) and back. Every record the editor stores
// reads back as the value it was stored from.
u16 QX_APBE_IDLE_SHOWN(const QX_BEHAVIOR *b);
void QX_APBE_IDLE_STORE(u16 shown, QX_BEHAVIOR *b);
// The captions of the two sliders for a slider value.
void QX_APBE_SPEED_CAPTION(u16 shown, Str255 out);
void QX_APBE_PASSES_CAPTION(u16 shown, Str255 out);

QX_WINDOW_HOOK_FN _QX_APBE_EDIT_HOOK;
QX_WINDOW_HOOK_FN _QX_APBE_EDIT_APP_HOOK;
QX_WINDOW_HOOK_FN _QX_APBE_EDIT_BE_HOOK;
QX_WINDOW_HOOK_FN _QX_APBE_EDIT_FO_HOOK;
QX_WINDOW_HOOK_FN _QX_APBE_EDIT_CO_HOOK;
QX_WINDOW_HOOK_FN _QX_APBE_VERSION_PANE;
void _QX_APBE_EDIT_APP_SLS_HOOK(N_SLIDER *slider);
void _QX_APBE_EDIT_APP_SLB_HOOK(N_SLIDER *slider);

// The values of the version page, fixed when the program was built.
struct QX_APBE_BUILD_INFO {
  const char *stamp;  // yyyymmddHHMM
  const char *branch;
  const char *revision;
  const char *account;
  const char *host;
};
const QX_APBE_BUILD_INFO *QX_APBE_BUILD();
