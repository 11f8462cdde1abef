// Timeline standard view: building and laying out the page, the time axis and its scale, the
// track rows, the cursor line and selection, the buttons and the scroll bar.
#include <cmath>
#include <cstring>

#include "qx_core.h"
#include "qx_ctxtmenu.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi_pen.h"
#include "qx_gdi_pixels.h"
#include "qx_gui.h"
#include "qx_nslid.h"
#include "qx_ntext.h"
#include "qx_ntimeline_internal.h"
#include "qx_pane.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

using namespace tl_detail;

// Rows: the nine timecode formats in the order of SMPTE_GET_FORMAT.
const u32 gN_TIMELINE_INTERVALS[kSMPTE_FORMAT_COUNT][27] = {
    {1, 2, 6, 12, 24, 48, 120, 240, 480, 720, 1440, 2880, 7200, 14400, 21600, 43200, 86400, 172800, 432000, 864000,
     2073600, 4147200, 10368000, 20736000, 41472000, 82944000, 165888000},
    {1, 2, 5, 10, 25, 50, 125, 250, 500, 750, 1500, 3000, 7500, 15000, 22500, 45000, 90000, 180000, 450000, 900000,
     2160000, 4320000, 10800000, 21600000, 43200000, 86400000, 172800000},
    {1, 2, 6, 15, 30, 60, 150, 300, 600, 900, 1800, 3600, 9000, 18000, 27000, 54000, 108000, 216000, 540000, 1080000,
     2592000, 5184000, 12960000, 25920000, 51840000, 103680000, 207360000},
    {1, 2, 6, 15, 30, 60, 150, 300, 600, 900, 1800, 3600, 9000, 18000, 27000, 54000, 108000, 216000, 540000, 1080000,
     2592000, 5184000, 12960000, 25920000, 51840000, 103680000, 207360000},
    {1, 5, 25, 50, 100, 200, 500, 1000, 2000, 3000, 6000, 12000, 30000, 60000, 90000, 180000, 360000, 720000,
     1800000, 3600000, 43200000, 86400000, 216000000, 432000000, 864000000, 1728000000, 3456000000u},
    {1, 4, 12, 30, 60, 120, 300, 600, 1200, 1800, 3600, 7200, 18000, 36000, 54000, 108000, 216000, 432000, 1080000,
     2160000, 2592000, 10368000, 25920000, 51840000, 103680000, 207360000, 414720000},
    {1, 4, 12, 30, 60, 120, 300, 600, 1200, 1800, 3600, 7200, 18000, 36000, 54000, 108000, 216000, 432000, 1080000,
     2160000, 2592000, 10368000, 25920000, 51840000, 103680000, 207360000, 414720000},
    {1, 4, 10, 25, 50, 100, 250, 500, 1000, 1500, 3000, 6000, 15000, 30000, 45000, 90000, 180000, 360000, 900000,
     1800000, 4320000, 8640000, 21600000, 43200000, 86400000, 172800000, 345600000},
    {1, 2, 6, 15, 30, 60, 150, 300, 600, 900, 1800, 3600, 9000, 18000, 27000, 54000, 108000, 216000, 540000, 1080000,
     2592000, 5184000, 12960000, 25920000, 51840000, 103680000, 207360000},
};

namespace {

// Any one of these flags brings in the end and length fields, the frame around the mode buttons
// and the taller group frames, which reach 23 pixels down instead of 4.
constexpr u32 kClickModeFlags = kN_TIMELINE_FLAG_SELECT | kN_TIMELINE_FLAG_TRIM | kN_TIMELINE_FLAG_MOVE;
// Pascal strings: the first byte is the length, here 6 for "0 days". The literals are split after
// that byte because a hex escape would otherwise take in following hex digits, such as the 0 here
// or the d of the date pattern.
constexpr u8 kZeroDays[] = "\x06" "0 days";
constexpr u8 kZeroTimecode[] = "\x0B" "00:00:00:00";
constexpr u8 kDatePattern[] = "\x0A" "dd-mm-yyyy";
constexpr u8 kTimePattern[] = "\x0B" "HH:MM:SS:FF";

// Looked up at each call, so the length of a day follows the current timecode format.
double frames_per_day() { return double(SMPTE_GETIT()[SMPTE_GET_FORMAT()].perDay); }

Rect bounds_of(QX_WINDOW *w, s16 index) {
  Rect r{};
  QX_ELEMENT_GETPOS(w, index, &r);
  return r;
}

void move_to(QX_WINDOW *w, s16 index, Rect r) { QX_ELEMENT_SETPOS_EXTENDED(w, index, &r, 0); }

// Moves an element sideways by dh pixels, to the left when negative, and keeps its width.
void shift(QX_WINDOW *w, s16 index, s16 dh) {
  Rect r = bounds_of(w, index);
  r.left = s16(r.left + dh);
  r.right = s16(r.right + dh);
  move_to(w, index, r);
}

void hide(QX_WINDOW *w, s16 index) { QX_ELEMENT_SETVIS(w, index, 0); }

// Falls back to 9 when the first configured size is 0 or less, so the header height and label
// positions stay usable.
s16 font_size() { return ap.fontSizes[0] > 0 ? ap.fontSizes[0] : 9; }

// Dates and times take one text line each. When either is switched off, the header and footer need
// a single line.
u16 scale_lines(u32 flags) {
  return (flags & (kN_TIMELINE_FLAG_NO_DATES | kN_TIMELINE_FLAG_DATES_ONLY)) ? 1 : 2;
}

// An element of the layout replaced by a button of another kind at the same place.
void replace_with(QX_WINDOW *w, s16 index, u16 kind, u16 parameter) {
  // The place is read before the old element is killed, since it cannot be asked for afterwards.
  // The new button takes over the index, so code that addresses the element by number still finds
  // it.
  const Rect r = bounds_of(w, index);
  if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index))) QX_ELEMENT_KILL(w, e);
  QX_ELEMENT_ADD(w, kind, u16(index), &r, parameter, reinterpret_cast<ConstStringPtr>(""), nullptr);
}

// Links an element to the number of its text in the kN_TIMELINE_STRINGS resource.
struct Tooltip {
  s16 element;
  s16 item;
};
constexpr Tooltip kTooltips[] = {
    {.element = kN_TIMELINE_EL_BACK, .item = 3},       {.element = kN_TIMELINE_EL_FORWARD, .item = 4},
    {.element = kN_TIMELINE_EL_ZOOM_OUT, .item = 5},   {.element = kN_TIMELINE_EL_ZOOM_IN, .item = 6},
    {.element = kN_TIMELINE_EL_VZOOM_OUT, .item = 7},  {.element = kN_TIMELINE_EL_VZOOM_IN, .item = 8},
    {.element = kN_TIMELINE_EL_ZOOM_RESET, .item = 9}, {.element = kN_TIMELINE_EL_DEFAULT, .item = 10},
    {.element = kN_TIMELINE_EL_MODE_SELECT, .item = 11}, {.element = kN_TIMELINE_EL_MODE_TRIM, .item = 12},
    {.element = kN_TIMELINE_EL_MODE_MOVE, .item = 13},
};

