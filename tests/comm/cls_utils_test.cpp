// Peer addresses: the stored bytes of CLS_ADR, initialisation, byte swapping, comparison,
// display texts, dotted IPv4 texts, the host names and the "Address Book" file.
#include "cls_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "cls_core.h"
#include "qx_core.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "qx_str.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Turns a counted string (length in byte 0, characters after it, no terminator) into a
// std::string, so that a failed check prints both texts.
std::string P(ConstStringPtr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

// Fills fields of several kinds at once, although a TCP/IP address needs only some, so that the
// byte tests notice any of them going missing. What is not set here keeps the CLS_ADR_INIT
// defaults ("=", "*", 15, 1). Golden repeats these values by hand, so the two must change
// together.
CLS_ADR Sample() {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_KIND_TCPIP;
  a.resolved = 1;
  STR_SLOT_COPYC(a.nbpType, 33, "LaserWriter");
  STR_SLOT_COPYC(a.host, 64, "playout");
  a.port = 8035;
  STR_SLOT_COPYC(a.resolvedName, 64, "playout.example");
  a.address[0] = 0x0A000001;
  a.address[1] = 0xC0A80102;
  STR_SLOT_COPYC(a.addressText[0], 33, "10.0.0.1");
  STR_SLOT_COPYC(a.serialPort, 33, "ttyS0");
  STR_SLOT_COPYC(a.dialNumber, 33, "0301234");
  return a;
}

// The expected bytes, placed by the stored layout's offsets.
std::string Golden(bool big) {
  // Starts from zeros, so padding and the unused tail of every text slot must be encoded as zero
  // too.
  std::string g(456, '\0');
  auto text = [&](size_t at, const char *s) {
    g[at] = char(std::strlen(s));
    std::memcpy(&g[at + 1], s, std::strlen(s));
  };
  // The high byte goes first only in big order: 8035 is 0x1F63, stored as 1F 63 when big and 63 1F
  // when little.
  auto n16 = [&](size_t at, unsigned v) {
    g[at + (big ? 0 : 1)] = char(v >> 8);
    g[at + (big ? 1 : 0)] = char(v & 0xFF);
  };
  // Here i counts from the most significant byte, so little order mirrors its place: 0x0A000001
  // becomes 01 00 00 0A.
  auto n32 = [&](size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) g[at + size_t(big ? i : 3 - i)] = char(v >> (24 - 8 * i));
  };
  g[0] = 1;
  // A 33-byte slot is a length byte and up to 32 characters, which gives the offsets 1, 34, 67 and
  // then 100 for the first number.
  text(1, "=");
  text(34, "LaserWriter");
  text(67, "*");
  n16(100, 15);
  n16(102, 1);
  text(108, "playout");
  n16(172, 8035);
  text(174, "playout.example");
  n32(240, 0x0A000001);
  n32(244, 0xC0A80102);
  text(256, "10.0.0.1");
  text(388, "ttyS0");
  text(421, "0301234");
  n16(454, 2);
  return g;
}

// Checks the encoder against hand-placed bytes, then the decoder by encoding its result again. The
// second byte comparison is needed because CLS_ADR_COMPARE ignores some fields, such as the host
// text, and would not notice their loss.
TEST(ClsAdr, EncodesFieldByFieldInBothByteOrders) {
  const CLS_ADR a = Sample();
  for (bool big : {false, true}) {
    u8 out[kCLS_ADR_SIZE];
    CLS_ADR_ENCODE(&a, out, big);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), Golden(big)) << (big ? "big" : "little");
    CLS_ADR back;
    CLS_ADR_DECODE(out, &back, big);
    u8 again[kCLS_ADR_SIZE];
    CLS_ADR_ENCODE(&back, again, big);
    EXPECT_EQ(0, std::memcmp(out, again, sizeof out));
    EXPECT_TRUE(CLS_ADR_COMPARE(&a, &back));
  }
}

