// Alerts, questions and simple asks: the modal dialogs that tell the user something or ask a
// short question. An alert has one button, a question yes and no; both can answer themselves
// after some seconds. The one-line prompt edits the caller's string, the save-changes question
// guards a text window's close, and the colour ask edits an RGB colour.
//
// Each call runs its dialog modally on the main thread (QX_DLG_DO) and returns when it closes;
// idle hooks and other windows go on meanwhile. Without a user interface (run flag 1) or
// without the dialog every call answers 0 at once, except the save-changes question, which
// then answers "cancel" so that an unsaved document is kept.
#pragma once

#include "qx_date.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;

constexpr s16 kQX_STDDLG_ALERT_DIALOG = 2004;      // 1 OK/yes, 3 no, 5 message, 6 caption, 7 countdown
constexpr s16 kQX_STDDLG_ASK_STRING_DIALOG = 2009;  // 1 OK, 2 cancel, 4 the text, 5 the prompt's box
constexpr s16 kQX_STDDLG_DOC_CLOSE_DIALOG = 2003;   // 1 save, 2 cancel, 3 don't save, 4 question, 6 caption
constexpr s16 kQX_STDDLG_COLOR_DIALOG = 2002;       // 1 OK, 2 cancel, 4-6 red, green, blue, 7 the prompt's box

enum : u32 {
  kQX_STDDLG_ASK_FLAG_ALERT = 0x1,       // one button only
  kQX_STDDLG_ASK_FLAG_COUNTDOWN = 0x2,   // answers itself at the expiry
  kQX_STDDLG_ASK_FLAG_DEFAULT_NO = 0x4,  // the self-answer is no
};

// Answers of QX_STDDLG_ASK_DOC_CLOSE.
enum : u8 {
  kQX_STDDLG_DOC_SAVE = 1,
  kQX_STDDLG_DOC_DISCARD = 2,
  kQX_STDDLG_DOC_CANCEL = 3,
};

// One call's state, the hook data of its dialog.
struct QX_STDDLG_ASK_REC {
  ConstStringPtr text;    // the message, or the caller's string being edited (never copied)
  ConstStringPtr prompt;  // the prompt of the ask-string dialog
  u32 flags;
  QXT_TIME expiry;        // program clock time at which a counting-down dialog answers
  StringPtr edited;       // ask string: the caller's string, written on OK only
  ConstStringPtr yesTitle = nullptr;  // a question's buttons; null: "Yes" and "No"
  ConstStringPtr noTitle = nullptr;
};

// text, or entry number of string list listId, or with neither the number unsigned.
u8 QX_STDDLG_ALERT(ConstStringPtr text, s16 listId, s32 number, s16 seconds);
u8 QX_STDDLG_ASK_QUESTION(ConstStringPtr text, s16 seconds, u8 defaultNo);  // 1 yes, 0 no
// A question whose buttons say what they do ("Create" / "Cancel"); 1 for the first.
u8 QX_STDDLG_ASK_CHOICE(ConstStringPtr text, ConstStringPtr yesTitle, ConstStringPtr noTitle);
u8 QX_STDDLG_ASK_STRING(StringPtr string, ConstStringPtr prompt);            // 1 confirmed
u8 QX_STDDLG_ASK_DOC_CLOSE(ConstStringPtr name);                             // 1, 2 or 3
// The colour chooser: colour in and, when confirmed (1), out; prompt null: entry 2002/1.
u8 QX_STDDLG_ASK_COLOR(RGBColor *colour, ConstStringPtr prompt);

// Whole seconds left until the expiry, truncated; 0 once it has passed.
s32 QX_STDDLG_SECONDS_LEFT(const QXT_TIME *now, const QXT_TIME *expiry);

QX_WINDOW_HOOK_FN _QX_STDDLG_ALERT_HOOK;
QX_WINDOW_HOOK_FN _QX_STDDLG_ASK_STRING_HOOK;
QX_WINDOW_HOOK_FN _QX_STDDLG_ASK_DOC_CLOSE_HOOK;
