// A scripted Hayes modem at the far end of a test serial port (the controller side of a
// pseudo-terminal). A thread sleeps in poll() on the line, collects command lines ended by a
// carriage return (and the escape "+++" on its own) and answers each from the script; the
// test can also put bytes on the line as the modem would (RING, CONNECT, received data).
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa_test {

class FakeModem {
 public:
  // fd: the controller side of the test port; the modem does not close it, and must go
  // before the port is closed.
  explicit FakeModem(int fd);
  ~FakeModem();
  FakeModem(const FakeModem &) = delete;
  FakeModem &operator=(const FakeModem &) = delete;

  // The reply to a command line starting with prefix (the longest prefix wins); commands
  // without a rule get "OK\r\n". An empty reply leaves the command unanswered.
  void Answer(const std::string &prefix, const std::string &reply);
  // Puts bytes on the line now.
  void Send(const std::string &bytes);
  // The command lines seen so far, without their carriage returns ("+++" counts as one).
  std::vector<std::string> Commands();
  // Everything received, byte for byte.
  std::string Received();
  // Sleeps until a command starting with prefix has been seen (count times in all), or
  // the deadline of `seconds` has passed; false then.
  bool WaitCommand(const std::string &prefix, int count = 1, int seconds = 30);
  // Sleeps until the received bytes end with text, or the deadline; false then.
  bool WaitReceived(const std::string &text, int seconds = 30);

 private:
  void Run();
  void HandleLocked(const std::string &command);
  int CountLocked(const std::string &prefix) const;

  int fd_;
  int stop_;  // eventfd
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> rules_;
  std::vector<std::string> commands_;
  std::string received_, line_;
  std::thread thread_;
};

}  // namespace vexa_test
