#include "qx_stddlg_prog.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mac_main.h"
#include "qx_async.h"
#include "qx_async_clock.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_view.h"
#include "qx_wind.h"

s16 gMESPOS = 0;
u16 gMESCOUNT = 0;
s32 gPROGCNT = 0;
QX_WINDOW *gPROGWND = nullptr;

namespace {

constexpr s16 kBarItem = 1, kTextItem = 2;
constexpr s16 kCascade = 20;
constexpr float kBarSteps = 255.0f;

// Message times are seconds, counted in frames of the current timecode format.
u32 frames_in_seconds(u32 seconds) { return seconds * u32(std::lround(gFPS.load())); }

// What a message window keeps besides its elements: its pending self-close, or when it was shown.
struct MessageState {
  QX_WINDOW *window;
  QX_ASYNC_TASK *task;  // null when untimed or once fired
  SMPTE_TIME shown;     // time of day at which an untimed window appeared
  bool counted;         // in gMESCOUNT
};
std::vector<MessageState> gMessages;

MessageState *state_of(QX_WINDOW *w) {
  for (MessageState &s : gMessages)
    if (s.window == w) return &s;
  return nullptr;
}

void forget(QX_WINDOW *w) {
  std::erase_if(gMessages, [w](const MessageState &s) { return s.window == w; });
}

// Counted once, whoever destroys the window (its owner, the self-close, the exit).
void uncount(MessageState *s) {
  if (!s || !s->counted) return;
  s->counted = false;
  if (gMESCOUNT) --gMESCOUNT;
}

Rect item_rect(QX_WINDOW *w, s16 index) {
  Rect r{};
  QX_ELEMENT_GETPOS(w, index, &r);
  return r;
}

// Below the previous message window, from one sixth down the main screen, again from the top
// once the next place would pass 100 pixels above the screen's bottom.
void place_message(QX_WINDOW *w) {
  const Rect screen = ap.screenBounds;
  const Rect text = item_rect(w, kTextItem);
  QX_VIEW *view = QX_WIND_GET_VIEW(w);
  QX_VIEW_SET_SIZE(view, s16(text.right + 10), s16(text.bottom + 10), 0);
  if (gMESPOS == 0 || gMESCOUNT == 0) gMESPOS = s16(screen.top + (screen.bottom - screen.top) / 6);
  QX_VIEW_CENTRE(view);
  u16 left = 0, top = 0;
  QX_VIEW_GET_POS(view, &left, &top);
  QX_VIEW_SET_POS_EXTENDED(view, s16(left), gMESPOS, 1);
  gMESPOS = s16(gMESPOS + text.bottom + view->frameTop + view->frameBottom + 10);
  if (gMESPOS > screen.bottom - 100) gMESPOS = 0;
}

// Runs the event loop until the program clock passes `until`: idle hooks and other windows
// go on. Without a main loop there is nothing to wait through.
void wait_through_loop(const QXT_TIME &until, QX_WINDOW *w) {
  while (gMACOS && ap.running && QX_WIND_EXISTS(w)) {
    QXT_TIME now{};
    QX_ASYNC_CLOCK_TIME(&now);
    if (QXT_COMPARE(&now, &until, nullptr) > 0) return;
    _Mac_EventCycle(true);
  }
}

}  // namespace

