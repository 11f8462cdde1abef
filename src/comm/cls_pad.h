// The packet layer: messages (a 32-bit code and a block of any size) travel over a pipe as
// packets of a 44-byte big-endian header and a payload.
//
// Model: the sender compresses a message with the block codecs, splits it into packets that
// fit the pipe's packet size, optionally scrambles each payload (a keyless scrambler that only
// hides bytes from a casual look; never a protection), and queues them on the pipe's output
// queue; the send step writes one packet at a time, packing runs of small whole packets into
// one 'PCKS' packet when the peer allows it. The receiver reads headers and payloads as the
// transport delivers them, handles the layer's own packets ('POLL', 'NILL', 'PCKS', private
// commands, file transfer), reassembles split messages and delivers each to the pipe's
// interceptors or the owner's data callback, which owns the block it gets.
//
// Outside input is bounded: a header whose payload would exceed the pipe's packet size, or
// whose message size exceeds the pipe's message limit, is a framing error: the waiting input
// is discarded (a bounded amount per step) and the input list dropped, and reading goes on
// with the next bytes. Decoded messages never exceed the message limit. Private commands 9 to
// 11 are obeyed only on a pipe whose owner allowed them; files are received only when the
// owner's file callback accepts them, under a name repaired to one path component, and are
// written under a partial name ("." + name + ".part") that becomes the file's own only once
// the file is whole. A file is sent by queueing its start packet (CLS_PAD_SND_FILE); the send
// step then reads and sends its forks chunk by chunk between the other packets.
//
// On a pipe whose transport takes gathered writes (TCP) the send step hands the packets queued
// behind the one being sent to the transport in the same write, each from its own block (up
// to kCLS_PAD_GATHER_SIZE bytes); the bytes on the wire are the same as packet by packet. A
// large message made while nothing is queued or in flight goes to such a transport at once,
// headers and the caller's bytes in one write, with no copy; only what the transport did not
// take is made into packets, and the statuses of that write come with the next send step. On
// one that reads scattered, the rest of a split message being assembled is read in one read
// straight into the message's block, with the headers of its further pieces guessed, and
// after a run of messages of one kind the next one is guessed to start the same way; a guess
// that proves wrong gives its bytes back to the pipe, so what is read is what was sent.
//
// Main thread only; no locks.
#pragma once

#include "cls_pipes.h"
#include "qx_date.h"
#include "qx_files.h"
#include "qx_types.h"

constexpr u32 kCLS_PAD_HEADER_SIZE = 44;
constexpr u32 kCLS_PAD_MAGIC = 0x4D774166;  // 'MwAf'

constexpr u32 kCLS_CODE_RAW = 0;
constexpr u32 kCLS_CODE_POLL = 0x504F4C4C;           // 'POLL'
constexpr u32 kCLS_CODE_CONFIG = 0x4E494C4C;         // 'NILL'
constexpr u32 kCLS_CODE_ENCAPSULATION = 0x50434B53;  // 'PCKS'
constexpr u32 kCLS_PLATFORM_MAC = 0x4D414320;        // 'MAC '

enum : u32 {
  kCLS_PAD_FLAG_NO_DATA = 0x1,
  kCLS_PAD_FLAG_FILE_DATA = 0x2,
  kCLS_PAD_FLAG_FILE_RSRC = 0x4,
  kCLS_PAD_FLAG_URGENT = 0x8,
  kCLS_PAD_FLAG_CLOSE = 0x10,
  kCLS_PAD_FLAG_POLL_REQUEST = 0x20,
  kCLS_PAD_FLAG_POLL_ANSWER = 0x40,
  kCLS_PAD_FLAG_RLE = 0x80,
  kCLS_PAD_FLAG_ENCRYPTED = 0x100,  // the wire's name; the payload is scrambled, not encrypted
  kCLS_PAD_FLAG_CONFIG = 0x200,
  kCLS_PAD_FLAG_HUFFMAN = 0x400,
  kCLS_PAD_FLAG_PRIVATE = 0x800,
  kCLS_PAD_FLAG_ENCAPSULATED = 0x1000,
};
constexpr u32 kCLS_PAD_FLAG_SCRAMBLED = kCLS_PAD_FLAG_ENCRYPTED;

// Private commands (the message code of a packet with kCLS_PAD_FLAG_PRIVATE).
enum : u32 {
  kCLS_PRIV_REBOOT = 1,
  kCLS_PRIV_SHUTDOWN = 2,
  kCLS_PRIV_QUIT = 3,
  kCLS_PRIV_RELAUNCH = 4,
  kCLS_PRIV_IDENT = 6,
  kCLS_PRIV_APP_9 = 9,
  kCLS_PRIV_APP_10 = 10,
  kCLS_PRIV_APP_CONFIG = 11,
};

// File-callback codes.
enum : s16 {
  kCLS_FILE_MSG_OFFERED = 8,
  kCLS_FILE_MSG_RECEIVED = 9,
  kCLS_FILE_MSG_SENT = 10,
  kCLS_FILE_MSG_FAILED = 11,
};

