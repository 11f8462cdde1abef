// Containers: the container file's bytes, replacing and clearing data, scrambled tables, data
// queued before its record, failed reads that keep the reference, and a replace cut by a
// crash at every write.
#include "zeb_container.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_resources.h"
#include "res.h"
#include "test_support.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_faulty_files.h"
#include "zeb_fixture.h"
#include "zeb_index.h"
#include "zeb_jobs.h"

namespace {

namespace fs = std::filesystem;

// Exercises container values on real files in a temporary folder and checks both the value in the
// record and the entry in the container file. A file is a 44-byte header followed by entries, each
// a 96-byte head and then the data. Insert makes a record, Store gives it data, Stored reads the
// raw value and Get reads the data back. The pack and repair tests first craft a file with holes
// or a wrong reference. The crash tests count the writes of an undisturbed run, then repeat it
// with the cut at each.
constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kPicture = FOURCC("Pict");
constexpr u32 kPictureAt = 25;
// The picture starts at 25, behind the 24-byte record head and the id's presence byte. It takes 96
// bytes and a presence byte of its own, so a record has 122.
constexpr u32 kRecordSize = 25 + 97;

// Byte i is seed + 7 * i modulo 256, so Data(3, 1) is 1, 8, 15. Two different seeds give data that
// differ at every byte, which lets a test tell old from new.
std::vector<u8> Data(u32 size, u8 seed) {
  std::vector<u8> d(size);
  for (u32 i = 0; i < size; ++i) d[i] = u8(seed + i * 7);
  return d;
}

// A container value as a writer gives it: a name and a content type.
std::vector<u8> Value(const std::string &name, u32 type) {
  std::vector<u8> v(kZEB_CONTAINER_SIZE, 0);
  v[kZEB_CONT_NAME] = u8(name.size());
  std::memcpy(&v[kZEB_CONT_NAME + 1], name.data(), name.size());
  zeb_put_u32(&v[kZEB_CONT_TYPE], type);
  return v;
}

// Keeps one base open on dir. table belongs to that base, so it must not be used between a close
// and the next Open.
class ZebContainers : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;
  ZEB_TABLE *table = nullptr;
  fs::path file;

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    file = dir / "Main" / "Clips" / "Picture-1.cda";
  }
  void TearDown() override {
    zeb_test::FaultyFiles::Remove();
    zeb_test::ZebTest::TearDown();
  }
  void Make() {
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips, {{kPicture, "Picture", kZEB_TYPE_CONTAINER, 0, kZEB_FIELD_CONTAINER}});
    ASSERT_EQ(d.recordSize, kRecordSize);
    zeb_test::OpenBaseWithTable(dir / "Main", "Main", &d, &base, &table);
  }
  void Open() {
    zeb_test::OpenBase(dir / "Main", "Main", kClips, &base, &table);
  }
  void Reopen() {
    ZEB_BASE_CLOSE(&base);
    Open();
  }
  // Runs `work` on the files `craft` makes with each write in turn cut, in each crash mode,
  // then opens the base again and runs `check` on what the cut left.
  template <typename Craft, typename Work, typename Check>
  void CutAtEveryWrite(long writes, Craft craft, Work work, Check check) {
    using zeb_test::FaultyFiles;
    // cut counts the writes that still get through, so the rounds run from none of them to all but
    // the last.
    for (const FaultyFiles::Mode crash : {FaultyFiles::kCut, FaultyFiles::kPowerCut, FaultyFiles::kTornPage, FaultyFiles::kPowerCutRecordsKept})
      for (long cut = 0; cut < writes; ++cut) {
        SCOPED_TRACE(std::string(FaultyFiles::Name(crash)) + " after write " + std::to_string(cut));
        ZEB_BASE_CLOSE(&base);
        fs::remove_all(dir / "Main");
        craft();
        // Installed after craft, so the set-up is written whole and the count starts with the
        // work.
        FaultyFiles::Install(crash, cut);
        work();
        ZEB_BASE_CLOSE(&base);  // what the crash left
        FaultyFiles::Remove();
        Open();
        check();
        if (HasFailure()) return;
      }
  }
  // Runs a raw insert at once and returns the record's id, which is read back from the buffer the
  // job was given: an id of 0 asks for a new one, any other is kept. Byte 24 marks the id as
  // present.
  u32 Insert(u32 id) {
    std::vector<u8> r(kRecordSize, 0);
    zeb_put_u32(&r[0], id);
    r[24] = 1;
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_INSERT);
    j->raw = 1;
    j->records = r.data();
    j->recordCount = 1;
    EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
    return zeb_get_u32(&r[0]);
  }
  // Goes round the container code: the first index turns the id into a record number, then the
  // record is loaded and its 97 bytes from the picture on are returned.
  std::vector<u8> Stored(u32 id) {
    const u32 n = _ZEB_IDX_FIND_RECNUM_BY_ID(table->indexes, id);
    std::vector<u8> r(kRecordSize);
    EXPECT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(table, n, r.data()));
    return std::vector<u8>(r.begin() + kPictureAt, r.end());
  }
  // Empty data goes in as a null pointer with size 0, which together with a content type of 0
  // clears the field. value is a copy, so the call may write to it.
  bool Store(u32 id, const std::vector<u8> &data, std::vector<u8> value = Value("pic", FOURCC("JPEG"))) {
    return _ZEB_CONT_DATA_STORE(table, kPicture, id, value.data(), data.empty() ? nullptr : data.data(), u32(data.size()));
  }
  // The engine allocates the block and the caller has to dispose of it. A call that fills in
  // neither block nor got yields empty data.
  std::vector<u8> Get(u32 id, bool *ok) {
    u8 *block = nullptr;
    u32 got = 0;
    *ok = _ZEB_CONT_DATA_GET(table, kPicture, id, &block, 0, &got);
    std::vector<u8> out(block, block + got);
    MEM_DISPOSE_PTR(&block);
    return out;
  }
};

