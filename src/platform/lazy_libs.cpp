// Xlib (with libXext's shared-memory images, RandR's and Xinerama's screens), ALSA and libevdev, loaded at their first call:
// a start without a display, sound or a controller needs none of them, and with what they
// depend on they were 9 of the program's 23 shared objects, about 2 ms of every start.
// libsystemd, which only a service started by systemd calls, likewise.
// libxml2 only for the destinations' ASC MHL histories.
// FreeType, fontconfig, libpng and libresolv likewise: a start whose font memo holds needs no
// fontconfig, only a snapshot or a picture resource needs libpng, only a mail exchanger's
// lookup libresolv; FreeType (which brings libpng, zlib and brotli) loads beside the start
// on a thread of its own (text.cpp). Mapping the four was about 2 ms of every start.
// What the program calls of each is defined here under the library's own names.
#include <dlfcn.h>
#include <netinet/in.h>
#include <setjmp.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <cstdarg>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib_loader.h"

// The definitions below stand in for the libraries' own: hidden, so that no library loaded
// later binds to them instead of to its neighbour's.
#pragma GCC visibility push(hidden)

#if VEXA_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#if VEXA_HAVE_XSHM
#include <X11/extensions/XShm.h>
#endif
#if VEXA_HAVE_XRANDR
#include <X11/extensions/Xrandr.h>
#endif
#if VEXA_HAVE_XINERAMA
#include <X11/extensions/Xinerama.h>
#endif
#endif
#include <alsa/asoundlib.h>
#include <arpa/nameser.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <libevdev/libevdev.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>
#include <png.h>
#include <systemd/sd-daemon.h>
// The plain calls, not the macros that add the caller's source location as fields.
#define SD_JOURNAL_SUPPRESS_LOCATION 1
#include <systemd/sd-journal.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H

namespace {

// Each set hands this to its LIB_SET with the set's own name, so the line on stderr tells which
// group of libraries is missing, as in "ALSA Library Not Loaded - " and then the loader's reason.
void report(const char *what, const std::string &why) {
  std::fprintf(stderr, "%s Not Loaded - %s\n", what, why.c_str());
}

// Opens files in order into handles; false with the reason when one is missing.
bool open_all(const char *const *files, int count, void **handles, std::string *why) {
  // The position of a file is also the position of its handle, and that index is what the rows of
  // a call table name. The first failure ends the loop, so the set's load returns before it looks
  // up a single function.
  for (int i = 0; i < count; ++i)
    if (!(handles[i] = LIB_OPEN(files[i], why))) return false;
  return true;
}

}  // namespace

// One set of libraries, in a namespace of its own: the files it opens, the table of its calls
// (rows X(index of the file, function)), the procedure that loads it, and the set.
#define VEXA_LIB_SET(ns, CALLS, name, ...)                                                          \
  namespace {                                                                                      \
  namespace ns {                                                                                   \
  constexpr const char *kLIB_FILES[] = {__VA_ARGS__};                                              \
  constexpr int kLibCount = int(sizeof kLIB_FILES / sizeof kLIB_FILES[0]);                         \
  struct Calls {                                                                                   \
    CALLS(VEXA_LIB_SLOT)                                                                           \
  };                                                                                               \
  bool load(Calls *calls, std::string *why) {                                                      \
    void *handles[kLibCount] = {};                                                                 \
    if (!open_all(kLIB_FILES, kLibCount, handles, why)) return false;                              \
    CALLS(VEXA_LIB_FIND)                                                                           \
    return true;                                                                                   \
  }                                                                                                \
  LIB_SET<Calls> &libs() {                                                                         \
    static auto *set = new LIB_SET<Calls>(load, [](const std::string &why) { report(name, why); }); \
    return *set;                                                                                   \
  }                                                                                                \
  }                                                                                                \
  }
