// The macro window: the macro's name, date, application, repeat count and comment over the
// list of its events, with cut, copy, paste, drag, reorder and drop of events.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_macro.h"
#include "qx_nrowv.h"
#include "qx_ntext.h"
#include "qx_str.h"
#include "qx_stddlg_ask.h"
#include "qx_view.h"
#include "qx_wind.h"

using namespace bytes;

namespace {

// Element indexes in the macro window. kGroup to kComment must stay consecutive, because
// set_compact() hides and shows them as a range, and the toolbar's list_focused() has the value of
// kList written out as 7.
enum : s16 { kGroup = 1, kTitle = 2, kCreated = 3, kApplication = 4, kRepeat = 5, kComment = 6, kList = 7, kVBar = 8, kHBar = 9 };

N_TEXTFIELD *field(QX_WINDOW *w, s16 index) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  return e ? static_cast<N_TEXTFIELD *>(e->widget) : nullptr;
}

// Builds the window from the macro: the fields are made first, then filled, then the event list is
// reset and set up. The field limits follow the storage: 31 characters for the name, 63 for the
// application, 255 for the comment, and 10000 for the repeat count, the same bound value_changed()
// applies.
void open_window(QX_WINDOW *w, QX_MACRO *m) {
  w->windowId = kQX_MACRO_WINDOW_ID;
  const u16 s = u16(ap.fontSizes[0]);
  N_TN_INIT_EXTENDED(nullptr, w, kTitle, QXP("Title"), kN_TN_TYPE_TEXT, 6, s, nullptr, 0, 0, 31);
  N_TN_INIT_EXTENDED(nullptr, w, kCreated, QXP("Created"), kN_TN_TYPE_TEXT, 14, s, nullptr, 0, 0, 0);
  N_TN_INIT_EXTENDED(nullptr, w, kApplication, QXP("Application"), kN_TN_TYPE_TEXT, 6, s, nullptr, 0, 0, 63);
  N_TN_INIT_EXTENDED(nullptr, w, kRepeat, QXP("Repeat"), kN_TN_TYPE_INT, 6, s, nullptr, 0, 0, 10000);
  N_TN_INIT_EXTENDED(nullptr, w, kComment, QXP("Comment"), kN_TN_TYPE_TEXT, 2, s, nullptr, 0, 0, 255);
  N_TN_SETTEXT(field(w, kTitle), m->name);
  Str255 date;
  DT_DATE_TO_STRING(&m->created, 0, date);
  N_TN_SETTEXT(field(w, kCreated), date);
  N_TN_SETTEXT(field(w, kApplication), m->application);
  N_TN_SETVAL(field(w, kRepeat), double(m->repeat));
  N_TN_SETTEXT(field(w, kComment), m->comment);
  N_ROWVIEW *rv = &m->list;
  *rv = N_ROWVIEW{};
  rv->elementIndex = kList;
  rv->vBarIndex = kVBar;
  rv->hBarIndex = kHBar;
  // Each row holds two lines of text: at font size 9 a row is 26 high and the header 13.
  // _QX_MACRO_EVENT_RV() places its baselines by the same size, so change them together.
  rv->rowHeight = u16(2 * s + 8);
  rv->headerHeight = u16(s + 4);
  rv->columnCount = 1;
  rv->columns[0].width = 500;
  // The cell drawing and the drag hook get the macro back from here, so it must be set before the
  // list can draw.
  rv->ownerData = m;
  N_RV_INIT_EXTENDED(rv, w, _QX_MACRO_EVENT_RV,
                     kN_RV_INIT_HSCROLL | kN_RV_INIT_MULTISELECT | kN_RV_INIT_SCROLL_CORNER | kN_RV_INIT_CELL_COLORS |
                         kN_RV_INIT_ROW_LINES);
  rv->columns[0].width = 500;
  _N_RV_CALC_RECTS(rv);
  // The list keeps its own row count; a loaded macro already has events when its window opens.
  N_RV_SETMAX_NO_DRAW(rv, u32(m->events.size()));
  QX_DRAG_ADD_ELEMENT_FLAVOR(w, kList, kQX_FLAVOR_MACRO_EVENT);
  for (s16 i : {kTitle, kRepeat, kComment, kList, kVBar, kHBar}) QX_WIND_ADD_FOCUS(w, i);
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_SIZE_HOOK, 0, reinterpret_cast<void *>(_QX_MACRO_WINDOW_CLEANUP_HOOK));
}

