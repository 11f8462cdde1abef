// The database engine's data model: open bases (gBASES), their mounted tables, the table and
// field descriptions, the record head, the field types and their sizes, the table settings,
// and the small operations that find, add and tune them; the base's idle pass; and the code
// that opens and creates a base.
//
// Model: a base is one folder; every table of it is a folder inside it, named after the
// table, holding "<table>.des" (description), "<table>.prf" (settings) and "<table>.dat"
// (records). Records are byte blocks of the description's record size, every value in the
// machine's byte order and followed by one presence byte (bit 0: set); read and write them
// with zeb_get_* / zeb_put_* below, never through a cast. Descriptions and settings are plain
// records in memory; they cross into bytes only through their _ENCODE / _DECODE calls.
//
// Opening (ZEB_BASE_OPEN) does the least a working base needs: for each table folder it reads
// the description file and the settings file (a missing or unreadable settings file leaves
// the defaults), reads the record file's header for its byte order, counts the records from
// the file's size, builds the view as a copy of the stored description, applies the settings,
// and creates the record-id index and one index for every field flagged indexed (their
// entries come with the index files, which are not read yet). Table folders are taken in name
// order. A folder without a description file is not a table and is passed over; a table whose
// description file is damaged, names another table or repeats a mounted table's id is skipped
// with a logged error, and the others open. Nothing on disk is written by opening. The base's
// idle pass is registered as the idle hook "ZEB5" while the base is open.
//
// Threads: main thread only. Failures answer false or null and are logged through
// ZEB_LOG_MESSAGE (zeb_common.h).
#pragma once

#include <bit>

#include "bytes.h"
#include "qx_dirs.h"
#include "qx_files.h"
#include "qx_mem.h"
#include "qx_types.h"

struct CLS_CLIENT;
struct FT_FILEREF;
struct MEM_POOL;
struct QX_TIMER;
struct ZEB_BASE;
struct ZEB_INDEX;
struct ZEB_JOB;
struct ZEB_TRANSACTION;
struct ZEB_OPEN_CURSOR;
struct ZEB_COMPARE_CTX;
struct ZEB_PENDING_WRITES;
struct ZEB_READ_AHEAD;

// ---- values in records --------------------------------------------------------------------
// Records in memory hold their values in the machine's byte order.

constexpr bool kZEB_HOST_BIG = std::endian::native == std::endian::big;

inline u16 zeb_get_u16(const u8 *p) { return kZEB_HOST_BIG ? bytes::get_u16_be(p) : bytes::get_u16_le(p); }
inline u32 zeb_get_u32(const u8 *p) { return kZEB_HOST_BIG ? bytes::get_u32_be(p) : bytes::get_u32_le(p); }
inline u64 zeb_get_u64(const u8 *p) { return kZEB_HOST_BIG ? bytes::get_u64_be(p) : bytes::get_u64_le(p); }
inline void zeb_put_u16(u8 *p, u16 v) { kZEB_HOST_BIG ? bytes::put_u16_be(p, v) : bytes::put_u16_le(p, v); }
inline void zeb_put_u32(u8 *p, u32 v) { kZEB_HOST_BIG ? bytes::put_u32_be(p, v) : bytes::put_u32_le(p, v); }
inline void zeb_put_u64(u8 *p, u64 v) { kZEB_HOST_BIG ? bytes::put_u64_be(p, v) : bytes::put_u64_le(p, v); }

// ---- constants ----------------------------------------------------------------------------

// A record id that stands for no record.
constexpr u32 kZEB_NO_RECORD = 0xFFFFFFFFu;
// Field id of the record head, and the relation marker of a related field.
constexpr u32 kZEB_FIELD_ID_RECORD = FOURCC("NULL");

