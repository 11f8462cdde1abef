// Open Transport endpoints: the notifiers, the main-thread step of each endpoint, and the
// listening endpoints.
#include "cls_pipe_ot.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "cls_core.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_str.h"

// Drives TCP and other endpoints as state machines stepped from the main thread. A notifier puts
// each system event in a slot of its endpoint's queue; OT_PEER_IDLE checks the deadline, drains
// the queue through handle_event and then carries out one pending request, such as a release or an
// unbind. State bits say where a connection stands, request bits what is still to be done, and the
// owner hears of changes through its hook. Listeners act straight in their notifier and hand calls
// to linked, unbound endpoints. _OT_INIT must come first, as it creates the lock and the engine
// hook that pumps events and frees disposed endpoints.
OT_PEER *gOT_PEERS = nullptr;
OT_EAR *gOT_EARS = nullptr;

namespace {

// Guards the queue and the free slots of all endpoints, which the notifier and the main-thread
// step both change.
QX_MUTEX gEventLock = nullptr;
s32 gEngineHook = 0;
// Set while some endpoint waits to be freed, so the engine hook walks the list only then.
bool gReleaseFlag = false;
OT_PEER_TRACE_PROC gTrace = nullptr;

constexpr u32 kBindRetries = 12;
constexpr s32 kBindRetrySeconds = 5;
constexpr u32 kKeepAliveMinutes = 2;

void log_info(const char *text, s32 code, ConstStringPtr where) {
  QX_CORE_MESSAGE(QXP(text), code, where, QXP("QX"), 0, kQX_MSG_KIND_INFO);
}

void log_error(const char *text, s32 code, const char *where) { QX_CORE_ERROR(QXP(text), code, QXP(where)); }

// Callbacks are given a cookie in place of a pointer. One that arrives after its record is gone
// looks the cookie up, finds nothing and stops, where a pointer would lead into freed memory.
void *cookie_context(QX_COOKIE c) { return reinterpret_cast<void *>(static_cast<intptr_t>(c)); }
QX_COOKIE context_cookie(void *p) { return static_cast<QX_COOKIE>(reinterpret_cast<intptr_t>(p)); }

// The hook is null once the endpoint was disposed of, so an endpoint on its way out no longer
// calls its owner.
void tell_owner(OT_PEER *peer, u32 code, s32 result = 0, u32 value = 0) {
  if (peer->hook) peer->hook(peer, code, result, value, peer->hookUser);
}

const char *configuration(u32 kind) {
  switch (kind) {
    case kOT_KIND_TCP: return "tcp";
    case kOT_KIND_UDP: return "udp";
    case kOT_KIND_ADSP: return "adsp";
    default: return "pap";
  }
}

// ---- event slots ---------------------------------------------------------------------------

bool make_slots(OT_PEER *peer) {
  // The slots are made up front, so the notifier only moves them between lists and never
  // allocates. On failure the slots already made stay in the list for the caller to free.
  for (u16 i = 0; i < kOT_EVENT_SLOTS; ++i)
    if (!MEM_LLD_CREATE_END(&peer->freeSlots, sizeof(OT_EVENT), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return false;
  return true;
}

// Every queued slot back to the free list.
void return_slots(OT_PEER *peer) {
  QX_ASYNC_CRITSECT_ENTER(gEventLock);
  while (OT_EVENT *e = peer->queue) {
    MEM_LLD_UNLINK(e, &peer->queue);
    MEM_LLD_LINK_END(e, &peer->freeSlots);
  }
  QX_ASYNC_CRITSECT_LEAVE(gEventLock);
}

bool take_event(OT_PEER *peer, s32 *code, s32 *result) {
  QX_ASYNC_CRITSECT_ENTER(gEventLock);
  OT_EVENT *e = peer->queue;
  // Code and result are copied out under the lock, because the slot may be filled with a new event
  // as soon as it is back on the free list.
  if (e) {
    *code = e->code;
    *result = e->result;
    MEM_LLD_UNLINK(e, &peer->queue);
    MEM_LLD_LINK_END(e, &peer->freeSlots);
  }
  QX_ASYNC_CRITSECT_LEAVE(gEventLock);
  return e != nullptr;
}

// ---- the endpoint notifier (the stand-in's pump) --------------------------------------------

bool peer_notifier(void *context, OTEventCode code, OTResult result, void *) {
  auto *peer = static_cast<OT_PEER *>(QX_ASYNC_FIND_COOKIE(context_cookie(context)));
  if (!peer) {
    log_info("OT_PEER_NOTIFY peer not found", -s32(code), QXP("OT_PEER_NOTIFY"));
    return true;
  }
  bool queued = false;
  QX_ASYNC_CRITSECT_ENTER(gEventLock);
  if (OT_EVENT *e = peer->freeSlots) {
    MEM_LLD_UNLINK(e, &peer->freeSlots);
    e->code = s32(code);
    e->result = result;
    MEM_LLD_LINK_END(e, &peer->queue);
    queued = true;
  }
  QX_ASYNC_CRITSECT_LEAVE(gEventLock);
  if (!queued) {
    // The stand-in keeps the event and offers it again once the main thread drained.
    log_info("OT_PEER_FIFO_EVENT cue Full", s32(code), QXP("OT_PEER_NOTIFY"));
    return false;
  }
  if (code == T_DATA) peer->state |= kOT_STATE_DATA;
  if (code == T_DATA || code == T_GODATA || code == T_MEMORYRELEASED) {
    // Told right from the notifier, before the queued event is handled. The main thread is woken
    // so that its step comes soon.
    tell_owner(peer, kOT_PEER_MSG_NOTIFIER_DATA);
    QX_ASYNC_THREAD_TASK_WAKE_MAIN();
  }
  return true;
}

// ---- the system endpoint -------------------------------------------------------------------

bool set_option(OT_PEER *peer, u32 option, u32 value, const char *failure) {
  // A null failure text means that a refusal is not logged. The creation goes on without the
  // option either way.
  if (OTSetOption(peer->endpoint, option, value) == kOTNoError) return true;
  if (failure) log_error(failure, 0, "OT_PEER_CREATE");
  return false;
}

// Steps 2 to 6 of the creation: a fresh system endpoint for the record.
bool open_endpoint(OT_PEER *peer) {
  OTResult err = kOTNoError;
  peer->endpoint = OTOpenEndpoint(configuration(peer->kind), &err);
  if (!peer->endpoint) {
    log_error("OT_PEER_CREATE Error", err, "OTOpenEndpoint");
    return false;
  }
  OTInstallNotifier(peer->endpoint, peer_notifier, cookie_context(peer->cookie));
  if (peer->kind == kOT_KIND_PAP) peer->options |= kOT_OPTION_EOM;
  if (peer->options & kOT_OPTION_NODELAY) set_option(peer, kOT_OPT_TCP_NODELAY, 1, "Endpoint Option 'No Delay' failed");
  if (peer->options & kOT_OPTION_KEEPALIVE) set_option(peer, kOT_OPT_KEEPALIVE, kKeepAliveMinutes, nullptr);
  OTSetAsynchronous(peer->endpoint);
  // With acknowledged sends the system may use the sender's buffer until T_MEMORYRELEASED, so the
  // bytes of a send must stay in place until its SEND_DONE.
  OTAckSends(peer->endpoint);
  OTSetNonBlocking(peer->endpoint);
  return true;
}

// Takes the system endpoint down but keeps the record, which can then open a new one. The notifier
// goes first, so no event is queued while the rest is undone, and the slots still queued return to
// the free list.
void destroy_endpoint(OT_PEER *peer) {
  if (peer->endpoint) {
    OTRemoveNotifier(peer->endpoint);
    if (OTSetSynchronous(peer->endpoint) != kOTNoError) log_error("OTSetSynchronous", 0, "OT_PEER_DESTROY");
    if (peer->state & kOT_STATE_BOUND) OTUnbind(peer->endpoint);
    OTResult r = OTCloseProvider(peer->endpoint);
    if (r != kOTNoError) log_error("OTCloseProvider", r, "OT_PEER_DESTROY");
    peer->endpoint = nullptr;
  }
  return_slots(peer);
  peer->releasedEarly = 0;
  // A release asked for stays asked for: the record still has to go.
  peer->requests &= kOT_REQ_RELEASE;
  peer->state = 0;
}

void flush_input(OT_PEER *peer) {
  if (!peer->endpoint) return;
  u8 scratch[512];
  OTFlags flags;
  // Reads and drops until the system has no more or reports an error. The read-ahead is not
  // touched.
  while (OTRcv(peer->endpoint, scratch, sizeof scratch, &flags) > 0) {
  }
}

u32 remote_address(OT_PEER *peer) {
  TBind remote{};
  OTGetProtAddress(peer->endpoint, nullptr, &remote);
  return remote.addr.fHost;
}

// Chooses the reason the owner hears: a user's cancel comes before a timeout, and both before the
// system's result. A result of 0 becomes a disconnect error, so an ended attempt never looks like
// a success.
s32 ended_result(const OT_PEER *peer, s32 result) {
  if (peer->state & kOT_STATE_CANCELLED) return kCLS_ERR_USER_ABORT;
  if (peer->state & kOT_STATE_TIMED_OUT) return kCLS_ERR_CONNECT_TIMEOUT;
  return result ? result : kCLS_ERR_DISCONNECTED;
}

void connect_ended(OT_PEER *peer, s32 result) {
  // The unbind is asked for before the hook runs and is carried out in a later part of the step.
  peer->requests |= kOT_REQ_UNBIND;
  peer->connectResult = result;
  peer->state &= ~(kOT_STATE_CONNECTING | kOT_STATE_DEADLINE);
  tell_owner(peer, kOT_PEER_MSG_CONNECT_ENDED, result);
}

// ---- event handling on the main thread ----------------------------------------------------

void on_bind_complete(OT_PEER *peer, s32 result) {
  if (result != kOTNoError) {
    peer->state &= ~kOT_STATE_BOUND;
    peer->connectResult = result;
    tell_owner(peer, kOT_PEER_MSG_BIND_FAILED, result);
  } else {
    peer->state |= kOT_STATE_BOUND;
    tell_owner(peer, kOT_PEER_MSG_BOUND);
  }
  // An outgoing connect goes on from here: the bind was its first half. If the bind failed, the
  // attempt ends now, with no unbind to ask for.
  if (!(peer->state & kOT_STATE_CONNECTING)) return;
  if (!(peer->state & kOT_STATE_BOUND)) {
    peer->state &= ~kOT_STATE_CONNECTING;
    tell_owner(peer, kOT_PEER_MSG_CONNECT_ENDED, peer->connectResult);
    return;
  }
  tell_owner(peer, kOT_PEER_MSG_CONNECTING, 0, peer->bindReturn.addr.fPort);
  // The time limit covers the connect alone and starts when the local port is bound.
  peer->deadline = _CLS_MARK(kOT_CONNECT_SECONDS);
  peer->state |= kOT_STATE_DEADLINE;
  OTConnect(peer->endpoint, &peer->call, nullptr);
}

void on_unbind_complete(OT_PEER *peer) {
  // The disconnect of an orderly release is told here, once the endpoint is unbound. Clearing the
  // bit keeps it from being told twice.
  if (peer->state & kOT_STATE_RELEASED) {
    peer->state &= ~kOT_STATE_RELEASED;
    tell_owner(peer, kOT_PEER_MSG_DISCONNECTED);
  }
  peer->state &= ~kOT_STATE_BOUND;
  // An endpoint used for an outgoing connect is thrown away. One that serves a listener is kept,
  // and with its accept sequence back at 0 it can take the next call.
  if (peer->recreate) destroy_endpoint(peer);
  peer->acceptSequence = 0;
}

// Keeps what the system did not take of a send: the pieces from byte skip on. The pieces may
// be the remainder itself (each is read before its place is written).
void keep_remainder(OT_PEER *peer, const OTData *pieces, u32 count, u32 skip) {
  u32 kept = 0, bytes = 0;
  for (u32 i = 0; i < count; ++i) {
    OTData d = pieces[i];
    // With pieces of 100, 50 and 200 bytes and a skip of 120, the first is dropped and leaves 20
    // to skip, the second keeps its last 30 bytes and the third stays whole: 2 pieces, 230 bytes.
    // Just the pointers are kept, so the sender's buffers must outlive the send.
    if (skip >= d.fLen) {
      skip -= d.fLen;
      continue;
    }
    d.fData = static_cast<const u8 *>(d.fData) + skip;
    d.fLen -= skip;
    d.fNext = nullptr;
    skip = 0;
    peer->remainder[kept++] = d;
    bytes += d.fLen;
  }
  peer->remainderPieces = kept;
  peer->remainderCount = bytes;
}

// The pieces go to the system as one chain, in one write.
OTResult send_pieces(OT_PEER *peer, const OTData *pieces, u32 count, OTFlags flags = 0) {
  OTData chain[kOT_SND_PIECES];
  // The pieces are copied because the links have to be set and the caller's array is const.
  // Callers keep count within kOT_SND_PIECES.
  for (u32 i = 0; i < count; ++i) {
    chain[i] = pieces[i];
    chain[i].fNext = i + 1 < count ? &chain[i + 1] : nullptr;
  }
  return OTSnd(peer->endpoint, chain, kNetbufDataIsOTData, flags);
}

void on_go_data(OT_PEER *peer) {
  // T_GODATA also comes when nothing is left over, and then there is nothing to do. On flow
  // control the remainder stays as it is for the next such event.
  if (!peer->remainderCount) return;
  OTResult n = send_pieces(peer, peer->remainder, peer->remainderPieces);
  if (n >= 0)
    keep_remainder(peer, peer->remainder, peer->remainderPieces, u32(n));
  else if (n == kOTFlowErr)
    log_error("OT: T_GODATA -> OTSnd -> FlowControl", n, "OT_PEER_HANDLE_EVENT");
}

void on_memory_released(OT_PEER *peer, s32 result) {
  // Releases pay off whole sends first and then the send in progress. With releasedEarly 300,
  // unacked 500 and a release of 400, 300 settle the earlier sends and 100 come off unacked,
  // leaving 400. SEND_DONE is told when unacked reaches 0. A result of 0 or less means the send
  // failed.
  if (result > 0) {
    // Sends the system took whole were reported done when made: their releases only settle up.
    const u32 early = std::min<u32>(u32(result), peer->releasedEarly);
    peer->releasedEarly -= early;
    result -= s32(early);
    if (result == 0 || !(peer->state & kOT_STATE_SENDING)) return;
    peer->unacked -= std::min<u32>(u32(result), peer->unacked);
    if (peer->unacked == 0) {
      peer->state &= ~kOT_STATE_SENDING;
      tell_owner(peer, kOT_PEER_MSG_SEND_DONE, 0);
    }
    return;
  }
  peer->state &= ~kOT_STATE_SENDING;
  tell_owner(peer, kOT_PEER_MSG_SEND_DONE, result ? result : kCLS_ERR_SEND_FAILED);
}

// Input is taken from the system in pieces of up to 320 KiB and handed out from here, for
// fewer system calls. More is asked for only when less than a count's worth (64 KiB) is held,
// so what is held is moved to the front only when it is little. A count leaves larger input
// in the system, for a scattered read (OT_PEER_READV) to put straight where it belongs; but
// no few bytes are ever left there for the owner to wait on: Linux can keep the receive
// window shut while the remainder of a large segment sits unread, and then neither end moves
// again (seen with 32 bytes of a packet header left over).
constexpr u32 kREAD_AHEAD = kOT_READ_AHEAD;
constexpr u32 kREAD_AHEAD_LOW = 65535;
constexpr u32 kREAD_SMALL = 4096;

// The buffer is allocated at first use and kept until the record is freed. False means there was
// no memory for it.
bool has_read_ahead(OT_PEER *peer) {
  return peer->readAhead || (peer->readAhead = static_cast<u8 *>(MEM_NEW_PTR(kREAD_AHEAD, kMEM_FLAG_ALLOC)));
}

void fill_read_ahead(OT_PEER *peer) {
  if (!(peer->state & kOT_STATE_MAY_RECEIVE) || peer->noData || !peer->endpoint) return;
  // Past this check at most 65534 bytes are held, which bounds the move below.
  if (peer->readEnd - peer->readAt >= kREAD_AHEAD_LOW) return;
  if (!has_read_ahead(peer)) return;
  if (peer->readAt == peer->readEnd) {
    peer->readAt = peer->readEnd = 0;
  } else if (peer->readAt) {
    // Closes the gap left by bytes already read, so that the free room is in one run: 1000 bytes
    // held from 5000 to 6000 move to 0 to 1000. The areas may overlap, hence memmove.
    std::memmove(peer->readAhead, peer->readAhead + peer->readAt, peer->readEnd - peer->readAt);
    peer->readEnd -= peer->readAt;
    peer->readAt = 0;
  }
  const u32 space = kREAD_AHEAD - peer->readEnd;
  if (space == 0) return;
  OTFlags flags = 0;
  const OTResult n = OTRcv(peer->endpoint, peer->readAhead + peer->readEnd, space, &flags);
  if (n > 0) peer->readEnd += u32(n);
  // A short read took all there was; the next arrival raises T_DATA, which clears the mark.
  if (n == kOTNoDataErr || (n > 0 && u32(n) < space)) peer->noData = 1;
}

void handle_event(OT_PEER *peer, s32 code, s32 result) {
  if (gTrace) gTrace(peer, code, result);
  switch (u32(code)) {
    case T_CONNECT:
      if (result != kOTNoError) break;
      // The state is assigned whole, so marks of the attempt do not carry over into the
      // connection. The credit for early releases and the read-ahead start from nothing as well.
      peer->state = kOT_STATE_ESTABLISHED;
      peer->releasedEarly = 0;
      peer->readAt = peer->readEnd = 0;
      OTRcvConnect(peer->endpoint, &peer->call);
      tell_owner(peer, kOT_PEER_MSG_CONNECTED);
      tell_owner(peer, kOT_PEER_MSG_OPEN, 0, peer->call.addr.fHost);
      break;
    case T_DATA:
      peer->noData = 0;
      QX_CORE_YIELD_NO_SLEEP();
      break;
    case T_DISCONNECT:
      // While connecting, this event means the attempt was refused or broken off, so it ends as a
      // failed connect and not as a disconnect.
      if (peer->state & kOT_STATE_CONNECTING) {
        connect_ended(peer, ended_result(peer, result));
        break;
      }
      OTRcvDisconnect(peer->endpoint, nullptr);
      // The owner is told only if a direction was still open. Both bits then go, because
      // request_unbind waits for them.
      if (peer->state & (kOT_STATE_MAY_SEND | kOT_STATE_MAY_RECEIVE)) tell_owner(peer, kOT_PEER_MSG_DISCONNECTED, result);
      peer->state &= ~(kOT_STATE_MAY_SEND | kOT_STATE_MAY_RECEIVE);
      peer->requests |= kOT_REQ_UNBIND;
      break;
    case T_ORDREL:
      peer->state &= ~kOT_STATE_MAY_RECEIVE;
      peer->state |= kOT_STATE_RELEASED;
      // The peer has finished sending. If our own release is already under way, both sides are
      // done and the endpoint can unbind; otherwise our release has to be sent first.
      peer->requests |= (peer->state & kOT_STATE_DISCONNECTING) ? kOT_REQ_UNBIND : kOT_REQ_ORDREL;
      OTRcvOrderlyDisconnect(peer->endpoint);
      break;
    case T_GODATA:
      on_go_data(peer);
      break;
    // A call accepted for a listener arrives here. The owner gets OPEN without the CONNECTED that
    // precedes it on an outgoing connect.
    case T_PASSCON:
      peer->state = kOT_STATE_ESTABLISHED;
      peer->releasedEarly = 0;
      peer->readAt = peer->readEnd = 0;
      tell_owner(peer, kOT_PEER_MSG_OPEN, 0, remote_address(peer));
      break;
    case T_BINDCOMPLETE:
      on_bind_complete(peer, result);
      break;
    case T_UNBINDCOMPLETE:
      on_unbind_complete(peer);
      break;
    case T_DISCONNECTCOMPLETE:
      flush_input(peer);
      if (peer->state & kOT_STATE_CONNECTING) {
        connect_ended(peer, ended_result(peer, result));
      } else {
        // With the released bit set the owner hears of the disconnect when the unbind completes,
        // and with both directions closed request_unbind can go ahead.
        peer->state = kOT_STATE_RELEASED | kOT_STATE_BOUND;
        peer->requests |= kOT_REQ_UNBIND;
      }
      break;
    case T_MEMORYRELEASED:
      on_memory_released(peer, result);
      break;
    default:
      log_error("Event ?", code, "OT_PEER_HANDLE_EVENT");
      break;
  }
}

// ---- the main-thread step ------------------------------------------------------------------

void run_deadline(OT_PEER *peer) {
  if (!(peer->state & kOT_STATE_DEADLINE) || !(peer->state & (kOT_STATE_CONNECTING | kOT_STATE_DISCONNECTING)))
    return;
  // These bits are cleared on a timeout or a cancel. Dropping the deadline stops this from acting
  // twice, and dropping the two directions lets the unbind proceed.
  const u32 connection = kOT_STATE_MAY_SEND | kOT_STATE_MAY_RECEIVE | kOT_STATE_DEADLINE;
  if (_CLS_PASSED(peer->deadline)) {
    flush_input(peer);
    peer->state &= ~connection;
    peer->state |= kOT_STATE_TIMED_OUT;
    // No disconnect is sent: the unbind closes the socket.
    if (peer->state & kOT_STATE_CONNECTING) {
      connect_ended(peer, kCLS_ERR_CONNECT_TIMEOUT);
    } else {
      // A peer that never answers our release would otherwise keep the endpoint bound for
      // ever, so that it could never be destroyed.
      peer->requests |= kOT_REQ_UNBIND;
    }
  } else if (QX_CORE_USER_ABORTED()) {
    flush_input(peer);
    peer->state &= ~connection;
    peer->state |= kOT_STATE_CANCELLED;
    // The end is reported when the answering event comes, and the cancelled bit makes ended_result
    // give it as a user abort.
    OTSndDisconnect(peer->endpoint, nullptr);
  }
}

void drain_events(OT_PEER *peer) {
  s32 code, result;
  // Both are looked at again each round: a completed unbind may destroy the endpoint and empty the
  // queue in the middle of the drain.
  while (peer->endpoint && peer->queue) {
    QX_CORE_YIELD_NO_SLEEP();
    if (!take_event(peer, &code, &result)) break;
    handle_event(peer, code, result);
  }
}

void request_ordrel(OT_PEER *peer) {
  if (peer->state & kOT_STATE_SENDING) return;  // the send finishes first
  flush_input(peer);
  OTResult r = OTSndOrderlyDisconnect(peer->endpoint);
  // An out-of-state error means there is no connection left to release, so the steps below go on
  // as after a success.
  if (r != kOTNoError && r != kOTOutStateErr) return;  // tried again at the next step
  peer->deadline = _CLS_MARK(kOT_ORDREL_SECONDS);
  peer->state |= kOT_STATE_DEADLINE;
  peer->requests &= ~kOT_REQ_ORDREL;
  peer->state &= ~kOT_STATE_MAY_SEND;
  // In a disconnect of our own, the unbind waits for the peer's release or for the deadline. When
  // the peer released first, both sides are now finished and the unbind is asked for at once.
  if (peer->state & kOT_STATE_DISCONNECTING) return;
  peer->state |= kOT_STATE_RELEASED;
  peer->requests |= kOT_REQ_UNBIND;
}

void request_unbind(OT_PEER *peer) {
  // The request stays set, so a later step tries again once both directions are closed.
  if (peer->state & (kOT_STATE_MAY_SEND | kOT_STATE_MAY_RECEIVE)) return;
  peer->requests &= ~kOT_REQ_UNBIND;
  // Without an endpoint, or when the call fails, no completion event will follow, so the
  // completion is run here.
  if (!peer->endpoint || OTUnbind(peer->endpoint) != kOTNoError) on_unbind_complete(peer);
}

// True when the record was freed.
bool request_release(OT_PEER *peer) {
  if (peer->state & kOT_STATE_BOUND) {
    // A release under way (ours or the peer's) unbinds in a later step: only a stuck one
    // is worth a line, and one line is enough.
    const bool underWay = peer->state & (kOT_STATE_DISCONNECTING | kOT_STATE_RELEASED);
    if (!underWay && !peer->notDestroyedReported) {
      log_error("OT Peer NOT Destroyed", 0, "OT_PEER_IDLE");
      peer->notDestroyedReported = 1;
    }
    return false;
  }
  // The order matters: with the notifier removed and the cookie unregistered nothing can reach the
  // record, and only then are its slots, its buffer and the record itself freed.
  destroy_endpoint(peer);
  QX_ASYNC_UNREGISTER_COOKIE(peer->cookie);
  MEM_LLD_DISPOSE(&peer->queue);
  MEM_LLD_DISPOSE(&peer->freeSlots);
  MEM_DISPOSE_PTR(&peer->readAhead);
  MEM_LLD_UNLINK(peer, &gOT_PEERS);
  MEM_DISPOSE_PTR(&peer);
  return true;
}

void engine_hook(void *) {
  OT_PUMP();
  if (gReleaseFlag) {
    gReleaseFlag = false;
    OT_PEER *next = nullptr;
    for (OT_PEER *p = gOT_PEERS; p; p = next) {
      // The successor is read first because the step below may free this record. Endpoints not
      // marked for release are passed over here; their owners step them.
      next = reinterpret_cast<OT_PEER *>(p->links.next);
      if (!(p->requests & kOT_REQ_RELEASE)) continue;
      // Released endpoints keep the pass coming until they are gone.
      if (!OT_PEER_IDLE(p)) gReleaseFlag = true;
    }
  }
  // With no endpoint and no lookup nothing can reach the pump: rest until one begins.
  if (!gReleaseFlag && !OT_HAS_WORK()) QX_CORE_HOOK_REST();
}

void wake_engine() { QX_CORE_HOOK_WAKE(gEngineHook); }

// ---- listeners -----------------------------------------------------------------------------

OT_PEER *waiting_peer(OT_EAR *ear) {
  // Picks an endpoint that is linked to this listener, open, unbound and not yet promised to
  // another call, which a nonzero accept sequence would show.
  for (OT_PEER *p = gOT_PEERS; p; p = reinterpret_cast<OT_PEER *>(p->links.next))
    if ((p->options & kOT_OPTION_LINKED) && p->ear == ear && !(p->state & kOT_STATE_BOUND) && p->kind == ear->kind &&
        p->acceptSequence == 0 && p->endpoint)
      return p;
  return nullptr;
}

void ear_listen(OT_EAR *ear) {
  if (OT_PEER *p = waiting_peer(ear)) {
    OTResult r = OTListen(ear->endpoint, &p->call);
    if (r == kOTLookErr) log_error("OTListen == kOTLookErr", r, "_OT_EAR_HANDLE_EVENT");
    if (r != kOTNoError) return;
    // The sequence reserves the endpoint for this call before the accept is made. A failed accept
    // sets it back to 0 so the endpoint can be picked again.
    p->acceptSequence = u32(p->call.sequence);
    if (OTAccept(ear->endpoint, p->endpoint, &p->call) != kOTNoError) p->acceptSequence = 0;
    return;
  }
  // With no endpoint free, the call is still taken off the queue and then refused, so the caller
  // gets an answer.
  OTResult r = OTListen(ear->endpoint, &ear->refusal);
  if (r != kOTNoError) {
    if (r != kOTNoDataErr) log_error("OTListen failed (no pipe)", r, "_OT_EAR_HANDLE_EVENT");
    return;
  }
  r = OTSndDisconnect(ear->endpoint, &ear->refusal);
  if (r != kOTNoError) log_error("OTSndDisconnect failed (no pipe)", r, "_OT_EAR_HANDLE_EVENT");
}

void bind_ear(OT_EAR *ear) { OTBind(ear->endpoint, &ear->bindRequest, &ear->bindReturn); }

void retry_bind(s32 result, void *user) {
  if (result != 0) return;
  // The listener may have been killed during the delay; its cookie then finds nothing and the
  // retry lapses.
  auto *ear = static_cast<OT_EAR *>(QX_ASYNC_FIND_COOKIE(context_cookie(user)));
  if (ear) bind_ear(ear);
}

void ear_bind_complete(OT_EAR *ear, s32 result) {
  if (result == kOTNoError) {
    ear->state |= kOT_STATE_BOUND;
    return;
  }
  // Twelve retries 5 seconds apart make 13 binds over about a minute. The 13th failure finds the
  // counter at 12 and gives up with an error.
  if (ear->bindRetries++ >= kBindRetries) {
    log_error("TCP/IP Port is in use by another process", result, "_OT_EAR_HANDLE_EVENT");
    return;
  }
  QXD_DURATION delay{};
  delay.seconds = kBindRetrySeconds;
  QX_ASYNC_NEW_DELAY(nullptr, 0, &delay, retry_bind, cookie_context(ear->cookie));
}

bool ear_notifier(void *context, OTEventCode code, OTResult result, void *) {
  auto *ear = static_cast<OT_EAR *>(QX_ASYNC_FIND_COOKIE(context_cookie(context)));
  if (!ear) return true;
  switch (code) {
    case T_LISTEN:
      ear_listen(ear);
      break;
    // A caller that hung up before its accept was finished is found by its sequence number, and
    // the endpoint reserved for it becomes free for the next call.
    case T_DISCONNECT: {
      TDiscon d{};
      OTRcvDisconnect(ear->endpoint, &d);
      for (OT_PEER *p = gOT_PEERS; p; p = reinterpret_cast<OT_PEER *>(p->links.next))
        if (p->ear == ear && p->acceptSequence == u32(d.sequence)) p->acceptSequence = 0;
      break;
    }
    case T_BINDCOMPLETE:
      ear_bind_complete(ear, result);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

// ---- start and stop ------------------------------------------------------------------------

bool _OT_INIT() {
  // The lock is made once and kept through _OT_KILL, so a later start uses the same one.
  if (!gEventLock) gEventLock = QX_ASYNC_CRITSECT_CREATE();
  if (!(OT_GESTALT_OTAN() & 0x10) || !InitOpenTransport()) return false;
  InetInterfaceInfo info{};
  if (OTInetGetInterfaceInfo(&info, kDefaultInetInterface) == kOTNoError) {
    gCLSDATA->localAddress = info.fAddress;
    // The machine id is the last four of the six hardware address bytes: 00 11 22 33 44 55 gives
    // 0x22334455. An address of another length gives 0.
    gCLSDATA->machineId = info.fHWAddrLen == 6 ? bytes::get_u32_be(info.fHWAddr + 2) : 0;
  }
  int slot = 0;
  // The index i runs over the interfaces and slot over those with an address. One without an
  // address takes no slot, so the stored entries have no gaps.
  for (s32 i = 0; slot < kCLS_INTERFACES && OTInetGetInterfaceInfo(&info, i) == kOTNoError; ++i) {
    if (!info.fAddress) continue;
    gCLSDATA->interfaces[slot++] = info.fAddress;
    Str255 dotted;
    CLS_IP2IPS(info.fAddress, dotted);
    log_info("Listening TCP/IP Nr", slot, dotted);
  }
  gCLSDATA->localHostName[0] = 0;
  if (!gEngineHook)
    gEngineHook = QX_CORE_HOOK_REGISTER_EXTENDED(engine_hook, nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                                 QXP("OpenTransport Engine"), 1);
  // The engine hook rests when there is no work, so new work has to be able to wake it.
  OT_SET_WORK_PROC(wake_engine);
  return true;
}

void _OT_KILL() {
  for (OT_PEER *p = gOT_PEERS; p; p = reinterpret_cast<OT_PEER *>(p->links.next)) OT_PEER_DISCONNECT(p);
  while (gOT_EARS) OT_EAR_KILL(gOT_EARS);
  while (OT_PEER *p = gOT_PEERS) {
    // At shutdown there is no wait for the release. Clearing the bound bit makes request_release
    // free the record at once, and since that unlinks it, the loop moves on to the next head.
    p->state &= ~kOT_STATE_BOUND;
    request_release(p);
  }
  OT_SET_WORK_PROC(nullptr);
  QX_CORE_HOOK_UNREGISTER(gEngineHook);
  gEngineHook = 0;
  gReleaseFlag = false;
  CloseOpenTransport();
}

// ---- endpoints -----------------------------------------------------------------------------

OT_PEER *OT_PEER_CREATE(u32 kind, u32 options, OT_PEER_HOOK hook, void *user) {
  auto *peer = mem_new_cleared<OT_PEER>();
  if (!peer) return nullptr;
  peer->kind = kind;
  peer->hook = hook;
  peer->hookUser = user;
  peer->options = options;
  peer->cookie = QX_ASYNC_REGISTER_COOKIE(peer);
  if (!peer->cookie || !open_endpoint(peer) || !make_slots(peer)) {
    if (peer->endpoint) OTCloseProvider(peer->endpoint);
    QX_ASYNC_UNREGISTER_COOKIE(peer->cookie);
    MEM_LLD_DISPOSE(&peer->freeSlots);
    MEM_DISPOSE_PTR(&peer);
    return nullptr;
  }
  // The record enters the list only when it is complete, so the failure path above has nothing to
  // unlink.
  MEM_LLD_LINK_BEFORE(peer, &gOT_PEERS);
  return peer;
}

bool OT_PEER_CONNECT(OT_PEER *peer, const CLS_ADR *adr) {
  if (!peer || !adr) return false;
  // Each connect starts on a fresh system endpoint, and whatever state the record had is dropped.
  destroy_endpoint(peer);
  if (!open_endpoint(peer)) return false;
  peer->state |= kOT_STATE_CONNECTING;
  peer->options |= kOT_OPTION_CONNECT;
  peer->recreate = 1;
  // 127.0.0.1 stays as it is: Linux's loopback reaches services bound to it only.
  peer->call = TCall{InetAddress{kOT_AF_INET, adr->port, adr->address[0]}, 0};
  for (int i = 0; i < 30 && (peer->state & kOT_STATE_BOUND); ++i) OT_PEER_IDLE(peer);
  // The bind is asynchronous and on_bind_complete goes on to the connect. A true result therefore
  // means only that the attempt has begun; its outcome comes through the hook.
  OTResult r = OTBind(peer->endpoint, nullptr, &peer->bindReturn);
  if (r != kOTNoError && r != kOTStateChangeErr) {
    log_error("OTBind In OT_PEER_CONNECT failed", r, "OT_PEER_CONNECT");
    peer->state &= ~kOT_STATE_CONNECTING;
    return false;
  }
  return true;
}

bool OT_PEER_DISCONNECT(OT_PEER *peer) {
  if (!peer || !peer->endpoint || peer->state == 0) return false;
  if (peer->state & kOT_STATE_DISCONNECTING) return true;
  // The owner is told now, while the release still has to run in later steps. A second call
  // returns above and tells nothing more.
  tell_owner(peer, kOT_PEER_MSG_DISCONNECTED);
  peer->requests |= kOT_REQ_ORDREL;
  peer->state |= kOT_STATE_DISCONNECTING;
  return true;
}

void OT_PEER_DISPOSE(OT_PEER **holder) {
  if (!holder || !*holder) return;
  OT_PEER *peer = *holder;
  // The caller's pointer is emptied and the hook cut at once, but the record lives on until the
  // engine hook has seen it released and unbound.
  peer->hook = nullptr;
  peer->requests |= kOT_REQ_RELEASE;
  *holder = nullptr;
  gReleaseFlag = true;
}

// Returns true only when the record was freed, and the pointer must not be used after that. One
// request is carried out per step, the orderly release before the unbind and the unbind before the
// freeing. Waiting data is announced only when no request is pending.
bool OT_PEER_IDLE(OT_PEER *peer) {
  if (!peer) return false;
  run_deadline(peer);
  drain_events(peer);
  if (peer->requests) {
    if (peer->requests & kOT_REQ_ORDREL)
      request_ordrel(peer);
    else if (peer->requests & kOT_REQ_UNBIND)
      request_unbind(peer);
    else if (peer->requests == kOT_REQ_RELEASE)
      return request_release(peer);
  } else if (peer->state & kOT_STATE_DATA) {
    // The mark is cleared before the hook runs, so data that arrives during the hook raises it
    // again for the next step.
    peer->state &= ~kOT_STATE_DATA;
    tell_owner(peer, kOT_PEER_MSG_DATA);
  }
  return false;
}

bool OT_PEER_READ(OT_PEER *peer, void *buffer, u16 *count) {
  if (!peer || !count) return false;
  // Bytes already in the read-ahead can still be read after the receiving side has closed.
  if (!buffer || (!(peer->state & kOT_STATE_MAY_RECEIVE) && peer->readAt == peer->readEnd)) {
    *count = 0;
    return false;
  }
  if (peer->readEnd - peer->readAt < *count) fill_read_ahead(peer);  // the count may include the system's
  // A shorter read is a success: with 300 asked for, 120 held and nothing waiting in the system,
  // the caller gets 120 and true. No bytes at all gives false.
  const u32 n = std::min<u32>(*count, peer->readEnd - peer->readAt);
  *count = u16(n);
  if (n == 0) return false;
  std::memcpy(buffer, peer->readAhead + peer->readAt, n);
  peer->readAt += n;
  peer->endOfMessage = 1;  // a stream has no "more" flag
  return true;
}

bool OT_PEER_WRITE(OT_PEER *peer, const void *data, u16 *count) {
  if (!count) return false;
  const OTData one{nullptr, data, *count};
  u32 accepted = 0;
  const bool ok = OT_PEER_WRITEV(peer, &one, 1, &accepted);
  *count = u16(accepted);
  return ok;
}

bool OT_PEER_WRITEV(OT_PEER *peer, const OTData *pieces, u32 count, u32 *accepted) {
  if (!accepted) return false;
  u32 total = 0;
  for (u32 i = 0; i < count; ++i) total += pieces[i].fLen;
  *accepted = total;
  if (!peer || count > kOT_SND_PIECES || !(peer->state & kOT_STATE_MAY_SEND)) return false;
  // One send at a time: until SEND_DONE, further bytes are refused. An empty write succeeds
  // without telling the hook anything.
  if (total && (peer->state & kOT_STATE_SENDING)) return false;
  if (total == 0) return true;
  peer->state |= kOT_STATE_SENDING;
  peer->unacked = total;
  tell_owner(peer, kOT_PEER_MSG_SEND_STARTED);
  OTResult n = send_pieces(peer, pieces, count);
  if (n >= 0 && u32(n) == total) {
    // The system holds every byte: done now, not a pump pass later.
    peer->releasedEarly += u32(n);
    peer->unacked = 0;
    peer->state &= ~kOT_STATE_SENDING;
    tell_owner(peer, kOT_PEER_MSG_SEND_DONE, 0);
    return true;
  }
  if (n >= 0) {
    // The rest goes out on T_GODATA while unacked still covers the whole send. Of 1000 bytes with
    // 600 taken, 400 are kept here, and SEND_DONE comes once all 1000 are released.
    keep_remainder(peer, pieces, count, u32(n));
    *accepted = u32(n);
    return true;
  }
  if (n == kOTFlowErr) {
    // The system took nothing for now, so the whole send is kept and the call still succeeds.
    keep_remainder(peer, pieces, count, 0);
    return true;
  }
  if (n == kOTLookErr) {
    OTResult pending = OTLook(peer->endpoint);
    log_error("OTSnd - kOTLookErr / OTLook - Error", pending, "OT_PEER_WRITE");
    if (pending) {
      peer->state &= ~kOT_STATE_SENDING;
      return false;
    }
    // Nothing says why: still a failure, never a finished write.
    n = kCLS_ERR_SEND_FAILED;
  }
  peer->unacked = 0;
  peer->state &= ~kOT_STATE_SENDING;
  log_error("OTSnd - Error", n, "OT_PEER_WRITE");
  tell_owner(peer, kOT_PEER_MSG_SEND_DONE, n);
  *accepted = 0;
  return false;
}

bool OT_PEER_WRITEV_NOW(OT_PEER *peer, const OTData *pieces, u32 count, u32 *accepted) {
  if (!accepted) return false;
  *accepted = 0;
  if (!peer || count > kOT_SND_PIECES || !(peer->state & kOT_STATE_MAY_SEND)) return false;
  // Bytes sent now must not overtake an earlier send that is still in progress or has a remainder
  // waiting.
  if ((peer->state & kOT_STATE_SENDING) || peer->remainderCount) return false;
  // The sender pushes once its step comes (OT_PEER_PUSH): messages made one after the other
  // so leave in full segments, not each with a short one of its own.
  const OTResult n = send_pieces(peer, pieces, count, T_MORE);
  // True with 0 accepted means the system is full. Whatever is not accepted stays with the caller,
  // since no remainder is kept on this path.
  if (n == kOTFlowErr) return true;
  if (n < 0) return false;  // the owner's own write meets the fault and reports it
  // Taken bytes are done at once; their release only settles up, as for a whole send.
  peer->releasedEarly += u32(n);
  *accepted = u32(n);
  return true;
}

void OT_PEER_PUSH(OT_PEER *peer) {
  if (peer && peer->endpoint) OT_SND_PUSH(peer->endpoint);
}

bool OT_PEER_READV(OT_PEER *peer, const OTData *pieces, u32 count, u32 *got) {
  if (!got) return false;
  *got = 0;
  if (!peer || count > kOT_RCV_PIECES) return false;
  if (!(peer->state & kOT_STATE_MAY_RECEIVE) && peer->readAt == peer->readEnd) return false;
  u32 i = 0, into = 0;  // the piece being filled, and its bytes so far
  // The read-ahead is older than what the system holds, so it is used up first. With pieces of 16
  // and 1000 bytes and 300 held, 16 fill the first, 284 go into the second and the system is asked
  // for the other 716.
  while (i < count && peer->readAt < peer->readEnd) {
    const u32 n = std::min(pieces[i].fLen - into, peer->readEnd - peer->readAt);
    std::memcpy(static_cast<u8 *>(const_cast<void *>(pieces[i].fData)) + into, peer->readAhead + peer->readAt, n);
    peer->readAt += n;
    *got += n;
    into += n;
    if (into == pieces[i].fLen) {
      ++i;
      into = 0;
    }
  }
  if (peer->readAt == peer->readEnd) peer->readAt = peer->readEnd = 0;
  if (i < count && (peer->state & kOT_STATE_MAY_RECEIVE) && !peer->noData && peer->endpoint) {
    OTData chain[kOT_RCV_PIECES];
    u32 want = 0, links = 0;
    for (; i < count; ++i, into = 0) {
      const u32 n = pieces[i].fLen - into;
      chain[links] = OTData{nullptr, static_cast<const u8 *>(pieces[i].fData) + into, n};
      if (links) chain[links - 1].fNext = &chain[links];
      ++links;
      want += n;
    }
    OTFlags flags = 0;
    const OTResult n = OTRcv(peer->endpoint, chain, kNetbufDataIsOTData, &flags);
    if (n > 0) *got += u32(n);
    // A read that came up short emptied the system, so it is not asked again until T_DATA clears
    // the mark.
    if (n == kOTNoDataErr || (n >= 0 && u32(n) < want)) peer->noData = 1;
  }
  peer->endOfMessage = 1;
  // True also when no bytes were there; the caller has to look at the byte count.
  return true;
}

bool OT_PEER_UNREAD(OT_PEER *peer, const OTData *pieces, u32 count) {
  if (!peer) return false;
  u32 total = 0;
  for (u32 i = 0; i < count; ++i) total += pieces[i].fLen;
  if (total == 0) return true;
  if (!has_read_ahead(peer)) return false;
  const u32 held = peer->readEnd - peer->readAt;
  // Returned bytes go in front of the held ones, into space already read if there is enough. With
  // readAt 100, 50 bytes held and 300 to return, the 50 move to 300 and the 300 fill the space
  // from 0. If they can't all fit, nothing is changed.
  if (total > peer->readAt) {  // room at the front
    if (u64(held) + total > kREAD_AHEAD) return false;
    std::memmove(peer->readAhead + total, peer->readAhead + peer->readAt, held);
    peer->readAt = total;
    peer->readEnd = total + held;
  }
  peer->readAt -= total;
  for (u32 i = 0, at = peer->readAt; i < count; at += pieces[i].fLen, ++i)
    std::memcpy(peer->readAhead + at, pieces[i].fData, pieces[i].fLen);
  return true;
}

// What the read-ahead holds and what waits in the system. Only a little waiting there is
// taken into the read-ahead at once; more is left for the owner's reads.
u16 OT_PEER_GET_BYTECOUNT(OT_PEER *peer) {
  if (!peer) return 0;
  u32 held = peer->readEnd - peer->readAt;
  // The system is asked only when little is held. With 1000 bytes held, 2000 waiting make 3000,
  // below 4096, and are read in at once; 50000 waiting are counted as 51000 and left where they
  // are.
  if (held < kREAD_AHEAD_LOW && (peer->state & kOT_STATE_MAY_RECEIVE) && !peer->noData && peer->endpoint) {
    OTByteCount waiting = 0;
    const OTResult r = OTCountDataBytes(peer->endpoint, &waiting);
    if (r == kOTNoDataErr) {
      peer->noData = 1;
    } else if (r == kOTNoError && held + waiting < kREAD_SMALL) {
      fill_read_ahead(peer);
      held = peer->readEnd - peer->readAt;
    } else if (r == kOTNoError) {
      held += waiting;
    }
  }
  // The full count is kept for OT_PEER_LAST_COUNT, as the result below stops at 65535.
  peer->counted = held;
  return u16(std::min<u32>(held, 65535));
}

u32 OT_PEER_LAST_COUNT(const OT_PEER *peer) { return peer ? peer->counted : 0; }

void OT_PEER_FLUSH(OT_PEER *peer) {
  if (!peer) return;
  // What was read ahead is dropped first, then what waits in the system. The time limit ends the
  // loop if a peer keeps sending.
  peer->readAt = peer->readEnd = 0;
  const s32 limit = _CLS_MARK(100);
  u8 scratch[100];
  while ((peer->state & kOT_STATE_MAY_RECEIVE) && !_CLS_PASSED(limit)) {
    OTByteCount n = 0;
    if (OTCountDataBytes(peer->endpoint, &n) != kOTNoError || n == 0) break;
    OTFlags flags;
    if (OTRcv(peer->endpoint, scratch, sizeof scratch, &flags) <= 0) break;
  }
}

u16 OT_PEER_GET_OPT_BUFSIZE() { return 8192; }

bool OT_PEER_LINK_TO_EAR(OT_PEER *peer, OT_EAR *ear) {
  // An endpoint can serve only a listener of its own kind, as the two are joined by an accept.
  if (!peer || !ear || peer->kind != ear->kind) return false;
  peer->ear = ear;
  peer->options |= kOT_OPTION_LINKED;
  return true;
}

// ---- listeners -----------------------------------------------------------------------------

OT_EAR *OT_EAR_CREATE(u32 kind, const CLS_ADR *adr, u16 queueLength, u32 options, OT_EAR_HOOK hook, void *user) {
  if (!adr || queueLength == 0) return nullptr;
  auto *ear = mem_new_cleared<OT_EAR>();
  if (!ear) return nullptr;
  OTResult err = kOTNoError;
  ear->endpoint = OTOpenEndpoint(configuration(kind), &err);
  // Without an endpoint no cookie is made, so the one check below covers both failures.
  ear->cookie = ear->endpoint ? QX_ASYNC_REGISTER_COOKIE(ear) : 0;
  if (!ear->cookie) {
    if (ear->endpoint) OTCloseProvider(ear->endpoint);
    MEM_DISPOSE_PTR(&ear);
    return nullptr;
  }
  ear->kind = kind;
  ear->options = options;
  ear->queueLength = queueLength;
  ear->hook = hook;
  ear->hookUser = user;
  STR_SLOT_COPY(ear->nbpName, 33, adr->nbpObject);
  STR_SLOT_COPY(ear->nbpType, 33, adr->nbpType);
  if (kind == kOT_KIND_TCP && OTSetOption(ear->endpoint, kOT_OPT_REUSEADDR, 1) != kOTNoError)
    log_error("Endpoint Option 'Re-use Addres' failed", 0, "OT_EAR_CREATE");
  OTInstallNotifier(ear->endpoint, ear_notifier, cookie_context(ear->cookie));
  ear->bindRequest = TBind{InetAddress{kOT_AF_INET, adr->port, adr->address[0]}, queueLength};
  OTSetAsynchronous(ear->endpoint);
  OTSetNonBlocking(ear->endpoint);
  MEM_LLD_LINK_BEFORE(ear, &gOT_EARS);
  // The listener is returned before it is bound: the outcome reaches ear_notifier, which sets the
  // bound bit or plans a retry.
  bind_ear(ear);
  return ear;
}

void OT_EAR_KILL(OT_EAR *ear) {
  if (!ear) return;
  // The endpoints lose their link first, so none is left pointing to the freed listener.
  // Connections already accepted are not closed by this.
  for (OT_PEER *p = gOT_PEERS; p; p = reinterpret_cast<OT_PEER *>(p->links.next))
    if (p->ear == ear) {
      p->ear = nullptr;
      p->options &= ~kOT_OPTION_LINKED;
    }
  OTSetSynchronous(ear->endpoint);
  if ((ear->state & kOT_STATE_BOUND) && OTUnbind(ear->endpoint) != kOTNoError)
    log_error("OTUnbind error", 0, "OT_EAR_KILL");
  OTRemoveNotifier(ear->endpoint);
  OTCloseProvider(ear->endpoint);
  // A bind retry still waiting for its delay finds no record under this cookie and does nothing.
  QX_ASYNC_UNREGISTER_COOKIE(ear->cookie);
  MEM_LLD_UNLINK(ear, &gOT_EARS);
  MEM_DISPOSE_PTR(&ear);
}

OT_EAR *OT_EAR_FIND_BY_IP_PORT(u32 kind, u16 port) {
  // Either the requested or the bound port matches, so a listener whose port the system chose can
  // be found by the number it was given.
  for (OT_EAR *e = gOT_EARS; e; e = reinterpret_cast<OT_EAR *>(e->links.next))
    if (e->kind == kind && (e->bindRequest.addr.fPort == port || e->bindReturn.addr.fPort == port)) return e;
  return nullptr;
}

OT_EAR *OT_EAR_FIND_BY_NBP_NAMETYPE(u32 kind, ConstStringPtr name, ConstStringPtr type) {
  for (OT_EAR *e = gOT_EARS; e; e = reinterpret_cast<OT_EAR *>(e->links.next))
    if (e->kind == kind && STR_COMPARE(e->nbpName, name) == 0 && STR_COMPARE(e->nbpType, type) == 0) return e;
  return nullptr;
}

// The procedure sees each event just before handle_event acts on it; null turns the trace off.
void _OT_PEER_SET_TRACE(OT_PEER_TRACE_PROC proc) { gTrace = proc; }
