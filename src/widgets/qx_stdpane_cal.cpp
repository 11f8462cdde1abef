// The month calendar page and the date picker dialog on it.
#include <algorithm>
#include <vector>

#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dlg.h"
#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_gui.h"
#include "qx_mem.h"
#include "qx_pane.h"
#include "qx_res.h"
#include "qx_stdpane.h"
#include "qx_stdpane_dialog.h"
#include "qx_stdpane_internal.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// Day 10 leaves 3 (10 = 7 + 3), so it is a Monday, and so are 17 and 24. A first grid cell is
// therefore never day 0, which open_page relies on.
constexpr s32 kMONDAY_REMAINDER = 3;  // day numbers of Mondays leave 3 when divided by 7
constexpr u16 kGRID_ROWS = 6;
constexpr u16 kGRID_COLUMNS = 8;     // seven days and what the division by seven leaves over
constexpr u16 kTITLE_FLAGS = 0x1;    // passed as the callers always have; means nothing
const char *const kWEEKDAY_HEADINGS[7] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
// Applied colours of `ap` (colour n at index n - 1).
constexpr int kGRID_LINES = 3;       // the base colour at 93 %
constexpr int kINACTIVE_TEXT = 7;
constexpr int kHIGHLIGHT = 10;

// Calendars alive, so that their arrow buttons find them.
std::vector<QX_STDPANE_EDIT_CAL *> &live() {
  static std::vector<QX_STDPANE_EDIT_CAL *> list;
  return list;
}

// The % operator keeps the sign of its left operand, so a day number below 3 would give a negative
// remainder in QX_STDPANE_CAL_FIRST_DAY. For a = -1, b = 7: -1 + 7 = 6, and 6 % 7 = 6.
s32 floor_mod(s32 a, s32 b) { return ((a % b) + b) % b; }

DT_DATE date_of(s32 day) {
  DT_DATE d{};
  d.gdn = day;
  DT_GDN_TO_DATE(&d);
  return d;
}

void tell_container(QX_STDPANE_EDIT_CAL *c) { qx_stdpane::tell_container(c->pane, c->elementIndex, 1); }

void show_day(QX_STDPANE_EDIT_CAL *c, s32 day) {
  // The change goes through a copy because QX_STDPANE_EDIT_CAL_SET still needs the old day in
  // c->time to find the cell that loses its selection. The copy also carries the time of day
  // along.
  QXT_TIME t = c->time;
  t.day = day;
  QX_STDPANE_EDIT_CAL_SET(c, 0, &t);
  tell_container(c);
}

void step_month(QX_STDPANE_EDIT_CAL *c, bool forward) {
  DT_DATE d = date_of(c->time.day);
  if (forward) {
    // December steps to 13 and becomes month 1 of the next year; the comma keeps both assignments
    // under the one condition.
    if (++d.month > 12) d.month = 1, ++d.year;
  } else if (--d.month < 1) {
    d.month = 12, --d.year;
  }
  DT_DATE_TO_GDN(&d);  // a day past the new month's end runs into the next month
  show_day(c, d.gdn);
}

void size_grid(QX_STDPANE_EDIT_CAL *c) {
  N_ROWVIEW *rv = c->grid;
  // A resize may come when the page is closed or the grid could not be made; then there is nothing
  // to lay out.
  if (!rv || !c->page) return;
  Rect r{};
  QX_ELEMENT_GETPOS(c->page, kQX_CAL_ITEM_GRID, &r);
  // Six whole weeks below the weekday headings.
  const s16 rows = s16(r.bottom - r.top - rv->headerHeight);
  // The height is shared out in whole pixels: 114 pixels below the headings give rows of 19. The
  // lower limit of 1 keeps a very small host from giving a zero height, or a negative one that
  // would turn huge as u16.
  rv->rowHeight = u16(std::max<s16>(1, s16(rows / kGRID_ROWS)));
  const u16 w = u16(std::max<s16>(1, s16((r.right - r.left) / 7)));
  // The eighth column gets the same width as the days. A grid 143 pixels wide has columns of 20,
  // the days take 140, and the eighth column covers the last 3.
  for (u16 i = 0; i < kGRID_COLUMNS; ++i) rv->columns[i].width = w;
  _N_RV_CALC_RECTS(rv);
  N_RV_SETMAX_NO_DRAW(rv, kGRID_ROWS);
}

