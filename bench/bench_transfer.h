// One transfer of a file into another in this process, delivering as the program's loop does:
// the side a transfer bench times from outside.
#pragma once

#include <cstdlib>
#include <string>

#include "bench_core.h"
#include "dff_transfer.h"
#include "qx_async.h"
#include "qx_dirs.h"

namespace bench {

inline s32 TransferEndHook(DFF_FILE *, s32 msg, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, void *refcon) {
  if (msg >= kDFF_MSG_TRANSFER_DONE && msg <= kDFF_MSG_TRANSFER_FAILED) *static_cast<s32 *>(refcon) = msg;
  return 0;
}

// Exits the process: 0 when the transfer ended done. The destination is under its final name
// once the end message came; the records that free themselves afterwards need not be waited for.
[[noreturn]] inline void TransferSide(const std::string &src, const std::string &dst, u32 format) {
  StartCore();
  InstallWake();
  FT_SPEC from{}, to{};
  if (!FT_SPEC_FROM_UNIX_PATH(src.c_str(), &from) || !FT_SPEC_FROM_UNIX_PATH(dst.c_str(), &to)) std::_Exit(1);
  s32 end = 0;
  if (!DFF_TRANSFER_FILE(&from, &to, format, 0, 0, 0, TransferEndHook, &end)) std::_Exit(1);
  DeliverUntil([&] { return end != 0; },
               [] {
                 _QX_FS_FILE_IDLE(nullptr);
                 _QX_ASYNC_TASKS();
               });
  std::_Exit(end == kDFF_MSG_TRANSFER_DONE ? 0 : 1);
}

}  // namespace bench
