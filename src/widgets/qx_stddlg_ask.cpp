/*
 * Builds and runs the modal message, prompt, save-changes and colour dialogs. A public call sets
 * up its state in its own stack frame and hands it to QX_DLG_DO as hook data; the save-changes
 * call hands over just the name. The dialog's hook fills the items on OPEN and acts on them when a
 * button is hit. Because the run blocks until the dialog closes, the hooks may keep pointers into
 * the caller's frame. Titles come from string lists whose buffer is shared, so each string has to
 * be used or copied before the next is fetched.
 */
#include "qx_stddlg_ask.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qx_async_clock.h"
#include "qx_core.h"
#include "qx_dlg.h"
#include "qx_elems.h"
#include "qx_ntext.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_view_layer.h"
#include "qx_wind.h"

namespace {

constexpr s16 kStdStrings = 2004;
constexpr s16 kAlertCaption = 6, kQuestionCaption = 7, kCancelTitle = 9, kYesTitle = 10, kNoTitle = 11;
constexpr s16 kDocStrings = 2000;
// The document name goes between entries 13 and 20 to make the whole question.
constexpr s16 kDocBefore = 13, kDocAfter = 20, kDocCaption = 21;
constexpr s16 kColorStrings = 2002;
constexpr s16 kColorPrompt = 1, kColorRed = 2;

// Alert and question items.
constexpr s16 kYesItem = 1, kNoItem = 3, kMessageItem = 5, kCaptionItem = 6, kCountdownItem = 7;
// Ask-string items.
constexpr s16 kEditItem = 4, kPromptItem = 5;
// Doc-close items.
constexpr s16 kSaveItem = 1, kCancelItem = 2, kDiscardItem = 3, kQuestionItem = 4;
// Colour items: the three components after the buttons.
constexpr s16 kFirstColorItem = 4, kColorBoxItem = 7;

void set_title(QX_WINDOW *w, s16 index, ConstStringPtr title) {
  QX_ELEMENT_SET_PROPERTY(w, index, kQX_ELEM_PROP_TITLE, const_cast<u8 *>(title));
}

void add_box(QX_WINDOW *w, s16 index, ConstStringPtr title) {
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, u16(index), nullptr, 0, title, nullptr);
}

StringPtr std_string(s16 list, s16 entry) { return GETRESSTR(list, entry); }

// Reads the same clock as alert_idle, so the label and the self-answer go by one time.
void show_seconds_left(QX_WINDOW *w, const QX_STDDLG_ASK_REC *rec) {
  QXT_TIME now{};
  QX_ASYNC_CLOCK_TIME(&now);
  Str255 text;
  NUM_TO_STRING(QX_STDDLG_SECONDS_LEFT(&now, &rec->expiry), text);
  set_title(w, kCountdownItem, text);
}

// A text field that shows a message: it takes no typing.
void message_field(QX_WINDOW *w, s16 item, ConstStringPtr text) {
  N_TN_INIT(nullptr, w, item, nullptr, kN_TN_TYPE_TEXT, 0, nullptr, nullptr, 0, 0, 255);
  u8 readOnly = 1;
  QX_ELEMENT_SET_PROPERTY(w, item, kN_TN_PROP_READ_ONLY, &readOnly);
  QX_ELEMENT_SETVAL_BY_TYPE(w, item, kQX_VALTYPE_PSTRING, const_cast<u8 *>(text));
}

void alert_open(QX_WINDOW *w, QX_STDDLG_ASK_REC *rec) {
  message_field(w, kMessageItem, rec->text);
  // The countdown label is created on demand and has to exist before show_seconds_left sets its
  // title.
  if (rec->flags & kQX_STDDLG_ASK_FLAG_COUNTDOWN) {
    QX_ELEMENT_ADD(w, kQX_ELEM_KIND_LABEL, kCountdownItem, nullptr, 0, nullptr, nullptr);
    show_seconds_left(w, rec);
  }
  // Alerts and questions share one dialog. An alert hides the no button and leaves the other
  // button's title as loaded; a question sets both titles from the string list.
  if (rec->flags & kQX_STDDLG_ASK_FLAG_ALERT) {
    QX_ELEMENT_SETVIS(w, kNoItem, 0);
    add_box(w, kCaptionItem, std_string(kStdStrings, kAlertCaption));
  } else {
    add_box(w, kCaptionItem, std_string(kStdStrings, kQuestionCaption));
    set_title(w, kYesItem, std_string(kStdStrings, kYesTitle));
    set_title(w, kNoItem, std_string(kStdStrings, kNoTitle));
  }
}

