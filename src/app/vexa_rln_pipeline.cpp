// The task pipeline: one pass over the task list every 5 frames, moving each task through
// its states: size until stable, access and the in-use test, format and filters, the output
// (copy, move, re-saved movie, media.dir reference movie or media-file transfer into one or
// two destination folders, the split join of a picture movie with its two audio files, the
// folder wrap), the result check, registration at the playout and production servers, and
// the clean-up of the source.
//
// The rule every step keeps: a source is deleted or moved away only when every destination
// the task was to write exists with the size it was checked at (a byte copy: the source's
// size). A destination that failed or went unchecked keeps the source where it is, logged.
// Copies and transfers write under a hidden temporary name and rename when complete, so no
// partial file ever stands under a final name; the task list is saved before an output
// starts, so a restart after a kill finds the operation and does it again. Two outputs keep
// their source by design: the media.dir reference movie (the source moves into "media.dir"
// and is the movie's media) and a register-only clip. A re-saved movie holds its media, so
// its source may go.
//
// The table of states (one row each: text, step, how the pass treats it) stands at the end,
// before the pass; the states after the output are in vexa_rln_pipeline_end.cpp, the folder
// wrap in vexa_rln_wrap.cpp and the split join in vexa_rln_split.cpp.
//
// Main thread only: the pass, the copy's hook and the transfer's hook.
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cls_utils.h"
#include "def_datadescription.h"
#include "def_fileformats.h"
#include "dff.h"
#include "dff_transfer.h"
#include "fs.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_fs_object.h"
#include "qx_str.h"
#include "qt_movie.h"
#include "qt_movie_tools.h"
#include "qx_timer.h"
#include "vexatv_remote.h"
#include "vexa_rln.h"
#include "vexa_rln_pipeline_internal.h"
#include "vexa_rln_proof.h"

using namespace rln_pipeline;
using pstr::text;

namespace {

const u8 kModule[] = "\x03RLN";
constexpr u32 kUnknownFormat = FOURCC("????");

s16 junkcounter = 1;  // the side-folder counter: 1 at start, incremented before each use

}  // namespace

// ---- what the pipeline's files share ------------------------------------------------------------

namespace rln_pipeline {

// Log lines of the pipeline: kind information, code -1 for failures and 0 for notes. A
// platform code (a full disk, a read-only folder) comes with its words: "[-34]" alone tells an
// operator nothing.
namespace {
void log_tagged(const std::string &text, s32 code, ConstStringPtr place, const QX_MSG_TAGS *tags) {
  Str255 t, where;
  const char *words = QX_CORE_ERROR_WORDS(code);
  pstr::set(t, words ? text + ": " + words : text);
  if (place) FS_NAME_FOR_TEXT(place, where);
  QX_CORE_MESSAGE_TAGGED(t, code, place ? where : nullptr, kModule, 0, kQX_MSG_KIND_INFO, tags);
}
}  // namespace

void log_line(const std::string &text, s32 code, ConstStringPtr place) { log_tagged(text, code, place, nullptr); }

QX_MSG_TAGS task_tags(const RLN_TASK *t, u16 state) {
  QX_MSG_TAGS tags{};
  FS_NAME_FOR_TEXT(t->source.name, tags.clip);
  if (const RLN_PRESET *p = _VEXA_RLN_FIND_DEST(t->presetUid)) STR_COPY_MAX(tags.preset, p->name, 63);
  if (state < kRLN_STATE_COUNT) pstr::set(tags.state, RLN_STATE_OF(state).text, sizeof tags.state - 1);
  return tags;
}

void log_task_line(const RLN_TASK *t, const std::string &text, s32 code, ConstStringPtr place, u16 state) {
  const QX_MSG_TAGS tags = task_tags(t, state);
  log_tagged(text, code, place ? place : t->source.name, &tags);
}

void log_task_line(const RLN_TASK *t, const std::string &text, s32 code) {
  log_task_line(t, text, code, nullptr, t->state);
}

// A destination's name that is not the source's for any reason but its format is said once,
// with the name used: two clips whose names differ only where the change fell would
// otherwise meet under one name without a word.
void log_renamed(const RLN_TASK *t, const std::string &why, ConstStringPtr used) {
  Str255 shown;
  FS_NAME_FOR_TEXT(used, shown);
  log_task_line(t, why + ": " + text(shown), 0);
}

void mark_dirty(RLN_TASK *t) {
  gRLNDATA->tasks.note_changed(t);
  gRLNDATA->listDirty = 1;
  VEXA_RLN_IDLE_WAKE();
}

// Every state change is a log line with the state's text (the monitor window's column), so
// a program without windows shows each task's road too. An error and "Other RLN" leave the
// list after the time a Done task stays, so that the list does not grow without end.
void set_state(RLN_TASK *t, u16 state) {
  const RLN_STATE_ROW &row = RLN_STATE_OF(state);
  if (t->state != state && state < kRLN_STATE_COUNT) log_task_line(t, row.text, 0, nullptr, state);
  if (t->state != state && row.expires) {
    QXT_GET(&t->expiry);
    QXT_ADD_SECONDS(&t->expiry, kDoneSeconds);
    VEXA_RLN_NOTE_EXPIRY(t);
  }
  if (t->state != state) t->waitsOn = kRLN_WAITS_NOT;
  t->state = state;
  schedule_touch(t);
  mark_dirty(t);
}
void arm(RLN_TASK *t, s32 ticks, s32 seconds) {
  t->nextTick = u32(TIMEOUT_MARK(ticks, seconds));
  if (t->nextTick == 0) t->nextTick = 1;  // 0 means "at once"
  gRLNDATA->tasks.note_changed(t);
  schedule_touch(t);
}
void arm_next_step(RLN_TASK *t) { arm(t, gRLNDATA->timings[RLN_TIMING_NEXT_STEP], 0); }
void next_step(RLN_TASK *t, u16 state) {
  arm_next_step(t);
  set_state(t, state);
}

namespace {
bool gInPass = false;
u32 gPassTick = 0;  // the tick the running pass began at
}  // namespace

void arm_from_pass(RLN_TASK *t, s32 seconds) {
  const s32 into = gInPass ? s32(QX_TIMERS_IDLE() - gPassTick) : 0;
  arm(t, -into, seconds);
}
void finish_after(RLN_TASK *t, u32 seconds) {
  QXT_GET(&t->expiry);
  QXT_ADD_SECONDS(&t->expiry, seconds);
  VEXA_RLN_NOTE_EXPIRY(t);
  t->flags |= kRLN_TASK_FINISHED;
  schedule_touch(t);
  mark_dirty(t);
}
// The list as it is now goes to disk before an operation that moves or writes files, so a
// restart after a kill knows what was under way.
void save_now() {
  if (_VEXA_RLN_SAVE_LIST()) gRLNDATA->listDirty = 0;
}

bool same_time(const QXT_TIME &a, const QXT_TIME &b) {
  return a.day == b.day && SMPTE_TO_WORD(a.time) == SMPTE_TO_WORD(b.time);
}

// The data size of a file; false when it cannot be read (missing, a folder).
bool data_size(const FT_SPEC *f, u64 *size) {
  u64 d = 0, r = 0;
  u32 kind = 0;
  if (!f->name[0] || !_QX_FS_OBJ_INFO(f, nullptr, nullptr, nullptr, &d, &r, &kind, nullptr, nullptr)) return false;
  *size = d;
  return true;
}

// The folder that holds the file, in folder form (its own id, no name).
FT_SPEC parent_of(const FT_SPEC *f) {
  FT_SPEC folder;
  QX_FS_OBJ_FSPEC_MAKE(2, f, nullptr, &folder);
  return folder;
}

// A file of that name in the folder.
FT_SPEC in_folder(const FT_SPEC &folder, ConstStringPtr name) {
  FT_SPEC s;
  QX_FS_OBJ_FSPEC_MAKE(1, &folder, name, &s);
  return s;
}

// A remark of at most 35 characters.
void set_remark(RLN_TASK *t, const std::string &text) {
  Str255 r;
  pstr::set(r, text, 35);
  std::memcpy(t->remark, r, size_t(r[0]) + 1);
  mark_dirty(t);
}

void work_folder_name(ConstStringPtr rlnId, StringPtr out) {
  Str255 hex{}, machine{};
  CLS_GET_HARDWARE_ADR(hex);
  CLS_GET_MACHINE_NAME(machine);
  std::string n = "RLN " + text(hex) + " " + text(machine);
  if (rlnId && rlnId[0]) n += " " + text(rlnId);
  pstr::set(out, n);
  QX_FS_OBJ_VALIDATE_FILENAME(nullptr, out);
}

// True when the file already lies in this machine's work folder: the second pass and a
// restart take it from there and never nest a work folder inside it.
bool in_work_folder(const FT_SPEC *file, ConstStringPtr rlnId) {
  Str255 want;
  work_folder_name(rlnId, want);
  std::string folder, name;
  if (FS_ITEM_TO_UNIX_PATH(file->vRefNum, file->parID, nullptr, folder) != 0 || FS_NAME_TO_UNIX(want, name) != 0)
    return false;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.size() > name.size() && folder.compare(folder.size() - name.size(), name.size(), name) == 0 &&
         folder[folder.size() - name.size() - 1] == '/';
}

void fail(RLN_TASK *t, const char *line, ConstStringPtr place, u8 cause) {
  if (line) log_task_line(t, line, -1, place, t->state);
  t->flags &= ~kRLN_TASK_OUTPUT_STARTED;
  t->cause = cause;
  t->causeChecks = 0;
  set_state(t, kRLN_STATE_ERROR);
}

// ---- the destination folder, as a failed output's cause ------------------------------------

namespace {

// The folder the file lies in, as a path on disk; false for an unnamed destination.
bool folder_path(const FT_SPEC &f, std::string &path) {
  return f.name[0] && FS_ITEM_TO_UNIX_PATH(f.vRefNum, f.parID, nullptr, path) == noErr;
}

// What the folder of a destination shows now: the code of a file that cannot be made there,
// or dskFulErr when its volume has no room for the clip; 0 when neither, or when that cannot
// be told (no such folder: that is a cause of its own, found when the output starts again).
// A folder that went since its path was known is dirNFErr.
s32 folder_error(const FT_SPEC &dst, u64 bytes) {
  std::string path;
  if (!folder_path(dst, path)) return 0;
  if (const int e = FS_PROBE_WRITABLE(path.c_str())) {
    const s32 code = FS_ERRNO_TO_OSERR(e);
    return code == fnfErr ? dirNFErr : code;
  }
  u64 free = 0;
  if (FS_PATH_FREE_BYTES(path.c_str(), &free) == 0 && free < bytes) return dskFulErr;
  return 0;
}

}  // namespace

// The folder's volume has room for that many bytes; false also when that cannot be told.
bool room_on(const FT_SPEC &dst, u64 bytes) {
  std::string path;
  u64 free = 0;
  return folder_path(dst, path) && FS_PATH_FREE_BYTES(path.c_str(), &free) == 0 && free >= bytes;
}

// A file can be made in the folder; false also when that cannot be told.
bool can_write(const FT_SPEC &dst) {
  std::string path;
  return folder_path(dst, path) && FS_PROBE_WRITABLE(path.c_str()) == 0;
}

namespace {

// The cause a failed operation's code names.
u8 cause_of(s32 error) {
  switch (error) {
    case dskFulErr:
    case dirFulErr: return kRLN_CAUSE_FULL;
    case vLckdErr:
    case wPrErr:
    case permErr:
    case wrPermErr: return kRLN_CAUSE_LOCKED;
    // The folder (or its volume) went while the output ran: over once it is back.
    case dirNFErr:
    case nsvErr: return kRLN_CAUSE_FOLDER;
    default: return kRLN_CAUSE_OUTPUT;
  }
}

// The code a failed output is logged and judged by: the operation's own when it names a cause
// that can be seen gone, else what the destination's folder shows (a transfer gives no code),
// else the operation's own, else -1.
s32 failure_code(const RLN_TASK *t, const FT_SPEC &dst, s32 error) {
  if (cause_of(error) != kRLN_CAUSE_OUTPUT) return error;
  if (const s32 seen = folder_error(dst, t->size)) return seen;
  return error ? error : -1;
}

}  // namespace

// A destination of the second pass (or the backup of the two-folder transfer) that failed:
// the main copy is registered, the source stays, and the log says so.
void backup_failed(RLN_TASK *t, ConstStringPtr place, u8 cause) {
  log_line("Destination File to Backup Failed", -1, place);
  t->secondCause = cause != kRLN_CAUSE_SOURCE ? cause : 0;
  t->causeChecks = 0;
  t->flags |= kRLN_TASK_KEEP_SOURCE;
  t->flags &= ~kRLN_TASK_OUTPUT_STARTED;
  next_step(t, kRLN_STATE_CHECK_RESULT);
}

// An operation that ended inside the step. Its second counts from the start of the pass
// that ran the step, so that the pass a second later (the passes come every 5 frames) finds
// it over. Counted from the operation's end, it fell a tick or two behind that pass whenever
// the step's own work (the list saved, the move) took that long, and the clip waited a whole
// pass more: up to 205 ms a clip beyond the configured waits.
void operation_ended(RLN_TASK *t) {
  gRLNDATA->busy = 0;
  VEXA_RLN_IDLE_WAKE();
  arm_from_pass(t, 1);
  set_state(t, kRLN_STATE_CHECK_RESULT);
}

void to_registration(RLN_TASK *t, const RLN_PRESET *p) {
  arm_next_step(t);
  if (p->options & kRLN_OPT_REGISTER_PLAYOUT)
    set_state(t, kRLN_STATE_REG_PLAYOUT);
  else if (p->options & kRLN_OPT_REGISTER_PRODUCTION)
    set_state(t, kRLN_STATE_REG_PRODUCTION);
  else
    set_state(t, kRLN_STATE_DONE);
}

}  // namespace rln_pipeline

