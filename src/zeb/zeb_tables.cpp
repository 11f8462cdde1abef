// Table definition and drop.
#include "zeb_tables.h"

#include "qx_dirs.h"
#include "qx_str.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_file.h"
#include "zeb_index.h"

// Makes the table under a nonzero id the base does not have yet. The field, relation and end calls
// find the table by id in the base's list, so the link made here is what lets them work. A failure
// after the table record exists undoes the steps made so far and returns false.
bool ZEB_BASE_TABLE_CREATE_BEGIN(ZEB_BASE *base, ConstStringPtr name, u32 tableId) {
  if (!base || !name || !tableId) return false;
  if (_ZEB_BASE_TABLE_FIND(base, tableId)) {
    ZEB_LOG("Table id in use", nullptr, tableId, -1, kZEB_LOG_GENERAL, nullptr);
    return false;
  }
  ZEB_TABLE *t = _ZEB_BASE_TABLE_NEW(name, tableId);
  if (!t) return false;
  t->base = base;
  t->readOnly = base->readOnly;
  Str255 folderName;
  // The folder gets a copy of the name fit for a file name, while the table record was made with
  // the name as given; the two can differ.
  STR_COPY(folderName, name);
  FT_FIX_FILENAME(folderName);
  FT_SPEC folder;
  FT_INIT_SPEC(&folder);
  // The record head has to be field 0: the index made below takes fields[0], and
  // zeb_table_relate_stored starts at field 1 to pass over it.
  bool ok = _ZEB_BASE_FIELD_ADD(&t->desc, kZEB_FIELD_ID_RECORD, QXP("Record"), kZEB_TYPE_RECORD, 0,
                                kZEB_FIELD_RECORD_FLAGS);
  if (ok && !FT_GET_DIR_ID(&base->folder, folderName, &folder, true)) {
    ZEB_LOG_MESSAGE(QXP("Failed to create directory"), folderName, 0, -1, kZEB_LOG_GENERAL, nullptr);
    ok = false;
  }
  if (ok) {
    FT_FSSpec_COPY(&folder, &t->folder);
    FT_FSSpec_COPY(&folder, &t->containerFolder);
    MEM_LLD_LINK_END(t, &base->tables);
    if (!_ZEB_IDX_CREATE_EXT(t, &t->desc.fields[0], false, false)) {
      // Only this failure comes after the link, so only this one has to take the table off the
      // list before it is disposed of.
      MEM_LLD_UNLINK(t, &base->tables);
      ok = false;
    }
  }
  if (!ok) {
    while (t->indexes) _ZEB_IDX_DISPOSE(t->indexes);
    _ZEB_BASE_TABLE_DISPOSE(t);
  }
  return ok;
}

// True means that the field was added, not that it has an index: a failed index only costs the
// field its flag.
bool zeb_table_add_field(ZEB_TABLE *t, u32 fieldId, ConstStringPtr name, s16 type, u32 size, u32 flags) {
  if (!t || !name) return false;
  if (type == kZEB_TYPE_RELATION && !(flags & kZEB_FIELD_INDEXED)) {
    flags |= kZEB_FIELD_INDEXED;
    Str255 text;
    STR_COPY(text, QXP("Relation field needs index (Did it)... ("));
    STR_ADD(text, t->desc.name);
    STR_ADD(text, QXP(", field: "));
    STR_ADD(text, name);
    STR_ADD(text, QXP(")"));
    ZEB_LOG_MESSAGE(text, nullptr, 0, 0, kZEB_LOG_GENERAL, nullptr);
  }
  if (!_ZEB_BASE_FIELD_ADD(&t->desc, fieldId, name, type, size, flags)) return false;
  // The new field is the last one of the description.
  ZEB_FIELD &f = t->desc.fields[t->desc.fieldCount - 1];
  if (f.flags & kZEB_FIELD_INDEXED) {
    if (_ZEB_IDX_CREATE_EXT(t, &f, false, false)) {
      // A table not linked into a base has no list to mark as changed.
      if (t->base) t->base->tableListChanged = 1;
    } else {
      // The description must not claim an index that does not exist.
      f.flags &= ~kZEB_FIELD_INDEXED;
    }
  }
  return true;
}

bool ZEB_BASE_TABLE_CREATE_FIELD(ZEB_BASE *base, u32 tableId, u32 fieldId, ConstStringPtr name, s16 type, u32 size,
                                 u32 flags) {
  return zeb_table_add_field(_ZEB_BASE_TABLE_FIND(base, tableId), fieldId, name, type, size, flags);
}

