// Table conversion: fields dropped, added, retyped and cut carry their values, indexes and
// container files are made anew, records keep their heads; a conversion that fails part-way,
// or a crash at any write, leaves the old table whole and in service, or the new one whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "test_support.h"
#include "zeb_container.h"
#include "zeb_faulty_files.h"
#include "zeb_fixture.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_tables.h"
#include "zeb_views.h"

namespace {

namespace fs = std::filesystem;
using zeb_test::FaultyFiles;

// Builds an old table on disk, converts it to the layout in next, and compares the records read
// back with a list worked out from the same formulas. Scan goes through the record-id index and
// turns values into text; Expected gives the matching map for the old or the new layout, so one
// comparison covers the whole table. IsConverted tells which layout is in service by looking for a
// field that the new one drops. The crash test repeats build and conversion with the files cut at
// each write in turn.
constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kTitle = FOURCC("Titl"), kCount = FOURCC("Cnt "), kNote = FOURCC("Note"), kGone = FOURCC("Gone"),
              kPicture = FOURCC("Pict"), kRate = FOURCC("Rate"), kExtra = FOURCC("Extr"), kOwner = FOURCC("Ownr");
// Ids run from 101 to 106 and 103 is deleted again, which leaves five live records and a gap that
// the conversion must not carry over.
constexpr u32 kFirstId = 101, kRecords = 6, kDeletedId = 103;

// The new field holds fifteen characters, so Note(1) comes through as "1 is a note lon".
std::string Note(u32 k) { return std::to_string(k) + " is a note longer than fifteen"; }
// The filler letter depends on the id, y for 102 and b for 105, so a swapped picture does not
// pass.
std::string Picture(u32 id) { return "picture of " + std::to_string(id) + std::string(200, char('a' + id % 26)); }

// Old counts become ten times as large and signed; a converter asked for anything else declines.
bool gOneValue = false;
bool TenTimes(u32, u32 oldFieldId, const u8 *oldValue, s16, u32, u8 *out, s16 newType, u32) {
  // Declining leaves the new field absent, as happens to Rate, which goes from unsigned to signed
  // just like Count.
  if (oldFieldId != kCount || newType != kZEB_TYPE_LONG) return false;
  // Giving 7 to each record breaks the unique rule on Count; otherwise 2 becomes 20.
  zeb_put_u32(out, gOneValue ? 7 : zeb_get_u32(oldValue) * 10);
  return true;
}

// Table() looks the table up each time instead of keeping a pointer, as a conversion or a
// reopening may put another one in its place. next belongs to the fixture, which clears it after
// each test.
class ZebConvert : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;
  ZEB_DESC next{};
  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    gOneValue = false;
    // Against the old table, Gone is missing, Extra is new, Count and Rate change type, Note
    // shrinks, and Count becomes indexed and unique. Owner names no related table here, so the
    // relation has to come from the old one.
    zeb_test::MakeDesc(&next, "Clips", kClips,
                       {{kTitle, "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED},
                        {kCount, "Count", kZEB_TYPE_LONG, 0, kZEB_FIELD_INDEXED | kZEB_FIELD_UNIQUE},
                        {kNote, "Note", kZEB_TYPE_STR15, 0, 0},
                        {kPicture, "Picture", kZEB_TYPE_CONTAINER, 0, 0},
                        {kRate, "Rate", kZEB_TYPE_LONG, 0, 0},
                        {kOwner, "Owner", kZEB_TYPE_RELATION, 0, kZEB_FIELD_INDEXED},
                        {kExtra, "Extra", kZEB_TYPE_ULONG, 0, 0}});
  }
  void TearDown() override {
    FaultyFiles::Remove();
    _ZEB_BASE_DESC_CLEAR(&next);
    zeb_test::ZebTest::TearDown();
  }
  fs::path Folder() const { return dir / "Main"; }
  void Open() {
    FT_SPEC spec;
    ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH(Folder().c_str(), &spec));
    base = ZEB_BASE_OPEN(&spec, nullptr, QXP("Main"), 1, false);
    ASSERT_NE(base, nullptr);
  }
  void Reopen() {
    ZEB_BASE_CLOSE(&base);
    Open();
  }
  ZEB_TABLE *Table() { return _ZEB_BASE_TABLE_FIND(base, kClips); }
  // The old table: six records (one deleted), two with pictures, the owner a self relation.
  void Build() {
    // Starts from an empty folder, so the base must be closed before the call.
    fs::remove_all(Folder());
    fs::create_directories(Folder());
    Open();
    ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_BEGIN(base, QXP("Clips"), kClips));
    const zeb_test::FieldSpec fields[] = {{kTitle, "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED},
                                          {kCount, "Count", kZEB_TYPE_ULONG, 0, 0},
                                          {kNote, "Note", kZEB_TYPE_STR63, 0, 0},
                                          {kGone, "Gone", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED},
                                          {kPicture, "Picture", kZEB_TYPE_CONTAINER, 0, 0},
                                          {kRate, "Rate", kZEB_TYPE_ULONG, 0, 0},
                                          {kOwner, "Owner", kZEB_TYPE_RELATION, 0, kZEB_FIELD_INDEXED}};
    for (const auto &f : fields)
      ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_FIELD(base, kClips, f.id, QXP(f.name), f.type, f.size, f.flags));
    ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_END(base, kClips));
    ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_RELATION(base, kClips, kOwner, kClips, 0, 0));
    ZEB_TABLE *t = Table();
    ASSERT_TRUE(_ZEB_DISK_SAVE_PREF(t));
    std::vector<u8> block;
    for (u32 k = 0; k < kRecords; ++k) {
      std::vector<u8> r(t->desc.recordSize, 0);
      zeb_put_u32(&r[0], kFirstId + k);
      r[kZEB_RECORD_HEAD_SIZE] = kZEB_VALUE_SET;
      Put(t, &r, kTitle, "clip " + std::to_string(k));
      Put(t, &r, kCount, k + 1);
      Put(t, &r, kNote, Note(k));
      Put(t, &r, kGone, "gone " + std::to_string(k));
      Put(t, &r, kRate, 25);
      Put(t, &r, kOwner, kFirstId);
      block.insert(block.end(), r.begin(), r.end());
    }
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_INSERT);
    j->raw = 1;
    j->records = block.data();
    j->recordCount = kRecords;
    ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
    for (u32 id : {kFirstId + 1, kFirstId + 4}) {
      std::vector<u8> value(kZEB_CONTAINER_SIZE, 0);
      zeb_put_u32(&value[kZEB_CONT_TYPE], FOURCC("JPEG"));
      const std::string p = Picture(id);
      ASSERT_TRUE(
          _ZEB_CONT_DATA_STORE(t, kPicture, id, value.data(), reinterpret_cast<const u8 *>(p.data()), u32(p.size())));
    }
    j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_DELETE);
    j->ids = {kDeletedId};
    ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
    // Runs the jobs still queued after the steps above until both queues are empty, so the
    // conversion starts from a settled table and its writes can be counted alike in each round.
    while (base->writeJobs.head || base->maintenanceJobs.head)
      _ZEB_JOB_EXECUTE_SYNC(base->writeJobs.head ? base->writeJobs.head : base->maintenanceJobs.head);
  }
  // Writes a length byte, the text and, after the field's full size, the presence byte. The text
  // must fit the field: its length is not tested here.
  static void Put(ZEB_TABLE *t, std::vector<u8> *r, u32 field, const std::string &s) {
    const ZEB_FIELD *f = _ZEB_BASE_FIELD_FIND(&t->desc, field);
    (*r)[f->offset] = u8(s.size());
    std::memcpy(&(*r)[f->offset + 1], s.data(), s.size());
    (*r)[f->offset + f->size] = kZEB_VALUE_SET;
  }
  static void Put(ZEB_TABLE *t, std::vector<u8> *r, u32 field, u32 v) {
    const ZEB_FIELD *f = _ZEB_BASE_FIELD_FIND(&t->desc, field);
    zeb_put_u32(&(*r)[f->offset], v);
    (*r)[f->offset + f->size] = kZEB_VALUE_SET;
  }

  // What one stored value reads as: "-" when absent.
  static std::string Text(ZEB_TABLE *t, const std::vector<u8> &r, u32 field) {
    const ZEB_FIELD *f = _ZEB_BASE_FIELD_FIND(&t->desc, field);
    // A missing field gives text that no expected list holds, so the comparison fails and says
    // why.
    if (!f) return "<no field>";
    const u8 *v = &r[f->offset];
    if (!(v[f->size] & kZEB_VALUE_SET)) return "-";
    // Counts on the string types being numbered in one run from STR15 to STR255.
    if (f->type >= kZEB_TYPE_STR15 && f->type <= kZEB_TYPE_STR255)
      return std::string(reinterpret_cast<const char *>(v + 1), v[0]);
    if (f->type == kZEB_TYPE_LONG) return std::to_string(s32(zeb_get_u32(v)));
    return std::to_string(zeb_get_u32(v));
  }
  std::string PictureOf(u32 id) {
    u8 *data = nullptr;
    u32 got = 0;
    if (!_ZEB_CONT_DATA_GET(Table(), kPicture, id, &data, 0, &got)) return "-";
    std::string s(reinterpret_cast<const char *>(data), got);
    MEM_DISPOSE_PTR(&data);
    return s;
  }
  // Every live record by id, through the record-id index; each value as text.
  std::map<u32, std::vector<std::string>> Scan(std::initializer_list<u32> fields) {
    std::map<u32, std::vector<std::string>> out;
    ZEB_TABLE *t = Table();
    // Without a table the map is empty, and the comparison fails instead of the test stopping on a
    // null pointer.
    if (!t) return out;
    // Deleted records are not in the index, so it gives just the live ones.
    for (u32 n : ZEB_IDX_GET_ALL_RECNUMS(t->indexes)) {
      std::vector<u8> r(t->desc.recordSize);
      EXPECT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, r.data()));
      std::vector<std::string> values;
      for (u32 f : fields) values.push_back(f == kPicture ? PictureOf(zeb_get_u32(&r[0])) : Text(t, r, f));
      out[zeb_get_u32(&r[0])] = values;
    }
    return out;
  }
  // The order of values must match the field lists in ScanNew and ScanOld. For k = 1, record 102,
  // a count of 2 becomes 20, the note is cut, the text for Gone falls away, and Rate and Extra
  // read as absent.
  std::map<u32, std::vector<std::string>> Expected(bool converted) {
    std::map<u32, std::vector<std::string>> out;
    for (u32 k = 0; k < kRecords; ++k) {
      const u32 id = kFirstId + k;
      if (id == kDeletedId) continue;
      const std::string picture = id == kFirstId + 1 || id == kFirstId + 4 ? Picture(id) : "-";
      if (converted)
        out[id] = {"clip " + std::to_string(k),
                   std::to_string((k + 1) * 10),
                   Note(k).substr(0, 15),
                   picture,
                   "-",
                   std::to_string(kFirstId),
                   "-"};
      else
        out[id] = {
            "clip " + std::to_string(k), std::to_string(k + 1), Note(k), "gone " + std::to_string(k), picture, "25",
            std::to_string(kFirstId)};
    }
    return out;
  }
  std::map<u32, std::vector<std::string>> ScanNew() {
    return Scan({kTitle, kCount, kNote, kPicture, kRate, kOwner, kExtra});
  }
  std::map<u32, std::vector<std::string>> ScanOld() {
    return Scan({kTitle, kCount, kNote, kGone, kPicture, kRate, kOwner});
  }
  // Also false when there is no table, so a caller that must tell the two apart checks Table() as
  // well.
  bool IsConverted() { return Table() && !_ZEB_BASE_FIELD_FIND(&Table()->desc, kGone); }
  // The index of a field finds the key that a record holds.
  bool Finds(u32 field, const std::vector<u8> &key) {
    ZEB_INDEX *x = _ZEB_BASE_TABLE_FIND_INDEX(Table(), field);
    u32 b = 0, p = 0;
    return x && ZEB_IDX_FIND_FIRST_BY_KEY(x, key.data(), &b, &p);
  }
  static std::vector<u8> Key(u32 v) {
    std::vector<u8> k(4);
    zeb_put_u32(k.data(), v);
    return k;
  }
  // The working folder and the list file of a conversion must both be gone, whether it succeeded,
  // failed or was cut.
  void ExpectNoLeftovers() {
    EXPECT_FALSE(fs::exists(Folder() / "Clips" / "Conversion"));
    EXPECT_FALSE(fs::exists(Folder() / "Clips" / "Conversion.lst"));
  }
};

