// The three small dialogs that edit one recorded event: a menu event's trigger delay and repeat,
// a window event (shown, nothing to change), and a message event's delay, auto-remove time and
// text. Each runs modally on the event and answers whether the user confirmed it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bytes.h"
#include "pstr.h"
#include "qx_date.h"
#include "qx_dlg.h"
#include "qx_elems.h"
#include "qx_macro.h"
#include "qx_ntext.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

using namespace bytes;

namespace {

enum : s16 { kOk = 1, kCancel = 2, kPlayback = 3, kDelay = 4 };
enum : s16 { kMenuRepeat = 5, kInfo = 6, kMenuName = 7, kItemName = 8 };
enum : s16 { kAutoRemove = 5, kMessageText = 6 };
enum : u16 { kMenuEventDialog = 2033, kWindowEventDialog = 2034, kMessageEventDialog = 2035 };

constexpr u16 kShownFlags = 14;  // title above, one line, no arrows

void add_box(QX_WINDOW *w, s16 index, const char *title) {
  Str63 t;
  pstr::set(t, title);
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, u16(index), nullptr, 0, t, nullptr);
}

N_TEXTFIELD *add_field(QX_WINDOW *w, s16 index, const char *title, s16 type, u16 flags, double low, double high) {
  Str63 t;
  pstr::set(t, title);
  return N_TN_INIT_EXTENDED(nullptr, w, u16(index), t, type, flags, 0, nullptr, 0, low, high);
}

void set_title(QX_WINDOW *w, const char *title) {
  Str255 t;
  pstr::set(t, title);
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, t);
}

// The trigger delay shown as a timecode: a zeroed time stamp moved on by the duration.
void show_delay(QX_WINDOW *w, const QX_MACRO_EVENT *e) {
  add_field(w, kDelay, "Trigger Delay", kN_TN_TYPE_SMPTE, kShownFlags, 0, 0);
  QXT_TIME t{};
  const QXD_DURATION d = QX_MACRO_EVENT_GET_DURATION(*e, kQX_MEV_DELAY);
  QXT_ADD_DURATION(&t, &d);
  SMPTE_TIME tc = t.time;
  QX_ELEMENT_SETVAL_BY_TYPE(w, kDelay, kQX_VALTYPE_TIMECODE, &tc);
}

void store_delay(QX_WINDOW *w, QX_MACRO_EVENT *e) {
  SMPTE_TIME tc{};
  QX_ELEMENT_GETVAL_BY_TYPE(w, kDelay, kQX_VALTYPE_TIMECODE, &tc);
  QXD_DURATION d{};
  QXD_MAKE_FROM_FRAMES(&d, SMPTE_TIME2FRAMES(tc));
  QX_MACRO_EVENT_SET_DURATION(*e, kQX_MEV_DELAY, d);
}

// The number a field shows (its unit after it), as typed.
s32 field_number(QX_WINDOW *w, s16 index) {
  char text[64] = {};
  N_TN_CSTRING_OUT out{text, sizeof text, 0};
  QX_ELEMENT_GETVAL_BY_TYPE(w, index, kQX_VALTYPE_CSTRING, &out);
  return s32(std::clamp(std::strtol(text, nullptr, 10), -1000000L, 1000000L));
}

void set_number(QX_WINDOW *w, s16 index, s32 v) { QX_ELEMENT_SETVAL_BY_TYPE(w, index, kQX_VALTYPE_S32, &v); }

void show_text(QX_WINDOW *w, s16 index, const QX_MACRO_EVENT *e, u16 offset, u16 slot) {
  Str255 t;
  STR_SLOT_COPY(t, slot, e->bytes + offset);
  QX_ELEMENT_SETVAL_BY_TYPE(w, index, kQX_VALTYPE_PSTRING, t);
}

float frames_per_second() { return SMPTE_GETIT()[SMPTE_GET_FORMAT()].perSecond; }

// Whole frames of a number of seconds in the current format; nothing below zero.
u32 frames_of_seconds(float seconds) { return u32(std::max(0.0f, std::trunc(seconds * frames_per_second()))); }

s32 std_event(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr) {
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

// One event kind's dialog. One with a title shows the playback settings (the delay) first, then
// what `open` adds; OK stores the delay, then what `store` takes.
struct EventDialog {
  const char *title;
  void (*open)(QX_WINDOW *w, const QX_MACRO_EVENT *e);
  void (*store)(QX_WINDOW *w, QX_MACRO_EVENT *e);
};

// OK and Cancel end the dialog; the rest is the standard handling.
s32 event_dialog_hook(const EventDialog &d, QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                      void *ptr, void *hookData) {
  auto *e = static_cast<QX_MACRO_EVENT *>(hookData);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      if (!d.title) break;
      set_title(w, d.title);
      add_box(w, kPlayback, "Playback Settings");
      show_delay(w, e);
      d.open(w, e);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index != kOk && index != kCancel) break;
      if (index == kOk && d.title) {
        store_delay(w, e);
        d.store(w, e);
      }
      QX_DLG_DONE(w, index == kOk ? 1 : 0);
      return 1;
    default:
      break;
  }
  return std_event(w, message, p2, index, element, ptr);
}

