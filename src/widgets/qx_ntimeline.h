// Timeline: tracks as rows against a horizontal time axis, on a pane whose pages are its views.
// The standard view ('NTSV') is a page with a row view listing the visible tracks, a time scale
// in the row view's header and footer, a cursor line and a selection, navigation and zoom
// buttons, date and timecode fields and a slider (shuttle or scroll bar); the list view
// ('NTLV') carries only the context menu and the frame and is filled by the owner.
//
// Model:
// - The owner builds everything: the N_TIMELINE record, the pane with the two pages (hooks
//   _N_TIMELINE_STD_VIEW_PANE_HOOK and _N_TIMELINE_LIST_VIEW_PANE_HOOK, the record as hook
//   data), the track array, page keys and owner menu items. The library never frees them;
//   the owner also disposes the selector buffer when bufferValid is set.
// - The owner draws what lies on each track and decides about its data through one callback
//   that hears four-character messages (kN_TIMELINE_MSG_*); pointers handed with a message
//   are valid only during the call. Without a callback every answer is 1.
// - Times are QXT_TIME stamps, lengths frames of the program-wide timecode format. Relative
//   display shows times as a signed day count and a timecode from the origin.
// - Mouse drags (scrub, select, trim, move) run as tracking loops inside the click that poll
//   the button through the core's hook and keep the program running between passes.
//
// Threads: main thread only. Errors: boolean results; a refused set leaves the record as it
// was; nothing is logged.
#pragma once

#include <cstdint>

#include "qx_date.h"
#include "qx_gdi.h"
#include "qx_nrowv.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_PANE;
struct QX_WINDOW;
struct QX_VIEW;
struct QX_ELEMENT;
struct N_SLIDER;
struct N_TIMELINE;

// (timeline, message, p2 ... p7, user data) -> answer. Ids travel as values, records as
// pointers; unlisted parameters are 0.
typedef s32 (*N_TIMELINE_CALLBACK)(N_TIMELINE *tl, u32 message, intptr_t p2, intptr_t p3, intptr_t p4, intptr_t p5,
                                   intptr_t p6, intptr_t p7, void *userData);

struct N_TIMELINE_TRACK {
  Str63 name;
  u8 visible;
  u8 selected;
  u32 id;  // 0 stands for no track in messages
  s32 value1;
  s32 value2;
};

struct N_TIMELINE_MENU_ITEM {
  Str63 text;
  u8 enabled;
  u8 checked;
};

struct N_TIMELINE_TRIM {
  u32 flags;      // kN_TIMELINE_TRIM_*
  u32 *trackIds;  // one entry per track, zeroed before the owner fills it; 0 ends the list
};
enum : u32 {
  kN_TIMELINE_TRIM_START_EDGE = 0x1,  // else the end edge moves
  kN_TIMELINE_TRIM_OWN_CURSOR = 0x2,  // cursor 2021 during the trim
};

struct N_TIMELINE_CLICK_INFO {
  QX_VIEW *view;
  QX_GDI *gdi;  // the row view's context; null with the cursor query
  Rect cell;    // the time cell of the row under the point
  QXT_TIME viewStart;
  QXT_TIME viewEnd;
  QXT_TIME time;
  Point point;  // view coordinates
};

enum : u32 {
  kN_TIMELINE_FLAG_ROW_LINES = 0x1,
  kN_TIMELINE_FLAG_NO_DATES = 0x2,
  kN_TIMELINE_FLAG_HZOOM = 0x4,
  kN_TIMELINE_FLAG_VZOOM = 0x8,
  kN_TIMELINE_FLAG_SELECT = 0x10,
  kN_TIMELINE_FLAG_TRIM = 0x20,
  kN_TIMELINE_FLAG_MOVE = 0x40,
  kN_TIMELINE_FLAG_DRAG_QUERY = 0x80,
  kN_TIMELINE_FLAG_LIST_PANE = 0x100,
  kN_TIMELINE_FLAG_FRAME_DRAG = 0x200,
  kN_TIMELINE_FLAG_CURSOR_AT_TENTH = 0x400,
  kN_TIMELINE_FLAG_NO_FOOTER = 0x800,
  kN_TIMELINE_FLAG_CURSOR_HEAD = 0x1000,
  kN_TIMELINE_FLAG_ZOOM_KEEPS_CURSOR = 0x2000,
  kN_TIMELINE_FLAG_DATES_ONLY = 0x8000,
  kN_TIMELINE_FLAG_MODE_BUTTONS = 0x10000,
  kN_TIMELINE_FLAG_SHORT_SLIDER = 0x20000,
};

