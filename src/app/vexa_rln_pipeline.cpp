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
// Main thread only: the pass, the copy's hook and the transfer's hook.
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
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

namespace {

const u8 kModule[] = "\x03RLN";
constexpr u32 kUnknownFormat = FOURCC("????");
constexpr u32 kMovieFormat = FOURCC("MooV");
constexpr u32 kDoneSeconds = 14400;  // a Done task stays listed four hours

s16 junkcounter = 1;  // the side-folder counter: 1 at start, incremented before each use

// The steps of the later states, below.
void StepReady(RLN_TASK *t, const RLN_PRESET *p);
void StepCheckResult(RLN_TASK *t, const RLN_PRESET *p);
void StepRegPlayout(RLN_TASK *t, const RLN_PRESET *p);
void StepRegProduction(RLN_TASK *t, const RLN_PRESET *p);
void StepDone(RLN_TASK *t, const RLN_PRESET *p);
void StepWrapping(RLN_TASK *t, const RLN_PRESET *p);
bool RefersOtherFiles(const FT_SPEC *movie);
bool MainIsByteCopy(const RLN_PRESET *p);
void StepError(RLN_TASK *t, const RLN_PRESET *p);

// ---- small helpers ------------------------------------------------------------------------

using pstr::text;

// Log lines of the pipeline: kind information, code -1 for failures and 0 for notes.
void Log(const std::string &text, s32 code, ConstStringPtr place) {
  Str255 t;
  pstr::set(t, text);
  QX_CORE_MESSAGE(t, code, place, kModule, 0, kQX_MSG_KIND_INFO);
}

void Dirty() { gRLNDATA->listDirty = 1; }
// Every state change is a log line with the state's text (the monitor window's column), so
// a program without windows shows each task's road too. An error and "Other RLN" leave the
// list after the time a Done task stays, so that the list does not grow without end.
void SetState(RLN_TASK *t, u16 state) {
  if (t->state != state && state < kRLN_STATE_COUNT) Log(kRLN_STATE_TEXT[state], 0, t->source.name);
  if (t->state != state && (state == kRLN_STATE_ERROR || state == kRLN_STATE_OTHER_RLN)) {
    QXT_GET(&t->expiry);
    QXT_ADD_SECONDS(&t->expiry, kDoneSeconds);
  }
  t->state = state;
  Dirty();
}
void Arm(RLN_TASK *t, s32 ticks, s32 seconds) {
  t->nextTick = u32(TIMEOUT_MARK(ticks, seconds));
  if (t->nextTick == 0) t->nextTick = 1;  // 0 means "at once"
}
void ArmNextStep(RLN_TASK *t) { Arm(t, gRLNDATA->timings[RLN_TIMING_NEXT_STEP], 0); }
void FinishAfter(RLN_TASK *t, u32 seconds) {
  QXT_GET(&t->expiry);
  QXT_ADD_SECONDS(&t->expiry, seconds);
  t->flags |= kRLN_TASK_FINISHED;
  Dirty();
}
// The list as it is now goes to disk before an operation that moves or writes files, so a
// restart after a kill knows what was under way.
void SaveNow() {
  if (_VEXA_RLN_SAVE_LIST()) gRLNDATA->listDirty = 0;
}

bool SameTime(const QXT_TIME &a, const QXT_TIME &b) {
  return a.day == b.day && SMPTE_TO_WORD(a.time) == SMPTE_TO_WORD(b.time);
}

// The data size of a file; false when it cannot be read (missing, a folder).
bool DataSize(const FT_SPEC *f, u64 *size) {
  u64 d = 0, r = 0;
  u32 kind = 0;
  if (!f->name[0] || !_QX_FS_OBJ_INFO(f, nullptr, nullptr, nullptr, &d, &r, &kind, nullptr, nullptr)) return false;
  *size = d;
  return true;
}

// The folder that holds the file, in folder form (its own id, no name).
FT_SPEC ParentOf(const FT_SPEC *f) {
  FT_SPEC folder;
  QX_FS_OBJ_FSPEC_MAKE(2, f, nullptr, &folder);
  return folder;
}

// A file of that name in the folder.
FT_SPEC InFolder(const FT_SPEC &folder, ConstStringPtr name) {
  FT_SPEC s;
  QX_FS_OBJ_FSPEC_MAKE(1, &folder, name, &s);
  return s;
}

DEF_DATADESCRIPTION Desc(const u8 *stored) {
  DEF_DATADESCRIPTION d;
  DEF_DATADESCRIPTION_DECODE(stored, &d);
  return d;
}

// A remark of at most 35 characters.
void Remark(RLN_TASK *t, const std::string &text) {
  Str255 r;
  pstr::set(r, text, 35);
  std::memcpy(t->remark, r, size_t(r[0]) + 1);
  Dirty();
}

// ---- side folders -------------------------------------------------------------------------

// Moves the file into the named folder beside it (created when missing) as its name followed
// by the counter; a failed step ends the move quietly.
void MoveAside(FT_SPEC *file, const char *folderName) {
  if (!file || !file->name[0]) return;
  FT_SPEC parent = ParentOf(file), side{};
  Str255 name;
  pstr::set(name, folderName);
  if (!QX_FS_OBJ_GET_CHILD(&parent, &side, name, kQX_FS_OBJ_CREATE)) return;
  std::string counter = std::to_string(++junkcounter);
  std::string moved = text(file->name);
  if (moved.size() + counter.size() > 255) moved.resize(255 - counter.size());
  pstr::set(name, moved + counter);
  QX_FS_OBJ_MOVE(file, &side, name, 0);
}

// ---- this machine's work folder -----------------------------------------------------------

void WorkFolderName(ConstStringPtr rlnId, StringPtr out) {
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
bool InWorkFolder(const FT_SPEC *file, ConstStringPtr rlnId) {
  Str255 want;
  WorkFolderName(rlnId, want);
  std::string folder, name;
  if (FS_ITEM_TO_UNIX_PATH(file->vRefNum, file->parID, nullptr, folder) != 0 || FS_NAME_TO_UNIX(want, name) != 0)
    return false;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.size() > name.size() && folder.compare(folder.size() - name.size(), name.size(), name) == 0 &&
         folder[folder.size() - name.size() - 1] == '/';
}

// A scanned source that is not where the task says may have been moved into the work folder
// by a run that ended before it saved the list: take it from there.
bool FoundInWorkFolder(RLN_TASK *t, const RLN_PRESET *p) {
  if (!(p->options & kRLN_OPT_WORK_FOLDER) || !(t->flags & kRLN_TASK_AUTO)) return false;
  if (InWorkFolder(&t->source, p->rlnId)) return false;
  FT_SPEC parent = ParentOf(&t->source), work{};
  Str255 name;
  WorkFolderName(p->rlnId, name);
  if (!QX_FS_OBJ_GET_CHILD(&parent, &work, name, 0)) return false;
  FT_SPEC moved = InFolder(work, t->source.name);
  if (!QX_FS_OBJ_EXISTS(&moved)) return false;
  t->source = moved;
  Dirty();
  return true;
}

// ---- state 0: size until stable -----------------------------------------------------------

std::string SizeText(u64 size) {
  if (size > 0x3FFFFFFFull) return std::to_string(size >> 30) + " G";
  if (size > 0xFFFFFull) return std::to_string(size >> 20) + " M";
  if (size > 1024) return std::to_string(size >> 10) + " K";
  if (size) return std::to_string(size);
  return "zero";
}

void NotFound(RLN_TASK *t) {
  Remark(t, "File Not Found!");
  Log("File Not Found!", -1, t->source.name);
  FinishAfter(t, 10);
  SetState(t, kRLN_STATE_DONE);
}

void StepSize(RLN_TASK *t, const RLN_PRESET *p) {
  const RLN_DATA *d = gRLNDATA;
  const bool folder = p->container == kRLN_CONTAINER_FOLDER_WRAP;
  QXT_TIME mod{};
  u64 size = t->size;
  std::string remark;
  if (folder) {
    FT_SPEC f = ParentOf(&t->source);  // the folder task's source is the folder's own directory
    if (!QX_FS_OBJ_GET_PROPERTY(&f, kQX_FS_PROP_MODIFIED, &mod)) return NotFound(t);
    u64 total = 0;
    if (QX_FS_OBJ_GET_PROPERTY(&f, kQX_FS_PROP_TOTAL_SIZE, &total)) size = total;
    remark = "Total: ";
  } else {
    if (!QX_FS_OBJ_GET_PROPERTY(&t->source, kQX_FS_PROP_TOTAL_SIZE, &size) ||
        !QX_FS_OBJ_GET_PROPERTY(&t->source, kQX_FS_PROP_MODIFIED, &mod)) {
      if (FoundInWorkFolder(t, p)) return;
      return NotFound(t);
    }
    if (size == 1) size = 0;
    remark = "Size: ";
  }
  remark += SizeText(size);
  const s32 interval = d->timings[folder ? RLN_TIMING_FOLDER_WRAP : RLN_TIMING_NORMAL_FILES];
  if (size == 0) {
    Arm(t, 0, d->timings[RLN_TIMING_WHEN_ZERO]);
    t->size = 0;
    Remark(t, remark);
    return;
  }
  if (size == t->size && SameTime(mod, t->modDate)) {
    remark += " Stable";
    QXT_TIME due = t->stableSince, now;
    QXT_ADD_SECONDS(&due, p->stableTime);
    QXT_GET(&now);
    if (!QXT_AFTER(&due, &now)) {
      // The clip as it is now is what this task takes; whatever else stands under its name
      // later is not its to move or delete.
      if (!folder) _VEXA_RLN_SOURCE_ID(&t->source, &t->taken);
      ArmNextStep(t);
      SetState(t, folder ? kRLN_STATE_WRAPPING : kRLN_STATE_CHECKING_ACCESS);
    } else {
      Arm(t, 0, interval);
    }
  } else {
    t->modDate = mod;
    QXT_GET(&t->stableSince);
    Arm(t, 0, interval);
  }
  t->size = size;
  Remark(t, remark);
}

// ---- state 1: access, format detection and description ------------------------------------

void Reject(RLN_TASK *t, const char *line, bool moveAside) {
  SetState(t, kRLN_STATE_WRONG_FORMAT);
  if (moveAside) _VEXA_RLN_MOVE2JUNK(&t->source);
  FinishAfter(t, 30);
  Log(line, -1, t->source.name);
}

void StepAccess(RLN_TASK *t, const RLN_PRESET *p) {
  u8 inUse = 0;
  if (!QX_FS_OBJ_GET_PROPERTY(&t->source, kQX_FS_PROP_BUSY, &inUse)) {
    if (FoundInWorkFolder(t, p)) return;
    return NotFound(t);
  }
  if (inUse) {
    Arm(t, 0, gRLNDATA->timings[RLN_TIMING_ACCESS_CHECK]);
    if (!(t->flags & kRLN_TASK_BUSY)) {
      t->flags |= kRLN_TASK_BUSY;
      Dirty();
    }
    return;
  }
  if (t->flags & kRLN_TASK_BUSY) {
    t->flags &= ~kRLN_TASK_BUSY;
    Dirty();
  }
  DEF_DATADESCRIPTION desc;
  DEF_DATADESCRIPTION_CLEAR(&desc);
  if (p->container == kRLN_CONTAINER_REGISTER_ONLY) {
    // Described first, so that the registration carries the clip's duration; a file that
    // cannot be described is still registered, with a zero duration, as before.
    if (DFF_DESCRIBE(&t->source, 0, &desc))
      DEF_DATADESCRIPTION_ENCODE(&desc, t->sourceDesc);
    else
      Log("Source Not Described, Registering With Zero Duration", 0, t->source.name);
    std::memcpy(t->resultDesc, t->sourceDesc, sizeof t->resultDesc);
    t->destination = t->source;
    ArmNextStep(t);
    SetState(t, kRLN_STATE_REG_PLAYOUT);
    return;
  }
  Str255 display{};
  u32 format = kUnknownFormat;
  const bool described = DFF_DESCRIBE(&t->source, 0, &desc, &format, display);
  if (format == kUnknownFormat && p->container != kRLN_CONTAINER_COPY)
    return Reject(t, "Unsupported Fileformat, moved to WRONG-FILES", true);
  Remark(t, text(display));
  t->format = format;
  t->flags &= ~kRLN_TASK_UNDESCRIBED;
  if (described) {
    DEF_DATADESCRIPTION_ENCODE(&desc, t->sourceDesc);
    ArmNextStep(t);
    SetState(t, kRLN_STATE_CHECKING_FORMAT);
  } else if (p->container == kRLN_CONTAINER_COPY && MainIsByteCopy(p)) {
    // A plain copy need not understand the file: its result is checked by its size only.
    std::memcpy(t->resultDesc, t->sourceDesc, sizeof t->resultDesc);
    t->flags |= kRLN_TASK_UNDESCRIBED;
    SetState(t, kRLN_STATE_CHECKING_FORMAT);
  } else {
    // Any other output needs to read the file: refused before anything moves, never
    // delivered and then reported as bad.
    Reject(t, "Incompatible Fileformat or Codec, moved to WRONG-FILES", true);
  }
}

// ---- state 2: format filters --------------------------------------------------------------

void StepFormat(RLN_TASK *t, const RLN_PRESET *p) {
  bool reject = false;
  if ((p->options & kRLN_OPT_REJECT_REFERENCE) && p->container == kRLN_CONTAINER_COPY)
    reject = RefersOtherFiles(&t->source);
  if (!reject) reject = _VEXA_RLN_FILTER(t, p);
  if (reject) {
    const bool aside = (t->flags & kRLN_TASK_AUTO) && !(t->flags & kRLN_TASK_MANUAL);
    Reject(t, (t->flags & kRLN_TASK_AUTO) ? "Invalidated by Format Filter, moved to WRONG-FILES"
                                          : "Invalidated by Format Filter",
           aside);
    return;
  }
  ArmNextStep(t);
  SetState(t, kRLN_STATE_READY);
}

}  // namespace

// ---- filters and side folders -------------------------------------------------------------

bool _VEXA_RLN_FILTER(const RLN_TASK *t, const RLN_PRESET *p) {
  const DEF_DATADESCRIPTION d = Desc(t->sourceDesc);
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

void _VEXA_RLN_MOVE2JUNK(FT_SPEC *file) { MoveAside(file, "WRONG-FILES"); }
void _VEXA_RLN_MOVE2DONE(FT_SPEC *file) { MoveAside(file, "DONE"); }
void _VEXA_RLN_DELETE(FT_SPEC *file) {
  if (!file || !file->name[0]) return;
  if (!QX_FS_OBJ_DELETE(file, 0)) MoveAside(file, "IN USE-FILES");
}

bool _VEXA_RLN_MOVE2INPROC(FT_SPEC *file, ConstStringPtr rlnId) {
  if (!file || !file->name[0]) return false;
  FT_SPEC parent = ParentOf(file), work{};
  Str255 name;
  WorkFolderName(rlnId, name);
  if (!QX_FS_OBJ_GET_CHILD(&parent, &work, name, kQX_FS_OBJ_CREATE)) return false;
  if (!QX_FS_OBJ_MOVE(file, &work, nullptr, 0)) return false;
  *file = InFolder(work, file->name);
  return true;
}

// ---- registration names -------------------------------------------------------------------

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
  if (counter) {
    if (s.size() > 59) s.resize(59);
    char num[8];
    std::snprintf(num, sizeof num, "#%03u", unsigned(counter));
    s += num;
  } else if (s.size() > 63) {
    s.resize(63);
  }
  pstr::set(out, s);
}

void _VEXA_RLN_UNDERSCORE_NAME(ConstStringPtr clip, StringPtr out) {
  std::string s = text(clip);
  if (s.size() < 16)
    s += "_";
  else
    s.pop_back();
  pstr::set(out, s);
}

// ---- the pass ------------------------------------------------------------------------------

namespace {

bool StepRuns(const RLN_TASK &t, u8 busy) {
  if (t.flags & (kRLN_TASK_FINISHED | kRLN_TASK_FOLDER_MOVED)) return false;
  if (t.nextTick != 0 && !TIMEOUT_IS_EXPIRED(s32(t.nextTick))) return false;
  if (busy && t.state <= kRLN_STATE_READY) return false;
  return true;
}

// A task whose preset is gone waits where it is, says so once, and holds no other task: a
// task of no preset saved in "Check Result" used to keep busy set for good.
void MarkPresetGone(RLN_TASK *t, bool gone) {
  if (gone == bool(t->flags & kRLN_TASK_NO_PRESET)) return;
  if (gone) {
    t->flags |= kRLN_TASK_NO_PRESET;
    Remark(t, "Preset Not Found");
    Log("Preset Not Found, the Task Waits", -1, t->source.name);
  } else {
    t->flags &= ~kRLN_TASK_NO_PRESET;
    Log("Preset Found Again", 0, t->source.name);
  }
  Dirty();
}

}  // namespace

void _VEXA_RLN_PERFORM_TASKS(s32 result, void *) {
  RLN_DATA *d = gRLNDATA;
  if (result || !d || !d->active || QX_CORE_QUITTING()) return;
  u8 busy = 0;
  for (RLN_TASK &t : d->tasks) {
    if (t.flags & (kRLN_TASK_FINISHED | kRLN_TASK_FOLDER_MOVED)) continue;
    const bool gone = !_VEXA_RLN_FIND_DEST(t.presetUid);
    MarkPresetGone(&t, gone);
    if (!gone &&
        (t.state == kRLN_STATE_TRANSLATING || t.state == kRLN_STATE_COPYING || t.state == kRLN_STATE_CHECK_RESULT))
      busy = 1;
  }
  d->busy = busy;
  for (RLN_TASK &t : d->tasks) {
    if (QX_CORE_QUITTING()) break;  // a step's wait ended by the quit: no other step starts
    if (!StepRuns(t, d->busy)) continue;
    RLN_PRESET *p = _VEXA_RLN_FIND_DEST(t.presetUid);
    if (!p) {
      if (t.state == kRLN_STATE_WRAPPING) StepWrapping(&t, nullptr);
      continue;
    }
    switch (t.state) {
      case kRLN_STATE_CHECKING_SIZE: StepSize(&t, p); break;
      case kRLN_STATE_CHECKING_ACCESS: StepAccess(&t, p); break;
      case kRLN_STATE_CHECKING_FORMAT: StepFormat(&t, p); break;
      case kRLN_STATE_READY: StepReady(&t, p); break;
      case kRLN_STATE_CHECK_RESULT: StepCheckResult(&t, p); break;
      case kRLN_STATE_REG_PLAYOUT: StepRegPlayout(&t, p); break;
      case kRLN_STATE_REG_PRODUCTION: StepRegProduction(&t, p); break;
      case kRLN_STATE_DONE: StepDone(&t, p); break;
      case kRLN_STATE_ERROR: StepError(&t, p); break;
      case kRLN_STATE_WRAPPING: StepWrapping(&t, p); break;
      default: break;  // 4, 5, 6, 10 and 12 have no step
    }
  }
}

// ---- state 3: producing the output ---------------------------------------------------------

namespace {

void Fail(RLN_TASK *t, const char *line, ConstStringPtr place, u8 cause = kRLN_CAUSE_OUTPUT) {
  if (line) Log(line, -1, place);
  t->flags &= ~kRLN_TASK_OUTPUT_STARTED;
  t->cause = cause;
  SetState(t, kRLN_STATE_ERROR);
}

// A destination of the second pass (or the backup of the two-folder transfer) that failed:
// the main copy is registered, the source stays, and the log says so.
void BackupFailed(RLN_TASK *t, ConstStringPtr place) {
  Log("Destination File to Backup Failed", -1, place);
  t->flags |= kRLN_TASK_KEEP_SOURCE;
  t->flags &= ~kRLN_TASK_OUTPUT_STARTED;
  ArmNextStep(t);
  SetState(t, kRLN_STATE_CHECK_RESULT);
}

// An operation that ended inside the step.
void OperationEnded(RLN_TASK *t) {
  gRLNDATA->busy = 0;
  Arm(t, 0, 1);
  SetState(t, kRLN_STATE_CHECK_RESULT);
}

// An asynchronous operation begins: the list (state, destinations, the started flag) is on
// disk before the first byte moves.
void Begin(RLN_TASK *t, u16 state) {
  SetState(t, state);
  gRLNDATA->busy = 1;
  t->flags |= kRLN_TASK_OUTPUT_STARTED;
  SaveNow();
}

// The task a hook's user value names, when it is still in the list.
RLN_TASK *Live(void *user) {
  if (!gRLNDATA) return nullptr;
  for (RLN_TASK &t : gRLNDATA->tasks)
    if (&t == user) return &t;
  return nullptr;
}

s32 CopyHook(u32 msg, u64, u64, s32 error, void *user) {
  RLN_TASK *t = Live(user);
  if (!t || t->state != kRLN_STATE_COPYING) return 1;
  if (msg == kQX_FS_COPY_MSG_DONE) {
    ArmNextStep(t);
    SetState(t, kRLN_STATE_CHECK_RESULT);
  } else if (msg == kQX_FS_COPY_MSG_FAILED) {
    const bool second = t->flags & kRLN_TASK_SECOND_PASS;
    Log("Copy Failed", error ? error : -1, second ? t->second.name : t->destination.name);
    if (second)
      BackupFailed(t, t->second.name);
    else
      Fail(t, nullptr, nullptr);
  }
  return 1;
}

s32 TransferHook(DFF_FILE *, s32 msg, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, void *refcon) {
  RLN_TASK *t = Live(refcon);
  if (!t || t->state != kRLN_STATE_TRANSLATING) return 1;
  const bool second = t->flags & kRLN_TASK_SECOND_PASS;
  switch (msg) {
    case kDFF_MSG_TRANSFER_DONE:
      ArmNextStep(t);
      SetState(t, kRLN_STATE_CHECK_RESULT);
      break;
    case kDFF_MSG_TRANSFER_BACKUP_FAILED:
      BackupFailed(t, t->second.name);
      break;
    case kDFF_MSG_TRANSFER_MAIN_FAILED:
      Fail(t, "Destination File to Main Failed (Backup OK)", t->destination.name);
      break;
    case kDFF_MSG_TRANSFER_FAILED:
      if (second)
        BackupFailed(t, t->second.name);
      else
        Fail(t, "Transfer Failed", t->destination.name);
      break;
    default:
      break;  // progress: shown by the monitor window once it exists
  }
  return 1;
}

// Format code 0 asks the transfer for the source's own format: named here as the detected
// one, since the engine makes a destination object only for a named format.
u32 OwnFormat(const RLN_TASK *t, u32 format) { return format ? format : t->format; }

bool ResolveFolder(const char *url, FT_SPEC *folder) {
  return url[0] && QX_FS_OBJ_OBJURL_TO_FSPEC(url, folder, kQX_OBJURL_MOUNT | kQX_OBJURL_MUST_EXIST, 0);
}

// A name longer than the maximum loses characters before its last dot, so that it has the
// maximum length with its extension; a name without a dot, or whose extension alone is too
// long, stays whole.
void CutToMaxLength(StringPtr name, u16 max) {
  if (name[0] <= max) return;
  int dot = 0;
  for (int k = name[0]; k >= 1 && !dot; --k)
    if (name[k] == '.') dot = k;
  if (!dot) return;
  const int ext = name[0] - dot;
  const int base = int(max) - ext - 1;
  if (int(max) < ext || base < 0) return;
  std::memmove(name + 1 + base, name + dot, size_t(ext) + 1);
  name[0] = u8(max);
}

// The first free name base + nnn + "." + extension, within the maximum length less 4;
// answers the number, 0 when none was free.
u16 NumberName(FT_SPEC *dst, u16 max) {
  std::string n = text(dst->name), ext;
  const size_t dot = n.rfind('.');
  std::string base = dot == std::string::npos ? n : n.substr(0, dot);
  if (dot != std::string::npos) ext = n.substr(dot + 1);
  const size_t room = max > 4 ? size_t(max) - 4 : 0;
  if (base.size() + ext.size() > room) base.resize(room > ext.size() ? room - ext.size() : 0);
  for (u32 k = 1; k < 0xFFFF; ++k) {
    char num[8];
    std::snprintf(num, sizeof num, "%03u", unsigned(k));
    std::string cand = base + num + (ext.empty() ? "" : "." + ext);
    FT_SPEC s = *dst;
    pstr::set(s.name, cand);
    if (!QX_FS_OBJ_EXISTS(&s)) {
      *dst = s;
      return u16(k);
    }
  }
  return 0;
}

void StartBoth(RLN_TASK *t, const RLN_PRESET *p) {
  FT_SPEC f1{}, f2{}, d1{}, d2{};
  const bool r1 = ResolveFolder(p->dest1, &f1), r2 = ResolveFolder(p->dest2, &f2);
  if (!r1 && !r2) return Fail(t, "Destination(s) Path not existing", t->source.name, kRLN_CAUSE_FOLDER);
  // An unreachable folder is written with an empty name; the source then stays.
  if (r1)
    d1 = InFolder(f1, t->source.name);
  else
    Log("Destination File to Main Failed (No Access to FS)", -1, t->source.name);
  if (r2)
    d2 = InFolder(f2, t->source.name);
  else
    Log("Destination File to Backup Failed (No Access to FS)", -1, t->source.name);
  if (!r1 || !r2) t->flags |= kRLN_TASK_KEEP_SOURCE;
  FT_FIKS_FILENAME(d1.name);
  FT_FIKS_FILENAME(d2.name);
  if (r1 && r2 && QX_FS_OBJ_FSPEC_EQUAL(&d1, &d2)) return Fail(t, "Destinations Are Equal", d1.name);
  if (p->container > kRLN_CONTAINER_REGISTER_ONLY) {
    if (r1) DEF_FILEFORMATS_CONFORM(p->container, &d1, 1);
    if (r2) DEF_FILEFORMATS_CONFORM(p->container, &d2, 1);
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
    if (r1 && r2 && e1 && e2) return Fail(t, "Destinations Allready Exists", d1.name, kRLN_CAUSE_EXISTS);
    if (e1) return Fail(t, "Destinations 1 Allready Exists", d1.name, kRLN_CAUSE_EXISTS);
  }
  t->destination = d1;
  t->second = d2;
  t->mainChecked = t->secondChecked = 0;
  Begin(t, kRLN_STATE_TRANSLATING);
  if (!DFF_TRANSFER_FILES(&t->source, &d1, &d2, OwnFormat(t, p->container), 0, 0, 0, TransferHook, t))
    Fail(t, "Transfer Did Not Start", t->source.name);
}

// The plain copy, or a move when the source is to be deleted, lies on the destination's
// volume and no later destination still needs it.
void StartCopy(RLN_TASK *t, const RLN_PRESET *p, const FT_SPEC &dst, bool second) {
  Begin(t, kRLN_STATE_COPYING);
  const bool last = second || !p->dest2[0];
  if ((t->flags & kRLN_TASK_DELETE) && !(t->flags & (kRLN_TASK_KEEP_SOURCE | kRLN_TASK_IN_MEDIA_DIR)) && last &&
      t->source.vRefNum == dst.vRefNum) {
    FT_SPEC folder = ParentOf(&dst);
    if (QX_FS_OBJ_MOVE(&t->source, &folder, dst.name, kQX_FS_OBJ_REPLACE | kQX_FS_OBJ_OR_COPY)) {
      // The drop folder holds nothing of this task's now: a file dropped there under the
      // same name is another clip, never cleaned up for this one.
      t->flags |= kRLN_TASK_SOURCE_MOVED;
      return OperationEnded(t);
    }
  }
  if (!QX_FS_OBJ_COPY(&t->source, &dst, 0, 0, CopyHook, t)) Fail(t, "Copy Did Not Start", t->source.name);
}

// ---- container 2: the reference movie beside "media.dir" ------------------------------------

constexpr u32 kWrappedMovieFormat = 0xFF000000u;

// True when a movie in the folder other than `except` refers to the file: a clip of that name
// in media.dir is another reference movie's media, never deleted to make room.
bool MediaInUse(const FT_SPEC &folder, const FT_SPEC &media, const FT_SPEC &except) {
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
bool ConformMovieName(RLN_TASK *t, const RLN_PRESET *p, FT_SPEC *dst) {
  const FT_SPEC before = *dst;
  DEF_FILEFORMATS_CONFORM(kWrappedMovieFormat, dst, 1);
  t->conformedFormat = kWrappedMovieFormat;
  if (QX_FS_OBJ_FSPEC_EQUAL(&before, dst) || !QX_FS_OBJ_EXISTS(dst)) return true;
  if (p->options & kRLN_OPT_EXISTS_ERROR) {
    t->destination = *dst;
    Fail(t, "Destination Allready Exists", t->source.name, kRLN_CAUSE_EXISTS);
    return false;
  }
  if (p->options & kRLN_OPT_EXISTS_COUNTER) t->nameCounter = NumberName(dst, p->maxNameLength);
  return true;  // otherwise the save replaces it
}

// Moves the source into media.dir (a clip of its name there goes first, unless another movie
// uses it); false after failing the task.
bool MoveIntoMediaDir(RLN_TASK *t, const FT_SPEC &folder, const FT_SPEC &mediaDir, const FT_SPEC &dst) {
  FT_SPEC media = InFolder(mediaDir, t->source.name);
  if (QX_FS_OBJ_EXISTS(&media)) {
    if (MediaInUse(folder, media, dst)) {
      Fail(t, "media.dir Holds a Clip of That Name Used by Another Movie", media.name);
      return false;
    }
    Log("media.dir Holds a Clip of That Name, Deleting", 0, media.name);
    if (!QX_FS_OBJ_DELETE(&media, 0)) {
      Fail(t, "media.dir Clip of That Name Not Deleted", media.name);
      return false;
    }
  }
  if (!QX_FS_OBJ_MOVE(&t->source, &mediaDir, nullptr, 0)) {
    Fail(t, "Source Not Moved Into media.dir", t->source.name);
    return false;
  }
  // From here the clip is the movie's media: the task names it there, and neither the work
  // folder, a later copy nor the clean-up moves or deletes it.
  t->source = media;
  t->flags |= kRLN_TASK_IN_MEDIA_DIR;
  SaveNow();
  return true;
}

// The source moved into the destination folder's "media.dir" (which must exist) and a
// reference movie to it written as the destination.
void StartMediaDir(RLN_TASK *t, const RLN_PRESET *p, FT_SPEC dst, bool second) {
  if (second) {
    // Its media stays with the movie in folder 1; moving it on would break that movie.
    Log("media.dir Reference Movie Is Made in Destination 1 Only", -1, t->source.name);
    return BackupFailed(t, t->second.name[0] ? t->second.name : t->source.name);
  }
  Begin(t, kRLN_STATE_COPYING);
  FT_SPEC folder = ParentOf(&dst), mediaDir{};
  if (!QX_FS_OBJ_GET_CHILD(&folder, &mediaDir, QXP("media.dir"), 0))
    return Fail(t, "Destination Has No media.dir Folder", dst.name, kRLN_CAUSE_FOLDER);
  if (!ConformMovieName(t, p, &dst)) return;
  t->destination = dst;
  Dirty();
  if (!(t->flags & kRLN_TASK_IN_MEDIA_DIR)) {
    // Opened first where it is: a clip that is no movie stays in the drop folder.
    QT_MOVIE *probe = QT_MOVIE_OPEN(&t->source, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
    if (!probe)
      return Fail(t, "media.dir Reference Movie: Source Does Not Open as a Movie", t->source.name, kRLN_CAUSE_SOURCE);
    QT_MOVIE_DISPOSE(&probe);
    if (!MoveIntoMediaDir(t, folder, mediaDir, dst)) return;
  }
  QT_MOVIE *m = QT_MOVIE_OPEN(&t->source, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  if (!m) return Fail(t, "media.dir Reference Movie: Moved Clip Does Not Open as a Movie", t->source.name);
  QT_MOVIE_SET_NEW_FILE(m, &dst);
  const bool saved = QT_MOVIE_SAVE(m);
  QT_MOVIE_DISPOSE(&m);
  if (!saved) return Fail(t, "media.dir Reference Movie Not Saved", dst.name);
  OperationEnded(t);
}

// ---- the re-save --------------------------------------------------------------------------

// The source movie written anew as the destination, self-contained: the clean-up deletes or
// moves the source, and a reference into it would then lose the clip.
void StartResave(RLN_TASK *t, const FT_SPEC &dst) {
  QT_MOVIE *m = QT_MOVIE_OPEN(&t->source, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  t->flags |= kRLN_TASK_OUTPUT_STARTED;
  SetState(t, kRLN_STATE_COPYING);
  SaveNow();
  if (!m) return Fail(t, "Movie Re-save: Source Does Not Open as a Movie", t->source.name, kRLN_CAUSE_SOURCE);
  QT_MOVIE_SET_NEW_FILE(m, &dst);
  const bool saved = QT_MOVIE_SAVE_FLAT(m);
  QT_MOVIE_DISPOSE(&m);
  if (!saved) return Fail(t, "Movie Re-save Failed", dst.name);
  SetState(t, kRLN_STATE_CHECK_RESULT);
}
// The split join (container 4), below.
void StartSplit(RLN_TASK *t, const RLN_PRESET *p, const FT_SPEC &dst);
void SplitSecondPass(RLN_TASK *t);

void StartSingle(RLN_TASK *t, const RLN_PRESET *p) {
  const bool second = t->flags & kRLN_TASK_SECOND_PASS;
  FT_SPEC *mine = second ? &t->second : &t->destination;
  u32 format = p->container;
  if ((format >> 24) == 0xFF) {
    if (p->options & kRLN_OPT_KEEP_TIMECODE) format |= 0x100;
    if (p->options & kRLN_OPT_WRAP_BIT_200) format |= 0x200;
    if (p->options & kRLN_OPT_WRAP_BIT_10000) format |= 0x10000;
  }
  FT_SPEC dst{};
  if ((t->flags & kRLN_TASK_OUTPUT_STARTED) && mine->name[0]) {
    // Interrupted by the end of the last run: the same name again, written over.
    dst = *mine;
  } else {
    FT_SPEC folder{};
    if (!ResolveFolder(second ? p->dest2 : p->dest1, &folder)) {
      if (second) return BackupFailed(t, t->source.name);
      return Fail(t, "Destination Path not existing", t->source.name, kRLN_CAUSE_FOLDER);
    }
    dst = InFolder(folder, t->source.name);
    if (p->container > kRLN_CONTAINER_SPLIT) {
      DEF_FILEFORMATS_CONFORM(p->container, &dst, 1);
      t->conformedFormat = p->container;
    }
    FT_FIKS_FILENAME(dst.name);
    CutToMaxLength(dst.name, p->maxNameLength);
    if (QX_FS_OBJ_EXISTS(&dst)) {
      if (p->options & kRLN_OPT_EXISTS_ERROR) {
        *mine = dst;
        return Fail(t, "Destination Allready Exists", t->source.name, kRLN_CAUSE_EXISTS);
      }
      if (p->options & kRLN_OPT_EXISTS_DELETE) {
        Log("Destination Allready Exists, Deleting", 0, t->source.name);
        QX_FS_OBJ_DELETE(&dst, 0);
      } else if (p->options & kRLN_OPT_EXISTS_COUNTER) {
        // The counter names the main clip; the second copy's number stays its own.
        const u16 n = NumberName(&dst, p->maxNameLength);
        if (!second) t->nameCounter = n;
      }
    }
  }
  *mine = dst;
  if (second)
    t->secondChecked = 0;
  else
    t->mainChecked = 0;
  Dirty();
  const bool plain = (p->container == kRLN_CONTAINER_COPY && !(p->options & kRLN_OPT_RESAVE_MOVIE)) ||
                     (second && (p->options & kRLN_OPT_SECOND_COPY_AS_IS));
  if (p->container == kRLN_CONTAINER_SPLIT) {
    // Never a plain copy reported as done: a non-movie used to end as Done and be found again.
    if (t->format != kMovieFormat) return Fail(t, "Split Needs a QuickTime Movie", t->source.name, kRLN_CAUSE_SOURCE);
    return StartSplit(t, p, dst);
  }
  if (p->container == kRLN_CONTAINER_MEDIA_DIR && !plain) return StartMediaDir(t, p, dst, second);
  if (plain) return StartCopy(t, p, dst, second);
  if (p->container == kRLN_CONTAINER_COPY && !second) return StartResave(t, dst);
  Begin(t, kRLN_STATE_TRANSLATING);
  if (!DFF_TRANSFER_FILE(&t->source, &dst, OwnFormat(t, second ? 0 : format), 0, 0, 0, TransferHook, t))
    Fail(t, "Transfer Did Not Start", t->source.name);
}

void StepReady(RLN_TASK *t, const RLN_PRESET *p) {
  const bool second = t->flags & kRLN_TASK_SECOND_PASS;
  if (second && p->container == kRLN_CONTAINER_SPLIT) return SplitSecondPass(t);
  if (!QX_FS_OBJ_EXISTS(&t->source)) FoundInWorkFolder(t, p);
  // Into the work folder once; a task that is already there (second pass, restart) stays.
  if ((p->options & kRLN_OPT_WORK_FOLDER) && (t->flags & kRLN_TASK_AUTO) && !(t->flags & kRLN_TASK_IN_MEDIA_DIR) &&
      !InWorkFolder(&t->source, p->rlnId)) {
    if (!_VEXA_RLN_MOVE2INPROC(&t->source, p->rlnId)) {
      Log("Cant move file to workfolder...", 0, t->source.name);
      SetState(t, kRLN_STATE_OTHER_RLN);
      return;
    }
    Dirty();
    SaveNow();
  }
  const bool there = QX_FS_OBJ_EXISTS(&t->source);
  if (!there || !_VEXA_RLN_IS_TASK_SOURCE(t, &t->source)) {
    // A move into the destination that the last run made before it could record it: the
    // destination is the clip itself.
    const FT_SPEC *dst = second ? &t->second : &t->destination;
    if ((t->flags & kRLN_TASK_OUTPUT_STARTED) && _VEXA_RLN_IS_TASK_SOURCE(t, dst)) {
      Log("Source Already Moved to Destination", 0, dst->name);
      t->flags |= kRLN_TASK_SOURCE_MOVED;
      return OperationEnded(t);
    }
    if (!there) return Fail(t, "File Not Found!", t->source.name, kRLN_CAUSE_SOURCE);
    if (second) {
      // The main copy is made and will be registered; the file now under the name is another
      // clip, which the scan takes as a task of its own.
      Log("Source Changed Since It Was Checked, Left for a Task of Its Own", -1, t->source.name);
      return BackupFailed(t, t->second.name[0] ? t->second.name : t->source.name);
    }
    // Nothing is made yet: the file as it is now is checked again from its size.
    Log("Source Changed Since It Was Checked, Checked Again", 0, t->source.name);
    t->taken = RLN_SOURCE_ID{};
    Arm(t, 0, gRLNDATA->timings[RLN_TIMING_NORMAL_FILES]);
    SetState(t, kRLN_STATE_CHECKING_SIZE);
    return;
  }
  if (p->options & kRLN_OPT_BOTH_FOLDERS) return StartBoth(t, p);
  StartSingle(t, p);
}

// ---- state 7: result check ----------------------------------------------------------------

// The data size of the clip the task took: as its stable check found it (what stands
// under its name now may be another file).
u64 SourceSize(const RLN_TASK *t) { return t->taken.inode ? t->taken.size : t->size; }

bool MainIsByteCopy(const RLN_PRESET *p) {
  return !(p->options & kRLN_OPT_BOTH_FOLDERS) && p->container == kRLN_CONTAINER_COPY &&
         !(p->options & kRLN_OPT_RESAVE_MOVIE);
}
bool SecondIsByteCopy(const RLN_PRESET *p) {
  return !(p->options & kRLN_OPT_BOTH_FOLDERS) && ((p->options & kRLN_OPT_SECOND_COPY_AS_IS) || MainIsByteCopy(p));
}

// The main destination: size, format and duration; false after failing the task.
bool CheckMain(RLN_TASK *t, const RLN_PRESET *p) {
  u64 size = 0;
  if (!DataSize(&t->destination, &size) || size == 0) {
    Fail(t, "Destination File is Zero Size", t->destination.name, kRLN_CAUSE_RESULT);
    return false;
  }
  if (MainIsByteCopy(p) && size != SourceSize(t)) {
    Fail(t, "Destination File Has the Wrong Size", t->destination.name, kRLN_CAUSE_RESULT);
    return false;
  }
  // A byte copy of a file no format was found for is delivered once its size is right.
  if (!((t->flags & kRLN_TASK_UNDESCRIBED) && MainIsByteCopy(p))) {
    DEF_DATADESCRIPTION desc;
    DEF_DATADESCRIPTION_CLEAR(&desc);
    if (!DFF_DESCRIBE(&t->destination, 0, &desc)) {
      Fail(t, "Destination File is Bad format", t->destination.name, kRLN_CAUSE_RESULT);
      return false;
    }
    DEF_DATADESCRIPTION_ENCODE(&desc, t->resultDesc);
    if (desc.frames == 0) {
      Fail(t, "Destination File has zero Duration", t->destination.name, kRLN_CAUSE_RESULT);
      return false;
    }
  }
  t->mainChecked = size;
  return true;
}

// The copy into folder 2: there with a size (a copy as is: the source's); a failure keeps
// the source.
void CheckSecond(RLN_TASK *t, const RLN_PRESET *p) {
  if (t->flags & kRLN_TASK_KEEP_SOURCE) return;  // already reported
  u64 size = 0;
  if (!DataSize(&t->second, &size) || size == 0 || (SecondIsByteCopy(p) && size != SourceSize(t))) {
    t->secondChecked = 0;
    BackupFailed(t, t->second.name);
    return;
  }
  t->secondChecked = size;
}

void ToRegistration(RLN_TASK *t, const RLN_PRESET *p) {
  ArmNextStep(t);
  if (p->options & kRLN_OPT_REGISTER_PLAYOUT)
    SetState(t, kRLN_STATE_REG_PLAYOUT);
  else if (p->options & kRLN_OPT_REGISTER_PRODUCTION)
    SetState(t, kRLN_STATE_REG_PRODUCTION);
  else
    SetState(t, kRLN_STATE_DONE);
}

void StepCheckResult(RLN_TASK *t, const RLN_PRESET *p) {
  const bool second = t->flags & kRLN_TASK_SECOND_PASS;
  const bool both = p->options & kRLN_OPT_BOTH_FOLDERS;
  t->flags &= ~kRLN_TASK_OUTPUT_STARTED;
  Dirty();
  // The skip-check option registers with the source's duration; the clean-up still
  // requires the source's size at every destination.
  if (!second && !(p->options & kRLN_OPT_SOURCE_DURATION) && !CheckMain(t, p)) return;
  if (second || both) {
    CheckSecond(t, p);
    if (t->state != kRLN_STATE_CHECK_RESULT) return;
  }
  if (!both && !second && p->dest2[0]) {
    t->flags |= kRLN_TASK_SECOND_PASS;
    SetState(t, kRLN_STATE_READY);
    return;
  }
  ToRegistration(t, p);
}

// ---- state 11: done and clean-up ----------------------------------------------------------

// Every destination the task was to write exists with the size it was checked at (unchecked:
// the source's size); place names the first that does not.
bool DestinationsHold(const RLN_TASK *t, const RLN_PRESET *p, ConstStringPtr *place) {
  const u64 source = SourceSize(t);
  struct Want {
    const FT_SPEC *spec;
    u64 size;
  } wants[2] = {{&t->destination, t->mainChecked ? t->mainChecked : source},
                {&t->second, t->secondChecked ? t->secondChecked : source}};
  const int n = ((p->options & kRLN_OPT_BOTH_FOLDERS) || p->dest2[0]) ? 2 : 1;
  for (int k = 0; k < n; ++k) {
    u64 size = 0;
    if (!DataSize(wants[k].spec, &size) || size != wants[k].size) {
      *place = wants[k].spec->name[0] ? wants[k].spec->name : t->source.name;
      return false;
    }
  }
  return true;
}

void CleanUp(RLN_TASK *t, const RLN_PRESET *p) {
  if (!(t->flags & kRLN_TASK_AUTO)) return;
  // A registered-only clip is the source itself: it stays where it was registered.
  if (p->container == kRLN_CONTAINER_REGISTER_ONLY) return;
  // Moved into media.dir, the clip is the reference movie's media: it stays there.
  if (t->flags & kRLN_TASK_IN_MEDIA_DIR) {
    Log("Source Kept as the Reference Movie's Media", 0, t->source.name);
    return;
  }
  // A split clip's source became part of its output (moved into the destination folder, where
  // the joined movie refers to it): whatever has its old name now is not ours.
  if (p->container == kRLN_CONTAINER_SPLIT) return;
  // Moved into its destination, the clip left nothing behind: whatever has its old name now
  // is another clip (dropped again meanwhile) and becomes a task of its own.
  if (t->flags & kRLN_TASK_SOURCE_MOVED) return;
  if (QX_FS_OBJ_EXISTS(&t->source) && !_VEXA_RLN_IS_TASK_SOURCE(t, &t->source)) {
    Log("Another File Stands Under the Source's Name: Kept for a Task of Its Own", 0, t->source.name);
    return;
  }
  ConstStringPtr place = t->source.name;
  if (!(t->flags & kRLN_TASK_KEEP_SOURCE) && !DestinationsHold(t, p, &place)) {
    Log("Source Kept: Destination Not Verified", -1, place);
    t->flags |= kRLN_TASK_KEEP_SOURCE;
  }
  if (t->flags & kRLN_TASK_KEEP_SOURCE) {
    // Listed until the user removes it, so the scan does not take the source again.
    t->expiry = QXT_TIME{};
    Log("Source Kept", 0, t->source.name);
    return;
  }
  if (t->flags & kRLN_TASK_DELETE)
    _VEXA_RLN_DELETE(&t->source);
  else
    _VEXA_RLN_MOVE2DONE(&t->source);
}

void StepDone(RLN_TASK *t, const RLN_PRESET *p) {
  QXT_GET(&t->done);
  t->expiry = t->done;
  QXT_ADD_SECONDS(&t->expiry, kDoneSeconds);
  if (p->container == kRLN_CONTAINER_FOLDER_WRAP) {
    // The wrap reaches Done only with the movie it made, so that is what is moved.
    if (!(p->options & (kRLN_OPT_REGISTER_PLAYOUT | kRLN_OPT_REGISTER_PRODUCTION)) && p->dest1[0]) {
      FT_SPEC folder{};
      if (QX_FS_OBJ_OBJURL_TO_FSPEC(p->dest1, &folder, kQX_OBJURL_MUST_EXIST, 0) &&
          QX_FS_OBJ_MOVE(&t->destination, &folder, nullptr, 0)) {
        t->destination = InFolder(folder, t->destination.name);
        t->flags |= kRLN_TASK_FOLDER_MOVED;
      } else {
        Log("Wrapped Movie Not Moved to Destination", -1, t->destination.name);
      }
    }
  }
  t->flags |= kRLN_TASK_FINISHED;  // folder wraps leave after their expiry too
  Arm(t, 0, 10);
  Dirty();
  CleanUp(t, p);
  justscanned = 1;
}

// ---- state 13: error, and the retry once its cause is gone ----------------------------------

// The folders the output needs are there again.
bool FoldersBack(const RLN_PRESET *p) {
  FT_SPEC f1{}, f2{};
  const bool r1 = ResolveFolder(p->dest1, &f1);
  if (p->options & kRLN_OPT_BOTH_FOLDERS) return r1 || ResolveFolder(p->dest2, &f2);
  if (!r1) return false;
  if (p->container != kRLN_CONTAINER_MEDIA_DIR) return true;
  FT_SPEC mediaDir{};
  return QX_FS_OBJ_GET_CHILD(&f1, &mediaDir, QXP("media.dir"), 0);
}

// No destination that was in the way stands any more.
bool NamesFree(const RLN_TASK *t) {
  return !QX_FS_OBJ_EXISTS(&t->destination) && !(t->second.name[0] && QX_FS_OBJ_EXISTS(&t->second));
}

bool CauseGone(const RLN_TASK *t, const RLN_PRESET *p) {
  switch (t->cause) {
    case kRLN_CAUSE_FOLDER: return FoldersBack(p);
    case kRLN_CAUSE_EXISTS: return NamesFree(t);
    case kRLN_CAUSE_SOURCE: return false;  // a clip that cannot give this output never will
    case kRLN_CAUSE_RESULT:
      // The retry writes over its own output, which an existing destination as an error
      // forbids: it then waits until that file is gone.
      if ((p->options & kRLN_OPT_EXISTS_ERROR) && QX_FS_OBJ_EXISTS(&t->destination)) return false;
      return t->fromLastRun;
    default: return t->fromLastRun;  // a failed operation (a full disk, a lost share): once a restart
  }
}

// As the user's reset does: from "Checking Size" again, the clip and its place kept.
void Retry(RLN_TASK *t) {
  Log("Error Cause Gone, Tried Again", 0, t->source.name);
  const bool ownOutput = t->cause == kRLN_CAUSE_RESULT && t->destination.name[0];
  t->flags &= ~(kRLN_TASK_BUSY | kRLN_TASK_SECOND_PASS | kRLN_TASK_FINISHED | kRLN_TASK_KEEP_SOURCE |
                kRLN_TASK_OUTPUT_STARTED);
  // Its own output under the name the last attempt gave is written over, never numbered.
  if (ownOutput) t->flags |= kRLN_TASK_OUTPUT_STARTED;
  t->expiry = QXT_TIME{};
  t->mainChecked = t->secondChecked = 0;
  t->cause = kRLN_CAUSE_UNKNOWN;
  t->nextTick = 0;
  SetState(t, kRLN_STATE_CHECKING_SIZE);
}

void StepError(RLN_TASK *t, const RLN_PRESET *p) {
  Arm(t, 0, 60);
  const bool gone = CauseGone(t, p);
  t->fromLastRun = false;
  if (!gone) return;
  // The clip must still be the one that failed: another file under its name is a task of
  // its own, and a clip that is gone leaves the task to its expiry.
  const bool folder = p->container == kRLN_CONTAINER_FOLDER_WRAP;
  if (!folder && !_VEXA_RLN_IS_TASK_SOURCE(t, &t->source)) return;
  Retry(t);
}

// ---- state 14: folder wrap ----------------------------------------------------------------

bool ByName(const FT_SPEC &a, const FT_SPEC &b) { return STR_COMPARE(a.name, b.name) < 0; }

// The wrap's track with that id, lengthened with an empty edit to the given time; null when
// the wrap has no such track.
Track PadTrack(QT_MOVIE *wrap, u32 id, TimeValue at) {
  Track track = nullptr;
  if (!id || !_QT_MOVIE_TRACKID_2_INDEX(wrap, id, &track, nullptr)) return nullptr;
  const TimeValue length = GetTrackDuration(track);
  if (length < at) InsertEmptyTrackSegment(track, length, at - length);
  return track;
}

OSType MediaKind(Track track) {
  OSType type = 0;
  if (Media m = GetTrackMedia(track)) GetMediaHandlerDescription(m, &type, nullptr, nullptr);
  return type;
}

// Every track of one item appended at the end of the matching track of the wrap (the first
// item's tracks make the wrap's tracks); the edits refer to the item's own media. Each track
// of the item starts where the item starts in the wrap, also when an earlier item had no such
// track (a DV clip's sound after a movie without sound).
bool AppendItem(QT_MOVIE *wrap, QT_MOVIE *item, std::vector<u32> *ids, bool keepTimecode) {
  const TimeValue start = GetMovieDuration(wrap->movie);
  const s32 n = GetMovieTrackCount(item->movie);
  if (ids->size() < size_t(n)) ids->resize(size_t(n), 0);
  bool any = false;
  for (s32 k = 1; k <= n; ++k) {
    Track track = GetMovieIndTrack(item->movie, k);
    if (!keepTimecode && MediaKind(track) == TimeCodeMediaType) continue;
    const u32 id = _QT_MOVIE_TRACK_2_TRACKID(item, track, 0);
    u32 &into = (*ids)[size_t(k - 1)];
    const Track before = PadTrack(wrap, into, start);
    if (!QT_MOVIE_APPEND_MOVIE_TRACK(nullptr, wrap, id, &into, 0, 0, 0, 0, item, kQT_APPEND_AT_END, 0, 0, 0, nullptr))
      return false;
    Track now = nullptr;
    if (_QT_MOVIE_TRACKID_2_INDEX(wrap, into, &now, nullptr) && now != before && start > 0)
      InsertEmptyTrackSegment(now, 0, start);  // a new track: it begins with this item
    any = true;
  }
  return any;
}

enum class Wrapped { kDone, kRetry, kFailed };

// True when the file has not changed for the quiet time: it is not still arriving.
bool QuietFor(const FT_SPEC &file, u32 seconds) {
  QXT_TIME changed{}, now;
  if (!QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_MODIFIED, &changed)) return true;
  QXT_ADD_SECONDS(&changed, seconds);
  QXT_GET(&now);
  return !QXT_AFTER(&changed, &now);
}

// The folder's movies, in name order, into the new movie; a file is left only when complete.
// A movie that does not open is taken as still arriving until it has been quiet for the quiet
// time; then it is damaged, and the wrap fails naming it.
Wrapped WrapFolder(const FT_SPEC &folder, const FT_SPEC &dst, bool keepTimecode, u32 quietSeconds, std::string *line,
                   FT_SPEC *place) {
  FT_SPEC *specs = nullptr;
  const u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder, &specs, nullptr, kQX_FS_ITER_FILES_ONLY, nullptr);
  std::vector<FT_SPEC> items;
  for (u32 k = 0; k < n; ++k)
    if (specs[k].name[0] && specs[k].name[1] != '.') items.push_back(specs[k]);
  if (specs) MEM_DISPOSE_PTR(&specs);
  std::sort(items.begin(), items.end(), ByName);
  FT_SPEC target = dst;
  QT_MOVIE *wrap = QT_MOVIE_NEW(&target, 0);
  if (!wrap) {
    *line = "Wrapped Movie Could Not Be Created";
    *place = dst;
    return Wrapped::kFailed;
  }
  std::vector<u32> ids;
  Wrapped result = Wrapped::kDone;
  u32 wrapped = 0;
  for (FT_SPEC &item : items) {
    const u32 format = DEF_FILEFORMATS_DETECT(&item, nullptr);
    if (format != kMovieFormat && format != FOURCC("dvc!")) continue;
    // A raw DV clip opens as a movie of its own frames (the toolbox imports it).
    QT_MOVIE *m = QT_MOVIE_OPEN(&item, 0);
    if (!m) {
      *place = item;
      if (QuietFor(item, quietSeconds)) {
        *line = "Folder Wrap Movie Does Not Open";
        result = Wrapped::kFailed;
      } else {
        result = Wrapped::kRetry;  // it may still be arriving: wrapped again later
      }
      break;
    }
    const bool ok = AppendItem(wrap, m, &ids, keepTimecode);
    QT_MOVIE_DISPOSE(&m);
    if (!ok) {
      *line = "Folder Wrap Append Failed";
      *place = item;
      result = Wrapped::kFailed;
      break;
    }
    ++wrapped;
  }
  if (result == Wrapped::kDone && wrapped == 0) {
    *line = "Folder Wrap Found No Movies";
    *place = folder;
    result = Wrapped::kFailed;
  }
  if (result == Wrapped::kDone && !QT_MOVIE_SAVE(wrap)) {
    *line = "Wrapped Movie Could Not Be Saved";
    *place = dst;
    result = Wrapped::kFailed;
  }
  QT_MOVIE_DISPOSE(&wrap);
  if (result != Wrapped::kDone) QX_FS_OBJ_DELETE(&target, 0);  // never a partial movie left as the wrap
  return result;
}

// The movie a folder is wrapped into: its name + ".mov" (within 63 characters) in the folder
// that holds it.
FT_SPEC WrapMovieOf(const FT_SPEC &drop, ConstStringPtr folderName) {
  std::string name = text(folderName);
  if (name.size() > 59) name.resize(59);
  Str255 movieName;
  pstr::set(movieName, name + ".mov");
  return InFolder(drop, movieName);
}

void StepWrapping(RLN_TASK *t, const RLN_PRESET *p) {
  Arm(t, 0, 1);
  Dirty();
  if (!p) return SetState(t, kRLN_STATE_ERROR);
  FT_SPEC folder = ParentOf(&t->source), drop{};
  if (!QX_FS_OBJ_EXISTS(&folder) || !QX_FS_OBJ_GET_PARENT(&folder, &drop))
    return Fail(t, "File Not Found!", t->source.name, kRLN_CAUSE_SOURCE);
  const FT_SPEC dst = WrapMovieOf(drop, t->source.name);
  // An existing movie of that name is not ours: nothing is written, moved or registered.
  if (QX_FS_OBJ_EXISTS(&dst)) {
    t->destination = dst;
    return Fail(t, "Destination Allready Exists", dst.name, kRLN_CAUSE_EXISTS);
  }
  std::string line;
  FT_SPEC place = dst;
  switch (WrapFolder(folder, dst, p->options & kRLN_OPT_KEEP_TIMECODE, p->stableTime, &line, &place)) {
    case Wrapped::kRetry:
      Log("Folder Wrap Waits for a Movie", 0, place.name);
      Arm(t, 0, gRLNDATA->timings[RLN_TIMING_FOLDER_WRAP_RETRY]);
      return SetState(t, kRLN_STATE_CHECKING_SIZE);
    case Wrapped::kFailed:
      // A damaged movie, or no movie at all: the folder's content has to change.
      return Fail(t, line.c_str(), place.name, line == "Folder Wrap Append Failed" || line == "Wrapped Movie Could Not Be Saved"
                                                   ? kRLN_CAUSE_OUTPUT
                                                   : kRLN_CAUSE_SOURCE);
    case Wrapped::kDone: break;
  }
  FT_SPEC movie = dst;
  DEF_FILEFORMATS_CONFORM(kMovieFormat, &movie, 0);
  t->destination = movie;
  DEF_DATADESCRIPTION desc;
  DEF_DATADESCRIPTION_CLEAR(&desc);
  if (!DFF_DESCRIBE(&movie, 0, &desc)) return Fail(t, "Destination File is Bad format", movie.name, kRLN_CAUSE_OUTPUT);
  DEF_DATADESCRIPTION_ENCODE(&desc, t->resultDesc);
  ToRegistration(t, p);
}

// True when the movie refers to a clip that lies in the folder (folder form: its own id).
bool RefersInto(const FT_SPEC &movie, const FT_SPEC &folder) {
  FT_SPEC *refs = nullptr;
  s16 count = 0;
  if (!QX_FS_OBJ_EXISTS(&movie) || !QT_MOVIE_ANALYZE_IS_WRAPPER(&movie, nullptr, &refs, &count)) return false;
  bool into = false;
  for (s16 r = 0; r < count && !into; ++r) into = refs[r].vRefNum == folder.vRefNum && refs[r].parID == folder.parID;
  if (refs) MEM_DISPOSE_PTR(&refs);
  return into;
}

}  // namespace

// A wrap's movie refers to the folder's clips, so the folder stays; once its task has left,
// the scan finds it again. It is not offered again while its movie stands beside it and
// refers into it, or stands in destination folder 1 (where it was moved; its references
// are not followed there) and was written no earlier than the folder last changed.
bool _VEXA_RLN_FOLDER_WRAPPED(const FT_SPEC *folder, const RLN_PRESET *p) {
  if (!folder || !p || !folder->name[0]) return false;
  FT_SPEC self = ParentOf(folder), drop{};
  QXT_TIME changed{};
  if (!QX_FS_OBJ_GET_PARENT(&self, &drop) || !QX_FS_OBJ_GET_PROPERTY(&self, kQX_FS_PROP_MODIFIED, &changed))
    return false;
  auto madeSince = [&](const FT_SPEC &movie) {
    QXT_TIME made{};
    return QX_FS_OBJ_GET_PROPERTY(&movie, kQX_FS_PROP_MODIFIED, &made) && QXT_AFTER(&made, &changed);
  };
  if (RefersInto(WrapMovieOf(drop, folder->name), *folder)) return true;
  FT_SPEC dest{};
  return !(p->options & (kRLN_OPT_REGISTER_PLAYOUT | kRLN_OPT_REGISTER_PRODUCTION)) && p->dest1[0] &&
         QX_FS_OBJ_OBJURL_TO_FSPEC(p->dest1, &dest, kQX_OBJURL_MUST_EXIST, 0) && madeSince(WrapMovieOf(dest, folder->name));
}

namespace {

// ---- states 8 and 9: registration ---------------------------------------------------------

// Registrations at one kind of server keep the registration interval apart (0: passed).
s32 BeNiceToVEXA1TO = 0;  // playout
s32 BeNiceToVEXA2TO = 0;  // production

SMPTE_TIME Duration(const RLN_TASK *t, const RLN_PRESET *p) {
  const DEF_DATADESCRIPTION d = Desc((p->options & kRLN_OPT_SOURCE_DURATION) ? t->sourceDesc : t->resultDesc);
  return SMPTE_FRAMES2TIME(QXD_TO_FRAMES(&d.duration));
}

CLS_ADR Address(const u8 stored[kRLN_ADR_SIZE]) {
  CLS_ADR a;
  CLS_ADR_DECODE(stored, &a, false);
  return a;
}

void Registered(RLN_TASK *t, s32 *pacing, u16 next) {
  *pacing = TIMEOUT_MARK(0, gRLNDATA->timings[RLN_TIMING_REGISTRATION]);
  ArmNextStep(t);
  SetState(t, next);
}

void StepRegPlayout(RLN_TASK *t, const RLN_PRESET *p) {
  if (!(p->options & kRLN_OPT_REGISTER_PLAYOUT)) {
    ArmNextStep(t);
    SetState(t, kRLN_STATE_REG_PRODUCTION);
    return;
  }
  if (!TIMEOUT_IS_EXPIRED(BeNiceToVEXA1TO)) return;
  Str255 file, clip, underscore{};
  pstr::copy(file, t->destination.name);
  if (p->options & kRLN_OPT_STRIP_EXTENSION) _VEXA_RLN_CUT_EXTENSION(file);
  _VEXA_RLN_CLIP_NAME(t->destination.name, t->nameCounter, clip);
  if (p->options & kRLN_OPT_UNDERSCORE_NAME) _VEXA_RLN_UNDERSCORE_NAME(clip, underscore);
  const SMPTE_TIME duration = Duration(t, p);
  const s16 kind = STR_COMPARE(p->playoutContainer, reinterpret_cast<ConstStringPtr>("\x0b" "Commercials")) == 0
                       ? s16(2)
                       : p->playoutTemplate;
  CLS_ADR address = Address(p->playoutAdr);
  Str255 container, memo;
  std::memcpy(container, p->playoutContainer, sizeof p->playoutContainer);
  std::memcpy(memo, p->clipMemo, sizeof p->clipMemo);
  t->clipId = 0;
  // Answers true only for a whole reply to this very request.
  const bool ok = VEXATV_REMOTE_CREATE_CLIP_EXT(&address, nullptr, clip, container, &duration, kind, nullptr, nullptr,
                                                &t->clipId, 0, 0, file, underscore, memo);
  Dirty();
  if (ok && t->clipId != 0)
    return Registered(t, &BeNiceToVEXA1TO,
                      (p->options & kRLN_OPT_REGISTER_PRODUCTION) ? kRLN_STATE_REG_PRODUCTION : kRLN_STATE_DONE);
  Arm(t, 0, gRLNDATA->timings[RLN_TIMING_REGISTRATION_RETRY]);
}

void StepRegProduction(RLN_TASK *t, const RLN_PRESET *p) {
  if (!(p->options & kRLN_OPT_REGISTER_PRODUCTION)) {
    ArmNextStep(t);
    SetState(t, kRLN_STATE_DONE);
    return;
  }
  if (!TIMEOUT_IS_EXPIRED(BeNiceToVEXA2TO)) return;
  Str255 clip, file, container, bin, package;
  _VEXA_RLN_CLIP_NAME(t->source.name, t->nameCounter, clip);
  const FT_SPEC &named = (p->options & kRLN_OPT_SECOND_COPY_AS_IS) ? t->source : t->destination;
  pstr::copy(file, named.name);
  const u8 *c = p->productionContainer[0] ? p->productionContainer : p->playoutContainer;
  std::memcpy(container, c, 64);
  std::memcpy(bin, p->productionBin, sizeof p->productionBin);
  std::memcpy(package, p->packageType, sizeof p->packageType);
  s32 word = ((p->options & kRLN_OPT_PRODUCTION_FLAG_10) ? 0x10 : 0) | ((p->options & kRLN_OPT_PRODUCTION_FLAG_8) ? 8 : 0);
  const SMPTE_TIME duration = Duration(t, p);
  CLS_ADR address = Address(p->productionAdr);
  const bool ok =
      t->clipId ? VEXATV_REMOTE_CREATE_CLIP_3(&address, nullptr, clip, container, &duration, 0, nullptr, nullptr, &word,
                                              0, 0, file, bin, package, &t->clipId)
                : VEXATV_REMOTE_CREATE_CLIP_EXT(&address, nullptr, clip, container, &duration, 0, nullptr, nullptr,
                                                &word, 0, 0, file, bin, package);
  if (ok && word != 0) return Registered(t, &BeNiceToVEXA2TO, kRLN_STATE_DONE);
  Arm(t, 0, gRLNDATA->timings[RLN_TIMING_REGISTRATION_RETRY]);
}

// True when a track of the movie refers to a file other than the movie's own: a reference
// movie. A file that does not open as a movie refers to nothing.
bool RefersOtherFiles(const FT_SPEC *file) {
  QT_MOVIE *m = QT_MOVIE_OPEN(file, kQT_MOVIE_OPEN_INACTIVE);
  if (!m) return false;
  bool other = false;
  for (s32 k = 1, n = GetMovieTrackCount(m->movie); k <= n && !other; ++k) {
    Media media = GetTrackMedia(GetMovieIndTrack(m->movie, k));
    s16 refs = 0;
    if (!media || GetMediaDataRefCount(media, &refs) != noErr) continue;
    for (s16 r = 1; r <= refs && !other; ++r) {
      Handle ref = nullptr;
      s32 attributes = 0;
      if (GetMediaDataRef(media, r, &ref, nullptr, &attributes) != noErr) continue;
      other = !(attributes & dataRefSelfReference);
      DisposeHandle(ref);
    }
  }
  QT_MOVIE_DISPOSE(&m);
  return other;
}

}  // namespace

// ---- state 3, container 4: the split join -------------------------------------------------

namespace {

constexpr const char *kSplitAudio[2] = {".A1.wav", ".A2.wav"};

// The name without its extension (the text after its last dot).
std::string WithoutExtension(ConstStringPtr name) {
  std::string n = text(name);
  const size_t dot = n.rfind('.');
  return dot == std::string::npos || dot == 0 ? n : n.substr(0, dot);
}

// The moves the join made, undone in reverse order when it fails: nothing is left half-joined
// and every file goes back under its own name.
struct SplitMoves {
  struct Move {
    FT_SPEC now, was;
  };
  std::vector<Move> done;

  // Moves the file into the folder under name; a name that is taken is never written over.
  bool Move(const FT_SPEC &file, const FT_SPEC &folder, const std::string &name, FT_SPEC *now) {
    Str255 n;
    pstr::set(n, name);
    *now = InFolder(folder, n);
    if (QX_FS_OBJ_FSPEC_EQUAL(&file, now)) return true;  // already there
    if (QX_FS_OBJ_EXISTS(now) || !QX_FS_OBJ_MOVE(&file, &folder, n, 0)) return false;
    done.push_back({*now, file});
    return true;
  }
  void Undo() {
    for (auto k = done.rbegin(); k != done.rend(); ++k) {
      FT_SPEC back = ParentOf(&k->was);
      if (!QX_FS_OBJ_MOVE(&k->now, &back, k->was.name, 0)) Log("Split File Not Put Back", -1, k->now.name);
    }
    done.clear();
  }
};

// The audio file of the clip: in the source's folder, or, for a source moved into the work
// folder, in the drop folder that holds the work folder.
bool FindAudio(const RLN_TASK *t, const RLN_PRESET *p, const std::string &name, FT_SPEC *out) {
  Str255 n;
  pstr::set(n, name);
  FT_SPEC folder = ParentOf(&t->source);
  *out = InFolder(folder, n);
  if (QX_FS_OBJ_EXISTS(out)) return true;
  FT_SPEC drop{};
  if (!InWorkFolder(&t->source, p->rlnId) || !QX_FS_OBJ_GET_PARENT(&folder, &drop)) return false;
  *out = InFolder(drop, n);
  return QX_FS_OBJ_EXISTS(out);
}

// The first sound track of the audio file, moved into the destination folder as B + suffix,
// appended to the picture movie; false (with the line) when it is there but cannot be used.
bool JoinAudio(QT_MOVIE *movie, const FT_SPEC &audio, const FT_SPEC &folder, const std::string &name,
               SplitMoves *moves, const char **line, FT_SPEC *place) {
  FT_SPEC moved{};
  *place = audio;
  if (!moves->Move(audio, folder, name, &moved)) {
    *line = "Split Audio File Could Not Be Moved";
    return false;
  }
  *place = moved;
  QT_MOVIE *wav = QT_MOVIE_OPEN(&moved, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  if (!wav) {
    *line = "Split Audio File Could Not Be Opened";
    return false;
  }
  const bool ok = QT_MOVIE_APPEND_MOVIE_TRACK(nullptr, movie, (kQT_TRACK_SOUND << 16) | 1, nullptr, 0, 0, 0, 0, wav, 0,
                                              0, 0, 0, nullptr);
  QT_MOVIE_DISPOSE(&wav);
  if (!ok) *line = "Split Audio Could Not Be Joined";
  return ok;
}

// The picture movie, moved into the destination folder as B + ".v.mov", without its own sound
// and timecode, joined with the audio files and saved as the destination. False (with the
// line and place) after any failure; the caller then undoes the moves.
bool JoinSplit(RLN_TASK *t, const FT_SPEC &dst, const std::vector<FT_SPEC> &audio,
               SplitMoves *moves, const char **line, FT_SPEC *place) {
  const FT_SPEC folder = ParentOf(&dst);
  const std::string b = WithoutExtension(dst.name);
  FT_SPEC picture{};
  *place = t->source;
  if (!moves->Move(t->source, folder, b + ".v.mov", &picture)) {
    *line = "Split Movie Could Not Be Moved";
    return false;
  }
  *place = picture;
  QT_MOVIE *movie = QT_MOVIE_OPEN(&picture, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  if (!movie) {
    *line = "Split Movie Could Not Be Opened";
    return false;
  }
  QT_MOVIE_TRACK_REMOVE(movie, kQT_TRACK_SOUND << 16, 1);
  QT_MOVIE_TRACK_REMOVE(movie, kQT_TRACK_TIMECODE << 16, 1);
  bool ok = true;
  for (size_t k = 0; k < 2 && ok; ++k)
    if (audio[k].name[0]) ok = JoinAudio(movie, audio[k], folder, b + kSplitAudio[k], moves, line, place);
  if (ok) {
    QT_MOVIE_SET_NEW_FILE(movie, &dst);
    ok = QT_MOVIE_SAVE(movie);
    if (!ok) *line = "Split Movie Could Not Be Saved", *place = dst;
  }
  QT_MOVIE_DISPOSE(&movie);
  return ok;
}

}  // namespace

bool _VEXA_RLN_IS_SPLIT_AUDIO(ConstStringPtr name) {
  const std::string n = text(name);
  for (const std::string suffix : kSplitAudio)
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
  return false;
}

namespace {

void StartSplit(RLN_TASK *t, const RLN_PRESET *p, const FT_SPEC &named) {
  FT_SPEC dst = named;
  DEF_FILEFORMATS_CONFORM(kDEF_FF_WRAPPED, &dst, 1);
  t->conformedFormat = kDEF_FF_WRAPPED;
  t->destination = dst;
  Dirty();
  const std::string s = WithoutExtension(t->source.name), b = WithoutExtension(dst.name);
  if (b.empty() || b.size() + 7 > 255) return Fail(t, "Split Name Too Long", t->source.name, kRLN_CAUSE_SOURCE);
  // Every name the join takes is free, and no audio file is still being written, before
  // anything moves.
  const FT_SPEC folder = ParentOf(&dst);
  for (const std::string &suffix : {std::string(".v.mov"), std::string(kSplitAudio[0]), std::string(kSplitAudio[1])}) {
    Str255 n;
    pstr::set(n, b + suffix);
    FT_SPEC taken = InFolder(folder, n);
    FT_SPEC own{};
    const bool ours = suffix != ".v.mov" && FindAudio(t, p, s + suffix, &own) && QX_FS_OBJ_FSPEC_EQUAL(&own, &taken);
    if (QX_FS_OBJ_EXISTS(&taken) && !ours) {
      t->destination = taken;
      return Fail(t, "Split Destination Name Taken", taken.name, kRLN_CAUSE_EXISTS);
    }
  }
  std::vector<FT_SPEC> audio(2, FT_SPEC{});
  for (size_t k = 0; k < 2; ++k) {
    u8 inUse = 0;
    if (!FindAudio(t, p, s + kSplitAudio[k], &audio[k])) {
      audio[k] = FT_SPEC{};
    } else if (QX_FS_OBJ_GET_PROPERTY(&audio[k], kQX_FS_PROP_BUSY, &inUse) && inUse) {
      if (!(t->flags & kRLN_TASK_BUSY)) Log("Split Waits for Its Audio File", 0, audio[k].name);
      t->flags |= kRLN_TASK_BUSY;
      Dirty();
      Arm(t, 0, gRLNDATA->timings[RLN_TIMING_ACCESS_CHECK]);
      return;
    }
  }
  t->flags &= ~kRLN_TASK_BUSY;
  // A missing audio file leaves its track out, as before, but says so.
  for (size_t k = 0; k < 2; ++k) {
    if (audio[k].name[0]) continue;
    Str255 n;
    pstr::set(n, s + kSplitAudio[k]);
    Log("Split Audio File Not Found", -1, n);
  }
  SetState(t, kRLN_STATE_COPYING);
  gRLNDATA->busy = 1;
  SplitMoves moves;
  const char *line = nullptr;
  FT_SPEC place{};
  if (!JoinSplit(t, dst, audio, &moves, &line, &place)) {
    moves.Undo();
    gRLNDATA->busy = 0;
    return Fail(t, line, place.name);
  }
  DEF_FILEFORMATS_CONFORM(kDEF_FF_WRAPPED, &dst, 0);  // type and creator of the saved movie
  OperationEnded(t);
}

// The join is made once, in destination folder 1, beside the files it refers to.
void SplitSecondPass(RLN_TASK *t) {
  Log("Split Output Has No Second Copy", -1, t->destination.name);
  BackupFailed(t, t->destination.name);
}

}  // namespace
