/*
 * Converts text between single-byte cp1252 and UTF-8, with a Unicode code point as the step
 * between. Encoding cannot fail, since each byte has a code point; decoding puts a replacement
 * where the UTF-8 is malformed or the character has no cp1252 byte.
 */
#include "cp1252.h"

namespace cp1252 {

namespace {
// 0x80..0x9F; the rest of the page equals Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}  // namespace

char32_t to_unicode(u8 b) {
  if (b >= 0x80 && b < 0xA0) return kHigh[b - 0x80];
  return b;
}

bool from_unicode(char32_t c, u8 &out) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    out = u8(c);
    return true;
  }
  // Of U+0080 to U+009F only the five the table maps to themselves, such as U+0081, are found
  // here; `out` stays untouched on failure.
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) {
      out = u8(0x80 + i);
      return true;
    }
  return false;
}

void append_utf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string to_utf8(const u8 *text, std::size_t len) {
  std::string out;
  out.reserve(len);
  for (std::size_t i = 0; i < len; ++i) append_utf8(out, to_unicode(text[i]));
  return out;
}

// Needs i < s.size(). Failure moves `i` one byte only, so decoding resumes at the very next byte.
bool decode_utf8(std::string_view s, std::size_t &i, char32_t &out) {
  const auto b0 = u8(s[i]);
  int n;
  char32_t c;
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 1, c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2, c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3, c = b0 & 0x07;
  } else {
    ++i;
    return false;
  }
  if (i + n >= s.size()) {
    ++i;
    return false;
  }
  for (int k = 1; k <= n; ++k) {
    const auto b = u8(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Refuse overlong forms, surrogates and values past Unicode.
  static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  // C0 80 decodes to 0, below kMin[1], and is refused.
  if (c < kMin[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    ++i;
    return false;
  }
  out = c;
  i += n + 1;
  return true;
}

std::string from_utf8(std::string_view utf8, char replacement, bool *lossless) {
  std::string out;
  out.reserve(utf8.size());
  bool ok = true;
  // No increment: decode_utf8 advances `i` on every path. A valid but unmappable character costs
  // one replacement, a broken sequence possibly one per byte.
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c;
    u8 b;
    if (decode_utf8(utf8, i, c) && from_unicode(c, b)) {
      out += char(b);
    } else {
      out += replacement;
      ok = false;
    }
  }
  if (lossless) *lossless = ok;
  return out;
}

}  // namespace cp1252
