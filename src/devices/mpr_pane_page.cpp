// The control page of a device pane: its buttons, the shuttle slider and the timecode LCD.
#include <algorithm>
#include <cstring>

#include "mpr_pane.h"
#include "qx_core.h"
#include "qx_ctxtmenu.h"
#include "qx_drag.h"
#include "qx_elems.h"
#include "qx_nlcd.h"
#include "qx_nslid.h"
#include "qx_pane.h"
#include "qx_str.h"
#include "qx_wind.h"

namespace {

// The page is added and selected under this same key; the two calls in _MPR_PANE_MAKE_PAGE must
// agree on it.
constexpr u32 kPageKey = FOURCC("MPRP");
constexpr u32 kPaneStyle = kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_NO_TABS | kQX_PANE_FLAG_NO_FRAME;
constexpr u32 kSliderMax = 100;  // 101 positions, 50 the middle
constexpr u32 kPositionMax = 299;  // the position modes' 300
// Two digits each for hours, minutes, seconds and frames. The LCD is created with this count, and
// _MPR_PANE_SHOW fills exactly as many codes.
constexpr s16 kLcdDigits = 8;
constexpr s16 kLcdWidth = 110, kLcdHeight = 25;

bool compact(const MPR_PANE *p) { return p->options & kMPR_PANE_COMPACT; }

// The context menus of the page, by element (the full layout's Load and extras only).
const struct {
  // One table serves both registration in build and removal when the page closes, so a menu added
  // here is covered at both ends. fullOnly keeps an entry off the compact page.
  s16 element, menu;
  bool fullOnly;
} kMenus[] = {
    {kMPR_PANE_LCD, kMPR_MENU_DISPLAY, false},   {kMPR_PANE_SLIDER, kMPR_MENU_SLIDER, false},
    {kMPR_PANE_STEP_BACK, kMPR_MENU_STEP, false}, {kMPR_PANE_STEP_FORWARD, kMPR_MENU_STEP, false},
    {kMPR_PANE_EXTRAS, kMPR_MENU_EXTRAS, true},   {kMPR_PANE_LOAD, kMPR_MENU_CLIPS, true},
};

// The page's area: its elements sit in the view's coordinates, offset by it.
Rect area_of(QX_WINDOW *page) { return page->owningPane ? page->owningPane->rect : Rect{}; }

// The LCD has a fixed size and a fixed offset from the pane's corner, chosen by layout. In the
// full layout a pane at left 10, top 20 puts it at left 64, top 64, right 174, bottom 89. It is
// placed again on resize because the pane's rectangle may have moved.
void place_lcd(QX_WINDOW *page, const MPR_PANE *p) {
  const Rect a = area_of(page);
  const s16 left = s16(a.left + (compact(p) ? 129 : 54)), top = s16(a.top + (compact(p) ? 5 : 44));
  const Rect r{top, left, s16(top + kLcdHeight), s16(left + kLcdWidth)};
  QX_ELEMENT_SETPOS_EXTENDED(page, kMPR_PANE_LCD, &r, 0);
}


MPR_PANE *pane_of(void *data) { return static_cast<MPR_PANE *>(data); }

// Null when the element or its widget does not exist; callers test for that before using the
// slider.
N_SLIDER *slider_of(QX_WINDOW *page) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(kMPR_PANE_SLIDER));
  return e ? static_cast<N_SLIDER *>(e->widget) : nullptr;
}
N_LCD *lcd_of(QX_WINDOW *page) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(kMPR_PANE_LCD));
  return e ? static_cast<N_LCD *>(e->widget) : nullptr;
}

// Runs on the open message. The slider starts with the shuttle range, and _MPR_PANE_SHOW later
// widens it if the pane is in a position mode.
void build(QX_WINDOW *page, MPR_PANE *p) {
  N_SL_INIT(nullptr, page, nullptr, kMPR_PANE_SLIDER, kN_SL_STYLE_H_SLIDER, kSliderMax, 0, nullptr);
  const RGBColor green{0x2000, 0xE000, 0x2000};
  N_LC_INIT(nullptr, page, kMPR_PANE_LCD, 0, kLcdDigits, &green, 1);
  // The title element is hidden, not removed, so _MPR_PANE_SHOW can still keep its text up to
  // date.
  if ((p->options & kMPR_PANE_NO_TITLE) || p->ownWindow) QX_ELEMENT_SETVIS(page, kMPR_PANE_TITLE, 0);
  place_lcd(page, p);
  for (const auto &m : kMenus)
    if (!m.fullOnly || !compact(p)) QX_CTXM_REGISTER_BY_WIND(page, m.element, m.menu);
}

}  // namespace