// Makes one row into one field of Calls: X(kX11, XFlush) becomes a pointer named XFlush with the
// type of ::XFlush. The type comes from the library's header, so it can't drift from the
// declaration. The leading :: is needed because the field has the function's name and would
// otherwise hide it.
#define VEXA_LIB_SLOT(lib, fn) decltype(&::fn) fn = nullptr;
// Makes the same row into a lookup inside load(), whose locals calls, handles and why it uses by
// name. #fn turns the row's name into the symbol to look for, so it must be spelled as the library
// exports it. One name that isn't found fails the whole set, not just that call.
#define VEXA_LIB_FIND(lib, fn) \
  if (!LIB_FIND_SLOT(&calls->fn, handles[lib], kLIB_FILES[lib], #fn, why)) return false;

// ---- Xlib ---------------------------------------------------------------------------------

#if VEXA_HAVE_X11
namespace {
// These are indexes into the file names given to VEXA_LIB_SET below, so both must keep the same
// order: 0 is libX11.so.6 and 1 is libXext.so.6. In a build without XShm there is no second file,
// and no row uses kXext either.
enum : int { kX11, kXext };  // the files of the X11 set
}  // namespace
// A further Xlib call needs a row here and a forwarder of the same name below. The row gives it a
// slot and a lookup, and the forwarder is what the program links to. As each row must be found for
// the set to load, a name that an older libX11 lacks takes all of Xlib away on such a system.
#define VEXA_X11_CALLS(X)         \
  X(kX11, XAllocSizeHints)        \
  X(kX11, XChangeProperty)        \
  X(kX11, XCloseDisplay)          \
  X(kX11, XConvertSelection)      \
  X(kX11, XCreateBitmapFromData)  \
  X(kX11, XCreateFontCursor)      \
  X(kX11, XCreateImage)           \
  X(kX11, XCreatePixmapCursor)    \
  X(kX11, XCreateSimpleWindow)    \
  X(kX11, XCreateWindow)          \
  X(kX11, XDefineCursor)          \
  X(kX11, XDeleteProperty)        \
  X(kX11, XDestroyWindow)         \
  X(kX11, XEventsQueued)          \
  X(kX11, XFlush)                 \
  X(kX11, XFree)                  \
  X(kX11, XFreeCursor)            \
  X(kX11, XFreePixmap)            \
  X(kX11, XGetErrorText)          \
  X(kX11, XGetSelectionOwner)     \
  X(kX11, XGetWindowProperty)     \
  X(kX11, XGrabPointer)           \
  X(kX11, XInitThreads)           \
  X(kX11, XInternAtom)            \
  X(kX11, XLookupString)          \
  X(kX11, XMapRaised)             \
  X(kX11, XMoveResizeWindow)      \
  X(kX11, XNextEvent)             \
  X(kX11, XOpenDisplay)           \
  X(kX11, XPeekEvent)             \
  X(kX11, XPending)               \
  X(kX11, XPutImage)              \
  X(kX11, XRaiseWindow)           \
  X(kX11, XSelectInput)           \
  X(kX11, XSendEvent)             \
  X(kX11, XSetClassHint)          \
  X(kX11, XSetErrorHandler)       \
  X(kX11, XSetIOErrorExitHandler) \
  X(kX11, XSetIOErrorHandler)     \
  X(kX11, XSetSelectionOwner)     \
  X(kX11, XSetTransientForHint)   \
  X(kX11, XSetWMHints)            \
  X(kX11, XSetWMNormalHints)      \
  X(kX11, XSetWMProtocols)        \
  X(kX11, XStoreName)             \
  X(kX11, XSync)                  \
  X(kX11, XTranslateCoordinates)  \
  X(kX11, XUngrabPointer)         \
  X(kX11, XUnmapWindow)
#if VEXA_HAVE_XSHM
// The shared-memory calls are exported by libXext and not by libX11, hence the other file index.
// They share the Xlib set, so they are loaded and fail together with it.
#define VEXA_XSHM_CALLS(X)  \
  X(kXext, XShmAttach)      \
  X(kXext, XShmCreateImage) \
  X(kXext, XShmDetach)      \
  X(kXext, XShmPutImage)    \
  X(kXext, XShmQueryExtension)
#else
// The empty table lets VEXA_X11_ALL_CALLS expand in both builds without a condition of its own.
#define VEXA_XSHM_CALLS(X)
#endif

// Two tables can simply stand side by side, because the rows have no separator: each one expands
// to a complete field declaration or a complete statement.
#define VEXA_X11_ALL_CALLS(X) VEXA_X11_CALLS(X) VEXA_XSHM_CALLS(X)
#if VEXA_HAVE_XSHM
// Defines namespace x11 with its Calls, load() and libs(). The set behind libs() is made at the
// first call and is not destroyed at exit, so a call from a late destructor or a thread still
// running finds its table. With XShm built in, both files must open before any Xlib call works.
VEXA_LIB_SET(x11, VEXA_X11_ALL_CALLS, "X11 Libraries", "libX11.so.6", "libXext.so.6")
#else
VEXA_LIB_SET(x11, VEXA_X11_ALL_CALLS, "X11 Libraries", "libX11.so.6")
#endif

extern "C" {
// The pattern of the forwarders that follow: the template arguments name the set and the slot, and
// the parameters go on unchanged and in order, a0 being the first. They have C linkage like the
// header's declarations, so a parameter type that differs from the header's doesn't compile. The
// hints returned here are allocated by libX11 and go back through XFree.
XSizeHints *XAllocSizeHints(void) { return LIB_FORWARD<x11::libs, &x11::Calls::XAllocSizeHints>(); }
int XChangeProperty(Display *a0, Window a1, Atom a2, Atom a3, int a4, int a5, const unsigned char *a6, int a7) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XChangeProperty>(a0, a1, a2, a3, a4, a5, a6, a7);
}
int XCloseDisplay(Display *a0) { return LIB_FORWARD<x11::libs, &x11::Calls::XCloseDisplay>(a0); }
int XConvertSelection(Display *a0, Atom a1, Atom a2, Atom a3, Window a4, Time a5) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XConvertSelection>(a0, a1, a2, a3, a4, a5);
}
Pixmap XCreateBitmapFromData(Display *a0, Drawable a1, const char *a2, unsigned int a3, unsigned int a4) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XCreateBitmapFromData>(a0, a1, a2, a3, a4);
}
Cursor XCreateFontCursor(Display *a0, unsigned int a1) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XCreateFontCursor>(a0, a1);
}
// There is no row for XDestroyImage: Xutil.h makes it a macro that calls through a function
// pointer inside the image. It therefore reaches the loaded library without a forwarder, for
// images from here and from XShmCreateImage alike.
XImage *XCreateImage(Display *a0, Visual *a1, unsigned int a2, int a3, int a4, char *a5, unsigned int a6,
                     unsigned int a7, int a8, int a9) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XCreateImage>(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}
Cursor XCreatePixmapCursor(Display *a0, Pixmap a1, Pixmap a2, XColor *a3, XColor *a4, unsigned int a5,
                           unsigned int a6) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XCreatePixmapCursor>(a0, a1, a2, a3, a4, a5, a6);
}
Window XCreateSimpleWindow(Display *a0, Window a1, int a2, int a3, unsigned int a4, unsigned int a5, unsigned int a6,
                           unsigned long a7, unsigned long a8) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XCreateSimpleWindow>(a0, a1, a2, a3, a4, a5, a6, a7, a8);
}
Window XCreateWindow(Display *a0, Window a1, int a2, int a3, unsigned int a4, unsigned int a5, unsigned int a6, int a7,
                     unsigned int a8, Visual *a9, unsigned long a10, XSetWindowAttributes *a11) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XCreateWindow>(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
}
int XDefineCursor(Display *a0, Window a1, Cursor a2) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XDefineCursor>(a0, a1, a2);
}
int XDeleteProperty(Display *a0, Window a1, Atom a2) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XDeleteProperty>(a0, a1, a2);
}
int XDestroyWindow(Display *a0, Window a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XDestroyWindow>(a0, a1); }
int XEventsQueued(Display *a0, int a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XEventsQueued>(a0, a1); }
int XFlush(Display *a0) { return LIB_FORWARD<x11::libs, &x11::Calls::XFlush>(a0); }
// Memory that Xlib handed out, such as property data or size hints, has to come back through this
// call and not through free(), so that the library that allocated it also releases it.
int XFree(void *a0) { return LIB_FORWARD<x11::libs, &x11::Calls::XFree>(a0); }
int XFreeCursor(Display *a0, Cursor a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XFreeCursor>(a0, a1); }
int XFreePixmap(Display *a0, Pixmap a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XFreePixmap>(a0, a1); }
int XGetErrorText(Display *a0, int a1, char *a2, int a3) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XGetErrorText>(a0, a1, a2, a3);
}
Window XGetSelectionOwner(Display *a0, Atom a1) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XGetSelectionOwner>(a0, a1);
}
// The last five parameters are outputs, and without the library nothing writes them: a caller has
// to look at the result before it reads them. On success the data behind a11 belongs to the
// caller, who gives it back with XFree.
int XGetWindowProperty(Display *a0, Window a1, Atom a2, long a3, long a4, int a5, Atom a6, Atom *a7, int *a8,
                       unsigned long *a9, unsigned long *a10, unsigned char **a11) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XGetWindowProperty>(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
}
int XGrabPointer(Display *a0, Window a1, int a2, unsigned int a3, int a4, int a5, Window a6, Cursor a7, Time a8) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XGrabPointer>(a0, a1, a2, a3, a4, a5, a6, a7, a8);
}
// Xlib wants this before its other calls when several threads use it. Made first, it is also the
// call that loads the set, so the cost of mapping the libraries falls here.
int XInitThreads(void) { return LIB_FORWARD<x11::libs, &x11::Calls::XInitThreads>(); }
// Xlib's Bool and Status stand for int, so the plain int of a2 is the same signature as the
// header's Bool. The same holds for the other int parameters and results in this block that the
// header spells as Bool or Status.
Atom XInternAtom(Display *a0, const char *a1, int a2) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XInternAtom>(a0, a1, a2);
}
int XLookupString(XKeyEvent *a0, char *a1, int a2, KeySym *a3, XComposeStatus *a4) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XLookupString>(a0, a1, a2, a3, a4);
}
int XMapRaised(Display *a0, Window a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XMapRaised>(a0, a1); }
int XMoveResizeWindow(Display *a0, Window a1, int a2, int a3, unsigned int a4, unsigned int a5) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XMoveResizeWindow>(a0, a1, a2, a3, a4, a5);
}
int XNextEvent(Display *a0, XEvent *a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XNextEvent>(a0, a1); }
Display *XOpenDisplay(const char *a0) { return LIB_FORWARD<x11::libs, &x11::Calls::XOpenDisplay>(a0); }
int XPeekEvent(Display *a0, XEvent *a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XPeekEvent>(a0, a1); }
int XPending(Display *a0) { return LIB_FORWARD<x11::libs, &x11::Calls::XPending>(a0); }
int XPutImage(Display *a0, Drawable a1, GC a2, XImage *a3, int a4, int a5, int a6, int a7, unsigned int a8,
              unsigned int a9) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XPutImage>(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}
