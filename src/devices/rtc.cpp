/*
 * Keeps station time as the system clock plus a correction measured against a reference: a master
 * reached over the communications layer, or a timecode reader. Master answers and reader messages
 * both end in _RTC_CHANGE, which compares the reference with the system clock and publishes the
 * difference as one atomic word; RTC_GET_TIME2 applies that word at each read. RTC_NEW builds the
 * reader, monitor, link and idle hooks from the settings, in that order. From then on _RTC_TM_IDLE
 * services the link, repeats the time request and refreshes the monitor window, while
 * _RTC_JMP_IDLE compares station time with the tick count.
 */
#include "rtc.h"

#include <cstring>

#include "bytes.h"
#include "clock.h"
#include "cls_client.h"
#include "connect_dlgs.h"
#include "qx_async_clock.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_draw.h"
#include "qx_fonts.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "res.h"

RTC_CLOCK *gRTCS = nullptr;

namespace {

// ---- the master link over the communications layer ----------------------------------------

CLS_ADR address_of(const u8 *address) {
  CLS_ADR a;
  CLS_ADR_DECODE(address, &a, false);
  return a;
}

CLS_PIPE *pipe_of(void *pipe) { return static_cast<CLS_PIPE *>(pipe); }
CLS_CLIENT *client_of(void *client) { return static_cast<CLS_CLIENT *>(client); }

// The link's callbacks are the clock's own.
void link_data(void *clock, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  _RTC_TM_DATA(clock, s32(code), data, size, pipe);
}
s32 link_status(CLS_PIPE *pipe, s16 code, void *clock) {
  _RTC_TM_STATUS(pipe, code, clock);
  return 0;
}

const RTC_CLIENT_PROCS kCommClient = {
    .Init = [](RTC_DATA_PROC, RTC_STATUS_PROC, void *clock) -> void * {
      // The two procs passed in are ignored: link_data and link_status have the signatures this
      // layer wants and forward to the same _RTC_TM_DATA and _RTC_TM_STATUS, with the clock as
      // their context.
      CLS_CLIENT *client = CLS_CLIENT_INIT(link_data, nullptr, link_status, clock);
      if (client) client->keepOpen = 0;
      return client;
    },
    .OpenAsync =
        [](void *client, const u8 *address) {
          CLS_ADR a = address_of(address);
          // The pad state hangs on the pipe, so it is looked up after the open call; either may
          // still be null, and then the permission is not set.
          const bool ok = CLS_CLIENT_OPEN_ASYNC(client_of(client), &a);
          // Only the master may set this machine's clock and the like (private commands).
          if (CLS_PIPE *pipe = client_of(client)->pipe)
            if (CLS_PAD_STATE *pad = CLS_PAD_STATE_OF(pipe)) pad->privateCommands = 1;
          return ok;
        },
    .Idle = [](void *client) { CLS_CLIENT_IDLE(client_of(client)); },
    .IsOnline = [](void *client) { return CLS_CLIENT_IS_ONLINE(client_of(client)); },
    .Send = [](void *client, s32 code, const void *data,
               u32 size) { return CLS_CLIENT_SEND(client_of(client), data, u32(code), size); },
    .Pipe = [](void *client) -> void * { return client_of(client)->pipe; },
    .PipeOpening = [](void *pipe) { return (pipe_of(pipe)->flags & kCLS_PIPE_FLAG_OPENING) != 0; },
    .PipeAddress = [](void *pipe, u8 out[kRTC_ADDRESS_SIZE]) { CLS_ADR_ENCODE(&pipe_of(pipe)->peer, out, false); },
    .SetPipeAddress = [](void *pipe,
                         const u8 in[kRTC_ADDRESS_SIZE]) { CLS_ADR_DECODE(in, &pipe_of(pipe)->peer, false); },
    .GetAddresses =
        [](const u8 *address, u32 out[4]) {
          const CLS_ADR a = address_of(address);
          std::memcpy(out, a.address, sizeof a.address);
        },
    .SetAddresses =
        [](u8 *address, const u32 in[4]) {
          // Decodes the whole address, replaces the four address words and encodes it again, so
          // the other fields of the stored form are carried over.
          CLS_ADR a = address_of(address);
          std::memcpy(a.address, in, sizeof a.address);
          CLS_ADR_ENCODE(&a, address, false);
        },
    .SendIdent =
        [](void *pipe) {
          Str255 name;
          CLS_GET_MACHINE_NAME(name);
          CLS_PAD_SND_IDENT_MSG(pipe_of(pipe), name, QXP("RTC Time-Syncher"), 0);
        },
};

// The table all clocks share. When gClientInstalled is false its entries are null, so the flag has
// to be tested before a call that can be reached without a client.
RTC_CLIENT_PROCS gClient = kCommClient;
bool gClientInstalled = true;

// Serves both as the interval between time requests and as the time the master has to answer one,
// because _RTC_TM_IDLE uses a single timeout for the two.
constexpr s32 kRequestSeconds = 5;

// Offsets of the stored settings.
enum : u32 {
  kSetMaster = 16,
  kSetSources = 472,
  kSetReader = 480,
};

// The published offset: sign + 1 in bits 48-49, days in bits 32-47, frames in bits 0-31.
u64 pack_offset(s16 sign, s16 days, u32 frames) {
  // The sign is stored plus one so that -1, 0 and 1 become 0, 1 and 2. The u16 cast keeps negative
  // days from spreading ones into the sign bits. Sign 1, 0 days and 50 frames give 2 << 48 | 50,
  // which unpack_offset turns back into the same three values.
  return (u64(u8(sign + 1) & 3) << 48) | (u64(u16(days)) << 32) | frames;
}
void unpack_offset(u64 w, s16 *sign, s16 *days, u32 *frames) {
  *sign = s16(s32((w >> 48) & 3) - 1);
  *days = s16(u16(w >> 32));
  *frames = u32(w);
}

void log_link(const char *text) { QX_CORE_MESSAGE(QXP(text), -1, nullptr, QXP("RTC"), 0, kQX_MSG_KIND_ERROR); }

bool selected(const RTC_CLOCK *c, int i, s16 source) { return c->settings.source[i] == source; }

void set_valid(RTC_CLOCK *c, u8 v) { c->valid[0] = c->valid[1] = c->valid[2] = v; }

// The operator hears of the master once when it goes and once when it is back.
void link_answered(RTC_CLOCK *c) {
  if (c->linkState == kRTC_LINK_SUSPENDED) log_link("Connection to Masterclock Resumed");
  c->linkState = kRTC_LINK_ANSWERING;
}
void link_lost(RTC_CLOCK *c) {
  // Only a link that has answered can be suspended. A master that never replied, or a loss already
  // reported, logs nothing here, so repeated failures give one message.
  if (c->linkState != kRTC_LINK_ANSWERING) return;
  log_link("Connection to Masterclock Suspended");
  c->linkState = kRTC_LINK_SUSPENDED;
}

// Idle statistics: passes of the link's hook in the last whole second.
void count_pass(RTC_CLOCK *c) {
  // The pass that first sees a new second is still counted with the old one; the counter then
  // restarts at 0.
  ++c->passes;
  QXT_TIME last;
  QXT_GET_LAST(&last);
  if (last.time.seconds == c->countedSecond) return;
  c->countedSecond = last.time.seconds;
  c->passesLastSecond = c->passes;
  c->passes = 0;
}

// Asks the master for its time, or starts a reconnect when the link is down. The reconnect takes
// the address from the pipe rather than the settings, because _RTC_TM_STATUS may have rotated it
// to the master's next address. A pipe that is still opening is left alone.
void request_time(RTC_CLOCK *c) {
  if (!c->client) return;
  if (gClient.IsOnline(c->client)) {
    // Pending is set only when the send succeeded, so a failed send is not later counted as an
    // unanswered request.
    c->requestPending = gClient.Send(c->client, kRTC_TIME_REQUEST, nullptr, 0) ? 1 : 0;
    return;
  }
  void *pipe = gClient.Pipe(c->client);
  if (pipe && !gClient.PipeOpening(pipe)) {
    u8 address[kRTC_ADDRESS_SIZE];
    gClient.PipeAddress(pipe, address);
    gClient.OpenAsync(c->client, address);
  }
}

// Leaves the client null when no table is installed or Init fails; the clock then runs without a
// master, and the idle step skips the link.
void make_link(RTC_CLOCK *c) {
  if (!gClientInstalled) return;
  c->client = gClient.Init(_RTC_TM_DATA, _RTC_TM_STATUS, c);
  if (c->client) gClient.OpenAsync(c->client, c->settings.master);
}

s32 day_of_2005() {
  DT_DATE d{};
  d.year = 2005;
  d.month = 1;
  d.day = 1;
  // Fills in the day number from the calendar fields; RTC_GET_TIME2 substitutes it for the real
  // day under the fixed date option.
  DT_DATE_TO_GDN(&d);
  return d.gdn;
}

}  // namespace

