// Small shared tools: byte order between big-endian storage and the host, 16.16 fixed
// point, an index-based quicksort, binary search over array blocks, and bit operations.
//
// Records are encoded field by field with bytes.h; these calls convert single values that
// were read raw (a four-character code read from a big-endian field is M2I_L of the raw
// word, and FOURCC("abcd") gives the host value to compare it with).
#pragma once

#include "qx_types.h"

// ---- byte order ---------------------------------------------------------------------------
// Each converts between big-endian storage and the host's order and is its own inverse.
s16 M2I_S(u16 v);
u32 M2I_L(u32 v);
u64 M2I_LL(u64 v);
void M2I_F(float *f);  // swaps the four bytes of a 32-bit real in place (null: nothing)

// ---- 16.16 fixed point --------------------------------------------------------------------
// High 16 bits as the unsigned integer part, low 16 bits / 65535 as the fraction.
double FIXED_TO_FLOAT(u32 f);
// Integer part in the high 16 bits, fraction x 65535 (truncated) in the low 16 bits;
// negative values are the negation of their magnitude's form.
s32 FLOAT_TO_FIXED(double x);

// ---- sorting and searching ----------------------------------------------------------------
using QX_QSORT_COMPARE_PROC = s16 (*)(s32 i, s32 j, void *data);
using QX_QSORT_SWAP_PROC = void (*)(s32 i, s32 j, void *data);
// Sorts the items first .. count - 1 in place through compare and swap; nothing happens
// when count is 1 or less or first is not below count - 1.
void QSORT(s32 first, s32 count, QX_QSORT_COMPARE_PROC compare, QX_QSORT_SWAP_PROC swap, void *data);

using QX_BSEARCH_COMPARE_PROC = s16 (*)(const void *key, const void *element);
using QX_BSEARCH_COMPARE_EXT_PROC = s16 (*)(const void *key, const void *element, void *ctx1, void *ctx2);
// Binary search in an array block (MEM_DB) ordered by compare. *index holds on entry the
// lowest index to consider; on return the first element equal to the key (true) or the
// insertion point (false). count 0 means the block's own element count.
bool BSEARCH_EXEXTENDED(const void *key, u32 *index, const void *block, s32 size, QX_BSEARCH_COMPARE_EXT_PROC compare,
                        void *ctx1, void *ctx2, u32 count);
bool BSEARCH(const void *key, u32 *index, const void *block, s32 size, QX_BSEARCH_COMPARE_PROC compare);

// ---- bits ---------------------------------------------------------------------------------
// Nonzero when bit (0 to 7) of value is set.
u8 BB_GETBIT(u8 value, s16 bit);
void BB_SETBIT(u16 *word, u16 bit);
// Bits first .. last of value, shifted down by first.
s16 BB_GETBITFIELDVALUE(u16 value, u16 first, s16 last);
