// What the packet layer's files share (cls_pad.cpp: packets, queueing, reading, the send and
// receive steps; cls_pad_files.cpp: files sent and received as packets): the packet
// allocation, the queue, the block decoding, and the file transfer's steps.
//
// Same threads as the packet layer.
#pragma once

#include "cls_pad.h"
#include "qx_files_io.h"

// The file transfers of one pipe, the one received and the one sent.
struct CLS_FILE_XFER {
  // receiving
  u8 active;
  u32 index;
  u32 count;
  FT_SPEC target;
  FT_SPEC partial;  // where the file is written until it is whole
  FT_FILEREF *data;
  FT_FILEREF *rsrc;
  u8 rsrcOpened;
  CLS_FILE_INFO info;
  u32 forkReceived;
  void *callerData;
  u32 callerSize;
  // sending
  u8 sendActive;
  u32 sentPackets;
  u32 sendCount;
  FT_SPEC source;
  FT_FILEREF *sourceData;
  FT_FILEREF *sourceRsrc;
  CLS_FILE_INFO sendInfo;
  u32 forkSent;
  u32 nextIndex;
  u32 unit;
  CLS_PAD_PACKET *start;  // the queued file-start packet, kept while its file goes
};

namespace cls_pad {

void log_error(const char *text, s32 code, const char *where);
void log_info(const char *text, s32 code, const char *where);
CLS_PAD_PACKET *new_packet(u32 payload);
void free_packet(CLS_PAD_PACKET *p);
// The payload of one packet of the pipe's packet size.
u32 packet_unit(const CLS_PIPE *pipe);
void insert_in_queue(CLS_PAD_STATE *st, CLS_PAD_PACKET *p, bool front, bool merge, CLS_MERGE_TEST test);
bool decode_block(CLS_PIPE *pipe, u32 flags, void *block, u32 size, void **out, u32 *outSize);

// Sending: a queued start packet taken, the next chunk, the end.
bool file_start_packet(const CLS_PAD_PACKET *p);
CLS_PAD_PACKET *start_sending(CLS_PIPE *pipe, CLS_PAD_STATE *st, CLS_PAD_PACKET *p, CLS_FILE_CALLBACK cb, void *user);
CLS_PAD_PACKET *next_chunk(CLS_PIPE *pipe, CLS_FILE_XFER *x, CLS_FILE_CALLBACK cb, void *user);
void send_complete(CLS_FILE_XFER *x, CLS_PIPE *pipe, CLS_FILE_CALLBACK cb, void *user);
void end_send(CLS_FILE_XFER *x);
// Receiving: the start packet, a chunk, the end (a file not yet whole goes).
void file_start(CLS_PAD_PACKET *p, CLS_PIPE *pipe, CLS_PAD_STATE *st, CLS_FILE_CALLBACK cb, void *user);
void file_chunk(CLS_PAD_PACKET *p, CLS_PIPE *pipe, CLS_PAD_STATE *st, CLS_FILE_CALLBACK cb, void *user);
void end_file(CLS_FILE_XFER *x);

}  // namespace cls_pad
