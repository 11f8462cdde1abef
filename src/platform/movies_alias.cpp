// Alias records as file references: making them for files that may not exist yet, reading
// them back, and resolving them in stages (stored ids, stored path, relative search), each
// candidate confined to the allowed folders.
//
// Stored form (big-endian): a 150-byte version-2 record (user type, record size, version,
// kind, volume name, volume date, file system signature, disk type, parent folder id, target
// name, target id, target date, type, creator, levels from the movie's folder up to the
// folder it shares with the target and from there down to the target (-1: made relative to
// nothing, filled in when a movie stores the record), volume attributes, file system id,
// reserved), then tagged items (u16 tag, u16
// length, data, a pad byte to an even length), ended by tag 0xFFFF:
//   0 parent folder name, 1 parent folder id, 2 absolute path "Volume:folder:name",
//   14 target name (UTF-16), 15 volume name (UTF-16), 18 path below the volume's mount point
//   (POSIX, UTF-8), 19 the volume's mount point.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "cp1252.h"
#include "fs.h"
#include "movies_internal.h"
#include "pstr.h"

namespace {

constexpr u32 kFIXED = 150;
constexpr std::size_t kLEVELS_AT = 130;  // s16 levels from, s16 levels to
constexpr u16 kTAG_FOLDER_NAME = 0;
constexpr u16 kTAG_FOLDER_IDS = 1;
constexpr u16 kTAG_CARBON_PATH = 2;
constexpr u16 kTAG_UNICODE_NAME = 14;
constexpr u16 kTAG_UNICODE_VOLUME = 15;
constexpr u16 kTAG_POSIX_PATH = 18;
constexpr u16 kTAG_MOUNT_POINT = 19;
constexpr u16 kTAG_END = 0xFFFF;

struct AliasInfo {
  u16 kind = 0;
  std::string volumeName;  // cp1252
  u32 volumeDate = 0;
  s32 parentDirID = 0;
  std::string fixedName;  // cp1252
  u32 targetID = 0;
  u32 targetDate = 0;
  OSType type = 0, creator = 0;
  std::string folderName;  // cp1252
  std::string carbonPath;  // cp1252
  std::u16string uniName, uniVolume;
  std::string posixPath, mountPoint;  // UTF-8
  bool hasPosix = false;
};

std::string utf16_to_utf8(const std::u16string &s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    cp1252::append_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16(const std::string &s) {
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    if (!cp1252::decode_utf8(s, i, c)) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

std::string to_cp1252(const std::string &utf8) { return cp1252::from_utf8(utf8, '_'); }
std::string from_cp1252(const std::string &s) { return cp1252::to_utf8(reinterpret_cast<const u8 *>(s.data()), s.size()); }

bool valid_component(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Calls each for the pieces of s between sep characters from pos on, with the other path
// separator in a piece turned into sep (a ':' in a POSIX name is a '/' in a colon path, and
// back); false as soon as each answers false.
template <class F>
bool for_each_component(const std::string &s, std::size_t pos, char sep, F &&each) {
  const char other = sep == ':' ? '/' : ':';
  while (pos <= s.size()) {
    std::size_t next = s.find(sep, pos);
    std::string comp = s.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    for (char &c : comp)
      if (c == other) c = sep;
    if (!each(comp)) return false;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return true;
}

std::string join(const std::string &folder, const std::string &name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

void put_tag(bytes::Writer &w, u16 tag, const void *data, std::size_t n) {
  if (n > 0xFFFF) return;
  w.u16_be(tag);
  w.u16_be(u16(n));
  w.bytes(data, n);
  if (n & 1) w.u8_(0);
}

void put_tag_utf16(bytes::Writer &w, u16 tag, const std::u16string &s) {
  bytes::Writer v;
  v.u16_be(u16(s.size()));
  for (char16_t c : s) v.u16_be(u16(c));
  put_tag(w, tag, v.data().data(), v.size());
}

// The volume of the platform file system that holds folder (a real path): its reference,
// counted name, mount point and the folder's id. false when the file system does not know it.
bool volume_of(const std::string &folder, s16 *vref, std::string *volName, std::string *mount, s32 *dirID) {
  FS_REF ref{};
  if (FS_REF_FROM_UNIX_PATH(folder.c_str(), &ref) != noErr || !ref.volume) return false;
  FS_VOL_INFO vi{};
  if (FS_GET_VOL_INFO(0, ref.volume, &vi) != noErr) return false;
  std::string m;
  if (FS_ITEM_TO_UNIX_PATH(ref.volume, fsRtDirID, nullptr, m) != noErr) return false;
  *vref = ref.volume;
  volName->assign(pstr::view(vi.name));
  *mount = MOVIES_REAL_PATH(m, true);
  if (mount->empty()) *mount = m;
  *dirID = ref.isFolder ? ref.nodeID : 0;
  return true;
}

bool decode_alias(const u8 *p, std::size_t n, AliasInfo *out) {
  if (!p || n < kFIXED) return false;
  std::size_t size = bytes::get_u16_be(p + 4);
  if (size < kFIXED) return false;
  if (size > n) size = n;
  if (bytes::get_u16_be(p + 6) != 2) return false;
  bytes::Reader r(p, size);
  r.skip(8);
  out->kind = r.u16_be();
  const u8 *vol = r.take(28);
  out->volumeDate = r.u32_be();
  r.skip(4);  // signature, disk type
  out->parentDirID = r.s32_be();
  const u8 *name = r.take(64);
  out->targetID = r.u32_be();
  out->targetDate = r.u32_be();
  out->type = r.u32_be();
  out->creator = r.u32_be();
  r.skip(20);
  if (!r.ok() || !vol || !name) return false;
  out->volumeName.assign(pstr::view(vol).substr(0, 27));
  out->fixedName.assign(pstr::view(name).substr(0, 63));
  while (r.remaining() >= 4) {
    u16 tag = r.u16_be();
    u16 len = r.u16_be();
    if (tag == kTAG_END) break;
    const u8 *v = r.take(len);
    if (!v) break;  // a cut item ends the list; what came before stays
    if (len & 1) r.skip(1);
    std::string s(reinterpret_cast<const char *>(v), len);
    switch (tag) {
      case kTAG_FOLDER_NAME: out->folderName = s; break;
      case kTAG_CARBON_PATH: out->carbonPath = s; break;
      case kTAG_POSIX_PATH:
        out->posixPath = s;
        out->hasPosix = true;
        break;
      case kTAG_MOUNT_POINT: out->mountPoint = s; break;
      case kTAG_UNICODE_NAME:
      case kTAG_UNICODE_VOLUME: {
        if (len < 2) break;
        std::size_t count = bytes::get_u16_be(v);
        if (2 + 2 * count > len) break;
        std::u16string u;
        for (std::size_t i = 0; i < count; ++i) u.push_back(char16_t(bytes::get_u16_be(v + 2 + 2 * i)));
        (tag == kTAG_UNICODE_NAME ? out->uniName : out->uniVolume) = u;
        break;
      }
      default: break;
    }
  }
  return true;
}

bool decode_alias(AliasHandle h, AliasInfo *out) {
  return h && decode_alias(*h, std::size_t(GetHandleSize(h)), out);
}

// The target's name on disk (UTF-8), "" when the record holds no usable one.
std::string target_name(const AliasInfo &a) {
  std::string n = a.uniName.empty() ? from_cp1252(a.fixedName) : utf16_to_utf8(a.uniName);
  return valid_component(n) ? n : "";
}

std::string volume_name_cp1252(const AliasInfo &a) {
  return a.uniVolume.empty() ? a.volumeName : to_cp1252(utf16_to_utf8(a.uniVolume));
}

// The absolute path the record stores, "" when none.
std::string stored_path(const AliasInfo &a) {
  if (a.hasPosix && !a.posixPath.empty()) {
    std::string mount = a.mountPoint.empty() ? "/" : a.mountPoint;
    std::string rel = a.posixPath;
    if (mount == "/") return rel.front() == '/' ? rel : "/" + rel;
    if (rel.front() != '/') rel = "/" + rel;
    return (mount.back() == '/' ? mount.substr(0, mount.size() - 1) : mount) + rel;
  }
  if (!a.carbonPath.empty()) {
    // "Volume:folder:name": the volume by name, the rest with ':' as separator.
    std::size_t colon = a.carbonPath.find(':');
    if (colon == std::string::npos) return "";
    std::string vol = a.carbonPath.substr(0, colon);
    std::string mount;
    for (s16 i = 1; i < 400; ++i) {
      FS_VOL_INFO vi{};
      if (FS_GET_VOL_INFO(i, 0, &vi) != noErr) break;
      if (pstr::view(vi.name) == vol) {
        FS_ITEM_TO_UNIX_PATH(vi.vRefNum, fsRtDirID, nullptr, mount);
        break;
      }
    }
    if (mount.empty()) return "";
    std::string path = mount;
    const bool ok = for_each_component(a.carbonPath.substr(colon + 1), 0, ':', [&](const std::string &piece) {
      std::string comp = from_cp1252(piece);
      if (comp.empty()) return true;
      if (!valid_component(comp)) return false;
      path = join(path, comp);
      return true;
    });
    return ok ? path : "";
  }
  return "";
}

// Stage 1: the volume by name and the folder by its id.
std::string stage1_folder(const AliasInfo &a) {
  if (a.parentDirID <= 0) return "";
  std::string want = volume_name_cp1252(a);
  if (want.empty()) return "";
  for (s16 i = 1; i < 400; ++i) {
    FS_VOL_INFO vi{};
    if (FS_GET_VOL_INFO(i, 0, &vi) != noErr) break;
    if (pstr::view(vi.name) != want) continue;
    std::string folder;
    if (FS_ITEM_TO_UNIX_PATH(vi.vRefNum, a.parentDirID, nullptr, folder) == noErr) return folder;
    return "";
  }
  return "";
}

struct Candidate {
  std::string path;
  int stage;
};

// For writing, the stored path comes first: the file need not exist, so a folder found by an
// id that the file system has since given to another folder would otherwise win.
std::vector<Candidate> candidates(const AliasInfo &a, const char *fromFile, bool stored, bool relative,
                                  bool pathFirst = false) {
  std::vector<Candidate> out;
  std::string name = target_name(a);
  if (name.empty()) return out;
  if (stored) {
    std::string sp = stored_path(a);
    if (pathFirst && !sp.empty()) out.push_back({join(FS_PATH_FOLDER(sp), name), 2});
    std::string f1 = stage1_folder(a);
    if (!f1.empty()) out.push_back({join(f1, name), 1});
    if (!pathFirst && !sp.empty()) out.push_back({join(FS_PATH_FOLDER(sp), name), 2});
  }
  if (relative && fromFile && *fromFile) {
    std::string base = FS_PATH_FOLDER(fromFile);
    out.push_back({join(base, name), 3});
    std::string folder = from_cp1252(a.folderName);
    if (valid_component(folder)) out.push_back({join(join(base, folder), name), 3});
  }
  return out;
}

bool usable(const std::string &path, bool for_write) {
  struct stat sb;
  if (::stat(path.c_str(), &sb) == 0) return !S_ISDIR(sb.st_mode);
  if (!for_write) return false;
  return ::stat(FS_PATH_FOLDER(path).c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

void to_hfs(const std::string &utf8, HFSUniStr255 *out) {
  std::u16string u = utf8_to_utf16(utf8);
  if (u.size() > 255) u.resize(255);
  out->length = u16(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) out->unicode[i] = u[i];
}

}  // namespace

// ---- making --------------------------------------------------------------------------------

OSErr FSNewAliasUnicode(const char *, const char *targetParent, u32 nameLength, const u16 *name, AliasHandle *outAlias,
                        Boolean *isDirectory) {
  if (!outAlias) return MOVIES_FAIL(paramErr, "no alias out");
  *outAlias = nullptr;
  if (!targetParent || !name || nameLength == 0 || nameLength > 255) return MOVIES_FAIL(bdNamErr, "bad alias name");
  std::u16string u(reinterpret_cast<const char16_t *>(name), nameLength);
  std::string leaf = utf16_to_utf8(u);
  if (!valid_component(leaf)) return MOVIES_FAIL(bdNamErr, "bad alias name");
  std::string folder = MOVIES_REAL_PATH(targetParent, true);
  struct stat sb;
  if (folder.empty() || ::stat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
    return MOVIES_FAIL(dirNFErr, std::string("folder not found: ") + targetParent);
  std::string full = join(folder, leaf);

  s16 vref = 0;
  std::string volName, mount = "/";
  s32 dirID = 0;
  if (!volume_of(folder, &vref, &volName, &mount, &dirID)) {
    volName.clear();
    mount = "/";
  }
  bool exists = ::stat(full.c_str(), &sb) == 0;
  bool isDir = exists && S_ISDIR(sb.st_mode);

  std::string rel = full;
  if (mount != "/" && full.compare(0, mount.size(), mount) == 0) rel = full.substr(mount.size());
  if (rel.empty() || rel.front() != '/') rel = "/" + rel;

  std::string leaf1252 = to_cp1252(leaf);
  std::string folder1252 = to_cp1252(FS_PATH_NAME(folder));
  bytes::Writer w;
  w.u32_be(0);  // user type
  w.u16_be(0);  // record size, patched
  w.u16_be(2);
  w.u16_be(isDir ? 1 : 0);
  u8 vol[28] = {};
  pstr::set(vol, volName, 27);
  w.bytes(vol, 28);
  w.u32_be(0);  // volume date
  w.u16_be(0x482B);  // 'H+'
  w.u16_be(0);  // fixed disk
  w.s32_be(dirID);
  u8 nm[64] = {};
  pstr::set(nm, leaf1252, 63);
  w.bytes(nm, 64);
  w.u32_be(exists && sb.st_ino < 0x80000000u ? u32(sb.st_ino) : 0);
  w.u32_be(0);  // target date
  w.u32_be(0);  // type
  w.u32_be(0);  // creator
  w.s16_be(-1);  // levels from and to: relative to nothing
  w.s16_be(-1);
  w.u32_be(0);
  w.u16_be(0);
  w.zeros(10);
  put_tag(w, kTAG_FOLDER_NAME, folder1252.data(), folder1252.size());
  if (dirID > 0) {
    u8 id[4];
    bytes::put_u32_be(id, u32(dirID));
    put_tag(w, kTAG_FOLDER_IDS, id, 4);
  }
  if (!volName.empty()) {
    std::string carbon = volName;
    for_each_component(rel, 1, '/', [&](const std::string &comp) {
      carbon += ":" + to_cp1252(comp);
      return true;
    });
    put_tag(w, kTAG_CARBON_PATH, carbon.data(), carbon.size());
  }
  put_tag_utf16(w, kTAG_UNICODE_NAME, utf8_to_utf16(leaf));
  if (!volName.empty()) put_tag_utf16(w, kTAG_UNICODE_VOLUME, utf8_to_utf16(from_cp1252(volName)));
  put_tag(w, kTAG_POSIX_PATH, rel.data(), rel.size());
  put_tag(w, kTAG_MOUNT_POINT, mount.data(), mount.size());
  w.u16_be(kTAG_END);
  w.u16_be(0);
  if (w.size() > 0xFFFF) return MOVIES_FAIL(bdNamErr, "path too long for an alias");
  w.patch_u16_be(4, u16(w.size()));

  Handle h = nullptr;
  if (PtrToHand(w.data().data(), &h, s64(w.size())) != noErr) return MOVIES_FAIL(memFullErr, "no memory for alias");
  *outAlias = h;
  if (isDirectory) *isDirectory = isDir;
  if (!exists) return MOVIES_FAIL(fnfErr, "alias to a file still to be made: " + full);
  MOVIES_OK();
  return noErr;
}

OSErr MOVIES_NEW_ALIAS(const char *path, AliasHandle *outAlias) {
  if (!path || !*path) {
    if (outAlias) *outAlias = nullptr;
    return MOVIES_FAIL(bdNamErr, "empty path");
  }
  std::string p = path;
  std::u16string name = utf8_to_utf16(FS_PATH_NAME(p));
  std::string folder = FS_PATH_FOLDER(p);
  return FSNewAliasUnicode(nullptr, folder.c_str(), u32(name.size()), reinterpret_cast<const u16 *>(name.data()),
                           outAlias, nullptr);
}

// ---- reading -------------------------------------------------------------------------------

OSErr FSCopyAliasInfo(AliasHandle alias, HFSUniStr255 *targetName, HFSUniStr255 *volumeName, std::string *path,
                      u32 *whichInfo, FSAliasInfo *info) {
  AliasInfo a;
  if (!decode_alias(alias, &a)) return MOVIES_FAIL(paramErr, "not an alias record");
  if (targetName) to_hfs(target_name(a), targetName);
  if (volumeName) to_hfs(from_cp1252(volume_name_cp1252(a)), volumeName);
  if (path) *path = stored_path(a);
  u32 which = kFSAliasInfoIsDirectory;
  if (a.parentDirID > 0 && !a.volumeName.empty()) which |= kFSAliasInfoIDs;
  if (whichInfo) *whichInfo = which;
  if (info) {
    *info = FSAliasInfo{};
    info->volumeCreateDate = a.volumeDate;
    info->targetCreateDate = a.targetDate;
    info->fileType = a.type;
    info->fileCreator = a.creator;
    info->parentDirID = a.parentDirID;
    info->nodeID = s32(a.targetID);
    info->isDirectory = a.kind == 1;
  }
  MOVIES_OK();
  return noErr;
}

OSErr FSMatchAliasNoUI(const char *fromFile, u32 rulesMask, AliasHandle alias, s16 *aliasCount,
                       std::vector<std::string> *targets, Boolean *needsUpdate, FSAliasFilterProcPtr filter,
                       void *data) {
  AliasInfo a;
  if (!decode_alias(alias, &a)) return MOVIES_FAIL(paramErr, "not an alias record");
  s16 want = aliasCount && *aliasCount > 0 ? *aliasCount : 1;
  if (targets) targets->clear();
  if (needsUpdate) *needsUpdate = false;
  std::vector<Candidate> list;
  bool relFirst = (rulesMask & kARMSearchRelFirst) && fromFile;
  if (relFirst) list = candidates(a, fromFile, false, true);
  std::vector<Candidate> rest = candidates(a, fromFile, true, !relFirst);
  list.insert(list.end(), rest.begin(), rest.end());
  std::string stored = stored_path(a);
  s16 found = 0;
  std::vector<std::string> seen;
  for (const Candidate &c : list) {
    if (found >= want) break;
    if (!usable(c.path, false) || !MOVIES_PATH_IS_ALLOWED(c.path, fromFile, true)) continue;
    std::string real = MOVIES_REAL_PATH(c.path, true);
    bool dup = false;
    for (const std::string &s : seen) dup = dup || s == real;
    if (dup) continue;
    seen.push_back(real);
    bool stop = false;
    if (filter && filter(real, &stop, data)) {
      if (stop) break;
      continue;
    }
    if (targets) targets->push_back(real);
    if (needsUpdate && real != MOVIES_REAL_PATH(stored, true)) *needsUpdate = true;
    ++found;
    if (stop) break;
  }
  if (aliasCount) *aliasCount = found;
  if (!found) return MOVIES_FAIL(fnfErr, "alias target not found: " + target_name(a));
  MOVIES_OK();
  return noErr;
}

OSErr MOVIES_RESOLVE_ALIAS(AliasHandle alias, const char *fromFile, bool for_write, bool confine, std::string *path,
                           int *stage) {
  AliasInfo a;
  if (!decode_alias(alias, &a)) return MOVIES_FAIL(paramErr, "not an alias record");
  bool refused = false;
  for (const Candidate &c : candidates(a, fromFile, true, true, for_write)) {
    if (!usable(c.path, for_write)) continue;
    if (confine && !MOVIES_PATH_IS_ALLOWED(c.path, fromFile, !for_write)) {
      refused = true;
      continue;
    }
    std::string real = MOVIES_REAL_PATH(c.path, !for_write);
    if (real.empty()) continue;
    if (path) *path = real;
    if (stage) *stage = c.stage;
    MOVIES_OK();
    return noErr;
  }
  std::string name = target_name(a);
  if (refused) return MOVIES_FAIL(fnfErr, "data reference leads outside the allowed folders: " + name);
  return MOVIES_FAIL(fnfErr, "file of alias not found: " + (name.empty() ? std::string("(no name)") : name));
}

// ---- stored in movies ------------------------------------------------------------------------

namespace {

std::vector<std::string> components(const std::string &path) {
  std::vector<std::string> out;
  for_each_component(path, 1, '/', [&](const std::string &c) {
    if (!c.empty()) out.push_back(c);
    return true;
  });
  return out;
}

// The levels (up from the movie's folder, down to the target) through the deepest folder both
// lie in, or false when that folder is not on the target's volume: the colon path then holds
// too few of the target's folders for a reader to go down from it.
bool levels(const AliasInfo &a, const std::string &movie_path, s16 *from, s16 *to) {
  const std::string name = target_name(a);
  const std::string target = stored_path(a);
  if (name.empty() || target.empty() || a.carbonPath.empty()) return false;
  const std::string movie_folder = MOVIES_REAL_PATH(FS_PATH_FOLDER(movie_path), true);
  const std::string target_folder = MOVIES_REAL_PATH(FS_PATH_FOLDER(target), true);
  if (movie_folder.empty() || target_folder.empty()) return false;
  const std::vector<std::string> m = components(movie_folder), t = components(target_folder);
  std::size_t shared = 0;
  while (shared < m.size() && shared < t.size() && m[shared] == t[shared]) ++shared;
  const std::size_t up = m.size() - shared + 1, down = t.size() - shared + 1;
  const std::size_t below_volume = std::size_t(std::count(a.carbonPath.begin(), a.carbonPath.end(), ':'));
  if (down > below_volume || up > 0x7FFF) return false;
  *from = s16(up);
  *to = s16(down);
  return true;
}

}  // namespace

std::vector<u8> MOVIES_ALIAS_FOR_MOVIE(const u8 *alias, std::size_t size, const std::string &movie_path) {
  std::vector<u8> out(alias, alias + size);
  if (movie_path.empty()) return out;
  AliasInfo a;
  s16 from = -1, to = -1;
  if (!decode_alias(alias, size, &a) || !levels(a, movie_path, &from, &to)) return out;
  bytes::put_s16_be(out.data() + kLEVELS_AT, from);
  bytes::put_s16_be(out.data() + kLEVELS_AT + 2, to);
  return out;
}
