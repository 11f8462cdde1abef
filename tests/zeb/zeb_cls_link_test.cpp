// ctest-label: tsan
// Remote cursors over loopback: a base served by the link server and two programs' clients
// opening cursors on it, changing and querying its records, hearing each other's changes,
// reading and writing containers, listing tables and record heads, losing the link and
// getting it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "cls_client.h"
#include "cls_core.h"
#include "cls_server.h"
#include "resolver.h"
#include "test_support.h"
#include "wait.h"
#include "zeb_jobs.h"
#include "zeb_views.h"
#include "zeb_cls.h"
#include "zeb_container.h"
#include "zeb_cursor.h"
#include "zeb_fixture.h"
#include "zeb_query.h"

namespace {

// Runs a served base and its remote clients inside one program, talking over real loopback
// connections. Everything moves through one pump function, which gives the servers, the clients
// and the base's jobs their turns; it is installed as the client's wait procedure, so a
// synchronous call on a cursor keeps the server going while it waits for the answer. The fixture
// starts the server and connects two clients, and the tests open cursors on them, act through one
// and watch the effect through the other or on the base itself. Echoes arrive some time later, so
// their effects are awaited with the pump.
constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kTitle = FOURCC("Titl");
constexpr u32 kNumber = FOURCC("Numb");
constexpr u32 kSecret = FOURCC("Pass");
constexpr u32 kPicture = FOURCC("Pict");

// A resolver that answers each lookup with no data, so that no test depends on a name service.
const OT_INET_BACKEND kOffline = {
    .nameToAddresses = [](const std::string &, std::string *, std::vector<u32> *) -> OTResult { return kOTNoDataErr; },
    .addressToName = [](u32, std::string *) -> OTResult { return kOTNoDataErr; },
    .mailExchange = [](const std::string &, std::vector<InetMailExchange> *) -> OTResult { return kOTNoDataErr; },
};

// Collects the messages one cursor's hook received. Tests clear the list before a step in order to
// count only what that step caused.
struct Heard {
  std::vector<s16> messages;
  int count(s16 m) const {
    int n = 0;
    for (s16 x : messages) n += x == m;
    return n;
  }
};

// The user pointer is the Heard given when the hook was installed, and it has to stay alive as
// long as the hook can be called.
s32 heard_hook(ZEB_CURSOR *, s16 message, ZEB_CURS_HOOK_PARAMS *, void *user) {
  static_cast<Heard *>(user)->messages.push_back(message);
  return 0;
}

// What a recording client heard, in order (the block is then handed on).
struct Recorded {
  u32 code;
  std::vector<u8> bytes;
};
std::vector<Recorded> gRecorded;
void recording_callback(void *user, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  const auto *p = static_cast<const u8 *>(data);
  // The bytes are copied before the block is handed on, so the recording does not depend on what
  // the real callback does with it. A null block is recorded as empty.
  gRecorded.push_back({code, p ? std::vector<u8>(p, p + size) : std::vector<u8>()});
  ZEB_CLS_CLIENT_CALLBACK(user, code, data, size, pipe);
}

// The pump serves whatever is listed here: an object has to be entered before anything waits on it
// and taken out before it is killed.
CLS_SERVER *gServer = nullptr, *gOld = nullptr;
std::vector<CLS_CLIENT *> gClients;

// Gives each party one turn, and sleeps only when no base had a job step to do. Without the sleep
// a wait would spin, and sleeping after each step would slow the long jobs down.
void pump() {
  if (gServer) CLS_SERVER_IDLE(gServer);
  if (gOld) CLS_SERVER_IDLE(gOld);
  for (CLS_CLIENT *c : gClients) CLS_CLIENT_IDLE(c);
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  // The served base's jobs go on without a sleep between their steps.
  bool stepped = false;
  for (ZEB_BASE *b = gBASES; b; b = reinterpret_cast<ZEB_BASE *>(b->links.next)) stepped |= _ZEB_BASE_IDLE(b);
  if (!stepped) _CLS_WAIT_TURN();
}

class ZebLink : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir, config;
  ZEB_BASE *base = nullptr;
  ZEB_TABLE *table = nullptr;
  CLS_CLIENT *one = nullptr, *two = nullptr;

