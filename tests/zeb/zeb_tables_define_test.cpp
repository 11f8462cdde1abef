// Table definition: a table defined field by field is written, takes records, and mounts
// again from its files; a relation field always gets its index; a drop leaves only the
// description and the settings.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "zeb_disk.h"
#include "zeb_fixture.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_tables.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kTitle = FOURCC("Titl");
constexpr u32 kOwner = FOURCC("Ownr");

class ZebDefine : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;
  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    fs::create_directories(dir / "Main");
    Open();
  }
  // Also used to open again in the middle of a test. A failed assertion leaves this function but
  // not its caller, so a caller that goes on must check what it finds.
  void Open() {
    FT_SPEC spec;
    ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "Main").c_str(), &spec));
    base = ZEB_BASE_OPEN(&spec, nullptr, QXP("Main"), 1, false);
    ASSERT_NE(base, nullptr);
  }
};

TEST_F(ZebDefine, ADefinedTableTakesRecordsAndMountsAgainFromItsFiles) {
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_BEGIN(base, QXP("Clips"), kClips));
  // The first definition is not finished yet, but its id is taken already, and a different name
  // does not help.
  EXPECT_FALSE(ZEB_BASE_TABLE_CREATE_BEGIN(base, QXP("Other"), kClips)) << "id in use";
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_FIELD(base, kClips, kTitle, QXP("Title"), kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED));
  // Defined without the index flag on purpose; the checks below expect the engine to add the flag,
  // make the index and log a line about it.
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_FIELD(base, kClips, kOwner, QXP("Owner"), kZEB_TYPE_RELATION, 0, 0));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_END(base, kClips));
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, kClips);
  ASSERT_NE(t, nullptr);
  // The head takes 24 + 1 bytes, the title 32 + 1 and the relation 4 + 1, the extra byte being the
  // presence byte: 63 in all.
  EXPECT_EQ(t->desc.recordSize, 25u + 33 + 5);
  EXPECT_TRUE(_ZEB_BASE_FIELD_FIND(&t->desc, kOwner)->flags & kZEB_FIELD_INDEXED);
  EXPECT_NE(_ZEB_BASE_TABLE_FIND_INDEX(t, kOwner), nullptr);
  const auto messages = zeb_test::Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const auto &m) {
    return m.text == "[GENERAL] Relation field needs index (Did it)... (Clips, field: Owner)";
  }));
  // The record is laid out by hand: byte 24 marks the head present, 25 is the title's length, the
  // text starts at 26 and 57 marks the title present. The owner at 58 stays absent, its presence
  // byte at 62 being zero.
  std::vector<u8> r(t->desc.recordSize, 0);
  r[24] = 1;
  r[25] = 4;
  std::memcpy(&r[26], "news", 4);
  r[57] = 1;
  ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_INSERT);
  j->raw = 1;
  // The job points at this buffer, so the buffer has to live until the synchronous call is done.
  j->records = r.data();
  j->recordCount = 1;
  ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  // The record went in with a zero id, so the id is read back from the buffer after the insert.
  const u32 id = zeb_get_u32(r.data());
  ZEB_BASE_CLOSE(&base);
  Open();
  // Closing the base ends the life of its tables, so the old pointer must be replaced before use.
  t = _ZEB_BASE_TABLE_FIND(base, kClips);
  ASSERT_NE(t, nullptr);
  // The head counts as a field, next to title and owner.
  EXPECT_EQ(t->desc.fieldCount, 3);
  EXPECT_EQ(t->recordCount, 1u);
  EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, id), 0u);
  u32 b = 0, p = 0;
  // A text key starts at its length byte, so the pointer is to byte 25 and not to the first
  // letter.
  EXPECT_TRUE(ZEB_IDX_FIND_FIRST_BY_KEY(_ZEB_BASE_TABLE_FIND_INDEX(t, kTitle), &r[25], &b, &p));
  // A drop leaves the description and the settings only.
  _ZEB_BASE_TABLE_DROP(t);
  EXPECT_EQ(_ZEB_BASE_TABLE_FIND(base, kClips), nullptr);
  for (const auto &e : fs::directory_iterator(dir / "Main" / "Clips")) {
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(n == "Clips.des" || n == "Clips.prf") << n;
  }
}

