// Text fields: the typed one-line (or multi-line) entry box of the GUI. N_TN_INIT_EXTENDED turns
// a window element into a text field (kQX_ELEM_KIND_TEXT_FIELD) that holds free text, a choice
// text with the element's menu, an integer, a real number, a timecode, a hexadecimal number, a
// time of day without frames, a date (a day number) or a hidden password. The text lives in a
// styled text area (qx_texte.h) that the field owns; a multi-line field may add a scroll bar.
//
// Model: value and text are kept consistent both ways. Every setter formats the value into the
// text (_N_TN_VALTOTEXT); the typed text is parsed back (_N_TN_TEXTTOVAL) when the field loses
// the focus, when a timecode digit is typed and before a step arrow acts. Every key passes the
// field's pipeline (_N_TN_TXT_KEY_FILTER) on its way from the text area to the text engine.
// Value changes reach the window through QX_ELEMENT_DISPATCH_VALCHANGED.
//
// Menus: choice fields pop up the element's menu and timecode and date fields offer context
// menus. The menu layer installs its calls (N_TN_SET_MENU_PROCS); until it has, a choice arrow
// does nothing and no context menu is registered, while the menus' item handling (the element
// hook's CONTEXT_SETUP and CONTEXT_ITEM messages) works on any menu the calls can reach.
//
// Threads: main thread only. Errors: the calls take a null field and do nothing (getters
// answer 0 or leave their output alone); creation answers null and leaves the element as it was.
#pragma once

#include "qx_date.h"
#include "qx_elems.h"
#include "qx_texte.h"
#include "qx_types.h"

struct QX_WINDOW;
struct N_TEXTFIELD;

// Answers 0 to let the key through (possibly rewritten through the pointer); any other low byte
// rejects it.
typedef s32 (*N_TN_KEYFILTER)(u16 *key, N_TEXTFIELD *field);
typedef void (*N_TN_DRAWPROC)(N_TEXTFIELD *field);

// Value types.
enum : u16 {
  kN_TN_TYPE_TEXT = 1,
  kN_TN_TYPE_COMBO = 2,
  kN_TN_TYPE_INT = 3,
  kN_TN_TYPE_FLOAT = 4,
  kN_TN_TYPE_SMPTE = 5,
  kN_TN_TYPE_HEX = 6,
  kN_TN_TYPE_HMS = 7,
  kN_TN_TYPE_DATE = 8,
  kN_TN_TYPE_PASSWORD = 9,
};

// Init flags (0x1 is passed by many callers and means nothing).
enum : u16 {
  kN_TN_FLAG_TITLE_ABOVE = 0x2,
  kN_TN_FLAG_SINGLE_LINE = 0x4,
  kN_TN_FLAG_NO_ARROWS = 0x8,
  kN_TN_FLAG_NO_FRAME = 0x10,
  kN_TN_FLAG_NAV_KEYS = 0x20,   // Tab, Enter, Escape, Return, up and down go to the window (33)
  kN_TN_FLAG_SCROLLBAR = 0x40,
  kN_TN_FLAG_LIST_FONT = 0x80,  // cell editor of a row view
  kN_TN_FLAG_ALIGNMENT = 0x100,
};

// State bits; the timecode digit cursor sits in bits 4-7.
enum : u16 {
  kN_TN_STATE_ARROW_PRESSED = 0x1,
  kN_TN_STATE_MULTI_LINE = 0x2,
  kN_TN_STATE_CLICKED = 0x4,
  kN_TN_STATE_CELL_EDITOR = 0x8,
  kN_TN_STATE_DIGIT_MASK = 0xF0,
  kN_TN_STATE_MODIFIED = 0x100,
  kN_TN_STATE_READ_ONLY = 0x200,
  kN_TN_STATE_FIXED_FONT = 0x400,
  kN_TN_STATE_AT_MIN = 0x800,
  kN_TN_STATE_AT_MAX = 0x1000,
};
constexpr u16 kN_TN_DIGIT_SHIFT = 4;
constexpr u16 kN_TN_DIGIT_PAST = 8;  // the cursor has moved past either end

// Element properties.
enum : u16 {
  kN_TN_PROP_TEXT_LENGTH = 27,  // get: u32
  kN_TN_PROP_READ_ONLY = 45,    // set: bit 0 of a byte
  kN_TN_PROP_UNIT = 46,         // set: counted string, at most 15 characters
};

// Context menus of timecode and date fields, and the date field's step submenu (item 18).
enum : s16 {
  kN_TN_MENU_ID_SMPTE = 2012,
  kN_TN_MENU_ID_DATE = 2009,
  kN_TN_MENU_ID_DATE_STEP = 208,
};