// Field types (s16).
enum : s16 {
  kZEB_TYPE_RELATION = 1,   // u32 record id of a record of another table
  kZEB_TYPE_ULONG = 2,
  kZEB_TYPE_HEXLONG = 3,    // u32 shown in hexadecimal
  kZEB_TYPE_USHORT = 4,
  kZEB_TYPE_LONG = 5,
  kZEB_TYPE_SHORT = 6,
  kZEB_TYPE_FLOAT = 7,
  kZEB_TYPE_STR15 = 8,
  kZEB_TYPE_STR31 = 9,
  kZEB_TYPE_STR63 = 10,
  kZEB_TYPE_STR255 = 11,
  kZEB_TYPE_PASSWORD = 12,  // counted string of at most 15 characters
  kZEB_TYPE_ADDRESS = 13,   // CLS_ADR, stored form
  kZEB_TYPE_FSPEC = 14,     // FT_SPEC, stored form
  kZEB_TYPE_BLOB = 15,      // bytes; the definition gives the size
  kZEB_TYPE_BOOL = 16,
  kZEB_TYPE_DATE = 17,      // u32
  kZEB_TYPE_TIME = 18,      // SMPTE_TIME
  kZEB_TYPE_QXT = 19,       // QXT_TIME
  kZEB_TYPE_QXD = 20,       // QXD_DURATION
  kZEB_TYPE_ACCESS = 21,    // u32 access rights
  kZEB_TYPE_RECORD = 22,    // ZEB_RECORD_HEAD
  kZEB_TYPE_CONTAINER = 23, // ZEB_CONTAINER value
  kZEB_TYPE_QXS = 24,       // QXS_SCHEDULE
  kZEB_TYPE_SYNCHRO = 25,
  kZEB_TYPE_DOUBLE = 26,
};
constexpr s16 kZEB_TYPE_FIRST = 1;
constexpr s16 kZEB_TYPE_LAST = 26;

// Description flags.
enum : u32 {
  kZEB_DESC_NO_MODIFY = 0x1,
  kZEB_DESC_NO_DELETE = 0x2,
  kZEB_DESC_NO_CREATE = 0x4,
  kZEB_DESC_OPTION_8 = 0x8,         // follows the settings byte at 20
  kZEB_DESC_NO_DELETE_CHECK = 0x10, // deletes skip the relation check
  kZEB_DESC_READ_ONLY = 0x80,
  kZEB_DESC_OPTION_100 = 0x100,     // follows the settings byte at 493
  kZEB_DESC_ENCIPHERED = 0x200,     // records and container data stored scrambled
  kZEB_DESC_RAW = 0x20000000,       // a cursor's copy in the stored layout of a table with a view
  kZEB_DESC_QUERY_ONLY = 0x40000000,
  kZEB_DESC_VIEW = 0x80000000,      // the view layout differs from the stored one
};
// What ZEB_BASE_TABLE_SET_FLAGS may change: never read-only, enciphered, query-only or view.
constexpr u32 kZEB_DESC_SETTABLE = 0x3FFFFD7Fu;

// Field flags.
enum : u32 {
  kZEB_FIELD_HIDDEN = 0x1,
  kZEB_FIELD_LOCKED = 0x2,
  kZEB_FIELD_INDEXED = 0x4,
  kZEB_FIELD_UNIQUE = 0x8,
  kZEB_FIELD_HOOK_EDIT = 0x10,
  kZEB_FIELD_HOOK_TEXT = 0x20,
  kZEB_FIELD_DEFAULT_SORT = 0x40,
  kZEB_FIELD_NO_DELETE_CHECK = 0x80,
  kZEB_FIELD_TEXT_QUERY = 0x100,
  kZEB_FIELD_FIXED = 0x200,
  kZEB_FIELD_PHONE = 0x400,
  kZEB_FIELD_LENGTH_FIRST = 0x800,
  kZEB_FIELD_CASE = 0x1000,
  kZEB_FIELD_RELATION_ID = 0x800000,  // the 4 bytes before the value hold the related record's id
  kZEB_FIELD_CONTAINER = 0x20000000,
  kZEB_FIELD_KEEP_LOADED = 0x80000000,
};
// The record head's flags: hidden, indexed, unique, fixed.
constexpr u32 kZEB_FIELD_RECORD_FLAGS = 0x20D;

// Record head flags.
enum : u32 {
  kZEB_REC_DELETED = 0x80000000,     // the slot is free
  kZEB_REC_ENCIPHERED = 0x40000000,  // the stored bytes after the head are scrambled
  kZEB_REC_UNIQUE_CLASH = 0x20000000,
};
// The head flags a record file keeps.
constexpr u32 kZEB_REC_STORED_FLAGS = 0xC0001C00u;

