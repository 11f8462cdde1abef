/*
 * Runs the modem dialogues by sending command strings and feeding the received bytes to a set of
 * pattern matchers kept in the port's modem state. Dialling and hanging up are state machines over
 * port->modemStep: the caller sets it to 0 and then calls the loop until it stops returning 1.
 * Answering is prepared in one blocking call and then polled byte by byte. Once a call is
 * connected, the same "NO CARRIER" matcher watches the incoming data. Hanging up does not touch
 * the modem state, so its deadline is kept in a file variable.
 */
#include "connect_modem.h"

#include <cstring>

#include "clock.h"
#include "connect_api.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_str.h"
#include "qx_timer.h"

namespace {

// Null means the real WAIT_FRAMES; see _C_MODEM_WAIT_FRAMES.
C_WAIT_FRAMES_PROC gWaitProc = nullptr;

// One deadline for every hang-up: the modem state is gone by the time the hang-up runs.
u32 gHangupDeadline = 0;

// Matchers of each dialogue, in the order received bytes are fed to them.
const char *const kDialReplies[kC_MODEM_MATCHERS] = {"CONNECT ~~~~~\r\n", "CONNECT ~~~~\r\n", "NO CARRIER\r\n",
                                                     "NO DIALTONE\r\n",   "BUSY\r\n",         "NO ANSWER\r\n",
                                                     "ERROR\r\n",         "OK\r\n"};
const char *const kAnswerReplies[4] = {"CONNECT ~~~~~\r\n", "CONNECT ~~~~\r\n", "NO CARRIER\r\n", "RING\r\n"};

// Slots in the two reply tables. The first three mean the same in both, but slot 3 is "RING" when
// answering and "NO DIALTONE" when dialling, so a slot is only meaningful with its table.
enum : int {
  kMatchConnect5 = 0,
  kMatchConnect4 = 1,
  kMatchNoCarrier = 2,
  kMatchRing = 3,    // answering
  kMatchOK = 7,      // dialling
};

// Entries of string list 3000 for the dial's failure replies, by matcher slot.
constexpr s16 kFailureText[kC_MODEM_MATCHERS] = {0, 0, 9, 10, 11, 12, 13, 0};
constexpr s16 kTimeoutText = 15;

constexpr u32 kReplyTicks = 1200;  // 20 s for "OK"
constexpr u32 kDialTicks = 3600;   // 60 s for "CONNECT"

// What a Hayes dial string needs and nothing more: a letter beyond the modifiers could start
// another command on some modems.
const char *const kDialChars = "0123456789*#,PTW@! ";

// unused
void info(const char *text, const C_PORT *port) {
  QX_CORE_MESSAGE(QXP(text), 0, port->name, QXP("CLS"), 0, kQX_MSG_KIND_INFO);
}

void fail_text(s16 entry) { QX_CORE_ERROR(GETRESSTR(3000, entry), -1, QXP("C_MODEM_CONNECT")); }

void send_text(C_PORT *port, const char *text) { C_SEND_DATA(port, kC_DATA_CSTR, text, nullptr); }

// Joins the parts and ends them with a carriage return, so the command goes out in one send. Null
// parts are left out.
void send_command(C_PORT *port, ConstStringPtr prefix, ConstStringPtr a, ConstStringPtr b) {
  Str255 cmd;
  STR_COPY(cmd, prefix);
  if (a) STR_ADD(cmd, a);
  if (b) STR_ADD(cmd, b);
  STR_ADD(cmd, QXP("\r"));
  C_SEND_DATA(port, kC_DATA_PSTR, cmd, nullptr);
}

// Clears the whole state, including the deadline and the connected and answered flags. Slots past
// n keep an empty pattern, which matches nothing.
void setup(C_MODEM_STATE *m, const char *const *replies, int n) {
  std::memset(m, 0, sizeof *m);
  for (int i = 0; i < n; ++i) C_SETUP_WF(&m->match[i], QXP(replies[i]));
}

// Asks for the waiting count first, so it returns false at once when nothing has arrived.
bool read_byte(C_PORT *port, u8 *b) {
  if (C_GETINPUTSIZE_CON(port) == 0) return false;
  u16 n = 1;
  return port->procs.read(port, b, &n) && n == 1;
}

// Feeds the byte to the first n matchers; the first slot completed, or -1.
int feed(C_MODEM_STATE *m, int n, u8 b) {
  // Each matcher must see each byte, so the test stands before the check of done; the other way
  // round, later matchers would miss bytes. "CONNECT 19200\r\n" completes slots 0 and 1 on the
  // same byte, and slot 0 is returned.
  int done = -1;
  for (int i = 0; i < n; ++i)
    if (C_TEST_WF(&m->match[i], b) && done < 0) done = i;
  return done;
}

// The signed difference survives a wrap of the tick counter: with a deadline of 0x10 and a count
// of 0xFFFFFFF0 it is -32, not yet expired. This holds for waits below 2^31 ticks.
bool expired(u32 deadline) { return s32(TickCount() - deadline) >= 0; }

// Waits in place for "OK\r\n", yielding between bytes.
bool wait_ok(C_PORT *port) {
  // A matcher of its own, so the answer matchers set up in the port's state are not disturbed.
  C_REPLY_MATCH ok;
  C_SETUP_WF(&ok, QXP("OK\r\n"));
  const u32 deadline = TickCount() + kReplyTicks;
  for (;;) {
    u8 b;
    while (read_byte(port, &b))
      if (C_TEST_WF(&ok, b)) return true;
    // An abort or quit ends the wait without a message; only the timeout is reported.
    if (QX_CORE_USER_ABORTED() || QX_CORE_QUITTING()) return false;
    if (expired(deadline)) {
      fail_text(kTimeoutText);
      return false;
    }
    QX_CORE_YIELD_TO_OS();
    _C_WAIT_INPUT(port);
  }
}

// Dial steps 0 and 2: "AT" and the tail, then the step that waits for its "OK".
s16 command_step(C_PORT *port, ConstStringPtr tail, s16 awaitStep) {
  send_command(port, QXP("AT"), tail, nullptr);
  port->modemState->deadline = TickCount() + kReplyTicks;
  return awaitStep;
}

// Dial steps 1 and 3: one byte towards "OK".
s16 await_ok_step(C_PORT *port, s16 next) {
  C_MODEM_STATE *m = port->modemState;
  u8 b;
  // All eight matchers are fed, but only "OK" moves the dialogue on. Other replies are passed over
  // until the deadline.
  if (read_byte(port, &b) && feed(m, kC_MODEM_MATCHERS, b) == kMatchOK) {
    _C_MODEM_WAIT_FRAMES(15);
    return next;
  }
  if (expired(m->deadline) || QX_CORE_USER_ABORTED() || QX_CORE_QUITTING()) {
    fail_text(kTimeoutText);
    return kC_MODEM_STEP_FAILED;
  }
  return port->modemStep;
}

// Dial step 5: one byte towards the modem's answer to the dial.
s16 await_connect_step(C_PORT *port) {
  C_MODEM_STATE *m = port->modemState;
  u8 b;
  // A late "OK" has no entry in kFailureText and is ignored, so the wait goes on.
  const int hit = read_byte(port, &b) ? feed(m, kC_MODEM_MATCHERS, b) : -1;
  if (hit == kMatchConnect5 || hit == kMatchConnect4) {
    C_RECEIVE_FLUSH(port);
    info("Modems Connected", port);
    m->connected = 1;
    return kC_MODEM_STEP_CONNECTED;
  }
  if (hit >= 0 && kFailureText[hit]) {
    fail_text(kFailureText[hit]);
    return kC_MODEM_STEP_FAILED;
  }
  if (expired(m->deadline) || QX_CORE_USER_ABORTED() || QX_CORE_QUITTING()) {
    send_text(port, "\r");  // stops the dialling
    fail_text(kTimeoutText);
    return kC_MODEM_STEP_FAILED;
  }
  return 5;
}

s16 dial(C_PORT *port) {
  _C_MODEM_WAIT_FRAMES(25);
  // Both parts are checked before anything is sent, because they are joined into one command: "0,"
  // and "5551234" go out as "ATDT0,5551234\r".
  if (!_C_MODEM_DIAL_ALLOWED(port->phone) || !_C_MODEM_DIAL_ALLOWED(port->number)) {
    QX_CORE_MESSAGE(QXP("[SER] Refused to dial a number with characters other than dial characters"), -1,
                    port->name, QXP("CLS"), 0, kQX_MSG_KIND_ERROR);
    return kC_MODEM_STEP_FAILED;
  }
  send_command(port, QXP(port->dialMode == 1 ? "ATDP" : "ATDT"), port->phone, port->number);
  port->modemState->deadline = TickCount() + kDialTicks;
  return 5;
}

// Hang-up steps 0 and 2: the text, then the step that lets `ticks` pass.
s16 send_and_pause(C_PORT *port, const char *text, u32 ticks, s16 pauseStep) {
  gHangupDeadline = TickCount() + ticks;
  send_text(port, text);
  return pauseStep;
}

}  // namespace

