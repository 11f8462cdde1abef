// Opening a base from its files: description and settings files written here byte by byte,
// record files of each byte order, the faults a description file can hold, and the writers.
#include "zeb_disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qx_dirs.h"
#include "test_support.h"
#include "zeb_fixture.h"
#include "zeb_index.h"

namespace {

namespace fs = std::filesystem;
using vexa_test::read_file;
using vexa_test::write_file;
using zeb_test::Be;
using zeb_test::Messages;

class ZebDisk : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
};

struct FileField {
  s16 type;
  u32 offset, size, flags, id;
  const char *name;
};

std::string Header(s16 mark, bool big = true) {
  Be h;
  if (big)
    h.u16_(5).u16_(u16(mark)).u32_(0);
  else
    h.u8_(5).u8_(0).u8_(u8(mark)).u8_(u8(u16(mark) >> 8)).zeros(4);
  return h.zeros(36).b;
}

std::string FieldBytes(const FileField &f) {
  return Be{}.u16_(u16(f.type)).zeros(2).u32_(f.offset).u32_(f.size).u32_(f.flags).u32_(f.id).zeros(16)
      .text(f.name, 32).zeros(4).b;
}

const FileField kHead{kZEB_TYPE_RECORD, 0, 24, 0x20D, FOURCC("NULL"), "Record"};

// A description file: header, 'desc', 'fiel'.
std::string DescFile(const char *name, u32 tableId, u32 recordSize, std::vector<FileField> fields,
                     u32 fieldCountInFile = 0xFFFFFFFF, u32 flags = 0) {
  const u32 count = fieldCountInFile == 0xFFFFFFFF ? u32(fields.size()) : fieldCountInFile;
  Be b;
  b.raw(Header(1)).u32_(FOURCC("desc")).u32_(84).u32_(1);
  b.u32_(tableId).u32_(flags).u32_(recordSize).u16_(u16(count)).zeros(6).text(name, 64);
  b.u32_(FOURCC("fiel")).u32_(72).u32_(count);
  for (const FileField &f : fields) b.raw(FieldBytes(f));
  return b.b;
}

// The clips table: head, an indexed title, a number.
std::string ClipsDesc(const char *name = "Clips", u32 flags = 0) {
  return DescFile(name, FOURCC("Clip"), 25 + 65 + 5,
                  {kHead, {kZEB_TYPE_STR63, 25, 64, kZEB_FIELD_INDEXED, FOURCC("Titl"), "Title"},
                   {kZEB_TYPE_ULONG, 90, 4, 0, FOURCC("Numb"), "Number"}},
                  0xFFFFFFFF, flags);
}
constexpr u32 kClipsRecord = 95;

std::string PrefFile(u32 itemSize, u32 saveDelay, u32 keepOpen) {
  Be b;
  b.raw(Header(0)).u32_(FOURCC("pref")).u32_(itemSize).u32_(1);
  Be p;
  p.u32_(saveDelay).u32_(120).u32_(8388608).u32_(0).u32_(16384).u8_(1).zeros(1288 - 21).u32_(keepOpen).zeros(16);
  return b.raw(p.b.substr(0, itemSize)).b;
}

FT_SPEC Spec(const fs::path &p) {
  FT_SPEC s;
  EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH(p.c_str(), &s)) << p;
  return s;
}

void Table(const fs::path &base, const std::string &folder, const std::string &desc, const std::string *prefs,
           const std::string *records) {
  fs::create_directories(base / folder);
  write_file(base / folder / (folder + ".des"), desc);
  if (prefs) write_file(base / folder / (folder + ".prf"), *prefs);
  if (records) write_file(base / folder / (folder + ".dat"), *records);
}

TEST_F(ZebDisk, TheMarkReadsAsOneOnlyInTheOrderItWasWrittenIn) {
  const struct {
    std::string header;
    bool big;
  } cases[] = {{Header(1), true}, {Header(1, false), false}, {Header(0), false}, {Header(2), false}};
  for (const auto &c : cases) {
    ZEB_FILE_HEADER h;
    _ZEB_DISK_HEADER_DECODE(reinterpret_cast<const u8 *>(c.header.data()), &h);
    EXPECT_EQ(_ZEB_DISK_HEADER_RECORDS_BIG(&h), c.big) << h.mark;
  }
  u8 out[kZEB_FILE_HEADER_SIZE];
  const ZEB_FILE_HEADER own{.format = 5, .mark = 1, .flags = kZEB_HEADER_INDEX_DIR};
  _ZEB_DISK_HEADER_ENCODE(&own, out);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), Be{}.u16_(5).u16_(1).u32_(0x80000000).zeros(36).b);
}

