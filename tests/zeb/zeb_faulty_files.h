// A file layer under the engine that fails the n-th write or flush, or every write from the
// n-th on (a full disk), or cuts everything after the n-th write as a crash would: writes, length changes, replacements, removals and moves count as
// writes; after the cut none of them reaches the disk and each answers false. It also counts
// the bytes read from record files (".dat").
#pragma once

#include <set>
#include <string>

#include "zeb_file.h"

namespace zeb_test {

struct FaultyFiles {
  enum Mode { kCount, kFailWrite, kFailWritesFrom, kFailSync, kCut };
  static inline Mode mode = kCount;
  static inline long at = -1;  // the write or flush (from 0) that fails or is the last kept
  static inline long writes = 0, syncs = 0;
  static inline bool dead = false;
  static inline u64 recordBytesRead = 0;
  static inline std::set<FT_FILEREF *> recordFiles;

  static void Install(Mode m, long n) {
    mode = m;
    at = n;
    writes = syncs = 0;
    dead = false;
    recordBytesRead = 0;
    recordFiles.clear();
    static const ZEB_FILE_OPS ops{open, read, write, eof, set_eof, sync, close, replace, remove, move, will_need};
    ZEB_FILE_INSTALL(&ops);
  }
  static void Remove() { ZEB_FILE_INSTALL(nullptr); }

  // Whether the next write may go through.
  static bool Write() {
    if (dead) return false;
    const long n = writes++;
    if (mode == kFailWrite && n == at) return false;
    if (mode == kFailWritesFrom && n >= at) return false;
    if (mode == kCut && n >= at) {
      dead = true;
      return false;
    }
    return true;
  }
  static const ZEB_FILE_OPS &D() { return ZEB_FILE_DEFAULT(); }

  static bool open(const FT_SPEC *s, bool w, FT_FILEREF **r) {
    if (!D().open(s, w, r)) return false;
    const std::string name(reinterpret_cast<const char *>(s->name + 1), s->name[0]);
    if (name.size() > 4 && name.ends_with(".dat")) recordFiles.insert(*r);
    return true;
  }
  static bool read(FT_FILEREF *r, u64 p, u32 c, void *b) {
    if (recordFiles.count(r)) recordBytesRead += c;
    return D().read(r, p, c, b);
  }
  static bool write(FT_FILEREF *r, u64 p, u32 c, const void *b) { return Write() && D().write(r, p, c, b); }
  static u64 eof(FT_FILEREF *r) { return D().eof(r); }
  static bool set_eof(FT_FILEREF *r, u64 e) { return Write() && D().set_eof(r, e); }
  static bool sync(FT_FILEREF *r) {
    if (dead) return false;
    const long n = syncs++;
    if (mode == kFailSync && n == at) return false;
    return D().sync(r);
  }
  static void close(FT_FILEREF **r) {
    recordFiles.erase(*r);
    D().close(r);
  }
  static bool replace(const FT_SPEC *s, std::string_view d) { return Write() && D().replace(s, d); }
  static bool remove(const FT_SPEC *s) { return Write() && D().remove(s); }
  static bool move(const FT_SPEC *f, const FT_SPEC *t) { return Write() && D().move(f, t); }
  static void will_need(FT_FILEREF *r, u64 p, u64 c) { D().will_need(r, p, c); }
};

}  // namespace zeb_test