// Answers by hitting a button, so a timed answer takes the same path as a click. The comparison is
// strict: at the exact expiry the label shows 0, and the answer follows on a later idle.
void alert_idle(QX_WINDOW *w, QX_STDDLG_ASK_REC *rec) {
  QXT_TIME now{};
  QX_ASYNC_CLOCK_TIME(&now);
  if (QXT_COMPARE(&now, &rec->expiry, nullptr) > 0) {
    // Only QX_STDDLG_ASK_QUESTION sets the default-no flag, so an alert, whose no button is
    // hidden, ends through its one visible button.
    QX_WIND_HIT_ELEMENT(w, (rec->flags & kQX_STDDLG_ASK_FLAG_DEFAULT_NO) ? kNoItem : kYesItem);
    return;
  }
  show_seconds_left(w, rec);
}

// Zero or negative seconds leave the countdown flag clear, and the dialog then waits for the user
// without limit.
void start_countdown(QX_STDDLG_ASK_REC *rec, s16 seconds) {
  if (seconds <= 0) return;
  rec->flags |= kQX_STDDLG_ASK_FLAG_COUNTDOWN;
  QXT_GET(&rec->expiry);
  QXT_ADD_SECONDS(&rec->expiry, u32(seconds));
}

u8 run_alert(QX_STDDLG_ASK_REC *rec) {
  return QX_DLG_DO(kQX_STDDLG_ALERT_DIALOG, kQX_VIEW_KIND_DIALOG, _QX_STDDLG_ALERT_HOOK, rec);
}

bool no_ui() { return ap.runFlags & kQX_RUN_NO_UI; }

}  // namespace

// The difference is counted in frames, hence the division by the current format's rate. At 25
// frames per second, 60 frames left give 2.4, shown as 2; the last 24 frames show 0 although time
// remains.
s32 QX_STDDLG_SECONDS_LEFT(const QXT_TIME *now, const QXT_TIME *expiry) {
  QXD_DURATION left{};
  if (QXT_COMPARE(now, expiry, &left) >= 0) return 0;
  const float fps = SMPTE_GETIT()[SMPTE_GET_FORMAT()].perSecond;
  // The negated test turns away a NaN rate as well as zero and negative ones, so the division
  // below has a usable divisor.
  if (!(fps > 0.0f)) return 0;
  return s32(std::trunc(float(left.total) / fps));
}

u8 QX_STDDLG_ALERT(ConstStringPtr text, s16 listId, s32 number, s16 seconds) {
  Str255 buffer{};
  QX_STDDLG_ASK_REC rec{};
  rec.flags = kQX_STDDLG_ASK_FLAG_ALERT;
  // Number counts only when text is null. With list 2004 and number 6 the message is entry 6 of
  // that list; with list 0 it is the number itself, and -1 reads 4294967295 through the u32 cast.
  if (!text) {
    if (listId) GET_IND_STRING(buffer, listId, s16(number));
    else NUM_TO_STRING(s64(u32(number)), buffer);
    // The buffer belongs to this frame, which outlasts the modal run, so rec may point at it.
    text = buffer;
  }
  rec.text = text;
  start_countdown(&rec, seconds);
  return run_alert(&rec);
}

u8 QX_STDDLG_ASK_QUESTION(ConstStringPtr text, s16 seconds, u8 defaultNo) {
  QX_STDDLG_ASK_REC rec{};
  rec.text = text;
  // The flag is read only when a countdown runs out, so defaultNo changes nothing when seconds is
  // 0.
  if (defaultNo) rec.flags |= kQX_STDDLG_ASK_FLAG_DEFAULT_NO;
  start_countdown(&rec, seconds);
  return run_alert(&rec);
}

