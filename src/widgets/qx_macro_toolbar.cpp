// The macro recorder's toolbar: new, open, save, cut, copy, paste, play, stop, record, clear
// and insert-message buttons, and the two fields that name the macro to play and the macro
// to record into.
#include <string>
#include <vector>

#include "pstr.h"
#include "qx_async_clock.h"
#include "qx_core.h"
#include "qx_dirs.h"
#include "qx_elems.h"
#include "qx_macro.h"
#include "qx_ntext.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_stddlg_ask.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// Element indexes in the toolbar window. Clicks and value changes reach _QX_MACRO_TOOLBAR_HOOK()
// with these numbers, and field() finds the two name fields by them, so the elements made in
// open_toolbar() must use the same ones. Indexes 12 to 14 are taken by zero-sized user items
// there.
enum : s16 {
  kNew = 1, kOpen = 2, kSave = 3, kDelete = 4, kCut = 5, kCopy = 6, kPaste = 7, kPlay = 8, kStop = 9,
  kRecord = 10, kPlayField = 11, kClear = 15, kInsert = 16, kRecordField = 17,
};

// One button as open_toolbar() makes it: iconSet goes in with the element itself, while pressed is
// loaded separately as a colour icon and put in the button's slot 2.
struct Button {
  s16 index;
  s16 iconSet;
  s16 pressed;  // 0: none
  const char *tooltip;
};
// The order here is the order on screen, left to right; the indexes do not affect placement.
constexpr Button kButtons[] = {
    {kNew, 2016, 0, "New Macro"},        {kOpen, 2017, 0, "Open Macro"},
    {kSave, 2018, 2019, "Save Macro"},   {kDelete, 2020, 0, "Delete Macro"},
    {kCut, 2021, 2022, "Cut Event(s)"},  {kCopy, 2023, 0, "Copy Event(s)"},
    {kPaste, 2024, 0, "Paste Event(s)"}, {kPlay, 2025, 2026, "Play Macro"},
    {kStop, 2027, 2028, "Stop Macro"},   {kRecord, 2029, 2030, "Start and stop recording Macro"},
    {kClear, 2031, 0, "Clear Event(s)"}, {kInsert, 2032, 0, "Insert Message Event"},
};

// Null when there is no window, no element with the index, or no text field on it; the helpers
// below rely on that to do nothing, or to answer an empty string, in those cases.
N_TEXTFIELD *field(QX_WINDOW *w, s16 index) {
  QX_ELEMENT *e = w ? QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index)) : nullptr;
  return e ? static_cast<N_TEXTFIELD *>(e->widget) : nullptr;
}

std::string field_text(QX_WINDOW *w, s16 index) {
  Str255 t{};
  if (N_TEXTFIELD *f = field(w, index)) N_TN_GETTEXT(f, t);
  return pstr::text(t);
}

void set_field(QX_WINDOW *w, s16 index, ConstStringPtr text) {
  if (N_TEXTFIELD *f = field(w, index)) N_TN_SETTEXT(f, text);
}

void alert(const std::string &text) {
  Str255 t;
  pstr::set(t, text);
  QX_STDDLG_ALERT(t, 0, 0, 0);
}

// The macro of the front window, when that is a macro window.
QX_MACRO *front_macro() {
  // The toolbar acts on whichever macro window is in front. The window id is tested before the
  // cast, because hookData is a QX_MACRO only in that kind of window, and the pointer is then
  // checked against the recorder's open macros.
  QX_WINDOW *w = QX_WIND_GET_TOP_WINDOW();
  if (!w || w->windowId != kQX_MACRO_WINDOW_ID) return nullptr;
  auto *m = static_cast<QX_MACRO *>(w->hookData);
  return _QX_MACRO_EXISTS(m) ? m : nullptr;
}

// The 7 is the event list's index in the macro window (kList there), not this toolbar's kPaste.
// Cut, copy, paste and clear act on events only while that list has the focus; otherwise a text
// field may be the one being edited.
bool list_focused(QX_MACRO *m) {
  s16 index = 0;
  return QX_WIND_GETFOCUS(&index) == m->window && index == 7;
}

