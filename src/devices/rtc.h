// The station clock (`RTC_CLOCK`): one time of day for the whole program that follows an
// outside reference, a network master clock asked every 5 seconds or the serial timecode
// reader, by keeping an offset from the system clock and adding it to every reading.
//
// Model: the application makes one clock at start-up (RTC_NEW) and it lives until the
// process ends. Everything runs on the main thread from the clock's idle hooks ("RTC" and,
// with the jump watch, "RTC-JMP") and the reader's and link's callbacks, except the clock
// source (option 4): RTC_GET_TIME2 runs on whatever thread takes a time stamp. The main
// thread publishes the offset (sign, days, frames) as one atomic word, so a reader on any
// thread sees one whole offset, old or new, never a mix.
//
// The master-clock link is a packet client of the communications layer, reached through
// RTC_CLIENT_PROCS: the layer's client calls from the start, a test's own in their place (with
// none there is no link; the clock still runs, on its reader or the local clock). Only the
// link's pipe obeys the master's private commands. The address is kept as its stored 456 bytes.
//
// Log lines go to the message centre with module "RTC": "Connection to Masterclock Suspended"
// once when the master stops answering (the link closes, an open fails or an answer is overdue)
// after it had answered, "Connection to Masterclock Resumed" once at its next answer.
#pragma once

#include <atomic>

#include "bcdtc100.h"
#include "qx_date.h"
#include "qx_mem.h"
#include "qx_timer.h"
#include "qx_types.h"

constexpr u32 kRTC_SETTINGS_SIZE = 1072;
constexpr u32 kRTC_ADDRESS_SIZE = 456;

enum : u32 {
  kRTC_OPT_MONITOR = 0x2,       // open the monitor window at creation
  kRTC_OPT_CLOCK_SOURCE = 0x4,  // the framework's time stamps are station time
  kRTC_OPT_FIXED_DATE = 0x8,    // every station time carries 1 January 2005
  kRTC_OPT_JUMP_WATCH = 0x10,   // report jumps of the station time
};

// Source selections.
enum : s16 {
  kRTC_SOURCE_LOCAL = 1,
  kRTC_SOURCE_MASTER = 2,      // the link is made when all three are 2
  kRTC_SOURCE_TC_READER = 6,   // the reader is made when the second or third is 6
};

// The message code of the master clock's request and answer.
constexpr s32 kRTC_TIME_REQUEST = -2;

// Stored settings, inside the application's "Setup" record, native byte order.
struct RTC_SETTINGS {
  u32 options;
  u8 master[kRTC_ADDRESS_SIZE];
  s16 source[3];
  TC100_SETTINGS reader;
};
void RTC_SETTINGS_DECODE(const u8 in[kRTC_SETTINGS_SIZE], RTC_SETTINGS *s);
void RTC_SETTINGS_ENCODE(const RTC_SETTINGS *s, u8 out[kRTC_SETTINGS_SIZE]);

// The packet client calls of the master link. The data callback owns the block it is given
// (a memory block, freed with MEM_DISPOSE_PTR).
using RTC_DATA_PROC = void (*)(void *clock, s32 code, void *data, u32 size, void *pipe);
using RTC_STATUS_PROC = void (*)(void *pipe, s32 code, void *clock);
struct RTC_CLIENT_PROCS {
  // A client with the callbacks, its keep-open byte 0 (the clock reconnects by itself).
  void *(*Init)(RTC_DATA_PROC data, RTC_STATUS_PROC status, void *clock);
  bool (*OpenAsync)(void *client, const u8 *address);
  void (*Idle)(void *client);
  bool (*IsOnline)(void *client);
  // Queues a message; false when it was not queued.
  bool (*Send)(void *client, s32 code, const void *data, u32 size);
  void *(*Pipe)(void *client);
  bool (*PipeOpening)(void *pipe);
  // The pipe's own peer address (stored form), which the clock connects to again and rotates.
  void (*PipeAddress)(void *pipe, u8 out[kRTC_ADDRESS_SIZE]);
  void (*SetPipeAddress)(void *pipe, const u8 in[kRTC_ADDRESS_SIZE]);
  // The four IPv4 addresses of an address record.
  void (*GetAddresses)(const u8 *address, u32 out[4]);
  void (*SetAddresses)(u8 *address, const u32 in[4]);
  // The identification: the computer name, "RTC Time-Syncher", number 0.
  void (*SendIdent)(void *pipe);
};
void RTC_SET_CLIENT_PROCS(const RTC_CLIENT_PROCS *procs);  // copied; null removes them

// Pipe status codes the link acts on.
enum : s32 {
  kRTC_PIPE_OPENED = 1,
  kRTC_PIPE_REOPENED = 2,
  kRTC_PIPE_LOST = 3,
  kRTC_PIPE_CLOSED = 4,
  kRTC_PIPE_OPEN_FAILED = 5,
};

// What the operator was last told of the master: the link's keep-open is off (it reconnects
// by itself), so the pipe never reports a loss of its own; the clock's answers decide.
enum : u8 {
  kRTC_LINK_UNHEARD = 0,    // no answer yet
  kRTC_LINK_ANSWERING = 1,  // answers arrive
  kRTC_LINK_SUSPENDED = 2,  // lost after answering: "Suspended" was logged
};

struct QX_VIEW;
struct QX_WINDOW;
struct QX_DITL_ITEM;

// The monitor's elements, as one idle pass leaves them.
struct RTC_MONITOR_VIEW {
  SMPTE_TIME time;      // 1: station time
  u8 synced;            // 2: lamp
  u8 errorLamp;         // 3: lit for 3 s after the error indication was set
  u8 offsetLamp;        // 4: lit for 3 s after the offset changed
  u32 offsetFrames;     // 5
  s32 day;              // 6: the day shown
  u8 dayChanged;        // the date field was set on this pass
  u32 passes;           // 8: passes of the link's idle hook in the last whole second
  u32 response;         // 9: nothing feeds it
  u32 readerInterval;   // 10: microseconds
};