// ---- settings -----------------------------------------------------------------------------

void RTC_SETTINGS_DECODE(const u8 in[kRTC_SETTINGS_SIZE], RTC_SETTINGS *s) {
  // The options word is at 0, the master address at 16, the three selections at 472, 474 and 476,
  // and the reader's settings at 480. Bytes 4 to 15 are not read, and RTC_SETTINGS_ENCODE writes
  // them as 0.
  s->options = bytes::get_u32_le(in);
  std::memcpy(s->master, in + kSetMaster, kRTC_ADDRESS_SIZE);
  for (int i = 0; i < 3; ++i) s->source[i] = bytes::get_s16_le(in + kSetSources + 2 * i);
  TC100_SETTINGS_DECODE(in + kSetReader, &s->reader);
}

void RTC_SETTINGS_ENCODE(const RTC_SETTINGS *s, u8 out[kRTC_SETTINGS_SIZE]) {
  // Clears the gaps between the fields too, so equal settings give equal bytes there.
  std::memset(out, 0, kRTC_SETTINGS_SIZE);
  bytes::put_u32_le(out, s->options);
  std::memcpy(out + kSetMaster, s->master, kRTC_ADDRESS_SIZE);
  for (int i = 0; i < 3; ++i) bytes::put_s16_le(out + kSetSources + 2 * i, s->source[i]);
  TC100_SETTINGS_ENCODE(&s->reader, out + kSetReader);
}

