// Bases, tables and field descriptions.
#include "zeb_base.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cls_client.h"
#include "fs.h"
#include "qx_core.h"
#include "qx_files_io.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "zeb_cls.h"
#include "zeb_common.h"
#include "zeb_container.h"
#include "zeb_disk.h"
#include "zeb_file.h"
#include "zeb_index.h"
#include "zeb_index_log.h"
#include "zeb_jobs.h"
#include "zeb_resultset.h"
#include "zeb_tables.h"
#include "zeb_views.h"

ZEB_BASE *gBASES = nullptr;

namespace {

// Value sizes by type; 0: the definition gives the size (blob).
constexpr u32 kTypeSizes[] = {
    /* 1 relation */ 4,  /* 2 ulong */ 4,    /* 3 hexlong */ 4, /* 4 ushort */ 2,    /* 5 long */ 4,
    /* 6 short */ 2,     /* 7 float */ 4,    /* 8 str15 */ 16,  /* 9 str31 */ 32,    /* 10 str63 */ 64,
    /* 11 str255 */ 256, /* 12 password */ 16, /* 13 address */ 456, /* 14 file spec */ 522, /* 15 blob */ 0,
    /* 16 bool */ 1,     /* 17 date */ 4,    /* 18 time */ 4,   /* 19 time stamp */ 8, /* 20 duration */ 16,
    /* 21 access */ 4,   /* 22 record */ 24, /* 23 container */ 96, /* 24 schedule */ 1364, /* 25 synchro */ 12,
    /* 26 double */ 8,
};
static_assert(std::size(kTypeSizes) == kZEB_TYPE_LAST);

// Table defaults.
constexpr u32 kDefaultSaveDelay = 10;
constexpr u32 kDefaultFlushDelay = 120;
constexpr u32 kDefaultIndexCache = 8388608;
constexpr u32 kDefaultIndexBlock = 16384;
constexpr u32 kDefaultKeepOpen = 5;
// An index unloads after this when the flush delay is 0.
constexpr u32 kIndexFlushFallback = 10;
// Base idle: the cache counters are halved past this, and the timer runs this many ticks.
constexpr u32 kCacheCounterLimit = 100;
constexpr s32 kIdleTicks = 30;
// How long the server has to list its tables.
constexpr u32 kListTablesSeconds = 60;

ZEB_TABLE *next_table(const ZEB_TABLE *t) { return reinterpret_cast<ZEB_TABLE *>(t->links.next); }
ZEB_INDEX *next_index(const ZEB_INDEX *i) { return reinterpret_cast<ZEB_INDEX *>(i->links.next); }
ZEB_BASE *next_base(const ZEB_BASE *b) { return reinterpret_cast<ZEB_BASE *>(b->links.next); }

void set_flag(u32 *flags, u32 bit, bool on) { *flags = on ? (*flags | bit) : (*flags & ~bit); }

// Brings a timer forward by the seconds a delay was lowered.
void bring_forward(QX_TIMER *timer, u32 oldDelay, u32 newDelay) {
  if (timer && newDelay < oldDelay) QX_TIMER_OFFSET(timer, 0, -s32(oldDelay - newDelay));
}

}  // namespace

// ---- stored forms -------------------------------------------------------------------------

void ZEB_DESC_ENCODE(const ZEB_DESC *desc, u8 out[kZEB_DESC_SIZE], bool big) {
  bytes::FixedWriter w(out, kZEB_DESC_SIZE);
  auto u32_ = [&](u32 v) { big ? w.u32_be(v) : w.u32_le(v); };
  u32_(desc->tableId);
  u32_(desc->flags);
  u32_(desc->recordSize);
  big ? w.u16_be(desc->fieldCount) : w.u16_le(desc->fieldCount);
  w.zeros(2 + 4);  // alignment, the field array pointer
  w.pstring_field(desc->name, sizeof desc->name);
}

void ZEB_DESC_DECODE(const u8 in[kZEB_DESC_SIZE], ZEB_DESC *desc, bool big) {
  bytes::Reader r(in, kZEB_DESC_SIZE);
  auto u32_ = [&] { return big ? r.u32_be() : r.u32_le(); };
  desc->tableId = u32_();
  desc->flags = u32_();
  desc->recordSize = u32_();
  desc->fieldCount = big ? r.u16_be() : r.u16_le();
  r.skip(2 + 4);
  desc->fields = nullptr;
  r.pstring_slot(desc->name, sizeof desc->name);
}

void ZEB_FIELD_ENCODE(const ZEB_FIELD *f, u8 out[kZEB_FIELD_SIZE], bool big) {
  bytes::FixedWriter w(out, kZEB_FIELD_SIZE);
  auto u32_ = [&](u32 v) { big ? w.u32_be(v) : w.u32_le(v); };
  big ? w.s16_be(f->type) : w.s16_le(f->type);
  w.zeros(2);
  for (u32 v : {f->offset, f->size, f->flags, f->id, f->relTable, f->relMarker, f->relField, f->relBase}) u32_(v);
  w.pstring_field(f->name, sizeof f->name);
  w.zeros(4);  // the compare callback
}