TEST_F(ZebConvert, DroppedAddedAndRetypedFieldsCarryTheirValuesAndIndexesAreMadeAnew) {
  Build();
  ASSERT_EQ(ScanOld(), Expected(false));
  // Record 0 is read before and after: the creation stamp must be the old one, not the time of the
  // conversion.
  u8 *record = _ZEB_DISK_LOAD_RECORD(Table(), 0);
  const u32 created = zeb_get_u32(record + kZEB_HEAD_CREATED);
  MEM_DISPOSE_PTR(&record);
  ASSERT_TRUE(ZEB_BASE_TABLE_CONVERT(base, kClips, &next, TenTimes, false, false));
  ASSERT_TRUE(IsConverted());
  EXPECT_EQ(ScanNew(), Expected(true));
  EXPECT_EQ(Table()->recordCount, kRecords - 1) << "live records only";
  u8 *first = _ZEB_DISK_LOAD_RECORD(Table(), 0);
  EXPECT_EQ(zeb_get_u32(first + kZEB_HEAD_CREATED), created) << "the head is carried";
  MEM_DISPOSE_PTR(&first);
  EXPECT_TRUE(Finds(kCount, Key(20))) << "an index made for a retyped field";
  // The index holds the converted values 10, 20, 40, 50 and 60, so the old key 2 must not be
  // found.
  EXPECT_FALSE(Finds(kCount, Key(2)));
  EXPECT_EQ(_ZEB_BASE_TABLE_FIND_INDEX(Table(), kGone), nullptr);
  const ZEB_FIELD *owner = _ZEB_BASE_FIELD_FIND(&Table()->view, kOwner);
  EXPECT_EQ(owner->relTable, kClips) << "the relation is made again";
  EXPECT_TRUE(owner->flags & kZEB_FIELD_RELATION_ID);
  ExpectNoLeftovers();
  EXPECT_FALSE(fs::exists(Folder() / "Clips" / "Gone-Main.idx"));
  EXPECT_TRUE(fs::exists(Folder() / "Clips" / "Clips.prf"));
  Reopen();
  EXPECT_EQ(ScanNew(), Expected(true));
  EXPECT_TRUE(Finds(kCount, Key(50)));
  owner = _ZEB_BASE_FIELD_FIND(&Table()->view, kOwner);
  EXPECT_EQ(owner->relTable, kClips) << "the relation is made again when the base opens";
  EXPECT_TRUE(owner->flags & kZEB_FIELD_RELATION_ID);
}