// The table is copied, so the caller's need not outlive the call; null removes the link layer. A
// client made through one table is later passed to whichever table is current, so change it only
// while no clock has a client.
void RTC_SET_CLIENT_PROCS(const RTC_CLIENT_PROCS *procs) {
  gClientInstalled = procs != nullptr;
  gClient = procs ? *procs : RTC_CLIENT_PROCS{};
}

namespace {
void open_monitor(RTC_CLOCK *c);
void monitor_idle(RTC_CLOCK *c);
}  // namespace

// ---- creation -----------------------------------------------------------------------------

RTC_CLOCK *RTC_NEW(const RTC_SETTINGS *settings) {
  auto *c = mem_new_cleared<RTC_CLOCK>();
  if (!c) return nullptr;
  // The block is raw cleared memory, so the atomic is constructed in place. Its start value is
  // sign 0, packed as 1 << 48; an all-zero word would unpack as sign -1.
  new (&c->published) std::atomic<u64>(pack_offset(0, 0, 0));
  // The clock works from its own copy. The fallback below changes that copy and leaves the
  // caller's settings as they were.
  c->settings = *settings;
  c->fixedDay = day_of_2005();
  if (selected(c, 1, kRTC_SOURCE_TC_READER) || selected(c, 2, kRTC_SOURCE_TC_READER)) {
    c->reader = TC100_NEW(&c->settings.reader, _RTC_TC100_CALLBCK, c);
    // Without a reader, the selections that asked for one fall back to the local source, so the
    // reader callback's test of both selections no longer matches.
    if (!c->reader)
      for (int i = 1; i < 3; ++i)
        if (selected(c, i, kRTC_SOURCE_TC_READER)) c->settings.source[i] = kRTC_SOURCE_LOCAL;
  }
  if (c->settings.options & kRTC_OPT_MONITOR) open_monitor(c);
  if (c->settings.options & kRTC_OPT_CLOCK_SOURCE) QX_ASYNC_CLOCK_SET_SOURCE(_RTC_TIMESOURCE, c);
  // The link is made only when all three selections name the master; a mixed choice gets no
  // client.
  if (selected(c, 0, kRTC_SOURCE_MASTER) && selected(c, 1, kRTC_SOURCE_MASTER) && selected(c, 2, kRTC_SOURCE_MASTER))
    make_link(c);
  // Registered after the monitor and the link exist, because the hook rests for good when it finds
  // neither.
  c->linkHook = QX_CORE_HOOK_REGISTER_EXTENDED(_RTC_TM_IDLE, c, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                               QXP("RTC"), 0);
  if (c->settings.options & kRTC_OPT_JUMP_WATCH) {
    // Takes the starting point of the first interval, time and ticks together, so that the first
    // check has something to compare with.
    QXT_GET(&c->jumpLast);
    c->jumpTick = TickCount();
    c->jumpHook = QX_CORE_HOOK_REGISTER_EXTENDED(_RTC_JMP_IDLE, c, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                                 QXP("RTC-JMP"), 0);
  }
  MEM_LLD_LINK_BEFORE(c, &gRTCS);
  return c;
}

// ---- station time -------------------------------------------------------------------------

u32 RTC_GET_TIME2(RTC_CLOCK *c, QXT_TIME *out) {
  // Without a clock the answer is 0 and *out is left untouched.
  if (!c) return 0;
  QXT_TIME t;
  // This must be the clock _RTC_CHANGE measures against, or the published offset would not fit it.
  // The offset is loaded once, so sign, days and frames belong to the same measurement even if a
  // new one is published meanwhile.
  const u32 us = QX_ASYNC_CLOCK_RTC_TIME(&t);
  s16 sign, days;
  u32 frames;
  unpack_offset(c->published.load(std::memory_order_acquire), &sign, &days, &frames);
  // Sign 1 means the system clock was ahead of the reference. If it read 10:00:05:00 against
  // 10:00:03:00 at 25 frames a second, 50 frames are published and subtracted here; sign -1 adds
  // them instead, and sign 0 leaves the time alone.
  if (sign == 1) {
    t.day -= days;
    QXT_SUB_FRAMES(&t, frames);
  } else if (sign == -1) {
    t.day += days;
    QXT_ADD_FRAMES(&t, frames);
  }
  // Comes after the correction, which may itself move the day.
  if (c->settings.options & kRTC_OPT_FIXED_DATE) t.day = c->fixedDay;
  if (out) *out = t;
  return us;
}

void RTC_GET_TIME(RTC_CLOCK *c, QXT_TIME *out) { RTC_GET_TIME2(c, out); }

u32 _RTC_TIMESOURCE(QXT_TIME *out, s32, void *, void *clock) {
  return RTC_GET_TIME2(static_cast<RTC_CLOCK *>(clock), out);
}

void *RTC_GET_PIPE(RTC_CLOCK *c) {
  if (!c || !c->client || !gClientInstalled) return nullptr;
  return gClient.Pipe(c->client);
}