s32 _QX_STDDLG_ALERT_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                          void *hookData) {
  auto *rec = static_cast<QX_STDDLG_ASK_REC *>(hookData);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      alert_open(window, rec);
      return 0;
    case kQX_WIND_MSG_IDLE:
      // Breaks instead of returning, so the standard handler gets its idle message too.
      if (rec->flags & kQX_STDDLG_ASK_FLAG_COUNTDOWN) alert_idle(window, rec);
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

// ---- ask string ---------------------------------------------------------------------------

u8 QX_STDDLG_ASK_STRING(StringPtr string, ConstStringPtr prompt) {
  if (!string) return 0;
  QX_STDDLG_ASK_REC rec{};
  // Both pointers name the caller's buffer: text seeds the field and edited receives the result on
  // OK, so Cancel leaves the string as it was. No size is passed along, so the buffer needs room
  // for a full Str255.
  rec.text = string;
  rec.edited = string;
  rec.prompt = prompt;
  return QX_DLG_DO(kQX_STDDLG_ASK_STRING_DIALOG, kQX_VIEW_KIND_DIALOG, _QX_STDDLG_ASK_STRING_HOOK, &rec);
}

s32 _QX_STDDLG_ASK_STRING_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                               void *hookData) {
  auto *rec = static_cast<QX_STDDLG_ASK_REC *>(hookData);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      N_TN_INIT(nullptr, window, kEditItem, nullptr, kN_TN_TYPE_TEXT, kN_TN_FLAG_SINGLE_LINE, nullptr, nullptr, 0, 0,
                255);
      QX_ELEMENT_SETVAL_BY_TYPE(window, kEditItem, kQX_VALTYPE_PSTRING, const_cast<u8 *>(rec->text));
      add_box(window, kPromptItem, rec->prompt);
      QX_WIND_ADD_FOCUS(window, kEditItem);
      return 0;
    // OPEN only registers the field for focus; the focus itself is set once the window is shown.
    case kQX_WIND_MSG_AFTER_SHOW:
      QX_WIND_SETFOCUS(window, kEditItem);
      break;
    case kQX_WIND_MSG_ELEMENT_HIT:
      // The text is fetched before the hit goes on to the standard handler, while the field is
      // still there to be read.
      if (index == kYesItem) QX_ELEMENT_GETVAL_BY_TYPE(window, kEditItem, kQX_VALTYPE_PSTRING, rec->edited);
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

// ---- save changes before closing -------------------------------------------------------------

u8 QX_STDDLG_ASK_DOC_CLOSE(ConstStringPtr name) {
  // Nobody can answer: the document stays open with its changes rather than being thrown away.
  if (no_ui()) return kQX_STDDLG_DOC_CANCEL;
  // Cleared so that a result left by an earlier dialog is not carried into this one.
  gDLGRESULT = 0;
  const u8 answer = QX_DLG_DO(kQX_STDDLG_DOC_CLOSE_DIALOG, kQX_VIEW_KIND_DIALOG, _QX_STDDLG_ASK_DOC_CLOSE_HOOK,
                              const_cast<u8 *>(name ? name : QXP("").b));
  // Whatever is neither save nor discard, such as 0 from a dialog that could not run, counts as
  // cancel and keeps the document open.
  return answer == kQX_STDDLG_DOC_SAVE || answer == kQX_STDDLG_DOC_DISCARD ? answer : u8(kQX_STDDLG_DOC_CANCEL);
}

// The hook data is the document name itself, not a record. This hook does not fall back on the
// standard handler, so button hits, closing and letter keys have to be dealt with here.
s32 _QX_STDDLG_ASK_DOC_CLOSE_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *, void *,
                                  void *hookData) {
  auto *name = static_cast<ConstStringPtr>(hookData);
  switch (message) {
    case kQX_WIND_MSG_BEFORE_SHOW:
      // Old marks are cleared from all items first, so that save is the only default and cancel
      // the only cancel button, whatever the dialog was loaded with.
      for (QX_ELEMENT *e = window->elements; e; e = reinterpret_cast<QX_ELEMENT *>(e->links.next))
        e->flags &= ~(kQX_ELEM_FLAG_CANCEL | kQX_ELEM_FLAG_DEFAULT);
      if (QX_ELEMENT *c = QX_ELEMENT_FIND_BY_INDEX(window->elements, kCancelItem)) c->flags |= kQX_ELEM_FLAG_CANCEL;
      if (QX_ELEMENT *d = QX_ELEMENT_FIND_BY_INDEX(window->elements, kSaveItem)) d->flags |= kQX_ELEM_FLAG_DEFAULT;
      return 0;
    case kQX_WIND_MSG_OPEN: {
      Str255 question{};
      // Each piece is copied or appended before the next GETRESSTR call can overwrite the shared
      // buffer.
      STR_COPY(question, std_string(kDocStrings, kDocBefore));
      STR_ADD(question, name);
      STR_ADD(question, std_string(kDocStrings, kDocAfter));
      message_field(window, kQuestionItem, question);
      add_box(window, kCaptionItem, std_string(kDocStrings, kDocCaption));
      set_title(window, kSaveItem, std_string(kStdStrings, kYesTitle));
      set_title(window, kCancelItem, std_string(kStdStrings, kCancelTitle));
      set_title(window, kDiscardItem, std_string(kStdStrings, kNoTitle));
      return 0;
    }
    case kQX_WIND_MSG_ELEMENT_HIT:
      // Answers differ from item numbers: don't save is item 3 but answer 2, and cancel is item 2
      // but answer 3. The hit index must therefore be mapped, not passed on.
      if (index == kSaveItem) QX_DLG_DONE(window, kQX_STDDLG_DOC_SAVE);
      else if (index == kDiscardItem) QX_DLG_DONE(window, kQX_STDDLG_DOC_DISCARD);
      else if (index == kCancelItem) QX_DLG_DONE(window, kQX_STDDLG_DOC_CANCEL);
      return 0;
    case kQX_WIND_MSG_CLOSE:
      QX_DLG_DONE(window, kQX_STDDLG_DOC_CANCEL);
      return 1;
    case kQX_WIND_MSG_KEY:
      // Return, Enter and Escape reach the default and cancel buttons through the key dispatch.
      switch (p2) {
        // Letters hit the button instead of ending the dialog, so the mapping from item to answer
        // stays in one place above.
        case 'Y': case 'y': QX_WIND_HIT_ELEMENT(window, kSaveItem); return 1;
        case 'C': case 'c': QX_WIND_HIT_ELEMENT(window, kCancelItem); return 1;
        case 'N': case 'n': QX_WIND_HIT_ELEMENT(window, kDiscardItem); return 1;
        default: return 0;
      }
    default:
      return 0;
  }
}

