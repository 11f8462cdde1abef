// The data router's monitor window: a tree of the router's levels, each with its "Sources" and
// "Destinations" and their ports, columns of connections, descriptions and data rates, and
// three number fields with a button that set a cross-point. Main thread.
//
// The tree's items name their level and port by number, never by pointer: a port removed
// between two redraws is looked up, not found, and drawn empty until the tree is rebuilt.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "def_datadescription.h"
#include "gvr_router.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_ntext.h"
#include "qx_ntv.h"
#include "qx_nrowv.h"
#include "qx_date.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// Shows a router's live state by polling flags in GVR_ROUTER instead of being told of single
// changes. Opening the window starts a one-second task that calls _GVR_ROUTER_TASKS; the window
// hook's idle message then reads levelsChanged, crossPointsChanged and ratesChanged and either
// rebuilds the tree or redraws it. Rows store no text: the tree hook asks _GVR_ROUTER_MONITOR_CELL
// for it at drawing time, so a redraw picks up the sockets' current values. The window and tree
// pointers live in the router and are null while there is nothing to draw.
constexpr u16 kMONITOR_DIALOG = 3952;
constexpr u32 kMONITOR_KIND = 0x4067;
constexpr u32 kMONITOR_ID = FOURCC("gvrn");
constexpr s16 kICON_LEVEL = 3950, kICON_DESTINATION = 3951, kICON_SOURCE = 3952;
constexpr s16 kTREE = 1, kLEVEL = 2, kDESTINATION = 3, kSOURCE = 4, kSET = 5;
constexpr u16 kMIN_WIDTH = 300, kMIN_HEIGHT = 400;
constexpr s16 kCOLUMN_WIDTH = 100, kNAME_WIDTH = 220, kFIELD_WIDTH = 60;
// The order is tied to the case numbers in source_cell: the first title here is column 1, because
// column 0 holds the row names.
constexpr const char *kCOLUMNS[] = {"Connected", "Description", "Bytes/Sec", "bps", "Total RXD", "Total TXD"};

// Tree item kinds.
constexpr u32 kROW_LEVEL = FOURCC("leve"), kROW_SOURCES = FOURCC("levs"), kROW_DESTINATIONS = FOURCC("levd");
constexpr u32 kROW_SOURCE = FOURCC("srcp"), kROW_DESTINATION = FOURCC("dstp");

// Packs both numbers into the item's pointer-sized value, level in the upper 16 bits: level 2,
// port 5 gives 0x20005. It is never an address, so it must be read back through row_level and
// row_port and not dereferenced. Level and group rows pass port 0.
void *row_data(u16 level, u16 port) { return reinterpret_cast<void *>(std::uintptr_t(level) << 16 | port); }
u16 row_level(const void *d) { return u16(reinterpret_cast<std::uintptr_t>(d) >> 16); }
u16 row_port(const void *d) { return u16(reinterpret_cast<std::uintptr_t>(d) & 0xFFFF); }

const GVR_LEVEL *find_level(const GVR_ROUTER *r, u16 number) {
  for (const GVR_LEVEL *l : r->levels)
    if (l->number == number) return l;
  return nullptr;
}

const GVR_PORT *find_port(const std::vector<GVR_PORT *> &side, u16 number) {
  for (const GVR_PORT *p : side)
    if (p->number == number) return p;
  return nullptr;
}

// Cuts at 255 characters, the most a Str255 can hold, so the cell builders can append without
// checking lengths.
void append(StringPtr out, ConstStringPtr text) { STR_ADD_MAX(out, text, 255); }
void append(StringPtr out, const char *text) {
  Str255 t{};
  STR_C2P(text, t);
  append(out, t);
}

void quoted(StringPtr out, ConstStringPtr name) {
  append(out, "\"");
  append(out, name);
  append(out, "\"");
}

// Pads to at least three digits: 7 gives "007", while 1234 stays "1234". The largest u16 takes
// five digits and a terminator, which fits the buffer.
void port_number(StringPtr out, u16 n) {
  char b[8];
  std::snprintf(b, sizeof b, "%03u", unsigned(n));
  append(out, b);
}

void byte_count(StringPtr out, u64 n) {
  Str255 t{};
  BYTECOUNT_TO_STRING(n, t);
  append(out, t);
}

