// Value comparison, the binary search of an index block and the record sort.
#include "zeb_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cls_utils.h"
#include "qx_date.h"
#include "qx_str.h"
#include "zeb_hooks.h"
#include "zeb_query.h"

// The second half of the search key: among entries of equal value the binary search steers by this
// record number, so it must be set before the search. At 0 the search ends on the first entry of
// equal value, as long as no entry has record number 0.
u32 gSEARCH_RECNUM = 0;

namespace {

// Compares instead of subtracting, so 0 against 0xFFFFFFFF gives -1 and not a wrapped difference.
template <class T>
s32 order(T a, T b) {
  return a > b ? 1 : a < b ? -1 : 0;
}

// A sign as the comparators answer it.
s32 sign(s32 r) { return order(r, 0); }

// In all these comparators a already points at its value and off moves only b, so a search can
// pass whole index entries as b. The ordering ones answer the sign of a against b.
s32 cmp_ul(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) { return order(zeb_get_u32(a), zeb_get_u32(b + off)); }
s32 cmp_us(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) { return order(zeb_get_u16(a), zeb_get_u16(b + off)); }
s32 cmp_l(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) {
  // The cast decides the order: 0xFFFFFFFF is -1 here and sorts before 0, while cmp_ul puts it
  // last.
  return order(s32(zeb_get_u32(a)), s32(zeb_get_u32(b + off)));
}
s32 cmp_s(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) {
  return order(s16(zeb_get_u16(a)), s16(zeb_get_u16(b + off)));
}
// The bytes are compared as signed, so 0xFF counts as -1 and sorts before 0.
s32 cmp_bool(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) { return order(s8(*a), s8(b[off])); }

// A NaN sorts after every number and equals another NaN, so that a block holding one stays
// ordered; -0.0 equals 0.0.
template <class F>
s32 order_real(F a, F b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  // Orders the two flags in place of the numbers: NaN against 5 gives order(1, 0), which is 1. The
  // plain comparisons are false both ways for a NaN and would make it equal to every number.
  if (na || nb) return order(int(na), int(nb));
  return order(a, b);
}
s32 cmp_float(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) {
  return order_real(std::bit_cast<float>(zeb_get_u32(a)), std::bit_cast<float>(zeb_get_u32(b + off)));
}
s32 cmp_double(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) {
  return order_real(std::bit_cast<double>(zeb_get_u64(a)), std::bit_cast<double>(zeb_get_u64(b + off)));
}

// ---- text -----------------------------------------------------------------------------------

// Characters a counted string of the type holds.
u8 text_capacity(s16 type) {
  // The length byte is not counted, so a slot is one byte longer than this. Types not listed get
  // 255, the most a length byte can say.
  switch (type) {
    case kZEB_TYPE_STR15:
    case kZEB_TYPE_PASSWORD:
      return 15;
    case kZEB_TYPE_STR31:
      return 31;
    case kZEB_TYPE_STR63:
      return 63;
    default:
      return 255;
  }
}

// A counted string copied out with its length cut to what its slot holds, so that a damaged
// length byte never reads past the value.
void clamp_text(const u8 *value, u32 cap, StringPtr out) {
  // The cap is at most 255, so the text always fits a Str255. A length byte of 200 under a cap of
  // 31 copies 31 characters.
  out[0] = u8(std::min<u32>(value[0], cap));
  std::memcpy(out + 1, value + 1, out[0]);
}

// The smaller of what the type and the value's slot allow: a slot of 20 bytes leaves 19 characters
// whatever the type. A size of 0 means unknown and leaves the type's limit; testing for it also
// keeps the subtraction from wrapping.
u32 text_cap(const ZEB_COMPARE_CTX *ctx) {
  const u32 cap = text_capacity(ctx->type);
  return ctx->valueSize ? std::min<u32>(cap, ctx->valueSize - 1) : cap;
}

// A text value where it lies; copied, with its length cut, only when its length byte claims
// more than its slot holds.
struct Text {
  ConstStringPtr s;
  Str255 clamped;
  Text(const u8 *value, const ZEB_COMPARE_CTX *ctx) : s(value) {
    const u32 cap = text_cap(ctx);
    if (value[0] <= cap) return;
    clamp_text(value, cap, clamped);
    s = clamped;
  }
  // s may point into this object's own buffer, so a copy would point into the buffer of the object
  // it was copied from.
  Text(const Text &) = delete;
};

template <bool kCase>
s32 text_match(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *ctx, u32 off) {
  if constexpr (kCase) {
    // Byte order, then length, read where the values lie: an index search makes a score of
    // these a key, and copying both texts out was most of their cost.
    b += off;
    const u32 cap = text_cap(ctx), la = std::min<u32>(a[0], cap), lb = std::min<u32>(b[0], cap);
    // Under this operator "b" sorts before "aa", since 1 is less than 2; by bytes alone it would
    // come after.
    if (ctx->op == kZEB_QOP_SORT_LENGTH_FIRST && la != lb) return order(la, lb);
    const int c = std::memcmp(a + 1, b + 1, std::min(la, lb));
    // When the shared part is equal the shorter text comes first, so "ab" sorts before "abc".
    return c ? sign(c) : order(la, lb);
  } else {
    // STR_COMPARE gets no limit besides the strings' own length bytes, so these must be cut to the
    // slot before the call.
    const Text x(a, ctx), y(b + off, ctx);
    if (ctx->op == kZEB_QOP_SORT_LENGTH_FIRST && x.s[0] != y.s[0]) return order(x.s[0], y.s[0]);
    return sign(STR_COMPARE(x.s, y.s));
  }
}
template <bool kCase>
s32 text_begin(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *ctx, u32 off) {
  // b holds the prefix that is looked for and a the text, which is why the arguments change places
  // in the call.
  const Text x(a, ctx), y(b + off, ctx);
  return kCase ? STR_COMPARE_BEGIN_CASE(y.s, x.s) : STR_COMPARE_BEGIN(y.s, x.s);
}
template <bool kCase>
s32 text_instring(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *ctx, u32 off) {
  const Text x(a, ctx), y(b + off, ctx);
  // Answers only found (0) or not found (-1), which gives no order to sort or search by. Contains
  // and not contains get the same answer, so whoever reads it must apply the negation.
  return (kCase ? STR_INSTR_CASE(y.s, x.s) : STR_INSTR(y.s, x.s)) ? 0 : -1;
}
// The empty suffix ends every text and a suffix longer than the text ends none, in both case
// modes.
template <bool kCase>
s32 text_end(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *ctx, u32 off) {
  const Text x(a, ctx), y(b + off, ctx);
  if (y.s[0] == 0) return 0;
  if (y.s[0] > x.s[0]) return 1;
  return kCase ? STR_COMPARE_END_CASE(y.s, x.s) : STR_COMPARE_END(y.s, x.s);
}

// One row of the choice between operator and case rule.
struct TextComparators {
  s16 op;  // 0: every other operator (ordering)
  ZEB_COMPARE_PROC ignoringCase, withCase;
};
// The row with operator 0 must stay last: the lookup stops there for any operator not listed above
// it, so a row below it would never be reached.
constexpr TextComparators kTextComparators[] = {
    {.op = kZEB_QOP_BEGINS, .ignoringCase = text_begin<false>, .withCase = text_begin<true>},
    {.op = kZEB_QOP_CONTAINS, .ignoringCase = text_instring<false>, .withCase = text_instring<true>},
    {.op = kZEB_QOP_NOT_CONTAINS, .ignoringCase = text_instring<false>, .withCase = text_instring<true>},
    {.op = kZEB_QOP_ENDS, .ignoringCase = text_end<false>, .withCase = text_end<true>},
    {.op = 0, .ignoringCase = text_match<false>, .withCase = text_match<true>},
};

// Without a field there is no case flag to read, and case is ignored.
ZEB_COMPARE_PROC text_comparator(s16 op, const ZEB_FIELD *field) {
  const bool withCase = field && (field->flags & kZEB_FIELD_CASE);
  for (const TextComparators &t : kTextComparators)
    if (t.op == op || t.op == 0) return withCase ? t.withCase : t.ignoringCase;
  return nullptr;
}

// ---- composite values -------------------------------------------------------------------------

s32 cmp_address(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) {
  // Addresses are ordered by their text form, so two whose texts STR_COMPARE holds equal are equal
  // here even if their bytes differ.
  CLS_ADR x, y;
  CLS_ADR_DECODE(a, &x, kZEB_HOST_BIG);
  CLS_ADR_DECODE(b + off, &y, kZEB_HOST_BIG);
  Str255 tx, ty;
  CLS_ADR_TO_STRING(&x, tx);
  CLS_ADR_TO_STRING(&y, ty);
  return sign(STR_COMPARE(tx, ty));
}

// Only the file name counts: specs of the same name in different folders compare equal.
s32 cmp_fspec(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) {
  const u8 order = kZEB_HOST_BIG ? kFT_SPEC_BIG_ENDIAN : kFT_SPEC_LITTLE_ENDIAN;
  FT_SPEC x, y;
  FT_SPEC_DECODE(a, &x, order);
  FT_SPEC_DECODE(b + off, &y, order);
  return sign(STR_COMPARE(x.name, y.name));
}

// The value of b is handed over before that of a, and the answer is returned unchanged. A blob
// comparison must be written for that order.
s32 cmp_blob(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *ctx, u32 off) {
  return _ZEB_CALL_BLOB_COMPARE(ctx->fieldId, b + off, a, ctx->op);
}

// Equality is settled first because QXT_AFTER answers only yes or no; without the test, equal
// times would come out as -1.
s32 order_times(const QXT_TIME &x, const QXT_TIME &y) {
  if (x.day == y.day && SMPTE_TO_WORD(x.time) == SMPTE_TO_WORD(y.time)) return 0;
  return QXT_AFTER(&x, &y) ? 1 : -1;
}
s32 cmp_time(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) {
  // The four stored bytes are taken one by one, so byte order plays no part. The day is 0 on both
  // sides, which leaves the time to decide.
  const QXT_TIME x{{a[0], a[1], a[2], a[3]}, 0};
  const u8 *c = b + off;
  const QXT_TIME y{{c[0], c[1], c[2], c[3]}, 0};
  return order_times(x, y);
}
s32 cmp_qxt(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) {
  QXT_TIME x, y;
  QXT_UNPACK(a, &x, kZEB_HOST_BIG);
  QXT_UNPACK(b + off, &y, kZEB_HOST_BIG);
  return order_times(x, y);
}
s32 cmp_qxd(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) {
  QXD_DURATION x, y;
  QXD_UNPACK(a, &x, kZEB_HOST_BIG);
  QXD_UNPACK(b + off, &y, kZEB_HOST_BIG);
  return sign(QXD_COMPARE(&x, &y));
}
s32 cmp_container(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *, u32 off) {
  // The counted name at byte 60 is all that is compared. With its length cut to 35, nothing past
  // byte 95 of the container is read.
  constexpr u32 kName = 60, kNameMax = 35;
  Str255 x, y;
  clamp_text(a + kName, kNameMax, x);
  clamp_text(b + off + kName, kNameMax, y);
  return sign(STR_COMPARE(x, y));
}
// Equal and not equal ask whether the time stamp given falls in one of the schedule's slots.
s32 cmp_schedule(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *ctx, u32 off) {
  QXS_SCHEDULE s;
  QXS_UNPACK(a, &s, kZEB_HOST_BIG);
  // The operator decides what b is: a packed time stamp for these two, another schedule for the
  // rest. Reading it as the wrong one would give a meaningless value.
  if (ctx->op == kZEB_QOP_EQUAL || ctx->op == kZEB_QOP_NOT_EQUAL) {
    QXT_TIME t;
    QXT_UNPACK(b + off, &t, kZEB_HOST_BIG);
    // Both operators get the same answer, 0 for a hit and -1 for a miss; telling equal from not
    // equal is left to the caller.
    return QXS_QXT_FITS(&t, &s) == 0 ? 0 : -1;
  }
  QXS_SCHEDULE other;
  QXS_UNPACK(b + off, &other, kZEB_HOST_BIG);
  return sign(QXS_COMPARE(&s, &other));
}

// The comparator of every type but the strings, by type.
constexpr ZEB_COMPARE_PROC kComparators[] = {
    /* 1 relation */ cmp_ul,  /* 2 ulong */ cmp_ul,    /* 3 hexlong */ cmp_ul,   /* 4 ushort */ cmp_us,
    /* 5 long */ cmp_l,       /* 6 short */ cmp_s,     /* 7 float */ cmp_float,  /* 8-12 strings */ nullptr,
    nullptr,                  nullptr,                 nullptr,                  nullptr,
    /* 13 address */ cmp_address, /* 14 file spec */ cmp_fspec, /* 15 blob */ cmp_blob, /* 16 bool */ cmp_bool,
    /* 17 date */ cmp_ul,     /* 18 time */ cmp_time,  /* 19 time stamp */ cmp_qxt, /* 20 duration */ cmp_qxd,
    /* 21 access */ cmp_ul,   /* 22 record head: its id */ cmp_ul, /* 23 container */ cmp_container,
    /* 24 schedule */ cmp_schedule, /* 25 synchro: its first word */ cmp_ul, /* 26 double */ cmp_double,
};
// The table is indexed by type number less the first, so a missing or extra entry would shift
// every later type onto another's comparator.
static_assert(std::size(kComparators) == kZEB_TYPE_LAST);

// These types are the null slots in the table, so they have to be told apart before the table is
// used.
bool is_text(s16 type) { return type >= kZEB_TYPE_STR15 && type <= kZEB_TYPE_PASSWORD; }

// An index entry ends with its record number: in a 12-byte entry it lies in bytes 8 to 11.
u32 entry_recnum(const u8 *entry, u32 entrySize) { return zeb_get_u32(entry + entrySize - 4); }

ZEB_COMPARE_CTX compare_ctx(s16 type, s16 op, u32 firstSize, u32 secondOffset, u32 valueSize, u32 firstOffset,
                            const ZEB_FIELD *field) {
  return {.type = type,
          .op = op,
          .firstSize = firstSize,
          .secondOffset = secondOffset,
          .valueSize = valueSize,
          .firstOffset = firstOffset,
          .fieldId = field ? field->id : 0};
}

}  // namespace

