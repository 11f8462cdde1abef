// The font and text stand-in: the platform's font families, text font, face and size of the
// current port, string widths, font metrics, drawing strings at the pen and the wrapped text
// box (TETextBox).
//
// Model: a font number names one family of the registry. Family 1 is the built-in bitmap font
// (kTEXT_BUILTIN_FAMILY, a 5 x 7 dot font scaled by whole steps), then the platform's font
// names that the program's settings use ("Geneva", "Chicago", "Monaco", ...) each mapped
// through one alias table to the first installed family that stands in for it (the built-in
// font when none is installed), then every
// family fontconfig lists, drawn through FreeType. Number 0 (the system font) and unknown
// numbers draw with the built-in font. Text is cp1252 and is mapped to Unicode per byte;
// text that holds a name's escapes (fs.h) is drawn and measured as the name it stands for,
// a character the font lacks as the built-in dots (of '?' beyond the code page).
// Anti-aliasing is off unless switched on, so the same text gives the same pixels.
//
// fontconfig's answers (the family list, a family's file per weight and slant) can be kept in
// a memo file (TEXT_SET_FONT_MEMO): while the memo is current a start takes them from there
// and sets fontconfig up only for a family or style the memo does not hold. The answers, and
// so the font numbers and pixels, are the same either way.
//
// Tests install their own family names (TEXT_TEST_INSTALL): every name is then drawn with
// the built-in font and no alias applies, so metrics never depend on the machine's fonts.
//
// Threads: the registry and the glyph caches are guarded; drawing goes to the current port
// (gfx.h), which callers serialise.
#pragma once

#include <string>
#include <vector>

#include "gfx.h"
#include "qx_types.h"

constexpr const char *kTEXT_BUILTIN_FAMILY = "Vexa Bitmap";
constexpr s16 kTEXT_BUILTIN_NUMBER = 1;

// Style bits of TextFace. A family without a bold or italic of its own is emboldened or
// slanted here; outline and shadow draw a ring around each glyph (its inside left as it
// was); condense and extend take a step from or add one to each advance. A step is one
// pixel, or one dot of the built-in font.
enum : s16 {
  bold = 1,
  italic = 2,
  underline = 4,
  outline = 8,
  shadow = 16,
  condense = 32,
  extend = 64,
};

// Justification of TETextBox.
enum : s16 {
  teFlushDefault = 0,
  teCenter = 1,
  teFlushRight = -1,
  teFlushLeft = -2,
};

struct FontInfo {
  s16 ascent, descent, widMax, leading;
};

// ---- families -------------------------------------------------------------------------

// Every family name in registry order (cp1252): the stand-in for a menu of 'FONT' resources.
std::vector<std::string> TEXT_FAMILY_NAMES();
// Font number of a family name, compared case-insensitively; 0 when there is none.
void GetFNum(ConstStringPtr name, s16 *familyID);
// Counted name of a family number; empty when there is none.
void GetFontName(s16 familyID, Str255 name);
// The installed family an alias stands for ("Geneva" -> "DejaVu Sans"); empty when the name
// is no alias or nothing installed stands in for it.
std::string TEXT_ALIAS_TARGET(const std::string &name);

// ---- the current port's text -------------------------------------------------------------

void TextFont(s16 familyID);
void TextFace(s16 face);
void TextSize(s16 size);  // 0 = 12
void GetFontInfo(FontInfo *info);
s16 CharWidth(s16 ch);
s16 TextWidth(const void *text, s16 first, s16 count);
s16 StringWidth(ConstStringPtr s);
// Draws at the pen (baseline at the pen's v) in the fore colour and moves the pen right.
void DrawText(const void *text, s16 first, s16 count);
void DrawString(ConstStringPtr s);
void DrawChar(s16 ch);
// Erases box, then draws the text wrapped at spaces inside it (carriage returns end lines;
// a word wider than the box is broken), clipped to the box.
void TETextBox(const void *text, s32 length, const Rect *box, s16 just);

// ---- switches and test seams -------------------------------------------------------------

// Where fontconfig's answers (the families, the file of each family and style asked) are
// remembered for the next start (font_memo.h); empty, the default: nowhere. Clears the
// registry, which is built again at its next use.
//
// Beside it (FONT_MEMO_ADVANCES_FILE) the metrics and the advances of the characters each
// face measured are kept: a face the memo holds measures text without opening its file or
// loading a glyph; glyphs load when text is drawn, and one whose advance differs from the
// memo's wins. What a run learnt is written when the registry is dropped (here, by the test
// seams below) and at exit.
void TEXT_SET_FONT_MEMO(const std::string &file);
// How often fontconfig has been asked (for its families or a family's file) in this process.
u32 TEXT_FONTCONFIG_ASKED();
// Loads FreeType and opens the font files the memo names on a thread of their own, for a start
// that will draw text: the first face a drawing wants takes them (waiting for the thread when
// it is still at work). Once a process, after TEXT_SET_FONT_MEMO; nothing with test families.
void TEXT_PREPARE();
// How many faces the first drawing took from that preparation (for tests).
u32 TEXT_FACES_OPENED_AHEAD();
// How many glyphs FreeType has loaded in this process (for tests).
u32 TEXT_GLYPHS_LOADED();

void TEXT_SET_ANTIALIAS(bool on);
// Replaces the installed families by these names (all drawn with the built-in font).
void TEXT_TEST_INSTALL(const std::vector<std::string> &families);
void TEXT_TEST_REMOVE();
