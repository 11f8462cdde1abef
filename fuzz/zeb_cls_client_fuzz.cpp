// fuzz-layer: zeb
// Messages of a database link server reaching remote cursors: any bytes under any of the
// link's codes, with the cursor's id patched in so that the cursor is found, are applied or
// dropped without a read outside the message and without a wrong-sized record in a cursor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "cls_client.h"
#include "zeb_cls.h"
#include "zeb_cursor.h"
#include "zeb_query.h"

namespace {

constexpr u32 kCodes[] = {kZEB_CLS_CURSOR_OPENED, kZEB_CLS_CURSOR_OPENED_ASYNC, kZEB_CLS_CURSOR_CLOSED,
                          kZEB_CLS_NEW_IDS_REPLY, kZEB_CLS_TRANSACTION_DONE,    kZEB_CLS_QUERY_ITEMS,
                          kZEB_CLS_DELETE_ECHO,   kZEB_CLS_MODIFY_ECHO,         kZEB_CLS_INSERT_ECHO,
                          kZEB_CLS_TAB_DATA};

struct World {
  CLS_PIPE pipe{};
  CLS_CLIENT client{};
  ZEB_CURSOR *cursor = nullptr;
  ZEB_DESC desc{};
};

World *make_world() {
  auto *w = new World;
  w->client.pipe = &w->pipe;
  w->desc.tableId = FOURCC("Fuzz");
  _ZEB_BASE_FIELD_ADD(&w->desc, kZEB_FIELD_ID_RECORD, QXP("Record"), kZEB_TYPE_RECORD, 0, kZEB_FIELD_RECORD_FLAGS);
  _ZEB_BASE_FIELD_ADD(&w->desc, FOURCC("Numb"), QXP("Number"), kZEB_TYPE_ULONG, 0, 0);
  _ZEB_BASE_FIELD_ADD(&w->desc, FOURCC("Titl"), QXP("Title"), kZEB_TYPE_STR31, 0, 0);
  return w;
}

// A remote cursor as a mounted one looks, on the fuzz connection, with two queries pending.
void reset_cursor(World *w) {
  if (!_ZEB_CURS_EXISTS(w->cursor)) w->cursor = nullptr;
  if (!w->cursor) {
    w->cursor = ZEB_CURS_NEW(7, 0, kZEB_CURS_OPT_DETACHED | kZEB_CURS_OPT_RAW, &w->client, nullptr, nullptr);
    if (!w->cursor) std::abort();
  }
  ZEB_CURSOR *c = w->cursor;
  c->client = &w->client;
  c->desc = w->desc;
  c->fields.assign(w->desc.fields, w->desc.fields + w->desc.fieldCount);
  c->desc.fields = c->fields.data();
  c->foundSet.clear();
  c->foundCount = 0;
  c->pendingQueries = {1, 2};
  if (!c->query) c->query = ZEB_QUERY_NEW(&c->desc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World *w = make_world();
  if (size < 1 || size > (1u << 16)) return 0;
  reset_cursor(w);
  const u8 pick = data[0];
  const u32 code = kCodes[(pick & 0x7F) % (sizeof kCodes / sizeof kCodes[0])];
  const u32 n = u32(size - 1);
  auto *block = static_cast<u8 *>(n ? MEM_COPY_MEM(data + 1, n, kMEM_FLAG_ALLOC) : nullptr);
  if (n && !block) return 0;
  // Half the inputs name the cursor, its base and table, so that the checks after the
  // lookup are reached.
  if ((pick & 0x80) && n >= 16) {
    bytes::put_u32_be(block + 4, 7);
    bytes::put_u32_be(block + 8, w->desc.tableId);
    bytes::put_u32_be(block + 12, w->cursor->cursorId);
  }
  if (!ZEB_CLS_CLIENT_PIPE_DATA(&w->pipe, code, block, n)) MEM_DISPOSE_PTR(&block);
  ZEB_CURSOR *c = w->cursor;
  if (_ZEB_CURS_EXISTS(c)) {
    if (c->desc.fieldCount != c->fields.size() || c->desc.recordSize == 0) std::abort();
    if (c->foundSet.size() < size_t(c->foundCount) * c->desc.recordSize) std::abort();
    for (const ZEB_FIELD &f : c->fields)
      if (u64(f.offset) + f.size >= c->desc.recordSize) std::abort();
  }
  return 0;
}
