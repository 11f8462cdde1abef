// Pipes without a network: the local dummy, the generic checks before a transport is called,
// interceptors, properties and the kinds this system cannot offer.
#include "cls_pipes.h"

#include "comm_fixture.h"
#include "ot.h"

namespace {

using comm_test::CommTest;
using comm_test::RecordStatus;
using comm_test::Statuses;

// The modifier keys the pipe code is told are held down. The proc reads it at each call, so a test
// may change it after SetUp.
u16 gMods = 0;

// Puts gMods in place of the real modifier keys, so a key held on the test machine cannot change
// which kind of pipe is made.
class Pipes : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    gMods = 0;
    _CLS_SET_MODKEYS_PROC([] { return gMods; });
  }
  void TearDown() override {
    _CLS_SET_MODKEYS_PROC(nullptr);
    CommTest::TearDown();
  }
};

TEST_F(Pipes, SerialPipeWithCommandOptionHeldIsTheDummy) {
  // Has to be set before the pipe is made: the kind is settled at creation and already reads local
  // right after it.
  gMods = kQX_MOD_COMMAND | kQX_MOD_OPTION;
  Statuses s;
  CLS_PIPE *pipe = CLS_PIPE_NEW(&pipes_, kCLS_KIND_SERIAL, RecordStatus, &s, 0, 0);
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(pipe->kind, kCLS_KIND_LOCAL);
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  ASSERT_TRUE(CLS_PIPE_OPEN(pipe, &a));
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_EQ(s.codes, std::vector<s16>{kCLS_PIPE_MSG_OPENED});
  // Starts at 99 so that the zero must have been written by the call.
  u16 n = 99;
  EXPECT_TRUE(CLS_PIPE_COUNT(pipe, &n));
  EXPECT_EQ(n, 0);
  u8 buf[8] = {};
  // Offers room for 8 bytes; the call succeeds and sets the count to 0.
  n = sizeof buf;
  EXPECT_TRUE(CLS_PIPE_READ(pipe, buf, &n));
  EXPECT_EQ(n, 0) << "the dummy reports no bytes it did not read";
  EXPECT_EQ(CLS_PIPE_WRITE_EXTENDED(pipe, "abc", 3, 1, 0), 3);
  ASSERT_TRUE(CLS_PIPE_CLOSE(pipe));
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_EQ(s.codes, (std::vector<s16>{kCLS_PIPE_MSG_OPENED, kCLS_PIPE_MSG_CLOSED}));
}

TEST_F(Pipes, KindsThisSystemCannotOfferAreRefused) {
  Statuses s;
  EXPECT_FALSE(CLS_ADSP_AVAILABLE());
  EXPECT_EQ(CLS_PIPE_NEW(&pipes_, kCLS_KIND_APPLETALK, RecordStatus, &s, 0, 0), nullptr);
  EXPECT_TRUE(Logged("AppleTalk is not available on this system"));
  EXPECT_EQ(CLS_PIPE_NEW(&pipes_, 9, RecordStatus, &s, 0, 0), nullptr);
  EXPECT_EQ(pipes_, nullptr) << "failed creations leave the list as it was";
  CLS_EAR *ears = nullptr;
  // Creation differs between the two: an AppleTalk pipe is refused with null, while a listener of
  // that kind is returned without an inner listener and must still be killed to leave the list.
  CLS_EAR *ear = CLS_EAR_NEW(&ears, nullptr, kCLS_KIND_APPLETALK, QXP("Name"), QXP("Type"), nullptr, 0, 4);
  ASSERT_NE(ear, nullptr) << "an AppleTalk listener is made, and never listens";
  EXPECT_EQ(ear->listener, nullptr);
  CLS_EAR_KILL(ear, &ears);
  EXPECT_EQ(ears, nullptr);
}

