// File-system stand-in: counted cp1252 names to UTF-8 components and back.
#include "fs_internal.h"


#include <climits>
#include <cstdio>
#include <mutex>
#include <unordered_map>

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

// A long name's stand-in token after its '%': "n{" sixteen upper-case hex digits "}".
constexpr std::size_t kTokenDigits = 16, kTokenLength = kTokenDigits + 3;

static bool parse_token(std::string_view s, std::size_t j, u64 &value) {
  if (j + kTokenLength > s.size() || s[j] != 'n' || s[j + 1] != '{' || s[j + 2 + kTokenDigits] != '}') return false;
  u64 v = 0;
  for (std::size_t k = 0; k < kTokenDigits; ++k) {
    u32 d;
    if (!hex_digit(s[j + 2 + k], d)) return false;
    v = (v << 4) | d;
  }
  value = v;
  return true;
}

// The escape that starts after a '%' at s[j]: "u{HEX}" for a code point cp1252 cannot hold
// (or '%' itself), "x{HH}" for a byte that is not UTF-8, "n{...}" for a part of a long
// name. Only the form this code writes counts (upper-case hex, no leading zeros but in a
// token), so every other text stays literal.
enum class Esc { none, code, byte, token };
static Esc parse_escape(std::string_view s, std::size_t j, u32 &value, std::size_t &len) {
  if (j >= s.size()) return Esc::none;
  char kind = s[j];
  if (u64 token; parse_token(s, j, token)) {
    len = kTokenLength;
    value = 0;
    return Esc::token;
  }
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

// ---------------------------------------------------------------- long names

// The parts of long names that stand-in tokens stand for, for the run (and whatever the
// application binds again from its records). A token is the FNV-1a hash of its part, so the
// same name gets the same stand-in in every run; a part whose hash is taken by another part
// hashes again with a salt.
namespace {
struct Tokens {
  std::mutex mu;
  std::unordered_map<u64, std::string> parts;
};
Tokens &T() {
  static Tokens t;
  return t;
}

u64 fnv1a(std::string_view s, u64 salt) {
  u64 h = 0xCBF29CE484222325ull ^ salt;
  for (char c : s) h = (h ^ u8(c)) * 0x100000001B3ull;
  return h;
}
}  // namespace

static u64 bind_part(std::string_view part) {
  Tokens &t = T();
  std::lock_guard<std::mutex> g(t.mu);
  for (u64 salt = 0;; ++salt) {
    const u64 token = fnv1a(part, salt * 0x9E3779B97F4A7C15ull);
    auto [at, added] = t.parts.try_emplace(token, part);
    if (added || at->second == part) return token;
  }
}

static bool bound_part(u64 token, std::string &out) {
  Tokens &t = T();
  std::lock_guard<std::mutex> g(t.mu);
  auto at = t.parts.find(token);
  if (at == t.parts.end()) return false;
  out = at->second;
  return true;
}

static void append_token(std::string &out, u64 token) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%%n{%016llX}", static_cast<unsigned long long>(token));
  out += buf;
}

// The tokens a counted name (or any text) holds, in order.
static std::vector<u64> tokens_in(std::string_view s) {
  std::vector<u64> out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (u64 token; s[i] == '%' && parse_token(s, i + 1, token)) out.push_back(token), i += kTokenLength;
  return out;
}

// The counted name of a disk name whose escaped form passes 255 bytes: the escaped start of
// its stem, a token for the rest of the stem, and the escaped extension, so that what the
// framework does to a name's end (a new extension, a suffix) it does to the real name. The
// start holds a copy temporary's whole prefix (".copy-<machine>-<pid>-<n>-"), which names
// its owner.
constexpr std::size_t kStandInStart = 40, kStandInExtension = 32;
// A name in a message's text is at most this long: the text holds 255 bytes in all.
constexpr u8 kTextNameMax = 80;
static std::string stand_in(std::string_view s) {
  std::size_t dot = s.rfind('.');
  if (dot == 0 || dot == std::string_view::npos || escaped_name(s.substr(dot)).size() > kStandInExtension)
    dot = s.size();
  const std::string_view stem = s.substr(0, dot);
  // The start is escaped whole, so that a '%' of the real name never joins what follows.
  std::size_t start = 0;
  while (start < stem.size()) {
    std::size_t next = start;
    char32_t c;
    cp1252::decode_utf8(stem, next, c);
    if (next == stem.size() || escaped_name(stem.substr(0, next)).size() > kStandInStart) break;
    start = next;
  }
  std::string r = escaped_name(stem.substr(0, start));
  append_token(r, bind_part(stem.substr(start)));
  return r + escaped_name(s.substr(dot));
}

