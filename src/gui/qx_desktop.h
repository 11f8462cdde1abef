// Desktop and screens: the record of the attached screens (rectangle, available rectangle,
// depth, pixel format and depth class of each; the union; the main screen's available
// rectangle), the screen geometry it writes into `ap`, and the depth of each view's drawing
// context chosen from the screens the view covers.
//
// Model: the screens come from the window server stand-in (wm.h), which reports grey screens
// as 32 plus their depth. Threads: main thread only.
#pragma once

#include "qx_types.h"

struct QX_VIEW;

constexpr int kQX_DESKTOP_MAX_SCREENS = 16;

struct QX_DESKTOP_SCREEN {
  u16 width, height;
  Rect bounds;
  Rect available;
  u16 depth;
  u16 pixelFormat;
  u16 depthClass;
  u8 main;
};

struct QX_DESKTOP {
  QX_DESKTOP_SCREEN screens[kQX_DESKTOP_MAX_SCREENS];
  u16 count;
  Rect unionRect;
  Rect mainAvailable;
  u8 displayManager;
};

const QX_DESKTOP *QX_DESKTOP_GET();
void QX_DESKTOP_GET_RECT(Rect *out);
u16 QX_DESKTOP_SCREEN_COUNT();
u8 QX_DESKTOP_CHANGED();
u8 QX_DESKTOP_APPLY_TO_VIEW(QX_VIEW *view);
void QX_DESKTOP_UPDATE();
void _QX_DESKTOP_INIT();
void _QX_DESKTOP_ACTIVATE();
void _QX_DESKTOP_IDLE();
void _QX_DESKTOP_KILL();
