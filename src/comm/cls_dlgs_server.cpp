// The packet server settings panel: three pages over a private copy of the server's setup,
// and the serial page's port list whose modem columns change the shared list at once.
#include <algorithm>
#include <map>

#include "cls_dlgs.h"
#include "cls_dlgs_page.h"
#include "cls_server.h"
#include "connect.h"
#include "connect_dlgs.h"
#include "connect_modem.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_nrowv.h"
#include "qx_ntext.h"
#include "qx_pane.h"
#include "qx_res.h"
#include "qx_stddlg_ask.h"
#include "qx_str.h"
#include "qx_wind.h"

namespace {

// Shows a server setup on three tabbed pages and hands the edited copy back on OK.
// CLS_SERVER_PREFS makes a Panel per window, finds it again through the panels map, and passes it
// to the pages as hook data. The page handlers store each change in the Panel's setup as it
// happens, so nothing has to be collected from the pages at the end. The serial page also works on
// the shared port list, whose changes take effect at once and are not undone by leaving without
// OK.
constexpr s16 kPANE_STRINGS = 4560;   // 5-7 TCP/IP fields, 9, 10, 12 page titles, 13 keep-alive
constexpr u32 kPANE_FLAGS = kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_TAB_STYLE;
constexpr u16 kROW_PADDING = 7;
// Bounds both the reading and the zero filling of serialPorts, so it must not exceed that array's
// length.
constexpr u16 kMAX_SERIAL = 92;  // the setup's slots

struct Page {
  u32 key;
  s16 title, ditl;
  QX_WINDOW_HOOK hook;
};
// The key selects a page in the pane; the title is an entry of list 4560.
const Page kPAGES[] = {
    {kCLS_SERVER_PREFS_TCP, 9, 4563, _CLS_SERVER_PREFS_TCP_HOOK},
    {kCLS_SERVER_PREFS_SERIAL, 10, 4565, _CLS_SERVER_PREFS_SER_HOOK},
    {kCLS_SERVER_PREFS_OPTIONS, 12, 4561, _CLS_SERVER_PREFS_OPTIONS_HOOK},
};

// Panel state of one settings window. A window's user value holds 32 bits, too few for a
// pointer here, so the states are found by their window.
struct Panel {
  QX_PANE *pane;
  N_ROWVIEW *ports;
  // The shared port list, not owned by the panel. It is null until the serial page first opens,
  // which is why the functions walking it test it.
  C_SYSTEM *system;
  CLS_SERVER_SETUP setup;
};
std::map<const QX_WINDOW *, Panel *> &panels() {
  static std::map<const QX_WINDOW *, Panel *> m;
  return m;
}
// Null for a window that has not been opened yet or has already closed.
Panel *panel_of(const QX_WINDOW *w) {
  auto it = panels().find(w);
  return it == panels().end() ? nullptr : it->second;
}

// Can run up to three times for one window: on OK, while closing and once closed. The pointer is
// cleared so that a later run does not pass on a pane that is already gone. The row view lies on a
// page of the pane, so its pointer is dropped as well.
void kill_pane(Panel *p) {
  QX_PANE_KILL(p->pane);
  p->pane = nullptr;
  p->ports = nullptr;
}

// Changes the given bit alone: word 5 with flag 4 off becomes 1.
void set_flag(u32 *word, u32 flag, bool v) { *word = v ? (*word | flag) : (*word & ~flag); }

// A title of 0 makes a field without a title. The lowest value accepted is 0.
void number_field(QX_WINDOW *w, s16 index, s16 title, double max) {
  N_TN_INIT(nullptr, w, index, title ? GETRESSTR(kPANE_STRINGS, title) : nullptr, kN_TN_TYPE_INT,
            kN_TN_FLAG_TITLE_ABOVE, nullptr, nullptr, 0, 0, max);
  QX_WIND_ADD_FOCUS(w, index);
}

// ---- TCP/IP page: 1 enabled, 2 port, 3 pipes, 4 the switch, 5 the value at 296 ------------------

void tcp_open(Panel *p, QX_WINDOW *w) {
  number_field(w, 2, 6, 65535);
  number_field(w, 3, 5, 65535);
  number_field(w, 5, 7, 65535);
  qx_element_set_on(w, 1, p->setup.transports & kCLS_SERVER_TCPIP);
  qx_element_set_on(w, 4, p->setup.tcpSwitch & 1);
  qx_element_set_u32(w, 2, p->setup.tcpPort);
  qx_element_set_u32(w, 3, p->setup.tcpPipes);
  qx_element_set_u32(w, 5, p->setup.tcpValue);
}

// Serves check boxes and number fields alike. A box is stored only when it is the element that
// changed, while the three numbers are reread each time.
void tcp_store(Panel *p, QX_WINDOW *w, s16 index) {
  if (index == 1) set_flag(&p->setup.transports, kCLS_SERVER_TCPIP, qx_element_on(w, 1));
  // Only bit 0 belongs to the box; the other bits are kept, so 6 becomes 7 when on and stays 6
  // when off.
  if (index == 4) p->setup.tcpSwitch = u16(qx_element_on(w, 4) ? (p->setup.tcpSwitch | 1) : (p->setup.tcpSwitch & ~1u));
  // Limited before the cast, since 65536 would wrap to 0.
  p->setup.tcpPort = u16(std::min<u32>(qx_element_u32(w, 2), 65535));
  p->setup.tcpPipes = u16(std::min<u32>(qx_element_u32(w, 3), 65535));
  p->setup.tcpValue = u16(std::min<u32>(qx_element_u32(w, 5), 65535));
}

// ---- serial page: 1 enabled, 3 the port list, 4 add, 5 delete --------------------------------

enum : s16 { kSER_ENABLED = 1, kSER_ADD = 4, kSER_DELETE = 5 };

// Walks the linked list, so a row number means the position in the list at this moment and must
// not be kept across an added or deleted port. Null past the end or without a list.
C_PORT *port_at(const Panel *p, u32 row) {
  u32 n = 0;
  for (C_PORT *q = p->system ? p->system->first : nullptr; q; q = reinterpret_cast<C_PORT *>(q->links.next), ++n)
    if (n == row) return q;
  return nullptr;
}

void show_ports(Panel *p) {
  if (!p->ports || !p->system) return;
  N_RV_SETMAX(p->ports, p->system->count);
  // All rows are cleared first, so that only ports named in the setup end up selected.
  for (u32 r = 0; r < p->system->count; ++r) N_RV_SET_SELECTED(p->ports, r, 0, 0);
  // The setup holds port indexes, not rows: with ports 3 and 7 in the list, a stored 7 selects row
  // 1. An index without a matching port selects nothing, and the next store_selection drops it
  // from the setup.
  for (u16 i = 0; i < std::min<u16>(p->setup.serialCount, kMAX_SERIAL); ++i)
    for (u32 r = 0; r < p->system->count; ++r)
      if (const C_PORT *q = port_at(p, r); q && q->index == s16(p->setup.serialPorts[i])) N_RV_SET_SELECTED(p->ports, r, 1, 0);
  N_RV_REDRAW(p->ports);
}

// The setup's serial ports: the selected rows in row order, at most the setup's slots.
void store_selection(Panel *p) {
  u16 n = 0;
  // Stops once 92 ports are stored; selected rows beyond that are left out.
  for (u32 r = 0; p->system && r < p->system->count && n < kMAX_SERIAL; ++r)
    if (N_RV_GET_SELECTED(p->ports, r))
      if (const C_PORT *q = port_at(p, r)) p->setup.serialPorts[n++] = u16(q->index);
  p->setup.serialCount = n;
  // Clears the slots behind the last stored port, so no entry of a longer earlier selection
  // remains.
  std::fill(p->setup.serialPorts + n, p->setup.serialPorts + kMAX_SERIAL, u16(0));
}

// Works on a copy, so a cancelled question or a refused number leaves the text as it was. max
// counts characters without the length byte, so the destination needs max + 1 bytes.
void edit_text(StringPtr text, u8 max, bool dial) {
  Str255 s;
  STR_COPY(s, text);
  if (!QX_STDDLG_ASK_STRING(s, nullptr)) return;
  // Shortens a Pascal string by lowering its length byte: 20 characters typed for a phone number
  // become 15. This comes before the dial check, so the check sees exactly what would be stored.
  if (s[0] > max) s[0] = max;
  if (dial && !_C_MODEM_DIAL_ALLOWED(s)) {
    QX_CORE_MESSAGE(QXP("[SER] A phone number may hold dial characters only"), -1, s, QXP("QX"), 0,
                    kQX_MSG_KIND_ERROR);
    return;
  }
  STR_COPY(text, s);
}

// Changes the shared port itself, not the setup copy. c_port_column_click gets the column first;
// only when it answers false are the two text columns tried.
void double_click(Panel *p, u32 row, s16 column) {
  C_PORT *q = port_at(p, row);
  if (!q) return;
  // The two texts are asked for in a dialog here rather than edited in place.
  if (!c_port_column_click(q, column)) {
    if (column == kC_COLUMN_INIT) edit_text(q->initString, 63, false);
    if (column == kC_COLUMN_PHONE) edit_text(q->phone, 15, true);
  }
  N_RV_REDRAW(p->ports);
}

void serial_open(Panel *p, QX_WINDOW *w) {
  qx_element_set_on(w, kSER_ENABLED, p->setup.transports & kCLS_SERVER_SERIAL);
  // Fetched at each opening of the page. The Panel goes along as the row view's owner data, where
  // the drawing hook finds it.
  p->system = C_GETSYSPTR();
  p->ports = N_RV_INIT_NEW(w, kCLS_SERVER_PREFS_PORT_LIST, 0, 0, 0, 0, 0, 0, kC_COLUMNS, kN_RV_INIT_MULTISELECT,
                           _CLS_SERVER_PREFS_SER_HOOKRV, p);
  if (!p->ports) return;
  p->ports->rowHeight = u16(p->ports->rowHeight + kROW_PADDING);
  // The changed row height calls for new rectangles. Row count and column widths follow without
  // drawing, and show_ports then draws the list with its selection in place.
  _N_RV_CALC_RECTS(p->ports);
  N_RV_SETMAX_NO_DRAW(p->ports, p->system ? p->system->count : 0);
  N_RV_AUTO_SIZE_COLUMNS(p->ports, 0);
  show_ports(p);
}

void serial_enabled(Panel *p, QX_WINDOW *w, s16 index) {
  if (index == kSER_ENABLED) set_flag(&p->setup.transports, kCLS_SERVER_SERIAL, qx_element_on(w, kSER_ENABLED));
}

// Every hit but the enabling box's is the page's own.
bool serial_hit(Panel *p, QX_WINDOW *w, s16 index) {
  // False lets the standard handling toggle the box; serial_enabled then stores its new state.
  if (index == kSER_ENABLED) return false;
  // A new port is listed but not selected, because show_ports selects only what the setup names.
  if (index == kSER_ADD && C_PREF_ADD_PORT(p->system)) show_ports(p);
  if (index == kSER_DELETE && p->ports) {
    u16 row = 0;
    // Delete takes the first selected row only, even when several are selected.
    const C_PORT *q = N_RV_GET_FIRST_SELECTED(p->ports, &row) ? port_at(p, row) : nullptr;
    if (q && C_PREF_DEL_PORT(p->system, q->index)) {
      store_selection(p);  // a deleted port leaves the setup with the list
      show_ports(p);
    }
  }
  if (index == kCLS_SERVER_PREFS_PORT_LIST && p->ports) {
    s16 column = -1;
    const s16 r = N_RV_HANDLE_EXTENDED(p->ports, nullptr, nullptr, &column);
    u16 row = 0;
    if (r == kN_RV_CLICK_DOUBLE && N_RV_GET_FIRST_SELECTED(p->ports, &row)) double_click(p, row, column);
    // Stored after each hit on the list rather than at the end, because the row view is no longer
    // there when the setup is handed back.
    store_selection(p);
    QX_WIND_SETFOCUS(w, kCLS_SERVER_PREFS_PORT_LIST);
  }
  return true;
}

// ---- options page -----------------------------------------------------------------------------

// The two compression rows: check box and its RLE and Huffman radios.
struct Compression {
  // The stored field holds 0 for off, 1 for RLE and 2 for Huffman.
  s16 box, rle, huffman;
  u16 CLS_SERVER_SETUP::*field;
};
// The radios' item numbers run the other way round in the second row: RLE is 13 and Huffman 12.
constexpr Compression kCOMPRESSIONS[] = {{3, 10, 11, &CLS_SERVER_SETUP::compression},
                                         {5, 13, 12, &CLS_SERVER_SETUP::optionA}};
struct Check {
  s16 box;
  u16 CLS_SERVER_SETUP::*field;
};
constexpr Check kCHECKS[] = {{4, &CLS_SERVER_SETUP::scrambling}, {6, &CLS_SERVER_SETUP::optionB}};
enum : s16 { kOPT_LOCAL = 8, kOPT_KEEP_ALIVE = 9 };

// The radios can be used only while their box is on; their own state is left as it is.
void enable_radios(QX_WINDOW *w, const Compression &c) {
  const bool enabled = qx_element_on(w, c.box);
  QX_ELEMENT_SETSTATE(w, c.rle, enabled);
  QX_ELEMENT_SETSTATE(w, c.huffman, enabled);
}

void options_fill(Panel *p, QX_WINDOW *w) {
  for (const Compression &c : kCOMPRESSIONS) {
    const u16 v = p->setup.*c.field;
    qx_element_set_on(w, c.box, v != 0);
    qx_element_set_on(w, c.rle, v == 1);
    qx_element_set_on(w, c.huffman, v == 2);
    enable_radios(w, c);
  }
  for (const Check &c : kCHECKS) qx_element_set_on(w, c.box, p->setup.*c.field != 0);
  qx_element_set_on(w, kOPT_LOCAL, p->setup.localDelivery != 0);
  N_TN_INIT(nullptr, w, kOPT_KEEP_ALIVE, GETRESSTR(kPANE_STRINGS, 13), kN_TN_TYPE_INT, kN_TN_FLAG_TITLE_ABOVE,
            nullptr, nullptr, 0, 0, 255);
  QX_WIND_ADD_FOCUS(w, kOPT_KEEP_ALIVE);
  qx_element_set_u32(w, kOPT_KEEP_ALIVE, p->setup.keepAlive);
}

// Stores the whole page whichever element changed, so the index is not needed.
void options_store(Panel *p, QX_WINDOW *w, s16) {
  // A box that is on without its RLE radio counts as 2, so options_toggled has to settle the
  // radios before this runs.
  for (const Compression &c : kCOMPRESSIONS) p->setup.*c.field = u16(!qx_element_on(w, c.box) ? 0 : qx_element_on(w, c.rle) ? 1 : 2);
  for (const Check &c : kCHECKS) p->setup.*c.field = qx_element_on(w, c.box) ? 1 : 0;
  p->setup.localDelivery = qx_element_on(w, kOPT_LOCAL) ? 1 : 0;
  // Limited before the cast to one byte: 300 becomes 255, not 44.
  p->setup.keepAlive = u8(std::min<u32>(qx_element_u32(w, kOPT_KEEP_ALIVE), 255));
}

// Runs after the standard handling, so the box already has its new state.
void options_toggled(Panel *p, QX_WINDOW *w, s16 index) {
  for (const Compression &c : kCOMPRESSIONS) {
    if (index == c.box) {
      enable_radios(w, c);
      // A field that was 0 opens with neither radio set. Turning its box on picks RLE, and the
      // store below writes 1.
      if (qx_element_on(w, c.box) && !qx_element_on(w, c.rle) && !qx_element_on(w, c.huffman)) qx_element_set_on(w, c.rle, true);
    } else if (index == c.rle || index == c.huffman) {
      // Sets both radios of the pair by hand, so exactly one is on after a hit; the other pair is
      // not touched.
      qx_element_set_on(w, c.rle, index == c.rle);
      qx_element_set_on(w, c.huffman, index == c.huffman);
    }
  }
  options_store(p, w, index);
}

const CLS_PAGE_PROCS<Panel> kTCP_PAGE = {.open = tcp_open, .toggled = tcp_store, .edited = tcp_store};
// The Panel outlives the page, so closing clears ports; show_ports and serial_hit test it before
// using the row view.
const CLS_PAGE_PROCS<Panel> kSERIAL_PAGE = {.open = serial_open,
                                            .hit = serial_hit,
                                            .toggled = serial_enabled,
                                            .edited = serial_enabled,
                                            .closing = [](Panel *p, QX_WINDOW *) { p->ports = nullptr; }};
const CLS_PAGE_PROCS<Panel> kOPTIONS_PAGE = {.open = options_fill, .toggled = options_toggled, .edited = options_store};

}  // namespace

