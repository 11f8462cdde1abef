// The engine's log lines, its status report and the test fill.
#include "zeb_common.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "qx_str.h"
#include "zeb_fixture.h"
#include "zeb_index.h"
#include "zeb_jobs.h"

namespace {

using zeb_test::AddTable;
using zeb_test::MakeDesc;
using zeb_test::Messages;
using zeb_test::NewBase;

// Each test calls one of the engine's diagnostic functions on a base that NewBase and AddTable
// make, then compares what came out with expected text or numbers. Log output is read through
// Messages(), which hands over the lines gathered since the last call, so a test calls it before
// the step it checks to drop what the set-up logged. The fill test puts its own function in as the
// inserter; the fixture takes it out again at the end, as the setting outlives the test.
class ZebCommon : public zeb_test::ZebTest {
 protected:
  void TearDown() override {
    ZEB_TEST_FILL_SET_INSERTER(nullptr);
    ZebTest::TearDown();
  }
};

// The category decides how the untyped context pointer is read, so a case must pair kZEB_LOG_INDEX
// with an index and kZEB_LOG_JOB with a job. A value of 0 adds nothing to the place; others follow
// as eight hex digits in brackets, so 72 gives (00000048).
TEST_F(ZebCommon, LogLinesCarryTheCategoryPrefixAndThePlace) {
  ZEB_BASE *base = NewBase("Main", 1);
  ZEB_DESC d;
  MakeDesc(&d, "Clips", FOURCC("Clip"), {{FOURCC("Titl"), "Title", kZEB_TYPE_STR63, 0, 0}});
  ZEB_TABLE *table = AddTable(base, &d);
  ZEB_INDEX *index = _ZEB_IDX_CREATE(table, &table->desc.fields[1]);
  ZEB_JOB job{};
  job.kind = kZEB_JOB_QUERY;
  job.base = base;
  // Has neither a base nor a known kind: a part of the place that cannot be named must still get a
  // text in brackets.
  ZEB_JOB odd{};
  odd.kind = 7;
  Messages();

  const struct Case {
    s16 category;
    const void *context;
    const char *text, *detail;
    u32 value;
    s32 code;
    const char *line, *where;
  } cases[] = {
      {kZEB_LOG_DISK, table, "Failed to open file", nullptr, 0, -1, "[DISK] Failed to open file", "Main:Clips:"},
      {kZEB_LOG_DISK, table, "Corrupt Record Position", nullptr, 0x2A, -2, "[DISK] Corrupt Record Position",
       "Main:Clips: (0000002A)"},
      {kZEB_LOG_TABLE, table, "Table changed", "details", 0, 0, "[TABLE] Table changed", "Main:Clips:details"},
      {kZEB_LOG_INDEX, nullptr, "Index full", "key", 0, -1, "[INDEX] Index full", "key"},
      {kZEB_LOG_INDEX, index, "Index full", nullptr, 0, -1, "[INDEX] Index full", "Main:Clips:Title:"},
      {kZEB_LOG_JOB, &job, "Job failed", nullptr, 0xDEADBEEF, -1, "[JOB] Job failed", "query:Main:(no table): (DEADBEEF)"},
      {kZEB_LOG_JOB, &odd, "Job failed", nullptr, 0, -1, "[JOB] Job failed", "(job?):(no base):(no table):"},
      {kZEB_LOG_CURS, table, "Cursor closed", nullptr, 0, 0, "[CURS] Cursor closed", ""},
      {9, table, nullptr, "d", 1, 0, "[GENERAL] ", "d (00000001)"},
      {kZEB_LOG_GENERAL, nullptr, "Out of memory", nullptr, 72, -1, "[GENERAL] Out of memory", " (00000048)"},
  };
  for (const Case &c : cases) {
    ZEB_LOG(c.text, c.detail, c.value, c.code, c.category, c.context);
    const auto m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].text, c.line);
    EXPECT_EQ(m[0].where, c.where) << c.line;
    EXPECT_EQ(m[0].code, c.code);
  }
  ZEB_LOG("x", nullptr, 0, 0, kZEB_LOG_GENERAL, nullptr);
  // The history is filled from idle calls; the bound of 10000 rounds makes a queue that does not
  // empty fail the count below instead of hanging the test.
  for (int i = 0; i < 10000 && QX_CORE_ERROR_PENDING() > 0; ++i) _QX_CORE_ERROR_IDLE();
  ASSERT_EQ(QX_CORE_ERROR_HISTORY_COUNT(), 1u);
  EXPECT_EQ(vexa_test::Str(QX_CORE_ERROR_HISTORY_GET(0)->module), "ZEB5");
  EXPECT_EQ(QX_CORE_ERROR_HISTORY_GET(0)->kind, kQX_MSG_KIND_WARNING);
  Messages();

  const struct {
    s16 kind;
    const char *name;
  } names[] = {{1, "reindex"}, {2, "pack"}, {3, "insert"}, {4, "modify"}, {5, "delete"}, {6, "query"}, {8, "fetch"},
               {10, "sub-scan"}, {11, "sub-delete"}, {12, "sub-del-check"}, {13, "fill"}, {16, "contpack"},
               {17, "backup"}, {7, "(job?)"}, {9, "(job?)"}, {0, "(job?)"}};
  for (const auto &n : names) EXPECT_STREQ(ZEB_JOB_KIND_NAME(n.kind), n.name);
}

