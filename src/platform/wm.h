// The window server stand-in (Window Manager): windows drawn by us into 32-bit backing stores
// that hold their frames, stacked front to back over a set of screens, with highlight, part
// codes, update regions and update events, box, drag and grow tracking, a compositor that
// flattens one screen into one picture, PNG screenshots, and the input that drives it all.
//
// Model: a window is a structure rectangle in global coordinates (frame plus content). Its
// backing store is one 32-bit world of the structure size; the content port is a port whose
// pixels are the content part of that store, with (0, 0) at the content's top-left corner, so
// the drawing stand-in draws into it like into any port. The frame (title bar, close and zoom
// boxes, a one-pixel outline) is drawn by this module whenever title, highlight or size change.
// Screens are virtual: a list of rectangles with pixel sizes; the main screen has a 22-pixel
// menu-bar strip. Composing a screen paints the desktop, the windows from back to front and the
// menu bar into a picture of the screen's depth.
//
// Back ends: headless (default, and in every test) keeps everything in memory. X11 (Xlib, XShm
// when the server has it) shows each visible window as a top-level X window of its own, framed
// by the user's window manager (title, close box, size hints, type, transient-for and modal
// state from the window's role), with a menu-bar strip above the content of main windows and
// popups as override-redirect windows; while no main window shows, one window holding only the
// menu bar stands for the program. Moves, resizes and the close box of the window manager come
// back as loop events ('wind' 27 bounds changed, 72 close). It is chosen by WM_OPEN when DISPLAY
// is set or asked for. Either way input reaches the program as loop events (loop.h), so tests inject the
// same events the X server would make, stamped with the settable clock's ticks.
//
// Presents: drawing marks the rectangles it changed in a window (WM_PORT_DRAWN, WM_FLUSH) and
// the main loop's present (loop.h) sends them once a pass, after the events were handled and
// before the loop waits (work that holds the main thread sends them with LOOP_PRESENT_NOW);
// an exposure by the X server is sent again the same way. Changes of
// the windows themselves (shown, moved, stacked, titled) reach the X server with that present.
//
// Threads: all calls on the main thread, except WM_REQUEST_SCREENSHOT (any thread, and signal
// handlers through SIGUSR1) and WM_PORT_DRAWN. A service thread (X11, or a screenshot folder)
// waits on the X connection and the signal pipe and hands work to the main thread through the
// loop (its present, and a loop timer for screenshots).
//
// Errors: calls on unknown windows do nothing; WM_OPEN and the PNG writers answer false with a
// reason. X errors go to the report proc; a lost X display is a quit request, never an exit.
#pragma once

#include <string>
#include <vector>

#include "gfx.h"
#include "loop.h"
#include "qx_types.h"

struct WM_WINDOW;
using WindowRef = WM_WINDOW *;

// Frame styles.
enum : u16 {
  kWM_FRAME_DOCUMENT = 0,  // 22-pixel title bar
  kWM_FRAME_UTILITY = 1,   // 11-pixel title bar (floating utility)
  kWM_FRAME_PLAIN = 2,     // no frame at all
  kWM_FRAME_DRAWER = 3,    // no frame; opened and closed beside a parent
  kWM_FRAME_POPUP = 4,     // no frame; a menu (override-redirect on X11), always in front
};

// What a window is to the user's window manager (X11: its window type and state).
enum : u16 {
  kWM_ROLE_NORMAL = 0,   // a main window: a menu-bar strip above its content on X11
  kWM_ROLE_UTILITY = 1,  // a floating window, kept above its owner
  kWM_ROLE_DIALOG = 2,   // transient for its owner
  kWM_ROLE_MODAL = 3,    // a dialog that holds the program until it ends
  kWM_ROLE_PLAIN = 4,    // a window without a menu bar (the desktop, a background window)
  kWM_ROLE_FULL_SCREEN = 5,  // covers its screen, without frame or menu bar (X11: the full-screen state)
  kWM_ROLE_TOOLTIP = 6,  // a tip near the pointer, in front of all (X11: override-redirect, like a menu)
};

// Window attributes.
enum : u32 {
  kWM_ATTR_CLOSE_BOX = 0x1,
  kWM_ATTR_ZOOM_BOX = 0x2,
  kWM_ATTR_COLLAPSE_BOX = 0x4,
  kWM_ATTR_NO_SHADOW = 0x8,
};