bool rln_pipeline::output_differed(RLN_TASK *t, u16 again) {
  if (!t->differs) return false;
  t->differs = false;
  const bool second = t->flags & kRLN_TASK_SECOND_PASS;
  const FT_SPEC &dst = second ? t->second : t->destination;
  const std::string sums = ": written xxh64 " + (t->differsWritten ? FS_HASH_TEXT(t->differsWritten) : "(patched)") +
                           ", read back " + FS_HASH_TEXT(t->differsBack) + " (" + text(t->source.name) + ")";
  if (!t->madeAgain) {
    t->madeAgain = true;
    log_line("Copy Differs From Source, Copied Again" + sums, -1, dst.name);
    gRLNDATA->busy = 0;
    arm(t, 0, 1);
    set_state(t, again);
    return true;
  }
  log_line("Destination Differs From Source" + sums, -1, dst.name);
  if (second)
    backup_failed(t, t->second.name);
  else
    fail(t, nullptr, nullptr, kRLN_CAUSE_RESULT);
  return true;
}

namespace {

// ---- side folders -------------------------------------------------------------------------------

// Moves the file into the named folder beside it (created when missing) as its name followed
// by the counter; a failed step ends the move quietly.
void move_aside(FT_SPEC *file, const char *folderName) {
  if (!file || !file->name[0]) return;
  FT_SPEC parent = parent_of(file), side{};
  Str255 name;
  pstr::set(name, folderName);
  if (!QX_FS_OBJ_GET_CHILD(&parent, &side, name, kQX_FS_OBJ_CREATE)) return;
  std::string counter = std::to_string(++junkcounter);
  std::string moved = text(file->name);
  if (moved.size() + counter.size() > 255) moved.resize(255 - counter.size());
  pstr::set(name, moved + counter);
  QX_FS_OBJ_MOVE(file, &side, name, 0);
}

// ---- this machine's work folder -----------------------------------------------------------------

// A scanned source that is not where the task says may have been moved into the work folder
// by a run that ended before it saved the list: take it from there.
bool found_in_work_folder(RLN_TASK *t, const RLN_PRESET *p) {
  if (!(p->options & kRLN_OPT_WORK_FOLDER) || !(t->flags & kRLN_TASK_AUTO)) return false;
  if (in_work_folder(&t->source, p->rlnId)) return false;
  FT_SPEC parent = parent_of(&t->source), work{};
  Str255 name;
  work_folder_name(p->rlnId, name);
  if (!QX_FS_OBJ_GET_CHILD(&parent, &work, name, 0)) return false;
  FT_SPEC moved = in_folder(work, t->source.name);
  if (!QX_FS_OBJ_EXISTS(&moved)) return false;
  {
    RLN_SOURCE_CHANGE change(t);
    t->source = moved;
  }
  mark_dirty(t);
  return true;
}

// ---- "Checking Size": until size and date are stable --------------------------------------------

std::string size_text(u64 size) {
  if (size > 0x3FFFFFFFull) return std::to_string(size >> 30) + " G";
  if (size > 0xFFFFFull) return std::to_string(size >> 20) + " M";
  if (size > 1024) return std::to_string(size >> 10) + " K";
  if (size) return std::to_string(size);
  return "zero";
}

void not_found(RLN_TASK *t) {
  set_remark(t, "File Not Found!");
  log_task_line(t, "File Not Found!", -1);
  finish_after(t, 10);
  set_state(t, kRLN_STATE_DONE);
}

void step_size(RLN_TASK *t, const RLN_PRESET *p) {
  const RLN_DATA *d = gRLNDATA;
  const bool folder = p->container == kRLN_CONTAINER_FOLDER_WRAP;
  QXT_TIME mod{};
  u64 size = t->size;
  std::string remark;
  if (folder) {
    FT_SPEC f = parent_of(&t->source);  // the folder task's source is the folder's own directory
    if (!QX_FS_OBJ_GET_PROPERTY(&f, kQX_FS_PROP_MODIFIED, &mod)) return not_found(t);
    u64 total = 0;
    if (QX_FS_OBJ_GET_PROPERTY(&f, kQX_FS_PROP_TOTAL_SIZE, &total)) size = total;
    remark = "Total: ";
  } else {
    if (!QX_FS_OBJ_GET_PROPERTY(&t->source, kQX_FS_PROP_TOTAL_SIZE, &size) ||
        !QX_FS_OBJ_GET_PROPERTY(&t->source, kQX_FS_PROP_MODIFIED, &mod)) {
      if (found_in_work_folder(t, p)) return;
      return not_found(t);
    }
    if (size == 1) size = 0;
    remark = "Size: ";
  }
  remark += size_text(size);
  const s32 interval = d->timings[folder ? RLN_TIMING_FOLDER_WRAP : RLN_TIMING_NORMAL_FILES];
  if (size == 0) {
    arm(t, 0, d->timings[RLN_TIMING_WHEN_ZERO]);
    t->size = 0;
    set_remark(t, remark);
    return;
  }
  if (size == t->size && same_time(mod, t->modDate)) {
    remark += " Stable";
    QXT_TIME due = t->stableSince, now;
    QXT_ADD_SECONDS(&due, p->stableTime);
    QXT_GET(&now);
    if (!QXT_AFTER(&due, &now)) {
      // The clip as it is now is what this task takes; whatever else stands under its name
      // later is not its to move or delete.
      if (!folder) _VEXA_RLN_SOURCE_ID(&t->source, &t->taken);
      next_step(t, folder ? kRLN_STATE_WRAPPING : kRLN_STATE_CHECKING_ACCESS);
    } else {
      arm(t, 0, interval);
    }
  } else {
    t->modDate = mod;
    QXT_GET(&t->stableSince);
    arm(t, 0, interval);
  }
  t->size = size;
  set_remark(t, remark);
}

// ---- "Checking Access": the in-use test, format detection and description -----------------------

void reject_source(RLN_TASK *t, const char *line, bool moveAside) {
  set_state(t, kRLN_STATE_WRONG_FORMAT);
  if (moveAside) {
    RLN_SOURCE_CHANGE change(t);
    _VEXA_RLN_MOVE2JUNK(&t->source);
  }
  finish_after(t, 30);
  log_task_line(t, line, -1);
}

void step_access(RLN_TASK *t, const RLN_PRESET *p) {
  u8 inUse = 0;
  if (!QX_FS_OBJ_GET_PROPERTY(&t->source, kQX_FS_PROP_BUSY, &inUse)) {
    if (found_in_work_folder(t, p) || _VEXA_RLN_FOLLOW_SOURCE(t)) return;
    return not_found(t);
  }
  if (inUse) {
    arm(t, 0, gRLNDATA->timings[RLN_TIMING_ACCESS_CHECK]);
    if (!(t->flags & kRLN_TASK_BUSY)) {
      t->flags |= kRLN_TASK_BUSY;
      mark_dirty(t);
    }
    return;
  }
  if (t->flags & kRLN_TASK_BUSY) {
    t->flags &= ~kRLN_TASK_BUSY;
    mark_dirty(t);
  }
  DEF_DATADESCRIPTION desc;
  DEF_DATADESCRIPTION_CLEAR(&desc);
  if (p->container == kRLN_CONTAINER_REGISTER_ONLY) {
    // Described first, so that the registration carries the clip's duration; a file that
    // cannot be described is still registered, with a zero duration, as before.
    if (DFF_DESCRIBE(&t->source, 0, &desc))
      t->sourceDesc = desc;
    else
      log_task_line(t, "Source Not Described, Registering With Zero Duration", 0);
    t->resultDesc = t->sourceDesc;
    t->destination = t->source;
    next_step(t, kRLN_STATE_REG_PLAYOUT);
    return;
  }
  Str255 display{};
  u32 format = kUnknownFormat;
  const bool described = DFF_DESCRIBE(&t->source, 0, &desc, &format, display);
  if (format == kUnknownFormat && p->container != kRLN_CONTAINER_COPY)
    return reject_source(t, "Unsupported Fileformat, moved to WRONG-FILES", true);
  set_remark(t, text(display));
  t->format = format;
  t->flags &= ~kRLN_TASK_UNDESCRIBED;
  if (described) {
    t->sourceDesc = desc;
    next_step(t, kRLN_STATE_CHECKING_FORMAT);
  } else if (p->container == kRLN_CONTAINER_COPY && main_is_byte_copy(p)) {
    // A plain copy need not understand the file: its result is checked by its size only.
    t->resultDesc = t->sourceDesc;
    t->flags |= kRLN_TASK_UNDESCRIBED;
    set_state(t, kRLN_STATE_CHECKING_FORMAT);
  } else {
    // Any other output needs to read the file: refused before anything moves, never
    // delivered and then reported as bad.
    reject_source(t, "Incompatible Fileformat or Codec, moved to WRONG-FILES", true);
  }
}

// ---- "Checking Format": the format filters ------------------------------------------------------

// A raw DV file that ends inside a frame was cut short (a transfer that broke off): the
// describe counts only its whole frames, so it would pass for a shorter clip.
bool partial_dv_frame(const RLN_TASK *t) {
  const DEF_DATADESCRIPTION &d = t->sourceDesc;
  return t->format == kDEF_FF_DV && d.frameBytes != 0 && d.totalBytes % d.frameBytes != 0;
}

void step_format(RLN_TASK *t, const RLN_PRESET *p) {
  const char *why = nullptr;
  if ((p->options & kRLN_OPT_REJECT_REFERENCE) && p->container == kRLN_CONTAINER_COPY && refers_other_files(&t->source))
    why = "Invalidated by Format Filter";
  else if (_VEXA_RLN_FILTER(t, p))
    why = "Invalidated by Format Filter";
  else if ((p->options & kRLN_OPT_DV_CODEC_FILTER) && partial_dv_frame(t))
    why = "DV File Ends in a Partial Frame";
  if (why) {
    const bool aside = (t->flags & kRLN_TASK_AUTO) && !(t->flags & kRLN_TASK_MANUAL);
    const std::string line = std::string(why) + ((t->flags & kRLN_TASK_AUTO) ? ", moved to WRONG-FILES" : "");
    reject_source(t, line.c_str(), aside);
    return;
  }
  next_step(t, kRLN_STATE_READY);
}

}  // namespace