  // The order matters: the hooks of the link layer come before the server, and the wait procedure
  // has to be in place before the first client connects, since connecting already waits through
  // the pump.
  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    // Settings are looked up in an empty temporary folder, not in those of the user running the
    // tests.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    _OT_TEST_SET_INET_BACKEND(&kOffline);
    ZEB_CLS_INSTALL();
    // An empty list admits any peer; a later test sets a list and finds the loopback client
    // refused.
    ZEB_CLS_SERVER_SET_PEERS({});
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips,
                       {{kTitle, "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED},
                        {kNumber, "Number", kZEB_TYPE_ULONG, 0, kZEB_FIELD_INDEXED},
                        {kSecret, "Secret", kZEB_TYPE_PASSWORD, 0, 0},
                        {kPicture, "Picture", kZEB_TYPE_CONTAINER, 0, kZEB_FIELD_CONTAINER}});
    zeb_test::OpenBaseWithTable(dir / "Main", "Main", &d, &base, &table);
    _CLS_CLIENT_SET_WAIT_PROC(pump);
    StartServer();
    one = Connect();
    two = Connect();
  }
  void TearDown() override {
    // Cursors go first, while their clients and the server are still there.
    zeb_test::DisposeCursors(true);
    // A closing client drains through the pump, which must no longer reach it.
    while (!gClients.empty()) {
      CLS_CLIENT *c = gClients.back();
      gClients.pop_back();
      CLS_CLIENT_KILL(c);
    }
    // The servers are killed after the clients, and the wait procedure is removed only when
    // nothing is left that could wait.
    if (gServer) CLS_SERVER_KILL(gServer);
    if (gOld) CLS_SERVER_KILL(gOld);
    gServer = gOld = nullptr;
    _CLS_CLIENT_SET_WAIT_PROC(nullptr);
    _CLS_KILL();
    ZEB_ECHO_INSTALL(nullptr);
    ZEB_JOB_SET_CONNECTION_BUSY_PROC(nullptr);
    zeb_test::ZebTest::TearDown();
    _OT_TEST_SET_INET_BACKEND(nullptr);
    unsetenv("XDG_CONFIG_HOME");
  }

  void StartServer() {
    CLS_SERVER_SETUP setup{};
    setup.transports = kCLS_SERVER_TCPIP;
    // Leaves room for the two clients of the fixture and a third one that some tests add.
    setup.tcpPipes = 4;
    gServer = ZEB_CLS_SERVER_START(&setup);
    ASSERT_NE(gServer, nullptr);
    // No port is asked for in the setup, so the one in use is read from the server once it
    // listens; Connect depends on it.
    ASSERT_TRUE(WAIT_FOR(gServer->setup.tcpPort != 0, pump));
  }
  // Connects to the fixture's server unless another one is named. A test can pass its own data
  // callback to see the raw messages.
  CLS_CLIENT *Connect(CLS_SERVER *to = nullptr, CLS_DATA_CALLBACK data = ZEB_CLS_CLIENT_CALLBACK) {
    CLS_CLIENT *c = CLS_CLIENT_INIT(data, nullptr, ZEB_CLS_CLIENT_STATUS_HOOK, nullptr);
    EXPECT_NE(c, nullptr);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_KIND_TCPIP;
    STR_SLOT_COPYC(a.host, 64, "127.0.0.1");
    a.port = (to ? to : gServer)->setup.tcpPort;
    EXPECT_TRUE(CLS_CLIENT_OPEN(c, &a));
    // The client has to be in the list before the wait below, because the pump only drives clients
    // it finds there.
    gClients.push_back(c);
    // Being online is not enough: the wait also lasts until the peer's platform is known.
    EXPECT_TRUE(WAIT_FOR(CLS_CLIENT_IS_ONLINE(c) && c->pipe->peerPlatform != 0, pump));
    return c;
  }

  // The cursor reports to the given Heard and by default asks for the query-on-open option.
  ZEB_CURSOR *Open(CLS_CLIENT *client, Heard *h, u32 options = kZEB_CURS_OPT_QUERY_ON_OPEN) {
    ZEB_CURSOR *c = ZEB_CURS_NEW(base->id, kClips, options, client, heard_hook, h);
    EXPECT_NE(c, nullptr);
    return c;
  }
  // Writes one record of the edit selection, which is selection 1. Strings are passed with a
  // length byte in front. An empty secret leaves the password field unset instead of storing an
  // empty one.
  static void Fill(ZEB_CURSOR *c, u32 index, const std::string &title, u32 number, const std::string &secret = "") {
    Str255 s;
    s[0] = u8(title.size());
    std::memcpy(s + 1, title.data(), title.size());
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTitle, index, s, 0, 0));
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kNumber, index, number));
    if (!secret.empty()) {
      s[0] = u8(secret.size());
      std::memcpy(s + 1, secret.data(), secret.size());
      ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kSecret, index, s, 0, 0));
    }
  }
  // Selection 0 holds the found records and 1 the ones being edited. A field that cannot be had
  // reads as an empty text, the same as a field that is empty.
  static std::string Text(ZEB_CURSOR *c, u8 sel, u32 field, u32 index) {
    const u8 *v = ZEB_CURS_FIELD_GET_PTR(c, sel, field, index);
    return v ? std::string(reinterpret_cast<const char *>(v + 1), v[0]) : "";
  }
  // A missing value reads as 0, so the tests store numbers from 1 up.
  static u32 Number(ZEB_CURSOR *c, u32 index) {
    const u8 *v = ZEB_CURS_FIELD_GET_PTR(c, 0, kNumber, index);
    return v ? zeb_get_u32(v) : 0;
  }
  // Inserts n records through the cursor and waits for the server's answer.
  void Insert(ZEB_CURSOR *c, u32 n, u32 firstNumber, const std::string &secret = "") {
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, n, true));
    // Record i gets the number firstNumber + i and a title made from it: with 100 the first is
    // Clip 100, the next Clip 101.
    for (u32 i = 0; i < n; ++i) Fill(c, i, "Clip " + std::to_string(firstNumber + i), firstNumber + i, secret);
    ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
    // Drops the edit selection, so that the next insert starts from nothing.
    ZEB_CURS_DATA_DISPOSE(c, 1);
  }
  // A cursor of the first client that has inserted one record and found it.
  void OneRecord(Heard *h, ZEB_CURSOR **a, u32 *id) {
    *a = Open(one, h);
    ASSERT_NE(*a, nullptr);
    Insert(*a, 1, 1);
    // The insert's answer does not promise that the record is in the found set yet, so the count
    // is awaited before the id is read.
    ASSERT_TRUE(WAIT_FOR(ZEB_CURS_RECORD_COUNT(*a, 0) == 1, pump));
    *id = ZEB_CURS_RECORD_GET_ID(*a, 0, 0);
  }
  // The same, with data stored in its picture field; value is the container value written.
  void OnePicture(Heard *h, ZEB_CURSOR **a, u32 *id, const std::string &data, std::vector<u8> *value) {
    ASSERT_NO_FATAL_FAILURE(OneRecord(h, a, id));
    // Only the type is filled in; the other members of the container value stay zero.
    value->assign(kZEB_CONTAINER_SIZE, 0);
    zeb_put_u32(value->data() + kZEB_CONT_TYPE, FOURCC("PICT"));
    ASSERT_TRUE(_ZEB_CLS_CONT_WRITE(*a, *id, value->data(), kPicture, reinterpret_cast<const u8 *>(data.data()),
                                    u32(data.size()), true));
  }
  u32 LiveEntries() const {
    // Counts the cursors the server holds for remote connections. Entries without a cursor id or
    // without a connection are left out.
    u32 n = 0;
    for (ZEB_OPEN_CURSOR *e = base->openCursors; e; e = reinterpret_cast<ZEB_OPEN_CURSOR *>(e->links.next))
      n += e->cursorId != 0 && e->connection != nullptr;
    return n;
  }
  // The stored secret of the record, read through a local cursor of the serving program.
  std::string StoredSecret(u32 recordId) {
    // No client is given, so this cursor works directly on the base in this program. It is the way
    // to see a password, which a remote cursor gets back empty.
    ZEB_CURSOR *local = ZEB_CURS_NEW(base->id, kClips, 0, nullptr, nullptr, nullptr);
    u8 *q = ZEB_QUERY_NEW(&local->desc);
    ZEB_QUERY_SET_KEY_VALUE(q, kZEB_FIELD_ID_RECORD, kZEB_QOP_EQUAL, &recordId, nullptr);
    EXPECT_TRUE(ZEB_CURS_QUERY(local, q, true));
    // The marker tells a record that was not found from one whose secret is empty.
    const std::string s = ZEB_CURS_RECORD_COUNT(local, 0) ? Text(local, 0, kSecret, 0) : "<none>";
    ZEB_QUERY_DISPOSE(&q);
    ZEB_CURS_DISPOSE(&local);
    return s;
  }
};

