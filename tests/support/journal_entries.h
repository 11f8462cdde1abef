// The journal's entries as the program would send them, kept in the test instead: each
// message line's MESSAGE, priority and fields, through the message centre's entry receiver
// and the service manager stand-in's journal seam. Main thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qx_core_error.h"
#include "sysd.h"

namespace vexa_test {

struct JournalEntry {
  std::string message;
  int priority;
  std::vector<std::pair<std::string, std::string>> fields;
  // The value of a field, empty when the entry has none.
  std::string Field(const std::string &name) const {
    for (const auto &[n, v] : fields)
      if (n == name) return v;
    return "";
  }
};

// Keeps the entries of every message line while it lives, as "vexa-relayon" sends them.
class JournalEntries {
 public:
  JournalEntries() {
    Kept().clear();
    SYSD_SET_JOURNAL_PROC(Keep);
    QX_CORE_ERROR_SET_ENTRY_PROC([](const QX_MSG_ENTRY &e) { QX_CORE_ERROR_TO_JOURNAL(e, "vexa-relayon"); });
  }
  ~JournalEntries() {
    QX_CORE_ERROR_SET_ENTRY_PROC(nullptr);
    SYSD_SET_JOURNAL_PROC(nullptr);
  }
  JournalEntries(const JournalEntries &) = delete;
  JournalEntries &operator=(const JournalEntries &) = delete;
  std::vector<JournalEntry> &entries() { return Kept(); }

 private:
  static std::vector<JournalEntry> &Kept() {
    static std::vector<JournalEntry> kept;
    return kept;
  }
  static bool Keep(const std::string &message, int priority, const std::vector<SYSD_FIELD> &fields) {
    JournalEntry e{message, priority, {}};
    for (const SYSD_FIELD &f : fields) e.fields.emplace_back(f.name, f.value);
    Kept().push_back(std::move(e));
    return true;
  }
};

}  // namespace vexa_test
