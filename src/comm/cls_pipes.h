// Pipes: one connection to one peer over any transport, and listeners that accept incoming
// connections into waiting server pipes.
//
// Model: the owner creates a pipe for a transport kind, opens it to a CLS_ADR, reads and
// writes raw bytes through it and hears of everything that happens through its status hook.
// Each kind's transport fills the four procedures and keeps its own record. Statuses arrive
// on the main thread from inside pipe, transport or packet-layer calls, except
// kCLS_PIPE_MSG_ACTIVITY, which the endpoint pump raises: a hook handles it by setting a flag
// and never calls back into this layer.
//
// Every operation reports failure by its result only (false, null or 0 bytes). Waiting
// operations sleep between steps (see _CLS_WAIT_TURN) and end on their time limit, measured
// on the monotonic tick clock, or on a user cancel.
#pragma once

#include "cls_utils.h"
#include "qx_mem.h"
#include "qx_types.h"

struct CLS_PIPE;
struct CLS_SERVER;
struct CLS_PAD_STATE;  // cls_pad.h

// Pipe status codes: (pipe, code, owner).
enum : s16 {
  kCLS_PIPE_MSG_OPENED = 1,
  kCLS_PIPE_MSG_REOPENED = 2,
  kCLS_PIPE_MSG_LOST = 3,          // keep-open: a reconnect is due 10 s later
  kCLS_PIPE_MSG_CLOSED = 4,
  kCLS_PIPE_MSG_OPEN_FAILED = 5,
  kCLS_PIPE_MSG_INPUT = 6,
  kCLS_PIPE_MSG_WRITE_DONE = 7,
  kCLS_PIPE_MSG_WRITE_FAILED = 8,
  kCLS_PIPE_MSG_CONFIG = 9,
  kCLS_PIPE_MSG_IDENT = 10,
  kCLS_PIPE_MSG_POLL_ANSWER = 11,
  kCLS_PIPE_MSG_OUTPUT_EMPTY = 12,
  kCLS_PIPE_MSG_PACKET_SENT = 13,
  kCLS_PIPE_MSG_BEFORE_SEND = 14,
  kCLS_PIPE_MSG_ACTIVITY = 15,     // from the endpoint pump
};

// Pipe flags.
enum : u32 {
  kCLS_PIPE_FLAG_OPEN = 0x1,
  kCLS_PIPE_FLAG_KEEP_OPEN = 0x2,
  kCLS_PIPE_FLAG_RECONNECT = 0x4,
  kCLS_PIPE_FLAG_LISTENING = 0x8,
  kCLS_PIPE_FLAG_CLOSE_AFTER_DRAIN = 0x10,
  kCLS_PIPE_FLAG_KEEP_ALIVE = 0x20,
  kCLS_PIPE_FLAG_OPENING = 0x40,
  kCLS_PIPE_FLAG_LOCAL = 0x80,
  kCLS_PIPE_FLAG_SERVER = 0x100,
  kCLS_PIPE_FLAG_OPTION_A = 0x600,
  kCLS_PIPE_FLAG_OPTION_B = 0x800,
  kCLS_PIPE_FLAG_COMPRESSION = 0x3000,
  kCLS_PIPE_FLAG_ENCRYPT = 0x4000,  // the historical name: payloads are scrambled, not encrypted
  kCLS_PIPE_FLAG_SCRAMBLE = kCLS_PIPE_FLAG_ENCRYPT,
  kCLS_PIPE_FLAG_POLL_ANSWERED = 0x8000,
  kCLS_PIPE_FLAG_END_OF_MESSAGE = 0x10000,
  kCLS_PIPE_FLAG_ENCAPSULATE = 0x80000,
};

// Properties of CLS_PIPE_GET_PROPERTY.
enum : s16 {
  kCLS_PIPE_PROP_PEER = 6,         // CLS_ADR
  kCLS_PIPE_PROP_PEER_TEXT = 7,    // counted string
  kCLS_PIPE_PROP_PEER_IP = 8,      // u32
  kCLS_PIPE_PROP_COMPRESSION = 9,  // u8
  kCLS_PIPE_PROP_OPTION_A = 10,    // u8
};

constexpr s32 kCLS_RECONNECT_SECONDS = 10;
constexpr s32 kCLS_LOCAL_PACKET_SIZE = 40960;

