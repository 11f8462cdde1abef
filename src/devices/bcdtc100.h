// The serial timecode reader (`TC100_READER`): reads time-of-day timecode from an outside
// reader or generator over a pipe, decodes it frame by frame, judges whether the source is
// locked and hands each new reading to its owner (the station clock). One variant writes the
// time to the line instead; one is a test source without a connection.
//
// Model: a reader lives until the process ends and runs from its own core idle hook
// ("TC100", every pass) on the main thread. Its connection is a pipe of the communications
// layer, reached through TC100_PIPE_PROCS: the layer's pipe calls from the start, a test's
// own in their place (with none, every variant but the test source fails to start). The
// connection address is kept as the stored 456-byte peer address; only the pipe procs read it.
//
// Messages go to the message centre with module "TC100": "Initializing TC lock" at
// creation, "Parser Error" once per bad line of the line parser, "Buffer Full" when more
// input waits than one pass may take.
#pragma once

#include "qx_date.h"
#include "qx_mem.h"
#include "qx_types.h"

constexpr u32 kTC100_SETTINGS_SIZE = 492;
constexpr u32 kTC100_ADDRESS_SIZE = 456;    // a peer address record
constexpr u32 kTC100_ADDRESS_OFFSET = 16;

enum : s16 {
  kTC100_VARIANT_POLLED = 1,      // 1 and 2: polled with "L"
  kTC100_VARIANT_POLLED_2 = 2,
  kTC100_VARIANT_POLLED_START = 3, // as 1, with the start string at creation
  kTC100_VARIANT_LINE = 4,        // lines "HH:MM:SS:FF\r", lock by continuity
  kTC100_VARIANT_TEST = 5,        // the system clock less 1500 frames, no connection
  kTC100_VARIANT_GENERATOR = 6,   // writes the time on every change
  kTC100_VARIANT_MIRANDA_LR = 7,  // configured by a setup sequence, reader protocol lines
};

// Callback messages.
enum : u16 {
  kTC100_MSG_READING = 1,   // a new reading, with the locked flag
  kTC100_MSG_OVERFLOW = 4,  // more input than one pass takes; no reading, locked 0
};

// Stored settings (offset 480 of the station clock's settings), native byte order.
struct TC100_SETTINGS {
  s16 variant;
  u8 address[kTC100_ADDRESS_SIZE];
};
void TC100_SETTINGS_DECODE(const u8 in[kTC100_SETTINGS_SIZE], TC100_SETTINGS *s);
void TC100_SETTINGS_ENCODE(const TC100_SETTINGS *s, u8 out[kTC100_SETTINGS_SIZE]);

struct TC100_READER;
using TC100_CALLBACK = void (*)(TC100_READER *reader, u16 message, const SMPTE_TIME *reading, u8 locked,
                                void *userData);

// The pipe calls the reader makes, installed by the pipe layer. Status codes given to the
// status hook are the pipe's (kTC100_PIPE_CLOSED, kTC100_PIPE_OPEN_FAILED among them).
using TC100_PIPE_STATUS_PROC = void (*)(void *pipe, s32 code, void *owner);
struct TC100_PIPE_PROCS {
  // A client pipe of the address's kind (port index 0) with the status hook and owner, its
  // keep-open flag cleared; null when it cannot be made.
  void *(*New)(const u8 *address, TC100_PIPE_STATUS_PROC status, void *owner);
  bool (*OpenAsync)(void *pipe, const u8 *address);
  void (*Idle)(void *pipe);
  u32 (*Count)(void *pipe);
  bool (*Read)(void *pipe, void *buffer, u32 *count);
  bool (*WritePstr)(void *pipe, ConstStringPtr text);
  // Sets the pipe's reconnect flag and time: its own idle step connects again then.
  void (*Reconnect)(void *pipe, const QXT_TIME *at);
  // For an address of the serial kind: the port's name; false for other kinds.
  bool (*SerialPortName)(const u8 *address, StringPtr name);
};
void TC100_SET_PIPE_PROCS(const TC100_PIPE_PROCS *procs);  // copied; null removes them

enum : s32 {
  kTC100_PIPE_CLOSED = 4,
  kTC100_PIPE_OPEN_FAILED = 5,
};

struct TC100_READER {
  MEM_LLD links;
  SMPTE_TIME last;      // the last reading delivered (variant 6: written)
  SMPTE_TIME reading;   // being decoded
  s32 hookId;
  void *pipe;           // none for variant 5
  u16 parserState;
  TC100_SETTINGS settings;
  TC100_CALLBACK callback;
  void *userData;
  s32 lockTimer;        // tick marks; 0 counts as expired
  s32 pollTimer;
  u8 bufferWatch;
  u8 locked;
};

extern TC100_READER *gTCHS;

TC100_READER *TC100_NEW(const TC100_SETTINGS *settings, TC100_CALLBACK callback, void *userData);

void _TC100_IDLE(void *reader);
void _TC100_PARSE(TC100_READER *reader, const u8 *data, u32 n);
void _TC100_PARSE_DEFAULT(TC100_READER *reader, const u8 *data, u32 n);
void _TC100_PARSE_GEOLOGIC(TC100_READER *reader, const u8 *data, u32 n);
void _TC100_PARSE_MIRANDA_LR(TC100_READER *reader, const u8 *data, u32 n);
void _TC100_PIPE_STATUS(void *pipe, s32 code, void *reader);

// ---- the preference panel "TC Reader" -----------------------------------------------------
// The panel's element values (the popup over menu 4700, element 1, shows the variant); its
// window, popup and the host dialog are the dialog layer's, reached through TC100_PANEL_PROCS.
constexpr s16 kTC100_PANEL_DITL = 4700;
constexpr s16 kTC100_VARIANT_MENU = 4700;
constexpr s16 kTC100_PANEL_CONNECTION = 2;  // the button that edits the address
struct TC100_PREFS_FORM {
  u16 variant;  // element 1
};
// Open (18) shows the settings' variant, OK (38) stores the popup's, button 2 (a hit, 14) edits
// the connection address with the host dialog titled "Setup Connection:".
s32 _TC100_EDIT_PREFS(TC100_PREFS_FORM *form, s16 message, s16 element, TC100_SETTINGS *settings);
struct TC100_PANEL_PROCS {
  // Runs the panel dialog with that title on the hook; true when it ended with OK (the hook
  // heard OK first).
  bool (*Run)(ConstStringPtr title, TC100_PREFS_FORM *form, TC100_SETTINGS *settings);
  // The host dialog on a peer address (stored form); true, and the address changed, when
  // confirmed.
  bool (*SelectHost)(u8 *address, ConstStringPtr title);
};
void TC100_SET_PANEL_PROCS(const TC100_PANEL_PROCS *procs);  // copied; null removes them
// The host dialog through the installed procs; false without them.
bool TC100_SELECT_HOST(u8 *address, ConstStringPtr title);
// Runs the reader's own panel dialog "TC Reader Settings:" on a copy of the settings; they
// change only when it ends with OK.
void TC100_EDIT_PREFS(TC100_SETTINGS *settings);

// Tests: unregisters and frees every reader and its pipe, and puts the layer's pipe calls back.
void _TC100_TEST_RESET();
