// The database engine against SQLite: the same records and the same work through ZEB5
// cursors (every request waiting for its result) and through SQLite (prepared statements,
// WAL, each bulk change in one transaction). Both sides leave a bulk change durable by the end
// of the close that is timed with it: ZEB5's close flushes the records, the free list and the
// index blocks; SQLite runs with synchronous=NORMAL, whose close checkpoints the WAL into the
// database file with its flushes. (With --sqlite-sync OFF SQLite flushes nothing at all, and
// a power cut may leave its file damaged: a figure for that setting alone, not a like one.)
//
// Records: u32 id (ZEB5's record id, SQLite's integer primary key), u32 group (indexed), a
// 63-character unique name (indexed), a 255-character note (not indexed), a double and a
// date. The work, in this order on a fresh folder: bulk insert; bytes on disk; reopen and
// first query; lookups by id and by name, each cold (after a reopen with the files' pages
// dropped) and warm (the same keys again); range queries over the id at 0.1 %, 1 % and 10 %;
// a full scan with a contains test on the note; AND and OR of the group and an id range;
// modify (group and name, both indexed) and delete of a run of records; then half of the
// records deleted and the files packed, and the bytes on disk again; then single records
// inserted one by one, each made to survive a power cut before the next (SQLite in WAL with
// synchronous=FULL, one transaction a record), and records already there modified the same way
// (two indexes each); then the files as a process killed right after
// the commits leaves them, reopened cold with one lookup through each index (id, name, group),
// and the same files as a power cut then leaves them (every file as it was last flushed). Where the engine leaves work to the close (the
// index saves), the close is timed in the figure: bulk insert, modify, delete and pack.
//
// Each side is a process of its own (--side zeb|sqlite, --out FILE for its figures); the
// driver alternates them round by round and prints, per figure, both medians and the ratio
// SQLite's time / ours (above 1: ours is faster), per round's pair, with its spread. Bytes
// are compared the same way (SQLite's bytes / ours).
//
// With --figure pack only the bulk insert, the changes and the pack run, and the packed table is
// read back through each index: the pack's figure alone, in a fraction of the time.
//
// With --figure open only the bulk insert, the reopen and first query and the lookups run; with
// --base B as well, each side keeps its freshly inserted files in B/zeb or B/sqlite and a later
// run starts from them (linked, no insert figure then): a 10^7-row base is built once.
//
// Usage: zeb_vs_sqlite [--rows N] [--rounds R] [--lookups K] [--sqlite-sync NORMAL|OFF]
//                     [--figure all|pack|open] [--base B]
//        (default 100000 rows, 3 rounds, NORMAL; a full run is --rows 1000000, a long one
//        --rows 10000000)
//        zeb_vs_sqlite --side zeb|sqlite --rows N --dir D --out F   one side, for an outside timer
//          (--keep-cut K: that side also leaves a copy of the files the cut left in K, and of
//          those the power cut left in K-power)
//        zeb_vs_sqlite --side zeb|sqlite --rows N --reopen-cut K --dir D [--rounds R]
//          the reopen after a cut alone, R times on fresh copies of K in D (for a profiler)
#include <sqlite3.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_core.h"
#include "bench_support.h"
#include "qx_dirs.h"
#include "qx_str.h"
#include "zeb_base.h"
#include "zeb_cursor.h"
#include "fs.h"
#include "zeb_disk.h"
#include "zeb_file.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_query.h"
#include "zeb_tables.h"

namespace fs = std::filesystem;