// Appends one column of a source port's row, read from its socket at the moment of drawing. Column
// 0 is handled by the caller, and unknown columns stay empty.
void source_cell(const GVR_PORT *p, s16 column, StringPtr out) {
  const GVR_SOCKET *s = p->socket;
  switch (column) {
    case 1:
      if (s->connections) append(out, "[USED]");
      break;
    case 2:
      // The first two bytes hold the description's length, big-endian; zero means there is none to
      // decode, and the cell stays empty.
      if (bytes::get_u16_be(s->description)) {
        DEF_DATADESCRIPTION d{};
        DEF_DATADESCRIPTION_DECODE(s->description, &d);
        Str255 t{};
        DEF_DATADESCRIPTION_TOSTRING(&d, t);
        append(out, t);
      }
      break;
    case 3:
      byte_count(out, s->lastSecond);
      break;
    case 4:
      // Widened before multiplying: 600,000,000 bytes a second is 4,800,000,000 bits, more than 32
      // bits can hold.
      byte_count(out, u64(s->lastSecond) * 8);
      break;
    case 5:
      byte_count(out, s->timerTotal);
      break;
    case 6:
      byte_count(out, s->queueTotal);
      break;
    default:
      break;
  }
}

// The overflow mark comes first and does not depend on a connection, so an unconnected port can
// read "[OVERFLOW][OFF]". A connected one reads like 001 => "name", with the source's number and
// name.
void destination_cell(const GVR_PORT *p, StringPtr out) {
  if (p->socket->overflow & kGVR_OVERFLOW) append(out, "[OVERFLOW]");
  if (!p->source) {
    append(out, "[OFF]");
    return;
  }
  port_number(out, p->source->number);
  append(out, " => ");
  quoted(out, p->source->socket->name);
  append(out, " ");
}

N_TV_ITEM *add_row(N_TREEVIEW *tv, N_TV_ITEM *parent, u32 kind, u16 level, u16 port) {
  N_TV_ITEM *item = N_TV_ADD_ITEM(tv, parent, row_data(level, port), 0, kind);
  u8 open = 1;
  // New rows start opened, so a rebuild also reopens rows the user had closed.
  if (item) N_TV_SET_ITEM_PROPERTY(tv, item, kN_TV_ITEM_OPENED, &open, 0);
  return item;
}

// Throws away all items and makes them again from the router's lists, which is why it is kept for
// changes of levels or ports; other changes need just a redraw. The flat array is built once all
// rows are in, before drawing.
void rebuild(GVR_ROUTER *r) {
  N_TREEVIEW *tv = r->tree;
  if (!tv) return;
  N_TV_DELETE_ALL(tv, 0);
  for (const GVR_LEVEL *l : r->levels) {
    N_TV_ITEM *level = add_row(tv, nullptr, kROW_LEVEL, l->number, 0);
    N_TV_ITEM *sources = add_row(tv, level, kROW_SOURCES, l->number, 0);
    for (const GVR_PORT *p : l->sources) add_row(tv, sources, kROW_SOURCE, l->number, p->number);
    N_TV_ITEM *destinations = add_row(tv, level, kROW_DESTINATIONS, l->number, 0);
    for (const GVR_PORT *p : l->destinations) add_row(tv, destinations, kROW_DESTINATION, l->number, p->number);
  }
  N_TV_BUILD_ARRAY(tv);
  N_TV_DRAW(tv);
}