// Creates the host pane, adds the page to it and selects that page, in this order. On failure it
// returns false with qxPane null, which the show routines take as having no page.
bool _MPR_PANE_MAKE_PAGE(MPR_PANE *p, QX_WINDOW *window, s16 element) {
  p->qxPane = QX_PANE_NEW(window, u16(element), nullptr, kPaneStyle);
  if (!p->qxPane) return false;
  const bool audio = p->options & kMPR_PANE_AUDIO;
  // The audio option is tested first, so it decides the page even when the compact option is set
  // too.
  const s16 items = audio ? kMPR_PANE_AUDIO_PAGE : compact(p) ? kMPR_PANE_COMPACT_PAGE : kMPR_PANE_PAGE;
  if (!QX_PANE_ADD(p->qxPane, p->title, kPageKey, u16(items), 0, audio ? _MPR_PANE_AUDIO_HOOK : _MPR_PANE_HOOK, p)) {
    // The host pane is already made at this point and would stay behind empty, so it is killed
    // before giving up.
    QX_PANE_KILL(p->qxPane);
    p->qxPane = nullptr;
    return false;
  }
  QX_PANE_SELECT(p->qxPane, kPageKey, 0);
  // Asked for after the selection, since the call returns the window of the selected page.
  p->page = QX_PANE_GET_SELECTED_WIND(p->qxPane);
  _MPR_PANE_UPDATE_DROP(p);
  _MPR_PANE_SHOW(p);
  return true;
}

// Only forgets the pointers and destroys nothing: both hooks call it while the window is already
// closing.
void _MPR_PANE_PAGE_GONE(MPR_PANE *p) {
  p->page = nullptr;
  p->qxPane = nullptr;
}

// Copies the pane's values into the page, setting values, digits and title only where they differ.
// Audio panes are handed to their own routine, as their element numbers mean other things.
void _MPR_PANE_SHOW(MPR_PANE *p) {
  if (p && (p->options & kMPR_PANE_AUDIO)) return _MPR_PANE_AUDIO_SHOW(p);
  QX_WINDOW *page = p && p->qxPane ? QX_PANE_GET_SELECTED_WIND(p->qxPane) : nullptr;
  if (!page) return;
  for (s16 e = 1; e <= kMPR_PANE_GOTO_OUT; ++e) {
    // The layouts need not contain every number in the range, so missing elements are passed over.
    if (!QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(e))) continue;
    QX_ELEMENT_SETSTATE(page, e, p->enabled[e]);
    // Slider, LCD and title get their enabled state here like the rest, but their contents are
    // handled separately below.
    if (e != kMPR_PANE_SLIDER && e != kMPR_PANE_LCD && e != kMPR_PANE_TITLE && QX_ELEMENT_GETVAL(page, e) != u16(p->value[e]))
      QX_ELEMENT_SETVAL(page, e, u16(p->value[e]));
  }
  // While the user drags, the slider is left alone; otherwise a show would pull it back to the
  // stored value.
  if (N_SLIDER *s = slider_of(page); s && !p->tracking) {
    const u32 max = p->shuttleMode == 1 ? kSliderMax : kPositionMax;
    // The range is changed before the value: in a position mode a value of 250 would not fit the
    // shuttle's maximum of 100.
    if (s->element->maximum != max) N_SL_SETMAX(s, max);
    if (N_SL_GETVAL(s) != u32(p->value[kMPR_PANE_SLIDER])) N_SL_SETVAL(s, u32(std::max<s16>(0, p->value[kMPR_PANE_SLIDER])));
  }
  if (N_LCD *lcd = lcd_of(page)) {
    const SMPTE_TIME t = p->lcd;
    // One decimal digit per cell: 01:23:45:12 becomes 0 1 2 3 4 5 1 2. The outer % 10 keeps a tens
    // digit within 0-9 even for a field of 100 or more.
    const u8 codes[kLcdDigits] = {u8(t.hours / 10 % 10),   u8(t.hours % 10),   u8(t.minutes / 10 % 10), u8(t.minutes % 10),
                                  u8(t.seconds / 10 % 10), u8(t.seconds % 10), u8(t.frames / 10 % 10),  u8(t.frames % 10)};
    if (!std::equal(codes, codes + kLcdDigits, lcd->code)) N_LC_SETVAL_BCD(lcd, codes, kLcdDigits);
  }
  QX_ELEMENT *title = QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(kMPR_PANE_TITLE));
  // These are Pascal strings, so the comparison covers the length byte plus the text: 4 bytes for
  // a three-letter title. Titles of different length already differ in the first byte.
  if (title && std::memcmp(title->title, p->title, size_t(p->title[0]) + 1) != 0) {
    // Hidden and shown again so that a shorter title leaves nothing of the longer one.
    const bool shown = QX_ELEMENT_GETVIS(page, kMPR_PANE_TITLE);
    if (shown) QX_ELEMENT_SETVIS(page, kMPR_PANE_TITLE, 0);
    _QX_ELEMENT_SETTEXT(page, kMPR_PANE_TITLE, p->title);
    if (shown) QX_ELEMENT_SETVIS(page, kMPR_PANE_TITLE, 1);
  }
}

