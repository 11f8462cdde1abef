// Pipes and listeners: the transport table, the generic operations, the local dummy and the
// open and close notifications shared by the transports.
#include "cls_pipes.h"

#include <algorithm>

#include "cls_core.h"
#include "cls_dnr.h"
#include "cls_pad.h"
#include "cls_pipe_adsp.h"
#include "cls_pipe_cmtb.h"
#include "cls_pipe_mtcp.h"
#include "qx_core.h"
#include "qx_str.h"

namespace {

// Carries pipe and listener operations to the transport for their kind. Creating a pipe finds its
// row in a table and copies the data procedures into the pipe, so reads and writes call them
// directly, while open, idle, close and kill look the row up again by the stored kind. The pipe's
// flags are the shared state: notifications and idle use them to tell a first open from a
// reconnect and a wanted close from a lost connection. Owners create, open, idle regularly and
// finally kill a pipe; listeners follow the same pattern through a smaller table.
CLS_MODKEYS_PROC gModKeys = nullptr;

// ---- the local dummy: no peer, nothing moves -----------------------------------------------

bool dummy_read(CLS_PIPE *pipe, void *, u16 *count) {
  // Nothing was read, so nothing is reported as read.
  if (count) *count = 0;
  // An open dummy answers true with 0 bytes, so a caller sees a quiet connection and not a failed
  // read.
  return CLS_PIPE_IS_OPEN(pipe);
}
// The count is left as it came in, so the whole write passes as accepted: 200 bytes offered to
// CLS_PIPE_WRITE_EXTENDED return 200, though they go nowhere.
bool dummy_write(CLS_PIPE *pipe, const void *, u16 *) { return CLS_PIPE_IS_OPEN(pipe); }
bool dummy_count(CLS_PIPE *pipe, u16 *bytes) {
  if (bytes) *bytes = 0;
  return CLS_PIPE_IS_OPEN(pipe);
}
// Always done, so a waiting write ends at its first poll.
s16 dummy_wdone(CLS_PIPE *) { return 0; }

// There is no peer to wait for, so OPENED is raised before the call returns, for the asynchronous
// open too. The flag is set first because the hook may test it.
bool dummy_open(CLS_PIPE *pipe, const CLS_ADR *) {
  pipe->flags |= kCLS_PIPE_FLAG_OPEN;
  _CLS_PIPE_STATUS(pipe, kCLS_PIPE_MSG_OPENED);
  return true;
}
// The flag goes before the status, so a hook that asks CLS_PIPE_IS_OPEN already gets false.
bool dummy_close(CLS_PIPE *pipe) {
  pipe->flags &= ~kCLS_PIPE_FLAG_OPEN;
  _CLS_PIPE_STATUS(pipe, kCLS_PIPE_MSG_CLOSED);
  return true;
}

// Fits the TCP call to the table's signature. Only the first address is used, so the caller must
// have resolved adr. The cast keeps the port's 16 bits: 50000 travels as -15536.
bool tcp_open_async(CLS_PIPE *pipe, const CLS_ADR *adr) {
  return CLS_PIPE_TCP_OPEN_ASYNC(pipe, adr->address[0], s16(adr->port));
}

// One row per pipe kind; a kind without a row cannot be created.
struct Transport {
  s16 kind;
  // Null when the kind needs no preparation. A false result makes CLS_PIPE_NEW_EXTENDED free the
  // pipe and return null.
  bool (*init)(CLS_PIPE *pipe, u8 serverSide, u16 port, ConstStringPtr nbpName, ConstStringPtr nbpType);
  bool (*open)(CLS_PIPE *pipe, const CLS_ADR *adr);
  bool (*openAsync)(CLS_PIPE *pipe, const CLS_ADR *adr);
  // May be null; CLS_PIPE_IDLE then returns 0.
  s16 (*idle)(CLS_PIPE *pipe);
  // Called without a null test, so every row must supply it, as it must open and openAsync.
  bool (*close)(CLS_PIPE *pipe);
  // Null means there is no transport record to free: CLS_PIPE_KILL then just closes the pipe if it
  // is open.
  void (*kill)(CLS_PIPE *pipe);
  // Copied into each pipe at creation. All four are called untested, so a row may not leave one
  // out.
  CLS_PIPE_PROCS procs;
  CLS_PIPE_GATHER_PROC gather = nullptr;
  CLS_PIPE_GATHER_PROC gatherNow = nullptr;
  CLS_PIPE_SCATTER_PROCS scatter = {};
};

// Rows are found by kind, so their order does not matter. A row that names no gather or scatter
// procedures gets null ones, and CLS_PIPE_READ_SCATTER and CLS_PIPE_UNREAD then return false for
// its pipes.
const Transport kTransports[] = {
    {.kind = kCLS_KIND_APPLETALK,
     .init = CLS_PIPE_ADSP_INIT,
     .open = CLS_PIPE_ADSP_OPEN,
     .openAsync = CLS_PIPE_ADSP_OPEN_ASYNC,
     .idle = CLS_PIPE_ADSP_IDLE,
     .close = CLS_PIPE_ADSP_CLOSE,
     .kill = CLS_PIPE_ADSP_KILL,
     .procs = {CLS_PIPE_ADSP_READ, CLS_PIPE_ADSP_WRITE, CLS_PIPE_ADSP_COUNT, CLS_PIPE_ADSP_WDONE}},
    {.kind = kCLS_KIND_TCPIP,
     .init = CLS_PIPE_TCP_INIT,
     .open = CLS_PIPE_TCP_OPEN,
     .openAsync = tcp_open_async,
     .idle = CLS_PIPE_TCP_IDLE,
     .close = CLS_PIPE_TCP_CLOSE,
     .kill = CLS_PIPE_TCP_KILL,
     .procs = {CLS_PIPE_TCP_READ, CLS_PIPE_TCP_WRITE, CLS_PIPE_TCP_COUNT, CLS_PIPE_TCP_WDONE},
     .gather = CLS_PIPE_TCP_WRITE_GATHER,
     .gatherNow = CLS_PIPE_TCP_WRITE_NOW,
     .scatter = {CLS_PIPE_TCP_READ_SCATTER, CLS_PIPE_TCP_UNREAD, CLS_PIPE_TCP_COUNTED}},
    // Serial opens synchronously either way (dialling when the port is a modem).
    {.kind = kCLS_KIND_SERIAL,
     .init = CLS_PIPE_CMTB_INIT,
     .open = CLS_PIPE_CMTB_OPEN,
     .openAsync = CLS_PIPE_CMTB_OPEN,
     .idle = CLS_PIPE_CMTB_IDLE,
     .close = CLS_PIPE_CMTB_CLOSE,
     .kill = CLS_PIPE_CMTB_KILL,
     .procs = {CLS_PIPE_CMTB_READ, CLS_PIPE_CMTB_WRITE, CLS_PIPE_CMTB_COUNT, CLS_PIPE_CMTB_WDONE}},
    {.kind = kCLS_KIND_LOCAL,
     .init = nullptr,
     .open = dummy_open,
     .openAsync = dummy_open,
     .idle = nullptr,
     .close = dummy_close,
     .kill = nullptr,
     .procs = {dummy_read, dummy_write, dummy_count, dummy_wdone}},
};

// Null for a kind without a row. Callers must test for it, since pipe->kind is a plain number that
// the table may not hold.
const Transport *transport_of(s16 kind) {
  for (const Transport &t : kTransports)
    if (t.kind == kind) return &t;
  return nullptr;
}

// Both keys must be down. An installed gModKeys replaces the core's key state entirely.
bool command_option_held() {
  const u16 mods = gModKeys ? gModKeys() : QX_CORE_GET_MODKEYS();
  return (mods & kQX_MOD_COMMAND) && (mods & kQX_MOD_OPTION);
}

// ---- listeners' transports -----------------------------------------------------------------

struct EarTransport {
  s16 kind;
  // All three procedures are called without a null test, so each row has to fill them.
  bool (*init)(CLS_EAR *ear, u16 port, u16 queueLength, ConstStringPtr nbpName, ConstStringPtr nbpType);
  u8 (*idle)(CLS_EAR *ear);
  void (*kill)(CLS_EAR *ear);
};

// Kinds missing here, such as serial and local, cannot listen: CLS_EAR_NEW returns null for them.
const EarTransport kEarTransports[] = {
    {.kind = kCLS_KIND_APPLETALK, .init = CLS_EAR_ADSP_INIT, .idle = CLS_EAR_ADSP_IDLE, .kill = CLS_EAR_ADSP_KILL},
    {.kind = kCLS_KIND_TCPIP, .init = CLS_EAR_TCP_INIT, .idle = CLS_EAR_TCP_IDLE, .kill = CLS_EAR_TCP_KILL},
};

const EarTransport *ear_transport_of(s16 kind) {
  for (const EarTransport &t : kEarTransports)
    if (t.kind == kind) return &t;
  return nullptr;
}

}  // namespace