TEST_F(ZebLink, TwoClientsChangeAndQueryOneServedBase) {
  Heard ha, hb;
  ZEB_CURSOR *a = Open(one, &ha);
  ZEB_CURSOR *b = Open(two, &hb);
  ASSERT_TRUE(a && b);
  // The table has no view: the server gives the stored layout.
  EXPECT_TRUE(a->options & kZEB_CURS_OPT_RAW);
  // The client built its description from the server's answer, so it has to match the table's own
  // in field count and record size.
  EXPECT_EQ(a->desc.fieldCount, table->desc.fieldCount);
  EXPECT_EQ(a->desc.recordSize, table->desc.recordSize);
  EXPECT_EQ(ha.count(kZEB_CURS_OPENED), 1);

  // Reserves three ids and returns the first; a refused request gives 0.
  const u32 first = ZEB_CURS_GET_NEW_IDS(a, 3);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, kZEB_NO_RECORD);

  Insert(a, 2, 1, "hidden");
  EXPECT_EQ(ZEB_CLS_LAST_RESULT(), 1);
  // The second cursor asked nothing: the two records reach it as echoes of the other client's
  // insert.
  EXPECT_TRUE(WAIT_FOR(ZEB_CURS_RECORD_COUNT(b, 0) == 2, pump));
  EXPECT_EQ(hb.count(kZEB_CURS_RECORD_ADDED), 2) << "one echo per layout and connection";
  EXPECT_EQ(Text(b, 0, kTitle, 0), "Clip 1");
  EXPECT_EQ(Text(b, 0, kSecret, 0), "") << "passwords stay with the server";

  // B changes the number only; the secret it never saw stays stored.
  const u32 id = ZEB_CURS_RECORD_GET_ID(b, 0, 0);
  // Copies the found record into the edit selection, where the password field is empty. A server
  // that stored the whole record as it came would wipe the secret.
  ASSERT_TRUE(ZEB_CURS_RECORD_TO_SELECTION(b, b, 0, false));
  ASSERT_TRUE(ZEB_CURS_FIELD_SET_BY_VAL(b, 1, kNumber, 0, 77));
  ASSERT_TRUE(ZEB_CURS_SELECTION_MODIFY(b, true));
  // The place of the changed record in the found set is not fixed, so either index may show 77.
  EXPECT_TRUE(WAIT_FOR(ZEB_CURS_RECORD_COUNT(a, 0) == 2 && (Number(a, 0) == 77 || Number(a, 1) == 77), pump));
  EXPECT_EQ(StoredSecret(id), "hidden");

  // Deletion works from a list of record ids, not from the selection.
  b->deleteIds.push_back(id);
  ASSERT_TRUE(ZEB_CURS_DELETED_DELETE(b, true));
  EXPECT_TRUE(WAIT_FOR(ZEB_CURS_RECORD_COUNT(a, 0) == 1, pump));
  EXPECT_EQ(ha.count(kZEB_CURS_RECORD_REMOVED), 1);

  // Queries answer in batches sized to the connection's packets.
  Insert(a, 400, 100);
  // One record is left of the first two, and 400 more make 401.
  ASSERT_TRUE(WAIT_FOR(ZEB_CURS_RECORD_COUNT(b, 0) == 401, pump)) << "the echoes of the inserts";
  hb.messages.clear();
  ASSERT_TRUE(ZEB_CURS_QUERY(b, nullptr, true));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(b, 0), 401u);
  // The answer has to come in more than one batch, yet the end of the query is told once.
  EXPECT_GT(hb.count(kZEB_CURS_RESULTS_ADDED), 1);
  EXPECT_EQ(hb.count(kZEB_CURS_QUERY_DONE), 1);
  EXPECT_TRUE(b->pendingQueries.empty());

  // The table list and the record heads.
  u16 count = 0;
  ZEB_TABLE_INFO *list = ZEB_LIST_TABLES(0, one, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0].tableId, kClips);
  EXPECT_EQ(list[0].baseId, base->id);
  EXPECT_EQ(vexa_test::Str(list[0].name), "Clips");
  MEM_DISPOSE_PTR(&list);
  const std::vector<u8> heads = _ZEB_CLS_GET_TAB_DATA(one, base->id, kClips);
  // The heads come back one after another with no record data between them, so the size is simply
  // count times head size.
  EXPECT_EQ(heads.size(), 401u * kZEB_RECORD_HEAD_SIZE);
}

