// A fake peer's own X connection and the thread that serves it, with a pipe that wakes the
// thread's poll to end it. Header-only; the owner calls Stop() first in its destructor, before
// the members its thread uses go.
#pragma once

#include <X11/Xlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

namespace vexa_test {

class X11PeerThread {
 public:
  explicit X11PeerThread(const std::string &display) : d_(XOpenDisplay(display.c_str())) {
    if (d_ && ::pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
  }
  ~X11PeerThread() {
    Stop();
    if (stop_[0] >= 0) ::close(stop_[0]);
    if (stop_[1] >= 0) ::close(stop_[1]);
    if (d_) XCloseDisplay(d_);
  }
  X11PeerThread(const X11PeerThread &) = delete;
  X11PeerThread &operator=(const X11PeerThread &) = delete;

  // The connection is open and the stop pipe made.
  bool ready() const { return d_ != nullptr && stop_[0] >= 0; }
  bool running() const { return d_ != nullptr && thread_.joinable(); }
  Display *display() const { return d_; }
  // Readable once Stop() has been asked: the thread's poll watches it beside the connection.
  int stopFd() const { return stop_[0]; }

  template <typename F>
  void Start(F body) {
    thread_ = std::thread(std::move(body));
  }
  void Stop() {
    if (!thread_.joinable()) return;
    const char c = 1;
    (void)::write(stop_[1], &c, 1);
    thread_.join();
  }

 private:
  Display *d_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace vexa_test
