// The drop-folder processor: records, lists, scan, intake, start-up and shut-down.
#include "vexa_rln.h"
#include "vexa_rln_proof.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bytes.h"
#include "record_fields.h"
#include "cls_utils.h"
#include "fs.h"
#include "mpr_main.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_fs_object.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "pstr.h"
#include "qx_str.h"
#include "clock.h"
#include "vexa_rln_web.h"

RLN_DATA *gRLNDATA = nullptr;
u8 justscanned = 0;

const s32 kRLN_TIMING_DEFAULTS[kRLN_TIMING_COUNT] = {10, 30, 5, 2, 20, 5, 3, 5, 30};

const RLN_TIMING_RANGE kRLN_TIMING_RANGES[kRLN_TIMING_COUNT] = {
    {.label = "Timeouts: Folder Scan", .low = 1, .high = 300},
    {.label = "Timeouts: Next Step (ticks)", .low = 1, .high = 600},
    {.label = "Timeouts: Registration", .low = 0, .high = 300},
    {.label = "Size Check Interval: Normal Files", .low = 1, .high = 300},
    {.label = "Size Check Interval: Folder Wrap", .low = 1, .high = 300},
    {.label = "Size Check Interval: When Zero", .low = 1, .high = 300},
    {.label = "Retry Delay: Registration", .low = 1, .high = 300},
    {.label = "Retry Delay: Access Check", .low = 1, .high = 300},
    {.label = "Retry Delay: Folder Wrap", .low = 1, .high = 300},
};

namespace {

using namespace bytes;

const u8 kModule[] = "\x03RLN";
const u8 kSetupName[] = "\x05Setup";
const u8 kTodoName[] = "\x04Todo";
const u8 kPresetsName[] = "\x10New Destinations";
const u8 kOldPresetsName[] = "\x0c" "Destinations";
const u8 kMonitorsName[] = "\x08Monitors";

// A counted string into a slot of `slot` bytes (at most slot - 1 characters).
void put_str(u8 *dst, const u8 *src, size_t slot) { STR_SLOT_COPY(dst, slot, src); }
void get_str(const u8 *src, u8 *dst, size_t slot) { put_str(dst, src, slot); }
// An object URL: zero-terminated text in a 500-byte field.
void put_url(u8 *dst, const char *url) {
  size_t n = strnlen(url, 499);
  std::memcpy(dst, url, n);
}
void get_url(const u8 *src, char *url) {
  size_t n = strnlen(reinterpret_cast<const char *>(src), 499);
  std::memcpy(url, src, n);
  url[n] = 0;
}
void put_time(u8 *dst, const QXT_TIME &t) { QXT_PACK(&t, dst, false); }
QXT_TIME get_time(const u8 *src) {
  QXT_TIME t{};
  QXT_UNPACK(src, &t, false);
  return t;
}

// The records' numbers, addresses and flag bytes, little-endian, each row sized by its member;
// their texts in a table of their own, and nested records beside.
using record_fields::Field;

template <class T>
constexpr record_fields::Kind kind_for() {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "not a number");
  if constexpr (sizeof(T) == 1) return record_fields::kRaw;
  if constexpr (sizeof(T) == 2) return record_fields::kU16;
  if constexpr (sizeof(T) == 4) return record_fields::kU32;
  return record_fields::kU64;
}
#define NUMBER(S, wire, m) Field{.at = wire, .kind = kind_for<decltype(S::m)>(), .member = offsetof(S, m)}
#define BYTES(S, wire, m) \
  Field { .at = wire, .kind = record_fields::kRaw, .member = offsetof(S, m), .count = sizeof(S::m) }

// A text field: a counted string cut to its slot, or an object URL (zero-terminated, 500 bytes).
struct Text {
  u32 at;
  size_t member;
  u32 slot;  // 0: an object URL
};
#define COUNTED(S, wire, m) Text{.at = wire, .member = offsetof(S, m), .slot = sizeof(S::m)}
#define URL(S, wire, m) Text{.at = wire, .member = offsetof(S, m), .slot = 0}

template <size_t N>
void encode_texts(const Text (&texts)[N], const void *record, u8 *out) {
  for (const Text &t : texts) {
    const u8 *m = static_cast<const u8 *>(record) + t.member;
    if (t.slot)
      put_str(out + t.at, m, t.slot);
    else
      put_url(out + t.at, reinterpret_cast<const char *>(m));
  }
}
template <size_t N>
void decode_texts(const Text (&texts)[N], const u8 *in, void *record) {
  for (const Text &t : texts) {
    u8 *m = static_cast<u8 *>(record) + t.member;
    if (t.slot)
      get_str(in + t.at, m, t.slot);
    else
      get_url(in + t.at, reinterpret_cast<char *>(m));
  }
}

const Field kPresetNumbers[] = {
    NUMBER(RLN_PRESET, 0, uid),
    NUMBER(RLN_PRESET, 568, options),
    NUMBER(RLN_PRESET, 636, container),
    NUMBER(RLN_PRESET, 640, priority),
    BYTES(RLN_PRESET, 644, playoutAdr),
    NUMBER(RLN_PRESET, 1664, playoutTemplate),
    BYTES(RLN_PRESET, 1668, productionAdr),
    NUMBER(RLN_PRESET, 2848, stableTime),
    NUMBER(RLN_PRESET, 2850, maxNameLength),
};
const Text kPresetTexts[] = {
    COUNTED(RLN_PRESET, 4, name),
    URL(RLN_PRESET, 68, dropFolder),
    COUNTED(RLN_PRESET, 572, rlnId),
    URL(RLN_PRESET, 1100, dest1),
    COUNTED(RLN_PRESET, 1600, playoutContainer),
    URL(RLN_PRESET, 2124, dest2),
    COUNTED(RLN_PRESET, 2624, productionContainer),
    COUNTED(RLN_PRESET, 2688, productionBin),
    COUNTED(RLN_PRESET, 2752, packageType),
    COUNTED(RLN_PRESET, 2784, clipMemo),
};

// The task's times, file references and descriptions are written beside the table.
const Field kTaskNumbers[] = {
    NUMBER(RLN_TASK, 8, nextTick),
    NUMBER(RLN_TASK, 12, state),
    NUMBER(RLN_TASK, 16, presetUid),
    NUMBER(RLN_TASK, 1100, format),
    NUMBER(RLN_TASK, 1104, size),
    NUMBER(RLN_TASK, 1112, flags),
    NUMBER(RLN_TASK, 3676, conformedFormat),
    NUMBER(RLN_TASK, 3696, clipId),
    NUMBER(RLN_TASK, 3716, priority),
    NUMBER(RLN_TASK, 3718, nameCounter),
    NUMBER(RLN_TASK, 4244, mainChecked),
    NUMBER(RLN_TASK, 4252, secondChecked),
    NUMBER(RLN_TASK, 4260, taken.device),
    NUMBER(RLN_TASK, 4268, taken.inode),
    NUMBER(RLN_TASK, 4276, taken.size),
    NUMBER(RLN_TASK, 4284, taken.modified),
    NUMBER(RLN_TASK, 4292, cause),
    NUMBER(RLN_TASK, 4293, secondCause),
};
const Text kTaskTexts[] = {COUNTED(RLN_TASK, 1064, remark)};
struct TaskTime {
  u32 at;
  QXT_TIME RLN_TASK::*member;
};
const TaskTime kTaskTimes[] = {{3668, &RLN_TASK::expiry},  {3680, &RLN_TASK::added},      {3688, &RLN_TASK::done},
                               {3700, &RLN_TASK::modDate}, {3708, &RLN_TASK::stableSince}};
