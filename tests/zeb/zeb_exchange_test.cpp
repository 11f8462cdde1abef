// Export and import of records on a base in a folder: tab-delimited and native files written
// and read back (native in both byte orders), empty exports, the header line and short lines
// of a text file, passwords left out, a background export, the format hooks, and opening a
// file a container holds.
#include "zeb_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <filesystem>
#include <string>
#include <vector>

#include "qx_core.h"
#include "test_support.h"
#include "zeb_container.h"
#include "zeb_cursor.h"
#include "zeb_disk.h"
#include "zeb_fixture.h"
#include "zeb_query.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kCopies = FOURCC("Copy");
constexpr u32 kTitle = FOURCC("Titl");
constexpr u32 kNumber = FOURCC("Numb");
constexpr u32 kSecret = FOURCC("Pass");
constexpr u32 kNote = FOURCC("Note");

struct Row {
  std::string title;
  u32 number;
  std::string secret, note;
  bool operator==(const Row &) const = default;
};

void PrintTo(const Row &r, std::ostream *os) { *os << "{" << r.title << "," << r.number << "," << r.secret << "," << r.note << "}"; }

class ZebExchange : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    // Two tables of the same fields: what one exports, the other imports.
    for (auto [name, id] : {std::pair{"Clips", kClips}, std::pair{"Copies", kCopies}}) {
      ZEB_DESC d;
      zeb_test::MakeDesc(&d, name, id,
                         {{kTitle, "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED | kZEB_FIELD_DEFAULT_SORT},
                          {kNumber, "Number", kZEB_TYPE_ULONG, 0, 0},
                          {kSecret, "Secret", kZEB_TYPE_PASSWORD, 0, 0},
                          {kNote, "Note", kZEB_TYPE_STR63, 0, 0}});
      fs::create_directories(dir / "Main" / name);
      const std::vector<u8> bytes = _ZEB_DISK_BUILD_DESC(&d);
      vexa_test::write_file(dir / "Main" / name / (std::string(name) + ".des"), std::string(bytes.begin(), bytes.end()));
      _ZEB_BASE_DESC_CLEAR(&d);
    }
    FT_SPEC folder;
    ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "Main").c_str(), &folder));
    base = ZEB_BASE_OPEN(&folder, nullptr, QXP("Main"), 1, false);
    ASSERT_NE(base, nullptr);
  }
  void TearDown() override {
    ::setenv("PATH", path.c_str(), 1);
    ZEB_EXCHANGE_SET_ASK(nullptr);
    ZEB_EXCHANGE_SET_DIALOGS(nullptr);
    zeb_test::DisposeCursors();
    zeb_test::ZebTest::TearDown();
  }

  FT_SPEC Spec(const std::string &name) {
    FT_SPEC s;
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / name).c_str(), &s));
    return s;
  }
  ZEB_CURSOR *Open(u32 table) {
    ZEB_CURSOR *c = ZEB_CURS_NEW(base->id, table, 0, nullptr, nullptr, nullptr);
    EXPECT_NE(c, nullptr);
    return c;
  }
  void Insert(u32 table, const std::vector<Row> &rows) {
    ZEB_CURSOR *c = Open(table);
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, u32(rows.size()), true));
    for (u32 i = 0; i < rows.size(); ++i) {
      ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTitle, i, QXP(rows[i].title.c_str()), 0, 0));
      ASSERT_TRUE(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kNumber, i, rows[i].number));
      ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kSecret, i, QXP(rows[i].secret.c_str()), 0, 0));
      ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kNote, i, QXP(rows[i].note.c_str()), 0, 0));
    }
    ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
    ZEB_CURS_DISPOSE(&c);
  }
  // A cursor whose found set holds the table's records in title order.
  ZEB_CURSOR *Found(u32 table) {
    ZEB_CURSOR *c = Open(table);
    ZEB_CURS_SET_QUERY(c, ZEB_QUERY_NEW(&c->desc));
    EXPECT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
    EXPECT_TRUE(ZEB_CURS_SORT(c, 0, 0, 0, kZEB_CURS_SORT_NOW));
    return c;
  }
  static std::string Text(ZEB_CURSOR *c, u32 field, u32 i) {
    const u8 *v = ZEB_CURS_FIELD_GET_PTR(c, 0, field, i);
    return std::string(reinterpret_cast<const char *>(v + 1), v[0]);
  }
  std::vector<Row> Rows(u32 table) {
    ZEB_CURSOR *c = Found(table);
    std::vector<Row> out;
    for (u32 i = 0; i < ZEB_CURS_RECORD_COUNT(c, 0); ++i)
      out.push_back({Text(c, kTitle, i), zeb_get_u32(ZEB_CURS_FIELD_GET_PTR(c, 0, kNumber, i)), Text(c, kSecret, i),
                     Text(c, kNote, i)});
    ZEB_CURS_DISPOSE(&c);
    return out;
  }
  std::vector<u32> Ids(u32 table) {
    ZEB_CURSOR *c = Found(table);
    std::vector<u32> out;
    for (u32 i = 0; i < ZEB_CURS_RECORD_COUNT(c, 0); ++i) out.push_back(ZEB_CURS_RECORD_GET_ID(c, 0, i));
    ZEB_CURS_DISPOSE(&c);
    return out;
  }
};

