// The drop-folder processor: its records and lists, the drop-folder scan and task intake, and
// its start-up and shut-down.
//
// Model: one RLN_DATA (gRLNDATA) holds the setup (stored as "Setup"), the presets
// ("New Destinations"), the monitors ("Monitors") and the task list ("Todo"). The stored
// records are little-endian raw records of fixed size, encoded here field by field; pointer
// slots (the task's link words) are written as zero. A stored file of the wrong size is
// refused with a log line and renamed aside ("<file>.refused-N"), so the defaults never
// overwrite it. "Todo" is written by what changed: changed records at their places through a
// journal, or the whole file replaced atomically (vexa_rln_todo.cpp).
//
// Main thread only.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "block_pool.h"
#include "def_datadescription.h"
#include "drag.h"
#include "qx_async.h"
#include "qx_date.h"
#include "qx_files.h"
#include "qx_timer.h"
#include "qx_types.h"
#include "rtc.h"

constexpr u32 kRLN_SETUP_SIZE = 1112;
constexpr u32 kRLN_PRESET_SIZE = 4096;
constexpr u32 kRLN_OLD_PRESET_SIZE = 2596;
constexpr u32 kRLN_TASK_SIZE = 4680;
constexpr u32 kRLN_MONITOR_SIZE = 4432;
constexpr u32 kRLN_ADR_SIZE = 456;   // CLS_ADR, kept as its stored bytes
constexpr u32 kRLN_MPR_STATUS_SIZE = 1648;

enum RLN_TIMING : u8 {
  RLN_TIMING_FOLDER_SCAN,
  RLN_TIMING_NEXT_STEP,
  RLN_TIMING_REGISTRATION,
  RLN_TIMING_NORMAL_FILES,
  RLN_TIMING_FOLDER_WRAP,
  RLN_TIMING_WHEN_ZERO,
  RLN_TIMING_REGISTRATION_RETRY,
  RLN_TIMING_ACCESS_CHECK,
  RLN_TIMING_FOLDER_WRAP_RETRY,
  kRLN_TIMING_COUNT
};
extern const s32 kRLN_TIMING_DEFAULTS[kRLN_TIMING_COUNT];
// What the "Timings" panel shows and accepts for each timing, in the same order.
struct RLN_TIMING_RANGE {
  const char *label;  // group and field, as the panel shows them
  s32 low, high;
};
extern const RLN_TIMING_RANGE kRLN_TIMING_RANGES[kRLN_TIMING_COUNT];

enum : u32 {
  kRLN_CONTAINER_COPY = 0,
  kRLN_CONTAINER_REGISTER_ONLY = 1,
  kRLN_CONTAINER_MEDIA_DIR = 2,
  kRLN_CONTAINER_FOLDER_WRAP = 3,
  kRLN_CONTAINER_SPLIT = 4,
};

enum : u16 {
  kRLN_STATE_CHECKING_SIZE = 0,
  kRLN_STATE_CHECKING_ACCESS,
  kRLN_STATE_CHECKING_FORMAT,
  kRLN_STATE_READY,
  kRLN_STATE_WRONG_FORMAT,
  kRLN_STATE_TRANSLATING,
  kRLN_STATE_COPYING,
  kRLN_STATE_CHECK_RESULT,
  kRLN_STATE_REG_PLAYOUT,
  kRLN_STATE_REG_PRODUCTION,
  kRLN_STATE_UPLOADING,
  kRLN_STATE_DONE,
  kRLN_STATE_OTHER_RLN,
  kRLN_STATE_ERROR,
  kRLN_STATE_WRAPPING,
  kRLN_STATE_COUNT
};

enum : u32 {
  kRLN_TASK_MANUAL = 0x1,
  kRLN_TASK_BUSY = 0x2,
  kRLN_TASK_FINISHED = 0x4,
  kRLN_TASK_AUTO = 0x8,
  kRLN_TASK_DELETE = 0x10,
  kRLN_TASK_SECOND_PASS = 0x20,
  kRLN_TASK_FOLDER_MOVED = 0x40,
  // Bits of this implementation, kept in the stored flags word (its other bits are unused):
  kRLN_TASK_OUTPUT_STARTED = 0x80,  // an output operation of the current pass was started
  kRLN_TASK_KEEP_SOURCE = 0x100,    // a destination failed or went unchecked: the source stays
  kRLN_TASK_IN_MEDIA_DIR = 0x200,   // the source lies in "media.dir" as a reference movie's media
  kRLN_TASK_SOURCE_MOVED = 0x400,   // the output moved the source away: nothing at its old name is ours
  kRLN_TASK_UNDESCRIBED = 0x800,    // a byte copy of a source no format was detected for
  kRLN_TASK_NO_PRESET = 0x1000,     // its preset is gone: shown and logged once, holds no other task
  kRLN_TASK_MAY_REPLACE = 0x2000,   // the running output may take a taken name (the preset's delete rule,
                                    // or the task's own output of an earlier attempt)
  kRLN_TASK_SECOND_ONLY = 0x4000,   // the copy into folder 2 tried again: the main one is registered
  kRLN_TASK_RENAMED = 0x8000,       // the source was renamed after it was taken: its outputs keep
                                    // the name the main one was given
};

