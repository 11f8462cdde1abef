// The resource compiler: text source to a resource file in the classic layout.
// Shared by the build tool vexa-rescomp and the tests.
//
// Source syntax (UTF-8 text; every text is stored in cp1252):
//
//   // line comment            /* block comment */
//
//   resource 'STR#' (2000, "Framework texts") { "first", "second", "third" }
//   resource 'STR ' (128) { "one counted string" }
//   resource 'TEXT' (2000, purgeable) { "Help text, " "adjacent strings join.\r" }
//   data 'abcd' (200) { $"00 01 0A ff" "raw text" u16 7 s32 -1 pstring "x" }
//
// A statement is `resource` or `data`, a four-character type, then in parentheses the id
// (-32768..32767), an optional name (a string) and optional attributes (sysheap,
// purgeable, locked, protected, preload), then a body in braces; a `;` after it is allowed.
// (type, id) pairs must be unique.
//
// `resource` bodies follow the type's template:
//   'STR#'  strings separated by commas: u16 count, then each as a counted string
//   'STR '  one string, as a counted string
//   'TEXT'  strings, stored back to back without length or terminator
//   'DLOG'  T, L, B, R, item list id, "title"   (the platform's dialog template)
//   'DITL'  items `[disabled] kind T, L, B, R [, "text" | , id]` separated by ';'; kinds
//           user, button, checkbox, radio, static, edit take a text; control, icon,
//           picture an id
//   'MENU'  "title", then items "text" [key "K" | sub N]; "-" is a separator; sub names
//           the submenu (id 1 to 255) of a hierarchical item
//   'MBAR'  menu ids separated by commas
//   'CURS'  hotspot V, H, then sixteen rows of sixteen characters separated by commas:
//           'X' black, 'o' white, '.' clear
//   'clut'  entries R, G, B (16-bit) separated by ';'
//   'GSSB'  five colour-icon ids separated by commas (an icon button set)
//   'JVQB'  eight values separated by commas (a branded button set)
//   'cicn'  png "file" (relative to the source's folder; 1 to 256 pixels a side): stored as
//           u16 width, u16 height, then the rows of A, R, G, B bytes (alpha 0 to 255)
// A type without a template is refused; `data` builds any type from items:
//   "text"            the text's bytes (no length, no terminator)
//   $"0a 0B ..."      bytes in hex; blanks between digit pairs are ignored
//   u8 s8 u16 s16 u32 s32 u64 s64 N      big-endian integers, range-checked
//   ostype 'abcd'     a four-character code (4 bytes)
//   pstring "text"    length byte + text (at most 255 bytes)
//   cstring "text"    text + NUL
//   rect T, L, B, R   four s16;  point V, H   two s16
//   fill N            N zero bytes;  align N   zero bytes up to a multiple of N
// Items may be separated by commas. Numbers are decimal, 0x hex, or a four-character
// literal ('abcd' as its 32-bit value); a leading '-' negates.
//
// Strings and four-character literals take the escapes \n \r \t \0 \\ \" \', \xHH (one
// raw cp1252 byte, not converted) and \u{HHHH} (a code point, converted to cp1252). A
// character that cp1252 cannot hold is an error, not a silent replacement.
//
// Output layout (big-endian): a 256-byte header area (data offset 256, map offset, data
// length, map length, then zeros), the resource data (u32 length + bytes each, sorted by
// type then id), and the map (a copy of the header, next-map handle 0, file reference 0,
// attributes 0, type list offset 28, name list offset; the type list with count - 1 and
// per type its code, count - 1 and reference list offset; the reference lists with id,
// name offset or -1, attributes, 24-bit data offset and a zero handle; the name list).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qx_types.h"

namespace rescomp {

constexpr u32 kCICN_MAX_SIDE = 256;
constexpr u32 kCICN_HEADER = 4;

struct Resource {
  OSType type = 0;
  s16 id = 0;
  bool named = false;
  std::string name;  // cp1252, at most 255 bytes
  u8 attrs = 0;
  std::vector<u8> data;
  int line = 0;  // where it was defined, for messages
};

// Parses source text into resources (in source order). On failure answers false with
// error "file:line:column: message".
bool parse(std::string_view source, std::string_view file_name, std::vector<Resource> &out, std::string &error);

// Lays the resources out as a resource file (they are sorted by type then id). Fails when
// two share (type, id) or when the map's 16-bit or the data's 24-bit offsets would overflow.
bool write(const std::vector<Resource> &resources, std::vector<u8> &out, std::string &error);

// parse + write.
bool compile(std::string_view source, std::string_view file_name, std::vector<u8> &out, std::string &error);

}  // namespace rescomp
