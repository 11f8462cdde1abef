// Editor panes of the standard dialogs: the month calendar, and the modal date picker built on
// it (QX_STDDLG_ASK_CAL).
//
// Model: the calendar is the page of item list 2043 (1 the month title, 2 and 3 the previous
// and next month buttons, 4 the day grid, 5 a date field) over a host element. Until the pane
// layer exists the page's items are added to the host's own window, numbered from a free index
// (`base` + item) and placed over the host element; the host window's hook hands the messages
// about them to QX_STDPANE_EDIT_CAL_HANDLE, as the picker's hook does. The grid shows the six
// weeks from the Monday on or before the 1st of the selected day's month. Every change the user
// makes is told to the host window as kQX_WIND_MSG_VALUE_CHANGED (p2 1, index = host element).
//
// Threads: main thread only. Errors: creation answers null and leaves nothing behind; the
// other calls take a null record and do nothing.
#pragma once

#include "qx_date.h"
#include "qx_nrowv.h"
#include "qx_ntext.h"
#include "qx_types.h"

struct QX_PANE;
struct QX_WINDOW;
struct QX_ELEMENT;

constexpr s16 kQX_STDPANE_CAL_PAGE = 2043;  // the page's item list
constexpr s16 kQX_STDDLG_CAL_DIALOG = 2042;  // 1 OK, 2 Cancel, 3 the calendar's host

// Items of the calendar page.
enum : u16 {
  kQX_CAL_ITEM_TITLE = 1,
  kQX_CAL_ITEM_PREVIOUS = 2,
  kQX_CAL_ITEM_NEXT = 3,
  kQX_CAL_ITEM_GRID = 4,
  kQX_CAL_ITEM_DATE = 5,
  kQX_CAL_ITEM_COUNT = 5,
};

struct QX_STDPANE_EDIT_CAL {
  QX_PANE *pane;        // null while the page lives in the host's window
  QX_WINDOW *page;      // the window that holds the page's items
  u16 elementIndex;     // the host element, reported with value changes
  QXT_TIME time;        // the selected day; its time of day is never changed here
  s32 firstDay;         // day number of the first grid cell (a Monday)
  N_ROWVIEW *grid;
  u16 base;             // page item n is element base + n of the page window
};

QX_STDPANE_EDIT_CAL *QX_STDPANE_EDIT_CAL_CREATE(QX_WINDOW *window, u16 index, s32 reserved, ConstStringPtr title);
void QX_STDPANE_EDIT_CAL_SET(QX_STDPANE_EDIT_CAL *cal, s32 reserved, const QXT_TIME *time);
void QX_STDPANE_EDIT_CAL_GET(QX_STDPANE_EDIT_CAL *cal, s32 reserved, QXT_TIME *time);
void QX_STDPANE_EDIT_CAL_REMOVE(QX_STDPANE_EDIT_CAL **cal);
// A message of the page window about one of the calendar's items: handled (1), or 0 when the
// item is not the calendar's (the caller goes on with its own handling).
s32 QX_STDPANE_EDIT_CAL_HANDLE(QX_STDPANE_EDIT_CAL *cal, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                               void *ptr);

// The first grid cell of the month that holds `day`: the Monday on or before its 1st.
s32 QX_STDPANE_CAL_FIRST_DAY(s32 day);

// The date picker: dialog 2042 on a copy of *time; on OK *time gets the chosen day (its time of
// day kept) and the answer is 1; Cancel answers 0 and leaves it. value and title are unused.
u8 QX_STDDLG_ASK_CAL(QXT_TIME *time, s32 value, ConstStringPtr title);

s32 _QX_STDDLG_ASK_CAL_DLG(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                           void *hookData);
s32 _QX_STDPANE_EDIT_CAL_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
s32 _QX_STDPANE_EDIT_CAL_PANE_BUT(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData);
