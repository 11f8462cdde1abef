// The index log of a table ("<table>.ixl"): what keeps the indexes on disk good through a crash
// without a save of every index at each commit.
//
// Model: the indexes on disk (their directories and data files) stand as they were at the last
// save of all of them, the checkpoint; the log names every slot of the record file written or
// cut since then, and for a slot below the checkpoint's record count the index keys its record
// had then. It is written ahead of the record file, a slot's entry flushed before its first
// write (the system may write the file's pages back before any flush of it), so the file never
// holds a change the log on disk does not name. A commit does not
// flush the record file: it adds to the log the slots written since that file's last flush, as
// they now stand (images), and flushes the log alone, one wait for the disk. A mount replays it:
// the images go back into the record file (the last of each slot), each named slot's old keys
// leave the indexes and the slot's record as the file then holds it goes in, and so do the
// records appended past the checkpoint's count. An open after a crash then reads what changed
// since the checkpoint, not the whole record file.
//
// While the log is on, an index change keeps the directories on disk; the blocks are written
// only by a save of all the table's indexes, which flushes the records and removes the
// directories first, and once they are all written again starts a fresh log. A pack or a cut of
// the record file stops the log (they move too much to name): the record file is flushed, the
// log and the directories go before their first change, and a crash during it rebuilds.
//
// File: header of 20 bytes (u32 'ZIXL', u32 version 3, u32 record size, u32 record count and
// u32 free-list entries at the checkpoint), then entries: u32 slot, u8 kind, u32 length L, L
// bytes, u32 check of the entry's bytes before it. Kind 0: the slot's keys at the checkpoint (per index: u32 field id, u8
// present, and when present the field's bytes as the index holds them); kind 1: the slot's
// record as the record file stores it (L = record size); kind 2 (L = 0): the slot is written
// again, its last image is not to be written back. Big-endian numbers; an entry that
// fails its check ends the log, and so do the zeros the log is grown by ahead of its entries.
// A log of version 2 (a header of 16 bytes, without the free list's length) is replayed the
// same, every free-list entry checked; one of version 1 (keys only) rebuilds the indexes.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "zeb_base.h"

struct ZEB_INDEX_LOG;

// Whether the table's log covers its indexes on disk.
bool zeb_ilog_on(const ZEB_TABLE *table);
// Slots [first, first + count) of the record file are to be written: the ones not named yet
// are, with their records' keys at the checkpoint, in the log file (not flushed), so that the
// next zeb_ilog_before_slots flushes once for all of them.
void zeb_ilog_name_slots(ZEB_TABLE *table, u32 first, u32 count);
// Before slots [first, first + count) of the record file are written or cut off: the slots not
// named yet are, with their records' keys at the checkpoint, in the log on disk (one flush,
// none when every slot was named before). Given the slots' new bytes (the file's form, whole
// slots), that flush takes their images too and commits them. When the log cannot be written
// it is stopped, the directories gone first.
void zeb_ilog_before_slots(ZEB_TABLE *table, u32 first, u32 count, const u8 *stored = nullptr);
// Slots [first, first + count) of the record file are to differ from their images in the log
// (written again, or a write after their images failed): those images are not written back.
void zeb_ilog_slots_rewritten(ZEB_TABLE *table, u32 first, u32 count);
// Before the record file is flushed: the log's new entries reach the disk (or the log stops).
void zeb_ilog_sync(ZEB_TABLE *table);
// A commit with the log on: the slots written since the record file's last flush go into the
// log as they now stand, and the log is flushed, which makes them last: the record file need
// not be flushed (a mount writes them back). False when the log is off or failed: the record
// file is to be flushed then.
bool zeb_ilog_commit(ZEB_TABLE *table);
// The record file was flushed: what it holds lasts without the log's images.
void zeb_ilog_records_flushed(ZEB_TABLE *table);
// Once the records are flushed: a log that failed is removed (flushed), so that its images
// never come back over later records; kept while an index directory on disk still needs it.
void zeb_ilog_drop_stale(ZEB_TABLE *table);
// Stops the log: the record file is flushed, then the log file and the index directories are
// removed, the removals flushed, as a change without a log needs; a crash from here on
// rebuilds the indexes.
void zeb_ilog_stop(ZEB_TABLE *table);
// Before slots from `count` on, which hold nothing, are cut off the record file: whether the
// log keeps covering the indexes through the cut (none of them below its checkpoint's count).
bool zeb_ilog_keeps_cut(ZEB_TABLE *table, u32 count);
// Before the blocks of a save of all indexes go out: the directories of the indexes with
// anything to write go (flushed) and the log stops; answers whether it was on.
bool zeb_ilog_before_save(ZEB_TABLE *table);
// After a save that left every index whole on disk, or before the first change of a table
// whose indexes all loaded whole: a fresh, empty log for this checkpoint, on the disk before
// the call returns. False (log off) when it could not be written.
bool zeb_ilog_start(ZEB_TABLE *table);
// At mount, before the indexes are made: the records the log holds alone go back into the
// record file (a read-only base leaves the file as it is, and its indexes follow the file).
void zeb_ilog_redo(ZEB_TABLE *table);
// At mount, once the indexes are made. 0: no log file (the indexes that loaded are as the last
// save left them); 1: the log was replayed onto every index that loaded whole, *slots the slots
// whose free-list state may have changed since the checkpoint and *listed the free list's
// entries then; -1: a log that cannot be read, the indexes that loaded are not to be trusted.
s32 zeb_ilog_mount(ZEB_TABLE *table, std::vector<u32> *slots, u32 *listed);
// Closes the file (it is opened again at the next entry).
void zeb_ilog_close(ZEB_TABLE *table);
// Closes the file and frees the state.
void zeb_ilog_dispose(ZEB_TABLE *table);
