// The files of a table as far as opening a base needs them: the 44-byte file header, the
// description file ("<table>.des"), the settings file ("<table>.prf") and the record count
// and byte order of the record file ("<table>.dat").
//
// Model: every file is written big-endian, field by field. A header is format (s16), byte-
// order mark (s16), header flags (u32) and 36 zero bytes. The mark is written as 1; a record
// file whose mark does not read back as 1 was written in the other byte order, so its
// records are little-endian. The description file holds the header, the chunk 'desc' (one
// 84-byte description) and the chunk 'fiel' (one 72-byte field per field). The settings file
// holds the header (mark 0) and the chunk 'pref' (the 1308-byte settings); a shorter chunk
// fills only its own bytes and sets the keep-open time to 2 s. Writers replace a file whole
// through a temporary file beside it, so a reader sees the old one or the new one.
//
// The parsers take outside bytes: any input gives a whole, checked result or false with a
// logged reason, never a read past the input.
//
// Threads: main thread only.
#pragma once

#include <map>
#include <vector>

#include "zeb_base.h"

constexpr u32 kZEB_FILE_HEADER_SIZE = 44;
constexpr s16 kZEB_FILE_FORMAT = 5;
constexpr s16 kZEB_MARK_OWN_ORDER = 1;  // in every file but the settings file
constexpr u32 kZEB_HEADER_INDEX_DIR = 0x80000000u;  // header flag of index directory files
constexpr u32 kZEB_TAG_DESC = FOURCC("desc");
constexpr u32 kZEB_TAG_FIELDS = FOURCC("fiel");
constexpr u32 kZEB_TAG_PREFS = FOURCC("pref");
// Keep-open time taken for a settings chunk written before the settings had their last byte.
constexpr u32 kZEB_SHORT_PREFS_KEEP_OPEN = 2;
// Largest description file: a whole description with 65535 fields.
constexpr u32 kZEB_DESC_FILE_LIMIT = kZEB_FILE_HEADER_SIZE + 12 + kZEB_DESC_SIZE + 12 + 65535u * kZEB_FIELD_SIZE;
// Largest record size a description may give (a record is one memory block).
constexpr u32 kZEB_RECORD_SIZE_LIMIT = 16u << 20;

struct ZEB_FILE_HEADER {
  s16 format;
  s16 mark;
  u32 flags;
};

void _ZEB_DISK_HEADER_ENCODE(const ZEB_FILE_HEADER *h, u8 out[kZEB_FILE_HEADER_SIZE]);
void _ZEB_DISK_HEADER_DECODE(const u8 in[kZEB_FILE_HEADER_SIZE], ZEB_FILE_HEADER *h);
// Whether a record file with this header holds big-endian records.
bool _ZEB_DISK_HEADER_RECORDS_BIG(const ZEB_FILE_HEADER *h);

// The description file's bytes. On success desc holds a new field array (free it with
// _ZEB_BASE_DESC_CLEAR); on failure desc is cleared and why names the fault.
bool _ZEB_DISK_PARSE_DESC(const u8 *data, u64 size, ZEB_DESC *desc, const char **why);
std::vector<u8> _ZEB_DISK_BUILD_DESC(const ZEB_DESC *desc);
// The settings file's bytes over the settings already there (the defaults of a new table).
bool _ZEB_DISK_PARSE_PREF(const u8 *data, u64 size, ZEB_TABLE_PREFS *prefs, const char **why);
// Whether a settings chunk reads as big-endian (ours) rather than little-endian (a writer of
// the other order); big when both or neither read sensibly.
bool _ZEB_DISK_PREF_LOOKS_BIG(const u8 *chunk, u32 size);
std::vector<u8> _ZEB_DISK_BUILD_PREF(const ZEB_TABLE_PREFS *prefs);

// Where one of the table's files lies: the table folder with "<table name><ext>".
void _ZEB_DISK_TABLE_FILE(const ZEB_TABLE *table, const char *ext, FT_SPEC *out);
// Reads a whole file of at most limit bytes; false when it is missing, larger or unreadable.
bool _ZEB_DISK_READ_ALL(FT_SPEC *spec, u64 limit, std::vector<u8> *out);

