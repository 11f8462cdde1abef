// Editor panes of the standard dialogs: the month calendar, the modal date picker built on it
// (QX_STDDLG_ASK_CAL), and the schedule presets of the schedule editor.
//
// Model: the calendar makes its host element a pane of one page, "Calendar Pane", built from
// item list 2043 (1 the month title, 2 and 3 the previous and next month buttons, 4 the day
// grid, 5 a date field) and run by the page hook _QX_STDPANE_EDIT_CAL_PANE. The grid shows the
// six weeks from the Monday on or before the 1st of the selected day's month. Every change the
// user makes is told to the container window as kQX_WIND_MSG_VALUE_CHANGED (p2 1, index = host
// element).
//
// Threads: main thread only. Errors: creation answers null and leaves nothing behind; the
// other calls take a null record and do nothing.
#pragma once

#include <vector>

#include "qx_date.h"
#include "qx_nrowv.h"
#include "qx_ntext.h"
#include "qx_types.h"
#include "qx_hooks.h"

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
  QX_PANE *pane;
  QX_WINDOW *page;      // the page window while it is open
  u16 elementIndex;     // the host element, reported with value changes
  QXT_TIME time;        // the selected day; its time of day is never changed here
  s32 firstDay;         // day number of the first grid cell (a Monday)
  N_ROWVIEW *grid;
};

QX_STDPANE_EDIT_CAL *QX_STDPANE_EDIT_CAL_CREATE(QX_WINDOW *window, u16 index, s32 reserved, ConstStringPtr title);
void QX_STDPANE_EDIT_CAL_SET(QX_STDPANE_EDIT_CAL *cal, s32 reserved, const QXT_TIME *time);
void QX_STDPANE_EDIT_CAL_GET(QX_STDPANE_EDIT_CAL *cal, s32 reserved, QXT_TIME *time);
void QX_STDPANE_EDIT_CAL_REMOVE(QX_STDPANE_EDIT_CAL **cal);
QX_WINDOW_HOOK_FN _QX_STDPANE_EDIT_CAL_PANE;

// The first grid cell of the month that holds `day`: the Monday on or before its 1st.
s32 QX_STDPANE_CAL_FIRST_DAY(s32 day);

// The date picker: dialog 2042 on a copy of *time; on OK *time gets the chosen day (its time of
// day kept) and the answer is 1; Cancel answers 0 and leaves it. value and title are unused.
u8 QX_STDDLG_ASK_CAL(QXT_TIME *time, s32 value, ConstStringPtr title);

QX_WINDOW_HOOK_FN _QX_STDDLG_ASK_CAL_DLG;
s32 _QX_STDPANE_EDIT_CAL_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
QX_ELEMENT_HOOK_FN _QX_STDPANE_EDIT_CAL_PANE_BUT;

// ---- schedule presets ---------------------------------------------------------------------
//
// Named weekly schedules the schedule editor offers, kept as one array for the run once loaded
// and stored whole as one preference record (named by entry 2017/3), each preset as 1400 bytes
// in the program's own (little-endian) order: the name (counted, at most 35 characters, in 36
// bytes), then the schedule (QXS_PACK). Without a record three presets are made (every day,
// Monday to Friday, the weekend), and nothing is written until the list changes. A record that
// is not a whole number of presets is refused with a message and the defaults are used.

constexpr u32 kQXS_PRESET_STORED_SIZE = 1400;
constexpr u8 kQXS_PRESET_NAME_MAX = 35;
constexpr s16 kQXS_STRINGS = 2017;  // 3 the record's name, 4-6 the default presets' names

struct QXS_PRESET {
  u8 name[36];  // counted
  QXS_SCHEDULE schedule;
};

extern QXS_PRESET *gQXSPRESETS;  // MEM_DB array, null while empty or not loaded
extern u8 gQXSPRESETS_LOADED;

u32 QXS_PRESETS_COUNT();
// Loads the presets once (later calls read no file); false when no list could be had.
u8 QXS_PRESETS_LOAD();
// Writes the whole list; false (logged by the record layer) when it cannot be written.
u8 QXS_PRESETS_STORE();
// Appends a preset (name cut to 35 characters) and stores the list; false when the list
// cannot grow (left unchanged).
u8 QXS_PRESETS_ADD(ConstStringPtr name, const QXS_SCHEDULE *schedule);
// Deletes preset `index` and stores the list; false for an index beyond the list.
u8 QXS_PRESETS_DELETE(u32 index);
// The stored form of the list and back (false for bytes that are not whole presets).
std::vector<u8> QXS_PRESETS_PACK(const QXS_PRESET *presets, u32 count);
bool QXS_PRESETS_UNPACK(const u8 *bytes, size_t size, std::vector<QXS_PRESET> *out);
// Forgets the loaded list (tests).
void _QXS_PRESETS_RESET();