// One click mode: the flag that shows its button, the mode the button sets, and two button
// parameters. icon goes with the icon button, branded with the kind used under
// kN_TIMELINE_FLAG_MODE_BUTTONS.
struct ModeButton {
  s16 element;
  u32 flag;
  u32 mode;
  s16 icon;
  u16 branded;
};
// Left to right.
constexpr ModeButton kModeButtons[] = {
    {.element = kN_TIMELINE_EL_MODE_MOVE, .flag = kN_TIMELINE_FLAG_MOVE, .mode = kN_TIMELINE_MODE_MOVE,
     .icon = kN_TIMELINE_ICON_MOVE, .branded = 2001},
    {.element = kN_TIMELINE_EL_MODE_SELECT, .flag = kN_TIMELINE_FLAG_SELECT, .mode = kN_TIMELINE_MODE_SELECT,
     .icon = kN_TIMELINE_ICON_SELECT, .branded = 2002},
    {.element = kN_TIMELINE_EL_MODE_TRIM, .flag = kN_TIMELINE_FLAG_TRIM, .mode = kN_TIMELINE_MODE_TRIM,
     .icon = kN_TIMELINE_ICON_TRIM, .branded = 2003},
};

constexpr s16 kArrowButtons[] = {kN_TIMELINE_EL_BACK,    kN_TIMELINE_EL_FORWARD,   kN_TIMELINE_EL_ZOOM_OUT,
                                 kN_TIMELINE_EL_ZOOM_IN, kN_TIMELINE_EL_VZOOM_OUT, kN_TIMELINE_EL_VZOOM_IN};

// Arrow buttons keep their element and only get a hook that paints the arrow, whereas the default,
// zoom reset and mode buttons are replaced outright. Tooltips come last, so that they are set on
// the new elements.
void make_buttons(N_TIMELINE *tl, QX_WINDOW *w) {
  for (s16 index : kArrowButtons)
    if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index))) e->hook = _N_TIMELINE_STD_VIEW_BUTTONS_HOOK;
  replace_with(w, kN_TIMELINE_EL_DEFAULT, kQX_ELEM_KIND_ICON_BUTTON, u16(kN_TIMELINE_ICON_DEFAULT));
  replace_with(w, kN_TIMELINE_EL_ZOOM_RESET, kQX_ELEM_KIND_ICON_BUTTON, u16(kN_TIMELINE_ICON_ZOOM_RESET));
  const bool branded = tl->flags & kN_TIMELINE_FLAG_MODE_BUTTONS;
  for (const ModeButton &m : kModeButtons)
    replace_with(w, m.element, branded ? kQX_ELEM_KIND_JVQ_BUTTON : kQX_ELEM_KIND_ICON_BUTTON,
                 branded ? m.branded : u16(m.icon));
  for (const Tooltip &t : kTooltips)
    QX_ELEMENT_SET_PROPERTY(w, t.element, kQX_ELEM_PROP_TOOLTIP, GETRESSTR(kN_TIMELINE_STRINGS, t.item));
}

void make_list(N_TIMELINE *tl, QX_WINDOW *w) {
  const Rect pane = tl->pane->rect;
  // Width of the list, less 20 pixels on the right, and never negative because it is stored
  // unsigned. The layout later sets it again from the list's real bounds.
  tl->timeRight = u16(std::max(0, pane.right - pane.left - 20));
  N_ROWVIEW *rv = &tl->rv;
  *rv = N_ROWVIEW{};
  rv->elementIndex = kN_TIMELINE_EL_LIST;
  rv->vBarIndex = kN_TIMELINE_EL_LIST_BAR;
  rv->columnCount = 1;
  rv->rowHeight = tl->rowHeight;
  rv->ownerData = tl;
  // With font size 9 and two text lines this is (9 + 4) * 2 = 26. The cursor head adds 11 to the
  // header, making 37, while the footer stays at 26, or 0 when it is switched off.
  const u16 line = u16((font_size() + 4) * scale_lines(tl->flags));
  rv->headerHeight = u16(line + ((tl->flags & kN_TIMELINE_FLAG_CURSOR_HEAD) ? 11 : 0));
  rv->footerHeight = (tl->flags & kN_TIMELINE_FLAG_NO_FOOTER) ? 0 : line;
  Rect list{pane.top, pane.left, s16(pane.bottom - 20), s16(pane.right - 20)};
  move_to(w, kN_TIMELINE_EL_LIST, list);
  // The row view's fields are filled in before this call and its column width after it. The
  // header, footer and row heights therefore have to be known by now.
  N_RV_INIT_EXTENDED(rv, w, _N_TIMELINE_STD_VIEW_RV_HOOK, kN_RV_INIT_OFFSCREEN | kN_RV_INIT_SCROLL_MESSAGE);
  rv->columns[0].width = tl->timeRight;
  // Set after the row view is initialised, so this hook stands in front of it. It takes the
  // horizontal wheel and hands the rest on to _N_RV_ELEMENT_HOOK.
  if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, kN_TIMELINE_EL_LIST)) e->hook = _N_TIMELINE_STD_VIEW_RV_ELEM;
  tl->listRect = bounds_of(w, kN_TIMELINE_EL_LIST);
  // tracks the creator made visible before the page opened keep their rows
  N_RV_SETMAX_NO_DRAW(rv, tl->visibleTrackCount);
}

void make_fields(N_TIMELINE *tl, QX_WINDOW *w) {
  struct Field {
    s16 element;
    s16 type;
    u16 flags;
  };
  const Field fields[] = {
      {kN_TIMELINE_EL_START_DATE, kN_TN_TYPE_DATE, 0x0A}, {kN_TIMELINE_EL_START_TIME, kN_TN_TYPE_SMPTE, 0x02},
      {kN_TIMELINE_EL_END_DATE, kN_TN_TYPE_DATE, 0x0A},   {kN_TIMELINE_EL_END_TIME, kN_TN_TYPE_SMPTE, 0x02},
      {kN_TIMELINE_EL_LENGTH, kN_TN_TYPE_TEXT, 0x02},
  };
  for (const Field &f : fields) N_TN_INIT(nullptr, w, f.element, nullptr, f.type, f.flags, nullptr, nullptr, 0, 0, 0);
  // Setting the view start to the value it already has fills the start fields just created. No
  // redraw is asked for, since the page is still being built.
  const QXT_TIME v = tl->viewStart;
  N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_VIEW_START, &v, 0);
  QX_WIND_ADD_FOCUS(w, kN_TIMELINE_EL_START_DATE);
  QX_WIND_ADD_FOCUS(w, kN_TIMELINE_EL_START_TIME);
  // The end fields join the keyboard focus only when there is a click mode. Otherwise they are
  // hidden, and hidden fields must not be reachable by the focus.
  if (tl->flags & kClickModeFlags) {
    QX_WIND_ADD_FOCUS(w, kN_TIMELINE_EL_END_DATE);
    QX_WIND_ADD_FOCUS(w, kN_TIMELINE_EL_END_TIME);
    QX_ELEMENT_SETVAL_BY_TYPE(w, kN_TIMELINE_EL_LENGTH, kQX_VALTYPE_PSTRING,
                              const_cast<u8 *>((tl->flags & kN_TIMELINE_FLAG_DATES_ONLY) ? kZeroDays : kZeroTimecode));
  } else {
    for (s16 i : {kN_TIMELINE_EL_END_DATE, kN_TIMELINE_EL_END_TIME, kN_TIMELINE_EL_LENGTH}) hide(w, i);
  }
}

