// Timeline: the standard page's buttons, field edits, scroll bar and shuttle, keys, edit
// commands and drops; the context menu with its view and track submenus; the list page.
#include <cstring>

#include "qx_core.h"
#include "qx_ctxtmenu.h"
#include "qx_elems.h"
#include "qx_menus.h"
#include "qx_nslid.h"
#include "qx_ntimeline_internal.h"
#include "qx_pane.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"

using namespace tl_detail;

namespace {

// Menu items count from 1. Items 1 to 4 are fixed and the owner's entries start here, so
// menuItems[0] becomes item 5 and menuItems[2] item 7. Setup and the choice handler both depend on
// this offset.
constexpr u16 kFirstOwnerItem = 5;
// Wait between two shuttle moves at the end positions 0 and 10. The other moving positions wait
// kStepTicks, about twice as long.
constexpr u32 kFullDeflectionTicks = 7;
constexpr u32 kStepTicks = 15;

// The property call gets the address of the value, so the type counts: a zoom goes over as s16,
// while set_mode hands over a u32.
void set_zoom(N_TIMELINE *tl, u32 property, s16 zoom, u8 redraw) {
  N_TIMELINE_SET_PROPERTY(tl, property, &zoom, redraw);
}

// Zoom reset: the vertical zoom back to 2 where there is one, the horizontal zoom to 0.
void reset_zoom(N_TIMELINE *tl) {
  // No redraw is asked for here because the horizontal reset that follows asks for one, so both
  // changes appear in a single redraw.
  if (tl->flags & kN_TIMELINE_FLAG_VZOOM) set_zoom(tl, kN_TIMELINE_PROP_VZOOM, 2, 0);
  set_zoom(tl, kN_TIMELINE_PROP_HZOOM, 0, 1);
}

void set_mode(N_TIMELINE *tl, u32 mode) { N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_CLICK_MODE, &mode, 0); }

// Returns 0 for the clicks the timeline answers itself and passes the rest to the window's
// standard handling. Zooming out raises hZoom or vZoom by one step and zooming in lowers it.
s32 element_hit(N_TIMELINE *tl, QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr) {
  switch (index) {
    // A click moves the view by an eighth of what it shows: with 8000 frames visible, 1000 frames.
    // The last argument is 1 for back and 0 for forward, as in the shuttle.
    case kN_TIMELINE_EL_BACK: _N_TIMELINE_STD_VIEW_MOVE_DEFAULT_TIME(tl, tl->visibleSpan / 8, 1); return 0;
    case kN_TIMELINE_EL_FORWARD: _N_TIMELINE_STD_VIEW_MOVE_DEFAULT_TIME(tl, tl->visibleSpan / 8, 0); return 0;
    case kN_TIMELINE_EL_SLIDER:
      if (tl->sliderMode != kN_TIMELINE_SLIDER_SHUTTLE) return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
      // The shuttle is tracked by the slider's own handler and put back to 5 afterwards, its rest
      // position, at which the idle step no longer moves the view.
      N_SL_HANDLE(tl->slider);
      N_SL_SETVAL(tl->slider, 5);
      return 0;
    case kN_TIMELINE_EL_ZOOM_OUT: set_zoom(tl, kN_TIMELINE_PROP_HZOOM, s16(tl->hZoom + 1), 1); return 0;
    case kN_TIMELINE_EL_ZOOM_RESET:
      reset_zoom(tl);
      QX_ELEMENT_SETVAL(w, kN_TIMELINE_EL_ZOOM_RESET, 0);
      return 0;
    case kN_TIMELINE_EL_ZOOM_IN: set_zoom(tl, kN_TIMELINE_PROP_HZOOM, s16(tl->hZoom - 1), 1); return 0;
    case kN_TIMELINE_EL_LIST:
      // The timeline gets the click first. Only when it declines does the row view handle it as an
      // ordinary row click.
      if (!_N_TIMELINE_STD_VIEW_HANDLE_CLICK(tl)) N_RV_HANDLE_EXTENDED(&tl->rv, nullptr, nullptr, nullptr);
      return 0;
    case kN_TIMELINE_EL_DEFAULT:
      _N_TIMELINE_GET_DEFAULT_TIME(tl);
      N_RV_REDRAW(&tl->rv);
      return 0;
    case kN_TIMELINE_EL_MODE_SELECT: set_mode(tl, kN_TIMELINE_MODE_SELECT); return 0;
    case kN_TIMELINE_EL_MODE_TRIM: set_mode(tl, kN_TIMELINE_MODE_TRIM); return 0;
    case kN_TIMELINE_EL_MODE_MOVE: set_mode(tl, kN_TIMELINE_MODE_MOVE); return 0;
    case kN_TIMELINE_EL_VZOOM_OUT: set_zoom(tl, kN_TIMELINE_PROP_VZOOM, s16(tl->vZoom + 1), 1); return 0;
    case kN_TIMELINE_EL_VZOOM_IN: set_zoom(tl, kN_TIMELINE_PROP_VZOOM, s16(tl->vZoom - 1), 1); return 0;
    default: return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  }
}

