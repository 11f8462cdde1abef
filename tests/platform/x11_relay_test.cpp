// ctest-label: tsan
// The relay on the X connection, between a socket standing for the library's connection and
// a fake server at the other end of it: requests pass unchanged and are counted, the server's
// packets pass whole unless their sequence names no request sent (the first dropped of a kind
// told, the rest counted by periods), and a server that goes is heard at once.
#include "platform/x11_relay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "wait.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::mutex gDroppedLock;
std::vector<std::string> gDropped;  // "type/sequence" of each packet the relay told
std::vector<uint64_t> gCounts;      // each count of a period the relay told

void note_drop(const unsigned char *head, uint64_t count) {
  std::lock_guard<std::mutex> g(gDroppedLock);
  if (head)
    gDropped.push_back(std::to_string(head[0]) + "/" + std::to_string(head[2] | head[3] << 8));
  else
    gCounts.push_back(count);
}

void put16(Bytes &b, size_t at, unsigned v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// A request of `words` 4-byte words in the core form, or in the BIG-REQUESTS form.
Bytes request(uint8_t opcode, uint32_t words, bool big = false) {
  Bytes b(size_t(words) * 4, uint8_t(opcode));
  b[0] = opcode;
  if (big) {
    put16(b, 2, 0);
    put32(b, 4, words);
  } else {
    put16(b, 2, words);
  }
  return b;
}

// A server packet: an error (type 0), a reply (1, with `extra` words of body) or an event.
Bytes packet(uint8_t type, unsigned sequence, uint32_t extra = 0, uint8_t fill = 0x5A) {
  Bytes b(32 + size_t(extra) * 4, fill);
  b[0] = type;
  put16(b, 2, sequence);
  if (type == 1 || type == 35) put32(b, 4, extra);
  return b;
}

bool read_exactly(int fd, unsigned char *p, size_t n) {
  while (n > 0) {
    pollfd w{fd, POLLIN, 0};
    if (::poll(&w, 1, 30000) <= 0) return false;  // nothing within 30 s
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

Bytes read_bytes(int fd, size_t n) {
  Bytes b(n);
  if (!read_exactly(fd, b.data(), n)) b.clear();
  return b;
}

void send_bytes(int fd, const Bytes &b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

// The library's connection (client) and the fake server, with the relay between them.
class X11Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    client = pair[0];
    server = pair[1];
    {
      std::lock_guard<std::mutex> g(gDroppedLock);
      gDropped.clear();
      gCounts.clear();
    }
    std::string why;
    ASSERT_TRUE(X11_RELAY_START(client, 100, note_drop, &why, periodMs)) << why;
  }
  void TearDown() override {
    ::close(client);
    X11_RELAY_STOP();
    ::close(server);
  }
  std::vector<std::string> dropped() {
    std::lock_guard<std::mutex> g(gDroppedLock);
    return gDropped;
  }
  std::vector<uint64_t> counts() {
    std::lock_guard<std::mutex> g(gDroppedLock);
    return gCounts;
  }
  // Sends the requests from the library's side in pieces that cut them; the server gets them
  // byte for byte (each piece read before the next is sent, so no buffer fills up).
  void send_requests(const std::vector<Bytes> &requests) {
    Bytes all;
    for (const Bytes &r : requests) all.insert(all.end(), r.begin(), r.end());
    for (size_t at = 0; at < all.size(); at += 32771) {
      const Bytes piece(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(std::min(all.size(), at + 32771)));
      send_bytes(client, piece);
      ASSERT_EQ(read_bytes(server, piece.size()), piece);
    }
  }
  int client = -1, server = -1;
  int periodMs = 60000;
};

TEST_F(X11Relay, PacketsPassWholeWhenTheyNameARequestSentAndAreToldAndDroppedWhenNot) {
  // Requests 101-104, one of them in the BIG-REQUESTS form.
  send_requests({request(18, 3), request(20, 2), request(72, 20000, true), request(43, 1)});
  struct Case {
    const char *what;
    Bytes bytes;
    bool passes;
  };
  const Case cases[] = {
      {.what = "an error for the last request answered", .bytes = packet(0, 100), .passes = true},
      {.what = "an error older than a packet passed", .bytes = packet(0, 0), .passes = false},
      {.what = "an event for request 102", .bytes = packet(22, 102), .passes = true},
      {.what = "a reply with a body for request 103", .bytes = packet(1, 103, 3, 0xC3), .passes = true},
      {.what = "an error of another code for a request never sent", .bytes = packet(0, 105, 0, 0x11), .passes = false},
      {.what = "a reply for a request never sent, its body dropped with it", .bytes = packet(1, 900, 2), .passes = false},
      {.what = "a keymap notification, which has no sequence", .bytes = packet(11, 7), .passes = true},
      {.what = "an event one behind the last passed", .bytes = packet(22, 102), .passes = false},
      {.what = "a generic event with a body for request 104", .bytes = packet(35, 104, 2, 0x35), .passes = true},
  };
  Bytes all, expected;
  for (const Case &c : cases) {
    all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    if (c.passes) expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
  }
  // Sent in pieces that cut heads and bodies, as a stream comes.
  for (size_t at = 0; at < all.size(); at += 13)
    send_bytes(server, Bytes(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(std::min(all.size(), at + 13))));
  EXPECT_EQ(read_bytes(client, expected.size()), expected);
  EXPECT_EQ(dropped(), (std::vector<std::string>{"0/0", "0/105", "1/900", "22/102"}));
  EXPECT_TRUE(counts().empty()) << "each was the first of its kind";
}

// A flood of packets naming no request: the first of each kind is told, the others only as
// a count when their period ends, also when nothing comes after them.
class X11RelayFlood : public X11Relay {
 protected:
  void SetUp() override {
    periodMs = 200;
    X11Relay::SetUp();
  }
};

TEST_F(X11RelayFlood, TheFirstOfAKindIsToldAndTheRestCountedByPeriods) {
  send_requests({request(43, 1)});
  Bytes flood;
  for (int k = 0; k < 3000; ++k) {
    // Errors of code 3 and of code 9, and events of type 22, none of a request sent.
    const Bytes b = k % 3 == 2 ? packet(22, 900 + unsigned(k)) : packet(0, 900 + unsigned(k), 0, k % 3 ? 9 : 3);
    flood.insert(flood.end(), b.begin(), b.end());
  }
  const Bytes answer = packet(1, 101, 1);
  send_bytes(server, flood);
  send_bytes(server, answer);
  EXPECT_EQ(read_bytes(client, answer.size()), answer) << "the answer passes after the flood";
  const auto total = [&] {
    uint64_t n = 0;
    for (uint64_t c : counts()) n += c;
    return n;
  };
  // Nothing comes after the flood: the count is told when its period ends all the same.
  EXPECT_TRUE(WAIT_FOR(total() >= 2997u, vexa_test::NoPump));
  EXPECT_EQ(total(), 2997u);
  EXPECT_EQ(dropped(), (std::vector<std::string>{"0/900", "0/901", "22/902"}));
  EXPECT_LE(counts().size(), 3u) << "told by periods, not by packets";
}

TEST_F(X11Relay, SequencesGoOnPastTheirSixteenBits) {
  // Twice 65,500 requests of one word each take the count past 65,535 twice over.
  Bytes requests;
  for (int k = 0; k < 2 * 65500; ++k) {
    const Bytes r = request(43, 1);
    requests.insert(requests.end(), r.begin(), r.end());
  }
  send_requests({requests});
  // Request 131,100 (65,500 + 65,500 + 100) ends in sequence 131,100 & 0xFFFF.
  const Bytes late = packet(0, 131100 & 0xFFFF), early = packet(0, (65600 + 10) & 0xFFFF);
  send_bytes(server, early);
  send_bytes(server, late);
  Bytes expected = early;
  expected.insert(expected.end(), late.begin(), late.end());
  EXPECT_EQ(read_bytes(client, expected.size()), expected);
  EXPECT_TRUE(dropped().empty());
}

TEST_F(X11Relay, AServerThatGoesIsHeardAtOnceByTheLibrary) {
  send_requests({request(43, 1)});
  ::shutdown(server, SHUT_RDWR);
  unsigned char c;
  pollfd w{client, POLLIN, 0};
  ASSERT_EQ(::poll(&w, 1, 30000), 1) << "the library's end heard nothing within 30 s";
  EXPECT_EQ(::recv(client, &c, 1, 0), 0) << "the library reads the end of the stream";
}

}  // namespace