const std::vector<Row> kRows = {
    {"news", 1, "s3cret", "at <nine>"},
    {"sport", 22, "hunter2", "a & b"},
    {"weather", 333, "pw", "sunny"},
};

TEST_F(ZebExchange, ATabDelimitedExportReadsBackWithoutItsPasswords) {
  Insert(kClips, kRows);
  ZEB_CURSOR *c = Found(kClips);
  const FT_SPEC out = Spec("clips.txt");
  ASSERT_TRUE(ZEB_EXCHANGE_EXPORT(c, 0, &out, kZEB_EXCHANGE_TABDEL, 0, true));
  EXPECT_EQ(vexa_test::read_file(dir / "clips.txt"),
            "Title\tNumber\tNote\t\r"
            "news\t1\tat <nine>\t\r"
            "sport\t22\ta & b\t\r"
            "weather\t333\tsunny\t\r");

  ASSERT_TRUE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &out, kZEB_EXCHANGE_TABDEL, true));
  std::vector<Row> expected = kRows;
  for (Row &r : expected) r.secret.clear();
  EXPECT_EQ(Rows(kCopies), expected) << "the header line is no record";
  const std::vector<u32> ids = Ids(kCopies);
  EXPECT_EQ(std::set<u32>(ids.begin(), ids.end()).size(), 3u) << "each line has its own record id";
  ZEB_CURS_DISPOSE(&c);
}

TEST_F(ZebExchange, LineEndsAreTheCallersChoice) {
  Insert(kClips, {{"news", 1, "", "n"}});
  ZEB_CURSOR *c = Found(kClips);
  const struct {
    bool cr, lf;
    std::string file;
  } kCases[] = {
      {false, false, "Title\tNumber\tNote\tnews\t1\tn\t"},
      {true, true, "Title\tNumber\tNote\t\r\nnews\t1\tn\t\r\n"},
      {false, true, "Title\tNumber\tNote\t\nnews\t1\tn\t\n"},
  };
  for (const auto &k : kCases) {
    const FT_SPEC out = Spec("ends.txt");
    ASSERT_TRUE(_ZEB_EXCHANGE_EXPORT_TABDEL(c, 0, &out, _ZEB_EXCHANGE_EXPORT_FIELDS(c), k.cr, k.lf, true));
    EXPECT_EQ(vexa_test::read_file(dir / "ends.txt"), k.file) << k.cr << k.lf;
  }
  ZEB_CURS_DISPOSE(&c);
}

