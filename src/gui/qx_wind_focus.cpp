// The services over all windows: keyboard focus and tab order, keys and edit commands, the
// idle pass, showing and hiding.
#include <cstring>

#include "mac_main.h"
#include "qx_core.h"
#include "qx_dlg.h"
#include "qx_drag.h"
#include "qx_elems.h"
#include "qx_pane.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_view_layer.h"
#include "qx_wind.h"
#include "qx_wind_internal.h"
#include "qx_wind_menu.h"
#include "wm.h"

using namespace qx_wind;

namespace {

// An entry Tab may stop at: the element exists and is enabled, visible and in the order.
bool eligible(QX_WINDOW *w, u16 position) {
  constexpr u32 kNeeded = kQX_ELEM_FLAG_ENABLED | kQX_ELEM_FLAG_VISIBLE | kQX_ELEM_FLAG_IN_FOCUS_LIST;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, focus_at(w, position));
  return e && (e->flags & kNeeded) == kNeeded;
}

// Focuses the first eligible entry of positions [from, to) walking up, or (down) [to, from].
s16 focus_first_eligible(QX_WINDOW *w, s32 from, s32 to, bool down) {
  if (!down) {
    for (s32 i = from; i < to; ++i)
      if (eligible(w, u16(i))) {
        const u16 index = focus_at(w, u16(i));
        QX_WIND_SETFOCUS(w, s16(index));
        return s16(index);
      }
  } else {
    for (s32 i = from; i >= to; --i)
      if (eligible(w, u16(i))) {
        const u16 index = focus_at(w, u16(i));
        QX_WIND_SETFOCUS(w, s16(index));
        return s16(index);
      }
  }
  return 0;
}

// The window after this one in the walk over its pane's pages; the window itself outside panes.
QX_WINDOW *pane_walk_next(QX_WINDOW *w) { return QX_PANE_WALK_FWD(w); }

QX_ELEMENT *focused_element(QX_WINDOW *w) {
  for (QX_ELEMENT *e = w->elements; e; e = next_element(e))
    if (e->flags & kQX_ELEM_FLAG_FOCUSED) return e;
  return gFOCUSINDEX ? QX_ELEMENT_FIND_BY_INDEX(w->elements, gFOCUSINDEX) : nullptr;
}

// The top window of a layer changed: the old one hears it left, the application is told, the
// new one hears it became front.
[[gnu::section(".text.sorted.idle_frame")]] void report_front(QX_WINDOW *now, QX_WINDOW **last, s32 appMessage) {
  if (now == *last) return;
  QX_WINDOW *old = *last;
  if (old && QX_WIND_EXISTS(old)) send(old, kQX_WIND_MSG_LEFT_FRONT);
  *last = now;
  ap.hook(appMessage, 0, now, 0, 0, nullptr);
  if (now && QX_WIND_EXISTS(now)) send(now, kQX_WIND_MSG_BECAME_FRONT);
}

// Hooks whose idle message does nothing unless the element has one of the rule's flags. The
// idle pass leaves such elements alone, so their hooks' code stays off the pass; a hook without
// a rule hears every idle message. Open addressing by the hook's address: one or two probes.
struct IdleRule {
  QX_ELEMENT_HOOK hook;
  u32 flags;
};
constexpr u32 kIdleRuleSlots = 32;  // a power of two, twice the rules the layers set
IdleRule gIdleRules[kIdleRuleSlots];
u32 gIdleRuleCount = 0;

u32 idle_slot(QX_ELEMENT_HOOK hook) {
  return u32((reinterpret_cast<uintptr_t>(hook) >> 4) * 0x9E3779B1u) & (kIdleRuleSlots - 1);
}

[[gnu::section(".text.sorted.idle_frame")]] IdleRule *idle_rule(QX_ELEMENT_HOOK hook) {
  for (u32 i = idle_slot(hook);; i = (i + 1) & (kIdleRuleSlots - 1))
    if (gIdleRules[i].hook == hook || !gIdleRules[i].hook) return &gIdleRules[i];
}

bool idle_may_act(const QX_ELEMENT *e) {
  if (e->hook == _QX_ELEMENT_DUMMY_HOOK) return false;
  const IdleRule *r = idle_rule(e->hook);
  return !r->hook || (e->flags & r->flags) != 0;
}

