// The framework's spine: the application record `ap`, the core record `gCORE`, the idle hook
// scheduler, system-event hooks, registered variables, start-up and exit, and the core event
// dispatchers.
//
// Higher layers are reached through tables they install (QX_CORE_SET_APP_PROCS,
// QX_CORE_SET_GUI_PROCS, QX_CORE_SET_WIDGET_PROCS); an entry left null is skipped, so the core
// runs headless and in tests with nothing installed.
#pragma once

#include <string>

#include "qx_date.h"
#include "qx_files.h"
#include "qx_log.h"
#include "qx_types.h"

// ---------------------------------------------------------------------------------------------
// Small shared types

using Str33 = u8[34];
using Str35 = u8[36];

struct QX_WINDOW;   // GUI layer
struct QX_MENUBAR;  // GUI layer

// The current system event (classic event record form).
struct QX_EVENT_RECORD {
  u16 what;       // kind
  u32 message;
  u32 when;       // tick
  Point where;    // global mouse location
  u16 modifiers;  // platform modifier bits
};

enum : u16 {
  kQX_EVENT_NULL = 0,
  kQX_EVENT_MOUSE_DOWN = 1,
  kQX_EVENT_MOUSE_UP = 2,
  kQX_EVENT_KEY_DOWN = 3,
  kQX_EVENT_KEY_UP = 4,
  kQX_EVENT_AUTO_KEY = 5,
  kQX_EVENT_UPDATE = 6,
  kQX_OSHOOK_MODIFIERS_CHANGED = 100,
};

// ---------------------------------------------------------------------------------------------
// Application record

// (msg, a1, a2, a3, a4, a5) -> s32; main thread only; 0 = not handled / allowed.
typedef s32 (*QX_APP_HOOK)(s32 msg, s32 a1, void *a2, s32 a3, s32 a4, void *a5);

enum : s32 {
  kQX_APP_MSG_TOP_DIALOG_CHANGED = 1,
  kQX_APP_MSG_TOP_WINDOW_CHANGED = 2,
  kQX_APP_MSG_TOP_PALETTE_CHANGED = 3,
  kQX_APP_MSG_MENU_SETUP = 4,
  kQX_APP_MSG_MENU_HIT = 5,
  kQX_APP_MSG_INIT = 6,
  kQX_APP_MSG_EXIT = 7,
  kQX_APP_MSG_IDLE = 8,
  kQX_APP_MSG_KEY = 9,
  kQX_APP_MSG_RESUME = 10,
  kQX_APP_MSG_SUSPEND = 11,
  kQX_APP_MSG_OPEN_DOCUMENTS = 12,
  kQX_APP_MSG_APPEARANCE_DEFAULT = 13,
  kQX_APP_MSG_BEHAVIOR_DEFAULT = 14,
  kQX_APP_MSG_MESSAGE_LINE = 15,
  kQX_APP_MSG_RESOURCE_LOADED = 16,
  kQX_APP_MSG_TRANSLATE_TEXT = 17,
  kQX_APP_MSG_TEXT_COPIED = 18,
  kQX_APP_MSG_PRIVATE_9 = 19,
  kQX_APP_MSG_PRIVATE_10 = 20,
  kQX_APP_MSG_APPCONFIG = 23,
};

// Run flags of `ap`.
enum : u32 {
  kQX_RUN_NO_UI = 1,              // no user interface at all
  kQX_RUN_APP_PAGE = 2,           // settings editor: application page control available
  kQX_RUN_SETTINGS_BESIDE = 8,    // preference records in "<program> Settings" beside the program
};

