// Resource copies for the framework.
#include "qx_res.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_str.h"

using bytes::get_s16_be;

s16 gQX_RES_FALLBACK_FILE = 0;

namespace {

// Where a stored dialog template keeps its fields.
constexpr u32 kDLOG_DITL_ID_AT = 18;
constexpr u32 kDLOG_TITLE_AT = 20;
// Stored item: 4 placeholder bytes, Rect, type, data length, then the data.
constexpr u32 kITEM_HEADER = 14;
constexpr u8 kITEM_DISABLED = 128;

// One row per standard item type; every other type becomes a user item without payload.
struct ItemType {
  u8 type;
  u16 kind;
  bool takes_id;  // payload is an s16 id from the data, not the text
};
constexpr ItemType kItemTypes[] = {
    {.type = 4, .kind = kQX_DITL_KIND_BUTTON, .takes_id = false},
    {.type = 5, .kind = kQX_DITL_KIND_CHECKBOX, .takes_id = false},
    {.type = 6, .kind = kQX_DITL_KIND_RADIO, .takes_id = false},
    {.type = 7, .kind = kQX_DITL_KIND_CONTROL, .takes_id = true},
    {.type = 8, .kind = kQX_DITL_KIND_TEXT, .takes_id = false},
    {.type = 16, .kind = kQX_DITL_KIND_TEXT, .takes_id = false},
    {.type = 32, .kind = kQX_DITL_KIND_ICON, .takes_id = true},
    {.type = 64, .kind = kQX_DITL_KIND_PICTURE, .takes_id = true},
};

const ItemType *item_type(u8 t) {
  for (const ItemType &row : kItemTypes)
    if (row.type == t) return &row;
  return nullptr;
}

void refuse(OSType type, s16 id, const char *why) { QX_RES_REFUSE(type, id, why); }

Rect read_rect(const u8 *p) { return Rect{get_s16_be(p), get_s16_be(p + 2), get_s16_be(p + 4), get_s16_be(p + 6)}; }

void *new_block(u32 size) { return MEM_NEW_PTR(size, kMEM_FLAG_ALLOC); }

// 'GSSB' and 'JVQB': a fixed run of s16 values in native order.
void *copy_s16_set(ResHandle h, u32 size) {
  if (h->size < size) {
    refuse(h->type, h->id, "shorter than its fixed size");
    return nullptr;
  }
  auto *out = static_cast<s16 *>(new_block(size));
  if (!out) return nullptr;
  for (u32 i = 0; i < size / 2; ++i) out[i] = get_s16_be(h->data + 2 * i);
  return out;
}

void *copy_dlog(ResHandle h) {
  if (h->size <= kDLOG_TITLE_AT || h->size < kDLOG_TITLE_AT + 1u + h->data[kDLOG_TITLE_AT]) {
    refuse(h->type, h->id, "shorter than its title");
    return nullptr;
  }
  auto *d = static_cast<QX_DLOG *>(new_block(sizeof(QX_DLOG)));
  if (!d) return nullptr;
  d->bounds = read_rect(h->data);
  d->ditlId = get_s16_be(h->data + kDLOG_DITL_ID_AT);
  STR_COPY(d->title, h->data + kDLOG_TITLE_AT);
  return d;
}

void *copy_bytes(ResHandle h) {
  void *out = new_block(h->size);
  if (out) std::memcpy(out, h->data, h->size);
  return out;
}

// Looks a missing item list up once more in the fallback file; the current file stays.
ResHandle find_ditl(s16 id) {
  ResHandle h = Get1Resource(FOURCC("DITL"), id);
  if (h) return h;
  const s16 current = CurResFile();
  if (gQX_RES_FALLBACK_FILE > 0 && gQX_RES_FALLBACK_FILE != current) {
    UseResFile(gQX_RES_FALLBACK_FILE);
    if (CurResFile() == gQX_RES_FALLBACK_FILE) h = Get1Resource(FOURCC("DITL"), id);
    UseResFile(current);
  }
  QX_CORE_ERROR(QXP("UseResFile Used"), 0, nullptr);
  return h;
}

// Fills one converted entry from a stored item whose data lies inside the list.
bool fill_item(QX_DITL_ITEM *e, const u8 *item, OSType type, s16 id) {
  u8 t = item[12];
  const u8 len = item[13];
  const u8 *data = item + kITEM_HEADER;
  e->enabled = 1;
  if (t & kITEM_DISABLED) {
    e->enabled = 0;
    t = u8(t - kITEM_DISABLED);
  }
  e->bounds = read_rect(item + 4);
  const ItemType *row = item_type(t);
  if (!row) {
    e->kind = kQX_DITL_KIND_USER;
    return true;
  }
  e->kind = row->kind;
  if (row->takes_id) {
    if (len < 2) {
      refuse(type, id, "an item's resource id is cut short");
      return false;
    }
    e->resId = get_s16_be(data);
    return true;
  }
  u8 n = len;
  if (n != 0 && data[n - 1] <= 8) --n;  // "OK" + character 5 is "OK"; a tab stays
  e->text[0] = n;
  std::memcpy(e->text + 1, data, n);
  return true;
}

void dispose_icon(CIcon *icon) {
  if (icon->pixels) DisposeGWorld(icon->pixels);
  if (icon->mask) DisposeGWorld(icon->mask);
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&icon));
}

