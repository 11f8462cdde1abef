// The TCP pipe transport: opens and closes with their time limits, the endpoint hook that
// turns endpoint codes into pipe statuses, and the TCP listener.
#include "cls_pipe_mtcp.h"

#include "cls_core.h"
#include "cls_dnr.h"
#include "qx_core.h"

namespace {

// Joins a pipe to an Open Transport endpoint through a CLS_PIPE_TCP record in pipe->transport.
// Calls go down to the endpoint, and its answers come back through peer_hook, which keeps the
// pipe's flags and the record's connect and write states and passes statuses to the owner. Those
// codes mostly arise while the endpoint is stepped, so the waits and polls here step it with
// OT_PEER_IDLE. The listener half polls for its bound port, and server pipes are linked to it by
// port number.
CLS_PIPE_TCP *tcp_of(CLS_PIPE *pipe) { return pipe ? static_cast<CLS_PIPE_TCP *>(pipe->transport) : nullptr; }

void on_open(CLS_PIPE *pipe, CLS_PIPE_TCP *tcp, u32 remote) {
  tcp->writeState = 0;
  pipe->peerAddress = remote;
  pipe->flags |= kCLS_PIPE_FLAG_OPEN;
  _CLS_PIPE_NOTIFY_OPENED(pipe);
  // The reconnect flag goes after the notification, so the owner's hook can still tell a reconnect
  // from a first open.
  pipe->flags &= ~kCLS_PIPE_FLAG_RECONNECT;
}

void on_disconnected(CLS_PIPE *pipe, CLS_PIPE_TCP *tcp, const OT_PEER *peer) {
  // The endpoint may report one disconnect more than once, at the request and again when the
  // unbind completes. The open flag lets just the first one through.
  if (!(pipe->flags & kCLS_PIPE_FLAG_OPEN)) return;
  pipe->flags &= ~kCLS_PIPE_FLAG_OPEN;
  if ((pipe->flags & kCLS_PIPE_FLAG_KEEP_OPEN) && !(peer->state & kOT_STATE_DISCONNECTING))
    pipe->flags |= kCLS_PIPE_FLAG_RECONNECT;
  _CLS_PIPE_NOTIFY_CLOSED(pipe);
  // The address is cleared after the notification, so the owner can still read whose connection
  // ended.
  pipe->peerAddress = 0;
  tcp->writeState = 0;
  tcp->connectState = 0;
}

void peer_hook(OT_PEER *peer, u32 code, s32 result, u32 value, void *user) {
  auto *pipe = static_cast<CLS_PIPE *>(user);
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (!tcp) return;
  switch (code) {
    case kOT_PEER_MSG_CONNECT_ENDED:
      pipe->flags &= ~kCLS_PIPE_FLAG_OPENING;
      // A failed reconnect is not reported as a failed open: it sets the mark for the next try, 5
      // seconds on.
      if (pipe->flags & kCLS_PIPE_FLAG_RECONNECT)
        pipe->reconnectMark = _CLS_MARK(kCLS_TCP_RETRY_SECONDS);
      else
        _CLS_PIPE_STATUS(pipe, kCLS_PIPE_MSG_OPEN_FAILED);
      // A result of 0 is replaced, since a connect state of 0 would read as connected or idle to a
      // caller polling it.
      tcp->connectState = s16(result ? result : kCLS_ERR_DISCONNECTED);
      break;
    case kOT_PEER_MSG_CONNECTED:
      pipe->flags &= ~kCLS_PIPE_FLAG_OPENING;
      tcp->connectState = 0;
      break;
    case kOT_PEER_MSG_CONNECTING:
      pipe->flags |= kCLS_PIPE_FLAG_OPENING;
      tcp->connectState = 1;
      break;
    case kOT_PEER_MSG_OPEN:
      on_open(pipe, tcp, value);
      break;
    case kOT_PEER_MSG_DISCONNECTED:
      on_disconnected(pipe, tcp, peer);
      break;
    case kOT_PEER_MSG_DATA:
      _CLS_PIPE_STATUS(pipe, kCLS_PIPE_MSG_INPUT);
      break;
    case kOT_PEER_MSG_SEND_STARTED:
      tcp->writeState = 1;
      break;
    case kOT_PEER_MSG_SEND_DONE:
      tcp->writeState = s16(result);
      QX_CORE_YIELD_NO_SLEEP();
      _CLS_PIPE_STATUS(pipe, result == 0 ? kCLS_PIPE_MSG_WRITE_DONE : kCLS_PIPE_MSG_WRITE_FAILED);
      break;
    case kOT_PEER_MSG_NOTIFIER_DATA:
      _CLS_PIPE_STATUS(pipe, kCLS_PIPE_MSG_ACTIVITY);
      break;
    default:
      break;
  }
}

// Nothing is needed here, because CLS_EAR_TCP_IDLE polls the listener's state for the bind.
void ear_hook(OT_EAR *, s32, s32, void *, u32, void *) {}

// The endpoint's form of a list of buffers.
template <typename Piece>
void chain_of(const Piece *pieces, u32 count, OTData *chain) {
  // The links stay null; the endpoint chains the pieces itself when it sends or receives.
  for (u32 i = 0; i < count; ++i) chain[i] = OTData{nullptr, pieces[i].data, pieces[i].length};
}

}  // namespace

