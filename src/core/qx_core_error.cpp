// Interim message centre: writes each message to stderr at once. The queued centre with its
// history, log file and system log replaces this.
#include "qx_core_error.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "cp1252.h"

namespace {
std::mutex gLock;
}

void QX_CORE_MESSAGE(ConstStringPtr text, s32 code, ConstStringPtr where, ConstStringPtr module, u32, s32) {
  std::string line = text ? cp1252::to_utf8(text) : "-";
  if (code) line += " [" + std::to_string(code) + "]";
  if (where && where[0]) line += " - " + cp1252::to_utf8(where);
  if (module && module[0]) line += " in " + cp1252::to_utf8(module);
  std::lock_guard<std::mutex> g(gLock);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void QX_CORE_ERROR(ConstStringPtr text, s32 code, ConstStringPtr where) {
  static const QXP kNoInfo("No Info");
  QX_CORE_MESSAGE(text && text[0] ? text : kNoInfo, code, where, nullptr, 0,
                  code < 0 ? kQX_MSG_KIND_ERROR : kQX_MSG_KIND_INFO);
}

void QX_CORE_DEBUG(ConstStringPtr text, s32 code, ConstStringPtr where, const void *, s32) {
  QX_CORE_ERROR(text, code, where);
}

void QX_CORE_ERROR_WIND_SETUP(u8) {}
QX_LOG *QX_CORE_ERROR_FILE_SETUP(QX_LOG_SETTINGS *, u8) { return nullptr; }
void QX_CORE_ERROR_SET_LOG_SINK(QX_CORE_ERROR_LOG_SINK, void *) {}
void QX_CORE_ERROR_SET_SYSLOG_PROC(QX_CORE_ERROR_SYSLOG_PROC) {}
void QX_CORE_ERROR_SET_GUI_PROCS(const QX_CORE_ERROR_GUI_PROCS *) {}
void _QX_CORE_ERROR_IDLE() {}
void _QX_CORE_ERROR_KILL() {}
void _QX_CORE_ERROR_FLUSH() {}
void QX_CORE_ERROR_HISTORY_CLEAR() {}
void QX_CORE_ERROR_PAUSE(u8) {}
u32 QX_CORE_ERROR_PENDING() { return 0; }