void ZEB_FIELD_DECODE(const u8 in[kZEB_FIELD_SIZE], ZEB_FIELD *f, bool big) {
  bytes::Reader r(in, kZEB_FIELD_SIZE);
  auto u32_ = [&] { return big ? r.u32_be() : r.u32_le(); };
  f->type = big ? r.s16_be() : r.s16_le();
  r.skip(2);
  for (u32 *v : {&f->offset, &f->size, &f->flags, &f->id, &f->relTable, &f->relMarker, &f->relField, &f->relBase})
    *v = u32_();
  r.pstring_slot(f->name, sizeof f->name);
  f->compare = nullptr;
}

void ZEB_TABLE_PREFS_DEFAULTS(ZEB_TABLE_PREFS *p) {
  std::memset(p, 0, sizeof *p);
  p->saveDelay = kDefaultSaveDelay;
  p->flushDelay = kDefaultFlushDelay;
  p->indexCacheBytes = kDefaultIndexCache;
  p->indexBlockBytes = kDefaultIndexBlock;
  p->option8 = 1;
  p->keepOpen = kDefaultKeepOpen;
}

void ZEB_TABLE_PREFS_ENCODE(const ZEB_TABLE_PREFS *p, u8 out[kZEB_TABLE_PREFS_SIZE], bool big) {
  bytes::FixedWriter w(out, kZEB_TABLE_PREFS_SIZE);
  auto u32_ = [&](u32 v) { big ? w.u32_be(v) : w.u32_le(v); };
  for (u32 v : {p->saveDelay, p->flushDelay, p->indexCacheBytes, p->recordCacheBytes, p->indexBlockBytes}) u32_(v);
  w.u8_(p->option8);
  w.bytes(p->kept21, sizeof p->kept21);
  w.u8_(p->readOnly);
  w.u8_(p->option100);
  w.u8_(p->enciphered);
  w.u8_(p->kept495);
  u8 *alt = w.reserve(kFT_SPEC_EXT_SIZE);
  if (alt) FT_SPEC_EXT_ENCODE(&p->altLocation, alt, big ? kFT_SPEC_BIG_ENDIAN : kFT_SPEC_LITTLE_ENDIAN);
  w.u8_(p->useAltLocation);
  w.u8_(p->noFreeList);
  w.bytes(p->kept1222, sizeof p->kept1222);
  u32_(p->keepOpen);
  w.bytes(p->kept1292, sizeof p->kept1292);
  u32_(p->recordWriteDelay);
}

void ZEB_TABLE_PREFS_DECODE(const u8 in[kZEB_TABLE_PREFS_SIZE], ZEB_TABLE_PREFS *p, bool big) {
  bytes::Reader r(in, kZEB_TABLE_PREFS_SIZE);
  auto u32_ = [&] { return big ? r.u32_be() : r.u32_le(); };
  for (u32 *v : {&p->saveDelay, &p->flushDelay, &p->indexCacheBytes, &p->recordCacheBytes, &p->indexBlockBytes})
    *v = u32_();
  p->option8 = r.u8_();
  r.bytes(p->kept21, sizeof p->kept21);
  p->readOnly = r.u8_();
  p->option100 = r.u8_();
  p->enciphered = r.u8_();
  p->kept495 = r.u8_();
  if (const u8 *alt = r.take(kFT_SPEC_EXT_SIZE))
    FT_SPEC_EXT_DECODE(alt, &p->altLocation, big ? kFT_SPEC_BIG_ENDIAN : kFT_SPEC_LITTLE_ENDIAN);
  p->useAltLocation = r.u8_();
  p->noFreeList = r.u8_();
  r.bytes(p->kept1222, sizeof p->kept1222);
  p->keepOpen = u32_();
  r.bytes(p->kept1292, sizeof p->kept1292);
  p->recordWriteDelay = u32_();
}

// ---- finds ------------------------------------------------------------------------------

ZEB_BASE *ZEB_BASE_GET_LIST() { return gBASES; }

ZEB_BASE *ZEB_BASE_FIND(u32 baseId) {
  for (ZEB_BASE *b = gBASES; b; b = next_base(b))
    if (b->id == baseId) return b;
  return nullptr;
}

ZEB_TABLE *_ZEB_BASE_TABLE_FIND(ZEB_BASE *base, u32 tableId) {
  if (!base) return nullptr;
  for (ZEB_TABLE *t = base->tables; t; t = next_table(t))
    if (t->desc.tableId == tableId) return t;
  Str255 id;
  ZEB_FOURCC_TEXT(tableId, id);
  ZEB_LOG_MESSAGE(QXP("Table not found"), id, 0, 0, kZEB_LOG_GENERAL, nullptr);
  return nullptr;
}

ZEB_INDEX *_ZEB_BASE_TABLE_FIND_INDEX(ZEB_TABLE *table, u32 fieldId) {
  for (ZEB_INDEX *i = table ? table->indexes : nullptr; i; i = next_index(i))
    if (i->field.id == fieldId) return i;
  return nullptr;
}

ZEB_FIELD *ZEB_BASE_TABLE_FIELD_GET(ZEB_BASE *base, u32 tableId, u32 fieldId) {
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, tableId);
  return t ? _ZEB_BASE_FIELD_FIND(&t->desc, fieldId) : nullptr;
}