// Presence byte after every value.
constexpr u8 kZEB_VALUE_SET = 0x1;

// Stored sizes.
constexpr u32 kZEB_DESC_SIZE = 84;
constexpr u32 kZEB_FIELD_SIZE = 72;
constexpr u32 kZEB_FIELD_SIZE_V4 = 68;  // link protocol 4: without the compare callback slot
constexpr u32 kZEB_RECORD_HEAD_SIZE = 24;
constexpr u32 kZEB_TABLE_PREFS_SIZE = 1308;
constexpr u32 kZEB_TABLE_INFO_SIZE = 72;
constexpr u32 kZEB_BASE_SETUP_SIZE = 2108;

// Record head offsets.
constexpr u32 kZEB_HEAD_ID = 0;
constexpr u32 kZEB_HEAD_FLAGS = 4;
constexpr u32 kZEB_HEAD_CHANGED = 8;
constexpr u32 kZEB_HEAD_CREATED = 16;

// ---- descriptions -------------------------------------------------------------------------

// A field's own comparison: (first value, second buffer, context, offset of the second value).
using ZEB_COMPARE_PROC = s32 (*)(const u8 *first, const u8 *second, const ZEB_COMPARE_CTX *ctx, u32 offset);

struct ZEB_FIELD {
  s16 type;
  u32 offset;        // of the value in the record
  u32 size;          // of the value; the presence byte follows
  u32 flags;
  u32 id;            // four-character code
  u32 relTable;      // table id of the related table, 0 = no relation
  u32 relMarker;     // 'NULL' when the relation is set
  u32 relField;
  u32 relBase;
  Str31 name;
  ZEB_COMPARE_PROC compare;  // memory only; null: the type's comparator
};

struct ZEB_DESC {
  u32 tableId;       // four-character code
  u32 flags;
  u32 recordSize;
  u16 fieldCount;    // field 0 is the record head
  ZEB_FIELD *fields; // MEM_DB array of fieldCount entries; memory only
  Str63 name;
};

// Stored forms (84 and 72 bytes) in the given byte order. The field array pointer and the
// compare callback are written as 0 and never read; length bytes that claim more than their
// slot are cut.
void ZEB_DESC_ENCODE(const ZEB_DESC *desc, u8 out[kZEB_DESC_SIZE], bool big);
void ZEB_DESC_DECODE(const u8 in[kZEB_DESC_SIZE], ZEB_DESC *desc, bool big);
void ZEB_FIELD_ENCODE(const ZEB_FIELD *field, u8 out[kZEB_FIELD_SIZE], bool big);
void ZEB_FIELD_DECODE(const u8 in[kZEB_FIELD_SIZE], ZEB_FIELD *field, bool big);

// ---- table settings ---------------------------------------------------------------------

struct ZEB_TABLE_PREFS {
  u32 saveDelay;         // s: a dirty index block is written this long after it became dirty
  u32 flushDelay;        // s: an index block is unloaded this long after its last use
  u32 indexCacheBytes;
  u32 recordCacheBytes;  // 0 = no record cache
  u32 indexBlockBytes;
  u8 option8;            // description flag 0x8
  u8 kept21[471];        // not interpreted, kept as read
  u8 readOnly;           // description flag 0x80
  u8 option100;          // description flag 0x100
  u8 enciphered;         // description flag 0x200
  u8 kept495;
  FT_SPEC_EXT altLocation;  // container files elsewhere; its password never stored
  u8 useAltLocation;
  u8 noFreeList;         // freed record numbers are not reused
  u8 kept1222[66];
  u32 keepOpen;          // s the data files stay open; 0 = close after every access
  u8 kept1292[12];
  u32 recordWriteDelay;  // s; 0 = records are written at once
};

