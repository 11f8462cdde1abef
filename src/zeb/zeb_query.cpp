/*
 * Builds, checks, edits and prints queries, and tests records against them. A query is one memory
 * block: a head, a table of keys, then a lower and an upper value area, each laid out like a
 * record, so a key's offset serves both areas. ZEB_QUERY_NEW makes one key per field in field
 * order, and the text form and the per-field OR flag rely on that position. The setters change
 * operators and values but not the flags that tell how many keys are active; ZEB_QUERY_CHECK
 * derives those, so it belongs between the last edit and ZEB_QUERY_RECORD_FITS.
 */
#include "zeb_query.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qx_str.h"
#include "qx_timer.h"
#include "zeb_common.h"
#include "zeb_search.h"

namespace {

u32 area_size(const u8 *q) { return zeb_get_u32(q + kZEB_QUERY_AREA_SIZE); }
// The lower area starts right behind the key table, so its place depends on the key count in the
// head; the upper area follows after area_size bytes.
u32 lower_start(const u8 *q) { return kZEB_QUERY_HEAD_SIZE + u32(ZEB_QUERY_KEY_COUNT(q)) * kZEB_QUERY_KEY_SIZE; }
u8 *lower_area(u8 *q) { return q + lower_start(q); }
const u8 *lower_area(const u8 *q) { return q + lower_start(q); }
u8 *upper_area(u8 *q) { return lower_area(q) + area_size(q); }
const u8 *upper_area(const u8 *q) { return lower_area(q) + area_size(q); }

// How many bytes a value of the key takes and where, relative to the key's value offset.
struct ValueSpan {
  // Signed, because the id of a relation lies 4 bytes before the value and a small offset would go
  // below 0; ZEB_QUERY_SET_KEY_VALUE_EXT tests for that.
  s64 at;
  u32 size;
};
ValueSpan value_span(const u8 *key, u32 flags) {
  if (zeb_qkey_field(key) == kZEB_FIELD_ID_RECORD) return {s64(zeb_qkey_offset(key)), 4};
  // A relation whose value is at offset 20 has its id in bytes 16 to 19. The record-id field is
  // tested first and ignores this flag.
  if (flags & kZEB_QKEY_RELATION_ID) return {s64(zeb_qkey_offset(key)) - 4, 4};
  return {s64(zeb_qkey_offset(key)), zeb_qkey_size(key)};
}

// Active keys in the normalised flags.
u32 activity_flag(u32 active) {
  if (active == 0) return kZEB_QUERY_NO_KEY;
  return active == 1 ? kZEB_QUERY_ONE_KEY : kZEB_QUERY_KEYS;
}
constexpr u32 kActivityFlags = kZEB_QUERY_ONE_KEY | kZEB_QUERY_NO_KEY | kZEB_QUERY_KEYS;

// Whether the record value of one key matches, the record laid out by field.
bool key_matches(const u8 *query, const u8 *key, const ZEB_FIELD &field, u32 recordSize, const u8 *record) {
  const s16 op = zeb_qkey_op(key);
  const u32 keyFlags = zeb_qkey_flags(key);
  const u32 at = zeb_qkey_offset(key);
  const u32 size = zeb_qkey_size(key);
  const u8 *lower = lower_area(query);
  const u8 *upper = upper_area(query);
  // The record's value must lie in the record with its presence byte, whatever the query says.
  if (size > field.size || u64(field.offset) + field.size + 1 > recordSize) return false;
  // The record's value is read as the field's type: a key of another type does not apply.
  if (zeb_qkey_type(key) != field.type && !(keyFlags & kZEB_QKEY_RELATION_ID)) return false;
  // Only a value that is set compares: an index holds no entry for an unset one, so a
  // scan answers as an index does.
  const bool present = record[field.offset + field.size] & kZEB_VALUE_SET;
  if (op == kZEB_QOP_ABSENT) return !present;
  // An unset value also fails the negative operators: a record without a value does not match
  // kZEB_QOP_NOT_EQUAL.
  if (!present) return false;
  if (keyFlags & kZEB_QKEY_RELATION_ID) {
    if (field.offset < 4 || at < 4 || (op != kZEB_QOP_EQUAL && op != kZEB_QOP_NOT_EQUAL)) return false;
    // Compares the ids stored just before the values, not the values themselves. Ids have no
    // useful order, so only equal and not equal are accepted above.
    const bool same = zeb_get_u32(record + field.offset - 4) == zeb_get_u32(lower + at - 4);
    return op == kZEB_QOP_EQUAL ? same : !same;
  }
  const s16 type = zeb_qkey_type(key);
  // Gives the sign of record value against query value. The record is read at the field's offset
  // and the query at the key's, as the two may differ. kZEB_QOP_IN_RANGE is passed whatever the
  // key's operator, to get a plain ordering.
  auto order = [&](const u8 *value) {
    return _ZEB_COMPARE(type, record, field.offset, value, at, size, kZEB_QOP_IN_RANGE, &field);
  };
  switch (op) {
    case kZEB_QOP_IN_RANGE:
      // Both bounds belong to the range: with 10 and 20, the values 10 and 20 fit, and the
      // out-of-range case takes only those below 10 or above 20.
      return order(lower) >= 0 && order(upper) <= 0;
    case kZEB_QOP_OUT_OF_RANGE:
      return order(lower) < 0 || order(upper) > 0;
    case kZEB_QOP_LESS:
      return order(lower) < 0;
    case kZEB_QOP_GREATER:
      return order(lower) > 0;
    case kZEB_QOP_LESS_EQUAL:
      return order(lower) <= 0;
    case kZEB_QOP_GREATER_EQUAL:
      return order(lower) >= 0;
    case kZEB_QOP_EQUAL:
    case kZEB_QOP_BEGINS:
    case kZEB_QOP_CONTAINS:
    case kZEB_QOP_ENDS:
      return _ZEB_COMPARE(type, record, field.offset, lower, at, size, op, &field) == 0;
    case kZEB_QOP_NOT_EQUAL:
    case kZEB_QOP_NOT_CONTAINS:
      // The comparator gets the negative operator itself and its answer is read the other way
      // round: here a result other than 0 is the match.
      return _ZEB_COMPARE(type, record, field.offset, lower, at, size, op, &field) != 0;
    case kZEB_QOP_ABSENT:
      return !(record[field.offset + field.size] & kZEB_VALUE_SET);
    case kZEB_QOP_PRESENT:
      return (record[field.offset + field.size] & kZEB_VALUE_SET) != 0;
    default:
      return false;
  }
}

// The texts of the text form: the resource list, or these where it has none.
constexpr s16 kTextList = 9205;
// The position is the entry number in the resource list, so the empty strings hold places.
// add_text indexes this table directly, which limits its n to 0 through 14.
const char *const kTextDefaults[] = {"", "No query", " or ", " and ", " - ", "All records", "", "", "", "",
                                     "", "", "", " = \"", " = \"**"};
void add_text(StringPtr out, s16 n) {
  ConstStringPtr s = GETRESSTR(kTextList, n);
  STR_ADD_MAX(out, s && s[0] ? s : QXP(kTextDefaults[n]), 255);
}
void add_c(StringPtr out, const char *s) { STR_ADD_MAX(out, QXP(s), 255); }

void value_text(const ZEB_QUERY_TEXT_SOURCE *src, const ZEB_FIELD *f, const u8 *value, StringPtr out) {
  out[0] = 0;
  // A callback of the source writes values of every type; the formats below, such as a date as a
  // bare number, apply only without one.
  if (src->value_text) {
    src->value_text(src->user, f, value, out);
    return;
  }
  switch (f->type) {
    case kZEB_TYPE_ULONG:
    case kZEB_TYPE_HEXLONG:
    case kZEB_TYPE_RELATION:
    case kZEB_TYPE_DATE:
      NUM_TO_STRING(zeb_get_u32(value), out);
      break;
    case kZEB_TYPE_LONG:
      NUM_TO_STRING(s32(zeb_get_u32(value)), out);
      break;
    case kZEB_TYPE_USHORT:
      NUM_TO_STRING(zeb_get_u16(value), out);
      break;
    case kZEB_TYPE_SHORT:
      NUM_TO_STRING(s16(zeb_get_u16(value)), out);
      break;
    case kZEB_TYPE_STR15:
    case kZEB_TYPE_STR31:
    case kZEB_TYPE_STR63:
    case kZEB_TYPE_STR255:
      // The first byte of the field is the length, so a field of size 32 shows at most 31
      // characters even if the stored length says more.
      out[0] = u8(std::min<u32>(value[0], f->size ? f->size - 1 : 0));
      std::memcpy(out + 1, value + 1, out[0]);
      break;
    default:
      add_c(out, "...");
      break;
  }
}

// How a one-value operator is written: a text of the list (`entry`) or `before`, the value,
// then `after`.
struct KeyText {
  s16 op;
  s16 entry;
  const char *before, *after;
};
// An entry other than 0 names a list text that comes before the value, otherwise `before` is used.
// With the default texts and the value abc, "begins" reads = "abc**", "contains" = "**abc**" and
// "ends" = "**abc".
const KeyText kKeyTexts[] = {
    {.op = kZEB_QOP_EQUAL, .entry = 13, .before = nullptr, .after = "\""},
    {.op = kZEB_QOP_NOT_EQUAL, .entry = 0, .before = " <> \"", .after = "\""},
    {.op = kZEB_QOP_LESS, .entry = 0, .before = " < \"", .after = "\""},
    {.op = kZEB_QOP_GREATER, .entry = 0, .before = " > \"", .after = "\""},
    {.op = kZEB_QOP_LESS_EQUAL, .entry = 0, .before = " <= \"", .after = "\""},
    {.op = kZEB_QOP_GREATER_EQUAL, .entry = 0, .before = " >= \"", .after = "\""},
    {.op = kZEB_QOP_BEGINS, .entry = 13, .before = nullptr, .after = "**\""},
    {.op = kZEB_QOP_CONTAINS, .entry = 14, .before = nullptr, .after = "**\""},
    {.op = kZEB_QOP_NOT_CONTAINS, .entry = 0, .before = " <> \"**", .after = "**\""},
    {.op = kZEB_QOP_ENDS, .entry = 14, .before = nullptr, .after = "\""},
};

// One key's part after the field name.
void add_key(StringPtr out, s16 op, ConstStringPtr lower, ConstStringPtr upper) {
  auto value = [&](ConstStringPtr v) { STR_ADD_MAX(out, v, 255); };
  switch (op) {
    case kZEB_QOP_IN_RANGE:
      // With the default texts, bounds of 10 and 20 read : "10 - 20" after the field name.
      add_c(out, ": \"");
      value(lower);
      add_text(out, 4);
      value(upper);
      add_c(out, "\"");
      break;
    case kZEB_QOP_OUT_OF_RANGE:
      add_c(out, ": < \"");
      value(lower);
      add_text(out, 2);
      add_c(out, "\"> \"");
      value(upper);
      add_c(out, "\"");
      break;
    default:
      for (const KeyText &k : kKeyTexts)
        if (k.op == op) {
          if (k.entry)
            add_text(out, k.entry);
          else
            add_c(out, k.before);
          value(lower);
          add_c(out, k.after);
        }
      break;
  }
}

// Rests on the numeric order of the operator constants, with 3 left out of the first span. A key
// whose operator fails here adds nothing to the text, so a new or renumbered operator has to be
// checked against both spans.
bool shown(s16 op) { return (op >= kZEB_QOP_IN_RANGE && op <= kZEB_QOP_GREATER_EQUAL && op != 3) || (op >= kZEB_QOP_BEGINS && op <= kZEB_QOP_ENDS); }

}  // namespace