int XRaiseWindow(Display *a0, Window a1) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XRaiseWindow>(a0, a1);
}
int XSelectInput(Display *a0, Window a1, long a2) { return LIB_FORWARD<x11::libs, &x11::Calls::XSelectInput>(a0, a1, a2); }
int XSendEvent(Display *a0, Window a1, int a2, long a3, XEvent *a4) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XSendEvent>(a0, a1, a2, a3, a4);
}
int XSetClassHint(Display *a0, Window a1, XClassHint *a2) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XSetClassHint>(a0, a1, a2);
}
// The handler is kept inside the loaded libX11 for the whole process, not for one display. It can
// therefore be set before XOpenDisplay, and this call alone is enough to load the set.
XErrorHandler XSetErrorHandler(XErrorHandler a0) { return LIB_FORWARD<x11::libs, &x11::Calls::XSetErrorHandler>(a0); }
// Unlike the two handlers set without a display, this one belongs to the display a0, so it can't
// be set until XOpenDisplay has given one. a2 is handed back to the handler as it is.
void XSetIOErrorExitHandler(Display *a0, XIOErrorExitHandler a1, void *a2) {
  LIB_FORWARD<x11::libs, &x11::Calls::XSetIOErrorExitHandler>(a0, a1, a2);
}
XIOErrorHandler XSetIOErrorHandler(XIOErrorHandler a0) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XSetIOErrorHandler>(a0);
}
int XSetSelectionOwner(Display *a0, Atom a1, Window a2, Time a3) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XSetSelectionOwner>(a0, a1, a2, a3);
}
int XSetTransientForHint(Display *a0, Window a1, Window a2) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XSetTransientForHint>(a0, a1, a2);
}
int XSetWMHints(Display *a0, Window a1, XWMHints *a2) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XSetWMHints>(a0, a1, a2);
}
void XSetWMNormalHints(Display *a0, Window a1, XSizeHints *a2) {
  LIB_FORWARD<x11::libs, &x11::Calls::XSetWMNormalHints>(a0, a1, a2);
}
int XSetWMProtocols(Display *a0, Window a1, Atom *a2, int a3) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XSetWMProtocols>(a0, a1, a2, a3);
}
int XStoreName(Display *a0, Window a1, const char *a2) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XStoreName>(a0, a1, a2);
}
int XSync(Display *a0, int a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XSync>(a0, a1); }
int XTranslateCoordinates(Display *a0, Window a1, Window a2, int a3, int a4, int *a5, int *a6, Window *a7) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XTranslateCoordinates>(a0, a1, a2, a3, a4, a5, a6, a7);
}
int XUngrabPointer(Display *a0, Time a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XUngrabPointer>(a0, a1); }
int XUnmapWindow(Display *a0, Window a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XUnmapWindow>(a0, a1); }
#if VEXA_HAVE_XSHM
// The segment info a1 is shared with the image: the same struct goes to XShmCreateImage, and the
// library reads it again at XShmDetach. It must outlive both.
int XShmAttach(Display *a0, XShmSegmentInfo *a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XShmAttach>(a0, a1); }
XImage *XShmCreateImage(Display *a0, Visual *a1, unsigned int a2, int a3, char *a4, XShmSegmentInfo *a5,
                        unsigned int a6, unsigned int a7) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XShmCreateImage>(a0, a1, a2, a3, a4, a5, a6, a7);
}
int XShmDetach(Display *a0, XShmSegmentInfo *a1) { return LIB_FORWARD<x11::libs, &x11::Calls::XShmDetach>(a0, a1); }
int XShmPutImage(Display *a0, Drawable a1, GC a2, XImage *a3, int a4, int a5, int a6, int a7, unsigned int a8,
                 unsigned int a9, int a10) {
  return LIB_FORWARD<x11::libs, &x11::Calls::XShmPutImage>(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
}
// This "is it there" question can use the plain forward, unlike XRRQueryExtension. Its set is the
// one XOpenDisplay is in, so whoever holds a display to ask about has the set loaded already.
int XShmQueryExtension(Display *a0) { return LIB_FORWARD<x11::libs, &x11::Calls::XShmQueryExtension>(a0); }
#endif
}  // extern "C"
#endif

// ---- the X server's screens: RandR, else Xinerama ------------------------------------------
// Sets of their own: a system without them still shows the program, on the root's one screen.
// Their "is it there" questions answer False without the library (not -ENOSYS, which is true).

#if VEXA_HAVE_X11 && VEXA_HAVE_XRANDR
#define VEXA_XRANDR_CALLS(X)         \
  X(0, XRRFreeCrtcInfo)              \
  X(0, XRRFreeMonitors)              \
  X(0, XRRFreeOutputInfo)            \
  X(0, XRRFreeScreenResources)       \
  X(0, XRRGetCrtcInfo)               \
  X(0, XRRGetMonitors)               \
  X(0, XRRGetOutputInfo)             \
  X(0, XRRGetOutputPrimary)          \
  X(0, XRRGetScreenResourcesCurrent) \
  X(0, XRRQueryExtension)            \
  X(0, XRRQueryVersion)              \
  X(0, XRRSelectInput)               \
  X(0, XRRUpdateConfiguration)
// One file, so each row has index 0. The functions take a Display made by the x11 set; that works
// because libXrandr depends on the same libX11.so.6, of which the dynamic loader keeps one copy in
// the process.
VEXA_LIB_SET(xrandr, VEXA_XRANDR_CALLS, "X RandR Library", "libXrandr.so.2")

