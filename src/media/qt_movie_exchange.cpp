// The exchange of two files: the volume's own exchange where it has one, else renames, moves
// and catalog information swapped step by step, each undone when a later one fails.
#include <cstring>

#include "bytes.h"
#include "qt_movie.h"

namespace {

// What stays with each place (the content and attribute modification dates go with the
// contents), and what a failure puts back.
constexpr u32 kSWAPPED_SET = kFS_CAT_FINDER | kFS_CAT_SET_CREATE_DATE | kFS_CAT_SET_ACCESS_DATE;
constexpr u32 kRESTORED_SET = kSWAPPED_SET | kFS_CAT_SET_MOD_DATE;
constexpr u32 kSEED_START = 0x51A7E000u;  // any fixed value: names need only be unique

void uni_to_counted(const HFSUniStr255 &u, StringPtr out) {
  out[0] = u8(u.length);
  for (u16 i = 0; i < u.length; ++i) out[1 + i] = u8(u.unicode[i]);
}

OSErr name_state(const FS_REF *folder, ConstStringPtr name) {
  FS_REF r{};
  return FS_MAKE_REF(folder->volume, folder->nodeID, name, &r);
}

OSErr folder_of(const FS_REF *item, FS_REF *folder) {
  return FS_MAKE_REF(item->volume, item->parentID, QXP(""), folder);
}

// The state of one side of the fallback: where it is now, and what it was.
struct Side {
  FS_REF now;
  FS_REF folder;
  Str255 name;
  FS_CAT_INFO info;
};

OSErr undo_names(Side &s, Side &d, OSErr err) {
  FS_RENAME(&d.now, d.name, &d.now);
  FS_RENAME(&s.now, s.name, &s.now);
  return err;
}

OSErr undo_folders(Side &s, Side &d, bool sameFolder, bool destinationMoved, OSErr err) {
  if (!sameFolder) {
    if (destinationMoved) FS_MOVE(&d.now, &d.folder, nullptr, &d.now);
    FS_MOVE(&s.now, &s.folder, nullptr, &s.now);
  }
  return undo_names(s, d, err);
}

OSErr undo_info(Side &s, Side &d, bool sameFolder, bool destinationSet, OSErr err) {
  if (destinationSet) FS_SET_CAT_INFO(&d.now, kRESTORED_SET, &d.info);
  FS_SET_CAT_INFO(&s.now, kRESTORED_SET, &s.info);
  return undo_folders(s, d, sameFolder, true, err);
}

OSErr exchange_by_renames(const FS_REF *source, const FS_REF *destination, FS_REF *newSource, FS_REF *newDestination) {
  Side s{}, d{};
  s.now = *source;
  d.now = *destination;
  if (OSErr e = FS_GET_CAT_INFO(source, kFS_CAT_ALL, &s.info)) return e;
  if (OSErr e = FS_GET_CAT_INFO(destination, kFS_CAT_ALL, &d.info)) return e;
  if (s.info.volume != d.info.volume || source->device != destination->device) return diffVolErr;
  if ((s.info.nodeFlags | d.info.nodeFlags) & kFSNodeIsDirectoryMask) return notAFileErr;
  std::memcpy(s.name, source->name, source->name[0] + 1u);
  std::memcpy(d.name, destination->name, destination->name[0] + 1u);
  if (OSErr e = folder_of(source, &s.folder)) return e;
  if (OSErr e = folder_of(destination, &d.folder)) return e;
  const bool same = s.info.parentDirID == d.info.parentDirID;

  u32 seed = kSEED_START;
  HFSUniStr255 u1{}, u2{};
  if (OSErr e = GenerateUniqueHFSUniStr(&seed, &s.folder, &d.folder, &u1)) return e;
  if (OSErr e = GenerateUniqueHFSUniStr(&seed, &s.folder, &d.folder, &u2)) return e;
  Str255 name1, name2;
  uni_to_counted(u1, name1);
  uni_to_counted(u2, name2);

  if (OSErr e = FS_RENAME(&s.now, name1, &s.now)) return e;
  if (OSErr e = FS_RENAME(&d.now, name2, &d.now)) {
    FS_RENAME(&s.now, s.name, &s.now);
    return e;
  }
  if (!same) {
    if (OSErr e = FS_MOVE(&s.now, &d.folder, nullptr, &s.now)) return undo_names(s, d, e);
    if (OSErr e = FS_MOVE(&d.now, &s.folder, nullptr, &d.now)) return undo_folders(s, d, same, false, e);
  }
  if (OSErr e = FS_SET_CAT_INFO(&s.now, kSWAPPED_SET, &d.info)) return undo_folders(s, d, same, true, e);
  if (OSErr e = FS_SET_CAT_INFO(&d.now, kSWAPPED_SET, &s.info)) return undo_info(s, d, same, false, e);
  if (OSErr e = FS_RENAME(&s.now, d.name, &s.now)) return undo_info(s, d, same, true, e);
  if (OSErr e = FS_RENAME(&d.now, s.name, &d.now)) {
    FS_RENAME(&s.now, name1, &s.now);
    return undo_info(s, d, same, true, e);
  }
  *newSource = d.now;
  *newDestination = s.now;
  return noErr;
}

}  // namespace