// ---- filters and side folders -------------------------------------------------------------------

bool _VEXA_RLN_FILTER(const RLN_TASK *t, const RLN_PRESET *p) {
  const DEF_DATADESCRIPTION &d = t->sourceDesc;
  if (p->options & kRLN_OPT_DV_CODEC_FILTER) {
    u32 codec = d.codec;
    if (d.dataFormat == FOURCC("movi"))
      codec = (codec >> 24) | ((codec >> 8) & 0xFF00u) | ((codec << 8) & 0xFF0000u) | (codec << 24);
    const bool pal = SMPTE_GET_FORMAT() == kSMPTE_25;
    const bool ok = pal ? (codec == FOURCC("dvcp") || codec == FOURCC("AVdv")) : codec == FOURCC("dvc ");
    if (!ok) return true;
  }
  if (p->options & kRLN_OPT_AUDIO_RATE_FILTER) {
    const u32 rate = DEF_RATE_TO_STORED(d.sampleRate);
    if (rate == 0xAC440000u && !(p->options & kRLN_OPT_AUDIO_44K)) return true;
    if (rate == 0xBB800000u && !(p->options & kRLN_OPT_AUDIO_48K)) return true;
    if (rate == 0x7D000000u && !(p->options & kRLN_OPT_AUDIO_32K)) return true;
  }
  return false;
}

void _VEXA_RLN_MOVE2JUNK(FT_SPEC *file) { move_aside(file, "WRONG-FILES"); }
void _VEXA_RLN_MOVE2DONE(FT_SPEC *file) { move_aside(file, "DONE"); }
void _VEXA_RLN_DELETE(FT_SPEC *file) {
  if (!file || !file->name[0]) return;
  if (!QX_FS_OBJ_DELETE(file, 0)) move_aside(file, "IN USE-FILES");
}

bool _VEXA_RLN_MOVE2INPROC(FT_SPEC *file, ConstStringPtr rlnId) {
  if (!file || !file->name[0]) return false;
  FT_SPEC parent = parent_of(file), work{};
  Str255 name;
  work_folder_name(rlnId, name);
  if (!QX_FS_OBJ_GET_CHILD(&parent, &work, name, kQX_FS_OBJ_CREATE)) return false;
  if (!QX_FS_OBJ_MOVE(file, &work, nullptr, 0)) return false;
  *file = in_folder(work, file->name);
  return true;
}

// ---- registration names -------------------------------------------------------------------------

void _VEXA_RLN_CUT_EXTENSION(StringPtr name) {
  const u8 n = name[0];
  if (n >= 3 && name[n - 2] == '.')
    name[0] = u8(n - 3);
  else if (n >= 4 && name[n - 3] == '.')
    name[0] = u8(n - 4);
}