ZEB_FIELD *zeb_find_field(ZEB_DESC *desc, u32 fieldId) {
  for (u16 i = 0; desc && desc->fields && i < desc->fieldCount; ++i)
    if (desc->fields[i].id == fieldId) return &desc->fields[i];
  return nullptr;
}

ZEB_FIELD *_ZEB_BASE_FIELD_FIND(ZEB_DESC *desc, u32 fieldId) {
  if (!desc) return nullptr;
  if (ZEB_FIELD *f = zeb_find_field(desc, fieldId)) return f;
  Str255 detail, name;
  ZEB_FOURCC_TEXT(fieldId, detail);
  STR_ADD(detail, QXP(" in "));
  STR_COPY_MAX(name, desc->name, 63);
  STR_ADD(detail, name);
  ZEB_LOG_MESSAGE(QXP("Field not found"), detail, 0, 0, kZEB_LOG_GENERAL, nullptr);
  return nullptr;
}

// ---- fields -----------------------------------------------------------------------------

bool _ZEB_BASE_FIELD_SIZE_BY_TYPE(s16 type, u32 *size) {
  if (type < kZEB_TYPE_FIRST || type > kZEB_TYPE_LAST || !kTypeSizes[type - kZEB_TYPE_FIRST]) return false;
  *size = kTypeSizes[type - kZEB_TYPE_FIRST];
  return true;
}

u32 _ZEB_BASE_FIELD_LIMIT_SIZE(s16 type, u8 *value, u32 size) {
  switch (type) {
    case kZEB_TYPE_RELATION:
    case kZEB_TYPE_RECORD:
    case kZEB_TYPE_SYNCHRO:
      return 4;
    case kZEB_TYPE_STR15:
    case kZEB_TYPE_STR31:
    case kZEB_TYPE_STR63:
    case kZEB_TYPE_PASSWORD: {
      const u8 capacity = u8(kTypeSizes[type - kZEB_TYPE_FIRST] - 1);
      if (value[0] <= capacity) return u32(value[0]) + 1;
      value[0] = capacity;
      return size;
    }
    case kZEB_TYPE_STR255:
      return u32(value[0]) + 1;
    default:
      return size;
  }
}

