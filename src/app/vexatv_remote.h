// The remote-control client: creates and deletes clips on the playout server and on the
// production system over the packet protocol.
//
// Model: one connection (VEXATV_CNXN, list gCNXNS, newest first) per distinct peer, opened on
// first use by a create or a delete and kept until the kill hook runs in the last exit phase;
// the packet client reconnects a lost link and the identification is sent after every open.
// A create that passes the address of its clip-id word is a synchronous exchange (message 104
// answered by 103): it answers true only when a reply of at least 4 bytes came, whose first
// big-endian word becomes the value; without a reply the value is 0 and the answer false. An
// exchange that times out restarts its connection, so a reply that comes after all is never
// taken as the answer to the next request. Without a clip-id address the message is only
// queued, and the server's reply to it, when one comes, is dropped before any exchange sees it.
// A peer that cannot be reached makes calls fail quietly; loss and return of an established
// link are logged ("VEXA Remote Control Connection Suspended"/"Resumed"). A peer that does not
// answer is said once and then asked at a pace (VEXATV_REMOTE_PEER), so that its silence holds
// the main thread a few seconds in each half minute, not for good.
//
// Connections to the database port (8026) hand every incoming message and status to the
// database link installed with VEXATV_REMOTE_SET_DB_LINK (the program installs the zeb
// layer's; none: messages are freed). Main thread only.
#pragma once

#include <chrono>

#include "cls_client.h"
#include "qx_date.h"

constexpr u32 kVEXATV_MSG_CREATE_CLIP = 104;        // to the server: a clip message
constexpr u32 kVEXATV_MSG_CREATE_CLIP_REPLY = 103;  // from the server: s32 new clip id or answer word
constexpr u32 kVEXATV_MSG_DELETE_CLIP = 105;        // to the server: a 484-byte clip message

constexpr u32 kVEXATV_CLIP_MSG_SIZE = 652;          // with the four optional strings
constexpr u32 kVEXATV_CLIP_MSG_BASE_SIZE = 484;     // the plain form
constexpr u32 kVEXATV_CLIP_MSG_RELATED_SIZE = 488;  // with the related clip id
constexpr u32 kVEXATV_REPLY_MIN_SIZE = 4;           // a shorter reply is no reply

constexpr u16 kVEXATV_DB_PORT = 8026;  // connections to this port carry the database link

// Offsets of VEXATV_CLIP_MSG (integers big-endian, counted strings zero-padded).
enum : u32 {
  kVEXATV_AT_CLIP_NAME = 0,     // 64
  kVEXATV_AT_DURATION = 64,     // 4: hours, minutes, seconds, frames
  kVEXATV_AT_CONTAINER = 68,    // 64
  kVEXATV_AT_KIND = 132,        // s16
  kVEXATV_AT_STAMP = 136,       // 4 time bytes, s32 day
  kVEXATV_AT_STRING_144 = 144,  // 64
  kVEXATV_AT_NUMBER_208 = 208,
  kVEXATV_AT_NUMBER_212 = 212,
  kVEXATV_AT_FILE_NAME = 216,    // 64
  kVEXATV_AT_SECOND_NAME = 280,  // 64: underscore name (playout) or bin (production)
  kVEXATV_AT_WORD = 344,         // clip id or request word (create); number (delete)
  kVEXATV_AT_NUMBER_348 = 348,
  kVEXATV_AT_MEMO = 384,     // 100: clip memo (playout) or package type (production)
  kVEXATV_AT_RELATED = 484,  // 488-byte form only
  kVEXATV_AT_OPTIONAL = 488, // 32, 32, 32, 64: 652-byte form only
  kVEXATV_AT_PRESENCE = 648, // 4 bytes, 1 for each optional string given
};

// The characters a counted-string field of 64 bytes holds.
constexpr size_t kVEXATV_NAME_FIELD = 63;