s16 gLastCursor = -1;  // the cursor last set, so that the idle pass sets it only on a change

[[gnu::section(".text.sorted.idle_frame")]] void set_cursor(s16 id) {
  if (id == gLastCursor) return;
  gLastCursor = id;
  WM_SET_CURSOR(id);
}

[[gnu::section(".text.sorted.idle_frame")]] void idle_cursor() {
  if (!ap.foreground) return;
  // A running drag shows its own cursor; afterwards the pass sets the one under the mouse again.
  if (QX_DRAG_DRAGGING()) {
    gLastCursor = -1;
    return;
  }
  const Point mouse = WM_GET_MOUSE();
  QX_VIEW *v;
  for (u16 n = 0; (v = QX_VIEW_WALK_TOP_DOWN(n, 1)) != nullptr; ++n) {
    Point local;
    if (!view_under(v, mouse, &local)) continue;
    set_cursor(s16(_QX_VIEW_CALL(v, kQX_VIEW_MSG_CURSOR, &local)));
    return;
  }
  set_cursor(kQX_CURSOR_ARROW);
}

}  // namespace

// ---- focus -------------------------------------------------------------------------------------------

QX_WINDOW *QX_WIND_GETFOCUS(s16 *indexOut) {
  if (gFOCUSWINDOW && !QX_WIND_EXISTS(gFOCUSWINDOW)) {
    gFOCUSWINDOW = nullptr;
    gFOCUSINDEX = 0;
  }
  if (indexOut) *indexOut = s16(gFOCUSINDEX);
  return gFOCUSWINDOW;
}

void QX_WIND_SETFOCUS(QX_WINDOW *window, s16 index) {
  if (window && !QX_WIND_EXISTS(window)) {
    window = nullptr;
    index = 0;
  }
  gFOCUSWINDOW = window;
  gFOCUSINDEX = 0;
  for (QX_WINDOW *w = gWINDLIST; w;) {
    QX_WINDOW *nextW = next_window(w);
    for (QX_ELEMENT *e = w->elements; e;) {
      QX_ELEMENT *nextE = next_element(e);
      if (!(w == window && index && e->index == u16(index))) _QX_ELEMENT_SETFOCUS(e, 0);
      e = nextE;
    }
    if (nextW && !QX_WIND_EXISTS(nextW)) break;
    w = nextW;
  }
  if (!window || !index || !QX_WIND_EXISTS(window)) return;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index));
  if (!e) return;
  window->lastFocus = u16(index);
  _QX_ELEMENT_SETFOCUS(e, 1);
  const s32 at = focus_position_of(window, u16(index));
  if (at >= 0) {
    window->focusPosition = u16(at);
    gFOCUSINDEX = u16(index);
  }
}

void QX_WIND_ADD_FOCUS(QX_WINDOW *window, s16 index) {
  if (!window) return;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index));
  if (!e || (e->flags & kQX_ELEM_FLAG_IN_FOCUS_LIST)) return;
  if (e->kind == kQX_ELEM_KIND_POPUP && !SYSTEM8UP()) return;
  // A colour picker is reached through its three number fields.
  if (e->kind == kQX_ELEM_KIND_COLOR_PICKER) {
    u16 fields[3] = {};
    if (QX_WIND_WIDGET()->colorPickerFields && e->widget) QX_WIND_WIDGET()->colorPickerFields(e->widget, fields);
    for (u16 f : fields)
      if (f && f != e->index) QX_WIND_ADD_FOCUS(window, s16(f));
    return;
  }
  const u32 size = sizeof(QX_WIND_FOCUS_ENTRY);
  if (!MEM_DB_ADD_AT_END(&window->focusList, size, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return;
  e->flags |= kQX_ELEM_FLAG_IN_FOCUS_LIST;
  static_cast<QX_WIND_FOCUS_ENTRY *>(window->focusList)[window->focusCount].index = u16(index);
  window->focusCount++;
  if (e->kind == kQX_ELEM_KIND_TEXT_FIELD) QX_DRAG_ADD_ELEMENT_FLAVOR(window, index, kQX_FLAVOR_TEXT);
}

void QX_WIND_REMOVE_FOCUS(QX_WINDOW *window, s16 index) {
  if (!window) return;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index));
  if (e) e->flags &= ~kQX_ELEM_FLAG_IN_FOCUS_LIST;
  if (e && e->kind == kQX_ELEM_KIND_TEXT_FIELD) QX_DRAG_REMOVE_ELEMENT_FLAVOR(window, index, kQX_FLAVOR_TEXT);
  const s32 at = focus_position_of(window, u16(index));
  if (at < 0) return;
  MEM_DB_DELETE_BY_INDEX(&window->focusList, sizeof(QX_WIND_FOCUS_ENTRY), u32(at));
  window->focusCount--;
  if (window->focusPosition >= window->focusCount) window->focusPosition = window->focusCount ? u16(window->focusCount - 1) : 0;
}

