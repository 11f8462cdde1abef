/*
 * Runs a numbered port from opening to closing through the device procedures that the port's kind
 * selects. C_OPEN_ASYNC and C_LISTEN install those procedures before they open the device;
 * reading, writing and closing then require an open port. On a modem port, opening and closing are
 * dialogues: the async call starts one and its test call steps it to the end, while C_OPEN and
 * C_CLOSE do that polling themselves. Receiving and listening call C_IDLE first, because they
 * decide by port->waiting, which it renews.
 */
#include "connect_api.h"

#include <cstring>

#include "connect_cmtb.h"
#include "connect_modem.h"
#include "connect_ser.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_str.h"

namespace {

bool is_open(const C_PORT *port) { return gC_SYSTEM && port && port->state == kC_STATE_OPEN; }

void free_modem_state(C_PORT *port) { MEM_DISPOSE_PTR(&port->modemState); }

// Closes the device at once, a modem without hanging up.
void close_device(C_PORT *port) {
  if (port->procs.close) port->procs.close(port);
  port->state = kC_STATE_CLOSED;
  free_modem_state(port);
}

bool ensure_modem_state(C_PORT *port) {
  if (!port->modemState) port->modemState = _C_MODEM_NEW_STATE();
  return port->modemState != nullptr;
}

void yield_step(C_PORT *port) {
  QX_CORE_YIELD_TO_OS();
  QX_CORE_YIELD_TO_OS();
  _C_WAIT_INPUT(port);
}

// The bytes and count of the string modes; false for a mode that is not a data mode.
bool data_of_mode(s16 mode, const void *data, u16 *count, const u8 **bytes, u16 *n) {
  const u8 *p = static_cast<const u8 *>(data);
  switch (mode) {
    case kC_DATA_RAW:
      *bytes = p;
      *n = count ? *count : 0;
      return true;
    case kC_DATA_PSTR:
      *bytes = p + 1;
      *n = p[0];
      return true;
    case kC_DATA_CSTR:
      *bytes = p;
      *n = u16(std::strlen(reinterpret_cast<const char *>(p)));
      return true;
    default:
      return false;
  }
}

// A refused call sets count to 0, so the caller does not take its request for bytes sent.
bool send(C_PORT *port, s16 mode, const void *data, u16 *count, bool async) {
  if (!is_open(port) || (async && port->kind != kC_KIND_SERIAL)) {
    if (count) *count = 0;
    return false;
  }
  // A break carries no bytes: this comes before the data test so that data may be null. The
  // duration is 0 when count is null.
  if (mode == kC_DATA_BREAK) return port->procs.sendBreak(port, count ? *count : 0);
  const u8 *bytes = nullptr;
  u16 n = 0;
  if (!data || !data_of_mode(mode, data, count, &bytes, &n)) {
    if (count) *count = 0;
    return false;
  }
  const bool ok = async ? port->procs.writeAsync(port, bytes, &n) : port->procs.write(port, bytes, &n);
  if (count) *count = n;
  return ok;
}

}  // namespace

void _C_INSTALL_PROCS(C_PORT *port) {
  port->procs = port->kind == kC_KIND_SERIAL ? kC_SERIAL_PROCS : kC_CMTB_PROCS;
}

void _C_WAIT_INPUT(C_PORT *port) {
  if (port && port->state == kC_STATE_OPEN && port->fd > 0 && port->waiting == 0) SER_WAIT_INPUT(port->fd, 17);
}

// ---- opening --------------------------------------------------------------------------------

C_PORT *C_OPEN_ASYNC(s16 index, StringPtr number) {
  C_PORT *port = C_CON_FROM_INDEX(index);
  if (!port) return nullptr;
  _C_INSTALL_PROCS(port);
  if (port->state != kC_STATE_OPEN) {
    if (port->modem && (!number || number[0] == 0)) return nullptr;
    if (number) {
      // The cut is made in the caller's own string: a length of 40 becomes 31, and the last nine
      // characters are not dialled.
      if (number[0] > 31) number[0] = 31;
      STR_COPY(port->number, number);
    }
  }
  if (port->modem && (!_C_MODEM_DIAL_ALLOWED(port->phone) || !_C_MODEM_DIAL_ALLOWED(port->number))) {
    QX_CORE_MESSAGE(QXP("[SER] Refused to dial a number with characters other than dial characters"), -1,
                    port->name, QXP("CLS"), 0, kQX_MSG_KIND_ERROR);
    return nullptr;
  }
  if (!port->procs.open(port) || port->state != kC_STATE_OPEN) return nullptr;
  if (!port->modem) return port;
  if (!ensure_modem_state(port)) {
    close_device(port);
    return nullptr;
  }
  // Step 0 starts the dialogue from its beginning. The first step runs here and its answer is
  // dropped; C_OPEN_ASYNC_TEST carries on from there.
  port->modemStep = 0;
  _C_MODEM_CONNECT_LOOP(port);
  return port;
}

s16 C_OPEN_ASYNC_TEST(C_PORT *port) {
  if (!is_open(port)) return -1;
  if (!port->modem) return 0;
  const s16 r = _C_MODEM_CONNECT_LOOP(port);
  // A failed dialogue closes the device here, so a caller that polls has nothing left to close.
  if (r == -1) {
    close_device(port);
    return -1;
  }
  if (r == 0) _C_MODEM_WAIT_FRAMES(200);
  return r;
}

C_PORT *C_OPEN(s16 index, StringPtr number) {
  C_PORT *port = C_OPEN_ASYNC(index, number);
  if (!port) return nullptr;
  for (;;) {
    const s16 r = C_OPEN_ASYNC_TEST(port);
    if (r == 0) return port;
    if (r == -1) break;
    yield_step(port);
  }
  if (port->state == kC_STATE_OPEN) close_device(port);
  return nullptr;
}