TEST_F(ZebContainers, FirstDataGoesBehindTheHeaderAndTheFileBytesAreBigEndian) {
  Make();
  const u32 id = Insert(0x11);
  ASSERT_TRUE(Store(id, Data(100, 1)));
  const std::vector<u8> v = Stored(id);
  EXPECT_EQ(v[kZEB_CONTAINER_SIZE], 1) << "presence";
  const std::string bytes = vexa_test::read_file(file);
  ASSERT_EQ(bytes.size(), 44u + 96 + 100);
  // The stamps are the value's own: the rest is written out by hand.
  const std::string stamps = bytes.substr(44 + 32, 16);
  zeb_test::Be want;
  want.u16_(5).u16_(1).u32_(0).zeros(36);
  // The head up to its content type is 56 bytes: the entry's own offset, 44, stands at 16, the
  // stamps at 32 and the owner's id at 48. The type and the 36-byte name fill it up to 96.
  want.u32_(0).u32_(100).zeros(8).u32_(0).u32_(44).u32_(100).zeros(4).raw(stamps).u32_(0x11).u32_(0);
  want.u32_(FOURCC("JPEG")).text("pic", 36);
  const std::vector<u8> data = Data(100, 1);
  want.raw(std::string(data.begin(), data.end()));
  EXPECT_EQ(bytes, want.b);
  EXPECT_EQ(zeb_get_u64(&v[kZEB_CONT_OFFSET]), 44u);
  EXPECT_EQ(zeb_get_u32(&v[kZEB_CONT_CAPACITY]), 100u);
  bool ok = false;
  EXPECT_EQ(Get(id, &ok), data);
  EXPECT_TRUE(ok);
}

