// The database link's client side: its own messages are taken
// and freed, every other one is left to the caller. The leak check tells a block not freed.
#include "zeb_cls.h"

#include <gtest/gtest.h>

#include "qx_mem.h"

namespace {

// The returned bool decides who owns the block: true means the client has already disposed of it,
// false means the caller still must. Each code is therefore checked for both its answer and its
// ownership.
TEST(ZebClsClient, ItsOwnMessagesAreFreedAndOthersLeftToTheCaller) {
  struct Case {
    u32 code;
    bool taken;
  } cases[] = {
      {kZEB_CLS_CURSOR_OPENED, true},   {kZEB_CLS_CURSOR_OPENED_ASYNC, true}, {kZEB_CLS_CURSOR_CLOSED, true},
      {kZEB_CLS_NEW_IDS_REPLY, true},   {kZEB_CLS_TRANSACTION_DONE, true},    {kZEB_CLS_QUERY_ITEMS, true},
      {kZEB_CLS_DELETE_ECHO, true},     {kZEB_CLS_MODIFY_ECHO, true},         {kZEB_CLS_INSERT_ECHO, true},
      {kZEB_CLS_TAB_DATA, false},       {kZEB_CLS_TABLE_LIST, false},         {kZEB_CLS_CONT_DATA, false},
      {kZEB_CLS_CONT_WRITTEN, false},   {kZEB_CLS_OPEN_CURSOR, false},        {104, false},
  };
  for (const Case &c : cases) {
    // A fresh block is needed for every code because a taken one is gone after the call. It is
    // cleared, so whatever head the client reads from it holds zeros.
    void *block = MEM_NEW_PTR(48, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
    ASSERT_NE(block, nullptr);
    const bool taken = ZEB_CLS_CLIENT_DATA(c.code, block, 48, nullptr);
    EXPECT_EQ(taken, c.taken) << std::hex << c.code;
    // Freeing only on false matters: disposing of a taken block here would free it twice.
    if (!taken) MEM_DISPOSE_PTR(&block);
  }
  EXPECT_TRUE(ZEB_CLS_CLIENT_DATA(kZEB_CLS_CURSOR_OPENED, nullptr, 0, nullptr));  // an empty reply
  ZEB_CLS_CLIENT_STATUS(nullptr, 2);  // no cursor to open again: nothing happens
}

// These numbers travel between client and server, so they are pinned as literals. The last byte is
// the ASCII character, as 0x31 is '1' in 'zeb1'.
TEST(ZebClsClient, TheCodesAreTheLinksFourCharacterCodes) {
  EXPECT_EQ(kZEB_CLS_OPEN_CURSOR, 0x7A656231u);           // 'zeb1'
  EXPECT_EQ(kZEB_CLS_DELETE_ECHO, 0x7A65623Au);           // 'zeb:'
  EXPECT_EQ(kZEB_CLS_CURSOR_OPENED_ASYNC, 0x7A656247u);   // 'zebG'
}

}  // namespace

// ---- the link's heads and what a client takes from the wire --------------------------------

#include "bytes.h"
#include "cls_client.h"
#include "zeb_cursor.h"
#include "test_support.h"
#include "zeb_fixture.h"
#include "zeb_query.h"

namespace {

std::string Hex(const u8 *p, size_t n) { return vexa_test::hex(p, n); }

// Each expected string is split into one literal per field, which the compiler joins. Nearly every
// field gets its own value, so two swapped fields or a wrong byte order show up as a mismatch.
TEST(ZebClsHeads, EachHeadHasItsBigEndianBytes) {
  u8 curs[kZEB_CLS_CURS_SIZE];
  ZEB_CLS_CURS open{};
  open.options = 0x80;
  open.baseId = 2;
  open.tableId = FOURCC("Clip");
  open.cursorId = 9;
  open.version = kZEB_CLS_PROTOCOL;
  ZEB_CLS_CURS_ENCODE(open, true, curs);
  // 'zeb1', 'zebF': options, base, table, cursor, then the empty description with the version
  // in its field-count slot; 'zeb3' and 'zeb=' use the same layout.
  EXPECT_EQ(Hex(curs, 32), "00000080" "00000002" "436c6970" "00000009" "000000000000000000000000" "00050000");
  // The other 68 bytes of the 100 compared are zero, at two hex digits a byte: 136 digits.
  EXPECT_EQ(Hex(curs + 32, 68), std::string(136, '0'));

  u8 trans[kZEB_CLS_TRANS_SIZE];
  ZEB_CLS_TRANS t{};
  t.options = 1;
  t.baseId = 2;
  t.tableId = FOURCC("Clip");
  t.cursorId = 9;
  t.kind = kZEB_TRANS_QUERY;
  t.dataSize = 0x124;
  t.itemCount = 3;
  t.result = 1;
  t.flag = 1;
  t.queryNumber = 0x0A0B0C0D;
  ZEB_CLS_TRANS_ENCODE(t, trans);
  // 'zeb7' to 'zeb<': the one transaction head.
  EXPECT_EQ(Hex(trans, 48), "00000001" "00000002" "436c6970" "00000009" "0000" "0004" "00000124" "00000003"
                            "00000001" "01000000" "0a0b0c0d" "0000000000000000");
  // Decoding must undo the encoding, so host values come back from the big-endian bytes.
  const ZEB_CLS_TRANS back = ZEB_CLS_TRANS_DECODE(trans);
  EXPECT_EQ(back.queryNumber, t.queryNumber);
  EXPECT_EQ(back.kind, t.kind);

  u8 cont[kZEB_CLS_CONT_SIZE];
  ZEB_CLS_CONT c{};
  c.recordId = 5;
  c.fieldId = FOURCC("Pict");
  c.tableId = FOURCC("Clip");
  c.baseId = 2;
  c.length = 40;
  // The value starts at byte 20 of the head, after five 4-byte fields. Its offset 56 is therefore
  // byte 76 on the wire, where the check below finds 'PICT' followed by the 03 stored at offset
  // 60.
  zeb_put_u32(c.value, 0x11);
  zeb_put_u32(c.value + 4, 40);
  zeb_put_u32(c.value + 56, FOURCC("PICT"));
  c.value[60] = 3;  // the name travels as it stands
  ZEB_CLS_CONT_ENCODE(c, cont);
  // 'zebA', 'zebC': ids and length, then the value with its flags, length and type converted.
  EXPECT_EQ(Hex(cont, 28), "00000005" "50696374" "436c6970" "00000002" "00000028" "00000011" "00000028");
  EXPECT_EQ(Hex(cont + 76, 5), "5049435403");
  const ZEB_CLS_CONT cb = ZEB_CLS_CONT_DECODE(cont);
  EXPECT_EQ(std::memcmp(cb.value, c.value, sizeof c.value), 0);
}

class ZebClsWire : public zeb_test::ZebTest {
 protected:
  // The client is bound to pipe only. Messages delivered on other stand for a different connection
  // and must leave the cursor untouched.
  CLS_PIPE pipe{}, other{};
  CLS_CLIENT client{};
  ZEB_CURSOR *c = nullptr;
  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    client.pipe = &pipe;
    c = ZEB_CURS_NEW(7, 0, kZEB_CURS_OPT_DETACHED | kZEB_CURS_OPT_RAW, &client, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", FOURCC("Clip"), {{FOURCC("Numb"), "Number", kZEB_TYPE_ULONG, 0, 0}});
    c->desc = d;
    // The struct copy above still points at d's field array. The cursor takes its own copy of the
    // fields and is pointed at it before d is cleared, or its description would refer to storage
    // it does not own.
    c->fields.assign(d.fields, d.fields + d.fieldCount);
    c->desc.fields = c->fields.data();
    _ZEB_BASE_DESC_CLEAR(&d);
    // Batch uses query 4 by default, so its records are accepted; a batch naming query 5 is not.
    c->pendingQueries = {4};
  }
  void TearDown() override {
    ZEB_CURS_DISPOSE(&c);
    zeb_test::ZebTest::TearDown();
  }
  // A 'zeb9' batch as a server writes it, by hand.
  std::string Batch(u32 cursorId, u32 items, u32 dataSize, u32 records, u32 query = 4) {
    // The 48-byte head states items and dataSize as given, while records alone sets how many bytes
    // follow. Keeping them separate lets a test claim 3 items and send 2.
    zeb_test::Be b;
    b.u32_(c->options).u32_(7).u32_(FOURCC("Clip")).u32_(cursorId).u16_(0).u16_(0).u32_(dataSize).u32_(items);
    b.u32_(0).u8_(0).zeros(3).u32_(query).zeros(8);
    // A record begins with its id, 100, 101 and so on, and is zero up to recordSize. The delete
    // echo test relies on id 100.
    for (u32 i = 0; i < records; ++i) b.u32_(100 + i).zeros(c->desc.recordSize - 4);
    return b.b;
  }
  // The message is copied to an allocated block because the client takes it over. The call must
  // return true even for a message it drops, since dropping still means taking and freeing.
  void Deliver(CLS_PIPE *on, u32 code, const std::string &bytes) {
    void *block = bytes.empty() ? nullptr : MEM_COPY_MEM(bytes.data(), u32(bytes.size()), kMEM_FLAG_ALLOC);
    ASSERT_TRUE(ZEB_CLS_CLIENT_PIPE_DATA(on, code, block, u32(bytes.size())));
  }
};

TEST_F(ZebClsWire, ABatchIsTakenOnlyWhenItsCountsFitWhatArrived) {
  const u32 rs = c->desc.recordSize;
  struct Case {
    const char *what;
    bool otherPipe;
    u32 cursor, items, dataSize, records, query;
    u32 kept;
  } cases[] = {
      {"a sound batch of two", false, c->cursorId, 2, 2 * rs, 2, 4, 2},
      {"a count larger than the data", false, c->cursorId, 3, 2 * rs, 2, 4, 0},
      {"a data size larger than the message", false, c->cursorId, 4, 4 * rs, 2, 4, 0},
      {"a data size that is no whole record", false, c->cursorId, 1, rs + 3, 1, 4, 0},
      {"another connection's message", true, c->cursorId, 2, 2 * rs, 2, 4, 0},
      {"a cursor that does not exist", false, c->cursorId + 1000, 2, 2 * rs, 2, 4, 0},
      {"a query that is not pending", false, c->cursorId, 2, 2 * rs, 2, 5, 0},
  };
  for (const Case &k : cases) {
    // Records kept from the previous case would otherwise be counted in this one.
    ZEB_CURS_DATA_DISPOSE(c, 0);
    Deliver(k.otherPipe ? &other : &pipe, kZEB_CLS_QUERY_ITEMS, Batch(k.cursor, k.items, k.dataSize, k.records, k.query));
    EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), k.kept) << k.what;
  }
  // A message cut inside its head is dropped too.
  Deliver(&pipe, kZEB_CLS_QUERY_ITEMS, Batch(c->cursorId, 2, 2 * rs, 2).substr(0, 20));
  // One byte short of the 48-byte head, the closest cut that must still be refused.
  Deliver(&pipe, kZEB_CLS_DELETE_ECHO, Batch(c->cursorId, 9, 36, 0).substr(0, 47));
}