// Why a task is in "Error", which decides when it is tried again.
enum : u8 {
  kRLN_CAUSE_UNKNOWN = 0,  // from an older list: as kRLN_CAUSE_OUTPUT
  kRLN_CAUSE_OUTPUT,       // the output operation failed before its file stood under its name
  kRLN_CAUSE_RESULT,       // the output stands under its name but failed the result check
  kRLN_CAUSE_FOLDER,       // a destination folder (or its media.dir) was not there
  kRLN_CAUSE_EXISTS,       // a destination existed and the options make that an error
  kRLN_CAUSE_SOURCE,       // the source itself cannot give that output: never retried
  kRLN_CAUSE_FULL,         // the destination's volume had no room for the clip
  kRLN_CAUSE_LOCKED,       // the destination folder could not be written (read-only, refused)
};

// What makes a source the clip a task took: kept from the stable check, so that nothing
// else that later stands under its name is moved, deleted or taken for it.
struct RLN_SOURCE_ID {
  u64 device;
  u64 inode;  // 0: not known (a task from an older list, or not yet stable)
  u64 size;   // the data fork's
  s64 modified;  // seconds since 1904
  bool operator==(const RLN_SOURCE_ID &) const = default;
};

// A file by its identity, which stays when it is renamed.
struct RLN_FILE_ID {
  u64 device;
  u64 inode;
  bool operator==(const RLN_FILE_ID &) const = default;
};
// Files of one output a task notes as its own: a wrap to two folders with a sound file and a
// timecode file each needs eight; a wrap of more files than this leaves the rest unnoted
// (a retry then takes them for another's).
constexpr u32 kRLN_WRITTEN_MAX = 23;

// Option bits of the preset's option word.
enum : u32 {
  kRLN_OPT_REGISTER_PLAYOUT = 0x1,
  kRLN_OPT_RESAVE_MOVIE = 0x2,
  kRLN_OPT_STRIP_EXTENSION = 0x4,
  kRLN_OPT_REGISTER_PRODUCTION = 0x10,
  kRLN_OPT_DV_CODEC_FILTER = 0x20,
  kRLN_OPT_AUDIO_RATE_FILTER = 0x40,
  kRLN_OPT_AUDIO_48K = 0x80,
  kRLN_OPT_AUDIO_44K = 0x100,
  kRLN_OPT_AUDIO_32K = 0x200,
  kRLN_OPT_EXISTS_ERROR = 0x400,
  kRLN_OPT_SECOND_COPY_AS_IS = 0x800,
  kRLN_OPT_BOTH_FOLDERS = 0x1000,
  kRLN_OPT_WORK_FOLDER = 0x2000,
  kRLN_OPT_KEEP_TIMECODE = 0x4000,
  kRLN_OPT_WRAP_BIT_200 = 0x8000,
  kRLN_OPT_WRAP_BIT_10000 = 0x10000,
  kRLN_OPT_PRODUCTION_FLAG_10 = 0x20000,
  kRLN_OPT_PRODUCTION_FLAG_8 = 0x40000,
  kRLN_OPT_SOURCE_DURATION = 0x80000,
  kRLN_OPT_UNDERSCORE_NAME = 0x100000,
  kRLN_OPT_EXISTS_DELETE = 0x200000,
  kRLN_OPT_REJECT_REFERENCE = 0x800000,
  kRLN_OPT_RESERVED_24 = 0x1000000,
  kRLN_OPT_EXISTS_COUNTER = 0x2000000,
  kRLN_OPT_ASC_MHL = 0x4000000,          // keep an ASC MHL history in each destination folder
  kRLN_OPT_SIZE_CHECK_ONLY = 0x8000000,  // no read-back of a copy: its size proves it
};

// A preset's quiet time when it has none: on reading a stored 0, and for a preset made anew.
constexpr u16 kRLN_STABLE_TIME_DEFAULT = 10, kRLN_STABLE_TIME_FOLDER_WRAP = 30;

struct RLN_PRESET {
  u32 uid;
  Str63 name;
  char dropFolder[500];  // object URL
  u32 options;
  Str63 rlnId;
  u32 container;
  s16 priority;
  u8 playoutAdr[kRLN_ADR_SIZE];
  char dest1[500];
  Str63 playoutContainer;
  s16 playoutTemplate;
  u8 productionAdr[kRLN_ADR_SIZE];
  char dest2[500];
  Str63 productionContainer;
  Str63 productionBin;
  Str31 packageType;
  Str63 clipMemo;
  u16 stableTime;
  u16 maxNameLength;
};