// Changes type, size and layout in the view only; the stored field gets just the relation. All
// lookups come before the first write, so false leaves both descriptions as they were. Saving is
// left to the caller.
bool zeb_table_relate(ZEB_TABLE *t, u32 fieldId, ZEB_TABLE *related, u32 relatedFieldId, u32 relatedBaseId) {
  ZEB_FIELD *f = t && related ? _ZEB_BASE_FIELD_FIND(&t->view, fieldId) : nullptr;
  if (!f) return false;
  ZEB_FIELD *rf = relatedFieldId ? _ZEB_BASE_FIELD_FIND(&related->desc, relatedFieldId) : nullptr;
  if (relatedFieldId && !rf) return false;
  // The stored field keeps the relation too, so that opening the base makes it again.
  for (ZEB_FIELD *g : {f, _ZEB_BASE_FIELD_FIND(&t->desc, fieldId)}) {
    if (!g) continue;
    g->relTable = related->desc.tableId;
    g->relMarker = kZEB_FIELD_ID_RECORD;
    g->relField = relatedFieldId;
    g->relBase = relatedBaseId;
  }
  // A lookup of the record head holds a 4-byte record id; any other takes the type and size of the
  // related field.
  if (!rf || rf->type == kZEB_TYPE_RECORD) {
    f->type = kZEB_TYPE_RELATION;
    f->size = 4;
  } else {
    f->type = rf->type;
    f->size = rf->size;
  }
  // A missing index is only logged; the relation is made all the same.
  if (rf && !(rf->flags & kZEB_FIELD_INDEXED)) {
    Str255 text;
    STR_COPY(text, QXP("Relation field has no index... ("));
    STR_ADD(text, related->desc.name);
    STR_ADD(text, QXP(", field: "));
    STR_ADD(text, rf->name);
    STR_ADD(text, QXP(")"));
    ZEB_LOG_MESSAGE(text, nullptr, 0, 0, kZEB_LOG_GENERAL, nullptr);
  }
  t->desc.flags |= kZEB_DESC_VIEW;
  t->view.flags |= kZEB_DESC_VIEW;
  // The view is laid out again: a related field carries the related record's id before its value.
  u32 offset = 0;
  for (u16 k = 0; k < t->view.fieldCount; ++k) {
    ZEB_FIELD &v = t->view.fields[k];
    if (v.relTable && v.relMarker == kZEB_FIELD_ID_RECORD) {
      v.flags |= kZEB_FIELD_RELATION_ID;
      offset += 4;
    }
    v.offset = offset;
    offset += v.size + 1;
  }
  t->view.recordSize = offset;
  return true;
}

bool ZEB_BASE_TABLE_CREATE_RELATION(ZEB_BASE *base, u32 tableId, u32 fieldId, u32 relatedTableId, u32 relatedFieldId,
                                    u32 relatedBaseId) {
  ZEB_BASE *other = relatedBaseId ? ZEB_BASE_FIND(relatedBaseId) : base;
  if (!other) return false;
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, tableId);
  if (!zeb_table_relate(t, fieldId, _ZEB_BASE_TABLE_FIND(other, relatedTableId), relatedFieldId, other->id))
    return false;
  // On a read-only table the relation holds in memory only, and that counts as success.
  return t->readOnly || _ZEB_DISK_SAVE_DESC(t);
}

void zeb_table_relate_stored(ZEB_BASE *base, ZEB_TABLE *t, u32 onlyBase) {
  if (!t) return;
  // Stored and view fields are paired by index, so both lists must have the same order.
  for (u16 k = 1; k < t->desc.fieldCount && k < t->view.fieldCount; ++k) {
    const ZEB_FIELD f = t->desc.fields[k];
    // With onlyBase set, a relation stored with base id 0 is passed over too.
    if (!f.relTable || f.relMarker != kZEB_FIELD_ID_RECORD || (onlyBase && f.relBase != onlyBase)) continue;
    ZEB_BASE *rb = f.relBase ? ZEB_BASE_FIND(f.relBase) : base;
    ZEB_TABLE *related = rb ? _ZEB_BASE_TABLE_FIND(rb, f.relTable) : nullptr;
    if (zeb_table_relate(t, f.id, related, f.relField, f.relBase)) continue;
    // Without its related table the field is shown as stored; the stored relation stays for
    // an opening that finds the table.
    ZEB_FIELD &v = t->view.fields[k];
    v.relTable = v.relMarker = v.relField = v.relBase = 0;
    ZEB_LOG("Relation not made: the related table or field is missing", reinterpret_cast<const char *>(f.name + 1),
            f.relTable, 0, kZEB_LOG_TABLE, t);
  }
}

// Copies the finished description to the view, so fields must be added before this call. Each step
// runs even when an earlier one failed, and the result reports the failure; the table stays in the
// list either way.
bool ZEB_BASE_TABLE_CREATE_END(ZEB_BASE *base, u32 tableId) {
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, tableId);
  if (!t) return false;
  bool ok = _ZEB_DISK_SAVE_DESC(t);
  _ZEB_BASE_DESC_CLEAR(&t->view);
  ok = _ZEB_BASE_DESC_COPY(&t->desc, &t->view) && ok;
  t->prefs.option8 = 1;
  _ZEB_DISK_LOAD_PREF(t);
  _ZEB_BASE_TABLE_APPLY_PREFS(t);
  ok = _ZEB_DISK_MOUNT_RECORD_FILE(t) && ok;
  MEM_DISPOSE_PTR(&t->recordBuffer);
  // Sized by the stored description, not by the view, whose records can be longer.
  t->recordBuffer = static_cast<u8 *>(MEM_NEW_PTR(t->desc.recordSize, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  base->tableListChanged = 1;
  return ok && t->recordBuffer;
}

void _ZEB_BASE_TABLE_DROP(ZEB_TABLE *t) {
  if (!t || !t->base) return;
  _ZEB_DISK_CLOSE_FILES(t);
  for (const char *ext : {".dat", ".del", ".ixl"}) {
    FT_SPEC spec;
    _ZEB_DISK_TABLE_FILE(t, ext, &spec);
    ZEB_FILE().remove(&spec);
  }
  while (ZEB_INDEX *x = t->indexes) {
    FT_SPEC directory, data;
    // Both names are made from the index record, so they must be taken before it is disposed of;
    // its files are removed after that. The loop ends because each disposal takes the index off
    // the table's list.
    _ZEB_IDX_MAKE_NAME(x, 0, &directory);
    _ZEB_IDX_MAKE_NAME(x, 1, &data);
    _ZEB_IDX_DISPOSE(x);
    ZEB_FILE().remove(&directory);
    ZEB_FILE().remove(&data);
  }
  _ZEB_BASE_TABLE_UNMOUNT(t->base, t);
}