using CLS_PIPE_STATUS_HOOK = s32 (*)(CLS_PIPE *pipe, s16 code, void *owner);

struct CLS_PIPE_PROCS {
  bool (*read)(CLS_PIPE *pipe, void *buffer, u16 *count);
  bool (*write)(CLS_PIPE *pipe, const void *buffer, u16 *count);
  bool (*count)(CLS_PIPE *pipe, u16 *bytes);
  s16 (*wdone)(CLS_PIPE *pipe);  // 0 done or none pending, 1 in progress, < 0 failed
};

// A gathered write: several buffers go out in order as one write (a stream transport's
// option, at most kCLS_PIPE_GATHER_PIECES of them). bytes receives the bytes accepted; the
// buffers stay valid until wdone reports completion, as for write.
struct CLS_PIPE_PIECE {
  const void *data;
  u32 length;
};
constexpr u32 kCLS_PIPE_GATHER_PIECES = 64;
using CLS_PIPE_GATHER_PROC = bool (*)(CLS_PIPE *pipe, const CLS_PIPE_PIECE *pieces, u32 count, u32 *bytes);

// A scattered read, the other half of that option: waiting input goes into several buffers
// in order (at most kCLS_PIPE_SCATTER_PIECES), from one read of the system where it can;
// bytes receives how many. False when the pipe cannot be read; nothing waiting is true with
// 0 bytes. The unread procedure gives bytes read back (at most kCLS_PIPE_SCATTER_BYTES), in
// order, to be read again before anything else; counted tells what the last count found,
// not cut to 16 bits.
struct CLS_PIPE_SPAN {
  void *data;
  u32 length;
};
// A send step's worth of 64 KiB messages (each nine pieces of the TCP packet size, a header
// and a payload per piece) fits one read.
constexpr u32 kCLS_PIPE_SCATTER_PIECES = 128;
constexpr u32 kCLS_PIPE_SCATTER_BYTES = 320u << 10;
struct CLS_PIPE_SCATTER_PROCS {
  bool (*read)(CLS_PIPE *pipe, const CLS_PIPE_SPAN *spans, u32 count, u32 *bytes);
  bool (*unread)(CLS_PIPE *pipe, const CLS_PIPE_PIECE *pieces, u32 count);
  u32 (*counted)(CLS_PIPE *pipe);
};

using CLS_DATA_INTERCEPTOR_PROC = bool (*)(void *context, u32 code, void *data, u32 size, CLS_PIPE *pipe);

struct CLS_DATA_INTERCEPTOR {
  CLS_DATA_INTERCEPTOR_PROC proc;
  void *context;
  u16 flag;  // non-zero: skipped
};

struct CLS_PIPE {
  MEM_LLD links;
  CLS_ADR peer;            // of the last successful open (asynchronous: of the last attempt)
  u32 maxPacketSize;
  u16 defaultPacketSize;
  u16 kind;                // kCLS_KIND_*
  void *transport;         // owned by the transport
  void *owner;
  u32 flags;
  u32 keepAliveSeconds;    // 0 = 60
  u16 pollState;
  s32 reconnectMark;       // tick mark of the next reconnect attempt
  s32 activityMark;        // tick mark of the last activity
  u8 serverActivity;
  u32 peerAddress;         // remote IPv4 while open
  u32 peerMachineId;
  u32 peerPlatform;
  u8 peerProcess[8];
  u32 peerPipeRef;
  CLS_PIPE_PROCS procs;
  CLS_PIPE_GATHER_PROC gather;  // null: the transport writes one buffer at a time
  // Writes what the transport takes of the buffers at once and keeps nothing (the buffers are
  // the caller's again on return); false, with nothing taken, while a write is under way. The
  // end of it may be held back for what follows: a call with no buffers sends what is held,
  // as any ordinary write does. Null: every write goes through gather or write.
  CLS_PIPE_GATHER_PROC gatherNow;
  CLS_PIPE_SCATTER_PROCS scatter;  // null procedures: the transport reads into one buffer at a time
  CLS_PIPE_STATUS_HOOK statusHook;
  CLS_DATA_INTERCEPTOR *interceptors;  // array block
  u16 interceptorCount;
  u32 stats[10];
  void *identMessage;      // valid only during kCLS_PIPE_MSG_IDENT
  u16 bytesWaiting;        // what the last CLS_PIPE_COUNT found
  CLS_PAD_STATE *pad;      // the packet layer's queues, made by its first use
};

