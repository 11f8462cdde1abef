// The names one output takes, as one set: the destination and, for a wrap, its component
// files (the picture, the sound files, the timecode file). The preset's rule for an existing
// destination is asked of the whole set, and a retry after a crash takes back only the files
// that the task noted as its own before they took their names.
//
// Main thread only, as the pass is.
#include <algorithm>

#include "dff_wrappers.h"
#include "fs.h"
#include "qx_fs_object.h"
#include "vexa_rln_pipeline_internal.h"

namespace rln_pipeline {

namespace {

bool identity_of(const FT_SPEC &f, RLN_FILE_ID *out) {
  FS_REF ref{};
  if (!f.name[0] || FS_MAKE_REF(f.vRefNum, f.parID, f.name, &ref) != noErr || ref.isFolder) return false;
  *out = {.device = ref.device, .inode = ref.inode};
  return true;
}

}  // namespace

std::vector<FT_SPEC> output_names(const FT_SPEC &dst, u32 format) {
  std::vector<FT_SPEC> names{dst};
  FT_SPEC parts[kDFF_WRAP_COMPONENT_SLOTS];
  const u16 n = DFF_WRAPPER_OUTPUT_SPECS(&dst, format, parts, kDFF_WRAP_COMPONENT_SLOTS);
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
  mark_dirty();
}

void note_written_file(RLN_TASK *t, const FT_SPEC &f) {
  RLN_FILE_ID id{};
  if (identity_of(f, &id)) note_written(t, id.device, id.inode);
}

void forget_written(RLN_TASK *t) {
  if (!t->writtenCount) return;
  t->writtenCount = 0;
  mark_dirty();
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
  const std::vector<FT_SPEC> names = output_names(dst, format);
  remove_own_files(t, names);
  return !name_of_another(t, names, nullptr);
}

}  // namespace rln_pipeline