OSErr FSGetVolParms(s16 volume, u32 bufferSize, void *buffer, u32 *actualSize) {
  if (!buffer || !actualSize) return paramErr;
  FS_VOL_INFO vi{};
  if (OSErr e = FS_GET_VOL_INFO(0, volume, &vi)) return e;
  // version (u16), attributes (u32), local handle (u32), server address (u32), volume grade
  // (u32), foreign private id (u16), extended attributes (u32): the platform's layout.
  u8 b[kQT_VOL_PARMS_SIZE]{};
  bytes::put_u16_be(b, 3);
  // Linux offers renameat2 with RENAME_EXCHANGE; a file system without it says so when asked.
  bytes::put_u32_be(b + 20, bSupportsExchangeObjects);
  u32 n = bufferSize < sizeof b ? bufferSize : u32(sizeof b);
  std::memcpy(buffer, b, n);
  *actualSize = n;
  return noErr;
}

OSErr GenerateUniqueHFSUniStr(u32 *seed, const FS_REF *folder1, const FS_REF *folder2, HFSUniStr255 *name) {
  static const char kHex[] = "0123456789ABCDEF";
  for (;;) {
    Str255 counted;
    counted[0] = 8;
    name->length = 8;
    for (int i = 0; i < 8; ++i) {
      char c = kHex[(*seed >> (28 - 4 * i)) & 0xF];
      counted[1 + i] = u8(c);
      name->unicode[i] = u16(c);
    }
    OSErr e = name_state(folder1, counted);
    if (e == noErr) {
      ++*seed;
      continue;
    }
    if (e != fnfErr) return e;
    e = name_state(folder2, counted);
    if (e == noErr) {
      ++*seed;
      continue;
    }
    if (e != fnfErr) return e;
    ++*seed;
    return noErr;
  }
}

OSErr FSExchangeObjectsCompat(const FS_REF *source, const FS_REF *destination, FS_REF *newSource,
                              FS_REF *newDestination) {
  if (!newSource || !newDestination) return paramErr;
  *newSource = *source;
  *newDestination = *destination;
  FS_CAT_INFO info{};
  if (OSErr e = FS_GET_CAT_INFO(source, 0, &info)) return e;
  u8 parms[kQT_VOL_PARMS_SIZE]{};
  u32 got = 0;
  if (FSGetVolParms(info.volume, sizeof parms, parms, &got) == noErr && got >= 24 && bytes::get_u16_be(parms) > 2 &&
      (bytes::get_u32_be(parms + 20) & bSupportsExchangeObjects)) {
    FS_CAT_INFO si{}, di{};
    if (OSErr e = FS_GET_CAT_INFO(source, kFS_CAT_ALL, &si)) return e;
    if (OSErr e = FS_GET_CAT_INFO(destination, kFS_CAT_ALL, &di)) return e;
    OSErr e = FS_EXCHANGE(source, destination);
    if (e != unimpErr) {
      if (e == noErr) {
        // The names stay; each now holds the other's inode, whose dates and finder
        // information are put back to those of the place, as the volume's exchange keeps them.
        FS_MAKE_REF(source->volume, source->parentID, source->name, newSource);
        FS_MAKE_REF(destination->volume, destination->parentID, destination->name, newDestination);
        FS_SET_CAT_INFO(newSource, kSWAPPED_SET, &si);
        FS_SET_CAT_INFO(newDestination, kSWAPPED_SET, &di);
      }
      return e;
    }
  }
  return exchange_by_renames(source, destination, newSource, newDestination);
}
