// Internals of the window server's X11 back end shared by its parts: the connection and its
// relay (wm_x11.cpp), the windows and their properties (wm_x11_windows.cpp), input
// (wm_x11_input.cpp), selections and XDND (wm_x11_selections.cpp) and the screens
// (wm_x11_screens.cpp). Not for callers outside them.
//
// Xlib runs threaded (XInitThreads), and one thread at a time makes X calls (gXCalls): the
// service thread reads events, the main thread presents. The records of the X windows are
// changed only with gXCalls held, so the service thread may read them while it pumps.
#pragma once

#include "wm_internal.h"

#if VEXA_HAVE_X11

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#if VEXA_HAVE_XSHM
#include <X11/extensions/XShm.h>
#endif

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "damage.h"

namespace x11_detail {

constexpr u32 kMenuBarWindow = 0;  // the serial of the window that holds only the menu bar
constexpr int kMenuBarWindowWidth = 480;

// One X window: of a server window (by its serial), or the menu-bar window.
struct XWin {
  u32 serial = 0;
  Window window = 0;
  XImage *image = nullptr;
  int width = 0, height = 0;  // of the X window
  int left = 0, top = 0;      // root position of the X window's top-left corner
  int strip = 0;              // height of the menu-bar strip at its top
  bool mapped = false, popup = false;
  bool fitted = false;  // its first place in the window manager's frame was kept on the screen
  std::string title;
  u16 role = 0xFFFF;
  Window transientFor = 0;
  s16 limits[4] = {-1, -1, -1, -1};
  long motif = -1;  // the functions last told in _MOTIF_WM_HINTS; 0: none told
  s16 cursor = -1;
  DamageList damage;  // X-window rectangles to send at the next present (exposed, remapped, resized)
#if VEXA_HAVE_XSHM
  XShmSegmentInfo shm{};
  bool useShm = false;
#endif
};

// ---- the connection (wm_x11.cpp)
extern Display *gDisplay;
extern Atom gDeleteAtom, gProtocols, gNetName, gUtf8, gType, gTypeNormal, gTypeDialog, gTypeUtility, gTypeTooltip,
    gTypePopupMenu, gState, gStateModal, gStateFullScreen, gFrameExtents, gMotifHints;
extern Cursor gArrow;
// The clipboard and the desktop's drops: atoms, and the unmapped window that owns the
// CLIPBOARD selection and receives what other clients send for it.
extern Atom gClipboard, gTargets, gTextUtf8, gClipProp, gDndProp, gXdndAware, gXdndEnter, gXdndPosition, gXdndStatus,
    gXdndLeave, gXdndDrop, gXdndFinished, gXdndSelection, gXdndTypeList, gXdndActionCopy, gUriList;
extern Window gSelWin;
extern std::atomic<int> gXError;
extern std::atomic<int> gProbing;
extern std::atomic<bool> gLost;
// One thread in Xlib at a time. After an I/O error on one thread, Xlib can leave another that
// was inside a request waiting on its internal lock for good, and the quit never comes.
extern std::mutex gXCalls;

bool usable();
Atom atom(const char *name);

// A request whose failure the caller handles itself.
struct Probe {
  Probe() {
    gXError = 0;
    ++gProbing;
  }
  ~Probe() { --gProbing; }
};

// ---- the windows (wm_x11_windows.cpp)
extern std::vector<std::unique_ptr<XWin>> gXWins;  // the XShm image keeps its segment record's address
extern std::map<s16, Cursor> gCursors;
extern std::vector<Window> gLastOrder;  // the stacking last told to the X server
extern Window gGrab;  // the open menu that holds the pointer, so a click anywhere reaches it

XWin *find_xwin(Window w);
XWin *find_serial(u32 serial);
WM_WINDOW *window_of(u32 serial);
void destroy_xwin(XWin &x);
bool activate_process(pid_t pid);
void present_all();
void send_damage();
void close_all();
void configured(XWin &x, const XConfigureEvent &c);
// Takes the launcher's startup id from the environment (DESKTOP_STARTUP_ID), which our windows
// name until the first is shown and the launch is told complete.
void take_startup_id();

// ---- input (wm_x11_input.cpp)
extern std::atomic<u32> gPointerSerial;  // the window the pointer was last in
extern std::atomic<bool> gActive;
void handle(XEvent &ev);

// ---- selections and XDND (wm_x11_selections.cpp)
void reset_selections();
void selection_event(XEvent &ev);
void outgoing_reply(const XClientMessageEvent &m);
void desktop_drag(XWin &x, const XClientMessageEvent &m);
extern std::atomic<bool> gClipOwned;

// ---- the screens (wm_x11_screens.cpp)
void watch_screens();
bool screens_event(XEvent &ev);

}  // namespace x11_detail

#endif
