// LCD display: a read-only element (kind 12) imitating a segment display of up to 16 cells,
// drawn lit over dimly drawn unlit segments, with blinking colons for timecode or minus
// signs for dates. Values arrive through the element's typed value interface: numbers,
// timecode, dates, hexadecimal, text and raw cell codes.
//
// Threads: main thread only. Errors: no window, no element or no memory make N_LC_INIT
// answer null; the other calls accept a null record and do nothing.
#pragma once

#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;
struct QX_PEN;

enum : u8 {
  kN_LC_STYLE_DIGITS = 0,
  kN_LC_STYLE_TIMECODE = 1,
  kN_LC_STYLE_DATE = 2,
  kN_LC_STYLE_DIGITS_KEEP = 3,  // alphanumeric cells
};

constexpr u8 kN_LC_BLANK = 17;
constexpr u8 kN_LC_MINUS = 16;

struct N_LCD {
  QX_ELEMENT *element;  // null once disposed
  Rect cell[16];
  Rect separator[5];
  u8 style;
  u8 digits;
  u16 separators;
  u8 code[16];
  QX_PEN *background, *unlit, *lit;
  u8 blinkPhase;  // last drawn
};

N_LCD *N_LC_INIT(N_LCD *rec, QX_WINDOW *window, s16 index, u8 style, s16 digits, const RGBColor *colour, u8 frame);
void N_LC_SETVAL_LONG(N_LCD *lcd, u32 value);
void N_LC_SETVAL_BCD(N_LCD *lcd, const u8 *codes, s16 count);
void N_LC_GETVAL_STR(const N_LCD *lcd, StringPtr out);
// Segment bits of a cell code in a style (0: blank).
u16 _N_LC_SEGMENTS(u8 code, u8 style);
QX_ELEMENT_HOOK_FN _N_LC_ELEMENT_HOOK;
