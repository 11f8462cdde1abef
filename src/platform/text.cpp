// Fonts and text: the family registry (built-in font, aliases, fontconfig families), glyphs
// from the built-in dot font or FreeType, metrics, drawing and the wrapped text box.
//
// Sections: the built-in font; the alias table; the registry (families, fontconfig's lists);
// remembered answers (the font memo, the advances measured, the files opened ahead); synthetic
// styles; faces and glyphs (a face opened from its file or recalled from the advances, a
// glyph loaded when drawn, an advance from the glyph or the memo); families; the current
// port's text; switches and test seams.
#include "text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "cp1252.h"
#include "font_memo.h"
#include "fs.h"
#include "lib_loader.h"

namespace {

// ---- the built-in font ----------------------------------------------------------------------

// 5 x 7 dots for 0x20..0x7E, one byte per column, bit 0 the top row.
constexpr u8 kDots[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x14, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x04, 0x08, 0x10, 0x08},
};
// The upper half of the code page in the same dots; the five bytes the code page leaves
// undefined have no entry and draw the box. An accent sits in the top two rows, over a capital
// drawn five rows high.
struct HighDots {
  u8 code;
  u8 cols[5];
};
constexpr HighDots kHighDots[] = {
    {0x80, {0x14, 0x3E, 0x55, 0x55, 0x41}},  // euro sign
    {0x82, {0x00, 0x00, 0x50, 0x30, 0x00}},  // single low-9 quotation mark
    {0x83, {0x40, 0x44, 0x3E, 0x05, 0x01}},  // latin small letter f with hook
    {0x84, {0x50, 0x30, 0x00, 0x50, 0x30}},  // double low-9 quotation mark
    {0x85, {0x40, 0x00, 0x40, 0x00, 0x40}},  // horizontal ellipsis
    {0x86, {0x02, 0x02, 0x7F, 0x02, 0x02}},  // dagger
    {0x87, {0x22, 0x22, 0x7F, 0x22, 0x22}},  // double dagger
    {0x88, {0x00, 0x02, 0x01, 0x02, 0x00}},  // modifier letter circumflex accent
    {0x89, {0x53, 0x2B, 0x44, 0x22, 0x41}},  // per mille sign
    {0x8A, {0x48, 0x55, 0x56, 0x55, 0x24}},  // latin capital letter s with caron
    {0x8B, {0x00, 0x08, 0x14, 0x22, 0x00}},  // single left-pointing angle quotation mark
    {0x8C, {0x3E, 0x41, 0x7F, 0x49, 0x49}},  // latin capital ligature oe
    {0x8E, {0x44, 0x65, 0x56, 0x4D, 0x44}},  // latin capital letter z with caron
    {0x91, {0x00, 0x06, 0x05, 0x00, 0x00}},  // left single quotation mark
    {0x92, {0x00, 0x00, 0x05, 0x03, 0x00}},  // right single quotation mark
    {0x93, {0x06, 0x05, 0x00, 0x06, 0x05}},  // left double quotation mark
    {0x94, {0x05, 0x03, 0x00, 0x05, 0x03}},  // right double quotation mark
    {0x95, {0x18, 0x3C, 0x3C, 0x18, 0x00}},  // bullet
    {0x96, {0x10, 0x10, 0x10, 0x10, 0x00}},  // en dash
    {0x97, {0x10, 0x10, 0x10, 0x10, 0x10}},  // em dash
    {0x98, {0x02, 0x01, 0x02, 0x02, 0x01}},  // small tilde
    {0x99, {0x01, 0x07, 0x01, 0x06, 0x03}},  // trade mark sign
    {0x9A, {0x48, 0x55, 0x56, 0x25, 0x00}},  // latin small letter s with caron
    {0x9B, {0x00, 0x22, 0x14, 0x08, 0x00}},  // single right-pointing angle quotation mark
    {0x9C, {0x38, 0x44, 0x78, 0x54, 0x58}},  // latin small ligature oe
    {0x9E, {0x64, 0x55, 0x4E, 0x45, 0x00}},  // latin small letter z with caron
    {0x9F, {0x04, 0x09, 0x70, 0x09, 0x04}},  // latin capital letter y with diaeresis
    {0xA0, {0x00, 0x00, 0x00, 0x00, 0x00}},  // no-break space
    {0xA1, {0x00, 0x00, 0x7D, 0x00, 0x00}},  // inverted exclamation mark
    {0xA2, {0x1C, 0x22, 0x7F, 0x22, 0x22}},  // cent sign
    {0xA3, {0x48, 0x3E, 0x49, 0x41, 0x22}},  // pound sign
    {0xA4, {0x22, 0x1C, 0x14, 0x1C, 0x22}},  // currency sign
    {0xA5, {0x29, 0x2A, 0x7C, 0x2A, 0x29}},  // yen sign
    {0xA6, {0x00, 0x00, 0x77, 0x00, 0x00}},  // broken bar
    {0xA7, {0x4A, 0x55, 0x55, 0x29, 0x00}},  // section sign
    {0xA8, {0x00, 0x01, 0x00, 0x01, 0x00}},  // diaeresis
    {0xA9, {0x3E, 0x41, 0x5D, 0x55, 0x3E}},  // copyright sign
    {0xAA, {0x20, 0x2D, 0x2D, 0x2E, 0x00}},  // feminine ordinal indicator
    {0xAB, {0x08, 0x14, 0x2A, 0x14, 0x22}},  // left-pointing double angle quotation mark
    {0xAC, {0x04, 0x04, 0x04, 0x04, 0x1C}},  // not sign
    {0xAD, {0x00, 0x08, 0x08, 0x08, 0x00}},  // soft hyphen
    {0xAE, {0x3E, 0x41, 0x5D, 0x51, 0x2E}},  // registered sign
    {0xAF, {0x01, 0x01, 0x01, 0x01, 0x01}},  // macron
    {0xB0, {0x06, 0x09, 0x09, 0x06, 0x00}},  // degree sign
    {0xB1, {0x24, 0x24, 0x2E, 0x24, 0x24}},  // plus-minus sign
    {0xB2, {0x00, 0x09, 0x0D, 0x0A, 0x00}},  // superscript two
    {0xB3, {0x09, 0x0B, 0x0F, 0x00, 0x00}},  // superscript three
    {0xB4, {0x00, 0x00, 0x02, 0x01, 0x00}},  // acute accent
    {0xB5, {0x7C, 0x20, 0x20, 0x10, 0x3C}},  // micro sign
    {0xB6, {0x06, 0x0F, 0x7F, 0x01, 0x7F}},  // pilcrow sign
    {0xB7, {0x00, 0x00, 0x08, 0x00, 0x00}},  // middle dot
    {0xB8, {0x00, 0x40, 0x60, 0x00, 0x00}},  // cedilla
    {0xB9, {0x00, 0x0A, 0x0F, 0x08, 0x00}},  // superscript one
    {0xBA, {0x26, 0x29, 0x29, 0x26, 0x00}},  // masculine ordinal indicator
    {0xBB, {0x22, 0x14, 0x2A, 0x14, 0x08}},  // right-pointing double angle quotation mark
    {0xBC, {0x17, 0x08, 0x34, 0x7A, 0x21}},  // vulgar fraction one quarter
    {0xBD, {0x17, 0x08, 0x44, 0x6A, 0x59}},  // vulgar fraction one half
    {0xBE, {0x15, 0x0F, 0x34, 0x7A, 0x21}},  // vulgar fraction three quarters
    {0xBF, {0x30, 0x48, 0x45, 0x40, 0x20}},  // inverted question mark
    {0xC0, {0x78, 0x15, 0x16, 0x14, 0x78}},  // latin capital letter a with grave
    {0xC1, {0x78, 0x14, 0x16, 0x15, 0x78}},  // latin capital letter a with acute
    {0xC2, {0x78, 0x16, 0x15, 0x16, 0x78}},  // latin capital letter a with circumflex
    {0xC3, {0x7A, 0x15, 0x16, 0x16, 0x79}},  // latin capital letter a with tilde
    {0xC4, {0x78, 0x15, 0x14, 0x15, 0x78}},  // latin capital letter a with diaeresis
    {0xC5, {0x78, 0x17, 0x15, 0x17, 0x78}},  // latin capital letter a with ring above
    {0xC6, {0x7E, 0x09, 0x7F, 0x49, 0x49}},  // latin capital letter ae
    {0xC7, {0x0E, 0x51, 0x71, 0x11, 0x11}},  // latin capital letter c with cedilla
    {0xC8, {0x7C, 0x55, 0x56, 0x54, 0x44}},  // latin capital letter e with grave
    {0xC9, {0x7C, 0x54, 0x56, 0x55, 0x44}},  // latin capital letter e with acute
    {0xCA, {0x7C, 0x56, 0x55, 0x56, 0x44}},  // latin capital letter e with circumflex
    {0xCB, {0x7C, 0x55, 0x54, 0x55, 0x44}},  // latin capital letter e with diaeresis
    {0xCC, {0x00, 0x45, 0x7E, 0x44, 0x00}},  // latin capital letter i with grave
    {0xCD, {0x00, 0x44, 0x7E, 0x45, 0x00}},  // latin capital letter i with acute
    {0xCE, {0x00, 0x46, 0x7D, 0x46, 0x00}},  // latin capital letter i with circumflex
    {0xCF, {0x00, 0x45, 0x7C, 0x45, 0x00}},  // latin capital letter i with diaeresis
    {0xD0, {0x7F, 0x49, 0x49, 0x22, 0x1C}},  // latin capital letter eth
    {0xD1, {0x7E, 0x09, 0x12, 0x22, 0x7D}},  // latin capital letter n with tilde
    {0xD2, {0x38, 0x45, 0x46, 0x44, 0x38}},  // latin capital letter o with grave
    {0xD3, {0x38, 0x44, 0x46, 0x45, 0x38}},  // latin capital letter o with acute
    {0xD4, {0x38, 0x46, 0x45, 0x46, 0x38}},  // latin capital letter o with circumflex
    {0xD5, {0x3A, 0x45, 0x46, 0x46, 0x39}},  // latin capital letter o with tilde
    {0xD6, {0x38, 0x45, 0x44, 0x45, 0x38}},  // latin capital letter o with diaeresis
    {0xD7, {0x22, 0x14, 0x08, 0x14, 0x22}},  // multiplication sign
    {0xD8, {0x7E, 0x61, 0x5D, 0x43, 0x3F}},  // latin capital letter o with stroke
    {0xD9, {0x3C, 0x41, 0x42, 0x40, 0x3C}},  // latin capital letter u with grave
    {0xDA, {0x3C, 0x40, 0x42, 0x41, 0x3C}},  // latin capital letter u with acute
    {0xDB, {0x3C, 0x42, 0x41, 0x42, 0x3C}},  // latin capital letter u with circumflex
    {0xDC, {0x3C, 0x41, 0x40, 0x41, 0x3C}},  // latin capital letter u with diaeresis
    {0xDD, {0x04, 0x08, 0x72, 0x09, 0x04}},  // latin capital letter y with acute
    {0xDE, {0x7F, 0x12, 0x12, 0x12, 0x0C}},  // latin capital letter thorn
    {0xDF, {0x7E, 0x01, 0x49, 0x56, 0x20}},  // latin small letter sharp s
    {0xE0, {0x20, 0x55, 0x56, 0x54, 0x78}},  // latin small letter a with grave
    {0xE1, {0x20, 0x54, 0x56, 0x55, 0x78}},  // latin small letter a with acute
    {0xE2, {0x20, 0x56, 0x55, 0x56, 0x78}},  // latin small letter a with circumflex
    {0xE3, {0x22, 0x55, 0x56, 0x56, 0x79}},  // latin small letter a with tilde
    {0xE4, {0x20, 0x55, 0x54, 0x55, 0x78}},  // latin small letter a with diaeresis
    {0xE5, {0x20, 0x57, 0x55, 0x57, 0x78}},  // latin small letter a with ring above
    {0xE6, {0x74, 0x54, 0x38, 0x54, 0x58}},  // latin small letter ae
    {0xE7, {0x18, 0x64, 0x64, 0x24, 0x10}},  // latin small letter c with cedilla
    {0xE8, {0x38, 0x55, 0x56, 0x54, 0x18}},  // latin small letter e with grave
    {0xE9, {0x38, 0x54, 0x56, 0x55, 0x18}},  // latin small letter e with acute
    {0xEA, {0x38, 0x56, 0x55, 0x56, 0x18}},  // latin small letter e with circumflex
    {0xEB, {0x38, 0x55, 0x54, 0x55, 0x18}},  // latin small letter e with diaeresis
    {0xEC, {0x00, 0x45, 0x7E, 0x40, 0x00}},  // latin small letter i with grave
    {0xED, {0x00, 0x44, 0x7E, 0x41, 0x00}},  // latin small letter i with acute
    {0xEE, {0x00, 0x46, 0x7D, 0x42, 0x00}},  // latin small letter i with circumflex
    {0xEF, {0x00, 0x45, 0x7C, 0x41, 0x00}},  // latin small letter i with diaeresis
    {0xF0, {0x35, 0x4A, 0x4D, 0x48, 0x30}},  // latin small letter eth
    {0xF1, {0x7E, 0x09, 0x06, 0x06, 0x79}},  // latin small letter n with tilde
    {0xF2, {0x38, 0x45, 0x46, 0x38, 0x00}},  // latin small letter o with grave
    {0xF3, {0x38, 0x44, 0x46, 0x39, 0x00}},  // latin small letter o with acute
    {0xF4, {0x38, 0x46, 0x45, 0x3A, 0x00}},  // latin small letter o with circumflex
    {0xF5, {0x3A, 0x45, 0x46, 0x3A, 0x01}},  // latin small letter o with tilde
    {0xF6, {0x38, 0x45, 0x44, 0x39, 0x00}},  // latin small letter o with diaeresis
    {0xF7, {0x08, 0x08, 0x2A, 0x08, 0x08}},  // division sign
    {0xF8, {0x78, 0x64, 0x54, 0x4C, 0x3C}},  // latin small letter o with stroke
    {0xF9, {0x3C, 0x41, 0x42, 0x20, 0x7C}},  // latin small letter u with grave
    {0xFA, {0x3C, 0x40, 0x42, 0x21, 0x7C}},  // latin small letter u with acute
    {0xFB, {0x3C, 0x42, 0x41, 0x22, 0x7C}},  // latin small letter u with circumflex
    {0xFC, {0x3C, 0x41, 0x40, 0x21, 0x7C}},  // latin small letter u with diaeresis
    {0xFD, {0x0C, 0x50, 0x52, 0x51, 0x3C}},  // latin small letter y with acute
    {0xFE, {0x7E, 0x14, 0x14, 0x14, 0x08}},  // latin small letter thorn
    {0xFF, {0x0C, 0x51, 0x50, 0x51, 0x3C}},  // latin small letter y with diaeresis
};
constexpr u8 kMissing[5] = {0x7F, 0x41, 0x41, 0x41, 0x7F};