TEST_F(ZebContainers, ReplacingWritesANewEntryBeforeFreeingTheOldAndClearingFreesIt) {
  Make();
  const u32 id = Insert(0);
  ASSERT_TRUE(Store(id, Data(100, 1)));
  ASSERT_TRUE(Store(id, Data(120, 2)));
  const std::vector<u8> v = Stored(id);
  // The new entry starts where the old one ends, at 240, as the old data must stay whole until the
  // record points elsewhere.
  EXPECT_EQ(zeb_get_u64(&v[kZEB_CONT_OFFSET]), 44u + 96 + 100);
  const std::string bytes = vexa_test::read_file(file);
  ASSERT_EQ(bytes.size(), 44u + 96 + 100 + 96 + 120);
  // A freed head keeps its offset and its 100 bytes of room, so the slot can still be measured.
  // Size, stamps, owner and type go to zero and the name becomes the mark.
  zeb_test::Be freed;
  freed.zeros(16).u32_(0).u32_(44).u32_(100).zeros(32).text("#FREE#", 36);
  EXPECT_EQ(bytes.substr(44, 96), freed.b);
  bool ok = false;
  EXPECT_EQ(Get(id, &ok), Data(120, 2));
  // Nothing with content type 0 clears the field and frees its entry.
  ASSERT_TRUE(Store(id, {}, Value("", 0)));
  EXPECT_FALSE(Stored(id)[kZEB_CONTAINER_SIZE] & 1);
  EXPECT_EQ(vexa_test::read_file(file).substr(44 + 96 + 100 + 56 + 4, 7), std::string("\x06#FREE#"));
  Get(id, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(ZebContainers, AScrambledTableStoresScrambledDataAndReadsItClear) {
  Make();
  // The settings say so.
  table->prefs.enciphered = 1;
  table->desc.flags |= kZEB_DESC_ENCIPHERED;
  const u32 id = Insert(0);
  const std::vector<u8> data = Data(64, 9);
  ASSERT_TRUE(Store(id, data));
  const std::string bytes = vexa_test::read_file(file);
  // The head's first word is big-endian, so bit 29 is 0x20 in its first byte. The mark belongs to
  // the file alone: the record's value must not carry it, as checked below.
  EXPECT_EQ(u8(bytes[44]) & 0x20, 0x20) << "head bit 29";
  EXPECT_NE(bytes.substr(140), std::string(data.begin(), data.end()));
  EXPECT_EQ(zeb_get_u32(&Stored(id)[kZEB_CONT_FLAGS]) & kZEB_CONT_SCRAMBLED, 0u);
  bool ok = false;
  EXPECT_EQ(Get(id, &ok), data);
}

TEST_F(ZebContainers, DataForARecordNotThereYetWaitsForItsInsertOrIsDroppedWhenItIsGone) {
  Make();
  ASSERT_TRUE(Store(0x42, Data(10, 3)));
  ASSERT_TRUE(Store(0x43, Data(10, 4)));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Insert(0x42), 0x42u);
  bool ok = false;
  EXPECT_EQ(Get(0x42, &ok), Data(10, 3));
  // 0x43 never comes: with no write queued its data goes, and the queue no longer blocks.
  EXPECT_TRUE(_ZEB_CONT_INS_QUEUE_EMPTY(table));
  const auto messages = zeb_test::Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const auto &m) {
    return m.text == "[DISK] Container data dropped: its record is gone";
  }));
  // A late insert under the same id must not pick up the data that was dropped.
  EXPECT_EQ(Insert(0x43), 0x43u);
  Get(0x43, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(ZebContainers, AFailedReadKeepsTheReferenceAndTheDataReadsOnceTheFileIsSound) {
  Make();
  const u32 id = Insert(0);
  ASSERT_TRUE(Store(id, Data(50, 5)));
  const std::vector<u8> before = Stored(id);
  const std::string good = vexa_test::read_file(file);
  std::string bad = good;
  // A head whose owner is not the record's id is refused. The record itself must stay as it was,
  // or putting the file right would not bring the data back.
  bad[44 + 48] ^= 0x55;  // the head's owner
  vexa_test::write_file(file, bad);
  bool ok = true;
  Get(id, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Stored(id), before) << "no 'LOST'";
  vexa_test::write_file(file, good);
  EXPECT_EQ(Get(id, &ok), Data(50, 5));
  EXPECT_TRUE(ok);
}

TEST_F(ZebContainers, ADeleteFreesTheRecordsEntry) {
  Make();
  const u32 id = Insert(0);
  ASSERT_TRUE(Store(id, Data(30, 6)));
  ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_DELETE);
  j->ids = {id};
  ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  EXPECT_EQ(vexa_test::read_file(file).substr(44 + 60, 7), std::string("\x06#FREE#"));
}

