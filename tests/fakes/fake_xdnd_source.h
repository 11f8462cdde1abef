// A file manager's side of a drag to another X client (XDND version 5): a source window of its
// own connection offers text/uri-list, enters the target, moves to a root point, drops once the
// target accepts, hands the list over when asked, and waits for the target to finish. Every
// wait has a wall-clock deadline. Header-only; include it after the test framework's headers
// (Xlib's macros would break them).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <string>

#include "x11_peer.h"

namespace vexa_test {

class FakeXdndSource {
 public:
  // What the drag came to.
  struct Outcome {
    bool accepted = false;  // the target's status accepted the position
    bool finished = false;  // the target finished the drop
    bool taken = false;     // ... and took the data
    bool asked = false;     // the target asked for the list
    std::string why;        // the step that did not come, when one did not
  };

  explicit FakeXdndSource(const std::string &display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    src_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    for (auto [atom, name] : {std::pair{&aware_, "XdndAware"}, {&enter_, "XdndEnter"}, {&position_, "XdndPosition"},
                              {&status_, "XdndStatus"}, {&drop_, "XdndDrop"}, {&finished_, "XdndFinished"},
                              {&leave_, "XdndLeave"}, {&selection_, "XdndSelection"}, {&copy_, "XdndActionCopy"},
                              {&uriList_, "text/uri-list"}})
      *atom = XInternAtom(d_, name, False);
  }
  ~FakeXdndSource() {
    if (d_) XCloseDisplay(d_);
  }
  FakeXdndSource(const FakeXdndSource &) = delete;
  FakeXdndSource &operator=(const FakeXdndSource &) = delete;
  bool ok() const { return d_ != nullptr; }

  // Drags the list over `target` to the root point (x, y) and drops it there.
  Outcome Drop(Window target, int x, int y, const std::string &uriList) {
    Outcome out;
    XSetSelectionOwner(d_, selection_, src_, CurrentTime);
    Send(target, enter_, long(5) << 24, long(uriList_), 0, 0);
    Send(target, position_, 0, (long(x) << 16) | long(y & 0xFFFF), CurrentTime, long(copy_));
    XEvent ev;
    if (!Await([&](XEvent &e) { return e.type == ClientMessage && e.xclient.message_type == status_; }, &ev)) {
      out.why = "no status for the position";
      Send(target, leave_, 0, 0, 0, 0);
      return out;
    }
    out.accepted = (ev.xclient.data.l[1] & 1) != 0;
    if (!out.accepted) {
      Send(target, leave_, 0, 0, 0, 0);
      return out;
    }
    Send(target, drop_, 0, CurrentTime, 0, 0);
    const bool done = Await(
        [&](XEvent &e) {
          if (e.type == SelectionRequest) {
            AnswerSelection(d_, e.xselectionrequest, uriList_, uriList);
            out.asked = true;
            return false;
          }
          return e.type == ClientMessage && e.xclient.message_type == finished_;
        },
        &ev);
    if (!done) {
      out.why = "no finish for the drop";
      return out;
    }
    out.finished = true;
    out.taken = (ev.xclient.data.l[1] & 1) != 0;
    return out;
  }

 private:
  void Send(Window target, Atom type, long l1, long l2, long l3, long l4) {
    SendXdnd(d_, target, type, src_, l1, l2, l3, l4);
  }
  // The next event that `want` takes, within 30 seconds.
  template <typename F>
  bool Await(F want, XEvent *out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      while (XPending(d_) > 0) {
        XNextEvent(d_, out);
        if (want(*out)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, int(left.count()));
    }
  }

  Display *d_ = nullptr;
  Window src_ = 0;
  Atom aware_ = 0, enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0, leave_ = 0, selection_ = 0,
       copy_ = 0, uriList_ = 0;
};

}  // namespace vexa_test
