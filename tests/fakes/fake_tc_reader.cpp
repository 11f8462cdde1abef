/*
 * Simulates a timecode reader whose clock is a frame count that moves only when a reading has been
 * written. Each step() first drains the line into received_, then writes at most one reading in
 * the chosen form.
 */
#include "fake_tc_reader.h"

#include <unistd.h>

#include <cstdio>

namespace vexa_test {

namespace {

constexpr int kFps = 25;
constexpr int kFramesPerDay = 24 * 3600 * kFps;

// XOFF, the six commands each with a carriage return, XON.
const std::string kSetupSequence = "\x13R*>0\rRF>0\rRT>1\rRU>0\rRS>1\rRM>1\r\x11";

}  // namespace

void FakeTcReader::set_time(int hours, int minutes, int seconds, int frames) {
  frame_ = ((hours * 60 + minutes) * 60 + seconds) * kFps + frames;
}

std::string FakeTcReader::now() const {
  // For example, frame 93079 is 3723 seconds and 4 frames, which prints as "01:02:03:04".
  const int f = frame_ % kFps, s = frame_ / kFps;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60, f);
  return text;
}

size_t FakeTcReader::write_reading(const std::string &bytes) {
  // A failed or short write records nothing and leaves the time where it was.
  if (::write(fd_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return 0;
  written_.push_back(now());
  frame_ = (frame_ + 1) % kFramesPerDay;
  return bytes.size();
}

size_t FakeTcReader::step() {
  char buf[256];
  for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) received_.append(buf, size_t(n));
  switch (form_) {
    case Form::kPolled: {
      // One poll is answered per step; further ones wait behind pollsSeen_.
      const size_t poll = received_.find('L', pollsSeen_);
      if (poll == std::string::npos) return 0;
      pollsSeen_ = poll + 1;
      return write_reading("L" + now());
    }
    case Form::kLine:
      return write_reading(now() + "\r");
    case Form::kReaderProtocol: {
      // Searching all bytes received so far finds a sequence split over several reads.
      if (!configured_) configured_ = received_.find(kSetupSequence) != std::string::npos;
      if (!configured_) return 0;
      std::string digits = now();
      std::erase(digits, ':');
      return write_reading(digits + " +LOCK\r");
    }
  }
  return 0;
}

}  // namespace vexa_test
