// Backups of a base: requested as a base transaction, whose begin queues the backup job. The
// job first brings every table's files up to date (record cache, indexes), then copies every
// file of each table folder, one file per step, into "<backup folder>/<base> ddmmyyyy HH_MM_SS/
// <table folder>/", and ends the transaction; the end stores the time of the backup in the
// base's "Base Setup". The base's idle pass asks for one whenever the time enters a new slot
// of the setup's schedule. The setup never holds the backup folder's share password: that
// lives in the credentials file, and a setup written with one is rewritten without it once.
#include <cstring>
#include <string>
#include <vector>

#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "qx_str.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_file.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_views.h"

namespace {

// One file to copy.
struct Copy {
  FT_SPEC from, to;
};
// The copies of a running backup job, by job.
struct Pending {
  ZEB_JOB *job;
  std::vector<Copy> copies;
};
std::vector<Pending> gPending;

Pending *pending_of(ZEB_JOB *job) {
  for (Pending &p : gPending)
    if (p.job == job) return &p;
  return nullptr;
}

bool backup_folder(ZEB_BASE *base, FT_SPEC *out) {
  FT_SPEC_EXT ext{};
  if (!ZEB_BASE_SETUP_GET_FOLDER(base, &ext) || !FT_FSPEC_RESOLVE(&ext)) return false;
  *out = ext.spec;
  return true;
}

void table_folder(const ZEB_TABLE *t, FT_SPEC *out) {
  FT_FSSpec_COPY(&t->folder, out);
  out->name[0] = 0;
}

// Every file of the table folder, to the same name in the destination.
void collect(const ZEB_TABLE *t, const FT_SPEC *into, std::vector<Copy> *copies) {
  FT_SPEC folder;
  table_folder(t, &folder);
  FT_SPEC *specs = nullptr;
  FT_FINFO *infos = nullptr;
  const u16 n = FT_GET_FILES(&folder, &specs, &infos, false);
  for (u16 k = 0; k < n; ++k) {
    if (infos[k].type == kFT_TYPE_FOLDER) continue;
    Copy c{specs[k], *into};
    STR_COPY(c.to.name, specs[k].name);
    copies->push_back(c);
  }
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
}

// Brings the table's files up to date, so that the copy is whole.
void flush_table(ZEB_TABLE *t) {
  _ZEB_DISK_CACHE_SAVE(t);
  for (ZEB_INDEX *x = t->indexes; x; x = reinterpret_cast<ZEB_INDEX *>(x->links.next)) _ZEB_IDX_SAVE(x);
  _ZEB_DISK_CLOSE_FILES(t);
}

bool copy_file(const Copy &c) {
  std::vector<u8> data;
  FT_SPEC from = c.from;
  if (!_ZEB_DISK_READ_ALL(&from, ~u64(0), &data)) return false;
  return ZEB_FILE().replace(&c.to, std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
}

void end_backup(ZEB_JOB *job) {
  std::erase_if(gPending, [&](const Pending &p) { return p.job == job; });
  ZEB_BASE_TRANSACTION_END(job->base->id, job->base->pendingBackup);
  _ZEB_JOB_FINISH(job);
}

}  // namespace

void _ZEB_JOB_EXECUTE_BACKUP(ZEB_JOB *job) {
  ZEB_BASE *base = job->base;
  if (job->step == 0) {
    FT_SPEC into;
    if (!backup_folder(base, &into)) {
      ZEB_LOG("Backup folder not found", nullptr, 0, -1, kZEB_LOG_GENERAL, nullptr);
      end_backup(job);
      return;
    }
    if (!base->setup[kZEB_SETUP_SINGLE_FOLDER]) {
      Str255 name, when;
      STR_COPY(name, base->name);
      QXT_TO_FORMAT_STRING(nullptr, QXP(" ddmmyyyy HH:MM:SS"), when);
      STR_ADD(name, when);
      FT_FIX_FILENAME(name);
      FT_SPEC dated;
      if (!FT_GET_DIR_ID(&into, name, &dated, true)) {
        ZEB_LOG("Failed to create directory", reinterpret_cast<const char *>(name + 1), 0, -1, kZEB_LOG_GENERAL, nullptr);
        end_backup(job);
        return;
      }
      into = dated;
    }
    Pending p{job, {}};
    for (ZEB_TABLE *t = base->tables; t; t = reinterpret_cast<ZEB_TABLE *>(t->links.next)) {
      flush_table(t);
      FT_SPEC sub;
      FT_SPEC folder;
      table_folder(t, &folder);
      Str255 tableFolder;
      FT_DIRNAME_FROM_DIRID(&folder, tableFolder);
      if (!FT_GET_DIR_ID(&into, tableFolder, &sub, true)) continue;
      collect(t, &sub, &p.copies);
    }
    gPending.push_back(std::move(p));
    job->step = 1;
    return;
  }
  Pending *p = pending_of(job);
  if (!p || p->copies.empty()) {
    end_backup(job);
    return;
  }
  const Copy c = p->copies.back();
  p->copies.pop_back();
  if (!copy_file(c)) ZEB_LOG("Backup copy failed", reinterpret_cast<const char *>(c.from.path), 0, -1, kZEB_LOG_GENERAL, nullptr);
}

s32 _ZEB_BASE_BACKUP(ZEB_TRANSACTION *, s16 message, void *user) {
  auto *base = static_cast<ZEB_BASE *>(user);
  if (message == kZEB_TRANSACTION_BEGIN) {
    if (!_ZEB_JOB_CREATE(base, 0, kZEB_JOB_BACKUP)) {
      ZEB_BASE_TRANSACTION_END(base->id, base->pendingBackup);
      base->pendingBackup = 0;
    }
  } else if (message == kZEB_TRANSACTION_END && base->pendingBackup) {
    QXT_TIME now{};
    QXT_GET(&now);
    QXT_PACK(&now, base->setup + kZEB_SETUP_LAST_BACKUP, false);
    ZEB_BASE_SETUP_SAVE(base);
    base->pendingBackup = 0;
  }
  return 1;
}

bool ZEB_BASE_BACKUP(ZEB_BASE *base) {
  FT_SPEC into;
  if (!base || base->pendingBackup || !backup_folder(base, &into)) return false;
  base->pendingBackup = ZEB_BASE_TRANSACTION_REQUEST(base->id, _ZEB_BASE_BACKUP, base, 0);
  return base->pendingBackup != 0;
}

bool ZEB_BASE_SETUP_GET_FOLDER(const ZEB_BASE *base, FT_SPEC_EXT *folder) {
  FT_SPEC_EXT_DECODE(base->setup + kZEB_SETUP_FOLDER, folder, kFT_SPEC_LITTLE_ENDIAN);
  return folder->spec.path[0] || folder->spec.name[0] || folder->spec.parID;
}

bool ZEB_BASE_SETUP_SET_FOLDER(ZEB_BASE *base, FT_SPEC_EXT *folder) {
  const bool kept = FT_FSPEC_STORE_PASSWORD(folder);
  FT_SPEC_EXT_ENCODE(folder, base->setup + kZEB_SETUP_FOLDER, kFT_SPEC_LITTLE_ENDIAN);
  if (!kept) ZEB_LOG("Backup folder password not kept", nullptr, 0, -1, kZEB_LOG_GENERAL, nullptr);
  return kept;
}

bool ZEB_BASE_SETUP_SAVE(ZEB_BASE *base) {
  // The stored folder is written anew, so no password read from an older file goes out.
  FT_SPEC_EXT folder;
  ZEB_BASE_SETUP_GET_FOLDER(base, &folder);
  ZEB_BASE_SETUP_SET_FOLDER(base, &folder);
  if (FT_PREFS_WRITE(base->setup, kZEB_BASE_SETUP_SIZE, QXP("Base Setup"), nullptr, 0, &base->settings)) return true;
  ZEB_LOG("Failed to write Base Setup", nullptr, 0, -1, kZEB_LOG_GENERAL, nullptr);
  return false;
}

void ZEB_BASE_SETUP_LOAD(ZEB_BASE *base) {
  std::memset(base->setup, 0, sizeof base->setup);
  if (FT_PREFS_READ(base->setup, kZEB_BASE_SETUP_SIZE, QXP("Base Setup"), nullptr, 0, nullptr, &base->settings) <= 0)
    return;
  FT_SPEC_EXT folder;
  ZEB_BASE_SETUP_GET_FOLDER(base, &folder);
  if (!folder.password[0]) return;
  // Written before passwords left these files: the password moves out, the file is rewritten.
  if (ZEB_BASE_SETUP_SET_FOLDER(base, &folder) && !base->readOnly && ZEB_BASE_SETUP_SAVE(base))
    ZEB_LOG("Base Setup: password moved to the credentials file", nullptr, 0, 0, kZEB_LOG_GENERAL, nullptr);
}

void _ZEB_BASE_BACKUP_IF_DUE(ZEB_BASE *base) {
  if (!base || !base->setup[kZEB_SETUP_ENABLED]) return;
  QXS_SCHEDULE schedule;
  QXS_UNPACK(base->setup + kZEB_SETUP_SCHEDULE, &schedule, false);
  QXT_TIME now{};
  QXT_GET(&now);
  const s16 slot = QXS_QXT_IN_SLOT(&now, &schedule);
  const s16 last = s16(zeb_get_u16(base->setup + kZEB_SETUP_LAST_SLOT));
  if (slot == last) return;
  zeb_put_u16(base->setup + kZEB_SETUP_LAST_SLOT, u16(slot));
  if (slot) ZEB_BASE_BACKUP(base);
}
