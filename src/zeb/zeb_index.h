// Indexes of a table: one per indexed field, the first on the record head ('NULL'), which
// maps record ids to record numbers.
//
// Model: the record is made and kept in the table's index list with the field it covers,
// its entry size, delays and block size; the blocks, their files and the changes to them
// are not here yet, so every index starts with no entries.
//
// Threads: main thread only.
#pragma once

#include "zeb_base.h"

struct ZEB_INDEX {
  MEM_LLD links;          // in the table's index list
  ZEB_TABLE *table;       // null for the record cache's index
  ZEB_FIELD field;        // copy of the field description
  u32 entrySize;          // key size + 4 (the record number)
  u32 unloadDelay;        // s
  u32 saveDelay;          // s
  u32 entriesPerBlock;    // at least 5
  u32 blockCount;
  void *blocks;           // block directory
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
};

constexpr u32 kZEB_INDEX_MIN_ENTRIES = 5;

// A new index on a copy of the field, linked at the end of the table's list (no table: a
// free-standing one with the defaults 20 s, 10 s and 16384-byte blocks).
ZEB_INDEX *_ZEB_IDX_CREATE_EXT(ZEB_TABLE *table, const ZEB_FIELD *field, bool reindexIfNew, bool memoryOnly);
ZEB_INDEX *_ZEB_IDX_CREATE(ZEB_TABLE *table, const ZEB_FIELD *field);
// Unlinks it from its table and frees it.
void _ZEB_IDX_DISPOSE(ZEB_INDEX *index);
// Entries per block = bytes / entry size, at least 5.
void _ZEB_IDX_SET_MAX_BLOK_SIZE(ZEB_INDEX *index, u32 bytes);
u32 _ZEB_IDX_COUNT(const ZEB_INDEX *index);
