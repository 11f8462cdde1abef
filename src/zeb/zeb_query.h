// Queries: one block that selects records of one table, a key per field of the description
// it was built from, each with an operator and one or two values.
//
// Model: a query is a byte block in the machine's order: a 20-byte head (u32 flags, u32 total
// size, u32 value-area size, u32 maximum results, u16 key count, 2 bytes), the 24-byte keys
// (s16 type, 2 bytes, u32 value offset, u32 value size, u32 flags, u32 field id, s16
// operator, 2 bytes), then the lower and the upper value area, each laid out like a record.
// Only the layout and the operators are here so far.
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
