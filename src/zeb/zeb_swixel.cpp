// Byte order of records, descriptions, queries and link messages.
#include "zeb_swixel.h"

#include <algorithm>
#include <array>

#include "zeb_hooks.h"
#include "zeb_query.h"

namespace {

// One swap inside a value: its offset and width in bytes (0 ends a list).
struct Swap {
  u16 at;
  u8 width;
};
constexpr u32 kMaxSwaps = 9;

enum class Conv : u8 {
  kSwaps,  // the listed swaps (none for bytes)
  kHook,   // the application's hook
};

struct TypeConversion {
  s16 type;
  Conv conv;
  std::array<Swap, kMaxSwaps> swaps;
};

// How each built-in type is converted. Composite values list the numbers of their stored
// forms: the address (CLS_ADR), the duration (days, total), the record head (id, flags and
// the day numbers of changed and created), the container value and the schedule (the day
// numbers of start and end, the reserved word).
constexpr TypeConversion kConversions[] = {
    {.type = kZEB_TYPE_RELATION, .conv = Conv::kSwaps, .swaps = {{{0, 4}}}},
    {.type = kZEB_TYPE_ULONG, .conv = Conv::kSwaps, .swaps = {{{0, 4}}}},
    {.type = kZEB_TYPE_HEXLONG, .conv = Conv::kSwaps, .swaps = {{{0, 4}}}},
    {.type = kZEB_TYPE_USHORT, .conv = Conv::kSwaps, .swaps = {{{0, 2}}}},
    {.type = kZEB_TYPE_LONG, .conv = Conv::kSwaps, .swaps = {{{0, 4}}}},
    {.type = kZEB_TYPE_SHORT, .conv = Conv::kSwaps, .swaps = {{{0, 2}}}},
    {.type = kZEB_TYPE_FLOAT, .conv = Conv::kSwaps, .swaps = {{{0, 4}}}},
    {.type = kZEB_TYPE_STR15, .conv = Conv::kSwaps, .swaps = {}},
    {.type = kZEB_TYPE_STR31, .conv = Conv::kSwaps, .swaps = {}},
    {.type = kZEB_TYPE_STR63, .conv = Conv::kSwaps, .swaps = {}},
    {.type = kZEB_TYPE_STR255, .conv = Conv::kSwaps, .swaps = {}},
    {.type = kZEB_TYPE_PASSWORD, .conv = Conv::kSwaps, .swaps = {}},
    {.type = kZEB_TYPE_ADDRESS,
     .conv = Conv::kSwaps,
     .swaps = {{{100, 2}, {102, 2}, {172, 2}, {240, 4}, {244, 4}, {248, 4}, {252, 4}, {454, 2}}}},
    {.type = kZEB_TYPE_FSPEC, .conv = Conv::kHook, .swaps = {}},
    {.type = kZEB_TYPE_BLOB, .conv = Conv::kHook, .swaps = {}},
    {.type = kZEB_TYPE_BOOL, .conv = Conv::kSwaps, .swaps = {}},
    {.type = kZEB_TYPE_DATE, .conv = Conv::kSwaps, .swaps = {{{0, 4}}}},
    {.type = kZEB_TYPE_TIME, .conv = Conv::kHook, .swaps = {}},
    {.type = kZEB_TYPE_QXT, .conv = Conv::kSwaps, .swaps = {{{4, 4}}}},
    {.type = kZEB_TYPE_QXD, .conv = Conv::kSwaps, .swaps = {{{4, 2}, {12, 4}}}},
    {.type = kZEB_TYPE_ACCESS, .conv = Conv::kSwaps, .swaps = {{{0, 4}}}},
    {.type = kZEB_TYPE_RECORD, .conv = Conv::kSwaps, .swaps = {{{0, 4}, {4, 4}, {20, 4}, {12, 4}}}},
    {.type = kZEB_TYPE_CONTAINER,
     .conv = Conv::kSwaps,
     .swaps = {{{0, 4}, {4, 4}, {24, 4}, {16, 8}, {48, 4}, {52, 4}, {56, 4}, {36, 4}, {44, 4}}}},
    {.type = kZEB_TYPE_QXS, .conv = Conv::kSwaps, .swaps = {{{4, 4}, {12, 4}, {16, 4}}}},
    {.type = kZEB_TYPE_SYNCHRO, .conv = Conv::kHook, .swaps = {}},
    {.type = kZEB_TYPE_DOUBLE, .conv = Conv::kSwaps, .swaps = {{{0, 8}}}},
};
static_assert(std::size(kConversions) == kZEB_TYPE_LAST);

const TypeConversion *conversion_of(s16 type) {
  if (type < kZEB_TYPE_FIRST || type > kZEB_TYPE_LAST) return nullptr;
  return &kConversions[type - kZEB_TYPE_FIRST];
}

void swap_width(u8 *p, u8 width) {
  switch (width) {
    case 2:
      _ZEB_SWAP16(p);
      break;
    case 4:
      _ZEB_SWAP32(p);
      break;
    case 8:
      _ZEB_SWAP64(p);
      break;
    default:
      break;
  }
}

// Swaps at the given offsets of a block.
void swap_at(u8 *p, std::initializer_list<Swap> swaps) {
  for (const Swap &s : swaps) swap_width(p + s.at, s.width);
}

// Converts the key's two bound values of a query when the description has its field.
void convert_key_values(const ZEB_DESC *desc, u8 *query, u32 size, const u8 *key, u64 areaSize, u64 areaStart,
                        u8 direction) {
  const u32 fieldId = zeb_get_u32(key + kZEB_QKEY_FIELD);
  const ZEB_FIELD *field = nullptr;
  for (u16 i = 0; desc && desc->fields && i < desc->fieldCount && !field; ++i)
    if (desc->fields[i].id == fieldId) field = &desc->fields[i];
  if (!field) return;
  const u64 offset = zeb_get_u32(key + kZEB_QKEY_OFFSET);
  for (u64 area : {areaStart, areaStart + areaSize}) {
    const u64 at = area + offset;
    if (area > size) continue;
    // A value that does not lie wholly inside the block is left alone.
    if (at > size || field->size > size - at) continue;
    _ZEB_SWIXEL_FIELD_DATA(field, query + at, desc->tableId, desc, query + area, direction);
  }
}

void swap_key(u8 *key) {
  swap_at(key, {{kZEB_QKEY_TYPE, 2}, {kZEB_QKEY_OFFSET, 4}, {kZEB_QKEY_SIZE, 4}, {kZEB_QKEY_FLAGS, 4},
                {kZEB_QKEY_FIELD, 4}, {kZEB_QKEY_OPERATOR, 2}});
}

void swap_counts(u8 *query) { swap_at(query, {{kZEB_QUERY_AREA_SIZE, 4}, {kZEB_QUERY_MAX_RESULTS, 4}, {kZEB_QUERY_KEY_COUNT, 2}}); }

// Where a query's keys and value areas lie, from its head in the machine's order; only the
// keys that lie wholly inside the block are counted.
struct QueryLayout {
  u32 keys;
  u64 areaSize, areaStart;
};
QueryLayout layout_of(const u8 *query, u32 size) {
  const u16 keyCount = zeb_get_u16(query + kZEB_QUERY_KEY_COUNT);
  const u32 room = (size - kZEB_QUERY_HEAD_SIZE) / kZEB_QUERY_KEY_SIZE;
  return {.keys = std::min<u32>(keyCount, room),
          .areaSize = zeb_get_u32(query + kZEB_QUERY_AREA_SIZE),
          .areaStart = kZEB_QUERY_HEAD_SIZE + u64(keyCount) * kZEB_QUERY_KEY_SIZE};
}

}  // namespace

