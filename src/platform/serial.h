// Serial devices: the system's serial streams as the I/O registry would list them (tty name
// and callout device path), and the terminal calls on an open device.
//
// Model: ports are found from sysfs (/sys/class/tty entries backed by a device, in name
// order; serial-core ports of type 0 have no hardware behind them and are left out). An open
// device is a plain blocking descriptor. Line settings travel in SER_TERMIOS, the terminal
// record with the flag names of the platform the callers were written for; SER_TCSETATTR
// turns it into Linux's termios2, so speeds without a B constant (7200, 14400) are set
// through BOTHER. Linux has one flag for both hardware directions (CRTSCTS): either of
// CCTS_OFLOW and CRTS_IFLOW turns it on. It has no DSR/DTR flow control: those two flags are
// accepted and not applied (SER_TCSETATTR says so through *unapplied).
//
// Tests hand the stand-in pseudo-terminal pairs (SER_TEST_ADD_PTY): while any test port is
// installed the listing holds the test ports only, in the order added, so the machine's own
// ports never appear in a test.
//
// Errors are answered as errno values (0 = success). Every call is safe on any thread.
#pragma once

#include <string>
#include <vector>

#include "qx_types.h"

struct SER_SERVICE {
  std::string ttyName;      // "ttyUSB0" (the name the system shows)
  std::string calloutPath;  // "/dev/ttyUSB0"
};

// The serial streams of the system, in listing order.
std::vector<SER_SERVICE> SER_LIST_SERVICES();
// Those of a folder laid out as the system's tty class folder (/sys/class/tty): for tests.
std::vector<SER_SERVICE> SER_LIST_SERVICES_IN(const std::string &classFolder);

// ---- the terminal record ----------------------------------------------------------------

enum : u32 {
  // input flags
  kSER_IGNBRK = 0x1,
  kSER_IGNPAR = 0x4,
  kSER_ISTRIP = 0x20,
  kSER_IXON = 0x200,
  kSER_IXOFF = 0x400,
  // control flags
  kSER_CS5 = 0x000,
  kSER_CS6 = 0x100,
  kSER_CS7 = 0x200,
  kSER_CS8 = 0x300,
  kSER_CSIZE = 0x300,
  kSER_CSTOPB = 0x400,
  kSER_CREAD = 0x800,
  kSER_PARENB = 0x1000,
  kSER_PARODD = 0x2000,
  kSER_CLOCAL = 0x8000,
  kSER_CCTS_OFLOW = 0x10000,
  kSER_CRTS_IFLOW = 0x20000,
  kSER_CDTR_IFLOW = 0x40000,
  kSER_CDSR_OFLOW = 0x80000,
};

struct SER_TERMIOS {
  u32 iflag;
  u32 oflag;
  u32 cflag;
  u32 lflag;
  u8 vmin;    // minimum characters of a read
  u8 vtime;   // read time-out in tenths of a second
  u8 vstart;  // XON character
  u8 vstop;   // XOFF character
  u32 ispeed; // bits per second
  u32 ospeed;
};

// ---- an open device -----------------------------------------------------------------------

// Opens path for reading and writing, non-blocking, without making it the controlling
// terminal; *fd is -1 on failure.
int SER_OPEN(const char *path, int *fd);
// Switches the descriptor to blocking mode.
int SER_CLEAR_NONBLOCK(int fd);
int SER_TCGETATTR(int fd, SER_TERMIOS *t);
// Applies the record at once. unapplied (may be null) receives the flags Linux cannot honour.
int SER_TCSETATTR(int fd, const SER_TERMIOS *t, u32 *unapplied);
// Bytes received and not yet read.
int SER_BYTES_WAITING(int fd, u32 *count);
// At most n bytes of what is there; *got is the count read.
int SER_READ(int fd, void *buffer, u32 n, u32 *got);
// Writes all n bytes, then waits until they have been transmitted.
int SER_WRITE(int fd, const void *data, u32 n);
// Holds the line in the break state for the given milliseconds.
int SER_SEND_BREAK(int fd, u32 milliseconds);
// Sleeps until input is waiting or the milliseconds have passed; true when input is there.
bool SER_WAIT_INPUT(int fd, s32 milliseconds);
// Closes the descriptor (negative: nothing).
void SER_CLOSE(int fd);

// ---- test ports -----------------------------------------------------------------------------

// Creates a pseudo-terminal pair listed as a port of that name; answers the controller side,
// which the test reads and writes as the far end of the line (raw, non-blocking), or -1.
// The stand-in keeps the device side open as well, so the far end never sees the line hang
// up when the program closes its port.
int SER_TEST_ADD_PTY(const char *name);
// The device path of a test port ("" when there is none of that name).
std::string SER_TEST_PATH(const char *name);
// The line settings the device side of a test port has now.
int SER_TEST_ATTRIBUTES(const char *name, SER_TERMIOS *t);
// Breaks sent on a test port so far, and the length of the last one.
u32 SER_TEST_BREAKS(const char *name, u32 *lastMilliseconds);
// Closes every test pair; the listing returns to the machine's ports.
void SER_TEST_RESET();
