// The audio page of a device pane: the monitor volume, mute, eight channel meters with their
// mixdown selection boxes and the two mixdown meters.
#include <algorithm>

#include "def_datadescription.h"
#include "mpr_pane.h"
#include "qx_elems.h"
#include "qx_nslid.h"
#include "qx_nvu.h"
#include "qx_pane.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// The page width is cut into kParts columns: the eight channels take one part each, and the two
// mixdown meters share what remains on the right.
constexpr s16 kChannels = 8, kParts = 11;
constexpr s16 kMeterTop = 32, kMeterBottom = 132, kBoxHeight = 16, kGap = 4;
constexpr u32 kVolumeMax = 100;
constexpr u32 kZone1 = 180, kZone2 = 216, kZone3 = 255;  // the meters' 0-255 scale
constexpr u32 kFeatureMeters = 0x200;
constexpr u16 kLeftMixdown = 100, kRightMixdown = 101;

MPR_PANE *pane_of(void *data) { return static_cast<MPR_PANE *>(data); }

// Meter elements are 5-12 plus 30 and 31. Together with is_box (13-28) this leaves out 29, so
// loops from 5 to 31 have to filter.
bool is_meter(s16 e) {
  return (e >= kMPR_AUDIO_METER_1 && e < kMPR_AUDIO_METER_1 + kChannels) || e == kMPR_AUDIO_MIX_LEFT ||
         e == kMPR_AUDIO_MIX_RIGHT;
}
bool is_box(s16 e) { return e >= kMPR_AUDIO_LEFT_FIRST && e < kMPR_AUDIO_RIGHT_FIRST + kChannels; }

// Null once _MPR_PANE_PAGE_GONE has cleared qxPane, or when no page was made; _MPR_PANE_AUDIO_SHOW
// then returns without touching anything.
QX_WINDOW *page_of(const MPR_PANE *p) { return p->qxPane ? QX_PANE_GET_SELECTED_WIND(p->qxPane) : nullptr; }

// Runs at open and again at every resize, because the positions depend on the pane's width. The
// mute box and the volume slider lie below the loop's first element and keep their places.
void layout(QX_WINDOW *page) {
  const Rect a = page->owningPane ? page->owningPane->rect : Rect{};
  for (s16 e = kMPR_AUDIO_METER_1; e <= kMPR_AUDIO_MIX_RIGHT; ++e) {
    if (!is_meter(e) && !is_box(e)) continue;
    Rect r{};
    _MPR_PANE_AUDIO_LAYOUT(s16(a.right - a.left), e, &r);
    // _MPR_PANE_AUDIO_LAYOUT answers relative to the page's corner, while elements sit in the
    // view's coordinates, so the pane's origin is added. Rect order is top, left, bottom, right.
    r = Rect{s16(r.top + a.top), s16(r.left + a.left), s16(r.bottom + a.top), s16(r.right + a.left)};
    QX_ELEMENT_SETPOS_EXTENDED(page, e, &r, 0);
  }
}

void build(QX_WINDOW *page) {
  N_SL_INIT(nullptr, page, QXP("Monitor Volume"), kMPR_AUDIO_VOLUME, kN_SL_STYLE_H_SLIDER, kVolumeMax, 0, nullptr);
  for (s16 e = kMPR_AUDIO_METER_1; e <= kMPR_AUDIO_MIX_RIGHT; ++e)
    if (is_meter(e)) N_VU_INIT(nullptr, page, u16(e), kN_VU_PEAK_HOLD, 0, kZone1, kZone2, kZone3);
  layout(page);
}

