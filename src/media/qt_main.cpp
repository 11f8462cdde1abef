/*
 * Starts and stops the movie toolbox, and turns file specs into alias data references and back.
 * QT_INIT does the start and hangs _QT_KILL on the core's kill phase to undo it; the window procs
 * have to be installed before it, or no hidden window is made. QT_QXSPEC2DATAREF builds a
 * reference from a folder and a name. QT_QXSPECFROMDATAREF goes the other way through
 * _DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE, which turns to _QT_LOG_IF_REFUSED when the search gave no
 * file.
 */
#include "qt_main.h"

#include <cstring>
#include <string>

#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_fs_object.h"
#include "qx_str.h"

QT_VARS gQTVARS{};
QX_WINDOW *gQTMOVIEWIND = nullptr;

namespace {

QT_WINDOW_PROCS gWindowProcs{};
s32 gKillHook = 0, gIdleHook = 0;

struct FileTypeRow {
  u32 type;
  const char *extension;
  const char *description;
  bool needsQuickTime4;
};

const FileTypeRow kQT_FILE_TYPES[] = {
    {.type = FOURCC("MooV"), .extension = ".mov", .description = "QuickTime Format", .needsQuickTime4 = false},
    {.type = FOURCC("Mp3 "), .extension = ".mp3", .description = "MP3 Format", .needsQuickTime4 = true},
    {.type = FOURCC("M4A "), .extension = ".m4a", .description = "MPEG4 Audio", .needsQuickTime4 = true},
    {.type = FOURCC("AVI "), .extension = ".avi", .description = "AVI Format", .needsQuickTime4 = false},
};

void qt_message(const char *text, s32 code, ConstStringPtr where) {
  QX_CORE_MESSAGE(QXP(text), code, where, QXP("QT"), kQX_MSG_FLAG_LOG, kQX_MSG_KIND_ERROR);
}

// The alias's target name as a counted string; false when the record cannot be read.
bool alias_target_name(Handle alias, StringPtr name) {
  HFSUniStr255 uni{};
  name[0] = 0;
  if (FSCopyAliasInfo(alias, &uni, nullptr, nullptr, nullptr, nullptr) != noErr) return false;
  return STR_UNI_UNI2STR(uni.unicode, name, uni.length);
}

}  // namespace

// The procs are copied, so the caller's struct need not outlive the call.
void QT_SET_WINDOW_PROCS(const QT_WINDOW_PROCS *procs) { gWindowProcs = procs ? *procs : QT_WINDOW_PROCS{}; }
const QT_WINDOW_PROCS &_QT_WINDOW_PROCS() { return gWindowProcs; }

void _QT_WINDOW_KILL(QX_WINDOW *window) {
  if (window && gWindowProcs.killWindow) gWindowProcs.killWindow(window);
}

void QT_INIT() {
  s32 response = 0;
  if (gQTVARS.started || Gestalt(gestaltQuickTime, &response) != noErr) return;
  // The version sits in the upper 16 bits: a response of 0x05020000 gives 0x0502, which passes.
  if ((u32(response) >> 16) >= 0x0400) gQTVARS.quickTime4 = 1;
  // On failure started stays 0 and no hook is registered, so a later QT_INIT can try again.
  if (EnterMovies() != noErr) return;
  gKillHook = QX_CORE_HOOK_REGISTER_EXTENDED(_QT_KILL, &gQTVARS, kQX_HOOK_KILL_PHASE, QXP("User"), 1);
  gIdleHook = QX_CORE_HOOK_REGISTER_EXTENDED(_QT_IDLE, &gQTVARS, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                             QXP("User"), 1);
  gQTVARS.started = 1;
  QX_CORE_VAR_REGISTER(QXP("QuickTime"), kQX_CORE_VAR_QUICKTIME, 1);
  if (!gQTMOVIEWIND && gWindowProcs.newWindow)
    gQTMOVIEWIND = gWindowProcs.newWindow(kQT_MOVIE_WINDOW_RES, kQT_MOVIE_WINDOW_KIND, _QT_MOVIE_WINDOW_HOOK,
                                                   nullptr);
  for (const FileTypeRow &r : kQT_FILE_TYPES)
    if (!r.needsQuickTime4 || gQTVARS.quickTime4) FT_FILETYPE_REGISTER(r.type, QXP(r.extension), QXP(r.description));
}

// The window goes while the toolbox is still running, and ExitMovies, the counterpart of
// EnterMovies in QT_INIT, comes last.
void _QT_KILL(void *) {
  gQTVARS.started = 0;
  _QT_WINDOW_KILL(gQTMOVIEWIND);
  gQTMOVIEWIND = nullptr;
  ExitMovies();
}

// Nothing here ever has work: the hook rests from its first call on.
void _QT_IDLE(void *) { QX_CORE_HOOK_REST(); }
void QT_SETUP_PORT(QX_WINDOW *) {}

ComponentInstance QT_COMP_OPEN_EXT(u32 type, u32 subtype, u32 manufacturer, u32 flags, u32 flagsMask) {
  ComponentDescription d{.componentType = type, .componentSubType = subtype, .componentManufacturer = manufacturer,
                         .componentFlags = flags, .componentFlagsMask = flagsMask};
  // The null first argument starts the search at the first component; zero fields in the
  // description match anything.
  Component c = FindNextComponent(nullptr, &d);
  return c ? OpenComponent(c) : nullptr;
}

