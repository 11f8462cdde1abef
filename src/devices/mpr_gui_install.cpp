// The station clock's and the timecode reader's panels over the framework's panel set, and
// the start's installation of the device layer's dialog procs.
#include "mpr_gui_install.h"

#include <cstdlib>
#include <cstring>

#include "cls_dlgs.h"
#include "cls_utils.h"
#include "connect_dlgs.h"
#include "mpr_monitor.h"
#include "qx_elems.h"
#include "qx_menus.h"
#include "qx_npopup.h"
#include "qx_ppanel.h"
#include "qx_stddlg_ask.h"
#include "qx_str.h"
#include "qx_wind.h"

namespace {

constexpr u32 kPanelValue = FOURCC("RTCl");
constexpr s16 kRtcIcon = 4670, kReaderIcon = 4700;
constexpr s16 kRtcFirstMenu = 4670;

// The panel's popups and the menus they show.
struct PopupRow {
  // The element is the item's index in the panel, the menu a 'MENU' resource id.
  s16 element, menu;
};
// The element numbers double as indexes into RTC_PREFS_FORM's value array, so elements 2, 3 and 4
// show menus 4670, 4671 and 4672 and keep their choices in value[2] to value[4]. The check boxes
// below follow the same rule, so renumbering an item means changing both the item list and these
// tables.
constexpr PopupRow kRtcPopups[] = {{2, kRtcFirstMenu}, {3, kRtcFirstMenu + 1}, {4, kRtcFirstMenu + 2}};
constexpr s16 kRtcChecks[] = {1, 8, 9, 10, 11};
constexpr PopupRow kReaderPopups[] = {{1, kTC100_VARIANT_MENU}};

// The kind is checked before the cast because the widget is whatever the element's kind makes it.
// A missing element or one of another kind gives null; show_popup then does nothing and
// popup_value reads 0.
N_POPUP *popup_at(QX_WINDOW *w, s16 element) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(element));
  return e && e->kind == kQX_ELEM_KIND_POPUP ? static_cast<N_POPUP *>(e->widget) : nullptr;
}

void make_popup(QX_WINDOW *w, const PopupRow &row) { _MPR_GUI_MAKE_POPUP(w, row.element, row.menu); }

}  // namespace

// Builds the popup on the element first, then fills it with the title and items of the menu. When
// the menu cannot be found, the popup stays on the element without items from it.
void _MPR_GUI_MAKE_POPUP(QX_WINDOW *w, s16 element, s16 menuId) {
  const PopupRow row{element, menuId};
  N_POPUP *p = N_PU_INIT(nullptr, 0, w, row.element, 0);
  if (!p) return;
  // A menu loaded only for this goes again once its items are copied.
  QX_MENU *menu = QX_MENU_GET_REF(row.menu);
  // Remembers who brought the menu in: one that was already loaded may be in use elsewhere and
  // must survive this call.
  const bool loaded = !menu;
  if (loaded) menu = QX_MENU_GET(row.menu);
  if (!menu) return;
  STR_SLOT_COPY(p->menu->title, sizeof menu->title, menu->title);
  for (u16 i = 1; i <= QX_MENU_COUNT_ITEMS(menu); ++i) {
    Str255 text;
    QX_MENU_GET_ITEM_TEXT(menu, s16(i), text);
    // The text is a counted string, so this matches an item that is exactly one hyphen; "-6 dB"
    // has a length of 5 and stays an ordinary item.
    const bool separator = text[0] == 1 && text[1] == '-';
    N_PU_MENU_APPEND(p->menu, text, separator ? 0 : 1);
  }
  N_PU_MENU_CHANGED(p, 0);
  if (loaded) QX_MENU_KILL(menu);
}

