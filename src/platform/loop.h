// Event loop stand-in: one queue of events for the main thread, repeating timers that can be
// told to fire at once from any thread, quit signals turned into quit requests, and synthetic
// events for tests.
//
// Timers fire on the thread that waits in LOOP_RECEIVE_NEXT_EVENT, inside the wait. A wait
// ends when an event arrives, when a timer fired, or when the time-out ran out.
#pragma once

#include <string>
#include <vector>

#include "qx_types.h"

// Event classes (four-character codes) and kinds, the same cases the main loop handles.
constexpr u32 kLOOP_CLASS_APPL = FOURCC("appl");  // 1 activated, 2 deactivated, 3 quit
constexpr u32 kLOOP_CLASS_CMDS = FOURCC("cmds");  // 1 process command, 2 update status
constexpr u32 kLOOP_CLASS_KEYB = FOURCC("keyb");  // 1 down, 2 repeat, 3 up, 4 modifiers
constexpr u32 kLOOP_CLASS_MOUS = FOURCC("mous");  // 1 down, 2 up, 5 moved, 10 wheel
constexpr u32 kLOOP_CLASS_WIND = FOURCC("wind");  // 1 update, 5 activated, 83 constrain
constexpr u32 kLOOP_CLASS_EPPC = FOURCC("eppc");  // 1 high-level (Apple) event

// Event kinds within each class (down, repeat and up are the key kinds, in this order).
enum : u32 {
  kLOOP_APPL_ACTIVATED = 1, kLOOP_APPL_DEACTIVATED = 2, kLOOP_APPL_QUIT = 3,
  kLOOP_APPL_SIGNAL_IGNORED = 4,  // a signal the program does not act on came (signalNumber)
  kLOOP_CMDS_PROCESS = 1, kLOOP_CMDS_UPDATE_STATUS = 2,  // run a command; update its menu item
  kLOOP_KEYB_DOWN = 1, kLOOP_KEYB_REPEAT = 2, kLOOP_KEYB_UP = 3, kLOOP_KEYB_MODIFIERS = 4,
  kLOOP_MOUS_DOWN = 1, kLOOP_MOUS_UP = 2, kLOOP_MOUS_MOVED = 5, kLOOP_MOUS_WHEEL = 10,
  kLOOP_WIND_UPDATE = 1, kLOOP_WIND_ACTIVATED = 5, kLOOP_WIND_CONSTRAIN = 83,  // constrain: bounds changing
  kLOOP_WIND_BOUNDS_CHANGED = 27,  // the window manager moved or sized it (bounds: new content)
  kLOOP_WIND_CLOSE = 72,           // the window manager's close box
  kLOOP_WIND_DROP_FILES = 90,      // files dropped from the desktop (where: global; docs: their paths)
  kLOOP_WIND_FILES_OVER = 91,      // files dragged from the desktop are over a window (where: global),
                                   // answered with WM_DESKTOP_DROP_ANSWER
  kLOOP_EPPC_HIGH_LEVEL = 1,  // a high-level (Apple) event
};

// Apple event ids carried by 'eppc' events.
constexpr u32 kLOOP_AE_OPEN_APP = FOURCC("oapp");
constexpr u32 kLOOP_AE_OPEN_DOCS = FOURCC("odoc");
constexpr u32 kLOOP_AE_PRINT_DOCS = FOURCC("pdoc");
constexpr u32 kLOOP_AE_QUIT = FOURCC("quit");

// Parameter presence bits: a handler reading an absent parameter fails as on the platform.
enum : u32 {
  kLOOP_HAS_WHERE = 0x1,
  kLOOP_HAS_BUTTON = 0x2,
  kLOOP_HAS_MODIFIERS = 0x4,
  kLOOP_HAS_WHEEL_DELTA = 0x8,
  kLOOP_HAS_WHEEL_AXIS = 0x10,
  kLOOP_HAS_COMMAND = 0x20,
  kLOOP_HAS_KEY = 0x40,
  kLOOP_HAS_WINDOW = 0x80,
  kLOOP_HAS_BOUNDS = 0x100,
  kLOOP_HAS_DOCS = 0x200,
};

struct LOOP_EVENT {
  u32 eventClass = 0;
  u32 kind = 0;
  u32 has = 0;            // kLOOP_HAS_*
  u32 tick = 0;           // 60 Hz tick at posting
  // keyb
  u8 charCode = 0;
  u32 keyCode = 0;        // virtual key code
  u32 modifiers = 0;      // platform bits
  // mous
  Point where{0, 0};
  u16 button = 0;
  s32 wheelDelta = 0;
  u16 wheelAxis = 0;      // 0 = horizontal, 1 = vertical
  // cmds
  u32 command = 0;
  u8 fromMenu = 0;
  // wind
  void *window = nullptr;
  Rect bounds{0, 0, 0, 0};  // kLOOP_HAS_BOUNDS: global content rectangle
  // eppc
  u32 aeID = 0;
  std::vector<std::string> docs;  // UTF-8 paths of open/print documents
  int signalNumber = 0;           // kLOOP_APPL_SIGNAL_IGNORED
};

struct LOOP_TIMER;
typedef void (*LOOP_TIMER_PROC)(LOOP_TIMER *timer, void *userData);

enum : s32 {
  kLOOP_OK = 0,
  kLOOP_TIMED_OUT = -9875,    // nothing arrived within the time-out
  kLOOP_TIMER_FIRED = -9876,  // a timer ran; no event
};

