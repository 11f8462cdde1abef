// The AppleTalk pipe transport: refused on a system without AppleTalk.
#include "cls_pipe_adsp.h"

#include "cls_core.h"
#include "qx_core_error.h"

// Answers every operation of the AppleTalk transport as a pipe that never opened would. Creation
// raises an error and returns false. Opens, reads and writes fail, idle and write-done report 0,
// and the two operations that hand back a byte count set it to 0 where a pointer is given. Nothing
// here keeps state, so no order of calls matters.
bool CLS_PIPE_ADSP_INIT(CLS_PIPE *, u8, u16, ConstStringPtr, ConstStringPtr) {
  QX_CORE_ERROR(QXP("AppleTalk is not available on this system"), kCLS_ERR_DISCONNECTED,
                QXP("CLS_PIPE_ADSP_INIT"));
  return false;
}

bool CLS_PIPE_ADSP_OPEN(CLS_PIPE *, const CLS_ADR *) { return false; }
bool CLS_PIPE_ADSP_OPEN_ASYNC(CLS_PIPE *, const CLS_ADR *) { return false; }
s16 CLS_PIPE_ADSP_IDLE(CLS_PIPE *) { return 0; }
// Close succeeds because there is never a connection left to end.
bool CLS_PIPE_ADSP_CLOSE(CLS_PIPE *) { return true; }
void CLS_PIPE_ADSP_KILL(CLS_PIPE *) {}
bool CLS_PIPE_ADSP_READ(CLS_PIPE *, void *, u16 *count) {
  if (count) *count = 0;
  return false;
}
bool CLS_PIPE_ADSP_WRITE(CLS_PIPE *, const void *, u16 *) { return false; }
bool CLS_PIPE_ADSP_COUNT(CLS_PIPE *, u16 *bytes) {
  if (bytes) *bytes = 0;
  return false;
}
s16 CLS_PIPE_ADSP_WDONE(CLS_PIPE *) { return 0; }
bool CLS_PIPE_ADSP_RESOLVE_ADRES(CLS_ADR *) { return false; }

// A listener without AppleTalk succeeds without listening, as one with queue length 0 does.
bool CLS_EAR_ADSP_INIT(CLS_EAR *, u16, u16, ConstStringPtr, ConstStringPtr) { return true; }
u8 CLS_EAR_ADSP_IDLE(CLS_EAR *) { return 0; }
void CLS_EAR_ADSP_KILL(CLS_EAR *) {}