// While swapped, the record is only good for swapping back: kind 2 reads as 0x0200 and port 0x1F63
// as 0x631F. The full encoding at the end shows that two swaps leave texts and numbers as they
// were.
TEST(ClsAdr, SwixelSwapsTheNumbersAndIsItsOwnInverse) {
  CLS_ADR a = Sample();
  CLS_ADR_SWIXEL(&a);
  EXPECT_EQ(a.port, 0x631F);
  EXPECT_EQ(a.kind, 0x0200);
  EXPECT_EQ(a.address[0], 0x0100000Au);
  EXPECT_EQ(a.nbpRetryInterval, 0x0F00);
  CLS_ADR_SWIXEL(&a);
  u8 out[kCLS_ADR_SIZE];
  CLS_ADR_ENCODE(&a, out, false);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), Golden(false));
}

TEST(ClsAdr, InitialisedRecordIsTheDummy) {
  CLS_ADR a;
  // Dirties the record first, so a field that CLS_ADR_INIT left alone would show up as 0x5A bytes
  // instead of passing by luck.
  std::memset(&a, 0x5A, sizeof a);
  CLS_ADR_INIT(&a);
  EXPECT_EQ(P(a.nbpObject), "=");
  EXPECT_EQ(P(a.nbpZone), "*");
  EXPECT_EQ(a.nbpRetryInterval, 15);
  EXPECT_EQ(a.nbpRetryCount, 1);
  EXPECT_EQ(a.kind, kCLS_KIND_LOCAL);
  EXPECT_EQ(a.port, 0);
  Str255 s;
  CLS_ADR_TO_STRING(&a, s);
  EXPECT_EQ(P(s), "Dummy");
}

TEST(ClsAdr, DisplayTexts) {
  struct Case {
    const char *name;
    // Changes only what the case is about, on a record fresh from CLS_ADR_INIT.
    void (*make)(CLS_ADR &);
    const char *text;
  };
  // Port 40000 would come out negative if printed as a signed 16-bit number. The default zone "*"
  // is left out of the text, while a named zone follows an "@", as a dial number does.
  const Case cases[] = {
      {"tcp", [](CLS_ADR &a) { a.kind = 2; STR_SLOT_COPYC(a.host, 64, "srv"); a.port = 8035; }, "srv:8035 (TCP/IP)"},
      {"tcp high port", [](CLS_ADR &a) { a.kind = 2; STR_SLOT_COPYC(a.host, 64, "srv"); a.port = 40000; },
       "srv:40000 (TCP/IP)"},
      {"tcp second address",
       [](CLS_ADR &a) { a.kind = 2; STR_SLOT_COPYC(a.host, 64, "srv"); a.port = 1; a.address[1] = 0x0A000002; },
       "srv:1 ,10.0.0.2 (TCP/IP)"},
      {"appletalk any zone", [](CLS_ADR &a) { a.kind = 1; STR_SLOT_COPYC(a.nbpObject, 33, "Mac"); }, "Mac (AppleTalk)"},
      {"appletalk zone",
       [](CLS_ADR &a) { a.kind = 1; STR_SLOT_COPYC(a.nbpObject, 33, "Mac"); STR_SLOT_COPYC(a.nbpZone, 33, "Studio"); },
       "Mac@Studio (AppleTalk)"},
      {"serial", [](CLS_ADR &a) { a.kind = 3; STR_SLOT_COPYC(a.serialPort, 33, "ttyS0"); }, "ttyS0 (Serial)"},
      {"modem",
       [](CLS_ADR &a) { a.kind = 3; STR_SLOT_COPYC(a.serialPort, 33, "ttyS0"); STR_SLOT_COPYC(a.dialNumber, 33, "123"); },
       "ttyS0@123 (Serial)"},
      {"other kind", [](CLS_ADR &a) { a.kind = 9; }, "empty"},
  };
  for (const Case &c : cases) {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    c.make(a);
    Str255 s;
    CLS_ADR_TO_STRING(&a, s);
    EXPECT_EQ(P(s), c.text) << c.name;
  }
}