// Part codes of WM_FIND_WINDOW.
enum : s16 {
  kWM_IN_DESK = 0,
  kWM_IN_MENU_BAR = 1,
  kWM_IN_SYS_WINDOW = 2,
  kWM_IN_CONTENT = 3,
  kWM_IN_DRAG = 4,
  kWM_IN_GROW = 5,
  kWM_IN_GO_AWAY = 6,
  kWM_IN_ZOOM_IN = 7,
  kWM_IN_ZOOM_OUT = 8,
};

constexpr s16 kWM_MENU_BAR_HEIGHT = 22;

struct WM_FRAME_WIDTHS {
  u16 left, top, right, bottom;
};

// One virtual screen: its global rectangle and the pixel size it reports (1, 2, 4, 8, 16, 24, 32;
// grey screens as 32 plus the depth). Exactly one screen is the main one.
struct WM_SCREEN {
  Rect bounds;
  s16 pixelSize;
  bool main;
};

// ---- the server ---------------------------------------------------------------------------

enum : u16 {
  kWM_BACKEND_AUTO = 0,      // X11 when DISPLAY is set and reachable, else headless
  kWM_BACKEND_HEADLESS = 1,
  kWM_BACKEND_X11 = 2,
};

// Opens the back end (idempotent). With X11 asked for and no display reachable: false, *why set.
bool WM_OPEN(u16 backend, std::string *why = nullptr);
// Closes every window and the back end, and goes back to the one built-in screen (tests too).
void WM_CLOSE();
u16 WM_BACKEND();  // kWM_BACKEND_HEADLESS or kWM_BACKEND_X11 once open

// Screens. The default is one 1024 x 768 32-bit main screen; the X11 back end takes the X
// server's monitors when it opens (RandR, else Xinerama, else the root window) and follows
// RandR's changes. Setting them moves no window.
void WM_SET_SCREENS(const std::vector<WM_SCREEN> &screens);
// Called on the main thread after the X server changed the screens and they were set.
typedef void (*WM_SCREENS_PROC)();
void WM_SET_SCREENS_PROC(WM_SCREENS_PROC proc);
u16 WM_SCREEN_COUNT();
bool WM_GET_SCREEN(u16 index, WM_SCREEN *out);
// The window-positioning bounds of a screen: its rectangle less the menu bar on the main one.
bool WM_GET_SCREEN_AVAILABLE(u16 index, Rect *out);

// ---- windows ------------------------------------------------------------------------------

// A hidden window whose content rectangle is `content` (global); null when it cannot be made.
WindowRef WM_NEW_WINDOW(u16 frame, u32 attributes, const Rect *content);
void WM_DISPOSE_WINDOW(WindowRef w);
bool WM_IS_WINDOW(WindowRef w);  // a live window of this server
void WM_SET_REFCON(WindowRef w, void *refCon);
void *WM_GET_REFCON(WindowRef w);
CGrafPtr WM_GET_PORT(WindowRef w);  // the content port
void WM_GET_FRAME_WIDTHS(WindowRef w, WM_FRAME_WIDTHS *out);
u16 WM_GET_FRAME(WindowRef w);
void WM_GET_CONTENT_RECT(WindowRef w, Rect *out);    // global
void WM_GET_STRUCTURE_RECT(WindowRef w, Rect *out);  // global
void WM_SET_TITLE(WindowRef w, const std::string &title);  // cp1252 bytes, as the frame draws them
std::string WM_GET_TITLE(WindowRef w);

void WM_SHOW(WindowRef w);  // also invalidates the whole content
void WM_HIDE(WindowRef w);
bool WM_IS_VISIBLE(WindowRef w);
void WM_HILITE(WindowRef w, bool on);
bool WM_IS_HILITED(WindowRef w);
// Moves the content's top-left corner to (left, top) global; the stacking stays.
void WM_MOVE(WindowRef w, s16 left, s16 top);
// Resizes the content, keeping what was drawn in the part that stays, and invalidates what is new.
void WM_SIZE(WindowRef w, s16 width, s16 height);
void WM_SET_ALPHA(WindowRef w, float alpha);  // 0..1: kept and used by the compositor
float WM_GET_ALPHA(WindowRef w);
void WM_SET_COLLAPSED(WindowRef w, bool collapsed);  // only the title bar shows
bool WM_IS_COLLAPSED(WindowRef w);
void WM_SET_CONTENT_COLOR(WindowRef w, const RGBColor *c);  // erases newly exposed content