// Measures the system clock against a reference time that is valid now. Callers set the valid
// flags first, since synced is worked out from them here on each call, even when the offset has
// not moved.
bool _RTC_CHANGE(RTC_CLOCK *c, const QXT_TIME *reference) {
  QXT_TIME sys;
  QX_ASYNC_CLOCK_RTC_TIME(&sys);
  QXD_DURATION d;
  const s16 sign = s16(QXT_COMPARE(&sys, reference, &d));
  if (d.total != c->offsetFrames || sign != c->offsetSign) {
    // Taken by the monitor to light the offset lamp; readers of the time use only the published
    // word.
    c->offsetChanged = 1;
    c->offsetSign = sign;
    c->offsetFrames = d.total;
    c->offsetDays = s16(d.days);
    // The release store pairs with the acquire load in RTC_GET_TIME2. The separate offset fields
    // above are not atomic, so code on another thread should read the published word.
    c->published.store(pack_offset(sign, s16(d.days), d.total), std::memory_order_release);
  }
  c->synced = c->valid[0] && c->valid[1] && c->valid[2];
  return c->synced;
}

// ---- master link ------------------------------------------------------------------------

void _RTC_TM_IDLE(void *clock) {
  auto *c = static_cast<RTC_CLOCK *>(clock);
  // Without a link there is nothing to service or ask for, and without the monitor nobody
  // reads the pass count: the step has no work in any later pass (both are made only at
  // creation, before the hook).
  if (!c->monitor && !c->client) {
    QX_CORE_HOOK_REST();
    return;
  }
  count_pass(c);
  if (c->monitor) monitor_idle(c);
  // Runs before the timeout test, so an answer delivered during this call clears requestPending
  // before the request could be given up as lost.
  if (c->client) gClient.Idle(c->client);
  if (!TIMEOUT_IS_EXPIRED(c->requestTimeout)) return;
  // A request the master never answered is given up once its time is over, and asked again:
  // otherwise one lost answer would stop the link while it still shows as connected.
  if (c->requestPending) link_lost(c);
  c->requestPending = 0;
  // May set requestPending again, so it has to follow the clearing above. The timeout is then
  // restarted whether or not a request went out, which also spaces the reconnect attempts.
  request_time(c);
  c->requestTimeout = TIMEOUT_MARK(0, kRequestSeconds);
}

void _RTC_TM_DATA(void *clock, s32 code, void *data, u32 size, void *) {
  auto *c = static_cast<RTC_CLOCK *>(clock);
  if (data && code == kRTC_TIME_REQUEST) {
    // Both accepted sizes start with the same 8 bytes: four time bytes, then the day as a
    // big-endian number. Of a 20-byte answer the rest is not read. Any other size leaves the
    // offset alone but still ends the pending request.
    if (size == 8 || size == 20) {
      const u8 *p = static_cast<const u8 *>(data);
      QXT_TIME t;
      t.time = {p[0], p[1], p[2], p[3]};
      t.day = bytes::get_s32_be(p + 4);
      // Must precede _RTC_CHANGE, which derives synced from these flags.
      set_valid(c, 1);
      _RTC_CHANGE(c, &t);
      link_answered(c);
    }
    c->requestPending = 0;
  }
  // The callback owns the data block, so every path ends here, including codes it does not handle;
  // an early return would leak the block.
  MEM_DISPOSE_PTR(&data);
}

// Moves the next non-zero address to the front and keeps the cyclic order. {A, 0, B, 0} becomes
// {0, B, 0, A} after one turn, then {B, 0, A, 0}, and stops. A single address is back in front
// after at most four turns, and four zeros stay as they are.
void _RTC_ROTATE_ADDRESSES(u32 a[4]) {
  for (int turn = 0; turn < 4; ++turn) {
    const u32 first = a[0];
    a[0] = a[1];
    a[1] = a[2];
    a[2] = a[3];
    a[3] = first;
    if (a[0]) return;
  }
}

void _RTC_TM_STATUS(void *pipe, s32 code, void *clock) {
  auto *c = static_cast<RTC_CLOCK *>(clock);
  switch (code) {
    // "Resumed" and "Suspended" follow the master's answers (link_answered, link_lost), so a
    // reopened or lost pipe reports nothing of its own.
    case kRTC_PIPE_REOPENED:
    case kRTC_PIPE_OPENED:
      if (gClientInstalled) gClient.SendIdent(pipe);
      return;
    case kRTC_PIPE_LOST:
    case kRTC_PIPE_OPEN_FAILED:
      // Only the pipe's address is changed here. The reconnect itself comes from request_time at a
      // later idle step, which reads this rotated address back.
      if (gClientInstalled && pipe) {
        u8 address[kRTC_ADDRESS_SIZE];
        gClient.PipeAddress(pipe, address);
        u32 a[4];
        gClient.GetAddresses(address, a);
        _RTC_ROTATE_ADDRESSES(a);
        gClient.SetAddresses(address, a);
        gClient.SetPipeAddress(pipe, address);
      }
      [[fallthrough]];
    case kRTC_PIPE_CLOSED:
      link_lost(c);
      c->requestPending = 0;
      // The published offset is kept, so station time runs on with the last correction while the
      // clock is shown as not synced.
      c->synced = 0;
      set_valid(c, 0);
      c->error = 1;
      return;
    default:
      return;
  }
}

// ---- reader -------------------------------------------------------------------------------

