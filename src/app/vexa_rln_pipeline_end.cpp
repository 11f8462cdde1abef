// The task pipeline after its output (see vexa_rln_pipeline.cpp): the result check, the
// clean-up of the source, the retry of a task in "Error" once its cause is gone, and the
// registrations at the playout and production servers.
//
// Main thread only, as the pass is.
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

// ---- "Check Result" -----------------------------------------------------------------------------

namespace {

// The data size of the clip the task took: as its stable check found it (what stands
// under its name now may be another file).
u64 source_size(const RLN_TASK *t) { return t->taken.inode ? t->taken.size : t->size; }

}  // namespace

namespace rln_pipeline {

bool main_is_byte_copy(const RLN_PRESET *p) {
  return !(p->options & kRLN_OPT_BOTH_FOLDERS) && p->container == kRLN_CONTAINER_COPY &&
         !(p->options & kRLN_OPT_RESAVE_MOVIE);
}

}  // namespace rln_pipeline

namespace {
bool second_is_byte_copy(const RLN_PRESET *p) {
  return !(p->options & kRLN_OPT_BOTH_FOLDERS) && ((p->options & kRLN_OPT_SECOND_COPY_AS_IS) || main_is_byte_copy(p));
}

// The main destination: size, format and duration; false after failing the task.
bool check_main(RLN_TASK *t, const RLN_PRESET *p) {
  u64 size = 0;
  if (!data_size(&t->destination, &size) || size == 0) {
    fail(t, "Destination File is Zero Size", t->destination.name, kRLN_CAUSE_RESULT);
    return false;
  }
  if (main_is_byte_copy(p) && size != source_size(t)) {
    fail(t, "Destination File Has the Wrong Size", t->destination.name, kRLN_CAUSE_RESULT);
    return false;
  }
  // A byte copy of a file no format was found for is delivered once its size is right.
  if (!((t->flags & kRLN_TASK_UNDESCRIBED) && main_is_byte_copy(p))) {
    DEF_DATADESCRIPTION desc;
    DEF_DATADESCRIPTION_CLEAR(&desc);
    if (!DFF_DESCRIBE(&t->destination, 0, &desc)) {
      fail(t, "Destination File is Bad format", t->destination.name, kRLN_CAUSE_RESULT);
      return false;
    }
    t->resultDesc = desc;
    if (desc.frames == 0) {
      fail(t, "Destination File has zero Duration", t->destination.name, kRLN_CAUSE_RESULT);
      return false;
    }
  }
  t->mainChecked = size;
  return true;
}

// The copy into folder 2: there with a size (a copy as is: the source's); a failure keeps
// the source.
void check_second(RLN_TASK *t, const RLN_PRESET *p) {
  if (t->flags & kRLN_TASK_KEEP_SOURCE) return;  // already reported
  u64 size = 0;
  if (!data_size(&t->second, &size) || size == 0 || (second_is_byte_copy(p) && size != source_size(t))) {
    t->secondChecked = 0;
    backup_failed(t, t->second.name, kRLN_CAUSE_RESULT);
    return;
  }
  t->secondChecked = size;
}

}  // namespace

namespace rln_pipeline {

void step_check_result(RLN_TASK *t, const RLN_PRESET *p) {
  const bool second = t->flags & kRLN_TASK_SECOND_PASS;
  const bool both = p->options & kRLN_OPT_BOTH_FOLDERS;
  t->flags &= ~kRLN_TASK_OUTPUT_STARTED;
  mark_dirty(t);
  // An output taken over from the last run is trusted only once read back again.
  {
    const u8 r = RLN_PROOF_RECHECK(t, p, second, second ? second_is_byte_copy(p) : main_is_byte_copy(p));
    if (r == kRLN_RECHECK_WAIT) return arm(t, 0, 1);
    if (r == kRLN_RECHECK_DIFFERS) {
      log_line("Destination Differs From Source", -1, pass_destination(t)->name);
      if (!second) return fail(t, nullptr, nullptr, kRLN_CAUSE_RESULT);
      backup_failed(t, t->second.name);
      if (t->state != kRLN_STATE_CHECK_RESULT) return;
    }
  }
  // The skip-check option registers with the source's duration; the clean-up still
  // requires the source's size at every destination.
  if (!second && !(p->options & kRLN_OPT_SOURCE_DURATION) && !check_main(t, p)) return;
  if (second || both) {
    check_second(t, p);
    if (t->state != kRLN_STATE_CHECK_RESULT) return;
  }
  if (!both && !second && p->dest2[0]) {
    t->flags |= kRLN_TASK_SECOND_PASS;
    set_state(t, kRLN_STATE_READY);
    return;
  }
  if (t->flags & kRLN_TASK_SECOND_ONLY) {
    // The main copy was registered when it was made.
    t->flags &= ~kRLN_TASK_SECOND_ONLY;
    arm_next_step(t);
    set_state(t, kRLN_STATE_DONE);
    return;
  }
  to_registration(t, p);
}

}  // namespace rln_pipeline

