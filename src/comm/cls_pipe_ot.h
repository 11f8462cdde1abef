// Open Transport endpoints: connection endpoints (OT_PEER) and listening endpoints (OT_EAR)
// that turn the network's events into a few hook codes for their owners.
//
// Model: the endpoint notifier (called by the stand-in's pump) only moves one of the
// endpoint's 40 event slots from the free list into its queue, under the one event lock,
// marks data arrival and raises hook code 11; everything else happens in OT_PEER_IDLE on the
// main thread, which drains the queue, runs the deadlines and the requested steps (orderly
// disconnect, unbind, release) and raises the other hook codes. A queue that is full refuses
// the event, which the stand-in offers again later: the refusal is logged, nothing is lost.
//
// Deadlines (connect 20 s, orderly disconnect 3 s) run on the monotonic tick clock.
// Errors are reported through the message centre with the texts the log has always shown,
// and to owners through hook codes 1, 4, 7 and 10.
#pragma once

#include "cls_utils.h"
#include "ot.h"
#include "qx_async.h"
#include "qx_mem.h"
#include "qx_types.h"

enum : u32 {
  kOT_KIND_TCP = 1,
  kOT_KIND_UDP = 2,
  kOT_KIND_ADSP = 3,
  kOT_KIND_PAP = 4,
};

// Option bits.
enum : u32 {
  kOT_OPTION_CONNECT = 0x1,     // a connect was requested
  kOT_OPTION_KEEPALIVE = 0x2,   // TCP keep-alive, 2 minutes
  kOT_OPTION_NODELAY = 0x4,     // TCP no-delay
  kOT_OPTION_LINKED = 0x8,      // waits on a listener
  kOT_OPTION_EOM = 0x10,        // end-of-message option (printer protocol)
};

// Requests: work left for the main thread.
enum : u32 {
  kOT_REQ_UNBIND = 0x1,
  kOT_REQ_ORDREL = 0x2,
  kOT_REQ_RELEASE = 0x4,
};

// State bits.
enum : u32 {
  kOT_STATE_CONNECTING = 0x1,
  kOT_STATE_DISCONNECTING = 0x2,
  kOT_STATE_BOUND = 0x4,
  kOT_STATE_RELEASED = 0x8,     // the peer released; the end is still to be reported
  kOT_STATE_SENDING = 0x10,
  kOT_STATE_MAY_SEND = 0x20,
  kOT_STATE_MAY_RECEIVE = 0x40,
  kOT_STATE_DATA = 0x80,        // set by the notifier, cleared when reported
  kOT_STATE_DEADLINE = 0x100,
  kOT_STATE_CANCELLED = 0x200,
  kOT_STATE_TIMED_OUT = 0x400,
  kOT_STATE_ESTABLISHED = 0x64, // bound, may send, may receive
};

// Hook codes.
enum : u32 {
  kOT_PEER_MSG_CONNECT_ENDED = 1,  // result: reason
  kOT_PEER_MSG_CONNECTED = 2,
  kOT_PEER_MSG_CONNECTING = 3,     // value: local port
  kOT_PEER_MSG_BIND_FAILED = 4,    // result: error
  kOT_PEER_MSG_BOUND = 5,
  kOT_PEER_MSG_OPEN = 6,           // value: remote IPv4 address
  kOT_PEER_MSG_DISCONNECTED = 7,   // result: reason or 0
  kOT_PEER_MSG_DATA = 8,
  kOT_PEER_MSG_SEND_STARTED = 9,
  kOT_PEER_MSG_SEND_DONE = 10,     // result: 0 or error
  kOT_PEER_MSG_NOTIFIER_DATA = 11, // from the notifier
};

constexpr u16 kOT_EVENT_SLOTS = 40;
// Input taken from the system ahead of the owner's reads, at most.
constexpr u32 kOT_READ_AHEAD = 320u << 10;
constexpr s32 kOT_CONNECT_SECONDS = 20;
constexpr s32 kOT_ORDREL_SECONDS = 3;

struct OT_PEER;
struct OT_EAR;
using OT_PEER_HOOK = void (*)(OT_PEER *peer, u32 code, s32 result, u32 value, void *user);
using OT_EAR_HOOK = void (*)(OT_EAR *ear, s32 code, s32 zero, void *data, u32 length, void *user);

struct OT_EVENT {
  MEM_LLD links;
  s32 code;
  s32 result;
};