// Offsets in the stored settings.
constexpr u32 kZEB_PREFS_OPTION_8 = 20;
constexpr u32 kZEB_PREFS_READ_ONLY = 492;
constexpr u32 kZEB_PREFS_OPTION_100 = 493;
constexpr u32 kZEB_PREFS_ENCIPHERED = 494;
constexpr u32 kZEB_PREFS_ALT_LOCATION = 496;
constexpr u32 kZEB_PREFS_USE_ALT = 1220;
constexpr u32 kZEB_PREFS_NO_FREE_LIST = 1221;
constexpr u32 kZEB_PREFS_KEEP_OPEN = 1288;
constexpr u32 kZEB_PREFS_WRITE_DELAY = 1304;

void ZEB_TABLE_PREFS_DEFAULTS(ZEB_TABLE_PREFS *prefs);
void ZEB_TABLE_PREFS_ENCODE(const ZEB_TABLE_PREFS *prefs, u8 out[kZEB_TABLE_PREFS_SIZE], bool big);
void ZEB_TABLE_PREFS_DECODE(const u8 in[kZEB_TABLE_PREFS_SIZE], ZEB_TABLE_PREFS *prefs, bool big);

// Table properties of ZEB_BASE_TABLE_SET_PROPERTY.
enum : s16 {
  kZEB_TABLE_PROP_REC_CACHE = 0,
  kZEB_TABLE_PROP_IDX_CACHE = 1,
  kZEB_TABLE_PROP_IDX_BLOK = 2,
  kZEB_TABLE_PROP_SAVE_DELAY = 3,
  kZEB_TABLE_PROP_FLUSH_DELAY = 4,
  kZEB_TABLE_PROP_KEEP_OPEN = 5,
  kZEB_TABLE_PROP_NO_FREE_LIST = 6,
};

// ---- tables and bases ---------------------------------------------------------------------

// One slot of a table's record cache.
struct ZEB_CACHE_SLOT {
  u8 *record;        // one record of the stored layout
  s32 recordNumber;  // -1 = free
  u32 lastUse;       // tick
  u8 dirty;          // held back from the file
};

struct ZEB_INDEX_LOG;

struct ZEB_TABLE {
  MEM_LLD links;
  ZEB_BASE *base;
  ZEB_DESC desc;        // the stored (raw) layout
  ZEB_DESC view;        // the layout cursors see
  ZEB_INDEX *indexes;   // the first is the record-id index
  // record cache
  ZEB_CACHE_SLOT *cacheSlots;
  u32 cacheCount;
  ZEB_INDEX *cacheIndex;
  u8 flushPending;
  QX_TIMER *flushTimer;
  u8 readOnly;          // mounted read-only
  u8 foreignByteOrder;  // the record file holds big-endian records
  u32 recordCount;      // slots in the record file, live or free
  u8 writeJobsQueued;
  u8 scanActivity;
  u32 subScans;
  FT_SPEC folder;       // the table folder; files are named by changing its name
  FT_FILEREF *recordFile;
  QX_TIMER *recordFileTimer;
  FT_FILEREF *freeFile;
  QX_TIMER *freeFileTimer;
  u8 recordsUnsynced;   // records written since the record file was last flushed
  u8 *freePending;      // free-list entries not yet written, as stored (one job's deletes)
  u32 freePendingCount;
  u8 groupWrites;       // a write job is changing records: their writes are gathered
  u8 recordWriteFailed; // a gathered write failed: the indexes follow the file at the job's end
  ZEB_PENDING_WRITES *pendingWrites;  // gathered record writes, in the file's form
  u32 recordChanges;    // counts changes of stored records (file or cache): reads ahead hold while it stays
  ZEB_READ_AHEAD *readAhead;          // slots a write job walking the file forward has read ahead
  u8 recordReadsExact;  // the record file reads only what is read or asked for (no system read-ahead)
  u8 recordReadAhead;   // 1: the record file is small and to be asked of the system whole; 2: it was
  u32 jobsEnded;        // jobs on the table ended since the mount (counted up to a few)
  FT_SPEC containerFolder;
  u8 *recordBuffer;     // one record of the stored layout
  u8 freeUnsynced;      // free-list writes since the free list was last flushed
  u8 freeListRelisting; // a pack or reindex is listing the free slots anew: no index is saved whole
  u8 freeListShort;     // a free-list write failed: slots are missing from it until a check
  ZEB_INDEX_LOG *indexLog;  // the log that keeps the indexes on disk good through a crash
  ZEB_TABLE_PREFS prefs;
};

