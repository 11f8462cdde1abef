// A file layer under the engine that fails the n-th write or flush, or every write from the
// n-th on (a full disk), or cuts everything after the n-th write: writes, length changes,
// replacements, removals and moves count as writes; after the cut none of them reaches the disk
// and each answers false. It also counts the bytes read from record files (".dat").
//
// The cuts: kCut keeps every write issued before it (the process died, the system wrote its
// pages). kPowerCut loses, when Remove() ends the run, whatever was not flushed: a file's bytes
// and length since its last flush, a removal, move or replacement among several since its
// folder's last flush (a replacement alone flushes itself; a flush keeps a new file's name, as
// ext4 and xfs do). kTornPage is a power cut in which the lengths of the files reached the disk but not
// their bytes: a file that grew keeps its new length and reads zeros past what was flushed,
// and one cut short in place keeps what was flushed up to its new length. kPowerCutRecordsKept
// is a power cut after the system wrote back every page of the record files (".dat") and none
// of the other files': the bytes of the record files as the process left them, the rest (and
// every name made, removed or moved) as flushed.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "fs.h"
#include "qx_files_io.h"
#include "zeb_file.h"

namespace zeb_test {

struct FaultyFiles {
  enum Mode { kCount, kFailWrite, kFailWritesFrom, kFailSync, kCut, kPowerCut, kTornPage, kPowerCutRecordsKept };
  static inline Mode mode = kCount;
  static inline long at = -1;  // the write or flush (from 0) that fails or is the last kept
  static inline long writes = 0, syncs = 0;
  static inline bool dead = false;
  static inline u64 recordBytesRead = 0;
  static inline std::set<FT_FILEREF *> recordFiles;

  // What a power cut leaves of a path changed since it was flushed.
  struct Durable {
    bool exists = false;
    std::string bytes;
    bool bytesPending = false;  // written since flushed (else only removed or moved)
    bool inPlace = false;       // written or cut through an open reference since flushed
  };
  static inline std::map<std::string, Durable> durable;
  static inline std::map<FT_FILEREF *, std::string> pathOf;

  static void Install(Mode m, long n) {
    mode = m;
    at = n;
    writes = syncs = 0;
    dead = false;
    recordBytesRead = 0;
    recordFiles.clear();
    durable.clear();
    pathOf.clear();
    static const ZEB_FILE_OPS ops{open,   read,   write, eof,       set_eof, sync,           close,
                                  replace, remove, move, will_need, nullptr, nullptr, replace_all,
                                  sync_folder, sync_all};
    ZEB_FILE_INSTALL(&ops);
  }
  // Ends the run; in the power-cut modes the power goes first.
  static void Remove() {
    ZEB_FILE_INSTALL(nullptr);
    if (PowerCut()) LoseUnflushed();
    durable.clear();
    pathOf.clear();
  }
  static bool PowerCut() { return mode == kPowerCut || mode == kTornPage || mode == kPowerCutRecordsKept; }
  static const char *Name(Mode m) {
    return m == kCut ? "cut" : m == kPowerCut ? "power cut" : m == kTornPage ? "torn page" : "power cut, records kept";
  }

  // Whether the next write may go through.
  static bool Write() {
    if (dead) return false;
    const long n = writes++;
    if (mode == kFailWrite && n == at) return false;
    if (mode == kFailWritesFrom && n >= at) return false;
    if ((mode == kCut || PowerCut()) && n >= at) {
      dead = true;
      return false;
    }
    return true;
  }
  static const ZEB_FILE_OPS &D() { return ZEB_FILE_DEFAULT(); }

