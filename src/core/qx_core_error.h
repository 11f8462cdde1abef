// Message centre: every module reports through these calls, from any thread.
#pragma once

#include "qx_types.h"

enum : u32 {
  kQX_MSG_FLAG_LOG = 4,    // always write to the log file
  kQX_MSG_FLAG_NOLOG = 8,  // never write to the log file (wins over LOG)
};

enum : s32 {
  kQX_MSG_KIND_ERROR = 0,
  kQX_MSG_KIND_INFO = 1,
  kQX_MSG_KIND_WARNING = 2,
  kQX_MSG_KIND_TRACE = 3,
};

constexpr s32 kQX_ERR_ABORTED = -2994;

void QX_CORE_MESSAGE(ConstStringPtr text, s32 code, ConstStringPtr where, ConstStringPtr module, u32 flags, s32 kind);
void QX_CORE_ERROR(ConstStringPtr text, s32 code, ConstStringPtr where);
void QX_CORE_DEBUG(ConstStringPtr text, s32 code, ConstStringPtr where, const void *data, s32 length);