// Adapts the resource layout to the flags, in steps that build on each other: fields are hidden
// and closed up first, then the zoom group, and the mode buttons last, because they line up with
// the right edge of what comes before.
void place_controls(N_TIMELINE *tl, QX_WINDOW *w) {
  const u32 f = tl->flags;
  if (f & kN_TIMELINE_FLAG_NO_DATES) {
    hide(w, kN_TIMELINE_EL_START_DATE);
    hide(w, kN_TIMELINE_EL_END_DATE);
    // Each time field moves to the left edge of its hidden date field. The following zoom controls
    // then shift 90 pixels left to close the gap.
    for (auto [time, date] : {std::pair{kN_TIMELINE_EL_START_TIME, kN_TIMELINE_EL_START_DATE},
                              std::pair{kN_TIMELINE_EL_END_TIME, kN_TIMELINE_EL_END_DATE}})
      shift(w, time, s16(bounds_of(w, date).left - bounds_of(w, time).left));
    for (s16 i : {kN_TIMELINE_EL_SPAN, kN_TIMELINE_EL_ZOOM_OUT, kN_TIMELINE_EL_ZOOM_RESET, kN_TIMELINE_EL_ZOOM_IN})
      shift(w, i, -90);
  }
  if (f & kN_TIMELINE_FLAG_DATES_ONLY) {
    hide(w, kN_TIMELINE_EL_START_TIME);
    hide(w, kN_TIMELINE_EL_END_TIME);
    for (s16 i : {kN_TIMELINE_EL_SPAN, kN_TIMELINE_EL_ZOOM_OUT, kN_TIMELINE_EL_ZOOM_RESET, kN_TIMELINE_EL_ZOOM_IN})
      shift(w, i, -88);
  }
  if (!(f & kN_TIMELINE_FLAG_HZOOM)) {
    for (s16 i : {kN_TIMELINE_EL_ZOOM_OUT, kN_TIMELINE_EL_ZOOM_RESET, kN_TIMELINE_EL_ZOOM_IN, kN_TIMELINE_EL_SPAN,
                  kN_TIMELINE_EL_VZOOM_OUT, kN_TIMELINE_EL_VZOOM_IN})
      hide(w, i);
  } else {
    if (!(f & kN_TIMELINE_FLAG_VZOOM)) {
      hide(w, kN_TIMELINE_EL_VZOOM_OUT);
      hide(w, kN_TIMELINE_EL_VZOOM_IN);
    }
    N_TN_INIT(nullptr, w, kN_TIMELINE_EL_SPAN, nullptr, kN_TN_TYPE_TEXT, 0x02, nullptr, nullptr, 0, 0, 0);
    show_span(tl);  // the span the creator set before the page was there
    // With end fields there is a second line of controls, so the span field goes under the zoom
    // buttons, level with the end date and 1 pixel right of the zoom-out button's edge.
    if (f & kClickModeFlags) {
      const Rect out = bounds_of(w, kN_TIMELINE_EL_ZOOM_OUT), end = bounds_of(w, kN_TIMELINE_EL_END_DATE);
      Rect span = bounds_of(w, kN_TIMELINE_EL_SPAN);
      const s16 width = s16(span.right - span.left);
      span = Rect{end.top, s16(out.left + 1), end.bottom, s16(out.left + 1 + width)};
      move_to(w, kN_TIMELINE_EL_SPAN, span);
      if (f & kN_TIMELINE_FLAG_VZOOM) {
        Rect in = bounds_of(w, kN_TIMELINE_EL_VZOOM_IN);
        const s16 iw = s16(in.right - in.left);
        // The vertical zoom buttons end flush with the span field, 2 pixels apart. If span.right
        // is 200 and a button 12 wide, zoom in covers 188 to 200 and zoom out 174 to 186.
        in.right = span.right;
        in.left = s16(span.right - iw);
        move_to(w, kN_TIMELINE_EL_VZOOM_IN, in);
        Rect up = bounds_of(w, kN_TIMELINE_EL_VZOOM_OUT);
        up.right = s16(in.left - 2);
        up.left = s16(up.right - iw);
        move_to(w, kN_TIMELINE_EL_VZOOM_OUT, up);
      }
    }
  }
  // The rightmost element before the mode buttons: the span field with horizontal zoom, else the
  // start date or the start time, whichever is shown.
  const s16 anchor = (f & kN_TIMELINE_FLAG_HZOOM)        ? kN_TIMELINE_EL_SPAN
                     : (f & kN_TIMELINE_FLAG_DATES_ONLY) ? kN_TIMELINE_EL_START_DATE
                                                          : kN_TIMELINE_EL_START_TIME;
  s16 x = s16(bounds_of(w, anchor).right + ((f & kN_TIMELINE_FLAG_HZOOM) ? 18 : 27));
  bool first = true;
  for (const ModeButton &m : kModeButtons) {
    // A hidden button does not advance x, so the remaining ones close up from the left with 4
    // pixels between them.
    if (!(f & m.flag)) {
      hide(w, m.element);
      continue;
    }
    Rect r = bounds_of(w, m.element);
    const s16 width = s16(r.right - r.left);
    r.left = x;
    r.right = s16(x + width);
    move_to(w, m.element, r);
    x = s16(r.right + 4);
    // The leftmost button shown decides the starting mode, so the page never opens in a mode whose
    // button is missing.
    if (first) {
      u32 mode = m.mode;
      N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_CLICK_MODE, &mode, 0);
      first = false;
    }
  }
  if (f & kN_TIMELINE_FLAG_LIST_PANE) {
    const Rect host = bounds_of(w, kN_TIMELINE_EL_LIST_PANE);
    tl->listPane = QX_PANE_NEW(w, kN_TIMELINE_EL_LIST_PANE, &host,
                               kQX_PANE_FLAG_NO_TABS | kQX_PANE_FLAG_NO_FRAME | kQX_PANE_FLAG_KEEP_PAGES);
  }
}

// Builds the page in order of dependence: the slider and buttons first, then the list, the fields,
// and their placing by flags, and finally the layout, which measures the elements. False means the
// layout failed, and the pane hook then answers the open message with 1.
bool open_page(N_TIMELINE *tl, QX_WINDOW *w) {
  tl->pageWindow = w;
  QX_CTXM_REGISTER(w->windowId, 0, kN_TIMELINE_MENU);
  tl->slider = N_SL_INIT(nullptr, w, nullptr, kN_TIMELINE_EL_SLIDER, kN_SL_STYLE_H_SLIDER, 10, 0, nullptr);
  N_SL_SETPAGESIZE(tl->slider, 0);
  // Position 5 is the middle of the 0 to 10 range and means no movement, so a new page stands
  // still.
  N_SL_SETVAL(tl->slider, 5);
  tl->sliderMode = kN_TIMELINE_SLIDER_SHUTTLE;
  make_buttons(tl, w);
  make_list(tl, w);
  make_fields(tl, w);
  place_controls(tl, w);
  return lay_out_page(tl, w) == 0;
}

// Grows a control's rectangle into the frame of its group. The right edge is left to the caller,
// which takes it from the last element of the group.
Rect framed(Rect r, u32 flags) {
  r.left = s16(r.left - 4);
  r.top = s16(r.top - 3);
  r.bottom = s16(r.bottom + ((flags & kClickModeFlags) ? 23 : 4));
  return r;
}

