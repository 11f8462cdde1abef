// Saved window positions ("Desktop Layout", 104-byte records) and list column layouts
// ("Listview Layouts 2", 136-byte records), both little-endian preference records read at
// start and written at exit; and the tooltips.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_drag.h"
#include "qx_desktop.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_draw.h"
#include "qx_mem.h"
#include "qx_pane.h"
#include "qx_prefs.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "qx_wind_internal.h"

// Keeps two tables in memory, one of window places and one of list column layouts, and runs the
// tooltip window. _QX_WIND_INIT fills both tables. After that, windows are looked up in them, and
// a window or list without a match gets a record appended when its state is saved. write_saved
// stores both tables and frees them, so windows must be remembered before it runs. The tooltip
// code shares two deadlines in ap, where 0 means none set: tooltipTick1 for showing a waiting tip
// and tooltipTick2 for taking down the one on screen. Mouse moves set them and the idle call acts
// on them.
QX_WINDOW_POS *gAUTOPOSI = nullptr;
u32 gNUMAUTOPOSI = 0;
QX_LIST_LAYOUT *gAUTOROVI = nullptr;
u32 gNUMAUTOROVI = 0;
QX_WINDOW *gTOOLTIPWINDOW = nullptr;
QX_ELEMENT *gTOOLTIPLASTELEMENT = nullptr;

using namespace qx_wind;
using namespace bytes;

namespace {

const QXP kPositionsName("Desktop Layout");
const QXP kLayoutsName("Listview Layouts 2");
// Both numbers are put in every new layout record and compared at the next start, so changing
// either one makes layout files written earlier be refused.
constexpr u16 kLayoutVersion = 4;
constexpr u16 kLayoutSlots = 30;
// No screen is this large: a saved size beyond it is not one this program wrote, and a window
// made that large would take gigabytes of pixels.
constexpr u16 kMaxSavedSide = 16384;

}  // namespace

// ---- records, field by field ----

namespace qx_wind {

void write_pos(u8 *p, const QX_WINDOW_POS &r) {
  // Bytes 6, 7, 15 and those from 88 on belong to no field; clearing first keeps stray memory out
  // of the file.
  std::memset(p, 0, kPosBytes);
  put_u32_le(p + 0, r.windowId);
  put_s16_le(p + 4, r.dialogId);
  put_u32_le(p + 8, r.kindFlags);
  p[12] = r.reopen;
  p[13] = r.visible;
  p[14] = r.collapsed;
  put_s16_le(p + 16, r.top);
  put_s16_le(p + 18, r.left);
  put_u16_le(p + 20, r.height);
  put_u16_le(p + 22, r.width);
  std::memcpy(p + 24, r.title, 64);
}

void read_pos(const u8 *p, QX_WINDOW_POS *r) {
  std::memset(r, 0, sizeof *r);
  r->windowId = get_u32_le(p + 0);
  r->dialogId = get_s16_le(p + 4);
  r->kindFlags = get_u32_le(p + 8);
  r->reopen = p[12];
  r->visible = p[13];
  r->collapsed = p[14];
  r->top = get_s16_le(p + 16);
  r->left = get_s16_le(p + 18);
  r->height = get_u16_le(p + 20);
  r->width = get_u16_le(p + 22);
  std::memcpy(r->title, p + 24, 64);
  // The title is a length byte and up to 63 characters in 64 bytes. A damaged length of 200 would
  // send string calls past the field, so it is cut to 63.
  if (r->title[0] > 63) r->title[0] = 63;
}

void write_layout(u8 *p, const QX_LIST_LAYOUT &r) {
  std::memset(p, 0, kLayoutBytes);
  put_u32_le(p + 0, r.windowId);
  put_u16_le(p + 4, r.elementIndex);
  put_u16_le(p + 6, r.version);
  put_u16_le(p + 8, r.page);
  put_u16_le(p + 10, r.columns);
  put_u16_le(p + 12, r.slots);
  // The slot bytes go through unchanged, without the byte order conversion the numbers before them
  // get.
  std::memcpy(p + 14, r.slotBytes, sizeof r.slotBytes);
}

// Checks nothing itself: version and slot count are judged by the fault function that
// _QX_WIND_INIT gives to load_array.
void read_layout(const u8 *p, QX_LIST_LAYOUT *r) {
  std::memset(r, 0, sizeof *r);
  r->windowId = get_u32_le(p + 0);
  r->elementIndex = get_u16_le(p + 4);
  r->version = get_u16_le(p + 6);
  r->page = get_u16_le(p + 8);
  r->columns = get_u16_le(p + 10);
  r->slots = get_u16_le(p + 12);
  std::memcpy(r->slotBytes, p + 14, sizeof r->slotBytes);
}

}  // namespace qx_wind