TEST_F(ZebLink, ResultSetsAreQueriedThenFetchedInRanges) {
  Heard ha;
  ZEB_CURSOR *a = Open(one, &ha);
  ASSERT_NE(a, nullptr);
  Insert(a, 30, 1);
  u8 *q = ZEB_QUERY_NEW(&a->desc);
  // The flag is added to those the new query already has, so that none of them is lost.
  zeb_put_u32(q + kZEB_QUERY_FLAGS, zeb_get_u32(q + kZEB_QUERY_FLAGS) | kZEB_QUERY_RESULT_SET);
  ZEB_CURS_SET_QUERY(a, q);
  // With no query passed, the cursor runs the one set on the line before.
  ASSERT_TRUE(ZEB_CURS_QUERY(a, nullptr, true));
  EXPECT_EQ(a->resultSetCount, 30u);
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(a, 0), 0u) << "the records stay on the server";
  // Asks for five records starting at position 10 of the set, and only these arrive in the found
  // set.
  ASSERT_TRUE(_ZEB_CLS_CURS_FETCH(a, 10, 5, true));
  ASSERT_EQ(ZEB_CURS_RECORD_COUNT(a, 0), 5u);
  EXPECT_TRUE(a->pendingQueries.empty());
  // A range past the set's end is refused whole.
  EXPECT_FALSE(_ZEB_CLS_CURS_FETCH(a, 28, 5, true));
}

TEST_F(ZebLink, ContainersAreWrittenAndReadAndAnOverlongReadKeepsTheRecord) {
  Heard ha;
  ZEB_CURSOR *a = nullptr;
  u32 id = 0;
  ASSERT_NO_FATAL_FAILURE(OneRecord(&ha, &a, &id));
  std::vector<u8> value(kZEB_CONTAINER_SIZE, 0);
  const std::string data = "a picture of forty bytes, more or less..";
  zeb_put_u32(value.data() + kZEB_CONT_TYPE, FOURCC("PICT"));
  ASSERT_TRUE(_ZEB_CLS_CONT_WRITE(a, id, value.data(), kPicture, reinterpret_cast<const u8 *>(data.data()),
                                  u32(data.size()), true));
  u32 got = 0;
  // A length of 0 asks for all of the data, and the length received comes back through the last
  // argument. The caller disposes of the block.
  u8 *back = _ZEB_CLS_CONT_READ(a, id, kPicture, 0, &got);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), got), data);
  MEM_DISPOSE_PTR(&back);
  // Asks for 100 bytes more than are stored. The read fails as a whole instead of returning a
  // short block.
  EXPECT_EQ(_ZEB_CLS_CONT_READ(a, id, kPicture, u32(data.size()) + 100, &got), nullptr);
  back = _ZEB_CLS_CONT_READ(a, id, kPicture, 0, &got);
  ASSERT_NE(back, nullptr) << "the refused read left the data in place";
  MEM_DISPOSE_PTR(&back);
  // A record that does not exist stores nothing, and the answer says so.
  EXPECT_FALSE(_ZEB_CLS_CONT_WRITE(a, 0x7FFF0000, value.data(), 0x12345678, reinterpret_cast<const u8 *>(data.data()),
                                   u32(data.size()), true));
}

// A request that names a table's cursor is served only on the connection that opened the
// cursor: the second program, which has none open, reads nothing and stores nothing through
// the first one's.
TEST_F(ZebLink, ARequestIsServedOnlyThroughACursorOfItsOwnConnection) {
  Heard ha;
  ZEB_CURSOR *a = nullptr;
  u32 id = 0;
  std::vector<u8> value;
  const std::string data = "the first program's picture";
  ASSERT_NO_FATAL_FAILURE(OnePicture(&ha, &a, &id, data, &value));
  // The same requests, sent on the second connection.
  CLS_CLIENT *own = a->client;
  // The cursor keeps its id but its requests now travel over the second connection, so the server
  // sees a known cursor named by the wrong peer.
  a->client = two;
  u32 got = 0;
  u8 *stolen = _ZEB_CLS_CONT_READ(a, id, kPicture, 0, &got);
  EXPECT_EQ(stolen, nullptr) << "read through another connection's cursor";
  MEM_DISPOSE_PTR(&stolen);
  const std::string other = "written over from elsewhere";
  EXPECT_FALSE(_ZEB_CLS_CONT_WRITE(a, id, value.data(), kPicture, reinterpret_cast<const u8 *>(other.data()),
                                   u32(other.size()), true));
  // The cursor has to get its own client back before it is used again, and reading through it
  // shows that the refused write changed nothing.
  a->client = own;
  u8 *back = _ZEB_CLS_CONT_READ(a, id, kPicture, 0, &got);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), got), data);
  MEM_DISPOSE_PTR(&back);
}

