// The index log of a table ("<table>.ixl"): what keeps the indexes on disk good through a crash
// without a save of every index at each commit.
//
// Model: the indexes on disk (their directories and data files) stand as they were at the last
// save of all of them, the checkpoint; the log names every slot of the record file written or
// cut since then, and for a slot below the checkpoint's record count the index keys its record
// had then. It is written ahead of the record file (a slot's entry before its first write) and
// flushed before it, so the file never holds a change the log does not name. A mount replays it:
// each named slot's old keys leave the indexes and the slot's record as the file holds it goes
// in, and so do the records appended past the checkpoint's count. An open after a crash then
// reads what changed since the checkpoint, not the whole record file.
//
// While the log is on, an index change keeps the directories on disk; the blocks are written
// only by a save of all the table's indexes, which removes the directories first, and once they
// are all written again starts a fresh log. A pack stops the log (it moves too much to name):
// the directories go before its first change, as without a log, and a crash during it rebuilds.
//
// File: header of 16 bytes (u32 'ZIXL', u32 version 1, u32 record size, u32 record count at the
// checkpoint), then entries: u32 slot, u16 length L, L bytes of keys (per index: u32 field id,
// u8 present, and when present the field's bytes as the index holds them), u32 check of the
// entry's bytes before it. Big-endian numbers; an entry that fails its check ends the log.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "zeb_base.h"

struct ZEB_INDEX_LOG;

// Whether the table's log covers its indexes on disk.
bool zeb_ilog_on(const ZEB_TABLE *table);
// Before slots [first, first + count) of the record file are written or cut off: the slots not
// named yet are, with their records' keys at the checkpoint, in the log file (not flushed).
// When the log cannot be written it is stopped, the directories gone first.
void zeb_ilog_before_slots(ZEB_TABLE *table, u32 first, u32 count);
// Before the record file is flushed: the log's new entries reach the disk (or the log stops).
void zeb_ilog_sync(ZEB_TABLE *table);
// Stops the log: the index directories are removed, the removals flushed, as a change without
// a log needs; a crash from here on rebuilds the indexes.
void zeb_ilog_stop(ZEB_TABLE *table);
// Before the blocks of a save of all indexes go out: the directories of the indexes with
// anything to write go (flushed) and the log stops; answers whether it was on.
bool zeb_ilog_before_save(ZEB_TABLE *table);
// After a save that left every index whole on disk, or before the first change of a table
// whose indexes all loaded whole: a fresh, empty log for this checkpoint, on the disk before
// the call returns. False (log off) when it could not be written.
bool zeb_ilog_start(ZEB_TABLE *table);
// At mount, once the indexes are made. 0: no log file (the indexes that loaded are as the last
// save left them); 1: the log was replayed onto every index that loaded whole, *slots the slots
// whose free-list state may have changed since the checkpoint; -1: a log that cannot be read,
// the indexes that loaded are not to be trusted.
s32 zeb_ilog_mount(ZEB_TABLE *table, std::vector<u32> *slots);
// Closes the file (it is opened again at the next entry).
void zeb_ilog_close(ZEB_TABLE *table);
// Closes the file (it is opened again for the next entry).
void zeb_ilog_close(ZEB_TABLE *table);
// Closes the file and frees the state.
void zeb_ilog_dispose(ZEB_TABLE *table);