  // ---- what was flushed
  static std::string PathOf(const FT_SPEC *s) {
    std::string p;
    FS_ITEM_TO_UNIX_PATH(s->vRefNum, s->parID, s->name, p);
    return p;
  }
  static std::string PathOf(FT_FILEREF *r) {
    auto it = pathOf.find(r);
    if (it != pathOf.end()) return it->second;
    FS_REF ref;
    std::string p;
    if (r && FS_GET_FORK_REF(r->forkRef, &ref) == noErr) FS_REF_TO_UNIX_PATH(&ref, p);
    return pathOf[r] = p;
  }
  // The path as it stands, taken as flushed, before its first change since then.
  static Durable &Keep(const std::string &p) {
    auto it = durable.find(p);
    if (it != durable.end()) return it->second;
    Durable d;
    std::ifstream in(p, std::ios::binary);
    d.exists = bool(in) && std::filesystem::is_regular_file(p);
    if (d.exists) d.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return durable[p] = d;
  }
  static void Changing(const std::string &p) {
    if (!PowerCut() || p.empty()) return;
    Durable &d = Keep(p);
    d.bytesPending = d.inPlace = true;
  }
  static void Flushed(const std::string &p) {
    if (PowerCut()) durable.erase(p);
  }
  static void LoseUnflushed() {
    std::error_code ec;
    for (const auto &[p, d] : durable) {
      // Pages written back in place; a name made, removed or moved is not.
      if (mode == kPowerCutRecordsKept && p.ends_with(".dat") && d.exists && d.inPlace && std::filesystem::exists(p))
        continue;
      if (!d.exists) {
        std::filesystem::remove(p, ec);
        continue;
      }
      std::string bytes = d.bytes;
      const auto now = std::filesystem::file_size(p, ec);
      if (mode == kTornPage && !ec && (now > bytes.size() || d.inPlace)) bytes.resize(size_t(now), '\0');
      std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
    durable.clear();
  }

  // ---- the operations
  static bool open(const FT_SPEC *s, bool w, FT_FILEREF **r) {
    // A file made here is not there after a power cut until it is flushed.
    if (w && PowerCut() && !dead && !std::filesystem::exists(PathOf(s))) Keep(PathOf(s));
    if (!D().open(s, w, r)) return false;
    const std::string name(reinterpret_cast<const char *>(s->name + 1), s->name[0]);
    if (name.size() > 4 && name.ends_with(".dat")) recordFiles.insert(*r);
    return true;
  }
  static bool read(FT_FILEREF *r, u64 p, u32 c, void *b) {
    if (recordFiles.count(r)) recordBytesRead += c;
    return D().read(r, p, c, b);
  }
  static bool write(FT_FILEREF *r, u64 p, u32 c, const void *b) {
    if (!Write()) return false;
    Changing(PathOf(r));
    return D().write(r, p, c, b);
  }
  static u64 eof(FT_FILEREF *r) { return D().eof(r); }
  static bool set_eof(FT_FILEREF *r, u64 e) {
    if (!Write()) return false;
    Changing(PathOf(r));
    return D().set_eof(r, e);
  }
  static bool sync(FT_FILEREF *r) {
    if (dead) return false;
    const long n = syncs++;
    if (mode == kFailSync && n == at) return false;
    if (!D().sync(r)) return false;
    Flushed(PathOf(r));
    return true;
  }
  // One after the other, each a flush of its own: the cut may fall between them.
  static bool sync_all(FT_FILEREF *const *refs, size_t count) {
    bool ok = true;
    for (size_t i = 0; i < count; ++i) ok = sync(refs[i]) && ok;
    return ok;
  }
  static void close(FT_FILEREF **r) {
    recordFiles.erase(*r);
    pathOf.erase(*r);
    D().close(r);
  }
  static bool replace(const FT_SPEC *s, std::string_view d) {
    if (!Write() || !D().replace(s, d)) return false;
    Flushed(PathOf(s));
    return true;
  }
  // Each one a write, its bytes flushed, but its new name kept through a power cut only by the
  // folder's flush after the last: a cut among them loses the ones replaced before it too.
  static bool replace_all(const FT_SPEC *s, const std::string_view *d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (!Write()) return false;
      if (PowerCut()) Keep(PathOf(&s[i]));
      if (!D().replace(&s[i], d[i])) return false;
    }
    for (size_t i = 0; i < n; ++i) Flushed(PathOf(&s[i]));
    return true;
  }
  static bool remove(const FT_SPEC *s) {
    if (!Write()) return false;
    if (PowerCut() && s->name[0]) Keep(PathOf(s));
    return D().remove(s);
  }
  static bool move(const FT_SPEC *f, const FT_SPEC *t) {
    if (!Write()) return false;
    if (PowerCut()) {
      const Durable from = Keep(PathOf(f));
      Keep(PathOf(t));
      // The moved file's bytes are as flushed as they were under the old name.
      if (from.bytesPending) durable[PathOf(t)].bytesPending = true;
    }
    return D().move(f, t);
  }
  static bool sync_folder(const FT_SPEC *s) {
    if (dead) return false;
    if (!D().sync_folder(s)) return false;
    if (!PowerCut()) return true;
    std::string folder;
    FS_ITEM_TO_UNIX_PATH(s->vRefNum, s->parID, nullptr, folder);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The removals and moves in it are kept; bytes not flushed stay as they were.
    for (auto it = durable.begin(); it != durable.end();) {
      const bool inFolder = std::filesystem::path(it->first).parent_path() == std::filesystem::path(folder);
      if (inFolder && (!it->second.bytesPending || !std::filesystem::exists(it->first)))
        it = durable.erase(it);
      else
        ++it;
    }
    return true;
  }
  static void will_need(FT_FILEREF *r, u64 p, u64 c) { D().will_need(r, p, c); }
};

}  // namespace zeb_test
