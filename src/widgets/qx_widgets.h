// Hands the widget layer's routines to the layers below it: the window layer's widget table
// (row views, scroll bars, text areas, text fields), the core's widget entries (the in-place
// edit's end, the text caret's blink), the font picker's list chooser, the file picker behind
// the file dialogs and the Preferences command, and the standard dialogs as the questions the
// framework's windows ask (qx_questions.h). The program calls it once at start.
#pragma once

void QX_WIDGETS_INSTALL();