// The "add preset" button of the schedule editor: asks for the name with `ask` (the standard
// string question: prompt entry 2017/7, answers 1 with the name, 0 when cancelled) and adds the
// schedule under it. A cancelled question adds nothing.
using QXS_ASK_STRING_PROC = u8 (*)(ConstStringPtr prompt, StringPtr answer);
u8 QXS_PRESETS_ADD_ASKED(const QXS_SCHEDULE *schedule, QXS_ASK_STRING_PROC ask);

// ---- durations and time stamps --------------------------------------------------------------
//
// The duration pane edits a QXD_DURATION as a number of days (item 1, unit entry 2051/1) and a
// timecode (item 2); the time-stamp pane a QXT_TIME as a date field (item 1, flag 0x1), a
// timecode field (item 2, flag 0x2) and, when the host is at least 80 pixels high, a summary
// line (item 3). Each makes its host element a pane of one page, "QXD Pane" (item list 2044,
// empty: the page makes its items over its own area). Both report every change of items 1 and
// 2 to the container window (p2 passed on, index = host).

// Duration pane flags.
enum : u32 {
  kQXD_PANE_DAYS_NOT_FOCUSED = 0x1,
  kQXD_PANE_WIDE_DAYS = 0x10000000,  // the days field 85 pixels wide instead of 50
  kQXD_PANE_NO_FRAME = 0x20000000,   // no frame, no left margin
};
// Time-stamp pane flags.
enum : u32 {
  kQXT_PANE_DATE = 0x1,
  kQXT_PANE_TIME = 0x2,
};
constexpr s16 kQX_STDDLG_DURATION_DIALOG = 2028;  // 1 OK, 2 Cancel, 3 the pane's host

struct QX_STDPANE_EDIT_QXD {
  QX_PANE *pane;
  QX_WINDOW *page;    // null while the page is closed
  Str63 title;
  u32 flags;
  u16 elementIndex;   // the host element
  u8 timeStamp;       // the time-stamp page rather than the duration page
  QXT_TIME time;      // time-stamp page: the parts the flags leave out come from here
};

QX_STDPANE_EDIT_QXD *QX_STDPANE_EDIT_QXD_CREATE(QX_WINDOW *window, u16 index, u32 flags, ConstStringPtr title);
// The time-stamp pane over a host element (flags kQXT_PANE_*), showing the clock's time.
QX_STDPANE_EDIT_QXD *QX_STDPANE_EDIT_QXT_CREATE(QX_WINDOW *window, u16 index, u32 flags, ConstStringPtr title);
void QX_STDPANE_EDIT_QXD_REMOVE(QX_STDPANE_EDIT_QXD **pane);
void QX_STDPANE_EDIT_QXD_SET(QX_STDPANE_EDIT_QXD *pane, s32 reserved, const QXD_DURATION *duration);
void QX_STDPANE_EDIT_QXD_GET(QX_STDPANE_EDIT_QXD *pane, s32 reserved, QXD_DURATION *duration);
void QX_STDPANE_EDIT_QXT_SET(QX_STDPANE_EDIT_QXD *pane, s32 reserved, const QXT_TIME *time);
void QX_STDPANE_EDIT_QXT_GET(QX_STDPANE_EDIT_QXD *pane, s32 reserved, QXT_TIME *time);
// The two page hooks (hook data: the pane record).
QX_WINDOW_HOOK_FN _QX_STDPANE_EDIT_QXD_PANE;
QX_WINDOW_HOOK_FN _QX_STDPANE_EDIT_QXT_PANE;

// The duration dialog: OK writes the edited duration into *duration and answers 1; Cancel
// answers 0 and leaves *duration as it was.
u8 QX_STDDLG_ASK_DURATION(QXD_DURATION *duration, u32 flags, ConstStringPtr title);
QX_WINDOW_HOOK_FN _QX_STDDLG_ASK_DURATION_HOOK;

// ---- the date question ---------------------------------------------------------------------

// Parts of a QXT_TIME the date question lets the user edit.
enum : u32 {
  kQX_ASK_DATE_YEAR = 0x1,
  kQX_ASK_DATE_MONTH = 0x2,
  kQX_ASK_DATE_DAY = 0x4,
  kQX_ASK_DATE_HOURS = 0x8,
  kQX_ASK_DATE_MINUTES = 0x10,
  kQX_ASK_DATE_SECONDS = 0x20,
  kQX_ASK_DATE_FRAMES = 0x40,
};
constexpr s16 kQX_STDDLG_DATE_DIALOG = 2008;  // 1 OK, 2 Cancel, 3 year, 4 month, 5 day, 6 summary, 7 time, 11 box

