// The text engine stand-in (TextEdit): styled, editable text laid out in a destination
// rectangle (where lines wrap) and shown through a view rectangle, with a selection, a
// blinking caret, style runs (font, face, size, colour), typing, clicks with shift
// extension, cut, copy and paste, scrolling and the selection's highlight region.
//
// Model: a record holds the text (cp1252 bytes, carriage return 13 ends a line) and one style
// per character, indexes into a small table of distinct styles; lines are [start, next start)
// ranges recomputed by TECalText after every change, each as high as its tallest style
// (ascent + descent + leading). Spaces hang at the end of a line, a word wider than the
// destination is broken, and a text that ends with a return has an empty last line, where
// the caret can stand. A record with crOnly below zero starts lines only after returns (a
// one-line field): its lines are as long as their text, and auto view also scrolls it
// sideways, so that the caret stays in view and no more of the text is out of sight than
// has to be. Measuring and drawing use the text stand-in (text.h) in the record's
// port (inPort, the current port at creation; null draws nothing). Drawing is clipped to the
// view rectangle and the port's clip, so a caller that wants no pixels clips them away. A
// style whose colour was never set draws in the port's foreground colour, so the owner
// decides the text colour of plain text. Every drawing call leaves the port's font, face,
// size, colours and clip as they were, and marks what it changed in a window's port for the
// screen (WM_PORT_DRAWN), so typing, the caret and the selection show at once.
//
// The scrap: the platform's desk scrap is not here, so cut and copy keep the text and its
// style runs in one scrap of the process (TEScrapHandle), which plain and styled paste read.
//
// Threads: main thread only, like the drawing stand-in under it; the scrap is not guarded.
// Errors: the calls accept a null record and do nothing; offsets are clamped to the text.
#pragma once

#include <string>
#include <vector>

#include "gfx.h"
#include "handles.h"
#include "qx_types.h"

struct TextStyle {
  s16 tsFont;  // family number (text.h)
  s16 tsFace;  // style bits of TextFace
  s16 tsSize;
  RGBColor tsColor;
};

// Modes of TESetStyle.
enum : s16 {
  doFont = 1,
  doFace = 2,
  doSize = 4,
  doColor = 8,
  doAll = 15,
  addSize = 16,   // tsSize is added to each character's size
  doToggle = 32,  // with doFace: the face bits are removed where every character has them, else added
};

// Key codes that TEKey acts on besides printable characters (13 and 9 are typed as such).
enum : s16 {
  kTE_KEY_BACKSPACE = 8,
  kTE_KEY_FORWARD_DELETE = 6,
  kTE_KEY_DELETE = 127,
  kTE_KEY_LEFT = 28,
  kTE_KEY_RIGHT = 29,
  kTE_KEY_UP = 30,
  kTE_KEY_DOWN = 31,
};

// Ticks between two phases of the blinking caret.
constexpr u32 kTE_CARET_TICKS = 32;

// A style run of the scrap: the style from scrpStartChar to the next run's start.
struct ScrpSTElement {
  s32 scrpStartChar;
  s16 scrpHeight;  // line height of the style
  s16 scrpAscent;
  s16 scrpFont;
  s16 scrpFace;
  s16 scrpSize;
  RGBColor scrpColor;
  u8 scrpHasColor;  // 0: the colour was never set (draws in the port's colour)
};
struct StScrpRec {
  std::vector<ScrpSTElement> runs;  // by start, the first at 0
};
using StScrpHandle = StScrpRec *;

struct TE_STYLE {
  TextStyle style;
  u8 hasColor;
};

struct TE_LINE {
  s32 start;   // first character
  s32 top;     // from the destination's top
  s16 height;
  s16 ascent;
};

// The record. Fields above the line are read by callers; the rest is the engine's own.
struct TERec {
  Rect destRect;  // lines wrap at its width; its top-left is the text's top-left
  Rect viewRect;  // what is shown
  s16 crOnly;     // below zero: lines end only at returns, never at the destination's width
  s32 selStart, selEnd;
  s32 teLength;
  s32 nLines;
  u8 active;      // the selection is highlighted and the caret blinks
  u8 caretState;  // 1 while the caret is drawn
  u8 autoView;    // the text scrolls to keep the caret in view
  CGrafPtr inPort;
  // ----
  u32 caretTick;  // tick of the last blink
  s16 restInset;  // destRect.left - viewRect.left at creation: the left edge of a line not scrolled sideways
  std::string text;
  std::vector<u16> charStyle;  // index into styles, one per character
  std::vector<TE_STYLE> styles;
  TE_STYLE nullStyle;          // style of text typed into an empty record
  s32 pendingStyle;            // style set at an empty selection for the next typing, -1 none
  std::vector<TE_LINE> lines;
};
using TEHandle = TERec *;

// Creation: the current port and its font, face, size and colour give the first style.
TEHandle TEStyleNew(const Rect *destRect, const Rect *viewRect);
void TEDispose(TEHandle te);

// Text.
void TESetText(const void *text, s32 length, TEHandle te);  // no drawing; caret at the end
const u8 *TEGetText(TEHandle te);                           // teLength bytes, valid until a change
void TEInsert(const void *text, s32 length, TEHandle te);   // before the selection, which moves on
void TEStyleInsert(const void *text, s32 length, StScrpHandle styles, TEHandle te);
void TEDelete(TEHandle te);

// Typing, clicks, selection, focus.
void TEKey(s16 key, TEHandle te);
void TEClick(Point pt, bool extend, TEHandle te);
void TESetSelect(s32 selStart, s32 selEnd, TEHandle te);
void TEActivate(TEHandle te);
void TEDeactivate(TEHandle te);
void TEIdle(TEHandle te);

// Scrap.
void TECut(TEHandle te);
void TECopy(TEHandle te);
void TEPaste(TEHandle te);       // the scrap's text in the style of the insertion point
void TEStylePaste(TEHandle te);  // the scrap's text with its own styles
s32 TEGetScrapLength();
Handle TEScrapHandle();          // the scrap's text, owned by the engine
void TESetScrapLength(s32 length);  // cuts the scrap's text; 0 empties it, styles included

// Styles.
void TESetStyle(s16 mode, const TextStyle *style, bool redraw, TEHandle te);
void TEGetStyle(s32 offset, TextStyle *style, s16 *lineHeight, s16 *fontAscent, TEHandle te);
StScrpHandle TEGetStyleScrapHandle(TEHandle te);  // runs of the selection; free with TEDisposeStyleScrap
void TEDisposeStyleScrap(StScrpHandle styles);

// Layout, scrolling and drawing.
void TECalText(TEHandle te);
s32 TEGetHeight(s32 endLine, s32 startLine, TEHandle te);  // lines numbered from 1, both included
s32 TEGetOffset(Point pt, TEHandle te);                    // nearest character boundary
Point TEGetPoint(s32 offset, TEHandle te);                 // caret position: h, and v at the line's baseline
void TEScroll(s16 dh, s16 dv, TEHandle te);                // moves the text by dh, dv and redraws
void TEAutoView(bool on, TEHandle te);
void TESelView(TEHandle te);                               // scrolls the caret into view when auto view is on
void TEUpdate(const Rect *update, TEHandle te);
OSErr TEGetHiliteRgn(RgnHandle region, TEHandle te);
