// The remote alias (device kind 13) and the device protocol it speaks with a device server.
//
// Model: an alias is a device of the registry whose driver keeps a packet client to the
// server's host. Once the client is open the alias names itself, subscribes to the remote
// device and mirrors the description and status the server sends ('mpr#', 'mpr&', 'mpr)').
// Every command given to the alias goes out at once as an action message; the server echoes
// it and later answers it with a completion ('mpr('), which finishes the caller's completion.
// An action that gets no completion in its time (15 s, 5 s for Play, 1000 s for Goto and clip
// lists, 250 s to open a clip on a remote kind-2 device) fails with kMPR_ERR_ALIAS_TIMEOUT.
// A lost or closed connection is tried again (10 s after a loss, 1 s after a close).
//
// Wire: every message is a four-character code and a payload; numbers are big-endian except
// the words the sender keeps for itself, which it writes in its own (little-endian) order
// and gets back unchanged. No memory address travels: the context word is 0 (the alias keeps
// its callers' contexts itself), the server's bookkeeping words are 0, and attached clip data
// is named locally by an MPR_ATTACH handle on each side. Every size and count of a received
// message is checked against the bytes that arrived; a message that does not fit is logged
// and dropped.
//
// Main thread only: the client's callbacks run inside the layer's idle pass. Failures are
// logged with the module "MPR ALIAS".
#pragma once

#include <vector>

#include "mpr_main.h"

struct CLS_CLIENT;

// ---- the device protocol ---------------------------------------------------------------------

enum : u32 {
  kMPR_MSG_LIST = FOURCC("mpr "),             // to server: empty, or s16 selector (1 = emulators)
  kMPR_MSG_LIST_REPLY = FOURCC("mpr!"),       // n MPR_DEV_ENTRY
  kMPR_MSG_SUBSCRIBE = 0x6D707222,            // mpr + double quote: one MPR_DEV_ENTRY
  kMPR_MSG_SUBSCRIBE_REPLY = FOURCC("mpr#"),  // description and status, or empty
  kMPR_MSG_UNSUBSCRIBE = FOURCC("mpr$"),      // one MPR_DEV_ENTRY
  kMPR_MSG_UNSUBSCRIBE_REPLY = FOURCC("mpr%"),
  kMPR_MSG_STATUS = FOURCC("mpr&"),           // pushed: MPR_DEV_STATUS
  kMPR_MSG_ACTION = 0x6D707227,               // mpr + apostrophe: an action, echoed back at once
  kMPR_MSG_COMPLETION = FOURCC("mpr("),       // an action's header with result and reply data
  kMPR_MSG_DESCRIPTION = FOURCC("mpr)"),      // pushed: MPR_DEV_DESC
};

constexpr u32 kMPR_RMT_HEADER_SIZE = 76;  // 72 bytes of header, the data, then 4 zero bytes
constexpr u32 kMPR_RMT_DATA_AT = 72;
constexpr u32 kMPR_SUBSCRIBE_REPLY_SIZE = kMPR_DEV_DESC_SIZE + kMPR_DEV_STATUS_SIZE;  // 2272

// The header of an action message in host order (offsets of the wire form in the comments).
struct MPR_RMT_ACTION {
  u32 timeoutMark;      // 8, the sender's order
  u32 seq;              // 12, the sender's order
  u32 deviceId;         // 16, the device at the server
  u16 command;          // 20
  u32 clipRef;          // 24
  MPR_WHEN when;        // 28
  s32 result;           // 44
  u32 localId;          // 48, the sender's order
  u32 wantsCompletion;  // 52, the sender's order
  u32 context;          // 56, the sender's order
  u32 dataSize;         // 68
};

// The wire form: header, `size` data bytes already in wire form, 4 zero bytes, attached bytes.
std::vector<u8> MPR_RMT_ENCODE(const MPR_RMT_ACTION &a, const u8 *data, u32 size, const u8 *attached = nullptr,
                               u32 attachedSize = 0);
// The header of a received message. False (with the reason) when the message is shorter than
// a header or its data size does not fit: requests need 76 + size bytes, replies 72 + size.
bool MPR_RMT_DECODE(const u8 *msg, u32 size, bool reply, MPR_RMT_ACTION *out, const char **why);

// Wire size of a command's request data (0 for commands that carry none).
u32 MPR_RMT_REQUEST_SIZE(u16 command, const void *data);
// The request data of MPR_CONTROL's form in wire form (size from MPR_RMT_REQUEST_SIZE).
void MPR_RMT_ENCODE_REQUEST(u16 command, const void *data, u8 *out, u32 size);
// Received request data into a new block of MPR_CONTROL's form (null for size 0). False when
// the size is not the command's, or the block cannot be had.
bool MPR_RMT_DECODE_REQUEST(u16 command, const u8 *in, u32 size, void **block, const char **why);
// Reply data of a completion: clip lists (19, 20) and properties (27) converted, others as they are.
void MPR_RMT_ENCODE_REPLY(u16 command, const void *data, u32 size, u8 *out);
bool MPR_RMT_DECODE_REPLY(u16 command, const u8 *in, u32 size, void **block, const char **why);

// The 76-byte device entry of subscribe and unsubscribe requests and of the device list.
std::vector<u8> MPR_RMT_ENTRY(const MPR_DEV_ENTRY &e);

// ---- the alias driver ----------------------------------------------------------------------

// Registers the remote alias as the driver of kind 13 (the program's start calls it).
void MPR_INSTALL();

bool _MPR_DEV_MAIN_REMOTE(MPR_DEV *dev, s16 message, void *data);
bool _MPR_DEV_CONTROL_REMOTE(MPR_DEV *dev, MPR_ACTION *action);
bool _MPR_DEV_CONTROL_REMOTE_IMMED(MPR_DEV *dev, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when,
                                   MPR_COMPLETION completion, void *context);
// The data callback of the alias's client; it owns the block.
void _MPR_DEV_REMOTE_PIPE_DATA(MPR_DEV *dev, u32 code, void *data, u32 size);
s32 _MPR_DEV_REMOTE_PIPE_STATUS(CLS_PIPE *pipe, s16 code, void *dev);

// What the alias keeps (open to tests).
struct MPR_RMT_PENDING {
  u32 seq;
  u32 timeoutMark;  // ticks
  u16 command;
  u32 clipRef;
  u8 acknowledged;  // the server echoed it
  MPR_COMPLETION completion;
  void *context;
};
// A completion that arrived while the client was being serviced: it is called once the
// client's step is over, so that a completion may remove the alias and its client.
struct MPR_RMT_FINISHED {
  MPR_COMPLETION completion;
  s32 result;
  u16 command;
  u32 clipRef;
  void *reply;
  u32 replySize;
  void *context;
};
struct MPR_REMOTE {
  CLS_CLIENT *client;
  u32 reconnectMark;  // ticks; 0 = none
  std::vector<MPR_RMT_PENDING> pending;
  std::vector<MPR_RMT_FINISHED> finished;
  u8 inClient;  // inside the client's step
};
MPR_REMOTE *_MPR_REMOTE_OF(MPR_DEV *dev);

// Packets waiting for reassembly above which a peer's input is thrown away.
constexpr u32 kMPR_RMT_FLOOD_PACKETS = 50;
