// The program's main loop, its idle timer and the system event handler.
#include "mac_main.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "av_libs.h"
#include "clock.h"
#include "cp1252.h"
#include "fs.h"
#include "ot.h"
#include "proc.h"
#include "qx_async.h"
#include "qx_core_error.h"
#include "qx_fonts.h"
#include "qx_gdi_pen.h"
#include "qx_gui.h"
#include "qx_menus.h"
#include "qx_date.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view_layer.h"
#include "qx_wind.h"
#include "text.h"
#include "wm.h"

// Null until make_main_state allocates it, and kept allocated after _Mac_EXIT. Functions that can
// run before the main state exists test it first and then do nothing or answer zero or false.
[[gnu::section(".idle_pass")]] QX_MACOS *gMACOS = nullptr;

namespace {

// Hooks into the view, window, menu and dialog layers. A hook may be null, so each call site tests
// its own before calling it. install_core_procs hands the table to those layers while the program
// starts.
[[gnu::section(".idle_pass")]] QX_MAC_SEAMS gSeams{};
std::mutex gTimerLock;  // the idle timer pointer, read by the wake-up from other threads
// Tick of the last press in a window part. The release copies it back into ap.lastClickTick, so
// the double-click time runs from press to press.
u32 gLastMouseDownTick = 0;
std::string gProgramFile;  // full path (the file spec's display path may be cut)

// Headless screen: one main screen under a menu bar.
constexpr Rect kMainScreen{0, 0, 768, 1024};
constexpr s16 kMenuBarHeight = 22;
constexpr s32 kSystemVersion = 0x1049;  // reported system version (10.4.9)
constexpr s32 kQuickDrawVersion = 0x0270;

constexpr u16 kHelpMenuID = 0xBF96;
constexpr u16 kKeyF10 = 0xFFF6;  // opens the first menu, as on the user's other programs
constexpr int kWaitPassTurns = 64;  // events and timers one wait pass takes at most

// Other threads set this flag through _OS_APP_WAKEUP while the main thread reads and clears it,
// hence the atomic access. Relaxed order is enough because no other data is published through the
// flag.
u8 load_no_sleep() { return std::atomic_ref<u8>(ap.noSleep).load(std::memory_order_relaxed); }
void store_no_sleep(u8 v) { std::atomic_ref<u8>(ap.noSleep).store(v, std::memory_order_relaxed); }

void PSetC(u8 *dst, size_t slot, const std::string &cp) { STR_SLOT_COPYC(dst, slot, cp.c_str()); }

// Joins without normalizing: "." in the working folder /work gives "/work/.". When the working
// folder cannot be read, the relative path comes back unchanged, so the result is not certain to
// be absolute.
std::string absolute(const std::string &p) {
  if (!p.empty() && p[0] == '/') return p;
  std::string cwd;
  if (FS_WORKING_FOLDER(&cwd) != 0) return p;
  return cwd + "/" + p;
}

// Packs the character into the low byte of the message and the key code into the next one:
// character 0x0D with key code 0x24 gives 0x240D, which _MacTestEvent takes apart the same way. An
// event without a position gets the last known mouse position.
void fill_event_record(const LOOP_EVENT *e, u16 what) {
  ap.event.what = what;
  ap.event.message = u32(e->charCode) | (u32(e->keyCode & 0xFF) << 8);
  ap.event.when = e->tick;
  ap.event.where = (e->has & kLOOP_HAS_WHERE) ? e->where : ap.mouseLoc;
  ap.event.modifiers = u16(e->modifiers);
}

// Counts a click for double clicks.
void count_click(u16 button, u32 tick) {
  // The unsigned difference stays right when the tick counter wraps: a last click at 0xFFFFFFF0
  // and one at 0x10 are 0x20 ticks apart. Any button but the first restarts the count, so it ends
  // at 1 and never makes a double click.
  if (button != 1 || u32(tick - ap.lastClickTick) > LOOP_GET_DBL_TIME()) ap.clickCount = 0;
  ap.clickCount++;
  ap.lastClickTick = tick;
}

void end_top_dialog_on_outside_click() {
  if (gSeams.EndTopDialogOnOutsideClick) gSeams.EndTopDialogOnOutsideClick();
}

void menu_bar_click(Point where) {
  // The setup dispatch runs before the menu is tracked, so the application can bring its items up
  // to date first. Without a MenuSelect hook the choice is 0, which _MacHandleMenuChoice ignores.
  _QX_CORE_DISPATCH_MENU_SETUP();
  u32 choice = gSeams.MenuSelect ? gSeams.MenuSelect(where) : 0;
  _MacHandleMenuChoice(choice);
  // Forgets the modifiers recorded before the menu opened; if any were held, the hooks hear the
  // change.
  _Mac_Carbon_KeyModifiers(0);
}

void handle_edit(s16 msg) {
  if (gSeams.HandleEditMenu) gSeams.HandleEditMenu(msg);
}

void install_core_procs() {
  // Starts from a copy of the core's present table, so entries not assigned here keep their
  // values. The view, window and menu layers add theirs to the copy, and the core gets the table
  // only once it is complete.
  QX_GUI_PROCS p = *QX_CORE_GUI_PROCS();
  p.loopQuit = _OS_APP_QUIT;
  p.loopNullEvents = _OS_NULL_EVENTS;
  p.loopSystemNullEvents = _OS_SYS_NULL_EVENTS;
  p.loopWaitPass = _OS_WAIT_PASS;
  p.userAbortPressed = TestUserAbort;
  p.modifierKeys = _Mac_GetModKeys;
  p.appRelaunch = _OS_APP_RELAUNCH;
  p.systemReboot = _OS_SYS_REBOOT;
  p.systemShutdown = _OS_SYS_SHUTDOWN;
  p.penInit = _QX_PEN_INIT;
  p.penKill = _QX_PEN_KILL;
  p.fontsKill = _QX_FONTS_KILL;
  QX_VIEW_INSTALL(&p, &gSeams);
  QX_WIND_INSTALL(&p, &gSeams);
  QX_MENU_INSTALL(&p, &gSeams);
  _QXGUI_INIT();  // the built-in controls' hooks, bound by element kind
  QX_CORE_SET_GUI_PROCS(&p);
}

// "Software Release" with the date the program file was made (its modification date where the
// file system keeps no birth time).
void log_release(const std::string &programFile) {
  // Stays an empty Pascal string when the file's date is unknown or out of range; the message is
  // logged all the same.
  u8 where[256] = {0};
  const s64 created = programFile.empty() ? -1 : FS_PATH_CREATED(programFile.c_str());
  if (created >= 0) {
    MachineLocation loc{};
    ReadLocation(&loc);
    // Turns seconds since 1970 into local seconds since 1904, the scale APPLE2QXT takes. The sum
    // is made in 64 bits and checked before it is narrowed, as an unsigned 32-bit count from 1904
    // ends in February 2040.
    s64 local = created + kCLK_1904_TO_1970 + loc.gmtDelta;
    QXT_TIME t{};
    if (local >= 0 && local <= s64(UINT32_MAX) && APPLE2QXT(u32(local), &t))
      QXT_TO_FORMAT_STRING(&t, QXP("yymmddHH\\.MM"), where);
  }
  QX_CORE_MESSAGE(QXP("Software Release"), 0, where, nullptr, 0, kQX_MSG_KIND_INFO);
}

}  // namespace