bool CLS_PIPE_TCP_INIT(CLS_PIPE *pipe, u8 serverSide, u16 port, ConstStringPtr, ConstStringPtr) {
  if (!pipe || !CLS_TCPIP_AVAILABLE()) return false;
  auto *tcp = mem_new_cleared<CLS_PIPE_TCP>();
  if (!tcp) return false;
  tcp->peer = OT_PEER_CREATE(kOT_KIND_TCP, kOT_OPTION_KEEPALIVE | kOT_OPTION_NODELAY, peer_hook, pipe);
  if (!tcp->peer) {
    MEM_DISPOSE_PTR(&tcp);
    return false;
  }
  // The listener for this port must exist by now. Without one the link does nothing, and the
  // endpoint is not among those picked for incoming calls.
  if (serverSide) OT_PEER_LINK_TO_EAR(tcp->peer, OT_EAR_FIND_BY_IP_PORT(kOT_KIND_TCP, port));
  pipe->transport = tcp;
  if (serverSide)
    pipe->flags |= kCLS_PIPE_FLAG_LISTENING;
  else
    pipe->flags &= ~kCLS_PIPE_FLAG_LISTENING;
  pipe->maxPacketSize = kCLS_TCP_PACKET_SIZE;
  return true;
}

bool CLS_PIPE_TCP_OPEN_ASYNC(CLS_PIPE *pipe, u32 address, s16 port) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (!tcp || CLS_PIPE_IS_OPEN(pipe)) return false;
  // Set ahead of the connect, as a poll takes anything but 1 for the end of the attempt. It goes
  // back to 0 if the attempt can't begin.
  tcp->connectState = 1;
  CLS_ADR to;
  CLS_ADR_INIT(&to);
  to.kind = kCLS_KIND_TCPIP;
  to.address[0] = address;
  // The port travels as a signed number and is turned back here: 50000 arrives as -15536 and
  // becomes 50000 again.
  to.port = u16(port);
  if (!OT_PEER_CONNECT(tcp->peer, &to)) {
    tcp->connectState = 0;
    return false;
  }
  return true;
}

// Steps the endpoint and answers 1 while connecting, 0 when connected or idle, or else the failure
// of the last connect.
s16 CLS_PIPE_TCP_OPEN_ASYNC_TEST(CLS_PIPE *pipe) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (!tcp) return 0;
  OT_PEER_IDLE(tcp->peer);
  return tcp->connectState;
}

