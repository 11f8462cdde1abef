// The folders of a preset as the editor checks them (vexa_rln_folders.h).
#include "vexa_rln_folders.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "def_fileformats.h"
#include "fs.h"
#include "pstr.h"
#include "qx_dirs.h"
#include "qx_fs_object.h"
#include "qx_mem.h"

namespace {

// The formats a drop folder is for; anything else found there is not a clip.
constexpr u32 kMediaFormats[] = {
    kDEF_FF_DV,         kDEF_FF_MOVIE,      kDEF_FF_AIFF,       kDEF_FF_WAVE,     kDEF_FF_LEITCH,
    kDEF_FF_AVI,        kDEF_FF_MPEG,       kDEF_FF_MPEG_VIDEO, kDEF_FF_MPEG_AUDIO, kDEF_FF_MPEG_DVD,
    FOURCC("Mxf "),     FOURCC("mp4 "),     FOURCC("m4a "),     FOURCC("MP3f"),   FOURCC("sfil"),
    FOURCC("3gpp"),
};

bool is_media(u32 format) {
  if (DEF_FILEFORMATS_IS_WRAPPED(format)) return true;
  for (u32 f : kMediaFormats)
    if (f == format) return true;
  return false;
}

std::string without_end_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The location the folder chooser gives an existing folder on disk; "" when it has none.
std::string location_of_path(const std::string &path) {
  FT_SPEC spec{};
  char url[kQX_OBJURL_CAPACITY] = {};
  if (!FT_SPEC_FROM_UNIX_PATH(path.c_str(), &spec) || !QX_FS_OBJ_OBJURL_FROM_FSPEC(&spec, url, 2, sizeof url))
    return "";
  return url;
}

// The path on disk a location names, whether or not its folders are there: its volume's
// folder and then its names. "" when its volume (or share) is not there.
std::string path_of_location(const std::string &url) {
  Str255 colon;
  if (QX_FS_OBJ_OBJURL_GET_PATHNAME2(url.c_str(), kQX_OBJURL_FORM_COLON, colon, false, false) == kQX_OBJURL_LOC_NONE)
    return "";
  std::vector<std::string> names;
  const std::string text = pstr::text(colon);
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(':', at), text.size());
    if (end > at) names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (names.empty()) return "";
  Str255 volume;
  pstr::set(volume, names[0] + ":");
  FT_SPEC root{};
  std::string path;
  if (!QX_FS_OBJ_FSPEC_FROM_PATHNAME(&root, volume) || !FT_SPEC_TO_UNIX_PATH(&root, path)) return "";
  path = without_end_slashes(path);
  for (size_t k = 1; k < names.size(); ++k) {
    Str255 name;
    pstr::set(name, names[k]);
    std::string onDisk;
    if (FS_NAME_TO_UNIX(name, onDisk) != noErr) return "";
    path += (path == "/" ? "" : "/") + onDisk;
  }
  return path;
}

RLN_FOLDER_KIND kind_at(const std::string &path) {
  if (path.empty() || path[0] != '/') return kRLN_FOLDER_UNREACHABLE;
  FS_PATH_INFO info{};
  const int e = FS_PATH_STAT(path.c_str(), true, &info);
  if (e == 0) return info.kind == kFS_PATH_FOLDER ? kRLN_FOLDER_THERE : kRLN_FOLDER_NOT_FOLDER;
  if (e == ENOENT) return kRLN_FOLDER_MISSING;
  if (e == ENOTDIR) return kRLN_FOLDER_NOT_FOLDER;  // a part of the path is a file
  return kRLN_FOLDER_UNREACHABLE;
}

}  // namespace

RLN_TYPED_FOLDER RLN_TYPED_FOLDER_OF(const std::string &typed) {
  RLN_TYPED_FOLDER f;
  const bool isPath = !typed.empty() && typed[0] == '/';
  f.path = isPath ? without_end_slashes(typed) : path_of_location(typed);
  f.kind = kind_at(f.path);
  if (f.kind == kRLN_FOLDER_THERE) {
    f.location = isPath ? location_of_path(f.path) : typed;
    if (f.location.empty()) f.kind = kRLN_FOLDER_UNREACHABLE;
  }
  return f;
}

std::string RLN_FOLDER_SHOWN(const std::string &location) {
  if (location.empty() || location[0] == '/') return location;
  Str255 shown;
  if (QX_FS_OBJ_OBJURL_GET_PATHNAME2(location.c_str(), kQX_OBJURL_FORM_COLON, shown, false, false) != kQX_OBJURL_LOC_LOCAL)
    return location;  // a share's path would lose its server when typed back
  const std::string path = path_of_location(location);
  return kind_at(path) == kRLN_FOLDER_THERE ? path : location;
}

int RLN_MAKE_TYPED_FOLDER(RLN_TYPED_FOLDER *f) {
  if (!f || f->kind != kRLN_FOLDER_MISSING) return EINVAL;
  if (int e = FT_MAKE_FOLDERS(f->path, 0755)) return e;
  if (f->location.empty()) f->location = location_of_path(f->path);
  if (f->location.empty()) return ENOENT;
  f->kind = kRLN_FOLDER_THERE;
  return 0;
}

RLN_FOLDERS_MEET RLN_FOLDERS_MEETING(const std::string &a, const std::string &b) {
  std::string ra, rb;
  if (FS_REAL_PATH(a.c_str(), &ra) || FS_REAL_PATH(b.c_str(), &rb)) return kRLN_FOLDERS_APART;
  ra = without_end_slashes(ra);
  rb = without_end_slashes(rb);
  if (ra == rb) return kRLN_FOLDERS_SAME;
  const auto within = [](const std::string &outer, const std::string &inner) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           (outer == "/" || inner[outer.size()] == '/');
  };
  if (within(ra, rb)) return kRLN_FOLDERS_SECOND_INSIDE;
  return within(rb, ra) ? kRLN_FOLDERS_FIRST_INSIDE : kRLN_FOLDERS_APART;
}

RLN_DROP_CONTENT RLN_DROP_FOLDER_CONTENT(const std::string &path, bool folders) {
  RLN_DROP_CONTENT c;
  FT_SPEC folder{};
  if (!FT_SPEC_FROM_UNIX_PATH(path.c_str(), &folder)) return c;
  FT_SPEC *specs = nullptr;
  const u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder, &specs, nullptr,
                                           folders ? kQX_FS_ITER_FOLDERS_ONLY : kQX_FS_ITER_FILES_ONLY, nullptr);
  for (u32 i = 0; i < n; ++i) {
    // A folder comes as its own directory, without a name; a hidden file is never taken.
    if (!folders && (specs[i].name[0] == 0 || specs[i].name[1] == '.')) continue;
    ++c.items;
    // One file that is no clip is enough to ask: the rest need not be opened.
    if (!folders && !c.notMedia && !is_media(DEF_FILEFORMATS_DETECT(&specs[i], nullptr))) ++c.notMedia;
  }
  if (specs) MEM_DISPOSE_PTR(&specs);
  return c;
}