// Makes the buffer that keeps the pixels under the cursor line. It is 2 pixels wide, or 10 with
// the cursor head, whose strip also reaches up through the header. Without selecting there is
// nothing to keep and the call succeeds.
bool make_selector_buffer(N_TIMELINE *tl, QX_WINDOW *w) {
  if (!selecting(tl)) return true;
  // The old buffer is released before a new one is made, because each layout may change the
  // height. bufferValid stays 0 if the creation fails, which keeps the drawing code away from it.
  if (tl->bufferValid) GDI_DISPOSE(&tl->selectorBuffer);
  tl->bufferValid = 0;
  std::memset(&tl->selectorBuffer, 0, sizeof tl->selectorBuffer);
  const bool head = tl->flags & kN_TIMELINE_FLAG_CURSOR_HEAD;
  const s32 rows = tl->rv.rowRect.bottom - tl->rv.rowRect.top;
  const s32 height = head ? rows + tl->rv.headerHeight + 1 : rows;
  const u16 depth = w->view ? w->view->gdi.depth : 32;
  const s16 format = gdi_format_for_depth(depth);
  if (height <= 0 || !GDI_NEW(&tl->selectorBuffer, head ? 10 : 2, u16(height), format, 0)) return false;
  tl->bufferValid = 1;
  // The new buffer holds no pixels yet. An empty area stops the next selector drawing from copying
  // its contents to the screen.
  tl->savedCursorArea = Rect{};
  return true;
}

}  // namespace

// Runs at opening and at each resize. The group frames are worked out from left to right,
// rightmost carrying the last one shown, so that the list frame can start 8 pixels after it. Then
// the list, the selector buffer and the slider follow, each depending on the one before.
s32 tl_detail::lay_out_page(N_TIMELINE *tl, QX_WINDOW *w) {
  const u32 f = tl->flags;
  const Rect content = tl->pane->rect;  // the page's own area in the shared view
  Rect position = framed(bounds_of(w, kN_TIMELINE_EL_BACK), f);
  position.right = (f & kN_TIMELINE_FLAG_DATES_ONLY) ? s16(bounds_of(w, kN_TIMELINE_EL_START_DATE).right + 5)
                                                     : s16(bounds_of(w, kN_TIMELINE_EL_START_TIME).right + 17);
  tl->positionFrame = position;
  Rect rightmost = position;
  tl->zoomGroupShown = (f & kN_TIMELINE_FLAG_HZOOM) ? 1 : 0;
  if (tl->zoomGroupShown) {
    Rect zoom = framed(bounds_of(w, kN_TIMELINE_EL_ZOOM_OUT), f);
    // The vertical zoom buttons end the group only when they stand in the first line. With click
    // modes they sit in the second line and the span field is the last element.
    const s16 last = (!(f & kClickModeFlags) && (f & kN_TIMELINE_FLAG_VZOOM)) ? kN_TIMELINE_EL_VZOOM_IN
                                                                               : kN_TIMELINE_EL_SPAN;
    zoom.right = s16(bounds_of(w, last).right + 5);
    tl->zoomFrame = rightmost = zoom;
  }
  Rect list{};
  QX_ELEMENT_GETPOS(w, kN_TIMELINE_EL_LIST, &list);
  tl->modeGroupShown = (f & kClickModeFlags) ? 1 : 0;
  if (tl->modeGroupShown) {
    // Starting values beyond any real edge, so the first shown button replaces both. At least one
    // is shown here, because the group needs one of the three mode flags.
    s16 left = 32767, right = -32768;
    for (const ModeButton &m : kModeButtons) {
      if (!(f & m.flag)) continue;
      const Rect r = bounds_of(w, m.element);
      left = std::min(left, r.left);
      right = std::max(right, r.right);
    }
    Rect mode = position;
    mode.left = s16(left - 4);
    mode.right = s16(right + 4);
    tl->modeFrame = rightmost = mode;
  }
  tl->listGroupShown = (f & kN_TIMELINE_FLAG_LIST_PANE) ? 1 : 0;
  if (tl->listGroupShown) {
    Rect l = rightmost;
    l.left = s16(rightmost.right + 8);
    l.right = s16(content.right - 4);
    tl->listFrame = l;
    if (tl->listPane) QX_PANE_SET_RECT(tl->listPane, &l);
    Rect host{s16(l.top + 1), s16(l.left + 1), s16(l.bottom - 1), s16(l.right - 1)};
    move_to(w, kN_TIMELINE_EL_LIST_PANE, host);
  }
  const Rect bar = bounds_of(w, kN_TIMELINE_EL_SLIDER);
  // The list starts below the controls: 32 pixels down, or 30 without dates, plus 19 for the
  // second line with click modes. With dates and click modes that makes 51.
  list = Rect{s16(content.top + ((f & kN_TIMELINE_FLAG_NO_DATES) ? 30 : 32) + ((f & kClickModeFlags) ? 19 : 0)),
              s16(content.left + 3), s16(content.bottom - (bar.bottom - bar.top + 3)), s16(content.right - 20)};
  move_to(w, kN_TIMELINE_EL_LIST, list);
  list = bounds_of(w, kN_TIMELINE_EL_LIST);
  tl->listRect = list;
  tl->timeRight = u16(std::max(0, list.right - list.left));
  tl->rv.columns[0].width = tl->timeRight;
  _N_RV_CALC_RECTS(&tl->rv);
  // Has to follow the recalculation of the row view's rectangles, from which the buffer takes its
  // height. On failure the layout stops here and returns nonzero, leaving the slider where it was.
  if (!make_selector_buffer(tl, w)) return 1;
  const Rect slider{s16(list.bottom + 1), s16(list.left - 1), s16(list.bottom + 1 + (bar.bottom - bar.top)),
                    s16(list.right + ((f & kN_TIMELINE_FLAG_SHORT_SLIDER) ? 3 : 18))};
  move_to(w, kN_TIMELINE_EL_SLIDER, slider);
  _N_TIMELINE_STD_VIEW_SET_SLIDER_AND_BUTTONS(tl);
  return 0;
}

void tl_detail::draw_pane_frame(N_TIMELINE *tl, QX_WINDOW *w) {
  if (!tl->frame || !w->view || !tl->pane) return;
  QX_GDI_SAVE save;
  GDI_ENTER(&w->view->gdi, &save);
  // The amount of the frame property is the thickness and its sign selects the look: -2 and 2 are
  // both 2 pixels thick but drawn in opposite styles.
  const s16 thickness = s16(std::abs(tl->frame));
  QX_VIEW_APPEARANCE_SHADOWRECT_EXT(w->view, &tl->pane->rect, thickness, tl->frame > 0, 0, 1,
                                    kQX_APPEAR_STATE_ENABLED, nullptr);
  GDI_LEAVE(&w->view->gdi, &save);
}

namespace {

void draw_page(N_TIMELINE *tl, QX_WINDOW *w) {
  if (w->view) {
    QX_GDI_SAVE save;
    GDI_ENTER(&w->view->gdi, &save);
    const std::pair<u8, const Rect *> groups[] = {{1, &tl->positionFrame},
                                                  {tl->zoomGroupShown, &tl->zoomFrame},
                                                  {tl->modeGroupShown, &tl->modeFrame},
                                                  {tl->listGroupShown, &tl->listFrame}};
    for (auto [on, r] : groups)
      if (on) QX_VIEW_APPEARANCE_SHADOWRECT_EXT(w->view, r, 1, 1, 1, 1, kQX_APPEAR_STATE_ENABLED, nullptr);
    GDI_LEAVE(&w->view->gdi, &save);
  }
  draw_pane_frame(tl, w);
  // The list is not drawn here. The flag makes the next idle message redraw the timeline, so
  // several draw messages in a row cost one redraw.
  tl->redrawPending = 1;
}

}  // namespace