// The band between the fields and the list that switches the compact view: its top strip in
// compact view, rows 91 to 99 outside it.
constexpr s16 kCompactShift = 95;
// The two bands differ because the list moves up in compact view. Outside it a click at 93
// switches; inside it one at 5 does and one at 6 does not.
bool on_compact_switch(const QX_MACRO *m, s16 y) { return m->compact ? y <= 5 : (y >= 91 && y <= 99); }

// Call this only to change the view: the list's top moves by a relative 95, so a second call with
// the same value would move it again. The flag is set first because the size hook reads it. A
// window 547 wide keeps that width on going compact, while one narrowed to 300 goes back to 547 on
// leaving.
void set_compact(QX_WINDOW *w, QX_MACRO *m, bool compact) {
  m->compact = compact ? 1 : 0;
  Rect r{};
  QX_ELEMENT_GETPOS(w, kList, &r);
  r.top = s16(r.top + (compact ? -kCompactShift : kCompactShift));
  QX_ELEMENT_SETPOS_EXTENDED(w, kList, &r, 0);
  for (s16 i = kGroup; i <= kComment; ++i) QX_ELEMENT_SETVIS(w, i, compact ? 0 : 1);
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  if (_QX_MACRO_WINDOW_CLEANUP_HOOK(w, &width, &height)) QX_VIEW_SET_SIZE(w->view, s16(width), s16(height), 0);
  QX_WIND_REFRESH(w);
}

// A double click on a selected row edits its event in the dialog of its kind.
void edit_selected(QX_MACRO *m) {
  // With several rows selected, only the first is edited. The bounds test covers a selection
  // beyond the current events.
  u16 row = 0;
  if (!N_RV_GET_FIRST_SELECTED(&m->list, &row) || row >= m->events.size()) return;
  // A cancelled dialog leaves the event alone, so the macro is not marked as modified.
  if (!_QX_MACRO_EDIT_EVENT(&m->events[row])) return;
  m->modified = 1;
  N_RV_REDRAW_ONE(&m->list, row);
}

// Ends the macro's life, and the order matters: the list loses its owner and the recorder forgets
// the macro before it is deleted, and the popups are rebuilt last, when the macro is no longer
// among the open ones. The caller must not use m afterwards.
void closed(QX_MACRO *m) {
  m->list.owner = nullptr;
  _QX_MACRO_FORGET(m);
  delete m;
  _QX_MACRO_POPUP_MENU_REBUILD();
}

// Runs while the macro is still whole, since the toolbar is matched by its name. Playing and
// recording are reset here as well, because the toolbar call does nothing without a toolbar and
// goes by the text in the fields. The question offers only saving or not: either way the window
// goes on closing.
void closing(QX_MACRO *m) {
  _QX_MACRO_TOOLBAR_FORGET(m);
  if (gMACRO) {
    if (gMACRO->playing == m) gMACRO->playing = nullptr, gMACRO->running = 0;
    if (gMACRO->recording == m) gMACRO->recording = nullptr;
  }
  if (!m->modified) return;
  Str255 q;
  pstr::set(q, "Save changes made to \"" + pstr::text(m->name) + "\"?");
  if (QX_STDDLG_ASK_QUESTION(q, 0, 0)) QX_MACRO_SAVE(m, nullptr);
}