bool _ZEB_DISK_SAVE_DESC(ZEB_TABLE *table);
bool _ZEB_DISK_SAVE_PREF(ZEB_TABLE *table);
// Reads the settings file over the table's settings; false (settings unchanged) when it is
// missing or damaged.
bool _ZEB_DISK_LOAD_PREF(ZEB_TABLE *table);
// (size - 44) / record size of a closed file, 0 when it is empty or cannot be read.
u32 _ZEB_DISK_RECORD_COUNT_FROM_FILE(FT_SPEC *spec, u32 recordSize);
// Reads the record file's header into the table's byte order and counts its records. A
// missing or empty file is a table of no records in our own order; a file too short for
// its header is refused.
bool _ZEB_DISK_MOUNT_RECORD_FILE(ZEB_TABLE *table);

// ---- records, the free list and the record cache --------------------------------------------
//
// Model: record n lies at 44 + n x record size of "<table>.dat", in the file's byte order
// (the header's mark), scrambled after its head in an enciphered table. The free list
// "<table>.del" is a stack of u32 record numbers in the record file's byte order. The engine
// sets the stored head bits itself: a live record is stored with its deleted and scrambled
// bits clear (the scrambled bit set again when its bytes are), its head presence bit set and
// only the flags 0x1C00 of the caller kept; a deleted record is stored as its head alone.
//
// Write order, so that a crash anywhere leaves every slot live or on the free list: a new
// record is written and flushed (with the index log on: its image in the log, the log flushed)
// before its number leaves the free list (a crash between
// leaves it live and listed, which the mount check takes off the list); a deleted record's
// head is flushed before its number joins the list (a crash between leaves it free and
// unlisted, which the mount check lists). Before the first change after the indexes were
// saved whole, their directories are removed, so a crash leaves them to be rebuilt, and the
// records and the free list are flushed before an index is saved whole: a table whose
// indexes all load needs no mount check. A write job's overwrites are gathered and reach the
// file before any flush, and so before any index save, and before the freed slots' numbers
// join the list.

constexpr u32 kZEB_FILE_RECORDS = 0x10000000u;
constexpr u32 kZEB_FILE_FREE_LIST = 0x10000001u;

// Opens the record file or the free list unless it is open; a new record file gets its
// header (big-endian records). With check the record file's header sets the byte order.
bool _ZEB_DISK_OPEN_FILE(ZEB_TABLE *table, u32 which, bool check);
// Closes both files (after every access when the keep-open time is 0).
void _ZEB_DISK_CLOSE_FILES(ZEB_TABLE *table);
// The periodic pass: closes files whose time is up and flushes a cache whose flush is due.
void _ZEB_DISK_IDLE(ZEB_TABLE *table);
u32 _ZEB_DISK_RECORD_COUNT(ZEB_TABLE *table);
bool _ZEB_DISK_SET_COUNT(ZEB_TABLE *table, u32 count);

