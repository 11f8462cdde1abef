// The transfer engine: the source hook, the destinations' hook, and the wind-down
// that closes the destinations, then the source, puts the finished destinations under their
// final names and sends the end message once.
#include "dff_transfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "def_fileformats.h"
#include "fs.h"
#include "proc.h"
#include "pstr.h"
#include "qx_core_error.h"
#include "qx_fs_object.h"
#include "qx_mem.h"

namespace {

using T = DFF_TRANSFER;

DFF_ARG lo(u64 v) { return DFF_ARG(u32(v)); }
DFF_ARG hi(u64 v) { return DFF_ARG(u32(v >> 32)); }

void log_line(const char *text, s32 code, ConstStringPtr where) {
  QX_CORE_MESSAGE(QXP(text), code, where ? where : QXP(""), QXP("DFF"), 0,
                  code < 0 ? kQX_MSG_KIND_ERROR : kQX_MSG_KIND_INFO);
}

void send(T *t, s32 msg, DFF_ARG a2 = 0, DFF_ARG a3 = 0, DFF_ARG a5 = 0) {
  if (t->hook) t->hook(nullptr, msg, 0, a2, a3, 0, a5, 0, t->refcon);
}

bool has_backup(const T *t) { return t->backupSpec.name[0] != 0; }

void cleanup(T *t);

s32 dst_hook(DFF_FILE *file, s32 msg, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, void *refcon);

// The video selector and the source's own data format: readers that serve several streams
// (AVI) refuse a read that names neither, and raw readers ignore both.
constexpr u32 kSELECTOR_VIDEO = 1;

// Frames read or being written at once from a source whose reads may run ahead. With one frame
// in flight the source's worker and the destination's took turns, each waiting for the main
// thread in between. The reads are the slowest step: thirty-two frames keep the source's
// worker from running dry while the main thread and the writer catch up after a pause
// (sixteen left it idle about a quarter of the time), and hold at most 18 MiB of the largest
// DV frames in the pool.
constexpr u32 kREAD_AHEAD = 32;

// Bytes of one run of frames that every destination copies straight from the source's file
// (DFF_COPY_VIDEO_SAMPLES), with two runs in flight so the writer's worker never waits for the
// main thread. Per frame that saved two system calls, two wake-ups and the frame's pass
// through memory; a run of this size keeps the progress messages and a wind-down prompt.
constexpr u64 kRUN_BYTES = u64(8) << 20;
constexpr u32 kRUNS_IN_FLIGHT = 2;

// Frames each read or copy job carries, decided once all destinations are open: a run when
// every destination can copy the source's frames unchanged, else one frame.
u32 frames_per_job(T *t) {
  if (t->framesPerJob) return t->framesPerJob;
  bool copy = t->source && (t->main || t->backup);
  for (DFF_FILE *d : {t->main, t->backup})
    if (d && !DFF_CAN_COPY_VIDEO(d, t->source)) copy = false;
  t->framesPerJob = copy ? u32(std::max<u64>(1, kRUN_BYTES / t->source->desc.bytesPerFrame)) : 1;
  t->copying = copy ? 1 : 0;
  return t->framesPerJob;
}

u64 window(T *t) {
  if (t->copying) return u64(t->framesPerJob) * kRUNS_IN_FLIGHT;
  return t->source && t->source->driver && t->source->driver->readAhead ? kREAD_AHEAD : 1;
}

// The next run of frames to every destination still taking them; false when one cannot be
// queued (logged; the transfer winds down).
bool copy_run(T *t, u64 count) {
  struct Dest {
    DFF_FILE *file;
    const FT_SPEC *spec;
  };
  for (const Dest &d : {Dest{t->main, &t->mainSpec}, Dest{t->backup, &t->backupSpec}}) {
    if (!d.file || t->windingDown) continue;
    if (!DFF_COPY_VIDEO_SAMPLES(d.file, t->source, t->nextRead, count)) {
      log_line("DFF_WRITE_SAMPLES Error", -1, d.spec->name);
      t->windingDown = 1;
    }
  }
  return !t->windingDown;
}

// Queues reads (or runs of copied frames) after the last one asked for, while fewer than the
// window are read or being written. False when no frame is in flight and the next read cannot
// be queued, or a copy cannot be queued: the transfer cannot go on. A read the source refuses
// while others are in flight is asked again when the next frame completes.
bool fill_reads(T *t) {
  if (t->windingDown || !t->source) return false;
  const u64 step = frames_per_job(t);
  while (t->nextRead < t->endFrame && t->nextRead - t->currentFrame < window(t)) {
    const u64 count = std::min<u64>(step, t->endFrame - t->nextRead);
    if (t->copying) {
      if (!copy_run(t, count)) return false;
      t->nextWrite += count;
    } else if (!DFF_READ_SAMPLES(t->source, t->nextRead, 1, 0, kSELECTOR_VIDEO, t->source->desc.dataFormat)) {
      return t->nextRead != t->currentFrame;
    }
    t->nextRead += count;
  }
  return true;
}

// ---- the source --------------------------------------------------------------------------

// A locked movie could not be moved over its final name, nor removed when the transfer fails:
// the wrap is written unlocked and locked once it has its name (lock_output).
bool locks_output(u32 format) { return DEF_FILEFORMATS_IS_WRAPPED(format) && (format & kDFF_WRAP_LOCK_MOVIE); }

u32 creation_format(u32 format) { return locks_output(format) ? format & ~u32(kDFF_WRAP_LOCK_MOVIE) : format; }

// Makes one destination object under its temporary name; false (logged) when none is made.
// A wrapper's component files are noted, so a destination that fails takes them along.
bool make_destination(T *t, DFF_FILE **slot, u8 *made, const FT_SPEC *temp, const FT_SPEC *final_spec,
                      DFF_HOOK hook) {
  *made = 1;
  // Format 0 names no writer: such an object would never open, and the transfer never end.
  *slot = t->format ? DFF_NEW(temp, creation_format(t->format), 0, hook, t) : nullptr;
  const bool main = final_spec == &t->mainSpec;
  (main ? t->mainPartCount : t->backupPartCount) =
      _DFF_WRAPPER_COMPONENT_SPECS(*slot, main ? t->mainParts : t->backupParts,
                                   main ? t->mainPartNames : t->backupPartNames, kDFF_WRAP_COMPONENT_SLOTS);
  if (*slot) return true;
  log_line("DFF_NEW Error", -1, final_spec->name);
  return false;
}

void source_opened(T *t, DFF_FILE *file) {
  t->source = file;
  if (t->translateTo && !DFF_SET_PROPERTY(file, kDFF_PROP_TRANSLATE_TO, &t->translateTo)) {
    log_line("DFF_TRANSLATE Error", -1, file->spec.name);
    t->windingDown = 1;
    return;
  }
  DEF_DATADESCRIPTION desc{};
  DFF_GET_PROPERTY(file, kDFF_PROP_DESC, &desc);
  const u64 frames = desc.frames;
  if (t->currentFrame >= frames) t->currentFrame = 0;
  u64 end = frames;
  if (t->frameCount) end = std::min<u64>(t->currentFrame + t->frameCount, frames);
  t->endFrame = end;
  t->nextRead = t->nextWrite = t->mainWrites = t->backupWrites = t->currentFrame;
  if (end == 0) {
    log_line("DFF_NEW Zero Duration", -1, file->spec.name);
    return;
  }
  if (!make_destination(t, &t->main, &t->mainMade, &t->mainTemp, &t->mainSpec, dst_hook)) {
    t->windingDown = 1;
    return;
  }
  if (has_backup(t) && !t->windingDown)
    if (!make_destination(t, &t->backup, &t->backupMade, &t->backupTemp, &t->backupSpec, dst_hook))
      t->windingDown = 1;
}

// Writes the frame just read (reads arrive in the order they were queued) to every destination
// still taking frames.
void write_frame(T *t, const DFF_ARG *a) {
  const u64 frame = t->nextWrite++;
  void *buffer = reinterpret_cast<void *>(a[0]);
  const u64 bytes = DFF_ARG_U64(a[1], a[2]);
  auto *object = reinterpret_cast<MEM_OBJ *>(a[5]);
  struct Dest {
    DFF_FILE *file;
    const FT_SPEC *spec;
  };
  for (const Dest &d : {Dest{t->main, &t->mainSpec}, Dest{t->backup, &t->backupSpec}}) {
    if (!d.file || t->windingDown) continue;
    if (!DFF_WRITE_VIDEO_SAMPLES(d.file, frame, 1, buffer, bytes, object, nullptr)) {
      log_line("DFF_WRITE_SAMPLES Error", -1, d.spec->name);
      t->windingDown = 1;
    }
  }
}

s32 src_hook(DFF_FILE *file, s32 msg, DFF_ARG a1, DFF_ARG a2, DFF_ARG a3, DFF_ARG a4, DFF_ARG a5, DFF_ARG a6,
             void *refcon) {
  auto *t = static_cast<T *>(refcon);
  switch (msg) {
    case kDFF_MSG_OPENED:
      source_opened(t, file);
      if (t->endFrame == 0 || t->windingDown) cleanup(t);
      break;
    case kDFF_MSG_OPEN_ERROR:
      t->source = file;
      log_line("DFF_OPEN Src Error", s32(a5), nullptr);
      cleanup(t);
      break;
    case kDFF_MSG_SAMPLES_READ: {
      if (s32(a5) != 0) {
        cleanup(t);
        break;
      }
      const DFF_ARG a[6] = {a1, a2, a3, a4, a5, a6};
      write_frame(t, a);
      if (t->windingDown) cleanup(t);
      break;
    }
    case kDFF_MSG_CLOSED:
      t->source = nullptr;
      cleanup(t);
      break;
    default:
      break;
  }
  return 0;
}

// ---- the destinations --------------------------------------------------------------------

// The transfer's slot of a destination object; null for an object not (yet) in the transfer
// (its creation message, or the close of one whose file could not be created at all).
DFF_FILE **slot_of(T *t, DFF_FILE *file) {
  if (file && file == t->main) return &t->main;
  if (file && file == t->backup) return &t->backup;
  return nullptr;
}

u8 *failed_of(T *t, DFF_FILE **slot) { return slot == &t->main ? &t->mainFailed : &t->backupFailed; }

u64 *writes_of(T *t, DFF_FILE **slot) { return slot == &t->main ? &t->mainWrites : &t->backupWrites; }

// Destinations still in the transfer that finished writing the current frame.
u16 finished_current(const T *t) {
  return u16((t->main && t->mainWrites > t->currentFrame) + (t->backup && t->backupWrites > t->currentFrame));
}

// A destination finished a write: every frame that has now reached every destination still in
// the transfer is reported in order; then the next reads, or the end.
void write_finished(T *t, DFF_FILE **slot) {
  // Each destination's jobs complete in the order queued, each covering one job's frames.
  u64 *writes = writes_of(t, slot);
  *writes = std::min<u64>(*writes + std::max<u32>(1, t->framesPerJob), std::max(t->endFrame, *writes + 1));
  const u16 present = u16((t->main != nullptr) + (t->backup != nullptr));
  while ((t->writesDone = finished_current(t)) == present && present) {
    t->currentFrame += 1;
    send(t, kDFF_MSG_TRANSFER_PROGRESS, lo(t->currentFrame), hi(t->currentFrame), lo(t->endFrame));
    if (t->currentFrame >= t->endFrame) {
      t->done = 1;
      cleanup(t);
      return;
    }
  }
  if (!fill_reads(t)) cleanup(t);
}

// A destination that closed with an error (its last writes or header) did not get its file.
void destination_closed(T *t, DFF_FILE **slot, s32 error) {
  if (error) *failed_of(t, slot) = 1;
  *slot = nullptr;
  cleanup(t);
}

// A new destination object is told the name it will have, before a wrapper names its
// components after it (they keep their names when the movie is renamed).
bool name_destination(T *t, DFF_FILE *file, s32 msg) {
  if (msg != kDFF_MSG_CREATED || !file) return false;
  if (QX_FS_OBJ_FSPEC_EQUAL(&file->spec, &t->mainTemp))
    DFF_SET_PROPERTY(file, kDFF_PROP_FINAL_NAME, t->mainSpec.name);
  else if (has_backup(t) && QX_FS_OBJ_FSPEC_EQUAL(&file->spec, &t->backupTemp))
    DFF_SET_PROPERTY(file, kDFF_PROP_FINAL_NAME, t->backupSpec.name);
  return true;
}

void read_when_all_answered(T *t) {
  if (t->opened + t->failedToOpen == 2 && !fill_reads(t)) cleanup(t);
}

// A destination that could not be opened: alone it ends the transfer; beside another it is
// forgotten (and still closed, and so freed) and the other goes on.
void destination_not_opened(T *t, DFF_FILE **slot, s32 error) {
  *failed_of(t, slot) = 1;
  if (!has_backup(t)) {
    cleanup(t);
    return;
  }
  t->failedToOpen += 1;
  DFF_FILE *gone = *slot;
  *slot = nullptr;
  DFF_CLOSE(&gone, 0);
  if (!t->main && !t->backup) {
    log_line("DFF_OPEN Dst Error", error, nullptr);
    cleanup(t);
  } else {
    read_when_all_answered(t);
  }
}

// A write completion. Alone, a failed write ends the transfer; beside another, a failed write
// still counts as written (that destination keeps receiving frames) until both failed.
void destination_wrote(T *t, DFF_FILE **slot, s32 error) {
  if (!has_backup(t)) {
    if (error != 0) {
      *failed_of(t, slot) = 1;
      cleanup(t);
    } else if (t->done) {
      log_line("Gelungen", 0, t->source ? t->source->spec.name : nullptr);
    } else if (!t->windingDown) {
      write_finished(t, slot);
    }
    return;
  }
  if (error != 0) {
    *failed_of(t, slot) = 1;
    if (t->mainFailed && t->backupFailed) {
      cleanup(t);
      return;
    }
  }
  if (t->done || t->windingDown) return;
  write_finished(t, slot);
}

// The hook of every destination; with a backup, the reads start once both have answered
// their open.
s32 dst_hook(DFF_FILE *file, s32 msg, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG a5, DFF_ARG, void *refcon) {
  auto *t = static_cast<T *>(refcon);
  if (name_destination(t, file, msg)) return 0;
  DFF_FILE **slot = slot_of(t, file);
  if (!slot) return 0;
  switch (msg) {
    case kDFF_MSG_OPENED:
      if (has_backup(t)) t->opened += 1;
      DFF_CONFORM_TRANSFER(t->source, file);
      if (has_backup(t)) read_when_all_answered(t);
      else if (!fill_reads(t)) cleanup(t);
      break;
    case kDFF_MSG_OPEN_ERROR:
      destination_not_opened(t, slot, s32(a5));
      break;
    case kDFF_MSG_SAMPLES_WRITTEN:
      destination_wrote(t, slot, s32(a5));
      break;
    case kDFF_MSG_CLOSED:
      destination_closed(t, slot, s32(a5));
      break;
    default:
      break;
  }
  return 0;
}

// ---- the end -----------------------------------------------------------------------------

// Removes a file that is not kept, also one left locked; a file that stays is logged.
void remove_file(const FS_REF *file, const FT_SPEC *spec) {
  if (FS_DELETE(file) == noErr) return;
  QX_FS_OBJ_SET_PROPERTY(spec, kQX_FS_PROP_LOCKED, nullptr, 0, 0);
  if (const OSErr e = FS_DELETE(file); e != noErr) log_line("DFF_DELETE Error", e, spec->name);
}

// Moves a finished destination to its final name, or removes its temporary file; false when
// the destination did not end up under its final name. The name is taken only while it is
// free (one step), unless told to replace.
bool settle_destination(const FT_SPEC *temp, const FT_SPEC *final_spec, bool keep, bool replace) {
  FS_REF file, folder;
  if (const OSErr e = FS_MAKE_REF(temp->vRefNum, temp->parID, temp->name, &file); e != noErr) {
    // A destination (or a component of it) that was never written has no file to keep: no
    // rename was tried, and the writer said why it wrote nothing.
    if (keep) log_line("DFF_WRITE Error: Never Written", e, final_spec->name);
    return false;
  }
  if (keep) {
    OSErr e = FS_MAKE_REF(final_spec->vRefNum, final_spec->parID, QXP(""), &folder);
    if (e == noErr)
      e = replace ? FS_MOVE_REPLACING(&file, &folder, final_spec->name, nullptr)
                  : FS_MOVE(&file, &folder, final_spec->name, nullptr);
    if (e == noErr) return true;
    // Taken meanwhile (another output, another machine): said as such, and left alone.
    log_line(e == dupFNErr ? "DFF_RENAME Error: Name Taken by Another File" : "DFF_RENAME Error", e, final_spec->name);
  }
  remove_file(&file, temp);
  return false;
}

// With one destination a failed main is a failed transfer: 13 would tell of a backup.
s32 end_message(const T *t) {
  if (!t->done || (t->mainFailed && (t->backupFailed || !has_backup(t)))) return kDFF_MSG_TRANSFER_FAILED;
  if (t->mainFailed) return kDFF_MSG_TRANSFER_MAIN_FAILED;
  if (t->backupFailed) return kDFF_MSG_TRANSFER_BACKUP_FAILED;
  return kDFF_MSG_TRANSFER_DONE;
}

// The component files of a wrapped destination that did not end under its final name.
void remove_parts(const FT_SPEC *parts, u16 count) {
  for (u16 i = 0; i < count; ++i) {
    FS_REF file;
    if (FS_MAKE_REF(parts[i].vRefNum, parts[i].parID, parts[i].name, &file) == noErr) remove_file(&file, &parts[i]);
  }
}

// Settles a destination with its component files: a kept one has its components moved over
// the names its movie refers to first, then the movie; a destination that fails on the way
// loses everything it wrote, and an older clip of that name keeps whatever was not yet
// replaced. False when the destination did not end under its final name.
bool settle_output(const FT_SPEC *temp, const FT_SPEC *final_spec, bool keep, bool replace, FT_SPEC *parts,
                   const FT_SPEC *names, u16 count) {
  u16 moved = 0;
  while (keep && moved < count) {
    // A component that cannot take its name is removed by the move's own failure.
    if (!QX_FS_OBJ_FSPEC_EQUAL(&parts[moved], &names[moved]) &&
        !settle_destination(&parts[moved], &names[moved], true, replace))
      keep = false;
    else
      ++moved;
  }
  if (settle_destination(temp, final_spec, keep, replace)) return true;
  // The moved components have their final names now: those are the ones to remove.
  for (u16 i = 0; i < moved; ++i) parts[i] = names[i];
  remove_parts(parts, count);
  return false;
}

// The lock of a kept wrap, once it has its final name; a lock that cannot be set is logged
// and the output stays (unlocked).
void lock_output(const T *t, const FT_SPEC *final_spec) {
  if (!locks_output(t->format)) return;
  if (!QX_FS_OBJ_SET_PROPERTY(final_spec, kQX_FS_PROP_LOCKED, nullptr, 1, 0)) log_line("DFF_LOCK Error", -1, final_spec->name);
}

// Tells the client each file a kept destination is about to put under a final name.
void tell_placing(T *t, u8 made, u8 failed, const FT_SPEC *temp, const FT_SPEC *parts, u16 count) {
  if (!made || !t->done || failed) return;
  for (u16 i = 0; i <= count; ++i) {
    const FT_SPEC *f = i < count ? &parts[i] : temp;
    FS_REF ref;
    if (FS_MAKE_REF(f->vRefNum, f->parID, f->name, &ref) == noErr)
      send(t, kDFF_MSG_TRANSFER_PLACING, DFF_ARG(ref.device), DFF_ARG(ref.inode));
  }
}

void finish(T *t) {
  tell_placing(t, t->mainMade, t->mainFailed, &t->mainTemp, t->mainParts, t->mainPartCount);
  tell_placing(t, t->backupMade, t->backupFailed, &t->backupTemp, t->backupParts, t->backupPartCount);
  send(t, kDFF_MSG_TRANSFER_PLACING, 0, 0);
  // A destination that was made is moved into place and locked, or marked failed.
  auto settle = [t](u8 made, const FT_SPEC *temp, const FT_SPEC *spec, u8 &failed, FT_SPEC *parts,
                    const FT_SPEC *names, u16 count) {
    if (!made) return;
    if (settle_output(temp, spec, t->done && !failed, t->replace, parts, names, count))
      lock_output(t, spec);
    else
      failed = 1;
  };
  settle(t->mainMade, &t->mainTemp, &t->mainSpec, t->mainFailed, t->mainParts, t->mainPartNames, t->mainPartCount);
  settle(t->backupMade, &t->backupTemp, &t->backupSpec, t->backupFailed, t->backupParts, t->backupPartNames,
         t->backupPartCount);
  send(t, end_message(t));
  MEM_DISPOSE_PTR(&t);
}

void close_once(DFF_FILE *file, u8 *closing) {
  if (!file || *closing) return;
  *closing = 1;
  DFF_FILE *copy = file;
  DFF_CLOSE(&copy, 0);
}

// Safe to call again from the hooks it sets off: an object without an open file reports its
// close inside DFF_CLOSE, and the pass is then repeated here rather than nested.
void cleanup(T *t) {
  t->windingDown = 1;
  if (t->inCleanup) {
    t->cleanupAgain = 1;
    return;
  }
  t->inCleanup = 1;
  do {
    t->cleanupAgain = 0;
    close_once(t->main, &t->mainClosing);
    close_once(t->backup, &t->backupClosing);
    if (!t->main && !t->backup) close_once(t->source, &t->sourceClosing);
  } while (t->cleanupAgain);
  t->inCleanup = 0;
  if (t->main || t->backup || t->source || t->ended) return;
  t->ended = 1;
  finish(t);
}

bool start(const FT_SPEC *source, const FT_SPEC *main, const FT_SPEC *backup, u32 format, u32 variant,
           u32 first_frame, u32 frame_count, DFF_HOOK hook, void *refcon, u32 flags) {
  if (!source || !main || main->name[0] == 0) return false;
  auto *t = mem_new_cleared<T>();
  if (!t) return false;
  t->mainSpec = *main;
  _DFF_TRANSFER_TEMP_SPEC(main, &t->mainTemp);
  if (backup && backup->name[0]) {
    t->backupSpec = *backup;
    _DFF_TRANSFER_TEMP_SPEC(backup, &t->backupTemp);
  }
  t->format = format;
  t->translateTo = variant;
  t->hook = hook;
  t->refcon = refcon;
  t->replace = (flags & kDFF_TRANSFER_REPLACE) != 0;
  t->currentFrame = first_frame;
  t->frameCount = frame_count;
  t->source = DFF_OPEN(source, 0, src_hook, t);
  if (!t->source) {
    MEM_DISPOSE_PTR(&t);
    return false;
  }
  return true;
}

}  // namespace

