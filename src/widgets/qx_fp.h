// The file picker: the framework's modal dialog (2099) for choosing a file to open, a name and
// folder to save under, or a folder. It lists one folder at a time, climbs through the path
// chooser of the folder's ancestors, lists the mounted volumes, makes folders, and offers a
// hot list of favourite folders kept in a preference record (string 9 of list 2099) of
// 256-byte entries, each a counted colon path.
//
// The path and hot-list choosers (elements 4 and 9) open the standard list chooser. Symbolic
// links are listed as links (kind text string 20), never followed into folders. The caller's
// result is written only after OK with a valid choice; Cancel, Escape, the close box and an OK
// without a valid choice leave it untouched.
//
// Main thread only; each call blocks in a modal run. Without a user interface: false at once.
#pragma once

#include <string>
#include <vector>

#include "qx_dirs.h"
#include "qx_files.h"
#include "qx_nrowv.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;

constexpr s16 kQX_FP_DIALOG = 2099;
constexpr s16 kQX_FP_STRINGS = 2099;
constexpr s16 kQX_FP_HOTLIST_DITL = 2098;  // the hot-list panel: 1 list, 2 bar, 3 add, 4 remove, 5 bar
constexpr u32 kQX_FP_HOTLIST_ENTRY_SIZE = 256;

enum : u32 {
  kQX_FP_MODE_OPEN = 0,
  kQX_FP_MODE_SAVE = 1,
  kQX_FP_MODE_FOLDER = 2,
};

using QX_FP_FILTERPROC = FT_PICK_FILTERPROC;

struct QX_FP_DIALOG {
  u32 mode;
  FT_SPEC *result;
  Str63 prompt;
  u32 spare;
  QX_FP_FILTERPROC filter;
  u32 type;  // open mode; '    ' = any type
  QX_WINDOW *window;
  FT_SPEC current;  // the folder listed (empty name)
  std::vector<FT_SPEC> path;      // the path chooser's folders, current first
  std::vector<std::string> hot;   // the hot list's colon paths
  std::vector<FT_SPEC> specs;     // entries of the current folder
  std::vector<FT_FINFO> infos;
  N_ROWVIEW list;
  u8 volumesRequested;
  u8 volumesShown;
};

extern FT_SPEC gDEFAULT_DIR;

Boolean QX_FP_SELECT_FILE(FT_SPEC *result, ConstStringPtr prompt, u32 type, QX_FP_FILTERPROC filter);
Boolean QX_FP_SELECT_FILE_EXTENDED(FT_SPEC *result, ConstStringPtr prompt, u32 spare, u32 type,
                                   QX_FP_FILTERPROC filter);
Boolean QX_FP_STORE_FILE(FT_SPEC *result, ConstStringPtr prompt);
Boolean QX_FP_STORE_FILE_EXTENDED(FT_SPEC *result, ConstStringPtr prompt, u32 spare);
Boolean QX_FP_SELECT_DIRECTORY(FT_SPEC *result, ConstStringPtr prompt, u32 spare);

// The hot list as stored: 256-byte entries, each a length byte and at most 255 characters.
std::vector<u8> QX_FP_HOTLIST_ENCODE(const std::vector<std::string> &paths);
std::vector<std::string> QX_FP_HOTLIST_DECODE(const u8 *bytes, size_t size);  // a short tail is ignored
std::vector<std::string> QX_FP_HOTLIST_READ();
// Writes the record; an empty list deletes it. False when the write failed (reported).
bool QX_FP_HOTLIST_WRITE(const std::vector<std::string> &paths);

// The hot-list panel's working copy (its hook data); written by the caller after OK only.
struct QX_FP_HOTLIST_PAGE {
  std::vector<std::string> paths;
  bool loaded;
  N_ROWVIEW list;
};
QX_WINDOW_HOOK_FN _QX_FP_HOTLIST_PANEL;

// Installs the picker behind FT_GET_DIRECTORY, FT_SFOPEN and FT_SFSAVE.
void QX_FP_INSTALL();

QX_WINDOW_HOOK_FN _QX_FP_WIND_HOOK;
void _QX_FP_DIR_CHANGED(QX_FP_DIALOG *fp);
Boolean _QX_FP_IS_SELECTION_VALID(QX_FP_DIALOG *fp, StringPtr name, FT_SPEC *spec);
s32 _QX_FP_RVIEW_HOOK(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