struct RLN_TASK {
  u32 nextTick;
  u16 state;
  u32 presetUid;
  FT_SPEC source;
  FT_SPEC destination;
  u8 remark[36];
  u32 format;
  u64 size;
  u32 flags;
  DEF_DATADESCRIPTION sourceDesc;
  DEF_DATADESCRIPTION resultDesc;
  QXT_TIME expiry;
  u32 conformedFormat;
  QXT_TIME added;
  QXT_TIME done;
  s32 clipId;
  QXT_TIME modDate;
  QXT_TIME stableSince;
  u16 priority;
  u16 nameCounter;
  // Kept in the record's unused tail (offsets 3720-4259), which older readers ignore: the
  // copy into destination folder 2 (the destination field keeps the main one, which is
  // registered), and the sizes each destination had when it was checked (0 = unchecked).
  FT_SPEC second;
  u64 mainChecked;
  u64 secondChecked;
  // Also in the unused tail (offsets 4260-4292): the source's identity from its stable check
  // and why the task is in "Error".
  RLN_SOURCE_ID taken;
  u8 cause;
  // Also in the unused tail (offset 4293): why the copy into folder 2 failed, while it waits
  // to be tried again once that is over (0: it does not wait).
  u8 secondCause;
  // Also in the unused tail (offsets 4296-4667): the files the running output put under a
  // final name, as (device, inode) noted before each took its name. A retry after a crash
  // replaces only these; any other file under one of its names is another's. An older list
  // reads as none noted.
  u8 writtenCount;
  RLN_FILE_ID written[kRLN_WRITTEN_MAX];
  // In memory only: read from the list of the last run (an error then is tried again once),
  // and how often its error's cause was looked at since it failed (the looks are paced).
  bool fromLastRun;
  u8 causeChecks;
  // In memory only: what a registration waits on (kRLN_WAITS_*), shown as its status.
  u8 waitsOn;
  // In memory only, the pass's schedule of the task (vexa_rln_schedule.cpp): its place in the
  // list, the mark of its latest entry in the timer queue, and whether it counts as busy.
  u32 order;
  u32 stamp;
  bool countedBusy;
  // In memory only, the stored list's bookkeeping (RLN_TASK_LIST, vexa_rln_todo.cpp): the
  // record's place in "Todo" (kRLN_NO_SLOT: not in the file yet), and whether it is noted as
  // changed since it was written.
  u32 slot;
  bool changed;
  // Kept in the side record "Todo Checksums" (vexa_rln_proof.cpp), beside "Todo": the xxh64 of
  // each destination's delivered bytes, and which of them were read back equal (kRLN_PROVEN_*).
  u64 mainHash;
  u64 secondHash;
  u8 proven;
  // In memory only: the task's number in the list, given when it is added and never again, so
  // that an entry that names a task by its address can tell it from a later one there.
  u64 serial;
  // In memory only: an output of this run read back unequal to what was written (its
  // checksums, as written when known and as read), and whether it was made once more for that.
  bool differs;
  bool madeAgain;
  u64 differsWritten;
  u64 differsBack;
};

