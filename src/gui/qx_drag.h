// Drag and drop and the clipboard of the framework.
//
// Elements declare themselves drop targets for flavours (four-character data types) in one
// registry; a drop finds the registered element under the mouse and hears about it through
// its window: text fields take 'TEXT' directly, every other target's window hears
// kQX_WIND_MSG_DROP with the list of items (QX_DROP_ITEM), a row moved inside its own row
// view kQX_WIND_MSG_SWAP. Deliveries run from one-shot asynchronous timers, after the drag has
// ended, so a window hook never runs inside the platform's drag.
//
// Files dragged in from the desktop's file manager (on X11: XDND, text/uri-list) arrive as one
// 'hfs ' item whose data is an array of QX_DROP_FILE, folders as their own directory.
//
// The clipboard holds flavours too: 'TEXT' (the program's code page) is shared with the
// desktop's clipboard, the others are kept in the process (see the platform's scrap).
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "drag.h"
#include "qx_files.h"
#include "qx_types.h"
#include "wm.h"

struct QX_WINDOW;
struct QX_ELEMENT;

// The flavours this layer treats specially; all others pass through as opaque bytes.
constexpr u32 kQX_FLAVOR_HFS = FOURCC("hfs ");        // files and folders (QX_DROP_FILE)
constexpr u32 kQX_FLAVOR_DIRECTORY = FOURCC("diry");  // received under 'hfs '
constexpr u32 kQX_FLAVOR_FILE_URL = FOURCC("furl");   // file URL text of the 'hfs ' items
constexpr u32 kQX_FLAVOR_PICTURE = FOURCC("PICT");    // picture data in a handle
constexpr u32 kQX_FLAVOR_TEXT = FOURCC("TEXT");       // text in the program's code page
constexpr u32 kQX_FLAVOR_STYLE = FOURCC("styl");      // the style runs beside 'TEXT'
constexpr u32 kQX_FLAVOR_RGB = FOURCC("RGBA");        // a colour
constexpr u32 kQX_FLAVOR_SWAP = FOURCC("swap");       // one row moved inside its row view
constexpr u32 kQX_FLAVOR_ANY = FOURCC("****");        // a target that takes every drag

// One registry entry.
struct QX_DRAG_TARGET {
  QX_ELEMENT *element;
  u32 flavor;
  QX_WINDOW *window;  // the element's window when it registered
};

// Flags of an item's data.
enum : u32 {
  kQX_DROP_DATA_BLOCK = 0,   // a memory block
  kQX_DROP_DATA_HANDLE = 1,  // a handle ('PICT')
  kQX_DROP_DATA_FILES = 2,   // an array of QX_DROP_FILE ('hfs ')
};

// One item of a received list (and, with the flags of an outgoing drag, of a sent one). The
// drop fields are set in the first item of a received list only. Rows are 32 bits here: the
// list lives in memory only.
struct QX_DROP_ITEM {
  u32 flavor = 0;
  void *data = nullptr;
  u32 size = 0;
  u32 flags = 0;
  u32 row = 0;     // row under the drop (a row view's row count below its last row); 0 otherwise
  s16 column = -1; // column id under the drop in a row view, -1 none
  QX_ELEMENT *target = nullptr;
  u16 count = 0;   // items in the list
};
using QX_DRAG_FLAVOR = QX_DROP_ITEM;

// A file or folder of an 'hfs ' item.
struct QX_DROP_FILE {
  u32 type = 0;
  u32 creator = 0;
  u16 finderFlags = 0;
  FT_SPEC spec{};  // a folder: its own directory (volume, its id, empty name); path empty
  u8 folder = 0;
};

// What kQX_WIND_MSG_SWAP carries in ptr (p2 holds the source row too, cut to 16 bits): the
// target row first, so that a hook reading one u32 gets the target.
struct QX_DRAG_SWAP {
  u32 to;
  u32 from;
};