// The box flips through the standard handling first; its new value is what the pane sends.
s32 box_hit(QX_WINDOW *page, MPR_PANE *p, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr) {
  QX_WIND_HANDLE_STD_EVENT(page, message, p2, index, element, ptr);
  // Read after the standard handling, so this is the state the box has just taken.
  const bool on = QX_ELEMENT_GETVAL(page, index) != 0;
  if (index == kMPR_AUDIO_MUTE)
    _MPR_PANE_AUDIO_MUTE(p, on);
  else
    _MPR_PANE_AUDIO_SELECT(p, index, on);
  // Writes the pane's own values back, so the page ends up showing what the pane holds after the
  // call and not merely what was clicked.
  _MPR_PANE_AUDIO_SHOW(p);
  // The hit ends here: passing it on to the standard handling at the end of the hook would process
  // the same click twice.
  return 1;
}

// A hidden page asks the device for no levels and skips the pane's audio idle work as well. On a
// visible page the levels go into p->value first, and the final show carries them to the meters.
void idle(QX_WINDOW *page, MPR_PANE *p) {
  if (!QX_VIEW_IS_VISIBLE(page->view)) return;
  if (p->deviceId && (p->desc.features & kFeatureMeters)) {
    // Zeroed so that count is 0 unless the device fills the record in.
    MPR_VU_LEVELS levels{};
    if (MPR_GET_VUMETER_LEVELS(p->deviceId, &levels)) _MPR_PANE_AUDIO_METERS(p, &levels);
  }
  _MPR_PANE_AUDIO_IDLE(p);
  _MPR_PANE_AUDIO_SHOW(p);
}

}  // namespace

// Works out one element's place from the page width alone. With width 300 a part is (300 - 8) / 11
// = 26, so channel 1 spans 4 to 26 and channel 2 spans 30 to 52. The mixdowns start at 4 + 8 * 26
// = 212 with (300 - 4 - 212) / 2 = 42 each: left 212 to 250, right 254 to 296.
void _MPR_PANE_AUDIO_LAYOUT(s16 width, s16 element, Rect *out) {
  const s16 part = s16(std::max(0, width - 2 * kGap) / kParts);
  auto column = [&](s16 left, s16 right, s16 top, s16 bottom) { *out = Rect{top, left, bottom, right}; };
  const s16 mixLeft = s16(kGap + kChannels * part), mixWidth = s16(std::max(0, width - kGap - mixLeft) / 2);
  if (element == kMPR_AUDIO_MIX_LEFT)
    return column(mixLeft, s16(mixLeft + mixWidth - kGap), kMeterTop, s16(kMeterBottom + 2 * kBoxHeight));
  if (element == kMPR_AUDIO_MIX_RIGHT)
    return column(s16(mixLeft + mixWidth), s16(width - kGap), kMeterTop, s16(kMeterBottom + 2 * kBoxHeight));
  // The row stays -1 for a meter; 0 is the left mixdown's row of boxes and 1 the right's, so a
  // channel's two boxes stand under its meter.
  s16 channel = -1, row = -1;
  if (element >= kMPR_AUDIO_METER_1 && element < kMPR_AUDIO_METER_1 + kChannels) channel = s16(element - kMPR_AUDIO_METER_1);
  if (element >= kMPR_AUDIO_LEFT_FIRST && element < kMPR_AUDIO_RIGHT_FIRST) channel = s16(element - kMPR_AUDIO_LEFT_FIRST), row = 0;
  if (element >= kMPR_AUDIO_RIGHT_FIRST && element < kMPR_AUDIO_RIGHT_FIRST + kChannels)
    channel = s16(element - kMPR_AUDIO_RIGHT_FIRST), row = 1;
  // An element that is neither a meter nor a box gets an empty rectangle.
  if (channel < 0) {
    *out = Rect{};
    return;
  }
  const s16 left = s16(kGap + channel * part), right = s16(left + part - kGap);
  if (row < 0) return column(left, right, kMeterTop, kMeterBottom);
  // Element 22 is channel index 1 in row 1: top 132 + 2 + 16 = 150, bottom 166, in the same column
  // as meter 6.
  const s16 top = s16(kMeterBottom + kGap / 2 + row * kBoxHeight);
  column(left, right, top, s16(top + kBoxHeight));
}

