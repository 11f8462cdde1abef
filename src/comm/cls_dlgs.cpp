// The address pane (outer pane, main page with the kind popup, inner pages per kind) and the
// host selection dialog around it.
#include "cls_dlgs.h"

#include <algorithm>
#include <cstdio>

#include "cls_dlgs_page.h"
#include "cls_dnr.h"
#include "connect.h"
#include "connect_dlgs.h"
#include "pstr.h"
#include "qx_ctxtmenu.h"
#include "qx_dlg.h"
#include "qx_elems.h"
#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_npopup.h"
#include "qx_ntext.h"
#include "qx_pane.h"
#include "qx_res.h"
#include "qx_stddlg_ask.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_timer.h"
#include "qx_wind.h"

namespace {

// Edits one peer address through two nested panes. CLS_GUI_ADDRESS_PANE_ADD copies the address and
// selects the outer pane's page; the main hook then builds the kind popup and an inner pane with a
// page per kind. The pages share the CLS_ADDRESS_PANE as hook data and write accepted values
// straight into its adr, so taking the result is a plain copy. The book of favourites is in memory
// while the main page is open and is written back when that page has closed. CLS_SELECT_HOST wraps
// the pane in a modal dialog and must take the address before closing removes the pane.
constexpr s16 kFIELD_STRINGS = 4550;  // 3 host, 4 port, 8 serial port, 9 connection type, 10 second port
constexpr s16 kPANE_STRINGS = 4560;   // 16 local text, 17-19 extra addresses, 20 delete?, 21 add, 22-24 pages

// Kind popup values, their pages and address kinds.
struct KindRow {
  // Serves both as the popup's value and as the page's key in the inner pane, so one number moves
  // both.
  u16 value;
  s16 kind;
  s16 page;
  s16 title;  // entry of list 4560
  QX_WINDOW_HOOK hook;
};
const KindRow kKINDS[] = {
    {1, kCLS_KIND_LOCAL, kCLS_ADDRESS_LOCAL_PAGE, 22, _CLS_GUI_ADDRESS_PANE_DUM_HOOK},
    {2, kCLS_KIND_TCPIP, kCLS_ADDRESS_TCP_PAGE, 23, _CLS_GUI_ADDRESS_PANE_TCP_HOOK},
    {3, kCLS_KIND_SERIAL, kCLS_ADDRESS_SERIAL_PAGE, 24, _CLS_GUI_ADDRESS_PANE_SER_HOOK},
};
// Counted from 1 as menu items are. It has no row in kKINDS, so row_of_value answers null for it.
constexpr u16 kAPPLETALK_ITEM = 4;  // shown, never offered

// Falls back to the local row for an unknown kind and so never answers null; callers use the
// result unchecked.
const KindRow *row_of_kind(s16 kind) {
  for (const KindRow &r : kKINDS)
    if (r.kind == kind) return &r;
  return &kKINDS[0];
}
// Unlike row_of_kind this answers null for an unknown value, so that show_kind can leave the
// address alone.
const KindRow *row_of_value(u16 value) {
  for (const KindRow &r : kKINDS)
    if (r.value == value) return &r;
  return nullptr;
}

// Main page items.
enum : s16 { kMAIN_KIND = 1, kMAIN_PAGES = 2 };
// TCP/IP page items.
enum : s16 { kTCP_HOST = 1, kTCP_PORT = 2, kTCP_INFO = 3, kTCP_FLAG = 4, kTCP_EXTRA = 5 };
// Serial page items.
enum : s16 { kSER_PORT = 1, kSER_SECOND = 2, kSER_TYPE = 4 };
// Dialog items.
enum : s16 { kDLG_OK = 1, kDLG_CANCEL = 2, kDLG_BOX = 3, kDLG_PANE = 4 };
// Address book menu: 1 adds, 2 is the separator, favourites from 3.
constexpr s16 kBOOK_ADD = 1, kBOOK_FIRST = 3;

// The flag byte of the TCP/IP page's check box: kept in the address, read by nothing else.
u8 &flag_byte(CLS_ADR *a) { return a->reserved238[0]; }

// The set call takes a non-const pointer, hence the cast.
void set_text(QX_WINDOW *w, s16 index, ConstStringPtr text) {
  QX_ELEMENT_SETVAL_BY_TYPE(w, index, kQX_VALTYPE_PSTRING, const_cast<StringPtr>(text));
}
// The value lands in a full 255 character buffer first and is cut to max on the copy, because the
// strings of the address are shorter. max has to fit the destination.
void get_text(QX_WINDOW *w, s16 index, StringPtr out, u8 max) {
  Str255 s{};
  QX_ELEMENT_GETVAL_BY_TYPE(w, index, kQX_VALTYPE_PSTRING, s);
  STR_COPY_MAX(out, s, max);
}

// Looks the popup up again on each call instead of keeping a pointer. Null when the main page is
// closed or the popup was not made, so callers must test it.
N_POPUP *kind_popup(CLS_ADDRESS_PANE *p) {
  QX_ELEMENT *e = p->main ? QX_ELEMENT_FIND_BY_INDEX(p->main->elements, kMAIN_KIND) : nullptr;
  return e && e->kind == kQX_ELEM_KIND_POPUP ? static_cast<N_POPUP *>(e->widget) : nullptr;
}

void read_favourites(CLS_ADDRESS_PANE *p) {
  p->favourites.clear();
  CLS_ADR *list = CLS_FAV_READ();
  if (!list) return;
  // The block carries no count of its own: the number of favourites follows from its size. The
  // entries are copied, then the block is disposed of here.
  const u32 n = MEM_DB_OBJCOUNT(list, sizeof(CLS_ADR));
  p->favourites.assign(list, list + n);
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&list));
}

