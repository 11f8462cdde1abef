// The packet statistics window: its elements built at open, laid out by the window layout
// language, and the connection list's cells.
#include "cls_pad_stats.h"

#include <algorithm>
#include <string>

#include "pstr.h"
#include "qx_core.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_mem.h"
#include "qx_nlcd.h"
#include "qx_nrowv.h"
#include "qx_nvu.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "qx_wind_layout.h"

namespace {

// Opening minimums, applied to each dimension on its own: a view of 600 by 300 opens at 600 by
// 400.
constexpr u16 kOPEN_WIDTH = 520, kOPEN_HEIGHT = 400;
constexpr s16 kSTRINGS = 4561;  // 5-11 the labels
constexpr s16 kGROUP = 29;
constexpr u16 kROW_PADDING = 7;

// Ties a label's element number to the entry of its text in the kSTRINGS list.
struct Label {
  s16 element, entry;
};
// Element numbers don't follow the order of the strings: entry 9 belongs to element 30, which
// lay_out puts in the top row beside the radio buttons.
constexpr Label kLABELS[] = {{1, 5}, {2, 6}, {3, 7}, {4, 8}, {30, 9}, {5, 10}, {17, 11}};

// The six displays and six meters of a direction, alike in both: the displays' digits, the
// meters' styles and ranges.
constexpr s16 kDISPLAY_DIGITS[6] = {11, 8, 8, 9, 3, 3};
// One meter's settings; t1 to t3 go to N_VU_INIT in this order and rise within each row of
// kMETERS.
struct Meter {
  u32 style, t1, t2, t3;
  s32 peakHold;  // 0: left as made
};
constexpr u32 kNEEDLE = kN_VU_PEAK_HOLD | kN_VU_NEEDLE, kBAR = kN_VU_HORIZONTAL | kN_VU_SWAP_COLORS;
constexpr Meter kMETERS[6] = {
    {kNEEDLE, 2500000, 4000000, 5000000, 5},
    {kNEEDLE, 2500000, 4000000, 5000000, 75},
    {kNEEDLE, 250, 400, 500, 5},
    {kNEEDLE, 250, 400, 500, 75},
    {kBAR, 9, 30, 100, 0},
    {kBAR, 9, 30, 100, 0},
};
// Both directions: the elements of their displays, meters and radio button.
struct Direction {
  // A slot here is also the index into kDISPLAY_DIGITS, so slot 0 (elements 6 and 18) gets 11
  // digits and slot 5 (31 and 33) gets 3.
  s16 displays[6];
  // A slot here is also the index into kMETERS, so the order of the numbers matters.
  s16 meters[6];
  s16 radio;
};
// The meters run 7, 9, 8, 10 and not in number order: slots 0 and 1 take the ranges up to 5000000,
// slots 2 and 3 those up to 500. Sorting them would give elements 8 and 9 each other's range.
constexpr Direction kDIRECTIONS[2] = {
    {{6, 11, 12, 14, 15, 31}, {7, 9, 8, 10, 16, 32}, 13},
    {{18, 23, 24, 26, 27, 33}, {19, 21, 20, 22, 28, 34}, 25},
};

void add(QX_WINDOW *w, u16 kind, s16 index, ConstStringPtr title) {
  // Only a placeholder: lay_out gives the elements their real places once all of them exist.
  const Rect r{0, 0, 10, 10};
  QX_ELEMENT_ADD(w, kind, u16(index), &r, 0, title, nullptr);
}

// Creates the elements and the row view, without placing them. It has to run before lay_out, which
// refers to them by number and measures the labels made here.
void build(QX_WINDOW *w, CLS_PAD_STATS_WINDOW *s) {
  add(w, kQX_ELEM_KIND_GROUP_BOX, kGROUP, s->title);
  for (const Label &l : kLABELS) add(w, kQX_ELEM_KIND_LABEL, l.element, GETRESSTR(kSTRINGS, l.entry));
  for (const Direction &d : kDIRECTIONS) {
    for (int i = 0; i < 6; ++i) {
      add(w, kQX_ELEM_KIND_USER_ITEM, d.displays[i], nullptr);
      // The display attaches to the user item just added under the same number, so the add comes
      // first.
      N_LC_INIT(nullptr, w, d.displays[i], kN_LC_STYLE_DIGITS, kDISPLAY_DIGITS[i], nullptr, 0);
    }
    for (int i = 0; i < 6; ++i) {
      const Meter &m = kMETERS[i];
      add(w, kQX_ELEM_KIND_USER_ITEM, d.meters[i], nullptr);
      // The peak hold is set only on a meter that was made and has a value for it; the two bars,
      // with 0, are left alone.
      if (N_VU_INIT(nullptr, w, u16(d.meters[i]), m.style, 0, m.t1, m.t2, m.t3) && m.peakHold)
        QX_ELEMENT_SET_PROPERTY_BY_VAL(w, d.meters[i], kN_VU_PROP_PEAK_HOLD, m.peakHold);
    }
    add(w, kQX_ELEM_KIND_RADIO_BUTTON, d.radio, QXP(""));
  }
  add(w, kQX_ELEM_KIND_USER_ITEM, kCLS_PAD_STATS_LIST, nullptr);
  // The last argument comes back as the view's ownerData, which is how the drawing hook finds this
  // window's state.
  s->rows = N_RV_INIT_NEW(w, kCLS_PAD_STATS_LIST, 0, 0, 0, 0, 0, 0, 4, 0, _CLS_PAD_STATS_WIN_HOOK_RV, s);
  if (s->rows) {
    // The padding goes on top of the height the view chose for itself, and the rectangles are then
    // recalculated to follow it.
    s->rows->rowHeight = u16(s->rows->rowHeight + kROW_PADDING);
    _N_RV_CALC_RECTS(s->rows);
    // Without a connection block the list has no rows.
    N_RV_SETMAX_NO_DRAW(s->rows, s->connections ? MEM_DB_OBJCOUNT(s->connections, sizeof(CLS_PAD_STATS_CONNECTION)) : 0);
    N_RV_AUTO_SIZE_COLUMNS(s->rows, 0);
  }
}

// One direction's column of nine rows: its radio button, four displays, the two small displays,
// the four needle meters, and the two bars.
#define DIRECTION_COLUMN(d)                                                                                \
  kQX_LAYOUT_EQUAL, kQX_LAYOUT_TOP, 9, 2, kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].radio,                        \
      kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].displays[0],                                                      \
      kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].displays[1],                                                      \
      kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].displays[2],                                                      \
      kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].displays[3],                                                      \
      kQX_LAYOUT_EQUAL, kQX_LAYOUT_LEFT, 2, 2, kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].displays[4],             \
      kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].displays[5],                                                      \
      kQX_LAYOUT_EQUAL, kQX_LAYOUT_LEFT, 4, 2, kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].meters[0],               \
      kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].meters[1], kQX_LAYOUT_ELEMENT,                                    \
      kDIRECTIONS[d].meters[2], kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].meters[3],                              \
      kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].meters[4], kQX_LAYOUT_ELEMENT, kDIRECTIONS[d].meters[5]