// ---- listening ------------------------------------------------------------------------------

C_PORT *C_LISTEN(s16 index) {
  C_PORT *port = C_CON_FROM_INDEX(index);
  if (!port || port->kind != kC_KIND_SERIAL) return nullptr;
  _C_INSTALL_PROCS(port);
  const u8 modem = port->modem;
  // The flag is down while the device opens, so the open procedure sees a port without a modem. It
  // is put back before the result is tested, so a failed open does not lose the setting.
  port->modem = 0;
  const bool opened = port->procs.open(port) && port->state == kC_STATE_OPEN;
  port->modem = modem;
  if (!opened) return nullptr;
  if (modem && (!ensure_modem_state(port) || !_C_MODEM_PREPARE_ANSWER(port))) {
    close_device(port);
    return nullptr;
  }
  return port;
}

bool C_LISTEN_DONE(C_PORT *port) {
  if (!is_open(port) || port->kind != kC_KIND_SERIAL) return false;
  C_IDLE(port);
  if (port->waiting == 0) return false;
  // Without a modem the first waiting byte counts as the connection; with one, the modem code
  // decides whether the input is an answer.
  return !port->modem || _C_MODEM_CHECK_ANSWER(port);
}

bool C_ACCEPT(C_PORT *port) { return port && port->kind == kC_KIND_SERIAL; }

// ---- closing --------------------------------------------------------------------------------

void C_CLOSE_ASYNC(C_PORT **port) {
  if (!port || !is_open(*port)) return;
  C_PORT *p = *port;
  free_modem_state(p);
  if (p->modem) {
    // Dialling and hanging up share modemStep, so it has to go back to 0 here. The port stays open
    // until C_CLOSE_ASYNC_TEST sees the end of the dialogue.
    p->modemStep = 0;
    _C_MODEM_HANGUP_LOOP(p);
    return;
  }
  close_device(p);
}

s16 C_CLOSE_ASYNC_TEST(C_PORT **port) {
  if (!port || !is_open(*port) || !(*port)->modem) return 0;
  if (_C_MODEM_HANGUP_LOOP(*port) == 1) return 1;
  close_device(*port);
  return 0;
}

s16 C_CLOSE(C_PORT **port) {
  C_CLOSE_ASYNC(port);
  while (C_CLOSE_ASYNC_TEST(port) == 1) yield_step(*port);
  return 0;
}

// ---- writing ---------------------------------------------------------------------------------

bool C_SEND_DATA(C_PORT *port, s16 mode, const void *data, u16 *count) { return send(port, mode, data, count, false); }

bool C_SEND_DATA_ASYNC(C_PORT *port, s16 mode, const void *data, u16 *count) {
  return send(port, mode, data, count, true);
}

s16 C_SEND_DATA_ASYNC_TEST(C_PORT *port) {
  return is_open(port) && port->procs.writeAsyncTest ? port->procs.writeAsyncTest(port) : 0;
}

// ---- reading ---------------------------------------------------------------------------------

bool C_RECEIVE_DATA(C_PORT *port, s16 mode, void *buffer, u16 *count, u32 bufferSize) {
  if (!is_open(port) || !buffer || !count) {
    if (count) *count = 0;
    return false;
  }
  C_IDLE(port);
  // The limits apply in turn: with 300 bytes waiting, a count of 0, counted-string mode and a
  // 256-byte buffer, n goes from 300 to 255, and the length byte still fits.
  u32 n = *count ? *count : port->waiting;
  if (n > port->waiting) n = port->waiting;
  // The string modes keep a byte of the buffer for the length or the terminator.
  const u32 room = mode == kC_DATA_RAW ? bufferSize : (bufferSize > 0 ? bufferSize - 1 : 0);
  if (mode != kC_DATA_RAW && n > 255) n = 255;
  if (n > room) n = room;
  if (n == 0) {
    *count = 0;
    return true;
  }
  u8 *p = static_cast<u8 *>(buffer);
  u8 *dst = mode == kC_DATA_PSTR ? p + 1 : p;
  if (mode != kC_DATA_RAW && mode != kC_DATA_PSTR && mode != kC_DATA_CSTR) return false;
  u16 got = u16(n);
  if (!port->procs.read(port, dst, &got)) {
    *count = 0;
    return false;
  }
  // The bytes just read may be a message of the modem itself; the caller then gets a count of 0
  // and false instead of data.
  if (port->modem && _C_MODEM_CHECK_MODEM_MESSAGE(port, dst, got)) {
    *count = 0;
    return false;
  }
  if (mode == kC_DATA_PSTR) p[0] = u8(got);
  if (mode == kC_DATA_CSTR) p[got] = 0;
  *count = got;
  return true;
}

void C_RECEIVE_FLUSH(C_PORT *port) {
  if (!is_open(port)) return;
  C_IDLE(port);
  while (port->state == kC_STATE_OPEN && port->waiting > 0) {
    u8 b;
    u16 n = 1;
    // A read that succeeds with no bytes must end the loop too, or a port that keeps reporting
    // input would hold it forever.
    if (!port->procs.read(port, &b, &n) || n == 0) break;
    C_IDLE(port);
  }
}

void C_IDLE(C_PORT *port) {
  if (!port) return;
  // Cleared first, so a port that is not open reports no input instead of an old count.
  port->waiting = 0;
  if (port->state == kC_STATE_OPEN && port->procs.idle) port->procs.idle(port);
}

u16 C_GETINPUTSIZE_CON(C_PORT *port) {
  if (!is_open(port)) return 0;
  C_IDLE(port);
  return port->waiting;
}