// The page window is new: its items become the title, the date field and the grid. A page
// rebuilt by the pane shows the day the record holds.
bool open_page(QX_STDPANE_EDIT_CAL *c, QX_WINDOW *w) {
  // All five items are checked before the record is touched, so a refused page leaves c->page and
  // c->grid as they were.
  for (u16 n = 1; n <= kQX_CAL_ITEM_COUNT; ++n)
    if (!QX_ELEMENT_FIND_BY_INDEX(w->elements, n)) {
      QX_CORE_ERROR(QXP("Calendar page items missing; no calendar"), resNotFound, QXP("QX_STDPANE_EDIT_CAL_CREATE"));
      return false;
    }
  c->page = w;
  N_TN_INIT(nullptr, w, kQX_CAL_ITEM_TITLE, nullptr, kN_TN_TYPE_TEXT, kTITLE_FLAGS, nullptr, nullptr, 0, 0, 0);
  N_TN_INIT(nullptr, w, kQX_CAL_ITEM_DATE, nullptr, kN_TN_TYPE_DATE, kTITLE_FLAGS, nullptr, nullptr, 0, 0, 0);
  // The record goes along as owner data, which is where _QX_STDPANE_EDIT_CAL_RV finds it again.
  c->grid = N_RV_INIT_NEW(w, kQX_CAL_ITEM_GRID, 0, 0, 0, 0, 0, 0, kGRID_COLUMNS, 0, _QX_STDPANE_EDIT_CAL_RV, c);
  // The flag is taken off because _QX_STDPANE_EDIT_CAL_RV fills the background of its cells
  // itself, the leftover column included.
  if (c->grid) c->grid->flags &= u16(~kN_RV_FLAG_CELL_PAINT);
  QX_WIND_ADD_FOCUS(w, kQX_CAL_ITEM_DATE);
  for (u16 n : {kQX_CAL_ITEM_PREVIOUS, kQX_CAL_ITEM_NEXT})
    if (QX_ELEMENT *b = QX_ELEMENT_FIND_BY_INDEX(w->elements, n)) b->hook = _QX_STDPANE_EDIT_CAL_PANE_BUT;
  size_grid(c);
  // Day 0 means that no day has been set yet, as in a new record, and the page then waits for the
  // first QX_STDPANE_EDIT_CAL_SET.
  if (c->time.day) {
    // No grid starts at day 0, so this sends QX_STDPANE_EDIT_CAL_SET down its full path. With the
    // old value kept it would see an unchanged month, repaint two cells and leave the new page's
    // title unwritten.
    c->firstDay = 0;
    QX_STDPANE_EDIT_CAL_SET(c, 0, &c->time);
  }
  return true;
}

s32 page_hit(QX_STDPANE_EDIT_CAL *c, s16 index) {
  if (index == kQX_CAL_ITEM_PREVIOUS || index == kQX_CAL_ITEM_NEXT) {
    step_month(c, index == kQX_CAL_ITEM_NEXT);
    return 1;
  }
  if (index == kQX_CAL_ITEM_GRID && c->grid) {
    s16 column = 0;
    const s16 r = N_RV_HANDLE_EXTENDED(c->grid, nullptr, nullptr, &column);
    u16 row = 0;
    // The column test leaves out the eighth column, which holds no day. In a grid that starts at
    // day 10, row 2 and column 4 give 2 * 7 + 10 + 4 = 28. A grid hit that picks no day still
    // counts as handled.
    if ((r == 1 || r == 2) && N_RV_GET_FIRST_SELECTED(c->grid, &row) && column >= 0 && column < 7)
      show_day(c, s32(row) * 7 + c->firstDay + column);
    return 1;
  }
  return 0;
}