namespace {

// ---- "Done": the clean-up -----------------------------------------------------------------------

// Every destination the task was to write exists with the size it was checked at (unchecked:
// the source's size); place names the first that does not.
bool destinations_hold(const RLN_TASK *t, const RLN_PRESET *p, ConstStringPtr *place) {
  const u64 source = source_size(t);
  struct Want {
    const FT_SPEC *spec;
    u64 size;
  } wants[2] = {{&t->destination, t->mainChecked ? t->mainChecked : source},
                {&t->second, t->secondChecked ? t->secondChecked : source}};
  const int n = ((p->options & kRLN_OPT_BOTH_FOLDERS) || p->dest2[0]) ? 2 : 1;
  for (int k = 0; k < n; ++k) {
    u64 size = 0;
    if (!data_size(wants[k].spec, &size) || size != wants[k].size) {
      *place = wants[k].spec->name[0] ? wants[k].spec->name : t->source.name;
      return false;
    }
  }
  return true;
}

void clean_up(RLN_TASK *t, const RLN_PRESET *p) {
  if (!(t->flags & kRLN_TASK_AUTO)) return;
  // A registered-only clip is the source itself: it stays where it was registered.
  if (p->container == kRLN_CONTAINER_REGISTER_ONLY) return;
  // Moved into media.dir, the clip is the reference movie's media: it stays there.
  if (t->flags & kRLN_TASK_IN_MEDIA_DIR) {
    log_task_line(t, "Source Kept as the Reference Movie's Media", 0);
    return;
  }
  // A split clip's source became part of its output (moved into the destination folder, where
  // the joined movie refers to it): whatever has its old name now is not ours.
  if (p->container == kRLN_CONTAINER_SPLIT) return;
  // Moved into its destination, the clip left nothing behind: whatever has its old name now
  // is another clip (dropped again meanwhile) and becomes a task of its own.
  if (t->flags & kRLN_TASK_SOURCE_MOVED) return;
  _VEXA_RLN_FOLLOW_SOURCE(t);  // renamed while it was delivered
  if (QX_FS_OBJ_EXISTS(&t->source) && !_VEXA_RLN_IS_TASK_SOURCE(t, &t->source)) {
    log_task_line(t, "Another File Stands Under the Source's Name: Kept for a Task of Its Own", 0);
    return;
  }
  ConstStringPtr place = t->source.name;
  const bool two = (p->options & kRLN_OPT_BOTH_FOLDERS) || p->dest2[0];
  if (!(t->flags & kRLN_TASK_KEEP_SOURCE) &&
      (!destinations_hold(t, p, &place) ||
       !RLN_PROOF_HOLDS(t, p, true, two, &place))) {
    log_line("Source Kept: Destination Not Verified", -1, place);
    t->flags |= kRLN_TASK_KEEP_SOURCE;
  }
  if (t->flags & kRLN_TASK_KEEP_SOURCE) {
    // Listed until the user removes it, so the scan does not take the source again.
    t->expiry = QXT_TIME{};
    log_task_line(t, "Source Kept", 0);
    return;
  }
  if (t->flags & kRLN_TASK_DELETE) {
    _VEXA_RLN_DELETE(&t->source);
  } else {
    RLN_SOURCE_CHANGE change(t);
    _VEXA_RLN_MOVE2DONE(&t->source);
  }
}

void second_copy_due(RLN_TASK *t, const RLN_PRESET *p);
s32 cause_check_seconds(RLN_TASK *t);

}  // namespace