// Sorts the standard page's messages: opening, layout, drawing, closing and the cursor are dealt
// with here, the others in page_command. A nonzero answer to open or resize reports that the
// layout failed.
s32 _N_TIMELINE_STD_VIEW_PANE_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                                   void *ptr, void *hookData) {
  auto *tl = static_cast<N_TIMELINE *>(hookData);
  if (!tl) return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  switch (message) {
    case kQX_WIND_MSG_OPEN: return open_page(tl, window) ? 0 : 1;
    case kQX_WIND_MSG_RESIZE: return lay_out_page(tl, window);
    case kQX_WIND_MSG_DRAW:
      draw_page(tl, window);
      return 0;
    case kQX_WIND_MSG_CLOSING:
      QX_CTXM_UNREGISTER(window->windowId, 0);
      return 0;
    case kQX_WIND_MSG_CLOSED:
      // the page's elements are going; the record stays the owner's
      tl->rv.owner = nullptr;
      // These pointers lead to parts of the closing page. Clearing them, like rv.owner above,
      // makes later calls such as the selector drawing or the shuttle return early instead of
      // using dead elements.
      tl->slider = nullptr;
      tl->listPane = nullptr;
      if (tl->pageWindow == window) tl->pageWindow = nullptr;
      return 0;
    case kQX_WIND_MSG_CURSOR: return cursor_shape(tl);
    default: return page_command(tl, window, message, p2, index, element, ptr);
  }
}

// ---- the time axis ------------------------------------------------------------------------

namespace {

// With timeRight 901 and nameWidth 100 the axis is 800 pixels wide, so a span of 8000 frames gives
// 10 frames per pixel. If no width is left, the whole span counts as one pixel, which avoids a
// division by zero.
double frames_per_pixel(const N_TIMELINE *tl) {
  const s32 w = s32(tl->timeRight) - s32(tl->nameWidth) - 1;
  return w > 0 ? double(tl->visibleSpan) / double(w) : double(tl->visibleSpan);
}

}  // namespace

void _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(N_TIMELINE *tl, s32 x, QXT_TIME *out) {
  if (!tl || !out) return;
  *out = tl->viewStart;
  // x counts from the left edge of the time area, so callers subtract nameWidth first. At 10
  // frames per pixel, x = 25 is 250 frames after viewStart, and a negative x gives an earlier
  // time. Less than one frame leaves viewStart unchanged.
  const double f = frames_per_pixel(tl) * double(x);
  if (f >= 1) add_frames(out, u64(f));
  else if (f <= -1) sub_frames(out, u64(-f));
}

// Returns -1 for a time before the view, 0 inside it and 1 after it; the end of the view still
// counts as inside. The position includes the name column: 250 frames at 10 per pixel with
// nameWidth 100 gives 25 + 100 - 1 = 124. x may be null.
s16 _N_TIMELINE_STD_VIEW_QXT_TO_XPOS(N_TIMELINE *tl, s16 *x, const QXT_TIME *t) {
  const QXT_TIME end = view_end(tl);
  const s16 side = !QXT_AFTER(t, &tl->viewStart) ? -1 : QXT_COMPARE(t, &end, nullptr) <= 0 ? 0 : 1;
  QXD_DURATION d;
  QXT_COMPARE(&tl->viewStart, t, &d);
  const double frames = double(SMPTE_TIME2FRAMES(QXD_TIME_OF_DAY(&d))) + double(d.days) * frames_per_day();
  const double f = frames_per_pixel(tl);
  double p = f > 0 ? frames / f : 0;
  // Limits far-off times before the conversion, so that the position still fits an s16 after
  // nameWidth is added. The sign is put back afterwards from side.
  p = std::min(p, double(32767 - tl->nameWidth));
  s32 px = s32(std::trunc(p));
  if (side < 0) px = -px;
  if (x) *x = s16(px + tl->nameWidth - 1);
  return side;
}

// x is filled in even when the time lies outside the view, so the return value has to be checked
// before using it as a place on screen.
u8 N_TIMELINE_STD_VIEW_QXT_IS_VISIBLE(N_TIMELINE *tl, const QXT_TIME *t, s16 *x) {
  if (!tl || !t) return 0;
  s16 px = 0;
  const bool inside = _N_TIMELINE_STD_VIEW_QXT_TO_XPOS(tl, &px, t) == 0;
  if (x) *x = px;
  return inside ? 1 : 0;
}

// One scale point for each 80 pixels of the time area: 801 pixels give 10. The result is never 0,
// which lets the shuttle divide by it.
u16 _N_TIMELINE_STD_VIEW_CALCULATE_NUM_SCALESPOINTS(N_TIMELINE *tl) {
  const s32 room = s32(tl->timeRight) - s32(tl->nameWidth);
  return u16(std::max(1, room / 80));
}

// Picks the first interval of the current format that is at least the wanted spacing, so labels
// never stand closer than asked for. For 8000 frames and 10 points, 800 are wanted, and a row with
// 750 followed by 1500 gives 1500. Beyond the table the last entry is used.
u32 _N_TIMELINE_STD_VIEW_CALCULATE_FRAMES_PER_SCALE(u32 frames, u16 points) {
  const u32 wanted = frames / std::max<u16>(points, 1);
  const u32 *row = gN_TIMELINE_INTERVALS[std::clamp<s16>(SMPTE_GET_FORMAT(), 0, kSMPTE_FORMAT_COUNT - 1)];
  for (int i = 0; i < 26; ++i)
    if (row[i] >= wanted) return row[i];
  return row[26];
}

// Sets only the left and right edges; top and bottom are left to the caller. The two times may
// come in either order, and a time outside the view is pulled to the nearer edge of the time area.
void _N_TIMELINE_STD_VIEW_HANDLE_CLICK_CALCULATE_DRAG_RECT(N_TIMELINE *tl, Rect *r, const QXT_TIME *a,
                                                           const QXT_TIME *b) {
  const Rect area = tl->rv.osRowRect;
  auto x_of = [&](const QXT_TIME *t) -> s32 {
    s16 x = 0;
    const s16 side = _N_TIMELINE_STD_VIEW_QXT_TO_XPOS(tl, &x, t);
    if (side < 0) return area.left + tl->nameWidth;
    if (side > 0) return area.right;
    return x;
  };
  const s32 xa = x_of(a), xb = x_of(b);
  r->left = s16(std::min(xa, xb));
  r->right = s16(std::max(xa, xb));
}

// ---- drawing ------------------------------------------------------------------------------