void _RTC_TC100_CALLBCK(TC100_READER *, u16 message, const SMPTE_TIME *time, u8 locked, void *clock) {
  auto *c = static_cast<RTC_CLOCK *>(clock);
  if (message == kTC100_MSG_OVERFLOW) {
    c->error = 1;
    return;
  }
  if (message != kTC100_MSG_READING || !time) return;
  // Measures the gap since the previous reading, then marks this one. A result of 0 leaves the
  // last interval standing. This comes before the test of the selections, so the interval is kept
  // up whatever they are.
  if (const s64 us = QX_STOPWATCH_MEASURE(&c->stopwatch, nullptr, 1, 0)) c->readerInterval = u32(us);
  QX_STOPWATCH_MARK(&c->stopwatch);
  if (!selected(c, 1, kRTC_SOURCE_TC_READER) || !selected(c, 2, kRTC_SOURCE_TC_READER)) return;
  // Stays set after the first locked reading; until then lastLocked holds no real time to compare
  // with.
  if (!c->lockSeen) c->lockSeen = locked;
  if (locked) c->lastLocked = *time;
  // The second half of each minute never moves the offset.
  if (c->lockSeen && time->hours <= 23 && time->minutes <= 59 && time->seconds <= 30 &&
      s32(SMPTE_DIF(c->lastLocked, *time, false)) <= 49) {
    QXT_TIME t;
    // The reading has no date, so the day comes from the system clock and is adjusted when the two
    // lie on different sides of midnight. A reading of 23:59:59 at system time 00:00:01 belongs to
    // the day before; 00:00:01 at 23:59:59 belongs to the day after. The system's hour is needed
    // for both tests, so t.time is replaced after them.
    QXT_RTC_GET(&t);
    if (time->hours >= 20 && t.time.hours <= 3) --t.day;
    if (time->hours <= 3 && t.time.hours >= 20) ++t.day;
    t.time = *time;
    set_valid(c, 1);
    _RTC_CHANGE(c, &t);
  }
  // Has to follow _RTC_CHANGE, which may just have set synced. An unlocked reading close to the
  // last locked one can therefore still move the offset, but the clock does not count as synced.
  if (!locked) {
    c->valid[0] = c->valid[1] = 0;
    c->synced = 0;
  }
}

// ---- jump watch ---------------------------------------------------------------------------

void _RTC_JMP_IDLE(void *clock) {
  auto *c = static_cast<RTC_CLOCK *>(clock);
  const u32 now = TickCount();
  // Unsigned subtraction stays right when the tick count wraps. Intervals under half a second (30
  // ticks) are left to accumulate.
  const u32 ticks = now - c->jumpTick;
  if (ticks < 30) return;
  QXT_TIME t;
  RTC_GET_TIME(c, &t);
  QXD_DURATION d;
  const s32 s = QXT_COMPARE(&t, &c->jumpLast, &d);
  // Frames times 60 and ticks times frame rate are the same unit, so their difference divided by
  // 60 is in frames. At 25 frames a second, 60 ticks expect 60 * 25 = 1500; an advance of 30
  // frames gives 1800, a deviation of 5. The square, 25, exceeds 9, so deviations of more than 3
  // frames are reported.
  const double f60 = double(u32(d.total * 60u));
  const double deviation = (f60 - double(ticks) * double(gFPS.load())) / (60.0 * (s == 0 ? 1 : s));
  if (deviation * deviation > 9) {
    Str255 text;
    STR_COPY(text, QXP("Time Jump: "));
    STR_ADD_NUM(text, s64(deviation));
    QX_CORE_ERROR(text, 0, QXP("RTC"));
    if (s == -1) QX_CORE_ERROR(QXP("Time Set Back!"), 0, QXP("RTC"));
  }
  // The new reading becomes the base even after a jump, so one jump is not reported again at the
  // next check.
  c->jumpLast = t;
  c->jumpTick = now;
}

// ---- monitor window ---------------------------------------------------------------------

namespace {

// A lamp lit when its flag was set (the flag is taken), out once its time is over.
u8 lamp(u8 *flag, s32 *mark) {
  if (*flag) {
    *flag = 0;
    *mark = TIMEOUT_MARK(0, kRTC_LAMP_SECONDS);
  }
  // A mark of 0 means the lamp has never been lit, so it is not handed to the timeout test.
  return *mark && !TIMEOUT_IS_EXPIRED(*mark);
}

}  // namespace

// Fills the view from the clock and takes the two lamp flags as it goes. It changes the clock, so
// it is no plain read: a raised flag lives on afterwards only in the lamp's time mark.
void _RTC_MONITOR_IDLE(RTC_CLOCK *c, RTC_MONITOR_VIEW *v) {
  QXT_TIME t;
  RTC_GET_TIME(c, &t);
  v->time = t.time;
  v->offsetFrames = c->offsetFrames;
  v->dayChanged = t.day != c->displayedDay;
  if (v->dayChanged) c->displayedDay = t.day;
  v->day = c->displayedDay;
  v->synced = c->synced;
  v->offsetLamp = lamp(&c->offsetChanged, &c->offsetLamp);
  v->errorLamp = lamp(&c->error, &c->errorLamp);
  v->passes = c->passesLastSecond;
  v->response = 0;
  v->readerInterval = c->readerInterval;
}

