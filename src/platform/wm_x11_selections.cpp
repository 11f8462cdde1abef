// The X11 back end's selections: the CLIPBOARD owned and read, files dropped from the desktop
// (an XDND target) and drags out to other clients (an XDND source).
#include "wm_x11_internal.h"

#if VEXA_HAVE_X11

#include <X11/Xatom.h>

#include <chrono>
#include <condition_variable>

#include "cp1252.h"
#include "file_url.h"

namespace x11_detail {

// ---- the clipboard (CLIPBOARD selection) --------------------------------------------------
// What the program offers while it owns the selection; changed with gXCalls held (the service
// thread answers requests with it while it pumps).
std::atomic<bool> gClipOwned{false};
bool gClipHasText = false;
std::string gClipText;  // UTF-8

// One read of another client's selection at a time: the main thread asks, the service thread
// hands over what arrived.
struct SelectionRead {
  std::mutex lock;
  std::condition_variable done;
  bool waiting = false, arrived = false, ok = false;
  Atom selection = 0;  // the one asked for
  std::string bytes;
  Atom type = 0;
};
SelectionRead gRead;

std::string latin1_of(const std::string &utf8) {
  std::string out;
  size_t i = 0;
  char32_t c;
  while (i < utf8.size())
    out.push_back(cp1252::decode_utf8(utf8, i, c) && c < 256 ? char(c) : '?');
  return out;
}

std::string utf8_of_latin1(const std::string &latin1) {
  std::string out;
  for (unsigned char c : latin1) cp1252::append_utf8(out, c);
  return out;
}

// The whole of a property in 8-bit items, deleted once read; false for none, an incremental
// transfer or another format.
bool take_property(Window w, Atom property, std::string *out, Atom *type) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(gDisplay, w, property, 0, 0x1000000, True, AnyPropertyType, &actual, &format, &n, &after,
                         &data) != Success)
    return false;
  bool ok = data && format == 8 && after == 0 && actual != atom("INCR");
  if (ok) out->assign(reinterpret_cast<char *>(data), n);
  if (type) *type = actual;
  if (data) XFree(data);
  return ok;
}

bool answer_drag_request(const XSelectionRequestEvent &r, Atom property);

void answer_request(const XSelectionRequestEvent &r) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  reply.xselection.property = 0;
  const Atom property = r.property ? r.property : r.target;  // an old client names none
  if (r.selection == gXdndSelection) {
    if (answer_drag_request(r, property)) reply.xselection.property = property;
  } else if (r.selection == gClipboard && gClipOwned.load()) {
    if (r.target == gTargets) {
      std::vector<Atom> offered{gTargets};
      if (gClipHasText) offered.insert(offered.end(), {gUtf8, gTextUtf8, XA_STRING});
      XChangeProperty(gDisplay, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(offered.data()), int(offered.size()));
      reply.xselection.property = property;
    } else if (gClipHasText && (r.target == gUtf8 || r.target == gTextUtf8 || r.target == XA_STRING)) {
      const std::string bytes = r.target == XA_STRING ? latin1_of(gClipText) : gClipText;
      XChangeProperty(gDisplay, r.requestor, property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
      reply.xselection.property = property;
    }
  }
  XSendEvent(gDisplay, r.requestor, False, NoEventMask, &reply);
  XFlush(gDisplay);
}

// ---- files dropped from the desktop (XDND) --------------------------------------------------
// The drag now over one of our windows; service thread only.
// Whether a place takes files is the program's to say: a position over a window's content is
// asked of the main thread, which answers with WM_DESKTOP_DROP_ANSWER; the status goes to the
// source then.
struct DesktopDrag {
  Window source = 0;
  bool uriList = false;   // the source offers text/uri-list
  bool accepted = false;  // the last status sent accepted the drop
  u32 serial = 0;
  Window ours = 0;        // the window the last position came to
  Point where{0, 0};
  int asked = 0;          // positions asked of the main thread and not answered yet
  bool dropped = false;   // the drop came while an answer was awaited
  Time dropTime = CurrentTime;
};
DesktopDrag gDesk;

// One XDND message from our window `ours` to another client's window.
void send_xdnd(Window to, Atom type, Window ours, long l1, long l2, long l3, long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(ours);
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(gDisplay, to, False, NoEventMask, &ev);
  XFlush(gDisplay);
}

void send_to_source(Atom type, long l1, long l2, long l3, long l4, Window ours) {
  send_xdnd(gDesk.source, type, ours, l1, l2, l3, l4);
}

void finish_desktop_drop(Window ours, bool taken) {
  if (gDesk.source) send_to_source(gXdndFinished, taken ? 1 : 0, taken ? long(gXdndActionCopy) : 0, 0, 0, ours);
  gDesk = DesktopDrag{};
}