void _CLS_SET_MODKEYS_PROC(CLS_MODKEYS_PROC proc) { gModKeys = proc; }

// ---- notifications -------------------------------------------------------------------------

void _CLS_PIPE_STATUS(CLS_PIPE *pipe, s16 code) {
  // The hook runs inside this call and its result is dropped, so callers bring flags and fields up
  // to date before raising a status.
  if (pipe && pipe->statusHook) pipe->statusHook(pipe, code, pipe->owner);
}

// For a transport to call once connected; it does not set the OPEN flag itself. RECONNECT decides
// between REOPENED and OPENED and is cleared before the hook runs, so a later ordinary open is not
// reported as a reopening.
void _CLS_PIPE_NOTIFY_OPENED(CLS_PIPE *pipe) {
  pipe->pollState = 0;
  pipe->activityMark = _CLS_MARK(0);
  pipe->flags &= ~kCLS_PIPE_FLAG_OPENING;
  if (pipe->flags & kCLS_PIPE_FLAG_RECONNECT) {
    pipe->flags &= ~kCLS_PIPE_FLAG_RECONNECT;
    _CLS_PIPE_STATUS(pipe, kCLS_PIPE_MSG_REOPENED);
  } else {
    _CLS_PIPE_STATUS(pipe, kCLS_PIPE_MSG_OPENED);
  }
}

