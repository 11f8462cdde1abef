// Open Transport stand-in: TCP endpoints over non-blocking sockets, with the platform's call
// names, event codes and asynchronous completions.
//
// Model: an endpoint is a record with at most one socket. Every call completes at once in the
// kernel, and what the platform would report later (bind, unbind and disconnect completions,
// a connect confirmed or refused, data arriving, the peer's release or reset, flow control
// lifted, sent memory released, a connection waiting on a listener) is queued as an event
// for the endpoint. OT_PUMP, on the main thread, derives new events from the sockets' levels
// and hands each queued event to the endpoint's notifier, in order.
//
// Each event is raised once per change of state: T_DATA only when data arrives while the
// reader last found none (OTRcv or OTCountDataBytes answering that nothing is waiting),
// T_GODATA only after a send was held back, T_ORDREL and T_DISCONNECT once per connection,
// T_LISTEN once per waiting connection taken by OTListen. A notifier that cannot take an
// event (its queue is full) answers false: the event stays first in line and is offered again
// by the next pump, so no state change is ever lost and none is ever repeated.
//
// Threads: everything here runs on the main thread; the lookups of the internet services
// (resolver.h) run on their own thread and come back through the pump. The pump is called
// from the event loop's wait (through the readiness descriptor, see OT_READY_FD), from
// QX_CORE_YIELD_TO_OS, from the endpoint layer's idle hook and from OT_WAIT.
//
// Errors: OT result codes; a system error is -3200 - errno (OT_ERR_FROM_ERRNO).
#pragma once

#include "qx_types.h"

using OTResult = s32;
using OTEventCode = u32;
using OTByteCount = u32;
using OTFlags = u32;
using OTSequence = s32;

// Event codes.
enum : OTEventCode {
  T_LISTEN = 0x0001,       // a connection waits on a listener
  T_CONNECT = 0x0002,      // our connect was accepted
  T_DATA = 0x0004,         // data arrived
  T_DISCONNECT = 0x0010,   // connection reset or refused
  T_ORDREL = 0x0080,       // the peer released the connection
  T_GODATA = 0x0100,       // flow control lifted
  T_PASSCON = 0x1000,      // an accepted connection was handed to this endpoint
  T_BINDCOMPLETE = 0x20000001,
  T_UNBINDCOMPLETE = 0x20000002,
  T_ACCEPTCOMPLETE = 0x20000003,
  T_DISCONNECTCOMPLETE = 0x20000005,
  T_MEMORYRELEASED = 0x2000000C,  // result: bytes of a send the system let go of
};

enum : OTResult {
  kOTNoError = 0,
  kOTBadAddressErr = -3150,
  kOTBadOptionErr = -3151,
  kOTBadReferenceErr = -3153,
  kOTOutStateErr = -3155,
  kOTBadSequenceErr = -3156,
  kOTLookErr = -3158,
  kOTFlowErr = -3161,
  kOTNoDataErr = -3162,
  kOTNotSupportedErr = -3167,
  kOTStateChangeErr = -3168,
  kOTBadConfigurationErr = -3180,
};

constexpr OTResult OT_ERR_FROM_ERRNO(int e) { return -3200 - e; }

constexpr u16 kOT_AF_INET = 2;

// An IPv4 address with port, in host order.
struct InetAddress {
  u16 fAddressType;  // kOT_AF_INET
  u16 fPort;
  u32 fHost;
};

struct TBind {
  InetAddress addr;  // request: the local address (port 0: the system's choice); return: bound
  u32 qlen;          // pending connections a listener may hold; 0 for a connecting endpoint
};

struct TCall {
  InetAddress addr;     // remote address
  OTSequence sequence;  // the waiting connection (listeners)
};

struct TDiscon {
  s32 reason;
  OTSequence sequence;
};

struct InetInterfaceInfo {
  u32 fAddress;     // IPv4, host order
  u8 fHWAddr[16];   // hardware address
  u16 fHWAddrLen;   // its length (6 for Ethernet)
};
constexpr s32 kDefaultInetInterface = -1;

// A gathered send: OTSnd with nbytes kNetbufDataIsOTData takes buf as the first piece of a
// chain and sends the pieces in order, as one write. OTRcv takes a chain the same way and
// fills its pieces in order from one read (the pieces' memory is written, whatever the const).
struct OTData {
  const OTData *fNext;  // null ends the chain
  const void *fData;
  OTByteCount fLen;
};
constexpr OTByteCount kNetbufDataIsOTData = 0xFFFFFFFEu;

struct OT_ENDPOINT;
using EndpointRef = OT_ENDPOINT *;  // null: no endpoint

// (context, event, result, cookie) -> true when the event was taken.
using OTNotifyProcPtr = bool (*)(void *context, OTEventCode code, OTResult result, void *cookie);

// ---- start and interfaces ------------------------------------------------------------------

// False when the readiness descriptor cannot be made. Later calls answer true.
bool InitOpenTransport();
// Closes every endpoint and the readiness descriptor.
void CloseOpenTransport();
bool OT_IS_STARTED();
// The 'otan' attribute: TCP/IP present (bit 0x10). Tests may take it away.
u32 OT_GESTALT_OTAN();
void _OT_TEST_SET_OTAN(u32 value);

// The interface at index (kDefaultInetInterface: the primary one): IPv4 interfaces that are
// up, loopback last. kOTNotSupportedErr past the last one.
OTResult OTInetGetInterfaceInfo(InetInterfaceInfo *info, s32 index);
// Begins reading the machine's interfaces on a thread of its own, for a start that will ask
// for them: the first OTInetGetInterfaceInfo takes that reading (waiting for it). Main thread.
void OT_READ_INTERFACES_AHEAD();
// Tests: a fixed interface list in place of the machine's (count 0 restores the machine's).
void _OT_TEST_SET_INTERFACES(const InetInterfaceInfo *list, s32 count);

