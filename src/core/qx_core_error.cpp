// Message centre: the queue of pending messages, their processing on the main thread, the
// history with repeat counts, the system log and the hand-over to the message log.
#include "qx_core_error.h"

#include <syslog.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "code_texts.h"
#include "cp1252.h"
#include "errors.h"
#include "fs.h"
#include "pstr.h"
#include "qx_async_clock.h"
#include "qx_core.h"
#include "qx_core_places.h"
#include "qx_date.h"
#include "qx_files.h"
#include "qx_log.h"
#include "qx_mem_ext.h"
#include "qx_str.h"
#include "sysd.h"

namespace {

// ---- queue -------------------------------------------------------------------------------
//
// Any thread queues; the main thread takes the oldest. An object enters the pool's live list
// (the queue) only once its copy of the message is complete.

MEM_OBJ_POOL gPool{};
std::once_flag gPoolOnce;
[[gnu::section(".idle_pass")]] std::atomic<u32> gPending{0};  // queued and not yet taken: the limit is tested on this
[[gnu::section(".idle_pass")]] std::atomic<u32> gDropped{0};  // refused since the last report
constexpr u32 kQX_MSG_PASS_LIMIT = 16;  // messages one idle pass writes at most

MEM_OBJ_POOL *message_pool() {
  std::call_once(gPoolOnce, [] { MEM_OBJ_POOL_CREATE(&gPool); });
  return &gPool;
}

bool enqueue(const QX_MESSAGE &msg) {
  if (gPending.fetch_add(1) > kQX_MSG_PENDING_LIMIT) {  // more than the limit already waiting
    gPending.fetch_sub(1);
    return false;
  }
  // Without a reference the object stays out of the live list until the copy is complete.
  MEM_OBJ *obj = MEM_OBJ_NEW(message_pool(), sizeof(QX_MESSAGE), kMEM_OBJ_NO_REF);
  void *base = MEM_OBJ_GET_BASE(obj);
  if (!base) {
    gPending.fetch_sub(1);
    return false;
  }
  std::memcpy(base, &msg, sizeof msg);
  MEM_OBJ_REFCOUNT_INC(obj);  // now visible to the main thread
  return true;
}

bool dequeue(QX_MESSAGE *out) {
  // A message is counted before it is visible: none counted, none to walk the pool for (the
  // idle pass asks every time).
  if (gPending.load(std::memory_order_acquire) == 0) return false;
  MEM_OBJ_POOL_CURSOR cursor{};
  MEM_OBJ *first = nullptr;
  void *data = MEM_OBJ_POOL_WALK_FIRST(message_pool(), &cursor, &first, nullptr);
  if (!data || !first) return false;
  std::memcpy(out, data, sizeof *out);
  MEM_OBJ_REFCOUNT_DEC(&first);
  gPending.fetch_sub(1);
  return true;
}

// ---- words of the platform's error codes -------------------------------------------------

constexpr code_texts::Row<s32> kErrorWords[] = {
    {.code = unimpErr, .text = "not supported"},
    {.code = dirFulErr, .text = "folder full"},
    {.code = dskFulErr, .text = "disk full"},
    {.code = nsvErr, .text = "no such volume"},
    {.code = ioErr, .text = "input/output error"},
    {.code = bdNamErr, .text = "bad name"},
    {.code = fnOpnErr, .text = "file not open"},
    {.code = eofErr, .text = "end of file"},
    {.code = posErr, .text = "bad position"},
    {.code = tmfoErr, .text = "too many open files"},
    {.code = fnfErr, .text = "file not found"},
    {.code = wPrErr, .text = "volume locked"},
    {.code = fLckdErr, .text = "file locked"},
    {.code = vLckdErr, .text = "read-only volume"},
    {.code = fBsyErr, .text = "busy"},
    {.code = dupFNErr, .text = "name exists"},
    {.code = opWrErr, .text = "already open for writing"},
    {.code = paramErr, .text = "bad parameter"},
    {.code = rfNumErr, .text = "bad file reference"},
    {.code = volOffLinErr, .text = "volume offline"},
    {.code = permErr, .text = "permission denied"},
    {.code = wrPermErr, .text = "no write permission"},
    {.code = memFullErr, .text = "out of memory"},
    {.code = dirNFErr, .text = "folder not found"},
    {.code = badMovErr, .text = "move into itself"},
    {.code = notAFileErr, .text = "not a file"},
    {.code = diffVolErr, .text = "other volume"},
    {.code = errFSNotAFolder, .text = "not a folder"},
};

void stamp_message(QX_MESSAGE *msg) {
  const u32 us = QX_ASYNC_CLOCK_TIME(&msg->stamp);
  msg->ms = static_cast<u16>((us / 1000) % 1000);
}

void fill_message(QX_MESSAGE *msg, ConstStringPtr text, s32 code, ConstStringPtr where, ConstStringPtr module, u32 flags,
          s32 kind) {
  std::memset(msg, 0, sizeof *msg);
  stamp_message(msg);
  msg->code = code;
  STR_COPY(msg->text, text ? text : QXP("-"));
  if (where) STR_COPY_MAX(msg->where, where, 255);
  if (module) STR_COPY_MAX(msg->module, module, 15);
  msg->flags = flags;
  msg->kind = kind;
}

// The one line that tells how many messages the full queue refused.
void dropped_notice(QX_MESSAGE *msg, u32 n) {
  char text[80];
  std::snprintf(text, sizeof text, "Message queue full: %u messages dropped", n);
  fill_message(msg, QXP(text), 0, QXP("QX_CORE_MESSAGE"), QXP("QX"), kQX_MSG_FLAG_LOG, kQX_MSG_KIND_WARNING);
}

// Queues the drop report when drops are outstanding and the queue has room for it.
void queue_dropped_notice() {
  if (gDropped.load() == 0 || gPending.load() > kQX_MSG_PENDING_LIMIT) return;
  const u32 n = gDropped.exchange(0);
  if (n == 0) return;
  QX_MESSAGE notice;
  dropped_notice(&notice, n);
  if (!enqueue(notice)) gDropped.fetch_add(n);
}

// ---- outputs -----------------------------------------------------------------------------

QX_CORE_ERROR_LOG_SINK gSink = nullptr;
void *gSinkRef = nullptr;
QX_CORE_ERROR_SYSLOG_PROC gSyslog = nullptr;
QX_CORE_ERROR_ECHO_PROC gEcho = nullptr;
QX_CORE_ERROR_ENTRY_PROC gEntry = nullptr;
QX_CORE_ERROR_GUI_PROCS gGui{};

// History (main thread).
QX_MESSAGE *gHistory = nullptr;
u16 gHistoryCount = 0;
bool gHistoryFailed = false;

void system_log(const char *ident, int priority, const char *entry) {
  // No LOG_PERROR: the echo already puts every line on standard error.
  openlog(ident, LOG_PID | LOG_NDELAY, LOG_USER);
  syslog(priority, "%s", entry);  // the entry is never a format
  closelog();
}

void append_counted(std::string &s, ConstStringPtr p) {
  s += pstr::view(p);
}

// The where as a reader is shown it: a routine's code name in words.
void shown_where(const QX_MESSAGE &m, StringPtr out) { QX_CORE_PLACE_SHOWN(m.where, &m.tags, out); }

void write_syslog(const QX_MESSAGE &m) {
  std::string entry;
  append_counted(entry, m.text);
  entry += " [" + std::to_string(m.code) + "]";
  Str255 where;
  shown_where(m, where);
  if (where[0]) {
    entry += " ";
    append_counted(entry, where);
  }
  if (m.module[0]) {
    entry += " in ";
    append_counted(entry, m.module);
  }
  const std::string utf8 = FS_NAME_DISPLAY(entry);
  const std::string ident = STR_TO_UTF8(ap.programName);
  (gSyslog ? gSyslog : system_log)(ident.c_str(), kQX_MSG_SYSLOG_PRIORITY, utf8.c_str());
}

bool wants_log_file(const QX_MESSAGE &m) {
  if (m.flags & kQX_MSG_FLAG_NOLOG) return false;
  const bool log_all = gCORE && gCORE->msgLogAll;
  return log_all || m.code < 0 || (m.flags & kQX_MSG_FLAG_LOG);
}

void write_log_file(StringPtr line) {
  // The file is in the code page: a long name's stand-in is written as the name's escaped
  // form, as much of it as the line holds.
  if (const std::string form = FS_NAME_CODE_PAGE(pstr::view(line)); form.size() != line[0])
    pstr::set(line, form.substr(0, FT_ESCAPE_SAFE_CUT(form, 254)));
  if (line[0] < 255)
    line[++line[0]] = '\r';
  else
    line[255] = '\r';
  if (gSink) gSink(line, gSinkRef);
  if (gCORE && gCORE->msgLog) QX_LOG_WRITE_STRING(gCORE->msgLog->id, line);
}

void close_message_log() {
  if (!gCORE || !gCORE->msgLog) return;
  const s32 id = gCORE->msgLog->id;
  gCORE->msgLog = nullptr;
  QX_LOG_DISPOSE(id, 0);
}

bool same_message(const QX_MESSAGE &a, const QX_MESSAGE &b) {
  return a.code == b.code && STR_COMPARE(a.where, b.where) == 0 && STR_COMPARE(a.module, b.module) == 0 &&
         STR_COMPARE(a.text, b.text) == 0;
}

void add_to_history(const QX_MESSAGE &m) {
  if (!gHistory && !gHistoryFailed) {
    // A block this size comes, as a rule, fresh from the system and already zero: no page of
    // it is touched before its entry is written (clearing all 500, some 270 KiB, cost every
    // start's first message as many page faults).
    static_assert(std::is_trivially_copyable_v<QX_MESSAGE> && std::is_trivially_default_constructible_v<QX_MESSAGE>);
    gHistory = static_cast<QX_MESSAGE *>(std::calloc(kQX_MSG_HISTORY_CAPACITY, sizeof(QX_MESSAGE)));
    gHistoryFailed = gHistory == nullptr;
    if (gCORE) {
      gCORE->msgHistory = gHistory;
      gCORE->msgHistoryCapacity = gHistory ? kQX_MSG_HISTORY_CAPACITY : 0;
    }
  }
  if (!gHistory) return;
  u8 refresh;
  if (gHistoryCount > 0 && same_message(gHistory[gHistoryCount - 1], m)) {
    QX_MESSAGE &last = gHistory[gHistoryCount - 1];
    last.stamp = m.stamp;
    last.ms = m.ms;
    ++last.repeat;
    refresh = kQX_ERRGUI_LAST_REPEATED;
  } else if (gHistoryCount == kQX_MSG_HISTORY_CAPACITY) {
    std::memmove(gHistory, gHistory + 1, sizeof(QX_MESSAGE) * (kQX_MSG_HISTORY_CAPACITY - 1));
    gHistory[kQX_MSG_HISTORY_CAPACITY - 1] = m;
    refresh = kQX_ERRGUI_LIST_SHIFTED;
  } else {
    gHistory[gHistoryCount++] = m;
    refresh = kQX_ERRGUI_ROWS_ADDED;
  }
  if (gCORE) gCORE->msgHistoryCount = gHistoryCount;
  if (gGui.Refresh) gGui.Refresh(refresh);
}

bool history_paused() { return gCORE && gCORE->msgHistoryPaused; }

bool centre_runs() { return gCORE && ap.running && !gCORE->exiting; }

// The window opens with the first message; the run's first error brings it to the front,
// also when an earlier message opened it where nobody sees it (hidden, or behind others).
void open_window_for(const QX_MESSAGE &m) {
  if (!gCORE || !gCORE->msgAutoOpen || (ap.runFlags & kQX_RUN_NO_UI)) return;
  if (!gGui.Create) return;
  if (!(gGui.IsOpen && gGui.IsOpen()) && !gGui.Create()) return;
  if (m.code >= 0 || gCORE->msgErrorShown) return;
  gCORE->msgErrorShown = 1;
  if (gGui.Show) gGui.Show();
}

std::string utf8_of(ConstStringPtr p) { return cp1252::to_utf8(p); }

// The message and its line in parts, for the journal.
void write_entry(const QX_MESSAGE &m, const std::string &line) {
  Str255 where;
  shown_where(m, where);
  const bool named = QX_CORE_PLACE_WORDS(pstr::view(m.where)) != nullptr;
  gEntry({.line = line,
          .text = utf8_of(m.text),
          .where = utf8_of(where),
          .func = named ? utf8_of(m.where) : std::string(),
          .module = utf8_of(m.module),
          .code = m.code,
          .kind = m.kind,
          .clip = utf8_of(m.tags.clip),
          .preset = utf8_of(m.tags.preset),
          .state = utf8_of(m.tags.state)});
}

// The outputs that never depend on the window, the pause or the application: the echo and
// the journal, system log and log file.
void write_outputs(const QX_MESSAGE &m, StringPtr line) {
  if (gEcho || gEntry) {
    const std::string utf8 = FS_NAME_DISPLAY(pstr::view(line));
    if (gEcho) gEcho(utf8.c_str());
    if (gEntry) write_entry(m, utf8);
  }
  if (m.code < 0) write_syslog(m);
  if (wants_log_file(m)) write_log_file(line);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reporting (any thread)

void QX_CORE_MESSAGE(ConstStringPtr text, s32 code, ConstStringPtr where, ConstStringPtr module, u32 flags, s32 kind) {
  QX_CORE_MESSAGE_TAGGED(text, code, where, module, flags, kind, nullptr);
}

namespace {
thread_local const QX_MSG_TAGS *tSubject = nullptr;
}  // namespace

const QX_MSG_TAGS *QX_CORE_MESSAGE_SUBJECT(const QX_MSG_TAGS *tags) { return std::exchange(tSubject, tags); }

void QX_CORE_MESSAGE_TAGGED(ConstStringPtr text, s32 code, ConstStringPtr where, ConstStringPtr module, u32 flags,
                            s32 kind, const QX_MSG_TAGS *tags) {
  QX_MESSAGE msg;
  fill_message(&msg, text, code, where, module, flags, kind);
  if (!tags && tSubject && QX_CORE_PLACE_WORDS(pstr::view(msg.where))) tags = tSubject;
  if (tags) msg.tags = *tags;
  queue_dropped_notice();
  if (!enqueue(msg)) gDropped.fetch_add(1);
}

const char *QX_CORE_ERROR_WORDS(s32 code) { return code_texts::find(kErrorWords, code); }

void QX_CORE_ERROR(ConstStringPtr text, s32 code, ConstStringPtr where) {
  QX_CORE_MESSAGE(text && text[0] ? text : QXP("No Info").b, code, where, nullptr, 0,
                  code < 0 ? kQX_MSG_KIND_ERROR : kQX_MSG_KIND_INFO);
}

void QX_CORE_DEBUG(ConstStringPtr text, s32 code, ConstStringPtr where, const void *data, s32 length) {
  // Queued even while the window is paused, so that the log file and system log keep it, and
  // during the exit, whose close writes it.
  if (!gCORE || (!ap.running && !gCORE->exiting)) return;
  QX_CORE_ERROR(text, code, where);
  if (!centre_runs() || history_paused()) return;
  if (data && gCORE->msgAutoOpen && gGui.IsOpen && gGui.IsOpen() && gGui.Dump) gGui.Dump(data, length);
}

// ---------------------------------------------------------------------------------------
// Settings and seams

void QX_CORE_ERROR_WIND_SETUP(u8 on) {
  if (!gCORE) return;
  gCORE->msgAutoOpen = on;
}

QX_LOG *QX_CORE_ERROR_FILE_SETUP(QX_LOG_SETTINGS *settings, u8 log_all) {
  if (!gCORE) return nullptr;
  close_message_log();
  gCORE->msgLogAll = log_all;
  gCORE->msgLog = _QX_LOG_FIND_BY_ID(QX_LOG_NEW(settings, 0, 0, nullptr));
  return gCORE->msgLog;
}

void QX_CORE_ERROR_SET_LOG_SINK(QX_CORE_ERROR_LOG_SINK sink, void *ref) {
  gSink = sink;
  gSinkRef = ref;
}

void QX_CORE_ERROR_SET_SYSLOG_PROC(QX_CORE_ERROR_SYSLOG_PROC proc) { gSyslog = proc; }

void QX_CORE_ERROR_SET_ECHO_PROC(QX_CORE_ERROR_ECHO_PROC proc) { gEcho = proc; }

void QX_CORE_ERROR_SET_ENTRY_PROC(QX_CORE_ERROR_ENTRY_PROC proc) { gEntry = proc; }

int QX_CORE_ERROR_JOURNAL_PRIORITY(const QX_MSG_ENTRY &e) {
  if (e.code < 0 || e.kind == kQX_MSG_KIND_ERROR) return kSYSD_LOG_ERR;
  if (e.kind == kQX_MSG_KIND_WARNING) return kSYSD_LOG_WARNING;
  if (e.kind == kQX_MSG_KIND_TRACE) return kSYSD_LOG_DEBUG;
  return kSYSD_LOG_INFO;
}

bool QX_CORE_ERROR_TO_JOURNAL(const QX_MSG_ENTRY &e, const char *identifier) {
  const size_t dash = e.line.find(" - ");
  const std::string message = dash == std::string::npos ? e.line : e.line.substr(dash + 3);
  std::vector<SYSD_FIELD> fields{{"CODE", std::to_string(e.code)}};
  if (identifier && identifier[0]) fields.push_back({"SYSLOG_IDENTIFIER", identifier});
  const std::pair<const char *, const std::string *> named[] = {{"CLIP", &e.clip},
                                                                {"PRESET", &e.preset},
                                                                {"TASK_STATE", &e.state},
                                                                {"VEXA_WHERE", &e.where},
                                                                {"CODE_FUNC", &e.func},
                                                                {"VEXA_MODULE", &e.module}};
  for (const auto &[name, value] : named)
    if (!value->empty()) fields.push_back({name, *value});
  return SYSD_JOURNAL_SEND(message, QX_CORE_ERROR_JOURNAL_PRIORITY(e), fields);
}

void QX_CORE_WHERE_FROM_PATH(const std::string &utf8Path, StringPtr where) {
  std::string cp = cp1252::from_utf8(utf8Path);
  if (cp.size() > 255) cp = "..." + cp.substr(cp.size() - 252);
  STR_FROM_CP1252(cp, where);
}

void QX_CORE_ERROR_SET_GUI_PROCS(const QX_CORE_ERROR_GUI_PROCS *procs) { gGui = procs ? *procs : QX_CORE_ERROR_GUI_PROCS{}; }

// ---------------------------------------------------------------------------------------
// Processing (main thread)

void _QX_CORE_ERROR_BUILD_LINE(const QX_MESSAGE *msg, StringPtr out) {
  Str255 stamp;
  QXT_TO_FORMAT_STRING(&msg->stamp, QXP("ddmmyyyy HH:MM:SS:FF"), stamp);
  std::string s;
  append_counted(s, stamp);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03u", static_cast<unsigned>(msg->ms % 1000));
  s += ms;
  s += " - ";
  append_counted(s, msg->text);
  if (msg->code != 0) s += " [" + std::to_string(msg->code) + "]";
  Str255 where;
  shown_where(*msg, where);
  if (where[0]) {
    s += " - ";
    append_counted(s, where);
  }
  if (msg->module[0]) {
    s += " in ";
    append_counted(s, msg->module);
  }
  STR_FROM_CP1252(s, out);
}

void _QX_CORE_ERROR_PUSH(QX_MESSAGE *msg) {
  if (!msg || !centre_runs()) return;
  Str255 line;
  _QX_CORE_ERROR_BUILD_LINE(msg, line);
  if (ap.hook) {
    const s32 low = static_cast<s32>(static_cast<u16>(msg->code));
    const s32 code16 = static_cast<s16>(msg->code);
    if (ap.hook(kQX_APP_MSG_MESSAGE_LINE, low, nullptr, code16, code16, line) != 0) return;
  }
  if (!history_paused()) {
    open_window_for(*msg);
    add_to_history(*msg);
  }
  write_outputs(*msg, line);
}

namespace {

[[gnu::cold, gnu::noinline]] void error_idle_work() {
  QX_MESSAGE msg;
  // What is queued goes out in this pass, a few at most: one a pass held the start's lines
  // back a pass each (the release line came four passes, 18 ms, after the loop began).
  u32 taken = 0;
  while (taken < kQX_MSG_PASS_LIMIT && dequeue(&msg)) {
    _QX_CORE_ERROR_PUSH(&msg);
    ++taken;
    if (!centre_runs()) return;
  }
  if (taken) return;
  // Queue drained: report drops that no later message carried in.
  if (gDropped.load() != 0) {
    dropped_notice(&msg, gDropped.exchange(0));
    _QX_CORE_ERROR_PUSH(&msg);
  }
}

}  // namespace

// Nearly every pass finds nothing queued and nothing dropped: it decides that from two counts.
[[gnu::hot]] void _QX_CORE_ERROR_IDLE() {
  if (!centre_runs()) return;
  if (gPending.load(std::memory_order_acquire) == 0 && gDropped.load() == 0) return;
  error_idle_work();
}

void _QX_CORE_ERROR_FLUSH() {
  QX_MESSAGE msg;
  Str255 line;
  while (dequeue(&msg)) {
    _QX_CORE_ERROR_BUILD_LINE(&msg, line);
    write_outputs(msg, line);
  }
  if (const u32 n = gDropped.exchange(0)) {
    dropped_notice(&msg, n);
    _QX_CORE_ERROR_BUILD_LINE(&msg, line);
    write_outputs(msg, line);
  }
}

void _QX_CORE_ERROR_CLOSE_WINDOW() {
  _QX_CORE_ERROR_FLUSH();
  if (gGui.IsOpen && gGui.IsOpen() && gGui.Destroy) gGui.Destroy();
  if (gCORE) ap.msgWindow = nullptr;
}

void _QX_CORE_ERROR_KILL() {
  _QX_CORE_ERROR_CLOSE_WINDOW();
  // The message log closes here; lines queued later have nowhere to go.
  gSink = nullptr;
  gSinkRef = nullptr;
  close_message_log();
}

// ---------------------------------------------------------------------------------------
// History and state

u16 QX_CORE_ERROR_HISTORY_COUNT() { return gHistoryCount; }

const QX_MESSAGE *QX_CORE_ERROR_HISTORY_GET(u16 index) {
  if (!gHistory || index >= gHistoryCount) return nullptr;
  return &gHistory[index];
}

void QX_CORE_ERROR_HISTORY_CLEAR() {
  gHistoryCount = 0;
  if (gCORE) gCORE->msgHistoryCount = 0;
}

void QX_CORE_ERROR_PAUSE(u8 paused) {
  if (gCORE) gCORE->msgHistoryPaused = paused ? 1 : 0;
}

u32 QX_CORE_ERROR_PENDING() { return gPending.load(); }