constexpr double kLOOP_WAIT_FOREVER = -1.0;

// The value, built in a register from its bits instead of loaded from the compiler's pool of
// constants: the idle pass needs a few such numbers, and the pool puts them on pages that the
// pass would touch, after every sleep, for them alone.
[[gnu::always_inline]] inline double loop_double_in_register(double value) {
  u64 bits = __builtin_bit_cast(u64, value);
  asm("" : "+r"(bits));
  return __builtin_bit_cast(double, bits);
}

// Sets up the wake-up descriptor; false when the system refuses. Called once; later calls
// do nothing.
bool LOOP_INIT();

// Any thread: appends an event and wakes the waiting thread.
void LOOP_POST_EVENT(const LOOP_EVENT &event);
// Main thread: puts events taken out of the queue back at its head, in their order, before
// everything that came after them.
void LOOP_PUT_BACK(const std::vector<LOOP_EVENT> &events);
// Events still queued.
size_t LOOP_PENDING();
// Drops every queued event and timer (tests).
void LOOP_RESET();
// Drops queued mouse-down, mouse-up, key-down, key-repeat and key-up events; answers how many.
size_t LOOP_FLUSH_INPUT();
// Takes the oldest queued event of that class and kind out of the queue without waiting;
// false when there is none.
bool LOOP_TAKE_EVENT(u32 eventClass, u32 kind, LOOP_EVENT *out);
// Whether an event of that class and kind is still queued; it stays queued.
bool LOOP_HAS_EVENT(u32 eventClass, u32 kind);
// Takes the oldest queued event the test picks out of the queue without waiting; the others
// stay queued in their order. False when the test picks none.
bool LOOP_TAKE_IF(bool (*pick)(const LOOP_EVENT &e), LOOP_EVENT *out);

// Waits for the next event up to timeout seconds (kLOOP_WAIT_FOREVER: no limit), running due
// timers meanwhile. kLOOP_OK with *out filled, kLOOP_TIMER_FIRED or kLOOP_TIMED_OUT. A timer
// that is due waits behind one queued event at most, so steady input holds no timer back.
s32 LOOP_RECEIVE_NEXT_EVENT(double timeout, LOOP_EVENT *out);

// Waits that long on the loop: timers fire and the present runs meanwhile; events stay queued
// for later, in their order. With a test clock it returns once nothing is due.
void LOOP_PAUSE(double seconds);

// The present (the window server sending what was drawn to the screen): the proc runs on the
// waiting thread once a pass, when LOOP_RECEIVE_NEXT_EVENT or LOOP_PAUSE is entered (after the
// last event was handled) and whenever its wait wakes, while a present was asked for since it
// last ran. Null removes it.
using LOOP_PRESENT_PROC = void (*)();
void LOOP_SET_PRESENT_PROC(LOOP_PRESENT_PROC proc);
// Any thread: asks for a present at the next pass; a thread waiting in the loop wakes for it.
void LOOP_PRESENT_DUE();
// Main thread: runs the present now when one was asked for, taking no events and firing no
// timers. For work that holds the main thread without giving the loop a pass and must not
// let the user act meanwhile (a long database repair shows its progress so).
void LOOP_PRESENT_NOW();

// Repeating timer: first fire after firstDelay seconds, then every interval seconds.
LOOP_TIMER *LOOP_TIMER_INSTALL(double firstDelay, double interval, LOOP_TIMER_PROC proc, void *userData);
void LOOP_TIMER_REMOVE(LOOP_TIMER *timer);
// Any thread: the next fire comes delay seconds from now (0 = at once) and the waiting
// thread wakes.
void LOOP_TIMER_SET_NEXT_FIRE(LOOP_TIMER *timer, double delay);

// One more descriptor for the wait to watch (the networking stand-in's readiness set): when
// it turns readable, proc runs on the waiting thread and the wait goes on. fd -1 removes it.
using LOOP_WATCH_PROC = void (*)();
void LOOP_SET_WATCH(int fd, LOOP_WATCH_PROC proc);

// SIGTERM, SIGINT and SIGHUP become a quit Apple event in the queue (through a self-pipe), so
// the application still decides. SIGPIPE is ignored (a peer that went away is an error of the
// write, not the end of the program); SIGUSR1, when nothing else handles it, becomes a
// kLOOP_APPL_SIGNAL_IGNORED event. Safe to call more than once.
bool LOOP_CATCH_QUIT_SIGNALS();

// True from the moment a quit signal came or LOOP_ASK_QUIT was called (any thread, and from
// the signal handler on): waits that can end early look at it. LOOP_RESET clears it.
bool LOOP_QUIT_ASKED();
void LOOP_ASK_QUIT(bool asked = true);
// The quit a quit signal brings, from the program itself: asked at once, and the quit request
// queued for whichever loop takes events next.
void LOOP_POST_QUIT();

// The time base of the timers, in seconds. Tests set a fake one and wait with time-out 0.
typedef double (*LOOP_CLOCK_PROC)();
void LOOP_SET_CLOCK(LOOP_CLOCK_PROC now);  // null = the monotonic clock
double LOOP_NOW();

// Platform state the handlers read.
u32 LOOP_GET_DBL_TIME();           // double-click interval in ticks
u32 LOOP_GET_TICKS();              // 60 Hz ticks
