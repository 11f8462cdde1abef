// A fake playout server or production system for the tests: it listens on 127.0.0.1 on a
// port the test picks (or the system picks), speaks the packet protocol through
// FakePacketPeer (its own byte writer, no code shared with the program), records every clip
// message it receives, decoded by its own reader, and answers a create (104) with a 103 whose
// first big-endian word is a new id — or not, as the test selects.
//
// It serves on a thread of its own that sleeps in poll() until a socket or the test wakes it,
// so it works against the program running as another process as well as against a client in
// the test's own thread. One client connection at a time: a client that connects again
// replaces its old connection. Every member may be called from any thread.
//
//   vexa_test::FakeMediaServer playout;
//   ASSERT_TRUE(playout.start());                  // or start(port) to pick it
//   ... point the preset at 127.0.0.1:playout.port() ...
//   ASSERT_TRUE(playout.wait_for_creates(1, 30s)); // from a test whose client runs elsewhere
//   EXPECT_EQ(playout.requests()[0].clip_name, "CLIP");
//   playout.set_reply(vexa_test::FakeMediaServer::Reply::kSilent);
//   playout.stop(); ... playout.start(playout.port());  // a stopped server comes back
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_packet_peer.h"

namespace vexa_test {

// One clip message as received: 104 (create) or 105 (delete).
struct FakeClipMessage {
  uint32_t code = 0;
  size_t size = 0;          // 484, 488 or 652 (anything else is recorded, fields as far as present)
  std::string clip_name;    // the counted strings, as text
  uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;  // duration
  std::string container;
  int16_t kind = 0;
  std::string file_name;
  std::string second_name;  // underscore name (playout) or bin (production)
  int32_t word = 0;         // byte 344: the clip id or request word sent (create), the number (delete)
  std::string memo;         // clip memo (playout) or package type (production)
  bool has_related = false; // the 488-byte form
  int32_t related = 0;
  int32_t answered = 0;     // the id sent back (0: none sent, or not yet)
  std::string raw;          // the payload as it came
};

class FakeMediaServer {
 public:
  enum class Reply {
    kAnswer,  // 103 with the next id at once (the default)
    kSilent,  // no reply at all
    kMute,    // takes connections and never sends a byte: no configuration, poll answers or reply
    kHold,    // the reply waits until release_held()
    kShort,   // a 103 of 2 bytes
    kZero,    // 103 with id 0
  };

  explicit FakeMediaServer(int32_t firstId = 1000);
  ~FakeMediaServer();
  FakeMediaServer(const FakeMediaServer &) = delete;
  FakeMediaServer &operator=(const FakeMediaServer &) = delete;

  // Listens (port 0: the system picks; the port is kept for a later start) and serves.
  bool start(unsigned short port = 0);
  // Closes the connection and the listener and ends the thread; the records stay.
  void stop();
  unsigned short port() const;

  void set_reply(Reply reply);
  // Sends the replies held under kHold, oldest first, on the current connection.
  void release_held();
  // Closes the current connection (the listener stays): a link that breaks.
  void drop_connection();
  // Sends any message to the connected client (for the messages a test makes up).
  void send_message(uint32_t code, const std::string &data);

  std::vector<FakeClipMessage> requests() const;  // every 104 and 105, in order
  size_t creates() const;
  size_t deletes() const;
  int idents() const;                // identification messages received, over all connections
  int connections() const;           // connections accepted so far
  bool connected() const;
  // Every other message received (code, payload), for the messages the fake does not know.
  std::vector<std::pair<uint32_t, std::string>> others() const;

  // Sleeps until the condition on the fake holds or the time is up (for a client that runs
  // in another thread or process; a client in the caller's thread must be driven instead).
  bool wait_for_creates(size_t n, std::chrono::seconds limit);
  bool wait_for_idents(int n, std::chrono::seconds limit);

 private:
  void run();
  void take_new_locked();
  void answer_locked(FakeClipMessage &m);
  void wake();
  template <class Pred> bool wait_until(Pred pred, std::chrono::seconds limit);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  FakePacketPeer peer_;
  std::thread thread_;
  int wake_fd_ = -1;
  bool quit_ = false;
  bool drop_ = false;
  unsigned short port_ = 0;
  int32_t next_id_;
  Reply reply_ = Reply::kAnswer;
  std::vector<FakeClipMessage> requests_;
  std::vector<std::pair<uint32_t, std::string>> others_;
  std::vector<size_t> held_;  // indexes into requests_
  size_t taken_ = 0;          // peer messages looked at
  size_t private_seen_ = 0;
  int idents_ = 0;
  int connections_ = 0;
  bool was_connected_ = false;
};

}  // namespace vexa_test