// The kind's page shown and the address's kind set from the popup value.
void show_kind(CLS_ADDRESS_PANE *p, u16 value) {
  const KindRow *r = row_of_value(value);
  if (!r) return;
  p->adr.kind = r->kind;
  QX_PANE_SELECT(p->pages, r->value, 0);
}

void open_main(CLS_ADDRESS_PANE *p, QX_WINDOW *w) {
  p->main = w;
  read_favourites(p);
  // Must come before row_of_kind below, which has no AppleTalk row and would fall back to the
  // local page.
  if (p->adr.kind == kCLS_KIND_APPLETALK) p->adr.kind = kCLS_KIND_TCPIP;
  if (N_POPUP *kinds = N_PU_INIT(nullptr, kCLS_ADDRESS_KIND_MENU, w, kMAIN_KIND, 0)) {
    // The items array counts from 0, so item 4 is items[3]; the count is checked first in case the
    // menu is shorter.
    if (kinds->menu && kinds->menu->count >= kAPPLETALK_ITEM) kinds->menu->items[kAPPLETALK_ITEM - 1].enabled = 0;
    N_PU_MENU_CHANGED(kinds, 0);
  }
  p->pages = QX_PANE_NEW(w, kMAIN_PAGES, nullptr, kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_NO_TABS | kQX_PANE_FLAG_NO_FRAME);
  // Each page gets the same pane object as its hook data, so all of them edit one address.
  for (const KindRow &r : kKINDS) QX_PANE_ADD(p->pages, GETRESSTR(kPANE_STRINGS, r.title), r.value, u16(r.page), 0, r.hook, p);
  const KindRow *r = row_of_kind(p->adr.kind);
  if (N_POPUP *kinds = kind_popup(p)) N_PU_SETVAL(kinds, r->value);
  // Selected outside the popup test, so the right page shows even when the popup could not be
  // made.
  QX_PANE_SELECT(p->pages, r->value, 0);
  QX_CTXM_REGISTER_BY_WIND(w, 0, kCLS_ADDRESS_BOOK_MENU);
}

// Runs at each opening of the context menu, so item numbers match the current favourites. Two
// favourites give add, separator, then items 3 and 4; with none, the separator is left out as
// well.
void rebuild_book(CLS_ADDRESS_PANE *p, QX_MENU *menu) {
  if (!menu) return;
  QX_MENU_DEL_ITEMS(menu);
  QX_MENU_APPEND_ITEM(menu, GETRESSTR(kPANE_STRINGS, 21), 0, 0);
  if (p->favourites.empty()) return;
  QX_MENU_APPEND_ITEM(menu, QXP("-"), 0, 0);
  for (const CLS_ADR &f : p->favourites) {
    Str255 text;
    CLS_ADR_TO_STRING(&f, text);
    QX_MENU_APPEND_ITEM(menu, text, 0, 0);
  }
}