// ---- endpoints -----------------------------------------------------------------------------

// Configurations: "tcp" opens; "udp", "adsp" and "pap" are refused (kOTBadConfigurationErr).
EndpointRef OTOpenEndpoint(const char *configuration, OTResult *err);
OTResult OTCloseProvider(EndpointRef ref);
OTResult OTInstallNotifier(EndpointRef ref, OTNotifyProcPtr proc, void *context);
void OTRemoveNotifier(EndpointRef ref);
// Mode: in synchronous mode OTUnbind and OTSndDisconnect complete without an event.
OTResult OTSetAsynchronous(EndpointRef ref);
OTResult OTSetSynchronous(EndpointRef ref);
OTResult OTSetNonBlocking(EndpointRef ref);
// Acknowledged sends: T_MEMORYRELEASED reports every send's bytes once the kernel has them.
OTResult OTAckSends(EndpointRef ref);

enum : u32 {
  kOT_OPT_TCP_NODELAY = 1,   // value 0/1
  kOT_OPT_KEEPALIVE = 2,     // value: idle minutes, 0 = off
  kOT_OPT_REUSEADDR = 3,     // value 0/1
};
// Applied now, or when the socket is made at the bind.
OTResult OTSetOption(EndpointRef ref, u32 option, u32 value);

// Makes the socket and binds it (req null: any address, port of the system's choice); with a
// queue length it listens. ret, when given, receives the bound address. T_BINDCOMPLETE
// follows with the result.
OTResult OTBind(EndpointRef ref, const TBind *req, TBind *ret);
// Closes the socket; T_UNBINDCOMPLETE follows (asynchronous mode).
OTResult OTUnbind(EndpointRef ref);
// Starts connecting a bound endpoint: kOTNoDataErr while under way; T_CONNECT or
// T_DISCONNECT follows.
OTResult OTConnect(EndpointRef ref, const TCall *snd, TCall *rcv);
OTResult OTRcvConnect(EndpointRef ref, TCall *call);
// Bytes taken (>= 0) or kOTFlowErr when none; a part taken means flow control until
// T_GODATA. kOTLookErr when the connection has ended. n = kNetbufDataIsOTData: buf is an
// OTData chain (of at most kOT_SND_PIECES pieces: the rest of a longer one is left, as a
// part taken).
// flags T_MORE: more follows soon, so the system may hold the end of these bytes back to
// fill its segments with what comes next; the next send without it, or OT_SND_PUSH, sends
// what is held.
constexpr u32 kOT_SND_PIECES = 64;
constexpr OTFlags T_MORE = 0x0001;
OTResult OTSnd(EndpointRef ref, const void *buf, OTByteCount n, OTFlags flags);
// Sends what sends with T_MORE left held back; nothing when none is.
OTResult OT_SND_PUSH(EndpointRef ref);
// Bytes read, kOTNoDataErr when none are waiting, kOTLookErr when the connection ended.
// n = kNetbufDataIsOTData: buf is an OTData chain to fill (at most kOT_RCV_PIECES pieces are
// filled; the rest of a longer one is left, as a short read).
constexpr u32 kOT_RCV_PIECES = 128;
OTResult OTRcv(EndpointRef ref, void *buf, OTByteCount n, OTFlags *flags);
OTResult OTCountDataBytes(EndpointRef ref, OTByteCount *n);
OTResult OTSndOrderlyDisconnect(EndpointRef ref);
OTResult OTRcvOrderlyDisconnect(EndpointRef ref);
// Aborts the connection (or, on a listener with call->sequence, refuses that connection).
// T_DISCONNECTCOMPLETE follows for a connection (asynchronous mode).
OTResult OTSndDisconnect(EndpointRef ref, const TCall *call);
OTResult OTRcvDisconnect(EndpointRef ref, TDiscon *discon);
// The first queued event, or 0.
OTResult OTLook(EndpointRef ref);
// Listeners: takes a waiting connection (call receives its address and sequence) or answers
// kOTNoDataErr; OTAccept hands it to an endpoint (T_PASSCON there, T_ACCEPTCOMPLETE here).
OTResult OTListen(EndpointRef ref, TCall *call);
OTResult OTAccept(EndpointRef listener, EndpointRef acceptor, const TCall *call);
OTResult OTGetProtAddress(EndpointRef ref, TBind *bound, TBind *peer);

// ---- the pump ------------------------------------------------------------------------------

// Derives and delivers events; answers how many were delivered.
u32 OT_PUMP();
// Pumps; when nothing was delivered since the last wait, sleeps until a socket changes or
// seconds have passed, then pumps again. The sleeping half of the waiting loops.
void OT_WAIT(double seconds);
// A descriptor that turns readable when a socket changed (for the event loop's wait), or -1.
int OT_READY_FD();
// True while a pump can have something to do: an endpoint is open or a lookup is under way.
// Without either, nothing comes to the pump until an endpoint opens or a lookup is asked;
// then the work procedure (main thread, null: none) is called.
bool OT_HAS_WORK();
void OT_SET_WORK_PROC(void (*proc)());
// The stand-in's own: work begins (an endpoint opened, a lookup asked).
void _OT_NOTE_WORK();

// Tests: queues an event as the system would (delivered by the next pump); counters of the
// events delivered and refused.
void _OT_TEST_POST(EndpointRef ref, OTEventCode code, OTResult result);
struct OT_STATS {
  u32 delivered;
  u32 refused;
  u32 goData;
  u32 flowHeld;  // sends that were held back in part or whole
  u64 received;  // bytes OTRcv took from the sockets
};
void OT_GET_STATS(OT_STATS *out);