TEST_F(ZebConvert, WithoutAConverterRetypedFieldsAreAbsentAndStringsOfAnyLengthAreCopied) {
  Build();
  // Strings need no converter, even when cut to 15 characters. Count is unique in the new table,
  // yet five absent counts do not clash.
  ASSERT_TRUE(ZEB_BASE_TABLE_CONVERT(base, kClips, &next, nullptr, false, false));
  for (const auto &[id, values] : ScanNew()) {
    EXPECT_EQ(values[1], "-") << id;
    EXPECT_EQ(values[2].size(), 15u) << id;
  }
}

TEST_F(ZebConvert, AConversionThatFailsPartWayLeavesTheOldTableWholeAndInService) {
  Build();
  gOneValue = true;  // the new unique count clashes at the second record
  EXPECT_FALSE(ZEB_BASE_TABLE_CONVERT(base, kClips, &next, TenTimes, false, false));
  ASSERT_FALSE(IsConverted());
  EXPECT_EQ(ScanOld(), Expected(false));
  ExpectNoLeftovers();
  // Still in service: it takes a record.
  std::vector<u8> r(Table()->desc.recordSize, 0);
  r[kZEB_RECORD_HEAD_SIZE] = kZEB_VALUE_SET;
  Put(Table(), &r, kTitle, "after");
  ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_INSERT);
  j->raw = 1;
  j->records = r.data();
  j->recordCount = 1;
  ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  Reopen();
  EXPECT_EQ(ScanOld().size(), kRecords);
}

