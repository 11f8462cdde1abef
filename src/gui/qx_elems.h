// Elements: the items of a window (buttons, labels, pictures, group boxes, progress bars,
// user items, and the widgets of the layer above), each with a kind, an index unique in its
// window, bounds, title, flags and value, driven through its element hook.
//
// Most calls take (window, index): a non-zero index is looked up in the window's list; with
// index 0 the first argument is the element itself (cast to QX_WINDOW *). Built-in controls get
// their hooks at add (qx_gui.h); widgets bind theirs in their own init routines.
//
// Threads: main thread only. Errors: a missing window, element or index makes every call
// answer 0 or null without effect.
#pragma once

#include "qx_hooks.h"
#include "qx_mem.h"
#include "qx_types.h"

struct QX_WINDOW;
struct QX_ELEMENT;
struct QX_GDI;
struct CIcon;

typedef void (*QX_ELEMENT_FOCUS_PROC)(QX_ELEMENT *element, u8 focused);

struct QX_ELEMENT {
  MEM_LLD links;                    // the window's element list, newest at the head
  QX_ELEMENT_FOCUS_PROC focusProc;  // replaces the standard focus ring
  QX_ELEMENT_HOOK hook;             // never null once added
  QX_WINDOW *window;
  QX_ELEMENT *parent;  // filters this element's messages (kQX_ELEM_PROP_PARENT)
  u16 kind;
  u16 index;           // from 1, unique in the window
  u16 subKind;         // user items: also the cursor id they show
  u16 linkedIndex;     // gets the focus for a click here; told of value changes; creation parameter during CREATE
  u16 group;           // radio group, 0 = none
  u16 variant;
  u32 flags;
  u32 maximum;
  u32 value;           // QX_ELEMENT_GETVAL answers the low 16 bits
  u32 step;
  void *menu;
  Rect bounds;         // view coordinates
  Rect focusRect;      // bounds grown by 2
  Rect eraseRect;      // erased and hit-tested by default
  Str255 title;
  RGBColor color;
  RGBColor customColor;  // all zero: the appearance frame pen
  Str63 fontName;
  u16 fontFace;
  u16 fontSize;
  Str63 tooltip;
  void *widget;          // widget or control record
  void *hookData;        // passed with every hook call
  void *ownedWidget;     // heap record a widget init made; the widget frees it on DISPOSE
  u32 widgetWord;
  void *windowUserData;  // given to QX_ELEMENT_ADD (dialog items: the item data)
};

// Element flags.
enum : u32 {
  kQX_ELEM_FLAG_ENABLED = 0x1,
  kQX_ELEM_FLAG_VISIBLE = 0x2,
  kQX_ELEM_FLAG_FOCUSED = 0x4,
  kQX_ELEM_FLAG_IN_FOCUS_LIST = 0x8,
  kQX_ELEM_FLAG_DEFAULT = 0x10,
  kQX_ELEM_FLAG_CANCEL = 0x20,
  kQX_ELEM_FLAG_QUIET_FOCUS = 0x40,
  kQX_ELEM_FLAG_NOT_CLICKABLE = 0x80,
  kQX_ELEM_FLAG_SHADOW_ICON = 0x300,  // 2-bit style
  kQX_ELEM_FLAG_LOCKED = 0x400,
  kQX_ELEM_FLAG_MULTILINE = 0x8000,
  kQX_ELEM_FLAG_OUTLINE = 0x10000,
  kQX_ELEM_FLAG_OUTLINE_MARK = 0x20000,
  kQX_ELEM_FLAG_BLINK = 0x40000,
  kQX_ELEM_FLAG_BLINK_PHASE = 0x80000,
  kQX_ELEM_FLAG_REDRAW_ON_IDLE = 0x100000,  // value changed undrawn; the next idle message draws it
  kQX_ELEM_FLAG_FLAT = 0x200000,
};