extern "C" {
void XRRFreeCrtcInfo(XRRCrtcInfo *a0) { LIB_FORWARD<xrandr::libs, &xrandr::Calls::XRRFreeCrtcInfo>(a0); }
void XRRFreeMonitors(XRRMonitorInfo *a0) { LIB_FORWARD<xrandr::libs, &xrandr::Calls::XRRFreeMonitors>(a0); }
// The number of monitors comes back through a3, which nothing writes when the library is missing.
// The returned pointer has to be tested before the count is used, and the array goes back through
// XRRFreeMonitors.
XRRMonitorInfo *XRRGetMonitors(Display *a0, Window a1, Bool a2, int *a3) {
  return LIB_FORWARD<xrandr::libs, &xrandr::Calls::XRRGetMonitors>(a0, a1, a2, a3);
}
// A Status of 0 is Xlib's failure, so a missing library looks like a failed version query. a1 and
// a2 then keep what the caller put there.
Status XRRQueryVersion(Display *a0, int *a1, int *a2) {
  const xrandr::Calls *c = xrandr::libs().loaded();
  return c ? c->XRRQueryVersion(a0, a1, a2) : 0;
}
void XRRFreeOutputInfo(XRROutputInfo *a0) { LIB_FORWARD<xrandr::libs, &xrandr::Calls::XRRFreeOutputInfo>(a0); }
void XRRFreeScreenResources(XRRScreenResources *a0) {
  LIB_FORWARD<xrandr::libs, &xrandr::Calls::XRRFreeScreenResources>(a0);
}
XRRCrtcInfo *XRRGetCrtcInfo(Display *a0, XRRScreenResources *a1, RRCrtc a2) {
  return LIB_FORWARD<xrandr::libs, &xrandr::Calls::XRRGetCrtcInfo>(a0, a1, a2);
}
XRROutputInfo *XRRGetOutputInfo(Display *a0, XRRScreenResources *a1, RROutput a2) {
  return LIB_FORWARD<xrandr::libs, &xrandr::Calls::XRRGetOutputInfo>(a0, a1, a2);
}
// The result is an X resource id and not an error code, so a negative errno would pass for some
// output's id. None is what a server without a primary output answers too, and callers need no
// extra case.
RROutput XRRGetOutputPrimary(Display *a0, Window a1) {
  const xrandr::Calls *c = xrandr::libs().loaded();
  return c ? c->XRRGetOutputPrimary(a0, a1) : None;
}
XRRScreenResources *XRRGetScreenResourcesCurrent(Display *a0, Window a1) {
  return LIB_FORWARD<xrandr::libs, &xrandr::Calls::XRRGetScreenResourcesCurrent>(a0, a1);
}
// loaded() gives the table, or null when the set can't be loaded. With False the event and error
// bases in a1 and a2 stay unwritten, and a caller must not compare event types with them.
Bool XRRQueryExtension(Display *a0, int *a1, int *a2) {
  const xrandr::Calls *c = xrandr::libs().loaded();
  return c ? c->XRRQueryExtension(a0, a1, a2) : False;
}
void XRRSelectInput(Display *a0, Window a1, int a2) { LIB_FORWARD<xrandr::libs, &xrandr::Calls::XRRSelectInput>(a0, a1, a2); }
// 0 tells the caller that the event was not one RandR handled, so the event goes on to the usual
// treatment. A non-zero fallback would claim each event as a change of configuration.
int XRRUpdateConfiguration(XEvent *a0) {
  const xrandr::Calls *c = xrandr::libs().loaded();
  return c ? c->XRRUpdateConfiguration(a0) : 0;
}
}  // extern "C"
#endif

#if VEXA_HAVE_X11 && VEXA_HAVE_XINERAMA
// One call to ask and one to list. Both must be found, so a positive answer from the first means
// that the second has its slot filled as well.
#define VEXA_XINERAMA_CALLS(X) \
  X(0, XineramaIsActive)       \
  X(0, XineramaQueryScreens)
VEXA_LIB_SET(xinerama, VEXA_XINERAMA_CALLS, "X Xinerama Library", "libXinerama.so.1")

extern "C" {
// A missing library reads like a server on which Xinerama is off: in both cases there is no list
// of screens to ask for.
Bool XineramaIsActive(Display *a0) {
  const xinerama::Calls *c = xinerama::libs().loaded();
  return c ? c->XineramaIsActive(a0) : False;
}
// The count in a1 is written by the library alone, so it means nothing unless a list was returned.
// The list is one block that the caller frees with XFree, from the x11 set.
XineramaScreenInfo *XineramaQueryScreens(Display *a0, int *a1) {
  return LIB_FORWARD<xinerama::libs, &xinerama::Calls::XineramaQueryScreens>(a0, a1);
}
}  // extern "C"
#endif

// ---- ALSA ---------------------------------------------------------------------------------

#define VEXA_SND_CALLS(X)         \
  X(0, snd_lib_error_set_handler) \
  X(0, snd_pcm_close)             \
  X(0, snd_pcm_drop)              \
  X(0, snd_pcm_open)              \
  X(0, snd_pcm_recover)           \
  X(0, snd_pcm_set_params)        \
  X(0, snd_pcm_writei)
// ALSA reports errors as negative errno values, so the -ENOSYS of a call without the library
// passes through the callers' usual check for a result below 0. That is why no function in this
// block needs a fallback of its own.
VEXA_LIB_SET(snd, VEXA_SND_CALLS, "ALSA Library", "libasound.so.2")

extern "C" {
// The handler's type is variadic, but only its address is passed on here, so it can be forwarded
// like any other argument. It is state inside libasound: setting it loads the library, even if no
// device is opened afterwards.
int snd_lib_error_set_handler(snd_lib_error_handler_t a0) {
  return LIB_FORWARD<snd::libs, &snd::Calls::snd_lib_error_set_handler>(a0);
}
int snd_pcm_close(snd_pcm_t *a0) { return LIB_FORWARD<snd::libs, &snd::Calls::snd_pcm_close>(a0); }
int snd_pcm_drop(snd_pcm_t *a0) { return LIB_FORWARD<snd::libs, &snd::Calls::snd_pcm_drop>(a0); }
// The new handle is stored through a0 on success. After a negative result there is nothing to
// close, and a0 must not be given to the other calls.
int snd_pcm_open(snd_pcm_t **a0, const char *a1, snd_pcm_stream_t a2, int a3) {
  return LIB_FORWARD<snd::libs, &snd::Calls::snd_pcm_open>(a0, a1, a2, a3);
}
// a1 is the negative result of a failed call such as snd_pcm_writei. A result below 0 here means
// that the stream could not be brought back and writing again won't help.
int snd_pcm_recover(snd_pcm_t *a0, int a1, int a2) {
  return LIB_FORWARD<snd::libs, &snd::Calls::snd_pcm_recover>(a0, a1, a2);
}
int snd_pcm_set_params(snd_pcm_t *a0, snd_pcm_format_t a1, snd_pcm_access_t a2, unsigned int a3, unsigned int a4,
                       int a5, unsigned int a6) {
  return LIB_FORWARD<snd::libs, &snd::Calls::snd_pcm_set_params>(a0, a1, a2, a3, a4, a5, a6);
}
// The result is signed though the length a2 is not: 0 or more is the number of frames taken, which
// may be fewer than asked for, and below 0 is an error. Storing it in an unsigned type would turn
// an error into a huge count.
snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t *a0, const void *a1, snd_pcm_uframes_t a2) {
  return LIB_FORWARD<snd::libs, &snd::Calls::snd_pcm_writei>(a0, a1, a2);
}
}  // extern "C"

// ---- libxml2 ------------------------------------------------------------------------------