void choose_from_book(CLS_ADDRESS_PANE *p, s16 item) {
  if (item == kBOOK_ADD) {
    // Adds the address as edited so far, without looking for a duplicate. Like a deletion, it
    // reaches the stored book when the main page closes.
    p->favourites.push_back(p->adr);
    return;
  }
  // Item 4 gives index 1, the second favourite; the separator, item 2, gives -1 and is refused by
  // the range check.
  const s32 n = item - kBOOK_FIRST;
  if (n < 0 || size_t(n) >= p->favourites.size()) return;
  // With the modifier key held, choosing a favourite offers to delete it instead of loading it.
  if (TEST_KEYMODIFIER(1)) {
    if (QX_STDDLG_ASK_QUESTION(GETRESSTR(kPANE_STRINGS, 20), 0, 1) == 1)
      p->favourites.erase(p->favourites.begin() + n);
    return;
  }
  // Replaces the whole address, including what was typed on the other kinds' pages.
  p->adr = p->favourites[size_t(n)];
  if (p->adr.kind == kCLS_KIND_APPLETALK) p->adr.kind = kCLS_KIND_TCPIP;
  const KindRow *r = row_of_kind(p->adr.kind);
  if (N_POPUP *kinds = kind_popup(p)) N_PU_SETVAL(kinds, r->value);
  // The kind's page is built anew so that its fields show the favourite.
  if (QX_PANE_GET_SELECTED(p->pages) == r->value) QX_PANE_SELECT(p->pages, r->value == 1 ? 2 : 1, 0);
  // With the TCP/IP page (2) showing and a TCP/IP favourite chosen, page 1 was selected just above
  // and page 2 is selected here, so open_tcp fills its fields again from the new address.
  QX_PANE_SELECT(p->pages, r->value, 0);
}

// ---- the TCP/IP page ------------------------------------------------------------------------

void show_info(CLS_ADDRESS_PANE *p, QX_WINDOW *w) {
  // Shows the name, address and port of the last lookup, or clears the line when there is no
  // resolved name. It does no lookup itself, so it can be called after a mere port change.
  Str255 info{};
  if (p->adr.resolvedName[0]) {
    Str255 ip;
    CLS_IP2IPS(p->adr.address[0], ip);
    // A 16-bit port has at most five digits, so eight bytes hold it with its terminating zero.
    char port[8];
    std::snprintf(port, sizeof port, "%u", unsigned(p->adr.port));
    const std::string text = pstr::text(p->adr.resolvedName) + " = " + pstr::text(ip) + ":" + port;
    pstr::set(info, text, 255);
  }
  set_text(w, kTCP_INFO, info);
}

// Builds the fields before filling them. Nothing is looked up here; the information line shows
// what the address already holds.
void open_tcp(CLS_ADDRESS_PANE *p, QX_WINDOW *w) {
  N_TN_INIT(nullptr, w, kTCP_HOST, GETRESSTR(kFIELD_STRINGS, 3), kN_TN_TYPE_TEXT, kN_TN_FLAG_TITLE_ABOVE, nullptr,
            nullptr, 0, 0, 63);
  N_TN_INIT(nullptr, w, kTCP_PORT, GETRESSTR(kFIELD_STRINGS, 4), kN_TN_TYPE_INT, kN_TN_FLAG_TITLE_ABOVE, nullptr,
            nullptr, 0, 1, 65534);
  N_TN_INIT(nullptr, w, kTCP_INFO, nullptr, kN_TN_TYPE_TEXT, 0, nullptr, nullptr, 0, 0, 255);
  // The three extra addresses sit after the main one: i = 0 is item 5, title 17 and address[1]; i
  // = 2 is item 7, title 19 and address[3]. Fifteen characters are the longest dotted IPv4
  // address, four groups of three digits and three dots.
  for (s16 i = 0; i < 3; ++i) {
    N_TN_INIT(nullptr, w, s16(kTCP_EXTRA + i), GETRESSTR(kPANE_STRINGS, s16(17 + i)), kN_TN_TYPE_TEXT,
              kN_TN_FLAG_TITLE_ABOVE, nullptr, nullptr, 0, 0, 15);
    Str255 ip{};
    // Zero means that no extra address is set; its field stays empty.
    if (p->adr.address[1 + i]) CLS_IP2IPS(p->adr.address[1 + i], ip);
    set_text(w, s16(kTCP_EXTRA + i), ip);
  }
  for (s16 i : {1, 2, 5, 6, 7}) QX_WIND_ADD_FOCUS(w, i);  // host, port, the extra addresses
  QX_ELEMENT_SETVAL(w, kTCP_FLAG, flag_byte(&p->adr) ? 1 : 0);
  set_text(w, kTCP_HOST, p->adr.host);
  // The set call reads a u32 through the pointer, so the port is widened into a variable of that
  // size first.
  u32 port = p->adr.port;
  QX_ELEMENT_SETVAL_BY_TYPE(w, kTCP_PORT, kQX_VALTYPE_U32, &port);
  show_info(p, w);
}