s16 QX_WIND_NEXT_FOCUS(QX_WINDOW *window) {
  if (!window || !window->focusCount) return 0;
  if (window->focusCount == 1) {
    const u16 only = focus_at(window, 0);
    if (gFOCUSWINDOW == window && gFOCUSINDEX == only) {
      QX_WIND_SETFOCUS(window, 0);
      return 0;
    }
    QX_WIND_SETFOCUS(window, s16(only));
    return s16(only);
  }
  QX_WINDOW *target = window;
  s32 start = window->focusPosition + 1;
  if (start >= window->focusCount) {
    target = pane_walk_next(window);
    if (!target->focusCount) return focus_first_eligible(target, 0, target->focusPosition, false);
    start = 0;
  }
  if (s16 got = focus_first_eligible(target, start, target->focusCount, false)) return got;
  return focus_first_eligible(target, 0, target->focusPosition, false);
}

s16 QX_WIND_PREV_FOCUS(QX_WINDOW *window) {
  if (!window || !window->focusCount) return 0;
  if (window->focusCount == 1) {
    const u16 only = focus_at(window, 0);
    QX_WIND_SETFOCUS(window, s16(only));
    return s16(only);
  }
  const s32 pos = window->focusPosition;
  const s32 start = pos == 0 ? window->focusCount - 1 : pos - 1;
  if (s16 got = focus_first_eligible(window, start, 0, true)) return got;
  return focus_first_eligible(window, window->focusCount - 1, pos + 1, true);
}

void _QX_WIND_ADD_FOCUS_BUTTONS(QX_WINDOW *window) {
  if (!window) return;
  const u32 options = key_options();
  const bool buttons = (options & kQX_BEHA_FOCUS_BUTTONS) && (view_kind(window) & kQX_VIEW_KIND_DIALOG);
  const bool lists = options & kQX_BEHA_FOCUS_LISTS;
  if (!buttons && !lists) return;
  for (QX_ELEMENT *e = window->elements; e; e = next_element(e)) {
    const u16 k = e->kind;
    const bool button = k == kQX_ELEM_KIND_PUSH_BUTTON || k == kQX_ELEM_KIND_CHECK_BOX || k == kQX_ELEM_KIND_RADIO_BUTTON;
    const bool list = k == kQX_ELEM_KIND_SLIDER || k == kQX_ELEM_KIND_ROW_VIEW || k == kQX_ELEM_KIND_POPUP;
    if ((buttons && button) || (lists && list)) QX_WIND_ADD_FOCUS(window, s16(e->index));
  }
}

// ---- keys and edit commands -----------------------------------------------------------------------

s16 QX_WIND_DISPATCH_KEY_FILTER_MSG(s16 *key) {
  const QX_WIND_WIDGET_PROCS *wp = QX_WIND_WIDGET();
  QX_WINDOW *editorWindow = nullptr;
  QX_TEXTED *editor = wp->textAreaFocused ? wp->textAreaFocused(&editorWindow) : nullptr;
  QX_ELEMENT *editorElement = editor && wp->textAreaElement ? wp->textAreaElement(editor) : nullptr;
  for (QX_WINDOW *w = gWINDLIST; w;) {
    QX_WINDOW *nextW = next_window(w);
    if (is_opened(w) && !is_hidden_page(w) && QX_VIEW_IS_ACTIVE(w->view)) {
      const bool here = editorElement && w == editorWindow;
      const s32 r = send(w, kQX_WIND_MSG_KEY_FILTER, *key, here ? s16(editorElement->index) : 0,
                         here ? editorElement : nullptr, key);
      if (r == 2) return 2;
      if (r == 1) break;
    }
    if (nextW && !QX_WIND_EXISTS(nextW)) break;
    w = nextW;
  }
  ap.lastKey = u16(*key);
  if (wp->textAreaKey) {
    u16 k = u16(*key);
    const bool taken = wp->textAreaKey(&k);
    *key = s16(k);
    if (taken) return 1;
  }
  return 0;
}

