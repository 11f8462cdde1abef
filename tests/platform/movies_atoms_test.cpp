// Atom reader and builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bytes.h"
#include "movies_atoms.h"

namespace {

// Builds atoms as byte strings by hand and walks them with MOVIES_ATOM_READER, so the reader is
// checked against bytes it had no part in making. The helpers nest: atom() puts a big-endian size
// and a type in front of a payload that may itself be atoms. The last test turns this round,
// comparing what MOVIES_ATOM_WRITER made with such a string and then reading it back.
std::string be32(u32 v) {
  std::string s(4, '\0');
  bytes::put_u32_be(reinterpret_cast<u8 *>(s.data()), v);
  return s;
}
std::string be64(u64 v) { return be32(u32(v >> 32)) + be32(u32(v)); }
std::string atom(const char *type, const std::string &payload) { return be32(u32(8 + payload.size())) + type + payload; }

// The pointer goes into the string's own storage, so the string must outlive its use and stay
// unchanged.
const u8 *u(const std::string &s) { return reinterpret_cast<const u8 *>(s.data()); }

}  // namespace

TEST(MovieAtoms, ReadsSizesOfEveryForm) {
  // A size field of 1 means that the real size follows the type as 64 bits. It counts all 16
  // header bytes, so 19 leaves a payload of 3.
  std::string wide = be32(1) + "mdat" + be64(16 + 3) + "abc";
  std::string file = atom("ftyp", "qt  ") + wide + atom("free", "") + be32(0) + "moov" + "rest of file";
  MOVIES_ATOM_READER r(u(file), file.size());
  MOVIES_ATOM a;
  ASSERT_TRUE(r.next(&a));
  EXPECT_EQ(a.type, FOURCC("ftyp"));
  EXPECT_EQ(a.payloadSize, 4u);
  ASSERT_TRUE(r.next(&a));
  EXPECT_EQ(a.type, FOURCC("mdat"));
  EXPECT_EQ(a.header, 16u);
  EXPECT_EQ(a.payloadSize, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.payload), 3), "abc");
  ASSERT_TRUE(r.next(&a));
  EXPECT_EQ(a.type, FOURCC("free"));
  EXPECT_EQ(a.payloadSize, 0u);
  ASSERT_TRUE(r.next(&a));  // size 0: to the end
  EXPECT_EQ(a.type, FOURCC("moov"));
  EXPECT_EQ(a.payloadSize, 12u);
  EXPECT_FALSE(r.next(&a));
  EXPECT_FALSE(r.error());
}

TEST(MovieAtoms, NeverReadsPastItsParent) {
  struct Case {
    const char *name;
    std::string bytes;
    bool error;
  };
  std::vector<Case> cases{
      {"size past the end", be32(100) + "moov" + std::string(8, '\0'), true},
      {"size below the header", be32(7) + "moov" + std::string(8, '\0'), true},
      {"64-bit size below its header", be32(1) + "mdat" + be64(15) + std::string(8, '\0'), true},
      {"64-bit size cut", be32(1) + "mdat" + "\0\0\0", true},
      {"64-bit size past the end", be32(1) + "mdat" + be64(1ull << 40), true},
      {"padding shorter than a header", std::string(7, '\0'), false},
  };
  for (const Case &c : cases) {
    MOVIES_ATOM_READER r(u(c.bytes), c.bytes.size());
    MOVIES_ATOM a;
    EXPECT_FALSE(r.next(&a)) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // A child that claims more than its parent holds fails inside the parent, even though the
  // bytes after the parent would cover it.
  std::string inner = be32(64) + "trak";
  // The moov is 16 bytes and its trak claims 64. The 64 zero bytes behind it make the claim fit
  // the file, so only the parent's bound can refuse it.
  std::string file = atom("moov", inner) + std::string(64, '\0');
  MOVIES_ATOM_READER r(u(file), file.size());
  MOVIES_ATOM moov, child;
  ASSERT_TRUE(r.next(&moov));
  MOVIES_ATOM_READER c = r.child(moov);
  EXPECT_FALSE(c.next(&child));
  EXPECT_TRUE(c.error());
}

TEST(MovieAtoms, NestingIsLimited) {
  std::string nest = atom("leaf", "x");
  // This wraps the leaf in two more levels than the limit, so the walk below is refused while a
  // nest atom is still unread.
  for (int i = 0; i < kMOVIES_ATOM_MAX_DEPTH + 2; ++i) nest = atom("nest", nest);
  MOVIES_ATOM_READER r(u(nest), nest.size());
  MOVIES_ATOM a;
  int depth = 0;
  while (r.next(&a) && a.type == FOURCC("nest")) {
    r = r.child(a);
    ++depth;
  }
  EXPECT_TRUE(r.error());
  EXPECT_EQ(depth, kMOVIES_ATOM_MAX_DEPTH + 1);  // the last step down is the refused one
}

TEST(MovieAtoms, BuilderPatchesSizes) {
  MOVIES_ATOM_WRITER w;
  std::size_t outer = w.begin(FOURCC("moov"));
  std::size_t inner = w.begin_full(FOURCC("mvhd"), 1, 0x000203);
  w.u32_be(7);
  // The inner atom is closed first, since its bytes count towards the outer size: mvhd is 8 + 4 +
  // 4 = 16 and moov 24.
  EXPECT_TRUE(w.end(inner));
  EXPECT_TRUE(w.end(outer));
  std::string expect = atom("moov", atom("mvhd", std::string("\x01\x00\x02\x03", 4) + be32(7)));
  EXPECT_EQ(std::string(w.data().begin(), w.data().end()), expect);
  EXPECT_FALSE(w.failed());
  MOVIES_ATOM_READER r(w.data().data(), w.size());
  MOVIES_ATOM a;
  ASSERT_TRUE(MOVIES_ATOM_FIND(r, FOURCC("moov"), &a));
  // The child reader is made from a before the call overwrites a with the mvhd atom.
  EXPECT_TRUE(MOVIES_ATOM_FIND(r.child(a), FOURCC("mvhd"), &a));
  EXPECT_FALSE(MOVIES_ATOM_FIND(r, FOURCC("trak"), &a));
}