namespace {

// ---- the records both sides store ---------------------------------------------------------------

struct Args {
  u32 rows = 100000;
  bool packOnly = false;  // --figure pack
  bool openOnly = false;  // --figure open
  std::string base;       // --base: where the inserted files are kept for later runs
  int rounds = 3;
  u32 lookups = 1000;
  std::string side, dir, out;
  std::string keepCut;    // where a side leaves a copy of the files as the cut left them
  std::string reopenCut;  // a side that only reopens such a copy (again and again, for a profiler)
  std::string liteSync = "NORMAL";  // SQLite's synchronous setting outside the commits
};

constexpr u32 kDayBase = 154276;  // 7 March 2005
constexpr u32 kGroups = 1000;
constexpr u32 kCommits = 100;      // single records made durable one by one
constexpr u32 kNeedleEvery = 100;  // one note in a hundred holds the word searched for
constexpr const char *kNeedle = "needle";

u32 mix(u32 x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Record i (ids from 1).
struct Row {
  u32 id, group, day;
  double value;
  std::string name, note;
};

Row MakeRow(u32 i) {
  Row r;
  r.id = i + 1;
  r.group = mix(i) % kGroups;
  r.day = kDayBase + i % 3650;
  r.value = i * 0.5;
  char head[24];
  std::snprintf(head, sizeof head, "name-%09u-", r.id);
  r.name = head;
  for (u32 k = 0; r.name.size() < 63; ++k) r.name.push_back(char('A' + mix(i * 64 + k) % 26));
  r.note.reserve(255);
  for (u32 k = 0; r.note.size() < 255; ++k) r.note.push_back(char('A' + mix(i * 256 + k + 7) % 26));
  if (i % kNeedleEvery == 0) r.note.replace(100, std::strlen(kNeedle), kNeedle);
  return r;
}

// The keys looked up, the same on both sides.
std::vector<u32> LookupIds(const Args &a) {
  std::vector<u32> ids;
  for (u32 k = 0; k < a.lookups; ++k) ids.push_back(1 + mix(k + 99) % a.rows);
  return ids;
}

// The queries of the range figures: count queries of a width of permille / 1000 of the rows.
struct RangeSet {
  const char *name;
  u32 permille;
  u32 count;
};
constexpr RangeSet kRanges[] = {{"range 0.1 %", 1, 20}, {"range 1 %", 10, 10}, {"range 10 %", 100, 3}};

u32 RangeFirst(const Args &a, u32 width, u32 k) { return 1 + mix(k + 5) % (a.rows - width + 1); }

// The run of records modified, and the one deleted, in the middle of the table.
u32 RunLength(const Args &a) { return std::max<u32>(1, a.rows / 100); }
u32 ModifyFirst(const Args &a) { return a.rows / 4; }
u32 DeleteFirst(const Args &a) { return a.rows / 2; }
// The AND and OR figures: group g with ids below the 1 % mark.
constexpr u32 kGroupAsked = 7;
u32 AndOrBelow(const Args &a) { return a.rows / 100; }

// One side's figures: seconds per phase, bytes, and a check sum of what each phase read (both
// sides must read the same).
struct Figures {
  std::map<std::string, double> seconds;
  std::map<std::string, double> bytes;
  std::map<std::string, double> found;
  std::vector<std::string> order;  // of the timed figures, as the work runs
};

template <typename F>
double Timed(F f) {
  const double t0 = bench::NowMs();
  f();
  return (bench::NowMs() - t0) / 1000.0;
}

u64 FolderBytes(const std::string &dir) {
  u64 n = 0;
  std::error_code ec;
  for (const auto &e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// Drops the pages of every file of the folder, so a reopen reads from the disk.
void DropFolder(const std::string &dir) {
  std::error_code ec;
  for (const auto &e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) bench::DropCache(e.path().string());
}

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "zeb_vs_sqlite: %s\n", what);
  std::exit(1);
}

// ---- what a power cut leaves of the ZEB5 files ---------------------------------------------------

// A file layer under the engine that knows, for each file, what was flushed: the writes and
// cuts since a file's last flush are noted (from the commits on, with the bytes they replaced),
// so that a copy of the folder can be put back as a power cut leaves it, every file as last
// flushed. Before the commits only whether a file is flushed is kept (the timed phases pay for
// no reads): the commits start after a close, with every file flushed.
struct Flushed {
  struct File {
    bool noted = false;  // changed since flushed, with what it held then
    u64 length = 0;      // its length then
    std::vector<std::pair<u64, std::string>> before;  // bytes as they were, in the order replaced
  };
  static inline std::map<std::string, File> changed;  // files not flushed since their last change
  static inline std::map<FT_FILEREF *, std::string> pathOf;
  static inline bool noting = false;

  static void Install() {
    ZEB_FILE_OPS ops{};  // the rest the default's
    ops.open = open;
    ops.write = write;
    ops.set_eof = set_eof;
    ops.sync = sync;
    ops.sync_all = sync_all;
    ops.close = close;
    ops.replace = replace;
    ops.replace_all = replace_all;
    ZEB_FILE_INSTALL(&ops);
  }
  static const ZEB_FILE_OPS &D() { return ZEB_FILE_DEFAULT(); }
  static std::string Path(const FT_SPEC *s) {
    std::string p;
    FS_ITEM_TO_UNIX_PATH(s->vRefNum, s->parID, s->name, p);
    return p;
  }
  // What the change at [pos, pos + count) of the file replaces, noted once the commits run.
  static void Changing(FT_FILEREF *r, u64 pos, u64 count) {
    auto it = pathOf.find(r);
    if (it == pathOf.end()) return;
    const bool known = changed.count(it->second) > 0;
    File &f = changed[it->second];
    if (!noting) return;
    const u64 eof = D().eof(r);
    if (!known) {
      f.noted = true;
      f.length = eof;
    }
    if (!f.noted || pos >= eof) return;
    std::string b(size_t(std::min(count, eof - pos)), '\0');
    if (D().read(r, pos, u32(b.size()), b.data())) f.before.emplace_back(pos, std::move(b));
  }
  static bool open(const FT_SPEC *s, bool w, FT_FILEREF **r) {
    if (!D().open(s, w, r)) return false;
    pathOf[*r] = Path(s);
    return true;
  }
  static bool write(FT_FILEREF *r, u64 p, u32 c, const void *b) {
    Changing(r, p, c);
    return D().write(r, p, c, b);
  }
  static bool set_eof(FT_FILEREF *r, u64 e) {
    const u64 eof = D().eof(r);
    Changing(r, std::min(e, eof), e < eof ? eof - e : 0);
    return D().set_eof(r, e);
  }
  static void Forget(FT_FILEREF *r) {
    if (auto it = pathOf.find(r); it != pathOf.end()) changed.erase(it->second);
  }
  static bool sync(FT_FILEREF *r) {
    if (!D().sync(r)) return false;
    Forget(r);
    return true;
  }
  // Together, as the engine's own layer flushes them.
  static bool sync_all(FT_FILEREF *const *refs, size_t count) {
    if (!D().sync_all(refs, count)) return false;
    std::for_each(refs, refs + count, Forget);
    return true;
  }
  static void close(FT_FILEREF **r) {
    pathOf.erase(*r);
    D().close(r);
  }
  static bool replace(const FT_SPEC *s, std::string_view d) {
    if (!D().replace(s, d)) return false;
    changed.erase(Path(s));
    return true;
  }
  static bool replace_all(const FT_SPEC *s, const std::string_view *d, size_t n) {
    if (!D().replace_all(s, d, n)) return false;
    for (size_t i = 0; i < n; ++i) changed.erase(Path(&s[i]));
    return true;
  }
  // The copy `at` of the folder `from` put back as the power cut leaves it.
  static void Cut(const std::string &from, const std::string &at) {
    for (const auto &[path, f] : changed) {
      if (!path.starts_with(from + "/")) continue;
      if (!f.noted) std::fprintf(stderr, "unflushed: %s\n", path.c_str());
      if (!f.noted) Fail("a file was not flushed before the commits");
      const std::string copy = at + path.substr(from.size());
      std::fstream io(copy, std::ios::in | std::ios::out | std::ios::binary);
      for (auto b = f.before.rbegin(); b != f.before.rend(); ++b) {
        io.seekp(std::streamoff(b->first));
        io.write(b->second.data(), std::streamsize(b->second.size()));
      }
      io.close();
      std::error_code ec;
      fs::resize_file(copy, f.length, ec);
    }
  }
};

// ---- ZEB5 ---------------------------------------------------------------------------------------

constexpr u32 kBaseId = 1;
constexpr u32 kTable = FOURCC("Rows");
constexpr u32 kGroup = FOURCC("Grp ");
constexpr u32 kName = FOURCC("Name");
constexpr u32 kNote = FOURCC("Note");
constexpr u32 kValue = FOURCC("Valu");
constexpr u32 kDay = FOURCC("Day ");

struct Zeb {
  explicit Zeb(const Args &args) : a(args) {}
  const Args &a;
  std::string folder;  // the base's
  ZEB_BASE *base = nullptr;
  ZEB_CURSOR *cursor = nullptr;
  u8 *query = nullptr;

  FT_SPEC Spec(const std::string &path) {
    FT_SPEC s;
    if (!FT_SPEC_FROM_UNIX_PATH(path.c_str(), &s)) Fail("no spec for the folder");
    return s;
  }
  void Create() {
    const FT_SPEC parent = Spec(a.dir);
    base = ZEB_BASE_CREATE(&parent, QXP("Bench"), kBaseId);
    if (!base) Fail("no base");
    folder = a.dir + "/Bench";
    bool ok = ZEB_BASE_TABLE_CREATE_BEGIN(base, QXP("Rows"), kTable);
    ok = ok && ZEB_BASE_TABLE_CREATE_FIELD(base, kTable, kGroup, QXP("Group"), kZEB_TYPE_ULONG, 0, kZEB_FIELD_INDEXED);
    ok = ok && ZEB_BASE_TABLE_CREATE_FIELD(base, kTable, kName, QXP("Name"), kZEB_TYPE_STR63, 0,
                                           kZEB_FIELD_INDEXED | kZEB_FIELD_UNIQUE | kZEB_FIELD_CASE);
    ok = ok && ZEB_BASE_TABLE_CREATE_FIELD(base, kTable, kNote, QXP("Note"), kZEB_TYPE_STR255, 0, kZEB_FIELD_CASE);
    ok = ok && ZEB_BASE_TABLE_CREATE_FIELD(base, kTable, kValue, QXP("Value"), kZEB_TYPE_DOUBLE, 0, 0);
    ok = ok && ZEB_BASE_TABLE_CREATE_FIELD(base, kTable, kDay, QXP("Day"), kZEB_TYPE_DATE, 0, 0);
    ok = ok && ZEB_BASE_TABLE_CREATE_END(base, kTable);
    if (!ok) Fail("no table");
    Mount();
  }
  void Mount() {
    cursor = ZEB_CURS_NEW(kBaseId, kTable, kZEB_CURS_OPT_NO_ECHOES, nullptr, nullptr, nullptr);
    if (!cursor) Fail("no cursor");
    query = ZEB_QUERY_NEW(&cursor->desc);
  }
  void Close() {
    ZEB_QUERY_DISPOSE(&query);
    ZEB_CURS_DISPOSE(&cursor);
    ZEB_BASE_CLOSE(&base);
  }
  // The base as a cut process left it in `at` (a copy of the scratch folder).
  void OpenAt(const std::string &at) {
    folder = at + "/Bench";
    Open();
  }
  void Open() {
    if (folder.empty()) folder = a.dir + "/Bench";  // a kept base copied in
    const FT_SPEC f = Spec(folder);
    base = ZEB_BASE_OPEN(&f, nullptr, QXP("Bench"), kBaseId, false);
    if (!base) Fail("base does not open");
    Mount();
  }

  static void SetText(ZEB_CURSOR *c, u32 field, u32 index, const std::string &s) {
    Str255 t;
    t[0] = u8(s.size());
    std::memcpy(t + 1, s.data(), s.size());
    ZEB_CURS_FIELD_SET_EXTENDED(c, 1, field, index, t, 0, 0);
  }
  void Fill(u32 index, const Row &r) {
    ZEB_CURS_FIELD_SET_BY_VAL(cursor, 1, kZEB_FIELD_ID_RECORD, index, r.id);
    ZEB_CURS_FIELD_SET_BY_VAL(cursor, 1, kGroup, index, r.group);
    SetText(cursor, kName, index, r.name);
    SetText(cursor, kNote, index, r.note);
    u8 v[8];
    zeb_put_u64(v, std::bit_cast<u64>(r.value));
    ZEB_CURS_FIELD_SET_EXTENDED(cursor, 1, kValue, index, v, 8, 0);
    ZEB_CURS_FIELD_SET_BY_VAL(cursor, 1, kDay, index, r.day);
  }
  void Insert() {
    if (!ZEB_CURS_SELECTION_CREATE(cursor, a.rows, false)) Fail("no selection");
    for (u32 i = 0; i < a.rows; ++i) Fill(i, MakeRow(i));
    if (!ZEB_CURS_SELECTION_INSERT(cursor, true)) Fail("insert failed");
    ZEB_CURS_DATA_DISPOSE(cursor, 1);
  }
  // Runs the query and answers what it found: the count plus the sum of the group values.
  double Ask() {
    if (!ZEB_CURS_QUERY(cursor, query, true)) Fail("query failed");
    double sum = ZEB_CURS_RECORD_COUNT(cursor, 0);
    for (u32 i = 0; i < ZEB_CURS_RECORD_COUNT(cursor, 0); ++i)
      sum += zeb_get_u32(ZEB_CURS_FIELD_GET_PTR(cursor, 0, kGroup, i));
    return sum;
  }
  void Key(u32 field, s16 op, const void *lower, const void *upper = nullptr) {
    ZEB_QUERY_SET_KEY_VALUE(query, field, op, lower, upper);
  }
  void Clear(u32 flags = 0) {
    ZEB_QUERY_CLEAR(query);
    zeb_query_set_flags(query, (zeb_query_flags(query) & ~kZEB_QUERY_OR) | flags);
  }
  double ById(u32 id) {
    Clear();
    Key(kZEB_FIELD_ID_RECORD, kZEB_QOP_EQUAL, &id);
    return Ask();
  }
  double ByName(const std::string &name) {
    Clear();
    Str255 t;
    t[0] = u8(name.size());
    std::memcpy(t + 1, name.data(), name.size());
    u8 v[64] = {};
    std::memcpy(v, t, name.size() + 1);
    Key(kName, kZEB_QOP_EQUAL, v);
    return Ask();
  }
  double ByGroup(u32 group) {
    Clear();
    Key(kGroup, kZEB_QOP_EQUAL, &group);
    return Ask();
  }
  double Range(u32 first, u32 last) {
    Clear();
    Key(kZEB_FIELD_ID_RECORD, kZEB_QOP_IN_RANGE, &first, &last);
    return Ask();
  }
  double Contains() {
    Clear();
    u8 v[256] = {};
    v[0] = u8(std::strlen(kNeedle));
    std::memcpy(v + 1, kNeedle, v[0]);
    Key(kNote, kZEB_QOP_CONTAINS, v);
    return Ask();
  }
  double AndOr(bool any) {
    Clear(any ? u32(kZEB_QUERY_OR) : 0u);
    const u32 g = kGroupAsked, below = AndOrBelow(a);
    Key(kGroup, kZEB_QOP_EQUAL, &g);
    Key(kZEB_FIELD_ID_RECORD, kZEB_QOP_LESS, &below);
    return Ask();
  }
  void Modify(u32 first, u32 n) {
    Range(first, first + n - 1);
    ZEB_CURS_DATA_DISPOSE(cursor, 1);
    if (!ZEB_CURS_RECORD_TO_SELECTION(cursor, nullptr, 0, true)) Fail("nothing to modify");
    for (u32 i = 0; i < cursor->selectionCount; ++i) {
      const u32 id = ZEB_CURS_RECORD_GET_ID(cursor, 1, i);
      ZEB_CURS_FIELD_SET_BY_VAL(cursor, 1, kGroup, i, (id * 7) % kGroups);
      Row r = MakeRow(id - 1);
      r.name[14] = 'z';  // still unique: the digits before it stay
      SetText(cursor, kName, i, r.name);
    }
    if (!ZEB_CURS_SELECTION_MODIFY(cursor, true)) Fail("modify failed");
    ZEB_CURS_DATA_DISPOSE(cursor, 1);
  }
  void Delete(const std::vector<u32> &ids) {
    for (u32 id : ids) ZEB_CURS_RECORD_DELETE_BY_ID(cursor, id);
    if (!ZEB_CURS_DELETED_DELETE(cursor, true)) Fail("delete failed");
  }
  void Pack() {
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kTable, kZEB_JOB_PACK);
    if (!j || _ZEB_JOB_EXECUTE_SYNC(j) != 1) Fail("pack failed");
  }
  // From here each change of a file not flushed since is noted, for the power cut's copy.
  void BeginCommits() { Flushed::noting = true; }
  // The copy `at` of the folder `from`, put back as a power cut now would leave it.
  static void PowerCut(const std::string &from, const std::string &at) { Flushed::Cut(from, at); }
  // One record inserted, then made to survive a power cut.
  void Commit(const Row &r) {
    if (!ZEB_CURS_SELECTION_CREATE(cursor, 1, false)) Fail("no selection");
    Fill(0, r);
    if (!ZEB_CURS_SELECTION_INSERT(cursor, true)) Fail("insert failed");
    ZEB_CURS_DATA_DISPOSE(cursor, 1);
    if (!zeb_base_commit(base)) Fail("commit failed");
  }
  // One record's group and name changed, then made to survive a power cut.
  void CommitModify(u32 id) {
    Modify(id, 1);
    if (!zeb_base_commit(base)) Fail("commit failed");
  }
};

// ---- SQLite ---------------------------------------------------------------------------------------

struct Lite {
  explicit Lite(const Args &args) : a(args) {}
  const Args &a;
  std::string file;
  sqlite3 *db = nullptr;
  std::map<std::string, sqlite3_stmt *> statements;