struct QX_APP_RECORD {
  s32 startState;              // 5 once _QX_CORE_INIT began
  QX_APP_HOOK hook;            // may be null
  QX_WINDOW *msgWindow;        // open message window or null
  u32 runFlags;
  Str63 programName;
  Str33 makerName;             // "JVQ"
  Str33 prefsSubfolder;        // program's subfolder for crash marker, "Last UniqueID", records
  Str33 exeName;
  s16 menuBarID;
  OSType creator;
  FT_SPEC homeFolder;          // folder that holds the program
  FT_SPEC appFile;
  s16 screenWidth;
  s16 screenHeight;            // below the menu bar
  Rect screenBounds;           // top at the menu-bar height
  Rect desktopRect;            // usable desktop
  QXT_TIME lastTime;           // last stamp read by QXT_GET
  u16 lastKey;                 // last key offered to the window key filters
  RGBColor colors[20];         // applied interface colours: colour n (1..13) at index n - 1
  Str63 fontNames[5];
  s16 fontSizes[5];
  s16 lookStyle;
  QX_MENUBAR *menuBar;
  u8 alert;                    // standard alert shown
  u8 running;                  // 1 until the application agreed to quit
  u8 foreground;
  u8 noSleep;                  // set by QX_CORE_YIELD_NO_SLEEP and the wake-up
  s32 blinkTick;
  u8 blinkPhase;
  s32 mouseMoveTick;
  Point mouseLoc;
  u8 tooltipShown;
  s32 tooltipTick1;
  s32 tooltipTick2;
  u8 propThumbs;               // proportional scroll thumbs
  u8 flat;                     // flat look (appearance flag 0x20)
  u16 idleSlider;              // copy of the behaviour's idle slider
  u16 busyReload;              // custom idle value: busy countdown reload of the idle step
  u16 extraPasses;             // added to the behaviour's extra passes (framework leaves 0)
  QX_EVENT_RECORD event;       // current system event
  u16 clickCount;
  u32 lastClickTick;
  u8 appearanceManager;
};

extern QX_APP_RECORD ap;

// ---------------------------------------------------------------------------------------------
// Settings records (layouts and operations belong to the appearance module in the widgets
// layer; the records live in the core record so every layer can read them in place)

// The log settings (QX_LOG_SETTINGS, 1024 bytes when stored inside "Behavior") belong to the
// log module.

// Appearance (440 bytes as stored).
struct QX_APPEARANCE {
  u32 flags;           // kQX_APPE_*
  s16 lookStyle;       // kQX_LOOK_*
  s16 fontSizes[5];
  Str63 fontNames[5];  // interface, button, text window, list, fifth
  RGBColor text;
  RGBColor disabledText;
  RGBColor hilite;
  RGBColor base;
  RGBColor field;
  RGBColor tooltip;
  RGBColor background;
  u8 reserved[62];
};

enum : u32 {
  kQX_APPE_SYSTEM_HILITE = 0x1,
  kQX_APPE_FLAT = 0x20,
};

enum : s16 {
  kQX_LOOK_STANDARD = 1,
  kQX_LOOK_COLOR = 2,
  kQX_LOOK_GRAY = 3,
  kQX_LOOK_MONO = 4,
  kQX_LOOK_WOOD = 5,
  kQX_LOOK_GRANITE = 6,
};

// Behaviour (1416 bytes as stored).
struct QX_BEHAVIOR {
  u32 options0;
  u32 keyOptions;      // kQX_BEHA_KEYS_OFF ...
  u32 windowOptions;   // kQX_BEHA_AUTO_ARRANGE ...
  u32 zero12;
  u32 controlOptions;  // kQX_BEHA_PROPORTIONAL_THUMBS ...
  u32 fileOptions;     // kQX_BEHA_FILE_PICKER
  u32 messageOptions;  // kQX_BEHA_LOG_ALL ...
  u32 zero28;
  u8 zero32[80];
  u32 beamSync;
  u32 customIdle;      // 0..100
  u16 windowArrangement;
  u16 timecodeFormat;
  u16 idleSlider;      // 0..100
  u16 extraPasses;     // extra idle passes per timer tick
  u8 zero128[256];
  u16 fileBlockKB;     // threaded file block size in KB (0 = whole requests / 64 KB copies)
  u16 busySeconds;     // in-use threshold (0 = 120)
  QX_LOG_SETTINGS log; // main message log
  float tcBreakThreshold;
};

enum : u32 {
  // key and focus options
  kQX_BEHA_KEYS_OFF = 0x1,
  kQX_BEHA_FOCUS_BUTTONS = 0x2,
  kQX_BEHA_FOCUS_LISTS = 0x4,
  // window options
  kQX_BEHA_AUTO_ARRANGE = 0x1,
  kQX_BEHA_HIDE_FLOATERS = 0x2,
  kQX_BEHA_RESTORE_POSITIONS = 0x4,
  kQX_BEHA_FIXED_POSITIONS = 0x8,
  kQX_BEHA_DESKTOP_WINDOW = 0x10,
  kQX_BEHA_NO_DRAG = 0x20,
  kQX_BEHA_NO_TOOLTIPS = 0x40,
  kQX_BEHA_CLICK_THROUGH = 0x100,
  // control options
  kQX_BEHA_PROPORTIONAL_THUMBS = 0x1,
  kQX_BEHA_RV_ROW_MARGIN = 0x2,
  // file options
  kQX_BEHA_FILE_PICKER = 0x2,
  // message and service options
  kQX_BEHA_LOG_ALL = 0x2,
  kQX_BEHA_MESSAGE_WINDOW = 0x4,
  kQX_BEHA_NO_NAME_CACHE = 0x8,
  kQX_BEHA_MOVIE_RATE_THREAD = 0x10,
  kQX_BEHA_MOVIE_TRACE = 0x20,
};

