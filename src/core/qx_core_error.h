// Message centre: every module reports through these calls, from any thread.
//
// QX_CORE_MESSAGE only stamps the message and queues it; the main thread takes one message
// per pass of the core hook (_QX_CORE_ERROR_IDLE) and turns it into a log line for the
// application, the history, the message window, the system log (negative codes) and the
// message log file.
#pragma once

#include <string>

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

// The words for a platform error code ("disk full" for -34), or null for a code that has
// none (0, -1 and the modules' own codes). The one table every line that names a code's
// meaning takes its words from.
const char *QX_CORE_ERROR_WORDS(s32 code);

void QX_CORE_MESSAGE(ConstStringPtr text, s32 code, ConstStringPtr where, ConstStringPtr module, u32 flags, s32 kind);

// What a message is about when it is about one clip of the task list: the journal's fields
// (CLIP=, PRESET=, TASK_STATE=), so that a clip's road can be asked of the journal. Counted
// cp1252 strings; an empty one is left out.
struct QX_MSG_TAGS {
  Str255 clip;    // the source's name
  Str63 preset;   // the preset's name
  Str31 state;    // the task's state, as the task list shows it
};
// QX_CORE_MESSAGE with the tags of a task (null: none). Any thread.
void QX_CORE_MESSAGE_TAGGED(ConstStringPtr text, s32 code, ConstStringPtr where, ConstStringPtr module, u32 flags,
                            s32 kind, const QX_MSG_TAGS *tags);
// The clip the calling thread works on now (a task's step): a message the thread queues without
// tags of its own, from a routine that names itself by its code name, is about that clip and
// carries its tags, so that it is shown at the clip's preset. Null: none. Answers the subject it
// replaces, to be put back. The tags must live until then.
const QX_MSG_TAGS *QX_CORE_MESSAGE_SUBJECT(const QX_MSG_TAGS *tags);
// A subject for the scope's life; the one before comes back at its end.
class QX_MSG_SUBJECT_SCOPE {
 public:
  explicit QX_MSG_SUBJECT_SCOPE(const QX_MSG_TAGS *tags) : outer_(QX_CORE_MESSAGE_SUBJECT(tags)) {}
  ~QX_MSG_SUBJECT_SCOPE() { QX_CORE_MESSAGE_SUBJECT(outer_); }
  QX_MSG_SUBJECT_SCOPE(const QX_MSG_SUBJECT_SCOPE &) = delete;
  QX_MSG_SUBJECT_SCOPE &operator=(const QX_MSG_SUBJECT_SCOPE &) = delete;

 private:
  const QX_MSG_TAGS *outer_;
};
void QX_CORE_ERROR(ConstStringPtr text, s32 code, ConstStringPtr where);
void QX_CORE_DEBUG(ConstStringPtr text, s32 code, ConstStringPtr where, const void *data, s32 length);

// A message that finds more than this many pending is dropped; the drops are counted and
// reported by one line ("... messages dropped") once the queue has room again.
constexpr u32 kQX_MSG_PENDING_LIMIT = 5000;
constexpr u16 kQX_MSG_HISTORY_CAPACITY = 500;

// ---- settings ------------------------------------------------------------------------

struct QX_LOG;
struct QX_LOG_SETTINGS;

// Auto-open of the message window (nothing before the core exists).
void QX_CORE_ERROR_WIND_SETUP(u8 on);
// Closes the message log, stores log-all and opens a new message log from the settings
// (none for null settings); answers its handle (null before the core exists or when the log
// cannot be made).
QX_LOG *QX_CORE_ERROR_FILE_SETUP(QX_LOG_SETTINGS *settings, u8 log_all);

// A further receiver of message log lines, besides the message log: a counted string ending
// in a carriage return. None by default; tests install a recorder.
using QX_CORE_ERROR_LOG_SINK = void (*)(ConstStringPtr line, void *ref);
void QX_CORE_ERROR_SET_LOG_SINK(QX_CORE_ERROR_LOG_SINK sink, void *ref);

// Writer of system log entries (ident = the program name, priority, the entry as UTF-8).
// Null restores the system log; tests install a recorder.
using QX_CORE_ERROR_SYSLOG_PROC = void (*)(const char *ident, int priority, const char *entry);
void QX_CORE_ERROR_SET_SYSLOG_PROC(QX_CORE_ERROR_SYSLOG_PROC proc);
constexpr int kQX_MSG_SYSLOG_PRIORITY = 37;  // facility auth, level notice

// A path (UTF-8) as the where of a message: in cp1252, and when it is longer than a counted
// string holds, its end (the file's name) is kept behind "...".
void QX_CORE_WHERE_FROM_PATH(const std::string &utf8Path, StringPtr where);