void _QX_WIND_KEY_ALL(u16 key) {
  for (QX_WINDOW *w = gWINDLIST; w;) {
    QX_WINDOW *nextW = next_window(w);
    if (is_opened(w) && QX_VIEW_IS_ACTIVE(w->view)) {
      if (key == '\t' && w == QX_WIND_GETFOCUS(nullptr)) {
        if (TEST_KEYMODIFIER(3))
          QX_WIND_PREV_FOCUS(w);
        else
          QX_WIND_NEXT_FOCUS(w);
        if (QX_WIND_EXISTS(w)) send(w, kQX_WIND_MSG_KEY, '\t');
        return;
      }
      QX_WIND_HANDLE_KEY_EVENT(w, s16(key));
    }
    if (nextW && !QX_WIND_EXISTS(nextW)) break;
    w = nextW;
  }
}

u8 QX_WIND_HANDLE_KEY_EVENT(QX_WINDOW *window, s16 key) {
  if (!window) return 0;
  if (QX_WIND_HANDLE_AUTOKEY(window, key)) return 1;
  send(window, kQX_WIND_MSG_KEY, key);
  return 0;
}

u8 QX_WIND_HANDLE_AUTOKEY(QX_WINDOW *window, s16 key) {
  if (!window || window != QX_WIND_GETFOCUS(nullptr)) return 0;
  QX_ELEMENT *e = focused_element(window);
  return e ? _QX_ELEMENT_KEY(e, u16(key)) : 0;
}

u8 QX_WIND_HANDLE_EDIT_MENU(s16 command) {
  const QX_WIND_WIDGET_PROCS *wp = QX_WIND_WIDGET();
  if (wp->textAreaCommand && wp->textAreaCommand(command)) return 1;
  s16 index = 0;
  if (QX_WINDOW *w = QX_WIND_GETFOCUS(&index)) {
    if (!index) {
      index = s16(w->lastFocus);
      QX_WIND_SETFOCUS(w, index);
    }
    QX_ELEMENT *e = index ? QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index)) : nullptr;
    N_ROWVIEW *rv = row_view_of(e);
    if (command == kQX_WIND_MSG_SELECT_ALL && rv && wp->rowViewIsMultiSelect && wp->rowViewIsMultiSelect(rv)) {
      if (wp->rowViewSelectAll) wp->rowViewSelectAll(rv, 1);
    } else if (QX_WIND_EXISTS(w)) {
      send(w, command, 0, index, e);
    }
    return 1;
  }
  QX_WINDOW *t = QX_WIND_GET_TOP_DIALOG();
  if (!t) t = QX_WIND_GET_TOP_WINDOW();
  if (t) send(t, command);
  return 1;
}

// ---- idle ----------------------------------------------------------------------------------------------

// The code a frame's idle pass runs (here, in the views, windows, window manager and the
// windows' hooks) shares the section .text.sorted.idle_frame, which the linker lays out beside
// the code every pass runs: the pass comes after a sleep with cold caches, and each page of
// code it touches costs a walk of the page tables.

