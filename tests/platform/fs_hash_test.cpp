#include "fs_hash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fs.h"
#include "fs_fixture.h"
#include "test_support.h"

namespace fsys = std::filesystem;

namespace {

// What Debian's xxhsum says of a file: the independent reader of our checksums.
std::string xxhsum_of(const fsys::path &p) {
  const std::string cmd = "xxhsum -H64 '" + p.string() + "' 2>/dev/null";
  FILE *f = ::popen(cmd.c_str(), "r");
  if (!f) return "";
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  ::pclose(f);
  return got ? std::string(line).substr(0, 16) : "";
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = char(gen());
  return s;
}

class FsHashTest : public vexa_test::FsTreeTest {
 protected:
  void TearDown() override {
    FS_SET_SPOIL_PROC(nullptr);
    FsTreeTest::TearDown();
  }
  s16 open_fork(const fsys::path &p, s8 perm) {
    FS_REF r{};
    EXPECT_EQ(FS_REF_FROM_UNIX_PATH(p.c_str(), &r), noErr) << p;
    s16 fork = 0;
    EXPECT_EQ(FS_OPEN_FORK(&r, kFS_DATA_FORK, perm, &fork), noErr) << p;
    return fork;
  }
};

TEST_F(FsHashTest, ChecksumsAreThoseXxhsumPrints) {
  if (xxhsum_of("/dev/null").empty()) GTEST_SKIP() << "xxhsum is not installed";
  const struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"three letters", "abc"},
      {"a piece and a bit, in uneven steps", random_bytes((1 << 20) + 7, 1)},
  };
  for (const Case &c : cases) {
    const fsys::path p = tree / "sample.bin";
    vexa_test::write_file(p, c.bytes);
    FS_HASH h;
    for (std::size_t at = 0; at < c.bytes.size(); at += 4093) h.add(c.bytes.data() + at, std::min<std::size_t>(4093, c.bytes.size() - at));
    EXPECT_EQ(h.value(), FS_HASH_BYTES(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_EQ(FS_HASH_TEXT(h.value()), xxhsum_of(p)) << c.what;
    u64 back = 0, size = 0;
    ASSERT_EQ(FS_HASH_FILE_READ_BACK(p.c_str(), &back, &size), noErr) << c.what;
    EXPECT_EQ(back, h.value()) << c.what;
    EXPECT_EQ(size, c.bytes.size()) << c.what;
  }
}

TEST_F(FsHashTest, ChecksumTextsReadBackAndRefuseOtherTexts) {
  for (u64 v : {u64(0), u64(0x0123456789abcdefull), ~u64(0)}) {
    u64 back = 1;
    ASSERT_TRUE(FS_HASH_PARSE(FS_HASH_TEXT(v), &back));
    EXPECT_EQ(back, v);
  }
  u64 ignored = 0;
  for (const char *bad : {"", "0123456789abcde", "0123456789abcdef0", "0123456789ABCDEF", "0123456789abcdeg"})
    EXPECT_FALSE(FS_HASH_PARSE(bad, &ignored)) << bad;
}

// A copy in ranges, in order, hashes what it read; the read-back hashes what landed.
TEST_F(FsHashTest, HashedCopyHashesTheSourceAndTheReadBackWhatLanded) {
  const std::string bytes = random_bytes(3 * (1 << 20) + 11, 2);
  vexa_test::write_file(tree / "from.bin", bytes);
  vexa_test::write_file(tree / "to.bin", "");
  const s16 in = open_fork(tree / "from.bin", fsRdPerm), out = open_fork(tree / "to.bin", fsRdWrPerm);
  FS_HASH h;
  u64 at = 0;
  for (u64 step : {u64(5), u64(1) << 20, u64(bytes.size())}) {
    u64 actual = 0;
    const OSErr e = FS_COPY_FORK_RANGE_HASHED(in, s64(at), out, s64(at), step, &h, &actual);
    EXPECT_TRUE(e == noErr || (e == eofErr && at + actual == bytes.size())) << e;
    at += actual;
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(h.value(), FS_HASH_BYTES(bytes.data(), bytes.size()));
  u64 back = 0, size = 0;
  ASSERT_EQ(FS_HASH_FORK_READ_BACK(out, &back, &size), noErr);
  EXPECT_EQ(back, h.value());
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(vexa_test::read_file(tree / "to.bin"), bytes);

  // One byte spoiled on its way to the disk: the source's checksum stays, the read-back differs.
  FS_SET_SPOIL_PROC([](const char *path, u8 *b, std::size_t n, u64) {
    if (n && std::string(path).ends_with("/to.bin")) b[n / 2] ^= 0x20;
  });
  FS_HASH again;
  u64 actual = 0;
  EXPECT_EQ(FS_COPY_FORK_RANGE_HASHED(in, 0, out, 0, bytes.size(), &again, &actual), noErr);
  EXPECT_EQ(again.value(), h.value());
  ASSERT_EQ(FS_HASH_FORK_READ_BACK(out, &back, &size), noErr);
  EXPECT_NE(back, h.value());
  const std::string landed = vexa_test::read_file(tree / "to.bin");
  EXPECT_EQ(back, FS_HASH_BYTES(landed.data(), landed.size()));

  u64 none = 0;
  EXPECT_EQ(FS_COPY_FORK_RANGE_HASHED(in, 0, in, 0, 1, &again, &none), paramErr);
  EXPECT_EQ(FS_COPY_FORK_RANGE_HASHED(out, 0, in, 0, 1, &again, &none), wrPermErr);
  EXPECT_EQ(FS_COPY_FORK_RANGE_HASHED(in, 0, out, 0, 1, nullptr, &none), paramErr);
  EXPECT_EQ(FS_HASH_FORK_READ_BACK(s16(out + 100), &back, &size), rfNumErr);
  FS_CLOSE_FORK(in);
  FS_CLOSE_FORK(out);
  EXPECT_NE(FS_HASH_FILE_READ_BACK((tree / "missing.bin").c_str(), &back, &size), noErr);
}

// A watched folder's files are proven against what their writers handed over, whatever order
// the writes came in: in order, a header written last over a placeholder, a run written ahead
// and the gap filled later, a patch over a patch, a run started past what is written. A byte
// spoiled on its way to the disk is found wherever it lands (in a run, in a patch); a file
// written before the watch, or outside the folder, is never taken as proven.
TEST_F(FsHashTest, LedgersProveWhatWasWrittenInAnyOrderAndFindASpoiledByte) {
  const std::string bytes = random_bytes(3 * (1 << 20) + 501, 3);
  struct Write {
    u64 at, count;
  };
  const u64 n = bytes.size(), mib = 1 << 20;
  const struct Case {
    const char *what;
    std::vector<Write> writes;  // of bytes' own stretches (none: the file cut to nothing)
    bool whole = false;         // the checksum as written is known: in order from the start
  } cases[] = {
      {"in order, in uneven pieces", {{0, 5}, {5, mib}, {mib + 5, n - mib - 5}}, true},
      {"a header written over its placeholder last", {{0, 64}, {64, n - 64}, {0, 16}, {8, 8}}},
      {"a run ahead, the gap filled after", {{2 * mib, n - 2 * mib}, {0, mib}, {mib, mib}}},
      {"patches over patches and across runs", {{0, n}, {100, 50}, {120, 100}, {mib - 10, 20}, {90, 200}}},
      {"cut to nothing and written again", {{0, n}, {0, 0}, {0, n}}, true},
  };
  const fsys::path folder = tree / "out";
  fsys::create_directories(folder);
  static std::atomic<u64> gSpoilAt{0};
  for (const Case &c : cases) {
    for (const u64 spoilAt : {u64(0), u64(1) + c.writes.back().at + c.writes.back().count / 2}) {
      SCOPED_TRACE(std::string(c.what) + (spoilAt ? ", one byte spoiled" : ""));
      const fsys::path file = folder / "clip.mov";
      fsys::remove(file);
      FS_LEDGER_WATCH(folder.c_str());
      vexa_test::write_file(file, "");
      gSpoilAt = spoilAt;
      FS_SET_SPOIL_PROC([](const char *path, u8 *b, std::size_t count, u64 pos) {
        const u64 at = gSpoilAt.load();
        if (at && std::string(path).ends_with("/clip.mov") && at - 1 >= pos && at - 1 < pos + count)
          b[at - 1 - pos] ^= 0x04;
      });
      const int out = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);  // as a movie writer has it: no reading
      ASSERT_GE(out, 0);
      for (const Write &w : c.writes) {
        u64 actual = 0;
        if (w.count == 0) {  // the file made anew, as a writer that opens it truncated
          ASSERT_EQ(::ftruncate(out, 0), 0);
          continue;
        }
        ASSERT_EQ(FS_IO_AT(out, true, const_cast<char *>(bytes.data()) + w.at, w.count, w.at, actual), noErr);
      }
      ::close(out);
      FS_SET_SPOIL_PROC(nullptr);
      u64 written = 1, back = 0, size = 0;
      const OSErr e = FS_LEDGER_READ_BACK(file.c_str(), &written, &back, &size);
      const std::string landed = vexa_test::read_file(file);
      EXPECT_EQ(back, FS_HASH_BYTES(landed.data(), landed.size()));
      EXPECT_EQ(size, n);
      if (spoilAt) {
        EXPECT_EQ(e, kFS_DIFFERS);
        EXPECT_NE(landed, bytes);
      } else {
        EXPECT_EQ(e, noErr);
        EXPECT_EQ(landed, bytes);
      }
      // Known whole only when written in order from the start.
      EXPECT_EQ(written, c.whole ? FS_HASH_BYTES(bytes.data(), n) : 0u);
      // Read once: the ledger is gone.
      EXPECT_EQ(FS_LEDGER_READ_BACK(file.c_str(), &written, &back, &size), kFS_DIFFERS);
      FS_LEDGER_UNWATCH(folder.c_str());
    }
  }

  // Outside a watch, or written before it began: no ledger, never proven.
  // A file cut part way, or written with a gap: bytes no write gave, never proven.
  for (const std::vector<Write> &writes : {std::vector<Write>{{0, n}, {0, 0}, {0, 10}},
                                           std::vector<Write>{{0, 10}, {20, 10}}}) {
    const fsys::path file = folder / "holes.bin";
    fsys::remove(file);
    FS_LEDGER_WATCH(folder.c_str());
    vexa_test::write_file(file, "");
    const int out = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    for (const Write &w : writes) {
      u64 actual = 0;
      if (w.count == 0) {
        ASSERT_EQ(::ftruncate(out, 5), 0);
        continue;
      }
      ASSERT_EQ(FS_IO_AT(out, true, const_cast<char *>(bytes.data()) + w.at, w.count, w.at, actual), noErr);
    }
    ::close(out);
    u64 written = 0, back = 0, size = 0;
    EXPECT_EQ(FS_LEDGER_READ_BACK(file.c_str(), &written, &back, &size), kFS_DIFFERS);
    FS_LEDGER_UNWATCH(folder.c_str());
  }

  const fsys::path before = folder / "before.bin", elsewhere = tree / "elsewhere.bin";
  const s16 early = (vexa_test::write_file(before, ""), open_fork(before, fsRdWrPerm));
  u64 actual = 0;
  ASSERT_EQ(FS_WRITE_FORK(early, fsFromStart, 0, 10, bytes.data(), &actual), noErr);
  FS_LEDGER_WATCH(folder.c_str());
  vexa_test::write_file(elsewhere, "");
  const s16 other = open_fork(elsewhere, fsRdWrPerm);
  ASSERT_EQ(FS_WRITE_FORK(other, fsFromStart, 0, 10, bytes.data(), &actual), noErr);
  FS_CLOSE_FORK(other);
  FS_CLOSE_FORK(early);
  u64 written = 0, back = 0, size = 0;
  EXPECT_EQ(FS_LEDGER_READ_BACK(elsewhere.c_str(), &written, &back, &size), kFS_DIFFERS);
  EXPECT_EQ(FS_LEDGER_READ_BACK(before.c_str(), &written, &back, &size), kFS_DIFFERS);
  // An empty file holds what nothing wrote.
  vexa_test::write_file(folder / "empty.wav", "");
  EXPECT_EQ(FS_LEDGER_READ_BACK((folder / "empty.wav").c_str(), &written, &back, &size), noErr);
  EXPECT_EQ(back, FS_HASH_BYTES("", 0));
  FS_LEDGER_UNWATCH(folder.c_str());
}

}  // namespace