void open_toolbar(QX_WINDOW *w) {
  w->windowId = kQX_MACRO_TOOLBAR_ID;
  s16 x = 4;
  for (const Button &b : kButtons) {
    const Rect r{4, x, 24, s16(x + 20)};
    // Buttons are 20 wide on a 22 pitch, so the first spans 4 to 24 and the twelfth 246 to 266.
    // The step comes before the element is made, so a button that fails leaves a gap and the
    // others keep their places.
    x = s16(x + 22);
    if (!QX_ELEMENT_ADD(w, kQX_ELEM_KIND_ICON_BUTTON, u16(b.index), &r, u16(b.iconSet), QXP(""), nullptr)) continue;
    Str255 tip;
    pstr::set(tip, b.tooltip);
    QX_ELEMENT_SET_PROPERTY(w, b.index, kQX_ELEM_PROP_TOOLTIP, tip);
    if (!b.pressed) continue;
    CIconHandle icon = GETCICON(b.pressed);
    if (!icon) continue;
    // the button owns what it shows; the face it gave back is ours to free
    if (CIconHandle before = QX_ELEMENT_SETICON(w, b.index, 2, icon)) DISPOSECICON(before);
  }
  const u16 size = u16(ap.fontSizes[0]);
  for (s16 i : {s16(12), s16(13), s16(14)}) {
    const Rect r{0, 0, 0, 0};
    QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, u16(i), &r, 0, QXP(""), nullptr);
  }
  const Rect play{30, 4, 48, 180}, rec{30, 190, 48, 366};
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, kPlayField, &play, 0, QXP(""), nullptr);
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, kRecordField, &rec, 0, QXP(""), nullptr);
  // Each combo field is attached to the user item just added under its index, so those items must
  // exist first. The limit of 31 is the longest macro name.
  N_TN_INIT_EXTENDED(nullptr, w, kPlayField, QXP("Play:"), kN_TN_TYPE_COMBO, 5, size, nullptr, 0, 0, 31);
  N_TN_INIT_EXTENDED(nullptr, w, kRecordField, QXP("Rec: "), kN_TN_TYPE_COMBO, 5, size, nullptr, 0, 0, 31);
  QX_WIND_ADD_FOCUS(w, kPlayField);
  QX_WIND_ADD_FOCUS(w, kRecordField);
  _QX_MACRO_POPUP_MENU_REBUILD();
}

// Saves the front macro under a name picked in the file dialog, which also renames the macro. The
// file is written only after the rename succeeds or the name is unchanged; a cancelled dialog
// changes nothing. The button is flipped once before and once after, so a new early exit between
// the two must flip it back.
void save(QX_WINDOW *w) {
  QX_MACRO *m = front_macro();
  if (!m) return alert("No Macro selected.");
  QX_ELEMENT_FLIP(w, kSave);
  WAIT_FRAMES(5);
  FT_SPEC spec{};
  STR_COPY(spec.name, m->name);
  if (FT_SFSAVE(&spec, QXP(""))) {
    Str255 name;
    STR_COPY_MAX(name, spec.name, 31);
    // the same checks as a rename in the window's title field
    const s16 r = _QX_MACRO_RENAME(m, name);
    if (r == kQX_MACRO_RENAME_TAKEN) alert("A Macro with that name allready exists!");
    else if (r == kQX_MACRO_RENAME_EMPTY) alert("A Macro must have a name!");
    if (r == kQX_MACRO_RENAME_DONE || r == kQX_MACRO_RENAME_SAME) {
      // The fields are matched here by assignment, not by the text they show, so the field of the
      // playing or recording macro ends up with the stored name.
      if (gMACRO->playing == m) set_field(w, kPlayField, m->name);
      else if (gMACRO->recording == m) set_field(w, kRecordField, m->name);
      QX_MACRO_SAVE(m, &spec);
    }
  }
  QX_ELEMENT_FLIP(w, kSave);
}

// Sets up playback of the macro named in the play field, without running an event itself: it marks
// the macro as playing, rewinds it and works out when the first event is due. A click while the
// button is already down is ignored, so playback does not restart halfway.
void play(QX_WINDOW *w) {
  if (QX_ELEMENT_GETVAL(w, kPlay)) return;
  Str255 name;
  pstr::set(name, field_text(w, kPlayField));
  QX_MACRO *m = QX_MACRO_FIND_BY_NAME(name);
  if (!m) return alert("No Macro selected.");
  if (m->events.empty()) return alert("Unable to start playback, no events recorded.");
  gMACRO->playing = m;
  QX_ELEMENT_SETVAL(w, kPlay, 1);
  m->position = 0;
  gMACRO->running = 1;
  // The first event is due its own delay after now: with a delay of two seconds and a start at
  // 10:00:00, nextEventTime becomes 10:00:02.
  QXT_GET(&gMACRO->nextEventTime);
  const QXD_DURATION first = QX_MACRO_EVENT_GET_DURATION(m->events[0], kQX_MEV_DELAY);
  QXT_ADD_DURATION(&gMACRO->nextEventTime, &first);
  // While a macro plays, its field is out of the focus order and the popup list is empty; stop()
  // undoes both.
  QX_WIND_REMOVE_FOCUS(w, kPlayField);
  gMACRO->playMenu.clear();
  // The list has an owner only while the macro's window is open, so a macro without a window skips
  // this.
  if (m->list.owner) N_RV_SELECT_NONE(&m->list, 1);
}