void _ZEB_SWAP16(u8 *p) {
  if constexpr (!kZEB_HOST_BIG) bytes::put_u16_be(p, bytes::get_u16_le(p));
}
void _ZEB_SWAP32(u8 *p) {
  if constexpr (!kZEB_HOST_BIG) bytes::put_u32_be(p, bytes::get_u32_le(p));
}
void _ZEB_SWAP64(u8 *p) {
  if constexpr (!kZEB_HOST_BIG) bytes::put_u64_be(p, bytes::get_u64_le(p));
}

void _ZEB_SWIXEL_HEADER(u8 *) {}

void _ZEB_SWIXEL_DESC(u8 *desc) {
  if (desc) swap_at(desc, {{0, 4}, {4, 4}, {8, 4}, {12, 2}});
}

void _ZEB_SWIXEL_FIELD(u8 *fields, u32 count) {
  for (u32 i = 0; fields && i < count; ++i) {
    u8 *f = fields + u64(i) * kZEB_FIELD_SIZE;
    swap_at(f, {{0, 2}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4}});
  }
}

void _ZEB_SWIXEL_CLS_CURS(u8 *request) {
  if (!request) return;
  swap_at(request, {{0, 4}, {4, 4}, {8, 4}, {12, 4}});
  _ZEB_SWIXEL_DESC(request + kZEB_CLS_CURS_HEAD_SIZE);
}