namespace rln_pipeline {

void step_done(RLN_TASK *t, const RLN_PRESET *p) {
  if ((t->flags & kRLN_TASK_FINISHED) && t->secondCause) return second_copy_due(t, p);
  QXT_GET(&t->done);
  t->expiry = t->done;
  QXT_ADD_SECONDS(&t->expiry, kDoneSeconds);
  VEXA_RLN_NOTE_EXPIRY(t);
  if (p->container == kRLN_CONTAINER_FOLDER_WRAP) {
    // The wrap reaches Done only with the movie it made, so that is what is moved.
    if (!(p->options & (kRLN_OPT_REGISTER_PLAYOUT | kRLN_OPT_REGISTER_PRODUCTION)) && p->dest1[0]) {
      FT_SPEC folder{};
      if (QX_FS_OBJ_OBJURL_TO_FSPEC(p->dest1, &folder, kQX_OBJURL_MUST_EXIST, 0) &&
          QX_FS_OBJ_MOVE(&t->destination, &folder, nullptr, 0)) {
        t->destination = in_folder(folder, t->destination.name);
        t->flags |= kRLN_TASK_FOLDER_MOVED;
      } else {
        log_line("Wrapped Movie Not Moved to Destination", -1, t->destination.name);
      }
    }
  }
  t->flags |= kRLN_TASK_FINISHED;  // folder wraps leave after their expiry too
  arm(t, 0, t->secondCause ? cause_check_seconds(t) : 10);
  mark_dirty(t);
  RLN_PROOF_DONE(t, p);
  clean_up(t, p);
  justscanned = 1;
  VEXA_RLN_IDLE_WAKE();
}

}  // namespace rln_pipeline

namespace {

// ---- "Error", and the retry once its cause is gone ----------------------------------------------

// The folders the output needs are there again.
bool folders_back(const RLN_PRESET *p) {
  FT_SPEC f1{}, f2{};
  const bool r1 = resolve_folder(p->dest1, &f1);
  if (p->options & kRLN_OPT_BOTH_FOLDERS) return r1 || resolve_folder(p->dest2, &f2);
  if (!r1) return false;
  if (p->container != kRLN_CONTAINER_MEDIA_DIR) return true;
  FT_SPEC mediaDir{};
  return QX_FS_OBJ_GET_CHILD(&f1, &mediaDir, QXP("media.dir"), 0);
}

// No file that was in the way stands any more under any name of the outputs' sets.
bool names_free(const RLN_TASK *t, const RLN_PRESET *p) {
  const u32 format = p->options & kRLN_OPT_BOTH_FOLDERS ? p->container : wrap_format(p);
  if (name_of_another(t, output_names(t, t->destination, format), nullptr)) return false;
  return !(t->second.name[0] && name_of_another(t, output_names(t, t->second, p->options & kRLN_OPT_BOTH_FOLDERS ? format : 0), nullptr));
}

// Whether the task (second: its copy into folder 2) is tried again now: its cause is seen
// gone, or, for a cause no look can see (a failed operation, a bad result), once after a
// restart. *seen tells which.
bool cause_gone(const RLN_TASK *t, const RLN_PRESET *p, bool second, bool *seen) {
  *seen = true;
  const FT_SPEC &dst = second ? t->second : t->destination;
  FT_SPEC folder{};
  switch (second ? t->secondCause : t->cause) {
    case kRLN_CAUSE_FOLDER: return second ? resolve_folder(p->dest2, &folder) : folders_back(p);
    case kRLN_CAUSE_EXISTS:
      if (!second) return names_free(t, p);
      return !name_of_another(t, output_names(t, dst, p->options & kRLN_OPT_BOTH_FOLDERS ? p->container : 0), nullptr);
    case kRLN_CAUSE_SOURCE: return false;  // a clip that cannot give this output never will
    // Seen gone only where the folder can be looked at: a folder that went is no cure. Room is
    // looked at without writing (the folder may be watched by the playout server).
    case kRLN_CAUSE_FULL: return room_on(dst, t->size);
    case kRLN_CAUSE_LOCKED: return can_write(dst);
    case kRLN_CAUSE_RESULT:
      if (second) break;
      // The retry writes over its own output, which an existing destination as an error
      // forbids: it then waits until that file is gone.
      if ((p->options & kRLN_OPT_EXISTS_ERROR) && QX_FS_OBJ_EXISTS(&t->destination)) return false;
      break;
    default: break;
  }
  *seen = false;
  return t->fromLastRun;
}

}  // namespace

