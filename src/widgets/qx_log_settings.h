// The log settings dialog and page: the log name, the log folder, whether a new file starts
// every period and which period, and whether old files are deleted and after how long. The
// page is a pane (with one page, item list 2029) that any window can host in one of its
// elements; the dialog (2030) hosts it in its element 3 and edits a copy of the record, which
// only OK stores back.
//
// Page elements: 1 the name, 2 the folder button, 3 the new-file check box, 4 the period
// popup (menu 2014), 5 the delete check box, 6 the retention popup (menu 2015); a popup's
// value is its item number, which stands for the index of the same number. The enable bits
// choose what may be changed (bit 0 name, 1 folder, 2 new files and period, 3 deletion and
// retention). The name is a text field of at most 26 characters, the period and retention
// are popup buttons whose chosen item is also their element's value. The page hears the
// user's changes as kQX_WIND_MSG_VALUE_CHANGED.
//
// Threads: main thread only.
#pragma once

#include "qx_log.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_PANE;
struct N_POPUP;

constexpr s16 kQX_LOG_SETTINGS_DIALOG = 2030;
constexpr s16 kQX_LOG_SETTINGS_PAGE = 2029;
constexpr s16 kQX_LOG_SETTINGS_STRINGS = 2065;
constexpr u32 kQX_LOG_SETTINGS_ENABLE_ALL = 0xF;

enum : u32 {
  kQX_LOG_ENABLE_NAME = 0x1,
  kQX_LOG_ENABLE_FOLDER = 0x2,
  kQX_LOG_ENABLE_PERIOD = 0x4,
  kQX_LOG_ENABLE_DELETE = 0x8,
};

struct QX_LOG_SETTINGS_ELEMENT {
  QX_WINDOW *window;  // the host window
  QX_WINDOW *page;    // the page window while it is built
  QX_PANE *pane;
  N_POPUP *periodPopup, *retentionPopup;  // owned by their elements; null while the page is closed
  QX_LOG_SETTINGS *settings;
  u32 enable;
};

u8 QX_LOG_SETTINGS_EDIT_DIALOG(ConstStringPtr title, QX_LOG_SETTINGS *settings, u32 enable);
QX_LOG_SETTINGS_ELEMENT *QX_LOG_SETTINGS_ELEMENT_ADD(QX_WINDOW *window, s16 element, QX_LOG_SETTINGS *settings,
                                                    u32 enable);
void QX_LOG_SETTINGS_ELEMENT_REMOVE(QX_LOG_SETTINGS_ELEMENT **element);

QX_WINDOW_HOOK_FN _QX_LOG_SETTINGS_DIALOG_HOOK;
QX_WINDOW_HOOK_FN _QX_LOG_SETTINGS_ELEMENT_PANE_HOOK;
// The name as typed made a log name: trailing spaces and line ends removed, cut before its
// first '.', repaired into a file name (at most 26 characters, the field's limit).
void _QX_LOG_SETTINGS_FIX_NAME(ConstStringPtr typed, StringPtr out);