TEST_F(ZebExchange, APasswordIsExportedOnlyWhenMarked) {
  Insert(kClips, {{"news", 1, "s3cret", "n"}});
  ZEB_CURSOR *c = Found(kClips);
  std::vector<ZEB_FIELD> fields = _ZEB_EXCHANGE_EXPORT_FIELDS(c);
  for (ZEB_FIELD &f : fields)
    if (f.id == kSecret) {
      EXPECT_FALSE(f.flags & kZEB_FIELD_EXPORT) << "not marked at first";
      f.flags |= kZEB_FIELD_EXPORT;
    }
  const FT_SPEC text = Spec("with.txt"), native = Spec("with.zebe");
  ASSERT_TRUE(_ZEB_EXCHANGE_EXPORT_TABDEL(c, 0, &text, fields, true, false, true));
  EXPECT_EQ(vexa_test::read_file(dir / "with.txt"), "Title\tNumber\tSecret\tNote\t\rnews\t1\ts3cret\tn\t\r");
  ASSERT_TRUE(_ZEB_EXCHANGE_EXPORT_NATIVE(c, 0, &native, fields, true));
  ASSERT_TRUE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &native, kZEB_EXCHANGE_NATIVE, true));
  EXPECT_EQ(Rows(kCopies), (std::vector<Row>{{"news", 1, "s3cret", "n"}}));

  // Unmarked, the native file does not hold it.
  const FT_SPEC without = Spec("without.zebe");
  ASSERT_TRUE(ZEB_EXCHANGE_EXPORT(c, 0, &without, kZEB_EXCHANGE_NATIVE, 0, true));
  EXPECT_EQ(vexa_test::read_file(dir / "without.zebe").find("s3cret"), std::string::npos);
  ZEB_CURS_DISPOSE(&c);
}

TEST_F(ZebExchange, ANativeExportReadsBackRecordForRecord) {
  Insert(kClips, kRows);
  ZEB_CURSOR *c = Found(kClips);
  const FT_SPEC out = Spec("clips.zebe");
  ASSERT_TRUE(ZEB_EXCHANGE_EXPORT(c, 0, &out, kZEB_EXCHANGE_NATIVE, 0, true));
  const std::string bytes = vexa_test::read_file(dir / "clips.zebe");
  // The writing machine's order: on this one the tag reads backwards.
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 4), kZEB_HOST_BIG ? "SWIX" : "XIWS");
  EXPECT_EQ(bytes.size(), 12 + 12 + 5 * kZEB_FIELD_SIZE + 12 + 3 * size_t(c->desc.recordSize));
  ASSERT_TRUE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &out, kZEB_EXCHANGE_NATIVE, true));
  std::vector<Row> expected = kRows;
  for (Row &r : expected) r.secret.clear();
  EXPECT_EQ(Rows(kCopies), expected);
  EXPECT_EQ(Ids(kCopies), Ids(kClips)) << "native records keep their ids";
  ZEB_CURS_DISPOSE(&c);
}

// A native file as a machine of the other byte order writes it, by hand.
std::string other_order_file(ZEB_CURSOR *c, const std::vector<Row> &rows) {
  const bool otherBig = !kZEB_HOST_BIG;
  std::string b;
  auto u32_ = [&](u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(char(otherBig ? v >> (24 - 8 * i) : v >> (8 * i)));
  };
  u32_(kZEB_EXPORT_TAG_SWIX), u32_(0), u32_(1);
  u32_(kZEB_EXPORT_TAG_FIEL), u32_(kZEB_FIELD_SIZE), u32_(u32(c->fields.size()));
  for (const ZEB_FIELD &f : c->fields) {
    u8 e[kZEB_FIELD_SIZE];
    ZEB_FIELD_ENCODE(&f, e, otherBig);
    b.append(reinterpret_cast<const char *>(e), sizeof e);
  }
  u32_(kZEB_EXPORT_TAG_DATA), u32_(0), u32_(u32(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string r(c->desc.recordSize, '\0');
    auto put32 = [&](u32 at, u32 v) {
      for (int k = 0; k < 4; ++k) r[at + k] = char(otherBig ? v >> (24 - 8 * k) : v >> (8 * k));
    };
    auto text = [&](const ZEB_FIELD *f, const std::string &s) {
      r[f->offset] = char(s.size());
      r.replace(f->offset + 1, s.size(), s);
      r[f->offset + f->size] = 1;
    };
    put32(kZEB_HEAD_ID, u32(100 + i));
    r[ZEB_CURS_GET_FIELD(c, kZEB_FIELD_ID_RECORD)->size] = 1;
    text(ZEB_CURS_GET_FIELD(c, kTitle), rows[i].title);
    const ZEB_FIELD *n = ZEB_CURS_GET_FIELD(c, kNumber);
    put32(n->offset, rows[i].number);
    r[n->offset + n->size] = 1;
    text(ZEB_CURS_GET_FIELD(c, kNote), rows[i].note);
    b += r;
  }
  return b;
}

TEST_F(ZebExchange, ANativeFileOfTheOtherByteOrderIsConverted) {
  ZEB_CURSOR *c = Open(kCopies);
  const std::vector<Row> rows = {{"alpha", 70000, "", "first"}, {"beta", 0x01020304, "", "second"}};
  vexa_test::write_file(dir / "other.zebe", other_order_file(c, rows));
  ZEB_CURS_DISPOSE(&c);
  const FT_SPEC in = Spec("other.zebe");
  ASSERT_TRUE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &in, kZEB_EXCHANGE_NATIVE, true));
  EXPECT_EQ(Rows(kCopies), rows);
  EXPECT_EQ(Ids(kCopies), (std::vector<u32>{100, 101}));
}

