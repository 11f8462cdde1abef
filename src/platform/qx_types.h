// Base types shared by every layer: fixed-width integers, counted strings, four-character
// codes and the small geometry records of the interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

using s8 = std::int8_t;
using u8 = std::uint8_t;
using s16 = std::int16_t;
using u16 = std::uint16_t;
using s32 = std::int32_t;
using u32 = std::uint32_t;
using s64 = std::int64_t;
using u64 = std::uint64_t;

using Boolean = u8;
using OSErr = s16;
using OSStatus = s32;
using OSType = u32;
using FourCharCode = u32;

// Counted strings: byte 0 is the length, then at most 255 bytes of cp1252 text.
using Str255 = u8[256];
using Str63 = u8[64];
using Str31 = u8[32];
using Str15 = u8[16];
using StringPtr = u8 *;
using ConstStringPtr = const u8 *;

enum : OSErr {
  noErr = 0,
  paramErr = -50,
  memFullErr = -108,
};

struct Point {
  s16 v, h;
};
struct Rect {
  s16 top, left, bottom, right;
};
struct RGBColor {
  u16 red, green, blue;
};

// Four-character code from a literal: FOURCC("pref") == 'pref'.
constexpr u32 FOURCC(const char (&s)[5]) {
  return (u32(u8(s[0])) << 24) | (u32(u8(s[1])) << 16) | (u32(u8(s[2])) << 8) | u32(u8(s[3]));
}

// A counted string built from a C literal, for calls that take counted strings:
//   QX_CORE_ERROR(QXP("Can't open"), err, QXP("FT_OPEN"));
// Text past 255 bytes is cut. The temporary lives to the end of the full expression.
struct QXP {
  u8 b[256];
  QXP(const char *s) {
    std::size_t n = s ? std::strlen(s) : 0;
    if (n > 255) n = 255;
    b[0] = u8(n);
    if (n) std::memcpy(b + 1, s, n);
  }
  operator const u8 *() const { return b; }
  operator u8 *() { return b; }
};
