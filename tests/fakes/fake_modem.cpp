/*
 * Plays a modem on a file descriptor from one thread, started in the constructor. Run() reads the
 * line, cuts it into commands and hands those ended by a carriage return to HandleLocked(), which
 * records them and writes the scripted reply. Records and rules are shared with the test's thread
 * under mu_, and cv_ wakes the waiting calls after each read.
 */
#include "fake_modem.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vexa_test {

FakeModem::FakeModem(int fd) : fd_(fd), stop_(::eventfd(0, EFD_CLOEXEC)) {
  thread_ = std::thread([this] { Run(); });
}

FakeModem::~FakeModem() {
  // A nonzero count makes the eventfd readable, which ends the endless poll() in Run(). stop_ is
  // closed only after the join, because the thread polls it until then.
  const uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof one);
  thread_.join();
  ::close(stop_);
}

void FakeModem::Answer(const std::string &prefix, const std::string &reply) {
  std::lock_guard<std::mutex> g(mu_);
  rules_[prefix] = reply;
}

void FakeModem::Send(const std::string &bytes) {
  // Takes no lock, since HandleLocked() calls this with mu_ already held.
  std::size_t at = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (at < bytes.size() && std::chrono::steady_clock::now() < end) {
    const ssize_t w = ::write(fd_, bytes.data() + at, bytes.size() - at);
    if (w > 0) {
      at += std::size_t(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return;  // the line is gone
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 1000);
  }
}

std::vector<std::string> FakeModem::Commands() {
  std::lock_guard<std::mutex> g(mu_);
  return commands_;
}

std::string FakeModem::Received() {
  std::lock_guard<std::mutex> g(mu_);
  return received_;
}

int FakeModem::CountLocked(const std::string &prefix) const {
  int n = 0;
  for (const std::string &c : commands_)
    if (c.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

bool FakeModem::WaitCommand(const std::string &prefix, int count, int seconds) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::seconds(seconds), [&] { return CountLocked(prefix) >= count; });
}

bool FakeModem::WaitReceived(const std::string &text, int seconds) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::seconds(seconds), [&] {
    // Only the tail is compared, and only after a whole read, so text followed by more bytes in
    // the same read does not match.
    return received_.size() >= text.size() && received_.compare(received_.size() - text.size(), text.size(), text) == 0;
  });
}

void FakeModem::HandleLocked(const std::string &command) {
  commands_.push_back(command);
  std::string reply = "OK\r\n";
  // With rules "AT" and "ATD", the command "ATD5" gets the second one's reply. The >= below lets a
  // rule with an empty prefix match too.
  std::size_t best = 0;
  for (const auto &[prefix, r] : rules_)
    if (command.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
      best = prefix.size();
      reply = r;
    }
  if (!reply.empty()) Send(reply);
}

void FakeModem::Run() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    // A hangup with bytes still waiting sets POLLIN as well, so those bytes are read first.
    if (!(p[0].revents & POLLIN) && (p[0].revents & (POLLNVAL | POLLERR | POLLHUP))) return;  // the line is gone
    char buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) continue;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        received_ += c;
        if (c == '\r') {
          HandleLocked(line_);
          line_.clear();
          continue;
        }
        line_ += c;
        // The escape has no carriage return of its own.
        if (line_ == "+++") {
          commands_.push_back(line_);
          line_.clear();
        }
      }
    }
    cv_.notify_all();
  }
}

}  // namespace vexa_test
