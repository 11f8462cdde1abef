// The 2-D drawing stand-in (QuickDraw): graphics ports and offscreen worlds over pixel
// buffers of depth 1, 2, 4, 8, 16 and 32, colour tables, fore and back colours, pens with
// size, transfer mode and 8 x 8 pattern, clip rectangles and small rectangle-list regions,
// rectangles, round rectangles, ovals, arcs, lines, polygons, single pixels, CopyBits and
// CopyMask with scaling, and PNG snapshots of any pixel map.
//
// Model: everything is drawn in software, so pictures are the same pixels with or without a
// display. Pixel layouts are the platform's: 32-bit pixels are the bytes A, R, G, B (alpha
// unused and written 0), 16-bit pixels are big-endian x R5 G5 B5, 1 to 8 bits are indices
// into the pixel map's colour table (bit order: leftmost pixel in the most significant
// bits). Index 0 of every standard table is white and the last index black, as on the
// platform. Coordinates are local to the port: its rectangle starts at (0, 0).
//
// Threads: there is one current port for the process, as on the platform. Callers serialise
// drawing (the drawing layer holds one lock from entering a context to leaving it); the
// pixel helpers at the bottom touch only the pixel map handed to them.
//
// Errors: the drawing calls report nothing; NewGWorld answers a platform code.
#pragma once

#include <string>
#include <vector>

#include "qx_types.h"

// ---- records ----------------------------------------------------------------------------

struct Pattern {
  u8 pat[8];  // one byte per row, most significant bit leftmost; 1 = foreground
};

struct ColorTable {
  u32 ctSeed;                   // changes whenever the entries change
  std::vector<RGBColor> table;  // entry i is colour index i
};
using CTabHandle = ColorTable *;

struct PixMap {
  u8 *baseAddr;
  u16 rowBytes;
  Rect bounds;
  s16 pixelSize;  // 1, 2, 4, 8, 16 or 32
  s16 cmpCount;   // 3, or 4 when the alpha byte is meant to be read
  CTabHandle pmTable;
  Rect drawn{0, 0, 0, 0};  // bounds of what the drawing calls wrote since GFX_TAKE_DRAWN
};
using PixMapHandle = PixMap *;

// A region: non-overlapping rectangles (small lists only; enough for clips and updates).
struct MacRegion {
  std::vector<Rect> rects;
};
using RgnHandle = MacRegion *;

// Where the stores of worlds live. A large store (a window's) lies on 2 MiB pages where the
// system offers them: made on small pages, the first drawing of a 642 x 572 window took some
// 360 page faults, a third of the program's start. Stores of up to one such page share pages.
void *GFX_STORE_ALLOCATE(size_t bytes);
void GFX_STORE_FREE(void *store, size_t bytes);
// Makes that many shared 2 MiB pages ahead, on a thread of their own, with every page given by
// the system (and cleared by it) before a store goes there: a start that knows its first
// windows' stores has the kernel's clearing done beside its other work. A store that fits no
// page waits for the pages still coming. False (nothing done) where stores stay on the heap.
bool GFX_STORE_PREPARE(u32 pages);

template <typename T>
struct GfxStoreAllocator {
  using value_type = T;
  GfxStoreAllocator() = default;
  template <typename U>
  GfxStoreAllocator(const GfxStoreAllocator<U> &) {}
  T *allocate(size_t n) { return static_cast<T *>(GFX_STORE_ALLOCATE(n * sizeof(T))); }
  void deallocate(T *p, size_t n) noexcept { GFX_STORE_FREE(p, n * sizeof(T)); }
  // Grown without a value, pixels are left as they are (GFX_NEW_WORLD_UNFILLED).
  template <typename U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U *p, A &&...a) {
    ::new (static_cast<void *>(p)) U(static_cast<A &&>(a)...);
  }
  template <typename U>
  bool operator==(const GfxStoreAllocator<U> &) const { return true; }
};

struct GrafPort {
  PixMap pixmap;
  Rect portRect;
  MacRegion clip;   // always held inside portRect
  RGBColor fg, bg;
  Point pnLoc;
  Point pnSize;     // v = height, h = width
  s16 pnMode;
  Pattern pnPat;
  s16 txFont, txFace, txSize;
  std::vector<u32, GfxStoreAllocator<u32>> store;  // the pixels of an offscreen world
  bool ownsTable;
  // Called once, as the port is first made current with SetGWorld or first drawn into, before
  // anything draws into it (a window whose content is not filled yet takes its colour then);
  // cleared before the call.
  void (*beforeFirstDrawing)(GrafPort *port) = nullptr;
  void *owner = nullptr;  // whoever set beforeFirstDrawing keeps its record here
};
using CGrafPtr = GrafPort *;
using GWorldPtr = GrafPort *;
using GrafPtr = GrafPort *;

