// Alias records as file references: made for files that may not exist yet, read back, and
// resolved in stages (stored ids, stored path, relative search), confined.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "bytes.h"
#include "movies.h"
#include "movies_internal.h"
#include "test_support.h"

namespace fs = std::filesystem;
using vexa_test::TempDir;
using vexa_test::write_file;

namespace {

struct Alias {
  AliasHandle h = nullptr;
  OSErr err = noErr;
  explicit Alias(const fs::path &p) { err = MOVIES_NEW_ALIAS(p.c_str(), &h); }
  ~Alias() { DisposeHandle(h); }
};

// Writes a file, making its folder first.
void put_file(const fs::path &p, const std::string &bytes) {
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
}

std::string utf8(const HFSUniStr255 &s) {
  std::string out;
  for (u16 i = 0; i < s.length; ++i) out.push_back(char(s.unicode[i]));  // ASCII in these tests
  return out;
}

}  // namespace

TEST(MovieAliases, MadeForFilesStillToBeWritten) {
  TempDir dir;
  write_file(dir / "there.dv", "x");
  Alias there(dir / "there.dv"), later(dir / "later.dv"), nofolder(dir / "nofolder" / "clip.dv");
  EXPECT_EQ(there.err, noErr);
  ASSERT_NE(there.h, nullptr);
  EXPECT_EQ(later.err, fnfErr);  // made all the same
  ASSERT_NE(later.h, nullptr);
  EXPECT_EQ(nofolder.err, dirNFErr);
  EXPECT_EQ(nofolder.h, nullptr);

  // The stored record: version 2, its size, the name, and the absolute path tags.
  const u8 *p = *later.h;
  EXPECT_EQ(bytes::get_u16_be(p + 4), GetHandleSize(later.h));
  EXPECT_EQ(bytes::get_u16_be(p + 6), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + 51), p[50]), "later.dv");
  EXPECT_EQ(bytes::get_s16_be(p + 130), -1);  // made relative to nothing
  std::string record(reinterpret_cast<const char *>(p), std::size_t(GetHandleSize(later.h)));
  std::string full = fs::canonical(dir.path()).string() + "/later.dv";
  EXPECT_NE(record.find(full), std::string::npos);  // the POSIX path below the root volume
  EXPECT_EQ(bytes::get_u16_be(p + GetHandleSize(later.h) - 4), 0xFFFF);

  HFSUniStr255 name{}, volume{};
  std::string path;
  u32 which = 0;
  FSAliasInfo info{};
  ASSERT_EQ(FSCopyAliasInfo(later.h, &name, &volume, &path, &which, &info), noErr);
  EXPECT_EQ(utf8(name), "later.dv");
  EXPECT_EQ(path, full);
  EXPECT_TRUE(which & kFSAliasInfoIDs);
  EXPECT_GT(info.parentDirID, 2);

  // Names the platform cannot take as one component are refused.
  const u16 slash[] = {'a', '/', 'b'};
  AliasHandle bad = nullptr;
  EXPECT_EQ(FSNewAliasUnicode(nullptr, dir.path().c_str(), 3, slash, &bad, nullptr), bdNamErr);
  const u16 dots[] = {'.', '.'};
  EXPECT_EQ(FSNewAliasUnicode(nullptr, dir.path().c_str(), 2, dots, &bad, nullptr), bdNamErr);
  EXPECT_EQ(bad, nullptr);
}

TEST(MovieAliases, UnicodeNamesSurvive) {
  TempDir dir;
  std::string name = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC.dv";  // é, €, and one outside the BMP
  write_file(dir / name, "x");
  Alias a(dir / name);
  ASSERT_EQ(a.err, noErr);
  std::string path;
  ASSERT_EQ(MOVIES_RESOLVE_ALIAS(a.h, nullptr, false, false, &path, nullptr), noErr);
  EXPECT_EQ(path, fs::canonical(dir / name).string());
}

