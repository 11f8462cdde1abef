// The movie layer's set-up and data references: starts the movie toolbox once for the program,
// registers the movie file types, and converts between FT_SPEC and alias data references.
//
// Model:
// - gQTVARS says whether the layer has started; every movie call checks it first.
// - Every movie is reached through an alias data reference made from an FT_SPEC by folder and
//   name, so it can be made for a file still to be written.
// - Alias references found inside arriving movies resolve only inside the movie's own folder
//   tree and the toolbox's allowed folders (MOVIES_SET_ALLOWED_FOLDERS), after links are
//   followed; a reference that names a file elsewhere is refused and logged with the movie's
//   name, never opened.
// - The hidden movie window comes from the GUI layer through QT_SET_WINDOW_PROCS; headless
//   (no procs installed) there is none.
//
// Main thread only. Failures go to the message centre (QX_CORE_ERROR, QX_CORE_MESSAGE).
#pragma once

#include "movies.h"
#include "qx_files.h"
#include "qx_types.h"

struct QX_WINDOW;

struct QT_VARS {
  u8 started;    // 1 after a successful start, 0 after exit
  u8 quickTime4; // 1 when the toolbox is version 4 or later
};
extern QT_VARS gQTVARS;
extern QX_WINDOW *gQTMOVIEWIND;

// What the GUI layer installs to make and destroy the hidden movie window.
struct QT_WINDOW_PROCS {
  QX_WINDOW *(*QX_WIND_NEW_EXT)(s16 resourceID, s32 viewKind, void *hook, void *hookData);
  void (*QX_WIND_KILL)(QX_WINDOW *window);
};
void QT_SET_WINDOW_PROCS(const QT_WINDOW_PROCS *procs);  // null: none (headless)
// Destroys a window made through the installed procs (nothing for null).
void _QT_WINDOW_KILL(QX_WINDOW *window);

constexpr s16 kQT_MOVIE_WINDOW_RES = 2300;
constexpr s32 kQT_MOVIE_WINDOW_KIND = 73;  // close box, palette layer, utility frame

void QT_INIT();
void _QT_KILL(void *userData);
void _QT_IDLE(void *userData);
void QT_SETUP_PORT(QX_WINDOW *window);
// The first component matching the description, opened; null when none matches or opens.
ComponentInstance QT_COMP_OPEN_EXT(u32 type, u32 subtype, u32 manufacturer, u32 flags, u32 flagsMask);
// Tests: back to the state before the first QT_INIT.
void _QT_TEST_RESET();

bool QT_QXSPEC2DATAREF(const FT_SPEC *file, u32 *type, Handle *reference);
bool QT_QXSPECFROMDATAREF(FT_SPEC *file, u32 type, Handle reference);
bool _DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(Handle alias, const FT_SPEC *relativeTo, FT_SPEC *out);
bool _DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE_CBHOOK(const std::string &candidate, bool *stop, void *data);

// Logs "[QT] Data reference refused" (place: the movie's name) when the alias names an
// existing file that lies outside the places the movie may reach; true when it did.
bool _QT_LOG_IF_REFUSED(Handle alias, const char *moviePath, ConstStringPtr movieName);