// One job queue of a base.
struct ZEB_JOB_QUEUE {
  ZEB_JOB *head;
  u32 count;
  u32 peak;
};

struct ZEB_BASE {
  MEM_LLD links;
  MEM_POOL *jobPool;
  ZEB_JOB_QUEUE indexJobs;
  u8 indexOnly;
  ZEB_JOB_QUEUE readJobs;
  ZEB_JOB_QUEUE writeJobs;
  ZEB_JOB_QUEUE maintenanceJobs;
  ZEB_JOB *nextRead;
  ZEB_JOB *nextMaintenance;
  MEM_POOL *transactionPool;
  ZEB_TRANSACTION *transactions;
  ZEB_TRANSACTION *currentTransaction;
  u32 lastTransaction;
  u32 queuedTransactions;
  u32 queuedTransactionsPeak;
  Str63 name;
  u32 id;
  ZEB_TABLE *tables;
  FT_SPEC folder;       // table folders are created inside it
  u8 readOnly;
  MEM_POOL *openCursorPool;
  ZEB_OPEN_CURSOR *openCursors;
  u32 openCursorCount;
  u8 purgePending;
  u8 echoInProgress;
  u32 indexBytes;        // of all index entries (computed by the base monitor)
  u32 indexLoadedBytes;
  u32 indexDirtyBytes;
  QX_TIMER *idleTimer;
  u32 subScansRunning;
  u32 subScansPeak;
  u32 scanExamined;
  u32 scanTested;
  u32 scanDelivered;
  u32 cacheHits;
  u32 cacheMisses;
  u32 cachePuts;
  u32 cacheFlushes;
  u16 activityFlags;
  u32 blockLoads;
  u32 blockSaves;
  u32 blockUnloads;
  u32 unusedCounters[2];
  u32 blockChanges;
  u32 idlePasses;
  u8 tableListChanged;
  u8 statisticsDue;
  void *monitor;         // the base monitor's window and lists
  FT_SPEC settings;      // its folder receives "Base Setup"
  u8 setup[kZEB_BASE_SETUP_SIZE];  // scheduled backups, stored whole as "Base Setup"
  u32 pendingBackup;     // transaction number, 0 = none
  // housekeeping of this implementation
  s32 idleHookId;
};

extern ZEB_BASE *gBASES;

// A mounted table as the table list reports it.
struct ZEB_TABLE_INFO {
  u32 baseId;
  u32 tableId;
  Str63 name;
};

// ---- operations ---------------------------------------------------------------------------

ZEB_BASE *ZEB_BASE_GET_LIST();
ZEB_BASE *ZEB_BASE_FIND(u32 baseId);
// A new array block of *count entries (null and 0 when there are none). Without a client: the
// tables of the base with that id, or of every base for id 0. With one: asked of the server.
ZEB_TABLE_INFO *ZEB_LIST_TABLES(u32 baseId, CLS_CLIENT *client, u16 *count);
// The server's 'zeb@' reply: 72-byte big-endian entries; a trailing part entry is ignored.
ZEB_TABLE_INFO *_ZEB_LIST_TABLES_PARSE(const u8 *data, u32 size, u16 *count);

ZEB_TABLE *_ZEB_BASE_TABLE_FIND(ZEB_BASE *base, u32 tableId);
ZEB_INDEX *_ZEB_BASE_TABLE_FIND_INDEX(ZEB_TABLE *table, u32 fieldId);
ZEB_FIELD *ZEB_BASE_TABLE_FIELD_GET(ZEB_BASE *base, u32 tableId, u32 fieldId);
ZEB_FIELD *_ZEB_BASE_FIELD_FIND(ZEB_DESC *desc, u32 fieldId);
// The same without a message when the field is not there (for a question, not a lookup).
ZEB_FIELD *zeb_find_field(ZEB_DESC *desc, u32 fieldId);
// Appends a field after the last one; size 0 takes the type's size.
bool _ZEB_BASE_FIELD_ADD(ZEB_DESC *desc, u32 fieldId, ConstStringPtr name, s16 type, u32 size, u32 flags);
// The type's value size; false for the blob type and for types outside 1-26.
bool _ZEB_BASE_FIELD_SIZE_BY_TYPE(s16 type, u32 *size);
// How many bytes of a value count; cuts an over-long string's length byte to its type.
u32 _ZEB_BASE_FIELD_LIMIT_SIZE(s16 type, u8 *value, u32 size);
// Frees a description's field array (the description itself is the caller's).
void _ZEB_BASE_DESC_CLEAR(ZEB_DESC *desc);
// Copies a description with its own field array; false when memory is short.
bool _ZEB_BASE_DESC_COPY(const ZEB_DESC *from, ZEB_DESC *to);