// The labels' column is as wide as its widest label draws; the directions share the rest.
s32 label_column_width(QX_WINDOW *w) {
  s32 widest = 0;
  // Measures from the label's left edge to the right end of its erase rectangle, not across its
  // bounds, which start as a placeholder 10 wide. With a left of 16 and an erase right of 96 the
  // label counts 80; an element not found counts nothing.
  for (const Label &l : kLABELS)
    if (const QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(l.element)))
      widest = std::max<s32>(widest, e->eraseRect.right - e->bounds.left);
  return widest;
}

// r null: the window's content rectangle.
void lay_out(QX_WINDOW *w, Rect *r = nullptr) {
  // The dashboard in its group box over the connection list: a column of labels beside the
  // two directions' columns.
  QX_WIND_LAYOUT(w, r,
                 {kQX_LAYOUT_MARGINS, 8, 8, 8, 8,
                  kQX_LAYOUT_SPLIT, kQX_LAYOUT_TOP, kQX_LAYOUT_PERCENT, 65, 200, 60,
                  kQX_LAYOUT_GROUP, kGROUP,
                  kQX_LAYOUT_MARGINS, 8, 18, 8, 8,
                  kQX_LAYOUT_SPLIT, kQX_LAYOUT_LEFT, kQX_LAYOUT_PIXELS, label_column_width(w), 160,
                  kQX_LAYOUT_EQUAL, kQX_LAYOUT_TOP, 9, 2, kQX_LAYOUT_ELEMENT, 30, kQX_LAYOUT_ELEMENT, 1,
                  kQX_LAYOUT_ELEMENT, 2, kQX_LAYOUT_ELEMENT, 3, kQX_LAYOUT_ELEMENT, 4, kQX_LAYOUT_ELEMENT, 5,
                  kQX_LAYOUT_ELEMENT, 17, kQX_LAYOUT_ELEMENT, 0, kQX_LAYOUT_ELEMENT, 0,
                  kQX_LAYOUT_MARGINS, 8, 0, 0, 0,
                  kQX_LAYOUT_EQUAL, kQX_LAYOUT_LEFT, 2, 8,
                  DIRECTION_COLUMN(0),
                  DIRECTION_COLUMN(1),
                  kQX_LAYOUT_MARGINS, 0, 8, 0, 0, kQX_LAYOUT_ELEMENT, kCLS_PAD_STATS_LIST});
}
#undef DIRECTION_COLUMN

