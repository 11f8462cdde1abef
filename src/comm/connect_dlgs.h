// The serial setup dialogs: the line settings of one port (dialog 3001), the port list with
// its modem columns (the connection-type dialog 3002 and the preference panel), and what a
// click in that list does.
//
// Model: what the dialogs decide lives here, as the values of their elements: a form holds the
// value of each element of dialog 3001 by element number (a popup's item number, an integer
// field's number, 0 or 1 for a check box or radio button) and whether it is enabled; the hooks
// fill it from the port, follow the user's changes and store it on OK. The windows themselves,
// the popups, the list and the in-place text fields are the dialog layer's: it runs a dialog
// through C_DIALOG_PROCS, moving the form's values into its elements and the user's changes
// back, and calls the hook with the messages below. A test installs its own runner and plays
// the user. Without a runner no dialog runs (the setup answers false, the connection type the
// index it was given).
//
// Edits made in the lists (modem flag, strings, dial mode, added and deleted ports) change the
// shared port list at once, whatever ends the dialog; the setup dialog changes its port only on
// OK. Main thread only.
#pragma once

#include "connect.h"
#include "qx_types.h"

constexpr s16 kC_SETUP_DIALOG = 3001;
constexpr s16 kC_CONTYPE_DIALOG = 3002;
constexpr s16 kC_PORT_PANEL_DITL = 3003;  // the preference panel's item list
constexpr s16 kC_STRINGS = 3000;          // column titles and element titles
constexpr s16 kC_DIALOG_STRINGS = 2004;   // "Yes" (10) and "No" (11) of the modem column

// Hook messages of the dialogs and the panel (14, 18, 32 and 38 as the window layer sends them).
enum : s16 {
  kC_DLG_MSG_HIT = 14,           // an element was clicked (buttons, check boxes, radios)
  kC_DLG_MSG_OPEN = 18,
  kC_DLG_MSG_VALUE_CHANGED = 20, // a popup or field took a new value
  kC_DLG_MSG_EDIT_DONE = 32,     // an in-place edit of a list cell ended
  kC_DLG_MSG_PAGE_OK = 38,       // the panel's dialog ends with OK
  kC_DLG_MSG_DOUBLE_CLICK = 40,  // a double click in the list, on the current row
  kC_DLG_MSG_KEY = 41,           // a key, in the form's key
};
constexpr u16 kC_KEY_FORWARD_DELETE = 6;
// Results of a dialog, and the OK button of each (element 1).
constexpr s16 kC_OK = 1, kC_CANCEL = 2;
constexpr s16 kC_SETUP_CANCEL_BUTTON = 3, kC_CONTYPE_CANCEL_BUTTON = 2;

// ---- the setup dialog --------------------------------------------------------------------

constexpr s16 kC_SETUP_ELEMENTS = 29;
struct C_SETUP_FORM {
  C_PORT *port;
  u16 value[kC_SETUP_ELEMENTS + 1];  // by element number
  u8 enabled[kC_SETUP_ELEMENTS + 1];
  Str255 groupTitle;                 // element 18: the port's name and ":"
  s16 result;                        // 0 while running; kC_OK or kC_CANCEL
};

// Element numbers of dialog 3001.
enum : s16 {
  kC_SETUP_PARITY = 4,
  kC_SETUP_HANDSHAKE = 5,
  kC_SETUP_CTS = 6,
  kC_SETUP_XON = 7,
  kC_SETUP_XOFF = 8,
  kC_SETUP_CUSTOM_RATE = 9,  // enabled only while the baud index is the custom one
  kC_SETUP_PACKET_SIZE = 10,
  kC_SETUP_BAUD = 13,
  kC_SETUP_DATA_BITS = 14,
  kC_SETUP_STOP_BITS = 15,
  kC_SETUP_PORT_BOX = 18,
  kC_SETUP_DUMP = 19,
};
constexpr u8 kC_BAUD_CUSTOM = 17;
// The packet size field's range: from the packet layer's smallest packet up.
constexpr u16 kC_PACKET_SIZE_MIN = 128, kC_PACKET_SIZE_MAX = 32000;

// The dialog's hook: open fills the form from form->port, a changed baud popup enables the
// custom rate, a radio turned on turns the others of its group off (the dialog layer has set
// the clicked element's value before the hook hears the click), OK stores and ends with kC_OK,
// Cancel ends with kC_CANCEL. Answers non-zero when it handled the message.
s32 _C_SER_PORT_SETUP_HOOK(C_SETUP_FORM *form, s16 message, s16 element);
// The range of an integer field of dialog 3001 (XON, XOFF, custom rate, packet size); false
// for another element.
bool _C_SETUP_FIELD_RANGE(s16 element, u16 *min, u16 *max);
// Runs dialog 3001 on the port; true when confirmed, and only then is the port changed.
bool C_SER_PORT_SETUP(C_PORT *port);

