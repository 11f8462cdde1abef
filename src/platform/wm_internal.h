// What the window server's X11 back end and its core share. Main thread unless said.
#pragma once

#include <string>

#include "wm.h"

// The X11 back end (wm_x11.cpp). Open answers false with a reason when there is no display.
bool _WM_X11_OPEN(std::string *why);
void _WM_X11_CLOSE();
// Shows the composed pictures of every screen that changed since the last call.
void _WM_X11_PRESENT();
// Reads back what the X server shows for a screen (32-bit world, caller disposes); null when
// it cannot.
GWorldPtr _WM_X11_READ_SCREEN(u16 index);
// The X connection's descriptor for the service thread's poll, -1 without one.
int _WM_X11_FD();
// Service thread: turns the queued X events into loop events (and presents after exposures).
void _WM_X11_PUMP();
// The screens changed: windows are made again for the new list.
void _WM_X11_SCREENS_CHANGED();
// Any thread: through the installed report proc.
void _WM_REPORT(const char *text, s32 code, const std::string &place, bool fatal);

// Core services the back end calls. The posters stamp the current tick; any thread.
LOOP_EVENT _WM_EVENT(u32 eventClass, u32 kind, u32 has);
void _WM_POST_MOUSE(u32 kind, Point where, u16 button, u32 modifiers);  // a button for kinds 1, 2
void _WM_POST_WHEEL(Point where, s32 delta, u16 axis, u32 modifiers);
void _WM_POST_KEY(u32 kind, u32 keyCode, u8 charCode, u32 modifiers);
void _WM_POST_APPL(u32 kind);
void _WM_NOTE_POINTER(Point where, bool down, u32 modifiers);  // any thread
void _WM_WAKE_MAIN();  // any thread: the main thread runs the server's pending work
void _WM_PRESENT_DUE();  // any thread: the main thread presents the screens again
void _WM_POKE_SERVICE();  // main thread: the service thread reads events Xlib already queued