// ---- registry ----------------------------------------------------------------------------
// True when the element is now a target for the flavour (also when it was already).
bool QX_DRAG_ADD_ELEMENT_FLAVOR(QX_WINDOW *window, s16 index, u32 flavor);
// The element's entries for the flavour (all of them for flavour 0); index 0: every entry of
// the window.
void QX_DRAG_REMOVE_ELEMENT_FLAVOR(QX_WINDOW *window, s16 index, u32 flavor);
// The registry as it is (tests, the drop finder).
const std::vector<QX_DRAG_TARGET> &_QX_DRAG_TARGETS();
// The first item of the list with the flavour, or null.
QX_DROP_ITEM *QX_DRAG_FIND_FLAVOR(QX_DROP_ITEM *items, u16 count, u32 flavor);

// ---- wire forms --------------------------------------------------------------------------
// The platform's 80-byte file flavour record (native byte order): type, creator, Finder
// flags, volume, directory id, name in a 64-byte counted slot. False (out untouched) when the
// name does not fit 63 characters: the record would name another file.
constexpr u32 kQX_DRAG_HFS_RECORD_SIZE = 80;
bool QX_DRAG_HFS_ENCODE(const QX_DROP_FILE *file, u8 out[kQX_DRAG_HFS_RECORD_SIZE]);
void QX_DRAG_HFS_DECODE(const u8 in[kQX_DRAG_HFS_RECORD_SIZE], QX_DROP_FILE *out);
// The 'furl' text of a file: the file URL of its POSIX path, each segment percent-encoded;
// empty when the file's FT_SPEC does not lead to a path.
std::string QX_DRAG_FILE_URL(const QX_DROP_FILE *file);
// A file (or folder) of a POSIX path or of a file URL; false when it is not on a mounted
// volume or the URL is no local file.
bool QX_DRAG_FILE_FROM_PATH(const std::string &path, QX_DROP_FILE *out);
bool QX_DRAG_FILE_FROM_URL(const std::string &url, QX_DROP_FILE *out);
// The stored form of one file of a drop as the program's drop handlers read it from a drag
// (533 bytes: type, creator, Finder flags, the FT_SPEC's 522 bytes in host order, folder byte).
constexpr u32 kQX_DROP_FILE_ENTRY_SIZE = 533;
void QX_DROP_FILE_ENCODE(const QX_DROP_FILE *file, u8 out[kQX_DROP_FILE_ENTRY_SIZE]);
// A drag holding the list's files: one drag item per 'hfs ' item, its 'hfs ' data the files'
// entries. For a window hook that hands a drop on to a handler of drags; the caller disposes
// of it (DisposeDrag). Null when the list holds no files.
DragRef QX_DRAG_DROP_AS_DRAG(const QX_DROP_ITEM *items, u16 count);

// ---- drops -------------------------------------------------------------------------------
// The registered target under a point of a window's view (local coordinates) that takes one
// of the flavours; null when none.
QX_ELEMENT *_QX_DRAG_FIND_TARGET(QX_WINDOW *window, Point local, const u32 *flavors, u16 flavorCount);
// Queues the delivery of a received list to its target's window (kQX_WIND_MSG_DROP on the
// next asynchronous pass); the list and its data are taken over (freed after the hook ran, or
// when the delivery is aborted). False, with everything freed, when it cannot be queued.
bool _QX_DRAG_QUEUE_DROP(QX_DROP_ITEM *items, u16 count);
// Files dropped from the desktop at a global point: the target under it gets one 'hfs ' item
// of the files that are on mounted volumes. Answers whether a delivery was queued.
bool _QX_DRAG_DROP_PATHS(void *platformWindow, Point global, const std::vector<std::string> &paths);
// Frees a list and every item's data.
void QX_DRAG_FREE_LIST(QX_DROP_ITEM *items, u16 count);
// A drag is being tracked, or a drop or a row move is queued and not yet delivered.
bool QX_DRAG_DRAGGING();
// The bounds of the first dropped item, local to the target's view (empty without one).
void QX_DRAG_GET_DROPRECT(Rect *out);