// With RECONNECT set the loss is temporary: LOST is raised and CLS_PIPE_IDLE tries again once the
// mark, 10 seconds ahead, has passed. Without it the close is final.
void _CLS_PIPE_NOTIFY_CLOSED(CLS_PIPE *pipe) {
  pipe->flags &= ~kCLS_PIPE_FLAG_OPENING;
  if (pipe->flags & kCLS_PIPE_FLAG_RECONNECT) {
    pipe->reconnectMark = _CLS_MARK(kCLS_RECONNECT_SECONDS);
    _CLS_PIPE_STATUS(pipe, kCLS_PIPE_MSG_LOST);
  } else {
    _CLS_PIPE_STATUS(pipe, kCLS_PIPE_MSG_CLOSED);
  }
  // Comes after the status, so the hook can still read who the peer was.
  _CLS_PIPE_CLEANUP(pipe);
}

// Forgets what belonged to one connection. The peer address record and the KEEP_OPEN, RECONNECT,
// SERVER and KEEP_ALIVE flags stay, because a reconnect needs them.
void _CLS_PIPE_CLEANUP(CLS_PIPE *pipe) {
  pipe->peerAddress = pipe->peerMachineId = pipe->peerPlatform = 0;
  pipe->flags &= ~(kCLS_PIPE_FLAG_LOCAL | kCLS_PIPE_FLAG_OPTION_A | kCLS_PIPE_FLAG_OPTION_B |
                   kCLS_PIPE_FLAG_COMPRESSION | kCLS_PIPE_FLAG_ENCRYPT);
  pipe->pollState = 0;
  // Back to the size noted at creation, so a size set during one connection does not carry over to
  // the next.
  pipe->maxPacketSize = pipe->defaultPacketSize;
  pipe->peerPipeRef = 0;
  std::memset(pipe->peerProcess, 0, sizeof pipe->peerProcess);
  CLS_PAD_PIPE_CLEANUP(pipe);
}

