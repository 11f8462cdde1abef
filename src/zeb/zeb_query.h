// Queries: one block that selects records of one table, a key per field of the description
// it was built from, each with an operator and one or two values.
//
// Model: a query is a byte block in the machine's order: a 20-byte head (u32 flags, u32 total
// size, u32 value-area size, u32 maximum results, u16 key count, 2 bytes), the 24-byte keys
// (s16 type, 2 bytes, u32 value offset, u32 value size, u32 flags, u32 field id, s16
// operator, 2 bytes), then the lower and the upper value area, each laid out like a record.
// A key's first value lies in the lower area at its value offset, a range's second value at
// the same offset in the upper area.
//
// A block may come from outside (the link), so ZEB_QUERY_CHECK bounds everything before the
// query is used: the head's counts against the block's real size, and every key's value
// against its area and against the description's field; the record test itself never reads
// outside the query block or the record. Only a checked query is tested against records.
//
// Threads: any, one query per thread.
#pragma once

#include "zeb_base.h"

constexpr u32 kZEB_QUERY_HEAD_SIZE = 20;
constexpr u32 kZEB_QUERY_KEY_SIZE = 24;
// Head offsets.
constexpr u32 kZEB_QUERY_FLAGS = 0;
constexpr u32 kZEB_QUERY_TOTAL = 4;
constexpr u32 kZEB_QUERY_AREA_SIZE = 8;
constexpr u32 kZEB_QUERY_MAX_RESULTS = 12;
constexpr u32 kZEB_QUERY_KEY_COUNT = 16;
// Key offsets.
constexpr u32 kZEB_QKEY_TYPE = 0;
constexpr u32 kZEB_QKEY_OFFSET = 4;
constexpr u32 kZEB_QKEY_SIZE = 8;
constexpr u32 kZEB_QKEY_FLAGS = 12;
constexpr u32 kZEB_QKEY_FIELD = 16;
constexpr u32 kZEB_QKEY_OPERATOR = 20;

// Query flags.
enum : u32 {
  kZEB_QUERY_RAW = 0x1,
  kZEB_QUERY_ONE_KEY = 0x2,
  kZEB_QUERY_NO_KEY = 0x4,
  kZEB_QUERY_KEYS = 0x8,
  kZEB_QUERY_OR = 0x10,
  kZEB_QUERY_DELETE = 0x20,
  kZEB_QUERY_NARROW = 0x40,
  kZEB_QUERY_RESULT_SET = 0x200,
  kZEB_QUERY_ANY_BASE = 0x400,  // run on the first open base; its body is the server's to read
};

// Operators (s16).
enum : s16 {
  kZEB_QOP_NONE = 0,
  kZEB_QOP_IN_RANGE = 1,
  kZEB_QOP_OUT_OF_RANGE = 2,
  kZEB_QOP_EQUAL = 4,
  kZEB_QOP_NOT_EQUAL = 5,
  kZEB_QOP_LESS = 6,
  kZEB_QOP_GREATER = 7,
  kZEB_QOP_LESS_EQUAL = 8,
  kZEB_QOP_GREATER_EQUAL = 9,
  kZEB_QOP_BEGINS = 11,
  kZEB_QOP_CONTAINS = 12,
  kZEB_QOP_NOT_CONTAINS = 13,
  kZEB_QOP_ENDS = 14,
  kZEB_QOP_ABSENT = 16,
  kZEB_QOP_PRESENT = 17,
  kZEB_QOP_SORT = 18,               // ordering, for sorts
  kZEB_QOP_SORT_LENGTH_FIRST = 19,  // ordering with string lengths compared first
};

// Key flags the engine adds to those copied from the field.
enum : u32 {
  kZEB_QKEY_RELATION_ID = 0x400000,  // compares the u32 record id 4 bytes before the value
  kZEB_QKEY_ANSWERED = 0x4000000,    // answered through an index; the record test skips it
  kZEB_QKEY_NO_INDEX = 0x8000000,    // never answered through an index
  kZEB_QKEY_FIELD_OR = 0x10000000,   // keys of this field combine with OR (read at its position)
};