// ---- outgoing drags ----------------------------------------------------------------------
// Options of QX_DRAG.
enum : u16 {
  kQX_DRAG_SELF_DROP = 0x1,  // the drag may be dropped on its own source element
  kQX_DRAG_OUTLINE = 0x2,    // the outline is the given rectangle (else a 40 x 10 box at the mouse)
};
// Flags of an outgoing item's data: released after the drag.
enum : u32 {
  kQX_DRAG_RELEASE_HANDLE = 1,
  kQX_DRAG_RELEASE_BLOCK = 2,
};
// Drags the items (those with data) from the element across the program's windows until the
// button is released, and drops them on the target under the release point (delivered after
// the drag). True when the drag was tracked, whatever its outcome; false when dragging is off,
// the element is missing or there are no items. While it is tracked the outline (a one-pixel
// frame, inverted) follows the mouse over the program's windows, a row view target marks the
// row under the mouse with a blinking bar, a row view the mouse rests on for 2 seconds hears
// kQX_WIND_MSG_DRAG_HOVER, and every window hears kQX_WIND_MSG_DRAG_ENTER and _LEAVE as the
// drag comes over the program's windows and leaves them. A region, when given, is a RgnHandle
// whose bounds make the outline.
bool QX_DRAG(QX_WINDOW *window, s16 index, QX_DRAG_FLAVOR *items, u16 count, void *outlineRegion,
             const Rect *outline, u16 options);
// Drags the outline of a rectangle (in *window's coordinates, from *point, or from the view's
// last click when *point is (0, 0)) across the program's windows until the button is released.
// Afterwards *window is the window under the release point (null over none), *point the release
// point and *rect the outline's last place, both in its coordinates (global without a window).
// The callback, when given, runs whenever the mouse moves and while it rests, with the window
// under the mouse and the point in its coordinates (null and the global point over no window);
// its last answer is the result, true without a callback. False when the arguments are missing
// or another drag is being tracked.
using QX_DRAG_RECT_PROC = u8 (*)(QX_WINDOW *window, Point point, void *data);
u8 QX_DRAG_RECT(Point *point, QX_WINDOW **window, Rect *rect, QX_DRAG_RECT_PROC callback, void *data);
// Drags the outline of a rectangle inside its window (all in the window's coordinates) from
// `start` until the button is released, as the platform's gray-region drag does: the outline
// moves along one axis when asked, never further than the mouse's limit rectangle allows, and
// is hidden while the mouse is outside the slop rectangle. Answers the move as (dv << 16 | dh),
// or kQX_DRAG_GRAY_NONE when released outside the slop rectangle or not tracked at all.
enum : u16 {
  kQX_DRAG_AXIS_BOTH = 0,
  kQX_DRAG_AXIS_H = 1,  // horizontal moves only
  kQX_DRAG_AXIS_V = 2,  // vertical moves only
};
constexpr u32 kQX_DRAG_GRAY_NONE = 0x80008000u;
u32 QX_DRAG_GRAY_RECT(QX_WINDOW *window, const Rect *rect, Point start, const Rect *limit, const Rect *slop, u16 axis);
// What a drag of these items offers other programs once it leaves the program's windows: files
// ('hfs ', 'diry') as a text/uri-list of their file URLs, 'TEXT' as UTF-8 with LF line ends.
// Other flavours stay inside the program.
std::vector<WM_DRAG_OFFER> QX_DRAG_DESKTOP_OFFERS(const QX_DRAG_FLAVOR *items, u16 count);
// With the button down: true once the mouse moves more than 3 pixels either way, false when it
// is released or 2 seconds pass.
bool QX_DRAG_TEST_MOUSE_MOVE();
// False at once when dragging is off, the button is up or a drag runs; else like the above
// within 1 second, setting the drag cursor on movement.
bool QX_DRAG_TEST_DRAG_START(QX_WINDOW *window, s16 index);

// Test seam: runs after every tracking step, with the step's drawing done.
void QX_DRAG_TEST_SET_STEP_PROBE(void (*probe)(void *data), void *data);

// Empties the registry and installs the desktop's file drops into the main loop. Called by
// the window layer's start.
bool _QX_DRAG_INIT();

// ---- clipboard ---------------------------------------------------------------------------
void QX_CLIP_CLEAR();
bool QX_CLIP_HAS_FLAVOR(u32 flavor);
// A new memory block with the data (its size in *size), or for 'PICT' a new handle; the
// caller frees it. Null when the clipboard holds no such flavour or there is no memory.
void *QX_CLIP_GET(u32 *size, u32 flavor);
// Adds the data under the flavour ('PICT': data is a handle, its whole size is used). The
// caller empties the clipboard first when the data replaces it.
bool QX_CLIP_SET(const void *data, u32 size, u32 flavor);
