// Drops on the monitor window: the 'hfs ' entries of each dragged item become manual tasks of
// the preset under the drop, through the same intake as the scan.
#include <cstring>
#include <string>

#include "qx_core_error.h"
#include "vexa_rln.h"

namespace {

const u8 kModule[] = "\x03RLN";
constexpr u32 kFolderByte = 532;
constexpr u32 kSpecAt = 10;
// A drag of more than this is not something a user did by hand; refused whole.
constexpr size_t kMaxDropEntries = 10000;

void log_drop(const char *text, s32 code) { QX_CORE_MESSAGE(QXP(text), code, nullptr, kModule, 0, kQX_MSG_KIND_ERROR); }

// The data of one item's 'hfs ' flavour; false when it has none or it cannot be read.
bool flavor_bytes(DragRef drag, DragItemRef item, std::vector<u8> *out) {
  size_t size = 0;
  if (GetFlavorDataSize(drag, item, kDragFlavorTypeHFS, &size) != noErr) return false;
  if (size > kMaxDropEntries * kRLN_DROP_ENTRY_SIZE) {
    log_drop("Dropped item refused: too many entries", s32(size / kRLN_DROP_ENTRY_SIZE));
    return false;
  }
  out->resize(size);
  size_t got = size;
  if (GetFlavorData(drag, item, kDragFlavorTypeHFS, out->data(), &got, 0) != noErr || got != size) {
    log_drop("Dropped item refused: its data could not be read", s32(size));
    return false;
  }
  return true;
}

// One entry through the intake: a real folder gives its files, a regular file itself. An
// item that can be neither is counted in `refused`.
u32 offer_entry(const RLN_DROP_ENTRY &e, u32 presetUid, u32 *refused) {
  int kind = _VEXA_RLN_ITEM_KIND(&e.spec);
  // What is on disk must be what the drag said it was: a link, or an item replaced since
  // the drag began, is left alone.
  if (kind != (e.folder ? 2 : 1)) {
    ++*refused;
    return 0;
  }
  if (kind == 2) return _VEXA_RLN_OFFER_FILES(&e.spec, kRLN_TASK_MANUAL, presetUid);
  if (e.spec.name[0] == 0 || e.spec.name[1] == '.') return 0;
  return _VEXA_RLN_ADD_FILE(&e.spec, kRLN_TASK_MANUAL, presetUid) ? 1 : 0;
}

}  // namespace

bool RLN_DROP_ENTRIES_DECODE(const u8 *data, size_t size, std::vector<RLN_DROP_ENTRY> *out) {
  out->clear();
  if (!data || size == 0 || size % kRLN_DROP_ENTRY_SIZE != 0) return false;
  size_t n = size / kRLN_DROP_ENTRY_SIZE;
  out->resize(n);
  for (size_t k = 0; k < n; ++k) {
    const u8 *at = data + k * kRLN_DROP_ENTRY_SIZE;
    RLN_DROP_ENTRY &e = (*out)[k];
    // Host order: the drag data of the program's own platform.
    FT_SPEC_DECODE(at + kSpecAt, &e.spec, kFT_SPEC_LITTLE_ENDIAN);
    e.folder = at[kFolderByte] != 0;
  }
  return true;
}

u32 _VEXA_RLN_HANDLE_DROP(RLN_DATA *d, DragRef drag) {
  if (!d || !drag) return 0;
  const RLN_WINDOW_PROCS *win = VEXA_RLN_WINDOW_PROCS();
  u32 presetUid = 0;
  // Off a preset row there is no target, and the intake would refuse every file anyway.
  if (!win || !win->DropTarget || !win->DropTarget(d, drag, &presetUid)) return 0;
  u16 items = 0;
  if (CountDragItems(drag, &items) != noErr) return 0;
  u32 added = 0, refused = 0;
  std::vector<u8> bytes;
  std::vector<RLN_DROP_ENTRY> entries;
  for (u16 k = 1; k <= items; ++k) {
    DragItemRef item = 0;
    if (GetDragItemReferenceNumber(drag, k, &item) != noErr) continue;
    if (!flavor_bytes(drag, item, &bytes)) continue;  // other flavours are not ours
    if (!RLN_DROP_ENTRIES_DECODE(bytes.data(), bytes.size(), &entries)) {
      log_drop("Dropped item refused: not a whole number of file entries", s32(bytes.size()));
      continue;
    }
    for (const RLN_DROP_ENTRY &e : entries) added += offer_entry(e, presetUid, &refused);
  }
  // Said once for the whole drop, however many there were.
  if (refused) log_drop("Dropped items not taken: only files and folders can be, not links or other items", s32(refused));
  return added;
}
