// The connection API on direct lines: the line settings a port opens with, writing and
// reading in each data mode, reads bounded by what waits and by the caller's buffer, the
// dump file, breaks and closing.
#include <gtest/gtest.h>

#include <unistd.h>

#include "connect_ser.h"
#include "serial_fixture.h"

namespace {

using namespace vexa_test;
namespace fs = std::filesystem;

// Feeds bytes in at the far end of the line, which the port then sees as input. They cross in
// their own time, so callers wait with WaitWaiting before they read. A failed or short write ends
// only this helper; the test is marked failed but runs on.
void WriteFar(int fd, const std::string &s) { ASSERT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size())); }

class SerialApi : public SerialTest {
 protected:
  // The order matters: the line has to exist before C_INIT builds the port list, and only then
  // does index 0 give its record. Tests change that record's fields before they open it.
  void SetUp() override {
    SerialTest::SetUp();
    far = AddPorts({"line"})[0];
    ASSERT_TRUE(C_INIT());
    port = C_CON_FROM_INDEX(0);
  }
  // A wrong port is only noted as a failure and still returned, so callers assert on null
  // themselves before using the line.
  C_PORT *Open() {
    C_PORT *p = C_OPEN(0, nullptr);
    EXPECT_EQ(p, port);
    return p;
  }
  int far = -1;
  C_PORT *port = nullptr;
};

TEST_F(SerialApi, BaudIndexesGiveTheirSpeeds) {
  // Indexes outside 1 to 15 fall back to 9600, which the rows for 0 and 16 check from both sides.
  const struct {
    u8 index;
    u32 speed;
  } cases[] = {{1, 300},    {2, 600},     {3, 1200},    {4, 1800},    {5, 2400},  {6, 9600},
               {7, 4800},   {8, 7200},    {9, 9600},    {10, 14400},  {11, 19200}, {12, 38400},
               {13, 57600}, {14, 115200}, {15, 230400}, {0, 9600},    {16, 9600}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.index));
    port->baud = c.index;
    ASSERT_NE(Open(), nullptr);
    SER_TERMIOS t;
    ASSERT_EQ(SER_TEST_ATTRIBUTES("line", &t), 0);
    EXPECT_EQ(t.ospeed, c.speed);
    EXPECT_EQ(t.ispeed, c.speed);
    // Closing lets the next round open the line afresh with its own index. The record is still
    // read through the same pointer afterwards.
    C_CLOSE(&port);
    EXPECT_EQ(port->state, kC_STATE_CLOSED);
  }
}