TEST_F(ZebContainers, AReplaceCutByACrashAtEveryWriteLeavesTheOldDataOrTheNew) {
  Make();
  const u32 id = Insert(0);
  ASSERT_TRUE(Store(id, Data(100, 1)));
  // The counted run starts from a reopened base, as the rounds below do, so that both make the
  // same writes.
  Reopen();
  zeb_test::FaultyFiles::Install(zeb_test::FaultyFiles::kCount, -1);
  ASSERT_TRUE(Store(id, Data(150, 2)));
  const long writes = zeb_test::FaultyFiles::writes;
  zeb_test::FaultyFiles::Remove();
  ASSERT_GT(writes, 1);
  ZEB_BASE_CLOSE(&base);
  using zeb_test::FaultyFiles;
  for (const FaultyFiles::Mode crash : {FaultyFiles::kCut, FaultyFiles::kPowerCut, FaultyFiles::kTornPage, FaultyFiles::kPowerCutRecordsKept})
    for (long cut = 0; cut <= writes; ++cut) {
      SCOPED_TRACE(std::string(FaultyFiles::Name(crash)) + " after write " + std::to_string(cut));
      // Back to the state with the old data only.
      fs::remove_all(dir / "Main");
      Make();
      const u32 again = Insert(0);
      ASSERT_TRUE(Store(again, Data(100, 1)));
      Reopen();
      FaultyFiles::Install(crash, cut);
      // The result is not checked, as a cut may make the store fail. What counts is that the next
      // opening finds one whole version: neither a failed read nor a mix will do.
      Store(again, Data(150, 2));
      ZEB_BASE_CLOSE(&base);
      FaultyFiles::Remove();
      Open();
      bool ok = false;
      const std::vector<u8> got = Get(again, &ok);
      EXPECT_TRUE(ok);
      EXPECT_TRUE(got == Data(100, 1) || got == Data(150, 2)) << got.size();
      ZEB_BASE_CLOSE(&base);
      if (HasFailure()) return;
    }
}

}  // namespace

namespace {

// A live entry, a free slot, an orphan whose record points elsewhere, then two live entries.
class ZebContainerPack : public ZebContainers {
 protected:
  u32 a = 0, b = 0, c = 0;
  // Entries lie in store order with their 96-byte heads: a 196, x 296, y 146, b 176, c 396.
  // Clearing x and cutting y loose leaves 442 dead bytes between a and b.
  void Craft() {
    Make();
    a = Insert(0);
    const u32 x = Insert(0), y = Insert(0);
    b = Insert(0);
    c = Insert(0);
    ASSERT_TRUE(Store(a, Data(100, 1)));
    ASSERT_TRUE(Store(x, Data(200, 2)));
    ASSERT_TRUE(Store(y, Data(50, 3)));
    ASSERT_TRUE(Store(b, Data(80, 4)));
    ASSERT_TRUE(Store(c, Data(300, 5)));
    ASSERT_TRUE(Store(x, {}, Value("", 0)));
    // y's record forgets its entry without freeing it.
    const u32 n = _ZEB_IDX_FIND_RECNUM_BY_ID(table->indexes, y);
    std::vector<u8> r(kRecordSize);
    ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(table, n, r.data()));
    // Clears the value and its presence byte, 97 bytes, while the entry in the file still names y
    // as its owner: an orphan.
    std::fill(r.begin() + kPictureAt, r.end(), 0);
    u32 at = n;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(table, r.data(), &at, false));
    // The requests the store made are not the test's: they go.
    _ZEB_JOB_DISPOSE_ALL(base);
    Reopen();
  }
  void Pack() {
    ZEB_JOB *j = _ZEB_CONT_PACK_JOB(table, kPicture, 0);
    ASSERT_NE(j, nullptr);
    _ZEB_JOB_EXECUTE_SYNC(j);
  }
  void ExpectAll() {
    for (auto [id, want] : {std::pair{a, Data(100, 1)}, {b, Data(80, 4)}, {c, Data(300, 5)}}) {
      bool ok = false;
      EXPECT_EQ(Get(id, &ok), want) << id;
      EXPECT_TRUE(ok) << id;
    }
  }
};

