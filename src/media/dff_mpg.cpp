// MPEG: the description around a demultiplexer, plain frame reads and writes, and the
// demultiplexer callback that parses pack and system headers.
#include "dff_mpg.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "def_dataformats.h"
#include "def_fileformats.h"
#include "dff_translated.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_mem.h"

namespace {

void log_plain(const char *text, s32 code) { QX_CORE_ERROR(QXP(text), code, QXP("")); }

// Names of the stream messages 8-14, which are also their log texts.
const char *const kSTREAM_TEXTS[] = {
    "kMPEG_DEMUX_MESS_FOUND_RESERVED_STREAM", "kMPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM1",
    "kMPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM2", "kMPEG_DEMUX_MESS_FOUND_PADDING_STREAM",
    "kMPEG_DEMUX_MESS_FOUND_AUDIO_STREAM",    "kMPEG_DEMUX_MESS_FOUND_VIDEO_STREAM",
    "kMPEG_DEMUX_MESS_FOUND_UNKNOWN_STREAM_IDM",
};

// What the driver keeps per object: the header facts first (_DFF_MPG_INFO), then the
// translation of the source into DV frames.
struct MpegState {
  MPEG_INFO info;
  DFF_TRANSLATED *translated;  // null: not translated (no pictures FFmpeg can decode)
};

MpegState *state_of(DFF_FILE *d) { return dff::state<MpegState>(d, DFF_MPG_DRIVER); }

void dispose_mpg(DFF_FILE *d) {
  if (MpegState *s = state_of(d)) _DFF_TRANSLATED_CLOSE(&s->translated);
}

bool translate_mpg(DFF_FILE *d, u32 subformat) {
  MpegState *s = state_of(d);
  return s && _DFF_TRANSLATED_SET_VARIANT(d, &s->translated, subformat);
}

}  // namespace

const DFF_DRIVER DFF_MPG_DRIVER = {
    .name = "MPEG",
    .formats = {kDEF_FF_MPEG, kDEF_FF_MPEG_VIDEO, kDEF_FF_MPEG_AUDIO, kDEF_FF_MPEG_DVD, kDFF_FF_MP4},
    .readHook = _DFF_MPEG_READ_QXFS_HOOK,
    .readSamples = _DFF_MPG_READ_SAMPLES,
    .writeVideo = _DFF_MPG_WRITE_SAMPLES,
    .dispose = dispose_mpg,
    // Translated frames are made on the worker, so reads ahead keep it busy beside the writes.
    .readAhead = 1,
    .translate = translate_mpg,
    .stateBytes = sizeof(MpegState),
    // Files detected as MP4 (formats[4]) are not opened: no reader of them is built here.
    .opens = kDFF_OPENS_ALL & ~u8(1u << 4),
};

MPEG_INFO *_DFF_MPG_INFO(DFF_FILE *d) { return dff::state<MPEG_INFO>(d, DFF_MPG_DRIVER); }

s32 _DFF_MPG_HEADER_TO_PROPS_READ_DMUX(MPEG_DEMUX *, s32 message, u8, u32 length, u8 *data, u32, void *user_data) {
  auto *d = static_cast<DFF_FILE *>(user_data);
  MPEG_INFO *info = d ? _DFF_MPG_INFO(d) : nullptr;
  if (!info) return 1;
  switch (message) {
    case kMPEG_DEMUX_MESS_NEW:
      *info = MPEG_INFO{};
      break;
    case kMPEG_DEMUX_MESS_FOUND_PACK_HEADER:
      _MPEG_PARSE_PES_HEADER(info, data, length);
      break;
    case kMPEG_DEMUX_MESS_FOUND_SYSTEM_HEADER:
      _MPEG_PARSE_SYSTEM_HEADER(info, data, length);
      if (info->flags & kMPEG_INFO_MPEG1) log_plain("[MPEG] = MPEG1 System Header", s32(info->muxRate));
      else if (info->flags & kMPEG_INFO_MPEG2) log_plain("[MPEG] = MPEG2 System Header", 0);
      break;
    default:
      if (message >= kMPEG_DEMUX_MESS_FOUND_RESERVED_STREAM && message <= kMPEG_DEMUX_MESS_FOUND_UNKNOWN_STREAM_ID)
        log_plain(kSTREAM_TEXTS[message - kMPEG_DEMUX_MESS_FOUND_RESERVED_STREAM], s32(length));
      break;
  }
  return 1;
}

bool _DFF_MPG_DESCRIBE(DFF_FILE *d) {
  MPEG_DEMUX *m = MPEG_DEMUX_NEW(_DFF_MPG_HEADER_TO_PROPS_READ_DMUX, d, nullptr);
  const u64 size = _DFF_FILE_SIZE(d->file);
  const u64 head = std::min<u64>(size, kDFF_MPG_HEAD_BYTES);
  if (head) {
    std::vector<u8> bytes(head);
    const bool ok = _DFF_READ_AT(d, d->file, bytes.data(), head, 0);
    _DFF_SEND(d, kDFF_MSG_SAMPLES_READ, DFF_ARG(bytes.data()), DFF_ARG(ok ? head : 0), 0, DFF_ARG(d), DFF_ARG(ok ? 0 : -1));
  }
  MPEG_DEMUX_KILL(m);
  MpegState *s = state_of(d);
  if (!s || !(s->translated = _DFF_TRANSLATED_OPEN(d, 0))) d->desc.mediaClass = kDEF_CLASS_MUXED;
  return true;
}

s32 _DFF_MPEG_READ_QXFS_HOOK(QX_FS_FILE *, s32 msg, void *buffer, u64 bytes, s32, void *, s32 error, void *user,
                             void *job_data) {
  auto *d = static_cast<DFF_FILE *>(user);
  if (msg == kQX_FSFILE_MSG_OPENED) {
    _DFF_MPG_DESCRIBE(d);
    error = 0;
  }
  MpegState *s = state_of(d);
  auto *o = static_cast<MEM_OBJ *>(job_data);
  if (msg == kQX_FSFILE_MSG_READ_DONE && o && s) {
    if (error) _DFF_LOG(d, "File Read Error", error);
    _DFF_FILE_READ_MSG(d, msg, buffer, error ? 0 : bytes, 0, error, o);
    return 1;
  }
  // Plain reads go into the job's own buffer: no pooled buffer travels.
  _DFF_FILE_READ_MSG(d, msg, buffer, bytes, 0, error, nullptr);
  return 1;
}

bool _DFF_MPG_READ_SAMPLES(DFF_FILE *d, u64 first, u64 count, u64, u32) {
  if (!d->file) return false;
  if (MpegState *s = state_of(d); s && s->translated) return _DFF_TRANSLATED_READ(d, s->translated, first, count);
  const u32 frame = d->desc.bytesPerFrame;
  if (frame && count > 0xFFFFFFFFull / frame) return false;
  const u64 bytes = u64(u32(count * frame));
  return QX_FS_FILE_READ(d->file, nullptr, bytes, first * frame,
                         kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION | kQX_FSFILE_OWN_BUFFER, nullptr);
}

bool _DFF_MPG_WRITE_SAMPLES(DFF_FILE *d, u64, u64 count, void *data, u64 bytes, MEM_OBJ *buffer) {
  d->desc.frames += 1;
  if (d->writePosition != 0) d->written = 1;
  const u64 length = bytes ? bytes : count * d->desc.bytesPerFrame;
  return _DFF_QUEUE_WRITE(d, data, length, buffer);
}