namespace {

// The whole preference record as records; a trailing partial record is dropped. A file that
// `fault` finds unusable (its answer says why) is refused whole, and one cut inside a record
// keeps its whole records; either file is kept aside, since the exit writes the records back.
template <class T>
u32 load_array(ConstStringPtr name, u32 recordBytes, void (*read)(const u8 *, T *), T **out,
               std::string (*fault)(const T &first) = nullptr) {
  *out = nullptr;
  void *block = FT_READ_PREFS_VAR(name, nullptr, ap.prefsSubfolder);
  if (!block) return 0;
  const u32 size = MEM_GET_SIZE_PTR(block);
  // Rounds down: 250 bytes of 104-byte records give 2 records, and the 42 bytes left over are
  // reported further down.
  const u32 count = size / recordBytes;
  if (count) {
    *out = static_cast<T *>(MEM_NEW_PTR(count * u32(sizeof(T)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    // The steps differ on purpose: the source advances by the size of a record in the file, the
    // target by the size of the struct.
    if (*out)
      for (u32 i = 0; i < count; ++i) read(static_cast<const u8 *>(block) + i * recordBytes, &(*out)[i]);
  }
  MEM_DISPOSE_PTR(&block);
  // Only the first record is judged, for the whole file. It is read here only when the allocation
  // worked and there is at least one record.
  const std::string why = *out && fault ? fault((*out)[0]) : std::string();
  if (!why.empty()) {
    _QX_CORE_PREFS_REFUSE(name, why);
    MEM_DISPOSE_PTR(out);
    // Leaving here means a refused file is reported once, even when its length is wrong as well.
    return 0;
  }
  if (size % recordBytes)
    _QX_CORE_PREFS_REFUSE(name, std::to_string(size) + " bytes, not a multiple of " + std::to_string(recordBytes),
                          "Settings file cut short; its whole records are used, the file is kept aside");
  // A failed allocation answers 0, so the caller's count never promises records that are not
  // there.
  return *out ? count : 0;
}

template <class T>
void store_array(ConstStringPtr name, u32 recordBytes, void (*write)(u8 *, const T &), const T *records, u32 count) {
  std::vector<u8> bytes(size_t(count) * recordBytes);
  for (u32 i = 0; i < count; ++i) write(bytes.data() + size_t(i) * recordBytes, records[i]);
  // data() of an empty vector need not be null, so an empty table is passed explicitly as null
  // with size 0.
  _QX_CORE_PREFS_WRITE(name, bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

// Saved positions whose size no screen has are dropped, with one message for the file.
void drop_oversized_positions() {
  // Packs the table in place: kept never runs ahead of i, so a record only moves onto a slot
  // already examined, and the order stays the same.
  u32 kept = 0;
  for (u32 i = 0; i < gNUMAUTOPOSI; ++i)
    if (gAUTOPOSI[i].width <= kMaxSavedSide && gAUTOPOSI[i].height <= kMaxSavedSide) gAUTOPOSI[kept++] = gAUTOPOSI[i];
  if (kept == gNUMAUTOPOSI) return;
  // The number must be worked out before the count is lowered: with 5 records and 3 kept, the
  // message reports 2.
  QX_CORE_MESSAGE(QXP("Saved window positions with impossible sizes ignored"), s32(gNUMAUTOPOSI - kept),
                  kPositionsName, QXP("QX"), kQX_MSG_FLAG_LOG, kQX_MSG_KIND_WARNING);
  gNUMAUTOPOSI = kept;
  if (!kept) MEM_DISPOSE_PTR(&gAUTOPOSI);
  else MEM_SET_SIZE_PTR(&gAUTOPOSI, kept * u32(sizeof(QX_WINDOW_POS)));
}

// ---- matching ----

u32 masked_kind(const QX_WINDOW *w) { return view_kind(w) & kQX_WIND_POS_KIND_MASK; }

// The element of a row view record.
QX_ELEMENT *element_of_row_view(QX_WINDOW *w, N_ROWVIEW *rv) {
  for (QX_ELEMENT *e = w->elements; e; e = next_element(e))
    if (row_view_of(e) == rv) return e;
  return nullptr;
}

// 1-based page of the window in its pane; 0 outside panes.
u16 page_number(const QX_WINDOW *w) { return _QX_PANE_PAGE_NUMBER(const_cast<QX_WINDOW *>(w)); }

// The column count is part of the key, so a list that has gained or lost columns does not get a
// layout made for the old set. The answer points into the table and should not be held across an
// append, which may move it.
QX_LIST_LAYOUT *find_layout(u32 windowId, u16 index, u16 columns, u16 page) {
  for (u32 i = 0; i < gNUMAUTOROVI; ++i) {
    QX_LIST_LAYOUT &r = gAUTOROVI[i];
    if (r.windowId == windowId && r.elementIndex == index && r.columns == columns && r.page == page) return &r;
  }
  return nullptr;
}

template <class F>
void each_row_view(QX_WINDOW *w, F f) {
  // The next element is read after f returns, so f must not remove the element it was called for.
  for (QX_ELEMENT *e = w->elements; e; e = next_element(e))
    if (N_ROWVIEW *rv = row_view_of(e)) f(rv);
}

// ---- tooltips ----

Str63 gTipText;  // the shown tip's text: the element may go while its tip is up

s32 now_ticks() { return s32(QX_TIMERS_IDLE()); }

}  // namespace

// ---- start, exit ------------------------------------------------------------------------------------

void _QX_WIND_INIT() {
  _QX_DRAG_INIT();
  // load_array starts by nulling the pointer it fills, so tables left from an earlier start have
  // to be freed first or they would leak.
  reset_saved();
  gNUMAUTOPOSI = load_array<QX_WINDOW_POS>(kPositionsName, kPosBytes, read_pos, &gAUTOPOSI);
  drop_oversized_positions();
  // Layouts of another version or slot count are dropped whole.
  gNUMAUTOROVI = load_array<QX_LIST_LAYOUT>(kLayoutsName, kLayoutBytes, read_layout, &gAUTOROVI,
                                            [](const QX_LIST_LAYOUT &first) -> std::string {
                                              if (first.version == kLayoutVersion && first.slots == kLayoutSlots)
                                                return "";
                                              return "version " + std::to_string(first.version) + " with " +
                                                     std::to_string(first.slots) + " slots, not version " +
                                                     std::to_string(kLayoutVersion) + " with " +
                                                     std::to_string(kLayoutSlots);
                                            });
}

namespace qx_wind {

void write_saved() {
  store_array<QX_WINDOW_POS>(kPositionsName, kPosBytes, write_pos, gAUTOPOSI, gNUMAUTOPOSI);
  store_array<QX_LIST_LAYOUT>(kLayoutsName, kLayoutBytes, write_layout, gAUTOROVI, gNUMAUTOROVI);
  // The tables are gone after this; calling write_saved again would store two empty ones.
  reset_saved();
}

void reset_saved() {
  MEM_DISPOSE_PTR(&gAUTOPOSI);
  MEM_DISPOSE_PTR(&gAUTOROVI);
  // The lookups loop up to the counts without testing the pointers, so the counts must drop to 0
  // together with the tables.
  gNUMAUTOPOSI = gNUMAUTOROVI = 0;
}

// Goes further than _QX_WIND_TOOLTIPS_HIDE: it does not depend on tooltipShown, and it forgets the
// last element, which may no longer exist.
void reset_tooltips() {
  if (gTOOLTIPWINDOW) QX_WIND_KILL(gTOOLTIPWINDOW);
  gTOOLTIPWINDOW = nullptr;
  gTOOLTIPLASTELEMENT = nullptr;
  ap.tooltipShown = 0;
  ap.tooltipTick1 = ap.tooltipTick2 = 0;
}

}  // namespace qx_wind

// ---- saved positions ----------------------------------------------------------------------------------

QX_WINDOW_POS *_QX_WIND_AUTOPOSI_FIND(QX_WINDOW *window) {
  if (!window || !window->view) return nullptr;
  QX_VIEW *v = window->view;
  const u32 kind = masked_kind(window);
  for (u32 i = 0; i < gNUMAUTOPOSI; ++i) {
    QX_WINDOW_POS &r = gAUTOPOSI[i];
    if (v->kind & kQX_VIEW_KIND_POS_BY_TITLE) {
      if (r.windowId == window->windowId && STR_COMPARE(r.title, v->title) == 0) return &r;
    } else if (r.kindFlags == kind &&
               ((window->windowId && r.windowId == window->windowId) || r.dialogId == v->dialogId)) {
      return &r;
    }
  }
  return nullptr;
}

// Answers a zeroed record, or null when the table cannot grow; the count rises only after the
// growth succeeded. The pointer holds until the next append.
QX_WINDOW_POS *_QX_WIND_AUTOPOSI_ADD() {
  if (!MEM_DB_ADD_AT_END(&gAUTOPOSI, sizeof(QX_WINDOW_POS), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return nullptr;
  return &gAUTOPOSI[gNUMAUTOPOSI++];
}

void QX_WIND_AUTOPOSI_REMEMBER(QX_WINDOW *window) {
  if (!window || !window->view || (window->view->kind & kQX_VIEW_KIND_NO_SAVED_POS)) return;
  QX_VIEW *v = window->view;
  QX_WINDOW_POS *r = _QX_WIND_AUTOPOSI_FIND(window);
  // An existing record is overwritten, so repeated calls for one window do not lengthen the table.
  if (!r) r = _QX_WIND_AUTOPOSI_ADD();
  if (!r) return;
  r->reopen = ((v->kind & kQX_VIEW_KIND_DIALOG) || (window->flags & kQX_WIND_FLAG_NO_REOPEN)) ? 0 : 1;
  r->collapsed = QX_VIEW_IS_MINIMIZED(v) ? 1 : 0;
  r->visible = QX_VIEW_IS_VISIBLE(v) ? 1 : 0;
  r->windowId = window->windowId;
  // Must go through the same mask that _QX_WIND_AUTOPOSI_FIND applies, or the record would not be
  // found again.
  r->kindFlags = masked_kind(window);
  r->dialogId = v->dialogId;
  STR_SLOT_COPY(r->title, sizeof r->title, v->title);
  u16 left = 0, top = 0, width = 0, height = 0;
  QX_VIEW_GET_POS(v, &left, &top);
  QX_VIEW_GET_SIZE(v, &width, &height);
  // The view reports coordinates unsigned: a top of -10 arrives as 65526, and the cast turns it
  // back into -10.
  r->top = s16(top);
  r->left = s16(left);
  r->height = height;
  r->width = width;
}

void QX_WIND_AUTOPOSI_REMEMBER_ALL() {
  // Inactive windows go first and active ones second. When several windows share one record, the
  // last write stays, so the active window's place is the one kept.
  for (int activePass = 0; activePass < 2; ++activePass)
    for (QX_WINDOW *w = gWINDLIST; w; w = next_window(w))
      if (QX_VIEW_IS_VISIBLE(w->view) && bool(QX_VIEW_IS_ACTIVE(w->view)) == bool(activePass))
        QX_WIND_AUTOPOSI_REMEMBER(w);
}

// Answers 1 only when a record was applied. With the option off the window is left untouched; with
// it on, the not-shown flag is cleared even if no record is found.
u8 QX_WIND_AUTOPOSI_RESTORE(QX_WINDOW *window) {
  if (!window || !window->view) return 0;
  const QX_WINDOW_POS *found = _QX_WIND_AUTOPOSI_FIND(window);
  if (!(window_options() & kQX_BEHA_RESTORE_POSITIONS)) return 0;
  window->flags &= ~kQX_WIND_FLAG_NOT_SHOWN;
  if (!found) return 0;
  const QX_WINDOW_POS rec = *found;  // hooks below may add records
  QX_VIEW *v = window->view;
  const u32 kind = v->kind;
  if (!(kind & (kQX_VIEW_KIND_TOOLBAR_TOP | kQX_VIEW_KIND_TOOLBAR_BOTTOM | kQX_VIEW_KIND_NO_SAVED_POS))) {
    s16 top = rec.top, left = rec.left;
    u16 height = rec.height, width = rec.width;
    QX_WINDOW *other = (kind & kQX_VIEW_KIND_POS_BY_TITLE)
                           ? nullptr
                           : QX_WIND_GET_TOP_MOST_VISIBLE_BY_ID(window->windowId, v->dialogId, kind);
    // Another visible window of this sort is already up, so this one is offset from it by its own
    // frame and takes its size instead of the saved one. With the other at left 100, top 50 and a
    // frame of 4 and 20, it lands at 104, 70.
    if (other && other != window) {
      u16 ol = 0, ot = 0;
      QX_VIEW_GET_POS(other->view, &ol, &ot);
      QX_VIEW_GET_SIZE(other->view, &width, &height);
      left = s16(s16(ol) + v->frameLeft);
      top = s16(s16(ot) + v->frameTop);
      if (kind & kQX_VIEW_KIND_GROW) {
        Rect d;
        QX_DESKTOP_GET_RECT(&d);
        // Cuts the width to what fits: on a desktop ending at 1920, left 1800, width 400 and a
        // right frame of 4 give 116. Without the floor of 0, a negative result would wrap to a
        // huge unsigned width.
        if (left + width + v->frameRight > d.right) width = u16(std::max(0, d.right - v->frameRight - left));
        if (top + height + v->frameBottom > d.bottom) height = u16(std::max(0, d.bottom - v->frameBottom - top));
      }
    }
    v->state.zoomState = kQX_VIEW_ZOOM_STANDARD;
    QX_VIEW_SET_POS_EXTENDED(v, left, top, 1);
    // Point takes top before left, the reverse of the position call above.
    v->state.positions[kQX_VIEW_ZOOM_STANDARD] = Point{top, left};
    if (kind & (kQX_VIEW_KIND_ZOOM | kQX_VIEW_KIND_GROW)) {
      v->state.sizes[kQX_VIEW_ZOOM_STANDARD] = {height, width};
      // Height comes first here too. The message may change the two numbers, and they are read
      // back from the array; a nonzero answer skips the size call.
      s16 proposed[2] = {s16(height), s16(width)};
      if (_QX_VIEW_CALL(v, kQX_VIEW_MSG_RESIZE, proposed) == 0) QX_VIEW_SET_SIZE(v, proposed[1], proposed[0], 0);
      QX_VIEW_MINIMIZE(v, rec.collapsed);
    }
  }
  // Only a non-dialog record marked for reopening whose window was not visible leaves the window
  // hidden.
  if ((kind & kQX_VIEW_KIND_DIALOG) || rec.reopen == 0 || rec.visible == 1) QX_VIEW_SHOW(v);
  return 1;
}

void QX_WIND_AUTOPOSI_RESTORE_ALL() {
  for (QX_WINDOW *w = gWINDLIST; w; w = next_window(w))
    if (QX_VIEW_IS_VISIBLE(w->view)) QX_WIND_AUTOPOSI_RESTORE(w);
}

// ---- saved list layouts -----------------------------------------------------------------------------

void _QX_WIND_AUTOROVI_SAVE(QX_WINDOW *window) {
  // The window id is part of the key, so windows with id 0 keep no list layouts.
  if (!window || !window->windowId) return;
  each_row_view(window, [&](N_ROWVIEW *rv) { _QX_WIND_AUTOROVI_SAVE_ONE(window, rv); });
}

void _QX_WIND_AUTOROVI_SAVE_ONE(QX_WINDOW *window, N_ROWVIEW *rv) {
  const QX_WIND_WIDGET_PROCS *wp = QX_WIND_WIDGET();
  if (!window || !rv || !wp->rowViewColumnCount || !wp->rowViewGetColumns) return;
  QX_ELEMENT *e = element_of_row_view(window, rv);
  if (!e) return;
  const u16 columns = wp->rowViewColumnCount(rv), page = page_number(window);
  QX_LIST_LAYOUT *r = find_layout(window->windowId, e->index, columns, page);
  // Only a new record needs its key filled in; the column data is refreshed below in both cases.
  if (!r) {
    if (!MEM_DB_ADD_AT_END(&gAUTOROVI, sizeof(QX_LIST_LAYOUT), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return;
    r = &gAUTOROVI[gNUMAUTOROVI++];
    r->windowId = window->windowId;
    r->elementIndex = e->index;
    r->version = kLayoutVersion;
    r->page = page;
    r->columns = columns;
    r->slots = kLayoutSlots;
  }
  wp->rowViewGetColumns(rv, r->slotBytes);
}

void _QX_WIND_AUTOROVI_APPLY(QX_WINDOW *window) {
  if (!window || !window->windowId) return;
  each_row_view(window, [&](N_ROWVIEW *rv) { _QX_WIND_AUTOROVI_APPLY_ONE(window, rv); });
}

void _QX_WIND_AUTOROVI_APPLY_ONE(QX_WINDOW *window, N_ROWVIEW *rv) {
  const QX_WIND_WIDGET_PROCS *wp = QX_WIND_WIDGET();
  if (!window || !rv || !wp->rowViewColumnCount || !wp->rowViewSetColumns || !wp->rowViewHeaderHeight)
    return;
  QX_ELEMENT *e = element_of_row_view(window, rv);
  if (!e) return;
  const QX_LIST_LAYOUT *r = find_layout(window->windowId, e->index, wp->rowViewColumnCount(rv), page_number(window));
  // A list whose header has no height keeps the columns it has.
  if (r && wp->rowViewHeaderHeight(rv)) wp->rowViewSetColumns(rv, r->slotBytes);
}

// ---- tooltips ----------------------------------------------------------------------------------------------

void _QX_WIND_TOOLTIPS_MOUSE_MOVE() {
  // Every move pushes the deadline to 60 ticks after it, so a tip appears only once the mouse has
  // rested that long.
  ap.tooltipTick1 = ap.mouseMoveTick + 60;
  if (!ap.tooltipShown) return;
  if (ap.tooltipTick2 && TIMEOUT_IS_EXPIRED(ap.tooltipTick2)) {
    _QX_WIND_TOOLTIPS_HIDE();
    return;
  }
  QX_ELEMENT *e = nullptr;
  QX_WIND_GET_FROM_SCREEN_LOCATION(&ap.mouseLoc, nullptr, &e);
  if (e && e->tooltip[0] && e != gTOOLTIPLASTELEMENT) {
    // The old tip has to go first, since _QX_WIND_TOOLTIPS_SHOW returns at once while one is up.
    _QX_WIND_TOOLTIPS_HIDE();
    _QX_WIND_TOOLTIPS_SHOW();
  } else if (e) {
    if (e != gTOOLTIPLASTELEMENT) {
      _QX_WIND_TOOLTIPS_HIDE();
      // This element has no tip text. Forgetting the previous one lets its tip show again when the
      // mouse returns to it.
      gTOOLTIPLASTELEMENT = nullptr;
    }
  } else {
    // Off all elements the tip gets 120 more ticks, counted afresh at each move.
    ap.tooltipTick2 = now_ticks() + 120;
  }
}

[[gnu::section(".text.sorted.idle_frame")]] void _QX_WIND_TOOLTIPS_IDLE() {
  // The button is asked last: most passes have no tip waiting to show.
  const auto button = [] { return QX_CORE_GUI_PROCS()->mouseButtonDown && QX_CORE_GUI_PROCS()->mouseButtonDown(); };
  // While the button is down the deadline stays set, so the tip can still come after the release.
  if (!ap.tooltipShown && ap.tooltipTick1 && !(window_options() & kQX_BEHA_NO_TOOLTIPS) &&
      TIMEOUT_IS_EXPIRED(ap.tooltipTick1) && !button()) {
    ap.tooltipTick1 = 0;
    _QX_WIND_TOOLTIPS_SHOW();
  } else if (ap.tooltipTick2 && TIMEOUT_IS_EXPIRED(ap.tooltipTick2)) {
    _QX_WIND_TOOLTIPS_HIDE();
    // _QX_WIND_TOOLTIPS_HIDE leaves this deadline alone when no tip is up; clearing it here stops
    // the branch from running at every pass.
    ap.tooltipTick2 = 0;
  }
}

void _QX_WIND_TOOLTIPS_SHOW() {
  if (ap.tooltipShown) return;
  QX_ELEMENT *e = nullptr;
  QX_WIND_GET_FROM_SCREEN_LOCATION(&ap.mouseLoc, nullptr, &e);
  if (!e) return;
  if (!e->tooltip[0]) {
    gTOOLTIPLASTELEMENT = nullptr;
    return;
  }
  // Hiding keeps the last element, so a tip that timed out does not come back while the mouse
  // stays on the same element.
  if (e == gTOOLTIPLASTELEMENT) return;
  gTOOLTIPLASTELEMENT = e;
  s16 focusIndex = 0;
  // The focus is noted before the tip window opens and given back once it is shown, so typing goes
  // on where it was.
  QX_WINDOW *focus = QX_WIND_GETFOCUS(&focusIndex);
  STR_SLOT_COPY(gTipText, sizeof gTipText, e->tooltip);
  constexpr u32 kTipKind = kQX_VIEW_KIND_PLAIN | kQX_VIEW_KIND_FRONTMOST | kQX_VIEW_KIND_NO_SAVED_POS;
  gTOOLTIPWINDOW = QX_WIND_NEW_EXT(0, kTipKind, _QX_WIND_TOOLTIPS_HOOK, gTipText, 0, nullptr, 0);
  if (gTOOLTIPWINDOW) {
    // No frame and no focus from the window manager: the tip is drawn where it is put.
    if (gTOOLTIPWINDOW->view->window) WM_SET_ROLE(gTOOLTIPWINDOW->view->window, kWM_ROLE_TOOLTIP, nullptr);
    QX_VIEW_SET_PROPERTY(gTOOLTIPWINDOW->view, kQX_VIEW_PROP_TRANSPARENCY, 80, nullptr);
    QX_WIND_SHOW(gTOOLTIPWINDOW);
    QX_WIND_SETFOCUS(focus, focusIndex);
  }
  // Set even when no window could be made: the attempt counts as shown until the deadline, which
  // prevents a retry at each pass.
  ap.tooltipTick2 = now_ticks() + 480;
  ap.tooltipShown = 1;
}

void _QX_WIND_TOOLTIPS_HIDE() {
  ap.tooltipTick1 = 0;  // nor does a tip waiting for its delay show afterwards
  if (!ap.tooltipShown) return;
  if (gTOOLTIPWINDOW) QX_WIND_KILL(gTOOLTIPWINDOW);
  gTOOLTIPWINDOW = nullptr;
  ap.tooltipTick2 = 0;
  ap.tooltipShown = 0;
}

s32 _QX_WIND_TOOLTIPS_HOOK(QX_WINDOW *window, s16 message, s16, s16, QX_ELEMENT *, void *, void *hookData) {
  auto *text = static_cast<ConstStringPtr>(hookData);
  QX_GDI *gdi = QX_WIND_GET_GDI(window);
  if (!gdi || !text) return 0;
  const s16 size = ap.fontSizes[0];
  switch (message) {
    case kQX_WIND_MSG_OPEN: {
      QX_GDI_SAVE save;
      GDI_ENTER(gdi, &save);
      GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, size);
      // Leaves 5 pixels on each side of the text: a text 120 wide in size 12 gives a tip of 130 by
      // 20.
      const s16 width = s16(GDI_GET_TEXT_WIDTH(gdi, text) + 10);
      GDI_LEAVE(gdi, &save);
      QX_VIEW_SET_SIZE(window->view, width, s16(size + 8), 0);
      Rect d;
      QX_DESKTOP_GET_RECT(&d);
      // Keeps the right edge on the desktop: with a desktop 1920 wide, a tip of 130 and the mouse
      // at 1900, left becomes 1790.
      const s16 left = std::min<s16>(ap.mouseLoc.h, s16(d.right - d.left - width));
      QX_VIEW_SET_POS_EXTENDED(window->view, left, s16(ap.mouseLoc.v + 16), 0);
      break;
    }
    case kQX_WIND_MSG_DRAW: {
      GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, size);
      u16 width = 0, height = 0;
      QX_VIEW_GET_SIZE(window->view, &width, &height);
      const Rect all{0, 0, s16(height), s16(width)};
      const RGBColor &tip = ap.colors[12];
      GDI_SET_FORE_RGB(gdi, tip.red, tip.green, tip.blue);
      DRW_PAINT_RECT(gdi, &all);
      GDI_FORE_COLOR(gdi, kQX_GDI_BLACK);
      DRW_FRAME_RECT(gdi, &all);
      DRW_MOVETO(gdi, 5, s16(size + 3));
      DRW_STRING(gdi, text);
      break;
    }
    case kQX_WIND_MSG_CURSOR:
      // The pointer is over the tip itself, so the deadline is moved to a tick long past. It
      // cannot be 0, which would mean no deadline.
      ap.tooltipTick2 = 1;
      break;
    default:
      break;
  }
  return 0;
}
