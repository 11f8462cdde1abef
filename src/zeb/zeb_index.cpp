// Index records of a table.
#include "zeb_index.h"

#include <algorithm>

#include "qx_timer.h"
#include "zeb_common.h"

namespace {

// What an index without a table takes.
constexpr u32 kFreeUnloadDelay = 20;
constexpr u32 kFreeSaveDelay = 10;
constexpr u32 kFreeBlockBytes = 16384;

}  // namespace

ZEB_INDEX *_ZEB_IDX_CREATE_EXT(ZEB_TABLE *table, const ZEB_FIELD *field, bool, bool memoryOnly) {
  if (!field) return nullptr;
  auto *index = static_cast<ZEB_INDEX *>(MEM_NEW_PTR(sizeof(ZEB_INDEX), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!index) {
    ZEB_LOG_NO_MEMORY(680);
    return nullptr;
  }
  index->table = table;
  index->field = *field;
  index->entrySize = field->size + 4;
  index->memoryOnly = memoryOnly ? 1 : 0;
  index->unloadDelay = table ? table->prefs.flushDelay : kFreeUnloadDelay;
  index->saveDelay = table ? table->prefs.saveDelay : kFreeSaveDelay;
  _ZEB_IDX_SET_MAX_BLOK_SIZE(index, table ? table->prefs.indexBlockBytes : kFreeBlockBytes);
  if (table) {
    FT_FSSpec_COPY(&table->folder, &index->folder);
    MEM_LLD_LINK_END(index, &table->indexes);
  }
  return index;
}

ZEB_INDEX *_ZEB_IDX_CREATE(ZEB_TABLE *table, const ZEB_FIELD *field) {
  return _ZEB_IDX_CREATE_EXT(table, field, true, false);
}

void _ZEB_IDX_DISPOSE(ZEB_INDEX *index) {
  if (!index) return;
  if (index->table) MEM_LLD_UNLINK(index, &index->table->indexes);
  QX_TIMER_KILL(&index->closeTimer);
  QX_TIMER_KILL(&index->idleTimer);
  MEM_DISPOSE_PTR(&index);
}

void _ZEB_IDX_SET_MAX_BLOK_SIZE(ZEB_INDEX *index, u32 bytes) {
  if (!index || !index->entrySize) return;
  index->entriesPerBlock = std::max(kZEB_INDEX_MIN_ENTRIES, bytes / index->entrySize);
}

u32 _ZEB_IDX_COUNT(const ZEB_INDEX *index) { return index ? index->entryCount : 0; }
