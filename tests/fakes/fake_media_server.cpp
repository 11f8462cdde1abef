/*
 * Serves clip create and delete requests from a thread of its own while the test looks on from
 * another. run() steps the packet peer, records what came, answers creates as reply_ selects, then
 * sleeps in poll() until a socket or the eventfd wakes it. mutex_ guards the peer and the records
 * and is released just for that sleep. Calls that queue output or ask for a drop change state
 * under the lock and then call wake(); waiting tests are told of progress through changed_.
 */
#include "fake_media_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vexa_test {

namespace {

constexpr uint32_t kCreate = 104, kReply = 103, kDelete = 105, kIdentPrivate = 6;

uint32_t Get32(const std::string &s, size_t at) {
  if (at + 4 > s.size()) return 0;
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint8_t(s[at + 3]);
}
uint8_t Get8(const std::string &s, size_t at) { return at < s.size() ? uint8_t(s[at]) : 0; }

// A counted string of a field of `slot` bytes.
std::string Counted(const std::string &s, size_t at, size_t slot) {
  if (at >= s.size()) return "";
  // Both the slot and the bytes really present limit the count, so a wrong count or a short
  // message gives a shorter string, not a read past the end.
  size_t n = std::min<size_t>(Get8(s, at), slot - 1);
  return s.substr(at + 1, std::min(n, s.size() - at - 1));
}

std::string Word(int32_t v) {
  std::string w;
  for (int shift = 24; shift >= 0; shift -= 8) w.push_back(char(uint32_t(v) >> shift));
  return w;
}

FakeClipMessage Decode(uint32_t code, const std::string &p) {
  FakeClipMessage m;
  m.code = code;
  m.size = p.size();
  m.raw = p;
  m.clip_name = Counted(p, 0, 64);
  m.hours = Get8(p, 64);
  m.minutes = Get8(p, 65);
  m.seconds = Get8(p, 66);
  m.frames = Get8(p, 67);
  m.container = Counted(p, 68, 64);
  // The cast to int16_t restores the sign: bytes FF FF give -1.
  m.kind = int16_t((Get8(p, 132) << 8) | Get8(p, 133));
  m.file_name = Counted(p, 216, 64);
  m.second_name = Counted(p, 280, 64);
  m.word = int32_t(Get32(p, 344));
  m.memo = Counted(p, 384, 100);
  // The related word is the last four bytes, 484 to 487, and is taken from a message of exactly
  // 488 bytes.
  m.has_related = p.size() == 488;
  if (m.has_related) m.related = int32_t(Get32(p, 484));
  return m;
}

}  // namespace

FakeMediaServer::FakeMediaServer(int32_t firstId) : next_id_(firstId) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FakeMediaServer::~FakeMediaServer() {
  stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool FakeMediaServer::start(unsigned short port) {
  // Ends a running thread first, since assigning to a joinable std::thread would terminate the
  // program.
  stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!peer_.listen(port)) return false;
    port_ = peer_.port();
    quit_ = false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void FakeMediaServer::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake();
  // Joined without the lock held: run() must take mutex_ again after poll() before it can see
  // quit_, so holding it here would deadlock.
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  peer_.stop();
  held_.clear();  // their connection is gone
  was_connected_ = false;
  changed_.notify_all();
}

unsigned short FakeMediaServer::port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

void FakeMediaServer::set_reply(Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Applies to creates taken from now on; those already held stay held until release_held() or the
  // end of their connection.
  reply_ = reply;
  peer_.answer_polls = peer_.greet = reply != Reply::kMute;
}

void FakeMediaServer::release_held() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i : held_) {
      // Ids are given at release, in order of arrival: with next_id_ at 100, two held creates get
      // 100 and 101.
      requests_[i].answered = next_id_++;
      peer_.send_message(kReply, Word(requests_[i].answered));
    }
    held_.clear();
  }
  wake();
}

void FakeMediaServer::drop_connection() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_ = true;  // the serving thread closes it: it may be polling the socket
  }
  wake();
}

void FakeMediaServer::send_message(uint32_t code, const std::string &data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peer_.send_message(code, data);
  }
  wake();
}

std::vector<FakeClipMessage> FakeMediaServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t FakeMediaServer::creates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto &m : requests_) n += m.code == kCreate;
  return n;
}

size_t FakeMediaServer::deletes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto &m : requests_) n += m.code == kDelete;
  return n;
}

int FakeMediaServer::idents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idents_;
}

