// The questions the framework's windows ask the user, answered by the standard dialogs once
// they are installed (QX_QUESTIONS_SET). Each entry may be null; callers say what happens
// without it, always choosing what loses nothing.
//
// Threads: main thread only.
#pragma once

#include "qx_files.h"
#include "qx_types.h"

struct QX_QUESTION_PROCS {
  u8 (*AskDocClose)(ConstStringPtr documentName);           // 1 save, 2 do not save, 3 cancel
  u8 (*AskSaveFile)(FT_SPEC *spec, ConstStringPtr prompt);  // true: a file was chosen into spec
  u8 (*AskQuestion)(ConstStringPtr question);               // yes (1) or no (0)
  u8 (*AskObjUrl)(char *url, ConstStringPtr prompt, s32 mode);  // edits a 500-byte object URL
};
void QX_QUESTIONS_SET(const QX_QUESTION_PROCS *procs);  // copied; null removes them
const QX_QUESTION_PROCS *QX_QUESTIONS();                // never null