// Replaces the whole table, and null empties it. That includes RunPreferences, so
// QX_MAC_SET_PREFERENCES has to be called after this, not before.
void QX_MAC_SET_SEAMS(const QX_MAC_SEAMS *seams) { gSeams = seams ? *seams : QX_MAC_SEAMS{}; }
void QX_MAC_SET_PREFERENCES(void (*run)()) { gSeams.RunPreferences = run; }

namespace {
// Receives files dropped on a window; while it is null, on_window answers such drops as not
// handled.
QX_MAC_FILE_DROP_PROC gFileDrop = nullptr;
}
void QX_MAC_SET_FILE_DROP(QX_MAC_FILE_DROP_PROC proc) { gFileDrop = proc; }

// ---- system attributes -----------------------------------------------------------------------

bool TEST_GESTALT_VALUE(u32 selector, s32 *out) {
  s32 v;
  if (selector == FOURCC("sysv"))
    v = kSystemVersion;
  else if (selector == FOURCC("qd  "))
    v = kQuickDrawVersion;
  else if (selector == FOURCC("drag"))
    v = 1;
  else
    return false;
  // A null out makes this a plain test of whether the selector is known. For an unknown selector
  // out is left untouched, so callers set their own default first.
  if (out) *out = v;
  return true;
}

bool TEST_GESTALT_FLAG(u32 selector, u16 bit) {
  s32 v;
  // The range test comes first because shifting a 32-bit value by 32 or more is undefined. "drag"
  // answers 1, so its bit 0 is set and its other bits are clear.
  return bit < 32 && TEST_GESTALT_VALUE(selector, &v) && ((u32(v) >> bit) & 1);
}

bool DRAGANDROP() { return gMACOS && gMACOS->dragSupport; }
bool HAS_CDQ() { return gMACOS && gMACOS->qdVersion >= 256; }
// Versions compare as plain numbers because each hexadecimal digit holds one decimal digit: 0x1049
// is above both 0x800 and 0x850.
bool SYSTEM8UP() { return gMACOS && gMACOS->sysVersion >= 0x800; }
bool SYSTEM85UP() { return gMACOS && gMACOS->sysVersion >= 0x850; }
s32 MAC_MAIN_OS_VERSION_GET() { return gMACOS ? gMACOS->sysVersion : 0; }

// Gives the soft limit to ask for: a hard limit of 4096 stays 4096, 65536 becomes 10240. A value
// with the top bit set counts as unlimited.
u64 _Mac_FileLimitFor(u64 hard) {
  // An unlimited hard limit (often so on Linux) would leave the soft limit unbounded.
  if (hard == kPROC_NO_LIMIT || s64(hard) < 0) return 10240;
  return hard < 10240 ? hard : 10240;
}

// ---- start-up --------------------------------------------------------------------------------

void _Mac_FIND_APPSPEC() {
  // The home folder is the program's own folder, except inside an application bundle, where it is
  // the folder holding the bundle: /x/App.app/Contents/MacOS/relay gives /x, while
  // /opt/tools/relay gives /opt/tools. If the program's path is unknown, the working folder is
  // used.
  std::string file = PROC_SELF_PATH();
  gProgramFile = file;
  std::string folder = file.empty() ? absolute(".") : FS_PATH_FOLDER(file);
  std::string name = FS_PATH_NAME(file);
  std::string home = folder;
  if (FS_PATH_NAME(folder) == "MacOS" && FS_PATH_NAME(FS_PATH_FOLDER(folder)) == "Contents") home = FS_PATH_FOLDER(FS_PATH_FOLDER(FS_PATH_FOLDER(folder)));
  _Mac_SpecFromPath(home.c_str(), &ap.homeFolder);
  // Must follow the call above, which clears the whole spec: the path stays that of the home
  // folder, while the name becomes the program file's.
  PSetC(ap.homeFolder.name, sizeof ap.homeFolder.name, cp1252::from_utf8(name));
  _Mac_SpecFromPath(file.c_str(), &ap.appFile);
  _QX_CORE_SET_HOME_PATH(home.c_str());
  // A leftover of an interrupted update.
  if (!name.empty()) FS_REMOVE_FILE((folder + "/#" + name).c_str());
}

void _Mac_SpecFromPath(const char *utf8Path, FT_SPEC *out) {
  if (!out) return;
  // Cleared first, so a null path leaves an all-zero spec and not the caller's old contents.
  std::memset(out, 0, sizeof *out);
  if (!utf8Path) return;
  std::string p = absolute(utf8Path);
  // The name is taken from the full path before the path is cut to its field, so a long path still
  // yields the right name. The name is stored in code page 1252, the path as UTF-8.
  PSetC(out->name, sizeof out->name, cp1252::from_utf8(FS_PATH_NAME(p)));
  size_t k = p.size() < sizeof out->path - 1 ? p.size() : sizeof out->path - 1;
  std::memcpy(out->path, p.data(), k);
  out->path[k] = 0;
}