// A zeroed query for the description; null when memory is short.
u8 *ZEB_QUERY_NEW(const ZEB_DESC *desc);
u8 *ZEB_QUERY_CLONE(const u8 *query);
void ZEB_QUERY_DISPOSE(u8 **query);
// Bounds the block of size bytes: the head's counts, every key's value inside its area. False
// with why set when it does not hold.
bool _ZEB_QUERY_CHECK_BLOCK(const u8 *query, u32 size, const char **why);
// Validates and normalises against the description: false for a null or damaged block, or a
// key whose field the description lacks or whose value does not fit that field.
bool ZEB_QUERY_CHECK(const ZEB_DESC *desc, u8 *query);
void ZEB_QUERY_CLEAR(u8 *query);

u16 ZEB_QUERY_KEY_COUNT(const u8 *query);
u8 *_ZEB_QUERY_GET_Nth_KEY(u8 *query, u16 n);
const u8 *_ZEB_QUERY_GET_Nth_KEY(const u8 *query, u16 n);
// The first key with the field id, or null.
u8 *_ZEB_QUERY_GET_KEY(u8 *query, u32 fieldId);
bool ZEB_QUERY_SET_KEY_TYPE(u8 *query, u32 fieldId, s16 op);
s16 ZEB_QUERY_GET_KEY_TYPE(const u8 *query, u32 fieldId);
bool ZEB_QUERY_SET_KEY_VALUE_EXT(u8 *query, u32 fieldId, s16 op, const void *lower, const void *upper, u32 flags);
bool ZEB_QUERY_SET_KEY_VALUE(u8 *query, u32 fieldId, s16 op, const void *lower, const void *upper);
bool ZEB_QUERY_GET_KEY_VALUE(const u8 *query, u32 fieldId, void *lower, void *upper);
bool ZEB_QUERY_GET_KEY_VALUE_BASE(u8 *query, u32 fieldId, u8 **lower, u8 **upper);
bool ZEB_QUERY_GET_KEY_VALUE_BASE_BY_QK(u8 *query, u8 *key, u8 **lower, u8 **upper);

// Head and key members.
inline u32 zeb_query_flags(const u8 *q) { return zeb_get_u32(q + kZEB_QUERY_FLAGS); }
inline void zeb_query_set_flags(u8 *q, u32 f) { zeb_put_u32(q + kZEB_QUERY_FLAGS, f); }
inline u32 zeb_query_max_results(const u8 *q) { return zeb_get_u32(q + kZEB_QUERY_MAX_RESULTS); }
inline void zeb_query_set_max_results(u8 *q, u32 n) { zeb_put_u32(q + kZEB_QUERY_MAX_RESULTS, n); }
inline s16 zeb_qkey_op(const u8 *k) { return s16(zeb_get_u16(k + kZEB_QKEY_OPERATOR)); }
inline u32 zeb_qkey_field(const u8 *k) { return zeb_get_u32(k + kZEB_QKEY_FIELD); }
inline u32 zeb_qkey_flags(const u8 *k) { return zeb_get_u32(k + kZEB_QKEY_FLAGS); }
inline void zeb_qkey_set_flags(u8 *k, u32 f) { zeb_put_u32(k + kZEB_QKEY_FLAGS, f); }
inline u32 zeb_qkey_offset(const u8 *k) { return zeb_get_u32(k + kZEB_QKEY_OFFSET); }
inline u32 zeb_qkey_size(const u8 *k) { return zeb_get_u32(k + kZEB_QKEY_SIZE); }
inline s16 zeb_qkey_type(const u8 *k) { return s16(zeb_get_u16(k + kZEB_QKEY_TYPE)); }

// What the text form needs of a cursor: the names of its fields (by key position) and the
// text of a value (given user); without a value_text numbers and counted strings are shown as
// they are. A cursor's own form is in zeb_cursor.h.
struct ZEB_QUERY_TEXT_SOURCE {
  const ZEB_DESC *desc;
  void (*value_text)(void *user, const ZEB_FIELD *field, const u8 *value, StringPtr out);
  void *user;
};
// The query as one line for a window: "Title = "news**" and Size < "3"". Without text or a
// source nothing is written.
void ZEB_QUERY_TO_STRING(const u8 *query, const ZEB_QUERY_TEXT_SOURCE *source, StringPtr text);

// Whether the record (of the description's record size) matches the checked query.
bool ZEB_QUERY_RECORD_FITS(const u8 *query, const ZEB_DESC *desc, const u8 *record);