bool _RTC_MONITOR_CLICK(RTC_CLOCK *c, s16 element) {
  if (element == kRTC_MONITOR_ERROR_LAMP) c->error = 0;
  return element == kRTC_MONITOR_SYNCED_LAMP || element == kRTC_MONITOR_ERROR_LAMP || element == kRTC_MONITOR_CAPTION;
}

namespace {

constexpr u32 kMonitorKind = 16481;  // close box, document, utility frame, placed by title

// The LCDs of numbers, with their titles, and the lamps with their colours.
struct MonitorNumber {
  s16 element;
  const char *title;
  u32 RTC_MONITOR_VIEW::*value;
};
const MonitorNumber kMonitorNumbers[] = {
    {.element = 5, .title = "Offset", .value = &RTC_MONITOR_VIEW::offsetFrames},
    {.element = 8, .title = "Idle's p/s", .value = &RTC_MONITOR_VIEW::passes},
    {.element = 9, .title = "Rem. Response", .value = &RTC_MONITOR_VIEW::response},
    {.element = 10, .title = "TC Read Interval", .value = &RTC_MONITOR_VIEW::readerInterval},
};
struct MonitorLamp {
  s16 element;
  u8 RTC_MONITOR_VIEW::*lit;
  s16 colour;
};
const MonitorLamp kMonitorLamps[] = {
    {.element = kRTC_MONITOR_SYNCED_LAMP, .lit = &RTC_MONITOR_VIEW::synced, .colour = kQX_GDI_GREEN},
    {.element = kRTC_MONITOR_ERROR_LAMP, .lit = &RTC_MONITOR_VIEW::errorLamp, .colour = kQX_GDI_RED},
    {.element = 4, .lit = &RTC_MONITOR_VIEW::offsetLamp, .colour = kQX_GDI_YELLOW},
};
constexpr s16 kMonitorTime = 1, kMonitorDate = 6;

const QX_DITL_ITEM *monitor_item(const RTC_CLOCK *c, s16 element) {
  // Elements count from 1 and the items from 0. Null covers a missing item list as well as a
  // number outside it.
  if (!c->monitorItems || element < 1) return nullptr;
  if (u32(element) > MEM_DB_OBJCOUNT(c->monitorItems, sizeof(QX_DITL_ITEM))) return nullptr;
  return &c->monitorItems[element - 1];
}

bool same_view(const RTC_MONITOR_VIEW &a, const RTC_MONITOR_VIEW &b) {
  // dayChanged is not compared, since a different day already shows in the day field.
  return SMPTE_TO_WORD(a.time) == SMPTE_TO_WORD(b.time) && a.synced == b.synced && a.errorLamp == b.errorLamp &&
         a.offsetLamp == b.offsetLamp && a.offsetFrames == b.offsetFrames && a.day == b.day &&
         a.passes == b.passes && a.response == b.response && a.readerInterval == b.readerInterval;
}

constexpr s16 kLampIndent = 16;  // the caption starts beside the LED

const MonitorLamp *lamp_of(s16 element) {
  for (const MonitorLamp &l : kMonitorLamps)
    if (l.element == element) return &l;
  return nullptr;
}

// What an element of the monitor shows as text and how far in from its left edge; false for an
// element without text.
bool monitor_text(const RTC_CLOCK *c, s16 element, StringPtr text, s16 *indent) {
  const QX_DITL_ITEM *item = monitor_item(c, element);
  if (!item) return false;
  const RTC_MONITOR_VIEW &v = c->shown;
  *indent = 0;
  if (element == kMonitorTime) {
    SMPTE_TIME2STRING(v.time, text, true);
    return true;
  }
  if (element == kMonitorDate) {
    DT_DATE d{};
    d.gdn = v.day;
    DT_GDN_TO_DATE(&d);
    DT_DATE_TO_STRING(&d, kDT_STYLE_SHORT, text);
    return true;
  }
  if (lamp_of(element)) {
    // A lamp's caption is the text of its dialog item, while the number displays take their titles
    // from the table above.
    STR_COPY(text, item->text);
    *indent = kLampIndent;
    return true;
  }
  for (const MonitorNumber &n : kMonitorNumbers)
    if (n.element == element) {
      STR_COPY(text, QXP(n.title));
      STR_ADD(text, QXP(" "));
      STR_ADD_NUM(text, v.*n.value);
      return true;
    }
  return false;
}

// Text in an element's rectangle, on the window's background.
void draw_text(QX_VIEW *view, const QX_DITL_ITEM *item, ConstStringPtr text, s16 indent) {
  Rect r = item->bounds;
  // Erases the item's whole rectangle before the indent is applied, so old text does not show
  // through.
  QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &r, nullptr);
  r.left = s16(r.left + indent);
  GDI_FORE_COLOR(&view->gdi, kQX_GDI_BLACK);
  DRW_STRING_BOX(&view->gdi, text, r, 0);
}