// A container write whose head claims more data than the message brought is refused before
// anything is stored or the claimed size is asked for; the stored data stays.
TEST_F(ZebLink, AContainerWriteClaimingMoreThanArrivedIsRefused) {
  Heard ha;
  ZEB_CURSOR *a = nullptr;
  u32 id = 0;
  std::vector<u8> value;
  const std::string data = "kept";
  ASSERT_NO_FATAL_FAILURE(OnePicture(&ha, &a, &id, data, &value));
  // Empties the log, so that the search below finds only what this request caused.
  zeb_test::Messages();
  ZEB_CLS_CONT head{};
  head.recordId = id;
  head.fieldId = kPicture;
  head.tableId = a->desc.tableId;
  head.baseId = a->baseId;
  head.length = 0x7FFFFF00u;  // two gigabytes claimed, sixteen bytes sent
  std::memcpy(head.value, value.data(), sizeof head.value);
  // The message is put together by hand from a head and 16 bytes of data, so that the claimed
  // length can differ from what follows.
  std::vector<u8> msg(kZEB_CLS_CONT_SIZE + 16, 'x');
  ZEB_CLS_CONT_ENCODE(head, msg.data());
  bool timedOut = false;
  u32 code = 0, size = 0;
  // Sent directly on the client and not through a cursor call. The same code is given as both ends
  // of the range of accepted replies, so no other message ends the wait.
  void *reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(one, kZEB_CLS_CONT_WRITE, msg.data(), u32(msg.size()),
                                                  kZEB_CLS_CONT_WRITTEN, kZEB_CLS_CONT_WRITTEN, &timedOut, &code, 20,
                                                  false, &size);
  ASSERT_NE(reply, nullptr) << "answered";
  ASSERT_GE(size, 4u);
  // The answer starts with a big-endian long that tells whether the data was stored.
  EXPECT_EQ(bytes::get_u32_be(static_cast<const u8 *>(reply)), 0u) << "not stored";
  MEM_DISPOSE_PTR(&reply);
  bool said = false;
  for (const zeb_test::Message &m : zeb_test::Messages())
    said = said || m.text.find("Container data shorter than its length") != std::string::npos;
  EXPECT_TRUE(said);
  u32 got = 0;
  u8 *back = _ZEB_CLS_CONT_READ(a, id, kPicture, 0, &got);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), got), data);
  MEM_DISPOSE_PTR(&back);
}

TEST_F(ZebLink, ARemoteCursorWritesAndReadsContainerData) {
  Heard ha, hb;
  ZEB_CURSOR *a = nullptr;
  u32 id = 0;
  ASSERT_NO_FATAL_FAILURE(OneRecord(&ha, &a, &id));
  const std::string data = "a still of the opening titles";
  // Clears what opening and inserting reported, so the count below belongs to the write alone.
  ha.messages.clear();
  ASSERT_TRUE(ZEB_CURS_CONTAINER_SET_CONTENT(a, 0, kPicture, 0, reinterpret_cast<const u8 *>(data.data()),
                                             u32(data.size()), QXP("Opening"), FOURCC("PICT"), 0, true));
  // Writing the data and updating the container value in the record are told to the hook as one
  // change.
  EXPECT_EQ(ha.count(kZEB_CURS_RECORD_CHANGED), 1);
  u8 value[kZEB_CONTAINER_SIZE];
  ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_INFO(a, 0, kPicture, 0, value));
  // The length and name in the record come from the call that stored the data, and can be read
  // without fetching the data.
  EXPECT_EQ(zeb_get_u32(value + kZEB_CONT_LENGTH), data.size());
  EXPECT_EQ(vexa_test::Str(value + kZEB_CONT_NAME), "Opening");
  u8 *back = nullptr;
  ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_CONTENT(a, 0, kPicture, 0, &back, 0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), data.size()), data);
  MEM_DISPOSE_PTR(&back);
  // The other program reads what the first stored.
  ZEB_CURSOR *b = Open(two, &hb);
  ASSERT_TRUE(ZEB_CURS_QUERY(b, nullptr, true));
  ASSERT_EQ(ZEB_CURS_RECORD_COUNT(b, 0), 1u);
  // Here the exact length is given, where the read above passed 0 for all of it; both give the
  // same bytes.
  ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_CONTENT(b, 0, kPicture, 0, &back, u32(data.size())));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), data.size()), data);
  MEM_DISPOSE_PTR(&back);
}

TEST_F(ZebLink, ARemoteDeleteByQueryLeavesTheOtherRecords) {
  Heard ha, hb;
  ZEB_CURSOR *a = Open(one, &ha);
  ZEB_CURSOR *b = Open(two, &hb);
  ASSERT_TRUE(a && b);
  Insert(a, 6, 1);
  ASSERT_TRUE(WAIT_FOR(ZEB_CURS_RECORD_COUNT(b, 0) == 6, pump)) << "the echoes of the inserts";
  // Loads the found set of the deleting cursor, so that the count after the delete can be checked
  // against six known records.
  ASSERT_TRUE(ZEB_CURS_QUERY(a, nullptr, true));
  u8 *q = ZEB_QUERY_NEW(&a->desc);
  const u32 four = 4;
  // The numbers run from 1 to 6, so the query fits 4, 5 and 6 and leaves three records.
  ASSERT_TRUE(ZEB_QUERY_SET_KEY_VALUE(q, kNumber, kZEB_QOP_GREATER_EQUAL, &four, nullptr));
  ha.messages.clear();
  ASSERT_TRUE(ZEB_CURS_DELETE_BY_QUERY(a, q, true));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(a, 0), 3u) << "the fitting records left the found set at once";
  // The caller's query must not come back marked as a delete, or running it again as a search
  // would remove records.
  EXPECT_FALSE(zeb_query_flags(q) & kZEB_QUERY_DELETE);
  ZEB_QUERY_DISPOSE(&q);
  EXPECT_TRUE(WAIT_FOR(ZEB_CURS_RECORD_COUNT(b, 0) == 3, pump)) << "the delete echoes";
  // Asks the server afresh, which checks the stored records and not just the echoes applied on
  // this side.
  ASSERT_TRUE(ZEB_CURS_QUERY(b, nullptr, true));
  ASSERT_EQ(ZEB_CURS_RECORD_COUNT(b, 0), 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_LT(Number(b, i), 4u);
}