// Date steps kept in the step field.
enum : s32 {
  kN_TN_DATE_STEP_DAY = 1,
  kN_TN_DATE_STEP_MONTH = 2,
  kN_TN_DATE_STEP_WEEK = 7,
  kN_TN_DATE_STEP_YEAR = 365,
};

constexpr u8 kN_TN_BULLET = 0x95;          // shown for each password character (cp1252 bullet)
constexpr u8 kN_TN_PASSWORD_MAX = 32;      // characters of a password
constexpr u8 kN_TN_PASSWORD_BULLETS = 16;  // bullets shown at most
constexpr s16 kN_TN_STRINGS = 2051;        // string list of the out-of-range date text (72)
constexpr s16 kN_TN_STRING_OUT_OF_RANGE = 72;

struct N_TEXTFIELD {
  QX_ELEMENT *element;  // null after disposal
  Rect titleRect;       // empty without a title
  Rect textRect;        // the text area's view rectangle; the frame is drawn around it
  Rect arrowRect;       // step arrows or the choice arrow
  N_TN_DRAWPROC drawProc;
  N_TN_KEYFILTER keyFilter;
  u16 flags;
  u16 type;
  s16 width;  // fixed width of non-timecode types, 0 keeps the element's
  u16 scrollBarIndex;
  u32 hexValue;
  double value;
  double minimum;
  double maximum;  // text, choice and password fields: the length limit
  double step;
  SMPTE_TIME timecode;  // all bits set: unset
  s32 day;              // day number; 0 = no date
  u8 hiddenText[33];    // the password as typed (counted)
  Str15 unit;
  QX_TEXTED *area;
  QX_TEXTED_STYLE style;  // font name, size, face, colour: handed to the area before drawing
  u16 state;
  Rect digitBoxes[8];  // H H : M M : S S : F F
  void *drawProcData;  // kept when a caller's record is initialised again
};

// ---- creation -------------------------------------------------------------------------------

// Font size 0 and a null or empty font name take the defaults; a maximum of 0 means 255
// characters for text, choice and password fields.
N_TEXTFIELD *N_TN_INIT_EXTENDED(N_TEXTFIELD *field, QX_WINDOW *window, u16 index, ConstStringPtr title, s16 type,
                                u16 flags, u16 fontSize, ConstStringPtr fontName, s16 width, double minimum,
                                double maximum);
N_TEXTFIELD *N_TN_INIT(N_TEXTFIELD *field, QX_WINDOW *window, s16 index, ConstStringPtr title, s16 type, u16 flags,
                       N_TN_KEYFILTER filter, N_TN_DRAWPROC drawProc, s16 width, double minimum, double maximum);
N_TEXTFIELD *N_TN_INIT_STR(N_TEXTFIELD *field, QX_WINDOW *window, s16 index, s16 listId, s16 stringIndex, s16 type,
                           u16 flags, N_TN_KEYFILTER filter, N_TN_DRAWPROC drawProc, s16 width, double minimum,
                           double maximum);
u8 N_TN_CHANGE_TYPE(N_TEXTFIELD *field, u16 type, N_TN_KEYFILTER filter, double minimum, double maximum);

// ---- setters and getters ----------------------------------------------------------------------

// A password longer than 32 characters is refused (logged); the field keeps its password.
void N_TN_SETTEXT(N_TEXTFIELD *field, ConstStringPtr text);
void N_TN_GETTEXTMAX(N_TEXTFIELD *field, StringPtr out, s16 n);
void N_TN_GETTEXT(N_TEXTFIELD *field, StringPtr out);
void N_TN_SETVAL(N_TEXTFIELD *field, double value);
void N_TN_SETVALGDN(N_TEXTFIELD *field, s32 day);
void N_TN_SETVALDATEMAC(N_TEXTFIELD *field, u32 seconds);
u32 N_TN_GETVALDATEMAC(N_TEXTFIELD *field);
void N_TN_SETVALHEX(N_TEXTFIELD *field, u32 value);
void N_TN_SETVALSMPTE(N_TEXTFIELD *field, SMPTE_TIME timecode);
void N_TN_SETMIN(N_TEXTFIELD *field, double minimum);
void N_TN_SETMAX(N_TEXTFIELD *field, double maximum);
N_TN_KEYFILTER N_TN_SETKEYFILTER(N_TEXTFIELD *field, N_TN_KEYFILTER filter);
N_TEXTFIELD *N_TN_SETDRAWPROC(N_TEXTFIELD *field, N_TN_DRAWPROC proc, void *data);

// The whole text NUL-terminated into a buffer of `size` bytes (cut to size - 1 characters);
// answers the text's full length. The sized form of get-value type 16.
u32 N_TN_GETTEXTC(N_TEXTFIELD *field, char *out, u32 size);