void value_changed(QX_WINDOW *w, QX_MACRO *m, s16 index) {
  if (index == kRepeat) {
    Str255 t;
    N_TN_GETTEXT(field(w, kRepeat), t);
    s32 v = 0;
    // Reads the leading digits only: "12x" gives 12 and an empty field gives 0. The result is then
    // held to 10000, so 20000 is stored as 10000.
    for (u8 i = 1; i <= t[0] && t[i] >= '0' && t[i] <= '9'; ++i) v = v * 10 + (t[i] - '0');
    m->repeat = u32(std::clamp<s32>(v, 0, 10000));
    m->modified = 1;
  } else if (index == kComment) {
    // Read straight into the macro: 255 characters and the length byte fill the 256-byte slot
    // exactly.
    N_TN_GETTEXTMAX(field(w, kComment), m->comment, 255);
    m->modified = 1;
  } else if (index == kTitle) {
    Str255 t;
    N_TN_GETTEXTMAX(field(w, kTitle), t, 31);
    // The rename marks the macro as modified itself, so this branch does not. Every refusal puts
    // the stored name back in the field; a reserved name does so without an alert.
    const s16 r = _QX_MACRO_RENAME(m, t);
    if (r == kQX_MACRO_RENAME_EMPTY) QX_STDDLG_ALERT(QXP("A Macro must have a name!"), 0, 0, 0);
    if (r == kQX_MACRO_RENAME_TAKEN) QX_STDDLG_ALERT(QXP("A Macro with that name allready exists!"), 0, 0, 0);
    if (r != kQX_MACRO_RENAME_DONE && r != kQX_MACRO_RENAME_SAME) N_TN_SETTEXT(field(w, kTitle), m->name);
  }
}

// The events a drop carries: its 'MDRF' data, whole events only.
const QX_DROP_ITEM *dropped_events(QX_DROP_ITEM *items, u16 count) {
  const QX_DROP_ITEM *it = QX_DRAG_FIND_FLAVOR(items, count, kQX_FLAVOR_MACRO_EVENT);
  // Only the lower bound is tested: 700 bytes pass, though two events take 624. Cutting the data
  // into whole events is left to QX_MACRO_PASTE_BYTES().
  return it && it->data && it->size >= kQX_MACRO_EVENT_SIZE ? it : nullptr;
}

void face(QX_GDI *gdi, s16 f) {
  Str63 name;
  // Copied first, so that the call is not handed a name that lies inside the very gdi it changes.
  STR_COPY(name, gdi->fontName);
  GDI_SET_TEXT_SPECS(gdi, name, f, gdi->size);
}

void draw_text(QX_GDI *gdi, const std::string &s) {
  Str255 p;
  pstr::set(p, s);
  DRW_STRING(gdi, p);
}

std::string quoted(const u8 *counted) { return "\"" + pstr::text(counted) + "\""; }

}  // namespace

// The checks run before anything changes, so a refused rename leaves the macro untouched. A macro
// that is not open also answers EMPTY. The name should already be cut to 31 characters, as save()
// and value_changed() do, so that the name tested is the name stored.
s16 _QX_MACRO_RENAME(QX_MACRO *macro, ConstStringPtr name) {
  if (!_QX_MACRO_EXISTS(macro)) return kQX_MACRO_RENAME_EMPTY;
  if (!name || name[0] == 0) return kQX_MACRO_RENAME_EMPTY;
  if (pstr::text(name) == "< Select None >") return kQX_MACRO_RENAME_RESERVED;
  if (STR_COMPARE(name, macro->name) == 0) return kQX_MACRO_RENAME_SAME;
  if (QX_MACRO *other = QX_MACRO_FIND_BY_NAME(name); other && other != macro) return kQX_MACRO_RENAME_TAKEN;
  // The old name is kept because the next copy overwrites it and the toolbar needs both to find
  // the fields that show it. The popups are rebuilt after that copy so that they list the new
  // name.
  Str255 old;
  STR_COPY(old, macro->name);
  STR_COPY_MAX(macro->name, name, 31);
  _QX_MACRO_TOOLBAR_RENAMED(old, macro->name);
  if (macro->window) QX_WIND_SET_PROPERTY(macro->window, kQX_WIND_PROP_TITLE, 0, macro->name);
  _QX_MACRO_POPUP_MENU_REBUILD();
  macro->modified = 1;
  return kQX_MACRO_RENAME_DONE;
}

