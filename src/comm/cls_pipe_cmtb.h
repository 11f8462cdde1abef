// The serial pipe transport: a pipe over a numbered port of the serial connection API (a
// direct line or a modem that dials the address's number). A server-side pipe listens on its
// port and accepts as soon as bytes arrive (on a modem line, once the modem connected); after
// a loss or a close it listens again.
//
// Main thread only. There is no hook and no reconnect: a read failure (a modem's "NO
// CARRIER" among them) marks the pipe lost and its next idle step closes it.
#pragma once

#include "cls_pipes.h"

bool CLS_PIPE_CMTB_INIT(CLS_PIPE *pipe, u8 serverSide, u16 portIndex, ConstStringPtr nbpName, ConstStringPtr nbpType);
bool CLS_PIPE_CMTB_OPEN(CLS_PIPE *pipe, const CLS_ADR *adr);
s16 CLS_PIPE_CMTB_IDLE(CLS_PIPE *pipe);
bool CLS_PIPE_CMTB_CLOSE(CLS_PIPE *pipe);
void CLS_PIPE_CMTB_KILL(CLS_PIPE *pipe);
bool CLS_PIPE_CMTB_READ(CLS_PIPE *pipe, void *buffer, u16 *count);
bool CLS_PIPE_CMTB_WRITE(CLS_PIPE *pipe, const void *buffer, u16 *count);
bool CLS_PIPE_CMTB_COUNT(CLS_PIPE *pipe, u16 *bytes);
s16 CLS_PIPE_CMTB_WDONE(CLS_PIPE *pipe);