TEST_F(ZebExchange, NativeFilesThatDoNotFitAreRefusedWhole) {
  ZEB_CURSOR *c = Open(kCopies);
  const std::string good = other_order_file(c, {{"alpha", 1, "", "x"}});
  ZEB_CURS_DISPOSE(&c);
  std::string otherField = good;
  otherField[24 + 72 + 8] ^= 0x55;  // the first field after the head: a byte of its id
  const struct {
    const char *name;
    std::string bytes;
  } kCases[] = {
      {"not an export file", "TEXT and more text"},
      {"an empty file", ""},
      {"cut in its records", good.substr(0, good.size() - 10)},
      {"cut in its fields", good.substr(0, 40)},
      {"fields of another table", otherField},
  };
  for (const auto &k : kCases) {
    vexa_test::write_file(dir / "bad.zebe", k.bytes);
    const FT_SPEC in = Spec("bad.zebe");
    EXPECT_FALSE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &in, kZEB_EXCHANGE_NATIVE, true)) << k.name;
    EXPECT_TRUE(Rows(kCopies).empty()) << k.name;
    EXPECT_FALSE(zeb_test::Messages().empty()) << k.name << ": the refusal is logged";
  }
  const FT_SPEC gone = Spec("gone.zebe");
  EXPECT_FALSE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &gone, kZEB_EXCHANGE_NATIVE, true));
  EXPECT_FALSE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &gone, kZEB_EXCHANGE_TABDEL, true));
  EXPECT_FALSE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &gone, kZEB_EXCHANGE_OTHER, true));
}

TEST_F(ZebExchange, AnEmptyExportIsAHeaderLineOrNoFileAtAll) {
  ZEB_CURSOR *c = Found(kClips);
  const FT_SPEC text = Spec("empty.txt"), native = Spec("empty.zebe");
  ASSERT_TRUE(ZEB_EXCHANGE_EXPORT(c, 0, &text, kZEB_EXCHANGE_TABDEL, 0, true));
  EXPECT_EQ(vexa_test::read_file(dir / "empty.txt"), "Title\tNumber\tNote\t\r");
  ASSERT_TRUE(ZEB_EXCHANGE_EXPORT(c, 0, &native, kZEB_EXCHANGE_NATIVE, 0, true));
  EXPECT_FALSE(fs::exists(dir / "empty.zebe"));
  EXPECT_FALSE(ZEB_EXCHANGE_EXPORT(c, 0, &text, kZEB_EXCHANGE_OTHER, 0, true));
  // Importing the header alone imports nothing.
  ASSERT_TRUE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &text, kZEB_EXCHANGE_TABDEL, true));
  EXPECT_TRUE(Rows(kCopies).empty());
  ZEB_CURS_DISPOSE(&c);
}