// Needs the state made by make_main_state, which it writes without a null test. It has to run
// before _QX_CORE_INIT, so that the core starts with the loop, pen, font, view and menu calls in
// place.
void _Mac_INIT() {
  // No cursor to reset without a display.
  ap.screenBounds = kMainScreen;
  LOOP_INIT();
  LOOP_CATCH_QUIT_SIGNALS();
  gMACOS->handler = reinterpret_cast<void *>(&_Mac_Carbon_ApplEventHandler);
  gMACOS->dispatcherTarget = gMACOS;
  gMACOS->timerProc = _Mac_Timer;
  gMACOS->aeQuit = reinterpret_cast<void *>(&_MacQuitAppAE);
  gMACOS->aeOpenApp = reinterpret_cast<void *>(&_MacOpenAppAE);
  gMACOS->aeOpenDocs = reinterpret_cast<void *>(&_MacOpenDocAE);
  gMACOS->aePrintDocs = reinterpret_cast<void *>(&_MacPrintAppAE);
  install_core_procs();
  // From here on other threads may call _OS_APP_WAKEUP; _Mac_EXIT takes the call away again.
  QX_ASYNC_SET_WAKE_PROC(_OS_APP_WAKEUP);
}

namespace {

// As many open files as the hard limit allows, within what the file code can use.
void raise_file_limit() {
  u64 hard = 0;
  // Only the hard limit is asked for. If it cannot be read, the present soft limit stays.
  if (PROC_GET_FILE_LIMIT(nullptr, &hard)) PROC_SET_FILE_LIMIT(_Mac_FileLimitFor(hard));
}

// The main-loop state and the system attributes; false when the system is too old.
bool make_main_state() {
  // Zeroed memory is the starting state the loop counts on: no timer, no quit request, no wake
  // pending, no buttons held. Running out of memory answers false, like a system that is too old.
  gMACOS = static_cast<QX_MACOS *>(std::calloc(1, sizeof(QX_MACOS)));
  if (!gMACOS) return false;
  gMACOS->dragSupport = TEST_GESTALT_FLAG(FOURCC("drag"), 0) ? 1 : 0;
  TEST_GESTALT_VALUE(FOURCC("qd  "), &gMACOS->qdVersion);
  s32 sysv = 0;
  TEST_GESTALT_VALUE(FOURCC("sysv"), &sysv);
  gMACOS->sysVersion = sysv & 0xFFFF;
  // The reported 0x1049 passes, while a version such as 0x0950 would stop the start.
  return gMACOS->sysVersion > 0x0FFF;
}

void fill_app_record(const QX_MAC_START *start, const QX_APP_PROCS *app) {
  // Wipes the record first, so everything that fills it, _Mac_FIND_APPSPEC and setAppParams
  // included, has to come after.
  std::memset(&ap, 0, sizeof ap);
  PSetC(ap.makerName, sizeof ap.makerName, "JVQ");
  _Mac_FIND_APPSPEC();
  // A settings folder given at the start is set after _Mac_FIND_APPSPEC has set the home path, and
  // is made absolute so that a later change of working folder does not move it.
  if (!start->settingsFolder.empty()) _QX_CORE_SET_SETTINGS_PATH(absolute(start->settingsFolder).c_str());
  QX_CORE_SET_APP_PROCS(app);
  if (app && app->setAppParams) app->setAppParams();
  // Comes after setAppParams, so run flags given at the start win over the application's own.
  if (start->replaceRunFlags) ap.runFlags = start->runFlags;
}

// Screen geometry below the menu bar, and the program marked running in front.
void set_screen_and_run() {
  // Relies on _Mac_INIT having set the full screen rectangle. For the 1024 by 768 screen the
  // usable area starts at 22, leaving 1024 by 746.
  ap.screenBounds.top = kMenuBarHeight;
  ap.screenWidth = s16(ap.screenBounds.right - ap.screenBounds.left);
  ap.screenHeight = s16(ap.screenBounds.bottom - kMenuBarHeight);
  ap.desktopRect = ap.screenBounds;
  ap.running = 1;
  ap.foreground = 1;
}

// The window server's reports become messages (any thread may report).
void report_window_server(const char *text, s32 code, const std::string &place, bool fatal) {
  // The strings are built in local buffers, so reports made on two threads at once do not share
  // one.
  Str255 t, where;
  PSetC(t, sizeof t, text);
  PSetC(where, sizeof where, cp1252::from_utf8(place));
  QX_CORE_MESSAGE(t, code, where, QXP("WM"), 0, fatal ? kQX_MSG_KIND_ERROR : kQX_MSG_KIND_WARNING);
}

// FFmpeg's libraries are loaded at their first use: when they cannot be, that is an error
// message (the translation, picture or compression that asked then fails on its own).
void report_media_libraries(const char *text, const std::string &why) {
  Str255 t, where;
  PSetC(t, sizeof t, text);
  PSetC(where, sizeof where, cp1252::from_utf8(why));
  QX_CORE_MESSAGE(t, -1, where, QXP("AV"), 0, kQX_MSG_KIND_ERROR);
}

// The window server, unless there is no user interface; false (said on standard error) when
// it cannot be opened.
bool open_window_server(const QX_MAC_START *start) {
  if (ap.runFlags & kQX_RUN_NO_UI) return true;
  // The windows' text needs FreeType and its font files: opened while the framework starts.
  TEXT_PREPARE();
  GFX_STORE_PREPARE(start->storePagesAhead);
  // Set before the opening, so that what the window server reports while it opens already becomes
  // a message.
  WM_SET_REPORT_PROC(report_window_server);
  std::string why;
  // A screenshot folder that cannot be used ends the start just as a display that cannot be opened
  // does; an empty folder name skips that step. Whichever call fails explains itself in why.
  if (!WM_OPEN(start->display, &why) ||
      (!start->screenshotFolder.empty() && !WM_SET_SCREENSHOT_FOLDER(absolute(start->screenshotFolder), &why))) {
    std::fprintf(stderr, "vexa-relayon: no window server: %s\n", why.c_str());
    return false;
  }
  return true;
}

// Documents named on the command line arrive as an open-documents request.
void post_start_documents(const QX_MAC_START *start) {
  if (start->documents.empty()) return;
  // Posting it as an event delays the opening until the main loop runs, which is after initApp.
  // The documents flag must be set, because _MacOpenDocAE turns away an event without it.
  LOOP_EVENT e;
  e.eventClass = kLOOP_CLASS_EPPC;
  e.kind = kLOOP_EPPC_HIGH_LEVEL;
  e.aeID = kLOOP_AE_OPEN_DOCS;
  e.has = kLOOP_HAS_DOCS;
  e.docs = start->documents;
  e.tick = TickCount();
  LOOP_POST_EVENT(e);
}

}  // namespace