// Sorts a change into three groups. A change to one extra address rereads all three, and host and
// port are likewise read together.
void tcp_changed(CLS_ADDRESS_PANE *p, QX_WINDOW *w, s16 index) {
  if (index >= kTCP_EXTRA && index < kTCP_EXTRA + 3) {
    for (s16 i = 0; i < 3; ++i) {
      Str255 text{};
      get_text(w, s16(kTCP_EXTRA + i), text, 32);
      // Zero stands for both an empty field and text that is not an address. The field is cleared
      // only in the second case, and the stored address becomes zero in both.
      u32 ip = text[0] ? CLS_IPS2IP(text) : 0;
      if (text[0] && !ip) set_text(w, s16(kTCP_EXTRA + i), QXP(""));  // not a dotted address
      p->adr.address[1 + i] = ip;
      // The text is made from the number rather than copied from the field, so the two forms
      // stored in the address agree.
      if (ip) CLS_IP2IPS(ip, p->adr.addressText[1 + i]);
      else p->adr.addressText[1 + i][0] = 0;
    }
    return;
  }
  if (index == kTCP_FLAG) {
    flag_byte(&p->adr) = QX_ELEMENT_GETVAL(w, kTCP_FLAG) ? 1 : 0;
    return;
  }
  if (index != kTCP_HOST && index != kTCP_PORT) return;
  Str255 host{};
  get_text(w, kTCP_HOST, host, 63);
  // Has to be compared before the next line overwrites the old host.
  const bool hostChanged = pstr::text(host) != pstr::text(p->adr.host);
  STR_COPY_MAX(p->adr.host, host, 63);
  u32 port = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(w, kTCP_PORT, kQX_VALTYPE_U32, &port);
  // The clamp precedes the cast, which would otherwise wrap: 70000 becomes 65534, not 4464.
  p->adr.port = u16(std::min<u32>(port, 65534));
  if (hostChanged) {
    // A new host voids the earlier lookup. An empty host is not looked up at all. When only the
    // port changed, the branch below rewrites the line without a lookup.
    p->adr.resolved = 0;
    if (host[0] && CLS_DNR_RESOLVE_ADRES(&p->adr, 0)) show_info(p, w);
  } else {
    show_info(p, w);
  }
}

// ---- the serial page ------------------------------------------------------------------------

void open_serial(CLS_ADDRESS_PANE *p, QX_WINDOW *w) {
  N_TN_INIT(nullptr, w, kSER_PORT, GETRESSTR(kFIELD_STRINGS, 8), kN_TN_TYPE_TEXT, kN_TN_FLAG_TITLE_ABOVE, nullptr,
            nullptr, 0, 0, 32);
  N_TN_INIT(nullptr, w, kSER_SECOND, GETRESSTR(kFIELD_STRINGS, 10), kN_TN_TYPE_TEXT, kN_TN_FLAG_TITLE_ABOVE, nullptr,
            nullptr, 0, 0, 32);
  QX_WIND_ADD_FOCUS(w, kSER_PORT);
  QX_WIND_ADD_FOCUS(w, kSER_SECOND);
  QX_ELEMENT_SET_PROPERTY(w, kSER_TYPE, kQX_ELEM_PROP_TITLE, const_cast<StringPtr>(GETRESSTR(kFIELD_STRINGS, 9)));
  set_text(w, kSER_PORT, p->adr.serialPort);
  // The second field is bound to the address's dialNumber.
  set_text(w, kSER_SECOND, p->adr.dialNumber);
}

