#include "qx_prefs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cp1252.h"
#include "fs.h"
#include "fs_table.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_files_io.h"
#include "qx_mem.h"
#include "qx_str.h"

namespace {

std::string gHomeFolder;
std::string gSettingsFolder;
FT_PREFS_COMMIT_PROC gCommitProc = nullptr;

std::string trim_slashes(const char *p) {
  std::string s = p ? p : "";
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string env_path(const char *name) {
  const char *v = std::getenv(name);
  return (v && v[0] == '/') ? trim_slashes(v) : std::string();
}

std::string home_dir() { return env_path("HOME"); }

std::string config_home() {
  std::string x = env_path("XDG_CONFIG_HOME");
  if (!x.empty()) return x;
  std::string h = home_dir();
  return h.empty() ? std::string() : h + "/.config";
}

// XDG_DESKTOP_DIR from the environment, then from user-dirs.dirs ("$HOME/..." or an
// absolute path), else ~/Desktop.
std::string desktop_dir() {
  std::string env = env_path("XDG_DESKTOP_DIR");
  if (!env.empty()) return env;
  std::string home = home_dir();
  std::string config = config_home();
  // The first 256 lines, a line longer than 1023 bytes counting as several; a file that
  // cannot be read holds none.
  constexpr size_t kLines = 256, kLineMax = 1023;
  std::string text;
  if (!config.empty()) FS_READ_FILE_HEAD((config + "/user-dirs.dirs").c_str(), kLines * kLineMax, &text);
  std::string found;
  size_t at = 0;
  for (size_t n = 0; n < kLines && at < text.size(); ++n) {
    const size_t nl = text.find('\n', at);
    const size_t len = std::min(nl == std::string::npos ? text.size() - at : nl + 1 - at, kLineMax);
    std::string s = text.substr(at, len);
    at += len;
    s = s.substr(0, s.find('\0'));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const std::string key = "XDG_DESKTOP_DIR=\"";
    if (s.compare(0, key.size(), key) != 0 || s.size() < key.size() + 1 || s.back() != '"') continue;
    std::string v = s.substr(key.size(), s.size() - key.size() - 1);
    if (v.compare(0, 6, "$HOME/") == 0 && !home.empty())
      found = home + v.substr(5);
    else if (!v.empty() && v[0] == '/')
      found = v;
  }
  if (!found.empty()) return trim_slashes(found.c_str());
  return home.empty() ? std::string() : home + "/Desktop";
}

// "<program name><suffix>" as an on-disk component; empty when it cannot be one.
std::string program_folder_name(const char *suffix) {
  u8 name[256];
  STR_LEFT(name, ap.programName, 63);
  STR_ADD(name, QXP(suffix));
  std::string out;
  return FS_NAME_TO_UNIX(name, out) == noErr ? out : std::string();
}

std::string settings_folder() {
  if (!gSettingsFolder.empty()) return gSettingsFolder;
  if (gHomeFolder.empty()) return std::string();
  std::string n = program_folder_name(" Settings");
  return n.empty() ? std::string() : gHomeFolder + "/" + n;
}

// A folder path to (volume, directory id); directory id 0 when it is not an existing folder.
void spec_of_folder(const std::string &path, FT_SPEC *out) {
  FT_SPEC s;
  if (FT_SPEC_FROM_UNIX_PATH(path.c_str(), &s) && s.name[0] == 0) {
    out->vRefNum = s.vRefNum;
    out->parID = s.parID;
  } else {
    out->parID = 0;
  }
}

// Record name, repaired, plus the extension (cut to 255 characters).
bool record_file_name(ConstStringPtr name, bool extension, StringPtr out) {
  if (!name || !name[0]) return false;
  STR_COPY(out, name);
  FT_FIX_FILENAME(out);
  if (extension) {
    if (out[0] > 255 - 6) out[0] = 255 - 6;
    STR_ADD(out, QXP(".intel"));
  }
  return out[0] != 0;
}

bool system_folder(s16 kind, FT_SPEC *out, ConstStringPtr subfolder, std::string *foundPath);

// The record's folder: folder's (volume, directory id) plus subfolder, or the kind's. Its
// path too when asked for (dirPath, empty when unknown): the kind's folder found gives it.
bool record_folder(ConstStringPtr subfolder, s16 kind, const FT_SPEC *folder, FT_SPEC *out,
                   std::string *dirPath = nullptr) {
  FT_INIT_SPEC(out);
  if (dirPath) dirPath->clear();
  if (!folder) return system_folder(kind == 0 ? s16(kFT_PATH_PREFERENCES) : kind, out, subfolder, dirPath);
  out->vRefNum = folder->vRefNum;
  out->parID = folder->parID;
  if (subfolder && subfolder[0] && !FT_GET_DIR_ID(out, subfolder, out, true)) out->parID = 0;
  if (dirPath && out->parID && FS_ITEM_TO_UNIX_PATH(out->vRefNum, out->parID, nullptr, *dirPath) != noErr) dirPath->clear();
  return true;
}

// The temporary file of a record: "." + record file name + ".tmp", the record's part cut
// until the whole is a valid on-disk name.
bool record_temp_name(ConstStringPtr file, StringPtr out) {
  for (s16 keep = file[0]; keep > 0; --keep) {
    out[0] = 0;
    STR_ADD(out, QXP("."));
    u8 part[256];
    STR_LEFT(part, file, keep);
    STR_ADD(out, part);
    if (!STR_ADD(out, QXP(".tmp"))) continue;
    std::string unix_name;
    if (FS_NAME_TO_UNIX(out, unix_name) == noErr) return true;
  }
  return false;
}

// The record is written whole to its temporary file, flushed, and renamed over the old one.
bool replace_record(const FT_SPEC *target, const void *data, u64 size) {
  Str255 temp;
  if (!record_temp_name(target->name, temp)) return false;
  std::string folder;
  FS_REPLACE_OPTIONS options;
  std::string record;
  if (FS_NAME_TO_UNIX(temp, options.temp_name) != noErr || FS_NAME_TO_UNIX(target->name, record) != noErr ||
      FS_ITEM_TO_UNIX_PATH(target->vRefNum, target->parID, nullptr, folder) != noErr)
    return false;
  options.type = kFT_TYPE_PREF;
  options.creator = ap.creator;
  options.before_rename = gCommitProc;
  // Unreported: the caller names the record, not its temporary file.
  return FS_REPLACE_FILE_WITH(folder, record, std::string_view(static_cast<const char *>(data), std::size_t(size)),
                              0666, true, options) == 0;
}

}  // namespace

// ---- folders -----------------------------------------------------------------------------

void FT_PREFS_SET_HOME_FOLDER(const char *utf8Path) { gHomeFolder = trim_slashes(utf8Path); }
void FT_PREFS_SET_SETTINGS_FOLDER(const char *utf8Path) { gSettingsFolder = trim_slashes(utf8Path); }

namespace {

// The kind's folder as it stands for this run, the preferences kind turned into the
// settings kind where run flag 8 or a named settings folder says so.
s16 effective_kind(s16 kind) {
  if (kind == kFT_PATH_PREFERENCES && ((ap.runFlags & kQX_RUN_SETTINGS_BESIDE) || !gSettingsFolder.empty()))
    return kFT_PATH_SETTINGS;
  return kind;
}

// The kind's folder as a path, whether or not it exists; empty when the kind is refused or
// has no folder here.
std::string kind_folder_path(s16 kind) {
  switch (kind) {
    case kFT_PATH_PREFERENCES: {
      std::string base = config_home();
      if (base.empty()) return base;
      std::string maker;
      if (ap.makerName[0] && FS_NAME_TO_UNIX(ap.makerName, maker) != noErr) maker.clear();
      return maker.empty() ? base : base + "/" + maker;
    }
    case kFT_PATH_STARTUP: {
      std::string base = config_home();
      return base.empty() ? base : base + "/autostart";
    }
    case kFT_PATH_DESKTOP:
      return desktop_dir();
    case kFT_PATH_TEMPORARY: {
      std::string t = env_path("TMPDIR");
      return t.empty() ? std::string("/tmp") : t;
    }
    case kFT_PATH_SETTINGS:
      return settings_folder();
    case kFT_PATH_DATA: {
      std::string n = program_folder_name(" Data");
      return gHomeFolder.empty() || n.empty() ? std::string() : gHomeFolder + "/" + n;
    }
    default:  // no counterpart (extensions, control panels, Apple menu items) or no kind at all
      return std::string();
  }
}

// Makes the kind's folder: the folders beside the program one level only (their parent is
// the program's folder), the others with their missing parents.
bool make_kind_folder(s16 kind, const std::string &path) {
  switch (kind) {
    case kFT_PATH_SETTINGS:
      if (!gSettingsFolder.empty()) return FT_MAKE_FOLDERS(path, 0755) == 0;
      [[fallthrough]];
    case kFT_PATH_DATA:
      if (int e = FS_MAKE_FOLDER(path.c_str(), 0755)) return e == EEXIST;
      return true;
    default:
      return FT_MAKE_FOLDERS(path, 0700) == 0;
  }
}

}  // namespace

namespace {

// A folder once made and found is taken again while the same folders stand at its path:
// every record read and written asks for its folder, and making and resolving it anew costs
// a score of calls each time. The folder's number is checked too, since the numbers can be
// given out anew (the numbers kept in the settings folder are read once it is found).
struct FoundFolder {
  std::string path, subfolder;  // as asked for
  std::string found;            // the folder the number stood for
  FS_PATH_INFO pathInfo{};
  s16 vRefNum = 0;
  s32 parID = 0;
};

std::mutex gFoundMu;
std::vector<FoundFolder> gFound;

std::string sub_key(ConstStringPtr subfolder) {
  return subfolder ? std::string(reinterpret_cast<const char *>(subfolder) + 1, subfolder[0]) : std::string();
}

bool found_before(const std::string &path, const std::string &sub, FT_SPEC *out, std::string *foundPath) {
  FoundFolder f;
  {
    std::lock_guard<std::mutex> g(gFoundMu);
    auto it = std::find_if(gFound.begin(), gFound.end(),
                           [&](const FoundFolder &x) { return x.path == path && x.subfolder == sub; });
    if (it == gFound.end()) return false;
    f = *it;
  }
  FS_PATH_INFO now;
  if (FS_PATH_STAT(path.c_str(), true, &now) != 0 || now.kind != kFS_PATH_FOLDER || now.device != f.pathInfo.device ||
      now.inode != f.pathInfo.inode)
    return false;
  std::string at;
  if (FS_ITEM_TO_UNIX_PATH(f.vRefNum, f.parID, nullptr, at) != noErr || at != f.found) return false;
  out->vRefNum = f.vRefNum;
  out->parID = f.parID;
  if (foundPath) *foundPath = std::move(at);
  return true;
}

void remember_found(const std::string &path, const std::string &sub, const FT_SPEC &spec, std::string *foundPath) {
  FoundFolder f{path, sub, {}, {}, spec.vRefNum, spec.parID};
  if (FS_ITEM_TO_UNIX_PATH(spec.vRefNum, spec.parID, nullptr, f.found) != noErr) return;
  if (foundPath) *foundPath = f.found;
  if (FS_PATH_STAT(path.c_str(), true, &f.pathInfo) != 0 || f.pathInfo.kind != kFS_PATH_FOLDER) return;
  std::lock_guard<std::mutex> g(gFoundMu);
  for (FoundFolder &old : gFound)
    if (old.path == path && old.subfolder == sub) {
      old = std::move(f);
      return;
    }
  gFound.push_back(std::move(f));
}

}  // namespace

namespace {
// FT_GET_SYSTEM_PATH, with the found folder's path where it is one (foundPath may be null).
bool system_folder(s16 kind, FT_SPEC *out, ConstStringPtr subfolder, std::string *foundPath) {
  if (!out) return false;
  kind = effective_kind(kind);
  std::string path = kind_folder_path(kind);
  if (path.empty()) return false;
  const std::string sub = sub_key(subfolder);
  if (found_before(path, sub, out, foundPath)) return true;
  if (make_kind_folder(kind, path))
    spec_of_folder(path, out);
  else
    out->parID = 0;
  // The kind's folder itself is found on the way (the start reads records kept there too).
  if (!sub.empty() && out->parID) remember_found(path, std::string(), *out, nullptr);
  if (!sub.empty() && out->parID && !FT_GET_DIR_ID(out, subfolder, out, true)) out->parID = 0;
  if (out->parID) remember_found(path, sub, *out, foundPath);
  return true;
}
}  // namespace

Boolean FT_GET_SYSTEM_PATH(s16 kind, FT_SPEC *out, ConstStringPtr subfolder) {
  return system_folder(kind, out, subfolder, nullptr);
}

std::string FT_SYSTEM_FOLDER_PATH(s16 kind, ConstStringPtr subfolder) {
  std::string path = kind_folder_path(effective_kind(kind));
  if (path.empty() || !subfolder || !subfolder[0]) return path;
  std::string sub;
  if (FS_NAME_TO_UNIX(subfolder, sub) != noErr) return std::string();
  return path == "/" ? "/" + sub : path + "/" + sub;
}

Boolean FT_USER_DESKTOP_FOLDER(FT_SPEC *out) {
  if (!out) return false;
  const std::string path = desktop_dir();
  if (path.empty()) return false;
  FT_SPEC s;
  if (!FT_SPEC_FROM_UNIX_PATH(path.c_str(), &s) || s.name[0] != 0) return false;  // missing, or a file
  *out = s;
  return true;
}

int FT_FOLDER_FAULT(const std::string &folder, std::string *at) {
  if (at) *at = folder;
  if (folder.empty() || folder[0] != '/') return ENOENT;
  // The deepest part that exists must be a folder.
  std::string have = folder;
  FS_PATH_INFO info;
  while (int e = FS_PATH_STAT(have.c_str(), true, &info)) {
    if (e != ENOENT && e != ENOTDIR) {
      if (at) *at = have;
      return e;
    }
    size_t k = have.find_last_of('/');
    have = k == 0 ? "/" : have.substr(0, k);
  }
  if (info.kind != kFS_PATH_FOLDER) {
    if (at) *at = have;
    return ENOTDIR;
  }
  // Made by the caller as a rule; what is still missing is made here to learn why it cannot be.
  while (have != folder) {
    size_t next = folder.find('/', have.size() + (have == "/" ? 0 : 1));
    have = folder.substr(0, next);
    if (int e = FS_MAKE_FOLDER(have.c_str(), 0700); e && e != EEXIST) {
      if (at) *at = have;
      return e;
    }
  }
  return FS_PROBE_WRITABLE(folder.c_str());
}

// ---- records -----------------------------------------------------------------------------

std::string FT_PREFS_RECORD_PATH(ConstStringPtr name, ConstStringPtr subfolder, s16 kind) {
  std::string folder = FT_SYSTEM_FOLDER_PATH(kind == 0 ? s16(kFT_PATH_PREFERENCES) : kind, subfolder);
  Str255 file;
  std::string unix_name;
  if (folder.empty() || !record_file_name(name, true, file) || FS_NAME_TO_UNIX(file, unix_name) != noErr)
    return folder;
  return folder + "/" + unix_name;
}

bool FT_PREFS_REFUSE(const std::string &path, const char *text, const std::string &why, s32 code,
                     ConstStringPtr module) {
  std::string aside;
  const bool moved = FS_SET_ASIDE(path.c_str(), ".refused-", &aside) == 0;
  // The copy is named by its file name alone: it lies beside the file, and the place holds
  // 255 characters.
  const std::string kept = aside.substr(aside.find_last_of('/') + 1);
  std::string place = path + " (" + why + ")" + (moved ? ", kept as " + kept : std::string(", could not be kept aside"));
  Str255 t, where;
  STR_C2P(text, t);
  STR_FROM_CP1252(cp1252::from_utf8(place), where);
  QX_CORE_MESSAGE(t, code, where, module, kQX_MSG_FLAG_LOG, kQX_MSG_KIND_ERROR);
  return moved;
}

Boolean FT_PREFS_WRITE(const void *data, u64 size, ConstStringPtr name, ConstStringPtr subfolder, s16 kind,
                       const FT_SPEC *folder) {
  return FT_PREFS_WRITE_EX(data, size, name, subfolder, kind, folder, 0);
}

Boolean FT_PREFS_WRITE_EX(const void *data, u64 size, ConstStringPtr name, ConstStringPtr subfolder, s16 kind,
                          const FT_SPEC *folder, u32 flags) {
  FT_SPEC file;
  if (!record_folder(subfolder, kind, folder, &file)) return false;
  if (!record_file_name(name, !(flags & kFT_PREFS_NO_EXTENSION), file.name)) return false;
  if (file.parID == 0) return false;
  if (size == 0) return FT_DELETE(&file);  // a missing file counts as deleted
  if (!data) return false;
  return replace_record(&file, data, size);
}

namespace {
// The record's file as a path in the folder just found: the start reads a score of records,
// and opening each through the file layer would find the folder again for each.
bool record_read_path(ConstStringPtr name, ConstStringPtr subfolder, s16 kind, const FT_SPEC *folder, u32 flags,
                      std::string *path) {
  FT_SPEC file;
  std::string dir, unixName;
  if (!record_folder(subfolder, kind, folder, &file, &dir) || file.parID == 0 || dir.empty()) return false;
  if (!record_file_name(name, !(flags & kFT_PREFS_NO_EXTENSION), file.name) ||
      FS_NAME_TO_UNIX(file.name, unixName) != noErr)
    return false;
  *path = dir == "/" ? "/" + unixName : dir + "/" + unixName;
  return true;
}

// The record's file whole, up to the 4 GiB a block can hold; out is empty when it fails.
bool read_whole_record(const std::string &path, std::vector<u8> *out) {
  if (FS_READ_WHOLE_FILE(path.c_str(), 0xFFFFFFFFu, out) == 0) return true;
  out->clear();
  return false;
}
}  // namespace

bool FT_PREFS_READ_WHOLE(ConstStringPtr name, ConstStringPtr subfolder, s16 kind, std::vector<u8> *out) {
  if (!out) return false;
  out->clear();
  std::string path;
  return record_read_path(name, subfolder, kind, nullptr, 0, &path) && read_whole_record(path, out);
}

int FT_PREFS_READ_PIECES(ConstStringPtr name, ConstStringPtr subfolder, s16 kind, size_t piece,
                        const std::function<bool(u64)> &length, const std::function<void(const u8 *, size_t)> &each) {
  std::string path;
  if (!record_read_path(name, subfolder, kind, nullptr, 0, &path)) return ENOENT;
  return FS_READ_FILE_PIECES(path.c_str(), 0xFFFFFFFFFFFFull, piece, length, each);
}

u8 FT_PREFS_READ_EX(void *data, u64 size, ConstStringPtr name, ConstStringPtr subfolder, s16 kind, void **block,
                    const FT_SPEC *folder, u32 flags) {
  if (block) *block = nullptr;
  std::string path;
  if (!record_read_path(name, subfolder, kind, folder, flags, &path)) return kFT_PREFS_FAILED;
  if (block) {
    std::vector<u8> whole;
    if (!read_whole_record(path, &whole)) return kFT_PREFS_FAILED;
    void *b = MEM_NEW_PTR(u32(whole.size()), kMEM_FLAG_ALLOC);
    if (!b) return kFT_PREFS_FAILED;
    if (!whole.empty()) std::memcpy(b, whole.data(), whole.size());
    if (data && size && !whole.empty()) std::memcpy(data, whole.data(), std::size_t(std::min<u64>(size, whole.size())));
    *block = b;
    return kFT_PREFS_EXACT;
  }
  u64 length = 0, got = 0;
  const u64 want = data ? size : 0;
  if (FS_READ_FILE_START(path.c_str(), data, want, &length, &got) != 0 || got != std::min(length, want))
    return kFT_PREFS_FAILED;
  return length == size ? kFT_PREFS_EXACT : (length < size ? kFT_PREFS_SHORTER : kFT_PREFS_LONGER);
}

s16 FT_PREFS_READ(void *data, u64 size, ConstStringPtr name, ConstStringPtr subfolder, s16 kind, void **block,
                  const FT_SPEC *folder) {
  return FT_PREFS_READ_EX(data, size, name, subfolder, kind, block, folder, 0);
}

void *FT_READ_PREFS_VAR(ConstStringPtr name, const FT_SPEC *folder, ConstStringPtr subfolder) {
  void *block = nullptr;
  if (FT_PREFS_READ(nullptr, 0, name, subfolder, kFT_PATH_PREFERENCES, &block, folder) != kFT_PREFS_EXACT)
    return nullptr;
  return block;
}

// ---- seams -------------------------------------------------------------------------------

void _FT_PREFS_SET_COMMIT_PROC(FT_PREFS_COMMIT_PROC proc) { gCommitProc = proc; }

void _FT_PREFS_TEST_RESET() {
  gHomeFolder.clear();
  gSettingsFolder.clear();
  gCommitProc = nullptr;
  std::lock_guard<std::mutex> g(gFoundMu);
  gFound.clear();
}
