// Serial devices behind the ports of kind 1: found through the serial stand-in, opened as
// terminals with the port's settings, read, written, counted and closed, with every transfer
// optionally logged to the port's dump file ("<name>_dump.txt" in the preferences folder).
//
// Main thread only. Device failures are reported with the "[SER]" texts, the system's error
// number and the port name as place; the device is then closed and the call fails.
#pragma once

#include "connect.h"
#include "serial.h"

// Appends one port per serial device of the system (kind 1, capability mask 0x11).
void _C_SERIAL_ADD_PORTS(C_SYSTEM *system);

bool _C_SERIAL_OPEN(C_PORT *port);
s16 _C_SERIAL_CLOSE(C_PORT *port);
bool _C_SERIAL_WRITE(C_PORT *port, const void *data, u16 *count);
bool _C_SERIAL_READ(C_PORT *port, void *buffer, u16 *count);
bool _C_SERIAL_IDLE(C_PORT *port);
// Refused until the device was opened for writing (flag 0x8).
bool _C_SERIAL_WRITE_ASYNC(C_PORT *port, const void *data, u16 *count);
s16 _C_SERIAL_WRITE_ASYNC_TEST(C_PORT *port);
bool _C_SERIAL_SND_BREAK(C_PORT *port, u16 milliseconds);

extern const C_PORT_PROCS kC_SERIAL_PROCS;

// Bits per second of a baud index (9600 for 6, 9 and anything outside 1 to 15).
u32 _C_SERIAL_BAUD(u8 index);
// The terminal record the port's settings give.
void _C_SERIAL_ATTRIBUTES(const C_PORT *port, SER_TERMIOS *t);
// Appends one transfer to the port's dump file.
void _C_SERIAL_DUMP(const C_PORT *port, bool write, const void *data, u16 count);