s32 _QX_MACRO_WINDOW_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                          void *hookData) {
  auto *m = static_cast<QX_MACRO *>(hookData);
  // Once CLOSED has deleted the macro there is nothing to act on, so a message without hook data
  // gets the standard handling.
  if (!m) return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      open_window(window, m);
      return 0;
    case kQX_WIND_MSG_CLOSE:
      QX_WIND_KILL(window);
      return 0;
    case kQX_WIND_MSG_CLOSING:
      closing(m);
      return 0;
    case kQX_WIND_MSG_CLOSED:
      closed(m);
      // The macro has just been deleted; clearing the pointer keeps the size hook and
      // front_macro() from reaching it through this window.
      window->hookData = nullptr;
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      // The list handles the click itself, which may start a drag; only a double click opens the
      // event's dialog.
      if (index == kList &&
          N_RV_HANDLE_EXTENDED(&m->list, nullptr, _QX_MACRO_EVENT_RV_DRAG_HOOK, nullptr) == kN_RV_CLICK_DOUBLE)
        edit_selected(m);
      return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
    case kQX_WIND_MSG_CLICK:
      if (const auto *at = static_cast<const Point *>(ptr); at && on_compact_switch(m, at->v))
        set_compact(window, m, !m->compact);
      return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
    case kQX_WIND_MSG_CURSOR: {
      const auto *at = static_cast<const Point *>(ptr);
      if (!at || !on_compact_switch(m, at->v)) return 0;
      return m->compact ? kQX_MACRO_CURSOR_EXPAND : kQX_MACRO_CURSOR_COMPACT;
    }
    case kQX_WIND_MSG_VALUE_CHANGED:
      if (p2) value_changed(window, m, index);
      return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
    case kQX_WIND_MSG_DROP: {
      // the events the drop carries, not whatever the recorder last copied
      auto *items = static_cast<QX_DROP_ITEM *>(ptr);
      // p2 is the number of items at ptr. The row comes as a wider number and is held to 65535,
      // the most the paste index can carry.
      if (const QX_DROP_ITEM *events = p2 > 0 && items ? dropped_events(items, u16(p2)) : nullptr)
        QX_MACRO_PASTE_BYTES(m, u16(std::min<u32>(items->row, 0xFFFF)), static_cast<const u8 *>(events->data),
                             events->size);
      return 0;
    }
    case kQX_WIND_MSG_SWAP: {
      const auto *rows = static_cast<const QX_DRAG_SWAP *>(ptr);
      if (rows) _QX_MACRO_MOVE_EVENT(m, rows->from, rows->to);
      return 0;
    }
    case kQX_WIND_MSG_COPY:
    case kQX_WIND_MSG_CUT:
    case kQX_WIND_MSG_PASTE:
    case kQX_WIND_MSG_CLEAR: {
      s16 focus = 0;
      // Both the window and the list must have the focus; a cut made while typing in the title or
      // comment must not remove events.
      if (QX_WIND_GETFOCUS(&focus) != window || focus != kList) return 0;
      if (message == kQX_WIND_MSG_COPY) QX_MACRO_COPY_EVENTS(m, 1);
      else if (message == kQX_WIND_MSG_CUT) QX_MACRO_CUT_EVENTS(m, 1);
      else if (message == kQX_WIND_MSG_CLEAR) QX_MACRO_CLEAR_EVENTS(m);
      else {
        u16 row = 0;
        // As in the toolbar, events go in after the first selected row, or at the top when none is
        // selected.
        QX_MACRO_PASTE_EVENTS(m, N_RV_GET_FIRST_SELECTED(&m->list, &row) ? u16(row + 1) : 0, 1);
      }
      return 1;
    }
    case kQX_WIND_MSG_UNDO:
      return 0;
    default:
      return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  }
}