bool _ZEB_BASE_FIELD_ADD(ZEB_DESC *desc, u32 fieldId, ConstStringPtr name, s16 type, u32 size, u32 flags) {
  if (!desc) return false;
  if (size == 0 && !_ZEB_BASE_FIELD_SIZE_BY_TYPE(type, &size)) return false;
  const u32 count = desc->fieldCount;
  if (count == 0xFFFF || !MEM_DB_ADD_AT_END(&desc->fields, sizeof(ZEB_FIELD), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) {
    ZEB_LOG_NO_MEMORY(kZEB_FIELD_SIZE);
    return false;
  }
  ZEB_FIELD &f = desc->fields[count];
  f = ZEB_FIELD{};
  if (count) {
    const ZEB_FIELD &last = desc->fields[count - 1];
    f.offset = last.offset + last.size + 1;
  }
  f.type = type;
  f.size = size;
  f.flags = flags | (type == kZEB_TYPE_CONTAINER ? u32(kZEB_FIELD_CONTAINER) : 0u);
  f.id = fieldId;
  STR_COPY_MAX(f.name, name, 31);
  desc->fieldCount = u16(count + 1);
  desc->recordSize += size + 1;
  return true;
}

void _ZEB_BASE_DESC_CLEAR(ZEB_DESC *desc) {
  MEM_DISPOSE_PTR(&desc->fields);
  desc->fieldCount = 0;
}

bool _ZEB_BASE_DESC_COPY(const ZEB_DESC *from, ZEB_DESC *to) {
  *to = *from;
  to->fields = nullptr;
  if (!from->fields || !from->fieldCount) return true;
  const u32 bytes = u32(from->fieldCount) * u32(sizeof(ZEB_FIELD));
  to->fields = static_cast<ZEB_FIELD *>(MEM_COPY_MEM(from->fields, bytes, kMEM_FLAG_ALLOC));
  if (!to->fields) {
    to->fieldCount = 0;
    ZEB_LOG_NO_MEMORY(bytes);
    return false;
  }
  return true;
}

// ---- table life -------------------------------------------------------------------------

ZEB_TABLE *_ZEB_BASE_TABLE_NEW(ConstStringPtr name, u32 tableId) {
  auto *t = static_cast<ZEB_TABLE *>(MEM_NEW_PTR(sizeof(ZEB_TABLE), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!t) {
    ZEB_LOG("Out of memory", "table", 0, -1, kZEB_LOG_GENERAL, nullptr);
    return nullptr;
  }
  STR_COPY_MAX(t->desc.name, name, 63);
  t->desc.tableId = tableId;
  ZEB_TABLE_PREFS_DEFAULTS(&t->prefs);
  FT_INIT_SPEC(&t->folder);
  FT_INIT_SPEC(&t->containerFolder);
  t->flushTimer = QX_TIMER_NEW();
  t->recordFileTimer = QX_TIMER_NEW();
  t->freeFileTimer = QX_TIMER_NEW();
  if (!t->flushTimer || !t->recordFileTimer || !t->freeFileTimer) {
    ZEB_LOG("Out of memory", "table", 0, -1, kZEB_LOG_GENERAL, nullptr);
    _ZEB_BASE_TABLE_DISPOSE(t);
    return nullptr;
  }
  return t;
}

void _ZEB_BASE_TABLE_DISPOSE(ZEB_TABLE *table) {
  if (!table) return;
  for (u32 i = 0; table->cacheSlots && i < table->cacheCount; ++i) MEM_DISPOSE_PTR(&table->cacheSlots[i].record);
  MEM_DISPOSE_PTR(&table->cacheSlots);
  table->cacheCount = 0;
  _ZEB_DISK_CLOSE_FILES(table);
  MEM_DISPOSE_PTR(&table->recordBuffer);
  _ZEB_BASE_DESC_CLEAR(&table->desc);
  _ZEB_BASE_DESC_CLEAR(&table->view);
  QX_TIMER_KILL(&table->flushTimer);
  QX_TIMER_KILL(&table->recordFileTimer);
  QX_TIMER_KILL(&table->freeFileTimer);
  zeb_ilog_dispose(table);
  MEM_DISPOSE_PTR(&table);
}

void _ZEB_BASE_TABLE_UNMOUNT(ZEB_BASE *base, ZEB_TABLE *table) {
  if (!base || !table) return;
  // Records first, then the indexes that describe them, flushed together.
  _ZEB_DISK_CACHE_SAVE(table);
  zeb_idx_save_all(table);
  _ZEB_DISK_CLOSE_FILES(table);
  while (table->indexes) _ZEB_IDX_DISPOSE(table->indexes);
  MEM_LLD_UNLINK(table, &base->tables);
  _ZEB_BASE_TABLE_DISPOSE(table);
  base->tableListChanged = 1;
}

bool ZEB_BASE_TABLE_UNMOUNT(ZEB_BASE *base, u32 tableId) {
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, tableId);
  if (!t) return false;
  _ZEB_BASE_TABLE_UNMOUNT(base, t);
  return true;
}

void _ZEB_BASE_TABLE_APPLY_PREFS(ZEB_TABLE *table) {
  if (!table) return;
  ZEB_TABLE_PREFS &p = table->prefs;
  if (p.useAltLocation && FT_FSPEC_RESOLVE(&p.altLocation)) {
    FT_FSSpec_COPY(&p.altLocation.spec, &table->containerFolder);
  } else {
    FT_FSSpec_COPY(&table->folder, &table->containerFolder);
    p.useAltLocation = 0;
  }
  _ZEB_DISK_CACHE_CREATE(table, p.recordCacheBytes);
  for (ZEB_DESC *d : {&table->desc, &table->view}) {
    set_flag(&d->flags, kZEB_DESC_READ_ONLY, p.readOnly);
    set_flag(&d->flags, kZEB_DESC_OPTION_100, p.option100);
    set_flag(&d->flags, kZEB_DESC_OPTION_8, p.option8);
    set_flag(&d->flags, kZEB_DESC_ENCIPHERED, p.enciphered);
  }
  for (ZEB_INDEX *i = table->indexes; i; i = next_index(i)) {
    i->saveDelay = p.saveDelay;
    i->unloadDelay = p.flushDelay ? p.flushDelay : kIndexFlushFallback;
  }
  if (table->base) table->base->tableListChanged = 1;
}

// ---- settings ---------------------------------------------------------------------------

bool ZEB_BASE_TABLE_SET_PROPERTY(ZEB_BASE *base, u32 tableId, s16 property, const u32 *valuePtr, u32 value,
                                 bool save) {
  if (property < kZEB_TABLE_PROP_REC_CACHE || property > kZEB_TABLE_PROP_NO_FREE_LIST) return false;
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, tableId);
  if (!t) return false;
  if (valuePtr) value = *valuePtr;
  ZEB_TABLE_PREFS &p = t->prefs;
  switch (property) {
    case kZEB_TABLE_PROP_REC_CACHE:
      if (!_ZEB_DISK_CACHE_CREATE(t, value)) return false;
      p.recordCacheBytes = value;
      break;
    case kZEB_TABLE_PROP_IDX_CACHE:
      p.indexCacheBytes = value;
      break;
    case kZEB_TABLE_PROP_IDX_BLOK:
      p.indexBlockBytes = value;
      for (ZEB_INDEX *i = t->indexes; i; i = next_index(i)) _ZEB_IDX_SET_MAX_BLOK_SIZE(i, value);
      break;
    case kZEB_TABLE_PROP_SAVE_DELAY:
      if (t->flushPending) bring_forward(t->flushTimer, p.saveDelay, value);
      for (ZEB_INDEX *i = t->indexes; i; i = next_index(i)) {
        for (u32 k = 0; k < i->blockCount; ++k)
          if (i->blocks[k] && i->blocks[k]->entries) bring_forward(i->blocks[k]->saveTimer, p.saveDelay, value);
        i->saveDelay = value;
      }
      p.saveDelay = value;
      break;
    case kZEB_TABLE_PROP_FLUSH_DELAY:
      for (ZEB_INDEX *i = t->indexes; i; i = next_index(i)) {
        for (u32 k = 0; k < i->blockCount; ++k)
          if (i->blocks[k] && i->blocks[k]->entries) bring_forward(i->blocks[k]->unloadTimer, p.flushDelay, value);
        i->unloadDelay = value ? value : kIndexFlushFallback;
      }
      p.flushDelay = value;
      break;
    case kZEB_TABLE_PROP_KEEP_OPEN:
      if (t->recordFile) bring_forward(t->recordFileTimer, p.keepOpen, value);
      if (t->freeFile) bring_forward(t->freeFileTimer, p.keepOpen, value);
      p.keepOpen = value;
      break;
    case kZEB_TABLE_PROP_NO_FREE_LIST:
      p.noFreeList = value ? 1 : 0;
      break;
  }
  if (save && !t->readOnly) return _ZEB_DISK_SAVE_PREF(t);
  return true;
}