// Answers 1 when the start fails or the core's exit reports failure, which takes precedence over a
// lost display; then kQX_MAC_EXIT_DISPLAY_LOST, else 0. The order of the steps matters: the main
// state comes before _Mac_INIT, and the application record and window server before the core
// starts.
int QX_MAC_MAIN(const QX_MAC_START *start, const QX_APP_PROCS *app) {
  // Stands in for a null start, so the steps below can read its fields without testing.
  const QX_MAC_START none;
  if (!start) start = &none;
  // The start logs the machine's address: its interfaces are read while the framework starts.
  OT_READ_INTERFACES_AHEAD();
  raise_file_limit();
  if (!make_main_state()) return 1;
  AV_SET_REPORT_PROC(report_media_libraries);
  fill_app_record(start, app);
  _Mac_INIT();
  set_screen_and_run();
  if (!open_window_server(start)) {
    _Mac_EXIT();
    return 1;
  }
  if (!_QX_CORE_INIT()) {
    std::fprintf(stderr, "vexa-relayon: the framework could not start\n");
    _Mac_EXIT();
    WM_CLOSE();
    return 1;
  }
  _Mac_Carbon_KeyModifiers(0);
  CU_SET(kQX_CURSOR_WATCH);
  if (app && app->initApp) app->initApp();
  CU_RESET();
  log_release(gProgramFile);
  post_start_documents(start);
  _Mac_MAIN();
  // The core shuts down while the idle timer and the wake-up call are still in place; _Mac_EXIT
  // removes them afterwards.
  bool saved = _QX_CORE_EXIT();
  _Mac_EXIT();
  // Read before WM_CLOSE, while the connection it describes still exists.
  const bool lost = WM_DISPLAY_LOST();
  WM_CLOSE();
  WM_SET_REPORT_PROC(nullptr);
  AV_SET_REPORT_PROC(nullptr);
  if (!saved) return 1;
  return lost ? kQX_MAC_EXIT_DISPLAY_LOST : 0;
}

// ---- loop ------------------------------------------------------------------------------------

void _Mac_SetIdleResolution(u32 rate) {
  if (!gMACOS) return;
  // Keeps the division below from dividing by zero. The rate is in passes per second: 50 gives an
  // interval of 0.02 s, and 0 is treated as 1.
  if (rate == 0) rate = 1;
  // Held from the removal to the new installation, so a wake-up on another thread sees either the
  // old timer, the new one or none, and never one already removed.
  std::lock_guard<std::mutex> g(gTimerLock);
  if (gMACOS->idleTimer) {
    LOOP_TIMER_REMOVE(gMACOS->idleTimer);
    gMACOS->idleTimer = nullptr;
  }
  gMACOS->idleInterval = 1.0 / double(rate);
  // The first delay of 0 makes the timer due at once; after that it repeats at the interval.
  gMACOS->idleTimer = LOOP_TIMER_INSTALL(0.0, gMACOS->idleInterval, _Mac_Timer, gMACOS);
}

void _Mac_EXIT() {
  if (!gMACOS) return;
  // The same lock as in _OS_APP_WAKEUP: a late wake-up from another thread finds a null timer and
  // leaves it alone. A second call finds nothing left to remove.
  std::lock_guard<std::mutex> g(gTimerLock);
  if (gMACOS->idleTimer) {
    LOOP_TIMER_REMOVE(gMACOS->idleTimer);
    gMACOS->idleTimer = nullptr;
  }
  gMACOS->aeQuit = gMACOS->aeOpenApp = gMACOS->aeOpenDocs = gMACOS->aePrintDocs = nullptr;
  QX_ASYNC_SET_WAKE_PROC(nullptr);
}

[[gnu::hot, gnu::noinline]] void _Mac_MAIN() {
  while (gMACOS && !gMACOS->quit) _Mac_EventCycle(false);
}

[[gnu::hot]] void _Mac_EventCycle(bool force) {
  if (!gMACOS) return;
  bool timer = gMACOS->idleTimer != nullptr;
  // With a running timer the loop can wait without limit, since the timer ends the wait. Without
  // one, when forced, or when called from inside an idle pass, it waits one idle interval at most.
  double timeout =
      (!timer || force || gMACOS->inTimer) ? gMACOS->idleInterval : loop_double_in_register(kLOOP_WAIT_FOREVER);
  LOOP_EVENT e;
  if (LOOP_RECEIVE_NEXT_EVENT(timeout, &e) == kLOOP_OK) _Mac_Carbon_ApplEventHandler(nullptr, &e, gMACOS);
  // Makes the idle pass itself when no timer can do it. The state is read again here because the
  // handler just called may have installed or removed the timer or asked to quit.
  if (!(gMACOS->idleTimer && !gMACOS->inTimer) && !gMACOS->quit) _OS_NULL_EVENTS();
}

[[gnu::hot]] void _Mac_Timer(LOOP_TIMER *, void *macos) {
  auto *m = static_cast<QX_MACOS *>(macos);
  if (!m) return;
  // Cleared before the pass and not after it, so that a wake-up asked for during the pass arms the
  // timer again instead of being dropped.
  std::atomic_ref<u8>(m->wakePending).store(0);
  if (m->quit) return;
  // A wait inside the idle step fires the timer again from its own pass.
  const u8 outer = m->inTimer;
  m->inTimer = 1;
  _OS_NULL_EVENTS();
  // Puts back the earlier value, not 0: when this pass was nested, the outer one is still running
  // and must stay marked.
  m->inTimer = outer;
}

[[gnu::hot]] void _OS_NULL_EVENTS() {
  // Cleared first, so that a set flag after the yield means that something asked for another pass
  // while this one ran.
  store_no_sleep(0);
  _QX_CORE_YIELD_TO_CORE(false);
  static s32 noLoopCountdown = 0;  // before the main loop exists (tests of the core)
  s32 &countdown = gMACOS ? gMACOS->busyCountdown : noLoopCountdown;
  // A busy pass yields three more times. With busyReload 2 and no wake-up requests, the countdown
  // goes 2, 1, 0 over successive passes: the first two ask for the next pass at once, the third
  // leaves it to the timer. With busyReload 0 only the flag keeps the passes going.
  if (load_no_sleep() || countdown != 0) {
    for (int k = 0; k < 3; ++k) _QX_CORE_YIELD_TO_CORE(true);
    if (countdown != 0)
      countdown--;
    else
      countdown = ap.busyReload;
  } else {
    countdown = ap.busyReload;
  }
  if (load_no_sleep() || countdown != 0) _OS_APP_WAKEUP();
  // A drag's tracking keeps the key events for later: the modifiers are read from the window
  // server instead, so that the drop sees the keys held at its release and the hooks hear each
  // change while the drag runs.
  if (gSeams.Dragging && gSeams.Dragging()) _Mac_Carbon_KeyModifiers(WM_CURRENT_MODIFIERS());
}

