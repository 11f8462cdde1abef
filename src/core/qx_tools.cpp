// Byte order, fixed point, quicksort, binary search and bit tools.
#include "qx_tools.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "bytes.h"
#include "qx_mem.h"

namespace {
constexpr bool kHostLittle = std::endian::native == std::endian::little;
}

s16 M2I_S(u16 v) { return s16(kHostLittle ? bytes::swap16(v) : v); }
u32 M2I_L(u32 v) { return kHostLittle ? bytes::swap32(v) : v; }
u64 M2I_LL(u64 v) { return kHostLittle ? bytes::swap64(v) : v; }

// Swaps the bit pattern as an integer, so no floating-point conversion can alter the bytes on the
// way.
void M2I_F(float *f) {
  if (!f) return;
  u32 w = std::bit_cast<u32>(*f);
  *f = std::bit_cast<float>(M2I_L(w));
}

// The divisor is 65535, so a full fraction counts as a whole unit: 0x0001FFFF gives 2.0, and
// 0x00018000 gives slightly more than 1.5.
double FIXED_TO_FLOAT(u32 f) { return double(f >> 16) + double(f & 0xFFFFu) / 65535.0; }

s32 FLOAT_TO_FIXED(double x) {
  bool negative = x < 0;
  double m = negative ? -x : x;
  // NaN and magnitudes beyond the 16-bit integer part would be undefined conversions;
  // they are clamped to the field instead.
  if (!(m >= 0)) return 0;
  if (m >= 65536.0) return s32(negative ? 0u - 0xFFFFFFFFu : 0xFFFFFFFFu);
  // For 1.5 the parts are 1 and 32767.5, truncated to 0x7FFF, giving 0x00017FFF; -1.5 gives its
  // negation, 0xFFFE8001.
  double ip = std::floor(m);
  double fr = (m - ip) * 65535.0;
  u32 frac = fr <= 0 ? 0u : fr >= 65535.0 ? 65535u : u32(fr);
  u32 r = (u32(ip) << 16) | frac;
  return s32(negative ? 0u - r : r);
}

// ---- quicksort ----------------------------------------------------------------------------

namespace {

// Bundles the caller's procedures for the recursion. Items are reached only by index, so the pivot
// cannot be copied out and has to be tracked by position.
struct SortCtx {
  QX_QSORT_COMPARE_PROC compare;
  QX_QSORT_SWAP_PROC swap;
  void *data;
};

// Recursive on the left part, iterative on the right. The pivot index follows the pivot
// item through the swaps.
void sort_range(const SortCtx &c, s32 lo, s32 hi) {
  for (;;) {
    // Added in 64 bits, since lo + hi can pass the s32 range.
    s32 p = s32((s64(lo) + hi) / 2);
    s32 i = lo, j = hi;
    while (i <= j) {
      while (i <= hi && i != p && c.compare(i, p, c.data) < 0) ++i;
      while (j >= 0 && j != p && c.compare(j, p, c.data) > 0) --j;
      if (i > j) break;
      // Equal items are left in place, which saves a swap; both indexes still move on below, so
      // the loop ends.
      if (i != j && c.compare(i, j, c.data) != 0) {
        c.swap(i, j, c.data);
        if (p == j)
          p = i;
        else if (p == i)
          p = j;
      }
      ++i;
      --j;
    }
    if (j > lo) sort_range(c, lo, j);
    if (i >= hi) return;
    // The right part is handled by another turn of the loop, so it costs no stack.
    lo = i;
  }
}

}  // namespace

void QSORT(s32 first, s32 count, QX_QSORT_COMPARE_PROC compare, QX_QSORT_SWAP_PROC swap, void *data) {
  // Here count is the end index and not a number of items to sort: first 2 and count 10 sort the
  // eight items 2 to 9.
  if (count <= 1 || first >= count - 1 || !compare || !swap) return;
  if (first < 0) first = 0;
  sort_range(SortCtx{compare, swap, data}, first, count - 1);
}

// ---- binary search ------------------------------------------------------------------------

namespace {

// Shared by both public searches; cmp compares key with element, and a negative result means the
// key lies before it. In 3 5 5 5 9, key 5 hits index 2 and walks back to 1; key 4 ends with lo =
// 1, its insertion point.
template <class Cmp>
bool bsearch_block(u32 *index, const void *block, s32 size, u32 count, Cmp cmp) {
  if (!index) return false;
  if (size <= 0) {
    *index = 0;
    return false;
  }
  u32 start = *index;
  if (count == 0) count = MEM_DB_OBJCOUNT(block, u32(size));
  if (count < start) {
    *index = count;
    return false;
  }
  if (!block) {
    *index = 0;
    return false;
  }
  const u8 *base = static_cast<const u8 *>(block);
  auto element = [&](s64 k) { return base + std::size_t(k) * std::size_t(size); };
  // Signed 64-bit bounds let hi become -1 for an empty block and keep the midpoint sum from
  // overflowing. A start equal to the count skips the loop and is returned as the insertion point.
  s64 lo = start, hi = s64(count) - 1;
  while (hi >= lo) {
    s64 mid = (lo + hi) / 2;
    *index = u32(mid);
    s16 r = cmp(element(mid));
    if (r == 0) {
      // The first of several equal elements; the search never looks below its start.
      while (mid > s64(start) && cmp(element(mid - 1)) == 0) --mid;
      *index = u32(mid);
      return true;
    }
    if (r < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  *index = u32(lo);
  return false;
}

}  // namespace

bool BSEARCH_EXEXTENDED(const void *key, u32 *index, const void *block, s32 size, QX_BSEARCH_COMPARE_EXT_PROC compare,
                        void *ctx1, void *ctx2, u32 count) {
  if (!compare) return false;
  return bsearch_block(index, block, size, count,
                       [&](const void *e) { return compare(key, e, ctx1, ctx2); });
}

bool BSEARCH(const void *key, u32 *index, const void *block, s32 size, QX_BSEARCH_COMPARE_PROC compare) {
  if (!compare) return false;
  return bsearch_block(index, block, size, 0, [&](const void *e) { return compare(key, e); });
}

// ---- bits ---------------------------------------------------------------------------------

u8 BB_GETBIT(u8 value, s16 bit) {
  if (bit < 0 || bit > 7) return 0;
  // Answers the bit in its place, not 1: value 0x28 with bit 3 gives 8. Test for nonzero.
  return u8(value & (1u << bit));
}

void BB_SETBIT(u16 *word, u16 bit) {
  if (!word || bit > 15) return;
  *word = u16(*word | (1u << bit));
}

s16 BB_GETBITFIELDVALUE(u16 value, u16 first, s16 last) {
  if (first > 15 || last < s16(first)) return 0;
  if (last > 15) last = 15;
  u32 width = u32(last - s16(first) + 1);
  // The width is 1 to 16, so the 32-bit shift is always defined. For 0xABCD with bits 4 to 7 the
  // mask is 0xF and the result 0xC.
  u32 mask = (1u << width) - 1u;
  return s16((u32(value) >> first) & mask);
}