void _ZEB_SWIXEL_CLS_TRANS(u8 *head) {
  if (head) swap_at(head, {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 2}, {18, 2}, {20, 4}, {24, 4}, {28, 4}, {36, 4}});
}

void _ZEB_SWIXEL_RECIDS(u8 *ids, u32 count) {
  for (u32 i = 0; ids && i < count; ++i) _ZEB_SWAP32(ids + u64(i) * 4);
}

void _ZEB_SWIXEL_FIELD_DATA(const ZEB_FIELD *field, u8 *value, u32 tableId, const ZEB_DESC *desc, u8 *record,
                            u8 direction) {
  if (!field || !value) return;
  if (field->flags & kZEB_FIELD_RELATION_ID) _ZEB_SWAP32(value - 4);
  const TypeConversion *c = conversion_of(field->type);
  if (!c || c->conv == Conv::kHook) {
    _ZEB_CALL_SWIXEL(field, value, tableId, desc, record, direction);
    return;
  }
  for (const Swap &s : c->swaps) {
    if (!s.width) break;
    swap_width(value + s.at, s.width);
  }
}

namespace {

// Every swap of a record of the description, in field order, when no field needs the hook:
// a run of records read in one go then costs a table walk once, not once a record.
struct RecordSwaps {
  static constexpr u32 kMost = 64;
  struct At {
    u32 at;
    u8 width;
  } list[kMost];
  u32 count = 0;
  bool listed(const ZEB_DESC *desc) {
    for (u16 i = 0; i < desc->fieldCount; ++i) {
      const ZEB_FIELD &f = desc->fields[i];
      const TypeConversion *c = conversion_of(f.type);
      if (!c || c->conv == Conv::kHook) return false;
      if ((f.flags & kZEB_FIELD_RELATION_ID) && !add(f.offset - 4, 4)) return false;
      for (const Swap &w : c->swaps) {
        if (!w.width) break;
        if (!add(f.offset + w.at, w.width)) return false;
      }
    }
    return true;
  }
  bool add(u32 at, u8 width) {
    if (count == kMost) return false;
    list[count++] = {at, width};
    return true;
  }
};

// The swaps of an index entry, in the order the entry-by-entry calls make them: the key's,
// then the record number's. Empty when a hook converts the key.
struct EntrySwaps {
  Swap list[kMaxSwaps + 1];
  u32 count = 0;
  bool listed(const ZEB_FIELD *field) {
    const TypeConversion *c = conversion_of(field->type);
    if (!c || c->conv == Conv::kHook || field->size > 0xFFFF) return false;
    for (const Swap &w : c->swaps) {
      if (!w.width) break;
      list[count++] = w;
    }
    list[count++] = {u16(field->size), 4};
    return true;
  }
  // Whether every swap is of a 32-bit word (text, numbers, the record head).
  bool words_only() const {
    for (u32 k = 0; k < count; ++k)
      if (list[k].width != 4) return false;
    return true;
  }
};

// The entries' N word swaps with the count known here, so that the loop over them unrolls.
template <u32 N>
void swap_words(const EntrySwaps &plan, u8 *entries, u32 count, u32 entrySize) {
  u32 at[N];
  for (u32 k = 0; k < N; ++k) at[k] = plan.list[k].at;
  for (u32 i = 0; i < count; ++i) {
    u8 *e = entries + size_t(i) * entrySize;
    for (u32 k = 0; k < N; ++k) _ZEB_SWAP32(e + at[k]);
  }
}

}  // namespace