// Adjusts the proposed size in place, fits the list to it and answers 1; without a macro it
// answers 0 and leaves the size alone. The list ends 20 above the bottom and 21 before the right
// edge. The height is then taken back from the list: asked for 300, the list is set to end at 280,
// and if it rounds itself to 270 the window becomes 290.
u8 _QX_MACRO_WINDOW_CLEANUP_HOOK(QX_WINDOW *window, u16 *width, u16 *height) {
  auto *m = window ? static_cast<QX_MACRO *>(window->hookData) : nullptr;
  if (!m || !width || !height) return 0;
  *width = m->compact ? std::max<u16>(*width, 150) : 547;
  *height = std::max<u16>(*height, 200);
  Rect r{};
  QX_ELEMENT_GETPOS(window, kList, &r);
  r.bottom = s16(*height - 20);
  r.right = s16(*width - 21);
  QX_ELEMENT_SETPOS_EXTENDED(window, kList, &r, 0);
  // The list rounds itself to whole rows.
  QX_ELEMENT_GETPOS(window, kList, &r);
  *height = u16(r.bottom + 20);
  return 1;
}

void _QX_MACRO_EVENT_RV_DRAG_HOOK(N_ROWVIEW *rv) {
  auto *m = static_cast<QX_MACRO *>(rv->ownerData);
  // The selected events go to the recorder's own clipboard, not the system's, so a drag replaces
  // what was last copied there. A successful copy also means that gMACRO exists, which the lines
  // below depend on.
  if (!m || !QX_MACRO_COPY_EVENTS(m, 0)) return;
  const auto drag = _QX_MACRO_PROCS().drag;
  if (!drag) return;
  // The events are packed end to end as stored bytes, the form a drop reads back: three events
  // make 936 bytes.
  std::vector<u8> bytes(gMACRO->clipboard.size() * kQX_MACRO_EVENT_SIZE);
  for (size_t i = 0; i < gMACRO->clipboard.size(); ++i)
    std::memcpy(bytes.data() + i * kQX_MACRO_EVENT_SIZE, gMACRO->clipboard[i].bytes, kQX_MACRO_EVENT_SIZE);
  drag(m->window, kList, kQX_FLAVOR_MACRO_EVENT, bytes.data(), u32(bytes.size()));
}