struct TaskSpec {
  u32 at;
  FT_SPEC RLN_TASK::*member;
};
// The count of the files the output noted as its own (one byte, three spare), then each
// as device and inode.
constexpr u32 kTaskWrittenAt = 4296;
const TaskSpec kTaskSpecs[] = {{20, &RLN_TASK::source}, {542, &RLN_TASK::destination}, {3720, &RLN_TASK::second}};

const Field kMonitorNumbers[] = {
    NUMBER(RLN_MONITOR, 0, uid),
    BYTES(RLN_MONITOR, 196, playoutAdr),
    BYTES(RLN_MONITOR, 652, productionAdr),
    BYTES(RLN_MONITOR, 1108, mediaAdr),
    NUMBER(RLN_MONITOR, 1564, deviceId),
    NUMBER(RLN_MONITOR, 1568, aliasId),
    NUMBER(RLN_MONITOR, 1572, options),
    NUMBER(RLN_MONITOR, 1576, playoutTemplate),
    NUMBER(RLN_MONITOR, 1774, hooked),
    NUMBER(RLN_MONITOR, 1775, pending),
    BYTES(RLN_MONITOR, 1776, status),
    NUMBER(RLN_MONITOR, 3424, registrations),
    NUMBER(RLN_MONITOR, 3428, newFetchTick),
    NUMBER(RLN_MONITOR, 3432, deletedFetchTick),
    NUMBER(RLN_MONITOR, 3456, fetchDelay),
    NUMBER(RLN_MONITOR, 3460, fetching),
};
const Text kMonitorTexts[] = {
    COUNTED(RLN_MONITOR, 4, name),
    COUNTED(RLN_MONITOR, 68, playoutContainer),
    COUNTED(RLN_MONITOR, 132, productionContainer),
    COUNTED(RLN_MONITOR, 1578, deviceName),
    COUNTED(RLN_MONITOR, 1642, packageType),
    COUNTED(RLN_MONITOR, 1706, productionBin),
    COUNTED(RLN_MONITOR, 3438, prefix),
};

#undef NUMBER
#undef BYTES
#undef COUNTED
#undef URL

void log_line(const char *text, s32 code, ConstStringPtr where, s32 kind) {
  Str255 t;
  size_t n = std::strlen(text);
  t[0] = u8(n > 255 ? 255 : n);
  std::memcpy(t + 1, text, t[0]);
  Str255 shown;
  if (where) FS_NAME_FOR_TEXT(where, shown);
  QX_CORE_MESSAGE(t, code, where ? shown : nullptr, kModule, 0, kind);
}

// Reads a record file whole. A file that is there but whose size does not fit `unit` (or,
// with exact, is not one unit) is logged and renamed aside; the answer is then empty.
void refuse_size(ConstStringPtr name, u32 unit, bool exact, u64 size) {
  std::string path = FT_PREFS_RECORD_PATH(name, ap.prefsSubfolder, kFT_PATH_PREFERENCES);
  FT_PREFS_REFUSE(path, "Record file has the wrong size; refused",
                  std::to_string(size) + " bytes, " + (exact ? "not " : "not a multiple of ") + std::to_string(unit),
                  s32(size), kModule);
}

bool read_records(ConstStringPtr name, u32 unit, bool exact, std::vector<u8> &out) {
  // Read straight into out, with no copy.
  if (!FT_PREFS_READ_WHOLE(name, ap.prefsSubfolder, kFT_PATH_PREFERENCES, &out) || out.empty()) {
    out.clear();
    return false;  // missing, unreadable or empty: the list starts empty
  }
  const u64 size = out.size();
  if (exact ? size == unit : size % unit == 0) return true;
  out.clear();
  refuse_size(name, unit, exact, size);
  return false;
}

// The records of a file of many, each in turn, a piece at a time: "Todo" with 100,000 tasks is
// some 470 MB, which is never held whole. False, as read_records, when it is missing,
// unreadable, empty or of the wrong size; records given before a failed read stand.
bool read_each_record(ConstStringPtr name, u32 unit, const std::function<void(const u8 *)> &each) {
  u64 size = 0;
  const int e = FT_PREFS_READ_PIECES(
      name, ap.prefsSubfolder, kFT_PATH_PREFERENCES, size_t(unit) * 256,
      [&](u64 length) {
        size = length;
        return length % unit == 0;
      },
      [&](const u8 *piece, size_t count) {
        for (size_t off = 0; off + unit <= count; off += unit) each(piece + off);
      });
  if (e == ECANCELED) refuse_size(name, unit, false, size);
  return e == 0 && size != 0;
}

}  // namespace

// ---- stored forms -------------------------------------------------------------------

void RLN_SETUP_ENCODE(const RLN_DATA *d, u8 out[kRLN_SETUP_SIZE]) {
  std::memset(out, 0, kRLN_SETUP_SIZE);
  out[0] = d->active;
  out[1] = d->reAdd;
  RTC_SETTINGS_ENCODE(&d->rtc, out + 4);
  for (int k = 0; k < kRLN_TIMING_COUNT; ++k) put_u32_le(out + 1076 + 4 * k, u32(d->timings[k]));
}
static_assert(1076 + 4 * kRLN_TIMING_COUNT == kRLN_SETUP_SIZE);
static_assert(4 + kRTC_SETTINGS_SIZE == 1076);

void RLN_SETUP_DECODE(const u8 in[kRLN_SETUP_SIZE], RLN_DATA *d) {
  d->active = in[0];
  d->reAdd = in[1];
  RTC_SETTINGS_DECODE(in + 4, &d->rtc);
  for (int k = 0; k < kRLN_TIMING_COUNT; ++k) d->timings[k] = get_s32_le(in + 1076 + 4 * k);
}

void RLN_PRESET_ENCODE(const RLN_PRESET *p, u8 out[kRLN_PRESET_SIZE]) {
  std::memset(out, 0, kRLN_PRESET_SIZE);
  record_fields::encode(kPresetNumbers, p, out, false);
  encode_texts(kPresetTexts, p, out);
}
static_assert(2852 + 1244 == kRLN_PRESET_SIZE);

void RLN_PRESET_DECODE(const u8 in[kRLN_PRESET_SIZE], RLN_PRESET *p) {
  *p = RLN_PRESET{};
  record_fields::decode(kPresetNumbers, in, p, false);
  decode_texts(kPresetTexts, in, p);
}

void RLN_PRESET_CONVERT_OLD(const u8 in[kRLN_OLD_PRESET_SIZE], RLN_PRESET *p) {
  *p = RLN_PRESET{};
  p->uid = get_u32_le(in + 0);
  get_str(in + 4, p->name, 64);
  get_str(in + 68, p->playoutContainer, 64);
  get_url(in + 132, p->dest1);
  std::memcpy(p->playoutAdr, in + 632, kRLN_ADR_SIZE);
  p->container = get_u32_le(in + 1088);
  p->options = get_u32_le(in + 1092);
  get_url(in + 1096, p->dropFolder);
  p->playoutTemplate = in[1596];
  p->priority = in[1597];
  std::memcpy(p->productionAdr, in + 1600, kRLN_ADR_SIZE);
  get_url(in + 2056, p->dest2);
  get_str(in + 2556, p->rlnId, 4);
  get_str(in + 2560, p->packageType, 4);
  get_str(in + 2564, p->productionBin, 12);
  get_str(in + 2576, p->productionContainer, 20);
}
static_assert(2576 + 20 == kRLN_OLD_PRESET_SIZE);