namespace rln_pipeline {

// From "Checking Size" again, the clip and its place kept: what was learnt of the last
// attempt (its cause, checked sizes, the kept source) is forgotten.
void start_again(RLN_TASK *t) {
  const bool ownOutput = t->cause == kRLN_CAUSE_RESULT && t->destination.name[0];
  t->flags &= ~(kRLN_TASK_BUSY | kRLN_TASK_SECOND_PASS | kRLN_TASK_SECOND_ONLY | kRLN_TASK_FINISHED |
                kRLN_TASK_KEEP_SOURCE | kRLN_TASK_OUTPUT_STARTED);
  t->secondCause = 0;
  // Its own output under the name the last attempt gave is written over, never numbered.
  if (ownOutput) t->flags |= kRLN_TASK_OUTPUT_STARTED;
  t->expiry = QXT_TIME{};
  t->mainChecked = t->secondChecked = 0;
  t->cause = kRLN_CAUSE_UNKNOWN;
  t->nextTick = 0;
  set_state(t, kRLN_STATE_CHECKING_SIZE);
}

}  // namespace rln_pipeline

namespace {

void retry_task(RLN_TASK *t, bool causeSeenGone) {
  log_line(causeSeenGone ? "Error Cause Gone, Tried Again" : "Error Tried Again After the Restart", 0,
           t->source.name);
  start_again(t);
}

// The cause of a failed task is looked at when it fails, then 5 s later, at intervals that
// double up to a minute: a short outage (space freed at once) is over soon, and a long one
// costs one look a minute per task (a statvfs, or a file made and removed).
s32 cause_check_seconds(RLN_TASK *t) {
  const u8 n = t->causeChecks < 4 ? t->causeChecks : 4;
  if (t->causeChecks < 255) ++t->causeChecks;
  return std::min<s32>(60, 5 << n);
}

}  // namespace

namespace rln_pipeline {

void step_error(RLN_TASK *t, const RLN_PRESET *p) {
  arm(t, 0, cause_check_seconds(t));
  bool seen = false;
  const bool gone = cause_gone(t, p, false, &seen);
  t->fromLastRun = false;
  if (!gone) return;
  // The clip must still be the one that failed: another file under its name is a task of
  // its own, and a clip that is gone leaves the task to its expiry.
  const bool folder = p->container == kRLN_CONTAINER_FOLDER_WRAP;
  if (!folder && !_VEXA_RLN_IS_TASK_SOURCE(t, &t->source)) return;
  retry_task(t, seen);
}

}  // namespace rln_pipeline

