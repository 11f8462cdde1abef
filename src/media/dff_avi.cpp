// DV in AVI: the RIFF walk that describes, the frame index from "idx1", and frame reads.
#include "dff_avi.h"

#include <algorithm>

#include "bytes.h"
#include "def_dataformats.h"
#include "def_fileformats.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_mem.h"

namespace {

constexpr u32 kAVI_HEADER_BYTES = 56;  // MainAVIHeader and AVIStreamHeader
constexpr u32 kIDX1_ENTRY = 16;
constexpr u32 kVIDEO_CHUNK = FOURCC("00dc");
constexpr u32 kSELECTOR_VIDEO = 1;
constexpr u32 kSELECTOR_MUXED = 3;  // type 1: the interleaved stream as it is
constexpr u8 kKIND_TYPE1 = 1, kKIND_TYPE2 = 2;
constexpr u16 kWAVE_FORMAT_PCM = 1;

// An information line of the walk: the code is the chunk's size, the place its code as text.
void log_code(const char *text, u32 size, u32 code) {
  Str255 place;
  FT_OSType_TO_TEXT(code, place);
  QX_CORE_MESSAGE(QXP(text), s32(size), place, QXP("DFF"), 0, kQX_MSG_KIND_INFO);
}

DFF_AVI_STATE *avi(const DFF_FILE *d) { return dff::state<DFF_AVI_STATE>(d, DFF_AVI_DRIVER); }

void dispose_avi(DFF_FILE *d) {
  DFF_AVI_STATE *a = avi(d);
  if (!a) return;
  MEM_DISPOSE_PTR(&a->index);
  a->indexCount = 0;
}

struct Walk {
  u64 size = 0;      // of the file
  u64 dataBase = 0;  // where idx1 offsets count from
  u32 frames = 0;    // dwTotalFrames
  bool tried = false, valid = false;
};

void read_avih(DFF_FILE *d, Walk &w, u64 at, u32 size) {
  u8 h[kAVI_HEADER_BYTES] = {};
  if (!_DFF_READ_AT(d, d->file, h, std::min(size, kAVI_HEADER_BYTES), at)) return;
  w.frames = bytes::get_u32_le(h + 16);
  d->desc.bytesPerFrame = bytes::get_u32_le(h + 28);
  d->desc.width = u16(bytes::get_u32_le(h + 32));
  d->desc.height = u16(bytes::get_u32_le(h + 36));
  d->desc.depth = 6;
}

void read_strh(DFF_FILE *d, u64 at, u32 size) {
  u8 h[kAVI_HEADER_BYTES] = {};
  if (!_DFF_READ_AT(d, d->file, h, std::min(size, kAVI_HEADER_BYTES), at)) return;
  const u32 type = bytes::get_u32_be(h), handler = bytes::get_u32_be(h + 4);
  const bool dv = handler == FOURCC("dvsd") || handler == FOURCC("dsvd");
  if (dv && (type == FOURCC("vids") || type == FOURCC("iavs"))) {
    avi(d)->indexKind = type == FOURCC("vids") ? kKIND_TYPE2 : kKIND_TYPE1;
    d->desc.dataFormat = kDEF_DF_DV;
    d->desc.subFormat = kDEF_SF_DV_SD50;
    d->desc.mediaClass = kDEF_CLASS_MUXED;
    d->desc.codec = kDEF_DF_DV;
    d->desc.frameBytes = bytes::get_u32_le(h + 36);
  } else if (type == FOURCC("auds")) {
    d->desc.sampleFormat = kDEF_SAMPLES_LITTLE_ENDIAN;
    d->desc.bits = 16;
    d->desc.sampleRate = DEF_RATE(48000);
    d->desc.channels = 2;
  } else {
    log_code("streamh.fccType", size, type);
    log_code("streamh.fccHandler", size, handler);
  }
}

// The audio stream's format: PCM at the rate its header gives.
void read_strf(DFF_FILE *d, u64 at, u32 size) {
  if (size < 16 || size > 20) return;
  u8 h[20] = {};
  if (!_DFF_READ_AT(d, d->file, h, size, at)) return;
  if (bytes::get_u16_le(h) != kWAVE_FORMAT_PCM) return;
  d->desc.sampleFormat = kDEF_SAMPLES_LITTLE_ENDIAN;
  d->desc.bits = bytes::get_u16_le(h + 14);
  d->desc.channels = bytes::get_u16_le(h + 2);
  const u32 rate = bytes::get_u32_le(h + 4);
  if (rate && rate <= 0xFFFF) d->desc.sampleRate = DEF_RATE(rate);
}

// Describes the first qualifying DV frame of the index.
void try_frame(DFF_FILE *d, Walk &w, u64 position, u32 size) {
  if (w.tried || d->desc.dataFormat != kDEF_DF_DV || (size != kDV_STD_FRAME_BYTES_50 && size != kDV_STD_FRAME_BYTES_60)) return;
  w.tried = true;
  u8 *frame = static_cast<u8 *>(MEM_NEW_PTR(size, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!frame) return;
  w.valid = _DFF_READ_AT(d, d->file, frame, size, position) && DV_STD_FRAME2DATADESCRIPTION(frame, size, &d->desc);
  MEM_DISPOSE_PTR(&frame);
}

// The chunk is read only as far as the file holds it, and never past kDFF_AVI_INDEX_MAX; the
// frame index has room for dwTotalFrames entries, but no more than the chunk can name.
void read_idx1(DFF_FILE *d, Walk &w, u64 at, u32 size) {
  const u64 held = at < w.size ? w.size - at : 0;
  const u64 bytes = std::min<u64>({size, held, kDFF_AVI_INDEX_MAX}) / kIDX1_ENTRY * kIDX1_ENTRY;
  if (bytes == 0) return;
  const u64 slots = std::min<u64>(w.frames, bytes / kIDX1_ENTRY);
  dispose_avi(d);
  DFF_AVI_STATE *a = avi(d);
  if (slots)
    a->index = static_cast<DFF_AVI_ENTRY *>(MEM_NEW_PTR(slots * sizeof(DFF_AVI_ENTRY), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  u8 *raw = static_cast<u8 *>(MEM_NEW_PTR(bytes, kMEM_FLAG_ALLOC));
  if (!raw) return;
  if (_DFF_READ_AT(d, d->file, raw, bytes, at)) {
    for (u64 e = 0; e < bytes; e += kIDX1_ENTRY) {
      const u8 *p = raw + e;
      if (bytes::get_u32_be(p) != kVIDEO_CHUNK) continue;
      const u64 position = w.dataBase + bytes::get_u32_le(p + 8);
      const u32 length = bytes::get_u32_le(p + 12);
      try_frame(d, w, position, length);
      if (a->index && a->indexCount < slots) a->index[a->indexCount++] = {position, length};
    }
  }
  MEM_DISPOSE_PTR(&raw);
}

// One chunk at the position (its header read); false ends the walk.
bool visit(DFF_FILE *d, Walk &w, u64 &pos, u32 id, u32 size, const u8 *header) {
  const u32 type = bytes::get_u32_be(header + 8);
  if (id == FOURCC("LIST")) {
    pos += 4;
    log_code("AVI LIST TAG", size, type);
    if (type == FOURCC("movi")) {
      // Index offsets count from the list type and name the chunk's header.
      w.dataBase = pos + 4;
      pos += size >= 4 ? size - 4 : 0;
    }
    return true;
  }
  if (id == FOURCC("RIFF")) {
    log_code("AVI RIFF TAG", size, type);
    if (type != FOURCC("AVI ")) return false;
    pos += 4;
    return true;
  }
  log_code("AVI TAG", size, id);
  if (id == FOURCC("avih")) read_avih(d, w, pos, size);
  if (id == FOURCC("strh")) read_strh(d, pos, size);
  if (id == FOURCC("strf")) read_strf(d, pos, size);
  if (id == FOURCC("idx1")) read_idx1(d, w, pos, size);
  pos += u64(size) + (size & 1);
  return true;
}

}  // namespace

const DFF_DRIVER DFF_AVI_DRIVER = {
    .name = "DV in AVI",
    .formats = {kDEF_FF_AVI},
    .readHook = _DFF_AVI_READ_QXFS_HOOK,
    .readSamples = _DFF_AVI_READ_SAMPLES,
    .writeVideo = _DFF_AVI_WRITE_SAMPLES,
    .dispose = dispose_avi,
    .readAhead = 1,
    .stateBytes = sizeof(DFF_AVI_STATE),
    .opens = kDFF_OPENS_ALL,
};

bool _DFF_AVI_HEADER_TO_PROPS_NEXT_TAG(DFF_FILE *d, u8 *header, u64 *position, u32 *id, u32 *size) {
  // A chunk at the very end has no four bytes after its header: those read as zero.
  std::fill(header, header + 12, u8(0));
  const u64 left = _DFF_FILE_SIZE(d->file) - std::min(*position, _DFF_FILE_SIZE(d->file));
  if (left < 8 || !_DFF_READ_AT(d, d->file, header, std::min<u64>(12, left), *position)) return false;
  *id = bytes::get_u32_be(header);
  *size = bytes::get_u32_le(header + 4);
  *position += 8;
  return true;
}

bool _DFF_AVI_DESCRIBE(DFF_FILE *d) {
  Walk w;
  w.size = _DFF_FILE_SIZE(d->file);
  u64 pos = 0;
  u8 header[12];
  u32 id = 0, size = 0;
  while (pos < w.size && _DFF_AVI_HEADER_TO_PROPS_NEXT_TAG(d, header, &pos, &id, &size))
    if (!visit(d, w, pos, id, size, header)) break;
  if (w.frames) {
    d->desc.frames = w.frames;
    QXD_MAKE_FROM_FRAMES(&d->desc.duration, w.frames);
  }
  d->desc.totalBytes = w.size;
  if (!w.valid) d->desc.dataFormat = 0;
  return w.valid;
}

s32 _DFF_AVI_READ_QXFS_HOOK(QX_FS_FILE *, s32 msg, void *buffer, u64 bytes, s32, void *, s32 error, void *user,
                            void *job_data) {
  auto *d = static_cast<DFF_FILE *>(user);
  if (msg == kQX_FSFILE_MSG_OPENED) error = _DFF_AVI_DESCRIBE(d) ? 0 : -1;
  _DFF_FILE_READ_MSG(d, msg, buffer, bytes, 0, error, static_cast<MEM_OBJ *>(job_data));
  return 1;
}

bool _DFF_AVI_READ_SAMPLES(DFF_FILE *d, u64 first, u64, u64, u32 selector) {
  const DFF_AVI_STATE *a = avi(d);
  if (d->lastDataFormat != kDEF_DF_DV) return false;
  const bool any_kind = a->indexKind == kKIND_TYPE1 || a->indexKind == kKIND_TYPE2;
  if (!((any_kind && selector == kSELECTOR_VIDEO) || (a->indexKind == kKIND_TYPE1 && selector == kSELECTOR_MUXED)))
    return false;
  if (first >= a->indexCount) return false;
  const DFF_AVI_ENTRY &e = a->index[first];
  // The index is the file's own word: a chunk that runs past the end is not read (and its
  // size never becomes an allocation).
  const u64 size = _DFF_FILE_SIZE(d->file);
  if (e.position > size || e.size > size - e.position) return false;
  return _DFF_QUEUE_POOLED_READ(d, e.size, e.position, 0);
}

bool _DFF_AVI_WRITE_SAMPLES(DFF_FILE *, u64, u64, void *, u64, MEM_OBJ *) { return false; }
