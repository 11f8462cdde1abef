// The remembered fonts: what fontconfig answered for this program (every family it lists and
// the file it picked for each family, weight and slant asked), kept in a small file of the
// program's own with the dates of everything fontconfig's answers depend on, so that a later
// start can draw without parsing fontconfig's configuration (about 7 ms of every start).
//
// Model: a memo is trusted only while it is current: the same fontconfig version and the same
// environment values fontconfig reads, and every path it lists (configuration files and
// folders, font folders, the picked font files, some of them recorded as missing) with the
// same modification time and size. Anything else (a changed date, a new file in a font or
// configuration folder, an unreadable or cut file) makes it stale, and the caller asks
// fontconfig again and writes a new memo.
//
// The file is text, one record a line, escaped fields separated by tabs (fs_table.h), closed
// by an end line; it is replaced whole (a temporary file beside it, renamed into place).
//
// Beside it, a second memo keeps what measuring text needs of each face and size drawn (its
// metrics and the advance of each character measured), so that a start measures its windows'
// texts without loading a glyph. It is trusted per face only while the face's file is the one
// it was measured from (path, index, weight, slant and stamp), and as a whole only while
// FreeType's library file and the environment values FreeType reads are as they were.
//
// Threads: no state of its own; the text stand-in calls it under its lock.
#pragma once

#include <array>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "qx_types.h"

// A path's state when the memo was made: missing, or its modification time and size.
struct FONT_MEMO_STAMP {
  std::string path;
  bool present = false;
  s64 modifiedNs = 0;
  u64 size = 0;
};

// The file fontconfig picked for a family (UTF-8) in a weight and slant.
struct FONT_MEMO_FILE {
  bool found = false;  // fontconfig had an answer (its path may still be empty)
  std::string path;
  int index = 0, weight = 0, slant = 0;
  FONT_MEMO_STAMP stamp;  // of path, when there is one
};

using FONT_MEMO_KEY = std::tuple<std::string, bool, bool>;  // family, bold, italic

struct FONT_MEMO {
  std::string environment;  // FONT_MEMO_ENVIRONMENT() when it was made
  std::vector<FONT_MEMO_STAMP> stamps;
  std::vector<std::string> families;  // fontconfig's families, sorted, each once
  std::map<FONT_MEMO_KEY, FONT_MEMO_FILE> files;
};

// What fontconfig's answers depend on beside the files: its version and the environment
// variables it reads (configuration, home and data folders, language).
std::string FONT_MEMO_ENVIRONMENT(int fontconfigVersion);
// The state of path now (links followed).
FONT_MEMO_STAMP FONT_MEMO_STAMP_OF(const std::string &path);

// The memo as the file's text.
std::string FONT_MEMO_FORMAT(const FONT_MEMO &memo);
// A memo from a file's text; false (memo undefined) for anything that is not a whole memo.
bool FONT_MEMO_PARSE(const std::string &text, FONT_MEMO *memo);
// True when environment is the memo's and every stamp (the picked files' too) still holds.
bool FONT_MEMO_CURRENT(const FONT_MEMO &memo, const std::string &environment);

// Reads the memo at path; false when there is none or it is not a whole memo.
bool FONT_MEMO_READ(const std::string &path, FONT_MEMO *memo);
// Writes the memo to path (its folder made when missing); false when it could not be.
bool FONT_MEMO_WRITE(const std::string &path, const FONT_MEMO &memo);

// ---- the advances of the faces measured -------------------------------------------------------

// One face at one size: its metrics and, per rendering target (mono, anti-aliased), each
// character's advance in pixels, styles included; -1 where the character was not measured.
struct FONT_MEMO_FACE {
  FONT_MEMO_FILE file;  // what it was measured from
  s16 ascent = 0, descent = 0, widMax = 0, leading = 0;
  std::array<std::array<s16, 256>, 2> advances;
  FONT_MEMO_FACE() {
    for (auto &a : advances) a.fill(-1);
  }
};

// fontconfig's family (UTF-8), the glyph styles, the size in pixels.
using FONT_MEMO_FACE_KEY = std::tuple<std::string, s16, s16>;

struct FONT_MEMO_ADVANCES {
  std::string environment;  // FONT_MEMO_ADVANCES_ENVIRONMENT() when it was made
  FONT_MEMO_STAMP library;  // FreeType's library file
  std::map<FONT_MEMO_FACE_KEY, FONT_MEMO_FACE> faces;
};

// The advances' memo that goes with the fonts' memo at memoFile.
std::string FONT_MEMO_ADVANCES_FILE(const std::string &memoFile);
// What FreeType's answers depend on beside its library file: the version built against and
// the properties it reads from the environment (hinting engines and their versions).
std::string FONT_MEMO_ADVANCES_ENVIRONMENT(int major, int minor, int patch);
std::string FONT_MEMO_ADVANCES_FORMAT(const FONT_MEMO_ADVANCES &memo);
// False (memo undefined) for anything that is not a whole memo.
bool FONT_MEMO_ADVANCES_PARSE(const std::string &text, FONT_MEMO_ADVANCES *memo);
// True when environment is the memo's and FreeType's library file is as it was.
bool FONT_MEMO_ADVANCES_CURRENT(const FONT_MEMO_ADVANCES &memo, const std::string &environment);
// True when a face measured from `was` may answer for one drawn from `now`.
bool FONT_MEMO_SAME_FILE(const FONT_MEMO_FILE &was, const FONT_MEMO_FILE &now);
bool FONT_MEMO_ADVANCES_READ(const std::string &path, FONT_MEMO_ADVANCES *memo);
bool FONT_MEMO_ADVANCES_WRITE(const std::string &path, const FONT_MEMO_ADVANCES &memo);