// The time a date and timecode field pair shows, relative display converted back.
QXT_TIME field_time(N_TIMELINE *tl, QX_WINDOW *w, bool end) {
  // The time of day is read first because both display modes need it. Only the date field differs:
  // a day number in absolute display, a text in relative display.
  QXT_TIME t{};
  SMPTE_TIME tc{};
  QX_ELEMENT_GETVAL_BY_TYPE(w, end ? kN_TIMELINE_EL_END_TIME : kN_TIMELINE_EL_START_TIME, kQX_VALTYPE_TIMECODE, &tc);
  t.time = tc;
  if (!tl->relative) {
    u32 day = 0;
    QX_ELEMENT_GETVAL_BY_TYPE(w, end ? kN_TIMELINE_EL_END_DATE : kN_TIMELINE_EL_START_DATE, kQX_VALTYPE_U32, &day);
    t.day = s32(day);
    return t;
  }
  Str255 text{};
  QX_ELEMENT_GETVAL_BY_TYPE(w, end ? kN_TIMELINE_EL_END_DATE : kN_TIMELINE_EL_START_DATE, kQX_VALTYPE_PSTRING, text);
  // The typed text is kept in the record, cut to the 32 limit, apart from the time worked out from
  // it below.
  STR_COPY_MAX(end ? tl->endText : tl->startText, text, 32);
  _N_TIMELINE_STD_VIEW_STRING_TO_RELATIVE_DATE(text, &t);
  QXT_TIME absolute{};
  N_TIMELINE_QXT_RELATIVE_TO_ABSOLUTE(tl, &t, &absolute);
  return absolute;
}

// Turns the bar's value back into a time, the reverse of what
// _N_TIMELINE_STD_VIEW_SET_SLIDER_AND_BUTTONS does. With a scrollUnit of 2, value 300 means 600
// frames after rangeStart; value 0 is rangeStart itself.
void scrolled(N_TIMELINE *tl) {
  const u32 v = N_SL_GETVAL(tl->slider);
  QXT_TIME latest{};
  _N_TIMELINE_STD_VIEW_GET_SLIDER_MAX(tl, &latest);
  QXT_TIME t = tl->rangeStart;
  // the bar counts in units of scrollUnit frames, which keeps long ranges within its reach
  if (v) add_frames(&t, u64(v) * std::max<u32>(tl->scrollUnit, 1));
  N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_VIEW_START, &t, 1);
}

// A nonzero p2 marks a change made by the user. The date and time fields and the scroll bar ignore
// other changes, so that showing a new value in them does not set the property again.
s32 value_changed(N_TIMELINE *tl, QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr) {
  const bool byUser = p2 != 0;
  switch (index) {
    case kN_TIMELINE_EL_START_DATE:
    case kN_TIMELINE_EL_START_TIME: {
      if (!byUser) return 0;
      const QXT_TIME t = field_time(tl, w, false);
      if (selecting(tl)) {
        // Kept for comparison, since setting the selection start can move the cursor. The owner
        // hears of a new position only if it really differs.
        const QXT_TIME before = tl->cursor;
        // The selection is drawn by inverting, so drawing it a second time with the old ends takes
        // it off the screen. This has to happen before selStart changes, or the wrong area would
        // be inverted.
        _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(tl, 1, 1);
        N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_SEL_START, &t, 0);
        if (!same_time(before, tl->cursor)) {
          QXT_TIME c = tl->cursor;
          u8 dragging = 0;
          _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_POSITION, 0, intptr_t(&c), intptr_t(&dragging));
        }
      } else {
        N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_VIEW_START, &t, 1);
      }
      return 0;
    }
    case kN_TIMELINE_EL_END_DATE:
    case kN_TIMELINE_EL_END_TIME: {
      if (!byUser) return 0;
      const QXT_TIME t = field_time(tl, w, true);
      // When the new end is refused, the end is set to the selection start instead, which asks for
      // an empty selection rather than keeping the old end.
      if (!N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_SEL_END, &t, 1)) {
        const QXT_TIME s = tl->selStart;
        N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_SEL_END, &s, 1);
      }
      return 0;
    }
    case kN_TIMELINE_EL_SLIDER:
      if (tl->sliderMode == kN_TIMELINE_SLIDER_SCROLL) {
        if (byUser) scrolled(tl);
        return 0;
      }
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
    default: return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  }
}