// Stage 1: the folder moved (its stored path is stale) but keeps its id.
// Stage 2: the folder was made again (a new id) at the stored path.
// Stage 3: the file lies beside the movie, or in a folder of the same name beside it.
TEST(MovieAliases, ResolvedInStages) {
  TempDir dir;
  put_file(dir / "a" / "clip.dv", "1");
  Alias alias(dir / "a" / "clip.dv");
  ASSERT_EQ(alias.err, noErr);
  MOVIES_SET_ALLOWED_FOLDERS({dir.path().string()});
  std::string path;
  int stage = 0;
  ASSERT_EQ(MOVIES_RESOLVE_ALIAS(alias.h, nullptr, false, true, &path, &stage), noErr);
  EXPECT_EQ(stage, 1);

  fs::rename(dir / "a", dir / "b");
  ASSERT_EQ(MOVIES_RESOLVE_ALIAS(alias.h, nullptr, false, true, &path, &stage), noErr) << MOVIES_GET_ERROR_TEXT();
  EXPECT_EQ(stage, 1);
  EXPECT_EQ(path, fs::canonical(dir / "b" / "clip.dv").string());

  // Made again while the old one still exists, so it cannot take the old one's id.
  put_file(dir / "a" / "clip.dv", "2");
  fs::remove_all(dir / "b");
  ASSERT_EQ(MOVIES_RESOLVE_ALIAS(alias.h, nullptr, false, true, &path, &stage), noErr);
  EXPECT_EQ(stage, 2);
  EXPECT_EQ(path, fs::canonical(dir / "a" / "clip.dv").string());

  fs::remove_all(dir / "a");
  fs::create_directories(dir / "movies");
  fs::path movie = dir / "movies" / "ref.mov";
  EXPECT_EQ(MOVIES_RESOLVE_ALIAS(alias.h, movie.c_str(), false, true, &path, &stage), fnfErr);
  put_file(dir / "movies" / "a" / "clip.dv", "3");
  ASSERT_EQ(MOVIES_RESOLVE_ALIAS(alias.h, movie.c_str(), false, true, &path, &stage), noErr);
  EXPECT_EQ(stage, 3);
  EXPECT_EQ(path, fs::canonical(dir / "movies" / "a" / "clip.dv").string());
  write_file(dir / "movies" / "clip.dv", "4");
  ASSERT_EQ(MOVIES_RESOLVE_ALIAS(alias.h, movie.c_str(), false, true, &path, &stage), noErr);
  EXPECT_EQ(path, fs::canonical(dir / "movies" / "clip.dv").string());

  // For writing, a file still to be made counts when its folder is there; the stored path
  // comes first.
  fs::create_directories(dir / "a");
  ASSERT_EQ(MOVIES_RESOLVE_ALIAS(alias.h, nullptr, true, true, &path, &stage), noErr);
  EXPECT_EQ(path, fs::canonical(dir / "a").string() + "/clip.dv");
  MOVIES_SET_ALLOWED_FOLDERS({});
}

TEST(MovieAliases, ResolvingIsConfined) {
  TempDir dir;
  fs::create_directories(dir / "allowed");
  put_file(dir / "other" / "clip.dv", "x");
  Alias alias(dir / "other" / "clip.dv");
  MOVIES_SET_ALLOWED_FOLDERS({(dir / "allowed").string()});
  std::string path;
  EXPECT_EQ(MOVIES_RESOLVE_ALIAS(alias.h, nullptr, false, true, &path, nullptr), fnfErr);
  EXPECT_NE(MOVIES_GET_ERROR_TEXT().find("outside the allowed folders"), std::string::npos);
  // The caller's own references are not confined.
  EXPECT_EQ(MOVIES_RESOLVE_ALIAS(alias.h, nullptr, false, false, &path, nullptr), noErr);
  // The movie's own folder is always allowed.
  fs::path movie = dir / "other" / "ref.mov";
  EXPECT_EQ(MOVIES_RESOLVE_ALIAS(alias.h, movie.c_str(), false, true, &path, nullptr), noErr);
  // A folder whose name only begins like an allowed one is not inside it.
  put_file(dir / "allowed2" / "clip.dv", "x");
  Alias near(dir / "allowed2" / "clip.dv");
  EXPECT_FALSE(MOVIES_PATH_IS_ALLOWED((dir / "allowed2" / "clip.dv").string(), nullptr));
  EXPECT_EQ(MOVIES_RESOLVE_ALIAS(near.h, nullptr, false, true, &path, nullptr), fnfErr);
  // A path with ".." that leads out is judged where it leads.
  EXPECT_FALSE(MOVIES_PATH_IS_ALLOWED((dir / "allowed" / ".." / "other" / "clip.dv").string(), nullptr));
  MOVIES_SET_ALLOWED_FOLDERS({});
}

