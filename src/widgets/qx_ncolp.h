// Colour picker: an element (kind 18) showing a colour swatch with a raised frame and a title
// above it, and beside it three integer text fields for red, green and blue (0 to 65535). The
// fields are ordinary elements of the window that the picker owns: it places, shows, hides,
// enables and locks them with itself, and keeps them locked otherwise so that the window's own
// setters leave them alone. Typing in a field recolours the swatch at once.
//
// A click on the swatch opens the colour dialog; a press that moves drags the colour ('RGBA'
// and its text 'TEXT'); option-click copies it to the clipboard ('RGBC') and command-click
// pastes it from there. A dropped 'RGBA' item is taken over. The six bytes of a colour are
// red, green and blue as u16, low byte first, in drags and on the clipboard alike.
//
// Threads: main thread only. Errors: N_QX_INIT answers null for a null window, a missing
// element or no memory; a colour of any other size than six bytes is refused.
#pragma once

#include "qx_ntext.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;
struct QX_PEN;
struct QX_DROP_ITEM;

constexpr u32 kQX_FLAVOR_RGB_CLIPBOARD = FOURCC("RGBC");  // a colour on the clipboard
constexpr u32 kN_QX_COLOR_SIZE = 6;                       // red, green, blue as u16
constexpr s16 kN_QX_STRINGS = 2002;  // 1 the colour dialog's prompt, 2-4 the field titles

struct N_COLORPICKER {
  QX_ELEMENT *element;  // null once disposed
  u8 spare;             // kept, never read
  u16 redIndex, greenIndex, blueIndex;
  u16 colour[3];  // red, green, blue: the picker's value
  N_TEXTFIELD red, green, blue;
  QX_PEN *swatchPen;
  u8 valid;  // 0 while the picker rewrites its own fields
};

// Binds element `index` (which must exist, as must the three field elements) as a colour
// picker, into `picker` or a record the element owns.
N_COLORPICKER *N_QX_INIT(N_COLORPICKER *picker, QX_WINDOW *window, ConstStringPtr title, u16 index, u16 redIndex,
                         u16 greenIndex, u16 blueIndex, u8 spare);
s32 N_QX_SETVAL(N_COLORPICKER *picker, const u16 rgb[3]);
// A click on the picker (index: the picker's) or on one of its fields (that field's index).
void N_QX_HANDLE(N_COLORPICKER *picker, s16 index);
// A dropped colour: six bytes set the colour (answers true); any other size changes nothing.
bool N_QX_DROP(N_COLORPICKER *picker, const void *data, u32 size);

// The six bytes of a colour and back; false when the size is not six.
void N_QX_COLOR_ENCODE(const u16 rgb[3], u8 out[kN_QX_COLOR_SIZE]);
bool N_QX_COLOR_DECODE(const void *data, u32 size, u16 rgb[3]);
// "R=65535,G=0,B=0" as a counted string.
void N_QX_COLOR_TEXT(const u16 rgb[3], Str255 out);

QX_ELEMENT_HOOK_FN _N_QX_ELEMENT_HOOK;
void _N_QX_DRAW(N_COLORPICKER *picker);
void _N_QX_DRAW_COLOR(N_COLORPICKER *picker);
void _N_QX_HANDLE_PROC(N_TEXTFIELD *field);

struct QX_WIND_WIDGET_PROCS;
void N_QX_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs);
