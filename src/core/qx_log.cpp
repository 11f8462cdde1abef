// Log files, their index and the log settings record.
#include "qx_log.h"


#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "bytes.h"
#include "fs.h"
#include "fs_table.h"
#include "pstr.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_fs_file.h"
#include "qx_fs_object.h"
#include "qx_prefs.h"
#include "qx_str.h"

QX_LOG *gQX_LOGS = nullptr;
s32 gQX_LOG_ID = 0;

// The list links are reached through the node's address.
static_assert(std::is_standard_layout_v<QX_LOG>);
static_assert(offsetof(QX_LOG, links) == 0);

namespace {

constexpr u32 kTEXT = FOURCC("TEXT");
constexpr u32 kttxt = FOURCC("ttxt");

constexpr u8 kLogNameMax = 32;
constexpr u8 kPeriodNameMax = 14;
constexpr u8 kIndexNameMax = 251;  // leaves room for ".dat"
constexpr u8 kEntryNameMax = 35;
constexpr u32 kFirstCleanupSeconds = 60;
constexpr u32 kCleanupSeconds = 3600;
// An index is a few thousand entries at most; a file far larger is not one.
constexpr u64 kIndexFileMax = 16u << 20;

const u8 kModule[] = {2, 'Q', 'X'};

// Copies at most max characters of name and repairs them into one file name component.
void repair(ConstStringPtr name, u8 max, StringPtr out) {
  STR_LEFT(out, name, max);
  FT_FIX_FILENAME(out);
}

void *user_of(s32 id) { return reinterpret_cast<void *>(static_cast<intptr_t>(id)); }
s32 id_of(void *user) { return static_cast<s32>(reinterpret_cast<intptr_t>(user)); }

// The log folder opened as a directory: every file of the log is reached relative to it, by
// a single name component, so nothing outside the folder is ever touched.
class Folder {
 public:
  explicit Folder(const FT_SPEC &folder) {
    if (FT_SPEC_TO_UNIX_PATH(&folder, path_)) FS_FOLDER_OPEN(path_.c_str(), &fd_);
  }
  ~Folder() { FS_FOLDER_CLOSE(fd_); }
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The on-disk component of a counted name; refuses names that are not one component.
bool to_unix_name(ConstStringPtr name, std::string &out) { return name && name[0] && FS_NAME_TO_UNIX(name, out) == noErr; }

bool is_plain_file(const Folder &dir, const std::string &name) {
  return dir.ok() && FS_FOLDER_HAS_FILE(dir.fd(), name.c_str());
}

void set_type_creator(const FT_SPEC &spec) {
  FS_REF ref{};
  if (FS_MAKE_REF(spec.vRefNum, spec.parID, spec.name, &ref) != noErr) return;
  FS_CAT_INFO info{};
  if (FS_GET_CAT_INFO(&ref, kFS_CAT_FINDER, &info) != noErr) return;
  info.finderInfo.type = kTEXT;
  info.finderInfo.creator = kttxt;
  FS_SET_CAT_INFO(&ref, kFS_CAT_FINDER, &info);  // a volume without finder information keeps none
}

// The first failure of a streak is reported; the report itself must not go to this log
// (it would try to open the same file again and report again).
// The where is the file's path when its folder is known, so that the reader can find it.
void report_open_failure(QX_LOG *log, s32 code, ConstStringPtr name, const FT_SPEC *folder = nullptr) {
  if (log->openFailing) return;
  log->openFailing = 1;
  Str255 where;
  std::string path, unix_name;
  if (folder && FT_SPEC_TO_UNIX_PATH(folder, path) && to_unix_name(name, unix_name))
    QX_CORE_WHERE_FROM_PATH(path + "/" + unix_name, where);
  else
    STR_COPY(where, name);
  QX_CORE_MESSAGE(QXP("Log file cannot be opened"), code, where, kModule, kQX_MSG_FLAG_NOLOG, kQX_MSG_KIND_ERROR);
}

void rotation_due(s32 result, void *user) {
  if (result != 0) return;  // aborted
  QX_LOG *log = _QX_LOG_FIND_BY_ID(id_of(user));
  if (!log) return;
  log->rotationTimer = nullptr;  // fired: the task is removed after this call
  _QX_LOG_FILE_CLOSE(log, 0, false);
  _QX_LOG_NEW_LOG_SET_TIMER(log);
}

void cleanup_due(s32 result, void *user) {
  if (result != 0) return;  // aborted
  QX_LOG *log = _QX_LOG_FIND_BY_ID(id_of(user));
  if (!log) return;
  log->cleanupTimer = nullptr;
  _QX_LOG_DELETE_OLD(log);
  _QX_LOG_DELETE_LOGS_SET_TIMER(log, kCleanupSeconds);
}

void abort_timer(QX_ASYNC_TASK **timer) {
  QX_ASYNC_TASK *t = *timer;
  *timer = nullptr;  // cleared first: the abort calls back
  if (t) QX_ASYNC_ABORT(t, 0);
}

}  // namespace

// ---- settings record ----------------------------------------------------------------------------

void QX_LOG_SETTINGS_PACK(const QX_LOG_SETTINGS *s, u8 out[kQX_LOG_SETTINGS_SIZE]) {
  bytes::FixedWriter w(out, kQX_LOG_SETTINGS_SIZE);
  w.pstring_field(s->name, sizeof s->name);
  char url[sizeof s->folderURL];
  std::memcpy(url, s->folderURL, sizeof url);
  url[sizeof url - 1] = 0;
  w.bytes(url, sizeof url);
  w.u8_(s->newFilePerPeriod);
  w.u8_(s->deleteOld);
  w.u8_(s->reserved1);
  w.s32_le(s->periodIndex);
  w.s32_le(s->retentionIndex);
  w.pstring_field(s->indexName, sizeof s->indexName);
  w.bytes(s->reserved2, sizeof s->reserved2);
  static_assert(sizeof(QX_LOG_SETTINGS::name) + sizeof(QX_LOG_SETTINGS::folderURL) + 3 + 4 + 4 +
                        sizeof(QX_LOG_SETTINGS::indexName) + sizeof(QX_LOG_SETTINGS::reserved2) ==
                    kQX_LOG_SETTINGS_SIZE,
                "log settings fields");
  static_assert(sizeof(QX_LOG_SETTINGS::name) == 33 && sizeof(QX_LOG_SETTINGS::folderURL) == 500 &&
                    sizeof(QX_LOG_SETTINGS::indexName) == 256,
                "log settings offsets 0, 33, 533, 536, 540, 544, 800");
}

void QX_LOG_SETTINGS_UNPACK(const u8 in[kQX_LOG_SETTINGS_SIZE], QX_LOG_SETTINGS *s) {
  bytes::Reader r(in, kQX_LOG_SETTINGS_SIZE);
  r.pstring_slot(s->name, sizeof s->name);
  r.bytes(s->folderURL, sizeof s->folderURL);
  s->folderURL[sizeof s->folderURL - 1] = 0;
  s->newFilePerPeriod = r.u8_();
  s->deleteOld = r.u8_();
  s->reserved1 = r.u8_();
  s->periodIndex = r.s32_le();
  s->retentionIndex = r.s32_le();
  r.pstring_slot(s->indexName, sizeof s->indexName);
  r.bytes(s->reserved2, sizeof s->reserved2);
}

void _QX_LOG_SETTINGS_DEFAULTS(QX_LOG_SETTINGS *s) {
  if (!s) return;
  std::memset(s, 0, sizeof *s);
  STR_SLOT_COPYC(s->name, sizeof s->name, "log file");
  STR_SLOT_COPYC(s->indexName, sizeof s->indexName, "log file");
  s->periodIndex = 1;
  s->retentionIndex = 1;
}

bool QX_LOG_SETTINGS_INIT(QX_LOG_SETTINGS *s) {
  if (!s) return false;
  std::memset(s, 0, sizeof *s);
  FT_SPEC folder;
  FT_INIT_SPEC(&folder);
  if (!FT_GET_SYSTEM_PATH(kFT_PATH_PREFERENCES, &folder, ap.prefsSubfolder) || folder.parID == 0) return false;
  folder.name[0] = 0;
  QX_LOG_SETTINGS d;
  _QX_LOG_SETTINGS_DEFAULTS(&d);
  if (!QX_FS_OBJ_OBJURL_FROM_FSPEC(&folder, d.folderURL, 2, sizeof d.folderURL)) return false;
  *s = d;
  return true;
}

// ---- index records ------------------------------------------------------------------------------

void _QX_LOG_INDEX_ENTRY_PACK(const QX_LOG_INDEX_ENTRY *e, u8 out[kQX_LOG_INDEX_ENTRY_SIZE]) {
  bytes::FixedWriter w(out, kQX_LOG_INDEX_ENTRY_SIZE);
  w.u8_(e->start.time.hours);
  w.u8_(e->start.time.minutes);
  w.u8_(e->start.time.seconds);
  w.u8_(e->start.time.frames);
  w.s32_le(e->start.day);
  w.pstring_field(e->name, sizeof e->name);
  static_assert(4 + 4 + sizeof(QX_LOG_INDEX_ENTRY::name) == kQX_LOG_INDEX_ENTRY_SIZE, "index entry fields");
}

void _QX_LOG_INDEX_ENTRY_UNPACK(const u8 in[kQX_LOG_INDEX_ENTRY_SIZE], QX_LOG_INDEX_ENTRY *e) {
  bytes::Reader r(in, kQX_LOG_INDEX_ENTRY_SIZE);
  e->start.time.hours = r.u8_();
  e->start.time.minutes = r.u8_();
  e->start.time.seconds = r.u8_();
  e->start.time.frames = r.u8_();
  e->start.day = r.s32_le();
  r.pstring_slot(e->name, sizeof e->name);
}

std::vector<u8> _QX_LOG_INDEX_ENCODE(const std::vector<QX_LOG_INDEX_ENTRY> &entries) {
  bytes::Writer w;
  w.u32_le(u32(entries.size()));
  for (const QX_LOG_INDEX_ENTRY &e : entries) {
    u8 *p = w.reserve(kQX_LOG_INDEX_ENTRY_SIZE);
    _QX_LOG_INDEX_ENTRY_PACK(&e, p);
  }
  return w.take();
}

bool _QX_LOG_INDEX_DECODE(const u8 *data, u64 size, std::vector<QX_LOG_INDEX_ENTRY> *entries) {
  if (!entries) return false;
  entries->clear();
  if (!data || size < kQX_LOG_INDEX_HEADER_SIZE) return false;
  const u32 count = bytes::get_u32_le(data);
  u64 n = count;
  bool swap = false;
  if (count >= kQX_LOG_INDEX_SWAP_LIMIT) {
    // Written in the other byte order: the size tells the count.
    if (size < 5 || (size - kQX_LOG_INDEX_HEADER_SIZE) % kQX_LOG_INDEX_ENTRY_SIZE != 0) return false;
    n = (size - kQX_LOG_INDEX_HEADER_SIZE) / kQX_LOG_INDEX_ENTRY_SIZE;
    swap = n != count;
  }
  if (n > (size - kQX_LOG_INDEX_HEADER_SIZE) / kQX_LOG_INDEX_ENTRY_SIZE) return false;  // file ends early
  entries->resize(size_t(n));
  const u8 *p = data + kQX_LOG_INDEX_HEADER_SIZE;
  for (QX_LOG_INDEX_ENTRY &e : *entries) {
    _QX_LOG_INDEX_ENTRY_UNPACK(p, &e);
    if (swap) e.start.day = s32(bytes::swap32(u32(e.start.day)));
    p += kQX_LOG_INDEX_ENTRY_SIZE;
  }
  return true;
}

// ---- names, periods, folder -----------------------------------------------------------------------

u32 _QX_LOG_PERIOD_HOURS(s32 period_index) {
  static const u32 kHours[] = {1, 2, 4, 6, 12, 24};
  return period_index >= 1 && period_index <= 6 ? kHours[period_index - 1] : 0;
}

u32 _QX_LOG_RETENTION_DAYS(s32 retention_index) {
  static const u32 kDays[] = {1, 2, 5, 7, 14, 28};
  return retention_index >= 1 && retention_index <= 6 ? kDays[retention_index - 1] : 56;
}

QXT_TIME _QX_LOG_NEXT_ROTATION(const QXT_TIME *now, s32 period_index) {
  u32 hours = _QX_LOG_PERIOD_HOURS(period_index);
  if (hours == 0) hours = 24;  // the settings page never stores another index: rotate daily
  const u32 h = now->time.hours < 24 ? now->time.hours : 23;
  u32 next = (h / hours + 1) * hours;
  QXT_TIME t{};
  t.day = now->day;
  if (next >= 24) {
    next = 0;
    if (t.day < INT32_MAX) ++t.day;
  }
  t.time.hours = u8(next);
  return t;
}

void _QX_LOG_REPAIR_NAME(ConstStringPtr name, StringPtr out) { repair(name, kLogNameMax, out); }

void _QX_LOG_INDEX_FILE_NAME(const QX_LOG_SETTINGS *s, StringPtr out) {
  Str255 base;
  if (s->indexName[0])
    repair(s->indexName, kIndexNameMax, base);
  else
    repair(s->name, kLogNameMax, base);
  std::string n;
  n += pstr::view(base);
  n += ".dat";
  STR_FROM_CP1252(n, out);
}

void _QX_LOG_FILE_NAME(const QX_LOG_SETTINGS *s, const QXT_TIME *now, StringPtr out) {
  Str255 base;
  repair(s->name, kLogNameMax, base);
  std::string n;
  if (s->newFilePerPeriod) {
    if (base[0] > kPeriodNameMax) base[0] = kPeriodNameMax;
    n += pstr::view(base);
    Str255 part;
    QXT_TO_FORMAT_STRING(now, QXP("mmdd"), part);
    n += '_';
    n += pstr::view(part);
    QXT_TO_FORMAT_STRING(now, QXP("HHMMSS"), part);
    n += '_';
    n += pstr::view(part);
  } else {
    n += pstr::view(base);
  }
  n += ".txt";
  STR_FROM_CP1252(n, out);
}

bool _QX_LOG_FOLDER(const QX_LOG_SETTINGS *s, FT_SPEC *folder) {
  if (!s || !folder) return false;
  FT_INIT_SPEC(folder);
  char url[sizeof s->folderURL];
  std::memcpy(url, s->folderURL, sizeof url);
  url[sizeof url - 1] = 0;
  bool ok;
  if (url[0] == 0)
    ok = FT_GET_SYSTEM_PATH(kFT_PATH_PREFERENCES, folder, ap.prefsSubfolder);
  else
    ok = QX_FS_OBJ_OBJURL_TO_FSPEC(url, folder, 0, 0);
  folder->name[0] = 0;
  return ok && folder->vRefNum != 0 && folder->parID != 0;
}

bool _QX_LOG_FILE_EXISTS(const FT_SPEC *folder, ConstStringPtr name) {
  std::string unix_name;
  if (!folder || !to_unix_name(name, unix_name)) return false;
  Folder dir(*folder);
  return is_plain_file(dir, unix_name);
}

// ---- list ---------------------------------------------------------------------------------------

QX_LOG *_QX_LOG_FIND_BY_ID(s32 id) {
  if (id <= 0) return nullptr;
  for (QX_LOG *log = gQX_LOGS; log; log = reinterpret_cast<QX_LOG *>(log->links.next))
    if (log->id == id) return log;
  return nullptr;
}

s32 QX_LOG_NEW(QX_LOG_SETTINGS *settings, s32 value, s32 value2, void *value3) {
  if (!settings) return 0;
  QX_LOG *log = new (std::nothrow) QX_LOG{};
  if (!log) return 0;
  MEM_LLD_LINK_END(log, &gQX_LOGS);
  gQX_LOG_ID = gQX_LOG_ID == INT32_MAX ? 1 : gQX_LOG_ID + 1;
  log->id = gQX_LOG_ID;
  log->value = value;
  log->value2 = value2;
  log->value3 = value3;
  log->settings = *settings;
  log->settings.folderURL[sizeof log->settings.folderURL - 1] = 0;
  // The names become file names: one component each, inside the log folder.
  QX_LOG_SETTINGS &s = log->settings;
  Str255 fixed;
  repair(settings->name, kLogNameMax, fixed);
  if (!pstr::equal(fixed, settings->name)) QX_CORE_ERROR(QXP("Log name repaired"), bdNamErr, fixed);
  std::memset(s.name, 0, sizeof s.name);
  std::memcpy(s.name, fixed, size_t(fixed[0]) + 1);
  // An empty index name takes the (repaired) log name still in `fixed`.
  if (settings->indexName[0]) {
    repair(settings->indexName, kIndexNameMax, fixed);
    if (!pstr::equal(fixed, settings->indexName)) QX_CORE_ERROR(QXP("Log index name repaired"), bdNamErr, fixed);
  }
  std::memset(s.indexName, 0, sizeof s.indexName);
  std::memcpy(s.indexName, fixed, size_t(fixed[0]) + 1);
  _QX_LOG_ADMIN_FILE_READ(log);
  if (s.deleteOld) _QX_LOG_DELETE_LOGS_SET_TIMER(log, kFirstCleanupSeconds);
  if (s.newFilePerPeriod) _QX_LOG_NEW_LOG_SET_TIMER(log);
  return log->id;
}

void QX_LOG_DISPOSE(s32 id, u8 drop_pending) {
  QX_LOG *log = _QX_LOG_FIND_BY_ID(id);
  if (!log) return;
  abort_timer(&log->rotationTimer);
  abort_timer(&log->cleanupTimer);
  _QX_LOG_FILE_CLOSE(log, drop_pending, true);
  MEM_LLD_UNLINK(log, &gQX_LOGS);
  delete log;
}

// ---- current file -------------------------------------------------------------------------------

namespace {

// The name of the file the current period began with, from the newest index entry: started
// within the period (at or after its start, before the next rotation), named as this log
// names its files, and still a file in the folder.
bool period_file(const QX_LOG *log, const FT_SPEC &folder, const QXT_TIME &now, StringPtr name) {
  if (log->index.empty()) return false;
  const QX_LOG_INDEX_ENTRY &e = log->index.back();
  const QXT_TIME next = _QX_LOG_NEXT_ROTATION(&e.start, log->settings.periodIndex);
  if (!QXT_AFTER(&now, &e.start) || QXT_AFTER(&now, &next)) return false;
  Str255 mine;
  _QX_LOG_FILE_NAME(&log->settings, &e.start, mine);
  std::string unix_name;
  if (!pstr::equal(mine, e.name) || !to_unix_name(e.name, unix_name)) return false;
  Folder dir(folder);
  if (!is_plain_file(dir, unix_name)) return false;
  pstr::copy(name, e.name);
  return true;
}

}  // namespace

bool _QX_LOG_FILE_OPEN(QX_LOG *log) {
  if (!log) return false;
  if (log->fsFile) return true;
  FT_SPEC folder;
  if (!_QX_LOG_FOLDER(&log->settings, &folder)) {
    report_open_failure(log, dirNFErr, log->settings.name);
    return false;
  }
  QXT_TIME now;
  QXT_GET(&now);
  FT_SPEC spec = folder;
  // A new file begins when the period turns, not at every start: a run that begins within
  // the period writes on into the file the period began with.
  const bool goOn = log->settings.newFilePerPeriod && period_file(log, folder, now, spec.name);
  if (!goOn) _QX_LOG_FILE_NAME(&log->settings, &now, spec.name);
  // Tried here first so that a folder the program may not write to costs no threaded open
  // (whose failure would be reported, and the report logged, again and again).
  std::string unix_name;
  if (!to_unix_name(spec.name, unix_name)) {
    report_open_failure(log, bdNamErr, spec.name);
    return false;
  }
  {
    Folder dir(folder);
    const int e = dir.ok() ? FS_FOLDER_TOUCH_FILE(dir.fd(), unix_name.c_str(), 0644) : ENOENT;
    if (e) {
      report_open_failure(log, FS_ERRNO_TO_OSERR(e), spec.name, &folder);
      return false;
    }
  }
  const u32 flags = kQX_FSFILE_CREATE | (log->settings.newFilePerPeriod && !goOn ? 0u : u32(kQX_FSFILE_APPEND));
  QX_FS_FILE *file = nullptr;
  if (!QX_FS_FILE_OPEN(&spec, flags, nullptr, nullptr, &file) || !file) {
    report_open_failure(log, ioErr, spec.name, &folder);
    return false;
  }
  log->openFailing = 0;
  log->fsFile = file;
  log->file = spec;
  set_type_creator(spec);
  if (log->settings.newFilePerPeriod && !goOn) {
    QX_LOG_INDEX_ENTRY e{};
    e.start = now;
    repair(spec.name, kEntryNameMax, e.name);
    log->index.push_back(e);
    _QX_LOG_ADMIN_FILE_WRITE(log);
  }
  return true;
}

void _QX_LOG_FILE_CLOSE(QX_LOG *log, u8 drop_pending, bool wait) {
  if (!log || !log->fsFile) return;
  QX_FS_FILE *file = log->fsFile;
  log->fsFile = nullptr;
  u32 flags = drop_pending ? u32(kQX_FSFILE_DROP_PENDING) : 0u;
  if (!wait) flags |= kQX_FSFILE_ASYNC | kQX_FSFILE_NO_HOOK;
  QX_FS_FILE_CLOSE(&file, flags);
}

bool QX_LOG_WRITE_STRING(s32 id, ConstStringPtr text) {
  QX_LOG *log = _QX_LOG_FIND_BY_ID(id);
  if (!log || !text) return false;
  if (!log->fsFile && !_QX_LOG_FILE_OPEN(log)) return false;
  if (text[0] == 0) return true;
  return QX_FS_FILE_WRITE(log->fsFile, text + 1, text[0], 0, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA, nullptr);
}

// ---- index file ---------------------------------------------------------------------------------

namespace {

// A log's index file: its folder, opened, and its counted and on-disk names; false when there
// is no such folder or the name is no on-disk name.
bool index_file(const QX_LOG *log, std::optional<Folder> &dir, StringPtr name, std::string &unix_name) {
  FT_SPEC folder;
  if (!_QX_LOG_FOLDER(&log->settings, &folder)) return false;
  _QX_LOG_INDEX_FILE_NAME(&log->settings, name);
  if (!to_unix_name(name, unix_name)) return false;
  dir.emplace(folder);
  return dir->ok();
}

}  // namespace

bool _QX_LOG_ADMIN_FILE_READ(QX_LOG *log) {
  if (!log) return false;
  log->index.clear();
  std::optional<Folder> dir;
  Str255 name;
  std::string unix_name;
  if (!index_file(log, dir, name, unix_name)) return false;
  std::vector<u8> data;
  bool opened = false;
  bool ok = FS_FOLDER_READ_FILE(dir->fd(), unix_name.c_str(), kIndexFileMax, &data, &opened) == 0;
  if (!opened) return false;  // no index yet
  if (ok) ok = _QX_LOG_INDEX_DECODE(data.data(), data.size(), &log->index);
  if (!ok) {
    log->index.clear();
    QX_CORE_MESSAGE(QXP("Log index file unreadable"), ioErr, name, kModule, 0, kQX_MSG_KIND_WARNING);
  }
  return ok;
}

bool _QX_LOG_ADMIN_FILE_WRITE(QX_LOG *log) {
  if (!log) return false;
  std::optional<Folder> dir;
  Str255 name;
  std::string unix_name;
  if (!index_file(log, dir, name, unix_name)) return false;
  // A new file renamed over the old one: a crash never leaves half an index.
  const std::vector<u8> data = _QX_LOG_INDEX_ENCODE(log->index);
  const int err = FS_REPLACE_FILE(dir->path(), unix_name,
                                  std::string_view(reinterpret_cast<const char *>(data.data()), data.size()), 0644, false);
  if (err) QX_CORE_MESSAGE(QXP("Log index file not written"), FS_ERRNO_TO_OSERR(err), name, kModule, 0, kQX_MSG_KIND_ERROR);
  return err == 0;
}

// ---- timers -------------------------------------------------------------------------------------

void _QX_LOG_NEW_LOG_SET_TIMER(QX_LOG *log) {
  if (!log) return;
  abort_timer(&log->rotationTimer);
  QXT_TIME now;
  QXT_GET(&now);
  const QXT_TIME at = _QX_LOG_NEXT_ROTATION(&now, log->settings.periodIndex);
  QX_ASYNC_NEW_TIMER(&log->rotationTimer, 0, &at, rotation_due, user_of(log->id));
}

void _QX_LOG_DELETE_LOGS_SET_TIMER(QX_LOG *log, u32 seconds) {
  if (!log) return;
  abort_timer(&log->cleanupTimer);
  QXD_DURATION d{};
  d.days = u16(seconds / 86400);
  d.hours = u8(seconds / 3600 % 24);
  d.minutes = u8(seconds / 60 % 60);
  d.seconds = u8(seconds % 60);
  QX_ASYNC_NEW_DELAY(&log->cleanupTimer, 0, &d, cleanup_due, user_of(log->id));
}

u32 _QX_LOG_DELETE_OLD(QX_LOG *log) {
  if (!log || log->index.empty()) return 0;
  FT_SPEC folder;
  if (!_QX_LOG_FOLDER(&log->settings, &folder)) return 0;
  Folder dir(folder);
  if (!dir.ok()) return 0;
  const u32 days = _QX_LOG_RETENTION_DAYS(log->settings.retentionIndex);
  QXT_TIME now;
  QXT_GET(&now);
  u32 removed = 0;
  for (size_t i = 0; i < log->index.size();) {
    const QX_LOG_INDEX_ENTRY &e = log->index[i];
    QXD_DURATION diff;
    QXT_COMPARE(&e.start, &now, &diff);
    if (diff.days < days) {
      ++i;
      continue;
    }
    // The stored name comes from a file: repaired into one component, and only the text
    // files this log starts are deleted.
    Str255 name;
    repair(e.name, kEntryNameMax, name);
    if (!pstr::equal(name, e.name))
      QX_CORE_MESSAGE(QXP("Log index name repaired"), bdNamErr, name, kModule, 0, kQX_MSG_KIND_WARNING);
    std::string unix_name;
    bool gone;
    if (!to_unix_name(name, unix_name) || unix_name.size() < 5 || unix_name.compare(unix_name.size() - 4, 4, ".txt") != 0) {
      // Not a file this log could have started (the settings folder holds the program's
      // records): forgotten, never deleted.
      QX_CORE_MESSAGE(QXP("Log index entry refused"), bdNamErr, name, kModule, 0, kQX_MSG_KIND_WARNING);
      gone = true;
    } else if (!is_plain_file(dir, unix_name)) {
      gone = true;
    } else {
      // By name inside the log folder; a locked file is refused and kept for the next pass.
      FS_REF ref{};
      OSErr err = FS_MAKE_REF(folder.vRefNum, folder.parID, name, &ref);
      if (err == noErr) err = FS_DELETE(&ref);
      gone = err == noErr || err == fnfErr;
      if (!gone) QX_CORE_ERROR(QXP("HDelete Error"), err, QXP("FT_DELETE"));
    }
    if (gone) {
      log->index.erase(log->index.begin() + std::ptrdiff_t(i));
      ++removed;
    } else {
      ++i;
    }
  }
  if (removed) _QX_LOG_ADMIN_FILE_WRITE(log);
  return removed;
}