namespace {

// What coreutils' sha512sum says, turned into a C4 ID by the test's own base 58.
TEST(FsC4, IdsAreTheSha512DigestInBase58) {
  const struct Case {
    const char *what;
    std::string bytes;
    const char *id;  // known C4 IDs of the standard's examples; null: made from sha512sum below
  } cases[] = {
      {"nothing", "", "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT"},
      {"foo", "foo", "c45xZeXwMSpqXjpDumcHMA6mhoAmGHkUo7r9WmN2UgSEQzj9KjgseaQdkEJ11fGb5S1WEENcV3q8RFWwEeVpC7Fjk2"},
      {"a block and a bit, past the padding's edge", random_bytes(239, 5), nullptr},
      {"a generation's size", random_bytes(4097, 6), nullptr},
  };
  for (const Case &c : cases) {
    const std::string id = FS_C4_ID(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(id.size(), 90u) << c.what;
    if (c.id) {
      EXPECT_EQ(id, c.id) << c.what;
      continue;
    }
    vexa_test::TempDir tmp;
    const fsys::path p = tmp / "bytes";
    vexa_test::write_file(p, c.bytes);
    FILE *f = ::popen(("sha512sum '" + p.string() + "'").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    ::pclose(f);
    std::vector<unsigned> digits;  // the digest as a big number in base 58, least significant first
    std::vector<unsigned> n;
    for (int i = 0; i < 128; i += 2) n.push_back(unsigned(std::stoul(std::string(line + i, 2), nullptr, 16)));
    for (int k = 0; k < 88; ++k) {
      unsigned rem = 0;
      for (unsigned &b : n) {
        const unsigned cur = rem * 256 + b;
        b = cur / 58;
        rem = cur % 58;
      }
      digits.push_back(rem);
    }
    std::string want = "c4";
    for (int k = 87; k >= 0; --k) want += "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"[digits[size_t(k)]];
    EXPECT_EQ(id, want) << c.what;
  }
}

}  // namespace
