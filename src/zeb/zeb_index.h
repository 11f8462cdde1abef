// Indexes of a table: one per indexed field, the first on the record head ('NULL'), which
// maps record ids to record numbers; the record cache may keep a memory-only one.
//
// Model: an index is a directory of blocks in key order; each block holds up to entries-per-
// block entries (the key, field size bytes in the machine's order, then the u32 record
// number), ordered by the field's comparison and among equal keys by record number. Only each
// block's last entry is always in memory; a block's entries are read from the data file
// ("<field>-1.idx", block b at b x entries per block x entry size) when needed, written at
// most the save delay after their first change and unloaded after the unload delay, by the
// idle pass. A full block is split (it keeps n/2 - 1 entries); blocks that together hold
// fewer than entries per block - 1 entries are merged; an emptied block is removed and the
// highest-numbered block takes its slot, so the data file stays dense.
//
// The directory file ("<field>-Main.idx": header with flag bit 31, chunk 'idxm' with the
// 680-byte index record, chunk 'idxb' with one 56-byte record per block, big-endian) is
// written only once every block is on disk. Before the first change after that either the
// table's index log starts, which names every slot changed from then on so that a mount brings
// the index up to the records (zeb_index_log.h), or the directory is removed
// (_ZEB_IDX_FORGET_DIRECTORY): an index on disk is whole, whole with its log, or missing. A
// missing, damaged or differently-blocked index is rebuilt from the record file, never loaded.
//
// A mount reads the directory only (a large one only as far as its head, its block records a
// stretch at a time as searches reach them); a block's last entry is read when a search first passes
// the block, and its entries when it is first used. Each is checked then against the entries
// already in memory on either side: a block out of order means the data file was damaged
// inside its length, and is logged ("Index file corrupt"). The operation that met it fails and
// the index answers nothing more until it is rebuilt from the records, which the lookups that
// start anew (finds of first entries and record ids, the sets of record numbers, the walks'
// first steps) and the idle pass do before they answer. Changes never rebuild: inside a write
// the record file may already hold what the index does not yet.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "zeb_base.h"

struct ZEB_INDEX_DIR_BLOCK;
struct ZEB_INDEX_DIR_READER;
struct ZEB_INDEX_PENDING;

struct ZEB_INDEX_BLOCK {
  u32 number;          // the block's slot in the data file
  u8 dirty;
  u8 mayUnload;
  u8 pinned;
  u8 *entries;         // null while not loaded
  u32 count;
  u8 *last;            // copy of the last entry (entry size bytes, allocated with the block)
  u8 lastKnown;        // 0: last not read yet (a block of a loaded index, until first searched)
  u8 hinted;           // its directory record's copy of the last entry follows `last` (kept
                       // while the block's own last entry is not read)
  QX_TIMER *unloadTimer;  // both null until the block is first loaded or changed
  QX_TIMER *saveTimer;
};

struct ZEB_INDEX {
  MEM_LLD links;          // in the table's index list
  ZEB_TABLE *table;       // null for the record cache's index
  ZEB_FIELD field;        // copy of the field description
  u32 entrySize;          // key size + 4 (the record number)
  u32 unloadDelay;        // s
  u32 saveDelay;          // s
  u32 entriesPerBlock;    // at least 5
  u32 blockCount;
  ZEB_INDEX_BLOCK **blocks;  // directory in key order, grown by 256; a slot is null while its
                             // block is not made yet (stored below)
  ZEB_INDEX_DIR_BLOCK *stored;  // a mounted index's directory as read, while any block is not
                                // made: the slots stay where they are until it is gone
  FT_SPEC folder;         // copy of the table folder
  u32 memoryOnly;         // 1: no files
  u32 blockLoads;
  u32 blockSaves;
  u32 blockUnloads;
  u32 unusedCounters[2];
  u32 blockChanges;
  u8 directoryDirty;
  u8 rebuilding;
  FT_FILEREF *dataFile;
  QX_TIMER *closeTimer;
  QX_TIMER *idleTimer;
  u32 entryCount;
  // housekeeping of this implementation
  u8 loaded;              // the index came whole from its files
  u8 readAheadDue;        // its data file is to be asked of the system once the first job ends
  u8 readAhead;           // its data file was asked of the system whole
  u8 coldSearches;        // searches by a text key since the mount that met an unread
                          // probe before their last few blocks, counted up to a few
  u8 damaged;             // 1: a block read was out of order, nothing is answered until a
                          // rebuild; 2: the rebuild failed, left to the next mount
  u32 lastBlock;          // where the last search by key ended (a guess, checked before use)
  std::vector<u8> *storedFile;  // the directory file as read, while `stored` is kept: its
  const u8 *storedRecords;      // block records hold the copies of the blocks' last entries
  ZEB_INDEX_PENDING *pending;   // changes a mount took from the index log, each applied to its
                                // block when the block is first loaded (null when none)
  u8 oversized;           // a block took more than entries per block from them: it is split
                          // before anything is written or changed
  ZEB_INDEX_DIR_READER *reader;  // a large directory's block records, read a stretch at a
                                 // time while `stored` is kept (null for a directory read whole)
};