void _N_TIMELINE_STD_VIEW_RV_DRAW_HEADER_FOOTER(N_TIMELINE *tl, QX_VIEW *view, u16 kind, Rect r, QX_GDI *gdi) {
  const u32 f = tl->flags;
  const s16 o = (f & kN_TIMELINE_FLAG_CURSOR_HEAD) ? 11 : 0, s = font_size();
  QXT_TIME start = tl->viewStart, end = view_end(tl);
  // The owner is asked first, so the ticks and labels come out on top of whatever it paints. The
  // pen is set after the message because the owner may have changed it.
  _N_TIMELINE_SEND_MESSAGE(tl, kind == 0 ? kN_TIMELINE_MSG_DRAW_HEADER : kN_TIMELINE_MSG_DRAW_FOOTER, 0,
                           intptr_t(view), intptr_t(&r), intptr_t(gdi), intptr_t(&start), intptr_t(&end));
  N_RV_SET_DRAW_COLOR(&tl->rv, 0, 1, tl->rv.flags & kN_RV_FLAG_ENABLED, 1);
  const u16 n = _N_TIMELINE_STD_VIEW_CALCULATE_NUM_SCALESPOINTS(tl);
  const u32 step = _N_TIMELINE_STD_VIEW_CALCULATE_FRAMES_PER_SCALE(tl->visibleSpan, n);
  QXT_TIME t = tl->viewStart;
  if (f & kN_TIMELINE_FLAG_DATES_ONLY) {
    t.time = SMPTE_TIME{0, 0, 0, 0};
  } else {
    QXT_TIME midnight = t;
    midnight.time = SMPTE_TIME{0, 0, 0, 0};
    QXD_DURATION d;
    QXT_COMPARE(&midnight, &t, &d);
    const u64 into = QXD_TO_QXUInt64(&d);
    // Moves the first tick to a multiple of step counted from midnight, so labels fall on round
    // times and stay put while scrolling. At 1000 frames into the day with a step of 300, 1000 %
    // 300 is 100, so 200 are added to reach 1200.
    if (step && into % step) QXT_ADD_FRAMES(&t, u32(step - into % step));
  }
  QXT_TIME rel{};
  // Converted once, after the first tick is final. From then on rel is advanced by the same step
  // as t, so both name the same moment: t gives the position and rel the text.
  if (tl->relative) N_TIMELINE_QXT_ABSOLUTE_TO_RELATIVE(tl, &t, &rel);
  s32 lastDay = 0;
  for (u16 i = 0; i < n; ++i) {
    s16 x = 0;
    // Ticks outside the view are skipped but still advance the time below. With dates only this
    // happens regularly, as the first tick is set back to midnight and may lie before the view.
    if (_N_TIMELINE_STD_VIEW_QXT_TO_XPOS(tl, &x, &t) == 0) {
      x = s16(x + r.left);
      const s32 day = tl->relative ? rel.day : t.day;
      // A date is written only where the day differs from the last one written, so ticks within
      // the same day show just their time.
      const bool newDay = day != lastDay && !(f & kN_TIMELINE_FLAG_NO_DATES);
      if (newDay) lastDay = day;
      Str255 date, time;
      if (tl->relative) _N_TIMELINE_STD_VIEW_RELATIVE_DATE_TO_STRING(&rel, date);
      else QXT_TO_FORMAT_STRING(&t, kDatePattern, date);
      QXT_TO_FORMAT_STRING(tl->relative ? &rel : &t, kTimePattern, time);
      const bool times = !(f & kN_TIMELINE_FLAG_DATES_ONLY);
      if (kind == 0) {
        DRW_MOVETO(gdi, x, r.bottom);
        DRW_LINETO(gdi, x, s16(r.bottom - 6));
        if (newDay) {
          DRW_MOVETO(gdi, s16(x + 4), s16(r.bottom + (times ? -s : 2) - o - 4));
          DRW_STRING(gdi, date);
        }
        if (times) {
          DRW_MOVETO(gdi, s16(x + 4), s16(r.bottom - o - 2));
          DRW_STRING(gdi, time);
        }
      } else {
        DRW_MOVETO(gdi, x, r.top);
        DRW_LINETO(gdi, x, s16(r.top + 6));
        if (times) {
          DRW_MOVETO(gdi, s16(x + 4), s16(r.top + s));
          DRW_STRING(gdi, time);
        }
        if (newDay) {
          DRW_MOVETO(gdi, s16(x + 4), s16(r.top + 2 * s + 2));
          DRW_STRING(gdi, date);
        }
      }
    }
    QXT_ADD_FRAMES(&t, step);
    if (tl->relative) QXT_ADD_FRAMES(&rel, step);
  }
}

namespace {

// Draws one row in two parts, the name cell and the time area. The owner can take over the name,
// and it gets the time area's background already painted. Rows without a track are left alone.
void draw_track(N_TIMELINE *tl, u16 row, Rect cell, u8 active) {
  N_ROWVIEW *rv = &tl->rv;
  QX_GDI *gdi = N_RV_GET_GDI(rv);
  QX_VIEW *view = tl->pageWindow ? tl->pageWindow->view : nullptr;
  const u16 index = _N_TIMELINE_STD_VIEW_RV_INDEX_TO_TRACK_INDEX(tl, row);
  if (index == 0x7FFF || !gdi) return;
  N_TIMELINE_TRACK &track = tl->tracks[index];
  Rect name = cell;
  name.right = s16(name.left + tl->nameWidth);
  QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &name, gdi);
  // Only the answer 1 leads to the standard name drawing. With any other answer the name cell
  // stays as the owner left it, over the erased background.
  if (_N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_DRAW_NAME, intptr_t(track.id), intptr_t(view), intptr_t(&name),
                               intptr_t(gdi)) == 1) {
    QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &name, 2, 1, 0, active, kQX_APPEAR_STATE_ENABLED, gdi);
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_FRAME, active, kQX_APPEAR_STATE_ENABLED, gdi);
    Rect box{s16(name.top + 2), s16(name.left + 4), s16(name.bottom - 2), s16(name.right - 2)};
    DRW_STRING_BOX(gdi, track.name, box, 0);
  }
  // A reference on purpose: the rectangle worked out here stays in tl->trackCell, where the owner
  // can read it while handling the draw message.
  Rect &time = tl->trackCell;
  time = cell;
  time.left = s16(cell.left + tl->nameWidth);
  const bool lines = tl->flags & kN_TIMELINE_FLAG_ROW_LINES;
  if (lines) {
    time.bottom = s16(time.bottom - 1);
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_SHADOW, active, kQX_APPEAR_STATE_ENABLED, gdi);
    DRW_MOVETO(gdi, time.left, time.bottom);
    DRW_LINETO(gdi, s16(time.right - 1), time.bottom);
  }
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_FACE, active, kQX_APPEAR_STATE_ENABLED, gdi);
  DRW_PAINT_RECT(gdi, &time);
  // The clip is taken while the rectangle is still one pixel shorter, which keeps the owner from
  // painting over the row line. trackCell then gets its full height back.
  Rect clip = time;
  if (lines) time.bottom = s16(time.bottom + 1);
  GDI_SET_CLIP_RECT(gdi, &clip);
  QXT_TIME start = tl->viewStart, end = view_end(tl);
  _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_DRAW_TRACK, intptr_t(track.id), intptr_t(view), intptr_t(&clip),
                           intptr_t(gdi), intptr_t(&start), intptr_t(&end));
  GDI_RESTORE_CLIP(gdi);
}

}  // namespace