// A relation turns a view field into a lookup of the other table: of its record id, or of a
// field that then lends the view field its type and size; the view is laid out again with the
// related record's id before each related value.
TEST_F(ZebDefine, ARelationMakesTheViewFieldALookupAndLaysTheViewOutAgain) {
  // The table has the same id as the owner field of Clips. Table ids and field ids are looked up
  // separately, so they do not clash.
  constexpr u32 kOwners = FOURCC("Ownr"), kName = FOURCC("Name");
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_BEGIN(base, QXP("Owners"), kOwners));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_FIELD(base, kOwners, kName, QXP("Name"), kZEB_TYPE_STR31, 0, 0));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_END(base, kOwners));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_BEGIN(base, QXP("Clips"), kClips));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_FIELD(base, kClips, kTitle, QXP("Title"), kZEB_TYPE_STR31, 0, 0));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_FIELD(base, kClips, kOwner, QXP("Owner"), kZEB_TYPE_RELATION, 0, 0));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_END(base, kClips));
  // Throws away the lines logged while defining the tables, such as the one about the owner's
  // index, so that the first case sees its own messages.
  zeb_test::Messages();
  const struct {
    u32 relatedField;
    s16 type;
    u32 size;
    const char *message;  // null: none
  } cases[] = {
      {0, kZEB_TYPE_RELATION, 4, nullptr},
      {kName, kZEB_TYPE_STR31, 32, "[GENERAL] Relation field has no index... (Owners, field: Name)"},
  };
  // The second case relates a field that already has a relation. The view must be laid out from
  // the stored description again, or the sizes would add up.
  for (const auto &c : cases) {
    ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_RELATION(base, kClips, kOwner, kOwners, c.relatedField, 0));
    ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, kClips);
    const ZEB_FIELD *v = _ZEB_BASE_FIELD_FIND(&t->view, kOwner);
    EXPECT_EQ(v->relTable, kOwners);
    EXPECT_EQ(v->relMarker, kZEB_FIELD_ID_RECORD);
    EXPECT_EQ(v->relField, c.relatedField);
    EXPECT_EQ(v->relBase, base->id) << "the table's own base";
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->size, c.size);
    EXPECT_TRUE(v->flags & kZEB_FIELD_RELATION_ID);
    // Head 24 + 1, title 32 + 1, then the related id and the value.
    EXPECT_EQ(v->offset, 25u + 33 + 4);
    // The value starts at 62, with the related id in bytes 58 to 61. The view record is 67 bytes
    // for the record id (4 + 1 after the offset) and 95 for the name (32 + 1).
    EXPECT_EQ(t->view.recordSize, 25u + 33 + 4 + c.size + 1);
    EXPECT_EQ(t->desc.recordSize, 25u + 33 + 5) << "the stored layout stays";
    EXPECT_TRUE(t->desc.flags & kZEB_DESC_VIEW);
    EXPECT_TRUE(t->view.flags & kZEB_DESC_VIEW);
    const auto messages = zeb_test::Messages();
    const bool logged = std::any_of(messages.begin(), messages.end(),
                                    [&](const auto &m) { return c.message && m.text == c.message; });
    // A related field without an index is worth a message but does not stop the relation, which
    // was made above.
    EXPECT_EQ(logged, c.message != nullptr);
  }
  EXPECT_FALSE(ZEB_BASE_TABLE_CREATE_RELATION(base, kClips, kOwner, FOURCC("None"), 0, 0)) << "no such table";
  EXPECT_FALSE(ZEB_BASE_TABLE_CREATE_RELATION(base, kClips, kOwner, kOwners, FOURCC("None"), 0)) << "no such field";
}

// The view of a table with relations is made again each time the base opens, whatever order
// its tables mount in; a relation whose table is gone leaves the field as stored, and comes
// back once the table is there again.
TEST_F(ZebDefine, RelationsAreMadeAgainWhenTheBaseOpens) {
  constexpr u32 kOwners = FOURCC("Ownr"), kName = FOURCC("Name");
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_BEGIN(base, QXP("Clips"), kClips));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_FIELD(base, kClips, kTitle, QXP("Title"), kZEB_TYPE_STR31, 0, 0));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_FIELD(base, kClips, kOwner, QXP("Owner"), kZEB_TYPE_RELATION, 0, 0));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_END(base, kClips));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_BEGIN(base, QXP("Owners"), kOwners));
  ASSERT_TRUE(
      ZEB_BASE_TABLE_CREATE_FIELD(base, kOwners, kName, QXP("Name"), kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_END(base, kOwners));
  ASSERT_TRUE(ZEB_BASE_TABLE_CREATE_RELATION(base, kClips, kOwner, kOwners, kName, 0));
  // Pointers into the old base are dead after this; use the table it returns. Messages are emptied
  // between close and open, so what is read later comes from the new mount.
  const auto reopen = [&] {
    ZEB_BASE_CLOSE(&base);
    zeb_test::Messages();
    Open();
    return _ZEB_BASE_TABLE_FIND(base, kClips);
  };
  const auto expectRelated = [&](ZEB_TABLE *t) {
    ASSERT_NE(t, nullptr);
    const ZEB_FIELD *v = _ZEB_BASE_FIELD_FIND(&t->view, kOwner);
    EXPECT_EQ(v->relTable, kOwners);
    EXPECT_EQ(v->relField, kName);
    EXPECT_EQ(v->type, kZEB_TYPE_STR31);
    EXPECT_TRUE(v->flags & kZEB_FIELD_RELATION_ID);
    EXPECT_EQ(v->offset, 25u + 33 + 4);
    EXPECT_EQ(t->view.recordSize, 25u + 33 + 4 + 32 + 1);
    // The two descriptions differ on purpose: the file keeps the 4-byte relation, and the view
    // shows the related text.
    EXPECT_EQ(_ZEB_BASE_FIELD_FIND(&t->desc, kOwner)->type, kZEB_TYPE_RELATION) << "the stored field stays";
    EXPECT_EQ(t->desc.recordSize, 25u + 33 + 5);
  };
  // The second round opens files last closed by a base whose view was related, so it would show a
  // view layout that had leaked into the stored description.
  for (int k = 0; k < 2; ++k) expectRelated(reopen());

  // Moved out of Main, not renamed inside it, so the next open finds no Owners table.
  fs::rename(dir / "Main" / "Owners", dir / "Owners aside");
  ZEB_TABLE *t = reopen();
  ASSERT_NE(t, nullptr);
  const ZEB_FIELD *v = _ZEB_BASE_FIELD_FIND(&t->view, kOwner);
  EXPECT_EQ(v->relTable, 0u);
  EXPECT_EQ(v->type, kZEB_TYPE_RELATION);
  EXPECT_FALSE(v->flags & kZEB_FIELD_RELATION_ID);
  EXPECT_EQ(t->view.recordSize, t->desc.recordSize) << "shown as stored";
  const auto messages = zeb_test::Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const auto &m) { return m.text.find("Relation not made") != std::string::npos; }));

  fs::rename(dir / "Owners aside", dir / "Main" / "Owners");
  // No relation is created again here, so the definition must have survived the mount that could
  // not use it.
  expectRelated(reopen());
}

}  // namespace
