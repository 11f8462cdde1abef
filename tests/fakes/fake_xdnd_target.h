// Another program's window that takes drags (XDND version 5), as a file manager or an editor
// does: on a connection of its own, on a thread of its own, it accepts a drag whose types hold
// the one it wants, fetches the data in that type when the drag is dropped on it, and tells
// the source it finished. What it saw is waited for with a wall-clock deadline. Header-only;
// include it after the test framework's headers (Xlib's macros would break them).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "x11_peer.h"
#include "x11_peer_thread.h"

namespace vexa_test {

class FakeXdndTarget {
 public:
  // What the drags over the window came to, so far.
  struct Seen {
    int enters = 0, leaves = 0, positions = 0, drops = 0;
    std::vector<std::string> types;  // offered by the last drag that entered
    bool fetched = false;            // the data of the last drop arrived
    std::string bytes;               // ... and held this
  };

  // A mapped window at the root rectangle that takes drags offering `wanted` (a MIME type).
  FakeXdndTarget(const std::string &display, int x, int y, int width, int height, const std::string &wanted)
      : peer_(display) {
    if (!peer_.ready()) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;  // stays where it is put, window manager or not
    win_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    for (auto [atom, name] : {std::pair{&aware_, "XdndAware"}, {&enter_, "XdndEnter"}, {&position_, "XdndPosition"},
                              {&status_, "XdndStatus"}, {&drop_, "XdndDrop"}, {&finished_, "XdndFinished"},
                              {&leave_, "XdndLeave"}, {&selection_, "XdndSelection"}, {&copy_, "XdndActionCopy"},
                              {&typeList_, "XdndTypeList"}, {&property_, "FAKE_XDND_DATA"}})
      *atom = XInternAtom(d_, name, False);
    wanted_ = XInternAtom(d_, wanted.c_str(), False);
    const long version = 5;
    XChangeProperty(d_, win_, aware_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char *>(&version),
                    1);
    XMapRaised(d_, win_);
    XSync(d_, False);
    peer_.Start([this] { Run(); });
  }
  ~FakeXdndTarget() { peer_.Stop(); }
  FakeXdndTarget(const FakeXdndTarget &) = delete;
  FakeXdndTarget &operator=(const FakeXdndTarget &) = delete;
  bool ok() const { return peer_.running(); }
  Window window() const { return win_; }

  // What it saw once `done` holds for it, or after 30 seconds (then `done` is false for it).
  template <typename F>
  Seen WaitFor(F done) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait_for(g, std::chrono::seconds(30), [&] { return done(seen_); });
    return seen_;
  }

 private:
  void Run() {
    for (;;) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        Handle(ev);
      }
      pollfd p[2] = {{ConnectionNumber(d_), POLLIN, 0}, {peer_.stopFd(), POLLIN, 0}};
      ::poll(p, 2, -1);
      if (p[1].revents) return;
    }
  }
  void Handle(const XEvent &ev) {
    if (ev.type == SelectionNotify) {
      std::string bytes;
      const bool got = ev.xselection.property != 0 && Take(&bytes);
      Reply(finished_, got ? 1 : 0, got ? long(copy_) : 0, 0);
      Tell([&](Seen &s) {
        s.fetched = got;
        s.bytes = bytes;
      });
      return;
    }
    if (ev.type != ClientMessage) return;
    const XClientMessageEvent &m = ev.xclient;
    if (m.message_type == enter_) {
      source_ = Window(m.data.l[0]);
      std::vector<Atom> types;
      if (m.data.l[1] & 1) {
        types = TypeList(source_);
      } else {
        for (int k = 2; k <= 4; ++k)
          if (m.data.l[k]) types.push_back(Atom(m.data.l[k]));
      }
      accepts_ = false;
      std::vector<std::string> names;
      for (Atom t : types) {
        accepts_ = accepts_ || t == wanted_;
        char *n = XGetAtomName(d_, t);
        names.push_back(n ? n : "");
        if (n) XFree(n);
      }
      Tell([&](Seen &s) {
        ++s.enters;
        s.types = names;
      });
    } else if (m.message_type == position_) {
      Reply(status_, accepts_ ? 1 : 0, 0, accepts_ ? long(copy_) : 0);
      Tell([](Seen &s) { ++s.positions; });
    } else if (m.message_type == leave_) {
      Tell([](Seen &s) { ++s.leaves; });
    } else if (m.message_type == drop_) {
      XConvertSelection(d_, selection_, wanted_, property_, win_, Time(m.data.l[2]));
      XFlush(d_);
      Tell([](Seen &s) { ++s.drops; });
    }
  }
  // A status carries the action in l[4], a finish in l[2].
  void Reply(Atom type, long l1, long l2, long l4) { SendXdnd(d_, source_, type, win_, l1, l2, 0, l4); }
  std::vector<Atom> TypeList(Window source) {
    std::vector<Atom> out;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d_, source, typeList_, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 32)
      for (unsigned long k = 0; k < n; ++k) out.push_back(Atom(reinterpret_cast<const long *>(data)[k]));
    if (data) XFree(data);
    return out;
  }
  bool Take(std::string *out) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    bool ok = XGetWindowProperty(d_, win_, property_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after,
                                 &data) == Success &&
              data && format == 8;
    if (ok) out->assign(reinterpret_cast<const char *>(data), n);
    if (data) XFree(data);
    return ok;
  }
  template <typename F>
  void Tell(F change) {
    std::lock_guard<std::mutex> g(lock_);
    change(seen_);
    changed_.notify_all();
  }

  X11PeerThread peer_;
  Display *const d_ = peer_.display();
  Window win_ = 0, source_ = 0;
  Atom aware_ = 0, enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0, leave_ = 0, selection_ = 0,
       copy_ = 0, typeList_ = 0, property_ = 0, wanted_ = 0;
  bool accepts_ = false;
  std::mutex lock_;
  std::condition_variable changed_;
  Seen seen_;
};

}  // namespace vexa_test