constexpr u32 kZEB_INDEX_MIN_ENTRIES = 5;
constexpr u32 kZEB_INDEX_RECORD_SIZE = 680;
constexpr u32 kZEB_INDEX_BLOCK_SIZE = 56;
constexpr u32 kZEB_TAG_INDEX = FOURCC("idxm");
constexpr u32 kZEB_TAG_BLOCKS = FOURCC("idxb");

// A new index on a copy of the field, linked at the end of the table's list (no table: a
// free-standing one with the defaults 20 s, 10 s and 16384-byte blocks). Unless memory only it
// loads its files; when they do not load and the table has records it is rebuilt from them
// (with reindexIfNew).
ZEB_INDEX *_ZEB_IDX_CREATE_EXT(ZEB_TABLE *table, const ZEB_FIELD *field, bool reindexIfNew, bool memoryOnly);
ZEB_INDEX *_ZEB_IDX_CREATE(ZEB_TABLE *table, const ZEB_FIELD *field);
// Saves it (unless the base or table is read-only), unlinks it from its table and frees it.
void _ZEB_IDX_DISPOSE(ZEB_INDEX *index);
// Writes every dirty block, then the directory; closes the data file.
bool _ZEB_IDX_SAVE(ZEB_INDEX *index);
// _ZEB_IDX_SAVE of every index of the table, the records', free list's and data files'
// flushes made together.
bool zeb_idx_save_all(ZEB_TABLE *table);
// Whether anything of the index differs from its files (a dirty block or directory).
bool zeb_idx_unsaved(const ZEB_INDEX *index);
// Empties the index and removes its directory file (the data file stays).
void _ZEB_IDX_REMOVE(ZEB_INDEX *index);
// Entries per block = bytes / entry size, at least 5; an index with entries is re-blocked.
void _ZEB_IDX_SET_MAX_BLOK_SIZE(ZEB_INDEX *index, u32 bytes);
u32 _ZEB_IDX_COUNT(const ZEB_INDEX *index);
// Fills every block but the last to entries per block (a pack's last step): the index then
// takes as few slots of its data file as it can.
void zeb_idx_compact(ZEB_INDEX *index);
// Empties the index and inserts every live record of its table.
bool _ZEB_IDX_REBUILD(ZEB_INDEX *index);
// At a mount, the changes the index log names since the last save (entries of key and record
// number: those to leave the index and those to go in) are kept aside rather than applied at
// once, which would read every block they fall in; each block takes its share when it is
// first loaded, and everything left goes in before any change or save. False when they cannot
// be placed by the directory alone (the caller applies them then).
bool zeb_idx_defer_changes(ZEB_INDEX *index, const std::vector<u8> &leaving, const std::vector<u8> &coming);
// What was kept aside goes into the blocks now (and blocks grown past their size are split).
bool zeb_idx_apply_pending(ZEB_INDEX *index);
// Before a job walks its records through the index: the blocks their keys fall in that are not
// in memory are asked of the system at once, so that their reads overlap instead of waiting
// one by one. Only a hint; the index does not change.
void _ZEB_IDX_WILL_NEED(ZEB_INDEX *index, const u8 *records, u64 count, u32 recordSize);
// A small index's data file is asked of the system (advice only) when the first job after the
// mount ends, so that the mount and that job's first answer do not wait behind the reads.
void _ZEB_IDX_READ_AHEAD_DUE(ZEB_INDEX *index);
// A query that reads the whole record file (recordBytes) reads an index small beside it along
// with it (advice only, from the advice thread): the key queries that often follow such a broad
// look at a table then do not wait on the index's scattered blocks, which a whole read of a
// larger index at the mount would put in the way of the first lookups.
void zeb_idx_read_ahead_beside_records(ZEB_INDEX *index, u64 recordBytes);
// Removes the directory file, so that the index on disk counts as missing, and flushes the
// folder, so that it stays missing through a power cut.
void _ZEB_IDX_FORGET_DIRECTORY(ZEB_INDEX *index);
// The removal alone; true when a directory file went (its folder is then to be flushed before
// anything the directory describes changes).
bool zeb_idx_forget_directory_unflushed(ZEB_INDEX *index);
// "<field>-Main.idx" (n = 0) or "<field>-<n>.idx".
void _ZEB_IDX_MAKE_NAME(const ZEB_INDEX *index, u32 n, FT_SPEC *out);
// The same name, from the field's name alone.
void zeb_idx_file_name(ConstStringPtr fieldName, u32 n, StringPtr out);
// How every directory file's name ends.
inline constexpr const char *kIndexDirectoryEnding = "-Main.idx";
// Up to this size a directory is read whole at the mount (at 10^6 records the groups' is 32 KB);
// of a larger one the mount reads the head, and its searches the block records they reach.
inline constexpr u64 kIndexDirectoryWholeBytes = 64u << 10;

