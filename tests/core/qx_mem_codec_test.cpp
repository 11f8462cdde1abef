// Block codecs. Expected containers are written out byte by byte from the container rules
// (or built with the small bit packer below), never produced by the encoder under test.
#include "qx_mem_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "message_texts.h"
#include "qx_core_error.h"
#include "qx_mem.h"

namespace {

using Bytes = std::vector<u8>;

Bytes repeat(u8 v, std::size_t n) { return Bytes(n, v); }
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes be32(u32 v) { return {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)}; }

Bytes block_bytes(const void *p, std::size_t n) {
  const u8 *b = static_cast<const u8 *>(p);
  return Bytes(b, b + n);
}

// Bit packer for hand-made Huffman streams: fields go in from bit 0 of each byte upwards.
struct Bits {
  Bytes out;
  u64 pos = 0;
  Bits &put(u64 v, u32 n) {
    for (u32 i = 0; i < n; ++i, ++pos) {
      if (pos / 8 >= out.size()) out.push_back(0);
      if (i < 64 && ((v >> i) & 1)) out[pos / 8] |= u8(1u << (pos % 8));  // past 64: zero bits
    }
    return *this;
  }
};

// Captures the failures the message centre reports, as the system log has them but by the
// reporting routine's code name.
std::vector<std::string> *gSyslogLines = nullptr;
void RecordFailure(const QX_MSG_ENTRY &e) {
  if (gSyslogLines && e.code < 0) gSyslogLines->push_back(vexa_test::ReportedFailure(e));
}
void NoSystemLog(const char *, int, const char *) {}

class Messages {
 public:
  Messages() {
    _QX_CORE_ERROR_FLUSH();
    gSyslogLines = &lines_;
    QX_CORE_ERROR_SET_SYSLOG_PROC(NoSystemLog);
    QX_CORE_ERROR_SET_ENTRY_PROC(RecordFailure);
  }
  ~Messages() {
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    QX_CORE_ERROR_SET_ENTRY_PROC(nullptr);
    gSyslogLines = nullptr;
  }
  std::vector<std::string> take() {
    _QX_CORE_ERROR_FLUSH();
    std::vector<std::string> r;
    r.swap(lines_);
    return r;
  }

 private:
  std::vector<std::string> lines_;
};

const char *const kRleError = "MEM_RLE Parsing Error, out of sequence... [-2995] MEM_RLE_DECODE";

struct Coded {
  s32 result;
  Bytes bytes;
};

Coded rle_encode(const Bytes &in) {
  void *c = reinterpret_cast<void *>(1);
  u32 n = 99;
  const s32 r = MEM_RLE_ENCODE(in.data(), u32(in.size()), &c, &n);
  Coded out{r, c ? block_bytes(c, n) : Bytes{}};
  if (r != 1) {
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(n, 0u);
  } else {
    EXPECT_EQ(MEM_GET_SIZE_PTR(c), n);
  }
  MEM_DISPOSE_PTR(&c);
  return out;
}

Coded huf_encode(const Bytes &in) {
  void *c = reinterpret_cast<void *>(1);
  u32 n = 99;
  const s32 r = MEM_HUF_ENCODE(in.data(), u32(in.size()), &c, &n);
  Coded out{r, c ? block_bytes(c, n) : Bytes{}};
  if (r != 1) {
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(n, 0u);
  }
  MEM_DISPOSE_PTR(&c);
  return out;
}

Coded rle_decode(const Bytes &in) {
  void *out = nullptr;
  s32 n = 99;
  const s32 r = MEM_RLE_DECODE(in.data(), u32(in.size()), &out, &n);
  Coded c{r, out ? block_bytes(out, std::size_t(n)) : Bytes{}};
  if (r == 1) {
    EXPECT_EQ(MEM_GET_SIZE_PTR(out), u32(n));
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0);
  }
  MEM_DISPOSE_PTR(&out);
  return c;
}

Coded huf_decode(const Bytes &in) {
  void *out = reinterpret_cast<void *>(1);
  s32 n = 99;
  const s32 r = MEM_HUF_DECODE(in.data(), u32(in.size()), &out, &n);
  Coded c{r, out ? block_bytes(out, std::size_t(n)) : Bytes{}};
  if (r != 1) {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0);
  }
  MEM_DISPOSE_PTR(&out);
  return c;
}