// While a size hook is set the window hears no resize message: the hook lays the window out
// at the size it lets the view take.
u8 keep_minimum(QX_WINDOW *w, u16 *width, u16 *height) {
  if (!width || !height) return 0;
  if (*width < 400) *width = kCLS_PAD_STATS_MIN_WIDTH;
  if (*height < kCLS_PAD_STATS_MIN_HEIGHT) *height = kCLS_PAD_STATS_MIN_HEIGHT;
  // Rect runs top, left, bottom, right, so the height comes before the width.
  Rect content{0, 0, s16(*height), s16(*width)};
  // The new size is passed in, since the default would be the window's own content rectangle.
  lay_out(w, &content);
  return 1;
}

// The prefix carries its own separator, so an unknown platform adds nothing and the transport's
// name stands alone.
const char *platform_text(u32 code) {
  switch (code) {
    case FOURCC("UNIX"):
      return "Unix - ";
    case FOURCC("WIN "):
      return "Windows - ";
    case FOURCC("MAC "):
      return "Macintosh - ";
    default:
      return "";
  }
}

// Builds the Method cell: a WIN peer over TCP/IP reads "Windows - TCP/IP @ " and its address. A
// connection without a pipe gets an empty cell.
std::string method_of(const CLS_PIPE *p) {
  if (!p) return std::string();
  // A local pipe returns before the platform is looked at, so it has no prefix.
  if (p->kind == kCLS_KIND_LOCAL) return "Local";
  std::string t = platform_text(p->peerPlatform);
  if (p->kind == kCLS_KIND_TCPIP) {
    Str255 ip;
    CLS_IP2IPS(p->peerAddress, ip);
    return t + "TCP/IP @ " + pstr::text(ip);
  }
  // Every kind left over after local, TCP/IP and AppleTalk reads as Serial.
  return t + (p->kind == kCLS_KIND_APPLETALK ? "AppleTalk" : "Serial");
}

}  // namespace

