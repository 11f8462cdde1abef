// The message centre's queue delivered and its history read back as texts (core tests only:
// header-only, since the support library sits below the core layer).
#pragma once

#include <string>
#include <vector>

#include "qx_core_error.h"

namespace vexa_test {

// Messages queued so far, as texts, oldest first; the history is cleared.
inline std::vector<std::string> DrainMessages() {
  for (int i = 0; i < 10000 && QX_CORE_ERROR_PENDING() > 0; ++i) _QX_CORE_ERROR_IDLE();
  std::vector<std::string> out;
  for (u16 i = 0; i < QX_CORE_ERROR_HISTORY_COUNT(); ++i) {
    const QX_MESSAGE *m = QX_CORE_ERROR_HISTORY_GET(i);
    out.emplace_back(reinterpret_cast<const char *>(m->text + 1), m->text[0]);
  }
  QX_CORE_ERROR_HISTORY_CLEAR();
  return out;
}

// The same, a text for every time it was reported (the history folds repeats into one entry).
inline std::vector<std::string> DrainEveryMessage() {
  for (int i = 0; i < 10000 && QX_CORE_ERROR_PENDING() > 0; ++i) _QX_CORE_ERROR_IDLE();
  std::vector<std::string> out;
  for (u16 i = 0; i < QX_CORE_ERROR_HISTORY_COUNT(); ++i) {
    const QX_MESSAGE *m = QX_CORE_ERROR_HISTORY_GET(i);
    for (u16 k = 0; k <= m->repeat; ++k) out.emplace_back(reinterpret_cast<const char *>(m->text + 1), m->text[0]);
  }
  QX_CORE_ERROR_HISTORY_CLEAR();
  return out;
}

// The same as "text - place", a line for every time it was reported.
inline std::vector<std::string> DrainEveryLine() {
  for (int i = 0; i < 10000 && QX_CORE_ERROR_PENDING() > 0; ++i) _QX_CORE_ERROR_IDLE();
  std::vector<std::string> out;
  for (u16 i = 0; i < QX_CORE_ERROR_HISTORY_COUNT(); ++i) {
    const QX_MESSAGE *m = QX_CORE_ERROR_HISTORY_GET(i);
    const std::string line = std::string(reinterpret_cast<const char *>(m->text + 1), m->text[0]) + " - " +
                             std::string(reinterpret_cast<const char *>(m->where + 1), m->where[0]);
    for (u16 k = 0; k <= m->repeat; ++k) out.push_back(line);
  }
  QX_CORE_ERROR_HISTORY_CLEAR();
  return out;
}

// A failure's system-log text, naming the routine that reported it by its code name where the
// log shows its step's words: "text [code] routine in module".
inline std::string ReportedFailure(const QX_MSG_ENTRY &e) {
  std::string s = e.text + " [" + std::to_string(e.code) + "]";
  const std::string &place = e.func.empty() ? e.where : e.func;
  if (!place.empty()) s += " " + place;
  if (!e.module.empty()) s += " in " + e.module;
  return s;
}

}  // namespace vexa_test