const u8 *dots_of(u8 ch) {
  if (ch >= 0x20 && ch <= 0x7E) return kDots[ch - 0x20];
  for (const HighDots &h : kHighDots)
    if (h.code == ch) return h.cols;
  return kMissing;
}

// The built-in font grows by whole steps: one step per 9 points.
int builtin_scale(int size) { return std::max(1, size / 9); }

// ---- the alias table ----------------------------------------------------------------------

// Platform font names the settings and the drawing code use, each with the installed families
// that stand in for it, best first.
struct Alias {
  const char *name;
  std::vector<const char *> families;
};
const Alias kAliases[] = {
    {.name = "Chicago", .families = {"DejaVu Sans", "Liberation Sans", "Nimbus Sans"}},
    {.name = "Charcoal", .families = {"DejaVu Sans", "Liberation Sans", "Nimbus Sans"}},
    {.name = "Geneva", .families = {"DejaVu Sans", "Liberation Sans", "Nimbus Sans"}},
    {.name = "Lucida Grande", .families = {"DejaVu Sans", "Liberation Sans", "Nimbus Sans"}},
    {.name = "Helvetica", .families = {"Nimbus Sans", "Liberation Sans", "DejaVu Sans"}},
    {.name = "Arial", .families = {"Liberation Sans", "Nimbus Sans", "DejaVu Sans"}},
    {.name = "Monaco", .families = {"DejaVu Sans Mono", "Liberation Mono", "Nimbus Mono PS"}},
    {.name = "Monaco CY", .families = {"DejaVu Sans Mono", "Liberation Mono", "Nimbus Mono PS"}},
    {.name = "Courier", .families = {"Nimbus Mono PS", "Liberation Mono", "DejaVu Sans Mono"}},
    {.name = "Times", .families = {"Nimbus Roman", "Liberation Serif", "DejaVu Serif"}},
    {.name = "New York", .families = {"DejaVu Serif", "Liberation Serif", "Nimbus Roman"}},
};