void RLN_TASK_ENCODE(const RLN_TASK *t, u8 out[kRLN_TASK_SIZE]) {
  std::memset(out, 0, kRLN_TASK_SIZE);  // the link words (0-7) stay zero
  record_fields::encode(kTaskNumbers, t, out, false);
  encode_texts(kTaskTexts, t, out);
  for (const TaskSpec &f : kTaskSpecs) FT_SPEC_ENCODE(&(t->*f.member), out + f.at, kFT_SPEC_LITTLE_ENDIAN);
  for (const TaskTime &f : kTaskTimes) put_time(out + f.at, t->*f.member);
  DEF_DATADESCRIPTION_ENCODE(&t->sourceDesc, out + 1116);
  DEF_DATADESCRIPTION_ENCODE(&t->resultDesc, out + 2392);
  const u32 n = std::min<u32>(t->writtenCount, kRLN_WRITTEN_MAX);
  out[kTaskWrittenAt] = u8(n);
  for (u32 k = 0; k < n; ++k) {
    put_u64_le(out + kTaskWrittenAt + 4 + 16 * k, t->written[k].device);
    put_u64_le(out + kTaskWrittenAt + 12 + 16 * k, t->written[k].inode);
  }
}
static_assert(kTaskWrittenAt + 4 + 16 * kRLN_WRITTEN_MAX <= kRLN_TASK_SIZE && kTaskWrittenAt >= 4293);
static_assert(3720 + kFT_SPEC_SIZE + 2 == 4244 && 4293 <= kRLN_TASK_SIZE);
static_assert(20 + 2 * kFT_SPEC_SIZE == 1064);
static_assert(3720 + 960 == kRLN_TASK_SIZE);

void RLN_TASK_DECODE(const u8 in[kRLN_TASK_SIZE], RLN_TASK *t) {
  *t = RLN_TASK{};
  record_fields::decode(kTaskNumbers, in, t, false);
  decode_texts(kTaskTexts, in, t);
  for (const TaskSpec &f : kTaskSpecs) FT_SPEC_DECODE(in + f.at, &(t->*f.member), kFT_SPEC_LITTLE_ENDIAN);
  for (const TaskTime &f : kTaskTimes) t->*f.member = get_time(in + f.at);
  DEF_DATADESCRIPTION_DECODE(in + 1116, &t->sourceDesc);
  DEF_DATADESCRIPTION_DECODE(in + 2392, &t->resultDesc);
  t->writtenCount = u8(std::min<u32>(in[kTaskWrittenAt], kRLN_WRITTEN_MAX));
  for (u32 k = 0; k < t->writtenCount; ++k)
    t->written[k] = {get_u64_le(in + kTaskWrittenAt + 4 + 16 * k), get_u64_le(in + kTaskWrittenAt + 12 + 16 * k)};
}

void RLN_MONITOR_ENCODE(const RLN_MONITOR *m, u8 out[kRLN_MONITOR_SIZE]) {
  std::memset(out, 0, kRLN_MONITOR_SIZE);
  record_fields::encode(kMonitorNumbers, m, out, false);
  encode_texts(kMonitorTexts, m, out);
}
static_assert(3461 + 971 == kRLN_MONITOR_SIZE);
static_assert(1776 + kRLN_MPR_STATUS_SIZE == 3424);

void RLN_MONITOR_DECODE(const u8 in[kRLN_MONITOR_SIZE], RLN_MONITOR *m) {
  *m = RLN_MONITOR{};
  record_fields::decode(kMonitorNumbers, in, m, false);
  decode_texts(kMonitorTexts, in, m);
}

// ---- lists --------------------------------------------------------------------------

bool _VEXA_RLN_READ_SETUP(RLN_DATA *d) {
  std::vector<u8> rec;
  bool got = read_records(kSetupName, kRLN_SETUP_SIZE, true, rec);
  if (got) RLN_SETUP_DECODE(rec.data(), d);
  // A stored timing outside what the panel accepts (a negative one made the pipeline spin) is
  // brought to the nearest value it accepts, told once for the whole record.
  std::string corrected;
  for (int k = 0; k < kRLN_TIMING_COUNT; ++k) {
    s32 &v = d->timings[k];
    if (v == 0) v = kRLN_TIMING_DEFAULTS[k];
    const RLN_TIMING_RANGE &r = kRLN_TIMING_RANGES[k];
    if (v >= r.low && v <= r.high) continue;
    const s32 was = v;
    v = v < r.low ? r.low : r.high;
    corrected += std::string(corrected.empty() ? "" : ", ") + r.label + " " + std::to_string(was) + " -> " +
                 std::to_string(v);
  }
  if (!corrected.empty()) {
    Str255 where;
    STR_FROM_CP1252(corrected, where);
    log_line("Timings out of range corrected", 0, where, kQX_MSG_KIND_WARNING);
  }
  return got;
}

void _VEXA_RLN_READ_LIST() {
  RLN_DATA *d = gRLNDATA;
  if (!d) return;
  RLN_TODO_REPLAY();
  {
    std::vector<u8> names;
    if (!read_records(kRLN_TODO_NAMES_NAME, kRLN_TODO_NAME_SIZE, false, names)) names.clear();
    RLN_TODO_NAMES_ADOPT(std::move(names));
  }
  std::vector<u64> sums;
  std::vector<RLN_TASK *> redone;
  if (FS_PATH_INFO info{};
      FS_PATH_STAT(FT_PREFS_RECORD_PATH(kTodoName, ap.prefsSubfolder, kFT_PATH_PREFERENCES).c_str(), false, &info) == 0) {
    sums.reserve(size_t(info.size / kRLN_TASK_SIZE));
    d->tasks.reserve(d->tasks.size() + size_t(info.size / kRLN_TASK_SIZE));
  }
  const bool read = read_each_record(kTodoName, kRLN_TASK_SIZE, [&](const u8 *record) {
    if (RLN_TODO_IS_INERT(record)) {  // the place of a task that left
      sums.push_back(RLN_TODO_INERT_SUM());
      return;
    }
    sums.push_back(kRLN_TODO_SUM_UNREAD);
    RLN_TASK t;
    RLN_TASK_DECODE(record, &t);
    // An output operation cannot have survived the restart: do it again.
    const bool again = RLN_STATE_OF(t.state).redoneAfterRestart;
    if (again) t.state = kRLN_STATE_READY;
    t.fromLastRun = true;
    // A tick is counted from the machine's start: one saved before a reboot can lie days
    // ahead of the new count, and the task would wait that long. Each step arms it again.
    t.nextTick = 0;
    d->tasks.push_back(t);
    if (again) redone.push_back(&d->tasks.back());
  });
  if (!read && !d->tasks.empty()) {  // a read that failed part way: the list starts empty
    d->tasks.clear();
    sums.clear();
    redone.clear();
  }
  RLN_TODO_ADOPT(d, std::move(sums), redone);
  RLN_PROOF_READ(d);
  std::vector<u8> rec;
  rec.clear();
  d->presets.clear();
  if (read_records(kPresetsName, kRLN_PRESET_SIZE, false, rec)) {
    for (size_t off = 0; off < rec.size(); off += kRLN_PRESET_SIZE) {
      RLN_PRESET p;
      RLN_PRESET_DECODE(rec.data() + off, &p);
      d->presets.push_back(p);
    }
  } else if (read_records(kOldPresetsName, kRLN_OLD_PRESET_SIZE, false, rec)) {
    s32 count = s32(rec.size() / kRLN_OLD_PRESET_SIZE);
    log_line("Converting Destinations", count, nullptr, kQX_MSG_KIND_INFO);
    for (size_t off = 0; off < rec.size(); off += kRLN_OLD_PRESET_SIZE) {
      RLN_PRESET p;
      RLN_PRESET_CONVERT_OLD(rec.data() + off, &p);
      d->presets.push_back(p);
    }
    _VEXA_RLN_WRITE_PRESETS();
  }
  for (RLN_PRESET &p : d->presets) {
    if (p.stableTime == 0)
      p.stableTime = p.container == kRLN_CONTAINER_FOLDER_WRAP ? kRLN_STABLE_TIME_FOLDER_WRAP : kRLN_STABLE_TIME_DEFAULT;
    if (p.maxNameLength == 0) p.maxNameLength = 61;
  }
  d->monitors.clear();
  if (read_records(kMonitorsName, kRLN_MONITOR_SIZE, false, rec)) {
    u32 soon = TickCount() + 10 * 60;
    for (size_t off = 0; off < rec.size(); off += kRLN_MONITOR_SIZE) {
      RLN_MONITOR m;
      RLN_MONITOR_DECODE(rec.data() + off, &m);
      m.hooked = 0;
      m.aliasId = 0;
      m.pending = 0;
      std::memset(m.status, 0, sizeof m.status);
      if (m.fetchDelay == 0) m.fetchDelay = 15;
      m.newFetchTick = m.deletedFetchTick = soon;
      d->monitors.push_back(m);
    }
  }
  _VEXA_RLN_START_MONITORS(d);
}