TEST_F(ZebCommon, TheStatusReportWritesElevenLinesPerBase) {
  ZEB_BASE *base = NewBase("Main", 1);
  for (auto [name, id] : {std::pair{"Clips", FOURCC("Clip")}, std::pair{"Users", FOURCC("User")}}) {
    ZEB_DESC d;
    MakeDesc(&d, name, id, {});
    ZEB_TABLE *t = AddTable(base, &d);
    _ZEB_IDX_CREATE(t, &t->desc.fields[0]);
  }
  // Counters are set by hand, with no real cursors or jobs behind them. The report adds the three
  // queues, 1 + 2 + 1 = 4, and takes the cache size as cached records times record size, 3 * 25
  // bytes for a table with no fields of its own.
  base->tables->cacheCount = 3;
  base->openCursorCount = 3;
  base->indexJobs.count = 1;
  base->readJobs.count = 2;
  base->maintenanceJobs.count = 1;
  base->indexBytes = 2048;
  base->indexLoadedBytes = 1024;
  NewBase("Spare", 2);
  Messages();
  ZEB_REPORT_STATUS();
  // Builds the expected size text with the library's formatter, so the test does not fix its
  // wording.
  auto bytes = [](u64 n) {
    Str255 s;
    BYTECOUNT_TO_STRING(n, s);
    return vexa_test::Str(s);
  };
  std::vector<std::string> texts;
  for (const auto &m : Messages()) {
    texts.push_back(m.text);
    EXPECT_EQ(m.code, 0);
    EXPECT_EQ(m.where, "");
  }
  const std::string rule = " ==============================";
  const std::vector<std::string> main = {rule,
                                         "Base \"Main\"",
                                         "Tables: 2",
                                         "Indexes: 2",
                                         "Open cursors: 3",
                                         "Open container files: 0",
                                         "Queued jobs: 4 (1600 )",
                                         "Index entries: " + bytes(2048),
                                         "Loaded index entries: " + bytes(1024),
                                         "Record caches: " + bytes(3 * 25),
                                         rule};
  // Two bases at eleven lines each: 0 to 10 are Main's, 11 is the rule that opens Spare's part, so
  // its name stands at 12.
  ASSERT_EQ(texts.size(), 22u);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 11), main);
  EXPECT_EQ(texts[12], "Base \"Spare\"");
  EXPECT_EQ(texts[13], "Tables: 0");
}