TEST_F(ZebExchange, TextLinesImportAsTheyStand) {
  const struct {
    const char *name;
    std::string file;
    std::vector<Row> rows;
  } kCases[] = {
      {"a short line leaves the rest empty", "Title\tNumber\tNote\r\na\t1\tfull\r\nb\r\n",
       {{"a", 1, "", "full"}, {"b", 0, "", ""}}},
      {"columns follow the header's names", "Note\tTitle\r\nn1\tt1\r\n", {{"t1", 0, "", "n1"}}},
      {"unknown columns are left out", "Title\tColour\tNumber\rt\tred\t5\r", {{"t", 5, "", ""}}},
      {"without a header every line is a record", "x\t1\ty\r\nz\t2\t\r\n", {{"x", 1, "y", ""}, {"z", 2, "", ""}}},
      {"blank lines are no records", "Title\r\r\nt\r\r\n\r\n", {{"t", 0, "", ""}}},
      {"an empty file", "", {}},
  };
  for (const auto &k : kCases) {
    vexa_test::write_file(dir / "in.txt", k.file);
    const FT_SPEC in = Spec("in.txt");
    ASSERT_TRUE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &in, kZEB_EXCHANGE_TABDEL, true)) << k.name;
    EXPECT_EQ(Rows(kCopies), k.rows) << k.name;
    ZEB_CURSOR *c = Found(kCopies);
    for (u32 i = ZEB_CURS_RECORD_COUNT(c, 0); i-- > 0;) ZEB_CURS_RECORD_DELETE(c, i, false);
    if (!c->deleteIds.empty()) { ASSERT_TRUE(ZEB_CURS_DELETED_DELETE(c, true)); }
    ZEB_CURS_DISPOSE(&c);
  }
}

TEST_F(ZebExchange, TheColumnMapComesFromTheFirstLineAndPreviewsAnyOther) {
  vexa_test::write_file(dir / "in.txt", "Title\tNumber\tWhat\r\nnews\t1\tx\r\nsport\t2\r\n");
  const FT_SPEC in = Spec("in.txt");
  ZEB_CURSOR *c = Open(kCopies);
  ZEB_IMPORT_SETUP setup{};
  setup.format = kZEB_EXCHANGE_NATIVE;
  EXPECT_FALSE(_ZEB_EXCHANGE_IMPORT_PEEK_RECORD_SETUP(c, &in, &setup)) << "text files only";
  setup.format = kZEB_EXCHANGE_TABDEL;
  ASSERT_TRUE(_ZEB_EXCHANGE_IMPORT_PEEK_RECORD_SETUP(c, &in, &setup));
  ASSERT_EQ(setup.columnCount, 3);
  EXPECT_TRUE(setup.headerLine);
  EXPECT_EQ(setup.columns[0].fieldId, kTitle);
  EXPECT_EQ(setup.columns[1].fieldId, kNumber);
  EXPECT_EQ(setup.columns[2].fieldId, 0u);
  EXPECT_EQ(vexa_test::Str(setup.columns[2].text), "What");
  setup.previewLine = 2;
  ASSERT_TRUE(_ZEB_EXCHANGE_IMPORT_PEEK_Nth_RECORD(c, &in, &setup));
  EXPECT_EQ(vexa_test::Str(setup.columns[0].text), "sport");
  EXPECT_EQ(vexa_test::Str(setup.columns[2].text), "") << "a short line shows no old text";
  setup.previewLine = 9;
  EXPECT_FALSE(_ZEB_EXCHANGE_IMPORT_PEEK_Nth_RECORD(c, &in, &setup));
  _ZEB_EXCHANGE_IMPORT_SETUP_CLEAR(&setup);
  EXPECT_EQ(setup.columns, nullptr);
  ZEB_CURS_DISPOSE(&c);
}

// ---- background exports -------------------------------------------------------------------

bool user_hook_registered() {
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (vexa_test::Str(gCORE->hooks[i].name) == "User") return (gCORE->hooks[i].mask & kQX_HOOK_BLOCKS_EXIT) != 0;
  return false;
}

TEST_F(ZebExchange, WithoutWaitTheExportRunsInIdlePassesOnItsOwnCopy) {
  Insert(kClips, kRows);
  for (s16 format : {kZEB_EXCHANGE_TABDEL, kZEB_EXCHANGE_NATIVE}) {
    ZEB_CURSOR *c = Found(kClips);
    const FT_SPEC out = Spec("later.out");
    ASSERT_TRUE(ZEB_EXCHANGE_EXPORT(c, 0, &out, format, 0, false));
    EXPECT_TRUE(user_hook_registered()) << "the program does not quit before it ends";
    // The caller's cursor is its own again at once.
    ZEB_CURS_DISPOSE(&c);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (user_hook_registered() && std::chrono::steady_clock::now() < deadline) QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
    ASSERT_FALSE(user_hook_registered()) << "waited for the export to end";
    EXPECT_EQ(gCURSORS, nullptr) << "its clone is gone";
    ASSERT_TRUE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &out, format, true));
    EXPECT_EQ(Rows(kCopies).size(), 3u);
    ZEB_CURSOR *copies = Found(kCopies);
    for (u32 i = ZEB_CURS_RECORD_COUNT(copies, 0); i-- > 0;) ZEB_CURS_RECORD_DELETE(copies, i, false);
    ASSERT_TRUE(ZEB_CURS_DELETED_DELETE(copies, true));
    ZEB_CURS_DISPOSE(&copies);
  }
}