ZEB_TABLE *_ZEB_BASE_TABLE_NEW(ConstStringPtr name, u32 tableId);
void _ZEB_BASE_TABLE_DISPOSE(ZEB_TABLE *table);
void _ZEB_BASE_TABLE_UNMOUNT(ZEB_BASE *base, ZEB_TABLE *table);
bool ZEB_BASE_TABLE_UNMOUNT(ZEB_BASE *base, u32 tableId);
void _ZEB_BASE_TABLE_APPLY_PREFS(ZEB_TABLE *table);

bool ZEB_BASE_TABLE_SET_PROPERTY(ZEB_BASE *base, u32 tableId, s16 property, const u32 *valuePtr, u32 value,
                                 bool save);
bool ZEB_BASE_TABLE_SET_CACHE_SIZE(ZEB_BASE *base, u32 tableId, u32 bytes);
bool ZEB_BASE_TABLE_SET_FLAGS(ZEB_BASE *base, u32 tableId, u32 flags, u32 mask);

// One idle pass; true when a job stepped.
bool _ZEB_BASE_IDLE(ZEB_BASE *base);
// Every change the base's jobs have made so far survives a power cut: the record caches are
// written out and the record files and free lists flushed. False when a flush failed.
bool zeb_base_commit(ZEB_BASE *base);
// Whole files are asked of the system ahead (advice only) once this many jobs on a table have
// ended since its mount: the read-ahead pays for a run of lookups, and a few lookups after an
// open would wait behind its megabytes instead (a cold lookup of 100 records at 10^5 rows
// took 27 ms behind the record file's 18 MB, 2 ms without).
constexpr u32 kZEB_READ_AHEAD_AFTER_JOBS = 8;
inline bool zeb_table_reads_ahead(const ZEB_TABLE *t) { return t && t->jobsEnded >= kZEB_READ_AHEAD_AFTER_JOBS; }

// ---- opening and creating -------------------------------------------------------------------

// Opens the base held in `folder` (the folder's own spec: empty name) and links it into
// gBASES; `settings` is where "Base Setup" lives (null: the base folder). Null when the
// folder is not there, the id is 0 or already open, or memory is short.
ZEB_BASE *ZEB_BASE_OPEN(const FT_SPEC *folder, const FT_SPEC *settings, ConstStringPtr name, u32 baseId,
                        bool readOnly);
// Makes the folder `name` inside `parent` when missing, then opens it as a base.
ZEB_BASE *ZEB_BASE_CREATE(const FT_SPEC *parent, ConstStringPtr name, u32 baseId);
// Unmounts every table, stops the idle hook, unlinks and frees the base.
void ZEB_BASE_CLOSE(ZEB_BASE **base);
// The base monitor window, made by the window layer (ZEB_UI_INSTALL): open runs at the end
// of ZEB_BASE_OPEN, close at the start of ZEB_BASE_CLOSE. Without them a base has none.
struct ZEB_BASE_MONITOR_PROCS {
  void (*open)(ZEB_BASE *base);
  void (*close)(ZEB_BASE *base);
};
void ZEB_BASE_SET_MONITOR_PROCS(const ZEB_BASE_MONITOR_PROCS *procs);  // copied; null removes them
// Mounts the table whose folder inside the base folder is `folderName`.
ZEB_TABLE *ZEB_BASE_TABLE_MOUNT(ZEB_BASE *base, ConstStringPtr folderName);
