// The data router: levels, ports and cross-points, blocks pushed from sources to their
// destinations, the queue other threads post into, and the timed sources.
#include "gvr_router.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bytes.h"
#include "def_dataformats.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_str.h"

namespace {

// One post waiting for _GVR_IDLE, of one of two kinds: a data block held by buffer, or, when
// buffer is null, an encoded description carried in the item's own bytes.
struct Item {
  GVR_SOCKET *socket;
  MEM_OBJ *buffer;  // a reference of the item's own, or null: then the description
  std::vector<u8> description;
  u32 flags, size;
  u64 timeStamp;
  u32 extra;
};

// All state the router functions share. queueLock guards queue alone; routers and sockets are read
// and changed without it.
struct Base {
  std::vector<GVR_ROUTER *> routers;  // newest first
  GVR_ROUTER *defaultRouter = nullptr;
  std::vector<GVR_SOCKET *> sockets;
  std::mutex queueLock;
  std::deque<Item> queue;
  QX_ASYNC_TASK *frameTask = nullptr;
  s32 idleHook = 0;
  // idleBusy stops a hook called from _GVR_IDLE from starting a second idle pass inside the first;
  // the two changed flags record that a list was altered.
  u8 idleBusy = 0, socketsChanged = 0, routersChanged = 0;
};

// Null until _GVR_INIT has run and again after _GVR_RESET, so the timer, the idle step and the
// post functions test it first.
Base *gGVRBASE = nullptr;

// The name a message names when that side's port has gone.
const u8 kNO_NAME[1] = {0};

// Copies a length-prefixed string, cutting it to max characters; null becomes the empty string.
// out must hold max + 1 bytes: with max 63, an 80-character name is stored as length 63 and 63
// characters.
void copy_name(StringPtr out, ConstStringPtr in, u8 max) {
  const u8 n = in ? std::min<u8>(in[0], max) : 0;
  out[0] = n;
  if (n) std::memcpy(out + 1, in + 1, n);
}

// A socket without a hook answers 1, which _GVR_TIMER takes as consent to send. The hook receives
// the socket's user value between d and e, not at the end.
s32 call_hook(GVR_SOCKET *s, s32 message, ConstStringPtr name, void *a = nullptr, void *b = nullptr, void *c = nullptr,
              void *d = nullptr, void *e = nullptr, void *f = nullptr) {
  if (!s->hook) return 1;
  return s->hook(message, name, a, b, c, d, s->user, e, f);
}

GVR_LEVEL *level_by_number(GVR_ROUTER *r, u16 number) {
  for (GVR_LEVEL *l : r->levels)
    if (l->number == number) return l;
  return nullptr;
}

GVR_PORT *port_by_number(const std::vector<GVR_PORT *> &ports, u16 number) {
  for (GVR_PORT *p : ports)
    if (p->number == number) return p;
  return nullptr;
}

// Compares addresses and never looks inside p, so it can be asked about a port that a hook has
// just removed. The level itself must still exist.
bool port_exists(const GVR_LEVEL *l, const GVR_PORT *p) {
  return std::find(l->sources.begin(), l->sources.end(), p) != l->sources.end() ||
         std::find(l->destinations.begin(), l->destinations.end(), p) != l->destinations.end();
}

// A missing side is reported as a null socket with port number 0, a number GVR_ROUTER_ADD_PORT
// refuses to real ports.
u8 call_event_hook(GVR_ROUTER *r, GVR_PORT *source, GVR_PORT *destination, s32 event, u16 level) {
  if (!r->eventHook) return 1;
  return r->eventHook(r, source ? source->socket : nullptr, destination ? destination->socket : nullptr, event,
                      source ? source->number : 0, destination ? destination->number : 0, level, r->eventUser);
}

GVR_ROUTER *resolve(std::intptr_t router) { return GVR_ROUTER_GET(router); }

// The first two description bytes hold its length, most significant first. _GVR_IDLE writes them
// when it stores a description, and zero is read as none stored.
u16 stored_length(const GVR_SOCKET *s) { return bytes::get_u16_be(s->description); }

void free_port(GVR_PORT *p) { delete p; }

}  // namespace