int FakeMediaServer::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool FakeMediaServer::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peer_.connected();
}

std::vector<std::pair<uint32_t, std::string>> FakeMediaServer::others() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return others_;
}

template <class Pred> bool FakeMediaServer::wait_until(Pred pred, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with mutex_ held, and on a timeout its last value is the result.
  return changed_.wait_for(lock, limit, pred);
}

bool FakeMediaServer::wait_for_creates(size_t n, std::chrono::seconds limit) {
  return wait_until(
      [&] {
        // Counted here instead of through creates(), which would lock the mutex_ this thread
        // already holds.
        size_t k = 0;
        for (const auto &m : requests_) k += m.code == kCreate;
        return k >= n;
      },
      limit);
}

bool FakeMediaServer::wait_for_idents(int n, std::chrono::seconds limit) {
  return wait_until([&] { return idents_ >= n; }, limit);
}

// The eventfd keeps its count until it is read, so a wake sent before the thread reaches poll() is
// not lost, and several merge into one.
void FakeMediaServer::wake() {
  const uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) {
    // the counter is already set: the thread wakes anyway
  }
}

// Needs mutex_ held and m to be the newest entry of requests_, because a held reply is remembered
// by that entry's index. An index stays valid when the vector grows, where a pointer might not.
void FakeMediaServer::answer_locked(FakeClipMessage &m) {
  switch (reply_) {
    case Reply::kAnswer:
      m.answered = next_id_++;
      peer_.send_message(kReply, Word(m.answered));
      break;
    case Reply::kZero:
      peer_.send_message(kReply, Word(0));
      break;
    case Reply::kShort:
      // Two bytes where a full id takes four; the explicit length makes the string independent of
      // a terminator.
      peer_.send_message(kReply, std::string("\x01\x02", 2));
      break;
    case Reply::kHold:
      held_.push_back(requests_.size() - 1);
      break;
    case Reply::kSilent:
    case Reply::kMute:
      break;
  }
}

// Needs mutex_ held. taken_ and private_seen_ carry over between calls, so an entry is looked at
// once.
void FakeMediaServer::take_new_locked() {
  if (peer_.connected() && !was_connected_) ++connections_;
  if (!peer_.connected()) held_.clear();  // replies held for a connection that is gone
  was_connected_ = peer_.connected();
  const auto &got = peer_.messages();
  for (; taken_ < got.size(); ++taken_) {
    const auto &[code, payload] = got[taken_];
    if (code != kCreate && code != kDelete) {
      others_.push_back(got[taken_]);
      continue;
    }
    requests_.push_back(Decode(code, payload));
    // The request is recorded before it is answered, as answer_locked() relies on. Deletes are
    // recorded and get no reply.
    if (code == kCreate) answer_locked(requests_.back());
  }
  const auto &priv = peer_.private_codes();
  for (; private_seen_ < priv.size(); ++private_seen_) idents_ += priv[private_seen_] == kIdentPrivate;
}

void FakeMediaServer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (drop_) {
      drop_ = false;
      peer_.drop();
    }
    // Each step reads what has come and sends what was answered before it; until a step
    // brings nothing new, there are answers to send or messages to look at.
    for (;;) {
      peer_.step();
      const size_t had = taken_;
      take_new_locked();
      if (taken_ == had) break;
    }
    changed_.notify_all();
    // POLLOUT is asked for just while output is pending; a writable socket would otherwise end
    // every poll() at once and spin the loop.
    pollfd fds[3] = {{wake_fd_, POLLIN, 0},
                     {peer_.listen_fd(), POLLIN, 0},
                     {peer_.conn_fd(), short(POLLIN | (peer_.output_pending() ? POLLOUT : 0)), 0}};
    lock.unlock();
    // With no timeout, nothing but a descriptor ends this wait, so a change made by another thread
    // goes unnoticed until wake() or socket traffic.
    poll(fds, 3, -1);
    // Reading resets the eventfd to zero, without which the next poll() would return at once. The
    // descriptor is non-blocking, so the read cannot stall when a socket did the waking.
    uint64_t count;
    if (read(wake_fd_, &count, sizeof count) < 0) {
      // nothing pending: a socket woke us
    }
    lock.lock();
    // A client that connects again has given up its old connection, closed or not.
    if ((fds[1].revents & POLLIN) && peer_.connected() && fds[1].fd == peer_.listen_fd()) {
      peer_.drop();
      held_.clear();
    }
  }
}

}  // namespace vexa_test