// ---- registry ------------------------------------------------------------------------------

struct Family {
  std::string name;  // cp1252
  std::string fc;    // fontconfig family (UTF-8); empty = the built-in font
};

struct Glyph {
  int width = 0, height = 0, left = 0, top = 0, advance = 0;
  std::vector<u8> coverage;
};

struct Face {
  std::string fc;       // fontconfig's family; empty for the built-in font
  s16 pixels = 0;       // the size asked
  // Not opened yet: its metrics and advances come from the memo of the faces measured, and
  // its file is opened when a glyph is first wanted (drawn, or measured outside the memo).
  bool pending = false;
  FONT_MEMO_FACE *memo = nullptr;  // what is known of it (State::advances); null: nothing kept
  int scale = 0;        // built-in font: dot size; 0 for FreeType faces
  bool synthBold = false, builtinBold = false;
  bool synthItalic = false;  // slanted here: the family has no italic of its own
  s16 style = 0;             // the glyph styles: every face bit but underline
  FT_Face ft = nullptr;  // shared by every size of its file
  FT_Size size = nullptr;
  FontInfo info{};
  std::array<std::optional<Glyph>, 256> glyphs;
  // Characters beyond the code page (a name's letters shown from its escapes).
  std::unordered_map<char32_t, Glyph> wide;
};

// The font file fontconfig picks for a family in a weight and slant.
using FontFile = FONT_MEMO_FILE;

struct State {
  std::mutex mu;
  bool built = false;
  bool testMode = false;
  bool antialias = false;
  std::vector<Family> families;
  std::unordered_map<std::string, s16> numbers;  // each family's number by its name in lower case
  std::vector<std::string> testNames;
  FT_Library ft = nullptr;
  bool preparedTaken = false;  // the faces opened ahead (TEXT_PREPARE) were taken
  std::map<std::tuple<s16, s16, s16>, std::unique_ptr<Face>> faces;
  // One FreeType face per font file and index, each size of it a size of that face: every
  // face opened reads the file's tables anew, and one family served four sizes at start.
  std::map<std::pair<std::string, int>, FT_Face> ftFaces;
  std::map<FONT_MEMO_KEY, FontFile> files;  // fontconfig's answers
  std::vector<std::string> installed;      // fontconfig's families
  std::vector<FONT_MEMO_STAMP> configured; // what they were drawn from, once gathered
  std::string memoFile;                    // where those answers are remembered; empty: nowhere
  u32 fontconfigAsked = 0;
  // The metrics and advances of the FreeType faces measured: the memo's, and this run's
  // beside them; written when the registry is dropped (and at exit) once something was learnt.
  FONT_MEMO_ADVANCES advances;
  bool advancesLearnt = false;
  bool savesAtExit = false;
  u32 glyphsLoaded = 0;
};

State &state() {
  static State *s = new State;  // lives to the end of the process: pictures may draw at exit
  return *s;
}

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool fontconfig_up() {
  if (!FcInit()) return false;
  // fontconfig keeps parts of its configuration where leak checkers cannot see them; give it
  // all back at exit (nothing of it is held past a lookup).
  static const bool finiAtExit = (std::atexit([] { FcFini(); }), true);
  (void)finiAtExit;
  return true;
}

std::vector<std::string> installed_families() {
  std::vector<std::string> out;
  if (!fontconfig_up()) return out;
  FcPattern *pat = FcPatternCreate();
  FcObjectSet *os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet *set = FcFontList(nullptr, pat, os);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8 *fam = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &fam) == FcResultMatch && fam)
        out.emplace_back(reinterpret_cast<const char *>(fam));
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- remembered answers ------------------------------------------------------------------------

void add_paths(FcStrList *list, std::vector<std::string> &out) {
  if (!list) return;
  while (FcChar8 *p = FcStrListNext(list)) out.emplace_back(reinterpret_cast<const char *>(p));
  FcStrListDone(list);
}