struct Batch {
  u32 count;
  std::vector<u8> records;
};
std::vector<Batch> gBatches;
// Copies the batch so it can be checked after the fill returns. The record size comes from the
// first table of the first base, which holds while the test has just one of each.
bool Capture(ZEB_TABLE *, const u8 *records, u32 count) {
  gBatches.push_back({count, std::vector<u8>(records, records + count * gBASES->tables->desc.recordSize)});
  return true;
}

TEST_F(ZebCommon, TheTestFillInsertsNumberedRecordsInBatchesOfAHundred) {
  ZEB_BASE *base = NewBase("Main", 1);
  ZEB_DESC d;
  MakeDesc(&d, "Fill", FOURCC("Fill"),
           {{FOURCC("Numb"), "N", kZEB_TYPE_ULONG, 0, 0}, {FOURCC("Text"), "T", kZEB_TYPE_STR15, 0, 0},
            {FOURCC("Bool"), "B", kZEB_TYPE_BOOL, 0, 0}, {FOURCC("Real"), "R", kZEB_TYPE_FLOAT, 0, 0},
            {FOURCC("Dble"), "D", kZEB_TYPE_DOUBLE, 0, 0}, {FOURCC("Shrt"), "S", kZEB_TYPE_SHORT, 0, 0},
            {FOURCC("When"), "W", kZEB_TYPE_QXT, 0, 0}, {FOURCC("Tc  "), "C", kZEB_TYPE_TIME, 0, 0}});
  ZEB_TABLE *t = AddTable(base, &d);
  EXPECT_FALSE(ZEB_TEST_FILL(1, FOURCC("Fill"), 5)) << "no cursor layer to insert through";
  ZEB_TEST_FILL_SET_INSERTER(Capture);
  gBatches.clear();
  ASSERT_TRUE(ZEB_TEST_FILL(1, FOURCC("Fill"), 250));
  ASSERT_EQ(gBatches.size(), 3u);
  EXPECT_EQ(gBatches[0].count, 100u);
  EXPECT_EQ(gBatches[1].count, 100u);
  EXPECT_EQ(gBatches[2].count, 50u);
  // fields[0] is the record id, so the fields declared above start at f[1] and the time stamp is
  // f[7].
  const ZEB_FIELD *f = t->desc.fields;
  u32 n = 0;
  for (const Batch &b : gBatches)
    for (u32 i = 0; i < b.count; ++i) {
      ++n;
      const u8 *r = b.records.data() + u64(i) * t->desc.recordSize;
      EXPECT_EQ(zeb_get_u32(r + f[1].offset), n);
      EXPECT_EQ(vexa_test::Str(r + f[2].offset), std::to_string(n));
      EXPECT_EQ(r[f[3].offset], n & 1);
      // The four stored bytes are the float's bit pattern, so they are read as an integer and cast
      // back.
      EXPECT_EQ(std::bit_cast<float>(zeb_get_u32(r + f[4].offset)), float(n));
      EXPECT_EQ(std::bit_cast<double>(zeb_get_u64(r + f[5].offset)), double(n));
      EXPECT_EQ(zeb_get_u16(r + f[6].offset), n);
      EXPECT_EQ(zeb_get_u32(r + f[8].offset), n);
      // The presence byte follows directly after the value's own bytes, at offset + size.
      for (int k : {1, 2, 3, 4, 5, 6, 8}) EXPECT_EQ(r[f[k].offset + f[k].size], kZEB_VALUE_SET) << k;
      EXPECT_EQ(r[f[7].offset + f[7].size], 0) << "a time stamp is left unset";
      EXPECT_EQ(zeb_get_u32(r), 0u) << "the record ids are the insert's to give";
    }
  EXPECT_EQ(n, 250u);
  Messages();
  EXPECT_FALSE(ZEB_TEST_FILL(1, FOURCC("None"), 5));
  EXPECT_EQ(Messages().at(0).text, "[GENERAL] Table not found");
  gBatches.clear();
  // Asking for no records is a success that does not call the inserter.
  EXPECT_TRUE(ZEB_TEST_FILL(1, FOURCC("Fill"), 0));
  EXPECT_TRUE(gBatches.empty());
}

}  // namespace
