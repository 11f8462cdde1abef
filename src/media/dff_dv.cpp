// Raw DV: describing, reading frames with their audio and metadata, writing frames.
#include "dff_dv.h"

#include <algorithm>

#include "def_fileformats.h"
#include "dff_translated.h"
#include "qx_date.h"
#include "qx_mem.h"

namespace {

// A reader's frames read in another DV variant (kDFF_PROP_TRANSLATE_TO); null: as they are.
struct DvState {
  DFF_TRANSLATED *translated;
};

DvState *state_of(DFF_FILE *d) { return dff::state<DvState>(d, DFF_DV_DRIVER); }

void dispose_dv(DFF_FILE *d) {
  MEM_DISPOSE_PTR(&d->dvAudio);
  if (DvState *s = state_of(d)) _DFF_TRANSLATED_CLOSE(&s->translated);
}

// DVCPRO, DVCPRO50 or consumer DV decoded and encoded again; a reader whose messages come on
// its worker keeps its frames as they are.
bool translate_dv(DFF_FILE *d, u32 subformat) {
  DvState *s = state_of(d);
  if (!s || (d->openFlags & kDFF_OPEN_READ_ON_WORKER)) return false;
  if (s->translated) return _DFF_TRANSLATED_SET_VARIANT(d, &s->translated, subformat);
  s->translated = _DFF_TRANSLATED_OPEN(d, subformat);
  return s->translated != nullptr;
}

// Metadata of the frame, and its audio to the client (message 9) from this reader's buffer.
void frame_read(DFF_FILE *d, const u8 *frame, u64 bytes) {
  if (!frame || bytes < kDV_STD_MIN_FRAME_BYTES) return;
  DV_STD_SCAN_FOR_METADATA(frame, &d->dvMeta);
  DEF_DATADESCRIPTION fd, ad;
  DEF_DATADESCRIPTION_CLEAR(&fd);
  DEF_DATADESCRIPTION_CLEAR(&ad);
  if (!DV_STD_FRAME2DATADESCRIPTION(frame, u32(std::min<u64>(bytes, kDV_STD_LARGEST_FRAME_BYTES)), &fd)) return;
  if (fd.audioBytesPerFrame == 0 || fd.frameBytes > bytes) return;
  if (!d->dvAudio) {
    // Room for every slot the shuffle can fill, whatever the frame's rate.
    d->dvAudio = static_cast<s16 *>(MEM_NEW_PTR(kDV_STD_AUDIO_SLOTS_MAX * sizeof(s16), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    if (!d->dvAudio) return;
  }
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame, d->dvAudio, nullptr, nullptr, &fd, &ad);
  const u64 audio = ad.audioBytesPerFrame;
  _DFF_SEND(d, kDFF_MSG_DV_AUDIO, DFF_ARG(d->dvAudio), DFF_ARG(u32(audio)), DFF_ARG(u32(audio >> 32)),
            DFF_ARG(&d->dvMeta));
}

// The first frame's own timecode is the clip's: a copy that keeps its timecode starts there.
void take_first_timecode(DFF_FILE *d, const u8 *frame) {
  DV_STD_METADATA meta{};
  DV_STD_SCAN_FOR_METADATA(frame, &meta);
  if (meta.timecodeSource != kDV_TIMECODE_VITC) return;
  d->tcPreset.time = SMPTE_TIME{u8(meta.hours), u8(meta.minutes), u8(meta.seconds), u8(meta.frames)};
  d->tcPresetSet = 1;
}

}  // namespace

const DFF_DRIVER DFF_DV_DRIVER = {
    .name = "raw DV",
    .formats = {kDEF_FF_DV},
    .readHook = _DFF_DV_READ_QXFS_HOOK,
    .readSamples = _DFF_DV_READ_SAMPLES,
    .writeVideo = _DFF_DV_WRITE_SAMPLES,
    .dispose = dispose_dv,
    .readAhead = 1,
    .framesInPlace = 1,
    .copyVideo = _DFF_DV_COPY_SAMPLES,
    .translate = translate_dv,
    .stateBytes = sizeof(DvState),
    .opens = kDFF_OPENS_ALL,
};

const DFF_DRIVER DFF_DV_DATA_DRIVER = {
    .name = "raw frames",
    .formats = {FOURCC("2yuv"), FOURCC("DATA"), 0xff000002u, 0xff000022u, 0xff001022u},
    .writeVideo = _DFF_DV_WRITE_SAMPLES,
    .copyVideo = _DFF_DV_COPY_SAMPLES,
};

bool _DFF_DV_DESCRIBE(DFF_FILE *d, QX_FS_FILE *f) {
  const u64 size = _DFF_FILE_SIZE(f);
  const u64 want = std::min<u64>(size, kDV_STD_LARGEST_FRAME_BYTES);
  if (want < kDV_STD_MIN_FRAME_BYTES) return false;
  u8 *head = static_cast<u8 *>(MEM_NEW_PTR(kDV_STD_LARGEST_FRAME_BYTES, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!head) return false;
  bool valid = _DFF_READ_AT(d, f, head, want, 0) && DV_STD_FRAME2DATADESCRIPTION(head, u32(want), &d->desc);
  if (valid) take_first_timecode(d, head);
  MEM_DISPOSE_PTR(&head);
  if (!valid || d->desc.frameBytes == 0) return false;
  d->desc.totalBytes = size;
  d->desc.frames = size / d->desc.frameBytes;  // a partial last frame is not counted
  QXD_MAKE_FROM_FRAMES(&d->desc.duration, u32(std::min<u64>(d->desc.frames, 0xFFFFFFFFu)));
  // A file shorter than its first frame declares holds no frame to read.
  return d->desc.frames != 0;
}

s32 _DFF_DV_READ_QXFS_HOOK(QX_FS_FILE *f, s32 msg, void *buffer, u64 bytes, s32, void *, s32 error, void *user,
                           void *job_data) {
  auto *d = static_cast<DFF_FILE *>(user);
  auto *o = static_cast<MEM_OBJ *>(job_data);
  switch (msg) {
    case kQX_FSFILE_MSG_OPENED:
      _DFF_FILE_READ_MSG(d, msg, nullptr, 0, 0, _DFF_DV_DESCRIBE(d, f) ? 0 : -1, nullptr);
      break;
    case kQX_FSFILE_MSG_READ_DONE:
      if (error == 0) frame_read(d, static_cast<const u8 *>(buffer), bytes);
      _DFF_FILE_READ_MSG(d, msg, buffer, bytes, 0, error, o);
      break;
    default:
      _DFF_FILE_READ_MSG(d, msg, buffer, bytes, 0, error, o);
      break;
  }
  return 1;
}

bool _DFF_DV_READ_SAMPLES(DFF_FILE *d, u64 first, u64 count, u64, u32) {
  if (DvState *s = state_of(d); s && s->translated) return _DFF_TRANSLATED_READ(d, s->translated, first, count);
  const u64 frame = d->desc.bytesPerFrame;
  // A file whose description failed has no frames to read.
  if (d->desc.dataFormat == 0 || frame == 0 || count == 0 || count > 0xFFFFFFFFu / frame || first > (~u64(0)) / frame) return false;
  u32 flags = kQX_FSFILE_NOCACHE;
  if (d->openFlags & kDFF_OPEN_READ_ON_WORKER) flags |= kQX_FSFILE_ON_WORKER;
  return _DFF_QUEUE_POOLED_READ(d, count * frame, first * frame, flags);
}

bool _DFF_DV_WRITE_SAMPLES(DFF_FILE *d, u64, u64 count, void *data, u64 bytes, MEM_OBJ *buffer) {
  if (!data) return false;
  if (d->desc.dataFormat == 0)
    DV_STD_FRAME2DATADESCRIPTION(static_cast<const u8 *>(data), u32(std::min<u64>(bytes, 0xFFFFFFFFu)), &d->desc);
  const u64 length = bytes ? bytes : count * d->desc.bytesPerFrame;
  if (length == 0) return false;
  if (d->writePosition != 0) d->written = 1;
  if (!_DFF_QUEUE_WRITE(d, data, length, buffer)) return false;
  // Frames, not calls: a call may carry several.
  if (count)
    d->desc.frames += count;
  else
    d->desc.frames += d->desc.bytesPerFrame ? std::max<u64>(1, length / d->desc.bytesPerFrame) : 1;
  return true;
}

bool _DFF_DV_COPY_SAMPLES(DFF_FILE *d, DFF_FILE *from, u64 first, u64 count) {
  const u64 frame = from->desc.bytesPerFrame;
  if (frame == 0 || count == 0 || count > u64(INT64_MAX) / frame || first > u64(INT64_MAX) / frame) return false;
  const u64 length = count * frame;
  if (d->writePosition != 0) d->written = 1;
  // Past the cache on the source's side too, as its reads would have gone; a kernel copy per
  // frame, so a failing write or a source cut short stops at the frame, as writing frames does.
  if (!_QX_FS_FILE_COPY_FROM(d->file, from->file, length, first * frame, d->writePosition,
                             kQX_FSFILE_ASYNC | kQX_FSFILE_NOCACHE, nullptr, frame))
    return false;
  d->writePosition += length;
  d->desc.frames += count;
  return true;
}
