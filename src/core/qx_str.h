// Counted strings: copy, join, cut, compare and search; C strings; 16-bit Unicode; numbers,
// reals, hex and byte sizes; hex dump lines; string-list resources; the input pattern check.
//
// A counted string is a length byte followed by that many bytes of cp1252 text. Buffers are
// 256 bytes unless a call takes a maximum. Positions are 1-based. Null pointers are accepted
// and do nothing (sources read as empty). Everything is reentrant except GETRESSTR and
// GETRESSTR2, whose shared buffers make them main-thread calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qx_types.h"

struct QX_WINDOW;

// The single-byte code page of every counted string: Windows Latin 1.
extern const u32 gMacCodePage;

// Buffers behind GETRESSTR and GETRESSTR2.
extern Str255 gSTRINGBUF;
extern Str255 gSTRINGBUF2;

// ---------------------------------------------------------------- character classes (ASCII)
Boolean CHAR_IS_NUMBER(u8 c);
Boolean CHAR_IS_ALPHA(u8 c);
Boolean CHAR_IS_UPPER(u8 c);
Boolean CHAR_IS_LOWER(u8 c);
Boolean CHAR_IS_BIN(u8 c);
Boolean CHAR_IS_OCT(u8 c);
Boolean CHAR_IS_HEX(u8 c);
Boolean CHAR_IS_VALID(u8 c);     // printable ASCII 0x20-0x7E
Boolean CHAR_IS_WORDPART(u8 c);  // letters, digits, '-'
Boolean CHAR_IS_TEXTPART(u8 c);  // letters, digits, '_', '-', space, apostrophe
u8 CHAR_TO_UPPER(u8 c);
u8 CHAR_TO_LOWER(u8 c);

// ---------------------------------------------------------------- copy, join, cut
void STR_COPY(StringPtr dst, ConstStringPtr src);
// Appends when the result holds at most 255 characters; otherwise dst is left as it was.
// Answers whether it appended.
Boolean STR_ADD(StringPtr dst, ConstStringPtr src);
// Appends value in decimal by STR_ADD's rule; flags are unused (pass 0).
void STR_ADD_NUM(StringPtr dst, s64 value, u32 flags = 0);
// Copies src whole when it fits in max characters, else its first max-3 and "...".
// dst must hold max+1 bytes; max is limited to 255.
void STR_COPY_MAX(StringPtr dst, ConstStringPtr src, s16 max);
// Appends within max characters, ending in up to three dots when src had to be cut.
void STR_ADD_MAX(StringPtr dst, ConstStringPtr src, s16 max);
void STR_LEFT(StringPtr dst, ConstStringPtr src, s16 n);
// Copies text already in cp1252, cut to 255 characters.
void STR_FROM_CP1252(std::string_view text, StringPtr dst);
// A fixed-size slot of slot bytes (e.g. a Str31 field of a record) gets src cut to slot-1
// characters, the rest of the slot zeroed.
void STR_SLOT_COPY(u8 *dst, std::size_t slot, ConstStringPtr src);
void STR_SLOT_COPYC(u8 *dst, std::size_t slot, const char *src);
// Past the end of src both take what is there.
void STR_RIGHT(StringPtr dst, ConstStringPtr src, s16 n);
void STR_PART(StringPtr dst, ConstStringPtr src, s16 start, s16 n);  // start is 0-based
u8 STR_LEN(ConstStringPtr s);
void STR_STRIP_CHAR(StringPtr s, u8 c);

// Flag bits of STR_CLEANUP_EXTENDED.
enum : u32 {
  kSTR_CLEANUP_CAPITALIZE = 1,          // first letter of each letter run upper, others lower
  kSTR_CLEANUP_TRAIL_SPACE = 2,         // trailing spaces and NULs
  kSTR_CLEANUP_TRAIL_CRLF = 4,          // trailing CR and LF
  kSTR_CLEANUP_WORDPARTS_ONLY = 8,      // drop all but letters, digits and '-'
  kSTR_CLEANUP_LEAD_SPACE = 16,         // leading spaces
  kSTR_CLEANUP_TRAIL_TAB = 32,          // trailing tabs
  kSTR_CLEANUP_LEAD_CRLF = 64,          // leading CR and LF
  kSTR_CLEANUP_LEAD_TAB = 128,          // leading tabs
};
void STR_CLEANUP_EXTENDED(StringPtr s, u32 flags);

// ---------------------------------------------------------------- NUL-terminated strings
u16 STR_LENC(const char *s);  // counts at most 65535 bytes
void STR_COPYC(char *dst, const char *src);
void STR_ADDC(char *dst, const char *src);
void STR_ADDP2C(char *dst, ConstStringPtr src);
u16 STR_P2C(ConstStringPtr src, char *dst);  // dst holds 256 bytes
u8 STR_C2P(const char *src, StringPtr dst);  // cut to the first 255 bytes

// ---------------------------------------------------------------- Unicode
// cp1252 to 16-bit Unicode, one character per byte, then a 0 character. dst holds max
// characters including the terminator (256 covers any counted string); a text that does not
// fit is cut, terminated, and answered false. Otherwise true. flags are unused.
Boolean STR_UNI_STR2UNI(ConstStringPtr src, u16 *dst, u32 max = 256, u32 flags = 0);
// Up to n 16-bit characters (stopping at a 0 character) to cp1252. False, with dst emptied,
// when a character has no cp1252 byte or the text passes 255 characters. flags are unused.
Boolean STR_UNI_UNI2STR(const u16 *src, StringPtr dst, u32 n, u32 flags = 0);

