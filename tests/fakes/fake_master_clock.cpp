/*
 * Answers time requests from a packet peer's message list, with seen_ marking how far step() has
 * read.
 */
#include "fake_master_clock.h"

#include <string>

namespace vexa_test {

namespace {

const uint32_t kTimeRequest = 0xFFFFFFFEu;  // -2
const uint32_t kIdentCommand = 6;

std::string Answer(const MasterTime &t, bool longForm) {
  std::string a;
  a.push_back(char(t.hours));
  a.push_back(char(t.minutes));
  a.push_back(char(t.seconds));
  a.push_back(char(t.frames));
  const uint32_t d = uint32_t(t.day);
  // Highest byte first: day 738000 goes out as 00 0B 42 D0.
  for (int s = 24; s >= 0; s -= 8) a.push_back(char((d >> s) & 0xFF));
  if (longForm) a.append(12, '\0');
  return a;
}

}  // namespace

void FakeMasterClock::set_silent(bool silent) {
  silent_ = silent;
  peer_.answer_polls = !silent;
}

int FakeMasterClock::idents() const {
  int n = 0;
  for (uint32_t c : peer_.private_codes()) n += c == kIdentCommand;
  return n;
}

void FakeMasterClock::step() {
  peer_.step();
  const auto &m = peer_.messages();
  for (; seen_ < m.size(); ++seen_) {
    if (m[seen_].first != kTimeRequest) continue;
    ++requests_;
    // The request is counted and passed over for good, so ending the silence does not answer it
    // later.
    if (silent_) continue;
    peer_.send_message(kTimeRequest, Answer(time, long_form));
    ++answered_;
  }
  peer_.step();
}

}  // namespace vexa_test
