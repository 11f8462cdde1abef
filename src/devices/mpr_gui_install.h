// The device layer's windows, dialogs and panels as the program's start installs them: the
// station clock's and the timecode reader's preference panels over the framework's panel set,
// the reader's own settings dialog, and the host address a panel edits.
//
// Model: the panels' decisions live in rtc.h and bcdtc100.h as element values; the page hooks
// here move those values into the panel's elements (check boxes, and popups over the menus
// 4670-4672 and 4700) and back, and hand every click to the decision hooks. A panel edits the
// settings it is given in place: a caller gives a working copy and keeps it only after OK.
//
// The reader's host is chosen in the host selection dialog of the communications layer
// (CLS_SELECT_HOST). Main thread only.
#pragma once

#include "bcdtc100.h"
#include "qx_hooks.h"
#include "rtc.h"

struct PP_PANELS;
struct QX_WINDOW;
struct QX_ELEMENT;

// Adds the panel "RTC" (item list 4671, icon 4670) on the settings to the set.
void RTC_APPEND_PREFS(PP_PANELS *set, RTC_SETTINGS *settings);
// Adds the panel "TC Reader" (item list 4700, icon 4700) on the settings to the set.
void TC100_APPEND_PREFS(PP_PANELS *set, TC100_SETTINGS *settings);

QX_WINDOW_HOOK_FN _RTC_PREFS_PAGE;
QX_WINDOW_HOOK_FN _TC100_PREFS_PAGE;

// The address as "host:port" and back; false for a text without a host or with a port that is
// no number from 1 to 65535 (the address is then left alone).
void MPR_GUI_ADDRESS_TEXT(const u8 *address, StringPtr out);
bool MPR_GUI_ADDRESS_FROM_TEXT(ConstStringPtr text, u8 *address);

// A popup over the items of a 'MENU' resource on a user item of the window.
void _MPR_GUI_MAKE_POPUP(QX_WINDOW *window, s16 element, s16 menuId);

// The program's start: installs the reader's panel procs (its dialog and the host ask) and the
// device layer's window entries (the monitor and monitors windows).
void MPR_GUI_INSTALL();