struct VEXATV_CNXN {
  MEM_LLD links;
  CLS_ADR address;
  CLS_CLIENT *client;
  u32 owedReplies;      // 103s still due to creates queued without waiting: never an answer
  CLS_PIPE *hookedPipe; // the pipe that carries the hook taking those
};

extern VEXATV_CNXN *gCNXNS;
extern s32 gIDLEPROCID;

// What a clip message carries; null pointers and zeros travel as zeros.
struct VEXATV_CLIP_FIELDS {
  ConstStringPtr clipName = nullptr;
  ConstStringPtr containerName = nullptr;
  const SMPTE_TIME *duration = nullptr;
  s16 kind = 0;
  const QXT_TIME *stamp = nullptr;
  ConstStringPtr string144 = nullptr;
  s32 word = 0;  // byte 344
  s32 number208 = 0;
  s32 number212 = 0;
  ConstStringPtr fileName = nullptr;
  ConstStringPtr secondName = nullptr;
  ConstStringPtr memo = nullptr;
  const s32 *relatedId = nullptr;
  s32 number348 = 0;
  ConstStringPtr optional[4] = {};
};

// Writes the 652-byte record; returns the size to send (488, 652 or 484).
u32 VEXATV_CLIP_MSG_ENCODE(const VEXATV_CLIP_FIELDS &f, u8 out[kVEXATV_CLIP_MSG_SIZE]);

bool VEXATV_REMOTE_CREATE_CLIP_5(CLS_ADR *address, CLS_CLIENT *client, ConstStringPtr clipName,
                                 ConstStringPtr containerName, const SMPTE_TIME *duration, s16 kind,
                                 const QXT_TIME *stamp, ConstStringPtr string144, s32 *clipId, s32 number208,
                                 s32 number212, ConstStringPtr fileName, ConstStringPtr secondName, ConstStringPtr memo,
                                 const s32 *relatedId, s32 number348, ConstStringPtr optional1,
                                 ConstStringPtr optional2, ConstStringPtr optional3, ConstStringPtr optional4);
bool VEXATV_REMOTE_CREATE_CLIP_4(CLS_ADR *address, CLS_CLIENT *client, ConstStringPtr clipName,
                                 ConstStringPtr containerName, const SMPTE_TIME *duration, s16 kind,
                                 const QXT_TIME *stamp, ConstStringPtr string144, s32 *clipId, s32 number208,
                                 s32 number212, ConstStringPtr fileName, ConstStringPtr secondName, ConstStringPtr memo,
                                 const s32 *relatedId, s32 number348);
bool VEXATV_REMOTE_CREATE_CLIP_3(CLS_ADR *address, CLS_CLIENT *client, ConstStringPtr clipName,
                                 ConstStringPtr containerName, const SMPTE_TIME *duration, s16 kind,
                                 const QXT_TIME *stamp, ConstStringPtr string144, s32 *clipId, s32 number208,
                                 s32 number212, ConstStringPtr fileName, ConstStringPtr secondName, ConstStringPtr memo,
                                 const s32 *relatedId);
bool VEXATV_REMOTE_CREATE_CLIP_EXT(CLS_ADR *address, CLS_CLIENT *client, ConstStringPtr clipName,
                                   ConstStringPtr containerName, const SMPTE_TIME *duration, s16 kind,
                                   const QXT_TIME *stamp, ConstStringPtr string144, s32 *clipId, s32 number208,
                                   s32 number212, ConstStringPtr fileName, ConstStringPtr secondName,
                                   ConstStringPtr memo);
