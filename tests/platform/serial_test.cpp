// The serial stand-in on pseudo-terminal pairs: the listing of test ports, line settings in
// and out of termios2 (speeds without a Linux constant included), bytes waiting, reads,
// writes and breaks.
#include "serial.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.h"

namespace {

// Added ports outlive the test body, so each test ends by dropping them. TearDown runs even when
// an ASSERT has left the body early, so the next test does not start with this one's ports.
class SerialStandIn : public ::testing::Test {
 protected:
  void TearDown() override { SER_TEST_RESET(); }
};

TEST_F(SerialStandIn, TestPortsReplaceTheMachinesInTheOrderAdded) {
  // Added against the alphabet on purpose: a sorted listing would put "alpha" first and fail
  // below.
  ASSERT_GE(SER_TEST_ADD_PTY("zeta"), 0);
  ASSERT_GE(SER_TEST_ADD_PTY("alpha"), 0);
  const std::vector<SER_SERVICE> list = SER_LIST_SERVICES();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ttyName, "zeta");
  EXPECT_EQ(list[1].ttyName, "alpha");
  EXPECT_EQ(list[0].calloutPath, SER_TEST_PATH("zeta"));
  // Searching backwards from position 0 can only match at the start, so a result of 0 means the
  // path begins with this prefix.
  EXPECT_EQ(list[0].calloutPath.rfind("/dev/pts/", 0), 0u);
  EXPECT_EQ(SER_TEST_PATH("none"), "");
  SER_TEST_RESET();
  // After the reset the list may hold whatever ports the machine has, so only the absence of the
  // test port can be checked.
  for (const SER_SERVICE &s : SER_LIST_SERVICES()) EXPECT_NE(s.ttyName, "zeta");
}

// The system's ports: the tty class folder's entries that a device backs and, for serial-core
// ports, whose UART answered; short names of a stem first.
TEST_F(SerialStandIn, TheSystemsPortsAreTheTtysADeviceBacks) {
  namespace fs = std::filesystem;
  vexa_test::TempDir dir;
  const fs::path devices = dir.path() / "devices", tty = dir.path() / "class" / "tty";
  fs::create_directories(tty);
  struct Entry {
    const char *name;
    const char *under;  // the folder of the device tree it links to; null: a folder, not a link
    bool device;        // a device behind it
    const char *type;   // its UART type, or null for none
    bool listed;
  };
  // The rows part the two conditions: ttyS1 has a device but type "0" and is left out, while
  // ttyUSB0 has no type file at all and is still listed. ttyX9 looks like a port by name but has
  // no device.
  const Entry entries[] = {
      {.name = "console", .under = "virtual/tty", .device = false, .type = nullptr, .listed = false},
      {.name = "tty3", .under = "virtual/tty", .device = false, .type = nullptr, .listed = false},
      {.name = "ttyS0", .under = "pnp0/00:00/tty", .device = true, .type = "4", .listed = true},
      {.name = "ttyS1", .under = "platform/serial8250/tty", .device = true, .type = "0", .listed = false},
      {.name = "ttyS10", .under = "pnp0/00:01/tty", .device = true, .type = "4", .listed = true},
      {.name = "ttyUSB0", .under = "pci0000:00/usb1/tty", .device = true, .type = nullptr, .listed = true},
      {.name = "ttyACM0", .under = nullptr, .device = true, .type = nullptr, .listed = true},
      {.name = "ttyX9", .under = "pci0000:00/gone/tty", .device = false, .type = nullptr, .listed = false},
  };
  for (const Entry &e : entries) {
    const fs::path at = e.under ? devices / e.under / e.name : tty / e.name;
    fs::create_directories(at);
    // The link is relative, such as "../../devices/pnp0/00:00/tty/ttyS0", so it resolves within
    // the temporary tree. The device folder and type file made next are reached through it.
    if (e.under) fs::create_directory_symlink(fs::relative(at, tty), tty / e.name);
    if (e.device) fs::create_directory(at / "device");
    if (e.type) std::ofstream(at / "type") << e.type << "\n";
  }
  std::vector<std::string> names;
  for (const SER_SERVICE &s : SER_LIST_SERVICES_IN(tty.string())) {
    names.push_back(s.ttyName);
    EXPECT_EQ(s.calloutPath, "/dev/" + s.ttyName);
  }
  // Neither the order of creation nor plain alphabetical order, which would put ttyACM0 first:
  // ttyS0 and ttyS10 come before the longer names.
  EXPECT_EQ(names, (std::vector<std::string>{"ttyS0", "ttyS10", "ttyACM0", "ttyUSB0"}));
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(SER_LIST_SERVICES_IN((dir.path() / "none").string()).empty());
}