// The window's role and owner (the window it floats above or is a dialog of; null: the front
// main window). Main windows show the menu-bar strip above their content on X11.
void WM_SET_ROLE(WindowRef w, u16 role, WindowRef owner);
u16 WM_GET_ROLE(WindowRef w);
// Content size limits the window manager keeps to (min == max: a fixed size).
void WM_SET_SIZE_LIMITS(WindowRef w, s16 minWidth, s16 minHeight, s16 maxWidth, s16 maxHeight);
// The global rectangle of the menu-bar strip at a point: the main screen's top, or on X11 the
// strip of the main window (or the menu-bar window) the pointer is in; a point outside every
// strip answers the front one's. False when there is none.
bool WM_MENU_BAR_STRIP_AT(Point where, Rect *strip);

// Stacking: the server's list runs front to back.
void WM_BRING_TO_FRONT(WindowRef w);
void WM_SEND_BEHIND(WindowRef w, WindowRef behind);  // directly behind `behind`
// A drawer (kWM_FRAME_DRAWER) opens on its parent's right edge, moves, sizes and stacks with
// it and shows only while the parent shows; null detaches it.
void WM_SET_DRAWER_PARENT(WindowRef drawer, WindowRef parent);
WindowRef WM_GET_DRAWER_PARENT(WindowRef drawer);
WindowRef WM_FRONT_WINDOW(bool visibleOnly);
WindowRef WM_NEXT_WINDOW(WindowRef w, bool visibleOnly);  // the next one behind

// Shows what was drawn and waits until the X server has handled every request so far (its
// errors reported by then); headless: nothing.
void WM_SYNC();

// The desktop's clipboard: the X server's CLIPBOARD selection while the X11 back end is open;
// headless there is none (the scrap of the process stands alone). Main thread.
bool WM_CLIPBOARD_SHARED();
// The program owns the clipboard from now on, offering the text (UTF-8) to other clients, or
// nothing when null.
void WM_CLIPBOARD_OWN(const std::string *utf8);
// The program still owns it (no other client has taken it since).
bool WM_CLIPBOARD_OWNED();
// The text another client offers, as UTF-8 (Latin-1 converted when that is all it offers);
// false when nobody offers text or the owner does not answer within a few seconds.
bool WM_CLIPBOARD_READ(std::string *utf8);
// The text another client has selected (the PRIMARY selection, which a middle click pastes),
// as UTF-8; false without one or when its owner does not answer within a few seconds.
bool WM_PRIMARY_READ(std::string *utf8);

// Drags out of the program to other programs (X11: XDND version 5, the program the source).
// What a drag offers: MIME types ("text/uri-list", "text/plain;charset=utf-8", "UTF8_STRING",
// "STRING") with their bytes, handed to whoever drops it. Main thread.
struct WM_DRAG_OFFER {
  std::string type;
  std::string bytes;
};
// Another program can take the drag: the X11 back end is open.
bool WM_DESKTOP_DRAG_SHARED();
// A drag that leaves the program's windows offers this (kept until the next drag).
void WM_DESKTOP_DRAG_BEGIN(const std::vector<WM_DRAG_OFFER> &offers);
// The drag over a global point outside the program's windows: the XDND-aware window of
// another client there hears it enter and move (the one before hears it leave). Answers
// whether the window there accepted the last position it was told.
bool WM_DESKTOP_DRAG_MOVE(Point where);
// Released: a window that accepted gets the drop (true; it fetches the data when it likes),
// any other hears the drag leave (false). The answer waits a few seconds at most for the
// window's reply to the last position.
bool WM_DESKTOP_DRAG_DROP();
// The drag came back to the program's windows or ended there: the other window hears it leave.
void WM_DESKTOP_DRAG_LEAVE();
// Files dragged in from another program: the answer to the kLOOP_WIND_FILES_OVER event last
// taken, whether a drop there is taken. The source shows it and drops only where it was.
void WM_DESKTOP_DROP_ANSWER(bool take);

