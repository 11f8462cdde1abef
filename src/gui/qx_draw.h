// Drawing primitives on an entered drawing context: shapes, lines, pixels, strings with the
// application's text translation and the string capture, boxed and wrapped text, colour
// bars, gradients, chess boards, LEDs, arrows and the transport symbols of push buttons,
// and the rectangle arithmetic every layout uses.
//
// Every primitive that draws runs _GDI_CHECKGDI first and draws nothing when it refuses;
// drawing uses the pen selected into the context, and the coloured primitives leave the
// context's private pen at the last colour they set. The rectangle functions need no
// context. Drawing thread only (inside GDI_ENTER/GDI_LEAVE).
#pragma once

#include "qx_gdi.h"
#include "qx_res.h"

// Arrow directions of DRW_DRAWARROW.
enum : u16 {
  kQX_DRW_ARROW_DOWN = 0,
  kQX_DRW_ARROW_UP = 1,
  kQX_DRW_ARROW_LEFT = 2,
  kQX_DRW_ARROW_RIGHT = 3,
};

// Directions of DRW_GRADIENT_RECT.
enum : u16 {
  kQX_DRW_GRADIENT_LEFT_RIGHT = 4,
  kQX_DRW_GRADIENT_TOP_BOTTOM = 5,
};

// The string capture: armed, the next string drawn is copied into gSTRCAP and the capture
// disarms.
struct QX_STRCAP_STATE {
  u8 armed;
  u8 *buffer;  // gSTRCAP
};
extern QX_STRCAP_STATE gSTRCAPSTATE;
extern Str255 gSTRCAP;

void DRW_FRAME_RECT(QX_GDI *gdi, const Rect *r);
// The frame of r, leaving the pixels inside `away` as they are.
void DRW_FRAME_RECT_CLEAR_OF(QX_GDI *gdi, const Rect *r, const Rect *away);
void DRW_PAINT_RECT(QX_GDI *gdi, const Rect *r);
void DRW_FRAME_OVAL(QX_GDI *gdi, const Rect *r);
void DRW_PAINT_OVAL(QX_GDI *gdi, const Rect *r);
void DRW_INVERT_RECT(QX_GDI *gdi, const Rect *r);
void DRW_PAINT_POLYPOINT(QX_GDI *gdi, const Point *points, s16 count);
void DRW_MOVETO(QX_GDI *gdi, s16 h, s16 v);
void DRW_LINETO(QX_GDI *gdi, s16 h, s16 v);
void DRW_PIXEL(QX_GDI *gdi, s16 h, s16 v);

void DRW_STRING(QX_GDI *gdi, ConstStringPtr text);
void DRW_STRING_BOX(QX_GDI *gdi, ConstStringPtr text, Rect box, u8 centred);
void DRW_NUM(QX_GDI *gdi, s32 n);
void DRW_TEXTBOX(QX_GDI *gdi, const char *text, s32 length, const Rect *r, s16 justification);

void DRW_COLORBAR(QX_GDI *gdi, Rect r, u8 redStrip, u8 fullLevel);
void DRW_GRADIENT_RECT(QX_GDI *gdi, const Rect *r, const RGBColor *colour, u8 fromPercent, u8 toPercent,
                       u16 direction);
void DRW_CHESS_RECT(QX_GDI *gdi, const Rect *r, u16 cellSize, u16 cellCount);
void DRW_DRAW_LED(QX_GDI *gdi, const RGBColor *colour, const Rect *r, u8 on);
void DRW_DRAWARROW(QX_GDI *gdi, Rect r, u16 direction);
// The icon's pixels where its mask is black, scaled into r; nothing for a null icon.
void DRW_DRAW_CICON(QX_GDI *gdi, Rect r, CIconHandle icon);
// Plays a picture scaled from its frame into r. Pictures come from outside: the whole picture
// is checked before anything is drawn, and one that runs past its declared size or its
// handle, holds a malformed region, polygon or packed row, or an opcode outside the drawn
// subset, is refused with a log line naming its id. The subset: version 2 pictures with the
// header, clip region (within the port's clip), pen size, mode and pattern, fill pattern,
// oval size, classic and RGB fore and back colours, text font, face, size and font names,
// lines, text, rectangles, round rectangles, ovals, arcs, polygons and regions (frame, paint,
// erase, invert, fill, and the same-shape forms), comments, and the bits opcodes (1 to 8-bit
// indexed pixel maps and bitmaps, 16 and 32-bit direct pixel maps, unpacked or
// PackBits-packed, optionally through a mask region). The pen, colours, clip and text of the
// port are as before afterwards. Answers 1 when the picture was played.
u8 DRW_DRAW_PICTURE(QX_GDI *gdi, Rect r, PicHandle pic);
void DRW_STD_ICON(QX_GDI *gdi, Rect r, ConstStringPtr name);
void _DRW_STD_ICON_POS_RECT(const Rect *r, s16 num, s16 den, s16 from, s16 to, Rect *out);

void DRW_SETRECT(Rect *r, s16 left, s16 top, s16 right, s16 bottom);
void DRW_OFFSETRECT(Rect *r, s16 dh, s16 dv);
void DRW_INSETRECT(Rect *r, s16 dh, s16 dv);
u8 DRW_SECTRECT(const Rect *a, const Rect *b, Rect *out);
void DRW_UNIONRECT(const Rect *a, const Rect *b, Rect *out);
u8 DRW_PTINRECT(Point p, const Rect *r);
void DRW_CLIP_RECT_TO_RECT(Rect *r, const Rect *bounds);
void DRW_FIT_RECT(Rect *a, Rect *b, u8 clip);
void DRW_CENTRE_RECT(Rect outer, Rect *inner);
void DRW_LETTERBOX_RECT(const Rect *src, const Rect *dst, Rect *out);
void DRW_INDEX_RECT(Rect r, Rect *out, s16 columns, s16 rows, s16 column, s16 row);
void DRW_INDEX_RECT_P(Point p, Rect r, Rect *outCell, s16 columns, s16 rows, s16 *outColumn, s16 *outRow);