void _VEXA_RLN_CLIP_NAME(ConstStringPtr name, u16 counter, StringPtr out) {
  Str255 n;
  pstr::copy(n, name);
  _VEXA_RLN_CUT_EXTENSION(n);
  std::string s = text(n);
  // Whole escapes only: a letter the code page cannot hold is never sent half.
  if (counter) {
    s.resize(FT_ESCAPE_SAFE_CUT(s, 59));
    char num[8];
    std::snprintf(num, sizeof num, "#%03u", unsigned(counter));
    s += num;
  } else {
    s.resize(FT_ESCAPE_SAFE_CUT(s, 63));
  }
  pstr::set(out, s);
}

void _VEXA_RLN_PEER_NAME(ConstStringPtr name, StringPtr out) {
  const std::string form = FS_NAME_CODE_PAGE(text(name));
  size_t dot = form.rfind('.');
  if (dot == std::string::npos || form.size() - dot > 32) dot = form.size();
  const std::string ext = form.substr(dot);
  pstr::set(out, form.substr(0, FT_ESCAPE_SAFE_CUT(form.substr(0, dot), 255 - ext.size())) + ext);
}

void _VEXA_RLN_UNDERSCORE_NAME(ConstStringPtr clip, StringPtr out) {
  std::string s = text(clip);
  if (s.size() < 16)
    s += "_";
  else
    s.pop_back();
  pstr::set(out, s);
}

// ---- "Ready": producing the output --------------------------------------------------------------

namespace {

// An asynchronous operation begins: the list (state, destinations, the started flag) is on
// disk before the first byte moves.
void begin_output(RLN_TASK *t, u16 state) {
  set_state(t, state);
  gRLNDATA->busy = 1;
  t->flags |= kRLN_TASK_OUTPUT_STARTED;
  forget_written(t);  // what an earlier attempt wrote under these names is gone by now
  RLN_PROOF_FORGET(t, (t->flags & kRLN_TASK_SECOND_PASS) != 0);
  save_now();
}

// The task a hook's user value names, when it is still in the list.
RLN_TASK *live_task(void *user) {
  return gRLNDATA && gRLNDATA->tasks.contains(user) ? static_cast<RLN_TASK *>(user) : nullptr;
}

// The monitor window's bar for the running copy or transfer; 0 of 0 empties it.
void show_progress(u64 done, u64 total) {
  const RLN_WINDOW_PROCS *win = VEXA_RLN_WINDOW_PROCS();
  if (win && win->SetProgress) win->SetProgress(gRLNDATA, done, total);
}

}  // namespace

namespace rln_pipeline {

// The output's destination of this pass.
FT_SPEC *pass_destination(RLN_TASK *t) { return (t->flags & kRLN_TASK_SECOND_PASS) ? &t->second : &t->destination; }

// The container code with the preset's extra wrapper bits.
u32 wrap_format(const RLN_PRESET *p) {
  u32 format = p->container;
  if ((format >> 24) == 0xFF) {
    if (p->options & kRLN_OPT_KEEP_TIMECODE) format |= 0x100;
    if (p->options & kRLN_OPT_WRAP_BIT_200) format |= 0x200;
    if (p->options & kRLN_OPT_WRAP_BIT_10000) format |= 0x10000;
  }
  return format;
}

}  // namespace rln_pipeline

