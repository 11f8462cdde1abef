// A serial timecode reader for the tests, on the far end of a pseudo-terminal line. It reads
// what the program writes and answers in one of three forms, with its own byte writer:
//  - polled: each "L" is answered with "L" and the time, "HH:MM:SS:FF";
//  - line: a line "HH:MM:SS:FF" and a carriage return on every step;
//  - reader protocol: silent until the whole setup sequence has arrived, then on every step a
//    line of eight digits, " +", a status text and a carriage return.
// Its time moves one frame (25 a second) after each reading it wrote. Non-blocking, driven by
// step().
#pragma once

#include <string>
#include <vector>

namespace vexa_test {

class FakeTcReader {
 public:
  enum class Form { kPolled, kLine, kReaderProtocol };

  FakeTcReader(int fd, Form form) : fd_(fd), form_(form) {}
  void set_time(int hours, int minutes, int seconds, int frames);

  // Reads what arrived and writes what the form calls for; answers the bytes written.
  size_t step();

  // The readings written so far, "HH:MM:SS:FF", oldest first.
  const std::vector<std::string> &written() const { return written_; }
  const std::string &received() const { return received_; }
  bool configured() const { return configured_; }

 private:
  std::string now() const;
  size_t write_reading(const std::string &bytes);
  int fd_;
  Form form_;
  int frame_ = 0;  // frames since midnight
  size_t pollsSeen_ = 0;
  bool configured_ = false;
  std::string received_;
  std::vector<std::string> written_;
};

}  // namespace vexa_test