// The task list: a list (a task keeps its place in memory while others come and go) that counts
// its changes, so that the pass's schedule knows when to look at the whole list afresh. Code that
// changes a task's state, flags or next step outside the pipeline calls touch().
//
// It also keeps what the stored "Todo" needs to be written by what changed (vexa_rln_todo.cpp):
// the tasks noted as changed (note_changed), the tasks added at the end since the last save,
// the places in the file of the tasks that left, and whether the order changed in a way only a
// whole rewrite can store (a task put anywhere but at the end). touch() counts as every task
// changed. Membership is kept too, so that a hook's user value is checked without a walk.
constexpr u32 kRLN_NO_SLOT = 0xFFFFFFFFu;
class RLN_TASK_LIST {
 public:
  // The nodes come from a pool on huge pages: a long list read at the start faults in a page a
  // few hundred tasks instead of one or two a task.
  using List = std::list<RLN_TASK, BLOCK_POOL_ALLOCATOR<RLN_TASK>>;
  using iterator = List::iterator;
  using const_iterator = List::const_iterator;
  // What the next save of "Todo" has to write.
  struct Pending {
    std::vector<RLN_TASK *> changed;   // each task once (its `changed` byte is set)
    std::vector<RLN_TASK *> appended;  // added at the end, in list order, not yet in the file
    std::vector<u32> freed;            // file places of tasks that left
    bool reordered = false;            // the file's order cannot follow by appends: rewrite it
    bool allChanged = false;           // any task may have changed: compare them all
  };
  RLN_TASK_LIST() = default;
  RLN_TASK_LIST(std::initializer_list<RLN_TASK> tasks) { *this = tasks; }
  // Which list this is: a list made anew (a new RLN_DATA at the old one's address) is never
  // taken for the one a schedule or queue was built for.
  u64 epoch() const { return epoch_; }
  // Moving keeps every node where it is, and so the pointers held here; a copy would not.
  RLN_TASK_LIST(const RLN_TASK_LIST &) = delete;
  RLN_TASK_LIST &operator=(const RLN_TASK_LIST &) = delete;
  RLN_TASK_LIST(RLN_TASK_LIST &&) = default;
  RLN_TASK_LIST &operator=(RLN_TASK_LIST &&) = default;
  RLN_TASK_LIST &operator=(std::initializer_list<RLN_TASK> tasks) {
    clear();
    for (const RLN_TASK &t : tasks) push_back(t);
    return *this;
  }
  iterator begin() { return list_.begin(); }
  iterator end() { return list_.end(); }
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  RLN_TASK &front() { return list_.front(); }
  RLN_TASK &back() { return list_.back(); }
  const RLN_TASK &front() const { return list_.front(); }
  const RLN_TASK &back() const { return list_.back(); }
  iterator insert(const_iterator at, const RLN_TASK &t) {
    ++changes_;
    const bool atEnd = at == list_.end();
    if (!atEnd) ++shapes_;  // the rows below move down; a task at the end moves none
    iterator it = list_.insert(at, t);
    it->slot = kRLN_NO_SLOT;
    it->changed = false;
    it->serial = ++gSerials;
    serial_ = it->serial;
    members_.emplace(&*it, it);
    if (it->priority) ++ranked_;
    // A task that comes with an expiry is one the expiry queue has not seen.
    if (it->expiry.day != 0 || SMPTE_TO_WORD(it->expiry.time) != 0) ++touches_;
    if (atEnd) {
      pending_.appended.push_back(&*it);
    } else {
      pending_.reordered = true;
      ++reorders_;
    }
    return it;
  }
  void push_back(const RLN_TASK &t) { insert(list_.end(), t); }
  // Room for that many tasks in the membership index (a long list read grows it once).
  void reserve(size_t n) { members_.reserve(n); }
  void pop_back() { erase(std::prev(list_.end())); }
  iterator erase(const_iterator at) {
    ++changes_;
    // The row cursor stays where it is known which side of it the task was: the first (as the
    // oldest finished tasks leave) or the last.
    if (rowShape_ == shapes_) {
      if (at == rowAt_)
        ++shapes_;
      else if (at == list_.begin())
        --rowOf_;
      else if (std::next(at) != list_.end())
        ++shapes_;
    }
    forget(const_cast<RLN_TASK *>(&*at));
    return list_.erase(at);
  }
  // The task at that address, which must be one of the list's.
  void erase(const RLN_TASK *t) { erase(members_.at(t)); }
  void clear() {
    ++changes_;
    ++shapes_;
    ++touches_;
    ++reorders_;
    ranked_ = 0;
    list_.clear();
    members_.clear();
    pending_ = Pending{};
    pending_.reordered = true;
  }
  void touch() {
    ++changes_;
    ++touches_;
    pending_.allChanged = true;
  }
  u64 changes() const { return changes_; }
  // The task at that row (0 the first), null past the end. A window draws its rows in turn, so
  // the walk starts from the row asked last while its place is known, else from the nearer end.
  RLN_TASK *at_row(size_t row) {
    const size_t n = list_.size();
    if (row >= n) return nullptr;
    if (rowShape_ != shapes_) {
      rowShape_ = shapes_;
      rowAt_ = list_.begin();
      rowOf_ = 0;
    }
    const size_t fromCursor = row > rowOf_ ? row - rowOf_ : rowOf_ - row;
    if (row < fromCursor) {
      rowAt_ = list_.begin();
      rowOf_ = 0;
    } else if (n - 1 - row < fromCursor) {
      rowAt_ = std::prev(list_.end());
      rowOf_ = n - 1;
    }
    std::advance(rowAt_, std::ptrdiff_t(row) - std::ptrdiff_t(rowOf_));
    rowOf_ = row;
    return &*rowAt_;
  }
  // Counts the changes that may have changed any task (touch, clear, a task added with an
  // expiry); adding a new task or removing one does not count.
  u64 touches() const { return touches_; }
  // Counts the additions anywhere but at the end, and clears: the order of the tasks that stay
  // is the order they were added in while it does not change.
  u64 reorders() const { return reorders_; }
  // The serial of the task added last (tasks added at the end since have greater ones).
  u64 last_serial() const { return serial_; }
  // Whether the address is the task of that serial, still in the list.
  bool alive(const RLN_TASK *t, u64 serial) const { return contains(t) && t->serial == serial; }
  // Whether any task has a priority word (every one is 0 unless a stored list said otherwise).
  bool any_ranked() const { return ranked_ != 0; }
  // The task's stored record is to be written again at the next save.
  void note_changed(RLN_TASK *t) {
    if (!t || t->changed) return;
    t->changed = true;
    pending_.changed.push_back(t);
  }
  // The next save writes the stored file whole: after a user's delete it then holds just the
  // list, with no places of the tasks that went (which an older reader would show a moment).
  void rewrite_stored() { pending_.reordered = true; }
  // Whether p is a task of the list now (a hook's user value may name one that left).
  bool contains(const void *p) const { return members_.count(static_cast<const RLN_TASK *>(p)) != 0; }
  Pending &pending() { return pending_; }

 private:
  void forget(RLN_TASK *t) {
    members_.erase(t);
    if (t->priority) --ranked_;
    if (t->changed) std::erase(pending_.changed, t);
    if (t->slot == kRLN_NO_SLOT)
      std::erase(pending_.appended, t);
    else
      pending_.freed.push_back(t->slot);
  }
  List list_;
  std::unordered_map<const RLN_TASK *, iterator> members_;
  Pending pending_;
  u64 changes_ = 1;  // never the schedule's "not built"
  u64 shapes_ = 1;   // rows moved in a way the row cursor cannot follow: it is walked again
  u64 rowShape_ = 0;
  iterator rowAt_{};
  size_t rowOf_ = 0;
  u64 touches_ = 1;
  u64 reorders_ = 1;
  u64 serial_ = 0;
  size_t ranked_ = 0;
  // Serials and epochs are unique in the process, across lists.
  inline static u64 gSerials = 0, gEpochs = 0;
  u64 epoch_ = ++gEpochs;
};