Bytes rle_header(u32 uncompressed, u32 payload) { return text("RLEC") + be32(uncompressed) + be32(payload); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Scrambler

TEST(MemScramble, GoldenBlocks) {
  struct Case {
    Bytes plain, scrambled;
  } cases[] = {
      {text("abc"), {0x03, 0x01, 0x60}},
      {text("ab"), {0x03, 0x61}},                     // a^b, then b ^ (a^b)
      {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
      {{0xFF, 0x00, 0xFF, 0x00, 0x01}, {0xFF, 0xFF, 0xFF, 0x01, 0xFE}},
  };
  for (const auto &c : cases) {
    Bytes b = c.plain;
    MEM_SCRAMBLE(b.data(), s32(b.size()));
    EXPECT_EQ(b, c.scrambled);
    MEM_UNSCRAMBLE(b.data(), s32(b.size()));
    EXPECT_EQ(b, c.plain);
  }
}

TEST(MemScramble, ShortNullAndNegativeLeaveBlocksAlone) {
  u8 one = 0x5A;
  MEM_SCRAMBLE(&one, 1);
  EXPECT_EQ(one, 0x5A);
  MEM_UNSCRAMBLE(&one, 1);
  EXPECT_EQ(one, 0x5A);
  u8 two[2] = {1, 2};
  MEM_SCRAMBLE(two, 0);
  MEM_SCRAMBLE(two, -5);
  MEM_UNSCRAMBLE(two, -5);
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[1], 2);
  MEM_SCRAMBLE(nullptr, 10);
  MEM_UNSCRAMBLE(nullptr, 10);
}

TEST(MemScramble, RandomBlocksRoundTrip) {
  std::mt19937 rng(7);
  for (int len : {2, 3, 4, 17, 255, 256, 4096}) {
    Bytes b(static_cast<std::size_t>(len));
    for (auto &x : b) x = u8(rng());
    const Bytes plain = b;
    MEM_SCRAMBLE(b.data(), len);
    EXPECT_NE(b, plain);
    MEM_UNSCRAMBLE(b.data(), len);
    EXPECT_EQ(b, plain) << len;
  }
}

// ---------------------------------------------------------------------------------------
// Run-length containers

TEST(MemRle, GoldenContainers) {
  Bytes alternating;
  for (int i = 0; i < 300; ++i) alternating.push_back(u8(1 + (i & 1)));
  struct Case {
    const char *name;
    Bytes plain, container;
  } cases[] = {
      {"100 equal bytes: one run", repeat('A', 100), rle_header(100, 3) + Bytes{0x01, 100, 'A'}},
      {"300 equal bytes: runs of 255 and 45", repeat(0x7E, 300),
       rle_header(300, 6) + Bytes{0x01, 0xFF, 0x7E, 0x01, 0x2D, 0x7E}},
      {"literal then run", text("ab") + repeat('c', 18), rle_header(20, 7) + Bytes{0x02, 2, 'a', 'b', 0x01, 18, 'c'}},
      {"equal size counts as a gain", repeat('a', 17) + text("bcd"),
       rle_header(20, 8) + Bytes{0x01, 17, 'a', 0x02, 3, 'b', 'c', 'd'}},
      {"literal records split at 255", alternating + repeat(0, 1000),
       rle_header(1300, 316) + Bytes{0x02, 255} + Bytes(alternating.begin(), alternating.begin() + 255) +
           Bytes{0x02, 45} + Bytes(alternating.begin() + 255, alternating.end()) +
           Bytes{0x01, 255, 0, 0x01, 255, 0, 0x01, 255, 0, 0x01, 235, 0}},
  };
  for (const auto &c : cases) {
    const Coded e = rle_encode(c.plain);
    EXPECT_EQ(e.result, 1) << c.name;
    EXPECT_EQ(e.bytes, c.container) << c.name;
    const Coded d = rle_decode(c.container);
    EXPECT_EQ(d.result, 1) << c.name;
    EXPECT_EQ(d.bytes, c.plain) << c.name;
  }
}

TEST(MemRle, EncoderRefusals) {
  Bytes alternating20;
  for (int i = 0; i < 20; ++i) alternating20.push_back(u8('x' + (i & 1)));
  struct Case {
    const char *name;
    Bytes plain;
  } cases[] = {
      {"19 bytes", repeat('a', 19)},
      {"20 alternating bytes: 34-byte container", alternating20},
      {"one byte short of equal", repeat('a', 16) + text("bcde")},
      {"no runs at all", text("the quick brown fox jumps over the lazy dog")},
  };
  for (const auto &c : cases) EXPECT_EQ(rle_encode(c.plain).result, 2) << c.name;
  void *out = nullptr;
  u32 n = 5;
  EXPECT_EQ(MEM_RLE_ENCODE(nullptr, 100, &out, &n), 2);
  EXPECT_EQ(n, 0u);
}

TEST(MemRle, NotAContainerIsLeftAlone) {
  Messages m;
  Bytes other = text("RLEX") + be32(10) + be32(3) + Bytes{0x01, 10, 'a'};
  const Bytes before = other;
  EXPECT_EQ(rle_decode(other).result, 2);
  EXPECT_EQ(other, before);
  EXPECT_EQ(rle_decode(text("RL")).result, 2);
  // A caller's block stays the caller's.
  void *mine = MEM_NEW_PTR(32, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  void *out = mine;
  s32 n = 7;
  EXPECT_EQ(MEM_RLE_DECODE(other.data(), u32(other.size()), &out, &n), 2);
  EXPECT_EQ(out, mine);
  EXPECT_EQ(n, 0);
  MEM_DISPOSE_PTR(&mine);
  EXPECT_TRUE(m.take().empty());
}

TEST(MemRle, NullOrEmptyContainerGivesZero) {
  void *out = nullptr;
  s32 n = 3;
  EXPECT_EQ(MEM_RLE_DECODE(nullptr, 10, &out, &n), 0);
  EXPECT_EQ(n, 0);
  const Bytes c = rle_header(1, 3);
  EXPECT_EQ(MEM_RLE_DECODE(c.data(), 0, &out, &n), 0);
  // Nothing to decode into a new block.
  EXPECT_EQ(rle_decode(rle_header(0, 0)).result, 0);
  EXPECT_EQ(out, nullptr);
}

TEST(MemRle, MalformedContainersAreRefusedAndReported) {
  Messages m;
  struct Case {
    const char *name;
    Bytes container;
  } cases[] = {
      {"record type 3", rle_header(3, 3) + Bytes{0x03, 3, 'a'}},
      {"header cut short", text("RLEC") + be32(100)},
      {"payload longer than the block", rle_header(100, 30) + Bytes{0x01, 100, 'a'}},
      {"run past the uncompressed length", rle_header(10, 3) + Bytes{0x01, 11, 'a'}},
      {"literal past the uncompressed length", rle_header(2, 5) + Bytes{0x02, 3, 'a', 'b', 'c'}},
      {"literal past the payload", rle_header(5, 4) + Bytes{0x02, 5, 'a', 'b', 'c', 'd', 'e'}},
      {"run record cut by the payload end", rle_header(10, 2) + Bytes{0x01, 10, 'a'}},
      {"output comes out short", rle_header(12, 3) + Bytes{0x01, 10, 'a'}},
      {"claims 4 GiB from 3 bytes", rle_header(0xFFFFFFFF, 3) + Bytes{0x01, 255, 'a'}},
      {"claims more than 85 bytes per payload byte", rle_header(256, 3) + Bytes{0x01, 255, 'a'}},
      {"claims payload of 4 GiB", rle_header(10, 0xFFFFFFF0) + Bytes{0x01, 10, 'a'}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(rle_decode(c.container).result, 3) << c.name;
    EXPECT_EQ(m.take(), std::vector<std::string>{kRleError}) << c.name;
  }
}

TEST(MemRle, CallersBlockBoundsTheOutput) {
  Messages m;
  const Bytes c = rle_header(100, 3) + Bytes{0x01, 100, 'z'};
  // Too small: refused, nothing written past it, block kept.
  void *small = MEM_NEW_PTR(99, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  void *out = small;
  s32 n = 1;
  EXPECT_EQ(MEM_RLE_DECODE(c.data(), u32(c.size()), &out, &n), 3);
  EXPECT_EQ(out, small);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(block_bytes(small, 99), repeat(0, 99));
  MEM_DISPOSE_PTR(&small);
  EXPECT_EQ(m.take(), std::vector<std::string>{kRleError});

  // Large enough: used in place.
  void *big = MEM_NEW_PTR(128, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  out = big;
  EXPECT_EQ(MEM_RLE_DECODE(c.data(), u32(c.size()), &out, &n), 1);
  EXPECT_EQ(out, big);
  EXPECT_EQ(n, 100);
  EXPECT_EQ(block_bytes(big, 128), repeat('z', 100) + repeat(0, 28));
  MEM_DISPOSE_PTR(&big);

  // Plain buffers through the explicit capacity.
  u8 buf[101];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(MEM_RLE_DECODE_INTO(c.data(), u32(c.size()), buf, 99, &n), 3);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(MEM_RLE_DECODE_INTO(c.data(), u32(c.size()), buf, 100, &n), 1);
  EXPECT_EQ(n, 100);
  EXPECT_EQ(buf[99], 'z');
  EXPECT_EQ(buf[100], 0xEE);
  m.take();
}

TEST(MemRle, RoundTripsOnRandomAndAdversarialInputs) {
  std::mt19937 rng(1234);
  std::vector<Bytes> inputs;
  for (int k = 0; k < 200; ++k) {
    // Runs of random lengths (1-600) of a few values: many land on 254/255/256 boundaries.
    Bytes b;
    const int pieces = 1 + int(rng() % 40);
    for (int p = 0; p < pieces; ++p) {
      const u32 len = (rng() % 4 == 0) ? 254 + rng() % 4 : 1 + rng() % 600;
      b.insert(b.end(), len, u8(rng() % 3));
    }
    inputs.push_back(b);
  }
  Bytes all;
  for (int v = 0; v < 256; ++v) all.insert(all.end(), 4, u8(v));
  inputs.push_back(all);
  Bytes pairs;  // runs of two: the smallest run record
  for (int i = 0; i < 500; ++i) pairs.insert(pairs.end(), 2, u8(i));
  inputs.push_back(pairs);
  Bytes noise(5000);
  for (auto &x : noise) x = u8(rng());
  inputs.push_back(noise);
  inputs.push_back(noise + repeat(9, 20000));

  int coded = 0;
  for (const auto &in : inputs) {
    const Coded e = rle_encode(in);
    if (e.result == 2) continue;
    ASSERT_EQ(e.result, 1);
    ++coded;
    EXPECT_LE(e.bytes.size(), in.size());
    const Coded d = rle_decode(e.bytes);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.bytes, in);
  }
  EXPECT_GT(coded, 150);
  EXPECT_EQ(rle_encode(noise).result, 2);
}

// ---------------------------------------------------------------------------------------
// Huffman containers

namespace {

// "abcd" 250 times. All four counts are equal, so the entries keep symbol order; the tree
// joins c+d, then a+b: a = 1, b = 3, c = 0, d = 2, two bits each. Each "abcd" packs into
// the byte 0x8D. 72 + 4 x 18 + 2000 = 2144 bits = 67 words = 268 bytes.
Bytes huf_four_letters() {
  Bytes h = {0x66, 0x46, 0x55, 0x68,  // magic, little-endian
             0xE8, 0x03, 0x00, 0x00,  // 1000 bytes
             0x03,                    // 4 entries
             // 'a' 2 01 | 'b' 2 11 | 'c' 2 00 | 'd' 2 10, packed from bit 0 upwards
             0x61, 0x02, 0x89, 0x09, 0x3C, 0x26, 0x00, 0x99, 0x80};
  return h + repeat(0x8D, 250);
}

// 27 x 'a' then "xyz": x, y, z occur once and go escaped. Entries 'a' (27) and the escape
// (3): a = 0, escape = 1, one bit each. 72 + 34 + 27 + 3 x 9 = 160 bits = 5 words.
Bytes huf_escaped() {
  return {0x66, 0x46, 0x55, 0x68, 0x1E, 0x00, 0x00, 0x00, 0x01,
          0x61, 0x01, 0x00, 0x02, 0x02, 0x00, 0x00, 0x20, 0xDE, 0xBC, 0x7A};
}

Bytes four_letters_plain() {
  Bytes b;
  for (int i = 0; i < 250; ++i) b = b + text("abcd");
  return b;
}

// Header and table from fields, for hostile containers.
struct Entry {
  u32 symbol, length;
  u64 code;
};
Bits huf_stream(u32 uncompressed, const std::vector<Entry> &table) {
  Bits b;
  b.put(kMEM_HUF_MAGIC, 32).put(uncompressed, 32).put(table.size() - 1, 8);
  for (const auto &e : table) b.put(e.symbol, 8).put(e.length, 8).put(e.code, e.length > 64 ? 64 : e.length);
  return b;
}

}  // namespace

TEST(MemHuf, GoldenContainers) {
  struct Case {
    const char *name;
    Bytes plain, container;
  } cases[] = {
      {"four letters, 250 each", four_letters_plain(), huf_four_letters()},
      {"escaped bytes", repeat('a', 27) + text("xyz"), huf_escaped()},
  };
  for (const auto &c : cases) {
    const Coded e = huf_encode(c.plain);
    EXPECT_EQ(e.result, 1) << c.name;
    EXPECT_EQ(e.bytes, c.container) << c.name;
    const Coded d = huf_decode(c.container);
    EXPECT_EQ(d.result, 1) << c.name;
    EXPECT_EQ(d.bytes, c.plain) << c.name;
  }
}

TEST(MemHuf, EncoderRefusals) {
  struct Case {
    const char *name;
    Bytes plain;
  } cases[] = {
      {"1000 zero bytes: byte 0 alone", repeat(0, 1000)},
      // 159 bits: the last word holds 31, its size measure (17) falls short of 20 bytes.
      {"last word of 31 bits", repeat('a', 26) + text("xyz")},
      {"all distinct", text("abcdefghijklmnopqrstuvwxyz")},
      {"one byte", text("q")},
  };
  for (const auto &c : cases) EXPECT_EQ(huf_encode(c.plain).result, 2) << c.name;
  void *out = nullptr;
  u32 n = 1;
  EXPECT_EQ(MEM_HUF_ENCODE(nullptr, 10, &out, &n), 2);
  EXPECT_EQ(MEM_HUF_ENCODE("x", 0, &out, &n), 2);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(MemHuf, DecoderAnswersForOtherBlocks) {
  EXPECT_EQ(huf_decode(text("RLEC....")).result, 2);
  EXPECT_EQ(huf_decode(Bytes{0x66, 0x46, 0x55}).result, 2);
  void *out = nullptr;
  s32 n = 4;
  EXPECT_EQ(MEM_HUF_DECODE(nullptr, 100, &out, &n), 0);
  // An uncompressed length of 0.
  Bytes zero = huf_escaped();
  zero[4] = 0;
  EXPECT_EQ(huf_decode(zero).result, 0);
}

u32 gLargestAllocation = 0;

TEST(MemHuf, MalformedContainersAreRefused) {
  const Bytes golden = huf_escaped();
  Bytes cut = golden;
  cut.pop_back();
  Bytes padded2 = golden + Bytes{0, 0};
  Bytes padded4 = golden + Bytes{0, 0, 0, 0};
  Bytes huge = golden;
  huge[4] = 0xFF, huge[5] = 0xFF, huge[6] = 0xFF, huge[7] = 0x7F;  // 2 GiB from 20 bytes
  Bytes huger = huge;
  huger[7] = 0xFF;

  // Length 0 and lengths beyond 64 bits are refused before their code is read.
  Bits len0 = huf_stream(1, {{'a', 0, 0}});
  Bits len65 = huf_stream(1, {{'a', 65, 0}});
  Bits len255 = huf_stream(1, {{'a', 255, 0}});
  // A code that matches nothing: the only entry is 0, the data says 1.
  Bits nomatch = huf_stream(1, {{'a', 1, 0}});
  nomatch.put(1, 1);
  // The 31-bit last word the encoder refuses, written out in full.
  Bits last31 = huf_stream(29, {{'a', 1, 0}, {0, 1, 1}});
  for (int i = 0; i < 26; ++i) last31.put(0, 1);
  for (u8 ch : text("xyz")) last31.put(1, 1).put(ch, 8);
  // Escape code without its byte.
  Bits noescbyte = huf_stream(1, {{'a', 1, 0}, {0, 1, 1}});
  noescbyte.put(1, 1);
  // A 65-bit code and seven bytes of it: were the length taken, every bit would match (the
  // stream ends on a whole word), so only the bound on the length refuses it.
  Bits len65match = huf_stream(7, {{'a', 65, 0}});
  len65match.put(0, 1).put(0, 7 * 65);
  ASSERT_EQ(len65match.pos % 32, 0u);

  struct Case {
    const char *name;
    Bytes container;
  } cases[] = {
      {"stream cut by one byte", cut},
      {"two bytes after the stream", padded2},
      {"a whole word after the stream", padded4},
      {"claims 2 GiB", huge},
      {"claims 4 GiB", huger},
      {"magic only", Bytes(golden.begin(), golden.begin() + 4)},
      {"table cut short", Bytes(golden.begin(), golden.begin() + 12)},
      {"code length 0", len0.out},
      {"code length 65", len65.out},
      {"code length 255", len255.out},
      {"code that matches nothing", nomatch.out},
      {"last word of 31 bits", last31.out},
      {"escape without its byte", noescbyte.out},
      {"code length 65 that the data would match", len65match.out},
  };
  // The claims are refused before the output is allocated: no block bigger than the
  // container's own few bytes is ever asked for.
  _MEM_SET_ALLOC_PROBE([](u32 size) { gLargestAllocation = std::max(gLargestAllocation, size); });
  for (const auto &c : cases) {
    gLargestAllocation = 0;
    EXPECT_EQ(huf_decode(c.container).result, 3) << c.name;
    EXPECT_LE(gLargestAllocation, 64u) << c.name;
  }
  _MEM_SET_ALLOC_PROBE(nullptr);
}

TEST(MemHuf, DecoderRulesOnHandMadeTables) {
  // A 40-bit code: 7 x 'a' (code 0) then 'b' (40 ones): 72 + 17 + 56 + 7 + 40 = 192 bits.
  Bits wide = huf_stream(8, {{'a', 1, 0}, {'b', 40, 0xFFFFFFFFFFull}});
  for (int i = 0; i < 7; ++i) wide.put(0, 1);
  wide.put(0xFFFFFFFFFFull, 40);
  ASSERT_EQ(wide.out.size(), 24u);
  EXPECT_EQ(huf_decode(wide.out).bytes, repeat('a', 7) + text("b"));

  // Byte 0 that is not the last entry is a real byte; the last entry's symbol 0 is the
  // escape. Two entries with the same code: the first one wins. Data: 0, escape 'Q', then
  // 27 more zero bytes: 72 + 3 x 17 + 1 + 9 + 27 = 160 bits, a full word.
  Bits rules = huf_stream(29, {{0, 1, 0}, {'r', 1, 0}, {0, 1, 1}});
  rules.put(0, 1).put(1, 1).put('Q', 8);
  for (int i = 0; i < 27; ++i) rules.put(0, 1);
  ASSERT_EQ(rules.pos, 160u);
  const Coded d = huf_decode(rules.out);
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.bytes, Bytes{0} + text("Q") + repeat(0, 27));
}

TEST(MemHuf, RoundTripsOnRandomAndAdversarialInputs) {
  std::mt19937 rng(99);
  std::vector<Bytes> inputs;
  inputs.push_back(four_letters_plain());
  for (int k = 0; k < 150; ++k) {
    // Skewed distributions over small alphabets, with rare bytes that go escaped.
    const u32 alphabet = 2 + rng() % 60;
    const u32 n = 50 + rng() % 5000;
    Bytes b(n);
    for (auto &x : b) {
      const u32 r = rng() % 1000;
      x = r < 3 ? u8(rng()) : u8(std::min<u32>(alphabet - 1, u32(std::log2(1 + rng() % (1u << 12)))) * 3);
    }
    inputs.push_back(b);
  }
  // Fibonacci counts give the deepest tree for their size (codes up to 22 bits).
  Bytes fib;
  u32 a = 4, c = 4;
  for (int s = 0; s < 22; ++s) {
    fib.insert(fib.end(), a, u8(s));
    const u32 t = a + c;
    a = c;
    c = t;
  }
  std::shuffle(fib.begin(), fib.end(), rng);
  inputs.push_back(fib);
  Bytes zeros_and_rare = repeat(0, 500) + text("xy") + repeat(0, 500);  // zero byte plus escape
  inputs.push_back(zeros_and_rare);
  Bytes every_value;  // 256 entries, no escape
  for (int r = 0; r < 8; ++r)
    for (int v = 0; v < 256; ++v) every_value.insert(every_value.end(), v < 128 ? 1 : 9, u8(v));
  inputs.push_back(every_value);

  int coded = 0;
  for (const auto &in : inputs) {
    const Coded e = huf_encode(in);
    if (e.result == 2) continue;
    ASSERT_EQ(e.result, 1);
    ++coded;
    EXPECT_LT(e.bytes.size(), in.size());
    const Coded d = huf_decode(e.bytes);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.bytes, in);
  }
  // About one stream in four ends in a word of 0-8 bits; the rest is refused by the rule.
  EXPECT_GT(coded, 20);
}