// Everything fontconfig's answers come from: its configuration files and folders, its font
// folders (with those below them), and the user's own configuration, which it reads only when
// it is there. fontconfig must be set up.
std::vector<FONT_MEMO_STAMP> configuration_stamps() {
  FcConfig *config = FcConfigGetCurrent();
  std::vector<std::string> paths;
  add_paths(FcConfigGetConfigFiles(config), paths);
  add_paths(FcConfigGetConfigDirs(config), paths);
  add_paths(FcConfigGetFontDirs(config), paths);
  const char *home = std::getenv("HOME"), *xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string h = home && home[0] == '/' ? home : "";
  const std::string user = xdg && xdg[0] == '/' ? std::string(xdg) : h.empty() ? "" : h + "/.config";
  if (!user.empty())
    for (const char *p : {"/fontconfig", "/fontconfig/fonts.conf", "/fontconfig/conf.d"}) paths.push_back(user + p);
  if (!h.empty())
    for (const char *p : {"/.fonts.conf", "/.fonts.conf.d"}) paths.push_back(h + p);
  // The library itself: a new fontconfig is a new file there.
  if (std::string library = LIB_FONTCONFIG_FILE(); !library.empty()) paths.push_back(std::move(library));
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<FONT_MEMO_STAMP> out;
  for (const std::string &p : paths) out.push_back(FONT_MEMO_STAMP_OF(p));
  return out;
}

// The version the program was built against: the library's file is a stamp of the memo, so a
// start whose memo holds loads no fontconfig to ask it its version.
std::string memo_environment() { return FONT_MEMO_ENVIRONMENT(FC_VERSION); }

// Writes what fontconfig has answered so far, for the next start.
void remember_locked(State &s) {
  if (s.memoFile.empty() || !fontconfig_up()) return;
  if (s.configured.empty()) s.configured = configuration_stamps();
  FONT_MEMO memo;
  memo.environment = memo_environment();
  memo.stamps = s.configured;
  memo.families = s.installed;
  memo.files = s.files;
  FONT_MEMO_WRITE(s.memoFile, memo);
}

// FreeType and the font files of the memo, opened ahead on a thread of their own while the
// program starts (TEXT_PREPARE): the first face wanted takes them all. Never destroyed: the
// thread may still run while the program ends.
struct Prepared {
  std::mutex mu;
  std::condition_variable done;
  bool started = false, ready = false;
  // The memo, read and checked against the files it names (some eighty stats) on the thread
  // too, before the faces are opened: the first text drawn takes it instead of checking again.
  std::string memoFile;
  bool memoChecked = false, memoCurrent = false, memoTaken = false;
  FONT_MEMO memo;
  bool advancesCurrent = false;
  FONT_MEMO_ADVANCES advances;
  FT_Library ft = nullptr;
  std::map<std::pair<std::string, int>, FT_Face> faces;
  u32 facesTaken = 0;
};

Prepared &prepared() {
  static auto *p = new Prepared;
  return *p;
}

// FreeType's version as built against; its library file is the memo's stamp of the rest.
std::string advances_environment() { return FONT_MEMO_ADVANCES_ENVIRONMENT(FREETYPE_MAJOR, FREETYPE_MINOR, FREETYPE_PATCH); }

// The faces measured at earlier runs, when that memo is whole and FreeType is as it was.
bool read_advances(const std::string &memoFile, FONT_MEMO_ADVANCES *advances) {
  return FONT_MEMO_ADVANCES_READ(FONT_MEMO_ADVANCES_FILE(memoFile), advances) &&
         FONT_MEMO_ADVANCES_CURRENT(*advances, advances_environment());
}

// The memos as the preparing thread found them, once, when it read the registry's memo file:
// false when there is none to take; else *current says whether *memo holds the fonts' memo,
// and *advancesCurrent whether *advances holds the advances'.
bool take_prepared_memo_locked(const State &s, FONT_MEMO *memo, bool *current, FONT_MEMO_ADVANCES *advances,
                               bool *advancesCurrent) {
  Prepared &p = prepared();
  std::unique_lock<std::mutex> g(p.mu);
  if (!p.started || p.memoTaken || p.memoFile != s.memoFile) return false;
  p.memoTaken = true;
  p.done.wait(g, [&p] { return p.memoChecked; });
  *current = p.memoCurrent;
  if (p.memoCurrent) *memo = std::move(p.memo);
  *advancesCurrent = p.advancesCurrent;
  if (p.advancesCurrent) *advances = std::move(p.advances);
  return true;
}

// The families and files of the memo, when it is still current: fontconfig is then not set
// up until a font outside it is asked for. The faces measured are taken either way: each
// answers only for the file it was measured from.
bool recall_locked(State &s) {
  if (s.memoFile.empty()) return false;
  FONT_MEMO memo;
  FONT_MEMO_ADVANCES advances;
  bool current = false, advancesCurrent = false;
  if (!take_prepared_memo_locked(s, &memo, &current, &advances, &advancesCurrent)) {
    current = FONT_MEMO_READ(s.memoFile, &memo) && FONT_MEMO_CURRENT(memo, memo_environment());
    advancesCurrent = read_advances(s.memoFile, &advances);
  }
  if (advancesCurrent) s.advances = std::move(advances);
  if (!current) return false;
  s.installed = std::move(memo.families);
  s.files = std::move(memo.files);
  return true;
}

void build_locked(State &s) {
  if (s.built) return;
  s.built = true;
  s.families.clear();
  s.numbers.clear();
  // Each name once, compared case-insensitively; the first of a name keeps it.
  auto add = [&s](std::string name, std::string fc) {
    if (!s.numbers.emplace(lower(name), s16(s.families.size() + 1)).second) return;
    s.families.push_back({std::move(name), std::move(fc)});
  };
  add(kTEXT_BUILTIN_FAMILY, "");
  if (s.testMode) {
    for (const std::string &n : s.testNames) add(n, "");
    return;
  }
  if (!recall_locked(s)) {
    s.installed = installed_families();
    s.files.clear();
    ++s.fontconfigAsked;
    if (!s.installed.empty()) remember_locked(s);
  }
  const std::vector<std::string> &installed = s.installed;
  auto has = [&installed](const char *fam) { return std::find(installed.begin(), installed.end(), fam) != installed.end(); };
  // Every alias resolves: with none of its families installed it draws with the built-in
  // font, so a text field that asks for "Monaco" always gets its text area.
  for (const Alias &a : kAliases) {
    auto fam = std::find_if(a.families.begin(), a.families.end(), has);
    add(a.name, fam != a.families.end() ? *fam : "");
  }
  for (const std::string &utf8 : installed) {
    bool lossless = true;
    std::string name = cp1252::from_utf8(utf8, '?', &lossless);
    if (lossless && !name.empty() && name.size() <= 255) add(std::move(name), utf8);
  }
}

FontFile match_file(const std::string &fc, bool wantBold, bool wantItalic) {
  FontFile out;
  out.weight = FC_WEIGHT_REGULAR;
  out.slant = FC_SLANT_ROMAN;
  if (!fontconfig_up()) return out;
  FcPattern *pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8 *>(fc.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, wantBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, wantItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res;
  FcPattern *m = FcFontMatch(nullptr, pat, &res);
  FcPatternDestroy(pat);
  if (!m) return out;
  out.found = true;
  FcChar8 *file = nullptr;
  if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file) {
    out.path = reinterpret_cast<const char *>(file);
    FcPatternGetInteger(m, FC_INDEX, 0, &out.index);
    FcPatternGetInteger(m, FC_WEIGHT, 0, &out.weight);
    FcPatternGetInteger(m, FC_SLANT, 0, &out.slant);
    out.stamp = FONT_MEMO_STAMP_OF(out.path);
  }
  FcPatternDestroy(m);
  return out;
}

