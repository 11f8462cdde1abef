// Value comparison, the binary search of an index block and the record sort.
//
// Model: every comparison of two field values goes through one table of per-type comparators
// (or a field's own compare callback). A result is 1 (first greater), -1 (smaller) or 0
// (equal); for begins, contains and ends 0 means the relation holds. Text fields compare with
// case when the field has kZEB_FIELD_CASE and ignoring it otherwise, in the record test and
// the index search alike, so an indexed query answers as a scan does. Floats order a NaN
// after every number (NaN equals NaN) and -0.0 equal to 0.0, so sorted blocks stay sorted.
// "Ends with" the empty string holds in both case modes.
//
// Threads: main thread only (gSEARCH_RECNUM is shared).
#pragma once

#include "zeb_base.h"

struct ZEB_COMPARE_CTX {
  s16 type;
  s16 op;
  u32 firstSize;     // the entry size in an index search, the value size otherwise
  u32 secondOffset;  // within the entry in a search, 0 from _ZEB_COMPARE
  u32 valueSize;
  u32 firstOffset;   // the key's offset in its buffer; 0 from _ZEB_COMPARE
  u32 fieldId;       // 0 without a field description
};

// Record number that breaks ties between equal keys in _ZEB_BS.
extern u32 gSEARCH_RECNUM;

// The comparator of a type and operator, or the field's callback; null for a type outside
// 1-26 without a callback.
ZEB_COMPARE_PROC _ZEB_COMPARATOR(s16 type, s16 op, const ZEB_FIELD *field);
// The value at first + firstOffset against the one at second + secondOffset; 1 for a type
// outside 1-26.
s32 _ZEB_COMPARE(s16 type, const u8 *first, u32 firstOffset, const u8 *second, u32 secondOffset, u32 size, s16 op,
                 const ZEB_FIELD *field);
// Searches count entries (each the key at valueOffset and the u32 record number in its last
// 4 bytes) for the key at key + keyOffset; count 0 takes the MEM_DB block's own count. True
// when an equal key is there; *position gets the entry with the equal key and record number
// gSEARCH_RECNUM, or where it would be inserted.
bool _ZEB_BS(s16 type, u32 *position, const u8 *entries, u32 entrySize, u32 valueOffset, const u8 *key, u32 valueSize,
             u32 keyOffset, s16 op, const ZEB_FIELD *field, u32 count);
bool _ZEB_BSEARCH_EXEXTENDED(const u8 *key, u32 *position, const u8 *entries, u32 entrySize, ZEB_COMPARE_PROC compare,
                             const ZEB_COMPARE_CTX *ctx, u32 valueOffset, u32 count);

// A sort key: the field's index in the field array; descending when the low byte of the
// second half is not 0.
struct ZEB_SORT_KEY {
  u16 field;
  u16 descending;
};

struct ZEB_SORT_CTX {
  u8 *temp;          // one record, for swaps
  u8 *records;       // the first record of the array
  u32 recordSize;
  u32 count;
  const ZEB_SORT_KEY *keys;
  u16 keyCount;
  const ZEB_FIELD *fields;
};

// QSORT callbacks: by the sort keys (unset values first), and by record id.
s16 _ZEB_SORT_IT(s32 i, s32 j, void *ctx);
void _ZEB_SWAP_IT(s32 i, s32 j, void *ctx);
s16 _ZEB_REC_COMPARE(s32 i, s32 j, void *ctx);
void _ZEB_REC_SWAP(s32 i, s32 j, void *ctx);