// Alpha at or above this is inside the mask.
constexpr u8 kICON_OPAQUE = 128;

CIconHandle icon_from(ResHandle h) {
  if (h->size < 4) {
    refuse(h->type, h->id, "shorter than its size");
    return nullptr;
  }
  const u32 w = bytes::get_u16_be(h->data), ht = bytes::get_u16_be(h->data + 2);
  if (w == 0 || ht == 0 || w > 256 || ht > 256) {
    refuse(h->type, h->id, "size out of range");
    return nullptr;
  }
  if (h->size != 4 + 4 * w * ht) {
    refuse(h->type, h->id, "pixels do not match its size");
    return nullptr;
  }
  auto *icon = mem_new_cleared<CIcon>();
  if (!icon) return nullptr;
  icon->bounds = Rect{0, 0, s16(ht), s16(w)};
  if (NewGWorld(&icon->pixels, 32, &icon->bounds, nullptr, nullptr, keepLocal) != noErr ||
      NewGWorld(&icon->mask, 1, &icon->bounds, nullptr, nullptr, keepLocal) != noErr) {
    dispose_icon(icon);
    return nullptr;
  }
  // Row by row in the worlds' own layouts (32 bits: A, R, G, B with A zero; 1 bit: the leftmost
  // pixel in the high bit, a new world all zero): a call per pixel cost the monitor window's
  // start 50 us for its list buttons.
  PixMap *px = GetGWorldPixMap(icon->pixels), *mk = GetGWorldPixMap(icon->mask);
  const u8 *p = h->data + 4;
  for (u32 v = 0; v < ht; ++v) {
    u8 *colour = px->baseAddr + size_t(v) * px->rowBytes, *mask = mk->baseAddr + size_t(v) * mk->rowBytes;
    for (u32 x = 0; x < w; ++x, p += 4) {
      u8 *c = colour + 4 * x;
      c[0] = 0;
      c[1] = p[1];
      c[2] = p[2];
      c[3] = p[3];
      if (p[0] >= kICON_OPAQUE) mask[x / 8] = u8(mask[x / 8] | (0x80 >> (x % 8)));
    }
  }
  return icon;
}

}  // namespace

void QX_RES_REFUSE(OSType type, s16 id, const char *why) {
  char line[200];
  std::snprintf(line, sizeof line, "Bad resource '%c%c%c%c' %d: %s", char(type >> 24), char(type >> 16),
                char(type >> 8), char(type), id, why);
  QX_CORE_ERROR(QXP(line), kQX_RES_ERR_MALFORMED, QXP("GET_RESOURCE"));
}

CIconHandle GETCICON_EXT(s16 id, u8 variant) {
  if (variant != 0) return nullptr;
  ResHandle h = Get1Resource(FOURCC("cicn"), id);
  if (!h) return nullptr;
  CIconHandle icon = icon_from(h);
  ReleaseResource(h);
  return icon;
}