s32 _MESSAGE_SETUP_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                        void *hookData) {
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      if (!QX_ELEMENT_ADD(window, kQX_ELEM_KIND_LABEL, kTextItem, nullptr, 0, static_cast<ConstStringPtr>(hookData),
                          nullptr))
        return 1;
      QX_ELEMENT_SETSHADOWICON(window, kTextItem, 1);
      return 0;
    case kQX_WIND_MSG_CLOSED:
      // Destroyed by someone else (the exit): a pending self-close must not find it again.
      if (MessageState *s = state_of(window)) {
        uncount(s);
        if (s->task) QX_ASYNC_ABORT(s->task, kQX_ERR_ABORTED);
        forget(window);
      }
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

QX_WINDOW *QX_STDDLG_MESSAGE_SHOW(ConstStringPtr text, u32 seconds) {
  QX_WINDOW *w = QX_WIND_NEW_EXT(kQX_STDDLG_MESSAGE_DIALOG, kQX_STDDLG_MESSAGE_KIND, _MESSAGE_SETUP_HOOK,
                                 const_cast<u8 *>(text), 0, nullptr, 0);
  if (!w) return nullptr;
  MessageState s{.window = w, .task = nullptr, .shown = {}, .counted = false};
  if (seconds > 0) {
    QXD_DURATION delay{};
    QXD_MAKE_FROM_FRAMES(&delay, frames_in_seconds(seconds));
    if (!QX_ASYNC_NEW_DELAY(&s.task, 0, &delay, _MESSAGE_SHOW_ASYNC, w)) {
      QX_WIND_KILL(w);
      return nullptr;
    }
  } else {
    QXT_TIME now{};
    QX_ASYNC_CLOCK_TIME(&now);
    s.shown = now.time;
  }
  place_message(w);
  s.counted = true;
  gMessages.push_back(s);
  ++gMESCOUNT;
  QX_WIND_SHOW(w);
  return seconds > 0 ? nullptr : w;
}

void _MESSAGE_SHOW_ASYNC(s32 result, void *window) {
  if (result != 0) return;
  auto *w = static_cast<QX_WINDOW *>(window);
  MessageState *s = state_of(w);
  if (!s) return;  // already gone
  s->task = nullptr;
  QX_STDDLG_MESSAGE_HIDE(w, 0);
}

void QX_STDDLG_MESSAGE_HIDE(QX_WINDOW *window, u32 seconds) {
  if (!window || !QX_WIND_EXISTS(window)) return;
  MessageState *s = state_of(window);
  if (s && s->task) {
    QX_ASYNC_TASK *task = s->task;
    s->task = nullptr;
    QX_ASYNC_ABORT(task, kQX_ERR_ABORTED);
  } else if (s && seconds > 0) {
    QXT_TIME until{};
    QX_ASYNC_CLOCK_TIME(&until);
    until.time = s->shown;
    QXT_ADD_FRAMES(&until, frames_in_seconds(seconds));
    wait_through_loop(until, window);
    if (!QX_WIND_EXISTS(window)) return;  // closed meanwhile (its CLOSED uncounted it)
    s = state_of(window);
  }
  uncount(s);
  forget(window);
  QX_WIND_KILL(window);
}

// ---- progress windows ---------------------------------------------------------------------

s32 _PROGRESS_SETUP_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                         void *hookData) {
  if (message == kQX_WIND_MSG_OPEN) {
    if (!QX_ELEMENT_ADD(window, kQX_ELEM_KIND_GROUP_BOX, kTextItem, nullptr, 0,
                        static_cast<ConstStringPtr>(hookData), nullptr) ||
        !QX_ELEMENT_ADD(window, kQX_ELEM_KIND_PROGRESS_BAR, kBarItem, nullptr, 0, nullptr, nullptr))
      return 1;
    return 0;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

QX_WINDOW *PROG_SETUP(ConstStringPtr text) {
  QX_WINDOW *w = QX_WIND_NEW_EXT(kQX_STDDLG_MESSAGE_DIALOG, kQX_STDDLG_MESSAGE_KIND, _PROGRESS_SETUP_HOOK,
                                 const_cast<u8 *>(text), 0, nullptr, 0);
  if (!w) return nullptr;
  QX_VIEW *view = QX_WIND_GET_VIEW(w);
  u16 left = 0, top = 0;
  QX_VIEW_GET_POS(view, &left, &top);
  const s32 shift = std::clamp<s32>(gPROGCNT, 0, 1000) * kCascade;
  QX_VIEW_SET_POS_EXTENDED(view, s16(left + shift), s16(top + shift), 1);
  u32 max = u32(kBarSteps);
  QX_ELEMENT_SETVAL_BY_TYPE(w, kBarItem, kQX_VALTYPE_MAX, &max);
  QX_WIND_SHOW(w);
  ++gPROGCNT;
  return w;
}

void PROG_SETUP_BOX_TITLE(QX_WINDOW *window, ConstStringPtr text) {
  if (window && text) QX_ELEMENT_SET_PROPERTY(window, kTextItem, kQX_ELEM_PROP_TITLE, const_cast<u8 *>(text));
}

void PROG_SETUP_WIND_TITLE(QX_WINDOW *window, ConstStringPtr text) {
  if (window && text) QX_VIEW_SET_PROPERTY(QX_WIND_GET_VIEW(window), kQX_VIEW_PROP_TITLE, 0, const_cast<u8 *>(text));
}

u32 PROG_BAR_VALUE(float total, float done) {
  // A total of 0 (nothing to do yet) or one that is not a number would divide into nonsense.
  if (!(total > 0.0f) || !std::isfinite(total)) return 0;
  const float v = done * kBarSteps / total;
  if (!(v > 0.0f)) return 0;  // negative, or not a number
  if (v >= 4294967296.0f) return 0xFFFFFFFFu;
  return u32(v);
}

void PROG_DRAW(QX_WINDOW *window, float total, float done) {
  if (!window) return;
  u32 value = PROG_BAR_VALUE(total, done);
  QX_ELEMENT_SETVAL_BY_TYPE(window, kBarItem, kQX_VALTYPE_U32, &value);
}

void PROG_EXIT(QX_WINDOW *window) {
  if (!window) return;
  if (gPROGCNT > 0) --gPROGCNT;
  if (window == gPROGWND) gPROGWND = nullptr;
  QX_WIND_KILL(window);
}

void PROGRESS_SETUP(ConstStringPtr text) {
  if (!gPROGWND || !QX_WIND_EXISTS(gPROGWND)) gPROGWND = PROG_SETUP(text);
}

void PROGRESS_DRAW(float total, float done) {
  if (gPROGWND && QX_WIND_EXISTS(gPROGWND)) PROG_DRAW(gPROGWND, total, done);
}

void PROGRESS_EXIT() {
  if (!gPROGWND) return;
  QX_WINDOW *w = gPROGWND;
  gPROGWND = nullptr;
  if (QX_WIND_EXISTS(w)) PROG_EXIT(w);
}