// Runs on first use from the router and socket constructors; later calls return at once. The base
// is in place before the timer and idle hook are registered, because both callbacks do nothing
// without it.
bool _GVR_INIT() {
  if (gGVRBASE) return true;
  gGVRBASE = new (std::nothrow) Base();
  if (!gGVRBASE) return false;
  QXD_DURATION frame{};
  QXD_MAKE_FROM_FRAMES(&frame, 1);
  // One video frame per tick: the periods counted in _GVR_TIMER are multiples of this interval.
  QX_ASYNC_NEW_INTERVAL(&gGVRBASE->frameTask, 0, &frame, _GVR_TIMER, nullptr);
  gGVRBASE->idleHook =
      QX_CORE_HOOK_REGISTER_EXTENDED(_GVR_IDLE, nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND, QXP("GVR"), 1);
  return true;
}

// Stops the idle hook and the timer before freeing, since their callbacks walk the same lists.
// Ports go before their level and levels before their router; sockets follow because ports point
// at them but do not own them.
void _GVR_RESET() {
  if (!gGVRBASE) return;
  QX_CORE_HOOK_UNREGISTER(gGVRBASE->idleHook);
  if (gGVRBASE->frameTask) QX_ASYNC_ABORT(gGVRBASE->frameTask, 0);
  for (Item &i : gGVRBASE->queue) MEM_OBJ_REFCOUNT_DEC(&i.buffer);
  for (GVR_ROUTER *r : gGVRBASE->routers) {
    _GVR_ROUTER_MONITOR_CLOSE(r);
    for (GVR_LEVEL *l : r->levels) {
      for (GVR_PORT *p : l->sources) free_port(p);
      for (GVR_PORT *p : l->destinations) free_port(p);
      delete l;
    }
    delete r;
  }
  for (GVR_SOCKET *s : gGVRBASE->sockets) {
    MEM_OBJ_REFCOUNT_DEC(&s->buffer);
    delete s;
  }
  delete gGVRBASE;
  gGVRBASE = nullptr;
}

GVR_ROUTER *GVR_ROUTER_NEW(ConstStringPtr name) {
  if (!_GVR_INIT()) return nullptr;
  auto *r = new (std::nothrow) GVR_ROUTER();
  if (!r) return nullptr;
  // Newest first matters to _GVR_ROUTER_PUSH_DATA, which searches the routers in this order. The
  // default router is the first one made and is not replaced by later ones.
  gGVRBASE->routers.insert(gGVRBASE->routers.begin(), r);
  if (!gGVRBASE->defaultRouter) gGVRBASE->defaultRouter = r;
  copy_name(r->name, name, 63);
  gGVRBASE->routersChanged = 1;
  _GVR_ROUTER_MONITOR_OPEN(r);
  return r;
}

// 0 and -1 both name the default router, which is made on demand. Any other value is looked up in
// the list before it is used as a pointer, so an address that is not listed gives null.
GVR_ROUTER *GVR_ROUTER_GET(std::intptr_t router) {
  if (router == 0 || router == -1) {
    if (!_GVR_INIT()) return nullptr;
    return gGVRBASE->defaultRouter ? gGVRBASE->defaultRouter : GVR_ROUTER_NEW(QXP("Built-in Router"));
  }
  if (!gGVRBASE) return nullptr;
  auto *r = reinterpret_cast<GVR_ROUTER *>(router);
  const auto &v = gGVRBASE->routers;
  return std::find(v.begin(), v.end(), r) != v.end() ? r : nullptr;
}

// Returns the level of a data format and creates it when the router has none, so even a plain
// lookup can add a level. The level's number is the format's index in the data format table.
GVR_LEVEL *_GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(GVR_ROUTER *r, u32 data_format) {
  if (!r) return nullptr;
  for (GVR_LEVEL *l : r->levels)
    if (l->dataFormat == data_format) return l;
  auto *l = new (std::nothrow) GVR_LEVEL();
  if (!l) return nullptr;
  u32 cls = 0, index = 0;
  Str255 name{};
  DEF_DATAFORMATS_TYPE2NAME(data_format, &cls, name);
  copy_name(l->name, name, 63);
  DEF_DATAFORMATS_TYPE2IDX(data_format, &index);
  l->dataFormat = data_format;
  l->number = u16(index);
  r->levels.push_back(l);
  r->levelsChanged = 1;
  return l;
}