void _OS_APP_WAKEUP() {
  if (!gMACOS) return;
  u8 expected = 0;
  // Only the first caller gets through until _Mac_Timer clears the mark, so a burst of requests
  // moves the timer once and the others return without taking the lock.
  if (!std::atomic_ref<u8>(gMACOS->wakePending).compare_exchange_strong(expected, 1)) return;
  {
    std::lock_guard<std::mutex> g(gTimerLock);
    if (gMACOS->idleTimer) LOOP_TIMER_SET_NEXT_FIRE(gMACOS->idleTimer, 0.0);
  }
  // Also tells an idle pass already running on the main thread that there is more to do.
  store_no_sleep(1);
}

bool _OS_APP_QUIT() {
  // Only raises the flag: the handler now running finishes, _Mac_MAIN leaves its loop at its next
  // test, and _Mac_Timer makes no further idle pass.
  if (gMACOS) gMACOS->quit = 1;
  return true;
}

void _OS_APP_RELAUNCH() {}
void _OS_SYS_REBOOT() {}
void _OS_SYS_SHUTDOWN() {}
void _OS_MAP_KEYMAP() {}

void _OS_SYS_NULL_EVENTS() {
  // No keyboard to poll for command-period without a display.
  if (gMACOS) gMACOS->userCancel = 0;
}

bool TestUserAbort() { return gMACOS && gMACOS->userCancel; }

void _OS_WAIT_PASS() {
  if (!gMACOS || gMACOS->quit || !ap.running) return;
  // Bounded: events that handlers post again (a tracker's kept ones) must not hold the wait.
  for (int turn = 0; turn < kWaitPassTurns && !QX_CORE_QUITTING(); ++turn) {
    LOOP_EVENT e;
    // A timeout of 0 takes only what is ready. An event or a fired timer each use up one turn, and
    // any other result ends the pass, so a caller in a wait loop is not held here.
    const s32 r = LOOP_RECEIVE_NEXT_EVENT(0, &e);
    if (r == kLOOP_OK)
      _Mac_Carbon_ApplEventHandler(nullptr, &e, gMACOS);
    else if (r != kLOOP_TIMER_FIRED)
      break;
  }
}

s32 STDForceUpdate() {
  // Takes the update events out of the queue ahead of the others and draws them now; events of
  // other kinds keep their place.
  LOOP_EVENT e;
  while (LOOP_TAKE_EVENT(kLOOP_CLASS_WIND, kLOOP_WIND_UPDATE, &e)) _Mac_Carbon_ApplEventHandler(nullptr, &e, gMACOS);
  return 0;
}

// ---- system event handler --------------------------------------------------------------------

s32 _MacOpenAppAE(const LOOP_EVENT *) { return 0; }
s32 _MacPrintAppAE(const LOOP_EVENT *) { return 0; }
// Answers "canceled" when the core refuses to quit.
s32 _MacQuitAppAE(const LOOP_EVENT *) { return QX_CORE_PROC_QUIT() ? 0 : kMAC_USER_CANCELED; }

s32 _MacOpenDocAE(const LOOP_EVENT *event) {
  constexpr s32 kDescNotFound = -1701;
  if (!event || !(event->has & kLOOP_HAS_DOCS)) return kDescNotFound;
  for (const std::string &path : event->docs) {
    FT_SPEC spec;
    _Mac_SpecFromPath(path.c_str(), &spec);
    // A nonzero answer stops the list: the documents before it have been delivered, those after it
    // are not opened.
    if (_QX_CORE_DISPATCH_FILE_DROP(&spec)) return kMAC_USER_CANCELED;
  }
  return 0;
}

// A third quick click counts as a double click too, as the count goes on rising.
bool TestDoubleClick() { return ap.clickCount > 1; }

u16 _Mac_GetModKeys() {
  u32 m = gMACOS ? gMACOS->lastModifiers : 0;
  bool cmd = m & kMAC_MOD_COMMAND, shift = m & kMAC_MOD_SHIFT, opt = m & kMAC_MOD_OPTION, ctrl = m & kMAC_MOD_CONTROL,
       caps = m & kMAC_MOD_CAPSLOCK;
  u16 bits = u16((shift ? kQX_MOD_SHIFT : 0) | (opt ? kQX_MOD_OPTION : 0) | (ctrl ? kQX_MOD_CONTROL : 0) |
                 (caps ? kQX_MOD_CAPSLOCK : 0) | (cmd ? kQX_MOD_COMMAND : 0));
  bool primary = gMACOS && gMACOS->buttons[0];
  bool secondary = gMACOS && gMACOS->buttons[1];
  // Command with none of Shift, Option or Control gets an extra mark on top of its own bit,
  // whatever button is held.
  if (cmd && !ctrl && !opt && !shift) return u16(bits + kQX_MOD_COMMAND_ALONE);
  // Control with a plain primary press is reported as a context click, the same value a secondary
  // press gives below. That value replaces the bits, so Caps Lock is not reported with it.
  if (ctrl) return (primary && !opt && !shift && !cmd) ? u16(kQX_MOD_CONTEXT_CLICK) : bits;
  if (primary) return bits;
  if (secondary && !opt && !shift && !cmd) return kQX_MOD_CONTEXT_CLICK;
  return bits;
}

void _Mac_Carbon_KeyModifiers(u32 m) {
  if (!gMACOS || m == gMACOS->lastModifiers) return;
  // Stored before the hooks run, so a hook that asks _Mac_GetModKeys sees the new state. The test
  // above keeps an unchanged state from being reported twice.
  gMACOS->lastModifiers = m;
  ap.event.what = kQX_OSHOOK_MODIFIERS_CHANGED;
  ap.event.modifiers = u16(m);
  _QX_CORE_CALL_OSHOOK(&ap.event);
}

void _Mac_ResetButtons() {
  if (gMACOS) gMACOS->buttons[0] = gMACOS->buttons[1] = gMACOS->buttons[2] = 0;
}

void _MacPopupActive(void *menu) {
  // While this is set, _MacKeyEvent drops every key, so typing into an open popup does not also
  // reach the windows or menus.
  if (gMACOS) gMACOS->popupActive = menu;
}