// ---------------------------------------------------------------------------------------------
// Hooks

typedef void (*QX_HOOK_PROC)(void *userData);
typedef u8 (*QX_OSHOOK_PROC)(QX_EVENT_RECORD **event, void *userData);  // nonzero = consumed

enum : u32 {
  kQX_HOOK_FOREGROUND = 1,
  kQX_HOOK_BACKGROUND = 2,
  kQX_HOOK_NOSLEEP_PASS = 8,     // pass mask only: call only hooks that asked not to sleep
  kQX_HOOK_REENTER = 0x10,
  kQX_HOOK_BLOCKS_EXIT = 0x20000000,
  kQX_HOOK_KILL_PHASE = 0x40000000,
  kQX_HOOK_EXIT_PHASE = 0x80000000,
};

struct QX_HOOK {
  QX_HOOK_PROC proc;
  s32 id;
  u32 wakeTick;      // kQX_HOOK_REST_UNTIL_TICK: the tick (gTIMER_TICK) that ends the rest
  void *userData;
  u8 enabled;
  u8 busy;
  u8 noSleep;
  u8 resting;        // kQX_HOOK_REST_*: left out of passes until woken or its alarm is due
  u32 mask;
  u16 divider;       // 0 is stored as 1
  u16 counter;
  Str35 name;        // "unknown hook" when none given
  QXT_TIME wakeTime; // kQX_HOOK_REST_UNTIL_TIME: the program-clock time that ends the rest
};

// How a hook rests (QX_HOOK.resting).
enum : u8 {
  kQX_HOOK_AWAKE = 0,
  kQX_HOOK_REST_UNTIL_WOKEN = 1,
  kQX_HOOK_REST_UNTIL_TICK = 2,  // or until woken
  kQX_HOOK_REST_UNTIL_TIME = 3,  // or until woken
};

struct QX_OSHOOK {
  QX_OSHOOK_PROC proc;
  s32 id;
  void *userData;
  Str35 name;        // "unknown OS hook" when none given
};

struct QX_CORE_VAR {
  Str33 name;
  Str63 str;
  s32 value;
  s32 key;
};

enum : s32 {
  kQX_CORE_VAR_QUICKTIME = 1,
  kQX_CORE_VAR_HOST_NAME = 6,
  kQX_CORE_VAR_HOST_ADDRESS = 7,
  kQX_CORE_VAR_MAKER = 8,
  kQX_CORE_VAR_CRASHED = 9,   // integer 1: the previous run did not end cleanly
};

// The core record (gCORE), created zeroed on first use and never freed.
struct QX_CORE_STATE {
  QX_WINDOW *savedFocusWindow;   // focus saved when going to the background
  s16 savedFocusIndex;
  QX_HOOK *hooks;
  u16 hookCount;
  u16 exitBlockCount;
  s32 idCounter;                 // shared by hooks and system-event hooks; first id is 1
  u8 tableChanged;
  QX_OSHOOK *osHooks;
  u16 osHookCount;
  // message centre settings and state (owned by the message centre)
  QX_LOG *msgLog;
  u8 msgLogAll;
  u8 msgAutoOpen;
  u8 msgErrorShown;              // the run's first error brought the message window up
  u8 exiting;
  u8 extraPass;                  // 1 while _QX_CORE_YIELD_TO_CORE runs its extra passes
  u32 lastClock;                 // time-of-day word of the last GUI idle
  QX_CORE_VAR *vars;
  u16 varCount;
  QX_WINDOW *desktopWindow;
  QX_APPEARANCE appearance;
  QX_BEHAVIOR behavior;
  void *msgPool;                 // message centre: pending messages
  void *msgHistory;              // message centre: history entries
  u16 msgHistoryCapacity;
  u16 msgHistoryCount;
  u8 msgHistoryPaused;
  // housekeeping of this implementation
  u16 hookCapacity;
  u16 osHookCapacity;
  u16 varCapacity;
};

extern QX_CORE_STATE *gCORE;

// Mouse wheel values handed to the window layer.
extern s16 gMOUSE_WHEEL_DELTA;
extern u8 gMOUSE_WHEEL_HORIZ;