// ---- colour ---------------------------------------------------------------------------------

namespace {

// The colour is a working copy; the caller's own is replaced only after the dialog answers 1.
struct ColorAsk {
  RGBColor colour;
  ConstStringPtr prompt;
};

s32 color_hook(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *hookData) {
  auto *ask = static_cast<ColorAsk *>(hookData);
  // The order matches the items and the title entries: index 1 is green, item 5, title entry 3.
  u16 *parts[3] = {&ask->colour.red, &ask->colour.green, &ask->colour.blue};
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      for (s16 i = 0; i < 3; ++i) {
        const s16 item = s16(kFirstColorItem + i);
        N_TN_INIT(nullptr, window, item, std_string(kColorStrings, s16(kColorRed + i)), kN_TN_TYPE_INT,
                  kN_TN_FLAG_SINGLE_LINE | kN_TN_FLAG_TITLE_ABOVE, nullptr, nullptr, 0, 0, 65535);
        // The field takes a U32 by address and a component has only 16 bits, so it is widened
        // first.
        u32 v = *parts[i];
        QX_ELEMENT_SETVAL_BY_TYPE(window, item, kQX_VALTYPE_U32, &v);
        QX_WIND_ADD_FOCUS(window, item);
      }
      add_box(window, kColorBoxItem, ask->prompt);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kYesItem)
        for (s16 i = 0; i < 3; ++i) {
          // The typed text, whether or not the field has taken it as its value yet.
          Str255 typed{};
          QX_ELEMENT_GETVAL_BY_TYPE(window, s16(kFirstColorItem + i), kQX_VALTYPE_PSTRING, typed);
          // An empty field gives 0. The clamp stores 70000 as 65535, where the bare u16 cast would
          // wrap it to 4464.
          s32 v = 0;
          if (typed[0]) STRING_TO_NUM(typed, &v);
          *parts[i] = u16(std::clamp<s32>(v, 0, 65535));
        }
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

}  // namespace

u8 QX_STDDLG_ASK_COLOR(RGBColor *colour, ConstStringPtr prompt) {
  if (!colour) return 0;
  ColorAsk ask{*colour, prompt ? prompt : std_string(kColorStrings, kColorPrompt)};
  // The hook fetches three component titles before it uses the prompt, so a pointer into the
  // list's buffer would by then show another string.
  Str255 promptCopy;
  STR_COPY(promptCopy, ask.prompt);  // the string list's buffer is shared
  ask.prompt = promptCopy;
  const u8 chosen = QX_DLG_DO(kQX_STDDLG_COLOR_DIALOG, kQX_VIEW_KIND_DIALOG, color_hook, &ask);
  _QX_VIEW_LAYER_CHECK_Z_ORDER();
  if (chosen == 1) *colour = ask.colour;
  return chosen == 1 ? 1 : 0;
}