TEST_F(Pipes, GenericChecksComeBeforeTheTransport) {
  Statuses s;
  CLS_PIPE *pipe = NewTcpPipe(&s);
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(CLS_PIPE_WRITE_EXTENDED(pipe, "abc", 3, 0, 0), 0) << "closed pipe";
  u16 n = 3;
  // Calling through procs goes past the generic check. The generic write answers 0 bytes on a
  // closed pipe, the transport's own answers success.
  EXPECT_TRUE(pipe->procs.write(pipe, "abc", &n)) << "the transport's own write on a closed pipe sends nothing";
  EXPECT_FALSE(CLS_PIPE_OPEN(pipe, nullptr));
  CLS_ADR a = comm_test::TcpAddress(1);
  a.host[0] = 0;
  EXPECT_FALSE(CLS_PIPE_OPEN(pipe, &a)) << "TCP/IP without a host";
  EXPECT_FALSE(CLS_PIPE_OPEN_ASYNC(pipe, &a));
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(nullptr));
  // None of the refused calls may raise a status: an open-failed status would mean that an attempt
  // had begun.
  EXPECT_TRUE(s.codes.empty());
}

TEST_F(Pipes, InterceptorsAndProperties) {
  Statuses s;
  CLS_PIPE *pipe = NewTcpPipe(&s);
  ASSERT_NE(pipe, nullptr);
  // No data passes through the chain in this test, so the two procs serve only as different
  // addresses to compare.
  auto proc = [](void *, u32, void *, u32, CLS_PIPE *) { return false; };
  auto other = [](void *, u32, void *, u32, CLS_PIPE *) { return true; };
  int ctx = 0;
  ASSERT_TRUE(CLS_PIPE_INSTALL_DATA_CHAIN(pipe, proc, &ctx, 0));
  ASSERT_TRUE(CLS_PIPE_INSTALL_DATA_CHAIN(pipe, other, &ctx, 1));
  ASSERT_TRUE(CLS_PIPE_INSTALL_DATA_CHAIN(pipe, proc, &ctx, 0));
  // The same proc and context are installed twice, and one uninstall removes a single entry: of
  // three, two remain, with other at index 0 and proc at 1.
  CLS_PIPE_UNINSTALL_DATA_CHAIN(pipe, proc, &ctx);
  ASSERT_EQ(pipe->interceptorCount, 2);
  EXPECT_EQ(pipe->interceptors[0].proc, other);
  EXPECT_EQ(pipe->interceptors[1].proc, proc);
  CLS_PIPE_UNINSTALL_DATA_CHAIN(pipe, proc, nullptr);
  EXPECT_EQ(pipe->interceptorCount, 2) << "context must match too";
  EXPECT_FALSE(CLS_PIPE_INSTALL_DATA_CHAIN(nullptr, proc, &ctx, 0));

  // Fills the fields by hand, so the properties can be read without a connection.
  pipe->peer = comm_test::TcpAddress(8035, "srv");
  pipe->peerAddress = 0x0A000001;
  pipe->flags |= 0x2000 | 0x400;
  CLS_ADR got;
  ASSERT_TRUE(CLS_PIPE_GET_PROPERTY(pipe, kCLS_PIPE_PROP_PEER, &got));
  EXPECT_TRUE(CLS_ADR_COMPARE(&got, &pipe->peer));
  Str255 text;
  ASSERT_TRUE(CLS_PIPE_GET_PROPERTY(pipe, kCLS_PIPE_PROP_PEER_TEXT, text));
  // The text is a counted string made of host, port and kind.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "srv:8035 (TCP/IP)");
  u32 ip = 0;
  ASSERT_TRUE(CLS_PIPE_GET_PROPERTY(pipe, kCLS_PIPE_PROP_PEER_IP, &ip));
  EXPECT_EQ(ip, 0x0A000001u);
  u8 b = 0;
  ASSERT_TRUE(CLS_PIPE_GET_PROPERTY(pipe, kCLS_PIPE_PROP_COMPRESSION, &b));
  // A set flag reads back as 2 here, neither 1 nor the flag's own bit.
  EXPECT_EQ(b, 2);
  ASSERT_TRUE(CLS_PIPE_GET_PROPERTY(pipe, kCLS_PIPE_PROP_OPTION_A, &b));
  EXPECT_EQ(b, 2);
  EXPECT_FALSE(CLS_PIPE_GET_PROPERTY(pipe, 11, &b));
  EXPECT_FALSE(CLS_PIPE_GET_PROPERTY(nullptr, 6, &got));
}

