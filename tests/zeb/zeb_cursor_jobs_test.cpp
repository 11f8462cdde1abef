// A program's use of cursors on a base in a folder: records created, inserted, queried,
// sorted, modified and deleted through cursors with hooks, with and without waiting, and a
// hook that waits inside another wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "zeb_cursor.h"
#include "zeb_fixture.h"
#include "zeb_jobs.h"
#include "zeb_query.h"

namespace {

constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kTitle = FOURCC("Titl");
constexpr u32 kNumber = FOURCC("Numb");

struct Program {
  std::vector<s16> heard;
  // Run from the insert-done message: a query with wait on another cursor.
  ZEB_CURSOR *nested = nullptr;
  bool nestedAnswer = false;
};

s32 program_hook(ZEB_CURSOR *, s16 message, ZEB_CURS_HOOK_PARAMS *, void *user) {
  auto *p = static_cast<Program *>(user);
  p->heard.push_back(message);
  if (message == kZEB_CURS_INSERT_DONE && p->nested) {
    ZEB_CURSOR *n = p->nested;
    p->nested = nullptr;
    p->nestedAnswer = ZEB_CURS_QUERY(n, nullptr, true);
  }
  return 0;
}

class ZebCursorJobs : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;
  ZEB_TABLE *table = nullptr;

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips,
                       {{kTitle, "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED | kZEB_FIELD_DEFAULT_SORT},
                        {kNumber, "Number", kZEB_TYPE_ULONG, 0, kZEB_FIELD_INDEXED}});
    zeb_test::OpenBaseWithTable(dir / "Main", "Main", &d, &base, &table);
  }
  void TearDown() override {
    while (gCURSORS) {
      ZEB_CURSOR *c = gCURSORS;
      c->hooks.clear();
      ZEB_CURS_DISPOSE(&c);
    }
    zeb_test::ZebTest::TearDown();
  }

  ZEB_CURSOR *Open(Program *p) {
    ZEB_CURSOR *c = ZEB_CURS_NEW(base->id, kClips, kZEB_CURS_OPT_QUERY_ON_OPEN, nullptr, program_hook, p);
    EXPECT_NE(c, nullptr);
    return c;
  }
  static void Fill(ZEB_CURSOR *c, u32 index, const std::string &title, u32 number) {
    Str255 s;
    s[0] = u8(title.size());
    std::memcpy(s + 1, title.data(), title.size());
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTitle, index, s, 0, 0));
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kNumber, index, number));
  }
  static std::vector<std::string> Titles(ZEB_CURSOR *c) {
    std::vector<std::string> out;
    for (u32 i = 0; i < ZEB_CURS_RECORD_COUNT(c, 0); ++i) {
      const u8 *v = ZEB_CURS_FIELD_GET_PTR(c, 0, kTitle, i);
      out.emplace_back(reinterpret_cast<const char *>(v + 1), v[0]);
    }
    return out;
  }
};

TEST_F(ZebCursorJobs, AProgramInsertsQueriesSortsModifiesAndDeletes) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 3, true));
  Fill(c, 0, "weather", 3);
  Fill(c, 1, "news", 1);
  Fill(c, 2, "sport", 2);
  p.heard.clear();
  ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
  EXPECT_EQ(p.heard, std::vector<s16>{kZEB_CURS_INSERT_DONE});

  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), 3u);
  ASSERT_TRUE(ZEB_CURS_SORT(c, 0, 0, 0, kZEB_CURS_SORT_NOW));
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"news", "sport", "weather"}));

  // Rename "sport" through the selection.
  ASSERT_TRUE(ZEB_CURS_DATA_DISPOSE(c, 1));
  ASSERT_TRUE(ZEB_CURS_RECORD_TO_SELECTION(c, nullptr, 1, false));
  const u8 renamed[] = {5, 'd', 'r', 'a', 'm', 'a'};
  ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTitle, 0, renamed, 0, 0));
  ASSERT_TRUE(ZEB_CURS_SELECTION_MODIFY(c, true));

  // Delete "news".
  ASSERT_TRUE(ZEB_CURS_RECORD_DELETE(c, 0, false));
  ASSERT_TRUE(ZEB_CURS_DELETED_DELETE(c, true));
  EXPECT_TRUE(c->deleteIds.empty());

  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
  ASSERT_TRUE(ZEB_CURS_SORT(c, 0, 0, 0, kZEB_CURS_SORT_NOW));
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"drama", "weather"}));
  EXPECT_TRUE(c->pendingQueries.empty());
}

TEST_F(ZebCursorJobs, WithoutWaitTheOutcomeArrivesAsMessages) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 2, true));
  Fill(c, 0, "a", 1);
  Fill(c, 1, "b", 2);
  p.heard.clear();
  auto heard = [&](s16 m) { return std::find(p.heard.begin(), p.heard.end(), m) != p.heard.end(); };
  ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, false));
  // The engine steps from the base idle; each step is synchronous, so step until the message.
  for (int i = 0; i < 100000 && !heard(kZEB_CURS_INSERT_DONE); ++i) _ZEB_BASE_IDLE(base);
  ASSERT_TRUE(heard(kZEB_CURS_INSERT_DONE));
  p.heard.clear();
  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, false));
  EXPECT_EQ(c->pendingQueries.size(), 1u);
  for (int i = 0; i < 100000 && !c->pendingQueries.empty(); ++i) _ZEB_BASE_IDLE(base);
  EXPECT_TRUE(c->pendingQueries.empty());
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), 2u);
  ASSERT_GE(p.heard.size(), 3u);
  EXPECT_EQ(p.heard.front(), kZEB_CURS_QUERY_STARTED);
  EXPECT_EQ(p.heard.back(), kZEB_CURS_QUERY_DONE);
}

TEST_F(ZebCursorJobs, AWaitAnswersTheJobsOutcomeNotWhetherItWasQueued) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  // A table mounted read-only takes the job and then refuses it.
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 1, true));
  Fill(c, 0, "ghost", 9);
  table->readOnly = 1;
  EXPECT_FALSE(ZEB_CURS_SELECTION_INSERT(c, true));
  EXPECT_EQ(p.heard.back(), kZEB_CURS_INSERT_DONE);
  EXPECT_FALSE(ZEB_CURS_SELECTION_MODIFY(c, true));
  EXPECT_EQ(p.heard.back(), kZEB_CURS_MODIFY_DONE);
  EXPECT_TRUE(ZEB_CURS_SELECTION_INSERT(c, false)) << "without wait: queued";
  table->readOnly = 0;
  EXPECT_FALSE(ZEB_CURS_SELECTION_INSERT(nullptr, true));
}

TEST_F(ZebCursorJobs, AHookMayWaitInsideAnotherWait) {
  Program outer, inner;
  ZEB_CURSOR *a = Open(&outer);
  ZEB_CURSOR *b = Open(&inner);
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(b, 1, true));
  Fill(b, 0, "first", 1);
  ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(b, true));
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(a, 1, true));
  Fill(a, 0, "second", 2);
  outer.nested = b;
  EXPECT_TRUE(ZEB_CURS_SELECTION_INSERT(a, true));
  EXPECT_TRUE(outer.nestedAnswer);
  EXPECT_GE(ZEB_CURS_RECORD_COUNT(b, 0), 1u);
  EXPECT_TRUE(b->pendingQueries.empty());
}

}  // namespace