// Connects a destination to a source of the same level; source 0 only disconnects. Every number is
// checked before anything changes, so false means the cross-points are as they were. Naming the
// source already connected still runs the full disconnect and connect, with all messages.
bool GVR_ROUTER_SET_CROSS(std::intptr_t router, u16 source_no, u16 destination_no, u16 level_no) {
  GVR_ROUTER *r = resolve(router);
  if (!r) return false;
  GVR_LEVEL *l = level_by_number(r, level_no);
  if (!l) return false;
  GVR_PORT *source = source_no ? port_by_number(l->sources, source_no) : nullptr;
  if (source_no && !source) return false;
  GVR_PORT *dest = port_by_number(l->destinations, destination_no);
  if (!dest) return false;
  bool removed = false;
  if (GVR_PORT *old = dest->source) {
    call_hook(dest->socket, kGVR_MSG_DISCONNECTED, old->socket->name);
    // The destination's own hook ran just before and may have deleted the port, so its presence is
    // tested again before the event hook is given it.
    if (port_exists(l, dest)) call_event_hook(r, old, dest, kGVR_EVENT_DISCONNECTED, level_no);
    // The event hook may have taken the destination's port away.
    removed = !port_exists(l, dest);
    // connections on a source counts its destinations. With two connected, the first removal sends
    // LEFT and leaves 1; the second sends LEFT, reaches 0 and sends DISCONNECTED as well. The test
    // for zero keeps the count from going below it if a hook has already undone the connection.
    if (port_exists(l, old) && old->socket->connections != 0) {
      call_hook(old->socket, kGVR_MSG_LEFT, removed ? kNO_NAME : dest->socket->name);
      if (--old->socket->connections == 0)
        call_hook(old->socket, kGVR_MSG_DISCONNECTED, removed ? kNO_NAME : dest->socket->name);
    }
    if (!removed) dest->source = nullptr;
  }
  // With the destination's port gone there is nothing left to connect; the change is still
  // recorded and reported as done.
  if (removed) {
    r->crossPointsChanged = 1;
    return true;
  }
  // Only a source's first destination triggers CONNECTED; JOINED, further down, is sent for each
  // one. dest->source is set after this hook, so a block pushed from inside it does not reach the
  // new destination.
  if (source && ++source->socket->connections == 1) call_hook(source->socket, kGVR_MSG_CONNECTED, dest->socket->name);
  dest->source = source;
  dest->socket->connections = source ? 1 : 0;
  if (source) {
    call_event_hook(r, source, dest, kGVR_EVENT_CONNECTED, level_no);
    call_hook(dest->socket, kGVR_MSG_CONNECTED, source->socket->name);
    // Hands the newcomer the source's last stored description at once; otherwise it would learn
    // the format only when the source posts another.
    if (stored_length(source->socket)) {
      u32 length = kGVR_DESCRIPTION_BYTES;
      call_hook(dest->socket, kGVR_MSG_DESCRIPTION, source->socket->name, nullptr, source->socket->description, &length,
                nullptr);
    }
    call_hook(source->socket, kGVR_MSG_JOINED, dest->socket->name);
  }
  r->crossPointsChanged = 1;
  return true;
}

// Delivers one block or description by calling the hook of each destination connected to the
// socket, passing the data pointer on without copying. Only the first router found with the socket
// as a source is served. True means at least one hook was called.
bool _GVR_ROUTER_PUSH_DATA(GVR_SOCKET *socket, void *data, u32 size, u32 flags, MEM_OBJ *buffer, const u64 *time_stamp,
                           u32 extra) {
  if (!gGVRBASE || !socket) return false;
  for (GVR_ROUTER *r : gGVRBASE->routers) {
    for (std::size_t li = 0; li < r->levels.size(); ++li) {
      GVR_PORT *source = nullptr;
      for (GVR_PORT *p : r->levels[li]->sources)
        if (p->socket == socket) source = p;
      if (!source) continue;
      bool served = false;
      // Walked by index with the size read afresh, so a level that a hook appends does not upset
      // the loop.
      for (std::size_t lj = li; lj < r->levels.size(); ++lj) {
        for (GVR_PORT *d : r->levels[lj]->destinations) {
          if (d->source != source || !d->socket->hook) continue;
          GVR_SOCKET *ds = d->socket;
          const bool description = flags & kGVR_FLAG_DESCRIPTION;
          // A destination in overflow misses blocks only if it also asked for dropping.
          // Descriptions always pass, since later blocks are read by them.
          if (!description && (ds->overflow & kGVR_OVERFLOW) && (ds->dropOnOverflow & kGVR_OVERFLOW)) continue;
          if (time_stamp) ds->timeStamp = *time_stamp;
          // A fresh copy for each destination: the hook gets its address, and a change made by one
          // must not reach the next.
          u32 length = size;
          void *stamp = const_cast<u64 *>(time_stamp);
          void *extra_value = reinterpret_cast<void *>(std::uintptr_t(extra));
          // Counts deliveries, not blocks: one block sent to three destinations adds 3.
          if (!description) socket->delivered += 1;
          call_hook(ds, description ? kGVR_MSG_DESCRIPTION : kGVR_MSG_DATA, ds->name,
                    reinterpret_cast<void *>(std::uintptr_t(flags)), data, &length, buffer, stamp, extra_value);
          served = true;
        }
      }
      return served;
    }
  }
  return false;
}

