/*
 * Checks byte-order access, a bounds-checked reader and two record writers against literal byte
 * images. The raw put and get functions are paired across opposite orders, so a mistake shared by
 * both directions cannot cancel out. The reader and writers carry a sticky ok mark: a step that
 * does not fit is refused and clears the mark, and callers may test it once after a run of calls.
 * The growing writer can patch bytes already written, while the fixed one stops at the end of its
 * buffer.
 */
#include "bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(Bytes, RawAccessBothOrders) {
  u8 b[8];
  bytes::put_u16_be(b, 0x0102);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(bytes::get_u16_le(b), 0x0201);
  bytes::put_u32_be(b, 0x01020304);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(bytes::get_u32_le(b), 0x04030201u);
  bytes::put_u64_be(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[7], 8);
  EXPECT_EQ(bytes::get_u64_le(b), 0x0807060504030201ull);
  bytes::put_u64_le(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(bytes::get_u64_be(b), 0x0807060504030201ull);
  bytes::put_u24_be(b, 0xABCDEF);
  EXPECT_EQ(bytes::get_u24_be(b), 0xABCDEFu);
  EXPECT_EQ(bytes::get_u24_le(b), 0xEFCDABu);
  bytes::put_s16_be(b, -2);
  EXPECT_EQ(bytes::get_s16_be(b), -2);
  EXPECT_EQ(b[0], 0xFF);
  bytes::put_s32_le(b, -3);
  EXPECT_EQ(bytes::get_s32_le(b), -3);
  bytes::put_f32_be(b, 1.5f);
  // 1.5f is 0x3FC00000 in IEEE 754, so its big-endian bytes begin 3F C0.
  EXPECT_EQ(b[0], 0x3F);
  EXPECT_EQ(b[1], 0xC0);
  EXPECT_EQ(bytes::get_f32_be(b), 1.5f);
  bytes::put_f64_le(b, -0.25);
  EXPECT_EQ(b[7], 0xBF);
  EXPECT_EQ(bytes::get_f64_le(b), -0.25);
  EXPECT_EQ(bytes::swap16(0x1234), 0x3412);
  EXPECT_EQ(bytes::swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(bytes::swap64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(bytes::fourcc_text(FOURCC("STR#")), "STR#");
  // The bytes 0x00 and 0x01 are not printable, so each shows as a dot between 'A' and 'B'.
  EXPECT_EQ(bytes::fourcc_text(0x41000142u), "A..B");
}

TEST(Bytes, ReaderFailsStickyWithoutMovingOrReadingPastTheEnd) {
  const u8 data[] = {0x00, 0x05, 0xDE, 0xAD, 0xBE, 0xEF, 0x02, 'h', 'i'};
  bytes::Reader r(data, sizeof data);
  EXPECT_EQ(r.u16_be(), 5);
  EXPECT_EQ(r.u32_be(), 0xDEADBEEFu);
  EXPECT_TRUE(r.ok());
  std::size_t pos = r.pos();
  EXPECT_EQ(r.u64_be(), 0u);  // only 3 bytes left
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.pos(), pos);
  Str255 s;
  EXPECT_TRUE(r.pstring(s));  // later reads that fit still work; the mark stays
  EXPECT_EQ(s[0], 2);
  EXPECT_EQ(s[2], 'i');
  EXPECT_TRUE(r.at_end());
  EXPECT_FALSE(r.ok());

  bytes::Reader q(data, sizeof data);
  EXPECT_FALSE(q.skip(10));
  // Position 9 is the end itself and is allowed; 10 lies past it.
  EXPECT_TRUE(q.seek(9));
  EXPECT_FALSE(q.seek(10));
  EXPECT_EQ(q.take(1), nullptr);
  bytes::Reader sub = bytes::Reader(data, sizeof data).sub(2, 4);
  EXPECT_TRUE(sub.ok());
  EXPECT_EQ(sub.u32_be(), 0xDEADBEEFu);
  EXPECT_FALSE(bytes::Reader(data, sizeof data).sub(8, 2).ok());
  // SIZE_MAX + 2 wraps to 1, so a bounds check that simply adds offset and length would accept
  // this.
  EXPECT_FALSE(bytes::Reader(data, sizeof data).sub(SIZE_MAX, 2).ok());

  // A counted string longer than what follows, or than the caller's buffer.
  const u8 bad[] = {5, 'a', 'b'};
  bytes::Reader b(bad, sizeof bad);
  EXPECT_FALSE(b.pstring(s));
  EXPECT_EQ(b.pos(), 0u);
  const u8 big[] = {40, 'x'};
  u8 small[32];
  EXPECT_FALSE(bytes::Reader(big, sizeof big).pstring(small, sizeof small));

  // A null pointer counts as no bytes whatever length comes with it.
  bytes::Reader empty(nullptr, 100);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.u8_(), 0);
  EXPECT_FALSE(empty.ok());
}

TEST(Bytes, WritersBuildRecordsAndPatch) {
  bytes::Writer w;
  w.u32_be(0);  // length, patched below
  w.u16_le(0x0102);
  w.s16_be(-1);
  w.pstring(QXP("abc"));
  w.pstring_field(QXP("toolong"), 4);  // cut to 3 characters
  w.align(4);
  w.f32_be(1.0f);
  // The fields take 4 + 2 + 2 + 4 + 4 + 4 = 20 bytes, and the length counts itself. The align adds
  // nothing, as the size is already 16 there.
  w.patch_u32_be(0, u32(w.size()));
  const std::vector<u8> want = {0, 0, 0, 20, 2, 1, 0xFF, 0xFF, 3, 'a', 'b', 'c', 3, 't', 'o', 'o', 0x3F, 0x80, 0, 0};
  EXPECT_EQ(w.data(), want);
  EXPECT_TRUE(w.ok());
  w.patch_u32_be(18, 1);  // past the end: refused
  EXPECT_FALSE(w.ok());

  u8 rec[6] = {};
  bytes::FixedWriter f(rec, sizeof rec);
  f.u16_be(0xAABB);
  f.u32_le(0x11223344);
  EXPECT_TRUE(f.ok());
  f.u8_(1);  // full: nothing written
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.size(), 6u);
  const u8 want_rec[6] = {0xAA, 0xBB, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::memcmp(rec, want_rec, 6), 0);

  u8 field[8];
  bytes::FixedWriter g(field, sizeof field);
  // The array starts uninitialised, so the zero at its end shows that the writer pads the field.
  g.pstring_field(QXP("hi"), 8);
  EXPECT_EQ(g.size(), 8u);
  EXPECT_EQ(field[0], 2);
  EXPECT_EQ(field[7], 0);
}

}  // namespace
