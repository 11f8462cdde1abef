// The service manager stand-in: what a program started by systemd tells it (sd_notify) and
// the journal it logs to (sd_journal_sendv), through libsystemd.
//
// Model: the environment systemd hands a service decides everything, read once at the first
// call: NOTIFY_SOCKET (tell the manager the state: READY=1, STATUS=..., WATCHDOG=1,
// STOPPING=1), WATCHDOG_USEC (how often the manager wants to hear WATCHDOG=1) and
// JOURNAL_STREAM (standard error is a stream into the journal). Without them every call
// answers at once and libsystemd is never loaded (lazy_libs.cpp): a start from a shell or a
// test pays nothing. When libsystemd cannot be loaded, that is said once on standard error
// and the calls do nothing.
//
// Threads: any. Errors: the manager's answers are not the program's business; a state that
// cannot be sent is dropped.
#pragma once

#include <string>
#include <vector>

#include "qx_types.h"

// True when the program was started with a notify socket (NOTIFY_SOCKET set).
bool SYSD_NOTIFYING();
// Sends one or more "NAME=value" lines to the manager; nothing without a notify socket.
void SYSD_NOTIFY(const std::string &state);
// The watchdog interval the manager asked for, in microseconds; 0 when it asked for none (or
// there is no notify socket).
u64 SYSD_WATCHDOG_USEC();

// True when standard error is the journal's stream (JOURNAL_STREAM names its device and inode).
bool SYSD_STDERR_IS_JOURNAL();
// True when the journal's socket is there to take entries: libsystemd drops an entry without
// a word when it is not. kSYSD_JOURNAL_SOCKET is where libsystemd sends them.
constexpr const char *kSYSD_JOURNAL_SOCKET = "/run/systemd/journal/socket";
bool SYSD_JOURNAL_THERE();

// The syslog priorities of journal entries (syslog.h's values).
enum : int { kSYSD_LOG_ERR = 3, kSYSD_LOG_WARNING = 4, kSYSD_LOG_INFO = 6, kSYSD_LOG_DEBUG = 7 };

// One journal entry: its MESSAGE, syslog priority (kSYSD_LOG_*) and further fields,
// each "NAME=value" with NAME in capitals. False when the journal did not take it.
struct SYSD_FIELD {
  std::string name;
  std::string value;
};
bool SYSD_JOURNAL_SEND(const std::string &message, int priority, const std::vector<SYSD_FIELD> &fields);

// Tests: the receiver of journal entries instead of the journal (null: the journal).
using SYSD_JOURNAL_PROC = bool (*)(const std::string &message, int priority, const std::vector<SYSD_FIELD> &fields);
void SYSD_SET_JOURNAL_PROC(SYSD_JOURNAL_PROC proc);
// Tests: reads the environment again at the next call.
void SYSD_RESET();