// Puts back only the hooks and variables; closing the window and leaving the toolbox is _QT_KILL's
// work.
void _QT_TEST_RESET() {
  QX_CORE_HOOK_UNREGISTER(gKillHook);
  QX_CORE_HOOK_UNREGISTER(gIdleHook);
  gKillHook = gIdleHook = 0;
  gQTVARS = {};
  gQTMOVIEWIND = nullptr;
  gWindowProcs = {};
}

bool QT_QXSPEC2DATAREF(const FT_SPEC *file, u32 *type, Handle *reference) {
  *reference = nullptr;
  // Only the volume and parent ids are filled in, so the containing folder is what gets resolved.
  // It has to exist, while the file itself need not.
  FT_SPEC folder{};
  folder.vRefNum = file->vRefNum;
  folder.parID = file->parID;
  FS_REF folderRef{};
  std::string folderPath;
  if (!_QX_FS_OBJ_MAC_FSPEC2FSREF(&folder, &folderRef) || FS_REF_TO_UNIX_PATH(&folderRef, folderPath) != noErr) {
    qt_message("_QX_FS_OBJ_MAC_FSPEC2FSREF Error", -1, file->name);
    return false;
  }
  // The on-disk form of the name, so that the stand-in's name mapping holds for aliases too.
  std::string unixName;
  if (OSErr e = FS_NAME_TO_UNIX(file->name, unixName)) {
    qt_message("FSNewAliasMinimalUnicode Error", e, file->name);
    return false;
  }
  AliasHandle alias = nullptr;
  OSErr err = MOVIES_NEW_ALIAS((folderPath + "/" + unixName).c_str(), &alias);
  *reference = alias;
  *type = AliasDataHandlerSubType;
  // fnfErr with an alias in hand counts as success: the target is simply not written yet.
  if ((err == noErr || err == fnfErr) && alias) return true;
  qt_message("FSNewAliasMinimalUnicode Error", err, file->name);
  return false;
}

bool QT_QXSPECFROMDATAREF(FT_SPEC *file, u32, Handle reference) {
  // file is both the starting point and the result. The resolver initialises its output first, so
  // without this copy the starting point would be lost.
  FT_SPEC relative = *file;
  return _DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(reference, &relative, file);
}

bool _DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE_CBHOOK(const std::string &, bool *stop, void *) {
  *stop = true;
  return false;
}

bool _DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(Handle alias, const FT_SPEC *relativeTo, FT_SPEC *out) {
  QX_FS_OBJ_FSPEC_INIT(out);
  Str255 name;
  if (!alias_target_name(alias, name)) return false;
  // The first byte holds the length: a name of 5 characters copies 6 bytes. Set before the search,
  // it lets the error below name the file even when nothing is found.
  std::memcpy(out->name, name, name[0] + 1u);
  std::string relPath;
  // A starting spec that gives no path is not an error; the resolver then gets null in its place.
  if (relativeTo && !FT_SPEC_TO_UNIX_PATH(relativeTo, relPath)) relPath.clear();
  const char *rel = relPath.empty() ? nullptr : relPath.c_str();
  // The toolbox's resolver runs the three stages (stored ids, stored path, relative search),
  // each confined to the movie's folder and the allowed folders.
  std::string path;
  int stage = 0;
  OSErr err = MOVIES_RESOLVE_ALIAS(alias, rel, false, true, &path, &stage);
  FT_SPEC found{};
  // The stage's file is the link's target when links were followed: its own folder and
  // name, else the name would point into the target's folder under the link's name.
  if (err == noErr && FT_SPEC_FROM_UNIX_PATH(path.c_str(), &found)) *out = found;
  // Catches both a failed search and a path that cannot be turned into a spec. In the second case
  // err is noErr, so fnfErr is reported instead. A refusal is logged by the helper, and the
  // general error is then left out.
  if (out->vRefNum == 0 || out->parID == 0) {
    if (!_QT_LOG_IF_REFUSED(alias, rel, relativeTo ? relativeTo->name : nullptr))
      QX_CORE_ERROR(QXP("File could not be found from alias record"), err ? err : fnfErr, out->name);
    return false;
  }
  // out stays filled in even when this answers false.
  return QX_FS_OBJ_EXISTS(out);
}

bool _QT_LOG_IF_REFUSED(Handle alias, const char *moviePath, ConstStringPtr movieName) {
  std::string path;
  int stage = 0;
  // Only a look at the catalog: the unconfined answer tells a refusal from a missing file.
  if (MOVIES_RESOLVE_ALIAS(alias, moviePath, false, true, &path, &stage) == noErr) return false;
  // Reached only when the confined search failed. If this one fails too, the file is missing and
  // the caller reports it; if it succeeds, confinement was the cause. The path found is dropped,
  // not handed to the caller.
  if (MOVIES_RESOLVE_ALIAS(alias, moviePath, false, false, &path, &stage) != noErr) return false;
  QX_CORE_MESSAGE(QXP("[QT] Data reference outside the allowed folders refused"), couldNotResolveDataRef,
                  movieName ? movieName : QXP(""), QXP("QT"), kQX_MSG_FLAG_LOG, kQX_MSG_KIND_ERROR);
  return true;
}