// ---- pipes ---------------------------------------------------------------------------------

CLS_PIPE *CLS_PIPE_NEW_EXTENDED(CLS_PIPE **list, s16 kind, CLS_PIPE_STATUS_HOOK hook, void *owner, u8 serverSide,
                                u16 port, ConstStringPtr nbpName, ConstStringPtr nbpType) {
  if (!list || !CLS_INIT()) return nullptr;
  // Holding command and option turns a serial pipe into the dummy. The changed kind is what gets
  // stored below, so every later lookup finds the dummy's row too.
  if (kind == kCLS_KIND_SERIAL && command_option_held()) kind = kCLS_KIND_LOCAL;
  const Transport *t = transport_of(kind);
  if (!t) return nullptr;
  auto *pipe = mem_new_cleared<CLS_PIPE>();
  if (!pipe) return nullptr;
  MEM_LLD_LINK_BEFORE(pipe, list);
  pipe->kind = u16(kind);
  pipe->owner = owner;
  pipe->statusHook = hook;
  pipe->procs = t->procs;
  pipe->gather = t->gather;
  pipe->gatherNow = t->gatherNow;
  pipe->scatter = t->scatter;
  CLS_ADR_INIT(&pipe->peer);
  // Procedures, owner and hook are in place before init runs. If init fails, the pipe has to leave
  // the list before it is freed, or the list would keep a dangling link.
  if (t->init && !t->init(pipe, serverSide, port, nbpName, nbpType)) {
    MEM_LLD_UNLINK(pipe, list);
    MEM_DISPOSE_PTR(&pipe);
    return nullptr;
  }
  // Taken after init, which may set maxPacketSize. The limit avoids wrapping in 16 bits: 70000
  // becomes 65535, not 4464.
  pipe->defaultPacketSize = u16(std::min<u32>(pipe->maxPacketSize, 65535));
  return pipe;
}

CLS_PIPE *CLS_PIPE_NEW(CLS_PIPE **list, s16 kind, CLS_PIPE_STATUS_HOOK hook, void *owner, u8 serverSide, u16 port) {
  return CLS_PIPE_NEW_EXTENDED(list, kind, hook, owner, serverSide, port, nullptr, nullptr);
}

bool CLS_PIPE_OPEN(CLS_PIPE *pipe, const CLS_ADR *adr) {
  if (!pipe || !adr) return false;
  if (adr->kind == kCLS_KIND_TCPIP && !adr->host[0]) return false;
  const Transport *t = transport_of(s16(pipe->kind));
  if (!t) return false;
  // Resolving writes into the address, so it works on a copy and the caller's stays unchanged.
  CLS_ADR a = *adr;
  if (pipe->kind == kCLS_KIND_APPLETALK) a.resolved = 0;
  // Resolved here, so that the peer kept for a reconnect holds the addresses found.
  if (pipe->kind == kCLS_KIND_TCPIP && !a.resolved && !CLS_DNR_RESOLVE_ADRES(&a, kCLS_DNR_FORWARD))
    return false;
  const bool ok = t->open(pipe, &a);
  // Stored on success only; a failed open leaves the previous peer in place.
  if (ok) pipe->peer = a;
  return ok;
}

bool CLS_PIPE_OPEN_ASYNC(CLS_PIPE *pipe, const CLS_ADR *adr) {
  if (!pipe || !adr) return false;
  // An attempt is already under way, so this reports success and ignores the new address.
  if (pipe->flags & kCLS_PIPE_FLAG_OPENING) return true;
  const Transport *t = transport_of(s16(pipe->kind));
  if (!t) return false;
  CLS_ADR a = *adr;
  if (a.kind == kCLS_KIND_TCPIP) {
    if (!a.host[0]) return false;
    if (!a.resolved && !CLS_DNR_RESOLVE_ADRES(&a, kCLS_DNR_FORWARD)) return false;
  }
  // Stored before the attempt, even if that fails. The transport gets a pointer into the pipe,
  // which outlives this call, unlike the local copy.
  pipe->peer = a;
  return t->openAsync(pipe, &pipe->peer);
}