TEST_F(ZebDisk, OpeningABaseMountsEveryTableWithItsOrderCountSettingsAndIndexes) {
  const fs::path base = dir / "Main";
  const std::string clipsPrefs = PrefFile(1308, 33, 7);
  const std::string clipsRecords = Header(1) + std::string(3 * kClipsRecord + 10, 'r');  // a cut last record
  Table(base, "Clips", ClipsDesc(), &clipsPrefs, &clipsRecords);
  const std::string usersPrefs = PrefFile(1300, 44, 9);
  const std::string usersRecords = Header(1, false) + std::string(2 * 29, 'u');
  Table(base, "Users", DescFile("Users", FOURCC("User"), 29, {kHead, {kZEB_TYPE_USHORT, 25, 2, 0, FOURCC("Age "), "Age"}}),
        &usersPrefs, &usersRecords);
  Table(base, "Empty", DescFile("Empty", FOURCC("Mt  "), 25, {kHead}), nullptr, nullptr);
  fs::create_directories(base / "Notes");  // no description: not a table
  Table(base, "Broken", ClipsDesc("Broken").substr(0, 100), nullptr, nullptr);
  Table(base, "Other", ClipsDesc("Clips2"), nullptr, nullptr);
  Table(base, "Twin", DescFile("Twin", FOURCC("Clip"), 25, {kHead}), nullptr, nullptr);
  write_file(base / "Loose.des", ClipsDesc("Loose"));
  Messages();

  const FT_SPEC folder = Spec(base);
  ZEB_BASE *b = ZEB_BASE_OPEN(&folder, nullptr, QXP("Main"), 3, false);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ZEB_BASE_FIND(3), b);
  EXPECT_GT(b->idleHookId, 0) << "the base's idle pass runs as a hook while it is open";

  ZEB_TABLE *clips = _ZEB_BASE_TABLE_FIND(b, FOURCC("Clip"));
  ASSERT_NE(clips, nullptr);
  EXPECT_EQ(clips->recordCount, 3u);
  EXPECT_EQ(clips->foreignByteOrder, 1) << "mark 1: big-endian records";
  EXPECT_EQ(clips->prefs.saveDelay, 33u);
  EXPECT_EQ(clips->prefs.keepOpen, 7u);
  EXPECT_EQ(vexa_test::Str(clips->desc.name), "Clips");
  ASSERT_EQ(clips->view.fieldCount, 3u);
  EXPECT_NE(clips->view.fields, clips->desc.fields);
  EXPECT_EQ(clips->view.fields[1].id, FOURCC("Titl"));
  ASSERT_NE(clips->recordBuffer, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(clips->recordBuffer), kClipsRecord);
  ASSERT_EQ(MEM_LLD_COUNT(clips->indexes), 2u) << "the record-id index and the title's";
  EXPECT_EQ(clips->indexes->field.id, FOURCC("NULL"));
  EXPECT_EQ(clips->indexes->entrySize, 28u);
  EXPECT_EQ(_ZEB_BASE_TABLE_FIND_INDEX(clips, FOURCC("Titl"))->saveDelay, 33u);
  EXPECT_EQ(_ZEB_BASE_TABLE_FIND_INDEX(clips, FOURCC("Numb")), nullptr);
  EXPECT_EQ(clips->desc.flags, kZEB_DESC_OPTION_8) << "the settings applied";
  for (auto [bytes, head, title] : {std::tuple{16384u, 585u, 240u}, std::tuple{4096u, 146u, 60u}, std::tuple{100u, 5u, 5u}}) {
    ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(b, FOURCC("Clip"), kZEB_TABLE_PROP_IDX_BLOK, nullptr, bytes, false));
    EXPECT_EQ(clips->indexes->entriesPerBlock, head) << bytes;
    EXPECT_EQ(_ZEB_BASE_TABLE_FIND_INDEX(clips, FOURCC("Titl"))->entriesPerBlock, title) << bytes;
  }

  ZEB_TABLE *users = _ZEB_BASE_TABLE_FIND(b, FOURCC("User"));
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->recordCount, 2u);
  EXPECT_EQ(users->foreignByteOrder, 0) << "mark 1 written little-endian: little-endian records";
  EXPECT_EQ(users->prefs.saveDelay, 44u);
  EXPECT_EQ(users->prefs.keepOpen, 2u) << "a settings chunk short of the last bytes";

  ZEB_TABLE *empty = _ZEB_BASE_TABLE_FIND(b, FOURCC("Mt  "));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->recordCount, 0u);
  EXPECT_EQ(empty->foreignByteOrder, 1) << "a new record file is ours";
  EXPECT_EQ(empty->prefs.saveDelay, 10u) << "no settings file: the defaults";

  EXPECT_EQ(MEM_LLD_COUNT(b->tables), 3u);
  std::vector<std::string> texts;
  for (const auto &m : Messages()) texts.push_back(m.text + " | " + m.where);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "[GENERAL] Damaged description file, table not mounted | Broken: the description is cut short",
                       "[DISK] Corrupt Record Position | Main:Clips: (00000003)",
                       "[GENERAL] Description names another table, table not mounted | Other",
                       "[GENERAL] Table id mounted twice, table not mounted | Clip",
                   })) << "in the folder's listing order";

  EXPECT_EQ(ZEB_BASE_OPEN(&folder, nullptr, QXP("Again"), 3, false), nullptr) << "the id is open already";
  ZEB_BASE_CLOSE(&b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(gBASES, nullptr);
  Messages();
}