void draw_monitor(RTC_CLOCK *c, QX_VIEW *view) {
  const u32 count = c->monitorItems ? MEM_DB_OBJCOUNT(c->monitorItems, sizeof(QX_DITL_ITEM)) : 0;
  for (s16 e = 1; u32(e) <= count; ++e) {
    Str255 text;
    s16 indent = 0;
    if (!monitor_text(c, e, text, &indent)) continue;
    // Not null here: monitor_text has already answered true for this element, which it does only
    // when the item exists.
    const QX_DITL_ITEM *item = monitor_item(c, e);
    draw_text(view, item, text, indent);
    if (const MonitorLamp *l = lamp_of(e)) {
      // The LED is drawn after the text because draw_text erases the area it stands in. It is 12
      // pixels wide, which leaves 4 before the caption at 16.
      const Rect led{s16(item->bounds.top + 2), item->bounds.left, s16(item->bounds.top + 14),
                     s16(item->bounds.left + 12)};
      const RGBColor colour = GDI_COLOR_2_RGB(l->colour);
      DRW_DRAW_LED(&view->gdi, &colour, &led, c->shown.*l->lit);
    }
  }
}

s16 element_at(const RTC_CLOCK *c, Point p) {
  const u32 n = c->monitorItems ? MEM_DB_OBJCOUNT(c->monitorItems, sizeof(QX_DITL_ITEM)) : 0;
  for (u32 i = 0; i < n; ++i) {
    const Rect &r = c->monitorItems[i].bounds;
    // Right and bottom edges are outside, so a point on a shared border belongs to one element.
    // With overlapping items the lower number wins, and 0 means no element was hit.
    if (p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right) return s16(i + 1);
  }
  return 0;
}

constexpr u32 kMonitorWindowId = FOURCC("RTCL");

void close_monitor(RTC_CLOCK *c) {
  // The window may have been killed elsewhere, so its existence is checked first. The view goes
  // unreleased here because it belongs to the window; clearing both pointers keeps the idle step
  // from drawing into it.
  if (c->monitorWindow && QX_WIND_EXISTS(c->monitorWindow)) QX_WIND_KILL(c->monitorWindow);
  c->monitorWindow = nullptr;
  c->monitor = nullptr;
  DISPOSE_RESOURCE(c->monitorItems);
  c->monitorItems = nullptr;
}

// The window's messages reach the view hook's drawing and clicks; its close box hides it like
// any other window's, and the Window menu shows it again.
s32 monitor_window_hook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *clock) {
  switch (message) {
    case kQX_WIND_MSG_DRAW:
      return _RTC_MONITOR(w->view, kQX_VIEW_MSG_DRAW, ptr, clock);
    case kQX_WIND_MSG_CLICK:
      return _RTC_MONITOR(w->view, kQX_VIEW_MSG_CONTENT_CLICK, ptr, clock);
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  }
}

// A window of the window layer, so that the Window menu lists it, with the view size and place
// of dialog 4670 (its items are drawn here, not made into elements).
void open_monitor(RTC_CLOCK *c) {
  c->monitorWindow = QX_WIND_NEW_EXT(0, kMonitorKind, monitor_window_hook, c, 0, nullptr, kMonitorWindowId);
  // Without a window c->monitor stays null, and the idle step then skips the monitor.
  if (!c->monitorWindow) return;
  c->monitor = c->monitorWindow->view;
  c->monitorItems = static_cast<QX_DITL_ITEM *>(GET_RESOURCE(FOURCC("DITL"), kRTC_MONITOR_DIALOG));
  // The dialog's rectangle (global, big-endian at the start of its 'DLOG').
  if (ResHandle dlog = Get1Resource(FOURCC("DLOG"), kRTC_MONITOR_DIALOG)) {
    if (dlog->size >= 8) {
      // The order is top, left, bottom, right. With 40, 10, 240 and 310 the view becomes 300 wide
      // and 200 high, placed at left 10, top 40.
      const s16 top = bytes::get_s16_be(dlog->data), left = bytes::get_s16_be(dlog->data + 2);
      const s16 bottom = bytes::get_s16_be(dlog->data + 4), right = bytes::get_s16_be(dlog->data + 6);
      QX_VIEW_SET_SIZE(c->monitor, s16(right - left), s16(bottom - top), 0);
      QX_VIEW_SET_POS_EXTENDED(c->monitor, left, top, 1);
    }
    ReleaseResource(dlog);
  }
  Str255 title;
  STR_COPY(title, QXP("Real-Time-Clock"));
  QX_WIND_SET_PROPERTY(c->monitorWindow, kQX_WIND_PROP_TITLE, 0, title);
  // Fills the shown state before the window appears, since drawing reads c->shown and not the
  // clock.
  _RTC_MONITOR_IDLE(c, &c->shown);
  QX_WIND_SHOW_PREFERED(c->monitorWindow);
  // A first start has no saved place: the window shows where its resource puts it.
  if (!QX_VIEW_IS_VISIBLE(c->monitor)) QX_WIND_SHOW(c->monitorWindow);
}

void monitor_idle(RTC_CLOCK *c) {
  RTC_MONITOR_VIEW v{};
  _RTC_MONITOR_IDLE(c, &v);
  if (same_view(v, c->shown)) return;
  // Stored before the draw, which takes its values from c->shown.
  c->shown = v;
  QX_VIEW_DRAW(c->monitor);
}

}  // namespace

