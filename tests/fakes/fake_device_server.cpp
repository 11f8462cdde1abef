/*
 * Plays the device's side of the protocol on top of a packet peer. step() hands new messages in
 * order to handle(), which counts subscriptions, decodes and stores actions, and queues replies on
 * the same peer. Replies are zeroed buffers with fields written at fixed offsets. The public
 * fields are read as a message is handled, so a test sets them before that step().
 */
#include "fake_device_server.h"

#include <cstring>

namespace vexa_test {

namespace {

constexpr uint32_t kSubscribe = 0x6D707222, kSubscribeReply = 0x6D707223, kUnsubscribe = 0x6D707224,
                   kUnsubscribeReply = 0x6D707225, kStatus = 0x6D707226, kAction = 0x6D707227,
                   kCompletion = 0x6D707228, kDescription = 0x6D707229, kList = 0x6D707220,
                   kListReply = 0x6D707221, kIdentPrivate = 6;

// Overwrites in place, so the buffer keeps its length and later offsets stay true as long as the
// bytes fit before its end.
void Put(std::string &s, size_t at, const std::string &bytes) { s.replace(at, bytes.size(), bytes); }

}  // namespace

std::string FakeBe32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string FakeBe16(uint16_t v) { return {char(v >> 8), char(v)}; }
std::string FakeLe32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
uint32_t FakeGetBe32(const std::string &s, size_t at) {
  if (at + 4 > s.size()) return 0;
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint8_t(s[at + 3]);
}
uint32_t FakeGetLe32(const std::string &s, size_t at) {
  if (at + 4 > s.size()) return 0;
  return (uint32_t(uint8_t(s[at + 3])) << 24) | (uint32_t(uint8_t(s[at + 2])) << 16) |
         (uint32_t(uint8_t(s[at + 1])) << 8) | uint8_t(s[at]);
}
std::string FakeCounted(const std::string &text, size_t slot) {
  std::string out(slot, '\0');
  // The count takes one byte of the slot, so a 64-byte slot holds at most 63 characters and longer
  // text is cut.
  const size_t n = std::min(text.size(), slot - 1);
  out[0] = char(n);
  out.replace(1, n, text.substr(0, n));
  return out;
}

std::string FakeDeviceServer::description_bytes() const {
  std::string d(624, '\0');
  Put(d, 0, FakeCounted(device_name, 64));
  Put(d, 64, FakeCounted("A fake device", 256));
  Put(d, 320, FakeBe16(device_kind));
  Put(d, 324, FakeBe32(device_id));
  Put(d, 328, FakeBe32(features));
  Put(d, 332, FakeBe32(capabilities));
  return d;
}

std::string FakeDeviceServer::status_bytes(uint32_t device, const FakeDeviceStatus &s) {
  std::string b(1648, '\0');
  uint32_t speed;
  // Copies the float's bits, not its rounded value: a speed of 1.0 goes out as 3F 80 00 00.
  std::memcpy(&speed, &s.speed, 4);
  Put(b, 0, FakeBe32(device));
  Put(b, 4, FakeBe32(s.transport));
  Put(b, 8, FakeBe32(speed));
  Put(b, 12, FakeBe32(s.state));
  Put(b, 16, std::string{char(s.hours), char(s.minutes), char(s.seconds), char(s.frames)});
  return b;
}

void FakeDeviceServer::send_status(const FakeDeviceStatus &s) { peer_.send_message(kStatus, status_bytes(device_id, s)); }

void FakeDeviceServer::send_description() { peer_.send_message(kDescription, description_bytes()); }

void FakeDeviceServer::complete(const FakeAction &a, int32_t res, const std::string &reply) {
  // The request's first 72 bytes go back with just the result and reply size replaced, so the
  // sender finds its own sequence word at 12.
  std::string m = a.raw.substr(0, 72);
  Put(m, 44, FakeBe32(uint32_t(res)));
  Put(m, 68, FakeBe32(uint32_t(reply.size())));
  m += reply;
  m.append(4, '\0');
  peer_.send_message(kCompletion, m);
}

int FakeDeviceServer::idents() const {
  int n = 0;
  for (uint32_t c : peer_.private_codes()) n += c == kIdentPrivate;
  return n;
}

void FakeDeviceServer::handle(uint32_t code, const std::string &p) {
  if (code == kSubscribe) {
    ++subscribes_;
    if (answer_subscribe) peer_.send_message(kSubscribeReply, description_bytes() + status_bytes(device_id, status));
  } else if (code == kUnsubscribe) {
    ++unsubscribes_;
    peer_.send_message(kUnsubscribeReply, "");
  } else if (code == kList) {
    if (!answer_list) return;
    if (!list_payload.empty()) {
      peer_.send_message(kListReply, list_payload);
      return;
    }
    std::string e(76, '\0');
    Put(e, 0, FakeCounted(device_name, 64));
    Put(e, 64, FakeBe32(device_id));
    Put(e, 72, FakeBe16(device_kind));
    peer_.send_message(kListReply, e);
  } else if (code == kAction && p.size() >= 76) {
    FakeAction a;
    a.raw = p;
    a.seq = FakeGetLe32(p, 12);
    a.device = FakeGetBe32(p, 16);
    // The command is the 16-bit word at 20: reading four bytes from 18 and keeping the low half
    // gives bytes 20 and 21.
    a.command = uint16_t(FakeGetBe32(p, 18));
    a.clip_ref = FakeGetBe32(p, 24);
    a.wants = FakeGetLe32(p, 52);
    a.data_size = FakeGetBe32(p, 68);
    // With a size of 8, data is bytes 72 to 79 and attached starts at 84. If the size runs past
    // the message, both stay empty but the action is still recorded.
    if (76 + size_t(a.data_size) <= p.size()) {
      a.data = p.substr(72, a.data_size);
      a.attached = p.substr(76 + a.data_size);
    }
    actions_.push_back(a);
    if (echo) peer_.send_message(kAction, p);
    if (complete_actions && a.wants) {
      auto r = replies.find(a.command);
      complete(a, result, r == replies.end() ? "" : r->second);
    }
  }
}

void FakeDeviceServer::step() {
  peer_.step();
  const auto &got = peer_.messages();
  for (; seen_ < got.size(); ++seen_) handle(got[seen_].first, got[seen_].second);
  // This second step sends the replies just queued without waiting for the next call.
  peer_.step();
}

}  // namespace vexa_test