// ---- formats ------------------------------------------------------------------------------

struct Calls {
  s16 answer = 0;
  int tests = 0, imports = 0;
};
Calls gCalls;

s32 recognise(ZEB_HOOK_PARAMS *p, void *) {
  ++gCalls.tests;
  p->answer = gCalls.answer;
  return gCalls.answer;
}
s32 import_other(ZEB_HOOK_PARAMS *p, void *) {
  ++gCalls.imports;
  return p->cursor && p->file ? 1 : 0;
}

TEST_F(ZebExchange, TheHooksRecogniseAndImportOtherFormats) {
  const ZEB_HOOK hooks[] = {{.kind = kZEB_HOOK_EXCHANGE_TEST, .tableId = 0, .baseId = 0, .fieldId = 0, .user = nullptr, .proc = recognise},
                            {.kind = kZEB_HOOK_EXCHANGE_IMPORT, .tableId = 0, .baseId = 0, .fieldId = 0, .user = nullptr, .proc = import_other}};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(hooks, 2));
  vexa_test::write_file(dir / "in.txt", "Title\r\nt\r\n");
  const FT_SPEC in = Spec("in.txt");
  gCalls = {.answer = kZEB_EXCHANGE_TABDEL};
  ASSERT_TRUE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &in, kZEB_EXCHANGE_DIALOG, true));
  EXPECT_EQ(gCalls.tests, 1);
  EXPECT_EQ(Rows(kCopies).size(), 1u);
  gCalls = {.answer = 77};
  EXPECT_TRUE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &in, kZEB_EXCHANGE_DIALOG, true));
  EXPECT_EQ(gCalls.imports, 1);
  // Unrecognised, the user is asked; without a user interface that is a cancel.
  gCalls = {.answer = 0};
  EXPECT_FALSE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &in, kZEB_EXCHANGE_DIALOG, true));
  EXPECT_EQ(gCalls.imports, 0);
}

TEST_F(ZebExchange, TheDialogsOfTheRecordWindowsHaveTheLastWord) {
  Insert(kClips, {{"news", 1, "", "n"}});
  static int exports, imports;
  exports = imports = 0;
  const ZEB_EXCHANGE_DIALOGS d{
      .exportDialog = [](ZEB_CURSOR *, s16 *format, std::vector<ZEB_FIELD> *fields, u8 *cr, u8 *lf) {
        ++exports;
        EXPECT_EQ(*cr, 1);
        EXPECT_EQ(*lf, 0);
        *format = kZEB_EXCHANGE_TABDEL;
        *lf = 1;
        for (ZEB_FIELD &f : *fields)
          if (f.id == kNumber) f.flags &= ~kZEB_FIELD_EXPORT;
        return true;
      },
      .importDialog = [](ZEB_CURSOR *, const FT_SPEC *, ZEB_IMPORT_SETUP *setup) {
        ++imports;
        setup->columns[0].fieldId = kNote;  // the titles go into the notes
        return true;
      }};
  ZEB_EXCHANGE_SET_DIALOGS(&d);
  ZEB_CURSOR *c = Found(kClips);
  const FT_SPEC out = Spec("chosen.txt");
  ASSERT_TRUE(ZEB_EXCHANGE_EXPORT(c, 0, &out, kZEB_EXCHANGE_DIALOG, 0, true));
  EXPECT_EQ(exports, 1);
  EXPECT_EQ(vexa_test::read_file(dir / "chosen.txt"), "Title\tNote\t\r\nnews\tn\t\r\n");
  ASSERT_TRUE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &out, kZEB_EXCHANGE_TABDEL, false));
  EXPECT_EQ(imports, 1);
  EXPECT_EQ(Rows(kCopies), (std::vector<Row>{{"", 0, "", "n"}})) << "both columns went to the notes, the last wins";
  // A native file has no columns: no dialog.
  const FT_SPEC native = Spec("chosen.zebe");
  ASSERT_TRUE(ZEB_EXCHANGE_EXPORT(c, 0, &native, kZEB_EXCHANGE_NATIVE, 0, true));
  ASSERT_TRUE(ZEB_EXCHANGE_IMPORT(base->id, kCopies, nullptr, &native, kZEB_EXCHANGE_NATIVE, false));
  EXPECT_EQ(imports, 1);
  EXPECT_EQ(Rows(kCopies).size(), 2u);
  ZEB_CURS_DISPOSE(&c);
}

