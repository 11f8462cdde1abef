// The serial port list: numbered ports (`C_SYSTEM` of `C_PORT`), found once from the
// system's serial devices, with each port's settings stored in "Serial Port Setup".
//
// Model: the list is built by the first call that needs it and lives until the final
// clean-up phase of exit (`_C_KILL`: settings saved, ports closed, list freed). A port's
// index is its number for every index-based call; it is given once and never changes while
// the program runs, so a number kept by a pipe or a dialog goes on naming the same port even
// after another port was deleted. The settings file names ports by name: the next start
// matches them again whatever order the system lists them in.
//
// Main thread only. Failures are answered as none / false / -1; the device layer reports
// details through the message centre.
#pragma once

#include "qx_files.h"
#include "qx_mem.h"
#include "qx_types.h"

using Str33 = u8[34];

struct C_PORT;
struct C_MODEM_STATE;  // connect_modem.h

// Port kinds.
enum : s16 {
  kC_KIND_SERIAL = 1,  // a serial device of the system
  kC_KIND_CMTB = 2,    // a Communications Toolbox connection: none exist here
};

// Port states.
enum : s16 {
  kC_STATE_NEW = 0,     // never opened
  kC_STATE_CLOSED = 1,
  kC_STATE_OPEN = 2,
};

// Settings values and bits.
enum : u8 {
  kC_PARITY_NONE = 1,
  kC_PARITY_EVEN = 2,
  kC_PARITY_ODD = 3,
  kC_STOPBITS_TWO = 3,        // any other value: one
  kC_HANDSHAKE_NONE = 1,
  kC_HANDSHAKE_XONXOFF = 2,
  kC_HANDSHAKE_HARDWARE = 3,
  kC_HANDSHAKE_BOTH = 4,
  kC_OPTION_CTS_OUT = 0x1,    // option bits
  kC_OPTION_RTS_IN = 0x8,
  kC_LINE_DSR_OUT = 0x1,      // line bits
  kC_LINE_DTR_IN = 0x8,
  kC_FLAG_DUMP = 0x1,         // log all traffic to the dump file
  kC_FLAG_WRITABLE = 0x8,     // set by every device open
};

// Device procedures of a port, installed by each open according to its kind.
struct C_PORT_PROCS {
  bool (*open)(C_PORT *port);
  s16 (*close)(C_PORT *port);
  bool (*write)(C_PORT *port, const void *data, u16 *count);
  bool (*read)(C_PORT *port, void *buffer, u16 *count);
  bool (*idle)(C_PORT *port);
  bool (*writeAsync)(C_PORT *port, const void *data, u16 *count);
  s16 (*writeAsyncTest)(C_PORT *port);
  bool (*sendBreak)(C_PORT *port, u16 duration);
};

struct C_PORT {
  MEM_LLD links;
  s16 kind;
  s16 state;
  s16 index;
  Str33 name;             // the device's tty name, cut to 33 characters
  u16 waiting;            // bytes waiting, refreshed by C_IDLE
  u8 baud;                // baud index (9 = 9600)
  u8 dataBits;            // 1 five ... 4 eight
  u8 parity;              // kC_PARITY_*
  u8 stopBits;            // kC_STOPBITS_TWO or one
  u8 handshake;           // kC_HANDSHAKE_*
  u8 options;             // kC_OPTION_*
  u8 xon;
  u8 xoff;
  u8 lineBits;            // kC_LINE_*
  u8 flags;               // kC_FLAG_*
  u16 packetSize;         // largest packet of a serial pipe on this port
  u16 setting2;           // custom rate of the setup dialog; stored only
  u16 setting3;           // stored only
  u32 highestBaud;
  s32 fd;                 // device descriptor, 0 when closed
  char calloutPath[100];
  Str31 number;           // number to dial, given with each open
  u8 modem;               // the port drives a modem
  Str63 initString;
  Str15 phone;            // dialled before the number
  s16 dialMode;           // 1 pulse, otherwise tone
  C_PORT_PROCS procs;
  s16 modemStep;
  u32 handshakeMask;      // handshake options the setup dialog offers
  C_MODEM_STATE *modemState;
};

struct C_SYSTEM {
  C_PORT *first;
  void *portsMenu;  // menu 3000, one item per port in list order (none without a menu layer)
  u16 count;
  u8 listening;     // a server pipe listens on a port
  u8 restored;      // the stored settings were restored this run
  s32 killHook;
};

extern C_SYSTEM *gC_SYSTEM;

// Stored settings of one port: 306 bytes, host (little-endian) order, in entries tagged
// 'COMM' in "Serial Port Setup".
constexpr u32 kC_PORT_SETTINGS_SIZE = 306;
constexpr u32 kC_SETTINGS_TAG = 0x434F4D4Du;  // 'COMM'
void C_PORT_SETTINGS_ENCODE(const C_PORT *port, u8 out[kC_PORT_SETTINGS_SIZE]);
// Copies a stored record's settings into port; false (port untouched) for a record of
// another kind than a serial device.
bool C_PORT_SETTINGS_APPLY(const u8 in[kC_PORT_SETTINGS_SIZE], C_PORT *port);
// The name a stored record holds (counted, at most 33 characters).
void C_PORT_SETTINGS_NAME(const u8 in[kC_PORT_SETTINGS_SIZE], StringPtr name);

// ---- the list -------------------------------------------------------------------------------

bool C_INIT();

// The ports menu's calls (QX_MENU_GET, QX_MENU_APPEND_ITEM, QX_MENU_KILL), installed by the
// program's start; with none the list has no menu. The list gets the menu when it is built and
// releases it when it goes.
constexpr s16 kC_PORTS_MENU = 3000;
struct C_MENU_PROCS {
  void *(*Get)(s16 menuId) = nullptr;
  void (*Append)(void *menu, ConstStringPtr text) = nullptr;
  void (*Release)(void *menu) = nullptr;
};
void C_SET_MENU_PROCS(const C_MENU_PROCS *procs);  // copied; null removes them
C_SYSTEM *C_GETSYSPTR();
C_PORT *C_CON_FROM_INDEX(s16 index);
void C_NAME_FROM_INDEX(s16 index, StringPtr name);
// -1 when no port has the name (ignoring case), 0 when the list cannot be built.
s16 C_INDEX_FROM_NAME(ConstStringPtr name);
// The defaults of a port of the kind.
void _C_SETDEFAULTS(C_PORT *port, s16 kind);

void C_SAVE_SETTINGS(ConstStringPtr subfolder);
// Applies the entries of a settings file's bytes to the ports of the same names; reading
// stops at the first entry that is not a whole 'COMM' record of 306 bytes.
void _C_APPLY_SETTINGS_FILE(C_SYSTEM *system, const u8 *data, u32 size);
void C_RESTORE_SETTINGS(const FT_SPEC *folder, ConstStringPtr subfolder);

// Adds a serial port named "COM" and its number, with the serial defaults; its index is one
// more than the highest in use. Deletes a port: never the first two, never an open port
// (refused with a log line); the other ports keep their numbers.
bool C_PREF_ADD_PORT(C_SYSTEM *system);
bool C_PREF_DEL_PORT(C_SYSTEM *system, s16 index);

// Final clean-up: saves the settings, closes every port (hanging up modems), frees the list.
void _C_KILL(void *unused);