constexpr u32 kN_TIMELINE_PAGE_STD = FOURCC("NTSV");
constexpr u32 kN_TIMELINE_PAGE_LIST = FOURCC("NTLV");

enum : u32 {
  kN_TIMELINE_MODE_NONE = 0,
  kN_TIMELINE_MODE_SELECT = 1,
  kN_TIMELINE_MODE_TRIM = 2,
  kN_TIMELINE_MODE_MOVE = 3,
};
enum : u32 {
  kN_TIMELINE_SLIDER_SHUTTLE = 0,  // spring-loaded: the view runs while the thumb is held off centre
  kN_TIMELINE_SLIDER_SCROLL = 1,   // a scroll bar over the range
};

// Owner messages.
enum : u32 {
  kN_TIMELINE_MSG_DEFAULT_TIME = FOURCC("nTL3"),     // p3 QXT_TIME* to fill; 2: use it
  kN_TIMELINE_MSG_PAGE_CHANGED = FOURCC("nTL6"),     // p3 u32* page key
  kN_TIMELINE_MSG_MENU_SETUP = FOURCC("nTL7"),       // p2 track id; p4 u32* page key; p6 QXT_TIME*
  kN_TIMELINE_MSG_MENU_ITEM = FOURCC("nTL8"),        // p2 track id; p3 s16* entry; p4 page key*; p6 time*
  kN_TIMELINE_MSG_CURSOR = FOURCC("nTL9"),           // p2 track; p3 click info; p4 u16* cursor; p6 time*
  kN_TIMELINE_MSG_CUT = FOURCC("nTL:"),              // p3 u32* page key
  kN_TIMELINE_MSG_COPY = FOURCC("nTL;"),
  kN_TIMELINE_MSG_PASTE = FOURCC("nTL<"),
  kN_TIMELINE_MSG_CLEAR = FOURCC("nTL="),
  kN_TIMELINE_MSG_SELECT_ALL = FOURCC("nTL>"),
  kN_TIMELINE_MSG_UNDO = FOURCC("nTL?"),
  kN_TIMELINE_MSG_REDO = 0x6E544C40,
  kN_TIMELINE_MSG_DRAW_NAME = FOURCC("nTLA"),        // 1: the timeline draws the name cell
  kN_TIMELINE_MSG_DRAW_TRACK = FOURCC("nTLB"),       // clipped to the time cell
  kN_TIMELINE_MSG_DRAW_HEADER = FOURCC("nTLC"),
  kN_TIMELINE_MSG_DRAW_FOOTER = FOURCC("nTLD"),
  kN_TIMELINE_MSG_CLICK = FOURCC("nTLE"),            // 4: handled
  kN_TIMELINE_MSG_CONTEXT_CLICK = FOURCC("nTLF"),
  kN_TIMELINE_MSG_DOUBLE_CLICK = FOURCC("nTLG"),
  kN_TIMELINE_MSG_NAME_CLICK = FOURCC("nTLH"),
  kN_TIMELINE_MSG_NAME_CONTEXT_CLICK = FOURCC("nTLI"),
  kN_TIMELINE_MSG_NAME_DOUBLE_CLICK = FOURCC("nTLJ"),
  kN_TIMELINE_MSG_SCRUB_BEGIN = FOURCC("nTLK"),
  kN_TIMELINE_MSG_MOVE_QUERY = FOURCC("nTLL"),       // 3: start the move drag
  kN_TIMELINE_MSG_MOVE_DONE = FOURCC("nTLM"),        // 1: redraw
  kN_TIMELINE_MSG_MOVE_STEP = FOURCC("nTLO"),        // 7: dropping here is allowed
  kN_TIMELINE_MSG_MOVE_CANCEL = FOURCC("nTLP"),
  kN_TIMELINE_MSG_SELECT_QUERY = FOURCC("nTLQ"),     // 5: extend; 1: new selection; else cursor only
  kN_TIMELINE_MSG_SELECT_DONE = FOURCC("nTLR"),      // 1: keep the selection
  kN_TIMELINE_MSG_SELECT_CANCEL = FOURCC("nTLS"),
  kN_TIMELINE_MSG_SCRUB_EXTEND = FOURCC("nTLT"),
  kN_TIMELINE_MSG_SCRUB_DONE = FOURCC("nTLU"),
  kN_TIMELINE_MSG_TRIM_QUERY = FOURCC("nTLV"),       // 6: start the trim
  kN_TIMELINE_MSG_TRIM_DONE = FOURCC("nTLW"),        // 1: redraw
  kN_TIMELINE_MSG_TRIM_CANCEL = FOURCC("nTLX"),
  kN_TIMELINE_MSG_POSITION = FOURCC("nTLY"),         // p3 QXT_TIME*; p4 u8* 1 while a drag runs
  kN_TIMELINE_MSG_DROP = FOURCC("nTLZ"),
  kN_TIMELINE_MSG_LIST_PAGE_CHANGED = FOURCC("nTL["),
  kN_TIMELINE_MSG_KEY = 0x6E544C5C,                  // p3 s16* key code
  kN_TIMELINE_MSG_DRAG_QUERY = FOURCC("nTL]"),       // 2: the owner handled the drag
  kN_TIMELINE_MSG_HZOOM = FOURCC("nTL^"),
  kN_TIMELINE_MSG_VZOOM = FOURCC("nTL_"),            // 2: the owner has set the row height
  kN_TIMELINE_MSG_SLIDER_MAX = 0x6E544C60,           // 2: use the owner's time when in range
};