// Pairs a window edit message with the message sent to the owner. page_command searches the table
// in its default branch, so a further command needs only a new row here.
struct EditCommand {
  s16 message;
  u32 owner;
};
constexpr EditCommand kEditCommands[] = {
    {.message = kQX_WIND_MSG_COPY, .owner = kN_TIMELINE_MSG_COPY},
    {.message = kQX_WIND_MSG_PASTE, .owner = kN_TIMELINE_MSG_PASTE},
    {.message = kQX_WIND_MSG_CUT, .owner = kN_TIMELINE_MSG_CUT},
    {.message = kQX_WIND_MSG_SELECT_ALL, .owner = kN_TIMELINE_MSG_SELECT_ALL},
    {.message = kQX_WIND_MSG_CLEAR, .owner = kN_TIMELINE_MSG_CLEAR},
    {.message = kQX_WIND_MSG_UNDO, .owner = kN_TIMELINE_MSG_UNDO},
    {.message = kQX_WIND_MSG_REDO, .owner = kN_TIMELINE_MSG_REDO},
};

// Focus index 0 means that no element has the keyboard. Keys go to the owner only in that state,
// so typing into a time field is not also taken as a timeline key.
bool no_focus() {
  s16 index = 0;
  QX_WIND_GETFOCUS(&index);
  return index == 0;
}

// The owner receives a pointer to a local copy of the key, which is valid only while the message
// is being handled.
void send_key(N_TIMELINE *tl, s16 key) {
  s16 k = key;
  _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_KEY, 0, intptr_t(&k));
}

// Reports a drop on the track list with the track and time under the mouse. Track id 0 means no
// track was hit, and a drop on the name column counts as the start of the view.
void drop(N_TIMELINE *tl, s16 index, void *ptr) {
  if (index != kN_TIMELINE_EL_LIST) return;
  const N_ROWVIEW &rv = tl->rv;
  const u32 row = ptr ? *static_cast<const u32 *>(ptr) : kN_RV_NO_ROW;
  u32 id = 0;
  if (row < tl->visibleTrackCount) {
    const u16 i = _N_TIMELINE_STD_VIEW_RV_INDEX_TO_TRACK_INDEX(tl, u16(row));
    if (i != 0x7FFF) id = tl->tracks[i].id;
  }
  Point m{};
  QX_VIEW_GET_LOCAL_MOUSE(tl->pageWindow->view, &m, nullptr);
  const s32 x = m.h - rv.rowRect.left;
  QXT_TIME t = tl->viewStart;
  if (x > tl->nameWidth) _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl, x - tl->nameWidth, &t);
  _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_DROP, intptr_t(id), intptr_t(ptr), 0, 0, intptr_t(&t));
  N_TIMELINE_REDRAW(tl, 0);
}

// Both pages prepare and answer menu 2013 alike: the menu comes with the setup, the id of
// the (sub)menu chosen from with the choice.
void context_message(N_TIMELINE *tl, s16 message, s16 p2, void *ptr) {
  if (message == kQX_WIND_MSG_CONTEXT_SETUP) _N_TIMELINE_CONTEXT_MENU_SETUP(tl, p2, static_cast<QX_MENU *>(ptr));
  else _N_TIMELINE_CONTEXT_MENU_HANDLE(tl, p2, s16(reinterpret_cast<intptr_t>(ptr)));
}

}  // namespace

