// File-system stand-in: counted cp1252 names to UTF-8 components and back.
#include "fs_internal.h"


#include <climits>
#include <cstdio>

#include "cp1252.h"
#include "pstr.h"

namespace fs_detail {

// ---------------------------------------------------------------- names

static bool hex_digit(char c, u32 &v) {
  if (c >= '0' && c <= '9') v = u32(c - '0');
  else if (c >= 'A' && c <= 'F') v = u32(c - 'A' + 10);
  else return false;
  return true;
}

static bool representable(char32_t c) {
  u8 b;
  return cp1252::from_unicode(c, b);
}

// The escape that starts after a '%' at s[j]: "u{HEX}" for a code point cp1252 cannot hold
// (or '%' itself), "x{HH}" for a byte that is not UTF-8. Only the form this code writes
// counts (upper-case hex, no leading zeros), so every other text stays literal.
enum class Esc { none, code, byte };
static Esc parse_escape(std::string_view s, std::size_t j, u32 &value, std::size_t &len) {
  if (j >= s.size()) return Esc::none;
  char kind = s[j];
  if ((kind != 'u' && kind != 'x') || j + 1 >= s.size() || s[j + 1] != '{') return Esc::none;
  std::size_t k = j + 2;
  u32 v = 0;
  std::size_t digits = 0;
  while (k < s.size() && s[k] != '}') {
    u32 d;
    if (!hex_digit(s[k], d) || digits == 6) return Esc::none;
    if (digits == 0 && d == 0) return Esc::none;
    v = (v << 4) | d;
    ++digits;
    ++k;
  }
  if (k >= s.size() || digits == 0) return Esc::none;
  len = k + 1 - j;
  value = v;
  if (kind == 'x') return digits == 2 && v >= 0x80 ? Esc::byte : Esc::none;
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return Esc::none;
  if (v == '%' || !representable(char32_t(v))) return Esc::code;
  return Esc::none;
}

static void append_hex(std::string &out, u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  out += buf;
}

OSErr name_to_unix(ConstStringPtr name, std::string &out) {
  out.clear();
  if (!name || name[0] == 0) return bdNamErr;
  std::string_view s = pstr::view(name);
  for (std::size_t i = 0; i < s.size();) {
    u8 b = u8(s[i]);
    if (b == 0 || b == ':') return bdNamErr;
    if (b == '/') {
      out += ':';
      ++i;
      continue;
    }
    if (b == '%') {
      u32 v;
      std::size_t len;
      Esc e = parse_escape(s, i + 1, v, len);
      if (e == Esc::code) {
        cp1252::append_utf8(out, char32_t(v));
        i += 1 + len;
        continue;
      }
      if (e == Esc::byte) {
        out += char(v);
        i += 1 + len;
        continue;
      }
    }
    cp1252::append_utf8(out, cp1252::to_unicode(b));
    ++i;
  }
  if (out == "." || out == ".." || out.size() > NAME_MAX) return bdNamErr;
  return noErr;
}

static bool unix_name_valid(std::string_view s) {
  // Longer names cannot exist on disk and could not be written back.
  if (s.empty() || s == "." || s == ".." || s.size() > NAME_MAX) return false;
  return s.find('/') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

std::string escaped_name(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      u32 v;
      std::size_t len;
      if (parse_escape(s, i + 1, v, len) != Esc::none) {
        r += "%u{25}";
        ++i;
        continue;
      }
    }
    std::size_t at = i;
    char32_t c;
    if (!cp1252::decode_utf8(s, i, c)) {
      r += "%x{";
      append_hex(r, u8(s[at]));
      r += '}';
      continue;
    }
    u8 b;
    if (c == ':') r += '/';
    else if (cp1252::from_unicode(c, b)) r += char(b);
    else {
      r += "%u{";
      append_hex(r, u32(c));
      r += '}';
    }
  }
  return r;
}

OSErr name_from_unix(std::string_view s, StringPtr out) {
  out[0] = 0;
  if (!unix_name_valid(s)) return bdNamErr;
  const std::string r = escaped_name(s);
  if (r.size() > 255) return bdNamErr;
  pstr::set(out, r);
  return noErr;
}

std::size_t escape_length(std::string_view s, std::size_t at) {
  u32 v;
  std::size_t len = 0;
  if (at >= s.size() || parse_escape(s, at + 1, v, len) == Esc::none) return 0;
  return 1 + len;
}

}  // namespace fs_detail

using namespace fs_detail;

// ================================================================ names and errors

OSErr FS_NAME_TO_UNIX(ConstStringPtr name, std::string &out) { return name_to_unix(name, out); }

OSErr FS_NAME_FROM_UNIX(std::string_view unix_name, StringPtr out) {
  if (!out) return paramErr;
  return name_from_unix(unix_name, out);
}

bool FS_UNIX_NAME_IS_VALID(std::string_view unix_name) { return unix_name_valid(unix_name); }

std::string FS_NAME_FROM_UNIX_UNCUT(std::string_view unix_name) { return escaped_name(unix_name); }

std::size_t FS_NAME_ESCAPE_LENGTH(std::string_view name, std::size_t at) { return escape_length(name, at); }

OSErr FS_ERRNO_TO_OSERR(int err) { return map_errno(err); }