// What a task in "Registering @ Playout" or "@ Production" waits on after an attempt that did
// not go through; the task list shows it in place of the state's text.
enum : u8 {
  kRLN_WAITS_NOT = 0,
  kRLN_WAITS_NO_ANSWER,      // the server let the request time out
  kRLN_WAITS_NO_CONNECTION,  // no connection to the server
  kRLN_WAITS_REFUSED,        // the server answered the clip with 0
  kRLN_WAITS_COUNT,
};
// The task list's status of a task: its state's text, or what its registration waits on.
const char *RLN_TASK_STATUS(const RLN_TASK &t);
// Every text RLN_TASK_STATUS can give, for the column's width.
std::vector<const char *> RLN_STATUS_TEXTS();

// One row per task state: its text, the step the pass runs in it, and how the pass and the
// intake treat a task in it. The table is in vexa_rln_pipeline.cpp, beside the steps.
struct RLN_STATE_ROW {
  const char *text = nullptr;  // as the task list and the log show it
  // The step the pass runs for a task in the state; null: none.
  void (*step)(RLN_TASK *task, const RLN_PRESET *preset) = nullptr;
  bool stepsWithoutPreset = false;  // the step also runs when the task's preset is gone
  bool busy = false;                // an output or its check runs: tasks before their output wait
  bool beforeOutput = false;        // the output has not begun: waits while another task is busy
  bool redoneAfterRestart = false;  // an operation that cannot outlive the program: "Ready" again
  bool ended = false;               // final: the task holds its source's name until it leaves
  bool expires = false;             // leaves the list after the time a Done task stays
};
extern const RLN_STATE_ROW kRLN_STATES[kRLN_STATE_COUNT];
// The row of a state; a state outside the table (from a damaged list) has an empty row.
const RLN_STATE_ROW &RLN_STATE_OF(u16 state);

struct RLN_MONITOR {
  u32 uid;
  Str63 name;
  Str63 playoutContainer;
  Str63 productionContainer;
  u8 playoutAdr[kRLN_ADR_SIZE];
  u8 productionAdr[kRLN_ADR_SIZE];
  u8 mediaAdr[kRLN_ADR_SIZE];
  u32 deviceId;
  u32 aliasId;
  u32 options;
  s16 playoutTemplate;
  Str63 deviceName;
  Str63 packageType;
  Str63 productionBin;
  u8 hooked;
  u8 pending;
  u8 status[kRLN_MPR_STATUS_SIZE];
  u32 registrations;
  u32 newFetchTick;
  u32 deletedFetchTick;
  u8 prefix[18];  // Str17
  s32 fetchDelay;
  u8 fetching;
};

struct RLN_DATA {
  u8 active;
  u8 reAdd;
  RTC_SETTINGS rtc;
  s32 timings[kRLN_TIMING_COUNT];
  // in memory only
  RTC_CLOCK *clock;
  std::vector<RLN_PRESET> presets;
  std::vector<RLN_MONITOR> monitors;
  RLN_TASK_LIST tasks;
  QX_TIMER *scanTimer;
  QX_TIMER *expiryTimer;
  QX_ASYNC_TASK *pipelineTask;
  s32 idleHook;
  void *window;  // the monitor window, made through the window procs; null headless
  u8 busy;
  // The task whose step runs: a step that waits keeps the windows answering, and the user's
  // delete leaves this one alone.
  const RLN_TASK *stepping;
  u8 listDirty;
  // What "Todo" holds, as a sum of each record (a record of a task that left is the inert
  // record until the file is rewritten), to write only what changed (vexa_rln_todo.cpp). The
  // sums stand for the records: a list of 100,000 tasks is some 470 MB on disk.
  std::vector<u64> savedSums;
  u32 deadSlots;  // records of savedSums that stand for no task
  bool todoInPlace;  // the file holds the records of savedSums exactly (no file when it is empty)
  std::vector<u8> savedSetup;  // the same for "Setup" (empty: not written by this run)
  // Colon paths on the media server's share: where a clip's MXF file is kept and the folder
  // the server expects it in, for monitors whose playout container is "Omneon" (empty: no move).
  Str255 RLN_MXF_KEEP_PATH;
  Str255 RLN_MXF_CLIP_PATH;
};

extern RLN_DATA *gRLNDATA;
// Set by the Done step: the idle hook then restarts the scan timer.
extern u8 justscanned;
// Set by the first MXF move of a monitor: from then on lists of deleted clips are ignored.
extern u8 dontdeletemsg;

// ---- stored forms -------------------------------------------------------------------
void RLN_SETUP_ENCODE(const RLN_DATA *d, u8 out[kRLN_SETUP_SIZE]);
void RLN_SETUP_DECODE(const u8 in[kRLN_SETUP_SIZE], RLN_DATA *d);
void RLN_PRESET_ENCODE(const RLN_PRESET *p, u8 out[kRLN_PRESET_SIZE]);
void RLN_PRESET_DECODE(const u8 in[kRLN_PRESET_SIZE], RLN_PRESET *p);
// The older 2596-byte preset record into the current one, field by field.
void RLN_PRESET_CONVERT_OLD(const u8 in[kRLN_OLD_PRESET_SIZE], RLN_PRESET *p);
void RLN_TASK_ENCODE(const RLN_TASK *t, u8 out[kRLN_TASK_SIZE]);
void RLN_TASK_DECODE(const u8 in[kRLN_TASK_SIZE], RLN_TASK *t);
void RLN_MONITOR_ENCODE(const RLN_MONITOR *m, u8 out[kRLN_MONITOR_SIZE]);
void RLN_MONITOR_DECODE(const u8 in[kRLN_MONITOR_SIZE], RLN_MONITOR *m);
// "MXF Paths", a record of its own so that "Setup" keeps its layout: the keep path, then the
// clip path, each a counted string in a 256-byte slot. A missing record leaves both empty.
constexpr u32 kRLN_MXF_PATHS_SIZE = 512;
void RLN_MXF_PATHS_ENCODE(const RLN_DATA *d, u8 out[kRLN_MXF_PATHS_SIZE]);
void RLN_MXF_PATHS_DECODE(const u8 in[kRLN_MXF_PATHS_SIZE], RLN_DATA *d);
bool _VEXA_RLN_READ_MXF_PATHS(RLN_DATA *d);
bool _VEXA_RLN_WRITE_MXF_PATHS(const RLN_DATA *d);