TEST_F(ZebLink, TheServerAppliesTheTablesAccessBits) {
  Heard ha;
  ZEB_CURSOR *a = nullptr;
  u32 id = 0;
  ASSERT_NO_FATAL_FAILURE(OneRecord(&ha, &a, &id));
  // Set after the record went in, since the insert would otherwise be refused too. The mask names
  // the same two bits, so other flags keep their state.
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_FLAGS(base, kClips, kZEB_DESC_NO_DELETE | kZEB_DESC_NO_CREATE,
                                       kZEB_DESC_NO_DELETE | kZEB_DESC_NO_CREATE));
  a->deleteIds.push_back(id);
  EXPECT_FALSE(ZEB_CURS_DELETED_DELETE(a, true));
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(a, 1, true));
  Fill(a, 0, "Refused", 5);
  EXPECT_FALSE(ZEB_CURS_SELECTION_INSERT(a, true));
  EXPECT_EQ(ZEB_CLS_LAST_RESULT(), 0);
  // The result is judged by a new query, because the cursor's own lists could differ from what the
  // server holds.
  ASSERT_TRUE(ZEB_CURS_QUERY(a, nullptr, true));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(a, 0), 1u) << "nothing deleted, nothing added";
}

TEST_F(ZebLink, ALostLinkEndsEveryPendingQueryAndTheCursorOpensAgain) {
  Heard hb;
  ZEB_CURSOR *b = Open(two, &hb);
  ASSERT_NE(b, nullptr);
  // Two queries are asked and the link goes before the server has read them.
  ASSERT_TRUE(ZEB_CURS_QUERY(b, nullptr, false));
  ASSERT_TRUE(ZEB_CURS_QUERY(b, nullptr, false));
  // Nothing has pumped since the two calls, so neither query can have been answered yet.
  ASSERT_EQ(b->pendingQueries.size(), 2u);
  hb.messages.clear();
  CLS_PIPE *served = nullptr;
  for (CLS_PIPE *p = gServer->pipes; p; p = reinterpret_cast<CLS_PIPE *>(p->links.next))
    if (CLS_PIPE_IS_OPEN(p) && p->peerPipeRef == two->pipe->peerPipeRef) served = p;
  for (CLS_PIPE *p = gServer->pipes; p && !served; p = reinterpret_cast<CLS_PIPE *>(p->links.next))
    if (CLS_PIPE_IS_OPEN(p)) served = p;
  // This only makes sure that the server still has an open connection to lose; the loop below
  // closes them all.
  ASSERT_NE(served, nullptr);
  // Every connection of the server goes: both clients lose their link.
  for (CLS_PIPE *p = gServer->pipes; p; p = reinterpret_cast<CLS_PIPE *>(p->links.next))
    if (CLS_PIPE_IS_OPEN(p)) CLS_PIPE_CLOSE(p);
  // Each query that was waiting is ended with its own message, so a caller that counts them does
  // not wait for ever.
  ASSERT_TRUE(WAIT_FOR(hb.count(kZEB_CURS_QUERY_DONE) == 2, pump));
  EXPECT_TRUE(b->pendingQueries.empty());
  // A cursor without a link is not mounted until the server has opened it again.
  EXPECT_EQ(b->mounted, 0);
  EXPECT_TRUE(WAIT_FOR(LiveEntries() == 0, pump)) << "the server forgets the dropped connection's cursors";
  // The list was cleared before the link went, so this one message belongs to the second opening.
  // The pump lets the client reconnect while the test waits.
  ASSERT_TRUE(WAIT_FOR(hb.count(kZEB_CURS_OPENED) == 1, pump)) << "opened again once the link is back";
  EXPECT_EQ(b->mounted, 1);
  // Only the second client had a cursor, and the new opening must not leave an old entry beside
  // it.
  EXPECT_EQ(LiveEntries(), 1u);
  // The cursor opened again has to work for writing as well.
  Insert(b, 1, 9);
}

TEST_F(ZebLink, AnAbortEndsTheCursorsQueries) {
  Heard ha, hb;
  ZEB_CURSOR *a = Open(one, &ha);
  ZEB_CURSOR *b = Open(two, &hb);
  ASSERT_TRUE(a && b);
  Insert(a, 50, 1);
  ASSERT_TRUE(WAIT_FOR(ZEB_CURS_RECORD_COUNT(b, 0) == 50, pump)) << "the echoes of the inserts";
  // Sent without waiting, so that the query is still pending when the abort comes.
  ASSERT_TRUE(ZEB_CURS_QUERY(b, nullptr, false));
  ASSERT_EQ(b->pendingQueries.size(), 1u);
  ASSERT_TRUE(ZEB_CURS_QUERY_ABORT(b, true));
  // One message ends the wait for the cursor's queries as a group, unlike the lost link, which
  // ends them one by one.
  EXPECT_EQ(hb.count(kZEB_CURS_QUERIES_ABORTED), 1);
  EXPECT_TRUE(b->pendingQueries.empty());
  // Nothing pending: the abort is told at once and nothing is sent.
  ASSERT_TRUE(ZEB_CURS_QUERY_ABORT(b, true));
  EXPECT_EQ(hb.count(kZEB_CURS_QUERIES_ABORTED), 2);
  // A later query still answers whole.
  ASSERT_TRUE(ZEB_CURS_QUERY(b, nullptr, true));
  // Leftover batches of the aborted query must not be added to this result, which would make the
  // count differ from 50.
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(b, 0), 50u);
}