// Also works when nothing is playing: the state is simply cleared again. The stop button is shown
// down for five frames, and the play button is released only if it was down.
void stop(QX_WINDOW *w) {
  QX_ELEMENT_SETVAL(w, kStop, 1);
  gMACRO->playing = nullptr;
  gMACRO->running = 0;
  if (QX_ELEMENT_GETVAL(w, kPlay)) QX_ELEMENT_SETVAL(w, kPlay, 0);
  QX_WIND_ADD_FOCUS(w, kPlayField);
  _QX_MACRO_POPUP_MENU_REBUILD();
  WAIT_FRAMES(5);
  QX_ELEMENT_SETVAL(w, kStop, 0);
}

// false: the click stops here (no macro to record into).
bool record(QX_WINDOW *w) {
  // The button's value is the recording state: when it is down, this click ends the recording.
  // Answering true lets the hook pass the click on to the standard handling of the button.
  if (QX_ELEMENT_GETVAL(w, kRecord)) {
    gMACRO->recording = nullptr;
    QX_WIND_ADD_FOCUS(w, kRecordField);
    _QX_MACRO_POPUP_MENU_REBUILD();
    return true;
  }
  Str255 name;
  pstr::set(name, field_text(w, kRecordField));
  QX_MACRO *m = QX_MACRO_FIND_BY_NAME(name);
  if (!m) {
    alert("No Macro selected.");
    return false;
  }
  gMACRO->recording = m;
  // The wait before the first recorded event is measured from here, so the time must be set when
  // recording starts, or that wait would count from an earlier recording.
  QX_ASYNC_CLOCK_TIME(&gMACRO->lastEventTime);
  QX_WIND_REMOVE_FOCUS(w, kRecordField);
  gMACRO->recordMenu.clear();
  return true;
}

// Shared by the toolbar buttons and the edit messages. Without a front macro whose list has the
// focus, the message goes to the standard handling unchanged; otherwise the events are edited and
// 1 is answered. CLEAR is the default branch, so a new message routed here needs its own case.
s32 edit(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr) {
  QX_MACRO *m = front_macro();
  if (!m || !list_focused(m)) return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
  switch (message) {
    case kQX_WIND_MSG_COPY: QX_MACRO_COPY_EVENTS(m, 1); break;
    case kQX_WIND_MSG_PASTE: {
      u16 row = 0;
      // Pasting goes after the first selected row: with row 2 selected (counted from 0) the index
      // is 3. With no selection it is 0, the top of the list.
      QX_MACRO_PASTE_EVENTS(m, N_RV_GET_FIRST_SELECTED(&m->list, &row) ? u16(row + 1) : 0, 1);
      break;
    }
    case kQX_WIND_MSG_CUT:
      QX_ELEMENT_SETVAL(w, kCut, 1);
      QX_MACRO_CUT_EVENTS(m, 1);
      WAIT_FRAMES(5);
      QX_ELEMENT_SETVAL(w, kCut, 0);
      break;
    default: QX_MACRO_CLEAR_EVENTS(m); break;
  }
  return 1;
}

// A user's choice in the play field (record false) or the record field (record true).
void field_changed(QX_WINDOW *w, bool record) {
  const s16 mine = record ? kRecordField : kPlayField, other = record ? kPlayField : kRecordField;
  const s16 otherButton = record ? kPlay : kRecord;
  const std::string name = field_text(w, mine);
  if (name.empty()) return;
  // One macro may not be set for both playing and recording. If the other role is active (its
  // button is down), this choice is refused and blanked; if it is idle, the other field gives the
  // macro up. So picking "A" to record while "A" merely stands in the play field empties the play
  // field.
  if (name == field_text(w, other)) {
    if (QX_ELEMENT_GETVAL(w, otherButton)) {
      set_field(w, mine, QXP(""));
      alert("\"" + name + (record ? "\" is allready assigned for playback!" : "\" is allready assigned for recording!"));
      return;
    }
    set_field(w, other, QXP(""));
    (record ? gMACRO->playing : gMACRO->recording) = nullptr;
  }
  Str255 n;
  pstr::set(n, name);
  // A valid choice brings the macro's window to the front; a name with no open macro, or a macro
  // without a window, is blanked out.
  if (QX_MACRO *m = QX_MACRO_FIND_BY_NAME(n); m && m->window) QX_WIND_SELECT(m->window);
  else set_field(w, mine, QXP(""));
}

}  // namespace

