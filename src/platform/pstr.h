// Counted strings (length byte first, then at most 255 bytes of cp1252 text): the one view,
// copy and comparison of them that the platform code uses, so nobody spells out
// `reinterpret_cast<const char *>(s + 1), s[0]` again.
//
// Plain inline functions without state, safe on any thread. A null counted string reads as
// empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "qx_types.h"

namespace pstr {

// The bytes of a counted string (no conversion from cp1252).
inline std::string_view view(ConstStringPtr s) {
  return s ? std::string_view(reinterpret_cast<const char *>(s + 1), s[0]) : std::string_view();
}
inline std::string text(ConstStringPtr s) { return std::string(view(s)); }

// Byte-for-byte equal.
inline bool equal(ConstStringPtr a, ConstStringPtr b) { return view(a) == view(b); }

// Copies src, length byte and text, into dst (which holds at least src[0] + 1 bytes); src
// may be dst itself or overlap it, and a null src copies as empty.
inline void copy(StringPtr dst, ConstStringPtr src) {
  if (!src) {
    dst[0] = 0;
    return;
  }
  std::memmove(dst, src, std::size_t(src[0]) + 1);
}

// Sets dst to the bytes of s, cut at max (at most 255) bytes.
inline void set(StringPtr dst, std::string_view s, std::size_t max = 255) {
  const std::size_t n = std::min({s.size(), max, std::size_t(255)});
  dst[0] = u8(n);
  if (n) std::memcpy(dst + 1, s.data(), n);
}

// Sets dst to all of s; false, with dst empty, when s does not fit in 255 bytes (a name cut
// short would name something else).
inline bool set_whole(StringPtr dst, std::string_view s) {
  if (s.size() > 255) {
    dst[0] = 0;
    return false;
  }
  set(dst, s);
  return true;
}

}  // namespace pstr