void ZEB_QUERY_TO_STRING(const u8 *query, const ZEB_QUERY_TEXT_SOURCE *source, StringPtr text) {
  if (!text || !source || !source->desc) return;
  text[0] = 0;
  if (!query) {
    add_text(text, 1);
    return;
  }
  const u32 flags = zeb_query_flags(query);
  const ZEB_DESC *d = source->desc;
  for (u16 i = 0; i < ZEB_QUERY_KEY_COUNT(query); ++i) {
    const u8 *k = _ZEB_QUERY_GET_Nth_KEY(query, i);
    const s16 op = zeb_qkey_op(k);
    // Key i is described by field i of the description, by position and not by field id, so the
    // query and the description must have the same field order.
    if (!shown(op) || i >= d->fieldCount) continue;
    const ZEB_FIELD &f = d->fields[i];
    // The field's offset comes from the description and not from the query, so it is tested
    // against the query's own area before a value is read there.
    if (u64(f.offset) + f.size > area_size(query)) continue;
    if (text[0]) add_text(text, (flags & kZEB_QUERY_OR) ? 2 : 3);
    STR_ADD_MAX(text, f.name, 255);
    Str255 lower, upper;
    value_text(source, &f, lower_area(query) + f.offset, lower);
    value_text(source, &f, upper_area(query) + f.offset, upper);
    add_key(text, op, lower, upper);
  }
  // Also reached when keys are set but none of them can be shown; the text is then the same as for
  // a query without keys.
  if ((flags & kZEB_QUERY_NO_KEY) || !text[0]) {
    text[0] = 0;
    add_text(text, 5);
  }
}

