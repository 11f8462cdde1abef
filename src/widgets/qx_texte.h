// Styled text areas: a rectangle of a view in which the text engine (textedit.h) holds, draws
// and edits styled text. Every text field keeps its text in one, and every text window has one.
// All areas are in one list (gTEXTEDS, newest first); at most one holds the keyboard focus,
// and the core reaches that one through three entry points: the key of the moment
// (_QX_TEXTED_KEY), the edit commands 53 to 57 (_QX_TEXTED_CMD) and the caret blink
// (_QX_TEXTED_IDLE). Text that enters an area passes the application hook's translation
// (kQX_APP_MSG_TRANSLATE_TEXT), text copied out of one its kQX_APP_MSG_TEXT_COPIED.
//
// Drawing: whatever makes the engine draw runs inside the view's drawing context with the
// area's text and background colours, which are put back afterwards. While the view's drawing
// is locked the engine's pixels are clipped away.
//
// Threads: main thread only. Errors: the calls expect a valid area; QX_TEXTED_KILL,
// QX_TEXTED_FOCUS and QX_TEXTED_DRAW also take null. An area whose view is gone swallows keys
// and draws nothing.
#pragma once

#include <vector>

#include "qx_mem.h"
#include "qx_print.h"
#include "qx_types.h"
#include "textedit.h"

struct QX_VIEW;
struct QX_ELEMENT;
struct QX_WINDOW;
struct QX_TEXTED;

// Events of the key procedure.
enum : s16 {
  kQX_TEXTED_EVENT_KEY = 1,      // a key is about to reach the engine; low byte 1 hands it back
  kQX_TEXTED_EVENT_CHANGED = 2,  // the text changed; key = the key that changed it, or null
};
constexpr s32 kQX_TEXTED_KEY_HANDED_BACK = 1;

// Edit commands of QX_TEXTED_EDIT.
enum : u16 {
  kQX_TEXTED_CMD_COPY = 53,
  kQX_TEXTED_CMD_PASTE = 54,
  kQX_TEXTED_CMD_CUT = 55,
  kQX_TEXTED_CMD_SELECT_ALL = 56,
  kQX_TEXTED_CMD_CLEAR = 57,
};

// What QX_TEXTED_SET_STYLE applies, and its redraw switch.
enum : u32 {
  kQX_TEXTED_STYLE_FONT = 0x1,
  kQX_TEXTED_STYLE_SIZE = 0x2,
  kQX_TEXTED_STYLE_FACE = 0x4,
  kQX_TEXTED_STYLE_COLOR = 0x8,
  kQX_TEXTED_STYLE_NO_DRAW = 0x10,
};

// Texts are kept below the engine's old 32K limit: an insert into a longer text first drops
// as many characters from its start.
constexpr u32 kQX_TEXTED_MAX_BEFORE_INSERT = 32000;
// The destination's left edge lies this far right of the view rectangle's.
constexpr s16 kQX_TEXTED_LEFT_MARGIN = 2;

using QX_TEXTED_KEYPROC = s32 (*)(QX_TEXTED *area, s16 event, u16 *key, void *linkedData);

// The style record of QX_TEXTED_SET_STYLE / QX_TEXTED_GET_STYLE (74 bytes, passed by value).
struct QX_TEXTED_STYLE {
  Str63 fontName;
  s16 size;
  s16 face;
  RGBColor color;
};
static_assert(sizeof(QX_TEXTED_STYLE) == 74, "the style record is 74 bytes");

struct QX_TEXTED {
  MEM_LLD links;                // gTEXTEDS
  Rect viewRect;                // view coordinates
  QX_VIEW *view;                // cleared when the view is found gone
  QX_ELEMENT *element;
  u8 focused;                   // its engine is active
  QX_TEXTED_KEYPROC keyProc;    // may be null
  Str63 fontName;
  s16 fontSize;
  s16 fontFace;
  RGBColor textColor;
  RGBColor backColor;
  void *linkedData;             // the owner's record, passed to the key procedure
  TEHandle te;
  s16 leftInset;                // added to the left edge of a printed text box
};

extern QX_TEXTED *gTEXTEDS;

// Creation and lookup.
QX_TEXTED *QX_TEXTED_NEW(QX_VIEW *view, QX_ELEMENT *element, Rect viewRect, ConstStringPtr fontName, s16 face,
                         s16 size, u32 allocFlags, QX_TEXTED_KEYPROC keyProc, void *linkedData);