TEST(MovieAliases, MalformedRecordsAreRefused) {
  TempDir dir;
  write_file(dir / "clip.dv", "x");
  Alias good(dir / "clip.dv");
  std::vector<u8> bytes(*good.h, *good.h + GetHandleSize(good.h));
  struct Case {
    const char *name;
    std::size_t size;
    std::size_t at;
    u16 value;
    bool parses;
  };
  std::vector<Case> cases{
      {"short", 100, 0, 0, false},
      {"version 3", bytes.size(), 6, 3, false},
      {"record size below the fixed fields", bytes.size(), 4, 40, false},
      {"tag length past the end", bytes.size(), 152, 0x7FFF, true},  // ends the tags, the rest stays
  };
  for (const Case &c : cases) {
    std::vector<u8> b(bytes.begin(), bytes.begin() + long(c.size));
    if (c.at + 2 <= b.size()) bytes::put_u16_be(b.data() + c.at, c.value);
    Handle h = nullptr;
    PtrToHand(b.data(), &h, s64(b.size()));
    HFSUniStr255 name{};
    EXPECT_EQ(FSCopyAliasInfo(h, &name, nullptr, nullptr, nullptr, nullptr) == noErr, c.parses) << c.name;
    std::string path;
    OSErr err = MOVIES_RESOLVE_ALIAS(h, nullptr, false, false, &path, nullptr);
    if (!c.parses) {
      EXPECT_EQ(err, paramErr) << c.name;
    }
    DisposeHandle(h);
  }
  // A stored name that is not one path component never resolves.
  std::vector<u8> b = bytes;
  b[50] = 5;
  std::memcpy(&b[51], "../..", 5);
  // Without the UTF-16 name tag the fixed name is used: cut the tags after the fixed fields.
  b.resize(150);
  b.push_back(0xFF);
  b.push_back(0xFF);
  b.push_back(0);
  b.push_back(0);
  bytes::put_u16_be(b.data() + 4, u16(b.size()));
  Handle h = nullptr;
  PtrToHand(b.data(), &h, s64(b.size()));
  std::string path;
  EXPECT_EQ(MOVIES_RESOLVE_ALIAS(h, (dir / "m.mov").c_str(), false, false, &path, nullptr), fnfErr);
  DisposeHandle(h);
}

TEST(MovieAliases, MatchWithFilter) {
  TempDir dir;
  fs::create_directories(dir / "movies");
  put_file(dir / "gone" / "clip.dv", "x");
  Alias alias(dir / "gone" / "clip.dv");
  fs::remove_all(dir / "gone");
  write_file(dir / "movies" / "clip.dv", "y");
  fs::path movie = dir / "movies" / "ref.mov";
  std::vector<std::string> found;
  s16 count = 1;
  Boolean update = false;
  int calls = 0;
  auto accept_first = [](const std::string &, bool *stop, void *data) {
    ++*static_cast<int *>(data);
    *stop = true;
    return false;
  };
  ASSERT_EQ(FSMatchAliasNoUI(movie.c_str(), kARMNoUI | kARMSearchRelFirst, alias.h, &count, &found, &update,
                             accept_first, &calls),
            noErr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], fs::canonical(dir / "movies" / "clip.dv").string());
  EXPECT_TRUE(update);
  auto reject = [](const std::string &, bool *, void *) { return true; };
  count = 1;
  EXPECT_EQ(FSMatchAliasNoUI(movie.c_str(), kARMNoUI | kARMSearchRelFirst, alias.h, &count, &found, &update, reject,
                             nullptr),
            fnfErr);
  EXPECT_EQ(count, 0);
}

// A movie stores each alias with the levels up from its own folder to the folder it shares
// with the target and down again; what the record held otherwise stays byte for byte.
TEST(MovieAliases, AMovieStoresTheLevelsBetweenItAndTheTarget) {
  TempDir dir;
  struct Case {
    const char *movie, *target;
    s16 from, to;
  };
  const Case cases[] = {
      {"a/m.mov", "a/t.dv", 1, 1},
      {"a/m.mov", "a/b/c/t.dv", 1, 3},
      {"a/x/m.mov", "a/y/t.dv", 2, 2},
      {"a/b/m.mov", "a/t.dv", 2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.movie) + " -> " + c.target);
    put_file(dir / c.target, "x");
    fs::create_directories((dir / c.movie).parent_path());
    Alias a(dir / c.target);
    ASSERT_NE(a.h, nullptr);
    const std::size_t n = std::size_t(GetHandleSize(a.h));
    const std::vector<u8> stored = MOVIES_ALIAS_FOR_MOVIE(*a.h, n, (dir / c.movie).string());
    ASSERT_EQ(stored.size(), n);
    EXPECT_EQ(bytes::get_s16_be(stored.data() + 130), c.from);
    EXPECT_EQ(bytes::get_s16_be(stored.data() + 132), c.to);
    std::vector<u8> rest(stored);
    bytes::put_s16_be(rest.data() + 130, -1);
    bytes::put_s16_be(rest.data() + 132, -1);
    EXPECT_EQ(rest, std::vector<u8>(*a.h, *a.h + n)) << "nothing else changes";
  }
  const std::vector<u8> foreign(200, 0x5A);
  EXPECT_EQ(MOVIES_ALIAS_FOR_MOVIE(foreign.data(), foreign.size(), (dir / "a/m.mov").string()), foreign)
      << "a record that is not ours is copied as it is";
}
