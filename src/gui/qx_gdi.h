// Drawing contexts: every pixel the framework draws goes through a QX_GDI, which wraps one
// port of the drawing stand-in (a window's port or an offscreen world) with the state the
// framework keeps itself: text settings (font, size, face), the pen attributes last applied, the clip
// rectangle and the pen position.
//
// Drawing is bracketed: GDI_ENTER takes the one program-wide re-entrant drawing lock, makes
// the context's port current and the context current (gCURGDI); GDI_LEAVE undoes that, and
// marks what was drawn into a window's port for the screen (WM_PORT_DRAWN). Every
// drawing call first runs _GDI_CHECKGDI, which refuses (with a beep) a context that is not
// the current one, and silently refuses while the context's draw lock is up or in no-GUI
// mode. The override (GDI_SET_OVERRIDE) sends all drawing into one context whatever context
// the drawing code names.
//
// Threads: any thread may draw; the lock serialises drawing from enter to leave, and enters
// and leaves pair on one thread in last-in first-out order. Drawing calls report nothing to
// their callers.
#pragma once

#include "gfx.h"
#include "qx_async.h"
#include "qx_gdi_pen.h"
#include "qx_types.h"

// Context flags.
enum : u16 {
  kQX_GDI_FLAG_COLOR = 1,      // colour context (cleared for a one-bit offscreen)
  kQX_GDI_FLAG_OFFSCREEN = 2,  // owns an offscreen world and its pixels
};

// Classic colour constants of GDI_COLOR_2_RGB / GDI_FORE_COLOR.
enum : s16 {
  kQX_GDI_WHITE = 30,
  kQX_GDI_BLACK = 33,
  kQX_GDI_YELLOW = 69,
  kQX_GDI_MAGENTA = 137,
  kQX_GDI_RED = 205,
  kQX_GDI_CYAN = 273,
  kQX_GDI_GREEN = 341,
  kQX_GDI_BLUE = 409,
};

// Copy modes of GDI_COPYBITS_EXTENDED.
enum : u16 {
  kQX_GDI_COPY_PLAIN = 0,      // fore black, back white
  kQX_GDI_COPY_COLORISE = 1,   // fore and back from the caller
  kQX_GDI_COPY_INVERT = 2,     // inverted source copy, fore black, back white
  kQX_GDI_COPY_SCREEN = 0x80,  // source is the main screen
};

struct QX_GDI {
  s32 enterCount;
  Rect bounds;
  Point penPos;
  Rect clip;  // all zero: none of the framework's own
  Str63 fontName;
  s16 face;
  s16 size;
  u16 flags;
  u16 drawLock;
  u8 *base;
  u16 rowBytes;
  u16 format;
  u16 depthClass;
  u16 depth;
  QX_PEN *selected;
  QX_PEN *privatePen;
  QX_PEN_ATTR cache;
  CGrafPtr port;
  GDHandle device;
  PixMapHandle pixmap;
  GWorldPtr world;
  CTabHandle ctab;
};

struct QX_GDI_SAVE {
  CGrafPtr port;
  GDHandle device;
  RGBColor back;
  QX_GDI *gdi;
};

void _GDI_INIT(QX_GDI *gdi);
void _GDI_KILL(QX_GDI *gdi);

void GDI_ENTER(QX_GDI *gdi, QX_GDI_SAVE *save);
// An enter to measure text or set the context's state, not to draw: a window's content is not
// filled for it (the drawing stand-in fills it at the first drawing call); left with GDI_LEAVE.
void GDI_ENTER_TO_MEASURE(QX_GDI *gdi, QX_GDI_SAVE *save);
void GDI_LEAVE(QX_GDI *gdi, QX_GDI_SAVE *save);
QX_GDI *GDI_GET_CURRENT();
u8 GDI_SET_OVERRIDE(QX_GDI *gdi);
u8 GDI_IS_OVERIDE();
void GDI_SET_DRAW_LOCK(QX_GDI *gdi, u8 lock);
u8 _GDI_CHECKGDI(QX_GDI **gdi);

void GDI_RESTORE_CLIP(QX_GDI *gdi);
void GDI_SET_CLIP_RECT(QX_GDI *gdi, const Rect *r);
u8 GDI_GET_CLIP_RECT(QX_GDI *gdi, Rect *out);

void GDI_SET_TEXT_SPECS(QX_GDI *gdi, ConstStringPtr fontName, s16 face, s16 size);
s16 GDI_GET_TEXT_WIDTH(QX_GDI *gdi, ConstStringPtr text);

void GDI_SET_FORE_RGB(QX_GDI *gdi, u16 red, u16 green, u16 blue);
void GDI_FORE_COLOR(QX_GDI *gdi, s16 classic);
void GDI_SET_HILITE_RGB(QX_GDI *gdi);
void GDI_SET_HILITE_INV_RGB(QX_GDI *gdi);
void GDI_SET_PENSIZE(QX_GDI *gdi, s16 width, s16 height);
void GDI_SET_PENMODE(QX_GDI *gdi, s16 mode);
void GDI_SET_PENPAT(QX_GDI *gdi, s16 pattern);
void GDI_GET_FORE(QX_GDI *gdi, RGBColor *out);

RGBColor GDI_COLOR_2_RGB(s16 classic);
void GDI_RGB_INVERT(RGBColor *c);
void GDI_GET_HILITE_COLOR(RGBColor *out);
void GDI_GET_HILITE_INV_COLOR(RGBColor *out);
void _GDI_GET_SYS_HILITE_COLOR(RGBColor *out);
s16 GDI_RGB_LIGHTNESS(const RGBColor *c);
void GDI_FADE_RGB(const RGBColor *in, RGBColor *out, s16 percent);
// Contrast of two colours as the accessibility guidelines define it: 1 (equal) to 21 (black
// on white), from their relative luminance.
double GDI_RGB_CONTRAST(const RGBColor &a, const RGBColor &b);
// The wanted colour, mixed towards white or black (whichever reads better on the background)
// just far enough to reach a contrast of 4.5 against it; unchanged when it already does.
RGBColor GDI_RGB_READABLE(const RGBColor &wanted, const RGBColor &background);

void GDI_COPYBITS_EXTENDED(QX_GDI *src, QX_GDI *mask, QX_GDI *dst, Rect srcRect, Rect dstRect, u8 dither,
                           u16 mode, const RGBColor *fore, const RGBColor *back);

// The drawing lock (made by _QX_PEN_INIT); null before.
QX_MUTEX_CELL *_GDI_CRIT_SECT();
void _GDI_MAKE_CRIT_SECT();