struct RTC_CLOCK {
  MEM_LLD links;
  u8 valid[3];          // source-valid flags
  QX_WINDOW *monitorWindow;  // monitor window (option 2), or none
  QX_VIEW *monitor;     // its view
  QX_DITL_ITEM *monitorItems;  // its elements (item list 4670)
  RTC_MONITOR_VIEW shown;      // what it shows now
  TC100_READER *reader;
  u8 synced;
  u8 error;             // error indication, cleared by the monitor
  u8 lockSeen;
  RTC_SETTINGS settings;
  s32 displayedDay;
  SMPTE_TIME lastLocked;
  s32 offsetLamp, errorLamp;
  s32 requestTimeout;
  u8 requestPending;
  u8 linkState;         // kRTC_LINK_*
  u8 offsetChanged;
  void *client;
  s32 linkHook;
  // The offset, main thread; `published` is what the clock source reads.
  s16 offsetSign;
  u32 offsetFrames;
  s16 offsetDays;
  std::atomic<u64> published;
  s32 fixedDay;         // day number of 1 January 2005
  // jump watch
  s32 jumpHook;
  QXT_TIME jumpLast;
  u32 jumpTick;
  // idle statistics
  u32 passes;
  u8 countedSecond;
  u32 passesLastSecond;
  // reader interval
  u32 readerInterval;   // microseconds
  QX_STOPWATCH stopwatch;
};

extern RTC_CLOCK *gRTCS;

RTC_CLOCK *RTC_NEW(const RTC_SETTINGS *settings);
// Station time into out (may be null); answers the microseconds within the system clock's
// second; 0 and out untouched without a clock. Any thread.
u32 RTC_GET_TIME2(RTC_CLOCK *clock, QXT_TIME *out);
void RTC_GET_TIME(RTC_CLOCK *clock, QXT_TIME *out);
void *RTC_GET_PIPE(RTC_CLOCK *clock);

bool _RTC_CHANGE(RTC_CLOCK *clock, const QXT_TIME *reference);
u32 _RTC_TIMESOURCE(QXT_TIME *out, s32 reserved, void *argument, void *clock);
void _RTC_TM_IDLE(void *clock);
void _RTC_TM_DATA(void *clock, s32 code, void *data, u32 size, void *pipe);
void _RTC_TM_STATUS(void *pipe, s32 code, void *clock);
void _RTC_TC100_CALLBCK(TC100_READER *reader, u16 message, const SMPTE_TIME *time, u8 locked, void *clock);
void _RTC_JMP_IDLE(void *clock);
// Moves the next non-zero address to the front (at most four turns); all zero stays.
void _RTC_ROTATE_ADDRESSES(u32 addresses[4]);

// ---- the monitor window and the preference panel -------------------------------------------
// The panel's decisions live here as element values; its window, popups and the host dialog
// are the dialog layer's (the host dialog through TC100_SELECT_HOST).

constexpr s16 kRTC_MONITOR_DIALOG = 4670;
constexpr s16 kRTC_PANEL_DITL = 4671;
constexpr s32 kRTC_LAMP_SECONDS = 3;
// Monitor elements whose clicks get no standard handling.
enum : s16 {
  kRTC_MONITOR_SYNCED_LAMP = 2,
  kRTC_MONITOR_ERROR_LAMP = 3,  // a click clears the error indication
  kRTC_MONITOR_CAPTION = 7,
};

// The monitor window (option 2) is a window of id 'RTCL' with the size and place of dialog
// 4670, titled "Real-Time-Clock", listed in the Window menu, that draws the dialog's items
// itself (LCDs as text, lamps as LEDs); the "RTC" idle pass updates it and redraws
// it when what it shows changed. _RTC_MONITOR_IDLE computes one pass (taking the offset-changed
// and error flags into the lamps).
void _RTC_MONITOR_IDLE(RTC_CLOCK *clock, RTC_MONITOR_VIEW *view);
// The rectangle the text of a monitor element takes (its time, caption or number on one line,
// with the margins the drawing keeps); false for an element without text or no monitor. A
// text drawn wider than its element wraps out of sight.
bool _RTC_MONITOR_TEXT_RECT(RTC_CLOCK *clock, s16 element, Rect *out);
// A click on element 3 clears the error indication; true for the elements whose clicks get no
// standard handling (2, 3, 7).
bool _RTC_MONITOR_CLICK(RTC_CLOCK *clock, s16 element);
// The monitor view's drawing and clicks (the window's hook hands them over): draws the
// elements and routes content clicks to _RTC_MONITOR_CLICK.
s32 _RTC_MONITOR(QX_VIEW *view, s16 message, void *ptr, void *clock);

// The panel's element values by element number: check boxes 1 (option 0x2) and 8 to 11
// (options 0x4, 0x8, 0x10, 0x20) as 0 or 1, popups 2 to 4 (menus 4670 to 4672) as the three
// source selections.
struct RTC_PREFS_FORM {
  u16 value[12];
};
// Open (18) fills the form, OK (38) writes it back into the settings; button 5 edits the
// master's address, buttons 6 and 7 the reader's settings when their popup shows the reader,
// else the master's address (hits, 14).
s32 _RTC_EDIT_PREFS(RTC_PREFS_FORM *form, s16 message, s16 element, RTC_SETTINGS *settings);

// Tests: removes the clock source, frees every clock (and its reader and link) and puts the
// layer's client calls back.
void _RTC_TEST_RESET();