// The drop: its list asked for where it was accepted, else the source told it was not taken.
void take_desktop_drop(Time when) {
  if (!gDesk.accepted) {
    finish_desktop_drop(gDesk.ours, false);
    return;
  }
  XConvertSelection(gDisplay, gXdndSelection, gUriList, gDndProp, gDesk.ours, when);
  XFlush(gDisplay);
}

bool offers_uri_list(const XClientMessageEvent &m) {
  if (m.data.l[1] & 1) {  // more than three types: the list is on the source window
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(gDisplay, Window(m.data.l[0]), gXdndTypeList, 0, 1024, False, XA_ATOM, &actual, &format,
                           &n, &after, &data) == Success && data && format == 32) {
      const auto *types = reinterpret_cast<const long *>(data);  // Xlib hands 32-bit items as longs
      for (unsigned long k = 0; k < n; ++k) found = found || Atom(types[k]) == gUriList;
    }
    if (data) XFree(data);
    return found;
  }
  return Atom(m.data.l[2]) == gUriList || Atom(m.data.l[3]) == gUriList || Atom(m.data.l[4]) == gUriList;
}

void desktop_drag(XWin &x, const XClientMessageEvent &m) {
  const Window source = Window(m.data.l[0]);
  if (m.message_type == gXdndEnter) {
    gDesk = DesktopDrag{};
    gDesk.source = source;
    gDesk.uriList = offers_uri_list(m);
    return;
  }
  if (source != gDesk.source) return;  // a message of a drag we were not told about
  if (m.message_type == gXdndPosition) {
    const int rx = int((unsigned long)(m.data.l[2]) >> 16 & 0xFFFF), ry = int(m.data.l[2] & 0xFFFF);
    gDesk.where = Point{s16(ry), s16(rx)};
    gDesk.serial = x.serial;
    gDesk.ours = x.window;
    const bool content = gDesk.uriList && !x.popup && x.serial != kMenuBarWindow && rx >= x.left &&
                         rx < x.left + x.width && ry >= x.top + x.strip && ry < x.top + x.height;
    if (!content) {
      gDesk.accepted = false;
      send_to_source(gXdndStatus, 0, 0, 0, 0, x.window);
      return;
    }
    ++gDesk.asked;
    LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_WIND, kLOOP_WIND_FILES_OVER, kLOOP_HAS_WINDOW | kLOOP_HAS_WHERE);
    e.window = reinterpret_cast<void *>(uintptr_t(x.serial));
    e.where = gDesk.where;
    LOOP_POST_EVENT(e);
  } else if (m.message_type == gXdndLeave) {
    gDesk = DesktopDrag{};
  } else if (m.message_type == gXdndDrop) {
    if (gDesk.asked > 0) {  // decided once the main thread answers
      gDesk.dropped = true;
      gDesk.dropTime = Time(m.data.l[2]);
      return;
    }
    take_desktop_drop(Time(m.data.l[2]));
  }
}

// ---- dragging out to other clients (XDND source) ------------------------------------------
// The offers are read by the service thread when a target asks for them (both under gXCalls);
// the target's replies come on the service thread and are waited for on the main thread.
struct OutgoingDrag {
  std::vector<WM_DRAG_OFFER> offers;
  std::vector<Atom> types;  // of the offers, in order
  Window target = 0;        // the other client's window the drag is over (main thread)
  std::mutex lock;
  std::condition_variable replied;
  bool pending = false;     // a position not answered yet
  bool accepted = false;    // the last answer
};
OutgoingDrag gOut;