TEST_F(ZebLink, TheServersMessagesHaveTheirBytes) {
  gRecorded.clear();
  // A third client records the messages it gets and still handles them as the others do.
  CLS_CLIENT *three = Connect(nullptr, recording_callback);
  Heard ha, hc;
  ZEB_CURSOR *a = Open(one, &ha);
  ZEB_CURSOR *c = Open(three, &hc);
  ASSERT_TRUE(a && c);
  Insert(a, 1, 5, "hidden");
  ASSERT_TRUE(WAIT_FOR(ZEB_CURS_RECORD_COUNT(c, 0) == 1, pump));
  const u32 id = ZEB_CURS_RECORD_GET_ID(c, 0, 0);
  ASSERT_TRUE(ZEB_CURS_RECORD_TO_SELECTION(c, c, 0, false));
  // Writes the record back unchanged, just to get a completion message of a modify.
  ASSERT_TRUE(ZEB_CURS_SELECTION_MODIFY(c, true));
  // These point into the recorded list, so nothing may pump until the comparisons are done: a new
  // message could move the list's storage.
  const Recorded *echo = nullptr, *done = nullptr;
  for (const Recorded &r : gRecorded) {
    if (r.code == kZEB_CLS_INSERT_ECHO && !echo) echo = &r;
    if (r.code == kZEB_CLS_TRANSACTION_DONE) done = &r;
  }
  ASSERT_TRUE(echo && done);
  const u32 rs = table->desc.recordSize;
  zeb_test::Be head;
  // The insert echo: kind 0, the layout flag 1 in the cursor slot, one record.
  head.u32_(0).u32_(base->id).u32_(kClips).u32_(1).u16_(0).u16_(0).u32_(rs).u32_(1).u32_(0).zeros(4).u32_(0).zeros(8);
  // The message is the fixed head followed by one whole record.
  ASSERT_EQ(echo->bytes.size(), kZEB_CLS_TRANS_SIZE + rs);
  EXPECT_EQ(vexa_test::hex(echo->bytes.data(), kZEB_CLS_TRANS_SIZE),
            vexa_test::hex(reinterpret_cast<const u8 *>(head.b.data()), head.b.size()));
  // The record id is the first long of the record, so it stands directly after the head.
  EXPECT_EQ(bytes::get_u32_be(echo->bytes.data() + kZEB_CLS_TRANS_SIZE), id) << "the record id, big-endian";
  const ZEB_FIELD *secret = _ZEB_BASE_FIELD_FIND(&table->desc, kSecret);
  ASSERT_NE(secret, nullptr);
  const std::vector<u8> zeros(secret->size, 0);
  // The secret was inserted with a text, so zeros over the whole field show that the server
  // blanked it before sending.
  EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), echo->bytes.begin() + kZEB_CLS_TRANS_SIZE + secret->offset))
      << "no password on the wire";
  // The modify's completion: kind 2, one record handled, success.
  zeb_test::Be completion;
  // The same head as above, but the cursor slot now holds the id of the cursor that asked.
  completion.u32_(0).u32_(base->id).u32_(kClips).u32_(c->cursorId).u16_(0).u16_(2).u32_(1).u32_(0).u32_(1);
  completion.zeros(4).u32_(0).zeros(8);
  EXPECT_EQ(vexa_test::hex(done->bytes.data(), done->bytes.size()),
            vexa_test::hex(reinterpret_cast<const u8 *>(completion.b.data()), completion.b.size()));
}

TEST_F(ZebLink, AnOpenWithoutWaitingMountsWhenTheAnswerComes) {
  Heard ha;
  ZEB_CURSOR *a = Open(one, &ha, kZEB_CURS_OPT_QUERY_ON_OPEN | kZEB_CURS_OPT_NO_WAIT);
  ASSERT_NE(a, nullptr);
  // The call returns before the answer has come, so the cursor exists but its description is not
  // filled in until it is mounted.
  EXPECT_EQ(a->mounted, 0);
  ASSERT_TRUE(WAIT_FOR(a->mounted == 1, pump));
  EXPECT_EQ(a->desc.fieldCount, table->desc.fieldCount);
  // One id over the limit is refused as a whole and gives 0, not a smaller range.
  EXPECT_EQ(ZEB_CURS_GET_NEW_IDS(a, kZEB_CLS_MAX_NEW_IDS + 1), 0u) << "more ids than one request may reserve";
}