// The copy of every message line for a program without windows (its terminal): called with
// the line as UTF-8, without a line end, for every message that reaches the system log and
// message log step, the exit's flush included. The system log itself copies nothing to
// standard error, so that each line shows there once. None by default.
using QX_CORE_ERROR_ECHO_PROC = void (*)(const char *utf8Line);
void QX_CORE_ERROR_SET_ECHO_PROC(QX_CORE_ERROR_ECHO_PROC proc);

// The same copy with the message's parts, for a receiver that keeps them apart (the
// journal): everything UTF-8, the tags empty when the message has none. Called where the
// echo is, after it. None by default.
struct QX_MSG_ENTRY {
  std::string line;  // as the echo gets it
  std::string text;
  std::string where;  // as a reader is shown it (QX_CORE_PLACE_SHOWN)
  std::string func;   // the reporting routine's code name when the where was one, else empty
  std::string module;
  s32 code;
  s32 kind;
  std::string clip, preset, state;  // the tags
};
using QX_CORE_ERROR_ENTRY_PROC = void (*)(const QX_MSG_ENTRY &entry);
void QX_CORE_ERROR_SET_ENTRY_PROC(QX_CORE_ERROR_ENTRY_PROC proc);

// The journal's entry of a message line (through the service manager stand-in): the line
// without its stamp (the journal keeps its own time) as MESSAGE; a failure (a negative code, or
// kind error) as LOG_ERR, a warning as LOG_WARNING, a trace as LOG_DEBUG, the rest (state
// changes, notes) as LOG_INFO; the fields CODE=, and CLIP=, PRESET=, TASK_STATE=, VEXA_WHERE=,
// CODE_FUNC= and VEXA_MODULE= where they are not empty. False when the journal did not take it.
int QX_CORE_ERROR_JOURNAL_PRIORITY(const QX_MSG_ENTRY &entry);
bool QX_CORE_ERROR_TO_JOURNAL(const QX_MSG_ENTRY &entry, const char *identifier);

// ---- message window (installed by the GUI; every entry may be null) -------------------

enum : u8 {
  kQX_ERRGUI_LIST_SHIFTED = 1,  // the oldest entry was dropped: redraw all rows
  kQX_ERRGUI_ROWS_ADDED = 2,    // a new entry at the end
  kQX_ERRGUI_LAST_REPEATED = 4, // the newest entry's repeat count grew
};

struct QX_CORE_ERROR_GUI_PROCS {
  bool (*IsOpen)();                            // the message window exists
  bool (*Create)();                            // opens it; false: no window
  bool (*IsVisible)();
  void (*Show)();                              // shows it and brings it to the front
  void (*Refresh)(u8 what);                    // kQX_ERRGUI_* bits to handle at its idle
  void (*Dump)(const void *data, s32 length);  // hex dump into the window's text
  void (*Destroy)();
};
// Copied; null removes the window procs.
void QX_CORE_ERROR_SET_GUI_PROCS(const QX_CORE_ERROR_GUI_PROCS *procs);

// ---- life cycle, called by the core ---------------------------------------------------

// One pass of the core hook: processes the oldest pending message.
void _QX_CORE_ERROR_IDLE();
// Exit: writes every message still pending to the system log and the log file (not to the
// window or the application), reports drops, destroys the window and closes the log.
void _QX_CORE_ERROR_KILL();
// The exit's first half: writes what is pending and destroys the window; the log stays open
// for the messages of the kill phase, which the kill then writes.
void _QX_CORE_ERROR_CLOSE_WINDOW();
// Writes every pending message to the system log and the log file now (part of the kill).
void _QX_CORE_ERROR_FLUSH();

// ---- messages and history (main thread) -----------------------------------------------

#if __has_include("qx_date.h")
#include "qx_date.h"

struct QX_MESSAGE {
  QXT_TIME stamp;  // clock of the async layer at the call
  u16 repeat;      // 0 when queued; grows in the history
  s32 code;        // negative = error
  Str255 text;
  Str255 where;
  Str15 module;
  u32 flags;
  s32 kind;
  u16 ms;          // milliseconds within the second of the stamp
  QX_MSG_TAGS tags;  // the clip it is about (journal fields); empty for most
};

// Processes one message (the steps of the idle pass).
void _QX_CORE_ERROR_PUSH(QX_MESSAGE *msg);
// The log line without the carriage return: stamp "ddmmyyyy HH:MM:SS:FF.mmm - text [code]
// - where in module", at most 255 characters; where as a reader is shown it
// (QX_CORE_PLACE_SHOWN).
void _QX_CORE_ERROR_BUILD_LINE(const QX_MESSAGE *msg, StringPtr out);

u16 QX_CORE_ERROR_HISTORY_COUNT();
const QX_MESSAGE *QX_CORE_ERROR_HISTORY_GET(u16 index);  // 0 = oldest; null outside
#endif

void QX_CORE_ERROR_HISTORY_CLEAR();
// Pausing keeps new messages out of the history and the window; the log file and the system
// log still get them.
void QX_CORE_ERROR_PAUSE(u8 paused);
u32 QX_CORE_ERROR_PENDING();