// Indexes of CLS_PIPE::stats.
enum : int {
  kCLS_STAT_PACKETS_SENT = 0,
  kCLS_STAT_BYTES_SENT,
  kCLS_STAT_SEND_BEFORE,      // bytes before compression, sending
  kCLS_STAT_SEND_AFTER,
  kCLS_STAT_SEND_SAVED,       // packets saved by encapsulation, sending
  kCLS_STAT_DELIVERED,        // messages
  kCLS_STAT_BYTES_DELIVERED,  // as sent
  kCLS_STAT_RECV_BEFORE,      // bytes received before decompression
  kCLS_STAT_RECV_AFTER,
  kCLS_STAT_RECV_SAVED,
};

// Bounds of a packet size (header included), whatever a peer's configuration says.
constexpr u32 kCLS_PAD_MIN_PACKET_SIZE = 128;
constexpr u32 kCLS_PAD_MAX_PACKET_SIZE = 65535;
// Largest message a pipe accepts unless its owner sets another limit.
constexpr u32 kCLS_PAD_DEFAULT_MAX_MESSAGE = 64u << 20;
// Input bytes one framing-error recovery discards at most in one step.
constexpr u32 kCLS_PAD_FLUSH_LIMIT = 1u << 20;
// Bytes one send step may write while the transport takes each write at once.
constexpr u32 kCLS_PAD_STEP_BYTES = 256u << 10;
// The pieces of a split message up to this size are read straight into the message's block.
constexpr u32 kCLS_PAD_ASSEMBLY_MAX = 1u << 20;
// A stream transport is given queued packets several to a write, up to this many bytes.
constexpr u32 kCLS_PAD_GATHER_SIZE = kCLS_PAD_STEP_BYTES;
// A message of at least this many bytes, made while nothing is queued or in flight, is
// written at once from the caller's bytes where the transport can (see CLS_PAD_MAKE_EXTENDED).
constexpr u32 kCLS_PAD_WRITE_NOW_MIN = 32u << 10;
// Writes made at once whose statuses wait for the next send step, at most.
constexpr u32 kCLS_PAD_NOW_WRITES = 8;

// A write made at once: the packets it took whole, and whether it took the last of its message.
struct CLS_PAD_NOW_WRITE {
  u8 packets;
  u8 emptied;
};

// One packet in memory: the header words in host order, then (in the same block) 44 bytes
// for the wire form of the header followed by the payload (none for a piece read into a
// message block, or for an assembled message).
struct CLS_PAD_PACKET {
  MEM_LLD links;
  CLS_PIPE *pipe;     // receiving side: the pipe it arrived on
  u32 received;       // receiving side: bytes received, header included
  u8 *into;           // receiving side: where the payload goes instead (a message block being assembled)
  u8 *whole;          // receiving side: the whole message, assembled (the record holds its last header)
  u8 sent;            // sending side: the write was issued
  u32 skipped;        // sending side: bytes of its wire form already written at once
  u32 magic;
  u32 code;
  u32 flags;
  u32 messageSize;
  u32 payloadSize;
  u32 count;
  u32 index;
  u8 *wire() { return reinterpret_cast<u8 *>(this + 1); }
  u8 *payload() { return wire() + kCLS_PAD_HEADER_SIZE; }
};

struct CLS_PIPE_CONFIG {
  u16 version;
  u16 optionA;
  u16 optionB;
  u16 compression;
  u16 scrambling;
  u32 platform;
  u32 machineId;
  u32 keepAlive;
  u32 maxPacketSize;
  u32 psnLow;
  u32 psnHigh;
  u32 pipeRef;
};
constexpr u32 kCLS_PIPE_CONFIG_SIZE = 40;
constexpr u32 kCLS_POLL_TIMES_SIZE = 16;
constexpr u32 kCLS_IDENT_MSG_SIZE = 144;
constexpr u32 kCLS_APP_CONFIG_SIZE = 64;
constexpr u32 kCLS_FILE_INFO_SIZE = 320;

struct CLS_IDENT_MSG {
  Str63 sender;
  Str63 text;
  u32 number;
};

struct CLS_APP_CONFIG {
  u32 version;
  u32 timecodeFormat;
  u32 zero;
};

struct CLS_FILE_INFO {
  u32 dataSize;
  u32 rsrcSize;
  u8 name[36];  // counted
  u32 type;
  u32 creator;
  s16 attributes;
  s16 volume;     // the sender's location (native order; receivers ignore it)
  u32 directory;
};

// Wire forms of the layer's records.
void CLS_PIPE_CONFIG_PUT(u8 *out, const CLS_PIPE_CONFIG &c);
CLS_PIPE_CONFIG CLS_PIPE_CONFIG_GET(const u8 *in, u32 size);
void CLS_PAD_HEADER_PUT(u8 *out, const CLS_PAD_PACKET &p, u16 length);

using CLS_DATA_CALLBACK = void (*)(void *user, u32 code, void *data, u32 size, CLS_PIPE *pipe);
using CLS_FILE_CALLBACK = bool (*)(void *user, s16 code, FT_SPEC *spec, u32 messageCode, u32 statedSize,
                                   CLS_PIPE *pipe, u32 receivedSize, void *data);