void _DFF_TRANSFER_TEMP_SPEC(const FT_SPEC *destination, FT_SPEC *out) {
  // Two transfers to one final name (two clips whose names were cut alike, or two programs
  // writing one folder) each write a file of their own: the tag names the machine, the process
  // and the transfer.
  static u32 serial = 0;
  const std::string tag = "-" + PROC_MACHINE_TAG() + "-" + std::to_string(PROC_SELF_ID()) + "-" + std::to_string(++serial);
  *out = *destination;
  constexpr size_t kPrefix = sizeof kDFF_TRANSFER_TEMP_PREFIX - 1, kSuffix = sizeof kDFF_TRANSFER_TEMP_SUFFIX - 1;
  // A long name is shortened so the temporary one still fits a file name.
  const size_t keep = std::min<size_t>(destination->name[0], 255 - kPrefix - kSuffix - tag.size());
  std::string name = kDFF_TRANSFER_TEMP_PREFIX + std::string(reinterpret_cast<const char *>(destination->name + 1), keep);
  pstr::set_whole(out->name, name + tag + kDFF_TRANSFER_TEMP_SUFFIX);
}

pid_t _DFF_TRANSFER_TEMP_OWNER(ConstStringPtr name) {
  const std::string n = pstr::text(name), head = kDFF_TRANSFER_TEMP_PREFIX, tail = kDFF_TRANSFER_TEMP_SUFFIX;
  if (n.size() <= head.size() + tail.size() || n.compare(0, head.size(), head) != 0 ||
      n.compare(n.size() - tail.size(), tail.size(), tail) != 0)
    return 0;
  // "-<machine tag>-<pid>-<n>" just before the suffix, the tag this machine's.
  const std::string body = n.substr(0, n.size() - tail.size());
  const std::size_t last = body.rfind('-');
  if (last == std::string::npos || last + 1 == body.size() || body.find_first_not_of("0123456789", last + 1) != std::string::npos)
    return 0;
  const std::size_t first = body.rfind('-', last - 1);
  if (first == std::string::npos || first <= head.size() || last - first < 2 || last - first > 10 ||
      body.find_first_not_of("0123456789", first + 1) < last)
    return 0;
  constexpr std::size_t kTag = kPROC_MACHINE_TAG_SIZE;
  if (first <= head.size() + kTag + 1 || body[first - kTag - 1] != '-' ||
      body.compare(first - kTag, kTag, PROC_MACHINE_TAG()) != 0)
    return 0;
  return pid_t(std::strtol(body.c_str() + first + 1, nullptr, 10));
}

