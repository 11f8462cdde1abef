// The built-in data router: blocks of media data passed inside the program from source ports
// to destination ports, as a routing matrix does. A router has one level per data format; a
// level has numbered source and destination ports; a cross-point connects one source to one
// destination of the level, and every block the source's socket pushes reaches every
// destination connected to it (on that level and on the levels made after it). Sockets are
// the endpoints code registers; each hears connections, disconnections and data through its
// hook (messages below). Nothing in the program makes sockets yet; the transcode relay is
// the router's one user.
//
// Threads: every call on the main thread, except GVR_SOCKET_POST and
// GVR_SOCKET_POST_DESCRIPTION, which any thread may call: their items wait in a locked queue
// that the "GVR" idle hook (_GVR_IDLE) delivers on the main thread.
//
// Errors: calls answer false or null.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "def_datadescription.h"
#include "qx_async.h"
#include "qx_mem_ext.h"
#include "qx_types.h"

struct GVR_SOCKET;
struct GVR_ROUTER;

// (message, the counted name the message names, a, b, c, d, user value, e, f) -> s32.
using GVR_SOCKET_HOOK = s32 (*)(s32 message, ConstStringPtr name, void *a, void *b, void *c, void *d, void *user,
                                void *e, void *f);
// (router, source, destination, event, source number, destination number, level, user) -> u8.
using GVR_EVENT_HOOK = u8 (*)(GVR_ROUTER *router, GVR_SOCKET *source, GVR_SOCKET *destination, s32 event, u16 source_no,
                              u16 destination_no, u16 level, void *user);

enum : s32 {
  kGVR_MSG_TIMED = 1,         // timed source: its period elapsed; reply 1 pushes its buffer
  kGVR_MSG_DATA = 2,          // destination: a data block
  kGVR_MSG_DESCRIPTION = 3,   // destination: a data description
  kGVR_MSG_CONNECTED = 5,     // the other side's name
  kGVR_MSG_JOINED = 6,        // source: a destination joined
  kGVR_MSG_DISCONNECTED = 7,  // the other side's name
  kGVR_MSG_LEFT = 8,          // source: a destination left
};
enum : s32 {
  kGVR_EVENT_CONNECTED = 1,
  kGVR_EVENT_DISCONNECTED = 2,
};
enum : s32 {
  kGVR_PORT_SOURCE = 1,
  kGVR_PORT_DESTINATION = 2,
};
constexpr s32 kGVR_STATE_TIMED = 3;
// Block flags.
enum : u32 {
  kGVR_FLAG_DESCRIPTION = 0x1,
  kGVR_FLAG_NEW_NAME = 0x8,   // the description carries a new socket name at its third byte
  kGVR_FLAG_TIME_STAMP = 0x10,
};
constexpr u32 kGVR_OVERFLOW = 0x1;
constexpr u16 kGVR_DESCRIPTION_BYTES = 1276;

struct GVR_PORT {
  GVR_SOCKET *socket;
  u16 number;
  GVR_PORT *source;  // a destination's connected source port, or null
};

struct GVR_LEVEL {
  Str63 name;
  u32 dataFormat;
  u16 number;
  std::vector<GVR_PORT *> sources, destinations;
};

struct QX_WINDOW;
struct N_TREEVIEW;
struct GVR_ROUTER {
  std::vector<GVR_LEVEL *> levels;
  Str63 name;
  QX_WINDOW *monitor;  // the monitor window, null while it is closed
  u8 crossPointsChanged, levelsChanged;
  N_TREEVIEW *tree;    // the monitor's tree view
  u16 destinationIcon, levelIcon, sourceIcon;
  u8 ratesChanged;
  QX_ASYNC_TASK *task;  // every second while the monitor is open
  GVR_EVENT_HOOK eventHook;
  void *eventUser;
};