// Answers the timeline acts on.
enum : s32 {
  kN_TIMELINE_REPLY_DEFAULT = 1,
  kN_TIMELINE_REPLY_USE = 2,         // default time, cursor id, vertical zoom, slider maximum, drag query
  kN_TIMELINE_REPLY_MOVE = 3,
  kN_TIMELINE_REPLY_HANDLED = 4,
  kN_TIMELINE_REPLY_EXTEND = 5,
  kN_TIMELINE_REPLY_TRIM = 6,
  kN_TIMELINE_REPLY_DROP_OK = 7,
};

enum : u32 {
  kN_TIMELINE_PROP_FRAME = 0,
  kN_TIMELINE_PROP_CREATOR_VALUE = 1,
  kN_TIMELINE_PROP_PAGE = 2,
  kN_TIMELINE_PROP_RANGE_START = 3,
  kN_TIMELINE_PROP_RANGE_END = 4,
  kN_TIMELINE_PROP_TRACK_COUNT = 5,
  kN_TIMELINE_PROP_VIEW_START = 6,
  kN_TIMELINE_PROP_BASE_SPAN = 7,
  kN_TIMELINE_PROP_VISIBLE_SPAN = 8,
  kN_TIMELINE_PROP_HZOOM = 9,
  kN_TIMELINE_PROP_HZOOM_MIN = 10,
  kN_TIMELINE_PROP_HZOOM_MAX = 11,
  kN_TIMELINE_PROP_VZOOM = 12,
  kN_TIMELINE_PROP_VZOOM_MIN = 13,
  kN_TIMELINE_PROP_VZOOM_MAX = 14,
  kN_TIMELINE_PROP_VISIBLE_TRACKS = 15,
  kN_TIMELINE_PROP_NAME_WIDTH = 16,
  kN_TIMELINE_PROP_TIME_WIDTH = 17,
  kN_TIMELINE_PROP_LIST_HEIGHT = 18,
  kN_TIMELINE_PROP_ROW_HEIGHT = 19,
  kN_TIMELINE_PROP_SLIDER_MODE = 20,
  kN_TIMELINE_PROP_RELATIVE = 21,
  kN_TIMELINE_PROP_ORIGIN = 22,
  kN_TIMELINE_PROP_SEL_START = 23,
  kN_TIMELINE_PROP_SEL_END = 24,
  kN_TIMELINE_PROP_SEL_POINT = 25,
  kN_TIMELINE_PROP_SEL_LENGTH = 26,
  kN_TIMELINE_PROP_CURSOR = 27,
  kN_TIMELINE_PROP_CURSOR_COLOR = 28,
  kN_TIMELINE_PROP_CLICK_MODE = 29,
  kN_TIMELINE_PROP_LIST_PAGE = 30,
  kN_TIMELINE_PROP_LIST_PANE = 31,
  kN_TIMELINE_PROP_SCROLL_DIVISOR = 32,
};