#define VEXA_XML_CALLS(X)                 \
  X(0, xmlBufferContent)                  \
  X(0, xmlBufferCreate)                   \
  X(0, xmlBufferFree)                     \
  X(0, xmlFreeTextReader)                 \
  X(0, xmlFreeTextWriter)                 \
  X(0, xmlNewTextWriterMemory)            \
  X(0, xmlReaderForMemory)                \
  X(0, xmlTextReaderConstLocalName)       \
  X(0, xmlTextReaderConstValue)           \
  X(0, xmlTextReaderDepth)                \
  X(0, xmlTextReaderIsEmptyElement)       \
  X(0, xmlTextReaderMoveToNextAttribute)  \
  X(0, xmlTextReaderNodeType)             \
  X(0, xmlTextReaderRead)                 \
  X(0, xmlTextWriterEndDocument)          \
  X(0, xmlTextWriterEndElement)           \
  X(0, xmlTextWriterSetIndent)            \
  X(0, xmlTextWriterSetIndentString)      \
  X(0, xmlTextWriterStartDocument)        \
  X(0, xmlTextWriterStartElement)         \
  X(0, xmlTextWriterWriteAttribute)       \
  X(0, xmlTextWriterWriteString)
// Reader and writer share one set, so reading a history also looks up the writer's functions. The
// calls that return text return const text owned by the reader or the buffer, which is why the
// table has no row for releasing strings.
VEXA_LIB_SET(xml, VEXA_XML_CALLS, "libxml2", "libxml2.so.2")

extern "C" {
// The text belongs to the buffer and ends with xmlBufferFree, so it has to be copied or written
// out first. A further write into the buffer may move it as well.
const xmlChar *xmlBufferContent(const xmlBuffer *a0) { return LIB_FORWARD<xml::libs, &xml::Calls::xmlBufferContent>(a0); }
xmlBufferPtr xmlBufferCreate(void) { return LIB_FORWARD<xml::libs, &xml::Calls::xmlBufferCreate>(); }
void xmlBufferFree(xmlBufferPtr a0) { LIB_FORWARD<xml::libs, &xml::Calls::xmlBufferFree>(a0); }
void xmlFreeTextReader(xmlTextReaderPtr a0) { LIB_FORWARD<xml::libs, &xml::Calls::xmlFreeTextReader>(a0); }
void xmlFreeTextWriter(xmlTextWriterPtr a0) { LIB_FORWARD<xml::libs, &xml::Calls::xmlFreeTextWriter>(a0); }
// The writer fills the buffer a0 but doesn't own it. The buffer has to outlive the writer and is
// freed separately; the text is complete once the writer has ended the document or been freed,
// since until then part of it may still be held back.
xmlTextWriterPtr xmlNewTextWriterMemory(xmlBufferPtr a0, int a1) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlNewTextWriterMemory>(a0, a1);
}
// The length a1 is an int: a file larger than INT_MAX bytes can't be passed, and a size_t has to
// be checked before it is narrowed.
xmlTextReaderPtr xmlReaderForMemory(const char *a0, int a1, const char *a2, const char *a3, int a4) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlReaderForMemory>(a0, a1, a2, a3, a4);
}
const xmlChar *xmlTextReaderConstLocalName(xmlTextReaderPtr a0) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextReaderConstLocalName>(a0);
}
const xmlChar *xmlTextReaderConstValue(xmlTextReaderPtr a0) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextReaderConstValue>(a0);
}
int xmlTextReaderDepth(xmlTextReaderPtr a0) { return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextReaderDepth>(a0); }
int xmlTextReaderIsEmptyElement(xmlTextReaderPtr a0) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextReaderIsEmptyElement>(a0);
}
// Moves the reader itself, so the name and value calls answer for the attribute from then on and
// no longer for the element. What is needed of the element, such as whether it is empty, is best
// asked before.
int xmlTextReaderMoveToNextAttribute(xmlTextReaderPtr a0) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextReaderMoveToNextAttribute>(a0);
}
int xmlTextReaderNodeType(xmlTextReaderPtr a0) { return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextReaderNodeType>(a0); }
// libxml2 answers 1 for a node, 0 at the end and a negative value for an error. A loop must test
// for 1: with a bare truth test, an error or the -ENOSYS of a missing library would count as one
// more node.
int xmlTextReaderRead(xmlTextReaderPtr a0) { return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextReaderRead>(a0); }
int xmlTextWriterEndDocument(xmlTextWriterPtr a0) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextWriterEndDocument>(a0);
}
int xmlTextWriterEndElement(xmlTextWriterPtr a0) { return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextWriterEndElement>(a0); }
int xmlTextWriterSetIndent(xmlTextWriterPtr a0, int a1) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextWriterSetIndent>(a0, a1);
}
int xmlTextWriterSetIndentString(xmlTextWriterPtr a0, const xmlChar *a1) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextWriterSetIndentString>(a0, a1);
}
int xmlTextWriterStartDocument(xmlTextWriterPtr a0, const char *a1, const char *a2, const char *a3) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextWriterStartDocument>(a0, a1, a2, a3);
}
int xmlTextWriterStartElement(xmlTextWriterPtr a0, const xmlChar *a1) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextWriterStartElement>(a0, a1);
}
// The writer's plain calls are in the table; their printf-like relatives are variadic, and a
// forwarder with a fixed list of arguments can't pass those on. Numbers therefore have to be made
// into text before they come here.
int xmlTextWriterWriteAttribute(xmlTextWriterPtr a0, const xmlChar *a1, const xmlChar *a2) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextWriterWriteAttribute>(a0, a1, a2);
}
int xmlTextWriterWriteString(xmlTextWriterPtr a0, const xmlChar *a1) {
  return LIB_FORWARD<xml::libs, &xml::Calls::xmlTextWriterWriteString>(a0, a1);
}
}  // extern "C"

// ---- libevdev -----------------------------------------------------------------------------

#define VEXA_EVDEV_CALLS(X)      \
  X(0, libevdev_free)            \
  X(0, libevdev_get_abs_maximum) \
  X(0, libevdev_get_abs_minimum) \
  X(0, libevdev_has_event_code)  \
  X(0, libevdev_new_from_fd)
// The one way into this set is libevdev_new_from_fd: the other four calls take the device it
// makes, so whoever can call them properly has the library loaded.
VEXA_LIB_SET(evdev, VEXA_EVDEV_CALLS, "libevdev", "libevdev.so.2")