// Dialog 2008 on the time (the clock's time when it is day 0 or -1 at 00:00:00:00): on OK the
// masked parts are the edited ones, the others the starting value, and the answer is 1; Cancel
// answers 0 and leaves it. The month (item 4) is a popup of the month names, read and set as
// the element's value, the chosen item of its menu.
u8 QX_STDDLG_ASK_DATE(QXT_TIME *time, u32 mask, ConstStringPtr title);
QX_WINDOW_HOOK_FN _QX_STDDLG_ASK_DATE_HOOK;

// ---- the schedule editor's pages ----------------------------------------------------------
//
// The range page (item list 2018: 1 start and 2 end, 3-8 exception boxes, 9 add, 10 choose and
// 11 remove preset, 12 group box) and the day page (item list 2019: items 2h + 1 and 2h + 2 the
// start and end of hour h, 49 + h its box) of the schedule editor, as window hooks over a page
// window made from their item list, hook data the editor's record. The day page edits the day
// of its page key (1-7); a day page window made outside a pane edits the day of its user value.
// QX_STDPANE_EDIT_QXTSLOT_CREATE makes the host element a tabbed pane of the range page
// ('RANG') and the seven day pages (keys 1-7); QX_STDDLG_ASK_SLOT runs dialog 2017 on it.

// Editor options.
enum : u32 {
  kQXS_EDIT_FRAMES = 0x40,        // day pages show frames
  kQXS_EDIT_EXCEPTIONS = 0x400,   // the exception boxes are enabled and used
  kQXS_EDIT_NO_FRAME = 0x20000000,
};
constexpr s16 kQXS_RANGE_PAGE = 2018, kQXS_DAY_PAGE = 2019;
constexpr u32 kQXS_RANGE_KEY = 0x52414E47;  // 'RANG'
constexpr s16 kQX_STDDLG_SLOT_DIALOG = 2017;  // 1 OK, 2 Cancel, 3 the pane's host
constexpr u16 kQX_STDDLG_SLOT_HOST = 3;

struct QX_STDPANE_EDIT_QXTSLOT {
  QX_PANE *pane;
  QX_WINDOW *rangePage;  // noted when the range page opens
  Str63 title;
  u32 flags;
  u16 elementIndex;
  QXS_SCHEDULE schedule;
};

QX_STDPANE_EDIT_QXTSLOT *QX_STDPANE_EDIT_QXTSLOT_CREATE(QX_WINDOW *window, u16 index, u32 flags, ConstStringPtr title);
void QX_STDPANE_EDIT_QXTSLOT_REMOVE(QX_STDPANE_EDIT_QXTSLOT **editor);
// With the editor's pane or a noted range page: copy in (selecting and showing the range
// page) or out; 1. Else 0 and nothing copied.
u8 QX_STDPANE_EDIT_QXTSLOT_SET(QX_STDPANE_EDIT_QXTSLOT *editor, s32 reserved, const QXS_SCHEDULE *schedule);
u8 QX_STDPANE_EDIT_QXTSLOT_GET(QX_STDPANE_EDIT_QXTSLOT *editor, s32 reserved, QXS_SCHEDULE *schedule);

QX_WINDOW_HOOK_FN _QX_STDPANE_EDIT_QXTSLOT_RANGE_PANE;
QX_WINDOW_HOOK_FN _QX_STDPANE_EDIT_QXTSLOT_DAY_PANE;
s32 _QX_STDPANE_EDIT_QXTSLOT_RANGE_PICK_PRESET(QX_GDI *gdi, void *presets, u16 row, Rect cell, u8 highlighted);

// The schedule dialog (2017) on a copy of the schedule; OK writes it back and answers 1, Cancel
// answers 0. Title null or empty: entry 2017/14. The value is not used.
u8 QX_STDDLG_ASK_SLOT(QXS_SCHEDULE *schedule, s32 reserved, ConstStringPtr title);
QX_WINDOW_HOOK_FN _QXS_PICK_HOOK;

// The questions the range page asks, from the standard dialogs: a name (1 with the answer, 0
// when cancelled) and a yes/no question (1 yes). Null: the buttons that need them do nothing.
using QXS_ASK_QUESTION_PROC = u8 (*)(ConstStringPtr question);
void QX_STDPANE_SET_SLOT_QUESTIONS(QXS_ASK_STRING_PROC askString, QXS_ASK_QUESTION_PROC askQuestion);