// The XDND version a window speaks, 0 for none.
long xdnd_version(Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char *data = nullptr;
  long version = 0;
  Probe probe;  // the window may go while we ask
  if (XGetWindowProperty(gDisplay, w, gXdndAware, 0, 1, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
      data && format == 32 && n == 1)
    version = *reinterpret_cast<const long *>(data);
  if (data) XFree(data);
  return version;
}

// The XDND-aware window of another client under a root point: the outermost on the way down
// from the root (a window manager's frame holds the client's window); 0 over ours or none.
Window xdnd_target_at(int x, int y) {
  Probe probe;  // a window on the way may go while we look
  const Window root = DefaultRootWindow(gDisplay);
  Window w = root;
  for (int depth = 0; depth < 16; ++depth) {
    int cx = 0, cy = 0;
    Window child = 0;
    if (!XTranslateCoordinates(gDisplay, root, w, x, y, &cx, &cy, &child) || !child) return 0;
    if (child == gSelWin || find_xwin(child)) return 0;
    if (xdnd_version(child) >= 3) return child;
    w = child;
  }
  return 0;
}

void outgoing_reply(const XClientMessageEvent &m) {
  if (m.message_type != gXdndStatus) return;
  std::lock_guard<std::mutex> g(gOut.lock);
  if (Window(m.data.l[0]) != gOut.target) return;  // a late reply of a window we left
  gOut.pending = false;
  gOut.accepted = (m.data.l[1] & 1) != 0;
  gOut.replied.notify_all();
}

// A target asks for the drag's data in one of the offered types.
bool answer_drag_request(const XSelectionRequestEvent &r, Atom property) {
  if (r.target == gTargets) {
    std::vector<Atom> offered{gTargets};
    offered.insert(offered.end(), gOut.types.begin(), gOut.types.end());
    XChangeProperty(gDisplay, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(offered.data()), int(offered.size()));
    return true;
  }
  for (size_t k = 0; k < gOut.types.size(); ++k) {
    if (gOut.types[k] != r.target) continue;
    const std::string &bytes = gOut.offers[k].bytes;
    XChangeProperty(gDisplay, r.requestor, property, r.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    return true;
  }
  return false;
}

void selection_event(XEvent &ev) {
  switch (ev.type) {
    case SelectionRequest:
      answer_request(ev.xselectionrequest);
      break;
    case SelectionClear:
      if (ev.xselectionclear.selection == gClipboard && ev.xselectionclear.window == gSelWin) {
        gClipOwned = false;
        gClipHasText = false;
        gClipText.clear();
      }
      break;
    case SelectionNotify: {
      const XSelectionEvent &n = ev.xselection;
      if (n.selection == gXdndSelection) {
        std::string list;
        std::vector<std::string> paths;
        if (n.property && take_property(n.requestor, n.property, &list, nullptr)) paths = FILE_URL_LIST_PATHS(list);
        if (!paths.empty() && gDesk.source) {
          LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_WIND, kLOOP_WIND_DROP_FILES, kLOOP_HAS_WINDOW | kLOOP_HAS_WHERE | kLOOP_HAS_DOCS);
          e.window = reinterpret_cast<void *>(uintptr_t(gDesk.serial));
          e.where = gDesk.where;
          e.docs = std::move(paths);
          LOOP_POST_EVENT(e);
          finish_desktop_drop(n.requestor, true);
        } else {
          finish_desktop_drop(n.requestor, false);
        }
        break;
      }
      if (n.requestor != gSelWin) break;
      std::lock_guard<std::mutex> g(gRead.lock);
      if (!gRead.waiting || n.selection != gRead.selection) break;  // an answer that came after we stopped waiting
      gRead.ok = n.property && take_property(gSelWin, n.property, &gRead.bytes, &gRead.type);
      gRead.arrived = true;
      gRead.done.notify_all();
      break;
    }
  }
}

// Asks the owner for the selection in that form and waits for the service thread to hand it
// over; false when it is refused or no answer comes.
bool read_selection_as(Atom selection, Atom target, std::string *out) {
  {
    std::lock_guard<std::mutex> calls(gXCalls);
    if (!usable() || XGetSelectionOwner(gDisplay, selection) == 0) return false;
    std::lock_guard<std::mutex> g(gRead.lock);
    gRead.waiting = true;
    gRead.selection = selection;
    gRead.arrived = gRead.ok = false;
    gRead.bytes.clear();
    XConvertSelection(gDisplay, selection, target, gClipProp, gSelWin, CurrentTime);
    XFlush(gDisplay);
  }
  std::unique_lock<std::mutex> g(gRead.lock);
  gRead.done.wait_for(g, std::chrono::seconds(5), [] { return gRead.arrived || gLost.load(); });
  gRead.waiting = false;
  if (!gRead.arrived || !gRead.ok) return false;
  *out = std::move(gRead.bytes);
  return true;
}

void reset_selections() {
  gClipOwned = false;
  gClipHasText = false;
  gClipText.clear();
  gOut.offers.clear();
  gOut.types.clear();
  gOut.target = 0;
  gOut.pending = gOut.accepted = false;
  gDesk = DesktopDrag{};
}

// A selection's text as UTF-8, asked for as such first and else as Latin-1.
bool read_text(Atom selection, std::string *utf8) {
  std::string bytes;
  if (read_selection_as(selection, gUtf8, &bytes)) {
    *utf8 = std::move(bytes);
    return true;
  }
  if (!read_selection_as(selection, XA_STRING, &bytes)) return false;
  *utf8 = utf8_of_latin1(bytes);
  return true;
}

}  // namespace x11_detail

using namespace x11_detail;

bool WM_CLIPBOARD_SHARED() { return usable(); }

bool WM_DESKTOP_DRAG_SHARED() { return usable(); }

