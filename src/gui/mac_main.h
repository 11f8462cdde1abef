// The program's main loop: start-up, the event loop with its idle timer, the system event
// handler with its key and modifier translation, and the exit.
#pragma once

#include <string>
#include <vector>

#include "loop.h"
#include "qx_core.h"

struct QX_MACOS {
  u8 dragSupport;
  u8 commandGuard;       // about box or preferences opened from the application menu is up
  u8 quit;               // set by _OS_APP_QUIT; ends _Mac_MAIN
  u8 buttons[4];         // mouse buttons 1..4 down
  u8 wakePending;        // timer told to fire at once, cleared when it fires
  u8 userCancel;
  s32 qdVersion;
  s32 sysVersion;
  s32 busyCountdown;     // remaining rounds of extra idle passes
  void *aeQuit, *aeOpenApp, *aeOpenDocs, *aePrintDocs;
  void *popupActive;     // a popup menu is tracking: keys are ignored
  void *handler;
  void *dispatcherTarget;
  u32 lastModifiers;     // platform bits: command 0x100, shift 0x200, caps 0x400, option 0x800, control 0x1000
  void (*timerProc)(LOOP_TIMER *, void *);
  LOOP_TIMER *idleTimer; // null while none is installed
  double idleInterval;   // seconds
  u8 inTimer;            // 1 while _Mac_Timer runs an idle step
};

extern QX_MACOS *gMACOS;

// Platform modifier bits.
enum : u32 {
  kMAC_MOD_COMMAND = 0x100,
  kMAC_MOD_SHIFT = 0x200,
  kMAC_MOD_CAPSLOCK = 0x400,
  kMAC_MOD_OPTION = 0x800,
  kMAC_MOD_CONTROL = 0x1000,
};

// Platform status codes.
enum : s32 {
  kMAC_EVENT_NOT_HANDLED = -9874,
  kMAC_USER_CANCELED = -128,
};

// What the window, view, menu and dialog modules of this layer and the preference panels of
// the widgets layer give the event handler. Every entry may be null (headless: nothing).
struct QX_MAC_SEAMS {
  s16 (*FindWindowPart)(Point where, void **window);   // 0 desktop, 1 menu bar, 2 system, 3..8 window parts
  bool (*IsViewWindow)(void *window);                   // the window belongs to a view
  void (*ViewUpdate)(void *window);                     // _QX_VIEW_UPDATE
  void (*ViewCheckHilite)(void *window);                // _QX_VIEW_LAYER_CHECK_HILITE
  void (*ViewSystemEvent)(s16 what, s16 part, void *window, Point where);  // _QX_VIEW_SYSTEM_EVENT_MAC
  void *(*GetTopDialog)();                              // QX_WIND_GET_TOP_DIALOG
  void (*EndTopDialogOnOutsideClick)();                 // QX_DLG_DONE(top, 0) when it has the flag
  void (*HandleEditMenu)(s16 msg);                      // QX_WIND_HANDLE_EDIT_MENU
  bool (*IsMenuShortcut)(u16 key, s16 *menu, s16 *item);  // QX_MENU_IS_SHORTCUT(key, 1, 0, ...)
  u32 (*MenuSelect)(Point where);                       // menu id << 16 | item, 0 = none
  u32 (*MenuSelectFirst)();                             // F10: the first menu open for the keyboard
  void (*ViewBoundsChanged)(void *window, Rect content);  // the window manager moved or sized it
  void (*ViewClose)(void *window);                      // the window manager's close box
  void (*HiliteMenu)(s16 menu);
  void (*EnableMenuCommand)(u32 command, bool enabled);
  void (*RunPreferences)();                             // PP_INIT, PP_ADD_STD_PREFS, PP_HANDLE_PANEL, PP_KILL
  bool (*Dragging)();                                   // QX_DRAG_DRAGGING
};
void QX_MAC_SET_SEAMS(const QX_MAC_SEAMS *seams);  // copied; null clears
// The Preferences command's runner alone, kept when the window layers fill the other seams.
void QX_MAC_SET_PREFERENCES(void (*run)());
// Files dropped from the desktop on a platform window at a global point (their POSIX paths).
using QX_MAC_FILE_DROP_PROC = void (*)(void *window, Point where, const std::vector<std::string> &paths);
// Whether files dragged from the desktop over a platform window at a global point would be
// taken there (the source shows its answer).
using QX_MAC_FILE_DROP_TEST = bool (*)(void *window, Point where);
void QX_MAC_SET_FILE_DROP(QX_MAC_FILE_DROP_PROC proc, QX_MAC_FILE_DROP_TEST test = nullptr);