enum : u32 {
  kN_TIMELINE_TRACK_PROP_NAME = 1,
  kN_TIMELINE_TRACK_PROP_VISIBLE = 2,
  kN_TIMELINE_TRACK_PROP_SELECTED = 3,
  kN_TIMELINE_TRACK_PROP_VALUE1 = 4,
  kN_TIMELINE_TRACK_PROP_VALUE2 = 5,
};

// Elements of the standard page.
enum : s16 {
  kN_TIMELINE_EL_BACK = 1,
  kN_TIMELINE_EL_FORWARD = 2,
  kN_TIMELINE_EL_SLIDER = 3,
  kN_TIMELINE_EL_ZOOM_OUT = 4,
  kN_TIMELINE_EL_ZOOM_RESET = 5,
  kN_TIMELINE_EL_ZOOM_IN = 6,
  kN_TIMELINE_EL_LIST = 7,
  kN_TIMELINE_EL_LIST_BAR = 8,
  kN_TIMELINE_EL_DEFAULT = 9,
  kN_TIMELINE_EL_START_DATE = 10,
  kN_TIMELINE_EL_START_TIME = 11,
  kN_TIMELINE_EL_SPAN = 12,
  kN_TIMELINE_EL_MODE_MOVE = 13,
  kN_TIMELINE_EL_MODE_SELECT = 14,
  kN_TIMELINE_EL_MODE_TRIM = 15,
  kN_TIMELINE_EL_END_DATE = 16,
  kN_TIMELINE_EL_END_TIME = 17,
  kN_TIMELINE_EL_LENGTH = 18,
  kN_TIMELINE_EL_LIST_PANE = 19,
  kN_TIMELINE_EL_VZOOM_OUT = 20,
  kN_TIMELINE_EL_VZOOM_IN = 21,
};

// Resources.
enum : s16 {
  kN_TIMELINE_MENU = 2013,         // the context menu; owner items from item 5 on
  kN_TIMELINE_MENU_TRACKS = 210,   // one item per track
  kN_TIMELINE_MENU_VIEWS = 211,    // standard view, list view, further page keys
  kN_TIMELINE_STRINGS = 2063,      // day word (1) and tooltips (3-13)
  kN_TIMELINE_ICON_ZOOM_RESET = 2045,
  kN_TIMELINE_ICON_SELECT = 2046,
  kN_TIMELINE_ICON_TRIM = 2047,
  kN_TIMELINE_ICON_DEFAULT = 2049,
  kN_TIMELINE_ICON_MOVE = 2050,
  kN_TIMELINE_CURSOR_MOVE = 2005,
  kN_TIMELINE_CURSOR_DROPPED = 2007,
  kN_TIMELINE_CURSOR_SELECT = 2016,
  kN_TIMELINE_CURSOR_TRIM_START = 2017,
  kN_TIMELINE_CURSOR_TRIM_END = 2018,
  kN_TIMELINE_CURSOR_NO_DROP = 2019,
  kN_TIMELINE_CURSOR_TRIM = 2020,
  kN_TIMELINE_CURSOR_TRIM_OWN = 2021,
};