// The row view calls this for each part it draws. It has a single column, so others are ignored,
// and ownerData leads back to the timeline.
s32 _N_TIMELINE_STD_VIEW_RV_HOOK(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active) {
  auto *tl = rv ? static_cast<N_TIMELINE *>(rv->ownerData) : nullptr;
  if (!tl) return 0;
  QX_VIEW *view = tl->pageWindow ? tl->pageWindow->view : nullptr;
  switch (kind) {
    case kN_RV_DRAW_CELL:
      if (column == 0) draw_track(tl, row, cell, active);
      return 0;
    case kN_RV_DRAW_HEADER:
      if (column == 0) _N_TIMELINE_STD_VIEW_RV_DRAW_HEADER_FOOTER(tl, view, 0, cell, N_RV_GET_GDI(rv));
      return 0;
    case kN_RV_DRAW_FOOTER:
      if (column == 0 && !(tl->flags & kN_TIMELINE_FLAG_NO_FOOTER))
        _N_TIMELINE_STD_VIEW_RV_DRAW_HEADER_FOOTER(tl, view, 1, cell, N_RV_GET_GDI(rv));
      return 0;
    case kN_RV_DRAW_DONE:
      // the row view drew everything anew: no saved strip belongs to the new pixels
      tl->savedCursorArea = Rect{};
      // Restoring is off because the old strip is void, and the selection is asked for because the
      // fresh rows do not show it yet.
      _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 0, 1);
      return 0;
    default: return 0;
  }
}

// Updates the cursor line and, on request, inverts the selection. Inverting twice cancels out, so
// selection may be set only when the selection has to appear or disappear. The order is fixed: put
// back the old strip, invert, save the new strip, draw the line.
void _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(N_TIMELINE *tl, u8 restore, u8 selection) {
  if (!tl || !tl->selectorEnabled || !selecting(tl) || !tl->rv.owner) return;
  N_ROWVIEW *rv = &tl->rv;
  QX_GDI *gdi = N_RV_GET_GDI(rv);
  if (!gdi) return;
  const bool head = tl->flags & kN_TIMELINE_FLAG_CURSOR_HEAD;
  const s16 b = head ? 10 : 2;
  const s16 h = s16(rv->headerRect.bottom - rv->headerRect.top);
  const s16 bufferHeight =
      tl->bufferValid ? s16(tl->selectorBuffer.bounds.bottom - tl->selectorBuffer.bounds.top) : 0;
  QX_GDI_SAVE save;
  GDI_ENTER(gdi, &save);
  const Rect strip{0, 0, bufferHeight, b};
  // Copied because the field is reset further down. Putting the old pixels back first keeps the
  // old cursor line out of the inverted area.
  const Rect saved = tl->savedCursorArea;
  if (restore && tl->bufferValid && saved.right > saved.left)
    GDI_COPYBITS_EXTENDED(&tl->selectorBuffer, nullptr, gdi, strip, saved, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
  if (selection && !same_time(tl->selStart, tl->selEnd)) {
    Rect r{};
    _N_TIMELINE_STD_VIEW_HANDLE_CLICK_CALCULATE_DRAG_RECT(tl, &r, &tl->selStart, &tl->selEnd);
    const u32 rowsShown = rv->rowHeight ? u32(rv->rowRect.bottom - rv->rowRect.top) / rv->rowHeight : 0;
    // Limited both by the tracks there are and by the whole rows that fit. Scrolling can still
    // lead past the last track, which the 0x7FFF test below skips.
    const u32 rows = std::min<u32>(tl->visibleTrackCount, rowsShown);
    for (u32 i = 0; i < rows; ++i) {
      const u16 index = _N_TIMELINE_STD_VIEW_RV_INDEX_TO_TRACK_INDEX(tl, u16(rv->firstRow + i));
      if (index == 0x7FFF) continue;
      const N_TIMELINE_TRACK &track = tl->tracks[index];
      bool on = false;
      // During a trim the rows are chosen by the ids in the trim record, otherwise by the selected
      // state of the visible tracks.
      if (tl->trimTrackCount) {
        for (u16 k = 0; k < tl->trimTrackCount && !on; ++k) on = tl->trim.trackIds[k] == track.id;
      } else {
        on = track.visible && track.selected;
      }
      if (!on) continue;
      // Row i starts 2 pixels below the header: with h = 26 and rows of 20, row 2 covers 68 to 88.
      r.top = s16(h + 2 + i * rv->rowHeight);
      r.bottom = s16(r.top + rv->rowHeight);
      DRW_INVERT_RECT(gdi, &r);
    }
  }
  s16 x = 0;
  // Emptied first, so that when the cursor lies outside the view the next call finds nothing to
  // restore.
  tl->savedCursorArea = Rect{};
  if (tl->bufferValid && N_TIMELINE_STD_VIEW_QXT_IS_VISIBLE(tl, &tl->cursor, &x)) {
    const Rect area{0, s16(x - b / 2), bufferHeight, s16(x + b / 2)};
    tl->savedCursorArea = area;
    // Saves the pixels before the line goes over them. They already include the inverted
    // selection, so putting them back later leaves the selection intact.
    GDI_COPYBITS_EXTENDED(gdi, nullptr, &tl->selectorBuffer, area, strip, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
    GDI_SET_FORE_RGB(gdi, tl->cursorColor[0], tl->cursorColor[1], tl->cursorColor[2]);
    s32 length = s32(rv->rowHeight) * tl->visibleTrackCount;
    const s32 rowsHeight = rv->rowRect.bottom - rv->rowRect.top;
    // The line ends with the last track, or one pixel short of the row area when there are more
    // tracks than fit.
    if (length > rowsHeight) length = rowsHeight - 1;
    DRW_MOVETO(gdi, x, s16(h + 2));
    DRW_LINETO(gdi, x, s16(length ? h + length : h + 1));
    if (head) {
      Rect clip = rv->osHeaderRect;
      DRW_OFFSETRECT(&clip, s16(-rv->osHeaderRect.left), s16(11 - rv->osHeaderRect.top));
      // Holds the arrow inside the header, so it does not spill over at the sides when the cursor
      // is near an edge.
      GDI_SET_CLIP_RECT(gdi, &clip);
      DRW_DRAWARROW(gdi, Rect{s16(h - 9), s16(x - 5), h, s16(x + 5)}, kQX_DRW_ARROW_DOWN);
      GDI_RESTORE_CLIP(gdi);
    }
  }
  GDI_LEAVE(gdi, &save);
}

// ---- buttons and the scroll bar -------------------------------------------------------------

void _N_TIMELINE_STD_VIEW_SET_SLIDER_AND_BUTTONS(N_TIMELINE *tl) {
  if (!tl) return;
  QX_WINDOW *w = tl->pageWindow;
  if (same_time(tl->viewStart, tl->rangeStart)) {
    QX_ELEMENT_SETSTATE(w, kN_TIMELINE_EL_BACK, 0);
    QX_ELEMENT_SETSTATE(w, kN_TIMELINE_EL_FORWARD, 1);
  } else {
    QX_ELEMENT_SETSTATE(w, kN_TIMELINE_EL_BACK, 1);
    QX_ELEMENT_SETSTATE(w, kN_TIMELINE_EL_FORWARD, same_time(tl->viewStart, tl->rangeEnd) ? 0 : 1);
  }
  // Long ranges are scrolled in units of several frames so that the whole range fits the
  // bar's 32-bit maximum (a range of more than 1825 days no longer pins the bar at its start).
  const u64 length = frames_between(tl->rangeStart, tl->rangeEnd);
  // A division rounded up: the smallest unit with which the range fits 32 bits. A range of
  // 5000000000 frames gives 2, and anything up to 0xFFFFFFFF frames gives 1.
  const u64 unit = std::max<u64>(1, (length + 0xFFFFFFFEull) / 0xFFFFFFFFull);
  tl->scrollUnit = u32(std::min<u64>(unit, 0xFFFFFFFFu));
  u32 maximum = 0;
  if (length > tl->visibleSpan) {
    // The last position is the one where the view ends at the range's end, so the visible span is
    // taken off first. If the whole range is visible, the maximum stays 0 and the view is set to
    // the range's start.
    maximum = u32((length - tl->visibleSpan) / unit);
  } else {
    tl->viewStart = tl->rangeStart;
  }
  // Worked out after viewStart may have been reset above, and held to the maximum so that a view
  // near the end cannot push the bar past it.
  const u32 value = u32(std::min<u64>(frames_between(tl->rangeStart, tl->viewStart) / unit, maximum));
  // In shuttle mode the slider shows a speed and not a place, so its value must not be touched
  // here.
  if (tl->sliderMode != kN_TIMELINE_SLIDER_SCROLL || !tl->slider) return;
  N_SL_SETMAX(tl->slider, maximum);
  N_SL_SETPAGESIZE(tl->slider, maximum ? u32(std::max<u64>(1, tl->visibleSpan / unit)) : 1);
  N_SL_SETVAL(tl->slider, value);
}

void _N_TIMELINE_STD_VIEW_GET_SLIDER_MAX(N_TIMELINE *tl, QXT_TIME *out) {
  if (!tl || !out) return;
  *out = tl->rangeEnd;
  // The owner may propose another end by writing into out. It counts only with the reply
  // kN_TIMELINE_REPLY_USE, and a time outside the range is replaced by rangeEnd.
  if (_N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_SLIDER_MAX, 0, intptr_t(out)) != kN_TIMELINE_REPLY_USE) return;
  if (!QXT_AFTER(out, &tl->rangeStart) || QXT_COMPARE(out, &tl->rangeEnd, nullptr) > 0) *out = tl->rangeEnd;
}

// Returns 1 at once when the mode is already set, and 0 for an unknown one without changing
// anything. Without an open page only the mode is stored.
u8 tl_detail::set_slider_mode(N_TIMELINE *tl, u32 mode) {
  if (mode == tl->sliderMode) return 1;
  if (mode != kN_TIMELINE_SLIDER_SHUTTLE && mode != kN_TIMELINE_SLIDER_SCROLL) return 0;
  QX_WINDOW *w = tl->pageWindow;
  tl->sliderMode = mode;
  if (!w) return 1;
  Rect r = bounds_of(w, kN_TIMELINE_EL_SLIDER);
  // The old slider gives up the element before a new one is set on it. The element itself remains,
  // so index and place are kept apart from the one pixel of width by which the two styles differ.
  if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, kN_TIMELINE_EL_SLIDER)) QX_ELEMENT_UNUSE(e);
  const bool shuttle = mode == kN_TIMELINE_SLIDER_SHUTTLE;
  r.right = s16(r.right + (shuttle ? 1 : -1));
  move_to(w, kN_TIMELINE_EL_SLIDER, r);
  tl->slider = N_SL_INIT(nullptr, w, nullptr, kN_TIMELINE_EL_SLIDER, shuttle ? kN_SL_STYLE_H_SLIDER : kN_SL_STYLE_H_SCROLL,
                         shuttle ? 10 : tl->timeRight, 0, nullptr);
  // A new shuttle has to start in its rest position, since any other value would set the view
  // moving at the next idle. The scroll bar gets its values from the call below instead.
  if (shuttle) N_SL_SETVAL(tl->slider, 5);
  _N_TIMELINE_STD_VIEW_SET_SLIDER_AND_BUTTONS(tl);
  return 1;
}