void build_window(QX_WINDOW *w, GVR_ROUTER *r) {
  N_TN_INIT(nullptr, w, kLEVEL, QXP("Level"), kN_TN_TYPE_INT, kN_TN_FLAG_SINGLE_LINE, nullptr, nullptr, kFIELD_WIDTH, 1,
            65535);
  N_TN_INIT(nullptr, w, kDESTINATION, QXP("Destination"), kN_TN_TYPE_INT, kN_TN_FLAG_SINGLE_LINE, nullptr, nullptr,
            kFIELD_WIDTH, 1, 65535);
  N_TN_INIT(nullptr, w, kSOURCE, QXP("Source"), kN_TN_TYPE_INT, kN_TN_FLAG_SINGLE_LINE, nullptr, nullptr, kFIELD_WIDTH,
            0, 65535);
  for (s16 f : {kLEVEL, kDESTINATION, kSOURCE}) QX_WIND_ADD_FOCUS(w, f);
  r->tree = N_TV_NEW(w, kTREE, QXP("Router Status"), 16, 18, _GVR_ROUTER_MONITOR_HOOK_TV,
                     kN_TV_FLAG_HSCROLL | 0x20 | kN_TV_FLAG_COLUMN_LINES | kN_TV_FLAG_PANE_STYLE | kN_TV_FLAG_NO_DRAG,
                     r);
  // Without a tree the number fields still work; the idle and size code test r->tree for this
  // case.
  if (!r->tree) return;
  N_TV_ADD_ICON(r->tree, kICON_LEVEL, 16, 16, &r->levelIcon);
  N_TV_ADD_ICON(r->tree, kICON_DESTINATION, 16, 16, &r->destinationIcon);
  N_TV_ADD_ICON(r->tree, kICON_SOURCE, 16, 16, &r->sourceIcon);
  for (const char *c : kCOLUMNS) {
    Str63 title{};
    STR_C2P(c, title);
    N_TV_ADD_COLUMN(r->tree, title, kCOLUMN_WIDTH, 0);
  }
  // The names' column as wide as a level's row needs; the six after it scroll into view.
  r->tree->rv.columns[0].width = kNAME_WIDTH;
  // The width above was written straight into the row view, so its rectangles must be worked out
  // again.
  _N_RV_CALC_RECTS(&r->tree->rv);
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_SIZE_HOOK, 0, reinterpret_cast<void *>(_GVR_ROUTER_MONITOR_CLEANUP));
}

// Clamps instead of truncating: 70000 becomes 65535, where a plain cast would give 4464 and
// address another port.
u16 field(QX_WINDOW *w, s16 index) {
  u32 v = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(w, index, kQX_VALTYPE_U32, &v);
  return u16(std::min<u32>(v, 0xFFFF));
}

void every_second(s32, void *user) {
  auto *r = static_cast<GVR_ROUTER *>(user);
  // The closing message clears r->monitor, and a tick that arrives after that does nothing.
  if (r->monitor) _GVR_ROUTER_TASKS(r);
}

}  // namespace

// Answers true when the window is already open, without making a second one, and false for a null
// router or when no window could be made.
bool _GVR_ROUTER_MONITOR_OPEN(GVR_ROUTER *r) {
  if (!r || r->monitor) return r != nullptr;
  QX_WINDOW *w = QX_WIND_NEW_EXT(kMONITOR_DIALOG, kMONITOR_KIND, _GVR_ROUTER_MONITOR_HOOK, r, 0, nullptr, kMONITOR_ID);
  if (!w) return false;
  r->monitor = w;
  QXD_DURATION second{};
  second.seconds = 1;
  QX_ASYNC_NEW_INTERVAL(&r->task, 0, &second, every_second, r);
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, r->name);
  // Makes the first idle message fill the still empty tree.
  r->levelsChanged = 1;
  QX_WIND_SHOW_PREFERED(w);
  // Without a saved place the preferred show leaves a new window hidden.
  if (!QX_VIEW_IS_VISIBLE(w->view)) QX_WIND_SHOW(w);
  w->menuName[0] = 1;
  w->menuName[1] = '-';
  return true;
}

void _GVR_ROUTER_MONITOR_CLOSE(GVR_ROUTER *r) {
  if (!r) return;
  // The task is stopped before the window goes, so no tick runs against a window being torn down.
  if (r->task) QX_ASYNC_ABORT(r->task, 0);
  r->task = nullptr;
  if (r->monitor) QX_WIND_KILL(r->monitor);
  r->monitor = nullptr;
  r->tree = nullptr;
}

s32 _GVR_ROUTER_MONITOR_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                             void *data) {
  auto *r = static_cast<GVR_ROUTER *>(data);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      if (r) build_window(w, r);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index != kSET) return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
      if (r) GVR_ROUTER_SET_CROSS(reinterpret_cast<std::intptr_t>(r), field(w, kSOURCE), field(w, kDESTINATION),
                                  field(w, kLEVEL));
      return 0;
    case kQX_WIND_MSG_CLOSING:
      if (r && r->tree) {
        // The tree is destroyed before the standard handling of the close, and its pointer cleared
        // so that later idle or size calls skip it.
        N_TV_KILL(r->tree);
        r->tree = nullptr;
      }
      if (r) r->monitor = nullptr;
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
    case kQX_WIND_MSG_IDLE:
      if (!r || !r->tree) return 0;
      // A rebuild draws everything, so it settles all three flags and the plain redraw below is
      // skipped.
      if (r->levelsChanged) {
        r->levelsChanged = 0;
        r->crossPointsChanged = 0;
        r->ratesChanged = 0;
        rebuild(r);
      }
      if (r->crossPointsChanged || r->ratesChanged) {
        r->crossPointsChanged = 0;
        r->ratesChanged = 0;
        N_TV_DRAW(r->tree);
      }
      return 0;
    default:
      QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
      return 0;
  }
}