void draw_day_cell(QX_STDPANE_EDIT_CAL *c, N_ROWVIEW *rv, QX_GDI *g, u16 row, u16 column, Rect cell) {
  // The same sum as in page_hit, so the day drawn in a cell is the day a click there selects.
  const s32 day = s32(row) * 7 + c->firstDay + column;
  const RGBColor &lines = ap.colors[kGRID_LINES - 1];
  GDI_SET_FORE_RGB(g, lines.red, lines.green, lines.blue);
  DRW_MOVETO(g, s16(cell.right - 1), cell.top);
  DRW_LINETO(g, s16(cell.right - 1), s16(cell.bottom - 1));
  DRW_LINETO(g, cell.left, s16(cell.bottom - 1));
  // The cell shrinks by the right and bottom lines just drawn; otherwise the fill below would
  // paint over them.
  cell.right = s16(cell.right - 1), cell.bottom = s16(cell.bottom - 1);
  const bool selected = day == c->time.day;
  N_RV_SET_DRAW_COLOR(rv, selected, 0, 1, 1);
  DRW_PAINT_RECT(g, &cell);
  QXT_TIME now{};
  QXT_GET(&now);
  // Today's frame comes after the fill, which would cover it. The clock is read for each cell, so
  // the frame moves to a new day only when the cells are drawn again.
  if (day == now.day) {
    const RGBColor &h = ap.colors[kHIGHLIGHT - 1];
    GDI_SET_FORE_RGB(g, h.red, h.green, h.blue);
    DRW_FRAME_RECT(g, &cell);
  }
  QXT_TIME t{};
  t.day = day;
  Str255 text;
  QXT_TO_FORMAT_STRING(&t, QXP("dd"), text);
  // Days of the neighbouring months get the inactive colour. Comparing month numbers without the
  // year is enough, since the grid spans just 42 days.
  if (!selected && date_of(day).month != date_of(c->time.day).month) {
    const RGBColor &i = ap.colors[kINACTIVE_TEXT - 1];
    GDI_SET_FORE_RGB(g, i.red, i.green, i.blue);
  } else {
    N_RV_SET_DRAW_COLOR(rv, selected, 1, 1, 1);
  }
  const s16 w = GDI_GET_TEXT_WIDTH(g, text);
  // Centres the number: in a cell from 0 to 20, a text 12 wide starts at 10 - 6 = 4.
  DRW_MOVETO(g, s16((cell.left + cell.right) / 2 - w / 2), s16(cell.bottom - 5));
  DRW_STRING(g, text);
}

// The button hook is not given the record, so the calendar is found by the page window the button
// sits in. REMOVE takes a record off the list before its memory goes, so the search never meets a
// disposed one.
QX_STDPANE_EDIT_CAL *calendar_of_button(const QX_ELEMENT *e) {
  for (QX_STDPANE_EDIT_CAL *c : live())
    if (c->page == e->window && (e->index == kQX_CAL_ITEM_PREVIOUS || e->index == kQX_CAL_ITEM_NEXT))
      return c;
  return nullptr;
}

}  // namespace

namespace qx_stdpane {

void tell_container(QX_PANE *pane, u16 hostIndex, s16 p2) {
  if (pane) QX_PANE_SEND_CONTAINER_MSG(pane, kQX_WIND_MSG_VALUE_CHANGED, p2, s16(hostIndex), nullptr, nullptr);
}

bool make_one_page_pane(QX_PANE **pane, QX_WINDOW *window, u16 index, u32 flags, ConstStringPtr name, u16 ditlId,
                        QX_WINDOW_HOOK hook, void *hookData) {
  *pane = QX_PANE_NEW(window, index, nullptr, flags);
  // The caller's pointer is already set when the page is added and selected, because a page hook
  // may need it while opening: open_duration asks the pane for its rectangle. The first step that
  // fails stops the chain, and kill_pane then clears up.
  if (*pane && QX_PANE_ADD(*pane, name, kPAGE_KEY, ditlId, 0, hook, hookData) && QX_PANE_SELECT(*pane, kPAGE_KEY, 1))
    return true;
  kill_pane(pane);
  return false;
}

void kill_pane(QX_PANE **pane) {
  QX_PANE_KILL(*pane);
  *pane = nullptr;
}

bool end_on_ok_cancel(QX_WINDOW *w, s16 index) {
  if (index != kDIALOG_OK && index != kDIALOG_CANCEL) return false;
  QX_DLG_DONE(w, index == kDIALOG_OK ? 1 : 0);
  return true;
}

}  // namespace qx_stdpane

s32 QX_STDPANE_CAL_FIRST_DAY(s32 day) {
  DT_DATE d = date_of(day);
  DT_GET_MONTH_START(&d);
  // With the 1st on day 12, 12 - 3 = 9 leaves 2, so the grid starts at day 10. When the 1st is
  // itself a Monday the remainder is 0 and it takes the first cell.
  return d.gdn - floor_mod(d.gdn - kMONDAY_REMAINDER, 7);
}