s32 _QX_MACRO_TOOLBAR_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                           void *) {
  // The cases below use gMACRO without testing it, so this check has to stay first.
  if (!gMACRO) return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      open_toolbar(window);
      return 0;
    case kQX_WIND_MSG_CLOSED:
      // Cleared only if it still points to this window, so closing one toolbar cannot drop the
      // pointer to another.
      if (gMACRO->toolbar == window) gMACRO->toolbar = nullptr;
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      switch (index) {
        case kNew: QX_MACRO_NEW(1); return 0;
        case kOpen: {
          FT_SPEC spec{};
          if (FT_SFOPEN(&spec, QXP("Select Macro file:"), kQX_MACRO_FILE_TYPE, nullptr)) QX_MACRO_LOAD(&spec, 1);
          return 0;
        }
        case kSave: save(window); return 0;
        case kDelete: return 0;
        case kCut: return edit(window, kQX_WIND_MSG_CUT, p2, index, element, ptr);
        case kCopy: return edit(window, kQX_WIND_MSG_COPY, p2, index, element, ptr);
        case kPaste: return edit(window, kQX_WIND_MSG_PASTE, p2, index, element, ptr);
        case kClear: return edit(window, kQX_WIND_MSG_CLEAR, p2, index, element, ptr);
        case kPlay: play(window); return 0;
        case kStop: stop(window); return 0;
        case kRecord:
          // Returning here keeps the refused click from the standard handling, so the button does
          // not go down without a macro to record into.
          if (!record(window)) return 0;
          break;
        case kInsert: {
          QX_MACRO *m = front_macro();
          if (!m) {
            alert("No Macro selected.");
            return 0;
          }
          u16 row = 0;
          // With nothing selected, row is set to 0 explicitly, whatever the call left in it.
          if (!N_RV_GET_FIRST_SELECTED(&m->list, &row)) row = 0;
          QX_MACRO_EVENT e = QX_MACRO_EVENT_MAKE(kQX_MACRO_EVENT_MESSAGE);
          // A cancelled dialog inserts nothing; the event exists only in this local until it is
          // confirmed.
          if (_QX_MACRO_EDIT_EVENT(&e)) QX_MACRO_EVENT_INSERT(m, &e, row);
          return 0;
        }
        default: break;
      }
      return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
    case kQX_WIND_MSG_VALUE_CHANGED:
      // A nonzero p2 marks a change made by the user; others go to the standard handling.
      if (p2 && (index == kPlayField || index == kRecordField)) {
        field_changed(window, index == kRecordField);
        return 0;
      }
      return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
    case kQX_WIND_MSG_COPY:
    case kQX_WIND_MSG_PASTE:
    case kQX_WIND_MSG_CUT:
    case kQX_WIND_MSG_CLEAR:
      return edit(window, message, p2, index, element, ptr);
    case kQX_WIND_MSG_UNDO:
      return 0;
    default:
      return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  }
}

QX_WINDOW *_QX_MACRO_TOOLBAR_NEW() {
  QX_WINDOW *w = QX_WIND_NEW_EXT(0, kQX_VIEW_KIND_PALETTE | kQX_VIEW_KIND_CLOSE, _QX_MACRO_TOOLBAR_HOOK, nullptr, 0,
                                 nullptr, kQX_MACRO_TOOLBAR_ID);
  if (!w) return nullptr;
  // Room for the layout in open_toolbar(): the record field ends at 366 across and 48 down, which
  // leaves a margin of 8 and 6.
  QX_VIEW_SET_SIZE(w->view, 374, 54, 0);
  Str255 title;
  pstr::set(title, "Macro Editor");
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, title);
  return w;
}

// The fields hold only text, so the macro is matched by name. Call this while the macro is alive
// and still has the name the fields show. Without a toolbar nothing is cleared here, which is why
// closing() also resets the assignments itself.
void _QX_MACRO_TOOLBAR_FORGET(QX_MACRO *macro) {
  QX_WINDOW *w = gMACRO ? gMACRO->toolbar : nullptr;
  if (!w) return;
  const std::string name = pstr::text(macro->name);
  if (field_text(w, kPlayField) == name) {
    set_field(w, kPlayField, QXP(""));
    QX_ELEMENT_SETVAL(w, kPlay, 0);
    gMACRO->playing = nullptr;
    gMACRO->running = 0;
  }
  if (field_text(w, kRecordField) == name) {
    set_field(w, kRecordField, QXP(""));
    QX_ELEMENT_SETVAL(w, kRecord, 0);
    gMACRO->recording = nullptr;
  }
}

// Needs the old name in storage of its own, since the macro's name has already been overwritten
// when _QX_MACRO_RENAME() calls this.
void _QX_MACRO_TOOLBAR_RENAMED(ConstStringPtr from, ConstStringPtr to) {
  QX_WINDOW *w = gMACRO ? gMACRO->toolbar : nullptr;
  if (!w) return;
  for (s16 f : {kPlayField, kRecordField})
    if (field_text(w, f) == pstr::text(from)) set_field(w, f, to);
}
