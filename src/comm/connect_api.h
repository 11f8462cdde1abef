// The serial connection API: open (dialling a modem), listen, read, write and close a
// numbered port, whatever stands behind it. A connection is the `C_PORT` itself.
//
// Main thread only. The synchronous calls (C_OPEN, C_CLOSE) step their dialogue and yield
// to the system between steps; while nothing arrives they sleep on the device for a tick
// instead of spinning.
#pragma once

#include "connect.h"

// Data modes of C_SEND_DATA and C_RECEIVE_DATA.
enum : s16 {
  kC_DATA_RAW = 0,    // raw bytes with a count
  kC_DATA_PSTR = 1,   // counted string
  kC_DATA_CSTR = 2,   // C string
  kC_DATA_BREAK = 3,  // a break of the count's duration (milliseconds)
};

// Installs the kind's device procedures in the port.
void _C_INSTALL_PROCS(C_PORT *port);

C_PORT *C_OPEN(s16 index, StringPtr number);
C_PORT *C_OPEN_ASYNC(s16 index, StringPtr number);
// 1 still dialling, 0 done, -1 failed (the port is closed).
s16 C_OPEN_ASYNC_TEST(C_PORT *port);

C_PORT *C_LISTEN(s16 index);
bool C_LISTEN_DONE(C_PORT *port);
bool C_ACCEPT(C_PORT *port);

// The port stays in the list (and the caller's pointer as it is), closed.
s16 C_CLOSE(C_PORT **port);
void C_CLOSE_ASYNC(C_PORT **port);
// 1 still hanging up, else 0.
s16 C_CLOSE_ASYNC_TEST(C_PORT **port);

// count may be null for the string modes.
bool C_SEND_DATA(C_PORT *port, s16 mode, const void *data, u16 *count);
bool C_SEND_DATA_ASYNC(C_PORT *port, s16 mode, const void *data, u16 *count);
s16 C_SEND_DATA_ASYNC_TEST(C_PORT *port);

// Reads into buffer, which holds bufferSize bytes: a count of 0 asks for everything waiting.
// Never more than is waiting and never more than the buffer holds (the counted string's
// length byte and the C string's terminator included). On return count is the bytes read.
bool C_RECEIVE_DATA(C_PORT *port, s16 mode, void *buffer, u16 *count, u32 bufferSize);
void C_RECEIVE_FLUSH(C_PORT *port);
void C_IDLE(C_PORT *port);
u16 C_GETINPUTSIZE_CON(C_PORT *port);

// Sleeps until the port has input or about one tick has passed (the synchronous calls'
// pause between steps).
void _C_WAIT_INPUT(C_PORT *port);