using CLS_MERGE_TEST = bool (*)(u32 code, const void *queued, const void *incoming);

// Per-pipe state of the packet layer (CLS_PIPE::pad, made by the first packet).
struct CLS_FILE_XFER;
struct CLS_PAD_STATE {
  CLS_PAD_PACKET *outQueue;
  CLS_PAD_PACKET *sending;
  CLS_PAD_PACKET *batch;  // further packets written in the same (gathered) write as sending
  CLS_PAD_PACKET *inList;
  CLS_PAD_PACKET *reading;
  // A split message whose pieces arrive one after the other is read straight into its block
  // (no piece of it waits in the input list); anything that breaks the run puts the pieces
  // so far back into the input list, so that reassembly sees what it always saw.
  u8 *assembly;
  CLS_PAD_PACKET assemblyHead;  // the header of its last piece read
  u32 assembled;                // bytes so far
  u32 assemblyUnit;             // payload of each piece but the last
  u8 startsAlike;               // messages started in a row with the shape of the one before
  CLS_FILE_XFER *file;
  s32 deadline;        // tick mark of the keep-alive's next look
  u32 maxMessageSize;  // 0: kCLS_PAD_DEFAULT_MAX_MESSAGE
  u8 privateCommands;  // commands 9-11 are obeyed on this pipe
  u32 framingErrors;
  // Writes made at once by the sender; the next send step gives their statuses, as it gives
  // those of its own writes.
  CLS_PAD_NOW_WRITE nowWrites[kCLS_PAD_NOW_WRITES];
  u32 nowCount;
  u8 nowHeld;  // such a write may have left bytes held back in the transport
};
CLS_PAD_STATE *CLS_PAD_STATE_OF(CLS_PIPE *pipe);

bool CLS_PAD_MAKE(CLS_PIPE *pipe, const void *data, u32 size, u32 code, u16 maxPacketSize, bool urgent);
bool CLS_PAD_MAKE_EXTENDED(CLS_PIPE *pipe, const void *data, u32 size, u32 code, u16 maxPacketSize, bool urgent,
                           bool front, bool merge, CLS_MERGE_TEST test);
bool CLS_PAD_SND_APP_CONFIG(CLS_PIPE *pipe);
bool CLS_PAD_SND_IDENT_MSG(CLS_PIPE *pipe, ConstStringPtr sender, ConstStringPtr text, s32 number);
void CLS_PAD_DISPOSE(CLS_PAD_PACKET **list);
// Queues the file-start packet of a file to send (the forks go chunk by chunk after it, and
// the file callback of the send step hears kCLS_FILE_MSG_SENT or kCLS_FILE_MSG_FAILED).
// data (size bytes, may be none) travels with the start packet. False for a folder, a
// missing file, a fork of 4 GiB or more, or caller data that does not fit one packet.
bool CLS_PAD_SND_FILE(CLS_PIPE *pipe, const FT_SPEC *spec, u32 code, const void *data, u32 size);
bool CLS_PROCESS_PIPE_OUT_PACKETS(CLS_PIPE *pipe, CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file, void *user);

bool CLS_PROCESS_PIPE_PACKETS(CLS_PIPE *pipe, CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file, void *user);
bool CLS_PROCESS_PIPE_IN_PACKETS(CLS_PIPE *pipe, CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file, void *user);
bool CLS_PAD_CHECK(CLS_PIPE *pipe, CLS_DATA_CALLBACK data, void *user);

// The layer's own packets.
bool _CLS_PAD_MAKE_PRIVATE_PACK(CLS_PIPE *pipe, u32 command, const void *data, u32 size);
bool _CLS_PAD_MAKE_SYNC_PACK(CLS_PIPE *pipe, bool answer, const QXT_TIME *echo);
bool _CLS_PAD_MAKE_CONFIG_PACK(CLS_PIPE *pipe, const CLS_PIPE_CONFIG &config);
// This machine's configuration record for a pipe (version 5, 'MAC ', the machine identity).
CLS_PIPE_CONFIG CLS_PAD_OWN_CONFIG(const CLS_PIPE *pipe, u32 keepAlive);
// Handles one complete packet (takes it).
void _CLS_PROCESS_PIPE_IN_COMPLETE(CLS_PAD_PACKET *packet, CLS_PIPE *pipe, CLS_DATA_CALLBACK data,
                                   CLS_FILE_CALLBACK file, void *user);

// The pipe's clean-up of the layer's state (queues, packets, a half-received file).
void CLS_PAD_PIPE_CLEANUP(CLS_PIPE *pipe);
void CLS_PAD_PIPE_FREE(CLS_PIPE *pipe);

// Peers whose private commands 1 to 4 are obeyed (empty by default).
void CLS_PAD_SET_TRUSTED_PEERS(const CLS_ADR *peers, u32 count);

// gSRV_TIME: the estimate of the server's clock from the last 'POLL' answer with times.
extern QXT_TIME gSRV_TIME;
