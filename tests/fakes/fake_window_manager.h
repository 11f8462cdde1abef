// A reparenting window manager, as the desktops' managers are: on a connection and a thread of
// its own it takes the root's redirects, puts each window that asks to be mapped into a frame
// of its own (so our top-level windows stop being siblings of each other), maps both, and
// raises or lowers the frame when a window asks to be restacked. Header-only; include it after
// the test framework's headers (Xlib's macros would break them).
#pragma once

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa_test {

class FakeWindowManager {
 public:
  static constexpr int kTitleHeight = 12;  // the frame's strip above the client

  explicit FakeWindowManager(const std::string &display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_ || ::pipe(stop_) != 0) return;
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d_, False);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeWindowManager() {
    if (thread_.joinable()) {
      const char c = 1;
      (void)::write(stop_[1], &c, 1);
      thread_.join();
    }
    if (stop_[0] >= 0) ::close(stop_[0]);
    if (stop_[1] >= 0) ::close(stop_[1]);
    if (d_) XCloseDisplay(d_);
  }
  FakeWindowManager(const FakeWindowManager &) = delete;
  FakeWindowManager &operator=(const FakeWindowManager &) = delete;
  bool ok() const { return d_ != nullptr && thread_.joinable(); }

  // The frame a client was put in, 0 while it has none.
  Window FrameOf(Window client) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = frames_.find(client);
    return it == frames_.end() ? 0 : it->second;
  }

 private:
  void Run() {
    for (;;) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        Handle(ev);
      }
      pollfd p[2] = {{ConnectionNumber(d_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents & POLLIN) return;
    }
  }
  void Handle(const XEvent &ev) {
    switch (ev.type) {
      case MapRequest: {
        const Window client = ev.xmaprequest.window;
        Window frame = FrameOf(client);
        if (!frame) {
          XWindowAttributes a;
          if (!XGetWindowAttributes(d_, client, &a)) return;
          frame = XCreateSimpleWindow(d_, DefaultRootWindow(d_), a.x, a.y - kTitleHeight, unsigned(a.width),
                                      unsigned(a.height + kTitleHeight), 0, 0, 0x808080);
          XSelectInput(d_, frame, SubstructureRedirectMask);
          XReparentWindow(d_, client, frame, 0, kTitleHeight);
          std::lock_guard<std::mutex> g(lock_);
          frames_[client] = frame;
        }
        XMapWindow(d_, client);
        XMapRaised(d_, frame);
        XSync(d_, False);
        break;
      }
      case ConfigureRequest: {
        const XConfigureRequestEvent &r = ev.xconfigurerequest;
        XWindowChanges c{};
        c.x = r.x;
        c.y = r.y;
        c.width = r.width;
        c.height = r.height;
        const unsigned geometry = unsigned(r.value_mask) & (CWX | CWY | CWWidth | CWHeight);
        const Window frame = FrameOf(r.window);
        if (!frame) {
          XConfigureWindow(d_, r.window, geometry, &c);
        } else {
          if (geometry & (CWWidth | CWHeight)) XConfigureWindow(d_, r.window, geometry & (CWWidth | CWHeight), &c);
          if (r.value_mask & CWStackMode) {
            if (r.detail == Above) XRaiseWindow(d_, frame);
            if (r.detail == Below) XLowerWindow(d_, frame);
          }
        }
        XSync(d_, False);
        break;
      }
    }
  }

  Display *d_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex lock_;
  std::map<Window, Window> frames_;  // client -> frame
};

}  // namespace vexa_test