s16 CLS_PIPE_IDLE(CLS_PIPE *pipe) {
  if (!pipe) return 0;
  // A reconnect is due only if one is wanted, none is already opening and the waiting time has
  // passed.
  if ((pipe->flags & kCLS_PIPE_FLAG_RECONNECT) && !(pipe->flags & kCLS_PIPE_FLAG_OPENING) &&
      _CLS_PASSED(pipe->reconnectMark)) {
    CLS_ADR &peer = pipe->peer;
    peer.resolved = 0;
    peer.nbpRetryCount = 1;
    peer.nbpRetryInterval = 15;
    if (peer.kind == kCLS_KIND_APPLETALK)
      peer.resolved = CLS_PIPE_ADSP_RESOLVE_ADRES(&peer) ? 1 : 0;
    else
      peer.resolved = 1;  // the addresses found before serve again
    // Set before the attempt, so a failed one is followed by another 10 seconds later and not on
    // the next idle call.
    pipe->reconnectMark = _CLS_MARK(kCLS_RECONNECT_SECONDS);
    if (peer.resolved) {
      // CLS_PIPE_OPEN_ASYNC overwrites pipe->peer, so it is handed a separate copy.
      const CLS_ADR again = peer;
      CLS_PIPE_OPEN_ASYNC(pipe, &again);
    }
    return 0;
  }
  const Transport *t = transport_of(s16(pipe->kind));
  return t && t->idle ? t->idle(pipe) : 0;
}

// count carries the wanted size in and the size read out. It is compared with what the last
// CLS_PIPE_COUNT found: after a count of 500, a read of 100 asks the core not to sleep at its next
// yield.
bool CLS_PIPE_READ(CLS_PIPE *pipe, void *buffer, u16 *count) {
  if (!pipe || !count) return false;
  if (*count != pipe->bytesWaiting) QX_CORE_YIELD_NO_SLEEP();  // more input remains
  return pipe->procs.read(pipe, buffer, count);
}

bool CLS_PIPE_READ_SCATTER(CLS_PIPE *pipe, const CLS_PIPE_SPAN *spans, u32 count, u32 *bytes) {
  if (bytes) *bytes = 0;
  // Null read procedure: the transport has no scattered read, and the caller must fall back on
  // CLS_PIPE_READ.
  if (!pipe || !bytes || !pipe->scatter.read) return false;
  u32 wanted = 0;
  for (u32 i = 0; i < count; ++i) wanted += spans[i].length;
  if (wanted != pipe->bytesWaiting) QX_CORE_YIELD_NO_SLEEP();  // more input remains
  return pipe->scatter.read(pipe, spans, count, bytes);
}

bool CLS_PIPE_UNREAD(CLS_PIPE *pipe, const CLS_PIPE_PIECE *pieces, u32 count) {
  return pipe && pipe->scatter.unread && pipe->scatter.unread(pipe, pieces, count);
}

// On failure the caller gets 0 bytes, while bytesWaiting keeps its earlier value.
bool CLS_PIPE_COUNT(CLS_PIPE *pipe, u16 *bytes) {
  if (bytes) *bytes = 0;
  if (!pipe || !bytes) return false;
  if (!pipe->procs.count(pipe, bytes)) {
    *bytes = 0;
    return false;
  }
  pipe->bytesWaiting = *bytes;
  return true;
}

// Returns the bytes accepted, which may be fewer than count, or 0 on failure. Without wait the
// data must stay valid until wdone reports completion.
u16 CLS_PIPE_WRITE_EXTENDED(CLS_PIPE *pipe, const void *data, u16 count, u8 wait, s16 seconds) {
  CLS_PIPE_IDLE(pipe);
  if (!pipe || !CLS_PIPE_IS_OPEN(pipe) || !data || count == 0) return 0;
  if (seconds <= 0) seconds = 10;
  // Non-zero means an earlier write is still running or has failed; nothing new is started on top
  // of it.
  if (pipe->procs.wdone(pipe) != 0) return 0;
  u16 accepted = count;
  if (!pipe->procs.write(pipe, data, &accepted)) return 0;
  if (!wait) return accepted;
  const s32 limit = _CLS_MARK(seconds);
  while (CLS_PIPE_IS_OPEN(pipe)) {
    const s16 state = pipe->procs.wdone(pipe);
    if (state < 0) return 0;  // the write failed after all
    if (state != 1) break;
    // Keeps the transport moving while this loop holds the caller, so the write can finish.
    CLS_PIPE_IDLE(pipe);
    _CLS_WAIT_TURN();
    // Giving up returns 0 even though the transport had accepted the bytes, so 0 does not prove
    // that nothing was sent.
    if (_CLS_PASSED(limit) || QX_CORE_USER_ABORTED() || QX_CORE_QUITTING()) return 0;
  }
  return accepted;
}

