// A reparenting window manager, as the desktops' managers are: on a connection and a thread of
// its own it takes the root's redirects, puts each window that asks to be mapped into a frame
// of its own (so our top-level windows stop being siblings of each other), maps both, and
// raises or lowers the frame when a window asks to be restacked. As the desktops' managers do, it
// places a frame by the client's window gravity (NorthWest unless its normal hints say
// otherwise: the frame's corner where the client asked to be, the client under the title),
// tells the frame's size in _NET_FRAME_EXTENTS and each move in a synthetic ConfigureNotify of
// root coordinates; the user's drags and maximising are asked of it by the test. It lists its
// clients in _NET_CLIENT_LIST, and a client another program asks to activate
// (_NET_ACTIVE_WINDOW) has its frame raised. Header-only;
// include it after the test framework's headers (Xlib's macros would break them).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "x11_peer_thread.h"

namespace vexa_test {

class FakeWindowManager {
 public:
  static constexpr int kTitleHeight = 12;  // the frame's strip above the client
  static constexpr int kBorder = 3;        // its edge left, right and below, gone while maximised

  explicit FakeWindowManager(const std::string &display) : peer_(display) {
    if (!peer_.ready()) return;
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d_, False);
    peer_.Start([this] { Run(); });
  }
  ~FakeWindowManager() { peer_.Stop(); }
  FakeWindowManager(const FakeWindowManager &) = delete;
  FakeWindowManager &operator=(const FakeWindowManager &) = delete;
  bool ok() const { return peer_.running(); }

  // The frame a client was put in, 0 while it has none.
  Window FrameOf(Window client) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = frames_.find(client);
    return it == frames_.end() ? 0 : it->second;
  }

  // The clients asked to be activated, in order.
  std::vector<Window> Activated() {
    std::lock_guard<std::mutex> g(lock_);
    return activated_;
  }
  // The user dragged the frame so that its corner is at (left, top) of the root.
  void MoveFrame(Window client, int left, int top) {
    std::lock_guard<std::mutex> g(calls_);
    const Window frame = FrameOf(client);
    if (!frame) return;
    XMoveWindow(d_, frame, left, top);
    TellPlace(client);
  }
  // The user maximised the window: its frame fills the root.
  void Maximise(Window client) {
    std::lock_guard<std::mutex> g(calls_);
    const Window frame = FrameOf(client);
    if (!frame) return;
    XWindowAttributes root;
    XGetWindowAttributes(d_, DefaultRootWindow(d_), &root);
    XMoveResizeWindow(d_, frame, 0, 0, unsigned(root.width), unsigned(root.height));
    XMoveResizeWindow(d_, client, 0, kTitleHeight, unsigned(root.width), unsigned(root.height - kTitleHeight));
    SetExtents(client, 0);
    TellPlace(client);
  }

 private:
  void Run() {
    for (;;) {
      {
        std::lock_guard<std::mutex> g(calls_);
        while (XPending(d_) > 0) {
          XEvent ev;
          XNextEvent(d_, &ev);
          Handle(ev);
        }
      }
      pollfd p[2] = {{ConnectionNumber(d_), POLLIN, 0}, {peer_.stopFd(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents & POLLIN) return;
    }
  }
  // Whether the client asked for its place to be its own, not its frame's.
  bool AsksStatic(Window client) {
    XSizeHints h{};
    long supplied = 0;
    return XGetWMNormalHints(d_, client, &h, &supplied) && (h.flags & PWinGravity) && h.win_gravity == StaticGravity;
  }
  // The frame's corner for a client that asks to be at (x, y).
  int FrameLeft(Window client, int x) { return AsksStatic(client) ? x - kBorder : x; }
  int FrameTop(Window client, int y) { return AsksStatic(client) ? y - kTitleHeight : y; }
  void SetExtents(Window client, long border) {
    const long extents[4] = {border, border, kTitleHeight, border};  // left, right, top, bottom
    XChangeProperty(d_, client, XInternAtom(d_, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(extents), 4);
  }
  // What the ICCCM asks of a manager after it moved a client's frame.
  void TellPlace(Window client) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, client, &a)) return;
    int left = 0, top = 0;
    Window child;
    XTranslateCoordinates(d_, client, DefaultRootWindow(d_), 0, 0, &left, &top, &child);
    XEvent ev{};
    ev.xconfigure.type = ConfigureNotify;
    ev.xconfigure.event = ev.xconfigure.window = client;
    ev.xconfigure.x = left;
    ev.xconfigure.y = top;
    ev.xconfigure.width = a.width;
    ev.xconfigure.height = a.height;
    XSendEvent(d_, client, False, StructureNotifyMask, &ev);
    XSync(d_, False);
  }
  void Handle(const XEvent &ev) {
    switch (ev.type) {
      case ClientMessage: {
        if (ev.xclient.message_type != XInternAtom(d_, "_NET_ACTIVE_WINDOW", False)) break;
        const Window client = ev.xclient.window;
        {
          // Told before it shows: a test that sees the window raised finds it activated.
          std::lock_guard<std::mutex> g(lock_);
          activated_.push_back(client);
        }
        if (const Window frame = FrameOf(client)) XRaiseWindow(d_, frame);
        XSync(d_, False);
        break;
      }
      case MapRequest: {
        const Window client = ev.xmaprequest.window;
        Window frame = FrameOf(client);
        if (!frame) {
          XWindowAttributes a;
          if (!XGetWindowAttributes(d_, client, &a)) return;
          frame = XCreateSimpleWindow(d_, DefaultRootWindow(d_), FrameLeft(client, a.x), FrameTop(client, a.y),
                                      unsigned(a.width + 2 * kBorder), unsigned(a.height + kTitleHeight + kBorder), 0,
                                      0, 0x808080);
          XSelectInput(d_, frame, SubstructureRedirectMask);
          XReparentWindow(d_, client, frame, kBorder, kTitleHeight);
          SetExtents(client, kBorder);
          std::lock_guard<std::mutex> g(lock_);
          frames_[client] = frame;
          clients_.push_back(long(client));
        }
        // The clients it manages, as EWMH managers list them on the root.
        XChangeProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(clients_.data()),
                        int(clients_.size()));
        XMapWindow(d_, client);
        XMapRaised(d_, frame);
        TellPlace(client);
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
          if (geometry & (CWWidth | CWHeight)) {
            XConfigureWindow(d_, r.window, geometry & (CWWidth | CWHeight), &c);
            XWindowAttributes a;
            if (XGetWindowAttributes(d_, r.window, &a))
              XResizeWindow(d_, frame, unsigned(a.width + 2 * kBorder), unsigned(a.height + kTitleHeight + kBorder));
          }
          if (geometry & (CWX | CWY)) {
            XWindowChanges f{};
            f.x = FrameLeft(r.window, r.x);
            f.y = FrameTop(r.window, r.y);
            XConfigureWindow(d_, frame, geometry & (CWX | CWY), &f);
          }
          if (r.value_mask & CWStackMode) {
            if (r.detail == Above) XRaiseWindow(d_, frame);
            if (r.detail == Below) XLowerWindow(d_, frame);
          }
          if (geometry) TellPlace(r.window);
        }
        XSync(d_, False);
        break;
      }
    }
  }

  X11PeerThread peer_;
  Display *const d_ = peer_.display();
  std::mutex lock_;
  std::mutex calls_;  // the connection, shared by the manager's thread and the test's asks
  std::map<Window, Window> frames_;  // client -> frame
  std::vector<Window> activated_;
  std::vector<long> clients_;  // in the order they were first mapped
};

}  // namespace vexa_test
