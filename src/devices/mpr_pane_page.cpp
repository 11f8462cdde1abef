// The control page of a device pane: its buttons, the shuttle slider and the timecode LCD.
#include <algorithm>
#include <cstring>

#include "mpr_pane.h"
#include "qx_core.h"
#include "qx_elems.h"
#include "qx_nlcd.h"
#include "qx_nslid.h"
#include "qx_pane.h"
#include "qx_str.h"
#include "qx_wind.h"

namespace {

constexpr u32 kPageKey = FOURCC("MPRP");
constexpr u32 kPaneStyle = kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_NO_TABS | kQX_PANE_FLAG_NO_FRAME;
constexpr u32 kSliderMax = 100;  // 101 positions, 50 the middle
constexpr s16 kLcdDigits = 8;


MPR_PANE *pane_of(void *data) { return static_cast<MPR_PANE *>(data); }

N_SLIDER *slider_of(QX_WINDOW *page) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(kMPR_PANE_SLIDER));
  return e ? static_cast<N_SLIDER *>(e->widget) : nullptr;
}
N_LCD *lcd_of(QX_WINDOW *page) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(kMPR_PANE_LCD));
  return e ? static_cast<N_LCD *>(e->widget) : nullptr;
}

// The slider's drags: every change while the button is down.
void slider_moved(N_SLIDER *slider) {
  QX_WINDOW *page = slider && slider->element ? slider->element->window : nullptr;
  MPR_PANE *p = page ? static_cast<MPR_PANE *>(page->hookData) : nullptr;
  if (p) _MPR_PANE_SLIDER(p, s16(N_SL_GETVAL(slider)), false);
}

void build(QX_WINDOW *page, MPR_PANE *p) {
  N_SL_INIT(nullptr, page, nullptr, kMPR_PANE_SLIDER, kN_SL_STYLE_H_SLIDER, kSliderMax, 0, slider_moved);
  const RGBColor green{0x2000, 0xE000, 0x2000};
  N_LC_INIT(nullptr, page, kMPR_PANE_LCD, 0, kLcdDigits, &green, 1);
  if (p->options & kMPR_PANE_NO_TITLE) QX_ELEMENT_SETVIS(page, kMPR_PANE_TITLE, 0);
}

}  // namespace

bool _MPR_PANE_MAKE_PAGE(MPR_PANE *p, QX_WINDOW *window, s16 element) {
  p->qxPane = QX_PANE_NEW(window, u16(element), nullptr, kPaneStyle);
  if (!p->qxPane) return false;
  if (!QX_PANE_ADD(p->qxPane, p->title, kPageKey, kMPR_PANE_PAGE, 0, _MPR_PANE_HOOK, p)) {
    QX_PANE_KILL(p->qxPane);
    p->qxPane = nullptr;
    return false;
  }
  QX_PANE_SELECT(p->qxPane, kPageKey, 0);
  p->page = QX_PANE_GET_SELECTED_WIND(p->qxPane);
  _MPR_PANE_SHOW(p);
  return true;
}

void _MPR_PANE_SHOW(MPR_PANE *p) {
  QX_WINDOW *page = p && p->qxPane ? QX_PANE_GET_SELECTED_WIND(p->qxPane) : nullptr;
  if (!page) return;
  for (s16 e = 1; e <= kMPR_PANE_GOTO_OUT; ++e) {
    if (!QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(e))) continue;
    QX_ELEMENT_SETSTATE(page, e, p->enabled[e]);
    if (e != kMPR_PANE_SLIDER && e != kMPR_PANE_LCD && e != kMPR_PANE_TITLE && QX_ELEMENT_GETVAL(page, e) != u16(p->value[e]))
      QX_ELEMENT_SETVAL(page, e, u16(p->value[e]));
  }
  if (N_SLIDER *s = slider_of(page); s && !p->tracking && N_SL_GETVAL(s) != u32(p->value[kMPR_PANE_SLIDER]))
    N_SL_SETVAL(s, u32(std::max<s16>(0, p->value[kMPR_PANE_SLIDER])));
  if (N_LCD *lcd = lcd_of(page)) {
    const SMPTE_TIME t = p->lcd;
    const u8 codes[kLcdDigits] = {u8(t.hours / 10 % 10),   u8(t.hours % 10),   u8(t.minutes / 10 % 10), u8(t.minutes % 10),
                                  u8(t.seconds / 10 % 10), u8(t.seconds % 10), u8(t.frames / 10 % 10),  u8(t.frames % 10)};
    if (!std::equal(codes, codes + kLcdDigits, lcd->code)) N_LC_SETVAL_BCD(lcd, codes, kLcdDigits);
  }
  QX_ELEMENT *title = QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(kMPR_PANE_TITLE));
  if (title && std::memcmp(title->title, p->title, size_t(p->title[0]) + 1) != 0) {
    // Hidden and shown again so that a shorter title leaves nothing of the longer one.
    const bool shown = QX_ELEMENT_GETVIS(page, kMPR_PANE_TITLE);
    if (shown) QX_ELEMENT_SETVIS(page, kMPR_PANE_TITLE, 0);
    _QX_ELEMENT_SETTEXT(page, kMPR_PANE_TITLE, p->title);
    if (shown) QX_ELEMENT_SETVIS(page, kMPR_PANE_TITLE, 1);
  }
}

s32 _MPR_PANE_HOOK(QX_WINDOW *page, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *data) {
  MPR_PANE *p = pane_of(data);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      build(page, p);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kMPR_PANE_SLIDER) {
        if (N_SLIDER *s = slider_of(page)) _MPR_PANE_SLIDER(p, s16(N_SL_GETVAL(s)), true);
      } else {
        _MPR_PANE_HIT(p, index, (QX_CORE_GET_MODKEYS() & kQX_MOD_OPTION) != 0);
      }
      _MPR_PANE_SHOW(p);
      return 1;
    case kQX_WIND_MSG_KEY:
      if (_MPR_PANE_KEY(p, u16(p2))) {
        _MPR_PANE_SHOW(p);
        return 1;
      }
      break;
    case kQX_WIND_MSG_IDLE:
      _MPR_PANE_IDLE(p);
      break;
    case kQX_WIND_MSG_CLOSED:  // the pane goes with its window, or by MPR_PANE_KILL
      p->page = nullptr;
      p->qxPane = nullptr;
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(page, message, p2, index, element, ptr);
}