  void Exec(const char *sql) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
      Fail("sqlite statement failed");
    }
  }
  sqlite3_stmt *Stmt(const char *sql) {
    sqlite3_stmt *&s = statements[sql];
    if (!s && sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) Fail("sqlite prepare failed");
    sqlite3_reset(s);
    return s;
  }
  void OpenAt(const std::string &at) {
    file = at + "/bench.sqlite";
    OpenFile();
  }
  void Open() {
    file = a.dir + "/bench.sqlite";
    OpenFile();
  }
  void OpenFile() {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Fail("sqlite open failed");
    Exec("PRAGMA journal_mode=WAL");
    Exec(("PRAGMA synchronous=" + a.liteSync).c_str());
  }
  void Create() {
    Open();
    Exec("CREATE TABLE rows(id INTEGER PRIMARY KEY, grp INTEGER, name TEXT UNIQUE, note TEXT, value REAL, day INTEGER)");
    Exec("CREATE INDEX rows_grp ON rows(grp)");
  }
  void Close() {
    for (auto &s : statements) sqlite3_finalize(s.second);
    statements.clear();
    sqlite3_close(db);
    db = nullptr;
  }
  void InsertOne(const Row &r) {
    sqlite3_stmt *s = Stmt("INSERT INTO rows VALUES(?,?,?,?,?,?)");
    sqlite3_bind_int64(s, 1, r.id);
    sqlite3_bind_int64(s, 2, r.group);
    sqlite3_bind_text(s, 3, r.name.data(), int(r.name.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 4, r.note.data(), int(r.note.size()), SQLITE_STATIC);
    sqlite3_bind_double(s, 5, r.value);
    sqlite3_bind_int64(s, 6, r.day);
    if (sqlite3_step(s) != SQLITE_DONE) Fail("sqlite insert failed");
  }
  void Insert() {
    Exec("BEGIN");
    for (u32 i = 0; i < a.rows; ++i) InsertOne(MakeRow(i));
    Exec("COMMIT");
  }
  // Steps the statement and answers the count plus the sum of the groups (column 0).
  static double Rows(sqlite3_stmt *s) {
    double sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += 1 + double(sqlite3_column_int64(s, 0));
    return sum;
  }
  double ById(u32 id) {
    sqlite3_stmt *s = Stmt("SELECT grp, name, note, value, day FROM rows WHERE id=?");
    sqlite3_bind_int64(s, 1, id);
    return Rows(s);
  }
  double ByName(const std::string &name) {
    sqlite3_stmt *s = Stmt("SELECT grp, name, note, value, day FROM rows WHERE name=?");
    sqlite3_bind_text(s, 1, name.data(), int(name.size()), SQLITE_STATIC);
    return Rows(s);
  }
  double ByGroup(u32 group) {
    sqlite3_stmt *s = Stmt("SELECT grp, name, note, value, day FROM rows WHERE grp=?");
    sqlite3_bind_int64(s, 1, group);
    return Rows(s);
  }
  double Range(u32 first, u32 last) {
    sqlite3_stmt *s = Stmt("SELECT grp, name, note, value, day FROM rows WHERE id BETWEEN ? AND ?");
    sqlite3_bind_int64(s, 1, first);
    sqlite3_bind_int64(s, 2, last);
    return Rows(s);
  }
  double Contains() {
    sqlite3_stmt *s = Stmt("SELECT grp, name, note, value, day FROM rows WHERE instr(note, ?) > 0");
    sqlite3_bind_text(s, 1, kNeedle, -1, SQLITE_STATIC);
    return Rows(s);
  }
  double AndOr(bool any) {
    sqlite3_stmt *s = Stmt(any ? "SELECT grp, name, note, value, day FROM rows WHERE grp=? OR id<?"
                               : "SELECT grp, name, note, value, day FROM rows WHERE grp=? AND id<?");
    sqlite3_bind_int64(s, 1, kGroupAsked);
    sqlite3_bind_int64(s, 2, AndOrBelow(a));
    return Rows(s);
  }
  // Record id's group and name changed as the ZEB5 side changes them.
  void UpdateOne(u32 id) {
    Row r = MakeRow(id - 1);
    r.name[14] = 'z';
    sqlite3_stmt *s = Stmt("UPDATE rows SET grp=?, name=? WHERE id=?");
    sqlite3_bind_int64(s, 1, (id * 7) % kGroups);
    sqlite3_bind_text(s, 2, r.name.data(), int(r.name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, id);
    if (sqlite3_step(s) != SQLITE_DONE) Fail("sqlite update failed");
  }
  void Modify(u32 first, u32 n) {
    Exec("BEGIN");
    for (u32 id = first; id < first + n; ++id) UpdateOne(id);
    Exec("COMMIT");
  }
  void Delete(const std::vector<u32> &ids) {
    Exec("BEGIN");
    for (u32 id : ids) {
      sqlite3_stmt *s = Stmt("DELETE FROM rows WHERE id=?");
      sqlite3_bind_int64(s, 1, id);
      if (sqlite3_step(s) != SQLITE_DONE) Fail("sqlite delete failed");
    }
    Exec("COMMIT");
  }
  void BeginCommits() { Exec("PRAGMA synchronous=FULL"); }
  // Every commit flushed the log before it returned, and a checkpoint flushes the file: a power
  // cut leaves both as they stand, and only the shared-memory index, which SQLite never
  // flushes, is lost (a reopen rebuilds it from the log).
  static void PowerCut(const std::string &, const std::string &at) {
    std::error_code ec;
    if (fs::exists(at + "/bench.sqlite-shm", ec)) fs::resize_file(at + "/bench.sqlite-shm", 0, ec);
  }
  // Outside a transaction each insert is one, durable when it returns.
  void Commit(const Row &r) { InsertOne(r); }
  void CommitModify(u32 id) { UpdateOne(id); }
  void Pack() {
    // The WAL goes back into the file first, so that the bytes counted are the packed table's.
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    Exec("VACUUM");
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
};

// Each change and the close that saves what it left to save; then half of the records go and
// the files are packed. The side is open before and after; note(name, seconds, found) records a
// figure.
template <typename Side, typename Note>
void Changes(Side &s, const Args &a, Figures &f, Note &note) {
  note("modify 1 % (2 indexes)", Timed([&] {
         s.Modify(ModifyFirst(a), RunLength(a));
         s.Close();
       }), 0);
  s.Open();
  std::vector<u32> run;
  for (u32 k = 0; k < RunLength(a); ++k) run.push_back(DeleteFirst(a) + k);
  note("delete 1 % (2 indexes)", Timed([&] {
         s.Delete(run);
         s.Close();
       }), 0);
  s.Open();
  // Half of the records go (every other id outside the run already deleted), then a pack.
  std::vector<u32> half;
  for (u32 id = 2; id <= a.rows; id += 2)
    if (id < DeleteFirst(a) || id >= DeleteFirst(a) + RunLength(a)) half.push_back(id);
  s.Delete(half);
  s.Close();
  s.Open();
  note("pack after half deleted", Timed([&] {
         s.Pack();
         s.Close();
       }), 0);
  f.bytes["bytes after half deleted, packed"] = double(FolderBytes(a.dir));
  s.Open();
}

// What the packed table answers, through each index and over every record left: for a run of
// the pack alone, whose later figures do not read it.
template <typename Side>
void PackRead(Side &s, const Args &a, Figures &f) {
  const u32 kept = 1 + 2 * (mix(3) % (DeleteFirst(a) / 2));
  f.found["after the pack: id, name, group, all"] =
      s.ById(kept) + s.ByName(MakeRow(kept - 1).name) + s.ByGroup(kGroupAsked) + s.Range(1, a.rows);
}

// ---- the work, the same for both sides ----------------------------------------------------------

template <typename Side>
double ReopenCut(Side &s, const Args &a, const std::string &cut, double *found);

template <typename Side>
Figures Work(Side &s, const Args &a) {
  Figures f;
  // What a phase found is taken by reference: it is read once the phase has run, whatever
  // order the arguments are worked out in.
  auto note = [&](const std::string &name, double secs, const double &found) {
    f.order.push_back(name);
    f.seconds[name] = secs;
    f.found[name] = found;
  };
  const std::string where = a.dir;
  std::error_code ec;
  const std::string kept = a.base.empty() ? std::string() : a.base + "/" + a.side;
  if (!kept.empty() && fs::exists(kept + "/done", ec)) {
    // Linked, not copied: the reads change no file, and a copy of gigabytes left the disk
    // busy writing it back through the timed reads.
    fs::remove_all(where, ec);
    fs::copy(kept, where, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
    fs::remove(where + "/done", ec);
    if (ec) Fail("the kept base cannot be copied");
  } else {
    note("bulk insert", Timed([&] {
           s.Create();
           s.Insert();
           s.Close();
         }), a.rows);
    if (!kept.empty()) {
      fs::remove_all(kept, ec);
      fs::create_directories(kept, ec);
      fs::copy(where, kept, fs::copy_options::recursive, ec);
      if (ec) Fail("the base cannot be kept");
      std::ofstream(kept + "/done") << a.rows << '\n';
    }
  }
  f.bytes["bytes after inserts"] = double(FolderBytes(where));
  if (a.packOnly) {
    s.Open();
    Changes(s, a, f, note);
    PackRead(s, a, f);
    s.Close();
    return f;
  }
  const std::vector<u32> ids = LookupIds(a);
  std::vector<std::string> names;
  for (u32 id : ids) names.push_back(MakeRow(id - 1).name);

  // Cold: the files' pages dropped, the engine's caches new.
  DropFolder(where);
  // Timed first: the found count is only known once the work has run.
  double found = 0;
  const double reopen = Timed([&] {
    s.Open();
    found = s.ByName(names[0]);
  });
  if (found < 1) Fail("the first query after a reopen found nothing");
  note("reopen + first query", reopen, found);
  auto lookups = [&](const char *name, auto ask) {
    double sum = 0;
    note(name, Timed([&] {
           for (size_t k = 0; k < ids.size(); ++k) sum += ask(k);
         }), sum);
  };
  lookups("lookup by id, cold", [&](size_t k) { return s.ById(ids[k]); });
  lookups("lookup by id, warm", [&](size_t k) { return s.ById(ids[k]); });
  s.Close();
  DropFolder(where);
  s.Open();
  lookups("lookup by name, cold", [&](size_t k) { return s.ByName(names[k]); });
  lookups("lookup by name, warm", [&](size_t k) { return s.ByName(names[k]); });
  if (a.openOnly) {
    s.Close();
    return f;
  }

  for (const RangeSet &r : kRanges) {
    const u32 width = std::max<u32>(1, u32(u64(a.rows) * r.permille / 1000));
    double sum = 0;
    note(r.name, Timed([&] {
           for (u32 k = 0; k < r.count; ++k) {
             const u32 first = RangeFirst(a, width, k);
             sum += s.Range(first, first + width - 1);
           }
         }), sum);
  }
  note("full scan, note contains", Timed([&] { found = s.Contains(); }), found);
  note("group AND id range", Timed([&] { found = s.AndOr(false); }), found);
  note("group OR id range", Timed([&] { found = s.AndOr(true); }), found);
  Changes(s, a, f, note);
  s.BeginCommits();
  note("crash-safe commit, 100 single inserts", Timed([&] {
         for (u32 k = 0; k < kCommits; ++k) s.Commit(MakeRow(a.rows + k));
       }), 0);
  // Records already there (odd ids below the deleted run), each changed in two indexes.
  note("crash-safe commit, 100 single modifies", Timed([&] {
         for (u32 k = 0; k < kCommits; ++k) s.CommitModify(1 + 2 * (mix(k + 17) % (DeleteFirst(a) / 2)));
       }), 0);
  // A cut right after the commits: the files as a killed process leaves them (everything it
  // wrote, flushed or not), copied before the close; then opened again cold, and one lookup
  // through each index (the id, the unique name, the group).
  const std::string cut = a.dir + "-cut";
  fs::remove_all(cut, ec);
  fs::copy(where, cut, fs::copy_options::recursive, ec);
  if (ec) Fail("the folder cannot be copied");
  if (!a.keepCut.empty()) {
    fs::remove_all(a.keepCut, ec);
    fs::copy(cut, a.keepCut, fs::copy_options::recursive, ec);
  }
  // The same, as a power cut leaves them: every file as last flushed.
  const std::string power = a.dir + "-power";
  fs::remove_all(power, ec);
  fs::copy(where, power, fs::copy_options::recursive, ec);
  if (ec) Fail("the folder cannot be copied");
  s.PowerCut(fs::weakly_canonical(where).string(), power);
  if (!a.keepCut.empty()) {
    fs::remove_all(a.keepCut + "-power", ec);
    fs::copy(power, a.keepCut + "-power", fs::copy_options::recursive, ec);
  }
  s.Close();
  note("reopen + 1 lookup an index after a cut", ReopenCut(s, a, cut, &found), found);
  fs::remove_all(cut, ec);
  note("reopen + 1 lookup an index after a power cut", ReopenCut(s, a, power, &found), found);
  fs::remove_all(power, ec);
  return f;
}

// The files a cut left in `cut`, opened again cold with one lookup through each index (the
// id, the unique name, the group); the seconds it took, what it found in *found.
template <typename Side>
double ReopenCut(Side &s, const Args &a, const std::string &cut, double *found) {
  DropFolder(cut);
  const u32 newest = a.rows + kCommits;  // the last id committed
  const double secs = Timed([&] {
    s.OpenAt(cut);
    *found = s.ById(newest) + s.ByName(MakeRow(newest - 1).name) + s.ByGroup(kGroupAsked);
  });
  s.Close();
  return secs;
}

// --reopen-cut: the figure alone, on fresh copies of a folder a side kept with --keep-cut.
template <typename Side>
void ReopenCutOnly(Side &s, const Args &a) {
  std::vector<double> secs;
  double found = 0;
  for (int k = 0; k < a.rounds; ++k) {
    std::error_code ec;
    fs::remove_all(a.dir, ec);
    fs::copy(a.reopenCut, a.dir, fs::copy_options::recursive, ec);
    if (ec) Fail("the kept folder cannot be copied");
    secs.push_back(ReopenCut(s, a, a.dir, &found));
  }
  const bench::Stats st = bench::Summary(secs);
  std::printf("reopen + 1 lookup an index after a cut: %.4f s (%.4f-%.4f), found %.0f\n", st.median, st.min, st.max,
              found);
}

void WriteFigures(const Figures &f, const std::string &path) {
  std::ofstream o(path);
  for (const std::string &k : f.order) o << "s\t" << k << '\t' << f.seconds.at(k) << '\n';
  for (const auto &[k, v] : f.bytes) o << "b\t" << k << '\t' << v << '\n';
  for (const auto &[k, v] : f.found) o << "f\t" << k << '\t' << v << '\n';
}

bool ReadFigures(const std::string &path, Figures *f) {
  std::ifstream in(path);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    const size_t a = line.find('\t'), b = line.rfind('\t');
    if (a == std::string::npos || b == a) continue;
    const std::string kind = line.substr(0, a), name = line.substr(a + 1, b - a - 1);
    const double v = std::strtod(line.c_str() + b + 1, nullptr);
    (kind == "s" ? f->seconds : kind == "b" ? f->bytes : f->found)[name] = v;
    if (kind == "s") f->order.push_back(name);
    any = true;
  }
  return any;
}

[[noreturn]] void RunSide(const Args &a) {
  bench::StartCore();
  Figures f;
  if (!a.reopenCut.empty()) {
    if (a.side == "zeb") {
      Zeb z{a};
      ReopenCutOnly(z, a);
    } else {
      Lite l{a};
      ReopenCutOnly(l, a);
    }
    std::exit(0);
  }
  if (a.side == "zeb") {
    Flushed::Install();
    Zeb z{a};
    f = Work(z, a);
  } else if (a.side == "sqlite") {
    Lite l{a};
    f = Work(l, a);
  } else {
    Fail("--side is zeb or sqlite");
  }
  if (!a.out.empty()) WriteFigures(f, a.out);
  std::exit(0);
}

Args Parse(int argc, char **argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (w == "--rows") a.rows = std::max<u32>(1000, u32(std::strtoul(next().c_str(), nullptr, 10)));
    else if (w == "--rounds") a.rounds = std::max(1, std::atoi(next().c_str()));
    else if (w == "--lookups") a.lookups = std::max<u32>(1, u32(std::strtoul(next().c_str(), nullptr, 10)));
    else if (w == "--figure") {
      const std::string which = next();
      a.packOnly = which == "pack";
      a.openOnly = which == "open";
    } else if (w == "--base") a.base = next();
    else if (w == "--side") a.side = next();
    else if (w == "--dir") a.dir = next();
    else if (w == "--out") a.out = next();
    else if (w == "--keep-cut") a.keepCut = next();
    else if (w == "--reopen-cut") a.reopenCut = next();
    else if (w == "--sqlite-sync") a.liteSync = next() == "OFF" ? "OFF" : "NORMAL";
  }
  return a;
}

std::string Human(double bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  const Args a = Parse(argc, argv);
  if (!a.side.empty()) RunSide(a);
  const std::string scratch = bench::MakeScratchFolder(fs::temp_directory_path().string(), "zeb-vs-sqlite");
  if (scratch.empty()) return 1;
  const std::string self = bench::SelfPath();
  std::vector<Figures> zeb, lite;
  int status = 0;
  for (int round = 0; round < a.rounds; ++round) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool ours = (pass == 0) == bench::OursFirst(round);
      const std::string dir = scratch + "/" + (ours ? "zeb" : "sqlite") + std::to_string(round);
      const std::string out = dir + ".txt";
      fs::create_directories(dir);
      const bench::Run r =
          bench::RunProcess({self, "--side", ours ? "zeb" : "sqlite", "--rows", std::to_string(a.rows), "--lookups",
                             std::to_string(a.lookups), "--sqlite-sync", a.liteSync, "--figure",
                             a.packOnly ? "pack" : a.openOnly ? "open" : "all", "--base", a.base, "--dir", dir,
                             "--out", out});
      Figures f;
      if (!r.ok || !ReadFigures(out, &f)) {
        std::fprintf(stderr, "the %s side failed in round %d\n", ours ? "ZEB5" : "SQLite", round);
        status = 1;
      } else {
        (ours ? zeb : lite).push_back(f);
      }
      fs::remove_all(dir);
    }
  }
  fs::remove_all(scratch);
  if (zeb.empty() || lite.empty()) return 1;
  std::printf("ZEB5 cursors (waiting) against SQLite %s (WAL, synchronous=%s, prepared, one transaction per bulk "
              "change; synchronous=FULL for the commits): %u rows, %u lookups, %d rounds alternating; %s\n",
              sqlite3_libversion(), a.liteSync.c_str(), a.rows, a.lookups, a.rounds, bench::LoadText().c_str());
  std::printf("%-34s %12s %12s   %s\n", "figure", "ZEB5", "SQLite", "ratio SQLite/ZEB5: median (min-max)");
  auto row = [&](const std::string &name, bool bytes) {
    std::vector<double> ours, theirs, ratio;
    for (size_t i = 0; i < zeb.size() && i < lite.size(); ++i) {
      const double z = (bytes ? zeb[i].bytes : zeb[i].seconds)[name], l = (bytes ? lite[i].bytes : lite[i].seconds)[name];
      ours.push_back(z);
      theirs.push_back(l);
      if (z > 0) ratio.push_back(l / z);
    }
    const bench::Stats r = bench::Summary(ratio);
    const double zm = bench::Median(ours), lm = bench::Median(theirs);
    char zt[32], lt[32];
    if (bytes) {
      std::snprintf(zt, sizeof zt, "%s", Human(zm).c_str());
      std::snprintf(lt, sizeof lt, "%s", Human(lm).c_str());
    } else {
      std::snprintf(zt, sizeof zt, "%.4f s", zm);
      std::snprintf(lt, sizeof lt, "%.4f s", lm);
    }
    std::printf("%-34s %12s %12s   %.3f (%.3f-%.3f)%s\n", name.c_str(), zt, lt, r.median, r.min, r.max,
                r.median < 1.0 ? "  below 1" : "");
  };
  for (const std::string &name : zeb[0].order) row(name, false);
  for (const auto &[name, v] : zeb[0].bytes) row(name, true);
  // Both sides must have read the same records.
  for (const auto &[name, v] : zeb[0].found)
    if (lite[0].found.count(name) && std::fabs(lite[0].found[name] - v) > 0.5) {
      std::printf("MISMATCH in %s: ZEB5 read %.0f, SQLite %.0f\n", name.c_str(), v, lite[0].found[name]);
      status = 1;
    }
  return status;
}