// ---- the port list ------------------------------------------------------------------------

enum : s16 {
  kC_COLUMN_NAME = 0,
  kC_COLUMN_MODEM = 1,
  kC_COLUMN_INIT = 2,
  kC_COLUMN_PHONE = 3,
  kC_COLUMN_DIAL = 4,
  kC_COLUMNS = 5,
};

// Buttons of dialog 3002 and of the panel.
enum : s16 {
  kC_CONTYPE_ADD = 6,
  kC_CONTYPE_DELETE = 8,
  kC_CONTYPE_SETUP = 10,
  kC_PANEL_ADD = 3,
  kC_PANEL_DELETE = 4,
};

// The list of the connection-type dialog and of the panel: one row per port in list order.
struct C_PORT_LIST {
  s16 current;       // the current row, -1 for none
  u16 rows;
  s16 chosen;        // port index: the one to select at open; the one chosen with OK
  s16 editColumn;    // the column being edited in place, -1 for none
  Str255 editText;   // the text of the in-place edit (the dialog layer's field writes it)
  u16 key;           // the key of kC_DLG_MSG_KEY
  s16 result;        // 0 while running; kC_OK or kC_CANCEL
};

void _C_PORT_LIST_COLUMN_TITLE(s16 column, StringPtr out);
// A cell's text; *enabled (may be null): drawn in the enabled colour (columns 2 to 4 only
// while the port drives a modem).
void _C_PORT_LIST_CELL(const C_PORT *port, s16 column, StringPtr out, u8 *enabled);
// The port of a row (list order), or none.
C_PORT *_C_PORT_LIST_PORT(s16 row);
// A double click on a port's name, modem or dial column: the port's setup dialog, or the
// column's two values swapped. False for the other columns, which are texts to edit.
bool c_port_column_click(C_PORT *port, s16 column);
// The list's hook, shared by dialog 3002 and the panel: open (the row of the port `chosen`
// becomes current), double clicks (element: the column) on the current row, the end of an in-place edit, the add (6), delete (8) and
// setup (10) buttons, OK and Cancel; the panel maps its own buttons and keys before calling it.
s32 _C_ASK_CONTYPE_HOOK(C_PORT_LIST *list, s16 message, s16 element);
// Runs dialog 3002 with the port at that index current; the index chosen with OK, else the
// index given.
s16 C_ASK_CONTYPE(s16 index);
// The preference panel: at open the port index *current (the hook data) is selected; button
// 3 adds a port, button 4 and the forward-delete key delete the current one, a double click
// acts as in the list, page OK stores the current row's port index in *current.
s32 C_PORT_PANNEL(C_PORT_LIST *list, s16 message, s16 element, s16 *current);

// Runs the setup dialog for the port at that index when it exists and is a serial device.
bool C_PREF_EDIT_PORT(C_SYSTEM *system, s16 index);

// ---- the dialog layer's calls -------------------------------------------------------------

using C_SETUP_HOOK = s32 (*)(C_SETUP_FORM *form, s16 message, s16 element);
using C_LIST_HOOK = s32 (*)(C_PORT_LIST *list, s16 message, s16 element);
struct C_DIALOG_PROCS {
  // Runs dialog 3001 modally: the hook hears open, then the user's actions until it sets a
  // result; answers that result.
  s16 (*RunSetup)(C_SETUP_FORM *form, C_SETUP_HOOK hook);
  // Runs dialog 3002 the same way.
  s16 (*RunList)(C_PORT_LIST *list, C_LIST_HOOK hook);
  // Starts an in-place edit of a cell of the current row with the text (at most max
  // characters); when it ends the hook hears kC_DLG_MSG_EDIT_DONE with the text in editText.
  void (*EditCell)(C_PORT_LIST *list, s16 column, ConstStringPtr text, s16 max);
  // Redraws the list (its row count may have changed).
  void (*RedrawList)(C_PORT_LIST *list);
};
void C_SET_DIALOG_PROCS(const C_DIALOG_PROCS *procs);  // copied; null removes them

// The window layer's runner (connect_dlgs_gui.cpp): dialogs 3001 and 3002 made from the
// resources and run modally, and the ports menu (menu 3000 of the menu layer). The program's
// start installs them.
void C_DIALOGS_INSTALL();