bool _QX_CORE_CREATE();
// Tests: frees the core record and clears `ap` and the installed tables, as before the first
// core call.
void _QX_CORE_TEST_RESET();

// Returns the new id (> 0), or 0 on failure.
s32 QX_CORE_HOOK_REGISTER_EXTENDED(QX_HOOK_PROC proc, void *userData, u32 mask, ConstStringPtr name,
                                   u16 divider);
// Removes the hook and the system-event hook with this id; ids <= 0 are ignored.
void QX_CORE_HOOK_UNREGISTER(s32 id);
s32 QX_CORE_HOOK_REGISTER_OSHOOK(QX_OSHOOK_PROC proc, void *userData, ConstStringPtr name);
bool _QX_CORE_CALL_OSHOOK(QX_EVENT_RECORD *event);

void QX_CORE_HOOK_CALL(u32 passMask);
// A hook with nothing pending rests: called from inside its own call, later passes leave it out
// (its code and data stay cold) until QX_CORE_HOOK_WAKE(its id). Ignored outside a hook's call
// and for a hook that holds up the exit.
void QX_CORE_HOOK_REST();
// The same for a hook whose next work has a time: it also takes part again in the first pass
// whose tick cache (gTIMER_TICK, as its own timers read it) reaches `tick`, or whose program
// clock reading (QX_ASYNC_CLOCK_PASS_TIME) is at or after `time`: the pass it would have found
// that work due in.
void QX_CORE_HOOK_REST_UNTIL_TICK(u32 tick);
void QX_CORE_HOOK_REST_UNTIL_TIME(const QXT_TIME *time);
// Any thread: the hook has work again and is called from the next pass on. The producer makes
// its work visible first, then wakes; from another thread the loop's wait ends too.
void QX_CORE_HOOK_WAKE(s32 id);
void _QX_CORE_YIELD_TO_CORE(bool noSleep);
void QX_CORE_YIELD_NO_SLEEP();
void QX_CORE_YIELD_TO_OS();
void QX_CORE_YIELD_TO_ME();
void QX_CORE_YIELD_TO_ALL();

bool QX_CORE_VAR_REGISTER(ConstStringPtr name, s32 key, s32 value);
bool QX_CORE_VAR_REGISTER_STRING(ConstStringPtr name, s32 key, ConstStringPtr value);
bool QX_CORE_VAR_UNREGISTER(s32 key);
bool QX_CORE_VAR_GET(s32 key, s32 *value);
bool QX_CORE_VAR_GET_STRING(s32 key, StringPtr out);

FT_SPEC *QX_CORE_GET_HOMEDIR();
QX_APPEARANCE *QX_CORE_GET_APPEARANCE();
// Font name n (0-4) of the applied appearance. Read the button and list names (1 and 3)
// through here: the defaults decide them only when something first uses them.
ConstStringPtr QX_CORE_FONT_NAME(int n);
QX_BEHAVIOR *QX_CORE_GET_BEHAVIOR();

bool _QX_CORE_INIT();
// True once _QX_CORE_INIT has refused the start and said why: nothing more is to be said.
bool _QX_CORE_START_REFUSED();
bool _QX_CORE_EXIT();
void _QX_CORE_IDLE(void *userData);
s32 _QX_CORE_DT_HOOK(QX_WINDOW *window, s32 msg, s32 p2, s16 index, void *element, void *ptr, void *data);

// The exit waits for hooks that block it at most `ticks` (by the tick clock) and, when
// `passes` is not 0, at most that many forced passes; then it names the hooks that still
// hold it and goes on. Defaults: 30 seconds, no pass limit.
void _QX_CORE_SET_EXIT_LIMIT(u32 ticks, u32 passes);

// ---------------------------------------------------------------------------------------------
// Event dispatch

bool _QX_CORE_DISPATCH_KEY_HIT(u16 key);
s32 _QX_CORE_DISPATCH_MENU_SETUP();
bool _QX_CORE_DISPATCH_MENU_HIT(u16 menu, u16 item);
void _QX_CORE_DISPATCH_ABOUTBOX();
void _QX_CORE_DISPATCH_MOUSE_MOVED(Point *where);
void _QX_CORE_DISPATCH_MOUSE_WHEEL(s32 delta, Point where, u8 horizontal);
u8 _QX_CORE_DISPATCH_FILE_DROP(FT_SPEC *document);  // 0 = go on, nonzero = stop
void _QX_CORE_CONTEXT_SWITCH(u8 foreground);
bool QX_CORE_PROC_QUIT();
void QX_CORE_PROC_RELAUNCH();
void QX_CORE_OS_REBOOT();
void QX_CORE_OS_SHUTDOWN();
bool QX_CORE_USER_ABORTED();
// True once a quit began (QX_CORE_PROC_QUIT, or a quit signal on its way to the loop), on any
// thread: a wait for a peer ends, and no new exchange starts.
bool QX_CORE_QUITTING();
u16 QX_CORE_GET_MODKEYS();

