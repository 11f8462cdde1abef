// The serial port list and its settings file: ports numbered from the system's devices,
// defaults, lookups by name, the golden bytes of "Serial Port Setup", the older forms it
// replaces, and adding and deleting ports without renumbering the others.
#include <gtest/gtest.h>

#include <cstring>

#include "serial_fixture.h"

namespace {

using namespace vexa_test;
namespace fs = std::filesystem;

// One stored entry as the file holds it, written here byte by byte: tag, size, count
// (big-endian), then the 306-byte record (little-endian fields).
std::string Entry(const std::string &name, u8 baud, u8 modem, const std::string &init, const std::string &phone,
                  s16 dialMode, s16 kind = 1, u32 itemSize = 306) {
  std::string e = "COMM";
  for (u32 v : {itemSize, 1u})
    for (int s = 24; s >= 0; s -= 8) e += char(v >> s);
  std::string r(306, '\0');
  r[8] = char(kind);
  r[9] = char(kind >> 8);
  r[14] = char(name.size());
  r.replace(15, name.size(), name);
  if (kind == 1) {
    const u8 serial[10] = {baud, 4, 1, 1, 1, 1, 0x11, 0x13, 8, 0};
    r.replace(120, 10, reinterpret_cast<const char *>(serial), 10);
    r[134] = char(2000 & 0xFF);
    r[135] = char(2000 >> 8);
    r[136] = 75;
  }
  r[181] = char(modem);
  r[182] = char(init.size());
  r.replace(183, init.size(), init);
  r[246] = char(phone.size());
  r.replace(247, phone.size(), phone);
  r[262] = char(dialMode);
  r[263] = char(dialMode >> 8);
  return e + r;
}

class SerialPorts : public SerialTest {};

TEST_F(SerialPorts, PortsAreNumberedInListingOrderWithTheSerialDefaults) {
  AddPorts({"ttyUSB0", "ttyS1", "modem"});
  ASSERT_TRUE(C_INIT());
  C_SYSTEM *sys = C_GETSYSPTR();
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->count, 3);
  const char *names[] = {"ttyUSB0", "ttyS1", "modem"};
  for (s16 i = 0; i < 3; ++i) {
    C_PORT *p = C_CON_FROM_INDEX(i);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Str(p->name), names[i]);
    EXPECT_EQ(p->index, i);
    EXPECT_EQ(p->kind, kC_KIND_SERIAL);
    EXPECT_EQ(p->state, kC_STATE_NEW);
    EXPECT_EQ(std::string(p->calloutPath), SER_TEST_PATH(names[i]));
    EXPECT_EQ(p->baud, 9);
    EXPECT_EQ(p->dataBits, 4);
    EXPECT_EQ(p->parity, 1);
    EXPECT_EQ(p->stopBits, 1);
    EXPECT_EQ(p->handshake, 1);
    EXPECT_EQ(p->options, 1);
    EXPECT_EQ(p->xon, 0x11);
    EXPECT_EQ(p->xoff, 0x13);
    EXPECT_EQ(p->lineBits, 8);
    EXPECT_EQ(p->flags, 0);
    EXPECT_EQ(p->packetSize, 2000);
    EXPECT_EQ(p->setting2, 75);
    EXPECT_EQ(p->highestBaud, 15u);
    EXPECT_EQ(p->handshakeMask, 0x11u);
    EXPECT_EQ(Str(p->initString), "E0Q0V1X4&K3\\N0");
    EXPECT_EQ(p->dialMode, 2);
    EXPECT_EQ(p->modem, 0);
  }
  EXPECT_EQ(C_INDEX_FROM_NAME(Counted("TTYS1")), 1);  // case does not count
  EXPECT_EQ(C_INDEX_FROM_NAME(Counted("ttyS9")), -1);
  Str255 name;
  C_NAME_FROM_INDEX(2, name);
  EXPECT_EQ(Str(name), "modem");
  C_NAME_FROM_INDEX(3, name);
  EXPECT_EQ(Str(name), "");
  EXPECT_EQ(C_CON_FROM_INDEX(3), nullptr);
}

TEST_F(SerialPorts, NoSerialDevicesGiveAnEmptyList) {
  // No test port: the machine's own listing, which in a test must not be relied on; so an
  // empty list is built by removing what the machine has.
  ASSERT_TRUE(C_INIT());
  C_SYSTEM *sys = C_GETSYSPTR();
  while (sys->first) MEM_LLD_DELETE(sys->first, reinterpret_cast<void **>(&sys->first));
  sys->count = 0;
  EXPECT_EQ(C_INDEX_FROM_NAME(Counted("ttyS0")), -1);
  Str31 number = {0};
  EXPECT_EQ(C_OPEN(0, number), nullptr);
}