// What the program's command line asks of the start (parsed by the program's main).
struct QX_MAC_START {
  std::string settingsFolder;           // empty: where the run flags put the settings
  bool replaceRunFlags = false;         // runFlags replaces what STDSetAppParams set
  u32 runFlags = 0;
  std::vector<std::string> documents;   // opened as documents once the loop runs
  u16 display = 0;                      // window server back end (kWM_BACKEND_*; 0 = by DISPLAY)
  std::string screenshotFolder;         // SIGUSR1 writes the screens there; empty: off
  u32 storePagesAhead = 0;              // window-store pages made while the framework starts (GFX_STORE_PREPARE)
};

// Exit statuses of QX_MAC_MAIN besides 0 (a clean run) and 1 (the start-up or a save at exit
// failed).
constexpr int kQX_MAC_EXIT_DISPLAY_LOST = 3;  // the X display went away; the exit ran as for a quit

// `main`'s steps: fills `ap` through the application's table, runs the core start-up, the
// loop and the exit; returns the process exit status.
int QX_MAC_MAIN(const QX_MAC_START *start, const QX_APP_PROCS *app);

void _Mac_INIT();
void _Mac_SetIdleResolution(u32 rate);
void _Mac_EXIT();
void _Mac_MAIN();
void _Mac_EventCycle(bool force);
void _Mac_Timer(LOOP_TIMER *timer, void *macos);
void _OS_NULL_EVENTS();
void _OS_APP_WAKEUP();  // any thread
bool _OS_APP_QUIT();
void _OS_APP_RELAUNCH();
void _OS_SYS_REBOOT();
void _OS_SYS_SHUTDOWN();
void _OS_MAP_KEYMAP();
void _OS_SYS_NULL_EVENTS();
// One pass of the event loop for a wait on the main thread (QX_CORE_YIELD_TO_OS): the events
// queued now are handled and the due timers fire (the idle step, the presents), without
// sleeping. Nothing more is taken once a quit was asked: the waits end on it.
void _OS_WAIT_PASS();
bool TestUserAbort();
s32 STDForceUpdate();
bool TEST_GESTALT_FLAG(u32 selector, u16 bit);
bool TEST_GESTALT_VALUE(u32 selector, s32 *out);
bool DRAGANDROP();
bool HAS_CDQ();
bool SYSTEM8UP();
bool SYSTEM85UP();
s32 MAC_MAIN_OS_VERSION_GET();

// Soft open-file limit for a hard limit (at most 10240; unlimited counts as 10240).
u64 _Mac_FileLimitFor(u64 hardLimit);

// System event handler.
s32 _Mac_Carbon_ApplEventHandler(void *handlerCall, const LOOP_EVENT *event, QX_MACOS *macos);
s32 _MacOpenAppAE(const LOOP_EVENT *event);
s32 _MacPrintAppAE(const LOOP_EVENT *event);
s32 _MacQuitAppAE(const LOOP_EVENT *event);
s32 _MacOpenDocAE(const LOOP_EVENT *event);
bool TestDoubleClick();
u16 _Mac_GetModKeys();
void _Mac_Carbon_KeyModifiers(u32 platformModifiers);
void _Mac_ResetButtons();
// The middle button is held (the press being handled is a middle click).
bool _Mac_MiddleButtonHeld();
// Where the last press in a window's content was (global): where a drag from it starts, not
// where the pointer has gone since.
Point _Mac_PressPoint();
void _MacPopupActive(void *menu);
u16 _MacTranslateKeyEvent(const LOOP_EVENT *event);
void _MacKeyEvent(const LOOP_EVENT *event);
void _MacHandleMenuChoice(u32 choice);
bool _MacTestEvent();

// Builds an FT_SPEC for a local path (name = last component in cp1252, path = the text).
void _Mac_SpecFromPath(const char *utf8Path, FT_SPEC *out);
