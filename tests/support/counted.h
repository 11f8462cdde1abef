// Counted (length-byte first) strings as the tests build and read them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "qx_types.h"

namespace vexa_test {

// The text of a counted string.
inline std::string Str(ConstStringPtr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

// A counted copy of a text to hand to the functions; longer texts are cut at 255 bytes.
struct Counted {
  u8 b[256];
  explicit Counted(const std::string &s) {
    b[0] = u8(std::min<std::size_t>(s.size(), 255));
    std::memcpy(b + 1, s.data(), b[0]);
  }
  operator StringPtr() { return b; }
  operator ConstStringPtr() const { return b; }
  std::string str() const { return Str(b); }
};

// Fills a counted field in place; the caller picks texts that fit the field.
inline void SetCounted(u8 *field, const std::string &s) {
  field[0] = u8(s.size());
  std::memcpy(field + 1, s.data(), s.size());
}

// Bytes that do not repeat within a block, the same for the same seed.
inline std::string Pattern(std::size_t n, u32 seed = 1) {
  std::string s(n, '\0');
  u32 x = seed;
  for (auto &c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

}  // namespace vexa_test