bool _DFF_TRANSFER_TEMP_NAME_LIKE(ConstStringPtr temp, ConstStringPtr final_name, ConstStringPtr other, Str255 out) {
  const std::string t = pstr::text(temp), head = kDFF_TRANSFER_TEMP_PREFIX + pstr::text(final_name);
  const std::string tail = kDFF_TRANSFER_TEMP_SUFFIX;
  if (t.size() < head.size() + tail.size() || t.compare(0, head.size(), head) != 0 ||
      t.compare(t.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string tag = t.substr(head.size(), t.size() - head.size() - tail.size());
  const std::string name = kDFF_TRANSFER_TEMP_PREFIX + pstr::text(other) + tag + tail;
  if (name.size() > 255) return false;
  pstr::set_whole(out, name);
  return true;
}

void DFF_CONFORM_TRANSFER(DFF_FILE *source, DFF_FILE *destination) {
  if (!source || !destination) return;
  DEF_DATADESCRIPTION desc{};
  DFF_GET_PROPERTY(source, kDFF_PROP_DESC, &desc);
  if (destination->format == kDEF_FF_AIFF) desc.contentFlags &= kDEF_CONTENT_AUDIO;
  DFF_SET_PROPERTY(destination, kDFF_PROP_DESC, &desc);
  // A wrap that keeps the timecode, or has a timecode file (which only this start feeds: the
  // transfer writes no timecode of its own), starts where the source does (its timecode track,
  // or its first DV frame's own); a source without one starts at 00:00:00:00. A movie keeps
  // the source's timecode as a timecode track when the source has one.
  const bool keeps =
      destination->wrapped && (destination->format & (kDFF_WRAP_PRESET_TIMECODE | kDFF_WRAP_TIMECODE_FILE));
  if (keeps || (destination->format == kDEF_FF_MOVIE && source->tcPresetSet)) {
    QXT_TIME start{};
    DFF_GET_PROPERTY(source, kDFF_PROP_TC_PRESET, &start);
    DFF_SET_PROPERTY(destination, kDFF_PROP_TC_PRESET, &start);
  }
}

bool DFF_TRANSFER_FILES(const FT_SPEC *source, const FT_SPEC *main, const FT_SPEC *backup, u32 format,
                        u32 variant, u32 first_frame, u32 frame_count, DFF_HOOK hook, void *refcon, u32 flags) {
  return start(source, main, backup, format, variant, first_frame, frame_count, hook, refcon, flags);
}

bool DFF_TRANSFER_FILE(const FT_SPEC *source, const FT_SPEC *destination, u32 format, u32 variant, u32 first_frame,
                       u32 frame_count, DFF_HOOK hook, void *refcon, u32 flags) {
  return start(source, destination, nullptr, format, variant, first_frame, frame_count, hook, refcon, flags);
}
