/*
 * Supplies the procedure table for ports of a kind other than serial; its read and write calls
 * also set a given count to 0.
 */
#include "connect_cmtb.h"

bool _C_CMTB_OPEN(C_PORT *) { return false; }
s16 _C_CMTB_CLOSE(C_PORT *) { return 0; }
bool _C_CMTB_WRITE(C_PORT *, const void *, u16 *count) {
  if (count) *count = 0;
  return false;
}
bool _C_CMTB_READ(C_PORT *, void *, u16 *count) {
  if (count) *count = 0;
  return false;
}
bool _C_CMTB_IDLE(C_PORT *) { return false; }

namespace {
bool no_async_write(C_PORT *, const void *, u16 *count) {
  if (count) *count = 0;
  return false;
}
s16 no_async_test(C_PORT *) { return 0; }
bool no_break(C_PORT *, u16) { return false; }
}  // namespace

// The async and break entries are filled too, so send can call them without a null test.
const C_PORT_PROCS kC_CMTB_PROCS = {
    .open = _C_CMTB_OPEN,
    .close = _C_CMTB_CLOSE,
    .write = _C_CMTB_WRITE,
    .read = _C_CMTB_READ,
    .idle = _C_CMTB_IDLE,
    .writeAsync = no_async_write,
    .writeAsyncTest = no_async_test,
    .sendBreak = no_break,
};
