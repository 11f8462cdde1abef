// Explicit byte-order readers and writers for stored and wire records.
//
// Records are encoded field by field through these calls, never by copying a C++ struct, so
// that the layout on disk or on the wire is exactly the one written here whatever the
// compiler does with padding and whatever the host's byte order.
//
//   Raw access at a pointer (caller guarantees the bytes are there):
//     u32 n = bytes::get_u32_be(p);       bytes::put_u16_le(p, v);
//   Parsing outside input with a bounds-checked cursor:
//     bytes::Reader r(buf, len);
//     u16 count = r.u16_be(); u32 off = r.u32_be();
//     if (!r.ok()) ... // a read past the end answered 0 and left the cursor in place
//   Building a record:
//     bytes::Writer w; w.u32_be(kind); w.zeros(4); w.patch_u32_be(0, w.size());
//     bytes::FixedWriter f(rec, sizeof rec);  // same calls into a fixed buffer
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qx_types.h"

namespace bytes {

// ---- raw access at a pointer --------------------------------------------------------------

inline u16 get_u16_be(const u8 *p) { return u16((u16(p[0]) << 8) | p[1]); }
inline u32 get_u32_be(const u8 *p) {
  return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}
inline u64 get_u64_be(const u8 *p) { return (u64(get_u32_be(p)) << 32) | get_u32_be(p + 4); }
inline u32 get_u24_be(const u8 *p) { return (u32(p[0]) << 16) | (u32(p[1]) << 8) | u32(p[2]); }

inline u16 get_u16_le(const u8 *p) { return u16((u16(p[1]) << 8) | p[0]); }
inline u32 get_u32_le(const u8 *p) {
  return (u32(p[3]) << 24) | (u32(p[2]) << 16) | (u32(p[1]) << 8) | u32(p[0]);
}
inline u64 get_u64_le(const u8 *p) { return (u64(get_u32_le(p + 4)) << 32) | get_u32_le(p); }
inline u32 get_u24_le(const u8 *p) { return (u32(p[2]) << 16) | (u32(p[1]) << 8) | u32(p[0]); }

inline s16 get_s16_be(const u8 *p) { return s16(get_u16_be(p)); }
inline s32 get_s32_be(const u8 *p) { return s32(get_u32_be(p)); }
inline s64 get_s64_be(const u8 *p) { return s64(get_u64_be(p)); }
inline s16 get_s16_le(const u8 *p) { return s16(get_u16_le(p)); }
inline s32 get_s32_le(const u8 *p) { return s32(get_u32_le(p)); }
inline s64 get_s64_le(const u8 *p) { return s64(get_u64_le(p)); }

inline float get_f32_be(const u8 *p) { return std::bit_cast<float>(get_u32_be(p)); }
inline double get_f64_be(const u8 *p) { return std::bit_cast<double>(get_u64_be(p)); }
inline float get_f32_le(const u8 *p) { return std::bit_cast<float>(get_u32_le(p)); }
inline double get_f64_le(const u8 *p) { return std::bit_cast<double>(get_u64_le(p)); }

inline void put_u16_be(u8 *p, u16 v) {
  p[0] = u8(v >> 8);
  p[1] = u8(v);
}
inline void put_u24_be(u8 *p, u32 v) {
  p[0] = u8(v >> 16);
  p[1] = u8(v >> 8);
  p[2] = u8(v);
}
inline void put_u32_be(u8 *p, u32 v) {
  p[0] = u8(v >> 24);
  p[1] = u8(v >> 16);
  p[2] = u8(v >> 8);
  p[3] = u8(v);
}
inline void put_u64_be(u8 *p, u64 v) {
  put_u32_be(p, u32(v >> 32));
  put_u32_be(p + 4, u32(v));
}
inline void put_u16_le(u8 *p, u16 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
}
inline void put_u24_le(u8 *p, u32 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
  p[2] = u8(v >> 16);
}
inline void put_u32_le(u8 *p, u32 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
  p[2] = u8(v >> 16);
  p[3] = u8(v >> 24);
}
inline void put_u64_le(u8 *p, u64 v) {
  put_u32_le(p, u32(v));
  put_u32_le(p + 4, u32(v >> 32));
}
inline void put_s16_be(u8 *p, s16 v) { put_u16_be(p, u16(v)); }
inline void put_s32_be(u8 *p, s32 v) { put_u32_be(p, u32(v)); }
inline void put_s64_be(u8 *p, s64 v) { put_u64_be(p, u64(v)); }
inline void put_s16_le(u8 *p, s16 v) { put_u16_le(p, u16(v)); }
inline void put_s32_le(u8 *p, s32 v) { put_u32_le(p, u32(v)); }
inline void put_s64_le(u8 *p, s64 v) { put_u64_le(p, u64(v)); }
inline void put_f32_be(u8 *p, float v) { put_u32_be(p, std::bit_cast<u32>(v)); }
inline void put_f64_be(u8 *p, double v) { put_u64_be(p, std::bit_cast<u64>(v)); }
inline void put_f32_le(u8 *p, float v) { put_u32_le(p, std::bit_cast<u32>(v)); }
inline void put_f64_le(u8 *p, double v) { put_u64_le(p, std::bit_cast<u64>(v)); }

// Byte swaps of values already in registers.
inline u16 swap16(u16 v) { return u16((v >> 8) | (v << 8)); }
inline u32 swap32(u32 v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
inline u64 swap64(u64 v) { return (u64(swap32(u32(v))) << 32) | swap32(u32(v >> 32)); }

// How many blocks of `per` hold n items (n + per - 1 must not overflow; per > 0).
template <class T>
constexpr T ceil_div(T n, T per) {
  return (n + per - 1) / per;
}

// Four-character code as text ("TEXT") for messages; non-printing bytes become '.'.
inline std::string fourcc_text(u32 code) {
  std::string s(4, '.');
  for (int i = 0; i < 4; ++i) {
    u8 c = u8(code >> (24 - 8 * i));
    if (c >= 0x20 && c < 0x7F) s[std::size_t(i)] = char(c);
  }
  return s;
}

// ---- bounds-checked cursor ----------------------------------------------------------------

// Reads outside input. A read that does not fit answers 0 (or copies nothing), leaves the
// cursor where it was and marks the reader failed; the mark stays, so a whole record can be
// read and checked once with ok(). Positions are 64-bit-safe size_t.
class Reader {
 public:
  Reader() = default;
  Reader(const void *data, std::size_t size) : data_(static_cast<const u8 *>(data)), size_(data ? size : 0) {}
  explicit Reader(std::string_view s) : Reader(s.data(), s.size()) {}
  explicit Reader(const std::vector<u8> &v) : Reader(v.data(), v.size()) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  std::size_t size() const { return size_; }
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }
  bool at_end() const { return pos_ == size_; }
  const u8 *data() const { return data_; }
  // True when n more bytes are there (without marking failure).
  bool has(std::size_t n) const { return n <= size_ - pos_; }

  bool seek(std::size_t pos) {
    if (pos > size_) return fail_false();
    pos_ = pos;
    return true;
  }
  bool skip(std::size_t n) {
    if (!has(n)) return fail_false();
    pos_ += n;
    return true;
  }
  // Pointer to the next n bytes and advance, or nullptr (failed) when they are not there.
  const u8 *take(std::size_t n) {
    if (!has(n)) {
      ok_ = false;
      return nullptr;
    }
    const u8 *p = data_ + pos_;
    pos_ += n;
    return p;
  }
  bool bytes(void *out, std::size_t n) {
    const u8 *p = take(n);
    if (!p) return false;
    if (n) std::memcpy(out, p, n);
    return true;
  }
  // A reader over [offset, offset+len) of this one's bytes, independent of the cursor;
  // an empty failed reader when the range does not fit.
  Reader sub(std::size_t offset, std::size_t len) const {
    if (offset > size_ || len > size_ - offset) {
      Reader r;
      r.ok_ = false;
      return r;
    }
    return Reader(data_ + offset, len);
  }

  u8 u8_() { return fixed<1>([](const u8 *p) { return *p; }); }
  s8 s8_() { return s8(u8_()); }
  u16 u16_be() { return fixed<2>(get_u16_be); }
  u32 u24_be() { return fixed<3>(get_u24_be); }
  u32 u32_be() { return fixed<4>(get_u32_be); }
  u64 u64_be() { return fixed<8>(get_u64_be); }
  s16 s16_be() { return s16(u16_be()); }
  s32 s32_be() { return s32(u32_be()); }
  s64 s64_be() { return s64(u64_be()); }
  float f32_be() { return std::bit_cast<float>(u32_be()); }
  double f64_be() { return std::bit_cast<double>(u64_be()); }
  u16 u16_le() { return fixed<2>(get_u16_le); }
  u32 u24_le() { return fixed<3>(get_u24_le); }
  u32 u32_le() { return fixed<4>(get_u32_le); }
  u64 u64_le() { return fixed<8>(get_u64_le); }
  s16 s16_le() { return s16(u16_le()); }
  s32 s32_le() { return s32(u32_le()); }
  s64 s64_le() { return s64(u64_le()); }
  float f32_le() { return std::bit_cast<float>(u32_le()); }
  double f64_le() { return std::bit_cast<double>(u64_le()); }

  // A counted string (length byte then text) into out[0..255]; fails when the text is not
  // all there or would not fit in `cap` bytes (length byte included).
  bool pstring(u8 *out, std::size_t cap = 256) {
    if (!has(1)) return fail_false();
    std::size_t n = data_[pos_];
    if (n + 1 > cap || !has(n + 1)) return fail_false();
    std::memcpy(out, data_ + pos_, n + 1);
    pos_ += n + 1;
    return true;
  }
  // A fixed-size counted-string slot (e.g. a Str31 field) into out[0..slot); a length byte
  // that claims more than the slot holds is cut to it.
  bool pstring_slot(u8 *out, std::size_t slot) {
    const bool ok = bytes(out, slot);
    if (slot && out[0] > slot - 1) out[0] = u8(slot - 1);
    return ok;
  }

 private:
  bool fail_false() {
    ok_ = false;
    return false;
  }
  template <std::size_t N, class F>
  auto fixed(F f) -> decltype(f(static_cast<const u8 *>(nullptr))) {
    if (!has(N)) {
      ok_ = false;
      return 0;
    }
    auto v = f(data_ + pos_);
    pos_ += N;
    return v;
  }

  const u8 *data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// ---- writers ------------------------------------------------------------------------------

// Shared writing calls over a sink that provides reserve(n) -> u8* (nullptr when full) and
// at(offset, n) -> u8* for patching.
template <class Sink>
class WriterOps {
 public:
  void u8_(u8 v) { put<1>([v](u8 *p) { *p = v; }); }
  void s8_(s8 v) { u8_(u8(v)); }
  void u16_be(u16 v) { put<2>([v](u8 *p) { put_u16_be(p, v); }); }
  void u24_be(u32 v) { put<3>([v](u8 *p) { put_u24_be(p, v); }); }
  void u32_be(u32 v) { put<4>([v](u8 *p) { put_u32_be(p, v); }); }
  void u64_be(u64 v) { put<8>([v](u8 *p) { put_u64_be(p, v); }); }
  void s16_be(s16 v) { u16_be(u16(v)); }
  void s32_be(s32 v) { u32_be(u32(v)); }
  void s64_be(s64 v) { u64_be(u64(v)); }
  void f32_be(float v) { u32_be(std::bit_cast<u32>(v)); }
  void f64_be(double v) { u64_be(std::bit_cast<u64>(v)); }
  void u16_le(u16 v) { put<2>([v](u8 *p) { put_u16_le(p, v); }); }
  void u24_le(u32 v) { put<3>([v](u8 *p) { put_u24_le(p, v); }); }
  void u32_le(u32 v) { put<4>([v](u8 *p) { put_u32_le(p, v); }); }
  void u64_le(u64 v) { put<8>([v](u8 *p) { put_u64_le(p, v); }); }
  void s16_le(s16 v) { u16_le(u16(v)); }
  void s32_le(s32 v) { u32_le(u32(v)); }
  void s64_le(s64 v) { u64_le(u64(v)); }
  void f32_le(float v) { u32_le(std::bit_cast<u32>(v)); }
  void f64_le(double v) { u64_le(std::bit_cast<u64>(v)); }

  void bytes(const void *src, std::size_t n) {
    u8 *p = self().reserve(n);
    if (p && n) std::memcpy(p, src, n);
  }
  void bytes(std::string_view s) { bytes(s.data(), s.size()); }
  void zeros(std::size_t n) {
    u8 *p = self().reserve(n);
    if (p && n) std::memset(p, 0, n);
  }
  // Counted string: length byte then the text (at most 255 bytes are taken).
  void pstring(ConstStringPtr s) {
    std::size_t n = s ? s[0] : 0;
    u8_(u8(n));
    if (n) bytes(s + 1, n);
  }
  // Fixed-size counted-string field (e.g. a Str31 slot): length, text, zero fill to `field`
  // bytes in all. The text is cut to field-1 bytes.
  void pstring_field(ConstStringPtr s, std::size_t field) {
    if (field == 0) return;
    std::size_t n = s ? s[0] : 0;
    if (n > field - 1) n = field - 1;
    u8_(u8(n));
    if (n) bytes(s + 1, n);
    zeros(field - 1 - n);
  }
  // Zero bytes until size() is a multiple of `align`.
  void align(std::size_t align) {
    if (align > 1) {
      std::size_t r = self().size() % align;
      if (r) zeros(align - r);
    }
  }

  // Overwrite already written bytes (e.g. a length known only at the end).
  void patch_u16_be(std::size_t at, u16 v) { patch<2>(at, [v](u8 *p) { put_u16_be(p, v); }); }
  void patch_u32_be(std::size_t at, u32 v) { patch<4>(at, [v](u8 *p) { put_u32_be(p, v); }); }
  void patch_u64_be(std::size_t at, u64 v) { patch<8>(at, [v](u8 *p) { put_u64_be(p, v); }); }
  void patch_u16_le(std::size_t at, u16 v) { patch<2>(at, [v](u8 *p) { put_u16_le(p, v); }); }
  void patch_u32_le(std::size_t at, u32 v) { patch<4>(at, [v](u8 *p) { put_u32_le(p, v); }); }
  void patch_u64_le(std::size_t at, u64 v) { patch<8>(at, [v](u8 *p) { put_u64_le(p, v); }); }

 private:
  Sink &self() { return static_cast<Sink &>(*this); }
  template <std::size_t N, class F>
  void put(F f) {
    if (u8 *p = self().reserve(N)) f(p);
  }
  template <std::size_t N, class F>
  void patch(std::size_t at, F f) {
    if (u8 *p = self().at(at, N)) f(p);
  }
};

// Appends to a growing buffer.
class Writer : public WriterOps<Writer> {
 public:
  const std::vector<u8> &data() const { return buf_; }
  std::vector<u8> take() { return std::move(buf_); }
  std::size_t size() const { return buf_.size(); }
  bool ok() const { return ok_; }

  u8 *reserve(std::size_t n) {
    std::size_t old = buf_.size();
    buf_.resize(old + n);
    return buf_.data() + old;
  }
  u8 *at(std::size_t offset, std::size_t n) {
    if (offset > buf_.size() || n > buf_.size() - offset) {
      ok_ = false;
      return nullptr;
    }
    return buf_.data() + offset;
  }

 private:
  std::vector<u8> buf_;
  bool ok_ = true;
};

// Writes into a caller's fixed buffer; a write that does not fit writes nothing and marks
// the writer failed.
class FixedWriter : public WriterOps<FixedWriter> {
 public:
  FixedWriter(void *buf, std::size_t cap) : buf_(static_cast<u8 *>(buf)), cap_(buf ? cap : 0) {}
  std::size_t size() const { return pos_; }
  std::size_t capacity() const { return cap_; }
  bool ok() const { return ok_; }

  u8 *reserve(std::size_t n) {
    if (n > cap_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    u8 *p = buf_ + pos_;
    pos_ += n;
    return p;
  }
  u8 *at(std::size_t offset, std::size_t n) {
    if (offset > pos_ || n > pos_ - offset) {
      ok_ = false;
      return nullptr;
    }
    return buf_ + offset;
  }

 private:
  u8 *buf_;
  std::size_t cap_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace bytes