TEST(ClsAdr, ComparisonByKind) {
  CLS_ADR a, b;
  // Makes both records equal again, so that each later check differs only in the field set just
  // before it.
  auto reset = [&](s16 kind) {
    CLS_ADR_INIT(&a);
    CLS_ADR_INIT(&b);
    a.kind = b.kind = kind;
  };
  reset(2);
  STR_SLOT_COPYC(a.host, 64, "one");
  STR_SLOT_COPYC(b.host, 64, "two");
  a.address[0] = b.address[0] = 0x7F000001;
  a.port = b.port = 80;
  EXPECT_TRUE(CLS_ADR_COMPARE(&a, &b)) << "host texts are not compared";
  b.port = 81;
  EXPECT_FALSE(CLS_ADR_COMPARE(&a, &b));
  // The port must match again first, or the next check would fail for the port and say nothing
  // about the second address.
  b.port = 80;
  b.address[1] = 1;
  EXPECT_FALSE(CLS_ADR_COMPARE(&a, &b));
  reset(1);
  STR_SLOT_COPYC(a.nbpObject, 33, "Mac");
  // AppleTalk names, like serial port names below, match regardless of case.
  STR_SLOT_COPYC(b.nbpObject, 33, "MAC");
  EXPECT_TRUE(CLS_ADR_COMPARE(&a, &b));
  reset(3);
  STR_SLOT_COPYC(a.serialPort, 33, "ttys0");
  STR_SLOT_COPYC(b.serialPort, 33, "TTYS0");
  EXPECT_TRUE(CLS_ADR_COMPARE(&a, &b));
  STR_SLOT_COPYC(b.dialNumber, 33, "1");
  EXPECT_FALSE(CLS_ADR_COMPARE(&a, &b));
  reset(4);
  EXPECT_TRUE(CLS_ADR_COMPARE(&a, &b));
  b.kind = 2;
  EXPECT_FALSE(CLS_ADR_COMPARE(&a, &b)) << "different kinds";
  // An unknown kind equals nothing, not even an identical record, whereas kind 4 above matches
  // without any field being set.
  reset(7);
  EXPECT_FALSE(CLS_ADR_COMPARE(&a, &b));
}

TEST(ClsIp, DottedTexts) {
  struct Case {
    const char *text;
    bool real;
    u32 value;
  };
  // Missing parts count as zero at the low end, so "1.2.3" gives 0x01020300. A part above 255
  // carries into the one before it: 256 in second place adds 0x01000000. Since "..." and "" both
  // give 0, only CLS_IS_REAL_IP tells them apart.
  const Case cases[] = {
      {"10.0.0.1", true, 0x0A000001}, {"1.2.3", true, 0x01020300},   {"", false, 0},
      {"playout", false, 0},          {"...", true, 0},              {"0.256.0.1", true, 0x01000001},
      {"192.168.1.2", true, 0xC0A80102},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CLS_IS_REAL_IP(QXP(c.text)), c.real) << c.text;
    EXPECT_EQ(CLS_IPS2IP(QXP(c.text)), c.value) << c.text;
  }
  Str255 s;
  CLS_IP2IPS(0x0A000001, s);
  EXPECT_EQ(P(s), "10.0.0.1");
  CLS_IP2IPS(0xFFFFFFFF, s);
  EXPECT_EQ(P(s), "255.255.255.255");
}

TEST(ClsHost, MachineAndUserNames) {
  _QX_CORE_TEST_RESET();
  // Static, so that the lambdas below can reach the strings without capturing them.
  static std::string machine, user;
  _CLS_SET_NAME_PROCS(
      [](std::string *o) {
        *o = machine;
        return !machine.empty();
      },
      [](std::string *o) {
        *o = user;
        return !user.empty();
      });
  Str255 s;
  machine = "Schnittplatz M\xC3\xBCnchen";  // UTF-8 becomes the Windows code page
  CLS_GET_MACHINE_NAME(s);
  EXPECT_EQ(P(s), "Schnittplatz M\xFCnchen");
  // The checks run in a fixed order: the fallback is plain "MacOS X" before CLS_INIT and gains " -
  // " after it.
  machine = std::string(63, 'x');
  CLS_GET_MACHINE_NAME(s);
  EXPECT_EQ(P(s), "MacOS X") << "too long, and no communications state yet";
  machine.clear();
  ASSERT_TRUE(CLS_INIT());
  CLS_GET_MACHINE_NAME(s);
  EXPECT_EQ(P(s), "MacOS X - ");
  user = "Anna Schmidt";
  CLS_GET_USER_NAME(s);
  EXPECT_EQ(P(s), "Anna Schmidt");
  // An overlong user name gives an empty text; unlike the machine name, it has no replacement.
  user = std::string(70, 'u');
  CLS_GET_USER_NAME(s);
  EXPECT_EQ(P(s), "");
  _CLS_SET_NAME_PROCS(nullptr, nullptr);
  _CLS_KILL();
  _QX_CORE_TEST_RESET();
}