u8 _GVR_ROUTER_MONITOR_CLEANUP(QX_WINDOW *w, u16 *width, u16 *height) {
  auto *r = static_cast<GVR_ROUTER *>(w->hookData);
  *width = std::max(*width, kMIN_WIDTH);
  *height = std::max(*height, kMIN_HEIGHT);
  Rect tree{};
  QX_ELEMENT_GETPOS(w, kTREE, &tree);
  if (r && r->tree) {
    // Height comes first in this pair, then width. The size is set and read back because the tree
    // may settle on another height: with its top at 60 and a window of 400 it is asked for 340; if
    // it takes 330, the window becomes 391.
    s16 size[2] = {s16(*height - tree.top), s16(*width)};
    N_TV_SET_PROPERTY(r->tree, kN_TV_PROP_SIZE, size, 0);
    N_TV_GET_PROPERTY(r->tree, kN_TV_PROP_SIZE, size);
    *height = u16(size[0] + tree.top + 1);
  }
  return 1;
}

void _GVR_ROUTER_MONITOR_CELL(const GVR_ROUTER *r, u32 kind, const void *data, s16 column, Str255 out) {
  // Emptied first, so a level or port that can't be found leaves a blank cell.
  out[0] = 0;
  const GVR_LEVEL *l = find_level(r, row_level(data));
  if (!l) return;
  if (column == 0) {
    if (kind == kROW_LEVEL) {
      char b[16];
      std::snprintf(b, sizeof b, " Level %u ", unsigned(l->number));
      append(out, b);
      quoted(out, l->name);
    } else if (kind == kROW_SOURCES) {
      append(out, "Sources");
    } else if (kind == kROW_DESTINATIONS) {
      append(out, "Destinations");
    }
  }
  const bool source = kind == kROW_SOURCE;
  // Level and group rows have text in column 0 alone and end here; what follows needs a port.
  if (!source && kind != kROW_DESTINATION) return;
  const GVR_PORT *p = find_port(source ? l->sources : l->destinations, row_port(data));
  if (!p) return;
  if (column == 0) {
    port_number(out, p->number);
    append(out, " ");
    quoted(out, p->socket->name);
    if (!source) append(out, " ");
  } else if (source) {
    source_cell(p, column, out);
  } else if (column == 1) {
    destination_cell(p, out);
  }
}

s32 _GVR_ROUTER_MONITOR_HOOK_TV(N_TREEVIEW *tv, s32 message, N_TV_ITEM *item, void *itemData, void *, void *,
                                void *p3, void *user) {
  auto *r = static_cast<GVR_ROUTER *>(user);
  if (!r || !item) return 1;
  switch (message) {
    case kN_TV_MSG_DRAW_ICON: {
      const u32 kind = item->value;
      if (kind == kROW_LEVEL)
        *static_cast<u16 *>(p3) = r->levelIcon;
      else if (kind == kROW_SOURCE || kind == kROW_SOURCES)
        *static_cast<u16 *>(p3) = r->sourceIcon;
      else if (kind == kROW_DESTINATION || kind == kROW_DESTINATIONS)
        *static_cast<u16 *>(p3) = r->destinationIcon;
      else
        return 2;
      return 1;
    }
    case kN_TV_MSG_DRAW_CELL: {
      Str255 text{};
      // For this message p3 points to the column number, and null counts as column 0; for the icon
      // message it points to where the icon number is written.
      _GVR_ROUTER_MONITOR_CELL(r, item->value, itemData, p3 ? *static_cast<const s16 *>(p3) : 0, text);
      DRW_STRING(N_RV_GET_GDI(&tv->rv), text);
      return 1;
    }
    case kN_TV_MSG_OPEN:
      return 2;
    default:
      return 1;
  }
}
