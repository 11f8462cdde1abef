/*
 * Implements the port procedures for serial devices and fills the port list with the devices
 * found. Opening a port turns its settings into terminal attributes and applies them; a failed
 * step closes the device again. After that, idle refreshes the count of waiting bytes, while read
 * and write pass data through the descriptor and, if the port's dump flag is set, log it to a text
 * file. A descriptor of 0 stands for a closed device throughout, which fits ports created with
 * cleared memory.
 */
#include "connect_ser.h"

#include <cstring>

#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_files_io.h"
#include "qx_prefs.h"
#include "qx_str.h"

namespace {

// Baud index -> bits per second; 0 marks the indexes that fall back to 9600.
constexpr u32 kBaudRates[16] = {0, 300, 600, 1200, 1800, 2400, 0, 4800, 7200, 0, 14400, 19200, 38400, 57600, 115200, 230400};

constexpr u32 kCreatorTtxt = 0x74747874u;  // 'ttxt'
constexpr u32 kTypeText = 0x54455854u;     // 'TEXT'

void report(const char *text, int err, const C_PORT *port) { QX_CORE_ERROR(QXP(text), err, port->name); }

// Clearing fd makes a second call harmless and lets read, write and idle refuse the port.
void close_fd(C_PORT *port) {
  if (port->fd > 0) SER_CLOSE(port->fd);
  port->fd = 0;
}

// A failed step of the open: reported, the device closed.
bool fail_open(C_PORT *port, const char *text, int err) {
  report(text, err, port);
  close_fd(port);
  return false;
}

// Sixteen bytes to a line: 40 bytes give lines of 16, 16 and 8. Lines after the first are
// indented, since only the first follows the time stamp and count.
void append_hex_lines(std::string &s, const u8 *p, u16 n) {
  for (u16 at = 0; at < n; at += 16) {
    if (at) s.append(37, ' ');
    Str255 line;
    DUMP_MAKE_LINE(p + at, s16(n - at < 16 ? n - at : 16), line);
    s.append(reinterpret_cast<const char *>(line + 1), line[0]);
    s += "\r\n";
  }
}

}  // namespace

// Index 10 gives 14400; indexes 0, 6 and 9 and those from 16 up give 9600.
u32 _C_SERIAL_BAUD(u8 index) {
  const u32 rate = index < 16 ? kBaudRates[index] : 0;
  return rate ? rate : 9600;
}