// ---- containers holding a file ------------------------------------------------------------

TEST_F(ZebExchange, AFileInAContainerOpensOnlyWhenPlainAndAgreedTo) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  vexa_test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir / "opened").string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ::setenv("PATH", bin.c_str(), 1);
  vexa_test::write_file(dir / "clip.txt", "words");
  fs::create_directories(dir / "folder.app");
  fs::create_symlink(dir / "clip.txt", dir / "link.txt");

  static int asked;
  static bool agree;
  ZEB_EXCHANGE_SET_ASK([](ConstStringPtr q) {
    ++asked;
    EXPECT_NE(vexa_test::Str(q).find("clip.txt"), std::string::npos);
    return agree;
  });
  auto value = [](u32 type, u32 flags) {
    std::vector<u8> v(kZEB_CONTAINER_SIZE, 0);
    zeb_put_u32(v.data() + kZEB_CONT_TYPE, type);
    zeb_put_u32(v.data() + kZEB_CONT_FLAGS, flags);
    return v;
  };
  auto data = [&](const char *name) {
    FT_SPEC s = Spec(name);
    std::vector<u8> d(kFT_SPEC_SIZE);
    FT_SPEC_ENCODE(&s, d.data(), kZEB_HOST_BIG ? kFT_SPEC_BIG_ENDIAN : kFT_SPEC_LITTLE_ENDIAN);
    return d;
  };
  const struct {
    const char *name;
    std::vector<u8> value, data;
    bool agree;
    bool opened;
    int asked;
  } kCases[] = {
      {"a plain file, agreed", value(kZEB_CONT_TYPE_FILE, kZEB_CONT_INFO_FILE), data("clip.txt"), true, true, 1},
      {"a plain file, refused", value(kZEB_CONT_TYPE_FILE, kZEB_CONT_INFO_FILE), data("clip.txt"), false, false, 1},
      {"a folder", value(kZEB_CONT_TYPE_FILE, kZEB_CONT_INFO_FILE), data("folder.app"), true, false, 0},
      {"a link", value(kZEB_CONT_TYPE_FILE, kZEB_CONT_INFO_FILE), data("link.txt"), true, false, 0},
      {"a missing file", value(kZEB_CONT_TYPE_FILE, kZEB_CONT_INFO_FILE), data("gone.txt"), true, false, 0},
      {"text content", value(FOURCC("TEXT"), kZEB_CONT_INFO_FILE), data("clip.txt"), true, false, 0},
      {"without the file flag", value(kZEB_CONT_TYPE_FILE, 0), data("clip.txt"), true, false, 0},
      {"short data", value(kZEB_CONT_TYPE_FILE, kZEB_CONT_INFO_FILE), std::vector<u8>(10), true, false, 0},
  };
  for (const auto &k : kCases) {
    fs::remove(dir / "opened");
    asked = 0;
    agree = k.agree;
    EXPECT_EQ(ZEB_EXCHANGE_OPEN_CONTAINER_FILE(k.value.data(), k.data.data(), u32(k.data.size())), k.opened) << k.name;
    EXPECT_EQ(asked, k.asked) << k.name;
    EXPECT_EQ(fs::exists(dir / "opened"), k.opened) << k.name;
    if (k.opened) { EXPECT_EQ(vexa_test::read_file(dir / "opened"), (dir / "clip.txt").string() + "\n"); }
  }
}

}  // namespace