extern "C" {
void libevdev_free(struct libevdev *a0) { LIB_FORWARD<evdev::libs, &evdev::Calls::libevdev_free>(a0); }
int libevdev_get_abs_maximum(const struct libevdev *a0, unsigned int a1) {
  return LIB_FORWARD<evdev::libs, &evdev::Calls::libevdev_get_abs_maximum>(a0, a1);
}
int libevdev_get_abs_minimum(const struct libevdev *a0, unsigned int a1) {
  return LIB_FORWARD<evdev::libs, &evdev::Calls::libevdev_get_abs_minimum>(a0, a1);
}
// The answer is used as a yes or no, for which -ENOSYS would be a yes. The plain forward is enough
// all the same, because a0 must be a device and without the library none can be made.
int libevdev_has_event_code(const struct libevdev *a0, unsigned int a1, unsigned int a2) {
  return LIB_FORWARD<evdev::libs, &evdev::Calls::libevdev_has_event_code>(a0, a1, a2);
}
// Returns 0 or a negative errno, so a missing library looks like a device that could not be read,
// and a1 gets no device. The descriptor a0 stays the caller's: libevdev_free does not close it.
int libevdev_new_from_fd(int a0, struct libevdev **a1) {
  return LIB_FORWARD<evdev::libs, &evdev::Calls::libevdev_new_from_fd>(a0, a1);
}
}  // extern "C"

// ---- FreeType -----------------------------------------------------------------------------

#define VEXA_FT_CALLS(X)       \
  X(0, FT_Activate_Size)       \
  X(0, FT_Done_Face)           \
  X(0, FT_Done_Size)           \
  X(0, FT_Get_Char_Index)      \
  X(0, FT_GlyphSlot_Embolden)  \
  X(0, FT_Init_FreeType)       \
  X(0, FT_Load_Char)           \
  X(0, FT_New_Face)            \
  X(0, FT_New_Size)            \
  X(0, FT_Render_Glyph)        \
  X(0, FT_Set_Pixel_Sizes)
// The opening of this set may come from a thread of its own while another thread draws the first
// text. The static inside libs() is initialised once even then, so both threads meet the same
// LIB_SET.
VEXA_LIB_SET(ft, VEXA_FT_CALLS, "FreeType Library", "libfreetype.so.6")

extern "C" {
FT_Error FT_Activate_Size(FT_Size a0) { return LIB_FORWARD<ft::libs, &ft::Calls::FT_Activate_Size>(a0); }
FT_Error FT_Done_Face(FT_Face a0) { return LIB_FORWARD<ft::libs, &ft::Calls::FT_Done_Face>(a0); }
FT_Error FT_Done_Size(FT_Size a0) { return LIB_FORWARD<ft::libs, &ft::Calls::FT_Done_Size>(a0); }
// The result is unsigned, so an error code would come out as an enormous index: -38, the usual
// ENOSYS on Linux, would be glyph 4294967258.
FT_UInt FT_Get_Char_Index(FT_Face a0, FT_ULong a1) {
  // Without the library no character has a glyph (0 is also the missing glyph's index).
  const ft::Calls *c = ft::libs().loaded();
  return c ? c->FT_Get_Char_Index(a0, a1) : 0;
}
// Changes the glyph in the slot in place and reports nothing. It belongs between loading a glyph
// and rendering it, since it then thickens the outline that FT_Render_Glyph fills.
void FT_GlyphSlot_Embolden(FT_GlyphSlot a0) { LIB_FORWARD<ft::libs, &ft::Calls::FT_GlyphSlot_Embolden>(a0); }
// For an FT_Error 0 is success and anything else a failure, so the plain forward's error needs no
// special case in this block. After a failure a0 holds no library object, and FT_New_Face must not
// be called with it.
FT_Error FT_Init_FreeType(FT_Library *a0) { return LIB_FORWARD<ft::libs, &ft::Calls::FT_Init_FreeType>(a0); }
FT_Error FT_Load_Char(FT_Face a0, FT_ULong a1, FT_Int32 a2) {
  return LIB_FORWARD<ft::libs, &ft::Calls::FT_Load_Char>(a0, a1, a2);
}
FT_Error FT_New_Face(FT_Library a0, const char *a1, FT_Long a2, FT_Face *a3) {
  return LIB_FORWARD<ft::libs, &ft::Calls::FT_New_Face>(a0, a1, a2, a3);
}
// A new size is not in use until FT_Activate_Size selects it; FT_Set_Pixel_Sizes then changes the
// active one. Freeing a face also frees its sizes, so FT_Done_Size has to come before
// FT_Done_Face.
FT_Error FT_New_Size(FT_Face a0, FT_Size *a1) { return LIB_FORWARD<ft::libs, &ft::Calls::FT_New_Size>(a0, a1); }
FT_Error FT_Render_Glyph(FT_GlyphSlot a0, FT_Render_Mode a1) {
  return LIB_FORWARD<ft::libs, &ft::Calls::FT_Render_Glyph>(a0, a1);
}
FT_Error FT_Set_Pixel_Sizes(FT_Face a0, FT_UInt a1, FT_UInt a2) {
  return LIB_FORWARD<ft::libs, &ft::Calls::FT_Set_Pixel_Sizes>(a0, a1, a2);
}
}  // extern "C"

// ---- fontconfig ---------------------------------------------------------------------------

#define VEXA_FC_CALLS(X)         \
  X(0, FcConfigGetConfigDirs)    \
  X(0, FcConfigGetConfigFiles)   \
  X(0, FcConfigGetCurrent)       \
  X(0, FcConfigGetFontDirs)      \
  X(0, FcConfigSubstitute)       \
  X(0, FcDefaultSubstitute)      \
  X(0, FcFini)                   \
  X(0, FcFontList)               \
  X(0, FcFontMatch)              \
  X(0, FcFontSetDestroy)         \
  X(0, FcGetVersion)             \
  X(0, FcInit)                   \
  X(0, FcObjectSetAdd)           \
  X(0, FcObjectSetCreate)        \
  X(0, FcObjectSetDestroy)       \
  X(0, FcPatternAddInteger)      \
  X(0, FcPatternAddString)       \
  X(0, FcPatternCreate)          \
  X(0, FcPatternDestroy)         \
  X(0, FcPatternGetInteger)      \
  X(0, FcPatternGetString)       \
  X(0, FcStrListDone)            \
  X(0, FcStrListNext)
// FcBool is an int in which any non-zero value is true, so each call here that returns one picks
// FcFalse itself and doesn't use LIB_FORWARD. FcObjectSetBuild has no row: it is put together
// below from three calls that have.
VEXA_LIB_SET(fc, VEXA_FC_CALLS, "Fontconfig Library", "libfontconfig.so.1")