// Each row is checked twice: first the record built from the port's fields alone, then what the
// terminal reports after a real open.
TEST_F(SerialApi, LineSettingsBecomeTerminalFlags) {
  struct Case {
    const char *what;
    // As the rows show, dataBits 1 to 4 mean five to eight bits, parity 1 to 3 none, even and odd,
    // and stopBits 3 two stop bits. Options and lineBits add no flow flags unless the handshake
    // includes hardware.
    u8 dataBits, parity, stopBits, handshake, options, lineBits;
    u32 cflag, iflag;  // the record the settings give
  };
  const Case cases[] = {
      {"defaults", 4, 1, 1, 1, 1, 8, kSER_CS8, kSER_IGNBRK | kSER_IGNPAR},
      {"7E2", 3, 2, 3, 1, 1, 8, kSER_CS7 | kSER_PARENB | kSER_CSTOPB, kSER_IGNBRK | kSER_ISTRIP},
      {"5O1", 1, 3, 1, 1, 1, 8, kSER_CS5 | kSER_PARENB | kSER_PARODD, kSER_IGNBRK},
      {"six bits", 2, 1, 1, 1, 1, 8, kSER_CS6, kSER_IGNBRK | kSER_IGNPAR},
      {"hardware", 4, 1, 1, 3, 1, 0, kSER_CS8 | kSER_CCTS_OFLOW, kSER_IGNBRK | kSER_IGNPAR},
      {"hardware off", 4, 1, 1, 3, 0, 0, kSER_CS8, kSER_IGNBRK | kSER_IGNPAR},
      {"xon/xoff", 4, 1, 1, 2, 1, 8, kSER_CS8, kSER_IGNBRK | kSER_IGNPAR | kSER_IXON | kSER_IXOFF},
      {"both", 4, 1, 1, 4, 8, 9, kSER_CS8 | kSER_CRTS_IFLOW | kSER_CDSR_OFLOW | kSER_CDTR_IFLOW,
       kSER_IGNBRK | kSER_IGNPAR | kSER_IXON | kSER_IXOFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    port->dataBits = c.dataBits;
    port->parity = c.parity;
    port->stopBits = c.stopBits;
    port->handshake = c.handshake;
    port->options = c.options;
    port->lineBits = c.lineBits;
    // These differ from the customary 0x11 and 0x13, so a match below proves that the port's own
    // characters were used.
    port->xon = 0x21;
    port->xoff = 0x22;
    SER_TERMIOS built;
    _C_SERIAL_ATTRIBUTES(port, &built);
    EXPECT_EQ(built.cflag, c.cflag | kSER_CREAD | kSER_CLOCAL);
    EXPECT_EQ(built.iflag, c.iflag);
    // The device takes them as Linux can hold them: one flag for both hardware directions,
    // no DSR/DTR flow control; and a pseudo-terminal forces eight bits without parity bit.
    ASSERT_NE(Open(), nullptr);
    SER_TERMIOS t;
    ASSERT_EQ(SER_TEST_ATTRIBUTES("line", &t), 0);
    const u32 forced = kSER_CSIZE | kSER_PARENB;
    // For "both", the DSR and DTR flags drop out and RTS remains, which the next line widens to
    // CTS and RTS together. The stop bit flag is not masked, so 7E2 still has to show it on the
    // device.
    u32 device = (c.cflag | kSER_CREAD | kSER_CLOCAL) & ~(forced | kSER_CDSR_OFLOW | kSER_CDTR_IFLOW);
    if (device & (kSER_CCTS_OFLOW | kSER_CRTS_IFLOW)) device |= kSER_CCTS_OFLOW | kSER_CRTS_IFLOW;
    EXPECT_EQ(t.cflag & ~forced, device);
    EXPECT_EQ(t.iflag, c.iflag);
    EXPECT_EQ(t.oflag, 0u);
    EXPECT_EQ(t.lflag, 0u);
    EXPECT_EQ(t.vmin, 0);
    EXPECT_EQ(t.vtime, 0);
    if (c.iflag & kSER_IXON) {
      EXPECT_EQ(t.vstart, 0x21);
      EXPECT_EQ(t.vstop, 0x22);
    }
    C_CLOSE(&port);
    // Opening with DSR or DTR flow control posts a message; draining keeps it from piling up
    // across rows.
    DrainMessages();
  }
}

TEST_F(SerialApi, DsrAndDtrFlowControlAreAskedForButNotAvailable) {
  port->handshake = kC_HANDSHAKE_BOTH;
  port->options = 0;
  port->lineBits = kC_LINE_DSR_OUT | kC_LINE_DTR_IN;
  SER_TERMIOS t;
  _C_SERIAL_ATTRIBUTES(port, &t);
  // The built record keeps the request; it is the open that reports the loss and still succeeds.
  EXPECT_EQ(t.cflag & (kSER_CDSR_OFLOW | kSER_CDTR_IFLOW), u32(kSER_CDSR_OFLOW | kSER_CDTR_IFLOW));
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(DrainMessages(),
            std::vector<std::string>{"[SER] DSR/DTR flow control is not available here; the line runs without it"});
}

TEST_F(SerialApi, AMissingDeviceFailsTheOpenWithALine) {
  // The path is replaced after C_INIT, so the port is in the list but its device cannot be opened.
  std::strcpy(port->calloutPath, (dir.path() / "no-such-tty").c_str());
  EXPECT_EQ(C_OPEN(0, nullptr), nullptr);
  EXPECT_EQ(port->fd, 0);
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"[SER] Error Opening serialport"});
}

TEST_F(SerialApi, WritesInEachDataMode) {
  ASSERT_NE(Open(), nullptr);
  EXPECT_NE(port->flags & kC_FLAG_WRITABLE, 0);
  // Raw mode takes its length from the count, so only "abc" of the six characters goes out.
  u16 n = 3;
  ASSERT_TRUE(C_SEND_DATA(port, kC_DATA_RAW, "abcdef", &n));
  EXPECT_EQ(n, 3);
  std::string text(200, 'x');
  Counted pstr(text);
  // A counted string brings its own length: the count goes in as 0 and comes back as 200.
  n = 0;
  ASSERT_TRUE(C_SEND_DATA(port, kC_DATA_PSTR, pstr.b, &n));
  EXPECT_EQ(n, 200);
  ASSERT_TRUE(C_SEND_DATA(port, kC_DATA_CSTR, "hello", nullptr));
  n = 2;
  ASSERT_TRUE(C_SEND_DATA_ASYNC(port, kC_DATA_RAW, "zz", &n));
  EXPECT_EQ(C_SEND_DATA_ASYNC_TEST(port), 0);
  // The exact match also shows that neither the length byte of the counted string nor the
  // terminator of "hello" is sent.
  EXPECT_EQ(ReadFarEnd(far, 3 + 200 + 5 + 2), "abc" + text + "hello" + "zz");
  n = 4;
  // An unknown mode fails and sets the count to 0, so a caller cannot take the 4 it passed for
  // bytes sent.
  EXPECT_FALSE(C_SEND_DATA(port, 7, "abcd", &n));
  EXPECT_EQ(n, 0);
  // A break lasts the count in milliseconds.
  n = 20;
  EXPECT_TRUE(C_SEND_DATA(port, kC_DATA_BREAK, "", &n));
  u32 ms = 0;
  EXPECT_EQ(SER_TEST_BREAKS("line", &ms), 1u);
  EXPECT_EQ(ms, 20u);
  C_CLOSE(&port);
  n = 1;
  EXPECT_FALSE(C_SEND_DATA(port, kC_DATA_RAW, "a", &n));
  EXPECT_EQ(n, 0);
}