// ---- lists --------------------------------------------------------------------------
// Reads "Setup" into d, zero timings becoming their defaults; false when it was missing or
// refused (d then keeps zeros and defaults).
bool _VEXA_RLN_READ_SETUP(RLN_DATA *d);
void _VEXA_RLN_READ_LIST();
// The stored task list written by what changed (vexa_rln_todo.cpp). REPLAY completes a save in
// place that a crash interrupted (before "Todo" is read); ADOPT takes a sum for each of the
// file's records as read (empty: none) for the tasks just listed from it, inert records
// skipped, and the tasks the reading changed (their records are written at the next save);
// SAVE writes what changed. A record's sum is RLN_TODO_SUM_AS_READ, the inert record's, or
// kRLN_TODO_SUM_UNREAD: not summed at the start (a long list read costs no pass over its
// bytes), summed from the file when its task is first compared.
constexpr u64 kRLN_TODO_SUM_UNREAD = 0;
void RLN_TODO_REPLAY();
void RLN_TODO_ADOPT(RLN_DATA *d, std::vector<u64> sums, const std::vector<RLN_TASK *> &changed);
bool RLN_TODO_IS_INERT(const u8 *record);  // the record of a place whose task left
u64 RLN_TODO_INERT_SUM();
// The sum of a stored record as the task read from it encodes again: a tick is never kept
// across runs, so a record that differs only there is as written.
u64 RLN_TODO_SUM_AS_READ(const u8 *record);
bool RLN_TODO_SAVE(RLN_DATA *d);
// "Todo Names" (vexa_rln_todo_names.cpp): the real names behind the stand-ins the tasks hold.
// ADOPT binds the record as read (empty: none) before "Todo" is used; SAVE writes it when
// the tasks' stand-ins changed: before "Todo" is written with the new ones added, after it
// (todoWritten) without those of tasks that left.
constexpr u32 kRLN_TODO_NAME_SIZE = 264;
extern const u8 kRLN_TODO_NAMES_NAME[];
void RLN_TODO_NAMES_ADOPT(std::vector<u8> record);
bool RLN_TODO_NAMES_SAVE(const RLN_DATA *d, bool todoWritten);
// Writes "Todo" and "Setup", each when it changed; false when a write failed.
bool _VEXA_RLN_SAVE_LIST();
bool _VEXA_RLN_WRITE_PRESETS();
bool _VEXA_RLN_WRITE_MONITORS();
RLN_PRESET *_VEXA_RLN_FIND_DEST(u32 uid);
// A listed task's file changed in place (was: the file it named): the scans' index of listed
// names follows it. Every change of a task's file or preset outside the list's own changes is
// told here or by the list's touch().
void VEXA_RLN_NOTE_SOURCE(const RLN_TASK *task, const FT_SPEC &was);
// A step ran the task (one of the list): whatever it changed is written with the next save,
// and the side record's entry and the index of tasks that took their clips by identity look
// at it again.
void VEXA_RLN_NOTE_STEPPED(RLN_TASK *task);
// Tells VEXA_RLN_NOTE_SOURCE when it ends: the task's file may change in place while it lives.
class RLN_SOURCE_CHANGE {
 public:
  explicit RLN_SOURCE_CHANGE(const RLN_TASK *task) : task_(task), was_(task->source) {}
  ~RLN_SOURCE_CHANGE() { VEXA_RLN_NOTE_SOURCE(task_, was_); }
  RLN_SOURCE_CHANGE(const RLN_SOURCE_CHANGE &) = delete;
  RLN_SOURCE_CHANGE &operator=(const RLN_SOURCE_CHANGE &) = delete;

 private:
  const RLN_TASK *task_;
  FT_SPEC was_;
};
// Finished tasks whose expiry has passed leave the list; true when any left.
bool _VEXA_RLN_EXPIRE_TASKS(const QXT_TIME *now);
// A task's expiry was set: the look for expired tasks takes it when it has passed.
void VEXA_RLN_NOTE_EXPIRY(const RLN_TASK *task);

// ---- scan and intake ----------------------------------------------------------------
void _VEXA_RLN_IDLE(void *);
// The idle step has work again (the list changed, the pipeline freed, a monitor added or a
// scan ran): it is called from the next pass on, although it rested until its timers.
void VEXA_RLN_IDLE_WAKE();
void _VEXA_RLN_SCAN_FOLDERS(s32 flag);
Boolean _VEXA_RLN_ADD_FILE(const FT_SPEC *file, u32 flags, u32 presetUid);
Boolean _VEXA_RLN_ADD_FOLDER(const FT_SPEC *folder, u32 flags, u32 presetUid);