// Answers what _N_TIMELINE_STD_VIEW_PANE_HOOK does not handle itself. Edit commands are looked up
// in kEditCommands, and whatever is not found there goes to the standard handler.
s32 tl_detail::page_command(N_TIMELINE *tl, QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e,
                                 void *ptr) {
  switch (message) {
    case kQX_WIND_MSG_ELEMENT_HIT: return element_hit(tl, w, message, p2, index, e, ptr);
    case kQX_WIND_MSG_VALUE_CHANGED: return value_changed(tl, w, message, p2, index, e, ptr);
    case kQX_WIND_MSG_KEY:
      if (no_focus()) send_key(tl, p2);
      return 0;
    case kQX_WIND_MSG_COMMAND_KEY:
      // Returning 1 is kept for keys 28 to 31 with no focused element, the only ones passed on
      // here. Others return 0 and are not sent to the owner.
      if (!no_focus() || p2 < 28 || p2 > 31) return 0;
      send_key(tl, p2);
      return 1;
    case kQX_WIND_MSG_DROP:
      drop(tl, index, ptr);
      return 0;
    case kQX_WIND_MSG_RV_SCROLL:
      N_TIMELINE_REDRAW(tl, 0);
      return 0;
    case kQX_WIND_MSG_IDLE:
      if (tl->redrawPending) {
        // draw_page only raises this flag and the redraw happens here, at idle. It is cleared
        // before the redraw, so a request raised meanwhile stays for the next idle.
        tl->redrawPending = 0;
        N_TIMELINE_REDRAW(tl, 0);
      }
      if (tl->sliderMode == kN_TIMELINE_SLIDER_SHUTTLE) _N_TIMELINE_STD_VIEW_HANDLE_SHUTTLE(tl);
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
    case kQX_WIND_MSG_CONTEXT_SETUP:
    case kQX_WIND_MSG_CONTEXT_ITEM:
      context_message(tl, message, p2, ptr);
      return 0;
    default:
      for (const EditCommand &c : kEditCommands) {
        if (c.message != message) continue;
        u32 key = page_key(tl);
        _N_TIMELINE_SEND_MESSAGE(tl, c.owner, 0, intptr_t(&key));
        return 0;
      }
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  }
}

// ---- the shuttle -------------------------------------------------------------------------------

void _N_TIMELINE_STD_VIEW_HANDLE_SHUTTLE(N_TIMELINE *tl) {
  // One step of the shuttle, called at each idle of the page. It does nothing until the wait set
  // by the previous step has run out, so the speed does not depend on how often idle comes.
  if (!tl || !tl->slider || !tl->slider->element || !TIMEOUT_IS_EXPIRED(tl->shuttleTimeout)) return;
  const u32 v = tl->slider->element->value;
  if (v == 5) return;
  const u32 n = _N_TIMELINE_STD_VIEW_CALCULATE_NUM_SCALESPOINTS(tl);
  const u32 span = tl->visibleSpan;
  struct Step {
    u32 frames;
    u32 ticks;
  };
  // With a single scale point n / 2 would be 0, and the division for positions 2 and 8 would fail.
  // n itself is at least 1.
  const u32 half = std::max<u32>(1, n / 2);
  Step step{0, kStepTicks};
  // Distance from the middle sets the speed. With a span of 8000 frames and n = 10, positions 4
  // and 6 move 400 frames, 3 and 7 move 800, 2 and 8 move 1600, and 1 and 9 a whole span.
  // Positions 0 and 10 move the same span at shorter intervals.
  switch (v) {
    case 0:
    case 10: step = {span, kFullDeflectionTicks}; break;
    case 1:
    case 9: step = {span, kStepTicks}; break;
    case 2:
    case 8: step = {span / half, kStepTicks}; break;
    case 3:
    case 7: step = {span / n, kStepTicks}; break;
    case 4:
    case 6: step = {span / (2 * n), kStepTicks}; break;
    default: break;
  }
  _N_TIMELINE_STD_VIEW_MOVE_DEFAULT_TIME(tl, step.frames, v < 5 ? 1 : 0);
  N_TIMELINE_REDRAW(tl, 0);
  // The wait is started after the move and redraw, so a slow redraw does not use it up.
  tl->shuttleTimeout = TIMEOUT_MARK(s32(step.ticks), 0);
}

// ---- the context menu --------------------------------------------------------------------------