// Element kinds.
enum : u16 {
  kQX_ELEM_KIND_PUSH_BUTTON = 1,
  kQX_ELEM_KIND_CHECK_BOX = 2,
  kQX_ELEM_KIND_RADIO_BUTTON = 3,
  kQX_ELEM_KIND_RESOURCE_CONTROL = 4,  // becomes 7
  kQX_ELEM_KIND_USER_ITEM = 5,
  kQX_ELEM_KIND_PICTURE = 6,
  kQX_ELEM_KIND_ICON_BUTTON = 7,
  kQX_ELEM_KIND_LABEL = 8,
  kQX_ELEM_KIND_PROGRESS_BAR = 9,
  kQX_ELEM_KIND_SEPARATOR = 10,
  kQX_ELEM_KIND_GROUP_BOX = 11,
  kQX_ELEM_KIND_LCD = 12,
  kQX_ELEM_KIND_SLIDER = 13,
  kQX_ELEM_KIND_TEXT_FIELD = 14,
  kQX_ELEM_KIND_ROW_VIEW = 15,
  kQX_ELEM_KIND_POPUP = 16,
  kQX_ELEM_KIND_RASTER = 17,
  kQX_ELEM_KIND_COLOR_PICKER = 18,
  kQX_ELEM_KIND_TAB_BAR = 19,
  kQX_ELEM_KIND_LEVEL_METER = 21,
  kQX_ELEM_KIND_DIVIDER = 22,
  kQX_ELEM_KIND_JVQ_BUTTON = 24,
  kQX_ELEM_KIND_GRADIENT_BUTTON = 25,
  kQX_ELEM_KIND_ICON_ITEM = 100,  // becomes 7 with sub-kind 1
};

// Element hook messages.
enum : s16 {
  kQX_ELEM_MSG_DRAW = 1,
  kQX_ELEM_MSG_ERASE = 2,
  kQX_ELEM_MSG_DRAW_FOCUS = 3,
  kQX_ELEM_MSG_KEY = 4,
  kQX_ELEM_MSG_FOCUS_IN = 5,
  kQX_ELEM_MSG_FOCUS_OUT = 6,
  kQX_ELEM_MSG_TRACK = 7,
  kQX_ELEM_MSG_HIT_TEST = 8,
  kQX_ELEM_MSG_WHEEL = 9,
  kQX_ELEM_MSG_CREATE = 10,
  kQX_ELEM_MSG_DISPOSE = 11,
  kQX_ELEM_MSG_IDLE = 12,
  kQX_ELEM_MSG_CURSOR = 13,
  kQX_ELEM_MSG_ENABLE = 14,
  kQX_ELEM_MSG_SHOW = 15,
  kQX_ELEM_MSG_SET_VALUE = 16,
  kQX_ELEM_MSG_GET_VALUE = 17,
  kQX_ELEM_MSG_TITLE_CHANGED = 18,
  kQX_ELEM_MSG_RECT_CHANGED = 20,
  kQX_ELEM_MSG_CONTEXT_SETUP = 21,
  kQX_ELEM_MSG_CONTEXT_ITEM = 22,
  kQX_ELEM_MSG_LINKED_CHANGED = 23,
  kQX_ELEM_MSG_CHILD = 24,
  kQX_ELEM_MSG_SET_PROPERTY = 25,
  kQX_ELEM_MSG_GET_PROPERTY = 26,
};

// Value types of SET_VALUE / GET_VALUE and the typed setters.
enum : u16 {
  kQX_VALTYPE_BYTE = 1,
  kQX_VALTYPE_UBYTE = 2,
  kQX_VALTYPE_S16 = 3,
  kQX_VALTYPE_U16 = 4,
  kQX_VALTYPE_S32 = 5,
  kQX_VALTYPE_U32 = 6,
  kQX_VALTYPE_FLOAT = 7,
  kQX_VALTYPE_TIMECODE = 8,
  kQX_VALTYPE_TIMECODE_SHORT = 9,
  kQX_VALTYPE_HEX = 10,
  kQX_VALTYPE_DATE_OR_TIME = 11,
  kQX_VALTYPE_TIMECODE_RECORD = 12,
  kQX_VALTYPE_DIGITS = 13,
  kQX_VALTYPE_PSTRING = 14,
  kQX_VALTYPE_RGB = 15,
  kQX_VALTYPE_CSTRING = 16,
  kQX_VALTYPE_MAX = 17,
  kQX_VALTYPE_MIN = 18,
  kQX_VALTYPE_STEP = 19,
  kQX_VALTYPE_PAGE = 20,
  kQX_VALTYPE_TIME_OFFSET = 21,
};

