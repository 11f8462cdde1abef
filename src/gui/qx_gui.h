// Built-in controls: push buttons (plain and gradient), check boxes, radio buttons, icon
// buttons, branded picture buttons, pictures, labels, progress bars, separators and group
// boxes. Each is an element (qx_elems.h) whose element hook is one of the QXGUI hooks below,
// bound by element kind when the element is added; _QXGUI_INIT hands them to the element
// layer's kind table.
//
// Model: a hook draws its control with the view's appearance pens, tracks the mouse while a
// button is held, converts values, sizes the control to its title and loads (and frees) its
// icons or pictures. A click's final effect (closing a dialog, flipping a check box) is the
// window's standard handling of the element hit; tracking itself never changes a value for
// good. Button values: 0 off, 1 on, 2 mixed, 3 to 5 pressed from 0, 1 or 2 (only while the
// mouse is held inside, and during QX_ELEMENT_HILITESHORT).
//
// Threads: main thread only. Errors: a creation that cannot allocate its icon set, finds no
// 'JVQB' resource or no picture answers 1 and the element layer removes the element; icons
// and pictures that fail to load are simply not drawn.
#pragma once

#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_res.h"
#include "qx_types.h"

// Element property of check boxes and radio buttons: a byte, bit 0 = kQX_ELEM_FLAG_MULTILINE.
constexpr u16 kQX_ELEM_PROP_MULTILINE = 47;

// Button values.
enum : u32 {
  kQXGUI_VALUE_OFF = 0,
  kQXGUI_VALUE_ON = 1,
  kQXGUI_VALUE_MIXED = 2,
  kQXGUI_VALUE_PRESSED = 3,      // from 0
  kQXGUI_VALUE_PRESSED_ON = 4,   // from 1
  kQXGUI_VALUE_PRESSED_MIXED = 5,  // from 2
};

// Ticks a button is held before its menu opens (or the window hears BUTTON_HELD).
constexpr s32 kQXGUI_HOLD_TICKS = 30;

// Entries of an icon set (icon buttons: by value and enabled state; branded buttons: 0 normal,
// 2 on, 4 mixed, 6 pressed).
constexpr int kQXGUI_ICON_ENTRIES = 9;

// The hook data of icon and branded buttons; allocated zeroed at creation, freed at disposal.
struct QXGUI_ICON_SET {
  CIconHandle icon[kQXGUI_ICON_ENTRIES];
  PicHandle picture[kQXGUI_ICON_ENTRIES];
  u8 shared[kQXGUI_ICON_ENTRIES];  // non-zero: not freed with the set
  u8 fromItem;                     // the icon came from an icon item of a dialog item list
  s16 width, height;               // image size
  QX_GDI composite;                // branded buttons with pictures: a 32-bit offscreen
};

// Drawing procedure of _QXGUI_BUT_DRAW: called inside the window's entered context.
using QXGUI_DRAW_FN = void(QX_GDI *gdi, QX_ELEMENT *element, u8 colour);
typedef QXGUI_DRAW_FN *QXGUI_DRAW_PROC;

// Element hooks.
QX_ELEMENT_HOOK_FN QXGUI_BUT_NORMAL;   // kinds 1, 25
QX_ELEMENT_HOOK_FN QXGUI_BUT_CHECK;    // kind 2
QX_ELEMENT_HOOK_FN QXGUI_BUT_RADIO;    // kind 3
QX_ELEMENT_HOOK_FN QXGUI_BUT_ICON;     // kind 7
QX_ELEMENT_HOOK_FN QXGUI_BUT_JVQ;      // kind 24
QX_ELEMENT_HOOK_FN QXGUI_ITM_PICTURE;  // kind 6
QX_ELEMENT_HOOK_FN QXGUI_ITM_GROUP;    // kinds 8-11

// The hook of a built-in kind, or null for kinds the controls do not serve.
QX_ELEMENT_HOOK _QXGUI_KIND_HOOK(u16 kind);
// Hands the hooks to the element layer's kind table.
void _QXGUI_INIT();

// Shared operations.
void _QXGUI_BUT_DRAW(QX_ELEMENT *element, QXGUI_DRAW_PROC drawProc);
QX_ELEMENT_HOOK_FN _QXGUI_BUT_TRACK;
void QXGUI_ELEM_SETCOLOR(QX_ELEMENT *element, u8 colour);

// Drawing procedures.
QXGUI_DRAW_FN _QXGUI_BUT_NORMAL_DRAW_DO;
QXGUI_DRAW_FN _QXGUI_BUT_CHECK_DRAW_ALL;
QXGUI_DRAW_FN _QXGUI_BUT_CHECK_DRAW_VAL;
QXGUI_DRAW_FN _QXGUI_BUT_CHECK_BLINK_DO;
QXGUI_DRAW_FN _QXGUI_BUT_ICON_DRAW_DO;
QXGUI_DRAW_FN _QXGUI_BUT_JVQ_DRAW_DO;
QXGUI_DRAW_FN _QXGUI_ITM_PICTURE_DRAW_DO;
QXGUI_DRAW_FN _QXGUI_ITM_LABEL_DRAW_DO;
QXGUI_DRAW_FN _QXGUI_ITM_GROUP_DRAW_DO;
QXGUI_DRAW_FN _QXGUI_ITM_SEPERATOR_DRAW_DO;
QXGUI_DRAW_FN _QXGUI_ITM_PROGBAR_DRAW_ALL;
QXGUI_DRAW_FN _QXGUI_ITM_PROGBAR_DRAW_VAL;

// Title and mark painters.
void _QXGUI_BUT_NORMAL_DRAW_TEXT(QX_GDI *gdi, QX_ELEMENT *element);
void _QXGUI_BUT_CHECK_DRAW_TEXT(QX_GDI *gdi, QX_ELEMENT *element);
void _QX_GUI_DRAW_CHECK_CLASSIC(QX_GDI *gdi, QX_ELEMENT *element, Rect *box, u8 colour);
void _QX_GUI_DRAW_RADIO_CLASSIC(QX_GDI *gdi, QX_ELEMENT *element, Rect *box, u8 colour);