// A new unique field whose old values clash takes every record: a clashing text is made unique
// as an insert would make it, with the record's id after it.
TEST_F(ZebConvert, AClashInANewUniqueFieldIsMadeUniqueAndEveryRecordIsKept) {
  Build();
  std::vector<u8> block;
  // Neither record sets Count, so the two can clash just on Title, which is not unique in the old
  // table and takes both.
  for (u32 id : {201u, 202u}) {
    std::vector<u8> r(Table()->desc.recordSize, 0);
    zeb_put_u32(&r[0], id);
    r[kZEB_RECORD_HEAD_SIZE] = kZEB_VALUE_SET;
    Put(Table(), &r, kTitle, "same");
    block.insert(block.end(), r.begin(), r.end());
  }
  ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_INSERT);
  j->raw = 1;
  j->records = block.data();
  j->recordCount = 2;
  ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  // fields[0] is the record id, so fields[1] is Title.
  next.fields[1].flags |= kZEB_FIELD_UNIQUE;
  zeb_test::Messages();
  ASSERT_TRUE(ZEB_BASE_TABLE_CONVERT(base, kClips, &next, TenTimes, false, false));
  ASSERT_TRUE(IsConverted());
  const auto messages = zeb_test::Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const auto &m) { return m.text.find("made unique") != std::string::npos; }));
  ExpectNoLeftovers();
  // The second pass reads the base as opened again, so the new titles and their index keys must
  // have been written, not just held in memory.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "after reopening" : "converted");
    auto titles = Scan({kTitle});
    ASSERT_EQ(titles.size(), kRecords - 1 + 2);
    auto expected = Expected(true);
    for (auto &[id, values] : expected) values.resize(1);
    const std::string a = titles[201][0], b = titles[202][0];
    // Which of the two keeps the plain title is left open. The other gets its id as eight hex
    // digits: 202 is 000000ca, 201 is 000000c9.
    EXPECT_TRUE((a == "same" && b == "same #000000ca") || (b == "same" && a == "same #000000c9")) << a << " / " << b;
    titles.erase(201);
    titles.erase(202);
    EXPECT_EQ(titles, expected);
    for (const std::string &key : {a, b}) {
      // A key for a STR31 field has the stored form: 32 bytes, length first, zeros behind the
      // text.
      std::vector<u8> k(32, 0);
      k[0] = u8(key.size());
      std::memcpy(&k[1], key.data(), key.size());
      EXPECT_TRUE(Finds(kTitle, k)) << key;
    }
    Reopen();
  }
}

