// The AppleTalk pipe transport. Linux has no AppleTalk: CLS_ADSP_AVAILABLE is false, so an
// AppleTalk pipe is refused at creation and an AppleTalk listener never listens. The
// operations are there for the transport table and answer as a pipe that never opened.
#pragma once

#include "cls_pipes.h"

bool CLS_PIPE_ADSP_INIT(CLS_PIPE *pipe, u8 serverSide, u16 port, ConstStringPtr nbpName, ConstStringPtr nbpType);
bool CLS_PIPE_ADSP_OPEN(CLS_PIPE *pipe, const CLS_ADR *adr);
bool CLS_PIPE_ADSP_OPEN_ASYNC(CLS_PIPE *pipe, const CLS_ADR *adr);
s16 CLS_PIPE_ADSP_IDLE(CLS_PIPE *pipe);
bool CLS_PIPE_ADSP_CLOSE(CLS_PIPE *pipe);
void CLS_PIPE_ADSP_KILL(CLS_PIPE *pipe);
bool CLS_PIPE_ADSP_READ(CLS_PIPE *pipe, void *buffer, u16 *count);
bool CLS_PIPE_ADSP_WRITE(CLS_PIPE *pipe, const void *buffer, u16 *count);
bool CLS_PIPE_ADSP_COUNT(CLS_PIPE *pipe, u16 *bytes);
s16 CLS_PIPE_ADSP_WDONE(CLS_PIPE *pipe);
// The AppleTalk name lookup: there is none, so it always fails.
bool CLS_PIPE_ADSP_RESOLVE_ADRES(CLS_ADR *adr);

bool CLS_EAR_ADSP_INIT(CLS_EAR *ear, u16 port, u16 queueLength, ConstStringPtr nbpName, ConstStringPtr nbpType);
u8 CLS_EAR_ADSP_IDLE(CLS_EAR *ear);
void CLS_EAR_ADSP_KILL(CLS_EAR *ear);