// Stores levels in p->value without drawing; _MPR_PANE_AUDIO_SHOW does that. A channel absent from
// the record keeps its last value, and of two entries for one channel the later wins.
void _MPR_PANE_AUDIO_METERS(MPR_PANE *p, const MPR_VU_LEVELS *levels) {
  if (!p || !levels) return;
  // The record comes from a driver: only the entries it has room for are read.
  const u16 count = std::min<u16>(levels->count, kMPR_VU_CHANNELS);
  for (u16 i = 0; i < count; ++i) {
    const u16 channel = levels->entry[i].channel;
    // Channel 3 goes to element 5 + 3 - 1 = 7, and 100 and 101 go to 30 and 31. Any other number
    // gives 0 and is skipped, which also keeps the index within p->value.
    const s16 e = channel >= 1 && channel <= kChannels ? s16(kMPR_AUDIO_METER_1 + channel - 1)
                  : channel == kLeftMixdown           ? s16(kMPR_AUDIO_MIX_LEFT)
                  : channel == kRightMixdown          ? s16(kMPR_AUDIO_MIX_RIGHT)
                                                      : s16(0);
    if (!e) continue;
    // The conversion also reports a decibel figure and an overload flag; the page uses just the
    // scaled value it returns.
    float db = 0;
    u8 over = 0;
    p->value[e] = s16(DEF_DATAFORMATS_CALCULATE_VU(kDEF_VU_LINEAR_HUNDREDTHS, kDEF_VU_MODE_SCALED,
                                                   levels->entry[i].reading, &db, &over));
  }
}

// Brings states and values from the pane to the page. Values are compared first, so an unchanged
// element is not set again on every idle pass.
void _MPR_PANE_AUDIO_SHOW(MPR_PANE *p) {
  QX_WINDOW *page = p ? page_of(p) : nullptr;
  if (!page) return;
  for (s16 e = kMPR_AUDIO_MUTE; e <= kMPR_AUDIO_MIX_RIGHT; ++e) {
    QX_ELEMENT *el = QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(e));
    if (!el || (e != kMPR_AUDIO_MUTE && e != kMPR_AUDIO_VOLUME && !is_meter(e) && !is_box(e))) continue;
    QX_ELEMENT_SETSTATE(page, e, p->enabled[e]);
    if (e == kMPR_AUDIO_VOLUME) {
      auto *s = static_cast<N_SLIDER *>(el->widget);
      // The slider's value is unsigned, so a negative volume is shown as 0 instead of wrapping to
      // a huge number.
      if (s && N_SL_GETVAL(s) != u32(std::max<s16>(0, p->value[e]))) N_SL_SETVAL(s, u32(std::max<s16>(0, p->value[e])));
    } else if (QX_ELEMENT_GETVAL(page, e) != u16(p->value[e])) {
      QX_ELEMENT_SETVAL(page, e, u16(p->value[e]));
    }
  }
}

s32 _MPR_PANE_AUDIO_HOOK(QX_WINDOW *page, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                         void *data) {
  MPR_PANE *p = pane_of(data);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      build(page);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kMPR_AUDIO_MUTE || is_box(index)) return box_hit(page, p, message, p2, index, element, ptr);
      if (index == kMPR_AUDIO_VOLUME) {
        // The slider already holds its new value at the hit, so the pane is given that value
        // directly.
        if (auto *s = element ? static_cast<N_SLIDER *>(element->widget) : nullptr)
          _MPR_PANE_AUDIO_VOLUME(p, s16(N_SL_GETVAL(s)));
        return 1;
      }
      break;
    case kQX_WIND_MSG_RESIZE:
      layout(page);
      break;
    case kQX_WIND_MSG_IDLE:
      idle(page, p);
      break;
    case kQX_WIND_MSG_CLOSED:
      // The pane drops its page pointers before the standard handling finishes the close, so a
      // later show finds no page.
      _MPR_PANE_PAGE_GONE(p);
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(page, message, p2, index, element, ptr);
}