TEST_F(ZebContainerPack, LiveEntriesMoveDownOverFreeSpaceAndOrphansAndTheFileIsCut) {
  Craft();
  ASSERT_EQ(fs::file_size(file), 44u + 196 + 296 + 146 + 176 + 396);
  Pack();
  // c's copy takes the 46 bytes left before its old place into its slot.
  EXPECT_EQ(fs::file_size(file), 44u + 196 + 176 + 396 + 46);
  // b moves to 240 and c to 416, so c's copy ends at 812 while its old entry began at 858. The 46
  // bytes between are too few for a 96-byte head, so they become room in c: 300 + 46 = 346.
  EXPECT_EQ(zeb_get_u64(&Stored(b)[kZEB_CONT_OFFSET]), 44u + 196);
  EXPECT_EQ(zeb_get_u64(&Stored(c)[kZEB_CONT_OFFSET]), 44u + 196 + 176);
  EXPECT_EQ(zeb_get_u32(&Stored(c)[kZEB_CONT_CAPACITY]), 346u);
  ExpectAll();
}

TEST_F(ZebContainerPack, AHeaderOnlyFileIsLeftAsItIs) {
  Make();
  vexa_test::write_file(file, std::string(44, '\0'));
  Reopen();
  Pack();
  EXPECT_EQ(fs::file_size(file), 44u);
}

TEST_F(ZebContainerPack, APackCutByACrashAtEveryWriteLosesNothing) {
  Craft();
  zeb_test::FaultyFiles::Install(zeb_test::FaultyFiles::kCount, -1);
  Pack();
  const long writes = zeb_test::FaultyFiles::writes;
  zeb_test::FaultyFiles::Remove();
  ASSERT_GT(writes, 3);
  CutAtEveryWrite(
      writes, [&] { Craft(); }, [&] { Pack(); },
      [&] {
        // First without help: all three must read straight after the crash, before a new pack
        // runs.
        ExpectAll();
        // A whole pack afterwards still comes to the compact file.
        Pack();
        ExpectAll();
        EXPECT_EQ(fs::file_size(file), 44u + 196 + 176 + 396 + 46);
      });
}

}  // namespace

namespace {

class ZebContainerFix : public ZebContainers {
 protected:
  std::vector<u32> ids;
  // Three records with 40, 50 and 60 bytes. The fourth store puts the first record's new data
  // elsewhere and leaves its old 136-byte entry at 44 free.
  void Craft() {
    Make();
    ids.clear();
    for (u8 k = 0; k < 3; ++k) {
      ids.push_back(Insert(0));
      ASSERT_TRUE(Store(ids.back(), Data(40 + 10 * k, k)));
    }
    // Replaced data leaves a free entry in front.
    ASSERT_TRUE(Store(ids[0], Data(70, 9)));
    // The second record's value points at the first entry: only its pattern finds its own.
    const u32 n = _ZEB_IDX_FIND_RECNUM_BY_ID(table->indexes, ids[1]);
    std::vector<u8> r(kRecordSize);
    ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(table, n, r.data()));
    // The freed head at 44 has no owner, so a read through this reference fails although the
    // record's real entry is untouched.
    zeb_put_u64(&r[kPictureAt + kZEB_CONT_OFFSET], 44);
    u32 at = n;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(table, r.data(), &at, false));
    _ZEB_JOB_DISPOSE_ALL(base);
    Reopen();
  }
  void ExpectAll() {
    const std::vector<std::vector<u8>> want = {Data(70, 9), Data(50, 1), Data(60, 2)};
    for (size_t k = 0; k < ids.size(); ++k) {
      bool ok = false;
      EXPECT_EQ(Get(ids[k], &ok), want[k]) << k;
    }
  }
};