// ---- address book --------------------------------------------------------------------------

class AddressBook : public ::testing::Test {
 protected:
  // Points the preferences at a temporary folder, so the tests neither read nor overwrite the
  // address book of whoever runs them.
  void SetUp() override {
    _QX_CORE_TEST_RESET();
    _FT_PREFS_TEST_RESET();
    STR_COPY(ap.makerName, QXP("JVQ"));
    STR_COPY(ap.programName, QXP("VEXA Relayon"));
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    _FT_PREFS_TEST_RESET();
    _QX_CORE_TEST_RESET();
  }
  // The book lies in the folder named after makerName; programName has no part in the path.
  fs::path Book() const { return dir / "JVQ" / "Address Book"; }
  vexa_test::TempDir dir;
};

TEST_F(AddressBook, RoundTripsRecordsByteForByte) {
  CLS_ADR list[2] = {Sample(), Sample()};
  list[1].kind = kCLS_KIND_APPLETALK;
  STR_SLOT_COPYC(list[1].nbpObject, 33, "Edit 3");
  STR_SLOT_COPYC(list[1].nbpZone, 33, "Studio");
  ASSERT_TRUE(CLS_FAV_WRITE(list, 2));
  const std::string bytes = vexa_test::read_file(Book());
  ASSERT_EQ(bytes.size(), 12u + 2 * 456);
  // The header is big-endian, tag, record size (0x1C8 = 456) and count, whereas the records after
  // it are little-endian. The explicit length 12 keeps the zero bytes in the string.
  EXPECT_EQ(bytes.substr(0, 12), std::string("ADDR\0\0\x01\xC8\0\0\0\x02", 12));
  EXPECT_EQ(bytes.substr(12, 456), Golden(false));
  CLS_ADR *back = CLS_FAV_READ();
  ASSERT_NE(back, nullptr);
  // CLS_FAV_READ returns no count; a caller derives it from the size of the block, which it must
  // also dispose of.
  ASSERT_EQ(MEM_GET_SIZE_PTR(back), 2 * sizeof(CLS_ADR));
  for (int i = 0; i < 2; ++i) {
    // Compares encoded forms, because the structures themselves may differ in padding.
    u8 x[456], y[456];
    CLS_ADR_ENCODE(&list[i], x, false);
    CLS_ADR_ENCODE(&back[i], y, false);
    EXPECT_EQ(0, std::memcmp(x, y, 456)) << i;
  }
  MEM_DISPOSE_PTR(&back);

  ASSERT_TRUE(CLS_FAV_WRITE(nullptr, 0));
  EXPECT_EQ(vexa_test::read_file(Book()), std::string("ADDR\0\0\x01\xC8\0\0\0\0", 12));
  EXPECT_EQ(CLS_FAV_READ(), nullptr) << "an empty book reads as none";
}

TEST_F(AddressBook, DamagedOrForeignFilesReadAsNoBook) {
  EXPECT_EQ(CLS_FAV_READ(), nullptr) << "missing";
  const std::string record = Golden(false);
  // Each case breaks one thing. The 400-byte record really is 400 bytes long, so only its size is
  // wrong; "cut short" promises two records and holds one; the huge count times 456 does not fit
  // in 32 bits.
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"item size 400", std::string("ADDR\0\0\x01\x90\0\0\0\x01", 12) + std::string(400, 'x')},
      {"other tag", std::string("ADRS\0\0\x01\xC8\0\0\0\x01", 12) + record},
      {"cut short", std::string("ADDR\0\0\x01\xC8\0\0\0\x02", 12) + record},
      {"huge count", std::string("ADDR\0\0\x01\xC8\xFF\xFF\xFF\xFF", 12) + record},
      {"header cut", std::string("ADDR\0\0", 6)},
  };
  // No book has been written in this test, so its folder does not exist yet.
  fs::create_directories(Book().parent_path());
  for (const auto &c : cases) {
    vexa_test::write_file(Book(), c.bytes);
    CLS_ADR *got = CLS_FAV_READ();
    EXPECT_EQ(got, nullptr) << c.name;
    MEM_DISPOSE_PTR(&got);
  }
}

}  // namespace