// The user pointer carries the test's counter, and only insert completions raise it.
s32 count_done(ZEB_CURSOR *, s16 message, ZEB_CURS_HOOK_PARAMS *, void *user) {
  if (message == kZEB_CURS_INSERT_DONE) ++*static_cast<int *>(user);
  return 0;
}

TEST_F(ZebClsWire, ACompletionCountsOnlyOnItsOwnConnection) {
  int done = 0;
  ZEB_CURS_ADD_HOOK(c, count_done, &done);
  zeb_test::Be head;
  head.u32_(0).u32_(7).u32_(FOURCC("Clip")).u32_(c->cursorId).u16_(0).u16_(kZEB_TRANS_INSERT).u32_(1).u32_(0);
  head.u32_(1).zeros(4).u32_(0).zeros(8);
  Deliver(&other, kZEB_CLS_TRANSACTION_DONE, head.b);
  EXPECT_EQ(done, 0);
  // Forty bytes reach just past the query number, so only the trailing zeros are missing, yet the
  // message must not count.
  Deliver(&pipe, kZEB_CLS_TRANSACTION_DONE, head.b.substr(0, 40));
  EXPECT_EQ(done, 0) << "a cut completion";
  // The two refused deliveries came first, so a count of exactly 1 shows that this one alone was
  // counted.
  Deliver(&pipe, kZEB_CLS_TRANSACTION_DONE, head.b);
  EXPECT_EQ(done, 1);
}