// Fills the three texts that a row shows. They are cleared first, so an event of unknown kind
// leaves them all empty, and the empty label tells the drawing to stop after the row number.
void _QX_MACRO_EVENT_TEXTS(const QX_MACRO_EVENT &e, std::string *label, std::string *first, std::string *second) {
  const u8 *b = e.bytes;
  label->clear();
  first->clear();
  second->clear();
  switch (QX_MACRO_EVENT_KIND(e)) {
    case kQX_MACRO_EVENT_MENU:
      *label = "MENU EVENT  ";
      *first = "(selection)";
      *second = "Item  " + quoted(b + kQX_MEV_TEXT) + "  from  " + quoted(b + kQX_MEV_TITLE) + " Menu";
      break;
    case kQX_MACRO_EVENT_MESSAGE: {
      *label = "MESSAGE EVENT  ";
      // A message has no first text; its opening 99 characters make the second line.
      const std::string text = pstr::text(b + kQX_MEV_MESSAGE);
      *second = text.substr(0, 99);
      break;
    }
    case kQX_MACRO_EVENT_WINDOW: {
      *label = "WINDOW EVENT  ";
      // Window events use these slots in their own way: the menu slot is a dialog flag and the
      // item slot an element index, where 0 means the click hit no element.
      const bool dialog = get_u16_le(b + kQX_MEV_MENU) != 0;
      const u16 element = get_u16_le(b + kQX_MEV_ITEM);
      const std::string title = pstr::text(b + kQX_MEV_TITLE);
      const std::string what = dialog ? "dialog" : "window";
      const std::string What = dialog ? "Dialog" : "Window";
      switch (get_u16_le(b + kQX_MEV_ACTION)) {
        case 1:
          if (element) {
            *first = "(click on element)";
            // For element 3 titled "OK" in a dialog titled "Prefs" the line reads: Element  "OK"
            // in dialog  "Prefs". Missing titles are worded as nameless instead of showing empty
            // quotes.
            const std::string el = pstr::text(b + kQX_MEV_TEXT);
            *second = (el.empty() ? "Nameless element " : "Element  \"" + el + "\"  ") +
                      (title.empty() ? "in nameless " + what : "in " + what + "  \"" + title + "\"");
          } else {
            *first = "(click)";
            *second = title.empty() ? "In nameless " + what : "In " + what + "  \"" + title + "\"";
          }
          break;
        case 2: *first = "(click on titlebar and/or move)"; break;
        case 3: *first = "(click on closebox)"; break;
        case 4: *first = "(zoom)"; break;
        case 12: *first = "(resize)"; break;
        default: *first = "("; return;
      }
      // Clicks have already made their second line; the title bar, close box, zoom and resize
      // actions share this one, such as: Window  "Mixer".
      if (second->empty()) *second = title.empty() ? "Nameless " + what : What + "  \"" + title + "\"";
      break;
    }
    default: break;
  }
}

s32 _QX_MACRO_EVENT_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8) {
  auto *m = static_cast<QX_MACRO *>(rv->ownerData);
  if (!m || column != 0) return 0;
  QX_GDI *gdi = N_RV_GET_GDI(rv);
  const s16 s = ap.fontSizes[0];
  if (kind == kN_RV_DRAW_HEADER) {
    DRW_MOVETO(gdi, s16(cell.left + 1), s16(cell.bottom - 1));
    draw_text(gdi, "Event List (" + std::to_string(m->events.size()) + ")");
    return 0;
  }
  // The row is checked against the events themselves, since the list's own count may lag behind
  // them.
  if (kind != kN_RV_DRAW_CELL || row >= m->events.size()) return 0;
  const QX_MACRO_EVENT &e = m->events[row];
  std::string label, first, second;
  _QX_MACRO_EVENT_TEXTS(e, &label, &first, &second);
  // First of two baselines: at font size 9 it lies 16 above the cell's bottom, and the second
  // line, further down, lies 3 above it.
  DRW_MOVETO(gdi, s16(cell.left + 3), s16(cell.bottom - s - 7));
  face(gdi, 3);
  draw_text(gdi, std::to_string(row + 1) + ": ");
  if (label.empty()) {
    // The face is put back before leaving early, so the next text drawn does not inherit the one
    // used for the number.
    face(gdi, 0);
    return 0;
  }
  face(gdi, 1);
  const u32 k = QX_MACRO_EVENT_KIND(e);
  const RGBColor colour = k == kQX_MACRO_EVENT_MENU      ? RGBColor{65535, 0, 0}
                          : k == kQX_MACRO_EVENT_MESSAGE ? RGBColor{0, 34952, 0}
                                                         : RGBColor{0, 0, 65535};
  // Only the label is coloured. The colour in force is saved and put back, so the other texts keep
  // the one the list chose for this cell.
  RGBColor before{};
  GDI_GET_FORE(gdi, &before);
  GDI_SET_FORE_RGB(gdi, colour.red, colour.green, colour.blue);
  draw_text(gdi, label);
  GDI_SET_FORE_RGB(gdi, before.red, before.green, before.blue);
  face(gdi, 0);
  draw_text(gdi, first);
  DRW_MOVETO(gdi, s16(cell.left + 3), s16(cell.bottom - 3));
  draw_text(gdi, second);
  return 0;
}