[[gnu::section(".text.sorted.idle_frame")]] void _QX_WIND_IDLE_ALL() {
  if (TIMEOUT_IS_EXPIRED(ap.blinkTick)) {
    ap.blinkTick = TIMEOUT_MARK(0, 1);
    ap.blinkPhase = ap.blinkPhase ? 0 : 1;
  }

  if (gCLOSEALL) {
    if (QX_WINDOW *d = QX_WIND_GET_TOP_DIALOG()) {
      constexpr u32 kEnabledDefault = kQX_ELEM_FLAG_ENABLED | kQX_ELEM_FLAG_DEFAULT;
      for (QX_ELEMENT *e = d->elements; e; e = next_element(e))
        if ((e->flags & kEnabledDefault) == kEnabledDefault) {
          QX_WIND_HIT_ELEMENT(d, s16(e->index));
          break;
        }
      return;
    }
    gCLOSEALL = 0;
  }

  if (ap.hook) {
    QX_WINDOW *dialog = QX_WIND_GET_TOP_DIALOG();
    if (dialog != gTOPDLG) {
      gTOPDLG = dialog;
      ap.hook(kQX_APP_MSG_TOP_DIALOG_CHANGED, 0, dialog, 0, 0, nullptr);
    }
    report_front(QX_WIND_GET_TOP_PALETTE(), &gTOPPAL, kQX_APP_MSG_TOP_PALETTE_CHANGED);
    report_front(QX_WIND_GET_TOP_WINDOW(), &gTOPWND, kQX_APP_MSG_TOP_WINDOW_CHANGED);
  }

  for (QX_WINDOW *w = gWINDLIST; w && QX_WIND_EXISTS(w);) {
    QX_WINDOW *nextW = next_window(w);
    if (is_opened(w) && w->view && w->view->window) {
      for (QX_ELEMENT *e = w->elements; e;) {
        QX_ELEMENT *nextE = next_element(e);
        if (idle_may_act(e)) e->hook(e, kQX_ELEM_MSG_IDLE, 0, nullptr, e->hookData);
        e = nextE;
      }
      if (QX_WIND_EXISTS(w)) send(w, kQX_WIND_MSG_IDLE);
    }
    w = nextW;
  }

  idle_cursor();
}

void QX_WIND_SET_IDLE_FLAGS(QX_ELEMENT_HOOK hook, u32 flags) {
  if (!hook) return;
  IdleRule *r = idle_rule(hook);
  if (!r->hook) {
    // Half full at most keeps every search short and ending at an empty slot.
    if (gIdleRuleCount >= kIdleRuleSlots / 2) return;
    ++gIdleRuleCount;
    r->hook = hook;
  }
  r->flags = flags;
}

// ---- showing and hiding ------------------------------------------------------------------------------

void QX_WIND_SHOW(QX_WINDOW *window) {
  if (!window) return;
  if (window->flags & kQX_WIND_FLAG_NOT_SHOWN) {
    _QX_WIND_AUTOROVI_APPLY(window);
    QX_WIND_AUTOPOSI_RESTORE(window);
  }
  if (!QX_VIEW_IS_VISIBLE(window->view))
    QX_VIEW_SHOW(window->view);
  else if (QX_VIEW_IS_MINIMIZED(window->view))
    QX_VIEW_MINIMIZE(window->view, 0);
  _QX_WIND_SHOW(window);
}

void QX_WIND_SHOW_PREFERED(QX_WINDOW *window) {
  if (!window) return;
  if (window->flags & kQX_WIND_FLAG_NOT_SHOWN) {
    _QX_WIND_AUTOROVI_APPLY(window);
    QX_WIND_AUTOPOSI_RESTORE(window);
  } else {
    QX_VIEW_SHOW(window->view);
  }
  _QX_WIND_SHOW(window);
}

void _QX_WIND_SHOW(QX_WINDOW *window) {
  if (!window) return;
  window->flags &= ~kQX_WIND_FLAG_NOT_SHOWN;
  if (!QX_VIEW_IS_VISIBLE(window->view)) return;
  // A window counts as having the focus when one of its elements has it: activation may have
  // made it the focus window on no element.
  s16 index = 0;
  const bool focused = QX_WIND_GETFOCUS(&index) == window && (index || focused_element(window));
  if (!focused && !(view_kind(window) & kQX_VIEW_KIND_FRONTMOST))
    QX_WIND_SETFOCUS(window, window->focusCount ? s16(focus_at(window, 0)) : 0);
  _QX_WIND_AUTO_ARRANGE(window);
}

void QX_WIND_HIDE(QX_WINDOW *window) {
  if (!window) return;
  QX_VIEW_HIDE(window->view);
  _QX_WIND_AUTO_ARRANGE(window);
}