OSErr name_to_unix(ConstStringPtr name, std::string &out) {
  out.clear();
  if (!name || name[0] == 0) return bdNamErr;
  std::string_view s = pstr::view(name);
  bool tokens = false;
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
      if (e == Esc::token) {
        std::string part;
        u64 token;
        parse_token(s, i + 1, token);
        if (!bound_part(token, part)) return bdNamErr;
        out += part;
        tokens = true;
        i += 1 + len;
        continue;
      }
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
  if (out.size() > NAME_MAX && tokens && s[0] == '.') {
    // A hidden temporary made from a long name's stand-in (a copy's ".copy-..." name): it
    // keeps the stand-in as its text on disk, since its name only has to be its own.
    out.clear();
    for (u8 b : s) b == '/' ? void(out += ':') : cp1252::append_utf8(out, cp1252::to_unicode(b));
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
  pstr::set(out, r.size() > 255 ? stand_in(s) : r);
  return noErr;
}

// Text with names in it as a user reads it, or in the code page's form.
static std::string expand_names(std::string_view s, bool utf8) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const u8 b = u8(s[i]);
    u32 v = 0;
    std::size_t len = 0;
    const Esc e = b == '%' ? parse_escape(s, i + 1, v, len) : Esc::none;
    std::string part;
    u64 token;
    if (e == Esc::token && parse_token(s, i + 1, token) && bound_part(token, part)) {
      if (!utf8) {
        out += escaped_name(part);
      } else {
        // A byte of the disk name that is not UTF-8 shows as the replacement character.
        for (std::size_t k = 0; k < part.size();) {
          char32_t c;
          cp1252::append_utf8(out, cp1252::decode_utf8(part, k, c) ? c : char32_t(0xFFFD));
        }
      }
      i += 1 + len;
    } else if (utf8 && e == Esc::code) {
      cp1252::append_utf8(out, char32_t(v));
      i += 1 + len;
    } else if (utf8 && e == Esc::byte) {
      cp1252::append_utf8(out, char32_t(0xFFFD));
      i += 1 + len;
    } else {
      if (utf8)
        cp1252::append_utf8(out, cp1252::to_unicode(b));
      else
        out += char(b);
      ++i;
    }
  }
  return out;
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

std::string FS_NAME_DISPLAY(std::string_view text) { return expand_names(text, true); }

std::string FS_NAME_CODE_PAGE(std::string_view text) { return expand_names(text, false); }

bool FS_NAME_HAS_ESCAPE(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '%' && escape_length(s, i)) return true;
  return false;
}

std::string FS_NAME_LITERAL(std::string_view text) {
  return escaped_name(cp1252::to_utf8(reinterpret_cast<const u8 *>(text.data()), text.size()));
}

void FS_NAME_FOR_TEXT(ConstStringPtr name, StringPtr out) {
  std::string real;
  if (!name || name[0] <= kTextNameMax || !FS_NAME_HAS_ESCAPE(pstr::view(name)) || name_to_unix(name, real) != noErr) {
    out[0] = 0;
    if (name) pstr::copy(out, name);
    return;
  }
  pstr::set(out, stand_in(real));
}

std::vector<FS_LONG_NAME_PART> FS_LONG_NAME_PARTS(ConstStringPtr name) {
  std::vector<FS_LONG_NAME_PART> out;
  if (!name) return out;
  for (u64 token : tokens_in(pstr::view(name)))
    if (std::string part; bound_part(token, part)) out.push_back({.token = token, .part = std::move(part)});
  return out;
}

bool FS_LONG_NAMES_BOUND() {
  Tokens &t = T();
  std::lock_guard<std::mutex> g(t.mu);
  return !t.parts.empty();
}

bool FS_LONG_NAME_BIND(const FS_LONG_NAME_PART &p) {
  // A part is the inside of one path component: never a '/' or a NUL that would name another.
  if (p.part.empty() || p.part.size() > NAME_MAX || p.part.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return false;
  Tokens &t = T();
  std::lock_guard<std::mutex> g(t.mu);
  auto [at, added] = t.parts.try_emplace(p.token, p.part);
  return added || at->second == p.part;
}

OSErr FS_ERRNO_TO_OSERR(int err) { return map_errno(err); }