void prepare_faces(const std::string &memoFile) {
  FT_Library ft = nullptr;
  std::map<std::pair<std::string, int>, FT_Face> faces;
  FONT_MEMO memo;
  const bool read = !memoFile.empty() && FONT_MEMO_READ(memoFile, &memo);
  const bool current = read && FONT_MEMO_CURRENT(memo, memo_environment());
  FONT_MEMO_ADVANCES advances;
  const bool advancesCurrent = !memoFile.empty() && read_advances(memoFile, &advances);
  {
    Prepared &p = prepared();
    std::lock_guard<std::mutex> g(p.mu);
    p.memoCurrent = current;
    if (current) p.memo = memo;
    p.advancesCurrent = advancesCurrent;
    if (advancesCurrent) p.advances = std::move(advances);
    p.memoChecked = true;
    p.done.notify_all();
  }
  if (FT_Init_FreeType(&ft) == 0 && read)
    for (const auto &[key, file] : memo.files) {
      if (!file.found || file.path.empty() || faces.count({file.path, file.index})) continue;
      FT_Face face = nullptr;
      if (FT_New_Face(ft, file.path.c_str(), file.index, &face) == 0) faces[{file.path, file.index}] = face;
    }
  Prepared &p = prepared();
  std::lock_guard<std::mutex> g(p.mu);
  p.ft = ft;
  p.faces = std::move(faces);
  p.ready = true;
  p.done.notify_all();
}

// The library (and the faces opened ahead) for the first face: waits for a preparation that
// is still running. A library of the registry's own keeps serving; the faces serve beside it.
void take_prepared_locked(State &s) {
  if (s.preparedTaken) return;
  Prepared &p = prepared();
  std::unique_lock<std::mutex> g(p.mu);
  if (!p.started) return;
  s.preparedTaken = true;
  p.done.wait(g, [&p] { return p.ready; });
  if (!p.ft) return;
  if (!s.ft) s.ft = p.ft;
  for (auto &[file, face] : p.faces) {
    FT_Face &slot = s.ftFaces[file];
    if (!slot) {
      slot = face;
      ++p.facesTaken;
    } else {
      FT_Done_Face(face);
    }
  }
  p.faces.clear();
}

// Face for a number, style and size; null when the number has no FreeType family (the
// caller then uses the built-in font). A family's file is matched once per weight and slant
// and serves every size: each match runs all of fontconfig's substitution rules, which was
// most of the time the first drawing of a window's text took.
const FontFile &file_locked(State &s, const std::string &fc, s16 style) {
  const bool wantBold = style & bold, wantItalic = style & italic;
  auto key = std::make_tuple(fc, wantBold, wantItalic);
  auto it = s.files.find(key);
  if (it == s.files.end()) {
    it = s.files.emplace(key, match_file(fc, wantBold, wantItalic)).first;
    ++s.fontconfigAsked;
    remember_locked(s);
  }
  return it->second;
}

// What the styles asked add to a file: a bold or italic of the family's own is its file.
void synthetic_styles(const FontFile &f, s16 style, bool *synthBold, bool *synthItalic) {
  *synthBold = (style & bold) && f.weight < FC_WEIGHT_DEMIBOLD;
  *synthItalic = (style & italic) && f.slant == FC_SLANT_ROMAN;
}

FT_Face open_ft_locked(State &s, const std::string &fc, s16 style, bool *synthBold, bool *synthItalic) {
  take_prepared_locked(s);
  if (!s.ft && FT_Init_FreeType(&s.ft) != 0) return nullptr;
  const FontFile &f = file_locked(s, fc, style);
  if (!f.found) return nullptr;
  FT_Face face = nullptr;
  if (!f.path.empty()) {
    FT_Face &open = s.ftFaces[{f.path, f.index}];
    if (!open && FT_New_Face(s.ft, f.path.c_str(), f.index, &open) != 0) open = nullptr;
    face = open;
  }
  synthetic_styles(f, style, synthBold, synthItalic);
  return face;
}

// ---- synthetic styles -------------------------------------------------------------------------

// The face bits that change glyphs; underline is a line under the run instead.
constexpr s16 kGLYPH_STYLES = bold | italic | outline | shadow | condense | extend;

// One step of the synthetic styles: a dot of the built-in font, a pixel of FreeType text.
int style_unit(const Face &f) { return f.scale > 0 ? f.scale : 1; }

// What the styles add to each character's advance, as the platform's style extras do:
// outline one step, shadow two, condense one less, extend one more (bold is in the glyph).
int style_extra(const Face &f) {
  const int u = style_unit(f);
  int extra = 0;
  if (f.style & outline) extra += u;
  if (f.style & shadow) extra += 2 * u;
  if (f.style & condense) extra -= u;
  if (f.style & extend) extra += u;
  return extra;
}

// Synthetic italic: each row slides right by a quarter of its height above the baseline
// (rows below it slide left), about the platform's slant.
Glyph slant(const Glyph &g) {
  auto shift = [&g](int y) {
    const int above = g.top - 1 - y;
    return above >= 0 ? above / 4 : -((-above + 3) / 4);
  };
  if (g.height == 0) return g;
  const int lo = std::min(shift(0), shift(g.height - 1)), hi = std::max(shift(0), shift(g.height - 1));
  Glyph out = g;
  out.width = g.width + hi - lo;
  out.left = g.left + lo;
  out.coverage.assign(size_t(out.width) * out.height, 0);
  for (int y = 0; y < g.height; ++y)
    std::copy_n(&g.coverage[size_t(y) * g.width], g.width, &out.coverage[size_t(y) * out.width + shift(y) - lo]);
  return out;
}

// Outline and shadow: the glyph grown by one step on every side, with the glyph itself cut
// out, so only the ring is inked and whatever lies under the inside stays. Shadow grows the
// ring once more towards the lower right.
Glyph hollow(const Glyph &g, int u, bool withShadow) {
  const int far = withShadow ? 2 * u : u;
  Glyph out = g;
  out.width = g.width + u + far;
  out.height = g.height + u + far;
  out.left = g.left - u;
  out.top = g.top + u;
  out.coverage.assign(size_t(out.width) * out.height, 0);
  auto inside = [&g](int x, int y) -> int {
    return x >= 0 && y >= 0 && x < g.width && y < g.height ? g.coverage[size_t(y) * g.width + x] : 0;
  };
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      const u8 c = g.coverage[size_t(y) * g.width + x];
      if (!c) continue;
      // Every output pixel the grown square of this glyph pixel (and its shadow) covers.
      for (int dy = 0; dy <= 2 * u + (far - u); ++dy)
        for (int dx = 0; dx <= 2 * u + (far - u); ++dx) {
          const bool ring = dx <= 2 * u && dy <= 2 * u;
          const bool cast = withShadow && dx >= u && dy >= u;
          if (!ring && !cast) continue;
          u8 &o = out.coverage[size_t(y + dy) * out.width + x + dx];
          o = std::max(o, c);
        }
    }
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      u8 &o = out.coverage[size_t(y) * out.width + x];
      o = u8(std::max(0, int(o) - inside(x - u, y - u)));
    }
  return out;
}