void _N_TIMELINE_CONTEXT_MENU_GET_TRACK_AND_TIME_FROM_MOUSE(N_TIMELINE *tl, u32 pageKey, u32 *trackId, QXT_TIME *t) {
  *trackId = 0;
  *t = QXT_TIME{SMPTE_TIME{0xFF, 0xFF, 0xFF, 0xFF}, 0};
  // Both outputs already hold their "nothing here" values, track 0 and a time of 0xFF bytes, so
  // leaving early is a valid answer. The rowHeight test also guards the division below.
  if (pageKey != kN_TIMELINE_PAGE_STD || !tl->pageWindow || !tl->rowHeight) return;
  const N_ROWVIEW &rv = tl->rv;
  Point m{};
  QX_VIEW_GET_LOCAL_MOUSE(tl->pageWindow->view, &m, nullptr);
  const Point q{s16(m.v - rv.rowRect.top), s16(m.h - rv.rowRect.left)};
  if (q.v < 0) return;
  // The row under the mouse counts from the first scrolled row: 45 pixels down with rows of 20 and
  // firstRow 3 gives 2 + 3 = row 5. The track table is then reached through the row's track index,
  // as hidden tracks have no row.
  const u32 row = u32(q.v) / tl->rowHeight + rv.firstRow;
  if (row < tl->visibleTrackCount) {
    const u16 i = _N_TIMELINE_STD_VIEW_RV_INDEX_TO_TRACK_INDEX(tl, u16(row));
    if (i != 0x7FFF) *trackId = tl->tracks[i].id;
  }
  if (q.h > tl->nameWidth) _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl, q.h - tl->nameWidth, t);
}

namespace {

// A submenu hangs from its item of the popped-up menu, not from the menu list.
QX_MENU *submenu(QX_MENU *menu, s16 id) {
  for (QX_MENU_ITEM &item : menu->items)
    if (item.submenu && QX_MENU_GET_ID(item.submenu) == id) return item.submenu;
  return nullptr;
}

}  // namespace

// Rebuilds the changing parts of the menu each time it pops up. The order matters: old owner
// entries go first, the track and time are stored next, then the owner is asked, and only then are
// its entries appended.
void _N_TIMELINE_CONTEXT_MENU_SETUP(N_TIMELINE *tl, s16 menuId, QX_MENU *menu) {
  if (!tl || menuId != kN_TIMELINE_MENU || !menu) return;
  u32 k = page_key(tl);
  const bool standard = k == kN_TIMELINE_PAGE_STD;
  QX_MENU_SET_ITEM_ENABLE(menu, 1, standard);
  QX_MENU_SET_ITEM_ENABLE(menu, 3, standard && tl->trackCount > 0);
  while (QX_MENU_COUNT_ITEMS(menu) > 4) QX_MENU_DELETE_ITEM(menu, kFirstOwnerItem);
  if (QX_MENU *views = submenu(menu, kN_TIMELINE_MENU_VIEWS)) {
    QX_MENU_SET_ITEM_CHECK(views, 1, standard);
    QX_MENU_SET_ITEM_CHECK(views, 2, k == kN_TIMELINE_PAGE_LIST);
    QX_MENU_SET_ITEM_ENABLE(views, 2, 0);
    // Page key i belongs to item i + 2, the same mapping the choice handler uses: item 4 stands
    // for pageKeys[2]. For i = 0 this replaces the check set on item 2 above.
    for (u16 i = 0; i < tl->pageKeyCount; ++i) QX_MENU_SET_ITEM_CHECK(views, s16(i + 2), tl->pageKeys[i] == k);
  }
  QX_MENU *tracks = submenu(menu, kN_TIMELINE_MENU_TRACKS);
  if (standard && tracks) {
    // The submenu is emptied and refilled in table order, so that item n always stands for
    // tracks[n - 1] when a choice comes back.
    QX_MENU_DEL_ITEMS(tracks);
    for (u16 i = 0; i < tl->trackCount; ++i) {
      QX_MENU_APPEND_ITEM(tracks, tl->tracks[i].name, 0, 0);
      QX_MENU_SET_ITEM_MARK(tracks, s16(i + 1), 1);
      QX_MENU_SET_ITEM_CHECK(tracks, s16(i + 1), tl->tracks[i].visible);
    }
  }
  // Stored in the record because the mouse will have moved by the time an item is chosen. The
  // choice then reports the place where the menu was opened.
  _N_TIMELINE_CONTEXT_MENU_GET_TRACK_AND_TIME_FROM_MOUSE(tl, k, &tl->menuTrackId, &tl->menuTime);
  _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_MENU_SETUP, intptr_t(tl->menuTrackId), 0, intptr_t(&k), 0,
                           intptr_t(&tl->menuTime));
  // Read only after the setup message, so entries the owner changes while answering it are already
  // included.
  for (u16 i = 0; i < tl->menuItemCount; ++i) {
    const N_TIMELINE_MENU_ITEM &item = tl->menuItems[i];
    QX_MENU_APPEND_ITEM(menu, item.text, 0, 0);
    const s16 n = s16(kFirstOwnerItem + i);
    QX_MENU_SET_ITEM_ENABLE(menu, n, item.enabled);
    QX_MENU_SET_ITEM_CHECK(menu, n, item.checked);
  }
}