CIconHandle GETCICON(s16 id) { return GETCICON_EXT(id, 0); }

void DISPOSECICON(CIconHandle icon) {
  if (icon) dispose_icon(icon);
}

void GET_ICON_SIZE(CIconHandle icon, s16 *width, s16 *height) {
  if (!icon) return;
  if (width) *width = s16(icon->bounds.right - icon->bounds.left);
  if (height) *height = s16(icon->bounds.bottom - icon->bounds.top);
}

QX_DITL_ITEM *MAC_READ_DITL(ResHandle h) {
  if (!h) return nullptr;
  const OSType type = FOURCC("DITL");
  if (h->size < 2) {
    refuse(type, h->id, "no item count");
    return nullptr;
  }
  const s32 n = s32(get_s16_be(h->data)) + 1;
  if (n == 0) return nullptr;
  if (n < 0) {
    refuse(type, h->id, "negative item count");
    return nullptr;
  }
  QX_DITL_ITEM *items = nullptr;
  u32 at = 2;
  for (s32 i = 0; i < n; ++i) {
    if (h->size - at < kITEM_HEADER || h->size - at - kITEM_HEADER < h->data[at + 13]) {
      refuse(type, h->id, "an item runs past the end");
      MEM_DISPOSE_PTR(reinterpret_cast<void **>(&items));
      return nullptr;
    }
    const u8 len = h->data[at + 13];
    if (!MEM_DB_ADD_AT_END(&items, sizeof(QX_DITL_ITEM), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) break;
    QX_DITL_ITEM *e = &items[MEM_DB_OBJCOUNT(items, sizeof(QX_DITL_ITEM)) - 1];
    if (!fill_item(e, h->data + at, type, h->id)) {
      MEM_DISPOSE_PTR(reinterpret_cast<void **>(&items));
      return nullptr;
    }
    // The pad byte after odd data may be missing after the last item only.
    at += kITEM_HEADER + len + (len & 1);
    if (at > h->size && i + 1 < n) at = h->size;
  }
  return items;
}

void *_GET_RESOURCE(OSType type, s16 id) {
  const bool is_ditl = type == FOURCC("DITL");
  ResHandle h = is_ditl ? find_ditl(id) : Get1Resource(type, id);
  if (!h) return nullptr;
  void *copy;
  if (type == FOURCC("GSSB")) copy = copy_s16_set(h, kQX_RES_GSSB_SIZE);
  else if (type == FOURCC("JVQB")) copy = copy_s16_set(h, kQX_RES_JVQB_SIZE);
  else if (type == FOURCC("DLOG")) copy = copy_dlog(h);
  else if (is_ditl) copy = MAC_READ_DITL(h);
  else copy = copy_bytes(h);
  ReleaseResource(h);
  return copy;
}

void *GET_RESOURCE(OSType type, s16 id) {
  void *copy = _GET_RESOURCE(type, id);
  if (ap.hook)
    ap.hook(kQX_APP_MSG_RESOURCE_LOADED, 0, reinterpret_cast<void *>(uintptr_t(type)), 0, id, copy);
  return copy;
}

void QX_RES_RELEASE(s16, void **copy) {
  if (copy) MEM_DISPOSE_PTR(copy);
}

void DISPOSE_RESOURCE(void *copy) { QX_RES_RELEASE(0, &copy); }

void GET_IND_STRING(Str255 out, s16 listId, s16 index) { GetIndString(out, listId, index); }

PicHandle GETPICTURE(s16 id) {
  ResHandle h = Get1Resource(FOURCC("PICT"), id);
  if (h && h->size < 10) {
    refuse(h->type, id, "shorter than its frame");
    ReleaseResource(h);
    return nullptr;
  }
  DetachResource(h);
  return h;
}

void DISPOSEPICTURE(PicHandle pic) { ReleaseResource(pic); }

void GETPICTURE_BOX(PicHandle pic, Rect *out) {
  if (!pic || !out || pic->size < 10) return;
  *out = read_rect(pic->data + 2);
}