struct N_TIMELINE {
  QX_PANE *pane;
  u32 flags;
  u8 selectorEnabled;
  u16 creatorValue;
  s16 frame;  // -2 .. 2: positive sunken, negative raised
  u16 trackCount;
  N_TIMELINE_TRACK *tracks;
  N_TIMELINE_CALLBACK callback;
  void *userData;
  u16 pageKeyCount;
  u32 *pageKeys;
  u16 menuItemCount;
  N_TIMELINE_MENU_ITEM *menuItems;
  QX_WINDOW *pageWindow;
  N_ROWVIEW rv;
  N_SLIDER *slider;
  QX_PANE *listPane;
  u16 cursorColor[3];
  QX_GDI selectorBuffer;
  u8 bufferValid;
  u8 dragRunning;
  u8 dropAllowed;
  u8 scrubRunning;
  u8 relative;
  u8 redrawPending;
  u32 sliderMode;
  u32 clickMode;
  u8 scrollDivisor;
  Rect trackCell;
  Point lastClick;
  u32 menuTrackId;
  QXT_TIME menuTime;
  u16 trimTrackCount;
  N_TIMELINE_TRIM trim;
  s16 trimCursor;
  u16 baseRowHeight;
  u16 rowHeight;
  u16 nameWidth;
  u16 timeRight;
  u16 visibleTrackCount;
  u32 baseSpan;
  u32 visibleSpan;
  s16 hZoom, hZoomMin, hZoomMax;
  s16 vZoom, vZoomMin, vZoomMax;
  s32 clickTimeout, shuttleTimeout, autoscrollTimeout;
  u8 startText[33];
  u8 endText[33];
  QXT_TIME rangeStart;
  QXT_TIME rangeEnd;
  QXT_TIME viewStart;
  QXT_TIME selStart;
  QXT_TIME selEnd;
  QXT_TIME cursor;
  QXT_TIME origin;
  u8 zoomGroupShown, modeGroupShown, listGroupShown;
  Rect listRect;
  Rect positionFrame, zoomFrame, modeFrame, listFrame;
  Rect savedCursorArea;
  QX_WINDOW *listPageWindow;
  // Frames per scroll-bar step: ranges whose length in frames does not fit the bar's 32-bit
  // maximum are scrolled in coarser steps (1 otherwise).
  u32 scrollUnit;
};

// ---- interface ----------------------------------------------------------------------------

u8 N_TIMELINE_GET_PROPERTY(N_TIMELINE *tl, u32 property, void *out);
u8 N_TIMELINE_SET_PROPERTY(N_TIMELINE *tl, u32 property, const void *value, u8 redraw);
u8 N_TIMELINE_TRACK_GET_PROPERTY(N_TIMELINE *tl, u32 trackId, u32 property, void *out);
u8 N_TIMELINE_TRACK_SET_PROPERTY(N_TIMELINE *tl, u32 trackId, u32 property, const void *value, u8 redraw);
u8 N_TIMELINE_REDRAW(N_TIMELINE *tl, u32 trackId);
void N_TIMELINE_QXT_ABSOLUTE_TO_RELATIVE(N_TIMELINE *tl, const QXT_TIME *absolute, QXT_TIME *relative);
void N_TIMELINE_QXT_RELATIVE_TO_ABSOLUTE(N_TIMELINE *tl, const QXT_TIME *relative, QXT_TIME *absolute);
u8 N_TIMELINE_STD_VIEW_QXT_IS_VISIBLE(N_TIMELINE *tl, const QXT_TIME *t, s16 *x);

// ---- the pages' hooks ---------------------------------------------------------------------