// Main thread, during a wait the user may cancel: whether Escape or Command-period (Control+.
// on X11) was pressed. The X server's pending input is read into the queue first; the cancel
// key is taken out of it, every other event stays queued in its order.
bool WM_USER_CANCEL_PENDING();

// The part of the front-most visible window at a global point, or the desktop or menu bar.
s16 WM_FIND_WINDOW(Point where, WindowRef *window);

// Update regions (content-local). An invalidation of a visible window posts one 'wind' update
// event until WM_BEGIN_UPDATE takes the region; the port's clip is the region until
// WM_END_UPDATE.
void WM_INVAL_RECT(WindowRef w, const Rect *localRect);
void WM_VALID_RECT(WindowRef w, const Rect *localRect);
bool WM_GET_UPDATE_BOUNDS(WindowRef w, Rect *out);  // false when nothing is invalid
// True when all of localRect waits for the window's posted update, which draws it: drawing
// it before then would be drawn over there unseen.
bool WM_DUE_AT_UPDATE(WindowRef w, const Rect *localRect);
void WM_BEGIN_UPDATE(WindowRef w);
void WM_END_UPDATE(WindowRef w);
// Drawing into a window is done: what the drawing calls changed in its port since the last
// mark shows on the screen after the main loop's next pass (X11: only those rectangles are
// sent). Drawing marks itself where it ends (the drawing layer's context, the text engine),
// so few callers need this.
void WM_FLUSH(WindowRef w);
// The same for a port: when it is a window's content port, its changes are marked; any other
// port is left alone. Any thread.
void WM_PORT_DRAWN(CGrafPtr port);

// ---- input --------------------------------------------------------------------------------

// The pointer as the server last saw it (global), and the button.
Point WM_GET_MOUSE();
bool WM_BUTTON();

// Tracking: each receives loop events until the mouse button goes up (or the wall-clock deadline
// of timeoutSeconds passes, answering as for a release where the pointer was last); events that
// are not mouse events are kept and posted again afterwards in their order.
// True when released inside the box's part.
bool WM_TRACK_BOX(WindowRef w, Point start, s16 part, double timeoutSeconds = 30);
// Follows the pointer from start: step(global point, data) after each move while the button is
// down, until it is released (answers true, *end the release point) or step answers false
// (answers false, *end the point of that step). With restSeconds, step runs again at the last
// point whenever the pointer rests that long.
bool WM_TRACK_MOUSE(Point start, bool (*step)(Point where, void *data), void *data, Point *end,
                    double timeoutSeconds = 30, double restSeconds = 0);
// Moves the window with the pointer; `limitTop` keeps the content top at or below it. Answers
// true when it moved. A step proc, when given, runs after each move (the framework's event cycle).
bool WM_DRAG_WINDOW(WindowRef w, Point start, s16 limitTop, void (*step)(void *), void *stepData,
                    double timeoutSeconds = 30);
// Tracks a grow outline from the content's bottom-right corner; answers (height << 16 | width)
// of the new content size within the limits, or 0 for no change.
s32 WM_GROW_WINDOW(WindowRef w, Point start, const Rect *limits, double timeoutSeconds = 30);

// Test injection: each call posts the loop event the X server would cause, stamped with the
// current tick, and keeps the pointer and button state. Modifiers are the platform bits.
void WM_INJECT_MOUSE_MOVE(Point where, u32 modifiers = 0);
void WM_INJECT_MOUSE_DOWN(Point where, u16 button = 1, u32 modifiers = 0);
void WM_INJECT_MOUSE_UP(Point where, u16 button = 1, u32 modifiers = 0);
void WM_INJECT_CLICK(Point where, u32 modifiers = 0);
void WM_INJECT_WHEEL(Point where, s32 delta, u16 axis = 1, u32 modifiers = 0);
void WM_INJECT_KEY(u32 keyCode, u8 charCode, u32 modifiers = 0, u32 kind = 1);  // kind 1 down, 2 repeat, 3 up
void WM_INJECT_MODIFIERS(u32 modifiers);
void WM_INJECT_ACTIVATE(bool active);  // 'appl' 1 or 2
void WM_INJECT_QUIT();
void WM_INJECT_OPEN_DOCUMENTS(const std::vector<std::string> &utf8Paths);
u32 WM_CURRENT_MODIFIERS();
// The window a 'wind' bounds-changed or close event of the X back end names (null when it is
// gone or the event names none).
WindowRef WM_EVENT_WINDOW(const LOOP_EVENT *e);