namespace {

// A done task whose copy into folder 2 failed: once that cause is over, the copy alone is made
// again (the main one stays registered), and the clean-up follows it.
void second_copy_due(RLN_TASK *t, const RLN_PRESET *p) {
  arm(t, 0, cause_check_seconds(t));
  bool seen = false;
  const bool gone = p->dest2[0] && cause_gone(t, p, true, &seen);
  t->fromLastRun = false;
  if (!gone) return;
  t->secondCause = 0;
  mark_dirty(t);
  // The clip must still be the one that was delivered, else there is nothing to copy.
  if (!_VEXA_RLN_IS_TASK_SOURCE(t, &t->source)) return;
  log_task_line(t, seen ? "Error Cause Gone, Tried Again" : "Error Tried Again After the Restart", 0);
  t->flags &= ~(kRLN_TASK_FINISHED | kRLN_TASK_KEEP_SOURCE | kRLN_TASK_OUTPUT_STARTED | kRLN_TASK_BUSY);
  t->flags |= kRLN_TASK_SECOND_PASS | kRLN_TASK_SECOND_ONLY;
  t->second = FT_SPEC{};
  t->secondChecked = 0;
  t->expiry = QXT_TIME{};
  arm(t, 0, 0);
  set_state(t, kRLN_STATE_READY);
}

// ---- "Registering @ Playout" and "Registering @ Production" -------------------------------------

// Registrations at one kind of server keep the registration interval apart (0: passed).
s32 BeNiceToVEXA1TO = 0;  // playout
s32 BeNiceToVEXA2TO = 0;  // production

SMPTE_TIME duration_of(const RLN_TASK *t, const RLN_PRESET *p) {
  const DEF_DATADESCRIPTION &d = (p->options & kRLN_OPT_SOURCE_DURATION) ? t->sourceDesc : t->resultDesc;
  return SMPTE_FRAMES2TIME(QXD_TO_FRAMES(&d.duration));
}

CLS_ADR address_of(const u8 stored[kRLN_ADR_SIZE]) {
  CLS_ADR a;
  CLS_ADR_DECODE(stored, &a, false);
  return a;
}

// The answer (the clip's id, the next state) goes to disk before anything else is done: a
// run that ends after it never sends that create again.
void registered(RLN_TASK *t, s32 *pacing, u16 next) {
  *pacing = TIMEOUT_MARK(0, gRLNDATA->timings[RLN_TIMING_REGISTRATION]);
  next_step(t, next);
  save_now();
}

// A registration that did not go through (answered: the server replied, with 0): the task says
// what it waits on, and is not stepped again before the server's pace lets an attempt go.
void registration_waits(RLN_TASK *t, const CLS_ADR &address, bool answered) {
  const VEXATV_PEER_NOTE peer = VEXATV_REMOTE_PEER(&address);
  const u8 why = answered                                      ? kRLN_WAITS_REFUSED
                 : peer.state == kVEXATV_PEER_NO_CONNECTION ? kRLN_WAITS_NO_CONNECTION
                                                             : kRLN_WAITS_NO_ANSWER;
  if (t->waitsOn != why) {
    t->waitsOn = why;
    mark_dirty(t);
  }
  arm(t, 0, gRLNDATA->timings[RLN_TIMING_REGISTRATION_RETRY]);
  if (peer.nextTry && s32(u32(peer.nextTry) - t->nextTick) > 0) t->nextTick = u32(peer.nextTry);
}

// A create under way (or queued behind another clip's at the same server): the task is looked
// at again at the next pass, and no other task waits for it meanwhile.
void awaits_answer(RLN_TASK *t) { arm(t, 1, 0); }

// A file name as the request's 64-byte field holds it: whole escapes only. True when cut.
bool fit_field(StringPtr name) {
  const u8 before = name[0];
  name[0] = u8(FT_ESCAPE_SAFE_CUT(text(name), kVEXATV_NAME_FIELD));
  return name[0] != before;
}

// Whether the clip's name is the whole name it was made of, less its extension (and the
// task's counter).
bool clip_is_whole(const RLN_TASK *t, ConstStringPtr from, ConstStringPtr clip) {
  Str255 stem;
  pstr::copy(stem, from);
  _VEXA_RLN_CUT_EXTENSION(stem);
  std::string c = text(clip);
  if (t->nameCounter && c.size() >= 4) c.resize(c.size() - 4);
  return c == text(stem);
}

// A server's record holds a name in the code page: where the form sent is not the real name
// as it stands (a letter escaped, a name cut), the line says which form went, at the real
// name. Said once a task and server, not at every retry.
void say_form_sent(RLN_TASK *t, const char *server, ConstStringPtr real, ConstStringPtr clip, ConstStringPtr file,
                   bool cut) {
  if (!cut && !FS_NAME_HAS_ESCAPE(text(real))) return;
  const std::string c = text(clip), f = text(file);
  static std::set<std::pair<u64, std::string>> said;
  if (!said.insert({t->serial, server}).second) return;
  std::string line =
      std::string("Registering @ ") + server + " as Clip \"" + FS_NAME_LITERAL(c) + "\", File \"" + FS_NAME_LITERAL(f) + "\"";
  if (line.size() > 255) line = line.substr(0, FT_ESCAPE_SAFE_CUT(line, 252)) + "...";
  log_line(line, 0, real);
}

}  // namespace

