// Text windows: an ordinary window made from a dialog layout whose first three elements are
// a text area (a QX_TEXTED on element 1) and two scroll bars (elements 2 and 3). The window
// keeps the bars in step with the text, grows and shrinks with its size rule, saves its text
// as a plain text file with the style runs in the file's resource fork (a 'styl' resource
// 128; the file stand-in keeps resource forks in an extended attribute, so a file copied
// without it opens as plain text), and changes font, face and size of the selection from
// three menus. Every text window carries the window id 'TWND'.
//
// A document-like window (kQX_WIND_FLAG_NO_REOPEN, set when it opens) asks before a modified
// text is closed; a save that fails keeps the window open, with a message saying why, so no
// text is lost. The questions are the standard dialogs' (qx_questions.h): without them a
// close saves a named text and keeps an unnamed one open. The message window clears the flag: it reopens with the saved positions and
// never asks.
//
// Threads: main thread only. Errors: every call accepts a null window or one that is not a
// text window and does nothing (queries answer 0).
#pragma once

#include "qx_files.h"
#include "qx_nslid.h"
#include "qx_questions.h"
#include "qx_types.h"
#include "qx_wind.h"

struct QX_TEXTED;

constexpr u32 kTW_WINDOW_ID = FOURCC("TWND");
constexpr s16 kTW_DIALOG = 6000;       // modal editor and help window
constexpr s16 kTW_SIZE_DIALOG = 6001;  // the size question
constexpr OSType kTW_STYLES_TYPE = FOURCC("styl");
constexpr s16 kTW_STYLES_ID = 128;

struct QX_TEXT_WINDOW {
  N_SLIDER vBar;  // element 2
  N_SLIDER hBar;  // element 3
  s16 pageWidth;  // 1000 at creation
  Rect textRect;  // element 1's bounds inset by 2
  u8 readOnly;
  FT_SPEC file;   // empty name: not saved yet
  u16 topMargin;  // above the text and the vertical bar
  QX_WINDOW_SIZE_HOOK sizeHook;
  QX_WINDOW_HOOK hook;
  void *hookData;
  u16 okButton, printButton, saveAsButton;  // element indexes, 0 = none
  QX_TEXTED *editor;
};

extern u8 gINSCROLL;

QX_WINDOW *TW_NEW(u16 dialogId, u32 viewKind, QX_WINDOW_HOOK hook, QX_WINDOW_SIZE_HOOK sizeHook, void *hookData);
void TW_CLEAR(QX_WINDOW *window);
void TW_ADD_BUF(QX_WINDOW *window, const char *text, s32 length);
void TW_ADD_STRING(QX_WINDOW *window, ConstStringPtr text);
void TW_UPDATESCROLLS(QX_WINDOW *window);
u8 TW_GET_SELECTION(QX_WINDOW *window, u32 *start, u32 *end);
u8 TW_SAVE(QX_WINDOW *window, FT_SPEC *spec, u32 creator);
// Reads a text file into the window (its styles too, when its resource fork holds them) and
// makes it the window's file; false when the data fork cannot be read.
u8 TW_LOAD(QX_WINDOW *window, const FT_SPEC *spec);
void TW_FILEMENU(s16 item);
void TW_FONTMENU(s16 item);
// Before menus show: with a text window in front, the Edit menu (130) offers paste and select
// all, cut, copy and clear only over a selection, and no undo.
void _TW_ADJUST_MENUS();
void TW_STYLEMENU(s16 item);
void TW_SIZEMENU(s16 item);
u8 TW_DO_MODALTEXTEDIT_EXTENDED(void **block, u32 *length, u32 *selStart, u32 *selEnd, u8 readOnly, u8 withButtons,
                                u8 mayGrow, ConstStringPtr title);
// The text resource (with its 'styl' resource of the same id, when there is one) in a modal
// read-only window, below the picture when one is given.
void TW_SHOW_HANDY_ABOUT(s16 pictureId, s16 textId, ConstStringPtr title);

// The record of a text window, null for other windows.
QX_TEXT_WINDOW *TW_GET(QX_WINDOW *window);

QX_WINDOW_HOOK_FN _TW_HOOK;
u8 _TW_CLEANUP(QX_WINDOW *window, u16 *width, u16 *height);

// Hands the menu commands and the help text to the core, and the dump lines to the strings.
void TW_INSTALL();