// Empties the post queue and calls the hooks for each item, in the order posted.
void _GVR_IDLE(void *) {
  if (!gGVRBASE || gGVRBASE->idleBusy) return;
  gGVRBASE->idleBusy = 1;
  // At most 100 items per call, so a steady poster cannot hold the loop forever. With 250 queued,
  // three calls take 100, 100 and 50, the first two asking for another turn at the end.
  for (int round = 0; round < 100; ++round) {
    Item item;
    {
      // The lock covers only taking the item out. It is released before any hook runs, because a
      // hook may post and would need the same lock.
      std::lock_guard<std::mutex> g(gGVRBASE->queueLock);
      if (gGVRBASE->queue.empty()) break;
      item = std::move(gGVRBASE->queue.front());
      gGVRBASE->queue.pop_front();
    }
    GVR_SOCKET *s = item.socket;
    if (item.buffer) {
      s->queueTotal += item.size;
      s->thisSecond += item.size;
      // The item's reference keeps the buffer alive while its destinations hear of it.
      _GVR_ROUTER_PUSH_DATA(s, MEM_OBJ_GET_BASE(item.buffer), item.size, item.flags, item.buffer,
                            (item.flags & kGVR_FLAG_TIME_STAMP) ? &item.timeStamp : nullptr, item.extra);
      MEM_OBJ_REFCOUNT_DEC(&item.buffer);
    } else {
      // Kept in the socket as well as sent, so that GVR_ROUTER_SET_CROSS can give it to
      // destinations connected later. The length then overwrites the first two bytes; the name
      // starts at byte 2.
      std::memcpy(s->description, item.description.data(), kGVR_DESCRIPTION_BYTES);
      bytes::put_u16_be(s->description, kGVR_DESCRIPTION_BYTES);
      const u8 *name = s->description + 2;
      // The comparison takes in the length byte and the characters. An empty name or an unchanged
      // one leaves the socket's name alone.
      if ((item.flags & kGVR_FLAG_NEW_NAME) && name[0] && (name[0] != s->name[0] || std::memcmp(name, s->name, name[0] + 1)))
        copy_name(s->name, name, 63);
      _GVR_ROUTER_PUSH_DATA(s, s->description, kGVR_DESCRIPTION_BYTES, item.flags | kGVR_FLAG_DESCRIPTION, nullptr,
                            nullptr, item.extra);
    }
  }
  bool more;
  {
    std::lock_guard<std::mutex> g(gGVRBASE->queueLock);
    more = !gGVRBASE->queue.empty();
  }
  // Cleared before yielding, as an idle call made during the yield would otherwise return without
  // taking anything.
  gGVRBASE->idleBusy = 0;
  if (more) QX_CORE_YIELD_NO_SLEEP();
}