bool _ZEB_DISK_SAVE_RECORD_TO_FILE(ZEB_TABLE *table, const u8 *record, u32 recordNumber);
// Into buffer (the table's record buffer when null), through the cache.
bool _ZEB_DISK_LOAD_RECORD_TO_BUF(ZEB_TABLE *table, u32 recordNumber, u8 *buffer);
// count slots from first into buffer (count x record size) with one read, each as
// _ZEB_DISK_LOAD_RECORD_TO_BUF gives it; false, and nothing to trust, when the file does not
// hold them all.
// A query's scan reads these. With exact, the system reads no more of the file than is read or
// was hinted with _ZEB_DISK_WILL_NEED_RECORDS; else it reads ahead on its own.
bool _ZEB_DISK_LOAD_RECORDS_RUN(ZEB_TABLE *table, u32 first, u32 count, u8 *buffer, bool exact);
// _ZEB_DISK_LOAD_RECORD_TO_BUF for a query's scan, read as _ZEB_DISK_LOAD_RECORDS_RUN reads.
bool _ZEB_DISK_LOAD_SCANNED_RECORD(ZEB_TABLE *table, u32 recordNumber, u8 *buffer, bool exact);
// A hint that the slots from first on will be read soon; reads nothing itself.
void _ZEB_DISK_WILL_NEED_RECORDS(ZEB_TABLE *table, u32 first, u32 count);
// A new block (MEM_NEW_PTR) holding the record; null on failure.
u8 *_ZEB_DISK_LOAD_RECORD(ZEB_TABLE *table, u32 recordNumber);
bool _ZEB_DISK_LOAD_RECORD_HEAD(ZEB_TABLE *table, u32 recordNumber, u8 head[kZEB_RECORD_HEAD_SIZE], u8 *presence);
u8 *_ZEB_DISK_LOAD_RECORD_FROM_FILE(ZEB_TABLE *table, FT_SPEC *spec, u32 recordSize, u32 recordNumber);
// With allocate the record first gets a number (the free list's last, else the count).
bool _ZEB_DISK_SAVE_RECORD(ZEB_TABLE *table, u8 *record, u32 *recordNumber, bool allocate);
bool _ZEB_DISK_DEL_RECORD(ZEB_TABLE *table, u8 *record, u32 recordNumber);
// The same for a record the caller has just loaded from its slot, nothing written between: its
// own head says whether the slot is free, so the slot is not read a second time.
bool _ZEB_DISK_DEL_LOADED_RECORD(ZEB_TABLE *table, u8 *record, u32 recordNumber);
bool _ZEB_DISK_MOVE_RECORD(ZEB_TABLE *table, u32 from, u32 to);
// The same for the record already read from slot `from` (the engine's form).
bool zeb_disk_move_loaded_record(ZEB_TABLE *table, const u8 *record, u32 from, u32 to);
bool _ZEB_DISK_GET_LAST_USED(ZEB_TABLE *table, u32 *recordNumber);
bool _ZEB_DISK_FILL_ONE_GAP(ZEB_TABLE *table, u32 gap);
// Lists the number; entries are gathered and written by _ZEB_DISK_WRITE_FREE_PENDING.
bool _ZEB_DISK_DEL_APPEND(ZEB_TABLE *table, u32 recordNumber);
// Writes the gathered record writes, then the gathered free-list entries in one write (each
// job's end, every reader of the list and the files' close call it).
bool _ZEB_DISK_WRITE_FREE_PENDING(ZEB_TABLE *table);
// Slots [first, first + count) as the record file holds them, past any cache or gathered write
// (a slot past the file's end reads as zeros); decoded: in the engine's form.
bool zeb_disk_file_records(ZEB_TABLE *table, u32 first, u32 count, u8 *out, bool decoded = true);
// A record as the file stores it (undecoded) made the one _ZEB_DISK_LOAD_RECORD_TO_BUF gives.
void zeb_disk_decode_record(const ZEB_TABLE *table, u8 *record);
// While on (a write job changing records), overwrites of slots and appends at the end are
// gathered and written by runs of adjacent slots; a read or write of a gathered slot, a flush,
// a cut, a measure of the file and the files' close write them first. Slots read one after
// another meanwhile are read ahead in one go until the job's end. Answers the setting before.
bool _ZEB_DISK_GROUP_WRITES(ZEB_TABLE *table, bool on);
// A write job's end: everything gathered reaches the file. When a gathered write failed, the
// indexes are rebuilt from the file (until then no index is saved) and false is answered: the
// job did not make all its changes.
bool _ZEB_DISK_JOB_END(ZEB_TABLE *table);
// Asks the system, from another thread, for the whole record file when it is small, open, and
// not yet asked for since the mount. Advice only; a job's end gives it.
void _ZEB_DISK_READ_AHEAD_DUE(ZEB_TABLE *table);
// Empties the free list and marks it as being listed anew (a pack or reindex) until
// zeb_disk_free_list_relisted: meanwhile no index directory is written.
bool _ZEB_DISK_DEL_RESET(ZEB_TABLE *table);
void zeb_disk_free_list_relisted(ZEB_TABLE *table);
// Flushes records and free-list entries written since the last flush (appended or freed
// slots wait for it); an index save calls it first, so no index on disk is ahead of them.
bool _ZEB_DISK_SYNC_RECORDS(ZEB_TABLE *table);
// _ZEB_DISK_SYNC_RECORDS in two halves, for a caller that flushes other files with them: what
// it writes first, the files then to be flushed added to *files; and, once they are, the
// record of it.
bool zeb_disk_records_to_flush(ZEB_TABLE *table, std::vector<FT_FILEREF *> *files);
void zeb_disk_records_flushed(ZEB_TABLE *table);
// The free list as stored, bottom first.
std::vector<u32> _ZEB_DISK_FREE_LIST(ZEB_TABLE *table);
// The mount check: the free list then holds exactly the free slots, each once, in its order
// with the missing ones added. False when the files cannot be read.
bool _ZEB_DISK_CHECK_FREE_LIST(ZEB_TABLE *table);
// The same check over the given slots only, the others taken as the stored list has them but
// for its entries from `listed` on (those a change since may have left torn), which are checked
// too.
bool zeb_disk_check_free_slots_of(ZEB_TABLE *table, const std::vector<u32> &slots, u32 listed);
// The entries of the free list on disk (none when it is missing).
u32 zeb_disk_free_list_entries(ZEB_TABLE *table);
// The slots of the record file that hold no record (freed, or with no value set), read in
// runs (a record cache's copies taken first).
bool zeb_disk_free_slots(ZEB_TABLE *table, std::vector<u32> *slots);
// Whether a slot (the engine's form) holds what the engine writes: head flags among the stored
// ones and, for a record, every set string within its capacity.
bool zeb_disk_slot_checks(const ZEB_TABLE *table, const u8 *record);
// At mount, before the index log is replayed: the slots at the record file's end that do not
// check (bytes written over its tail) are refused, written as free with one line; the walk
// back stops at the first slot that checks. *refused: their numbers.
void zeb_disk_refuse_unsound_tail(ZEB_TABLE *table, std::vector<u32> *refused);
// At mount: the check, unless every index came whole from its files (nothing changed since
// the free list was flushed) and the stored list is sound by itself.
bool zeb_disk_mount_free_list(ZEB_TABLE *table, bool indexesWhole);
// Before the first change after the indexes were saved whole: the index log starts (see
// zeb_index_log.h), or, where it cannot, the index directories go, the removals flushed.
void _ZEB_DISK_BEFORE_CHANGE(ZEB_TABLE *table);
// At a mount: slots written back as the index log's images give them (the file's form), the
// record count raised to the last; the file is flushed with the next save of the indexes.
bool zeb_disk_redo_slots(ZEB_TABLE *table, const std::map<u32, const u8 *> &images);

bool _ZEB_DISK_CACHE_CREATE(ZEB_TABLE *table, u32 bytes);
void _ZEB_DISK_CACHE_DISPOSE(ZEB_TABLE *table);
bool _ZEB_DISK_CACHE_SAVE(ZEB_TABLE *table);
u8 *_ZEB_DISK_CACHE_GET_RECORD(ZEB_TABLE *table, u32 recordNumber);
// False when a write-through failed: the slot is dropped then, so the cache holds nothing
// the file lacks.
bool _ZEB_DISK_CACHE_ADD_RECORD(ZEB_TABLE *table, const u8 *record, u32 recordNumber, bool write);
void _ZEB_DISK_CACHE_DEL_RECORD(ZEB_TABLE *table, u32 recordNumber);
// The slot holding the record, or -1.
s32 _ZEB_DISK_CACHE_FIND(const ZEB_TABLE *table, u32 recordNumber);