s32 CLS_SERVER_PREFS(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *hookData) {
  auto *caller = static_cast<CLS_SERVER_SETUP *>(hookData);
  Panel *p = panel_of(w);
  if (message == kQX_WIND_MSG_OPEN) {
    // Without a setup to edit, or without memory for the panel, opening answers 1 and nothing is
    // registered.
    if (!caller) return 1;
    p = new (std::nothrow) Panel{};
    if (!p) return 1;
    p->setup = *caller;
    // The setup is copied and the panel registered before the pages are made, as their opening
    // reads the setup.
    panels()[w] = p;
    p->pane = QX_PANE_NEW(w, kCLS_SERVER_PREFS_PANE, nullptr, kPANE_FLAGS);
    for (const Page &g : kPAGES) QX_PANE_ADD(p->pane, GETRESSTR(kPANE_STRINGS, g.title), g.key, u16(g.ditl), 0, g.hook, p);
    QX_PANE_SELECT(p->pane, kCLS_SERVER_PREFS_TCP, 1);
    return 0;
  }
  if (!p) return 0;
  switch (message) {
    case kQX_WIND_MSG_PAGE_OK:
      // The pages are closed before the copy, so anything they still store on closing is included.
      // The Panel itself stays until the window has closed.
      kill_pane(p);
      if (caller) *caller = p->setup;
      break;
    case kQX_WIND_MSG_CLOSING:
      kill_pane(p);
      break;
    case kQX_WIND_MSG_CLOSED:
      kill_pane(p);
      // The map entry goes before the Panel is deleted, so panel_of cannot return a dangling
      // pointer.
      panels().erase(w);
      delete p;
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

const QX_WINDOW_HOOK _CLS_SERVER_PREFS_TCP_HOOK = cls_page<kTCP_PAGE>;
const QX_WINDOW_HOOK _CLS_SERVER_PREFS_SER_HOOK = cls_page<kSERIAL_PAGE>;
const QX_WINDOW_HOOK _CLS_SERVER_PREFS_OPTIONS_HOOK = cls_page<kOPTIONS_PAGE>;

// Draws one header or cell of the port list, with the text made by the port list's own column
// functions. A row without a port and any other kind of call draw nothing.
s32 _CLS_SERVER_PREFS_SER_HOOKRV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect, u8) {
  auto *p = rv ? static_cast<Panel *>(rv->ownerData) : nullptr;
  QX_GDI *g = N_RV_GET_GDI(rv);
  if (!p || !g) return 0;
  Str255 t{};
  if (kind == kN_RV_DRAW_HEADER) {
    _C_PORT_LIST_COLUMN_TITLE(s16(column), t);
  } else if (kind == kN_RV_DRAW_CELL) {
    const C_PORT *q = port_at(p, row);
    if (!q) return 0;
    _C_PORT_LIST_CELL(q, s16(column), t, nullptr);
    N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, 1, 1);
  } else {
    return 0;
  }
  DRW_STRING(g, t);
  return 0;
}