QX_WINDOW_HOOK_FN _N_TIMELINE_STD_VIEW_PANE_HOOK;
QX_WINDOW_HOOK_FN _N_TIMELINE_LIST_VIEW_PANE_HOOK;
s32 _N_TIMELINE_STD_VIEW_RV_HOOK(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
QX_ELEMENT_HOOK_FN _N_TIMELINE_STD_VIEW_RV_ELEM;
QX_ELEMENT_HOOK_FN _N_TIMELINE_STD_VIEW_BUTTONS_HOOK;

// ---- shared between the timeline's parts ----------------------------------------------------

s32 _N_TIMELINE_SEND_MESSAGE(N_TIMELINE *tl, u32 message, intptr_t p2 = 0, intptr_t p3 = 0, intptr_t p4 = 0,
                             intptr_t p5 = 0, intptr_t p6 = 0, intptr_t p7 = 0);
u8 _N_TIMELINE_GET_TRACK_INDEX_BY_ID(N_TIMELINE *tl, u32 id, u16 *index);
u16 _N_TIMELINE_STD_VIEW_TRACK_INDEX_TO_RV_INDEX(N_TIMELINE *tl, u16 trackIndex);
u16 _N_TIMELINE_STD_VIEW_RV_INDEX_TO_TRACK_INDEX(N_TIMELINE *tl, u16 row);
void _N_TIMELINE_GET_DEFAULT_TIME(N_TIMELINE *tl);
void _N_TIMELINE_STD_VIEW_MOVE_DEFAULT_TIME(N_TIMELINE *tl, u32 frames, u8 backwards);
void _N_TIMELINE_STD_VIEW_RELATIVE_DATE_TO_STRING(const QXT_TIME *relative, StringPtr out);
void _N_TIMELINE_STD_VIEW_STRING_TO_RELATIVE_DATE(ConstStringPtr text, QXT_TIME *relative);

s16 _N_TIMELINE_STD_VIEW_QXT_TO_XPOS(N_TIMELINE *tl, s16 *x, const QXT_TIME *t);
void _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(N_TIMELINE *tl, s32 x, QXT_TIME *out);
u16 _N_TIMELINE_STD_VIEW_CALCULATE_NUM_SCALESPOINTS(N_TIMELINE *tl);
u32 _N_TIMELINE_STD_VIEW_CALCULATE_FRAMES_PER_SCALE(u32 frames, u16 points);
void _N_TIMELINE_STD_VIEW_HANDLE_CLICK_CALCULATE_DRAG_RECT(N_TIMELINE *tl, Rect *r, const QXT_TIME *a,
                                                           const QXT_TIME *b);
void _N_TIMELINE_STD_VIEW_RV_DRAW_HEADER_FOOTER(N_TIMELINE *tl, QX_VIEW *view, u16 kind, Rect r, QX_GDI *gdi);
void _N_TIMELINE_STD_VIEW_DRAW_SELECTOR(N_TIMELINE *tl, u8 restore, u8 selection);
void _N_TIMELINE_STD_VIEW_SET_SLIDER_AND_BUTTONS(N_TIMELINE *tl);
void _N_TIMELINE_STD_VIEW_GET_SLIDER_MAX(N_TIMELINE *tl, QXT_TIME *out);

u8 _N_TIMELINE_STD_VIEW_HANDLE_CLICK(N_TIMELINE *tl);
u8 _N_TIMELINE_STD_VIEW_HANDLE_CLICK_HEADER(N_TIMELINE *tl, Point p);
u8 _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SELECT(N_TIMELINE *tl, u16 track, QXT_TIME t, Point p);
u8 _N_TIMELINE_STD_VIEW_HANDLE_CLICK_TRIM(N_TIMELINE *tl, u16 track, QXT_TIME t, Point p);
u8 _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAG(N_TIMELINE *tl, u16 track, QXT_TIME t, Point p);
void _N_TIMELINE_STD_VIEW_HANDLE_CLICK_SET_SELECTION(N_TIMELINE *tl, QXT_TIME *edge, u8 *movingEnd);
s16 _N_TIMELINE_STD_VIEW_HANDLE_CLICK_POINT_OUTSIDE_VIEW(N_TIMELINE *tl, Point p);
void _N_TIMELINE_STD_VIEW_HANDLE_CLICK_CALCULATE_DRAG_RECT_MULTI_TRACKS(N_TIMELINE *tl, Rect *r, const u32 *ids);
void _N_TIMELINE_STD_VIEW_HANDLE_CLICK_DRAW_DRAG_RECT(N_TIMELINE *tl, const Rect *r, const QXT_TIME *start,
                                                      const QXT_TIME *end);

void _N_TIMELINE_STD_VIEW_HANDLE_SHUTTLE(N_TIMELINE *tl);
struct QX_MENU;
// menu: the popped-up copy of menu 2013, whose items carry the two submenus.
void _N_TIMELINE_CONTEXT_MENU_SETUP(N_TIMELINE *tl, s16 menuId, QX_MENU *menu);
void _N_TIMELINE_CONTEXT_MENU_HANDLE(N_TIMELINE *tl, s16 item, s16 menuId);
void _N_TIMELINE_CONTEXT_MENU_GET_TRACK_AND_TIME_FROM_MOUSE(N_TIMELINE *tl, u32 pageKey, u32 *trackId, QXT_TIME *t);

// The scale step table: 27 steps in frames for each of the nine timecode formats.
extern const u32 gN_TIMELINE_INTERVALS[kSMPTE_FORMAT_COUNT][27];