void serial_edited(CLS_ADDRESS_PANE *p, QX_WINDOW *w, s16 index) {
  if (index == kSER_PORT) get_text(w, kSER_PORT, p->adr.serialPort, 32);
  if (index == kSER_SECOND) get_text(w, kSER_SECOND, p->adr.dialNumber, 32);
}

// The connection type button asks for a port by its kind.
bool serial_hit(CLS_ADDRESS_PANE *p, QX_WINDOW *w, s16 index) {
  if (index != kSER_TYPE) return false;
  // The edited handler sees a name only once the field's value is taken, so the current text is
  // fetched here to give the question the right starting port.
  get_text(w, kSER_PORT, p->adr.serialPort, 32);
  // Only a positive index replaces the port; any other answer leaves the name as it stands.
  if (const s16 chosen = C_ASK_CONTYPE(C_INDEX_FROM_NAME(p->adr.serialPort)); chosen > 0) {
    C_NAME_FROM_INDEX(chosen, p->adr.serialPort);
    set_text(w, kSER_PORT, p->adr.serialPort);
  }
  return true;
}

// ---- the local page -------------------------------------------------------------------------

void open_local(CLS_ADDRESS_PANE *, QX_WINDOW *w) {
  // This page only displays a text: its table has no edited handler, so nothing here reaches the
  // address.
  N_TN_INIT(nullptr, w, 1, nullptr, kN_TN_TYPE_TEXT, kN_TN_FLAG_SINGLE_LINE, nullptr, nullptr, 0, 0, 63);
  set_text(w, 1, GETRESSTR(kPANE_STRINGS, 16));
}

// Handlers left out stay null and are skipped by cls_page_hook. The tables need static storage,
// because the hooks below take them as template reference arguments.
const CLS_PAGE_PROCS<CLS_ADDRESS_PANE> kLOCAL_PAGE = {.open = open_local};
const CLS_PAGE_PROCS<CLS_ADDRESS_PANE> kTCP_PAGE = {.open = open_tcp, .edited = tcp_changed};
const CLS_PAGE_PROCS<CLS_ADDRESS_PANE> kSERIAL_PAGE = {.open = open_serial, .hit = serial_hit, .edited = serial_edited};

}  // namespace

// ---- the pane -------------------------------------------------------------------------------

CLS_ADDRESS_PANE *CLS_GUI_ADDRESS_PANE_ADD(QX_WINDOW *window, u16 index, const CLS_ADR *adr) {
  if (!window || !adr || !QX_ELEMENT_FIND_BY_INDEX(window->elements, index)) return nullptr;
  auto *p = new (std::nothrow) CLS_ADDRESS_PANE{};
  if (!p) return nullptr;
  // Copied before the page is selected, because the main page's opening reads the kind from it.
  p->adr = *adr;
  p->edited = &p->adr;
  p->pane = QX_PANE_NEW(window, index, nullptr, kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_NO_TABS | kQX_PANE_FLAG_NO_FRAME);
  if (!p->pane || !QX_PANE_ADD(p->pane, QXP("Address"), 1, u16(kCLS_ADDRESS_MAIN_PAGE), 0,
                               _CLS_GUI_ADDRESS_PANE_MAIN_HOOK, p) ||
      !QX_PANE_SELECT(p->pane, 1, 0)) {
    // Frees a half-built pane the same way as a finished one and sets p to null.
    CLS_GUI_ADDRESS_PANE_REMOVE(&p);
    return nullptr;
  }
  return p;
}

// Reads no fields: the page handlers have already stored each accepted value in adr. With a null
// pane, out keeps its content.
void CLS_GUI_ADDRESS_PANE_GET(CLS_ADDRESS_PANE *p, CLS_ADR *out) {
  if (p && out) *out = p->adr;
}

void CLS_GUI_ADDRESS_PANE_REMOVE(CLS_ADDRESS_PANE **pane) {
  if (!pane || !*pane) return;
  CLS_ADDRESS_PANE *p = *pane;
  // The pages hold p as their hook data, so the pane has to go before p is deleted. Setting the
  // caller's pointer to null makes a second call harmless.
  QX_PANE_KILL(p->pane);
  delete p;
  *pane = nullptr;
}

