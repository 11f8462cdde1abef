// The TCP pipe transport and its listener, over Open Transport endpoints.
//
// Model: the transport record holds the endpoint, the write state (what wdone reports) and
// the connect state; the endpoint's hook turns endpoint codes into pipe statuses. Main
// thread, except hook code 11, which only raises kCLS_PIPE_MSG_ACTIVITY.
#pragma once

#include "cls_pipe_ot.h"
#include "cls_pipes.h"

constexpr s32 kCLS_TCP_OPEN_SECONDS = 30;
constexpr s32 kCLS_TCP_CLOSE_SECONDS = 5;
constexpr s32 kCLS_TCP_RETRY_SECONDS = 5;  // next reconnect after a failed attempt
constexpr u32 kCLS_TCP_PACKET_SIZE = 8192;

struct CLS_PIPE_TCP {
  OT_PEER *peer;
  s16 writeState;    // 0 none pending, 1 in progress, < 0 the last write failed
  s16 connectState;  // 1 connecting, 0 connected or idle, else the last connect's failure
};

bool CLS_PIPE_TCP_INIT(CLS_PIPE *pipe, u8 serverSide, u16 port, ConstStringPtr nbpName, ConstStringPtr nbpType);
bool CLS_PIPE_TCP_OPEN(CLS_PIPE *pipe, const CLS_ADR *adr);
bool CLS_PIPE_TCP_OPEN_ASYNC(CLS_PIPE *pipe, u32 address, s16 port);
s16 CLS_PIPE_TCP_OPEN_ASYNC_TEST(CLS_PIPE *pipe);
s16 CLS_PIPE_TCP_IDLE(CLS_PIPE *pipe);
bool CLS_PIPE_TCP_CLOSE(CLS_PIPE *pipe);
void CLS_PIPE_TCP_KILL(CLS_PIPE *pipe);
bool CLS_PIPE_TCP_READ(CLS_PIPE *pipe, void *buffer, u16 *count);
bool CLS_PIPE_TCP_WRITE(CLS_PIPE *pipe, const void *buffer, u16 *count);
bool CLS_PIPE_TCP_READ_SCATTER(CLS_PIPE *pipe, const CLS_PIPE_SPAN *spans, u32 count, u32 *bytes);
bool CLS_PIPE_TCP_UNREAD(CLS_PIPE *pipe, const CLS_PIPE_PIECE *pieces, u32 count);
u32 CLS_PIPE_TCP_COUNTED(CLS_PIPE *pipe);
bool CLS_PIPE_TCP_WRITE_GATHER(CLS_PIPE *pipe, const CLS_PIPE_PIECE *pieces, u32 count, u32 *bytes);
bool CLS_PIPE_TCP_WRITE_NOW(CLS_PIPE *pipe, const CLS_PIPE_PIECE *pieces, u32 count, u32 *bytes);
bool CLS_PIPE_TCP_COUNT(CLS_PIPE *pipe, u16 *bytes);
s16 CLS_PIPE_TCP_WDONE(CLS_PIPE *pipe);

bool CLS_EAR_TCP_INIT(CLS_EAR *ear, u16 port, u16 queueLength, ConstStringPtr nbpName, ConstStringPtr nbpType);
u8 CLS_EAR_TCP_IDLE(CLS_EAR *ear);
void CLS_EAR_TCP_KILL(CLS_EAR *ear);