// ---- pictures -----------------------------------------------------------------------------

// The screen flattened into a world of the screen's pixel size (32 for 24); the caller disposes
// it with DisposeGWorld. Null for an unknown screen.
GWorldPtr WM_COMPOSE_SCREEN(u16 index);
bool WM_WRITE_SCREEN_PNG(u16 index, const std::string &path, std::string *why = nullptr);
// The window's backing store with its frame.
bool WM_WRITE_WINDOW_PNG(WindowRef w, const std::string &path, std::string *why = nullptr);

// The running program's screenshots: SIGUSR1 (or WM_REQUEST_SCREENSHOT) writes every screen as
// "screen-<n>-<count>.png" into folder, on the main thread. With X11 the picture is read back
// from the X server, so it is what the display shows. Empty folder: off.
bool WM_SET_SCREENSHOT_FOLDER(const std::string &folder, std::string *why = nullptr);
void WM_REQUEST_SCREENSHOT();  // async-signal-safe
// Screenshots written so far (the count in the names).
u32 WM_SCREENSHOTS_TAKEN();

// What the window server has to tell (an X error that did not stop it, the X display gone),
// from whichever thread saw it. The GUI layer installs it; without one it goes to standard error.
typedef void (*WM_REPORT_PROC)(const char *text, s32 code, const std::string &place, bool fatal);
void WM_SET_REPORT_PROC(WM_REPORT_PROC proc);

// True once the X display went away (its name in *display): the loop has a quit request then,
// and the X back end draws nothing more. Cleared by the next WM_OPEN of X11.
bool WM_DISPLAY_LOST(std::string *display = nullptr);

// The menu bar strip is painted by this proc when set (the menu module), else plain.
typedef void (*WM_MENU_BAR_PROC)(GrafPtr port, const Rect *strip);
void WM_SET_MENU_BAR_PROC(WM_MENU_BAR_PROC proc);

// A window is drawn at its update event, not when it is made or shown: showing it only makes
// its content due. What needs its pixels before that event is handled (composing a screen, a
// window's PNG, the X server showing it at a present) first has the due part drawn through the
// installed proc, which draws the window as its update would (the GUI's view update). The event,
// when it comes, then finds nothing due. Main thread.
typedef void (*WM_DRAW_DUE_PROC)(WindowRef w);
void WM_SET_DRAW_DUE_PROC(WM_DRAW_DUE_PROC proc);
// Draws what is due in a shown window whose update was posted; nothing otherwise.
void WM_DRAW_DUE(WindowRef w);
// The same for every shown window.
void WM_DRAW_ALL_DUE();

// The cursor shown over the program's windows. Id 0 is the arrow; other ids show the image
// given with WM_SET_CURSOR_IMAGE (rows of 16 bits, the high bit leftmost), or the arrow when
// none is given.
void WM_SET_CURSOR(s16 id);
s16 WM_GET_CURSOR();
void WM_SET_CURSOR_IMAGE(s16 id, const u16 image[16], const u16 mask[16], Point hotSpot);
// The window-manager title of the menu-bar window that stands for the program on X11.
void WM_SET_PROGRAM_NAME(const std::string &utf8Name);

// ---- full screen (wm_fullscreen.cpp) -------------------------------------------------------

// The screens as graphics devices, in the order of the screen list (the main one need not be
// first); each device's pixel map has the screen's bounds and no pixels. Valid until the
// screens change.
GDHandle GetDeviceList();
GDHandle GetNextDevice(GDHandle device);
// A window covering the device's screen (the main screen for a null device), shown at once:
// headless it is drawn in memory like every window, on X11 the window manager is asked to
// give it the whole screen. restoreState receives what EndFullScreen needs; the desired size,
// erase colour and flags are accepted and left alone (the screen's resolution is kept).
using Ptr = u8 *;
OSErr BeginFullScreen(Ptr *restoreState, GDHandle whichGD, s16 *desiredWidth, s16 *desiredHeight,
                      WindowRef *newWindow, RGBColor *eraseColor, s32 flags);
// Disposes of the full-screen window; the state is freed.
OSErr EndFullScreen(Ptr restoreState, s32 flags);
