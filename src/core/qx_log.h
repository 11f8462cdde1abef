// Log files: text files that lines are appended to, one file or a new file every 1, 2, 4, 6,
// 12 or 24 hours, with old files deleted after a retention time. The files a log started
// are remembered in an index file (".dat") beside them, so a later run can still delete
// them. Any number of logs live in one list, each found by its id; the message centre keeps
// one of them for its lines.
//
// The log settings record is stored inside the "Behavior" preference record, so its layout
// is a file layout (1024 bytes, little-endian as the original's host order).
//
// Names: the log name and the index name come from stored settings, and the index's file
// names from a file on disk. Each is repaired into one file name component before use, and
// files are created, opened and deleted only inside the log folder.
//
// Threads: every call on the main thread. Writes are queued to the file object's worker and
// return at once; the rotation and clean-up timers run from the asynchronous task poll.
#pragma once

#include <cstddef>
#include <vector>

#include "qx_date.h"
#include "qx_files.h"
#include "qx_mem.h"
#include "qx_types.h"

struct QX_FS_FILE;
struct QX_ASYNC_TASK;

// ---- settings record --------------------------------------------------------------------------

constexpr std::size_t kQX_LOG_SETTINGS_SIZE = 1024;

struct QX_LOG_SETTINGS {
  u8 name[33];         // counted string, at most 32 characters
  char folderURL[500]; // object URL of the log folder, NUL-terminated; empty = settings folder
  u8 newFilePerPeriod;
  u8 deleteOld;
  u8 reserved1;
  s32 periodIndex;     // 1..6 = 1, 2, 4, 6, 12, 24 hours
  s32 retentionIndex;  // 1..6 = 1, 2, 5, 7, 14, 28 days, else 56
  u8 indexName[256];   // counted string; empty = the log name
  u8 reserved2[224];
};

// Stored form, field by field. Unpacking repairs length bytes that claim more than their slot
// and terminates the URL; it never reads past the 1024 bytes.
void QX_LOG_SETTINGS_PACK(const QX_LOG_SETTINGS *s, u8 out[kQX_LOG_SETTINGS_SIZE]);
void QX_LOG_SETTINGS_UNPACK(const u8 in[kQX_LOG_SETTINGS_SIZE], QX_LOG_SETTINGS *s);

// Zero-fills the record, then: folder = the preferences folder with the program's subfolder
// as object URL, log and index name "log file", period and retention index 1, no new files
// per period, no deletion. False when the folder cannot be found or described.
bool QX_LOG_SETTINGS_INIT(QX_LOG_SETTINGS *s);
// The same without a folder (the folder URL stays empty): never fails.
void _QX_LOG_SETTINGS_DEFAULTS(QX_LOG_SETTINGS *s);

// ---- index file ---------------------------------------------------------------------------------

constexpr std::size_t kQX_LOG_INDEX_HEADER_SIZE = 4;
constexpr std::size_t kQX_LOG_INDEX_ENTRY_SIZE = 44;
// A count at or above this (56 days of hourly files) means the file was written in the other
// byte order.
constexpr u32 kQX_LOG_INDEX_SWAP_LIMIT = 1344;

struct QX_LOG_INDEX_ENTRY {
  QXT_TIME start;  // when the file was started
  u8 name[36];     // file name, counted string of at most 35 characters
};

// One entry's 44 bytes: hours, minutes, seconds, frames, s32 day (little-endian), name slot.
void _QX_LOG_INDEX_ENTRY_PACK(const QX_LOG_INDEX_ENTRY *e, u8 out[kQX_LOG_INDEX_ENTRY_SIZE]);
void _QX_LOG_INDEX_ENTRY_UNPACK(const u8 in[kQX_LOG_INDEX_ENTRY_SIZE], QX_LOG_INDEX_ENTRY *e);
// The whole file: count and entries.
std::vector<u8> _QX_LOG_INDEX_ENCODE(const std::vector<QX_LOG_INDEX_ENTRY> &entries);
// Reads a whole index file's bytes with byte-order detection. False (entries empty) for a
// file that cannot be an index.
bool _QX_LOG_INDEX_DECODE(const u8 *data, u64 size, std::vector<QX_LOG_INDEX_ENTRY> *entries);