// A field's own comparator wins before the type is looked at. The range test must come before the
// table lookup, which has no check of its own. Null means that the type has no comparator.
ZEB_COMPARE_PROC _ZEB_COMPARATOR(s16 type, s16 op, const ZEB_FIELD *field) {
  if (field && field->compare) return field->compare;
  if (type < kZEB_TYPE_FIRST || type > kZEB_TYPE_LAST) return nullptr;
  if (is_text(type)) return text_comparator(op, field);
  return kComparators[type - kZEB_TYPE_FIRST];
}

s32 _ZEB_COMPARE(s16 type, const u8 *first, u32 firstOffset, const u8 *second, u32 secondOffset, u32 size, s16 op,
                 const ZEB_FIELD *field) {
  const ZEB_COMPARE_CTX ctx = compare_ctx(type, op, size, secondOffset, size, firstOffset, field);
  const ZEB_COMPARE_PROC compare = _ZEB_COMPARATOR(type, op, field);
  // A type without a comparator counts as unequal, with the first value the greater.
  if (!compare) return 1;
  // Both offsets are applied here, so the comparator gets 0; passing the second offset on would
  // move b twice.
  return compare(first + firstOffset, second + secondOffset, &ctx, 0);
}

// Expects entries sorted by value and, within equal values, by rising record number. The position
// passed in is the lowest entry the halving looks at; on return it is the match, or the place
// where the key would have to be inserted.
bool _ZEB_BSEARCH_EXEXTENDED(const u8 *key, u32 *position, const u8 *entries, u32 entrySize, ZEB_COMPARE_PROC compare,
                             const ZEB_COMPARE_CTX *ctx, u32 valueOffset, u32 count) {
  // A count of 0 means the whole block, so it cannot be used to search no entries.
  const u32 n = count ? count : MEM_DB_OBJCOUNT(entries, entrySize);
  // Signed 64-bit bounds let hi fall to -1, for an empty block or a key before entry 0. An
  // unsigned bound would wrap and keep the loop running.
  s64 lo = *position;
  if (n < lo) {
    *position = n;
    return false;
  }
  if (!entries) {
    *position = 0;
    return false;
  }
  s64 hi = s64(n) - 1;
  bool found = false;
  while (hi >= lo) {
    const s64 mid = (lo + hi) / 2;
    *position = u32(mid);
    const u8 *entry = entries + u64(mid) * entrySize;
    const s32 r = compare(key, entry, ctx, valueOffset);
    if (r < 0) {
      hi = mid - 1;
    } else if (r > 0) {
      lo = mid + 1;
    } else {
      // Stays set while the halving goes on within the run of equal values.
      found = true;
      const u32 recnum = entry_recnum(entry, entrySize);
      // The record number now takes over. With value 5 under records 2, 4 and 9 and 6 wanted, the
      // middle entry (4) sends lo to 2, then 9 sends hi to 1, and the search ends at position 2.
      if (recnum > gSEARCH_RECNUM) {
        hi = mid - 1;
      } else if (recnum < gSEARCH_RECNUM) {
        lo = mid + 1;
      } else {
        // Value and record number may both repeat, so this steps back to the first such entry,
        // from which a caller can walk forward through all of them.
        while (*position > 0) {
          const u8 *before = entries + u64(*position - 1) * entrySize;
          if (compare(key, before, ctx, valueOffset) != 0 || entry_recnum(before, entrySize) != recnum) break;
          --*position;
        }
        return true;
      }
    }
  }
  *position = u32(lo);
  // True says that the value was met, not that the record number was: in the example with 6 the
  // answer is true, though position 2 holds record 9.
  return found;
}

