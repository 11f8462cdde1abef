// Table conversion: the new table is built whole beside the old one, then switched in by one
// list written in one step (see zeb_tables.h).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "qx_dirs.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "zeb_common.h"
#include "zeb_container.h"
#include "zeb_disk.h"
#include "zeb_file.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_tables.h"
#include "zeb_views.h"

namespace {

const u8 kStagingFolder[] =
    "\x0A"
    "Conversion";
const u8 kSwitchList[] =
    "\x0E"
    "Conversion.lst";
constexpr u32 kSwitchMagic = FOURCC("zcvt");
constexpr u8 kMoveIn = 1, kRemove = 2;
// Entries of string list 9200 the conversion shows.
constexpr s16 kCursorsOpenAlert = 5;
constexpr s16 kProgressTitle = 6;
// What a table folder holds of a table; other files there are left alone.
const char *const kTableExtensions[] = {".dat", ".del", ".des", ".idx", ".cda", ".ixl"};

struct SwitchEntry {
  u8 kind;
  Str255 name;
};

std::vector<u8> build_list(const std::vector<SwitchEntry> &entries) {
  bytes::Writer w;
  w.u32_be(kSwitchMagic);
  w.u32_be(u32(entries.size()));
  for (const SwitchEntry &e : entries) {
    w.u8_(e.kind);
    w.pstring(e.name);
  }
  return w.take();
}

bool parse_list(const std::vector<u8> &data, std::vector<SwitchEntry> *entries) {
  bytes::Reader r(data.data(), data.size());
  if (r.u32_be() != kSwitchMagic) return false;
  const u32 n = r.u32_be();
  for (u32 k = 0; r.ok() && k < n; ++k) {
    SwitchEntry e{};
    e.kind = r.u8_();
    if (!r.pstring(e.name, sizeof e.name) || (e.kind != kMoveIn && e.kind != kRemove) || !e.name[0]) return false;
    entries->push_back(e);
  }
  return r.ok() && r.at_end();
}

FT_SPEC in_folder(const FT_SPEC *folder, ConstStringPtr name) {
  FT_SPEC s;
  FT_FSSpec_COPY(folder, &s);
  STR_COPY(s.name, name);
  return s;
}

// The plain files of a folder, by name.
std::vector<std::string> files_of(const FT_SPEC *folder) {
  std::vector<std::string> names;
  FT_SPEC *specs = nullptr;
  FT_FINFO *infos = nullptr;
  const u16 n = FT_GET_FILES(folder, &specs, &infos, false);
  for (u16 k = 0; k < n; ++k)
    if (infos[k].type != kFT_TYPE_FOLDER)
      names.emplace_back(reinterpret_cast<const char *>(specs[k].name + 1), specs[k].name[0]);
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
  return names;
}

// The staging folder inside the table folder, in its own form (no name).
bool staging_of(const FT_SPEC *tableFolder, FT_SPEC *out, bool create) {
  FT_INIT_SPEC(out);
  return FT_GET_DIR_ID(tableFolder, kStagingFolder, out, create);
}

void set_name(StringPtr out, const std::string &name) { STR_SLOT_COPYC(out, 256, name.c_str()); }

bool is_table_file(const std::string &name) {
  for (const char *ext : kTableExtensions) {
    const size_t n = std::strlen(ext);
    if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return true;
  }
  return false;
}

// The staging folder and everything in it; true when it is gone.
bool remove_staging(const FT_SPEC *tableFolder) {
  FT_SPEC staging;
  if (!staging_of(tableFolder, &staging, false)) return true;
  bool ok = true;
  for (const std::string &name : files_of(&staging)) {
    Str255 n;
    set_name(n, name);
    const FT_SPEC f = in_folder(&staging, n);
    ok = ZEB_FILE().remove(&f) && ok;
  }
  return ok && ZEB_FILE().remove(&staging);
}

// Moves every staged file in and removes the old files the list names; each step can be done
// again, so a switch cut short is finished by running it once more.
bool apply_switch(const FT_SPEC *tableFolder, const std::vector<SwitchEntry> &entries) {
  FT_SPEC staging;
  const bool haveStaging = staging_of(tableFolder, &staging, false);
  bool ok = true;
  for (const SwitchEntry &e : entries) {
    const FT_SPEC to = in_folder(tableFolder, e.name);
    if (e.kind == kRemove) {
      ok = ZEB_FILE().remove(&to) && ok;
      continue;
    }
    if (!haveStaging) continue;
    FT_SPEC from = in_folder(&staging, e.name);
    if (FT_FILE_EXISTS(&from)) ok = ZEB_FILE().move(&from, &to) && ok;
  }
  if (!ok || !remove_staging(tableFolder)) return false;
  const FT_SPEC list = in_folder(tableFolder, kSwitchList);
  return ZEB_FILE().remove(&list);
}

bool is_string(s16 type) { return type >= kZEB_TYPE_STR15 && type <= kZEB_TYPE_STR255; }

// The conversion's working state.
struct Conversion {
  ZEB_BASE *base;
  ZEB_TABLE *old;
  ZEB_TABLE *next = nullptr;  // the new table, in the staging folder, not linked into the base
  ZEB_CONVERT_PROC converter;
  bool allPresent;
  void *progress = nullptr;
  std::vector<u8> data;  // container data in transit
};

bool fail(const char *text, const char *detail, ZEB_TABLE *t) {
  ZEB_LOG(text, detail, 0, -1, kZEB_LOG_TABLE, t);
  return false;
}

bool cursors_open(ZEB_BASE *base, u32 tableId) {
  for (ZEB_OPEN_CURSOR *c = base->openCursors; c; c = reinterpret_cast<ZEB_OPEN_CURSOR *>(c->links.next))
    if (c->cursorId && c->tableId == tableId) return true;
  return false;
}

bool jobs_idle(ZEB_BASE *base) { return !base->indexJobs.head && !base->writeJobs.head && !base->maintenanceJobs.head; }

// Everything the old table holds in memory goes to its files, which then stay as they are.
bool flush_old(ZEB_TABLE *t) {
  bool ok = _ZEB_DISK_CACHE_SAVE(t);
  for (ZEB_INDEX *x = t->indexes; x; x = reinterpret_cast<ZEB_INDEX *>(x->links.next)) ok = _ZEB_IDX_SAVE(x) && ok;
  _ZEB_DISK_CLOSE_FILES(t);
  return ok;
}

void dispose_next(Conversion &c) {
  if (!c.next) return;
  _ZEB_DISK_CLOSE_FILES(c.next);
  while (c.next->indexes) _ZEB_IDX_DISPOSE(c.next->indexes);
  _ZEB_BASE_TABLE_DISPOSE(c.next);
  c.next = nullptr;
}

// The new table under the new field list, empty, in the staging folder.
bool define_next(Conversion &c, const ZEB_DESC *newDesc) {
  ZEB_TABLE *old = c.old;
  FT_SPEC staging;
  if (!remove_staging(&old->folder) || !staging_of(&old->folder, &staging, true))
    return fail("Failed to create directory", "Conversion", old);
  ZEB_TABLE *t = _ZEB_BASE_TABLE_NEW(old->desc.name, old->desc.tableId);
  if (!t) return false;
  c.next = t;
  t->base = c.base;
  FT_FSSpec_COPY(&staging, &t->folder);
  t->prefs = old->prefs;
  t->prefs.recordCacheBytes = 0;  // written straight through
  t->prefs.useAltLocation = 0;    // the new container files are staged with the rest
  if (!_ZEB_BASE_FIELD_ADD(&t->desc, kZEB_FIELD_ID_RECORD, QXP("Record"), kZEB_TYPE_RECORD, 0,
                           kZEB_FIELD_RECORD_FLAGS) ||
      !_ZEB_IDX_CREATE_EXT(t, &t->desc.fields[0], false, false))
    return false;
  for (u16 k = 1; k < newDesc->fieldCount; ++k) {
    const ZEB_FIELD &f = newDesc->fields[k];
    if (f.id == kZEB_FIELD_ID_RECORD || zeb_find_field(&t->desc, f.id))
      return fail("Conversion: a field id is used twice", reinterpret_cast<const char *>(f.name + 1), old);
    if (!zeb_table_add_field(t, f.id, f.name, f.type, f.size, f.flags & ~kZEB_FIELD_RELATION_ID))
      return fail("Conversion: field not made", reinterpret_cast<const char *>(f.name + 1), old);
  }
  // The relations are stored with the new fields, so the mount of the new table makes them.
  for (u16 k = 1; k < t->desc.fieldCount; ++k) {
    ZEB_FIELD &f = t->desc.fields[k];
    const ZEB_FIELD *v = zeb_find_field(&old->view, f.id);
    if (!v || !v->relTable || v->relMarker != kZEB_FIELD_ID_RECORD) continue;
    f.relTable = v->relTable;
    f.relMarker = v->relMarker;
    f.relField = v->relField;
    f.relBase = v->relBase;
  }
  t->desc.flags = (t->desc.flags & ~kZEB_DESC_SETTABLE) | (old->desc.flags & kZEB_DESC_SETTABLE);
  if (!_ZEB_BASE_DESC_COPY(&t->desc, &t->view)) return false;
  _ZEB_BASE_TABLE_APPLY_PREFS(t);
  t->recordBuffer = static_cast<u8 *>(MEM_NEW_PTR(t->desc.recordSize, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  return t->recordBuffer && _ZEB_DISK_SAVE_DESC(t) && _ZEB_DISK_MOUNT_RECORD_FILE(t);
}

u32 cont_u32(const u8 *value, u32 member) { return zeb_get_u32(value + member); }

// The container data the old value points at, written as a new entry of the new table.
bool copy_container(Conversion &c, const ZEB_FIELD &of, const ZEB_FIELD &nf, const u8 *oldValue, u8 *newValue) {
  std::memcpy(newValue, oldValue, kZEB_CONTAINER_SIZE);
  const u32 length = cont_u32(oldValue, kZEB_CONT_LENGTH);
  if (!cont_u32(oldValue, kZEB_CONT_CAPACITY) || !zeb_get_u64(oldValue + kZEB_CONT_OFFSET)) return true;
  c.data.assign(std::max<u32>(length, 1), 0);
  if (length && !_ZEB_CONT_DISK_READ_DAT(c.old, &of, oldValue, c.data.data(), length))
    return fail("Conversion: container data not readable", reinterpret_cast<const char *>(of.name + 1), c.old);
  zeb_put_u32(newValue + kZEB_CONT_CAPACITY, 0);  // the new entry is as long as its data
  u64 at = 0;
  if (!_ZEB_CONT_DISK_WRITE_DAT(c.next, &nf, newValue, c.data.data(), length, &at, true)) return false;
  zeb_put_u64(newValue + kZEB_CONT_OFFSET, at);
  zeb_put_u32(newValue + kZEB_CONT_CAPACITY, length);
  return true;
}

// One old value into the new record; false only when the copy failed.
bool carry_value(Conversion &c, const ZEB_FIELD &of, u16 oldIndex, const u8 *record, u8 *out) {
  const ZEB_FIELD *nf = zeb_find_field(&c.next->desc, of.id);
  if (!nf) return true;  // dropped
  const u8 *value = record + of.offset;
  if (!c.allPresent && !(value[of.size] & kZEB_VALUE_SET)) return true;
  u8 *to = out + nf->offset;
  if (of.type == kZEB_TYPE_CONTAINER && nf->type == kZEB_TYPE_CONTAINER) {
    if (!copy_container(c, of, *nf, value, to)) return false;
  } else if (of.type == nf->type || (is_string(of.type) && is_string(nf->type))) {
    std::vector<u8> v(value, value + of.size);
    // A string written without its length counted its final 0 in it.
    if (c.allPresent && oldIndex == 1 && of.type >= kZEB_TYPE_STR15 && of.type <= kZEB_TYPE_PASSWORD && v[0] &&
        v[0] < of.size && v[v[0]] == 0)
      --v[0];
    std::memcpy(to, v.data(), std::min(of.size, nf->size));
    if (is_string(nf->type) || nf->type == kZEB_TYPE_PASSWORD) _ZEB_BASE_FIELD_LIMIT_SIZE(nf->type, to, nf->size);
  } else if (!c.converter ||
             !c.converter(c.old->desc.tableId, of.id, value, of.type, of.size, to, nf->type, nf->size)) {
    std::memset(to, 0, nf->size);
    return true;
  }
  to[nf->size] = c.allPresent ? kZEB_VALUE_SET : value[of.size];
  return true;
}

// A key that a record copied before holds is made unique, as an insert would; a key of a type
// that cannot be, stops the conversion with the old table kept.
bool make_unique(ZEB_INDEX *x, u8 *record) {
  const ZEB_FIELD &f = x->field;
  u32 b = 0, p = 0;
  if (!(f.flags & kZEB_FIELD_UNIQUE) || !(record[f.offset + f.size] & kZEB_VALUE_SET) ||
      !ZEB_IDX_FIND_FIRST_BY_KEY(x, record + f.offset, &b, &p))
    return true;
  const char *name = reinterpret_cast<const char *>(f.name + 1);
  if (!_ZEB_IDX_MAKE_FIELD_UNIQUE(x, record))
    return fail("Conversion: a value clashes in a unique field", name, x->table);
  ZEB_LOG("Conversion: a clashing value made unique", name, zeb_get_u32(record), 0, kZEB_LOG_TABLE, x->table);
  return true;
}

// Every live record of the old table into the new one, with its head.
bool copy_records(Conversion &c) {
  ZEB_TABLE *old = c.old, *t = c.next;
  std::vector<u8> out(t->desc.recordSize);
  for (u32 n = 0; n < old->recordCount; ++n) {
    u8 *rec = _ZEB_DISK_LOAD_RECORD(old, n);
    if (!rec) return fail("Conversion: record not readable", nullptr, old);
    bool ok = true;
    if (!(zeb_get_u32(rec + kZEB_HEAD_FLAGS) & kZEB_REC_DELETED)) {
      std::fill(out.begin(), out.end(), 0);
      std::memcpy(out.data(), rec, kZEB_RECORD_HEAD_SIZE);
      out[kZEB_RECORD_HEAD_SIZE] = c.allPresent ? kZEB_VALUE_SET : rec[kZEB_RECORD_HEAD_SIZE];
      for (u16 k = 1; ok && k < old->desc.fieldCount; ++k) ok = carry_value(c, old->desc.fields[k], k, rec, out.data());
      for (ZEB_INDEX *x = t->indexes; ok && x; x = reinterpret_cast<ZEB_INDEX *>(x->links.next))
        ok = make_unique(x, out.data());
      u32 at = 0;
      ok = ok && _ZEB_DISK_SAVE_RECORD(t, out.data(), &at, true);
      for (ZEB_INDEX *x = t->indexes; ok && x; x = reinterpret_cast<ZEB_INDEX *>(x->links.next))
        if (!_ZEB_IDX_INSERT(x, out.data(), at, true))
          ok = fail("Conversion: record not indexed", reinterpret_cast<const char *>(x->field.name + 1), old);
    }
    MEM_DISPOSE_PTR(&rec);
    if (!ok) return false;
    zeb_progress_step(c.progress, n + 1, old->recordCount);
  }
  bool ok = true;
  for (ZEB_INDEX *x = t->indexes; x; x = reinterpret_cast<ZEB_INDEX *>(x->links.next)) ok = _ZEB_IDX_SAVE(x) && ok;
  _ZEB_DISK_CLOSE_FILES(t);
  return ok;
}

// The switch list: every staged file moves in; every other file of the old table goes.
std::vector<SwitchEntry> switch_entries(const FT_SPEC *tableFolder, const ZEB_TABLE *old) {
  std::vector<SwitchEntry> entries;
  FT_SPEC staging;
  if (!staging_of(tableFolder, &staging, false)) return entries;
  const std::vector<std::string> staged = files_of(&staging);
  for (const std::string &name : staged) {
    SwitchEntry e{.kind = kMoveIn, .name = {}};
    set_name(e.name, name);
    entries.push_back(e);
  }
  FT_SPEC settings;
  _ZEB_DISK_TABLE_FILE(old, ".prf", &settings);
  for (const std::string &name : files_of(tableFolder)) {
    if (!is_table_file(name) || std::find(staged.begin(), staged.end(), name) != staged.end()) continue;
    SwitchEntry e{.kind = kRemove, .name = {}};
    set_name(e.name, name);
    if (STR_COMPARE(e.name, settings.name) != 0) entries.push_back(e);
  }
  return entries;
}

// A relation of the old view, made again on the new table's field of the same id.
struct Relation {
  u32 fieldId, table, field, base;
};

std::vector<Relation> relations_of(const ZEB_TABLE *t) {
  std::vector<Relation> out;
  for (u16 k = 1; k < t->view.fieldCount; ++k) {
    const ZEB_FIELD &f = t->view.fields[k];
    if (f.relTable && f.relMarker == kZEB_FIELD_ID_RECORD) out.push_back({f.id, f.relTable, f.relField, f.relBase});
  }
  return out;
}

void relate_again(ZEB_BASE *base, ZEB_TABLE *t, const std::vector<Relation> &relations) {
  for (const Relation &r : relations) {
    if (!zeb_find_field(&t->view, r.fieldId)) continue;
    ZEB_BASE *rb = r.base ? ZEB_BASE_FIND(r.base) : base;
    if (!zeb_table_relate(t, r.fieldId, _ZEB_BASE_TABLE_FIND(rb, r.table), r.field, rb ? rb->id : 0))
      ZEB_LOG("Conversion: relation not made again", nullptr, r.fieldId, 0, kZEB_LOG_TABLE, t);
  }
}

bool has_alt_containers(const ZEB_TABLE *t) {
  if (!t->prefs.useAltLocation) return false;
  for (u16 k = 1; k < t->desc.fieldCount; ++k)
    if (t->desc.fields[k].type == kZEB_TYPE_CONTAINER) return true;
  return false;
}

// Builds the new table whole; the old one is untouched.
bool build(Conversion &c, const ZEB_DESC *newDesc) {
  if (!define_next(c, newDesc)) return false;
  Str255 title;
  STR_COPY(title, GETRESSTR(9200, kProgressTitle));
  STR_ADD(title, QXP(" - "));
  STR_ADD(title, c.old->desc.name);
  c.progress = zeb_progress_open(title);
  const bool ok = copy_records(c);
  zeb_progress_close(&c.progress);
  return ok;
}

}  // namespace

bool zeb_table_convert_recover(const FT_SPEC *tableFolder, bool readOnly) {
  FT_SPEC list = in_folder(tableFolder, kSwitchList);
  if (!FT_FILE_EXISTS(&list)) {
    if (!readOnly) remove_staging(tableFolder);  // a conversion that never switched: the old table stands
    return true;
  }
  std::vector<u8> data;
  std::vector<SwitchEntry> entries;
  if (!_ZEB_DISK_READ_ALL(&list, 1u << 20, &data) || !parse_list(data, &entries)) {
    ZEB_LOG("Damaged conversion list, table not mounted", nullptr, 0, -1, kZEB_LOG_GENERAL, nullptr);
    return false;
  }
  if (readOnly || !apply_switch(tableFolder, entries)) {
    ZEB_LOG("Conversion not finished, table not mounted", nullptr, 0, -1, kZEB_LOG_GENERAL, nullptr);
    return false;
  }
  ZEB_LOG("Conversion finished", nullptr, 0, 0, kZEB_LOG_GENERAL, nullptr);
  return true;
}

bool ZEB_BASE_TABLE_CONVERT(ZEB_BASE *base, u32 tableId, const ZEB_DESC *newDesc, ZEB_CONVERT_PROC converter,
                            bool allPresent, bool skipCursorCheck) {
  if (!base || !newDesc || !newDesc->fields || !_ZEB_BASE_TABLE_FIND(base, tableId)) return false;
  if (!zeb_job_run_until(base, [&] { return jobs_idle(base); })) return false;
  ZEB_TABLE *old = _ZEB_BASE_TABLE_FIND(base, tableId);
  if (!old) return false;
  if (!skipCursorCheck && cursors_open(base, tableId)) {
    if (zeb_ui().alert) zeb_ui().alert(kCursorsOpenAlert);
    return fail("Conversion refused: cursors are open on the table", nullptr, old);
  }
  if (old->readOnly || (old->desc.flags & kZEB_DESC_READ_ONLY))
    return fail("Conversion refused: read-only", nullptr, old);
  if (has_alt_containers(old))
    return fail("Conversion refused: container files kept in another location", nullptr, old);
  Conversion c{.base = base, .old = old, .next = nullptr, .converter = converter, .allPresent = allPresent,
               .progress = nullptr, .data = {}};
  FT_SPEC folder;
  FT_FSSpec_COPY(&old->folder, &folder);
  Str255 folderName;
  FT_DIRNAME_FROM_DIRID(&folder, folderName);
  if (!flush_old(old) || !build(c, newDesc)) {
    dispose_next(c);
    remove_staging(&folder);
    return fail("Conversion failed, the table is kept as it was", nullptr, old);
  }
  dispose_next(c);
  // The switch: the old table leaves service, the list is written in one step, the files move.
  const std::vector<SwitchEntry> entries = switch_entries(&folder, old);
  const std::vector<Relation> relations = relations_of(old);
  _ZEB_BASE_TABLE_UNMOUNT(base, old);
  const FT_SPEC list = in_folder(&folder, kSwitchList);
  const std::vector<u8> bytes = build_list(entries);
  if (!ZEB_FILE().replace(&list, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()))) {
    remove_staging(&folder);
    if (ZEB_TABLE *again = ZEB_BASE_TABLE_MOUNT(base, folderName)) relate_again(base, again, relations);
    ZEB_LOG("Conversion failed, the table is kept as it was", nullptr, tableId, -1, kZEB_LOG_GENERAL, nullptr);
    return false;
  }
  apply_switch(&folder, entries);  // what is left undone here is done by the mount
  base->tableListChanged = 1;
  ZEB_TABLE *converted = ZEB_BASE_TABLE_MOUNT(base, folderName);
  if (converted) relate_again(base, converted, relations);
  return converted != nullptr;
}