// Properties kept or handled by the framework; other numbers belong to widgets.
enum : u16 {
  kQX_ELEM_PROP_PICTURE = 11,
  kQX_ELEM_PROP_MENU = 12,
  kQX_ELEM_PROP_PARENT = 13,
  kQX_ELEM_PROP_VISIBLE = 14,
  kQX_ELEM_PROP_SHADOW_ICON = 15,
  kQX_ELEM_PROP_CLICKABLE = 16,
  kQX_ELEM_PROP_VARIANT = 17,
  kQX_ELEM_PROP_SUB_KIND = 18,
  kQX_ELEM_PROP_GROUP = 19,
  kQX_ELEM_PROP_TITLE = 20,
  kQX_ELEM_PROP_TOOLTIP = 28,
  kQX_ELEM_PROP_BLINK = 29,
  kQX_ELEM_PROP_FONT_SIZE = 30,
  kQX_ELEM_PROP_FONT_FACE = 31,
  kQX_ELEM_PROP_FONT_NAME = 32,
  kQX_ELEM_PROP_PREFERRED_RECT = 36,
  kQX_ELEM_PROP_MAXIMUM = 37,
  kQX_ELEM_PROP_FLAT = 39,
};

// The record behind kQX_ELEM_MSG_CHILD: the parent may change message, value and ptr before
// declining, and the element then gets the changed ones.
struct QX_ELEMENT_CHILD_MSG {
  QX_ELEMENT *element;
  s16 message;
  u16 value;
  void *ptr;
  s32 extra;
  s32 result;  // preset 0
};

// Creation and removal.
QX_ELEMENT *QX_ELEMENT_ADD(QX_WINDOW *window, u16 kind, u16 index, const Rect *bounds, u16 creationParameter,
                           ConstStringPtr title, void *windowUserData);
void QX_ELEMENT_KILL(QX_WINDOW *window, QX_ELEMENT *element);
void QX_ELEMENT_UNUSE(QX_ELEMENT *element);

// Lookup; each takes the head of a window's element list.
QX_ELEMENT *QX_ELEMENT_FIND_BY_INDEX(QX_ELEMENT *list, u16 index);
QX_ELEMENT *QX_ELEMENT_FIND_DEFAULT(QX_ELEMENT *list);
QX_ELEMENT *QX_ELEMENT_FIND_CANCEL(QX_ELEMENT *list);
QX_ELEMENT *QX_ELEMENT_FIND_BY_POINT(QX_ELEMENT *list, Point where);
QX_ELEMENT *QX_ELEMENT_FIND_BY_CLICK(QX_ELEMENT *list, Point where);
u16 _QX_ELEMENT_FIND_FREE(QX_WINDOW *window);

// Queries (window, index; or element, 0).
u16 QX_ELEMENT_GETVAL(QX_WINDOW *window, s16 index);
u8 QX_ELEMENT_GETVIS(QX_WINDOW *window, s16 index);
u8 QX_ELEMENT_GETPOS(QX_WINDOW *window, s16 index, Rect *out);