// Works out the rectangle that an element's text covers, or answers false without a monitor, a
// clock, a result pointer or a text. A lamp whose item starts at 100, with a caption 60 pixels
// wide, gives left 116 and right 116 + 10 + 60 = 186.
bool _RTC_MONITOR_TEXT_RECT(RTC_CLOCK *c, s16 element, Rect *out) {
  Str255 text;
  s16 indent = 0;
  if (!c || !c->monitor || !out || !monitor_text(c, element, text, &indent)) return false;
  const Rect &b = monitor_item(c, element)->bounds;
  QX_GDI *g = &c->monitor->gdi;
  const s16 line = QX_FONTS_GET_HEIGHT(QX_FONTS_FIND_BY_NAME(g->fontName), g->size);
  // DRW_STRING_BOX sets one line 5 pixels in with its baseline a line down, and wraps a text
  // that leaves less than 5 pixels beside it; descenders reach about a quarter line lower.
  const s16 left = s16(b.left + indent);
  *out = Rect{b.top, left, s16(b.top + line + line / 4), s16(left + 10 + GDI_GET_TEXT_WIDTH(g, text))};
  return true;
}

s32 _RTC_MONITOR(QX_VIEW *view, s16 message, void *ptr, void *clock) {
  auto *c = static_cast<RTC_CLOCK *>(clock);
  switch (message) {
    case kQX_VIEW_MSG_DRAW:
      draw_monitor(c, view);
      return 0;
    case kQX_VIEW_MSG_CONTENT_CLICK:
      // A click without a point counts as not handled.
      return ptr && _RTC_MONITOR_CLICK(c, element_at(c, *static_cast<Point *>(ptr)));
    case kQX_VIEW_MSG_CLOSE_BOX:
      return 1;
    default:
      return 0;
  }
}

// ---- preference panel -------------------------------------------------------------------

namespace {

// The panel's check boxes and the option each shows.
struct OptionBox {
  s16 element;
  u32 option;
};
const OptionBox kOptionBoxes[] = {
    {1, kRTC_OPT_MONITOR},    {8, kRTC_OPT_CLOCK_SOURCE}, {9, kRTC_OPT_FIXED_DATE},
    {10, kRTC_OPT_JUMP_WATCH}, {11, 0x20},
};
// The popups and set-up buttons run in parallel, so button 6 belongs to popup 2 + 6 - 5 = 3, the
// second selection. Renumbering either group breaks this arithmetic.
constexpr s16 kSourcePopup = 2;   // 2, 3, 4: the three selections
constexpr s16 kMasterButton = 5;  // 6, 7: the second and third selection's set-up

// There is one master address for all selections, so each set-up button that leads here edits the
// same one, directly in the settings.
void edit_master(RTC_SETTINGS *s) { TC100_SELECT_HOST(s->master, QXP("Setup Connection:")); }

}  // namespace

s32 _RTC_EDIT_PREFS(RTC_PREFS_FORM *f, s16 message, s16 element, RTC_SETTINGS *s) {
  switch (message) {
    case kC_DLG_MSG_OPEN:
      // The form's values are indexed by element number, so the array has to reach the highest
      // element listed in kOptionBoxes.
      std::memset(f->value, 0, sizeof f->value);
      for (const OptionBox &b : kOptionBoxes) f->value[b.element] = (s->options & b.option) != 0;
      for (int i = 0; i < 3; ++i) f->value[kSourcePopup + i] = u16(s->source[i]);
      return 1;
    case kC_DLG_MSG_PAGE_OK:
      // Changes only the bits that have a check box; other option bits pass through unchanged.
      for (const OptionBox &b : kOptionBoxes)
        s->options = f->value[b.element] ? s->options | b.option : s->options & ~b.option;
      for (int i = 0; i < 3; ++i) s->source[i] = s16(f->value[kSourcePopup + i]);
      return 1;
    case kC_DLG_MSG_HIT:
      if (element == kMasterButton) {
        edit_master(s);
        return 1;
      }
      if (element == kMasterButton + 1 || element == kMasterButton + 2) {
        // The popup as it shows now, whatever is stored.
        if (f->value[kSourcePopup + element - kMasterButton] == kRTC_SOURCE_TC_READER)
          TC100_EDIT_PREFS(&s->reader);
        else
          edit_master(s);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

void _RTC_TEST_RESET() {
  // The time source may still point at one of the clocks freed below, so it is removed first.
  QX_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
  while (gRTCS) {
    RTC_CLOCK *c = gRTCS;
    // Both hooks carry the clock as their context and must be gone before it is freed.
    QX_CORE_HOOK_UNREGISTER(c->linkHook);
    QX_CORE_HOOK_UNREGISTER(c->jumpHook);
    MEM_LLD_UNLINK(c, &gRTCS);
    close_monitor(c);
    // CLS_CLIENT_KILL fits only clients that this layer's own Init made; a client from another
    // table is left to whoever supplied that table.
    if (c->client && gClientInstalled && gClient.Init == kCommClient.Init) CLS_CLIENT_KILL(client_of(c->client));
    MEM_DISPOSE_PTR(&c);
  }
  // Comes last, because the loop compares the table in force to decide how a client is released.
  RTC_SET_CLIENT_PROCS(&kCommClient);
}