// A create that does not wait: the pipeline asks again on later passes until it is answered.
// One request is in flight per peer (the replies carry no request id, so they come in order):
// the first ask of a key (the caller's task) sends the create, later asks of the same key and
// clip name look for its reply, and asks of other keys wait their turn meanwhile. A peer whose
// pace holds it back, or that cannot be reached, fails the ask at once, without a wait.
enum VEXATV_ASK : u8 {
  kVEXATV_ASK_WAITS = 0,    // sent, or queued behind another clip: ask again later
  kVEXATV_ASK_ANSWERED,     // *answer holds the reply's first word (0: refused)
  kVEXATV_ASK_NO_ANSWER,    // no connection, a lost link, a time-out or a reply too short
};
VEXATV_ASK VEXATV_REMOTE_CREATE_CLIP_ASK(const void *key, CLS_ADR *address, const VEXATV_CLIP_FIELDS &fields,
                                         s32 *answer);

// Queues a 484-byte delete: the clip name and the number at byte 344.
bool VEXATV_REMOTE_DELETE_CLIP(CLS_ADR *address, CLS_CLIENT *client, ConstStringPtr clipName, s32 number);

// Finds the connection to the address's peer or opens one (null when it cannot be opened; the
// next call tries again).
VEXATV_CNXN *_VEXATV_REMOTE_CREATE_CNXN(CLS_ADR *address);

// Callbacks given to the packet client: DEV for the database port, ENG for the others.
void _VEXATV_REMOTE_DEV_DATA(void *user, u32 code, void *data, u32 size, CLS_PIPE *pipe);
void _VEXATV_REMOTE_ENG_DATA(void *user, u32 code, void *data, u32 size, CLS_PIPE *pipe);
s32 _VEXATV_REMOTE_DEV_STATUS(CLS_PIPE *pipe, s16 code, void *owner);
s32 _VEXATV_REMOTE_ENG_STATUS(CLS_PIPE *pipe, s16 code, void *owner);
// Core hooks: services every connection; closes and frees them at the end of the exit.
void _VEXATV_REMOTE_IDLE(void *);
void _VEXATV_REMOTE_KILL(void *);

// The database link's two entry points. data answers true when it took (and freed) the block.
struct VEXATV_DB_LINK {
  bool (*data)(u32 code, void *block, u32 size, void *value);
  void (*status)(CLS_PIPE *pipe, s16 status);
};
// Installed once at start-up by the program (null: none; port-8026 messages are then freed).
void VEXATV_REMOTE_SET_DB_LINK(const VEXATV_DB_LINK *link);

// Seconds an exchange waits for its reply (0: the packet client's default of 60). A peer that
// let a request time out is given at most 5 until it answers again.
void VEXATV_REMOTE_SET_REPLY_SECONDS(u32 seconds);

// What the client knows of a peer: it answers (or was never asked), it let a request time out,
// or it could not be reached (no connection, or a lost link). After an exchange that found no
// connection or no reply the next one waits 30 seconds (nextTry, a tick mark; 0 once passed):
// until then an exchange with the peer fails at once, without a connection or a wait.
enum VEXATV_PEER_STATE : u8 {
  kVEXATV_PEER_ANSWERS = 0,
  kVEXATV_PEER_SILENT,         // "VEXA Remote Control Server Does Not Answer" after a time-out
  kVEXATV_PEER_NO_CONNECTION,  // no connection could be made, or the link is lost
};
struct VEXATV_PEER_NOTE {
  VEXATV_PEER_STATE state = kVEXATV_PEER_ANSWERS;
  s32 nextTry = 0;
  // When the peer last answered a request (steady clock); the clock's epoch when it never did.
  std::chrono::steady_clock::time_point lastAnswer{};
};
VEXATV_PEER_NOTE VEXATV_REMOTE_PEER(const CLS_ADR *address);
// Tests: the port treated as the database port (0: 8026), and a reset that forgets every
// connection and hook without closing anything (after the core was reset).
void _VEXATV_REMOTE_SET_DB_PORT(u16 port);
// Tests: the first pace of a peer that does not answer, in seconds (30; 0: none); each
// further failed attempt doubles it, up to ten times the first.
void _VEXATV_REMOTE_SET_PACE_SECONDS(s32 seconds);
void _VEXATV_REMOTE_TEST_RESET();