u16 ZEB_QUERY_KEY_COUNT(const u8 *query) { return zeb_get_u16(query + kZEB_QUERY_KEY_COUNT); }

u8 *ZEB_QUERY_NEW(const ZEB_DESC *desc) {
  if (!desc) return nullptr;
  // The factor 2 covers the two value areas and, as 2 * 12 bytes per field, the key table.
  // _ZEB_QUERY_CHECK_BLOCK requires the parts to fill the block exactly, so this must agree with
  // kZEB_QUERY_KEY_SIZE. The sum is made in 64 bits so that the limit below sees the true size.
  const u64 size = 2 * (u64(desc->recordSize) + 12 * u64(desc->fieldCount)) + kZEB_QUERY_HEAD_SIZE;
  if (size > 0xFFFFFFFFu) return nullptr;
  auto *q = static_cast<u8 *>(MEM_NEW_PTR(u32(size), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!q) return nullptr;
  // The cleared block leaves every operator at 0. No activity flag is set yet; ZEB_QUERY_CHECK
  // does that.
  zeb_query_set_flags(q, (desc->flags & kZEB_DESC_RAW) ? u32(kZEB_QUERY_RAW) : 0u);
  zeb_put_u32(q + kZEB_QUERY_TOTAL, u32(size));
  zeb_put_u32(q + kZEB_QUERY_AREA_SIZE, desc->recordSize);
  zeb_put_u16(q + kZEB_QUERY_KEY_COUNT, desc->fieldCount);
  for (u16 i = 0; i < desc->fieldCount; ++i) {
    const ZEB_FIELD &f = desc->fields[i];
    u8 *k = _ZEB_QUERY_GET_Nth_KEY(q, i);
    zeb_put_u16(k + kZEB_QKEY_TYPE, u16(f.type));
    zeb_put_u32(k + kZEB_QKEY_OFFSET, f.offset);
    zeb_put_u32(k + kZEB_QKEY_SIZE, f.size);
    zeb_put_u32(k + kZEB_QKEY_FLAGS, f.flags);
    zeb_put_u32(k + kZEB_QKEY_FIELD, f.id);
  }
  return q;
}

u8 *ZEB_QUERY_CLONE(const u8 *query) { return static_cast<u8 *>(MEM_COPY_PTR(query, kMEM_FLAG_ALLOC)); }

void ZEB_QUERY_DISPOSE(u8 **query) {
  if (query) MEM_DISPOSE_PTR(reinterpret_cast<void **>(query));
}

bool _ZEB_QUERY_CHECK_BLOCK(const u8 *query, u32 size, const char **why) {
  auto bad = [&](const char *text) {
    if (why) *why = text;
    return false;
  };
  if (!query) return bad("no query");
  // The order of the tests matters: the head must be there before its fields are read, and the key
  // table must lie in the block before the loop walks it.
  if (size < kZEB_QUERY_HEAD_SIZE) return bad("shorter than its head");
  if (zeb_get_u32(query + kZEB_QUERY_TOTAL) != size) return bad("total size differs from the block");
  const u64 areas = u64(lower_start(query)) + 2 * u64(area_size(query));
  if (areas != size) return bad("keys and value areas do not fill the block");
  for (u16 i = 0; i < ZEB_QUERY_KEY_COUNT(query); ++i) {
    const u8 *k = _ZEB_QUERY_GET_Nth_KEY(query, i);
    // The value and its presence byte lie in the area.
    if (u64(zeb_qkey_offset(k)) + zeb_qkey_size(k) + 1 > area_size(query)) return bad("key value outside its area");
    // A comparator reads its type's whole value.
    u32 typeSize = 0;
    if (_ZEB_BASE_FIELD_SIZE_BY_TYPE(zeb_qkey_type(k), &typeSize) && zeb_qkey_size(k) < typeSize)
      return bad("key value smaller than its type");
    if ((zeb_qkey_flags(k) & kZEB_QKEY_RELATION_ID) && zeb_qkey_offset(k) < 4)
      return bad("relation-id key before the record");
  }
  return true;
}

bool ZEB_QUERY_CHECK(const ZEB_DESC *desc, u8 *query) {
  if (!query || !desc) return false;
  const char *why = nullptr;
  // The size comes from the memory manager, so `query` must be the start of an allocated block and
  // not a pointer into a larger one.
  if (!_ZEB_QUERY_CHECK_BLOCK(query, MEM_GET_SIZE_PTR(query), &why)) {
    ZEB_LOG("Damaged query", why, 0, -1, kZEB_LOG_GENERAL, nullptr);
    return false;
  }
  // The id of an active relation-id key lies in the 4 bytes before its value, which may be
  // another key's value slot: zeroing unused keys must leave it.
  struct Kept {
    u32 at;
    u8 bytes[4];
  };
  std::vector<Kept> ids;
  for (u16 i = 0; i < ZEB_QUERY_KEY_COUNT(query); ++i) {
    const u8 *k = _ZEB_QUERY_GET_Nth_KEY(query, i);
    if (zeb_qkey_op(k) != kZEB_QOP_NONE && (zeb_qkey_flags(k) & kZEB_QKEY_RELATION_ID)) {
      // The subtraction cannot wrap: the block check has refused relation-id keys with an offset
      // below 4.
      Kept kept{zeb_qkey_offset(k) - 4, {}};
      std::memcpy(kept.bytes, lower_area(query) + kept.at, 4);
      ids.push_back(kept);
    }
  }
  u32 active = 0;
  for (u16 i = 0; i < ZEB_QUERY_KEY_COUNT(query); ++i) {
    u8 *k = _ZEB_QUERY_GET_Nth_KEY(query, i);
    if (!_ZEB_BASE_FIELD_FIND(const_cast<ZEB_DESC *>(desc), zeb_qkey_field(k))) {
      SYS_BEEP(1);
      return false;
    }
    const u32 at = zeb_qkey_offset(k), size = zeb_qkey_size(k);
    const s16 op = zeb_qkey_op(k);
    // Values left behind by a key that is no longer set are wiped, so the content of the block
    // depends only on its active keys.
    if (op == kZEB_QOP_NONE) {
      std::memset(lower_area(query) + at, 0, size);
      std::memset(upper_area(query) + at, 0, size);
      continue;
    }
    ++active;
    // Only the two range operators use an upper value; for the others whatever was left there is
    // cleared.
    if (op != kZEB_QOP_IN_RANGE && op != kZEB_QOP_OUT_OF_RANGE) std::memset(upper_area(query) + at, 0, size);
  }
  // Must come after the loop, since a later unused key could still zero the bytes of an id
  // restored earlier.
  for (const Kept &kept : ids) std::memcpy(lower_area(query) + kept.at, kept.bytes, 4);
  zeb_query_set_flags(query, (zeb_query_flags(query) & ~kActivityFlags) | activity_flag(active));
  return true;
}

void ZEB_QUERY_CLEAR(u8 *query) {
  if (!query) return;
  for (u16 i = 0; i < ZEB_QUERY_KEY_COUNT(query); ++i)
    zeb_put_u16(_ZEB_QUERY_GET_Nth_KEY(query, i) + kZEB_QKEY_OPERATOR, 0);
  // Values, key flags and the OR flag stay. With no activity flag left, an OR query fits no record
  // until ZEB_QUERY_CHECK has set kZEB_QUERY_NO_KEY.
  zeb_query_set_flags(query, zeb_query_flags(query) & ~kActivityFlags);
}

u8 *_ZEB_QUERY_GET_Nth_KEY(u8 *query, u16 n) { return query + kZEB_QUERY_HEAD_SIZE + u32(n) * kZEB_QUERY_KEY_SIZE; }
const u8 *_ZEB_QUERY_GET_Nth_KEY(const u8 *query, u16 n) {
  return query + kZEB_QUERY_HEAD_SIZE + u32(n) * kZEB_QUERY_KEY_SIZE;
}

// Searches the table from the front, so the first key wins if several share a field id. The null
// result for a null query is what lets the setters and getters below take one.
u8 *_ZEB_QUERY_GET_KEY(u8 *query, u32 fieldId) {
  if (!query) return nullptr;
  for (u16 i = 0; i < ZEB_QUERY_KEY_COUNT(query); ++i) {
    u8 *k = _ZEB_QUERY_GET_Nth_KEY(query, i);
    if (zeb_qkey_field(k) == fieldId) return k;
  }
  return nullptr;
}

bool ZEB_QUERY_SET_KEY_TYPE(u8 *query, u32 fieldId, s16 op) {
  u8 *k = _ZEB_QUERY_GET_KEY(query, fieldId);
  if (!k) return false;
  // The activity flags are not updated: if kZEB_QUERY_NO_KEY was set before, every record keeps
  // fitting until ZEB_QUERY_CHECK runs again.
  zeb_put_u16(k + kZEB_QKEY_OPERATOR, u16(op));
  return true;
}

s16 ZEB_QUERY_GET_KEY_TYPE(const u8 *query, u32 fieldId) {
  const u8 *k = _ZEB_QUERY_GET_KEY(const_cast<u8 *>(query), fieldId);
  return k ? zeb_qkey_op(k) : s16(0);
}

bool ZEB_QUERY_SET_KEY_VALUE_EXT(u8 *query, u32 fieldId, s16 op, const void *lower, const void *upper, u32 flags) {
  u8 *k = _ZEB_QUERY_GET_KEY(query, fieldId);
  if (!k) return false;
  zeb_put_u16(k + kZEB_QKEY_OPERATOR, u16(op));
  // Flags are only added, never taken away. The place of the value follows the flags of this call,
  // so the relation id is written only when kZEB_QKEY_RELATION_ID is passed in.
  zeb_qkey_set_flags(k, zeb_qkey_flags(k) | flags);
  const ValueSpan v = value_span(k, flags);
  // Operator and flags are already stored at this point, so a false from here leaves the key
  // changed but its values untouched.
  if (v.at < 0 || u64(v.at) + v.size > area_size(query)) return false;
  if (lower) std::memcpy(lower_area(query) + v.at, lower, v.size);
  if (upper) std::memcpy(upper_area(query) + v.at, upper, v.size);
  return true;
}

bool ZEB_QUERY_SET_KEY_VALUE(u8 *query, u32 fieldId, s16 op, const void *lower, const void *upper) {
  return ZEB_QUERY_SET_KEY_VALUE_EXT(query, fieldId, op, lower, upper, 0);
}

bool ZEB_QUERY_GET_KEY_VALUE(const u8 *query, u32 fieldId, void *lower, void *upper) {
  const u8 *k = _ZEB_QUERY_GET_KEY(const_cast<u8 *>(query), fieldId);
  if (!k) return false;
  const u32 size = fieldId == kZEB_FIELD_ID_RECORD ? 4 : zeb_qkey_size(k);
  if (u64(zeb_qkey_offset(k)) + size > area_size(query)) return false;
  // Copies from the key's own offset, also for a relation-id key, whose id lies 4 bytes earlier.
  // The caller's buffers must hold the key's full size, or 4 bytes for the record id.
  if (lower) std::memcpy(lower, lower_area(query) + zeb_qkey_offset(k), size);
  if (upper) std::memcpy(upper, upper_area(query) + zeb_qkey_offset(k), size);
  return true;
}

bool ZEB_QUERY_GET_KEY_VALUE_BASE(u8 *query, u32 fieldId, u8 **lower, u8 **upper) {
  return ZEB_QUERY_GET_KEY_VALUE_BASE_BY_QK(query, _ZEB_QUERY_GET_KEY(query, fieldId), lower, upper);
}

bool ZEB_QUERY_GET_KEY_VALUE_BASE_BY_QK(u8 *query, u8 *key, u8 **lower, u8 **upper) {
  if (!query || !key) return false;
  // Hands out pointers into the query block instead of copies: writing through them changes the
  // query, and they end with it. The offset is not tested against the area here.
  if (lower) *lower = lower_area(query) + zeb_qkey_offset(key);
  if (upper) *upper = upper_area(query) + zeb_qkey_offset(key);
  return true;
}

namespace {

// A key that tests records: set, and not answered through an index already.
bool testing(const u8 *k) { return zeb_qkey_op(k) != kZEB_QOP_NONE && !(zeb_qkey_flags(k) & kZEB_QKEY_ANSWERED); }

// The query's testing keys in their order, found once a record instead of once a field.
struct TestingKeys {
  static constexpr u16 kListed = 32;
  const u8 *listed[kListed];
  u16 count = 0;
  bool all = false;  // too many to list: every key is looked at
  u16 keys;
  const u8 *query;
  explicit TestingKeys(const u8 *q) : keys(ZEB_QUERY_KEY_COUNT(q)), query(q) {
    for (u16 j = 0; j < keys && !all; ++j) {
      const u8 *k = _ZEB_QUERY_GET_Nth_KEY(q, j);
      if (!testing(k)) continue;
      // The 33rd testing key switches to walking the whole table. size() and operator[] then also
      // cover keys that do not test, which is why ZEB_QUERY_RECORD_FITS asks testing() again.
      if (count == kListed) all = true;
      else listed[count++] = k;
    }
  }
  u16 size() const { return all ? keys : count; }
  const u8 *operator[](u16 m) const { return all ? _ZEB_QUERY_GET_Nth_KEY(query, m) : listed[m]; }
};

}  // namespace

bool ZEB_QUERY_RECORD_FITS(const u8 *query, const ZEB_DESC *desc, const u8 *record) {
  if (!query) return false;
  const u32 flags = zeb_query_flags(query);
  // A query without active keys fits everything, even with a null description or record.
  if (flags & kZEB_QUERY_NO_KEY) return true;
  if (!desc || !record) return false;
  const bool any = flags & kZEB_QUERY_OR;
  const TestingKeys tk(query);
  for (u16 i = 0; i < desc->fieldCount; ++i) {
    const ZEB_FIELD &field = desc->fields[i];
    // A field without a testing key keeps `result` true and so passes an AND query; `tested` stops
    // that same true from satisfying an OR query.
    bool result = true, tested = false;
    for (u16 m = 0; m < tk.size(); ++m) {
      const u8 *k = tk[m];
      if (zeb_qkey_field(k) != field.id || !testing(k)) continue;
      // Whether several keys of one field combine by OR is read from key i, the field's own by
      // position, and not from the key being tested.
      const bool fieldOr = i < tk.keys && (zeb_qkey_flags(_ZEB_QUERY_GET_Nth_KEY(query, i)) & kZEB_QKEY_FIELD_OR);
      result = key_matches(query, k, field, desc->recordSize, record);
      tested = true;
      // Stops once the field is decided: the first match settles an OR field, the first failure an
      // AND field. Otherwise the last result stands, so an OR field with two failures ends as
      // false.
      if (result == fieldOr) break;
    }
    if (!any && !result) return false;
    if (any && result && tested) return true;
  }
  // Reaching the end means that no field failed an AND query, which then fits, or that no tested
  // field matched an OR query, which then does not.
  return !any;
}