// Changes. Insert and modify answer 0 (failed), 1 (done) or 2 (done, the key made unique).
s32 _ZEB_IDX_INSERT(ZEB_INDEX *index, u8 *record, u32 recordNumber, bool onlyIfPresent);
bool _ZEB_IDX_DELETE(ZEB_INDEX *index, const u8 *record, u32 recordNumber, bool onlyIfPresent);
s32 _ZEB_IDX_MODIFY(ZEB_INDEX *index, const u8 *oldRecord, u8 *newRecord, u32 recordNumber, bool noUniqueFix,
                    bool onlyIfPresent);
bool _ZEB_IDX_MODIFY_RECNUM_WITH_RECORD(ZEB_INDEX *index, u8 *record, u32 oldNumber, u32 newNumber,
                                        bool onlyIfPresent);
// Changes the record's key so that no entry has it; false for a type that cannot be.
bool _ZEB_IDX_MAKE_FIELD_UNIQUE(ZEB_INDEX *index, u8 *record);

// Walks: a position is a block index and a position in the block.
bool ZEB_IDX_WALK_FIRST(ZEB_INDEX *index, u32 *block, u32 *position, u32 *recordId, u32 *recordNumber);
bool ZEB_IDX_WALK_FORWARD(ZEB_INDEX *index, u32 *block, u32 *position, u32 *recordId, u32 *recordNumber);
bool ZEB_IDX_WALK_BACKWARD(ZEB_INDEX *index, u32 *block, u32 *position, u32 *recordId, u32 *recordNumber);
// The first entry not below (key, record number, 0 unless useRecordNumber).
bool ZEB_IDX_WALK_START(ZEB_INDEX *index, const u8 *key, u32 *block, u32 *position, u32 *recordId,
                        u32 *recordNumber, bool useRecordNumber);
bool ZEB_IDX_FIND_FIRST_BY_KEY(ZEB_INDEX *index, const u8 *key, u32 *block, u32 *position);
bool ZEB_IDX_FIND_NEXT_BY_KEY(ZEB_INDEX *index, const u8 *key, u32 *block, u32 *position);
// The entry of exactly this key (taken from the record) and record number.
bool _ZEB_IDX_FIND_WITH_RECORD(ZEB_INDEX *index, const u8 *record, u32 recordNumber, u32 *block, u32 *position);
u32 _ZEB_IDX_FIND_RECNUM_BY_INDEX(ZEB_INDEX *index, u32 block, u32 position);
// The record number of a record id through the table's record-id index, or kZEB_NO_RECORD.
u32 _ZEB_IDX_FIND_RECNUM_BY_ID(ZEB_INDEX *index, u32 recordId);

// All keys in order (count x key size bytes), and all record numbers sorted ascending.
std::vector<u8> ZEB_IDX_GET_ALL_DATA(ZEB_INDEX *index);
std::vector<u32> ZEB_IDX_GET_ALL_RECNUMS(ZEB_INDEX *index);
// Record numbers by operator (4-9, 11-14, 16, 17) in index order (5, 16, 17 sorted).
std::vector<u32> ZEB_IDX_FIND_RECORDS(ZEB_INDEX *index, const u8 *key, s16 op);
std::vector<u32> ZEB_IDX_FIND_RECORDS_BY_RANGE(ZEB_INDEX *index, const u8 *lower, const u8 *upper);

// The periodic pass: saves due blocks, unloads idle ones, writes the directory when all is
// clean, closes an idle data file.
void _ZEB_IDX_IDLE(ZEB_INDEX *index);

// The directory file's bytes, and its reader (which bounds every count by the bytes there).
std::vector<u8> _ZEB_IDX_BUILD_DIRECTORY(const ZEB_INDEX *index);
struct ZEB_INDEX_DIR_BLOCK {
  u32 number;
  u32 count;
};
// Block i's place in the data file and its entry count, whether or not the block is made yet.
ZEB_INDEX_DIR_BLOCK zeb_idx_block_place(const ZEB_INDEX *index, u32 i);
// Block i when it is made (null while a mount has only its stored number and count).
const ZEB_INDEX_BLOCK *zeb_idx_made_block(const ZEB_INDEX *index, u32 i);
// *records: where the block records start in `data`.
bool _ZEB_IDX_PARSE_DIRECTORY(const u8 *data, u64 size, u32 *entriesPerBlock, u32 *entrySize,
                              std::vector<ZEB_INDEX_DIR_BLOCK> *blocks, const u8 **records, const char **why);