// Listener hook codes.
enum : s16 { kCLS_EAR_MSG_BOUND = 5 };

struct OT_EAR;
struct CLS_EAR;
using CLS_EAR_HOOK = s32 (*)(CLS_EAR *ear, CLS_SERVER *server, s16 code);

struct CLS_EAR {
  MEM_LLD links;
  CLS_SERVER *server;
  u16 kind;
  u16 boundPort;           // 0 until known
  OT_EAR *listener;
  CLS_EAR_HOOK hook;
};

CLS_PIPE *CLS_PIPE_NEW_EXTENDED(CLS_PIPE **list, s16 kind, CLS_PIPE_STATUS_HOOK hook, void *owner, u8 serverSide,
                                u16 port, ConstStringPtr nbpName, ConstStringPtr nbpType);
CLS_PIPE *CLS_PIPE_NEW(CLS_PIPE **list, s16 kind, CLS_PIPE_STATUS_HOOK hook, void *owner, u8 serverSide, u16 port);
bool CLS_PIPE_OPEN(CLS_PIPE *pipe, const CLS_ADR *adr);
bool CLS_PIPE_OPEN_ASYNC(CLS_PIPE *pipe, const CLS_ADR *adr);
s16 CLS_PIPE_IDLE(CLS_PIPE *pipe);
bool CLS_PIPE_READ(CLS_PIPE *pipe, void *buffer, u16 *count);
bool CLS_PIPE_COUNT(CLS_PIPE *pipe, u16 *bytes);
// The scattered read and its giving back (see CLS_PIPE_SCATTER_PROCS); false on a pipe
// whose transport has none.
bool CLS_PIPE_READ_SCATTER(CLS_PIPE *pipe, const CLS_PIPE_SPAN *spans, u32 count, u32 *bytes);
bool CLS_PIPE_UNREAD(CLS_PIPE *pipe, const CLS_PIPE_PIECE *pieces, u32 count);
u16 CLS_PIPE_WRITE_EXTENDED(CLS_PIPE *pipe, const void *data, u16 count, u8 wait, s16 seconds);
bool CLS_PIPE_WRITE_SYNC_PSTR(CLS_PIPE *pipe, ConstStringPtr text);
// Discards waiting input: at most 1 MiB and one second, so a peer that keeps sending cannot
// hold the caller.
void CLS_PIPE_FLUSH(CLS_PIPE *pipe);
bool CLS_PIPE_CLOSE(CLS_PIPE *pipe);
void CLS_PIPE_KILL(CLS_PIPE *pipe, CLS_PIPE **list);
bool CLS_PIPE_IS_OPEN(const CLS_PIPE *pipe);
bool CLS_PIPE_GET_PROPERTY(const CLS_PIPE *pipe, s16 property, void *out);
bool CLS_PIPE_INSTALL_DATA_CHAIN(CLS_PIPE *pipe, CLS_DATA_INTERCEPTOR_PROC proc, void *context, u16 flag);
void CLS_PIPE_UNINSTALL_DATA_CHAIN(CLS_PIPE *pipe, CLS_DATA_INTERCEPTOR_PROC proc, void *context);

CLS_EAR *CLS_EAR_NEW(CLS_EAR **list, CLS_EAR_HOOK hook, s16 kind, ConstStringPtr nbpName, ConstStringPtr nbpType,
                     CLS_SERVER *server, u16 port, u16 queueLength);
void CLS_EAR_KILL(CLS_EAR *ear, CLS_EAR **list);
u8 CLS_EARS_IDLE(CLS_EAR *first);

// For the transports: raise a status, and the open and close notifications.
void _CLS_PIPE_STATUS(CLS_PIPE *pipe, s16 code);
void _CLS_PIPE_NOTIFY_OPENED(CLS_PIPE *pipe);
void _CLS_PIPE_NOTIFY_CLOSED(CLS_PIPE *pipe);
void _CLS_PIPE_CLEANUP(CLS_PIPE *pipe);

// Tests: whether command and option are held (null: the core's modifier keys).
using CLS_MODKEYS_PROC = u16 (*)();
void _CLS_SET_MODKEYS_PROC(CLS_MODKEYS_PROC proc);