QX_STDPANE_EDIT_CAL *QX_STDPANE_EDIT_CAL_CREATE(QX_WINDOW *window, u16 index, s32, ConstStringPtr) {
  if (!window || !QX_ELEMENT_FIND_BY_INDEX(window->elements, index)) return nullptr;
  auto *c = mem_new_cleared<QX_STDPANE_EDIT_CAL>();
  if (!c) return nullptr;
  c->elementIndex = index;
  // Listed before the pane is made, so that the arrow buttons can find their calendar as soon as
  // the page opens. On failure REMOVE takes the entry off again.
  live().push_back(c);
  constexpr u32 kFLAGS = kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_NO_TABS | kQX_PANE_FLAG_NO_FRAME;
  if (!qx_stdpane::make_one_page_pane(&c->pane, window, index, kFLAGS, QXP("Calendar Pane"), u16(kQX_STDPANE_CAL_PAGE),
                                      _QX_STDPANE_EDIT_CAL_PANE, c))
    QX_STDPANE_EDIT_CAL_REMOVE(&c);
  return c;
}

void QX_STDPANE_EDIT_CAL_SET(QX_STDPANE_EDIT_CAL *c, s32, const QXT_TIME *time) {
  if (!c || !time) return;
  // Must be read before c->time is overwritten; it is the place of the old selection in the grid.
  const s32 oldOffset = c->time.day - c->firstDay;
  c->time = *time;
  const s32 first = QX_STDPANE_CAL_FIRST_DAY(time->day);
  // Two months never share a first cell, as their 1sts lie at least 28 days apart, so equality
  // means the same month and two cells are enough. With first cell 10, going from day 20 to day 24
  // repaints offset 10 (row 1, column 3) and offset 14 (row 2, column 0).
  if (first == c->firstDay && c->grid) {
    const s32 now = time->day - first;
    if (oldOffset >= 0) N_RV_REDRAW_ONE_FIELD(c->grid, u32(oldOffset / 7), u16(oldOffset % 7));
    N_RV_REDRAW_ONE_FIELD(c->grid, u32(now / 7), u16(now % 7));
  } else {
    Str255 title;
    QXT_TO_FORMAT_STRING(time, QXP("mmmm yyyy"), title);
    QX_ELEMENT_SETVAL_BY_TYPE(c->page, kQX_CAL_ITEM_TITLE, kQX_VALTYPE_PSTRING, title);
    c->firstDay = first;
    if (c->grid) N_RV_REDRAW(c->grid);
  }
  u32 day = u32(time->day);
  QX_ELEMENT_SETVAL_BY_TYPE(c->page, kQX_CAL_ITEM_DATE, kQX_VALTYPE_U32, &day);
}

void QX_STDPANE_EDIT_CAL_GET(QX_STDPANE_EDIT_CAL *c, s32, QXT_TIME *time) {
  if (c && time) *time = c->time;
}

void QX_STDPANE_EDIT_CAL_REMOVE(QX_STDPANE_EDIT_CAL **cal) {
  if (!cal || !*cal) return;
  QX_STDPANE_EDIT_CAL *c = *cal;
  // The pane goes first because its page hook holds this record as hook data and may still use it
  // while the page closes.
  qx_stdpane::kill_pane(&c->pane);
  auto &l = live();
  l.erase(std::remove(l.begin(), l.end(), c), l.end());
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(cal));
}