// Get-value type 16 takes this record (the buffer and its size) instead of a bare buffer.
struct N_TN_CSTRING_OUT {
  char *buffer;
  u32 size;    // bytes, NUL included
  u32 length;  // out: the whole text's length
};

// ---- clicks, stepping and the element hook ----------------------------------------------------

s16 N_TN_HANDLE(N_TEXTFIELD *field);
u8 N_TN_INCREMENT(N_TEXTFIELD *field);
u8 N_TN_DECREMENT(N_TEXTFIELD *field);
QX_ELEMENT_HOOK_FN _N_TN_ELEMENT_HOOK;

// ---- the menu layer's calls ---------------------------------------------------------------------

// What the field needs of menus and context menus; every entry may be null.
struct N_TN_MENU_PROCS {
  s16 (*count_items)(void *menu);
  void (*get_item_text)(void *menu, s16 item, Str255 out);
  void (*set_item_enable)(void *menu, s16 item, u8 on);
  void (*set_item_check)(void *menu, s16 item, u8 on);
  void *(*submenu)(void *menu, s16 item);  // the menu an item opens (the date step menu)
  // The chosen item or 0; the id of the (sub)menu it belongs to in *menuId when given.
  s16 (*popup)(void *menu, Point global, s16 preselected, s16 *menuId);
  void (*kill)(void *menu);
  u8 (*register_by_wind)(QX_WINDOW *window, s16 index, s16 menuId);
  void (*unregister_by_wind)(QX_WINDOW *window, s16 index);
};
void N_TN_SET_MENU_PROCS(const N_TN_MENU_PROCS *procs);  // copied; null clears
const N_TN_MENU_PROCS *N_TN_MENU();                       // never null

// The calendar picker the date menu's "Pick Date" item runs (installed with the calendar).
using N_TN_ASK_CAL_PROC = u8 (*)(QXT_TIME *time, s32 value, ConstStringPtr title);
void N_TN_SET_ASK_CAL(N_TN_ASK_CAL_PROC proc);

// Fills the text field entries of the window layer's widget table.
struct QX_WIND_WIDGET_PROCS;
void N_TN_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs);

// ---- inside the module (values, keys, layout, drawing) -------------------------------------------

void _N_TN_VALTOTEXT(N_TEXTFIELD *field);
void _N_TN_TEXTTOVAL(N_TEXTFIELD *field);
s32 _N_TN_HANDLE_FILTER(QX_TEXTED *area, s16 event, u16 *key, void *field);
s32 _N_TN_TXT_KEY_FILTER(N_TEXTFIELD *field, u16 *key);
void _N_TN_TXT_CHANGED(N_TEXTFIELD *field, u8 typed);
void _N_TN_CALCRECTS(N_TEXTFIELD *field);
void _N_TN_DRAW(N_TEXTFIELD *field);
void _N_TN_DRAW_UPDATE(N_TEXTFIELD *field);
void _N_TN_HANDLE_FOCUS(N_TEXTFIELD *field);
void _N_TN_HANDLE_DEFOCUS(N_TEXTFIELD *field);
void _N_TN_UPDATE_SLIDER(N_TEXTFIELD *field);
void _N_TN_SMPTE_ARROW_UP(N_TEXTFIELD *field);
void _N_TN_SMPTE_ARROW_DOWN(N_TEXTFIELD *field);
void _N_TN_INCREMENT_MONTH(DT_DATE *date);
void _N_TN_DECREMENT_MONTH(DT_DATE *date);
s32 _N_TN_CONTEXT_SETUP(N_TEXTFIELD *field, s16 menuId, void *menu);
s32 _N_TN_CONTEXT_ITEM(N_TEXTFIELD *field, s16 item, s16 menuId);

s32 N_TN_ASCII_FILTER(u16 *key, N_TEXTFIELD *field);
s32 N_TN_NUM_FILTER(u16 *key, N_TEXTFIELD *field);
s32 N_TN_FLOAT_FILTER(u16 *key, N_TEXTFIELD *field);
s32 N_TN_SMPTE_FILTER(u16 *key, N_TEXTFIELD *field);
s32 N_TN_HEX_FILTER(u16 *key, N_TEXTFIELD *field);
s32 N_TN_DATE_FILTER(u16 *key, N_TEXTFIELD *field);
s32 N_TN_PW_FILTER(u16 *key, N_TEXTFIELD *field);

// The digit cursor (0-8) and the text position of digit 0-7 of "HH:MM:SS:FF".
u16 _N_TN_DIGIT(const N_TEXTFIELD *field);
void _N_TN_SET_DIGIT(N_TEXTFIELD *field, u16 digit);
u32 _N_TN_DIGIT_POS(u16 digit);
void _N_TN_SELECT_DIGIT(N_TEXTFIELD *field, u16 digit);