TEST_F(Pipes, StartUpRegistersTheHostVariables) {
  ASSERT_TRUE(CLS_TCPIP_AVAILABLE());
  Str255 s;
  ASSERT_TRUE(QX_CORE_VAR_GET_STRING(kQX_CORE_VAR_HOST_ADDRESS, s));
  EXPECT_TRUE(CLS_IS_REAL_IP(s));
  // The registered text must turn back into the same number the library holds as its local
  // address.
  EXPECT_EQ(CLS_IPS2IP(s), gCLSDATA->localAddress);
  ASSERT_TRUE(QX_CORE_VAR_GET_STRING(kQX_CORE_VAR_HOST_NAME, s));
  EXPECT_GT(s[0], 0);
  EXPECT_TRUE(Logged("Listening TCP/IP Nr"));
  Str255 text;
  EXPECT_EQ(CLS_GET_LOCAL_IPADR(text, nullptr), gCLSDATA->localAddress);
  EXPECT_TRUE(CLS_IS_REAL_IP(text));
}

TEST_F(Pipes, LocalFactsComeFromThePrimaryInterface) {
  // Only the first entry has a hardware address. Its last four bytes, 63 84 45 E6, give the number
  // 0x638445E6 and the same digits in lower case as text. The first entry's 0x0A010203 becomes
  // 10.1.2.3.
  const InetInterfaceInfo list[] = {
      {.fAddress = 0x0A010203, .fHWAddr = {0x00, 0x1B, 0x63, 0x84, 0x45, 0xE6}, .fHWAddrLen = 6},
      {.fAddress = 0xC0A80001, .fHWAddr = {}, .fHWAddrLen = 0},
  };
  _OT_TEST_SET_INTERFACES(list, 2);
  Str255 text;
  EXPECT_EQ(CLS_GET_HARDWARE_ADR(text), 0x638445E6u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "638445e6");
  EXPECT_EQ(CLS_GET_LOCAL_IPADR(text, nullptr), 0x0A010203u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "10.1.2.3");
  EXPECT_EQ(gCLSDATA->interfaces[0], 0x0A010203u);
  EXPECT_EQ(gCLSDATA->interfaces[1], 0xC0A80001u);
  // The entry after the last interface is zero.
  EXPECT_EQ(gCLSDATA->interfaces[2], 0u);
  Str255 name;
  // Either output may be null; here only the name is asked for.
  EXPECT_EQ(CLS_GET_LOCAL_IPADR(nullptr, name), 0x0A010203u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "unknown.machine.name")
      << "a reverse lookup that finds nothing gives the placeholder";
  // The list is local to this test, so the setting is withdrawn before the array goes away. The
  // checks above are all EXPECT, so a failing one cannot return early and skip this.
  _OT_TEST_SET_INTERFACES(nullptr, 0);
}

TEST_F(Pipes, WithoutTcpIpNothingNetworkedIsOffered) {
  // The setting outlives the test, so the checks below use EXPECT only: an ASSERT that failed
  // would return before the last line puts it back, and later tests would find no TCP/IP.
  _OT_TEST_SET_OTAN(0);
  Statuses s;
  EXPECT_FALSE(CLS_TCPIP_AVAILABLE());
  EXPECT_EQ(NewTcpPipe(&s), nullptr);
  Str255 text;
  // A marker length; were either call to write an empty string, it would become 0.
  text[0] = 3;
  EXPECT_EQ(CLS_GET_LOCAL_IPADR(text, nullptr), 0u);
  EXPECT_EQ(CLS_GET_HARDWARE_ADR(text), 0u);
  EXPECT_EQ(text[0], 3) << "buffers are left untouched";
  CLS_EAR *ears = nullptr;
  // Unlike an AppleTalk listener, which is made but never listens, a TCP/IP one is not made at
  // all.
  EXPECT_EQ(CLS_EAR_NEW(&ears, nullptr, kCLS_KIND_TCPIP, nullptr, nullptr, nullptr, 0, 4), nullptr);
  _OT_TEST_SET_OTAN(0x11);
}

}  // namespace
