// Directories and volumes over the platform file system.
#include "qx_dirs.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "bytes.h"
#include "credentials.h"
#include "fs.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "secret.h"

namespace {

// Handles folders, volumes and colon-separated paths by turning (volume, folder id, name) specs
// into calls on the FS_ layer. In listings a folder is given by its own id with an empty name,
// while a file is given by its parent's id and its name. Path parsing and path building are mirror
// walks down from and up to the volume root, and listings come back as two parallel arrays.
// Remountable specs also carry volume and server names, so that a spec whose volume reference no
// longer works can be found again by name. The one piece of shared state is the hook below, which
// supplies the desktop folder when the root list is built.
std::atomic<FT_DESKTOP_PROC> gDesktopProc{nullptr};

// Two bytes of the path buffer are held back, one for the optional colon and one for the closing
// zero, so a long name is cut rather than overrunning.
void set_path_text(FT_SPEC *spec, ConstStringPtr name, bool colon) {
  std::size_t n = std::min<std::size_t>(name[0], sizeof spec->path - 2);
  std::memcpy(spec->path, name + 1, n);
  if (colon) spec->path[n++] = ':';
  spec->path[n] = 0;
}

// The item (volume, folder, name) exists and is a plain file (or another non-folder).
bool file_exists(const FT_SPEC *spec) {
  // An empty name stands for the folder itself, so it can never be a plain file.
  if (!spec || !spec->name[0]) return false;
  FS_REF r;
  return FS_MAKE_REF(spec->vRefNum, spec->parID, spec->name, &r) == noErr && !r.isFolder;
}

// Folder id of the item name in folder dir, false when it is not a folder there.
bool subfolder(s16 vref, s32 dir, ConstStringPtr name, s32 &out) {
  // The folder id comes in by value and out is written only on success, which lets walk pass the
  // same variable for both and keep its position after a miss.
  FS_REF r;
  if (FS_MAKE_REF(vref, dir, name, &r) != noErr || !r.isFolder) return false;
  out = r.nodeID;
  return true;
}

// Walks the components of text[from..to) (1-based, separated by ':') from folder dir; an
// empty component goes up one folder. False when a folder on the way is missing.
bool walk(s16 vref, s32 &dir, ConstStringPtr text, int from, int to) {
  // The end position is exclusive. For "A::B" the walk enters A, meets an empty component and
  // climbs back to the parent, then enters B.
  int i = from;
  while (i < to) {
    int j = i;
    while (j < to && text[j] != ':') ++j;
    if (j == i) {
      FS_REF r;
      // The root has no folder above it on the volume, so climbing from there fails instead of
      // leaving the volume.
      if (dir <= fsRtDirID || FS_MAKE_REF(vref, dir, nullptr, &r) != noErr) return false;
      dir = r.parentID;
    } else {
      Str255 comp;
      comp[0] = u8(j - i);
      std::memcpy(comp + 1, text + i, std::size_t(j - i));
      if (!subfolder(vref, dir, comp, dir)) return false;
    }
    i = j + 1;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- stored form

// The file spec, six 33-byte counted strings from offset 522, the flags at 720.
static_assert(kFT_SPEC_SIZE + 6 * sizeof(FT_SPEC_EXT::volume_name) + 4 == kFT_SPEC_EXT_SIZE);
static_assert(sizeof(FT_FINFO) == 16);

// Fills the whole fixed-size record, so a null ext gives all zeros and unused bytes after short
// names are zero too.
void FT_SPEC_EXT_ENCODE(const FT_SPEC_EXT *ext, u8 *out, u8 byte_order) {
  if (!out) return;
  std::memset(out, 0, kFT_SPEC_EXT_SIZE);
  if (!ext) return;
  FT_SPEC_ENCODE(&ext->spec, out, byte_order);
  const u8 *fields[] = {ext->volume_name, ext->server_name, ext->zone_name, ext->user_name, nullptr,
                        ext->server_volume};
  // The null entry holds the password's place: its 33 bytes stay zero and the next field keeps its
  // offset, 522 + 33 * 5 = 687, ending at 720 where the flags begin.
  for (int i = 0; i < 6; ++i) {
    u8 *at = out + kFT_SPEC_SIZE + 33 * i;
    if (!fields[i]) continue;  // the password never leaves memory
    // A 33-byte field holds a length byte and 32 characters, so a larger length byte is cut to 32.
    u8 n = std::min<u8>(fields[i][0], 32);
    at[0] = n;
    std::memcpy(at + 1, fields[i] + 1, n);
  }
  if (byte_order == kFT_SPEC_BIG_ENDIAN) bytes::put_u32_be(out + 720, ext->flags);
  else bytes::put_u32_le(out + 720, ext->flags);
}

// Reads all six string slots, the password's included; a record written by FT_SPEC_EXT_ENCODE
// yields an empty password because that slot was left zero.
void FT_SPEC_EXT_DECODE(const u8 *in, FT_SPEC_EXT *ext, u8 byte_order) {
  if (!ext) return;
  std::memset(ext, 0, sizeof *ext);
  if (!in) return;
  FT_SPEC_DECODE(in, &ext->spec, byte_order);
  u8 *fields[] = {ext->volume_name, ext->server_name, ext->zone_name, ext->user_name, ext->password,
                  ext->server_volume};
  for (int i = 0; i < 6; ++i) {
    const u8 *at = in + kFT_SPEC_SIZE + 33 * i;
    // The length byte comes from stored data, so it is limited before it sizes the copy; otherwise
    // a damaged record could write past the field.
    u8 n = std::min<u8>(at[0], 32);
    fields[i][0] = n;
    std::memcpy(fields[i] + 1, at + 1, n);
  }
  ext->flags = byte_order == kFT_SPEC_BIG_ENDIAN ? bytes::get_u32_be(in + 720) : bytes::get_u32_le(in + 720);
}

// ---------------------------------------------------------------- folders

Boolean FT_DIR_EQUAL(const FT_SPEC *a, const FT_SPEC *b) {
  // Compares the folder only and ignores the names; a null on either side, or on both, counts as
  // not equal.
  return a && b && a->vRefNum == b->vRefNum && a->parID == b->parID;
}

// Answers 0 or an errno value. The path must be absolute, and mode is handed on for each part that
// is made.
int FT_MAKE_FOLDERS(const std::string &path, u32 mode) {
  if (path.empty() || path[0] != '/') return EINVAL;
  FS_PATH_INFO info;
  // There as a rule: one look rather than a make of every part.
  if (FS_PATH_STAT(path.c_str(), true, &info) == 0 && info.kind == kFS_PATH_FOLDER) return 0;
  // The loop runs one past the last character so that the final part is made as well: "/a/b" makes
  // "/a" at position 2 and "/a/b" at position 4.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    // An existing part is accepted here whatever its kind; a plain file at the full path is caught
    // by the last check as ENOTDIR.
    if (int e = FS_MAKE_FOLDER(part.c_str(), mode); e && e != EEXIST) return e;
  }
  if (int e = FS_PATH_STAT(path.c_str(), true, &info)) return e;
  return info.kind == kFS_PATH_FOLDER ? 0 : ENOTDIR;
}

// A spec with both volume and folder 0 counts as unset and is refused without a lookup. The name
// in the spec is not looked at.
Boolean FT_DIR_EXISTS(const FT_SPEC *spec) {
  if (!spec || (spec->vRefNum == 0 && spec->parID == 0)) return false;
  FS_REF r;
  return FS_MAKE_REF(spec->vRefNum, spec->parID, nullptr, &r) == noErr && r.isFolder;
}

namespace {

// The number of items in the folder, at full width; 0 when it cannot be read.
u32 item_count(const FT_SPEC *spec) {
  if (!spec) return 0;
  FS_REF r;
  FS_CAT_INFO ci;
  if (FS_MAKE_REF(spec->vRefNum, spec->parID, nullptr, &r) != noErr) return 0;
  if (FS_GET_CAT_INFO(&r, kFS_CAT_VALENCE, &ci) != noErr) return 0;
  return ci.valence;
}

OSErr nth_item(const FT_SPEC *spec, s32 index, FT_SPEC *out, FT_FINFO *info, Boolean resolve);

}  // namespace

// Saturates instead of wrapping: 70000 items answer 65535, where a bare cast would give 4464.
u16 FT_COUNT_FILES_IN_DIR(const FT_SPEC *spec) {
  const u32 n = item_count(spec);
  return n > 0xFFFF ? u16(0xFFFF) : u16(n);
}

// Names the folder given by parID and ignores the name in the spec. The result is emptied first,
// so a failed lookup does not leave old text behind.
OSErr FT_DIRNAME_FROM_DIRID(const FT_SPEC *spec, StringPtr name) {
  if (!spec || !name) return paramErr;
  name[0] = 0;
  FS_REF r;
  if (OSErr e = FS_MAKE_REF(spec->vRefNum, spec->parID, nullptr, &r)) return e;
  STR_COPY(name, r.name);
  return noErr;
}

// Only sets the folder id to the root; nothing is looked up, so true does not mean that the volume
// is present.
Boolean FT_GET_ROOT_FROM_DIRID(const FT_SPEC *spec, FT_SPEC *out) {
  if (!spec || !out) return false;
  FT_FSSpec_COPY_DIR(spec, out);
  out->parID = fsRtDirID;
  return true;
}

// False has two forms: at or above the root, out gets fsRtParID with the volume kept, while a
// failed lookup sets both volume and folder to 0. The inputs are copied first, so out may be the
// same record as spec.
Boolean FT_GET_PARENT_ID(const FT_SPEC *spec, FT_SPEC *out) {
  if (!spec || !out) return false;
  s16 vref = spec->vRefNum;
  s32 dir = spec->parID;
  out->vRefNum = vref;
  if (dir == fsRtDirID || dir == fsRtParID) {
    out->parID = fsRtParID;
    return false;
  }
  FS_REF r;
  if (FS_MAKE_REF(vref, dir, nullptr, &r) != noErr || !r.isFolder) {
    out->vRefNum = 0;
    out->parID = 0;
    return false;
  }
  out->parID = r.parentID;
  return true;
}

Boolean FT_GET_DIR_ID(const FT_SPEC *spec, ConstStringPtr name, FT_SPEC *out, Boolean create) {
  if (!spec || !out) return false;
  s16 vref = spec->vRefNum;
  s32 dir = spec->parID;
  out->vRefNum = vref;
  // When the caller works in place, a failure leaves the folder id as it was; a separate out
  // record gets 0 instead.
  if (out != spec) out->parID = 0;
  if (!name || !name[0]) return false;
  s32 id;
  if (subfolder(vref, dir, name, id)) {
    out->parID = id;
    return true;
  }
  // A plain file of the same name also gets this far, because subfolder accepts folders only.
  if (!create) return false;
  if (FS_CREATE_DIR(vref, dir, name, &id, nullptr) != noErr) return false;
  out->parID = id;
  return true;
}

OSErr FT_GETNTH_FILE(const FT_SPEC *spec, s16 index, FT_SPEC *out, FT_FINFO *info, Boolean resolve) {
  return nth_item(spec, index, out, info, resolve);
}

namespace {

// FT_GETNTH_FILE at full width: lists reach the items past 32767.
OSErr nth_item(const FT_SPEC *spec, s32 index, FT_SPEC *out, FT_FINFO *info, Boolean resolve) {
  if (!spec || !out) return paramErr;
  FS_REF r;
  FS_CAT_INFO ci;
  if (OSErr e = FS_GET_NTH(spec->vRefNum, spec->parID, index, kFS_CAT_FINDER, &ci, &r)) return e;
  FT_FINFO scratch;
  // The type and flags steer the steps below, so they need a place to live even when the caller
  // wants no info.
  FT_FINFO &fi = info ? *info : scratch;
  fi.type = ci.finderInfo.type;
  fi.creator = ci.finderInfo.creator;
  fi.flags = ci.finderInfo.flags;
  fi.v = ci.finderInfo.location.v;
  fi.h = ci.finderInfo.location.h;
  fi.reserved = ci.finderInfo.reserved;
  // The path text is carried over from the folder's spec and does not include the item's name.
  if (out != spec) std::memcpy(out->path, spec->path, sizeof out->path);
  out->path[sizeof out->path - 1] = 0;
  // Both are read before out is changed, because out may be the same record as spec.
  s16 vref = spec->vRefNum;
  s32 dir = spec->parID;
  STR_COPY(out->name, r.name);
  if (resolve && (fi.flags & kIsAlias)) {
    // The alias itself is the answer until it resolves, so one with a lost target still gives a
    // usable spec. A resolved target is given by parent id and name, even when it is a folder.
    out->vRefNum = vref;
    out->parID = dir;
    FS_REF target = r;
    bool folder = false;
    if (FS_RESOLVE_ALIAS(&target, &folder, nullptr) == noErr) {
      out->vRefNum = target.volume;
      out->parID = target.parentID;
      STR_COPY(out->name, target.name);
    }
    u32 t = fi.type;
    // The flag goes whether or not the target was found; the type saved above then decides if the
    // entry is shown as a folder.
    fi.flags = u16(fi.flags & ~kIsAlias);
    if (t == FOURCC("drop") || t == FOURCC("fdrp") || t == FOURCC("srvr") || t == FOURCC("hdsk"))
      fi.type = kFT_TYPE_FOLDER;
  } else if (r.isFolder) {
    fi.type = kFT_TYPE_FOLDER;
    // The folder's own id goes into parID and the name copied above is emptied, so the result can
    // be passed straight back in to list that folder.
    out->vRefNum = vref;
    out->parID = r.nodeID;
    out->name[0] = 0;
  } else {
    out->vRefNum = vref;
    out->parID = dir;
  }
  return noErr;
}

}  // namespace

// A null proc leaves the desktop's items out of the root list.
void FT_SET_DESKTOP_PROC(FT_DESKTOP_PROC proc) { gDesktopProc.store(proc); }

// A null spec asks for the root list. The caller owns the arrays it receives and frees them with
// MEM_DISPOSE_PTR; entry i of one belongs to entry i of the other. An answer of 0 leaves both
// pointers null, except when every item of a folder failed to read.
u16 FT_GET_FILES(const FT_SPEC *spec, FT_SPEC **specs, FT_FINFO **infos, Boolean resolve) {
  if (specs) *specs = nullptr;
  if (infos) *infos = nullptr;
  if (!specs && !infos) return 0;
  if (spec) {
    const u32 all = item_count(spec);
    if (!all) return 0;
    // The count is 16 bits wide: a bigger folder is listed up to that and the cut is said.
    const u16 count = all > 0xFFFF ? u16(0xFFFF) : u16(all);
    if (all > count) {
      const std::string text = "Folder listing cut at " + std::to_string(count) + " of " + std::to_string(all) + " items";
      Str255 t, folder;
      STR_FROM_CP1252(text, t);
      if (FT_DIRNAME_FROM_DIRID(spec, folder) != noErr || !folder[0]) STR_C2P("FT_GET_FILES", folder);
      QX_CORE_MESSAGE(t, 0, folder, QXP("QX"), kQX_MSG_FLAG_LOG, kQX_MSG_KIND_WARNING);
    }
    // Zero-filled although the callers do not rely on it: a skipped entry is never garbage.
    auto *s = static_cast<FT_SPEC *>(MEM_NEW_PTR(u32(count) * sizeof(FT_SPEC), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    auto *f = static_cast<FT_FINFO *>(MEM_NEW_PTR(u32(count) * sizeof(FT_FINFO), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    if (!s || !f) {
      MEM_DISPOSE_PTR(&s);
      MEM_DISPOSE_PTR(&f);
      return 0;
    }
    u16 filled = 0;
    // The counter is wider than count on purpose: a 16-bit one could never exceed 65535, and a
    // full listing would loop for ever.
    for (u32 i = 1; i <= count; ++i) {
      FT_SPEC one;
      FT_INIT_SPEC(&one);
      FT_FINFO inf{};
      // An unreadable item is passed over and the next one takes its slot, so the arrays have no
      // gaps and the answer may be smaller than count.
      if (nth_item(spec, s32(i), &one, &inf, resolve) != noErr) continue;
      s[filled] = one;
      f[filled] = inf;
      ++filled;
    }
    // Both arrays are built in any case; the one that was not asked for is released here.
    if (specs) *specs = s;
    else MEM_DISPOSE_PTR(&s);
    if (infos) *infos = f;
    else MEM_DISPOSE_PTR(&f);
    return filled;
  }
  // The root list: every volume, then the desktop's items.
  FT_VOLUME *vols = nullptr;
  u16 nvol = FT_GET_VOLUMES(&vols);
  if (!nvol) return 0;
  FT_SPEC desk;
  FT_INIT_SPEC(&desk);
  FT_SPEC *dspecs = nullptr;
  FT_FINFO *dinfos = nullptr;
  u16 ndesk = 0;
  // The desktop spec is not null, so this call takes the folder branch above and goes no deeper.
  // Aliases on the desktop are resolved whatever the caller's resolve says.
  if (FT_DESKTOP_PROC proc = gDesktopProc.load(); proc && proc(&desk)) ndesk = FT_GET_FILES(&desk, &dspecs, &dinfos, true);
  // The sum is taken in 32 bits because two 16-bit counts can pass 65535. Volumes are copied
  // first, so the limit cuts desktop items.
  u32 total = u32(nvol) + ndesk;
  if (total > 0xFFFF) total = 0xFFFF;
  auto *s = static_cast<FT_SPEC *>(MEM_NEW_PTR(total * sizeof(FT_SPEC), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  auto *f = static_cast<FT_FINFO *>(MEM_NEW_PTR(total * sizeof(FT_FINFO), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!s || !f) {
    MEM_DISPOSE_PTR(&s);
    MEM_DISPOSE_PTR(&f);
    MEM_DISPOSE_PTR(&vols);
    MEM_DISPOSE_PTR(&dspecs);
    MEM_DISPOSE_PTR(&dinfos);
    return 0;
  }
  u32 n = 0;
  for (u16 i = 0; i < nvol && n < total; ++i, ++n) {
    s[n].vRefNum = vols[i].vRefNum;
    // A volume entry points at its root folder but, unlike listed folders, keeps its name; its
    // path text is the name with a colon, as in "Disk:".
    s[n].parID = fsRtDirID;
    STR_COPY(s[n].name, vols[i].name);
    set_path_text(&s[n], vols[i].name, true);
    f[n].type = FOURCC("disk");
  }
  for (u16 i = 0; i < ndesk && n < total; ++i, ++n) {
    s[n] = dspecs[i];
    f[n] = dinfos[i];
  }
  MEM_DISPOSE_PTR(&vols);
  MEM_DISPOSE_PTR(&dspecs);
  MEM_DISPOSE_PTR(&dinfos);
  if (specs) *specs = s;
  else MEM_DISPOSE_PTR(&s);
  if (infos) *infos = f;
  else MEM_DISPOSE_PTR(&f);
  return u16(n);
}

// ---------------------------------------------------------------- volumes

u16 FT_GET_VOLUMES(FT_VOLUME **list) {
  // With a null list the volumes are only counted.
  if (list) *list = nullptr;
  u16 count = 0;
  // Volumes are numbered from 1 and the first failing index ends the list. The test on index stops
  // the loop should the 16-bit value wrap below zero.
  for (s16 index = 1; index > 0; ++index) {
    FS_VOL_INFO vi;
    if (FS_GET_VOL_INFO(index, 0, &vi) != noErr) break;
    if (list) {
      // The add is given the address of the list pointer and may change it, so the entry is
      // reached through *list afterwards. If it fails, the volumes gathered so far are still
      // returned.
      if (!MEM_DB_ADD_AT_END(list, sizeof(FT_VOLUME), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) break;
      FT_VOLUME &v = (*list)[count];
      std::memset(&v, 0, sizeof v);
      v.vRefNum = vi.vRefNum;
      bool locked = vi.attributes & (kFS_VOL_HW_LOCK | kFS_VOL_SW_LOCK);
      if (locked) v.flags |= kFT_VOL_LOCKED;
      if (locked && (vi.extAttributes & kFS_VOL_EXT_EJECTABLE)) v.flags |= kFT_VOL_EJECTABLE;
      STR_LEFT(v.name, vi.name, 33);
      // One character fewer than for the name, which leaves room for the colon: 32 characters
      // become 33.
      STR_LEFT(v.pathname, vi.name, 32);
      v.pathname[++v.pathname[0]] = ':';
    }
    ++count;
  }
  return count;
}

// Index 0 selects the volume by its reference rather than by position. Each result pointer may be
// null, and none is written on failure.
Boolean FT_GETV_INFO(const FT_SPEC *spec, Boolean *copy_on_server, Boolean *remote, Boolean *catalog_search) {
  if (!spec) return false;
  FS_VOL_INFO vi;
  if (FS_GET_VOL_INFO(0, spec->vRefNum, &vi) != noErr) return false;
  if (copy_on_server) *copy_on_server = vi.copyOnServer;
  if (remote) *remote = vi.remote;
  if (catalog_search) *catalog_search = vi.catalogSearch;
  return true;
}

OSErr FT_VOLNAME_FROM_VREF(const FT_SPEC *spec, StringPtr name) {
  if (!spec || !name) return paramErr;
  name[0] = 0;
  FS_VOL_INFO vi;
  if (OSErr e = FS_GET_VOL_INFO(0, spec->vRefNum, &vi)) return e;
  STR_COPY(name, vi.name);
  return noErr;
}

// Sets the volume reference only; folder id and name stay, which FT_FSPEC_RESOLVE needs to test
// the same item on the volume it found.
OSErr FT_VREF_FROM_VOLNAME(ConstStringPtr name, FT_SPEC *spec) {
  if (!name || !name[0] || !spec) return paramErr;
  Str255 plain;
  STR_COPY(plain, name);
  if (plain[plain[0]] == ':') --plain[0];  // "Disk:" names the volume Disk as well
  s16 vref;
  if (!FT_FIND_VOL(plain, &vref)) return nsvErr;
  spec->vRefNum = vref;
  return noErr;
}

// Volumes are tried in index order, so the first of two with equal names wins. A null vref turns
// the call into a plain test for presence.
Boolean FT_FIND_VOL(ConstStringPtr name, s16 *vref) {
  if (!name) return false;
  for (s16 index = 1; index > 0; ++index) {
    FS_VOL_INFO vi;
    if (FS_GET_VOL_INFO(index, 0, &vi) != noErr) return false;
    if (STR_COMPARE(vi.name, name) == 0) {
      if (vref) *vref = vi.vRefNum;
      return true;
    }
  }
  return false;
}

Boolean FT_AFP_MOUNT_VOLUME(ConstStringPtr, ConstStringPtr, ConstStringPtr volume, ConstStringPtr, ConstStringPtr,
                            Boolean) {
  // Nothing is mounted here: the call succeeds only when a volume of that name is already present,
  // and otherwise logs unimpErr.
  if (volume && volume[0] && FT_FIND_VOL(volume, nullptr)) return true;
  QX_CORE_ERROR(QXP("AFP mount not supported on this system"), unimpErr, volume ? volume : QXP("FT_AFP_MOUNT_VOLUME"));
  return false;
}

// ---------------------------------------------------------------- paths

Boolean FT_PATHNAME2FSSpec(ConstStringPtr path, FT_SPEC *out, s16 vref) {
  // Takes two forms: "Disk:A:File" finds the volume by name, while ":Disk:A:File" uses vref and
  // requires Disk to be that volume's name. A colon at the end means the path names a folder.
  if (!path || !path[0] || !out) return false;
  int len = path[0];
  s16 vol;
  s32 dir;
  int pos;  // first character of the components below the starting folder
  if (path[1] == ':') {
    Str255 vname;
    FT_SPEC probe;
    FT_INIT_SPEC(&probe);
    probe.vRefNum = vref;
    if (FT_VOLNAME_FROM_VREF(&probe, vname) != noErr) return false;
    vol = vref;
    dir = fsRtParID;
    pos = 2;
    // Above the roots only the volume's own name leads on.
    int j = pos;
    while (j <= len && path[j] != ':') ++j;
    if (j == pos) return false;
    Str255 comp;
    comp[0] = u8(j - pos);
    std::memcpy(comp + 1, path + pos, std::size_t(j - pos));
    if (j > len) {  // ":Disk" names the volume's root as an item above the roots
      out->vRefNum = vol;
      out->parID = fsRtParID;
      STR_COPY(out->name, comp);
      // The spec is filled in before the names are compared, so out has been written even when the
      // answer is false.
      return STR_COMPARE(comp, vname) == 0;
    }
    if (STR_COMPARE(comp, vname) != 0) return false;
    dir = fsRtDirID;
    pos = j + 1;
  } else {
    int j = 1;
    while (j <= len && path[j] != ':') ++j;
    if (j > len) return false;  // no volume named
    Str255 vname;
    vname[0] = u8(j - 1);
    std::memcpy(vname + 1, path + 1, std::size_t(j - 1));
    if (!FT_FIND_VOL(vname, &vol)) return false;
    dir = fsRtDirID;
    pos = j + 1;
  }
  out->vRefNum = vol;
  // The closing colon is left out of the walk. For "Disk:" the start position 6 is already past
  // the length 5, so no component is read and the root folder is the result.
  if (path[len] == ':') {
    // A folder: its own id and its own name.
    if (!walk(vol, dir, path, pos, len)) return false;
    out->parID = dir;
    FT_SPEC probe;
    FT_INIT_SPEC(&probe);
    probe.vRefNum = vol;
    probe.parID = dir;
    return FT_DIRNAME_FROM_DIRID(&probe, out->name) == noErr;
  }
  // In "Disk:A:File" the search back stops at colon 7, so A at position 6 is walked and the name
  // runs from 8 to 11, 4 characters. In "Disk:File" it stops below pos and the name starts at pos.
  // The last name is not looked up, so a file that does not exist yet still gives a spec.
  int last = len;
  while (last >= pos && path[last] != ':') --last;
  // Components pos..last-1 are folders; last+1..len is the name.
  if (last >= pos && !walk(vol, dir, path, pos, last)) return false;
  out->parID = dir;
  int from = last >= pos ? last + 1 : pos;
  out->name[0] = u8(len - from + 1);
  std::memcpy(out->name + 1, path + from, out->name[0]);
  return true;
}

// Answers noErr or an error code. An error met on the way up can leave part of the path in the
// buffer.
s32 FT_FSSpec2PATHNAME(const FT_SPEC *spec, StringPtr path) {
  if (!path) return paramErr;
  path[0] = 0;
  if (!spec) return paramErr;
  if (spec->parID == fsRtParID) {  // (volume, 1, volume name): the root itself
    Str255 vname;
    if (OSErr e = FT_VOLNAME_FROM_VREF(spec, vname)) return e;
    STR_COPY(path, spec->name[0] ? spec->name : vname);
    if (path[0] >= 255) return bdNamErr;
    path[++path[0]] = ':';
    return noErr;
  }
  s32 dir = spec->parID;
  // Builds the path from the inside out: for a file in A on Disk the text is "A:", then "Disk:A:",
  // and the item's name is added after the loop.
  for (;;) {
    FS_REF r;
    if (OSErr e = FS_MAKE_REF(spec->vRefNum, dir, nullptr, &r)) return e;
    // The limit counts the folder's name, its colon and the text so far, which keeps the joined
    // path within 254 characters and the length byte from wrapping.
    if (u32(r.name[0]) + 1 + path[0] > 254) return bdNamErr;  // never leave a folder out
    Str255 joined;
    STR_COPY(joined, r.name);
    joined[++joined[0]] = ':';
    STR_ADD(joined, path);
    STR_COPY(path, joined);
    if (r.nodeID == fsRtDirID) break;
    dir = r.parentID;
  }
  if (!STR_ADD(path, spec->name)) return bdNamErr;
  return noErr;
}

// ---------------------------------------------------------------- remountable specs

Boolean FT_FSPEC_MAKE(FT_SPEC_EXT *ext, const FT_SPEC *spec) {
  // Flags are only added, and a name field is left alone when its lookup fails, so ext must be
  // initialised before the call or old values survive.
  if (!ext || !spec) return true;
  FT_FSSpec_COPY(spec, &ext->spec);
  if (!spec->name[0]) ext->flags |= kFT_SPEC_EXT_FOLDER;
  Str255 vname;
  if (FT_VOLNAME_FROM_VREF(spec, vname) == noErr) STR_LEFT(ext->volume_name, vname, 32);
  Boolean remote = false;
  if (FT_GETV_INFO(spec, nullptr, &remote, nullptr) && remote) {
    // The server name cannot be learned from the volume here and is left as it is. The zone "*" is
    // AppleTalk's name for the local zone.
    ext->flags |= kFT_SPEC_EXT_NETWORK;
    STR_LEFT(ext->server_volume, ext->volume_name, 32);
    ext->zone_name[0] = 1;
    ext->zone_name[1] = '*';
  }
  return true;
}

// Tries the cheapest way first: the spec as it stands, then the volume found by name, then, for
// network specs, a mount. The volume reference in ext may have changed even when the answer is
// false.
Boolean FT_FSPEC_RESOLVE(FT_SPEC_EXT *ext) {
  if (!ext) return false;
  // Reads ext->spec anew on each call, so the same test serves again after the volume reference
  // has been replaced.
  auto valid = [ext] {
    return (ext->flags & kFT_SPEC_EXT_FOLDER) ? FT_DIR_EXISTS(&ext->spec) : file_exists(&ext->spec);
  };
  if (valid()) return true;
  if (ext->volume_name[0] && FT_VREF_FROM_VOLNAME(ext->volume_name, &ext->spec) == noErr && valid()) return true;
  if (ext->flags & kFT_SPEC_EXT_NETWORK) {
    // Works on a local copy, so a password found by CRED_LOOKUP is not left behind in ext.
    Str255 password;
    STR_LEFT(password, ext->password, 32);
    if (!password[0] && ext->server_name[0] && ext->server_volume[0])
      CRED_LOOKUP(ext->server_name, ext->server_volume, ext->user_name, password);
    // Without a user name there is nobody to log in as, so the mount is asked for as guest even if
    // the flag is not set.
    bool guest = (ext->flags & kFT_SPEC_EXT_GUEST) || !ext->user_name[0];
    bool mounted = FT_AFP_MOUNT_VOLUME(ext->user_name, password, ext->server_volume, ext->server_name, ext->zone_name,
                                       guest);
    // The wipe comes before the result is tested so that the failing return passes through it too.
    secret::wipe(password, sizeof password);
    if (!mounted) return false;
    // The reference has to be looked up again by name, since the one stored in ext may belong to
    // an earlier mount.
    if (FT_VREF_FROM_VOLNAME(ext->server_volume, &ext->spec) != noErr) return false;
  }
  return valid();
}

// Having no password to store counts as success. If storing fails, the password stays in ext so
// that the caller can try again.
Boolean FT_FSPEC_STORE_PASSWORD(FT_SPEC_EXT *ext) {
  if (!ext || !ext->password[0]) return true;
  if (CRED_STORE(ext->server_name, ext->server_volume, ext->user_name, ext->password) != noErr) return false;
  secret::wipe(ext->password, sizeof ext->password);
  return true;
}

// ---------------------------------------------------------------- paths on disk

Boolean FT_SPEC_FROM_UNIX_PATH(const char *path, FT_SPEC *out) {
  if (!out) return false;
  // The reset comes before the lookup, so a false answer leaves an initialised spec and not the
  // caller's old one.
  FT_INIT_SPEC(out);
  FS_REF r;
  if (FS_REF_FROM_UNIX_PATH(path, &r) != noErr) return false;
  out->vRefNum = r.volume;
  if (r.isFolder) {
    // A folder goes in by its own id and a file by its parent's id and name, the same form that
    // nth_item gives for unresolved items.
    out->parID = r.nodeID;
  } else {
    out->parID = r.parentID;
    STR_COPY(out->name, r.name);
  }
  return true;
}

Boolean FT_SPEC_TO_UNIX_PATH(const FT_SPEC *spec, std::string &out) {
  // Emptied first, so a null spec does not leave the path of an earlier call in out.
  out.clear();
  if (!spec) return false;
  return FS_ITEM_TO_UNIX_PATH(spec->vRefNum, spec->parID, spec->name, out) == noErr;
}