bool ZEB_BASE_TABLE_SET_CACHE_SIZE(ZEB_BASE *base, u32 tableId, u32 bytes) {
  return ZEB_BASE_TABLE_SET_PROPERTY(base, tableId, kZEB_TABLE_PROP_REC_CACHE, nullptr, bytes, true);
}

bool ZEB_BASE_TABLE_SET_FLAGS(ZEB_BASE *base, u32 tableId, u32 flags, u32 mask) {
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, tableId);
  if (!t) return false;
  mask &= kZEB_DESC_SETTABLE;
  const u32 result = (t->desc.flags & ~mask) | (flags & mask);
  t->desc.flags = result;
  t->view.flags = result;
  return true;
}

// ---- base idle --------------------------------------------------------------------------

bool _ZEB_BASE_IDLE(ZEB_BASE *base) {
  if (!base) return false;
  const bool busy = _ZEB_JOB_IDLE_ALL(base);
  _ZEB_BASE_OPEN_CURSOR_PURGE(base);
  _ZEB_BASE_BACKUP_IF_DUE(base);
  if (QX_TIMER_EXPIRED(base->idleTimer)) {
    if (base->cacheHits + base->cacheMisses > kCacheCounterLimit) {
      base->cacheHits >>= 1;
      base->cacheMisses >>= 1;
    }
    if (base->idleTimer) QX_TIMER_MARK(base->idleTimer, kIdleTicks, 0);
    base->statisticsDue = 1;
  }
  // Housekeeping that must not wait for a window: files, cache flushes, index saves.
  for (ZEB_TABLE *t = base->tables; t; t = next_table(t)) {
    _ZEB_DISK_IDLE(t);
    for (ZEB_INDEX *i = t->indexes; i; i = next_index(i)) _ZEB_IDX_IDLE(i);
  }
  ++base->idlePasses;
  return busy;
}

bool zeb_base_commit(ZEB_BASE *base) {
  if (!base) return false;
  bool ok = true;
  for (ZEB_TABLE *t = base->tables; t; t = next_table(t)) {
    // The indexes need no save: the index log names every slot changed since they were saved
    // and, flushed alone, holds these records until the record file is next flushed (or,
    // without a log, the records are flushed and the directories went, flushed, before the
    // first change), so a mount after a power cut brings records and indexes back together.
    ok = _ZEB_DISK_CACHE_SAVE(t) && _ZEB_DISK_SYNC_RECORDS(t) && ok;
  }
  return ok;
}

// ---- table list ---------------------------------------------------------------------------