// Framework modifier bits.
enum : u16 {
  kQX_MOD_SHIFT = 1,
  kQX_MOD_OPTION = 2,
  kQX_MOD_CONTROL = 4,
  kQX_MOD_CAPSLOCK = 8,
  kQX_MOD_CONTEXT_CLICK = 16,
  kQX_MOD_COMMAND = 32,
  kQX_MOD_COMMAND_ALONE = 64,
};

// Framework key codes of the editing and moving keys: the character the key event carries,
// but for forward delete, help and the function keys, which differ from it.
enum : u16 {
  kQX_KEY_HOME = 1,
  kQX_KEY_ENTER = 3,
  kQX_KEY_END = 4,
  kQX_KEY_FORWARD_DELETE = 6,
  kQX_KEY_BACKSPACE = 8,
  kQX_KEY_TAB = 9,
  kQX_KEY_PAGE_UP = 11,
  kQX_KEY_PAGE_DOWN = 12,
  kQX_KEY_RETURN = 13,
  kQX_KEY_ESCAPE = 27,
  kQX_KEY_LEFT = 28,
  kQX_KEY_RIGHT = 29,
  kQX_KEY_UP = 30,
  kQX_KEY_DOWN = 31,
  kQX_KEY_SPACE = 32,
  kQX_KEY_HELP = 43,
  kQX_KEY_F15 = 0xFFF1,
  kQX_KEY_F1 = 0xFFFF,
};

// ---------------------------------------------------------------------------------------------
// Tables installed by the higher layers

// The application's STD routines.
struct QX_APP_PROCS {
  void (*setAppParams)();
  void (*initLibs)();
  void (*initApp)();
  void (*nullEvent)();
  u8 (*killApp)();
  void (*appKey)(u16 key);
  void (*suspendResume)(u8 foreground);
  void (*handleMenu)(s16 menu, s16 item);
  void (*adjustMenus)();
  u8 (*openDocument)(FT_SPEC *document);
  void (*aboutBox)();
};

// The GUI layer: main loop and windows. Until windows exist only the loop entries are filled.
struct QX_GUI_PROCS {
  // main loop
  bool (*loopQuit)();
  void (*loopNullEvents)();
  void (*loopSystemNullEvents)();
  void (*loopWaitPass)();  // one pass of the event loop, without sleeping, for a wait's yield
  bool (*userAbortPressed)();
  u16 (*modifierKeys)();
  void (*appRelaunch)();
  void (*systemReboot)();
  void (*systemShutdown)();
  // start-up and exit
  void (*desktopInit)();
  void (*penInit)();
  void (*viewsInit)();
  void (*dragInit)();
  void (*windowsInit)();
  void (*loadMenuBar)(s16 menuBarID);           // load, install, append the help item
  QX_WINDOW *(*createDesktopWindow)();          // desktop window placed over all screens
  void (*windowsKillAll)();
  void (*viewsKill)();
  void (*penKill)();
  void (*fontsKill)();
  void (*desktopKill)();
  void (*destroyWindow)(QX_WINDOW *window);
  // idle
  void (*tooltipsIdle)();
  void (*desktopIdle)();
  void (*windowsIdle)();
  void (*tooltipsMouseMove)();
  // keys
  void (*viewLayersCheckOrder)();
  s32 (*keyFilter)(u16 *key);
  u8 (*topDialogKey)(u16 key);               // default (Enter, Return) / cancel (Escape)
  void (*windowsKey)(u16 key);
  // menus
  void (*windowMenuSetUp)();
  void (*textMenusAdjust)();
  s32 (*windowsSend)(s32 msg, s32 p2, s32 index, void *ptr, u8 all, s32 extra);
  void (*showHelpText)();                       // help text window of the application menu
  s32 (*menuCommand)(s16 menu, s16 item);    // command value of a menu item
  void (*textStyleMenu)(s16 item);
  void (*textSizeMenu)(s16 item);
  void (*textFontMenu)(s16 item);
  void (*windowMenuHit)(s16 menu, s16 item);
  // mouse wheel: window under the point gets view message 26 at its local point
  void (*dispatchWheel)(Point where);
  // suspend and resume
  void (*desktopShow)(QX_WINDOW *desktop, u8 show);
  void (*desktopActivate)();
  void (*viewsSuspendResume)(u8 foreground);
  void (*focusGet)(QX_WINDOW **window, s16 *index);
  void (*focusSet)(QX_WINDOW *window, s16 index);
  // whether the mouse button is down now (null: no mouse, as when headless)
  bool (*mouseButtonDown)();
};

