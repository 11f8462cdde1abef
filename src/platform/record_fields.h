// A stored or wire record described once, as a table of its fields, drives its encoder, its
// decoder and its byte swap, so the three can never disagree about an offset.
//
// Model: each row names the field's offset in the record's bytes, how it is written, the
// member's offset in the C++ struct (offsetof) and how many elements stand there in a row. A
// nested record is a row of kind kRecord pointing at that record's own table. Numbers are
// written in the byte order the caller asks for, except kU32LE, which is little-endian in
// either; kRaw bytes (texts, packed timecode words, reserved bytes) travel as they are and are
// never swapped. Header-only and stateless: any thread may call it.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

#include "bytes.h"

namespace record_fields {

enum Kind : u8 {
  kU16,    // 16-bit number (signed or not)
  kU32,    // 32-bit number (signed or not)
  kF32,    // IEEE float, carried as its 32-bit pattern
  kU64,    // 64-bit number, or an IEEE double carried as its 64-bit pattern
  kU32LE,  // 32-bit number that travels little-endian whatever the record's order
  kRaw,    // bytes as they are; count is the byte count
  kRecord  // count records of the table `sub`, each `wire` bytes apart
};

struct Field {
  u32 at;            // offset in the record's bytes
  Kind kind;
  size_t member;     // offsetof the member in the struct
  u32 count = 1;     // elements in a row (bytes for kRaw)
  std::span<const Field> sub = {};  // kRecord: the nested record's table
  u32 wire = 0;      // kRecord: the nested record's size in bytes
  size_t size = 0;   // kRecord: sizeof the nested struct
};

inline void encode(std::span<const Field> fields, const void *record, u8 *out, bool big) {
  const u8 *r = static_cast<const u8 *>(record);
  for (const Field &f : fields) {
    const u8 *m = r + f.member;
    u8 *p = out + f.at;
    for (u32 i = 0; i < f.count && f.kind != kRaw; ++i) {
      if (f.kind == kRecord) {
        encode(f.sub, m + i * f.size, p + i * f.wire, big);
      } else if (f.kind == kU16) {
        u16 v;
        std::memcpy(&v, m + 2 * i, 2);
        big ? bytes::put_u16_be(p + 2 * i, v) : bytes::put_u16_le(p + 2 * i, v);
      } else if (f.kind == kU64) {
        u64 v;
        std::memcpy(&v, m + 8 * i, 8);
        big ? bytes::put_u64_be(p + 8 * i, v) : bytes::put_u64_le(p + 8 * i, v);
      } else {
        u32 v;
        std::memcpy(&v, m + 4 * i, 4);
        big && f.kind != kU32LE ? bytes::put_u32_be(p + 4 * i, v) : bytes::put_u32_le(p + 4 * i, v);
      }
    }
    if (f.kind == kRaw) std::memcpy(p, m, f.count);
  }
}

inline void decode(std::span<const Field> fields, const u8 *in, void *record, bool big) {
  u8 *r = static_cast<u8 *>(record);
  for (const Field &f : fields) {
    u8 *m = r + f.member;
    const u8 *p = in + f.at;
    for (u32 i = 0; i < f.count && f.kind != kRaw; ++i) {
      if (f.kind == kRecord) {
        decode(f.sub, p + i * f.wire, m + i * f.size, big);
      } else if (f.kind == kU16) {
        const u16 v = big ? bytes::get_u16_be(p + 2 * i) : bytes::get_u16_le(p + 2 * i);
        std::memcpy(m + 2 * i, &v, 2);
      } else if (f.kind == kU64) {
        const u64 v = big ? bytes::get_u64_be(p + 8 * i) : bytes::get_u64_le(p + 8 * i);
        std::memcpy(m + 8 * i, &v, 8);
      } else {
        const u32 v = big && f.kind != kU32LE ? bytes::get_u32_be(p + 4 * i) : bytes::get_u32_le(p + 4 * i);
        std::memcpy(m + 4 * i, &v, 4);
      }
    }
    if (f.kind == kRaw) std::memcpy(m, p, f.count);
  }
}

// Turns a big-endian image of the record into a little-endian one in place.
inline void swap_to_le(std::span<const Field> fields, u8 *p) {
  for (const Field &f : fields) {
    u8 *q = p + f.at;
    for (u32 i = 0; i < f.count && f.kind != kRaw && f.kind != kU32LE; ++i) {
      if (f.kind == kRecord)
        swap_to_le(f.sub, q + i * f.wire);
      else if (f.kind == kU16)
        bytes::put_u16_le(q + 2 * i, bytes::get_u16_be(q + 2 * i));
      else if (f.kind == kU64)
        bytes::put_u64_le(q + 8 * i, bytes::get_u64_be(q + 8 * i));
      else
        bytes::put_u32_le(q + 4 * i, bytes::get_u32_be(q + 4 * i));
    }
  }
}

}  // namespace record_fields