bool CLS_PIPE_TCP_OPEN(CLS_PIPE *pipe, const CLS_ADR *adr) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (!tcp || !adr || CLS_PIPE_IS_OPEN(pipe)) return false;
  // The mark is taken before the name lookup, so the time the lookup uses comes off the 30 seconds
  // for the connect.
  const s32 limit = _CLS_MARK(kCLS_TCP_OPEN_SECONDS);
  CLS_ADR a = *adr;
  if (!a.resolved && !CLS_DNR_RESOLVE_ADRES(&a, kCLS_DNR_FORWARD)) return false;
  if (!CLS_PIPE_TCP_OPEN_ASYNC(pipe, a.address[0], s16(a.port))) return false;
  // The test in the condition is what drives the connect forward. Leaving the loop by the time
  // limit does not cancel the attempt; the result says only whether the pipe is open by then.
  while (!QX_CORE_USER_ABORTED() && !QX_CORE_QUITTING() && CLS_PIPE_TCP_OPEN_ASYNC_TEST(pipe) == 1 &&
         !_CLS_PASSED(limit))
    _CLS_WAIT_TURN();
  return CLS_PIPE_IS_OPEN(pipe);
}

s16 CLS_PIPE_TCP_IDLE(CLS_PIPE *pipe) {
  if (CLS_PIPE_TCP *tcp = tcp_of(pipe)) OT_PEER_IDLE(tcp->peer);
  return 0;
}

bool CLS_PIPE_TCP_CLOSE(CLS_PIPE *pipe) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (!tcp) return false;
  if (!CLS_PIPE_IS_OPEN(pipe)) return true;
  // The disconnect is reported to peer_hook inside this call, while the orderly release itself is
  // left to later steps of the endpoint.
  OT_PEER_DISCONNECT(tcp->peer);
  const s32 limit = _CLS_MARK(kCLS_TCP_CLOSE_SECONDS);
  while (tcp->writeState != 0 && CLS_PIPE_IS_OPEN(pipe) && !QX_CORE_USER_ABORTED() && !_CLS_PASSED(limit)) {
    _CLS_WAIT_TURN();
    CLS_PIPE_TCP_IDLE(pipe);
  }
  tcp->writeState = 0;
  return true;
}

void CLS_PIPE_TCP_KILL(CLS_PIPE *pipe) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (!tcp) return;
  CLS_PIPE_TCP_CLOSE(pipe);
  // This cuts the endpoint's hook and marks it for release; the engine hook frees it later. No
  // callback can reach the transport record after this, so it may be freed at once.
  OT_PEER_DISPOSE(&tcp->peer);
  MEM_DISPOSE_PTR(&pipe->transport);
}

bool CLS_PIPE_TCP_READ(CLS_PIPE *pipe, void *buffer, u16 *count) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (!tcp) {
    if (count) *count = 0;
    return false;
  }
  return OT_PEER_READ(tcp->peer, buffer, count);
}

bool CLS_PIPE_TCP_WRITE(CLS_PIPE *pipe, const void *buffer, u16 *count) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (!tcp) return false;
  // A write to a closed pipe answers true and leaves the count as it was, so the caller sees no
  // failure here. The gathered write does the same.
  if (!CLS_PIPE_IS_OPEN(pipe)) return true;
  return OT_PEER_WRITE(tcp->peer, buffer, count);
}

static_assert(kCLS_PIPE_GATHER_PIECES <= kOT_SND_PIECES, "a gathered write is one send of the endpoint");

bool CLS_PIPE_TCP_WRITE_GATHER(CLS_PIPE *pipe, const CLS_PIPE_PIECE *pieces, u32 count, u32 *bytes) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (!tcp || !bytes || count > kCLS_PIPE_GATHER_PIECES) return false;
  if (!CLS_PIPE_IS_OPEN(pipe)) return true;
  OTData chain[kCLS_PIPE_GATHER_PIECES];
  chain_of(pieces, count, chain);
  return OT_PEER_WRITEV(tcp->peer, chain, count, bytes);
}

bool CLS_PIPE_TCP_WRITE_NOW(CLS_PIPE *pipe, const CLS_PIPE_PIECE *pieces, u32 count, u32 *bytes) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (bytes) *bytes = 0;
  if (!tcp || !bytes || count > kCLS_PIPE_GATHER_PIECES || !CLS_PIPE_IS_OPEN(pipe)) return false;
  // No pieces means the caller's step is over: what earlier calls held back for fuller segments is
  // pushed out.
  if (count == 0) {
    OT_PEER_PUSH(tcp->peer);
    return true;
  }
  OTData chain[kCLS_PIPE_GATHER_PIECES];
  chain_of(pieces, count, chain);
  return OT_PEER_WRITEV_NOW(tcp->peer, chain, count, bytes);
}