// Runs once per frame tick and sends a block for each timed source whose period is over.
void _GVR_TIMER(s32, void *) {
  if (!gGVRBASE) return;
  for (GVR_SOCKET *s : gGVRBASE->sockets) {
    if (s->kind != kGVR_PORT_SOURCE || s->state != kGVR_STATE_TIMED) continue;
    // With period 3 the counter passes 1 and 2, and on the third tick it is reset and the source
    // fires. Periods 0 and 1 both fire on every tick.
    if (++s->periodCounter < s->period) continue;
    s->periodCounter = 0;
    // The totals grow even when nothing is connected, so they show the source's nominal rate
    // rather than what was delivered.
    s->timerTotal += s->bytesPerPeriod;
    s->thisSecond += s->bytesPerPeriod;
    if (!s->connections) continue;
    u32 bytes = s->bytesPerPeriod;
    void *base = s->buffer ? MEM_OBJ_GET_BASE(s->buffer) : nullptr;
    // The source's hook can fill the buffer and change the byte count before the block goes out;
    // any answer but 1 skips this period.
    if (call_hook(s, kGVR_MSG_TIMED, s->name, nullptr, base, &bytes, nullptr) == 1)
      _GVR_ROUTER_PUSH_DATA(s, base, bytes, 0, s->buffer, nullptr, 0);
  }
}

// Closes one measuring interval for each source: the bytes counted since the last call become
// lastSecond and the count restarts. ratesChanged is set only when a figure differs from the one
// before.
void _GVR_ROUTER_TASKS(GVR_ROUTER *r) {
  if (!r) return;
  for (GVR_LEVEL *l : r->levels)
    for (GVR_PORT *p : l->sources) {
      GVR_SOCKET *s = p->socket;
      const u32 before = s->lastSecond;
      s->lastSecond = s->thisSecond;
      s->thisSecond = 0;
      if (s->lastSecond != before) r->ratesChanged = 1;
    }
}

// The new socket belongs to the base until GVR_SOCKET_UNREGISTER or _GVR_RESET frees it. It
// carries no data until GVR_ROUTER_ADD_PORT places it on a router.
GVR_SOCKET *GVR_SOCKET_REGISTER(ConstStringPtr name, u32 data_format, s32 kind, GVR_SOCKET_HOOK hook, void *user) {
  if (!_GVR_INIT() || (kind != kGVR_PORT_SOURCE && kind != kGVR_PORT_DESTINATION)) return nullptr;
  auto *s = new (std::nothrow) GVR_SOCKET();
  if (!s) return nullptr;
  copy_name(s->name, name, 63);
  s->dataFormat = data_format;
  s->kind = kind;
  s->hook = hook;
  s->user = user;
  gGVRBASE->sockets.push_back(s);
  gGVRBASE->socketsChanged = 1;
  return s;
}

// Number 0 is refused because GVR_ROUTER_SET_CROSS reads source 0 as no source. Numbers are unique
// per side of a level: source 3 and destination 3 can coexist, two sources 3 cannot.
bool GVR_ROUTER_ADD_PORT(GVR_ROUTER *r, GVR_SOCKET *s, u16 number) {
  if (!r || !s || number == 0) return false;
  GVR_LEVEL *l = _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(r, s->dataFormat);
  if (!l) return false;
  auto &side = s->kind == kGVR_PORT_SOURCE ? l->sources : l->destinations;
  if (port_by_number(side, number)) return false;
  auto *p = new (std::nothrow) GVR_PORT{s, number, nullptr};
  if (!p) return false;
  side.push_back(p);
  r->levelsChanged = 1;
  return true;
}

// Takes the socket's port off every router that has one. Connections are undone through
// GVR_ROUTER_SET_CROSS, so the other side gets its messages and counts stay right. A socket with
// no port anywhere still gives true.
bool GVR_ROUTER_DEL_PORT(GVR_SOCKET *s) {
  if (!gGVRBASE || !s) return false;
  // Iterates over a copy, since hooks called during the disconnection may add routers to the
  // original list.
  for (GVR_ROUTER *r : std::vector<GVR_ROUTER *>(gGVRBASE->routers)) {
    GVR_LEVEL *l = _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(r, s->dataFormat);
    if (!l) return false;
    auto &side = s->kind == kGVR_PORT_SOURCE ? l->sources : l->destinations;
    auto it = std::find_if(side.begin(), side.end(), [s](const GVR_PORT *p) { return p->socket == s; });
    if (it == side.end()) continue;
    GVR_PORT *port = *it;
    if (s->kind == kGVR_PORT_SOURCE) {
      for (GVR_LEVEL *other : r->levels)
        for (GVR_PORT *d : std::vector<GVR_PORT *>(other->destinations))
          if (d->source == port) GVR_ROUTER_SET_CROSS(reinterpret_cast<std::intptr_t>(r), 0, d->number, other->number);
    } else if (port->source) {
      GVR_ROUTER_SET_CROSS(reinterpret_cast<std::intptr_t>(r), 0, port->number, l->number);
    }
    // The disconnection's hooks may have changed the list.
    auto again = std::find(side.begin(), side.end(), port);
    if (again != side.end()) side.erase(again);
    free_port(port);
    gGVRBASE->routersChanged = 1;
    r->levelsChanged = 1;
  }
  return true;
}