TEST_F(ZebClsWire, EchoesReachOnlyTheCursorsOfTheirConnection) {
  c->query = ZEB_QUERY_NEW(&c->desc);
  const u32 rs = c->desc.recordSize;
  // The insert echo head carries the layout flag in the cursor-id slot: 1, stored layout.
  Deliver(&other, kZEB_CLS_INSERT_ECHO, Batch(1, 2, 2 * rs, 2));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), 0u);
  Deliver(&pipe, kZEB_CLS_INSERT_ECHO, Batch(0, 2, 2 * rs, 2));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), 0u) << "a view-layout echo does not reach a raw cursor";
  // With 1 in the cursor-id slot the layout matches the raw cursor, and records 100 and 101 are
  // added.
  Deliver(&pipe, kZEB_CLS_INSERT_ECHO, Batch(1, 2, 2 * rs, 2));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), 2u);
  zeb_test::Be del;
  // A delete echo carries bare ids after its head: one item, 4 bytes of data, here id 100. On the
  // cursor's own pipe it takes the count from 2 to 1.
  del.u32_(0).u32_(7).u32_(FOURCC("Clip")).u32_(0).u16_(0).u16_(0).u32_(4).u32_(1).u32_(0).zeros(4).u32_(0).zeros(8);
  del.u32_(100);
  Deliver(&other, kZEB_CLS_DELETE_ECHO, del.b);
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), 2u);
  Deliver(&pipe, kZEB_CLS_DELETE_ECHO, del.b);
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), 1u);
}

}  // namespace
