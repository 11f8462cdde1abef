// File-system objects, object URLs, iterators, properties and the in-use test.
#include "qx_fs_object.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "clock.h"
#include "credentials.h"
#include "fs.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "secret.h"

Str63 *gQXFSTEMPVOLS = nullptr;
s16 gQXFSTEMPVOLS_COUNT = 0;

namespace {

const QXP kModule("[QXFS]");

// ---- URL text -------------------------------------------------------------------------------

constexpr char kKeyLetters[] = " fpsadvhloyuwgmentb";  // index = key

u8 lower(u8 c) { return (c >= 'A' && c <= 'Z') ? u8(c + 32) : c; }

// One closed part of a URL text.
struct UrlPart {
  u8 letter;           // as written
  std::size_t open;    // index of its '['
  std::size_t value;   // index of the first character after its '='
  std::size_t close;   // index of the ']' that closes it
  std::string text;    // the value as read ('=' dropped)
  bool too_long;       // the value passed 255 characters
};

// The read stops at the capacity, so a text without a terminator gives exactly
// kQX_OBJURL_CAPACITY; QX_FS_OBJ_OBJURL_STORE_PASSWORD takes that length as a refusal. Null counts
// as empty.
std::size_t url_length(const char *url) { return url ? strnlen(url, kQX_OBJURL_CAPACITY) : 0; }

// Reads the parts of url[0..n) in order; visit answers true to stop.
template <typename Visit>
void scan_url(const char *url, std::size_t n, Visit visit) {
  // Worked example: "[v=Disk][f=a[1].txt]" gives v with open 0, value 3, close 7, then f with open
  // 8, value 11, close 19 and the text "a[1].txt". The inner pair only moves depth from 1 to 2 and
  // back. A part that is never closed is never passed to visit.
  enum { kOut, kKey, kSkip, kValue } state = kOut;
  int depth = 0;
  UrlPart part{};
  for (std::size_t i = 0; i < n; ++i) {
    const u8 c = u8(url[i]);
    switch (state) {
      case kOut:
        if (c == '[') {
          part = UrlPart{};
          part.open = i;
          depth = 1;
          state = kKey;
        }
        break;
      // The one character after '[' is the key. Whatever stands between it and the '=' is skipped,
      // so "[volume=X]" reads as key v.
      case kKey:
        part.letter = c;
        state = kSkip;
        break;
      case kSkip:
        if (c == '=') {
          part.value = i + 1;
          state = kValue;
        }
        break;
      case kValue:
        // A dropped '=' still takes up room in the URL, so close - value can be larger than
        // text.size(). Code that edits the URL must use the indexes, not the length of the text.
        if (c == '=') break;
        if (c == '[') {
          ++depth;
        } else if (c == ']') {
          // Only the bracket that brings depth back to 0 ends the part and stays out of the text;
          // an inner ']' falls through and is stored like any other character.
          if (--depth == 0) {
            part.close = i;
            state = kOut;
            if (visit(part)) return;
            break;
          }
        }
        // 255 characters is what a Str255 can hold. Past that the scan goes on without storing,
        // because the closing bracket still has to be found for the parts behind it to be read.
        if (part.text.size() < 255)
          part.text.push_back(char(c));
        else
          part.too_long = true;
        break;
    }
  }
}

// The first matching part wins, and *out is left alone when there is none. The letter in the URL
// may be of either case, but the one asked for must be lower case, as only the URL's side is
// converted.
bool find_part(const char *url, std::size_t n, u8 letter, UrlPart *out) {
  bool found = false;
  scan_url(url, n, [&](const UrlPart &p) {
    if (lower(p.letter) != letter) return false;
    *out = p;
    found = true;
    return true;
  });
  return found;
}

// A value is written only when it reads back unchanged: no '=', no NUL, brackets in pairs.
bool value_is_writable(const std::string &v) {
  // "a[1]" passes; "a[b" fails because depth ends at 1, and "a]b[" fails at its first bracket,
  // where depth would become -1. Either would move the end of the part when scan_url reads it
  // back. An empty value passes.
  int depth = 0;
  for (char ch : v) {
    if (ch == '=' || ch == 0) return false;
    if (ch == '[') ++depth;
    if (ch == ']' && --depth < 0) return false;
  }
  return depth == 0;
}

u8 form_separator(u32 form) {
  if (form == kQX_OBJURL_FORM_WINDOWS) return '\\';
  if (form == kQX_OBJURL_FORM_POSIX) return '/';
  return ':';
}

// The value of a key as a std::string ("" when missing or refused).
std::string url_value(const char *url, u32 key, u32 form = kQX_OBJURL_FORM_COLON) {
  Str255 v;
  QX_FS_OBJ_OBJURL_GET_VAL(url, key, form, v);
  return pstr::text(v);
}

QXP cstr(const std::string &s) { return QXP(s.c_str()); }

// ---- platform helpers -----------------------------------------------------------------------

bool not_found(OSErr e) { return e == fnfErr || e == dirNFErr; }

// The file spec with its name emptied.
FT_SPEC folder_of(const FT_SPEC *spec) {
  FT_SPEC f = *spec;
  f.name[0] = 0;
  return f;
}

// Volumes are asked for by index from 1 until the call fails, which marks the end of the list. The
// test index > 0 ends the loop should the 16-bit index wrap to a negative value. *vref is written
// only on a match.
bool find_mounted_volume(ConstStringPtr name, s16 *vref) {
  for (s16 index = 1; index > 0; ++index) {
    FS_VOL_INFO vi;
    if (FS_GET_VOL_INFO(index, 0, &vi) != noErr) return false;
    if (STR_COMPARE(vi.name, name) == 0) {
      *vref = vi.vRefNum;
      return true;
    }
  }
  return false;
}

// ---- in-use test ----------------------------------------------------------------------------

std::atomic<u32> gWriterProbe{kQX_FS_WRITER_PROBE_AUTO};
// When set, this procedure takes the place of writer_check in in_use; null means the usual look
// for a writer.
std::atomic<QX_FS_OBJ_OPEN_STEP_PROC> gOpenStep{nullptr};

// Files dated in the future (a file server whose clock runs ahead): the moment each date was
// first seen stands in for it, so that the quiet time still runs out.
struct FirstSeen {
  // The date as the file system gave it. It is kept to notice a later change, which starts the
  // wait anew.
  s64 date;
  u32 seen;
};
std::mutex gFirstSeenLock;
// Keyed by device, inode and which date it is (0 for access, 1 for modification), so the two dates
// of one file wait separately. Guarded by gFirstSeenLock.
std::map<std::tuple<u64, u64, int>, FirstSeen> gFirstSeen;
constexpr std::size_t kFirstSeenLimit = 4096;

s64 effective_date(const FS_REF &ref, int which, s64 date, u32 now) {
  std::lock_guard<std::mutex> g(gFirstSeenLock);
  auto key = std::make_tuple(ref.device, ref.inode, which);
  // A date no longer in the future is used as it is, and its entry is dropped so that the map
  // holds only files still ahead of the clock.
  if (date <= s64(now)) {
    gFirstSeen.erase(key);
    return date;
  }
  auto it = gFirstSeen.find(key);
  // Example: at 1000 a file dated 5000 is first met and 1000 is returned; at 1100 the same date
  // still gives 1000, so 100 seconds of quiet have passed. If the date has moved to 5100, the
  // entry is replaced and counting starts again at 1100.
  if (it != gFirstSeen.end() && it->second.date == date) return it->second.seen;
  // A full map gives up the entry with the lowest key, not the oldest. The file concerned merely
  // starts its wait again at the next call.
  if (it == gFirstSeen.end() && gFirstSeen.size() >= kFirstSeenLimit) gFirstSeen.erase(gFirstSeen.begin());
  gFirstSeen[key] = FirstSeen{date, now};
  return now;
}

// 0 when no writer was seen, opWrErr when one holds the file, else the error of looking.
// *looked tells whether a method could look at all.
OSErr writer_check(const std::string &path, bool *looked) {
  return FS_LOCAL_WRITER(path.c_str(), gWriterProbe.load(), looked);
}

u32 busy_threshold() {
  const QX_BEHAVIOR *b = QX_CORE_GET_BEHAVIOR();
  // A setting of 0 seconds counts as not set and gives the default, as does a missing behavior
  // record.
  return (b && b->busySeconds) ? b->busySeconds : kQX_FS_BUSY_DEFAULT_SECONDS;
}

// Busy unless proven quiet.
u8 in_use(const FT_SPEC *spec, const FS_REF &ref, const FS_CAT_INFO &ci) {
  // The tests run from cheap to costly: the marker date, then the quiet time, then the lock flag,
  // and only then the look for a writer. A file still being changed is therefore reported busy
  // without the last step.
  u32 now = 0;
  GetUTCDateTime(&now);
  MachineLocation loc{};
  ReadLocation(&loc);
  // The marker is shifted by the machine's offset from GMT before it is compared with the creation
  // date, and both sides are cut to 32 bits. With a gmtDelta of 3600 the date looked for is the
  // constant less 3600.
  const u32 magic = u32(s64(kMagicBusyCreationDate) - loc.gmtDelta);
  if (u32(ci.createDate) == magic) {
    QX_CORE_MESSAGE(QXP("kMagicBusyCreationDate Detected"), 0, spec->name, kModule, 0, kQX_MSG_KIND_WARNING);
    return 1;
  }
  const s64 accessed = effective_date(ref, 0, ci.accessDate, now);
  const s64 modified = effective_date(ref, 1, ci.contentModDate, now);
  const s64 n = now;
  // Both dates must lie strictly further back than their limits. A future date met for the first
  // time was replaced by now, so its difference is 0 and the file counts as busy on that call.
  const bool quiet = n > accessed && n - accessed > s64(kQX_FS_BUSY_ACCESS_SECONDS) && n > modified &&
                     n - modified > s64(busy_threshold());
  if (!quiet) return 1;
  // A locked file that has been quiet long enough is reported free without looking for a writer.
  if (ci.nodeFlags & kFSNodeLockedMask) return 0;
  // Linux lets any number of programs write a file, so instead of opening it exclusively
  // the test looks for a local writer. On network volumes only the quiet time guards.
  std::string path;
  // A failure to get the path is kept in e and judged below with the results of the look, so it
  // also ends as busy.
  OSErr e = FS_REF_TO_UNIX_PATH(&ref, path);
  bool looked = false;
  if (e == noErr) {
    QX_FS_OBJ_OPEN_STEP_PROC step = gOpenStep.load();
    e = step ? step(path.c_str()) : writer_check(path, &looked);
  }
  if (e == noErr) return 0;
  // These three codes are expected answers and give busy without a message. Any other error also
  // gives busy, but is logged first.
  if (e == opWrErr || e == permErr || e == nsvErr) return 1;
  QX_CORE_MESSAGE(QXP("FSOpenFork Error (File in Use)"), e, spec->name, kModule, 0, kQX_MSG_KIND_ERROR);
  return 1;
}

// Local time stamp of a platform date (UTC seconds since 1904).
void date_to_local(s64 utc, QXT_TIME *out) {
  // The date is clamped to what 32 bits hold before it is converted: -5 becomes 0, and anything
  // above 0xFFFFFFFF becomes 0xFFFFFFFF instead of wrapping round to an early date.
  u32 secs = utc < 0 ? 0 : (utc > s64(0xFFFFFFFFu) ? 0xFFFFFFFFu : u32(utc));
  APPLE2QXT(secs, out);
  QXD_DURATION d{};
  bool east = true;
  // The offset comes as a positive duration with a direction, hence the two calls. When no offset
  // can be had, the time stays in UTC.
  if (QXT_GET_GMT_OFFSET(&d, &east)) {
    if (east)
      QXT_ADD_DURATION(out, &d);
    else
      QXT_SUB_DURATION(out, &d);
  }
}

// ---- iterators ------------------------------------------------------------------------------

constexpr u32 kIterGrowStep = 100;

// Makes room for one more entry in both arrays, which share one capacity: 0 grows to 100, then to
// 200. The size is worked out in 64 bits, so the limit is tested before it is narrowed to the u32
// the allocator takes.
bool grow_arrays(QX_FS_ITERATOR *it) {
  if (it->count < it->capacity) return true;
  u64 cap = u64(it->capacity) + kIterGrowStep;
  if (cap * sizeof(FT_SPEC) > 0xFFFFFFFFull) return false;
  if (!MEM_SET_SIZE_PTR(&it->specs, u32(cap * sizeof(FT_SPEC)))) return false;
  if (!MEM_SET_SIZE_PTR(&it->infos, u32(cap * sizeof(FT_FINFO)))) return false;
  // The capacity is raised only after both arrays have grown. If the second resize fails, the old
  // value still holds for both of them.
  it->capacity = u32(cap);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- specs and kinds

u32 _QX_FS_OBJ_SPEC_VALIDATE(const FT_SPEC *spec) {
  if (!spec) return 0;
  u32 v = 0;
  // The bits add up: a spec with volume, directory and name carries the item, folder and volume
  // bits together. With volume and directory but no name, the item bit is missing and the spec
  // stands for the directory itself.
  const bool name = spec->name[0] != 0, vol = spec->vRefNum != 0, dir = spec->parID != 0;
  if (name) v |= kQX_FS_SPEC_NAME;
  if (vol && dir) v |= kQX_FS_SPEC_VOL_DIR | kQX_FS_SPEC_IS_FOLDER;
  if (vol) v |= kQX_FS_SPEC_VOL | kQX_FS_SPEC_IS_VOLUME;
  if (spec->path[0]) v |= kQX_FS_SPEC_PATH;
  if (vol && dir && name) v |= kQX_FS_SPEC_IS_ITEM;
  return v;
}

void QX_FS_OBJ_FSPEC_INIT(FT_SPEC *spec) {
  if (spec) std::memset(spec, 0, sizeof *spec);
}

void QX_FS_OBJ_FSPEC_MAKE(u32 kind, const FT_SPEC *folder, ConstStringPtr name, FT_SPEC *out) {
  // A null argument, an item without a name or any other kind leaves *out unchanged, and nothing
  // tells the caller so.
  if (!folder || !out) return;
  if (kind == kQX_FS_OBJ_KIND_ITEM && name) {
    Str255 n;
    pstr::copy(n, name);  // name may be out's own
    if (out != folder) *out = *folder;
    pstr::copy(out->name, n);
  } else if (kind == kQX_FS_OBJ_KIND_FOLDER) {
    if (out != folder) *out = *folder;
    out->name[0] = 0;
  }
}

// Compares volume, directory and name only; the path field takes no part.
Boolean QX_FS_OBJ_FSPEC_EQUAL(const FT_SPEC *a, const FT_SPEC *b) {
  if (!a || !b) return false;
  return a->vRefNum == b->vRefNum && a->parID == b->parID && STR_COMPARE(a->name, b->name) == 0;
}

Boolean QX_FS_OBJ_EQUAL(const FT_SPEC *a, const FT_SPEC *b, u32 flags) {
  // Each flag adds one test, so flags of 0 make any two non-null specs equal. The folder test
  // includes the volume because a directory ID has meaning only within its volume.
  if (!a || !b) return false;
  if ((flags & kQX_FS_EQUAL_NAME) && STR_COMPARE(a->name, b->name) != 0) return false;
  if ((flags & kQX_FS_EQUAL_FOLDER) && (a->parID != b->parID || a->vRefNum != b->vRefNum)) return false;
  if ((flags & kQX_FS_EQUAL_VOLUME) && a->vRefNum != b->vRefNum) return false;
  return true;
}

u32 QX_FS_OBJ_KIND(const FT_SPEC *spec) {
  // The order matters: an item also has the folder and volume bits, so the most specific kind must
  // be tested first.
  u32 v = _QX_FS_OBJ_SPEC_VALIDATE(spec);
  if (v & kQX_FS_SPEC_IS_ITEM) return kQX_FS_OBJ_KIND_ITEM;
  if (v & kQX_FS_SPEC_IS_FOLDER) return kQX_FS_OBJ_KIND_FOLDER;
  if (v & kQX_FS_SPEC_IS_VOLUME) return kQX_FS_OBJ_KIND_VOLUME;
  return kQX_FS_OBJ_KIND_NONE;
}

// Steps from a folder into the named subfolder and can create it. out may be the same spec as
// folder, which allows walking down in place.
Boolean QX_FS_OBJ_GET_CHILD(const FT_SPEC *folder, FT_SPEC *out, ConstStringPtr name, u32 flags) {
  if (!out || !name || !name[0] || !(_QX_FS_OBJ_SPEC_VALIDATE(folder) & kQX_FS_SPEC_VOL_DIR)) return false;
  // Volume, directory and name are copied before out is written, since out may be folder and name
  // may be out's own.
  const s16 vol = folder->vRefNum;
  const s32 dir = folder->parID;
  Str255 n;
  pstr::copy(n, name);
  out->vRefNum = vol;
  // With a separate out, a failed call leaves no directory in it. In place, the directory is kept,
  // so the caller still has the folder it started from.
  if (out != folder) out->parID = 0;
  FS_REF r;
  OSErr e = FS_MAKE_REF(vol, dir, n, &r);
  if (e == noErr) {
    if (!r.isFolder) return false;  // a file of that name is no folder to go into
    out->parID = r.nodeID;
    out->name[0] = 0;
    return true;
  }
  // Only a missing item leads to creation; any other error, such as a missing parent directory,
  // fails even with the create flag.
  if (e == fnfErr && (flags & kQX_FS_OBJ_CREATE)) {
    s32 id = 0;
    if (FS_CREATE_DIR(vol, dir, n, &id, nullptr) != noErr) return false;
    out->parID = id;
    out->name[0] = 0;
    return true;
  }
  return false;
}

Boolean QX_FS_OBJ_GET_PARENT(const FT_SPEC *spec, FT_SPEC *out) {
  if (!out || !(_QX_FS_OBJ_SPEC_VALIDATE(spec) & kQX_FS_SPEC_VOL_DIR)) return false;
  const u32 kind = QX_FS_OBJ_KIND(spec);
  // The parent of an item is the directory its spec already names, so nothing is read from disk
  // and the item need not exist. A folder spec holds only its own ID, so its parent has to be
  // looked up.
  if (kind == kQX_FS_OBJ_KIND_ITEM) {
    out->vRefNum = spec->vRefNum;
    out->parID = spec->parID;
    out->name[0] = 0;
    return true;
  }
  FS_REF r;
  if (FS_MAKE_REF(spec->vRefNum, spec->parID, nullptr, &r) != noErr) return false;
  out->vRefNum = spec->vRefNum;
  out->parID = r.parentID;
  out->name[0] = 0;
  return true;
}

Boolean QX_FS_OBJ_EXISTS(const FT_SPEC *spec) {
  FS_REF r;
  // The kind must agree with what is on disk: an item spec whose name belongs to a folder gives
  // false, and so does a spec with only a volume. A null spec has kind none and gives false too.
  switch (QX_FS_OBJ_KIND(spec)) {
    case kQX_FS_OBJ_KIND_ITEM:
      return FS_MAKE_REF(spec->vRefNum, spec->parID, spec->name, &r) == noErr && !r.isFolder;
    case kQX_FS_OBJ_KIND_FOLDER:
      return FS_MAKE_REF(spec->vRefNum, spec->parID, nullptr, &r) == noErr && r.isFolder;
    default:
      return false;
  }
}

Boolean _QX_FS_OBJ_MAC_FSPEC2FSREF(const FT_SPEC *spec, FS_REF *ref) {
  if (!spec || !ref) return false;
  // An empty name is passed as null, which asks for the directory parID itself instead of
  // something inside it.
  OSErr e = FS_MAKE_REF(spec->vRefNum, spec->parID, spec->name[0] ? spec->name : nullptr, ref);
  if (e == noErr) return true;
  // That something is missing is an ordinary answer for callers that only test for it, so only
  // other errors are logged.
  if (!not_found(e)) QX_CORE_MESSAGE(QXP("PBMakeFSRefSync Error"), e, spec->name, kModule, 0, kQX_MSG_KIND_ERROR);
  return false;
}

Boolean _QX_FS_OBJ_MAC_FINDVOLUME(ConstStringPtr name, FT_SPEC *out) {
  if (!name || !name[0]) return false;
  s16 vref = 0;
  if (find_mounted_volume(name, &vref)) {
    // Only the volume number is set; the directory and name in out stay as the caller left them. A
    // null out turns the call into a plain test.
    if (out) out->vRefNum = vref;
    return true;
  }
  // A share this program mounted counts only while the system still lists it, so that no
  // spec is made on volume 0 once it is gone.
  return false;
}

Boolean _QX_FS_OBJ_IS_LOCAL_HOST(ConstStringPtr host) {
  if (!host || !host[0]) return false;
  Str255 v;
  // The host is compared as text with the machine's stored address and then its stored name; no
  // lookup is made, so another name for the same machine does not match.
  if (QX_CORE_VAR_GET_STRING(kQX_CORE_VAR_HOST_ADDRESS, v) && v[0] && STR_COMPARE(v, host) == 0) return true;
  if (QX_CORE_VAR_GET_STRING(kQX_CORE_VAR_HOST_NAME, v) && v[0] && STR_COMPARE(v, host) == 0) return true;
  return false;
}

// ---------------------------------------------------------------- paths

Boolean QX_FS_OBJ_FSPEC_FROM_PATHNAME(FT_SPEC *out, ConstStringPtr path) {
  if (!out || !path || !path[0]) return false;
  // Example: for "Disk:a:b.txt" the volume is Disk, "a" is followed by ':' and becomes parID, and
  // "b.txt" stays in name. "Disk:a:" ends with an empty name and so stands for the folder. On
  // failure out holds whatever had been reached.
  out->vRefNum = 0;
  out->parID = fsRtDirID;
  out->name[0] = 0;
  const int len = path[0];
  int i = 1;
  while (i <= len && path[i] != ':') ++i;
  Str255 vol;
  vol[0] = u8(i - 1);
  std::memcpy(vol + 1, path + 1, std::size_t(i - 1));
  if (!_QX_FS_OBJ_MAC_FINDVOLUME(vol, out)) return false;
  int pos = i + 1;  // after the volume's ':'
  while (pos <= len) {
    int j = pos;
    while (j <= len && path[j] != ':') ++j;
    if (j == pos) return false;  // "::" would climb; not a path this layer writes
    Str255 comp;
    comp[0] = u8(j - pos);
    std::memcpy(comp + 1, path + pos, std::size_t(j - pos));
    const bool folder = j <= len;  // followed by ':'
    // The name is stored before the lookup, so that when the last item is missing out already
    // holds its parent and its name.
    pstr::copy(out->name, comp);
    FS_REF r;
    OSErr e = FS_MAKE_REF(out->vRefNum, out->parID, comp, &r);
    if (e != noErr) {
      // A missing last item is still a place to create it in.
      return !folder && e == fnfErr;
    }
    if (folder) {
      if (!r.isFolder) return false;
      // The walk moves into the folder: its ID becomes the directory for the next component, and
      // the name is emptied in case the path ends here.
      out->parID = r.nodeID;
      out->name[0] = 0;
    }
    pos = j + 1;
  }
  return true;
}

Boolean QX_FS_OBJ_FSPEC_TO_PATHNAME(const FT_SPEC *spec, StringPtr path) {
  if (!path) return false;
  // Both bytes are cleared, so the result is empty when read as a length-prefixed string and as a
  // C string.
  path[0] = 0;
  path[1] = 0;
  if (!spec) return false;
  // Only the folder is resolved on disk. The item's name is added at the end unchecked, so a path
  // can be made for a file that does not exist yet.
  FT_SPEC folder = folder_of(spec);
  FS_REF r;
  if (!_QX_FS_OBJ_MAC_FSPEC2FSREF(&folder, &r)) return false;
  // The terminator after the text must fit the caller's 256 bytes: at most 254 characters.
  constexpr std::size_t kMax = 254;
  std::string acc;
  // The path is built from the inside out: "b:", then "a:b:", then "Disk:a:b:". The walk ends at
  // the root directory. Every round adds at least a ':', so the length test also stops a chain of
  // parents that never reaches the root.
  for (int depth = 0; depth < 4096; ++depth) {
    std::string part = pstr::text(r.name) + ":" + acc;
    if (part.size() > kMax) return false;
    acc = part;
    if (r.nodeID == fsRtDirID || r.parentID == fsRtParID) break;
    FS_REF up;
    if (FS_MAKE_REF(spec->vRefNum, r.parentID, nullptr, &up) != noErr) return false;
    r = up;
  }
  // For a folder spec this adds nothing and the path keeps its closing ':', which
  // QX_FS_OBJ_FSPEC_FROM_PATHNAME needs to read it as a folder.
  acc += pstr::text(spec->name);
  if (acc.size() > kMax) return false;
  pstr::set_whole(path, acc);
  path[acc.size() + 1] = 0;
  return true;
}

// ---------------------------------------------------------------- object URLs

u8 _QX_FS_OBJ_OBJURL_KEY_LETTER(u32 key) { return (key >= 1 && key <= 18) ? u8(kKeyLetters[key]) : 0; }

Boolean QX_FS_OBJ_OBJURL_GET_VAL(const char *url, u32 key, u32 form, StringPtr value) {
  if (!value) return false;
  value[0] = 0;
  const u8 letter = _QX_FS_OBJ_OBJURL_KEY_LETTER(key);
  if (!url || !letter) return false;
  UrlPart p;
  // A value over 255 characters is refused, not cut short, since a shortened path or name would
  // point at something else.
  if (!find_part(url, url_length(url), letter, &p) || p.too_long) return false;
  // Only these three keys hold paths or names with ':' inside, so only they are translated: "a:b"
  // becomes "a\b" in the Windows form. The others are returned as written.
  if (key == kQX_OBJURL_FILE || key == kQX_OBJURL_PATH || key == kQX_OBJURL_LOCAL_PATH) {
    const char sep = char(form_separator(form));
    for (char &ch : p.text)
      if (ch == ':') ch = sep;
  }
  pstr::set_whole(value, p.text);
  // A part with an empty value gives false, the same as a missing part.
  return value[0] != 0;
}

Boolean QX_FS_OBJ_OBJURL_SET_VAL(char *url, u32 key, ConstStringPtr value, u32 capacity) {
  const u8 letter = _QX_FS_OBJ_OBJURL_KEY_LETTER(key);
  if (!url || !value || !letter) return false;
  // These three keys can be read from a URL but not set through this call.
  if (key == kQX_OBJURL_ORIGIN || key == kQX_OBJURL_KEY_Y || key == kQX_OBJURL_EXTENSION) return false;
  const std::string v = pstr::text(value);
  // Passwords live in the credentials store, never in the text.
  if (key == kQX_OBJURL_PASSWORD && !v.empty()) return false;
  if (!value_is_writable(v)) return false;
  const std::size_t cap = capacity < kQX_OBJURL_CAPACITY ? capacity : kQX_OBJURL_CAPACITY;
  if (cap == 0) return false;
  const std::size_t n = strnlen(url, cap);
  if (n >= cap) return false;  // not terminated inside its field
  // All editing is done on a copy, and url is written only after the last check, so a refused call
  // leaves it as it was.
  std::string s(url, n);
  UrlPart p;
  // An existing part keeps its place and an empty value removes it whole. Setting v to "X" in
  // "[v=Disk]" replaces the 4 characters from index 3 and gives "[v=X]"; setting it to "" erases
  // all 8.
  if (find_part(url, n, letter, &p)) {
    if (!v.empty())
      s.replace(p.value, p.close - p.value, v);
    else
      s.erase(p.open, p.close - p.open + 1);
  } else {
    if (key == kQX_OBJURL_PASSWORD) return true;  // nothing to remove
    s += '[';
    s += char(letter);
    s += '=';
    s += v;
    s += ']';
  }
  // The extra 1 is for the terminator.
  if (s.size() + 1 > cap) return false;
  // A text whose last part is never closed would swallow an appended one: refuse rather
  // than write what cannot be read back.
  if (!v.empty()) {
    UrlPart check;
    if (!find_part(s.data(), s.size(), letter, &check) || check.text != v) return false;
  }
  std::memcpy(url, s.data(), s.size());
  url[s.size()] = 0;
  return true;
}

Boolean QX_FS_OBJ_OBJURL_FROM_FSPEC(const FT_SPEC *spec, char *url, u32 mode, u32 capacity) {
  if (!url) return false;
  const std::size_t cap = capacity < kQX_OBJURL_CAPACITY ? capacity : kQX_OBJURL_CAPACITY;
  // The URL is emptied at the start, so each later failure leaves an empty text instead of half a
  // URL.
  if (cap) url[0] = 0;
  if (!spec || cap == 0 || _QX_FS_OBJ_SPEC_VALIDATE(spec) == 0) return false;
  std::string s;
  // Appends one part, or answers false for a value that would not read back. The caller then gives
  // up entirely, because a URL without that part would name another object.
  auto add = [&](char letter, const std::string &v) {
    if (!value_is_writable(v)) return false;
    s += '[';
    s += letter;
    s += '=';
    s += v;
    s += ']';
    return true;
  };
  if (mode == 0 || mode == 1) {
    Str255 name;
    if (QX_FS_OBJ_GET_PROPERTY(spec, kQX_FS_PROP_NAME, name) && name[0] && !add('f', pstr::text(name))) return false;
  }
  Str255 vol;
  if (FT_VOLNAME_FROM_VREF(spec, vol) == noErr || FT_VOLNAME_FROM_VREF(spec, vol) == noErr) {
    if (vol[0] && !add('v', pstr::text(vol))) return false;
  }
  const u32 kind = QX_FS_OBJ_KIND(spec);
  if (kind == kQX_FS_OBJ_KIND_ITEM || kind == kQX_FS_OBJ_KIND_FOLDER) {
    FT_SPEC folder = folder_of(spec);
    Str255 path;
    // A folder path that cannot be written would make the URL point at the volume's root.
    if (!QX_FS_OBJ_FSPEC_TO_PATHNAME(&folder, path)) return false;
    std::string p = pstr::text(path);
    // The volume already has its own part, so its name is cut off here: "Disk:a:b:" becomes "a:b:"
    // and then "a:b". For the root folder nothing is left and no 'l' part is written.
    std::size_t colon = p.find(':');
    p = colon == std::string::npos ? std::string() : p.substr(colon + 1);
    if (!p.empty() && p.back() == ':') p.pop_back();
    if (!p.empty() && !add('l', p)) return false;
  }
  if (s.empty() || s.size() + 1 > cap) return false;
  std::memcpy(url, s.data(), s.size());
  url[s.size()] = 0;
  return true;
}

u32 QX_FS_OBJ_OBJURL_GET_PATHNAME2(const char *url, u32 form, StringPtr path, Boolean with_name, Boolean use_b) {
  // The path is emptied before anything is tested, so every early return leaves it empty.
  if (path) path[0] = 0;
  if (!url || !path) return kQX_OBJURL_LOC_NONE;
  // A form of 0 means the colon form; anything above the POSIX form is refused.
  if (form == 0) form = kQX_OBJURL_FORM_COLON;
  if (form > kQX_OBJURL_FORM_POSIX) return kQX_OBJURL_LOC_NONE;
  const u32 vkey = use_b ? kQX_OBJURL_KEY_B : kQX_OBJURL_VOLUME;
  const std::string sep(1, char(form_separator(form)));
  std::string host = url_value(url, kQX_OBJURL_HOST);
  bool local = _QX_FS_OBJ_IS_LOCAL_HOST(cstr(host));
  const std::string vname = url_value(url, vkey);
  const std::string origin = url_value(url, kQX_OBJURL_ORIGIN);
  std::string base, sub;
  u32 result = kQX_OBJURL_LOC_NONE;

  auto mounted = [](const std::string &name) {
    FT_SPEC probe{};
    return !name.empty() && _QX_FS_OBJ_MAC_FINDVOLUME(cstr(name), &probe);
  };

  // An origin takes precedence over volume, host and shares. If it begins with '1', the home
  // directory is the base and the 'l' part is taken below it.
  if (!origin.empty()) {
    if (origin[0] == '1') {
      Str255 home;
      if (QX_FS_OBJ_FSPEC_TO_PATHNAME(QX_CORE_GET_HOMEDIR(), home)) {
        base = pstr::text(home);
        // The closing ':' is dropped because a separator is put in front of sub when the parts are
        // joined.
        if (!base.empty() && base.back() == ':') base.pop_back();
      }
      sub = url_value(url, kQX_OBJURL_LOCAL_PATH, form);
    }
    result = kQX_OBJURL_LOC_LOCAL;
  } else if (form == kQX_OBJURL_FORM_COLON) {
    // A volume of that name mounted here wins over a host that is not this machine: the URL is
    // then treated as local.
    if (!local && mounted(vname)) {
      host.clear();
      local = true;
    }
    if ((host.empty() || local) && !vname.empty()) {
      base = vname;
      sub = url_value(url, kQX_OBJURL_LOCAL_PATH, form);
      result = kQX_OBJURL_LOC_LOCAL;
    } else {
      // The shares are tried in the order n, a, s, and the first one mounted is used. Below a
      // share the path comes from the 'p' part, below a volume from the 'l' part.
      for (u32 k : {kQX_OBJURL_NFS_EXPORT, kQX_OBJURL_AFP_VOLUME, kQX_OBJURL_SMB_SHARE}) {
        std::string share = url_value(url, k);
        if (mounted(share)) {
          base = share;
          sub = url_value(url, kQX_OBJURL_PATH, form);
          result = kQX_OBJURL_LOC_SHARE;
          break;
        }
      }
      if (result == kQX_OBJURL_LOC_NONE) return kQX_OBJURL_LOC_NONE;
    }
  } else if (form == kQX_OBJURL_FORM_WINDOWS) {
    const std::string share = url_value(url, kQX_OBJURL_SMB_SHARE);
    // Without an SMB share there is nothing to reach on another machine, so the URL counts as
    // local whatever host it names.
    if (!local) local = share.empty();
    result = kQX_OBJURL_LOC_SERVER;
    const std::string drive = url_value(url, kQX_OBJURL_DRIVE);
    bool done = false;
    if (!drive.empty() && (host.empty() || local)) {
      base = drive + ":";
      sub = url_value(url, kQX_OBJURL_LOCAL_PATH, form);
      std::string probe = base + "\\" + (sub.empty() ? "" : sub + "\\");
      FT_SPEC ps{};
      // The drive path counts as local only if it can be resolved and exists. Otherwise the drive
      // text stays as the base, the result becomes a share, and the network path below may still
      // replace it.
      if (probe.size() <= 255 && QX_FS_OBJ_FSPEC_FROM_PATHNAME(&ps, cstr(probe)) && QX_FS_OBJ_EXISTS(&ps)) {
        result = kQX_OBJURL_LOC_LOCAL;
        done = true;
      } else {
        result = kQX_OBJURL_LOC_SHARE;
      }
    }
    // Host "srv", share "pub" and path "a:b" give "\\srv\pub\a\b".
    if (!done && !share.empty() && !host.empty()) {
      base = "\\\\" + host + "\\" + share;
      sub = url_value(url, kQX_OBJURL_PATH, form);
    }
  } else {  // POSIX
    const std::string afp = url_value(url, kQX_OBJURL_AFP_VOLUME);
    // A volume name is used without asking whether it is mounted, so "[v=Disk][l=a:b]" gives
    // "/Volumes/Disk/a/b" in any case. An AFP share is used only when it is mounted.
    if (!vname.empty()) {
      base = "/Volumes/" + vname;
      sub = url_value(url, kQX_OBJURL_LOCAL_PATH, form);
      result = kQX_OBJURL_LOC_LOCAL;
    } else if (mounted(afp)) {
      base = "/Volumes/" + afp;
      sub = url_value(url, kQX_OBJURL_PATH, form);
      result = kQX_OBJURL_LOC_SHARE;
    } else {
      return kQX_OBJURL_LOC_NONE;
    }
  }

  std::string out = base;
  // sub was already translated to the form's separator by url_value, so only the joint between the
  // pieces is added here.
  if (!sub.empty()) out += sep + sub;
  if (with_name) {
    const std::string f = url_value(url, kQX_OBJURL_FILE, form);
    // The extension belongs to the file name and is left out when there is no 'f' part.
    if (!f.empty()) {
      out += sep + f;
      const std::string e = url_value(url, kQX_OBJURL_EXTENSION);
      if (!e.empty()) out += "." + e;
    }
  }
  if (out.empty() || !pstr::set_whole(path, out)) return kQX_OBJURL_LOC_NONE;
  return result;
}

Boolean QX_FS_OBJ_OBJURL_TO_FSPEC(const char *url, FT_SPEC *spec, u32 flags, u32 name_mode) {
  if (!url || !url[0] || !spec) return false;
  std::memset(spec, 0, sizeof *spec);
  // Mounting comes before the path is built, because a share is accepted only while it is in the
  // list of volumes. The result is not tested here: if the share is still absent, no path is found
  // for it.
  if (flags & kQX_OBJURL_MOUNT) _QX_FS_OBJ_MOUNT_SHARE(url);
  Str255 path;
  if (QX_FS_OBJ_OBJURL_GET_PATHNAME2(url, kQX_OBJURL_FORM_COLON, path, false, (flags & kQX_OBJURL_USE_B) != 0)) {
    // The path asked for has no file name, so its last component is a folder. The closing ':'
    // makes the parser step into it instead of leaving it in name. At 255 characters there is no
    // room for it and the call fails.
    if (path[path[0]] != ':') {
      if (path[0] == 255) return false;
      path[++path[0]] = ':';
    }
    if (!QX_FS_OBJ_FSPEC_FROM_PATHNAME(spec, path)) return false;
    // The file name is added after the folder has been resolved, so the file itself may be missing
    // unless kQX_OBJURL_MUST_EXIST is given.
    if (name_mode == 1)
      QX_FS_OBJ_OBJURL_GET_VAL(url, kQX_OBJURL_FILE, kQX_OBJURL_FORM_COLON, spec->name);
    else
      spec->name[0] = 0;
  }
  if ((flags & kQX_OBJURL_MUST_EXIST) && !QX_FS_OBJ_EXISTS(spec)) return false;
  // When no path was found, spec is still all zero from the start and this gives false.
  return _QX_FS_OBJ_SPEC_VALIDATE(spec) != 0;
}

namespace {
// (host, share, user) of a URL's share: the share is the first of n, a and s given.
bool share_key(const char *url, Str255 host, Str255 share, Str255 user) {
  QX_FS_OBJ_OBJURL_GET_VAL(url, kQX_OBJURL_HOST, kQX_OBJURL_FORM_COLON, host);
  share[0] = 0;
  for (u32 k : {kQX_OBJURL_NFS_EXPORT, kQX_OBJURL_AFP_VOLUME, kQX_OBJURL_SMB_SHARE})
    if (QX_FS_OBJ_OBJURL_GET_VAL(url, k, kQX_OBJURL_FORM_COLON, share)) break;
  QX_FS_OBJ_OBJURL_GET_VAL(url, kQX_OBJURL_USER, kQX_OBJURL_FORM_COLON, user);
  // Host and share are required to name an entry; the user may be empty.
  return host[0] && share[0];
}
}  // namespace

Boolean QX_FS_OBJ_OBJURL_SET_PASSWORD(const char *url, ConstStringPtr password) {
  Str255 host, share, user;
  if (!url || !share_key(url, host, share, user)) return false;
  // An empty or null password removes the stored entry instead of storing an empty one.
  if (!password || !password[0]) return CRED_REMOVE(host, share, user) == noErr;
  return CRED_STORE(host, share, user, password) == noErr;
}

Boolean QX_FS_OBJ_OBJURL_STORE_PASSWORD(char *url) {
  if (!url) return false;
  Str255 pw;
  const std::size_t n = url_length(url);
  if (n >= kQX_OBJURL_CAPACITY) return false;
  UrlPart p;
  // A URL without a password part needs no work and counts as success.
  if (!find_part(url, n, 'w', &p)) return true;
  pstr::set_whole(pw, p.text.substr(0, 255));
  bool stored = !pw[0] || QX_FS_OBJ_OBJURL_SET_PASSWORD(url, pw);
  secret::wipe(pw, sizeof pw);
  // The store comes before the removal, so that after a failure the password is still in the URL
  // and not lost.
  if (!stored) return false;
  // Remove every password part, not only the first.
  while (find_part(url, url_length(url), 'w', &p)) {
    // The length takes in the terminator. For "[w=x][f=a]" the total is 10 and close is 4, so 6
    // bytes move: the 5 of "[f=a]" and the zero.
    std::memmove(url + p.open, url + p.close + 1, url_length(url) - p.close);
  }
  return true;
}

// ---------------------------------------------------------------- iterators

QX_FS_ITERATOR *QX_FS_OBJ_ITERATOR_BEGIN(const FT_SPEC *folder, u32 filter, u32 *count, u32 reserved1,
                                         u32 reserved2) {
  if (count) *count = 0;
  if (!folder) return nullptr;
  FS_REF ref;
  if (!_QX_FS_OBJ_MAC_FSPEC2FSREF(folder, &ref)) return nullptr;
  if (!ref.isFolder) return nullptr;
  // The block must be cleared: the arrays, their count and their capacity start at zero, and
  // grow_arrays and QX_FS_OBJ_ITERATOR_END depend on that.
  auto *it = static_cast<QX_FS_ITERATOR *>(MEM_NEW_PTR(sizeof(QX_FS_ITERATOR), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!it) return nullptr;
  it->folderRef = static_cast<FS_REF *>(MEM_NEW_PTR(sizeof(FS_REF), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!it->folderRef) {
    MEM_DISPOSE_PTR(&it);
    return nullptr;
  }
  *it->folderRef = ref;
  it->folder = *folder;
  it->filter = filter;
  it->reserved1 = reserved1;
  it->reserved2 = reserved2;
  if (OSErr e = FS_OPEN_ITERATOR(&ref, &it->iterator)) {
    QX_CORE_MESSAGE(QXP("FSOpenIterator Error"), e, folder->name, kModule, 0, kQX_MSG_KIND_ERROR);
    // The iterator never opened, so the two blocks are freed by hand here. Once it is open,
    // failures go through QX_FS_OBJ_ITERATOR_END, which closes it as well.
    MEM_DISPOSE_PTR(&it->folderRef);
    MEM_DISPOSE_PTR(&it);
    return nullptr;
  }
  // The count is the folder's own number of items, taken before any filter, so
  // QX_FS_OBJ_ITERATOR_NEXT may return fewer. It is read only when asked for.
  if (count) {
    FS_CAT_INFO ci;
    if (OSErr e = FS_GET_CAT_INFO(&ref, kFS_CAT_VALENCE, &ci)) {
      QX_CORE_MESSAGE(QXP("FSGetCatalogInfo"), e, folder->name, kModule, 0, kQX_MSG_KIND_ERROR);
      QX_FS_OBJ_ITERATOR_END(&it);
      return nullptr;
    }
    *count = ci.valence;
  }
  return it;
}

Boolean QX_FS_OBJ_ITERATOR_NEXT(QX_FS_ITERATOR *it, FT_SPEC *spec, FT_FINFO *info, Boolean *changed, u32 *kind) {
  if (!it || !it->iterator || !spec) return false;
  // Entries are fetched one by one, and the loop passes over those the filter rejects, so one call
  // may read several.
  for (;;) {
    u32 actual = 0;
    bool ch = false;
    FS_CAT_INFO ci;
    FS_REF ref;
    OSErr e = FS_GET_CATALOG_INFO_BULK(it->iterator, 1, &actual, &ch, kFS_CAT_FINDER, &ci, &ref);
    // The flag is only ever raised, never cleared, so that it adds up over many calls. The caller
    // must set it to false before the first.
    if (changed && ch) *changed = true;
    // The end of the folder and an error both give false; the caller cannot tell them apart.
    if (e != noErr || actual == 0) return false;
    const bool folder = (ci.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    const u16 finder = ci.finderInfo.flags;
    const bool invisible = (finder & kIsInvisible) != 0;
    // name[0] is the length and name[1] the first character, so names starting with a dot are
    // hidden along with those marked invisible.
    if (!(it->filter & kQX_FS_ITER_SHOW_HIDDEN) && (invisible || (ref.name[0] && ref.name[1] == '.'))) continue;
    if ((it->filter & kQX_FS_ITER_FILES_ONLY) && folder) continue;
    if ((it->filter & kQX_FS_ITER_FOLDERS_ONLY) && !folder) continue;
    std::memset(spec, 0, sizeof *spec);
    spec->vRefNum = ci.volume;
    // A folder is returned as its own directory ID with an empty name, a file as its parent's ID
    // and its name. These are the shapes QX_FS_OBJ_KIND tells apart.
    if (folder) {
      spec->parID = ci.nodeID;
    } else {
      spec->parID = ci.parentDirID;
      pstr::copy(spec->name, ref.name);
    }
    if (kind) *kind = folder ? kQX_FS_OBJ_KIND_FOLDER : kQX_FS_OBJ_KIND_ITEM;
    if (info) {
      info->type = ci.finderInfo.type;
      info->creator = ci.finderInfo.creator;
      info->v = ci.finderInfo.location.v;
      info->h = ci.finderInfo.location.h;
      info->reserved = ci.finderInfo.reserved;
      u16 f = 0;
      if (folder) {
        f |= kQX_FS_INFO_FOLDER;
        // A folder's type is overwritten with a fixed value, so callers can recognise it by type
        // as well as by flag.
        info->type = kFT_TYPE_FOLDER;
      }
      if (finder & kIsAlias) f |= kQX_FS_INFO_ALIAS;
      if (invisible) f |= kQX_FS_INFO_INVISIBLE;
      if (ci.nodeFlags & (kFSNodeForkOpenMask | kFSNodeDataOpenMask | kFSNodeResOpenMask)) f |= kQX_FS_INFO_OPEN;
      if (ci.nodeFlags & kFSNodeLockedMask) f |= kQX_FS_INFO_LOCKED;
      info->flags = f;
    }
    return true;
  }
}

Boolean QX_FS_OBJ_ITERATOR_END(QX_FS_ITERATOR **it) {
  if (!it || !*it) return false;
  QX_FS_ITERATOR *p = *it;
  bool ok = true;
  if (p->iterator) {
    // A failed close is logged and reported in the result, but the memory is still released.
    if (OSErr e = FS_CLOSE_ITERATOR(&p->iterator)) {
      QX_CORE_MESSAGE(QXP("FSCloseIterator Error"), e, p->folder.name, kModule, 0, kQX_MSG_KIND_ERROR);
      ok = false;
    }
  }
  // These are null after QX_FS_OBJ_ITERATOR_GET_ALL, which gives its arrays away, so nothing the
  // caller holds is freed here.
  MEM_DISPOSE_PTR(&p->specs);
  MEM_DISPOSE_PTR(&p->infos);
  MEM_DISPOSE_PTR(&p->folderRef);
  MEM_DISPOSE_PTR(it);
  return ok;
}

u32 QX_FS_OBJ_ITERATOR_GET_ALL(QX_FS_ITERATOR *it, const FT_SPEC *folder, FT_SPEC **specs, FT_FINFO **infos,
                               u32 filter, Boolean *changed) {
  if (!specs) return 0;
  *specs = nullptr;
  if (infos) *infos = nullptr;
  // With neither an iterator nor a folder, the list comes from FT_GET_FILES, and filter is not
  // used.
  if (!folder && !it) {
    FT_FINFO *all = nullptr;
    u32 n = FT_GET_FILES(nullptr, specs, &all, false);
    if (infos)
      *infos = all;
    else
      MEM_DISPOSE_PTR(&all);
    return n;
  }
  QX_FS_ITERATOR *own = nullptr;
  // filter applies only to an iterator opened here. One passed in keeps the filter it was begun
  // with, and stays open for its owner to end.
  if (!it) {
    own = QX_FS_OBJ_ITERATOR_BEGIN(folder, filter, nullptr, 0, 0);
    if (!own) return 0;
    it = own;
  }
  FT_SPEC s;
  FT_FINFO f;
  while (QX_FS_OBJ_ITERATOR_NEXT(it, &s, &f, changed, nullptr)) {
    // When memory runs out the walk stops, and the entries gathered so far are still returned.
    if (!grow_arrays(it)) break;
    it->specs[it->count] = s;
    it->infos[it->count] = f;
    it->count++;
  }
  const u32 n = it->count;
  if (n) {
    // The arrays grew in steps of 100, so the unused tail is given back. The result is not tested,
    // as the entries are in place before the resize.
    MEM_SET_SIZE_PTR(&it->specs, u32(n * sizeof(FT_SPEC)));
    MEM_SET_SIZE_PTR(&it->infos, u32(n * sizeof(FT_FINFO)));
    *specs = it->specs;
    if (infos)
      *infos = it->infos;
    else
      MEM_DISPOSE_PTR(&it->infos);
  } else {
    MEM_DISPOSE_PTR(&it->specs);
    MEM_DISPOSE_PTR(&it->infos);
  }
  // The arrays now belong to the caller, who must dispose of them. The iterator forgets them, so
  // that ending it does not free them and a later call starts with new ones.
  it->specs = nullptr;
  it->infos = nullptr;
  it->count = it->capacity = 0;
  if (own) QX_FS_OBJ_ITERATOR_END(&own);
  return n;
}

// ---------------------------------------------------------------- properties

void _QX_FS_OBJ_SET_WRITER_PROBE(u32 method) { gWriterProbe.store(method); }

bool _QX_FS_OBJ_LOCAL_WRITER(const char *path, bool *known) {
  if (known) *known = false;
  if (!path) return false;
  bool looked = false;
  OSErr e = writer_check(path, &looked);
  // The answer counts as known only if a method could look and gave a clear yes or no. After any
  // other error the result is false with known also false.
  if (known) *known = looked && (e == noErr || e == opWrErr);
  return e == opWrErr;
}

void _QX_FS_OBJ_SET_OPEN_STEP_PROC(QX_FS_OBJ_OPEN_STEP_PROC proc) { gOpenStep.store(proc); }

void _QX_FS_OBJ_FIRST_SEEN_RESET() {
  std::lock_guard<std::mutex> g(gFirstSeenLock);
  gFirstSeen.clear();
}

Boolean _QX_FS_OBJ_INFO(const FT_SPEC *spec, QXT_TIME *modified, QXT_TIME *created, QXT_TIME *accessed,
                        u64 *data_size, u64 *rsrc_size, u32 *kind, u8 *busy, u32 *item_count) {
  FS_REF ref;
  // If the spec cannot be resolved, no output is written at all. If reading the details fails
  // later, the sizes and kind are 0 and the rest is untouched.
  if (!_QX_FS_OBJ_MAC_FSPEC2FSREF(spec, &ref)) return false;
  // Only the groups of details needed for the requested outputs are asked for. The busy test needs
  // the dates even when the caller wants none of them.
  u32 want = 0;
  if (modified || created || accessed || busy) want |= kFS_CAT_DATES;
  if (data_size || busy) want |= kFS_CAT_DATA_SIZES;
  if (rsrc_size) want |= kFS_CAT_RSRC_SIZES;
  if (item_count) want |= kFS_CAT_VALENCE;
  if (data_size) *data_size = 0;
  if (rsrc_size) *rsrc_size = 0;
  if (kind) *kind = 0;
  FS_CAT_INFO ci;
  if (FS_GET_CAT_INFO(&ref, want, &ci) != noErr) return false;
  if (kind) *kind = (ci.nodeFlags & kFSNodeIsDirectoryMask) ? kQX_FS_OBJ_KIND_FOLDER : kQX_FS_OBJ_KIND_ITEM;
  if (busy) *busy = in_use(spec, ref, ci);
  if (item_count) *item_count = ci.valence;
  if (data_size) *data_size = ci.dataLogicalSize;
  if (rsrc_size) *rsrc_size = ci.rsrcLogicalSize;
  if (modified) date_to_local(ci.contentModDate, modified);
  if (created) date_to_local(ci.createDate, created);
  if (accessed) date_to_local(ci.accessDate, accessed);
  return true;
}

Boolean QX_FS_OBJ_GET_PROPERTY(const FT_SPEC *spec, u32 id, void *value) {
  if (!spec || !value) return false;
  // The id decides what value must point to: u64 for the sizes, u32 for item count, creator and
  // type, u8 for busy, QXT_TIME for the dates, and a Str255 for name and extension. Nothing checks
  // this.
  switch (id) {
    case kQX_FS_PROP_SIZE:
      return _QX_FS_OBJ_INFO(spec, nullptr, nullptr, nullptr, static_cast<u64 *>(value), nullptr, nullptr, nullptr,
                             nullptr);
    case kQX_FS_PROP_RSRC_SIZE:
      return _QX_FS_OBJ_INFO(spec, nullptr, nullptr, nullptr, nullptr, static_cast<u64 *>(value), nullptr, nullptr,
                             nullptr);
    case kQX_FS_PROP_ITEM_COUNT:
      return _QX_FS_OBJ_INFO(spec, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             static_cast<u32 *>(value));
    case kQX_FS_PROP_BUSY:
      return _QX_FS_OBJ_INFO(spec, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, static_cast<u8 *>(value),
                             nullptr);
    case kQX_FS_PROP_CREATED:
      return _QX_FS_OBJ_INFO(spec, nullptr, static_cast<QXT_TIME *>(value), nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
    case kQX_FS_PROP_MODIFIED:
      return _QX_FS_OBJ_INFO(spec, static_cast<QXT_TIME *>(value), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
    case kQX_FS_PROP_ACCESSED:
      return _QX_FS_OBJ_INFO(spec, nullptr, nullptr, static_cast<QXT_TIME *>(value), nullptr, nullptr, nullptr,
                             nullptr, nullptr);
    case kQX_FS_PROP_TOTAL_SIZE: {
      u64 *out = static_cast<u64 *>(value);
      const u32 kind = QX_FS_OBJ_KIND(spec);
      if (kind == kQX_FS_OBJ_KIND_ITEM) {
        u64 d = 0, r = 0;
        bool ok = _QX_FS_OBJ_INFO(spec, nullptr, nullptr, nullptr, &d, &r, nullptr, nullptr, nullptr);
        *out = ok ? d + r : 0;
        return ok;
      }
      if (kind != kQX_FS_OBJ_KIND_FOLDER) return false;
      *out = 0;
      FT_SPEC *items = nullptr;
      // The list covers one level, and a filter of 0 leaves out hidden entries. Subfolders are not
      // descended into, so files inside them are not added.
      u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, spec, &items, nullptr, 0, nullptr);
      for (u32 i = 0; i < n; ++i) {
        FS_REF ref;
        FS_CAT_INFO ci;
        if (FS_MAKE_REF(items[i].vRefNum, items[i].parID, items[i].name[0] ? items[i].name : nullptr, &ref) != noErr)
          continue;
        // An entry that vanished or cannot be read since the list was made is skipped; the total
        // is then that of the rest, and the call still succeeds.
        if (FS_GET_CAT_INFO(&ref, kFS_CAT_DATA_SIZES | kFS_CAT_RSRC_SIZES, &ci) != noErr) continue;
        *out += ci.dataLogicalSize + ci.rsrcLogicalSize;
      }
      MEM_DISPOSE_PTR(&items);
      return true;
    }
    case kQX_FS_PROP_CREATOR:
    case kQX_FS_PROP_TYPE: {
      FS_REF ref;
      FS_CAT_INFO ci;
      if (!_QX_FS_OBJ_MAC_FSPEC2FSREF(spec, &ref) || FS_GET_CAT_INFO(&ref, kFS_CAT_FINDER, &ci) != noErr) return false;
      *static_cast<u32 *>(value) = id == kQX_FS_PROP_CREATOR ? ci.finderInfo.creator : ci.finderInfo.type;
      return true;
    }
    case kQX_FS_PROP_NAME: {
      StringPtr out = static_cast<StringPtr>(value);
      const u32 kind = QX_FS_OBJ_KIND(spec);
      if (kind == kQX_FS_OBJ_KIND_ITEM) {
        pstr::copy(out, spec->name);
        return true;
      }
      // A folder spec has an empty name, so the name is read from disk through its ID. A spec with
      // only a volume has no name here.
      if (kind != kQX_FS_OBJ_KIND_FOLDER) return false;
      FS_REF ref;
      if (_QX_FS_OBJ_MAC_FSPEC2FSREF(spec, &ref))
        pstr::copy(out, ref.name);
      else
        pstr::copy(out, spec->name);
      return true;
    }
    case kQX_FS_PROP_EXTENSION: {
      StringPtr out = static_cast<StringPtr>(value);
      out[0] = 0;
      Str255 name;
      if (!QX_FS_OBJ_GET_PROPERTY(spec, kQX_FS_PROP_NAME, name)) return false;
      // Only extensions of 2 to 4 characters are accepted. out may hold text even when the answer
      // is false, so callers must go by the result.
      return _FT_NAME_EXTENSION(name, out, 5) && out[0] >= 2 && out[0] <= 4;
    }
    default:
      return false;
  }
}

Boolean QX_FS_OBJ_SET_PROPERTY(const FT_SPEC *spec, u32 id, const void *value_ptr, u32 value, u32 reserved) {
  (void)reserved;
  if (!spec) return false;
  switch (id) {
    case kQX_FS_PROP_SIZE:
      return true;
    case kQX_FS_PROP_CREATOR:
    case kQX_FS_PROP_TYPE: {
      // The pointer takes precedence; value is used only when it is null.
      const u32 v = value_ptr ? *static_cast<const u32 *>(value_ptr) : value;
      FS_REF ref;
      FS_CAT_INFO ci;
      // The Finder information is written back as a block, so it is read first to keep the fields
      // that are not being changed.
      if (!_QX_FS_OBJ_MAC_FSPEC2FSREF(spec, &ref) || FS_GET_CAT_INFO(&ref, kFS_CAT_FINDER, &ci) != noErr) return false;
      if (id == kQX_FS_PROP_CREATOR)
        ci.finderInfo.creator = v;
      else
        ci.finderInfo.type = v;
      return FS_SET_CAT_INFO(&ref, kFS_CAT_FINDER, &ci) == noErr;
    }
    case kQX_FS_PROP_LOCKED: {
      // Through the pointer the lock state is a single byte, unlike the u32 read for creator and
      // type.
      const bool want = (value_ptr ? *static_cast<const u8 *>(value_ptr) : value) != 0;
      FS_REF ref;
      FS_CAT_INFO ci;
      if (!_QX_FS_OBJ_MAC_FSPEC2FSREF(spec, &ref) || FS_GET_CAT_INFO(&ref, 0, &ci) != noErr) return false;
      const bool locked = (ci.nodeFlags & kFSNodeLockedMask) != 0;
      // Nothing is written when the state is already right. That also lets the line below use an
      // exclusive or: the bit is known to be wrong, so flipping it sets it right and leaves the
      // other flags alone.
      if (locked == want) return true;
      ci.nodeFlags = u16(ci.nodeFlags ^ kFSNodeLockedMask);
      return FS_SET_CAT_INFO(&ref, kFS_CAT_SET_LOCK, &ci) == noErr;
    }
    default:
      return false;
  }
}