namespace {

// The format this pass's transfer writes (0: the source's own), which decides its set of
// names.
u32 pass_format(const RLN_TASK *t, const RLN_PRESET *p) {
  if (!p) return t->conformedFormat;
  if (p->options & kRLN_OPT_BOTH_FOLDERS) return p->container;
  return (t->flags & kRLN_TASK_SECOND_PASS) ? 0 : wrap_format(p);
}

// A file that is not the task's took the destination's name while the output ran (another
// clip whose name was cut alike, another machine): it stays, and the preset's rule for an
// existing destination decides, as it would have before the output began. Numbering takes the
// step again from "Ready" with a new name; otherwise it is the error an existing destination
// is. False when the output failed for another reason.
bool name_taken(RLN_TASK *t, u32 format) {
  FT_SPEC *mine = pass_destination(t);
  FT_SPEC taken{};
  if ((t->flags & kRLN_TASK_MAY_REPLACE) || !mine->name[0] || !name_of_another(t, output_names(t, *mine, format), &taken))
    return false;
  if (!pstr::equal(taken.name, mine->name)) log_line("Name of the Output Taken by Another File", -1, taken.name);
  const RLN_PRESET *p = _VEXA_RLN_FIND_DEST(t->presetUid);
  const bool second = t->flags & kRLN_TASK_SECOND_PASS;
  if (p && (p->options & kRLN_OPT_EXISTS_COUNTER) && !(p->options & kRLN_OPT_BOTH_FOLDERS)) {
    log_line("Destination Name Taken While Writing, Numbered Again", 0, mine->name);
    t->flags &= ~kRLN_TASK_OUTPUT_STARTED;
    mine->name[0] = 0;
    gRLNDATA->busy = 0;
    arm(t, 0, 1);
    set_state(t, kRLN_STATE_READY);
    return true;
  }
  if (second) {
    log_line("Destination Allready Exists", -1, mine->name);
    backup_failed(t, mine->name, kRLN_CAUSE_EXISTS);
  } else {
    fail(t, "Destination Allready Exists", t->source.name, kRLN_CAUSE_EXISTS);
  }
  return true;
}

s32 copy_hook(u32 msg, u64 a, u64 b, s32 error, void *user) {
  RLN_TASK *t = live_task(user);
  if (!t || t->state != kRLN_STATE_COPYING) return 1;
  if (msg == kQX_FS_COPY_MSG_PROGRESS) {
    show_progress(b, a);
    return 1;
  }
  if (msg == kQX_FS_COPY_MSG_VERIFIED) {
    RLN_PROOF_NOTE_COPY(t, (t->flags & kRLN_TASK_SECOND_PASS) != 0, a, b, error);
    return 1;
  }
  if (msg == kQX_FS_COPY_MSG_PLACING) {
    // On disk before the copy takes its name: a retry after a crash knows it for its own.
    note_written(t, a, b);
    save_now();
    return 1;
  }
  if (msg == kQX_FS_COPY_MSG_DONE || msg == kQX_FS_COPY_MSG_FAILED) show_progress(0, 0);
  if (msg == kQX_FS_COPY_MSG_DONE) {
    next_step(t, kRLN_STATE_CHECK_RESULT);
  } else if (msg == kQX_FS_COPY_MSG_FAILED) {
    const bool second = t->flags & kRLN_TASK_SECOND_PASS;
    const FT_SPEC &dst = second ? t->second : t->destination;
    if (error == kQX_FS_COPY_DIFFERS) {
      // Read back unequal twice: the source stays, nothing stands under the name.
      log_line("Destination Differs From Source", -1, dst.name);
      if (second)
        backup_failed(t, t->second.name);
      else
        fail(t, nullptr, nullptr, kRLN_CAUSE_RESULT);
      return 1;
    }
    const s32 code = error == dupFNErr ? error : failure_code(t, dst, error);
    log_line("Copy Failed", code, dst.name);
    if (error == dupFNErr && name_taken(t, 0)) return 1;
    if (second)
      backup_failed(t, t->second.name, cause_of(code));
    else
      fail(t, nullptr, nullptr, cause_of(code));
  }
  return 1;
}

// A transfer to the main destination failed: it gives no code, its folder may tell why.
void transfer_failed(RLN_TASK *t, const char *line) {
  const s32 code = failure_code(t, t->destination, -1);
  log_line(line, code, t->destination.name);
  fail(t, nullptr, nullptr, cause_of(code));
}

s32 transfer_hook(DFF_FILE *, s32 msg, DFF_ARG, DFF_ARG a2, DFF_ARG a3, DFF_ARG, DFF_ARG a5, DFF_ARG, void *refcon) {
  RLN_TASK *t = live_task(refcon);
  if (!t || t->state != kRLN_STATE_TRANSLATING) return 1;
  const bool second = t->flags & kRLN_TASK_SECOND_PASS;
  if (msg == kDFF_MSG_TRANSFER_PROGRESS) {
    show_progress((u64(u32(a3)) << 32) | u32(a2), u32(a5));
    return 1;
  }
  if (msg == kDFF_MSG_TRANSFER_PLACING) {
    // Every file is noted, and the list on disk, before the first takes its name.
    if (a2 || a3)
      note_written(t, u64(a2), u64(a3));
    else
      save_now();
    return 1;
  }
  if (msg == kDFF_MSG_TRANSFER_VERIFIED || msg == kDFF_MSG_TRANSFER_DIFFERS) {
    // 2 names the transfer's backup: with one destination the transfer's main is this pass's.
    const bool which = second || a2 != 0;
    if (msg == kDFF_MSG_TRANSFER_VERIFIED) {
      RLN_PROOF_NOTE_COPY(t, which, u64(a3), u64(a3), 0);
    } else {
      RLN_PROOF_FORGET(t, which);
      t->differs = true;
      t->differsBack = u64(a3);
      t->differsWritten = u64(a5);
    }
    return 1;
  }
  const u32 format = pass_format(t, _VEXA_RLN_FIND_DEST(t->presetUid));
  if (msg >= kDFF_MSG_TRANSFER_DONE && msg <= kDFF_MSG_TRANSFER_FAILED) show_progress(0, 0);
  if (msg != kDFF_MSG_TRANSFER_DONE && msg >= kDFF_MSG_TRANSFER_BACKUP_FAILED && msg <= kDFF_MSG_TRANSFER_FAILED &&
      output_differed(t))
    return 1;
  switch (msg) {
    case kDFF_MSG_TRANSFER_DONE:
      next_step(t, kRLN_STATE_CHECK_RESULT);
      break;
    case kDFF_MSG_TRANSFER_BACKUP_FAILED:
      backup_failed(t, t->second.name, cause_of(failure_code(t, t->second, -1)));
      break;
    case kDFF_MSG_TRANSFER_MAIN_FAILED:
      if (name_taken(t, format)) break;
      transfer_failed(t, "Destination File to Main Failed (Backup OK)");
      break;
    case kDFF_MSG_TRANSFER_FAILED:
      if (name_taken(t, format)) break;
      if (second)
        backup_failed(t, t->second.name, cause_of(failure_code(t, t->second, -1)));
      else
        transfer_failed(t, "Transfer Failed");
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace

namespace rln_pipeline {

// The name the outputs are made under: the source's, or, once it was renamed after the main
// output was named, that one's, so that a clip renamed while it is delivered keeps one name.
ConstStringPtr output_name(const RLN_TASK *t) {
  return (t->flags & kRLN_TASK_RENAMED) && t->destination.name[0] ? t->destination.name : t->source.name;
}

}  // namespace rln_pipeline

namespace {

// Format code 0 asks the transfer for the source's own format: named here as the detected
// one, since the engine makes a destination object only for a named format.
u32 own_format(const RLN_TASK *t, u32 format) { return format ? format : t->format; }

}  // namespace

namespace rln_pipeline {

bool resolve_folder(const char *url, FT_SPEC *folder) {
  if (!url[0] || !QX_FS_OBJ_OBJURL_TO_FSPEC(url, folder, kQX_OBJURL_MOUNT | kQX_OBJURL_MUST_EXIST, 0)) return false;
  remove_dead_temporaries(*folder);
  return true;
}

}  // namespace rln_pipeline

namespace {

// A destination's name is built from the real name of its source, as the disk holds it
// (UTF-8), and given back as the counted name that names it (a stand-in when it is long).
std::string real_name(ConstStringPtr name) {
  std::string real;
  return FS_NAME_TO_UNIX(name, real) == noErr ? real : text(name);
}

bool set_real_name(FT_SPEC *f, const std::string &real) {
  Str255 counted;
  if (real.empty() || FS_NAME_FROM_UNIX(real, counted) != noErr) return false;
  pstr::copy(f->name, counted);
  return true;
}

// The destination in a format of its own: its type and creator, and the format's extension
// on the real name, whose part before it gives way to keep the name within the format
// table's 63 characters, counted in the real name (the code page's form counts an escape
// as 7); the cut to the preset's length follows.
void conform_name(FT_SPEC *dst, u32 format) {
  const DEF_FILEFORMAT_ENTRY *e = DEF_FILEFORMATS_FIND(format);
  if (!DEF_FILEFORMATS_CONFORM(format, dst, 0) || !e) return;
  std::string real = real_name(dst->name), ext;
  u8 counted[8];
  if (QX_FS_OBJ_GET_PROPERTY(dst, kQX_FS_PROP_EXTENSION, counted) && counted[0] &&
      FS_NAME_TO_UNIX(counted, ext) == noErr && real.ends_with("." + ext))
    real.resize(real.size() - ext.size() - 1);
  set_real_name(dst, FT_CUT_FILENAME_UTF8(real + "." + e->extension, u16(kDEF_FILEFORMATS_NAME_MAX)));
}

// The destination's name made portable (controls dropped, reserved marks and characters the
// other systems cannot hold replaced, accents folded); a letter beyond the code page stays.
void make_portable(RLN_TASK *t, FT_SPEC *dst, bool say = true) {
  const std::string before = real_name(dst->name), after = FT_FIKS_FILENAME_UTF8(before);
  if (after != before && set_real_name(dst, after) && say) log_renamed(t, "Destination Name Made Portable", dst->name);
}

// Cut by characters (whole ones, marks kept with their letters) to the preset's maximum,
// and to the 255 bytes a name on disk holds.
void cut_to_max_length(RLN_TASK *t, FT_SPEC *dst, u16 max) {
  const std::string before = real_name(dst->name), after = FT_CUT_FILENAME_UTF8(before, max);
  if (after != before && set_real_name(dst, after))
    log_renamed(t, "Destination Name Cut to " + std::to_string(max) + " Characters", dst->name);
}

// The first name base + nnn + "." + extension within the maximum length less 4 whose whole
// set of names (format) is free; answers the number, 0 when none was free.
u16 number_name(RLN_TASK *t, FT_SPEC *dst, u16 max, u32 format) {
  const std::string n = real_name(dst->name);
  const size_t dot = n.rfind('.');
  std::string base = dot == std::string::npos ? n : n.substr(0, dot), ext;
  if (dot != std::string::npos) ext = n.substr(dot + 1);
  const size_t room = max > 4 ? size_t(max) - 4 : 0, extChars = FT_UTF8_CHARACTERS(ext);
  // Three digits and a dot besides the extension within 255 bytes too.
  const size_t bytes = ext.size() + 4 < 255 ? 255 - 4 - ext.size() : 0;
  base.resize(FT_UTF8_SAFE_CUT(base, room > extChars ? room - extChars : 0, bytes));
  for (u32 k = 1; k < 0xFFFF; ++k) {
    char num[8];
    std::snprintf(num, sizeof num, "%03u", unsigned(k));
    FT_SPEC s = *dst;
    if (!set_real_name(&s, base + num + (ext.empty() ? "" : "." + ext))) return 0;
    if (set_free(t, s, format)) {
      *dst = s;
      return u16(k);
    }
  }
  return 0;
}

// A destination that exists before the output begins follows the preset's rule: deleted
// (the output may then replace a file that takes the name again), numbered, or an error, also
// when no rule is set: no output ever writes over a file it was not told to. The check is
// repeated by the output's placing itself, which takes the name only while it is free (see
// name_taken). False after failing the task.
//
// The rule is asked of the whole set of names the output takes (format: a wrap's component
// files too): any of them taken makes the destination taken, the delete rule deletes each
// that stands, and the counter numbers the set together. Files the task's own interrupted
// run wrote are removed first: the retry writes them again.
bool existing_destination(RLN_TASK *t, const RLN_PRESET *p, FT_SPEC *dst, bool second, bool *replace, u32 format) {
  const std::vector<FT_SPEC> names = output_names(t, *dst, format);
  remove_own_files(t, names);
  FT_SPEC taken{};
  if (!name_of_another(t, names, &taken)) return true;
  const u32 o = p->options;
  if ((o & kRLN_OPT_EXISTS_DELETE) && !(o & kRLN_OPT_EXISTS_ERROR)) {
    // What the rule replaces: the file under the output's own name and the files that one
    // refers to. A file of another output under a name of the set stays, and the name with it.
    log_task_line(t, "Destination Allready Exists, Deleting", 0);
    const std::vector<FT_SPEC> replaced = files_of_movie(names[0]);
    for (const FT_SPEC &f : names) {
      const bool its = &f == &names[0] || std::any_of(replaced.begin(), replaced.end(), [&](const FT_SPEC &r) {
                         return QX_FS_OBJ_FSPEC_EQUAL(&r, &f);
                       });
      if (its && QX_FS_OBJ_EXISTS(&f)) QX_FS_OBJ_DELETE(&f, 0);
    }
    if (!name_of_another(t, names, &taken)) {
      *replace = true;
      return true;
    }
  }
  if (!pstr::equal(taken.name, dst->name)) log_line("Name of the Output Taken by Another File", -1, taken.name);
  if ((o & kRLN_OPT_EXISTS_COUNTER) && !(o & kRLN_OPT_EXISTS_ERROR)) {
    // The counter names the main clip; the second copy's number stays its own.
    if (const u16 n = number_name(t, dst, p->maxNameLength, format)) {
      if (!second) t->nameCounter = n;
      log_renamed(t, "Destination Allready Exists, Numbered", dst->name);
      return true;
    }
  }
  (second ? t->second : t->destination) = *dst;
  fail(t, "Destination Allready Exists", t->source.name, kRLN_CAUSE_EXISTS);
  return false;
}

void start_both(RLN_TASK *t, const RLN_PRESET *p) {
  FT_SPEC f1{}, f2{}, d1{}, d2{};
  const bool r1 = resolve_folder(p->dest1, &f1), r2 = resolve_folder(p->dest2, &f2);
  if (!r1 && !r2) return fail(t, "Destination(s) Path not existing", t->source.name, kRLN_CAUSE_FOLDER);
  // An unreachable folder is written with an empty name; the source then stays.
  if (r1)
    d1 = in_folder(f1, t->source.name);
  else
    log_task_line(t, "Destination File to Main Failed (No Access to FS)", -1);
  if (r2)
    d2 = in_folder(f2, t->source.name);
  else
    log_task_line(t, "Destination File to Backup Failed (No Access to FS)", -1);
  if (!r1 || !r2) t->flags |= kRLN_TASK_KEEP_SOURCE;
  t->secondCause = r2 ? 0 : kRLN_CAUSE_FOLDER;  // made alone once the folder is back
  make_portable(t, r1 ? &d1 : &d2);  // said once: both names are the source's
  make_portable(t, r1 ? &d2 : &d1, false);
  if (r1 && r2 && QX_FS_OBJ_FSPEC_EQUAL(&d1, &d2)) return fail(t, "Destinations Are Equal", d1.name);
  if (p->container > kRLN_CONTAINER_REGISTER_ONLY) {
    if (r1) conform_name(&d1, p->container);
    if (r2) conform_name(&d2, p->container);
    t->conformedFormat = p->container;
  }
  if (p->options & kRLN_OPT_EXISTS_ERROR) {
    // Nothing was copied: an error, and the source stays (it used to end as Done and be
    // cleaned up).
    const bool e1 = r1 && QX_FS_OBJ_EXISTS(&d1), e2 = r2 && QX_FS_OBJ_EXISTS(&d2);
    if (e1) {
      t->destination = d1;
      t->second = d2;
    }
    if (r1 && r2 && e1 && e2) return fail(t, "Destinations Allready Exists", d1.name, kRLN_CAUSE_EXISTS);
    if (e1) return fail(t, "Destinations 1 Allready Exists", d1.name, kRLN_CAUSE_EXISTS);
  }
  bool replace = false;
  t->flags &= ~kRLN_TASK_MAY_REPLACE;
  for (FT_SPEC *d : {&d1, &d2})
    if (d->name[0] && !existing_destination(t, p, d, d == &d2, &replace, p->container)) return;
  if (replace) t->flags |= kRLN_TASK_MAY_REPLACE;
  t->destination = d1;
  t->second = d2;
  t->mainChecked = t->secondChecked = 0;
  begin_output(t, kRLN_STATE_TRANSLATING);
  if (!DFF_TRANSFER_FILES(&t->source, &d1, &d2, own_format(t, p->container), 0, 0, 0, transfer_hook, t,
                          (replace ? u32(kDFF_TRANSFER_REPLACE) : 0u) | RLN_PROOF_TRANSFER_FLAGS(p)))
    fail(t, "Transfer Did Not Start", t->source.name);
}

// The plain copy, or a move when the source is to be deleted, lies on the destination's
// volume and no later destination still needs it.
void start_copy(RLN_TASK *t, const RLN_PRESET *p, const FT_SPEC &dst, bool second) {
  begin_output(t, kRLN_STATE_COPYING);
  const u32 replace = (t->flags & kRLN_TASK_MAY_REPLACE) ? u32(kQX_FS_OBJ_REPLACE) : 0u;
  const bool last = second || !p->dest2[0];
  if ((t->flags & kRLN_TASK_DELETE) && !(t->flags & (kRLN_TASK_KEEP_SOURCE | kRLN_TASK_IN_MEDIA_DIR)) && last &&
      t->source.vRefNum == dst.vRefNum) {
    FT_SPEC folder = parent_of(&dst);
    if (QX_FS_OBJ_MOVE(&t->source, &folder, dst.name, replace | kQX_FS_OBJ_OR_COPY)) {
      // The drop folder holds nothing of this task's now: a file dropped there under the
      // same name is another clip, never cleaned up for this one.
      t->flags |= kRLN_TASK_SOURCE_MOVED;
      return operation_ended(t);
    }
    if (name_taken(t, 0)) return;
  }
  if (!QX_FS_OBJ_COPY(&t->source, &dst, replace | RLN_PROOF_COPY_FLAGS(p), 0, copy_hook, t))
    fail(t, "Copy Did Not Start", t->source.name);
}

// ---- "Ready", container 2: the reference movie beside "media.dir" -------------------------------

constexpr u32 kWrappedMovieFormat = 0xFF000000u;

// True when a movie in the folder other than `except` refers to the file: a clip of that name
// in media.dir is another reference movie's media, never deleted to make room.
bool media_in_use(const FT_SPEC &folder, const FT_SPEC &media, const FT_SPEC &except) {
  FT_SPEC *specs = nullptr;
  const u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder, &specs, nullptr, kQX_FS_ITER_FILES_ONLY, nullptr);
  bool used = false;
  for (u32 k = 0; k < n && !used; ++k) {
    const FT_SPEC &f = specs[k];
    if (!f.name[0] || f.name[1] == '.' || QX_FS_OBJ_FSPEC_EQUAL(&f, &except)) continue;
    if (DEF_FILEFORMATS_DETECT(&f, nullptr) != kMovieFormat) continue;
    FT_SPEC *refs = nullptr;
    s16 count = 0;
    if (!QT_MOVIE_ANALYZE_IS_WRAPPER(&f, nullptr, &refs, &count)) continue;
    for (s16 r = 0; r < count && !used; ++r) used = QX_FS_OBJ_FSPEC_EQUAL(&refs[r], &media);
    if (refs) MEM_DISPOSE_PTR(&refs);
  }
  if (specs) MEM_DISPOSE_PTR(&specs);
  return used;
}

// The destination conformed to a movie name: an existing movie of that name follows the
// preset's exists options as the source's name did; false after failing the task.
bool conform_movie_name(RLN_TASK *t, const RLN_PRESET *p, FT_SPEC *dst) {
  const FT_SPEC before = *dst;
  DEF_FILEFORMATS_CONFORM(kWrappedMovieFormat, dst, 1);
  t->conformedFormat = kWrappedMovieFormat;
  if (QX_FS_OBJ_FSPEC_EQUAL(&before, dst)) return true;
  bool replace = false;
  return existing_destination(t, p, dst, false, &replace, 0);
}

// Moves the source into media.dir (a clip of its name there goes first, unless another movie
// uses it); false after failing the task.
bool move_into_media_dir(RLN_TASK *t, const FT_SPEC &folder, const FT_SPEC &mediaDir, const FT_SPEC &dst) {
  FT_SPEC media = in_folder(mediaDir, t->source.name);
  if (QX_FS_OBJ_EXISTS(&media)) {
    if (media_in_use(folder, media, dst)) {
      fail(t, "media.dir Holds a Clip of That Name Used by Another Movie", media.name);
      return false;
    }
    log_line("media.dir Holds a Clip of That Name, Deleting", 0, media.name);
    if (!QX_FS_OBJ_DELETE(&media, 0)) {
      fail(t, "media.dir Clip of That Name Not Deleted", media.name);
      return false;
    }
  }
  if (!QX_FS_OBJ_MOVE(&t->source, &mediaDir, nullptr, 0)) {
    fail(t, "Source Not Moved Into media.dir", t->source.name);
    return false;
  }
  // From here the clip is the movie's media: the task names it there, and neither the work
  // folder, a later copy nor the clean-up moves or deletes it.
  {
    RLN_SOURCE_CHANGE change(t);
    t->source = media;
  }
  t->flags |= kRLN_TASK_IN_MEDIA_DIR;
  save_now();
  return true;
}

// The source moved into the destination folder's "media.dir" (which must exist) and a
// reference movie to it written as the destination.
void start_media_dir(RLN_TASK *t, const RLN_PRESET *p, FT_SPEC dst) {
  begin_output(t, kRLN_STATE_COPYING);
  FT_SPEC folder = parent_of(&dst), mediaDir{};
  if (!QX_FS_OBJ_GET_CHILD(&folder, &mediaDir, QXP("media.dir"), 0))
    return fail(t, "Destination Has No media.dir Folder", dst.name, kRLN_CAUSE_FOLDER);
  if (!conform_movie_name(t, p, &dst)) return;
  t->destination = dst;
  mark_dirty(t);
  if (!(t->flags & kRLN_TASK_IN_MEDIA_DIR)) {
    // Opened first where it is: a clip that is no movie stays in the drop folder.
    QT_MOVIE *probe = QT_MOVIE_OPEN(&t->source, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
    if (!probe)
      return fail(t, "media.dir Reference Movie: Source Does Not Open as a Movie", t->source.name, kRLN_CAUSE_SOURCE);
    QT_MOVIE_DISPOSE(&probe);
    if (!move_into_media_dir(t, folder, mediaDir, dst)) return;
  }
  QT_MOVIE *m = QT_MOVIE_OPEN(&t->source, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE | RLN_PROOF_MOVIE_FLAGS(p));
  if (!m) return fail(t, "media.dir Reference Movie: Moved Clip Does Not Open as a Movie", t->source.name);
  QT_MOVIE_SET_NEW_FILE(m, &dst);
  const bool saved = QT_MOVIE_SAVE(m);
  const bool equal = RLN_PROOF_NOTE_MOVIE(t, false, m);
  QT_MOVIE_DISPOSE(&m);
  if (!equal) return (void)output_differed(t);
  if (!saved) return fail(t, "media.dir Reference Movie Not Saved", dst.name);
  operation_ended(t);
}

// ---- "Ready", second pass: folder 2's movie of the media.dir reference and the split join ------

// Folder 1's movie refers to media lying in folder 1 (its media.dir, the join's own files):
// folder 2 gets it self-contained, under the same name, so that the copy needs nothing of
// folder 1. A name taken in folder 2 is left alone; the main copy is registered either way.
void second_movie_pass(RLN_TASK *t, const RLN_PRESET *p) {
  FT_SPEC folder{}, dst{};
  if ((t->flags & kRLN_TASK_OUTPUT_STARTED) && t->second.name[0]) {
    dst = t->second;  // interrupted by the end of the last run: its own file, written again
  } else {
    if (!resolve_folder(p->dest2, &folder)) return backup_failed(t, t->destination.name, kRLN_CAUSE_FOLDER);
    dst = in_folder(folder, t->destination.name);
    if (QX_FS_OBJ_EXISTS(&dst)) {
      log_line("Destination 2 Allready Exists", -1, dst.name);
      return backup_failed(t, dst.name, kRLN_CAUSE_EXISTS);
    }
  }
  t->second = dst;
  t->secondChecked = 0;
  begin_output(t, kRLN_STATE_COPYING);
  QT_MOVIE *m = QT_MOVIE_OPEN(&t->destination, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE | RLN_PROOF_MOVIE_FLAGS(p));
  bool saved = m && QT_MOVIE_SET_NEW_FILE(m, &dst) && QT_MOVIE_SAVE_FLAT(m);
  const bool equal = RLN_PROOF_NOTE_MOVIE(t, true, m);
  QT_MOVIE_DISPOSE(&m);
  if (!equal) {
    gRLNDATA->busy = 0;
    return (void)output_differed(t);
  }
  if (!saved) {
    gRLNDATA->busy = 0;
    VEXA_RLN_IDLE_WAKE();
    return backup_failed(t, dst.name, cause_of(failure_code(t, dst, -1)));
  }
  DEF_FILEFORMATS_CONFORM(kWrappedMovieFormat, &dst, 0);  // type and creator of the saved movie
  operation_ended(t);
}

// ---- "Ready": the re-save -----------------------------------------------------------------------

// The source movie written anew as the destination, self-contained: the clean-up deletes or
// moves the source, and a reference into it would then lose the clip.
void start_resave(RLN_TASK *t, const RLN_PRESET *p, const FT_SPEC &dst) {
  QT_MOVIE *m = QT_MOVIE_OPEN(&t->source, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE | RLN_PROOF_MOVIE_FLAGS(p));
  t->flags |= kRLN_TASK_OUTPUT_STARTED;
  forget_written(t);
  RLN_PROOF_FORGET(t, false);
  set_state(t, kRLN_STATE_COPYING);
  save_now();
  if (!m) return fail(t, "Movie Re-save: Source Does Not Open as a Movie", t->source.name, kRLN_CAUSE_SOURCE);
  QT_MOVIE_SET_NEW_FILE(m, &dst);
  const bool saved = QT_MOVIE_SAVE_FLAT(m);
  const bool equal = RLN_PROOF_NOTE_MOVIE(t, false, m);
  QT_MOVIE_DISPOSE(&m);
  if (!equal) return (void)output_differed(t);
  if (!saved) return fail(t, "Movie Re-save Failed", dst.name);
  note_written_file(t, dst);
  set_state(t, kRLN_STATE_CHECK_RESULT);
}

void start_single(RLN_TASK *t, const RLN_PRESET *p) {
  const bool second = t->flags & kRLN_TASK_SECOND_PASS;
  FT_SPEC *mine = second ? &t->second : &t->destination;
  const u32 format = wrap_format(p);
  FT_SPEC dst{};
  t->flags &= ~kRLN_TASK_MAY_REPLACE;
  const bool movieOperation = p->container == kRLN_CONTAINER_SPLIT || p->container == kRLN_CONTAINER_MEDIA_DIR;
  if ((t->flags & kRLN_TASK_OUTPUT_STARTED) && mine->name[0] && movieOperation) {
    // The movie operations make their files in the step itself: the same name again.
    dst = *mine;
    t->flags |= kRLN_TASK_MAY_REPLACE;
  } else if ((t->flags & kRLN_TASK_OUTPUT_STARTED) && mine->name[0]) {
    // Interrupted by the end of the last run, or its own output failed its check: the same
    // names again. Only what the task noted as its own is written over; a file that came
    // under one of the names meanwhile is another's, and the preset's rule decides.
    dst = *mine;
    remove_dead_temporaries(parent_of(&dst));  // the last run's own, among others
    bool replace = false;
    if (!existing_destination(t, p, &dst, second, &replace, second ? 0 : format)) return;
    if (replace) t->flags |= kRLN_TASK_MAY_REPLACE;
  } else {
    FT_SPEC folder{};
    if (!resolve_folder(second ? p->dest2 : p->dest1, &folder)) {
      if (second) return backup_failed(t, t->source.name, kRLN_CAUSE_FOLDER);
      return fail(t, "Destination Path not existing", t->source.name, kRLN_CAUSE_FOLDER);
    }
    dst = in_folder(folder, output_name(t));
    if (p->container > kRLN_CONTAINER_SPLIT) {
      conform_name(&dst, p->container);
      t->conformedFormat = p->container;
    }
    make_portable(t, &dst);
    cut_to_max_length(t, &dst, p->maxNameLength);
    bool replace = false;
    if (!existing_destination(t, p, &dst, second, &replace, second ? 0 : format)) return;
    if (replace) t->flags |= kRLN_TASK_MAY_REPLACE;
  }
  *mine = dst;
  if (second)
    t->secondChecked = 0;
  else
    t->mainChecked = 0;
  mark_dirty(t);
  const bool plain = (p->container == kRLN_CONTAINER_COPY && !(p->options & kRLN_OPT_RESAVE_MOVIE)) ||
                     (second && (p->options & kRLN_OPT_SECOND_COPY_AS_IS));
  if (p->container == kRLN_CONTAINER_SPLIT) {
    // Never a plain copy reported as done: a non-movie used to end as Done and be found again.
    if (t->format != kMovieFormat) return fail(t, "Split Needs a QuickTime Movie", t->source.name, kRLN_CAUSE_SOURCE);
    return start_split(t, p, dst);
  }
  if (p->container == kRLN_CONTAINER_MEDIA_DIR && !plain) return start_media_dir(t, p, dst);
  if (plain) return start_copy(t, p, dst, second);
  if (p->container == kRLN_CONTAINER_COPY && !second) return start_resave(t, p, dst);
  begin_output(t, kRLN_STATE_TRANSLATING);
  const u32 replace = (t->flags & kRLN_TASK_MAY_REPLACE) ? u32(kDFF_TRANSFER_REPLACE) : 0u;
  if (!DFF_TRANSFER_FILE(&t->source, &dst, own_format(t, second ? 0 : format), 0, 0, 0, transfer_hook, t,
                         replace | RLN_PROOF_TRANSFER_FLAGS(p)))
    fail(t, "Transfer Did Not Start", t->source.name);
}

// The two-folder transfer's copy into folder 2, made again alone once its cause is over: the
// same transfer into that folder only, under the name it had or would have had.
void start_second_of_both(RLN_TASK *t, const RLN_PRESET *p) {
  FT_SPEC dst = t->second;
  if ((t->flags & kRLN_TASK_OUTPUT_STARTED) && dst.name[0]) {
    remove_dead_temporaries(parent_of(&dst));  // the last run's own, among others
  } else {
    FT_SPEC folder{};
    if (!resolve_folder(p->dest2, &folder)) return backup_failed(t, t->source.name, kRLN_CAUSE_FOLDER);
    dst = in_folder(folder, output_name(t));
    FT_FIKS_FILENAME(dst.name);
    if (p->container > kRLN_CONTAINER_REGISTER_ONLY) DEF_FILEFORMATS_CONFORM(p->container, &dst, 1);
  }
  bool replace = false;
  t->flags &= ~kRLN_TASK_MAY_REPLACE;
  if (!existing_destination(t, p, &dst, true, &replace, p->container)) return;
  if (replace) t->flags |= kRLN_TASK_MAY_REPLACE;
  t->second = dst;
  t->secondChecked = 0;
  begin_output(t, kRLN_STATE_TRANSLATING);
  if (!DFF_TRANSFER_FILE(&t->source, &dst, own_format(t, p->container), 0, 0, 0, transfer_hook, t,
                         (replace ? u32(kDFF_TRANSFER_REPLACE) : 0u) | RLN_PROOF_TRANSFER_FLAGS(p)))
    backup_failed(t, dst.name, kRLN_CAUSE_OUTPUT);
}

void step_ready(RLN_TASK *t, const RLN_PRESET *p) {
  const bool second = t->flags & kRLN_TASK_SECOND_PASS;
  // Made from folder 1's movie; a second copy as is copies the media.dir clip itself.
  if (second && (p->container == kRLN_CONTAINER_SPLIT ||
                 (p->container == kRLN_CONTAINER_MEDIA_DIR && !(p->options & kRLN_OPT_SECOND_COPY_AS_IS))))
    return second_movie_pass(t, p);
  if (!QX_FS_OBJ_EXISTS(&t->source)) found_in_work_folder(t, p);
  _VEXA_RLN_FOLLOW_SOURCE(t);  // renamed since it was taken
  // Into the work folder once; a task that is already there (second pass, restart) stays.
  if ((p->options & kRLN_OPT_WORK_FOLDER) && (t->flags & kRLN_TASK_AUTO) && !(t->flags & kRLN_TASK_IN_MEDIA_DIR) &&
      !in_work_folder(&t->source, p->rlnId)) {
    bool moved = false;
    {
      RLN_SOURCE_CHANGE change(t);
      moved = _VEXA_RLN_MOVE2INPROC(&t->source, p->rlnId);
    }
    if (!moved) {
      log_task_line(t, "Cant move file to workfolder...", 0);
      set_state(t, kRLN_STATE_OTHER_RLN);
      return;
    }
    mark_dirty(t);
    save_now();
  }
  const bool there = QX_FS_OBJ_EXISTS(&t->source);
  if (!there || !_VEXA_RLN_IS_TASK_SOURCE(t, &t->source)) {
    // A move into the destination that the last run made before it could record it: the
    // destination is the clip itself.
    const FT_SPEC *dst = second ? &t->second : &t->destination;
    if ((t->flags & kRLN_TASK_OUTPUT_STARTED) && _VEXA_RLN_IS_TASK_SOURCE(t, dst)) {
      log_line("Source Already Moved to Destination", 0, dst->name);
      t->flags |= kRLN_TASK_SOURCE_MOVED;
      return operation_ended(t);
    }
    if (!there) return fail(t, "File Not Found!", t->source.name, kRLN_CAUSE_SOURCE);
    if (second) {
      // The main copy is made and will be registered; the file now under the name is another
      // clip, which the scan takes as a task of its own.
      log_task_line(t, "Source Changed Since It Was Checked, Left for a Task of Its Own", -1);
      return backup_failed(t, t->second.name[0] ? t->second.name : t->source.name);
    }
    // Nothing is made yet: the file as it is now is checked again from its size.
    log_task_line(t, "Source Changed Since It Was Checked, Checked Again", 0);
    t->taken = RLN_SOURCE_ID{};
    arm(t, 0, gRLNDATA->timings[RLN_TIMING_NORMAL_FILES]);
    set_state(t, kRLN_STATE_CHECKING_SIZE);
    return;
  }
  if (p->options & kRLN_OPT_BOTH_FOLDERS) return second ? start_second_of_both(t, p) : start_both(t, p);
  start_single(t, p);
}

}  // namespace

// ---- the states ---------------------------------------------------------------------------------

// In the order of their numbers, which the stored list keeps.
const RLN_STATE_ROW kRLN_STATES[kRLN_STATE_COUNT] = {
    {.text = "Checking Size", .step = step_size, .beforeOutput = true},
    {.text = "Checking Access", .step = step_access, .beforeOutput = true},
    {.text = "Checking Format", .step = step_format, .beforeOutput = true},
    {.text = "Ready", .step = step_ready, .beforeOutput = true},
    {.text = "Wrong Format", .ended = true},
    {.text = "Translating...", .busy = true, .redoneAfterRestart = true},  // the transfer's hook moves it on
    {.text = "Copying...", .busy = true, .redoneAfterRestart = true},      // the copy's hook moves it on
    {.text = "Check Result", .step = step_check_result, .busy = true},
    {.text = "Registering @ Playout", .step = step_reg_playout},
    {.text = "Registering @ Production", .step = step_reg_production},
    {.text = "Uploading"},  // shown, never entered
    {.text = "Done", .step = step_done, .ended = true},
    {.text = "Other RLN", .ended = true, .expires = true},
    {.text = "Error", .step = step_error, .ended = true, .expires = true},
    {.text = "Wrapping", .step = step_wrapping, .stepsWithoutPreset = true},
};

const RLN_STATE_ROW &RLN_STATE_OF(u16 state) {
  static constexpr RLN_STATE_ROW kUnknown{.text = "?"};
  return state < kRLN_STATE_COUNT ? kRLN_STATES[state] : kUnknown;
}

namespace {
// What a registration waits on, by kRLN_WAITS_*: at the playout server, at the production system.
struct WaitText {
  const char *playout, *production;
};
constexpr WaitText kWaitTexts[kRLN_WAITS_COUNT] = {
    {.playout = nullptr, .production = nullptr},
    {.playout = "Playout Does Not Answer, Waits", .production = "Production Does Not Answer, Waits"},
    {.playout = "No Connection to Playout, Waits", .production = "No Connection to Production, Waits"},
    {.playout = "Playout Refused the Clip, Waits", .production = "Production Refused the Clip, Waits"},
};
}  // namespace

const char *RLN_TASK_STATUS(const RLN_TASK &t) {
  const char *state = RLN_STATE_OF(t.state).text;
  if (t.waitsOn == kRLN_WAITS_NOT || t.waitsOn >= kRLN_WAITS_COUNT) return state;
  if (t.state == kRLN_STATE_REG_PLAYOUT) return kWaitTexts[t.waitsOn].playout;
  if (t.state == kRLN_STATE_REG_PRODUCTION) return kWaitTexts[t.waitsOn].production;
  return state;
}

std::vector<const char *> RLN_STATUS_TEXTS() {
  std::vector<const char *> out;
  for (const RLN_STATE_ROW &r : kRLN_STATES)
    if (r.text) out.push_back(r.text);
  for (const WaitText &w : kWaitTexts)
    if (w.playout) out.insert(out.end(), {w.playout, w.production});
  return out;
}

// ---- the pass -----------------------------------------------------------------------------------

// A task whose preset is gone waits where it is, says so once, and holds no other task: a
// task of no preset saved in "Check Result" used to keep busy set for good.
void rln_pipeline::mark_preset_gone(RLN_TASK *t, bool gone) {
  if (gone == bool(t->flags & kRLN_TASK_NO_PRESET)) return;
  if (gone) {
    t->flags |= kRLN_TASK_NO_PRESET;
    set_remark(t, "Preset Not Found");
    log_task_line(t, "Preset Not Found, the Task Waits", -1);
  } else {
    t->flags &= ~kRLN_TASK_NO_PRESET;
    log_task_line(t, "Preset Found Again", 0);
  }
  mark_dirty(t);
}

bool RLN_RESET_TASK(RLN_TASK *t) {
  if (!t || (t->state != kRLN_STATE_DONE && t->state != kRLN_STATE_ERROR)) return false;
  start_again(t);
  return true;
}

void _VEXA_RLN_PERFORM_TASKS(s32 result, void *) {
  RLN_DATA *d = gRLNDATA;
  if (result || !d || !d->active || QX_CORE_QUITTING()) return;
  const RLN_WINDOW_PROCS *win = VEXA_RLN_WINDOW_PROCS();
  if (win && win->SetPassLight) win->SetPassLight(d, true);
  // A step's wait may run a pass of its own: the outer pass's start comes back after it.
  const bool outerInPass = gInPass;
  const u32 outerPassTick = gPassTick;
  gInPass = true;
  gPassTick = QX_TIMERS_IDLE();
  // Only the tasks whose time has come are visited (the schedule, vexa_rln_schedule.cpp).
  SchedulePass pass;
  d->busy = schedule_begin_pass(d, &pass);
  while (RLN_TASK *t = QX_CORE_QUITTING() ? nullptr : schedule_next(d, &pass)) {
    const RLN_STATE_ROW &row = RLN_STATE_OF(t->state);
    const RLN_PRESET *p = _VEXA_RLN_FIND_DEST(t->presetUid);
    if (row.step && (p || row.stepsWithoutPreset)) {
      // A step's wait lets the windows change the presets: it works on a copy of its own.
      RLN_PRESET preset;
      if (p) preset = *p;
      d->stepping = t;
      {
        // What the layers below report while the step runs is about this clip.
        const QX_MSG_TAGS tags = task_tags(t, t->state);
        const QX_MSG_SUBJECT_SCOPE subject(&tags);
        row.step(t, p ? &preset : nullptr);
      }
      d->stepping = nullptr;
      // Whatever the step changed in the task is written with the next save.
      if (d->tasks.contains(t)) VEXA_RLN_NOTE_STEPPED(t);
    }
    schedule_stepped(d, t);
  }
  schedule_end_pass(d, &pass);
  gInPass = outerInPass;
  gPassTick = outerPassTick;
  // A step may have closed the window: the table is asked again.
  win = VEXA_RLN_WINDOW_PROCS();
  if (win && win->SetPassLight) win->SetPassLight(d, false);
  VEXA_RLN_IDLE_WAKE();  // the busy state may have changed
}