namespace rln_pipeline {

void step_reg_playout(RLN_TASK *t, const RLN_PRESET *p) {
  if (!(p->options & kRLN_OPT_REGISTER_PLAYOUT)) return next_step(t, kRLN_STATE_REG_PRODUCTION);
  if (!TIMEOUT_IS_EXPIRED(BeNiceToVEXA1TO)) return;
  Str255 named, file, clip, underscore{};
  _VEXA_RLN_PEER_NAME(t->destination.name, named);
  pstr::copy(file, named);
  if (p->options & kRLN_OPT_STRIP_EXTENSION) _VEXA_RLN_CUT_EXTENSION(file);
  const bool fileCut = fit_field(file);
  _VEXA_RLN_CLIP_NAME(named, t->nameCounter, clip);
  say_form_sent(t, "Playout", t->destination.name, clip, file, fileCut || !clip_is_whole(t, named, clip));
  if (p->options & kRLN_OPT_UNDERSCORE_NAME) _VEXA_RLN_UNDERSCORE_NAME(clip, underscore);
  const SMPTE_TIME duration = duration_of(t, p);
  const s16 kind = STR_COMPARE(p->playoutContainer, reinterpret_cast<ConstStringPtr>("\x0b" "Commercials")) == 0
                       ? s16(2)
                       : p->playoutTemplate;
  CLS_ADR address = address_of(p->playoutAdr);
  Str255 container, memo;
  std::memcpy(container, p->playoutContainer, sizeof p->playoutContainer);
  std::memcpy(memo, p->clipMemo, sizeof p->clipMemo);
  const VEXATV_CLIP_FIELDS fields{.clipName = clip, .containerName = container, .duration = &duration, .kind = kind,
                                  .fileName = file, .secondName = underscore, .memo = memo};
  s32 id = 0;
  const VEXATV_ASK asked = VEXATV_REMOTE_CREATE_CLIP_ASK(t, &address, fields, &id);
  if (asked == kVEXATV_ASK_WAITS) return awaits_answer(t);
  t->clipId = id;
  mark_dirty(t);
  if (asked == kVEXATV_ASK_ANSWERED && t->clipId != 0)
    return registered(t, &BeNiceToVEXA1TO,
                      (p->options & kRLN_OPT_REGISTER_PRODUCTION) ? kRLN_STATE_REG_PRODUCTION : kRLN_STATE_DONE);
  registration_waits(t, address, asked == kVEXATV_ASK_ANSWERED);
}

void step_reg_production(RLN_TASK *t, const RLN_PRESET *p) {
  if (!(p->options & kRLN_OPT_REGISTER_PRODUCTION)) return next_step(t, kRLN_STATE_DONE);
  if (!TIMEOUT_IS_EXPIRED(BeNiceToVEXA2TO)) return;
  Str255 source, clip, file, container, bin, package;
  _VEXA_RLN_PEER_NAME(output_name(t), source);
  _VEXA_RLN_CLIP_NAME(source, t->nameCounter, clip);
  const bool asIs = p->options & kRLN_OPT_SECOND_COPY_AS_IS;
  const FT_SPEC &named = !asIs ? t->destination : (t->flags & kRLN_TASK_RENAMED) && t->second.name[0] ? t->second : t->source;
  _VEXA_RLN_PEER_NAME(named.name, file);
  const bool fileCut = fit_field(file);
  say_form_sent(t, "Production", named.name, clip, file, fileCut || !clip_is_whole(t, source, clip));
  const u8 *c = p->productionContainer[0] ? p->productionContainer : p->playoutContainer;
  std::memcpy(container, c, 64);
  std::memcpy(bin, p->productionBin, sizeof p->productionBin);
  std::memcpy(package, p->packageType, sizeof p->packageType);
  s32 word = ((p->options & kRLN_OPT_PRODUCTION_FLAG_10) ? 0x10 : 0) | ((p->options & kRLN_OPT_PRODUCTION_FLAG_8) ? 8 : 0);
  const SMPTE_TIME duration = duration_of(t, p);
  CLS_ADR address = address_of(p->productionAdr);
  const VEXATV_CLIP_FIELDS fields{.clipName = clip, .containerName = container, .duration = &duration, .word = word,
                                  .fileName = file, .secondName = bin, .memo = package,
                                  .relatedId = t->clipId ? &t->clipId : nullptr};
  const VEXATV_ASK asked = VEXATV_REMOTE_CREATE_CLIP_ASK(t, &address, fields, &word);
  if (asked == kVEXATV_ASK_WAITS) return awaits_answer(t);
  if (asked == kVEXATV_ASK_ANSWERED && word != 0) return registered(t, &BeNiceToVEXA2TO, kRLN_STATE_DONE);
  registration_waits(t, address, asked == kVEXATV_ASK_ANSWERED);
}

// True when a track of the movie refers to a file other than the movie's own: a reference
// movie. A file that does not open as a movie refers to nothing.
bool refers_other_files(const FT_SPEC *file) {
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

}  // namespace rln_pipeline