static_assert(kCLS_PIPE_SCATTER_PIECES <= kOT_RCV_PIECES && kCLS_PIPE_SCATTER_BYTES <= kOT_READ_AHEAD,
              "a scattered read is one read of the endpoint, and can always be given back");

bool CLS_PIPE_TCP_READ_SCATTER(CLS_PIPE *pipe, const CLS_PIPE_SPAN *spans, u32 count, u32 *bytes) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (bytes) *bytes = 0;
  if (!tcp || !bytes || count > kCLS_PIPE_SCATTER_PIECES) return false;
  OTData chain[kCLS_PIPE_SCATTER_PIECES];
  chain_of(spans, count, chain);
  return OT_PEER_READV(tcp->peer, chain, count, bytes);
}

bool CLS_PIPE_TCP_UNREAD(CLS_PIPE *pipe, const CLS_PIPE_PIECE *pieces, u32 count) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (!tcp || count > kCLS_PIPE_SCATTER_PIECES) return false;
  OTData chain[kCLS_PIPE_SCATTER_PIECES];
  chain_of(pieces, count, chain);
  return OT_PEER_UNREAD(tcp->peer, chain, count);
}

// The last count before it was cut to 16 bits: with 100000 bytes there, CLS_PIPE_TCP_COUNT gives
// 65535 and this gives 100000.
u32 CLS_PIPE_TCP_COUNTED(CLS_PIPE *pipe) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  return tcp ? OT_PEER_LAST_COUNT(tcp->peer) : 0;
}

bool CLS_PIPE_TCP_COUNT(CLS_PIPE *pipe, u16 *bytes) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (bytes) *bytes = tcp ? OT_PEER_GET_BYTECOUNT(tcp->peer) : 0;
  return true;
}

s16 CLS_PIPE_TCP_WDONE(CLS_PIPE *pipe) {
  CLS_PIPE_TCP *tcp = tcp_of(pipe);
  if (!tcp) return 0;
  OT_PEER_IDLE(tcp->peer);
  // A closed pipe reports 0, so a caller waiting for a write to finish does not wait on a dead
  // connection.
  return CLS_PIPE_IS_OPEN(pipe) ? tcp->writeState : 0;
}

// ---- listener ------------------------------------------------------------------------------

bool CLS_EAR_TCP_INIT(CLS_EAR *ear, u16 port, u16 queueLength, ConstStringPtr, ConstStringPtr) {
  if (!ear || !CLS_TCPIP_AVAILABLE()) return false;
  // Queue length 0 succeeds with no listener, and the idle and kill calls accept that null.
  if (queueLength == 0) return true;
  CLS_ADR at;
  CLS_ADR_INIT(&at);
  at.kind = kCLS_KIND_TCPIP;
  at.port = port;
  ear->listener = OT_EAR_CREATE(kOT_KIND_TCP, &at, queueLength, 0, ear_hook, ear);
  return ear->listener != nullptr;
}

// Answers 1 on the pass that learns the bound port: the server's pipes are made then, and a
// caller waiting for the port must not sleep out a wait slice after it came.
u8 CLS_EAR_TCP_IDLE(CLS_EAR *ear) {
  if (!ear || !ear->listener) return 0;
  // boundPort doubles as the mark that the hook was told, so the notice comes once.
  if ((ear->listener->state & kOT_STATE_BOUND) && ear->boundPort == 0) {
    ear->boundPort = ear->listener->bindReturn.addr.fPort;
    if (ear->hook) ear->hook(ear, ear->server, kCLS_EAR_MSG_BOUND);
    return 1;
  }
  return 0;
}

void CLS_EAR_TCP_KILL(CLS_EAR *ear) {
  if (ear && ear->listener) OT_EAR_KILL(ear->listener);
  if (ear) ear->listener = nullptr;
}