TEST_F(SerialPorts, SavedSettingsHaveTheGoldenBytes) {
  AddPorts({"ttyUSB0", "dialup"});
  ASSERT_TRUE(C_INIT());
  C_PORT *modem = C_CON_FROM_INDEX(1);
  modem->modem = 1;
  SetCounted(modem->phone, "0,");
  modem->dialMode = 1;
  modem->baud = 14;
  C_SAVE_SETTINGS(ap.prefsSubfolder);
  const std::string expected = Entry("ttyUSB0", 9, 0, "E0Q0V1X4&K3\\N0", "", 2) +
                               Entry("dialup", 14, 1, "E0Q0V1X4&K3\\N0", "0,", 1);
  ASSERT_TRUE(fs::exists(Prefs() / "Serial Port Setup"));
  EXPECT_EQ(read_file(Prefs() / "Serial Port Setup"), expected);
}

TEST_F(SerialPorts, StoredSettingsAreMatchedByName) {
  AddPorts({"ttyUSB0", "ttyUSB1"});
  fs::create_directories(Prefs());
  // Listed in the other order, a name in other case, a port that is gone, and a kind-2
  // entry that is skipped.
  write_file(Prefs() / "Serial Port Setup", Entry("TTYUSB1", 14, 1, "ATZ", "9", 1) +
                                                Entry("ttyGone", 3, 1, "X", "", 1) +
                                                Entry("ttyUSB0", 5, 0, "", "", 1, 2) +
                                                Entry("ttyUSB0", 12, 0, "E1", "", 2));
  ASSERT_TRUE(C_INIT());
  C_PORT *a = C_CON_FROM_INDEX(0), *b = C_CON_FROM_INDEX(1);
  EXPECT_EQ(a->baud, 12);
  EXPECT_EQ(Str(a->initString), "E1");
  EXPECT_EQ(b->baud, 14);
  EXPECT_EQ(b->modem, 1);
  EXPECT_EQ(Str(b->initString), "ATZ");
  EXPECT_EQ(Str(b->phone), "9");
  EXPECT_EQ(b->dialMode, 1);
}

TEST_F(SerialPorts, AnEntryOfAnotherSizeEndsTheRestore) {
  AddPorts({"a", "b"});
  fs::create_directories(Prefs());
  std::string second = Entry("b", 14, 0, "", "", 2, 1, 300);
  second.resize(12 + 300);
  write_file(Prefs() / "Serial Port Setup", Entry("a", 3, 0, "", "", 2) + second);
  ASSERT_TRUE(C_INIT());
  EXPECT_EQ(C_CON_FROM_INDEX(0)->baud, 3);
  EXPECT_EQ(C_CON_FROM_INDEX(1)->baud, 9);
}

TEST_F(SerialPorts, TheOlderProgramFileIsReadDeletedAndReplaced) {
  AddPorts({"a"});
  fs::create_directories(Prefs().parent_path());
  const fs::path old = Prefs().parent_path() / "VEXA Relayon.con";
  write_file(old, Entry("a", 13, 1, "AT&F", "0", 2));
  ASSERT_TRUE(C_INIT());
  EXPECT_EQ(C_CON_FROM_INDEX(0)->baud, 13);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(read_file(Prefs() / "Serial Port Setup"), Entry("a", 13, 1, "AT&F", "0", 2));
}

TEST_F(SerialPorts, DamagedOrMissingFilesLeaveTheDefaults) {
  AddPorts({"a"});
  fs::create_directories(Prefs());
  write_file(Prefs() / "Serial Port Setup", Entry("a", 13, 0, "", "", 2).substr(0, 200));
  ASSERT_TRUE(C_INIT());
  EXPECT_EQ(C_CON_FROM_INDEX(0)->baud, 9);
}

TEST_F(SerialPorts, AddedPortsAreNamedAfterTheirNumber) {
  AddPorts({"a", "b", "c"});
  C_SYSTEM *sys = C_GETSYSPTR();
  ASSERT_TRUE(C_PREF_ADD_PORT(sys));
  C_PORT *p = C_CON_FROM_INDEX(3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Str(p->name), "COM3");
  EXPECT_EQ(p->baud, 9);
  EXPECT_EQ(sys->count, 4);
}

TEST_F(SerialPorts, DeletingKeepsTheOtherPortsNumbersAndSparesOpenPorts) {
  AddPorts({"a", "b", "c", "d"});
  C_SYSTEM *sys = C_GETSYSPTR();
  EXPECT_FALSE(C_PREF_DEL_PORT(sys, 0));
  EXPECT_FALSE(C_PREF_DEL_PORT(sys, 1));
  // An open port stays, with a line saying why.
  ASSERT_NE(C_OPEN(3, nullptr), nullptr);
  DrainMessages();
  EXPECT_FALSE(C_PREF_DEL_PORT(sys, 3));
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"[SER] A port that is open cannot be deleted"});
  ASSERT_TRUE(C_PREF_DEL_PORT(sys, 2));
  EXPECT_EQ(sys->count, 3);
  EXPECT_EQ(C_CON_FROM_INDEX(2), nullptr);
  EXPECT_EQ(Str(C_CON_FROM_INDEX(3)->name), "d");  // still number 3
  EXPECT_EQ(C_INDEX_FROM_NAME(Counted("d")), 3);
  // A new port takes a number nobody holds.
  ASSERT_TRUE(C_PREF_ADD_PORT(sys));
  EXPECT_EQ(Str(C_CON_FROM_INDEX(4)->name), "COM4");
}

}  // namespace