constexpr EventDialog kMenuEvent{
    .title = "Edit: MENU EVENT (selection)",
    .open =
        [](QX_WINDOW *w, const QX_MACRO_EVENT *e) {
          add_field(w, kMenuRepeat, "Repeat", kN_TN_TYPE_INT, kShownFlags, 0, 100);
          set_number(w, kMenuRepeat, s32(std::min<u32>(get_u32_le(e->bytes + kQX_MEV_REPEAT), 100)));
          add_box(w, kInfo, "Info");
          add_field(w, kMenuName, "Menu Name", kN_TN_TYPE_TEXT, 6, 0, 64);
          add_field(w, kItemName, "Menu Item Name", kN_TN_TYPE_TEXT, 6, 0, 64);
          show_text(w, kMenuName, e, kQX_MEV_TITLE, 64);
          show_text(w, kItemName, e, kQX_MEV_TEXT, 64);
          QX_WIND_ADD_FOCUS(w, kDelay);
          QX_WIND_ADD_FOCUS(w, kMenuRepeat);
        },
    .store =
        [](QX_WINDOW *w, QX_MACRO_EVENT *e) {
          put_u32_le(e->bytes + kQX_MEV_REPEAT, u32(std::clamp(field_number(w, kMenuRepeat), 0, 100)));
        },
};

// A window event has nothing to edit: only OK and Cancel.
constexpr EventDialog kWindowEvent{};

constexpr EventDialog kMessageEvent{
    .title = "Edit: MESSAGE EVENT",
    .open =
        [](QX_WINDOW *w, const QX_MACRO_EVENT *e) {
          add_field(w, kAutoRemove, "Auto Remove", kN_TN_TYPE_INT, kShownFlags, 0, 120);
          Str15 unit;
          pstr::set(unit, "sec.");
          QX_ELEMENT_SET_PROPERTY(w, kAutoRemove, kN_TN_PROP_UNIT, unit);
          const QXD_DURATION removeAfter = QX_MACRO_EVENT_GET_DURATION(*e, kQX_MEV_AUTO_REMOVE);
          const float seconds = std::max(0.0f, float(QXD_TO_FRAMES(&removeAfter)) / frames_per_second());
          set_number(w, kAutoRemove, s32(std::min(seconds, 120.0f)));
          add_field(w, kMessageText, "Message Text", kN_TN_TYPE_TEXT, 2, 0, 255);
          show_text(w, kMessageText, e, kQX_MEV_MESSAGE, 256);
          for (s16 i : {s16(kDelay), s16(kAutoRemove), s16(kMessageText)}) QX_WIND_ADD_FOCUS(w, i);
        },
    .store =
        [](QX_WINDOW *w, QX_MACRO_EVENT *e) {
          QXD_DURATION d{};
          QXD_MAKE_FROM_FRAMES(&d, frames_of_seconds(float(std::clamp(field_number(w, kAutoRemove), 0, 120))));
          QX_MACRO_EVENT_SET_DURATION(*e, kQX_MEV_AUTO_REMOVE, d);
          Str255 text;
          QX_ELEMENT_GETVAL_BY_TYPE(w, kMessageText, kQX_VALTYPE_PSTRING, text);
          QX_MACRO_EVENT_SET_STRING(*e, kQX_MEV_MESSAGE, 256, text);
        },
};

}  // namespace

s32 _QX_MACRO_EDIT_HIT_MENU_EVENT_DLG_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                                           void *ptr, void *hookData) {
  return event_dialog_hook(kMenuEvent, w, message, p2, index, element, ptr, hookData);
}

s32 _QX_MACRO_EDIT_HIT_WINDOW_EVENT_DLG_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                                             void *ptr, void *hookData) {
  return event_dialog_hook(kWindowEvent, w, message, p2, index, element, ptr, hookData);
}

s32 _QX_MACRO_EDIT_MESSAGE_EVENT_DLG_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                                          void *ptr, void *hookData) {
  return event_dialog_hook(kMessageEvent, w, message, p2, index, element, ptr, hookData);
}

u8 _QX_MACRO_EDIT_EVENT(QX_MACRO_EVENT *event) {
  if (!event) return 0;
  // The dialog works on a copy, so a cancelled one leaves the event as it was.
  QX_MACRO_EVENT copy = *event;
  u8 ok = 0;
  switch (QX_MACRO_EVENT_KIND(*event)) {
    case kQX_MACRO_EVENT_MENU:
      ok = QX_DLG_DO(kMenuEventDialog, kQX_VIEW_KIND_DIALOG, _QX_MACRO_EDIT_HIT_MENU_EVENT_DLG_HOOK, &copy);
      break;
    case kQX_MACRO_EVENT_WINDOW:
      ok = QX_DLG_DO(kWindowEventDialog, kQX_VIEW_KIND_DIALOG, _QX_MACRO_EDIT_HIT_WINDOW_EVENT_DLG_HOOK, &copy);
      break;
    case kQX_MACRO_EVENT_MESSAGE:
      ok = QX_DLG_DO(kMessageEventDialog, kQX_VIEW_KIND_DIALOG, _QX_MACRO_EDIT_MESSAGE_EVENT_DLG_HOOK, &copy);
      break;
    default:
      return 0;
  }
  if (ok != 1) return 0;
  *event = copy;
  return 1;
}