ZEB_TABLE_INFO *_ZEB_LIST_TABLES_PARSE(const u8 *data, u32 size, u16 *count) {
  *count = 0;
  const u32 n = std::min<u32>(data ? size / kZEB_TABLE_INFO_SIZE : 0, 0xFFFF);
  if (!n) return nullptr;
  auto *list = static_cast<ZEB_TABLE_INFO *>(MEM_NEW_PTR(n * u32(sizeof(ZEB_TABLE_INFO)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!list) {
    ZEB_LOG_NO_MEMORY(n * u32(sizeof(ZEB_TABLE_INFO)));
    return nullptr;
  }
  bytes::Reader r(data, size);
  for (u32 i = 0; i < n; ++i) {
    list[i].baseId = r.u32_be();
    list[i].tableId = r.u32_be();
    r.pstring_slot(list[i].name, sizeof list[i].name);
  }
  *count = u16(n);
  return list;
}

ZEB_TABLE_INFO *ZEB_LIST_TABLES(u32 baseId, CLS_CLIENT *client, u16 *count) {
  *count = 0;
  if (client) {
    u8 request[4];
    bytes::put_u32_be(request, baseId);
    bool timedOut = false;
    u32 code = 0, size = 0;
    void *reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kZEB_CLS_LIST_TABLES, request, sizeof request,
                                                    kZEB_CLS_TABLE_LIST, kZEB_CLS_TABLE_LIST, &timedOut, &code,
                                                    kListTablesSeconds, false, &size);
    ZEB_TABLE_INFO *list = _ZEB_LIST_TABLES_PARSE(static_cast<const u8 *>(reply), reply ? size : 0, count);
    MEM_DISPOSE_PTR(&reply);
    return list;
  }
  u32 n = 0;
  for (ZEB_BASE *b = gBASES; b; b = next_base(b))
    if (!baseId || b->id == baseId) n += MEM_LLD_COUNT(b->tables);
  n = std::min<u32>(n, 0xFFFF);
  if (!n) return nullptr;
  auto *list = static_cast<ZEB_TABLE_INFO *>(MEM_NEW_PTR(n * u32(sizeof(ZEB_TABLE_INFO)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!list) {
    ZEB_LOG_NO_MEMORY(n * u32(sizeof(ZEB_TABLE_INFO)));
    return nullptr;
  }
  u32 i = 0;
  for (ZEB_BASE *b = gBASES; b && i < n; b = next_base(b)) {
    if (baseId && b->id != baseId) continue;
    for (ZEB_TABLE *t = b->tables; t && i < n; t = next_table(t), ++i) {
      list[i].baseId = b->id;
      list[i].tableId = t->desc.tableId;
      STR_COPY_MAX(list[i].name, t->desc.name, 63);
    }
  }
  *count = u16(n);
  return list;
}

// ---- opening and creating -------------------------------------------------------------------

namespace {

void base_idle_hook(void *base) { _ZEB_BASE_IDLE(static_cast<ZEB_BASE *>(base)); }

// The files a mount reads: the description, the settings, the record file's header, each
// index's directory (a large one's head only) and the free list, one after the other. Asked of the system together, all
// before the description is read, their reads from the disk overlap instead of waiting one by
// one. The directories are known by their ending, not yet by the names the description gives
// them: a stray one is only read ahead. Advice only.
void will_need_mount_files(const FT_SPEC *folder, ConstStringPtr tableName) {
  constexpr u64 kWhole = 1u << 20, kHead = 4096;
  std::vector<FT_SPEC> specs;
  std::vector<ZEB_FILE_HEAD> heads;
  specs.reserve(5);
  for (const char *ext : {".des", ".prf", ".dat", ".del", ".ixl"}) {
    FT_SPEC &s = specs.emplace_back();
    FT_FSSpec_COPY(folder, &s);
    STR_COPY_MAX(s.name, tableName, s16(255 - std::strlen(ext)));
    STR_ADD(s.name, QXP(ext));
    FT_FIX_FILENAME(s.name);
    heads.push_back({&s, std::strcmp(ext, ".dat") == 0 ? kHead : kWhole});
  }
  zeb_file_will_need_heads(heads.data(), heads.size(), kIndexDirectoryEnding, kIndexDirectoryWholeBytes, kHead);
}

bool read_description(const FT_SPEC *folder, ConstStringPtr folderName, ZEB_DESC *desc) {
  FT_SPEC spec;
  FT_FSSpec_COPY(folder, &spec);
  STR_COPY_MAX(spec.name, folderName, 251);
  STR_ADD(spec.name, QXP(".des"));
  FT_FIX_FILENAME(spec.name);
  will_need_mount_files(folder, folderName);
  std::vector<u8> data;
  const char *why = "the file cannot be read";
  if (!_ZEB_DISK_READ_ALL(&spec, kZEB_DESC_FILE_LIMIT, &data) ||
      !_ZEB_DISK_PARSE_DESC(data.data(), data.size(), desc, &why)) {
    _ZEB_BASE_DESC_CLEAR(desc);
    // A folder without a description file is no table of the base (a backup, a user's own).
    // Asked only here: a table's mount reads the file at once, which tells as much.
    if (!FT_FILE_EXISTS(&spec)) return false;
    Str255 detail;
    STR_COPY(detail, folderName);
    STR_ADD(detail, QXP(": "));
    STR_ADD_MAX(detail, QXP(why), 255);
    ZEB_LOG_MESSAGE(QXP("Damaged description file, table not mounted"), detail, 0, -1, kZEB_LOG_GENERAL, nullptr);
    return false;
  }
  Str255 expected;
  STR_COPY(expected, desc->name);
  FT_FIX_FILENAME(expected);
  if (STR_COMPARE_CASE(expected, folderName) != 0) {
    ZEB_LOG_MESSAGE(QXP("Description names another table, table not mounted"), folderName, 0, -1,
                    kZEB_LOG_GENERAL, nullptr);
    _ZEB_BASE_DESC_CLEAR(desc);
    return false;
  }
  return true;
}

// The record-id index first, then one per indexed field. One that does not load from its files
// starts empty: it is rebuilt once the log's replay has reached the others (a rebuild before it
// would change the indexes with the log not yet on, which drops the directories of the ones
// made before it, and their replay with them).
bool create_indexes(ZEB_TABLE *t) {
  for (u16 i = 0; i < t->desc.fieldCount; ++i)
    if ((i == 0 || (t->desc.fields[i].flags & kZEB_FIELD_INDEXED)) &&
        !_ZEB_IDX_CREATE_EXT(t, &t->desc.fields[i], false, false))
      return false;
  return true;
}

// The records a commit left in the index log alone go back into the record file first, so that
// an index rebuilt from the file finds them.
bool redo_and_create_indexes(ZEB_TABLE *t) {
  zeb_ilog_redo(t);
  return create_indexes(t);
}

// Whether every index came whole from its files.
bool indexes_whole(const ZEB_TABLE *t) {
  for (const ZEB_INDEX *i = t->indexes; i; i = reinterpret_cast<const ZEB_INDEX *>(i->links.next))
    if (!i->loaded) return false;
  return t->indexes != nullptr;
}

// The indexes that loaded take the changes their log names; then the free list is checked, over
// the slots the log names when every index is whole, else over the whole file.
bool mount_free_list(ZEB_TABLE *t) {
  std::vector<u32> refused, slots;
  zeb_disk_refuse_unsound_tail(t, &refused);
  u32 listed = 0;
  s32 logged = zeb_ilog_mount(t, &slots, &listed);
  // A refused slot the log does not name may be in the indexes on disk, under keys no longer
  // known: they are rebuilt. So they are when the slot before them, which checks but may hold
  // the junk's first bytes, is not named either.
  if (!refused.empty()) {
    if (refused.back() > 0) refused.push_back(refused.back() - 1);
    std::sort(slots.begin(), slots.end());
    for (u32 n : refused)
      if (!std::binary_search(slots.begin(), slots.end(), n)) logged = -1;
  }
  const bool whole = indexes_whole(t) && logged >= 0;
  // The ones that did not load, and all of them after a log that cannot be read, come from the
  // records (the log, when on, keeps covering the others through it).
  if (t->recordCount)
    for (ZEB_INDEX *i = t->indexes; i; i = reinterpret_cast<ZEB_INDEX *>(i->links.next))
      if (logged < 0 || !i->loaded) _ZEB_IDX_REBUILD(i);
  if (logged > 0 && whole) return zeb_disk_check_free_slots_of(t, slots, listed);
  return zeb_disk_mount_free_list(t, logged == 0 && whole);
}

}  // namespace

namespace {

// While a table mounts, its folder is held open for the small files read whole.
struct HoldFolder {
  explicit HoldFolder(const FT_SPEC &folder) { zeb_file_hold_folder(&folder); }
  ~HoldFolder() { zeb_file_release_folder(); }
  HoldFolder(const HoldFolder &) = delete;
  HoldFolder &operator=(const HoldFolder &) = delete;
};

// The table in the folder (its own form: its id, no name) called folderName in the base folder.
ZEB_TABLE *mount_table_folder(ZEB_BASE *base, const FT_SPEC &folder, ConstStringPtr folderName) {
  // A conversion cut short is finished or thrown away before anything is read.
  if (!zeb_table_convert_recover(&folder, base->readOnly)) return nullptr;
  const HoldFolder hold(folder);
  ZEB_DESC desc{};
  if (!read_description(&folder, folderName, &desc)) return nullptr;
  for (ZEB_TABLE *t = base->tables; t; t = next_table(t))
    if (t->desc.tableId == desc.tableId) {
      Str255 id;
      ZEB_FOURCC_TEXT(desc.tableId, id);
      ZEB_LOG_MESSAGE(QXP("Table id mounted twice, table not mounted"), id, 0, -1, kZEB_LOG_GENERAL, nullptr);
      _ZEB_BASE_DESC_CLEAR(&desc);
      return nullptr;
    }
  ZEB_TABLE *t = _ZEB_BASE_TABLE_NEW(desc.name, desc.tableId);
  if (!t) {
    _ZEB_BASE_DESC_CLEAR(&desc);
    return nullptr;
  }
  t->desc = desc;
  t->base = base;
  t->readOnly = base->readOnly;
  FT_FSSpec_COPY(&folder, &t->folder);
  _ZEB_DISK_LOAD_PREF(t);  // without a settings file the defaults stand
  t->recordBuffer = static_cast<u8 *>(MEM_NEW_PTR(t->desc.recordSize, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!t->recordBuffer) ZEB_LOG_NO_MEMORY(t->desc.recordSize);
  // A crash may have left a slot free but unlisted or live but listed, and removed the index
  // directories: indexes missing on disk are rebuilt from the records, and then the check
  // mends the free list before anything allocates.
  if (!t->recordBuffer || !_ZEB_DISK_MOUNT_RECORD_FILE(t) || !_ZEB_BASE_DESC_COPY(&t->desc, &t->view) ||
      !redo_and_create_indexes(t) || !mount_free_list(t)) {
    while (t->indexes) _ZEB_IDX_DISPOSE(t->indexes);
    _ZEB_BASE_TABLE_DISPOSE(t);
    return nullptr;
  }
  MEM_LLD_LINK_END(t, &base->tables);
  _ZEB_BASE_TABLE_APPLY_PREFS(t);
  return t;
}

}  // namespace

ZEB_TABLE *ZEB_BASE_TABLE_MOUNT(ZEB_BASE *base, ConstStringPtr folderName) {
  if (!base || !folderName || !folderName[0]) return nullptr;
  FT_SPEC folder;
  FT_INIT_SPEC(&folder);
  if (!FT_GET_DIR_ID(&base->folder, folderName, &folder, false)) return nullptr;
  ZEB_TABLE *t = mount_table_folder(base, folder, folderName);
  zeb_table_relate_stored(base, t);
  return t;
}

namespace {
ZEB_BASE_MONITOR_PROCS gMonitorProcs{};
}  // namespace

void ZEB_BASE_SET_MONITOR_PROCS(const ZEB_BASE_MONITOR_PROCS *procs) {
  gMonitorProcs = procs ? *procs : ZEB_BASE_MONITOR_PROCS{};
}

ZEB_BASE *ZEB_BASE_OPEN(const FT_SPEC *folder, const FT_SPEC *settings, ConstStringPtr name, u32 baseId,
                        bool readOnly) {
  if (!folder || baseId == 0 || ZEB_BASE_FIND(baseId)) {
    ZEB_LOG("Base id is 0 or open already", nullptr, baseId, -1, kZEB_LOG_GENERAL, nullptr);
    return nullptr;
  }
  FT_SPEC own;
  FT_FSSpec_COPY(folder, &own);
  // A spec that names the folder inside its parent is taken to the folder's own form.
  const bool found = folder->name[0] ? FT_GET_DIR_ID(folder, folder->name, &own, false) : FT_DIR_EXISTS(folder);
  own.name[0] = 0;
  if (!found) {
    ZEB_LOG_MESSAGE(QXP("Base folder not found"), name, 0, -1, kZEB_LOG_GENERAL, nullptr);
    return nullptr;
  }
  folder = &own;
  // The first job after a mount hands its read-ahead to the advice thread as it ends; the
  // thread is made with the program's first base, not inside that job.
  FS_ADVICE_START();
  auto *b = static_cast<ZEB_BASE *>(MEM_NEW_PTR(sizeof(ZEB_BASE), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!b) {
    ZEB_LOG("Out of memory", "base", 0, -1, kZEB_LOG_GENERAL, nullptr);
    return nullptr;
  }
  STR_COPY_MAX(b->name, name ? name : QXP(""), 63);
  b->id = baseId;
  FT_FSSpec_COPY(folder, &b->folder);
  FT_FSSpec_COPY(settings ? settings : folder, &b->settings);
  b->readOnly = readOnly ? 1 : 0;
  ZEB_BASE_SETUP_LOAD(b);
  b->idleTimer = QX_TIMER_NEW();
  MEM_LLD_LINK_END(b, &gBASES);
  // Result sets of an earlier run are no one's now.
  static bool homePurged = false;
  if (!homePurged) {
    homePurged = true;
    _ZEB_CURS_RESULTSET_PURGE(QX_CORE_GET_HOMEDIR());
  }

  FT_SPEC *items = nullptr;
  FT_FINFO *infos = nullptr;
  const u16 n = FT_GET_FILES(folder, &items, &infos, false);
  // One listing serves both: the files are result sets or nothing of ours, the folders tables.
  if (!readOnly) zeb_resultset_purge_listed(items, n);
  // A folder is listed in its own form (its id, no name): the name is asked for, the id is
  // the one a lookup by that name would find.
  for (u16 i = 0; i < n; ++i) {
    Str255 name;
    if (infos[i].type != kFT_TYPE_FOLDER || items[i].name[0] || FT_DIRNAME_FROM_DIRID(&items[i], name) != noErr ||
        !name[0])
      continue;
    FT_SPEC table;
    FT_INIT_SPEC(&table);
    table.vRefNum = items[i].vRefNum;
    table.parID = items[i].parID;
    mount_table_folder(b, table, name);
  }
  MEM_DISPOSE_PTR(&items);
  MEM_DISPOSE_PTR(&infos);
  // Relations once every table is there, also those of bases opened before into this one.
  for (ZEB_TABLE *t = b->tables; t; t = next_table(t)) zeb_table_relate_stored(b, t);
  for (ZEB_BASE *other = gBASES; other; other = next_base(other))
    if (other != b)
      for (ZEB_TABLE *t = other->tables; t; t = next_table(t)) zeb_table_relate_stored(other, t, b->id);
  b->tableListChanged = 1;
  b->idleHookId = QX_CORE_HOOK_REGISTER_EXTENDED(base_idle_hook, b, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                                 QXP("ZEB5"), 1);
  if (gMonitorProcs.open) gMonitorProcs.open(b);
  return b;
}

ZEB_BASE *ZEB_BASE_CREATE(const FT_SPEC *parent, ConstStringPtr name, u32 baseId) {
  if (!parent || !name || !name[0]) return nullptr;
  Str255 folderName;
  STR_COPY(folderName, name);
  FT_FIX_FILENAME(folderName);
  FT_SPEC folder;
  FT_INIT_SPEC(&folder);
  if (!FT_GET_DIR_ID(parent, folderName, &folder, true)) {
    ZEB_LOG_MESSAGE(QXP("Failed to create the base folder"), folderName, 0, -1, kZEB_LOG_GENERAL, nullptr);
    return nullptr;
  }
  return ZEB_BASE_OPEN(&folder, nullptr, name, baseId, false);
}

void ZEB_BASE_CLOSE(ZEB_BASE **base) {
  if (!base || !*base) return;
  ZEB_BASE *b = *base;
  if (gMonitorProcs.close) gMonitorProcs.close(b);
  _ZEB_JOB_DISPOSE_ALL(b);
  _ZEB_CONT_QUEUE_DISPOSE(b->id);
  while (b->tables) _ZEB_BASE_TABLE_UNMOUNT(b, b->tables);
  _ZEB_BASE_VIEWS_CLEAR(b);
  QX_CORE_HOOK_UNREGISTER(b->idleHookId);
  MEM_LLD_UNLINK(b, &gBASES);
  QX_TIMER_KILL(&b->idleTimer);
  MEM_DISPOSE_PTR(base);
}
