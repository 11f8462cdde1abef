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
#include "qx_hooks.h"
#include "qx_types.h"

struct QX_WINDOW;
struct QX_ELEMENT;
struct QX_VIEW;

// The framework's window and element hooks (the GUI layer's types).
typedef s32 (*QX_WINDOW_HOOK)(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                              void *data);
typedef s32 (*QX_ELEMENT_HOOK)(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *data);

struct QT_VARS {
  u8 started;    // 1 after a successful start, 0 after exit
  u8 quickTime4; // 1 when the toolbox is version 4 or later
};
extern QT_VARS gQTVARS;
extern QX_WINDOW *gQTMOVIEWIND;

// What the GUI layer installs for the movie layer's windows: the hidden movie window, the
// meter window and the windows and elements movies are shown in. The first two make a window
// at all; a null entry among the others leaves that step out.
struct QT_WINDOW_PROCS {
  QX_WINDOW *(*newWindow)(s16 resourceID, s32 viewKind, QX_WINDOW_HOOK hook, void *hookData);
  void (*killWindow)(QX_WINDOW *window);
  s32 (*standardEvent)(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr);
  QX_VIEW *(*viewOf)(QX_WINDOW *window);
  u32 (*flagsOf)(QX_WINDOW *window);
  void (*setMenuName)(QX_WINDOW *window, ConstStringPtr name);  // the Window-menu name
  void (*showWindow)(QX_WINDOW *window);
  QX_ELEMENT *(*elementAt)(QX_WINDOW *window, u16 index);
  void (*elementBounds)(QX_ELEMENT *element, Rect *bounds);
  u8 (*elementVisible)(QX_ELEMENT *element);
  // Gives the element the hook unless it has it already (its hook data is cleared then).
  void (*setElementHook)(QX_ELEMENT *element, QX_ELEMENT_HOOK hook);
  QX_WINDOW *(*elementWindow)(QX_ELEMENT *element);
  // The element's erase and focus rectangles.
  void (*setElementRects)(QX_ELEMENT *element, const Rect *erase, const Rect *focus);
  // QX_ELEMENT_ADD of a user item, made a level meter (N_VU_INIT: style 0, minimum 0,
  // thresholds 162, 230, 255); false when it cannot be made.
  bool (*addLevelMeter)(QX_WINDOW *window, u16 index, const Rect *bounds);
  // QX_ELEMENT_SETVAL_BY_TYPE with kQX_VALTYPE_U32.
  void (*setElementValue)(QX_WINDOW *window, u16 index, u32 value);
};
// The window flag of a pane page that is not selected (the framework's kQX_WIND_FLAG_PAGE_HIDDEN).
constexpr u32 kQT_WIND_FLAG_PAGE_HIDDEN = 0x800000;
// Window and element messages the movie windows answer (the framework's kQX_WIND_MSG_* and
// kQX_ELEM_MSG_* of the same numbers).
enum : s16 {
  kQT_WIND_MSG_CLOSE = 3,
  kQT_WIND_MSG_IDLE = 22,
  kQT_WIND_MSG_CLOSED = 19,
  kQT_ELEM_MSG_DRAW = 1,
  kQT_ELEM_MSG_DRAW_FOCUS = 3,
  kQT_ELEM_MSG_HIT_TEST = 8,
  kQT_ELEM_MSG_DISPOSE = 11,
  kQT_ELEM_MSG_RECT_CHANGED = 20,
};
const QT_WINDOW_PROCS &_QT_WINDOW_PROCS();
// The hook of movie windows, the hidden one that set-up makes among them (qt_movie_output.cpp).
QX_WINDOW_HOOK_FN _QT_MOVIE_WINDOW_HOOK;
void QT_SET_WINDOW_PROCS(const QT_WINDOW_PROCS *procs);  // null: none (headless)
// Installs the GUI framework's windows, elements and level meters as those procs (the
// program's start calls it; qt_movie_window.cpp).
void QT_WINDOWS_INSTALL();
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