TEST_F(ZebLink, ARemoteCloneIsOpenWhenTheCloneCallReturnsAndWritesAsItsSourceDoes) {
  Heard ha, hc;
  ZEB_CURSOR *a = Open(one, &ha, kZEB_CURS_OPT_QUERY_ON_OPEN | kZEB_CURS_OPT_NO_WAIT);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(WAIT_FOR(a->mounted == 1, pump));
  // The source's options, not waiting for an open among them: a clone waits all the same.
  ZEB_CURSOR *clone = ZEB_CURS_CLONE(a, 0, a->options);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->mounted, 1);
  EXPECT_EQ(clone->desc.fieldCount, table->desc.fieldCount);
  // The hook is added after the clone exists, so this list holds only what the clone does from
  // here on.
  ASSERT_TRUE(ZEB_CURS_ADD_HOOK(clone, heard_hook, &hc));
  Insert(clone, 2, 1);
  EXPECT_EQ(hc.count(kZEB_CURS_INSERT_DONE), 1);
  ASSERT_TRUE(ZEB_CURS_QUERY(clone, nullptr, true));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(clone, 0), 2u);
  ZEB_CURS_DISPOSE(&clone);
  // Two cursors on the same client share no found set, so the source has to query to see the new
  // records.
  ASSERT_TRUE(ZEB_CURS_QUERY(a, nullptr, true));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(a, 0), 2u) << "the source finds what its clone wrote";
}

TEST_F(ZebLink, APeerTheSettingsDoNotNameIsRefused) {
  // The list now names one peer that is not the loopback client. The links are already up, so the
  // refusal applies to requests on an open connection.
  ZEB_CLS_SERVER_SET_PEERS({0x0A000001});
  Heard ha;
  EXPECT_EQ(ZEB_CURS_NEW(base->id, kClips, 0, one, heard_hook, &ha), nullptr);
  u16 count = 0;
  EXPECT_EQ(ZEB_LIST_TABLES(0, one, &count), nullptr);
  EXPECT_EQ(count, 0);
  // A refused open must not leave an entry behind on the server.
  EXPECT_EQ(LiveEntries(), 0u);
  // Naming the loopback peer lets the same client in again without a new connection.
  ZEB_CLS_SERVER_SET_PEERS({0x7F000001});
  EXPECT_NE(Open(one, &ha, 0), nullptr);
}

// A server of the older protocol: it refuses the current request and answers the older one
// with 68-byte field entries.
void old_server_data(void *, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  const auto *p = static_cast<const u8 *>(data);
  if (code == kZEB_CLS_OPEN_CURSOR && size >= kZEB_CLS_CURS_SIZE) {
    // Bytes 28 and 29 of the request hold the protocol number. Any other than 4 gets an empty
    // answer, which is how this server refuses.
    if (bytes::get_u16_be(p + 28) != 4) {
      CLS_SERVER_SEND(gOld, pipe, nullptr, kZEB_CLS_CURSOR_OPENED, 0);
    } else {
      ZEB_DESC d;
      zeb_test::MakeDesc(&d, "Clips", kClips, {{kNumber, "Number", kZEB_TYPE_ULONG, 0, 0}});
      std::vector<u8> reply(kZEB_CLS_CURS_SIZE + d.fieldCount * kZEB_FIELD_SIZE_V4);
      // The first 16 bytes of the request go back as they came, except for the options in the
      // first four, and the description starts at 16.
      std::memcpy(reply.data(), p, 16);
      bytes::put_u32_be(reply.data(), kZEB_CURS_OPT_RAW);
      ZEB_DESC_ENCODE(&d, reply.data() + 16, true);
      for (u16 i = 0; i < d.fieldCount; ++i) {
        u8 f[kZEB_FIELD_SIZE];
        ZEB_FIELD_ENCODE(&d.fields[i], f, true);
        // Sends the first 68 of the 72 bytes an entry has now; the last four, zeros in the encoded
        // form, are left off. Entries follow each other at steps of 68, so a client that read them
        // at 72 would go wrong from the second field on.
        std::memcpy(reply.data() + kZEB_CLS_CURS_SIZE + i * kZEB_FIELD_SIZE_V4, f, kZEB_FIELD_SIZE_V4);
      }
      _ZEB_BASE_DESC_CLEAR(&d);
      CLS_SERVER_SEND(gOld, pipe, reply.data(), kZEB_CLS_CURSOR_OPENED, u32(reply.size()));
    }
  }
  // The callback owns the block it is given and has to dispose of it for every message, also those
  // it does not answer.
  MEM_DISPOSE_PTR(&data);
}

TEST_F(ZebLink, AServerOfTheOlderProtocolIsAskedAgainInIt) {
  CLS_SERVER_SETUP setup{};
  setup.transports = kCLS_SERVER_TCPIP;
  setup.tcpPipes = 1;
  // Started through the general server call with the callback above, since the base's own server
  // start would install the current protocol. It runs beside the fixture's server and the pump
  // serves both.
  gOld = CLS_SERVER_INIT(&setup, old_server_data, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(gOld, nullptr);
  ASSERT_TRUE(WAIT_FOR(gOld->setup.tcpPort != 0, pump));
  CLS_CLIENT *old = Connect(gOld);
  Heard h;
  // The refusal and the second request both happen inside this one call.
  ZEB_CURSOR *c = ZEB_CURS_NEW(base->id, kClips, 0, old, heard_hook, &h);
  ASSERT_NE(c, nullptr);
  // The record head and the number. Reading the second field's id correctly shows that the shorter
  // entries were stepped through at the right distance.
  ASSERT_EQ(c->desc.fieldCount, 2);
  EXPECT_EQ(c->fields[1].id, kNumber);
  EXPECT_EQ(c->fields[1].compare, nullptr);
  EXPECT_TRUE(c->options & kZEB_CURS_OPT_RAW);
  // The refused first try is not reported, so the hook hears of one opening.
  EXPECT_EQ(h.count(kZEB_CURS_OPENED), 1);
}

}  // namespace