// The same item number means different things in the main menu, the track submenu and the view
// submenu, so menuId is tested first. Item numbers of 0 or less mean that nothing was chosen.
void _N_TIMELINE_CONTEXT_MENU_HANDLE(N_TIMELINE *tl, s16 item, s16 menuId) {
  if (!tl || item <= 0) return;
  u32 k = page_key(tl);
  if (menuId == kN_TIMELINE_MENU) {
    if (item == 1) {
      _N_TIMELINE_GET_DEFAULT_TIME(tl);
      reset_zoom(tl);
    } else if (item >= s16(kFirstOwnerItem)) {
      // every owner entry reports its own number, the first (0) included
      s16 entry = s16(item - kFirstOwnerItem);
      _N_TIMELINE_SEND_MESSAGE(tl, kN_TIMELINE_MSG_MENU_ITEM, intptr_t(tl->menuTrackId), intptr_t(&entry),
                               intptr_t(&k), 0, intptr_t(&tl->menuTime));
    }
    return;
  }
  if (menuId == kN_TIMELINE_MENU_TRACKS) {
    // Tracks are listed only for the standard page, and the upper bound keeps item - 1 inside the
    // track table.
    if (k != kN_TIMELINE_PAGE_STD || item > tl->trackCount) return;
    const N_TIMELINE_TRACK &t = tl->tracks[item - 1];
    const u8 flipped = t.visible ? 0 : 1;
    N_TIMELINE_TRACK_SET_PROPERTY(tl, t.id, kN_TIMELINE_TRACK_PROP_VISIBLE, &flipped, 1);
    return;
  }
  if (menuId == kN_TIMELINE_MENU_VIEWS) {
    u32 key = 0;
    if (item == 1) key = kN_TIMELINE_PAGE_STD;
    else if (item == 2) key = kN_TIMELINE_PAGE_LIST;
    else if (u16(item - 2) < tl->pageKeyCount) key = tl->pageKeys[item - 2];
    else return;
    N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_PAGE, &key, 0);
  }
}

// ---- the list page -------------------------------------------------------------------------------

s32 _N_TIMELINE_LIST_VIEW_PANE_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                                    void *ptr, void *hookData) {
  // The list page shares the timeline record through hookData. Without a record the window gets
  // standard handling, so the cases below can use tl unchecked.
  auto *tl = static_cast<N_TIMELINE *>(hookData);
  if (!tl) return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      tl->listPageWindow = window;
      QX_CTXM_REGISTER(window->windowId, 0, kN_TIMELINE_MENU);
      return 0;
    case kQX_WIND_MSG_CLOSING:
      QX_CTXM_UNREGISTER(window->windowId, 0);
      return 0;
    case kQX_WIND_MSG_CLOSED:
      // Cleared only if it still names this window, so a late close does not wipe the pointer to a
      // newer one.
      if (tl->listPageWindow == window) tl->listPageWindow = nullptr;
      return 0;
    case kQX_WIND_MSG_DRAW:
      draw_pane_frame(tl, window);
      return 0;
    case kQX_WIND_MSG_CURSOR: return 0;
    case kQX_WIND_MSG_CONTEXT_SETUP:
    case kQX_WIND_MSG_CONTEXT_ITEM:
      context_message(tl, message, p2, ptr);
      return 0;
    default: return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  }
}
