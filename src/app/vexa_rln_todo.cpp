// The stored task list "Todo", written by what changed.
//
// The file is the list's records of 4680 bytes, one after the other, as every reader of the
// format expects. Writing it whole after each change cost each clip a write of the whole list
// (47 MB with 10,000 tasks listed), so the save writes only the records that changed, where
// they stand:
// - a changed task's record is written at its place; a task added at the end is appended;
// - a task that left gives its place the inert record: a Done task with no file, finished and
//   expired since 1904, which this program skips on reading and any older reader drops at
//   once; places at the end of the file are cut instead;
// - the whole list is written anew (a flushed temporary file renamed over the old one) when
//   the order changed otherwise, when the file is not known to hold what was last written,
//   and as a compaction once inert records are as many as the tasks (so a clip costs at most
//   about one record of rewriting).
// Records written in place could be torn by a power cut, so they go to a journal first
// ("Todo.intel.journal" beside the file: the records with their places, the file's identity
// and sizes, and a checksum), flushed before the file is touched. The next start replays a
// whole journal whose file is still the same file (device and inode) and drops a torn one (the
// file was not touched for it). After the file's own flush the journal is removed.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "fs.h"
#include "fs_patch.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_prefs.h"
#include "vexa_rln.h"

namespace {

using namespace bytes;

constexpr u32 R = kRLN_TASK_SIZE;
const u8 kModule[] = "\x03RLN";
const u8 kTodoName[] = "\x04Todo";
// Inert records before a compaction: at least this many, and as many as the tasks.
constexpr u32 kCompactAfter = 32;

constexpr u32 kJournalMagic = 0x524C4E4Au;  // 'RLNJ'
constexpr u32 kJournalVersion = 1;
constexpr size_t kJournalHead = 44;  // magic, version, device, inode, size before, size after, count
constexpr size_t kJournalEntry = 4 + R;
// More changed records than this are written by a whole rewrite; the reader takes no journal
// above kJournalMaxBytes.
constexpr size_t kJournalMaxRecords = 4096;
constexpr u64 kJournalMaxBytes = kJournalHead + kJournalMaxRecords * kJournalEntry + 8;

std::string todo_path() { return FT_PREFS_RECORD_PATH(kTodoName, ap.prefsSubfolder, kFT_PATH_PREFERENCES); }
std::string journal_path() { return todo_path() + ".journal"; }

void note(const char *text, s32 code, const std::string &where) {
  Str255 t, w;
  pstr::set(t, text);
  pstr::set(w, where);
  QX_CORE_MESSAGE(t, code, w, kModule, 0, code < 0 ? kQX_MSG_KIND_ERROR : kQX_MSG_KIND_INFO);
}

// FNV-1a, 64 bits: enough to tell a torn journal from a whole one.
u64 checksum(const u8 *p, size_t n) {
  u64 h = 0xcbf29ce484222325ull;
  for (size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 0x100000001b3ull;
  return h;
}

const u8 *inert_record() {
  static const std::vector<u8> rec = [] {
    RLN_TASK t{};
    t.state = kRLN_STATE_DONE;
    t.flags = kRLN_TASK_FINISHED;
    t.expiry.day = 1;
    std::vector<u8> out(R);
    RLN_TASK_ENCODE(&t, out.data());
    return out;
  }();
  return rec.data();
}

bool inert_at(const std::vector<u8> &file, size_t slot) {
  return std::memcmp(file.data() + slot * R, inert_record(), R) == 0;
}

struct Journal {
  u64 device = 0, inode = 0, before = 0, after = 0;
  std::vector<u32> slots;  // records follow in `records`, one per slot
  std::vector<u8> records;
};

std::vector<u8> journal_bytes(const Journal &j) {
  std::vector<u8> out(kJournalHead + j.slots.size() * kJournalEntry + 8);
  u8 *p = out.data();
  put_u32_be(p, kJournalMagic);
  put_u32_be(p + 4, kJournalVersion);
  put_u64_be(p + 8, j.device);
  put_u64_be(p + 16, j.inode);
  put_u64_be(p + 24, j.before);
  put_u64_be(p + 32, j.after);
  put_u32_be(p + 40, u32(j.slots.size()));
  for (size_t k = 0; k < j.slots.size(); ++k) {
    u8 *e = p + kJournalHead + k * kJournalEntry;
    put_u32_be(e, j.slots[k]);
    std::memcpy(e + 4, j.records.data() + k * R, R);
  }
  put_u64_be(p + out.size() - 8, checksum(p, out.size() - 8));
  return out;
}

bool journal_parse(const std::string &b, Journal *j) {
  const auto *p = reinterpret_cast<const u8 *>(b.data());
  if (b.size() < kJournalHead + 8 || get_u32_be(p) != kJournalMagic || get_u32_be(p + 4) != kJournalVersion) return false;
  const u32 count = get_u32_be(p + 40);
  if (b.size() != kJournalHead + size_t(count) * kJournalEntry + 8) return false;
  if (get_u64_be(p + b.size() - 8) != checksum(p, b.size() - 8)) return false;
  j->device = get_u64_be(p + 8);
  j->inode = get_u64_be(p + 16);
  j->before = get_u64_be(p + 24);
  j->after = get_u64_be(p + 32);
  if (j->after % R) return false;
  j->slots.resize(count);
  j->records.resize(size_t(count) * R);
  for (u32 k = 0; k < count; ++k) {
    const u8 *e = p + kJournalHead + size_t(k) * kJournalEntry;
    j->slots[k] = get_u32_be(e);
    if (u64(j->slots[k] + 1) * R > j->after) return false;
    std::memcpy(j->records.data() + size_t(k) * R, e + 4, R);
  }
  return true;
}

// The journal's records into the file, flushed.
int journal_apply(const std::string &file, const Journal &j) {
  std::vector<FS_PATCH_PIECE> pieces;
  pieces.reserve(j.slots.size());
  for (size_t k = 0; k < j.slots.size(); ++k)
    pieces.push_back({.offset = u64(j.slots[k]) * R, .data = j.records.data() + k * R, .count = R});
  return FS_PATCH_FILE(file.c_str(), pieces.data(), pieces.size(), j.after, false);
}

// Encodes the task into its place of the mirror when it differs; true when it did.
bool refresh(std::vector<u8> &file, const RLN_TASK &t, u8 *scratch) {
  RLN_TASK_ENCODE(&t, scratch);
  u8 *at = file.data() + size_t(t.slot) * R;
  if (std::memcmp(at, scratch, R) == 0) return false;
  std::memcpy(at, scratch, R);
  return true;
}

void end_pending(RLN_TASK_LIST &tasks) {
  RLN_TASK_LIST::Pending &p = tasks.pending();
  for (RLN_TASK *t : p.changed) t->changed = false;
  p = RLN_TASK_LIST::Pending{};
}

// The whole list anew, through the preference layer (a flushed temporary file renamed into
// place); an empty list removes the file.
bool rewrite(RLN_DATA *d) {
  std::vector<u8> todo(d->tasks.size() * R);
  u32 slot = 0;
  for (RLN_TASK &t : d->tasks) {
    RLN_TASK_ENCODE(&t, todo.data() + size_t(slot) * R);
    t.slot = slot++;
  }
  end_pending(d->tasks);
  if (d->todoInPlace && d->deadSlots == 0 && todo == d->savedTodo) return true;
  // The stored specs name folders by their ids: the table that maps them goes to disk
  // first, so that a run ended by a kill still finds every task's files.
  FS_FLUSH_ID_TABLE();
  if (!_QX_CORE_PREFS_WRITE(kTodoName, todo.empty() ? nullptr : todo.data(), todo.size())) {
    d->todoInPlace = false;  // the old file stands: the next save writes the whole list again
    return false;
  }
  // A journal left by a failed write in place names the old file, which is gone now.
  FS_REMOVE_FILE(journal_path().c_str());
  d->todoInPlace = true;
  d->savedTodo = std::move(todo);
  d->deadSlots = 0;
  return true;
}

// The records that changed, written at their places through the journal. False when the
// file is not as expected or a write failed: the caller then writes the whole list.
bool write_in_place(RLN_DATA *d, const std::vector<u32> &dirty, u64 before) {
  const std::string file = todo_path();
  FS_PATH_INFO info{};
  if (FS_PATH_STAT(file.c_str(), false, &info) != 0 || info.kind != kFS_PATH_FILE || info.size != before) return false;
  Journal j{.device = info.device, .inode = info.inode, .before = before, .after = d->savedTodo.size(), .slots = dirty, .records = {}};
  j.records.resize(dirty.size() * R);
  for (size_t k = 0; k < dirty.size(); ++k)
    std::memcpy(j.records.data() + k * R, d->savedTodo.data() + size_t(dirty[k]) * R, R);
  FS_FLUSH_ID_TABLE();
  const std::vector<u8> bytes = journal_bytes(j);
  const FS_PATCH_PIECE whole{.offset = 0, .data = bytes.data(), .count = bytes.size()};
  const std::string journal = journal_path();
  if (FS_PATCH_FILE(journal.c_str(), &whole, 1, bytes.size(), true) != 0) return false;
  if (journal_apply(file, j) != 0) return false;  // the journal stays until the rewrite replaces the file
  FS_REMOVE_FILE(journal.c_str());
  return true;
}

}  // namespace

void RLN_TODO_REPLAY() {
  const std::string journal = journal_path();
  std::string b;
  if (FS_READ_FILE_HEAD(journal.c_str(), kJournalMaxBytes, &b) != 0 && b.empty()) return;  // none
  Journal j;
  FS_PATH_INFO info{};
  const std::string file = todo_path();
  if (!journal_parse(b, &j)) {
    // Cut short by a crash before the file was touched: the file holds the save before.
    if (!b.empty()) note("Unfinished Task List Save Dropped", 0, journal);
  } else if (FS_PATH_STAT(file.c_str(), false, &info) != 0 || info.kind != kFS_PATH_FILE ||
             info.device != j.device || info.inode != j.inode) {
    // The list was written whole since (or is gone): the journal is of an older file.
  } else if (int e = journal_apply(file, j); e != 0) {
    note("Task List Save Could Not Be Completed", -e, file);
    return;  // kept for the next start
  } else {
    note("Task List Save Completed After an Interruption", s32(j.slots.size()), file);
  }
  FS_REMOVE_FILE(journal.c_str());
}

void RLN_TODO_ADOPT(RLN_DATA *d, std::vector<u8> file) {
  d->savedTodo = std::move(file);
  const std::vector<u8> &saved = d->savedTodo;
  d->deadSlots = 0;
  d->todoInPlace = true;
  const size_t slots = saved.size() / R;
  auto t = d->tasks.begin();
  for (size_t s = 0; s < slots; ++s) {
    if (inert_at(saved, s)) {
      ++d->deadSlots;
    } else if (t != d->tasks.end()) {
      t->slot = u32(s);
      ++t;
    }
  }
  end_pending(d->tasks);
  // Reading changed some tasks (an interrupted output is "Ready" again): the next save looks.
  d->tasks.pending().allChanged = true;
}

bool RLN_TODO_IS_INERT(const u8 *record) { return std::memcmp(record, inert_record(), R) == 0; }

bool RLN_TODO_SAVE(RLN_DATA *d) {
  RLN_TASK_LIST::Pending &p = d->tasks.pending();
  std::vector<u8> &file = d->savedTodo;
  if (!d->todoInPlace || p.reordered || file.empty()) return rewrite(d);
  const u64 before = file.size();
  std::vector<u32> dirty;
  for (u32 s : p.freed) {
    if (size_t(s) * R >= file.size() || inert_at(file, s)) continue;
    std::memcpy(file.data() + size_t(s) * R, inert_record(), R);
    dirty.push_back(s);
    ++d->deadSlots;
  }
  std::vector<u8> scratch(R);
  if (p.allChanged) {
    for (RLN_TASK &t : d->tasks)
      if (t.slot != kRLN_NO_SLOT && refresh(file, t, scratch.data())) dirty.push_back(t.slot);
  } else {
    for (RLN_TASK *t : p.changed)
      if (t->slot != kRLN_NO_SLOT && refresh(file, *t, scratch.data())) dirty.push_back(t->slot);
  }
  // Places that stand for no task at the end of the file are cut.
  size_t slots = file.size() / R;
  while (slots && inert_at(file, slots - 1)) --slots, --d->deadSlots;
  file.resize(slots * R);
  for (RLN_TASK *t : p.appended) {
    t->slot = u32(slots++);
    file.resize(slots * R);
    RLN_TASK_ENCODE(t, file.data() + size_t(t->slot) * R);
    dirty.push_back(t->slot);
  }
  end_pending(d->tasks);
  const size_t live = d->tasks.size();
  if (live == 0 || (d->deadSlots >= kCompactAfter && d->deadSlots >= live)) {
    d->todoInPlace = false;  // the mirror is ahead of the file now
    return rewrite(d);
  }
  std::erase_if(dirty, [slots](u32 s) { return s >= slots; });
  std::sort(dirty.begin(), dirty.end());
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  if (dirty.empty() && file.size() == before) return true;
  // Most of the file changed (the first save after reading a list of another run): one whole
  // write costs less than the journal and the records, and keeps the journal small.
  if (dirty.size() > kJournalMaxRecords || (slots >= kCompactAfter * 2 && dirty.size() * 2 > slots)) {
    d->todoInPlace = false;
    return rewrite(d);
  }
  if (write_in_place(d, dirty, before)) return true;
  d->todoInPlace = false;
  return rewrite(d);
}
