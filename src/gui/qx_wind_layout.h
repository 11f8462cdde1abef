// Window layout language: a small program of integer codes that cuts a rectangle into parts
// (margins, group boxes, splits by size or percent, equal parts, fixed cells, a centred part,
// a split that follows a divider element) and moves each named element into its part.
//
// A layout is an array of 32-bit codes read left to right; each node starts with its code,
// then its arguments, then its sub-layouts (nodes again). The rectangle given is read and
// written: on return it tells how far the content reached. A malformed program (a bad side,
// too few codes) places what it can; reading past the end yields codes that end each node.
//
// Threads: main thread only, usually from the window's hook when its size changes.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "qx_types.h"

struct QX_WINDOW;

enum : s32 {
  kQX_LAYOUT_ELEMENT = 0,  // element index (0 = leave the part empty)
  kQX_LAYOUT_GROUP = 1,    // group box index, sub-layout
  kQX_LAYOUT_MARGINS = 2,  // left, top, right, bottom, sub-layout
  kQX_LAYOUT_SPLIT = 3,    // side, unit, size, [minimum when percent], minimum rest, first, rest
  kQX_LAYOUT_EQUAL = 4,    // side, count, leading gap, count sub-layouts
  kQX_LAYOUT_CELLS = 5,    // side, count, cell size, count sub-layouts
  kQX_LAYOUT_CENTER = 6,   // side, middle size, middle, near outer part, far outer part
  kQX_LAYOUT_DIVIDER = 7,  // side, divider index, minimum size, minimum rest, first, rest
  kQX_LAYOUT_LEFT = 8,
  kQX_LAYOUT_TOP = 9,
  kQX_LAYOUT_RIGHT = 10,
  kQX_LAYOUT_BOTTOM = 11,
  kQX_LAYOUT_PIXELS = 12,
  kQX_LAYOUT_PERCENT = 13,
};

// Runs one node (and through it the whole program). r null: the window's content rectangle.
void QX_WIND_LAYOUT(QX_WINDOW *window, Rect *r, std::initializer_list<s32> codes);
void QX_WIND_LAYOUT_ARRAY(QX_WINDOW *window, Rect *r, const s32 *codes, size_t count);
// The interpreter of one node at *cursor; advances the cursor over what it consumes.
void _QX_WIND_LAYOUT_RECT(QX_WINDOW *window, Rect *r, const s32 *codes, size_t count, size_t *cursor);