u16 _MacTranslateKeyEvent(const LOOP_EVENT *event) {
  if (!event) return 0;
  u8 c = event->charCode;
  if (c == 127) return kQX_KEY_FORWARD_DELETE;
  if (c == 5) return kQX_KEY_HELP;
  // Function keys share character code 16 and are told apart by key code: 109 gives 0xFFF6, the
  // value _MacKeyEvent takes to open the first menu. A key code not in the table falls through and
  // yields 16 itself.
  if (c == 16) {
    static const struct {
      u32 vk;
      u16 key;
    } kFn[] = {{122, 0xFFFF}, {120, 0xFFFE}, {99, 0xFFFD},  {118, 0xFFFC}, {96, 0xFFFB},
               {97, 0xFFFA},  {98, 0xFFF9},  {100, 0xFFF8}, {101, 0xFFF7}, {109, 0xFFF6},
               {103, 0xFFF5}, {111, 0xFFF4}, {105, 0xFFF3}, {107, 0xFFF2}, {113, 0xFFF1}};
    for (const auto &f : kFn)
      if (f.vk == event->keyCode) return f.key;
  }
  return c;
}

void _MacKeyEvent(const LOOP_EVENT *event) {
  if (!gMACOS || gMACOS->popupActive) return;
  u16 key = _MacTranslateKeyEvent(event);
  bool dialogUp = gSeams.GetTopDialog && gSeams.GetTopDialog();
  // Shift does not prevent this, while Command, Option or Control leave the key to the normal
  // path. The key ends here even when no item is chosen.
  if (key == kKeyF10 && !(event->modifiers & (kMAC_MOD_COMMAND | kMAC_MOD_OPTION | kMAC_MOD_CONTROL)) &&
      gSeams.MenuSelectFirst) {
    _QX_WIND_TOOLTIPS_HIDE();
    _QX_CORE_DISPATCH_MENU_SETUP();
    _MacHandleMenuChoice(gSeams.MenuSelectFirst());
    return;
  }
  if (event->modifiers & kMAC_MOD_COMMAND) {
    _QX_CORE_DISPATCH_MENU_SETUP();
    // The edit commands, whatever the shift: select all, copy, paste, cut, undo.
    static constexpr struct {
      char letter;
      s16 message;
    } kEditKeys[] = {{'a', 56}, {'c', 53}, {'v', 54}, {'x', 55}, {'z', 58}};
    for (const auto &k : kEditKeys)
      if (key == u16(k.letter) || key == u16(k.letter - 'a' + 'A')) return handle_edit(k.message);
    // The windows come before the menu shortcuts and may take the key. Shortcuts are not looked up
    // while a dialog is up, and a key nobody takes goes on to the key dispatch below.
    const QX_GUI_PROCS *gui = QX_CORE_GUI_PROCS();
    if (gui->windowsSend && gui->windowsSend(71, key, 0, nullptr, 0, 0)) return;
    s16 menu = 0, item = 0;
    if (!dialogUp && gSeams.IsMenuShortcut && gSeams.IsMenuShortcut(key, &menu, &item)) {
      // Packs the choice as a menu selection is packed: menu 130, item 3 becomes 0x00820003. A
      // shortcut found without a menu or item still uses up the key.
      if (menu && item) _MacHandleMenuChoice((u32(u16(menu)) << 16) | u16(item));
      return;
    }
  }
  _QX_CORE_DISPATCH_KEY_HIT(key);
}

void _MacHandleMenuChoice(u32 choice) {
  if (choice == 0) return;
  // The menu is in the high word and the item in the low one. Help menu items are passed on as
  // items of menu 128, four lower: item 6 arrives as item 2. In menu 128 itself only item 1 does
  // anything.
  u16 menu = u16(choice >> 16), item = u16(choice);
  if (menu == kHelpMenuID)
    _QX_CORE_DISPATCH_MENU_HIT(128, u16(item - 4));
  else if (menu == 128) {
    if (item == 1) _QX_CORE_DISPATCH_ABOUTBOX();
  } else
    _QX_CORE_DISPATCH_MENU_HIT(menu, item);
  // Done after the command has returned, so the menu title stays lit while it runs.
  if (gSeams.HiliteMenu) gSeams.HiliteMenu(0);
}

// Acts on the record in ap.event instead of a loop event. The hooks see it first and may take it;
// the answer is true either way.
bool _MacTestEvent() {
  if (_QX_CORE_CALL_OSHOOK(&ap.event)) return true;
  switch (ap.event.what) {
    case kQX_EVENT_MOUSE_DOWN: {
      count_click(1, ap.event.when);
      void *window = nullptr;
      s16 part = gSeams.FindWindowPart ? gSeams.FindWindowPart(ap.event.where, &window) : 0;
      if (part == 0 || part == 2)
        end_top_dialog_on_outside_click();
      else if (part == 1)
        menu_bar_click(ap.event.where);
      else if (part >= 3 && part <= 8 && gSeams.ViewSystemEvent)
        gSeams.ViewSystemEvent(1, part, window, ap.event.where);
      break;
    }
    case kQX_EVENT_KEY_DOWN:
    case kQX_EVENT_AUTO_KEY: {
      // Rebuilds the loop event from the packed message, 0x240D giving character 0x0D and key code
      // 0x24. It goes straight to _MacKeyEvent and not through on_key, which would call the hooks
      // a second time.
      LOOP_EVENT e;
      e.eventClass = kLOOP_CLASS_KEYB;
      e.kind = kLOOP_KEYB_DOWN;
      e.charCode = u8(ap.event.message);
      e.keyCode = (ap.event.message >> 8) & 0xFF;
      e.modifiers = ap.event.modifiers;
      _MacKeyEvent(&e);
      break;
    }
    case kQX_EVENT_UPDATE:
      if (gSeams.ViewSystemEvent)
        gSeams.ViewSystemEvent(2, 0, reinterpret_cast<void *>(uintptr_t(ap.event.message)), ap.event.where);
      break;
    default:
      break;
  }
  return true;
}