// ---- reply matching ------------------------------------------------------------------------

void C_SETUP_WF(C_REPLY_MATCH *m, ConstStringPtr pattern) {
  // Cut to 49 characters, what a Str49 holds beside its length byte.
  STR_COPY_MAX(m->pattern, pattern, 49);
  m->position = 1;
}

bool C_TEST_WF(C_REPLY_MATCH *m, u8 byte) {
  const u8 len = m->pattern[0];
  // An empty pattern never completes; this covers the slots that setup left cleared.
  if (len == 0) return false;
  if (m->position < 1 || m->position > len) m->position = 1;
  const u8 p = m->pattern[m->position];
  if (byte == p || p == '~') {
    if (m->position == len) {
      m->position = 1;
      return true;
    }
    ++m->position;
    return false;
  }
  // A mismatch normally starts the pattern again, but the position is kept when the byte repeats
  // the one before ("OOK" still leads to "OK") or when a "~" came before. So the five-character
  // pattern also takes "CONNECT 115200": the sixth digit is passed over while waiting for the
  // return.
  if (m->position > 1) {
    const u8 prev = m->pattern[m->position - 1];
    if (byte != prev && prev != '~') m->position = 1;
  }
  return false;
}

// ---- dialogues -------------------------------------------------------------------------------

C_MODEM_STATE *_C_MODEM_NEW_STATE() {
  return mem_new_cleared<C_MODEM_STATE>();
}