void QX_TEXTED_KILL(QX_TEXTED *area);
QX_TEXTED *QX_TEXTED_FIND_BY_ELEMENT(QX_ELEMENT *element);
// Drags the selected text ('TEXT', with its style runs as 'styl') from the area's element; it
// may be dropped back into the area, where it moves (copies with option held). False when
// nothing is selected or no drag ran.
bool _QX_TEXTED_DRAG_SELECTION(QX_TEXTED *area);
// Extends the selection to the mouse until the button is released.
void _QX_TEXTED_FOLLOW_MOUSE(QX_TEXTED *area);
QX_TEXTED *QX_TEXTED_GET_THE_ONE(QX_WINDOW **window);
QX_ELEMENT *QX_TEXTED_GET_ELEMENT(QX_TEXTED *area);
u8 QX_TEXTED_IS_FOCUSED(QX_TEXTED *area);

// Text.
u32 QX_TEXTED_COUNT_TEXT(QX_TEXTED *area);
void QX_TEXTED_GET_TEXT(QX_TEXTED *area, void *buffer, u32 length, u32 offset);
void QX_TEXTED_SET_TEXT(QX_TEXTED *area, const void *text, u32 length);
void QX_TEXTED_SET_TEXT_NO_DRAW(QX_TEXTED *area, const void *text, u32 length);
void QX_TEXTED_SET_INSERT_TEXT(QX_TEXTED *area, const void *text, u32 length, u32 offset);

// The text engine's style-scrap bytes ('styl', as kept beside a saved text and carried by text
// drags): a big-endian count, then per run the start, line height, ascent, font number, face
// (a byte and a pad byte), size and colour, 20 bytes.
std::vector<u8> QX_TEXTED_STYLES_ENCODE(const StScrpRec &scrap);
// Runs that lie outside a text of textLength or out of order are dropped; false for a malformed
// block or one without a usable run.
bool QX_TEXTED_STYLES_DECODE(const u8 *p, size_t n, s32 textLength, StScrpRec *out);

// Selection and styles.
void QX_TEXTED_SET_SELECTION(QX_TEXTED *area, u32 start, u32 end);
u8 QX_TEXTED_GET_SELECTION(QX_TEXTED *area, u32 *start, u32 *end);
void QX_TEXTED_SET_STYLE(QX_TEXTED *area, u32 start, u32 end, QX_TEXTED_STYLE style, u32 mode);
void QX_TEXTED_GET_STYLE(QX_TEXTED *area, u32 offset, QX_TEXTED_STYLE *style);
void QX_TEXTED_SET_ALIGNMENT(QX_TEXTED *area, s16 alignment);

// Geometry and scrolling.
void QX_TEXTED_SET_VIEW_RECT(QX_TEXTED *area, const Rect *r);
void QX_TEXTED_GET_SCROLL_MAX(QX_TEXTED *area, u16 *horizontal, u16 *vertical);
void QX_TEXTED_GET_SCROLL(QX_TEXTED *area, u16 *horizontal, u16 *vertical);
void QX_TEXTED_SET_SCROLL(QX_TEXTED *area, u16 horizontal, u16 vertical);
void QX_TEXTED_GET_BOX_SIZE(QX_TEXTED *area, s16 *width, s16 *height);

// Focus, drawing, clicks and edit commands.
void QX_TEXTED_FOCUS(QX_TEXTED *area);
void QX_TEXTED_DEFOCUS(QX_TEXTED *area);
void QX_TEXTED_DRAW(QX_TEXTED *area);
s32 QX_TEXTED_CLICK(QX_TEXTED *area, Point local);
void QX_TEXTED_EDIT(QX_TEXTED *area, u16 command);

// Entry points of the window layer and the core.
u8 _QX_TEXTED_KEY(u16 *key);
u8 _QX_TEXTED_CMD(s16 command);
void _QX_TEXTED_IDLE();
// Fills the text area entries of the window layer's widget table.
struct QX_WIND_WIDGET_PROCS;
void QX_TEXTED_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs);

// The page procedure of a text area (object: the QX_TEXTED): message 1 gives the box width
// and the full text height; message 3 draws the text wrapped into the page's context.
s32 QX_PRINT_TEXTED_PROC(QX_PRINT_PAGE *page, Rect *r, s16 message, void *object);