// Ends a socket in a fixed order: deliver, disconnect, unlist, drop queued items, free. On success
// the caller's pointer is nulled.
bool GVR_SOCKET_UNREGISTER(GVR_SOCKET **socket) {
  if (!socket || !*socket || !gGVRBASE) return false;
  GVR_SOCKET *s = *socket;
  // Delivers waiting posts while the ports still exist, up to the limit of one idle call. Called
  // from a hook inside _GVR_IDLE, this does nothing.
  _GVR_IDLE(nullptr);
  GVR_ROUTER_DEL_PORT(s);
  *socket = nullptr;
  gGVRBASE->socketsChanged = 1;
  auto &v = gGVRBASE->sockets;
  v.erase(std::remove(v.begin(), v.end(), s), v.end());
  {
    // Items still queued for it (posted after the idle step) are dropped with it.
    std::lock_guard<std::mutex> g(gGVRBASE->queueLock);
    for (auto it = gGVRBASE->queue.begin(); it != gGVRBASE->queue.end();) {
      if (it->socket != s) {
        ++it;
        continue;
      }
      // The item holds its own reference, which no idle step will now give back.
      MEM_OBJ_REFCOUNT_DEC(&it->buffer);
      it = gGVRBASE->queue.erase(it);
    }
  }
  MEM_OBJ_REFCOUNT_DEC(&s->buffer);
  delete s;
  return true;
}

// Queues a block for delivery by _GVR_IDLE and returns without waiting; the destinations' hooks do
// not run here.
bool GVR_SOCKET_POST(GVR_SOCKET *socket, MEM_OBJ *buffer, u32 flags, u32 size, const u64 *time_stamp, u32 extra) {
  if (!gGVRBASE || !socket || !buffer) return false;
  // The caller's time stamp flag is discarded and set again only if a stamp is given, so the flag
  // and the value agree and a stamp of 0 stays valid.
  Item item{socket, buffer, {}, flags & ~u32(kGVR_FLAG_TIME_STAMP), size, 0, extra};
  if (time_stamp) {
    item.flags |= kGVR_FLAG_TIME_STAMP;
    item.timeStamp = *time_stamp;
  }
  // Taken before the item is queued: once it is visible, the idle step may deliver it and drop the
  // reference at once.
  MEM_OBJ_REFCOUNT_INC(buffer);
  {
    std::lock_guard<std::mutex> g(gGVRBASE->queueLock);
    gGVRBASE->queue.push_back(std::move(item));
  }
  QX_ASYNC_THREAD_TASK_WAKE_MAIN();
  return true;
}

// Encodes the description into the item, so the caller's copy is not needed after the return. A
// new name replaces the encoded one at byte 2, and the flag tells _GVR_IDLE to rename the socket
// too.
bool GVR_SOCKET_POST_DESCRIPTION(GVR_SOCKET *socket, const DEF_DATADESCRIPTION *desc, ConstStringPtr new_name) {
  if (!gGVRBASE || !socket || !desc) return false;
  Item item{socket, nullptr, std::vector<u8>(kGVR_DESCRIPTION_BYTES), 0, kGVR_DESCRIPTION_BYTES, 0, 0};
  DEF_DATADESCRIPTION_ENCODE(desc, item.description.data());
  if (new_name && new_name[0]) {
    item.flags |= kGVR_FLAG_NEW_NAME;
    copy_name(item.description.data() + 2, new_name, 63);
  }
  {
    std::lock_guard<std::mutex> g(gGVRBASE->queueLock);
    gGVRBASE->queue.push_back(std::move(item));
  }
  QX_ASYNC_THREAD_TASK_WAKE_MAIN();
  return true;
}

// Counts items still waiting, blocks and descriptions alike; the one being delivered has already
// left the queue.
std::size_t _GVR_QUEUED() {
  if (!gGVRBASE) return 0;
  std::lock_guard<std::mutex> g(gGVRBASE->queueLock);
  return gGVRBASE->queue.size();
}
