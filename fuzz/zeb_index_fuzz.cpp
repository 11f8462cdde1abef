// fuzz-layer: zeb
// The index directory reader takes any bytes to a bounded block list or a refusal with a
// reason; the same bytes, read as inserts and deletes, drive a small-block index that must
// walk as a sorted multiset of its entries does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "zeb_index.h"

namespace {

// A refusal counts as correct only when it comes with a reason; an accepted directory must list at
// least one block.
void check_directory(const uint8_t *data, size_t size) {
  u32 epb = 0, entrySize = 0;
  std::vector<ZEB_INDEX_DIR_BLOCK> blocks;
  const char *why = nullptr;
  const u8 *records = nullptr;
  if (!_ZEB_IDX_PARSE_DIRECTORY(data, size, &epb, &entrySize, &blocks, &records, &why)) {
    if (!why) std::abort();
    return;
  }
  if (blocks.empty() || epb < kZEB_INDEX_MIN_ENTRIES) std::abort();
  if (records != data + size - blocks.size() * kZEB_INDEX_BLOCK_SIZE) std::abort();
  std::set<u32> numbers;
  for (const ZEB_INDEX_DIR_BLOCK &b : blocks) {
    // Numbers start at 1 and may exceed the block count by one: with 3 blocks, 1 to 4 pass while 0
    // and 5 abort.
    if (b.count > epb || b.number == 0 || b.number > blocks.size() + 1) std::abort();
    if (!numbers.insert(b.number).second) std::abort();
  }
}

void check_changes(const uint8_t *data, size_t size) {
  if (size < 1) return;
  ZEB_FIELD f{};
  f.type = kZEB_TYPE_ULONG;
  f.size = 4;
  f.id = FOURCC("Fuzz");
  ZEB_INDEX *x = _ZEB_IDX_CREATE_EXT(nullptr, &f, false, true);
  if (!x) std::abort();
  // The first byte picks a limit from 40 to 96 in steps of 8: 10 % 8 is 2, giving 56.
  _ZEB_IDX_SET_MAX_BLOK_SIZE(x, 8 * (5 + data[0] % 8));
  std::multiset<std::pair<u32, u32>> model;
  u32 n = 0;
  // Each step takes two bytes: the low bit of the first picks insert or delete, the second gives a
  // key from 0 to 23, so keys repeat often. A trailing odd byte is ignored.
  for (size_t i = 1; i + 1 < size && i < 4000; i += 2) {
    u8 r[5] = {};
    zeb_put_u32(r, data[i + 1] % 24);
    r[4] = 1;
    if (data[i] & 1) {
      if (_ZEB_IDX_INSERT(x, r, n, true) != 1) std::abort();
      model.insert({data[i + 1] % 24u, n++});
    } else if (!model.empty()) {
      // Deletes must hit an existing entry, so the next key at or above the wanted one is taken,
      // wrapping to the smallest. With keys 3 and 9, byte 29 (key 5) deletes 9 and byte 20 deletes
      // 3.
      auto it = model.lower_bound({data[i + 1] % 24u, 0});
      if (it == model.end()) it = model.begin();
      zeb_put_u32(r, it->first);
      if (!_ZEB_IDX_DELETE(x, r, it->second, true)) std::abort();
      model.erase(it);
    }
  }
  u32 b = 0, p = 0, id = 0, rn = 0;
  auto want = model.begin();
  const std::vector<u8> keys = ZEB_IDX_GET_ALL_DATA(x);
  size_t k = 0;
  for (bool more = ZEB_IDX_WALK_FIRST(x, &b, &p, &id, &rn); more; more = ZEB_IDX_WALK_FORWARD(x, &b, &p, &id, &rn)) {
    if (want == model.end() || want->second != rn || zeb_get_u32(&keys[k * 4]) != want->first) std::abort();
    ++want;
    ++k;
  }
  // Catches a walk that stopped early, which the loop cannot see.
  if (want != model.end() || _ZEB_IDX_COUNT(x) != model.size()) std::abort();
  // An empty block is accepted only when it is the sole block.
  for (u32 i = 0; i < x->blockCount; ++i)
    if (x->blocks[i]->count > x->entriesPerBlock || (x->blockCount > 1 && x->blocks[i]->count == 0)) std::abort();
  _ZEB_IDX_DISPOSE(x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check_directory(data, size);
  check_changes(data, size);
  return 0;
}