extern "C" {
FcStrList *FcConfigGetConfigDirs(FcConfig *a0) { return LIB_FORWARD<fc::libs, &fc::Calls::FcConfigGetConfigDirs>(a0); }
FcStrList *FcConfigGetConfigFiles(FcConfig *a0) {
  return LIB_FORWARD<fc::libs, &fc::Calls::FcConfigGetConfigFiles>(a0);
}
FcConfig *FcConfigGetCurrent(void) { return LIB_FORWARD<fc::libs, &fc::Calls::FcConfigGetCurrent>(); }
FcStrList *FcConfigGetFontDirs(FcConfig *a0) { return LIB_FORWARD<fc::libs, &fc::Calls::FcConfigGetFontDirs>(a0); }
FcBool FcConfigSubstitute(FcConfig *a0, FcPattern *a1, FcMatchKind a2) {
  const fc::Calls *c = fc::libs().loaded();
  return c ? c->FcConfigSubstitute(a0, a1, a2) : FcFalse;
}
void FcDefaultSubstitute(FcPattern *a0) { LIB_FORWARD<fc::libs, &fc::Calls::FcDefaultSubstitute>(a0); }
// Goes the same way as the rest, so in a run that has not used fontconfig this would be the first
// call, and it would load the library just to shut it down.
void FcFini(void) { LIB_FORWARD<fc::libs, &fc::Calls::FcFini>(); }
FcFontSet *FcFontList(FcConfig *a0, FcPattern *a1, FcObjectSet *a2) {
  return LIB_FORWARD<fc::libs, &fc::Calls::FcFontList>(a0, a1, a2);
}
// Expects a pattern that has been through FcConfigSubstitute and FcDefaultSubstitute. The outcome
// in a2 is written by the library alone, so the returned pattern is what to test; the caller
// destroys it.
FcPattern *FcFontMatch(FcConfig *a0, FcPattern *a1, FcResult *a2) {
  return LIB_FORWARD<fc::libs, &fc::Calls::FcFontMatch>(a0, a1, a2);
}
void FcFontSetDestroy(FcFontSet *a0) { LIB_FORWARD<fc::libs, &fc::Calls::FcFontSetDestroy>(a0); }
// Fontconfig packs its version into one number, so 2.14.1 is 21401, and 0 is lower than any real
// one. LIB_FONTCONFIG_FILE also uses this slot, for its address.
int FcGetVersion(void) {
  const fc::Calls *c = fc::libs().loaded();
  return c ? c->FcGetVersion() : 0;
}
FcBool FcInit(void) {
  const fc::Calls *c = fc::libs().loaded();
  return c ? c->FcInit() : FcFalse;
}
// FcObjectSetBuild takes this result as its sign to go on or stop, so a failure has to be false
// and not merely negative.
FcBool FcObjectSetAdd(FcObjectSet *a0, const char *a1) {
  const fc::Calls *c = fc::libs().loaded();
  return c ? c->FcObjectSetAdd(a0, a1) : FcFalse;
}
// The library's own is variadic, which no table call can forward: the same set, built here.
FcObjectSet *FcObjectSetBuild(const char *first, ...) {
  // Comes back null when the library is missing or the set can't be made. Leaving at this point
  // needs no va_end, as the argument list has not been opened yet.
  FcObjectSet *set = FcObjectSetCreate();
  if (!set) return nullptr;
  va_list more;
  va_start(more, first);
  bool ok = true;
  // The first name is the fixed parameter and the rest are read up to a null pointer, so a call
  // must end with one: ("family", "file", nullptr) adds two names and stops. A null first name
  // gives an empty set. After a failed add one more argument is read before ok ends the loop; it
  // exists, since at least the closing null follows each name.
  for (const char *name = first; name && ok; name = va_arg(more, const char *)) ok = FcObjectSetAdd(set, name);
  va_end(more);
  if (ok) return set;
  // The set is given up whole when one name could not be added: the caller gets a set with all the
  // names or null, not a shorter one that would silently leave properties out of a listing.
  FcObjectSetDestroy(set);
  return nullptr;
}
FcObjectSet *FcObjectSetCreate(void) { return LIB_FORWARD<fc::libs, &fc::Calls::FcObjectSetCreate>(); }
void FcObjectSetDestroy(FcObjectSet *a0) { LIB_FORWARD<fc::libs, &fc::Calls::FcObjectSetDestroy>(a0); }
// The calls that fill a pattern answer FcFalse without the library, the same as when an add fails
// for want of memory, so one check covers both.
FcBool FcPatternAddInteger(FcPattern *a0, const char *a1, int a2) {
  const fc::Calls *c = fc::libs().loaded();
  return c ? c->FcPatternAddInteger(a0, a1, a2) : FcFalse;
}
FcBool FcPatternAddString(FcPattern *a0, const char *a1, const FcChar8 *a2) {
  const fc::Calls *c = fc::libs().loaded();
  return c ? c->FcPatternAddString(a0, a1, a2) : FcFalse;
}
FcPattern *FcPatternCreate(void) { return LIB_FORWARD<fc::libs, &fc::Calls::FcPatternCreate>(); }
void FcPatternDestroy(FcPattern *a0) { LIB_FORWARD<fc::libs, &fc::Calls::FcPatternDestroy>(a0); }
// FcResultMatch is the value 0 and the one good outcome. Without the library the property counts
// as not present, and a3 keeps the caller's value: a default put there beforehand survives.
FcResult FcPatternGetInteger(const FcPattern *a0, const char *a1, int a2, int *a3) {
  const fc::Calls *c = fc::libs().loaded();
  return c ? c->FcPatternGetInteger(a0, a1, a2, a3) : FcResultNoMatch;
}
// On a match a3 points into the pattern. The text must not be freed, and it ends with
// FcPatternDestroy, so a path needed for longer has to be copied.
FcResult FcPatternGetString(const FcPattern *a0, const char *a1, int a2, FcChar8 **a3) {
  const fc::Calls *c = fc::libs().loaded();
  return c ? c->FcPatternGetString(a0, a1, a2, a3) : FcResultNoMatch;
}
void FcStrListDone(FcStrList *a0) { LIB_FORWARD<fc::libs, &fc::Calls::FcStrListDone>(a0); }
// Gives one entry per call and null at the end. The texts belong to the list, so they have to be
// copied before FcStrListDone.
FcChar8 *FcStrListNext(FcStrList *a0) { return LIB_FORWARD<fc::libs, &fc::Calls::FcStrListNext>(a0); }
}  // extern "C"

namespace {
// The file of the library that holds fn; empty without one.
std::string file_of(void *fn) {
  // dladdr finds the loaded object an address lies in. It returns 0 when none holds it, and the
  // name in the result is checked as well because a std::string can't be made from null.
  Dl_info info{};
  if (!fn || !dladdr(fn, &info) || !info.dli_fname) return "";
  return info.dli_fname;
}
}  // namespace

// The address has to come from the table: &FcGetVersion written in this program is the forwarder
// above, and dladdr would name the program's own file. Asking loads the library if nothing has
// yet, and the answer is empty when that fails.
std::string LIB_FONTCONFIG_FILE() {
  const fc::Calls *c = fc::libs().loaded();
  return c ? file_of(reinterpret_cast<void *>(c->FcGetVersion)) : "";
}

// Works as LIB_FONTCONFIG_FILE does. Any slot would serve, as all of them were looked up in the
// one file of this set.
std::string LIB_FREETYPE_FILE() {
  const ft::Calls *c = ft::libs().loaded();
  return c ? file_of(reinterpret_cast<void *>(c->FT_Init_FreeType)) : "";
}

// ---- libpng -------------------------------------------------------------------------------

#define VEXA_PNG_CALLS(X)                 \
  X(0, png_create_info_struct)            \
  X(0, png_create_write_struct)           \
  X(0, png_destroy_write_struct)          \
  X(0, png_image_begin_read_from_file)    \
  X(0, png_image_finish_read)             \
  X(0, png_image_free)                    \
  X(0, png_init_io)                       \
  X(0, png_set_IHDR)                      \
  X(0, png_set_longjmp_fn)                \
  X(0, png_write_end)                     \
  X(0, png_write_info)                    \
  X(0, png_write_row)