namespace {

void show_popup(QX_WINDOW *w, s16 element, u16 value) {
  if (N_POPUP *p = popup_at(w, element)) N_PU_SETVAL(p, value);
}
u16 popup_value(QX_WINDOW *w, s16 element) {
  N_POPUP *p = popup_at(w, element);
  return p ? N_PU_GETVAL(p) : 0;
}

void rtc_show(QX_WINDOW *w, const RTC_PREFS_FORM &f) {
  for (s16 e : kRtcChecks) QX_ELEMENT_SETVAL(w, e, f.value[e]);
  for (const PopupRow &r : kRtcPopups) show_popup(w, r.element, f.value[r.element]);
}
// The form starts zeroed and only the elements of the two tables are filled in. Check boxes are
// brought to exactly 0 or 1, popups keep their item value.
RTC_PREFS_FORM rtc_read(QX_WINDOW *w) {
  RTC_PREFS_FORM f{};
  for (s16 e : kRtcChecks) f.value[e] = QX_ELEMENT_GETVAL(w, e) ? 1 : 0;
  for (const PopupRow &r : kRtcPopups) f.value[r.element] = popup_value(w, r.element);
  return f;
}

// The page hook edits the settings in place while the panel runs, so the answer only tells the
// caller whether to keep them. The set is killed on OK and on cancel alike.
bool run_reader_panel(ConstStringPtr title, TC100_PREFS_FORM *, TC100_SETTINGS *settings) {
  PP_PANELS *set = PP_INIT(0, 0, title);
  if (!set) return false;
  TC100_APPEND_PREFS(set, settings);
  const bool confirmed = PP_HANDLE_PANEL(set) == 1;
  PP_KILL(set);
  return confirmed;
}

// Works on a decoded copy and encodes it back only after a confirmed choice, so a cancel leaves
// the address bytes as they were.
bool ask_host(u8 *address, ConstStringPtr title) {
  CLS_ADR a{};
  CLS_ADR_DECODE(address, &a, false);
  if (!CLS_SELECT_HOST(&a, title)) return false;
  CLS_ADR_ENCODE(&a, address, false);
  return true;
}

}  // namespace