Glyph styled(const Face &f, Glyph g) {
  if (f.synthItalic) g = slant(g);
  if (f.style & (outline | shadow)) g = hollow(g, style_unit(f), f.style & shadow);
  g.advance = std::max(0, g.advance + style_extra(f));
  return g;
}

// ---- faces and glyphs ---------------------------------------------------------------------------

constexpr size_t kMAX_FACES = 64;

void drop_faces_locked(State &s) {
  for (auto &[key, f] : s.faces)
    if (f->size) FT_Done_Size(f->size);
  s.faces.clear();
  for (auto &[file, ft] : s.ftFaces)
    if (ft) FT_Done_Face(ft);
  s.ftFaces.clear();
}

FontInfo info_of(const FONT_MEMO_FACE &m) { return FontInfo{m.ascent, m.descent, m.widMax, m.leading}; }

bool same_info(const FontInfo &a, const FontInfo &b) {
  return a.ascent == b.ascent && a.descent == b.descent && a.widMax == b.widMax && a.leading == b.leading;
}

// The memo's entry of an opened FreeType face: kept while it was measured from the same file
// with the same metrics, else begun again (the file wins).
void attach_memo_locked(State &s, Face &f) {
  f.memo = nullptr;
  if (!f.ft || s.memoFile.empty()) return;
  const FontFile &file = file_locked(s, f.fc, f.style);
  FONT_MEMO_FACE &entry = s.advances.faces[{f.fc, f.style, f.pixels}];
  if (!FONT_MEMO_SAME_FILE(entry.file, file) || !same_info(info_of(entry), f.info)) {
    entry = FONT_MEMO_FACE{};
    entry.file = file;
    entry.ascent = f.info.ascent, entry.descent = f.info.descent, entry.widMax = f.info.widMax;
    entry.leading = f.info.leading;
    s.advancesLearnt = true;
  }
  f.memo = &entry;
}

// Opens a face's file at its size, or makes it the built-in font's when it has none.
void open_face_locked(State &s, Face &f) {
  f.pending = false;
  if (!f.fc.empty()) f.ft = open_ft_locked(s, f.fc, f.style, &f.synthBold, &f.synthItalic);
  if (f.ft && FT_New_Size(f.ft, &f.size) != 0) f.size = nullptr;
  if (f.size && FT_Activate_Size(f.size) == 0 && FT_Set_Pixel_Sizes(f.ft, 0, FT_UInt(f.pixels)) == 0) {
    const FT_Size_Metrics &m = f.size->metrics;
    int asc = int((m.ascender + 63) >> 6), desc = int((-m.descender + 63) >> 6), height = int((m.height + 63) >> 6);
    f.info = FontInfo{s16(asc), s16(desc), s16((m.max_advance + 63) >> 6), s16(std::max(0, height - asc - desc))};
  } else {
    if (f.size) FT_Done_Size(f.size);
    f.size = nullptr;
    f.ft = nullptr;
    f.scale = builtin_scale(f.pixels);
    f.builtinBold = f.style & bold;
    f.synthItalic = f.style & italic;
    int k = f.scale;
    f.info = FontInfo{s16(7 * k), s16(2 * k), s16(6 * k + (f.builtinBold ? k : 0)), s16(k)};
  }
  f.info.widMax = s16(std::max(0, f.info.widMax + style_extra(f)));
  attach_memo_locked(s, f);
}

// A face the memo measured from the very file fontconfig picks for it: it measures from the
// memo, and its file is opened only when a glyph is wanted.
bool recall_face_locked(State &s, Face &f) {
  if (f.fc.empty() || s.memoFile.empty()) return false;
  auto it = s.advances.faces.find({f.fc, f.style, f.pixels});
  if (it == s.advances.faces.end()) return false;
  const FontFile &file = file_locked(s, f.fc, f.style);
  if (!file.found || file.path.empty() || !FONT_MEMO_SAME_FILE(it->second.file, file)) return false;
  f.pending = true;
  f.memo = &it->second;
  f.info = info_of(it->second);
  synthetic_styles(file, f.style, &f.synthBold, &f.synthItalic);
  return true;
}

// A pending face's file, opened for its first glyph. A file that no longer opens draws with
// the built-in font, and its entry is dropped from the memo.
void open_pending_locked(State &s, Face &f) {
  if (!f.pending) return;
  FONT_MEMO_FACE *was = f.memo;
  open_face_locked(s, f);
  if (!f.memo && was) {
    *was = FONT_MEMO_FACE{};  // other faces of the same family, style and size may share it
    s.advancesLearnt = true;
  }
}

Face *face_locked(State &s, s16 number, s16 style, s16 size) {
  build_locked(s);
  if (size <= 0) size = 12;
  style = s16(style & kGLYPH_STYLES);
  auto key = std::make_tuple(number, style, size);
  auto it = s.faces.find(key);
  if (it != s.faces.end()) return it->second.get();
  // A cache, not a store: pictures can ask for any size and style, and every face keeps its
  // glyphs, so past a bound the cache starts again. Callers hold a face only while they
  // draw with it, and a lookup of that same face finds it. Dropped before the new face
  // opens its file, which the drop would close under it.
  if (s.faces.size() >= kMAX_FACES) drop_faces_locked(s);
  auto f = std::make_unique<Face>();
  f->style = style;
  f->pixels = size;
  const Family *fam = number >= 1 && size_t(number) <= s.families.size() ? &s.families[size_t(number - 1)] : nullptr;
  if (fam) f->fc = fam->fc;
  if (!recall_face_locked(s, *f)) open_face_locked(s, *f);
  Face *out = f.get();
  s.faces.emplace(key, std::move(f));
  return out;
}

Glyph builtin_glyph(const Face &f, u8 ch) {
  const u8 *cols = dots_of(ch);
  int k = f.scale, extra = f.builtinBold ? k : 0;
  Glyph g;
  g.width = 5 * k + extra, g.height = 7 * k, g.left = 0, g.top = 7 * k, g.advance = 6 * k + extra;
  g.coverage.assign(size_t(g.width) * g.height, 0);
  for (int c = 0; c < 5; ++c)
    for (int r = 0; r < 7; ++r)
      if ((cols[c] >> r) & 1)
        for (int dy = 0; dy < k; ++dy)
          for (int dx = 0; dx < k + extra; ++dx) g.coverage[size_t(r * k + dy) * g.width + c * k + dx] = 255;
  return g;
}

