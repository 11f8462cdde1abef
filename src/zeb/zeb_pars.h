// The tab-delimited reader and the uudecoder that sit beside the engine.
//
// Model: a parser holds one text file opened for reading from a start offset. The reader
// takes the file in chunks of kPARS_CHUNK bytes and hands it to a line callback one line at
// a time, split at the field separator (Tab) into at most kPARS_CELLS cells of at most 255
// characters; a line ends at CR or LF, a CR LF (or LF LF) pair counts as one line end
// wherever it falls, also across the edge of two chunks. Before every line each cell is
// empty: a short line never shows the cells of the line before it. The text after the last
// separator that still has a cell of its own runs on in the last cell without separators.
//
// The uudecoder turns a uuencoded text stream, given in pieces, into bytes for an output
// file (header "begin 644 <name>", length-prefixed data lines, "end").
//
// Threads: main thread only. The reader asks QX_CORE_USER_ABORTED before every chunk; an
// abort ends it quietly with true. Read failures are false and logged.
#pragma once

#include "qx_types.h"

struct FT_FILEREF;
struct FT_SPEC;

constexpr u32 kPARS_CHUNK = 5120;
constexpr u16 kPARS_CELLS = 40;
constexpr u8 kPARS_CELL_MAX = 255;

using PARS_PROGRESS_PROC = void (*)(float total, float done);

struct PARS_DECODED_FILE;

struct PARS_PARSER {
  PARS_DECODED_FILE *decoded;  // never made by anything in this program
  u32 decodedCount;
  FT_FILEREF *file;
  u64 start;
  PARS_PROGRESS_PROC progress;
  u8 lineEnd1;   // CR
  u8 lineEnd2;   // LF
  u8 separator;  // Tab
};

struct PARS_CELLS {
  Str255 text;
  u32 line;       // the line that last wrote a character into the cell, from 0
  u8 separator;   // ends the cell; the parser's separator before reading
};

// cells holds `used` cells of the line; true to go on.
using PARS_LINE_PROC = bool (*)(PARS_PARSER *parser, PARS_CELLS *cells, u16 used, void *user);

// Opens the file for reading and moves to the offset; null when it cannot be opened.
PARS_PARSER *PARS_NEW(const FT_SPEC *spec, u32 offsetLow, u32 offsetHigh, PARS_PROGRESS_PROC progress);
void PARS_DISPOSE(PARS_PARSER **parser);
// Reads the file line by line with kPARS_CELLS cells of its own.
bool PARS_FILE_TAB_DELIMITED(PARS_PARSER *parser, PARS_LINE_PROC proc, void *user);
// The same with the caller's cells; false for no cells or a count of 0.
bool PARS_FILE_TAB_DELIMITED_X(PARS_PARSER *parser, PARS_LINE_PROC proc, void *user, PARS_CELLS *cells, s16 count);

// ---- uudecoder ----------------------------------------------------------------------------

enum : s16 {
  kPARS_DECODE_RESET = 9,
  kPARS_DECODE_BYTES = 10,
  kPARS_DECODE_FLUSH = 11,
};

enum : s16 {
  kPARS_UU_BEGIN = 0,   // expecting "begin"
  kPARS_UU_MODE = 1,    // expecting "644"
  kPARS_UU_NAME = 2,
  kPARS_UU_LENGTH = 3,  // a line-length character
  kPARS_UU_DATA = 4,
  kPARS_UU_END = 5,     // expecting "end"
};

constexpr u16 kPARS_UU_BUFFER = 5120;
constexpr u16 kPARS_UU_NAME_MAX = 100;

struct PARS_UUDECODE {
  u8 pending[4];     // 6-bit values of the group being read
  u16 pendingCount;
  s16 state;
  s16 left;          // data characters left in the line
  s16 lineBytes;     // bytes the line still gives
  u8 word[256];      // counted: the word or name being collected
  FT_FILEREF *file;  // output; null: bytes only gather in the buffer
  u8 buffer[kPARS_UU_BUFFER];
  u16 fill;
  Str255 name;
  // Where a full buffer goes when there is no file (tests, callers that keep the bytes).
  bool (*sink)(void *user, const u8 *bytes, u16 count);
  void *sinkUser;
};

// True when the end of the encoded data was reached in these bytes.
bool _PARS_DECODE_UUDECODE(void *unused, s16 event, const u8 *bytes, s16 count, void *unused2, PARS_UUDECODE *state);
// One 6-bit value; every fourth gives three bytes. With flush a partial group is written.
void _PARS_DECODE_ADD_TO_UNPACK_BUFF(PARS_UUDECODE *state, u8 value, bool flush);
// Gathers bytes; the buffer goes out when the next piece would not fit, and on a count of 0.
bool _PARS_DECODE_ADD_TO_BUFF(PARS_UUDECODE *state, const u8 *bytes, u16 count);