struct OT_PEER {
  MEM_LLD links;
  OT_EAR *ear;          // the listener this endpoint waits on
  EndpointRef endpoint; // null between connections
  u32 options;
  u32 requests;
  u32 state;
  u32 kind;
  s32 deadline;         // tick mark
  u8 endOfMessage;
  u8 recreate;          // destroy the system endpoint once unbound
  u8 noData;            // the last count found nothing
  u8 *readAhead;        // input taken from the system, not yet read by the owner
  u32 readAt, readEnd;  // its unread bytes
  u32 counted;          // what the last count found, in full
  s32 connectResult;
  TCall call;
  u32 acceptSequence;
  OT_EVENT *queue;      // queued events, oldest first
  OT_EVENT *freeSlots;
  u32 unacked;          // bytes of the last send not yet released
  u32 releasedEarly;    // bytes reported sent at once whose release is still to come
  OT_PEER_HOOK hook;
  void *hookUser;       // the owning pipe
  u32 remainderCount;   // bytes of the last send held back by flow control
  u32 remainderPieces;  // and where they are: the first pieces of remainder
  OTData remainder[kOT_SND_PIECES];
  TBind bindReturn;
  QX_COOKIE cookie;
  u8 notDestroyedReported;
};

struct OT_EAR {
  MEM_LLD links;
  EndpointRef endpoint;
  u32 options;
  u32 state;            // kOT_STATE_BOUND
  u32 kind;
  u16 queueLength;
  Str32 nbpType;
  Str32 nbpName;
  TBind bindRequest;
  TBind bindReturn;
  TCall refusal;
  u32 bindRetries;
  OT_EAR_HOOK hook;
  void *hookUser;
  QX_COOKIE cookie;
};

extern OT_PEER *gOT_PEERS;
extern OT_EAR *gOT_EARS;

bool _OT_INIT();
void _OT_KILL();

OT_PEER *OT_PEER_CREATE(u32 kind, u32 options, OT_PEER_HOOK hook, void *user);
bool OT_PEER_CONNECT(OT_PEER *peer, const CLS_ADR *adr);
bool OT_PEER_DISCONNECT(OT_PEER *peer);
// Releases the endpoint held at *holder (cleared); it goes away once unbound.
void OT_PEER_DISPOSE(OT_PEER **holder);
// True when the record was freed.
bool OT_PEER_IDLE(OT_PEER *peer);
bool OT_PEER_READ(OT_PEER *peer, void *buffer, u16 *count);
// Reads into several buffers in order (at most kOT_RCV_PIECES): what the read-ahead holds
// first, then the rest straight from the system in one read, so that the bytes are copied
// once, by the kernel. got receives the bytes put in the buffers; false when the endpoint
// cannot receive and holds nothing.
bool OT_PEER_READV(OT_PEER *peer, const OTData *pieces, u32 count, u32 *got);
// Gives bytes read back, in order, to be read again before anything else (at most
// kOT_READ_AHEAD bytes beyond what the read-ahead holds).
bool OT_PEER_UNREAD(OT_PEER *peer, const OTData *pieces, u32 count);
bool OT_PEER_WRITE(OT_PEER *peer, const void *data, u16 *count);
// The same for several buffers sent in order as one write (at most kOT_SND_PIECES): accepted
// receives the bytes the system took at once; the pieces stay valid until the send is done.
bool OT_PEER_WRITEV(OT_PEER *peer, const OTData *pieces, u32 count, u32 *accepted);
// Sends what the system takes of the pieces at once and keeps nothing: the pieces are the
// caller's again on return. accepted receives the bytes taken (0 when the system is full);
// false, with nothing taken, while another send is under way or the endpoint cannot send.
// The end of what was taken may be held back for what follows, until OT_PEER_PUSH or the
// next ordinary write.
bool OT_PEER_WRITEV_NOW(OT_PEER *peer, const OTData *pieces, u32 count, u32 *accepted);
void OT_PEER_PUSH(OT_PEER *peer);
u16 OT_PEER_GET_BYTECOUNT(OT_PEER *peer);
// What the last count found, not cut to 16 bits.
u32 OT_PEER_LAST_COUNT(const OT_PEER *peer);
void OT_PEER_FLUSH(OT_PEER *peer);
u16 OT_PEER_GET_OPT_BUFSIZE();
bool OT_PEER_LINK_TO_EAR(OT_PEER *peer, OT_EAR *ear);

// adr gives the port (and, when address 1 is set, the local address to listen on).
OT_EAR *OT_EAR_CREATE(u32 kind, const CLS_ADR *adr, u16 queueLength, u32 options, OT_EAR_HOOK hook, void *user);
void OT_EAR_KILL(OT_EAR *ear);
OT_EAR *OT_EAR_FIND_BY_IP_PORT(u32 kind, u16 port);
OT_EAR *OT_EAR_FIND_BY_NBP_NAMETYPE(u32 kind, ConstStringPtr name, ConstStringPtr type);

// Tests: every event the main thread handles, in order.
using OT_PEER_TRACE_PROC = void (*)(OT_PEER *peer, s32 code, s32 result);
void _OT_PEER_SET_TRACE(OT_PEER_TRACE_PROC proc);