// Lets the normal button do its work first and then paints an arrow over it, so pressing and the
// button's state stay with the standard code. Messages other than drawing pass through unchanged.
s32 _N_TIMELINE_STD_VIEW_BUTTONS_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  const s32 result = QXGUI_BUT_NORMAL(element, message, value, ptr, hookData);
  if (message != kQX_ELEM_MSG_DRAW || !element || !element->window || !element->window->view) return result;
  // Left is the starting value and serves the back and zoom-out buttons, which have no case of
  // their own.
  u16 direction = kQX_DRW_ARROW_LEFT;
  switch (element->index) {
    case kN_TIMELINE_EL_FORWARD:
    case kN_TIMELINE_EL_ZOOM_IN: direction = kQX_DRW_ARROW_RIGHT; break;
    case kN_TIMELINE_EL_VZOOM_OUT: direction = kQX_DRW_ARROW_UP; break;
    case kN_TIMELINE_EL_VZOOM_IN: direction = kQX_DRW_ARROW_DOWN; break;
    default: break;
  }
  const bool across = direction == kQX_DRW_ARROW_LEFT || direction == kQX_DRW_ARROW_RIGHT;
  const s16 w = across ? 5 : 10, h = across ? 10 : 5;
  const Rect b = element->bounds;
  // Centres the arrow, 5 by 10 pixels when it points sideways. In a button from 0 to 20 both ways
  // the box runs from 7 to 12 across and 5 to 15 down. Arrows up or down are 10 wide and get one
  // extra pixel of height.
  Rect box{s16((b.top + b.bottom - h) / 2), s16((b.left + b.right - w) / 2), 0, 0};
  box.right = s16(box.left + w);
  box.bottom = s16(box.top + h + (across ? 0 : 1));
  QX_VIEW *view = element->window->view;
  const s16 state = (element->flags & kQX_ELEM_FLAG_ENABLED) ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_DISABLED;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  // The shadow, one pixel to the right and down, is drawn first so that the light arrow covers all
  // but its edge.
  Rect shadow = box;
  DRW_OFFSETRECT(&shadow, 1, 1);
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_TEXT, 1, state, nullptr);
  DRW_DRAWARROW(&view->gdi, shadow, direction);
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_LIGHT, 1, state, nullptr);
  DRW_DRAWARROW(&view->gdi, box, direction);
  GDI_LEAVE(&view->gdi, &save);
  return result;
}

// In scroll mode a horizontal wheel over the list is passed to the time scroll bar. Everything
// else, including the vertical wheel, goes to the row view and scrolls the tracks.
s32 _N_TIMELINE_STD_VIEW_RV_ELEM(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  auto *rv = static_cast<N_ROWVIEW *>(hookData);
  auto *tl = rv ? static_cast<N_TIMELINE *>(rv->ownerData) : nullptr;
  if (tl && message == kQX_ELEM_MSG_WHEEL && gMOUSE_WHEEL_HORIZ && tl->sliderMode == kN_TIMELINE_SLIDER_SCROLL &&
      tl->slider && tl->slider->element) {
    QX_ELEMENT *bar = tl->slider->element;
    // The bar gets the movement reversed and ten times as large: 3 becomes -30. A missing value
    // counts as no movement.
    s16 delta = s16(ptr ? *static_cast<const s16 *>(ptr) * -10 : 0);
    return bar->hook(bar, kQX_ELEM_MSG_WHEEL, value, &delta, bar->hookData);
  }
  return _N_RV_ELEMENT_HOOK(element, message, value, ptr, hookData);
}