// ---- start and stop -----------------------------------------------------------------
void VEXA_RLN_INIT();
void VEXA_RLN_KILL();

// ---- under a service manager (vexa_rln_service.cpp) ----------------------------------
// The tasks by where they stand: waiting for their output, working on it, done (Done or
// taken by another machine), failed (Error, Wrong Format).
struct RLN_TASK_COUNTS {
  u32 total, waiting, working, done, failed;
};
RLN_TASK_COUNTS VEXA_RLN_TASK_COUNTS(const RLN_DATA *d);
// "3 tasks: 1 waiting, 1 working, 1 done, 0 failed"
std::string VEXA_RLN_STATUS_TEXT(const RLN_TASK_COUNTS &counts);
// Under a service manager: STATUS= with the counts, at the start and then once a second when
// they changed. Nothing without one. STOP ends it (the exit).
void VEXA_RLN_SERVICE_START();
void VEXA_RLN_SERVICE_STOP();
// The configuration record of the master clock: bit 0 of version set, from the master-clock
// pipe, and a new timecode format.
void VEXA_RLN_APPCONFIG(void *pipe, const u32 *record);
// ---- task pipeline (vexa_rln_pipeline.cpp, _wrap.cpp, _split.cpp) ---------------------
// One pass over the task list (the 5-frame interval task); a non-zero result returns.
void _VEXA_RLN_PERFORM_TASKS(s32 result, void *user);
// The user's reset of a Done or failed task: from "Checking Size" again, as the retry of an
// error whose cause went away does. False (nothing changed) for a task in any other state.
bool RLN_RESET_TASK(RLN_TASK *t);

// ---- window and monitor steps ---------------------------------------------------------
// What the window layer does for the processor. Installed by the monitor window's module;
// every entry may be null, and with no table (headless) each step is skipped.
struct RLN_WINDOW_PROCS {
  void (*ShowAbout)(s16 picture, u32 timeoutSeconds) = nullptr;  // the splash (3 s) and the about box (0)
  void *(*NewMonitorWindow)(RLN_DATA *d) = nullptr;              // dialog 2803, shown at its saved place
  void (*KillMonitorWindow)(RLN_DATA *d, void *window) = nullptr;
  void (*SetScanLight)(RLN_DATA *d, bool lit) = nullptr;         // element 14 of the monitor window
  void (*SetPassLight)(RLN_DATA *d, bool lit) = nullptr;         // element 10: lit while a pipeline pass runs
  void (*SetTaskRows)(RLN_DATA *d, u32 rows) = nullptr;          // the task list's row count
  bool (*RunPreferences)(RLN_DATA *d) = nullptr;                 // the panel set; true when confirmed
  void (*HandleEditMenu)(s16 command) = nullptr;                 // an edit command of menu 130
  // The preset of the preset-list row under a drop; false when the drop is off such a row.
  bool (*DropTarget)(RLN_DATA *d, DragRef drag, u32 *presetUid) = nullptr;
  void (*RedrawMonitors)(RLN_DATA *d) = nullptr;                 // the monitor list, after a change
  void (*SetProgress)(RLN_DATA *d, u64 done, u64 total) = nullptr;  // element 15: the running copy (0 of 0: none)
  void (*ShowLists)(RLN_DATA *d) = nullptr;  // the three lists' rows, once the stored lists are read
};
void VEXA_RLN_SET_WINDOW_PROCS(const RLN_WINDOW_PROCS *procs);  // copied; null clears
const RLN_WINDOW_PROCS *VEXA_RLN_WINDOW_PROCS();

// The monitors of the media servers, built with their remote alias devices. Until that
// module installs its table, the monitors are read and kept but not started.
struct RLN_MONITOR_PROCS {
  void (*MakeMonitors)(RLN_DATA *d);  // _VEXA_RLN_MAKE_MONITORS: after the lists are read
  void (*FetchClips)(RLN_DATA *d);    // due clip fetches, from the idle hook when not busy
};
void VEXA_RLN_SET_MONITOR_PROCS(const RLN_MONITOR_PROCS *procs);  // copied; null clears

// ---- monitors of media servers (vexa_rln_monitors.cpp) --------------------------------
// Option bit of a monitor (its other bits are the preset's: 0x1 playout, 0x10 production,
// 0x100000 underscore rule).
constexpr u32 kRLN_MON_SKIP_ZERO = 0x4000000;  // clips of zero duration are not registered
// Installs the table above with the functions below; called by the program's start.
void VEXA_RLN_MONITORS_INSTALL();
// Every monitor gets its remote alias device and status hook (again when its device is gone).
void _VEXA_RLN_MAKE_MONITORS(RLN_DATA *d);
// The status hook of the aliases: marks new or deleted clips and keeps the status.
struct MPR_DEV_STATUS;
struct MPR_DEV_DESC;
void _VEXA_RLN_MPR_STATUS(u32 deviceId, const MPR_DEV_STATUS *status, const MPR_DEV_DESC *desc, u32 key);
// Completions of the two list requests (context: the monitor's unique id); they free the reply.
void _VEXA_RLN_MPR_STATUS_GET_CLIPS(u32 deviceId, s32 result, u16 command, u32 word, void *data, u32 size,
                                    void *context);