// Gives the text of one cell, or the column's header when e is null. The out buffer must have room
// for a Str255.
void _CLS_PAD_STATS_CELL(const CLS_PAD_STATS_CONNECTION *e, u16 column, StringPtr out) {
  static const char *const kHEADERS[4] = {"Connections", "Type", "Since", "Method"};
  std::string t;
  if (!e) {
    t = column < 4 ? kHEADERS[column] : "";
  } else if (column == 0) {
    t = pstr::text(e->name);
    // Zero counts are left out: a name "Lab" with 2 in and 0 out reads "Lab (in: 2)".
    if (e->in) t += " (in: " + std::to_string(e->in) + ")";
    if (e->out) t += " (out: " + std::to_string(e->out) + ")";
  } else if (column == 1) {
    t = pstr::text(e->type);
  } else if (column == 2) {
    Str255 since;
    QXT_TO_STRING(&e->since, 0, true, true, true, since);
    t = pstr::text(since);
  } else if (column == 3) {
    t = method_of(e->pipe);
  }
  pstr::set(out, t, 255);
}

// Draws headers and cells with text from _CLS_PAD_STATS_CELL; other kinds of call are ignored.
s32 _CLS_PAD_STATS_WIN_HOOK_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect, u8) {
  auto *s = rv ? static_cast<CLS_PAD_STATS_WINDOW *>(rv->ownerData) : nullptr;
  QX_GDI *g = N_RV_GET_GDI(rv);
  if (!s || !g) return 0;
  Str255 t;
  if (kind == kN_RV_DRAW_HEADER) {
    _CLS_PAD_STATS_CELL(nullptr, column, t);
  } else if (kind == kN_RV_DRAW_CELL) {
    // The count is taken afresh for each cell, because the view's row maximum was set at build and
    // the block may hold fewer by now; a row past its end draws nothing.
    const u32 n = s->connections ? MEM_DB_OBJCOUNT(s->connections, sizeof(CLS_PAD_STATS_CONNECTION)) : 0;
    if (row >= n) return 0;
    _CLS_PAD_STATS_CELL(&s->connections[row], column, t);
    // The colour depends on whether the row is selected and must be set before the string is
    // drawn.
    N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, 1, 1);
  } else {
    return 0;
  }
  DRW_STRING(g, t);
  return 0;
}

// A return skips the standard handler at the end, while a break goes on to it. Without hook data
// every message goes straight there.
s32 _CLS_PAD_STATS_WIN_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                            void *hookData) {
  auto *s = static_cast<CLS_PAD_STATS_WINDOW *>(hookData);
  if (s) switch (message) {
      case kQX_WIND_MSG_OPEN: {
        // The elements come first, since both the size hook and lay_out work on them.
        build(w, s);
        // A size hook already in place is kept.
        if (!w->sizeHook) w->sizeHook = keep_minimum;
        // Made without a resource, it opens wide enough for its labels beside the displays,
        // titled as its box.
        u16 width = 0, height = 0;
        QX_VIEW_GET_SIZE(w->view, &width, &height);
        if (width < kOPEN_WIDTH || height < kOPEN_HEIGHT)
          QX_VIEW_SET_SIZE(w->view, std::max(width, kOPEN_WIDTH), std::max(height, kOPEN_HEIGHT), 0);
        if (s->title[0]) QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, s->title);
        // Needed even after the size change above, which is skipped when the view is already large
        // enough.
        lay_out(w);
        return 0;
      }
      case kQX_WIND_MSG_RESIZE:
        lay_out(w);
        break;
      case kQX_WIND_MSG_CLOSE:
        QX_WIND_HIDE(w);  // kept until its owner destroys it
        // Returns before the standard handler, so the elements, rows and list all stay for the
        // next showing.
        return 1;
      case kQX_WIND_MSG_CLOSED:
        // The owner's flag is cleared here and not on the close message, which only hides the
        // window.
        if (s->ownerFlag) *s->ownerFlag = 0;
        if (s->ownerHook) QX_CORE_HOOK_UNREGISTER(s->ownerHook);
        // Zeroed so that the hook can't be unregistered a second time.
        s->ownerHook = 0;
        MEM_LLD_DISPOSE(&s->list);
        s->rows = nullptr;
        break;
      case kQX_WIND_MSG_ELEMENT_HIT:
        // Clicks on the two directions' radio buttons end here and never reach the standard
        // handler.
        if (index == kDIRECTIONS[0].radio || index == kDIRECTIONS[1].radio) return 0;
        break;
      default:
        break;
    }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}