namespace {

s32 on_high_level(const LOOP_EVENT *e, QX_MACOS *) {
  if (e->kind != kLOOP_EPPC_HIGH_LEVEL) return kMAC_EVENT_NOT_HANDLED;
  ap.event.what = 23;  // high-level event
  ap.event.message = e->aeID;
  ap.event.when = e->tick;
  switch (e->aeID) {
    case kLOOP_AE_QUIT:
      _MacQuitAppAE(e);
      break;
    case kLOOP_AE_OPEN_DOCS:
      _MacOpenDocAE(e);
      break;
    case kLOOP_AE_PRINT_DOCS:
      _MacPrintAppAE(e);
      break;
    case kLOOP_AE_OPEN_APP:
      _MacOpenAppAE(e);
      break;
    default:
      break;
  }
  // The answers of the calls above are dropped: a refused quit or a canceled opening still counts
  // as handled.
  return noErr;
}

s32 on_key(const LOOP_EVENT *e, QX_MACOS *) {
  // Relies on the down, repeat and up kinds being consecutive in that order.
  if (e->kind >= kLOOP_KEYB_DOWN && e->kind <= kLOOP_KEYB_UP) {
    // A key brings the modifiers held with it (the command-key search reads them), told
    // before the key's own record is made.
    if (e->has & kLOOP_HAS_MODIFIERS) _Mac_Carbon_KeyModifiers(e->modifiers);
    fill_event_record(e, e->kind == kLOOP_KEYB_DOWN     ? kQX_EVENT_KEY_DOWN
                       : e->kind == kLOOP_KEYB_REPEAT ? kQX_EVENT_AUTO_KEY
                                                      : kQX_EVENT_KEY_UP);
    // The hooks hear releases too, but only presses and repeats go on to the key handling. The
    // event is answered as not handled even when a hook took it.
    bool consumed = _QX_CORE_CALL_OSHOOK(&ap.event);
    if (!consumed && e->kind != kLOOP_KEYB_UP) _MacKeyEvent(e);
    return kMAC_EVENT_NOT_HANDLED;
  }
  if (e->kind == kLOOP_KEYB_MODIFIERS && (e->has & kLOOP_HAS_MODIFIERS)) _Mac_Carbon_KeyModifiers(e->modifiers);
  return kMAC_EVENT_NOT_HANDLED;
}

s32 on_window(const LOOP_EVENT *e, QX_MACOS *) {
  if (e->kind == kLOOP_WIND_CONSTRAIN) return (e->has & kLOOP_HAS_BOUNDS) ? s32(noErr) : kMAC_EVENT_NOT_HANDLED;
  if (e->kind == kLOOP_WIND_DROP_FILES) {
    WindowRef w = WM_EVENT_WINDOW(e);
    // A drop needs a window, a position and an installed receiver; lacking one, it is left
    // unhandled.
    if (!w || !gFileDrop || !(e->has & kLOOP_HAS_WHERE)) return kMAC_EVENT_NOT_HANDLED;
    gFileDrop(w, e->where, e->docs);
    return noErr;
  }
  if (e->kind == kLOOP_WIND_BOUNDS_CHANGED || e->kind == kLOOP_WIND_CLOSE) {
    WindowRef w = WM_EVENT_WINDOW(e);
    if (!w || !gSeams.IsViewWindow || !gSeams.IsViewWindow(w)) return kMAC_EVENT_NOT_HANDLED;
    if (e->kind == kLOOP_WIND_CLOSE && gSeams.ViewClose) gSeams.ViewClose(w);
    if (e->kind == kLOOP_WIND_BOUNDS_CHANGED && (e->has & kLOOP_HAS_BOUNDS) && gSeams.ViewBoundsChanged)
      gSeams.ViewBoundsChanged(w, e->bounds);
    return noErr;
  }
  if (e->kind == kLOOP_WIND_UPDATE || e->kind == kLOOP_WIND_ACTIVATED) {
    if (!(e->has & kLOOP_HAS_WINDOW) || !gSeams.IsViewWindow || !gSeams.IsViewWindow(e->window))
      return kMAC_EVENT_NOT_HANDLED;
    if (e->kind == kLOOP_WIND_UPDATE) {
      if (gSeams.ViewUpdate) gSeams.ViewUpdate(e->window);
      return noErr;
    }
    // Activation only refreshes the highlight and is then still answered as not handled, unlike an
    // update.
    if (gSeams.ViewCheckHilite) gSeams.ViewCheckHilite(e->window);
  }
  return kMAC_EVENT_NOT_HANDLED;
}

s32 on_application(const LOOP_EVENT *e, QX_MACOS *) {
  if (e->kind == kLOOP_APPL_ACTIVATED || e->kind == kLOOP_APPL_DEACTIVATED) {
    _QX_CORE_CONTEXT_SWITCH(e->kind == kLOOP_APPL_ACTIVATED);
    return noErr;
  }
  // A refused quit is answered as not handled here, whereas the high-level quit event answers
  // noErr either way.
  if (e->kind == kLOOP_APPL_QUIT) return QX_CORE_PROC_QUIT() ? s32(noErr) : kMAC_EVENT_NOT_HANDLED;
  if (e->kind == kLOOP_APPL_SIGNAL_IGNORED) {
    // Only SIGUSR1 comes this way: it asks for screenshots, and none were asked for.
    QX_CORE_MESSAGE(QXP("Signal Ignored"), e->signalNumber, QXP("SIGUSR1 writes screenshots only with --screenshots"),
                    QXP("QX"), 0, kQX_MSG_KIND_WARNING);
    return noErr;
  }
  return kMAC_EVENT_NOT_HANDLED;
}

s32 on_mouse_down(const LOOP_EVENT *e, QX_MACOS *macos) {
  const u32 need = kLOOP_HAS_WHERE | kLOOP_HAS_BUTTON | kLOOP_HAS_MODIFIERS;
  if ((e->has & need) != need) return kMAC_EVENT_NOT_HANDLED;
  // A press acts on what the tip described (a menu, a dialog, a drag opens): the tip goes first,
  // as it would on any desktop.
  _QX_WIND_TOOLTIPS_HIDE();
  void *window = nullptr;
  s16 part = gSeams.FindWindowPart ? gSeams.FindWindowPart(e->where, &window) : 0;
  ap.event.where = e->where;
  ap.event.modifiers = u16(e->modifiers);
  ap.event.when = e->tick;
  // Clicks in windows the view layer does not own are left unhandled, except in the menu bar,
  // which needs no window.
  bool isView = window && gSeams.IsViewWindow && gSeams.IsViewWindow(window);
  if (part == 0 || part == 2) {
    if (!isView) return kMAC_EVENT_NOT_HANDLED;
    end_top_dialog_on_outside_click();
    return noErr;
  }
  if (part == 1) {
    menu_bar_click(e->where);
    return noErr;
  }
  if (part >= 3 && part <= 8) {
    if (!isView) return kMAC_EVENT_NOT_HANDLED;
    // Other buttons are swallowed, which also keeps the index into the button states within range.
    if (e->button < 1 || e->button > 4) return noErr;
    // A press starts a new click: the release of an earlier one may have been taken by a
    // tracking loop and never come here, and a button left marked held would turn a right-click
    // into a plain one.
    _Mac_ResetButtons();
    macos->buttons[e->button - 1] = 1;
    gLastMouseDownTick = e->tick;
    count_click(e->button, e->tick);
    if (gSeams.ViewSystemEvent) gSeams.ViewSystemEvent(1, part, window, e->where);
    return noErr;
  }
  return kMAC_EVENT_NOT_HANDLED;
}

s32 on_mouse(const LOOP_EVENT *e, QX_MACOS *macos) {
  switch (e->kind) {
    case kLOOP_MOUS_DOWN:
      return on_mouse_down(e, macos);
    case kLOOP_MOUS_UP: {
      const u32 need = kLOOP_HAS_WHERE | kLOOP_HAS_BUTTON;
      if ((e->has & need) != need) return kMAC_EVENT_NOT_HANDLED;
      if (e->button >= 1 && e->button <= 4) {
        macos->buttons[e->button - 1] = 0;
        // Measures the next click from the press and not from the release, so holding the button
        // long does not widen the double-click time.
        ap.lastClickTick = gLastMouseDownTick;
      }
      return noErr;
    }
    case kLOOP_MOUS_MOVED: {
      if (!(e->has & kLOOP_HAS_WHERE)) return kMAC_EVENT_NOT_HANDLED;
      ap.mouseLoc = e->where;
      // A copy, because the dispatch takes a pointer it could write through and the event is
      // constant.
      Point p = e->where;
      _QX_CORE_DISPATCH_MOUSE_MOVED(&p);
      return noErr;
    }
    case kLOOP_MOUS_WHEEL: {
      const u32 need = kLOOP_HAS_WHEEL_DELTA | kLOOP_HAS_WHERE;
      if ((e->has & need) != need) return noErr;
      // A wheel event that names no axis counts as vertical.
      u8 horizontal = (e->has & kLOOP_HAS_WHEEL_AXIS) && e->wheelAxis == 0;
      _QX_CORE_DISPATCH_MOUSE_WHEEL(s16(e->wheelDelta), e->where, horizontal);
      return noErr;
    }
    default:
      return kMAC_EVENT_NOT_HANDLED;
  }
}

// Runs a dialog-opening command once at a time: a second request while it is open is dropped.
void guarded(QX_MACOS *macos, void (*run)()) {
  // About and Preferences share this one mark, so either being open blocks the other. The request
  // can arrive because events are still handled while a dialog runs.
  if (macos->commandGuard) return;
  macos->commandGuard = 1;
  if (run) run();
  macos->commandGuard = 0;
}

void run_about() {
  if (const QX_APP_PROCS *a = QX_CORE_APP_PROCS(); a->aboutBox) a->aboutBox();
}

// Edit commands and the menu messages they become.
struct EditCommand {
  u32 cmd;
  s16 msg;
};
// The message numbers match those of the command keys in _MacKeyEvent, so a change has to be made
// in both. Redo and clear have no letter there and come only this way.
constexpr EditCommand kEditCommands[] = {{FOURCC("undo"), 58}, {FOURCC("redo"), 59}, {FOURCC("cut "), 55},
                                         {FOURCC("copy"), 53}, {FOURCC("past"), 54}, {FOURCC("clea"), 57},
                                         {FOURCC("sall"), 56}};

s32 on_command(const LOOP_EVENT *e, QX_MACOS *macos) {
  if (!(e->has & kLOOP_HAS_COMMAND)) return kMAC_EVENT_NOT_HANDLED;
  const u32 cmd = e->command;
  if (e->kind == kLOOP_CMDS_UPDATE_STATUS) {
    // Greys out both commands while either dialog is open, matching what guarded would drop.
    if (e->fromMenu && (cmd == FOURCC("pref") || cmd == FOURCC("abou")) && gSeams.EnableMenuCommand)
      gSeams.EnableMenuCommand(cmd, !macos->commandGuard);
    return noErr;
  }
  if (e->kind != kLOOP_CMDS_PROCESS) return kMAC_EVENT_NOT_HANDLED;
  if (cmd == FOURCC("abou")) {
    guarded(macos, run_about);
    return noErr;
  }
  if (cmd == FOURCC("pref")) {
    guarded(macos, gSeams.RunPreferences);
    return noErr;
  }
  if (cmd == FOURCC("quit")) {
    QX_CORE_PROC_QUIT();
    return noErr;
  }
  for (const EditCommand &k : kEditCommands)
    if (k.cmd == cmd) {
      handle_edit(k.msg);
      return noErr;
    }
  // With a dialog on top the command is swallowed here; otherwise it is left for others to handle.
  if (cmd == FOURCC("swin"))
    return (gSeams.GetTopDialog && gSeams.GetTopDialog()) ? s32(noErr) : kMAC_EVENT_NOT_HANDLED;
  return kMAC_EVENT_NOT_HANDLED;
}

// The handler of each event class.
struct ClassHandler {
  u32 eventClass;
  s32 (*handle)(const LOOP_EVENT *e, QX_MACOS *macos);
};
// The first matching entry decides, so each class appears once.
constexpr ClassHandler kClassHandlers[] = {
    {.eventClass = kLOOP_CLASS_EPPC, .handle = on_high_level}, {.eventClass = kLOOP_CLASS_KEYB, .handle = on_key},
    {.eventClass = kLOOP_CLASS_WIND, .handle = on_window},     {.eventClass = kLOOP_CLASS_APPL, .handle = on_application},
    {.eventClass = kLOOP_CLASS_MOUS, .handle = on_mouse},      {.eventClass = kLOOP_CLASS_CMDS, .handle = on_command},
};

}  // namespace

s32 _Mac_Carbon_ApplEventHandler(void *, const LOOP_EVENT *e, QX_MACOS *macos) {
  if (!e) return kMAC_EVENT_NOT_HANDLED;
  // Callers may pass null for the state. The mouse and command handlers use it without a test, so
  // the main state has to exist before such events arrive.
  if (!macos) macos = gMACOS;
  for (const ClassHandler &h : kClassHandlers)
    if (h.eventClass == e->eventClass) return h.handle(e, macos);
  return kMAC_EVENT_NOT_HANDLED;
}