bool _ZEB_BS(s16 type, u32 *position, const u8 *entries, u32 entrySize, u32 valueOffset, const u8 *key, u32 valueSize,
             u32 keyOffset, s16 op, const ZEB_FIELD *field, u32 count) {
  *position = 0;
  const ZEB_COMPARE_CTX ctx = compare_ctx(type, op, entrySize, valueOffset, valueSize, keyOffset, field);
  // The same comparator as the record test, case rule included: an index must order its
  // keys as the query compares them.
  const ZEB_COMPARE_PROC compare = _ZEB_COMPARATOR(type, op, field);
  if (!compare) return false;
  // The key's offset is applied here once, while the entries' offset travels along and is added to
  // each entry by the comparator.
  return _ZEB_BSEARCH_EXEXTENDED(key + keyOffset, position, entries, entrySize, compare, &ctx, valueOffset, count);
}

// ---- record sort ------------------------------------------------------------------------------

s16 _ZEB_SORT_IT(s32 i, s32 j, void *context) {
  // Compares two records by index, key by key; the first key that differs decides. Records equal
  // in every key answer 0.
  const auto *ctx = static_cast<const ZEB_SORT_CTX *>(context);
  const u8 *ri = ctx->records + u64(i) * ctx->recordSize;
  const u8 *rj = ctx->records + u64(j) * ctx->recordSize;
  for (u16 k = 0; k < ctx->keyCount; ++k) {
    const ZEB_FIELD &f = ctx->fields[ctx->keys[k].field];
    const s16 op = (f.flags & kZEB_FIELD_LENGTH_FIRST) ? kZEB_QOP_SORT_LENGTH_FIRST : kZEB_QOP_SORT;
    const u8 *vi = ri + f.offset, *vj = rj + f.offset;
    s32 r;
    // A field's own comparator is called without a look at the set flag, so it must cope with
    // values that were never set.
    if (f.compare) {
      r = _ZEB_COMPARE(f.type, vi, 0, vj, 0, f.size, op, &f);
    } else {
      // The byte right after a value carries its set flag. An unset value sorts before a set one,
      // and two unset values are equal whatever bytes they hold. A descending key turns this round
      // too.
      const bool si = vi[f.size] & kZEB_VALUE_SET, sj = vj[f.size] & kZEB_VALUE_SET;
      if (si != sj) r = si ? 1 : -1;
      else if (!si) r = 0;
      else r = _ZEB_COMPARE(f.type, vi, 0, vj, 0, f.size, op, &f);
    }
    if (r == 0) continue;
    // A field's own comparator may answer any s32. Narrowing that to s16 could lose it, as 0x10000
    // would become 0, so it is cut to a sign first.
    r = sign(r);
    // Only the low byte of the descending member is looked at.
    return s16((ctx->keys[k].descending & 0xFF) ? -r : r);
  }
  return 0;
}

void _ZEB_SWAP_IT(s32 i, s32 j, void *context) { _ZEB_REC_SWAP(i, j, context); }

s16 _ZEB_REC_COMPARE(s32 i, s32 j, void *context) {
  const auto *ctx = static_cast<const ZEB_SORT_CTX *>(context);
  // Goes by the u32 at the start of each record and ignores the sort keys.
  return s16(order(zeb_get_u32(ctx->records + u64(i) * ctx->recordSize),
                   zeb_get_u32(ctx->records + u64(j) * ctx->recordSize)));
}

void _ZEB_REC_SWAP(s32 i, s32 j, void *context) {
  const auto *ctx = static_cast<const ZEB_SORT_CTX *>(context);
  if (i == j) return;
  u8 *a = ctx->records + u64(i) * ctx->recordSize;
  u8 *b = ctx->records + u64(j) * ctx->recordSize;
  // The context's temp buffer must hold a whole record. It is overwritten by each swap, so two
  // sorts running at once need separate buffers.
  std::memcpy(ctx->temp, a, ctx->recordSize);
  std::memmove(a, b, ctx->recordSize);
  std::memcpy(b, ctx->temp, ctx->recordSize);
}
