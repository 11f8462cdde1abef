// The location editor: a modal dialog (2015) that edits an object URL (qx_fs_object.h) field by
// field, with a Browse button that fills it from the file or folder picker. The caller's
// 500-byte buffer is edited in a copy and written back only on OK.
//
// Passwords: the password field is never filled from, nor written into, the URL; on OK a typed
// password goes to the share credentials store under the URL's host, share and user, and a
// password part typed into the whole-URL field is moved there too. A key's value that the URL
// could not read back as written (one holding '[', ']' or '=') is refused and logged, so typing
// cannot add or replace other keys.
//
// Main thread only; the call blocks in a modal run. Without a user interface it answers 0.
#pragma once

#include "qx_fs_object.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;

constexpr s16 kQX_STDDLG_OBJURL_DIALOG = 2015;

enum : s32 {
  kQX_STDDLG_OBJURL_KIND_FILE = 1,
  kQX_STDDLG_OBJURL_KIND_FOLDER = 2,
};

struct QX_STDDLG_OBJURL_REC {
  char url[kQX_OBJURL_CAPACITY];
  Str63 title;
  s32 kind;
  Str255 password;  // typed in this run; stored on OK only
};

u8 QX_STDDLG_ASK_OBJURL(char *url, ConstStringPtr title, s32 kind);

QX_WINDOW_HOOK_FN _QX_STDDLG_ASK_OBJURL_HOOK;
void _QX_STDDLG_ASK_OBJURL_HOOK_CLEAR_ELEMENTS(QX_WINDOW *window);
void _QX_STDDLG_ASK_OBJURL_HOOK_OBJECT_TO_ELEMENTS(QX_WINDOW *window, const char *url);