// UTF-8 at the program's edges (file names, terminal, display).
std::string STR_TO_UTF8(ConstStringPtr src);
// False when a character had no cp1252 byte ('?' stands for it) or the text was cut at 255.
Boolean STR_FROM_UTF8(std::string_view utf8, StringPtr dst);

// ---------------------------------------------------------------- compare and search
// Case-insensitive calls fold 'a'-'z' and 0xC0-0xFF by clearing bit 0x20.
s16 STR_COMPARE(ConstStringPtr a, ConstStringPtr b);
s16 STR_COMPARE_CASE(ConstStringPtr a, ConstStringPtr b);
s16 STR_COMPAREC(const char *a, const char *b);
s16 STR_COMPARE_BEGIN(ConstStringPtr prefix, ConstStringPtr text);
s16 STR_COMPARE_BEGIN_CASE(ConstStringPtr prefix, ConstStringPtr text);
s16 STR_COMPARE_END(ConstStringPtr suffix, ConstStringPtr text);
s16 STR_COMPARE_END_CASE(ConstStringPtr a, ConstStringPtr b);
s16 STR_INSTR(ConstStringPtr needle, ConstStringPtr haystack);  // 1-based, 0 when absent
s16 STR_INSTR_CASE(ConstStringPtr needle, ConstStringPtr haystack);

// ---------------------------------------------------------------- numbers
void NUM_TO_STRING(s64 value, StringPtr dst);
// Leading decimal integer (spaces and a sign accepted), limited to the s32 range; also
// stored through out when it is not null.
s32 STRING_TO_NUM(ConstStringPtr src, s32 *out);

enum : u32 {
  kFLOAT_TO_PSTRING_EXP = 1,   // exponent form
  kFLOAT_TO_PSTRING_AUTO = 2,  // fixed or exponent form by magnitude
};
// Fixed form rounds to the given decimals and drops trailing zeros ("1.5", "1.05", "3.0").
void FLOAT_TO_PSTRING_X(double value, StringPtr dst, s8 decimals, u32 flags);
void FLOAT_TO_PSTRING(double value, StringPtr dst);  // 2 decimals, fixed form
double PSTRING_TO_FLOAT_X(ConstStringPtr src);       // C reading, '.' as the point
double PSTRING_TO_FLOAT(ConstStringPtr src);         // '.' or ',' as the point

u8 HEX_CHAR2NIBBLE(u8 c);
u8 HEX_NIBBLE2CHAR(u8 n);
u8 HEX_NIBBLE2CHAR_UPPER(u8 n);
u32 HEX_STRING2LONG(ConstStringPtr src);  // first up to 8 characters
void HEX_BYTE2STRING(u8 value, StringPtr dst);
void HEX_WORD2STRING(u16 value, StringPtr dst);
void HEX_WORD2STRING_UPPER(u16 value, StringPtr dst);
void HEX_LONG2STRING(u32 value, StringPtr dst);
void HEX_LONG2STRING_UPPER(u32 value, StringPtr dst);

// "999 bytes", "1 Kb", "1.500 Kb", "1.050000000 Gb"; 0 is item 1 of string list 2054.
void BYTECOUNT_TO_STRING(u64 count, StringPtr dst);
// "1023 b", "1.024 k", "1.953 M" (steps of 1024 shown in thousands).
void NUM_TO_BYTESIZESTRING(u64 count, StringPtr dst);

// ---------------------------------------------------------------- dumps
// "41 00  A.": n bytes in hex, two spaces, the bytes as characters. n is limited to 63,
// the most a counted string holds.
void DUMP_MAKE_LINE(const void *src, s16 n, StringPtr dst);
// A header line and one line per 16 bytes, each ending in CR, handed to the text-window
// writer installed by the GUI layer. Nothing for null data or a negative count.
void DUMP_DATA(const void *src, s32 count, QX_WINDOW *window);
using QX_STR_DUMP_WRITER = void (*)(QX_WINDOW *window, ConstStringPtr line);
void QX_STR_SET_DUMP_WRITER(QX_STR_DUMP_WRITER writer);  // the GUI installs TW_ADD_STRING

// ---------------------------------------------------------------- resource strings
// The index-th (1-based) string of 'STR#' list id of the application's resource file, in
// gSTRINGBUF (GETRESSTR2: gSTRINGBUF2). A missing list or index gives the empty string.
StringPtr GETRESSTR(s16 list_id, s16 index);
StringPtr GETRESSTR2(s16 list_id, s16 index);
// String index of a 'STR#' body (big-endian u16 count, then counted strings) of size bytes.
// False, with dst emptied, when the index is outside the list or the body is cut short.
Boolean STR_LIST_GET(const void *list, u64 size, s16 index, StringPtr dst);
// Number of strings a 'STR#' body claims; 0 for a body shorter than its count field.
u16 STR_LIST_COUNT(const void *list, u64 size);

// ---------------------------------------------------------------- input format
// Whether text has the form of pattern (%A %B %D %H %O %W %S %M %N %T %V %% codes with
// optional #x-y suffixes). Trailing spaces are first removed from text in place; with
// fix_spaces excess spaces are deleted from it as well.
Boolean STR_HAS_VALID_FORMAT(ConstStringPtr pattern, StringPtr text, Boolean fix_spaces);
// Source of the date separator for %S; the date module installs its own ('/' until then).
void QX_STR_SET_DATE_SEP_PROC(u8 (*proc)());