void _C_SERIAL_ADD_PORTS(C_SYSTEM *system) {
  for (const SER_SERVICE &s : SER_LIST_SERVICES()) {
    // The path is copied below with its terminator, so 99 characters take 100 bytes. Longer paths
    // are skipped rather than cut, as a cut path would name another device.
    if (s.calloutPath.empty() || s.calloutPath.size() > 99) continue;
    auto *p = static_cast<C_PORT *>(
        MEM_LLD_CREATE_END(&system->first, sizeof(C_PORT), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    // Ports added before memory ran out stay in the list.
    if (!p) return;
    p->kind = kC_KIND_SERIAL;
    p->highestBaud = 230400;
    p->handshakeMask = 0x11;
    // Cut to 33 characters and stored with a leading length byte.
    const std::string name = s.ttyName.substr(0, 33);
    p->name[0] = u8(name.size());
    std::memcpy(p->name + 1, name.data(), name.size());
    std::memcpy(p->calloutPath, s.calloutPath.c_str(), s.calloutPath.size() + 1);
    ++system->count;
  }
}

// Builds the attributes from the port's settings alone; what t held before is overwritten.
void _C_SERIAL_ATTRIBUTES(const C_PORT *p, SER_TERMIOS *t) {
  *t = SER_TERMIOS{};
  t->cflag = kSER_CREAD | kSER_CLOCAL;
  // Hardware handshake only allows the four line signals; the port's option and line bits choose
  // which of them are used.
  if (p->handshake == kC_HANDSHAKE_HARDWARE || p->handshake == kC_HANDSHAKE_BOTH) {
    if (p->options & kC_OPTION_CTS_OUT) t->cflag |= kSER_CCTS_OFLOW;
    if (p->options & kC_OPTION_RTS_IN) t->cflag |= kSER_CRTS_IFLOW;
    if (p->lineBits & kC_LINE_DSR_OUT) t->cflag |= kSER_CDSR_OFLOW;
    if (p->lineBits & kC_LINE_DTR_IN) t->cflag |= kSER_CDTR_IFLOW;
  }
  if (p->stopBits == kC_STOPBITS_TWO) t->cflag |= kSER_CSTOPB;
  if (p->parity == kC_PARITY_EVEN) t->cflag |= kSER_PARENB;
  if (p->parity == kC_PARITY_ODD) t->cflag |= kSER_PARENB | kSER_PARODD;
  // dataBits is a code, not a count: 1, 2 and 3 mean 5, 6 and 7 bits, and any other value means 8.
  static constexpr u32 kSizes[] = {kSER_CS8, kSER_CS5, kSER_CS6, kSER_CS7};
  t->cflag |= p->dataBits >= 1 && p->dataBits <= 3 ? kSizes[p->dataBits] : kSER_CS8;
  t->iflag = kSER_IGNBRK;
  if (p->dataBits == 3) t->iflag |= kSER_ISTRIP;
  if (p->parity == kC_PARITY_NONE) t->iflag |= kSER_IGNPAR;
  if (p->handshake == kC_HANDSHAKE_XONXOFF || p->handshake == kC_HANDSHAKE_BOTH) {
    t->iflag |= kSER_IXON | kSER_IXOFF;
    t->vstart = p->xon;
    t->vstop = p->xoff;
  }
  t->ispeed = t->ospeed = _C_SERIAL_BAUD(p->baud);
  // With both at 0, a read returns at once with whatever has arrived, even nothing.
  t->vmin = t->vtime = 0;
}

bool _C_SERIAL_OPEN(C_PORT *port) {
  if (port->state == kC_STATE_OPEN) return true;
  port->flags |= kC_FLAG_WRITABLE;
  int fd = -1;
  if (int err = SER_OPEN(port->calloutPath, &fd)) {
    report("[SER] Error Opening serialport", err, port);
    return false;
  }
  // Stored before the remaining steps, so that fail_open can close the device.
  port->fd = fd;
  if (int err = SER_CLEAR_NONBLOCK(fd)) return fail_open(port, "[SER] Error clearing O_NDELAY", err);
  SER_TERMIOS t;
  if (int err = SER_TCGETATTR(fd, &t)) return fail_open(port, "[SER] Error getting tty attributes", err);
  _C_SERIAL_ATTRIBUTES(port, &t);
  u32 unapplied = 0;
  if (int err = SER_TCSETATTR(fd, &t, &unapplied)) return fail_open(port, "[SER] Error setting serial attributes", err);
  // Flow control that could not be applied is only a warning; the port still opens.
  if (unapplied)
    QX_CORE_MESSAGE(QXP("[SER] DSR/DTR flow control is not available here; the line runs without it"), 0,
                    port->name, QXP("CLS"), 0, kQX_MSG_KIND_WARNING);
  port->state = kC_STATE_OPEN;
  return true;
}

// The port's state is left to the caller. _C_SERIAL_OPEN returns early while it is still
// kC_STATE_OPEN.
s16 _C_SERIAL_CLOSE(C_PORT *port) {
  port->waiting = 0;
  close_fd(port);
  return 0;
}

// count holds the buffer size on entry and the bytes read on return, 0 on failure.
bool _C_SERIAL_READ(C_PORT *port, void *buffer, u16 *count) {
  u32 got = 0;
  if (port->fd <= 0 || SER_READ(port->fd, buffer, *count, &got) != 0) {
    *count = 0;
    return false;
  }
  *count = u16(got);
  if (port->flags & kC_FLAG_DUMP) _C_SERIAL_DUMP(port, false, buffer, *count);
  return true;
}

bool _C_SERIAL_WRITE(C_PORT *port, const void *data, u16 *count) {
  if (port->fd <= 0 || SER_WRITE(port->fd, data, *count) != 0) {
    *count = 0;
    return false;
  }
  if (port->flags & kC_FLAG_DUMP) _C_SERIAL_DUMP(port, true, data, *count);
  return true;
}

// Writes through the plain write. Without the writable flag it refuses and leaves count as it was.
bool _C_SERIAL_WRITE_ASYNC(C_PORT *port, const void *data, u16 *count) {
  if (!(port->flags & kC_FLAG_WRITABLE)) return false;
  return _C_SERIAL_WRITE(port, data, count);
}

s16 _C_SERIAL_WRITE_ASYNC_TEST(C_PORT *) { return 0; }

bool _C_SERIAL_IDLE(C_PORT *port) {
  u32 n = 0;
  if (port->state != kC_STATE_OPEN || port->fd <= 0 || SER_BYTES_WAITING(port->fd, &n) != 0) return false;
  // waiting has 16 bits, so 70000 bytes are shown as 65535 and not as 4464.
  port->waiting = u16(n > 0xFFFF ? 0xFFFF : n);
  return true;
}

bool _C_SERIAL_SND_BREAK(C_PORT *port, u16 milliseconds) {
  if (port->fd > 0) SER_SEND_BREAK(port->fd, milliseconds);
  return true;
}

// Opens, writes and closes the file for each record. If the folder or file cannot be had, the
// record is dropped silently and the transfer goes on.
void _C_SERIAL_DUMP(const C_PORT *port, bool write, const void *data, u16 count) {
  FT_SPEC spec;
  FT_INIT_SPEC(&spec);
  if (!FT_GET_SYSTEM_PATH(kFT_PATH_PREFERENCES, &spec, ap.prefsSubfolder)) return;
  STR_COPY(spec.name, port->name);
  // The port name is made fit for a file name before the suffix is added.
  FT_FIX_FILENAME(spec.name);
  STR_ADD(spec.name, QXP("_dump.txt"));
  QXT_TIME now;
  QXT_GET(&now);
  Str255 stamp;
  QXT_TO_STRING(&now, kDT_STYLE_SHORT, true, true, true, stamp);
  std::string s(reinterpret_cast<const char *>(stamp + 1), stamp[0]);
  s += write ? " WRITE " : " READ  ";
  // One-digit counts get an extra space to line up with two-digit ones.
  if (count <= 9) s += ' ';
  s += std::to_string(count);
  s += "  - ";
  append_hex_lines(s, static_cast<const u8 *>(data), count);
  FT_FILEREF *ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, kCreatorTtxt, kTypeText, &ref, false, true)) return;
  FT_W_WRITEOBJ(ref, u32(s.size()), s.data());
  FT_W_CLOSE_EXTENDED(&ref);
}

const C_PORT_PROCS kC_SERIAL_PROCS = {
    .open = _C_SERIAL_OPEN,
    .close = _C_SERIAL_CLOSE,
    .write = _C_SERIAL_WRITE,
    .read = _C_SERIAL_READ,
    .idle = _C_SERIAL_IDLE,
    .writeAsync = _C_SERIAL_WRITE_ASYNC,
    .writeAsyncTest = _C_SERIAL_WRITE_ASYNC_TEST,
    .sendBreak = _C_SERIAL_SND_BREAK,
};