s32 _CLS_GUI_ADDRESS_PANE_MAIN_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                                    void *hookData) {
  auto *p = static_cast<CLS_ADDRESS_PANE *>(hookData);
  if (p) switch (message) {
      case kQX_WIND_MSG_OPEN:
        open_main(p, w);
        return 0;
      case kQX_WIND_MSG_VALUE_CHANGED:
        // A p2 of 1 marks a value that has been taken; other change messages for the popup are
        // ignored.
        if (index == kMAIN_KIND && p2 == 1) show_kind(p, u16(QX_ELEMENT_GETVAL(w, kMAIN_KIND)));
        return 0;
      case kQX_WIND_MSG_CONTEXT_SETUP:
        rebuild_book(p, static_cast<QX_MENU *>(ptr));
        return 0;
      case kQX_WIND_MSG_CONTEXT_ITEM:
        choose_from_book(p, p2);
        return 0;
      case kQX_WIND_MSG_CLOSING:
        // The inner pane lies in this window, so it is taken down while the window is still
        // closing and not yet closed.
        QX_PANE_KILL(p->pages);
        p->pages = nullptr;
        break;
      case kQX_WIND_MSG_CLOSED:
        QX_CTXM_UNREGISTER_BY_WIND(w, 0);
        // Written even when empty, so that deleting the last favourite is kept too.
        CLS_FAV_WRITE(p->favourites.data(), u32(p->favourites.size()));
        p->favourites.clear();
        // From here on kind_popup answers null instead of searching a closed window.
        p->main = nullptr;
        break;
      default:
        break;
    }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be private to this file.
const QX_WINDOW_HOOK _CLS_GUI_ADDRESS_PANE_DUM_HOOK = cls_page<kLOCAL_PAGE>;
const QX_WINDOW_HOOK _CLS_GUI_ADDRESS_PANE_TCP_HOOK = cls_page<kTCP_PAGE>;
const QX_WINDOW_HOOK _CLS_GUI_ADDRESS_PANE_SER_HOOK = cls_page<kSERIAL_PAGE>;

// ---- the host selection dialog ----------------------------------------------------------------

namespace {

struct HostAsk {
  // Points at the working copy in CLS_SELECT_HOST, not at the caller's address.
  CLS_ADR *adr;
  ConstStringPtr prompt;
  CLS_ADDRESS_PANE *pane;
};

}  // namespace

s32 _CLS_SELECT_HOST_DLG(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                         void *hookData) {
  auto *a = static_cast<HostAsk *>(hookData);
  if (a) switch (message) {
      case kQX_WIND_MSG_OPEN:
        QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kDLG_BOX, nullptr, 0, a->prompt ? a->prompt : QXP(""), nullptr);
        a->pane = CLS_GUI_ADDRESS_PANE_ADD(w, kDLG_PANE, a->adr);
        return 0;
      case kQX_WIND_MSG_ELEMENT_HIT:
        // The address is taken before QX_DLG_DONE, because closing removes the pane.
        if (index == kDLG_OK) CLS_GUI_ADDRESS_PANE_GET(a->pane, a->adr);
        if (index == kDLG_OK || index == kDLG_CANCEL) {
          QX_DLG_DONE(w, index == kDLG_OK ? 1 : 0);
          return 0;
        }
        break;
      case kQX_WIND_MSG_CLOSING:
        CLS_GUI_ADDRESS_PANE_REMOVE(&a->pane);
        break;
      default:
        break;
    }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

// Works on a copy that replaces the caller's address only for a result of 1; Cancel or any other
// result leaves it untouched and answers false.
bool CLS_SELECT_HOST(CLS_ADR *adr, ConstStringPtr prompt) {
  if (!adr) return false;
  CLS_ADR copy = *adr;
  HostAsk a{&copy, prompt, nullptr};
  if (QX_DLG_DO(u16(kCLS_SELECT_HOST_DIALOG), kQX_VIEW_KIND_DIALOG, _CLS_SELECT_HOST_DLG, &a) != 1) return false;
  *adr = copy;
  return true;
}