struct GVR_SOCKET {
  u16 connections;   // source: destinations fed; destination: 1 when connected
  u32 queueTotal;    // bytes pushed from the queue
  u32 timerTotal;    // bytes produced by the timer
  u32 thisSecond, lastSecond;
  u32 delivered;     // blocks delivered to destinations
  u32 overflow;      // bit 0: overflowed
  u32 dropOnOverflow;  // bit 0: drop blocks while overflowed
  s32 kind;          // kGVR_PORT_*
  s32 state;         // kGVR_STATE_TIMED: a timed source
  Str63 name;
  u32 dataFormat;
  u32 bytesPerPeriod;
  u32 period;        // frames
  u64 timeStamp;     // of the last block delivered
  u32 periodCounter;
  u8 description[kGVR_DESCRIPTION_BYTES];  // the last one, its length in its first two bytes
  GVR_SOCKET_HOOK hook;
  void *user;
  MEM_OBJ *buffer;   // a timed source's
};

// A router (newest first in the list; the first made is the default). Null when memory ran out.
GVR_ROUTER *GVR_ROUTER_NEW(ConstStringPtr name);
// 0 or -1: the default router, made as "Built-in Router" when there is none; otherwise the
// router when it is in the list, else null.
GVR_ROUTER *GVR_ROUTER_GET(std::intptr_t router);
bool GVR_ROUTER_SET_CROSS(std::intptr_t router, u16 source, u16 destination, u16 level);
bool GVR_ROUTER_DEL_PORT(GVR_SOCKET *socket);
bool GVR_SOCKET_UNREGISTER(GVR_SOCKET **socket);

// Registering sockets and their ports (for the router's users).
GVR_SOCKET *GVR_SOCKET_REGISTER(ConstStringPtr name, u32 data_format, s32 kind, GVR_SOCKET_HOOK hook, void *user);
// The socket's port of that number on its level of the router; false when the number is
// taken on that side of the level or memory ran out.
bool GVR_ROUTER_ADD_PORT(GVR_ROUTER *router, GVR_SOCKET *socket, u16 number);
// Any thread: a block (the item holds a reference to buffer until it is delivered) or a
// description (copied) for the socket's destinations.
bool GVR_SOCKET_POST(GVR_SOCKET *socket, MEM_OBJ *buffer, u32 flags, u32 size, const u64 *time_stamp, u32 extra);
bool GVR_SOCKET_POST_DESCRIPTION(GVR_SOCKET *socket, const DEF_DATADESCRIPTION *desc, ConstStringPtr new_name);

// Internal steps, callable by tests.
bool _GVR_INIT();
void _GVR_IDLE(void *user);
void _GVR_TIMER(s32 result, void *user);
void _GVR_ROUTER_TASKS(GVR_ROUTER *router);
GVR_LEVEL *_GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(GVR_ROUTER *router, u32 data_format);
bool _GVR_ROUTER_PUSH_DATA(GVR_SOCKET *socket, void *data, u32 size, u32 flags, MEM_OBJ *buffer, const u64 *time_stamp,
                           u32 extra);
// The monitor window (gvr_router_monitor.cpp): levels, ports, connections, descriptions and
// rates in a tree view, and fields that set a cross-point by number. Opened with each router
// where windows can be made; a router works the same without it.
bool _GVR_ROUTER_MONITOR_OPEN(GVR_ROUTER *router);
void _GVR_ROUTER_MONITOR_CLOSE(GVR_ROUTER *router);
s32 _GVR_ROUTER_MONITOR_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, struct QX_ELEMENT *element, void *ptr,
                             void *data);
struct N_TV_ITEM;
s32 _GVR_ROUTER_MONITOR_HOOK_TV(N_TREEVIEW *tv, s32 message, N_TV_ITEM *item, void *itemData, void *p1, void *p2,
                                void *p3, void *user);
u8 _GVR_ROUTER_MONITOR_CLEANUP(QX_WINDOW *window, u16 *width, u16 *height);
// The text of a monitor row's column (the tree item's kind and data).
void _GVR_ROUTER_MONITOR_CELL(const GVR_ROUTER *router, u32 kind, const void *data, s16 column, Str255 out);
// Queued items not yet delivered.
std::size_t _GVR_QUEUED();
// Forgets every router and socket (tests).
void _GVR_RESET();