s32 _QX_STDPANE_EDIT_CAL_PANE(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                              void *hookData) {
  auto *c = static_cast<QX_STDPANE_EDIT_CAL *>(hookData);
  if (!c) return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      // A nonzero answer to the open message reports that the page could not be set up.
      return open_page(c, window) ? 0 : 1;
    case kQX_WIND_MSG_RESIZE:
      size_grid(c);
      break;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (page_hit(c, index)) return 0;
      break;
    case kQX_WIND_MSG_WHEEL:
      // The wheel changes the month only over the title; p2 of 0 or more goes forward, a negative
      // one back.
      if (index != kQX_CAL_ITEM_TITLE) break;
      step_month(c, p2 >= 0);
      return 0;
    case kQX_WIND_MSG_VALUE_CHANGED:
      // Only changes of the date field with p2 1 select a day. The other value changes end here
      // too, without reaching the container.
      if (index == kQX_CAL_ITEM_DATE && p2 == 1) {
        u32 day = 0;
        QX_ELEMENT_GETVAL_BY_TYPE(window, index, kQX_VALTYPE_U32, &day);
        show_day(c, s32(day));
      }
      return 0;
    case kQX_WIND_MSG_CLOSING:
      // The window is compared so that a late close of an old page does not clear a newer one. The
      // selected day stays in the record, from which open_page shows it again.
      if (c->page == window) c->page = nullptr, c->grid = nullptr;
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

s32 _QX_STDPANE_EDIT_CAL_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8) {
  auto *c = rv ? static_cast<QX_STDPANE_EDIT_CAL *>(rv->ownerData) : nullptr;
  QX_GDI *g = N_RV_GET_GDI(rv);
  if (!c || !g) return 0;
  if (kind == kN_RV_DRAW_HEADER) {
    if (column < 7) DRW_STRING(g, QXP(kWEEKDAY_HEADINGS[column]));
  } else if (kind == kN_RV_DRAW_CELL) {
    // The leftover column is only filled with the background; a day number here would repeat the
    // first day of the next row.
    if (column >= 7) {
      N_RV_SET_DRAW_COLOR(rv, 0, 0, 1, 1);
      DRW_PAINT_RECT(g, &cell);
    } else {
      draw_day_cell(c, rv, g, row, column, cell);
    }
  }
  return 0;
}

s32 _QX_STDPANE_EDIT_CAL_PANE_BUT(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *hookData) {
  // The standard button is drawn first and the arrow goes on top of it; its result is the answer
  // in every case.
  const s32 result = QXGUI_BUT_NORMAL(e, message, value, ptr, hookData);
  QX_STDPANE_EDIT_CAL *c = e ? calendar_of_button(e) : nullptr;
  if (message != kQX_ELEM_MSG_DRAW || !c || !e->window || !e->window->view) return result;
  QX_VIEW *view = e->window->view;
  if (!QX_VIEW_IS_VISIBLE(view)) return result;
  Rect r = e->bounds;
  DRW_INSETRECT(&r, 8, 3);
  r.top = s16(r.top + 1);
  const u16 direction = e->index == kQX_CAL_ITEM_PREVIOUS ? 2 : 3;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_TEXT, 1, kQX_APPEAR_STATE_ENABLED, nullptr);
  DRW_DRAWARROW(&view->gdi, r, direction);
  // The second arrow lies one pixel up and to the left in the light pen, so the first remains
  // visible as an edge below and to the right.
  DRW_OFFSETRECT(&r, -1, -1);
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_LIGHT, 1, kQX_APPEAR_STATE_ENABLED, nullptr);
  DRW_DRAWARROW(&view->gdi, r, direction);
  GDI_LEAVE(&view->gdi, &save);
  return result;
}

// ---- the picker ---------------------------------------------------------------------------------

namespace {

using CalDialog = qx_stdpane::PANE_DIALOG<QX_STDPANE_EDIT_CAL, QXT_TIME, s32>;
// The flags type is s32 here because the third parameter of QX_STDPANE_EDIT_CAL_CREATE is its
// reserved s32, for which the dialog passes 0.
constexpr qx_stdpane::PANE_CALLS<QX_STDPANE_EDIT_CAL, QXT_TIME, s32> kCalCalls{
    .create = QX_STDPANE_EDIT_CAL_CREATE,
    .set = QX_STDPANE_EDIT_CAL_SET,
    .get = QX_STDPANE_EDIT_CAL_GET,
    .remove = QX_STDPANE_EDIT_CAL_REMOVE,
};

}  // namespace

s32 _QX_STDDLG_ASK_CAL_DLG(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                           void *hookData) {
  return qx_stdpane::pane_dialog_hook(static_cast<CalDialog *>(hookData), window, message, p2, index, element, ptr);
}

u8 QX_STDDLG_ASK_CAL(QXT_TIME *time, s32, ConstStringPtr) {
  if (!time) return 0;
  QXT_TIME picked = *time;
  CalDialog d{.calls = kCalCalls, .value = &picked, .flags = 0, .title = nullptr};
  // Any answer other than 1 leaves *time untouched, since the dialog works on the copy.
  if (QX_DLG_DO(u16(kQX_STDDLG_CAL_DIALOG), kQX_VIEW_KIND_DIALOG, _QX_STDDLG_ASK_CAL_DLG, &d) != 1) return 0;
  time->day = picked.day;  // the time of day stays the caller's
  return 1;
}
