// What the window server's X11 back end and its core share. Main thread unless said.
#pragma once

#include <string>
#include <vector>

#include "wm.h"

struct WM_WINDOW {
  u32 serial;          // never reused: the X back end names windows by it across threads
  u16 frame;
  u32 attributes;
  Rect content;        // global
  GWorldPtr store;     // structure-sized, 32-bit
  GrafPort port;       // the content part of store
  std::string title;
  bool visible, hilite, collapsed;
  float alpha;
  RGBColor contentColor;
  void *refCon;
  MacRegion update;    // content-local
  bool updatePosted, inUpdate;
  // The content is not filled yet: it takes the content colour at its first drawing or read
  // (drawn into, composed, presented, written), so a window never drawn never touches its store.
  bool blank;
  bool frameDue;  // the frame's pixels are painted when next read (composed, written)
  WM_WINDOW *drawerOf;  // the parent a drawer opens beside, or null
  u16 role;             // kWM_ROLE_*
  WM_WINDOW *owner;     // what a floating window or dialog belongs to, or null
  s16 minWidth, minHeight, maxWidth, maxHeight;  // 0: no limit
};

// The windows, front to back, and whether one shows now (a drawer only with its parent).
const std::vector<WM_WINDOW *> &_WM_WINDOWS();
bool _WM_SHOWN(const WM_WINDOW *w);
// Paints the menu-bar strip (the installed proc's titles) into a rectangle of a world.
void _WM_PAINT_MENU_BAR(GWorldPtr world, const Rect &local);
// The window's X11 parts go at once (it is being disposed).
void _WM_X11_FORGET(WM_WINDOW *w);
// X11: the part at a global point as the X server sees it (the window the pointer was last
// in first); false to fall back to the server's own stacking.
bool _WM_X11_FIND(Point where, WindowRef *window, s16 *part);
bool _WM_X11_STRIP_AT(Point where, Rect *strip);
void _WM_X11_SYNC();
std::string _WM_PROGRAM_NAME();
// The cursor image of an id (false: the arrow).
bool _WM_CURSOR_IMAGE(s16 id, u16 image[16], u16 mask[16], Point *hotSpot);

// The X11 back end (wm_x11.cpp). Open answers false with a reason when there is no display.
bool _WM_X11_OPEN(std::string *why);
void _WM_X11_CLOSE();
// Sends what changed since the last call: with layout, the X windows are first brought to the
// server's windows (made, mapped, moved, stacked, titled); then the changed rectangles of each
// go to the X server, with one flush.
void _WM_X11_PRESENT(bool layout);
// The X connection's descriptor for the service thread's poll, -1 without one.
int _WM_X11_FD();
// Service thread: turns the queued X events into loop events (exposures are marked for the
// next present).
void _WM_X11_PUMP();
// The screens changed: windows are made again for the new list.
void _WM_X11_SCREENS_CHANGED();
// The X server's screens (RandR's monitors, else Xinerama's, else the root); with
// onlyWhenChanged, false unless RandR told of a change since the last read. Main thread.
bool _WM_X11_READ_SCREENS(std::vector<WM_SCREEN> *out, bool onlyWhenChanged);
// Any thread: through the installed report proc.
void _WM_REPORT(const char *text, s32 code, const std::string &place, bool fatal);

// Core services the back end calls. The posters stamp the current tick; any thread.
LOOP_EVENT _WM_EVENT(u32 eventClass, u32 kind, u32 has);
void _WM_POST_MOUSE(u32 kind, Point where, u16 button, u32 modifiers);  // a button for kinds 1, 2
// The same, stamped with the tick at which the user acted, not when the event was read.
void _WM_POST_MOUSE_AT(u32 kind, Point where, u16 button, u32 modifiers, u32 tick);
// The tick of an input event the display server stamped at `serverMs` (its own millisecond
// clock), read at tick `now`: the server's time moved onto ours by the distance between the two
// clocks at the first event, so that input keeps the spacing the hand gave it (a double click
// is counted as made, however late a busy program reads either click). A result over two
// seconds from `now` either way (a server that started again, a clock that wrapped) takes the
// distance anew. The caller serialises.
struct WM_SERVER_CLOCK {
  bool known = false;
  u32 delay = 0;  // in ticks: our tick minus the server's time in ticks
};
u32 _WM_TICK_OF_SERVER_TIME(WM_SERVER_CLOCK *clock, u32 serverMs, u32 now);
void _WM_POST_WHEEL(Point where, s32 delta, u16 axis, u32 modifiers);
void _WM_POST_KEY(u32 kind, u32 keyCode, u8 charCode, u32 modifiers);
void _WM_POST_APPL(u32 kind);
void _WM_NOTE_POINTER(Point where, bool down, u32 modifiers);  // any thread
void _WM_WAKE_MAIN();  // any thread: the main thread runs the server's pending work
void _WM_PRESENT_DUE();  // any thread: the main loop's next pass presents
// The content rectangles (local) of the window that drawing changed since the last take, and
// whether the menu-bar strips changed. Main thread.
void _WM_TAKE_DAMAGE(const WM_WINDOW *w, std::vector<Rect> *out);
bool _WM_TAKE_STRIP_DAMAGE();
void _WM_POKE_SERVICE();  // main thread: the service thread reads events Xlib already queued