// Whatever stands in the record file's place, the mount counts its records or refuses the
// table with the reason logged; what is not a file is never opened.
TEST_F(ZebDisk, TheRecordFileIsCountedOrRefusedAsItStands) {
  const fs::path base = dir / "Main";
  const std::string records = Header(1) + std::string(2 * 25 + 7, 'r');
  const std::string refused = "[DISK] Failed to read the record file's header | Main:Table:";
  enum Kind { kNone, kFile, kFolder, kLink, kPipe };
  const struct Case {
    const char *what;
    Kind kind;
    std::string bytes;
    bool mounted;
    u32 count;
    const char *said = nullptr;  // by a table that mounts
  } cases[] = {
      {"no record file", kNone, "", true, 0},
      {"an empty file", kFile, "", true, 0},
      {"a file shorter than its header", kFile, Header(1).substr(0, 20), false, 0},
      {"the header alone", kFile, Header(1), true, 0},
      {"two records and a cut one", kFile, records, true, 2, "[DISK] Corrupt Record Position | Main:Table: (00000002)"},
      {"a folder in its place", kFolder, "", true, 0},
      {"a link to a record file", kLink, records, false, 0},
      {"a pipe in its place", kPipe, "", true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(base);
    Table(base, "Table", DescFile("Table", FOURCC("Tabl"), 25, {kHead}), nullptr, nullptr);
    const fs::path dat = base / "Table" / "Table.dat";
    if (c.kind == kFile) write_file(dat, c.bytes);
    if (c.kind == kFolder) fs::create_directory(dat);
    if (c.kind == kLink) {
      write_file(dir / "elsewhere.dat", c.bytes);
      fs::create_symlink(dir / "elsewhere.dat", dat);
    }
    if (c.kind == kPipe) { ASSERT_EQ(::mkfifo(dat.c_str(), 0644), 0); }
    Messages();
    const FT_SPEC folder = Spec(base);
    ZEB_BASE *b = ZEB_BASE_OPEN(&folder, nullptr, QXP("Main"), 3, false);
    ASSERT_NE(b, nullptr);
    const ZEB_TABLE *t = b->tables;
    EXPECT_EQ(t != nullptr, c.mounted);
    if (t) { EXPECT_EQ(t->recordCount, c.count); }
    std::vector<std::string> texts;
    for (const auto &m : Messages()) texts.push_back(m.text + " | " + m.where);
    const std::vector<std::string> said = c.said ? std::vector<std::string>{c.said} : std::vector<std::string>{};
    EXPECT_EQ(texts, c.mounted ? said : std::vector<std::string>{refused});
    ZEB_BASE_CLOSE(&b);
  }
}

TEST_F(ZebDisk, DamagedDescriptionsAreRefusedWithTheirReason) {
  const FileField title{kZEB_TYPE_STR63, 25, 64, 0, FOURCC("Titl"), "Title"};
  const struct Case {
    const char *why;
    std::string file;
  } cases[] = {
      {"the file is too short for its header", Header(1).substr(0, 40)},
      {"no description chunk", Header(1) + Be{}.u32_(FOURCC("fiel")).u32_(84).u32_(1).b + std::string(84, '\0')},
      {"no description chunk", Header(1) + Be{}.u32_(FOURCC("desc")).u32_(80).u32_(1).b + std::string(84, '\0')},
      {"the description is cut short", Header(1) + Be{}.u32_(FOURCC("desc")).u32_(84).u32_(1).b + "short"},
      {"the description has no fields", DescFile("T", 1, 90, {}, 0)},
      {"the record size is out of range", DescFile("T", 1, 24, {kHead})},
      {"the record size is out of range", DescFile("T", 1, 0x7FFFFFFF, {kHead})},
      {"no field chunk for the description's fields", DescFile("T", 1, 90, {kHead}).replace(44 + 12 + 12, 2, "\0\2", 2)},
      {"the fields are cut short", DescFile("T", 1, 90, {kHead, title}, 3)},
      {"field 0 is not the record head", DescFile("T", 1, 90, {title, kHead})},
      {"field 0 is not the record head", DescFile("T", 1, 90, {{kZEB_TYPE_RECORD, 1, 24, 0, FOURCC("NULL"), "R"}})},
      {"a field lies outside the record", DescFile("T", 1, 89, {kHead, title})},
      {"a field lies outside the record", DescFile("T", 1, 90, {kHead, {kZEB_TYPE_ULONG, 0xFFFFFFFE, 4, 0, 1, "W"}})},
      {"a field is smaller than its type", DescFile("T", 1, 90, {kHead, {kZEB_TYPE_STR255, 25, 64, 0, 1, "S"}})},
      {"a field has no size", DescFile("T", 1, 90, {kHead, {kZEB_TYPE_BLOB, 25, 0, 0, 1, "B"}})},
      {"a relation id lies outside the record",
       DescFile("T", 1, 90, {kHead, {kZEB_TYPE_ULONG, 0, 4, kZEB_FIELD_RELATION_ID, 1, "R"}})},
  };
  for (const Case &c : cases) {
    ZEB_DESC d;
    const char *why = nullptr;
    EXPECT_FALSE(_ZEB_DISK_PARSE_DESC(reinterpret_cast<const u8 *>(c.file.data()), c.file.size(), &d, &why)) << c.why;
    EXPECT_STREQ(why, c.why);
    EXPECT_EQ(d.fields, nullptr);
  }
  const std::string good = DescFile("T", 1, 90, {kHead, title, {40, 89 - 0, 0, 0, 2, "x"}});
  ZEB_DESC d;
  const char *why = nullptr;
  EXPECT_FALSE(_ZEB_DISK_PARSE_DESC(reinterpret_cast<const u8 *>(good.data()), good.size(), &d, &why));
  const std::string ok = DescFile("T", 1, 97, {kHead, title, {40, 90, 6, 0, 2, "own type"}});
  ASSERT_TRUE(_ZEB_DISK_PARSE_DESC(reinterpret_cast<const u8 *>(ok.data()), ok.size(), &d, &why)) << why;
  EXPECT_EQ(d.fieldCount, 3u);
  EXPECT_EQ(d.fields[2].type, 40) << "a type the application adds, any size";
  _ZEB_BASE_DESC_CLEAR(&d);
}

TEST_F(ZebDisk, SettingsChunksReplaceOnlyTheBytesTheyHold) {
  ZEB_TABLE_PREFS p;
  ZEB_TABLE_PREFS_DEFAULTS(&p);
  p.recordWriteDelay = 6;
  const std::string shortChunk = PrefFile(8, 55, 0);
  const char *why = nullptr;
  ASSERT_TRUE(_ZEB_DISK_PARSE_PREF(reinterpret_cast<const u8 *>(shortChunk.data()), shortChunk.size(), &p, &why));
  EXPECT_EQ(p.saveDelay, 55u);
  EXPECT_EQ(p.flushDelay, 120u);
  EXPECT_EQ(p.indexBlockBytes, 16384u) << "beyond the chunk";
  EXPECT_EQ(p.recordWriteDelay, 6u);
  EXPECT_EQ(p.keepOpen, 2u);
  const struct {
    const char *why;
    std::string file;
  } bad[] = {
      {"the file is too short for its header", Header(0).substr(0, 10)},
      {"no settings chunk", Header(0) + Be{}.u32_(FOURCC("desc")).u32_(8).u32_(1).b + std::string(8, '\0')},
      {"the settings are cut short", PrefFile(1308, 1, 1).substr(0, 500)},
  };
  for (const auto &c : bad) {
    ZEB_TABLE_PREFS before = p;
    EXPECT_FALSE(_ZEB_DISK_PARSE_PREF(reinterpret_cast<const u8 *>(c.file.data()), c.file.size(), &p, &why));
    EXPECT_STREQ(why, c.why);
    EXPECT_EQ(p.saveDelay, before.saveDelay);
  }
}

TEST_F(ZebDisk, TheWritersWriteTheFilesTheReadersRead) {
  const fs::path base = dir / "Main";
  Table(base, "Clips", ClipsDesc(), nullptr, nullptr);
  const FT_SPEC folder = Spec(base);
  ZEB_BASE *b = ZEB_BASE_OPEN(&folder, nullptr, QXP("Main"), 1, false);
  ASSERT_NE(b, nullptr);
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(b, FOURCC("Clip"));
  ASSERT_NE(t, nullptr);
  fs::remove(base / "Clips" / "Clips.des");
  ASSERT_TRUE(_ZEB_DISK_SAVE_DESC(t));
  EXPECT_EQ(read_file(base / "Clips" / "Clips.des"), ClipsDesc("Clips", kZEB_DESC_OPTION_8))
      << "as read, with the flag its settings give it";
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(b, FOURCC("Clip"), kZEB_TABLE_PROP_KEEP_OPEN, nullptr, 9, true));
  Be expect;
  expect.raw(Header(0)).u32_(FOURCC("pref")).u32_(1308).u32_(1).u32_(10).u32_(120).u32_(8388608).u32_(0).u32_(16384).u8_(1);
  const std::string prf = read_file(base / "Clips" / "Clips.prf");
  ASSERT_EQ(prf.size(), 44u + 12 + 1308);
  EXPECT_EQ(prf.substr(0, expect.b.size()), expect.b);
  EXPECT_EQ(prf.substr(56 + 1288, 4), Be{}.u32_(9).b);
  std::error_code ec;
  EXPECT_EQ(std::distance(fs::directory_iterator(base / "Clips", ec), fs::directory_iterator()), 2) << "no temporary left";
  ZEB_BASE_CLOSE(&b);

  b = ZEB_BASE_OPEN(&folder, nullptr, QXP("Main"), 1, true);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(_ZEB_BASE_TABLE_FIND(b, FOURCC("Clip"))->prefs.keepOpen, 9u);
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(b, FOURCC("Clip"), kZEB_TABLE_PROP_KEEP_OPEN, nullptr, 1, true));
  EXPECT_EQ(read_file(base / "Clips" / "Clips.prf"), prf) << "a read-only base saves nothing";
}

TEST_F(ZebDisk, CreatingABaseMakesItsFolder) {
  const FT_SPEC parent = Spec(dir.path());
  ZEB_BASE *b = ZEB_BASE_CREATE(&parent, QXP("New/Base"), 9);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(fs::is_directory(dir / "New_Base"));
  EXPECT_EQ(b->tables, nullptr);
  EXPECT_EQ(vexa_test::Str(b->name), "New/Base");
  const FT_SPEC missing = Spec(dir / "Gone");
  Messages();
  EXPECT_EQ(ZEB_BASE_OPEN(&missing, nullptr, QXP("Gone"), 10, false), nullptr);
  EXPECT_EQ(Messages().at(0).text, "[GENERAL] Base folder not found");
  EXPECT_EQ(ZEB_BASE_OPEN(&parent, nullptr, QXP("Zero"), 0, false), nullptr);
}

}  // namespace