Glyph ft_glyph(State &s, const Face &f, char32_t code, bool aa) {
  Glyph g;
  FT_Face ft = f.ft;
  ++s.glyphsLoaded;
  if (FT_Activate_Size(f.size) != 0) return g;
  if (FT_Load_Char(ft, code, aa ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO) != 0) return g;
  if (f.synthBold) FT_GlyphSlot_Embolden(ft->glyph);
  g.advance = int((ft->glyph->advance.x + 32) >> 6);
  if (FT_Render_Glyph(ft->glyph, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return g;
  const FT_Bitmap &bm = ft->glyph->bitmap;
  g.width = int(bm.width), g.height = int(bm.rows), g.left = ft->glyph->bitmap_left, g.top = ft->glyph->bitmap_top;
  g.coverage.assign(size_t(g.width) * g.height, 0);
  for (int y = 0; y < g.height; ++y) {
    const u8 *row = bm.buffer + ptrdiff_t(y) * bm.pitch;
    for (int x = 0; x < g.width; ++x) {
      u8 v = bm.pixel_mode == FT_PIXEL_MODE_MONO ? u8(((row[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0) : row[x];
      g.coverage[size_t(y) * g.width + x] = v;
    }
  }
  return g;
}

// A character the font file lacks is drawn in the built-in dots at about the face's height,
// never as the file's missing-glyph box.
Glyph any_glyph(State &s, const Face &f, u8 ch, bool aa) {
  if (!f.ft) return builtin_glyph(f, ch);
  if (ch < 0x20 || FT_Get_Char_Index(f.ft, cp1252::to_unicode(ch)) != 0) return ft_glyph(s, f, cp1252::to_unicode(ch), aa);
  Face dots;
  dots.scale = std::max(1, (f.info.ascent + 3) / 7);
  return builtin_glyph(dots, ch);
}

// A character beyond the code page: the font file's glyph, else the built-in dots of '?'
// (the built-in font holds the code page only).
Glyph any_wide_glyph(State &s, const Face &f, char32_t code, bool aa) {
  if (f.ft && FT_Get_Char_Index(f.ft, code) != 0) return ft_glyph(s, f, code, aa);
  if (!f.ft) return builtin_glyph(f, '?');
  Face dots;
  dots.scale = std::max(1, (f.info.ascent + 3) / 7);
  return builtin_glyph(dots, '?');
}

// A character's glyph, loaded at its first use; its advance is what the memo keeps (a glyph
// that differs from the memo wins).
const Glyph &glyph_locked(State &s, Face &f, u8 ch) {
  auto &slot = f.glyphs[ch];
  if (!slot) {
    open_pending_locked(s, f);
    slot = styled(f, any_glyph(s, f, ch, s.antialias));
    if (f.memo) {
      s16 &kept = f.memo->advances[s.antialias ? 1 : 0][ch];
      if (kept != slot->advance) {
        kept = s16(std::clamp(slot->advance, 0, 32767));
        s.advancesLearnt = true;
      }
    }
  }
  return *slot;
}

// What measuring needs of a character: the memo's advance when it holds one, without loading
// the glyph.
int advance_locked(State &s, Face &f, u8 ch) {
  if (const auto &slot = f.glyphs[ch]) return slot->advance;
  if (f.memo)
    if (const s16 kept = f.memo->advances[s.antialias ? 1 : 0][ch]; kept >= 0) return kept;
  return glyph_locked(s, f, ch).advance;
}

const Glyph &glyph_for(State &s, Face &f, u8 ch) { return glyph_locked(s, f, ch); }
int advance_for(State &s, Face &f, u8 ch) { return advance_locked(s, f, ch); }
const Glyph &glyph_for(State &s, Face &f, char32_t code) {
  if (u8 b; cp1252::from_unicode(code, b)) return glyph_locked(s, f, b);
  auto at = f.wide.find(code);
  if (at == f.wide.end()) {
    open_pending_locked(s, f);
    at = f.wide.emplace(code, styled(f, any_wide_glyph(s, f, code, s.antialias))).first;
  }
  return at->second;
}
int advance_for(State &s, Face &f, char32_t code) {
  if (u8 b; cp1252::from_unicode(code, b)) return advance_locked(s, f, b);
  return glyph_for(s, f, code).advance;
}

// Text that holds a name's escapes ("%u{44E}", a long name's stand-in) is drawn and measured
// as the name it stands for; other text as its bytes.
bool as_name(const u8 *text, int n, std::u32string &out) {
  const std::string_view v(reinterpret_cast<const char *>(text), size_t(n));
  if (v.find('%') == std::string_view::npos || !FS_NAME_HAS_ESCAPE(v)) return false;
  const std::string utf8 = FS_NAME_DISPLAY(v);
  out.clear();
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    out.push_back(cp1252::decode_utf8(utf8, i, c) ? c : char32_t(0xFFFD));
  }
  return true;
}

struct PortFace {
  Face *face;
  s16 style;
};

PortFace current_face(State &s) {
  GrafPort *p = GFX_CURRENT_PORT();
  return PortFace{face_locked(s, p->txFont, p->txFace, p->txSize), p->txFace};
}

template <class Char>
int width_run_locked(State &s, Face &f, const Char *text, int n) {
  int w = 0;
  for (int i = 0; i < n; ++i) w += advance_for(s, f, text[i]);
  return w;
}

int width_locked(State &s, Face &f, const u8 *text, int n) {
  if (std::u32string name; as_name(text, n, name)) return width_run_locked(s, f, name.data(), int(name.size()));
  return width_run_locked(s, f, text, n);
}

template <class Char>
void draw_run_locked(State &s, const Char *text, int n) {
  PortFace pf = current_face(s);
  GrafPort *p = GFX_CURRENT_PORT();
  int x = p->pnLoc.h, base = p->pnLoc.v;
  // A character whose ink cannot reach the clip is stepped over by its advance, its glyph not
  // rendered: lists measure their columns by drawing into a port of a few pixels, and draw
  // rows through clips. Ink stays within an em and the face's lines of the pen (accents,
  // slant and bold included).
  Rect box;
  GetRegionBounds(&p->clip, &box);
  const int reach = std::max<int>(pf.face->pixels, pf.face->info.ascent + pf.face->info.descent) + 2;
  const bool rowShows = box.top < box.bottom && base - pf.face->info.ascent - reach < box.bottom &&
                        base + pf.face->info.descent + reach > box.top;
  for (int i = 0; i < n; ++i) {
    if (!rowShows || x + reach <= box.left || x - reach >= box.right) {
      x += advance_for(s, *pf.face, text[i]);
      continue;
    }
    const Glyph &g = glyph_for(s, *pf.face, text[i]);
    if (!g.coverage.empty())
      GFX_PLOT_COVERAGE(s16(x + g.left), s16(base - g.top), g.coverage.data(), g.width, g.height, g.width);
    x += g.advance;
  }
  if ((pf.style & underline) && x > p->pnLoc.h) {
    std::vector<u8> line(size_t(x - p->pnLoc.h), 255);
    GFX_PLOT_COVERAGE(p->pnLoc.h, s16(base + 1), line.data(), int(line.size()), 1, int(line.size()));
  }
  p->pnLoc.h = s16(x);
}

void draw_locked(State &s, const u8 *text, int n) {
  if (std::u32string name; as_name(text, n, name)) return draw_run_locked(s, name.data(), int(name.size()));
  draw_run_locked(s, text, n);
}

}  // namespace

// ---- families ---------------------------------------------------------------------------------

std::vector<std::string> TEXT_FAMILY_NAMES() {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  build_locked(s);
  std::vector<std::string> out;
  for (const Family &f : s.families) out.push_back(f.name);
  return out;
}

void GetFNum(ConstStringPtr name, s16 *familyID) {
  if (!familyID) return;
  *familyID = 0;
  if (!name) return;
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  build_locked(s);
  auto it = s.numbers.find(lower(std::string(reinterpret_cast<const char *>(name + 1), name[0])));
  if (it != s.numbers.end()) *familyID = it->second;
}

void GetFontName(s16 familyID, Str255 name) {
  if (!name) return;
  name[0] = 0;
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  build_locked(s);
  if (familyID < 1 || size_t(familyID) > s.families.size()) return;
  const std::string &n = s.families[size_t(familyID - 1)].name;
  name[0] = u8(std::min<size_t>(n.size(), 255));
  std::memcpy(name + 1, n.data(), name[0]);
}

std::string TEXT_ALIAS_TARGET(const std::string &name) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  build_locked(s);
  auto it = s.numbers.find(lower(name));
  if (it == s.numbers.end()) return {};
  const Family &f = s.families[size_t(it->second - 1)];
  return !f.fc.empty() && lower(f.name) != lower(f.fc) ? f.fc : std::string();
}

// ---- the current port's text -----------------------------------------------------------------

void TextFont(s16 familyID) { GFX_CURRENT_PORT()->txFont = familyID; }
void TextFace(s16 face) { GFX_CURRENT_PORT()->txFace = face; }
void TextSize(s16 size) { GFX_CURRENT_PORT()->txSize = size; }

void GetFontInfo(FontInfo *info) {
  if (!info) return;
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  *info = current_face(s).face->info;
}

s16 TextWidth(const void *text, s16 first, s16 count) {
  if (!text || count <= 0) return 0;
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  int w = width_locked(s, *current_face(s).face, static_cast<const u8 *>(text) + first, count);
  return s16(std::min(w, 32767));
}

s16 CharWidth(s16 ch) {
  u8 c = u8(ch);
  return TextWidth(&c, 0, 1);
}

s16 StringWidth(ConstStringPtr str) { return str ? TextWidth(str + 1, 0, str[0]) : 0; }

void DrawText(const void *text, s16 first, s16 count) {
  if (!text || count <= 0) return;
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  draw_locked(s, static_cast<const u8 *>(text) + first, count);
}

void DrawString(ConstStringPtr str) {
  if (str) DrawText(str + 1, 0, str[0]);
}

void DrawChar(s16 ch) {
  u8 c = u8(ch);
  DrawText(&c, 0, 1);
}

namespace {

// Lines of a text box: [start, end) byte ranges that fit width (spaces at a break are dropped).
std::vector<std::pair<int, int>> wrap_locked(State &s, Face &f, const u8 *t, int n, int width) {
  std::vector<std::pair<int, int>> lines;
  int i = 0;
  while (i < n) {
    int start = i, lastBreak = -1, w = 0;
    while (i < n && t[i] != 13) {
      int cw = advance_locked(s, f, t[i]);
      if (w + cw > width && i > start) break;
      if (t[i] == ' ') lastBreak = i;
      w += cw;
      ++i;
    }
    int end = i;
    if (i < n && t[i] != 13 && lastBreak > start) end = i = lastBreak;
    lines.emplace_back(start, end);
    if (i < n && t[i] == 13) ++i;
    while (i < n && t[i] == ' ' && end != start) ++i;
  }
  return lines;
}

}  // namespace

void TETextBox(const void *text, s32 length, const Rect *box, s16 just) {
  if (!box) return;
  EraseRect(box);
  if (!text || length <= 0) return;
  const u8 *t = static_cast<const u8 *>(text);
  RgnHandle saved = NewRgn(), clip = NewRgn(), boxRgn = NewRgn();
  GetClip(saved);
  RectRgn(boxRgn, box);
  SectRgn(saved, boxRgn, clip);
  SetClip(clip);
  {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    Face &f = *current_face(s).face;
    int lineHeight = f.info.ascent + f.info.descent + f.info.leading;
    int width = box->right - box->left;
    int v = box->top + f.info.ascent;
    GrafPort *p = GFX_CURRENT_PORT();
    for (auto [a, b] : wrap_locked(s, f, t, int(std::min<s32>(length, 32767)), width)) {
      if (v - f.info.ascent >= box->bottom) break;
      int w = width_locked(s, f, t + a, b - a);
      int h = box->left;
      if (just == teCenter) h += (width - w) / 2;
      else if (just == teFlushRight) h += width - w;
      p->pnLoc = Point{s16(v), s16(h)};
      draw_locked(s, t + a, b - a);
      v += lineHeight;
    }
  }
  SetClip(saved);
  DisposeRgn(saved);
  DisposeRgn(clip);
  DisposeRgn(boxRgn);
}

// ---- switches and test seams ------------------------------------------------------------------

void TEXT_SET_ANTIALIAS(bool on) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.antialias == on) return;
  s.antialias = on;
  for (auto &[key, f] : s.faces) f->glyphs = {}, f->wide.clear();
}

