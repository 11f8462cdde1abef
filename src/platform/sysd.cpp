// The service manager stand-in: the environment read once, libsystemd's calls behind it.
#include "sysd.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
// The plain calls, not the macros that add the caller's source location as fields.
#define SD_JOURNAL_SUPPRESS_LOCATION 1
#include <systemd/sd-journal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

static_assert(kSYSD_LOG_ERR == LOG_ERR && kSYSD_LOG_WARNING == LOG_WARNING && kSYSD_LOG_INFO == LOG_INFO &&
              kSYSD_LOG_DEBUG == LOG_DEBUG);

namespace {

struct Environment {
  bool notifying = false;
  bool journalStderr = false;
};

std::mutex gLock;
bool gRead = false;
Environment gEnv;
std::atomic<SYSD_JOURNAL_PROC> gJournalProc{nullptr};

bool set(const char *name) {
  const char *v = std::getenv(name);
  return v && v[0];
}

// JOURNAL_STREAM is "device:inode" of the stream systemd connected; a child whose standard
// error was sent elsewhere inherits the variable but not the stream.
bool stderr_is_journal() {
  const char *v = std::getenv("JOURNAL_STREAM");
  if (!v || !v[0]) return false;
  char *end = nullptr;
  const unsigned long long dev = std::strtoull(v, &end, 10);
  if (!end || *end != ':') return false;
  const unsigned long long ino = std::strtoull(end + 1, &end, 10);
  if (!end || *end) return false;
  struct stat st {};
  return fstat(2, &st) == 0 && u64(st.st_dev) == dev && u64(st.st_ino) == ino;
}

const Environment &environment() {
  std::lock_guard<std::mutex> g(gLock);
  if (!gRead) {
    gEnv.notifying = set("NOTIFY_SOCKET");
    gEnv.journalStderr = stderr_is_journal();
    gRead = true;
  }
  return gEnv;
}

bool journal(const std::string &message, int priority, const std::vector<SYSD_FIELD> &fields) {
  std::vector<std::string> lines;
  lines.reserve(fields.size() + 2);
  lines.push_back("MESSAGE=" + message);
  lines.push_back("PRIORITY=" + std::to_string(priority));
  for (const SYSD_FIELD &f : fields) lines.push_back(f.name + "=" + f.value);
  std::vector<iovec> iov(lines.size());
  for (size_t k = 0; k < lines.size(); ++k) iov[k] = {lines[k].data(), lines[k].size()};
  return sd_journal_sendv(iov.data(), int(iov.size())) >= 0;
}

}  // namespace

bool SYSD_NOTIFYING() { return environment().notifying; }

void SYSD_NOTIFY(const std::string &state) {
  if (!environment().notifying) return;
  sd_notify(0, state.c_str());
}

u64 SYSD_WATCHDOG_USEC() {
  if (!environment().notifying) return 0;
  uint64_t usec = 0;
  return sd_watchdog_enabled(0, &usec) > 0 ? u64(usec) : 0;
}

bool SYSD_STDERR_IS_JOURNAL() { return environment().journalStderr; }

bool SYSD_JOURNAL_THERE() {
  struct stat st {};
  return ::stat(kSYSD_JOURNAL_SOCKET, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool SYSD_JOURNAL_SEND(const std::string &message, int priority, const std::vector<SYSD_FIELD> &fields) {
  if (SYSD_JOURNAL_PROC proc = gJournalProc.load()) return proc(message, priority, fields);
  return journal(message, priority, fields);
}

void SYSD_SET_JOURNAL_PROC(SYSD_JOURNAL_PROC proc) { gJournalProc.store(proc); }

void SYSD_RESET() {
  std::lock_guard<std::mutex> g(gLock);
  gRead = false;
}
