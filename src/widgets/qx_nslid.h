// Sliders and scroll bars: one widget behind every scroll bar and slider of the GUI. N_SL_INIT
// turns a window element into a slider (kQX_ELEM_KIND_SLIDER) whose element hook lays out the
// arrows, track and thumb from the element's bounds, draws them with the appearance pens, and
// serves keys, the wheel and the typed value messages. N_SL_HANDLE tracks a mouse press.
//
// The value, the maximum and the line step live in the element (value, maximum, step); the rest
// lives in N_SLIDER. Values run from 0 to the maximum. Every change the slider makes itself is
// reported once through QX_ELEMENT_DISPATCH_VALCHANGED: by-user 1 for mouse, keys and wheel, 0
// for set-value messages. Key, wheel and set-value changes are drawn on the next idle message
// (kQX_ELEM_FLAG_REDRAW_ON_IDLE); mouse changes at once.
//
// Threads: main thread only; tracking loops run nested in the event loop and keep the idle step
// going. Errors: init answers null for a null window, a missing element or no memory; the other
// calls do nothing for a null slider or one whose element is gone.
#pragma once

#include "qx_elems.h"
#include "qx_res.h"
#include "qx_types.h"

struct QX_WINDOW;
struct N_SLIDER;

// Called with the slider after every drawing of its thumb (for styles 0 and 1 in place of the
// value label).
typedef void (*N_SL_PROC)(N_SLIDER *slider);

struct N_SLIDER {
  QX_ELEMENT *element;  // cleared on dispose
  Rect incArrow;        // pressing it raises the value
  Rect decArrow;        // pressing it lowers the value
  Rect track;           // the area the thumb moves in
  Rect thumb;           // recomputed before every drawing and hit test
  u16 style;            // kN_SL_STYLE_*
  u16 barWidth;         // thickness across the direction of travel, pixels
  u16 pixelsPerStep;    // kN_SL_PROP_PIXELS_PER_STEP; sizes the proportional thumb
  u32 pageStep;         // kQX_VALTYPE_PAGE
  u32 secondMax;        // vertical maximum of the pad style
  u32 secondValue;      // vertical value of the pad style
  s32 zeroOffset;       // subtracted from the shown value (kQX_VALTYPE_TIME_OFFSET)
  u8 fixedThumb;        // nonzero: scroll-bar thumbs keep the fixed size
  u16 wheelStep;        // kN_SL_PROP_WHEEL_STEP
  CIconHandle thumbIcon;  // drawn as the thumb and freed with the slider when set
  s16 thumbIconWidth, thumbIconHeight;
  N_SL_PROC proc;
  // kept for the owner: the row view stores itself and whether its window is active
  void *userData;
  u8 windowActive;
};

// Styles.
enum : u16 {
  kN_SL_STYLE_V_FINE = 0,    // vertical, one pixel per value, grows upward, +/- arrows
  kN_SL_STYLE_H_FINE = 1,    // horizontal, one pixel per value, +/- arrows
  kN_SL_STYLE_V_SCROLL = 2,  // vertical scroll bar, grows downward
  kN_SL_STYLE_H_SCROLL = 3,  // horizontal scroll bar
  kN_SL_STYLE_H_SLIDER = 4,  // horizontal slider, 33-px thumb, no arrows
  kN_SL_STYLE_PAD = 5,       // two-dimensional pad: value across, second value down
  kN_SL_STYLE_H_KNOB = 6,    // horizontal knob on a 2-px groove
  kN_SL_STYLE_V_KNOB = 7,    // vertical knob on a 2-px groove, grows upward
};

// Element properties of a slider (QX_ELEMENT_SET_PROPERTY, pointer to a u16).
enum : u16 {
  kN_SL_PROP_PIXELS_PER_STEP = 38,  // redraws the slider
  kN_SL_PROP_WHEEL_STEP = 44,
};

// Bar widths of N_SL_INIT.
constexpr u16 kN_SL_BAR_WIDTH = 16;
constexpr u16 kN_SL_BAR_WIDTH_SLIDER = 10;  // style 4

// Binds element `index` of `window` as a slider to `slider`, or to a zero-filled record owned
// by the element when `slider` is null. Value 0, line step 1, page step 1; the title (or null)
// is copied, cut to 255 characters. Answers the record or null.
N_SLIDER *N_SL_INIT(N_SLIDER *slider, QX_WINDOW *window, ConstStringPtr title, s16 index, u16 style, u32 maximum,
                    s32 zeroOffset, N_SL_PROC proc);
// The same with the caller's bar width.
N_SLIDER *N_SL_INIT_BIG(N_SLIDER *slider, QX_WINDOW *window, ConstStringPtr title, s16 index, u16 style,
                        u32 maximum, s32 zeroOffset, N_SL_PROC proc, s16 barWidth);

// Set the maximum (a value above it is lowered), the value (held at the maximum) and the page
// step through the slider's own hook (kQX_ELEM_MSG_SET_VALUE).
void N_SL_SETMAX(N_SLIDER *slider, u32 maximum);
void N_SL_SETVAL(N_SLIDER *slider, u32 value);
void N_SL_SETPAGESIZE(N_SLIDER *slider, u32 page);
u32 N_SL_GETVAL(N_SLIDER *slider);

// Tracks a mouse press that has just happened on the slider (arrows repeating, page areas,
// thumb) until the button is released; answers the value afterwards.
u32 N_SL_HANDLE(N_SLIDER *slider);

// The element hook; hookData is the slider.
QX_ELEMENT_HOOK_FN _N_SL_ELEMENT_HOOK;

// Layout of arrows, track, thumb, erase and focus rectangles from the element bounds.
void _N_SL_SETPOS(N_SLIDER *slider);
// Recomputes the thumb rectangle; answers whether a thumb is shown.
u8 _N_SL_CALCTHUMP(N_SLIDER *slider);
// Redraws the thumb (and the track around it) at once.
void _N_SL_DRAW_THUMB(N_SLIDER *slider);