TEST_F(SerialApi, ReadsAreBoundedByWhatWaitsAndByTheBuffer) {
  ASSERT_NE(Open(), nullptr);
  u8 buf[400];
  // The count works both ways: going in it is the limit, with 0 for whatever waits, and coming out
  // it is the number of bytes delivered.
  u16 n = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(port, kC_DATA_RAW, buf, &n, sizeof buf));
  EXPECT_EQ(n, 0);  // nothing waits: success with nothing

  WriteFar(far, "0123456789");
  ASSERT_TRUE(WaitWaiting(port, 10));
  n = 0;  // everything waiting
  ASSERT_TRUE(C_RECEIVE_DATA(port, kC_DATA_RAW, buf, &n, sizeof buf));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "0123456789");

  // A count of 0 reads no more than the buffer holds; the rest stays waiting.
  WriteFar(far, std::string(100, 'q'));
  ASSERT_TRUE(WaitWaiting(port, 100));
  u8 small[40];
  n = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(port, kC_DATA_RAW, small, &n, sizeof small));
  EXPECT_EQ(n, 40);
  EXPECT_EQ(C_GETINPUTSIZE_CON(port), 60);
  n = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(port, kC_DATA_CSTR, small, &n, sizeof small));
  EXPECT_EQ(n, 39);  // one byte left for the terminator
  EXPECT_EQ(small[39], 0);
  n = 5;  // more than waits
  ASSERT_TRUE(C_RECEIVE_DATA(port, kC_DATA_PSTR, buf, &n, sizeof buf));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(buf[0], 5);
  // Of the 100 bytes, 40, 39 and 5 have been read, so the flush has 16 left to discard.
  C_RECEIVE_FLUSH(port);
  EXPECT_EQ(C_GETINPUTSIZE_CON(port), 0);

  // A counted string takes at most 255.
  WriteFar(far, std::string(300, 'p'));
  ASSERT_TRUE(WaitWaiting(port, 300));
  n = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(port, kC_DATA_PSTR, buf, &n, sizeof buf));
  EXPECT_EQ(n, 255);
  EXPECT_EQ(buf[0], 255);
  n = 0;
  // 45 of the 300 bytes still wait here. The refused mode must not consume them.
  const u16 before = C_GETINPUTSIZE_CON(port);
  EXPECT_FALSE(C_RECEIVE_DATA(port, 9, buf, &n, sizeof buf));
  EXPECT_EQ(C_GETINPUTSIZE_CON(port), before);
  C_CLOSE(&port);
  n = 3;
  EXPECT_FALSE(C_RECEIVE_DATA(port, kC_DATA_RAW, buf, &n, sizeof buf));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(C_GETINPUTSIZE_CON(port), 0);
}

TEST_F(SerialApi, TheDumpFileLogsEveryTransfer) {
  // The flag is set before the open, so the dump covers the line's whole use.
  port->flags |= kC_FLAG_DUMP;
  ASSERT_NE(Open(), nullptr);
  u16 n = 20;
  ASSERT_TRUE(C_SEND_DATA(port, kC_DATA_RAW, "ABCDEFGHIJKLMNOPQRST", &n));
  ReadFarEnd(far, 20);
  WriteFar(far, "ok\r");
  ASSERT_TRUE(WaitWaiting(port, 3));
  u8 buf[8];
  n = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(port, kC_DATA_RAW, buf, &n, sizeof buf));
  // A direct call with no bytes logs a read of length 0, which gives a heading without a line end
  // as the last entry.
  _C_SERIAL_DUMP(port, false, "", 0);
  // 5 March 2024 14:07:09:00 in the short style.
  const std::string stamp = "03/05/2024 - 14:07:09:00";
  // A row holds 16 bytes, so 20 take two rows. The second is indented by 37: 24 characters of
  // stamp and 13 of " WRITE 20  - ". The carriage return, 0D, shows as a dot in the text column.
  const std::string expected =
      stamp + " WRITE 20  - 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP\r\n" +
      std::string(37, ' ') + "51 52 53 54  QRST\r\n" + stamp + " READ   3  - 6F 6B 0D  ok.\r\n" + stamp +
      " READ   0  - ";
  EXPECT_EQ(read_file(Prefs() / "line_dump.txt"), expected);
}

TEST_F(SerialApi, ListeningOnADirectLineIsDoneWhenBytesArrive) {
  C_PORT *p = C_LISTEN(0);
  ASSERT_EQ(p, port);
  // With no modem there is no ring to wait for; the first byte to arrive counts as the caller.
  EXPECT_FALSE(C_LISTEN_DONE(p));
  WriteFar(far, "x");
  ASSERT_TRUE(WaitWaiting(p, 1));
  EXPECT_TRUE(C_LISTEN_DONE(p));
  EXPECT_TRUE(C_ACCEPT(p));
}

}  // namespace