struct GDevice {
  PixMapHandle gdPMap;
};
using GDHandle = GDevice *;

// Transfer modes.
enum : s16 {
  srcCopy = 0, srcOr = 1, srcXor = 2, srcBic = 3,
  notSrcCopy = 4, notSrcOr = 5, notSrcXor = 6, notSrcBic = 7,
  patCopy = 8, patOr = 9, patXor = 10, patBic = 11,
  notPatCopy = 12, notPatOr = 13, notPatXor = 14, notPatBic = 15,
  ditherCopy = 64,  // added to a copy mode: accepted and ignored (no dithering is needed)
};

// NewGWorld flags and answers.
enum : u32 {
  keepLocal = 1u << 3,  // pixels in main memory: always so here
};
enum : OSErr {
  cDepthErr = -157,  // depth not one of 1, 2, 4, 8, 16, 32
};

// ---- offscreen worlds and the current port ------------------------------------------------

// A world of the given depth over bounds (top-left moved to 0, 0); table null = the standard
// table of the depth (copied; the world owns its copy). Pixels are left as allocated (zero,
// which is white for indexed depths and black for 16 and 32 bits).
OSErr NewGWorld(GWorldPtr *world, s16 depth, const Rect *bounds, CTabHandle table, GDHandle device,
                u32 flags);
void DisposeGWorld(GWorldPtr world);
PixMapHandle GetGWorldPixMap(GWorldPtr world);
GDHandle GetGWorldDevice(GWorldPtr world);
bool LockPixels(PixMapHandle pm);  // pixels never move here: always true
void UnlockPixels(PixMapHandle pm);
u8 *GetPixBaseAddr(PixMapHandle pm);
void GetPortBounds(CGrafPtr port, Rect *out);

// The current port and device. Null port = the main screen.
void GetGWorld(CGrafPtr *port, GDHandle *device);
void SetGWorld(CGrafPtr port, GDHandle device);
// The same for a port made current only to set its state or to measure text in it: its
// beforeFirstDrawing waits for the first drawing call, copy or pixel read through it. Whoever
// writes or reads its pixels directly must make it current with SetGWorld.
void GFX_SET_PORT_FOR_STATE(CGrafPtr port, GDHandle device);
CGrafPtr GFX_CURRENT_PORT();

// The main screen: a 32-bit world (1024 x 768 until the window server sets its own).
GDHandle GetMainDevice();
GWorldPtr GFX_MAIN_SCREEN();
void GFX_SET_MAIN_SCREEN(GWorldPtr screen);  // null = back to the built-in one

// ---- colour tables ------------------------------------------------------------------------

// The standard table for a pixel depth of 1, 2, 4 or 8 (ids 1, 2, 4, 8), the grey ramps
// (ids 33, 34, 36, 40), or a 'clut' resource of the current resource file. Null when none.
CTabHandle GetCTable(s16 id);
void DisposeCTable(CTabHandle table);
void CTabChanged(CTabHandle table);
// Index of the entry nearest to c (squared distance; the first of equals).
u32 Color2Index(const PixMap *pm, RGBColor c);
RGBColor Index2Color(const PixMap *pm, u32 index);

// ---- colours, pen, clip ----------------------------------------------------------------

void RGBForeColor(const RGBColor *c);
void RGBBackColor(const RGBColor *c);
void GetForeColor(RGBColor *c);
void GetBackColor(RGBColor *c);
void PenSize(s16 width, s16 height);
void PenMode(s16 mode);
void PenPat(const Pattern *pat);
void PenNormal();  // 1 x 1, patCopy, black pattern
void MoveTo(s16 h, s16 v);
void LineTo(s16 h, s16 v);
void GetPen(Point *pt);
const Pattern *GetQDGlobalsBlack(Pattern *out);
const Pattern *GetQDGlobalsGray(Pattern *out);
const Pattern *GetQDGlobalsWhite(Pattern *out);

RgnHandle NewRgn();
void DisposeRgn(RgnHandle rgn);
void RectRgn(RgnHandle rgn, const Rect *r);
void SetEmptyRgn(RgnHandle rgn);
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle out);
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle out);
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle out);
bool PtInRgn(Point p, RgnHandle rgn);
bool EmptyRgn(RgnHandle rgn);
void GetRegionBounds(RgnHandle rgn, Rect *out);
void ClipRect(const Rect *r);
void SetClip(RgnHandle rgn);
void GetClip(RgnHandle rgn);