// Covers two interfaces of libpng: writing goes through the classic structs, which leave an error
// by longjmp, and reading through the png_image calls, which return a result.
VEXA_LIB_SET(png, VEXA_PNG_CALLS, "PNG Library", "libpng16.so.16")

extern "C" {
png_infop png_create_info_struct(png_const_structrp a0) {
  return LIB_FORWARD<png::libs, &png::Calls::png_create_info_struct>(a0);
}
// a0 is the version text of the png.h the program was built with, which libpng compares with its
// own. It refuses an incompatible one with null, so the result needs a check even when the library
// is there.
png_structp png_create_write_struct(png_const_charp a0, png_voidp a1, png_error_ptr a2, png_error_ptr a3) {
  return LIB_FORWARD<png::libs, &png::Calls::png_create_write_struct>(a0, a1, a2, a3);
}
// Takes the addresses of the two pointers so that libpng can free both structs and set the
// pointers to null. The info struct has no call of its own for this in the table.
void png_destroy_write_struct(png_structpp a0, png_infopp a1) {
  LIB_FORWARD<png::libs, &png::Calls::png_destroy_write_struct>(a0, a1);
}
// Here non-zero is success, the reverse of FreeType's convention, so the fallback has to be 0. The
// message field of a0 is filled by libpng itself and says nothing when the library was not found.
int png_image_begin_read_from_file(png_imagep a0, const char *a1) {
  const png::Calls *c = png::libs().loaded();
  return c ? c->png_image_begin_read_from_file(a0, a1) : 0;
}
// 0 for the same reason as above: a caller must not take the pixels in a2 as decoded when nothing
// wrote them.
int png_image_finish_read(png_imagep a0, png_const_colorp a1, void *a2, png_int_32 a3, void *a4) {
  const png::Calls *c = png::libs().loaded();
  return c ? c->png_image_finish_read(a0, a1, a2, a3, a4) : 0;
}
void png_image_free(png_imagep a0) { LIB_FORWARD<png::libs, &png::Calls::png_image_free>(a0); }
void png_init_io(png_structrp a0, png_FILE_p a1) { LIB_FORWARD<png::libs, &png::Calls::png_init_io>(a0, a1); }
void png_set_IHDR(png_const_structrp a0, png_inforp a1, png_uint_32 a2, png_uint_32 a3, int a4, int a5, int a6, int a7,
                  int a8) {
  LIB_FORWARD<png::libs, &png::Calls::png_set_IHDR>(a0, a1, a2, a3, a4, a5, a6, a7, a8);
}
// Needed although callers don't write this name: the png_jmpbuf macro in png.h expands to it. The
// macro dereferences the result, so it may be used only with a struct that png_create_write_struct
// really returned.
jmp_buf *png_set_longjmp_fn(png_structrp a0, png_longjmp_ptr a1, size_t a2) {
  return LIB_FORWARD<png::libs, &png::Calls::png_set_longjmp_fn>(a0, a1, a2);
}
// An error in this or the other write calls jumps by longjmp straight to the caller's setjmp,
// across the forwarder. A forwarder here must hold nothing that needs a destructor, because the
// jump would skip it.
void png_write_end(png_structrp a0, png_inforp a1) { LIB_FORWARD<png::libs, &png::Calls::png_write_end>(a0, a1); }
void png_write_info(png_structrp a0, png_const_inforp a1) { LIB_FORWARD<png::libs, &png::Calls::png_write_info>(a0, a1); }
void png_write_row(png_structrp a0, png_const_bytep a1) { LIB_FORWARD<png::libs, &png::Calls::png_write_row>(a0, a1); }
}  // extern "C"

// ---- libresolv ----------------------------------------------------------------------------

#define VEXA_RESOLV_CALLS(X) \
  X(0, ns_get16)             \
  X(0, ns_initparse)         \
  X(0, ns_parserr)
// These three functions only take apart an answer that is already in memory. Sending the question
// is not in this table, so a missing libresolv shows when the answer is parsed.
VEXA_LIB_SET(resolv, VEXA_RESOLV_CALLS, "Resolver Library", "libresolv.so.2")

extern "C" {
// Reads two bytes in network order: 0x00 0x0A gives 10. The fallback 0 can also be a real value,
// so this call can't tell a missing library from a zero; ns_initparse does. __THROW repeats the
// header's declaration, which the definition has to match.
unsigned int ns_get16(const unsigned char *a0) __THROW {
  const resolv::Calls *c = resolv::libs().loaded();
  return c ? c->ns_get16(a0) : 0;
}
int ns_initparse(const unsigned char *a0, int a1, ns_msg *a2) __THROW {
  // Without the library no answer parses: the lookup finds no exchanger.
  const resolv::Calls *c = resolv::libs().loaded();
  return c ? c->ns_initparse(a0, a1, a2) : -1;
}
// -1 is the library's own sign of failure, so a missing library looks like a malformed record. a3
// is then not filled and must not be read.
int ns_parserr(ns_msg *a0, ns_sect a1, int a2, ns_rr *a3) __THROW {
  const resolv::Calls *c = resolv::libs().loaded();
  return c ? c->ns_parserr(a0, a1, a2, a3) : -1;
}
}  // extern "C"

// ---- libsystemd --------------------------------------------------------------------------

// Only a program the service manager started calls these (sysd.cpp asks the environment
// first): a start from a shell or a test maps none of libsystemd's eight libraries.
#define VEXA_SYSTEMD_CALLS(X) \
  X(0, sd_notify)             \
  X(0, sd_watchdog_enabled)   \
  X(0, sd_journal_sendv)
// Separate from the other sets, so a system without libsystemd loses only these calls. Their
// results are negative errno values on failure, which a plain forward's -ENOSYS fits.
VEXA_LIB_SET(systemd, VEXA_SYSTEMD_CALLS, "libsystemd", "libsystemd.so.0")

extern "C" {
int sd_notify(int a0, const char *a1) { return LIB_FORWARD<systemd::libs, &systemd::Calls::sd_notify>(a0, a1); }
// A result above 0 means that the watchdog is on, 0 that it is off and below 0 an error. Test for
// above 0: an error is true as well, and a1 then holds no interval.
int sd_watchdog_enabled(int a0, uint64_t *a1) {
  return LIB_FORWARD<systemd::libs, &systemd::Calls::sd_watchdog_enabled>(a0, a1);
}
// The definition relies on SD_JOURNAL_SUPPRESS_LOCATION being set before the header: otherwise
// sd_journal_sendv is a macro there, and this line would be rewritten by it. a1 counts the entries
// of a0, each of them one whole NAME=value field.
int sd_journal_sendv(const struct iovec *a0, int a1) {
  return LIB_FORWARD<systemd::libs, &systemd::Calls::sd_journal_sendv>(a0, a1);
}
}  // extern "C"

#pragma GCC visibility pop