// The first byte is the length: for a text of 5 characters, 5 bytes are sent from text + 1. An
// empty string returns false.
bool CLS_PIPE_WRITE_SYNC_PSTR(CLS_PIPE *pipe, ConstStringPtr text) {
  if (!text || !text[0]) return false;
  return CLS_PIPE_WRITE_EXTENDED(pipe, text + 1, text[0], 1, 10) > 0;
}

void CLS_PIPE_FLUSH(CLS_PIPE *pipe) {
  if (!pipe) return;
  const s32 limit = _CLS_MARK(1);
  u8 scratch[4096];
  CLS_PIPE_IDLE(pipe);
  u16 n = 0;
  u32 budget = kCLS_PAD_FLUSH_LIMIT;
  while (budget && CLS_PIPE_IS_OPEN(pipe) && pipe->procs.count(pipe, &n) && n && !_CLS_PASSED(limit)) {
    // The smallest of waiting bytes, buffer and remaining budget: 10000 waiting bytes go in steps
    // of 4096, 4096 and 1808.
    u16 take = u16(std::min<u32>({n, sizeof scratch, budget}));
    // A read that yields nothing ends the loop, which would otherwise spin until the time limit.
    if (!pipe->procs.read(pipe, scratch, &take) || take == 0) break;
    budget -= take;
    CLS_PIPE_IDLE(pipe);
  }
}

bool CLS_PIPE_CLOSE(CLS_PIPE *pipe) {
  if (!pipe) return false;
  const Transport *t = transport_of(s16(pipe->kind));
  if (!t) return false;
  // KEEP_OPEN and RECONNECT are off while the transport closes, so a wanted close is reported as
  // CLOSED and not LOST. KEEP_OPEN then returns for the next connection; RECONNECT stays off, so
  // idle does not reopen the pipe.
  const u32 keepOpen = pipe->flags & kCLS_PIPE_FLAG_KEEP_OPEN;
  pipe->flags &= ~(kCLS_PIPE_FLAG_KEEP_OPEN | kCLS_PIPE_FLAG_RECONNECT);
  const bool ok = t->close(pipe);
  pipe->flags |= keepOpen;
  return ok;
}

void CLS_PIPE_KILL(CLS_PIPE *pipe, CLS_PIPE **list) {
  if (!pipe) return;
  // The transport goes first because it still needs the pipe's fields; the pipe's own memory goes
  // last.
  if (const Transport *t = transport_of(s16(pipe->kind))) {
    if (t->kill)
      t->kill(pipe);
    else if (CLS_PIPE_IS_OPEN(pipe))
      t->close(pipe);
  }
  _CLS_PIPE_CLEANUP(pipe);
  CLS_PAD_PIPE_FREE(pipe);
  MEM_DISPOSE_PTR(&pipe->interceptors);
  // Pass the list the pipe was created on. With null the pipe is freed without being unlinked.
  if (list) MEM_LLD_UNLINK(pipe, list);
  MEM_DISPOSE_PTR(&pipe);
}

bool CLS_PIPE_IS_OPEN(const CLS_PIPE *pipe) { return pipe && (pipe->flags & kCLS_PIPE_FLAG_OPEN); }

