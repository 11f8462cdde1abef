/*
 * Follows SMPTE time code from an external reader and reports new readings, with their lock state,
 * to a callback; other variants take the time from the clock or send it out. TC100_NEW opens a
 * pipe where one is needed and registers _TC100_IDLE, which drives everything afterwards: it runs
 * the pipe, then the step of the variant. Incoming bytes go through _TC100_PARSE to one of three
 * parsers, whose state and partial reading live in the TC100_READER, so a time code may be split
 * over several passes. The pipe and the settings panel are reached through replaceable procedure
 * tables, and the readers are linked from gTCHS.
 */
#include "bcdtc100.h"

#include <cstring>

#include "bytes.h"
#include "cls_core.h"
#include "cls_pipes.h"
#include "connect.h"
#include "connect_dlgs.h"
#include "qx_async_clock.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_str.h"
#include "qx_timer.h"

TC100_READER *gTCHS = nullptr;

namespace {

// ---- the reader's pipe over the communications layer ---------------------------------------

CLS_PIPE *gReaderPipes = nullptr;

CLS_ADR address_of(const u8 *address) {
  CLS_ADR a;
  CLS_ADR_DECODE(address, &a, false);
  return a;
}

// Fits the reader's status step to the callback type of the pipe layer, which expects a result.
s32 pipe_status(CLS_PIPE *pipe, s16 code, void *reader) {
  _TC100_PIPE_STATUS(pipe, code, reader);
  return 0;
}

// The default table, over the communications layer. New ignores the status procedure it is given
// and installs pipe_status, which ends in the same _TC100_PIPE_STATUS.
const TC100_PIPE_PROCS kCommPipes = {
    .New = [](const u8 *address, TC100_PIPE_STATUS_PROC, void *owner) -> void * {
      // The reader is the only owner of these pipes: its own status step handles them.
      CLS_PIPE *pipe = CLS_PIPE_NEW(&gReaderPipes, address_of(address).kind, pipe_status, owner, 0, 0);
      if (pipe) pipe->flags &= ~kCLS_PIPE_FLAG_KEEP_OPEN;
      return pipe;
    },
    .OpenAsync =
        [](void *pipe, const u8 *address) {
          const CLS_ADR a = address_of(address);
          return CLS_PIPE_OPEN_ASYNC(static_cast<CLS_PIPE *>(pipe), &a);
        },
    .Idle = [](void *pipe) { CLS_PIPE_IDLE(static_cast<CLS_PIPE *>(pipe)); },
    .Count =
        [](void *pipe) -> u32 {
          u16 n = 0;
          // A failed count reads as nothing waiting, so read_input goes on to its polling branch.
          return CLS_PIPE_COUNT(static_cast<CLS_PIPE *>(pipe), &n) ? n : 0;
        },
    .Read =
        [](void *pipe, void *buffer, u32 *count) {
          // Limited before narrowing, because the pipe layer counts in 16 bits: a request for
          // 65536 would otherwise become 0.
          u16 n = u16(*count > 65535 ? 65535 : *count);
          const bool ok = CLS_PIPE_READ(static_cast<CLS_PIPE *>(pipe), buffer, &n);
          *count = ok ? n : 0;
          return ok;
        },
    .WritePstr = [](void *pipe, ConstStringPtr text) { return CLS_PIPE_WRITE_SYNC_PSTR(static_cast<CLS_PIPE *>(pipe), text); },
    .Reconnect =
        [](void *p, const QXT_TIME *at) {
          auto *pipe = static_cast<CLS_PIPE *>(p);
          QXT_TIME now;
          QXT_GET(&now);
          QXD_DURATION d{};
          const s32 ahead = QXT_COMPARE(at, &now, &d);
          // The pipe layer wants a delay, not a time of day, so the difference is flattened to
          // seconds: 1 minute 5 seconds ahead gives 65. A time already reached gives 0.
          const s32 seconds = ahead > 0 ? s32(d.days) * 86400 + d.hours * 3600 + d.minutes * 60 + d.seconds : 0;
          pipe->reconnectMark = _CLS_MARK(seconds);
          pipe->flags |= kCLS_PIPE_FLAG_RECONNECT;
        },
    .SerialPortName =
        [](const u8 *address, StringPtr name) {
          const CLS_ADR a = address_of(address);
          if (a.kind != kCLS_KIND_SERIAL) return false;
          STR_COPY(name, a.serialPort);
          return true;
        },
};

TC100_PIPE_PROCS gPipe = kCommPipes;
// False means the entries of gPipe are null, which is why callers test it before using the table.
bool gPipeInstalled = true;

// Also the size of the stack buffer in read_input; what exceeds it stays in the pipe for the next
// pass.
constexpr u32 kReadLimit = 1000;       // most bytes taken in one pass
constexpr u32 kMirandaChunk = 30;      // the reader protocol decodes at most the last 30
constexpr u32 kTestLagFrames = 1500;

// Parser states shared by the line and reader protocol parsers.
enum : u16 {
  kStateSkipLine = 12,  // ignore up to the next carriage return
};

// The start string of variant 3 and the setup sequence of variant 7, as counted strings.
const u8 kStartString[] = {11, 'U', '2', '3', '5', '8', '0', '0', '0', '0', '\r', 'G'};
// The leading 32 is the length byte and the assertion below counts it as well, so a change to the
// sequence has to adjust both.
const u8 kMirandaSetup[] = {32,  0x13, 'R', '*', '>', '0', '\r', 'R', 'F', '>', '0', '\r', 'R', 'T', '>', '1',
                            '\r', 'R', 'U', '>', '0', '\r', 'R',  'S', '>', '1', '\r', 'R', 'M', '>', '1', '\r', 0x11};
static_assert(sizeof kMirandaSetup == 33);

void message(const char *text, s32 code) {
  QX_CORE_MESSAGE(QXP(text), code, nullptr, QXP("TC100"), 0, kQX_MSG_KIND_WARNING);
}

// Relies on the polled variants having consecutive numbers between these two constants.
bool is_polled(s16 v) { return v >= kTC100_VARIANT_POLLED && v <= kTC100_VARIANT_POLLED_START; }

bool same(SMPTE_TIME a, SMPTE_TIME b) { return SMPTE_TO_WORD(a) == SMPTE_TO_WORD(b); }

bool digit(u8 b) { return b >= '0' && b <= '9'; }

// The field a digit state fills: hours, minutes, seconds, frames.
u8 &field(SMPTE_TIME &t, int which) {
  switch (which) {
    case 0:
      return t.hours;
    case 1:
      return t.minutes;
    case 2:
      return t.seconds;
    default:
      return t.frames;
  }
}

// The tens digit overwrites the field and the units digit adds to it, so '2' then '3' gives 20,
// then 23. Overwriting also clears what an abandoned reading left behind.
void put_digit(SMPTE_TIME &t, int which, bool tens, u8 b) {
  u8 &f = field(t, which);
  f = tens ? u8((b - '0') * 10) : u8(f + (b - '0'));
}

void deliver(TC100_READER *r) {
  // Stored first, because the callback receives a pointer to r->last and the parsers compare
  // against it to drop repeats.
  r->last = r->reading;
  if (r->callback) r->callback(r, kTC100_MSG_READING, &r->last, r->locked, r->userData);
}

void write_pstr(TC100_READER *r, ConstStringPtr text) {
  if (r->pipe && gPipeInstalled) gPipe.WritePstr(r->pipe, text);
}

void poll_reader(TC100_READER *r) {
  // Armed with each request, so if no answer starts the next one, read_input asks again after 2
  // seconds.
  r->pollTimer = TIMEOUT_MARK(0, 2);
  write_pstr(r, QXP("L"));
}

// A reading of the default parser is complete.
void default_complete(TC100_READER *r) {
  // A repeated time changes neither the lock state nor the last reading. For polled variants it
  // also sends no new request, so the next one waits for the poll timer.
  if (same(r->reading, r->last)) return;
  if (is_polled(r->settings.variant)) {
    r->locked = 1;
    // Each new answer triggers the next request at once, so the polling runs at the reader's own
    // pace.
    poll_reader(r);
  } else if (SMPTE_TIME2FRAMES(r->reading) == SMPTE_TIME2FRAMES(r->last) + 1) {
    // Lock needs successive frames after 10 ticks have passed since the last jump. The timer
    // starts at 0, which counts as expired, so the first successive frame of a new reader locks
    // immediately.
    if (TIMEOUT_IS_EXPIRED(r->lockTimer)) r->locked = 1;
  } else {
    r->locked = 0;
    r->lockTimer = TIMEOUT_MARK(10, 0);
  }
  deliver(r);
}

void line_complete(TC100_READER *r) {
  if (same(r->reading, r->last)) return;
  // The unsigned cast catches forward and backward jumps in one test: from frame 100, 102 differs
  // by 2 and passes, while 99 becomes 0xFFFFFFFF and restarts the timer.
  if (u32(SMPTE_TIME2FRAMES(r->reading) - SMPTE_TIME2FRAMES(r->last)) > 2) r->lockTimer = TIMEOUT_MARK(10, 0);
  // Zero stands for locked in this parser, so an expired mark is cleared here and the next line
  // reads the lock state from it.
  if (r->lockTimer && TIMEOUT_IS_EXPIRED(r->lockTimer)) r->lockTimer = 0;
  r->locked = r->lockTimer == 0;
  deliver(r);
}

void line_error(TC100_READER *r) {
  r->parserState = kStateSkipLine;
  message("Parser Error", 0);
}

// The idle step of the test source.
void test_source(TC100_READER *r) {
  QXT_TIME t;
  QXT_RTC_GET(&t);
  // Keeps the test time a fixed distance behind the clock.
  QXT_SUB_FRAMES(&t, kTestLagFrames);
  if (same(t.time, r->last)) return;
  r->reading = t.time;
  r->locked = 1;
  deliver(r);
}

// The idle step of the generator.
void generate(TC100_READER *r) {
  QXT_TIME now;
  QXT_GET(&now);
  // The idle step can run many times within one frame; this lets each time out once. The generator
  // uses r->last only as that memory and does not call the callback.
  if (same(now.time, r->last)) return;
  r->last = now.time;
  Str255 text;
  SMPTE_TIME2STRING(now.time, text, true);
  STR_ADD(text, QXP("\r"));
  write_pstr(r, text);
}

void read_input(TC100_READER *r) {
  const s16 v = r->settings.variant;
  const u32 waiting = r->pipe && gPipeInstalled ? gPipe.Count(r->pipe) : 0;
  u32 n = 0;
  bool overflow = false;
  if (waiting > 0) {
    n = waiting > kReadLimit ? kReadLimit : waiting;
    // Judged by the amount waiting before the read. The line variant is exempt, and the limit of
    // 31 is one more than the chunk its parser keeps.
    overflow = v != kTC100_VARIANT_LINE && n >= (v == kTC100_VARIANT_MIRANDA_LR ? 31u : 15u);
    u8 buf[kReadLimit];
    u32 got = n;
    if (gPipe.Read(r->pipe, buf, &got)) _TC100_PARSE(r, buf, got);
  } else if (TIMEOUT_IS_EXPIRED(r->pollTimer)) {
    if (is_polled(v)) {
      poll_reader(r);
    } else if (v == kTC100_VARIANT_MIRANDA_LR) {
      r->pollTimer = TIMEOUT_MARK(0, 2);
      // The parser re-arms the poll timer with each complete line, so the setup is repeated only
      // while no such line arrives.
      write_pstr(r, kMirandaSetup);
    }
  }
  // Comes after parsing on purpose: a lock set by the bytes just read is withdrawn again, and the
  // 2 second mark delays the next one. The callback gets a null reading with this message.
  if (r->bufferWatch && overflow) {
    message("Buffer Full", s32(n));
    r->locked = 0;
    r->lockTimer = TIMEOUT_MARK(0, 2);
    if (r->callback) r->callback(r, kTC100_MSG_OVERFLOW, nullptr, 0, r->userData);
  }
}

// The tc reader sets its line to 9600 8N1 when its address names a serial port.
void set_serial_port(const TC100_SETTINGS *s) {
  Str255 name;
  if (!gPipeInstalled || !gPipe.SerialPortName(s->address, name)) return;
  const s16 index = C_INDEX_FROM_NAME(name);
  // An unknown port name gives a negative index and leaves the port settings alone.
  C_PORT *p = index >= 0 ? C_CON_FROM_INDEX(index) : nullptr;
  if (!p) return;
  p->baud = 9;
  p->dataBits = 4;
  p->parity = kC_PARITY_NONE;
  p->stopBits = 1;
  p->packetSize = 4000;
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------

void TC100_SETTINGS_DECODE(const u8 in[kTC100_SETTINGS_SIZE], TC100_SETTINGS *s) {
  s->variant = bytes::get_s16_le(in + 12);
  std::memcpy(s->address, in + kTC100_ADDRESS_OFFSET, kTC100_ADDRESS_SIZE);
}

void TC100_SETTINGS_ENCODE(const TC100_SETTINGS *s, u8 out[kTC100_SETTINGS_SIZE]) {
  // Zeroed first, so bytes belonging to neither field have a defined value in the stored record.
  std::memset(out, 0, kTC100_SETTINGS_SIZE);
  bytes::put_s16_le(out + 12, s->variant);
  std::memcpy(out + kTC100_ADDRESS_OFFSET, s->address, kTC100_ADDRESS_SIZE);
}

void TC100_SET_PIPE_PROCS(const TC100_PIPE_PROCS *procs) {
  gPipeInstalled = procs != nullptr;
  gPipe = procs ? *procs : TC100_PIPE_PROCS{};
}

// ---- creation -----------------------------------------------------------------------------

TC100_READER *TC100_NEW(const TC100_SETTINGS *settings, TC100_CALLBACK callback, void *userData) {
  // The cleared memory is relied on: parser state 0 waits for a new time code, and a poll timer of
  // 0 is already expired, so the first idle pass without input sends the request or setup.
  auto *r = mem_new_cleared<TC100_READER>();
  if (!r) return nullptr;
  QX_CORE_MESSAGE(QXP("Initializing TC lock"), settings->variant, nullptr, QXP("TC100"), 0, kQX_MSG_KIND_WARNING);
  r->settings = *settings;
  r->callback = callback;
  r->userData = userData;
  // The test source needs no pipe; the generator does, since it writes its times there.
  if (settings->variant != kTC100_VARIANT_TEST) {
    // The line settings go in before the pipe is created and opened.
    set_serial_port(settings);
    r->pipe = gPipeInstalled ? gPipe.New(settings->address, _TC100_PIPE_STATUS, r) : nullptr;
    if (!r->pipe) {
      // The reader is not yet hooked or linked at this point, so freeing it is all the undoing
      // required.
      MEM_DISPOSE_PTR(&r);
      return nullptr;
    }
    gPipe.OpenAsync(r->pipe, settings->address);
  }
  r->bufferWatch = 1;
  if (settings->variant == kTC100_VARIANT_POLLED_START) write_pstr(r, kStartString);
  // The hook id is kept in the reader because unregistering needs it before the memory is freed.
  r->hookId = QX_CORE_HOOK_REGISTER_EXTENDED(_TC100_IDLE, r, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                             QXP("TC100"), 1);
  MEM_LLD_LINK_BEFORE(r, &gTCHS);
  return r;
}

// Schedules another attempt 3 seconds ahead after a close or a failed open; other codes are
// ignored. The last argument is not used, so a status call does not touch the reader.
void _TC100_PIPE_STATUS(void *pipe, s32 code, void *) {
  if (code != kTC100_PIPE_CLOSED && code != kTC100_PIPE_OPEN_FAILED) return;
  QXT_TIME at;
  QXT_GET(&at);
  QXT_ADD_SECONDS(&at, 3);
  if (gPipeInstalled) gPipe.Reconnect(pipe, &at);
}

// ---- idle step ---------------------------------------------------------------------------

void _TC100_IDLE(void *reader) {
  auto *r = static_cast<TC100_READER *>(reader);
  // Runs before the variant's step, so input the pipe takes in now can be parsed in the same pass.
  if (r->pipe && gPipeInstalled) gPipe.Idle(r->pipe);
  switch (r->settings.variant) {
    case kTC100_VARIANT_TEST:
      test_source(r);
      return;
    case kTC100_VARIANT_GENERATOR:
      generate(r);
      return;
    default:
      read_input(r);
  }
}

// ---- parsers -----------------------------------------------------------------------------

void _TC100_PARSE(TC100_READER *r, const u8 *data, u32 n) {
  switch (r->settings.variant) {
    case kTC100_VARIANT_LINE:
      _TC100_PARSE_GEOLOGIC(r, data, n);
      return;
    case kTC100_VARIANT_MIRANDA_LR:
      _TC100_PARSE_MIRANDA_LR(r, data, n);
      return;
    default:
      _TC100_PARSE_DEFAULT(r, data, n);
  }
}

// Reads an 'L' or 'V' followed by hh:mm:ss:ff. In "L12:34:56:07" state 4 takes the '3', where (4 -
// 1) / 3 = 1 selects the minutes and remainder 0 marks a tens digit; state 11 takes the last '7'
// and completes the reading.
void _TC100_PARSE_DEFAULT(TC100_READER *r, const u8 *data, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const u8 b = data[i];
    u16 &s = r->parserState;
    if (s == 0) {
      if (b == 'L' || b == 'V') s = 1;
      continue;
    }
    // States 1-11: three fields of two digits and a colon, then the frames.
    const bool colon = s == 3 || s == 6 || s == 9;
    if (colon ? b != ':' : !digit(b)) {
      // The partial reading is abandoned and the byte that broke it is not tried as a new start.
      s = 0;
      continue;
    }
    if (!colon) put_digit(r->reading, (s - 1) / 3, (s - 1) % 3 == 0, b);
    if (s == 11) {
      s = 0;
      default_complete(r);
      continue;
    }
    ++s;
  }
}

// Reads lines of hh:mm:ss:ff with no start letter, so the states begin at 0 and remainder 2 marks
// the colons. A reading counts only once the carriage return has followed the eleventh character.
void _TC100_PARSE_GEOLOGIC(TC100_READER *r, const u8 *data, u32 n) {
  // The highest tens digit of each field; 0 marks the colons.
  static constexpr u8 kTensMax[] = {'2', 0, 0, '5', 0, 0, '5', 0, 0, '2', 0};
  for (u32 i = 0; i < n; ++i) {
    const u8 b = data[i];
    u16 &s = r->parserState;
    if (s == kStateSkipLine) {
      if (b == '\r') s = 0;
      continue;
    }
    if (s == 11) {
      if (b != '\r') {
        line_error(r);
        continue;
      }
      s = 0;
      line_complete(r);
      continue;
    }
    const bool colon = s % 3 == 2;
    const bool tens = s % 3 == 0;
    const bool ok = colon ? b == ':' : digit(b) && (!tens || b <= kTensMax[s]);
    if (!ok) {
      line_error(r);
      continue;
    }
    if (!colon) put_digit(r->reading, s / 3, tens, b);
    ++s;
  }
}

// Reads eight digits without separators, a space, a plus sign and then anything up to the carriage
// return: "01020304 +" begins the time 01:02:03:04.
void _TC100_PARSE_MIRANDA_LR(TC100_READER *r, const u8 *data, u32 n) {
  if (n > kMirandaChunk) {
    // Cutting to the newest bytes can land in the middle of a line, so parsing resumes only after
    // the next carriage return. Of 40 bytes, the first 10 are skipped.
    r->parserState = kStateSkipLine;
    data += n - kMirandaChunk;
    n = kMirandaChunk;
  }
  for (u32 i = 0; i < n; ++i) {
    const u8 b = data[i];
    u16 &s = r->parserState;
    if (s < 8) {
      if (!digit(b)) {
        s = kStateSkipLine;
        continue;
      }
      put_digit(r->reading, s / 2, s % 2 == 0, b);
      ++s;
    } else if (s == 8 || s == 9) {
      s = b == (s == 8 ? ' ' : '+') ? u16(s + 1) : u16(kStateSkipLine);
    } else if (s == 10) {
      if (b != '\r') continue;
      r->locked = 1;
      if (!same(r->reading, r->last)) deliver(r);
      // Re-armed even for a repeated time, because any complete line shows that the reader is
      // still sending.
      r->pollTimer = TIMEOUT_MARK(0, 2);
      s = 0;
    } else if (b == '\r') {
      s = 0;
    }
  }
}

// ---- the preference panel ---------------------------------------------------------------------

namespace {
TC100_PANEL_PROCS gPanel{};
}  // namespace

void TC100_SET_PANEL_PROCS(const TC100_PANEL_PROCS *procs) { gPanel = procs ? *procs : TC100_PANEL_PROCS{}; }

bool TC100_SELECT_HOST(u8 *address, ConstStringPtr title) {
  return gPanel.SelectHost && gPanel.SelectHost(address, title);
}

// Answers 1 for a message it handled and 0 otherwise. The variant travels through the form and is
// written back on OK, while the connection button changes the address in settings directly.
s32 _TC100_EDIT_PREFS(TC100_PREFS_FORM *form, s16 message, s16 element, TC100_SETTINGS *settings) {
  switch (message) {
    case kC_DLG_MSG_OPEN:
      form->variant = u16(settings->variant);
      return 1;
    case kC_DLG_MSG_PAGE_OK:
      settings->variant = s16(form->variant);
      return 1;
    case kC_DLG_MSG_HIT:
      if (element != kTC100_PANEL_CONNECTION) return 0;
      TC100_SELECT_HOST(settings->address, QXP("Setup Connection:"));
      return 1;
    default:
      return 0;
  }
}

void TC100_EDIT_PREFS(TC100_SETTINGS *settings) {
  if (!gPanel.Run) return;
  // The panel edits a copy because address changes reach the settings before OK; a cancelled panel
  // then leaves the caller's settings untouched.
  TC100_SETTINGS copy = *settings;
  TC100_PREFS_FORM form{};
  if (gPanel.Run(QXP("TC Reader Settings:"), &form, &copy)) *settings = copy;
}

void _TC100_TEST_RESET() {
  while (gTCHS) {
    TC100_READER *r = gTCHS;
    // Unhooked before it is freed, or the idle step could still be called with a dead reader.
    QX_CORE_HOOK_UNREGISTER(r->hookId);
    MEM_LLD_UNLINK(r, &gTCHS);
    MEM_DISPOSE_PTR(&r);
  }
  while (gReaderPipes) CLS_PIPE_KILL(gReaderPipes, &gReaderPipes);
  // Restored only after the pipes are gone, leaving the default tables for the next user.
  TC100_SET_PIPE_PROCS(&kCommPipes);
  TC100_SET_PANEL_PROCS(nullptr);
}
