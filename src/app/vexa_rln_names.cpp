// The names one output takes, as one set: the destination and, for a wrap, its component
// files (the picture, the sound files, the timecode file). The preset's rule for an existing
// destination is asked of the whole set, and a retry after a crash takes back only the files
// that the task noted as its own before they took their names.
//
// Main thread only, as the pass is.
#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "clock.h"
#include "def_fileformats.h"
#include "dff_transfer.h"
#include "dff_wrappers.h"
#include "fs.h"
#include "proc.h"
#include "qx_fs_object.h"
#include "qx_fs_package.h"
#include "qt_movie_tools.h"
#include "qx_mem.h"
#include "vexa_rln_pipeline_internal.h"

namespace rln_pipeline {

namespace {

bool identity_of(const FT_SPEC &f, RLN_FILE_ID *out) {
  FS_REF ref{};
  if (!f.name[0] || FS_MAKE_REF(f.vRefNum, f.parID, f.name, &ref) != noErr || ref.isFolder) return false;
  *out = {.device = ref.device, .inode = ref.inode};
  return true;
}

// Who judges the names of one output: a file that stands is another output's unless the task
// wrote it or the movie under the output's own name (which the delete rule replaces) refers to
// it.
struct Judge {
  const RLN_TASK *task;
  const FT_SPEC *main;
  std::optional<std::vector<FT_SPEC>> sides;  // read once, when first needed
};

bool of_another_output(const FT_SPEC *file, void *user) {
  auto *j = static_cast<Judge *>(user);
  if (!QX_FS_OBJ_EXISTS(file) || own_file(j->task, *file)) return false;
  if (!j->sides) j->sides = files_of_movie(*j->main);
  return std::none_of(j->sides->begin(), j->sides->end(), [&](const FT_SPEC &f) { return QX_FS_OBJ_FSPEC_EQUAL(&f, file); });
}

}  // namespace

std::vector<FT_SPEC> files_of_movie(const FT_SPEC &movie) {
  std::vector<FT_SPEC> out;
  if (!movie.name[0] || !QX_FS_OBJ_EXISTS(&movie) || DEF_FILEFORMATS_DETECT(&movie, nullptr) != kMovieFormat) return out;
  FT_SPEC *refs = nullptr;
  s16 count = 0;
  if (QT_MOVIE_ANALYZE_IS_WRAPPER(&movie, nullptr, &refs, &count) && refs && count > 0) out.assign(refs, refs + count);
  if (refs) MEM_DISPOSE_PTR(&refs);
  return out;
}

std::vector<FT_SPEC> output_names(const RLN_TASK *t, const FT_SPEC &dst, u32 format) {
  std::vector<FT_SPEC> names{dst};
  FT_SPEC parts[kDFF_WRAP_COMPONENT_SLOTS];
  Judge judge{t, &dst, std::nullopt};
  const u16 n = DFF_WRAPPER_OUTPUT_SPECS(&dst, format, parts, kDFF_WRAP_COMPONENT_SLOTS, of_another_output, &judge);
  names.insert(names.end(), parts, parts + n);
  return names;
}

bool own_file(const RLN_TASK *t, const FT_SPEC &f) {
  RLN_FILE_ID id{};
  if (!identity_of(f, &id)) return false;
  const RLN_FILE_ID *begin = t->written, *end = begin + std::min<u32>(t->writtenCount, kRLN_WRITTEN_MAX);
  return std::find(begin, end, id) != end;
}

void note_written(RLN_TASK *t, u64 device, u64 inode) {
  const RLN_FILE_ID id{.device = device, .inode = inode};
  const RLN_FILE_ID *begin = t->written, *end = begin + t->writtenCount;
  if (std::find(begin, end, id) != end || t->writtenCount >= kRLN_WRITTEN_MAX) return;
  t->written[t->writtenCount++] = id;
  mark_dirty(t);
}

void note_written_file(RLN_TASK *t, const FT_SPEC &f) {
  RLN_FILE_ID id{};
  if (identity_of(f, &id)) note_written(t, id.device, id.inode);
}

void forget_written(RLN_TASK *t) {
  if (!t->writtenCount) return;
  t->writtenCount = 0;
  mark_dirty(t);
}

bool name_of_another(const RLN_TASK *t, const std::vector<FT_SPEC> &names, FT_SPEC *taken) {
  for (const FT_SPEC &f : names) {
    if (!f.name[0] || !QX_FS_OBJ_EXISTS(&f) || own_file(t, f)) continue;
    if (taken) *taken = f;
    return true;
  }
  return false;
}

void remove_own_files(RLN_TASK *t, const std::vector<FT_SPEC> &names) {
  for (const FT_SPEC &f : names) {
    if (!own_file(t, f)) continue;
    log_line("Own Earlier Output Removed, Written Again", 0, f.name);
    QX_FS_OBJ_DELETE(&f, 0);
  }
}

bool set_free(RLN_TASK *t, const FT_SPEC &dst, u32 format) {
  const std::vector<FT_SPEC> names = output_names(t, dst, format);
  remove_own_files(t, names);
  return !name_of_another(t, names, nullptr);
}

// ---- leftovers of an ended run ----------------------------------------------------------------

namespace {

// The process that writes under a temporary name of this program's (a copy's, a transfer's,
// a wrap component's); 0 for any other name.
pid_t temporary_owner(ConstStringPtr name) {
  if (const pid_t pid = QX_FS_OBJ_COPY_TEMP_OWNER(name)) return pid;
  return _DFF_TRANSFER_TEMP_OWNER(name);
}

// A temporary that no running process of this program can still be writing: its process
// has ended, or the pid now belongs to another program or to a process begun after the file
// last changed.
bool left_by_ended_run(const FT_SPEC &f, pid_t pid) {
  if (pid == PROC_SELF_ID()) return false;
  FS_REF ref{};
  FS_CAT_INFO info{};
  if (FS_MAKE_REF(f.vRefNum, f.parID, f.name, &ref) != noErr || ref.isFolder ||
      FS_GET_CAT_INFO(&ref, kFS_CAT_DATES, &info) != noErr)
    return false;
  return !PROC_MAY_HAVE_WRITTEN(pid, s64(info.contentModDate) - kCLK_1904_TO_1970);
}

void remove_in(const FT_SPEC &folder) {
  FT_SPEC *specs = nullptr;
  const u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder, &specs, nullptr,
                                           kQX_FS_ITER_FILES_ONLY | kQX_FS_ITER_SHOW_HIDDEN, nullptr);
  for (u32 k = 0; k < n; ++k) {
    const FT_SPEC &f = specs[k];
    if (f.name[1] != '.') continue;
    const pid_t pid = temporary_owner(f.name);
    if (!pid || !left_by_ended_run(f, pid)) continue;
    if (QX_FS_OBJ_DELETE(&f, 0)) log_line("Temporary File of an Ended Run Removed", 0, f.name);
  }
  if (specs) MEM_DISPOSE_PTR(&specs);
}

}  // namespace

void remove_dead_temporaries(const FT_SPEC &folder) {
  // Once a run for each folder: what this run writes there later is its own.
  static std::set<std::pair<s16, s32>> cleaned;
  if (!cleaned.insert({folder.vRefNum, folder.parID}).second) return;
  remove_in(folder);
  for (const char *media : {"media.dir", "Media"}) {
    FT_SPEC child{};
    if (QX_FS_OBJ_GET_CHILD(&folder, &child, QXP(media), 0)) remove_in(child);
  }
}

}  // namespace rln_pipeline

void _VEXA_RLN_REMOVE_DEAD_TEMPORARIES() {
  if (!gRLNDATA) return;
  for (const RLN_PRESET &p : gRLNDATA->presets)
    for (const char *url : {p.dest1, p.dest2}) {
      FT_SPEC folder{};
      // Folders at hand only: a share is cleaned when it is first used.
      if (url[0] && QX_FS_OBJ_OBJURL_TO_FSPEC(url, &folder, kQX_OBJURL_MUST_EXIST, 0))
        rln_pipeline::remove_dead_temporaries(folder);
    }
}
