// Resource copies for the framework: dialog layouts, dialog item lists, icon and button
// image sets, texts, string lists and pictures, fetched from the current resource file.
//
// Model: every copy is a pointer block the caller owns and frees with DISPOSE_RESOURCE;
// the framework's own types (GSSB, JVQB, DLOG, DITL) come in native order, every other type
// as stored. GET_RESOURCE tells the application hook about each copy (message 16), also a
// missing one. A resource shorter than its type's layout, or an item list whose items run
// past its end, is refused: the answer is null and one message names the type and id.
// Pictures are the resource's bytes, detached (the caller's own). Colour icons are built from
// 'cicn' resources (u16 width, u16 height, rows of A, R, G, B bytes, as the resource compiler
// writes them from PNG files): a 32-bit offscreen and a 1-bit mask, black where alpha is 128
// or more. Main thread only.
#pragma once

#include "gfx.h"
#include "qx_types.h"
#include "res.h"

// One entry of a converted dialog item list.
struct QX_DITL_ITEM {
  Rect bounds;  // window coordinates
  u16 kind;     // element kind (kQX_DITL_KIND_*)
  u8 enabled;
  u8 pad;
  union {
    Str255 text;  // buttons, check boxes, radio buttons, static and edit text
    s16 resId;    // resource controls, icons, pictures
  };
};
static_assert(sizeof(QX_DITL_ITEM) == 268);

// Element kinds the item types become.
enum : u16 {
  kQX_DITL_KIND_BUTTON = 1,
  kQX_DITL_KIND_CHECKBOX = 2,
  kQX_DITL_KIND_RADIO = 3,
  kQX_DITL_KIND_CONTROL = 4,
  kQX_DITL_KIND_USER = 5,  // user items and every unknown type
  kQX_DITL_KIND_PICTURE = 6,
  kQX_DITL_KIND_TEXT = 8,  // static and edit text
  kQX_DITL_KIND_ICON = 100,
};

// A converted dialog layout.
struct QX_DLOG {
  Rect bounds;
  s16 ditlId;
  Str255 title;
};
static_assert(sizeof(QX_DLOG) == 266);

constexpr u32 kQX_RES_GSSB_SIZE = 10;  // five s16
constexpr u32 kQX_RES_JVQB_SIZE = 16;  // eight s16
// Message code of a refused resource (the platform's "map or resource malformed").
constexpr s32 kQX_RES_ERR_MALFORMED = mapReadErr;

// The file a missing item list is looked for in once more (0: none). The current file is
// made current again afterwards.
extern s16 gQX_RES_FALLBACK_FILE;

void *GET_RESOURCE(OSType type, s16 id);
void *_GET_RESOURCE(OSType type, s16 id);
// The item list as an array block (MEM_DB) of QX_DITL_ITEM, or null for no items or a
// malformed list (then reported as type 'DITL' and the handle's id).
QX_DITL_ITEM *MAC_READ_DITL(ResHandle h);
void DISPOSE_RESOURCE(void *copy);
void QX_RES_RELEASE(s16 resFile, void **copy);
void GET_IND_STRING(Str255 out, s16 listId, s16 index);

using PicHandle = ResHandle;
// The 'PICT' resource, the caller's own; null when missing or shorter than its frame.
PicHandle GETPICTURE(s16 id);
void DISPOSEPICTURE(PicHandle pic);
// The frame stored in bytes 2 to 9; a null picture leaves out alone.
void GETPICTURE_BOX(PicHandle pic, Rect *out);

// A colour icon: its pixels and mask, both over bounds (0, 0, height, width).
struct CIcon {
  Rect bounds;
  GWorldPtr pixels;  // 32 bits
  GWorldPtr mask;    // 1 bit, black = drawn
};
using CIconHandle = CIcon *;

// The icon with that id; null for a non-zero variant, a missing icon or a malformed one
// (reported like every refused resource).
CIconHandle GETCICON_EXT(s16 id, u8 variant);
CIconHandle GETCICON(s16 id);
void DISPOSECICON(CIconHandle icon);
// Either output may be null; a null icon leaves both alone.
void GET_ICON_SIZE(CIconHandle icon, s16 *width, s16 *height);

// Reports a refused resource: "Bad resource 'TYPE' id: why".
void QX_RES_REFUSE(OSType type, s16 id, const char *why);