// Setters.
void QX_ELEMENT_SETVAL(QX_WINDOW *window, s16 index, u16 value);
s32 QX_ELEMENT_SETVAL_BY_TYPE(QX_WINDOW *window, s16 index, u16 type, void *value);
s32 QX_ELEMENT_GETVAL_BY_TYPE(QX_WINDOW *window, s16 index, u16 type, void *result);
u16 QX_ELEMENT_FLIP(QX_WINDOW *window, s16 index);
// Dialog shorthands: a number field's value, a box's state.
inline u32 qx_element_u32(QX_WINDOW *window, s16 index) {
  u32 v = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(window, index, kQX_VALTYPE_U32, &v);
  return v;
}
inline void qx_element_set_u32(QX_WINDOW *window, s16 index, u32 v) {
  QX_ELEMENT_SETVAL_BY_TYPE(window, index, kQX_VALTYPE_U32, &v);
}
inline bool qx_element_on(QX_WINDOW *window, s16 index) { return QX_ELEMENT_GETVAL(window, index) != 0; }
inline void qx_element_set_on(QX_WINDOW *window, s16 index, bool on) { QX_ELEMENT_SETVAL(window, index, on ? 1 : 0); }
void QX_ELEMENT_HILITESHORT(QX_WINDOW *window, s16 index);
void QX_ELEMENT_SETVIS(QX_WINDOW *window, s16 index, u8 visible);
void QX_ELEMENT_SETSTATE(QX_WINDOW *window, s16 index, u8 enabled);
void QX_ELEMENT_SETPOS_EXTENDED(QX_WINDOW *window, s16 index, const Rect *bounds, u8 redraw);
u8 QX_ELEMENT_SET_PROPERTY(QX_WINDOW *window, s16 index, u16 property, void *ptr);
u8 QX_ELEMENT_GET_PROPERTY(QX_WINDOW *window, s16 index, u16 property, void *out);
u8 QX_ELEMENT_SET_PROPERTY_BY_VAL(QX_WINDOW *window, s16 index, u16 property, s32 value);
void QX_ELEMENT_SETSHADOWICON(QX_WINDOW *window, s16 index, u8 style);
void QX_ELEMENT_SETVARIANT(QX_WINDOW *window, s16 index, u16 variant);
void QX_ELEMENT_SETGROUP(QX_WINDOW *window, s16 index, u16 group);
// Icon buttons: entry slot (0-8) of the icon set becomes icon; answers the entry it replaced,
// which is the caller's own again (null for other kinds or a bad slot).
CIcon *QX_ELEMENT_SETICON(QX_WINDOW *window, s16 index, s16 slot, CIcon *icon);
void QX_ELEMENT_SETBAR(QX_WINDOW *window, s16 index, float value, float maximum);

// Drawing.
void QX_ELEMENT_DRAW(QX_ELEMENT *element);
void QX_ELEMENT_UNDRAW(QX_ELEMENT *element);
void _QX_ELEMENT_DRAW_ONE(QX_ELEMENT *element);
void _QX_ELEMENT_DRAW_ALL(QX_ELEMENT *first);
void _QX_ELEMENT_DRAW_FOCUS(QX_ELEMENT *element);
void _QX_ELEMENT_ERASE_BACKGROUND(QX_WINDOW *window, QX_GDI *gdi, QX_ELEMENT *element, Rect area);
void _QX_ELEMENT_SETTEXT(QX_WINDOW *window, s16 index, ConstStringPtr text);

// Messages and input.
s32 QX_ELEMENT_DISPATCH_MESSAGE(QX_ELEMENT *element, s16 message, u16 value, void *ptr, s32 extra);
void QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT *element, u8 byUser);
// The element's window hook hears message about the element (its index and record); 0 without
// a window or hook.
s32 _QX_ELEMENT_TELL_WINDOW(QX_ELEMENT *element, s16 message, s16 p2, void *ptr);
void _QX_ELEMENT_SETFOCUS(QX_ELEMENT *element, u8 on);
u8 _QX_ELEMENT_KEY(QX_ELEMENT *element, u16 key);
u8 _QX_ELEMENT_TRACK(QX_ELEMENT *element, Point *local);
s16 _QX_ELEMENT_DETERMIN_CURSOR(QX_ELEMENT *element, Point *local);
QX_ELEMENT_HOOK_FN _QX_ELEMENT_DUMMY_HOOK;

// The hook QX_ELEMENT_ADD binds to a kind below 26 (the built-in controls install theirs from
// _QXGUI_INIT); null puts the no-op hook back. Other kinds always get the no-op hook.
void _QX_ELEMENT_SET_KIND_HOOK(u16 kind, QX_ELEMENT_HOOK hook);