void _VEXA_RLN_MPR_STATUS_GET_CLIPS_DELETED(u32 deviceId, s32 result, u16 command, u32 word, void *data, u32 size,
                                            void *context);
// The due list requests of every monitor, from the idle hook while the pipeline is not busy.
void _VEXA_RLN_FETCH_MONITOR_CLIPS(RLN_DATA *d);

// The splash (splash: with its time-out) or the about box.
void VEXA_RLN_SHOW_ABOUT(bool splash);
// An edit command of menu 130 for the window that has the focus.
void VEXA_RLN_EDIT_MENU(s16 command);
// The steps above, each skipped when its entry is missing.
void _VEXA_RLN_OPEN_WINDOW(RLN_DATA *d);
void _VEXA_RLN_CLOSE_WINDOW(RLN_DATA *d);
void _VEXA_RLN_START_MONITORS(RLN_DATA *d);
void _VEXA_RLN_FETCH_CLIPS(RLN_DATA *d);

// The preferences: the panel set through the window procs; "Setup" is written when it was
// confirmed. Nothing headless.
void VEXA_RLN_PREF();

// ---- drops ----------------------------------------------------------------------------
// One entry of an 'hfs ' flavour: type, creator and Finder flags (bytes 0-9, not read), the
// item's spec in host order (10-531) and a folder byte (532).
constexpr u32 kRLN_DROP_ENTRY_SIZE = 533;
static_assert(10 + kFT_SPEC_SIZE + 1 == kRLN_DROP_ENTRY_SIZE);
struct RLN_DROP_ENTRY {
  FT_SPEC spec;
  u8 folder;
};
// The entries of one flavour's data; false (and out empty) unless the data is a whole,
// non-zero number of entries.
bool RLN_DROP_ENTRIES_DECODE(const u8 *data, size_t size, std::vector<RLN_DROP_ENTRY> *out);
// A drop on the monitor window: every file of flavour 'hfs ' (a folder: its files) becomes a
// manual task of the preset under the drop, through the intake rules. Answers the tasks added.
u32 _VEXA_RLN_HANDLE_DROP(RLN_DATA *d, DragRef drag);
// The intake of one item as it is on disk (links not followed): 1 a regular file, 2 a real
// folder, 0 anything else or not found.
int _VEXA_RLN_ITEM_KIND(const FT_SPEC *spec);
// Offers each file of a folder that the intake takes (a regular file whose name does not
// begin with "."); answers how many became tasks.
u32 _VEXA_RLN_OFFER_FILES(const FT_SPEC *folder, u32 flags, u32 presetUid);

// The identity of the file as it is now; false when it cannot be read (missing, a folder).
bool _VEXA_RLN_SOURCE_ID(const FT_SPEC *file, RLN_SOURCE_ID *out);
// At start: the temporaries that ended runs left in the presets' destination folders that are
// at hand (not yet mounted shares) are removed; nothing else is touched.
void _VEXA_RLN_REMOVE_DEAD_TEMPORARIES();
// True when the file is still the clip the task took (with no identity kept: its data size is
// the size the task measured).
bool _VEXA_RLN_IS_TASK_SOURCE(const RLN_TASK *task, const FT_SPEC *file);
// The clip the task took, no longer under the task's name, found by its identity in its folder:
// the task's source names it from now on. False when it is under its name or not found.
bool _VEXA_RLN_FOLLOW_SOURCE(RLN_TASK *task);

// True when the folder (folder form, with its name) was wrapped already: its movie stands
// beside it or in destination folder 1 and is not older than the folder's last change.
bool _VEXA_RLN_FOLDER_WRAPPED(const FT_SPEC *folder, const RLN_PRESET *preset);
// True when the preset's codec or audio filter rejects the task's source description.
bool _VEXA_RLN_FILTER(const RLN_TASK *task, const RLN_PRESET *preset);
// Side folders inside the folder holding the file ("WRONG-FILES", "DONE"); the delete moves
// the file into "IN USE-FILES" when it cannot be deleted.
void _VEXA_RLN_MOVE2JUNK(FT_SPEC *file);
void _VEXA_RLN_MOVE2DONE(FT_SPEC *file);
void _VEXA_RLN_DELETE(FT_SPEC *file);
// Moves the file into this machine's work folder; the file spec then names the moved file.
bool _VEXA_RLN_MOVE2INPROC(FT_SPEC *file, ConstStringPtr rlnId);
// Registration names: the clip name (extension cut, name counter appended) and the
// underscore name.
void _VEXA_RLN_CLIP_NAME(ConstStringPtr name, u16 counter, StringPtr out);
void _VEXA_RLN_UNDERSCORE_NAME(ConstStringPtr clipName, StringPtr out);
void _VEXA_RLN_CUT_EXTENSION(StringPtr name);
// A file's name in the form a server's record holds: the code page's string, a long name's
// stand-in written out as its escapes and cut (whole escapes, extension kept) to 255.
void _VEXA_RLN_PEER_NAME(ConstStringPtr name, StringPtr out);
// True for the audio files of a split clip (names ending in ".A1.wav" or ".A2.wav"): they
// join their movie and are never tasks of their own.
bool _VEXA_RLN_IS_SPLIT_AUDIO(ConstStringPtr name);
