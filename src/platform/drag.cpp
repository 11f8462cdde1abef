// Drag stand-in: items and flavours held in memory.
#include "drag.h"

#include <cstring>
#include <new>
#include <vector>

// Keeps each drag as a heap record: items in the order they were first added, each with its list
// of typed byte blocks. NewDrag makes the record, AddDragItemFlavor fills it, the reading calls
// search it from front to back, and DisposeDrag frees it with all its data. The reading calls for
// sizes and data share FindFlavor, so both give the same error for the same missing piece.
// Pointers from the look-ups lead into the vectors and hold only until the next add or the
// disposal.
struct DRAG_RECORD {
  struct Flavor {
    FlavorType type;
    std::vector<u8> data;
  };
  struct Item {
    DragItemRef ref;
    std::vector<Flavor> flavors;
  };
  std::vector<Item> items;

  Item *find(DragItemRef ref) {
    for (Item &it : items)
      if (it.ref == ref) return &it;
    return nullptr;
  }
};

namespace {

// The flavour of an item, or the error that says which of the two is missing.
OSErr FindFlavor(DragRef drag, DragItemRef item, FlavorType type, const DRAG_RECORD::Flavor **out) {
  if (!drag) return badDragRefErr;
  DRAG_RECORD::Item *it = drag->find(item);
  if (!it) return badDragItemErr;
  for (const DRAG_RECORD::Flavor &f : it->flavors)
    if (f.type == type) {
      *out = &f;
      return noErr;
    }
  return badDragFlavorErr;
}

}  // namespace

OSErr NewDrag(DragRef *drag) {
  if (!drag) return paramErr;
  DragRef d = new (std::nothrow) DRAG_RECORD;
  if (!d) return memFullErr;
  *drag = d;
  return noErr;
}

OSErr DisposeDrag(DragRef drag) {
  delete drag;
  return noErr;
}

OSErr AddDragItemFlavor(DragRef drag, DragItemRef item, FlavorType type, const void *data, std::size_t size) {
  if (!drag) return badDragRefErr;
  if (size && !data) return paramErr;
  // The argument checks come first, so a refused call does not leave an empty item behind. A newly
  // made item has no flavours and passes the duplicate test below.
  DRAG_RECORD::Item *it = drag->find(item);
  if (!it) {
    drag->items.push_back({item, {}});
    it = &drag->items.back();
  }
  for (const DRAG_RECORD::Flavor &f : it->flavors)
    if (f.type == type) return duplicateFlavorErr;
  const u8 *p = static_cast<const u8 *>(data);
  // With size 0 and null data the range is empty: the flavour is recorded with no bytes and is
  // later found with size 0.
  it->flavors.push_back({type, std::vector<u8>(p, p + size)});
  return noErr;
}

OSErr CountDragItems(DragRef drag, u16 *count) {
  if (!drag) return badDragRefErr;
  if (!count) return paramErr;
  *count = u16(drag->items.size() > 0xFFFF ? 0xFFFF : drag->items.size());
  return noErr;
}

OSErr GetDragItemReferenceNumber(DragRef drag, u16 index, DragItemRef *item) {
  if (!drag) return badDragRefErr;
  if (!item) return paramErr;
  if (index < 1 || index > drag->items.size()) return badDragItemErr;
  *item = drag->items[index - 1].ref;
  return noErr;
}

OSErr GetFlavorDataSize(DragRef drag, DragItemRef item, FlavorType type, std::size_t *size) {
  if (!size) return paramErr;
  const DRAG_RECORD::Flavor *f = nullptr;
  if (OSErr e = FindFlavor(drag, item, type, &f)) return e;
  *size = f->data.size();
  return noErr;
}

OSErr GetFlavorData(DragRef drag, DragItemRef item, FlavorType type, void *data, std::size_t *size,
                    std::size_t offset) {
  if (!size || (*size && !data)) return paramErr;
  const DRAG_RECORD::Flavor *f = nullptr;
  if (OSErr e = FindFlavor(drag, item, type, &f)) return e;
  // An offset equal to the size is allowed and copies nothing. With 10 bytes stored, offset 8 and
  // room for 4, n is 2; offset 11 is refused before the subtraction could wrap.
  if (offset > f->data.size()) return cantGetFlavorErr;
  std::size_t n = f->data.size() - offset;
  if (n > *size) n = *size;
  if (n) std::memcpy(data, f->data.data() + offset, n);
  *size = n;
  return noErr;
}