// The widgets layer: appearance and behaviour settings, macros, row view, text areas.
struct QX_WIDGET_PROCS {
  void (*appearanceDefaults)(QX_APPEARANCE *a);
  void (*behaviourDefaults)(QX_BEHAVIOR *b);
  void (*settingsRead)(QX_APPEARANCE *a, QX_BEHAVIOR *b);
  void (*settingsStore)(QX_APPEARANCE *a, QX_BEHAVIOR *b);
  void (*behaviourApply)(QX_BEHAVIOR *b);
  void (*appearanceApply)(QX_APPEARANCE *a);
  // decides the font names the defaults left open, on their first use
  void (*appearanceFonts)(QX_APPEARANCE *a);
  void (*behaviourApplyLog)(QX_BEHAVIOR *b);
  void (*settingsInit)();
  void (*macrosInit)();
  void (*macrosKill)();
  void (*macroRecordMenuHit)(s16 menu, s16 item);
  void (*rowViewEndEdit)();
  void (*textAreasIdle)();
  // the standard alert (QX_STDDLG_ALERT) with the text and its OK button
  void (*alert)(ConstStringPtr text);
};

// Install or replace a table (copied); null clears it.
void QX_CORE_SET_APP_PROCS(const QX_APP_PROCS *procs);
void QX_CORE_SET_GUI_PROCS(const QX_GUI_PROCS *procs);
void QX_CORE_SET_WIDGET_PROCS(const QX_WIDGET_PROCS *procs);
const QX_APP_PROCS *QX_CORE_APP_PROCS();
const QX_GUI_PROCS *QX_CORE_GUI_PROCS();
const QX_WIDGET_PROCS *QX_CORE_WIDGET_PROCS();

// ---------------------------------------------------------------------------------------------
// Settings folder, crash marker and the core's own preference records
//
// The settings folder is "<home>/<program name> Settings" (run flag 8), or the folder named
// by --settings / VEXA_RELAYON_SETTINGS; the program's subfolder of `ap` lies below it. These
// call the preference module.

void _QX_CORE_SET_HOME_PATH(const char *utf8Path);       // folder that holds the program
void _QX_CORE_SET_SETTINGS_PATH(const char *utf8Path);   // null or "" = default
// Full UTF-8 path of the program's preference subfolder, created when missing; false when
// it cannot be made.
bool _QX_CORE_PREFS_FOLDER(char *out, size_t capacity);

// The file in the program's preference subfolder whose advisory lock the running program
// holds from the start of _QX_CORE_INIT to the end of the process: a second start on the same
// folder is refused with one message naming it and touches nothing there.
constexpr const char *kQX_CORE_LOCK_FILE_NAME = "Program Lock";

// Crash marker "Crashcheck": true and *existed set when the folder could be found; creates
// the one-byte marker when it was missing.
bool _QX_CORE_CRASHMARK_CHECK(u8 *existed);
// False (with a message) when the marker is there and cannot be deleted.
bool _QX_CORE_CRASHMARK_DELETE();

// Preference record "<name>.intel" in the program's subfolder. Read answers as the preference
// module does: 1 exact size, 2 shorter (only the file's bytes read), 3 longer (cut), 0 failure.
// Write replaces the file through a temporary file; size 0 deletes it. A failed write is
// reported with the file's path and the reason, and makes a running exit answer false.
s16 _QX_CORE_PREFS_READ(ConstStringPtr name, void *data, u64 size);
// The program's record that cannot be used is kept aside and named with the reason
// (FT_PREFS_REFUSE); the caller uses its defaults, or what it could still use when `text` says so.
void _QX_CORE_PREFS_REFUSE(ConstStringPtr name, const std::string &why,
                           const char *text = "Settings file is damaged; refused, the defaults are used");
bool _QX_CORE_PREFS_WRITE(ConstStringPtr name, const void *data, u64 size);
