// Pens: named bundles of drawing attributes (fore colour, size, transfer mode with a back
// colour, pattern) that drawing code selects into a drawing context. Selecting sends only
// what differs from the context's cache of the last applied attributes to the platform, so
// switching between a few pens in a loop costs almost nothing. Eight standard pens live from
// start-up (or first use) to _QX_PEN_KILL; every other pen belongs to whoever created it.
//
// Threads: pens are made and selected on the drawing thread, inside GDI_ENTER/GDI_LEAVE.
#pragma once

#include "qx_mem.h"
#include "qx_types.h"

struct QX_GDI;

// Change-request groups (QX_PEN_ATTR mask).
enum : u32 {
  kQX_PEN_ATTR_COLOR = 1,    // fore colour
  kQX_PEN_ATTR_SIZE = 2,     // pen size
  kQX_PEN_ATTR_MODE = 4,     // transfer mode together with the back colour
  kQX_PEN_ATTR_PATTERN = 8,  // pattern kind (and bytes for a custom pattern)
};

// Transfer modes of a pen.
enum : u16 {
  kQX_PEN_MODE_COPY = 0,     // pattern copy
  kQX_PEN_MODE_XOR = 1,      // pattern XOR
  kQX_PEN_MODE_BIC = 2,      // pattern bit-clear, the port's back colour = the pen's fore colour
  kQX_PEN_MODE_INVERSE = 3,  // inverse pattern copy with the pen's fore and back colours
};

// Pattern kinds of a pen.
enum : u16 {
  kQX_PEN_PAT_SOLID = 0,
  kQX_PEN_PAT_GREY = 1,
  kQX_PEN_PAT_CUSTOM = 2,  // the eight bytes of QX_PEN_ATTR::pattern
};

struct QX_PEN_ATTR {
  u32 mask;
  RGBColor fore;
  u16 size;
  u16 mode;
  u16 patKind;
  RGBColor back;
  u8 pattern[8];
};

struct QX_PEN {
  MEM_LLD links;
  u32 flags;
  QX_PEN_ATTR attr;
  u8 isNew;  // set until first selected
};

QX_PEN *QX_PEN_CREATE();
void QX_PEN_CHANGE(QX_PEN *pen, const QX_PEN_ATTR *request);
QX_PEN *QX_PEN_CLONE(const QX_PEN *pen, const QX_PEN_ATTR *request);
void QX_PEN_DISPOSE(QX_PEN *pen);
void QX_PEN_GET_ATTRIB(const QX_PEN *pen, u32 what, RGBColor *out);
QX_PEN *QX_PEN_GET_STD(u16 index);
QX_PEN *QX_PEN_SELECT(QX_PEN *pen, QX_GDI *gdi);
void _QX_PEN_INIT();
void _QX_PEN_KILL();

u32 _QX_PEN_ATRIB_DIFF(const QX_PEN_ATTR *cache, const QX_PEN_ATTR *pen);
void _QX_PEN_2_GDI(QX_GDI *gdi, const QX_PEN_ATTR *pen, u32 diff);
u8 _QX_PEN_CREATE(QX_PEN *pen, QX_GDI *gdi);

// Platform calls that selections have made since start (mode calls counted apart), so that
// tests can see what the attribute cache saves.
struct QX_PEN_CALLS {
  u32 color, size, pattern, mode;
};
QX_PEN_CALLS _QX_PEN_CALL_COUNTS();