void zeb_swixel_entries(const ZEB_FIELD *field, u8 *entries, u32 count, u32 entrySize, u32 tableId,
                        const ZEB_DESC *desc, u8 direction) {
  if (!field || !entries) return;
  if (EntrySwaps plan; plan.listed(field)) {
    if constexpr (kZEB_HOST_BIG) return;
    if (plan.words_only()) {
      switch (plan.count) {
        case 1: return swap_words<1>(plan, entries, count, entrySize);
        case 2: return swap_words<2>(plan, entries, count, entrySize);
        case 3: return swap_words<3>(plan, entries, count, entrySize);
        case 4: return swap_words<4>(plan, entries, count, entrySize);
        case 5: return swap_words<5>(plan, entries, count, entrySize);
        default: break;
      }
    }
    for (u32 i = 0; i < count; ++i) {
      u8 *e = entries + size_t(i) * entrySize;
      for (u32 k = 0; k < plan.count; ++k) swap_width(e + plan.list[k].at, plan.list[k].width);
    }
    return;
  }
  ZEB_FIELD f = *field;
  f.flags &= ~kZEB_FIELD_RELATION_ID;
  for (u32 i = 0; i < count; ++i) {
    u8 *e = entries + size_t(i) * entrySize;
    _ZEB_SWIXEL_FIELD_DATA(&f, e, tableId, desc, nullptr, direction);
    _ZEB_SWAP32(e + field->size);
  }
}

void _ZEB_SWIXEL_RECORDS(const ZEB_DESC *desc, u8 *records, u32 count, u8 direction) {
  if (!desc || !records || !desc->fields) return;
  if (RecordSwaps plan; count > 1 && plan.listed(desc)) {
    for (u32 r = 0; r < count; ++r) {
      u8 *record = records + u64(r) * desc->recordSize;
      for (u32 k = 0; k < plan.count; ++k) swap_width(record + plan.list[k].at, plan.list[k].width);
    }
    return;
  }
  for (u32 r = 0; r < count; ++r) {
    u8 *record = records + u64(r) * desc->recordSize;
    for (u16 i = 0; i < desc->fieldCount; ++i) {
      const ZEB_FIELD &f = desc->fields[i];
      _ZEB_SWIXEL_FIELD_DATA(&f, record + f.offset, desc->tableId, desc, record, direction);
    }
  }
}

void _ZEB_SWIXEL_QUERY(const ZEB_DESC *desc, u8 *query, u32 size, u8 direction) {
  if (!query || size < kZEB_QUERY_HEAD_SIZE) return;
  if (direction == kZEB_SWIXEL_TO_BIG) {
    if (!(zeb_get_u32(query + kZEB_QUERY_FLAGS) & kZEB_QUERY_ANY_BASE)) {
      const QueryLayout l = layout_of(query, size);
      for (u32 k = 0; k < l.keys; ++k) {
        u8 *key = query + kZEB_QUERY_HEAD_SIZE + k * kZEB_QUERY_KEY_SIZE;
        // The values are handed over as records coming in would be: the hook's contract.
        convert_key_values(desc, query, size, key, l.areaSize, l.areaStart, kZEB_SWIXEL_TO_HOST);
        swap_key(key);
      }
      swap_counts(query);
    }
    swap_at(query, {{kZEB_QUERY_FLAGS, 4}, {kZEB_QUERY_TOTAL, 4}});
    return;
  }
  swap_at(query, {{kZEB_QUERY_FLAGS, 4}, {kZEB_QUERY_TOTAL, 4}});
  if (zeb_get_u32(query + kZEB_QUERY_FLAGS) & kZEB_QUERY_ANY_BASE) return;
  swap_counts(query);
  const QueryLayout l = layout_of(query, size);
  for (u32 k = 0; k < l.keys; ++k) {
    u8 *key = query + kZEB_QUERY_HEAD_SIZE + k * kZEB_QUERY_KEY_SIZE;
    swap_key(key);
    convert_key_values(desc, query, size, key, l.areaSize, l.areaStart, kZEB_SWIXEL_TO_BIG);
  }
}