// Each call runs one step and returns 1, even the call that connects or fails. The outcome is only
// returned by the next call, which finds kC_MODEM_STEP_CONNECTED or kC_MODEM_STEP_FAILED in
// modemStep.
s16 _C_MODEM_CONNECT_LOOP(C_PORT *port) {
  C_MODEM_STATE *m = port->modemState;
  if (!m) return -1;
  s16 &step = port->modemStep;
  switch (step) {
    case 0:
      setup(m, kDialReplies, kC_MODEM_MATCHERS);
      // Old input is dropped before the first command, so that it is not taken for the reply.
      C_RECEIVE_FLUSH(port);
      step = command_step(port, nullptr, 1);
      break;
    case 1:
      step = await_ok_step(port, 2);
      break;
    case 2:
      // With an empty init string, steps 2 and 3 have nothing to do and dialling follows at once.
      step = port->initString[0] ? command_step(port, port->initString, 3) : 4;
      break;
    case 3:
      step = await_ok_step(port, 4);
      break;
    case 4:
      step = dial(port);
      break;
    case 5:
      step = await_connect_step(port);
      break;
    case kC_MODEM_STEP_CONNECTED:
      return 0;
    default:
      return -1;
  }
  return 1;
}

// Blocks for up to three replies of 20 s each. The matchers are set up first, ready for
// _C_MODEM_CHECK_ANSWER.
bool _C_MODEM_PREPARE_ANSWER(C_PORT *port) {
  C_MODEM_STATE *m = port->modemState;
  if (!m) return false;
  setup(m, kAnswerReplies, 4);
  _C_MODEM_WAIT_FRAMES(25);
  C_RECEIVE_FLUSH(port);
  send_text(port, "AT\r");
  if (!wait_ok(port)) return false;
  if (port->initString[0]) {
    send_command(port, QXP("AT"), port->initString, nullptr);
    if (!wait_ok(port)) return false;
  }
  _C_MODEM_WAIT_FRAMES(25);
  send_text(port, "ATS0=0\r");  // the modem does not answer by itself
  return wait_ok(port);
}

