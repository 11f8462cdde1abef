// Byte order of records, descriptions, queries and link messages: conversions in place
// between the machine's order and big-endian.
//
// Model: a swap of a fixed-width number is its own inverse, so every call converts both ways;
// the direction (1: the data is big-endian now and is brought to the machine's order; 0: the
// reverse) only reaches the engine hook kZEB_HOOK_SWIXEL, which converts the types the engine
// does not know (14, 15, 18, 25 and an application's own). On a big-endian machine every
// built-in conversion does nothing. Descriptions and fields here are their stored byte forms
// (84 and 72 bytes), as they stand in link messages.
//
// Threads: main thread only (the hook is the application's).
#pragma once

#include "zeb_base.h"

// Direction flags.
enum : u8 {
  kZEB_SWIXEL_TO_BIG = 0,   // the data is in the machine's order
  kZEB_SWIXEL_TO_HOST = 1,  // the data is big-endian
};

constexpr u32 kZEB_CLS_TRANS_HEAD_SIZE = 48;
constexpr u32 kZEB_CLS_CURS_HEAD_SIZE = 16;  // four u32, then the description

// In-place swaps of one value (nothing on a big-endian machine).
void _ZEB_SWAP16(u8 *p);
void _ZEB_SWAP32(u8 *p);
void _ZEB_SWAP64(u8 *p);

// The file header stays in the order it was written in: nothing to do.
void _ZEB_SWIXEL_HEADER(u8 *header);
void _ZEB_SWIXEL_DESC(u8 *desc);
void _ZEB_SWIXEL_FIELD(u8 *fields, u32 count);
void _ZEB_SWIXEL_CLS_CURS(u8 *request);
void _ZEB_SWIXEL_CLS_TRANS(u8 *head);
void _ZEB_SWIXEL_RECIDS(u8 *ids, u32 count);
// One value of the field's type at value; record is the record it belongs to (for the hook).
void _ZEB_SWIXEL_FIELD_DATA(const ZEB_FIELD *field, u8 *value, u32 tableId, const ZEB_DESC *desc, u8 *record,
                            u8 direction);
void _ZEB_SWIXEL_RECORDS(const ZEB_DESC *desc, u8 *records, u32 count, u8 direction);
// Index entries of entrySize bytes: a value of the field's type at the start of each (its
// relation id, if any, is not stored there), then a u32 record number right after it. The same
// bytes as _ZEB_SWIXEL_FIELD_DATA and _ZEB_SWAP32 entry by entry, in one pass over the type's
// swaps when no hook converts it.
void zeb_swixel_entries(const ZEB_FIELD *field, u8 *entries, u32 count, u32 entrySize, u32 tableId,
                        const ZEB_DESC *desc, u8 direction);
// The query block with both value areas; size is the block's size, and a query whose own
// sizes claim more than that is converted only as far as it reaches.
void _ZEB_SWIXEL_QUERY(const ZEB_DESC *desc, u8 *query, u32 size, u8 direction);