// ---- shapes (current port, current pen) ---------------------------------------------------

void FrameRect(const Rect *r);
void PaintRect(const Rect *r);
void EraseRect(const Rect *r);   // background colour
void InvertRect(const Rect *r);  // every bit of each pixel flipped (32 bits: R, G, B)
void FillRect(const Rect *r, const Pattern *pat);
void FrameOval(const Rect *r);
void PaintOval(const Rect *r);
void EraseOval(const Rect *r);
// Rectangles whose corners are quarters of an oval ovalWidth wide and ovalHeight high.
void FrameRoundRect(const Rect *r, s16 ovalWidth, s16 ovalHeight);
void PaintRoundRect(const Rect *r, s16 ovalWidth, s16 ovalHeight);
// The wedge of the oval in r from startAngle through arcAngle degrees (0 at the top,
// clockwise; negative runs anticlockwise; angles relative to the rectangle): FrameArc draws
// only its piece of the oval's outline, PaintArc fills the wedge.
void FrameArc(const Rect *r, s16 startAngle, s16 arcAngle);
void PaintArc(const Rect *r, s16 startAngle, s16 arcAngle);
// Closed polygon through count points (back to the first): outline with the pen, or filled
// by the even-odd rule over pixel centres.
void FramePoly(const Point *points, s16 count);
void PaintPoly(const Point *points, s16 count);
void SetCPixel(s16 h, s16 v, const RGBColor *c);
void GetCPixel(s16 h, s16 v, RGBColor *c);

// ---- copies -----------------------------------------------------------------------------

// srcRect of src onto dstRect of dst, scaled (nearest pixel) when the sizes differ; the
// current port's fore and back colours colourise (source black becomes the fore colour and
// source white the back colour); clipped to mask (when given) and, when dst is the current
// port's pixel map, to that port's clip.
void CopyBits(const PixMap *src, PixMap *dst, const Rect *srcRect, const Rect *dstRect, s16 mode,
              RgnHandle mask);
// As CopyBits in srcCopy, weighted by mask: a black mask pixel takes the source, a white one
// keeps the destination, a grey one blends.
void CopyMask(const PixMap *src, const PixMap *mask, PixMap *dst, const Rect *srcRect,
              const Rect *maskRect, const Rect *dstRect);

// ---- pixel helpers (no current port) -----------------------------------------------------

// The drawing state of a new port: black on white, the pen at 0,0, one pixel of black in
// patCopy, font 0 plain at 12 points. Pixels, bounds and clip are the caller's.
void GFX_INIT_PORT_STATE(GrafPort *p);

// The raw value of a colour in a pixel map and back.
u32 GFX_COLOR_VALUE(const PixMap *pm, RGBColor c);
RGBColor GFX_VALUE_COLOR(const PixMap *pm, u32 value);
u32 GFX_GET_VALUE(const PixMap *pm, s16 h, s16 v);
void GFX_PUT_VALUE(PixMap *pm, s16 h, s16 v, u32 value);
// Sets every pixel of r (cut to the map's bounds) to value, a row at a time.
void GFX_FILL_VALUE(PixMap *pm, const Rect &r, u32 value);
// A 32-bit world (as NewGWorld makes) whose pixels start as fill: a window's store is written
// once instead of cleared and then filled (there are megabytes of them at the start).
OSErr GFX_NEW_WORLD_FILLED(GWorldPtr *world, const Rect *bounds, RGBColor fill);
// A 32-bit world whose pixels are undefined until written, for a store its owner writes
// whole before anything reads it (a window's content, filled once it can be seen): none of
// its memory is touched here.
OSErr GFX_NEW_WORLD_UNFILLED(GWorldPtr *world, const Rect *bounds);

// The bounds of what the drawing calls wrote into the pixel map since the last take (false:
// nothing), cleared: the window server shows a window's changes from it. Code that writes
// pixels itself adds its rectangle with GFX_NOTE_DRAWN.
bool GFX_TAKE_DRAWN(PixMap *pm, Rect *out);
void GFX_NOTE_DRAWN(PixMap *pm, const Rect &r);

// Draws a coverage bitmap (one byte per pixel, 0 to 255) in the fore colour at (h, v) of the
// current port, clipped: 255 sets the pixel, lower values blend. Used by the text stand-in.
void GFX_PLOT_COVERAGE(s16 h, s16 v, const u8 *coverage, int width, int height, int pitch);

// Writes area (null: the whole pixel map) as an 8-bit RGB PNG. False with a reason in *why.
bool GFX_WRITE_PNG(const PixMap *pm, const Rect *area, const std::string &path, std::string *why = nullptr);