// Keeps nothing between messages: the elements hold the state, and each hit or OK reads them into
// a new form for _RTC_EDIT_PREFS, which gets the settings to work on. A message not answered here
// goes to the window layer's standard handler.
s32 _RTC_PREFS_PAGE(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *data) {
  auto *s = static_cast<RTC_SETTINGS *>(data);
  RTC_PREFS_FORM f{};
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      // The popups must exist before rtc_show, since setting an element that has no popup yet does
      // nothing and the stored choice would not appear.
      for (const PopupRow &r : kRtcPopups) make_popup(w, r);
      _RTC_EDIT_PREFS(&f, kC_DLG_MSG_OPEN, 0, s);
      rtc_show(w, f);
      return 1;
    case kQX_WIND_MSG_ELEMENT_HIT:
      f = rtc_read(w);
      // A nonzero answer means the click was dealt with; otherwise it falls through to the
      // standard handling.
      if (_RTC_EDIT_PREFS(&f, kC_DLG_MSG_HIT, index, s)) return 1;
      break;
    case kQX_WIND_MSG_PAGE_OK:
      f = rtc_read(w);
      _RTC_EDIT_PREFS(&f, kC_DLG_MSG_PAGE_OK, 0, s);
      return 1;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

// Takes the same path as the station clock's page, with a single popup whose value is the form's
// variant.
s32 _TC100_PREFS_PAGE(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *data) {
  auto *s = static_cast<TC100_SETTINGS *>(data);
  TC100_PREFS_FORM f{};
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      make_popup(w, kReaderPopups[0]);
      _TC100_EDIT_PREFS(&f, kC_DLG_MSG_OPEN, 0, s);
      show_popup(w, kReaderPopups[0].element, f.variant);
      return 1;
    case kQX_WIND_MSG_ELEMENT_HIT:
      f.variant = popup_value(w, kReaderPopups[0].element);
      if (_TC100_EDIT_PREFS(&f, kC_DLG_MSG_HIT, index, s)) return 1;
      break;
    case kQX_WIND_MSG_PAGE_OK:
      f.variant = popup_value(w, kReaderPopups[0].element);
      _TC100_EDIT_PREFS(&f, kC_DLG_MSG_PAGE_OK, 0, s);
      return 1;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

// The settings pointer comes back to the page hook as its data on each message, so the settings
// must outlive the set.
void RTC_APPEND_PREFS(PP_PANELS *set, RTC_SETTINGS *settings) {
  PP_ADD_PANEL(set, QXP("RTC"), kRTC_PANEL_DITL, kRtcIcon, _RTC_PREFS_PAGE, settings, kPanelValue);
}

void TC100_APPEND_PREFS(PP_PANELS *set, TC100_SETTINGS *settings) {
  PP_ADD_PANEL(set, QXP("TC Reader"), kTC100_PANEL_DITL, kReaderIcon, _TC100_PREFS_PAGE, settings, kPanelValue);
}

// Port 0 counts as no port and is left out: host "deck" gives "deck", and with port 5000
// "deck:5000". The buffer needs room for the host field and up to six more characters (":65535").
void MPR_GUI_ADDRESS_TEXT(const u8 *address, StringPtr out) {
  CLS_ADR a{};
  CLS_ADR_DECODE(address, &a, false);
  STR_SLOT_COPY(out, sizeof a.host, a.host);
  if (a.port) {
    STR_ADD(out, QXP(":"));
    STR_ADD_NUM(out, a.port);
  }
}

// Splits at the last colon, checks both parts, and only then touches the address. "deck:5000"
// gives host "deck" and port 5000.
bool MPR_GUI_ADDRESS_FROM_TEXT(ConstStringPtr text, u8 *address) {
  char c[256];
  STR_P2C(text, c);
  char *colon = std::strrchr(c, ':');
  long port = 0;
  if (colon) {
    char *end = nullptr;
    port = std::strtol(colon + 1, &end, 10);
    // Turns down "deck:" (no digits), "deck:50x" (text after the number), "deck:0" and
    // "deck:70000". A number too large for long is clamped by strtol and fails the range check as
    // well.
    if (end == colon + 1 || *end || port < 1 || port > 65535) return false;
    *colon = 0;
  }
  // An empty host, as in ":5000", is refused, and so is one longer than 63 characters.
  if (!c[0] || std::strlen(c) >= sizeof(Str63)) return false;
  // Starts from the present address, so whatever the text does not mention survives: a serial
  // address keeps its kind, and a text without a port keeps the old port.
  CLS_ADR a{};
  CLS_ADR_DECODE(address, &a, false);
  if (a.kind != kCLS_KIND_SERIAL) a.kind = kCLS_KIND_TCPIP;
  STR_SLOT_COPYC(a.host, sizeof a.host, c);
  if (port) a.port = u16(port);
  // The numeric address belonged to the previous host, so it is cleared together with its resolved
  // mark; otherwise the new name would be paired with the old address.
  a.resolved = 0;
  std::memset(a.address, 0, sizeof a.address);
  CLS_ADR_ENCODE(&a, address, false);
  return true;
}

// Both tables are static because the layer is handed their addresses, which must stay valid after
// this function returns.
void MPR_GUI_INSTALL() {
  static const TC100_PANEL_PROCS kPanels{.Run = run_reader_panel, .SelectHost = ask_host};
  TC100_SET_PANEL_PROCS(&kPanels);
  // The layer's window flags open these; the HID driver's entry comes with that driver.
  static const MPR_INIT_PROCS kWindows{
      .monitorWindow = MPR_MONITOR_OPEN,
      .monitorsWindow = MPR_MOWI_OPEN,
      .hidInit = nullptr,
      .closeWindows =
          [] {
            MPR_MONITOR_CLOSE();
            MPR_MOWI_CLOSE();
          },
  };
  MPR_SET_INIT_PROCS(&kWindows);
  MPR_SET_PREFS_RUNNER(_MPR_PREFS_RUN_DIALOG);
}