// Takes at most one byte per call, so it has to be called repeatedly. True only on the call that
// completes a "CONNECT" reply.
bool _C_MODEM_CHECK_ANSWER(C_PORT *port) {
  C_MODEM_STATE *m = port->modemState;
  u8 b;
  if (!m || !read_byte(port, &b)) return false;
  switch (feed(m, 4, b)) {
    case kMatchConnect5:
    case kMatchConnect4:
      info("Modem Connected...", port);
      C_RECEIVE_FLUSH(port);
      m->answered = 0;
      m->connected = 1;
      return true;
    case kMatchRing:
      info("Ring...", port);
      // The modem repeats "RING" while the line rings; the flag keeps a second "ATA" from being
      // sent. It is cleared on "NO CARRIER", so the next call is answered again.
      if (!m->answered) {
        send_text(port, "ATA\r");
        m->answered = 1;
      }
      return false;
    case kMatchNoCarrier:
      info("Connection failed, restoring modem...", port);
      m->answered = 0;
      m->connected = 0;
      return false;
    default:
      return false;
  }
}

bool _C_MODEM_CHECK_MODEM_MESSAGE(C_PORT *port, const void *data, u16 count) {
  C_MODEM_STATE *m = port->modemState;
  if (!m || !m->connected) return false;
  const u8 *p = static_cast<const u8 *>(data);
  // The matcher keeps its position between calls, so a "NO CARRIER" split over two blocks is still
  // found. Slot 2 holds it for dialled and answered calls alike.
  for (u16 i = 0; i < count; ++i)
    if (C_TEST_WF(&m->match[kMatchNoCarrier], p[i])) {
      m->connected = 0;
      return true;
    }
  return false;
}

s16 _C_MODEM_HANGUP_LOOP(C_PORT *port) {
  s16 &step = port->modemStep;
  switch (step) {
    case 0:
      // 180 ticks are 3 s, and the 600 of step 2 are 10 s. Steps 1 and 3 only poll the deadline,
      // so the caller is not blocked.
      step = send_and_pause(port, "+++", 180, 1);
      return 1;
    case 1:
    case 3:
      if (expired(gHangupDeadline)) ++step;
      return 1;
    case 2:
      step = send_and_pause(port, "+++ATH0\r", 600, 3);
      return 1;
    case 4:
      info("Modems Disonnected", port);
      C_RECEIVE_FLUSH(port);
      // Leaves the numbered steps, so a further call returns 0 without sending anything.
      step = -1;
      return 0;
    default:
      return 0;
  }
}

bool _C_MODEM_DIAL_ALLOWED(ConstStringPtr text) {
  if (!text) return true;
  // strchr also finds the terminator of kDialChars, so a zero byte needs its own test. Lower-case
  // letters are refused.
  for (u8 i = 1; i <= text[0]; ++i)
    if (!std::strchr(kDialChars, text[i]) || text[i] == 0) return false;
  return true;
}

void _C_MODEM_SET_WAIT_PROC(C_WAIT_FRAMES_PROC proc) { gWaitProc = proc; }

void _C_MODEM_WAIT_FRAMES(s32 frames) {
  if (gWaitProc)
    gWaitProc(frames);
  else
    WAIT_FRAMES(frames);
}