TEST_F(SerialStandIn, SpeedsAndFlagsGoThroughTermios2) {
  ASSERT_GE(SER_TEST_ADD_PTY("line"), 0);
  int fd = -1;
  ASSERT_EQ(SER_OPEN(SER_TEST_PATH("line").c_str(), &fd), 0);
  ASSERT_EQ(SER_CLEAR_NONBLOCK(fd), 0);
  // Linux has no speed constant for 7200, 14400 or 250000; the other three have one, so both kinds
  // go through the same checks.
  for (u32 speed : {300u, 7200u, 9600u, 14400u, 230400u, 250000u}) {
    SCOPED_TRACE(speed);
    SER_TERMIOS t{};
    t.cflag = kSER_CS8 | kSER_CREAD | kSER_CLOCAL | kSER_CSTOPB | kSER_CCTS_OFLOW | kSER_CDTR_IFLOW;
    t.iflag = kSER_IGNBRK | kSER_IXON | kSER_IXOFF;
    t.vstart = 0x11;
    t.vstop = 0x13;
    t.ispeed = t.ospeed = speed;
    u32 unapplied = 0;
    ASSERT_EQ(SER_TCSETATTR(fd, &t, &unapplied), 0);
    // DTR input flow control is the one flag asked for that cannot be applied, and it is reported
    // back while the call still succeeds with 0.
    EXPECT_EQ(unapplied, u32(kSER_CDTR_IFLOW));
    SER_TERMIOS back{};
    ASSERT_EQ(SER_TCGETATTR(fd, &back), 0);
    EXPECT_EQ(back.ospeed, speed);
    EXPECT_EQ(back.ispeed, speed);
    // RTS input flow was never set, yet it reads back: Linux keeps a single flag, CRTSCTS, for
    // hardware flow control in both directions, so asking for CTS output flow turns on both. The
    // DTR flag is gone.
    EXPECT_EQ(back.cflag, kSER_CS8 | kSER_CREAD | kSER_CLOCAL | kSER_CSTOPB | kSER_CCTS_OFLOW | kSER_CRTS_IFLOW);
    EXPECT_EQ(back.iflag, kSER_IGNBRK | kSER_IXON | kSER_IXOFF);
    EXPECT_EQ(back.vstart, 0x11);
    EXPECT_EQ(back.vstop, 0x13);
  }
  SER_CLOSE(fd);
}

TEST_F(SerialStandIn, BytesCrossTheLineBothWays) {
  const int far = SER_TEST_ADD_PTY("line");
  ASSERT_GE(far, 0);
  int fd = -1;
  ASSERT_EQ(SER_OPEN(SER_TEST_PATH("line").c_str(), &fd), 0);
  // With non-blocking mode off, the read of the empty line further down cannot owe its immediate
  // return to that mode.
  ASSERT_EQ(SER_CLEAR_NONBLOCK(fd), 0);
  SER_TERMIOS t{};
  t.cflag = kSER_CS8 | kSER_CREAD | kSER_CLOCAL;
  t.ispeed = t.ospeed = 9600;
  // The settings go in before any byte crosses: a terminal in canonical mode, the Linux default,
  // would hold back "hello" for want of a line end. The null says that the unapplied flags are not
  // wanted.
  ASSERT_EQ(SER_TCSETATTR(fd, &t, nullptr), 0);

  ASSERT_EQ(::write(far, "hello", 5), 5);
  ASSERT_TRUE(SER_WAIT_INPUT(fd, 30000));
  u32 waiting = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Input being ready promises only some bytes, not all five, so the count is polled until it
  // reaches 5 or 30 seconds pass. The comma runs the call first and then tests the count it
  // stored.
  while ((SER_BYTES_WAITING(fd, &waiting), waiting < 5) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(waiting, 5u);
  char buf[8];
  u32 got = 0;
  // Three of the five bytes are taken; the next read asks for 8 and gets the remaining 2 without
  // waiting for more.
  ASSERT_EQ(SER_READ(fd, buf, 3, &got), 0);
  EXPECT_EQ(std::string(buf, got), "hel");
  ASSERT_EQ(SER_READ(fd, buf, 8, &got), 0);
  EXPECT_EQ(std::string(buf, got), "lo");
  ASSERT_EQ(SER_READ(fd, buf, 8, &got), 0);  // nothing there: at once, with nothing
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(SER_WAIT_INPUT(fd, 0));

  ASSERT_EQ(SER_WRITE(fd, "back", 4), 0);
  pollfd p{far, POLLIN, 0};
  // The bounded poll makes bytes that never arrive a failure here; the plain read after it could
  // otherwise block for good.
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  EXPECT_EQ(::read(far, buf, sizeof buf), 4);

  ASSERT_EQ(SER_SEND_BREAK(fd, 5), 0);
  u32 ms = 0;
  // A break carries no bytes to read at the far end, so the check goes by the count and duration
  // recorded under the port's name.
  EXPECT_EQ(SER_TEST_BREAKS("line", &ms), 1u);
  EXPECT_EQ(ms, 5u);
  SER_CLOSE(fd);
}

TEST_F(SerialStandIn, AMissingDeviceAnswersItsError) {
  // Starts as 0, a valid descriptor, so the -1 below must have been written by the failed open.
  int fd = 0;
  EXPECT_EQ(SER_OPEN("/dev/no-such-serial-device", &fd), ENOENT);
  EXPECT_EQ(fd, -1);
  SER_TERMIOS t;
  EXPECT_NE(SER_TCGETATTR(-1, &t), 0);
}

}  // namespace