// Turns window messages into calls on the pane. A branch that returns has dealt with the message
// itself; one that breaks also lets the standard handling see it.
s32 _MPR_PANE_HOOK(QX_WINDOW *page, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *data) {
  MPR_PANE *p = pane_of(data);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      build(page, p);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kMPR_PANE_SLIDER) {
        // A hit on the slider means it was let go, hence released is true; values during the drag
        // arrive through the value-changed message with false.
        if (N_SLIDER *s = slider_of(page)) _MPR_PANE_SLIDER(p, s16(N_SL_GETVAL(s)), true);
      } else {
        _MPR_PANE_HIT(p, index, (QX_CORE_GET_MODKEYS() & kQX_MOD_OPTION) != 0);
      }
      _MPR_PANE_SHOW(p);
      return 1;
    case kQX_WIND_MSG_VALUE_CHANGED:  // the slider dragged by the user; its release is a hit
      if (index == kMPR_PANE_SLIDER && p2 == 1) {
        if (N_SLIDER *s = slider_of(page)) _MPR_PANE_SLIDER(p, s16(N_SL_GETVAL(s)), false);
        return 0;
      }
      break;
    case kQX_WIND_MSG_KEY:
      // A key the pane does not take goes on to the standard handling.
      if (_MPR_PANE_KEY(p, u16(p2))) {
        _MPR_PANE_SHOW(p);
        return 1;
      }
      break;
    case kQX_WIND_MSG_IDLE:
      _MPR_PANE_IDLE(p);
      break;
    case kQX_WIND_MSG_RESIZE:
      place_lcd(page, p);
      break;
    case kQX_WIND_MSG_CONTEXT_SETUP:
      _MPR_PANE_CONTEXT_SETUP(p, index, static_cast<QX_MENU *>(ptr));
      return 0;  // the menu shows
    case kQX_WIND_MSG_CONTEXT_ITEM:
      _MPR_PANE_CONTEXT_ITEM(p, index, p2);
      return 1;
    case kQX_WIND_MSG_DROP:
      // For a drop p2 is the number of items and ptr the list. Drops on other elements, or with no
      // items, are answered without opening anything.
      if (index == kMPR_PANE_LOAD && p2 > 0) _MPR_PANE_DROP(p, static_cast<const QX_DROP_ITEM *>(ptr), u16(p2));
      return 1;
    case kQX_WIND_MSG_CLOSED:
      // The menus are unregistered while the page window is still at hand; afterwards the pane
      // forgets the page and the standard handling completes the close.
      for (const auto &m : kMenus) QX_CTXM_UNREGISTER_BY_WIND(page, m.element);
      _MPR_PANE_PAGE_GONE(p);
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(page, message, p2, index, element, ptr);
}