namespace {
// Writes the faces measured, when this run learnt something the memo did not hold.
void save_advances_locked(State &s) {
  if (!s.advancesLearnt || s.memoFile.empty() || s.testMode) return;
  s.advancesLearnt = false;
  FONT_MEMO_ADVANCES memo;
  memo.environment = advances_environment();
  memo.library = FONT_MEMO_STAMP_OF(LIB_FREETYPE_FILE());
  for (const auto &[key, face] : s.advances.faces)
    if (face.file.found) memo.faces.emplace(key, face);
  FONT_MEMO_ADVANCES_WRITE(FONT_MEMO_ADVANCES_FILE(s.memoFile), memo);
}

void save_advances_at_exit() {
  State &s = state();
  // A thread still drawing at exit keeps the memo as it was rather than hold the exit.
  std::unique_lock<std::mutex> g(s.mu, std::try_to_lock);
  if (g.owns_lock()) save_advances_locked(s);
}

void reset_locked(State &s) {
  save_advances_locked(s);
  s.advances = FONT_MEMO_ADVANCES{};
  s.advancesLearnt = false;
  drop_faces_locked(s);
  s.files.clear();
  s.installed.clear();
  s.configured.clear();
  s.built = false;
}
}  // namespace

void TEXT_TEST_INSTALL(const std::vector<std::string> &families) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  reset_locked(s);
  s.testMode = true;
  s.testNames = families;
}

void TEXT_TEST_REMOVE() {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  reset_locked(s);
  s.testMode = false;
  s.testNames.clear();
}

void TEXT_SET_FONT_MEMO(const std::string &file) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  reset_locked(s);
  s.memoFile = file;
  // What this run measures is kept for the next; written when the run ends.
  if (!file.empty() && !s.savesAtExit) {
    s.savesAtExit = true;
    std::atexit(save_advances_at_exit);
  }
}

void TEXT_PREPARE() {
  std::string memoFile;
  {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.testMode) return;
    memoFile = s.memoFile;
  }
  Prepared &p = prepared();
  {
    std::lock_guard<std::mutex> g(p.mu);
    if (p.started) return;
    p.started = true;
    p.memoFile = memoFile;
  }
  std::thread(prepare_faces, std::move(memoFile)).detach();
}

u32 TEXT_FACES_OPENED_AHEAD() {
  Prepared &p = prepared();
  std::lock_guard<std::mutex> g(p.mu);
  return p.facesTaken;
}

u32 TEXT_FONTCONFIG_ASKED() {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.fontconfigAsked;
}

u32 TEXT_GLYPHS_LOADED() {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.glyphsLoaded;
}