void WM_DESKTOP_DRAG_BEGIN(const std::vector<WM_DRAG_OFFER> &offers) {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return;
  gOut.offers = offers;
  gOut.types.clear();
  for (const WM_DRAG_OFFER &o : offers) gOut.types.push_back(atom(o.type.c_str()));
  XChangeProperty(gDisplay, gSelWin, gXdndTypeList, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(gOut.types.data()), int(gOut.types.size()));
  XSetSelectionOwner(gDisplay, gXdndSelection, gSelWin, CurrentTime);
  XFlush(gDisplay);
  if (XEventsQueued(gDisplay, QueuedAlready) > 0) _WM_POKE_SERVICE();
}

namespace {

// Our round trips may have read events the service thread has not seen (a target's answer).
void poke_if_queued_locked() {
  if (usable() && XEventsQueued(gDisplay, QueuedAlready) > 0) _WM_POKE_SERVICE();
}

void leave_target_locked() {
  if (gOut.target) send_xdnd(gOut.target, gXdndLeave, gSelWin, 0, 0, 0, 0);
  std::lock_guard<std::mutex> g(gOut.lock);
  gOut.target = 0;
  gOut.pending = gOut.accepted = false;
}

}  // namespace

bool WM_DESKTOP_DRAG_MOVE(Point where) {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable() || gOut.types.empty()) return false;
  const Window target = xdnd_target_at(where.h, where.v);
  poke_if_queued_locked();
  if (target != gOut.target) {
    leave_target_locked();
    if (!target) return false;
    {
      std::lock_guard<std::mutex> g(gOut.lock);
      gOut.target = target;
    }
    const size_t n = gOut.types.size();
    // more than three types: the target reads them from the list on our window
    send_xdnd(target, gXdndEnter, gSelWin, (long(5) << 24) | (n > 3 ? 1 : 0), n > 0 ? long(gOut.types[0]) : 0,
              n > 1 ? long(gOut.types[1]) : 0, n > 2 ? long(gOut.types[2]) : 0);
  }
  {
    std::lock_guard<std::mutex> g(gOut.lock);
    gOut.pending = true;
  }
  send_xdnd(target, gXdndPosition, gSelWin, 0, (long(where.h) << 16) | long(u16(where.v)), CurrentTime,
            long(gXdndActionCopy));
  poke_if_queued_locked();
  std::lock_guard<std::mutex> g(gOut.lock);
  return gOut.accepted;
}

bool WM_DESKTOP_DRAG_DROP() {
  Window target = 0;
  bool accepted = false;
  {
    // the reply to the last position decides; it comes on the service thread
    std::unique_lock<std::mutex> g(gOut.lock);
    gOut.replied.wait_for(g, std::chrono::seconds(5), [] { return !gOut.pending || gLost.load(); });
    target = gOut.target;
    accepted = target && !gOut.pending && gOut.accepted;
  }
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable() || !target) return false;
  if (!accepted) {
    leave_target_locked();
    poke_if_queued_locked();
    return false;
  }
  send_xdnd(target, gXdndDrop, gSelWin, 0, CurrentTime, 0, 0);
  poke_if_queued_locked();
  std::lock_guard<std::mutex> g(gOut.lock);
  gOut.target = 0;
  gOut.pending = gOut.accepted = false;
  return true;
}

void WM_DESKTOP_DROP_ANSWER(bool take) {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable() || !gDesk.source || gDesk.asked == 0) return;  // the drag left meanwhile
  --gDesk.asked;
  gDesk.accepted = take;
  send_to_source(gXdndStatus, take ? 1 : 0, 0, 0, take ? long(gXdndActionCopy) : 0, gDesk.ours);
  if (gDesk.asked == 0 && gDesk.dropped) take_desktop_drop(gDesk.dropTime);
}

void WM_DESKTOP_DRAG_LEAVE() {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return;
  leave_target_locked();
  poke_if_queued_locked();
}

void WM_CLIPBOARD_OWN(const std::string *utf8) {
  std::lock_guard<std::mutex> calls(gXCalls);
  if (!usable()) return;
  gClipHasText = utf8 != nullptr;
  gClipText = utf8 ? *utf8 : std::string();
  XSetSelectionOwner(gDisplay, gClipboard, gSelWin, CurrentTime);
  gClipOwned = XGetSelectionOwner(gDisplay, gClipboard) == gSelWin;
  XFlush(gDisplay);
}

bool WM_CLIPBOARD_OWNED() { return usable() && gClipOwned.load(); }

bool WM_CLIPBOARD_READ(std::string *utf8) {
  if (!utf8 || !usable()) return false;
  if (gClipOwned.load()) {
    std::lock_guard<std::mutex> calls(gXCalls);
    if (!gClipHasText) return false;
    *utf8 = gClipText;
    return true;
  }
  return read_text(gClipboard, utf8);
}

bool WM_PRIMARY_READ(std::string *utf8) { return utf8 && usable() && read_text(XA_PRIMARY, utf8); }

#endif