TEST_F(ZebContainerFix, TheRepairScanFindsAnEntryByItsPatternAndWritesACompactFile) {
  Craft();
  bool ok = true;
  Get(ids[1], &ok);
  EXPECT_FALSE(ok);
  zeb_test::Messages();
  ASSERT_TRUE(ZEB_CONT_FIX(table));
  const auto messages = zeb_test::Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const auto &m) { return m.text == "[DISK] Found 1 by Scan!"; }));
  ExpectAll();
  // 44 + 288 + 180 = 512 bytes: the freed entry is not carried over.
  EXPECT_EQ(fs::file_size(file), 44u + 96 * 3 + 70 + 50 + 60);
  EXPECT_FALSE(fs::exists(file.string() + "+"));
}

// What the scan's progress window heard, in order.
std::vector<std::string> gProgress;

TEST_F(ZebContainerFix, TheRepairScanShowsItsProgressAndWhatItSearchesForThenClosesIt) {
  const s16 res = vexa_test::OpenAppResources();
  ASSERT_GT(res, 0);
  static int window = 0;
  // The table holds plain function pointers, so the lambdas cannot capture. They share the global
  // list and the static window, whose address serves as a non-null handle.
  static const ZEB_UI_PROCS procs{
      .alert = nullptr,
      .progressOpen = [](ConstStringPtr title) -> void * {
        gProgress.push_back("open " + std::string(reinterpret_cast<const char *>(title + 1), title[0]));
        return &window;
      },
      .progressStep = [](void *, u32 done, u32 total) {
        gProgress.push_back("step " + std::to_string(done) + "/" + std::to_string(total));
      },
      .progressClose = [](void *) { gProgress.push_back("close"); },
      .progressCaption = [](void *, ConstStringPtr caption) {
        gProgress.push_back("caption " + std::string(reinterpret_cast<const char *>(caption + 1), caption[0]));
      },
  };
  Craft();
  gProgress.clear();
  ZEB_UI_SET_PROCS(&procs);
  const bool fixed = ZEB_CONT_FIX(table);
  // Taken out before the assertion, so a failed repair does not leave the hooks in place.
  ZEB_UI_SET_PROCS(nullptr);
  ASSERT_TRUE(fixed);
  // Both captions fall between steps 1 and 2: just the second of the three records needs a search.
  EXPECT_EQ(gProgress, (std::vector<std::string>{
                           "open Container Scan", "step 0/3", "step 1/3",
                           "caption Container Scan: searching for a lost entry",
                           "caption Container Scan: the lost entry was found", "step 2/3", "step 3/3", "close"}));
  ExpectAll();
  CloseResFile(res);
}

TEST_F(ZebContainerFix, ARepairScanCutByACrashAtEveryWriteLosesNothing) {
  Craft();
  zeb_test::FaultyFiles::Install(zeb_test::FaultyFiles::kCount, -1);
  ASSERT_TRUE(ZEB_CONT_FIX(table));
  const long writes = zeb_test::FaultyFiles::writes;
  zeb_test::FaultyFiles::Remove();
  // Unlike the pack test, the data is not asked for before the second scan, because Craft's wrong
  // reference may still stand.
  CutAtEveryWrite(
      writes, [&] { Craft(); }, [&] { ZEB_CONT_FIX(table); },
      [&] {
        // Whatever the crash left, a second scan brings every entry back.
        ASSERT_TRUE(ZEB_CONT_FIX(table));
        ExpectAll();
      });
}

}  // namespace