TEST_F(ZebConvert, OpenCursorsRefuseItAndQueuedInsertsRunFirst) {
  Build();
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_ADD(base, 77, kClips, nullptr, QXP("list"), 0, nullptr));
  // The last argument is false here, and the open cursor stops the conversion. With true, further
  // down, it goes ahead though the cursor was not closed.
  EXPECT_FALSE(ZEB_BASE_TABLE_CONVERT(base, kClips, &next, TenTimes, false, false));
  EXPECT_FALSE(IsConverted());
  std::vector<u8> r(Table()->desc.recordSize, 0);
  r[kZEB_RECORD_HEAD_SIZE] = kZEB_VALUE_SET;
  Put(Table(), &r, kTitle, "queued");
  Put(Table(), &r, kCount, 9);
  // Queued but not run: the conversion has to carry it out first, while r is still alive. Its
  // count of 9 then shows up as 90.
  ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_INSERT);
  j->raw = 1;
  j->records = r.data();
  j->recordCount = 1;
  ASSERT_TRUE(ZEB_BASE_TABLE_CONVERT(base, kClips, &next, TenTimes, false, true));
  const auto scanned = ScanNew();
  EXPECT_EQ(scanned.size(), kRecords);
  EXPECT_TRUE(std::any_of(scanned.begin(), scanned.end(), [](const auto &e) { return e.second[1] == "90"; }));
}

// Cut after every write in turn, as a crash or a power cut would, then open the base again:
// the table is the old one with every value, or the new one with every value, never a mix or
// nothing.
TEST_F(ZebConvert, ACrashAtAnyWriteLeavesTheOldTableOrTheNewOneWhole) {
  Build();
  // One undisturbed run gives the number of writes. The rounds go up to and including that number,
  // so the last one lets the whole conversion through.
  FaultyFiles::Install(FaultyFiles::kCount, -1);
  ASSERT_TRUE(ZEB_BASE_TABLE_CONVERT(base, kClips, &next, TenTimes, false, false));
  const long writes = FaultyFiles::writes;
  FaultyFiles::Remove();
  ASSERT_GT(writes, 10);
  for (const FaultyFiles::Mode crash : {FaultyFiles::kCut, FaultyFiles::kPowerCut, FaultyFiles::kTornPage, FaultyFiles::kPowerCutRecordsKept}) {
    SCOPED_TRACE(FaultyFiles::Name(crash));
    // Both must come up: with one outcome missing, the cuts would not have reached both sides of
    // the switch from the old table to the new.
    int olds = 0, news = 0;
    for (long cut = 0; cut <= writes; ++cut) {
      ZEB_BASE_CLOSE(&base);
      Build();
      FaultyFiles::Install(crash, cut);
      ZEB_BASE_TABLE_CONVERT(base, kClips, &next, TenTimes, false, false);
      ZEB_BASE_CLOSE(&base);  // what the crash left
      // Removed after the close, so the close cannot write out what the cut held back; the opening
      // below then has working files.
      FaultyFiles::Remove();
      Open();
      ASSERT_NE(Table(), nullptr) << "cut at write " << cut;
      if (IsConverted()) {
        ++news;
        EXPECT_EQ(ScanNew(), Expected(true)) << "cut at write " << cut;
      } else {
        ++olds;
        EXPECT_EQ(ScanOld(), Expected(false)) << "cut at write " << cut;
      }
      // Opening has to finish or undo what the cut left and remove the working files.
      ExpectNoLeftovers();
      if (HasFailure()) return;
    }
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
  }
}

}  // namespace
