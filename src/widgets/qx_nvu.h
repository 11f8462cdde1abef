// Level meter: an element (kind 21) showing a level against up to three zone thresholds, as
// a segmented bar (horizontal, or vertical filling upward) or as a needle over a scale. The
// owner sets target levels through the element's value; the idle pass moves the display
// toward the target (rise and fall factors) and holds a peak mark for some seconds.
//
// Threads: main thread only. Errors: no element, a zero first threshold or no memory make
// N_VU_INIT answer null.
#pragma once

#include "qx_date.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;
struct QX_PEN;

enum : u32 {
  kN_VU_HORIZONTAL = 0x1,
  kN_VU_PEAK_HOLD = 0x2,
  kN_VU_SWAP_COLORS = 0x4,  // zone 1 red, zone 3 green
  kN_VU_NEEDLE = 0x10,
};

enum : u16 {
  kN_VU_PROP_COLOR_ZONE1 = 21,
  kN_VU_PROP_COLOR_ZONE2 = 22,
  kN_VU_PROP_COLOR_ZONE3 = 23,
  kN_VU_PROP_PEAK_HOLD = 25,
  kN_VU_PROP_FALL = 26,
  kN_VU_PROP_RISE = 48,
};

struct N_LEVELMETER {
  QX_ELEMENT *element;
  u16 zones;
  u16 fall;
  u16 rise;
  QX_PEN *lit[3];
  QX_PEN *unlit[3];
  u32 style;
  u32 minimum;
  u32 threshold[3];
  u32 peak;
  u32 peakCap;
  u32 peakHold;  // seconds
  u32 target;
  u32 drawnValue;
  u32 drawnPeak;
  u8 fullDrawing;
  QXT_TIME peakExpiry;
  s16 pivotY, pivotX;  // element-relative
  u16 needleLength;
  double startAngle, endAngle;  // from straight up; end = -start
};

N_LEVELMETER *N_VU_INIT(N_LEVELMETER *meter, QX_WINDOW *window, u16 index, u32 style, u32 minimum, u32 threshold1,
                        u32 threshold2, u32 threshold3);
void N_VU_SET_COLOR(N_LEVELMETER *meter, u16 zone, const RGBColor *rgb);
// The zone (1-3) a level falls in.
u16 _N_VU_ZONE(const N_LEVELMETER *meter, u32 level);
QX_ELEMENT_HOOK_FN _N_VU_ELEMENT_HOOK;
