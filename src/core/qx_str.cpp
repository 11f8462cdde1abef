/*
 * Works on length-prefixed strings of at most 255 bytes, with byte 0 holding the length, and on
 * their conversions to and from C strings, UTF-16, UTF-8, numbers, hex and dump text. Most writers
 * end in set_bytes, which cuts at 255 and tolerates overlap, while or_empty lets many readers take
 * null as an empty string. The comparisons and searches share templates that differ only in the
 * byte mapping, fold or same. Strings from resource lists pass through fetch_string, which
 * serialises access to the resource reader. STR_HAS_VALID_FORMAT walks a pattern and a text side
 * by side with two cursors.
 */
#include "qx_str.h"

#include <locale.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bytes.h"
#include "cp1252.h"
#include "qx_core_error.h"
#include "res.h"

const u32 gMacCodePage = 1252;

// Shared result buffers of GETRESSTR and GETRESSTR2; each call overwrites its own buffer, so a
// caller that needs the text longer must copy it.
Str255 gSTRINGBUF;
Str255 gSTRINGBUF2;

namespace {

constexpr u8 kEmpty[1] = {0};

inline ConstStringPtr or_empty(ConstStringPtr s) { return s ? s : kEmpty; }

// Table-free fold: 'a'-'z' and 0xC0-0xFF lose bit 0x20.
inline u8 fold(u8 c) { return ((c >= 'a' && c <= 'z') || c >= 0xC0) ? u8(c & ~0x20) : c; }
// The identity mapping. It selects the case-sensitive versions of the templates below and serves
// as the normaliser for digit ranges.
inline u8 same(u8 c) { return c; }

// Sets dst to n bytes from p (which may lie inside dst).
void set_bytes(StringPtr dst, const u8 *p, std::size_t n) {
  // Longer input is cut without notice; callers that must report a loss compare the size
  // themselves, as STR_FROM_UTF8 does.
  if (n > 255) n = 255;
  if (n) std::memmove(dst + 1, p, n);
  // The length is written after the move, because p may point into dst and the source must still
  // be intact when it is read.
  dst[0] = u8(n);
}

void set_text(StringPtr dst, std::string_view s) {
  if (dst) set_bytes(dst, reinterpret_cast<const u8 *>(s.data()), s.size());
}

// Three-way compare of mapped bytes: -1, 0 or 1 for a before, equal to or after b. When one string
// is the start of the other, the shorter sorts first. The order is that of the byte codes after F,
// not a language's collation.
template <u8 (*F)(u8)>
s16 compare(const u8 *a, std::size_t la, const u8 *b, std::size_t lb) {
  const std::size_t n = la < lb ? la : lb;
  for (std::size_t i = 0; i < n; ++i) {
    const u8 x = F(a[i]), y = F(b[i]);
    if (x != y) return x > y ? 1 : -1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// Answers 0 when text starts with prefix. Otherwise the sign places text relative to prefix, the
// reverse of compare(prefix, text): prefix "B" against text "A" gives -1. A text that ends before
// the prefix does also gives -1, and an empty prefix matches everything.
template <u8 (*F)(u8)>
s16 compare_begin(ConstStringPtr prefix, ConstStringPtr text) {
  prefix = or_empty(prefix);
  text = or_empty(text);
  for (std::size_t k = 1; k <= prefix[0]; ++k) {
    if (k > text[0]) return -1;
    const u8 p = F(prefix[k]), t = F(text[k]);
    if (p != t) return p > t ? -1 : 1;
  }
  return 0;
}

// Answers the 1-based position of the first match, or 0 for none; an empty needle is found at 1.
template <u8 (*F)(u8)>
s16 instr(ConstStringPtr needle, ConstStringPtr hay) {
  needle = or_empty(needle);
  hay = or_empty(hay);
  const std::size_t n = needle[0], h = hay[0];
  if (n == 0) return 1;
  if (n > h) return 0;
  if constexpr (F == same) {
    // Each place the first character occurs is found by memchr and checked by memcmp: a
    // scan's contains test runs this once a record.
    const u8 *p = hay + 1, *const last = hay + 1 + (h - n);
    // last is the final start at which the whole needle still fits, which keeps memcmp inside hay.
    // For "ab" in "xab", h - n is 1, so starts 1 and 2 are tried and the answer is 2.
    while (p <= last) {
      p = static_cast<const u8 *>(std::memchr(p, needle[1], std::size_t(last - p) + 1));
      if (!p) return 0;
      if (std::memcmp(p + 1, needle + 2, n - 1) == 0) return s16(p - hay);
      ++p;
    }
    return 0;
  }
  // With folding, the bytes to look for differ in case, so each start is compared mapped byte by
  // mapped byte.
  for (std::size_t s = 1; s + n - 1 <= h; ++s) {
    std::size_t k = 0;
    while (k < n && F(hay[s + k]) == F(needle[1 + k])) ++k;
    if (k == n) return s16(s);
  }
  return 0;
}

std::string to_dec(u64 v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  return buf;
}

// Keeps the leading zeros of a decimal fraction: a remainder of 5 at width 3 gives "005", without
// which 1.005 would read as 1.5.
std::string pad_dec(u64 v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(v));
  return buf;
}

// The C "decimal integer at the start" reading: spaces, an optional sign, digits.
// Answers the magnitude (saturated) and the sign; `digits` tells whether any were read.
struct IntRead {
  u64 magnitude = 0;
  bool negative = false;
  bool digits = false;
  std::size_t end = 0;  // index just past what was read
};

// Never fails: without digits the magnitude and end are 0, but negative still reflects a sign that
// was read. PSTRING_TO_FLOAT depends on the sign and the magnitude being kept apart.
IntRead read_int(const u8 *p, std::size_t n) {
  IntRead r;
  std::size_t i = 0;
  while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  if (i < n && (p[i] == '+' || p[i] == '-')) r.negative = p[i++] == '-';
  while (i < n && p[i] >= '0' && p[i] <= '9') {
    r.digits = true;
    const u64 d = u64(p[i] - '0');
    // The test runs before the multiplication, so the value sticks at the largest u64 instead of
    // wrapping; the remaining digits are still consumed and end stays right.
    r.magnitude = r.magnitude > (~u64(0) - d) / 10 ? ~u64(0) : r.magnitude * 10 + d;
    ++i;
  }
  r.end = r.digits ? i : 0;
  return r;
}

// Both hooks are atomic so that they can be set while another thread reads them; null means no
// dump output and '/' as the date separator.
std::atomic<QX_STR_DUMP_WRITER> gDumpWriter{nullptr};
std::atomic<u8 (*)()> gDateSepProc{nullptr};

}  // namespace

// ---------------------------------------------------------------- character classes

Boolean CHAR_IS_NUMBER(u8 c) { return c >= '0' && c <= '9'; }
Boolean CHAR_IS_UPPER(u8 c) { return c >= 'A' && c <= 'Z'; }
Boolean CHAR_IS_LOWER(u8 c) { return c >= 'a' && c <= 'z'; }
Boolean CHAR_IS_ALPHA(u8 c) { return CHAR_IS_UPPER(c) || CHAR_IS_LOWER(c); }
Boolean CHAR_IS_BIN(u8 c) { return c == '0' || c == '1'; }
Boolean CHAR_IS_OCT(u8 c) { return c >= '0' && c <= '7'; }
Boolean CHAR_IS_HEX(u8 c) { return CHAR_IS_NUMBER(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
Boolean CHAR_IS_VALID(u8 c) { return c >= 0x20 && c <= 0x7E; }
// The hyphen counts as part of a word, so STR_CLEANUP_EXTENDED keeps it and a %M run in a format
// pattern swallows it.
Boolean CHAR_IS_WORDPART(u8 c) { return CHAR_IS_ALPHA(c) || CHAR_IS_NUMBER(c) || c == '-'; }
Boolean CHAR_IS_TEXTPART(u8 c) { return CHAR_IS_WORDPART(c) || c == '_' || c == ' ' || c == '\''; }
// Changes ASCII letters only. fold also maps 0xC0-0xFF, so accented letters that STR_COMPARE
// treats as equal are left alone here.
u8 CHAR_TO_UPPER(u8 c) { return CHAR_IS_LOWER(c) ? u8(c - 32) : c; }
u8 CHAR_TO_LOWER(u8 c) { return CHAR_IS_UPPER(c) ? u8(c + 32) : c; }

// ---------------------------------------------------------------- copy, join, cut

void STR_COPY(StringPtr dst, ConstStringPtr src) {
  if (!dst || !src || dst == src) return;
  std::memmove(dst, src, std::size_t(src[0]) + 1);
}

// All or nothing: when the joined length would pass 255, dst stays unchanged and the answer is
// false.
Boolean STR_ADD(StringPtr dst, ConstStringPtr src) {
  if (!dst || !src) return false;
  const std::size_t len = dst[0], add = src[0];
  if (len + add > 255) return false;
  if (add) std::memmove(dst + 1 + len, src + 1, add);  // src may be dst itself
  dst[0] = u8(len + add);
  return true;
}

// The third parameter is ignored. A number that does not fit is left out whole, since STR_ADD
// never appends a part.
void STR_ADD_NUM(StringPtr dst, s64 value, u32) {
  Str255 num;
  NUM_TO_STRING(value, num);
  STR_ADD(dst, num);
}

void STR_FROM_CP1252(std::string_view text, StringPtr dst) { set_text(dst, text); }

// Fills a fixed-size field: one length byte, the text cut to slot - 1, and zeros to the end so
// that no old bytes remain. The slot is cleared before the copy, so src must not lie inside it.
void STR_SLOT_COPY(u8 *dst, std::size_t slot, ConstStringPtr src) {
  if (!dst || slot == 0) return;
  std::size_t n = src ? src[0] : 0;
  if (n > slot - 1) n = slot - 1;
  std::memset(dst, 0, slot);
  dst[0] = u8(n);
  if (n) std::memcpy(dst + 1, src + 1, n);
}

void STR_SLOT_COPYC(u8 *dst, std::size_t slot, const char *src) {
  if (!dst || slot == 0) return;
  const std::size_t n = src ? strnlen(src, slot - 1) : 0;
  std::memset(dst, 0, slot);
  dst[0] = u8(n);
  if (n) std::memcpy(dst + 1, src, n);
}

// Text longer than max is shortened to end in dots, with max as the total length: "abcdefgh" at
// max 6 becomes "abc...". Below 3 only dots remain, so max 2 gives "..".
void STR_COPY_MAX(StringPtr dst, ConstStringPtr src, s16 max) {
  if (!dst || !src) return;
  const std::size_t m = max < 0 ? 0 : (max > 255 ? 255 : std::size_t(max));
  const std::size_t len = src[0];
  if (len <= m) {
    set_bytes(dst, src + 1, len);
    return;
  }
  const std::size_t keep = m > 3 ? m - 3 : 0;
  set_bytes(dst, src + 1, keep);
  while (dst[0] < m) dst[++dst[0]] = '.';
}

// Here max limits the length of dst after the append, not the part added. With dst "abc", src
// "defghijk" and max 8, room is 5 and take is 2, giving "abcde...". A dst already at max or beyond
// is left as it is, without dots.
void STR_ADD_MAX(StringPtr dst, ConstStringPtr src, s16 max) {
  if (!dst || !src) return;
  const std::size_t m = max < 0 ? 0 : (max > 255 ? 255 : std::size_t(max));
  const std::size_t len = dst[0], add = src[0];
  if (len + add <= m) {
    STR_ADD(dst, src);
    return;
  }
  if (len >= m) return;
  const std::size_t room = m - len;
  const std::size_t take = room > 3 ? room - 3 : 0;
  if (take) std::memmove(dst + 1 + len, src + 1, take);
  dst[0] = u8(len + take);
  for (int dots = 0; dots < 3 && dst[0] < m; ++dots) dst[++dst[0]] = '.';
}

void STR_LEFT(StringPtr dst, ConstStringPtr src, s16 n) {
  if (!dst) return;
  src = or_empty(src);
  const std::size_t k = n < 0 ? 0 : std::size_t(n);
  set_bytes(dst, src + 1, k < src[0] ? k : src[0]);
}

void STR_RIGHT(StringPtr dst, ConstStringPtr src, s16 n) {
  if (!dst) return;
  src = or_empty(src);
  std::size_t k = n < 0 ? 0 : std::size_t(n);
  if (k > src[0]) k = src[0];
  set_bytes(dst, src + 1 + (src[0] - k), k);
}

// start counts from 0, unlike the 1-based answer of STR_INSTR, so a found position needs 1
// subtracted. "abcdef" with start 2 and n 3 gives "cde"; values out of range are clamped, down to
// an empty result.
void STR_PART(StringPtr dst, ConstStringPtr src, s16 start, s16 n) {
  if (!dst) return;
  src = or_empty(src);
  const std::size_t len = src[0];
  std::size_t s = start < 0 ? 0 : std::size_t(start);
  if (s > len) s = len;
  std::size_t k = n < 0 ? 0 : std::size_t(n);
  if (k > len - s) k = len - s;
  set_bytes(dst, src + 1 + s, k);
}

u8 STR_LEN(ConstStringPtr s) { return s ? s[0] : 0; }

// Compacts in place: out never runs ahead of i, so no byte is overwritten before it is read. The
// length changes only after the loop, which uses it as its bound.
void STR_STRIP_CHAR(StringPtr s, u8 c) {
  if (!s) return;
  std::size_t out = 1;
  for (std::size_t i = 1; i <= s[0]; ++i)
    if (s[i] != c) s[out++] = s[i];
  s[0] = u8(out - 1);
}

// The steps run in a fixed order: trim the ends, drop characters that are not word parts, then
// capitalise. Since dropping joins words, "ab cd" with both later flags becomes "Abcd", not
// "AbCd".
void STR_CLEANUP_EXTENDED(StringPtr s, u32 flags) {
  if (!s) return;
  auto drop_first = [s] {
    // Needs a non-empty string, which the loop condition ensures; at length 0 the byte count would
    // wrap around.
    std::memmove(s + 1, s + 2, std::size_t(s[0]) - 1);
    --s[0];
  };
  // One character goes per pass and both ends are looked at again, so mixed runs such as space,
  // tab, space disappear entirely when their flags are set. The trailing space flag also removes
  // zero bytes; the leading one does not.
  while (s[0]) {
    const u8 last = s[s[0]], first = s[1];
    if ((flags & kSTR_CLEANUP_TRAIL_CRLF) && (last == '\r' || last == '\n')) --s[0];
    else if ((flags & kSTR_CLEANUP_TRAIL_SPACE) && (last == ' ' || last == 0)) --s[0];
    else if ((flags & kSTR_CLEANUP_TRAIL_TAB) && last == '\t') --s[0];
    else if ((flags & kSTR_CLEANUP_LEAD_SPACE) && first == ' ') drop_first();
    else if ((flags & kSTR_CLEANUP_LEAD_CRLF) && (first == '\r' || first == '\n')) drop_first();
    else if ((flags & kSTR_CLEANUP_LEAD_TAB) && first == '\t') drop_first();
    else break;
  }
  if (flags & kSTR_CLEANUP_WORDPARTS_ONLY) {
    std::size_t out = 1;
    for (std::size_t i = 1; i <= s[0]; ++i)
      if (CHAR_IS_WORDPART(s[i])) s[out++] = s[i];
    s[0] = u8(out - 1);
  }
  if (flags & kSTR_CLEANUP_CAPITALIZE) {
    bool in_run = false;
    for (std::size_t i = 1; i <= s[0]; ++i) {
      // Anything but an ASCII letter ends a word, digits and hyphens included: "ab-c1d" becomes
      // "Ab-C1D".
      if (CHAR_IS_ALPHA(s[i])) {
        s[i] = in_run ? CHAR_TO_LOWER(s[i]) : CHAR_TO_UPPER(s[i]);
        in_run = true;
      } else {
        in_run = false;
      }
    }
  }
}

// ---------------------------------------------------------------- NUL-terminated strings

u16 STR_LENC(const char *s) { return s ? u16(strnlen(s, 65535)) : 0; }

// There is no size argument: dst must have room for the text and its terminator. The same holds
// for STR_ADDC and STR_ADDP2C.
void STR_COPYC(char *dst, const char *src) {
  if (!dst || !src) return;
  std::memmove(dst, src, std::strlen(src) + 1);
}

void STR_ADDC(char *dst, const char *src) {
  if (!dst || !src) return;
  std::memmove(dst + std::strlen(dst), src, std::strlen(src) + 1);
}

void STR_ADDP2C(char *dst, ConstStringPtr src) {
  if (!dst || !src) return;
  char *end = dst + std::strlen(dst);
  std::memmove(end, src + 1, src[0]);
  // A counted string carries no terminator, so one has to be added here.
  end[src[0]] = 0;
}

// dst needs up to 256 bytes. The length is saved before the move because dst may be the same
// memory as src, in which case the text slides down over its own length byte.
u16 STR_P2C(ConstStringPtr src, char *dst) {
  if (!dst) return 0;
  src = or_empty(src);
  const std::size_t n = src[0];
  std::memmove(dst, src + 1, n);
  dst[n] = 0;
  return u16(n);
}

// Converting in place works too: the length is measured first, and set_bytes moves the text up by
// one before it writes the length byte.
u8 STR_C2P(const char *src, StringPtr dst) {
  if (!dst) return 0;
  const std::size_t n = src ? strnlen(src, 255) : 0;
  set_bytes(dst, reinterpret_cast<const u8 *>(src), n);
  return u8(n);
}

// ---------------------------------------------------------------- Unicode

Boolean STR_UNI_STR2UNI(ConstStringPtr src, u16 *dst, u32 max, u32) {
  if (!dst || max == 0) return false;
  src = or_empty(src);
  std::size_t n = src[0];
  bool whole = true;
  // max counts units including the terminator, so max 4 leaves room for 3 characters. A longer
  // text is cut, still terminated, and answered with false.
  if (n > max - 1) {
    n = max - 1;
    whole = false;
  }
  for (std::size_t i = 0; i < n; ++i) dst[i] = u16(cp1252::to_unicode(src[1 + i]));
  dst[n] = 0;
  return whole;
}

Boolean STR_UNI_UNI2STR(const u16 *src, StringPtr dst, u32 n, u32) {
  if (!dst) return false;
  dst[0] = 0;
  if (!src) return false;
  // Collected in a local buffer so that dst stays empty when a later unit has no code page
  // equivalent or a 256th character turns up. Reading ends at a zero unit or after n units,
  // whichever comes first.
  Str255 out;
  std::size_t len = 0;
  for (u32 i = 0; i < n && src[i] != 0; ++i) {
    u8 b;
    if (len == 255 || !cp1252::from_unicode(char32_t(src[i]), b)) return false;
    out[1 + len++] = b;
  }
  set_bytes(dst, out + 1, len);
  return true;
}

std::string STR_TO_UTF8(ConstStringPtr src) { return cp1252::to_utf8(or_empty(src)); }

// dst is filled even when the answer is false, which means that the conversion lost something or
// that the text was cut to 255 bytes.
Boolean STR_FROM_UTF8(std::string_view utf8, StringPtr dst) {
  if (!dst) return false;
  bool lossless = true;
  const std::string text = cp1252::from_utf8(utf8, '?', &lossless);
  set_text(dst, text);
  return lossless && text.size() <= 255;
}

// ---------------------------------------------------------------- compare and search

s16 STR_COMPARE(ConstStringPtr a, ConstStringPtr b) {
  a = or_empty(a);
  b = or_empty(b);
  return compare<fold>(a + 1, a[0], b + 1, b[0]);
}

s16 STR_COMPARE_CASE(ConstStringPtr a, ConstStringPtr b) {
  a = or_empty(a);
  b = or_empty(b);
  return compare<same>(a + 1, a[0], b + 1, b[0]);
}

s16 STR_COMPAREC(const char *a, const char *b) {
  if (!a) a = "";
  if (!b) b = "";
  return compare<fold>(reinterpret_cast<const u8 *>(a), std::strlen(a), reinterpret_cast<const u8 *>(b),
                       std::strlen(b));
}

s16 STR_COMPARE_BEGIN(ConstStringPtr prefix, ConstStringPtr text) { return compare_begin<fold>(prefix, text); }
s16 STR_COMPARE_BEGIN_CASE(ConstStringPtr prefix, ConstStringPtr text) { return compare_begin<same>(prefix, text); }

// Compares from the last character backwards and answers 0 when text ends with suffix. The sign
// places suffix relative to text, the other way round from STR_COMPARE_BEGIN. An empty suffix does
// not match (-1), and one longer than text gives 1.
s16 STR_COMPARE_END(ConstStringPtr suffix, ConstStringPtr text) {
  suffix = or_empty(suffix);
  text = or_empty(text);
  const std::size_t ls = suffix[0], lt = text[0];
  if (ls == 0) return -1;
  if (ls > lt) return 1;
  for (std::size_t k = 0; k < ls; ++k) {
    const u8 s = fold(suffix[ls - k]), t = fold(text[lt - k]);
    if (s != t) return s < t ? -1 : 1;
  }
  return 0;
}

// Differs from STR_COMPARE_END in more than case: only the shorter length is compared, so either
// argument may be the ending of the other, and an empty string matches everything.
s16 STR_COMPARE_END_CASE(ConstStringPtr a, ConstStringPtr b) {
  a = or_empty(a);
  b = or_empty(b);
  const std::size_t la = a[0], lb = b[0];
  const std::size_t n = la < lb ? la : lb;
  for (std::size_t k = 0; k < n; ++k) {
    const u8 x = a[la - k], y = b[lb - k];
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

s16 STR_INSTR(ConstStringPtr needle, ConstStringPtr haystack) { return instr<fold>(needle, haystack); }
s16 STR_INSTR_CASE(ConstStringPtr needle, ConstStringPtr haystack) { return instr<same>(needle, haystack); }

// ---------------------------------------------------------------- numbers

void NUM_TO_STRING(s64 value, StringPtr dst) {
  if (!dst) return;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
  set_text(dst, buf);
}

s32 STRING_TO_NUM(ConstStringPtr src, s32 *out) {
  src = or_empty(src);
  const IntRead r = read_int(src + 1, src[0]);
  // Saturate like the C library's long on the 32-bit original.
  s64 v;
  // The magnitude of INT32_MIN is one more than that of INT32_MAX, hence a separate limit for each
  // sign: "-2147483648" is exact, "2147483648" becomes 2147483647.
  if (r.negative) v = r.magnitude > u64(1) << 31 ? INT32_MIN : -s64(r.magnitude);
  else v = r.magnitude > u64(INT32_MAX) ? INT32_MAX : s64(r.magnitude);
  if (out) *out = s32(v);
  return s32(v);
}

void FLOAT_TO_PSTRING_X(double value, StringPtr dst, s8 decimals, u32 flags) {
  if (!dst) return;
  bool exp_form = (flags & kFLOAT_TO_PSTRING_EXP) != 0;
  if (flags & kFLOAT_TO_PSTRING_AUTO) {
    // Picks the form by size: fixed while the power of ten lies within plus or minus decimals. At
    // decimals 2 that is 0.01 to 100, so 12345 has e near 4.09 and comes out as "1.23e+04". Zero
    // has no logarithm and is answered before the test.
    const double e = std::log10(std::fabs(value));
    if (std::isinf(e)) {
      set_text(dst, "0");
      return;
    }
    // Written as a negated range test so that NaN, for which both comparisons are false, takes the
    // exponent form.
    exp_form = !(e >= -double(decimals) && e <= double(decimals));
  }
  if (exp_form) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%8.*e", decimals < 0 ? 0 : int(decimals), value);
    set_text(dst, buf);
    return;
  }
  if (std::isnan(value) || std::isinf(value)) {
    set_text(dst, std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"));
    return;
  }
  // Finer digits than 22 are not held by a double; 10^22 is the last exact power of ten.
  const int d = decimals < 0 ? 0 : (decimals > 22 ? 22 : int(decimals));
  std::string out;
  if (std::signbit(value) && value != 0) out += '-';
  const double mag = std::fabs(value);
  // The whole part and the fraction are printed as separate integers and joined with a literal
  // '.', so the locale's decimal mark does not enter the fixed form.
  double ip = std::trunc(mag);
  const double frac = mag - ip;
  std::string digits;
  if (d == 0) {
    ip = std::round(mag);
  } else if (frac != 0) {
    // Round the scaled fraction (truncating here turned 1.15 into "1.14").
    const double scale = std::pow(10.0, d);
    double f = std::round(frac * scale);
    // Rounding can fill the fraction up: 1.999 at 2 decimals scales to 99.9 and rounds to 100, so
    // 1 is carried into the whole part and the result is "2.00".
    if (f >= scale) {
      ip += 1;
      f -= scale;
    }
    char buf[40];
    // The zero padding holds the place value: 0.05 at 2 decimals gives f = 5 and must print as
    // "05".
    std::snprintf(buf, sizeof buf, "%0*.0f", d, f);
    digits = buf;
    // Trailing zeros go, so 1.5 at 2 decimals gives "1.5". A fraction that rounds to zero keeps
    // its zeros ("3.00" from 3.001), while an exact whole number takes the "0" branch below
    // ("3.0").
    if (f != 0) {
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
    }
  }
  // Large enough for the biggest double, which has 309 digits before the point; set_text then cuts
  // the result to 255.
  char ibuf[400];
  std::snprintf(ibuf, sizeof ibuf, "%.0f", ip);
  out += ibuf;
  if (d != 0) {
    out += '.';
    out += frac == 0 ? std::string("0") : digits;
  }
  set_text(dst, out);
}

void FLOAT_TO_PSTRING(double value, StringPtr dst) { FLOAT_TO_PSTRING_X(value, dst, 2, 0); }

double PSTRING_TO_FLOAT_X(ConstStringPtr src) {
  // 255 characters and the terminator fit exactly.
  char buf[256];
  STR_P2C(src, buf);
  // The C reading with '.' whatever locale the process runs in.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
  return c_locale ? strtod_l(buf, nullptr, c_locale) : std::strtod(buf, nullptr);
}

// Accepts '.' or ',' as the decimal mark, whatever the locale. "-3,25" gives the sign, 3 from
// read_int, then 25 / 100, so -3.25. The first mark of either kind ends the whole part: "1,234.5"
// reads as 1.234.
double PSTRING_TO_FLOAT(ConstStringPtr src) {
  src = or_empty(src);
  const u8 *p = src + 1;
  const std::size_t n = src[0];
  std::size_t i = 0;
  bool negative = false;
  if (i < n && p[i] == '-') {
    negative = true;
    ++i;
  }
  std::size_t mark = i;
  while (mark < n && p[mark] != '.' && p[mark] != ',') ++mark;
  const IntRead ir = read_int(p + i, mark - i);
  double value = double(ir.magnitude);
  // read_int accepts a sign of its own, for instance after leading spaces, so the two signs are
  // combined: "--5" reads as 5.
  if (ir.negative) negative = !negative;
  if (mark < n) {
    // Only the digits right after the mark make the fraction, however many there are.
    double frac = 0, scale = 1;
    for (std::size_t k = mark + 1; k < n && CHAR_IS_NUMBER(p[k]); ++k) {
      frac = frac * 10 + (p[k] - '0');
      scale *= 10;
    }
    value += frac / scale;
  }
  return negative ? -value : value;
}

// Any other character answers 0, the same as '0'; callers that must tell them apart check
// CHAR_IS_HEX first.
u8 HEX_CHAR2NIBBLE(u8 c) {
  if (c >= '0' && c <= '9') return u8(c - '0');
  if (c >= 'A' && c <= 'F') return u8(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return u8(c - 'a' + 10);
  return 0;
}

u8 HEX_NIBBLE2CHAR(u8 n) { return u8("0123456789abcdef"[n & 15]); }
u8 HEX_NIBBLE2CHAR_UPPER(u8 n) { return u8("0123456789ABCDEF"[n & 15]); }

// Reads at most the first 8 characters, which fill the 32 bits; later ones are ignored. A
// character that is not hex still shifts in a zero digit, so "1G" gives 0x10.
u32 HEX_STRING2LONG(ConstStringPtr src) {
  src = or_empty(src);
  const std::size_t n = src[0] < 8 ? src[0] : 8;
  u32 v = 0;
  for (std::size_t i = 1; i <= n; ++i) v = (v << 4) | HEX_CHAR2NIBBLE(src[i]);
  return v;
}

namespace {
// Writes exactly `digits` characters, highest nibble first, so dst needs digits + 1 bytes. The
// shifted value keeps its higher bits in nib; the nibble functions mask them off.
void hex_digits(u32 value, int digits, bool upper, StringPtr dst) {
  if (!dst) return;
  dst[0] = u8(digits);
  for (int i = 0; i < digits; ++i) {
    const u8 nib = u8(value >> (4 * (digits - 1 - i)));
    dst[1 + i] = upper ? HEX_NIBBLE2CHAR_UPPER(nib) : HEX_NIBBLE2CHAR(nib);
  }
}
}  // namespace

void HEX_BYTE2STRING(u8 value, StringPtr dst) { hex_digits(value, 2, false, dst); }
void HEX_WORD2STRING(u16 value, StringPtr dst) { hex_digits(value, 4, false, dst); }
void HEX_WORD2STRING_UPPER(u16 value, StringPtr dst) { hex_digits(value, 4, true, dst); }
void HEX_LONG2STRING(u32 value, StringPtr dst) { hex_digits(value, 8, false, dst); }
void HEX_LONG2STRING_UPPER(u32 value, StringPtr dst) { hex_digits(value, 8, true, dst); }

namespace {
bool fetch_string(s16 list_id, s16 index, StringPtr dst);
}

// Uses decimal units and prints the remainder in full, without rounding: 1500 gives "1.500 Kb",
// 1,500,000 gives "1.500000 Mb" and 1,000,000 gives "1 Mb". Zero takes its text from a resource
// string, and dst is empty when that cannot be fetched.
void BYTECOUNT_TO_STRING(u64 count, StringPtr dst) {
  if (!dst) return;
  if (count == 0) {
    fetch_string(2054, 1, dst);
    return;
  }
  // A unit applies to counts greater than `above`. width is the number of zeros in div, so that
  // the padded remainder reads as a decimal fraction.
  struct Unit {
    u64 above, div;
    int width;
    const char *name;
  };
  static constexpr Unit kUnits[] = {
      {999'999'999, 1'000'000'000, 9, " Gb"},
      {999'999, 1'000'000, 6, " Mb"},
      {1000, 1000, 3, " Kb"},
  };
  // The units run from largest to smallest and the first match wins, so the order of the table
  // matters.
  for (const Unit &u : kUnits) {
    if (count > u.above) {
      std::string s = to_dec(count / u.div);
      if (count % u.div) s += "." + pad_dec(count % u.div, u.width);
      set_text(dst, s + u.name);
      return;
    }
  }
  set_text(dst, count == 1000 ? std::string("1 Kb") : to_dec(count) + " bytes");
}

void NUM_TO_BYTESIZESTRING(u64 count, StringPtr dst) {
  if (!dst) return;
  if (count < 1024) {
    set_text(dst, to_dec(count) + " b");
    return;
  }
  static constexpr const char *kUnits[] = {" k", " M", " G", " T", " P", " E"};
  u64 v = count;
  std::size_t step = 0;
  // Each step divides by 1024, but the value is then split at 1000 to get three decimals: 2048
  // gives "2.048 k", and 1,048,576 shifts once to 1024 and gives "1.024 M".
  while (v > 1'024'000) {
    v >>= 10;
    ++step;
  }
  // 2^64 >> 50 is below 1,024,000, so step stops at 5.
  set_text(dst, to_dec(v / 1000) + "." + pad_dec(v % 1000, 3) + kUnits[step]);
}

// ---------------------------------------------------------------- dumps

void DUMP_MAKE_LINE(const void *src, s16 n, StringPtr dst) {
  if (!dst) return;
  dst[0] = 0;
  if (!src || n <= 0) return;
  const std::size_t k = n > 63 ? 63 : std::size_t(n);  // 4k + 1 characters must fit in 255
  const u8 *p = static_cast<const u8 *>(src);
  std::size_t o = 1;
  // Two bytes 0x41 and 0x00 give "41 00  A.": hex pairs separated by spaces, two spaces, then the
  // printable characters with '.' for the rest.
  for (std::size_t i = 0; i < k; ++i) {
    if (i) dst[o++] = ' ';
    dst[o++] = HEX_NIBBLE2CHAR_UPPER(u8(p[i] >> 4));
    dst[o++] = HEX_NIBBLE2CHAR_UPPER(p[i]);
  }
  dst[o++] = ' ';
  dst[o++] = ' ';
  for (std::size_t i = 0; i < k; ++i) dst[o++] = CHAR_IS_VALID(p[i]) ? p[i] : '.';
  dst[0] = u8(o - 1);
}

void QX_STR_SET_DUMP_WRITER(QX_STR_DUMP_WRITER writer) { gDumpWriter.store(writer); }

// Sends a heading and then one line for each 16 bytes, so 40 bytes make lines of 16, 16 and 8. A
// negative count is reported even when no writer is set; without a writer or a window nothing is
// output.
void DUMP_DATA(const void *src, s32 count, QX_WINDOW *window) {
  if (!src) return;
  if (count < 0) {
    QX_CORE_ERROR(QXP("Negative dump length"), count, QXP("DUMP_DATA"));
    return;
  }
  const QX_STR_DUMP_WRITER writer = gDumpWriter.load();
  if (!writer || !window) return;
  Str255 line, hex;
  set_text(line, "Data ");
  STR_ADD_NUM(line, count);
  STR_ADD(line, QXP(" ["));
  HEX_WORD2STRING(u16(count), hex);
  STR_ADD(line, hex);
  STR_ADD(line, QXP("] bytes \r"));
  writer(window, line);
  const u8 *p = static_cast<const u8 *>(src);
  for (s32 off = 0; off < count; off += 16) {
    const s32 n = count - off < 16 ? count - off : 16;
    DUMP_MAKE_LINE(p + off, s16(n), line);
    // A full line of 16 bytes is 65 characters long, which leaves room for the return.
    line[++line[0]] = '\r';
    writer(window, line);
  }
}

// ---------------------------------------------------------------- resource strings

u16 STR_LIST_COUNT(const void *list, u64 size) {
  if (!list || size < 2) return 0;
  return bytes::get_u16_be(static_cast<const u8 *>(list));
}

// The list is a big-endian 16-bit count followed by counted strings back to back, so reaching an
// entry means walking over those before it. For 00 02 01 41 02 42 43 and index 2, off goes from 2
// to 4 and the result is "BC". On false dst is empty.
Boolean STR_LIST_GET(const void *list, u64 size, s16 index, StringPtr dst) {
  if (!dst) return false;
  dst[0] = 0;
  const u16 count = STR_LIST_COUNT(list, size);
  if (index < 1 || index > count) return false;
  const u8 *p = static_cast<const u8 *>(list);
  u64 off = 2;
  for (s16 i = 1; i < index; ++i) {
    if (off >= size) return false;
    off += 1 + u64(p[off]);
  }
  // off < size is tested first because size - off - 1 is unsigned and would wrap. The second test
  // refuses an entry whose length byte reaches past the end of the list.
  if (off >= size || p[off] > size - off - 1) return false;
  set_bytes(dst, p + off + 1, p[off]);
  return true;
}

namespace {

// The resource reader keeps state of its own; BYTECOUNT_TO_STRING may fetch from any thread.
std::mutex gResLock;

// dst must not be null; the callers see to that. It is emptied first, so every failure leaves an
// empty string.
bool fetch_string(s16 list_id, s16 index, StringPtr dst) {
  dst[0] = 0;
  std::lock_guard<std::mutex> g(gResLock);
  if (CurResFile() == 0) {
    // One attempt to open the application's file when nothing has opened it yet.
    static bool tried = false;
    // After the first attempt, later calls fail at once for as long as no resource file is open.
    // The flag is guarded by gResLock.
    if (tried) return false;
    tried = true;
    if (RES_OPEN_APP_FILE() < 0) return false;
  }
  ResHandle h = Get1Resource(FOURCC("STR#"), list_id);
  if (!h) return false;
  const u32 size = RES_HANDLE_SIZE(h);
  const u16 count = STR_LIST_COUNT(h->data, size);
  bool ok = STR_LIST_GET(h->data, size, index, dst);
  // An index outside the list fails quietly; only an entry that the count promises but the data
  // cannot supply is reported. gResLock is still held here and is not recursive, so the error
  // report must not fetch a string through this function.
  if (!ok && index >= 1 && index <= count) {
    Str255 msg;
    set_text(msg, "Damaged string list ");
    STR_ADD_NUM(msg, list_id);
    QX_CORE_ERROR(msg, index, QXP("GETRESSTR"));
  }
  ReleaseResource(h);
  return ok;
}

}  // namespace

StringPtr GETRESSTR(s16 list_id, s16 index) {
  fetch_string(list_id, index, gSTRINGBUF);
  return gSTRINGBUF;
}

// Has its own buffer so that a caller can hold two resource strings at once, one from each
// function.
StringPtr GETRESSTR2(s16 list_id, s16 index) {
  fetch_string(list_id, index, gSTRINGBUF2);
  return gSTRINGBUF2;
}

// ---------------------------------------------------------------- input format

void QX_STR_SET_DATE_SEP_PROC(u8 (*proc)()) { gDateSepProc.store(proc); }

namespace {

u8 date_separator() {
  u8 (*proc)() = gDateSepProc.load();
  return proc ? proc() : u8('/');
}

// Pattern cursor over a counted string, 1-based.
struct Pat {
  ConstStringPtr s;
  std::size_t i;
  // at(k) does no bounds check, so more(k) has to be true before it is called.
  bool more(std::size_t k = 0) const { return i + k <= s[0]; }
  u8 at(std::size_t k = 0) const { return s[i + k]; }
};

// "#x-y" with single bound characters of class `is`; absent suffix leaves lo/hi alone.
bool range_suffix(Pat &p, Boolean (*is)(u8), u8 (*norm)(u8), u8 &lo, u8 &hi) {
  // A '#' right after a code that takes a suffix is always read as the start of one, never as a
  // literal.
  if (!p.more() || p.at() != '#') return true;
  if (!p.more(3) || p.at(2) != '-') return false;
  const u8 a = p.at(1), b = p.at(3);
  if (!is(a) || !is(b) || norm(a) > norm(b)) return false;
  // The bounds are normalised like the text, so "%A#b-d" and "%A#B-D" both accept 'c' and 'C'.
  // They are written only once the whole suffix has proved valid.
  lo = norm(a);
  hi = norm(b);
  p.i += 4;
  return true;
}

// Needs at least one digit; values too large for u64 stick at its maximum.
bool read_decimal(Pat &p, u64 &v) {
  if (!p.more() || !CHAR_IS_NUMBER(p.at())) return false;
  v = 0;
  while (p.more() && CHAR_IS_NUMBER(p.at())) {
    const u64 d = u64(p.at() - '0');
    v = v > (~u64(0) - d) / 10 ? ~u64(0) : v * 10 + d;
    ++p.i;
  }
  return true;
}

// "#min-max" with decimal numbers.
bool count_suffix(Pat &p, u64 &lo, u64 &hi) {
  if (!p.more() || p.at() != '#') return true;
  ++p.i;
  u64 a, b;
  if (!read_decimal(p, a) || !p.more() || p.at() != '-') return false;
  ++p.i;
  if (!read_decimal(p, b) || a > b) return false;
  lo = a;
  hi = b;
  return true;
}

}  // namespace

// Checks the whole text against the pattern. "%N#2-4-%A" accepts "123-x": the run of three digits
// lies within 2 to 4, '-' matches itself and 'x' is a letter. text is modified even when the
// answer is false, as its trailing spaces are removed first.
Boolean STR_HAS_VALID_FORMAT(ConstStringPtr pattern, StringPtr text, Boolean fix_spaces) {
  if (!pattern || !text || pattern[0] == 0) return false;
  STR_CLEANUP_EXTENDED(text, kSTR_CLEANUP_TRAIL_SPACE);
  if (text[0] == 0) return false;

  Pat p{pattern, 1};
  std::size_t j = 1;
  // An excess space in the text: deleted with fix_spaces, else stepped over.
  auto excess_space = [&]() -> bool {
    if (!fix_spaces) {
      ++j;
      return true;
    }
    if (text[0] < 2) {
      text[0] = 0;
      return false;
    }
    // Closes the gap and leaves j where it is, now on the next character. "12 34" against
    // "%D%D%D%D" is accepted either way, but only with fix_spaces does text become "1234".
    std::memmove(text + j, text + j + 1, std::size_t(text[0]) - j);
    --text[0];
    return true;
  };
  // Takes the longest run and never gives characters back, so "%N%D" fails on "123" because %N
  // uses up all the digits. A run longer than hi fails instead of being split.
  auto run = [&](Boolean (*is)(u8), u64 lo, u64 hi) -> bool {
    std::size_t n = 0;
    while (j <= text[0] && is(text[j])) {
      ++j;
      ++n;
    }
    return n > 0 && n >= lo && n <= hi;
  };
  auto one = [&](Boolean (*is)(u8)) -> bool {
    if (!is(text[j])) return false;
    ++j;
    return true;
  };

  while (p.more() && j <= text[0]) {
    const u8 pc = p.at(), tc = text[j];
    if (pc != '%') {
      // Literals match without regard to ASCII case. A space in the pattern takes one space of the
      // text; further ones count as excess.
      if (CHAR_TO_UPPER(pc) == CHAR_TO_UPPER(tc)) {
        ++p.i;
        ++j;
      } else if (tc == ' ') {
        if (!excess_space()) return false;
      } else {
        return false;
      }
      continue;
    }
    // Tested before the code is looked at, so even %T, whose class includes the space, cannot
    // start on one; spaces inside its run are ordinary characters.
    if (tc == ' ') {
      if (!excess_space()) return false;
      continue;
    }
    if (!p.more(1)) return false;
    const u8 code = CHAR_TO_UPPER(p.at(1));
    // Moves past the code first, since the suffix readers expect the cursor on a possible '#'.
    p.i += 2;
    bool ok;
    switch (code) {
      case '%':
        ok = tc == '%';
        if (ok) ++j;
        break;
      case 'A': {
        u8 lo = 'A', hi = 'Z';
        ok = range_suffix(p, CHAR_IS_ALPHA, CHAR_TO_UPPER, lo, hi) && CHAR_IS_ALPHA(tc) &&
             CHAR_TO_UPPER(tc) >= lo && CHAR_TO_UPPER(tc) <= hi;
        if (ok) ++j;
        break;
      }
      case 'D': {
        u8 lo = '0', hi = '9';
        ok = range_suffix(p, CHAR_IS_NUMBER, same, lo, hi) && CHAR_IS_NUMBER(tc) && tc >= lo && tc <= hi;
        if (ok) ++j;
        break;
      }
      case 'B': ok = one(CHAR_IS_BIN); break;
      case 'H': ok = one(CHAR_IS_HEX); break;
      case 'O': ok = one(CHAR_IS_OCT); break;
      case 'W': ok = one(CHAR_IS_WORDPART); break;
      case 'S':
        ok = tc == '-' || tc == date_separator();
        if (ok) ++j;
        break;
      case 'M':
      case 'N':
      case 'T': {
        // Without a suffix any run from 1 character up will do, as 256 is more than a text can
        // hold.
        u64 lo = 1, hi = 256;
        Boolean (*is)(u8) = code == 'M' ? CHAR_IS_WORDPART : (code == 'N' ? CHAR_IS_NUMBER : CHAR_IS_TEXTPART);
        ok = count_suffix(p, lo, hi) && run(is, lo, hi);
        break;
      }
      case 'V': {
        // Here the suffix limits the value, not the number of digits: "%V#1-31" accepts "07" and
        // refuses "32".
        u64 lo = 0, hi = ~u64(0);
        ok = count_suffix(p, lo, hi) && CHAR_IS_NUMBER(tc);
        if (ok) {
          u64 v = 0;
          while (j <= text[0] && CHAR_IS_NUMBER(text[j])) {
            const u64 d = u64(text[j] - '0');
            v = v > (~u64(0) - d) / 10 ? ~u64(0) : v * 10 + d;
            ++j;
          }
          ok = v >= lo && v <= hi;
        }
        break;
      }
      default: ok = false; break;
    }
    if (!ok) return false;
  }
  // Both sides must be used up: leftover text fails, and so does leftover pattern. As the text has
  // lost its trailing spaces, a pattern that ends in a literal space can never match.
  return !p.more() && j > text[0];
}