// out must point to the type listed beside each property, since nothing here can check its size.
bool CLS_PIPE_GET_PROPERTY(const CLS_PIPE *pipe, s16 property, void *out) {
  if (!pipe || !out) return false;
  switch (property) {
    case kCLS_PIPE_PROP_PEER:
      *static_cast<CLS_ADR *>(out) = pipe->peer;
      return true;
    case kCLS_PIPE_PROP_PEER_TEXT:
      CLS_ADR_TO_STRING(&pipe->peer, static_cast<StringPtr>(out));
      return true;
    case kCLS_PIPE_PROP_PEER_IP:
      std::memcpy(out, &pipe->peerAddress, sizeof pipe->peerAddress);
      return true;
    // The two bits of 0x3000 moved down: flags holding 0x2000 give 2.
    case kCLS_PIPE_PROP_COMPRESSION:
      *static_cast<u8 *>(out) = u8((pipe->flags >> 12) & 3);
      return true;
    // The two bits of 0x600: flags holding 0x400 give 2.
    case kCLS_PIPE_PROP_OPTION_A:
      *static_cast<u8 *>(out) = u8((pipe->flags >> 9) & 3);
      return true;
    default:
      return false;
  }
}

bool CLS_PIPE_INSTALL_DATA_CHAIN(CLS_PIPE *pipe, CLS_DATA_INTERCEPTOR_PROC proc, void *context, u16 flag) {
  if (!pipe) return false;
  // Adds one cleared entry and takes the array's address because growing may move it. The count
  // rises only after this succeeds.
  if (!MEM_DB_ADD_AT_END(&pipe->interceptors, sizeof(CLS_DATA_INTERCEPTOR), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR))
    return false;
  pipe->interceptors[pipe->interceptorCount++] = CLS_DATA_INTERCEPTOR{proc, context, flag};
  return true;
}

// Proc and context must both match, so one proc can serve several contexts. Only the first match
// goes; a pair installed twice needs two calls.
void CLS_PIPE_UNINSTALL_DATA_CHAIN(CLS_PIPE *pipe, CLS_DATA_INTERCEPTOR_PROC proc, void *context) {
  if (!pipe) return;
  for (u16 i = 0; i < pipe->interceptorCount; ++i)
    if (pipe->interceptors[i].proc == proc && pipe->interceptors[i].context == context) {
      MEM_DB_DELETE_BY_INDEX(&pipe->interceptors, sizeof(CLS_DATA_INTERCEPTOR), i);
      --pipe->interceptorCount;
      if (pipe->interceptorCount == 0) pipe->interceptors = nullptr;
      return;
    }
}

// ---- listeners -----------------------------------------------------------------------------

CLS_EAR *CLS_EAR_NEW(CLS_EAR **list, CLS_EAR_HOOK hook, s16 kind, ConstStringPtr nbpName, ConstStringPtr nbpType,
                     CLS_SERVER *server, u16 port, u16 queueLength) {
  if (!list || !CLS_INIT()) return nullptr;
  const EarTransport *t = ear_transport_of(kind);
  if (!t) return nullptr;
  CLS_EAR *ear = MEM_LLD_CREATE_END(list, sizeof(CLS_EAR), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!ear) return nullptr;
  ear->kind = u16(kind);
  ear->server = server;
  ear->hook = hook;
  // Kind, server and hook are set before init starts the listener. On failure the half-made
  // listener is removed from the list and freed.
  if (!t->init(ear, port, queueLength, nbpName, nbpType)) {
    MEM_LLD_DELETE(ear, list);
    return nullptr;
  }
  return ear;
}

void CLS_EAR_KILL(CLS_EAR *ear, CLS_EAR **list) {
  if (!ear) return;
  if (const EarTransport *t = ear_transport_of(s16(ear->kind))) t->kill(ear);
  if (list)
    MEM_LLD_DELETE(ear, list);
  else
    MEM_DISPOSE_PTR(&ear);
}

// Every listener gets its turn and the results are combined with OR. The next link is read after
// the idle call, so a hook run from it must not kill its own listener.
u8 CLS_EARS_IDLE(CLS_EAR *first) {
  u8 result = 0;
  for (CLS_EAR *e = first; e; e = reinterpret_cast<CLS_EAR *>(e->links.next))
    if (const EarTransport *t = ear_transport_of(s16(e->kind))) result |= t->idle(e);
  return result;
}