namespace {

bool write_array(ConstStringPtr name, const std::vector<u8> &bytes) {
  // Through the core, so that a failed save is reported and fails the exit.
  return _QX_CORE_PREFS_WRITE(name, bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

}  // namespace

bool _VEXA_RLN_SAVE_LIST() {
  RLN_DATA *d = gRLNDATA;
  if (!d) return false;
  // The real names first: no stored task may hold a stand-in the record lacks.
  bool ok = RLN_TODO_NAMES_SAVE(d, false) && RLN_TODO_SAVE(d) && RLN_TODO_NAMES_SAVE(d, true);
  ok = RLN_PROOF_SAVE(d) && ok;
  // "Setup" too only when it changed: each write is a flushed file and a rename.
  std::vector<u8> setup(kRLN_SETUP_SIZE);
  RLN_SETUP_ENCODE(d, setup.data());
  if (setup != d->savedSetup) {
    if (_QX_CORE_PREFS_WRITE(kSetupName, setup.data(), setup.size()))
      d->savedSetup = std::move(setup);
    else
      ok = false;
  }
  return ok;
}

bool _VEXA_RLN_WRITE_PRESETS() {
  std::vector<u8> out(gRLNDATA->presets.size() * kRLN_PRESET_SIZE);
  for (size_t k = 0; k < gRLNDATA->presets.size(); ++k)
    RLN_PRESET_ENCODE(&gRLNDATA->presets[k], out.data() + k * kRLN_PRESET_SIZE);
  return write_array(kPresetsName, out);
}

bool _VEXA_RLN_WRITE_MONITORS() {
  std::vector<u8> out(gRLNDATA->monitors.size() * kRLN_MONITOR_SIZE);
  for (size_t k = 0; k < gRLNDATA->monitors.size(); ++k)
    RLN_MONITOR_ENCODE(&gRLNDATA->monitors[k], out.data() + k * kRLN_MONITOR_SIZE);
  return write_array(kMonitorsName, out);
}

RLN_PRESET *_VEXA_RLN_FIND_DEST(u32 uid) {
  if (!gRLNDATA) return nullptr;
  for (RLN_PRESET &p : gRLNDATA->presets)
    if (p.uid == uid) return &p;
  return nullptr;
}

namespace {
// The tasks by their expiry, earliest first, so that a look once a second costs what leaves
// (a long list of Done tasks was walked at every look after the list changed). The queue is
// built from the whole list when the list was touched (a change to any task) and takes each
// expiry as it is set; an entry whose task left or whose expiry moved is dropped when it comes
// up. A task whose expiry passed before it finished waits beside the queue and is looked at
// again at each look, as the list was.
struct ExpiryEntry {
  QXT_TIME at;
  const RLN_TASK *task;
  bool operator>(const ExpiryEntry &o) const { return QXT_AFTER(&at, &o.at); }
};
struct ExpiryLook {
  const RLN_DATA *owner = nullptr;
  u64 epoch = 0;    // the list the queue was built for
  u64 touches = 0;  // the list's touch count the queue was built for
  std::priority_queue<ExpiryEntry, std::vector<ExpiryEntry>, std::greater<ExpiryEntry>> queue;
  std::vector<const RLN_TASK *> passed;  // expired, not finished when they came up
} gExpiryLook;

bool has_expiry(const RLN_TASK &t) { return t.expiry.day != 0 || SMPTE_TO_WORD(t.expiry.time) != 0; }
void erase_task(RLN_DATA *d, const RLN_TASK *t);

void build_expiry_queue(RLN_DATA *d) {
  ExpiryLook &l = gExpiryLook;
  l = ExpiryLook{.owner = d, .epoch = d->tasks.epoch(), .touches = d->tasks.touches(), .queue = {}, .passed = {}};
  for (const RLN_TASK &t : d->tasks)
    if (has_expiry(t)) l.queue.push({.at = t.expiry, .task = &t});
}

bool expired(const RLN_TASK &t, const QXT_TIME *now) {
  // Every kind of finished task leaves, folder wraps, "Other RLN" and errors included.
  const bool finished = (t.flags & (kRLN_TASK_FINISHED | kRLN_TASK_FOLDER_MOVED)) || RLN_STATE_OF(t.state).expires;
  return finished && has_expiry(t) && QXT_AFTER(now, &t.expiry) && &t != gRLNDATA->stepping;
}
}  // namespace

void VEXA_RLN_NOTE_EXPIRY(const RLN_TASK *task) {
  ExpiryLook &l = gExpiryLook;
  if (!task || !gRLNDATA || l.owner != gRLNDATA || l.epoch != gRLNDATA->tasks.epoch() ||
      l.touches != gRLNDATA->tasks.touches())
    return;
  l.queue.push({.at = task->expiry, .task = task});
}

bool _VEXA_RLN_EXPIRE_TASKS(const QXT_TIME *now) {
  RLN_DATA *d = gRLNDATA;
  ExpiryLook &l = gExpiryLook;
  if (l.owner != d || l.epoch != d->tasks.epoch() || l.touches != d->tasks.touches()) build_expiry_queue(d);
  std::vector<const RLN_TASK *> look;
  look.swap(l.passed);
  while (!l.queue.empty() && QXT_AFTER(now, &l.queue.top().at)) {
    look.push_back(l.queue.top().task);
    l.queue.pop();
  }
  std::sort(look.begin(), look.end());
  look.erase(std::unique(look.begin(), look.end()), look.end());
  bool any = false;
  for (const RLN_TASK *t : look) {
    if (!d->tasks.contains(t)) continue;  // left already
    if (expired(*t, now)) {
      erase_task(d, t);
      any = true;
    } else if (has_expiry(*t) && QXT_AFTER(now, &t->expiry)) {
      l.passed.push_back(t);  // may finish later; an expiry still ahead has its own entry
    }
  }
  if (any) {
    d->listDirty = 1;
    VEXA_RLN_IDLE_WAKE();
  }
  return any;
}

// ---- scan and intake ----------------------------------------------------------------

namespace {

// A folder as the iterator gives it (its own directory, no name) gets its name filled in.
bool folder_name(FT_SPEC *spec) {
  if (spec->name[0]) return true;
  std::string path;
  if (FS_ITEM_TO_UNIX_PATH(spec->vRefNum, spec->parID, spec->name, path) != 0) return false;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string base = path.substr(path.rfind('/') + 1);
  return !base.empty() && FS_NAME_FROM_UNIX(base, spec->name) == 0 && spec->name[0] != 0;
}

bool same_name(ConstStringPtr a, ConstStringPtr b) {
  if (a[0] != b[0]) return false;
  for (int k = 1; k <= a[0]; ++k) {
    u8 x = a[k], y = b[k];
    if (x >= 'a' && x <= 'z') x = u8(x - 32);
    if (y >= 'a' && y <= 'z') y = u8(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The listed tasks by preset and file name: each file a scan offers is looked up instead of
// walking the list (a drop folder of 10,000 clips walked 10,000 tasks for each of its files at
// every scan). Built at a scan's first look, from the list in its order, and kept from scan to
// scan as tasks come (at the end), leave by expiry or change their file; any other change of
// the list (a task put anywhere but at the end, a touch) drops it, and the next scan builds it
// again. A lookup outside a scan walks the list while the index is dropped.
struct Holders {
  // The tasks under one key, in list order: the first inline, so that a name held by one task
  // (nearly all) costs one node of the map. Keys are hashes: a lookup's predicate checks the
  // name itself, so tasks of another name under the same hash are only passed over.
  struct Bucket {
    const RLN_TASK *first = nullptr;
    std::vector<const RLN_TASK *> more;
    template <typename F>
    const RLN_TASK *find(F &&holds) const {
      if (first && holds(*first)) return first;
      for (const RLN_TASK *t : more)
        if (holds(*t)) return t;
      return nullptr;
    }
    void add(const RLN_TASK *t) {
      if (first)
        more.push_back(t);
      else
        first = t;
    }
    bool empty() const { return !first; }
    void remove(const RLN_TASK *t) {
      if (first == t) {
        first = more.empty() ? nullptr : more.front();
        if (!more.empty()) more.erase(more.begin());
      } else {
        std::erase(more, t);
      }
    }
  };
  bool on = false;     // a scan runs
  bool built = false;  // the index is made and kept
  u64 epoch = 0;       // the list it was built for
  u64 changes = 0;     // the list's change count it is up to date with
  std::unordered_map<u64, Bucket> byName;
};
Holders gHolders;

// FNV-1a over the preset, the folder and the name folded as same_name folds it.
u64 holder_key(u32 presetUid, const FT_SPEC &f) {
  u64 h = 0xcbf29ce484222325ull;
  auto mix = [&h](u64 v, int bytes) {
    for (int k = 0; k < bytes; ++k) h = (h ^ ((v >> (8 * k)) & 0xFF)) * 0x100000001b3ull;
  };
  mix(presetUid, 4);
  mix(u16(f.vRefNum), 2);
  mix(u32(f.parID), 4);
  for (int i = 1; i <= f.name[0]; ++i) {
    u8 c = f.name[i];
    if (c >= 'a' && c <= 'z') c = u8(c - 32);
    mix(c, 1);
  }
  return h;
}

bool holders_current() {
  return gHolders.built && gHolders.epoch == gRLNDATA->tasks.epoch() && gHolders.changes == gRLNDATA->tasks.changes();
}

void holders_drop() {
  gHolders.built = false;
  gHolders.byName.clear();
}

void holders_begin() { gHolders.on = true; }
void holders_end() { gHolders.on = false; }

void holders_build(const RLN_DATA *d) {
  gHolders.byName.clear();
  gHolders.byName.reserve(d->tasks.size());
  for (const RLN_TASK &t : d->tasks) gHolders.byName[holder_key(t.presetUid, t.source)].add(&t);
  gHolders.epoch = d->tasks.epoch();
  gHolders.changes = d->tasks.changes();
  gHolders.built = true;
}

// One change of the list since the index was current: the task just added, or the one that left.
bool holders_one_change() {
  return gHolders.built && gHolders.epoch == gRLNDATA->tasks.epoch() && gHolders.changes + 1 == gRLNDATA->tasks.changes();
}

void holders_added(const RLN_TASK &t, bool atEnd) {
  if (!gHolders.built) return;
  if (!atEnd || !holders_one_change()) return holders_drop();
  gHolders.byName[holder_key(t.presetUid, t.source)].add(&t);
  gHolders.changes = gRLNDATA->tasks.changes();
}

void holders_forget(u64 key, const RLN_TASK *t) {
  auto it = gHolders.byName.find(key);
  if (it == gHolders.byName.end()) return;
  it->second.remove(t);
  if (it->second.empty()) gHolders.byName.erase(it);
}

// Takes the task out of the list, and out of the index while it is current.
void erase_task(RLN_DATA *d, const RLN_TASK *t) {
  const u64 key = holder_key(t->presetUid, t->source);
  d->tasks.erase(t);
  if (!gHolders.built) return;
  if (!holders_one_change()) return holders_drop();
  holders_forget(key, t);
  gHolders.changes = d->tasks.changes();
}

}  // namespace

void VEXA_RLN_NOTE_SOURCE(const RLN_TASK *task, const FT_SPEC &was) {
  if (!task || !gRLNDATA || !holders_current()) return;
  const u64 before = holder_key(task->presetUid, was), after = holder_key(task->presetUid, task->source);
  if (before == after) return;
  holders_forget(before, task);
  // Alone under its new name it is in list order; beside others, the order is not known here.
  auto &now = gHolders.byName[after];
  if (!now.empty()) return holders_drop();
  now.add(task);
}

namespace {

// The listed tasks that may hold the file: those of the index, else the whole list.
template <typename F>
const RLN_TASK *first_listed(const FT_SPEC *file, u32 presetUid, F &&holds) {
  if (gHolders.on && !holders_current()) holders_build(gRLNDATA);
  if (holders_current()) {
    auto it = gHolders.byName.find(holder_key(presetUid, *file));
    return it == gHolders.byName.end() ? nullptr : it->second.find(holds);
  }
  for (const RLN_TASK &t : gRLNDATA->tasks)
    if (holds(t)) return &t;
  return nullptr;
}

void link_task(RLN_TASK &t) {
  auto &list = gRLNDATA->tasks;
  // Before the first task with a greater priority word: with every word 0, at the end.
  auto at = list.any_ranked() ? list.begin() : list.end();
  while (at != list.end() && at->priority <= t.priority) ++at;
  const RLN_TASK &added = *list.insert(at, t);
  holders_added(added, at == list.end());
  gRLNDATA->listDirty = 1;
  VEXA_RLN_IDLE_WAKE();
}

RLN_TASK new_task(const FT_SPEC *spec, u32 flags, u32 presetUid) {
  RLN_TASK t{};
  t.source = *spec;
  t.presetUid = presetUid;
  t.flags = flags;
  QXT_GET(&t.added);
  t.stableSince = t.added;
  return t;
}

// What a path is on disk, links not followed: 1 regular file, 2 real folder, 0 anything else.
int kind_of_path(const std::string &path) {
  FS_PATH_INFO info;
  if (FS_PATH_STAT(path.c_str(), false, &info) != 0) return 0;
  if (info.kind == kFS_PATH_FILE) return 1;
  if (info.kind == kFS_PATH_FOLDER) return 2;
  return 0;
}

}  // namespace

int _VEXA_RLN_ITEM_KIND(const FT_SPEC *spec) {
  std::string path;
  if (!spec || FS_ITEM_TO_UNIX_PATH(spec->vRefNum, spec->parID, spec->name, path) != 0) return 0;
  return kind_of_path(path);
}

namespace {

// Why a file in a drop folder was not taken, said once while it stays so: what the scans
// since the last one refused is remembered, the rest forgotten.
struct Refusals {
  std::set<std::string> said, now;
};
Refusals gRefusals;

void say_once(const std::string &item, const std::string &why, s32 code, ConstStringPtr where) {
  const std::string key = item + ":" + why;
  if (!gRefusals.said.count(key) && !gRefusals.now.count(key))
    log_line(("File Not Taken: " + why).c_str(), code, where, code < 0 ? kQX_MSG_KIND_ERROR : kQX_MSG_KIND_INFO);
  gRefusals.now.insert(key);
}

void not_taken(const FT_SPEC *file, u32 presetUid, const std::string &why) {
  say_once(std::to_string(presetUid) + ":" + std::to_string(file->vRefNum) + ":" + std::to_string(file->parID) + ":" +
               pstr::text(file->name),
           why, 0, file->name);
}

void scan_ended() {
  gRefusals.said = std::move(gRefusals.now);
  gRefusals.now.clear();
}

// The listed task of the preset that holds the file, or null. Until its output begins a task
// holds the name (a file that changes meanwhile is checked again by it); from then on it holds
// only the clip it took: another file under the name (a clip dropped again while the task
// worked, or after its source was moved or deleted) is a clip of its own.
const RLN_TASK *holder_of(const FT_SPEC *file, u32 presetUid) {
  bool looked = false, known = false;
  RLN_SOURCE_ID now{};
  return first_listed(file, presetUid, [&](const RLN_TASK &t) {
    if (t.presetUid != presetUid) return false;
    if (gRLNDATA->reAdd && t.state == kRLN_STATE_DONE) return false;
    if (t.source.vRefNum != file->vRefNum || t.source.parID != file->parID || !same_name(t.source.name, file->name))
      return false;
    const bool before =
        RLN_STATE_OF(t.state).beforeOutput && !(t.flags & (kRLN_TASK_SECOND_PASS | kRLN_TASK_OUTPUT_STARTED));
    if (t.taken.inode && !before) {
      if (!looked) known = _VEXA_RLN_SOURCE_ID(file, &now), looked = true;
      if (known && !(now == t.taken)) return false;
    }
    return true;
  });
}

// The task takes the file as its source under the file's name now: the clip it took, renamed.
void follow(RLN_TASK *t, const FT_SPEC &file) {
  std::string line = "Source Renamed, the Task Follows It: " + pstr::text(file.name);
  Str255 where;
  pstr::copy(where, t->source.name);
  {
    RLN_SOURCE_CHANGE change(t);
    std::memcpy(t->source.name, file.name, size_t(file.name[0]) + 1);
  }
  t->flags |= kRLN_TASK_RENAMED;
  gRLNDATA->tasks.note_changed(t);
  gRLNDATA->listDirty = 1;
  log_line(line.c_str(), 0, where, kQX_MSG_KIND_INFO);
}

// The tasks that may have taken a clip by its identity (taken noted, source not moved), by the
// inode they took, so that a file no task holds by name (each new clip) is not looked for along
// the whole list. Built from the list after a change that may have changed any task; a step's
// task joins as it steps (its identity is noted in a step). Entries are checked as they are
// used: one whose task left, or took another file or none since, is dropped; the index is built
// again once its entries outnumber the tasks twice.
struct Takers {
  u64 epoch = 0, touches = 0;
  bool built = false;
  std::unordered_multimap<u64, std::pair<RLN_TASK *, u64>> byInode;  // the task and its serial
};
Takers gTakers;

bool may_take(const RLN_TASK &t) { return t.taken.inode && !(t.flags & kRLN_TASK_SOURCE_MOVED); }

void takers_add(RLN_TASK *t) {
  auto [lo, hi] = gTakers.byInode.equal_range(t->taken.inode);
  for (auto it = lo; it != hi; ++it)
    if (it->second.first == t && it->second.second == t->serial) return;
  gTakers.byInode.emplace(t->taken.inode, std::pair{t, t->serial});
}

void takers_build(RLN_DATA *d) {
  gTakers.byInode.clear();
  for (RLN_TASK &t : d->tasks)
    if (may_take(t)) takers_add(&t);
  gTakers.epoch = d->tasks.epoch();
  gTakers.touches = d->tasks.touches();
  gTakers.built = true;
}

bool takers_current(const RLN_DATA *d) {
  return gTakers.built && gTakers.epoch == d->tasks.epoch() && gTakers.touches == d->tasks.touches() &&
         gTakers.byInode.size() <= 2 * d->tasks.size() + 64;
}

// The listed task of the preset that took this very file under another name in the same
// folder, and whose own name shows it no more; null when none did.
RLN_TASK *taker_of(const FT_SPEC *file, u32 presetUid) {
  RLN_DATA *d = gRLNDATA;
  if (!takers_current(d)) takers_build(d);
  RLN_SOURCE_ID now{};
  if (gTakers.byInode.empty() || !_VEXA_RLN_SOURCE_ID(file, &now)) return nullptr;
  RLN_TASK *found = nullptr;
  size_t matches = 0;
  auto [lo, hi] = gTakers.byInode.equal_range(now.inode);
  for (auto it = lo; it != hi;) {
    RLN_TASK *t = it->second.first;
    if (!d->tasks.alive(t, it->second.second) || !may_take(*t) || t->taken.inode != it->first) {
      it = gTakers.byInode.erase(it);
      continue;
    }
    ++it;
    if (t->presetUid == presetUid && t->source.vRefNum == file->vRefNum && t->source.parID == file->parID &&
        !same_name(t->source.name, file->name) && now == t->taken && !_VEXA_RLN_IS_TASK_SOURCE(t, &t->source)) {
      found = t;
      ++matches;
    }
  }
  if (matches <= 1) return found;
  // More than one took it: the first in the list's order.
  for (RLN_TASK &t : d->tasks)
    if (t.presetUid == presetUid && may_take(t) && t.source.vRefNum == file->vRefNum && t.source.parID == file->parID &&
        !same_name(t.source.name, file->name) && now == t.taken && !_VEXA_RLN_IS_TASK_SOURCE(&t, &t.source))
      return &t;
  return nullptr;
}

}  // namespace

void VEXA_RLN_NOTE_STEPPED(RLN_TASK *task) {
  gRLNDATA->tasks.note_changed(task);
  RLN_PROOF_NOTE_CHANGED(task);
  if (gTakers.built && may_take(*task)) takers_add(task);
}

bool _VEXA_RLN_SOURCE_ID(const FT_SPEC *file, RLN_SOURCE_ID *out) {
  *out = RLN_SOURCE_ID{};
  if (!file || !file->name[0]) return false;
  FS_REF ref{};
  FS_CAT_INFO info{};
  if (FS_MAKE_REF(file->vRefNum, file->parID, file->name, &ref) != noErr || ref.isFolder ||
      FS_GET_CAT_INFO(&ref, kFS_CAT_DATES | kFS_CAT_DATA_SIZES, &info) != noErr)
    return false;
  *out = RLN_SOURCE_ID{
      .device = ref.device, .inode = ref.inode, .size = info.dataLogicalSize, .modified = info.contentModDate};
  return out->inode != 0;
}

bool _VEXA_RLN_IS_TASK_SOURCE(const RLN_TASK *t, const FT_SPEC *file) {
  RLN_SOURCE_ID now;
  if (!_VEXA_RLN_SOURCE_ID(file, &now)) return false;
  return t->taken.inode ? now == t->taken : now.size == t->size;
}

bool _VEXA_RLN_FOLLOW_SOURCE(RLN_TASK *t) {
  if (!t->taken.inode || (t->flags & kRLN_TASK_SOURCE_MOVED) || _VEXA_RLN_IS_TASK_SOURCE(t, &t->source)) return false;
  FT_SPEC folder{}, *specs = nullptr;
  QX_FS_OBJ_FSPEC_MAKE(2, &t->source, nullptr, &folder);
  const u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder, &specs, nullptr, kQX_FS_ITER_FILES_ONLY, nullptr);
  bool found = false;
  for (u32 i = 0; i < n && !found; ++i) {
    RLN_SOURCE_ID id{};
    found = specs[i].name[0] && _VEXA_RLN_SOURCE_ID(&specs[i], &id) && id == t->taken;
    if (found) follow(t, specs[i]);
  }
  if (specs) MEM_DISPOSE_PTR(&specs);
  return found;
}

u32 _VEXA_RLN_OFFER_FILES(const FT_SPEC *folder, u32 flags, u32 presetUid) {
  FT_SPEC *specs = nullptr;
  u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, folder, &specs, nullptr, kQX_FS_ITER_FILES_ONLY, nullptr);
  u32 added = 0;
  for (u32 i = 0; i < n; ++i) {
    const FT_SPEC &s = specs[i];
    if (s.name[0] == 0 || s.name[1] == '.') continue;  // hidden: the iterator leaves them out already
    // A link in a drop folder is never taken: what it points to is not ours to move.
    if (_VEXA_RLN_ITEM_KIND(&s) != 1) {
      not_taken(&s, presetUid, "Not a Regular File");
      continue;
    }
    if (_VEXA_RLN_ADD_FILE(&s, flags, presetUid)) ++added;
  }
  if (specs) MEM_DISPOSE_PTR(&specs);
  return added;
}

namespace {

// A folder-wrap preset takes the folders of its drop folder: a file left beside them is never
// wrapped, and that is said.
void say_loose_files(const FT_SPEC *folder, u32 presetUid) {
  FT_SPEC *specs = nullptr;
  const u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, folder, &specs, nullptr, kQX_FS_ITER_FILES_ONLY, nullptr);
  for (u32 i = 0; i < n; ++i)
    if (specs[i].name[0] && specs[i].name[1] != '.' && _VEXA_RLN_ITEM_KIND(&specs[i]) == 1)
      not_taken(&specs[i], presetUid, "Not a Folder, and This Preset Wraps Folders");
  if (specs) MEM_DISPOSE_PTR(&specs);
}

}  // namespace

Boolean _VEXA_RLN_ADD_FILE(const FT_SPEC *file, u32 flags, u32 presetUid) {
  const RLN_PRESET *p = gRLNDATA && file && file->name[0] ? _VEXA_RLN_FIND_DEST(presetUid) : nullptr;
  if (!p) return false;
  if (p->container == kRLN_CONTAINER_SPLIT && _VEXA_RLN_IS_SPLIT_AUDIO(file->name)) {
    not_taken(file, presetUid, "Audio of a Split Clip, Joined With Its Movie");
    return false;
  }
  if (const RLN_TASK *t = holder_of(file, presetUid)) {
    // A task still at work on the file is no refusal; one that has ended holds the name
    // until it leaves the list, and that is said.
    const bool ended = (t->flags & (kRLN_TASK_FINISHED | kRLN_TASK_NO_PRESET)) || RLN_STATE_OF(t->state).ended;
    if (ended) {
      const char *state = RLN_STATE_OF(t->state).text;
      not_taken(file, presetUid,
               std::string("Its Task (") + state + ") Is Still Listed" +
                   (t->state == kRLN_STATE_DONE ? ", Re-Adding Is Off" : ""));
    }
    return false;
  }
  // The clip a task took, renamed while the task works on it: its task follows it, and it is
  // never delivered again under its new name.
  if (RLN_TASK *t = taker_of(file, presetUid)) {
    follow(t, *file);
    return false;
  }
  RLN_TASK t = new_task(file, flags, presetUid);
  link_task(t);
  return true;
}

Boolean _VEXA_RLN_ADD_FOLDER(const FT_SPEC *folder, u32 flags, u32 presetUid) {
  if (!gRLNDATA || !folder || !_VEXA_RLN_FIND_DEST(presetUid)) return false;
  FT_SPEC named = *folder;
  if (!folder_name(&named)) return false;
  // The same folder is the same directory, whatever its name is now.
  for (const RLN_TASK &t : gRLNDATA->tasks)
    if (t.presetUid == presetUid && t.source.vRefNum == named.vRefNum && t.source.parID == named.parID)
      return false;
  if (_VEXA_RLN_FOLDER_WRAPPED(&named, _VEXA_RLN_FIND_DEST(presetUid))) return false;
  RLN_TASK t = new_task(&named, flags, presetUid);
  link_task(t);
  return true;
}

namespace {

// The drop folders as the last scan resolved them. Resolving a URL looks at its volume
// (statfs, the block device's flags under /sys) and mounts its share when needed: about ten
// system calls a preset on every scan. A folder still found at its place (the same device and
// inode, links not followed) is used again; anything else is resolved afresh.
struct DropFolder {
  u32 uid;
  std::string url;
  FT_SPEC spec;
  std::string path;
  u64 dev;
  u64 ino;
};
struct DropFolders {
  const RLN_DATA *owner = nullptr;
  std::vector<DropFolder> folders;
  // The presets whose drop folder the last scans could not find, with the folder they named:
  // a folder that stays missing is said once, not at every scan, and once more when it is back.
  std::map<u32, std::string> missing;
};
DropFolders gDropFolders;

bool resolve_drop_folder(const RLN_PRESET &p, std::vector<DropFolder> &next, FT_SPEC *folder) {
  FS_PATH_INFO st;
  for (const DropFolder &f : gDropFolders.folders) {
    if (f.uid != p.uid || f.url != p.dropFolder) continue;
    if (FS_PATH_STAT(f.path.c_str(), false, &st) == 0 && st.kind == kFS_PATH_FOLDER && st.device == f.dev &&
        st.inode == f.ino) {
      *folder = f.spec;
      next.push_back(f);
      return true;
    }
    break;
  }
  if (!QX_FS_OBJ_OBJURL_TO_FSPEC(p.dropFolder, folder, kQX_OBJURL_MOUNT | kQX_OBJURL_MUST_EXIST, 0)) return false;
  DropFolder f{.uid = p.uid, .url = p.dropFolder, .spec = *folder, .path = {}, .dev = 0, .ino = 0};
  if (FS_ITEM_TO_UNIX_PATH(folder->vRefNum, folder->parID, folder->name, f.path) == 0 &&
      FS_PATH_STAT(f.path.c_str(), false, &st) == 0 && st.kind == kFS_PATH_FOLDER) {
    f.dev = st.device;
    f.ino = st.inode;
    next.push_back(std::move(f));
  }
  return true;
}

}  // namespace

void _VEXA_RLN_SCAN_FOLDERS(s32 flag) {
  RLN_DATA *d = gRLNDATA;
  if (flag || !d || !d->active) return;
  const RLN_WINDOW_PROCS *win = VEXA_RLN_WINDOW_PROCS();
  if (win && win->SetScanLight) win->SetScanLight(d, true);
  if (gDropFolders.owner != d) gDropFolders = DropFolders{.owner = d, .folders = {}, .missing = {}};
  holders_begin();
  std::vector<DropFolder> resolved;
  // Offered in array order of the presets; the list keeps that order.
  for (size_t k = 0; k < d->presets.size(); ++k) {
    const RLN_PRESET p = d->presets[k];  // the intake may not move the array, but be safe
    if (!p.dropFolder[0]) continue;
    FT_SPEC folder{};
    if (!resolve_drop_folder(p, resolved, &folder)) {
      auto [at, added] = gDropFolders.missing.try_emplace(p.uid, p.dropFolder);
      if (added || at->second != p.dropFolder) log_line("Can't find Watchfolder", -1, p.name, kQX_MSG_KIND_ERROR);
      at->second = p.dropFolder;
      continue;
    }
    if (gDropFolders.missing.erase(p.uid)) log_line("Watchfolder Found Again", 0, p.name, kQX_MSG_KIND_INFO);
    if (p.container != kRLN_CONTAINER_FOLDER_WRAP) {
      _VEXA_RLN_OFFER_FILES(&folder, kRLN_TASK_AUTO | kRLN_TASK_DELETE, p.uid);
      continue;
    }
    std::string folderPath;
    if (FS_ITEM_TO_UNIX_PATH(folder.vRefNum, folder.parID, folder.name, folderPath) != 0) continue;
    FT_SPEC *specs = nullptr;
    u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder, &specs, nullptr, kQX_FS_ITER_FOLDERS_ONLY, nullptr);
    for (u32 i = 0; i < n; ++i) {
      FT_SPEC &s = specs[i];
      std::string unixName;
      if (!folder_name(&s) || s.name[1] == '.' || FS_NAME_TO_UNIX(s.name, unixName) != 0) continue;
      // The iterator gives a folder by its own id: look at the entry of the drop folder, so
      // that a link to a folder elsewhere is not taken for one of ours.
      if (kind_of_path(folderPath + "/" + unixName) != 2) continue;
      _VEXA_RLN_ADD_FOLDER(&s, 0, p.uid);
    }
    if (specs) MEM_DISPOSE_PTR(&specs);
    say_loose_files(&folder, p.uid);
  }
  gDropFolders.folders = std::move(resolved);
  std::erase_if(gDropFolders.missing, [d](const auto &m) {
    return std::none_of(d->presets.begin(), d->presets.end(), [&](const RLN_PRESET &p) { return p.uid == m.first; });
  });
  holders_end();
  scan_ended();
  if (win && win->SetScanLight) win->SetScanLight(d, false);
}

namespace {

// With the list saved, the pipeline free, no scan to follow up and no monitor to fetch for,
// only the expiry and scan timers are left: the step rests until the first runs out. Whatever
// brings other work wakes it (VEXA_RLN_IDLE_WAKE).
void rest_until_timers(const RLN_DATA *d) {
  if (d->listDirty || d->busy || justscanned || !d->monitors.empty() || !d->expiryTimer || !d->scanTimer) return;
  const u32 expiry = u32(d->expiryTimer->expiry), scan = u32(d->scanTimer->expiry);
  QX_CORE_HOOK_REST_UNTIL_TICK(s32(expiry - scan) <= 0 ? expiry : scan);
}

}  // namespace

void _VEXA_RLN_IDLE(void *) {
  RLN_DATA *d = gRLNDATA;
  if (!d) return;
  // Expiry is counted in seconds: once a second is enough to look.
  if (QX_TIMER_EXPIRED(d->expiryTimer)) {
    QXT_TIME now;
    QXT_GET(&now);
    _VEXA_RLN_EXPIRE_TASKS(&now);
    QX_TIMER_MARK(d->expiryTimer, 0, 1);
  }
  if (d->listDirty) {
    const RLN_WINDOW_PROCS *win = VEXA_RLN_WINDOW_PROCS();
    if (win && win->SetTaskRows) win->SetTaskRows(d, u32(d->tasks.size()));
    _VEXA_RLN_SAVE_LIST();
    d->listDirty = 0;
  }
  if (d->busy) return;
  if (justscanned) {
    QX_TIMER_MARK(d->scanTimer, 0, d->timings[RLN_TIMING_FOLDER_SCAN]);
    justscanned = 0;
  } else if (QX_TIMER_EXPIRED(d->scanTimer)) {
    _VEXA_RLN_SCAN_FOLDERS(0);
    justscanned = 1;
  }
  _VEXA_RLN_FETCH_CLIPS(d);
  rest_until_timers(d);
}

void VEXA_RLN_IDLE_WAKE() {
  if (gRLNDATA) QX_CORE_HOOK_WAKE(gRLNDATA->idleHook);
}

// ---- start and stop -----------------------------------------------------------------

void VEXA_RLN_INIT() {
  if (!gRLNDATA) gRLNDATA = new (std::nothrow) RLN_DATA{};
  RLN_DATA *d = gRLNDATA;
  if (!d) return;
  _VEXA_RLN_READ_SETUP(d);
  _VEXA_RLN_READ_MXF_PATHS(d);
  d->clock = RTC_NEW(&d->rtc);
  MPR_INIT(0);
  _VEXA_RLN_OPEN_WINDOW(d);
  _VEXA_RLN_READ_LIST();
  _VEXA_RLN_REMOVE_DEAD_TEMPORARIES();
  // The window was made over empty lists: it shows what was read before its first drawing.
  if (const RLN_WINDOW_PROCS *win = VEXA_RLN_WINDOW_PROCS(); win && win->ShowLists) win->ShowLists(d);
  QXD_DURATION every{};
  QXD_MAKE_FROM_FRAMES(&every, 5);
  QX_ASYNC_NEW_INTERVAL(&d->pipelineTask, 0, &every, _VEXA_RLN_PERFORM_TASKS, d);
  d->scanTimer = QX_TIMER_NEW();
  d->expiryTimer = QX_TIMER_NEW();
  QX_TIMER_MARK(d->scanTimer, 0, d->timings[RLN_TIMING_FOLDER_SCAN]);
  d->idleHook = QX_CORE_HOOK_REGISTER_EXTENDED(_VEXA_RLN_IDLE, nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                               kModule, 1);
  Str255 ip{}, name{};
  CLS_GET_LOCAL_IPADR(ip, nullptr);
  CLS_GET_MACHINE_NAME(name);
  QX_CORE_ERROR(reinterpret_cast<const u8 *>("\x05My IP"), 0, ip);
  QX_CORE_ERROR(reinterpret_cast<const u8 *>("\x07My Name"), 0, name);
  VEXA_RLN_SERVICE_START();
  VEXA_RLN_WEB_START();
}

void VEXA_RLN_KILL() {
  VEXA_RLN_WEB_STOP();
  VEXA_RLN_SERVICE_STOP();
  if (gRLNDATA) {
    // What changed was noted as it changed (each step's task after the step, the windows'
    // changes as a touch): the last save writes that, without encoding every listed task.
    _VEXA_RLN_SAVE_LIST();
    _VEXA_RLN_CLOSE_WINDOW(gRLNDATA);
  }
  MPR_KILL();
}

void VEXA_RLN_APPCONFIG(void *pipe, const u32 *record) {
  RLN_DATA *d = gRLNDATA;
  if (!d || !record || !pipe) return;
  if (!(record[0] & 1)) return;
  // Only the master clock's own connection may change the program's timecode format.
  if (!d->clock || RTC_GET_PIPE(d->clock) != pipe) return;
  s16 format = s16(record[1]);
  if (format == SMPTE_GET_FORMAT()) return;
  SMPTE_SET_FORMAT(format);
  log_line("Timing Settings Changed", format + 1, nullptr, kQX_MSG_KIND_INFO);
}