// ---- logs ---------------------------------------------------------------------------------------

// One log, a node of gQX_LOGS.
struct QX_LOG {
  MEM_LLD links;
  s32 id;
  s32 value;                         // caller's
  QX_LOG_SETTINGS settings;          // names already repaired
  FT_SPEC file;                      // current log file
  QX_FS_FILE *fsFile;                // open file or null
  QX_ASYNC_TASK *rotationTimer;      // or null
  QX_ASYNC_TASK *cleanupTimer;       // or null
  std::vector<QX_LOG_INDEX_ENTRY> index;
  s32 value2;                        // caller's, kept
  void *value3;                      // caller's, kept
  // housekeeping of this implementation
  u8 openFailing;                    // the last open failed and was reported
};

extern QX_LOG *gQX_LOGS;
extern s32 gQX_LOG_ID;

// The new log's id (from 1), 0 for null settings or no memory.
s32 QX_LOG_NEW(QX_LOG_SETTINGS *settings, s32 value, s32 value2, void *value3);
// Appends the text (without its length byte), opening the current file first when none is
// open. False for an unknown id, a null text or a file that cannot be opened. Queued
// without waiting, with a copy of the text.
bool QX_LOG_WRITE_STRING(s32 id, ConstStringPtr text);
// Aborts both timers, closes the file (dropping queued writes when asked) and frees the log.
void QX_LOG_DISPOSE(s32 id, u8 drop_pending);

// ---- parts, for the message centre, tests and tools ------------------------------------------

QX_LOG *_QX_LOG_FIND_BY_ID(s32 id);

// Hours of a period index (1..6); 0 for any other index.
u32 _QX_LOG_PERIOD_HOURS(s32 period_index);
// Days of a retention index: 1, 2, 5, 7, 14, 28 for 1..6, else 56.
u32 _QX_LOG_RETENTION_DAYS(s32 retention_index);
// The next rotation after now: the next multiple of the period's hours, minutes, seconds and
// frames 0, hour 24 being midnight of the next day. A period index outside 1..6 rotates
// daily.
QXT_TIME _QX_LOG_NEXT_ROTATION(const QXT_TIME *now, s32 period_index);

// The log name repaired into a file name component (at most 32 characters); the index name
// likewise (the log name when empty, at most 251 characters so that ".dat" fits).
void _QX_LOG_REPAIR_NAME(ConstStringPtr name, StringPtr out);
void _QX_LOG_INDEX_FILE_NAME(const QX_LOG_SETTINGS *s, StringPtr out);
// The current file's name at now: "<name>.txt", or with new files per period
// "<name cut to 14>_mmdd_HHMMSS.txt".
void _QX_LOG_FILE_NAME(const QX_LOG_SETTINGS *s, const QXT_TIME *now, StringPtr out);

// The log folder (volume and directory id, empty name): the settings' object URL, or the
// preferences folder with the program's subfolder when the URL is empty.
bool _QX_LOG_FOLDER(const QX_LOG_SETTINGS *s, FT_SPEC *folder);

bool _QX_LOG_FILE_OPEN(QX_LOG *log);
// Asynchronous closes return at once; a waiting close returns once every queued line is
// written (or dropped).
void _QX_LOG_FILE_CLOSE(QX_LOG *log, u8 drop_pending, bool wait);
// A plain file of that name in the folder (not a folder, not followed through a link).
bool _QX_LOG_FILE_EXISTS(const FT_SPEC *folder, ConstStringPtr name);
bool _QX_LOG_ADMIN_FILE_READ(QX_LOG *log);
bool _QX_LOG_ADMIN_FILE_WRITE(QX_LOG *log);
void _QX_LOG_NEW_LOG_SET_TIMER(QX_LOG *log);
void _QX_LOG_DELETE_LOGS_SET_TIMER(QX_LOG *log, u32 seconds);
// One clean-up pass now (what the clean-up timer runs): deletes files past the retention
// time from the index and the log folder. Answers the number of entries removed.
u32 _QX_LOG_DELETE_OLD(QX_LOG *log);
